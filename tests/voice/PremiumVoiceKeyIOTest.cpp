/*
 * Checks PremiumVoiceKeyIO against a fake keyring that blocks on demand and a clock moved by hand,
 * so that shared reads, time limits and overlapping changes can be staged without real waits. A
 * typical test closes the store's gate, starts reads or a change, moves the clock or lets events
 * run, then opens the gate and spins until the futures finish. The store's call counters show
 * whether requests were joined into one keyring call or refused before reaching it.
 */
#include "voice/PremiumVoiceKeyIO.h"

#include "VoiceTestSupport.h"

#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvel::test {
namespace {

using namespace std::chrono_literals;
using KeyKind = PremiumVoiceKeyError::Kind;

// A keyring whose calls wait until the test lets them answer, counting them.
class GatedStore : public SecretStore
{
public:
    // The counters go up before the call waits at the gate, outside the mutex, so a test can see a
    // call that is still held. That is why they are atomic.
    std::atomic<int> valueCalls{ 0 };
    std::atomic<int> setCalls{ 0 };
    std::atomic<int> removeCalls{ 0 };
    std::optional<QString> stored;
    // Looked at before `stored`, so a read reports a storage failure even when no key is there.
    bool failReads = false;

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    // The inner scope gives the mutex back before the wake-up, so woken calls don't run straight
    // into it. All waiters are notified because a read and a save can be held at once, and the
    // gate then stays open until the next hold().
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_wake.notify_all();
    }

    // Takes the mutex but doesn't wait for the gate, so names are answered even while the other
    // calls are held.
    QStringList names() override
    {
        std::lock_guard lock(m_mutex);
        return stored ? QStringList{ "api-key" } : QStringList();
    }
    QString value(const QString &name) override
    {
        ++valueCalls;
        const auto open = waitOpen();
        if (failReads)
            throw SecretStoreError::storageFailure("locked");
        if (!stored)
            throw SecretStoreError::unknownSecret(name);
        // The copy is made before `open` is destroyed, so the mutex still covers it.
        return *stored;
    }
    void setValue(const QString &value, const QString &) override
    {
        ++setCalls;
        const auto open = waitOpen();
        stored = value;
    }
    void remove(const QString &name) override
    {
        ++removeCalls;
        const auto open = waitOpen();
        if (!stored)
            throw SecretStoreError::unknownSecret(name);
        stored.reset();
    }

private:
    // Held while the call answers: calls of the keyring's threads meet at
    // `stored`, and one writing it while another copies it would free the
    // text under the copy.
    std::unique_lock<std::mutex> waitOpen()
    {
        std::unique_lock lock(m_mutex);
        // Waiting frees the mutex, so release() can get in. The condition is tested first and
        // after each wake-up, so a gate that is already open, or a spurious wake-up, does no harm.
        m_wake.wait(lock, [this] { return m_open; });
        return lock;
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = true;
};

// Gives nullopt when the read succeeded, whether or not it found a key; other exception types pass
// through. result() blocks on an unfinished future, so a caller holding the gate closed must first
// make sure the future has finished.
std::optional<KeyKind> keyFailureOf(const QFuture<std::optional<QString>> &future)
{
    try {
        (void)future.result();
    } catch (const PremiumVoiceKeyError &e) {
        return e.kind();
    }
    return std::nullopt;
}

struct KeyIOFixture
{
    ManualClock clock;
    // Built from `clock`, which therefore has to be declared above it.
    PremiumVoiceKeyIO io{ clock };
    std::shared_ptr<GatedStore> store = std::make_shared<GatedStore>();

