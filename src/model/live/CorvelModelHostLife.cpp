// The agent host's life cycle: restart of a hung host, the two reset steps,
// the ordinary shutdown, and suspension of an idle host.

#include "model/CorvelModel.h"

#include "agent/MSPClientError.h"
#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

namespace corvel {

// Ends the live turn on the model's side before its host is taken down. Without a live turn it
// does nothing, so restartRuntime may call it unconditionally.
void CorvelModel::settleTurnForHostRestart(const QString &reason)
{
    const auto turn = liveTurnId();
    if (!turn)
        return;
    // These three are copied before the turn is torn down: forgetLiveReplies empties the reply
    // order that the first reply is looked up from, and the chat note needs all of them
    // afterwards.
    const std::optional<TaskIdentity> origin = liveTurnOrigin();
    const std::optional<Date> startedAt = liveTurnStartedAt();
    const std::optional<Uuid> firstReply = firstLiveReplyMessage();
    noteApprovedPlanExecutionTerminal(*turn, QStringLiteral("interrupted"));
    // What streamed so far reaches the store before the rows are forgotten.
    flushPendingLiveRows();
    m_stores.conversationStore->flushInBackground();
    setLiveTurnId(std::nullopt);
    // routeOrigin refuses to adopt this turn id again, so a late event of the stopped turn cannot
    // bring it back as the live one.
    setLastFeedLostTurnId(*turn);
    forgetLiveReplies();
    finishThoughtTurn(*turn, ThoughtRow::Outcome::interrupted, QStringLiteral("host restarted"));
    // Waiters receive an empty string here, not the empty optional that a lost feed gives them.
    resumeLiveWaiters(*turn, QString());

    const QString message = QStringLiteral("The runtime host stopped responding (") + reason
                          + QStringLiteral(") and was restarted. This turn was stopped — what already streamed is kept; "
                                           "send again to continue on the new host.");
    // With no known chat the note goes to the project now selected, if there is one, and no
    // attention item is made, since that needs a project and a thread.
    if (!origin) {
        if (const auto project = selectedID()) {
            persist(QStringLiteral("Chat history save"), [&] {
                m_stores.conversationStore->appendToProject(project->text(), ChatMessage::Role::Assistant, message,
                                                            offlineAuthor);
            });
            refreshChat();
        }
    } else {
        appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::InterruptedWork, origin->projectID,
                                           origin->threadID, std::nullopt,
                                           attentionTitle(QStringLiteral("Turn stopped (host restarted): ")
                                                          + redactedLiveTurnLabel().value_or(QString())) },
                            true);
        closeUnsettledTurnInChat(*turn, origin->threadID, message, firstReply, startedAt);
    }
    setLiveTurnOrigin(std::nullopt);
    setLiveTurnRequest(QString());
}

// Cuts the model loose from the current host without waiting for it. Raising the generation makes
// handleLiveEventSecurely and the watchdogs give up at their next check, even where a cancel
// reaches them late.
void CorvelModel::retireRuntimeHost()
{
    setRuntimeGeneration(runtimeGeneration() + 1);
    setTaskSessionsGeneration(runtimeGeneration());
    setTaskSessions({});
    // The old host's resolutions are dropped, not cancelled: their results
    // carry the old generation and are ignored.
    setLiveSessionTasks({});
    setLiveSessionTaskGenerations({});
    setAppliedSessionPrefs({});
    setRuntimeConnected(false);
    setRuntimeConnecting(false);
    if (const auto feed = liveFeedTask())
        feed->cancel();
    setLiveFeedTask(std::nullopt);
    if (const auto monitor = liveFeedOverflowMonitor())
        monitor->cancel();
    setLiveFeedOverflowMonitor(std::nullopt);
    setLiveFeedHostGeneration(std::nullopt);
}

