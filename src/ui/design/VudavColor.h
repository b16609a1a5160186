#pragma once

#include "ui/design/CorvelAppearance.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>

#include <optional>
#include <vector>

namespace corvel::VudavColor {

/**
 * The window's colour vocabulary. Every colour is a light/dark pair resolved
 * for the scheme being drawn; the two text levels are instead one base colour
 * per scheme whose opacity rises under increased contrast. Views take colours
 * by name through the VudavTheme singleton, never as literals.
 */

// In this order; also the order of allTokens().
enum class Token {
    ground, ground2, terminal, text, accent, accentFill, deepAccent, onAccent, secondaryFill, secondaryText,
    tertiaryText, success, successFill, warning, warningFill, danger, dangerFill, bannerDanger, opaqueCard
};
enum class TextLevel { secondary, tertiary };

const std::vector<Token> &allTokens();
QString rawValue(Token token);
// Exactly one of the 19 case names, case-sensitive.
std::optional<Token> tokenFromRaw(const QString &raw);
// accentFill, successFill, warningFill and dangerFill; secondaryFill is not a fill here.
bool isFill(Token token);

double textOpacity(TextLevel level, bool increasedContrast);
// 0xRRGGBB, opaque; the top byte is ignored.
QColor fromHex(quint32 rgb);

// The 24 names a view may draw: the 18 pairs, the 4 aliases and the 2 text levels.
const QStringList &colourNames();
// The named colour as drawn under `scheme`; invalid for an unknown name.
QColor named(const QString &name, ColorScheme scheme, bool increasedContrast = false);
// The token's fixed colour for an explicit scheme, whatever the window shows.
QColor resolve(Token token, ColorScheme scheme, bool increasedContrast = false);

} // namespace corvel::VudavColor

namespace corvel::CorvelTheme {

/**
 * The older, smaller token set: used where its own surfaces are drawn (card
 * strokes of the material backgrounds, the glass card and the terminal block).
 * Its accent, danger, bannerDanger and opaqueCard differ from VudavColor's on
 * purpose; pick the set the surface belongs to.
 */

inline constexpr double cardRadius = 16;
inline constexpr double bannerRadius = 12;

// The one rule by which a light/dark pair resolves.
QColor dynamic(const QColor &light, const QColor &dark, ColorScheme scheme);

// accent, success, warning, danger, bannerDanger, cardStroke, cardStrokeStrong,
// opaqueCard, terminalBackground, terminalText, terminalDim, terminalError.
const QStringList &colourNames();
QColor named(const QString &name, ColorScheme scheme);

// The VudavColor name an outcome tint ("success", "danger", "warning",
// "neutral") is drawn with; secondaryText for anything else.
QString outcomeColourName(const QString &tint);

} // namespace corvel::CorvelTheme
