/*
 * Checks UTF-8 and converts between it and UTF-16 without failing on malformed input. fromUtf16()
 * replaces each unpaired surrogate, losing it, whereas keepingBytes() stores each undecodable byte
 * as a low surrogate that nameBytes() turns back into that byte. isValid() lets keepingBytes()
 * decode well-formed input in one go, and both walk longer sequences by sequenceLength(), where 0
 * means malformed.
 */
#include "core/util/Utf8.h"

#include <QtCore/QString>

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvel::utf8 {

// Checked without decoding, and ASCII many bytes at a time: protocol text,
// and a connector's event of several mebibytes, are mostly ASCII, which a
// byte-by-byte check (Qt's own) walks ten times slower.
bool isValid(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
#if defined(__SSE2__)
        while (end - p >= 32) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
            // The mask gathers the top bit of each byte, so a nonzero result means a byte above
            // ASCII somewhere in the 32.
            if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0)
                break;
            p += 32;
        }
#else
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) != 0)
                break;
            p += 8;
        }
#endif
        // Steps up to the byte that stopped the block loop, or through a tail too short for a
        // block.
        while (p < end && *p < 0x80)
            ++p;
        if (p == end)
            break;
        const int length = sequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

QByteArray fromUtf16(QStringView text)
{
    // Judges the original text while mended changes; replacing one unit by one keeps the indices
    // of the two in step.
    const auto lone = [&](qsizetype i) {
        const QChar c = text[i];
        if (c.isHighSurrogate())
            return i + 1 == text.size() || !text[i + 1].isLowSurrogate();
        return c.isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate());
    };
    qsizetype i = 0;
    while (i < text.size() && !(text[i].isSurrogate() && lone(i)))
        ++i;
    if (i == text.size())
        return text.toUtf8();
    QString mended = text.toString();
    for (; i < mended.size(); ++i)
        if (mended[i].isSurrogate() && lone(i))
            mended[i] = QChar::ReplacementCharacter;
    return mended.toUtf8();
}

namespace {

constexpr char16_t kKeptByte = 0xDC00;

// A byte kept by keepingBytes(): a low surrogate for a byte above ASCII
// that no high surrogate comes before.
bool isKeptByte(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    return c >= kKeptByte + 0x80 && c <= kKeptByte + 0xFF && (i == 0 || !text[i - 1].isHighSurrogate());
}

} // namespace

QString keepingBytes(QByteArrayView bytes)
{
    if (isValid(bytes))
        return QString::fromUtf8(bytes);
    QString out;
    out.reserve(bytes.size());
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p < end) {
        const char *run = p;
        while (p < end) {
            const int length = static_cast<unsigned char>(*p) < 0x80 ? 1 : sequenceLength(p, end);
            if (length == 0)
                break;
            p += length;
        }
        out += QString::fromUtf8(run, p - run);
        // Only one byte is given up before decoding resumes: "a", 0xE9, "b" becomes "a", U+DCE9,
        // "b".
        if (p < end)
            out += QChar(char16_t(kKeptByte + static_cast<unsigned char>(*p++)));
    }
    return out;
}

QByteArray nameBytes(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && !isKeptByte(text, i))
        ++i;
    if (i == text.size())
        return text.toUtf8();
    QByteArray out = text.first(i).toUtf8();
    qsizetype run = i;
    for (; i < text.size(); ++i) {
        if (!isKeptByte(text, i))
            continue;
        // Text between kept bytes is encoded as a run, since a surrogate pair must reach toUtf8()
        // whole.
        out += text.sliced(run, i - run).toUtf8();
        // 0xDCE9 less 0xDC00 gives 0xE9, written raw rather than encoded.
        out += char(text[i].unicode() - kKeptByte);
        run = i + 1;
    }
    out += text.sliced(run).toUtf8();
    return out;
}

} // namespace corvel::utf8
