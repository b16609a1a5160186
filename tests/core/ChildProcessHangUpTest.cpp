#include "core/process/ChildProcess.h"
#include "core/util/Errors.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvel;

namespace {

SpawnOptions tiedShell(const QString &script)
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/sh");
    o.arguments = { QStringLiteral("-c"), script };
    o.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    o.grouping = ProcessGrouping::NewSession;
    o.hangUpWithParent = true;
    return o;
}

// Reads one line from fd, waiting up to the given time.
std::optional<QByteArray> readLine(int fd, int timeoutMs)
{
    QByteArray line;
    for (;;) {
        pollfd p{ fd, POLLIN, 0 };
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        char c;
        if (::read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line.append(c);
    }
}

// Whether the process (not necessarily ours) ends within the time.
bool endsWithin(pid_t pid, int timeoutMs)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return errno == ESRCH;
    pollfd p{ pidfd, POLLIN, 0 };
    const bool ended = ::poll(&p, 1, timeoutMs) == 1;
    ::close(pidfd);
    return ended;
}

// The command name of a process, as killall and pkill match it.
QByteArray commandName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// SIGKILL to every process of the shell's session named as the owner is,
// then to the owner, as `killall -9` may reach them: the owner last, so that
// nothing of the session hears of its end first. Processes of the same name
// elsewhere (other tests running beside this one) are left alone.
void killByName(pid_t owner, pid_t session)
{
    const QByteArray name = commandName(owner);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number && pid != owner && ::getsid(pid) == session && commandName(pid) == name)
            ::kill(pid, SIGKILL);
    }
    ::kill(owner, SIGKILL);
}

void tiedGroupEndsWithItsOwner(bool byName)
{
    ProcessPipe report = ProcessPipe::make();
    const pid_t owner = ::fork();
    if (owner == 0) {
        SpawnOptions o = tiedShell(QStringLiteral("sleep 1000 & b=$!; sleep 1001 & f=$!; echo $$ $b $f; wait $f"));
        o.stdoutMode = StreamMode::File;
        o.stdoutFile = report.write.get();
        try {
            auto child = ChildProcess::spawn(o);
            for (;;)
                ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    ASSERT_GT(owner, 0);
    report.write.reset();
    const auto line = readLine(report.read.get(), 20000);
    if (!line) {
        ::kill(owner, SIGKILL);
        ::waitpid(owner, nullptr, 0);
        FAIL() << "the shell never reported";
    }
    const QList<QByteArray> pids = line->split(' ');
    ASSERT_EQ(pids.size(), 3) << line->constData();
    const pid_t group = pid_t(pids[0].toInt());
    for (const QByteArray &pid : pids)
        EXPECT_EQ(::kill(pid_t(pid.toInt()), 0), 0) << "ended before its owner: " << pid.constData();

    if (byName)
        killByName(owner, group);
    else
        ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    for (const QByteArray &pid : pids)
        EXPECT_TRUE(endsWithin(pid_t(pid.toInt()), 20000)) << "still running after its owner was killed: " << pid.constData();
    ::kill(-group, SIGKILL);
}

} // namespace

// The owner is a process of its own here, so that it can be killed outright
// the way a crashed or SIGKILLed Corvel goes, by its pid or by its name: its
// shell, a job the shell waits for in the foreground and one it left in the
// background must all end with it, nothing running on with no one to show
// it or stop it.
TEST(ChildProcessHangUp, TheWholeGroupEndsWhenItsOwnerIsKilled)
{
    for (const bool byName : { false, true }) {
        SCOPED_TRACE(byName ? "killed by name" : "killed by pid");
        ASSERT_NO_FATAL_FAILURE(tiedGroupEndsWithItsOwner(byName));
    }
}

// Tied or not, the child is started the same way: its streams, folder and
// status, and a spawn that cannot run reports why as before.
TEST(ChildProcessHangUp, ATiedChildRunsAndFailsLikeAnyOther)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        SpawnOptions o = tiedShell(QStringLiteral("read line; echo \"$line in $(pwd)\"; echo warned >&2; exit 4"));
        o.workingDirectory = folder.path();
        o.stdinMode = StreamMode::Pipe;
        o.stderrMode = StreamMode::ToStdout;
        auto child = ChildProcess::spawn(o);
        EXPECT_EQ(child->processGroup(), child->pid());
        UniqueFd in = child->takeStdin();
        UniqueFd out = child->takeStdout();
        ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
        // Closing our end is the end of its input: nothing else holds it open.
        in.reset();
        EXPECT_EQ(readLine(out.get(), 20000), QByteArray("hello in ") + folder.path().toUtf8());
        EXPECT_EQ(readLine(out.get(), 20000), QByteArray("warned"));
        ASSERT_TRUE(child->waitFor(20000));
        EXPECT_EQ(child->terminationStatus(), 4);
        // And the output ends once it has: no stray copy of the pipe stays open.
        char c;
        EXPECT_EQ(::read(out.get(), &c, 1), 0);
    }
    {
        // Its standard input is the null device unless asked otherwise.
        SpawnOptions o = tiedShell(QStringLiteral("cat; exit 0"));
        auto child = ChildProcess::spawn(o);
        EXPECT_TRUE(child->waitFor(20000));
        EXPECT_EQ(child->terminationStatus(), 0);
    }
    struct Case
    {
        QString executable;
        QString folder;
        int code;
        QString said;
    };
    const Case cases[] = {
        { QStringLiteral("/no/such/program"), {}, ENOENT, QStringLiteral("spawn /no/such/program") },
        { QStringLiteral("/bin/sh"), folder.path() + QStringLiteral("/gone"), ENOENT, QStringLiteral("enter the folder") },
    };
    for (const Case &c : cases) {
        SpawnOptions o = tiedShell(QStringLiteral("exit 0"));
        o.executable = c.executable;
        o.workingDirectory = c.folder;
        try {
            ChildProcess::spawn(o);
            ADD_FAILURE() << "started " << c.executable.toStdString();
        } catch (const PosixError &error) {
            EXPECT_EQ(error.code(), c.code) << c.executable.toStdString();
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(c.said)) << error.what();
        }
    }
}

