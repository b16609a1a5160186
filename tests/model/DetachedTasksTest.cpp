#include "model/DetachedTasks.h"
#include "ReviewTestSupport.h"

#include "core/process/BlockingPool.h"

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace corvel;

namespace {

// Awaits work on another thread, then writes through the pointer it was given:
// the shape of a model operation that resumes after a store call.
QCoro::Task<void> writeAfterThreadWork(std::shared_ptr<int> target, std::chrono::milliseconds work)
{
    auto future = runBlockingTask([work] { std::this_thread::sleep_for(work); });
    co_await future;
    *target = 1;
}

QCoro::Task<void> failAfterThreadWork()
{
    auto future = runBlockingTask([] { throw std::runtime_error("store refused"); });
    co_await future;
}

} // namespace

TEST(DetachedTasks, DrainLetsStartedWorkEndAndSurvivesItsFailures)
{
    DetachedTasks tasks;
    auto written = std::make_shared<int>(0);
    tasks.start(writeAfterThreadWork(written, std::chrono::milliseconds(50)));
    tasks.start(failAfterThreadWork());
    EXPECT_EQ(tasks.running(), 2);

    EXPECT_TRUE(tasks.drain(std::chrono::seconds(10)));
    EXPECT_EQ(*written, 1);
    EXPECT_EQ(tasks.running(), 0);
}

TEST(DetachedTasks, DrainGivesUpAtItsBoundAndTheTaskStillCountsItselfOut)
{
    auto written = std::make_shared<int>(0);
    {
        auto tasks = std::make_unique<DetachedTasks>();
        tasks->start(writeAfterThreadWork(written, std::chrono::milliseconds(400)));
        EXPECT_FALSE(tasks->drain(std::chrono::milliseconds(20)));
        EXPECT_EQ(tasks->running(), 1);
    }
    // The owner is gone; the task ends later without touching it.
    EXPECT_TRUE(test::spinEventsUntil([&] { return *written == 1; }));
}