// The second reset step, run once the disconnect has returned or failed. Session tasks found here
// were added after retireRuntimeHost emptied the list, and unlike there they are cancelled.
void CorvelModel::clearRuntimeState()
{
    clearLiveRuntimeState();
    setLiveTurnStarting(false);
    setTaskSessions({});
    for (const LiveSessionTask &task : liveSessionTasks())
        task.handle.cancel();
    setLiveSessionTasks({});
    setLiveSessionTaskGenerations({});
    setLiveTurnOrigin(std::nullopt);
    setSessionContextNotice(std::nullopt);
    setLiveTurnId(std::nullopt);
    setLiveTurnError(std::nullopt);
    setPlanSwitching(false);
    setHostRestricted(false);
    dropHostRequestsAndAgents();
    setActingAgentIDs({});
    setAgentError(std::nullopt);
}

void CorvelModel::dropHostRequestsAndAgents()
{
    setPendingApprovals({});
    setDecidingApprovalIds({});
    setApprovalError(std::nullopt);
    setPendingUserInputs({});
    setAnsweringUserInputIds({});
    setUserInputError(std::nullopt);
    setObservedAgents({});
    setAgentResults({});
}

void CorvelModel::clearPlanReviewState()
{
    setPlanMode(false);
    setPlanModeError(std::nullopt);
    setPendingPlan(std::nullopt);
    setPlanObjectiveID(std::nullopt);
}

QCoro::Task<void> CorvelModel::restartHostFresh()
{
    // The model can be destroyed while the shutdown is awaited, so it is checked through a
    // QPointer before any member is touched again.
    const QPointer<CorvelModel> self(this);
    auto stopping = shutdownRuntime();
    co_await std::move(stopping);
    if (!self)
        co_return;
    auto connecting = refreshRuntimeModels();
    co_await std::move(connecting);
}

QCoro::Task<void> CorvelModel::shutdownRuntime()
{
    // The epoch marks this shutdown as the latest owner of the connection fields. If it has moved
    // on when the disconnect returns, the second reset step is skipped. A failed disconnect is
    // swallowed, so the reset still takes place after it.
    setRuntimeRefreshEpoch(runtimeRefreshEpoch() + 1);
    const qint64 epoch = runtimeRefreshEpoch();
    retireRuntimeHost();
    const QPointer<CorvelModel> self(this);
    try {
        const QFuture<void> stopping = runtime()->disconnect();
        co_await stopping;
    } catch (...) {
    }
    // A connect attempt begun meanwhile owns the fields now.
    if (self && runtimeRefreshEpoch() == epoch)
        clearRuntimeState();
}

// Settles the turn, shuts the host down and connects again. The flag at the top turns a second
// call away while one is under way, so two watchdogs cannot restart the host twice over.
QCoro::Task<void> CorvelModel::restartRuntime(QString reason)
{
    if (runtimeRestarting())
        co_return;
    setRuntimeRestarting(true);
    settleTurnForHostRestart(reason);
    const qint64 epoch = runtimeRefreshEpoch();
    const QPointer<CorvelModel> self(this);
    auto stopping = shutdownRuntime();
    co_await stopping;
    if (!self)
        co_return;
    // shutdownRuntime raises the epoch by exactly one. Started at 7, it should now read 8; a 9
    // means another operation has taken over the connection, and connecting here would compete
    // with it.
    if (runtimeRefreshEpoch() == epoch + 1) {
        auto connecting = refreshRuntimeModels();
        co_await connecting;
        if (!self)
            co_return;
        if (!runtimeConnected())
            setChatNotice(QStringLiteral("The runtime host was stopped (") + reason
                          + QStringLiteral(") but did not restart — ") + runtimeError().value_or(QStringLiteral("unknown error"))
                          + QStringLiteral(". Reconnect to retry."));
    }
    setRuntimeRestarting(false);
}

