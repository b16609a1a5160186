// The live feed: one task per host generation drains the host's events, each
// applied only under a fresh redaction snapshot; event dispatch, streamed
// reply rows, settlement, waiters and the two watchdogs.

#include "model/CorvelModel.h"

#include "agent/MSPClientError.h"
#include "agent/MSPEventStream.h"
#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/turn/TurnRetryNotice.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/turn/TurnFailureReason.h"
#include "core/util/Clock.h"
#include "core/util/GrowingText.h"
#include "core/util/Log.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>

#include <cmath>

namespace corvel {

namespace {

const QString kLiveTurnDoneKey = QStringLiteral("corvel.liveTurnDone");
const QString kChatHistorySave = QStringLiteral("Chat history save");
const QString kLocalAuthor = QStringLiteral("Corvel (local)");
const QString kAttentionPrefix = QStringLiteral("Turn interrupted (connection lost): ");

// Whole milliseconds a turn ran, as its duration is stored; none, rather
// than a negative figure, when the wall clock was set back meanwhile.
qint64 ranMs(const Date &start, const Date &now)
{
    // Fractions are cut off, not rounded: 2.5 ms is stored as 2. A clock set back by five seconds
    // would give -5000 and is stored as 0.
    return std::max<qint64>(0, qint64(std::trunc((now.referenceSeconds() - start.referenceSeconds()) * 1000.0)));
}
const QString kGoneTurnReason = QStringLiteral("Muse no longer has this turn, but did not report its outcome.");
// Why the feed stopped when the saved credentials kept changing under every
// redaction snapshot it took.
const QString kStaleSnapshotText = QStringLiteral(
        "Live output stopped: the saved credentials kept changing while Corvel read them for redaction, so no reply "
        "text was shown or saved. Send again to retry.");

// The feed task: takes events one at a time, hands each back to the host
// client's budget before it may wait for secrets, then applies it.
QCoro::Task<void> runLiveFeed(QPointer<CorvelModel> model, std::shared_ptr<RuntimeService> service,
                              std::shared_ptr<MSPEventStream> stream, quint64 feedGeneration, quint64 hostGeneration,
                              TaskHandle handle)
{
    // While the feed takes events, a flood the main thread cannot keep up
    // with holds the host back; once it ends, a full stream ends instead.
    stream->setConsumerTaking(true);
    // Runs on every way out of the coroutine, including the early return when the model is gone,
    // so the stream is not left believing that somebody still reads it.
    const auto stopped = qScopeGuard([stream] { stream->setConsumerTaking(false); });
    for (;;) {
        if (handle.isCancelled())
            break;
        const QFuture<std::optional<MSPEvent>> next = stream->next();
        // An empty result means that the stream has ended. That leaves the loop and reaches
        // handleFeedFinished, which settles whatever turn was still live.
        const std::optional<MSPEvent> event = co_await next;
        if (!model || !event)
            break;
        // Queued on the service before the event is handled, which may wait
        // long; not awaited, since the service takes it in order anyway, and
        // a round trip per event would slow the whole feed.
        (void)service->didDequeueLiveEvent(*event, hostGeneration);
        auto applying = model->handleLiveEventSecurely(*event, feedGeneration, hostGeneration, stream);
        const bool goOn = co_await std::move(applying);
        if (!model)
            co_return;
        // Counted after the event was handled, even if handling refused it, because
        // catchUpWithHostOutput compares this count with the number of events the host has
        // written. An uncounted event would leave its waiters hanging until their time bound.
        model->noteLiveEventApplied(hostGeneration);
        if (!goOn || handle.isCancelled())
            break;
    }
    if (model)
        model->handleFeedFinished(feedGeneration, hostGeneration);
}

// Asks the service every 0.2 seconds whether the stream has overflowed, apart from the feed, which
// may itself be stuck on an event waiting for secrets. It ends when cancelled, when the runtime
// generation moves on, or after reporting one overflow.
QCoro::Task<void> runOverflowMonitor(QPointer<CorvelModel> model, std::shared_ptr<RuntimeService> service,
                                     quint64 feedGeneration, quint64 hostGeneration, TaskHandle handle)
{
    while (model && !handle.isCancelled() && model->runtimeGeneration() == feedGeneration) {
        const QFuture<bool> asking = service->eventStreamOverflowed(hostGeneration);
        const bool overflowed = co_await asking;
        if (!model || handle.isCancelled())
            co_return;
        if (overflowed) {
            model->handleLiveFeedOverflow(feedGeneration, hostGeneration);
            co_return;
        }
        auto sleeping = model->sleepOnModelClock(0.2);
        if (!co_await std::move(sleeping))
            co_return;
    }
}

// Watches for a turn whose last reply is complete but whose end never arrives. It sleeps for the
// grace time, lets unread host output catch up, then looks for work still open. It only sets an
// error text; the turn stays live and can still settle normally.
QCoro::Task<void> runFinalReplyWatchdog(QPointer<CorvelModel> model, QString turnID, Uuid token, quint64 generation,
                                        double grace)
{
    bool workSeen = false;
    for (;;) {
        auto sleeping = model->sleepOnModelClock(grace);
        if (!co_await std::move(sleeping))
            co_return;
        // The reply may have ended in time with its end still unread.
        auto catchingUp = model->catchUpWithHostOutput(grace);
        if (!co_await std::move(catchingUp))
            co_return;
        // A new token replaces the old one when another reply completes, and a new item clears it.
        // Either way this watcher sees the difference and ends, so at most the latest one can
        // raise the error.
        if (!model || model->finalReplyWatchdogToken() != token || model->liveTurnId() != turnID
            || model->runtimeGeneration() != generation)
            co_return;
        const bool outstanding = model->hasOutstandingLiveWork(turnID);
        // A quiet round directly after a busy one does not count yet. With rounds busy, quiet,
        // quiet, the first sets workSeen, the second clears it and goes round again, and the third
        // raises the error. If no work is ever seen, the first round already does.
        if (workSeen || outstanding) {
            workSeen = outstanding;
            continue;
        }
        model->setLiveTurnError(CorvelModel::finalReplyWatchdogText);
        co_return;
    }
}

// Restarts the host when a stopped turn is still live after the grace time. Turn id and generation
// are compared again after both waits, so a turn that ended or a host that was replaced meanwhile
// is left alone.
QCoro::Task<void> runStopWatchdog(QPointer<CorvelModel> model, QString turnID, quint64 generation, double grace)
{
    auto sleeping = model->sleepOnModelClock(grace);
    if (!co_await std::move(sleeping))
        co_return;
    // A host that ended the turn in time is not restarted because its word
    // was still in the pipe when the grace ran out.
    auto catchingUp = model->catchUpWithHostOutput(grace);
    if (!co_await std::move(catchingUp))
        co_return;
    if (!model || model->liveTurnId() != turnID || model->runtimeGeneration() != generation)
        co_return;
    const QString reason = QStringLiteral("Muse acknowledged Stop without ending the turn");
    auto restarting = model->restartRuntime(reason);
    co_await std::move(restarting);
}

// The delayed half of scheduleLiveRowFlush. A sleep that answers false writes nothing.
QCoro::Task<void> runRowFlush(QPointer<CorvelModel> model, double seconds)
{
    auto sleeping = model->sleepOnModelClock(seconds);
    if (!co_await std::move(sleeping))
        co_return;
    if (model)
        model->flushPendingLiveRows();
}

} // namespace

// Waits go through the model's own sleeps rather than a plain timer. Awaiting one yields a bool,
// and callers treat false as the signal to give up instead of carrying on with their work.
ModelClockSleeps::Sleep CorvelModel::sleepOnModelClock(double seconds)
{
    return m_clockSleeps->sleep(seconds);
}

// Waits until the feed has applied what the host had written at the moment of the call, or until
// the bound runs out. The answer does not say which of these happened; it is false only when the
// model is gone or its sleeps are closed.
QCoro::Task<bool> CorvelModel::catchUpWithHostOutput(double bound)
{
    const std::optional<quint64> host = liveFeedHostGeneration();
    // With no feed running there is nothing to catch up with, so the answer comes at once.
    if (!liveFeedTask() || !host)
        co_return !m_clockSleeps->isClosed();
    const QPointer<CorvelModel> self(this);
    auto reached = std::make_shared<QPromise<void>>();
    reached->start();
    const QFuture<void> done = reached->future();
    // The model is passed as context, so the continuation runs on its thread and is dropped if the
    // model is destroyed first. With 12 events written and 9 applied, a waiter is stored and
    // finished when the twelfth has been applied.
    runtime()->eventsWrittenByNow(*host).then(this, [this, host = *host, reached](std::optional<quint64> written) {
        // The bound may have finished the promise before the service answered. Storing a waiter
        // then would serve nobody.
        if (reached->future().isFinished())
            return;
        if (!written || liveFeedHostGeneration() != host || appliedEventsOf(host) >= *written) {
            reached->finish();
            return;
        }
        m_hostOutputWaiters.push_back({ host, *written, reached });
    });
    // Bounded, for a service or a feed held up by something else (an event
    // that waits for the keyring): the check then goes on with what it has.
    auto bounding = [](QPointer<CorvelModel> model, std::shared_ptr<QPromise<void>> reached,
                       double bound) -> QCoro::Task<void> {
        auto sleeping = model->sleepOnModelClock(bound);
        co_await std::move(sleeping);
        // The waiter list and this bound share one promise, so both test it before finishing it
        // and whichever comes first wins.
        if (!reached->future().isFinished())
            reached->finish();
    }(self, reached, bound);
    Q_UNUSED(bounding);
    try {
        co_await done;
    } catch (...) {
    }
    co_return self && !m_clockSleeps->isClosed();
}

void CorvelModel::noteLiveEventApplied(quint64 hostGeneration)
{
    // The count belongs to one host generation and starts again from zero with the first event of
    // another, since the service's written count is asked for per host as well.
    if (m_appliedEventsHost != hostGeneration) {
        m_appliedEventsHost = hostGeneration;
        m_appliedEvents = 0;
    }
    ++m_appliedEvents;
    settleHostOutputWaiters(false);
}

quint64 CorvelModel::appliedEventsOf(quint64 hostGeneration) const
{
    // A host that has applied nothing yet reads as 0, not as the count left by the previous host.
    return m_appliedEventsHost == hostGeneration ? m_appliedEvents : 0;
}

// Releases waiters that have reached their event count, and also those of a host that no longer
// feeds the model, as their count could not be reached any more. Passing true releases them all.
void CorvelModel::settleHostOutputWaiters(bool all)
{
    // Due waiters are moved out first and finished after the loop, so nothing that finishing sets
    // off can alter the list while it is being walked.
    std::vector<HostOutputWaiter> due;
    for (auto it = m_hostOutputWaiters.begin(); it != m_hostOutputWaiters.end();) {
        const bool reached = appliedEventsOf(it->hostGeneration) >= it->events;
        if (all || reached || it->hostGeneration != liveFeedHostGeneration()) {
            due.push_back(std::move(*it));
            it = m_hostOutputWaiters.erase(it);
        } else {
            ++it;
        }
    }
    for (const HostOutputWaiter &w : due)
        if (!w.reached->future().isFinished())
            w.reached->finish();
}

// --- Secrets for live text --------------------------------------------------------------------

std::optional<SecretRedactionSnapshot> CorvelModel::cachedSecretsWithEpoch() const
{
    if (auto held = m_secretRedaction->heldSnapshotWithEpoch())
        return held;
    // The model's own cache, under its own epoch: the snapshot an event
    // waited for carries that epoch too.
    const SecretValueCache::Snapshot cached = m_secretCache->getWithEpoch();
    if (!cached.pairs)
        return std::nullopt;
    // The connector credentials from the settings are added to the cached pairs, but the epoch is
    // the cache's alone. It is this epoch that handleLiveEventSecurely compares with its snapshot.
    return SecretRedactionSnapshot{ *cached.pairs + settingsConnectorCredentials(mcpConnectors()), cached.epoch };
}

QString CorvelModel::redactedLiveEventField(const QString &text) const
{
    const auto pairs = knownSecrets();
    // Without known secrets the text cannot be checked, so a fixed placeholder takes its place and
    // the raw text is not passed on.
    if (!pairs)
        return contentWithheldText;
    return SecretReference::redacted(text, *pairs);
}

// --- Starting the feed ---------------------------------------------------------------------------

QCoro::Task<void> CorvelModel::ensureLiveFeed()
{
    // The flag covers the wait for the stream below. Two calls overlapping there would both find
    // no feed and start one each, and events would be split between them. It is lowered again on
    // each way out.
    if (liveFeedStarting())
        co_return;
    setLiveFeedStarting(true);
    const std::shared_ptr<RuntimeService> service = runtime();
    std::optional<RuntimeService::GenerationStream> found;
    try {
        const QFuture<std::optional<RuntimeService::GenerationStream>> asking = service->eventStreamWithGeneration();
        found = co_await asking;
    } catch (...) {
    }
    if (!found || !found->stream) {
        setLiveFeedStarting(false);
        co_return;
    }
    // A feed for this very host generation is already running. A second reader on the same stream
    // would take events away from it.
    if (liveFeedTask() && liveFeedHostGeneration() == found->generation) {
        setLiveFeedStarting(false);
        co_return;
    }
    // Recorded before the feed starts, because the coroutine runs at once and its overflow and end
    // handling compare against this value.
    setLiveFeedHostGeneration(found->generation);
    // Two separate counters travel with the feed: the model's runtime generation, which moves on
    // when the connection is dropped or retired, and the service's own number for the host process
    // behind the stream.
    const quint64 feedGeneration = runtimeGeneration();
    const TaskHandle feed = TaskHandle::create();
    setLiveFeedTask(feed);
    auto feeding = runLiveFeed(QPointer<CorvelModel>(this), service, found->stream, feedGeneration, found->generation, feed);
    Q_UNUSED(feeding);

    if (const auto monitor = liveFeedOverflowMonitor())
        monitor->cancel();
    const TaskHandle monitor = TaskHandle::create();
    setLiveFeedOverflowMonitor(monitor);
    auto monitoring = runOverflowMonitor(QPointer<CorvelModel>(this), service, feedGeneration, found->generation, monitor);
    Q_UNUSED(monitoring);
    setLiveFeedStarting(false);
}

// --- Secure intake ---------------------------------------------------------------------------------

QCoro::Task<bool> CorvelModel::handleLiveEventSecurely(MSPEvent event, quint64 generation,
                                                       std::optional<quint64> hostGeneration,
                                                       std::shared_ptr<MSPEventStream> stream)
{
    const std::shared_ptr<RuntimeService> service = runtime();
    const QPointer<CorvelModel> self(this);
    // While this event waits for secrets the feed takes nothing; the events
    // behind it are bounded by the stream, which then ends rather than hold
    // the host back for as long as the keyring stays locked.
    bool waitingForSecrets = false;
    // Tells the stream once that the feed has paused, however many rounds the wait lasts. The
    // guard below resumes taking on any return, and only if this was called.
    const auto waitForSecrets = [&] {
        if (stream && !std::exchange(waitingForSecrets, true))
            stream->setConsumerTaking(false);
    };
    const auto takingAgain = qScopeGuard([&] {
        if (stream && waitingForSecrets)
            stream->setConsumerTaking(true);
    });
    // A cache refilled while the snapshot was taken is retried at once, a few
    // times, then after a pause; a cache whose epoch never agrees with the
    // snapshots would otherwise hold the feed, the main thread and the
    // keyring for good, so after a bounded number of rounds the feed stops.
    int immediateRetries = 0;
    int staleRounds = 0;
    constexpr int immediateRetryLimit = 3;
    constexpr int staleRoundLimit = 10;
    // Each round checks that the feed still counts, then takes a snapshot and tries to apply the
    // event under it. True is returned only after the event was handled; false ends the feed.
    // Checks are repeated after the awaits because the model, the generation or the credentials
    // may have changed meanwhile.
    for (;;) {
        // A cancelled handle counts only while it belongs to this event's host; the handle of a
        // different feed says nothing about this one.
        const auto feed = liveFeedTask();
        if (feed && feed->isCancelled() && liveFeedHostGeneration() == hostGeneration)
            co_return false;
        if (generation != runtimeGeneration())
            co_return false;
        // An overflow finishes the stream, so an open one needs no asking.
        if (hostGeneration && (!stream || stream->isFinished())) {
            const QFuture<bool> asking = service->eventStreamOverflowed(*hostGeneration);
            const bool overflowed = co_await asking;
            if (!self)
                co_return false;
            if (overflowed) {
                handleLiveFeedOverflow(generation, *hostGeneration);
                co_return false;
            }
        }
        // The paused text may replace itself or nothing, but not another error, which would
        // otherwise be hidden by a passing wait.
        const bool mayShowPaused = !liveTurnError() || liveTurnError() == pausedText;
        // Shown before the snapshot is awaited, since with no cached secrets that wait may be a
        // long one.
        if (!cachedSecretsWithEpoch()) {
            waitForSecrets();
            if (mayShowPaused)
                setLiveTurnError(pausedText);
        }

        auto snapshotting = m_secretRedaction->redactionSnapshotWithEpoch();
        const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotting);
        if (!self)
            co_return false;
        if (!snapshot) {
            waitForSecrets();
            if (!liveTurnError() || liveTurnError() == pausedText)
                setLiveTurnError(pausedText);
            // A missing snapshot is tried again after a second with no upper limit, unlike the
            // mismatch further down. The wait ends when secrets become available, the feed is
            // cancelled, the generation changes or the sleeps close.
            auto sleeping = sleepOnModelClock(1.0);
            if (!co_await std::move(sleeping) || !self)
                co_return false;
            continue;
        }
        if (generation != runtimeGeneration())
            co_return false;
        const auto cached = cachedSecretsWithEpoch();
        // Differing epochs mean that the secrets changed while the snapshot was being taken.
        // Redacting with it could let a newly saved value through, so the event is kept and
        // another snapshot taken.
        if (!cached || cached->epoch != snapshot->epoch) {
            // Three mismatches in a row are retried at once; the fourth closes a round and pauses
            // for a second. The tenth round stops the feed without a pause, so it gives up at the
            // fortieth mismatch after nine pauses.
            if (++immediateRetries > immediateRetryLimit) {
                immediateRetries = 0;
                if (++staleRounds >= staleRoundLimit) {
                    qCWarning(Log::host()) << "live feed stopped: the secret cache's epoch"
                                           << (cached ? QString::number(cached->epoch) : QStringLiteral("(empty)"))
                                           << "never matched the redaction snapshot's" << snapshot->epoch;
                    if (!liveTurnError() || liveTurnError() == pausedText)
                        setLiveTurnError(kStaleSnapshotText);
                    co_return false;
                }
                auto pausing = sleepOnModelClock(1.0);
                if (!co_await std::move(pausing) || !self)
                    co_return false;
            }
            continue;
        }
        if (liveTurnError() == pausedText)
            setLiveTurnError(std::nullopt);
        // Set just for this call, which has no await inside it, so the secrets in force cannot
        // change halfway through an event, nor does the snapshot linger for the next one.
        setLiveEventSecretSnapshot(snapshot->pairs);
        handleLiveEvent(event);
        setLiveEventSecretSnapshot(std::nullopt);
        co_return true;
    }
}

