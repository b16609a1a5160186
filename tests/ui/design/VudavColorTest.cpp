/*
 * Pins the design tables for colours, surfaces, buttons, project dots and statuses to literal
 * values. Styles and statuses hand out colour names instead of colours, and a name becomes a
 * QColor only when it is looked up with a scheme, so some tests follow a name through to its final
 * value. Expected colours are written as hex text plus alpha and compared by one helper that
 * allows for rounding. Raw text is matched exactly where it is parsed, and unknown text gives an
 * empty result. The tests share no mutable state and can run in any order.
 */
#include "ui/design/VudavButtonStyle.h"
#include "ui/design/VudavColor.h"
#include "ui/design/VudavIdentity.h"
#include "ui/design/VudavMaterial.h"
#include "ui/design/VudavStatus.h"
#include "ui/design/VudavTokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvel;

namespace {

// "RRGGBB" at an opacity, compared at 8 bits per component and 3 decimals of alpha.
struct ExpectedColour
{
    // Six digits without the leading #, which sameColour adds. Alpha stays out of this text,
    // because QColor reads an eight-digit form as #AARRGGBB.
    const char *hex;
    double alpha = 1;
};

::testing::AssertionResult sameColour(const QColor &actual, ExpectedColour expected)
{
    const QColor want(QLatin1String("#") + QLatin1String(expected.hex));
    // Checked first because an invalid QColor reports black components, so an unknown name could
    // otherwise pass for 000000.
    if (!actual.isValid())
        return ::testing::AssertionFailure() << "no colour";
    // The tolerance covers alpha that was rounded to 8 bits: 0.55 becomes 140/255, about 0.549,
    // and the largest rounding error is 0.5/255, just under 0.002. Opacities 0.01 apart still
    // count as different.
    if (actual.red() == want.red() && actual.green() == want.green() && actual.blue() == want.blue()
        && std::abs(actual.alphaF() - expected.alpha) < 0.003)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " alpha " << actual.alphaF() << " is not "
                                         << expected.hex << " alpha " << expected.alpha;
}

// One named colour in both schemes. An alpha left out of a row means 1, fully opaque.
struct TableColourRow
{
    const char *name;
    ExpectedColour light;
    ExpectedColour dark;
};

// Every colour a view may draw by name, in both appearances.
const TableColourRow kWindowColours[] = {
    { "ground", { "F1F1F3" }, { "121214" } },
    { "ground2", { "F8F8F9" }, { "19191C" } },
    { "terminal", { "1D1D20" }, { "0E0E10" } },
    { "text", { "1C1C1F" }, { "EFEFF2" } },
    { "accentText", { "2459C2" }, { "6FBBFF" } },
    { "accentFill", { "2F6BE0" }, { "6FBBFF" } },
    { "deepAccent", { "2F6BE0" }, { "2B7FD6" } },
    { "onAccent", { "FFFFFF" }, { "0A1626" } },
    { "secondaryFill", { "FFFFFF", 0.55 }, { "FFFFFF", 0.10 } },
    { "successText", { "126A36" }, { "30D158" } },
    { "successFill", { "1E8E3E" }, { "30D158" } },
    { "warningText", { "8A4A00" }, { "FFB340" } },
    { "warningFill", { "B4620A" }, { "FFB340" } },
    { "dangerText", { "AE2018" }, { "FF6B6B" } },
    { "dangerFill", { "C8281F" }, { "FF6B6B" } },
    { "bannerDanger", { "AE2018" }, { "B81A20" } },
    { "hairline", { "181C2C", 0.108 }, { "FFFFFF", 0.16 } },
    { "opaqueCard", { "FFFFFF" }, { "1C1C1F" } },
    { "accent", { "2459C2" }, { "6FBBFF" } },
    { "success", { "126A36" }, { "30D158" } },
    { "warning", { "8A4A00" }, { "FFB340" } },
    { "danger", { "AE2018" }, { "FF6B6B" } },
    { "secondaryText", { "171B2A", 0.74 }, { "F1F2F4", 0.74 } },
    { "tertiaryText", { "171B2A", 0.64 }, { "F1F2F4", 0.64 } },
};

// The older set: accent, danger, bannerDanger and opaqueCard differ from the window's on purpose.
const TableColourRow kOlderColours[] = {
    { "accent", { "4657F0" }, { "8F99FF" } },
    { "success", { "1E9D50" }, { "30D158" } },
    { "warning", { "C8710A" }, { "FF9F0A" } },
    { "danger", { "D70015" }, { "FF6961" } },
    { "bannerDanger", { "D70015" }, { "B81A20" } },
    { "cardStroke", { "1E2A4A", 0.14 }, { "E8EDF7", 0.18 } },
    { "cardStrokeStrong", { "1E2A4A", 0.38 }, { "E8EDF7", 0.45 } },
    { "opaqueCard", { "F4F6FB" }, { "141A3D" } },
    { "terminalBackground", { "161619" }, { "161619" } },
    { "terminalText", { "EAEAEE" }, { "EAEAEE" } },
    { "terminalDim", { "A3A3AB" }, { "A3A3AB" } },
    { "terminalError", { "FF7A72" }, { "FF7A72" } },
};

} // namespace

