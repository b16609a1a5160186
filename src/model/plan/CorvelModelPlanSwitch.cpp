// Plan mode's host switch: the agent host restarts with the read-only flags
// (or without them), the chats' sessions are resumed on the new host, and a
// refused session brings back a host of the posture that stays in force.

#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/records/Plural.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QPromise>

namespace corvel {

namespace {

// The error's sentence for a parenthesis: no final full stop (its secrets
// are redacted before it is shown).
QString switchErrorSentence(std::exception_ptr error)
{
    return VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(error));
}

// The chat whose session is sessionId in a snapshot of taskSessions.
std::optional<QString> switchChatOfSession(const TextMap &snapshot, const QString &sessionId)
{
    // The map runs from chat to session, so this is a search by value. Should two chats hold the
    // same session, the first in map order is returned.
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
        if (it.value() == sessionId)
            return it.key();
    return std::nullopt;
}

const QString kSwitchHostLostText = QStringLiteral(
        "The runtime disconnected while plan mode switched hosts — Reconnect to continue.");

} // namespace

bool CorvelModel::restrictsHost(const QStringList &arguments)
{
    // One flag alone does not count: a list with just --disable-write gives false, because such a
    // host could still run a shell.
    return arguments.contains(planFlagDisableWrite) && arguments.contains(planFlagDisableShell);
}

QStringList CorvelModel::planHostArguments(bool restricted) const
{
    return planArguments(serveHostArguments(), restricted);
}

// Whatever has no finished status counts as running. switchPlanMode refuses to restart the host
// while this list has entries.
QList<ObservedAgent> CorvelModel::activeObservedAgents() const
{
    QList<ObservedAgent> active;
    for (const ObservedAgent &agent : observedAgents())
        if (!agentStatusIsFinished(agent.status))
            active.append(agent);
    return active;
}

// A settled turn and a timeout resume the caller in the same way, with no result to tell them
// apart, so the caller must look at liveTurnId again afterwards.
QCoro::Task<void> CorvelModel::awaitTurnSettled(QString turnId, double seconds)
{
    // For a turn that is no longer the live one there is nothing to wait for; without this the
    // caller would sit out the whole delay.
    if (liveTurnId() != turnId)
        co_return;
    // A reply waiter of the turn: settling, a lost feed and a host restart all
    // resume it; the clock ends the wait when none of them comes.
    auto waiter = makeReplyWaiter();
    const QFuture<std::optional<QString>> settled = waiter->future();
    modifyLiveReplyWaiters([&](ReplyWaiters &all) { all[turnId].append(waiter); });
    const QPointer<CorvelModel> self(this);
    // The floor keeps the delay positive: 0 or a negative value becomes 10,000,000 ns (10 ms),
    // while 2.5 becomes 2,500,000,000 ns.
    const auto delay = std::chrono::nanoseconds(qint64(std::max(seconds, 0.01) * 1e9));
    m_clock->schedule(delay, [waiter, self, turnId] {
        // Queued to the application object, so the waiters are changed on its thread and from its
        // event loop, whichever thread the clock calls from.
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [waiter, self, turnId] {
                    // The scheduled call is not cancelled when the turn settles, so it also runs
                    // for waits that ended long ago and must leave those alone.
                    if (waiter->future().isFinished())
                        return;
                    if (self)
                        self->modifyLiveReplyWaiters([&](ReplyWaiters &all) {
                            // Asked before the subscript, which would otherwise create an empty
                            // entry for a turn whose waiters are already gone. Other waiters of
                            // the same turn stay in the list.
                            if (all.contains(turnId)) {
                                all[turnId].removeAll(waiter);
                                if (all[turnId].isEmpty())
                                    all.remove(turnId);
                            }
                        });
                    // Outside the check of self on purpose: even with the model gone the waiter
                    // must finish, or the suspended coroutine would never resume. After resuming
                    // it touches no member.
                    waiter->addResult(std::nullopt);
                    waiter->finish();
                },
                Qt::QueuedConnection);
    });
    co_await settled;
}

