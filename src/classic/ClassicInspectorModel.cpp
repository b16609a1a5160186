/*
 * Turns the state of a CorvelModel into rows, labels and enabled flags for a view, and turns the
 * view's actions into coroutines run against that model. An observation reads the model's values
 * and, on a change, noteModelChanges() starts the follow-up work before changed() goes out. A
 * reported failure ends up in the window's message, in the goal error line or in a section's error
 * on the model. Started work is held by the model, so a task may outlast this object or the
 * selection it began with; tasks therefore keep QPointers and check them after an await.
 */
#include "classic/ClassicInspectorModel.h"

#include "agent/MSPModels.h"
#include "classic/ClassicText.h"
#include "classic/ClassicWindowModel.h"
#include "core/command/VudavCommandText.h"
#include "core/platform/FileOpener.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/shells/ProjectShellCapture.h"
#include "model/live/LiveTurnError.h"
#include "ui/home/VudavHomeText.h"

#include <QtCore/QFileInfo>


namespace corvel {

namespace {

// Holds the one opener that new inspectors copy in their constructor. It is returned by reference
// so that setDefaultFileOpen() can replace it; an inspector built earlier keeps the copy it took.
ClassicInspectorModel::FileOpen &classicInspectorDefaultOpen()
{
    // The review screen's opener: the model has already refused anything
    // outside the project or anything that would run.
    static ClassicInspectorModel::FileOpen open = [](QString path) -> QCoro::Task<bool> {
        // A local of the coroutine, so the opener lives until the desktop has answered.
        const FileOpener opener;
        auto opening = opener.open(std::move(path));
        co_return co_await opening;
    };
    return open;
}

// The order is shared by trustIndex(), chooseTrust() and trustLabels(): an index into this list is
// also the index of its label, so a change here needs the same change in trustLabels().
const QList<TrustDecision> &classicTrustCases()
{
    static const QList<TrustDecision> cases = { TrustDecision::Unreviewed, TrustDecision::Trusted, TrustDecision::Untrusted };
    return cases;
}


// The parts of the inspector that have their own working flag and error on the model.
enum class ClassicSection { changes, checkpoint, worktree };

void classicSetSectionWorking(CorvelModel &model, ClassicSection section, bool working)
{
    switch (section) {
    case ClassicSection::changes: model.setChangesWorking(working); return;
    case ClassicSection::checkpoint: model.setCheckpointWorking(working); return;
    case ClassicSection::worktree: model.setWorktreeWorking(working); return;
    }
}

// The project an action was taken in, which may no longer be the one shown
// when it ends: its error is that project's.
struct ClassicAskedIn
{
    // Changes and checkpoint errors are filed under the place, worktree errors under the draft
    // key, so both are taken at the same moment.
    CorvelModel::ReportPlace place;
    PRDraftKey draft;

