// The neighbouring features' operations that the project commands call at
// fixed points, and opening a chat by its id.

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
}

QCoro::Task<void> CorvelModel::refreshChanges()
{
    co_await refreshChangeReview();
}

QCoro::Task<void> CorvelModel::refreshCheckpoints()
{
    co_await refreshCheckpointList();
}

QCoro::Task<void> CorvelModel::refreshWorktrees()
{
    co_await refreshWorktreeList();
}

void CorvelModel::clearChangesForProjectNavigation()
{
    clearChangeReview();
    m_partialChangeFiles.clear();
}

QCoro::Task<void> CorvelModel::openThreadID(Uuid threadID, CommandOrigin origin)
{
    const auto thread = m_stores.conversationStore->thread(threadID);
    if (!thread)
        throw ConversationStoreError::unknownThread(threadID.text());
    auto opening = openThread(*thread, origin);
    co_await std::move(opening);
}

} // namespace corvel
