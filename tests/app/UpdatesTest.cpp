/*
 * Takes the update feature from its configuration to the desktop notice, a layer at a time. Status
 * sentences are computed from an info dictionary and the bridge's fields. CorvelUpdatesManager is
 * driven by signals the tests emit on a scripted updater, and its effects are read from the bridge
 * and the notices. FeedUpdater makes real HTTP requests to a feed on the loopback address. Timers
 * and dates there follow a ManualClock that moves when a test moves it, while replies need the
 * event loop, so those tests both advance the clock and spin events.
 */
#include "support/NotificationServiceStandIn.h"
#include "app/AppUpdater.h"
#include "app/BundleInfo.h"
#include "app/CorvelUpdatesManager.h"
#include "app/DesktopUpdateNotices.h"
#include "app/FeedUpdater.h"
#include "ui/settings/UpdateSettingsBridge.h"

#include "core/platform/UserNotificationCenter.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "model/AppNotifications.h"
#include "support/TestSupport.h"

#include <QtTest/QSignalSpy>
#include <QtDBus/QDBusConnection>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

using namespace corvel;
using namespace std::chrono_literals;

namespace {

const QString kFeed = QLatin1String(UpdateConfiguration::feedURLKey);
const QString kKey = QLatin1String(UpdateConfiguration::publicKeyKey);
// A usable key is base64 text that decodes to exactly 32 bytes; the same text made from 31 bytes
// is refused further down.
const QString kGoodKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());

// An updater that does nothing by itself. A check started on it stays open until the test emits
// the signal that ends it, which lets a test stop at any moment in between.
class ScriptedUpdater : public AppUpdater
{
public:
    bool canCheck = true;
    bool autoChecks = true;
    bool autoDownloads = false;
    int checksStarted = 0;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecks() const override { return autoChecks; }
    // Stores before it emits, so a slot that reads the updater back sees the new value. The signal
    // goes out on every call, also when the value stays the same.
    void setAutomaticallyChecks(bool v) override
    {
        autoChecks = v;
        Q_EMIT automaticallyChecksChanged(v);
    }
    bool automaticallyDownloads() const override { return autoDownloads; }
    void setAutomaticallyDownloads(bool v) override
    {
        autoDownloads = v;
        Q_EMIT automaticallyDownloadsChanged(v);
    }
    std::optional<Date> lastCheckDate() const override { return std::nullopt; }
    void checkForUpdates() override { ++checksStarted; }
};

// Keeps each notice as one string, "title / body", so that a single list comparison checks the
// texts, their number and their order.
class RecordedNotices : public UpdateNotices
{
public:
    QStringList posted;
    int removed = 0;
    void post(const QString &title, const QString &body) override { posted << title + QStringLiteral(" / ") + body; }
    void removeDelivered() override { ++removed; }
};

class UpdatesManagerTest : public testing::Test
{
protected:
    UpdatesManagerTest()
    {
        // The manager is handed addresses of the fixture's own members, so all of them have to
        // outlive it.
        CorvelUpdatesManager::Services s;
        s.updater = &updater;
        s.bridge = &bridge;
        s.notifications = &center;
        s.notices = &notices;
        s.clock = &clock;
        // Reads the member at each call instead of a value copied here, so a test can send the
        // application to the background simply by setting active to false.
        s.applicationIsActive = [this] { return active; };
        manager = std::make_unique<CorvelUpdatesManager>(s);
        manager->performSetup();
    }

    ScriptedUpdater updater;
    UpdateSettingsBridge bridge;
    AppNotificationCenter center;
    RecordedNotices notices;
    ManualClock clock;
    bool active = true;
    // Declared last so that it is destroyed first, while the updater, bridge, notices and clock it
    // points to still exist.
    std::unique_ptr<CorvelUpdatesManager> manager;
};

} // namespace

