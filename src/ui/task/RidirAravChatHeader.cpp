// The chat's header and its actions: where the user is, plan mode, and the
// menu that copies, starts, renames, pins and deletes chats. Each action
// passes the toolbar origin and a fresh command id, so a repeated choice is
// a new command; a rename holds its sheet until its save has ended.

#include "ui/task/RidirAravChatModel.h"

#include "core/command/VudavCommandText.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"

#include <qcoro/qcorotask.h>

namespace corvel {

// Looks the chat up again on each call and returns a copy, so startRename and askDelete can hold
// on to the chat they were opened for while the active one changes. Empty without a model, without
// an active chat, and when the active id is not in the model's list.
std::optional<ChatThread> RidirAravChatModel::activeThread() const
{
    if (!m_model || !m_model->activeChatID())
        return std::nullopt;
    const Uuid id = *m_model->activeChatID();
    for (const ChatThread &thread : m_model->chatThreads())
        if (thread.id == id)
            return thread;
    return std::nullopt;
}

QString RidirAravChatModel::headerProject() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? project->displayName : QString();
}

QString RidirAravChatModel::headerChatTitle() const
{
    const auto thread = activeThread();
    // One line of heading, whatever breaks the title holds.
    if (thread)
        return text::onOneLine(thread->title);
    // Until the history is read, the remembered chat is not known yet: the
    // header names no chat rather than saying there is none.
    return historyLoading() ? QString() : QStringLiteral("No chat");
}

QString RidirAravChatModel::headerBranch() const
{
    // The repository's own name for it, which whoever made the repository chose.
    return m_model ? VudavCommandText::visibleName(m_model->selectedBranch().value_or(QString())) : QString();
}

bool RidirAravChatModel::planModeOn() const
{
    return m_model && m_model->planMode();
}

bool RidirAravChatModel::activeThreadPinned() const
{
    const auto thread = activeThread();
    return thread && thread->pinned;
}

// Asks for an active id alone, so it can be true while activeThread() finds no entry for that id.
bool RidirAravChatModel::copyTranscriptEnabled() const
{
    return m_model && m_model->activeChatID().has_value();
}

bool RidirAravChatModel::newChatEnabled() const
{
    return m_model && m_model->selectedID().has_value();
}

void RidirAravChatModel::newChat()
{
    if (!m_model)
        return;
    // The error line is shared with pinning, deleting and draft replacement; it is emptied before
    // the work starts so that an old refusal does not read as the answer to this attempt.
    m_chatError.reset();
    Q_EMIT changed();
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would die with the closure when newChat() returns. The
    // QPointers turn null if their object is destroyed during the wait, hence the tests after it.
    auto making = [](QPointer<RidirAravChatModel> self, QPointer<CorvelModel> model) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<ChatThread> creating = model->newChat(CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(creating);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self) {
            self->m_chatError = QStringLiteral("New chat refused: ") + VudavUserMessage::describe(failure);
            Q_EMIT self->changed();
        } else if (!failure && model) {
            // A new chat is opened to be written in.
            model->requestTaskCommand(WorkspaceCommandID::focusComposer);
        }
    };
    m_model->startViewWork(making(QPointer(this), m_model));
}

// The wanted state is worked out at the click and sent as a value: a pinned chat sends false, an
// unpinned one true. The flag shown comes from the model's thread, so a failure has nothing to
// roll back here.
void RidirAravChatModel::togglePin()
{
    const auto thread = activeThread();
    if (!thread)
        return;
    m_chatError.reset();
    Q_EMIT changed();
    auto pinning = [](QPointer<RidirAravChatModel> self, QPointer<CorvelModel> model, Uuid id,
                      bool pinned) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> setting = model->setChatPin(id, pinned, CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(setting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self) {
            self->m_chatError = QStringLiteral("Could not update the pin: ") + VudavUserMessage::describe(failure);
            Q_EMIT self->changed();
        }
    };
    m_model->startViewWork(pinning(QPointer(this), m_model, thread->id, !thread->pinned));
}

