/*
 * Creates, lists, selects, changes and removes chats, and keeps the per-project preferences beside
 * them. Threads sit in m_state under the text of their id, and activeThreadID maps a project to
 * one of those keys; code that follows such a key checks that the thread is there. Lists are
 * sorted by updatedAt, so whether a setter touches that time decides whether the chat moves up.
 * Removal gathers what it takes out in a RemovedThread, from which putBackLocked() can restore the
 * chat. Methods ending in Locked rely on the caller holding the lock.
 */
#include "core/conversation/ConversationStore.h"

#include "core/util/Text.h"

#include <algorithm>

namespace corvel {

// Returns a reference into m_state, so edits through it change the store directly. It is valid
// only while the lock is held and the entry stays in the map. An unknown id throws before the
// caller has changed anything.
ChatThread &ConversationStore::threadLocked(const Uuid &id)
{
    const QString key = id.text();
    auto it = m_state.threads.find(key);
    if (it == m_state.threads.end())
        throw ConversationStoreError::unknownThread(key);
    return it.value();
}

namespace {

// Latest update first; chats updated at the same moment keep the order given.
template<typename Chat>
void sortNewestFirst(QList<Chat> &chats)
{
    std::stable_sort(chats.begin(), chats.end(), [](const Chat &a, const Chat &b) { return a.updatedAt > b.updatedAt; });
}

} // namespace

QList<ChatThread> ConversationStore::sortedNewestFirst(QList<ChatThread> threads) const
{
    sortNewestFirst(threads);
    return threads;
}

// Adds the chat, makes it the project's active one and saves. The returned thread is a copy, so
// changing it does not change the store.
ChatThread ConversationStore::newThread(const QString &projectID, const std::optional<QString> &title)
{
    auto lock = lockForChange();
    // Counted before the insert, so the new chat is not included: with none the title is "Main",
    // with one it is "Chat 2". The number follows the chats present now, not the highest number
    // used so far.
    const auto existing = std::count_if(m_state.threads.cbegin(), m_state.threads.cend(),
                                        [&](const ChatThread &t) { return t.projectID == projectID; });
    ChatThread thread;
    thread.id = Uuid::create();
    thread.projectID = projectID;
    if (title)
        thread.title = *title; // as given: neither trimmed nor checked
    else
        thread.title = existing == 0 ? QStringLiteral("Main") : QStringLiteral("Chat %1").arg(existing + 1);
    thread.createdAt = now();
    thread.updatedAt = thread.createdAt;
    thread.pinned = false;
    // The project's first chat carries the project's pull-request state.
    if (existing == 0)
        thread.inheritsProjectPRState = true;
    m_state.threads.insert(thread.id.text(), thread);
    m_state.activeThreadID.insert(projectID, thread.id.text());
    saveLocked();
    return thread;
}

QList<ChatThread> ConversationStore::threads(const QString &projectID) const
{
    std::lock_guard lock(m_lock);
    // Counts the walks over all threads that the listing methods make.
    ++m_threadListings;
    QList<ChatThread> out;
    for (const ChatThread &t : m_state.threads)
        if (t.projectID == projectID)
            out.append(t);
    return sortedNewestFirst(std::move(out));
}

QHash<QString, QList<ChatThreadHead>> ConversationStore::threadHeadsByProject() const
{
    // The lock covers only the copying. Sorting works on the local lists, so it can run after the
    // lock is released and keeps other callers waiting for less time.
    QHash<QString, QList<ChatThreadHead>> heads;
    {
        std::lock_guard lock(m_lock);
        ++m_threadListings;
        for (const ChatThread &t : m_state.threads)
            heads[t.projectID].append({ t.id, t.title, t.updatedAt });
    }
    // The same walk of the threads and the same sort as threads().
    for (QList<ChatThreadHead> &list : heads)
        sortNewestFirst(list);
    return heads;
}

QHash<QString, QList<ChatThread>> ConversationStore::threadsByProject() const
{
    QHash<QString, QList<ChatThread>> byProject;
    {
        std::lock_guard lock(m_lock);
        ++m_threadListings;
        for (const ChatThread &t : m_state.threads)
            byProject[t.projectID].append(t);
    }
    for (QList<ChatThread> &list : byProject)
        sortNewestFirst(list);
    return byProject;
}

QList<ChatThread> ConversationStore::pinnedThreads() const
{
    std::lock_guard lock(m_lock);
    ++m_threadListings;
    QList<ChatThread> out;
    for (const ChatThread &t : m_state.threads)
        if (t.pinned)
            out.append(t);
    return sortedNewestFirst(std::move(out));
}

std::optional<ChatThread> ConversationStore::thread(const Uuid &id) const
{
    std::lock_guard lock(m_lock);
    auto it = m_state.threads.constFind(id.text());
    if (it == m_state.threads.cend())
        return std::nullopt;
    return it.value();
}

// Takes the chat and everything tied to it out of memory, without saving. The caller must write
// the result, and keeps the returned record in case the removal has to be undone.
ConversationStore::RemovedThread ConversationStore::removeThreadLocked(const Uuid &id)
{
    // The thread is copied before its entry goes, because the steps below still need its messages
    // and project. An unknown id throws here, while the state is still whole.
    RemovedThread removed{ threadLocked(id), {}, {}, false, {} };
    const QString key = id.text();

    m_state.threads.remove(key);
    // A chat migrated from an older version's record goes with that record:
    // left behind, it would be migrated again, and the deleted chat come
    // back, at the first launch that finds no chat at all.
    for (auto c = m_state.conversations.begin(); c != m_state.conversations.end();) {
        if (c.value().id == id) {
            removed.migratedFrom.append({ c.key(), c.value() });
            // erase() already returns the next entry, so the loop advances by itself only when
            // nothing was erased; doing both would skip a record.
            c = m_state.conversations.erase(c);
        } else {
            ++c;
        }
    }
    if (auto draft = m_state.drafts.find(key); draft != m_state.drafts.end()) {
        removed.draft = draft.value();
        m_state.drafts.erase(draft);
    }
    for (const ChatMessage &m : removed.thread.messages)
        if (m_state.mcpReceiptIDs.erase(m.id.text()))
            removed.receiptIDs.append(m.id.text());

    const QString &project = removed.thread.projectID;
    auto active = m_state.activeThreadID.find(project);
    // Only the removal of the active chat calls for a successor; otherwise the project's choice
    // stands.
    if (active != m_state.activeThreadID.end() && active.value() == key) {
        removed.wasActive = true;
        // The chat has already left the map, so it cannot be chosen as its own successor. The most
        // recently updated chat of the project takes over.
        QList<ChatThread> remaining;
        for (const ChatThread &t : m_state.threads)
            if (t.projectID == project)
                remaining.append(t);
        remaining = sortedNewestFirst(std::move(remaining));
        // With no chat left the entry goes and activeAfter stays unset. putBackLocked() compares
        // activeAfter with the current entry to see whether the choice has changed since.
        if (remaining.isEmpty()) {
            m_state.activeThreadID.erase(active);
        } else {
            active.value() = remaining.first().id.text();
            removed.activeAfter = active.value();
        }
    }
    return removed;
}

// Reverses removeThreadLocked() without overwriting what took its place in the meantime: a newer
// draft or older-format record is kept. If the chat is already back, nothing happens, so a second
// call does no harm. Nothing is saved here.
void ConversationStore::putBackLocked(const RemovedThread &removed)
{
    const QString key = removed.thread.id.text();
    if (m_state.threads.contains(key))
        return;
    m_state.threads.insert(key, removed.thread);
    if (removed.draft && !m_state.drafts.contains(key))
        m_state.drafts.insert(key, *removed.draft);
    for (const QString &receipt : removed.receiptIDs)
        m_state.mcpReceiptIDs.insert(receipt);
    for (const auto &[project, conversation] : removed.migratedFrom)
        if (!m_state.conversations.contains(project))
            m_state.conversations.insert(project, conversation);
    // The chat becomes active again only where nothing chose another since.
    if (removed.wasActive && m_state.activeThreadID.value(removed.thread.projectID) == removed.activeAfter.value_or(QString()))
        m_state.activeThreadID.insert(removed.thread.projectID, key);
    ++m_stateVersion;
    notifySaveStatusLocked();
}

void ConversationStore::removeThread(const Uuid &id)
{
    auto lock = lockForChange();
    // A full copy of the state, taken before the removal so that a failed save can put everything
    // back, including the active chat, draft and receipts.
    const State before = m_state;
    RemovedThread removed = removeThreadLocked(id);
    // In this mode the write happens on the queue, so its outcome is not known when this call
    // returns, and the future that would carry it is dropped. removeThreadQueued() is the variant
    // that hands the future to the caller.
    if (m_writeOnQueue) {
        ++m_stateVersion;
        (void)writeRemovalOnQueue(std::move(removed), m_stateVersion);
        return;
    }
    try {
        saveLocked();
    } catch (...) {
        // A chat that looks deleted but comes back after a restart would be
        // worse than one that stays: put it back, and let the retry write that.
        m_state = before;
        // The version goes up rather than back, since restoring the old state is itself a change.
        ++m_stateVersion;
        notifySaveStatusLocked();
        throw;
    }
}

QFuture<void> ConversationStore::removeThreadQueued(const Uuid &id)
{
    auto lock = lockForChange();
    RemovedThread removed;
    // An unknown id is delivered through the future instead of being thrown, so the caller handles
    // it in the same place as a failed write.
    try {
        removed = removeThreadLocked(id);
    } catch (...) {
        return QtFuture::makeExceptionalFuture<void>(std::current_exception());
    }
    ++m_stateVersion;
    return writeRemovalOnQueue(std::move(removed), m_stateVersion);
}

// Returns the first match; setThreadSession() keeps a session id from being bound to two chats.
std::optional<ChatThread> ConversationStore::threadWithSession(const QString &sessionId) const
{
    auto lock = lockForChange();
    for (const ChatThread &t : m_state.threads)
        if (t.sessionId && *t.sessionId == sessionId)
            return t;
    return std::nullopt;
}

QSet<QString> ConversationStore::boundSessionIDs() const
{
    auto lock = lockForChange();
    QSet<QString> out;
    for (const ChatThread &t : m_state.threads)
        if (t.sessionId)
            out.insert(*t.sessionId);
    return out;
}

// Only reports the stored choice. When it is missing or its thread is gone the result is empty;
// unlike activeThreadLocked(), this picks no replacement.
std::optional<Uuid> ConversationStore::activeThreadID(const QString &projectID) const
{
    auto lock = lockForChange();
    auto it = m_state.activeThreadID.constFind(projectID);
    if (it == m_state.activeThreadID.cend() || !m_state.threads.contains(it.value()))
        return std::nullopt;
    return Uuid::parse(it.value());
}

// Finds the active chat, or else makes one active: first the project's stored choice, then its
// most recently updated chat, and last a new "Main". The last two change m_state without saving,
// which is left to the caller.
ChatThread ConversationStore::activeThreadLocked(const QString &projectID)
{
    auto it = m_state.activeThreadID.constFind(projectID);
    if (it != m_state.activeThreadID.cend()) {
        auto found = m_state.threads.constFind(it.value());
        if (found != m_state.threads.cend())
            return found.value();
    }
    QList<ChatThread> own;
    for (const ChatThread &t : m_state.threads)
        if (t.projectID == projectID)
            own.append(t);
    if (!own.isEmpty()) {
        const ChatThread newest = sortedNewestFirst(std::move(own)).first();
        m_state.activeThreadID.insert(projectID, newest.id.text());
        return newest;
    }
    ChatThread thread;
    thread.id = Uuid::create();
    thread.projectID = projectID;
    thread.title = QStringLiteral("Main");
    thread.createdAt = now();
    thread.updatedAt = thread.createdAt;
    thread.pinned = false;
    m_state.threads.insert(thread.id.text(), thread);
    m_state.activeThreadID.insert(projectID, thread.id.text());
    return thread;
}

void ConversationStore::setActiveThread(const Uuid &id)
{
    auto lock = lockForChange();
    const ChatThread &thread = threadLocked(id);
    // Selecting the chat that is already active changes nothing: the launch
    // restores the remembered chat this way, and a save would write the
    // whole history at every start.
    const auto active = m_state.activeThreadID.constFind(thread.projectID);
    if (active != m_state.activeThreadID.cend() && *active == id.text())
        return;
    // Selecting a chat does not touch updatedAt, so it keeps its place in the lists.
    m_state.activeThreadID.insert(thread.projectID, id.text());
    saveLocked();
}

void ConversationStore::setPinned(const Uuid &id, bool pinned)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(id);
    thread.pinned = pinned;
    thread.updatedAt = now();
    saveLocked();
}

