/*
 * Turns the state of a CorvelModel into the strings, rows and flags shown by the inspector's cards
 * and its restore sheet, and passes the user's actions back to that model. Most getters compute
 * their answer from the model on each call, and an empty string or list stands for "show nothing".
 * An observation reads a set of these getters and emits changed() when the model state behind them
 * changes, while viewStateChanged() covers state held here, such as the rename editor and a
 * running goal action. Actions that take time are coroutines: they copy what they need before the
 * first wait and test their guarded pointers after it, since the model or the panel may be gone by
 * then. Failures come back through the model's error fields, or through the panel's own for the
 * goal.
 */
#include "ui/task/RidirAravInspectorModel.h"

#include "core/command/VudavCommandText.h"
#include "core/process/BlockingPool.h"
#include "core/review/VudavReviewText.h"
#include "core/util/SerialExecutor.h"
#include "core/util/Text.h"
#include "core/web/StaticSitePreview.h"
#include "model/AppNotifications.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "ui/task/InspectorCardText.h"
#include "ui/task/RidirArav.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QVariantMap>

namespace corvel {

namespace {

// One hook for the whole process, shared by the setter and runChecksTooltip(). It is built on
// first use, so it can be set during start-up whatever the order of static initialisation, and it
// is empty until then.
RidirAravInspectorModel::RunChecksReason &inspectorRunChecksReason()
{
    static RidirAravInspectorModel::RunChecksReason reason;
    return reason;
}

QString inspectorStatusRaw(VudavStatus status)
{
    return VudavStatuses::rawValue(status);
}

// The project's files are named by whoever made it: a shown name carries
// its hidden characters as marks.
QStringList shownNames(const QStringList &paths)
{
    QStringList shown;
    shown.reserve(paths.size());
    for (const QString &path : paths)
        shown.append(VudavCommandText::visibleName(path));
    return shown;
}

} // namespace

// Replaces the hook for each inspector, not for one instance. No signal is emitted here, so a
// tooltip already read keeps its text until the next changed().
void RidirAravInspectorModel::setRunChecksReason(RunChecksReason reason)
{
    inspectorRunChecksReason() = std::move(reason);
}

RidirAravInspectorModel::RidirAravInspectorModel(QObject *parent) : QObject(parent)
{
    // The editor's own changes are passed on as viewStateChanged(), since the model's observation
    // does not cover them.
    connect(&m_renameEditor, &GoalRenameEditor::changed, this, [this] {
        // The rename sheet announces a new failure as the cards do theirs.
        if (m_renameEditor.error() && m_renameEditor.error() != m_seenRenameError)
            Q_EMIT errorAnnounced(QStringLiteral("Error: ") + *m_renameEditor.error());
        // Stored on each change, also when the error was cleared. An error "A" that stays through
        // two changes is announced once, but "A", then none, then "A" again is announced twice.
        m_seenRenameError = m_renameEditor.error();
        Q_EMIT viewStateChanged();
    });
}

RidirAravInspectorModel::~RidirAravInspectorModel()
{
    // The observation's callbacks capture this, so it is cancelled before the members they use are
    // destroyed.
    m_observation.cancel();
}

CorvelModel *RidirAravInspectorModel::model() const
{
    return m_model;
}

QObject *RidirAravInspectorModel::modelObject() const
{
    return m_model;
}

void RidirAravInspectorModel::setModelObject(QObject *model)
{
    // An object of another type casts to null and so detaches the panel, just as passing null
    // does.
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    m_observation.cancel();
    // The selection and the standing errors are recorded before observing starts. Otherwise the
    // first change would look like a new selection, and errors that were there before the panel
    // would be announced as new.
    m_seenSelection = m_model ? m_model->selectedID() : std::nullopt;
    noteErrors(false);
    refreshPreviewAvailability();
    if (m_model)
        observeModel();
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

void RidirAravInspectorModel::observeModel()
{
    // The results are thrown away: the reads tell the observation which model state to watch. A
    // getter that depends on state none of these touch needs its own line here, or its card would
    // not follow the change.
    m_observation.start(
            this,
            [this] {
                (void)m_model->selected();
                (void)m_model->chatHistoryLoading();
                (void)planSteps();
                (void)planState();
                (void)planButtonTitle();
                (void)goalView();
                (void)goalHintText();
                (void)goalStepLine();
                (void)sessionGoalLine();
                (void)changesLayout();
                (void)changedFileCount();
                (void)changesEmptyText();
                (void)reviewTooltip();
                (void)changesError();
                (void)checkRuns();
                (void)checksSummary();
                (void)recipeLine();
                (void)runChecksTooltip();
                (void)checkpointsEmptyText();
                (void)checkpointRows();
                (void)checkpointsHeader();
                (void)restoreBlockedReason();
                (void)checkpointMessage();
                (void)subagentRows();
                (void)agentError();
                (void)restoreGroups();
                (void)restoreHeading();
                (void)restoreCommitNote();
                (void)checkpointError();
            },
            [this] {
                const auto selection = m_model->selectedID();
                // The observation fires for many kinds of change, so the selection is compared to
                // find a real switch. Only then is the preview closed, because it was staged from
                // the former project's folder, and the new project is asked whether it can have
                // one.
                if (selection != m_seenSelection) {
                    m_seenSelection = selection;
                    closePreview();
                    refreshPreviewAvailability();
                }
                noteErrors(true);
                Q_EMIT changed();
            },
            m_model);
}

// With announce false the current errors are just recorded as seen, which is how setModelObject()
// takes over a model that already has some.
void RidirAravInspectorModel::noteErrors(bool announce)
{
    // The position in this array is the index into m_seenErrors: changes, checkpoint, agent.
    // Reordering one without the other would compare unrelated errors.
    const std::optional<QString> now[3] = {
        m_model ? m_model->changesError() : std::nullopt,
        m_model ? m_model->checkpointError() : std::nullopt,
        m_model ? m_model->agentError() : std::nullopt,
    };
    for (int i = 0; i < 3; ++i) {
        if (announce && now[i] && !now[i]->isEmpty() && now[i] != m_seenErrors[i])
            Q_EMIT errorAnnounced(QStringLiteral("Error: ") + *now[i]);
        // Recorded even when nothing was announced or the error is gone, so an error that clears
        // and then returns with the same text is announced again.
        m_seenErrors[i] = now[i];
    }
}

void RidirAravInspectorModel::setShowingPlan(bool on)
{
    if (m_showingPlan == on)
        return;
    m_showingPlan = on;
    Q_EMIT viewStateChanged();
}

bool RidirAravInspectorModel::hasSelection() const
{
    return m_model && m_model->selectedID().has_value();
}

bool RidirAravInspectorModel::historyLoading() const
{
    return m_model && m_model->chatHistoryLoading();
}

// --- Plan card -------------------------------------------------------------------

std::optional<QString> RidirAravInspectorModel::savedPlanText() const
{
    if (!m_model || !m_model->selectedID())
        return std::nullopt;
    // No chat is passed here, whereas shownObjective() passes the active one, so the plan card and
    // the goal card need not pick the same objective.
    const auto objective = RidirArav::activeObjective(m_model->objectives(), *m_model->selectedID(),
                                                      m_model->planObjectiveID(), std::nullopt);
    if (!objective)
        return std::nullopt;
    // A plan of nothing but white space counts as no plan, which lets planState() treat any value
    // returned here as text to show.
    const QString plan = text::trimmed(objective->plan);
    return plan.isEmpty() ? std::nullopt : std::optional<QString>(plan);
}

// Gives one of "steps", "waiting", "approved" or "none", and the other plan getters compare
// against these exact words. For example, with three old steps, no live turn, a pending plan for
// another project and a saved plan, the answer is "approved"; without the saved plan it falls back
// to "steps".
QString RidirAravInspectorModel::planState() const
{
    if (!m_model)
        return QStringLiteral("none");
    const bool hasSteps = !m_model->sessionTodos().isEmpty();
    // The running turn's steps come first; once it ended, a plan waiting or
    // written since speaks for the chat, and the old steps only without one.
    if (hasSteps && m_model->selectedChatHasLiveTurn())
        return QStringLiteral("steps");
    const auto &pending = m_model->pendingPlan();
    const auto selected = m_model->selectedID();
    // A pending plan counts only for the selected project. The selected id is put in upper case
    // for the comparison, so projectKey has to be upper case to match.
    if (pending && selected && pending->projectKey == selected->text().toUpper())
        return QStringLiteral("waiting");
    if (savedPlanText())
        return QStringLiteral("approved");
    return hasSteps ? QStringLiteral("steps") : QStringLiteral("none");
}

QString RidirAravInspectorModel::planHeadline() const
{
    const QString state = planState();
    std::optional<QString> headline;
    // Both branches dereference without a test of their own: planState() gives "waiting" only with
    // a pending plan, and "approved" only when savedPlanText() has a value. Loosening either rule
    // there would break this.
    if (state == QLatin1String("waiting"))
        headline = InspectorCardText::planHeadline(m_model->pendingPlan()->text);
    else if (state == QLatin1String("approved"))
        headline = InspectorCardText::planHeadline(*savedPlanText());
    return headline.value_or(QString());
}

// With 2 of 5 steps done and no live turn the line begins "Stopped at step"; during a turn, or
// with 5 of 5 done, it begins "Step". The number shown comes from stepShown(), not straight from
// the count of finished steps.
QString RidirAravInspectorModel::planProgressLine() const
{
    if (!m_model || m_model->sessionTodos().isEmpty())
        return {};
    const auto [done, total] = RidirArav::planProgress(m_model->sessionTodos());
    const QString position = QString::number(InspectorCardText::stepShown(done, total)) + QStringLiteral(" of ")
                           + QString::number(total);
    // A turn that ended with every step done stopped nowhere short of it.
    const bool stoppedShort = !m_model->selectedChatHasLiveTurn() && done < total;
    return (stoppedShort ? QStringLiteral("Stopped at step ") : QStringLiteral("Step ")) + position;
}

QVariantList RidirAravInspectorModel::planSteps() const
{
    QVariantList rows;
    // A plan that took the card's place leaves the old steps out.
    if (!m_model || planState() != QLatin1String("steps"))
        return rows;
    const auto &todos = m_model->sessionTodos();
    // The live flag goes into each row's status, so a step's status can depend on whether its turn
    // still runs as well as on its stored value.
    const bool live = m_model->selectedChatHasLiveTurn();
    for (qsizetype i = 0; i < todos.size() && i < 3; ++i)
        rows.append(QVariantMap{ { QStringLiteral("text"), todos[i].text },
                                 { QStringLiteral("status"),
                                   inspectorStatusRaw(RidirArav::statusForTodo(todos[i].status, live)) } });
    return rows;
}

QString RidirAravInspectorModel::planOverflow() const
{
    // Matches the limit of three rows in planSteps(): three steps give no line, five give "+2
    // more". The 4 and the 3 here have to change together with that limit.
    if (!m_model || m_model->sessionTodos().size() < 4 || planState() != QLatin1String("steps"))
        return {};
    return QStringLiteral("+") + QString::number(m_model->sessionTodos().size() - 3) + QStringLiteral(" more");
}

QString RidirAravInspectorModel::planButtonTitle() const
{
    const bool hasPlan = m_model && (!m_model->sessionTodos().isEmpty() || savedPlanText());
    return hasPlan ? QStringLiteral("Open plan\u2026") : QStringLiteral("Write a plan\u2026");
}

// --- Goal card -------------------------------------------------------------------

std::optional<Objective> RidirAravInspectorModel::shownObjective() const
{
    if (!m_model || !m_model->selectedID())
        return std::nullopt;
    return RidirArav::activeObjective(m_model->objectives(), *m_model->selectedID(), m_model->planObjectiveID(),
                                      m_model->activeChatID());
}

// An objective wins over a session goal, and a session goal with empty text counts as none, so
// "session" means there is text for sessionGoalText() to show.
QString RidirAravInspectorModel::goalView() const
{
    if (shownObjective())
        return QStringLiteral("objective");
    if (m_model) {
        const auto goal = m_model->sessionGoalForSelection();
        if (goal && goal->objective && !goal->objective->isEmpty())
            return QStringLiteral("session");
    }
    return QStringLiteral("empty");
}

QString RidirAravInspectorModel::goalEmptyText() const
{
    return hasSelection() ? QStringLiteral("No goal yet. Muse can set one, or use /task <title>.")
                          : QStringLiteral("No project selected.");
}

QString RidirAravInspectorModel::goalTitle() const
{
    const auto objective = shownObjective();
    return objective ? objective->title : QString();
}

QString RidirAravInspectorModel::goalStatus() const
{
    const auto objective = shownObjective();
    return objective ? inspectorStatusRaw(RidirArav::status(objective->state)) : QString();
}

QString RidirAravInspectorModel::goalStatusLabel() const
{
    const auto objective = shownObjective();
    if (!objective)
        return {};
    // An objective under verification with no acceptance hint has nothing left to wait for, so it
    // gets this label instead of the plain name of its state.
    if (objective->state == ObjectiveState::Verifying && !goalAcceptanceHint(*objective))
        return QStringLiteral("Ready to accept");
    return RidirArav::label(objective->state);
}

// The button appears only in the chat whose thread carried out the objective. Whether it can be
// pressed is a separate question, answered by goalAcceptEnabled().
bool RidirAravInspectorModel::goalShowsAccept() const
{
    const auto objective = shownObjective();
    return objective && objective->state == ObjectiveState::Verifying
           && objective->executionThreadID == m_model->activeChatID();
}

// No value means that nothing stands in the way of acceptance; a value is the text saying what
// does. goalStatusLabel(), goalHintText() and goalAcceptEnabled() all use it, so label, hint and
// button agree.
std::optional<QString> RidirAravInspectorModel::goalAcceptanceHint(const Objective &objective) const
{
    InspectorCardText::GoalAcceptanceInputs inputs;
    if (m_model) {
        inputs.snapshot = m_model->currentSnapshot();
        if (!m_model->verificationRuns().isEmpty()) {
            // The first run is taken as the latest, which relies on the model listing its runs
            // newest first. Its freshness is worked out now, since a run may have gone stale after
            // it finished.
            inputs.latestRun = m_model->verificationRuns().first();
            inputs.latestFreshness = m_model->freshness(*inputs.latestRun);
        }
        inputs.approvalValid = m_model->currentApprovalValid();
    }
    return InspectorCardText::goalAcceptanceHint(objective, inputs);
}

QString RidirAravInspectorModel::goalHintText() const
{
    const auto objective = shownObjective();
    return objective ? goalAcceptanceHint(*objective).value_or(QString()) : QString();
}

bool RidirAravInspectorModel::goalAcceptEnabled() const
{
    const auto objective = shownObjective();
    // The working flag is set for as long as acceptGoalTask() waits, which keeps the button off
    // until the first acceptance has ended.
    return objective && !m_goalActionWorking && !goalAcceptanceHint(*objective);
}

QString RidirAravInspectorModel::goalStepLine() const
{
    // The steps of a turn that ended say nothing of the goal now.
    if (!m_model || m_model->sessionTodos().isEmpty() || !m_model->selectedChatHasLiveTurn())
        return {};
    const auto [done, total] = RidirArav::planProgress(m_model->sessionTodos());
    return QStringLiteral("step ") + QString::number(InspectorCardText::stepShown(done, total)) + QStringLiteral(" of ")
           + QString::number(total);
}

QString RidirAravInspectorModel::sessionGoalText() const
{
    const auto goal = m_model ? m_model->sessionGoalForSelection() : std::nullopt;
    return goal ? goal->objective.value_or(QString()) : QString();
}

QString RidirAravInspectorModel::sessionGoalLine() const
{
    const auto goal = m_model ? m_model->sessionGoalForSelection() : std::nullopt;
    return InspectorCardText::sessionGoalLine(goal ? goal->percentComplete : std::nullopt);
}

// --- Preview card ------------------------------------------------------------------

void RidirAravInspectorModel::refreshPreviewAvailability()
{
    // The answer is kept in m_previewCardShown instead of being worked out on each read. It is
    // renewed when the model or the selection changes, and the signal is sent only when the answer
    // flips. Without a model or a selected project it is false.
    bool shown = false;
    if (m_model)
        if (const auto project = m_model->selected())
            shown = StaticSitePreview::canPreview(project->canonicalRoot);
    if (shown == m_previewCardShown)
        return;
    m_previewCardShown = shown;
    Q_EMIT previewAvailabilityChanged();
}

// --- Changes card ------------------------------------------------------------------

QString RidirAravInspectorModel::changesLayout() const
{
    // A snapshot that exists decides the layout by itself: "empty" means it was taken and holds no
    // files, which differs from "none", where there is no snapshot. changesEmptyText() speaks only
    // for "none".
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (snapshot)
        return snapshot->files.isEmpty() ? QStringLiteral("empty") : QStringLiteral("files");
    // Until the project's snapshots are read, "no snapshot yet" (or a Capture
    // that passes for the next step) may be false: the card shows nothing.
    if (hasSelection() && !m_model->changeSnapshotsReadForSelection())
        return QStringLiteral("unread");
    return QStringLiteral("none");
}

int RidirAravInspectorModel::changedFileCount() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    return snapshot ? int(snapshot->files.size()) : 0;
}

QVariantList RidirAravInspectorModel::changedFilesIn(int first, int count) const
{
    QVariantList rows;
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    // A negative count has to be refused here, because QList::mid() takes -1 as "all the rest" and
    // would return the whole tail.
    if (!snapshot || first < 0 || count <= 0)
        return rows;
    // mid() clips at the end of the list: with 10 files, first 8 and count 5 give two rows, and
    // first 10 gives none. The path is passed on unchanged so that it still identifies the file,
    // while the name is marked for display.
    for (const FileDigest &file : snapshot->files.mid(first, count))
        rows.append(QVariantMap{
                { QStringLiteral("path"), file.path },
                { QStringLiteral("glyph"), InspectorCardText::kindGlyph(file.kind) },
                { QStringLiteral("name"), VudavCommandText::visibleName(InspectorCardText::fileName(file.path)) },
                { QStringLiteral("counts"), InspectorCardText::lineCounts(file.addedLines, file.removedLines) },
                { QStringLiteral("accessibleName"), InspectorCardText::fileAccessibleName(file) },
        });
    return rows;
}

QString RidirAravInspectorModel::changedFilesLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    return snapshot ? InspectorCardText::changedFilesLine(snapshot->files.size()) : QString();
}

