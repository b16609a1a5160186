/*
 * Checks that cached secret values disappear when they should and that waiting for a blocking read
 * has a limit. The cache tests pass an epoch taken from one read into a later store, moving a
 * hand-driven clock to reach the time limits. The read tests let coroutines wait on an outcome
 * that a separate thread delivers, while the main thread keeps handling events. The last test
 * joins a lock watcher to a cache and plays D-Bus signals at it, refilling the cache before each
 * one.
 */
#include "core/platform/SessionLockWatcher.h"
#include "support/TestSupport.h"
#include "core/secrets/SecretBlockingRead.h"
#include "core/secrets/SecretValueCache.h"
#include "core/util/Clock.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace corvel;

namespace {

struct CacheFixture
{
    // Declared before the cache, whose clock callback reads it through the captured this pointer;
    // for the same reason a fixture has to stay where it was built.
    ManualClock clock;
    SecretValueCache cache{ 300, 1800, [this] { return clock.now(); } };
    const SecretValueCache::Pairs pairs{ { "a", "value-a" } };
};

} // namespace

TEST(SecretValueCache, EpochGuardsEveryStore)
{
    CacheFixture f;
    EXPECT_FALSE(f.cache.getWithEpoch().pairs);
    EXPECT_EQ(f.cache.getWithEpoch().epoch, 0u);
    EXPECT_TRUE(f.cache.store(f.pairs, 0));
    EXPECT_EQ(f.cache.getWithEpoch().pairs, f.pairs);
    EXPECT_EQ(f.cache.getWithEpoch().epoch, 1u);
    // The first store moved the epoch from 0 to 1, so 0 is spent even though nothing was cleared
    // in between.
    EXPECT_FALSE(f.cache.store({}, 0)) << "a second store with the same taken epoch fails";

    const uint64_t taken = f.cache.getWithEpoch().epoch;
    f.cache.clear(); // a lock while a read runs
    // The epoch taken was 1 and the clear made it 2, so values read before the lock cannot come
    // back after it.
    EXPECT_FALSE(f.cache.store(f.pairs, taken));
    EXPECT_FALSE(f.cache.getWithEpoch().pairs);

    const uint64_t emptyEpoch = f.cache.getWithEpoch().epoch;
    f.cache.clear();
    EXPECT_EQ(f.cache.getWithEpoch().epoch, emptyEpoch + 1) << "clearing an empty cache still advances";
    EXPECT_TRUE(f.cache.store({}, emptyEpoch + 1));
    EXPECT_EQ(f.cache.getWithEpoch().pairs, SecretValueCache::Pairs{}) << "an empty list is not absent";
}

TEST(SecretValueCache, IdleAndAgeLimitsAreStrict)
{
    CacheFixture f;
    f.cache.store(f.pairs, 0);
    // Exactly 300 s idle still counts as fresh, and the read that follows restarts the idle time.
    f.clock.advance(std::chrono::seconds(300));
    EXPECT_TRUE(f.cache.getWithEpoch().pairs);
    // One millisecond more than 300 s since the last read, which is enough to drop the values.
    f.clock.advance(std::chrono::milliseconds(300001));
    const auto dropped = f.cache.getWithEpoch();
    EXPECT_FALSE(dropped.pairs);
    // Dropping stale values advances the epoch as a clear does: the store made it 1, the drop 2.
    EXPECT_EQ(dropped.epoch, 2u);

    CacheFixture aged;
    aged.cache.store(aged.pairs, 0);
    int reads = 0;
    // Reads 60 s apart stay well inside the idle limit, so only age can end the loop. Reads at 0,
    // 60, ... 1800 s succeed, which makes 31, and the one at 1860 s finds nothing.
    while (aged.cache.getWithEpoch().pairs) {
        aged.clock.advance(std::chrono::seconds(60));
        ++reads;
    }
    EXPECT_EQ(reads, 31) << "read every minute, dropped at the first read after 1800 s";

    // A clock set back cannot stretch the age limit: values whose age can no
    // longer be told are read again.
    CacheFixture setBack;
    setBack.cache.store(setBack.pairs, 0);
    setBack.clock.advance(std::chrono::seconds(60));
    setBack.clock.setWallClockBy(-3600);
    EXPECT_FALSE(setBack.cache.getWithEpoch().pairs);
}

