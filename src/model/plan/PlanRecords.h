#pragma once

#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// A captured plan awaiting review.
struct PendingPlan
{
    Uuid id;
    QString text;
    QString request;
    QString turnId;
    QString projectKey; // the project's UUID in text form
    std::optional<Uuid> threadID;
    Date createdAt;

    friend bool operator==(const PendingPlan &, const PendingPlan &) = default;
};

// An approved plan waiting to be dispatched as an execution turn.
struct ApprovedPlanHandoff
{
    enum class Stage { readyToRetry, dispatchUncertain };

    Uuid id;
    QString projectKey;
    Uuid threadID;
    Uuid objectiveID;
    QString title;
    Stage stage = Stage::readyToRetry;
    Date createdAt;
    std::optional<QString> planText;

    friend bool operator==(const ApprovedPlanHandoff &, const ApprovedPlanHandoff &) = default;
};

// The execution row a turn start appended for an approved plan, withdrawn
// again when the turn-start request is known never to have left.
struct UnsentPlanExecutionRow
{
    Uuid threadID;
    Uuid messageID;
    std::optional<QString> titleBeforeAppend;

    friend bool operator==(const UnsentPlanExecutionRow &, const UnsentPlanExecutionRow &) = default;
};

// Receipt of the approved plan's execution turn.
struct ApprovedPlanExecution
{
    QString projectKey;
    Uuid threadID;
    Uuid objectiveID;
    QString turnID;
    std::optional<QString> terminal;

    friend bool operator==(const ApprovedPlanExecution &, const ApprovedPlanExecution &) = default;
};

} // namespace corvel
