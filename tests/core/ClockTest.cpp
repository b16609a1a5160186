/*
 * Logs which callback ran and what the clock read at that moment, then checks order and times
 * after two manual advances.
 */
#include "core/util/Clock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvel;
using namespace std::chrono_literals;

TEST(ManualClock, RunsCallbacksInDeadlineOrderAtTheirMoment)
{
    ManualClock clock;
    const Date start = clock.now();
    std::vector<std::pair<int, double>> fired;
    clock.schedule(2s, [&] { fired.push_back({ 2, clock.now().secondsSince(start) }); });
    const auto cancelled = clock.schedule(1500ms, [&] { fired.push_back({ 99, 0 }); });
    clock.schedule(1s, [&] {
        fired.push_back({ 1, clock.now().secondsSince(start) });
        // Counted from the 1 s the clock shows here, this falls due at 1.5 s, inside the same
        // advance.
        clock.schedule(500ms, [&] { fired.push_back({ 3, clock.now().secondsSince(start) }); });
    });
    clock.cancel(cancelled);
    clock.advance(1999ms);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, 1.0));
    EXPECT_EQ(fired[1], std::make_pair(3, 1.5));
    // 1999 ms plus 1 ms lands exactly on the 2 s deadline, which counts as due.
    clock.advance(1ms);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2], std::make_pair(2, 2.0));
    EXPECT_EQ(clock.pendingCount(), 0u);
}
