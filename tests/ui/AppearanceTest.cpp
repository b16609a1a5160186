/*
 * Checks how the stored appearance text, the desktop's colour scheme and the controller that joins
 * them agree on light or dark. A fake settings portal registers on the session bus under a name
 * holding the process id; a test sets its value, hands that name to DesktopColorScheme and pumps
 * events until the value arrives. Requests and answers both travel through this thread's event
 * loop, so nothing moves unless the test spins it. The tests that need the portal skip when there
 * is no session bus.
 */
#include "ui/CorvelAppearance.h"

#include "core/prefs/PreferenceStore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtDBus/QDBusAbstractAdaptor>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace corvel;

TEST(CorvelAppearanceTest, StoredTextReadsOnlyTheExactValues)
{
    PreferenceStore preferences{ QString() };
    EXPECT_EQ(Appearance::stored(preferences), CorvelAppearance::system);
    // Matching is exact and case-sensitive: "Dark" falls back to system, as do the empty text and,
    // checked above, a key never set.
    for (const auto &[text, expected] : std::vector<std::pair<const char *, CorvelAppearance>>{
             { "light", CorvelAppearance::light }, { "dark", CorvelAppearance::dark },
             { "Dark", CorvelAppearance::system }, { "", CorvelAppearance::system }, { "system", CorvelAppearance::system } }) {
        preferences.setString(Appearance::defaultsKey, QString::fromLatin1(text));
        EXPECT_EQ(Appearance::stored(preferences), expected) << text;
    }
    Appearance::store(preferences, CorvelAppearance::dark);
    EXPECT_EQ(preferences.string(Appearance::defaultsKey), QStringLiteral("dark"));
    EXPECT_EQ(Appearance::title(CorvelAppearance::system), QStringLiteral("Follow System"));
    // System carries no scheme of its own, so the result tests false and the choice is left to the
    // desktop.
    EXPECT_FALSE(Appearance::colorScheme(CorvelAppearance::system));
    EXPECT_EQ(Appearance::allCases().size(), 3u);
}

namespace {

// A stand-in for the desktop portal's settings interface, on its own
// connection to the test's private session bus, under a name of its own.
class PortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Kept as uint so that it travels as D-Bus type u. The tests expect 1 to read as dark, 2 and 0
    // as light.
    uint colorScheme = 0;
    // When false, ReadOne answers with an UnknownMethod error, which pushes the client to the
    // older Read.
    bool answersReadOne = true;

public Q_SLOTS:
    // QtDBus fills a trailing QDBusMessage parameter with the call itself; it is not part of the
    // method's D-Bus signature, so callers pass two strings.
    QDBusVariant ReadOne(const QString &group, const QString &key, const QDBusMessage &message)
    {
        if (!answersReadOne) {
            // Without the delayed mark QtDBus would also send the slot's return value as a reply.
            // With it, the error sent below is the one answer and the empty return is dropped.
            message.setDelayedReply(true);
            // Asking for a connection name already open gives that same connection, so the error
            // leaves from the one the call came in on.
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connection)
                .send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no")));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(colorScheme));
    }
    // The older form wraps the value once more.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // A value of 1 goes out as a variant holding a variant holding 1, so the client has to
        // unwrap twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(colorScheme))));
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

public:
    QString m_connection;
};

class StandInPortal
{
public:
    StandInPortal()
        : name(QStringLiteral("dev.corvel.test.Portal%1").arg(::getpid()))
        , connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
        settings.m_connection = name;
        // The object is in place before the name is claimed, so a client that finds the name also
        // finds something answering at the path.
        connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        registered = connection.registerService(name);
    }
    ~StandInPortal()
    {
        // The name is released first; the connection member still holds the connection until it is
        // destroyed itself.
        connection.unregisterService(name);
        QDBusConnection::disconnectFromBus(name);
    }

    // Stores the value before sending the signal, so a later read and the signal agree.
    void change(uint value)
    {
        settings.colorScheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The value is wrapped once here, as in ReadOne, not twice as in Read.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        connection.send(signal);
    }

    // Must stay declared before connection: members initialise in this order, and the connection
    // is opened under this name.
    QString name;
    QDBusConnection connection;
    PortalSettings settings;
    bool registered = false;
};

template<typename F>
bool waitUntil(F condition, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the last round of events still counts when the time
    // is up.
    return condition();
}

} // namespace

TEST(DesktopColorSchemeTest, FollowsThePortalAndItsChanges)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    StandInPortal portal;
    ASSERT_TRUE(portal.registered);
    portal.settings.colorScheme = 1;
    DesktopColorScheme scheme(portal.name);
    EXPECT_TRUE(waitUntil([&] { return scheme.scheme() == ColorScheme::dark; }));

    // Each change flips the expected scheme, so a missed signal leaves the old one standing and
    // the wait runs out.
    portal.change(2);
    EXPECT_TRUE(waitUntil([&] { return scheme.scheme() == ColorScheme::light; }));
    portal.change(1);
    EXPECT_TRUE(waitUntil([&] { return scheme.scheme() == ColorScheme::dark; }));
    // No preference reads as light.
    portal.change(0);
    EXPECT_TRUE(waitUntil([&] { return scheme.scheme() == ColorScheme::light; }));
}

TEST(DesktopColorSchemeTest, FallsBackToTheOlderReadAndToLightWithoutAPortal)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    StandInPortal portal;
    portal.settings.colorScheme = 1;
    // With ReadOne refused, dark can only come from Read and its double wrapping.
    portal.settings.answersReadOne = false;
    DesktopColorScheme scheme(portal.name);
    EXPECT_TRUE(waitUntil([&] { return scheme.scheme() == ColorScheme::dark; }));

    EXPECT_TRUE(scheme.isSettled());

    // Nothing answers: once the read gave up, the scheme is light.
    DesktopColorScheme nobody(QStringLiteral("dev.corvel.test.NoPortal%1").arg(::getpid()));
    // No events have run since the constructor, so the read cannot have ended yet.
    EXPECT_FALSE(nobody.isSettled());
    EXPECT_TRUE(waitUntil([&] { return nobody.isSettled(); }));
    EXPECT_EQ(nobody.scheme(), ColorScheme::light);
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
    // The rest depends on a dark desktop: only then does a light controller prove that the
    // preference won.
    ASSERT_TRUE(waitUntil([&] { return controller.dark(); }));
    EXPECT_EQ(controller.preference(), QStringLiteral("system"));

    int changes = 0;
    QObject::connect(&controller, &AppearanceController::changed, [&] { ++changes; });
    preferences.setString(Appearance::defaultsKey, QStringLiteral("light"));
    // No events are pumped between the write and this check, so the controller has to react inside
    // setString, and announce it once.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(controller.dark());
    EXPECT_EQ(controller.colorSchemeText(), QStringLiteral("light"));
    // Any other text follows the desktop again.
    preferences.setString(Appearance::defaultsKey, QStringLiteral("Dark"));
    EXPECT_TRUE(controller.dark());
    preferences.setString(Appearance::defaultsKey, QStringLiteral("dark"));
    portal.change(2);
    // Waits for the desktop object to turn light first; otherwise the last check could pass before
    // the signal had even arrived.
    EXPECT_TRUE(waitUntil([&] { return desktop.scheme() == ColorScheme::light; }));
    EXPECT_TRUE(controller.dark());
}

#include "AppearanceTest.moc"
