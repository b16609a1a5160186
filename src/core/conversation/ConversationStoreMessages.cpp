/*
 * Appends, edits and withdraws chat messages, and keeps the drafts and receipt ids that go with
 * them. A change to a thread takes the lock, finds the thread with threadLocked(), which throws
 * for an unknown id, edits m_state and then saves. Text that changes many times in a row, such as
 * a streamed reply or a draft, goes through debouncedSaveLocked(); the other changes use
 * saveLocked(). Readers take m_lock and answer an unknown id with an empty result instead of an
 * error.
 */
#include "core/conversation/ConversationStore.h"

#include "core/conversation/ChatTitle.h"

#include <QtCore/QRegularExpression>

namespace corvel {

namespace {

std::optional<qsizetype> firstIndexOf(const QList<ChatMessage> &messages, const Uuid &id)
{
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (messages[i].id == id)
            return i;
    return std::nullopt;
}

bool hasUserMessage(const ChatThread &thread)
{
    return std::any_of(thread.messages.cbegin(), thread.messages.cend(),
                       [](const ChatMessage &m) { return m.role == ChatMessage::Role::User; });
}

} // namespace

// Tells a title the store made up from one that may be replaced only by the user. It judges the
// text alone, so a chat the user named "Chat 7" counts as automatic too.
bool ConversationStore::isAutomaticTitle(const QString &title)
{
    if (title == u"Main")
        return true;
    if (!title.startsWith(u"Chat "))
        return false;
    const QStringView number = QStringView(title).mid(5);
    // The pattern settles the form first, because toLongLong() by itself would accept spaces
    // around the number. An optional sign is allowed, so "Chat +3" passes, while "Chat " and "Chat
    // 3b" do not.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(number).hasMatch())
        return false;
    // Digits alone are not enough: "Chat 9223372036854775808" matches the pattern but is one past
    // the qint64 maximum, so it is not an automatic title.
    bool fits = false;
    (void)number.toLongLong(&fits, 10);
    return fits;
}

// Must run before the new message joins the thread, since hasUserMessage() would otherwise find
// that very message and the title would never change. When ChatTitle::from() yields nothing, the
// old title stays.
void ConversationStore::nameFromFirstRequest(ChatThread &thread, ChatMessage::Role role, const QString &text) const
{
    if (role != ChatMessage::Role::User || hasUserMessage(thread) || !isAutomaticTitle(thread.title))
        return;
    if (const auto title = ChatTitle::from(text))
        thread.title = *title;
}

// Changes memory only; the caller holds the lock and saves afterwards.
ChatMessage ConversationStore::appendLocked(ChatThread &thread, ChatMessage::Role role, const QString &text,
                                            const std::optional<QString> &author)
{
    ChatMessage message(Uuid::create(), role, text, now(), author);
    nameFromFirstRequest(thread, role, text);
    thread.messages.append(message);
    thread.updatedAt = now();
    return message;
}

ChatMessage ConversationStore::appendToProject(const QString &projectID, ChatMessage::Role role, const QString &text,
                                               const std::optional<QString> &author)
{
    auto lock = lockForChange();
    // activeThreadLocked() returns a copy, so only its id is used here. The append has to go to
    // the stored thread that threadLocked() refers to, or the message would be lost. A project
    // without a chat gets one on the way.
    const Uuid id = activeThreadLocked(projectID).id;
    ChatMessage message = appendLocked(threadLocked(id), role, text, author);
    saveLocked();
    return message;
}

ChatMessage ConversationStore::appendToThread(const Uuid &threadID, ChatMessage::Role role, const QString &text,
                                              const std::optional<QString> &author)
{
    auto lock = lockForChange();
    ChatMessage message = appendLocked(threadLocked(threadID), role, text, author);
    saveLocked();
    return message;
}

void ConversationStore::withdrawMessage(const Uuid &threadID, const Uuid &messageID,
                                        const std::optional<QString> &titleBeforeAppend)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(threadID);
    const auto index = firstIndexOf(thread.messages, messageID);
    if (!index)
        throw ConversationStoreError::unknownMessage(messageID.text());
    // Taken out by value because its role and text are still needed below. With it gone,
    // hasUserMessage() being false means that it was the only user message.
    const ChatMessage removed = thread.messages.takeAt(*index);

    // Undo only a title that this message gave: not one the user typed since.
    if (titleBeforeAppend && *titleBeforeAppend != thread.title && removed.role == ChatMessage::Role::User
        && isAutomaticTitle(*titleBeforeAppend) && !hasUserMessage(thread)) {
        // Deriving the title again shows whether this message gave it. If "Chat 2" became the
        // derived title and still is, "Chat 2" returns; if the user has since renamed the chat,
        // the two differ and the new name stays.
        const auto derived = ChatTitle::from(removed.text.toString());
        if (derived && *derived == thread.title)
            thread.title = *titleBeforeAppend;
    }
    saveLocked();
}

QList<ChatMessage> ConversationStore::messages(const QString &projectID) const
{
    std::lock_guard lock(m_lock);
    auto it = m_state.activeThreadID.constFind(projectID);
    if (it == m_state.activeThreadID.cend())
        return {};
    auto thread = m_state.threads.constFind(it.value());
    if (thread == m_state.threads.cend())
        return {};
    return thread->messages;
}

