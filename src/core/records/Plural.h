#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel::Plural {

// Short counted English phrases ("1 file", "3 extra directories"). Only exactly
// 1 is singular; 0 and negative counts take the plural. Numbers are plain
// decimal, with no grouping and no locale. Nouns with an irregular plural pass
// it; otherwise "s" is appended to the singular.

// "<n> <noun>"
QString count(qint64 n, const QString &singular, const std::optional<QString> &plural = std::nullopt);
// The singular for exactly 1, else the plural given, else the singular + "s".
QString noun(qint64 n, const QString &singular, const std::optional<QString> &plural = std::nullopt);
// "is" for exactly 1, else "are".
QString verb(qint64 n);
// "<n> <noun> is|are"
QString countVerb(qint64 n, const QString &singular, const std::optional<QString> &plural = std::nullopt);

} // namespace corvel::Plural
