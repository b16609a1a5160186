#pragma once

#include "core/json/Json.h"
#include "core/records/ObjectiveState.h"
#include "core/records/VerificationStatus.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// One objective of a project: what the user asked for, its plan, where it is
// in its lifecycle, the turn and thread that carried it out, and the outcome
// of its review. A plain value; the objective store owns every change.
struct Objective
{
    Objective() = default;
    Objective(Uuid id, ProjectID projectID, QString title, QString request, ObjectiveState state, QString plan)
        : id(id), projectID(projectID), title(std::move(title)), request(std::move(request)), state(state),
          plan(std::move(plan))
    {
    }

    Uuid id;
    ProjectID projectID;
    QString title;
    QString request;
    ObjectiveState state = ObjectiveState::Draft;
    std::optional<QString> baselineCommit;
    std::optional<Uuid> candidateSnapshotID;
    std::optional<VerificationStatus> verificationStatus;
    std::optional<Uuid> acceptedSnapshotID;
    // The agent's turn id, as the agent gives it.
    std::optional<QString> executionTurnID;
    std::optional<Uuid> executionThreadID;
    std::optional<Date> executionFinishedAt;
    QString plan;

    friend bool operator==(const Objective &, const Objective &) = default;
};

// Keys in a fixed order; optional fields only when present, "plan" always.
void to_json(Json &j, const Objective &objective);
void from_json(const Json &j, Objective &objective);

// The objective the task screen shows as open for a project, and for a chat
// when one is given: the preferred one first; none when the project has none.
// The /task command asks the same, so both always name one objective.
std::optional<Objective> activeObjective(const QList<Objective> &objectives, const ProjectID &projectID,
                                         const std::optional<Uuid> &preferredID, const std::optional<Uuid> &threadID);

} // namespace corvel