// One bridge is carried through the whole test and changed a step at a time, so each sentence also
// shows which condition outranks those still unmet. The order of the steps matters.
TEST(UpdateConfigurationTest, StatusSentences)
{
    UpdateSettingsBridge bridge;
    using UpdateConfiguration::updatesEffectiveStatus;
    EXPECT_EQ(updatesEffectiveStatus(bridge, std::nullopt), QStringLiteral("Updates are not configured for this build."));
    // The test program's own info dictionary names no feed, so it reads the same as having no
    // dictionary at all.
    EXPECT_EQ(updatesEffectiveStatus(bridge, BundleInfo::infoDictionary()),
              QStringLiteral("Updates are not configured for this build."));
    // The space and the line break around the address are part of the case: the feed must still
    // count as present, or the sentence would be the one for an unconfigured build.
    QVariantMap info{ { kFeed, QStringLiteral(" https://updates.example.org/feed.json\n") } };
    EXPECT_EQ(updatesEffectiveStatus(bridge, info),
              QStringLiteral("Updates are misconfigured (feed without key) — no checks will run."));
    info.insert(kKey, kGoodKey);
    EXPECT_TRUE(UpdateConfiguration::updatesConfigured(info));
    // The dictionary is complete now, but the bridge has not been told that an updater is
    // configured or can check, so the sentence stops at unavailable.
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Update checks are currently unavailable."));
    bridge.setConfigured(true);
    // A check in progress is reported even though canCheckForUpdates is still false at this point;
    // the stored error below outranks that flag in the same way.
    bridge.setCheckInProgress(true);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Checking for updates…"));
    bridge.setCheckInProgress(false);
    bridge.setLastCheckError(QStringLiteral("offline"));
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Last update check failed (offline)."));
    bridge.setLastCheckError(std::nullopt);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Update checks are currently unavailable."));
    bridge.setCanCheckForUpdates(true);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Automatic update checks are off."));
    EXPECT_TRUE(UpdateConfiguration::updatesMenuEnabled(bridge, info));
    bridge.setAutomaticallyChecksField(true);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Automatic update checks are on."));
}

// A value that is present can still be unusable. The helpers then return nothing, the same answer
// as for a missing entry, so callers have one case to handle.
TEST(UpdateConfigurationTest, FeedAndKeyMustBeUsable)
{
    // Refused are blank text, schemes other than HTTP and HTTPS, and an address without a host.
    // The message prints the feed that was wrongly accepted.
    for (const char *feed : { "", "   ", "ftp://example.org/feed", "https://", "not a url", "file:///feed.json" })
        EXPECT_FALSE(UpdateConfiguration::updatesFeedURL(QVariantMap{ { kFeed, QString::fromLatin1(feed) } })) << feed;
    // URL schemes are case-insensitive, so the capitals must not disqualify the feed.
    EXPECT_TRUE(UpdateConfiguration::updatesFeedURL(QVariantMap{ { kFeed, QStringLiteral("HTTP://example.org/f") } }));
    // Valid base64 but one byte short, so this is refused for its length; the next case is refused
    // because it does not decode.
    EXPECT_FALSE(UpdateConfiguration::updatesPublicKey(QVariantMap{ { kKey, QString::fromLatin1(QByteArray(31, 'k').toBase64()) } }));
    EXPECT_FALSE(UpdateConfiguration::updatesPublicKey(QVariantMap{ { kKey, QStringLiteral("!!!notbase64") } }));
    EXPECT_TRUE(UpdateConfiguration::updatesPublicKey(QVariantMap{ { kKey, QStringLiteral("  ") + kGoodKey } }));
}

TEST_F(UpdatesManagerTest, SetupMirrorsTheUpdaterAndCarriesTheSwitchesBack)
{
    EXPECT_TRUE(bridge.configured());
    EXPECT_TRUE(bridge.canCheckForUpdates());
    EXPECT_TRUE(bridge.automaticallyChecks());
    // Bridge to updater: the settings page writes to the bridge, and the manager has to pass the
    // value on at once, with no event loop running in between.
    bridge.setAutomaticallyDownloads(true);
    EXPECT_TRUE(updater.autoDownloads);
    bridge.setAutomaticallyChecks(false);
    EXPECT_FALSE(updater.autoChecks);
    updater.canCheck = false;
    // Changing the field alone tells nobody. The signal is what makes the manager bring the bridge
    // up to date.
    Q_EMIT updater.canCheckForUpdatesChanged(false);
    EXPECT_FALSE(bridge.canCheckForUpdates());
}