// --- Overflow and feed end ---------------------------------------------------------------------------

void CorvelModel::handleLiveFeedOverflow(quint64 feedGeneration, quint64 hostGeneration)
{
    // The monitor and the intake can both report the same overflow. The first to arrive clears the
    // host generation below, so the second no longer matches and returns here without settling
    // anything twice.
    if (feedGeneration != runtimeGeneration() || liveFeedHostGeneration() != hostGeneration)
        return;
    if (const auto feed = liveFeedTask())
        feed->cancel();
    setLiveFeedTask(std::nullopt);
    if (const auto monitor = liveFeedOverflowMonitor())
        monitor->cancel();
    setLiveFeedOverflowMonitor(std::nullopt);
    setLiveFeedHostGeneration(std::nullopt);

    flushPendingLiveRows();
    m_stores.conversationStore->flushInBackground();

    if (const auto turn = liveTurnId()) {
        // Copied first: finding the earliest reply depends on the reply order, which
        // forgetLiveReplies clears further down.
        const std::optional<Date> startedAt = liveTurnStartedAt();
        const std::optional<Uuid> firstReply = firstLiveReplyMessage();
        setLastFeedLostTurnId(*turn);
        finishThoughtTurn(*turn, ThoughtRow::Outcome::interrupted, QStringLiteral("live output buffer exceeded"));
        // Waiters get an empty optional, which tells them that no result came, as opposed to an
        // empty reply.
        resumeLiveWaiters(*turn, std::nullopt);
        if (const auto origin = liveTurnOrigin()) {
            closeUnsettledTurnInChat(*turn, origin->threadID, overflowText, firstReply, startedAt);
        }
    }
    setLiveTurnId(std::nullopt);
    setLiveTurnOrigin(std::nullopt);
    setLiveTurnRequest(QString());
    forgetLiveReplies();
    setLiveTurnError(overflowText);
    // The second argument is false because the reason is already shown as the live turn error, so
    // no further chat notice is raised.
    invalidateRuntimeConnection(overflowText, false);

    const std::shared_ptr<RuntimeService> service = runtime();
    // Service and host are parameters, not captures. A coroutine's parameters are kept in its
    // frame, while captures live in the lambda object and would be gone once this function
    // returns.
    auto dropping = [](std::shared_ptr<RuntimeService> s, quint64 host) -> QCoro::Task<void> {
        try {
            const QFuture<void> disconnecting = s->disconnectOverflowedEventStream(host);
            co_await disconnecting;
        } catch (...) {
        }
    };
    auto detached = dropping(service, hostGeneration);
    Q_UNUSED(detached);
}

