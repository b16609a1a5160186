/*
 * Checks how descendants of a process are found and when a recorded one may be signalled. The
 * first tests pass in listing text and start time readers, so their results don't depend on what
 * is running. The last spawns a real shell with two children, and shows that a job is a pid paired
 * with its start time, which must both match before a signal is sent.
 */
#include "agent/ProcessTree.h"
#include "core/process/ProcessTable.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"

#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

TEST(ProcessTree, DescendantsFromAListing)
{
    // The header and the garbage line are skipped, tabs separate as well as spaces, and text after
    // the second column is ignored.
    const QString listing = QStringLiteral("  PID  PPID\n"
                                           "  100     1\n"
                                           "  200   100 extra\n"
                                           "  300   200\n"
                                           "\t400\t100\n"
                                           "garbage line\n");
    struct Case
    {
        pid_t root;
        std::vector<pid_t> expected;
    };
    // Process 300 counts for root 100 through 200, its parent, while the root itself is not in the
    // result.
    const Case cases[] = {
        { 100, { 200, 300, 400 } }, // ascending, although the walk meets 400 first
        { 200, { 300 } },
        { 999, {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcessTree::descendantPIDs(c.root, listing), c.expected) << c.root;
    EXPECT_TRUE(ProcessTree::descendantPIDs(100, QStringLiteral("  PID  PPID\n")).empty());
    EXPECT_TRUE(ProcessTree::liveDescendantPIDs(100, [] { return QString(); }).empty());
    // A listing that (wrongly) links processes in a circle does not loop.
    EXPECT_EQ(ProcessTree::descendantPIDs(1, QStringLiteral("2 1\n3 2\n2 3\n")), (std::vector<pid_t>{ 2, 3 }));
}

TEST(ProcessTree, UnknownStartTimesGiveJobsThatAreNeverOwned)
{
    // An unknown start time is stored as 0. The reader below returns 0 as well, so equal values
    // alone are not enough for ownership.
    const auto jobs = ProcessTree::liveDescendantJobsSync(
            1, [] { return QStringLiteral("PID PPID\n5 1\n6 5\n"); }, [](pid_t) { return std::nullopt; });
    ASSERT_EQ(jobs, (std::vector<OwnedJob>{ { 5, 0 }, { 6, 0 } }));
    EXPECT_FALSE(ProcessTree::isOwned(jobs[0], [](pid_t) { return quint64(0); }));
}

TEST(ProcessTree, StartTimesIdentifyLiveProcessesAndEndWithThem)
{
    // The value is in microseconds, and reading it twice must give the same number, since
    // ownership compares it exactly.
    const auto self = ProcessTree::processStartTime(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(ProcessTree::processStartTime(::getpid()), self);
    // Close to now: seconds since the epoch, not since boot.
    EXPECT_GT(*self, quint64(1600000000) * 1000000);

    SpawnOptions o;
    o.executable = QStringLiteral("/bin/sh");
    // The trailing wait keeps the shell alive as the parent of both sleeps.
    o.arguments = { QStringLiteral("-c"), QStringLiteral("sleep 30 & sleep 30 & wait") };
    o.stdoutMode = o.stderrMode = StreamMode::Null;
    auto child = ChildProcess::spawn(o);
    std::vector<OwnedJob> jobs;
    // The shell forks after spawn has returned, so the listing is polled until both children show
    // up.
    ASSERT_TRUE(eventually([&] {
        jobs = ProcessTree::liveDescendantJobsSync(child->pid());
        return jobs.size() == 2;
    }));
    for (const auto &job : jobs) {
        EXPECT_TRUE(ProcessTree::isOwned(job));
        EXPECT_EQ(ProcessTable::read(job.pid)->parent, child->pid());
    }
    // A recorded start time that no longer matches is not signalled.
    EXPECT_FALSE(ProcessTree::signalIfOwned({ jobs[0].pid, jobs[0].startTime + 1 }, SIGKILL));
    EXPECT_TRUE(isAlive(jobs[0].pid));

    // With both sleeps gone the shell's wait returns and the shell ends, which lets the next step
    // collect it.
    for (const auto &job : jobs)
        EXPECT_TRUE(ProcessTree::signalIfOwned(job, SIGKILL));
    ChildReaper::waitSync(*child, 5, 1);
    EXPECT_TRUE(eventually([&] { return !ProcessTree::isOwned(jobs[0]) && !ProcessTree::isOwned(jobs[1]); }));
    EXPECT_FALSE(ProcessTree::processStartTime(jobs[0].pid).has_value());
}