// Stops the live turn, restarts the host if its posture must change, resumes the chats' sessions,
// and records the new mode last. Each co_await may outlive the model or let another restart in, so
// after the restart begins self is checked first and then overtaken(), which itself uses the
// model. A new await added here needs both checks.
QCoro::Task<void> CorvelModel::switchPlanMode(bool on)
{
    if (on == planMode() || planSwitching())
        co_return;
    // This refusal and the next come before the serial is taken, so they set the error alone and
    // have no flag to clear.
    if (!runtimeConnected()) {
        setPlanModeError(QStringLiteral("Connect the runtime first — plan mode needs a live host."));
        co_return;
    }
    if (liveTurnStarting()) {
        setPlanModeError(QStringLiteral("A turn is starting — switch plan mode once it is running or done."));
        co_return;
    }
    const QPointer<CorvelModel> self(this);
    // The serial says who owns planSwitching. If switch 4 is still suspended when switch 5 begins,
    // the finish of 4 finds 5 in the model and leaves the flag raised.
    const quint64 serial = planSwitchSerial() + 1;
    setPlanSwitchSerial(serial);
    setPlanSwitching(true);
    setPlanModeError(std::nullopt);
    // A host shutdown or restart begun meanwhile (Reconnect, a hung host, a
    // connector applied) owns the host and clears the flag; a switch begun
    // after it owns the flag. Either way this switch has nothing left to do:
    // the host running was launched with the posture still in force.
    qint64 epoch = runtimeRefreshEpoch();
    // Every way out from here clears the flag, unless a later switch holds it.
    auto finish = [this, serial] {
        if (planSwitchSerial() == serial)
            setPlanSwitching(false);
    };
    // True, and the switch finished, once a restart or a later switch took over.
    auto overtaken = [this, serial, &epoch, &finish] {
        // epoch is captured by reference because it is read again after the turn is stopped. A
        // copy would report every later step as overtaken by a restart the switch had already
        // accepted.
        if (planSwitchSerial() == serial && runtimeRefreshEpoch() == epoch)
            return false;
        finish();
        return true;
    };
    auto refuse = [&finish, this](const QString &sentence) {
        setPlanModeError(sentence);
        finish();
    };

    if (on && serveMemoryOnlySessions()) {
        refuse(QStringLiteral("Plan mode needs durable sessions — turn off “Memory-only sessions” in Settings → Runtime first."));
        co_return;
    }
    if (!liveSessionTasks().isEmpty()) {
        refuse(QStringLiteral("A session is still starting — try again in a moment."));
        co_return;
    }
    if (const auto turn = liveTurnId()) {
        auto interrupting = interruptLiveTurn();
        co_await std::move(interrupting);
        if (!self)
            co_return;
        // The host accepting the interrupt is not the turn ending: wait for the
        // settle, no longer than the stop watchdog gives the host.
        if (liveTurnId() == *turn && !liveTurnError()) {
            // The extra second lets the stop watchdog act first: with a grace of 5 s the wait ends
            // after 6 s at the latest.
            auto settling = awaitTurnSettled(*turn, stopTerminalGraceSeconds() + 1.0);
            co_await std::move(settling);
            if (!self)
                co_return;
        }
        // Asks for any live turn, not just the one interrupted, so a turn begun during the wait
        // also refuses the switch. With no error recorded the text reads "Could not stop the
        // running turn — use Stop first."
        if (liveTurnId()) {
            refuse(QStringLiteral("Could not stop the running turn — ") + liveTurnError().value_or(QStringLiteral("use Stop first"))
                   + QStringLiteral("."));
            co_return;
        }
    }
    // A Stop that went unanswered restarts the host before the switch has
    // touched it: the switch goes on with the restarted one, unless another
    // switch began meanwhile.
    if (planSwitchSerial() != serial)
        co_return;
    if (runtimeRefreshEpoch() != epoch) {
        // The serial is still this switch's own, but the restart cleared the flag. Raising it
        // again keeps a second switch out, and taking the new epoch lets overtaken() measure from
        // here.
        epoch = runtimeRefreshEpoch();
        setPlanSwitching(true);
    }
    // Counted after the turn has been stopped, so a refusal here leaves that turn stopped. For 1
    // agent the sentence ends in "orphan it", for 3 in "orphan them".
    if (const qsizetype n = activeObservedAgents().size(); n > 0) {
        refuse(QStringLiteral("Stop ") + QString::number(n) + QStringLiteral(" running child agent")
               + (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" first — a host switch would orphan ")
               + (n == 1 ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral("."));
        co_return;
    }

    const QStringList arguments = planHostArguments(on);
    // Judged by the finished list, not by the requested mode. When the host already has this
    // posture, the restart and the resuming of sessions are skipped, and just the feed and the
    // mode below are brought up to date.
    const bool restricted = restrictsHost(arguments);
    if (restricted != hostRestricted()) {
        // A copy, because the loop over it below suspends at each session and replaceUnusedSession
        // erases entries from the live map meanwhile.
        const TextMap snapshot = taskSessions();
        std::optional<QString> visible;
        // The chat on screen now owns that session: another one may be on
        // screen once the new host answers.
        const std::optional<Uuid> visibleChat = activeChatID();
        const std::optional<ProjectID> visibleProject = selectedID();
        if (visibleChat)
            visible = loadedTaskSession(visibleChat->text());

        ModelList models;
        std::exception_ptr refused;
        // A co_await may not stand inside a catch handler, so the exception is kept and dealt with
        // after the block, where restoring the old posture can be awaited.
        try {
            const QFuture<ModelList> reconnecting = runtime()->reconnect(arguments);
            models = co_await reconnecting;
        } catch (...) {
            refused = std::current_exception();
        }
        if (!self)
            co_return;
        if (overtaken())
            co_return;
        if (refused) {
            // The old host is gone with the refused one: bring one back in the
            // posture that stays, or say that none runs.
            auto restoring = restorePlanPostureHost();
            const bool restored = co_await std::move(restoring);
            if (!self)
                co_return;
            if (overtaken())
                co_return;
            auto redacting = redactedAfterReadingSecrets(switchErrorSentence(refused));
            const QString sentence = co_await std::move(redacting);
            if (!self)
                co_return;
            if (overtaken())
                co_return;
            refuse(restored ? QStringLiteral("Host switch refused (") + sentence + QStringLiteral(") — stayed put.")
                            : QStringLiteral("Host switch refused (") + sentence
                                      + QStringLiteral(") and no host could be restarted — reconnect the runtime."));
            co_return;
        }
        auto adopting = adoptReconnectedRuntime(false, std::nullopt);
        co_await std::move(adopting);
        if (!self)
            co_return;
        if (overtaken())
            co_return;
        markRuntimeLive(models);

        // The session on screen goes first because its refusal undoes the whole switch; a refusal
        // of another chat's session is merely counted.
        if (visible) {
            ServeSession session;
            std::exception_ptr sessionRefused;
            try {
                const QFuture<ServeSession> resuming = runtime()->resumeSession(*visible);
                session = co_await resuming;
            } catch (...) {
                sessionRefused = std::current_exception();
            }
            if (!self)
                co_return;
            if (overtaken())
                co_return;
            if (sessionRefused) {
                // rollbackPlanSwitch writes planModeError itself, so what remains here is to clear
                // the flag, not to call refuse, which would overwrite its sentence.
                auto rollingBack = rollbackPlanSwitch(sessionRefused);
                co_await std::move(rollingBack);
                if (self)
                    finish();
                co_return;
            }
            // A host that reports no turn count is taken to have a used session. Just a reported 0
            // leads to replacement, so a conversation is not dropped on missing information.
            if (session.turnCount && *session.turnCount == 0) {
                auto replacing = replaceUnusedSession(*visible);
                co_await std::move(replacing);
                if (!self)
                    co_return;
            } else {
                if (const auto chat = switchChatOfSession(snapshot, *visible))
                    noteLoadedTaskSession(*visible, *chat);
                // The record of applied preferences dates from the old host. It is dropped before
                // they are applied again, so that it cannot stand for the new one.
                modifyAppliedSessionPrefs([&](TextMap &applied) { applied.remove(*visible); });
                auto applying = applySessionPrefs(*visible, resolvedApprovalMode(visibleChat, visibleProject),
                                                  resolvedReasoningEffort(visibleChat, visibleProject));
                co_await std::move(applying);
                if (!self)
                    co_return;
                const std::optional<QString> model =
                        visibleProject ? m_stores.conversationStore->preferredModel(visibleProject->text()) : std::nullopt;
                if (model) {
                    // Awaiting setModel may span another restart. The model is noted for the
                    // session only if the generation is unchanged; a failure leaves it unnoted and
                    // does not stop the switch.
                    const quint64 generation = runtimeGeneration();
                    try {
                        const QFuture<void> setting = runtime()->setModel(*visible, *model);
                        co_await setting;
                        if (self && runtimeGeneration() == generation)
                            noteSessionModel(*visible, model);
                    } catch (...) {
                    }
                }
            }
            if (!self)
                co_return;
            if (overtaken())
                co_return;

            int reset = 0;
            for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
                if (it.value() == *visible)
                    continue;
                const QString chat = it.key();
                const QString sessionId = it.value();
                std::optional<ServeSession> other;
                try {
                    const QFuture<ServeSession> resuming = runtime()->resumeSession(sessionId);
                    other = co_await resuming;
                } catch (...) {
                }
                if (!self)
                    co_return;
                if (overtaken())
                    co_return;
                if (!other) {
                    ++reset;
                } else if (other->turnCount && *other->turnCount == 0) {
                    // An unused session loses its stored link and is not counted in reset, so the
                    // notice does not mention it. A store failure here does not end the switch.
                    try {
                        m_stores.conversationStore->clearThreadSession(sessionId);
                    } catch (...) {
                    }
                } else {
                    noteLoadedTaskSession(sessionId, chat);
                }
            }
            if (reset > 0)
                setChatNotice(QStringLiteral("Plan host switched. ") + Plural::count(reset, QStringLiteral("other chat session"))
                              + (reset == 1 ? QStringLiteral(" is reset, and starts") : QStringLiteral(" are reset, and start"))
                              + QStringLiteral(" fresh on the next send."));
        }
    }

    // Reached without a host restart too, when the posture already matched.
    auto feeding = ensureLiveFeed();
    co_await std::move(feeding);
    if (!self)
        co_return;
    if (overtaken())
        co_return;
    // Both values change here, after the last check, so an earlier return on refusal leaves
    // planMode at the old mode. restorePlanPostureHost depends on that when it builds its
    // arguments.
    setHostRestricted(restricted);
    setPlanMode(on);
    finish();
}

