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

QString Uuid::text() const
{
    return m_value.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace corvel