QString RidirAravInspectorModel::baselineLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    return snapshot ? InspectorCardText::baselineLine(snapshot->baselineCommit) : QString();
}

bool RidirAravInspectorModel::approvalValid() const
{
    return m_model && m_model->currentApprovalValid();
}

QString RidirAravInspectorModel::reviewTooltip() const
{
    return approvalValid() ? QStringLiteral("Reopen the approved diff")
                           : QStringLiteral("Open the review \u2014 approve there");
}

QString RidirAravInspectorModel::changesEmptyText() const
{
    if (changesLayout() != QLatin1String("none"))
        return {};
    return hasSelection() ? QStringLiteral("No snapshot yet \u2014 capture one to review.")
                          : QStringLiteral("No project selected.");
}

QString RidirAravInspectorModel::changesError() const
{
    return m_model ? m_model->changesError().value_or(QString()) : QString();
}

// --- Checks card ---------------------------------------------------------------------

bool RidirAravInspectorModel::hasRuns() const
{
    return m_model && !m_model->verificationRuns().isEmpty();
}

// Judges each run against the present state instead of using its recorded result, and counts all
// runs, although checkRuns() lists no more than three.
QString RidirAravInspectorModel::checksSummary() const
{
    QList<VerificationResult> freshness;
    if (m_model)
        for (const VerificationRun &run : m_model->verificationRuns())
            freshness.append(m_model->freshness(run));
    return InspectorCardText::checksSummary(freshness);
}

QVariantList RidirAravInspectorModel::checkRuns() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const auto &runs = m_model->verificationRuns();
    for (qsizetype i = 0; i < runs.size() && i < 3; ++i) {
        const VerificationResult fresh = m_model->freshness(runs[i]);
        const VudavStatus status = RidirArav::status(fresh);
        // Only a stale run carries a note, and even then the line may be missing. An empty note is
        // also left out of the accessible name, so no trailing comma is read aloud.
        const QString note = fresh == VerificationResult::Stale
                                     ? VudavReviewText::checkChangedTreeLine(runs[i]).value_or(QString())
                                     : QString();
        rows.append(QVariantMap{
                { QStringLiteral("id"), runs[i].id.text() },
                { QStringLiteral("executable"), runs[i].executable },
                { QStringLiteral("status"), inspectorStatusRaw(status) },
                { QStringLiteral("note"), note },
                { QStringLiteral("accessibleName"), runs[i].executable + QStringLiteral(", ") + VudavStatuses::label(status)
                                                            + (note.isEmpty() ? QString() : QStringLiteral(", ") + note) },
        });
    }
    return rows;
}

QString RidirAravInspectorModel::recipeLine() const
{
    return m_model ? InspectorCardText::recipeLine(m_model->recipeExecutable(), m_model->recipeArguments())
                   : InspectorCardText::recipeLine({}, {});
}

