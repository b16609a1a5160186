/*
 * Reads agent CLI versions from text, writes them back and orders them. Parsing is layered: a line
 * is cut into tokens, each token must be a whole version, and each version is split into dotted
 * lists of numbers. One bad piece makes the list, and with it the version, absent; nothing is
 * thrown.
 */
#include "core/cli/MuseCLIVersion.h"

#include <QtCore/QStringList>

#include <limits>

namespace corvel {

namespace {

// One or more ASCII digits whose value fits a signed 64-bit number; no sign.
std::optional<qint64> museVersionNumber(const QString &piece)
{
    if (piece.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tested before multiplying, since signed overflow is undefined. 922337203685477580
        // followed by 7 is exactly the largest value and passes; followed by 8 the bound drops to
        // 922337203685477579 and the number is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<QList<qint64>> museVersionNumbers(const QString &text)
{
    QList<qint64> numbers;
    // Keeping empty parts makes "1..2" and "1.2." fail on their empty piece instead of passing as
    // two numbers.
    for (const QString &piece : text.split(QLatin1Char('.'), Qt::KeepEmptyParts)) {
        const auto n = museVersionNumber(piece);
        if (!n)
            return std::nullopt;
        numbers.append(*n);
    }
    return numbers;
}

} // namespace

QString MuseCLIVersion::text() const
{
    QString out = QString::number(major) + QLatin1Char('.') + QString::number(minor) + QLatin1Char('.')
            + QString::number(patch);
    if (!build.isEmpty()) {
        QStringList parts;
        for (qint64 b : build)
            parts.append(QString::number(b));
        out += QStringLiteral("-R") + parts.join(QLatin1Char('.'));
    }
    return out;
}

std::optional<MuseCLIVersion> MuseCLIVersion::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringList halves = trimmed.split(QStringLiteral("-R"), Qt::KeepEmptyParts);
    if (halves.size() > 2)
        return std::nullopt;
    const auto core = museVersionNumbers(halves.first());
    if (!core || core->size() != 3)
        return std::nullopt;
    MuseCLIVersion v { core->at(0), core->at(1), core->at(2), {} };
    // A bare "-R" leaves an empty second half, which is no number, so "1.4.0-R" is refused rather
    // than read as 1.4.0.
    if (halves.size() == 2) {
        const auto build = museVersionNumbers(halves.at(1));
        if (!build)
            return std::nullopt;
        v.build = *build;
    }
    return v;
}

std::optional<MuseCLIVersion> MuseCLIVersion::parseVersionLine(const QString &line)
{
    QStringList tokens;
    QString current;
    for (QChar c : line) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('(')
            || c == QLatin1Char(')') || c == QLatin1Char(',')) {
            if (!current.isEmpty())
                tokens.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        tokens.append(current);

    std::optional<MuseCLIVersion> plain;
    for (const QString &token : tokens) {
        const auto v = parse(token);
        if (!v)
            continue;
        // A build ends the search at once, while a plain version only waits in case no later token
        // has one; the first plain one wins.
        if (v->hasBuild())
            return v;
        if (!plain)
            plain = v;
    }
    return plain;
}

std::strong_ordering operator<=>(const MuseCLIVersion &a, const MuseCLIVersion &b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    const auto n = std::min(a.build.size(), b.build.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (auto c = a.build.at(i) <=> b.build.at(i); c != 0)
            return c;
    }
    // Reached when the shared parts are equal: R4161 sorts before R4161.1, and 1.4.0 before both.
    // Equal sizes mean equal lists, which keeps this in step with operator==.
    return a.build.size() <=> b.build.size();
}

} // namespace corvel
