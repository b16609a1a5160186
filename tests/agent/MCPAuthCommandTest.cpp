/*
 * Runs real shell scripts to check how a child is started in a session of its own, waited for and
 * cleaned up, and how a command turns the child's output and ending into one result line or an
 * MCPAuthError. The MCPAuthChild tests drive spawn, status and cleanup directly; the
 * MCPAuthCommand tests go through run and runSync, with a holder where the run is to be cancelled.
 * Scripts that leave a background sleep write its pid to a file, so that a test can look for that
 * process after the run has ended.
 */
#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthCommand.h"
#include "agent/MCPAuthError.h"
#include "core/process/PipeCollector.h"

#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <csignal>
#include <fcntl.h>

using namespace corvel;
using namespace corvel::test;

namespace {

MCPAuthCommand authShell(const QString &script)
{
    return { QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script },
             { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } } };
}

// Catches MCPAuthError alone; another exception type passes through and fails the test by itself.
// The value after ADD_FAILURE only gives the function something to return.
MCPAuthError errorOf(const std::function<void()> &f)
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

TEST(MCPAuthChild, SpawnsInASessionOfItsOwnWithMergedOutput)
{
    // A descriptor this process opened without close-on-exec stays out of the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // The cat in the script ends only when standard input does, so the lines after it also show
    // that the child was not left with an open input.
    auto child = MCPAuthChild::spawn(
            QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; cat; echo $(ls /proc/self/fd); "
                                                   "ps -o sid= -p $$") },
            { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } }, QStringLiteral("/"), false);
    ::close(leaked);
    PipeCollector out(child->takeOutput(), 1 << 20);
    const QList<QByteArray> lines = out.valueSync(5).split('\n');
    EXPECT_EQ(lines[0], "out");
    EXPECT_EQ(lines[1], "err");
    EXPECT_EQ(lines[2], "0 1 2 3"); // 3 is ls's own listing of /proc/self/fd
    // A session's id is the pid of the process that leads it, so equal numbers mean the child
    // leads its own. ps may pad the number, hence the trim.
    EXPECT_EQ(lines[3].trimmed().toInt(), child->pid());
    EXPECT_TRUE(eventually([&] { return child->status() == 0; }));
    EXPECT_TRUE(child->sessionJobs().empty());
}

TEST(MCPAuthChild, SpawnFailuresLeaveNothing)
{
    const auto error = errorOf([] {
        MCPAuthChild::spawn(QStringLiteral("/bin/sh"), {}, {}, QStringLiteral("/nonexistent/folder"), false);
    });
    // /bin/sh exists, so the missing working folder is what this error reports.
    EXPECT_EQ(error, MCPAuthError::launchFailed(QStringLiteral("No such file or directory")));
    EXPECT_EQ(error.description(), QStringLiteral("would not start: No such file or directory"));
}

// A wait for the child's end returns when it ends, not when the time given
// runs out; a child still running is waited for no longer than that time.
TEST(MCPAuthChild, WaitingForTheStatusEndsWithTheChild)
{
    using namespace std::chrono_literals;
    auto child = MCPAuthChild::spawn(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("sleep 0.3; exit 3") },
                                     { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } }, std::nullopt, false);
    EXPECT_FALSE(child->waitForStatus(10ms).has_value());
    std::optional<int> status;
    // The child ends after about 0.3 s. The limit of 10 s leaves room for a loaded machine, yet
    // stays far below the 30 s a wait that ignored the child's end would take.
    const double elapsed = secondsOf([&] { status = child->waitForStatus(30s); });
    EXPECT_EQ(status, 3);
    EXPECT_LT(elapsed, 10.0);
    EXPECT_TRUE(child->cleanupSession().result());
}

