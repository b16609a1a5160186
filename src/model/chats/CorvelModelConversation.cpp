// Chat threads, the active chat and where the running turn lives.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/conversation/ConversationStoreError.h"
#include "core/store/ProjectStore.h"
#include "model/CorvelModelGate.h"
#include "model/review/CorvelModelPRErasure.h"
#include "model/chats/ConversationErrors.h"
#include "model/live/LiveTurnError.h"
#include "model/errors/WorkErrors.h"

namespace corvel {

namespace {

// Shared by the commands that need a selected project. The text "none-selected" fills the place
// where openThread puts the id it could not find, so both cases arrive as the same error kind.
ProjectStore::StoreError noProjectSelectedForChat()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}

} // namespace

// --- Chat commands -----------------------------------------------------------

QCoro::Task<ChatThread> CorvelModel::newChat(CommandOrigin origin, Uuid commandID)
{
    // Refuses before the gate is entered; the gated body asks again, because an acceptance can
    // begin while the gate is waiting.
    if (goalAcceptanceInFlight())
        throw GoalAcceptanceError();
    if (!selectedID())
        throw noProjectSelectedForChat();
    // The project of the call, even when the selection moves during the gate.
    const ProjectID project = *selectedID();
    auto pending = gated<ChatThread>(action::NewChatThread{ project }, origin, commandID,
                                     [this, project]() -> QCoro::Task<ChatThread> {
                                         if (goalAcceptanceInFlight())
                                             throw GoalAcceptanceError();
                                         // Done inside the gated body, so a command refused before
                                         // the body runs leaves the talk going.
                                         if (talkActive())
                                             endTalk();
                                         co_return m_stores.conversationStore->newThread(project.text());
                                     });
    ChatThread thread = co_await pending;
    // The model must take in the new chat before the session preferences are applied, since this
    // refresh is what moves the active chat over from the store.
    refreshChat();
    auto applying = applySessionPrefsIfLive();
    co_await applying;
    co_return thread;
}

QCoro::Task<void> CorvelModel::selectChat(Uuid id, CommandOrigin origin, Uuid commandID)
{
    if (goalAcceptanceInFlight())
        throw GoalAcceptanceError();
    auto pending = gated<void>(action::SelectChatThread{ id }, origin, commandID, [this, id]() -> QCoro::Task<void> {
        if (goalAcceptanceInFlight())
            throw GoalAcceptanceError();
        // Choosing the chat that is already active keeps its talk; with no active chat the
        // comparison is true and the talk ends.
        if (talkActive() && activeChatID() != id)
            endTalk();
        // The switch shows at once; the write runs on the store's queue and
        // the command completes once it is on disk.
        const QFuture<void> saved = m_stores.conversationStore->setActiveThreadQueued(id);
        refreshChat();
        co_await saved;
    });
    co_await pending;
    // A second refresh, because the history may have changed during the wait. If the write fails,
    // the exception leaves at the await above, and neither this refresh nor the preferences step
    // runs.
    refreshChat();
    auto applying = applySessionPrefsIfLive();
    co_await applying;
}

QCoro::Task<void> CorvelModel::openThread(ChatThread thread, CommandOrigin origin)
{
    // The chat holds its project as text. Text that is no valid id, and a valid id of a project no
    // longer registered, both leave the project empty and end in the refusal below, before any
    // selection has moved.
    const auto uuid = Uuid::parse(thread.projectID);
    std::optional<ProjectID> project;
    if (uuid)
        for (const ProjectRecord &p : projects())
            if (p.id == ProjectID(*uuid))
                project = p.id;
    if (!project)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, thread.projectID);
    // Also true when nothing is selected. The project has to be in place before selectChat, whose
    // refresh reads the active chat of the selected project; if selecting it throws, the chat is
    // not switched.
    if (selectedID() != project) {
        auto selecting = select(*project, origin, Uuid::create());
        co_await selecting;
    }
    // A separate command with its own fresh id, so the project switch and the chat switch are not
    // recorded under one id.
    auto choosing = selectChat(thread.id, origin, Uuid::create());
    co_await choosing;
}

QCoro::Task<void> CorvelModel::renameChat(Uuid id, QString title, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<void>(action::RenameChatThread{ id, title }, origin, commandID,
                               [this, id, title]() -> QCoro::Task<void> {
                                   m_stores.conversationStore->setThreadTitle(id, title);
                                   co_return;
                               });
    co_await pending;
    // Reached only when the title was stored; a throw from the store or the gate leaves the shown
    // lists as they were.
    refreshChat();
}

QCoro::Task<void> CorvelModel::setChatPin(Uuid id, bool pinned, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<void>(action::SetChatThreadPin{ id, pinned }, origin, commandID,
                               [this, id, pinned]() -> QCoro::Task<void> {
                                   m_stores.conversationStore->setPinned(id, pinned);
                                   co_return;
                               });
    co_await pending;
    // Rebuilds the pinned section too, which refreshChat does even with no project selected.
    refreshChat();
}