// The manager treats the bridge's in-progress mark as its lock: a request that finds the mark set,
// or an updater that cannot check, starts nothing and leaves the mark cleared.
TEST_F(UpdatesManagerTest, MenuRequestsStartOneCheckAtATime)
{
    center.post(AppNotification::corvelCheckUpdates);
    EXPECT_EQ(updater.checksStarted, 1);
    EXPECT_TRUE(bridge.checkInProgress());
    // A second request within the check clears the mark and starts nothing.
    center.post(AppNotification::corvelCheckUpdates);
    EXPECT_EQ(updater.checksStarted, 1);
    EXPECT_FALSE(bridge.checkInProgress());

    updater.canCheck = false;
    // Sets the mark by hand, without a check behind it, to show that a refused request also
    // removes a mark left standing.
    bridge.setCheckInProgress(true);
    manager->checkForUpdates();
    EXPECT_EQ(updater.checksStarted, 1);
    EXPECT_FALSE(bridge.checkInProgress());
}

// Being up to date and cancelling end a check without an error to show. Any other failure leaves
// its text in lastCheckError.
TEST_F(UpdatesManagerTest, OurOwnNoUpdateAndCancelAreNotFailures)
{
    const QString own = QString::fromLatin1(UpdateError::ownDomain);
    struct Case
    {
        UpdateError error;
        std::optional<QString> shown;
    };
    // Domain and code are judged together: 2001 from our own domain is shown, and so is 1001 when
    // it comes from another domain.
    for (const Case &c : { Case{ { own, UpdateError::noUpdateFound, QStringLiteral("up to date") }, std::nullopt },
                           Case{ { own, UpdateError::userCancelled, QStringLiteral("cancelled") }, std::nullopt },
                           Case{ { own, 2001, QStringLiteral("Host not found") }, QStringLiteral("Host not found") },
                           Case{ { QStringLiteral("other"), 1001, QStringLiteral("other 1001") }, QStringLiteral("other 1001") } }) {
        manager->checkForUpdates();
        // Also proves that the previous case released the mark; had it stayed set, this request
        // would have cleared it and started nothing.
        ASSERT_TRUE(bridge.checkInProgress());
        Q_EMIT updater.updateCycleFailed(c.error);
        EXPECT_FALSE(bridge.checkInProgress());
        EXPECT_EQ(bridge.lastCheckError(), c.shown) << c.error.localizedDescription.toStdString();
    }
    manager->checkForUpdates();
    // An abort comes by a signal of its own but is recorded like a failed cycle. Starting the next
    // check then wipes the old error before any result is in.
    Q_EMIT updater.aborted({ own, 3, QStringLiteral("aborted") });
    EXPECT_EQ(bridge.lastCheckError(), QStringLiteral("aborted"));
    manager->checkForUpdates();
    EXPECT_EQ(bridge.lastCheckError(), std::nullopt);
    Q_EMIT updater.updateCycleFinished();
    EXPECT_FALSE(bridge.checkInProgress());
}

// Each check gets a time limit of its own. Counting from the start, the first check begins at 0 s
// and the second at 30 s, so their limits fall at 60 s and 90 s.
TEST_F(UpdatesManagerTest, WatchdogClearsOnlyTheLatestChecksMark)
{
    manager->checkForUpdates();
    clock.advance(30s);
    Q_EMIT updater.updateCycleFinished();
    manager->checkForUpdates();
    ASSERT_TRUE(bridge.checkInProgress());
    clock.advance(30s); // the first check's watchdog falls due: not its check any more
    EXPECT_TRUE(bridge.checkInProgress());
    // Now at 90 s, the second check has run for 60 s without an ending signal, and its own
    // watchdog releases the mark so that the user can try again.
    clock.advance(30s);
    EXPECT_FALSE(bridge.checkInProgress());
}

// The second argument of willShowUpdate says whether the user asked. Someone who did is already
// looking at the answer, so only the unasked case posts a notice.
TEST_F(UpdatesManagerTest, NoticeOnlyForUpdatesTheUserDidNotAskAbout)
{
    Q_EMIT updater.willShowUpdate(QStringLiteral("2.0.0"), true);
    EXPECT_TRUE(notices.posted.isEmpty());
    Q_EMIT updater.willShowUpdate(QStringLiteral("2.0.0"), false);
    EXPECT_EQ(notices.posted, QStringList{ QStringLiteral("A new update is available / Version 2.0.0 is now available") });
    Q_EMIT updater.userGaveAttention();
    EXPECT_EQ(notices.removed, 1);

    // Both the argument and an active application are needed for a yes; either one being false is
    // enough for a no.
    EXPECT_TRUE(manager->shouldShowScheduledUpdate(true));
    EXPECT_FALSE(manager->shouldShowScheduledUpdate(false));
    active = false;
    EXPECT_FALSE(manager->shouldShowScheduledUpdate(true));
}

