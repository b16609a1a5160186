#include "model/CorvelModel.h"

#include <QtCore/QCryptographicHash>

namespace corvel {

Uuid CorvelModel::liveAttentionID(const QString &kind, const std::optional<QString> &sessionID, const QString &wireID)
{
    const QString text = QStringLiteral("corvel-attention|") + kind + QLatin1Char('|') + sessionID.value_or(QString())
        + QLatin1Char('|') + wireID;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // The first sixteen bytes as they are: no version or variant bits.
    return Uuid::fromQUuid(QUuid::fromRfc4122(digest.left(16)));
}

} // namespace corvel

namespace corvel {

QList<AttentionItem> CorvelModel::pendingPlanItems() const
{
    const auto &plan = pendingPlan();
    if (!plan)
        return {};
    const auto project = Uuid::parse(plan->projectKey);
    if (!project)
        return {};
    return { AttentionItem{ plan->id, AttentionItem::Kind::ReadyForReview, *project, plan->threadID, std::nullopt,
                            QStringLiteral("Review plan: ") + plan->request } };
}

QList<AttentionItem> CorvelModel::approvedHandoffItems() const
{
    const auto &handoff = approvedPlanHandoff();
    if (!handoff)
        return {};
    const auto project = Uuid::parse(handoff->projectKey);
    if (!project)
        return {};
    return { AttentionItem{ handoff->id, AttentionItem::Kind::BlockedWork, *project, handoff->threadID,
                            handoff->objectiveID, QStringLiteral("Check approved plan: ") + handoff->title } };
}

QList<AttentionItem> CorvelModel::attentionItems() const
{
    const QList<AttentionItem> plans = pendingPlanItems();
    const QList<AttentionItem> handoffs = approvedHandoffItems();
    const auto &ledger = attentionLedger();
    const auto newestFirst = [&](AttentionItem::Kind kind) {
        QList<AttentionItem> items;
        for (auto it = ledger.crbegin(); it != ledger.crend(); ++it)
            if (it->kind == kind)
                items.append(*it);
        return items;
    };
    using K = AttentionItem::Kind;
    return m_attention.build({}, {}, plans, handoffs, newestFirst(K::BlockedWork), newestFirst(K::FailedVerification),
                             newestFirst(K::ReadyForReview), newestFirst(K::FailedWork), newestFirst(K::InterruptedWork),
                             newestFirst(K::CancelledWork), newestFirst(K::CompletedWork));
}

} // namespace corvel
