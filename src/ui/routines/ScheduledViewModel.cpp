/*
 * Presents the saved routines as sorted rows and drives their gestures: run, open chat, stop,
 * enable, delete, add and edit options. The model owns the routines; this class holds the drafts
 * of the two sheets, the pending delete, the routine being started and the error texts. A gesture
 * parses the id and starts a coroutine, which checks the state again, calls the model, waits, and
 * then reports through members and the single changed signal. As the view or the model can be
 * deleted during a wait, the coroutines keep weak pointers to both and test them before touching
 * members. The sheets for adding and editing share the execution option properties, where an open
 * add draft takes precedence.
 */
#include "ui/routines/ScheduledViewModel.h"

#include "core/command/AppCommand.h"
#include "core/util/Clock.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "model/VudavUserMessage.h"

#include <algorithm>
#include <cmath>

namespace corvel {

const QString ScheduledViewModel::title = QStringLiteral("Saved Routines");

// The fields are id, icon, title, detail and prompt, in the order the view lists the entries.
// beginAddFromTemplate() looks entries up by id, so ids must stay distinct; the title also becomes
// the name of the new routine.
const QList<RoutineTemplate> RoutineTemplate::all = {
    { QStringLiteral("worktree"), QStringLiteral("diff"), QStringLiteral("Review my working tree"),
      QStringLiteral("Read the uncommitted changes and say what's risky"),
      QStringLiteral("Review my uncommitted changes in this working tree. Walk the diff file by file, tell me what each "
                     "change does, and flag anything risky, unfinished or untested.") },
    { QStringLiteral("bug"), QStringLiteral("flag"), QStringLiteral("Find and fix a bug"),
      QStringLiteral("Hunt one real defect, then propose the fix"),
      QStringLiteral("Find one real bug in this project. Explain how you found it and how to reproduce it, then propose "
                     "the smallest fix with a test that fails before it and passes after. Ask me before changing "
                     "anything.") },
    { QStringLiteral("dependencies"), QStringLiteral("shield"), QStringLiteral("Dependency check"),
      QStringLiteral("Look for outdated or vulnerable packages"),
      QStringLiteral("Check this project's dependencies for known vulnerabilities and outdated packages. List what you "
                     "find and what is worth upgrading, riskiest first.") },
};

namespace {

const QString kRoutineMiddleDot = QStringLiteral(" \u00b7 ");

// Blank text from a field means "not set" to the model. The getters turn it back with
// value_or(QString()).
std::optional<QString> scheduledOptionalText(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

bool RoutineAddDraft::isValid(const QList<ProjectRecord> &projects) const
{
    // Names and prompts of white space only are refused; the schedule may stay empty. The project
    // has to be in the list given, so a valid draft becomes invalid when its project is removed.
    if (name.trimmed().isEmpty() || prompt.trimmed().isEmpty() || !projectID)
        return false;
    return std::any_of(projects.cbegin(), projects.cend(), [&](const ProjectRecord &p) { return p.id == *projectID; });
}

ScheduledViewModel::ScheduledViewModel(QObject *parent)
    : QObject(parent)
{
}

ScheduledViewModel::ScheduledViewModel(CorvelModel &model, QObject *parent) : ScheduledViewModel(parent)
{
    setModelObject(&model);
}

QObject *ScheduledViewModel::modelObject() const
{
    return m_model.data();
}

void ScheduledViewModel::setModelObject(QObject *object)
{
    // Each listed model signal is forwarded to changed, which is what makes the view read all
    // properties again. A property that begins to use other model state needs its signal added to
    // this list.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::routinesChanged, &CorvelModel::projectsChanged, &CorvelModel::planModeChanged,
                       &CorvelModel::runningRoutineOwnersChanged, &CorvelModel::selectedIDChanged,
                       &CorvelModel::sidebarThreadsChanged },
                     &ScheduledViewModel::changed))
        return;
    Q_EMIT changed();
}

Date ScheduledViewModel::now() const
{
    return CorvelModel::clockOf(m_model).now();
}

QList<ProjectRecord> ScheduledViewModel::currentProjects() const
{
    return m_model ? m_model->projects() : QList<ProjectRecord>();
}

bool ScheduledViewModel::planModeOn() const
{
    return m_model && m_model->planMode();
}

