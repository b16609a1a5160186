#include "agent/MCPAuthChild.h"
#include "agent/MCPHeadlessLogin.h"
#include "agent/ProcessTree.h"
#include "core/util/Clock.h"

#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace corvel;
using namespace corvel::test;

namespace {

MCPHeadlessLogin::Timings fastTimings()
{
    MCPHeadlessLogin::Timings t;
    t.redirectGraceSeconds = 0.5;
    t.exitPoll = std::chrono::milliseconds(20);
    return t;
}

std::shared_ptr<MCPHeadlessLogin> start(const QString &script, bool awaitsRedirect = false, Clock *clock = nullptr)
{
    auto child = MCPAuthChild::spawn(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script },
                                     { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } }, std::nullopt, true);
    return MCPHeadlessLogin::create(child, awaitsRedirect, clock, fastTimings());
}

QStringList drain(const std::shared_ptr<LineStream> &stream)
{
    QStringList lines;
    while (auto line = stream->next(std::chrono::seconds(10)))
        lines.append(*line);
    EXPECT_TRUE(stream->isFinished());
    return lines;
}

MCPAuthError loginErrorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const MCPAuthError &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return MCPAuthError::museNotFound();
}

} // namespace

TEST(MCPHeadlessLogin, LinesAndResult)
{
    struct Case
    {
        const char *script;
        QStringList lines;
        std::optional<QString> result;
        std::optional<MCPAuthError> error;
    };
    const Case cases[] = {
        { "printf 'one\\n  two \\t\\n   \\n\\377\\nthree\\r\\nlast'", { "one", "two", "three\r", "last" },
          QStringLiteral("last"), {} },
        { "true", {}, QStringLiteral("done"), {} },
        { "echo problem; exit 2", { "problem" }, {}, MCPAuthError::exited(2, QStringLiteral("problem")) },
    };
    for (const auto &c : cases) {
        auto login = start(QString::fromLatin1(c.script));
        EXPECT_EQ(drain(login->lines(std::nullopt, std::nullopt)), c.lines) << c.script;
        if (c.result)
            EXPECT_EQ(login->finish().result(), *c.result) << c.script;
        else
            EXPECT_EQ(loginErrorOf([&] { login->finishSync(); }), *c.error) << c.script;
    }
    // The carriage return before a line feed stays in the line, not in lastLine.
    auto login = start(QStringLiteral("printf 'crlf\\r\\n'"));
    drain(login->lines(std::nullopt, std::nullopt));
    EXPECT_EQ(login->finishSync(), QStringLiteral("crlf"));
}

TEST(MCPHeadlessLogin, OutputCaps)
{
    struct Case
    {
        const char *script;
        qsizetype delivered;
        bool fails;
    };
    const Case cases[] = {
        { "seq 10000", 10000, false },
        { "seq 10000; printf x", 10000, true },   // the 10,001st line, even without its line feed
        { "seq 10001", 10000, true },
        { "for i in $(seq 10001); do echo ' '; done", 0, true }, // blank lines count too
        { "head -c 262144 /dev/zero | tr '\\0' a; echo", 1, false },
        { "head -c 262145 /dev/zero | tr '\\0' a; echo", 0, true },
        { "head -c 262145 /dev/zero | tr '\\0' a; sleep 30", 0, true }, // a partial line that is too long
    };
    for (const auto &c : cases) {
        auto login = start(QString::fromLatin1(c.script));
        const QStringList lines = drain(login->lines(std::nullopt, std::nullopt));
        EXPECT_EQ(lines.size(), c.delivered) << c.script;
        if (c.fails) {
            EXPECT_EQ(loginErrorOf([&] { login->finishSync(); }), MCPAuthError::outputLimitExceeded()) << c.script;
            EXPECT_EQ(login->lastLine(), MCPAuthError::outputLimitExceeded().description());
            EXPECT_TRUE(eventually([&] { return login->process()->status().has_value(); })) << c.script;
        } else {
            EXPECT_NO_THROW(login->finishSync()) << c.script;
        }
    }
}