void CorvelModel::handleFeedFinished(quint64 feedGeneration, std::optional<quint64> hostGeneration)
{
    flushPendingLiveRows();
    // A feed that ends after another host has taken over must not clear the newer feed's task,
    // monitor and generation. A call without a host generation clears them regardless.
    if (!hostGeneration || (liveFeedHostGeneration() && liveFeedHostGeneration() == hostGeneration)) {
        setLiveFeedTask(std::nullopt);
        if (const auto monitor = liveFeedOverflowMonitor())
            monitor->cancel();
        setLiveFeedOverflowMonitor(std::nullopt);
        setLiveFeedHostGeneration(std::nullopt);
    }
    // What they wait for will not come through this feed.
    settleHostOutputWaiters(!liveFeedTask());
    m_stores.conversationStore->flushInBackground();

    // After an overflow the turn has already been cleared, so the cancelled feed arriving here
    // finds none and posts no second note. Otherwise the turn is recorded as lost and closed in
    // its chat.
    const std::optional<QString> held = liveTurnId();
    if (held) {
        const QString t = *held;
        const std::optional<Date> startedAt = liveTurnStartedAt();
        const std::optional<Uuid> firstReply = firstLiveReplyMessage();
        // Cleared before the waiters are resumed below, so code they wake does not find the lost
        // turn still live.
        setLiveTurnId(std::nullopt);
        noteApprovedPlanExecutionTerminal(t, QStringLiteral("interrupted"));
        setLastFeedLostTurnId(t);
        forgetLiveReplies();
        finishThoughtTurn(t, ThoughtRow::Outcome::interrupted, QStringLiteral("turn lost"));
        if (const auto origin = liveTurnOrigin()) {
            appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::InterruptedWork, origin->projectID,
                                               origin->threadID, std::nullopt,
                                               attentionTitle(kAttentionPrefix + redactedLiveTurnLabel().value_or(QString())) },
                                true);
        }
        resumeLiveWaiters(t, std::nullopt);
        if (const auto origin = liveTurnOrigin()) {
            // A turn whose chat was never learned leaves its note in the selected project; with
            // none selected, no note is written.
            closeUnsettledTurnInChat(t, origin->threadID, lostText, firstReply, startedAt);
        } else if (const auto project = selectedID()) {
            persist(kChatHistorySave, [&] {
                m_stores.conversationStore->appendToProject(project->text(), ChatMessage::Role::Assistant, lostText,
                                                            kLocalAuthor);
            });
            refreshChat();
        }
    }
    // If the generation has moved on, the connection was already dropped or replaced and must not
    // be dropped again. The chat notice is left out when a turn was held, as its note tells of the
    // loss, and while one is starting.
    if (feedGeneration == runtimeGeneration())
        invalidateRuntimeConnection(connectionClosedNotice, !held && !liveTurnStarting());
}