TEST(VudavColorTest, EveryNamedColourEqualsItsTableInBothAppearances)
{
    // Equal counts plus a lookup of each row make the table and the name list the same set, since
    // no row name repeats. A colour added on one side only fails here. The cast matches Qt's
    // signed size type.
    ASSERT_EQ(VudavColor::colourNames().size(), qsizetype(std::size(kWindowColours)));
    for (const TableColourRow &row : kWindowColours) {
        const QString name = QString::fromLatin1(row.name);
        EXPECT_TRUE(VudavColor::colourNames().contains(name)) << row.name;
        EXPECT_TRUE(sameColour(VudavColor::named(name, ColorScheme::light), row.light)) << row.name << " light";
        EXPECT_TRUE(sameColour(VudavColor::named(name, ColorScheme::dark), row.dark)) << row.name << " dark";
    }
    ASSERT_EQ(CorvelTheme::colourNames().size(), qsizetype(std::size(kOlderColours)));
    for (const TableColourRow &row : kOlderColours) {
        const QString name = QString::fromLatin1(row.name);
        EXPECT_TRUE(sameColour(CorvelTheme::named(name, ColorScheme::light), row.light)) << row.name << " light";
        EXPECT_TRUE(sameColour(CorvelTheme::named(name, ColorScheme::dark), row.dark)) << row.name << " dark";
    }
    // The two sets do not fall back to each other: each name here belongs to the other set and
    // yields an invalid colour.
    EXPECT_FALSE(VudavColor::named(QStringLiteral("cardStroke"), ColorScheme::light).isValid());
    EXPECT_FALSE(CorvelTheme::named(QStringLiteral("hairline"), ColorScheme::light).isValid());
}

TEST(VudavColorTest, TextLevelsRiseUnderIncreasedContrast)
{
    const struct
    {
        VudavColor::TextLevel level;
        bool contrast;
        double opacity;
    } rows[] = {
        { VudavColor::TextLevel::secondary, false, 0.74 },
        { VudavColor::TextLevel::secondary, true, 0.88 },
        { VudavColor::TextLevel::tertiary, false, 0.64 },
        { VudavColor::TextLevel::tertiary, true, 0.80 },
    };
    for (const auto &r : rows)
        EXPECT_DOUBLE_EQ(VudavColor::textOpacity(r.level, r.contrast), r.opacity);
    // The third argument asks for increased contrast and raises alpha alone: secondary text keeps
    // F1F2F4 in dark while 0.74 becomes 0.88.
    EXPECT_TRUE(sameColour(VudavColor::named(QStringLiteral("secondaryText"), ColorScheme::dark, true), { "F1F2F4", 0.88 }));
    EXPECT_TRUE(sameColour(VudavColor::named(QStringLiteral("secondaryText"), ColorScheme::light, true), { "171B2A", 0.88 }));
    EXPECT_TRUE(sameColour(VudavColor::named(QStringLiteral("tertiaryText"), ColorScheme::light, true), { "171B2A", 0.80 }));
    // Increased contrast touches only the text levels.
    EXPECT_EQ(VudavColor::named(QStringLiteral("text"), ColorScheme::dark, true),
              VudavColor::named(QStringLiteral("text"), ColorScheme::dark, false));
}