TEST(MCPAuthChild, CleanupStopsTheSessionIncludingChildrenThatIgnoreSIGTERM)
{
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    // An ignored signal stays ignored across fork and exec, so the sleep shrugs off SIGTERM as the
    // shell does, and only SIGKILL ends the two of them.
    auto child = MCPAuthChild::spawn(
            QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 30 & echo $! > %1; wait").arg(pidFile) },
            { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } }, std::nullopt, false);
    const pid_t grandchild = pidFromFile(pidFile);
    EXPECT_EQ(child->sessionJobs().size(), 2u);
    bool ok = false;
    const double elapsed = secondsOf([&] { ok = child->cleanupSession().result(); });
    EXPECT_TRUE(ok);
    EXPECT_GT(elapsed, 0.45); // the SIGTERM grace
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    EXPECT_EQ(child->status(), 128 + SIGKILL);
    EXPECT_FALSE(isAlive(grandchild));
}

TEST(MCPAuthCommand, ResultLines)
{
    // One of result and error is set in each case. The loop below dereferences error whenever
    // result is empty, so a case with neither would be undefined behaviour.
    struct Case
    {
        const char *script;
        std::optional<QString> result;
        std::optional<MCPAuthError> error;
    };
    const QString longLine(400, QLatin1Char('x'));
    // In the first cut case, 999993 x's, a newline and "last " make 999999 bytes, so byte
    // 1,000,000 is the first half of the two-byte "é". The second has two x's fewer because
    // "failed " is two bytes longer than "last ".
    const Case cases[] = {
        { "echo first; echo '  last words  '; echo '   '; echo; echo", QStringLiteral("last words"), {} },
        { "true", QStringLiteral("done"), {} },
        { "printf '\\377\\376'", QStringLiteral("done"), {} }, // not UTF-8: no output
        { "echo oops; exit 3", {}, MCPAuthError::exited(3, QStringLiteral("oops")) },
        { "kill -KILL $$", {}, MCPAuthError::exited(137, QString()) },
        // The kept first 1,000,000 bytes end inside the "é": the line before it still counts.
        { "head -c 999993 /dev/zero | tr '\\0' x; printf '\\nlast \\303\\251 words\\n'", QStringLiteral("last"), {} },
        { "head -c 999991 /dev/zero | tr '\\0' x; printf '\\nfailed \\303\\251\\n'; exit 4", {},
          MCPAuthError::exited(4, QStringLiteral("failed")) },
    };
    // Successes go through the future of run and failures through runSync, so the table covers
    // both ways in.
    for (const auto &c : cases) {
        if (c.result) {
            EXPECT_EQ(authShell(QString::fromLatin1(c.script)).run(nullptr, 10).result(), *c.result) << c.script;
        } else {
            EXPECT_EQ(errorOf([&] { authShell(QString::fromLatin1(c.script)).runSync(nullptr, 10); }), *c.error) << c.script;
        }
    }
    EXPECT_EQ(MCPAuthError::exited(3, QStringLiteral("oops")).description(), QStringLiteral("exited with status 3: oops"));
    // The 400 x's come back as 301 characters: the ellipsis, then 300 x's.
    const QString tail = authShell(QStringLiteral("printf '%0400d\\n' 0 | tr 0 x")).runSync(nullptr, 10);
    EXPECT_EQ(tail, QStringLiteral("\u2026") + longLine.left(300));
    EXPECT_EQ(MCPAuthCommand::tail(QStringLiteral("a\u2028b\r\nc \t\r"), 300), QStringLiteral("c"));
}

TEST(MCPAuthCommand, TimeOutStopsTheSessionIncludingABackgroundGrandchild)
{
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    const auto command = authShell(QStringLiteral("sleep 30 & echo $! > %1; wait").arg(pidFile));
    for (double timeout : { 0.3, 1.5 }) {
        const auto error = errorOf([&] { command.runSync(nullptr, timeout); });
        // int() drops the fraction, so the expected texts say 0s for 0.3 and 1s for 1.5.
        EXPECT_EQ(error, MCPAuthError::exited(-1, QStringLiteral("timed out after %1s").arg(int(timeout))));
        EXPECT_FALSE(isAlive(pidFromFile(pidFile)));
        // The next round must read the pid its own script wrote, not the one from this round.
        QFile::remove(pidFile);
    }
    // A grandchild left in the session of a command that succeeded is stopped too.
    EXPECT_EQ(authShell(QStringLiteral("sleep 30 & echo $! > %1; echo ok").arg(pidFile)).runSync(nullptr, 10),
              QStringLiteral("ok"));
    EXPECT_FALSE(isAlive(pidFromFile(pidFile)));
}

