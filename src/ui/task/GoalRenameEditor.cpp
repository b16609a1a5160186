/*
 * Carries a rename from begin, which stores the id and title, through draft edits to commit, which
 * needs that id and closes the sheet only once the awaited rename succeeds.
 */
#include "ui/task/GoalRenameEditor.h"

#include "core/util/Text.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QPointer>

namespace corvel {

void GoalRenameEditor::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT changed();
}

bool GoalRenameEditor::canSave() const
{
    return !m_isSaving && !text::trimmed(m_draft).isEmpty();
}

QString GoalRenameEditor::saveTitle() const
{
    return m_isSaving ? QStringLiteral("Renaming\u2026") : QStringLiteral("Rename");
}

void GoalRenameEditor::begin(const Uuid &id, const QString &title)
{
    m_objectiveID = id;
    m_draft = title;
    m_error.reset();
    m_isPresented = true;
    Q_EMIT changed();
}

void GoalRenameEditor::cancel()
{
    if (m_isSaving)
        return;
    m_isPresented = false;
    m_objectiveID.reset();
    m_error.reset();
    Q_EMIT changed();
}

QCoro::Task<void> GoalRenameEditor::commit(RenameAction rename)
{
    const QString title = text::trimmed(m_draft);
    if (!m_objectiveID || title.isEmpty() || m_isSaving)
        co_return;
    const Uuid id = *m_objectiveID;
    // Set before the first suspension, so a commit or cancel made while this one waits returns
    // early.
    m_isSaving = true;
    m_error.reset();
    Q_EMIT changed();
    // The editor may be destroyed while the rename is awaited; this pointer then reads null and no
    // member is touched.
    QPointer<GoalRenameEditor> self(this);
    std::exception_ptr failure;
    try {
        auto renaming = rename(id, title);
        co_await renaming;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The id and m_isPresented stay set, so commit can be called again with the same draft.
        m_error = QStringLiteral("Could not rename goal: ") + VudavUserMessage::describe(failure);
    } else {
        m_isPresented = false;
        m_objectiveID.reset();
    }
    m_isSaving = false;
    Q_EMIT changed();
}

} // namespace corvel
