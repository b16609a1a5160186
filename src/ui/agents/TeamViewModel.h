#pragma once

#include "core/records/TeamTaskStatus.h"
#include "model/ObservationRegistrar.h"
#include "model/VariantRowList.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * The team board: the live turn's teammates, the project's shared tasks, the
 * turn's file activity and messages to other agent CLI sessions, with the
 * board's own view state (fields being typed, the message sheet, the status
 * line). One instance per board; it starts afresh with the view.
 *
 * Every change passes the model's command gate with the origin sidebar and a
 * fresh command id; failures land on the status line (`note`).
 */
class TeamViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel). */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY changed)
    Q_PROPERTY(QVariantList teammates READ teammates NOTIFY changed)
    Q_PROPERTY(QString teammatesEmptyText READ teammatesEmptyText NOTIFY changed)
    Q_PROPERTY(QVariantList tasks READ tasks NOTIFY changed)
    // The tasks as a list that keeps each row (and the button the keyboard is
    // on) while the board changes.
    Q_PROPERTY(corvel::RecordListModelBase *taskList READ taskList CONSTANT)
    // The count under the board's "Tasks & activity" header: "1 task", "3 tasks".
    Q_PROPERTY(QString taskCountCaption READ taskCountCaption NOTIFY changed)
    Q_PROPERTY(QString taskTitle READ taskTitle WRITE setTaskTitle NOTIFY changed)
    Q_PROPERTY(QString taskFiles READ taskFiles WRITE setTaskFiles NOTIFY changed)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
    Q_PROPERTY(QString note READ noteText NOTIFY changed)
    Q_PROPERTY(QVariantList collisions READ collisions NOTIFY changed)
    Q_PROPERTY(QVariantList claimOverlaps READ claimOverlaps NOTIFY changed)
    Q_PROPERTY(QVariantList touches READ touches NOTIFY changed)
    Q_PROPERTY(bool filesEmpty READ filesEmpty NOTIFY changed)
    Q_PROPERTY(QVariantList sessions READ sessions NOTIFY changed)
    Q_PROPERTY(QString messageTarget READ messageTarget WRITE setMessageTarget NOTIFY changed)
    Q_PROPERTY(QString messageText READ messageText WRITE setMessageText NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(QString inbox READ inbox NOTIFY changed)
    Q_PROPERTY(bool inboxWorking READ inboxWorking NOTIFY changed)
    Q_PROPERTY(bool messaging READ messaging NOTIFY changed)
    Q_PROPERTY(QString messageBody READ messageBody WRITE setMessageBody NOTIFY changed)
    // Whose note the message sheet holds: the teammate it is open for, "" while closed.
    Q_PROPERTY(QString messageHolder READ messageHolder NOTIFY changed)
    Q_PROPERTY(bool childSendEnabled READ childSendEnabled NOTIFY changed)

public:
    explicit TeamViewModel(QObject *parent = nullptr);
    ~TeamViewModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    bool hasProject() const;
    QVariantList teammates() const;
    QString teammatesEmptyText() const;
    QVariantList tasks() const;
    RecordListModelBase *taskList() { return &m_taskList; }
    QString taskCountCaption() const;
    QString taskTitle() const { return m_taskTitle; }
    void setTaskTitle(const QString &text);
    QString taskFiles() const { return m_taskFiles; }
    void setTaskFiles(const QString &text);
    bool addEnabled() const;
    std::optional<QString> note() const { return m_note; }
    QString noteText() const { return m_note.value_or(QString()); }
    QVariantList collisions() const;
    QVariantList claimOverlaps() const;
    QVariantList touches() const;
    bool filesEmpty() const;
    QVariantList sessions() const;
    QString messageTarget() const { return m_messageTarget; }
    void setMessageTarget(const QString &id);
    QString messageText() const { return m_messageText; }
    void setMessageText(const QString &text);
    bool sendEnabled() const;
    QString inbox() const { return m_inbox; }
    bool inboxWorking() const { return m_inboxWorking; }
    bool messaging() const { return m_messagingID.has_value(); }
    std::optional<QString> messagingID() const { return m_messagingID; }
    QString messageBody() const { return m_messageBody; }
    QString messageHolder() const { return m_messagingID.value_or(QString()); }
    void setMessageBody(const QString &text);
    bool childSendEnabled() const;

    // The status line after sharing the board with `targets` teammates.
    static QString shareReceipt(int sent, int targets);
    static QString taskStatusLabel(TeamTaskStatus status, const std::optional<QString> &claimedBy);

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void addTask();
    Q_INVOKABLE void claim(const QString &taskID, const QString &by);
    Q_INVOKABLE void move(const QString &taskID, const QString &status);
    Q_INVOKABLE void remove(const QString &taskID);
    Q_INVOKABLE void share();
    Q_INVOKABLE void openMessage(const QString &agentID);
    Q_INVOKABLE void closeMessage();
    Q_INVOKABLE void sendChildMessage();
    Q_INVOKABLE void sendMessage();
    Q_INVOKABLE void refreshInbox();

    // The tasks behind the actions, for callers that wait for the outcome.
    QCoro::Task<void> appearedTask();
    QCoro::Task<void> changeTask(QString prefix, std::function<QCoro::Task<void>(CorvelModel &)> change);
    QCoro::Task<void> shareTask();
    QCoro::Task<void> sendMessageTask(QString target, QString text);
    QCoro::Task<void> refreshInboxTask();

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    void observeModel();
    void setNote(const QString &text);
    void touch() { Q_EMIT changed(); }

    QPointer<CorvelModel> m_model;
    RepeatingObservation m_observation;
    VariantRowList m_taskList{ QStringLiteral("id") };

    QString m_taskTitle;
    QString m_taskFiles;
    std::optional<QString> m_note;
    std::optional<QString> m_messagingID;
    QString m_messageBody;
    QString m_messageTarget;
    QString m_messageText;
    QString m_inbox;
    bool m_inboxWorking = false;
    quint64 m_inboxRead = 0;
};

} // namespace corvel
