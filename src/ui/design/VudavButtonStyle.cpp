/*
 * Maps a button kind to colour names and its state to an opacity; colours stay as names, so
 * nothing here depends on the light or dark scheme.
 */
#include "ui/design/VudavButtonStyle.h"

namespace corvel::VudavButtonStyle {

std::optional<Kind> kindFromRaw(const QString &raw)
{
    if (raw == QLatin1String("primary"))
        return Kind::primary;
    if (raw == QLatin1String("secondary"))
        return Kind::secondary;
    if (raw == QLatin1String("dangerGhost"))
        return Kind::dangerGhost;
    return std::nullopt;
}

double opacity(bool enabled, bool pressed)
{
    if (!enabled)
        return 0.45;
    return pressed ? 0.75 : 1.0;
}

Look look(Kind kind)
{
    switch (kind) {
    case Kind::primary: return { QStringLiteral("onAccent"), QStringLiteral("accentFill"), 1, {} };
    // Opacity stays 1 because secondaryFill has its own alpha in the colour table, 0.55 light and
    // 0.10 dark.
    case Kind::secondary:
        return { QStringLiteral("text"), QStringLiteral("secondaryFill"), 1, QStringLiteral("hairline") };
    case Kind::dangerGhost:
        // The faint fill leaves the label to carry the colour.
        return { QStringLiteral("dangerText"), QStringLiteral("dangerFill"), 0.08, {} };
    }
    // Reached only by a value outside the enumeration; the look then has empty colour names.
    return {};
}

} // namespace corvel::VudavButtonStyle
