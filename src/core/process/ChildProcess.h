#pragma once

#include "core/process/UniqueFd.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace corvel {

// How a child's standard stream is connected.
enum class StreamMode {
    Null,     // /dev/null
    Pipe,     // a pipe whose other end the parent keeps
    Inherit,  // the parent's own stream
    ToStdout, // standard error only: the same pipe or file as standard output
    File,     // a descriptor the caller opened (stdoutFile, stderrFile) and keeps
};

enum class ProcessGrouping {
    Inherit,      // stays in the parent's process group
    NewGroup,     // leads a process group of its own
    NewSession,   // leads a new session (and so a new group), with no terminal
};

// A pipe whose ends both close on exec. A child given an end as one of its
// standard streams (StreamMode::File) keeps it open there.
struct ProcessPipe
{
    UniqueFd read, write;
    // Throws PosixError when no pipe can be made.
    static ProcessPipe make();
};

struct SpawnOptions
{
    QString executable;                   // absolute path, run as is (no PATH search)
    QStringList arguments;                // argv[1...]; argv[0] is the executable's path
    std::optional<QString> argv0;         // a different argv[0], when a tool needs one
    QMap<QString, QString> environment;   // the child's whole environment
    QString workingDirectory;             // empty: the parent's
    ProcessGrouping grouping = ProcessGrouping::NewGroup;
    StreamMode stdinMode = StreamMode::Null;
    StreamMode stdoutMode = StreamMode::Pipe;
    StreamMode stderrMode = StreamMode::Pipe;
    int stdinFile = -1;                   // with StreamMode::File
    int stdoutFile = -1;                  // with StreamMode::File
    int stderrFile = -1;                  // with StreamMode::File
    // With a group or session of its own: the whole group is hung up (SIGHUP,
    // then SIGCONT) once the ChildProcess is gone, this process's end
    // included, however it ends (a SIGKILL or a crash too), as a closing
    // terminal hangs up its jobs.
    bool hangUpWithParent = false;
};

// A launched child on posix_spawn with a pidfd. Nothing reaps it behind the
// caller's back: its status is collected only through tryReap()/waitBlocking(),
// which keep the status for later readers. Every signal goes through the
// pidfd, or, where none could be opened, to the process id while the child is
// known to be uncollected, so a reused process id is never hit.
class ChildProcess
{
public:
    // Throws PosixError (for example ENOENT or EACCES) when the child cannot be started.
    static std::shared_ptr<ChildProcess> spawn(const SpawnOptions &options);
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // The process group the child leads, or 0 when it stayed in ours.
    pid_t processGroup() const { return m_group; }
    int pidfd() const { return m_pidfd.get(); }

    // The parent's ends of the pipes; taking one moves it to the caller.
    UniqueFd takeStdin() { return std::move(m_stdin); }
    UniqueFd takeStdout() { return std::move(m_stdout); }
    UniqueFd takeStderr() { return std::move(m_stderr); }

    enum class ReapResult { Reaped, Running, Error };
    // One non-blocking wait. Reaped also when an earlier call already collected it.
    ReapResult tryReap(int *errorNumber = nullptr);
    bool isRunning();
    // The decoded status once reaped: the exit code, or 128 + the signal number.
    std::optional<int> terminationStatus() const;
    // The signal that ended the child, once reaped; absent when it exited.
    std::optional<int> terminationSignal() const;
    // Waits for the end of the child (pidfd readiness) up to timeoutMs (<0: no limit).
    // True when the child has ended and been collected.
    bool waitFor(int timeoutMs);

    // Sends sig to the child alone. False when it has already been collected.
    bool signal(int sig);
    // Sends sig to the child's whole process group (when it leads one), and
    // to the child itself otherwise.
    bool signalGroup(int sig);

    // Whether any live process is left in the group the child leads (the
    // child itself included while it runs; zombies do not count).
    bool groupHasMembers() const;

    static int decodeWaitStatus(int status);

private:
    ChildProcess() = default;
    bool groupIdStillOurs() const;
    // tryReap with m_mutex held.
    ReapResult reapLocked(int *errorNumber = nullptr);

    mutable std::mutex m_mutex;
    pid_t m_pid = 0;
    pid_t m_group = 0;
    UniqueFd m_pidfd;
    UniqueFd m_stdin, m_stdout, m_stderr;
    // The write end of the pipe whose closing hangs the group up.
    UniqueFd m_lifeline;
    std::optional<int> m_status;
    std::optional<int> m_signal;
};

} // namespace corvel