    static ClassicAskedIn now(const CorvelModel &model) { return { model.reportPlace(), model.currentDraftKey() }; }
};

// Closing a project's shell is news wherever the person is when it ends: the
// shell is gone even when the capture after it is refused.
enum class ClassicToldIn { projectAskedIn, projectShown };

// Passing nullopt clears the section's error; the place or the draft key says which project the
// error is written for.
void classicSetSectionError(CorvelModel &model, ClassicSection section, const std::optional<QString> &error,
                            const ClassicAskedIn &askedIn)
{
    switch (section) {
    case ClassicSection::changes: model.setChangesError(error, askedIn.place); return;
    case ClassicSection::checkpoint: model.setCheckpointError(error, askedIn.place); return;
    case ClassicSection::worktree: model.setWorktreeError(error, askedIn.draft); return;
    }
}

// A section's action shows as working, with its old error gone, until the
// operation ends; a failure then reads after the action's lead-in. The
// operation starts only once the section shows it, and nothing is written
// after the model has gone.
template<typename Start>
QCoro::Task<void> classicRunInSection(QPointer<CorvelModel> model, ClassicSection section, QString leadIn, Start start,
                                      ClassicToldIn toldIn = ClassicToldIn::projectAskedIn)
{
    if (!model)
        co_return;
    // A QCoro task runs at once up to its first suspension, so with a live model the section
    // already shows as working when the caller gets the task back.
    classicSetSectionWorking(*model, section, true);
    // Taken before the operation starts and used both for clearing the old error and, by default,
    // for a later failure, so the two touch the same project's error.
    const ClassicAskedIn askedIn = ClassicAskedIn::now(*model);
    classicSetSectionError(*model, section, std::nullopt, askedIn);
    // catchingFailure() hands the exception back as a value, so the lines after the await run on
    // failure too and the working flag is cleared on both outcomes.
    auto running = catchingFailure(start(*model));
    const AwaitedFailure outcome = co_await running;
    const std::exception_ptr failure = outcome.failure;
    if (!model)
        co_return;
    // With projectShown the place is read again now, after the await. Started in project A and
    // failing while B is shown, a plain capture reports in A, while closeTerminalAndCapture()
    // reports in B.
    if (failure)
        classicSetSectionError(*model, section, leadIn + VudavUserMessage::describe(failure),
                               toldIn == ClassicToldIn::projectShown ? ClassicAskedIn::now(*model) : askedIn);
    // Cleared last, so the section does not turn idle before its error is there.
    classicSetSectionWorking(*model, section, false);
}

} // namespace

void ClassicInspectorModel::setDefaultFileOpen(FileOpen open)
{
    classicInspectorDefaultOpen() = std::move(open);
}

ClassicInspectorModel::ClassicInspectorModel(QObject *parent) : QObject(parent), m_fileOpen(classicInspectorDefaultOpen())
{
}

// Work started here is held by the model and does not stop with this object; only the observation
// and the scaffold dry run are cancelled. Other tasks find out through their QPointers.
ClassicInspectorModel::~ClassicInspectorModel()
{
    m_observation.cancel();
    m_scaffoldPreviewCancel.cancel();
}

// The task has already begun when it arrives here, since a QCoro task runs on creation. Without a
// model the tasks below end at their first check, so nothing is left to hold.
void ClassicInspectorModel::startWork(QCoro::Task<void> task)
{
    startViewWork(m_model, std::move(task));
}

QObject *ClassicInspectorModel::modelObject() const
{
    return m_model;
}

// An object of another type casts to null and counts as no model: the observation stops and the
// getters fall back to empty values.
void ClassicInspectorModel::setModelObject(QObject *object)
{
    auto *next = qobject_cast<CorvelModel *>(object);
    if (next == m_model)
        return;
    m_model = next;
    m_observation.cancel();
    // Forgetting the selection makes noteModelChanges() treat the new model's project as newly
    // selected, even when its id equals the last one seen.
    m_seenSelectionKnown = false;
    if (m_model) {
        // Run once by hand before observing, without announcing: errors the new model already
        // carries are recorded as seen, and the section refresh and the approval sync are started.
        noteModelChanges(false);
        observeModel();
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

// The window is optional. Without it, window messages are dropped, the review and project removal
// do nothing, and the reveal and copy services come from the defaults.
void ClassicInspectorModel::setWindow(ClassicWindowModel *window)
{
    if (m_window == window)
        return;
    m_window = window;
    Q_EMIT modelChanged();
}

void ClassicInspectorModel::observeModel()
{
    // The first function throws the values away; the reads themselves are what the observation
    // needs. A getter that draws on other model state belongs in this list too, or a change of
    // that state alone would not lead to changed().
    m_observation.start(
            this,
            [this] {
                (void)m_model->selectedID();
                (void)m_model->selected();
                (void)needsRows();
                (void)recentRows();
                (void)focusedMode();
                (void)sessionRows();
                (void)approvalIndex();
                (void)effortIndex();
                (void)goalRows();
                (void)progressRows();
                (void)showingNewGoal();
                (void)captureEnabled();
                (void)changesError();
                (void)showsCloseTerminal();
                (void)fileRows();
                (void)diffText();
                (void)diffNotice();
                (void)m_model->currentApproval();
                (void)m_model->currentApprovalValid();
                (void)m_model->currentSnapshotID();
                (void)reviewerName();
                (void)runRows();
                (void)runChecksEnabled();
                (void)checkpointRows();
                (void)checkpointError();
                (void)checkpointNotice();
                (void)autoCheckpoint();
                (void)worktreeRows();
                (void)worktreeError();
                (void)worktreeNotice();
                (void)pushEnabled();
                (void)showingNewWorktree();
                (void)createWorktreeEnabled();
                (void)branchHint();
            },
            [this] {
                // Runs before changed(), so the approval row's fields are up to date when the view
                // reads them again.
                noteModelChanges(true);
                Q_EMIT changed();
            },
            m_model);
}

// Compares the model with what was last seen and starts the work each difference calls for: a new
// error is announced, a new selection refreshes the sections, a new snapshot or approval updates
// the approval row. The seen values are brought up to date on silent calls as well.
void ClassicInspectorModel::noteModelChanges(bool announce)
{
    const std::optional<QString> errors[2] = { m_model->changesError(), m_model->checkpointError() };
    for (int i = 0; i < 2; ++i) {
        // An error is announced when it appears or its text changes, not while it stands. After
        // "A" has been seen, "A" again is silent; once an empty error has been seen in between,
        // "A" is announced anew.
        if (announce && errors[i] && errors[i] != m_seenErrors[i])
            Q_EMIT errorAnnounced(QStringLiteral("Error: ") + *errors[i]);
        m_seenErrors[i] = errors[i];
    }
    const auto selection = m_model->selectedID();
    if (!m_seenSelectionKnown || selection != m_seenSelection) {
        // Recorded before refreshSections() starts: the task begins running inside this call, and
        // a change it makes must not look like another new selection.
        m_seenSelectionKnown = true;
        m_seenSelection = selection;
        startWork(refreshSections());
        // Scaffold writes into the project selected now: the preview it
        // stands under is made again for that one, never left as another's.
        if (m_scaffolding)
            restartScaffoldPreview();
    }
    const auto snapshotID = m_model->currentSnapshotID();
    const auto approval = m_model->currentApproval();
    const std::optional<Uuid> approvalID = approval ? std::optional<Uuid>(approval->id) : std::nullopt;
    // A new snapshot needs the model's approval state refreshed first, so the row waits for
    // syncApprovalTask(). With the snapshot unchanged, the model's approval is taken over as it
    // is. The !announce test covers the first pass, where both snapshot ids may be empty although
    // the row has not been filled yet.
    if (snapshotID != m_seenSnapshotID || !announce) {
        m_seenSnapshotID = snapshotID;
        startWork(syncApprovalTask());
    } else if (approvalID != m_seenApprovalID || m_model->currentApprovalValid() != m_seenApprovalValid) {
        m_rowApproval = approval;
        m_rowValid = m_model->currentApprovalValid();
    }
    m_seenApprovalID = approvalID;
    m_seenApprovalValid = m_model->currentApprovalValid();
}

// Loads checkpoints and then worktrees, one after the other. A failure of the first does not stop
// the second, and neither is reported from here.
QCoro::Task<void> ClassicInspectorModel::refreshSections()
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    // Numbers the runs: if the selection changes again during run 1, that run comes back to find
    // the counter at 2 and leaves the worktrees to run 2.
    const quint64 generation = ++m_refreshGeneration;
    if (!model)
        co_return;
    auto checkpoints = catchingFailure(model->refreshCheckpoints());
    co_await checkpoints;
    // A newer selection started its own refresh: this one stops here.
    if (!self || !model || generation != m_refreshGeneration)
        co_return;
    auto worktrees = catchingFailure(model->refreshWorktrees());
    co_await worktrees;
}

// Equal text emits nothing, so clearing an error that is already empty does not disturb the view.
void ClassicInspectorModel::setGoalError(const std::optional<QString> &text)
{
    if (m_goalError == text)
        return;
    m_goalError = text;
    Q_EMIT viewStateChanged();
}

// Without a window the message goes nowhere, so callers need not test for one.
void ClassicInspectorModel::setWindowError(const QString &text)
{
    if (m_window)
        m_window->setErrorMessage(text);
}

// Looks the goal up afresh in the model's list and returns a copy. A goal that has been deleted
// since the view last read its rows gives nullopt, so callers must have an answer for that.
std::optional<Objective> ClassicInspectorModel::objective(const Uuid &id) const
{
    if (!m_model)
        return std::nullopt;
    for (const Objective &o : m_model->objectives()) {
        if (o.id == id)
            return o;
    }
    return std::nullopt;
}

// Covers a missing model as well, so code that has tested this may use m_model afterwards.
bool ClassicInspectorModel::hasProject() const
{
    return m_model && m_model->selected().has_value();
}

QString ClassicInspectorModel::projectName() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? project->displayName : QString();
}

// --- Attention ------------------------------------------------------------------

static QVariantList classicInspectorAttentionRows(const QList<AttentionItem> &items)
{
    // The id goes out as text, the form dismissAttention() takes and parses again.
    QVariantList rows;
    for (const AttentionItem &item : items)
        rows.append(QVariantMap{ { QStringLiteral("id"), item.id.text() },
                                 { QStringLiteral("title"), item.title },
                                 { QStringLiteral("dismissable"), ClassicText::attentionDismissable(item.kind) } });
    return rows;
}

QVariantList ClassicInspectorModel::needsRows() const
{
    return m_model ? classicInspectorAttentionRows(m_model->needsAttentionItems()) : QVariantList();
}

QVariantList ClassicInspectorModel::recentRows() const
{
    return m_model ? classicInspectorAttentionRows(m_model->recentActivityItems()) : QVariantList();
}

void ClassicInspectorModel::dismissAttention(const QString &itemID)
{
    // An id that does not parse starts nothing.
    if (const auto id = Uuid::parse(itemID))
        startWork(dismissAttentionTask(*id));
}

QCoro::Task<void> ClassicInspectorModel::dismissAttentionTask(Uuid id)
{
    // Only the model is watched, as nothing here touches this object after the await.
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // A refused dismissal leaves the row; nothing is shown.
    auto dismissing = catchingFailure(model->dismissAttention(id, CommandOrigin::Sidebar, Uuid::create()));
    co_await dismissing;
}

// --- Session and project groups ------------------------------------------------------

bool ClassicInspectorModel::focusedMode() const
{
    return m_model && m_model->focusedMode();
}

void ClassicInspectorModel::setFocusedMode(bool on)
{
    if (m_model)
        m_model->setFocusedMode(on);
}

QVariantList ClassicInspectorModel::sessionRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const ClassicText::SessionUseRow &row :
         ClassicText::sessionUseRows(m_model->lastTurnSpend(), m_model->sessionSpend(), m_model->contextMeter()))
        rows.append(QVariantMap{ { QStringLiteral("label"), row.label },
                                 { QStringLiteral("value"), row.value },
                                 { QStringLiteral("secondary"), row.secondary } });
    return rows;
}

// No project reads as index 0, the same as Unreviewed; hasProject() tells the two apart.
int ClassicInspectorModel::trustIndex() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? int(classicTrustCases().indexOf(project->trust)) : 0;
}

QStringList ClassicInspectorModel::trustLabels() const
{
    return { QStringLiteral("Unreviewed"), QStringLiteral("Trusted"), QStringLiteral("Untrusted") };
}