// False means that no host started, but also that the model is gone or another restart took over.
// Callers must rule out the last two before they report a lost host.
QCoro::Task<bool> CorvelModel::restorePlanPostureHost()
{
    const QPointer<CorvelModel> self(this);
    const QStringList arguments = planHostArguments(planMode());
    const qint64 epoch = runtimeRefreshEpoch();
    // Optional, so that a host which started with an empty model list is not mistaken for none at
    // all.
    std::optional<ModelList> models;
    try {
        const QFuture<ModelList> reconnecting = runtime()->reconnect(arguments);
        models = co_await reconnecting;
    } catch (...) {
    }
    if (!self)
        co_return false;
    // A shutdown or restart begun meanwhile owns the host: the one it brings
    // up stands, and no host lost here is reported over it.
    if (runtimeRefreshEpoch() != epoch)
        co_return false;
    auto adopting = adoptReconnectedRuntime(false, std::nullopt);
    co_await std::move(adopting);
    if (!self)
        co_return false;
    if (!models) {
        invalidateRuntimeConnection(kSwitchHostLostText, false);
        // With no host running there is no restriction in force. Left at true, a later switch to
        // plan mode could take the posture as already met and skip the restart.
        setHostRestricted(false);
        co_return false;
    }
    markRuntimeLive(*models);
    setHostRestricted(restrictsHost(arguments));
    auto feeding = ensureLiveFeed();
    co_await std::move(feeding);
    // The model may have gone while the feed was starting, which must not be reported as a
    // restored host.
    co_return bool(self);
}

