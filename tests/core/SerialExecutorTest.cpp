#include "core/process/BlockingPool.h"
#include "core/util/SerialExecutor.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace corvel;
using namespace std::chrono_literals;

namespace {

bool finishesWithin(const QFuture<int> &future, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!future.isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return future.isFinished();
}

// An owner of an executor that says when it is gone. The executor goes
// first, so the flag is set only once the executor has stopped.
struct WatchedOwner
{
    struct Watch
    {
        std::atomic<bool> *flag;
        ~Watch() { flag->store(true); }
    };
    explicit WatchedOwner(std::atomic<bool> &destroyed) : watch{ &destroyed } { }
    Watch watch;
    SerialExecutor executor;
};

// What jobs on several threads noted, in the order they noted it.
struct OrderLog
{
    std::mutex lock;
    std::vector<std::string> entries;
    void note(const std::string &entry)
    {
        std::lock_guard hold(lock);
        entries.push_back(entry);
    }
    bool empty()
    {
        std::lock_guard hold(lock);
        return entries.empty();
    }
};

// Keeps an executor busy with a running job that notes "first" once released.
class BusyExecutor
{
public:
    BusyExecutor(SerialExecutor &executor, OrderLog &log)
    {
        executor.submit([this, &log, released = m_release.get_future().share()] {
            m_started = true;
            released.wait();
            log.note("first");
        });
    }
    bool started()
    {
        return test::eventually([this] { return m_started.load(); }, 5);
    }
    void release() { m_release.set_value(); }

private:
    std::promise<void> m_release;
    std::atomic<bool> m_started{ false };
};

} // namespace

// Threads are kept for later jobs, but a job that blocks for good (a keyring
// prompt nobody answers) must never hold up one started after it, neither a
// job that gets a new thread nor one that gets a thread left idle.
TEST(OwnThread, AJobThatNeverReturnsHoldsUpNoLaterJob)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const QFuture<int> stuck = startOnOwnThread<int>([released] {
        released.wait();
        return 1;
    });
    for (int round = 0; round < 3; ++round) {
        const QFuture<int> next = startOnOwnThread<int>([round] { return round + 10; });
        ASSERT_TRUE(finishesWithin(next, 5s)) << "round " << round;
        EXPECT_EQ(next.result(), round + 10);
    }
    EXPECT_FALSE(stuck.isFinished());
    release.set_value();
    ASSERT_TRUE(finishesWithin(stuck, 5s));
    EXPECT_EQ(stuck.result(), 1);
}

// Jobs started together each run at once on a thread of their own, also
// when earlier jobs left idle threads behind: here every job waits for all
// of them to have started, which only concurrent jobs can do.
TEST(OwnThread, JobsStartedTogetherRunSideBySide)
{
    for (int warm = 0; warm < 2; ++warm)
        startOnOwnThread<int>([] { return 0; }).waitForFinished();

    constexpr int count = 4;
    std::atomic<int> started{ 0 };
    std::vector<QFuture<int>> jobs;
    for (int i = 0; i < count; ++i)
        jobs.push_back(startOnOwnThread<int>([&started, i] {
            started.fetch_add(1);
            return test::eventually([&started] { return started.load() == count; }, 5) ? i : -1;
        }));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(finishesWithin(jobs[i], 10s));
        EXPECT_EQ(jobs[i].result(), i);
    }
}

TEST(OwnThread, AnErrorReachesTheFutureUnchanged)
{
    QFuture<int> failing = startOnOwnThread<int>([]() -> int { throw std::range_error("out of range"); });
    EXPECT_THROW(failing.waitForFinished(), std::range_error);
    // The thread that ran it serves the next job as any other.
    EXPECT_EQ(startOnOwnThread<int>([] { return 7; }).result(), 7);
}

// A reader or writer joined in its owner's destructor must have ended and
// let go of what it captured before the owner's fields go, although its
// thread lives on for the next job.
TEST(OwnThread, JoiningWaitsForTheJobAndWhatItHeld)
{
    for (int round = 0; round < 3; ++round) {
        auto held = std::make_shared<int>(round);
        const std::weak_ptr<int> watch = held;
        std::atomic<bool> ended{ false };
        OwnThread thread([held = std::move(held), &ended] {
            std::this_thread::sleep_for(20ms);
            ended = true;
        });
        EXPECT_TRUE(thread.joinable());
        thread.join();
        EXPECT_TRUE(ended.load()) << "round " << round;
        EXPECT_TRUE(watch.expired()) << "round " << round;
        EXPECT_FALSE(thread.joinable());
    }
}

