/*
 * Runs one coroutine whose order matters: it refuses while other work may write, stops the shell,
 * confirms the project is still the same, and only then captures.
 */
#include "model/shells/ProjectShellCapture.h"

#include "core/checkpoint/CheckpointStore.h"
#include "core/store/ProjectStore.h"
#include "model/CorvelModel.h"
#include "model/shells/ProjectTerminalSession.h"

#include <QtCore/QPointer>

namespace corvel::projectShellCapture {

QCoro::Task<void> closeTerminalAndCapture(CorvelModel &model)
{
    const auto project = model.selectedID() ? model.selected() : std::nullopt;
    if (!project)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
    const ProjectID id = project->id;
    // Copied before the first suspension, so projectKeyUnchanged can compare the project as it was
    // with what is selected afterwards.
    const QString root = project->canonicalRoot;
    // Closing the shell only helps when nothing else may still write.
    if (model.nonTerminalWriterActive(id))
        throw CheckpointStore::StoreError::ioError(
                QStringLiteral("wait for the project's running work to finish before capturing"));
    // The model may be destroyed while the coroutine waits, so after the wait it is reached only
    // through this guarded pointer.
    QPointer<CorvelModel> self(&model);
    if (const std::shared_ptr<ProjectTerminalSession> shell = model.terminalSessions().value(id);
        shell && shell->hasActiveWriter()) {
        auto stopping = shell->terminateAndWait(stopTimeoutSeconds);
        const ShutdownResult result = co_await std::move(stopping);
        // Both are checked, since the session may have an active writer again by the time the wait
        // resumes.
        if (!result.reaped || shell->hasActiveWriter())
            throw CheckpointStore::StoreError::ioError(QStringLiteral("the project's shell did not stop; nothing was captured"));
        // The panel keeps this session, so the user sees why the shell went.
        shell->note(closedNote);
    }
    // A model that is gone ends the task quietly, with no exception.
    if (!self)
        co_return;
    if (!self->projectKeyUnchanged(id, root))
        throw CheckpointStore::StoreError::ioError(
                QStringLiteral("the selected project changed while its shell closed; nothing was captured"));
    auto capturing = self->captureChanges(CommandOrigin::Toolbar, Uuid::create());
    co_await std::move(capturing);
}

} // namespace corvel::projectShellCapture