void ScheduledViewModel::setError(const std::optional<QString> &text)
{
    // No text clears the message. The signal goes out even when the text stays the same, and
    // runRoutineNow() relies on that to publish its running id too.
    m_errorMessage = text.value_or(QString());
    Q_EMIT changed();
}

std::optional<ScheduledRoutine> ScheduledViewModel::routineWithID(const Uuid &id) const
{
    if (!m_model)
        return std::nullopt;
    // Returns a copy, so callers can keep using the routine after a wait, when the model's list
    // may have changed.
    for (const ScheduledRoutine &r : m_model->routines())
        if (r.id == id)
            return r;
    return std::nullopt;
}

// --- Wording ---------------------------------------------------------------------

QList<ScheduledRoutine> ScheduledViewModel::sortedRoutines(const QList<ScheduledRoutine> &routines)
{
    QList<ScheduledRoutine> sorted = routines;
    // Enabled routines come first, then names in case-sensitive order, where capitals sort before
    // small letters. Enabled "b", disabled "a" and enabled "B" become "B", "b", "a". The stable
    // sort leaves routines of equal name in the model's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ScheduledRoutine &a, const ScheduledRoutine &b) {
        if (a.enabled != b.enabled)
            return a.enabled;
        return QStringView(a.name).compare(QStringView(b.name), Qt::CaseSensitive) < 0;
    });
    return sorted;
}

QString ScheduledViewModel::projectName(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects)
{
    // A routine can outlive its project, so a missing one gets a wording of its own instead of an
    // empty name.
    for (const ProjectRecord &p : projects)
        if (p.id == routine.projectID)
            return p.displayName;
    return QStringLiteral("project removed");
}

QString ScheduledViewModel::relativePhrase(double elapsed)
{
    // Takes seconds since the event, so a negative value lies in the future: -7200 gives "in 2
    // hr.".
    const bool future = elapsed < 0;
    const double seconds = std::fabs(elapsed);
    struct Unit
    {
        double size;
        const char *one;
        const char *many;
    };
    // Sizes run from large to small because the loop takes the first that fits. Months count 30
    // days and years 365, so 360 days read "12 mo." and not a year.
    static const Unit units[] = { { 365.0 * 86400, "yr.", "yr." }, { 30.0 * 86400, "mo.", "mo." },
                                  { 7.0 * 86400, "wk.", "wk." },   { 86400, "day", "days" },
                                  { 3600, "hr.", "hr." },          { 60, "min.", "min." },
                                  { 1, "sec.", "sec." } };
    for (const Unit &unit : units) {
        // The count is rounded down: 5400 seconds are at least one hour, 5400 / 3600 = 1.5, which
        // gives "1 hr. ago". The unit of one second is accepted without the size test, so values
        // under a second give "0 sec." and the loop returns for any input.
        if (seconds >= unit.size || unit.size == 1) {
            const qint64 count = qint64(std::floor(seconds / unit.size));
            const QString amount = QString::number(count) + u' ' + QLatin1String(count == 1 ? unit.one : unit.many);
            return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
        }
    }
    return QString();
}

QString ScheduledViewModel::lastRunDescription(Date lastRun, Date now)
{
    const double elapsed = now.secondsSince(lastRun);
    // A run time slightly ahead of the clock is tolerated: 30 seconds ahead reads "just now",
    // while 60 seconds or more ahead is treated as unusable and not as a future run.
    if (elapsed < 0)
        return elapsed > -60 ? QStringLiteral("just now") : QStringLiteral("time unavailable");
    if (elapsed < 60)
        return QStringLiteral("just now");
    // Only values of 60 seconds and more get here, so the result starts at "1 min. ago".
    return relativePhrase(elapsed);
}

QString ScheduledViewModel::routineLine(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects, Date now)
{
    // Builds one line such as "Runs on demand · Site · never ran · chat". A schedule is free text
    // that is only shown, with a note that it starts nothing, and it is left out when it holds
    // just white space.
    QStringList parts = { QStringLiteral("Runs on demand") };
    const QString schedule = routine.schedule.trimmed();
    if (!schedule.isEmpty())
        parts << QStringLiteral("Planned schedule (not automatic yet): ") + schedule;
    parts << projectName(routine, projects);
    parts << (routine.lastRunAt ? QStringLiteral("ran ") + lastRunDescription(*routine.lastRunAt, now)
                                : QStringLiteral("never ran"));
    parts << (routine.headless ? QStringLiteral("headless") : QStringLiteral("chat"));
    return parts.join(kRoutineMiddleDot);
}