namespace {

// Threads of this process that carry its own name, as threads started
// without one do (the own threads among them); Qt's and glib's name theirs.
int unnamedThreads()
{
    const auto nameOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray own = nameOf(QStringLiteral("/proc/self/comm"));
    int count = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += nameOf(QStringLiteral("/proc/self/task/%1/comm").arg(task)) == own;
    return count;
}

} // namespace

// At the end of the process the threads left waiting for work are ended and
// waited for, so none ends on its own while the process exits; a thread
// running a job is left to it, then waits for good, and later jobs are
// served as before.
TEST(OwnThread, EndingIdleThreadsEndsTheWaitingOnesAndSparesARunningJob)
{
    // ThreadSanitizer starts a thread of its own, named like the process,
    // with the first thread the process makes: counted before, not after.
    std::thread([] {}).join();
    endIdleThreads();
    // A joined thread is still listed for a moment after the join returns
    // (the kernel wakes the joiner before the thread has left): counted
    // once the list has settled, or it drops out of a later count.
    int before = unnamedThreads();
    for (int steady = 0; steady < 5;) {
        std::this_thread::sleep_for(20ms);
        const int now = unnamedThreads();
        steady = now == before ? steady + 1 : 0;
        before = now;
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const QFuture<int> running = startOnOwnThread<int>([released] {
        released.wait();
        return 1;
    });
    constexpr int count = 3;
    std::atomic<int> started{ 0 };
    std::vector<QFuture<int>> finished;
    for (int i = 0; i < count; ++i)
        finished.push_back(startOnOwnThread<int>([&started] {
            started.fetch_add(1);
            return test::eventually([&started] { return started.load() == count; }, 5) ? 0 : -1;
        }));
    for (QFuture<int> &job : finished) {
        ASSERT_TRUE(finishesWithin(job, 10s));
        EXPECT_EQ(job.result(), 0);
    }
    EXPECT_GE(unnamedThreads(), before + count + 1);

    // A job's future is done just before its thread goes back to waiting,
    // and a thread not yet waiting is still running as far as the end is
    // concerned: it goes at a later end. An earlier test's thread that was
    // waiting may go with them.
    EXPECT_TRUE(test::eventually(
            [&] {
                endIdleThreads();
                return unnamedThreads() <= before + 1;
            },
            10));
    EXPECT_FALSE(running.isFinished());
    release.set_value();
    ASSERT_TRUE(finishesWithin(running, 5s));
    EXPECT_EQ(running.result(), 1);
    // Past the ten seconds a thread otherwise lingers, the running job's
    // thread still waits, and takes the next job.
    std::this_thread::sleep_for(11s);
    EXPECT_GE(unnamedThreads(), before + 1);
    EXPECT_EQ(startOnOwnThread<int>([] { return 7; }).result(), 7);
}

TEST(SerialExecutorLifetime, AnOwnerReleasedByItsOwnExecutorsLastJobIsDestroyed)
{
    std::atomic<bool> destroyed{ false };
    auto owner = std::make_shared<WatchedOwner>(destroyed);
    std::promise<void> release;
    auto released = release.get_future().share();
    owner->executor.submit([released] { released.wait(); });
    owner->executor.submit([owner] { });
    owner.reset();
    release.set_value();
    EXPECT_TRUE(test::eventually([&] { return destroyed.load(); }, 3));
}

// A caller that blocks for its job has it run on its own thread when the
// executor is idle, but never beside a job that runs, nor before one that
// was queued first.
TEST(SerialExecutorOrder, AWaitedJobRunsHereOnlyWhenNothingRunsOrWaits)
{
    SerialExecutor executor;
    EXPECT_EQ(executor.run([] { return std::this_thread::get_id(); }), std::this_thread::get_id());

    OrderLog log;
    BusyExecutor busy(executor, log);
    executor.submit([&] { log.note("queued"); });
    ASSERT_TRUE(busy.started());
    std::thread waiter([&] { executor.run([&] { log.note("waited"); }); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(log.empty());
    busy.release();
    waiter.join();
    EXPECT_EQ(log.entries, (std::vector<std::string>{ "first", "queued", "waited" }));
}

// A reader handing its input over runs it itself only while the executor
// is idle; behind a running or queued job it queues its input and goes on
// at once, and everything still runs in the order handed over.
TEST(SerialExecutorOrder, InputHandedOverRunsHereOnlyWhenIdleAndNeverWaits)
{
    SerialExecutor executor;
    std::thread::id ranOn;
    executor.runHereOrSubmit([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    OrderLog log;
    BusyExecutor busy(executor, log);
    ASSERT_TRUE(busy.started());
    executor.runHereOrSubmit([&] { log.note("second"); });
    executor.runHereOrSubmit([&] { throw std::runtime_error("dropped"); });
    executor.runHereOrSubmit([&] { log.note("third"); });
    EXPECT_TRUE(log.empty());
    busy.release();
    executor.run([] { });
    EXPECT_EQ(log.entries, (std::vector<std::string>{ "first", "second", "third" }));
    // An error thrown by a job run here is dropped as well.
    EXPECT_NO_THROW(executor.runHereOrSubmit([] { throw std::runtime_error("dropped"); }));
}

// What a job run on the caller's thread submits follows it on the
// executor's own thread, and the executor's end waits for that too.
TEST(SerialExecutorOrder, JobsQueuedByAJobRunHereFollowItAndAreWaitedFor)
{
    std::vector<std::string> log;
    std::thread::id queuedOn;
    {
        SerialExecutor executor;
        executor.run([&] {
            executor.submit([&] {
                std::this_thread::sleep_for(20ms);
                queuedOn = std::this_thread::get_id();
                log.push_back("queued");
            });
            log.push_back("here");
        });
    }
    EXPECT_EQ(log, (std::vector<std::string>{ "here", "queued" }));
    EXPECT_NE(queuedOn, std::this_thread::get_id());
}

TEST(SerialExecutorLifetime, AnOwnerReleasedByAJobRunHereIsDestroyedAndItsQueueStillRuns)
{
    std::atomic<bool> destroyed{ false }, queuedRan{ false };
    auto owner = std::make_shared<WatchedOwner>(destroyed);
    SerialExecutor &executor = owner->executor;
    executor.run([&] {
        owner->executor.submit([&] { queuedRan = true; });
        owner.reset();
    });
    EXPECT_TRUE(destroyed.load());
    EXPECT_TRUE(test::eventually([&] { return queuedRan.load(); }, 3));
}

// ---- blocking jobs ---------------------------------------------------------

TEST(BlockingJobs, AMapKeepsTheItemsOrderAndRunsSideBySideUpToItsBound)
{
    EXPECT_TRUE(mappedBlocking(QList<int>(), 4, [](int i) { return i; }).isEmpty());

    // Every call waits for the first three to have started: only three
    // calls at once get past that, and more than three never run together.
    std::atomic<int> started{ 0 };
    std::atomic<int> running{ 0 };
    std::atomic<int> most{ 0 };
    QList<int> items;
    for (int i = 0; i < 12; ++i)
        items.append(i);
    const QList<int> squares = mappedBlocking(items, 3, [&](int i) {
        const int now = running.fetch_add(1) + 1;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) { }
        started.fetch_add(1);
        const bool together = test::eventually([&] { return started.load() >= 3; }, 10);
        running.fetch_sub(1);
        return together ? i * i : -1;
    });
    ASSERT_EQ(squares.size(), items.size());
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(squares[i], i * i);
    EXPECT_LE(most.load(), 3);
}

TEST(BlockingJobs, AMapRethrowsTheFirstErrorUnchangedOnceEveryCallHasEnded)
{
    std::atomic<int> calls{ 0 };
    const QList<int> items{ 1, 2, 3, 4, 5, 6 };
    EXPECT_THROW(mappedBlocking(items, 4,
                                [&](int i) {
                                    std::this_thread::sleep_for(5ms);
                                    calls.fetch_add(1);
                                    if (i == 2)
                                        throw std::range_error("out of range");
                                    return i;
                                }),
                 std::range_error);
    EXPECT_EQ(calls.load(), items.size());
}

TEST(BlockingJobs, WaitingForThemEndsOnlyOnceTheLastHasSettledItsFuture)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QFuture<int> held = runBlockingTask([released] {
        released.wait();
        return 5;
    });
    EXPECT_FALSE(waitForBlockingJobs(50ms));
    release.set_value();
    ASSERT_TRUE(waitForBlockingJobs(30s));
    EXPECT_TRUE(held.isFinished());
    EXPECT_EQ(held.result(), 5);
}