// The notices the application posts, as the desktop's notification service
// (a stand-in under a name of its own on the session bus) receives them.
TEST(DesktopUpdateNoticesTest, ANewerNoticeReplacesTheLastAndTheUsersAttentionTakesItBack)
{
    NotificationServiceOnBus desktop;
    if (!desktop.connection.isConnected())
        GTEST_SKIP() << "no session bus: run under dbus-run-session";
    ASSERT_TRUE(desktop.registered);
    NotificationServiceStandIn &service = desktop.service;
    UserNotificationCenter &center = desktop.center;
    DesktopUpdateNotices notices(center);
    ScriptedUpdater updater;
    UpdateSettingsBridge bridge;
    AppNotificationCenter appNotifications;
    // No check is started in this test, so the manager gets by without a clock here.
    CorvelUpdatesManager manager({ .updater = &updater, .bridge = &bridge, .notifications = &appNotifications,
                                   .notices = &notices, .clock = nullptr, .applicationIsActive = [] { return false; } });
    manager.performSetup();
    QSignalSpy delivered(&center, &UserNotificationCenter::delivered);

    Q_EMIT updater.willShowUpdate(QStringLiteral("2.0.0"), false);
    // Posting is asynchronous. The second notice can only name the first as the one to replace
    // once the service has answered with its id, hence the wait between the two.
    ASSERT_TRUE(test::spinEventsUntil([&] { return delivered.count() == 1; }, 10000));
    Q_EMIT updater.willShowUpdate(QStringLiteral("2.1.0"), false);
    ASSERT_TRUE(test::spinEventsUntil([&] { return delivered.count() == 2; }, 10000));
    EXPECT_EQ(service.summaries, QStringList(2, QStringLiteral("A new update is available")));
    EXPECT_EQ(service.bodies,
              (QStringList{ QStringLiteral("Version 2.0.0 is now available"), QStringLiteral("Version 2.1.0 is now available") }));
    ASSERT_EQ(service.replaced.size(), 2);
    // In the desktop notification protocol a replaced id of 0 means a new notice. The second post
    // names the first one's id, and the service keeps that id, so it is still lastID.
    EXPECT_EQ(service.replaced[0], 0u);
    EXPECT_EQ(service.replaced[1], service.lastID);

    Q_EMIT updater.userGaveAttention();
    ASSERT_TRUE(test::spinEventsUntil([&] { return !service.closed.isEmpty(); }, 10000));
    EXPECT_EQ(service.closed, QList<uint>{ service.lastID });
    EXPECT_EQ(center.deliveredCount(), 0);
    // Nothing left to take back.
    Q_EMIT updater.userGaveAttention();
    // Nothing can signal that no call was made, so the loop runs for a moment to give an unwanted
    // close time to arrive.
    test::spinEventsFor(100);
    EXPECT_EQ(service.closed.size(), 1);

    // Taken back while the service has not yet answered the post: the
    // notice goes as soon as it is known.
    Q_EMIT updater.willShowUpdate(QStringLiteral("2.2.0"), false);
    // Emitted with no event loop in between, so the id of the 2.2.0 notice cannot be known yet and
    // the removal has to be remembered until it is.
    Q_EMIT updater.userGaveAttention();
    ASSERT_TRUE(test::spinEventsUntil([&] { return service.closed.size() == 2; }, 10000));
    EXPECT_EQ(service.closed.last(), service.lastID);
    EXPECT_EQ(center.deliveredCount(), 0);
}

// Parts are compared as numbers, so 0.10 is newer than 0.9. Missing parts count as zero, which
// makes 1.0 and 1.0.0 equal, and a part that is no number makes the version never newer.
TEST(FeedUpdaterTest, ComparesDottedVersions)
{
    EXPECT_TRUE(FeedUpdater::isNewer(QStringLiteral("0.2.0"), QStringLiteral("0.1.9")));
    EXPECT_TRUE(FeedUpdater::isNewer(QStringLiteral("1.0.1"), QStringLiteral("1.0")));
    EXPECT_FALSE(FeedUpdater::isNewer(QStringLiteral("1.0.0"), QStringLiteral("1.0")));
    EXPECT_FALSE(FeedUpdater::isNewer(QStringLiteral("0.9"), QStringLiteral("0.10")));
    EXPECT_FALSE(FeedUpdater::isNewer(QStringLiteral("1.x"), QStringLiteral("0.1")));
}

