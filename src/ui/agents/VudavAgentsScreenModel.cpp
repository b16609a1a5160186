/*
 * Feeds the agents screen with lists and texts built from the application model, and carries the
 * screen's actions back to it. The getters hold no results: they read the model anew each time,
 * and touch() after a local change or an observed model change tells the view to read again. What
 * is kept here is view state, such as the selection, filter, collapsed groups, sheet drafts and
 * open dialogs. Longer actions are coroutines handed to startViewWork; since the model or this
 * object may be gone after any co_await, they check guarded pointers before going on. Most
 * failures end in the model's two error fields, which noteErrors watches and announces.
 */
#include "ui/agents/VudavAgentsScreenModel.h"

#include "core/git/WorktreeService.h"
#include "core/util/Clock.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "core/util/Text.h"

#include <QtCore/QDateTime>

#include <algorithm>

namespace corvel {

namespace {

QString agentsStatusRaw(VudavStatus status)
{
    return VudavStatuses::rawValue(status);
}

// The feed's colour per status, always the dark appearance's token.
QString agentsFeedColor(VudavStatus status)
{
    switch (status) {
    case VudavStatus::running:
    case VudavStatus::waitingOnYou:
    case VudavStatus::planning: return QStringLiteral("accent");
    case VudavStatus::succeeded:
    case VudavStatus::passed:
    case VudavStatus::fresh: return QStringLiteral("success");
    case VudavStatus::failed: return QStringLiteral("danger");
    case VudavStatus::cancelled:
    case VudavStatus::interrupted:
    case VudavStatus::stale: return QStringLiteral("warning");
    // Named instead of left to a default, so a compiler that checks enum switches can point out a
    // status added later. Both fall to the muted colour below.
    case VudavStatus::unknown:
    case VudavStatus::notRun: break;
    }
    return QStringLiteral("muted");
}

// Used both as the note beside the inspector's controls and as the reason in sendMessageTask, so a
// control that is off and a message that was refused explain themselves alike.
const QString turnEndedText =
        QStringLiteral("Its turn has ended \u2014 Message, Interrupt and Stop work only while the turn runs.");

} // namespace

VudavAgentsScreenModel::VudavAgentsScreenModel(QObject *parent) : QObject(parent) { }

VudavAgentsScreenModel::~VudavAgentsScreenModel()
{
    // The observation's callbacks capture this object, so they are cut off before the members they
    // read are destroyed.
    m_observation.cancel();
}

QObject *VudavAgentsScreenModel::modelObject() const
{
    return m_model;
}

void VudavAgentsScreenModel::setModelObject(QObject *model)
{
    // The cast gives null for an object of another type, so passing one has the same effect as
    // clearing the model.
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    // Drops the selection connection that appeared() makes. Left in place, the old model's
    // selection changes would keep relisting the worktrees of the new one.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = next;
    m_observation.cancel();
    // Takes the errors the new model already shows as seen, without announcing them; only errors
    // that turn up later are spoken.
    noteErrors(false);
    if (m_model)
        observeModel();
    Q_EMIT modelChanged();
    touch();
}

void VudavAgentsScreenModel::observeModel()
{
    // The first function calls the getters only for the model values they read on the way, and
    // discards the results; the second runs when such a value changes. A new getter that reads
    // anything these do not must be added here, or the view will not hear of its changes.
    m_observation.start(
            this,
            [this] {
                (void)liveGroups();
                (void)countPill();
                (void)headerSubtitle();
                (void)projectName();
                (void)agentError();
                (void)childCards();
                (void)parentDetail();
                (void)parentSpendLine();
                (void)timelineEntries();
                (void)feedRows();
                (void)focused();
                (void)selectedAgentView();
                (void)resultView();
                (void)worktreeRows();
                (void)worktreeError();
                (void)worktreeNotice();
                (void)worktreeWorking();
                (void)newWorktreeNote();
                (void)newWorktreeHasGit();
                (void)worktreeListText();
                (void)cliRows();
                (void)cliCountLine();
                (void)cliEmptyText();
                (void)stopAllTitleText();
                (void)messageAllEnabled();
            },
            [this] {
                // The observation fires for any tracked change, not just for errors, so noteErrors
                // has to work out for itself whether there is something new to say.
                noteErrors(true);
                touch();
            },
            m_model);
}

void VudavAgentsScreenModel::noteErrors(bool announce)
{
    // Index 0 is the agent error and index 1 the worktree error, matching m_seenErrors. Without a
    // model both are empty, which also wipes what was remembered.
    const std::optional<QString> now[2] = { m_model ? m_model->agentError() : std::nullopt,
                                            m_model ? m_model->worktreeError() : std::nullopt };
    for (int i = 0; i < 2; ++i) {
        // An error that merely stays is not repeated. The sequence none, A, A, none, A is
        // announced twice: at the first A and again after the gap.
        if (announce && now[i] && now[i] != m_seenErrors[i])
            Q_EMIT errorAnnounced(QStringLiteral("Error: ") + *now[i]);
        // Stored even when it is empty or was not announced. Otherwise an error that was cleared
        // and came back with the same words would pass in silence.
        m_seenErrors[i] = now[i];
    }
}

// Falls back to the system's UTC time when there is no model, so callers get a usable reference
// either way.
Date VudavAgentsScreenModel::currentTime() const
{
    // The model's clock: the ages it stamps on agents are read against it.
    return m_model ? m_model->clock().now() : Date::fromQDateTime(QDateTime::currentDateTimeUtc());
}

// --- View state -------------------------------------------------------------------------

void VudavAgentsScreenModel::setMode(const QString &mode)
{
    // An unknown mode is ignored and the current one kept, so a mistyped name in the view cannot
    // leave it with no mode to draw.
    if (mode != QLatin1String("tree") && mode != QLatin1String("timeline"))
        return;
    if (m_mode == mode)
        return;
    m_mode = mode;
    touch();
}

void VudavAgentsScreenModel::setFilter(const QString &filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    touch();
}

void VudavAgentsScreenModel::setOfferedWidth(double width)
{
    if (m_offeredWidth == width)
        return;
    // Has to be read before the new width is stored, since the test below compares the layout
    // before and after the change.
    const bool wasWide = wide();
    // A width of zero or less counts as not measured yet.
    const bool measured = m_offeredWidth > 0;
    m_offeredWidth = width;
    // Becoming wide closes the floating inspector, so a later narrowing
    // starts with it closed; the first measurement changes nothing.
    if (measured && !wasWide && wide())
        m_showingCompactInspector = false;
    touch();
}

void VudavAgentsScreenModel::setShowingCompactInspector(bool on)
{
    if (m_showingCompactInspector == on)
        return;
    m_showingCompactInspector = on;
    touch();
}

void VudavAgentsScreenModel::selectAgent(const QString &id)
{
    // The id is kept without checking that such an agent exists; selectedAgent() looks it up again
    // on each read.
    m_selectedAgentID = id;
    touch();
}

void VudavAgentsScreenModel::toggleGroup(const QString &id)
{
    // remove() tells whether the id was there, which makes this a toggle. Keeping ids instead of
    // positions lets a group stay collapsed while the list is rebuilt and reordered.
    if (!m_collapsedGroups.remove(id))
        m_collapsedGroups.insert(id);
    touch();
}

// --- Derived records ------------------------------------------------------------------------

QList<VudavAgentGroup> VudavAgentsScreenModel::groups() const
{
    if (!m_model)
        return {};
    // Grouped and filtered afresh on each call, and several getters call it during one refresh, so
    // work added here is repeated for each of them.
    return VudavAgents::filtered(
            VudavAgents::groups(m_model->observedAgents(), m_model->liveTurnId(), m_model->liveTurnRequest()), m_filter);
}

std::optional<ObservedAgent> VudavAgentsScreenModel::selectedAgent() const
{
    if (!m_model)
        return std::nullopt;
    // A chosen agent is sought among all observed agents and not in the filtered groups, so typing
    // a filter does not empty the inspector.
    if (m_selectedAgentID) {
        for (const ObservedAgent &agent : m_model->observedAgents())
            if (agent.id == *m_selectedAgentID)
                return agent;
        // A chosen agent that has gone gives nothing instead of the next one. Otherwise Stop or
        // Interrupt could land on an agent the person never picked.
        return std::nullopt;
    }
    // With no choice made, the first agent of the first shown group stands in: the live turn's
    // oldest when that group is shown. Unlike a chosen agent, this one follows the filter.
    const QList<VudavAgentGroup> all = groups();
    if (all.isEmpty() || all.first().agents.isEmpty())
        return std::nullopt;
    return all.first().agents.first();
}

std::optional<VudavAgentGroup> VudavAgentsScreenModel::focusGroup() const
{
    const QList<VudavAgentGroup> all = groups();
    const std::optional<ObservedAgent> agent = selectedAgent();
    // Without an agent the first group still gets the focus, if there is one.
    if (!agent)
        return all.isEmpty() ? std::nullopt : std::optional(all.first());
    for (const VudavAgentGroup &group : all)
        for (const ObservedAgent &member : group.agents)
            if (member.id == agent->id)
                return group;
    // The selected agent exists but the filter hides it. No group is focused then, so the tree
    // shows no cards and the inspector leaves out the child's position.
    return std::nullopt;
}

int VudavAgentsScreenModel::runningCount() const
{
    if (!m_model)
        return 0;
    // Counts over all agents, whatever the filter says, so the header's number does not move while
    // the person types.
    const ObservedAgentList &agents = m_model->observedAgents();
    return int(std::count_if(agents.begin(), agents.end(), [&](const ObservedAgent &agent) {
        // Goes through statusOf instead of the raw word, so children of ended turns that last said
        // "running" are not counted.
        return VudavAgents::isLiveStatus(VudavAgents::statusOf(agent, m_model->liveTurnId()));
    }));
}

// Gathers the targets of Message all and Stop all. The test is wider than runningCount's: an
// interrupted child of the live turn is still a target although it is not counted as running.
QList<ObservedAgent> VudavAgentsScreenModel::liveAgents() const
{
    QList<ObservedAgent> targets;
    if (m_model)
        for (const ObservedAgent &agent : m_model->observedAgents())
            if (VudavAgents::isActive(agent, m_model->liveTurnId()))
                targets.append(agent);
    return targets;
}

QList<TaskWorktree> VudavAgentsScreenModel::unboundWorktrees() const
{
    QList<TaskWorktree> unbound;
    if (!m_model)
        return unbound;
    // Fetched once for the loop; isBound still resolves each worktree's path on disk.
    const QList<ProjectRecord> projects = m_model->projects();
    for (const TaskWorktree &worktree : m_model->worktrees())
        if (!VudavAgents::isBound(worktree.path, projects))
            unbound.append(worktree);
    return unbound;
}

std::optional<TaskWorktree> VudavAgentsScreenModel::worktreeAt(const QString &path) const
{
    // Compares the text of the paths without resolving links, so the caller must pass a path just
    // as the model lists it.
    if (m_model)
        for (const TaskWorktree &worktree : m_model->worktrees())
            if (worktree.path == path)
                return worktree;
    return std::nullopt;
}

// --- Centre column ---------------------------------------------------------------------------

QString VudavAgentsScreenModel::projectName() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? project->displayName : QStringLiteral("No project");
}

// Differs from projectName only in the placeholder: a bare dash in place of the words "No
// project".
QString VudavAgentsScreenModel::identityName() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? project->displayName : QStringLiteral("\u2014");
}

QString VudavAgentsScreenModel::headerSubtitle() const
{
    const QString request = m_model ? m_model->liveTurnRequest() : QString();
    return request.isEmpty() ? QStringLiteral("No live turn") : request;
}

QString VudavAgentsScreenModel::countPill() const
{
    const qsizetype count = m_model ? m_model->observedAgents().size() : 0;
    return QStringLiteral("%1 agents \u00b7 %2 running").arg(count).arg(runningCount());
}

// The spoken form of countPill, with a comma where the visible text has a dot. Both must take
// their numbers from the same sources.
QString VudavAgentsScreenModel::countPillAccessible() const
{
    const qsizetype count = m_model ? m_model->observedAgents().size() : 0;
    return QStringLiteral("%1 agents, %2 running").arg(count).arg(runningCount());
}

bool VudavAgentsScreenModel::messageAllEnabled() const
{
    return !liveAgents().isEmpty();
}

QString VudavAgentsScreenModel::agentError() const
{
    return m_model ? m_model->agentError().value_or(QString()) : QString();
}

bool VudavAgentsScreenModel::isIdleAndEmpty() const
{
    // Both conditions are needed: agents of an ended turn keep the screen filled, and so does a
    // live turn that has not delegated anything yet.
    return !m_model || (!m_model->liveTurnId() && m_model->observedAgents().isEmpty());
}

