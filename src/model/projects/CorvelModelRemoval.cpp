/*
 * Takes a project out of the stores and then out of the model's visible state. Checks run first on
 * the current state, the removal is marked as begun, and the stored work runs as a gated action
 * that repeats the checks which waiting could have made stale. An error is held until the removal
 * mark is taken back, then thrown on. On success the selection, project list, sessions and views
 * are brought in line before the mark is released.
 */
#include "model/CorvelModelGate.h"
#include "model/review/CorvelModelPRErasure.h"

#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/live/LiveTurnError.h"
#include "model/projects/ProjectHealthErrors.h"
#include "model/errors/WorkErrors.h"

namespace corvel {

namespace {

using JournalError = ProjectRemovalJournal::JournalError;

} // namespace

QCoro::Task<void> CorvelModel::removeSelected(CommandOrigin origin, Uuid commandID)
{
    // With no selection there is no id to pass on, so this is reported as an unknown project.
    if (!m_selectedID)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
    // No task list is passed, so this route succeeds only for a project without tasks.
    co_await removeProject(*m_selectedID, origin, commandID, std::nullopt);
}

// The presence of confirmedTasks picks the rule: with a list, the stored tasks must still match it
// and are removed too; without one, a single stored task is enough to refuse.
QCoro::Task<void> CorvelModel::removeProject(ProjectID id, CommandOrigin origin, Uuid commandID,
                                             std::optional<QList<Objective>> confirmedTasks)
{
    // Guards that need the model as it is now; repeated inside the gate.
    auto ownershipGuards = [this, id] {
        if (m_liveTurnId && m_liveTurnOrigin && m_liveTurnOrigin->projectID == id)
            throw LiveTurnError(LiveTurnError::Kind::removeDuringLiveTurn);
        // A turn that is still starting is tested separately from the live turn above, through its
        // own context.
        if (m_liveTurnStarting && m_liveTurnStartingContext && m_liveTurnStartingContext->projectID == id)
            throw LiveTurnError(LiveTurnError::Kind::removeDuringLiveTurn);
        const QString key = id.text();
        if (m_approvedPlanHandoff && m_approvedPlanHandoff->projectKey == key)
            throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
        if (m_approvedPlanExecution && m_approvedPlanExecution->projectKey == key)
            throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
        for (const RunningRoutineOwner &owner : m_runningRoutineOwners)
            if (owner.projectID == id)
                throw RoutineOwnershipError();
        if (prPublicationOwns(id))
            throw PRPublicationError(PRPublicationError::Kind::projectInUse);
        ensureProjectTerminalClosed(id);
    };

    ensureNoProjectRemovalInProgress();
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError();
    // select keeps this count raised until its last refresh is done, so a removal cannot begin in
    // the middle of opening a project.
    if (m_projectMutationInFlight > 0)
        throw ProjectRemovalProjectChanged();
    if (std::none_of(m_projects.cbegin(), m_projects.cend(), [&](const ProjectRecord &p) { return p.id == id; }))
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, id.text());
    ownershipGuards();

