#include "model/CorvelModelGate.h"

#include "core/git/SnapshotService.h"
#include "core/process/BlockingPool.h"
#include "core/records/GitRootDiscovery.h"
#include "core/store/ProjectStore.h"
#include "model/errors/WorkErrors.h"
#include "model/shells/ProjectTerminalSession.h"

#include <QCoro/QCoroFuture>

#include <optional>

namespace corvel {

namespace {

ProjectStore::StoreError noneSelected()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}

} // namespace

QCoro::Task<ProjectRecord> CorvelModel::addProject(QString displayName, QString path, CommandOrigin origin, Uuid commandID)
{
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError();
    setProjectMutationInFlight(m_projectMutationInFlight + 1);
    std::optional<ProjectRecord> record;
    std::exception_ptr failure;
    try {
        auto pending = gated<ProjectRecord>(
                action::AddProject{ displayName, path }, origin, commandID,
                [this, displayName, path]() -> QCoro::Task<ProjectRecord> {
                    if (m_goalAcceptanceInFlight)
                        throw GoalAcceptanceError();
                    co_return co_await m_stores.store->addProject(displayName, path);
                });
        record = co_await pending;
        // Registered, but a goal acceptance that began meanwhile keeps the view as it was.
        if (m_goalAcceptanceInFlight)
            throw GoalAcceptanceError();
        setProjects(co_await m_stores.store->allProjects());
        if (m_talkActive && m_selectedID != record->id)
            endTalk();
        if (m_selectedID != record->id) {
            clearChangesForProjectNavigation();
            // Read last, after the checkpoints; until then the project left's
            // branch would be named as this one's.
            setSelectedBranch(std::nullopt);
        }
        setSelectedID(record->id);
        // Snapshots are kept by project, and this one is new: it has none,
        // known without reading the snapshot store.
        setChangeSnapshotsReadFor(record->id);
        // Its chats at once: the project left's messages must not stand
        // under the new name while the rest is read.
        refreshChat();
        adoptEphemeralComposerState();
        co_await refreshObjectives();
        co_await refreshCheckpoints();
        co_await refreshBranch();
    } catch (...) {
        failure = std::current_exception();
    }
    setProjectMutationInFlight(m_projectMutationInFlight - 1);
    if (failure)
        std::rethrow_exception(failure);
    co_return *record;
}

QCoro::Task<void> CorvelModel::renameProject(ProjectID id, QString displayName, CommandOrigin origin, Uuid commandID)
{
    ensureProjectNotBeingRemoved(id);
    auto pending = gated<void>(action::RenameProject{ id, displayName }, origin, commandID,
                         [this, id, displayName]() -> QCoro::Task<void> {
                             ensureProjectNotBeingRemoved(id);
                             co_await m_stores.store->rename(id, displayName);
                         });
    co_await pending;
    setProjects(co_await m_stores.store->allProjects());
}

QCoro::Task<void> CorvelModel::setTrust(TrustDecision trust, CommandOrigin origin, Uuid commandID)
{
    if (!m_selectedID)
        throw noneSelected();
    const ProjectID id = *m_selectedID;
    ensureProjectNotBeingRemoved(id);
    auto pending = gated<void>(action::SetTrust{ id, trust }, origin, commandID, [this, id, trust]() -> QCoro::Task<void> {
        ensureProjectNotBeingRemoved(id);
        co_await m_stores.store->setTrust(id, trust);
    });
    co_await pending;
    setProjects(co_await m_stores.store->allProjects());
}

QCoro::Task<void> CorvelModel::locateSelected(QString newPath, CommandOrigin origin, Uuid commandID)
{
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError();
    if (!m_selectedID)
        throw noneSelected();
    // The command keeps to this project even if the selection moves meanwhile.
    co_await locateProject(*m_selectedID, newPath, origin, commandID);
}

QCoro::Task<void> CorvelModel::locateProject(ProjectID id, QString newPath, CommandOrigin origin, Uuid commandID)
{
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError();
    ensureProjectNotBeingRemoved(id);
    setProjectMutationInFlight(m_projectMutationInFlight + 1);
    std::exception_ptr failure;
    try {
        auto pending = gated<void>(action::LocateProject{ id, newPath }, origin, commandID,
                             [this, id, newPath]() -> QCoro::Task<void> {
                                 if (m_goalAcceptanceInFlight)
                                     throw GoalAcceptanceError();
                                 ensureProjectNotBeingRemoved(id);
                                 co_await m_stores.store->locate(id, newPath);
                             });
        co_await pending;
        if (m_goalAcceptanceInFlight)
            throw GoalAcceptanceError();
        setProjects(co_await m_stores.store->allProjects());
        dropTaskSessions(id);
        // A shell running in the moved folder went with it.
        if (const auto shell = m_terminalSessions.value(id); shell && shell->isRunning())
            for (const ProjectRecord &p : std::as_const(m_projects))
                if (p.id == id)
                    shell->relocate(p.canonicalRoot);
        // A repository moved by hand leaves its other worktrees pointing at
        // where it was, and each of them stops being a repository: the task
        // worktrees of this project, or the project a task worktree belongs
        // to. git mends both sides from the moved one; what it cannot mend
        // stays as git reports it there.
        // The root is taken before the wait: the list may be replaced meanwhile.
        std::optional<QString> repairRoot;
        for (const ProjectRecord &p : std::as_const(m_projects))
            if (p.id == id && p.gitRoot)
                repairRoot = p.canonicalRoot;
        if (repairRoot) {
            QFuture<void> repairing = runBlockingTask([root = *repairRoot] {
                try {
                    SnapshotService git;
                    git.timeoutSeconds = 30;
                    git.worktreeRepair(root);
                } catch (...) {
                }
            });
            co_await repairing;
        }
        co_await refreshBranch();
    } catch (...) {
        failure = std::current_exception();
    }
    setProjectMutationInFlight(m_projectMutationInFlight - 1);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CorvelModel::initRepoForSelected(CommandOrigin origin, Uuid commandID)
{
    if (!m_selectedID)
        throw noneSelected();
    const ProjectID id = *m_selectedID;
    ensureProjectNotBeingRemoved(id);
    setProjectMutationInFlight(m_projectMutationInFlight + 1);
    std::exception_ptr failure;
    try {
        auto pending = gated<void>(action::InitRepo{ id }, origin, commandID, [this, id]() -> QCoro::Task<void> {
            ensureProjectNotBeingRemoved(id);
            const std::optional<ProjectRecord> project = co_await m_stores.store->project(id);
            if (!project)
                throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, id.text());
            const QString root = project->canonicalRoot;
            // Off the main thread; the task finishes even if nobody waits for it any more.
            const GitInit::Result result = co_await m_gitInit.run(root);
            if (result.status != 0) {
                const QString text = result.errorText.trimmed();
                throw GitRootError::launchFailed(text.isEmpty()
                                                         ? QStringLiteral("git init exited with status %1").arg(result.status)
                                                         : QStringLiteral("git init failed: ") + text);
            }
            ensureProjectNotBeingRemoved(id);
            co_await m_stores.store->locate(id, root); // records the new git root
        });
        co_await pending;
        setProjects(co_await m_stores.store->allProjects());
    } catch (...) {
        failure = std::current_exception();
    }
    setProjectMutationInFlight(m_projectMutationInFlight - 1);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvel
