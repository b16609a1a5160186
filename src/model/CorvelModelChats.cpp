/*
 * Fills the observed chat fields from the conversation store for the selected project, and
 * resolves two values that depend on that selection: the model credited with a live reply and the
 * goal to show. The store is keyed by the text of the project id, so a lookup there begins with
 * selectedID().
 */
#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"

namespace corvel {

void CorvelModel::refreshChat()
{
    const auto project = selectedID();
    ConversationStore &chats = *m_stores.conversationStore;
    // Without a selection the lists are emptied too, or the chats of the project selected before
    // would stay in them.
    if (!project) {
        setChatThreads({});
        setPinnedChats({});
        setChatMessages({});
        recordActiveChat(std::nullopt);
        recordNavigationSelection();
        return;
    }
    const QString key = project->text();
    const QList<ChatThread> threads = chats.threads(key);
    QList<ChatThread> pinned;
    for (const ChatThread &t : threads)
        if (t.pinned)
            pinned.append(t);
    setChatThreads(threads);
    setPinnedChats(pinned);
    modifySidebarThreads([&](SidebarThreads &all) { all.insert(*project, threads); });
    const auto active = chats.activeThreadID(key);
    recordActiveChat(active);
    // An active id that the store has no thread for yields an empty message list.
    setChatMessages(active ? chats.thread(*active).value_or(ChatThread{}).messages : QList<ChatMessage>());
    recordNavigationSelection();
}

std::optional<QString> CorvelModel::liveReplyAuthor() const
{
    if (const auto project = selectedID())
        if (auto model = m_stores.conversationStore->preferredModel(project->text()))
            return model;
    // Reached with no selection as well as with no preferred model.
    const QStringList &models = runtimeModelIDs();
    if (!models.isEmpty())
        return models.first();
    return std::nullopt;
}

std::optional<SessionGoal> CorvelModel::sessionGoalForSelection() const
{
    // Two empty optionals compare equal, so without the first test a goal owned by no project
    // would show when nothing is selected.
    const auto &project = sessionGoalProjectID();
    if (project && project == selectedID())
        return sessionGoal();
    return std::nullopt;
}

} // namespace corvel
