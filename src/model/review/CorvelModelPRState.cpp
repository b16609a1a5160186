// The model's side of the saved pull-request state: saving the live maps,
// finishing erasures a previous launch left, and the recovery mark.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/pr/PRPublicationError.h"
#include "core/pr/PRPublicationStore.h"
#include "core/util/Log.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QTimer>

namespace corvel {

void CorvelModel::markPRRemovalRecoveryPending(const QString &message)
{
    // The generation changes on each call, so a repeated failure with the same message can still
    // be told from the one before.
    setProjectRemovalRecoveryGeneration(m_projectRemovalRecoveryGeneration + 1);
    setProjectRemovalRecoveryPending(true);
    setProjectRemovalRecoveryError(message);
}

bool CorvelModel::prStateIsBeingErased(const std::optional<ProjectID> &project, const std::optional<Uuid> &chat) const
{
    // An empty project or chat matches nothing. With only project P marked, (P, C) matches through
    // its project, while (none, C) does not.
    return (project && prProjectsBeingErased().contains(*project)) || (chat && prChatsBeingErased().contains(*chat));
}

void CorvelModel::restorePRPublicationState(const QString &directory)
{
    try {
        auto store = std::make_shared<PRPublicationStore>(directory);
        const PRDurableState &state = store->initialState();
        setPrPublishReceipts(state.receipts);
        setPrDrafts(state.drafts);
        setPrPendingErasures(state.pendingErasures);
        // Assigned last, so the store is in place only once the live maps hold what it read.
        m_prPublicationStore = std::move(store);
    } catch (const std::exception &e) {
        qCWarning(Log::store) << "PR state unreadable:" << e.what();
        // From here on persistPRPublicationState throws before it reaches a store, which keeps the
        // unreadable file from being overwritten with empty maps.
        setPrPublicationLoadFailed(true);
        setPrPersistenceError(PRPublicationError(PRPublicationError::Kind::unreadableStore).description());
    }
}

QCoro::Task<void> CorvelModel::persistPRPublicationState()
{
    if (m_prPublicationLoadFailed)
        throw PRPublicationError(PRPublicationError::Kind::unreadableStore);
    // Without a store this ends as a success, so callers go on as if the state had been saved.
    if (!m_prPublicationStore)
        co_return;
    setPrPersistenceGeneration(m_prPersistenceGeneration + 1);
    // Copied before the co_await, because a later call may raise the member while this save is
    // under way.
    const quint64 generation = m_prPersistenceGeneration;
    // The whole state is gathered before the first suspension, so edits made during the save wait
    // for a later one.
    PRDurableState state;
    for (auto it = m_prPublishReceipts.cbegin(); it != m_prPublishReceipts.cend(); ++it)
        if (!prStateIsBeingErased(it.key().projectID, it.key().chatID))
            state.receipts.insert(it.key(), it.value());
    for (auto it = m_prDrafts.cbegin(); it != m_prDrafts.cend(); ++it)
        if (!prStateIsBeingErased(it.key().projectID, it.key().chatID))
            state.drafts.insert(it.key(), it.value());
    // Written unfiltered: entries left out above because they are marked remain in the file
    // through their pending erasure.
    state.pendingErasures = m_prPendingErasures;

    // The local pointer keeps the store alive across the co_await even if the member is replaced.
    std::shared_ptr<PRPublicationStore> store = m_prPublicationStore;
    std::exception_ptr failure;
    try {
        co_await store->save(std::move(state), generation);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest request speaks for the state of the file.
    if (generation == m_prPersistenceGeneration)
        setPrPersistenceError(failure ? std::optional<QString>(prPersistenceFailureText) : std::nullopt);
    // Thrown even when a newer save exists. If save 7 fails after save 8 began, the shown error is
    // left to save 8, but the caller of 7 still gets its exception.
    if (failure)
        std::rethrow_exception(failure);
}

void CorvelModel::schedulePRDraftSave()
{
    if (!m_prPublicationStore)
        return;
    // Each call replaces the waiting timer, so edits at 0, 100 and 200 ms lead to one save at
    // about 450 ms.
    if (m_prDraftSaveTask)
        m_prDraftSaveTask->cancel();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    const TaskHandle handle = TaskHandle::create([timer] { timer->deleteLater(); });
    m_prDraftSaveTask = handle;
    connect(timer, &QTimer::timeout, this, [this, handle, timer] {
        timer->deleteLater();
        // deleteLater frees the timer only once control is back in the event loop, so a cancelled
        // timer could still fire.
        if (handle.isCancelled())
            return;
        // Cleared only if no newer call has put its own handle here; otherwise that later save
        // could no longer be cancelled.
        if (m_prDraftSaveTask == handle)
            m_prDraftSaveTask.reset();
        // Nobody awaits this save, so its failure reaches the user only through
        // prPersistenceError.
        m_detachedTasks.start(persistPRPublicationState());
    });
    timer->start(250);
}

QCoro::Task<void> CorvelModel::reconcilePRPendingErasures()
{
    if (m_prPendingErasures.isEmpty())
        co_return;
    // A mark means an erasure is still running, and its pending entry is not yet a leftover to be
    // judged.
    if (!m_prChatsBeingErased.isEmpty() || !m_prProjectsBeingErased.isEmpty())
        throw PRPublicationError(PRPublicationError::Kind::erasureRecoveryPending);
    // Copies to go back to if the save below fails.
    const PRPendingErasureMap erasures = m_prPendingErasures;
    const PRReceiptMap receipts = m_prPublishReceipts;
    const PRDraftMap drafts = m_prDrafts;

    QSet<QString> projectTexts;
    for (const ProjectRecord &p : m_projects)
        projectTexts.insert(p.id.text());
    PRReceiptMap newReceipts = receipts;
    PRDraftMap newDrafts = drafts;
    for (const PRPendingErasure &e : erasures) {
        // Decides whether the interrupted work got as far as removing its target. A project
        // erasure asks only whether the project is still listed; a chat erasure counts the chat as
        // present when its thread exists and belongs to a listed project.
        bool removalHappened = true;
        if (e.projectID) {
            removalHappened = !projectTexts.contains(e.projectID->text());
        } else if (e.chatID && m_stores.conversationStore) {
            const auto thread = m_stores.conversationStore->thread(*e.chatID);
            removalHappened = !(thread && projectTexts.contains(thread->projectID));
        }
        // The target is gone, so the copies are dropped along with the entry.
        if (removalHappened)
            continue;
        // The target survived, so its copies go back. A key that is live already keeps its live
        // value, which may be newer than the copy.
        for (auto it = e.receipts.cbegin(); it != e.receipts.cend(); ++it)
            if (!newReceipts.contains(it.key()))
                newReceipts.insert(it.key(), it.value());
        for (auto it = e.drafts.cbegin(); it != e.drafts.cend(); ++it)
            if (!newDrafts.contains(it.key()))
                newDrafts.insert(it.key(), it.value());
    }
    setPrPublishReceipts(newReceipts);
    setPrDrafts(newDrafts);
    // Cleared before the save, so that one write both restores the entries and removes the
    // erasures from the file.
    setPrPendingErasures({});
    std::exception_ptr failure;
    try {
        co_await persistPRPublicationState();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // All three maps go back together, so a retry finds the erasures still pending and judges
        // them afresh.
        setPrPendingErasures(erasures);
        setPrPublishReceipts(receipts);
        setPrDrafts(drafts);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> CorvelModel::reconcilePRFirstChatOwnership()
{
    if (!m_stores.conversationStore)
        co_return;
    bool moved = false;
    // One walk of the history for all projects, not one per project.
    const QHash<QString, QList<ChatThread>> byProject = m_stores.conversationStore->threadsByProject();
    for (const ProjectRecord &project : m_projects) {
        QList<ChatThread> heirs;
        for (const ChatThread &t : byProject.value(project.id.text()))
            if (t.inheritsProjectPRState.value_or(false))
                heirs.append(t);
        // With no heir there is nowhere to move the state, and with two or more the owner is
        // ambiguous; either way it stays with the project.
        if (heirs.size() != 1)
            continue;
        const Uuid chat = heirs.front().id;
        const PRDraftKey projectKey{ project.id, std::nullopt }, chatKey{ project.id, chat };
        // A draft the chat already has wins, and the project's draft then stays under its own key.
        if (m_prDrafts.contains(projectKey) && !m_prDrafts.contains(chatKey)) {
            modifyPrDrafts([&](PRDraftMap &m) { m.insert(chatKey, m.take(projectKey)); });
            moved = true;
        }
        // The loop runs over a copy because its body inserts into and removes from the live map.
        const PRReceiptMap receipts = m_prPublishReceipts;
        for (auto it = receipts.cbegin(); it != receipts.cend(); ++it) {
            if (it.key().projectID != project.id || it.key().chatID)
                continue;
            const PRPublishReceiptKey chatReceiptKey{ project.id, chat, it.key().path };
            modifyPrPublishReceipts([&](PRReceiptMap &m) {
                // The receipt moves from (project, none, path) to (project, chat, path). Unlike a
                // draft, the project's receipt is removed even when the chat has its own for that
                // path.
                if (!m.contains(chatReceiptKey))
                    m.insert(chatReceiptKey, it.value());
                m.remove(it.key());
            });
            moved = true;
        }
    }
    // One save covers the moves of all projects. If it throws, the moves remain in memory.
    if (moved)
        co_await persistPRPublicationState();
}

} // namespace corvel