// Index 0 stands for the global default, so the cases are shifted by one: the first case is 1, the
// second is 2. No model, no setting for the project, or a raw value that matches no case gives 0.
int ClassicInspectorModel::approvalIndex() const
{
    const auto raw = m_model ? m_model->projectApprovalMode() : std::nullopt;
    const auto mode = raw ? SessionApprovalModes::fromRawValue(*raw) : std::nullopt;
    return mode ? int(SessionApprovalModes::allCases().indexOf(*mode)) + 1 : 0;
}

// The first label fills the slot for index 0 and the rest follow allCases() in order, which is how
// approvalIndex() and chooseApproval() count them.
QStringList ClassicInspectorModel::approvalLabels() const
{
    QStringList labels{ QStringLiteral("Global default") };
    for (SessionApprovalMode mode : SessionApprovalModes::allCases())
        labels.append(SessionApprovalModes::label(mode));
    return labels;
}

// Shifted by one in the same way as approvalIndex(), with 0 for no setting or an unknown raw
// value; chooseEffort() undoes the shift.
int ClassicInspectorModel::effortIndex() const
{
    const auto raw = m_model ? m_model->projectReasoningEffort() : std::nullopt;
    const auto effort = raw ? SessionReasoningEfforts::fromRawValue(*raw) : std::nullopt;
    return effort ? int(SessionReasoningEfforts::allCases().indexOf(*effort)) + 1 : 0;
}

QStringList ClassicInspectorModel::effortLabels() const
{
    QStringList labels{ QStringLiteral("Global default") };
    for (SessionReasoningEffort effort : SessionReasoningEfforts::allCases())
        labels.append(SessionReasoningEfforts::label(effort));
    return labels;
}

// An index outside the list is ignored, including the -1 that a selection control commonly gives
// for no choice.
void ClassicInspectorModel::chooseTrust(int index)
{
    if (index >= 0 && index < classicTrustCases().size())
        startViewWork(m_model, applyTrust(classicTrustCases().at(index)));
}

QCoro::Task<void> ClassicInspectorModel::applyTrust(TrustDecision decision)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto setting = catchingFailure(model->setTrust(decision, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await setting).failure;
    if (self && failure)
        setWindowError(QStringLiteral("Could not set trust: ") + VudavUserMessage::describe(failure));
    if (self)
        Q_EMIT changed(); // a refused choice shows the stored value again
}

// Reverses approvalIndex(): 0 clears the project's own setting, and 3 picks cases.at(2). The
// largest accepted index is cases.size() and not one less, because of the extra label in front.
void ClassicInspectorModel::chooseApproval(int index)
{
    const auto &cases = SessionApprovalModes::allCases();
    if (index == 0)
        startViewWork(m_model, applyProjectApproval(std::nullopt));
    else if (index > 0 && index <= cases.size())
        startViewWork(m_model, applyProjectApproval(SessionApprovalModes::rawValue(cases.at(index - 1))));
}

QCoro::Task<void> ClassicInspectorModel::applyProjectApproval(std::optional<QString> raw)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // Setting the mode is a plain call that may throw. Nothing has been awaited yet, so this
    // object still exists in the catch block and self needs no check there.
    try {
        model->setProjectApprovalMode(raw);
    } catch (...) {
        setWindowError(QStringLiteral("Could not set project permissions: ")
                       + VudavUserMessage::describe(std::current_exception()));
        // Without this the view could go on showing the choice that was refused.
        Q_EMIT changed();
        co_return;
    }
    // The project's mode is already set at this point; a failure to pass it on to a live session
    // is caught and dropped.
    auto applying = catchingFailure(model->applySessionPrefsIfLive());
    co_await applying;
}

// The same index rule as chooseApproval(): 0 clears the setting, 2 picks cases.at(1), and an index
// outside the labels is ignored.
void ClassicInspectorModel::chooseEffort(int index)
{
    const auto &cases = SessionReasoningEfforts::allCases();
    if (index == 0)
        startViewWork(m_model, applyProjectEffort(std::nullopt));
    else if (index > 0 && index <= cases.size())
        startViewWork(m_model, applyProjectEffort(SessionReasoningEfforts::rawValue(cases.at(index - 1))));
}

// Takes the steps of applyProjectApproval(): set the value, stop with a window message if that
// throws, and only then apply the preferences to a live session.
QCoro::Task<void> ClassicInspectorModel::applyProjectEffort(std::optional<QString> raw)
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    try {
        model->setProjectReasoningEffort(raw);
    } catch (...) {
        setWindowError(QStringLiteral("Could not set project effort: ")
                       + VudavUserMessage::describe(std::current_exception()));
        Q_EMIT changed();
        co_return;
    }
    auto applying = catchingFailure(model->applySessionPrefsIfLive());
    co_await applying;
}

// --- Folder group and scaffold sheet ------------------------------------------------------

bool ClassicInspectorModel::showsInitRepo() const
{
    // Without a project this is false, and so is worktreesAvailable(); with one, the git root
    // decides which of the two holds.
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project && !project->gitRoot;
}

void ClassicInspectorModel::initRepo()
{
    startWork(initRepoTask());
}

// A failure is shown only if this object is still there, since the way to the window leads through
// it.
QCoro::Task<void> ClassicInspectorModel::initRepoTask()
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto initialising = catchingFailure(model->initRepoForSelected(CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await initialising).failure;
    if (self && failure)
        setWindowError(QStringLiteral("Git init failed: ") + VudavUserMessage::describe(failure));
}

// Only a local file URL has a path to give the model; others are ignored.
void ClassicInspectorModel::locate(const QUrl &folder)
{
    if (folder.isLocalFile())
        startWork(locateTask(folder.toLocalFile()));
}

// The path is taken by value, so the coroutine's frame owns it for as long as the model works on
// it.
QCoro::Task<void> ClassicInspectorModel::locateTask(QString path)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto locating = catchingFailure(model->locateSelected(path, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await locating).failure;
    if (self && failure)
        setWindowError(QStringLiteral("Could not locate project: ") + VudavUserMessage::describe(failure));
}

// Only passes the request on: the window does the removing and takes the project by its id text.
// Without a window nothing happens.
void ClassicInspectorModel::removeProject()
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    if (project && m_window)
        m_window->removeProject(project->id.text());
}

QString ClassicInspectorModel::scaffoldTitle() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return QStringLiteral("Agent config \u00B7 ") + (project ? project->displayName : QStringLiteral("project"));
}

// Opens the sheet and starts the dry run. m_scaffolding stays set until the person cancels or goes
// ahead, and while it is set a change of project makes the preview again.
void ClassicInspectorModel::startScaffold()
{
    m_scaffolding = true;
    restartScaffoldPreview();
}

// The old text is cleared before the new run starts, so the sheet does not show one project's
// preview while another's is being made.
void ClassicInspectorModel::restartScaffoldPreview()
{
    m_scaffoldPreview.clear();
    Q_EMIT viewStateChanged();
    startWork(scaffoldPreviewTask());
}

QCoro::Task<void> ClassicInspectorModel::scaffoldPreviewTask()
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // An earlier opening's preview may be of another project: it must not
    // land in this one's sheet.
    m_scaffoldPreviewCancel.cancel();
    // The member and this local share one token. A later run or cancelScaffold() cancels through
    // the member, and this coroutine sees it through its own copy, even after the member has been
    // given the next run's token.
    const CancellationToken cancel;
    m_scaffoldPreviewCancel = cancel;
    m_scaffoldWorking = true;
    Q_EMIT viewStateChanged();
    auto previewing = model->initPreview(CommandOrigin::Toolbar, std::nullopt, cancel);
    const QString text = co_await previewing;
    // A cancelled run leaves m_scaffoldWorking alone, because the flag now belongs to whoever
    // cancelled it. If run B replaces run A, A returns here, the flag stays true for B, and B
    // clears it when its text arrives.
    if (!self || cancel.isCancelled())
        co_return;
    m_scaffoldPreview = text;
    m_scaffoldWorking = false;
    Q_EMIT viewStateChanged();
}

