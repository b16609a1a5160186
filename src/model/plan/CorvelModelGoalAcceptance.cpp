// Accepting a goal the agent carried out: only from the task that executed
// it, on an approved snapshot that still matches the tree and whose newest
// check run passed and is fresh. Everything is tested again after each wait.

#include "model/CorvelModelGate.h"

#include "core/git/SnapshotStore.h"
#include "core/store/ObjectiveStore.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>

namespace corvel {

// True while work runs that could still change what is being accepted; asked once up front and
// once more inside the gated body.
bool CorvelModel::goalWorkInProgress(const ProjectID &project) const
{
    // These four counters belong to the whole model, so work counted there blocks acceptance
    // whichever project it is for; only the tests below look at the given project.
    if (m_chatInflight != 0 || m_verificationInFlight != 0 || m_snapshotCaptureInFlight != 0 || m_projectMutationInFlight != 0)
        return true;
    for (const RunningRoutineOwner &owner : m_runningRoutineOwners)
        if (owner.projectID == project)
            return true;
    return projectShellHasActiveWriter(project) || nonTerminalWriterActive(project);
}

QCoro::Task<void> CorvelModel::acceptVerifiedGoal(Uuid id)
{
    using K = GoalAcceptanceError::Kind;
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError(K::workStillActive);
    // Set before the first co_await, so a second call arriving during a wait is refused with
    // workStillActive.
    setGoalAcceptanceInFlight(true);
    // Keeps whatever is thrown below, so that success and failure both pass the line that clears
    // the flag before the caller sees the exception.
    std::exception_ptr failure;
    try {
        std::shared_ptr<ObjectiveStore> objectives = m_stores.objectiveStore;
        const std::optional<Objective> objective = co_await objectives->objective(id);
        if (!objective || objective->state != ObjectiveState::Verifying)
            throw GoalAcceptanceError(K::wrongTask);
        if (!m_selectedID || *m_selectedID != objective->projectID)
            throw GoalAcceptanceError(K::wrongTask);
        if (!m_activeChatID || !objective->executionThreadID || *objective->executionThreadID != *m_activeChatID)
            throw GoalAcceptanceError(K::wrongTask);
        const ProjectID project = objective->projectID;
        const Uuid thread = *objective->executionThreadID;
        if (goalWorkInProgress(project))
            throw GoalAcceptanceError(K::workStillActive);
        const auto found = currentSnapshot();
        if (!found || found->projectID != project)
            throw GoalAcceptanceError(K::missingSnapshot);
        // A copy, so later steps keep to the snapshot examined here even if the current one
        // changes during a wait.
        const ChangeSnapshot snapshot = *found;
        // With execution finished at 10:05, a snapshot from 10:04 is refused and one from exactly
        // 10:05 passes.
        if (!objective->executionFinishedAt || snapshot.createdAt < *objective->executionFinishedAt)
            throw GoalAcceptanceError(K::snapshotTooOld);

        // Compares ids captured now with the model's fields at the time of each call; a cleared
        // selection or chat equals no id and gives false.
        const auto sameTask = [this, project, thread, snapshotID = snapshot.id] {
            const auto now = currentSnapshot();
            return m_selectedID == project && m_activeChatID == thread && now && now->id == snapshotID;
        };
        auto first = approvalState();
        const ApprovalState approval = co_await std::move(first);
        if (!sameTask())
            throw GoalAcceptanceError(K::wrongTask);
        if (!approval.valid)
            throw GoalAcceptanceError(K::approvalNotCurrent);
        if (m_verificationRuns.isEmpty())
            throw GoalAcceptanceError(K::checksNotPassed);
        // Only the front run counts: an earlier pass does not help when the front run failed.
        const VerificationRun run = m_verificationRuns.front();
        if (run.startedAt < snapshot.createdAt || freshness(run) != VerificationResult::Passed)
            throw GoalAcceptanceError(K::checksNotPassed);

        // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
        auto body = [this, objectives, id, thread, project, snapshot, run, sameTask]() -> QCoro::Task<void> {
            if (!sameTask())
                throw GoalAcceptanceError(K::wrongTask);
            // goalWorkInProgress does not look at the acceptance flag, so this acceptance does not
            // block itself.
            if (goalWorkInProgress(project))
                throw GoalAcceptanceError(K::workStillActive);
            auto again = approvalState();
            const ApprovalState renewed = co_await std::move(again);
            if (!sameTask())
                throw GoalAcceptanceError(K::wrongTask);
            if (!renewed.valid)
                throw GoalAcceptanceError(K::approvalNotCurrent);
            // The id must match too: a newer run is refused even if it passed, because the store
            // is handed the run captured earlier.
            if (m_verificationRuns.isEmpty() || m_verificationRuns.front().id != run.id
                || freshness(run) != VerificationResult::Passed)
                throw GoalAcceptanceError(K::checksNotPassed);
            // No wait lies between the last tests and this call, so their answers still hold when
            // it starts.
            co_await objectives->acceptVerifiedExecution(id, thread, snapshot, run);
        };
        auto pending = gated<void>(action::TransitionObjective{ id, ObjectiveState::Accepted }, CommandOrigin::Sidebar,
                                   Uuid::create(), std::move(body));
        co_await pending;
        // Reached only once the gated acceptance has completed without throwing.
        co_await refreshObjectives();
    } catch (...) {
        failure = std::current_exception();
    }
    setGoalAcceptanceInFlight(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvel
