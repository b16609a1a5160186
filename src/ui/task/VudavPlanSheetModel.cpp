/*
 * Runs the plan editor: begin() fixes which task is edited and fills the draft, and save() hands
 * the model a coroutine that creates the task if there is none and then stores the plan. Whatever
 * depends on the edited task goes through currentObjective(), which puts m_seeded before the
 * model's selection. Until begin() has run, the task follows that selection and the draft is not
 * filled from it. m_saving holds back a second save, and m_presentation tells a finishing save
 * whether the editor has been opened anew.
 */
#include "ui/task/VudavPlanSheetModel.h"

#include "core/util/Text.h"
#include "core/util/Uuid.h"
#include "model/ModelRebind.h"
#include "model/VudavUserMessage.h"
#include "ui/task/RidirArav.h"
#include "ui/design/VudavStatus.h"

#include <qcoro/qcorotask.h>

namespace corvel {

VudavPlanSheetModel::VudavPlanSheetModel(QObject *parent) : QObject(parent) {}

QObject *VudavPlanSheetModel::modelObject() const
{
    return m_model;
}

void VudavPlanSheetModel::setModelObject(QObject *object)
{
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::selectedIDChanged, &CorvelModel::objectivesChanged,
                       &CorvelModel::planObjectiveIDChanged, &CorvelModel::sessionTodosChanged,
                       &CorvelModel::liveTurnIdChanged, &CorvelModel::liveTurnOriginChanged,
                       &CorvelModel::activeChatIDChanged },
                     &VudavPlanSheetModel::changed))
        return;
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

void VudavPlanSheetModel::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT changed();
}

void VudavPlanSheetModel::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT changed();
}

std::optional<Objective> VudavPlanSheetModel::currentObjective() const
{
    if (!m_model)
        return std::nullopt;
    // The text being edited was seeded from one task: a preference the agent
    // moves, or another project opened under the sheet, must not send it to
    // another task's plan, nor a new plan into a task made meanwhile.
    if (m_seeded) {
        // Two levels of optional give three states: outer unset follows the selection, outer set
        // with an empty inner means a new plan, and both set means that task.
        const std::optional<Objective> &seeded = *m_seeded;
        if (!seeded)
            return std::nullopt;
        // The listed copy is preferred because it carries later changes, such as a new title for
        // the heading. If the list lacks the task, the stored copy still supplies the id to save
        // to.
        for (const Objective &o : m_model->objectives())
            if (o.id == seeded->id)
                return o;
        return seeded;
    }
    if (!m_model->selectedID())
        return std::nullopt;
    return RidirArav::planObjective(m_model->objectives(), *m_model->selectedID(), m_model->planObjectiveID());
}

QString VudavPlanSheetModel::heading() const
{
    if (const auto objective = currentObjective())
        return QStringLiteral("Edit plan \u00B7 ") + objective->title;
    if (!showLiveSteps())
        return QStringLiteral("New plan");
    return stepsLive() ? QStringLiteral("Live plan") : QStringLiteral("Last turn's plan");
}

bool VudavPlanSheetModel::stepsLive() const
{
    return m_model && m_model->selectedChatHasLiveTurn();
}

bool VudavPlanSheetModel::showLiveSteps() const
{
    return m_model && !m_model->sessionTodos().isEmpty();
}

QString VudavPlanSheetModel::stepLine(const QList<SessionTodo> &todos, bool live)
{
    const RidirArav::PlanProgress progress = RidirArav::planProgress(todos);
    // The step shown is the one after those done, capped at the total: 2 done of 5 gives "Step 3
    // of 5", and 5 done of 5 stays at "Step 5 of 5".
    return QStringLiteral("Step %1 of %2 \u2014 ").arg(std::min(progress.total, progress.done + 1)).arg(progress.total)
           + (live ? QStringLiteral("live") : QStringLiteral("as the last turn ended"));
}

