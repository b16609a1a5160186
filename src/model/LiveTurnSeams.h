#pragma once

#include "agent/MSPEvents.h"
#include "agent/MSPModels.h"
#include "core/util/Uuid.h"
#include "model/SecretRedactionSource.h"
#include "model/records/PlanRecords.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>
#include <QtCore/QString>

#include <any>
#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * Where the live turn reaches features built beside it: turn oversight's
 * activity rows, approvals and questions, plan mode's hand-off, the staged
 * secrets, the checkpoint re-capture and the sign-in prompt.
 *
 * An empty entry does nothing (or the least behaviour named beside it); the
 * owning feature installs its operation. Tests install entries to observe.
 */
struct LiveTurnSeams
{
    using ItemStep = std::function<void(CorvelModel &, const LiveItem &)>;

    // The secret value cache's pairs and epoch; none while it holds nothing.
    // Empty entry: the connection's cached pairs under epoch 0.
    std::function<std::optional<SecretRedactionSnapshot>(const CorvelModel &)> cachedSecretsWithEpoch;
    // Gives back the staged secrets a composed turn took (the turn never left).
    // Empty entry: the model's own stage takes them back.
    std::function<void(CorvelModel &, const std::any &consumedStage)> restoreUnsentStage;

    // Turn oversight.
    ItemStep noteObservedAgent;
    std::function<void(CorvelModel &, const LiveItem &, std::optional<Uuid> threadID)> noteThoughtStarted;
    ItemStep noteThoughtCompleted;
    ItemStep noteOutsideProjectWrite;
    // outcome: "succeeded", "failed", "cancelled", "interrupted" or "unknown".
    std::function<void(CorvelModel &, QString turnId, QString outcome, std::optional<QString> note)> finishThoughtTurn;
    std::function<void(CorvelModel &, const ApprovalRequest &)> noteApprovalRequest;
    std::function<void(CorvelModel &, QString approvalId)> removeApproval;
    std::function<void(CorvelModel &, const UserInputPrompt &)> noteUserInputPrompt;
    std::function<void(CorvelModel &, const UserInputSettled &)> noteUserInputSettled;
    std::function<void(CorvelModel &, ProjectID, QString request, std::optional<QString> terminal,
                       std::optional<qint64> durationMs)>
        emitTurnCompletion;
    // Turn ids of the subagents still at work.
    std::function<QStringList(const CorvelModel &)> activeObservedAgentTurnIds;

    // Plan mode.
    std::function<void(CorvelModel &, QString turnID, std::optional<QString> terminal)> noteApprovedPlanExecutionTerminal;
    std::function<void(CorvelModel &, QString turnId, QString request, QString projectKey, std::optional<Uuid> threadID)>
        parkPlanCapture;
    // Marks the hand-off's dispatch uncertain; throws when that cannot be recorded.
    std::function<void(CorvelModel &, Uuid handoffID)> markApprovedPlanDispatchUncertain;
    std::function<void(CorvelModel &, Uuid handoffID, UnsentPlanExecutionRow row)> returnUnsentApprovedPlanToRetry;
    // Takes back the user rows a failed execution-row append left in the chat.
    std::function<void(CorvelModel &, QSet<Uuid> since, Uuid threadID, std::optional<QString> titleBeforeAppend)>
        withdrawPlanRowsAppended;
    std::function<QCoro::Task<void>(CorvelModel &, Uuid handoffID, QString turnID)> acknowledgeApprovedPlanDispatch;
    // True while the hand-off waits in its ready-to-retry stage.
    std::function<bool(const CorvelModel &)> approvedPlanReadyToRetry;
    // True while a plan awaits review, which keeps an idle host running.
    // Empty entry: pendingPlan is present.
    std::function<bool(const CorvelModel &)> planAwaitsReview;

    // Checkpoints, connectors and sign-in after a turn.
    std::function<void(CorvelModel &, ProjectID)> recaptureAfterWrite;
    std::function<void(CorvelModel &)> applyPendingConnectors;
    std::function<void(CorvelModel &, QString reason)> requestSignIn;
};

} // namespace corvel
