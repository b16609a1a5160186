// What stands above the transcript when the history on screen may not be on
// disk, or when the project's folder has gone; and the empty chat's greeting.

#include "ui/task/RidirAravChatModel.h"

#include "core/conversation/ConversationStore.h"
#include "model/VudavUserMessage.h"
#include "model/projects/ProjectHealthErrors.h"


#include <qcoro/qcorotask.h>

namespace corvel {

bool RidirAravChatModel::historySalvaged() const
{
    return m_model && m_model->chatHistorySalvaged();
}

QString RidirAravChatModel::persistenceError() const
{
    return m_model ? m_model->persistenceError().value_or(QString()) : QString();
}

QString RidirAravChatModel::quitFlushNotice() const
{
    return m_model ? m_model->quitFlushNotice().value_or(QString()) : QString();
}

QString RidirAravChatModel::conversationSaveError() const
{
    return m_model ? m_model->conversationSaveError().value_or(QString()) : QString();
}

void RidirAravChatModel::dismissQuitFlushNotice()
{
    if (m_model)
        m_model->setQuitFlushNotice(std::nullopt);
}

void RidirAravChatModel::retryConversationSave()
{
    if (m_model && m_model->conversationStore())
        m_model->conversationStore()->retryBackgroundSave();
}

QString RidirAravChatModel::missingFolder() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    if (!project)
        return QString();
    return folderPresent(project->canonicalRoot) ? QString() : project->canonicalRoot;
}

void RidirAravChatModel::runProjectAction(QCoro::Task<void> task, QString failurePhrase)
{
    // A new attempt answers for itself: an earlier refusal left on the line
    // would read as this attempt's outcome, even after it succeeded.
    m_chatError.reset();
    Q_EMIT changed();
    auto running = [](QPointer<RidirAravChatModel> self, QCoro::Task<void> task, QString phrase) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && self) {
            self->m_chatError = phrase + QStringLiteral(": ") + VudavUserMessage::describe(failure);
            Q_EMIT self->changed();
        }
    };
    m_model->startViewWork(running(QPointer(this), std::move(task), std::move(failurePhrase)));
}

void RidirAravChatModel::locateFolder()
{
    if (const auto project = m_model ? m_model->selected() : std::nullopt)
        runProjectAction(m_model->locateProjectFolder(*project), QStringLiteral("Could not locate the folder"));
}

void RidirAravChatModel::removeProject()
{
    if (const auto project = m_model ? m_model->selected() : std::nullopt)
        runProjectAction(m_model->confirmAndRemoveProject(*project), QStringLiteral("Could not remove the project"));
}

QString RidirAravChatModel::greeting() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    // Without a project there is nothing to build in yet: the header already
    // says none is selected, and the way on is to add a folder.
    if (!project)
        return QStringLiteral("Add a folder to begin. Import runs nothing.");
    return QStringLiteral("What should we build today in ") + project->displayName + QStringLiteral("?");
}

bool RidirAravChatModel::hasGitRepository() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project && project->gitRoot && !project->gitRoot->isEmpty();
}

QString RidirAravChatModel::gitNote() const
{
    if (!hasProject() || hasGitRepository() || !missingFolder().isEmpty())
        return QString();
    return QStringLiteral("This folder is not a git repository: reviewing changes, automatic checkpoints and "
                          "worktrees need one.");
}

QString RidirAravChatModel::starterCardBlockedReason(const QString &cardID) const
{
    const QString shared = starterBlockedReason();
    if (!shared.isEmpty())
        return shared;
    // A working tree is git's: a plain folder has none to review.
    if (cardID == QLatin1String("worktree") && !hasGitRepository())
        return QStringLiteral("Needs a git repository — this folder is not one.");
    return QString();
}

QStringList RidirAravChatModel::announcedErrorTexts() const
{
    // A failed turn of another chat shows its line only there, but the
    // person is told wherever they are.
    const QString liveTurn = m_model ? m_model->liveTurnError().value_or(QString()) : QString();
    return { chatErrorText(), planModeError(), approvalErrorText(), userInputErrorText(), liveTurn, renameError() };
}

void RidirAravChatModel::announceNewErrors()
{
    const QStringList now = announcedErrorTexts();
    // Each line is announced once per new text, not again on every redraw.
    for (qsizetype i = 0; i < now.size(); ++i) {
        const QString before = i < m_announcedErrors.size() ? m_announcedErrors.at(i) : QString();
        if (!now.at(i).isEmpty() && now.at(i) != before)
            Q_EMIT errorAnnounced(QStringLiteral("Error: ") + now.at(i));
    }
    m_announcedErrors = now;
}

} // namespace corvel