QString VudavAgentsScreenModel::inspectorButtonTitle() const
{
    return m_showingCompactInspector ? QStringLiteral("Hide inspector") : QStringLiteral("Show inspector");
}

// --- Tree ----------------------------------------------------------------------------------------

QString VudavAgentsScreenModel::parentTitle() const
{
    const QString request = m_model ? m_model->liveTurnRequest() : QString();
    return request.isEmpty() ? QStringLiteral("No live turn") : request;
}

bool VudavAgentsScreenModel::parentLive() const
{
    return m_model && m_model->liveTurnId().has_value();
}

QString VudavAgentsScreenModel::parentDetail() const
{
    // Also covers a missing model, which is why the live turn id can be read below without another
    // check.
    if (!parentLive())
        return QStringLiteral("Children belong to a running turn \u2014 start one from a project chat.");
    const auto group = focusGroup();
    const qsizetype children = group ? group->agents.size() : 0;
    return QStringLiteral("Turn ") + VudavAgents::shortID(*m_model->liveTurnId()) + QStringLiteral(" \u00b7 ")
           + QString::number(children) + (children == 1 ? QStringLiteral(" child") : QStringLiteral(" children"));
}

QString VudavAgentsScreenModel::parentSpendLine() const
{
    // Without a model or a recorded spend the line reads "Tokens unavailable".
    return VudavAgents::spendLine(m_model ? m_model->sessionSpend() : std::nullopt);
}

QString VudavAgentsScreenModel::parentAccessible() const
{
    const QString request = m_model ? m_model->liveTurnRequest() : QString();
    return QStringLiteral("Parent: ") + (request.isEmpty() ? QStringLiteral("no live turn") : request);
}

QVariantList VudavAgentsScreenModel::childCards() const
{
    QVariantList cards;
    const auto group = focusGroup();
    if (!group || !m_model)
        return cards;
    const auto selected = selectedAgent();
    // One moment for all the cards, so two children updated at the same time cannot show different
    // ages.
    const Date reference = currentTime();
    const qsizetype total = group->agents.size();
    for (qsizetype i = 0; i < total; ++i) {
        const ObservedAgent &agent = group->agents.at(i);
        const VudavStatus status = VudavAgents::statusOf(agent, m_model->liveTurnId());
        // The numbers count from 1 in the group's oldest-first order: the second of three children
        // is "Helper 2" and is spoken as "Child 2 of 3". They are positions and no lasting names,
        // since a child updated again moves towards the end.
        cards.append(QVariantMap{
                { QStringLiteral("id"), agent.id },
                { QStringLiteral("label"), agent.label },
                { QStringLiteral("header"), QStringLiteral("Helper %1").arg(i + 1) },
                { QStringLiteral("status"), agentsStatusRaw(status) },
                { QStringLiteral("idLine"), VudavAgents::shortID(agent.id) + QStringLiteral(" \u00b7 ")
                                                    + VudavAgents::relative(agent.updatedAt, reference) },
                { QStringLiteral("selected"), selected && selected->id == agent.id },
                { QStringLiteral("acting"), m_model->actingAgentIDs().contains(agent.id) },
                { QStringLiteral("accessibleName"), QStringLiteral("Child %1 of %2: ").arg(i + 1).arg(total) + agent.label
                                                            + QStringLiteral(", ") + VudavStatuses::label(status) },
        });
    }
    return cards;
}

QString VudavAgentsScreenModel::treeEmptyText() const
{
    // The || is evaluated before the ?:, so a missing model and an empty list share the first
    // text. The second assumes that agents exist and the caller found none to show.
    return !m_model || m_model->observedAgents().isEmpty() ? QStringLiteral("Children appear when a live turn delegates work.")
                                                           : QStringLiteral("No agents match the filter.");
}

// --- Timeline and feed -----------------------------------------------------------------------------

QVariantList VudavAgentsScreenModel::timelineEntries() const
{
    struct Entry
    {
        // Prefixed with "agent-" or "feed-" below, so a child and a thought row that happen to
        // share an id remain two entries.
        QString id;
        Date date;
        QString kind;
        QString label;
        VudavStatus status;
    };
    QList<Entry> entries;
    // Only the focused group's children are taken, while the thought rows below are added
    // whichever group has the focus.
    if (const auto group = focusGroup())
        for (const ObservedAgent &agent : group->agents)
            entries.append({ QStringLiteral("agent-") + agent.id, agent.updatedAt, QStringLiteral("child"), agent.label,
                             VudavAgents::statusOf(agent, m_model ? m_model->liveTurnId() : std::nullopt) });
    if (m_model)
        for (const ThoughtRow &row : m_model->visibleThoughtRows())
            entries.append({ QStringLiteral("feed-") + row.id, row.startedAt, QStringLiteral("feed"), row.label,
                             VudavAgents::statusForOutcome(row.outcome) });
    // The swapped comparison puts the newest first. At equal times the children come before the
    // thought rows, because they were appended first and the sort is stable.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return b.date < a.date; });
    QVariantList list;
    for (const Entry &e : entries)
        list.append(QVariantMap{ { QStringLiteral("id"), e.id },
                                 { QStringLiteral("clock"), VudavAgents::clock(e.date) },
                                 { QStringLiteral("kind"), e.kind },
                                 { QStringLiteral("label"), e.label },
                                 { QStringLiteral("status"), agentsStatusRaw(e.status) } });
    return list;
}

