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

#include <algorithm>

namespace corvel {

namespace {

using RevealedCommands = QHash<QString, std::optional<QString>>;

// Adds the ids of requests whose command changed to `replaced`. A request
// that left the list keeps its reveal mark, so one that comes (back) under
// its id is held against the command that was revealed.
void upsertApproval(ApprovalRequestList &list, const ApprovalRequest &request, const RevealedCommands &revealed,
                    TextSet &replaced)
{
    // A known id is updated in place, so the request keeps its position in the list and no id
    // appears twice.
    for (ApprovalRequest &existing : list)
        if (existing.approvalId == request.approvalId) {
            // Both sides are shown text, after redaction. A command that was hidden and becomes
            // readable therefore counts as changed too, and an earlier reveal of it is dropped.
            if (existing.subjectSummary != request.subjectSummary)
                replaced.insert(request.approvalId);
            existing = request;
            return;
        }
    // Example: "ls" was revealed under an id, the request left the list, and the id returns with
    // "rm x". The stored "ls" differs, so the id is reported and must be revealed again.
    if (const auto shown = revealed.constFind(request.approvalId); shown != revealed.cend() && *shown != request.subjectSummary)
        replaced.insert(request.approvalId);
    list.append(request);
}

// In place of a command that may hold a saved secret while those cannot be
// read; such a request may only be refused.
const QString hiddenCommandText = QStringLiteral("Command hidden until credentials are available.");

// The command is the agent's text: a value it was given or read lands on the
// approval cards, the home screen and the attention list unless it is
// replaced here. Only what is shown is changed; a decision names the
// request and the choice by id.
ApprovalRequest shownApproval(ApprovalRequest request, SecretRedactionSource &secrets)
{
    // No value from the snapshot means the text could not be checked for secrets, so the
    // placeholder is shown in its place.
    const auto redacted = [&secrets](const QString &text) {
        return secrets.redactFromAvailableSnapshot(text).value_or(hiddenCommandText);
    };
    if (request.subjectSummary)
        request.subjectSummary = redacted(*request.subjectSummary);
    for (ApprovalChoice &choice : request.choices)
        if (choice.rulePreview)
            choice.rulePreview = redacted(*choice.rulePreview);
    return request;
}

// Recognizes the placeholder by its exact text, so shownApproval and this test must use the same
// constant. One hidden rule preview is enough to block allowing, even when the command itself is
// readable.
bool approvalTextHidden(const ApprovalRequest &request)
{
    if (request.subjectSummary == hiddenCommandText)
        return true;
    return std::any_of(request.choices.begin(), request.choices.end(),
                       [](const ApprovalChoice &c) { return c.rulePreview == hiddenCommandText; });
}

// A reveal was of the command then shown: a request the host replaced with
// another command must be read in full again before it can be allowed.
void forgetReplacedReveals(CorvelModel &model, RevealedCommands &commands, const TextSet &replaced)
{
    TextSet revealed = model.revealedApprovalIds();
    bool changed = false;
    for (const QString &id : replaced) {
        commands.remove(id);
        // The removal stands first in the expression: with the operands swapped, a true `changed`
        // would short-circuit and leave later ids revealed. Ids that were never revealed may be in
        // the set and do no harm.
        changed = revealed.remove(id) || changed;
    }
    if (changed)
        model.setRevealedApprovalIds(revealed);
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
    // Redaction comes before the request enters the list, so the list and the reveal comparison
    // work on shown text only.
    const ApprovalRequest shown = shownApproval(request, *m_secretRedaction);
    TextSet replaced;
    modifyPendingApprovals([&](ApprovalRequestList &list) { upsertApproval(list, shown, m_revealedCommands, replaced); });
    forgetReplacedReveals(*this, m_revealedCommands, replaced);
}

// Drops every trace of the request: list entry, focus, revealed command and reveal mark.
// reconcileApprovals, in contrast, leaves the reveal data when a request merely disappears from
// the host's list.
void CorvelModel::removeApproval(const QString &approvalId)
{
    modifyPendingApprovals(
            [&](ApprovalRequestList &list) { list.removeIf([&](const ApprovalRequest &r) { return r.approvalId == approvalId; }); });
    if (focusedApprovalID() == approvalId)
        setFocusedApprovalID(std::nullopt);
    m_revealedCommands.remove(approvalId);
    if (revealedApprovalIds().contains(approvalId)) {
        TextSet revealed = revealedApprovalIds();
        revealed.remove(approvalId);
        setRevealedApprovalIds(revealed);
    }
}

// Treats the fresh list as complete for one session. With A and B pending in s1 and C in s2, a
// fresh list of B and D for s1 leaves B, C and D. An empty list clears that session's requests;
// those of other sessions, or with no session, stay.
void CorvelModel::reconcileApprovals(const QString &sessionId, const QList<ApprovalRequest> &fresh)
{
    TextSet ids;
    for (const ApprovalRequest &request : fresh)
        ids.insert(request.approvalId);
    TextSet replaced;
    modifyPendingApprovals([&](ApprovalRequestList &list) {
        list.removeIf([&](const ApprovalRequest &r) { return r.sessionId == sessionId && !ids.contains(r.approvalId); });
        for (const ApprovalRequest &request : fresh)
            upsertApproval(list, shownApproval(request, *m_secretRedaction), m_revealedCommands, replaced);
    });
    forgetReplacedReveals(*this, m_revealedCommands, replaced);
}

// The session id is taken by value and copied into the callbacks because the coroutine may
// suspend, and a reference to the caller's string could dangle by then.
QCoro::Task<void> CorvelModel::refreshApprovals(QString sessionId)
{
    auto refreshing = refreshHostPending(
            this, [this, sessionId] { return runtime()->pendingApprovals(sessionId); },
            [this, sessionId](const QList<ApprovalRequest> &fresh) { reconcileApprovals(sessionId, fresh); },
            [this](const QString &detail) { setApprovalError(QStringLiteral("Approvals refresh refused: ") + detail); });
    co_await std::move(refreshing);
}

// Any decision not named here counts as allowing, so an unknown one has to pass all the checks in
// decideApproval.
bool CorvelModel::isRefusalDecision(const QString &decision)
{
    return decision == QLatin1String("denied") || decision == QLatin1String("deniedPolicyAmendment")
        || decision == QLatin1String("abort");
}

QCoro::Task<void> CorvelModel::decideApproval(ApprovalRequest request, ApprovalChoice choice)
{
    // A refusal skips these checks, so a request with a hidden or still folded command can be
    // turned down. approvalAllowUnlocked covers the first two conditions as well; they are tested
    // separately to give their own messages.
    if (!isRefusalDecision(choice.decision)) {
        if (approvalTextHidden(request)) {
            setApprovalError(hiddenCommandText);
            co_return;
        }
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
    // A second decision for the same request is dropped while the first is under way. The mark has
    // to be set before the first co_await, or both could pass this test.
    if (decidingApprovalIds().contains(id))
        co_return;
    approvalsMarkDeciding(*this, id, true);
    // The model can be destroyed while the coroutine is suspended, so members are used after a
    // wait only once this pointer has been tested.
    const QPointer<CorvelModel> self(this);
    std::exception_ptr failure;
    std::optional<ApprovalDecisionAck> ack;
    try {
        const QFuture<ApprovalDecisionAck> deciding = runtime()->decideApproval(request, choice);
        ack = co_await deciding;
    } catch (...) {
        // C++ does not allow co_await inside a catch block, and the failure text is redacted
        // asynchronously, so the exception is kept and handled below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (ack) {
        setApprovalError(std::nullopt);
        // A terminal answer settles the request, which goes at once. Otherwise the session's list
        // is fetched again; without a session id the request simply stays pending.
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
    // Reached after success and failure alike. A mark left behind would make every later decision
    // on this id return early.
    if (self)
        approvalsMarkDeciding(*this, id, false);
}

// Without a valid focus, a request is chosen only if it is the sole local one. With two or more
// the result is none, so a key press cannot decide a request the user did not pick.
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

// Keeps a focus that still names a local request; otherwise moves it to the first one, or clears
// it when there are none.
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
    // The index counts from 1: with three requests, 1 to 3 are valid, while 0 and 4 return false
    // and leave the focus alone.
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
    m_revealedCommands.remove(approvalId);
    if (revealed) {
        ids.insert(approvalId);
        // Remembers the command as it reads at this moment; upsertApproval later compares a
        // changed or returning request with it.
        for (const ApprovalRequest &request : pendingApprovals())
            if (request.approvalId == approvalId) {
                m_revealedCommands.insert(approvalId, request.subjectSummary);
                break;
            }
    } else {
        ids.remove(approvalId);
    }
    setRevealedApprovalIds(ids);
}

bool CorvelModel::commandNeedsExpansion(const QString &summary)
{
    return VudavCommandText::needsExpansion(summary);
}

QCoro::Task<void> CorvelModel::decideApproval(QString approvalId, QString choiceId)
{
    // An approval or choice id that is no longer pending ends the call without an error.
    for (const ApprovalRequest &request : pendingApprovals()) {
        if (request.approvalId != approvalId)
            continue;
        for (const ApprovalChoice &choice : request.choices)
            if (choice.choiceId == choiceId) {
                auto deciding = decideApproval(request, choice);
                co_await std::move(deciding);
                // Must follow the wait directly: the pending list may have changed meanwhile, so
                // the loops cannot go on. decideApproval takes its arguments by value and works on
                // its own copies.
                co_return;
            }
    }
}

// Tells whether an allowing choice would be accepted; refusals do not depend on it. The reveal
// mark is looked up by id, which is why forgetReplacedReveals has to clear it when the command
// changes.
bool CorvelModel::approvalAllowUnlocked(const ApprovalRequest &request) const
{
    if (approvalTextHidden(request))
        return false;
    if (request.isNetworkRequest() && !request.networkDestination())
        return false;
    return VudavCommandText::allowUnlocked(request.subjectSummary, revealedApprovalIds().contains(request.approvalId));
}

} // namespace corvel
