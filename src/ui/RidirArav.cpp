#include "ui/RidirArav.h"

#include <QtCore/QLocale>

namespace corvel::RidirArav {

std::optional<Objective> activeObjective(const QList<Objective> &objectives, const ProjectID &projectID,
                                         const std::optional<Uuid> &preferredID, const std::optional<Uuid> &threadID)
{
    QList<Objective> own;
    for (const Objective &o : objectives)
        if (o.projectID == projectID)
            own.append(o);
    if (threadID) {
        QList<Objective> ran;
        for (const Objective &o : own)
            if (o.executionThreadID == threadID && o.state != ObjectiveState::Archived)
                ran.append(o);
        if (!ran.isEmpty()) {
            for (auto it = ran.crbegin(); it != ran.crend(); ++it)
                if (it->state != ObjectiveState::Cancelled && it->state != ObjectiveState::Accepted)
                    return *it;
            return ran.last();
        }
    }
    const auto threadFits = [&](const Objective &o) {
        return !threadID || !o.executionThreadID || o.executionThreadID == threadID;
    };
    if (preferredID)
        for (const Objective &o : own)
            if (o.id == *preferredID && threadFits(o))
                return o;
    for (const Objective &o : own)
        if (threadFits(o) && o.state != ObjectiveState::Accepted && o.state != ObjectiveState::Cancelled
            && o.state != ObjectiveState::Archived)
            return o;
    return std::nullopt;
}

std::pair<int, int> planProgress(const QList<SessionTodo> &todos)
{
    int done = 0;
    for (const SessionTodo &todo : todos)
        if (statusForWireOutcome(todo.status) == VudavStatus::succeeded)
            ++done;
    return { done, int(todos.size()) };
}

VudavStatus status(ObjectiveState state)
{
    switch (state) {
    case ObjectiveState::Draft:
    case ObjectiveState::Queued: return VudavStatus::notRun;
    case ObjectiveState::Planning: return VudavStatus::planning;
    case ObjectiveState::AwaitingPlanApproval:
    case ObjectiveState::Verifying:
    case ObjectiveState::ReadyForReview:
    case ObjectiveState::ChangesRequested: return VudavStatus::waitingOnYou;
    case ObjectiveState::Running: return VudavStatus::running;
    case ObjectiveState::Accepted: return VudavStatus::succeeded;
    case ObjectiveState::Blocked: return VudavStatus::stale;
    case ObjectiveState::Interrupted: return VudavStatus::interrupted;
    case ObjectiveState::Failed: return VudavStatus::failed;
    case ObjectiveState::Cancelled: return VudavStatus::cancelled;
    case ObjectiveState::Archived: break;
    }
    return VudavStatus::unknown;
}

QString label(ObjectiveState state)
{
    switch (state) {
    case ObjectiveState::Draft: return QStringLiteral("Draft");
    case ObjectiveState::Planning: return QStringLiteral("Planning");
    case ObjectiveState::AwaitingPlanApproval: return QStringLiteral("Waiting on plan approval");
    case ObjectiveState::Queued: return QStringLiteral("Queued");
    case ObjectiveState::Running: return QStringLiteral("In progress");
    case ObjectiveState::Verifying: return QStringLiteral("Needs verification");
    case ObjectiveState::ReadyForReview: return QStringLiteral("Ready for review");
    case ObjectiveState::Accepted: return QStringLiteral("Accepted");
    case ObjectiveState::Blocked: return QStringLiteral("Blocked");
    case ObjectiveState::Interrupted: return QStringLiteral("Interrupted");
    case ObjectiveState::Failed: return QStringLiteral("Failed");
    case ObjectiveState::Cancelled: return QStringLiteral("Cancelled");
    case ObjectiveState::ChangesRequested: return QStringLiteral("Changes requested");
    case ObjectiveState::Archived: break;
    }
    return QStringLiteral("Archived");
}

VudavStatus status(VerificationResult result)
{
    switch (result) {
    case VerificationResult::Passed: return VudavStatus::passed;
    case VerificationResult::Failed: return VudavStatus::failed;
    case VerificationResult::Skipped: return VudavStatus::cancelled;
    case VerificationResult::Interrupted: return VudavStatus::interrupted;
    case VerificationResult::Stale: return VudavStatus::stale;
    case VerificationResult::Unknown: break;
    }
    return VudavStatus::unknown;
}

VudavStatus statusForTodo(const QString &status)
{
    static const QStringList notRun{ "pending", "todo", "queued", "notstarted", "not_started", "not-run", "notrun" };
    if (notRun.contains(status.toLower()))
        return VudavStatus::notRun;
    return statusForWireOutcome(status);
}

VudavStatus statusForWireOutcome(const QString &status)
{
    static const QStringList succeeded{ "completed", "complete", "success", "succeeded", "ok" };
    static const QStringList failed{ "failed", "failure", "error", "errored" };
    static const QStringList running{ "inprogress", "in_progress", "running", "started" };
    const QString word = status.toLower();
    if (succeeded.contains(word))
        return VudavStatus::succeeded;
    if (failed.contains(word))
        return VudavStatus::failed;
    if (word == QLatin1String("cancelled") || word == QLatin1String("canceled"))
        return VudavStatus::cancelled;
    if (word == QLatin1String("interrupted"))
        return VudavStatus::interrupted;
    if (running.contains(word))
        return VudavStatus::running;
    return VudavStatus::unknown;
}

QString timeText(const Date &date)
{
    return QLocale().toString(date.toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace corvel::RidirArav
