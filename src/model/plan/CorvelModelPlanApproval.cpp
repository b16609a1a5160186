// Approving the pending plan: leave plan mode, bind the plan to a queued
// task, choose the chat it runs in, save the hand-off and dispatch it.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/store/ObjectiveStore.h"
#include "model/VudavUserMessage.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QPointer>

namespace corvel {

namespace {

const QString kApprovalResolvePrevious =
        QStringLiteral("Resolve the previous approved plan's execution and goal before approving another plan.");
const QString kApprovalReconnect = QStringLiteral("Reconnect the runtime first — approval executes the plan live.");

} // namespace

// Gives the moves, in order, that bring an objective from its current state to Queued;
// runPlanApproval() writes them one by one. Draft needs three (Planning, AwaitingPlanApproval,
// Queued), Blocked needs one. An empty list means that approval leaves the state alone, as for an
// objective that is already Queued or Running.
QList<ObjectiveState> CorvelModel::planApprovalChain(ObjectiveState from)
{
    using S = ObjectiveState;
    switch (from) {
    case S::Draft: return { S::Planning, S::AwaitingPlanApproval, S::Queued };
    case S::Planning: return { S::AwaitingPlanApproval, S::Queued };
    case S::AwaitingPlanApproval:
    case S::Blocked:
    case S::Interrupted:
    case S::Failed:
    case S::ChangesRequested: return { S::Queued };
    case S::Queued:
    case S::Running:
    case S::Verifying:
    case S::ReadyForReview:
    case S::Accepted:
    case S::Cancelled:
    case S::Archived: return {};
    }
    return {};
}

QCoro::Task<void> CorvelModel::approvePendingPlan()
{
    if (!pendingPlan() || planSwitching() || planApprovalInFlight())
        co_return;
    // The model holds one hand-off and one receipt, so a second approval would overwrite the
    // record of a plan whose outcome is still open.
    if (approvedPlanHandoff() || approvedPlanExecution()) {
        setPlanModeError(kApprovalResolvePrevious);
        co_return;
    }
    const QPointer<CorvelModel> self(this);
    // No await lies between the check above and this line, so a second call on the same thread
    // finds the flag set and returns.
    setPlanApprovalInFlight(true);
    auto approving = runPlanApproval();
    co_await std::move(approving);
    if (self)
        setPlanApprovalInFlight(false);
}

// Works in a fixed order: check, leave plan mode, bind the plan to an objective, save the
// hand-off, drop the pending plan, dispatch. The plan is dropped only after the hand-off is saved,
// so a failure before that leaves it available for another try.
QCoro::Task<void> CorvelModel::runPlanApproval()
{
    const QPointer<CorvelModel> self(this);
    // Approval works on the plan as it was when it started, and on the task
    // it was offered to: a planning turn that ends while the host switches
    // leaves a newer plan under review, without a task of its own.
    const PendingPlan plan = *pendingPlan();
    // The pair counts only if its first half is this plan's id. A pair left from another plan
    // gives no objective, and one is drafted further down.
    const std::optional<Uuid> offeredObjective = m_pendingPlanObjective && m_pendingPlanObjective->first == plan.id
                                                         ? std::optional(m_pendingPlanObjective->second)
                                                         : std::nullopt;
    if (!runtimeConnected()) {
        setPlanModeError(kApprovalReconnect);
        co_return;
    }
    if (!selectedID() || selectedID()->text() != plan.projectKey) {
        setPlanModeError(QStringLiteral("The project changed since this plan was made — re-review it before approving."));
        co_return;
    }
    const ProjectID project = *selectedID();
    try {
        ensureProjectNotBeingRemoved(project);
    } catch (...) {
        setPlanModeError(VudavUserMessage::describe(std::current_exception()));
        co_return;
    }
    if (plan.threadID && activeChatID() != plan.threadID) {
        setPlanModeError(QStringLiteral("Open the chat that requested this plan before approving it."));
        co_return;
    }

    // Plan mode has to end first, because retryApprovedPlanHandoff() refuses to send while it is
    // on.
    auto switching = switchPlanMode(false);
    co_await std::move(switching);
    if (!self || planMode())
        co_return;
    // Discarded while the host restarted: the person took it back. (A newer
    // plan in its place is no discard; the approved copy goes on.)
    if (!pendingPlan())
        co_return;
    // Repeats the project and chat checks from before the switch, since the person may have moved
    // elsewhere during the await.
    if (selectedID() != project || (plan.threadID && activeChatID() != plan.threadID)) {
        setPlanModeError(QStringLiteral(
                "The task changed while approval was preparing. Open the plan's original task and retry."));
        co_return;
    }

    try {
        std::optional<Objective> bound;
        if (const auto id = offeredObjective) {
            const QFuture<std::optional<Objective>> reading = m_stores.objectiveStore->objective(*id);
            bound = co_await reading;
            if (bound && bound->projectID != project)
                throw PlanHandoffError(PlanHandoffError::Kind::changedOwner);
        }
        // Reached when the plan had no objective, and also when the store no longer returns the
        // one it was offered to.
        if (!bound) {
            auto drafting = draftObjective(planTitle(plan.text, plan.request), plan.request, project, CommandOrigin::Toolbar,
                                           Uuid::create());
            bound = co_await std::move(drafting);
            // The next approval of this plan reuses it; a newer plan keeps its own.
            if (!pendingPlan() || pendingPlan()->id == plan.id) {
                m_pendingPlanObjective = std::pair(plan.id, bound->id);
                setPlanObjectiveID(bound->id);
            }
        }
        // The plan text goes in before the first transition, so the objective does not reach
        // Queued without the plan it stands for.
        auto storing = setObjectivePlan(bound->id, plan.text, CommandOrigin::Toolbar, Uuid::create());
        co_await std::move(storing);
        // The chain starts from the state just read or drafted, so a retry after a partial failure
        // resumes where it stopped: an objective left in Planning gets the remaining two moves.
        for (const ObjectiveState state : planApprovalChain(bound->state)) {
            auto moving = transitionObjective(bound->id, state, CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(moving);
        }

        ConversationStore &chats = *m_stores.conversationStore;
        // Chosen in this order: the chat the plan names, the active chat if it belongs to the
        // project, the project's remembered chat, a new one. The dispatch goes out only while the
        // chosen chat is the active one.
        Uuid chat;
        if (plan.threadID) {
            const auto thread = chats.thread(*plan.threadID);
            if (!thread || thread->projectID != plan.projectKey)
                throw PlanHandoffError(PlanHandoffError::Kind::changedOwner);
            chat = *plan.threadID;
        } else if (const auto active = activeChatID(); active && chats.thread(*active)
                                                         && chats.thread(*active)->projectID == plan.projectKey) {
            chat = *active;
        } else if (const auto remembered = chats.activeThreadID(plan.projectKey)) {
            chat = *remembered;
        } else {
            chat = chats.newThread(plan.projectKey).id;
        }
        // Starts as readyToRetry because nothing has been sent yet. Carrying the plan text makes
        // the dispatch use the approved wording even if the objective's plan is edited later. A
        // failed save throws and leaves the plan pending.
        saveApprovedPlanHandoff(ApprovedPlanHandoff{ Uuid::create(), plan.projectKey, chat, bound->id, bound->title,
                                                     ApprovedPlanHandoff::Stage::readyToRetry, m_clock->now(), plan.text });
    } catch (...) {
        const QString sentence = VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(std::current_exception()));
        if (!self)
            co_return;
        setPlanModeError(pendingPlan() ? QStringLiteral("Approve failed (") + sentence
                                                 + QStringLiteral(") — the plan is still here for retry.")
                                       : QStringLiteral("Plan approved, but execution handoff failed (") + sentence
                                                 + QStringLiteral("). Check the task before retrying."));
        co_return;
    }
    if (!self)
        co_return;

    // A plan captured while approval ran is newer than the one approved: it
    // and its review marker stay.
    if (pendingPlan() && pendingPlan()->id == plan.id)
        setPendingPlan(std::nullopt);
    if (!pendingPlanMarkerNamesPendingPlan())
        removePendingPlanMarker();
    // The first dispatch takes the same path as a manual retry, so the connection, chat, running
    // turn and plan mode are checked once more.
    auto dispatching = retryApprovedPlanHandoff();
    co_await std::move(dispatching);
}

// For a plan whose project or chat is not the open one: opens both, then hands over to
// approvePendingPlan(), which would otherwise refuse it.
QCoro::Task<void> CorvelModel::approvePendingPlanOpeningProject()
{
    if (!pendingPlan() || planSwitching())
        co_return;
    if (!runtimeConnected()) {
        setPlanModeError(kApprovalReconnect);
        co_return;
    }
    const PendingPlan plan = *pendingPlan();
    std::optional<ProjectID> project;
    // A key that does not parse and a key that matches no record both leave the project empty and
    // end in the same message.
    if (const auto key = Uuid::parse(plan.projectKey))
        for (const ProjectRecord &record : projects())
            if (record.id == *key)
                project = record.id;
    if (!project) {
        setPlanModeError(QStringLiteral("This plan's project is no longer in the workspace — discard the plan and ask again."));
        co_return;
    }
    setPlanModeError(std::nullopt);
    const QPointer<CorvelModel> self(this);
    try {
        auto opening = openTaskWorkspace(*project, std::nullopt, CommandOrigin::Sidebar);
        co_await std::move(opening);
        // Needed because runPlanApproval() rejects a plan whose own chat is not the active one.
        if (plan.threadID) {
            auto selecting = selectChat(*plan.threadID, CommandOrigin::Sidebar, Uuid::create());
            co_await std::move(selecting);
        }
    } catch (...) {
        if (self)
            setPlanModeError(QStringLiteral("Could not open the plan's project: ")
                             + VudavUserMessage::describe(std::current_exception()));
        co_return;
    }
    // The plan under review may have been replaced while its project
    // opened: the user approved the one shown, not whatever came after it.
    if (!self || !pendingPlan() || pendingPlan()->id != plan.id)
        co_return;
    auto approving = approvePendingPlan();
    co_await std::move(approving);
}

} // namespace corvel
