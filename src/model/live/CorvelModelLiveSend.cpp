// The live half of a message send: attachments read into the turn, the
// user's row stored, then the message steers the chat's running turn or
// starts a new one; the turn start pipeline, steering and Stop, and the
// rules for a send that did not go out.

#include "model/CorvelModel.h"
#include "core/git/CancelledError.h"

#include "agent/MSPClientError.h"
#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/store/ProjectStore.h"
#include "model/VudavUserMessage.h"
#include "model/chats/ConversationErrors.h"
#include "model/live/LiveTurnError.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

namespace corvel {

namespace {

const QString kSendChatHistorySave = QStringLiteral("Chat history save");
// Used by both steering and Stop when the host says the turn is gone while the model still holds
// it as live. The turn is then settled as "unknown", since no real outcome ever arrived.
const QString kSettledUnknownReason = QStringLiteral("Muse no longer has this turn, but did not report its outcome.");
const QString kSwitchedChatsReason = QStringLiteral("you switched chats before it started");
const QString kLocalCommandsTail = QStringLiteral("Local commands still work: capture, new objective <title>.");

// Tells a rejection that means "this turn no longer exists" from a real refusal. Case is ignored,
// but the whole word must match, so "Settled" counts and "settled earlier" does not.
bool isGoneTurnReason(const QString &reason)
{
    const QString r = reason.toLower();
    return r == QLatin1String("missing_run") || r == QLatin1String("settled") || r == QLatin1String("already_settled");
}

// The stored exception is rethrown because that is how its type can be tested. The match is copied
// into holder, so the returned pointer stays valid after the handler ends, but no longer than
// holder lives. Other types give null. The error must not be a null exception_ptr.
template<typename E>
const E *errorAs(const std::exception_ptr &error, std::optional<E> &holder)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        holder = e;
        return &*holder;
    } catch (...) {
    }
    return nullptr;
}

// Lowers chatInflight on every exit of the send.
struct InflightSend
{
    // A count, not a flag, so that overlapping sends do not clear each other's mark. The model
    // sits in a QPointer because the send suspends several times and the model can be destroyed
    // meanwhile.
    explicit InflightSend(CorvelModel &m) : model(&m) { model->setChatInflight(model->chatInflight() + 1); }
    ~InflightSend()
    {
        if (model)
            model->setChatInflight(model->chatInflight() - 1);
    }
    QPointer<CorvelModel> model;
};

// liveTurnStarting and its context are reset on every exit of a start. A
// host reset clears the mark while a start still runs, and a start begun
// after it owns the mark then: the earlier one's end leaves it alone.
struct StartingTurn
{
    explicit StartingTurn(CorvelModel &m) : model(&m), serial(m.liveTurnStartSerial() + 1)
    {
        model->setLiveTurnStartSerial(serial);
        model->setLiveTurnStarting(true);
    }
    ~StartingTurn()
    {
        // With one start holding serial 7, a host reset clears the mark and a second start takes
        // serial 8. When the first one ends it finds 8 instead of 7 and changes nothing, so the
        // second keeps its mark and context.
        if (model && model->liveTurnStartSerial() == serial) {
            model->setLiveTurnStarting(false);
            model->setLiveTurnStartingContext(std::nullopt);
        }
    }
    QPointer<CorvelModel> model;
    quint64 serial;
};

// Opens the note under a stored request that went with files.
const QString attachmentsNoteOpening = QStringLiteral("\n\n[attachments: ");

QString attachmentName(const QUrl &url)
{
    return QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path()).fileName();
}

// " in " and the chat's title, then its project's name when that is still
// registered: where a refused message's turn runs.
QString whereSuffix(const CorvelModel &model, const Uuid &threadID, const std::optional<ProjectID> &projectID)
{
    const auto thread = model.conversationStore()->thread(threadID);
    // A chat titled "Parser" in project "Tools" gives " in Parser (Tools)". A chat that has been
    // deleted reads " in a chat", so the sentence it is added to still works.
    QString out = QStringLiteral(" in ") + (thread ? thread->title : QStringLiteral("a chat"));
    if (projectID)
        for (const ProjectRecord &project : model.projects())
            if (project.id == *projectID) {
                out += QStringLiteral(" (") + project.displayName + QLatin1Char(')');
                break;
            }
    return out;
}

} // namespace

// --- Failure rules --------------------------------------------------------------------------