// A recipe of nothing but spaces counts as none.
bool RidirAravInspectorModel::hasCheckRecipe() const
{
    return m_model && !text::trimmed(m_model->recipeExecutable()).isEmpty();
}

QString RidirAravInspectorModel::runChecksTooltip() const
{
    // The hook is optional, and so is its answer. Without a hook, or when it has no reason to give
    // for this model, the default text below is used.
    if (m_model && inspectorRunChecksReason())
        if (const auto reason = inspectorRunChecksReason()(*m_model))
            return *reason;
    return QStringLiteral("Run the saved verification recipe");
}

// --- Checkpoints card -------------------------------------------------------------------

QString RidirAravInspectorModel::checkpointsEmptyText() const
{
    // An empty result has two meanings: there are checkpoints to list, or the list has not been
    // read yet. Only when it has been read and is empty does the card say so.
    if (m_model && !m_model->checkpoints().isEmpty())
        return {};
    // Passing this test also proves that m_model is set, which the unguarded call below depends
    // on, so it has to stay first.
    if (!hasSelection())
        return QStringLiteral("No project selected.");
    // An empty list not yet read would tell a project with checkpoints that
    // it has none.
    if (!m_model->checkpointsListedForSelection())
        return {};
    // Turns capture automatically only in a git repository.
    const auto project = m_model ? m_model->selected() : std::nullopt;
    if (project && !project->gitRoot)
        return QStringLiteral("No checkpoints yet \u2014 automatic checkpoints need a git repository.");
    return QStringLiteral("No checkpoints yet \u2014 every live turn auto-captures.");
}