void CorvelModel::ensureChatNotBusy(const Uuid &id, bool includingPublication) const
{
    // deleteChat passes false for its last look, taken inside withPRStateErased; its two earlier
    // looks include the publication.
    if (includingPublication && isPublishingPR(id))
        throw ChatPRPublishError();
    // Only a turn that belongs to this chat blocks it; a turn running in another chat does not.
    if (liveTurnId() && liveTurnOrigin() && liveTurnOrigin()->threadID == id)
        throw LiveTurnError(LiveTurnError::Kind::deleteDuringLiveTurn);
    // Covers the stretch before a turn has an id, which the check above cannot see.
    if (liveTurnStarting() && liveTurnStartingContext() && liveTurnStartingContext()->threadID == id)
        throw LiveTurnError(LiveTurnError::Kind::deleteDuringStartingTurn);
    for (const RunningRoutineOwner &owner : runningRoutineOwners())
        if (owner.threadID == id)
            throw RoutineOwnershipError(RoutineOwnershipError::Kind::chatInUse);
    if (approvedPlanHandoff() && approvedPlanHandoff()->threadID == id)
        throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
    // A plan waiting to be handed over and one already being carried out refuse with the same
    // error.
    if (approvedPlanExecution() && approvedPlanExecution()->threadID == id)
        throw PlanHandoffError(PlanHandoffError::Kind::ownerInUse);
}

QCoro::Task<void> CorvelModel::deleteChat(Uuid id, CommandOrigin origin, Uuid commandID)
{
    ensureChatNotBusy(id, true);
    // Collected before the removal, because afterwards the store can no longer name the chat's
    // messages; the receipts cleanup at the end needs their ids.
    QSet<Uuid> messageIDs;
    if (const auto thread = m_stores.conversationStore->thread(id))
        for (const ChatMessage &m : thread->messages)
            messageIDs.insert(m.id);

    auto pending = gated<void>(action::DeleteChatThread{ id }, origin, commandID, [this, id]() -> QCoro::Task<void> {
        // Work may have started in the chat while the command was recorded.
        ensureChatNotBusy(id, true);
        // A talk held in another chat goes on.
        if (talkActive() && activeChatID() == id)
            endTalk();
        auto erasing = withPRStateErased<void>(std::nullopt, id, [this, id]() -> QCoro::Task<void> {
            // No suspension between this last look and the removal. The
            // write runs on the store's queue; a failed one puts the chat back.
            ensureChatNotBusy(id, false);
            const QFuture<void> removed = m_stores.conversationStore->removeThreadQueued(id);
            co_await removed;
        });
        co_await erasing;
    });
    co_await pending;

    // From here on the removal has succeeded, since a failure throws at the await above. What the
    // model keeps under the chat's id is dropped only now, so a chat that was put back still has
    // its sessions and receipts.
    const QString key = id.text();
    modifyMcpFailureReceiptMessageIDs([&](UuidSet &ids) { ids.subtract(messageIDs); });
    if (taskSessions().contains(key))
        modifyTaskSessions([&](TextMap &sessions) { sessions.remove(key); });
    if (liveSessionTasks().contains(key)) {
        // Copied out of the map so the handle can be cancelled first and the entry removed after,
        // without relying on a reference into the map.
        const LiveSessionTask task = liveSessionTasks().value(key);
        task.handle.cancel();
        modifyLiveSessionTasks([&](LiveSessionTasks &tasks) { tasks.remove(key); });
    }
    refreshChat();
    auto applying = applySessionPrefsIfLive();
    co_await applying;
}

// --- The active chat -----------------------------------------------------------

Uuid CorvelModel::ensureActiveChatForSend()
{
    if (!selectedID())
        throw noProjectSelectedForChat();
    // Looks in order of cost: the model's active chat, then the one the store remembers for the
    // project, and only then is a new chat made.
    if (const auto active = activeChatID())
        return *active;
    const QString key = selectedID()->text();
    ConversationStore &chats = *m_stores.conversationStore;
    if (const auto remembered = chats.activeThreadID(key))
        return *remembered;
    try {
        const ChatThread made = chats.newThread(key);
        refreshChat();
        return made.id;
    } catch (...) {
        // Another writer may have made one meanwhile.
        if (const auto remembered = chats.activeThreadID(key)) {
            refreshChat();
            return *remembered;
        }
        // No chat turned up after all, so the original failure goes to the caller unchanged.
        throw;
    }
}

std::optional<QString> CorvelModel::preferredModelID() const
{
    (void)sessionPrefsRevision();
    const auto project = selectedID();
    if (!project)
        return std::nullopt;
    return m_stores.conversationStore->preferredModel(project->text());
}

void CorvelModel::setPreferredModelID(const std::optional<QString> &modelID)
{
    const auto project = selectedID();
    if (!project)
        throw noProjectSelectedForChat();
    // An empty value is handed to the store as well, under the project rather than the chat, so
    // the choice holds for all chats of the project.
    m_stores.conversationStore->setPreferredModel(project->text(), modelID);
    // preferredModelID reads this counter before the store's value, so raising it marks that value
    // as changed. It follows the write: a reader that reacts finds the new model, and a write that
    // throws leaves the counter alone.
    setSessionPrefsRevision(sessionPrefsRevision() + 1);
}

QList<ChatThread> CorvelModel::threadsForProject(const ProjectID &project) const
{
    return m_stores.conversationStore->threads(project.text());
}

std::optional<Uuid> CorvelModel::activeThreadID(const ProjectID &project) const
{
    return m_stores.conversationStore->activeThreadID(project.text());
}

QString CorvelModel::chatTranscriptText(const Uuid &threadID) const
{
    const auto thread = m_stores.conversationStore->thread(threadID);
    // An unknown chat gives the same empty text as a chat without messages.
    if (!thread)
        return QString();
    QStringList entries;
    // Any role other than User is labelled "Corvel". A user's "hi" answered by "hello" becomes
    // "You:\nhi\n\nCorvel:\nhello".
    for (const ChatMessage &m : thread->messages)
        entries.append((m.role == ChatMessage::Role::User ? QStringLiteral("You") : QStringLiteral("Corvel"))
                       + QStringLiteral(":\n") + m.text.toString());
    return entries.join(QStringLiteral("\n\n"));
}

} // namespace corvel