QCoro::Task<bool> CorvelModel::restartIfHostHung(std::exception_ptr error)
{
    // Only a timeout counts towards a hung host; other exceptions leave the flag false. The
    // pointer must hold an exception, as rethrowing a null one is undefined.
    bool timedOut = false;
    try {
        std::rethrow_exception(error);
    } catch (const MSPClientError &e) {
        timedOut = e.kind() == MSPClientError::Kind::timedOut;
    } catch (...) {
    }
    if (!timedOut)
        co_return false;
    const QFuture<qint64> asking = runtime()->hostTimeoutStreak();
    const qint64 streak = co_await asking;
    if (streak < hungHostTimeoutThreshold)
        co_return false;
    auto restarting = restartRuntime(QString::number(hungHostTimeoutThreshold) + QStringLiteral(" requests in a row timed out"));
    co_await restarting;
    // True says that a restart was asked for, not that a new host came up: restartRuntime returns
    // early when another is running and reports a failed connect in the chat.
    co_return true;
}

// --- Idle suspension --------------------------------------------------------------------------

bool CorvelModel::runtimeHasActivity() const
{
    if (liveTurnId() || liveTurnStarting() || chatInflight() >= 1 || !runningRoutineSessions().isEmpty()
        || !pendingApprovals().isEmpty() || !pendingUserInputs().isEmpty() || planSwitching())
        return true;
    for (const ObservedAgent &agent : observedAgents())
        if (!agentStatusIsFinished(agent.status))
            return true;
    return false;
}

// Called on each tick of the idle monitor with the time passed in. Activity moves the idle mark to
// now, so the full idle period has to pass again after the last tick that saw any.
QCoro::Task<void> CorvelModel::suspendIdleRuntimeIfNeeded(Date now, double idleSeconds)
{
    const bool planWaits = pendingPlanPreventsIdleSuspension();
    if (!runtimeConnected() || runtimeConnecting() || serveMemoryOnlySessions() || planWaits || runtimeIdleSuspending())
        co_return;
    if (runtimeHasActivity()) {
        setLastRuntimeActivity(now);
        co_return;
    }
    const double idle = now.secondsSince(lastRuntimeActivity());
    // The clock was set back past the last activity: the idle time counts
    // from now, or the host would stay up for as long as the clock went back.
    if (idle < 0) {
        setLastRuntimeActivity(now);
        co_return;
    }
    if (idle < idleSeconds)
        co_return;
    setRuntimeIdleSuspending(true);
    const qint64 epoch = runtimeRefreshEpoch();
    const QPointer<CorvelModel> self(this);
    auto stopping = shutdownRuntime();
    co_await stopping;
    if (!self)
        co_return;
    setRuntimeIdleSuspending(false);
    // Marked as suspended only if nothing else raised the epoch during the shutdown; otherwise a
    // new connection would be labelled idle and lose its error text.
    if (runtimeRefreshEpoch() == epoch + 1) {
        setRuntimeSuspendedForIdle(true);
        setRuntimeError(std::nullopt);
    }
}

namespace {

// Model and handle are taken by value so that they live in the coroutine's own frame. Both are
// checked again after the sleep, since either may have ended meanwhile, and a sleep that answers
// false ends the loop too.
QCoro::Task<void> runIdleMonitor(QPointer<CorvelModel> model, TaskHandle handle)
{
    for (;;) {
        if (handle.isCancelled() || !model)
            co_return;
        auto sleeping = model->sleepOnModelClock(CorvelModel::idleMonitorTickSeconds);
        if (!co_await std::move(sleeping) || handle.isCancelled() || !model)
            co_return;
        auto checking = model->suspendIdleRuntimeIfNeeded(model->clock().now(), CorvelModel::idleSuspendSeconds);
        co_await checking;
    }
}

} // namespace

void CorvelModel::startRuntimeIdleMonitor()
{
    if (runtimeIdleMonitor())
        return;
    // The handle is stored before the loop begins, because a QCoro task starts running at once.
    // The task object may be dropped: the coroutine goes on by itself until the handle is
    // cancelled or the model is gone.
    const TaskHandle handle = TaskHandle::create();
    setRuntimeIdleMonitor(handle);
    auto running = runIdleMonitor(QPointer<CorvelModel>(this), handle);
    Q_UNUSED(running);
}

void CorvelModel::stopRuntimeIdleMonitor()
{
    if (const auto monitor = runtimeIdleMonitor())
        monitor->cancel();
    setRuntimeIdleMonitor(std::nullopt);
}

} // namespace corvel
