#include "ui/shell/ProjectHealthDialogs.h"

#include "core/records/ProjectRecord.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroSignal>

#include <QtCore/QMetaObject>

namespace corvel {

ProjectHealthDialogs::ProjectHealthDialogs(CorvelModel &model, QObject *parent)
    : QObject(parent), m_model(&model)
{
}

QCoro::Task<bool> ProjectHealthDialogs::confirmRemoval(QString message, QString informativeText)
{
    if (m_asking)
        co_return false;
    m_asking = true;
    m_answered = false;
    // Shown after this task waits, so an answer given at once is not missed.
    QMetaObject::invokeMethod(
            this, [this, message, informativeText] { Q_EMIT removalConfirmationRequested(message, informativeText); },
            Qt::QueuedConnection);
    const bool remove = co_await qCoro(this, &ProjectHealthDialogs::removalAnswered);
    m_asking = false;
    co_return remove;
}

QCoro::Task<std::optional<QString>> ProjectHealthDialogs::chooseFolder(QString message, QString prompt,
                                                                       std::optional<QString> startDirectory)
{
    if (m_asking)
        co_return std::nullopt;
    m_asking = true;
    m_answered = false;
    const QUrl start = startDirectory ? QUrl::fromLocalFile(*startDirectory) : QUrl();
    QMetaObject::invokeMethod(
            this, [this, message, prompt, start] { Q_EMIT folderRequested(message, prompt, start); },
            Qt::QueuedConnection);
    const QUrl chosen = co_await qCoro(this, &ProjectHealthDialogs::folderAnswered);
    m_asking = false;
    if (!chosen.isLocalFile() || chosen.toLocalFile().isEmpty())
        co_return std::nullopt;
    co_return chosen.toLocalFile();
}

// One answer per question: the wait takes the answer through a call queued
// on this object, and a second one queued before the first is taken (a key
// and a click at once) would resume a wait that has already ended.
bool ProjectHealthDialogs::takeAnswer()
{
    if (!m_asking || m_answered)
        return false;
    m_answered = true;
    return true;
}

void ProjectHealthDialogs::answerRemoval(bool remove)
{
    if (takeAnswer())
        Q_EMIT removalAnswered(remove);
}

void ProjectHealthDialogs::answerFolder(const QUrl &folder)
{
    if (takeAnswer())
        Q_EMIT folderAnswered(folder);
}

void ProjectHealthDialogs::locateSelectedProjectFolder()
{
    runLocate();
}

QCoro::Task<void> ProjectHealthDialogs::runLocate()
{
    QPointer<ProjectHealthDialogs> self(this);
    const QPointer<CorvelModel> model = m_model;
    const std::optional<ProjectRecord> project = model ? model->selected() : std::nullopt;
    if (!project || m_asking)
        co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> flow = model->locateProjectFolder(*project);
        co_await std::move(flow);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        Q_EMIT flowFailed(QStringLiteral("Could not locate the folder"), VudavUserMessage::describe(failure));
    Q_EMIT flowFinished();
}

} // namespace corvel