TEST(MCPHeadlessLogin, WatchdogsOnAnInjectedClock)
{
    ManualClock clock;
    {
        auto login = start(QStringLiteral("echo waiting; sleep 30"), false, &clock);
        auto stream = login->lines(30, std::nullopt);
        EXPECT_EQ(stream->next(std::chrono::seconds(5)), QStringLiteral("waiting"));
        clock.advance(std::chrono::seconds(29));
        EXPECT_FALSE(stream->isFinished());
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(drain(stream), QStringList());
        EXPECT_EQ(loginErrorOf([&] { login->finishSync(); }), MCPAuthError::promptTimedOut());
        EXPECT_TRUE(eventually([&] { return login->terminationCleanupComplete(); }));
    }
    {
        // A confirmed prompt keeps the stream open until the output ends.
        auto login = start(QStringLiteral("echo prompt; read x; echo got $x"), false, &clock);
        auto stream = login->lines(30, std::nullopt);
        EXPECT_EQ(stream->next(std::chrono::seconds(5)), QStringLiteral("prompt"));
        login->confirmPrompt();
        clock.advance(std::chrono::seconds(60));
        login->submit(QStringLiteral("  code-123 \n"));
        EXPECT_EQ(drain(stream), QStringList{ QStringLiteral("got code-123") });
        EXPECT_EQ(login->finishSync(), QStringLiteral("got code-123"));
    }
    {
        // With both time-outs only the command time-out is watched.
        auto login = start(QStringLiteral("sleep 30"), false, &clock);
        auto stream = login->lines(1, 10);
        clock.advance(std::chrono::seconds(5));
        EXPECT_FALSE(stream->isFinished());
        clock.advance(std::chrono::seconds(5));
        drain(stream);
        EXPECT_EQ(loginErrorOf([&] { login->finishSync(); }), MCPAuthError::commandTimedOut());
        // The first failure recorded is the one reported.
        EXPECT_EQ(loginErrorOf([&] { login->submit(QStringLiteral("late")); }), MCPAuthError::commandTimedOut());
    }
}

TEST(MCPHeadlessLogin, SubmitAndFinishFailures)
{
    auto login = start(QStringLiteral("read x; echo $x"));
    auto stream = login->lines(std::nullopt, std::nullopt);
    EXPECT_EQ(loginErrorOf([&] { login->submit(QStringLiteral(" \n\t")); }), MCPAuthError::cancelled());
    login->submit(QStringLiteral("value"));
    EXPECT_EQ(login->finishSync(), QStringLiteral("value"));

    // A deadline already past while the child runs stops the tree first.
    auto slow = start(QStringLiteral("sleep 30"));
    const pid_t pid = slow->process()->pid();
    EXPECT_EQ(loginErrorOf([&] { slow->finishSync(std::chrono::steady_clock::now() - std::chrono::seconds(1)); }),
              MCPAuthError::commandTimedOut());
    EXPECT_FALSE(isAlive(pid));

    // Cancelling the wait, and finishing after terminate(), report cancelled.
    auto waiting = start(QStringLiteral("sleep 30"));
    CancellationToken cancel;
    auto future = waiting->finish(std::nullopt, cancel);
    cancel.cancel();
    EXPECT_EQ(loginErrorOf([&] { future.waitForFinished(); }), MCPAuthError::cancelled());
    auto terminated = start(QStringLiteral("sleep 30"));
    terminated->terminate();
    EXPECT_EQ(loginErrorOf([&] { terminated->finishSync(); }), MCPAuthError::cancelled());

    // Writing to a child that has gone fails with an error instead of SIGPIPE.
    auto gone = start(QStringLiteral("exec 0<&-; exit 0"));
    EXPECT_TRUE(eventually([&] { return gone->process()->status().has_value(); }));
    EXPECT_EQ(loginErrorOf([&] { gone->submit(QStringLiteral("x")); }).kind(), MCPAuthError::Kind::LaunchFailed);
}

TEST(MCPHeadlessLogin, ARedirectWorkerThatLingersIsStopped)
{
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    auto login = start(QStringLiteral("read x; (sleep 30 & echo $! > %1); echo handed off").arg(pidFile), true);
    auto stream = login->lines(std::nullopt, std::nullopt);
    login->submit(QStringLiteral("https://example.invalid/cb"));
    EXPECT_EQ(loginErrorOf([&] { login->finishSync(); }),
              MCPAuthError::exited(-1, QStringLiteral("redirect worker did not finish")));
    EXPECT_FALSE(isAlive(pidFromFile(pidFile)));
}

