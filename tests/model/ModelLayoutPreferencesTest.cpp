/*
 * Checks how the model's layout preferences are read from the preference store at construction and
 * written back on assignment. Stored values are filled in before the model is built, because it
 * takes its starting values from them.
 */
#include "model/CorvelModel.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using corvel::test::ChangeLog;
using corvel::test::ModelFixture;

namespace {

// The store is filled before ModelFixture receives it, so the model sees the values from its
// start.
std::unique_ptr<PreferenceStore> prefsWith(const std::function<void(PreferenceStore &)> &fill)
{
    auto p = std::make_unique<PreferenceStore>(QString());
    fill(*p);
    return p;
}

TEST(ModelLayoutPreferences, StartFromStoredBooleansOnly)
{
    ModelFixture f(prefsWith([](PreferenceStore &p) {
        p.setString(QStringLiteral("corvel.nav.sidebarVisible"), QStringLiteral("false"));
        p.setBool(QStringLiteral("corvel.nav.inspectorVisible"), false);
        p.setString(QStringLiteral("corvel.mcpStartupReportMayLoadLatest"), QStringLiteral("no"));
    }));
    // The text "false" is passed over and the default, true, stands. The inspector's real Boolean
    // false is taken.
    EXPECT_TRUE(f.model->sidebarVisible()) << "a text is not a stored Boolean";
    EXPECT_FALSE(f.model->inspectorVisible());
    EXPECT_FALSE(f.model->focusedMode());
    EXPECT_TRUE(f.model->mcpStartupReportMayLoadLatest());
}

TEST(ModelLayoutPreferences, FocusedModeTakesTheStoresBooleanReading)
{
    // Unlike the sidebar's key, this one accepts the text "YES" as true.
    ModelFixture f(prefsWith([](PreferenceStore &p) { p.setString(QStringLiteral("corvel.focusedMode"), QStringLiteral("YES")); }));
    EXPECT_TRUE(f.model->focusedMode());
}

TEST(ModelLayoutPreferences, EveryAssignmentWritesTheKeyButOnlyChangesNotify)
{
    ModelFixture f;
    ChangeLog log(*f.model);
    // The key must be absent first, or the write of an unchanged value below would prove nothing.
    ASSERT_FALSE(f.prefs->contains(QStringLiteral("corvel.nav.sidebarVisible")));

    f.model->setSidebarVisible(true);
    EXPECT_EQ(log.didCount("sidebarVisible"), 0);
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.nav.sidebarVisible")), true);

    f.model->setFocusedMode(false);
    EXPECT_EQ(log.didCount("focusedMode"), 0);
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.focusedMode")), false);

    f.model->setInspectorVisible(false);
    EXPECT_EQ(log.didCount("inspectorVisible"), 1);
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.nav.inspectorVisible")), false);

    // Another writer changed the key; the next assignment puts the field's value back.
    f.prefs->setString(QStringLiteral("corvel.nav.inspectorVisible"), QStringLiteral("garbage"));
    // The modifier changes nothing, yet the field's false replaces the foreign text: the write
    // does not depend on a change.
    f.model->modifyInspectorVisible([](bool &) {});
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.nav.inspectorVisible")), false);
}

} // namespace
