// The chat's plan banners: the plan waiting for review, the approved plan's
// hand-off while its execution turn is not yet acknowledged, and the goal
// update a finished execution still owes its task. Every decision about the
// plan is the model's; these only say what shows and what is enabled.

#include "ui/task/RidirAravChatModel.h"

#include "core/util/Text.h"

#include <utility>

namespace corvel {

namespace {

// Most getters here read the model afresh on each call. The approve and retry presses check their
// enabled getter again, then hand a task to startViewWork without waiting for its outcome. A
// banner shows when its record passes planRecordIsHere, which compares the record with the
// selected project and the chat on screen. connectPlanSignals funnels the model's signals into
// changed, on which QML reads the values again. The state kept on this side is two view flags and
// the id of the plan the discard question was asked about.
const QString planBannerReconnect = QStringLiteral("Reconnect the runtime to approve \u2014 the plan runs live.");
constexpr qsizetype planExcerptLength = 120;

} // namespace

// Needs m_model set, and belongs to one call per model: a second call would connect again and emit
// changed twice for each signal.
void RidirAravChatModel::connectPlanSignals()
{
    // The braced list deduces a single element type, so a signal with other parameters cannot join
    // it and needs its own connect.
    for (const auto signal :
         { &CorvelModel::pendingPlanChanged, &CorvelModel::approvedPlanHandoffChanged,
           &CorvelModel::approvedPlanExecutionChanged, &CorvelModel::planSwitchingChanged,
           &CorvelModel::planApprovalInFlightChanged, &CorvelModel::planHandoffRetryingChanged,
           &CorvelModel::planGoalUpdateRetryingChanged, &CorvelModel::liveTurnStartingChanged,
           // the header's
           &CorvelModel::selectedBranchChanged, &CorvelModel::planModeChanged, &CorvelModel::pinnedChatsChanged,
           // the history notices'
           &CorvelModel::chatHistorySalvagedChanged, &CorvelModel::persistenceErrorChanged,
           &CorvelModel::quitFlushNoticeChanged, &CorvelModel::conversationSaveErrorChanged })
        connect(m_model, signal, this, &RidirAravChatModel::changed);
}

bool RidirAravChatModel::planIsInTranscript(const PendingPlan &plan, const QList<ChatMessage> &messages)
{
    // Trimming comes before the cut, so leading blank lines do not use up the excerpt. A plan of
    // 300 characters is matched by its first 120 alone, while one of 40 must appear whole.
    const QString excerpt = text::graphemePrefix(text::trimmed(plan.text), planExcerptLength);
    if (excerpt.isEmpty())
        return true;
    // The excerpt may stand anywhere in a message, so a reply that introduces the plan with a
    // sentence of its own still counts.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const ChatMessage &m) { return m.text.toString().contains(excerpt, Qt::CaseSensitive); });
}

// The record's project is the selected one, compared as text, and its chat
// is the one on screen (or any chat when the record names none and anyChat).
bool RidirAravChatModel::planRecordIsHere(const QString &projectKey, const std::optional<Uuid> &threadID,
                                          bool anyChat) const
{
    if (!m_model || !m_model->selectedID() || m_model->selectedID()->text() != projectKey)
        return false;
    // The pending plan passes true and so shows in whichever chat of its project is open; the
    // hand-off and the execution receipt pass false and stay hidden without a chat id.
    if (!threadID)
        return anyChat;
    return m_model->activeChatID() == threadID;
}

bool RidirAravChatModel::pendingPlanBannerVisible() const
{
    const auto plan = m_model ? m_model->pendingPlan() : std::nullopt;
    return plan && planRecordIsHere(plan->projectKey, plan->threadID, true);
}

QString RidirAravChatModel::pendingPlanText() const
{
    // A visible banner implies both a model and a pending plan, which is what allows the unchecked
    // dereference below.
    if (!pendingPlanBannerVisible())
        return QString();
    const PendingPlan plan = *m_model->pendingPlan();
    return planIsInTranscript(plan, m_model->chatMessages()) ? QString() : plan.text;
}

bool RidirAravChatModel::planApproveEnabled() const
{
    // An approval in flight turns this off, so a second press does not start another one.
    return m_model && !m_model->planSwitching() && m_model->runtimeConnected() && !m_model->planApprovalInFlight();
}

QString RidirAravChatModel::planApproveHelp() const
{
    if (m_model && !m_model->runtimeConnected())
        return planBannerReconnect;
    return QStringLiteral("Switch to build mode and run this plan");
}

QString RidirAravChatModel::planReconnectLine() const
{
    return m_model && !m_model->runtimeConnected() ? planBannerReconnect : QString();
}

bool RidirAravChatModel::discardPlanEnabled() const
{
    return m_model && m_model->pendingPlan().has_value();
}

bool RidirAravChatModel::handoffBannerVisible() const
{
    const auto handoff = m_model ? m_model->approvedPlanHandoff() : std::nullopt;
    return handoff && planRecordIsHere(handoff->projectKey, handoff->threadID, false);
}

// False without a hand-off too, so the title and text then fall back to their cautious wording.
bool RidirAravChatModel::handoffReady() const
{
    const auto handoff = m_model ? m_model->approvedPlanHandoff() : std::nullopt;
    return handoff && handoff->stage == ApprovedPlanHandoff::Stage::readyToRetry;
}

QString RidirAravChatModel::handoffTitle() const
{
    return handoffReady() ? QStringLiteral("Approved plan not sent") : QStringLiteral("Check approved plan execution");
}

QString RidirAravChatModel::handoffText() const
{
    // Only the readyToRetry stage may say that nothing was sent; every other stage is worded as
    // uncertain.
    if (handoffReady())
        return QStringLiteral("The plan is saved to its goal. No execution request reached the runtime; retry from this task.");
    return QStringLiteral("The request may have reached the runtime. Inspect the conversation and plan before taking "
                          "another action; Corvel will not send it twice automatically.");
}

bool RidirAravChatModel::stopTrackingEnabled() const
{
    // Stricter than retryExecutionEnabled: a live turn that is just starting also holds this off.
    return m_model && !m_model->planHandoffRetrying() && !m_model->liveTurnStarting();
}

bool RidirAravChatModel::retryExecutionEnabled() const
{
    return m_model && !m_model->planHandoffRetrying();
}

bool RidirAravChatModel::goalUpdateBannerVisible() const
{
    const auto receipt = m_model ? m_model->approvedPlanExecution() : std::nullopt;
    // A receipt that is not yet terminal shows no banner.
    return receipt && receipt->terminal && planRecordIsHere(receipt->projectKey, receipt->threadID, false);
}

bool RidirAravChatModel::goalUpdateRetryEnabled() const
{
    // Held off while a retry still writes, so two presses make one update.
    return m_model && !m_model->planGoalUpdateRetrying();
}

void RidirAravChatModel::setShowingPlanEditor(bool showing)
{
    // Writing the same value emits nothing, so a binding that writes back what it read does not
    // set off another round of updates.
    if (m_showingPlanEditor == showing)
        return;
    m_showingPlanEditor = showing;
    Q_EMIT changed();
}

void RidirAravChatModel::setConfirmingHandoffDismissal(bool confirming)
{
    if (m_confirmingHandoffDismissal == confirming)
        return;
    m_confirmingHandoffDismissal = confirming;
    Q_EMIT changed();
}

void RidirAravChatModel::approvePlan()
{
    // QML can invoke this whatever state the button is in, so the condition is checked again here.
    if (m_model && planApproveEnabled())
        m_model->startViewWork(m_model->approvePendingPlan());
}

void RidirAravChatModel::requestPlanChanges()
{
    focusComposer();
}

void RidirAravChatModel::askDiscardPlan()
{
    // With no plan pending this clears the id left by an earlier question.
    m_discardAsked = m_model && m_model->pendingPlan() ? std::optional<Uuid>(m_model->pendingPlan()->id) : std::nullopt;
}

void RidirAravChatModel::discardPlan()
{
    // The id is spent by this call whether or not a plan is dropped. If the question was about
    // plan A and plan B has replaced it, the ids differ and B stays.
    const std::optional<Uuid> asked = std::exchange(m_discardAsked, std::nullopt);
    // A revised plan that took its place while the question was up was
    // never put to the user.
    if (m_model && m_model->pendingPlan() && (!asked || m_model->pendingPlan()->id == *asked))
        m_model->discardPendingPlan();
}

void RidirAravChatModel::inspectPlan()
{
    const auto handoff = m_model ? m_model->approvedPlanHandoff() : std::nullopt;
    // This return also covers a null model, so the call below needs no check of its own.
    if (!handoff)
        return;
    // The objective is set before the editor opens, so the editor does not first appear on another
    // task.
    m_model->setPlanObjectiveID(handoff->objectiveID);
    setShowingPlanEditor(true);
}

void RidirAravChatModel::retryExecution()
{
    if (m_model && retryExecutionEnabled())
        m_model->startViewWork(m_model->retryApprovedPlanHandoff());
}

void RidirAravChatModel::stopTrackingHandoff()
{
    // The question is taken down first, and so closes even when there is no model.
    setConfirmingHandoffDismissal(false);
    if (m_model)
        m_model->dismissApprovedPlanHandoff();
}

void RidirAravChatModel::retryGoalUpdate()
{
    if (m_model && goalUpdateRetryEnabled())
        m_model->startViewWork(m_model->retryApprovedPlanGoalUpdate());
}

} // namespace corvel
