#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <string_view>

namespace corvel {

// The text of a stored message, held as UTF-8. A history is read whole and
// kept in memory, and its texts are mostly ASCII: as UTF-16 they would take
// twice the bytes of the file they came from. Readers take a QString when
// they need one; the file's bytes go in and out without a conversion.
//
// Equality is exact, as a QString's: a composed and a decomposed spelling of
// one text differ here (a message's own equality looks past that).
class MessageText
{
public:
    MessageText() = default;
    MessageText(const QString &text) : MessageText(QStringView(text)) { }
    MessageText(QStringView text);

    // Bytes known to be well-formed UTF-8 (a parsed JSON string, a QString's
    // own encoding).
    static MessageText fromUtf8(QByteArray utf8);
    static MessageText fromUtf8(std::string_view utf8)
    {
        return fromUtf8(QByteArray(utf8.data(), qsizetype(utf8.size())));
    }

    QString toString() const;
    explicit operator QString() const { return toString(); }

    // The bytes, without a trailing half surrogate pair (see below).
    const QByteArray &utf8() const { return m_utf8; }
    // The length in UTF-16 units, as a QString of the text would have it.
    qsizetype utf16Size() const { return m_utf16Size; }
    bool isEmpty() const { return m_utf16Size == 0; }
    // The first half of a surrogate pair the text ends in, or 0.
    char16_t trailingHighSurrogate() const { return m_trailingHigh; }

    // A reply growing as it streams: keeps the first `kept` UTF-16 units of a
    // text `expectedSize` units long and appends `added`, in place, so that a
    // piece costs what it adds. False, and no change, when the text is not
    // `expectedSize` long or `kept` is out of range.
    bool splice(qsizetype expectedSize, qsizetype kept, QStringView added);

    // The same bytes, without a look at them when both share one buffer.
    bool sameBytes(const MessageText &other) const
    {
        return m_trailingHigh == other.m_trailingHigh
               && ((m_utf8.constData() == other.m_utf8.constData() && m_utf8.size() == other.m_utf8.size())
                   || m_utf8 == other.m_utf8);
    }

    friend bool operator==(const MessageText &a, const MessageText &b) { return a.sameBytes(b); }
    friend bool operator==(const MessageText &a, const QString &b) { return a == MessageText(b); }

private:
    QByteArray m_utf8;
    qsizetype m_utf16Size = 0;
    // A streamed piece may end between the two halves of a pair, which UTF-8
    // cannot hold; the half waits here, counted in the size, for the next
    // piece to complete it.
    char16_t m_trailingHigh = 0;
};

} // namespace corvel
