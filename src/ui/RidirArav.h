#pragma once

#include "agent/MSPEvents.h"
#include "core/git/ReviewRecords.h"
#include "core/records/Objective.h"
#include "ui/VudavStatus.h"

#include <QtCore/QList>

#include <optional>
#include <utility>

namespace corvel {

// The task screen's shared readings of objectives, plan steps and runs.
namespace RidirArav {

// The objective the task screen shows for a project and, when given, a chat.
std::optional<Objective> activeObjective(const QList<Objective> &objectives, const ProjectID &projectID,
                                         const std::optional<Uuid> &preferredID, const std::optional<Uuid> &threadID);
// (done, total): steps whose status reads as succeeded, and all steps.
std::pair<int, int> planProgress(const QList<SessionTodo> &todos);
VudavStatus status(ObjectiveState state);
QString label(ObjectiveState state);
VudavStatus status(VerificationResult result);
// A plan step's status word: not-run words, else the activity outcome.
VudavStatus statusForTodo(const QString &status);
// The activity outcome a host status word names, as a display state.
VudavStatus statusForWireOutcome(const QString &status);
// Short time in the user's locale, no date.
QString timeText(const Date &date);

} // namespace RidirArav
} // namespace corvel
