// The settings screen's categories, sections and search.

#include "ui/settings/SettingsIA.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Keeps the order and any repeats of the input, so comparing the result checks which sections come
// back, how many and in which order.
QStringList rawSections(const QList<SettingsSectionID> &sections)
{
    QStringList raws;
    for (const SettingsSectionID section : sections)
        raws.append(SettingsIA::rawValue(section));
    return raws;
}

} // namespace

// A query that is blank after trimming falls back to the chosen category; with any other query the
// category is ignored and matches come in the order of the full list. So "   " under aboutUpdates
// gives its two sections, while "e" under general gives everything.
TEST(SettingsIA, SearchFindsSectionsByTitleCategoryAndKeywordInTableOrder)
{
    struct Case
    {
        SettingsCategory category;
        const char *query;
        QStringList expected;
    };
    const QStringList everything = rawSections(SettingsIA::allSections());
    // Matching ignores case and outer spaces, as "  DARK  " shows, and works both ways round: a
    // query may be part of a title or keyword, or may itself contain a whole keyword.
    const Case cases[] = {
        { SettingsCategory::all, "", everything },
        { SettingsCategory::all, " \n\t ", everything },
        { SettingsCategory::aboutUpdates, "   ", { "about", "setup" } },
        // The category makes no difference while a search is active.
        { SettingsCategory::voice, "export", { "data", "diagnostics" } },
        { SettingsCategory::all, "export", { "data", "diagnostics" } },
        { SettingsCategory::all, "  DARK  ", { "appearance" } },
        // Title, keyword "api key", keyword "voice api key", keyword "keychain".
        { SettingsCategory::all, "Key", { "keyboard", "provider", "voice", "secrets" } },
        // Through "settings.json"; the title "All Settings" never takes part.
        { SettingsCategory::all, "settings", { "data" } },
        // Section title and category title.
        { SettingsCategory::all, "dora vez", { "cli", "provider" } },
        { SettingsCategory::all, "muse", { "cli" } },
        { SettingsCategory::all, "general", { "appearance", "keyboard" } },
        { SettingsCategory::all, "advanced", { "diagnostics", "toolchain" } },
        // A phrase finds a section through the keywords it contains.
        { SettingsCategory::all, "voice api key please", { "provider", "voice" } },
        { SettingsCategory::all, "how do I change the theme", { "appearance" } },
        { SettingsCategory::all, "xyz", {} },
        { SettingsCategory::general, "e", everything },
    };
    for (const Case &c : cases)
        EXPECT_EQ(rawSections(SettingsIA::visibleSections(c.category, QString::fromUtf8(c.query))), c.expected)
                << c.query;
}

TEST(SettingsIA, CategoriesOwnTheirSectionsAndKeepTheirRawValues)
{
    EXPECT_EQ(rawSections(SettingsIA::sections(SettingsCategory::aboutUpdates)), (QStringList{ "about", "setup" }));
    EXPECT_EQ(rawSections(SettingsIA::sections(SettingsCategory::advancedDiagnostics)),
              (QStringList{ "diagnostics", "toolchain" }));
    // Every section belongs to exactly one category other than all.
    int owned = 0;
    // The category all is left out because it would count each section a second time. A new
    // section changes the sum and needs the 15 below raised, as well as the same number in the
    // settings screen's tests.
    for (const SettingsCategory category : SettingsIA::allCategories())
        if (category != SettingsCategory::all)
            owned += int(SettingsIA::sections(category).size());
    EXPECT_EQ(owned, 15);

    // The lookup wants the exact raw value. A different case or a mere beginning gives an empty
    // optional, not the nearest category.
    EXPECT_EQ(SettingsIA::categoryFromRaw(QStringLiteral("memoryRules")), SettingsCategory::memoryRules);
    EXPECT_FALSE(SettingsIA::categoryFromRaw(QStringLiteral("MemoryRules")));
    EXPECT_FALSE(SettingsIA::categoryFromRaw(QStringLiteral("memory")));
    // Each raw value must lead back to its own category, since the raw value is what gets stored
    // as the remembered choice.
    for (const SettingsCategory category : SettingsIA::allCategories()) {
        EXPECT_EQ(SettingsIA::categoryFromRaw(SettingsIA::rawValue(category)), category);
        EXPECT_EQ(SettingsIA::blurb(category).has_value(), category != SettingsCategory::aboutUpdates);
    }
    // The name under which the choice is stored. Changing it would leave choices saved earlier
    // unread.
    EXPECT_EQ(SettingsIA::categoryDefaultsKey, QStringLiteral("corvel.settings.category"));
}

TEST(SettingsIA, MatchesTreatsABlankQueryAsAMatch)
{
    // Blank matches any section, so a caller can filter with an empty search field without a
    // special case. The word "readiness" belongs to setup and not to about, though both sit in one
    // category.
    EXPECT_TRUE(SettingsIA::matches(SettingsSectionID::setup, QStringLiteral("   ")));
    EXPECT_TRUE(SettingsIA::matches(SettingsSectionID::setup, QStringLiteral("readiness")));
    EXPECT_FALSE(SettingsIA::matches(SettingsSectionID::about, QStringLiteral("readiness")));
    EXPECT_EQ(SettingsIA::scopeCaption(SettingsSectionID::provider), QStringLiteral("Your sign-in is shared by every project."));
    EXPECT_FALSE(SettingsIA::scopeCaption(SettingsSectionID::keyboard));
}
