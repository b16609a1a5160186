#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QFont>

#include <optional>

namespace corvel::VudavFont {

/**
 * The window's type scale. Sizes are logical pixels. Every font but mono is
 * the system font; mono is JetBrains Mono, shipped in the QML module's
 * resources, with the system's fixed-width font at the same size when that
 * family cannot be had.
 */

enum class Style { title, heading, body, label, section, caption, mono };

struct SizeAndWeight
{
    double size = 0;
    // Absent for caption, which keeps the system default.
    std::optional<QFont::Weight> weight;
    bool operator==(const SizeAndWeight &) const = default;
};

SizeAndWeight sizeAndWeight(Style style);
// "title", "heading", … ; absent for any other text.
std::optional<Style> styleFromRaw(const QString &raw);

inline constexpr double titleTracking = 20 * -0.01;
inline constexpr double sectionTracking = 0;
inline constexpr double bodyLineSpacing = 13.5 * 0.55;
inline const QString monoFamily = QStringLiteral("JetBrains Mono");

// Where the shipped files live in the resources.
inline const QString resourceFontFolder = QStringLiteral(":/qt/qml/Corvel/Ui/Fonts");

// Registers the font file at `path` for this process, as
// QFontDatabase::addApplicationFont does. A file in the resources stored
// uncompressed is read where it lies, never copied: the font database holds
// the file for the life of the process. The font added is the one drawn
// for its family, even where the system has a copy of that family.
int addFontFile(const QString &path);

// Registers every ".ttf" file (extension in any case) of `folder` for this
// process, sorted by file name, and returns their names in that order,
// whether or not each registration succeeded. Empty when the folder cannot be
// listed or holds no such file.
QStringList registerFonts(const QString &folder);

// The folders fonts are registered from, in order: the resources, then the
// family's folder among the installed share folders. Never a folder found
// beside the executable: a file put there must not change what the window draws.
QStringList searchFolders();

// Runs at most once per process: the first folder that yields a file ends the search.
QStringList ensureRegistered();

// Whether a font of the family is available (shipped or installed).
bool hasJetBrainsMono();

// The style's font, ready to draw: size, weight and tracking applied.
QFont font(Style style);
// The system font at `size` logical pixels, for the few controls drawn outside the scale.
QFont systemFont(double size, QFont::Weight weight);
// JetBrains Mono at `size`, else the system fixed-width font; decided afresh on each call.
QFont monoFont(double size);

// The fonts the window's first frames lay their text out in, the most drawn
// first, each as a text item holds it (Qt Quick rounds a size in points to the
// half point, except in text edits and fields): the type scale, the body
// font as a text edit holds it, the system fonts of the button and the rail,
// the application's default, and the icon font at the sizes the chrome draws
// its icons at. Registers the shipped fonts first.
QList<QFont> drawnFonts();

// Makes the engines of drawnFonts() on the calling thread, a font at a time,
// then lays out the characters the window's text is mostly written in with
// each, and keeps them while it lives. Qt makes a font's engine the first
// time the font is laid out on a thread, and asks fontconfig for its
// rendering settings as it does: with some twenty fonts, a fifth of making
// the window; reading each glyph's advance from the font file is as much
// again. Stepped on the main thread while the window's types compile on the
// loader thread, they are ready when the window is made.
class EngineWarmUp
{
public:
    // Makes the next font's engine, or lays out the next few characters with
    // it; false once every step is done.
    bool warmNext();

private:
    QList<QFont> m_fonts;
    bool m_listed = false;
    // What the next step does with m_fonts[m_font]: every font's engine
    // first, then for one font after the other its bearings and characters.
    enum class Step { engines, bearings, characters };
    Step m_step = Step::engines;
    qsizetype m_font = 0;
    qsizetype m_character = 0;
};

} // namespace corvel::VudavFont