void ClassicInspectorModel::cancelScaffold()
{
    // A dry run nobody will read is stopped rather than left to run on in
    // the project's folder.
    m_scaffoldPreviewCancel.cancel();
    m_scaffolding = false;
    // Cleared here because the cancelled preview returns without touching the flag, and scaffold()
    // does nothing while it is set.
    m_scaffoldWorking = false;
    Q_EMIT viewStateChanged();
}

// Does nothing while a preview is under way. Otherwise the sheet closes first, and the outcome
// appears in the window's message.
void ClassicInspectorModel::scaffold()
{
    if (m_scaffoldWorking)
        return;
    m_scaffolding = false;
    Q_EMIT viewStateChanged();
    startWork(scaffoldTask());
}

QCoro::Task<void> ClassicInspectorModel::scaffoldTask()
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto scaffolding = model->scaffoldProject(CommandOrigin::Toolbar, Uuid::create(), std::nullopt);
    try {
        const QString output = co_await scaffolding;
        // The window's message carries good news as well: output is shown after "Scaffolded: ",
        // and empty output clears whatever message stood there.
        if (self && m_window)
            m_window->setErrorMessage(output.isEmpty() ? std::nullopt
                                                       : std::optional<QString>(QStringLiteral("Scaffolded: ") + output));
    } catch (...) {
        if (self)
            setWindowError(QStringLiteral("Scaffold failed: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

// --- Goals ---------------------------------------------------------------------------------

bool ClassicInspectorModel::showingNewGoal() const
{
    return m_model && m_model->showingNewGoal();
}

void ClassicInspectorModel::openNewGoal()
{
    if (hasProject())
        m_model->setShowingNewGoal(true);
}

// Setting the text already held emits nothing, so a field bound in both directions does not keep
// triggering itself.
void ClassicInspectorModel::setGoalDraft(const QString &text)
{
    if (m_goalDraft == text)
        return;
    m_goalDraft = text;
    Q_EMIT viewStateChanged();
}

void ClassicInspectorModel::setGoalRequestDraft(const QString &text)
{
    if (m_goalRequestDraft == text)
        return;
    m_goalRequestDraft = text;
    Q_EMIT viewStateChanged();
}

// Cancelling throws away the drafts and the goal error; dismissNewGoal() only hides the sheet and
// leaves them for the next opening.
void ClassicInspectorModel::cancelNewGoal()
{
    if (m_model)
        m_model->setShowingNewGoal(false);
    m_goalDraft.clear();
    m_goalRequestDraft.clear();
    m_goalError.reset();
    Q_EMIT viewStateChanged();
}

void ClassicInspectorModel::dismissNewGoal()
{
    if (m_model)
        m_model->setShowingNewGoal(false);
}

// A title of nothing but whitespace leaves the sheet open with its drafts. Otherwise title and
// request are copied out before the drafts are cleared, and only the title is trimmed: "  Ship it
// " is drafted as "Ship it", while the request goes out as typed.
void ClassicInspectorModel::createGoal()
{
    const QString title = m_goalDraft.trimmed();
    if (title.isEmpty())
        return;
    const QString request = m_goalRequestDraft;
    m_goalDraft.clear();
    m_goalRequestDraft.clear();
    m_goalError.reset();
    if (m_model)
        m_model->setShowingNewGoal(false);
    Q_EMIT viewStateChanged();
    startWork(createGoalTask(title, request));
}

// The sheet is closed by the time the model answers, so a failure goes to the goal error line.
QCoro::Task<void> ClassicInspectorModel::createGoalTask(QString title, QString request)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto drafting = catchingFailure(model->draftObjective(title, request, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await drafting).failure;
    if (self && failure)
        setGoalError(QStringLiteral("Could not create goal: ") + VudavUserMessage::describe(failure));
}

QVariantList ClassicInspectorModel::goalRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const Objective &o : m_model->objectives()) {
        // hasPlan ignores whitespace, so a plan of blank lines counts as none, while plan itself
        // is passed on as stored.
        rows.append(QVariantMap{
                { QStringLiteral("id"), o.id.text() },
                { QStringLiteral("title"), o.title },
                { QStringLiteral("state"), ClassicText::objectiveStateName(o.state) },
                { QStringLiteral("plan"), o.plan },
                { QStringLiteral("hasPlan"), !o.plan.trimmed().isEmpty() },
        });
    }
    return rows;
}

QVariantList ClassicInspectorModel::progressRows() const
{
    QVariantList rows;
    // The agent's own goal and to-do list show whether or not the project
    // has goals of its own.
    if (!m_model)
        return rows;
    // A missing percentage becomes an invalid QVariant, which lets the view tell it from a real 0.
    for (const ClassicText::ProgressRow &row : ClassicText::goalProgressRows(m_model->sessionGoal(), m_model->sessionTodos()))
        rows.append(QVariantMap{ { QStringLiteral("label"), row.label },
                                 { QStringLiteral("value"), row.value },
                                 { QStringLiteral("percent"), row.percent ? QVariant(*row.percent) : QVariant() },
                                 { QStringLiteral("accessibleName"), row.accessibleName },
                                 { QStringLiteral("caption"), row.caption } });
    return rows;
}

// A missing model and a failed query both give an empty list, so the goal row that awaits this
// needs no handling of exceptions and holds the result as loaded, with no moves.
QCoro::Task<QList<ObjectiveState>> ClassicInspectorModel::loadAllowed(Uuid id)
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return {};
    auto loading = model->allowedTransitions(id);
    try {
        // The await has to stand inside the try block: a failure of the query is thrown from here,
        // not from the call that made the task.
        co_return co_await loading;
    } catch (...) {
        co_return {};
    }
}

// Awaited by the goal row, which clears its busy flag when this returns. A refusal therefore ends
// in the goal error line and not in an exception, which would skip that clearing.
QCoro::Task<void> ClassicInspectorModel::transitionGoal(Uuid id, ObjectiveState to)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // The line tells of the last goal action, so a refusal of an earlier one
    // does not outlive a move that goes through.
    setGoalError(std::nullopt);
    auto moving = catchingFailure(model->transitionObjective(id, to, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await moving).failure;
    if (self && failure)
        setGoalError(QStringLiteral("Transition refused: ") + VudavUserMessage::describe(failure));
}

QCoro::Task<void> ClassicInspectorModel::deleteGoal(Uuid id)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    setGoalError(std::nullopt);
    auto removing = catchingFailure(model->removeObjective(id, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await removing).failure;
    if (self && failure)
        setGoalError(QStringLiteral("Could not delete goal: ") + VudavUserMessage::describe(failure));
}

// The title is copied into a draft, so later changes to the goal in the model do not alter what is
// being typed. An id that does not parse, or that names no goal, opens nothing.
void ClassicInspectorModel::beginEditGoal(const QString &goalID)
{
    const auto id = Uuid::parse(goalID);
    const auto goal = id ? objective(*id) : std::nullopt;
    if (!goal)
        return;
    m_editingGoalID = goal->id;
    m_editingGoalTitle = goal->title;
    Q_EMIT viewStateChanged();
}

void ClassicInspectorModel::setEditingGoalTitle(const QString &title)
{
    if (m_editingGoalTitle == title)
        return;
    m_editingGoalTitle = title;
    Q_EMIT viewStateChanged();
}

// The title draft may stay behind, as beginEditGoal() overwrites it.
void ClassicInspectorModel::cancelEditGoal()
{
    m_editingGoalID.reset();
    Q_EMIT viewStateChanged();
}