QString VudavPlanSheetModel::stepLine() const
{
    return showLiveSteps() ? stepLine(m_model->sessionTodos(), stepsLive()) : QString();
}

QVariantList VudavPlanSheetModel::liveSteps() const
{
    QVariantList steps;
    if (!m_model)
        return steps;
    const bool live = stepsLive();
    for (const SessionTodo &todo : m_model->sessionTodos()) {
        // The status depends on whether the turn is live as well as on the step itself, so rows
        // can change when a turn ends although the steps did not.
        const VudavStatus status = RidirArav::statusForTodo(todo.status, live);
        steps.append(QVariantMap{ { QStringLiteral("text"), todo.text },
                                  { QStringLiteral("status"), VudavStatuses::rawValue(status) },
                                  { QStringLiteral("accessibleName"), VudavStatuses::label(status) + QStringLiteral(", ") + todo.text } });
    }
    return steps;
}

bool VudavPlanSheetModel::saveEnabled() const
{
    // A save still writing holds the button: a second press would make a
    // second task for the same new plan.
    if (m_saving)
        return false;
    // A title is needed only for a new task; one made of blanks does not count.
    return hasObjective() || !text::trimmed(m_title).isEmpty();
}

void VudavPlanSheetModel::begin()
{
    // A save still running from before now carries an older number, so its end is not reported in
    // this presentation. m_saving is left alone, so the button stays held until that save
    // finishes.
    ++m_presentation;
    m_title.clear();
    m_error.reset();
    // Must come before currentObjective(), which would otherwise return the task of the previous
    // presentation.
    m_seeded.reset();
    const auto objective = currentObjective();
    // Sets the outer optional even when there is no task, which pins the editor to a new plan.
    m_seeded.emplace(objective);
    m_draft = objective ? objective->plan : QString();
    Q_EMIT changed();
}

void VudavPlanSheetModel::save()
{
    if (!m_model || !saveEnabled())
        return;
    const std::optional<Objective> objective = currentObjective();
    // Copied before the work starts, so typing during the save does not alter what is stored.
    const QString plan = m_draft;
    const QString title = text::trimmed(m_title);
    m_error.reset();
    m_saving = true;
    Q_EMIT changed();

    // The lambda captures nothing and takes everything by value: parameters are copied into the
    // coroutine's frame, while captures would be lost with the closure when save() returns. The
    // QPointers become null if the sheet or model is destroyed during a wait.
    auto saving = [](QPointer<VudavPlanSheetModel> self, QPointer<CorvelModel> model, quint64 presentation,
                     std::optional<Objective> objective, QString plan, QString title) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            Uuid id;
            if (objective) {
                id = objective->id;
            } else {
                const QString name = title.isEmpty() ? QStringLiteral("Untitled plan") : title;
                QCoro::Task<Objective> drafting = model->draftObjective(name, title, CommandOrigin::Toolbar, Uuid::create());
                const Objective created = co_await std::move(drafting);
                id = created.id;
                // The task exists from here on: should its plan fail to
                // save, the next save writes that task's plan, not a new task.
                if (self && presentation == self->m_presentation)
                    self->m_seeded.emplace(created);
            }
            if (!model)
                co_return;
            QCoro::Task<void> storing = model->setObjectivePlan(id, plan, CommandOrigin::Toolbar, Uuid::create());
            co_await std::move(storing);
        } catch (...) {
            // Keeps the exception so that the code below runs after a failed command too.
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        self->m_saving = false;
        // If the save began in presentation 1 and begin() has since made it 2, the button is
        // released but neither the error nor saved() reaches the new editor.
        if (presentation == self->m_presentation) {
            if (failure)
                self->m_error = QStringLiteral("Could not save plan: ") + VudavUserMessage::describe(failure);
            else
                Q_EMIT self->saved();
        }
        Q_EMIT self->changed();
    };
    m_model->startViewWork(saving(QPointer(this), m_model, m_presentation, objective, plan, title));
}

} // namespace corvel
