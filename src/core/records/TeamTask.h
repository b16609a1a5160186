#pragma once

#include "core/json/Json.h"
#include "core/records/TeamTaskStatus.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// One task on a project's team board. The user and the agent's teammates
// claim tasks to say who works on what; a claim locks nothing.
struct TeamTask
{
    Uuid id;
    ProjectID projectID;
    QString title;                    // trimmed, never empty when made by the store
    QStringList files;                // paths as given, trimmed; duplicates kept
    TeamTaskStatus status = TeamTaskStatus::Todo;
    std::optional<QString> claimedBy; // left out of the JSON when absent
    Date createdAt;
    Date updatedAt;

    // All eight fields: texts by canonical equality, files in order, dates exactly.
    friend bool operator==(const TeamTask &a, const TeamTask &b);
};

// Every key but "claimedBy" is required on reading.
void to_json(Json &j, const TeamTask &t);
void from_json(const Json &j, TeamTask &t);

} // namespace corvel