QString RidirAravInspectorModel::checkpointsHeader() const
{
    if (!m_model || m_model->checkpoints().isEmpty())
        return {};
    const auto &list = m_model->checkpoints();
    // The count covers the whole list, though checkpointRows() stops at five: twelve checkpoints
    // give a header for twelve above five rows. The time is that of the first entry, which exists
    // because an empty list returned above.
    return InspectorCardText::checkpointHeader(list.size(), RidirArav::shortTime(list.first().createdAt));
}

QVariantList RidirAravInspectorModel::checkpointRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const auto &list = m_model->checkpoints();
    // The id is given as text, the form previewRestore() parses back when a row is chosen.
    for (qsizetype i = 0; i < list.size() && i < 5; ++i)
        rows.append(QVariantMap{
                { QStringLiteral("id"), list[i].id.text() },
                { QStringLiteral("label"), list[i].label },
                { QStringLiteral("detail"), InspectorCardText::checkpointDetail(
                                                    list[i].files.size(), RidirArav::shortTime(list[i].createdAt)) },
        });
    return rows;
}

// An empty string means that nothing blocks a restore; restoreEnabled() relies on this through
// restoreSheetBlockedReason().
QString RidirAravInspectorModel::restoreBlockedReason() const
{
    return m_model ? m_model->restoreBlockedReason().value_or(QString()) : QString();
}

QString RidirAravInspectorModel::checkpointMessage() const
{
    if (!m_model)
        return {};
    // An error takes the place of a notice. checkpointMessageIsError() makes the same test, so the
    // text and its error styling stay in step; change both together.
    if (m_model->checkpointError())
        return *m_model->checkpointError();
    return m_model->checkpointNoticeForSelection().value_or(QString());
}

bool RidirAravInspectorModel::checkpointMessageIsError() const
{
    return m_model && m_model->checkpointError().has_value();
}

// --- Subagents card ------------------------------------------------------------------------

QString RidirAravInspectorModel::subagentSummary() const
{
    QStringList statuses;
    if (m_model)
        for (const ObservedAgent &agent : m_model->observedAgents())
            statuses.append(agent.status);
    return statuses.isEmpty() ? QString() : InspectorCardText::subagentSummary(statuses);
}

QVariantList RidirAravInspectorModel::subagentRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const auto &results = m_model->agentResults();
    for (const ObservedAgent &agent : m_model->observedAgents()) {
        // An agent without a result still gets its row. hasSummary tells that case apart from a
        // result whose summary is empty, since both give an empty summary string.
        const auto result = results.constFind(agent.id);
        rows.append(QVariantMap{
                { QStringLiteral("id"), agent.id },
                { QStringLiteral("label"), agent.label },
                { QStringLiteral("status"), inspectorStatusRaw(RidirArav::status(CorvelModel::outcomeFromWireStatus(agent.status))) },
                { QStringLiteral("summary"), result != results.constEnd() ? result->summary : QString() },
                { QStringLiteral("hasSummary"), result != results.constEnd() },
                { QStringLiteral("observeEnabled"), true },
                { QStringLiteral("stopEnabled"), !CorvelModel::agentStatusIsFinished(agent.status) },
        });
    }
    return rows;
}

QString RidirAravInspectorModel::agentError() const
{
    return m_model ? m_model->agentError().value_or(QString()) : QString();
}

// --- Restore preview sheet -----------------------------------------------------------------

bool RidirAravInspectorModel::restoreSheetShown() const
{
    // The sheet has no flag of its own: it is shown as long as the model holds a restore preview.
    // The restore getters below dereference that preview only after this test, directly or through
    // restoreHasActions().
    return m_model && m_model->restorePreview().has_value();
}

QString RidirAravInspectorModel::restoreHeading() const
{
    return restoreSheetShown() ? InspectorCardText::restoreHeading(m_model->restorePreview()->label) : QString();
}

QString RidirAravInspectorModel::restoreCommitNote() const
{
    if (!restoreSheetShown())
        return {};
    const auto note = InspectorCardText::restoreCommitNote(*m_model->restorePreview());
    return note ? note->text : QString();
}

bool RidirAravInspectorModel::restoreCommitNoteIsWarning() const
{
    if (!restoreSheetShown())
        return false;
    const auto note = InspectorCardText::restoreCommitNote(*m_model->restorePreview());
    return note && note->warning;
}

bool RidirAravInspectorModel::restoreHasActions() const
{
    // A preview can be shown with no actions in it. Such a sheet has nothing to rewind, so its
    // button stays off and the undo note is left out.
    return restoreSheetShown() && !m_model->restorePreview()->actions.isEmpty();
}

QVariantList RidirAravInspectorModel::restoreGroups() const
{
    QVariantList groups;
    if (!restoreSheetShown())
        return groups;
    // Each group's paths pass through shownNames() because they are only displayed here; the
    // restore itself works from the model's own preview.
    for (const auto &group : InspectorCardText::restoreGroups(*m_model->restorePreview()))
        groups.append(QVariantMap{ { QStringLiteral("header"), group.header() },
                                   { QStringLiteral("paths"), shownNames(group.paths) },
                                   { QStringLiteral("overflow"), group.overflow } });
    return groups;
}