// --- Connection loss -------------------------------------------------------------------------------

void CorvelModel::forgetLiveReplies(const std::optional<QString> &endingTurn)
{
    // Rows, buffers and order share the same item ids and are cleared together. Item turns may be
    // cleared in part: given an ending turn, entries of other turns stay, so that their later
    // pieces still find their own turn.
    m_liveReplyRows.clear();
    m_liveReplyBuffers.clear();
    setLiveReplyOrder({});
    if (endingTurn)
        m_liveItemTurns.removeIf([&](const TextMap::iterator &it) { return it.value() == *endingTurn; });
    else
        m_liveItemTurns.clear();
    m_liveItemStartedAt.clear();
}

void CorvelModel::clearLiveRuntimeState()
{
    // The list is emptied before any waiter is finished, so whoever wakes up does not meet a
    // waiter that is already done. The settled result goes too, or a later caller could collect
    // one from the old runtime.
    const ReplyWaiters waiters = liveReplyWaiters();
    setLiveReplyWaiters({});
    for (const QList<ReplyWaiter> &list : waiters)
        for (const ReplyWaiter &waiter : list) {
            waiter->addResult(std::nullopt);
            waiter->finish();
        }
    setLastSettledTurn(std::nullopt);
    forgetLiveReplies();
}

// Marks the connection as gone and drops what belonged to it. The live turn is not touched here:
// both callers in the feed settle it first. Raising the generation also ends the watchdogs that
// were armed under the old one.
void CorvelModel::invalidateRuntimeConnection(const QString &reason, bool announceInChat)
{
    setRuntimeGeneration(runtimeGeneration() + 1);
    setTaskSessionsGeneration(runtimeGeneration());
    setRuntimeConnected(false);
    setRuntimeModelIDs({});
    setRuntimeModelEntries({});
    setRuntimeError(reason);
    setTaskSessions({});
    for (const LiveSessionTask &task : liveSessionTasks())
        task.handle.cancel();
    setLiveSessionTasks({});
    setLiveSessionTaskGenerations({});
    setAppliedSessionPrefs({});
    // Child agents among them: left running they would keep every later
    // host awake and refuse plan mode's host switch for good.
    dropHostRequestsAndAgents();
    if (announceInChat)
        setChatNotice(reason);
    const std::shared_ptr<RuntimeService> service = runtime();
    // Runs detached, and a failure to disconnect is ignored, since the model's own state has
    // already been reset above.
    auto dropping = [](std::shared_ptr<RuntimeService> s) -> QCoro::Task<void> {
        try {
            const QFuture<void> disconnecting = s->disconnectIfDead();
            co_await disconnecting;
        } catch (...) {
        }
    };
    auto detached = dropping(service);
    Q_UNUSED(detached);
}

// --- Routing and dispatch ------------------------------------------------------------------------

std::optional<TaskIdentity> CorvelModel::taskIdentity(const QString &sessionId) const
{
    // Finds project and chat for a session. The session map is keyed by chat and searched by
    // value, and it counts only while it belongs to the current runtime generation. When it gives
    // no complete answer, the conversation store is asked for a thread with that session.
    if (taskSessionsGeneration() == runtimeGeneration()) {
        const TextMap &sessions = taskSessions();
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it.value() != sessionId)
                continue;
            const auto chat = Uuid::parse(it.key());
            // A broken chat id, a missing thread or a broken project id ends the search of the map
            // but not the lookup: the store is still tried after it.
            if (!chat)
                break;
            const auto thread = m_stores.conversationStore->thread(*chat);
            if (!thread)
                break;
            if (const auto project = Uuid::parse(thread->projectID))
                return TaskIdentity{ *project, *chat, sessionId };
            break;
        }
    }
    if (const auto thread = m_stores.conversationStore->threadWithSession(sessionId))
        if (const auto project = Uuid::parse(thread->projectID))
            return TaskIdentity{ *project, thread->id, sessionId };
    return std::nullopt;
}

// Decides whether an event belongs to the live turn and which chat it goes to. It may also change
// state: with no live turn it can adopt the event's turn as the live one. An empty result means
// that the caller must leave the event out of the chat.
std::optional<TaskIdentity> CorvelModel::routeOrigin(const std::optional<QString> &sessionId,
                                                     const std::optional<QString> &turnId)
{
    // For the live turn an origin already set wins over the event's session. If it is missing it
    // is looked up once and remembered, so later events need not search again.
    if (liveTurnId() && turnId && *liveTurnId() == *turnId) {
        if (liveTurnOrigin())
            return liveTurnOrigin();
        if (sessionId)
            if (auto task = taskIdentity(*sessionId)) {
                setLiveTurnOrigin(task);
                return task;
            }
        return std::nullopt;
    }
    // Adoption needs both a session and a turn id. Turns settled recently or lost with a feed are
    // excluded, because a late event would otherwise revive them with nothing left to end them.
    if (!liveTurnId() && sessionId && turnId && !m_recentlySettledTurnIDs.contains(*turnId)
        && lastFeedLostTurnId() != turnId) {
        // While a turn starts, only a turn of the session it resolved can be
        // the one starting: another chat's would take over the origin the
        // start has set, and this chat's reply with it.
        if (liveTurnStarting()) {
            const auto &starting = liveTurnStartingContext();
            const auto &origin = liveTurnOrigin();
            if (!starting || !origin || starting->threadID != origin->threadID || origin->sessionId != *sessionId
                || loadedTaskSession(starting->sessionKey) != sessionId)
                return std::nullopt;
        }
        if (auto task = taskIdentity(*sessionId)) {
            setLiveTurnId(*turnId);
            setLiveTurnOrigin(task);
            return task;
        }
    }
    return std::nullopt;
}

