// The agent's approval requests: intake from the live feed, reconciliation
// with the host's list, decisions, keyboard focus and reveal-before-allow.

#include "model/CorvelModel.h"
#include "model/live/HostPendingRefresh.h"

#include "agent/RuntimeService.h"
#include "core/command/VudavCommandText.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QPointer>

namespace corvel {

namespace {

void upsertApproval(ApprovalRequestList &list, const ApprovalRequest &request)
{
    for (ApprovalRequest &existing : list)
        if (existing.approvalId == request.approvalId) {
            existing = request;
            return;
        }
    list.append(request);
}

void approvalsMarkDeciding(CorvelModel &model, const QString &id, bool deciding)
{
    TextSet ids = model.decidingApprovalIds();
    if (deciding)
        ids.insert(id);
    else
        ids.remove(id);
    model.setDecidingApprovalIds(ids);
}

} // namespace

void CorvelModel::noteApprovalRequest(const ApprovalRequest &request)
{
    modifyPendingApprovals([&](ApprovalRequestList &list) { upsertApproval(list, request); });
}

void CorvelModel::removeApproval(const QString &approvalId)
{
    modifyPendingApprovals(
            [&](ApprovalRequestList &list) { list.removeIf([&](const ApprovalRequest &r) { return r.approvalId == approvalId; }); });
    if (focusedApprovalID() == approvalId)
        setFocusedApprovalID(std::nullopt);
    if (revealedApprovalIds().contains(approvalId)) {
        TextSet revealed = revealedApprovalIds();
        revealed.remove(approvalId);
        setRevealedApprovalIds(revealed);
    }
}

void CorvelModel::reconcileApprovals(const QString &sessionId, const QList<ApprovalRequest> &fresh)
{
    TextSet ids;
    for (const ApprovalRequest &request : fresh)
        ids.insert(request.approvalId);
    modifyPendingApprovals([&](ApprovalRequestList &list) {
        list.removeIf([&](const ApprovalRequest &r) { return r.sessionId == sessionId && !ids.contains(r.approvalId); });
        for (const ApprovalRequest &request : fresh)
            upsertApproval(list, request);
    });
}

QCoro::Task<void> CorvelModel::refreshApprovals(QString sessionId)
{
    auto refreshing = refreshHostPending(
            this, runtime()->pendingApprovals(sessionId),
            [this, sessionId](const QList<ApprovalRequest> &fresh) { reconcileApprovals(sessionId, fresh); },
            [this](const QString &detail) { setApprovalError(QStringLiteral("Approvals refresh refused: ") + detail); });
    co_await std::move(refreshing);
}

bool CorvelModel::isRefusalDecision(const QString &decision)
{
    return decision == QLatin1String("denied") || decision == QLatin1String("deniedPolicyAmendment")
        || decision == QLatin1String("abort");
}

QCoro::Task<void> CorvelModel::decideApproval(ApprovalRequest request, ApprovalChoice choice)
{
    if (!isRefusalDecision(choice.decision)) {
        if (request.isNetworkRequest() && !request.networkDestination()) {
            setApprovalError(missingDestinationText);
            co_return;
        }
        // The views disable allowing while a long command is folded; the
        // model holds the same line so no caller can skip it.
        if (!approvalAllowUnlocked(request)) {
            setApprovalError(unrevealedCommandText);
            co_return;
        }
    }
    const QString id = request.approvalId;
    if (decidingApprovalIds().contains(id))
        co_return;
    approvalsMarkDeciding(*this, id, true);
    const QPointer<CorvelModel> self(this);
    std::exception_ptr failure;
    std::optional<ApprovalDecisionAck> ack;
    try {
        const QFuture<ApprovalDecisionAck> deciding = runtime()->decideApproval(request, choice);
        ack = co_await deciding;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (ack) {
        setApprovalError(std::nullopt);
        if (ack->terminal) {
            removeApproval(id);
        } else if (request.sessionId) {
            auto refreshing = refreshApprovals(*request.sessionId);
            co_await refreshing;
        }
    } else {
        auto redacting = redactedWithSnapshot(VudavUserMessage::describe(failure));
        const QString detail = co_await redacting;
        if (self)
            setApprovalError(QStringLiteral("Decision refused: ") + detail);
    }
    if (self)
        approvalsMarkDeciding(*this, id, false);
}

std::optional<ApprovalRequest> CorvelModel::keyboardApprovalTarget() const
{
    const QList<ApprovalRequest> local = localPendingApprovals();
    if (const auto focus = focusedApprovalID())
        for (const ApprovalRequest &request : local)
            if (request.approvalId == *focus)
                return request;
    if (local.size() == 1)
        return local.first();
    return std::nullopt;
}

void CorvelModel::normalizeApprovalFocus()
{
    const QList<ApprovalRequest> local = localPendingApprovals();
    if (const auto focus = focusedApprovalID())
        for (const ApprovalRequest &request : local)
            if (request.approvalId == *focus)
                return;
    setFocusedApprovalID(local.isEmpty() ? std::nullopt : std::optional(local.first().approvalId));
}

bool CorvelModel::focusApproval(int index)
{
    const QList<ApprovalRequest> local = localPendingApprovals();
    if (index < 1 || index > local.size())
        return false;
    setFocusedApprovalID(local.at(index - 1).approvalId);
    return true;
}

bool CorvelModel::approvalRevealed(const QString &approvalId) const
{
    return revealedApprovalIds().contains(approvalId);
}

void CorvelModel::setApprovalRevealed(const QString &approvalId, bool revealed)
{
    TextSet ids = revealedApprovalIds();
    if (revealed)
        ids.insert(approvalId);
    else
        ids.remove(approvalId);
    setRevealedApprovalIds(ids);
}

bool CorvelModel::commandNeedsExpansion(const QString &summary)
{
    return VudavCommandText::needsExpansion(summary);
}

QCoro::Task<void> CorvelModel::decideApproval(QString approvalId, QString choiceId)
{
    for (const ApprovalRequest &request : pendingApprovals()) {
        if (request.approvalId != approvalId)
            continue;
        for (const ApprovalChoice &choice : request.choices)
            if (choice.choiceId == choiceId) {
                auto deciding = decideApproval(request, choice);
                co_await std::move(deciding);
                co_return;
            }
    }
}

bool CorvelModel::approvalAllowUnlocked(const ApprovalRequest &request) const
{
    if (request.isNetworkRequest() && !request.networkDestination())
        return false;
    return VudavCommandText::allowUnlocked(request.subjectSummary, revealedApprovalIds().contains(request.approvalId));
}

} // namespace corvel
