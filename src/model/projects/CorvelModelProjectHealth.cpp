/*
 * Puts a question to the user before a project is removed or pointed at a moved folder, then hands
 * the work to the model's own removal, locate and select commands. The task list read before the
 * removal question travels along with the answer and is compared with a fresh read afterwards, so
 * a removal covers only the tasks the user was told about. Without a dialogs object neither flow
 * changes the project.
 */
#include "model/CorvelModel.h"

#include "core/store/ObjectiveStore.h"
#include "model/projects/ProjectDialogs.h"
#include "model/projects/ProjectHealthErrors.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QFileInfo>

namespace corvel {

// The task sentence appears only for a positive count: 0 adds nothing, 1 gives "Its 1 task will be
// removed too.", 3 gives "Its 3 tasks will be removed too."
QString CorvelModel::removalConfirmationInformativeText(qsizetype taskCount)
{
    QString text = QStringLiteral("The project leaves Corvel's list. Its saved chats and checkpoints stay in local data, "
                                  "but will no longer appear here. The project folder and its files are not touched.");
    if (taskCount > 0)
        text += QStringLiteral(" Its %1 task%2 will be removed too.").arg(taskCount).arg(taskCount == 1 ? "" : "s");
    return text;
}

QCoro::Task<void> CorvelModel::confirmAndRemoveProject(ProjectRecord project)
{
    ensureProjectTerminalClosed(project.id);
    const QList<Objective> tasks = co_await m_stores.objectiveStore->objectives(project.id);
    const QString message = QStringLiteral("Remove \u201C") + project.displayName + QStringLiteral("\u201D from Corvel?");
    // The null test comes first, so a missing dialogs object counts as a refusal and the question
    // is not asked.
    const bool confirmed = m_projectDialogs
        && co_await m_projectDialogs->confirmRemoval(message, removalConfirmationInformativeText(tasks.size()));
    if (!confirmed)
        co_return;
    co_await removeProjectAfterConfirmation(project, tasks);
}

QCoro::Task<void> CorvelModel::removeProjectAfterConfirmation(ProjectRecord project, QList<Objective> confirmedTasks)
{
    ensureNoProjectRemovalInProgress();
    ensureProjectRemovalCanStart(project, confirmedTasks);
    const QList<Objective> current = co_await m_stores.objectiveStore->objectives(project.id);
    if (!tasksMatchConfirmation(confirmedTasks, current))
        throw ProjectRemovalTasksChanged();
    // Other work can run while the store answers, so both checks are repeated on the state as it
    // is after the read.
    ensureNoProjectRemovalInProgress();
    ensureProjectRemovalCanStart(project, current);
    // The list just read goes along as the confirmed one; removeProject compares it once more
    // inside its gate.
    co_await removeProject(project.id, CommandOrigin::Sidebar, Uuid::create(), current);
}

QCoro::Task<void> CorvelModel::locateProjectFolder(ProjectRecord project)
{
    if (!m_projectDialogs)
        co_return;
    // The recorded folder itself may be gone, so the panel starts in its parent: for /work/app
    // that is /work, if it is still a directory.
    const QFileInfo parent(QFileInfo(project.canonicalRoot).path());
    const std::optional<QString> start = parent.exists() && parent.isDir() ? std::optional<QString>(parent.filePath())
                                                                           : std::nullopt;
    const std::optional<QString> chosen = co_await m_projectDialogs->chooseFolder(
            QStringLiteral("Choose the folder for \u201C") + project.displayName + QStringLiteral("\u201D."),
            QStringLiteral("Use This Folder"), start);
    if (!chosen || chosen->isEmpty())
        co_return;

    // The chosen folder belongs to this project alone: when it cannot be
    // selected, nothing is re-pointed, and the caller learns why.
    if (m_selectedID != project.id)
        co_await select(project.id, CommandOrigin::Sidebar, Uuid::create());
    co_await locateProject(project.id, *chosen, CommandOrigin::Toolbar, Uuid::create());
    try {
        // Selecting again reloads changes, checkpoints and branch, which were last read from the
        // old folder.
        co_await select(project.id, CommandOrigin::Sidebar, Uuid::create());
    } catch (const std::exception &) {
        // The folder is recorded; a failed reselection only leaves the view as it is.
    }
}

} // namespace corvel