TEST(VudavColorTest, TokensAreClosedExactAndResolveForAnExplicitScheme)
{
    const auto &all = VudavColor::allTokens();
    // A fatal check, because front() and back() below would be undefined on an empty list.
    ASSERT_EQ(all.size(), 19u);
    EXPECT_EQ(VudavColor::rawValue(all.front()), QStringLiteral("ground"));
    EXPECT_EQ(VudavColor::rawValue(all.back()), QStringLiteral("opaqueCard"));
    int fills = 0;
    for (const auto token : all) {
        // The way to text and back has to be lossless, so two tokens sharing one raw text would
        // fail.
        EXPECT_EQ(VudavColor::tokenFromRaw(VudavColor::rawValue(token)), token);
        EXPECT_TRUE(VudavColor::resolve(token, ColorScheme::light).isValid()) << VudavColor::rawValue(token).toStdString();
        fills += VudavColor::isFill(token) ? 1 : 0;
    }
    // Four tokens count as fills. A name ending in Fill is not what decides it, as secondaryFill
    // shows.
    EXPECT_EQ(fills, 4);
    EXPECT_FALSE(VudavColor::isFill(VudavColor::Token::secondaryFill));
    // hairline and accentText are names that VudavColor::named accepts, yet they are not tokens.
    // The other texts show that letter case and trailing spaces count.
    for (const char *text : { "hairline", "accentText", "Ground", "", "ground " })
        EXPECT_FALSE(VudavColor::tokenFromRaw(QString::fromLatin1(text))) << text;

    EXPECT_TRUE(sameColour(VudavColor::resolve(VudavColor::Token::success, ColorScheme::light), { "126A36" }));
    EXPECT_TRUE(sameColour(VudavColor::resolve(VudavColor::Token::bannerDanger, ColorScheme::dark), { "B81A20" }));
    // The accent token is the text blue; in dark it meets the fill.
    EXPECT_TRUE(sameColour(VudavColor::resolve(VudavColor::Token::accent, ColorScheme::light), { "2459C2" }));
    EXPECT_EQ(VudavColor::resolve(VudavColor::Token::accent, ColorScheme::dark),
              VudavColor::resolve(VudavColor::Token::accentFill, ColorScheme::dark));
    EXPECT_NE(VudavColor::resolve(VudavColor::Token::accent, ColorScheme::light),
              VudavColor::resolve(VudavColor::Token::accentFill, ColorScheme::light));

    EXPECT_TRUE(sameColour(VudavColor::fromHex(0xFFB340), { "FFB340" }));
    // Bits above the low 24 are ignored, so 0x7AFFB340 gives the same colour as 0xFFB340 and alpha
    // cannot be passed in through the hex value.
    EXPECT_EQ(VudavColor::fromHex(0x7AFFB340), VudavColor::fromHex(0xFFB340));
    EXPECT_EQ(VudavColor::fromHex(0xFF000000), VudavColor::fromHex(0));
}

TEST(CorvelThemeTest, OutcomeTintsDrawWithTheWindowsTextColours)
{
    EXPECT_EQ(CorvelTheme::outcomeColourName(QStringLiteral("success")), QStringLiteral("successText"));
    EXPECT_EQ(CorvelTheme::outcomeColourName(QStringLiteral("danger")), QStringLiteral("dangerText"));
    EXPECT_EQ(CorvelTheme::outcomeColourName(QStringLiteral("warning")), QStringLiteral("warningText"));
    EXPECT_EQ(CorvelTheme::outcomeColourName(QStringLiteral("neutral")), QStringLiteral("secondaryText"));
    // The light colour comes first and the dark one second. Both have the same type, so swapped
    // arguments would still compile.
    EXPECT_EQ(CorvelTheme::dynamic(Qt::red, Qt::blue, ColorScheme::dark), QColor(Qt::blue));
    EXPECT_EQ(CorvelTheme::dynamic(Qt::red, Qt::blue, ColorScheme::light), QColor(Qt::red));
}

