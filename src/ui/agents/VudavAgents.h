#pragma once

#include "core/records/ProjectRecord.h"
#include "core/util/Date.h"
#include "model/settings/CLIRecords.h"
#include "model/oversight/OversightRecords.h"
#include "ui/design/VudavStatus.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// The child agents of one parent turn, oldest update first.
struct VudavAgentGroup
{
    QString id; // the turn id, or "earlier" for agents without one
    std::optional<QString> turnId;
    QString title;
    QList<ObservedAgent> agents;
    bool isLiveTurn = false;
    // Whether its agents may still be at work: the live turn's group, or the
    // group of agents seen without a turn id while some turn runs.
    bool turnRuns = false;

    // How many of the agents are still at work: none once their turn ended.
    int liveCount() const;
    friend bool operator==(const VudavAgentGroup &, const VudavAgentGroup &) = default;
};

// The agents screen's wording and derivations: pure functions of their
// arguments, apart from the clock and relative formatters (locale and time
// zone) and isBound (resolves links on disk).
namespace VudavAgents {

VudavStatus statusForWire(const QString &wire);
VudavStatus statusForOutcome(ThoughtRow::Outcome outcome);
// running, waitingOnYou and planning.
bool isLiveStatus(VudavStatus status);
// The status the screen shows for a child: its last reported one, except
// that a child cannot still be at work once its turn has ended, so a live
// status of an ended turn's child reads unknown.
VudavStatus statusOf(const ObservedAgent &agent, const std::optional<QString> &liveTurnId);
// Whether the child can still be messaged, interrupted or stopped: in the
// turn that is running now, and not reported finished.
bool isActive(const ObservedAgent &agent, const std::optional<QString> &liveTurnId);
// Grouped by turn id; the live turn's group first, then the most recently
// updated; inside a group oldest first. Stable throughout.
QList<VudavAgentGroup> groups(const QList<ObservedAgent> &agents, const std::optional<QString> &liveTurnId,
                              const QString &liveTurnRequest);
// The groups whose title, or agents whose label or id, contain the trimmed,
// lower-cased query; a group matched by title stays whole.
QList<VudavAgentGroup> filtered(const QList<VudavAgentGroup> &groups, const QString &filter);
QString spendLine(const std::optional<TurnSpend> &spend);
QString duration(qint64 ms);
QString relative(const Date &date, const Date &reference);
// "HH:mm:ss", local time.
QString clock(const Date &date);
bool isBound(const QString &path, const QList<ProjectRecord> &projects);
// The project whose folder is that checkout, if any.
std::optional<ProjectRecord> boundProject(const QString &path, const QList<ProjectRecord> &projects);
// The first 8 characters (the whole id when shorter).
QString shortID(const QString &id);

// Dialog texts of the screen.
QString stopAllTitle(qsizetype count);
QString removeCleanTitle(qsizetype count);
QString removeCleanMessage(const QStringList &branches);
// "<lead><F> of <N> agents: <labels>. Retry those agents individually.",
// with the reason of the failures before the advice when one is given.
QString bulkFailureSummary(const QString &lead, const QStringList &failedLabels, qsizetype total,
                           const QString &reason = QString());

// A CLI session's name, else its update time: "Today 14:03", "Yesterday
// 09:12" or "Mar 4 14:03".
QString sessionDisplayName(const CLISession &session, const Date &now);

} // namespace VudavAgents

} // namespace corvel
