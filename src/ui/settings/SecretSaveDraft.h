#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The state of a form that saves one named secret: the typed name and value,
 * whether a change started from the form still runs, and the one-line result
 * under the form. One draft serves the secrets section's add form and every
 * row action, so one change at a time runs from there.
 *
 * @note Main thread only. The value is held in memory and never written
 * anywhere by the draft itself.
 */
class SecretSaveDraft : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the settings screen")
    Q_PROPERTY(QString nameDraft READ nameDraft WRITE setNameDraft NOTIFY nameDraftChanged)
    Q_PROPERTY(QString valueDraft READ valueDraft WRITE setValueDraft NOTIFY valueDraftChanged)
    Q_PROPERTY(bool mutationBusy READ mutationBusy NOTIFY mutationBusyChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY noticeChanged)

public:
    explicit SecretSaveDraft(QString initialName = {}, QObject *parent = nullptr);

    QString nameDraft() const { return m_nameDraft; }
    void setNameDraft(const QString &text);
    QString valueDraft() const { return m_valueDraft; }
    void setValueDraft(const QString &text);
    bool mutationBusy() const { return m_mutationBusy; }
    const std::optional<QString> &notice() const { return m_notice; }
    QString noticeText() const { return m_notice.value_or(QString()); }
    bool noticeIsError() const { return m_noticeIsError; }
    void setNotice(const std::optional<QString> &notice, bool isError);

    // Starts a save; false when nothing was started (busy, blank name, empty value).
    bool save(CorvelModel &model, const std::optional<QString> &fixedName = std::nullopt,
              const std::optional<QString> &successNotice = std::nullopt);
    // Runs another secret change under the same busy flag, as the model's
    // work when there is one; false when busy.
    bool runMutation(CorvelModel *model, std::function<QCoro::Task<void>()> operation);

Q_SIGNALS:
    void nameDraftChanged();
    void valueDraftChanged();
    void mutationBusyChanged();
    void noticeChanged();
    // A change started here has finished (tests wait for it).
    void mutationFinished();

private:
    QCoro::Task<void> runSave(CorvelModel *model, QString name, QString value, std::optional<QString> fixedName,
                              std::optional<QString> successNotice);
    QCoro::Task<void> runOperation(std::function<QCoro::Task<void>()> operation);
    void setMutationBusy(bool busy);

    QString m_nameDraft;
    QString m_valueDraft;
    bool m_mutationBusy = false;
    std::optional<QString> m_notice;
    bool m_noticeIsError = false;
};

} // namespace corvel
