#pragma once

#include "agent/MSPEvents.h"
#include "core/records/AttentionQueue.h"
#include "core/records/ProjectRecord.h"
#include "core/util/Date.h"
#include "model/chats/ConversationRecords.h"
#include "model/oversight/OversightRecords.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

class CorvelModel;

// The home screen's wording: pure functions from model values to the short
// texts its sections show. None reads the model except runningCount, the
// one count the subheading, the running tile and the running section share.
namespace VudavHomeText {

// The first space-separated word of a full name, trimmed; none for a blank name.
std::optional<QString> firstName(const std::optional<QString> &fullName);
QString greeting(int hour, const std::optional<QString> &firstName);
QString subheading(int needs, int running, int failed);

// "Unknown project" when no record has the id.
QString projectName(const ProjectID &id, const QList<ProjectRecord> &projects);
// None when the key is not a UUID or names no record.
std::optional<QString> planProjectName(const QString &projectKey, const QList<ProjectRecord> &projects);

QString cardTitle(AttentionItem::Kind kind);
// The raw name of the display state ("waitingOnYou", "failed", …).
QString status(AttentionItem::Kind kind);

// "59s", "1m", "23h", "1d": whole units, never negative.
QString relativeAge(Date from, Date to);
QString routineRunLine(bool enabled);
QString routineScheduleNote(const QString &schedule);

struct SpendLines
{
    QString headline;
    QString detail;
};
SpendLines spendLines(const std::optional<TurnSpend> &session, const std::optional<TurnSpend> &lastTurn);
// A dollar amount without its sign: four decimals under a cent, else two.
QString costText(double usd);

std::optional<QString> pinnedSkillsLine(int enabled, int updates);
std::optional<QString> connectorLine(const QStringList &names);
QString turnTitle(const QString &prompt);

struct TodoProgress
{
    int done = 0;
    int total = 0;
    std::optional<QString> active;
};
std::optional<TodoProgress> todoProgress(const QList<SessionTodo> &todos);
std::optional<QString> stepLine(const QList<SessionTodo> &todos);

// A live turn (once it has an id), the routine runs and the active subagents.
int runningCount(const CorvelModel &model);

// Opened projects first, most recent first; never-opened ones by name.
// Stable: ties keep the order of the given list.
QList<ProjectRecord> recentProjects(const QList<ProjectRecord> &projects, int limit);
// "not opened yet", or "opened " and a short relative phrase ("opened 5 min. ago").
QString openedLine(const ProjectRecord &project, Date now);

} // namespace VudavHomeText

// The agent CLI update's two derived texts.
namespace VudavMuseUpdateText {

// The one-line status both the home screen and the settings screen show.
QString statusLine(const MuseUpdateState &state);
QString updatedLine(const std::optional<QString> &from, const QString &to, bool reconnected);

} // namespace VudavMuseUpdateText

} // namespace corvel
