#include "ui/design/VudavFont.h"
#include "ui/design/VudavIcon.h"

#include "support/QuickWindowSteps.h"
#include "support/TestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QResource>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QRawFont>
#include <QtQml/QJSValue>

#include <gtest/gtest.h>

#include <set>

using namespace corvel;

namespace {

// The icon font as the module ships it, read from its resources; invalid
// when none is there.
QRawFont shippedIconFont()
{
    QFile file(VudavIcons::fontResource);
    return file.open(QIODevice::ReadOnly) ? QRawFont(file.readAll(), 16) : QRawFont();
}

} // namespace

TEST(VudavFontTest, TheScaleHasItsSizesWeightsAndTracking)
{
    using S = VudavFont::Style;
    const struct
    {
        S style;
        const char *raw;
        double size;
        std::optional<QFont::Weight> weight;
    } rows[] = {
        { S::title, "title", 20, QFont::DemiBold },   { S::heading, "heading", 14, QFont::DemiBold },
        { S::body, "body", 13.5, QFont::Normal },     { S::label, "label", 12, QFont::DemiBold },
        { S::section, "section", 12, QFont::DemiBold }, { S::caption, "caption", 11.5, std::nullopt },
        { S::mono, "mono", 12.5, QFont::Normal },
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(VudavFont::styleFromRaw(QLatin1String(r.raw)), r.style);
        EXPECT_EQ(VudavFont::sizeAndWeight(r.style), (VudavFont::SizeAndWeight{ r.size, r.weight }));
        // Drawn at the size in logical pixels, whatever the screen's DPI.
        EXPECT_NEAR(QFontInfo(VudavFont::font(r.style)).pixelSize(), r.size, 1.0);
    }
    EXPECT_DOUBLE_EQ(VudavFont::titleTracking, -0.2);
    EXPECT_DOUBLE_EQ(VudavFont::sectionTracking, 0);
    EXPECT_DOUBLE_EQ(VudavFont::bodyLineSpacing, 7.425);
    // Qt keeps letter spacing in 1/64 steps.
    EXPECT_NEAR(VudavFont::font(S::title).letterSpacing(), -0.2, 1.0 / 64);
    EXPECT_EQ(VudavFont::font(S::title).weight(), QFont::DemiBold);
    EXPECT_FALSE(VudavFont::styleFromRaw(QStringLiteral("Title")));
}