namespace {

// Runs a task to its end from plain test code by spinning the event loop, and hands back either
// its value or the exception it threw.
template<typename T>
std::variant<T, std::exception_ptr> awaitSecretRead(QCoro::Task<T> task)
{
    std::optional<std::variant<T, std::exception_ptr>> outcome;
    // The task and the result slot are parameters, not captures: parameters live in the
    // coroutine's frame, while captures would go with the temporary lambda at the end of this
    // statement, before a suspended coroutine resumes.
    [](QCoro::Task<T> t, std::optional<std::variant<T, std::exception_ptr>> &out) -> QCoro::Task<void> {
        try {
            out = co_await std::move(t);
        } catch (...) {
            out = std::current_exception();
        }
    }(std::move(task), outcome);
    corvel::test::spinEventsUntil([&] { return outcome.has_value(); }, 10000);
    // A task that never ends gives a plain runtime_error, which timedOut() does not mistake for a
    // wait that reached its limit.
    return outcome.value_or(std::make_exception_ptr(std::runtime_error("never finished")));
}

// True only for the error of a wait that ran out. The stored exception has to be rethrown to learn
// its type; a value or another error gives false.
template<typename T>
bool timedOut(const std::variant<T, std::exception_ptr> &outcome)
{
    if (!std::holds_alternative<std::exception_ptr>(outcome))
        return false;
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const SecretReadWaitError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TEST(SecretBlockingRead, WaitersTimeOutAloneAndLaterOnesGetTheOutcome)
{
    using namespace std::chrono_literals;
    auto read = std::make_shared<SecretBlockingRead<QStringList>>();
    // The read ends only when the test lets it, so the first waiter can have
    // timed out on its own and nothing else, however slow the machine.
    std::promise<void> letReadEnd;
    std::thread reader([read, ended = letReadEnd.get_future()] {
        ended.wait();
        read->finish(QStringList{ "late" });
    });
    const auto first = awaitSecretRead(read->value(100ms));
    EXPECT_TRUE(timedOut(first));
    EXPECT_TRUE(read->isPending());
    // A waiter that gave up is no longer counted, while the read itself goes on.
    EXPECT_EQ(read->waiterCount(), 0u);
    // The wait is registered by the call itself, before anything awaits the task, so this waiter
    // is surely in place when the read is let go.
    auto patientWait = read->value(5s);
    EXPECT_EQ(read->waiterCount(), 1u);
    letReadEnd.set_value();
    const auto patient = awaitSecretRead(std::move(patientWait));
    reader.join();
    ASSERT_TRUE(std::holds_alternative<QStringList>(patient));
    EXPECT_EQ(std::get<QStringList>(patient), QStringList{ "late" });
    // With the outcome already there, even a limit of zero yields the value instead of a timeout.
    const auto immediate = awaitSecretRead(read->value(0ns));
    EXPECT_EQ(std::get<QStringList>(immediate), QStringList{ "late" });

    // The first outcome stands; finishing again changes nothing for later waiters.
    read->finish(QStringList{ "ignored" });
    EXPECT_EQ(std::get<QStringList>(awaitSecretRead(read->value(0ns))), QStringList{ "late" });

    // Finished with an error before anyone waits: the later waiter still receives it, and the read
    // no longer counts as pending.
    auto failing = std::make_shared<SecretBlockingRead<QStringList>>();
    failing->finish(std::make_exception_ptr(std::runtime_error("keyring")));
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(awaitSecretRead(failing->value(1s))));
    EXPECT_FALSE(failing->isPending());
}

namespace {

// Counts a marker signal the test sends behind each signal under test. The
// bus delivers one sender's messages in order, and both reach the main
// thread in that order, so once the marker has arrived the signal before it
// has been handled, or ignored, for good: no waiting out a window of time.
class MarkerReceiver : public QObject
{
    Q_OBJECT

public:
    int received = 0;

public Q_SLOTS:
    void mark() { ++received; }
};

} // namespace

// logind and the screensaver played on a bus of the test's own: on the
// run's shared session bus, another test's screensaver reaches this watcher,
// and this one's reaches theirs.
TEST(SessionLockWatcher, SleepLockSwitchAndScreensaverEmptyTheCache)
{
    corvel::test::StandInBus standIn;
    QDBusConnection bus = standIn.connection();
    ASSERT_TRUE(bus.isConnected());
    // The sending connection owns both service names before the watcher is made, so the signals
    // below come from the names' owner.
    ASSERT_TRUE(bus.registerService(SessionLockWatcher::logindService));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    CacheFixture f;
    SessionLockWatcher watcher(bus, bus);
    // The watcher only reports; this connection is what empties the cache.
    QObject::connect(&watcher, &SessionLockWatcher::userMayHaveLeft, [&] { f.cache.clear(); });
    const QString markerPath = QStringLiteral("/dev/corvel/test"), markerInterface = QStringLiteral("dev.corvel.Test");
    MarkerReceiver marker;
    ASSERT_TRUE(bus.connect(QString(), markerPath, markerInterface, QStringLiteral("Marker"), &marker, SLOT(mark())));

    struct Signal
    {
        QString path, interface, member;
        QVariantList args;
        // Whether the cache must be empty once the signal has been handled.
        bool clears;
    };
    // Each kind of signal appears with a value that must clear and one that must not, except Lock,
    // which has no arguments. The user object's Active change carries the same property as the
    // session's but another interface name, so it must be ignored.
    const Signal signalsToSend[] = {
        { "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", { false }, false },
        { "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", { true }, true },
        { "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session", "Lock", {}, true },
        // A session switched away, and property changes that are not that.
        { "/org/freedesktop/login1/session/_32", "org.freedesktop.DBus.Properties", "PropertiesChanged",
          { "org.freedesktop.login1.Session", QVariantMap{ { "Active", false } }, QStringList() }, true },
        { "/org/freedesktop/login1/session/_32", "org.freedesktop.DBus.Properties", "PropertiesChanged",
          { "org.freedesktop.login1.Session", QVariantMap{ { "Active", true } }, QStringList() }, false },
        { "/org/freedesktop/login1/session/_32", "org.freedesktop.DBus.Properties", "PropertiesChanged",
          { "org.freedesktop.login1.Session", QVariantMap{ { "IdleHint", false } }, QStringList() }, false },
        { "/org/freedesktop/login1/user/_1000", "org.freedesktop.DBus.Properties", "PropertiesChanged",
          { "org.freedesktop.login1.User", QVariantMap{ { "Active", false } }, QStringList() }, false },
        { "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", { false }, false },
        { "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", { true }, true },
    };
    for (const Signal &s : signalsToSend) {
        // Storing with the current epoch succeeds whether the previous signal emptied the cache or
        // left it full, so every round starts with values.
        f.cache.store(f.pairs, f.cache.getWithEpoch().epoch);
        QDBusMessage message = QDBusMessage::createSignal(s.path, s.interface, s.member);
        message.setArguments(s.args);
        ASSERT_TRUE(bus.send(message));
        // Taken before the marker goes out, so that only this round's marker can end the wait
        // below.
        const int marked = marker.received;
        ASSERT_TRUE(bus.send(QDBusMessage::createSignal(markerPath, markerInterface, QStringLiteral("Marker"))));
        ASSERT_TRUE(corvel::test::spinEventsUntil([&] { return marker.received > marked; })) << s.member.toStdString();
        // The fixture's clock stands still, so an empty cache here can only come from the signal,
        // never from a time limit.
        EXPECT_EQ(!f.cache.getWithEpoch().pairs, s.clears) << s.member.toStdString();
    }
    bus.unregisterService(SessionLockWatcher::logindService);
    bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
}

#include "SecretValueCacheTest.moc"