// Undoes a switch whose new host would not resume the session on screen: brings up a host of the
// old mode, then resumes the sessions there, the visible one first. The caller still has to clear
// planSwitching.
QCoro::Task<void> CorvelModel::rollbackPlanSwitch(std::exception_ptr cause)
{
    const QPointer<CorvelModel> self(this);
    const qint64 epoch = runtimeRefreshEpoch();
    auto redacting = redactedAfterReadingSecrets(switchErrorSentence(cause));
    const QString sentence = co_await std::move(redacting);
    if (!self || runtimeRefreshEpoch() != epoch)
        co_return;
    // Set before the restart so the reason shows while it runs; it is replaced below if no host
    // comes up.
    setPlanModeError(QStringLiteral("The host refused the session (") + sentence + QStringLiteral(") — stayed put."));
    const TextMap snapshot = taskSessions();
    std::optional<QString> visible;
    if (const auto chat = activeChatID())
        visible = loadedTaskSession(chat->text());

    auto restoring = restorePlanPostureHost();
    const bool restored = co_await std::move(restoring);
    if (!self || runtimeRefreshEpoch() != epoch)
        co_return;
    if (!restored) {
        setPlanModeError(QStringLiteral("The host refused the session (") + sentence
                         + QStringLiteral(") and no host could be restarted — reconnect the runtime."));
        co_return;
    }
    // The coroutine reads its captures from this closure and its arguments by reference. Both hold
    // because each call is awaited before the closure, the snapshot or the visible id goes out of
    // scope.
    auto resumeInto = [&](const QString &chat, const QString &sessionId) -> QCoro::Task<void> {
        try {
            const QFuture<ServeSession> resuming = runtime()->resumeSession(sessionId);
            co_await resuming;
        } catch (...) {
            // A refusal at this stage leaves that one chat without a loaded session and the loop
            // goes on to the next; there is no further rollback.
            co_return;
        }
        if (self)
            noteLoadedTaskSession(sessionId, chat);
    };
    if (visible)
        if (const auto chat = switchChatOfSession(snapshot, *visible)) {
            auto resuming = resumeInto(*chat, *visible);
            co_await std::move(resuming);
        }
    // self is tested at each pass, since the model may have gone during the previous resume.
    for (auto it = snapshot.begin(); it != snapshot.end() && self; ++it) {
        if (visible && it.value() == *visible)
            continue;
        auto resuming = resumeInto(it.key(), it.value());
        co_await std::move(resuming);
    }
}

// Forgets the session in the store, the session map and the applied preferences, then resolves a
// new one for the current chat. Failures are swallowed, so the caller continues without being
// told.
QCoro::Task<void> CorvelModel::replaceUnusedSession(QString sessionId)
{
    // Has a try of its own so that a store failure does not keep the old id in the maps below.
    try {
        m_stores.conversationStore->clearThreadSession(sessionId);
    } catch (...) {
    }
    modifyTaskSessions([&](TextMap &sessions) {
        // erase returns the next entry, hence no increment in the loop header. Every chat with the
        // session goes: from A to s1, B to s2, C to s1, removing s1 leaves B to s2.
        for (auto it = sessions.begin(); it != sessions.end();)
            it = it.value() == sessionId ? sessions.erase(it) : std::next(it);
    });
    modifyAppliedSessionPrefs([&](TextMap &applied) { applied.remove(sessionId); });
    // Captured after the old id has left the session map, so the context is not taken while that
    // map still names it.
    const LiveTurnContext context = captureLiveTurnContext(false);
    if (!context.threadID)
        co_return;
    try {
        auto resolving = resolveLiveSession(context);
        co_await std::move(resolving);
    } catch (...) {
    }
}

} // namespace corvel
