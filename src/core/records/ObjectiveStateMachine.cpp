/*
 * Answers which lifecycle moves an objective may make and which label its review gets.
 * canTransition looks the target up in the list targetsOf returns for the current state, so the
 * arrays there are the whole rule book and a new move is one more entry. reviewLabel is separate:
 * it reads the snapshot and check status it is given, not the objective's state. Both are pure
 * lookups with no shared state, so they can be called in any order.
 */
#include "core/records/ObjectiveStateMachine.h"

#include <span>

namespace corvel {

namespace {

using S = ObjectiveState;

std::span<const S> targetsOf(S from)
{
    // The arrays are static because the returned span only points at them; with automatic storage
    // it would dangle once the function returns.
    static constexpr S draft[] = { S::Planning, S::Queued, S::Cancelled, S::Archived };
    static constexpr S planning[] = { S::AwaitingPlanApproval, S::Blocked, S::Interrupted, S::Failed, S::Cancelled };
    static constexpr S awaitingPlanApproval[] = { S::Planning, S::Queued, S::Blocked, S::Cancelled, S::ChangesRequested };
    static constexpr S queued[] = { S::Running, S::Blocked, S::Cancelled };
    static constexpr S running[] = { S::Verifying, S::Blocked, S::Interrupted, S::Failed, S::Cancelled };
    static constexpr S verifying[] = { S::ReadyForReview, S::Blocked, S::Interrupted, S::Failed };
    static constexpr S readyForReview[] = { S::Accepted, S::Blocked, S::Failed, S::ChangesRequested };
    static constexpr S accepted[] = { S::ChangesRequested, S::Archived };
    static constexpr S afterStop[] = { S::Planning, S::Queued, S::Cancelled, S::Archived };
    static constexpr S cancelled[] = { S::Draft, S::Archived };
    static constexpr S changesRequested[] = { S::Planning, S::Queued, S::Cancelled };

    switch (from) {
    case S::Draft: return draft;
    case S::Planning: return planning;
    case S::AwaitingPlanApproval: return awaitingPlanApproval;
    case S::Queued: return queued;
    case S::Running: return running;
    case S::Verifying: return verifying;
    case S::ReadyForReview: return readyForReview;
    case S::Accepted: return accepted;
    // A blocked, interrupted or failed objective restarts from the same four targets; to get from
    // Failed to Running, for one, it has to pass through Queued.
    case S::Blocked:
    case S::Interrupted:
    case S::Failed: return afterStop;
    case S::Cancelled: return cancelled;
    case S::ChangesRequested: return changesRequested;
    case S::Archived: return {};
    }
    return {};
}

} // namespace

bool ObjectiveStateMachine::canTransition(ObjectiveState from, ObjectiveState to) const
{
    if (from == to)
        return true;
    for (S target : targetsOf(from))
        if (target == to)
            return true;
    return false;
}

std::optional<QString> ObjectiveStateMachine::reviewLabel(const std::optional<Uuid> &snapshotID,
                                                          const std::optional<VerificationStatus> &status) const
{
    if (!snapshotID || !status)
        return std::nullopt;
    switch (*status) {
    case VerificationStatus::Passed:
        return QStringLiteral("Ready for review");
    // NotRun shares the failed wording, so checks that did not run are not shown as ready.
    case VerificationStatus::Failed:
    case VerificationStatus::NotRun:
        return QStringLiteral("Review required \u2014 checks failed");
    case VerificationStatus::Stale:
    case VerificationStatus::Unknown:
        return QStringLiteral("Review required \u2014 verification stale");
    }
    return std::nullopt;
}

} // namespace corvel
