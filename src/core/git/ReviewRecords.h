#pragma once

#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

enum class VerificationResult { Passed, Failed, Skipped, Interrupted, Stale, Unknown };

// One captured state of a project's working tree.
struct ChangeSnapshot
{
    Uuid id;
    ProjectID projectID;
    QString baselineCommit;
    QString manifestDigest;
    Date createdAt;
};

// One run of a project's check recipe against a snapshot.
struct VerificationRun
{
    Uuid id;
    std::optional<ProjectID> projectID;
    QString baselineCommit;
    QString snapshotDigest;
    Date startedAt;
    VerificationResult result = VerificationResult::Unknown;
};

} // namespace corvel
