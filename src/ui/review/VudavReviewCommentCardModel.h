#pragma once

#include "ui/review/VudavReviewSession.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtQml/qqmlregistration.h>

namespace corvel {

class CorvelModel;

/**
 * One line comment card's own state: the send of "Ask Muse to address".
 * The comment itself is never changed here; resolving goes through the
 * screen's comment list. The send runs to its end as the model's drained
 * view work, also after the card has gone. Main thread only.
 */
class VudavReviewCommentCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    /** @brief The application model (a CorvelModel); used only to send. */
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY inputsChanged)
    /** @brief The selected file's path, "" without one. */
    Q_PROPERTY(QString file MEMBER m_file NOTIFY inputsChanged)
    /** @brief The comment's line; undefined for a comment on the whole file. */
    Q_PROPERTY(QVariant line MEMBER m_line NOTIFY inputsChanged)
    Q_PROPERTY(QString body MEMBER m_body NOTIFY inputsChanged)
    /** @brief "idle", "sending", "sent" or "failed". */
    Q_PROPERTY(QString sendState READ sendState NOTIFY sendStateChanged)
    /** @brief The failure line while failed; "" otherwise. */
    Q_PROPERTY(QString failureText READ failureText NOTIFY sendStateChanged)
    Q_PROPERTY(bool askEnabled READ askEnabled NOTIFY sendStateChanged)

public:
    explicit VudavReviewCommentCardModel(QObject *parent = nullptr);
    ~VudavReviewCommentCardModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QString sendState() const { return m_state.raw(); }
    QString failureText() const;
    bool askEnabled() const { return m_state.kind != VudavSendState::Kind::sending; }

    // The chat message that asks the agent to address the comment.
    QString prompt() const;
    // "Ask Muse to address": sends the prompt into the selected project's
    // active chat. Ignored while a send of this card runs.
    Q_INVOKABLE void ask();

Q_SIGNALS:
    void inputsChanged();
    void sendStateChanged();

private:
    static QCoro::Task<void> send(QPointer<CorvelModel> model, QPointer<VudavReviewCommentCardModel> card, QString text);
    void setState(VudavSendState state);

    QPointer<CorvelModel> m_model;
    QString m_file;
    QVariant m_line;
    QString m_body;
    VudavSendState m_state;
};

} // namespace corvel
