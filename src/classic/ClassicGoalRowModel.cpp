/*
 * Keeps one goal's row in step with the inspector and carries out its moves and deletion. A change
 * signal from the inspector leads to follow(), which compares the goal's present state with the
 * one its list of moves was loaded for and starts loadTask() when they differ. Actions run as
 * coroutines that set a busy flag, await the inspector and clear the flag, while the getters work
 * from whatever state and list are held at that moment.
 */
#include "classic/ClassicGoalRowModel.h"

#include "classic/ClassicInspectorModel.h"
#include "classic/ClassicText.h"
#include "model/CorvelModel.h"

namespace corvel {

ClassicGoalRowModel::ClassicGoalRowModel(QObject *parent) : QObject(parent) { }

ClassicGoalRowModel::~ClassicGoalRowModel() = default;

void ClassicGoalRowModel::startWork(QCoro::Task<void> task)
{
    startViewWork(m_inspector ? m_inspector->model() : nullptr, std::move(task));
}

void ClassicGoalRowModel::setInspector(ClassicInspectorModel *inspector)
{
    if (m_inspector == inspector)
        return;
    // The old inspector is let go first, so its signals no longer reach follow(); on the first
    // call the connection is empty and nothing is disconnected.
    disconnect(m_following);
    m_inspector = inspector;
    if (m_inspector)
        m_following = connect(m_inspector, &ClassicInspectorModel::changed, this, &ClassicGoalRowModel::follow);
    follow();
    Q_EMIT changed();
}

void ClassicGoalRowModel::setGoalId(const QString &id)
{
    const auto parsed = Uuid::parse(id);
    if (parsed == m_goalID)
        return;
    m_goalID = parsed;
    m_allowed.reset();
    // With m_loadedFor empty, follow() loads again even if the new goal is in the same state as
    // the old one.
    m_loadedFor.reset();
    follow();
    Q_EMIT changed();
}

std::optional<ObjectiveState> ClassicGoalRowModel::state() const
{
    CorvelModel *model = m_inspector ? m_inspector->model() : nullptr;
    if (!model || !m_goalID)
        return std::nullopt;
    for (const Objective &o : model->objectives()) {
        if (o.id == *m_goalID)
            return o.state;
    }
    return std::nullopt;
}

QString ClassicGoalRowModel::stateName() const
{
    const auto s = state();
    return s ? ClassicText::objectiveStateName(*s) : QString();
}

void ClassicGoalRowModel::follow()
{
    const auto now = state();
    // Only a change of state reloads the list; a new title or plan does not.
    if (now && now != m_loadedFor) {
        m_loadedFor = now;
        startWork(loadTask());
    }
    Q_EMIT changed();
}

QCoro::Task<void> ClassicGoalRowModel::loadTask()
{
    QPointer<ClassicGoalRowModel> self(this);
    QPointer<ClassicInspectorModel> inspector = m_inspector;
    if (!inspector || !m_goalID)
        co_return;
    const quint64 generation = ++m_loadGeneration;
    auto loading = inspector->loadAllowed(*m_goalID);
    const QList<ObjectiveState> states = co_await loading;
    // A later load makes this one out of date: if load 1 answers after load 2 began, 1 differs
    // from 2 and its list is dropped.
    if (!self || generation != m_loadGeneration)
        co_return;
    m_allowed = states;
    Q_EMIT changed();
}

QStringList ClassicGoalRowModel::allowedStates() const
{
    QStringList names;
    // Not loaded and loaded but empty both give no names here; allowedLoaded() tells them apart.
    for (ObjectiveState s : m_allowed.value_or(QList<ObjectiveState>()))
        names.append(ClassicText::objectiveStateName(s));
    return names;
}

QString ClassicGoalRowModel::pauseTitle() const
{
    const auto s = state();
    return s ? ClassicText::pauseResume(*s, m_allowed.value_or(QList<ObjectiveState>())).title : QString();
}

QString ClassicGoalRowModel::pauseSymbol() const
{
    const auto s = state();
    return s ? ClassicText::pauseResume(*s, m_allowed.value_or(QList<ObjectiveState>())).symbol : QString();
}

bool ClassicGoalRowModel::pauseEnabled() const
{
    const auto s = state();
    return s && !busy() && ClassicText::pauseResume(*s, m_allowed.value_or(QList<ObjectiveState>())).enabled;
}

QString ClassicGoalRowModel::pauseHelp() const
{
    const auto s = state();
    return s ? ClassicText::pauseResume(*s, m_allowed.value_or(QList<ObjectiveState>())).help : QString();
}

void ClassicGoalRowModel::transition(const QString &stateName)
{
    // Text that names no state gives no target, and nothing is started.
    const auto target = objectiveStateTexts.value(stateName.toStdString());
    if (target && !busy())
        startWork(transitionTask(*target));
}

void ClassicGoalRowModel::pauseResume()
{
    const auto s = state();
    if (s && pauseEnabled())
        startWork(transitionTask(ClassicText::pauseResume(*s, *m_allowed).target));
}

void ClassicGoalRowModel::remove()
{
    if (!busy())
        startWork(removeTask());
}

QCoro::Task<void> ClassicGoalRowModel::transitionTask(ObjectiveState to)
{
    // Both are watched because the await may outlast the row or the inspector.
    QPointer<ClassicGoalRowModel> self(this);
    QPointer<ClassicInspectorModel> inspector = m_inspector;
    if (!inspector || !m_goalID)
        co_return;
    m_transitioning = true;
    Q_EMIT changed();
    auto moving = inspector->transitionGoal(*m_goalID, to);
    co_await moving;
    if (!self)
        co_return;
    // transitionGoal() turns a refusal into the goal error line instead of throwing, so the flag
    // is cleared after a refused move as well.
    m_transitioning = false;
    Q_EMIT changed();
}

QCoro::Task<void> ClassicGoalRowModel::removeTask()
{
    QPointer<ClassicGoalRowModel> self(this);
    QPointer<ClassicInspectorModel> inspector = m_inspector;
    if (!inspector || !m_goalID)
        co_return;
    m_deleting = true;
    Q_EMIT changed();
    auto removing = inspector->deleteGoal(*m_goalID);
    co_await removing;
    if (!self)
        co_return;
    m_deleting = false;
    Q_EMIT changed();
}

} // namespace corvel
