#include "ui/design/VudavFont.h"

#include "ui/design/VudavCases.h"
#include "ui/design/VudavIcon.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QResource>
#include <QtCore/QStandardPaths>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <algorithm>
#include <array>

namespace corvel::VudavFont {

namespace {

struct FontRow
{
    const char *name;
    SizeAndWeight sizeAndWeight;
};

const std::array<FontRow, 7> kFontRows{ {
    { "title", { 20, QFont::DemiBold } },
    { "heading", { 14, QFont::DemiBold } },
    { "body", { 13.5, QFont::Normal } },
    { "label", { 12, QFont::DemiBold } },
    { "section", { 12, QFont::DemiBold } },
    { "caption", { 11.5, std::nullopt } },
    { "mono", { 12.5, QFont::Normal } },
} };

// Our sizes are logical pixels while QFont takes fractional sizes only in
// points; convert with the same DPI Qt uses to draw them.
double fontPointsFor(double pixels)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return pixels * 72.0 / (dpi > 0 ? dpi : 96.0);
}

} // namespace

SizeAndWeight sizeAndWeight(Style style)
{
    return kFontRows.at(size_t(style)).sizeAndWeight;
}

std::optional<Style> styleFromRaw(const QString &raw)
{
    return VudavCases::fromRaw<Style>(raw, kFontRows, [](const FontRow &row) { return row.name; });
}

int addFontFile(const QString &path)
{
    // Of two fonts of one family, the font database draws the one it listed
    // last. It lists the system's fonts the first time it is asked anything,
    // after the fonts added before then. So a font added first loses to a
    // system copy of its family, which may be another version with other
    // glyphs (Debian's icon font package also installs a WOFF, which is
    // inflated onto the heap when drawn). Listing the system's fonts before
    // the first is added makes the files shipped here the ones drawn.
    static const bool systemFontsListed = [] {
        QFontDatabase::families();
        return true;
    }();
    Q_UNUSED(systemFontsListed);
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.data())
        return QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())));
    return QFontDatabase::addApplicationFont(path);
}

QStringList registerFonts(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Readable))
        if (QFileInfo(name).suffix().toLower() == QLatin1String("ttf"))
            names << name;
    // Plain code-unit order: upper-case letters before lower-case ones.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a < b; });
    for (const QString &name : names)
        addFontFile(dir.filePath(name));
    return names;
}

QStringList searchFolders()
{
    QStringList folders{ resourceFontFolder };
    folders << QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                         QStringLiteral("fonts/truetype/jetbrains-mono"), QStandardPaths::LocateDirectory);
    return folders;
}

QStringList ensureRegistered()
{
    static const QStringList registered = [] {
        for (const QString &folder : searchFolders()) {
            const QStringList names = registerFonts(folder);
            if (!names.isEmpty())
                return names;
        }
        return QStringList();
    }();
    return registered;
}

bool hasJetBrainsMono()
{
    return QFontDatabase::families().contains(monoFamily);
}

QFont monoFont(double size)
{
    ensureRegistered();
    QFont font = hasJetBrainsMono() ? QFont(monoFamily) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    font.setPointSizeF(fontPointsFor(size));
    return font;
}

QFont systemFont(double size, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(fontPointsFor(size));
    font.setWeight(weight);
    return font;
}

QFont font(Style style)
{
    const SizeAndWeight s = sizeAndWeight(style);
    if (style == Style::mono)
        return monoFont(s.size);
    QFont font = systemFont(s.size, s.weight.value_or(QFont::Normal));
    if (style == Style::title)
        font.setLetterSpacing(QFont::AbsoluteSpacing, titleTracking);
    if (style == Style::section)
        font.setLetterSpacing(QFont::AbsoluteSpacing, sectionTracking);
    return font;
}

QList<QFont> drawnFonts()
{
    VudavIcons::ensureIconFont();
    ensureRegistered();
    const auto asTextHoldsIt = [](QFont font) {
        if (font.pointSizeF() > 0)
            font.setPointSizeF(qRound(font.pointSizeF() * 2.0) / 2.0);
        return font;
    };
    QList<QFont> fonts;
    for (const Style style : { Style::body, Style::caption, Style::label, Style::title, Style::heading, Style::mono })
        fonts << asTextHoldsIt(font(style));
    // Text edits and fields hold their size as given: the composer, the
    // chat's messages and the search field are in this one.
    if (const QFont body = font(Style::body); body != asTextHoldsIt(body))
        fonts << body;
    // The button's, then the rail's.
    for (const auto &[size, weight] : { std::pair{ 12.0, QFont::Medium }, { 10.5, QFont::Medium }, { 10.5, QFont::DemiBold },
                                        { 11.0, QFont::Bold }, { 10.0, QFont::Normal } })
        fonts << asTextHoldsIt(systemFont(size, weight));
    fonts << QFont();
    for (const int pixels : { 13, 12, 11, 14, 10, 17, 16 }) {
        QFont icon;
        icon.setFamily(VudavIcons::fontFamily);
        icon.setPixelSize(pixels);
        fonts << icon;
    }
    return fonts;
}

namespace {

// What the window's own text is mostly written in.
const QString &commonCharacters()
{
    static const QString characters = [] {
        QString text;
        for (char16_t c = u' '; c <= u'~'; ++c)
            text += QChar(c);
        return text + QStringLiteral("\u2014\u2026\u2019\u201c\u201d\u00b7\u25b8");
    }();
    return characters;
}

// Few enough that a step never keeps the loader thread waiting long on this
// one, which it does while it starts a module's plugin.
constexpr qsizetype kCharactersPerStep = 12;

} // namespace

bool EngineWarmUp::warmNext()
{
    // Listed at the first step, not when made: the list registers the
    // shipped fonts, which the caller may still be adding on another thread.
    if (!m_listed) {
        m_fonts = drawnFonts();
        m_listed = true;
    }
    // Every font's engine first, then font by font what laying its text out
    // reads from the font file: a warm-up cut short by the window's making
    // leaves that making no engine to make.
    if (m_step == Step::engines && m_font >= m_fonts.size()) {
        m_step = Step::bearings;
        m_font = 0;
    }
    if (m_font >= m_fonts.size())
        return false;
    const QFont &font = m_fonts.at(m_font);
    const QFontMetricsF metrics(font);
    switch (m_step) {
    case Step::engines:
        // Asking for a metric makes the font's engine for the common script,
        // the one Latin text and the icons' private-use glyphs are laid out with.
        metrics.height();
        ++m_font;
        break;
    case Step::bearings:
        // Icons are drawn one at a time from the private-use area, never wrapped.
        if (font.family() == VudavIcons::fontFamily) {
            ++m_font;
            break;
        }
        // Where the font's header leaves them out, the first text wrapped in
        // it reads the bearings off some twenty glyphs it loads whole.
        metrics.minRightBearing();
        m_step = Step::characters;
        m_character = 0;
        break;
    case Step::characters:
        // Laid out, the characters leave their glyphs' advances in the
        // engine, each read from the font file, and the shaper's plan for the
        // font: half of laying out the first frame's text.
        metrics.horizontalAdvance(commonCharacters().mid(m_character, kCharactersPerStep));
        m_character += kCharactersPerStep;
        if (m_character >= commonCharacters().size()) {
            m_step = Step::bearings;
            ++m_font;
        }
        break;
    }
    return m_step == Step::engines || m_font < m_fonts.size();
}

} // namespace corvel::VudavFont
