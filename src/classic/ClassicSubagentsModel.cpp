/*
 * Sorts the subagents the model reports into an active and a done list, and turns them into the
 * rows, headings and detail pane the panel binds to. Rows and headings are not stored: their
 * getters read the model's list again when asked, so the view stays right only through the
 * signals. A model change first drops a selection whose child has gone and then emits changed.
 * User actions set view state here, announce it, and hand the work to the model through
 * startViewWork. viewStateChanged covers the selection, fold and note fields and changed covers
 * what is computed from the model, so a step that touches both emits both.
 */
#include "classic/ClassicSubagentsModel.h"

#include "model/CorvelModel.h"
#include "ui/task/RidirArav.h"


#include <algorithm>

namespace corvel {

namespace ClassicSubagentLists {

// The match is case-sensitive, so a child that ended with any other status, such as "failed",
// stays in the active list.
bool isDone(const ObservedAgent &agent)
{
    return agent.status == QLatin1String("completed");
}

QList<ObservedAgent> active(const QList<ObservedAgent> &agents)
{
    QList<ObservedAgent> found;
    for (const ObservedAgent &agent : agents)
        if (!isDone(agent))
            found.append(agent);
    return found;
}

QList<ObservedAgent> done(const QList<ObservedAgent> &agents)
{
    QList<ObservedAgent> found;
    for (const ObservedAgent &agent : agents)
        if (isDone(agent))
            found.append(agent);
    // The comparison is strict, as the sort requires, so equal times count as ties and the stable
    // sort leaves them in list order.
    std::stable_sort(found.begin(), found.end(),
                     [](const ObservedAgent &a, const ObservedAgent &b) { return a.updatedAt > b.updatedAt; });
    return found;
}

// Cutting the list after the sort is what keeps the newest ones: with 11 done children and showAll
// off, the three oldest fall away.
QList<ObservedAgent> visibleDone(const QList<ObservedAgent> &agents, bool showAll)
{
    QList<ObservedAgent> found = done(agents);
    if (!showAll && found.size() > doneFoldLimit)
        found.resize(doneFoldLimit);
    return found;
}

// Takes the full done count, not the number of rows shown. With 11 done the title is "Show 3
// more", or "Show less" once unfolded; with 8 it is empty, whatever showAll says.
QString foldTitle(qsizetype doneCount, bool showAll)
{
    if (doneCount <= doneFoldLimit)
        return {};
    return showAll ? QStringLiteral("Show less") : QStringLiteral("Show %1 more").arg(doneCount - doneFoldLimit);
}

} // namespace ClassicSubagentLists

ClassicSubagentsModel::ClassicSubagentsModel(QObject *parent) : QObject(parent)
{
}

ClassicSubagentsModel::~ClassicSubagentsModel()
{
    // The observation's callbacks use this object, so it ends while the fields they read still
    // exist.
    m_observation.cancel();
}

QObject *ClassicSubagentsModel::modelObject() const
{
    return m_model;
}

void ClassicSubagentsModel::setModelObject(QObject *object)
{
    // The cast gives null for a null object and for one of another type, so either of them
    // detaches the current model.
    auto *next = qobject_cast<CorvelModel *>(object);
    if (next == m_model)
        return;
    m_model = next;
    // The old observation's callbacks read m_model, which already points to the new object here,
    // so it has to end before another one starts.
    m_observation.cancel();
    m_seenIDs.clear();
    if (m_model) {
        // The ids present when the panel first shows never prune the selection.
        for (const ObservedAgent &agent : m_model->observedAgents())
            m_seenIDs.append(agent.id);
        observeModel();
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

// The first function reads model fields and drops the results: the reads are there to name what is
// watched. A getter that comes to depend on another model field needs that field read here too, or
// its property will not be announced when the field changes.
void ClassicSubagentsModel::observeModel()
{
    m_observation.start(
            this,
            [this] {
                (void)m_model->observedAgents();
                (void)m_model->agentResults();
                (void)m_model->actingAgentIDs();
                (void)m_model->agentError();
                (void)m_model->runtimeConnected();
            },
            [this] {
                // Runs before changed is emitted, so a binding that reads detail or hasSelection
                // again finds the selection already settled.
                pruneSelection();
                Q_EMIT changed();
            },
            m_model);
}

// Ends the selection when its child has left the model's list. It dereferences m_model unchecked,
// so it may only be called while a model is set.
void ClassicSubagentsModel::pruneSelection()
{
    QStringList ids;
    for (const ObservedAgent &agent : m_model->observedAgents())
        ids.append(agent.id);
    // The order of ids counts in this comparison. A mere reordering gets past it but does no harm,
    // since the selection is dropped only if its id is missing.
    if (ids == m_seenIDs)
        return;
    m_seenIDs = ids;
    if (m_selectedSubagentID && !ids.contains(*m_selectedSubagentID)) {
        m_selectedSubagentID.reset();
        Q_EMIT viewStateChanged();
    }
}

// The model's clock comes first, so ages follow the same time source as the model; the system's
// UTC time serves only when there is no model.
Date ClassicSubagentsModel::now() const
{
    return m_model ? m_model->clock().now() : Date::fromQDateTime(QDateTime::currentDateTimeUtc());
}

// True while the model lists an operation on this child as under way. Rows and pane actions are
// disabled by it, and the invokables check it again before they start work.
bool ClassicSubagentsModel::acting(const QString &id) const
{
    return m_model && m_model->actingAgentIDs().contains(id);
}

void ClassicSubagentsModel::setSubagentMessageBody(const QString &body)
{
    // Stops a text field bound both ways from setting off another round of signals with the same
    // text.
    if (m_subagentMessageBody == body)
        return;
    m_subagentMessageBody = body;
    Q_EMIT viewStateChanged();
}

bool ClassicSubagentsModel::sendEnabled() const
{
    // QString::trimmed drops line breaks as well as spaces, as the model does.
    return !m_subagentMessageBody.trimmed().isEmpty();
}

QString ClassicSubagentsModel::agentError() const
{
    return m_model ? m_model->agentError().value_or(QString()) : QString();
}

// A connected runtime is enough even with no children, and children already listed stay visible
// after the connection is lost.
bool ClassicSubagentsModel::showsAgents() const
{
    return m_model && (m_model->runtimeConnected() || !m_model->observedAgents().isEmpty());
}

QString ClassicSubagentsModel::activeHeading() const
{
    const qsizetype count = m_model ? ClassicSubagentLists::active(m_model->observedAgents()).size() : 0;
    return QStringLiteral("Active \u00B7 %1").arg(count);
}

QString ClassicSubagentsModel::doneHeading() const
{
    // Counts every done child, so the heading can say 11 while the folded list shows eight rows.
    const qsizetype count = m_model ? ClassicSubagentLists::done(m_model->observedAgents()).size() : 0;
    return QStringLiteral("Done \u00B7 %1").arg(count);
}

// Builds the map for one list row; the QML side looks values up by these key strings, so renaming
// one breaks its binding without a compile error. The caller passes the time in, which lets one
// list share it.
QVariantMap ClassicSubagentsModel::row(const ObservedAgent &agent, const Date &now) const
{
    const bool done = ClassicSubagentLists::isDone(agent);
    return { { QStringLiteral("id"), agent.id },
             { QStringLiteral("label"), agent.label },
             { QStringLiteral("status"), agent.status },
             { QStringLiteral("done"), done },
             { QStringLiteral("symbol"), done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dotted") },
             { QStringLiteral("age"), RidirArav::relativeLastActivity(agent.updatedAt, now) },
             { QStringLiteral("enabled"), !acting(agent.id) },
             { QStringLiteral("accessibleName"), agent.label + QStringLiteral(", ") + agent.status },
             { QStringLiteral("help"), QStringLiteral("Open %1's result").arg(agent.label) } };
}

QVariantList ClassicSubagentsModel::activeRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    // Read once, so that all ages in the list are measured from the same moment.
    const Date reference = now();
    for (const ObservedAgent &agent : ClassicSubagentLists::active(m_model->observedAgents()))
        rows.append(row(agent, reference));
    return rows;
}

QVariantList ClassicSubagentsModel::doneRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const Date reference = now();
    for (const ObservedAgent &agent : ClassicSubagentLists::visibleDone(m_model->observedAgents(), m_showAllSubagents))
        rows.append(row(agent, reference));
    return rows;
}

QString ClassicSubagentsModel::foldTitle() const
{
    const qsizetype count = m_model ? ClassicSubagentLists::done(m_model->observedAgents()).size() : 0;
    return ClassicSubagentLists::foldTitle(count, m_showAllSubagents);
}

// Looks the stored id up in the model's current list, so the result has the child's latest status.
// It is empty when the id is not listed, and a value implies that m_model is set, which the
// callers below rely on.
std::optional<ObservedAgent> ClassicSubagentsModel::selectedSubagent() const
{
    if (!m_model || !m_selectedSubagentID)
        return std::nullopt;
    for (const ObservedAgent &agent : m_model->observedAgents())
        if (agent.id == *m_selectedSubagentID)
            return agent;
    return std::nullopt;
}

QVariantMap ClassicSubagentsModel::detail() const
{
    const auto agent = selectedSubagent();
    if (!agent)
        return {};
    // Starts with the result keys in their empty form, so the pane finds the same keys whether or
    // not a result has been read.
    QVariantMap pane{ { QStringLiteral("id"), agent->id },
                      { QStringLiteral("label"), agent->label },
                      { QStringLiteral("status"), agent->status },
                      { QStringLiteral("statusAccessibleName"), QStringLiteral("Status: ") + agent->status },
                      { QStringLiteral("actionsEnabled"), !acting(agent->id) },
                      { QStringLiteral("hasResult"), false },
                      { QStringLiteral("summary"), QString() },
                      { QStringLiteral("text"), QString() } };
    const AgentResults &results = m_model->agentResults();
    // hasResult tells a missing result from one without text: in both cases text is an empty
    // string.
    if (const auto found = results.constFind(agent->id); found != results.constEnd()) {
        pane[QStringLiteral("hasResult")] = true;
        pane[QStringLiteral("summary")] = found->summary;
        pane[QStringLiteral("text")] = found->text.value_or(QString());
    }
    return pane;
}

void ClassicSubagentsModel::openAgent(const QString &id)
{
    if (!m_model || acting(id))
        return;
    // The selection is set and announced before the read starts, so the pane opens without waiting
    // and shows whatever result the model already holds.
    m_selectedSubagentID = id;
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
    m_model->startViewWork(m_model->readAgentResult(id));
}

void ClassicSubagentsModel::back()
{
    if (!m_selectedSubagentID)
        return;
    m_selectedSubagentID.reset();
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
}

void ClassicSubagentsModel::toggleShowAll()
{
    m_showAllSubagents = !m_showAllSubagents;
    // Both signals are needed: the flag is announced by viewStateChanged, but doneRows and
    // foldTitle, which depend on it, by changed.
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
}

void ClassicSubagentsModel::readResult()
{
    if (const auto agent = selectedSubagent(); agent && !acting(agent->id))
        m_model->startViewWork(m_model->readAgentResult(agent->id));
}

// Copies the selected child's id as the note's target and starts with an empty body, so a draft
// left from an earlier sheet is cleared here and not when that sheet closes.
void ClassicSubagentsModel::openMessage()
{
    const auto agent = selectedSubagent();
    if (!agent || acting(agent->id))
        return;
    m_subagentMessageID = agent->id;
    m_subagentMessageBody.clear();
    Q_EMIT viewStateChanged();
}

void ClassicSubagentsModel::interrupt()
{
    if (const auto agent = selectedSubagent(); agent && !acting(agent->id))
        m_model->startViewWork(m_model->interruptAgent(agent->id));
}

void ClassicSubagentsModel::stop()
{
    if (const auto agent = selectedSubagent(); agent && !acting(agent->id))
        m_model->startViewWork(m_model->stopAgent(agent->id));
}

void ClassicSubagentsModel::closeMessage()
{
    if (!m_subagentMessageID)
        return;
    m_subagentMessageID.reset();
    Q_EMIT viewStateChanged();
}

// Does nothing while no sheet is open or the note is blank. The body goes out as typed, since
// trimming serves only the blank check.
void ClassicSubagentsModel::sendSubagentMessage()
{
    if (!m_subagentMessageID || !sendEnabled())
        return;
    // The sheet closes before any outcome is known; its target was fixed
    // when it opened, whatever has been selected since.
    const QString target = *std::exchange(m_subagentMessageID, std::nullopt);
    Q_EMIT viewStateChanged();
    if (m_model)
        m_model->startViewWork(m_model->sendAgentMessage(target, m_subagentMessageBody));
}

} // namespace corvel
