// The window under "Follow System", on a session bus of its own where the
// desktop portal is played by a stand-in under its real name: the window,
// and the sheet open over it, follow the desktop as it switches.

#include "WindowTestSupport.h"
#include "support/TestSupport.h"
#include "ui/design/VudavColor.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QImage>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal's settings: the colour scheme alone, every other setting not found.
class DesktopPortalStandIn : public QDBusVirtualObject
{
public:
    // In the portal's convention 1 prefers dark, 2 prefers light and 0 has no preference.
    uint colorScheme = 0;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QVariantList arguments = message.arguments();
        const bool read = message.member() == QLatin1String("ReadOne") || message.member() == QLatin1String("Read");
        // The size is tested before the elements, as indexing a shorter list would run past its
        // end.
        if (read && arguments.size() == 2 && arguments[0].toString() == kAppearance && arguments[1].toString() == kColorScheme) {
            // The QDBusVariant makes the reply a D-Bus variant holding the number; without it a
            // bare unsigned integer would be sent.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(colorScheme)))));
            return true;
        }
        // Refused calls are answered and reported as handled too, so the caller gets its error at
        // once instead of waiting for a timeout.
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no")));
        return true;
    }
};

class DesktopAppearanceWindow : public CorvelWindowFixture
{
protected:
    // Before the window or the model touch the session bus; the portal is on
    // it before the application starts.
    static void SetUpTestSuite()
    {
        privateBus = usePrivateSessionBus();
        if (!privateBus)
            return;
        portalBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName));
        portal.colorScheme = 1;
        // The object comes before the name: once the name is on the bus a client may call, and
        // must find the path served.
        served = portalBus->registerVirtualObject(kPortalPath, &portal)
                 && portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    static void TearDownTestSuite()
    {
        if (portalBus) {
            portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            portalBus->unregisterObject(kPortalPath);
        }
        // The connection closes only when its last QDBusConnection object is gone, so this one
        // goes first.
        portalBus.reset();
        QDBusConnection::disconnectFromBus(busName);
    }

    DesktopAppearanceWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-desktop-appearance-"))) {}

    static void desktopSwitches(uint scheme)
    {
        // Stored before the signal goes out, so a client that answers the signal by reading again
        // gets the same value.
        portal.colorScheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"));
        signal << kAppearance << kColorScheme << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        portalBus->send(signal);
    }

    // The colour drawn at the item's top left corner, just inside it.
    QColor drawnInside(QQuickItem *item)
    {
        const QImage image = window->grabWindow();
        const QPointF at = item->mapToScene(QPointF(4, 4));
        // The grab is in device pixels, the scene in logical ones: at a ratio of 2, scene point
        // (14, 24) is read at pixel (28, 48).
        const double scale = image.width() / double(window->width());
        return image.pixelColor(int(at.x() * scale), int(at.y() * scale));
    }

    static inline bool privateBus = false;
    static inline bool served = false;
    static inline const QString busName = QStringLiteral("corvel-desktop-portal");
    static inline DesktopPortalStandIn portal;
    static inline std::unique_ptr<QDBusConnection> portalBus;
};

} // namespace

TEST_F(DesktopAppearanceWindow, TheWindowAndAnOpenSheetFollowTheDesktopAsItSwitches)
{
    if (!privateBus || !served)
        GTEST_SKIP() << "no session bus of its own for the stand-in portal";
    EXPECT_EQ(appearance.preference(), QStringLiteral("system"));
    ASSERT_TRUE(spinEventsUntil([&] { return appearance.dark(); }));
    shell.setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("VudavGuideSheet")); }));
    QQuickItem *help = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (help = visibleNamed(QStringLiteral("VudavHelpScreen"))) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::qWait(300);
    EXPECT_LT(drawnInside(help).lightnessF(), 0.3);

    // The portal starts at dark, so 2, 1, 0 gives light, dark, light: each step flips the flag,
    // and no wait is met by the state before it.
    for (const uint scheme : { 2u, 1u, 0u }) {
        const bool dark = scheme == 1;
        SCOPED_TRACE(scheme);
        desktopSwitches(scheme);
        ASSERT_TRUE(spinEventsUntil([&] { return appearance.dark() == dark; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QTest::qWait(300);
        const QColor sheet = drawnInside(help);
        EXPECT_EQ(sheet.lightnessF() > 0.7, !dark) << sheet.name().toStdString();
        EXPECT_EQ(window->color(), VudavColor::named(QStringLiteral("ground"), dark ? ColorScheme::dark : ColorScheme::light));
        shootAsItStands(QStringLiteral("desktop-appearance-%1").arg(scheme));
    }

    // A choice of the person's own wins over the desktop's.
    preferences.setString(Appearance::defaultsKey, QStringLiteral("dark"));
    ASSERT_TRUE(spinEventsUntil([&] { return appearance.dark(); }));
    desktopSwitches(2);
    // No change is expected, so there is no condition to wait for; the pause gives the signal time
    // to arrive.
    spinEventsFor(300);
    EXPECT_TRUE(appearance.dark());
}