TEST(VudavMaterialTest, EveryLevelTurnsIntoTheSameOpaqueCardUnderEitherSetting)
{
    using M = VudavMaterial;
    // With either setting on, fill, overlay and border stop depending on the level and only the
    // radius stays its own: flat goes from text at 0.045 with no border to opaqueCard at 1 with
    // cardStrokeStrong, still at radius 6.
    const struct
    {
        M material;
        bool reduceTransparency;
        bool increasedContrast;
        double radius;
        const char *fill;
        double fillOpacity;
        double whiteOverlay;
        const char *border;
    } rows[] = {
        { M::level1, false, false, 10, "opaqueCard", 1, 0, "cardStroke" },
        { M::level2, false, false, 8, "ground2", 1, 0.085, "cardStroke" },
        { M::flat, false, false, 6, "text", 0.045, 0, "" },
        { M::level1, true, false, 10, "opaqueCard", 1, 0, "cardStrokeStrong" },
        { M::level2, false, true, 8, "opaqueCard", 1, 0, "cardStrokeStrong" },
        { M::flat, true, false, 6, "opaqueCard", 1, 0, "cardStrokeStrong" },
        { M::flat, false, true, 6, "opaqueCard", 1, 0, "cardStrokeStrong" },
        { M::flat, true, true, 6, "opaqueCard", 1, 0, "cardStrokeStrong" },
    };
    for (const auto &r : rows) {
        // Failures in this pass are tagged with the level and the settings that are on; with both
        // on, the tag ends in "rt ic".
        SCOPED_TRACE(VudavMaterials::rawValue(r.material).toStdString() + (r.reduceTransparency ? " rt" : "")
                     + (r.increasedContrast ? " ic" : ""));
        // The look holds colour names, not colours, so one row serves light and dark alike.
        const auto look = VudavMaterials::backgroundLook(r.material, r.reduceTransparency, r.increasedContrast);
        EXPECT_EQ(look.radius, r.radius);
        EXPECT_EQ(look.fill, QLatin1String(r.fill));
        EXPECT_DOUBLE_EQ(look.fillOpacity, r.fillOpacity);
        EXPECT_DOUBLE_EQ(look.whiteOverlay, r.whiteOverlay);
        EXPECT_EQ(look.border, QLatin1String(r.border));
    }
    EXPECT_EQ(VudavMaterials::fromRaw(QStringLiteral("level2")), M::level2);
    EXPECT_FALSE(VudavMaterials::fromRaw(QStringLiteral("Level2")));
    EXPECT_DOUBLE_EQ(VudavMaterials::tintAlpha(M::flat), 0.04);
    for (const M m : VudavMaterials::allCases())
        EXPECT_TRUE(VudavMaterials::resolve(m, true).opaque);
    // Once opaque, the surface forgets its level, so flat and level1 compare equal; while not
    // opaque the level is kept and they differ. The extra parentheses below keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(VudavMaterials::resolve(M::flat, true), VudavMaterials::resolve(M::level1, true));
    EXPECT_EQ(VudavMaterials::resolve(M::flat, false), (VudavMaterials::Surface{ false, M::flat }));
    EXPECT_FALSE(VudavMaterials::resolve(M::flat, false) == VudavMaterials::resolve(M::level1, false));
}

TEST(VudavButtonStyleTest, DisabledWinsOverPressedAndOnlySecondaryHasABorder)
{
    // Arguments are enabled, then pressed. The two dimmings do not multiply: a disabled button
    // that is pressed stays at 0.45 and does not drop to 0.45 times 0.75.
    EXPECT_DOUBLE_EQ(VudavButtonStyle::opacity(false, true), 0.45);
    EXPECT_DOUBLE_EQ(VudavButtonStyle::opacity(false, false), 0.45);
    EXPECT_DOUBLE_EQ(VudavButtonStyle::opacity(true, true), 0.75);
    EXPECT_DOUBLE_EQ(VudavButtonStyle::opacity(true, false), 1.0);

    using K = VudavButtonStyle::Kind;
    // An empty name stands for no border.
    EXPECT_EQ(VudavButtonStyle::look(K::primary).border, QString());
    EXPECT_EQ(VudavButtonStyle::look(K::dangerGhost).border, QString());
    EXPECT_EQ(VudavButtonStyle::look(K::secondary).border, QStringLiteral("hairline"));
    // The ghost puts dangerText over dangerFill at 8 percent. That opacity is carried in the look,
    // since the dangerFill colour itself is opaque.
    const auto ghost = VudavButtonStyle::look(K::dangerGhost);
    EXPECT_EQ(ghost.foreground, QStringLiteral("dangerText"));
    EXPECT_EQ(ghost.fill, QStringLiteral("dangerFill"));
    EXPECT_DOUBLE_EQ(ghost.fillOpacity, 0.08);
    // Dark navy on the light blue in dark; white on the deep blue in light.
    const auto primary = VudavButtonStyle::look(K::primary);
    // Follows the style's colour name to the colour itself, so renaming a colour without updating
    // the style fails here instead of giving an invalid colour at run time.
    EXPECT_TRUE(sameColour(VudavColor::named(primary.foreground, ColorScheme::dark), { "0A1626" }));
    EXPECT_TRUE(sameColour(VudavColor::named(primary.fill, ColorScheme::dark), { "6FBBFF" }));
    EXPECT_TRUE(sameColour(VudavColor::named(primary.foreground, ColorScheme::light), { "FFFFFF" }));
    EXPECT_TRUE(sameColour(VudavColor::named(primary.fill, ColorScheme::light), { "2F6BE0" }));
    EXPECT_FALSE(VudavButtonStyle::kindFromRaw(QStringLiteral("Primary")));
}