void ConversationStore::setThreadTitle(const Uuid &id, const QString &title)
{
    // Checked before the lock is taken, so a title of spaces alone throws invalidTitle() even when
    // the id is unknown too. The trimmed text is what gets stored.
    const QString trimmed = text::trimmed(title);
    if (trimmed.isEmpty())
        throw ConversationStoreError::invalidTitle();
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(id);
    thread.title = trimmed;
    thread.updatedAt = now();
    saveLocked();
}

// The thread is looked up once before the loop only so that an unknown id throws before other
// chats lose their sessions. Passing no session id unbinds this chat and leaves the others as they
// are.
void ConversationStore::setThreadSession(const Uuid &id, const std::optional<QString> &sessionId,
                                         const std::optional<QString> &root)
{
    auto lock = lockForChange();
    (void)threadLocked(id);
    // A host may name a session as an earlier host named another chat's (it
    // numbers its sessions afresh): the id is this chat's alone from now on,
    // so no other chat resumes into it. The others' order is left as it was.
    if (sessionId)
        for (ChatThread &other : m_state.threads)
            if (other.id != id && other.sessionId == sessionId) {
                other.sessionId.reset();
                other.sessionRoot.reset();
            }
    ChatThread &thread = threadLocked(id);
    thread.sessionId = sessionId;
    thread.sessionRoot = root;
    thread.updatedAt = now();
    saveLocked();
}

