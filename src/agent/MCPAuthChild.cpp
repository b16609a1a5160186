#include "agent/MCPAuthChild.h"

#include "agent/MCPAuthError.h"
#include "core/process/ProcessTable.h"
#include "agent/ProcessTree.h"
#include "core/process/BlockingPool.h"
#include "core/process/ChildProcess.h"

#include "core/process/BlockingPool.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace corvel {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kSessionPoll = std::chrono::milliseconds(25);
constexpr double kSessionGraceSeconds = 0.5;
constexpr double kSessionKillWaitSeconds = 2.0;

bool before(SteadyClock::time_point start, double seconds)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count() < seconds;
}

} // namespace

struct MCPAuthChild::Status
{
    mutable std::mutex lock;
    std::condition_variable reaped;
    std::optional<int> value;
};

std::shared_ptr<MCPAuthChild> MCPAuthChild::spawn(const QString &executable, const QStringList &arguments,
                                                  const QMap<QString, QString> &environment,
                                                  const std::optional<QString> &workingDirectory, bool interactive)
{
    SpawnOptions o;
    o.executable = executable;
    o.arguments = arguments;
    o.environment = environment;
    o.workingDirectory = workingDirectory.value_or(QString());
    o.grouping = ProcessGrouping::NewSession;
    o.stdinMode = interactive ? StreamMode::Pipe : StreamMode::Null;
    o.stdoutMode = StreamMode::Pipe;
    o.stderrMode = StreamMode::ToStdout;
    std::shared_ptr<ChildProcess> process;
    try {
        process = ChildProcess::spawn(o);
    } catch (const PosixError &e) {
        if (e.description().startsWith(QLatin1String("pipe")))
            throw MCPAuthError::launchFailed(interactive ? QStringLiteral("could not open input pipe")
                                                         : QStringLiteral("could not open output pipe"));
        throw MCPAuthError::launchFailed(QString::fromLocal8Bit(std::strerror(e.code())));
    }

    // The whole clean-up rests on the child leading its own session: refuse
    // to go on with one that does not.
    const pid_t pid = process->pid();
    errno = 0;
    const pid_t sid = ::getsid(pid);
    const bool verified = pid > 1 && pid != ::getpgrp() && (sid == pid || (sid < 0 && errno == ESRCH));
    if (!verified) {
        process->signal(SIGKILL);
        process->waitFor(2000);
        throw MCPAuthError::launchFailed(QStringLiteral("child session could not be verified"));
    }
    UniqueFd output = process->takeStdout();
    UniqueFd input = interactive ? process->takeStdin() : UniqueFd();
    return std::shared_ptr<MCPAuthChild>(new MCPAuthChild(std::move(process), std::move(output), std::move(input)));
}

MCPAuthChild::MCPAuthChild(std::shared_ptr<ChildProcess> process, UniqueFd output, UniqueFd input)
    : m_process(std::move(process)), m_pid(m_process->pid()), m_output(std::move(output)), m_input(std::move(input)),
      m_status(std::make_shared<Status>())
{
    // The waiter owns what it needs, so it outlives this object if it must.
    runBlockingJob([process = m_process, status = m_status] {
        int result = -1;
        for (;;) {
            int error = 0;
            const auto r = process->tryReap(&error);
            if (r == ChildProcess::ReapResult::Reaped) {
                result = process->terminationStatus().value_or(-1);
                break;
            }
            if (r == ChildProcess::ReapResult::Error && error != EINTR)
                break;
            if (process->pidfd() >= 0) {
                pollfd p{ process->pidfd(), POLLIN, 0 };
                ::poll(&p, 1, 1000);
            } else {
                std::this_thread::sleep_for(kSessionPoll);
            }
        }
        {
            std::lock_guard g(status->lock);
            status->value = result;
        }
        status->reaped.notify_all();
    });
}

MCPAuthChild::~MCPAuthChild() = default;

UniqueFd MCPAuthChild::takeOutput()
{
    std::lock_guard g(m_fdLock);
    return std::move(m_output);
}

UniqueFd MCPAuthChild::takeInput()
{
    std::lock_guard g(m_fdLock);
    return std::move(m_input);
}

std::optional<int> MCPAuthChild::status() const
{
    std::lock_guard g(m_status->lock);
    return m_status->value;
}

std::optional<int> MCPAuthChild::waitForStatus(std::chrono::milliseconds within) const
{
    std::unique_lock g(m_status->lock);
    m_status->reaped.wait_for(g, within, [this] { return m_status->value.has_value(); });
    return m_status->value;
}

bool MCPAuthChild::isReaped() const
{
    return m_process->terminationStatus().has_value() || status().has_value();
}

std::vector<OwnedJob> MCPAuthChild::sessionJobs() const
{
    if (m_pid <= 1 || m_pid == ::getsid(0) || m_sessionOver)
        return {};
    const bool reapedBefore = isReaped();
    std::vector<OwnedJob> jobs;
    for (const auto &entry : ProcessTable::list())
        if (entry.session == m_pid)
            jobs.push_back({ entry.pid, entry.startTime });
    // The session id is the child's pid. Once the child was collected the
    // system may give that pid to a new process, which then leads a session
    // of the same id that holds none of ours (a terminal's shell, say): a
    // process holding the pid now means the id is no longer ours.
    if (reapedBefore || isReaped()) {
        errno = 0;
        if (::kill(m_pid, 0) == 0 || errno == EPERM) {
            m_sessionOver = true;
            return {};
        }
    }
    // Empty with its leader collected, the session stays empty: only a member
    // can bring a process into it.
    if (reapedBefore && jobs.empty())
        m_sessionOver = true;
    return jobs;
}

void MCPAuthChild::signalSession(int sig) const
{
    for (const OwnedJob &job : sessionJobs())
        ProcessTree::signalIfOwned(job, sig);
}

bool MCPAuthChild::cleanupSessionSync()
{
    // Each look reads every process's entry in /proc, so a child that has
    // ended with nothing left behind (the usual case) costs one look, not four.
    bool empty = sessionJobs().empty();
    if (!empty) {
        signalSession(SIGTERM);
        const auto start = SteadyClock::now();
        while (before(start, kSessionGraceSeconds) && !(empty = sessionJobs().empty()))
            std::this_thread::sleep_for(kSessionPoll);
        if (!empty)
            signalSession(SIGKILL);
    }
    const auto start = SteadyClock::now();
    while (before(start, kSessionKillWaitSeconds) && (!empty || !status())) {
        if (empty) {
            waitForStatus(kSessionPoll);
        } else {
            // A process can still join the session after the signals above: a
            // fork the leader was making when SIGTERM reached it shows up only
            // once the leader is gone. Nothing may outlive the session now.
            signalSession(SIGKILL);
            std::this_thread::sleep_for(kSessionPoll);
        }
        empty = sessionJobs().empty();
    }
    return empty && status().has_value();
}

QFuture<bool> MCPAuthChild::cleanupSession()
{
    // The job keeps the child alive until its clean-up has finished.
    return runBlockingTask([self = shared_from_this()] { return self->cleanupSessionSync(); });
}

} // namespace corvel
