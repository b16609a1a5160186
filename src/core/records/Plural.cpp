/*
 * Builds counted phrases from small parts: countVerb joins count and verb, and count puts the
 * number before whatever noun picks.
 */
#include "core/records/Plural.h"

namespace corvel::Plural {

QString count(qint64 n, const QString &singular, const std::optional<QString> &plural)
{
    return QString::number(n) + QLatin1Char(' ') + noun(n, singular, plural);
}

QString noun(qint64 n, const QString &singular, const std::optional<QString> &plural)
{
    if (n == 1)
        return singular;
    // A plural that is present but empty is still used; only an absent one falls through to the
    // added "s".
    if (plural)
        return *plural;
    return singular + QLatin1Char('s');
}

QString verb(qint64 n)
{
    return n == 1 ? QStringLiteral("is") : QStringLiteral("are");
}

QString countVerb(qint64 n, const QString &singular, const std::optional<QString> &plural)
{
    return count(n, singular, plural) + QLatin1Char(' ') + verb(n);
}

} // namespace corvel::Plural
