#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace corvel {

// The window's closed icon vocabulary; in this order.
enum class VudavIcon {
    home, folder, cpu, clock, sparkles, plug, people, gear, terminal, search, plus, arrowUp,
    mic, paperclip, slash, shield, map, flag, diff, layers, check, rewind, branch, pr
};

namespace VudavIcons {

const std::vector<VudavIcon> &allCases();
QString rawValue(VudavIcon icon);
// Exactly one of the 24 raw values, case-sensitive.
std::optional<VudavIcon> fromRaw(const QString &raw);
// The symbol name an icon stands for ("house", "gearshape", …); the names
// screens use, drawn from our own icon font, never a platform symbol.
QString symbol(VudavIcon icon);

/**
 * The one table from symbol names to glyphs of the Material Design icon font
 * shipped in the QML module (Debian's fonts-materialdesignicons-webfont):
 * every VudavIcon symbol and the further symbols screens draw.
 */
struct SymbolGlyph
{
    const char *symbol;
    const char *iconName; // the icon font's own name for the glyph
    char32_t codepoint;
};
const std::vector<SymbolGlyph> &symbolTable();
// The glyph for a symbol name; the question-mark glyph for a name not in the table.
QString glyph(const QString &symbol);
bool hasSymbol(const QString &symbol);

inline const QString fontFamily = QStringLiteral("Material Design Icons");
inline const QString fontResource = QStringLiteral(":/qt/qml/Corvel/Ui/Fonts/Icons/materialdesignicons-webfont.ttf");
// Registers the icon font from the resources once; false when it is missing.
bool ensureIconFont();

} // namespace VudavIcons

} // namespace corvel
