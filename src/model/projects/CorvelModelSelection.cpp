#include "model/CorvelModelGate.h"

#include "core/conversation/ConversationStore.h"
#include "core/git/SnapshotService.h"
#include "core/process/BlockingPool.h"
#include "core/store/ProjectStore.h"
#include "model/errors/WorkErrors.h"

namespace corvel {

namespace {

// The current branch of the repository at folder; absent when the folder is
// no repository, git fails or takes longer than the service's 30 seconds.
std::optional<QString> readCurrentBranch(const QString &folder)
{
    try {
        SnapshotService service;
        service.timeoutSeconds = 30;
        return service.currentBranch(folder);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<void> CorvelModel::select(ProjectID id, CommandOrigin origin, Uuid commandID)
{
    ensureProjectNotBeingRemoved(id);
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError();

    setProjectMutationInFlight(m_projectMutationInFlight + 1);
    std::exception_ptr failure;
    QList<ProjectRecord> projects;
    try {
        auto pending = gated<void>(action::OpenProject{ id }, origin, commandID, [this, id]() -> QCoro::Task<void> {
            ensureProjectNotBeingRemoved(id);
            co_await m_stores.store->touchOpened(id);
        });
        co_await pending;
        // Read before the selection moves: from its first drawing on, the
        // project is shown with its own chats, not those of the one left.
        projects = co_await m_stores.store->allProjects();
        // A goal acceptance that began meanwhile keeps the old selection.
        if (m_goalAcceptanceInFlight)
            throw GoalAcceptanceError();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setProjectMutationInFlight(m_projectMutationInFlight - 1);
        std::rethrow_exception(failure);
    }

    if (m_talkActive && m_selectedID != id)
        endTalk();
    if (m_selectedID != id) {
        clearChangesForProjectNavigation();
        // The branch is read last, after the changes and checkpoints; until
        // then the project left's branch would be named as this one's.
        setSelectedBranch(std::nullopt);
    }
    setProjects(projects);
    setSelectedID(id);
    refreshChat();
    adoptEphemeralComposerState();

    // Each refresh runs even when an earlier one failed; the first error wins.
    std::exception_ptr firstError;
    auto keep = [&firstError] {
        if (!firstError)
            firstError = std::current_exception();
    };
    try {
        co_await refreshObjectives();
    } catch (...) {
        keep();
    }
    try {
        co_await refreshTeamTasks();
    } catch (...) {
        keep();
    }
    try {
        co_await refreshChanges();
    } catch (...) {
        keep();
    }
    co_await refreshCheckpoints();
    co_await refreshBranch();

    setProjectMutationInFlight(m_projectMutationInFlight - 1);
    if (firstError)
        std::rethrow_exception(firstError);
}

QCoro::Task<void> CorvelModel::refreshBranch()
{
    const auto project = selected();
    if (!project) {
        setSelectedBranch(std::nullopt);
        co_return;
    }
    const ProjectID id = project->id;
    const QString folder = project->canonicalRoot;
    NamedTask pending(runBlockingTask([folder] { return readCurrentBranch(folder); }));
    const std::optional<QString> branch = co_await pending;

    const auto now = selected();
    if (m_selectedID != id || !now || now->canonicalRoot != folder)
        co_return;
    setSelectedBranch(branch && !branch->isEmpty() ? branch : std::nullopt);
}

void CorvelModel::dropTaskSessions(const ProjectID &projectID)
{
    if (!m_stores.conversationStore)
        return;
    for (const ChatThread &thread : m_stores.conversationStore->threads(projectID.text())) {
        const QString key = thread.id.text();
        if (m_taskSessions.contains(key))
            modifyTaskSessions([&](TextMap &m) { m.remove(key); });
        if (m_liveSessionTasks.contains(key))
            modifyLiveSessionTasks([&](LiveSessionTasks &m) { m.remove(key); });
        if (m_liveSessionTaskGenerations.contains(key))
            modifyLiveSessionTaskGenerations([&](TextToUInt64 &m) { m.remove(key); });
    }
}

} // namespace corvel
