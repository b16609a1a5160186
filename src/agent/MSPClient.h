#pragma once

#include "agent/MSPClientError.h"
#include "agent/MSPEventStream.h"
#include "agent/MSPEvents.h"
#include "agent/MSPModels.h"
#include "core/json/Json.h"
#include "core/util/Clock.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace corvel {

// The JSON-RPC client of one agent host process (`muse serve`), spoken to
// over the child's standard input and output, one message per line.
//
// An actor: operations run one at a time on the client's own executor and
// return futures; failures arrive as MSPClientError (or MSPRequestNotSent
// where an operation says so). Each client launches at most one host; a new
// host needs a new client. Owners call shutdown() before they drop a client:
// destroying one neither signals nor waits for its host.
class MSPClient
{
public:
    struct Options
    {
        QString executable;
        QStringList arguments;
        QString workingDirectory;
        // The host's whole environment: nothing is added, nothing inherited.
        QMap<QString, QString> environment;
        QString clientName;
        QString clientVersion;
        double requestTimeoutSeconds = 30.0;
        // Each of shutdown()'s three waits for the host to end.
        double shutdownPhaseSeconds = 2.0;
        // Bytes of events the stream may hold undelivered, method and payload.
        qint64 bufferedEventBytesLimit = 16777216;
    };

    // The event stream's bound on undelivered events by count; the options
    // bound their bytes.
    static constexpr qsizetype maxBufferedEvents = MSPEventStream::maxBufferedEvents;
    // The host's standard error kept for the end-of-output report.
    static constexpr qsizetype stderrTailBytes = 4096;

    // Launches nothing. Time-outs are measured on the given clock.
    explicit MSPClient(Options options, Clock &clock = Clock::system());
    ~MSPClient();
    MSPClient(const MSPClient &) = delete;
    MSPClient &operator=(const MSPClient &) = delete;

    // ---- State, readable from any thread ----
    // True once the host's standard output ended or shutdown began.
    bool isTransportDead() const;
    // Requests in a row that ended in a time-out; back to 0 at the next
    // response that matches a pending request.
    qint64 consecutiveTimeouts() const;
    // True once the event stream refused an event and was finished.
    bool liveEventOverflowed() const;
    // The consumer reports every event it took off the stream, which returns
    // that event's bytes to the stream's budget.
    void didDequeueLiveEvent(const MSPEvent &event);
    // How many events the host's output has held so far, counted once the
    // reader has taken in every byte the host had written at the call and
    // handed the events in it toward the stream. A check of the host's state
    // that is due now awaits it, so an event already written, but unread
    // while this process was stopped, is seen before the check.
    QFuture<quint64> eventsWrittenByNow();
    // The client's one event stream, with a single consumer.
    std::shared_ptr<MSPEventStream> events() const;
    // The host's process id from a successful launch until shutdown completes.
    // The host leads a process group of its own with the same id.
    std::optional<pid_t> hostProcessIdentifier() const;

    // ---- Life cycle ----
    // Launches the host and performs the "initialize" handshake. Called once.
    // Requests made before the host has answered it go out right after
    // "initialized", in the order they were made; when the handshake fails
    // they fail with its error, never sent.
    QFuture<InitializeInfo> connect();
    // Fails pending requests, closes the host's input and waits for it to end:
    // up to a phase (2 s unless the options say otherwise), then SIGTERM to its
    // process group and up to a phase, then SIGKILL to the group and up to a
    // phase. Never fails; every call waits for the one run.
    QFuture<void> shutdown();

    // ---- Protocol operations ----
    QFuture<ModelList> modelList(std::optional<QString> sessionId = std::nullopt,
                                 std::optional<double> timeoutSeconds = std::nullopt);
    // With followView, the session's view is subscribed to from its cursor
    // as soon as the answer is read.
    QFuture<SessionAndCursor> sessionStart(QString commandId, std::optional<QString> modelId = std::nullopt,
                                           std::optional<QString> workspaceRoot = std::nullopt,
                                           std::optional<QString> approvalMode = std::nullopt,
                                           bool followView = false);
    QFuture<QString> subscribe(QString sessionId, QString after);
    QFuture<TurnAck> turnStart(QString commandId, QString sessionId, QString displayText, QString text,
                               QList<TurnInputPart> parts = {});
    // Like turnStart, but a request that never reached the host fails with
    // MSPRequestNotSent around its cause, so the caller knows no turn started.
    QFuture<TurnAck> turnStartReportingDispatch(QString commandId, QString sessionId, QString displayText, QString text,
                                                QList<TurnInputPart> parts = {});
    QFuture<void> setApprovalMode(QString commandId, QString sessionId, QString mode);
    QFuture<void> setReasoningEffort(QString commandId, QString sessionId, QString effort);
    QFuture<void> setModel(QString commandId, QString sessionId, QString modelId);
    QFuture<SessionAndCursor> sessionResume(QString commandId, QString sessionId);
    QFuture<void> interrupt(QString commandId, QString sessionId);
    QFuture<void> cancelTurn(QString commandId, QString sessionId, std::optional<QString> turnId = std::nullopt);
    QFuture<void> steerTurn(QString commandId, QString sessionId, QString expectedTurnId, QString text,
                            QList<TurnInputPart> parts = {});
    QFuture<QList<Json>> approvalsPending(QString sessionId);
    QFuture<QList<ApprovalRequest>> pendingApprovalRequests(QString sessionId);
    QFuture<QList<UserInputPrompt>> pendingUserInputRequests(QString sessionId);
    QFuture<SubagentResult> readSubagentResult(QString commandId, QString sessionId, QString subagentId);
    QFuture<SubagentControlAck> sendSubagentMessage(QString commandId, QString sessionId, QString subagentId,
                                                    QString body);
    QFuture<SubagentControlAck> stopSubagent(QString commandId, QString sessionId, QString subagentId);
    QFuture<SubagentControlAck> interruptSubagent(QString commandId, QString sessionId, QString subagentId);
    QFuture<ApprovalDecisionAck> decideApproval(QString commandId, QString approvalId, QString choiceId,
                                                ApprovalRequirementRef requirement, QString sessionId,
                                                std::optional<QString> feedback = std::nullopt);
    QFuture<UserInputAck> answerUserInput(QString commandId, QString sessionId, QString userInputId,
                                          QList<UserInputAnswer> answers);
    QFuture<UserInputAck> cancelUserInput(QString commandId, QString sessionId, QString userInputId,
                                          std::optional<QString> reason = std::nullopt);
    QFuture<UserInputAck> clarifyUserInput(QString commandId, QString sessionId, QString userInputId,
                                           QString clarification);

    // The application's version when it has one, else "0.0.0-dev".
    static QString defaultClientVersion();
    static ModelList parseModelList(const Json &result) { return ModelList::parse(result); }
    // A result as requests hand it over: an object as it is, any other JSON
    // value as {"_value": value}; nothing when the bytes are not JSON.
    static std::optional<Json> decodeResult(QByteArrayView bytes);

    // Private to the implementation; named here only so its helpers can reach it.
    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace corvel