    // The condition is never true, so the spin uses up its whole limit and gives posted events and
    // worker threads time to run.
    void settle() { spinUntil([] { return false; }, 0.05); }
    // Moves the manual clock and lets the posted deadlines run.
    void advance(std::chrono::nanoseconds by)
    {
        clock.advance(by);
        settle();
    }
};

TEST(PremiumVoiceKeyIOTest, ConcurrentReadersShareOneKeyringCall)
{
    KeyIOFixture f;
    f.store->stored = "k1";
    // The gate closes before the first read. With it open, the first call could return before the
    // second reader arrives, and the count of one would no longer prove sharing.
    f.store->hold();
    const auto a = f.io.startRead(f.store, 8s);
    const auto b = f.io.startRead(f.store, 8s);
    f.settle();
    f.store->release();
    ASSERT_TRUE(spinUntil([&] { return a.result.isFinished() && b.result.isFinished(); }));
    EXPECT_EQ(a.result.result(), std::optional<QString>("k1"));
    EXPECT_EQ(b.result.result(), std::optional<QString>("k1"));
    EXPECT_EQ(f.store->valueCalls.load(), 1);
}

TEST(PremiumVoiceKeyIOTest, AReaderPastItsLimitTimesOutWhileTheCallGoesOnAndTheMainThreadRuns)
{
    KeyIOFixture f;
    f.store->stored = "k1";
    f.store->hold();
    const auto first = f.io.startRead(f.store, 8s);
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    f.advance(7900ms);
    EXPECT_TRUE(timerRan) << "the keyring call never holds the main thread";
    EXPECT_FALSE(first.result.isFinished());
    // 7.9 s and 0.1 s make exactly the 8 s limit, so reaching the limit already counts as timed
    // out.
    f.advance(100ms);
    ASSERT_TRUE(spinUntil([&] { return first.result.isFinished(); }));
    EXPECT_EQ(keyFailureOf(first.result), KeyKind::timedOut);
    // A later reader joins the same call and gets its answer within its own limit.
    const auto late = f.io.startRead(f.store, 8s);
    f.store->release();
    ASSERT_TRUE(spinUntil([&] { return late.result.isFinished(); }));
    EXPECT_EQ(late.result.result(), std::optional<QString>("k1"));
    EXPECT_EQ(f.store->valueCalls.load(), 1);
}

TEST(PremiumVoiceKeyIOTest, CancellingOneReaderLeavesTheOthersWaiting)
{
    KeyIOFixture f;
    f.store->stored = "k1";
    f.store->hold();
    const auto a = f.io.startRead(f.store, 8s);
    const auto b = f.io.startRead(f.store, 8s);
    // A cancelled reader ends with the same kind as one that ran out of time, although the clock
    // has not moved here.
    a.cancel();
    ASSERT_TRUE(spinUntil([&] { return a.result.isFinished(); }));
    EXPECT_EQ(keyFailureOf(a.result), KeyKind::timedOut);
    EXPECT_FALSE(b.result.isFinished());
    f.store->release();
    ASSERT_TRUE(spinUntil([&] { return b.result.isFinished(); }));
    EXPECT_EQ(b.result.result(), std::optional<QString>("k1"));
}

TEST(PremiumVoiceKeyIOTest, ASaveDuringAReadFailsItsReadersAndHoldsReadsUntilTheOldCallReturns)
{
    KeyIOFixture f;
    f.store->stored = "old";
    f.store->hold();
    const auto a = f.io.startRead(f.store, 8s);
    const auto b = f.io.startRead(f.store, 8s);
    // Lets the read get under way first, so that the save meets an old call still in flight.
    f.settle();
    auto saving = f.io.save("new", f.store, 8s);
    ASSERT_TRUE(spinUntil([&] { return a.result.isFinished() && b.result.isFinished(); }));
    EXPECT_EQ(keyFailureOf(a.result), KeyKind::changePending);
    EXPECT_EQ(keyFailureOf(b.result), KeyKind::changePending);
    EXPECT_TRUE(f.io.changePending(f.store));
    // The clock has not moved since the save, so all 8 s remain; after the 3 s step below, 5 s are
    // left.
    EXPECT_EQ(f.io.staleReadTimeRemaining(f.store, 8s), std::optional<std::chrono::nanoseconds>(8s));
    f.advance(3s);
    EXPECT_EQ(f.io.staleReadTimeRemaining(f.store, 8s), std::optional<std::chrono::nanoseconds>(5s));
    // A second change while the first runs is refused untouched.
    EXPECT_EQ(runTaskValue(f.io.remove(f.store, 8s)), PremiumVoiceKeyChange::pending);
    EXPECT_EQ(f.store->removeCalls.load(), 0);
    EXPECT_EQ(keyFailureOf(f.io.startRead(f.store, 8s).result), KeyKind::changePending);

    f.store->release();
    EXPECT_EQ(runTaskValue(std::move(saving)), PremiumVoiceKeyChange::completed);
    ASSERT_TRUE(spinUntil([&] { return !f.io.changePending(f.store); }));
    EXPECT_EQ(f.io.staleReadTimeRemaining(f.store, 8s), std::nullopt);
    // Both calls were held together, so this shows that a new read gets the saved text and not the
    // answer of the old call.
    EXPECT_EQ(runTaskValue(f.io.value(f.store, 8s)), "new");
}

TEST(PremiumVoiceKeyIOTest, ASaveThatOutlivesItsLimitIsPendingAndItsResultStillLands)
{
    KeyIOFixture f;
    f.store->hold();
    auto saving = f.io.save("k", f.store, 8s);
    f.advance(8s);
    // Pending is not failure: the write is still waiting in the store, and hasKey() below finds
    // the key once the gate has opened.
    EXPECT_EQ(runTaskValue(std::move(saving)), PremiumVoiceKeyChange::pending);
    EXPECT_TRUE(f.io.changePending(f.store));
    f.store->release();
    ASSERT_TRUE(spinUntil([&] { return !f.io.changePending(f.store); }));
    EXPECT_TRUE(runTaskValue(f.io.hasKey(f.store, 8s)));
}

TEST(PremiumVoiceKeyIOTest, ReadAndChangeOutcomes)
{
    KeyIOFixture f;
    // An empty store is a plain "no" for hasKey(), while value() throws `missing` for the same
    // state.
    EXPECT_FALSE(runTaskValue(f.io.hasKey(f.store, 8s)));
    try {
        (void)runTaskValue(f.io.value(f.store, 8s));
        ADD_FAILURE() << "no key stored";
    } catch (const PremiumVoiceKeyError &e) {
        EXPECT_EQ(e.kind(), KeyKind::missing);
    }
    EXPECT_EQ(runTaskValue(f.io.remove(f.store, 8s)), PremiumVoiceKeyChange::failed) << "nothing to remove";
    f.store->failReads = true;
    EXPECT_EQ(keyFailureOf([&] {
                  auto read = f.io.startRead(f.store, 8s);
                  spinUntil([&] { return read.result.isFinished(); });
                  return read.result;
              }()),
              KeyKind::unavailable);
}

TEST(PremiumVoiceKeyIOTest, StoresAreKeptApartAndNamesReadOnTheirOwn)
{
    KeyIOFixture f;
    auto other = std::make_shared<GatedStore>();
    f.store->stored = "premium";
    other->stored = "realtime";
    other->hold();
    // GatedStore returns the same text whatever name it is asked for, so this result shows that
    // the named read finishes, not which name was looked up.
    auto slow = f.io.startRead(other, 8s, "meta-voice");
    EXPECT_EQ(runTaskValue(f.io.value(f.store, 8s)), "premium") << "a hung keyring call of another store holds nobody";
    other->release();
    ASSERT_TRUE(spinUntil([&] { return slow.result.isFinished(); }));
    EXPECT_EQ(slow.result.result(), std::optional<QString>("realtime"));
}

} // namespace
} // namespace corvel::test
