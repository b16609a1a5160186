#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>
#include <QtCore/QStringView>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
namespace corvel::utf8 {

// The bytes of the well-formed sequence that begins at `at` with a byte
// above ASCII; 0 when there is none, a sequence cut short by `end` included.
inline int sequenceLength(const unsigned char *at, const unsigned char *end)
{
    const unsigned char lead = at[0];
    const auto follows = [&](int k, unsigned char low, unsigned char high) {
        return end - at > k && at[k] >= low && at[k] <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0)
        return follows(1, 0xA0, 0xBF) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return follows(1, 0x80, 0xBF) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xED)
        return follows(1, 0x80, 0x9F) && follows(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0)
        return follows(1, 0x90, 0xBF) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return follows(1, 0x80, 0xBF) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4)
        return follows(1, 0x80, 0x8F) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

inline int sequenceLength(const char *at, const char *end)
{
    return sequenceLength(reinterpret_cast<const unsigned char *>(at), reinterpret_cast<const unsigned char *>(end));
}

bool isValid(QByteArrayView bytes);

// The start of `bytes` that keeps its characters whole: all of it, or all up
// to the lead of a character of two to four bytes that the end cuts short,
// as a cut at a byte count does. Bytes that are no character stay as they are.
inline QByteArrayView wholeCharacters(QByteArrayView bytes)
{
    qsizetype at = bytes.size();
    int continuation = 0;
    while (at > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[at - 1]) & 0xC0) == 0x80) {
        --at;
        ++continuation;
    }
    if (at == 0)
        return bytes;
    const unsigned char lead = static_cast<unsigned char>(bytes[at - 1]);
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > continuation + 1 ? bytes.first(at - 1) : bytes;
}

// The UTF-8 form of `text`, where half of a surrogate pair (a paste that cut
// an emoji in two) becomes U+FFFD; QString::toUtf8 would write '?', which a
// reader takes for punctuation, or for a glob in a command.
QByteArray fromUtf16(QStringView text);

// A file name as the bytes it is made of, which need not be UTF-8 (an old
// Latin-1 tree's "caf\xe9.txt"): each byte that begins no well-formed
// character is held as the lone surrogate U+DC00 + byte, which no decoded
// text holds, so that nameBytes() gives back the very bytes. Well-formed
// UTF-8 reads as it always does.
QString keepingBytes(QByteArrayView bytes);
// The bytes of such a name; any other text as QString::toUtf8 writes it.
QByteArray nameBytes(QStringView text);

} // namespace corvel::utf8