TEST(VudavFontTest, RegistersTrueTypeFilesOfAFolderInNameOrder)
{
    corvel::test::TempDir dir;
    for (const char *name : { "c.otf", "a.TTF", "B.ttf", "notes.txt" }) {
        QFile f(dir.file(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a font");
    }
    // Registration the platform refuses still counts: the list says what was tried.
    EXPECT_EQ(VudavFont::registerFonts(dir.path()), (QStringList{ QStringLiteral("B.ttf"), QStringLiteral("a.TTF") }));

    corvel::test::TempDir empty;
    EXPECT_TRUE(VudavFont::registerFonts(empty.path()).isEmpty());
    EXPECT_TRUE(VudavFont::registerFonts(empty.file(QStringLiteral("missing"))).isEmpty());
}

TEST(VudavFontTest, MonoComesFromTheResourcesAndNeverFromBesideTheExecutable)
{
    const QStringList folders = VudavFont::searchFolders();
    ASSERT_FALSE(folders.isEmpty());
    EXPECT_EQ(folders.first(), VudavFont::resourceFontFolder);
    const QString beside = QCoreApplication::applicationDirPath();
    for (const QString &folder : folders)
        EXPECT_FALSE(folder.startsWith(beside)) << folder.toStdString();

    // The shipped files are found first; later folders are not searched.
    const QStringList registered = VudavFont::ensureRegistered();
    ASSERT_FALSE(registered.isEmpty()) << "the module ships no font: run scripts/setup.sh and re-configure";
    EXPECT_TRUE(registered.contains(QStringLiteral("JetBrainsMono-Regular.ttf")));
    EXPECT_TRUE(VudavFont::hasJetBrainsMono());
    // Stored uncompressed, so the font database reads them in place instead
    // of keeping a copy of each on the heap.
    for (const QString &path : QStringList{ VudavFont::resourceFontFolder + QStringLiteral("/JetBrainsMono-Regular.ttf"), VudavIcons::fontResource })
        EXPECT_EQ(QResource(path).compressionAlgorithm(), QResource::NoCompression) << path.toStdString();
    EXPECT_TRUE(VudavIcons::ensureIconFont());

    const QFont mono = VudavFont::monoFont(16);
    EXPECT_EQ(QFontInfo(mono).family(), VudavFont::monoFamily);
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
    EXPECT_NEAR(QFontInfo(mono).pixelSize(), 16, 1.0);
}

// The engines made while the window's types compile are used only if each
// font is the one a text item lays out in, which Qt Quick rounds to the half
// point (a text edit or field keeps it as given): the type scale's sizes are
// in pixels, and 13.5 px is 10.125 pt.
TEST(VudavFontTest, TheFontsMadeAheadAreTheOnesTextItemsDrawIn)
{
    test::QmlWindowScene scene(R"(
import QtQuick
import Corvel.Ui
Column {
    Text { text: "body"; font: VudavTheme.bodyFont }
    Text { text: "caption"; font: VudavTheme.captionFont }
    Text { text: "label"; font: VudavTheme.labelFont }
    Text { text: "section"; font: VudavTheme.sectionFont }
    Text { text: "title"; font: VudavTheme.titleFont }
    Text { text: "heading"; font: VudavTheme.headingFont }
    Text { text: "mono"; font: VudavTheme.monoFont }
    Text { text: "button"; font: VudavTheme.buttonFont }
    Text { text: "rail"; font: VudavTheme.tokens.systemFont(10.5, Font.Medium) }
    Text { text: "plain" }
    VudavIconView { icon: "gear"; size: 13 }
    VudavIconView { icon: "gear"; size: 11 }
    TextEdit { text: "edit"; font: VudavTheme.bodyFont }
    TextInput { text: "field"; font: VudavTheme.bodyFont }
}
)",
                               QStringLiteral("file:///fonts/Scene.qml"));
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    const QList<QFont> made = VudavFont::drawnFonts();
    const auto described = [](const QFontInfo &info) {
        return QStringLiteral("%1 %2 pt %3 px weight %4")
                .arg(info.family())
                .arg(info.pointSizeF())
                .arg(info.pixelSize())
                .arg(info.weight());
    };
    QStringList madeAhead;
    for (const QFont &font : made)
        madeAhead << described(QFontInfo(font));
    for (QQuickItem *item : scene.root->childItems()) {
        // A text edit or field says nothing of the font it draws in: it draws
        // in the one it holds, unrounded.
        const QVariant textInfo = item->property("fontInfo");
        const QJSValue info = textInfo.value<QJSValue>();
        const QFont held = item->property("font").value<QFont>();
        const QString drawn = textInfo.isValid() ? QStringLiteral("%1 %2 pt %3 px weight %4")
                                                           .arg(info.property(QStringLiteral("family")).toString())
                                                           .arg(info.property(QStringLiteral("pointSize")).toNumber())
                                                           .arg(info.property(QStringLiteral("pixelSize")).toInt())
                                                           .arg(held.weight())
                                                 : described(QFontInfo(held));
        EXPECT_TRUE(madeAhead.contains(drawn)) << item->property("text").toString().toStdString() << ": " << drawn.toStdString()
                                               << "\nmade ahead:\n" << madeAhead.join(u'\n').toStdString();
    }
}

// Debian's icon font package installs the same family as a WOFF too, whose
// header differs from the shipped file's: drawn from it, the window would draw
// whatever version of the family the system has.
TEST(VudavIconTest, TheIconFamilyIsDrawnFromTheShippedFile)
{
    ASSERT_TRUE(VudavIcons::ensureIconFont());
    const QRawFont shipped = shippedIconFont();
    ASSERT_TRUE(shipped.isValid()) << "the module ships no icon font: run scripts/setup.sh and re-configure";
    const QByteArray shippedHeader = shipped.fontTable("head");
    ASSERT_FALSE(shippedHeader.isEmpty());

    QFont icons(VudavIcons::fontFamily);
    icons.setPixelSize(16);
    const QRawFont drawn = QRawFont::fromFont(icons);
    ASSERT_EQ(drawn.familyName(), VudavIcons::fontFamily);
    EXPECT_EQ(drawn.fontTable("head"), shippedHeader);
}

TEST(VudavIconTest, TheVocabularyIsClosedAndExact)
{
    const auto &all = VudavIcons::allCases();
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(VudavIcons::rawValue(all.front()), QStringLiteral("home"));
    EXPECT_EQ(VudavIcons::rawValue(all.back()), QStringLiteral("pr"));
    EXPECT_EQ(VudavIcons::fromRaw(QStringLiteral("arrowUp")), VudavIcon::arrowUp);
    for (const char *text : { "house", "Home", "arrowup", "" })
        EXPECT_FALSE(VudavIcons::fromRaw(QString::fromLatin1(text))) << text;
    EXPECT_EQ(VudavIcons::symbol(VudavIcon::diff), QStringLiteral("plus.forwardslash.minus"));
    EXPECT_EQ(VudavIcons::symbol(VudavIcon::pr), QStringLiteral("arrow.triangle.merge"));
    EXPECT_EQ(VudavIcons::symbol(VudavIcon::gear), QStringLiteral("gearshape"));
    // Branch and pull request are different pictures.
    EXPECT_NE(VudavIcons::glyph(VudavIcons::symbol(VudavIcon::branch)), VudavIcons::glyph(VudavIcons::symbol(VudavIcon::pr)));
}

TEST(VudavIconTest, EverySymbolMapsToAGlyphTheShippedFontHas)
{
    std::set<std::string> symbols;
    std::set<std::string> vocabularySymbols;
    for (const VudavIcon icon : VudavIcons::allCases()) {
        EXPECT_TRUE(VudavIcons::hasSymbol(VudavIcons::symbol(icon))) << VudavIcons::rawValue(icon).toStdString();
        vocabularySymbols.insert(VudavIcons::symbol(icon).toStdString());
    }
    // Each icon of the vocabulary is its own picture.
    std::set<char32_t> vocabularyGlyphs;
    for (const auto &row : VudavIcons::symbolTable()) {
        EXPECT_TRUE(symbols.insert(row.symbol).second) << "twice: " << row.symbol;
        if (vocabularySymbols.count(row.symbol)) {
            EXPECT_TRUE(vocabularyGlyphs.insert(row.codepoint).second) << "shared glyph: " << row.symbol;
        }
    }

    const QRawFont font = shippedIconFont();
    ASSERT_TRUE(font.isValid()) << "the module ships no icon font: run scripts/setup.sh and re-configure";
    for (const auto &row : VudavIcons::symbolTable())
        EXPECT_TRUE(font.supportsCharacter(uint(row.codepoint))) << row.symbol;

    // The icon names in the table are the font's own, at the codepoints it gives them.
    QFile names(QStringLiteral("/usr/share/fonts-materialdesignicons-webfont/scss/_variables.scss"));
    if (!names.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the icon font's name list is not installed";
    const QString text = QString::fromUtf8(names.readAll());
    for (const auto &row : VudavIcons::symbolTable()) {
        const QRegularExpression entry(QStringLiteral("\"%1\":\\s*([0-9A-Fa-f]+)").arg(QLatin1String(row.iconName)));
        const auto match = entry.match(text);
        ASSERT_TRUE(match.hasMatch()) << row.iconName;
        EXPECT_EQ(match.captured(1).toUInt(nullptr, 16), uint(row.codepoint)) << row.iconName;
    }
    EXPECT_EQ(VudavIcons::glyph(QStringLiteral("no.such.symbol")), VudavIcons::glyph(QStringLiteral("questionmark.circle")));
}