// Dropping the handle of a child that still runs hangs its group up as well:
// no one is left to stop it.
TEST(ChildProcessHangUp, DroppingTheHandleHangsTheGroupUp)
{
    SpawnOptions o = tiedShell(QStringLiteral("sleep 1000 & echo $$ $!; wait"));
    auto child = ChildProcess::spawn(o);
    UniqueFd out = child->takeStdout();
    const auto line = readLine(out.get(), 20000);
    ASSERT_TRUE(line);
    const QList<QByteArray> pids = line->split(' ');
    ASSERT_EQ(pids.size(), 2);
    const pid_t group = child->processGroup();
    child.reset();
    for (const QByteArray &pid : pids)
        EXPECT_TRUE(endsWithin(pid_t(pid.toInt()), 20000)) << pid.constData();
    ::kill(-group, SIGKILL);
    // The shell was our child: collect it.
    ::waitpid(pid_t(pids[0].toInt()), nullptr, WNOHANG);
}

// What this process ignores, its children must not: a launcher may leave a
// signal such as SIGXFSZ or SIGALRM ignored, and a child would then go on
// past a file too large, or never hear its alarm.
TEST(ChildProcessSignals, EverySignalThisProcessIgnoresIsBackToItsDefaultInAChild)
{
    const int ignored[] = { SIGXFSZ, SIGALRM, SIGTSTP, SIGWINCH };
    struct sigaction before[std::size(ignored)];
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (size_t k = 0; k < std::size(ignored); ++k)
        ASSERT_EQ(::sigaction(ignored[k], &ignore, &before[k]), 0);
    for (const bool tied : { false, true }) {
        SpawnOptions o = tiedShell(QStringLiteral("grep '^SigIgn:' /proc/self/status"));
        o.hangUpWithParent = tied;
        o.grouping = tied ? ProcessGrouping::NewSession : ProcessGrouping::NewGroup;
        auto child = ChildProcess::spawn(o);
        UniqueFd out = child->takeStdout();
        const std::optional<QByteArray> line = readLine(out.get(), 20000);
        ASSERT_TRUE(line) << "tied " << tied;
        ASSERT_TRUE(child->waitFor(20000));
        const quint64 mask = line->mid(7).trimmed().toULongLong(nullptr, 16);
        for (const int sig : ignored)
            EXPECT_FALSE(mask & (1ull << (sig - 1))) << "signal " << sig << " still ignored, tied " << tied << ": "
                                                     << line->toStdString();
    }
    for (size_t k = 0; k < std::size(ignored); ++k)
        ::sigaction(ignored[k], &before[k], nullptr);
}
