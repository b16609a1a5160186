#include "core/util/Uuid.h"

#include <cctype>

namespace corvel {

Uuid Uuid::create()
{
    return fromQUuid(QUuid::createUuid());
}

std::optional<Uuid> Uuid::parse(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        const bool hyphenPlace = (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphenPlace ? c != u'-' : !std::isxdigit(static_cast<unsigned char>(c.unicode() < 128 ? c.unicode() : 0)))
            return std::nullopt;
    }
    const QUuid u = QUuid::fromString(text);
    if (u.isNull() && text != u"00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return fromQUuid(u);
}

namespace {

// Qt writes a UUID in lower case, and upper-casing that made a second
// string per id: lists of thousands of ids (a sidebar's rows, a save's
// messages) paid for it at every pass.
template<typename Char>
void writeText(const QUuid &u, Char *out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto put = [&out](quint64 value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            out[i] = Char(digits[value & 0xF]);
            value >>= 4;
        }
        out += count;
    };
    quint64 node = 0;
    for (int i = 2; i < 8; ++i)
        node = (node << 8) | u.data4[i];
    put(u.data1, 8);
    *out++ = Char('-');
    put(u.data2, 4);
    *out++ = Char('-');
    put(u.data3, 4);
    *out++ = Char('-');
    put((quint64(u.data4[0]) << 8) | u.data4[1], 4);
    *out++ = Char('-');
    put(node, 12);
}

} // namespace

QString Uuid::text() const
{
    QString text(36, Qt::Uninitialized);
    writeText(m_value, reinterpret_cast<char16_t *>(text.data()));
    return text;
}

std::string Uuid::stdText() const
{
    std::string text(36, '\0');
    writeText(m_value, text.data());
    return text;
}

} // namespace corvel
