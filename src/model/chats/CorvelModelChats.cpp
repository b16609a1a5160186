#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"

#include <QtCore/QSet>

namespace corvel {

namespace {

// A removed project's chats stay in the history, but the pinned section
// must not list them: their project is gone, so opening one leads nowhere.
QList<ChatThread> pinnedOfRegistered(const QList<ChatThread> &pinned, const ProjectList &projects)
{
    QSet<QString> registered;
    for (const ProjectRecord &p : projects)
        registered.insert(p.id.text());
    QList<ChatThread> out;
    for (const ChatThread &t : pinned)
        if (registered.contains(t.projectID))
            out.append(t);
    return out;
}

} // namespace

void CorvelModel::refreshChat()
{
    ConversationStore &chats = *m_stores.conversationStore;
    // Until the model has taken the history in, the chats show as loading
    // and no active chat is asked for (that would wait for the reading, or
    // record a chat before the remembered one is restored); taking it in
    // refreshes again.
    const bool loading = chatHistoryLoading();
    // One walk of the history for every project: one per project costs
    // projects times chats on each refresh.
    const QHash<QString, QList<ChatThread>> byProject = chats.threadsByProject();
    SidebarThreads sidebar;
    ProjectToUuid remembered;
    for (const ProjectRecord &p : projects()) {
        const QString key = p.id.text();
        sidebar.insert(p.id, byProject.value(key));
        if (const auto active = loading ? std::nullopt : chats.activeThreadID(key))
            remembered.insert(p.id, *active);
    }
    setSidebarThreads(sidebar);
    setSidebarActiveThreadIDs(remembered);

    const auto project = selectedID();
    if (!project) {
        setChatMessages({});
        setChatThreads({});
        recordActiveChat(std::nullopt);
        setSessionTodos({});
        // The pinned section lists every project's chats and stays on screen
        // with nothing selected, so an unpin or a delete made there must show.
        setPinnedChats(pinnedOfRegistered(chats.pinnedThreads(), projects()));
        recordNavigationSelection();
        return;
    }
    const QString key = project->text();
    setChatMessages(chats.messages(key));
    // The thread list goes first: carrying the project's PR draft onto its
    // first chat counts the project's chats.
    setChatThreads(byProject.value(key));
    recordActiveChat(loading ? std::nullopt : chats.activeThreadID(key));

    SessionTodoList todos;
    if (const auto active = activeChatID())
        if (const auto thread = chats.thread(*active); thread && thread->reportedPlanSteps)
            for (const StoredPlanStep &step : *thread->reportedPlanSteps)
                todos.append(SessionTodo{ step.text, step.status, step.activeForm });
    setSessionTodos(todos);
    setPinnedChats(pinnedOfRegistered(chats.pinnedThreads(), projects()));
    recordNavigationSelection();
}

std::optional<QString> CorvelModel::liveReplyAuthor() const
{
    if (const auto project = selectedID())
        if (auto model = m_stores.conversationStore->preferredModel(project->text()))
            return model;
    const QStringList &models = runtimeModelIDs();
    if (!models.isEmpty())
        return models.first();
    return std::nullopt;
}

std::optional<SessionGoal> CorvelModel::sessionGoalForSelection() const
{
    const auto &project = sessionGoalProjectID();
    if (project && project == selectedID())
        return sessionGoal();
    return std::nullopt;
}

} // namespace corvel