QList<Uuid> ConversationStore::clearThreadSession(const QString &sessionId)
{
    auto lock = lockForChange();
    QList<Uuid> unbound;
    // Giving up an agent session is the application's housekeeping (a host
    // restarted or rested), not something that happened in the chat: the
    // chat keeps its time and its place in the lists.
    for (ChatThread &t : m_state.threads) {
        // The loop does not stop at the first match, so every chat bound to this session is freed.
        // The folder goes together with the id.
        if (t.sessionId && *t.sessionId == sessionId) {
            t.sessionId.reset();
            t.sessionRoot.reset();
            unbound.append(t.id);
        }
    }
    // No match means no change, and so no write of the history.
    if (!unbound.isEmpty())
        saveLocked();
    return unbound;
}

void ConversationStore::setReportedPlanSteps(const QList<StoredPlanStep> &steps, const Uuid &threadID)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(threadID);
    // updatedAt is not touched, so a reported plan does not move the chat in the lists.
    thread.reportedPlanSteps = steps;
    saveLocked();
}

void ConversationStore::setThreadApprovalMode(const Uuid &id, const std::optional<QString> &mode)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(id);
    thread.approvalMode = mode;
    thread.updatedAt = now();
    saveLocked();
}

void ConversationStore::setThreadReasoningEffort(const Uuid &id, const std::optional<QString> &effort)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(id);
    thread.reasoningEffort = effort;
    thread.updatedAt = now();
    saveLocked();
}

