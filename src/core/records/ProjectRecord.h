#pragma once

#include "core/json/Json.h"
#include "core/records/TrustDecision.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// Reads a project id: a UUID string (lower case accepted). Any other string
// is "bad ProjectID"; anything but a string is a type mismatch.
ProjectID decodeProjectID(const Json &value);

// One registered project, as the project store keeps it and the removal
// journal copies it. Nothing is checked here: the store owns the rules on
// what the fields may hold.
struct ProjectRecord
{
    ProjectID id;
    QString displayName;
    // Identifies the folder: two projects never share one.
    QString canonicalRoot;
    std::optional<QString> gitRoot;
    TrustDecision trust = TrustDecision::Unreviewed;
    Date createdAt;
    std::optional<Date> lastOpenedAt;
    std::optional<QString> emoji;
    std::optional<qint64> colorIndex;

    // Field by field: the store relies on this to notice a project that
    // changed after its removal was confirmed.
    friend bool operator==(const ProjectRecord &, const ProjectRecord &) = default;
};

void to_json(Json &j, const ProjectRecord &record);
void from_json(const Json &j, ProjectRecord &record);

} // namespace corvel
