/*
 * Sorts a failed turn's reason and kind strings into a category with one line of cause, and gives
 * each category its raw name and its advice. The kind is tested before the text, so a sign-in
 * failure wins over a mention of "mcp".
 */
#include "core/turn/TurnFailureReason.h"

#include "core/util/Text.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace corvel {

std::optional<TurnFailureReason> TurnFailureReason::parse(const std::optional<QString> &reason,
                                                          const std::optional<QString> &kind)
{
    // The separators are named because plain \s does not match U+2028 and U+2029, which would
    // break the one line.
    static const QRegularExpression blanks(QStringLiteral("[\\s\\x{2028}\\x{2029}\\x{85}]+"));
    const QString collapsed = reason.value_or(QString()).split(blanks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    // A cause of exactly 300 characters stays whole; one of 301 becomes 300 and the ellipsis.
    const QString cut = text::graphemeCount(collapsed) > 300 ? text::graphemePrefix(collapsed, 300) + QChar(0x2026)
                                                             : collapsed;
    // An absent kind compares unequal, so it takes the path by text below.
    if (kind == QLatin1String("authRequired"))
        return TurnFailureReason{ Category::authRequired,
                                  collapsed.isEmpty() ? QStringLiteral("Muse Code needs you to sign in.") : cut };
    if (collapsed.isEmpty())
        return std::nullopt;
    // Looks at the whole text, not the cut one, so "mcp" past the 300th character still counts.
    const bool mcp = collapsed.toLower().contains(QLatin1String("mcp"));
    return TurnFailureReason{ mcp ? Category::mcpConfiguration : Category::other, cut };
}

QString TurnFailureReason::categoryRawValue(Category category)
{
    switch (category) {
    case Category::mcpConfiguration: return QStringLiteral("mcpConfiguration");
    case Category::authRequired: return QStringLiteral("authRequired");
    case Category::other: break;
    }
    return QStringLiteral("other");
}

QString TurnFailureReason::recoveryAction() const
{
    switch (category) {
    case Category::mcpConfiguration:
        return QStringLiteral("A connector check stopped this turn. Turning connectors off gets sending working again; "
                              "nothing is deleted, and you can turn them back on.");
    case Category::authRequired:
        return QStringLiteral("Sign in to Muse Code (the Connect Muse Code window opens), then send it again.");
    case Category::other: break;
    }
    return QStringLiteral("Correct the cause, then retry.");
}

} // namespace corvel
