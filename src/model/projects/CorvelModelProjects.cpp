/*
 * Words the outcome of a dispatched command, reloads the selected project's objectives and stores
 * a project's appearance. The two coroutines wait for a store before they publish its answer
 * through the model's setters, so what is shown follows what was stored.
 */
#include "model/CorvelModel.h"

#include "core/command/AppCommandDispatcher.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"

#include <qcoro/qcorofuture.h>

namespace corvel {

QString CorvelModel::describe(const DispatchOutcome &outcome)
{
    const QString prefix = outcome.kind == DispatchOutcome::Kind::Dispatched ? QStringLiteral("Dispatched: ")
                                                                            : QStringLiteral("Duplicate ignored: ");
    return prefix + outcome.action.qualifiedDescription();
}

QCoro::Task<void> CorvelModel::refreshObjectives()
{
    const auto selected = selectedID();
    if (!selected) {
        setObjectives({});
        co_return;
    }
    QList<Objective> loaded = co_await m_stores.objectiveStore->objectives(*selected);
    // The user may have moved on while the store answered; that selection's
    // own refresh owns the list then.
    if (selectedID() == selected)
        setObjectives(std::move(loaded));
}

QCoro::Task<void> CorvelModel::setProjectAppearance(ProjectID id, std::optional<QString> emoji,
                                                    std::optional<qint64> colorIndex)
{
    // Checked before the write, so a project in removal gets no new appearance.
    ensureProjectNotBeingRemoved(id);
    co_await m_stores.store->setAppearance(id, emoji, colorIndex, projectPaletteCount);
    // The whole list is read back rather than one record patched, so the shown records are the
    // stored ones. If setAppearance throws, the old list stays.
    setProjects(co_await m_stores.store->allProjects());
}

} // namespace corvel
