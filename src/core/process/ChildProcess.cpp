#include "core/process/ChildProcess.h"

#include "core/process/ProcessTable.h"
#include "core/util/Errors.h"
#include "core/util/Utf8.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace corvel {

namespace {

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int sig)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// posix_spawn's C structures, released on every path.
struct SpawnState
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnState()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnState()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};


// How one standard stream of a child is set up before its program runs.
struct StreamPlan
{
    enum Kind { Keep, Open, Dup } kind = Keep;
    int fd = -1;   // Dup: the descriptor that becomes the stream
    int flags = 0; // Open: how /dev/null is opened
};

struct TiedSpawn
{
    const char *executable = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    const char *workingDirectory = nullptr;
    bool newSession = false;
    StreamPlan streams[3];
    sigset_t defaults;
};

// Closes every descriptor from `first` on but the two kept (-1: none).
void closeFromExcept(int first, int keepA, int keepB)
{
    const auto closeRange = [](int from, int to) {
        if (from <= to)
            ::syscall(SYS_close_range, unsigned(from), unsigned(to), 0);
    };
    int next = first;
    for (int keep : { std::min(keepA, keepB), std::max(keepA, keepB) }) {
        if (keep < next)
            continue;
        closeRange(next, keep - 1);
        next = keep + 1;
    }
    ::syscall(SYS_close_range, unsigned(next), ~0u, 0);
}

// The member of the group that outlives this process's end: it waits, with
// every signal held, for the lifeline to close, then hangs the group up.
// The shell it was forked for ending first ends it too. Being a member, it
// keeps the group's id from going to anyone else while it waits.
[[noreturn]] void watchLifeline(int lifeline, int leaderPidfd)
{
    // A name of its own: killing Corvel by its name (killall, pkill, a task
    // manager's list) would otherwise take the watcher with it.
    ::prctl(PR_SET_NAME, "corvel-hangup", 0, 0, 0);
    closeFromExcept(0, lifeline, leaderPidfd);
    pollfd fds[2] = { { lifeline, POLLIN, 0 }, { leaderPidfd, POLLIN, 0 } };
    for (;;) {
        const int r = ::poll(fds, leaderPidfd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            ::_exit(1);
        if (fds[0].revents != 0) {
            ::kill(0, SIGHUP);
            // A stopped job would hold the hang-up until continued.
            ::kill(0, SIGCONT);
            ::_exit(0);
        }
        if (fds[1].revents != 0)
            ::_exit(0);
    }
}

// posix_spawn cannot leave a watcher in the child's group, so this forks
// itself. Between fork and exec only async-signal-safe calls: the parent may
// run other threads, whose locks the copy inherits held. Returns 0 or an
// errno; the exec's own failure comes back through a close-on-exec pipe.
int spawnTied(const TiedSpawn &spawn, pid_t *pid, UniqueFd *lifelineOut)
{
    int lifeline[2], report[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0)
        return errno;
    UniqueFd lifelineRead(lifeline[0]), lifelineWrite(lifeline[1]);
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    UniqueFd reportRead(report[0]), reportWrite(report[1]);

    // No handler of this process may run in the copy.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        const auto fail = [&](int error) {
            [[maybe_unused]] const ssize_t n = ::write(reportWrite.get(), &error, sizeof error);
            ::_exit(127);
        };
        if (spawn.newSession ? ::setsid() < 0 : ::setpgid(0, 0) != 0)
            fail(errno);
        const int self = pidfdOpen(::getpid());
        const pid_t between = ::fork();
        if (between < 0)
            fail(errno);
        if (between == 0) {
            if (::fork() == 0)
                watchLifeline(lifelineRead.get(), self);
            ::_exit(0);
        }
        int ignored = 0;
        while (::waitpid(between, &ignored, 0) < 0 && errno == EINTR) { }
        if (self >= 0)
            ::close(self);
        for (int target = 0; target < 3; ++target) {
            const StreamPlan &stream = spawn.streams[target];
            if (stream.kind == StreamPlan::Open) {
                const int fd = ::open("/dev/null", stream.flags);
                if (fd < 0)
                    fail(errno);
                if (fd != target) {
                    ::dup2(fd, target);
                    ::close(fd);
                }
            } else if (stream.kind == StreamPlan::Dup) {
                if (stream.fd == target ? ::fcntl(target, F_SETFD, 0) < 0 : ::dup2(stream.fd, target) < 0)
                    fail(errno);
            }
        }
        closeFromExcept(STDERR_FILENO + 1, reportWrite.get(), -1);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sigismember(&spawn.defaults, sig) == 1) {
                struct sigaction action = {};
                action.sa_handler = SIG_DFL;
                ::sigaction(sig, &action, nullptr);
            }
        }
        if (spawn.workingDirectory && ::chdir(spawn.workingDirectory) != 0)
            fail(errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(spawn.executable, spawn.argv, spawn.envp);
        fail(errno);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0)
        return forkError;
    reportWrite.reset();
    lifelineRead.reset();
    int error = 0;
    ssize_t n;
    while ((n = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) { }
    if (n == ssize_t(sizeof error)) {
        int ignored = 0;
        while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) { }
        return error;
    }
    *pid = child;
    *lifelineOut = std::move(lifelineWrite);
    return 0;
}

} // namespace

ProcessPipe ProcessPipe::make()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw PosixError(errno, QStringLiteral("pipe"));
    return { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

int ChildProcess::decodeWaitStatus(int status)
{
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::shared_ptr<ChildProcess> ChildProcess::spawn(const SpawnOptions &options)
{
    std::shared_ptr<ChildProcess> child(new ChildProcess);
    SpawnState state;

    std::optional<ProcessPipe> in, out, err;
    const QByteArray devNull = "/dev/null";
    StreamPlan plan[3];

    auto connect = [&](StreamMode mode, int target, std::optional<ProcessPipe> &pipe, bool childReads, int file = -1) {
        switch (mode) {
        case StreamMode::Null:
            posix_spawn_file_actions_addopen(&state.actions, target, devNull.constData(),
                                             childReads ? O_RDONLY : O_WRONLY, 0);
            plan[target] = { StreamPlan::Open, -1, childReads ? O_RDONLY : O_WRONLY };
            break;
        case StreamMode::Pipe:
            pipe = ProcessPipe::make();
            posix_spawn_file_actions_adddup2(&state.actions, childReads ? pipe->read.get() : pipe->write.get(), target);
            plan[target] = { StreamPlan::Dup, childReads ? pipe->read.get() : pipe->write.get(), 0 };
            break;
        case StreamMode::Inherit:
            break;
        case StreamMode::ToStdout:
            posix_spawn_file_actions_adddup2(&state.actions, STDOUT_FILENO, target);
            plan[target] = { StreamPlan::Dup, STDOUT_FILENO, 0 };
            break;
        case StreamMode::File:
            posix_spawn_file_actions_adddup2(&state.actions, file, target);
            plan[target] = { StreamPlan::Dup, file, 0 };
            break;
        }
    };
    connect(options.stdinMode, STDIN_FILENO, in, true, options.stdinFile);
    connect(options.stdoutMode == StreamMode::ToStdout ? StreamMode::Null : options.stdoutMode, STDOUT_FILENO, out, false,
            options.stdoutFile);
    connect(options.stderrMode, STDERR_FILENO, err, false, options.stderrFile);
    // Whatever else this process has open stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&state.actions, 3);

    const QByteArray cwd = QFile::encodeName(options.workingDirectory);
    if (!options.workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&state.actions, cwd.constData());

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    switch (options.grouping) {
    case ProcessGrouping::Inherit:
        break;
    case ProcessGrouping::NewGroup:
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&state.attributes, 0);
        break;
    case ProcessGrouping::NewSession:
        flags |= POSIX_SPAWN_SETSID;
        break;
    }
    posix_spawnattr_setflags(&state.attributes, flags);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&state.attributes, &none);
    // Ignored signals are inherited across exec: the parent ignores SIGPIPE,
    // and a launcher may have left others ignored (SIGXFSZ, SIGALRM), none
    // of which its children may keep.
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&state.attributes, &defaults);

    const QByteArray exe = QFile::encodeName(options.executable);
    std::vector<QByteArray> argStore;
    argStore.push_back(options.argv0 ? options.argv0->toLocal8Bit() : exe);
    // A file name read from git as the bytes it is made of goes back as them.
    for (const QString &a : options.arguments)
        argStore.push_back(utf8::nameBytes(a));
    std::vector<char *> argv;
    for (auto &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        envStore.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
    std::vector<char *> envp;
    for (auto &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const bool tied = options.hangUpWithParent && options.grouping != ProcessGrouping::Inherit;
    UniqueFd lifeline;
    int rc = 0;
    if (tied) {
        TiedSpawn spawn;
        spawn.executable = exe.constData();
        spawn.argv = argv.data();
        spawn.envp = envp.data();
        spawn.workingDirectory = options.workingDirectory.isEmpty() ? nullptr : cwd.constData();
        spawn.newSession = options.grouping == ProcessGrouping::NewSession;
        std::copy(std::begin(plan), std::end(plan), spawn.streams);
        spawn.defaults = defaults;
        rc = spawnTied(spawn, &pid, &lifeline);
    } else {
        rc = ::posix_spawn(&pid, exe.constData(), &state.actions, &state.attributes, argv.data(), envp.data());
    }
    if (rc != 0) {
        // The folder's failure reads as the program's own otherwise: a child
        // asked to run in a folder that was deleted or unmounted would seem
        // to be missing itself.
        struct stat folder;
        if (!options.workingDirectory.isEmpty() && (::stat(cwd.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)))
            throw PosixError(rc, QStringLiteral("enter the folder ") + options.workingDirectory + QStringLiteral(" to spawn ")
                                         + options.executable);
        throw PosixError(rc, QStringLiteral("spawn ") + options.executable);
    }

    child->m_pid = pid;
    child->m_group = options.grouping == ProcessGrouping::Inherit ? 0 : pid;
    child->m_pidfd.reset(pidfdOpen(pid));
    child->m_lifeline = std::move(lifeline);
    if (in)
        child->m_stdin = std::move(in->write);
    if (out)
        child->m_stdout = std::move(out->read);
    if (err)
        child->m_stderr = std::move(err->read);
    return child;
}

ChildProcess::~ChildProcess()
{
    // Collect a child that has already ended so no zombie stays behind; one
    // still running is left alone (its owner decided not to wait for it).
    tryReap();
}

ChildProcess::ReapResult ChildProcess::tryReap(int *errorNumber)
{
    std::lock_guard lock(m_mutex);
    return reapLocked(errorNumber);
}

ChildProcess::ReapResult ChildProcess::reapLocked(int *errorNumber)
{
    if (m_status)
        return ReapResult::Reaped;
    if (m_pid <= 0)
        return ReapResult::Error;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = decodeWaitStatus(status);
        if (WIFSIGNALED(status))
            m_signal = WTERMSIG(status);
        return ReapResult::Reaped;
    }
    if (r == 0)
        return ReapResult::Running;
    if (errorNumber)
        *errorNumber = errno;
    return ReapResult::Error;
}

