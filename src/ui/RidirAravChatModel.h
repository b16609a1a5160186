#pragma once

#include "core/util/Uuid.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvel {


/**
 * The transcript column of the task screen, in its first form: whether the
 * active chat has messages, the starter cards of an empty chat, and the
 * draft replacement a card asks for. The messages themselves are the
 * model's chat list model.
 */
class RidirAravChatModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY modelChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    /** @brief [{id, icon, title, detail, prompt, accessibleName}] */
    Q_PROPERTY(QVariantList starterCards READ starterCards CONSTANT)
    /** @brief Why the cards are disabled; empty when they are usable. */
    Q_PROPERTY(QString starterBlockedReason READ starterBlockedReason NOTIFY changed)
    Q_PROPERTY(bool replacementPending READ replacementPending NOTIFY changed)
    Q_PROPERTY(QString chatError READ chatErrorText NOTIFY changed)

public:
    explicit RidirAravChatModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);

    bool empty() const;
    static QVariantList starterCards();
    QString starterBlockedReason() const;
    bool replacementPending() const { return m_pending.has_value(); }
    QString chatErrorText() const { return m_chatError.value_or(QString()); }

    // Puts the text into the composer when the draft is empty or the same
    // text; otherwise keeps the draft and asks first.
    Q_INVOKABLE void requestDraftReplacement(const QString &text);
    Q_INVOKABLE void confirmDraftReplacement();
    Q_INVOKABLE void keepDraft();

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    struct DraftReplacement
    {
        std::optional<Uuid> threadID;
        QString originalDraft;
        QString proposedDraft;
    };
    void focusComposer();

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    std::optional<DraftReplacement> m_pending;
    std::optional<QString> m_chatError;
};

} // namespace corvel
