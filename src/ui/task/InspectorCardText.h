#pragma once

#include "core/checkpoint/CheckpointStore.h"
#include "core/git/ReviewRecords.h"
#include "core/records/Objective.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel::InspectorCardText {

// --- Plan and goal ------------------------------------------------------------

// The first line of a plan that can stand as its title: "#" marks and the
// surrounding spaces removed, at least 4 characters, and not "plan".
std::optional<QString> planHeadline(const QString &text);
// "step 3 of 5": the step under way, never beyond the total.
int stepShown(int done, int total);
QString sessionGoalLine(const std::optional<qint64> &percentComplete);

struct GoalAcceptanceInputs
{
    std::optional<ChangeSnapshot> snapshot;
    // The newest run and its freshness now, when any run was recorded.
    std::optional<VerificationRun> latestRun;
    VerificationResult latestFreshness = VerificationResult::Unknown;
    bool approvalValid = false;
};
// Why the objective cannot be accepted yet; nothing when it can.
std::optional<QString> goalAcceptanceHint(const Objective &objective, const GoalAcceptanceInputs &inputs);

// --- Changes ------------------------------------------------------------------

QString changedFilesLine(qsizetype count);
QString baselineLine(const QString &baselineCommit);
QString kindGlyph(ChangeKind kind);
QString kindWord(ChangeKind kind);
// The last non-empty piece of a slash-separated path; the path when there is none.
QString fileName(const QString &path);
QString lineCounts(qint64 added, qint64 removed);
QString fileAccessibleName(const FileDigest &file);

// --- Checks -------------------------------------------------------------------

bool hasCheckRecipe(const QString &executable);
QString recipeLine(const QString &executable, const QString &arguments);
// Counts by freshness, never by the recorded result.
QString checksSummary(const QList<VerificationResult> &freshness);

// --- Checkpoints --------------------------------------------------------------

QString checkpointHeader(qsizetype count, const QString &latestTime);
QString checkpointDetail(qsizetype files, const QString &time);

// --- Subagents ----------------------------------------------------------------

QString subagentSummary(const QStringList &statuses);

// --- Restore preview ----------------------------------------------------------

inline constexpr int restoreGroupPathCap = 20;

struct RestoreGroup
{
    QString title;
    int count = 0;
    QStringList paths; // the first restoreGroupPathCap, in plan order
    // "and N more" when the group holds more than it lists; empty otherwise.
    QString overflow;
    QString header() const;
};
// The non-empty groups, in their fixed order.
QList<RestoreGroup> restoreGroups(const CheckpointStore::RestorePlan &plan);
QString restoreHeading(const QString &label);
struct CommitNote
{
    QString text;
    bool warning = false;
};
std::optional<CommitNote> restoreCommitNote(const CheckpointStore::RestorePlan &plan);
// Whether the rewind takes an undo checkpoint: some action is not a plain skip.
bool restoreTakesUndoCheckpoint(const CheckpointStore::RestorePlan &plan);

} // namespace corvel::InspectorCardText
