#include "ui/design/CorvelAppearance.h"

#include "core/prefs/PreferenceStore.h"
#include "ui/StandInPortal.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>

using namespace corvel;

TEST(CorvelAppearanceTest, StoredTextReadsOnlyTheExactValues)
{
    PreferenceStore preferences{ QString() };
    EXPECT_EQ(Appearance::stored(preferences), CorvelAppearance::system);
    for (const auto &[text, expected] : std::vector<std::pair<const char *, CorvelAppearance>>{
             { "light", CorvelAppearance::light }, { "dark", CorvelAppearance::dark },
             { "Dark", CorvelAppearance::system }, { "", CorvelAppearance::system }, { "system", CorvelAppearance::system } }) {
        preferences.setString(Appearance::defaultsKey, QString::fromLatin1(text));
        EXPECT_EQ(Appearance::stored(preferences), expected) << text;
    }
    Appearance::store(preferences, CorvelAppearance::dark);
    EXPECT_EQ(preferences.string(Appearance::defaultsKey), QStringLiteral("dark"));
    EXPECT_EQ(Appearance::title(CorvelAppearance::system), QStringLiteral("Follow System"));
    EXPECT_FALSE(Appearance::colorScheme(CorvelAppearance::system));
    EXPECT_EQ(Appearance::allCases().size(), 3u);
}

TEST(DesktopColorSchemeTest, FollowsThePortalAndItsChanges)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    StandInPortal portal;
    ASSERT_TRUE(portal.registered);
    portal.settings.colorScheme = 1;
    DesktopColorScheme scheme(portal.name);
    EXPECT_TRUE(portalSpinUntil([&] { return scheme.scheme() == ColorScheme::dark; }));

    portal.change(2);
    EXPECT_TRUE(portalSpinUntil([&] { return scheme.scheme() == ColorScheme::light; }));
    portal.change(1);
    EXPECT_TRUE(portalSpinUntil([&] { return scheme.scheme() == ColorScheme::dark; }));
    // No preference reads as light.
    portal.change(0);
    EXPECT_TRUE(portalSpinUntil([&] { return scheme.scheme() == ColorScheme::light; }));
}

TEST(DesktopColorSchemeTest, FallsBackToTheOlderReadAndToLightWithoutAPortal)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    StandInPortal portal;
    portal.settings.colorScheme = 1;
    portal.settings.answersReadOne = false;
    DesktopColorScheme scheme(portal.name);
    EXPECT_TRUE(portalSpinUntil([&] { return scheme.scheme() == ColorScheme::dark; }));

    // A value that is no number is no preference: the dark scheme goes.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  QVariant::fromValue(QStringLiteral("dark")));
    EXPECT_TRUE(portalSpinUntil([&] { return scheme.scheme() == ColorScheme::light; }));

    // No portal on the bus: the read ends in an error and the scheme is light.
    DesktopColorScheme nobody(QStringLiteral("dev.corvel.test.NoPortal%1").arg(::getpid()));
    EXPECT_FALSE(nobody.settled());
    ASSERT_TRUE(portalSpinUntil([&] { return nobody.settled(); }));
    EXPECT_EQ(nobody.scheme(), ColorScheme::light);

    // A name on the bus with no settings behind it: the same.
    StandInPortal silent(QStringLiteral("Silent"));
    silent.connection.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    DesktopColorScheme unanswered(silent.name);
    ASSERT_TRUE(portalSpinUntil([&] { return unanswered.settled(); }));
    EXPECT_EQ(unanswered.scheme(), ColorScheme::light);
}

// A portal that takes its time at login (activated by the first read, its
// backends still starting) answers after the first read gave up: the answer
// that comes then still counts, or a dark desktop would show a light window
// until it next changed.
TEST(DesktopColorSchemeTest, APortalThatAnswersLateIsStillFollowed)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    StandInPortal portal;
    ASSERT_TRUE(portal.registered);
    portal.settings.colorScheme = 1;
    portal.settings.answerAfterMs = 2500;
    DesktopColorScheme scheme(portal.name);
    // Light meanwhile, and nothing waits on the portal.
    EXPECT_EQ(scheme.scheme(), ColorScheme::light);
    EXPECT_TRUE(portalSpinUntil([&] { return scheme.scheme() == ColorScheme::dark; }, 8000));
}

TEST(AppearanceControllerTest, PreferenceWinsAndChangesApplyAtOnce)
{
    PreferenceStore preferences{ QString() };
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    StandInPortal portal;
    portal.settings.colorScheme = 1;
    DesktopColorScheme desktop(portal.name);
    AppearanceController controller(preferences, &desktop);
    ASSERT_TRUE(portalSpinUntil([&] { return controller.dark(); }));
    EXPECT_EQ(controller.preference(), QStringLiteral("system"));

    int changes = 0;
    QObject::connect(&controller, &AppearanceController::changed, [&] { ++changes; });
    preferences.setString(Appearance::defaultsKey, QStringLiteral("light"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(controller.dark());
    EXPECT_EQ(controller.colorSchemeText(), QStringLiteral("light"));
    // Any other text follows the desktop again.
    preferences.setString(Appearance::defaultsKey, QStringLiteral("Dark"));
    EXPECT_TRUE(controller.dark());
    preferences.setString(Appearance::defaultsKey, QStringLiteral("dark"));
    portal.change(2);
    EXPECT_TRUE(portalSpinUntil([&] { return desktop.scheme() == ColorScheme::light; }));
    EXPECT_TRUE(controller.dark());
}

