/*
 * Resolves colour names to QColor values for a scheme from two separate palettes. VudavColor looks
 * a name up through aliases, light and dark pairs and two computed text levels, and its tokens
 * take the same route by their raw text. CorvelTheme has its own table of fractional components,
 * so a name such as accent gives different colours in the two. In both, an unknown name gives an
 * invalid QColor.
 */
#include "ui/design/VudavColor.h"

#include "ui/design/VudavCases.h"

#include <array>

namespace corvel {

namespace {

// Colours are 0xRRGGBB with the alpha held apart, since a translucent colour may need a different
// strength in each scheme: hairline is 0.108 in light and 0.16 in dark.
struct VudavPair
{
    const char *name;
    quint32 light;
    double lightAlpha;
    quint32 dark;
    double darkAlpha;
};

// Components are whole 8-bit steps.
constexpr std::array<VudavPair, 18> kVudavPairs{ {
    { "ground", 0xF1F1F3, 1, 0x121214, 1 },
    { "ground2", 0xF8F8F9, 1, 0x19191C, 1 },
    { "terminal", 0x1D1D20, 1, 0x0E0E10, 1 },
    { "text", 0x1C1C1F, 1, 0xEFEFF2, 1 },
    { "accentText", 0x2459C2, 1, 0x6FBBFF, 1 },
    { "accentFill", 0x2F6BE0, 1, 0x6FBBFF, 1 },
    { "deepAccent", 0x2F6BE0, 1, 0x2B7FD6, 1 },
    { "onAccent", 0xFFFFFF, 1, 0x0A1626, 1 },
    { "secondaryFill", 0xFFFFFF, 0.55, 0xFFFFFF, 0.10 },
    { "successText", 0x126A36, 1, 0x30D158, 1 },
    { "successFill", 0x1E8E3E, 1, 0x30D158, 1 },
    { "warningText", 0x8A4A00, 1, 0xFFB340, 1 },
    { "warningFill", 0xB4620A, 1, 0xFFB340, 1 },
    { "dangerText", 0xAE2018, 1, 0xFF6B6B, 1 },
    { "dangerFill", 0xC8281F, 1, 0xFF6B6B, 1 },
    { "bannerDanger", 0xAE2018, 1, 0xB81A20, 1 },
    { "hairline", 0x181C2C, 0.108, 0xFFFFFF, 0.16 },
    { "opaqueCard", 0xFFFFFF, 1, 0x1C1C1F, 1 },
} };

// Aliases are followed for one step only, so a target must be a name in the pair table, not
// another alias.
struct VudavAlias
{
    const char *alias;
    const char *target;
};

constexpr std::array<VudavAlias, 4> kVudavAliases{ {
    { "accent", "accentText" },
    { "success", "successText" },
    { "warning", "warningText" },
    { "danger", "dangerText" },
} };

// The text levels' bases are a bluer near-black and a cooler near-white, not `text`.
constexpr quint32 kTextLevelBaseDark = 0xF1F2F4;
constexpr quint32 kTextLevelBaseLight = 0x171B2A;

// A name's position is its Token number: rawValue indexes this array and tokenFromRaw casts the
// index back. Reordering or inserting here without the same change to the enumeration would give
// tokens the wrong colours. Each entry must also be a name that VudavColor::named knows.
constexpr std::array<const char *, 19> kVudavTokenNames{ "ground",        "ground2",     "terminal",     "text",
                                                    "accent",        "accentFill",  "deepAccent",   "onAccent",
                                                    "secondaryFill", "secondaryText", "tertiaryText", "success",
                                                    "successFill",   "warning",     "warningFill",  "danger",
                                                    "dangerFill",    "bannerDanger", "opaqueCard" };

QColor vudavHexAlpha(quint32 rgb, double alpha)
{
    QColor colour = VudavColor::fromHex(rgb);
    colour.setAlphaF(float(alpha));
    return colour;
}

// Components are red, green, blue and alpha, each from 0 to 1.
struct CorvelThemeEntry
{
    const char *name;
    std::array<double, 4> light;
    std::array<double, 4> dark;
};

// The exact components these colours are built from (not 8-bit steps).
constexpr std::array<CorvelThemeEntry, 12> kCorvelThemeColours{ {
    { "accent", { 0.275, 0.341, 0.941, 1 }, { 0.561, 0.6, 1, 1 } },
    { "success", { 0.118, 0.616, 0.314, 1 }, { 0.188, 0.82, 0.345, 1 } },
    { "warning", { 0.784, 0.443, 0.039, 1 }, { 1, 0.624, 0.039, 1 } },
    { "danger", { 0.843, 0, 0.082, 1 }, { 1, 0.412, 0.38, 1 } },
    { "bannerDanger", { 0.843, 0, 0.082, 1 }, { 0.722, 0.102, 0.125, 1 } },
    { "cardStroke", { 0.118, 0.165, 0.29, 0.14 }, { 0.91, 0.93, 0.97, 0.18 } },
    { "cardStrokeStrong", { 0.118, 0.165, 0.29, 0.38 }, { 0.91, 0.93, 0.97, 0.45 } },
    { "opaqueCard", { 0.957, 0.965, 0.984, 1 }, { 0.078, 0.102, 0.239, 1 } },
    { "terminalBackground", { 0.086, 0.086, 0.098, 1 }, { 0.086, 0.086, 0.098, 1 } },
    { "terminalText", { 0.918, 0.918, 0.933, 1 }, { 0.918, 0.918, 0.933, 1 } },
    { "terminalDim", { 0.64, 0.64, 0.67, 1 }, { 0.64, 0.64, 0.67, 1 } },
    { "terminalError", { 1, 0.478, 0.447, 1 }, { 1, 0.478, 0.447, 1 } },
} };

QColor corvelThemeComponents(const std::array<double, 4> &c)
{
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

} // namespace

namespace VudavColor {

const std::vector<Token> &allTokens()
{
    return VudavCases::all<Token, kVudavTokenNames.size()>();
}

QString rawValue(Token token)
{
    // The checked at() throws for a token beyond the table instead of reading past its end.
    return QString::fromLatin1(kVudavTokenNames.at(size_t(token)));
}

std::optional<Token> tokenFromRaw(const QString &raw)
{
    return VudavCases::fromRaw<Token>(raw, kVudavTokenNames, [](const char *name) { return name; });
}

// Not every name ending in Fill counts: secondaryFill is left out.
bool isFill(Token token)
{
    return token == Token::accentFill || token == Token::successFill || token == Token::warningFill
        || token == Token::dangerFill;
}

// Tertiary stays fainter than secondary in both modes: 0.64 against 0.74 normally, 0.80 against
// 0.88 with increased contrast.
double textOpacity(TextLevel level, bool increasedContrast)
{
    if (level == TextLevel::tertiary)
        return increasedContrast ? 0.80 : 0.64;
    return increasedContrast ? 0.88 : 0.74;
}

QColor fromHex(quint32 rgb)
{
    // Bits above the lowest 24 are ignored and the result is opaque. 0x2F6BE0 becomes red 47,
    // green 107, blue 224.
    return QColor::fromRgb(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

const QStringList &colourNames()
{
    // Built on the first call and then shared: 18 pairs, 4 aliases and 2 text levels make 24
    // names. Names handled by named() must be added here as well to be listed.
    static const QStringList names = [] {
        QStringList out;
        for (const VudavPair &p : kVudavPairs)
            out << QString::fromLatin1(p.name);
        for (const VudavAlias &a : kVudavAliases)
            out << QString::fromLatin1(a.alias);
        out << QStringLiteral("secondaryText") << QStringLiteral("tertiaryText");
        return out;
    }();
    return names;
}

QColor named(const QString &name, ColorScheme scheme, bool increasedContrast)
{
    // For "danger" in dark, the alias gives dangerText, whose pair gives 0xFF6B6B. A name without
    // an alias is looked up as it stands.
    QString target = name;
    for (const VudavAlias &a : kVudavAliases)
        if (name == QLatin1String(a.alias))
            target = QString::fromLatin1(a.target);
    for (const VudavPair &p : kVudavPairs) {
        if (target == QLatin1String(p.name))
            return CorvelTheme::dynamic(vudavHexAlpha(p.light, p.lightAlpha), vudavHexAlpha(p.dark, p.darkAlpha), scheme);
    }
    // Only the two text levels get this far with a known name, so increasedContrast affects no
    // other colour. Dark secondaryText is 0xF1F2F4 at alpha 0.74, or 0.88 with increased contrast.
    std::optional<TextLevel> level;
    if (name == QLatin1String("secondaryText"))
        level = TextLevel::secondary;
    else if (name == QLatin1String("tertiaryText"))
        level = TextLevel::tertiary;
    if (!level)
        return {};
    return vudavHexAlpha(scheme == ColorScheme::dark ? kTextLevelBaseDark : kTextLevelBaseLight,
                         textOpacity(*level, increasedContrast));
}

QColor resolve(Token token, ColorScheme scheme, bool increasedContrast)
{
    // A token's raw value is one of the colour names (accent draws accentText).
    return named(rawValue(token), scheme, increasedContrast);
}

} // namespace VudavColor

namespace CorvelTheme {

QColor dynamic(const QColor &light, const QColor &dark, ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? dark : light;
}

const QStringList &colourNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const CorvelThemeEntry &e : kCorvelThemeColours)
            out << QString::fromLatin1(e.name);
        return out;
    }();
    return names;
}

QColor named(const QString &name, ColorScheme scheme)
{
    // There are no aliases here: names must match this table exactly, so accentText, known to
    // VudavColor, gives an invalid colour.
    for (const CorvelThemeEntry &e : kCorvelThemeColours)
        if (name == QLatin1String(e.name))
            return dynamic(corvelThemeComponents(e.light), corvelThemeComponents(e.dark), scheme);
    return {};
}

QString outcomeColourName(const QString &tint)
{
    // The names returned belong to VudavColor's palette, not to the table above, so they must be
    // resolved with VudavColor::named. An unrecognised tint takes the neutral secondaryText.
    if (tint == QLatin1String("success"))
        return QStringLiteral("successText");
    if (tint == QLatin1String("danger"))
        return QStringLiteral("dangerText");
    if (tint == QLatin1String("warning"))
        return QStringLiteral("warningText");
    return QStringLiteral("secondaryText");
}

} // namespace CorvelTheme

} // namespace corvel