TEST(VudavIdentityTest, IndexIsStableUnsignedAndHashesTheExactBytes)
{
    // Fixed results for known names. A change to the hash, the text encoding or the palette size
    // could move a project to another colour, so these numbers must stay as they are.
    EXPECT_EQ(VudavIdentity::index(QString()), 1);
    EXPECT_EQ(VudavIdentity::index(QStringLiteral("abc")), 3);
    EXPECT_EQ(VudavIdentity::index(QStringLiteral("a")), 2);
    // This hash has its top bit set. Taken as a signed 64-bit number, its remainder by 6 would be
    // -1, which is no palette index; unsigned it is 3, the index expected for "abc" above.
    EXPECT_EQ(0xC3D2C1D463D8B6A9ULL % 6, 3u); // the value "abc" hashes to, reduced
    // Composed and decomposed é are different bytes, so may differ; both stay in range.
    for (const QString &name : { QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301"), QStringLiteral("ABC"),
                                 QStringLiteral("\U0001F680 rocket"), QString(300, QLatin1Char('z')) }) {
        const int i = VudavIdentity::index(name);
        EXPECT_GE(i, 0);
        EXPECT_LT(i, 6);
        // The second call has to agree with the first, so nothing may be carried over between
        // calls.
        EXPECT_EQ(i, VudavIdentity::index(name));
    }
    // Many names cover the palette: the reduction is unsigned, never negative.
    std::set<int> seen;
    // The set keeps distinct indices, so a size of 6 means that six different slots were hit. The
    // names are fixed, which makes the outcome the same on each run.
    for (int n = 0; n < 200; ++n)
        seen.insert(VudavIdentity::index(QStringLiteral("project-%1").arg(n)));
    EXPECT_EQ(seen.size(), 6u);
}

TEST(VudavIdentityTest, AValidPickWinsAndAnythingElseFallsBackToTheName)
{
    const QColor byName = VudavIdentity::color(QStringLiteral("corvel"));
    // Index 3 gives one colour for two different names, so a valid pick leaves the name out of the
    // result.
    EXPECT_EQ(VudavIdentity::color(QStringLiteral("corvel"), 3), VudavColor::fromHex(0xFF8F7A));
    EXPECT_EQ(VudavIdentity::color(QStringLiteral("anything"), 3), VudavColor::fromHex(0xFF8F7A));
    // 6 is the first index past the end and -1 the last before the start; the empty optional means
    // that no pick was made.
    for (const std::optional<qint64> pick : { std::optional<qint64>(6), std::optional<qint64>(-1), std::optional<qint64>() })
        EXPECT_EQ(VudavIdentity::color(QStringLiteral("corvel"), pick), byName);
    ASSERT_EQ(VudavIdentity::palette().size(), 6u);
    EXPECT_EQ(VudavIdentity::palette()[0], VudavColor::fromHex(0x4ED0A6));
    EXPECT_EQ(VudavIdentity::palette()[5], VudavColor::fromHex(0xFFB340));
}

