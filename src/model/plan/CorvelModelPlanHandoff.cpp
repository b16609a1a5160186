// The approved plan's hand-off: its recovery file, its dispatch as one live
// execution turn, and the receipt that replaces it once the host accepted
// the turn and moves the plan's task with the turn's outcome.
//
// The rule the stages serve: the plan is sent again only while no
// turn-start request for it can have left.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/json/Json.h"
#include "core/store/ObjectiveStore.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/util/Text.h"
#include "model/NextEventLoopTurn.h"
#include "model/VudavUserMessage.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QPointer>

#include <cerrno>

namespace corvel {

namespace {

const QString kHandoffFile = QStringLiteral("approved-plan-handoff.json");
const QString kExecutionFile = QStringLiteral("approved-plan-execution.json");
// Must stay equal to the name the plan capture writes its marker under. If they differed, clearing
// the hand-off would leave the marker behind, and a later launch could report an approved plan as
// lost.
const QString kReviewMarkerFile = QStringLiteral("pending-plan-review.json");
const QString kHandoffChatHistorySave = QStringLiteral("Chat history save");

QString handoffSentence(std::exception_ptr error)
{
    return VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(error));
}

// These words are stored in the hand-off file and compared when it is read. Changing one makes
// records saved earlier unreadable, since an unknown stage is rejected.
QString handoffStageText(ApprovedPlanHandoff::Stage stage)
{
    return stage == ApprovedPlanHandoff::Stage::readyToRetry ? QStringLiteral("readyToRetry")
                                                             : QStringLiteral("dispatchUncertain");
}

// An absent file, broken JSON and a missing required key all give nullopt, so the caller cannot
// tell them apart. A receipt without a terminal is valid: it means that the end of the turn had
// not been recorded.
std::optional<ApprovedPlanExecution> readExecutionReceiptFile(const QString &path)
{
    try {
        const std::optional<QByteArray> bytes = files::readRegularFileIfPresent(path);
        if (!bytes)
            return std::nullopt;
        const Json j = json::parse(*bytes);
        return ApprovedPlanExecution{ json::get<QString>(j, "projectKey"), json::get<Uuid>(j, "threadID"),
                                      json::get<Uuid>(j, "objectiveID"), json::get<QString>(j, "turnID"),
                                      json::getOptional<QString>(j, "terminal") };
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Runs the receipt's reconcile on a later turn of the event loop, so a turn
// that is settling finishes first.
QCoro::Task<void> reconcileReceiptLater(QPointer<CorvelModel> model)
{
    co_await NextEventLoopTurn{};
    // The model can be destroyed during the wait, which is why a guarded pointer is passed and not
    // a plain one.
    if (!model)
        co_return;
    auto reconciling = model->reconcileApprovedPlanExecution();
    co_await std::move(reconciling);
}

} // namespace

// --- Hand-off record ------------------------------------------------------------------------

QString CorvelModel::executionPrompt(const ApprovedPlanHandoff &handoff, const QString &plan)
{
    return QStringLiteral("Execute the approved plan for \u201C") + handoff.title + QStringLiteral("\u201D step by step.\n\n")
           + QStringLiteral("Approved plan:\n") + plan;
}

std::optional<ApprovedPlanHandoff> CorvelModel::readApprovedPlanHandoffFile(const QString &path)
{
    try {
        const std::optional<QByteArray> bytes = files::readRegularFileIfPresent(path);
        if (!bytes)
            return std::nullopt;
        const Json j = json::parse(*bytes);
        ApprovedPlanHandoff h;
        h.id = json::get<Uuid>(j, "id");
        h.projectKey = json::get<QString>(j, "projectKey");
        h.threadID = json::get<Uuid>(j, "threadID");
        h.objectiveID = json::get<Uuid>(j, "objectiveID");
        h.title = json::get<QString>(j, "title");
        // An unknown stage rejects the whole record. Falling back to readyToRetry could send a
        // plan a second time that may already be running.
        const QString stage = json::get<QString>(j, "stage");
        if (stage == handoffStageText(ApprovedPlanHandoff::Stage::readyToRetry))
            h.stage = ApprovedPlanHandoff::Stage::readyToRetry;
        else if (stage == handoffStageText(ApprovedPlanHandoff::Stage::dispatchUncertain))
            h.stage = ApprovedPlanHandoff::Stage::dispatchUncertain;
        else
            return std::nullopt;
        h.createdAt = json::get<Date>(j, "createdAt");
        // May be absent; dispatchApprovedPlan() then takes the plan stored on the objective.
        h.planText = json::getOptional<QString>(j, "planText");
        return h;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void CorvelModel::saveApprovedPlanHandoff(const ApprovedPlanHandoff &handoff)
{
    const auto path = planRecoveryPath(kHandoffFile);
    // Without a store directory this throws instead of returning quietly, so a caller does not go
    // on to dispatch a plan whose stage was never recorded.
    if (!path)
        throw PosixError(ENOENT, QStringLiteral("write ") + kHandoffFile);
    Json j = { { "id", handoff.id },
               { "projectKey", handoff.projectKey },
               { "threadID", handoff.threadID },
               { "objectiveID", handoff.objectiveID },
               { "title", handoff.title },
               { "stage", handoffStageText(handoff.stage) },
               { "createdAt", handoff.createdAt } };
    if (handoff.planText)
        j["planText"] = *handoff.planText;
    // The file is written before the model's copy changes. If the write throws, the model keeps
    // the hand-off it had, with its old stage.
    OwnerOnlyFile::write(QByteArray::fromStdString(j.dump()), *path);
    setApprovedPlanHandoff(handoff);
}

// Removes the files first and the model's copy last. If an unlink fails, the hand-off is still
// held and can be dismissed again; a file that is already gone counts as removed, so repeating the
// call is fine.
void CorvelModel::clearApprovedPlanHandoff()
{
    // The review marker may already name a newer plan under review; that one
    // keeps it.
    if (const auto marker = planRecoveryPath(kReviewMarkerFile); marker && !pendingPlanMarkerNamesPendingPlan())
        removePlanRecoveryFile(*marker);
    if (const auto path = planRecoveryPath(kHandoffFile))
        removePlanRecoveryFile(*path);
    setApprovedPlanHandoff(std::nullopt);
}

// --- Dispatch ---------------------------------------------------------------------------------

QCoro::Task<void> CorvelModel::retryApprovedPlanHandoff()
{
    const auto h = approvedPlanHandoff();
    // A dispatchUncertain hand-off is not sent from here: its request may already have left. The
    // retrying flag stops a second call while the first is still awaiting its dispatch.
    if (!h || h->stage == ApprovedPlanHandoff::Stage::dispatchUncertain || planHandoffRetrying())
        co_return;
    if (!runtimeConnected()) {
        setPlanModeError(QStringLiteral("Reconnect the runtime before retrying execution."));
        co_return;
    }
    // sendChat() is given no project or chat, so the plan's own must be the open ones before it is
    // called.
    if (!selectedID() || selectedID()->text() != h->projectKey || activeChatID() != h->threadID) {
        setPlanModeError(QStringLiteral("Open the approved plan's original task before retrying."));
        co_return;
    }
    if (liveTurnId() || liveTurnStarting()) {
        setPlanModeError(QStringLiteral("Wait for the current turn to finish before retrying this plan."));
        co_return;
    }
    // A planning host cannot write, and the turn would go out wrapped as one
    // more planning turn: the task would pass for executed with nothing done.
    if (planMode() || planSwitching()) {
        setPlanModeError(QStringLiteral("Leave plan mode before retrying this plan."));
        co_return;
    }
    const QPointer<CorvelModel> self(this);
    // While this is set, dismissApprovedPlanHandoff() refuses as well, so the record is not
    // dismissed in the middle of a dispatch.
    setPlanHandoffRetrying(true);
    setPlanModeError(std::nullopt);
    auto dispatching = dispatchApprovedPlan(*h);
    co_await std::move(dispatching);
    if (self)
        setPlanHandoffRetrying(false);
}

// Sends the plan as one chat message and then words the result. It does not change the stage
// itself; that is left to the methods that mark, return or acknowledge the hand-off. The argument
// is a copy, so it stays the same when the held record is replaced during the awaits.
QCoro::Task<void> CorvelModel::dispatchApprovedPlan(ApprovedPlanHandoff h)
{
    const QPointer<CorvelModel> self(this);
    std::exception_ptr failure;
    QString returned;
    try {
        const QFuture<std::optional<Objective>> reading = m_stores.objectiveStore->objective(h.objectiveID);
        const std::optional<Objective> objective = co_await reading;
        // Read again at each dispatch: the hand-off may come from much earlier, and its objective
        // may have been removed or belong to another project by now.
        if (!objective || objective->projectID.text() != h.projectKey)
            throw PlanHandoffError(PlanHandoffError::Kind::changedOwner);
        const QString plan = h.planText ? *h.planText : objective->plan;
        if (text::trimmed(plan).isEmpty())
            throw PlanHandoffError(PlanHandoffError::Kind::missingPlan);
        ChatSendOptions options;
        options.origin = CommandOrigin::Composer;
        options.commandID = Uuid::create();
        options.parseSlash = true;
        options.requireLiveTurn = false;
        options.approvedPlanHandoffID = h.id;
        // Files waiting in the composer are for the message being written
        // there: the plan goes alone, and they stay.
        options.attachments = QList<QUrl>();
        auto sending = sendChat(executionPrompt(h, plan), std::move(options));
        returned = co_await std::move(sending);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and the redaction
        // below has to await.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    QString sentence;
    if (failure) {
        auto redacting = redactedAfterReadingSecrets(handoffSentence(failure));
        sentence = co_await std::move(redacting);
        if (!self)
            co_return;
    }
    // Worded by the stage found now: the acknowledgement may have replaced
    // the hand-off meanwhile.
    const auto c = approvedPlanHandoff();
    if (!failure) {
        // A hand-off that is gone or replaced needs no message from this dispatch.
        // retryApprovedPlanHandoff() cleared the error before sending, so one found here was set
        // since then and is kept.
        if (!c || c->id != h.id || planModeError())
            co_return;
        // Without an exception, text returned by sendChat() is shown as the reason why no turn
        // started; an empty string gets the general wording.
        const QString reason = returned.isEmpty() ? QStringLiteral("The runtime did not acknowledge a turn") : returned;
        if (c->stage == ApprovedPlanHandoff::Stage::dispatchUncertain)
            setPlanModeError(QStringLiteral(
                    "Execution may have started. Inspect this task and its runtime before sending the plan again."));
        else
            setPlanModeError(QStringLiteral("Execution did not start (") + reason + QStringLiteral("). Retry from this task."));
        co_return;
    }
    // Only a hand-off still at readyToRetry shows that no request left. One that is missing or at
    // dispatchUncertain gets the cautious wording, so the person looks before sending again.
    if (c && c->stage == ApprovedPlanHandoff::Stage::readyToRetry)
        setPlanModeError(QStringLiteral("Execution did not start (") + sentence + QStringLiteral("). Retry from this task."));
    else
        setPlanModeError(QStringLiteral("Execution may have started (") + sentence
                         + QStringLiteral("). Inspect this task before sending again."));
}

// Has to succeed before the turn-start request leaves. If the application stops after that, the
// saved stage is dispatchUncertain and the plan is not sent again. It throws when the hand-off,
// project or chat no longer matches or the save fails, and the held stage then stays as it was.
void CorvelModel::markApprovedPlanDispatchUncertain(const Uuid &handoffID)
{
    const auto h = approvedPlanHandoff();
    if (!h || h->id != handoffID || h->stage != ApprovedPlanHandoff::Stage::readyToRetry || !selectedID()
        || selectedID()->text() != h->projectKey || activeChatID() != h->threadID)
        throw PlanHandoffError(PlanHandoffError::Kind::changedOwner);
    ApprovedPlanHandoff uncertain = *h;
    uncertain.stage = ApprovedPlanHandoff::Stage::dispatchUncertain;
    saveApprovedPlanHandoff(uncertain);
}

// The way back from markApprovedPlanDispatchUncertain(), valid only when the request is known not
// to have left. The chat row is withdrawn first, even if the hand-off has changed meanwhile, so
// that a retry does not leave the same prompt in the chat twice.
void CorvelModel::returnUnsentApprovedPlanToRetry(const Uuid &handoffID, const UnsentPlanExecutionRow &row)
{
    persist(kHandoffChatHistorySave, [&] {
        m_stores.conversationStore->withdrawMessage(row.threadID, row.messageID, row.titleBeforeAppend);
    });
    refreshChat();
    const auto h = approvedPlanHandoff();
    // A hand-off that was cleared, replaced or already returned is left alone.
    if (!h || h->id != handoffID || h->stage != ApprovedPlanHandoff::Stage::dispatchUncertain)
        return;
    ApprovedPlanHandoff ready = *h;
    ready.stage = ApprovedPlanHandoff::Stage::readyToRetry;
    try {
        saveApprovedPlanHandoff(ready);
    } catch (...) {
        // The failed save leaves the held stage at dispatchUncertain, so retrying stays blocked
        // and the person is asked to inspect the task.
        setPlanModeError(QStringLiteral("Execution did not start, but Corvel could not save that (")
                         + handoffSentence(std::current_exception())
                         + QStringLiteral("). Inspect this task before sending the plan again."));
    }
}

// Expects in since the ids the chat held before the send. With a and b in it and a chat of a, b, a
// user message c and an assistant message d, only c is withdrawn.
void CorvelModel::withdrawPlanRowsAppended(const QSet<Uuid> &since, const Uuid &threadID,
                                           const std::optional<QString> &titleBeforeAppend)
{
    const auto thread = m_stores.conversationStore->thread(threadID);
    if (!thread)
        return;
    // Collected first, so no message is withdrawn while the list is being walked.
    QList<Uuid> appended;
    for (const ChatMessage &message : thread->messages)
        if (message.role == ChatMessage::Role::User && !since.contains(message.id))
            appended.append(message.id);
    for (const Uuid &id : appended)
        persist(kHandoffChatHistorySave,
                [&] { m_stores.conversationStore->withdrawMessage(threadID, id, titleBeforeAppend); });
    if (!appended.isEmpty())
        refreshChat();
}

// Replaces the hand-off with a receipt, in that order: the receipt is saved before the hand-off is
// cleared, so stopping between the two steps still leaves a record of the plan on disk.
QCoro::Task<void> CorvelModel::acknowledgeApprovedPlanDispatch(Uuid handoffID, QString turnID)
{
    const auto h = approvedPlanHandoff();
    if (!h || h->id != handoffID)
        co_return;
    // The turn can end before its acknowledgement is handled. noteApprovedPlanExecutionTerminal()
    // then found no receipt to update, so the outcome it kept is picked up here; otherwise the
    // receipt would go on waiting for an end that has passed.
    std::optional<QString> terminal;
    // Only a turn of this host can be the one it just accepted: the planning
    // host that was left for this one may have ended a turn of the same id.
    if (const auto outcome = lastPlanTurnOutcome();
        outcome && outcome->turnID == turnID && m_lastPlanTurnOutcomeHost == runtimeGeneration())
        terminal = outcome->terminal;
    try {
        saveApprovedPlanExecution(ApprovedPlanExecution{ h->projectKey, h->threadID, h->objectiveID, turnID, terminal });
    } catch (...) {
        setPlanModeError(QStringLiteral("Execution started, but Corvel could not save its goal status (")
                         + handoffSentence(std::current_exception())
                         + QStringLiteral("). Inspect this task before sending again."));
        // The hand-off is kept, as it is the record on disk when the receipt could not be written.
        co_return;
    }
    try {
        clearApprovedPlanHandoff();
    } catch (...) {
        // Does not return: the receipt is saved by now, so the objective can still be updated.
        setPlanModeError(QStringLiteral("Execution started, but Corvel could not clear its handoff marker (")
                         + handoffSentence(std::current_exception())
                         + QStringLiteral("). Inspect this task before sending again."));
    }
    auto reconciling = reconcileApprovedPlanExecution();
    co_await std::move(reconciling);
}

void CorvelModel::dismissApprovedPlanHandoff()
{
    if (!approvedPlanHandoff())
        return;
    // Clearing the record during a dispatch would make acknowledgeApprovedPlanDispatch() find no
    // hand-off and return, and the running turn would get no receipt.
    if (planHandoffRetrying() || liveTurnStarting()) {
        setPlanModeError(QStringLiteral("Wait for the approved plan's dispatch to settle before stopping tracking."));
        return;
    }
    try {
        clearApprovedPlanHandoff();
    } catch (...) {
        setPlanModeError(QStringLiteral("Could not dismiss the approved-plan handoff (")
                         + handoffSentence(std::current_exception()) + QStringLiteral("). The recovery record is still here."));
        return;
    }
    setPlanModeError(std::nullopt);
}

// --- Execution receipt --------------------------------------------------------------------------

void CorvelModel::saveApprovedPlanExecution(const ApprovedPlanExecution &receipt)
{
    const auto path = planRecoveryPath(kExecutionFile);
    if (!path)
        throw PosixError(ENOENT, QStringLiteral("write ") + kExecutionFile);
    // A receipt for another turn is a new execution, accepted by the host in use.
    if (!approvedPlanExecution() || approvedPlanExecution()->turnID != receipt.turnID)
        m_approvedPlanExecutionHost = runtimeGeneration();
    // Held before the write: the receipt in memory is current even when the
    // file is not.
    setApprovedPlanExecution(receipt);
    try {
        Json j = { { "projectKey", receipt.projectKey },
                   { "threadID", receipt.threadID },
                   { "objectiveID", receipt.objectiveID },
                   { "turnID", receipt.turnID } };
        if (receipt.terminal)
            j["terminal"] = *receipt.terminal;
        OwnerOnlyFile::write(QByteArray::fromStdString(j.dump()), *path);
    } catch (...) {
        // Makes reconcileApprovedPlanExecution() hold back until a later save succeeds, so the
        // objective is not moved on a result that exists only in memory.
        setExecutionReceiptNeedsSave(true);
        throw;
    }
    setExecutionReceiptNeedsSave(false);
}

void CorvelModel::restoreApprovedPlanExecution()
{
    const auto path = planRecoveryPath(kExecutionFile);
    if (!path)
        return;
    const auto receipt = readExecutionReceiptFile(*path);
    if (!receipt)
        return;
    setApprovedPlanExecution(receipt);
    // No host of this launch ran the turn. With the host empty and a terminal set, a new turn that
    // happens to have the same id is not taken for the plan's.
    m_approvedPlanExecutionHost.reset();
    // An outcome recorded earlier is kept as it is; only a receipt without one becomes unknown.
    if (receipt->terminal)
        return;
    // The turn's end was not seen by this launch.
    ApprovedPlanExecution unknown = *receipt;
    unknown.terminal = QStringLiteral("unknown");
    try {
        // The turn id equals that of the receipt set above, so this save does not record a current
        // host for it.
        saveApprovedPlanExecution(unknown);
        setPlanModeError(QStringLiteral("The approved plan's execution outcome is unknown after restart. Inspect the "
                                        "conversation and changes before continuing."));
    } catch (...) {
        setPlanModeError(QStringLiteral("Could not save the plan's unknown outcome (") + handoffSentence(std::current_exception())
                         + QStringLiteral("). Inspect this task."));
    }
}

void CorvelModel::noteApprovedPlanExecutionTerminal(const QString &turnID, const std::optional<QString> &terminal)
{
    // A turn that ends without a status is recorded as interrupted, but it is not added to the
    // turns cut short below, which need a reported status.
    const QString outcome = terminal.value_or(QStringLiteral("interrupted"));
    // Kept even when no receipt matches, because the acknowledgement that creates the receipt may
    // come after the end of the turn.
    setLastPlanTurnOutcome(PlanTurnOutcome{ turnID, outcome });
    m_lastPlanTurnOutcomeHost = runtimeGeneration();
    // Removed before it may be added again, so an id is listed once and moves to the newest end.
    m_turnsCutShort.removeAll(turnID);
    if (terminal) {
        using Outcome = ThoughtRow::Outcome;
        const Outcome ended = outcomeFromWireStatus(*terminal);
        if (ended == Outcome::failed || ended == Outcome::cancelled || ended == Outcome::interrupted) {
            // capturePlanReply() looks the id up here and drops the reply of such a turn instead
            // of offering part of a plan for approval.
            m_turnsCutShort.append(turnID);
            // Drops the oldest ids first, which keeps the list from growing with turns that nobody
            // asks about.
            while (m_turnsCutShort.size() > recentlySettledLimit)
                m_turnsCutShort.removeFirst();
        }
    }
    const auto receipt = approvedPlanExecution();
    if (!receipt || receipt->turnID != turnID)
        return;
    // A host numbers its turns afresh: once the receipt's turn has ended (or
    // ran before this launch), a turn of the same id on another host is
    // another turn, and its end is not the plan's outcome.
    if (receipt->terminal && m_approvedPlanExecutionHost != runtimeGeneration())
        return;
    ApprovedPlanExecution ended = *receipt;
    ended.terminal = outcome;
    try {
        // If this fails, the receipt in memory already has the outcome and is flagged as unsaved,
        // so retryApprovedPlanGoalUpdate() can finish the work.
        saveApprovedPlanExecution(ended);
    } catch (...) {
        setPlanModeError(QStringLiteral("Could not save the approved plan's result (") + handoffSentence(std::current_exception())
                         + QStringLiteral("). Inspect this task."));
        return;
    }
    m_detachedTasks.start(reconcileReceiptLater(QPointer<CorvelModel>(this)));
}

// Applies the receipt to its objective, reloads the objectives and, once the turn has ended,
// deletes the receipt. It runs after the acknowledgement and again after the end of the turn, so
// the same receipt can reach the store more than once, first without a terminal and then with it.
QCoro::Task<void> CorvelModel::reconcileApprovedPlanExecution()
{
    const auto r = approvedPlanExecution();
    if (!r)
        co_return;
    if (executionReceiptNeedsSave()) {
        setPlanModeError(QStringLiteral("The approved plan's result is not saved. Retry the goal update while storage is available."));
        co_return;
    }
    const QPointer<CorvelModel> self(this);
    // Uses this, so after an await it may be called only when self is still set.
    auto goalFailed = [this](std::exception_ptr error) {
        setPlanModeError(QStringLiteral("Could not update the approved plan's goal (") + handoffSentence(error)
                         + QStringLiteral("). The execution receipt remains for recovery."));
    };
    try {
        const QFuture<void> applying =
                m_stores.objectiveStore->applyApprovedPlanExecution(r->objectiveID, r->turnID, r->threadID, r->terminal);
        co_await applying;
    } catch (...) {
        if (self)
            goalFailed(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    try {
        auto refreshing = refreshObjectives();
        co_await std::move(refreshing);
    } catch (...) {
        if (self)
            goalFailed(std::current_exception());
        co_return;
    }
    // While the turn is running the receipt has to stay, as its end is matched against it.
    if (!self || !r->terminal)
        co_return;
    // A receipt changed during the awaits is reconciled by its own call.
    if (approvedPlanExecution() != r)
        co_return;
    const auto path = planRecoveryPath(kExecutionFile);
    if (!path)
        co_return;
    try {
        // The file goes before the copy in memory. If the unlink fails, the receipt is still held
        // and the update can be retried; a leftover file would otherwise bring a finished plan
        // back at the next launch.
        removePlanRecoveryFile(*path);
    } catch (...) {
        goalFailed(std::current_exception());
        co_return;
    }
    setApprovedPlanExecution(std::nullopt);
}

QCoro::Task<void> CorvelModel::retryApprovedPlanGoalUpdate()
{
    const auto receipt = approvedPlanExecution();
    // One retry at a time: a second one would write the same outcome to the
    // task while the first still awaits the store.
    if (!receipt || !receipt->terminal || planGoalUpdateRetrying())
        co_return;
    const QPointer<CorvelModel> self(this);
    setPlanGoalUpdateRetrying(true);
    setPlanModeError(std::nullopt);
    // Has to come before the reconcile, which does nothing but report an error while the receipt
    // is unsaved.
    if (executionReceiptNeedsSave()) {
        try {
            saveApprovedPlanExecution(*receipt);
        } catch (...) {
            setPlanModeError(QStringLiteral("Could not save the approved plan's result (")
                             + handoffSentence(std::current_exception()) + QStringLiteral("). Try again after fixing storage."));
            // Reset by hand on this early exit; left set, it would turn each later retry away.
            setPlanGoalUpdateRetrying(false);
            co_return;
        }
    }
    std::exception_ptr failure;
    try {
        auto reconciling = reconcileApprovedPlanExecution();
        co_await std::move(reconciling);
    } catch (...) {
        // Held back so that the retrying flag is cleared before the exception goes on to the
        // caller.
        failure = std::current_exception();
    }
    if (self)
        setPlanGoalUpdateRetrying(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvel
