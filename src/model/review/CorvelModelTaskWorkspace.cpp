#include "model/CorvelModel.h"

namespace corvel {

QCoro::Task<void> CorvelModel::openTaskWorkspace(ProjectID projectID, std::optional<Uuid> threadID, CommandOrigin origin)
{
    // Only what differs changes, so a link to what is shown dispatches nothing.
    if (m_selectedID != projectID)
        co_await select(projectID, origin, Uuid::create());
    if (threadID && m_activeChatID != threadID)
        co_await openThreadID(*threadID, origin);
    requestDestination(SidebarDestination::projects);
}

} // namespace corvel