bool ChildProcess::isRunning()
{
    return tryReap() == ReapResult::Running;
}

std::optional<int> ChildProcess::terminationStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::optional<int> ChildProcess::terminationSignal() const
{
    std::lock_guard lock(m_mutex);
    return m_signal;
}

bool ChildProcess::waitFor(int timeoutMs)
{
    if (tryReap() == ReapResult::Reaped)
        return true;
    if (!m_pidfd.valid()) {
        // No pidfd to wait on (a kernel without pidfd_open, or no descriptor
        // left at the spawn): the end is polled for instead, so a caller's
        // wait neither spins nor returns early.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            auto slice = std::chrono::milliseconds(20);
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return false;
                slice = std::min(slice, left);
            }
            std::this_thread::sleep_for(slice);
            switch (tryReap()) {
            case ReapResult::Reaped: return true;
            case ReapResult::Error: return false; // not ours to wait for
            case ReapResult::Running: break;
            }
        }
    }
    pollfd p{ m_pidfd.get(), POLLIN, 0 };
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        break;
    }
    return tryReap() == ReapResult::Reaped;
}

bool ChildProcess::signal(int sig)
{
    std::lock_guard lock(m_mutex);
    if (m_status)
        return false;
    if (m_pidfd.valid())
        return pidfdSendSignal(m_pidfd.get(), sig) == 0;
    // Without a pidfd the process id is used. It cannot name a stranger
    // while the child is still uncollected (a zombie keeps its id), and it is
    // collected only under this lock: a still running child here is ours.
    if (reapLocked() != ReapResult::Running)
        return false;
    return ::kill(m_pid, sig) == 0;
}

// The group's id is its leader's pid. While the leader is uncollected, or
// any member lives, the kernel keeps that id from being handed out again;
// once the leader is collected and the last member gone, a new process may
// get it and lead a group of its own under it. A live process of that id
// after our leader was collected is such a stranger, and its group is not
// ours to look at or signal.
bool ChildProcess::groupIdStillOurs() const
{
    if (m_group <= 0)
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_status)
            return true;
    }
    return ::kill(m_group, 0) != 0 && errno == ESRCH;
}

bool ChildProcess::groupHasMembers() const
{
    if (!groupIdStillOurs() || ::kill(-m_group, 0) != 0)
        return false;
    // A zombie still answers kill(), and orphans may stay zombies for long
    // where the init process is lax.
    return ProcessTable::groupHasMembers(m_group);
}

bool ChildProcess::signalGroup(int sig)
{
    // The group may outlive its leader (a grandchild holding a pipe), so the
    // group is signalled even after the leader was collected, as long as its
    // id was not handed to a stranger since.
    const bool delivered = groupIdStillOurs() && ::kill(-m_group, sig) == 0;
    return signal(sig) || delivered;
}

} // namespace corvel
