/*
 * Changes objectives in the store for a caller and then reloads them. Each write wraps its store
 * call in a closure for gated(), awaits it and calls refreshObjectives() last, so a throw from the
 * gate or the store skips the reload and reaches the caller. The checks for a project being
 * removed and for an objective still owned by an approved plan run before the gate and again
 * inside the closure, because the model can change in between. Reading the allowed transitions
 * goes straight to the store, without gate or reload.
 */
#include "model/CorvelModelGate.h"

#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectStore.h"
#include "model/errors/WorkErrors.h"

namespace corvel {

QCoro::Task<QList<ObjectiveState>> CorvelModel::allowedTransitions(Uuid id)
{
    co_return co_await m_stores.objectiveStore->allowedTransitions(id);
}

QCoro::Task<Objective> CorvelModel::draftObjective(QString title, QString request, CommandOrigin origin, Uuid commandID)
{
    if (!m_selectedID)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
    // Taken once: a selection that moves meanwhile does not move the objective.
    co_return co_await draftObjective(title, request, *m_selectedID, origin, commandID);
}

QCoro::Task<Objective> CorvelModel::draftObjective(QString title, QString request, ProjectID projectID,
                                                   CommandOrigin origin, Uuid commandID)
{
    ensureProjectNotBeingRemoved(projectID);
    auto pending = gated<Objective>(
            action::DraftObjective{ projectID, title, request }, origin, commandID,
            [this, projectID, title, request]() -> QCoro::Task<Objective> {
                // The removal of the project may have begun while the gate was awaited; without
                // this second check the objective could be created in a project that is going
                // away.
                ensureProjectNotBeingRemoved(projectID);
                co_return co_await m_stores.objectiveStore->createObjective(projectID, title, request);
            });
    Objective created = co_await pending;
    co_await refreshObjectives();
    co_return created;
}

QCoro::Task<void> CorvelModel::transitionObjective(Uuid id, ObjectiveState to, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<void>(action::TransitionObjective{ id, to }, origin, commandID, [this, id, to]() -> QCoro::Task<void> {
        co_await m_stores.objectiveStore->transition(id, to);
    });
    co_await pending;
    co_await refreshObjectives();
}

QCoro::Task<void> CorvelModel::renameObjective(Uuid id, QString title, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<void>(action::RenameObjective{ id, title }, origin, commandID, [this, id, title]() -> QCoro::Task<void> {
        co_await m_stores.objectiveStore->renameObjective(id, title);
    });
    co_await pending;
    co_await refreshObjectives();
}

QCoro::Task<void> CorvelModel::setObjectivePlan(Uuid id, QString plan, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<void>(action::SetObjectivePlan{ id, plan }, origin, commandID, [this, id, plan]() -> QCoro::Task<void> {
        co_await m_stores.objectiveStore->setPlan(id, plan);
    });
    co_await pending;
    co_await refreshObjectives();
}

QCoro::Task<void> CorvelModel::removeObjective(Uuid id, CommandOrigin origin, Uuid commandID)
{
    // Approved-plan work still points at the objective; checked again inside
    // the gate, since the model may change while the dispatcher records.
    auto ensureNotOwned = [this, id] {
        // The hand-off names the objective until the host accepts the turn, and the receipt names
        // it from then until the outcome is applied. If it were removed during the hand-off,
        // dispatchApprovedPlan() would find no objective and fail with changedOwner.
        if (m_approvedPlanHandoff && m_approvedPlanHandoff->objectiveID == id)
            throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
        if (m_approvedPlanExecution && m_approvedPlanExecution->objectiveID == id)
            throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
    };
    ensureNotOwned();
    auto pending = gated<void>(action::RemoveObjective{ id }, origin, commandID, [this, id, ensureNotOwned]() -> QCoro::Task<void> {
        ensureNotOwned();
        co_await m_stores.objectiveStore->removeObjective(id);
    });
    co_await pending;
    co_await refreshObjectives();
}

} // namespace corvel