std::optional<Date> CorvelModel::parseLiveTime(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // The zone is compulsory because Qt reads a time without one as local time. A stamp ending in
    // 12:30:05Z passes, while one ending in 12:30:05 is refused rather than shifted by the local
    // offset.
    static const QRegularExpression form(
            QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(*text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return Date::fromQDateTime(parsed);
}

// Sorts one event by its method name and applies it without awaiting, while the secret snapshot
// set by handleLiveEventSecurely is in force. Events that cannot be parsed or routed are mostly
// dropped silently, and an unknown method falls through all branches with no effect.
void CorvelModel::handleLiveEvent(const MSPEvent &event)
{
    const QString &method = event.method;
    const bool itemEvent = method == QLatin1String("item/started") || method == QLatin1String("item/updated")
                           || method == QLatin1String("item/completed");
    std::optional<LiveItem> item = itemEvent ? event.liveItem() : std::nullopt;
    if (item && item->subagentId)
        noteObservedAgent(*item);
    // Any item event shows that work has resumed, so the retry notice goes. It matters beyond
    // display, as hasOutstandingLiveWork counts a pending retry as open work.
    if (method.startsWith(QLatin1String("item/")) && liveTurnRetry())
        setLiveTurnRetry(std::nullopt);

    if (method == QLatin1String("turn/retryScheduled")) {
        // A notice that names no turn is taken for the live one; one naming a different turn is
        // ignored.
        if (const auto notice = TurnRetryNotice::parse(event.payload))
            if (liveTurnId() && (!notice->turnId || notice->turnId == liveTurnId()))
                setLiveTurnRetry(*notice);
    } else if (method == QLatin1String("turn/started")) {
        if (const auto started = event.turnStarted())
            routeOrigin(started->sessionId, started->turnId);
    } else if (method == QLatin1String("item/started")) {
        if (!item || !item->itemId || !item->turnId)
            return;
        // Kept for an item of another turn too: its pieces name no turn, and
        // without its own on record they would stream into the running turn's chat.
        m_liveItemTurns.insert(*item->itemId, *item->turnId);
        // An item that starts again is no longer a leftover of a settled turn. Each id should
        // stand in just one of the two maps.
        m_settledItemTurns.remove(*item->itemId);
        if (!routeOrigin(item->sessionId, item->turnId))
            return;
        // New work has begun after the last finished reply, so the watchdog armed for that reply
        // finds its token gone and ends. Its error text is withdrawn if it was already shown.
        setFinalReplyWatchdogToken(std::nullopt);
        if (liveTurnError() == finalReplyWatchdogText)
            setLiveTurnError(std::nullopt);
        if (const auto at = parseLiveTime(item->recordedAt))
            m_liveItemStartedAt.insert(*item->itemId, *at);
        if (item->kind == QLatin1String("agentMessage"))
            ensureLiveReplyMessage(*item->itemId);
        else if (item->kind == QLatin1String("toolCall"))
            noteThoughtStarted(*item, liveTurnOrigin() ? std::optional(liveTurnOrigin()->threadID) : std::nullopt);
    } else if (method == QLatin1String("item/delta")) {
        const auto delta = event.itemDelta();
        if (!delta || delta->field != QLatin1String("text") || !delta->delta || delta->delta->isEmpty() || !delta->itemId)
            return;
        const QString itemId = *delta->itemId;
        // A piece of an item whose turn has settled still belongs to that
        // turn: taken for the running one, a stopped reply would go on
        // streaming into whatever chat runs the next turn.
        std::optional<QString> turn = m_liveItemTurns.contains(itemId)      ? std::optional(m_liveItemTurns.value(itemId))
                                      : m_settledItemTurns.contains(itemId) ? std::optional(m_settledItemTurns.value(itemId))
                                                                            : liveTurnId();
        if (!turn || !routeOrigin(delta->sessionId, turn))
            return;
        // The row must exist before the piece enters the buffer. It is created from the buffer as
        // it stands, so a piece added first would be stored with the new row and then appended a
        // second time by the update.
        ensureLiveReplyMessage(itemId);
        text::appendGrowing(m_liveReplyBuffers[itemId], *delta->delta);
        updateLiveReplyMessage(itemId, *delta->delta);
    } else if (method == QLatin1String("item/completed")) {
        if (!item || !item->itemId || !item->turnId)
            return;
        if (!routeOrigin(item->sessionId, item->turnId)) {
            // The entry is removed only if it names the turn of this event. The same item id may
            // have been recorded for another turn, whose pieces still need it.
            if (m_liveItemTurns.value(*item->itemId) == *item->turnId)
                m_liveItemTurns.remove(*item->itemId);
            if (m_settledItemTurns.value(*item->itemId) == *item->turnId)
                m_settledItemTurns.remove(*item->itemId);
            return;
        }
        const QString itemId = *item->itemId;
        if (item->kind == QLatin1String("agentMessage") && item->text) {
            ensureLiveReplyMessage(itemId);
            // The completed text replaces whatever the pieces added up to, and the empty second
            // argument makes the row be set whole. Pieces giving "Hel" with a final "Hello" leave
            // "Hello", so a lost piece does no lasting harm.
            m_liveReplyBuffers.insert(itemId, *item->text);
            updateLiveReplyMessage(itemId, std::nullopt);
        } else if (item->kind == QLatin1String("toolCall")) {
            noteOutsideProjectWrite(*item);
            noteThoughtCompleted(*item);
        }
        // Removed before the watchdog is armed. An entry left here would count as open work for
        // the turn, and the watchdog would keep going round without ever raising its error.
        m_liveItemTurns.remove(itemId);
        if (item->kind == QLatin1String("agentMessage"))
            armFinalReplyWatchdog(*item->turnId);
    } else if (method == QLatin1String("turn/completed")) {
        const auto completed = event.turnCompleted();
        if (!completed || !completed->turnId)
            return;
        // A turn that ends before the answer to its start, with nothing
        // reported ahead of its end, is known only by this: unsettled, the
        // answer would leave it running for good.
        if (completed->turnId != liveTurnId() && (liveTurnId() || !liveTurnStarting()))
            return;
        // When a turn is still starting, this call also adopts it, so that settleLiveTurn finds an
        // origin to post its receipt and steps to.
        if (!routeOrigin(completed->sessionId, completed->turnId))
            return;
        // The event's own reason comes first; the error's message only fills in when there is
        // none.
        std::optional<QString> reason = completed->reason;
        if (!reason && completed->error)
            reason = completed->error->message;
        settleLiveTurn(*completed->turnId, completed->terminal, completed->durationMs, reason,
                       completed->error ? completed->error->kind : std::nullopt);
    } else if (method == QLatin1String("approval/request") || method == QLatin1String("approval/requested")
               || method == QLatin1String("approval/updated")) {
        if (const auto request = event.approvalRequest())
            noteApprovalRequest(*request);
    } else if (method == QLatin1String("approval/resolved")) {
        if (const auto resolved = event.approvalResolved(); resolved && resolved->approvalId)
            removeApproval(*resolved->approvalId);
    } else if (method == QLatin1String("userInput/request") || method == QLatin1String("userInput/requested")) {
        if (const auto prompt = event.userInputPrompt())
            noteUserInputPrompt(*prompt);
    } else if (method == QLatin1String("userInput/settled")) {
        if (const auto settled = event.userInputSettled())
            noteUserInputSettled(*settled);
    } else if (method == QLatin1String("session/tokenUsage")) {
        if (const auto usage = event.tokenUsage())
            noteSpend(*usage);
    } else if (method == QLatin1String("session/contextUsage")) {
        if (const auto usage = event.contextUsage())
            noteContext(*usage);
    } else if (method == QLatin1String("session/goalChanged")) {
        const auto update = event.goalUpdate();
        if (!update || update->sessionId != liveSessionId())
            return;
        // A cleared goal and a missing one differ: the first removes the goal shown, the second
        // leaves it as it was.
        if (update->cleared) {
            setSessionGoal(std::nullopt);
            return;
        }
        if (!update->goal)
            return;
        SessionGoal goal = *update->goal;
        // The pointers let one loop redact all four texts in place. Fields the host did not send
        // stay empty instead of turning into placeholder text.
        for (std::optional<QString> *field : { &goal.objective, &goal.status, &goal.currentWork, &goal.nextWork })
            if (*field)
                *field = redactedLiveEventField(**field);
        setSessionGoal(goal);
        std::optional<ProjectID> project;
        // The live turn's origin is preferred as it needs no search. If neither it nor the session
        // lookup knows the project, the goal is kept with no project set.
        if (liveTurnOrigin() && liveTurnOrigin()->sessionId == update->sessionId)
            project = liveTurnOrigin()->projectID;
        else if (update->sessionId)
            if (const auto task = taskIdentity(*update->sessionId))
                project = task->projectID;
        setSessionGoalProjectID(project);
    } else if (method == QLatin1String("session/todoListChanged")) {
        const auto update = event.todoList();
        if (!update || !update->sessionId)
            return;
        const QString session = *update->sessionId;
        QList<SessionTodo> todos = update->todos;
        for (SessionTodo &todo : todos) {
            todo.text = redactedLiveEventField(todo.text);
            todo.status = redactedLiveEventField(todo.status);
            if (todo.activeForm)
                todo.activeForm = redactedLiveEventField(*todo.activeForm);
        }
        std::optional<Uuid> thread;
        if (liveTurnOrigin() && liveTurnOrigin()->sessionId == session)
            thread = liveTurnOrigin()->threadID;
        else if (const auto task = taskIdentity(session))
            thread = task->threadID;
        // A session with no known chat has nowhere to store its steps. They are still shown if it
        // is the live session, and otherwise dropped.
        if (!thread) {
            if (liveSessionId() == session)
                setSessionTodos(todos);
            return;
        }
        QList<StoredPlanStep> steps;
        for (const SessionTodo &todo : todos)
            steps.append(StoredPlanStep{ todo.text, todo.status, todo.activeForm });
        // A failed save is reported but does not stop the list from being shown below, so the
        // visible progress can be ahead of the stored one.
        try {
            m_stores.conversationStore->setReportedPlanSteps(steps, *thread);
        } catch (...) {
            setRuntimeError(QStringLiteral("Could not save task progress: ")
                            + redactedLiveEventField(VudavUserMessage::withoutFinalFullStop(
                                    VudavUserMessage::describe(std::current_exception()))));
        }
        if (activeChatID() == thread)
            setSessionTodos(todos);
    }
}

// --- Reply rows ------------------------------------------------------------------------------------

void CorvelModel::ensureLiveReplyMessage(const QString &itemId)
{
    // Creates the chat row for a reply item once; later calls find it and return. Both the start
    // of an item and its first piece come here, as either may be seen first.
    if (m_liveReplyRows.contains(itemId))
        return;
    const auto origin = liveTurnOrigin();
    if (!origin)
        return;
    LiveReplyRow row;
    row.threadID = origin->threadID;
    QString text;
    // The redactor is started on whatever the buffer holds, so later pieces can be added to it.
    // Without known secrets the row shows a placeholder, and redactorReady stays false so that the
    // next update builds the text anew.
    if (const auto secrets = knownSecrets()) {
        text = row.redactor.restart(m_liveReplyBuffers.value(itemId), *secrets);
        row.redactorReady = true;
    } else {
        text = replyWithheldText;
    }
    ConversationStore &store = *m_stores.conversationStore;
    const std::optional<QString> author = liveReplyAuthor();
    // Counted from a copy let go at once: one still held would make the
    // append copy the chat's whole message list.
    const std::optional<qsizetype> countBefore = [&]() -> std::optional<qsizetype> {
        const auto thread = store.thread(origin->threadID);
        return thread ? std::optional(thread->messages.size()) : std::nullopt;
    }();
    std::optional<ChatMessage> message;
    try {
        message = store.appendToThread(origin->threadID, ChatMessage::Role::Assistant, text, author);
        setPersistenceError(std::nullopt);
    } catch (...) {
        notePersistFailure(kChatHistorySave, std::current_exception());
        // A message whose save failed stays in the chat, and the store's
        // retry writes it: that one is the reply's row. Made again for each
        // later piece, the reply would pile up in copies.
        const auto thread = store.thread(origin->threadID);
        // The failed message is recognised by the list having grown by exactly one and by role,
        // text and author of the last entry. If any of these differ, no row is recorded, and a
        // later piece tries again.
        if (!countBefore || !thread || thread->messages.size() != *countBefore + 1)
            return;
        const ChatMessage &kept = thread->messages.last();
        if (kept.role != ChatMessage::Role::Assistant || kept.text != text || kept.author != author)
            return;
        message = kept;
    }
    row.messageID = message->id;
    // Kept as a hint so that updates need not search the thread for the message.
    if (const auto index = store.messageIndex(origin->threadID, message->id))
        row.messageIndex = int(*index);
    m_liveReplyRows.insert(itemId, row);
    modifyLiveReplyOrder([&](QStringList &order) { order.append(itemId); });
    if (activeChatID() == origin->threadID)
        syncVisibleLiveRowAppended(*message);
}

// Brings the stored row in line with the buffer, which the caller must have updated already. With
// a piece, the row grows by what redaction made of it; without one, or when the redactor is not
// ready, the whole text is computed again.
void CorvelModel::updateLiveReplyMessage(const QString &itemId, const std::optional<QString> &appended)
{
    auto found = m_liveReplyRows.find(itemId);
    if (found == m_liveReplyRows.end())
        return;
    LiveReplyRow &row = found.value();
    const QString raw = m_liveReplyBuffers.value(itemId);
    // A piece under the same secrets grows the stored row by what changed
    // (flat per piece however long the reply); anything else sets it whole.
    std::optional<IncrementalRedactor::Change> change;
    qsizetype storedSize = 0;
    QString text;
    if (const auto secrets = knownSecrets()) {
        if (appended && row.redactorReady) {
            // With nothing to redact the redactor keeps no text of its own:
            // the row holds the raw reply as it stood before this piece.
            storedSize = row.redactor.signature.isEmpty() ? raw.size() - appended->size() : row.redactor.outputSize();
            change = row.redactor.appendPiece(*appended, raw, *secrets);
        } else {
            text = row.redactor.restart(raw, *secrets);
        }
        row.redactorReady = true;
    } else {
        // Dropping the ready mark forces a full restart once secrets are known again, as the row
        // now holds the placeholder and not text that a piece could be added to.
        row.redactorReady = false;
        text = replyWithheldText;
    }
    const LiveReplyRow current = row;
    const std::optional<qsizetype> indexHint =
            current.messageIndex ? std::optional<qsizetype>(*current.messageIndex) : std::nullopt;
    try {
        ConversationStore &store = *m_stores.conversationStore;
        // The store can refuse the splice by answering false, and the row is then set whole. In
        // that case text is still empty, as the piece path never filled it, so it is taken from
        // the raw reply or the redactor's output.
        if (!change || !store.spliceMessageText(current.threadID, current.messageID, storedSize, change->kept,
                                                change->added, indexHint)) {
            if (change)
                text = current.redactor.signature.isEmpty() ? raw : current.redactor.output();
            store.setMessageText(current.threadID, current.messageID, text, indexHint);
        }
    } catch (...) {
        setChatNotice(QStringLiteral("Live reply update lost: ") + VudavUserMessage::describe(std::current_exception()));
        return;
    }
    if (appended && m_liveRowFlushInterval.count() != 0) {
        // The flush reads the stored text then, so a piece copies nothing here.
        m_pendingLiveRowText.insert(current.messageID, PendingLiveRowText{ current.threadID, current.messageIndex });
        scheduleLiveRowFlush();
    } else {
        // A whole text, or a zero interval, is shown at once. The pending entry is dropped because
        // this update covers it.
        m_pendingLiveRowText.remove(current.messageID);
        if (activeChatID() == current.threadID) {
            std::optional<MessageText> stored;
            // After a splice the local text is empty, so the full row is read back from the store
            // before it is shown.
            if (change)
                stored = m_stores.conversationStore->messageText(current.threadID, current.messageID, indexHint);
            syncVisibleLiveRowText(current.messageID, stored ? *stored : MessageText(text), current.messageIndex);
        }
    }
}

void CorvelModel::scheduleLiveRowFlush()
{
    // One timer serves all rows. Pieces arriving before it fires only join the pending map, and an
    // interval of 50 ms becomes a single sleep of 0.05 seconds.
    if (m_liveRowFlushScheduled)
        return;
    m_liveRowFlushScheduled = true;
    const double seconds = double(m_liveRowFlushInterval.count()) / 1000.0;
    auto flushing = runRowFlush(QPointer<CorvelModel>(this), seconds);
    Q_UNUSED(flushing);
}

void CorvelModel::flushPendingLiveRows()
{
    // Lowered even if nothing is pending, or the next piece could not schedule a flush. Settlement
    // also calls this early; the timer still running then finds an empty map, or shows newer
    // pieces a little sooner.
    m_liveRowFlushScheduled = false;
    if (m_pendingLiveRowText.isEmpty())
        return;
    // The map is taken away whole before the rows are changed, so entries added during the loop
    // wait for the next flush.
    const PendingLiveRowTexts pending = std::exchange(m_pendingLiveRowText, {});
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // Rows of a chat that is not open are skipped without loss, as their text is already in
        // the store.
        if (activeChatID() != it->chatID)
            continue;
        const auto index = visibleRowIndex(it.key(), it->indexHint);
        if (!index)
            continue;
        const auto stored = m_stores.conversationStore->messageText(it->chatID, it.key(), it->indexHint);
        // Unchanged text is not written again, which spares the view a needless change.
        if (!stored || chatMessages().at(*index).text.sameBytes(*stored))
            continue;
        const int i = *index;
        modifyChatMessages([&](ChatMessageList &list) { list[i].text = *stored; });
    }
}

std::optional<int> CorvelModel::visibleRowIndex(const Uuid &messageID, std::optional<int> hint) const
{
    const ChatMessageList &rows = m_chatMessages;
    // The hint is an index that may have gone stale, so it counts only if the row there has the
    // right id. Next comes the last row, where a streaming reply usually stands, and a full scan
    // is the last resort.
    if (hint && *hint >= 0 && *hint < rows.size() && rows.at(*hint).id == messageID)
        return hint;
    if (!rows.isEmpty() && rows.last().id == messageID)
        return int(rows.size() - 1);
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == messageID)
            return i;
    return std::nullopt;
}

