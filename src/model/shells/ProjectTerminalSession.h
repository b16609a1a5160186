#pragma once

#include "agent/OwnedJob.h"
#include "agent/ProcessTree.h"
#include "core/util/Uuid.h"
#include "core/secrets/SecretReference.h"
#include "core/terminal/ShellOutputFramer.h"
#include "core/util/Clock.h"
#include "model/ModelClockSleeps.h"
#include "model/ObservationRegistrar.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPromise>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvel {

class ChildProcess;
class ShellStdinWriter;
class ShellPipeReader;
struct ShellSessionLink;
struct ShellDeliveryWork;

// One line of a project shell's panel.
struct TerminalLine
{
    using Kind = TerminalLineKind;
    QUuid id = QUuid::createUuid();
    QString text;
    Kind kind = Kind::note;

    friend bool operator==(const TerminalLine &, const TerminalLine &) = default;
};

// How a stop of a shell ended: everything gone, or the processes still alive
// (none when a wait ran out while the stop still ran).
struct ShutdownResult
{
    bool reaped = true;
    std::vector<OwnedJob> survivors;

    static ShutdownResult done() { return {}; }
    static ShutdownResult failed(std::vector<OwnedJob> survivors) { return { false, std::move(survivors) }; }
    friend bool operator==(const ShutdownResult &, const ShutdownResult &) = default;
};

/**
 * The login shell of one project: a zsh that reads command lines from a pipe
 * in the project folder, with the panel's lines, its stdin writer, its stop
 * and the hooks through which the model guards it and hides secret values.
 *
 * Lives on the main thread. Output is framed on reader threads (one per
 * stream) and crosses to the main thread in batches; every callback carries
 * the generation of its shell, so nothing of a stopped or replaced shell
 * reaches the panel. A process of the shell's tree is signalled only while
 * its pid still shows the start time recorded for it; the shell itself, our
 * own child, through its pidfd.
 */
class ProjectTerminalSession : public QObject
{
    Q_OBJECT

public:
    using Item = ShellOutputFramer::Item;
    using SecretPairs = QList<NamedSecret>;

    static constexpr int lineCap = 2000;
    static constexpr qint64 retainedByteCap = 4194304;
    static constexpr qint64 heldByteCap = 4194304;

    static inline const QString waitingNote =
            QStringLiteral("Terminal is waiting for keyring access before showing output or running commands.");
    static inline const QString restoredNote =
            QStringLiteral("Keyring access restored. Terminal output and commands are available.");
    static inline const QString unavailableNote = QStringLiteral(
            "Keyring access is unavailable. Unlock or approve access, then choose Retry Keyring. Output remains "
            "hidden and commands remain unsent.");

    // A session only the project guards look at (no folder, never started).
    ProjectTerminalSession();
    ProjectTerminalSession(ProjectID projectID, QString root);
    ~ProjectTerminalSession() override;

    const ProjectID &projectID() const { return m_projectID; }
    const QString &root() const { return m_root; }
    // The project's folder was moved and the project pointed at it while
    // this shell ran there: the shell went with it, and a restart starts in it.
    void relocate(const QString &root);
    const QList<TerminalLine> &lines() const { return m_lines; }
    qint64 retainedBytes() const { return m_retainedBytes; }
    int generation() const { return m_generation; }
    bool isStopping() const { return m_isStopping; }
    const std::vector<OwnedJob> &shutdownSurvivors() const { return m_shutdownSurvivors; }
    bool redactionAccessDenied() const { return m_redactionAccessDenied; }
    bool redactionReloadRunning() const { return bool(m_reloadSleeps); }
    bool discardTerminalOutput() const { return m_discardTerminalOutput; }
    bool wantStartAfterRedaction() const { return m_wantStartAfterRedaction; }
    qint64 heldOutputBytes() const { return m_heldOutputBytes; }
    const QList<Item> &heldOutput() const { return m_heldOutput; }
    std::shared_ptr<ShellOutputFramer> framer() const { return m_framer; }
    // The running shell's pid, 0 without one.
    pid_t shellPID() const;

    // The executable start() launches.
    QString shellPath = QStringLiteral("/bin/zsh");

    // Hooks the model installs; one that is not set is skipped.
    std::function<bool()> operationAllowed;
    std::function<SecretReference::Substitution(const QString &)> secretSubstituter;
    std::function<QString(const QString &)> outputRedactor;
    // Makes the redactor for one batch of output lines, so the secret list is
    // read and its patterns prepared once per batch rather than once per
    // line; takes the place of outputRedactor for output lines when set.
    // Both hide the values redactionSecretsProvider returns: a framed line
    // already redacted with those values is not searched again.
    std::function<std::function<QString(const QString &)>()> outputBatchRedactor;
    std::function<std::optional<SecretPairs>()> redactionSecretsProvider;
    std::function<QCoro::Task<bool>()> redactionSnapshotLoader;
    std::vector<std::chrono::milliseconds> redactionRetryDelays{ std::chrono::seconds(2), std::chrono::seconds(5),
                                                                 std::chrono::seconds(10) };
    // The clock the pauses between those attempts wait on; it must outlive
    // the session.
    Clock *redactionRetryClock = &Clock::system();
    // Replacements for the process listing and the start-time lookup; they
    // are called on background threads.
    ProcessTree::ListingProvider processListProvider;
    StartTimeResolver processStartTimeProvider;
    // How long a stop gives the shell after SIGTERM and after SIGKILL.
    double shellTermGraceSeconds = 2;
    double shellKillGraceSeconds = 5;
    double interruptEscalationSeconds = 2;

    // Extra PATH folders put ahead of the system folders when the shell starts.
    const QStringList &toolchainUserDirs() const { return m_toolchainUserDirs; }
    void setToolchainUserDirs(const QStringList &dirs);

    bool isRunning() const;
    // Kept for the views and guards written against the shell's running state.
    virtual bool shellRunning() const { return isRunning(); }
    // A running shell, a stop in progress or survivors of an earlier stop.
    bool hasActiveWriter() const;
    // Holds the guard as if a shell ran (for callers without a real shell).
    void setHasActiveWriter(bool active);

    void clear();
    void start();
    // Starts the shell a start refused while the project was not to be
    // touched (a launch's reload, a checkpoint restore, a goal acceptance):
    // the panel asked for it when shown, and it stays shown.
    void startIfHeldBack();
    bool send(const QString &text);
    // The command typed into this shell's field and not yet sent. Kept with
    // the shell rather than the field, which the panel shares between
    // projects: Enter must run it where it was typed.
    const QString &typedCommand() const { return m_typedCommand; }
    void setTypedCommand(const QString &text) { m_typedCommand = text; }

    // The toolchain folders for PATH, in order: the user's existing folders,
    // the project's virtual environments, nvm's versions, the version
    // managers' shims.
    static QStringList discoveredExtras(const QString &home, const QString &workspaceRoot, const QStringList &userDirs);
    // The inherited PATH, then the extras, then the fixed folders; "~" is
    // expanded and the first occurrence of a folder wins.
    static QString assembledPATH(const QMap<QString, QString> &environment, const QStringList &extraDirs,
                                 const QString &home);
    // The missing command a "command not found" line of zsh or bash names.
    static std::optional<QString> notFoundCommand(const QString &line);
    // The text of an output line as the panel shows it (escapes removed, trimmed).
    static QString strippedOutputText(const QString &text);
    // How long one turn of the event loop spends making a delivered batch
    // into lines before it hands the rest to the next turn.
    std::chrono::microseconds deliveryTurnBudget{ 4000 };
    // Whether a delivered batch is still being made into lines.
    bool deliveryInProgress() const { return bool(m_delivery); }

    // --- Output --------------------------------------------------------------
    void append(const TerminalLine &line);
    void append(const QList<TerminalLine> &batch);
    void note(const QString &text);
    // Appends the note unless the last line already is that note, and gives
    // the id of the line that shows it: a reason asked for again and again
    // stays one line.
    QUuid appendNoteUnlessLast(const QString &text);
    void appendEmittable(const QList<Item> &items);
    // The same for a framer's batch, decoding only the lines that stay.
    void appendFramedBatch(const ShellOutputBatch &batch);
    void flushRemainder(TerminalLineKind kind);
    void refreshRedactionSnapshot();
    void scheduleRedactionReload();
    Q_INVOKABLE void retryRedactionAccess();
    bool resolveRedactionWaitNotice(const QString &text);
    void flushHeldOutput();

    // --- Stop ----------------------------------------------------------------
    QCoro::Task<void> interrupt();
    virtual void terminate();
    // Stops the shell for good: a closed session never starts again, so a
    // later start of the project's shell is a new session's, without the
    // closed one's lines.
    void close();
    bool isClosed() const { return m_closed; }
    void restart();
    QCoro::Task<ShutdownResult> waitForShutdown(double timeoutSeconds);
    QCoro::Task<ShutdownResult> terminateAndWait(double timeoutSeconds);
    bool hasInstalledReaders() const;

