#pragma once

#include "agent/OwnedJob.h"
#include "core/process/UniqueFd.h"

#include <QtCore/QFuture>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvel {

class ChildProcess;

// One command-line child started in a POSIX session of its own (checked after
// the spawn), reaped by a waiter of its own, whose whole session can be listed,
// signalled and cleaned up. Every signal goes only to a process whose start
// time still matches, and never to the application's own session.
class MCPAuthChild : public std::enable_shared_from_this<MCPAuthChild>
{
public:
    // Standard output and standard error share one pipe; standard input is a
    // pipe when interactive, else /dev/null. Only descriptors 0, 1 and 2
    // reach the child. Throws MCPAuthError::launchFailed.
    static std::shared_ptr<MCPAuthChild> spawn(const QString &executable, const QStringList &arguments,
                                               const QMap<QString, QString> &environment,
                                               const std::optional<QString> &workingDirectory, bool interactive);
    ~MCPAuthChild();

    pid_t pid() const { return m_pid; }
    // The read end of the output pipe and, when interactive, the write end of
    // the input pipe; taking one moves it to the caller.
    UniqueFd takeOutput();
    UniqueFd takeInput();

    // The exit code, 128 + the signal number, or -1 when waiting failed;
    // absent while the child runs.
    std::optional<int> status() const;
    // The same, waiting at most within for the child to end.
    std::optional<int> waitForStatus(std::chrono::milliseconds within) const;

    // Whether the child has been collected: from then on its pid is free for
    // the system to give to any new process.
    bool isReaped() const;

    // The live processes of the child's session (the child included while it
    // runs); none once the session id may name a stranger's session.
    std::vector<OwnedJob> sessionJobs() const;
    // Sends sig to every session process whose start time still matches.
    void signalSession(int sig) const;

    // SIGTERM to the session, up to 0.5 s, SIGKILL, up to 2 s more. True when
    // the session is empty and the child was reaped. Never throws.
    bool cleanupSessionSync();
    QFuture<bool> cleanupSession();

private:
    struct Status;
    MCPAuthChild(std::shared_ptr<ChildProcess> process, UniqueFd output, UniqueFd input);

    std::shared_ptr<ChildProcess> m_process;
    pid_t m_pid = 0;
    std::mutex m_fdLock;
    UniqueFd m_output;
    UniqueFd m_input;
    std::shared_ptr<Status> m_status;
    // Set for good once the session is known to be over (empty after the
    // child was collected) or its id to have passed to another process.
    mutable std::atomic<bool> m_sessionOver{ false };
};

} // namespace corvel
