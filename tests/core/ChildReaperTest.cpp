#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

// A child started when this process had no descriptor left for its pidfd:
// every slot below a lowered limit is taken for the spawn. Its streams are
// this process's own, as opening /dev/null for them would need a slot too.
std::shared_ptr<ChildProcess> shellWithoutPidfd(const QString &script)
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/sh");
    o.arguments = { QStringLiteral("-c"), script };
    o.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    o.stdinMode = o.stdoutMode = o.stderrMode = StreamMode::Inherit;
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    // The lowest free slot: every one below it is taken already.
    const int last = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit full = old;
    full.rlim_cur = rlim_t(last + 1);
    ::setrlimit(RLIMIT_NOFILE, &full);
    std::shared_ptr<ChildProcess> child;
    std::exception_ptr failure;
    try {
        child = ChildProcess::spawn(o);
    } catch (...) {
        failure = std::current_exception();
    }
    ::setrlimit(RLIMIT_NOFILE, &old);
    ::close(last);
    if (failure)
        std::rethrow_exception(failure);
    return child;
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

TEST(ChildReaper, StopsAChildThatHasNoPidfd)
{
    // Without a pidfd the stop sequence still reaches the child, which
    // otherwise ran on, "survived", long after its time-out.
    for (const char *script : { "exec sleep 30", "trap '' TERM; exec sleep 30" }) {
        auto child = shellWithoutPidfd(QString::fromLatin1(script));
        ASSERT_LT(child->pidfd(), 0) << "the spawn found a descriptor for the pidfd";
        double elapsed = secondsOf([&] { EXPECT_EQ(ChildReaper::waitSync(*child, 0.1, 0.3), Outcome::killed()) << script; });
        EXPECT_LT(elapsed, corvel::test::longBeforeTheSleepEnds);
        EXPECT_FALSE(child->isRunning());
    }
    auto child = shellWithoutPidfd(QStringLiteral("exit 5"));
    EXPECT_EQ(ChildReaper::waitSync(*child, 10, 1), Outcome::exited(5));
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