    // Kills the recorded jobs that are still confirmed ours; a job whose
    // start time was never known is not signalled and stays a survivor while
    // its pid exists. The shell, when given, is signalled through its handle.
    static ShutdownResult reapJobsOnlySync(const std::vector<OwnedJob> &jobs, const StartTimeResolver &startTimeOf,
                                           const std::shared_ptr<ChildProcess> &shell = {});

Q_SIGNALS:
    void linesChanged();
    void stateChanged();
    // A command that waited in the field ran on its own: the field is empty.
    void typedCommandCleared();
    void rootChanged();

private:
    // hasActiveWriter without recording the read.
    bool writerActive() const;
    void deliverFramed(const std::shared_ptr<ShellOutputFramer> &framer, int generation);
    void beginDelivery(const std::shared_ptr<ShellOutputFramer> &framer);
    void resumeDelivery(quint64 serial);
    bool continueDelivery(std::optional<std::chrono::steady_clock::time_point> deadline);
    void completeDeliveryNow();
    void runAfterDelivery();
    // Delivers what the framer holds, then runs step once that is shown.
    void deliverThen(int generation, std::function<void()> step);
    void handleEOF(TerminalLineKind kind, int generation);
    void endStream(TerminalLineKind kind, int generation);
    void finishExit(TerminalLineKind other, int generation);
    void shellEnded(int generation);
    void appendSized(QList<TerminalLine> batch, const QList<qint64> &sizes);
    // Whether every line of batch was redacted, as bytes, with the values
    // the hooks hide now; lines framed from other sources never were.
    bool redactedAsShown(const ShellOutputBatch &batch) const;
    template<typename Source>
    bool redactedAsShown(const Source &) const { return false; }
    void closeReaderEnds();
    void dropExitWatch();
    void reapAlreadyExited(std::shared_ptr<ChildProcess> process);
    void evictExcess();
    template<typename Source>
    void appendEmittableFrom(const Source &source);
    template<typename Source>
    void holdOutput(const Source &source);
    void retrySurvivors(int generation);
    void finishShutdown(int generation, ShutdownResult result);
    void setStopping(bool stopping);
    StartTimeResolver startTimeResolver() const;
    QCoro::Task<void> runRedactionReload(std::shared_ptr<ModelClockSleeps> run);
    void cancelRedactionReload();
    std::optional<SecretPairs> providedSecrets() const;

    ProjectID m_projectID;
    QString m_root;
    QString m_typedCommand;
    QList<TerminalLine> m_lines;
    // The UTF-8 size of each entry of m_lines, counted once as it is added.
    QList<qint64> m_lineBytes;
    qint64 m_retainedBytes = 0;
    // The batch being made into lines over several turns, the steps that
    // wait for it (a stream's end, the shell's exit) and whether the framer
    // asked for another delivery meanwhile.
    std::unique_ptr<ShellDeliveryWork> m_delivery;
    quint64 m_deliverySerial = 0;
    QList<std::function<void()>> m_afterDelivery;
    bool m_deliveryRequested = false;
    std::shared_ptr<ChildProcess> m_process;
    std::unique_ptr<ShellStdinWriter> m_stdinWriter;
    std::shared_ptr<ShellPipeReader> m_stdoutReader, m_stderrReader;
    std::unique_ptr<QObject> m_exitWatch;
    int m_generation = 0;
    std::shared_ptr<ShellOutputFramer> m_framer;
    bool m_isStopping = false;
    bool m_closed = false;
    std::vector<OwnedJob> m_shutdownSurvivors;
    // The shell itself when it outlived a stop: retried through its handle.
    std::shared_ptr<ChildProcess> m_survivingShell;
    QHash<QUuid, std::shared_ptr<QPromise<ShutdownResult>>> m_shutdownWaiters;
    int m_shutdownGeneration = 0;
    // The pauses of the keyring reload under way; closed when it is
    // cancelled or the session goes, which ends a pause at once.
    std::shared_ptr<ModelClockSleeps> m_reloadSleeps;
    bool m_redactionAccessDenied = false;
    std::optional<QUuid> m_redactionWaitNoteID;
    QList<Item> m_heldOutput;
    qint64 m_heldOutputBytes = 0;
    bool m_discardTerminalOutput = false;
    bool m_wantStartAfterRedaction = false;
    // The command line whose Enter came while the values were being read
    // again; it runs once they are in, if the field still holds it.
    std::optional<QString> m_sendAfterRedaction;
    bool m_wantStartWhenAllowed = false;
    QStringList m_toolchainUserDirs;
    bool m_forcedWriter = false;
    // Whether a writer is active is read under observation by the model's
    // refusals and the screens' guards (restore, capture, removal), which
    // must hear the shell start, stop and leave survivors.
    ObservationRegistrar m_observation;
    bool m_announcedWriter = false;
    std::shared_ptr<ShellSessionLink> m_link;
};

} // namespace corvel
