#include "core/conversation/MessageText.h"

#include "core/util/Utf8.h"

#include <algorithm>
#include <optional>

namespace corvel {

namespace {

// The bytes of the UTF-8 sequence a lead byte opens.
qsizetype sequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

qsizetype utf16Length(const QByteArray &utf8)
{
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Every lead byte is one unit; one beyond the basic plane is a pair.
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

// The bytes that hold the first `units` UTF-16 units, or none when they end
// between the two halves of a surrogate pair.
std::optional<qsizetype> utf8Offset(const QByteArray &utf8, qsizetype units)
{
    qsizetype counted = 0, bytes = 0;
    while (counted < units) {
        const qsizetype length = sequenceLength(static_cast<unsigned char>(utf8.at(bytes)));
        counted += length == 4 ? 2 : 1;
        bytes += length;
    }
    return counted == units ? std::optional(bytes) : std::nullopt;
}

bool pairSplitAtEdge(QStringView added)
{
    return !added.isEmpty() && (added.front().isLowSurrogate() || added.back().isHighSurrogate());
}

} // namespace

MessageText::MessageText(QStringView text) : m_utf16Size(text.size())
{
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_trailingHigh = text.back().unicode();
        text.chop(1);
    }
    // Any lone surrogate is one unit there too, as the file's writer has
    // always written it.
    m_utf8 = utf8::fromUtf16(text);
}

QString MessageText::toString() const
{
    QString text = QString::fromUtf8(m_utf8);
    if (m_trailingHigh)
        text.append(QChar(m_trailingHigh));
    return text;
}

MessageText MessageText::fromUtf8(QByteArray utf8)
{
    MessageText text;
    text.m_utf16Size = utf16Length(utf8);
    text.m_utf8 = std::move(utf8);
    return text;
}

bool MessageText::splice(qsizetype expectedSize, qsizetype kept, QStringView added)
{
    if (m_utf16Size != expectedSize || kept < 0 || kept > expectedSize)
        return false;
    std::optional<qsizetype> keptBytes;
    if (!m_trailingHigh && !pairSplitAtEdge(added))
        keptBytes = kept == m_utf16Size ? std::optional(m_utf8.size()) : utf8Offset(m_utf8, kept);
    if (!keptBytes) {
        // Half a pair on either side of the cut: edit it as UTF-16.
        QString whole = toString();
        whole.truncate(kept);
        whole.append(added);
        *this = MessageText(whole);
        return true;
    }
    m_utf8.truncate(*keptBytes);
    const QByteArray piece = added.toUtf8();
    // Doubling, as a streamed reply's text does: Qt's own growth would move a
    // long reply again and again while other texts grow beside it.
    const qsizetype needed = m_utf8.size() + piece.size();
    if (needed > m_utf8.capacity())
        m_utf8.reserve(std::max(needed, 2 * m_utf8.capacity()));
    m_utf8.append(piece);
    m_utf16Size = kept + added.size();
    return true;
}

} // namespace corvel