void ClassicInspectorModel::saveGoalTitle()
{
    // Trimmed as a new goal's title is: the store keeps whatever it is given.
    const QString title = m_editingGoalTitle.trimmed();
    // With an empty title the editor stays open and nothing is saved.
    if (!m_editingGoalID || title.isEmpty())
        return;
    // Copied before the reset, which destroys the value the task needs.
    const Uuid id = *m_editingGoalID;
    m_editingGoalID.reset();
    m_goalError.reset();
    Q_EMIT viewStateChanged();
    startWork(saveGoalTitleTask(id, title));
}

// The editor is already closed when this runs, so a refused rename shows only in the goal error
// line.
QCoro::Task<void> ClassicInspectorModel::saveGoalTitleTask(Uuid id, QString title)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto renaming = catchingFailure(model->renameObjective(id, title, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await renaming).failure;
    if (self && failure)
        setGoalError(QStringLiteral("Could not edit goal: ") + VudavUserMessage::describe(failure));
}

// The draft and the editing flag are both set on each opening, so nothing is carried over from the
// last plan. closePlan() relies on this and resets only the id.
void ClassicInspectorModel::openPlan(const QString &goalID, bool editing)
{
    const auto id = Uuid::parse(goalID);
    const auto goal = id ? objective(*id) : std::nullopt;
    if (!goal)
        return;
    m_reviewingPlanID = goal->id;
    m_planDraft = goal->plan;
    m_planEditing = editing;
    Q_EMIT viewStateChanged();
    Q_EMIT changed();
}

void ClassicInspectorModel::setPlanDraft(const QString &text)
{
    if (m_planDraft == text)
        return;
    m_planDraft = text;
    Q_EMIT viewStateChanged();
}

// The goal is looked up on each read, so a rename shows without the plan being opened again; a
// goal that has gone in the meantime reads as "Goal".
QString ClassicInspectorModel::planTitle() const
{
    const auto goal = m_reviewingPlanID ? objective(*m_reviewingPlanID) : std::nullopt;
    return QStringLiteral("Plan \u00B7 ") + (goal ? goal->title : QStringLiteral("Goal"));
}

void ClassicInspectorModel::editPlan()
{
    m_planEditing = true;
    Q_EMIT viewStateChanged();
}

// Drops the edit by taking the plan from the model again, so the draft becomes the plan as it
// stands now and not as it was when opened. If the goal is gone, the draft becomes empty.
void ClassicInspectorModel::cancelPlanEdit()
{
    m_planEditing = false;
    if (m_reviewingPlanID) {
        const auto goal = objective(*m_reviewingPlanID);
        m_planDraft = goal ? goal->plan : QString();
    }
    Q_EMIT viewStateChanged();
}

// The plan stays open after saving, with m_reviewingPlanID still set. The draft is passed on as
// typed; unlike a title, an empty text is not held back here.
void ClassicInspectorModel::savePlan()
{
    if (!m_reviewingPlanID)
        return;
    m_planEditing = false;
    m_goalError.reset();
    Q_EMIT viewStateChanged();
    startWork(savePlanTask(*m_reviewingPlanID, m_planDraft));
}

// The id and the plan are the coroutine's own copies, so the person may go on typing or open
// another plan while the save is awaited.
QCoro::Task<void> ClassicInspectorModel::savePlanTask(Uuid id, QString plan)
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto saving = catchingFailure(model->setObjectivePlan(id, plan, CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await saving).failure;
    if (self && failure)
        setGoalError(QStringLiteral("Could not save plan: ") + VudavUserMessage::describe(failure));
}

void ClassicInspectorModel::closePlan()
{
    m_reviewingPlanID.reset();
    Q_EMIT viewStateChanged();
}

// --- Changes -----------------------------------------------------------------------------------

bool ClassicInspectorModel::captureEnabled() const
{
    // The order matters: hasProject() is false without a model, so m_model is read only when it is
    // set.
    return hasProject() && !m_model->changesWorking();
}

bool ClassicInspectorModel::changesWorking() const
{
    return m_model && m_model->changesWorking();
}

QString ClassicInspectorModel::changesError() const
{
    return m_model ? m_model->changesError().value_or(QString()) : QString();
}

bool ClassicInspectorModel::showsCloseTerminal() const
{
    // The offer depends on an error being shown: once the changes error is cleared it goes too,
    // even if a terminal still blocks the capture.
    return m_model && m_model->changesError() && m_model->terminalBlocksCapture();
}

bool ClassicInspectorModel::hasSnapshot() const
{
    return m_model && m_model->currentSnapshot().has_value();
}

// No snapshot gives an empty map without any of the keys, not counts of zero.
QVariantMap ClassicInspectorModel::snapshotCounts() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (!snapshot)
        return {};
    const ClassicText::SnapshotCounts counts = ClassicText::snapshotCounts(*snapshot);
    return { { QStringLiteral("added"), counts.added },
             { QStringLiteral("removed"), counts.removed },
             { QStringLiteral("rest"), counts.rest },
             { QStringLiteral("accessibleName"), counts.accessibleName } };
}

QString ClassicInspectorModel::snapshotHeaderLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    return snapshot ? ClassicText::snapshotHeaderLine(*snapshot) : QString();
}

QString ClassicInspectorModel::snapshotManifestLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    return snapshot ? ClassicText::snapshotManifestLine(*snapshot) : QString();
}

QVariantList ClassicInspectorModel::fileRows() const
{
    QVariantList rows;
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (!snapshot)
        return rows;
    const auto selected = m_model->selectedFilePath();
    for (const FileDigest &file : snapshot->files) {
        const QString kind = ClassicText::changeKindLabel(file.kind);
        // "path" is the raw path, the form that selectFile(), openChangeFile() and the other file
        // actions take. "shownPath" is for display only and may differ from it, so it must not be
        // handed to them.
        rows.append(QVariantMap{ { QStringLiteral("path"), file.path },
                                 // Whoever made the project named its files: hidden characters show as marks.
                                 { QStringLiteral("shownPath"), VudavCommandText::visibleName(file.path) },
                                 { QStringLiteral("kind"), kind },
                                 { QStringLiteral("selected"), selected == file.path },
                                 { QStringLiteral("accessibleName"), file.path + QStringLiteral(", ") + kind } });
    }
    return rows;
}

bool ClassicInspectorModel::diffShown() const
{
    return m_model && m_model->selectedFilePath().has_value();
}

QString ClassicInspectorModel::diffNotice() const
{
    return m_model ? m_model->diffNotice().value_or(QString()) : QString();
}

// There are three outcomes: nothing when no file is selected, the loading line while the loaded
// diff is another file's or has no text, and otherwise the diff itself.
QString ClassicInspectorModel::diffText() const
{
    if (!diffShown())
        return {};
    // Only the selected file's diff is shown: another file's text would be
    // read as this one's until the new diff arrives.
    if (!m_model->diffTextMatchesSelection() || m_model->loadedDiff().text.isEmpty())
        return QStringLiteral("(loading diff\u2026)");
    return m_model->loadedDiff().text;
}

void ClassicInspectorModel::capture()
{
    startWork(captureTask());
}

// Not a coroutine itself: it passes on the task made by classicRunInSection(), whose frame owns
// the lead-in and the function. runChecksTask(), previewRestoreTask() and the worktree actions
// work the same way.
QCoro::Task<void> ClassicInspectorModel::captureTask()
{
    return classicRunInSection(m_model, ClassicSection::changes, QStringLiteral("Capture failed: "),
                               [](CorvelModel &model) { return model.captureChanges(CommandOrigin::Toolbar, Uuid::create()); });
}

void ClassicInspectorModel::closeTerminalAndCapture()
{
    startWork(closeTerminalAndCaptureTask());
}