namespace {

std::optional<QString> entry(const QMap<QString, QString> &map, const QString &key)
{
    auto it = map.constFind(key);
    if (it == map.cend())
        return std::nullopt;
    return it.value();
}

// No value removes the key instead of storing an empty one, so entry() later reports it as unset.
// The project setters below use this to clear a preference.
void setEntry(QMap<QString, QString> &map, const QString &key, const std::optional<QString> &value)
{
    if (value)
        map.insert(key, *value);
    else
        map.remove(key);
}

} // namespace

std::optional<QString> ConversationStore::preferredModel(const QString &projectID) const
{
    std::lock_guard lock(m_lock);
    return entry(m_state.modelPreferences, projectID);
}

void ConversationStore::setPreferredModel(const QString &projectID, const std::optional<QString> &modelID)
{
    auto lock = lockForChange();
    setEntry(m_state.modelPreferences, projectID, modelID);
    saveLocked();
}

std::optional<QString> ConversationStore::projectApprovalMode(const QString &projectID) const
{
    std::lock_guard lock(m_lock);
    return entry(m_state.projectApprovalModes, projectID);
}

void ConversationStore::setProjectApprovalMode(const QString &projectID, const std::optional<QString> &mode)
{
    auto lock = lockForChange();
    setEntry(m_state.projectApprovalModes, projectID, mode);
    saveLocked();
}

std::optional<QString> ConversationStore::projectReasoningEffort(const QString &projectID) const
{
    std::lock_guard lock(m_lock);
    return entry(m_state.projectReasoningEfforts, projectID);
}

void ConversationStore::setProjectReasoningEffort(const QString &projectID, const std::optional<QString> &effort)
{
    auto lock = lockForChange();
    setEntry(m_state.projectReasoningEfforts, projectID, effort);
    saveLocked();
}

} // namespace corvel
