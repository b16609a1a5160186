// The voice conversation and composer dictation on the model: consent, the
// conversation's start and end, its capture loop, turn queue and delivery,
// its time limits, and dictation with its watchdog.

#include "model/CorvelModel.h"
#include "model/chats/ConversationErrors.h"

#include "core/conversation/ConversationStore.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"
#include "voice/ElevenLabsSpeechSpeaker.h"
#include "voice/SpeechCaptureService.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QPointer>
#include <QtCore/QPromise>

#include <algorithm>

namespace corvel {

namespace {

const QString kTalkVoiceWho = QStringLiteral("Voice");
const QString kTalkListeningReceipt = QStringLiteral("Voice: listening\u2026");
const QString kTalkChangedContextText = QStringLiteral("Voice conversation ended because the project or chat changed.");
// Must stay the beginning of the error text built in handleTalkTurn(), which uses it to recognise
// its own earlier error and clear it.
const QString kPremiumFallbackPrefix = QStringLiteral("Premium voice unavailable:");

// Awaits the task, then marks the promise finished, whatever the task did.
QCoro::Task<void> talkJobThenFinish(QCoro::Task<void> task, std::shared_ptr<QPromise<void>> done)
{
    // An exception must not skip finish(): startTalk() and the next speaker-stop job await this
    // promise's future and would wait forever.
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done->finish();
}

// Waits for the earlier speaker-stop job of an end, then stops the speaker.
QCoro::Task<void> talkChainedSpeakerStop(QFuture<void> earlier, SpeechSpeakingRef output)
{
    // endTalk() hands in a default-constructed future when no earlier stop is pending; these
    // checks let that case through without waiting.
    if (earlier.isValid() && !earlier.isFinished())
        co_await earlier;
    if (output) {
        auto stopping = output->stop();
        co_await std::move(stopping);
    }
}

// Returns a future that is already finished. Dictation stops its engine synchronously, yet
// runDictation() expects a future to look at, and this one lets it go on at once.
QFuture<void> talkReadyFuture()
{
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

} // namespace

// --- Consent -------------------------------------------------------------------------

void CorvelModel::confirmVoiceChoice(bool useServers)
{
    // The answers are stored before anything starts, because the start reads them, for example
    // voiceOnDeviceOnly() when the engine is set up.
    setVoiceOnDeviceOnly(!useServers);
    setVoiceServerChoiceMade(true);
    setVoiceChoiceReaskPending(false);
    setVoiceConsentNeeded(false);
    const OptPendingVoiceMode waiting = pendingVoiceMode();
    if (!waiting)
        return;
    // Cleared before the start so that the parked request is used once; `waiting` is a copy and
    // keeps its value.
    setPendingVoiceMode(std::nullopt);
    if (*waiting == PendingVoiceMode::dictation) {
        setDictation(true);
    } else {
        // The coroutine runs on by itself after the task object is gone. Its session checks, not
        // this handle, decide when it stops.
        auto starting = startTalk();
        Q_UNUSED(starting);
    }
}

// Forgets the parked request as well, so a later confirmVoiceChoice() does not start a mode the
// user has backed out of.
void CorvelModel::cancelVoiceConsent()
{
    setVoiceConsentNeeded(false);
    setPendingVoiceMode(std::nullopt);
}

// --- Talk: request, start, end -------------------------------------------------------

void CorvelModel::requestTalk()
{
    // The same request both starts and ends a conversation.
    if (talkActive()) {
        endTalk();
        return;
    }
    // Nothing starts yet: the wanted mode is parked, and confirmVoiceChoice() picks it up once the
    // user has answered.
    if (needsVoiceConsent()) {
        setPendingVoiceMode(PendingVoiceMode::talk);
        setVoiceConsentNeeded(true);
        return;
    }
    auto starting = startTalk();
    Q_UNUSED(starting);
}

// Starts a conversation in a fixed order: retire what ran before, bind project and chat, mark it
// active, read the key, then launch the capture, consumer and idle jobs. All three jobs carry the
// session id created here and drop out when talkSessionID() no longer matches it.
QCoro::Task<void> CorvelModel::startTalk()
{
    // The model may be destroyed while the coroutine is suspended, so after a wait `self` is
    // tested before any member is touched.
    QPointer<CorvelModel> self(this);
    const Uuid session = Uuid::create();
    // Set before the first wait. If another start or an end comes in meanwhile, it replaces the
    // id, and this run notices the mismatch and leaves.
    setTalkSessionID(session);
    if (voiceIsDictation())
        setDictation(false);
    if (talkOutputStopTask()) {
        // A previous conversation's speaker may still be shutting down; waiting here keeps its
        // late stop from cutting off the new conversation's speech.
        QFuture<void> stopping = m_voiceState->talkOutputStopped;
        if (stopping.isValid() && !stopping.isFinished())
            co_await stopping;
        if (!self || talkSessionID() != session)
            co_return;
        // Cleared only after the session check, since a newer endTalk() may have put its own stop
        // job here during the wait.
        setTalkOutputStopTask(std::nullopt);
    }
    if (const SpeechCapturingRef old = speechEngine())
        old->stop();
    if (talkSessionID() != session)
        co_return;

    // This can run while a conversation is still active, for instance from confirmVoiceChoice(),
    // so its jobs are cancelled here, the consumer included.
    for (OptVoiceTask task : { talkTask(), talkConsumerTask(), talkIdleTask() })
        if (task)
            task->cancel();
    setTalkTask(std::nullopt);
    setTalkConsumerTask(std::nullopt);
    setTalkIdleTask(std::nullopt);
    // Finishing the old queue lets a consumer that is waiting in next() come to its end.
    if (const TalkTurnQueueRef queue = turnContinuation()) {
        queue->finish();
        setTurnContinuation({});
    }
    // Reset before the early returns below, so a failed start leaves an inactive conversation
    // showing only its own error.
    setTalkActive(false);
    setTalkBoundProjectID(std::nullopt);
    setTalkBoundThreadID(std::nullopt);
    setTalkError(std::nullopt);
    setTalkTranscript(QString());
    setTalkWorking(false);

    const std::optional<ProjectID> project = selectedID();
    if (!project) {
        setTalkError(noProjectForTalkText);
        co_return;
    }
    Uuid chat;
    // Caught here because the callers drop the task, and an exception leaving the coroutine would
    // reach nobody.
    try {
        chat = ensureActiveChatForSend();
    } catch (const std::exception &error) {
        setTalkError(QStringLiteral("Could not open a chat for voice: ") + VudavUserMessage::describe(error));
        co_return;
    }
    // Opening the chat must not have changed the session or the selected project; otherwise the
    // conversation would be bound to a pair that does not belong together.
    if (talkSessionID() != session || selectedID() != project)
        co_return;

    // Bound before talkActive becomes true, because talkContextStillSelected() answers false
    // without both ids, and a false answer ends an active conversation.
    setTalkBoundProjectID(project);
    setTalkBoundThreadID(chat);
    setTalkActive(true);
    setTalkMuted(false);
    // One reading serves both clocks, so the absolute and idle limits count from the same moment.
    const double now = voiceUptime();
    setTalkStartedAt(now);
    setTalkLastActivityAt(now);
    setTalkRecentReply(std::nullopt);
    setTalkLastPlaybackEndedAt(std::nullopt);
    setTalkFeedbackGuard({});
    setTalkQueuedCount(0);
    setLastVoiceReceipt(kTalkListeningReceipt);

    auto readingKey = museVoiceKeyOffMain();
    const std::optional<QString> key = co_await std::move(readingKey);
    // The conversation is already shown as active during the key read, so the user may have ended
    // it in the meantime.
    if (!self || talkSessionID() != session || !talkActive())
        co_return;

    // The first argument is true for a conversation; runDictation() passes false.
    const SpeechCapturingRef engine = configuredSpeechEngine(true, key);
    if (!speechOutput())
        setSpeechOutput(configuredSpeechOutput());
    // Only SpeechCaptureService has this switch; with another engine the cast gives null and the
    // step is skipped.
    if (auto *platform = dynamic_cast<SpeechCaptureService *>(engine.get()))
        platform->setOnDeviceOnly(voiceOnDeviceOnly());

    // At least one place, even when the configured limit is 0 or negative.
    const auto queue = std::make_shared<TalkTurnQueue>(std::max(talkQueuedTurnLimit(), 1));
    setTurnContinuation(queue);

    // The handle is stored before the loop is launched, because the coroutine runs at once up to
    // its first suspension and may already need to be cancelled or replaced by then.
    const TaskHandle capture = TaskHandle::create();
    setTalkTask(capture);
    auto capturing = consumeTalkLoop(engine, session, capture);
    Q_UNUSED(capturing);
    const TaskHandle consumer = TaskHandle::create();
    setTalkConsumerTask(consumer);
    auto consuming = consumeTurnQueue(queue, session, consumer);
    Q_UNUSED(consuming);
    const TaskHandle idle = TaskHandle::create();
    setTalkIdleTask(idle);
    auto monitoring = monitorTalkIdle(session, idle);
    Q_UNUSED(monitoring);
}

void CorvelModel::endTalk()
{
    // Read before the flags are cleared; stopping the engine and resetting the coordinator depend
    // on it. The rest also runs when no conversation was active.
    const bool wasActive = talkActive();
    // Turns still waiting in the queue count even when the capture side never
    // raised the count (a conversation resumed from elsewhere).
    const int count = std::max(talkQueuedCount(), turnContinuation() ? int(turnContinuation()->size()) : 0);
    // A fresh identity retires every job of the conversation at its next look.
    setTalkSessionID(Uuid::create());
    for (OptVoiceTask task : { talkIdleTask(), talkTask() })
        if (task)
            task->cancel();
    setTalkIdleTask(std::nullopt);
    setTalkTask(std::nullopt);
    if (const TalkTurnQueueRef queue = turnContinuation()) {
        queue->finish();
        setTurnContinuation({});
    }
    setTalkQueuedCount(0);
    setTalkActive(false);
    setTalkMuted(false);
    setTalkTranscript(QString());
    setTalkWorking(false);
    setTalkSpeaking(false);
    setTalkFeedbackGuard({});
    setTalkBoundProjectID(std::nullopt);
    setTalkBoundThreadID(std::nullopt);
    // Dictation may own the engine now; only a conversation's engine is ours.
    if (wasActive && !dictationActive())
        if (const SpeechCapturingRef engine = speechEngine())
            engine->stop();
    // Successive ends stop the speaker in order; the next start waits for it.
    auto done = std::make_shared<QPromise<void>>();
    // Started here but finished only by talkJobThenFinish(), so the future counts as pending from
    // now on.
    done->start();
    // The earlier future is fetched before the next line overwrites it. With two quick ends, the
    // second job waits for the first, and startTalk() needs to await only the second.
    const QFuture<void> earlier = talkOutputStopTask() ? m_voiceState->talkOutputStopped : QFuture<void>();
    m_voiceState->talkOutputStopped = done->future();
    // This handle is only a marker that a stop is pending; the actual waiting is done on
    // talkOutputStopped.
    setTalkOutputStopTask(TaskHandle::create());
    // speechOutput() is evaluated now, so the job stops the speaker of this conversation even if
    // another one is set later.
    m_detachedTasks.start(talkJobThenFinish(talkChainedSpeakerStop(earlier, speechOutput()), done));
    if (wasActive)
        voice().setState(VoiceState::inactive);

    setLastVoiceReceipt(QStringLiteral("Voice: conversation ended.") + unsentVoiceTurnSuffix(count));
    if (count > 0)
        appendTalkTurn(kTalkVoiceWho, QStringLiteral("Voice:") + unsentVoiceTurnSuffix(count));
}

// The count is read first because endTalk() sets it to zero, and the receipt is written last
// because endTalk() writes its own.
void CorvelModel::endTalkWithMessage(const QString &message)
{
    const int count = talkQueuedCount();
    endTalk();
    setLastVoiceReceipt(message + unsentVoiceTurnSuffix(count));
}

void CorvelModel::endTalkForChangedContext()
{
    const int count = talkQueuedCount();
    endTalk();
    const QString message = kTalkChangedContextText + unsentVoiceTurnSuffix(count);
    setLastVoiceReceipt(message);
    // The message is raised to an error only if waiting turns were lost; otherwise the receipt is
    // enough.
    if (count >= 1)
        setTalkError(message);
}

// Silences the current speech without ending the conversation: session, queue and capture are left
// as they are.
QCoro::Task<void> CorvelModel::stopVoiceSpeaking()
{
    QPointer<CorvelModel> self(this);
    SpeechSpeakingRef output = speechOutput();
    // Creates the speaker if there is none yet, so the calls below have an object to work on.
    if (!output)
        output = configuredSpeechOutput();
    setSpeechOutput(output);
    // Must be read before stop(), or the receipt would report that nothing was playing.
    const bool wasSpeaking = output->isSpeaking();
    auto stopping = output->stop();
    co_await std::move(stopping);
    if (!self)
        co_return;
    // The coordinator can count as speaking when the speaker does not, so either one makes the
    // receipt say "stopped".
    const bool coordinatorSpeaking = voice().state() == VoiceState::speaking;
    voice().stopSpeaking();
    setLastVoiceReceipt(wasSpeaking || coordinatorSpeaking ? QStringLiteral("Voice: stopped.")
                                                           : QStringLiteral("Voice: nothing playing."));
}

QString CorvelModel::dictationErrorText(const DictationError &error) const
{
    switch (error.kind) {
    case DictationError::Kind::permissionDenied:
        break;
    case DictationError::Kind::engineFailure:
        // The hint about speech models applies only if the latest path event reported on-device
        // recognition. On another path the engine's own text stands alone.
        if (voiceTranscriptionPath() == VoiceTranscriptionPath::onDevice)
            return error.text
                   + QStringLiteral(" On-device transcription failed \u2014 this computer may lack the speech models for "
                                    "your language, or choose Muse Voice in Settings \u2192 Voice.");
        break;
    case DictationError::Kind::recognizerUnavailable:
        return recognizerUnavailableText;
    }
    return error.text;
}

// Tells whether the conversation's chat is still the one on screen and in the store. Capture,
// queue and delivery ask this before acting, so that spoken words do not land in another project
// or chat.
bool CorvelModel::talkContextStillSelected() const
{
    const OptProjectID project = talkBoundProjectID();
    const OptUuid thread = talkBoundThreadID();
    if (!project || !thread)
        return false;
    if (selectedID() != project || activeChatID() != thread)
        return false;
    const ProjectList list = projects();
    // The selection may still name a project that has been removed from the list.
    if (std::none_of(list.begin(), list.end(), [&](const ProjectRecord &p) { return p.id == *project; }))
        return false;
    const ConversationStore &chats = *m_stores.conversationStore;
    // The store keeps its own active thread per project; it has to agree with the model's
    // selection.
    if (chats.activeThreadID(project->text()) != thread)
        return false;
    // Catches a chat that was deleted while still being named as active.
    return chats.thread(*thread).has_value();
}

// --- Talk: time limits ---------------------------------------------------------------

QCoro::Task<void> CorvelModel::monitorTalkIdle(Uuid session, TaskHandle job)
{
    QPointer<CorvelModel> self(this);
    while (self && talkSessionID() == session && talkActive() && !job.isCancelled()) {
        // Checks four times per shorter limit, between 0.02 and 5. A limit of 8 gives 2, while a
        // limit of 120 would give 30 and is cut to 5.
        const double interval = std::max(0.02, std::min(5.0, 0.25 * std::min(talkIdleTimeout(), talkAbsoluteTimeout())));
        auto sleeping = sleepOnModelClock(interval);
        // A sleep that reports false ends the monitor without touching the conversation.
        if (!co_await std::move(sleeping))
            co_return;
        if (!self || talkSessionID() != session || !talkActive() || job.isCancelled())
            co_return;
        const double now = voiceUptime();
        // The absolute limit is tested first and applies even while a reply is being produced or
        // spoken.
        if (now - talkStartedAt() >= talkAbsoluteTimeout()) {
            endTalkWithMessage(QStringLiteral("Voice: conversation ended after 30 minutes. Start a new one to continue."));
            co_return;
        }
        // Waiting for a reply, hearing it, or having turns in the queue is not idleness, so a slow
        // answer does not end the conversation.
        if (now - talkLastActivityAt() >= talkIdleTimeout() && !talkWorking() && !talkSpeaking() && talkQueuedCount() == 0) {
            endTalkWithMessage(QStringLiteral("Voice: conversation ended after 2 minutes without a turn."));
            co_return;
        }
    }
}

// --- Talk: capture and queue ---------------------------------------------------------

QCoro::Task<void> CorvelModel::consumeTalkLoop(SpeechCapturingRef engine, Uuid session, TaskHandle job)
{
    QPointer<CorvelModel> self(this);
    // A single stream can end while the conversation goes on; a new one is then opened on the same
    // engine.
    while (self && talkSessionID() == session && talkActive() && !job.isCancelled()) {
        auto running = consumeOneTalkStream(engine, session, job);
        co_await std::move(running);
        if (!self || talkSessionID() != session || !talkActive() || job.isCancelled())
            co_return;
        // The pause keeps a stream that ends immediately from turning this loop into a busy one.
        auto pausing = sleepOnModelClock(0.25);
        if (!co_await std::move(pausing))
            co_return;
    }
}

// Reads one capture stream until it ends or the conversation is over. Finished utterances go into
// the turn queue, and consumeTurnQueue() delivers them, so listening goes on while an earlier turn
// is being answered.
QCoro::Task<void> CorvelModel::consumeOneTalkStream(SpeechCapturingRef engine, Uuid session, TaskHandle job)
{
    QPointer<CorvelModel> self(this);
    const DictationStreamRef stream = engine->start();
    // Remembers that part of the utterance came in during a reply. The final text may arrive after
    // playback has ended, when talkSpeaking() alone would no longer show it.
    bool heardWhileSpeaking = false;
    for (;;) {
        auto taking = stream->next();
        const std::optional<DictationEvent> event = co_await std::move(taking);
        if (!self || !event)
            co_return;
        if (talkSessionID() != session || !talkActive() || job.isCancelled())
            co_return;
        // Checked for each event before its content is used, so a switch of project or chat ends
        // the conversation at the next event.
        if (!talkContextStillSelected()) {
            endTalkForChangedContext();
            co_return;
        }
        switch (event->kind) {
        case DictationEvent::Kind::path:
            setVoiceTranscriptionPath(event->path);
            break;
        case DictationEvent::Kind::partial:
            setTalkTranscript(event->text);
            heardWhileSpeaking = heardWhileSpeaking || talkSpeaking();
            break;
        case DictationEvent::Kind::failure: {
            const QString message = dictationErrorText(event->error);
            // Taken before endTalk() clears it; error and receipt are set afterwards so that they
            // replace what the end wrote.
            const int count = talkQueuedCount();
            endTalk();
            setTalkError(message + unsentVoiceTurnSuffix(count));
            setLastVoiceReceipt(QStringLiteral("Conversation ended: ") + message + unsentVoiceTurnSuffix(count));
            // Leaves only the switch. Should another event follow, the session check above
            // returns, because endTalk() has changed the id.
            break;
        }
        case DictationEvent::Kind::final: {
            setTalkTranscript(QString());
            switch (screenFinishedUtterance(event->text, heardWhileSpeaking)) {
            case EchoScreening::ignored:
                heardWhileSpeaking = false;
                // Continues the outer loop: an ignored utterance is not queued and does not count
                // as activity.
                continue;
            case EchoScreening::ended:
                co_return;
            case EchoScreening::passed:
                break;
            }
            const TalkTurnQueueRef queue = turnContinuation();
            if (!queue || queue->isFinished())
                co_return;
            // A refused offer drops the utterance. The queued count and the activity time stay
            // unchanged, and the user is told.
            if (!queue->offer(event->text)) {
                setTalkError(voiceQueueFullText);
                setLastVoiceReceipt(voiceQueueFullText);
                // Consecutive refusals add one line to the conversation, not one each: if the last
                // turn already says the queue is full, nothing is appended.
                const TalkTurnList turns = talkTurns();
                if (turns.isEmpty() || turns.last().who != kTalkVoiceWho || turns.last().text != voiceQueueFullText)
                    appendTalkTurn(kTalkVoiceWho, voiceQueueFullText);
                heardWhileSpeaking = false;
                break;
            }
            setTalkQueuedCount(talkQueuedCount() + 1);
            setTalkLastActivityAt(voiceUptime());
            setTalkWorking(true);
            if (talkSpeaking()) {
                // The user is talking over a reply.
                if (const SpeechSpeakingRef output = speechOutput()) {
                    auto stopping = output->stop();
                    co_await std::move(stopping);
                }
                // Stopping the speaker suspends this coroutine, and the conversation may have
                // ended or been muted by the time it resumes.
                if (!self || talkSessionID() != session || !talkActive() || job.isCancelled())
                    co_return;
            }
            heardWhileSpeaking = false;
            break;
        }
        }
    }
}

// Delivers queued turns strictly one after another: the next is taken only when handleTalkTurn()
// has returned, which includes speaking the reply.
QCoro::Task<void> CorvelModel::consumeTurnQueue(TalkTurnQueueRef queue, Uuid session, TaskHandle job)
{
    QPointer<CorvelModel> self(this);
    for (;;) {
        auto taking = queue->next();
        const std::optional<QString> text = co_await std::move(taking);
        if (!self || !text)
            co_return;
        // Continues instead of returning, so turns left in the queue are taken and dropped until
        // next() yields nothing.
        if (talkSessionID() != session || !talkActive() || job.isCancelled())
            continue;
        if (!talkContextStillSelected()) {
            endTalkForChangedContext();
            continue;
        }
        auto delivering = handleTalkTurn(*text, session, job);
        co_await std::move(delivering);
        if (!self)
            co_return;
    }
}

// Muting stops only the capture side. Session, queue and consumer stay, so turns already spoken
// are still answered.
QCoro::Task<void> CorvelModel::setTalkMuting(bool muted)
{
    QPointer<CorvelModel> self(this);
    if (!talkActive())
        co_return;
    setTalkMuted(muted);
    if (muted) {
        setLastVoiceReceipt(QStringLiteral("Voice: muted \u2014 tap again to resume listening."));
        // The job is cancelled before the engine stops; otherwise consumeTalkLoop() would see the
        // stream end and open a new one.
        if (const OptVoiceTask task = talkTask())
            task->cancel();
        setTalkTask(std::nullopt);
        if (const SpeechCapturingRef engine = speechEngine())
            engine->stop();
        co_return;
    }
    setLastVoiceReceipt(kTalkListeningReceipt);
    const SpeechCapturingRef engine = speechEngine();
    if (!engine)
        co_return;
    if (const OptVoiceTask task = talkTask())
        task->cancel();
    setTalkTask(std::nullopt);
    const Uuid session = talkSessionID();
    // The old stream is stopped before a new loop starts, so two loops do not read from the same
    // engine.
    engine->stop();
    if (!self || talkSessionID() != session || !talkActive() || talkMuted())
        co_return;
    const TaskHandle capture = TaskHandle::create();
    setTalkTask(capture);
    auto capturing = consumeTalkLoop(engine, session, capture);
    Q_UNUSED(capturing);
}

// --- Talk: delivery ------------------------------------------------------------------

void CorvelModel::afterAssignTalkSpeaking(const bool &old)
{
    // Without an echo canceller the microphone would hear the reply: it is
    // held for exactly as long as a reply is spoken.
    if (old == talkSpeaking())
        return;
    const SpeechCapturingRef engine = speechEngine();
    // The order of the tests matters: holdInput() has to run on each change of the speaking state,
    // while the explanation is appended only the first time it returns true.
    if (!engine || !engine->holdInput(talkSpeaking()) || m_talkHalfDuplexSaid)
        return;
    m_talkHalfDuplexSaid = true;
    appendTalkTurn(kTalkVoiceWho, talkHalfDuplexText);
}

// Takes one spoken turn through sending, waiting for the reply and speaking it. The queued count
// must drop once per turn: here for empty text, in onDispatchAdmitted when the send is admitted,
// or after a send that was not admitted.
QCoro::Task<void> CorvelModel::handleTalkTurn(QString spoken, Uuid session, TaskHandle job)
{
    QPointer<CorvelModel> self(this);
    const QString text = text::trimmed(spoken);
    // Clamped at zero, because endTalk() or a new start may have reset the count in between.
    auto lowerQueuedCount = [this] { setTalkQueuedCount(std::max(0, talkQueuedCount() - 1)); };
    if (text.isEmpty()) {
        lowerQueuedCount();
        setTalkWorking(false);
        co_return;
    }
    // An earlier reply may still be playing; it is silenced before the new turn is sent.
    if (const SpeechSpeakingRef output = speechOutput()) {
        auto stopping = output->stop();
        co_await std::move(stopping);
        if (!self || talkSessionID() != session || !talkActive() || job.isCancelled())
            co_return;
        if (!talkContextStillSelected()) {
            endTalkForChangedContext();
            co_return;
        }
        setTalkSpeaking(false);
    }
    if (!talkContextStillSelected()) {
        endTalkForChangedContext();
        co_return;
    }
    const OptUuid boundThread = talkBoundThreadID();
    // Shared between this coroutine and the callback, which may be invoked after this frame is
    // gone.
    const auto admitted = std::make_shared<bool>(false);

    ChatSendOptions options;
    options.origin = CommandOrigin::VoiceConversation;
    options.commandID = Uuid::create();
    options.parseSlash = true;
    options.requireLiveTurn = false;
    options.onDispatchAdmitted = [self, admitted, session] {
        *admitted = true;
        if (self && self->talkSessionID() == session)
            self->setTalkQueuedCount(std::max(0, self->talkQueuedCount() - 1));
    };
    // Asked at dispatch time, since session or chat can change between the check above and the
    // moment the message goes out.
    options.mayDispatch = [self, session] {
        return self && self->talkSessionID() == session && self->talkActive() && self->talkContextStillSelected();
    };
    // The conversation's end cancels the turn it is still sending.
    options.cancel = job.cancellation();

    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        auto sending = sendChat(text, std::move(options));
        result = co_await std::move(sending);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // common path below handles both outcomes.
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    QString reply;
    bool failed = false;
    if (result) {
        if (!*admitted && talkSessionID() == session)
            lowerQueuedCount();
        // Text in the result is the reply itself; an empty result means the reply has to be
        // awaited from the live turn.
        if (!result->isEmpty()) {
            reply = *result;
        } else {
            auto awaiting = awaitLiveTurnResult();
            const std::optional<QString> final = co_await std::move(awaiting);
            if (!self)
                co_return;
            reply = final.value_or(QString());
        }
    } else {
        bool restored = false;
        // Words that were not sent go back to the chat the conversation was bound to, whichever
        // chat is selected now. After admission they are not restored, as that would invite
        // sending them twice.
        if (!*admitted) {
            if (talkSessionID() == session)
                lowerQueuedCount();
            if (boundThread) {
                restoreUnsentDraft(text, {}, *boundThread);
                restored = true;
            }
        }
        reply = QStringLiteral("Send refused: ") + VudavUserMessage::describe(failure);
        // The spoken words went back to the chat's message field, as typed ones do.
        if (restored && ChatSendOriginError::is(failure, ChatSendOriginError::Kind::hostDidNotConnect))
            reply += QStringLiteral(" It is back in the composer.");
        failed = true;
    }
    // Comes after the draft has been restored, so unsent words are kept even when the conversation
    // ended during the send.
    if (talkSessionID() != session || !talkActive() || job.isCancelled())
        co_return;
    if (failed) {
        refreshChat();
        setTalkError(reply);
    }
    appendTalkTurn(QStringLiteral("You"), text);
    appendTalkTurn(QStringLiteral("Corvel"), reply);
    setTalkWorking(false);
    setLastVoiceReceipt(QStringLiteral("Voice: ") + reply);
    // Reply text and time are recorded before speaking starts, so they are already there when the
    // microphone picks up the first words.
    setTalkRecentReply(reply);
    setTalkRecentReplyAt(voiceUptime());
    setTalkLastActivityAt(talkRecentReplyAt());

    const SpeechSpeakingRef output = speechOutput();
    if (!output)
        co_return;
    // This assignment triggers afterAssignTalkSpeaking(), which holds the microphone; it therefore
    // has to precede speak().
    setTalkSpeaking(true);
    setTalkLastPlaybackEndedAt(std::nullopt);
    auto speaking = output->speak(reply);
    co_await std::move(speaking);
    // If the conversation ended during playback, endTalk() has already reset the flags, and a
    // newer conversation may own them.
    if (!self || talkSessionID() != session || !talkActive())
        co_return;
    setTalkSpeaking(false);
    // Times move to the end of playback, so the idle limit does not count the reply itself. Speech
    // from 100 to 110 with a limit of 120 allows silence until 230, not 220.
    const double ended = voiceUptime();
    setTalkRecentReplyAt(ended);
    setTalkLastPlaybackEndedAt(ended);
    setTalkLastActivityAt(ended);
    if (const auto premium = std::dynamic_pointer_cast<ElevenLabsSpeechSpeaker>(output)) {
        if (const std::optional<QString> fallback = premium->lastFailure()) {
            setTalkError(QStringLiteral("Premium voice unavailable: ") + *fallback
                         + QStringLiteral(" System voice was used."));
        } else if (talkError() && talkError()->startsWith(kPremiumFallbackPrefix)) {
            // Clears only an error with the premium prefix; other errors stay visible after a
            // successful reply.
            setTalkError(std::nullopt);
        }
    }
}

// --- Dictation -----------------------------------------------------------------------

void CorvelModel::requestDictation()
{
    if (voiceIsDictation()) {
        setDictation(false);
        return;
    }
    if (needsVoiceConsent()) {
        setPendingVoiceMode(PendingVoiceMode::dictation);
        setVoiceConsentNeeded(true);
        return;
    }
    setDictation(true);
}

// Switches dictation on or off. Each switch raises the epoch, which is how a suspended
// runDictation() or watchdog learns that it is outdated.
void CorvelModel::setDictation(bool on)
{
    if (on) {
        // Conversation and dictation share the speech engine, so the conversation gives it up
        // first.
        if (talkActive())
            endTalk();
        setVoiceIsDictation(true);
        setDictationError(std::nullopt);
        setDictationText(QString());
        setDictationActive(true);
        setLastVoiceReceipt(kTalkListeningReceipt);
        if (const OptVoiceTask task = dictationTask())
            task->cancel();
        if (const OptVoiceTask task = dictationWatchdogTask())
            task->cancel();
        setDictationWatchdogTask(std::nullopt);
        // Raised before the new run is launched, so the run gets the current number and an older
        // one no longer matches.
        setDictationEpoch(dictationEpoch() + 1);
        const TaskHandle job = TaskHandle::create();
        setDictationTask(job);
        auto running = runDictation(dictationEpoch(), job);
        Q_UNUSED(running);
        return;
    }
    // Raised before the engine is stopped, so the run treats whatever the stream still delivers as
    // stale and does not overwrite the state set here.
    setDictationEpoch(dictationEpoch() + 1);
    for (OptVoiceTask task : { dictationTask(), dictationWatchdogTask() })
        if (task)
            task->cancel();
    setDictationTask(std::nullopt);
    setDictationWatchdogTask(std::nullopt);
    // Engines stop at once here, so the stop job is over as soon as it exists.
    if (const SpeechCapturingRef engine = speechEngine(); engine && !talkActive())
        engine->stop();
    m_voiceState->dictationStopped = talkReadyFuture();
    setDictationPendingStop(TaskHandle::create());
    setDictationActive(false);
    setVoiceIsDictation(false);
    // The dictated text is not cleared on stopping; it stays for review, and the next start
    // empties it.
    setLastVoiceReceipt(dictationText().isEmpty() ? QStringLiteral("Voice idle.")
                                                  : QStringLiteral("Dictation stopped \u2014 review the text, then Send."));
}

void CorvelModel::stopDictation()
{
    setDictation(false);
}

// Runs one dictation from key read to final text. Cancellation, a new epoch, a final, a failure or
// the end of the stream finishes it.
QCoro::Task<void> CorvelModel::runDictation(qint64 epoch, TaskHandle job)
{
    QPointer<CorvelModel> self(this);
    // Reads the model, so it may be called only after `self` has been tested.
    auto stale = [&] { return job.isCancelled() || dictationEpoch() != epoch; };
    auto stopEngineLater = [this](const SpeechCapturingRef &engine) {
        if (engine)
            engine->stop();
        m_voiceState->dictationStopped = talkReadyFuture();
        setDictationPendingStop(TaskHandle::create());
    };
    if (dictationPendingStop()) {
        // Cleared before the wait, so a stop job set while this run is suspended is not erased by
        // it.
        setDictationPendingStop(std::nullopt);
        QFuture<void> stopping = m_voiceState->dictationStopped;
        if (stopping.isValid() && !stopping.isFinished())
            co_await stopping;
        if (!self)
            co_return;
    }
    auto readingKey = museVoiceKeyOffMain();
    const std::optional<QString> key = co_await std::move(readingKey);
    if (!self || stale())
        co_return;
    const SpeechCapturingRef engine = configuredSpeechEngine(false, key);
    // Only Muse Voice with servers allowed gets a watchdog. The activity time is set first, as the
    // monitor would otherwise measure from a previous dictation.
    if (!voiceOnDeviceOnly() && voiceProvider() == VoiceProvider::museVoice) {
        const double now = voiceUptime();
        setDictationLastActivityAt(now);
        const TaskHandle watchdog = TaskHandle::create();
        setDictationWatchdogTask(watchdog);
        auto watching = monitorMuseDictation(engine, epoch, now, watchdog);
        Q_UNUSED(watching);
    }
    if (auto *platform = dynamic_cast<SpeechCaptureService *>(engine.get()))
        platform->setOnDeviceOnly(voiceOnDeviceOnly());
    if (stale())
        co_return;
    const DictationStreamRef stream = engine->start();
    for (;;) {
        auto taking = stream->next();
        const std::optional<DictationEvent> event = co_await std::move(taking);
        if (!self)
            co_return;
        // Breaks instead of returning, so that a stream that just ends still reaches the cleanup
        // below; the epoch check there turns away outdated runs.
        if (!event || stale())
            break;
        bool over = false;
        switch (event->kind) {
        case DictationEvent::Kind::path:
            setVoiceTranscriptionPath(event->path);
            break;
        case DictationEvent::Kind::partial:
            // Only changed text counts as activity. A service that keeps repeating the same
            // partial still runs into the idle limit.
            if (event->text != dictationText())
                setDictationLastActivityAt(voiceUptime());
            setDictationText(event->text);
            break;
        case DictationEvent::Kind::final:
            // Flags are cleared right here, so the block after the loop does not replace this
            // receipt with the "ended" one.
            setDictationText(event->text);
            setDictationActive(false);
            setVoiceIsDictation(false);
            setLastVoiceReceipt(event->text.isEmpty()
                                        ? QStringLiteral("Heard nothing usable \u2014 try again, or type instead.")
                                        : QStringLiteral("Dictation \u2192 composer. Review, edit, then Send."));
            stopEngineLater(engine);
            over = true;
            break;
        case DictationEvent::Kind::failure: {
            const QString message = dictationErrorText(event->error);
            setDictationActive(false);
            setVoiceIsDictation(false);
            setDictationError(message);
            setLastVoiceReceipt(QStringLiteral("Dictation unavailable: ") + message);
            stopEngineLater(engine);
            over = true;
            break;
        }
        }
        if (over)
            break;
    }
    // A different epoch means that a stop, a newer run or the watchdog owns the state now, and
    // nothing below may touch it.
    if (dictationEpoch() != epoch)
        co_return;
    if (const OptVoiceTask watchdog = dictationWatchdogTask())
        watchdog->cancel();
    setDictationWatchdogTask(std::nullopt);
    // Still set only when the stream ended without a final or a failure; partial text heard so far
    // is kept for review.
    if (voiceIsDictation()) {
        setVoiceIsDictation(false);
        setLastVoiceReceipt(dictationText().isEmpty() ? QStringLiteral("Dictation ended with nothing captured.")
                                                      : QStringLiteral("Dictation ended \u2014 review the text, then Send."));
    }
    setDictationActive(false);
}

QCoro::Task<void> CorvelModel::monitorMuseDictation(SpeechCapturingRef engine, qint64 epoch, double startedAt, TaskHandle job)
{
    QPointer<CorvelModel> self(this);
    while (self && dictationEpoch() == epoch && voiceIsDictation() && !job.isCancelled()) {
        // A quarter of the shorter limit, kept between 0.01 and 1: a limit of 2 gives 0.5, a limit
        // of 12 gives 3 and is cut to 1.
        const double interval =
                std::clamp(0.25 * std::min(museDictationIdleTimeout(), museDictationAbsoluteTimeout()), 0.01, 1.0);
        auto sleeping = sleepOnModelClock(interval);
        if (!co_await std::move(sleeping))
            co_return;
        if (!self || dictationEpoch() != epoch || !voiceIsDictation() || job.isCancelled())
            co_return;
        const double now = voiceUptime();
        // Either limit ends the dictation: no new text for the idle time, or the total time since
        // startedAt, however lively the text is.
        if (now - dictationLastActivityAt() >= museDictationIdleTimeout() || now - startedAt >= museDictationAbsoluteTimeout()) {
            // Raised first, so that runDictation() leaves its cleanup out when it wakes and the
            // stalled message stays in place.
            setDictationEpoch(dictationEpoch() + 1);
            if (const OptVoiceTask task = dictationTask())
                task->cancel();
            setDictationTask(std::nullopt);
            setDictationWatchdogTask(std::nullopt);
            setDictationActive(false);
            setVoiceIsDictation(false);
            setDictationError(museDictationStalledText);
            setLastVoiceReceipt(QStringLiteral("Dictation unavailable: ") + museDictationStalledText);
            if (engine)
                engine->stop();
            m_voiceState->dictationStopped = talkReadyFuture();
            setDictationPendingStop(TaskHandle::create());
            co_return;
        }
    }
}

} // namespace corvel