QCoro::Task<void> ClassicInspectorModel::closeTerminalAndCaptureTask()
{
    // Shares the section and the lead-in with captureTask(), but a failure is reported in the
    // project shown when the work ends.
    return classicRunInSection(m_model, ClassicSection::changes, QStringLiteral("Capture failed: "),
                               [](CorvelModel &model) { return projectShellCapture::closeTerminalAndCapture(model); },
                               ClassicToldIn::projectShown);
}

void ClassicInspectorModel::openReview()
{
    // The review opens only when there is a snapshot to show; closing it asks for nothing but the
    // window.
    if (m_window && hasSnapshot())
        m_window->setShowingReview(true);
}

void ClassicInspectorModel::closeReview()
{
    if (m_window)
        m_window->setShowingReview(false);
}

void ClassicInspectorModel::selectFile(const QString &path)
{
    if (m_model && hasProject())
        m_model->selectFile(path);
}

// Asks the model for a verdict first and opens the path that the verdict carries, not the one
// passed in. The name for messages is made separately, since the marks put in for display may
// leave it useless as a path.
void ClassicInspectorModel::openChangeFile(const QString &path)
{
    if (!m_model)
        return;
    // The review screen's opening: inside the project only, and never
    // anything that would run.
    const FileOpener::Verdict verdict = m_model->changeFileOpenVerdict(path);
    // Named as the file's row names it: with its hidden characters as marks.
    const QString shown = VudavCommandText::visibleName(path);
    switch (verdict.kind) {
    case FileOpener::Verdict::Kind::Allowed: startWork(openAllowedTask(verdict.path, shown)); return;
    case FileOpener::Verdict::Kind::Refused:
        setWindowError(QStringLiteral("Could not open \u201C") + shown + QStringLiteral("\u201D: ")
                       + VudavCommandText::visibleName(verdict.reason) + QStringLiteral("."));
        return;
    case FileOpener::Verdict::Kind::NotOnDisk:
    case FileOpener::Verdict::Kind::OutsideRepository:
        setWindowError(QStringLiteral("\u201C") + shown
                       + QStringLiteral("\u201D is not on disk \u2014 deleted files have nothing to open."));
        return;
    }
}

QCoro::Task<void> ClassicInspectorModel::openAllowedTask(QString path, QString shown)
{
    QPointer<ClassicInspectorModel> self(this);
    // The desktop answers later: no xdg-open, or one that found no app,
    // must not pass for an opened file. A copy, so that what the opener
    // holds lives until it answers.
    const FileOpen open = m_fileOpen;
    // Stays false when no opener is set, so that case gives the same message as a desktop that
    // could not open the file.
    bool opened = false;
    if (open) {
        auto opening = open(std::move(path));
        opened = co_await opening;
    }
    if (self && !opened)
        setWindowError(QStringLiteral("Could not open \u201C") + shown
                       + QStringLiteral("\u201D: This computer could not open the file in an app."));
}

void ClassicInspectorModel::revealChangeFile(const QString &path)
{
    if (!m_model)
        return;
    const auto file = m_model->changeFilePath(path);
    const auto &reveal = m_window ? m_window->services().reveal : ClassicWindowModel::defaultServices().reveal;
    // Success takes three things: a path from the model, a service to call, and a service that
    // reports the file as shown. Anything less falls through to the message.
    if (file && reveal && reveal(*file, true))
        return;
    // A file on disk that did not show is the desktop's failure, not the file's.
    const bool onDisk = file && (QFileInfo::exists(*file) || QFileInfo(*file).isSymLink());
    // onDisk also counts a link whose target is gone: QFileInfo::exists() follows the link and
    // says no, while isSymLink() says yes.
    setWindowError(QStringLiteral("Could not reveal ") + VudavCommandText::visibleName(path)
                   + (onDisk ? QStringLiteral(" \u2014 no app on this desktop could show it.")
                             : QStringLiteral(" \u2014 it is not on disk.")));
}

// The path is copied raw, hidden characters included, unlike the name shown in the file's row.
// Without a window the default service does the copying.
void ClassicInspectorModel::copyFilePath(const QString &path)
{
    const auto &copy = m_window ? m_window->services().copyText : ClassicWindowModel::defaultServices().copyText;
    if (copy)
        copy(path);
}

// --- Approval row --------------------------------------------------------------------------------

QString ClassicInspectorModel::approvalView() const
{
    // approvalLine() and approvalAccessibleName() compare against these exact words, so they must
    // change together. The answer is empty without a snapshot, and "valid" or "stale" is given
    // only when m_rowApproval is set.
    if (!hasSnapshot())
        return {};
    if (!m_rowApproval)
        return QStringLiteral("none");
    return m_rowValid ? QStringLiteral("valid") : QStringLiteral("stale");
}

// The "valid" and "stale" branches may read m_rowApproval without a test, because approvalView()
// gives those words only when it is set.
QString ClassicInspectorModel::approvalLine() const
{
    const QString view = approvalView();
    if (view == QLatin1String("none"))
        return QStringLiteral("Not approved yet.");
    if (view == QLatin1String("valid"))
        return QStringLiteral("Approved by ") + m_rowApproval->reviewer;
    if (view == QLatin1String("stale"))
        return QStringLiteral("Stale \u2014 tree changed since ") + m_rowApproval->reviewer + QStringLiteral("'s approval");
    return {};
}

// Gives shorter wording for the two cases that have an approval; "none" and no snapshot fall back
// to approvalLine().
QString ClassicInspectorModel::approvalAccessibleName() const
{
    const QString view = approvalView();
    if (view == QLatin1String("valid"))
        return QStringLiteral("Approved");
    if (view == QLatin1String("stale"))
        return QStringLiteral("Approval stale");
    return approvalLine();
}

QString ClassicInspectorModel::reviewerName() const
{
    return m_model ? m_model->reviewerName() : QString();
}

// Kept by the model, which also supplies the name for the approval: approveTask() passes none.
void ClassicInspectorModel::setReviewerName(const QString &name)
{
    if (m_model)
        m_model->setReviewerName(name);
}

bool ClassicInspectorModel::approveEnabled() const
{
    // The snapshot is empty without a model, so testing it first makes the later use of m_model
    // possible.
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    // The same trim the model records the reviewer with (spaces and line
    // breaks), so a name of line breaks never enables a refused approval.
    return snapshot && !snapshot->files.isEmpty() && !m_model->reviewerName().trimmed().isEmpty();
}

void ClassicInspectorModel::approve()
{
    startWork(approveTask());
}

// Clears the old error, approves the snapshot and then brings the approval row up to date. The
// sync is awaited here, so the task ends only when the row is current. A failure skips the sync
// and is reported in the changes section.
QCoro::Task<void> ClassicInspectorModel::approveTask()
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    model->setChangesError(std::nullopt);
    auto approving = catchingFailure(model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await approving).failure;
    // The sync needs this object and the error needs the model, so both must have outlived the
    // await.
    if (!self || !model)
        co_return;
    if (failure) {
        model->setChangesError(QStringLiteral("Approval failed: ") + VudavUserMessage::describe(failure));
        co_return;
    }
    auto syncing = syncApprovalTask();
    co_await syncing;
}

// Copies the approval and its validity only after the model's refresh, and both in one go, so the
// row does not show a new approval with the old one's validity. A failed refresh is dropped, and
// the row takes what the model holds.
QCoro::Task<void> ClassicInspectorModel::syncApprovalTask()
{
    QPointer<ClassicInspectorModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto refreshing = catchingFailure(model->refreshApprovalState());
    co_await refreshing;
    if (!self || !model)
        co_return;
    m_rowApproval = model->currentApproval();
    m_rowValid = model->currentApprovalValid();
    Q_EMIT changed();
}

// --- Verification block ---------------------------------------------------------------------------