QString ScheduledViewModel::runHelp(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects, bool planMode)
{
    // The reasons follow the same conditions as runBlocked(), apart from another routine starting.
    // The two have to change together, or a disabled button would explain itself with the text of
    // a working one.
    const bool projectKnown
            = std::any_of(projects.cbegin(), projects.cend(), [&](const ProjectRecord &p) { return p.id == routine.projectID; });
    if (!projectKnown)
        return QStringLiteral("Cannot run \u2014 its project was removed from Corvel");
    // A missing project is reported before this, since enabling the routine would not make it
    // runnable.
    if (!routine.enabled)
        return QStringLiteral("Enable this routine to run it");
    // Plan mode holds back headless routines only; a chat routine stays runnable.
    if (planMode && routine.headless)
        return QStringLiteral("Exit plan mode to run this headless routine \u2014 it spawns a full-power run outside the "
                              "read-only host");
    if (routine.headless)
        return QStringLiteral("Run headlessly via muse exec (stays on the current project; output lands in its own chat in ")
               + projectName(routine, projects) + QStringLiteral(")");
    return QStringLiteral("Send this routine's prompt as a chat turn in its own chat in ") + projectName(routine, projects);
}

bool ScheduledViewModel::runBlocked(const ScheduledRoutine &routine, const QList<ProjectRecord> &projects, bool planMode,
                                    bool anyStarting)
{
    const bool projectKnown
            = std::any_of(projects.cbegin(), projects.cend(), [&](const ProjectRecord &p) { return p.id == routine.projectID; });
    // Used for the button in rows() and again in runRoutineNow(), so both follow one rule. The
    // last term blocks all routines while any one is starting, which limits starts to one at a
    // time.
    return !routine.enabled || !projectKnown || (planMode && routine.headless) || anyStarting;
}

// --- Properties -------------------------------------------------------------------

bool ScheduledViewModel::empty() const
{
    return !m_model || m_model->routines().isEmpty();
}

bool ScheduledViewModel::hasProjects() const
{
    return !currentProjects().isEmpty();
}

QString ScheduledViewModel::countText() const
{
    const qsizetype n = m_model ? m_model->routines().size() : 0;
    // Zero takes the plural: "0 routines".
    return n == 1 ? QStringLiteral("1 routine") : QString::number(n) + QStringLiteral(" routines");
}

QVariantList ScheduledViewModel::rows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    // Projects, plan mode and time are read once before the loop, so all rows are judged by the
    // same state and their relative times agree.
    const QList<ProjectRecord> projects = currentProjects();
    const bool plan = planModeOn();
    const Date at = now();
    const RoutineOwners &owners = m_model->runningRoutineOwners();
    for (const ScheduledRoutine &r : sortedRoutines(m_model->routines())) {
        bool stoppable = false;
        // The owners are keyed by run, not by routine, so the values have to be searched. One
        // matching run is enough to offer Stop.
        for (auto it = owners.cbegin(); it != owners.cend(); ++it)
            stoppable = stoppable || it->routineID == r.id;
        const QString line = routineLine(r, projects, at);
        rows.append(QVariantMap{ { QStringLiteral("id"), r.id.text() },
                                 { QStringLiteral("name"), r.name },
                                 { QStringLiteral("line"), line },
                                 { QStringLiteral("enabled"), r.enabled },
                                 { QStringLiteral("stoppable"), stoppable },
                                 { QStringLiteral("runTitle"), m_runningID == r.id ? QStringLiteral("Starting\u2026")
                                                                                   : QStringLiteral("Run now") },
                                 { QStringLiteral("runEnabled"), !runBlocked(r, projects, plan, m_runningID.has_value()) },
                                 { QStringLiteral("runHelp"), runHelp(r, projects, plan) },
                                 { QStringLiteral("chatShown"), routineChatExists(r) },
                                 { QStringLiteral("accessibleLabel"), r.name + QStringLiteral(", ") + line } });
    }
    return rows;
}

QVariantList ScheduledViewModel::templates() const
{
    QVariantList list;
    // The prompt is not passed to the view; it enters the draft when the template is chosen.
    for (const RoutineTemplate &t : RoutineTemplate::all)
        list.append(QVariantMap{ { QStringLiteral("id"), t.id },
                                 { QStringLiteral("icon"), t.icon },
                                 { QStringLiteral("title"), t.title },
                                 { QStringLiteral("detail"), t.detail },
                                 { QStringLiteral("accessibleLabel"), t.title + QStringLiteral(". ") + t.detail } });
    return list;
}

