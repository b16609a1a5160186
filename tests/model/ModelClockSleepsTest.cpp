/*
 * Checks that a sleep gives true once the clock has moved by its delay and false when the sleeps
 * are closed first. Time comes from a ManualClock, so no test waits for real time to pass. A
 * timer's wake-up goes through the event loop and needs runPostedEvents, while close must wake the
 * sleepers directly.
 */
#include "model/ModelClockSleeps.h"
#include "ModelTestSupport.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

using namespace corvel;
using namespace corvel::test;

namespace {

// The sleeper's outcome: nothing while it waits, then what the sleep said.
QCoro::Task<void> sleepAndNote(std::shared_ptr<ModelClockSleeps> sleeps, double seconds, std::optional<bool> &woke)
{
    auto sleeping = sleeps->sleep(seconds);
    woke = co_await std::move(sleeping);
}

// Makes several passes, because handling one posted event may post another.
void runPostedEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(ModelClockSleeps, ASleepEndsOnceTheClockHasMovedByItsDelay)
{
    ManualClock clock;
    const auto sleeps = std::make_shared<ModelClockSleeps>(clock);
    std::optional<bool> woke;
    auto sleeping = sleepAndNote(sleeps, 1.0, woke);

    // One millisecond short of the 1.0 second delay must wake nobody; the next millisecond reaches
    // it.
    clock.advance(std::chrono::milliseconds(999));
    runPostedEvents();
    EXPECT_FALSE(woke.has_value());

    clock.advance(std::chrono::milliseconds(1));
    runPostedEvents();
    EXPECT_EQ(woke, std::optional<bool>(true));
    EXPECT_EQ(sleeps->pendingCount(), 0u);
}

TEST(ModelClockSleeps, ClosingWakesEverySleeperAtOnceAndCancelsTheirTimers)
{
    ManualClock clock;
    const auto sleeps = std::make_shared<ModelClockSleeps>(clock);
    std::optional<bool> first;
    std::optional<bool> second;
    auto a = sleepAndNote(sleeps, 1.0, first);
    auto b = sleepAndNote(sleeps, 60.0, second);
    ASSERT_EQ(clock.pendingCount(), 2u);

    // No event loop runs: the model is being destroyed when this happens.
    sleeps->close();
    EXPECT_EQ(first, std::optional<bool>(false));
    EXPECT_EQ(second, std::optional<bool>(false));
    EXPECT_EQ(clock.pendingCount(), 0u);

    // A sleep begun by work that runs on while the model closes ends at once.
    std::optional<bool> late;
    // The result is there without any clock movement or event, and no timer was left behind for a
    // clock that may not move again.
    auto c = sleepAndNote(sleeps, 1.0, late);
    EXPECT_EQ(late, std::optional<bool>(false));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ModelClockSleeps, ATimerThatFiredBeforeTheCloseWakesNobodyTwice)
{
    ManualClock clock;
    const auto sleeps = std::make_shared<ModelClockSleeps>(clock);
    std::optional<bool> woke;
    int wakes = 0;
    auto counting = [](std::shared_ptr<ModelClockSleeps> s, std::optional<bool> &w, int &n) -> QCoro::Task<void> {
        auto sleeping = s->sleep(0.5);
        w = co_await std::move(sleeping);
        ++n;
    };
    auto task = counting(sleeps, woke, wakes);
    // The clock's callback is posted but has not reached the main thread yet.
    clock.advance(std::chrono::seconds(1));
    sleeps->close();
    // The late callback runs here, after close has already ended the sleep with false. It must
    // neither change that answer nor resume the coroutine again, so wakes stays at 1.
    runPostedEvents();
    EXPECT_EQ(woke, std::optional<bool>(false));
    EXPECT_EQ(wakes, 1);
}

TEST(ModelClockSleeps, AModelClosedWhileItsMonitorsSleepLeavesNothingOnTheClock)
{
    ModelFixture f;
    // Compared with the count before the monitor starts, so the test does not depend on the clock
    // being empty at that point.
    const size_t before = f.clock.pendingCount();
    f.model->startRuntimeIdleMonitor();
    ASSERT_GT(f.clock.pendingCount(), before);
    // The clock belongs to the fixture and outlives the model, so it can still be asked what was
    // left on it.
    f.model.reset();
    EXPECT_EQ(f.clock.pendingCount(), before);
}