QString ClassicInspectorModel::recipeExecutable() const
{
    return m_model ? m_model->recipeExecutable() : QString();
}

// Written straight to the model, because runChecksTask() passes no command along and leaves the
// model to use its own.
void ClassicInspectorModel::setRecipeExecutable(const QString &text)
{
    if (m_model)
        m_model->setRecipeExecutable(text);
}

QString ClassicInspectorModel::recipeArguments() const
{
    return m_model ? m_model->recipeArguments() : QString();
}

void ClassicInspectorModel::setRecipeArguments(const QString &text)
{
    if (m_model)
        m_model->setRecipeArguments(text);
}

bool ClassicInspectorModel::runChecksEnabled() const
{
    if (!m_model || !m_model->currentSnapshot() || m_model->changesWorking())
        return false;
    // Spaces and tabs around the command do not count; a line break is kept,
    // as the model keeps it.
    const QString executable = m_model->recipeExecutable();
    // Trimmed by hand because QString::trimmed() would remove line breaks too. " ls " has 4
    // characters and ends with start 1 and end 3, so it is enabled; three spaces end at 3 and 3,
    // so they are not; a lone line break keeps 0 and 1 and is enabled.
    qsizetype start = 0;
    qsizetype end = executable.size();
    auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
    // The bound on end stops this loop on text that is all blank, and the second loop then has
    // nothing left to do.
    while (start < end && blank(executable.at(start)))
        ++start;
    while (end > start && blank(executable.at(end - 1)))
        --end;
    return end > start;
}

QVariantList ClassicInspectorModel::runRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const auto project = m_model->selected();
    for (const VerificationRun &run : m_model->verificationRuns()) {
        // Asked of the model on each read, so a run can change from fresh to outdated without the
        // run itself changing.
        const QString freshness = ClassicText::freshnessName(m_model->freshness(run), run);
        const bool passed = run.result == VerificationResult::Passed;
        // "ranAs" is filled only when the resolved program differs from the one asked for: make
        // resolved to /usr/bin/make reads "ran as /usr/bin/make", while an equal or empty value
        // leaves it blank. "guidance" is filled only for a run that checkRunIsNotFound() picks
        // out.
        QVariantMap row{
            { QStringLiteral("id"), run.id.text() },
            { QStringLiteral("passed"), passed },
            { QStringLiteral("command"), ClassicText::runCommandLine(run) },
            { QStringLiteral("freshness"), freshness },
            { QStringLiteral("accessibleName"), QStringLiteral("Check ") + ClassicText::verificationResultName(run.result)
                                                        + QStringLiteral(", ") + freshness },
            { QStringLiteral("testSummary"), run.testSummary.value_or(QString()) },
            { QStringLiteral("treeChanged"), run.treeChangedDuringRun },
            { QStringLiteral("unverifiable"), run.candidateUnverifiable },
            { QStringLiteral("output"), ClassicText::outputHead(run.output) },
            { QStringLiteral("outputTruncated"), run.outputTruncated },
            { QStringLiteral("ranAs"), !run.resolvedExecutable.isEmpty() && run.resolvedExecutable != run.executable
                                               ? QStringLiteral("ran as ") + run.resolvedExecutable
                                               : QString() },
            { QStringLiteral("guidance"), CorvelModel::checkRunIsNotFound(run)
                                                  ? m_model->checkNotFoundGuidance(run.executable, run.workingDirectory,
                                                                                   std::nullopt)
                                                  : QString() },
        };
        rows.append(row);
    }
    return rows;
}

void ClassicInspectorModel::runChecks()
{
    startWork(runChecksTask());
}

// Runs in the changes section and so shares its working flag and error with capturing: while
// either runs, captureEnabled() and runChecksEnabled() are both false.
QCoro::Task<void> ClassicInspectorModel::runChecksTask()
{
    return classicRunInSection(m_model, ClassicSection::changes, QStringLiteral("Verification failed: "),
                               [](CorvelModel &model) {
                                   return model.runVerification(CommandOrigin::Toolbar, Uuid::create(), 600);
                               });
}

// --- Checkpoints -------------------------------------------------------------------------------------

bool ClassicInspectorModel::checkpointNowEnabled() const
{
    return hasProject() && !m_model->checkpointWorking();
}

bool ClassicInspectorModel::autoCheckpoint() const
{
    return m_model && m_model->autoCheckpointEnabled();
}

void ClassicInspectorModel::setAutoCheckpoint(bool on)
{
    if (m_model)
        m_model->setAutoCheckpointEnabled(on);
}

bool ClassicInspectorModel::checkpointWorking() const
{
    return m_model && m_model->checkpointWorking();
}

QString ClassicInspectorModel::checkpointError() const
{
    return m_model ? m_model->checkpointError().value_or(QString()) : QString();
}

// Reads the notice for the selection and not the bare one, as restoreTask() ties its notice to the
// project that was restored.
QString ClassicInspectorModel::checkpointNotice() const
{
    return m_model ? m_model->checkpointNoticeForSelection().value_or(QString()) : QString();
}

QVariantList ClassicInspectorModel::checkpointRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    // Both values hold for the whole list, so they are read once. A preview stays possible during
    // a live turn; a restore does not, as it needs both to be false.
    const bool working = m_model->checkpointWorking();
    const bool live = m_model->liveTurnId().has_value();
    const QList<Checkpoint> list = m_model->checkpoints();
    // Shows at most the first five in the model's order: of 8 checkpoints the rows are 0 to 4, and
    // of 3 all are shown.
    for (qsizetype i = 0; i < list.size() && i < 5; ++i) {
        const Checkpoint &c = list.at(i);
        rows.append(QVariantMap{ { QStringLiteral("id"), c.id.text() },
                                 { QStringLiteral("text"), ClassicText::checkpointRowText(c) },
                                 { QStringLiteral("restoreTitle"),
                                   QStringLiteral("Restore ") + ClassicText::checkpointShortID(c.id) },
                                 { QStringLiteral("previewEnabled"), !working },
                                 { QStringLiteral("restoreEnabled"), !working && !live } });
    }
    return rows;
}

void ClassicInspectorModel::captureCheckpoint()
{
    startWork(captureCheckpointTask());
}

// The notice is cleared in the call itself, before the section turns to working, because
// classicRunInSection() deals only with the error.
QCoro::Task<void> ClassicInspectorModel::captureCheckpointTask()
{
    if (m_model)
        m_model->setCheckpointNotice(std::nullopt);
    return classicRunInSection(m_model, ClassicSection::checkpoint, QStringLiteral("Checkpoint failed: "),
                               [](CorvelModel &model) {
                                   return model.captureCheckpoint(std::nullopt, CommandOrigin::Toolbar, Uuid::create());
                               });
}

void ClassicInspectorModel::previewRestore(const QString &checkpointID)
{
    if (const auto id = Uuid::parse(checkpointID))
        startWork(previewRestoreTask(*id));
}

// The id is copied into the function, which lives in the task's frame, so it does not depend on
// this call's parameter.
QCoro::Task<void> ClassicInspectorModel::previewRestoreTask(Uuid id)
{
    return classicRunInSection(m_model, ClassicSection::checkpoint, QStringLiteral("Preview failed: "),
                               [id](CorvelModel &model) { return model.loadRestorePreview(id); });
}

void ClassicInspectorModel::restore(const QString &checkpointID)
{
    if (const auto id = Uuid::parse(checkpointID))
        startWork(restoreTask(*id));
}

