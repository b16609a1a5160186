#pragma once

#include "agent/CancellationToken.h"
#include "agent/LineStream.h"
#include "agent/MCPAuthError.h"
#include "agent/OwnedJob.h"
#include "core/secrets/SecretReference.h"
#include "core/process/UniqueFd.h"

#include <QtCore/QFuture>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvel {

class Clock;
class MCPAuthChild;

// The fixed waits of an interactive child; tests shorten them.
struct MCPHeadlessLoginTimings
{
    std::chrono::milliseconds exitPoll{ 100 };
    double redirectGraceSeconds = 15;
    std::chrono::milliseconds redirectPoll{ 50 };
    double lineReaderGraceSeconds = 2;
    std::chrono::milliseconds lineReaderPoll{ 25 };
    std::chrono::milliseconds sessionReaperPoll{ 50 };
    double treePauseSeconds = 0.3;
    double treeKillWaitSeconds = 2.0;
    std::chrono::milliseconds treePoll{ 50 };
};

// One running command-line child spawned interactively (standard input on a
// pipe): its merged output as a stream of lines guarded by output caps and one
// watchdog, one line of input, a bounded wait for its end, and termination of
// its whole process tree on a failure or on request. Every failure is an
// MCPAuthError, and the first one recorded is the one reported.
class MCPHeadlessLogin : public std::enable_shared_from_this<MCPHeadlessLogin>
{
public:
    static constexpr qint64 kTotalOutputLimit = 16777216;
    static constexpr qint64 kLineLengthLimit = 262144;
    static constexpr qint64 kLineCountLimit = 10000;
    static constexpr qsizetype kLastLineLimit = 4096;

    using Timings = MCPHeadlessLoginTimings;

    // Takes the child's input and output ends; a child spawned without an
    // input pipe cannot be wrapped (throws MCPAuthError::launchFailed). The
    // watchdogs run on `clock`. Unless a redirect is awaited, the child's
    // session is cleaned up soon after the child exits, whether or not
    // finish() is called.
    static std::shared_ptr<MCPHeadlessLogin> create(std::shared_ptr<MCPAuthChild> process, bool awaitsRedirect,
                                                    Clock *clock = nullptr, Timings timings = {});
    ~MCPHeadlessLogin();

    // Called once. With a command time-out only that one is watched;
    // otherwise the prompt time-out, until confirmPrompt().
    std::shared_ptr<LineStream> lines(std::optional<double> promptTimeoutSeconds,
                                      std::optional<double> commandTimeoutSeconds);
    void confirmPrompt();
    // Saved values redacted in the last line before it is shortened; set
    // before lines().
    void setHiddenValues(QList<NamedSecret> values);
    // Writes one trimmed line to the child and closes its input.
    void submit(const QString &redirect);
    // Closes the child's input without writing: it reads end of file at once.
    void closeInput();

    // Waits for the child's end and returns its last output line ("done" when
    // none). A deadline (on the clock's monotonic time) that passes, or a
    // cancel, terminates the tree and waits for it first.
    QString finishSync(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                       CancellationToken cancel = {});
    QFuture<QString> finish(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                            CancellationToken cancel = {});

    // Requests termination of the process tree (SIGTERM) without waiting.
    void terminate();
    // SIGTERM to every tracked process, the session clean-up, a pause,
    // SIGKILL to what is left, and a bounded wait. True only when every
    // tracked process and the child's session are gone.
    bool terminateTreeAndWaitSync(std::optional<std::vector<OwnedJob>> capturedJobs = std::nullopt);
    QFuture<bool> terminateTreeAndWait(std::optional<std::vector<OwnedJob>> capturedJobs = std::nullopt);

    // The descendants of pid through parent links, the root excluded.
    static std::vector<OwnedJob> ownedDescendants(pid_t pid);

    std::shared_ptr<MCPAuthChild> process() const { return m_process; }
    bool isTerminated() const;
    bool terminationCleanupComplete() const;
    std::vector<OwnedJob> terminationJobs() const;
    std::optional<MCPAuthError> streamFailure() const;
    QString lastLine() const;
    // Kept for the owner, which sets it while it runs a tracked clean-up.
    bool trackedCleanupPending() const;
    void setTrackedCleanupPending(bool pending);

private:
    MCPHeadlessLogin(std::shared_ptr<MCPAuthChild> process, UniqueFd input, UniqueFd output, Clock &clock,
                     Timings timings);

    struct LineBuffer;
    static void readLoop(std::weak_ptr<MCPHeadlessLogin> weak, UniqueFd output, UniqueFd wake,
                         std::shared_ptr<LineStream> stream);
    // Handles one read; false when the reader must stop.
    bool handleRead(int fd, LineBuffer &buffer, const std::shared_ptr<LineStream> &stream);
    bool handleLine(const QByteArray &bytes, LineBuffer &buffer, const std::shared_ptr<LineStream> &stream);
    // End of output: the unfinished last line is a line of its own.
    void endOutput(LineBuffer &buffer, const std::shared_ptr<LineStream> &stream);
    void endAbandonedOutput(int fd, LineBuffer &buffer, const std::shared_ptr<LineStream> &stream);
    bool outputAbandoned() const;
    void failReading(const MCPAuthError &failure, LineBuffer &buffer, const std::shared_ptr<LineStream> &stream);
    void stopReading();
    void stopForStreamFailure(const MCPAuthError &failure);
    // Records and signals the current descendants; returns them.
    std::vector<OwnedJob> requestTermination();
    // The child's descendants by parent link, or none once it was collected:
    // its own were handed to another parent when it ended, and a process
    // naming its pid as parent since is a child of whoever got that pid.
    std::vector<OwnedJob> childsDescendants(const std::vector<OwnedJob> &listed) const;
    void finishLineReader();
    void noteLine(const QString &line);
    void mergeJobs(const std::vector<OwnedJob> &jobs);
    void watchdogFired(bool isPrompt, const std::shared_ptr<LineStream> &stream);

    const std::shared_ptr<MCPAuthChild> m_process;
    Clock &m_clock;
    const Timings m_timings;

    mutable std::mutex m_lock;
    UniqueFd m_stdin;
    bool m_terminated = false;
    std::vector<OwnedJob> m_terminationJobs;
    bool m_terminationCleanupComplete = false;
    bool m_trackedCleanupPending = false;
    std::optional<MCPAuthError> m_streamFailure;
    QString m_lastLine;
    QList<NamedSecret> m_hiddenValues;
    bool m_redirectSubmitted = false;
    bool m_lineReaderStarted = false;
    bool m_lineReaderFinished = false;
    bool m_promptObserved = false;
    // The child ended and its session was cleaned up, but something outside
    // it keeps the output open: reading ends without waiting for its end.
    bool m_outputAbandoned = false;
    std::optional<quint64> m_promptWatchdog;
    UniqueFd m_stdout;

    UniqueFd m_wakeWrite;
    std::thread m_reader;
};

} // namespace corvel