TEST(MCPHeadlessLogin, TreeTerminationReachesAGrandchildInAnotherSession)
{
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    // The grandchild leaves the session, ignores SIGTERM and holds the output pipe.
    auto login = start(QStringLiteral("setsid sh -c 'trap \"\" TERM; echo $$ > %1; exec sleep 30' & wait").arg(pidFile));
    auto stream = login->lines(std::nullopt, std::nullopt);
    const pid_t grandchild = pidFromFile(pidFile);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(eventually([&] { return ProcessTable::read(grandchild)->session == grandchild; }));
    const auto descendants = MCPHeadlessLogin::ownedDescendants(login->process()->pid());
    ASSERT_EQ(descendants.size(), 1u);
    EXPECT_EQ(descendants[0].pid, grandchild);

    bool ok = false;
    const double elapsed = secondsOf([&] { ok = login->terminateTreeAndWait().result(); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(login->terminationCleanupComplete());
    EXPECT_TRUE(login->isTerminated());
    EXPECT_GT(elapsed, 0.25);
    EXPECT_FALSE(isAlive(grandchild));
    drain(stream); // the pipe closed with the last holder

    // Captured jobs that have already exited: true once the session is clean.
    auto quick = start(QStringLiteral("exit 0"));
    EXPECT_TRUE(eventually([&] { return quick->process()->status().has_value(); }));
    EXPECT_TRUE(quick->terminateTreeAndWaitSync(std::vector<OwnedJob>{ descendants }));
}

// --- A pid handed on, in a pid namespace of its own ---------------------------
//
// Once an ended child has been reaped the system may give its pid to any new
// process, which then has the child's session id, and its children name it as
// their parent. The case re-runs this binary in a new user and pid namespace,
// where the next pid can be chosen, so the stranger gets exactly that pid.

namespace {

bool insidePidNamespace()
{
    return qEnvironmentVariableIsSet("CORVEL_PID_NS");
}

} // namespace

TEST(MCPHeadlessLogin, RunsThePidReuseCasesInANamespace)
{
    if (insidePidNamespace())
        GTEST_SKIP();
    const QString self = QCoreApplication::applicationFilePath();
    const auto probe = test::run({ QStringLiteral("unshare"), QStringLiteral("-rpf"), QStringLiteral("--mount-proc"),
                                   QStringLiteral("/bin/true") });
    if (probe.status != 0)
        GTEST_SKIP() << "no user and pid namespaces here: " << probe.err.toStdString();
    const auto result = test::run({ QStringLiteral("unshare"), QStringLiteral("-rpf"), QStringLiteral("--mount-proc"), self,
                                    QStringLiteral("--gtest_filter=PidHandedOn.*") },
                                  {}, { { QStringLiteral("CORVEL_PID_NS"), QStringLiteral("1") } });
    EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("[  PASSED  ]")) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains("SKIPPED")) << result.out.toStdString();
}

TEST(PidHandedOn, AStrangerGivenAnEndedChildsPidIsNeverSignalled)
{
    if (!insidePidNamespace())
        GTEST_SKIP() << "runs inside its own pid namespace";
    // A sign-in waiting for its address whose CLI gave up and exited.
    auto login = start(QStringLiteral("exit 0"), true);
    const std::shared_ptr<MCPAuthChild> child = login->process();
    ASSERT_TRUE(eventually([&] { return child->status().has_value(); }));
    const pid_t handedOn = child->pid();

    // The next process gets the ended child's pid and leads a session of its
    // own, with a child of its own.
    QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    ASSERT_TRUE(lastPid.open(QIODevice::WriteOnly));
    ASSERT_GT(lastPid.write(QByteArray::number(handedOn - 1)), 0);
    lastPid.close();
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    const auto stranger = MCPAuthChild::spawn(QStringLiteral("/bin/sh"),
                                              { QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > %1; wait").arg(pidFile) },
                                              { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } }, std::nullopt, false);
    ASSERT_EQ(stranger->pid(), handedOn);
    const pid_t strangersChild = pidFromFile(pidFile);
    ASSERT_GT(strangersChild, 0);

    // Every way the ended child's tree is stopped or looked at.
    ASSERT_EQ(MCPHeadlessLogin::ownedDescendants(handedOn).size(), 1u); // the stranger's own, by parent link
    login->terminate();
    EXPECT_TRUE(login->terminationJobs().empty());
    EXPECT_TRUE(login->terminateTreeAndWaitSync());
    child->signalSession(SIGKILL);
    EXPECT_TRUE(child->cleanupSessionSync());
    EXPECT_TRUE(child->sessionJobs().empty());

    EXPECT_TRUE(isAlive(handedOn));
    EXPECT_TRUE(isAlive(strangersChild));
    EXPECT_TRUE(stranger->cleanupSessionSync());
}