// Goes through the steps of classicRunInSection() by itself, because a success has something to
// show here: the report becomes the section's notice.
QCoro::Task<void> ClassicInspectorModel::restoreTask(Uuid id)
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    model->setCheckpointWorking(true);
    model->setCheckpointError(std::nullopt);
    model->setCheckpointNotice(std::nullopt);
    // The project and the report place are both fixed before the restore starts, since the
    // selection may have moved on by the time the notice or the error is written.
    const auto restored = model->selectedID();
    const CorvelModel::ReportPlace givenIn = model->reportPlace();
    auto restoring = model->restoreCheckpoint(id, CommandOrigin::Toolbar, Uuid::create());
    try {
        const CheckpointStore::RestoreReport report = co_await restoring;
        if (model) {
            model->setCheckpointNotice(CorvelModel::restoreNotice(report));
            // The receipt belongs to the project restored, whichever is selected by now.
            model->setCheckpointNoticeProjectID(restored);
        }
    } catch (...) {
        if (model)
            model->setCheckpointError(
                    QStringLiteral("Restore failed: ") + VudavUserMessage::describe(std::current_exception()), givenIn);
    }
    // Stands after the try and catch, so it is reached on success and failure alike.
    if (model)
        model->setCheckpointWorking(false);
}

// --- Task worktrees ----------------------------------------------------------------------------------

bool ClassicInspectorModel::worktreesAvailable() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project && project->gitRoot;
}

bool ClassicInspectorModel::worktreeWorking() const
{
    return m_model && m_model->worktreeWorking();
}

QString ClassicInspectorModel::worktreeError() const
{
    return m_model ? m_model->worktreeError().value_or(QString()) : QString();
}

QString ClassicInspectorModel::worktreeNotice() const
{
    return m_model ? m_model->worktreeNotice().value_or(QString()) : QString();
}

QVariantList ClassicInspectorModel::worktreeRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    // The agent may name the branch it works on: the row that pushes or
    // removes it shows the name so that it cannot pass for another.
    for (const TaskWorktree &w : m_model->worktrees())
        rows.append(QVariantMap{ { QStringLiteral("branch"), VudavCommandText::visibleName(w.branch) },
                                 { QStringLiteral("path"), w.path } });
    return rows;
}

// The pull request drafts and the worktree name are kept on the model, not here, so they outlast
// this object.
QString ClassicInspectorModel::prTitleDraft() const
{
    return m_model ? m_model->prTitleDraft() : QString();
}

void ClassicInspectorModel::setPrTitleDraft(const QString &text)
{
    if (m_model)
        m_model->setPrTitleDraft(text);
}

QString ClassicInspectorModel::prBodyDraft() const
{
    return m_model ? m_model->prBodyDraft() : QString();
}

void ClassicInspectorModel::setPrBodyDraft(const QString &text)
{
    if (m_model)
        m_model->setPrBodyDraft(text);
}

QString ClassicInspectorModel::prDraftHolder() const
{
    return m_model ? m_model->composerDraftHolder() : QString();
}

// One answer serves all the worktree rows, because the title draft belongs to the model and not to
// a row.
bool ClassicInspectorModel::pushEnabled() const
{
    return m_model && !m_model->worktreeWorking() && !m_model->prTitleDraft().trimmed().isEmpty();
}

bool ClassicInspectorModel::showingNewWorktree() const
{
    return m_model && m_model->showingNewWorktree();
}

void ClassicInspectorModel::openNewWorktree()
{
    if (!m_model)
        return;
    m_model->setShowingNewWorktree(true);
    // The hint names the branch the worktree starts from, and the person may
    // have switched branches in a terminal since Corvel last read it.
    m_model->startViewWork(m_model->refreshBranch());
}

QString ClassicInspectorModel::worktreeSlugDraft() const
{
    return m_model ? m_model->worktreeSlugDraft() : QString();
}

void ClassicInspectorModel::setWorktreeSlugDraft(const QString &text)
{
    if (m_model)
        m_model->setWorktreeSlugDraft(text);
}

// Only a blank name or work already under way holds the creation back here; the draft itself is
// not changed by the trim.
bool ClassicInspectorModel::createWorktreeEnabled() const
{
    return m_model && !m_model->worktreeWorking() && !m_model->worktreeSlugDraft().trimmed().isEmpty();
}

// With no model or no known branch a general phrase takes the name's place, so the sentence still
// reads.
QString ClassicInspectorModel::branchHint() const
{
    const auto branch = m_model ? m_model->selectedBranch() : std::nullopt;
    return QStringLiteral("Branches from ")
           + (branch ? VudavCommandText::visibleName(*branch) : QStringLiteral("the current branch"))
           + QStringLiteral(" as corvel/<name>.");
}

// Cancelling also empties the name draft and clears the section's error; dismissNewWorktree() only
// hides the sheet, so the typed name is there when it opens again.
void ClassicInspectorModel::cancelNewWorktree()
{
    if (!m_model)
        return;
    m_model->setShowingNewWorktree(false);
    m_model->setWorktreeSlugDraft(QString());
    m_model->setWorktreeError(std::nullopt);
}

void ClassicInspectorModel::dismissNewWorktree()
{
    if (m_model)
        m_model->setShowingNewWorktree(false);
}

// The sheet closes before the work begins. No name is passed along, as the draft is already on the
// model, and the path is empty because the create action does not use it.
void ClassicInspectorModel::createWorktree()
{
    if (!m_model)
        return;
    m_model->setShowingNewWorktree(false);
    startWork(worktreeTask(WorktreeAction::create, QString()));
}

void ClassicInspectorModel::openTaskInWorktree(const QString &path)
{
    startWork(worktreeTask(WorktreeAction::openTask, path));
}

void ClassicInspectorModel::pushAndPR(const QString &path)
{
    startWork(worktreeTask(WorktreeAction::push, path));
}

void ClassicInspectorModel::removeWorktree(const QString &path)
{
    startWork(worktreeTask(WorktreeAction::remove, path));
}

// Clears the last action's notice, then picks the operation and the lead-in for its error. The
// actions all run in the worktree section, so one working flag and one error serve them all.
QCoro::Task<void> ClassicInspectorModel::worktreeTask(WorktreeAction action, QString path)
{
    if (m_model)
        m_model->setWorktreeNotice(std::nullopt);
    switch (action) {
    case WorktreeAction::create:
        return classicRunInSection(m_model, ClassicSection::worktree, QStringLiteral("Worktree failed: "),
                                   [](CorvelModel &model) {
                                       return model.createWorktree(std::nullopt, std::nullopt, CommandOrigin::Toolbar,
                                                                   Uuid::create());
                                   });
    case WorktreeAction::openTask:
        // The path is captured by value: the function outlives this call, inside the task that
        // classicRunInSection() returns.
        return classicRunInSection(m_model, ClassicSection::worktree, QStringLiteral("Open task failed: "),
                                   [path](CorvelModel &model) {
                                       return model.openWorktreeTask(path, CommandOrigin::Toolbar, Uuid::create());
                                   });
    case WorktreeAction::push:
        // The title and body are not passed from here; the drafts set through setPrTitleDraft()
        // and setPrBodyDraft() are on the model.
        return classicRunInSection(m_model, ClassicSection::worktree, QStringLiteral("PR failed: "),
                                   [path](CorvelModel &model) {
                                       return model.openPullRequest(path, std::nullopt, std::nullopt, std::nullopt,
                                                                    CommandOrigin::Toolbar, Uuid::create());
                                   });
    case WorktreeAction::remove:
        return classicRunInSection(m_model, ClassicSection::worktree, QStringLiteral("Remove failed: "),
                                   [path](CorvelModel &model) {
                                       return model.removeWorktree(path, false, CommandOrigin::Toolbar, Uuid::create());
                                   });
    }
    // Reached only for a value outside the cases above. It still returns a real task, which clears
    // the section's error and does no other work.
    return classicRunInSection(m_model, ClassicSection::worktree, QString(),
                               [](CorvelModel &) -> QCoro::Task<void> { co_return; });
}

} // namespace corvel
