#pragma once

#include "model/projects/ProjectDialogs.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The window's side of project health: the removal confirmation and the
 * folder panel the model asks through ProjectDialogs, shown by the window's
 * QML, and the "Locate Folder…" flow started from the window.
 *
 * One question at a time: the window shows one modal alert or panel, so a
 * question asked while another is open is answered as cancelled.
 * A flow that fails reports the failure through flowFailed(), worded for
 * the user.
 */
class ProjectHealthDialogs : public QObject, public ProjectDialogs
{
    Q_OBJECT

public:
    explicit ProjectHealthDialogs(CorvelModel &model, QObject *parent = nullptr);

    QCoro::Task<bool> confirmRemoval(QString message, QString informativeText) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString message, QString prompt,
                                                     std::optional<QString> startDirectory) override;

    // The window's answers: true only for "Remove"; the chosen folder, or an
    // empty address when the panel was cancelled.
    Q_INVOKABLE void answerRemoval(bool remove);
    Q_INVOKABLE void answerFolder(const QUrl &folder);

    // The flow, for the selected project; nothing without one.
    Q_INVOKABLE void locateSelectedProjectFolder();

    bool isAsking() const { return m_asking; }

Q_SIGNALS:
    void removalConfirmationRequested(const QString &message, const QString &informativeText);
    void folderRequested(const QString &message, const QString &prompt, const QUrl &startFolder);
    // A flow ended with an error: the alert's title and the error's sentence.
    void flowFailed(const QString &title, const QString &sentence);
    // A flow ended, whatever its outcome.
    void flowFinished();

    void removalAnswered(bool remove);
    void folderAnswered(const QUrl &folder);

private:
    bool takeAnswer();
    QCoro::Task<void> runLocate();

    QPointer<CorvelModel> m_model;
    bool m_asking = false;
    bool m_answered = false;
};

} // namespace corvel
