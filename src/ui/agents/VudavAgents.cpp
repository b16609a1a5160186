/*
 * Turns agent, turn, project, worktree and session records into the statuses, groups and sentences
 * the agents screen shows. A reported status word first passes through statusForWire; statusOf and
 * isActive then weigh it against the live turn id, the first for display and the second for
 * whether the child can still be reached. groups buckets a flat agent list by turn and puts it in
 * order, and filtered narrows that result without regrouping it. Nothing is kept between calls but
 * one constant word table, so a caller that wants fresh answers simply calls again with fresh
 * records.
 */
#include "ui/agents/VudavAgents.h"

#include "core/util/Text.h"
#include "model/CorvelModel.h"
#include "ui/task/RidirArav.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

#include <algorithm>
#include <map>

namespace corvel {

int VudavAgentGroup::liveCount() const
{
    // The status words are last reports, so a child whose turn has ended may still say "running".
    // Without this check it would be counted for good.
    if (!turnRuns)
        return 0;
    // Counts by the reported word alone, because turnRuns has already answered for the whole
    // group: children saying "running", "queued" and "done" give 2.
    return int(std::count_if(agents.begin(), agents.end(), [](const ObservedAgent &a) {
        return VudavAgents::isLiveStatus(VudavAgents::statusForWire(a.status));
    }));
}

namespace VudavAgents {

// Looks the word up after trimming and lower-casing it, so " In_Progress " reads running. A word
// the table lacks, the empty one included, gives unknown and no error.
VudavStatus statusForWire(const QString &wire)
{
    // Built on the first call and shared by later ones. Only the input is normalised, so a new key
    // must be written in lower case without outer spaces or it will not be found.
    static const std::map<QString, VudavStatus> table = {
        { "running", VudavStatus::running },       { "inprogress", VudavStatus::running },
        { "in_progress", VudavStatus::running },   { "started", VudavStatus::running },
        { "queued", VudavStatus::planning },       { "pending", VudavStatus::planning },
        { "planning", VudavStatus::planning },     { "waiting", VudavStatus::waitingOnYou },
        { "waiting_on_you", VudavStatus::waitingOnYou }, { "needs_input", VudavStatus::waitingOnYou },
        { "needsinput", VudavStatus::waitingOnYou }, { "approval", VudavStatus::waitingOnYou },
        { "completed", VudavStatus::succeeded },   { "complete", VudavStatus::succeeded },
        { "success", VudavStatus::succeeded },     { "succeeded", VudavStatus::succeeded },
        { "ok", VudavStatus::succeeded },          { "done", VudavStatus::succeeded },
        { "failed", VudavStatus::failed },         { "failure", VudavStatus::failed },
        { "error", VudavStatus::failed },          { "errored", VudavStatus::failed },
        { "cancelled", VudavStatus::cancelled },   { "canceled", VudavStatus::cancelled },
        { "interrupted", VudavStatus::interrupted }, { "passed", VudavStatus::passed },
        { "fresh", VudavStatus::fresh },           { "stale", VudavStatus::stale },
        { "notrun", VudavStatus::notRun },         { "not_run", VudavStatus::notRun },
        { "not-run", VudavStatus::notRun },
    };
    const auto it = table.find(text::trimmed(wire).toLower());
    // unknown is not a live status, so a child with an unlisted word is left out of the running
    // counts, although isActive may still treat it as reachable.
    return it == table.end() ? VudavStatus::unknown : it->second;
}

VudavStatus statusForOutcome(ThoughtRow::Outcome outcome)
{
    using O = ThoughtRow::Outcome;
    // The outcomes are listed without a default, so a compiler that checks enum switches can point
    // out one added later; until then it would read unknown.
    switch (outcome) {
    case O::running: return VudavStatus::running;
    case O::succeeded: return VudavStatus::succeeded;
    case O::failed: return VudavStatus::failed;
    case O::cancelled: return VudavStatus::cancelled;
    case O::interrupted: return VudavStatus::interrupted;
    case O::unknown: break;
    }
    return VudavStatus::unknown;
}

bool isLiveStatus(VudavStatus status)
{
    // liveCount, statusOf and the screen's running count all rest on this one test, so widening it
    // changes what each of them calls running.
    return status == VudavStatus::running || status == VudavStatus::waitingOnYou || status == VudavStatus::planning;
}

VudavStatus statusOf(const ObservedAgent &agent, const std::optional<QString> &liveTurnId)
{
    const VudavStatus reported = statusForWire(agent.status);
    // A final status is returned before the turn is looked at, so a child that succeeded in an
    // older turn keeps reading succeeded.
    if (!isLiveStatus(reported))
        return reported;
    // A child seen without a turn id belongs to whichever turn runs.
    const bool turnRuns = liveTurnId && (!agent.turnId || *agent.turnId == *liveTurnId);
    // With "t2" live, a running child of "t1" reads unknown, while one of "t2" or without a turn
    // id reads running. With no live turn all three read unknown.
    return turnRuns ? reported : VudavStatus::unknown;
}

bool isActive(const ObservedAgent &agent, const std::optional<QString> &liveTurnId)
{
    // The same turn test as in statusOf. The two must stay alike, or a child could read as running
    // while its controls are off.
    const bool turnRuns = liveTurnId && (!agent.turnId || *agent.turnId == *liveTurnId);
    // The model's own test for finished words comes first; the switch below adds the final
    // statuses of this screen's table. Either one is enough to put the child out of reach.
    if (!turnRuns || CorvelModel::agentStatusIsFinished(agent.status))
        return false;
    // An interrupted child stays alive for a follow-up, and one in a state
    // the screen has no word for is still at work: only an end the host
    // reported, in any of its words, puts a child out of reach.
    switch (statusForWire(agent.status)) {
    case VudavStatus::succeeded:
    case VudavStatus::failed:
    case VudavStatus::cancelled:
    case VudavStatus::passed: return false;
    // Takes in the live statuses and also interrupted, unknown, fresh, stale and notRun.
    default: return true;
    }
}

QString shortID(const QString &id)
{
    return id.left(8);
}

QList<VudavAgentGroup> groups(const QList<ObservedAgent> &agents, const std::optional<QString> &liveTurnId,
                              const QString &liveTurnRequest)
{
    struct Bucket
    {
        QList<ObservedAgent> agents;
        std::optional<QString> turnId;
    };
    // Keys in ascending order; the empty key (no turn id) first.
    std::map<QString, Bucket> buckets;
    // Appending keeps the agents of a bucket in the order they came in, which the stable sort
    // below relies on for equal times.
    for (const ObservedAgent &agent : agents) {
        const QString key = agent.turnId.value_or(QString());
        Bucket &bucket = buckets[key];
        bucket.agents.append(agent);
        bucket.turnId = agent.turnId;
    }
    QList<VudavAgentGroup> result;
    for (auto &[key, bucket] : buckets) {
        VudavAgentGroup group;
        // The group needs an id of its own even without a turn, because the screen remembers
        // collapsed groups by id.
        group.id = key.isEmpty() ? QStringLiteral("earlier") : key;
        group.turnId = bucket.turnId;
        // The group without a turn id counts as running while any turn runs, as in statusOf; a
        // group with an id counts only when it is the live turn's.
        group.turnRuns = liveTurnId && (!bucket.turnId || *bucket.turnId == *liveTurnId);
        if (!bucket.turnId) {
            group.title = QStringLiteral("Earlier");
        } else if (liveTurnId && *liveTurnId == *bucket.turnId) {
            // Set only for a group whose own id matches. The "Earlier" group may have turnRuns set
            // and still not be pinned to the top.
            group.isLiveTurn = true;
            group.title = liveTurnRequest.isEmpty() ? QStringLiteral("Live turn") : liveTurnRequest;
        } else {
            group.title = QStringLiteral("Turn ") + shortID(*bucket.turnId);
        }
        group.agents = bucket.agents;
        // Oldest first, so the last agent is the newest one. lastUpdate below reads the group's
        // time from that position and would be wrong without this sort.
        std::stable_sort(group.agents.begin(), group.agents.end(),
                         [](const ObservedAgent &a, const ObservedAgent &b) { return a.updatedAt < b.updatedAt; });
        result.append(group);
    }
    const auto lastUpdate = [](const VudavAgentGroup &g) {
        // An empty group would count as older than any real date. The loop above makes a bucket
        // only together with its first agent, so this is a precaution.
        return g.agents.isEmpty() ? Date::fromReferenceSeconds(-1e300) : g.agents.last().updatedAt;
    };
    std::stable_sort(result.begin(), result.end(), [&](const VudavAgentGroup &a, const VudavAgentGroup &b) {
        if (a.isLiveTurn != b.isLiveTurn)
            return a.isLiveTurn;
        // The swapped arguments give newest first. A live group updated at 10:00 beside others
        // updated at 09:50 and 10:05 ends as live, 10:05, 09:50.
        return lastUpdate(b) < lastUpdate(a);
    });
    return result;
}

QList<VudavAgentGroup> filtered(const QList<VudavAgentGroup> &groups, const QString &filter)
{
    const QString query = text::lowerComposed(text::trimmed(filter));
    // A filter of nothing but spaces counts as none and returns every group as it was.
    if (query.isEmpty())
        return groups;
    QList<VudavAgentGroup> kept;
    for (const VudavAgentGroup &group : groups) {
        if (text::lowerComposed(group.title).contains(query)) {
            kept.append(group);
            continue;
        }
        // The copy keeps the id, title and turn flags, so a narrowed group stays collapsed or live
        // as before; its liveCount then covers only the agents that matched.
        VudavAgentGroup narrowed = group;
        narrowed.agents.clear();
        for (const ObservedAgent &agent : group.agents)
            if (text::lowerComposed(agent.label).contains(query) || text::lowerComposed(agent.id).contains(query))
                narrowed.agents.append(agent);
        // A group with no match in its title or its agents is left out altogether, so the screen
        // can tell an empty result by the empty list.
        if (!narrowed.agents.isEmpty())
            kept.append(narrowed);
    }
    return kept;
}

QString spendLine(const std::optional<TurnSpend> &spend)
{
    if (!spend)
        return QStringLiteral("Tokens unavailable");
    // 999 gives "999 tokens", 1000 gives "1.0k tokens" and 12345 gives "12.3k tokens".
    QString line = spend->totalTokens < 1000
                           ? QString::number(spend->totalTokens) + QStringLiteral(" tokens")
                           : QString::asprintf("%.1fk tokens", double(spend->totalTokens) / 1000.0);
    // The cost is optional on its own: tokens without a cost end the line here, while a cost of
    // 0.5 adds "$0.50" after the dot.
    if (spend->costUSD)
        line += QStringLiteral(" \u00b7 ") + QString::asprintf("$%.2f", *spend->costUSD);
    return line;
}

QString duration(qint64 ms)
{
    // Worded as the turn's activity words it, so a run reads alike on both.
    return CorvelModel::formatThoughtDuration(ms);
}

QString relative(const Date &date, const Date &reference)
{
    return RidirArav::relativeLastActivity(date, reference);
}

QString clock(const Date &date)
{
    return date.toQDateTime().toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

std::optional<ProjectRecord> boundProject(const QString &path, const QList<ProjectRecord> &projects)
{
    const QString clean = QDir::cleanPath(path);
    // canonicalFilePath resolves links but is empty for a path that does not exist. The cleaned
    // text is used then, so a checkout already gone from disk can still be matched.
    const QString resolved = QFileInfo(clean).canonicalFilePath();
    const QString candidate = resolved.isEmpty() ? clean : resolved;
    // Compares whole paths exactly, so a project rooted in a subfolder of the checkout does not
    // match. This relies on canonicalRoot holding a resolved path.
    for (const ProjectRecord &p : projects)
        if (p.canonicalRoot == candidate)
            return p;
    return std::nullopt;
}

bool isBound(const QString &path, const QList<ProjectRecord> &projects)
{
    // Goes to the disk on each call through boundProject, which matters to callers that loop over
    // worktrees.
    return boundProject(path, projects).has_value();
}

QString stopAllTitle(qsizetype count)
{
    return count == 1 ? QStringLiteral("Stop 1 running agent?")
                      : QStringLiteral("Stop %1 running agents?").arg(count);
}

QString removeCleanTitle(qsizetype count)
{
    return count == 1 ? QStringLiteral("Remove 1 unbound worktree?")
                      : QStringLiteral("Remove %1 unbound worktrees?").arg(count);
}

QString removeCleanMessage(const QStringList &branches)
{
    // Seven branches give the first five and " and 2 more"; five or fewer are listed whole.
    QString list = branches.mid(0, 5).join(QStringLiteral(", "));
    if (branches.size() > 5)
        list += QStringLiteral(" and %1 more").arg(branches.size() - 5);
    return QStringLiteral("Removes ") + list + QStringLiteral(". Checkouts with uncommitted changes are refused and kept.");
}

QString bulkFailureSummary(const QString &lead, const QStringList &failedLabels, qsizetype total, const QString &reason)
{
    // A lead of "Stop failed for ", labels A and B, a total of 3 and the reason "Timed out." give
    // "Stop failed for 2 of 3 agents: A, B. Timed out. Retry those agents individually." The
    // numbers are filled into the literal alone, so a percent sign in a label stays as it is.
    return lead + QStringLiteral("%1 of %2 agents: ").arg(failedLabels.size()).arg(total)
           + failedLabels.join(QStringLiteral(", ")) + QStringLiteral(". ") + (reason.isEmpty() ? QString() : reason + u' ')
           + QStringLiteral("Retry those agents individually.");
}

QString sessionDisplayName(const CLISession &session, const Date &now)
{
    // An empty name counts as none, so a row never ends up blank.
    if (session.name && !session.name->isEmpty())
        return *session.name;
    // Both moments are turned into local time before their dates are compared, so the day changes
    // at local midnight: a session of 23:59 reads "Yesterday" two minutes later.
    const QDateTime when = session.updatedAt.toQDateTime().toLocalTime();
    const QDate today = now.toQDateTime().toLocalTime().date();
    const QString time = QLocale::system().toString(when.time(), QLocale::ShortFormat);
    if (when.date() == today)
        return QStringLiteral("Today ") + time;
    if (when.date() == today.addDays(-1))
        return QStringLiteral("Yesterday ") + time;
    return QLocale::system().toString(when.date(), QStringLiteral("MMM d")) + QLatin1Char(' ') + time;
}

} // namespace VudavAgents

} // namespace corvel