void CorvelModel::syncVisibleLiveRowAppended(const ChatMessage &message)
{
    // The row may already be visible if the chat was reloaded after the message was stored. Its
    // text is then updated, since appending would show the message twice.
    const auto index = visibleRowIndex(message.id, std::nullopt);
    if (!index) {
        modifyChatMessages([&](ChatMessageList &list) { list.append(message); });
        return;
    }
    if (!m_chatMessages.at(*index).text.sameBytes(message.text)) {
        const int i = *index;
        modifyChatMessages([&](ChatMessageList &list) { list[i].text = message.text; });
    }
}

void CorvelModel::syncVisibleLiveRowText(const Uuid &messageID, const MessageText &text, std::optional<int> indexHint)
{
    const auto index = visibleRowIndex(messageID, indexHint);
    // A row the view does not hold cannot be patched, so the chat is reloaded from the store
    // instead.
    if (!index) {
        refreshChat();
        return;
    }
    if (!m_chatMessages.at(*index).text.sameBytes(text)) {
        const int i = *index;
        modifyChatMessages([&](ChatMessageList &list) { list[i].text = text; });
    }
}

// --- Settlement and waiters ---------------------------------------------------------------------

void CorvelModel::resumeLiveWaiters(const QString &turnId, const std::optional<QString> &text)
{
    QList<ReplyWaiter> waiters;
    // The turn's waiters are removed before they are finished. If nobody was waiting, the result
    // is left in lastSettledTurn for a caller that asks after the turn has ended, with a missing
    // text becoming an empty string there.
    if (liveReplyWaiters().contains(turnId)) {
        waiters = liveReplyWaiters().value(turnId);
        modifyLiveReplyWaiters([&](ReplyWaiters &all) { all.remove(turnId); });
    }
    if (waiters.isEmpty()) {
        setLastSettledTurn(SettledTurn{ turnId, text.value_or(QString()) });
        return;
    }
    for (const ReplyWaiter &waiter : waiters) {
        waiter->addResult(text);
        waiter->finish();
    }
}

