#include "agent/ProcessGroupRunner.h"

#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

using namespace corvel;
using namespace corvel::test;
using Failure = ProcessGroupRunner::Failure;

namespace {

ProcessGroupRunner::Options shell(const QString &script, double timeout = 10)
{
    ProcessGroupRunner::Options o;
    o.executable = QStringLiteral("/bin/sh");
    o.arguments = { QStringLiteral("-c"), script };
    o.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    o.timeoutSeconds = timeout;
    o.timings.killAfterTimeoutSeconds = 0.3;
    o.timings.drainAfterExitSeconds = 0.3;
    return o;
}

Failure::Kind failureOf(const ProcessGroupRunner::Options &o)
{
    try {
        ProcessGroupRunner::runSync(o);
    } catch (const Failure &f) {
        return f.kind();
    }
    ADD_FAILURE() << "no failure";
    return Failure::Kind::Spawn;
}

} // namespace

TEST(ProcessGroupRunner, StatusesAndStandardInput)
{
    ScopedEnv mark("MARK", QByteArray("leaked"));
    struct Case
    {
        const char *script;
        int status;
        QByteArray out;
    };
    const Case cases[] = {
        { "exit 3", 3, "" },
        { "kill -TERM $$", 143, "" },
        { "kill -KILL $$", 137, "" },
        { "cat; echo done", 0, "done\n" },          // /dev/null: end of input at once
        { "printf '%s' \"$MARK\"", 0, "" },          // nothing of ours is inherited
        // A session of its own: no terminal to ask a question on and wait.
        { R"sh([ "$(cut -d' ' -f6 /proc/$$/stat)" = "$$" ] && echo own-session)sh", 0, "own-session\n" },
    };
    for (const auto &c : cases) {
        const auto out = ProcessGroupRunner::runSync(shell(QString::fromLatin1(c.script)));
        EXPECT_EQ(out.status, c.status) << c.script;
        EXPECT_EQ(out.stdout, c.out) << c.script;
    }
    auto o = shell(QStringLiteral("tr a-z A-Z; pwd"));
    o.stdin = QByteArray("hello\n");
    o.workingDirectory = QStringLiteral("/usr");
    EXPECT_EQ(ProcessGroupRunner::runSync(o).stdout, "HELLO\n/usr\n");

    // A child that never reads its input does not hold the run.
    auto big = shell(QStringLiteral("exit 0"));
    big.stdin = QByteArray(4 << 20, 'x');
    EXPECT_EQ(ProcessGroupRunner::run(big).result().status, 0);
}

TEST(ProcessGroupRunner, CapsKeepTheHeadOfOutputAndTheTailOfErrors)
{
    auto o = shell(QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' a; printf 'x%.0s' $(seq 20000) >&2; "
                                  "printf END >&2"));
    o.stdoutCap = 1000000;
    o.stderrTailCap = 8192;
    std::atomic<qint64> seenOut = 0, seenErr = 0;
    o.onChunk = [&](const QByteArray &chunk, bool isStdout) { (isStdout ? seenOut : seenErr) += chunk.size(); };
    const auto out = ProcessGroupRunner::runSync(o);
    EXPECT_EQ(out.stdout, QByteArray(1000000, 'a'));
    EXPECT_EQ(seenOut.load(), 3000000);
    EXPECT_EQ(seenErr.load(), 20003);
    EXPECT_EQ(out.stderrTail.size(), 8192);
    EXPECT_TRUE(out.stderrTail.endsWith("xxEND"));

    auto none = shell(QStringLiteral("echo hi; echo err >&2"));
    none.stdoutCap = -5;
    none.stderrTailCap = -1;
    const auto empty = ProcessGroupRunner::runSync(none);
    EXPECT_TRUE(empty.stdout.isEmpty());
    EXPECT_TRUE(empty.stderrTail.isEmpty());
}

