// The least of neighbouring features' operations that the project commands
// call: what this model can do itself, then the feature's own step when one
// is installed in neighbours().

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/conversation/ConversationStoreError.h"

#include <qcoro/qcorofuture.h>
#include "core/store/ObjectiveStore.h"

#include <QCoro/QCoroFuture>

namespace corvel {

QCoro::Task<void> CorvelModel::refreshTeamTasks()
{
    co_await reloadTeamTaskList();
    if (m_neighbours->refreshTeamTasks)
        co_await m_neighbours->refreshTeamTasks(*this);
}

QCoro::Task<void> CorvelModel::refreshChanges()
{
    co_await refreshChangeReview();
    if (m_neighbours->refreshChanges)
        co_await m_neighbours->refreshChanges(*this);
}

QCoro::Task<void> CorvelModel::refreshCheckpoints()
{
    co_await refreshCheckpointList();
    if (m_neighbours->refreshCheckpoints)
        co_await m_neighbours->refreshCheckpoints(*this);
}

QCoro::Task<void> CorvelModel::refreshWorktrees()
{
    co_await refreshWorktreeList();
    if (m_neighbours->refreshWorktrees)
        co_await m_neighbours->refreshWorktrees(*this);
}

void CorvelModel::clearChangesForProjectNavigation()
{
    clearChangeReview();
    m_partialChangeFiles.clear();
    if (m_neighbours->clearChangesForProjectNavigation)
        m_neighbours->clearChangesForProjectNavigation(*this);
}

QCoro::Task<void> CorvelModel::openThreadID(Uuid threadID, CommandOrigin origin)
{
    const auto thread = m_stores.conversationStore ? m_stores.conversationStore->thread(threadID) : std::nullopt;
    if (!thread)
        throw ConversationStoreError::unknownThread(threadID.text());
    const auto project = Uuid::parse(thread->projectID);
    if (project && m_selectedID != *project)
        co_await select(*project, origin, Uuid::create());
    // The chat may have gone while its project was being selected.
    if (!m_stores.conversationStore->thread(threadID))
        throw ConversationStoreError::unknownThread(threadID.text());
    // The switch shows at once; the write runs on the store's queue and the
    // command completes once it is on disk.
    auto saved = m_stores.conversationStore->setActiveThreadQueued(threadID);
    refreshChat();
    co_await saved;
}

} // namespace corvel