bool RidirAravInspectorModel::restoreShowsUndoNote() const
{
    return restoreHasActions() && InspectorCardText::restoreTakesUndoCheckpoint(*m_model->restorePreview());
}

QString RidirAravInspectorModel::restoreExclusionsNote() const
{
    return CheckpointStore::RestorePlan::exclusionsNote;
}

QString RidirAravInspectorModel::checkpointError() const
{
    return m_model ? m_model->checkpointError().value_or(QString()) : QString();
}

QString RidirAravInspectorModel::restoreCancelTitle() const
{
    // After a failure the button only dismisses the sheet, so it reads "Close". Any checkpoint
    // error the model holds has this effect.
    return checkpointError().isEmpty() ? QStringLiteral("Cancel") : QStringLiteral("Close");
}

QString RidirAravInspectorModel::restoreSheetBlockedReason() const
{
    return restoreHasActions() ? restoreBlockedReason() : QString();
}

bool RidirAravInspectorModel::restoreEnabled() const
{
    // Both tests are needed: the blocked reason is also empty when there is nothing to restore, so
    // an empty reason alone would enable the button on a preview without actions.
    return restoreHasActions() && restoreSheetBlockedReason().isEmpty();
}

QString RidirAravInspectorModel::restoreTooltip() const
{
    const QString reason = restoreSheetBlockedReason();
    return reason.isEmpty() ? QStringLiteral("Rewind the files listed above") : reason;
}

// --- Actions ---------------------------------------------------------------------------------

void RidirAravInspectorModel::beginRename()
{
    // The editor is given the id along with the title, so the commit names the objective the sheet
    // was opened for, even if another one is shown by then.
    if (const auto objective = shownObjective())
        m_renameEditor.begin(objective->id, objective->title);
}

void RidirAravInspectorModel::commitRename()
{
    startViewWork(m_model, commitRenameTask());
}

QCoro::Task<void> RidirAravInspectorModel::commitRenameTask()
{
    QPointer<CorvelModel> model = m_model;
    auto saving = m_renameEditor.commit([model](Uuid id, QString title) -> QCoro::Task<void> {
        // Thrown instead of returned, so that the editor sees a failed save and not a finished
        // one.
        if (!model)
            throw Error(QStringLiteral("The application is closing."));
        auto renaming = model->renameObjective(id, title, CommandOrigin::Toolbar, Uuid::create());
        co_await renaming;
    });
    co_await saving;
}

void RidirAravInspectorModel::acceptGoal()
{
    // Only the id is handed over: the objective is a local copy that ends with this call, while
    // the task may run on after it.
    if (const auto objective = shownObjective())
        startViewWork(m_model, acceptGoalTask(objective->id));
}

QCoro::Task<void> RidirAravInspectorModel::acceptGoalTask(Uuid id)
{
    if (!m_model)
        co_return;
    // Set before the first wait, so goalAcceptEnabled() is false by the time the signals below
    // make the view read it again. The error of an earlier attempt is cleared at the same point.
    m_goalActionWorking = true;
    m_goalActionError.reset();
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
    QPointer<RidirAravInspectorModel> self(this);
    // catchingFailure() turns a thrown error into a value, so the lines after the wait run in both
    // cases and the working flag cannot be left set by a failure.
    auto accepting = catchingFailure(m_model->acceptVerifiedGoal(id));
    const std::exception_ptr failure = (co_await accepting).failure;
    // The panel may have been destroyed during the wait, and everything below touches its members.
    if (!self)
        co_return;
    if (failure)
        m_goalActionError = VudavUserMessage::describe(failure);
    m_goalActionWorking = false;
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
}

void RidirAravInspectorModel::openPreview()
{
    if (m_model)
        m_model->startViewWork(openPreviewTask());
}

QCoro::Task<void> RidirAravInspectorModel::openPreviewTask()
{
    if (!m_model)
        co_return;
    const auto project = m_model->selected();
    if (!project)
        co_return;
    // The id and the folder are copied before the wait, because the selection can move on while
    // the page is being staged.
    const ProjectID id = project->id;
    const QString root = project->canonicalRoot;
    QPointer<CorvelModel> model = m_model;
    QPointer<RidirAravInspectorModel> self(this);
    auto loading = m_preview.load(
            [model, self, id, root] {
                // Tells the loader whether its result is still wanted. If the user picks another
                // project during staging, the ids differ and this returns false; the folder is
                // compared too, since the same project may have been given another root.
                if (!model || !self)
                    return false;
                const auto selected = model->selected();
                return model->selectedID() == id && selected && selected->canonicalRoot == root;
            },
            [root]() -> QCoro::Task<QString> {
                // Staging runs as a blocking task on a copy of the path, so it neither holds up
                // the caller's thread nor touches the panel from another one.
                auto staging = runBlockingTask([root] { return StaticSitePreview::stage(root); });
                co_return co_await staging;
            });
    co_await loading;
    // self is tested before m_preview, which belongs to the panel. Without a staged folder no
    // signal is sent.
    if (self && m_preview.folder())
        Q_EMIT previewReady(*m_preview.folder());
}