// A record read from disk is not validated again: whatever whole number it
// holds reaches the dot, from C++ as a 64-bit integer and through JavaScript
// as a double, and only 0 to 5 picks a colour. A number past 32 bits must
// not wrap round into the palette.
TEST(VudavIdentityTest, APickFromARecordIsBoundedWholeOnEveryWayToTheDot)
{
    const QString name = QStringLiteral("a");
    const QColor byName = VudavIdentity::color(name);
    // Guards the test itself: if the name landed on index 3, a refused pick and an accepted one
    // would give the same colour and the cases below would prove nothing.
    ASSERT_NE(VudavIdentity::index(name), 3);
    const QColor third = VudavColor::fromHex(0xFF8F7A);
    VudavTokens tokens;
    // The type of the variant matters as well as its value: the text "3" is refused although
    // QVariant could convert it to a number, while 3.0 is whole and counts. The lowest 64-bit
    // number plus 3 also has 3 in its low 32 bits. 1e300 does not fit in 64 bits, so it has to be
    // refused before any cast to an integer. NaN fails every ordered comparison, so a check for
    // "below 0 or above 5" alone would let it through.
    const struct
    {
        QVariant pick;
        bool picks;
    } cases[] = {
        { QVariant(3), true },
        { QVariant(qint64(3)), true },
        { QVariant(3.0), true },
        { QVariant(), false },
        { QVariant::fromValue(nullptr), false },
        { QVariant(QStringLiteral("3")), false },
        { QVariant(2.5), false },
        { QVariant(6), false },
        { QVariant(-1), false },
        // 2^32 + 3 and -(2^32) + 3 narrow to 3.
        { QVariant(qint64(4294967299LL)), false },
        { QVariant(4294967299.0), false },
        { QVariant(qint64(-4294967293LL)), false },
        { QVariant(-4294967293.0), false },
        { QVariant(qint64(std::numeric_limits<qint64>::min() + 3)), false },
        { QVariant(1e300), false },
        { QVariant(std::nan("")), false },
    };
    // Colours are compared by their #RRGGBB names, which leaves alpha out. A refused pick has to
    // give the name's own colour, not an invalid one.
    for (const auto &c : cases)
        EXPECT_EQ(tokens.identityColor(name, c.pick).name().toStdString(), (c.picks ? third : byName).name().toStdString())
            << c.pick.typeName() << " " << c.pick.toString().toStdString();
    // The typed C++ call takes 64 bits too, so 2^32 + 3 is refused there as well, with no variant
    // in between.
    EXPECT_EQ(VudavIdentity::color(name, qint64(4294967299LL)), byName);
}

TEST(VudavStatusTest, EveryStatusHasItsLabelColoursAndPulse)
{
    // Rows follow the order of allCases, because the loop pairs them by position. Only running and
    // planning pulse; waitingOnYou shares their colours but stays still. unknown and notRun use
    // secondaryText for the dot as well as the label.
    const struct
    {
        const char *raw;
        const char *label;
        const char *color;
        const char *dot;
        bool pulses;
    } rows[] = {
        { "running", "Running", "accentText", "accentFill", true },
        { "waitingOnYou", "Waiting on you", "accentText", "accentFill", false },
        { "planning", "Planning", "accentText", "accentFill", true },
        { "succeeded", "Succeeded", "successText", "successFill", false },
        { "failed", "Failed", "dangerText", "dangerFill", false },
        { "cancelled", "Cancelled", "warningText", "warningFill", false },
        { "interrupted", "Interrupted", "warningText", "warningFill", false },
        { "unknown", "Unknown", "secondaryText", "secondaryText", false },
        { "passed", "Passed", "successText", "successFill", false },
        { "notRun", "Not run", "secondaryText", "secondaryText", false },
        { "fresh", "Up to date", "successText", "successFill", false },
        { "stale", "Out of date", "warningText", "warningFill", false },
    };
    const auto &all = VudavStatuses::allCases();
    // Stops the test on a mismatch, since rows[i] could otherwise read past the end of the array.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        const auto &r = rows[i];
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(VudavStatuses::rawValue(all[i]), QLatin1String(r.raw));
        EXPECT_EQ(VudavStatuses::fromRaw(QLatin1String(r.raw)), all[i]);
        EXPECT_EQ(VudavStatuses::label(all[i]), QLatin1String(r.label));
        EXPECT_EQ(VudavStatuses::colorName(all[i]), QLatin1String(r.color));
        EXPECT_EQ(VudavStatuses::dotColorName(all[i]), QLatin1String(r.dot));
        EXPECT_EQ(VudavStatuses::pulses(all[i]), r.pulses);
        // With false as the second argument the status decides; with true the pulse is off
        // whatever the status.
        EXPECT_EQ(VudavStatuses::pulsing(all[i], false), r.pulses);
        EXPECT_FALSE(VudavStatuses::pulsing(all[i], true));
        // The label's colour name has to exist in the window's set, or its lookup would give an
        // invalid colour.
        EXPECT_TRUE(VudavColor::named(QLatin1String(r.color), ColorScheme::light).isValid());
    }
    // Labels are not raw values, so "Running" is refused. Unrecognised text gives no status at all
    // and does not turn into the unknown case.
    for (const char *text : { "Running", "not run", "waiting_on_you", "" })
        EXPECT_FALSE(VudavStatuses::fromRaw(QString::fromLatin1(text))) << text;
}