QVariantList ScheduledViewModel::projectChoices() const
{
    QVariantList list;
    for (const ProjectRecord &p : currentProjects())
        list.append(QVariantMap{ { QStringLiteral("id"), p.id.text() }, { QStringLiteral("name"), p.displayName } });
    return list;
}

QString ScheduledViewModel::draftName() const
{
    // With no add sheet open the draft getters return "" and the setters below ignore what they
    // are given.
    return m_addDraft ? m_addDraft->name : QString();
}

void ScheduledViewModel::setDraftName(const QString &v)
{
    // Equal values return without a signal, which stops a bound field from answering changed with
    // another write. The other draft setters do the same.
    if (!m_addDraft || m_addDraft->name == v)
        return;
    m_addDraft->name = v;
    Q_EMIT changed();
}

QString ScheduledViewModel::draftSchedule() const
{
    return m_addDraft ? m_addDraft->schedule : QString();
}

void ScheduledViewModel::setDraftSchedule(const QString &v)
{
    if (!m_addDraft || m_addDraft->schedule == v)
        return;
    m_addDraft->schedule = v;
    Q_EMIT changed();
}

QString ScheduledViewModel::draftProjectID() const
{
    return m_addDraft && m_addDraft->projectID ? m_addDraft->projectID->text() : QString();
}

void ScheduledViewModel::setDraftProjectID(const QString &v)
{
    if (!m_addDraft)
        return;
    // Text that is not a valid id gives no value and so clears the chosen project, which makes the
    // draft invalid until another is picked.
    const std::optional<Uuid> id = Uuid::parse(v);
    if (m_addDraft->projectID == id)
        return;
    m_addDraft->projectID = id;
    Q_EMIT changed();
}

QString ScheduledViewModel::draftPrompt() const
{
    return m_addDraft ? m_addDraft->prompt : QString();
}

void ScheduledViewModel::setDraftPrompt(const QString &v)
{
    if (!m_addDraft || m_addDraft->prompt == v)
        return;
    m_addDraft->prompt = v;
    Q_EMIT changed();
}

bool ScheduledViewModel::addEnabled() const
{
    // The same conditions as in submitAddNow(), which tests them again because the state can
    // change between the last refresh and the press.
    return m_addDraft && !m_saving && m_addDraft->isValid(currentProjects());
}

QString ScheduledViewModel::optionsTitle() const
{
    return m_editing ? QStringLiteral("Run options") + kRoutineMiddleDot + m_editing->name : QStringLiteral("Run options");
}

bool ScheduledViewModel::execHeadless() const
{
    // The option getters and setters read the add draft while one exists and the edit drafts
    // otherwise. beginEdit() drops the add draft for this reason.
    return m_addDraft ? m_addDraft->headless : m_draftHeadless;
}

void ScheduledViewModel::setExecHeadless(bool v)
{
    // A reference to whichever draft is in use, so the comparison and the write below touch the
    // same one.
    bool &target = m_addDraft ? m_addDraft->headless : m_draftHeadless;
    if (target == v)
        return;
    target = v;
    Q_EMIT changed();
}

QString ScheduledViewModel::draftHolder() const
{
    // Tells the view whose values the option fields show: "new" for the add draft, the routine's
    // id while editing, "" for neither. The order matches that of the option getters.
    if (m_addDraft)
        return QStringLiteral("new");
    return m_editing ? m_editing->id.text() : QString();
}

QString ScheduledViewModel::execPreset() const
{
    return (m_addDraft ? m_addDraft->preset : m_draftPreset).value_or(QString());
}

void ScheduledViewModel::setExecPreset(const QString &v)
{
    std::optional<QString> &target = m_addDraft ? m_addDraft->preset : m_draftPreset;
    // Compared after the conversion, so entering "" when nothing is set is no change.
    if (target == scheduledOptionalText(v))
        return;
    target = scheduledOptionalText(v);
    Q_EMIT changed();
}

QString ScheduledViewModel::execProfile() const
{
    // Held as typed, unlike preset and worktree. Trimming and the step from blank to "not set"
    // wait until saving, so a space typed in the middle of an entry is not taken away.
    return m_addDraft ? m_addDraft->profile : m_draftProfile;
}