void RidirAravInspectorModel::closePreview()
{
    m_preview.dismiss();
}

void RidirAravInspectorModel::captureChanges()
{
    startViewWork(m_model, captureChangesTask());
}

QCoro::Task<void> RidirAravInspectorModel::captureChangesTask()
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // Taken before the wait, so a failure is reported to the place where the command was given,
    // not to whatever is selected when it ends. runChecksTask() and the checkpoint tasks do the
    // same.
    const CorvelModel::ReportPlace givenIn = model->reportPlace();
    auto capturing = catchingFailure(model->captureChanges(CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await capturing).failure;
    if (failure && model)
        model->setChangesError(QStringLiteral("Capture failed: ") + VudavUserMessage::describe(failure), givenIn);
}

void RidirAravInspectorModel::selectFile(const QString &path)
{
    if (m_model)
        m_model->selectFile(path);
}

void RidirAravInspectorModel::openReview()
{
    // The review is opened through an application-wide notification, so this works without a model
    // and without knowing who shows it.
    AppNotificationCenter::defaultCenter().post(AppNotification::corvelOpenReview);
}

void RidirAravInspectorModel::runChecks()
{
    startViewWork(m_model, runChecksTask());
}

QCoro::Task<void> RidirAravInspectorModel::runChecksTask()
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    const CorvelModel::ReportPlace givenIn = model->reportPlace();
    auto running = catchingFailure(model->runVerification(CommandOrigin::Sidebar, Uuid::create(), 600));
    const std::exception_ptr failure = (co_await running).failure;
    // The failure goes into the changes error, as the checks have no error field here. It is
    // therefore announced by noteErrors() and shown through changesError().
    if (failure && model)
        model->setChangesError(QStringLiteral("Verification failed: ") + VudavUserMessage::describe(failure), givenIn);
}

void RidirAravInspectorModel::captureCheckpoint()
{
    startViewWork(m_model, captureCheckpointTask());
}

QCoro::Task<void> RidirAravInspectorModel::captureCheckpointTask()
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    const CorvelModel::ReportPlace givenIn = model->reportPlace();
    auto capturing = catchingFailure(model->captureCheckpoint(std::nullopt, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await capturing).failure;
    // Stored as the checkpoint error, which checkpointMessage() prefers to a notice. The model is
    // tested again because it may have gone during the capture.
    if (failure && model)
        model->setCheckpointError(QStringLiteral("Checkpoint failed: ") + VudavUserMessage::describe(failure), givenIn);
}

void RidirAravInspectorModel::previewRestore(const QString &checkpointID)
{
    // Text that is not a valid id is ignored without a message.
    if (const auto id = Uuid::parse(checkpointID))
        startViewWork(m_model, previewRestoreTask(*id));
}

QCoro::Task<void> RidirAravInspectorModel::previewRestoreTask(Uuid id)
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    model->setCheckpointWorking(true);
    // The old error and notice are cleared before loading, so that the message of an earlier
    // attempt does not stand beside the new preview or turn the sheet's "Cancel" into "Close".
    model->setCheckpointError(std::nullopt);
    model->setCheckpointNotice(std::nullopt);
    const CorvelModel::ReportPlace givenIn = model->reportPlace();
    auto loading = catchingFailure(model->loadRestorePreview(id));
    const std::exception_ptr failure = (co_await loading).failure;
    if (!model)
        co_return;
    if (failure)
        model->setCheckpointError(QStringLiteral("Preview failed: ") + VudavUserMessage::describe(failure), givenIn);
    // Reached after success and failure alike, since the failure was caught as a value above. Any
    // new early return between the two calls would leave the checkpoint controls marked as
    // working.
    model->setCheckpointWorking(false);
}

void RidirAravInspectorModel::closeRestorePreview()
{
    if (m_model)
        m_model->clearRestorePreview();
}

void RidirAravInspectorModel::restore()
{
    // Tested again at the time of the click: the preview may have been cleared or a restore
    // blocked since the button was drawn.
    if (m_model && restoreEnabled())
        m_model->startViewWork(m_model->restoreFromPreview());
}

void RidirAravInspectorModel::observeAgent(const QString &id)
{
    if (m_model)
        m_model->startViewWork(m_model->readAgentResult(id));
}

void RidirAravInspectorModel::stopAgent(const QString &id)
{
    if (m_model)
        m_model->startViewWork(m_model->stopAgent(id));
}

} // namespace corvel