    // From here on each way out has to pass endProjectRemoval, or the project would stay marked as
    // being removed. That is why errors are stored in failure instead of leaving directly.
    beginProjectRemoval(id);
    std::exception_ptr failure;
    try {
        auto pending = gated<void>(action::RemoveProject{ id }, origin, commandID,
                             [this, id, confirmedTasks, ownershipGuards]() -> QCoro::Task<void> {
                                 // Tested again because a project change may have started between
                                 // the first check and the moment this work runs.
                                 if (m_projectMutationInFlight > 0)
                                     throw ProjectRemovalProjectChanged();
                                 const QList<Objective> current = co_await m_stores.objectiveStore->objectives(id);
                                 if (confirmedTasks) {
                                     if (!tasksMatchConfirmation(*confirmedTasks, current))
                                         throw ProjectRemovalTasksChanged();
                                 } else if (!current.isEmpty()) {
                                     throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::ActiveWorkMustBeResolved,
                                                                    id.text());
                                 }
                                 // The read above suspended, so a turn, plan, routine or
                                 // publication may have claimed the project since. Nothing has
                                 // been deleted yet, and a throw here leaves the stored project
                                 // alone.
                                 ownershipGuards();
                                 if (m_talkActive && m_selectedID == id)
                                     endTalk();
                                 // Without a confirmed list this is empty, which is accurate: the
                                 // branch above has refused a project that still has tasks.
                                 const QList<Objective> tasks = confirmedTasks.value_or(QList<Objective>());
                                 auto erasing = withPRStateErased<void>(id, std::nullopt, [this, id, tasks]() -> QCoro::Task<void> {
                                     if (m_projectRemovalJournal) {
                                         // The journal needs the full record, not just the id, so
                                         // it is read from the store first; a project that is
                                         // already gone ends here as unknown.
                                         const auto record = co_await m_stores.store->projectForRemoval(id);
                                         if (!record)
                                             throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject,
                                                                            id.text());
                                         co_await m_projectRemovalJournal->removeConfirmed(*record, tasks, *m_stores.store,
                                                                                           *m_stores.objectiveStore);
                                     } else if (!tasks.isEmpty()) {
                                         // Tasks are never deleted without the journal's safety.
                                         throw JournalError(JournalError::Kind::RecoveryPending);
                                     } else {
                                         // Reached only with no journal and no tasks, so the
                                         // project's own record is all there is to remove.
                                         co_await m_stores.store->removeProject(id);
                                     }
                                 });
                                 co_await erasing;
                             });
        co_await pending;
    } catch (const JournalError &e) {
        // The journal's own "in progress" error is swapped for the one that carries a sentence for
        // the user; other kinds are passed on unchanged.
        failure = e.kind() == JournalError::Kind::RemovalInProgress ? std::make_exception_ptr(ProjectRemovalInProgress())
                                                                     : std::current_exception();
        // A removal already under way is no sign of a broken one, so that kind does not raise the
        // recovery notice.
        if (e.kind() != JournalError::Kind::RemovalInProgress && m_storeDirectory
            && ProjectRemovalJournal::mayNeedRecovery(*m_storeDirectory))
            markPRRemovalRecoveryPending(QStringLiteral(
                    "A project removal needs recovery. Check free disk space and data-folder access, then retry."));
    } catch (...) {
        // Other errors can also come from a removal that stopped halfway, so the journal's
        // directory is asked here too.
        failure = std::current_exception();
        if (m_storeDirectory && ProjectRemovalJournal::mayNeedRecovery(*m_storeDirectory))
            markPRRemovalRecoveryPending(QStringLiteral(
                    "A project removal needs recovery. Check free disk space and data-folder access, then retry."));
    }
    if (failure) {
        // The mark is released before the throw. The selection and project list have not been
        // touched by this method at this point.
        endProjectRemoval(id);
        std::rethrow_exception(failure);
    }

    // The gated work has finished. An error below skips the remaining steps and is reported, but
    // it does not bring the project back.
    try {
        if (m_selectedID == id) {
            clearChangesForProjectNavigation();
            setSelectedID(std::nullopt);
            // The inspector lists checkpoints with no project selected too;
            // the removed project's would stay there, each restore failing.
            setCheckpoints({});
        }
        setProjects(co_await m_stores.store->allProjects());
        const auto session = m_terminalSessions.value(id);
        // A session whose writer is still active stays in the map; only an idle one is dropped.
        if (session && !session->hasActiveWriter())
            modifyTerminalSessions([&](TerminalSessions &m) { m.remove(id); });
        dropTaskSessions(id);
        // If the removed project was selected, the selection is empty by now and this clears the
        // objectives. Otherwise it reloads those of the project still open.
        co_await refreshObjectives();
        co_await refreshChanges();
        refreshChat();
    } catch (...) {
        failure = std::current_exception();
    }
    endProjectRemoval(id);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvel
