#pragma once

#include "agent/MSPEventStream.h"
#include "agent/MSPEvents.h"
#include "agent/MSPModels.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace corvel {

class Clock;
class MSPClient;

// The one object through which the application reaches the agent host, the
// long-lived "muse serve" child. It owns at most one protocol client at a
// time: it launches a host on demand, reuses a live host after checking that
// it still answers, replaces a dead or wedged one, lets concurrent callers
// share one launch, and tears a host down with its registry entry and its
// private working folder.
//
// An actor: its state changes one job at a time on its own executor, and
// every operation re-checks the disconnect epoch and the current client after
// each wait outside it, since other operations may have run meanwhile.
// Errors are the protocol client's (MSPClientError, MSPRequestNotSent); other
// errors pass through unchanged. Destroying the service does not stop a
// running host: callers disconnect first.
class RuntimeService
{
public:
    struct State
    {
        enum class Kind { Idle, Connecting, Ready, Failed };
        Kind kind = Kind::Idle;
        std::optional<QString> serverVersion; // Ready
        QString message;                      // Failed

        static State idle() { return {}; }
        static State connecting() { return { Kind::Connecting, std::nullopt, {} }; }
        static State ready(std::optional<QString> version) { return { Kind::Ready, std::move(version), {} }; }
        static State failed(QString message) { return { Kind::Failed, std::nullopt, std::move(message) }; }
        friend bool operator==(const State &, const State &) = default;
    };

    struct GenerationStream
    {
        std::shared_ptr<MSPEventStream> stream;
        quint64 generation = 0;
    };

    // A host is given hostShutdownPhaseSeconds, when present, for each step
    // of its shutdown instead of the client's own (MSPClient::shutdown).
    explicit RuntimeService(Clock *clock = nullptr, std::optional<double> hostShutdownPhaseSeconds = std::nullopt);
    ~RuntimeService();
    RuntimeService(const RuntimeService &) = delete;
    RuntimeService &operator=(const RuntimeService &) = delete;

    // Names the registry file in `directory` and stops the hosts an earlier
    // run left behind (once per file). Returns the pids stopped.
    QFuture<QList<pid_t>> configureHostRegistry(QString directory);
    // The state as the last finished job left it. Never waits, so the main
    // thread and the service's own jobs may call it; it may trail a job that
    // is running now. stateInOrder() answers after every job queued before it.
    State currentState() const;
    QFuture<State> stateInOrder() const;
    // Runs job on the service's executor after every job queued before it.
    QFuture<void> runInOrder(std::function<void()> job) const;
    // For clients created afterwards, and the bound of the reuse probe.
    // Returns at once; operations started after it use the new value.
    void setRequestTimeout(double seconds);
    QFuture<qint64> hostTimeoutStreak();

    QFuture<std::optional<GenerationStream>> eventStreamWithGeneration();
    QFuture<bool> eventStreamOverflowed(quint64 hostGeneration);
    QFuture<void> didDequeueLiveEvent(MSPEvent event, quint64 hostGeneration);
    // MSPClient::eventsWrittenByNow() of the host of that generation; nothing
    // once it is no longer the current one or has gone meanwhile.
    QFuture<std::optional<quint64>> eventsWrittenByNow(quint64 hostGeneration);
    QFuture<void> disconnectOverflowedEventStream(quint64 hostGeneration);
    quint64 currentGeneration() const;

    // The arguments matter only when a host is launched: a ready host is
    // reused whatever is passed (compare runningHostArguments() to tell).
    QFuture<ModelList> connect(std::optional<QString> hostExecutable = std::nullopt,
                               std::optional<QStringList> hostArguments = std::nullopt,
                               std::optional<QString> workingDirectory = std::nullopt,
                               std::optional<QMap<QString, QString>> hostEnvironment = std::nullopt);
    QFuture<ModelList> models();
    // A full disconnect, then a launch with the last host's executable and
    // environment and the given arguments (the last ones when absent).
    QFuture<ModelList> reconnect(std::optional<QStringList> hostArguments = std::nullopt);

