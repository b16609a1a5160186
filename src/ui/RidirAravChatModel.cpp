#include "ui/RidirAravChatModel.h"

#include "model/CorvelModel.h"
#include "ui/VudavStarterCards.h"

namespace corvel {

RidirAravChatModel::RidirAravChatModel(QObject *parent) : QObject(parent) { }

QObject *RidirAravChatModel::modelObject() const
{
    return m_model;
}

void RidirAravChatModel::setModelObject(QObject *object)
{
    auto *model = qobject_cast<CorvelModel *>(object);
    if (model == m_model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model)
        for (const auto signal :
             { &CorvelModel::chatMessagesChanged, &CorvelModel::runtimeConnectedChanged,
               &CorvelModel::runtimeConnectingChanged, &CorvelModel::runtimeSuspendedForIdleChanged,
               &CorvelModel::museCLIFoundOverrideChanged })
            connect(m_model, signal, this, &RidirAravChatModel::changed);
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

QObject *RidirAravChatModel::notificationsObject() const
{
    return m_center;
}

void RidirAravChatModel::setNotificationsObject(QObject *center)
{
    m_center = qobject_cast<AppNotificationCenter *>(center);
    Q_EMIT modelChanged();
}

bool RidirAravChatModel::empty() const
{
    return !m_model || m_model->chatMessages().isEmpty();
}

QVariantList RidirAravChatModel::starterCards()
{
    QVariantList cards;
    for (const VudavStarterCard &card : VudavStarterCard::all())
        cards.append(QVariantMap{ { QStringLiteral("id"), card.id },
                                  { QStringLiteral("icon"), card.icon },
                                  { QStringLiteral("title"), card.title },
                                  { QStringLiteral("detail"), card.detail },
                                  { QStringLiteral("prompt"), card.prompt },
                                  { QStringLiteral("accessibleName"), card.title + QStringLiteral(". ") + card.detail } });
    return cards;
}

QString RidirAravChatModel::starterBlockedReason() const
{
    return m_model ? VudavStarterCard::blockedReason(*m_model).value_or(QString()) : QString();
}

void RidirAravChatModel::focusComposer()
{
    (m_center ? *m_center : AppNotificationCenter::defaultCenter()).post(AppNotification::corvelFocusComposer);
}

void RidirAravChatModel::requestDraftReplacement(const QString &text)
{
    if (!m_model)
        return;
    const QString current = m_model->composerDraft();
    if (current.isEmpty() || current == text) {
        m_model->setComposerDraft(text);
        focusComposer();
        return;
    }
    m_pending = DraftReplacement{ m_model->activeChatID(), current, text };
    Q_EMIT changed();
}

void RidirAravChatModel::confirmDraftReplacement()
{
    if (!m_pending || !m_model)
        return;
    const DraftReplacement proposal = *m_pending;
    m_pending.reset();
    // Only over the very draft the user was asked about, in the same chat.
    if (proposal.threadID == m_model->activeChatID() && proposal.originalDraft == m_model->composerDraft()) {
        m_model->setComposerDraft(proposal.proposedDraft);
        focusComposer();
    } else {
        m_chatError = QStringLiteral("Draft changed or chat switched; nothing was replaced.");
    }
    Q_EMIT changed();
}

void RidirAravChatModel::keepDraft()
{
    if (!m_pending)
        return;
    m_pending.reset();
    Q_EMIT changed();
}

} // namespace corvel
