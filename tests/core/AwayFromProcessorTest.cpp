#include "core/util/AwayFromProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace corvel;

namespace {

cpu_set_t allowedNow()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    return set;
}

} // namespace

TEST(AwayFromProcessor, KeepsTheThreadOffTheProcessorForTheScopeAndGivesItBackAfter)
{
    // On a thread of its own, so that the test's main thread is never narrowed.
    std::thread([] {
        const cpu_set_t before = allowedNow();
        if (CPU_COUNT(&before) < 2)
            GTEST_SKIP() << "a single processor: nowhere else to go";
        const int here = AwayFromProcessor::current();
        ASSERT_GE(here, 0);
        {
            const AwayFromProcessor away(here);
            const cpu_set_t during = allowedNow();
            EXPECT_FALSE(CPU_ISSET(here, &during));
            EXPECT_EQ(CPU_COUNT(&during), CPU_COUNT(&before) - 1);
            EXPECT_NE(AwayFromProcessor::current(), here);
            // The process's processors are still counted whole.
            EXPECT_EQ(AwayFromProcessor::processProcessors(), CPU_COUNT(&before));
        }
        cpu_set_t after = allowedNow();
        EXPECT_TRUE(CPU_EQUAL(&after, &before));

        // No processor known, or one the thread may not use anyway: nothing changes.
        for (const int processor : { -1, CPU_SETSIZE + 1 }) {
            const AwayFromProcessor nothing(processor);
            after = allowedNow();
            EXPECT_TRUE(CPU_EQUAL(&after, &before)) << processor;
        }
    }).join();
}