// Covers both orders of events. While the turn runs, a waiter is queued under its id; if it has
// already ended, the stored result is handed out. That result is taken only once, so a second call
// gets an empty optional.
QCoro::Task<std::optional<QString>> CorvelModel::awaitLiveTurnResult()
{
    if (const auto turn = liveTurnId()) {
        auto waiter = makeReplyWaiter();
        const QFuture<std::optional<QString>> result = waiter->future();
        modifyLiveReplyWaiters([&](ReplyWaiters &all) { all[*turn].append(waiter); });
        co_return co_await result;
    }
    if (const auto settled = lastSettledTurn()) {
        setLastSettledTurn(std::nullopt);
        co_return settled->text;
    }
    co_return std::nullopt;
}

void CorvelModel::postOutsideProjectWritesNote(const Uuid &threadID, const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    QStringList lines{ QStringLiteral("Corvel observed Muse editing files outside this project:") };
    // Paths are redacted like other host text, since a file name can contain a credential as well.
    for (const QString &path : paths)
        lines.append(QStringLiteral("• ") + redactedLiveEventField(path));
    lines.append(QStringLiteral("Shell commands can make other changes that this list does not capture."));
    persist(kChatHistorySave, [&] {
        m_stores.conversationStore->appendToThread(threadID, ChatMessage::Role::Assistant, lines.join(QLatin1Char('\n')),
                                                   kLocalAuthor);
    });
}

QStringList CorvelModel::takeOutsideProjectWrites()
{
    // A turn the host reports by itself is taken up without the fresh start
    // a turn Corvel sends gets: left behind, these files would be told again
    // in that turn's chat as edits it made.
    QStringList paths = outsideProjectWrites();
    setOutsideProjectWrites({});
    return paths;
}

std::optional<Uuid> CorvelModel::firstLiveReplyMessage() const
{
    // The earliest reply by order of creation, which turn activity is anchored to. Callers must
    // ask before forgetLiveReplies, after which it is always empty.
    if (liveReplyOrder().isEmpty())
        return std::nullopt;
    const auto row = m_liveReplyRows.constFind(liveReplyOrder().first());
    return row != m_liveReplyRows.cend() ? std::optional<Uuid>(row->messageID) : std::nullopt;
}

void CorvelModel::storeTurnSteps(const QString &turnId, const Uuid &threadID, const Uuid &anchor)
{
    QList<TurnStep> steps;
    for (const ThoughtRow &row : thoughtRows())
        if (row.turnId == turnId)
            steps.append(TurnStep{ row.label, row.detail, outcomeRawValue(row.outcome),
                                   row.durationMs });
    // A turn without steps writes nothing, so steps stored earlier under the same anchor are not
    // replaced by an empty list.
    if (steps.isEmpty())
        return;
    persist(QStringLiteral("Turn steps save"), [&] {
        // The duration is read from the map, so callers enter it there before calling this;
        // otherwise the steps are stored without one.
        const auto stored = turnDurations().contains(turnId) ? std::optional<qint64>(turnDurations().value(turnId))
                                                             : std::nullopt;
        m_stores.conversationStore->setTurnSteps(threadID, anchor, steps, stored);
    });
}

void CorvelModel::closeUnsettledTurnInChat(const QString &turnId, const Uuid &threadID, const QString &note,
                                           const std::optional<Uuid> &firstReply, const std::optional<Date> &startedAt)
{
    const auto posted = persist(kChatHistorySave, [&] {
        return m_stores.conversationStore->appendToThread(threadID, ChatMessage::Role::Assistant, note, kLocalAuthor);
    });
    postOutsideProjectWritesNote(threadID, takeOutsideProjectWrites());
    // Steps hang on the first reply if there was one, otherwise on the note just posted. If saving
    // the note failed too, there is nothing to attach them to and they are not stored.
    const std::optional<Uuid> anchor = firstReply ? firstReply : posted ? std::optional(posted->id) : std::nullopt;
    if (anchor) {
        modifyTurnActivityAnchors([&](TextToUuid &anchors) { anchors.insert(turnId, *anchor); });
        if (startedAt) {
            const qint64 ran = ranMs(*startedAt, m_clock->now());
            modifyTurnDurations([&](TextToInt &durations) { durations.insert(turnId, ran); });
        }
        storeTurnSteps(turnId, threadID, *anchor);
    }
    if (activeChatID() == threadID)
        refreshChat();
}

// Gives the chat line for a turn that ended without success, and nothing for one that succeeded.
// The reason is built into the text, so it must be redacted beforehand, as settleLiveTurn does.
std::optional<QString> CorvelModel::turnEndedReceipt(const QString &terminal, const std::optional<QString> &reason,
                                                     const std::optional<QString> &errorKind)
{
    switch (outcomeFromWireStatus(terminal)) {
    case ThoughtRow::Outcome::succeeded: return std::nullopt;
    case ThoughtRow::Outcome::cancelled: return QStringLiteral("Live turn cancelled.");
    case ThoughtRow::Outcome::interrupted: return QStringLiteral("Live turn interrupted.");
    case ThoughtRow::Outcome::failed: {
        const auto parsed = TurnFailureReason::parse(reason, errorKind);
        if (!parsed)
            return QStringLiteral("Live turn failed.");
        return QStringLiteral("Live turn failed. ") + parsed->cause + QLatin1Char(' ') + parsed->recoveryAction();
    }
    case ThoughtRow::Outcome::running:
    case ThoughtRow::Outcome::unknown: break;
    }
    // For a status with no sentence of its own the host's word is quoted. A word "parked" that
    // maps to unknown, with no readable reason, gives "Live turn ended: parked."
    const auto parsed = TurnFailureReason::parse(reason);
    return QStringLiteral("Live turn ended: ") + terminal + (parsed ? QStringLiteral(". ") + parsed->cause : QStringLiteral("."));
}

