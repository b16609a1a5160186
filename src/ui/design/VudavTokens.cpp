/*
 * Turns the names and flags a caller passes in into colours, fonts, glyphs and property maps,
 * delegating each lookup to the design classes included here. Most methods follow one path: parse
 * the raw string into an enum, fall back to a fixed default when it doesn't parse, then ask the
 * design class for the result. An unknown name therefore yields a usable value rather than an
 * error. The methods write no state of their own; what they rely on is the font registration done
 * in the constructor.
 */
#include "ui/design/VudavTokens.h"

#include "ui/design/VudavButtonStyle.h"
#include "ui/design/VudavColor.h"
#include "ui/design/VudavFont.h"
#include "ui/design/VudavIcon.h"
#include "ui/design/VudavIdentity.h"
#include "ui/design/VudavMaterial.h"
#include "ui/design/VudavStatus.h"

#include <cmath>

namespace corvel {

namespace {

ColorScheme tokensScheme(bool dark)
{
    return dark ? ColorScheme::dark : ColorScheme::light;
}

// An invalid QColor still reads as opaque black through its components, so a failed lookup is made
// explicitly transparent and paints nothing.
QColor tokensOrTransparent(const QColor &colour)
{
    return colour.isValid() ? colour : QColor(Qt::transparent);
}

// The pick as the record holds it. A record read from disk may carry any
// 64-bit number, which reaches here as a 64-bit integer or, through
// JavaScript, as a double: narrowed to an int it could wrap into the palette
// (2^32 + 3 would read as 3). An undefined, non-numeric or fractional pick is
// no pick.
std::optional<qint64> tokensIdentityPick(const QVariant &pick)
{
    // Covers both undefined and null from JavaScript.
    if (pick.isNull())
        return std::nullopt;
    // Goes by the stored type, not by what converts: the string "3" is no pick, although
    // toLongLong would read it as 3.
    switch (pick.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong: return pick.toLongLong();
    case QMetaType::Double: {
        // 3.0 gives 3 and 2.5 gives no pick, while 2^32 + 3 stays 4294967299. Negative whole
        // numbers pass as well: this checks the form of the number, not whether the palette has
        // such an entry.
        const double number = pick.toDouble();
        // Beyond ±2^62 it is no index either way, and the cast stays defined.
        if (!std::isfinite(number) || number != std::trunc(number) || std::abs(number) > 0x1p62)
            return std::nullopt;
        return qint64(number);
    }
    default: return std::nullopt;
    }
}

} // namespace

VudavTokens::VudavTokens(QObject *parent) : QObject(parent)
{
    VudavIcons::ensureIconFont();
    VudavFont::ensureRegistered();
}

QString VudavTokens::iconFontFamily() const
{
    return VudavIcons::fontFamily;
}

QColor VudavTokens::color(const QString &name, bool dark, bool increasedContrast) const
{
    return tokensOrTransparent(VudavColor::named(name, tokensScheme(dark), increasedContrast));
}

QColor VudavTokens::corvelColor(const QString &name, bool dark) const
{
    return tokensOrTransparent(CorvelTheme::named(name, tokensScheme(dark)));
}

// Only the exact string "dark" selects the dark scheme; "Dark" or an empty string gives light.
QColor VudavTokens::resolve(const QString &token, const QString &scheme) const
{
    const auto t = VudavColor::tokenFromRaw(token);
    if (!t)
        return Qt::transparent;
    return VudavColor::resolve(*t, tokensScheme(scheme == QLatin1String("dark")));
}

QString VudavTokens::outcomeColorName(const QString &tint) const
{
    return CorvelTheme::outcomeColourName(tint);
}

QFont VudavTokens::font(const QString &style) const
{
    return VudavFont::font(VudavFont::styleFromRaw(style).value_or(VudavFont::Style::body));
}

QFont VudavTokens::monoFont(double size) const
{
    return VudavFont::monoFont(size);
}

// The weight is cast unchecked, so callers pass numbers on QFont's own scale, such as 400 for
// normal and 700 for bold.
QFont VudavTokens::systemFont(double size, int weight) const
{
    return VudavFont::systemFont(size, QFont::Weight(weight));
}

// The keys are a contract with the reader: in QML a renamed key reads as undefined instead of
// failing to compile. An unknown material looks like level1.
QVariantMap VudavTokens::materialLook(const QString &material, bool reduceTransparency, bool increasedContrast) const
{
    const auto look = VudavMaterials::backgroundLook(VudavMaterials::fromRaw(material).value_or(VudavMaterial::level1),
                                                     reduceTransparency, increasedContrast);
    return { { QStringLiteral("radius"), look.radius },
             { QStringLiteral("fill"), look.fill },
             { QStringLiteral("fillOpacity"), look.fillOpacity },
             { QStringLiteral("whiteOverlay"), look.whiteOverlay },
             { QStringLiteral("border"), look.border } };
}

QVariantMap VudavTokens::buttonLook(const QString &kind) const
{
    const auto look = VudavButtonStyle::look(VudavButtonStyle::kindFromRaw(kind).value_or(VudavButtonStyle::Kind::secondary));
    return { { QStringLiteral("foreground"), look.foreground },
             { QStringLiteral("fill"), look.fill },
             { QStringLiteral("fillOpacity"), look.fillOpacity },
             { QStringLiteral("border"), look.border } };
}

double VudavTokens::buttonOpacity(bool enabled, bool pressed) const
{
    return VudavButtonStyle::opacity(enabled, pressed);
}

// The "pulses" entry takes no account of reduced motion; statusPulsing does, with the same
// fallback to unknown.
QVariantMap VudavTokens::statusLook(const QString &status) const
{
    const VudavStatus s = VudavStatuses::fromRaw(status).value_or(VudavStatus::unknown);
    return { { QStringLiteral("label"), VudavStatuses::label(s) },
             { QStringLiteral("color"), VudavStatuses::colorName(s) },
             { QStringLiteral("dotColor"), VudavStatuses::dotColorName(s) },
             { QStringLiteral("pulses"), VudavStatuses::pulses(s) } };
}

bool VudavTokens::statusPulsing(const QString &status, bool reduceMotion) const
{
    return VudavStatuses::pulsing(VudavStatuses::fromRaw(status).value_or(VudavStatus::unknown), reduceMotion);
}

int VudavTokens::identityIndex(const QString &name) const
{
    return VudavIdentity::index(name);
}

QColor VudavTokens::identityColor(const QString &name, const QVariant &pick) const
{
    return VudavIdentity::color(name, tokensIdentityPick(pick));
}

// Icon names are tried first, so a string that is both an icon name and a symbol name resolves as
// the icon.
QString VudavTokens::glyph(const QString &symbolOrIcon) const
{
    if (const auto icon = VudavIcons::fromRaw(symbolOrIcon))
        return VudavIcons::glyph(VudavIcons::symbol(*icon));
    return VudavIcons::glyph(symbolOrIcon);
}

} // namespace corvel
