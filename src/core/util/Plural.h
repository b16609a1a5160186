#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel::Plural {

// "1 chat", "2 chats": the count, a space and the noun, the given plural (or
// the singular with "s") for every count but 1.
inline QString count(qint64 n, const QString &singular, const std::optional<QString> &plural = std::nullopt)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? singular : plural.value_or(singular + QLatin1Char('s')));
}

} // namespace corvel::Plural
