#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

using namespace corvel;
using Outcome = ChildReaper::Outcome;

namespace {

std::shared_ptr<ChildProcess> shell(const QString &script, StreamMode out = StreamMode::Null)
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/sh");
    o.arguments = { QStringLiteral("-c"), script };
    o.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    o.stdoutMode = out;
    o.stderrMode = StreamMode::Null;
    return ChildProcess::spawn(o);
}

double secondsOf(auto f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(ChildReaper, OutcomesOfChildrenThatEndOrAreStopped)
{
    struct Case
    {
        const char *script;
        double timeout;
        Outcome expected;
    };
    const Case cases[] = {
        { "exit 3", 5, Outcome::exited(3) },
        { "kill -SEGV $$", 5, Outcome::exited(139) },
        { "exec sleep 30", 0.1, Outcome::killed() },             // ends on SIGTERM
        { "trap '' TERM; exec sleep 30", 0.1, Outcome::killed() }, // ignores it: needs SIGKILL
    };
    for (const auto &c : cases) {
        auto child = shell(QString::fromLatin1(c.script));
        const Outcome o = ChildReaper::waitSync(*child, c.timeout, 0.3);
        EXPECT_EQ(o, c.expected) << c.script;
        EXPECT_EQ(o.timedOut(), c.expected.kind() != Outcome::Kind::Exited);
    }
}

TEST(ChildReaper, TerminateOfAnEndedChildSendsNothing)
{
    auto child = shell(QStringLiteral("exit 7"));
    ASSERT_TRUE(child->waitFor(5000));
    EXPECT_EQ(ChildReaper::terminateSync(*child, 1), Outcome::exited(7));
    EXPECT_EQ(ChildReaper::terminate(child, 1).result(), Outcome::exited(7));
}

TEST(ChildReaper, GroupTargetStopsGrandchildrenToo)
{
    // The grandchild ignores SIGTERM and holds the pipe open: only the group's
    // SIGKILL ends it, and only then does the pipe close. It says so once its
    // trap is set, and the time-out starts only then: on a loaded machine the
    // shell had not yet written anything 0.2 s after it was started.
    auto child = shell(QStringLiteral("(trap '' TERM; echo started; exec sleep 30) & wait"), StreamMode::Pipe);
    PipeCollector out(child->takeStdout(), 1000);
    ASSERT_TRUE(corvel::test::eventually([&] { return out.byteCount() == 8; }));
    double elapsed = secondsOf([&] {
        EXPECT_TRUE(ChildReaper::waitSync(*child, 0.2, 0.3, ChildReaper::Target::Group).timedOut());
        EXPECT_EQ(out.valueSync(5), "started\n");
    });
    EXPECT_LT(elapsed, corvel::test::longBeforeTheSleepEnds);
}

TEST(PipeCollector, KeepsTheCapCountsEverythingAndNeverStallsTheWriter)
{
    struct Case
    {
        qint64 bytes, limit;
    };
    for (const Case c : { Case{ 250000, 100000 }, Case{ 100000, 100000 }, Case{ 10, 0 }, Case{ 0, 10 } }) {
        auto child = shell(QStringLiteral("head -c %1 /dev/zero").arg(c.bytes), StreamMode::Pipe);
        PipeCollector collector(child->takeStdout(), c.limit);
        EXPECT_EQ(ChildReaper::waitSync(*child, 10, 1), Outcome::exited(0));
        const QByteArray kept = collector.value().result();
        EXPECT_EQ(kept.size(), std::min(c.bytes, c.limit));
        EXPECT_EQ(collector.byteCount(), c.bytes);
        EXPECT_EQ(collector.overflowed(), c.bytes > c.limit);
    }
}

TEST(PipeCollector, ADeadlineFinishesTheCollector)
{
    auto child = shell(QStringLiteral("echo first; exec sleep 30"), StreamMode::Pipe);
    PipeCollector collector(child->takeStdout(), 100);
    // The deadline is about the pipe left open, not about how soon a loaded
    // machine runs the shell: the line is there before the deadline starts.
    ASSERT_TRUE(corvel::test::eventually([&] { return collector.byteCount() == 6; }));
    const double elapsed = secondsOf([&] { EXPECT_EQ(collector.valueSync(0.5), "first\n"); });
    EXPECT_LT(elapsed, corvel::test::longBeforeTheSleepEnds);
    EXPECT_TRUE(collector.isDone());
    EXPECT_EQ(collector.value().result(), "first\n");
    ChildReaper::terminateSync(*child, 1);
}