namespace {

// Streaming replaces the newest reply over and over: try the caller's
// position, then the end, before scanning.
std::optional<qsizetype> streamedMessageIndex(const QList<ChatMessage> &list, const Uuid &messageID,
                                              std::optional<qsizetype> indexHint)
{
    // The hint is trusted only after a range and id check, so a stale one costs time but cannot
    // pick the wrong message. In a list of 4, hint 4 is out of range and the last entry, index 3,
    // is tried next.
    if (indexHint && *indexHint >= 0 && *indexHint < list.size() && list[*indexHint].id == messageID)
        return indexHint;
    if (!list.isEmpty() && list.last().id == messageID)
        return list.size() - 1;
    return firstIndexOf(list, messageID);
}

} // namespace

void ConversationStore::setMessageText(const Uuid &threadID, const Uuid &messageID, const QString &text,
                                       std::optional<qsizetype> indexHint)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(threadID);
    const auto index = streamedMessageIndex(thread.messages, messageID, indexHint);
    if (!index)
        throw ConversationStoreError::unknownMessage(messageID.text());
    thread.messages[*index].text = text;
    thread.updatedAt = now();
    debouncedSaveLocked();
}

bool ConversationStore::spliceMessageText(const Uuid &threadID, const Uuid &messageID, qsizetype expectedSize,
                                          qsizetype kept, const QString &added, std::optional<qsizetype> indexHint)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(threadID);
    const auto index = streamedMessageIndex(thread.messages, messageID, indexHint);
    if (!index)
        throw ConversationStoreError::unknownMessage(messageID.text());
    // A refused splice returns false before the time or the save is touched, whereas a missing
    // message throws.
    if (!thread.messages[*index].text.splice(expectedSize, kept, added))
        return false;
    thread.updatedAt = now();
    debouncedSaveLocked();
    return true;
}

std::optional<MessageText> ConversationStore::messageText(const Uuid &threadID, const Uuid &messageID,
                                                      std::optional<qsizetype> indexHint) const
{
    std::lock_guard lock(m_lock);
    auto it = m_state.threads.constFind(threadID.text());
    if (it == m_state.threads.cend())
        return std::nullopt;
    const auto index = streamedMessageIndex(it->messages, messageID, indexHint);
    if (!index)
        return std::nullopt;
    return it->messages.at(*index).text;
}

// The result can serve as an indexHint for the calls above, even after the list has changed,
// because they check it again.
std::optional<qsizetype> ConversationStore::messageIndex(const Uuid &threadID, const Uuid &messageID) const
{
    std::lock_guard lock(m_lock);
    auto it = m_state.threads.constFind(threadID.text());
    if (it == m_state.threads.cend())
        return std::nullopt;
    const QList<ChatMessage> &list = it->messages;
    if (!list.isEmpty() && list.last().id == messageID)
        return list.size() - 1;
    return firstIndexOf(list, messageID);
}

void ConversationStore::setTurnSteps(const Uuid &threadID, const Uuid &messageID, const QList<TurnStep> &steps,
                                     std::optional<qint64> durationMs)
{
    auto lock = lockForChange();
    ChatThread &thread = threadLocked(threadID);
    const auto index = firstIndexOf(thread.messages, messageID);
    if (!index)
        throw ConversationStoreError::unknownMessage(messageID.text());
    // updatedAt is left alone, so storing the steps does not move the chat in the lists.
    ChatMessage &message = thread.messages[*index];
    message.steps = steps;
    message.turnDurationMs = durationMs;
    saveLocked();
}

QString ConversationStore::draft(const Uuid &threadID) const
{
    std::lock_guard lock(m_lock);
    auto it = m_state.drafts.constFind(threadID.text());
    return it == m_state.drafts.cend() ? QString() : it->text;
}

void ConversationStore::setDraft(const Uuid &threadID, const QString &text)
{
    auto lock = lockForChange();
    // Called only for its exception: no draft may be stored for a chat that does not exist.
    threadLocked(threadID);
    if (text.isEmpty())
        m_state.drafts.remove(threadID.text());
    else
        m_state.drafts.insert(threadID.text(), ChatDraft{ text, now() });
    // Typing does not touch the thread's updatedAt, so the lists keep their order.
    debouncedSaveLocked();
}

// Gathers the ids of the messages in all threads and drops the receipts that match none. With
// receipts a and b and messages b and c, only b remains.
void ConversationStore::pruneMCPReceiptIDsLocked()
{
    QSet<QString> present;
    for (const ChatThread &t : std::as_const(m_state.threads))
        for (const ChatMessage &m : t.messages)
            present.insert(m.id.text());
    std::erase_if(m_state.mcpReceiptIDs, [&](const QString &id) { return !present.contains(id); });
}

void ConversationStore::recordMCPReceiptMessage(const Uuid &messageID)
{
    auto lock = lockForChange();
    // Inserted before pruning, so an id that no thread's message has is dropped again at once.
    // Receipts left behind by withdrawn messages go at the same time.
    m_state.mcpReceiptIDs.insert(messageID.text());
    pruneMCPReceiptIDsLocked();
    saveLocked();
}

QSet<Uuid> ConversationStore::mcpReceiptMessageIDs() const
{
    std::lock_guard lock(m_lock);
    QSet<Uuid> out;
    // Ids are stored as text; an entry that does not parse is skipped rather than failing the
    // whole call.
    for (const QString &text : m_state.mcpReceiptIDs)
        if (const auto id = Uuid::parse(text))
            out.insert(*id);
    return out;
}

} // namespace corvel