void ScheduledViewModel::setExecProfile(const QString &v)
{
    QString &target = m_addDraft ? m_addDraft->profile : m_draftProfile;
    if (target == v)
        return;
    target = v;
    Q_EMIT changed();
}

QString ScheduledViewModel::execWorktree() const
{
    return (m_addDraft ? m_addDraft->worktree : m_draftWorktree).value_or(QString());
}

void ScheduledViewModel::setExecWorktree(const QString &v)
{
    std::optional<QString> &target = m_addDraft ? m_addDraft->worktree : m_draftWorktree;
    if (target == scheduledOptionalText(v))
        return;
    target = scheduledOptionalText(v);
    Q_EMIT changed();
}

QString ScheduledViewModel::deleteTitle() const
{
    return m_pendingDelete ? QStringLiteral("Delete \u201c") + m_pendingDelete->name + QStringLiteral("\u201d?")
                           : QStringLiteral("Delete routine?");
}

// --- Gestures ---------------------------------------------------------------------

void ScheduledViewModel::shown()
{
    startViewWork(m_model, reloadNow());
}

QCoro::Task<void> ScheduledViewModel::reloadNow()
{
    // Taken before the first wait, because the view can be deleted while the coroutine is
    // suspended. After a wait, members may be used only once this pointer has been tested.
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    try {
        auto reloading = model->refreshRoutines();
        co_await std::move(reloading);
    } catch (...) {
        // Only a failure writes here; a successful reload leaves an earlier message in place.
        if (self)
            setError(QStringLiteral("Routines unreadable: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

void ScheduledViewModel::run(const QString &id)
{
    // An id that does not parse is ignored without a message, here and in the other gestures.
    if (const auto parsed = Uuid::parse(id))
        startViewWork(m_model, runRoutineNow(*parsed));
}

QCoro::Task<void> ScheduledViewModel::runRoutineNow(Uuid id)
{
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    const std::optional<ScheduledRoutine> routine = routineWithID(id);
    // Tested again although the button has its own state, since the routine, its project or plan
    // mode may have changed after the row was built.
    if (!model || !routine || runBlocked(*routine, currentProjects(), planModeOn(), m_runningID.has_value()))
        co_return;
    // Set before the first wait, so a second start is refused by runBlocked(). The setError() call
    // that follows clears the old message and also emits changed, which makes the row show that it
    // is starting.
    m_runningID = id;
    setError(std::nullopt);
    std::exception_ptr failure;
    try {
        auto running = model->runRoutine(id, CommandOrigin::Scheduled, Uuid::create());
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing below may run without the view. The error text is then written directly and not
    // through setError(), so that one changed signal covers both the message and the end of the
    // starting state.
    if (!self)
        co_return;
    if (!failure)
        Q_EMIT runProjectRequested(routine->projectID.text());
    else
        m_errorMessage = QStringLiteral("Run refused: ") + VudavUserMessage::describe(failure);
    m_runningID.reset();
    Q_EMIT changed();
}

bool ScheduledViewModel::routineChatExists(const ScheduledRoutine &routine) const
{
    if (!m_model || !routine.chatID)
        return false;
    // A routine can still name a chat that is no longer listed. The search covers only the sidebar
    // threads of the routine's own project, and a project without an entry gives an empty list.
    const QList<ChatThread> threads = m_model->sidebarThreads().value(routine.projectID);
    return std::any_of(threads.cbegin(), threads.cend(), [&](const ChatThread &t) { return t.id == *routine.chatID; });
}

void ScheduledViewModel::openChat(const QString &id)
{
    if (const auto parsed = Uuid::parse(id))
        startViewWork(m_model, openChatNow(*parsed));
}

QCoro::Task<void> ScheduledViewModel::openChatNow(Uuid id)
{
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    const std::optional<ScheduledRoutine> routine = routineWithID(id);
    // The chat is looked up again at the time of the press, as it may have gone since the row was
    // built.
    if (!model || !routine || !routineChatExists(*routine))
        co_return;
    std::exception_ptr failure;
    try {
        // The project is selected before the chat that lives in it. If this throws, the chat is
        // not selected and the destination stays as it is.
        auto selecting = model->select(routine->projectID, CommandOrigin::Scheduled, Uuid::create());
        co_await std::move(selecting);
        auto opening = model->selectChat(*routine->chatID, CommandOrigin::Scheduled, Uuid::create());
        co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tests the model and not the view: changing the selection can take the view down, and the
    // switch to the projects page should still happen then. Only the error message needs the view.
    if (!model)
        co_return;
    if (!failure) {
        model->requestDestination(SidebarDestination::projects);
        co_return;
    }
    if (self)
        setError(QStringLiteral("Could not open the routine's chat: ") + VudavUserMessage::describe(failure));
}

void ScheduledViewModel::stop(const QString &id)
{
    if (const auto parsed = Uuid::parse(id))
        startViewWork(m_model, stopNow(*parsed));
}

QCoro::Task<void> ScheduledViewModel::stopNow(Uuid id)
{
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    std::optional<Uuid> runID;
    const RoutineOwners &owners = model->runningRoutineOwners();
    // Turns the routine's id into the id of a run, which is what the model cancels. The search
    // ends at the first match, so one call stops one run.
    for (auto it = owners.cbegin(); it != owners.cend() && !runID; ++it)
        if (it->routineID == id)
            runID = it.key();
    // The run may have ended before the press reached here; that is no error and shows no message.
    if (!runID)
        co_return;
    auto cancelling = model->cancelRoutineRun(*runID);
    // Reports an unclean stop as false and not as an exception, so it is checked by value.
    const bool stopped = co_await std::move(cancelling);
    if (self && !stopped)
        setError(QStringLiteral("The routine did not stop cleanly."));
}

void ScheduledViewModel::setEnabled(const QString &id, bool enabled)
{
    if (const auto parsed = Uuid::parse(id))
        startViewWork(m_model, setEnabledNow(*parsed, enabled));
}

QCoro::Task<void> ScheduledViewModel::setEnabledNow(Uuid id, bool enabled)
{
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    try {
        auto switching = model->setRoutineEnabled(id, enabled, CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(switching);
    } catch (...) {
        // The view is tested inside the handler as well, since the exception can arrive after it
        // was deleted.
        if (!self)
            co_return;
        setError(QStringLiteral("Toggle refused: ") + VudavUserMessage::describe(std::current_exception()));
    }
    // The switch shows the stored flag again, whatever happened.
    if (self)
        Q_EMIT changed();
}

void ScheduledViewModel::askDelete(const QString &id)
{
    if (const auto parsed = Uuid::parse(id)) {
        // Keeps a copy, so the question can still show the name if the list changes while it is
        // open. An unknown id leaves nothing pending.
        m_pendingDelete = routineWithID(*parsed);
        Q_EMIT changed();
    }
}

void ScheduledViewModel::cancelDelete()
{
    m_pendingDelete.reset();
    Q_EMIT changed();
}

void ScheduledViewModel::confirmDelete()
{
    if (!m_pendingDelete)
        return;
    // Copied before the reset destroys the routine it comes from. Clearing the pending routine
    // first closes the question at once and makes a second confirmation return at the guard above.
    const Uuid id = m_pendingDelete->id;
    m_pendingDelete.reset();
    Q_EMIT changed();
    startViewWork(m_model, removeNow(id));
}

QCoro::Task<void> ScheduledViewModel::removeNow(Uuid id)
{
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // Emits nothing on success: the row disappears through the model's own signal, connected in
    // setModelObject().
    try {
        auto removing = model->removeRoutine(id, CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(removing);
    } catch (...) {
        if (!self)
            co_return;
        setError(QStringLiteral("Remove refused: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

void ScheduledViewModel::beginAdd()
{
    m_errorMessage.clear();
    RoutineAddDraft draft;
    if (m_model) {
        // The selected project is proposed, otherwise the first in the list. Without any project
        // the draft has none and stays invalid.
        if (m_model->selectedID())
            draft.projectID = *m_model->selectedID();
        else if (!m_model->projects().isEmpty())
            draft.projectID = m_model->projects().first().id;
    }
    // Replaces any draft already there, so earlier input of the sheet is lost.
    m_addDraft = draft;
    m_saveError.clear();
    m_saving = false;
    Q_EMIT changed();
}

void ScheduledViewModel::beginAddFromTemplate(const QString &templateID)
{
    for (const RoutineTemplate &t : RoutineTemplate::all) {
        if (t.id != templateID)
            continue;
        // Has to come first, because it replaces the whole draft and would wipe the name and
        // prompt set below. It also supplies the project, so a template is often ready to save. An
        // unknown template id opens nothing.
        beginAdd();
        m_addDraft->name = t.title;
        m_addDraft->prompt = t.prompt;
        Q_EMIT changed();
        return;
    }
}

void ScheduledViewModel::cancelAdd()
{
    // The sheet stays open during a save so that a refusal can be shown with the entered text
    // still in place.
    if (m_saving)
        return;
    m_addDraft.reset();
    m_saveError.clear();
    Q_EMIT changed();
}

void ScheduledViewModel::submitAdd()
{
    startViewWork(m_model, submitAddNow());
}

QCoro::Task<void> ScheduledViewModel::submitAddNow()
{
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model || !m_addDraft || !m_addDraft->isValid(currentProjects()) || m_saving)
        co_return;
    // Works on a copy, so typing during the save does not alter what is being sent.
    const RoutineAddDraft draft = *m_addDraft;
    m_saving = true;
    m_saveError.clear();
    Q_EMIT changed();
    std::exception_ptr failure;
    // The check for the project sits inside the try so that its error takes the same path as a
    // refusal by the model and appears in the sheet.
    try {
        // The project may have gone since the sheet last checked.
        if (!draft.isValid(model->projects()) || !draft.projectID)
            throw Error(QStringLiteral("The selected project is no longer available. Choose another project and retry."));
        // Only the profile still needs trimming and converting; preset and worktree were converted
        // by their setters.
        const QString profile = draft.profile.trimmed();
        auto adding = model->addRoutine(draft.name, draft.schedule, *draft.projectID, draft.prompt, draft.headless,
                                        draft.preset, scheduledOptionalText(profile), draft.worktree,
                                        CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Reset on success and on failure alike, or the sheet could be neither saved nor cancelled.
    // Success closes it by dropping the draft, failure keeps the draft for another try.
    m_saving = false;
    if (!failure)
        m_addDraft.reset();
    else
        m_saveError = QStringLiteral("Add refused: ") + VudavUserMessage::describe(failure);
    Q_EMIT changed();
}

void ScheduledViewModel::beginEdit(const QString &id)
{
    const auto parsed = Uuid::parse(id);
    const std::optional<ScheduledRoutine> routine = parsed ? routineWithID(*parsed) : std::nullopt;
    if (!routine)
        return;
    // An open add draft would win over the values loaded below in each option getter, so it goes
    // first.
    m_addDraft.reset();
    m_draftHeadless = routine->headless;
    m_draftPreset = routine->execPreset;
    m_draftProfile = routine->execProfile.value_or(QString());
    m_draftWorktree = routine->execWorktree;
    m_errorMessage.clear();
    m_optionsError.clear();
    // A copy of the routine as it was when editing began; the title and the id for saving come
    // from it. The drafts are filled before the one signal, so the view sees them together.
    m_editing = routine;
    Q_EMIT changed();
}

void ScheduledViewModel::cancelEdit()
{
    // As with adding, closing is refused while a save runs.
    if (m_optionsSaving)
        return;
    m_editing.reset();
    Q_EMIT changed();
}

void ScheduledViewModel::saveExecOptions()
{
    startViewWork(m_model, saveExecOptionsNow());
}

QCoro::Task<void> ScheduledViewModel::saveExecOptionsNow()
{
    QPointer<ScheduledViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model || !m_editing || m_optionsSaving)
        co_return;
    // The id and the options are copied before the wait, because beginEdit() can load another
    // routine into the drafts meanwhile.
    const Uuid id = m_editing->id;
    const bool headless = m_draftHeadless;
    const std::optional<QString> preset = m_draftPreset;
    const std::optional<QString> profile = scheduledOptionalText(m_draftProfile.trimmed());
    const std::optional<QString> worktree = m_draftWorktree;
    m_optionsSaving = true;
    m_optionsError.clear();
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        auto saving = model->setRoutineExecOptions(id, headless, preset, profile, worktree, CommandOrigin::Sidebar,
                                                   Uuid::create());
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // Closes the sheet only if it still shows the routine that was saved. If A is being saved
        // and the user has begun to edit B, the end of A's save leaves B open.
        if (m_editing && m_editing->id == id)
            m_editing.reset();
    } else {
        m_optionsError = QStringLiteral("Options refused: ") + VudavUserMessage::describe(failure);
    }
    // Cleared for both outcomes before the signal, so the view reads the final state and
    // cancelling works again.
    m_optionsSaving = false;
    Q_EMIT changed();
}

} // namespace corvel