    QFuture<ServeSession> resumeSession(QString sessionId);
    QFuture<void> setModel(QString sessionId, QString modelId);
    QFuture<QList<ApprovalRequest>> pendingApprovals(QString sessionId);
    QFuture<ApprovalDecisionAck> decideApproval(ApprovalRequest request, ApprovalChoice choice,
                                                std::optional<QString> feedback = std::nullopt);
    QFuture<QList<UserInputPrompt>> pendingUserInputs(QString sessionId);
    QFuture<UserInputAck> answerUserInput(UserInputPrompt prompt, QList<UserInputAnswer> answers);
    QFuture<UserInputAck> cancelUserInput(UserInputPrompt prompt, std::optional<QString> reason = std::nullopt);
    QFuture<UserInputAck> clarifyUserInput(UserInputPrompt prompt, QString clarification);
    QFuture<ServeSession> startSession(std::optional<QString> workspaceRoot = std::nullopt,
                                       std::optional<QString> modelId = std::nullopt,
                                       std::optional<QString> approvalMode = std::nullopt);
    QFuture<TurnAck> startTurn(QString sessionId, QString text, std::optional<QString> displayText = std::nullopt,
                               QList<TurnInputPart> parts = {});
    QFuture<TurnAck> startTurnReportingDispatch(QString sessionId, QString text,
                                                std::optional<QString> displayText = std::nullopt,
                                                QList<TurnInputPart> parts = {});
    QFuture<void> setApprovalMode(QString sessionId, QString mode);
    QFuture<void> setReasoningEffort(QString sessionId, QString effort);
    QFuture<void> interruptTurn(QString sessionId);
    QFuture<void> cancelTurn(QString sessionId, std::optional<QString> turnId = std::nullopt);
    QFuture<void> steerTurn(QString sessionId, QString expectedTurnId, QString text, QList<TurnInputPart> parts = {});
    QFuture<std::shared_ptr<MSPEventStream>> eventStream();
    QFuture<SubagentResult> readSubagentResult(QString sessionId, QString subagentId);
    QFuture<SubagentControlAck> sendSubagentMessage(QString sessionId, QString subagentId, QString body);
    QFuture<SubagentControlAck> stopSubagent(QString sessionId, QString subagentId);
    QFuture<SubagentControlAck> interruptSubagent(QString sessionId, QString subagentId);

    QFuture<void> disconnectIfDead();
    // Without a victim: a full disconnect (bumps the epoch, waits for a launch
    // in flight). With one: only if it is still the current client. Never fails.
    QFuture<void> disconnect(std::shared_ptr<MSPClient> onlyVictim = nullptr);
    // True when the full disconnect finished within `seconds`; it goes on
    // in the background otherwise.
    QFuture<bool> disconnectBounded(double seconds);

    // These getters and currentGeneration() read the same published copy as
    // currentState(): they never wait.
    // The last host whose handshake succeeded (kept after it stopped).
    std::optional<QString> lastHostExecutable() const;
    std::optional<QStringList> lastHostArguments() const;
    std::optional<QMap<QString, QString>> lastHostEnvironment() const;
    // The arguments of the host in use now; absent without one.
    std::optional<QStringList> runningHostArguments() const;
    // The current client, for tests and diagnostics.
    std::shared_ptr<MSPClient> currentClient() const;

    // ---- Launch: executable, environment and arguments ----

    // The agent CLI's switch against updating itself, set to "1" in every
    // environment built here.
    static QString noAutoUpdateKey() { return QStringLiteral("MUSE_NO_AUTO_UPDATE"); }
    // Upper bound of the check that a ready host still answers before reuse.
    static constexpr double reuseProbeTimeoutSeconds = 10.0;
    static QStringList defaultHostArguments() { return { QStringLiteral("serve") }; }

    // The muse executable to launch: the first executable "muse" in an
    // absolute folder of PATH, then the usual install locations.
    static std::optional<QString> resolveExecutable();
    // The usual install locations searched after PATH, in order, as a
    // person reads them ("~" for the home folder).
    static QStringList usualExecutableFolders();
    // "Not found — Corvel looks on PATH, " and those folders: the one text
    // that tells where the search looked.
    static QString executableNotFoundText();
    // HOME when set (even empty), else the user database's home folder.
    static QString effectiveHome();
    // The host's whole environment: PATH from the toolchain discovery, LANG,
    // the user's folders, the session bus and runtime folder (so the
    // credential bridge reaches the Secret Service), and the update pin.
    static QMap<QString, QString> defaultServeEnvironment(const QString &exeDir, const QStringList &userDirs,
                                                          const std::optional<QString> &workspaceRoot,
                                                          const std::optional<QString> &home);
    static QMap<QString, QString> pinningRuntime(QMap<QString, QString> environment);

    // Private to the implementation; named here only so its helpers can reach it.
    struct Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace corvel
