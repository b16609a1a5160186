#pragma once

#include "agent/MSPEvents.h"
#include "core/git/ReviewRecords.h"
#include "core/records/Objective.h"
#include "core/util/Date.h"
#include "model/oversight/OversightRecords.h"
#include "ui/design/VudavStatus.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// Words, display states and counts of the task screen's records. Pure
// functions that never fail; the views call them for every row they draw.
namespace RidirArav {

struct PlanProgress
{
    int done = 0;
    int total = 0;
    friend bool operator==(const PlanProgress &, const PlanProgress &) = default;
};

struct WorkingTotals
{
    qint64 steps = 0;
    qint64 running = 0;
    qint64 totalMs = 0;
    friend bool operator==(const WorkingTotals &, const WorkingTotals &) = default;
};

QString label(ObjectiveState state);
VudavStatus status(ObjectiveState state);
VudavStatus status(VerificationResult result);
VudavStatus status(ThoughtRow::Outcome outcome);
VudavStatus statusForTodo(const QString &status);
// The same for a step of a chat whose turn may have ended: a step still
// reported at work when its turn ended was left unfinished.
VudavStatus statusForTodo(const QString &status, bool turnRuns);
bool todoDone(const QString &status);
PlanProgress planProgress(const QList<SessionTodo> &todos);
QString letter(ChangeKind kind);

using corvel::activeObjective;
std::optional<Objective> planObjective(const QList<Objective> &objectives, const ProjectID &projectID,
                                       const std::optional<Uuid> &preferredID);
// The objectives of one project.
std::optional<QString> projectSubtitle(const QList<Objective> &objectives);
std::optional<VudavStatus> threadStatus(const Uuid &threadID, const std::optional<Uuid> &liveThreadID, bool liveActive,
                                        const std::optional<Uuid> &approvalWaitingThreadID);

// The date relative to now ("5 min. ago"), in the current locale.
QString relativeLastActivity(const Date &date, const Date &now);
QString relativeLastActivity(const Date &date);
// The clock time of the date, short style, in the current locale.
QString shortTime(const Date &date);

WorkingTotals workingTotals(const QList<ThoughtRow> &rows, const Date &now);

} // namespace RidirArav

} // namespace corvel
