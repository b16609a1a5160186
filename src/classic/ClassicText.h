#pragma once

#include "agent/MSPEvents.h"
#include "core/checkpoint/Checkpoint.h"
#include "core/conversation/ChatThread.h"
#include "core/git/ReviewRecords.h"
#include "core/records/AttentionQueue.h"
#include "core/records/ObjectiveState.h"
#include "core/records/ProjectRecord.h"
#include "core/util/Date.h"
#include "model/oversight/OversightRecords.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel::ClassicText {

// --- Sidebar and home --------------------------------------------------------

// Whether the search text, trimmed of spaces and line breaks, filters at all.
bool isFiltering(const QString &search);
// "No projects or chats match “query”." with the trimmed query.
QString noMatchNote(const QString &search);
// The second line of a project row: its repository root, or the draft note.
QString projectSubtitle(const ProjectRecord &project);
// The project row's accessibility label.
QString projectAccessibleName(const ProjectRecord &project);
// "Unknown project" when the chat's project id is no UUID or names no record.
QString projectNameOfChat(const ChatThread &chat, const QList<ProjectRecord> &projects);
// The kind's label and symbol name in the home view's attention rows.
QString attentionKindLabel(AttentionItem::Kind kind);
QString attentionKindSymbol(AttentionItem::Kind kind);
// Finished or failed work can be dismissed from the inspector's rows.
bool attentionDismissable(AttentionItem::Kind kind);
// The newest chat of a project (its list comes newest first) as one line.
QString latestChatLine(const QList<ChatThread> &chats, Date now);

// --- Goals -------------------------------------------------------------------

QString objectiveStateName(ObjectiveState state);

// The pause or resume control of a goal row, from the states it may move to.
struct PauseResume
{
    QString title;
    QString symbol;
    ObjectiveState target;
    bool enabled = false;
    QString help;
};
PauseResume pauseResume(ObjectiveState state, const QList<ObjectiveState> &allowed);

// One label-and-value line of the goal progress block.
struct ProgressRow
{
    QString label;
    QString value;
    // For the "Progress" row only: the bar's value, 0 to 100.
    std::optional<int> percent;
    QString accessibleName;
    bool caption = false;
};
QList<ProgressRow> goalProgressRows(const std::optional<SessionGoal> &goal, const QList<SessionTodo> &todos);

// --- Session use -----------------------------------------------------------------

// One label-and-value row of the session group; a missing figure is worded
// in the secondary colour.
struct SessionUseRow
{
    QString label;
    QString value;
    bool secondary = false;
};
// "Last turn", "Session total" and "Context", always all three.
QList<SessionUseRow> sessionUseRows(const std::optional<TurnSpend> &lastTurn, const std::optional<TurnSpend> &session,
                                    const std::optional<ContextMeter> &meter);

// --- Changes, review and checks ------------------------------------------------

QString changeKindLabel(ChangeKind kind);
struct SnapshotCounts
{
    QString added;
    QString removed;
    QString rest;
    QString accessibleName;
};
SnapshotCounts snapshotCounts(const ChangeSnapshot &snapshot);
QString snapshotHeaderLine(const ChangeSnapshot &snapshot);
QString snapshotManifestLine(const ChangeSnapshot &snapshot);
// The verification result of a run as the review's run list names it.
QString freshnessName(VerificationResult freshness, const std::optional<VerificationRun> &run);
QString verificationResultName(VerificationResult result);
QString runCommandLine(const VerificationRun &run);
// The first `limit` lines of a run's output.
QString outputHead(const QString &output, int limit = 20);

// --- Checkpoints ---------------------------------------------------------------

// "ABCDEF12 — label · 3 files"; the id is the first 8 of its upper-case text.
QString checkpointRowText(const Checkpoint &checkpoint);
QString checkpointShortID(const Uuid &id);

// --- Symbols -------------------------------------------------------------------

// The icon font's nearest name for a symbol the layout names; names the
// font knows pass through.
QString iconFor(const QString &symbol);

} // namespace corvel::ClassicText