namespace {

// An update feed on 127.0.0.1 that counts the requests and answers each
// with `body` as a whole feed; or with raw bytes of an answer, after which it
// either closes the connection or keeps it open and says nothing more.
class LocalFeed
{
public:
    enum class After { close, silence };

    // Wraps the body in a complete answer with its exact Content-Length, then closes, so the
    // client sees a well-formed end of the feed.
    explicit LocalFeed(QByteArray body)
        : LocalFeed("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                    After::close)
    {
    }

    // Sends the given bytes untouched, which allows answers that break their own Content-Length.
    // The handlers capture this, so the object must stay where it is; its QTcpServer member rules
    // out copying and moving.
    LocalFeed(QByteArray answer, After after) : m_answer(std::move(answer))
    {
        // No port is given, so the system picks a free one and url() reads it back. Tests running
        // side by side do not collide.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, after] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, after] {
                    m_pending += socket->readAll();
                    // A request may arrive in pieces. The blank line that ends the HTTP headers
                    // marks it as whole, and until then nothing is counted or answered. The buffer
                    // is shared by the connections, so requests have to come one after another.
                    if (!m_pending.contains("\r\n\r\n"))
                        return;
                    m_pending.clear();
                    // Counted before the answer is written, so a client that has its answer is
                    // already in the count. The reverse does not hold: a counted request may still
                    // be unanswered.
                    ++requests;
                    socket->write(m_answer);
                    // disconnectFromHost sends what is still buffered before it closes, so the
                    // answer is not cut short. In the silent case flush pushes the bytes out and
                    // the connection stays open.
                    if (after == After::close)
                        socket->disconnectFromHost();
                    else
                        socket->flush();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(m_server.serverPort())); }
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QByteArray m_pending;
};

} // namespace

// Automatic checks are on by default, and Corvel is rarely left running for
// a whole day: the daily check has to count the days across launches.
TEST(FeedUpdaterTest, AutomaticChecksRunOnceADayAcrossLaunches)
{
    LocalFeed feed(R"({"version": "0.2.0"})");
    // Outlives both updaters below and is the only thing handed from one to the next besides the
    // clock and the feed, so the date of the last check must travel through it.
    PreferenceStore preferences{ QString() };
    ManualClock clock;
    // Collects the versions announced without the user asking. The list is shared between the
    // caller and the connected slot, so it lives as long as either needs it.
    const auto announced = [&](FeedUpdater &updater) {
        auto spy = std::make_shared<QStringList>();
        QObject::connect(&updater, &AppUpdater::willShowUpdate, &updater,
                         [spy](const QString &version, bool userInitiated) {
                             if (!userInitiated)
                                 spy->append(version);
                         });
        return spy;
    };

    {
        // The first launch has never checked: it checks now, unasked.
        FeedUpdater updater(feed.url(), QStringLiteral("0.1.0"), preferences, clock);
        const auto seen = announced(updater);
        // The automatic check waits for the clock, so the listener above is connected in time and
        // cannot miss the announcement.
        clock.advance(1s);
        ASSERT_TRUE(test::spinEventsUntil([&] { return !seen->isEmpty(); }, 10000)) << "no check after the launch";
        EXPECT_EQ(*seen, QStringList{ QStringLiteral("0.2.0") });
        EXPECT_EQ(feed.requests, 1);
        // The manual clock has not moved since the check, so the dates can be compared exactly.
        EXPECT_EQ(updater.lastCheckDate(), clock.now());
    }

    // Launched again later the same day: the day's check was made.
    clock.advance(6h);
    {
        // A new updater on the same store plays the next launch; the closing brace above destroyed
        // the previous one.
        FeedUpdater updater(feed.url(), QStringLiteral("0.1.0"), preferences, clock);
        const auto seen = announced(updater);
        EXPECT_TRUE(updater.lastCheckDate()) << "the last check is remembered";
        clock.advance(1h);
        // A running check makes this false at once, whereas its request would reach the feed only
        // after events have run. That makes it the quicker proof that no check began.
        EXPECT_TRUE(updater.canCheckForUpdates()) << "a second check the same day";

        // A day after the last check, this launch makes the next one.
        clock.advance(17h);
        ASSERT_TRUE(test::spinEventsUntil([&] { return !seen->isEmpty(); }, 10000)) << "no check a day later";
        EXPECT_EQ(feed.requests, 2);

        // Switched off, no further day brings a check.
        updater.setAutomaticallyChecks(false);
        clock.advance(48h);
        // Two more days would have made a check due; with the switch off none has started, and the
        // feed's count stays at 2.
        EXPECT_TRUE(updater.canCheckForUpdates()) << "a check while switched off";
        EXPECT_EQ(feed.requests, 2);
    }
}

