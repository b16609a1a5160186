/*
 * Guards project removal from both sides: it refuses a removal while something still uses the
 * project, and refuses other work while a removal runs. beginProjectRemoval and endProjectRemoval
 * keep a count per project, which the removal guards read; a pending recovery blocks regardless of
 * the counts. The ensure methods change nothing and report by throwing, so callers can repeat them
 * after a wait, as the project commands do inside their gated work. Folder checks ask the disk on
 * each call.
 */
#include "model/CorvelModel.h"

#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/live/LiveTurnError.h"
#include "model/projects/ProjectHealthErrors.h"
#include "model/errors/WorkErrors.h"

#include <QtCore/QFileInfo>

namespace corvel {

bool folderPresent(const QString &path)
{
    const QFileInfo info(path); // follows symbolic links
    return info.exists() && info.isDir();
}

void CorvelModel::ensureProjectRemovalCanStart(const ProjectRecord &project, const QList<Objective> &tasks) const
{
    const ProjectID id = project.id;
    // The caller's record may be older than the list, so the project is looked up again by id.
    const auto stored = std::find_if(m_projects.cbegin(), m_projects.cend(), [&](const ProjectRecord &p) { return p.id == id; });
    if (stored == m_projects.cend())
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, id.text());
    // A different root means the project was relocated after the record was taken. The mutation
    // count is not per project, so adding or relocating any other project also refuses the
    // removal.
    if (stored->canonicalRoot != project.canonicalRoot || m_projectMutationInFlight > 0)
        throw ProjectRemovalProjectChanged();
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError();
    if (m_liveTurnId && m_liveTurnOrigin && m_liveTurnOrigin->projectID == id)
        throw LiveTurnError(LiveTurnError::Kind::removeDuringLiveTurn);
    // A turn that is still starting may not have an id yet, so the check above would miss it.
    if (m_liveTurnStarting && m_liveTurnStartingContext && m_liveTurnStartingContext->projectID == id)
        throw LiveTurnError(LiveTurnError::Kind::removeDuringLiveTurn);

    QSet<Uuid> taskIDs;
    for (const Objective &task : tasks)
        taskIDs.insert(task.id);
    const QString key = id.text();
    if (m_approvedPlanHandoff && m_approvedPlanHandoff->projectKey == key)
        throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
    if (m_approvedPlanExecution && m_approvedPlanExecution->projectKey == key)
        throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
    // A plan that merely awaits review does not block; it does so only while its approval is under
    // way.
    if (m_planApprovalInFlight && m_pendingPlan && m_pendingPlan->projectKey == key)
        throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
    // Checked by objective as well as by project key, so a handoff recorded under another key
    // still blocks when it belongs to one of these tasks.
    if (m_approvedPlanHandoff && taskIDs.contains(m_approvedPlanHandoff->objectiveID))
        throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
    if (m_approvedPlanExecution && taskIDs.contains(m_approvedPlanExecution->objectiveID))
        throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
    for (const RunningRoutineOwner &owner : m_runningRoutineOwners)
        if (owner.projectID == id)
            throw RoutineOwnershipError();
    ensureProjectTerminalClosed(id);
}

bool CorvelModel::tasksMatchConfirmation(const QList<Objective> &confirmed, const QList<Objective> &current)
{
    if (confirmed.size() != current.size())
        return false;
    // Matching by id ignores order: [A, B] matches [B, A]. The hashes also expose repeats, as [A,
    // A] collapses to one entry against a list size of two.
    QHash<Uuid, Objective> byIdConfirmed, byIdCurrent;
    for (const Objective &o : confirmed)
        byIdConfirmed.insert(o.id, o);
    for (const Objective &o : current)
        byIdCurrent.insert(o.id, o);
    // A repeated id never matches.
    if (byIdConfirmed.size() != confirmed.size() || byIdCurrent.size() != current.size())
        return false;
    // One direction is enough: both sides have the same number of unique ids, so if each confirmed
    // id is found, no current one is left over.
    for (auto it = byIdConfirmed.cbegin(); it != byIdConfirmed.cend(); ++it) {
        auto other = byIdCurrent.constFind(it.key());
        if (other == byIdCurrent.cend() || !(*other == it.value()))
            return false;
    }
    return true;
}

void CorvelModel::ensureNoProjectRemovalInProgress() const
{
    if (m_projectRemovalRecoveryPending)
        throw ProjectRemovalJournal::JournalError(ProjectRemovalJournal::JournalError::Kind::RecoveryPending);
    for (int count : m_projectsBeingRemoved)
        if (count >= 1)
            throw ProjectRemovalInProgress();
}

void CorvelModel::ensureProjectNotBeingRemoved(const ProjectID &id) const
{
    if (m_projectRemovalRecoveryPending)
        throw ProjectRemovalJournal::JournalError(ProjectRemovalJournal::JournalError::Kind::RecoveryPending);
    if (m_projectsBeingRemoved.value(id) > 0)
        throw ProjectRemovalInProgress();
}

bool CorvelModel::selectedProjectFolderMissing() const
{
    const auto project = selected();
    return project && !folderPresent(project->canonicalRoot);
}

void CorvelModel::lookAtSelectedFolder()
{
    const bool missing = selectedProjectFolderMissing();
    // Only a change counts: going from present to missing and back raises the turn counter by two,
    // while repeated looks at the same state leave it alone.
    if (missing == selectedFolderSeenMissing())
        return;
    setSelectedFolderSeenMissing(missing);
    setSelectedFolderTurns(selectedFolderTurns() + 1);
}

void CorvelModel::requireSelectedFolder() const
{
    const auto project = selected();
    if (project && !folderPresent(project->canonicalRoot))
        throw ProjectFolderMissing(project->canonicalRoot);
}

void CorvelModel::ensureProjectTerminalClosed(const ProjectID &id) const
{
    const auto session = m_terminalSessions.value(id);
    // An open session without an active writer does not block.
    if (session && session->hasActiveWriter())
        throw ProjectTerminalLifecycleError();
}

void CorvelModel::beginProjectRemoval(const ProjectID &id)
{
    // Counted rather than flagged, so with two overlapping removals the project stays guarded
    // until both have ended.
    modifyProjectsBeingRemoved([&](ProjectCounts &counts) { counts[id] = counts.value(id, 0) + 1; });
}

void CorvelModel::endProjectRemoval(const ProjectID &id)
{
    if (!m_projectsBeingRemoved.contains(id))
        return;
    ProjectCounts counts = m_projectsBeingRemoved;
    // The entry goes when its count would reach zero: 2 becomes 1, and 1 is removed. An end
    // without a matching begin has already returned above, so no count turns negative.
    if (counts.value(id) - 1 < 1)
        counts.remove(id);
    else
        counts[id] -= 1;
    setProjectsBeingRemoved(counts);
}

bool CorvelModel::prPublicationOwns(const ProjectID &id) const
{
    for (const PRPublicationTarget &target : m_prPublicationTargets)
        if (target.projectID == id)
            return true;
    return false;
}

} // namespace corvel