QString VudavAgentsScreenModel::feedTitle() const
{
    const auto agent = selectedAgent();
    return agent ? QStringLiteral("Live feed \u00b7 ") + agent->label : QStringLiteral("Live feed");
}

QVariantList VudavAgentsScreenModel::feedRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    // Keeps the model's order, unlike timelineEntries, which sorts the same rows by time.
    for (const ThoughtRow &row : m_model->visibleThoughtRows()) {
        const VudavStatus status = VudavAgents::statusForOutcome(row.outcome);
        QString statusText = VudavStatuses::label(status);
        // A row without a duration shows the status label alone.
        if (row.durationMs)
            statusText += QStringLiteral(" \u00b7 ") + VudavAgents::duration(*row.durationMs);
        rows.append(QVariantMap{ { QStringLiteral("id"), row.id },
                                 { QStringLiteral("clock"), VudavAgents::clock(row.startedAt) },
                                 { QStringLiteral("label"), row.label },
                                 { QStringLiteral("statusText"), statusText },
                                 { QStringLiteral("color"), agentsFeedColor(status) },
                                 { QStringLiteral("accessibleName"),
                                   row.label + QStringLiteral(", ") + VudavStatuses::label(status) } });
    }
    return rows;
}

bool VudavAgentsScreenModel::focused() const
{
    return m_model && m_model->focusedMode();
}

void VudavAgentsScreenModel::setFocused(bool on)
{
    // Writes to the model alone and does not call touch(): the change comes back through the
    // observation, which reads focused().
    if (m_model && m_model->focusedMode() != on)
        m_model->setFocusedMode(on);
}

// --- Sidebar ---------------------------------------------------------------------------------------

QVariantList VudavAgentsScreenModel::liveGroups() const
{
    QVariantList list;
    for (const VudavAgentGroup &group : groups()) {
        const qsizetype count = group.agents.size();
        QVariantList rows;
        for (const ObservedAgent &agent : group.agents) {
            // The model is checked again here only to satisfy the expression: without one,
            // groups() is empty and the loop does not run.
            const VudavStatus status = VudavAgents::statusOf(agent, m_model ? m_model->liveTurnId() : std::nullopt);
            rows.append(QVariantMap{ { QStringLiteral("id"), agent.id },
                                     { QStringLiteral("label"), agent.label },
                                     { QStringLiteral("status"), agentsStatusRaw(status) },
                                     { QStringLiteral("accessibleName"),
                                       agent.label + QStringLiteral(", ") + VudavStatuses::label(status) } });
        }
        // "live" asks whether some agent is still at work, so the live turn's own group reads
        // false once its children are done. The rows are included even for a collapsed group;
        // hiding them is left to the view.
        list.append(QVariantMap{
                { QStringLiteral("id"), group.id },
                { QStringLiteral("title"), group.title },
                { QStringLiteral("live"), group.liveCount() >= 1 },
                { QStringLiteral("countText"), QString::number(count) + (count == 1 ? QStringLiteral(" agent") : QStringLiteral(" agents")) },
                { QStringLiteral("accessibleName"), group.title + QStringLiteral(", %1 agents").arg(count) },
                { QStringLiteral("collapsed"), m_collapsedGroups.contains(group.id) },
                { QStringLiteral("agents"), rows },
        });
    }
    return list;
}

QString VudavAgentsScreenModel::liveEmptyText() const
{
    return treeEmptyText();
}

QVariantList VudavAgentsScreenModel::worktreeRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const QList<ProjectRecord> projects = m_model->projects();
    for (const TaskWorktree &worktree : m_model->worktrees()) {
        const bool bound = VudavAgents::isBound(worktree.path, projects);
        // "clean" says only that no project works in the checkout. Whether it holds uncommitted
        // changes is not looked at here.
        const QString pill = bound ? QStringLiteral("bound") : QStringLiteral("clean");
        // The agent may name the branch: a right-to-left override in it
        // would show the row as another branch's. The row acts by path.
        const QString branch = VudavCommandText::visibleName(worktree.branch);
        rows.append(QVariantMap{ { QStringLiteral("branch"), branch },
                                 { QStringLiteral("path"), worktree.path },
                                 { QStringLiteral("bound"), bound },
                                 { QStringLiteral("pill"), pill },
                                 { QStringLiteral("pillAccessible"), branch + QStringLiteral(", ") + pill } });
    }
    return rows;
}

QString VudavAgentsScreenModel::cliCountLine() const
{
    if (!m_model)
        return QString();
    const qsizetype count = m_model->cliSessions().size();
    // Said only while nothing has been found yet; a later scan keeps showing the count already
    // known.
    if (m_model->cliSessionsScanning() && count == 0)
        return QStringLiteral("Looking\u2026");
    return QString::number(count) + (count == 1 ? QStringLiteral(" session") : QStringLiteral(" sessions"));
}

QVariantList VudavAgentsScreenModel::cliRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const Date reference = currentTime();
    // Only the first five are listed although cliCountLine counts them all: with eight sessions
    // there are five rows under "8 sessions".
    for (const CLISession &session : m_model->cliSessions().mid(0, 5)) {
        const QString name = VudavAgents::sessionDisplayName(session, reference);
        rows.append(QVariantMap{ { QStringLiteral("id"), session.id },
                                 { QStringLiteral("displayName"), name },
                                 { QStringLiteral("accessibleName"), QStringLiteral("Open ") + name + QStringLiteral(" in the terminal") } });
    }
    return rows;
}

QString VudavAgentsScreenModel::cliEmptyText() const
{
    // The text is empty while there are rows to show, so the view can use it as the sign that a
    // placeholder is needed.
    if (!m_model || !m_model->cliSessions().isEmpty())
        return QString();
    return m_model->cliSessionsScanning() ? QStringLiteral("Looking for sessions\u2026")
                                          : QStringLiteral("Sessions appear after the Dora VEZ runs.");
}

// --- Inspector -------------------------------------------------------------------------------------

QVariantMap VudavAgentsScreenModel::selectedAgentView() const
{
    const auto agent = selectedAgent();
    if (!agent || !m_model)
        return {};
    const auto group = focusGroup();
    // Counts from 1, and 0 means not found; the loop stops as soon as it is set. The third of four
    // children gives "Child 3 of 4".
    qsizetype position = 0;
    if (group)
        for (qsizetype i = 0; i < group->agents.size() && !position; ++i)
            if (group->agents.at(i).id == agent->id)
                position = i + 1;
    const VudavStatus status = VudavAgents::statusOf(*agent, m_model->liveTurnId());
    // Asked apart from the status because the two can differ: an interrupted child reads
    // interrupted but can still be controlled while its turn runs.
    const bool active = VudavAgents::isActive(*agent, m_model->liveTurnId());
    return QVariantMap{
        { QStringLiteral("id"), agent->id },
        { QStringLiteral("label"), agent->label },
        { QStringLiteral("status"), agentsStatusRaw(status) },
        // Without its group (the filter hides it) there is no position to show.
        { QStringLiteral("capsuleShown"), group.has_value() && position > 0 },
        { QStringLiteral("capsule"), QStringLiteral("Child %1 of %2").arg(position).arg(group ? group->agents.size() : 0) },
        { QStringLiteral("parent"), group ? group->title : QStringLiteral("\u2014") },
        { QStringLiteral("turn"), agent->turnId ? VudavAgents::shortID(*agent->turnId) : QStringLiteral("\u2014") },
        { QStringLiteral("updated"), VudavAgents::relative(agent->updatedAt, currentTime()) },
        { QStringLiteral("acting"), m_model->actingAgentIDs().contains(agent->id) },
        // Message, Interrupt and Stop reach a child only while its turn runs.
        { QStringLiteral("controllable"), active },
        { QStringLiteral("controlsNote"),
          active ? QString()
                 : turnEndedText },
    };
}

QVariantMap VudavAgentsScreenModel::resultView() const
{
    const auto agent = selectedAgent();
    // There are three shapes: an empty map with no agent selected, "stored" false while the model
    // holds no result, and the full map. The view has to look at "stored" before it reads the
    // text.
    if (!agent || !m_model)
        return {};
    const auto &results = m_model->agentResults();
    const auto it = results.constFind(agent->id);
    if (it == results.constEnd())
        return QVariantMap{ { QStringLiteral("stored"), false } };
    return QVariantMap{ { QStringLiteral("stored"), true },
                        { QStringLiteral("summary"), it->summary },
                        { QStringLiteral("text"), it->text.value_or(QString()) } };
}

QString VudavAgentsScreenModel::worktreeListText() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    // Comes first because a missing project also stands for a missing model, which the next check
    // would otherwise dereference.
    if (!project || !project->gitRoot)
        return QStringLiteral("Worktrees need a git project.");
    if (m_model->worktrees().isEmpty())
        return QStringLiteral("No task worktrees.");
    // The empty text tells the view to show the rows instead of a message.
    return QString();
}

bool VudavAgentsScreenModel::worktreeWorking() const
{
    return m_model && m_model->worktreeWorking();
}

QString VudavAgentsScreenModel::worktreeError() const
{
    return m_model ? m_model->worktreeError().value_or(QString()) : QString();
}

QString VudavAgentsScreenModel::worktreeNotice() const
{
    return m_model ? m_model->worktreeNotice().value_or(QString()) : QString();
}

bool VudavAgentsScreenModel::removeCleanEnabled() const
{
    // Off while other worktree work runs, so that two runs do not share the one working flag and
    // error line.
    return !worktreeWorking() && !unboundWorktrees().isEmpty();
}

// --- Sheets ------------------------------------------------------------------------------------------

QString VudavAgentsScreenModel::messageHolder() const
{
    // No targets means the sheet is closed, which reads as an empty string here and in
    // messageTitle.
    if (!m_messageTargets)
        return QString();
    QStringList ids;
    for (const ObservedAgent &agent : *m_messageTargets)
        ids.append(agent.id);
    // Joins the target ids into one string, so the view can tell whom the open sheet's note is
    // meant for, whether that is one agent or several.
    return ids.join(u' ');
}

QString VudavAgentsScreenModel::messageTitle() const
{
    if (!m_messageTargets)
        return QString();
    // One target is named by its label; three give "Message 3 agents".
    if (m_messageTargets->size() == 1)
        return QStringLiteral("Message ") + m_messageTargets->first().label;
    return QStringLiteral("Message %1 agents").arg(m_messageTargets->size());
}

void VudavAgentsScreenModel::setMessageBody(const QString &body)
{
    if (m_messageBody == body)
        return;
    m_messageBody = body;
    touch();
}

bool VudavAgentsScreenModel::sendEnabled() const
{
    // Spaces alone do not count as a message. sendMessageDraft applies the same rule for calls
    // that do not come through the button.
    return !text::trimmed(m_messageBody).isEmpty();
}

void VudavAgentsScreenModel::setWorktreeSlug(const QString &slug)
{
    if (m_worktreeSlug == slug)
        return;
    m_worktreeSlug = slug;
    touch();
}

bool VudavAgentsScreenModel::newWorktreeHasGit() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project && project->gitRoot;
}

QString VudavAgentsScreenModel::newWorktreeNote() const
{
    // Cleaned with visibleName for the same reason as the names in worktreeRows. A branch not
    // known yet is described in words instead.
    const std::optional<QString> branch = m_model ? m_model->selectedBranch() : std::nullopt;
    return QStringLiteral("Branches from ")
           + (branch ? VudavCommandText::visibleName(*branch) : QStringLiteral("the current branch"))
           + QStringLiteral(" as corvel/<name>.");
}

bool VudavAgentsScreenModel::createEnabled() const
{
    // Needs a git project, a name that is more than spaces, and no worktree work under way.
    // createWorktree() asks this again before it starts.
    return newWorktreeHasGit() && !text::trimmed(m_worktreeSlug).isEmpty() && !worktreeWorking();
}

QString VudavAgentsScreenModel::removeCleanTitleText() const
{
    return VudavAgents::removeCleanTitle(unboundWorktrees().size());
}

QString VudavAgentsScreenModel::removeCleanMessageText() const
{
    QStringList branches;
    for (const TaskWorktree &worktree : unboundWorktrees())
        branches.append(VudavCommandText::visibleName(worktree.branch));
    return VudavAgents::removeCleanMessage(branches);
}

// --- Actions -------------------------------------------------------------------------------------------

void VudavAgentsScreenModel::appeared()
{
    // May be called each time the screen is shown: the lists are read again, and the unique
    // connection below keeps repeated calls from relisting several times per change.
    if (!m_model)
        return;
    m_model->startViewWork(m_model->refreshCLISessions());
    m_model->startViewWork(m_model->refreshWorktrees());
    // The list is the selected project's, and the selection can change
    // while the screen is shown: removing, from the worktree card, the task
    // bound to a checkout removes the selected project when that task is it.
    connect(m_model, &CorvelModel::selectedIDChanged, this, &VudavAgentsScreenModel::relistWorktrees, Qt::UniqueConnection);
}

void VudavAgentsScreenModel::relistWorktrees()
{
    if (m_model)
        m_model->startViewWork(m_model->refreshWorktrees());
}

void VudavAgentsScreenModel::messageAll()
{
    if (!m_model)
        return;
    // A copy taken when the sheet opens. Targets whose turn ends while the person types are sorted
    // out in sendMessageTask.
    const QList<ObservedAgent> targets = liveAgents();
    if (targets.isEmpty())
        return;
    m_messageTargets = targets;
    touch();
}

void VudavAgentsScreenModel::messageSelected()
{
    const auto agent = selectedAgent();
    if (!agent)
        return;
    // Fixes the target now, so selecting another agent while the sheet is open does not redirect
    // the note.
    m_messageTargets = QList<ObservedAgent>{ *agent };
    m_messageBody.clear();
    touch();
}

void VudavAgentsScreenModel::cancelMessage()
{
    m_messageTargets.reset();
    m_messageBody.clear();
    touch();
}

void VudavAgentsScreenModel::sendMessageDraft()
{
    if (!m_messageTargets || m_messageTargets->isEmpty())
        return;
    const QString note = text::trimmed(m_messageBody);
    if (note.isEmpty())
        return;
    // Copied before the reset below, which destroys the list inside the optional.
    const QList<ObservedAgent> targets = *m_messageTargets;
    // The sheet closes before anything is sent. What goes wrong afterwards is told through the
    // model's agent error and not in the sheet.
    m_messageTargets.reset();
    m_messageBody.clear();
    touch();
    startViewWork(m_model, sendMessageTask(targets, note));
}

// Takes its arguments by value because the coroutine goes on after the caller's variables are
// gone. Sends to one target after another and gathers the failures into a single report.
QCoro::Task<void> VudavAgentsScreenModel::sendMessageTask(QList<ObservedAgent> targets, QString note)
{
    const QPointer<CorvelModel> model = m_model;
    QStringList failed;
    QString reason;
    for (const ObservedAgent &target : targets) {
        // Checked for each target, since the model may have gone during the wait for the one
        // before.
        if (!model)
            co_return;
        // The sheet may have stayed open while the target's turn ended and
        // another began, perhaps in another chat: the model would address
        // the note to that turn's session, which is not the child's.
        const std::optional<QString> live = model->liveTurnId();
        // With "t2" live, a target from "t1" is noted as failed and the loop goes on to the next.
        // A target without a turn id, or a moment with no live turn, is left for the model to
        // answer.
        if (live && target.turnId && *target.turnId != *live) {
            failed.append(target.label);
            reason = turnEndedText;
            continue;
        }
        auto sending = model->sendAgentMessage(target.id, note);
        if (!co_await sending) {
            failed.append(target.label);
            // The latest error replaces the earlier one, so after several failures the report
            // carries the reason of the last; a failure without an error text keeps the reason
            // already held.
            if (model)
                reason = model->agentError().value_or(reason);
        }
    }
    // The guarded pointer turns null if the model went during the last wait, and the report is
    // then dropped.
    reportBulkFailure(model, QStringLiteral("Message failed for "), failed, targets.size(), reason);
}

void VudavAgentsScreenModel::reportBulkFailure(CorvelModel *model, const QString &lead, const QStringList &failed,
                                               qsizetype total, const QString &reason)
{
    // With nothing failed the model's error is left as it is, not cleared.
    if (!model || failed.isEmpty())
        return;
    // One agent's refusal already says why in its own words; a summary
    // would only hide the reason.
    if (total == 1 && !reason.isEmpty()) {
        model->setAgentError(reason);
        return;
    }
    // Reached with several targets, or with a single one that gave no reason. With two of three
    // failed, both labels and the last reason appear in one sentence.
    model->setAgentError(VudavAgents::bulkFailureSummary(lead, failed, total, reason));
}

void VudavAgentsScreenModel::askStopAll()
{
    if (!stopAllEnabled())
        return;
    // Only opens the question; agents are stopped from stopAll() once the person agrees.
    m_confirmingStopAll = true;
    touch();
}

void VudavAgentsScreenModel::cancelStopAll()
{
    m_confirmingStopAll = false;
    touch();
}

void VudavAgentsScreenModel::stopAll()
{
    // Lowered before the work starts, so the dialog closes at once and does not wait for the
    // agents.
    m_confirmingStopAll = false;
    touch();
    startViewWork(m_model, stopAllTask());
}

QCoro::Task<void> VudavAgentsScreenModel::stopAllTask()
{
    // Taken when the person confirms, not when the dialog opened: agents that ended in between are
    // left out and new ones are included.
    const QList<ObservedAgent> targets = liveAgents();
    const QPointer<CorvelModel> model = m_model;
    if (targets.isEmpty() || !model)
        co_return;
    QStringList failed;
    QString reason;
    for (const ObservedAgent &target : targets) {
        if (!model)
            co_return;
        auto stopping = model->stopAgent(target.id);
        // A refusal is noted and the loop goes on, so one stubborn agent does not keep the others
        // running.
        if (!co_await stopping) {
            failed.append(target.label);
            if (model)
                reason = model->agentError().value_or(reason);
        }
    }
    reportBulkFailure(model, QStringLiteral("Stop failed for "), failed, targets.size(), reason);
}