// The monotonic clock stands still while the machine sleeps; the day between
// checks is a day by the wall clock.
TEST(FeedUpdaterTest, ANightAsleepCountsTowardsTheDailyCheck)
{
    // The feed offers the version already installed, so nothing is announced and the test goes by
    // the number of requests.
    LocalFeed feed(R"({"version": "0.1.0"})");
    PreferenceStore preferences{ QString() };
    ManualClock clock;
    FeedUpdater updater(feed.url(), QStringLiteral("0.1.0"), preferences, clock);
    // Hours awake, each letting the updater's posted work run.
    const auto awake = [&](int hours) {
        for (int hour = 0; hour < hours; ++hour) {
            clock.advance(1h);
            QCoreApplication::processEvents();
        }
    };
    clock.advance(1s);
    // Waits for the end of the check as well as for its request, since the next check can only
    // start once this one is done.
    ASSERT_TRUE(test::spinEventsUntil([&] { return feed.requests == 1 && updater.canCheckForUpdates(); }, 10000));

    awake(10);
    // Moves the wall clock alone, in seconds. With the hour that follows, 25 h have passed by the
    // wall but only 11 h by the monotonic clock, so a day counted by the latter would bring no
    // check yet.
    clock.setWallClockBy(14 * 3600); // asleep overnight
    awake(1);
    EXPECT_TRUE(test::spinEventsUntil([&] { return feed.requests == 2; }, 10000))
            << "no check within an hour awake after a day had passed";

    // With the clock set back before the last check, a day awake still brings one.
    ASSERT_TRUE(test::spinEventsUntil([&] { return updater.canCheckForUpdates(); }, 10000));
    // The last check now lies in the future by the wall clock, which would hold off the next for
    // about three days. Time spent awake has to count as well: nothing after 23 h, a check at 24
    // h.
    clock.setWallClockBy(-48 * 3600);
    awake(23);
    test::spinEventsFor(50);
    EXPECT_EQ(feed.requests, 2);
    awake(1);
    EXPECT_TRUE(test::spinEventsUntil([&] { return feed.requests == 3; }, 10000));
}