QString CorvelModel::unsentDraftText(const QString &text, const QList<QUrl> &attachments)
{
    // Takes off the trailing "[Attached: name]" lines, matching the attachments from the last one
    // backwards. "Look\n[Attached: a.txt]\n[Attached: b.png]" with those two files becomes "Look".
    // The first line that does not match ends the loop, so a line the user has edited stays, and
    // so do those above it.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (auto it = attachments.rbegin(); it != attachments.rend(); ++it) {
        if (lines.isEmpty() || lines.last() != QStringLiteral("[Attached: ") + attachmentName(*it) + QLatin1Char(']'))
            break;
        lines.removeLast();
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString CorvelModel::typedRequest(const QString &rowText)
{
    // The secrets note, when there is one, follows the files note.
    const QString text = withoutStagedSecretsNote(rowText);
    // The last opening is taken, so the same words typed earlier in the request stay.
    // "Fix\n\n[attachments: a.txt, b.png]" gives "Fix".
    const qsizetype at = text.lastIndexOf(attachmentsNoteOpening);
    if (at < 0 || !text.endsWith(u']'))
        return text;
    const QStringView names = QStringView(text).sliced(at + attachmentsNoteOpening.size()).chopped(1);
    // File names only, as the note writes them: a request that merely ends
    // in a bracket keeps every character the user typed.
    if (names.isEmpty() || names.contains(u'/') || names.contains(u'\n'))
        return text;
    return text.left(at);
}

// True when the host can no longer be talked to: not connected, a failed write, or its output
// closed. A timeout or a rejected command is not a loss. Two of the tests go by the text of the
// transport message, so they must change together with that wording.
bool CorvelModel::isHostLoss(std::exception_ptr error)
{
    std::optional<MSPClientError> holder;
    const MSPClientError *e = errorAs(error, holder);
    if (!e)
        return false;
    if (e->kind() == MSPClientError::Kind::notConnected || isUnwritableHost(error))
        return true;
    return e->kind() == MSPClientError::Kind::transport && e->message() == QLatin1String("host stdout closed");
}

bool CorvelModel::isUnwritableHost(std::exception_ptr error)
{
    std::optional<MSPClientError> holder;
    const MSPClientError *e = errorAs(error, holder);
    return e && e->kind() == MSPClientError::Kind::transport && e->message().startsWith(QLatin1String("write failed"));
}

// A start whose host was replaced counts as a loss only if no new connection was up when it
// failed. Otherwise the caller would tear down the fresh connection because of an error from the
// old one.
bool CorvelModel::shouldInvalidateAfterSendFailure(std::exception_ptr error) const
{
    std::optional<LiveTurnError> holder;
    const LiveTurnError *live = errorAs(error, holder);
    const bool retired = live && live->kind() == LiveTurnError::Kind::hostRetiredDuringStart && !live->reconnected();
    return (isHostLoss(error) || retired) && runtimeConnected();
}

// Builds the chat line for a failed send, with the reason already redacted, or gives nullopt when
// no line is due.
std::optional<QString> CorvelModel::noteForSendFailure(std::exception_ptr error)
{
    std::optional<LiveTurnError> holder;
    const LiveTurnError *live = errorAs(error, holder);
    const bool retired = live && live->kind() == LiveTurnError::Kind::hostRetiredDuringStart;
    // beginLiveTurn clears lastFeedLostTurnId at its start and throws this error with the
    // acknowledged turn's id. A match therefore means the loss of this very turn's feed has been
    // recorded since, and no further note is made.
    if (retired && lastFeedLostTurnId() == live->payload())
        return std::nullopt;
    const QString reason = safeHostErrorFromAvailableSnapshot(error);
    // This test has to come before the host loss one: a retired start that found a new connection
    // also satisfies "retired" below, and would then be told that the connection is closed.
    if ((retired && live->reconnected()) || (live && live->kind() == LiveTurnError::Kind::hostReconnectedBeforeDispatch))
        return QStringLiteral("Live send failed — the runtime reconnected during the send (") + reason
               + QStringLiteral("); your message is kept, send again to start a fresh turn.");
    if (isHostLoss(error) || retired)
        return QStringLiteral("Live send failed — the runtime connection closed (") + reason + QStringLiteral("). ")
               + kLocalCommandsTail;
    return QStringLiteral("Live send failed (") + reason + QStringLiteral("). ") + kLocalCommandsTail;
}

// With a chat id the note goes into that chat even if the user has moved on to another one.
// Without it the store picks the place from the project.
void CorvelModel::postChatNote(const std::optional<Uuid> &threadID, const ProjectID &project, const QString &text)
{
    persist(kSendChatHistorySave, [&] {
        if (threadID)
            m_stores.conversationStore->appendToThread(*threadID, ChatMessage::Role::Assistant, text, offlineAuthor);
        else
            m_stores.conversationStore->appendToProject(project.text(), ChatMessage::Role::Assistant, text, offlineAuthor);
    });
}

// --- Send path ---------------------------------------------------------------------------------------

QCoro::Task<QString> CorvelModel::sendChatLive(QString text, ChatSendOptions options)
{
    // The returned text is the note for the user, or for a plan execution the bare reason. Empty
    // does not prove delivery: a refused steer and a start ended by a quit return it too, as does
    // a model destroyed during a wait.
    InflightSend inflight(*this);
    const QPointer<CorvelModel> self(this);
    // A project must be selected before the call, as the value is taken unchecked. The project and
    // the chat are fixed here, ahead of the first suspension, and compared again after it.
    const ProjectID project = *selectedID();
    const QString projectKey = project.text();
    // The composer's attachments travel with this message and only with it.
    const QList<QUrl> attachments = options.attachments ? *options.attachments : composerAttachments();
    // Emptied before the first wait, so a second message sent while the files are being read does
    // not carry them too. Attachments passed in the options leave the composer alone.
    if (!options.attachments)
        setComposerAttachments({});
    const std::optional<Uuid> boundChat = activeChatID();
    const bool planExecution = bool(options.approvedPlanHandoffID);

    auto restoreDraft = [&] {
        // The "[Attached: …]" lines are removed from the draft because the files themselves are
        // handed back with it. Without a bound chat nothing is restored here; the switched chat
        // branch looks for the project's active chat instead.
        if (boundChat)
            restoreUnsentDraft(unsentDraftText(text, attachments), attachments, *boundChat);
    };

    auto reading = buildTurnDispatch(text, attachments);
    const TurnDispatch dispatch = co_await std::move(reading);
    if (!self)
        co_return QString();

    // Reading the files may have taken a while, so the checks that follow run on the state after
    // it. Up to the point where the row is stored, a refusal gives the draft back and throws.
    try {
        ensureProjectNotBeingRemoved(project);
    } catch (...) {
        restoreDraft();
        throw;
    }
    if (options.mayDispatch && !options.mayDispatch()) {
        restoreDraft();
        throw ChatSendOriginError(ChatSendOriginError::Kind::voiceSessionEnded);
    }
    // beginLiveTurn takes its context from the current selection, so going on would run the
    // message in the chat the user has switched to. It is stored where it was written, with a
    // note, and not sent. A plan execution stores no row and reports just the reason.
    if (selectedID() != project || activeChatID() != boundChat) {
        if (planExecution)
            co_return kSwitchedChatsReason;
        const bool stored = bool(persist(kSendChatHistorySave, [&] {
            if (boundChat) {
                m_stores.conversationStore->appendToThread(*boundChat, ChatMessage::Role::User, text);
                m_stores.conversationStore->appendToThread(*boundChat, ChatMessage::Role::Assistant, switchedChatsNote,
                                                           offlineAuthor);
            } else {
                m_stores.conversationStore->appendToProject(projectKey, ChatMessage::Role::User, text);
                m_stores.conversationStore->appendToProject(projectKey, ChatMessage::Role::Assistant, switchedChatsNote,
                                                            offlineAuthor);
            }
            return true;
        }));
        Q_UNUSED(stored);
        if (boundChat)
            restoreDraft();
        else if (const auto active = m_stores.conversationStore->activeThreadID(projectKey))
            restoreUnsentDraft(unsentDraftText(text, attachments), attachments, *active);
        refreshChat();
        co_return switchedChatsNote;
    }
    // A turn is running, but in another chat or project. Going on would steer that turn with words
    // meant for this one.
    if (liveTurnId() && !selectedChatHasLiveTurn()) {
        restoreDraft();
        throw ChatSendOriginError(ChatSendOriginError::Kind::runningElsewhere, liveTurnWhereSuffix());
    }
    // A turn still starting in another chat runs there already: this message
    // could never steer it, so it stays unsent in its own composer.
    if (const auto &starting = liveTurnStartingContext();
        !planExecution && !liveTurnId() && liveTurnStarting() && starting && starting->threadID
        && (starting->projectID != project || starting->threadID != boundChat)) {
        restoreDraft();
        throw ChatSendOriginError(ChatSendOriginError::Kind::runningElsewhere,
                                  whereSuffix(*this, *starting->threadID, starting->projectID));
    }

    // The row keeps the typed text and the file names, while dispatch.text also holds the contents
    // of text files. "Check" with a.txt is stored as "Check\n\n[attachments: a.txt]", the form
    // typedRequest takes apart again. The secrets note must come after it.
    QString rowText = text;
    if (!dispatch.attachmentNames.isEmpty())
        rowText += attachmentsNoteOpening + dispatch.attachmentNames.join(QStringLiteral(", ")) + QLatin1Char(']');
    // The staged names are noted when no turn is live, since the message will then start one. A
    // steer goes to the host without passing through composeTurn.
    if (!liveTurnId() && !stagedSecretNames().isEmpty())
        rowText += stagedSecretsNote(stagedSecretNames());

    // The row of a plan execution is not stored here. beginLiveTurn adds it shortly before the
    // dispatch, where it can be withdrawn again if nothing went out.
    if (planExecution) {
        if (liveTurnId() || liveTurnStarting())
            throw PlanHandoffError(PlanHandoffError::Kind::turnBusy);
        if (!approvedPlanHandoff() || approvedPlanHandoff()->id != *options.approvedPlanHandoffID)
            throw PlanHandoffError(PlanHandoffError::Kind::changedOwner);
    } else {
        m_stores.conversationStore->appendToProject(projectKey, ChatMessage::Role::User, rowText);
        // Called after the row is stored: if the store throws, the caller is never told that the
        // message was admitted.
        if (options.onDispatchAdmitted)
            options.onDispatchAdmitted();
        // The composer has let the text go: the chat shows it now, not only
        // once a host slow to take the turn has answered.
        refreshChat();
    }

    if (liveTurnId()) {
        auto steering = steerLiveTurnOutcome(dispatch.text, dispatch.parts);
        const SteerOutcome outcome = co_await std::move(steering);
        if (!self)
            co_return QString();
        if (outcome == SteerOutcome::steered) {
            if (options.onLiveTurnAccepted)
                options.onLiveTurnAccepted();
            refreshChat();
            co_return QString();
        }
        // The turn ended before the message could reach it, so the message falls through and
        // starts a new turn. That is allowed only while its own chat is still selected, and only
        // if no other turn has become live during the steer.
        if (outcome == SteerOutcome::alreadySettled && !liveTurnId()) {
            if (selectedID() == project && activeChatID() == boundChat) {
                setLiveTurnError(std::nullopt);
            } else {
                postChatNote(boundChat, project, settleSwitchNote);
                restoreDraft();
                refreshChat();
                co_return settleSwitchNote;
            }
        } else {
            if (const auto reason = liveTurnError())
                postChatNote(boundChat, project, *reason);
            refreshChat();
            co_return QString();
        }
    }

    std::exception_ptr failure;
    TurnAck ack;
    // A QCoro task runs at once up to its first suspension, so the new serial can be read between
    // the call and the co_await. If it was 4 and is now 5, thisStart is 5; a start refused by the
    // early checks leaves it at 0. Exceptions still surface at the co_await.
    const quint64 startsBefore = liveTurnStartSerial();
    quint64 thisStart = 0;
    try {
        auto starting = beginLiveTurn(dispatch.text, dispatch.parts, options.approvedPlanHandoffID, rowText, options.cancel);
        // The start has taken its number by now, unless it was refused at once.
        if (liveTurnStartSerial() != startsBefore)
            thisStart = liveTurnStartSerial();
        ack = co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return QString();
    if (!failure) {
        setLiveTurnError(std::nullopt);
        // A very short turn can settle before its acknowledgement is handled here. Setting its id
        // then would show a finished turn as running, with no event left to end it.
        if (!m_recentlySettledTurnIDs.contains(ack.turnId))
            setLiveTurnId(ack.turnId);
        if (options.onLiveTurnAccepted)
            options.onLiveTurnAccepted();
        if (planExecution) {
            auto acknowledging = acknowledgeApprovedPlanDispatch(*options.approvedPlanHandoffID, ack.turnId);
            co_await std::move(acknowledging);
        }
        refreshChat();
        co_return QString();
    }

    std::optional<LiveTurnError> holder;
    // Both refusals come from the checks beginLiveTurn makes before it marks itself as starting.
    // They return ahead of the clean-up below, which would clear the turn id and perhaps drop the
    // connection while other work depends on them.
    if (const LiveTurnError *live = errorAs(failure, holder)) {
        if (live->kind() == LiveTurnError::Kind::alreadyStarting) {
            if (planExecution)
                co_return QStringLiteral("another send is starting");
            postChatNote(boundChat, project, startingNote);
            refreshChat();
            co_return startingNote;
        }
        if (live->kind() == LiveTurnError::Kind::restoreInProgress) {
            if (planExecution)
                co_return QStringLiteral("a checkpoint restore is running");
            postChatNote(boundChat, project, restoreNote);
            refreshChat();
            co_return restoreNote;
        }
    }
    setLiveTurnId(std::nullopt);
    if (shouldInvalidateAfterSendFailure(failure))
        invalidateRuntimeConnection(connectionClosedNotice, false);
    const std::optional<QString> note = noteForSendFailure(failure);
    if (!note) {
        refreshChat();
        co_return QString();
    }
    // The plan is back in its retry stage, so the caller gets the redacted reason and no line is
    // added to the chat. A plan in another stage goes on to the ordinary note.
    if (planExecution && approvedPlanHandoff() && approvedPlanHandoff()->stage == ApprovedPlanHandoff::Stage::readyToRetry) {
        refreshChat();
        co_return safeHostErrorFromAvailableSnapshot(failure);
    }
    // A quit stopped the host under this start and has told the chat so.
    if (thisStart && liveTurnStartEndedByQuit() == thisStart) {
        refreshChat();
        co_return QString();
    }
    postChatNote(boundChat, project, *note);
    refreshChat();
    co_return *note;
}

// --- Attachments ---------------------------------------------------------------------------------------

QCoro::Task<CorvelModel::TurnDispatch> CorvelModel::buildTurnDispatch(QString text, QList<QUrl> attachments)
{
    if (attachments.isEmpty())
        co_return TurnDispatch{ text, {}, {} };
    QStringList names;
    QStringList paths;
    for (const QUrl &url : attachments) {
        names.append(attachmentName(url));
        paths.append(url.isLocalFile() ? url.toLocalFile() : url.path());
    }
    // The reader gets the same budget as the loop below, so it can drop the bytes of pictures that
    // would not fit before they are all held in memory.
    const QFuture<QList<AttachmentRead>> reading = readAttachments(paths, imageBase64Budget);
    const QList<AttachmentRead> reads = co_await reading;

    TurnDispatch out{ text, {}, names };
    qint64 budget = imageBase64Budget;
    for (qsizetype i = 0; i < reads.size() && i < names.size(); ++i) {
        const AttachmentRead &read = reads.at(i);
        const QString &name = names.at(i);
        switch (read.kind) {
        case AttachmentRead::Kind::text:
            out.text += QStringLiteral("\n\n--- Attached file ") + name + QStringLiteral(" ---\n") + read.text;
            break;
        case AttachmentRead::Kind::image: {
            // The budget counts base64 characters, not file bytes: a 5 byte image costs 4 * ((5 +
            // 2) / 3) = 8. Empty data means the reader kept no bytes. An image that is left out
            // costs nothing, so a smaller one after it can still go.
            const qint64 length = base64Length(read.imageBytes);
            if (budget >= length && !read.data.isEmpty()) {
                out.parts.append(TurnInputPart::image(QString::fromLatin1(read.data.toBase64()), read.mediaType));
                out.text += QStringLiteral("\n\n[image attached: ") + name + QLatin1Char(']');
                budget -= length;
            } else {
                out.text += QStringLiteral("\n\n[image ") + name
                            + QStringLiteral(" not sent — the attachments together exceed the 10 MiB message limit]");
            }
            break;
        }
        case AttachmentRead::Kind::notSent:
            out.text += QStringLiteral("\n\n[attached ") + name + QStringLiteral(" — content not sent]");
            break;
        }
    }
    co_return out;
}

// --- Turn start ----------------------------------------------------------------------------------------

QCoro::Task<TurnAck> CorvelModel::beginLiveTurn(QString text, QList<TurnInputPart> parts,
                                               std::optional<Uuid> approvedPlanHandoffID, std::optional<QString> displayText,
                                               CancellationToken cancel)
{
    // Cancelling does not interrupt a step that is already running. It takes effect at the next of
    // these checks, the last of them just before the request goes to the host.
    const auto checkCancelled = [&cancel] {
        if (cancel.isCancelled())
            throw CancelledError();
    };
    // These refusals all stand before StartingTurn. A start turned away here takes no serial and
    // does not touch the mark of the start that is already under way.
    if (goalAcceptanceInFlight())
        throw GoalAcceptanceError(GoalAcceptanceError::Kind::workStillActive);
    if (checkpointRestoring())
        throw LiveTurnError(LiveTurnError::Kind::restoreInProgress);
    if (const auto project = selectedID())
        ensureProjectNotBeingRemoved(*project);
    if (liveTurnStarting())
        throw LiveTurnError(LiveTurnError::Kind::alreadyStarting);
    // The update ends by stopping the host of the old build, which would cut
    // off a turn let in meanwhile, whoever asked for it.
    if (museUpdateState().isUpdating())
        throw ChatSendOriginError(ChatSendOriginError::Kind::museUpdating);

    // From here to every exit, liveTurnStarting keeps a second start out across all the waits
    // below.
    StartingTurn starting(*this);
    const QPointer<CorvelModel> self(this);
    setLastFeedLostTurnId(std::nullopt);
    // Captured before the first wait, so project, chat and preferences belong to the moment of
    // sending, whatever the user selects later. A project without a chat gets one here.
    const LiveTurnContext context = captureLiveTurnContext(true);
    setLiveTurnStartingContext(context);

    {
        // The snapshot itself is not used, only the fact that it could be taken. Without it host
        // texts could not be redacted, so the start ends before the CLI or a session is touched.
        auto snapshotting = m_secretRedaction->redactionSnapshotWithEpoch();
        const auto snapshot = co_await std::move(snapshotting);
        if (!snapshot)
            throw LiveTurnError(LiveTurnError::Kind::redactionUnavailable);
    }
    auto verifying = verifyLiveCLI();
    co_await std::move(verifying);
    checkCancelled();
    auto resolving = resolveLiveSession(context);
    const ResolvedLiveSession session = co_await std::move(resolving);
    checkCancelled();
    // The feed is made ready before the request is sent, because a turn may finish before its
    // acknowledgement has been handled.
    auto feeding = ensureLiveFeed();
    co_await std::move(feeding);
    checkCancelled();

    // Steering and Stop take the session id from this origin, and selectedChatHasLiveTurn compares
    // its project and chat. Without both ids there is no origin, and such a turn can be neither
    // steered nor stopped through them.
    if (context.projectID && context.threadID)
        setLiveTurnOrigin(TaskIdentity{ *context.projectID, *context.threadID, session.id });
    else
        setLiveTurnOrigin(std::nullopt);
    setLiveTurnRequest(text);

    // The notice is cleared before it is written, so one new session is announced once and not
    // again on the next turn.
    if (const auto notice = sessionContextNotice(); notice && context.threadID) {
        setSessionContextNotice(std::nullopt);
        // Corvel's own note about the session, not words of the agent.
        persist(kSendChatHistorySave, [&] {
            m_stores.conversationStore->appendToThread(*context.threadID, ChatMessage::Role::Assistant, *notice,
                                                       offlineAuthor);
        });
        refreshChat();
    }

    // The checkpoint capture records its own command: it is not gated again here.
    if (autoCheckpointEnabled() && context.hasGitRoot && context.projectID && context.root) {
        // Another project may be opened while the checkpoint is taken.
        const ReportPlace turnsProject{ context.projectID, *context.root };
        try {
            auto comparing = checkpointTurnWouldRepeat(*context.projectID, *context.root);
            // A returned checkpoint already matches the current state, so it is named in the
            // notice and no second one is taken.
            if (const std::optional<Checkpoint> same = co_await std::move(comparing)) {
                setCheckpointError(std::nullopt);
                setCheckpointNotice(QStringLiteral("No checkpoint needed before this turn: nothing changed since \u201C")
                                    + same->label + QStringLiteral("\u201D."));
                setCheckpointNoticeProjectID(*context.projectID);
            } else {
                // The capture says itself what it left out, if anything.
                auto capturing = captureCheckpointForTurn(*context.projectID, *context.root, QStringLiteral("before turn"));
                co_await std::move(capturing);
                setCheckpointError(std::nullopt);
                auto refreshing = refreshCheckpoints();
                co_await std::move(refreshing);
            }
        } catch (...) {
            // A failed checkpoint does not stop the turn; the user is told that there is nothing
            // to rewind to. The message is tied to the turn's own project, since another may be
            // open by now.
            const QString why = VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(std::current_exception()));
            setCheckpointError(QStringLiteral("Auto-checkpoint failed (") + why
                                       + QStringLiteral(") — this turn runs without a rewind point."),
                               turnsProject);
        }
        if (!self)
            throw LiveTurnError(LiveTurnError::Kind::originGoneDuringStart);
    }

    checkCancelled();
    // The previous turn's records are cleared this late so that a start refused in the session,
    // feed or cancel steps leaves them on display.
    setAgentFileTouches({});
    setOutsideProjectWrites({});
    setLastSettledTurn(std::nullopt);

    // The chat may have been deleted, or the project removed or moved to another folder, during
    // the waits above. The session was resolved for the captured root, so a different root ends
    // the start.
    if (context.projectID && context.threadID) {
        if (!m_stores.conversationStore->thread(*context.threadID))
            throw LiveTurnError(LiveTurnError::Kind::originGoneDuringStart);
        const QFuture<std::optional<ProjectRecord>> lookup = m_stores.store->project(*context.projectID);
        const std::optional<ProjectRecord> record = co_await lookup;
        if (!record || (context.root && record->canonicalRoot != *context.root))
            throw LiveTurnError(LiveTurnError::Kind::originGoneDuringStart);
    }

    checkCancelled();
    auto composing = composeTurn(text, context);
    const ComposedTurn composed = co_await std::move(composing);
    // composeTurn may have used up the staged secrets. Every refusal from here until the request
    // is out has to put them back, or the next message would go without them.
    auto giveBackStage = [&] {
        if (composed.consumedStage)
            restoreUnsentStage(*composed.consumedStage);
    };
    // Nothing goes out once the send was cancelled or its host replaced.
    const auto refuseStaleDispatch = [&](const auto &giveBack) {
        // The session id belongs to the host connection it was resolved on. If that was generation
        // 3 and the runtime is now at 4, the request must not go out. What has to be undone grows
        // along the way, so the caller passes it in: first the stage, later the plan's row as
        // well.
        if (!cancel.isCancelled() && runtimeGeneration() == session.generation)
            return;
        giveBack();
        checkCancelled();
        if (runtimeConnected())
            throw LiveTurnError(LiveTurnError::Kind::hostReconnectedBeforeDispatch);
        throw MSPClientError::notConnected();
    };
    refuseStaleDispatch(giveBackStage);

    std::optional<Uuid> pendingThread;
    std::optional<Uuid> pendingMessage;
    std::optional<QString> titleBefore;
    // The plan is checked again because the selection or the plan itself may have changed since
    // sendChatLive looked at it.
    if (approvedPlanHandoffID) {
        const auto handoff = approvedPlanHandoff();
        if (!handoff || handoff->id != *approvedPlanHandoffID || !selectedID() || selectedID()->text() != handoff->projectKey
            || activeChatID() != handoff->threadID) {
            giveBackStage();
            throw PlanHandoffError(PlanHandoffError::Kind::changedOwner);
        }
        // The ids present before the append let a failed append be undone by removing only rows
        // that were not there before. The title is kept for the same purpose.
        QSet<Uuid> before;
        if (const auto thread = m_stores.conversationStore->thread(handoff->threadID)) {
            titleBefore = thread->title;
            for (const ChatMessage &message : thread->messages)
                before.insert(message.id);
        }
        pendingThread = handoff->threadID;
        try {
            pendingMessage = m_stores.conversationStore
                                     ->appendToThread(handoff->threadID, ChatMessage::Role::User, displayText.value_or(text))
                                     .id;
        } catch (...) {
            withdrawPlanRowsAppended(before, handoff->threadID, titleBefore);
            giveBackStage();
            throw;
        }
        // Marked before the request goes out, so a plan whose answer is lost counts as possibly
        // run. It returns to retry only on paths where nothing was sent: a failed mark or flush, a
        // stale dispatch, or MSPRequestNotSent.
        try {
            markApprovedPlanDispatchUncertain(*approvedPlanHandoffID);
        } catch (...) {
            returnUnsentApprovedPlanToRetry(*approvedPlanHandoffID,
                                            UnsentPlanExecutionRow{ *pendingThread, *pendingMessage, titleBefore });
            giveBackStage();
            throw;
        }
    }

    const auto giveBackUnsent = [&] {
        if (approvedPlanHandoffID && pendingThread && pendingMessage)
            returnUnsentApprovedPlanToRetry(*approvedPlanHandoffID,
                                            UnsentPlanExecutionRow{ *pendingThread, *pendingMessage, titleBefore });
        giveBackStage();
    };
    // What the user asked is on disk before the host hears it, so a crash
    // from here on still shows it. The write runs on the store's queue (it
    // mostly ended during the steps above); a failed one sends nothing.
    try {
        const QFuture<void> stored = m_stores.conversationStore->flushQueued();
        co_await stored;
    } catch (...) {
        if (self)
            giveBackUnsent();
        throw;
    }
    if (!self)
        throw LiveTurnError(LiveTurnError::Kind::originGoneDuringStart);
    // The flush was another wait, so cancellation and host are checked once more, now with the
    // plan's row among the things to undo.
    refuseStaleDispatch(giveBackUnsent);

    TurnAck ack;
    try {
        const QFuture<TurnAck> sending = runtime()->startTurnReportingDispatch(session.id, composed.wire, displayText.value_or(text), parts);
        ack = co_await sending;
    } catch (const MSPRequestNotSent &notSent) {
        // This type says the request never left, so everything can be given back and the caller
        // sees the underlying cause. Any other error passes through with nothing returned, because
        // the host may have taken the turn and a retry could run it twice.
        giveBackUnsent();
        notSent.rethrowUnderlying();
    }
    if (!self)
        co_return ack;
    // The acknowledgement came from a host that has since been replaced, so the turn is gone with
    // it. The error carries the turn id and whether a new connection is up; noteForSendFailure
    // uses both to choose its wording.
    if (runtimeGeneration() != session.generation)
        throw LiveTurnError(LiveTurnError::Kind::hostRetiredDuringStart, ack.turnId, runtimeConnected());

    if (context.planMode && context.memoryProjectKey)
        parkPlanCapture(ack.turnId, text, *context.memoryProjectKey, context.threadID);
    co_return ack;
}

// Starts a turn without storing a user row, attachments or a plan, and puts failures in the live
// error line instead of the chat. It never steers: a running turn makes it refuse.
QCoro::Task<void> CorvelModel::startLiveTurn(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    if (liveTurnId()) {
        setLiveTurnError(QStringLiteral("A live turn is already running") + liveTurnWhereSuffix()
                         + QStringLiteral(" — Stop it or send to steer."));
        co_return;
    }
    const QPointer<CorvelModel> self(this);
    std::exception_ptr failure;
    try {
        auto starting = beginLiveTurn(trimmed, {}, std::nullopt, std::nullopt);
        const TurnAck ack = co_await std::move(starting);
        if (!self)
            co_return;
        setLiveTurnError(std::nullopt);
        if (!m_recentlySettledTurnIDs.contains(ack.turnId))
            setLiveTurnId(ack.turnId);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before the redaction, which may wait on the keyring. Any id found after that wait
    // belongs to a newer turn, and its error line is left alone.
    setLiveTurnId(std::nullopt);
    auto redacting = redactedAfterReadingSecrets(VudavUserMessage::describe(failure));
    const QString detail = co_await std::move(redacting);
    // A turn started meanwhile has a line of its own.
    if (self && !liveTurnId() && !liveTurnStarting())
        setLiveTurnError(QStringLiteral("Live turn refused: ") + detail);
}

// --- Steering and Stop -----------------------------------------------------------------------------------

QCoro::Task<CorvelModel::SteerOutcome> CorvelModel::steerLiveTurnOutcome(QString text, QList<TurnInputPart> parts)
{
    using Outcome = SteerOutcome;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return Outcome::refused;
    if (!liveTurnOrigin() || !liveTurnId()) {
        setLiveTurnError(QStringLiteral("No running turn to steer."));
        co_return Outcome::refused;
    }
    // Turn id and host generation are remembered so that a late answer cannot change the state of
    // a later turn or of another host.
    const QString turnId = *liveTurnId();
    const quint64 generation = runtimeGeneration();
    const QPointer<CorvelModel> self(this);
    std::exception_ptr failure;
    try {
        const QFuture<void> steering = runtime()->steerTurn(liveTurnOrigin()->sessionId, turnId, trimmed, parts);
        co_await steering;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return Outcome::refused;
    if (!failure) {
        // The message counts as steered even if the turn ended while the host was answering; only
        // the clearing of the error line depends on the turn still being live.
        if (liveTurnId() == turnId && runtimeGeneration() == generation)
            setLiveTurnError(std::nullopt);
        co_return Outcome::steered;
    }
    std::optional<MSPClientError> holder;
    const MSPClientError *client = errorAs(failure, holder);
    // A rejected command is an answer from a working host, so there is no hang check on this path.
    // Other failures are reported below and may lead to a restart.
    if (client && client->kind() == MSPClientError::Kind::commandRejected) {
        if (runtimeGeneration() != generation)
            co_return Outcome::refused;
        if (isGoneTurnReason(client->reason())) {
            if (liveTurnId() != turnId)
                co_return Outcome::alreadySettled;
            // The host has dropped the turn, but its final event may still be on the way. The
            // short wait lets that event settle the turn with its real outcome; if the turn is
            // still live afterwards, it is settled as "unknown".
            auto waiting = sleepOnModelClock(0.2);
            if (!co_await std::move(waiting) || !self || runtimeGeneration() != generation)
                co_return Outcome::refused;
            if (liveTurnId() == turnId) {
                settleLiveTurn(turnId, QStringLiteral("unknown"), std::nullopt, kSettledUnknownReason, std::nullopt);
                setLiveTurnError(QStringLiteral("The turn already settled — send again to start a new one."));
            }
            co_return Outcome::alreadySettled;
        }
        if (liveTurnId() == turnId) {
            auto reporting = reportTurnRefusal(QStringLiteral("Steer refused: "), client->reason(), turnId, generation);
            co_await std::move(reporting);
        }
        co_return Outcome::refused;
    }
    if (liveTurnId() == turnId && runtimeGeneration() == generation) {
        auto reporting = reportTurnRefusal(QStringLiteral("Steer refused: "), VudavUserMessage::describe(failure), turnId,
                                           generation);
        // False means that the turn or its host changed while the reason was being redacted. The
        // failure then says nothing about the current host, and the hang check is skipped.
        if (!co_await std::move(reporting))
            co_return Outcome::refused;
        auto checking = restartIfHostHung(failure);
        co_await std::move(checking);
    }
    co_return Outcome::refused;
}

QCoro::Task<void> CorvelModel::interruptLiveTurn()
{
    if (!liveTurnOrigin() || !liveTurnId())
        co_return;
    const QString turnId = *liveTurnId();
    const quint64 generation = runtimeGeneration();
    const QPointer<CorvelModel> self(this);
    // Stop takes over from the final reply watchdog, so its token is dropped. The error line is
    // cleared only if it holds that watchdog's own text; another message stays.
    setFinalReplyWatchdogToken(std::nullopt);
    if (liveTurnError() == finalReplyWatchdogText)
        setLiveTurnError(std::nullopt);
    std::exception_ptr failure;
    try {
        const QFuture<void> interrupting = runtime()->interruptTurn(liveTurnOrigin()->sessionId);
        co_await interrupting;
    } catch (...) {
        failure = std::current_exception();
    }
    // The turn settled or the host changed while Stop was waiting. The answer, good or bad, no
    // longer concerns what is shown.
    if (!self || liveTurnId() != turnId || runtimeGeneration() != generation)
        co_return;
    // An accepted interrupt does not end the turn by itself: its id stays set until it settles.
    // The watchdog covers a host that accepts the request and then never reports the end.
    if (!failure) {
        setLiveTurnError(std::nullopt);
        armStopCompletionWatchdog(turnId);
        co_return;
    }
    std::optional<MSPClientError> holder;
    const MSPClientError *client = errorAs(failure, holder);
    if (client && client->kind() == MSPClientError::Kind::commandRejected) {
        if (isGoneTurnReason(client->reason())) {
            settleLiveTurn(turnId, QStringLiteral("unknown"), std::nullopt, kSettledUnknownReason, std::nullopt);
            co_return;
        }
        auto reporting = reportTurnRefusal(QStringLiteral("Interrupt refused: "), client->reason(), turnId, generation);
        co_await std::move(reporting);
        co_return;
    }
    // A host that no longer reads what Corvel writes keeps its turn open
    // while nothing can reach it: Stop then stops it as one that never answers.
    if (client && (client->kind() == MSPClientError::Kind::timedOut || isUnwritableHost(failure))) {
        setLiveTurnError(std::nullopt);
        auto restarting = restartRuntime(QStringLiteral("Stop went unanswered"));
        co_await std::move(restarting);
        co_return;
    }
    auto reporting = reportTurnRefusal(QStringLiteral("Interrupt refused: "), VudavUserMessage::describe(failure), turnId,
                                       generation);
    co_await std::move(reporting);
}

// Gives the " in chat (project)" ending for messages that refuse a request because a turn runs
// elsewhere; empty when the turn has no origin.
QString CorvelModel::liveTurnWhereSuffix() const
{
    const auto origin = liveTurnOrigin();
    if (!origin)
        return QString();
    return whereSuffix(*this, origin->threadID, origin->projectID);
}

// Project and chat must both match the origin. sendChatLive relies on this: a live turn id
// together with false here means the turn runs elsewhere and must not be steered.
bool CorvelModel::selectedChatHasLiveTurn() const
{
    const auto origin = liveTurnOrigin();
    return liveTurnId() && origin && selectedID() == origin->projectID && activeChatID() == origin->threadID;
}

} // namespace corvel