void VudavAgentsScreenModel::interruptSelected()
{
    // The agent is looked up at the moment of the click and addressed by id, so the call does not
    // depend on the list staying as it is. stopSelected and readSelectedResult work the same way.
    if (const auto agent = selectedAgent(); agent && m_model)
        m_model->startViewWork(m_model->interruptAgent(agent->id));
}

void VudavAgentsScreenModel::stopSelected()
{
    if (const auto agent = selectedAgent(); agent && m_model)
        m_model->startViewWork(m_model->stopAgent(agent->id));
}

void VudavAgentsScreenModel::readSelectedResult()
{
    if (const auto agent = selectedAgent(); agent && m_model)
        m_model->startViewWork(m_model->readAgentResult(agent->id));
}

void VudavAgentsScreenModel::openTaskInWorktree(const QString &path)
{
    startViewWork(m_model, openTaskTask(path));
}

QCoro::Task<void> VudavAgentsScreenModel::openTaskTask(QString path)
{
    const QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // Raised here and lowered on the last line. The only way out in between is the loss of the
    // model, and the flag goes with it.
    model->setWorktreeWorking(true);
    // The previous action's error and notice are cleared first, so whatever is shown afterwards
    // belongs to this one.
    model->setWorktreeError(std::nullopt);
    model->setWorktreeNotice(std::nullopt);
    // Hands a thrown failure back as a value, so the code after the wait runs in either case and
    // the working flag is lowered again.
    auto opening = catchingFailure(model->openWorktreeTask(path, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await opening).failure;
    if (!model)
        co_return;
    // A failure keeps the person on this screen, where the error is shown; only success moves on
    // to the projects.
    if (failure)
        model->setWorktreeError(QStringLiteral("Open task failed: ") + VudavUserMessage::describe(failure));
    else
        model->requestDestination(SidebarDestination::projects);
    model->setWorktreeWorking(false);
}

void VudavAgentsScreenModel::removeWorktree(const QString &path)
{
    startViewWork(m_model, removeWorktreeTask(path));
}

QCoro::Task<void> VudavAgentsScreenModel::removeWorktreeTask(QString path)
{
    const QPointer<CorvelModel> model = m_model;
    // The screen may close while git works and the model stay. The two are guarded apart, so the
    // model still gets its error and its flag lowered when only the screen is gone.
    const QPointer<VudavAgentsScreenModel> self(this);
    if (!model)
        co_return;
    // Withdraws the offer left by an earlier refusal, which would otherwise stand beside the
    // outcome of this removal.
    m_boundTask.reset();
    model->setWorktreeWorking(true);
    model->setWorktreeError(std::nullopt);
    model->setWorktreeNotice(std::nullopt);
    // The failure is told in the project the removal was asked in, which may
    // no longer be the one shown when git is done.
    const PRDraftKey askedIn = model->currentDraftKey();
    auto removing = catchingFailure(model->removeWorktree(path, false, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await removing).failure;
    if (!model)
        co_return;
    std::optional<ProjectRecord> bound;
    // A stored exception can only be examined by throwing it again. Other failures, and a refusal
    // whose project is no longer listed, leave bound empty and are reported in the general form
    // below.
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const WorktreeError &e) {
        if (e.kind() == WorktreeError::Kind::TaskBound)
            bound = VudavAgents::boundProject(path, model->projects());
    } catch (...) {
    }
    // With a bound task the failure counts as handled here, so the general message below does not
    // replace the one that names the way out.
    if (bound) {
        // The way out is named and offered: the task goes first, then the checkout.
        model->setWorktreeError(QStringLiteral("Remove failed: the task \u201C") + bound->displayName
                                        + QStringLiteral("\u201D works in this checkout. Remove that task from Corvel "
                                                         "first (its files stay on disk), then remove the worktree."),
                                askedIn);
        // The message above goes to the model in any case; the offer to remove the task is a
        // member of this screen and can be set only while the screen exists.
        if (self) {
            m_boundTask = bound;
            touch();
        }
    } else if (failure) {
        // askedIn ties the message to the draft key read before the wait, so a switch of project
        // meanwhile does not move it.
        model->setWorktreeError(QStringLiteral("Remove failed: ") + VudavUserMessage::describe(failure), askedIn);
    }
    model->setWorktreeWorking(false);
}

std::optional<ProjectRecord> VudavAgentsScreenModel::boundTaskNow() const
{
    // The task that works in the refused checkout as the projects hold it
    // now: renamed, or removed and opened there again, since the refusal.
    // Gone from the projects, the task needs no removal.
    if (!m_boundTask || !m_model)
        return std::nullopt;
    // Looked up by folder and not by id, so a task opened there again under a new id is still
    // found. A null answer also withdraws the offer in boundTaskAction.
    return VudavAgents::boundProject(m_boundTask->canonicalRoot, m_model->projects());
}

QString VudavAgentsScreenModel::boundTaskAction() const
{
    const std::optional<ProjectRecord> task = boundTaskNow();
    // The empty text means there is no removal to offer.
    if (!task)
        return QString();
    return QStringLiteral("Remove task \u201C") + task->displayName + QStringLiteral("\u201D\u2026");
}

void VudavAgentsScreenModel::removeBoundTask()
{
    const std::optional<ProjectRecord> task = boundTaskNow();
    if (!task)
        return;
    // Only hands the model a pending request; nothing is removed at this point. boundTaskNow()
    // gave a task, so the model is known to be there.
    m_model->setPendingProjectRemoval(PendingProjectRemoval{ task->id, task->displayName });
}

void VudavAgentsScreenModel::beginNewWorktree()
{
    // Drops a name left from the last time, so the sheet opens with an empty field.
    m_worktreeSlug.clear();
    if (m_model) {
        // The sheet should not open under the failure of an earlier worktree action.
        m_model->setWorktreeError(std::nullopt);
        // The sheet names the branch the worktree starts from, and the
        // person may have switched branches in a terminal since Corvel
        // last read it.
        m_model->startViewWork(m_model->refreshBranch());
    }
    // Opens without waiting for the branch to be read. newWorktreeNote is among the observed
    // getters, so its sentence corrects itself when the branch arrives.
    m_showingNewWorktree = true;
    touch();
}

void VudavAgentsScreenModel::cancelNewWorktree()
{
    m_showingNewWorktree = false;
    m_worktreeSlug.clear();
    if (m_model)
        m_model->setWorktreeError(std::nullopt);
    touch();
}

void VudavAgentsScreenModel::createWorktree()
{
    // Return in the name field comes here past the disabled button: a second
    // press while the first create runs would try the same branch again and
    // report its failure over the worktree the first one made.
    if (!createEnabled())
        return;
    startViewWork(m_model, createWorktreeTask());
}

QCoro::Task<void> VudavAgentsScreenModel::createWorktreeTask()
{
    const QPointer<CorvelModel> model = m_model;
    const QPointer<VudavAgentsScreenModel> self(this);
    if (!model)
        co_return;
    // Copied because the name field can still change during the wait.
    const QString slug = m_worktreeSlug;
    // Set before the first wait, which is what makes createEnabled() refuse a second press while
    // this create runs.
    model->setWorktreeWorking(true);
    model->setWorktreeError(std::nullopt);
    const PRDraftKey madeIn = model->currentDraftKey();
    auto creating = catchingFailure(model->createWorktree(slug, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await creating).failure;
    if (!model)
        co_return;
    if (failure) {
        // The sheet stays open and keeps the typed name, so the person can change it and try
        // again.
        model->setWorktreeError(QStringLiteral("Create failed: ") + VudavUserMessage::describe(failure), madeIn);
    } else if (self) {
        // These are members of the screen, so they are touched only while it exists; if it has
        // closed, the worktree is made all the same.
        m_worktreeSlug.clear();
        m_showingNewWorktree = false;
        touch();
    }
    model->setWorktreeWorking(false);
}

void VudavAgentsScreenModel::askRemoveClean()
{
    // Asked again here for calls that do not come through the button; with nothing to remove there
    // is no question to show.
    if (!removeCleanEnabled())
        return;
    m_confirmingRemoveClean = true;
    touch();
}

void VudavAgentsScreenModel::cancelRemoveClean()
{
    m_confirmingRemoveClean = false;
    touch();
}

void VudavAgentsScreenModel::removeCleanWorktrees()
{
    // Closes the dialog first, then starts the removals, as in stopAll().
    m_confirmingRemoveClean = false;
    touch();
    startViewWork(m_model, removeCleanTask());
}

QCoro::Task<void> VudavAgentsScreenModel::removeCleanTask()
{
    // Computed now: the dialog's list may have changed since it was shown.
    const QList<TaskWorktree> unbound = unboundWorktrees();
    const QPointer<CorvelModel> model = m_model;
    if (unbound.isEmpty() || !model)
        co_return;
    model->setWorktreeWorking(true);
    model->setWorktreeError(std::nullopt);
    model->setWorktreeNotice(std::nullopt);
    const PRDraftKey askedIn = model->currentDraftKey();
    // Walks a copy, so changes to the model's list during the waits do not disturb the loop. Each
    // checkout is removed only after the one before is done.
    for (const TaskWorktree &worktree : unbound) {
        auto removing =
                catchingFailure(model->removeWorktree(worktree.path, false, CommandOrigin::Toolbar, Uuid::create()));
        const std::exception_ptr failure = (co_await removing).failure;
        if (!model)
            co_return;
        if (failure) {
            model->setWorktreeError(QStringLiteral("Remove failed: ") + VudavUserMessage::describe(failure), askedIn);
            // Stops at the first failure, unlike Stop all, so its message is not written over by
            // later ones. If the second of four fails, the first is gone and the last two are left
            // untouched.
            break;
        }
    }
    // Reached after a break as well, so a failed run does not leave the worktree buttons off.
    model->setWorktreeWorking(false);
}

void VudavAgentsScreenModel::resumeSession(const QString &id)
{
    startViewWork(m_model, resumeSessionTask(id));
}

QCoro::Task<void> VudavAgentsScreenModel::resumeSessionTask(QString id)
{
    const QPointer<CorvelModel> model = m_model;
    const QPointer<VudavAgentsScreenModel> self(this);
    if (!model)
        co_return;
    // The id stands in as the name when the session is no longer in the list. The name is settled
    // before the wait, while the list still matches what the person clicked.
    QString name = id;
    for (const CLISession &session : model->cliSessions())
        if (session.id == id)
            name = VudavAgents::sessionDisplayName(session, currentTime());
    auto resuming = model->resumeSessionInTerminal(id, CommandOrigin::Sidebar);
    const bool ok = co_await resuming;
    // The outcome goes into this screen's own notice and not into the model, so once the screen is
    // gone there is nowhere to show it.
    if (!self)
        co_return;
    if (ok) {
        // A resume that works takes away the notice of an earlier one that did not.
        m_cliNotice.reset();
    } else {
        // The resume stops at the first thing missing: muse, then an id it
        // may be given (a session folder named to change what the command
        // does is never handed over), then the terminal. Saying muse is
        // missing for the others would send the person looking in the wrong
        // place.
        const bool museThere = model && model->chooseMuseExecutable(std::nullopt).has_value();
        m_cliNotice = QStringLiteral("Could not resume ") + name
                      + (!museThere                             ? QStringLiteral(" \u2014 muse not found.")
                         : !CorvelModel::isSafeCLISessionID(id) ? QStringLiteral(" \u2014 its id cannot be passed to muse.")
                                                                : QStringLiteral(" \u2014 the terminal could not be opened."));
    }
    // m_cliNotice is held here, so the model's observation would not report the change to the
    // view.
    touch();
}

} // namespace corvel