// A feed server that stops halfway, or sends far more than a feed, ends the
// check with a failure that says so; until a check ends no other can start.
TEST(FeedUpdaterTest, AStalledOrOversizedFeedEndsTheCheckWithItsOwnReason)
{
    // Stalled: 40 bytes are promised, 6 arrive, and the clock is moved 61 s to pass the time
    // limit. Oversized: 200000 bytes arrive, well over 64 KB, and the clock stands still, so size
    // alone must end that check.
    const struct
    {
        const char *name;
        QByteArray answer;
        std::chrono::seconds waited;
        QString text;
    } cases[] = {
        { "stalled", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"vers", 61s,
          QStringLiteral("The update server did not answer in time.") },
        { "oversized",
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(200000, ' '),
          0s, QStringLiteral("The update feed could not be read: it is larger than 64 KB.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalFeed feed(c.answer, LocalFeed::After::silence);
        PreferenceStore preferences{ QString() };
        // With automatic checks off, moving the clock cannot start a check of its own, and the one
        // answer recorded belongs to the check started by hand.
        preferences.setBool(QStringLiteral("corvel.updates.automaticChecks"), false);
        ManualClock clock;
        FeedUpdater updater(feed.url(), QStringLiteral("0.1.0"), preferences, clock);
        QStringList answers;
        QObject::connect(&updater, &AppUpdater::userCheckAnswered, &updater,
                         [&](const QString &title, const QString &body) { answers << title + QStringLiteral(" / ") + body; });

        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates());
        // The request has to reach the feed before the clock moves; otherwise the limit could pass
        // before the server had sent its half of the answer.
        ASSERT_TRUE(test::spinEventsUntil([&] { return feed.requests > 0; }, 10000));
        clock.advance(c.waited);
        ASSERT_TRUE(test::spinEventsUntil([&] { return !answers.isEmpty(); }, 5000)) << "the check never ended";
        EXPECT_EQ(answers, QStringList{ QStringLiteral("Update check failed / ") + c.text });
        // The failure must also free the updater, or a single bad answer would block every later
        // check.
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
}

// A feed whose version cannot be compared says nothing about being up to
// date: telling the user they are would hide any release it meant to name.
TEST(FeedUpdaterTest, AVersionThatIsNoVersionIsAFailureNotUpToDate)
{
    // Being unreadable as a version and being not newer both make isNewer false, so the updater
    // has to tell them apart before it answers. A leading letter and a suffix such as -beta are
    // enough to spoil a version.
    for (const QByteArray &body : { QByteArray(R"({"version": "v2.0"})"), QByteArray(R"({"version": ""})"),
                                   QByteArray(R"({"version": "2.0.0-beta"})") }) {
        SCOPED_TRACE(body.toStdString());
        LocalFeed feed(body);
        PreferenceStore preferences{ QString() };
        preferences.setBool(QStringLiteral("corvel.updates.automaticChecks"), false);
        ManualClock clock;
        FeedUpdater updater(feed.url(), QStringLiteral("0.1.0"), preferences, clock);
        QStringList answers;
        QObject::connect(&updater, &AppUpdater::userCheckAnswered, &updater,
                         [&](const QString &title, const QString &) { answers << title; });
        updater.checkForUpdates();
        ASSERT_TRUE(test::spinEventsUntil([&] { return !answers.isEmpty(); }, 10000));
        // Comparing the whole list also rules out a second answer, such as one saying that the
        // user is up to date.
        EXPECT_EQ(answers, QStringList{ QStringLiteral("Update check failed") });
    }
}

// The same rules as above, asked of the plain functions with every condition passed as an
// argument, which allows combinations that a bridge would rarely reach.
TEST(UpdateConfigurationTest, EffectiveStateOrderAndFailureFilter)
{
    using namespace UpdateConfiguration;
    const QVariantMap info{ { kFeed, QStringLiteral("https://updates.example.org/feed.json") }, { kKey, kGoodKey } };
    // A running check wins over a stored error; an empty error still reads as one.
    EXPECT_EQ(updatesEffectiveState(info, true, true, true, true, QStringLiteral("offline")), UpdateEffectiveState::checking);
    EXPECT_EQ(updatesEffectiveStateSentence(updatesEffectiveState(info, true, true, true, false, QString()), QString()),
              QStringLiteral("Last update check failed ()."));
    EXPECT_EQ(updatesEffectiveState(info, false, true, true, false, std::nullopt), UpdateEffectiveState::unavailable);
    // Without a dictionary the state is unconfigured, whatever the flags claim, so the
    // configuration is judged before any of them.
    EXPECT_EQ(updatesEffectiveState(std::nullopt, true, true, true, false, std::nullopt), UpdateEffectiveState::unconfigured);
    EXPECT_EQ(updatesStatus(info), QStringLiteral("Automatic update checks are on."));
    EXPECT_FALSE(updatesMenuEnabled(info, false, true, false));
    EXPECT_TRUE(updatesMenuEnabled(info, true, true, false));
    // Both flags true means that checking is possible but one is already running, so no second
    // check starts.
    EXPECT_FALSE(updatesManualCheckShouldStart(true, true));

    const QString own = QString::fromLatin1(UpdateError::ownDomain);
    // The codes 1001 and 4007 are silent only under our own domain; the same 1001 from elsewhere,
    // or another code of ours, returns its text.
    EXPECT_EQ(updateCheckFailure(own, 1001, QStringLiteral("none")), std::nullopt);
    EXPECT_EQ(updateCheckFailure(own, 4007, QStringLiteral("cancelled")), std::nullopt);
    EXPECT_EQ(updateCheckFailure(QStringLiteral("other"), 1001, QStringLiteral("boom")), QStringLiteral("boom"));
    EXPECT_EQ(updateCheckFailure(own, 2, QStringLiteral("bad signature")), QStringLiteral("bad signature"));
}
