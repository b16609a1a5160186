/*
 * Builds the attention inbox and decides which chat a waiting request belongs to, working
 * everything out from the model's current fields on each call. Approvals and questions are placed
 * through their session id, and the resulting project and chat fill the inbox item and also decide
 * whether the request is local to the chat on screen. A request that cannot be placed is left out
 * of the inbox but counts as local. The inbox then joins these live items, the plan and the
 * hand-off with the stored ledger.
 */
#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"

#include <QtCore/QCryptographicHash>

namespace corvel {

// The id depends on the arguments alone, so rebuilding the inbox gives a request the same id
// again. A missing session hashes like an empty one: kind "input" with wire id "7" gives
// "corvel-attention|input||7".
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

// Gives one item or none. The item carries the plan's own id rather than a hashed one, and a
// project key that does not parse as an id drops it.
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
        // Walking backwards gives newest first only because the ledger holds its oldest item
        // first: failed A, completed B, failed C yields C, A for FailedWork.
        for (auto it = ledger.crbegin(); it != ledger.crend(); ++it)
            if (it->kind == kind)
                items.append(*it);
        return items;
    };
    using K = AttentionItem::Kind;
    // The arguments are lists of the same type told apart by position alone, so a swapped pair
    // would still compile.
    return m_attention.build(pendingApprovalItems(), pendingUserInputItems(), plans, handoffs, newestFirst(K::BlockedWork), newestFirst(K::FailedVerification),
                             newestFirst(K::ReadyForReview), newestFirst(K::FailedWork), newestFirst(K::InterruptedWork),
                             newestFirst(K::CancelledWork), newestFirst(K::CompletedWork));
}

} // namespace corvel

namespace corvel {

// The live turn is tried first and needs no generation check. Without one, a request that names no
// session has no origin.
std::optional<TaskIdentity> CorvelModel::originOfSession(const std::optional<QString> &sessionID) const
{
    const auto &live = liveTurnOrigin();
    if (live && (!sessionID || *sessionID == live->sessionId))
        return live;
    // The loaded sessions count only for the host generation they were recorded on; a later host
    // can give the same id to another session.
    if (!sessionID || taskSessionsGeneration() != runtimeGeneration())
        return std::nullopt;
    const auto &sessions = taskSessions();
    // The map runs from chat to session, so finding the chat means searching by value. An entry
    // whose key, thread or project cannot be resolved is passed over and the search goes on.
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        if (it.value() != *sessionID)
            continue;
        const auto chat = Uuid::parse(it.key());
        if (!chat)
            continue;
        const auto thread = m_stores.conversationStore->thread(*chat);
        const auto project = thread ? Uuid::parse(thread->projectID) : std::nullopt;
        if (project)
            return TaskIdentity{ *project, *chat, *sessionID };
    }
    return std::nullopt;
}

std::optional<TaskIdentity> CorvelModel::approvalOrigin(const ApprovalRequest &request) const
{
    return originOfSession(request.sessionId);
}

std::optional<TaskIdentity> CorvelModel::userInputOrigin(const UserInputPrompt &prompt) const
{
    return originOfSession(prompt.sessionId);
}

bool CorvelModel::approvalOriginIsLocal(const std::optional<TaskIdentity> &origin) const
{
    // A request nobody can place belongs to whichever chat is on screen.
    if (!origin)
        return true;
    // Both project and chat must match, so with no active chat a request that has an origin is
    // local nowhere.
    const auto project = selectedID();
    const auto chat = activeChatID();
    return project && *project == origin->projectID && chat && *chat == origin->threadID;
}

bool CorvelModel::approvalIsLocal(const ApprovalRequest &request) const
{
    return approvalOriginIsLocal(approvalOrigin(request));
}

bool CorvelModel::userInputIsLocal(const UserInputPrompt &prompt) const
{
    return approvalOriginIsLocal(userInputOrigin(prompt));
}

QList<ApprovalRequest> CorvelModel::localPendingApprovals() const
{
    // The filter works on a copy; the model's own list keeps the requests of other chats.
    QList<ApprovalRequest> local = pendingApprovals();
    local.removeIf([this](const ApprovalRequest &request) { return !approvalIsLocal(request); });
    return local;
}

QList<UserInputPrompt> CorvelModel::localPendingUserInputs() const
{
    QList<UserInputPrompt> local = pendingUserInputs();
    local.removeIf([this](const UserInputPrompt &prompt) { return !userInputIsLocal(prompt); });
    return local;
}

QList<AttentionItem> CorvelModel::pendingApprovalItems() const
{
    QList<AttentionItem> items;
    for (const ApprovalRequest &request : pendingApprovals()) {
        const auto origin = approvalOrigin(request);
        // An item needs a project and a chat to lead to, which a request without an origin cannot
        // supply.
        if (!origin)
            continue;
        // Only presence is tested, so a summary that is present but empty still wins over the tool
        // name.
        const QString subject = request.subjectSummary ? *request.subjectSummary
                                : request.toolName   ? *request.toolName
                                                     : QStringLiteral("tool call");
        items.append(AttentionItem{ liveAttentionID(QStringLiteral("approval"), request.sessionId, request.approvalId),
                                    AttentionItem::Kind::PendingApproval, origin->projectID, origin->threadID,
                                    std::nullopt, QStringLiteral("Approve: ") + subject });
    }
    return items;
}

QList<AttentionItem> CorvelModel::pendingUserInputItems() const
{
    QList<AttentionItem> items;
    for (const UserInputPrompt &prompt : pendingUserInputs()) {
        const auto origin = userInputOrigin(prompt);
        if (!origin)
            continue;
        // The "input" kind keeps this id apart from that of an approval with the same session and
        // wire id.
        items.append(AttentionItem{ liveAttentionID(QStringLiteral("input"), prompt.sessionId, prompt.userInputId),
                                    AttentionItem::Kind::PendingUserInput, origin->projectID, origin->threadID,
                                    std::nullopt,
                                    QStringLiteral("Input needed: ") + prompt.toolName.value_or(QStringLiteral("model question")) });
    }
    return items;
}

} // namespace corvel
