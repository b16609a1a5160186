/*
 * Checks how accessibility answers are worked out from two sources: desktop settings read over
 * D-Bus and the user's own stored preferences. The first test calls the static mapping from one
 * desktop value to on, off or no answer; the other two build the settings object over a preference
 * store and watch its changed signal. A definite desktop answer beats the stored preference, and
 * no answer leaves the preference in force. The last test needs a session bus and skips without
 * one.
 */
#include "ui/design/AccessibilitySettings.h"

#include "core/prefs/PreferenceStore.h"
#include "ui/StandInPortal.h"

#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

const QString kA11yAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");

} // namespace

TEST(AccessibilitySettingsTest, PortalValuesReadAsOnOffOrNoPreference)
{
    // An empty answer is not the same as false: contrast 0 gives no answer and leaves the user's
    // choice, while GNOME's high-contrast false is a firm off. The enable-animations rows are
    // inverted, since animations being off means motion is reduced. Numbers other than 1 and
    // values of the wrong type also give no answer.
    const struct
    {
        QString group;
        const char *key;
        QVariant value;
        std::optional<bool> answer;
    } rows[] = {
        { kA11yAppearanceGroup, "contrast", QVariant::fromValue(1u), true },
        { kA11yAppearanceGroup, "contrast", QVariant::fromValue(0u), std::nullopt },
        { kA11yAppearanceGroup, "contrast", QVariant::fromValue(7u), std::nullopt },
        { kA11yAppearanceGroup, "reduced-motion", QVariant::fromValue(1u), true },
        { kA11yAppearanceGroup, "reduced-motion", QVariant(QStringLiteral("1x")), std::nullopt },
        { kGnomeInterface, "enable-animations", QVariant(false), true },
        { kGnomeInterface, "enable-animations", QVariant(true), false },
        { kGnomeA11y, "high-contrast", QVariant(true), true },
        { kGnomeA11y, "high-contrast", QVariant(false), false },
        { kGnomeA11y, "high-contrast", QVariant(QStringLiteral("true")), std::nullopt },
    };
    for (const auto &r : rows)
        EXPECT_EQ(AccessibilitySettings::fromPortal(r.group, QLatin1String(r.key), r.value), r.answer)
            << r.key << " " << r.value.toString().toStdString();
}

TEST(AccessibilitySettingsTest, WithoutADesktopThePreferencesDecide)
{
    PreferenceStore preferences{ QString() };
    AccessibilitySettings settings(preferences, QString());
    EXPECT_FALSE(settings.increasedContrast());
    EXPECT_FALSE(settings.reduceTransparency());
    EXPECT_FALSE(settings.reduceMotion());
    int changes = 0;
    // Connected before the writes and counted without running an event loop, so the signal has to
    // come from inside setBool. Three writes give a count of 2 because the third key is not one
    // the settings use.
    QObject::connect(&settings, &AccessibilitySettings::changed, [&] { ++changes; });
    preferences.setBool(AccessibilitySettings::reduceTransparencyKey, true);
    preferences.setBool(AccessibilitySettings::reduceMotionKey, true);
    preferences.setBool(QStringLiteral("corvel.appearance.other"), true);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(settings.reduceTransparency());
    EXPECT_TRUE(settings.reduceMotion());
    EXPECT_FALSE(settings.increasedContrast());
}

TEST(AccessibilitySettingsTest, TheDesktopWinsWhereItSaysAndIsFollowed)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    PreferenceStore preferences{ QString() };
    preferences.setBool(AccessibilitySettings::increaseContrastKey, true);
    StandInPortal portal(QStringLiteral("A11y"));
    ASSERT_TRUE(portal.registered);
    // The portal's own key answers "no preference"; GNOME's says animations are off.
    portal.settings.values.insert(kA11yAppearanceGroup + QStringLiteral("/contrast"), QVariant::fromValue(0u));
    portal.settings.values.insert(kGnomeInterface + QStringLiteral("/enable-animations"), QVariant(false));
    AccessibilitySettings settings(preferences, portal.name);
    EXPECT_TRUE(portalSpinUntil([&] { return settings.reduceMotion(); }));
    // Reduced motion arriving does not prove that the contrast answer has come too, so events run
    // a little longer before contrast is checked.
    portalSpinEvents(100);
    EXPECT_TRUE(settings.increasedContrast()) << "no preference leaves the user's setting";

    int changes = 0;
    QObject::connect(&settings, &AccessibilitySettings::changed, [&] { ++changes; });
    portal.change(kGnomeInterface, QStringLiteral("enable-animations"), QVariant(true));
    EXPECT_TRUE(portalSpinUntil([&] { return !settings.reduceMotion(); }));
    // A definite "off" from the desktop wins over the user's setting.
    portal.change(kGnomeA11y, QStringLiteral("high-contrast"), QVariant(false));
    EXPECT_TRUE(portalSpinUntil([&] { return !settings.increasedContrast(); }));
    portal.change(kA11yAppearanceGroup, QStringLiteral("contrast"), QVariant::fromValue(1u));
    EXPECT_TRUE(portalSpinUntil([&] { return settings.increasedContrast(); }));
    // Three flips were waited for: motion off, contrast off, contrast on. The bound is a minimum,
    // so extra signals do not fail it.
    EXPECT_GE(changes, 3);
    // Reduce Transparency has no desktop setting.
    EXPECT_FALSE(settings.reduceTransparency());
}