// Closes a turn whose end the host reported. It first collects everything that depends on live
// state, then clears that state, and then resumes waiters and writes the receipt, steps and notes
// from the copies. Moving a read below the clearing would lose its value.
void CorvelModel::settleLiveTurn(const QString &turnId, const std::optional<QString> &terminal,
                                 std::optional<qint64> durationMs, const std::optional<QString> &reason,
                                 const std::optional<QString> &errorKind)
{
    setFinalReplyWatchdogToken(std::nullopt);
    noteApprovedPlanExecutionTerminal(turnId, terminal);
    flushPendingLiveRows();

    // Replies are joined in order with a blank line between them, skipping empty ones. If no text
    // came at all, the reply stays an empty optional, so waiters can tell this from text.
    QStringList texts;
    for (const QString &item : liveReplyOrder())
        if (m_liveReplyBuffers.contains(item) && !m_liveReplyBuffers.value(item).isEmpty())
            texts.append(m_liveReplyBuffers.value(item));
    std::optional<QString> reply;
    if (!texts.isEmpty())
        reply = redactedLiveEventField(texts.join(QStringLiteral("\n\n")));

    const QStringList outsideWrites = takeOutsideProjectWrites();
    const std::optional<Date> startedAt = liveTurnStartedAt();
    const std::optional<TaskIdentity> origin = liveTurnOrigin();

    // The turn's duration: the agent's own figure, else the time it was seen
    // running. An agent that reports none still has its long turns listed.
    std::optional<qint64> duration = durationMs;
    if (!duration && startedAt)
        duration = ranMs(*startedAt, m_clock->now());

    if (origin) {
        emitTurnCompletion(origin->projectID, origin->threadID, liveTurnRequest(), terminal, duration);
        // A turn of that chat went through since: its interruptions are dealt with.
        if (outcomeFromTurnTerminal(terminal) == ThoughtRow::Outcome::succeeded)
            retireInterruptedWorkOf(origin->threadID);
    }
    if (terminal == QLatin1String("completed"))
        setHasCompletedLiveTurn(true);
    // Cleared before a pending MCP apply is started, so that it does not meet this turn as still
    // running.
    setLiveTurnId(std::nullopt);
    if (mcpApplyPending())
        m_detachedTasks.start(applyMCPToRuntime(false));

    // From here on routeOrigin refuses this turn. Items still open move to the settled map, so
    // their late pieces are matched to this turn and dropped instead of being taken for the next
    // one.
    m_recentlySettledTurnIDs.append(turnId);
    for (auto it = m_liveItemTurns.cbegin(); it != m_liveItemTurns.cend(); ++it)
        if (it.value() == turnId)
            m_settledItemTurns.insert(it.key(), turnId);
    // Keeps the memory bounded by forgetting the oldest turn together with its items, so the two
    // records stay in step.
    while (m_recentlySettledTurnIDs.size() > recentlySettledLimit) {
        const QString forgotten = m_recentlySettledTurnIDs.takeFirst();
        m_settledItemTurns.removeIf([&](const TextMap::iterator &it) { return it.value() == forgotten; });
    }

    // Must be read before forgetLiveReplies clears the rows below.
    std::optional<Uuid> anchor = firstLiveReplyMessage();

    setLiveTurnOrigin(std::nullopt);
    setLiveTurnRetry(std::nullopt);
    setLiveTurnRequest(QString());
    // The items other sessions are streaming go on past this turn: they keep
    // their turn, or their pieces would be taken for the next turn's.
    forgetLiveReplies(turnId);

    finishThoughtTurn(turnId, outcomeFromTurnTerminal(terminal), std::nullopt);
    resumeLiveWaiters(turnId, reply);

    // The reason reaches the chat and the failure parser only in redacted form.
    const std::optional<QString> redactedReason = reason ? std::optional(redactedLiveEventField(*reason)) : std::nullopt;
    if (terminal && origin)
        if (const auto receipt = turnEndedReceipt(*terminal, redactedReason, errorKind)) {
            const auto message = persist(kChatHistorySave, [&] {
                return m_stores.conversationStore->appendToThread(origin->threadID, ChatMessage::Role::Assistant, *receipt,
                                                                  kLocalAuthor);
            });
            // A connector failure's receipt offers the way to turn connectors
            // off, after a relaunch too: the store keeps which receipts do.
            if (message)
                if (const auto parsed = TurnFailureReason::parse(redactedReason); parsed && parsed->correctedInConnectors()) {
                    modifyMcpFailureReceiptMessageIDs([&](UuidSet &ids) { ids.insert(message->id); });
                    persist(QStringLiteral("MCP receipt route save"),
                            [&] { m_stores.conversationStore->recordMCPReceiptMessage(message->id); });
                }
            // A turn that produced no reply is anchored to its receipt, so its steps still have a
            // message to hang on.
            if (message && !anchor)
                anchor = message->id;
        }
    if (origin)
        postOutsideProjectWritesNote(origin->threadID, outsideWrites);
    if (anchor)
        modifyTurnActivityAnchors([&](TextToUuid &anchors) { anchors.insert(turnId, *anchor); });
    // Entered before storeTurnSteps, which reads it back from the map.
    if (duration)
        modifyTurnDurations([&](TextToInt &durations) { durations.insert(turnId, *duration); });
    if (anchor && origin)
        storeTurnSteps(turnId, origin->threadID, *anchor);
    // The whole reply goes to disk now, not at the spaced time, with the
    // receipt and steps stored above: one write of the history for all of it.
    m_stores.conversationStore->flushInBackground();
    pruneSettledThoughtMetadata();
    if (origin) {
        refreshMCPStartupReport(origin->sessionId);
        m_detachedTasks.start(recaptureAfterTurn(origin->projectID));
    }
    // With no origin the left side is empty, which equals the active chat only when no chat is
    // open. Other chats are not reloaded for this turn.
    if ((origin ? std::optional(origin->threadID) : std::nullopt) == activeChatID())
        refreshChat();
    // Only a failed turn whose error kind is authRequired opens the sign-in step; other failures
    // leave it at the receipt.
    if (terminal == QLatin1String("failed") && errorKind == QLatin1String("authRequired")) {
        refreshProviderAuth();
        requestConnectMuse(ConnectMuseStep::signIn, QStringLiteral("Your last turn stopped because Muse Code needs you to sign in. "
                                                                   "Sign in here, then send it again."));
    }
}

// --- Watchdogs ---------------------------------------------------------------------------------------

void CorvelModel::armFinalReplyWatchdog(const QString &turnID)
{
    if (liveTurnId() != turnID)
        return;
    // A fresh token takes over from any earlier watcher, so each completed reply restarts the
    // grace time.
    const Uuid token = Uuid::create();
    setFinalReplyWatchdogToken(token);
    auto watching = runFinalReplyWatchdog(QPointer<CorvelModel>(this), turnID, token, runtimeGeneration(),
                                          finalReplyTerminalGraceSeconds());
    Q_UNUSED(watching);
}

// No token is needed here: a second watcher for the same turn finds the turn or the generation
// changed once the first has restarted the host.
void CorvelModel::armStopCompletionWatchdog(const QString &turnID)
{
    auto watching = runStopWatchdog(QPointer<CorvelModel>(this), turnID, runtimeGeneration(),
                                    stopTerminalGraceSeconds());
    Q_UNUSED(watching);
}

// Tells whether something could still explain why a turn has not ended: an open item, a scheduled
// retry, a question to the user or a child agent still at work.
bool CorvelModel::hasOutstandingLiveWork(const QString &turnID) const
{
    for (auto it = m_liveItemTurns.begin(); it != m_liveItemTurns.end(); ++it)
        if (it.value() == turnID)
            return true;
    if (m_liveTurnRetry)
        return true;
    const std::optional<QString> liveSession = m_liveTurnOrigin ? std::optional(m_liveTurnOrigin->sessionId) : std::nullopt;
    // A turn id decides by itself when present. Only a request without one is matched by session,
    // so a request that names another turn does not count even if it comes from the same session.
    auto belongs = [&](const std::optional<QString> &turn, const std::optional<QString> &session) {
        if (turn)
            return *turn == turnID;
        return session && liveSession && *session == *liveSession;
    };
    for (const ApprovalRequest &request : m_pendingApprovals)
        if (belongs(request.turnId, request.sessionId))
            return true;
    for (const UserInputPrompt &prompt : m_pendingUserInputs)
        if (belongs(prompt.turnId, prompt.sessionId))
            return true;
    for (const ObservedAgent &agent : observedAgents())
        if (agent.turnId == turnID && !agentStatusIsFinished(agent.status))
            return true;
    return false;
}

} // namespace corvel
