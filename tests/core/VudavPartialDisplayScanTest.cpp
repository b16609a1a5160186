#include "core/review/VudavPartialDisplayScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace corvel;

TEST(VudavPartialDisplayScan, AtMostFourDiffsRunAtOnceStartedInOrderAndAFailedOneCountsAsShownInPart)
{
    QStringList paths;
    for (int i = 0; i < 10; ++i)
        paths.append(QStringLiteral("f%1.txt").arg(i));
    std::atomic<int> running{ 0 };
    std::atomic<int> busiest{ 0 };
    std::mutex startedLock;
    QStringList started;
    const auto diff = [&](const QString &path) -> QString {
        {
            std::lock_guard lock(startedLock);
            started.append(path);
        }
        const int now = ++running;
        int seen = busiest.load();
        while (now > seen && !busiest.compare_exchange_weak(seen, now)) {
        }
        // Every diff holds its worker until four have run at once, so the
        // count does not depend on how fast a busy machine starts threads;
        // the deadline only ends a scan that never gets that wide.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (busiest.load() < 4 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Still busy a while, so a fifth worker would overlap and be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        if (path == QLatin1String("f3.txt"))
            throw std::runtime_error("git timed out");
        if (path == QLatin1String("f7.txt"))
            return QStringLiteral("diff --git a/f7.txt b/f7.txt\nBinary files a/f7.txt and b/f7.txt differ\n");
        return QStringLiteral("@@ -1 +1 @@\n-old\n+new\n");
    };

    const QStringList partial = VudavPartialDisplayScan::scan(paths, VudavPartialDisplayScan::defaultWidth, diff);

    EXPECT_EQ(partial, QStringList({ QStringLiteral("f3.txt"), QStringLiteral("f7.txt") }));
    EXPECT_EQ(busiest.load(), 4);
    ASSERT_EQ(started.size(), 10);
    // The first four paths are the ones that start together.
    QStringList first = started.mid(0, 4);
    first.sort();
    EXPECT_EQ(first, paths.mid(0, 4));
}

TEST(VudavPartialDisplayScan, NoPathsRunNothing)
{
    bool called = false;
    EXPECT_EQ(VudavPartialDisplayScan::scan({}, 4, [&](const QString &) {
        called = true;
        return QString();
    }),
              QStringList());
    EXPECT_FALSE(called);
}