TEST(ProcessGroupRunner, SpawnFailures)
{
    TempDir dir;
    const QString plain = dir.file(QStringLiteral("plain"));
    writeFile(plain, "echo not executable\n");
    struct Case
    {
        QString executable;
        std::optional<QString> folder;
        QString message;
    };
    const Case cases[] = {
        { QStringLiteral("/nonexistent/tool"), std::nullopt, QStringLiteral("No such file or directory") },
        { QStringLiteral("/bin/sh"), QStringLiteral("/nonexistent/folder"), QStringLiteral("No such file or directory") },
        { plain, std::nullopt, QStringLiteral("Permission denied") },
    };
    for (const auto &c : cases) {
        auto o = shell(QStringLiteral("exit 0"));
        o.executable = c.executable;
        o.workingDirectory = c.folder;
        try {
            ProcessGroupRunner::runSync(o);
            ADD_FAILURE() << c.executable.toStdString();
        } catch (const Failure &f) {
            EXPECT_EQ(f, Failure::spawn(c.message)) << f.description().toStdString();
        }
    }
}

TEST(ProcessGroupRunner, TimeOutsStopTheWholeGroup)
{
    // Exits on SIGTERM, still a time-out.
    EXPECT_EQ(failureOf(shell(QStringLiteral("sleep 30"), 0.2)), Failure::Kind::TimedOut);
    // A time-out of 0 fires on the first pass.
    EXPECT_EQ(failureOf(shell(QStringLiteral("sleep 30"), 0)), Failure::Kind::TimedOut);

    // A program and its child that both ignore SIGTERM, the child holding the
    // output pipe: both get SIGKILL after the kill delay. The time-out leaves
    // a loaded machine time to start the shell and set its trap (it writes
    // the file after), or SIGTERM alone would end it.
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    double elapsed = secondsOf([&] {
        EXPECT_EQ(failureOf(shell(QStringLiteral("trap '' TERM; sleep 30 & echo $! > %1; wait").arg(pidFile), 2)),
                  Failure::Kind::TimedOut);
    });
    ASSERT_TRUE(QFile::exists(pidFile)) << "the shell had not set its trap when the time-out came";
    EXPECT_GT(elapsed, 2.25);
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    EXPECT_TRUE(eventually([&] { return !isAlive(pidFromFile(pidFile)); }));
}

// A member of the group that ignores SIGTERM and has let go of the output
// pipes is not held by them: the program leaves on SIGTERM, the pipes close,
// and the member must still get its SIGKILL when the grace is over.
TEST(ProcessGroupRunner, ATimeOutOrCancelKillsAMemberThatIgnoresSIGTERMAndLeftThePipes)
{
    TempDir dir;
    for (const bool cancel : { false, true }) {
        const QString pidFile = dir.file(cancel ? QStringLiteral("cancel") : QStringLiteral("timeout"));
        // The member writes its pid once its trap is set.
        auto o = shell(QStringLiteral("sh -c 'trap \"\" TERM; echo $$ > %1; exec sleep 30' </dev/null >/dev/null 2>&1 & "
                                      "sleep 30")
                               .arg(pidFile),
                       cancel ? 30 : 2);
        o.cancelGraceSeconds = 0.3;
        auto future = ProcessGroupRunner::run(o);
        const pid_t member = pidFromFile(pidFile, 10);
        ASSERT_GT(member, 0) << cancel;
        if (cancel)
            o.cancel.cancel();
        try {
            future.waitForFinished();
            ADD_FAILURE() << "no failure";
        } catch (const Failure &f) {
            EXPECT_EQ(f.kind(), cancel ? Failure::Kind::Cancelled : Failure::Kind::TimedOut);
        }
        EXPECT_TRUE(eventually([&] { return !isAlive(member); }, 10)) << (cancel ? "cancel" : "time-out");
        ::kill(member, SIGKILL);
    }
}

TEST(ProcessGroupRunner, ADescendantHoldingTheOutputIsKilledAfterTheProgramExits)
{
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    ProcessGroupRunner::Output out;
    const double elapsed = secondsOf([&] {
        out = ProcessGroupRunner::runSync(
                shell(QStringLiteral("(trap '' TERM; exec sleep 30) & echo $! > %1; echo started; exit 4").arg(pidFile)));
    });
    EXPECT_EQ(out.status, 4);
    EXPECT_EQ(out.stdout, "started\n");
    EXPECT_GT(elapsed, 0.25);
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    EXPECT_TRUE(eventually([&] { return !isAlive(pidFromFile(pidFile)); }));
}