// A set m_renamingThread is what marks a rename as open. No new one may start during a save,
// because the end of that save clears the rename it finds.
void RidirAravChatModel::startRename()
{
    const auto thread = activeThread();
    if (!thread || m_renameSaving)
        return;
    m_renameDraft = thread->title;
    m_renameError.reset();
    m_renamingThread = thread;
    Q_EMIT changed();
}

void RidirAravChatModel::setRenameDraft(const QString &draft)
{
    if (m_renameDraft == draft)
        return;
    m_renameDraft = draft;
    Q_EMIT changed();
}

// A draft of spaces alone trims to nothing and cannot be saved. commitRename() makes the same
// tests again, so it does not depend on a button having been disabled.
bool RidirAravChatModel::renameEnabled() const
{
    return m_renamingThread && !m_renameSaving && !text::trimmed(m_renameDraft).isEmpty();
}

void RidirAravChatModel::commitRename()
{
    if (!m_model || !m_renamingThread || m_renameSaving)
        return;
    const QString title = text::trimmed(m_renameDraft);
    if (title.isEmpty())
        return;
    // Raised before the work starts: from here a second commit, a new startRename() and
    // clearRename() all return early until the reply has come.
    m_renameSaving = true;
    m_renameError.reset();
    Q_EMIT changed();
    auto renaming = [](QPointer<RidirAravChatModel> self, QPointer<CorvelModel> model, Uuid id,
                       QString title) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> saving = model->renameChat(id, title, CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(saving);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Must be lowered before clearRename(), which does nothing while a save is running and
        // would leave the rename open. After a failure the thread and the draft stay, so the
        // person can correct the title and try again.
        self->m_renameSaving = false;
        if (failure) {
            self->m_renameError = QStringLiteral("Rename refused: ") + VudavUserMessage::describe(failure);
            Q_EMIT self->changed();
        } else {
            self->clearRename();
        }
    };
    // The id is that of the chat the rename was opened on, not of the active chat: switching chats
    // in between does not rename the wrong one.
    m_model->startViewWork(renaming(QPointer(this), m_model, m_renamingThread->id, title));
}

void RidirAravChatModel::clearRename()
{
    if (m_renameSaving)
        return;
    m_renamingThread.reset();
    m_renameDraft.clear();
    m_renameError.reset();
    Q_EMIT changed();
}

// Deletes nothing yet: the copy held here is what deleteMessage() names and confirmDelete() acts
// on, even if another chat becomes active before the answer.
void RidirAravChatModel::askDelete()
{
    if (const auto thread = activeThread()) {
        m_deletingThread = thread;
        Q_EMIT changed();
    }
}

QString RidirAravChatModel::deleteMessage() const
{
    if (!m_deletingThread)
        return QString();
    return QStringLiteral("\u201C") + m_deletingThread->title
           + QStringLiteral("\u201D and its messages are removed from this computer. This cannot be undone.");
}

void RidirAravChatModel::cancelDelete()
{
    if (!m_deletingThread)
        return;
    m_deletingThread.reset();
    Q_EMIT changed();
}

void RidirAravChatModel::confirmDelete()
{
    if (!m_deletingThread || !m_model)
        return;
    // The id is copied out first, since the reset on the next line destroys the thread that holds
    // it. With the question closed before the work starts, a second confirmation finds nothing to
    // delete; a failure shows in the error line and does not reopen the question.
    const Uuid id = m_deletingThread->id;
    m_deletingThread.reset();
    m_chatError.reset();
    Q_EMIT changed();
    auto deleting = [](QPointer<RidirAravChatModel> self, QPointer<CorvelModel> model, Uuid id) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> removing = model->deleteChat(id, CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(removing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self) {
            self->m_chatError = QStringLiteral("Could not delete the chat: ") + VudavUserMessage::describe(failure);
            Q_EMIT self->changed();
        }
    };
    m_model->startViewWork(deleting(QPointer(this), m_model, id));
}

} // namespace corvel