TEST(MCPAuthCommand, CancelThroughTheHolder)
{
    auto holder = MCPAuthProc::create();
    auto future = authShell(QStringLiteral("sleep 30")).run(holder, 30);
    // The run starts its child asynchronously. Without this wait process() could still be null on
    // the next line, and the cancel could come before there is a child to stop.
    ASSERT_TRUE(eventually([&] { return holder->process() != nullptr; }));
    const pid_t pid = holder->process()->pid();
    double elapsed = secondsOf([&] {
        // waitForFinished rethrows the exception stored in the future, which is how errorOf gets
        // to see the cancellation.
        holder->cancel();
        // Should it fail, the description names the ending the run reported.
        const auto e = errorOf([&] { future.waitForFinished(); });
        EXPECT_EQ(e, MCPAuthError::cancelled()) << e.description().toStdString();
    });
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    EXPECT_FALSE(isAlive(pid));
    EXPECT_TRUE(holder->finishCleanup().result());
    EXPECT_EQ(holder->process(), nullptr);
    // A cancelled holder refuses every later run before starting anything.
    TempDir dir;
    EXPECT_EQ(errorOf([&] { authShell(QStringLiteral("touch %1").arg(dir.file(QStringLiteral("ran")))).runSync(holder, 5); }),
              MCPAuthError::cancelled());
    // Gives a touch that was started by mistake the time to create its file, which the next check
    // would otherwise miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("ran"))));
}

TEST(MCPAuthCommand, ChildEnvironmentIsShortAndPinned)
{
    ScopedEnv lang("LANG", std::nullopt);
    ScopedEnv tmp("TMPDIR", QByteArray("/tmp/x"));
    ScopedEnv cfg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv secret("SECRET_TOKEN", QByteArray("s3cr3t"));
    // The folder of the executable comes first in PATH, before the four fixed system folders.
    const auto env = MCPAuthCommand::childEnvironment(QStringLiteral("/opt/tools/bin/muse"));
    EXPECT_EQ(env.value(QStringLiteral("PATH")), QStringLiteral("/opt/tools/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    // No entry of the PATH may name the folder the child runs in.
    const std::pair<const char *, QString> paths[] = {
        { "/muse", QStringLiteral("/:/usr/bin:/bin:/usr/sbin:/sbin") },
        { "muse", QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin") },
        { "tools/muse", QDir::currentPath() + QStringLiteral("/tools:/usr/bin:/bin:/usr/sbin:/sbin") },
    };
    // Cutting the name off "/muse" must leave "/", because an empty PATH entry means the current
    // folder. A bare "muse" has no folder to add, and "tools/muse" is made absolute.
    for (const auto &[executable, path] : paths)
        EXPECT_EQ(MCPAuthCommand::childEnvironment(QString::fromLatin1(executable)).value(QStringLiteral("PATH")), path) << executable;
    // LANG was unset above, so this value is the fallback and not one passed on.
    EXPECT_EQ(env.value(QStringLiteral("LANG")), QStringLiteral("en_US.UTF-8"));
    EXPECT_EQ(env.value(QStringLiteral("TMPDIR")), QStringLiteral("/tmp/x"));
    EXPECT_EQ(env.value(QStringLiteral("MUSE_NO_AUTO_UPDATE")), QStringLiteral("1"));
    const QStringList allowed = { QStringLiteral("PATH"), QStringLiteral("LANG"), QStringLiteral("HOME"),
                                  QStringLiteral("TMPDIR"), QStringLiteral("XDG_CONFIG_HOME"),
                                  QStringLiteral("XDG_DATA_HOME"), QStringLiteral("MUSE_NO_AUTO_UPDATE") };
    // SECRET_TOKEN is set in this process but is not on the list, so passing it on would fail
    // here.
    for (const QString &key : env.keys())
        EXPECT_TRUE(allowed.contains(key)) << key.toStdString();
    // An allowed variable that is unset here is left out of the child's environment, not passed as
    // an empty value.
    EXPECT_FALSE(env.contains(QStringLiteral("XDG_CONFIG_HOME")));
}