TEST(ProcessGroupRunner, CancellationSignalsTheGroupAndWinsOverATimeOut)
{
    struct Case
    {
        const char *setup; // runs before the process marks itself started
        const char *script;
        double grace;
        double atLeast, atMost;
    };
    const Case cases[] = {
        // Leaves on SIGTERM at once, long before the grace ends.
        { "", "sleep 30", 25, 0.0, 12 },
        // Needs SIGKILL after the grace, and the time-out strikes within it
        // (its own SIGKILL would follow 0.3 s later, after the grace's).
        { "trap '' TERM; ", "sleep 30 & wait", 2.15, 2.15, longBeforeTheSleepEnds },
        // SIGKILL at once.
        { "trap '' TERM; ", "sleep 30 & wait", 0, 0.0, longBeforeTheSleepEnds },
    };
    // Long enough that a loaded machine still starts the shell before it
    // (else the group is ended before it marks itself started), shorter
    // than the grace above.
    constexpr double timeout = 2;
    TempDir dir;
    int run = 0;
    for (const auto &c : cases) {
        const QString started = dir.file(QStringLiteral("started-%1").arg(++run));
        auto o = shell(QString::fromLatin1(c.setup) + QStringLiteral("touch '") + started + QStringLiteral("'; ")
                               + QString::fromLatin1(c.script),
                       timeout);
        o.cancelGraceSeconds = c.grace;
        auto future = ProcessGroupRunner::run(o);
        ASSERT_TRUE(eventually([&] { return QFile::exists(started); })) << c.script;
        o.cancel.cancel();
        double elapsed = secondsOf([&] {
            try {
                future.waitForFinished();
                ADD_FAILURE() << "no failure";
            } catch (const Failure &f) {
                EXPECT_EQ(f.kind(), Failure::Kind::Cancelled) << c.script;
            }
        });
        EXPECT_GE(elapsed, c.atLeast - 0.1) << c.script;
        EXPECT_LE(elapsed, c.atMost) << c.script;
    }
}

TEST(ProcessGroupRunner, StreamingDeliversCleanLinesOnTheMainThreadBeforeReturning)
{
    QStringList lines;
    const auto mainThread = std::this_thread::get_id();
    bool offThread = false;
    // Output and errors come through pipes of their own: the script writes
    // its error only once the lines before it have arrived, and its last
    // line once the error has, so their order is the script's at any load.
    TempDir dir;
    const QString outputSeen = dir.file(QStringLiteral("output-seen"));
    const QString errorSeen = dir.file(QStringLiteral("error-seen"));
    auto onLine = [&](const QString &line) {
        offThread = offThread || std::this_thread::get_id() != mainThread;
        lines.append(line);
        if (line == u"two")
            writeFile(outputSeen, {});
        if (line == u"err")
            writeFile(errorSeen, {});
    };
    auto future = ProcessGroupRunner::runStreaming(
            shell(QStringLiteral("printf 'one\\r\\n\\033[32mtwo\\033[0m\\n   \\n'; "
                                 "while [ ! -e %1 ]; do sleep 0.01; done; echo err >&2; "
                                 "while [ ! -e %2 ]; do sleep 0.01; done; printf 'no newline'")
                          .arg(outputSeen, errorSeen)),
            onLine);
    pumpUntilFinished(future);
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result().status, 0);
    EXPECT_EQ(lines, (QStringList{ QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("err"),
                                   QStringLiteral("no newline") }));
    EXPECT_FALSE(offThread);

    // On a time-out every line read so far is delivered before the failure.
    lines.clear();
    auto timed = ProcessGroupRunner::runStreaming(shell(QStringLiteral("echo a; echo b; printf c; sleep 30"), 0.3), onLine);
    pumpUntilFinished(timed);
    EXPECT_THROW(timed.waitForFinished(), Failure);
    EXPECT_EQ(lines, (QStringList{ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
}

// A context that goes mid-run hears nothing more, and the run still ends.
TEST(ProcessGroupRunner, StreamingToAContextThatIsGoneDeliversNothingAndFinishes)
{
    QStringList lines;
    auto context = std::make_unique<QObject>();
    auto future = ProcessGroupRunner::runStreaming(
            shell(QStringLiteral("echo first; sleep 0.3; echo second; echo third")),
            [&](const QString &line) {
                lines.append(line);
                context.reset();
            },
            context.get());
    pumpUntilFinished(future);
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(future.result().status, 0);
    EXPECT_EQ(lines, QStringList{ QStringLiteral("first") });
}
