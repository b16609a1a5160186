/*
 * Turns the state of a CorvelModel into the lists and maps the home screen binds to, and turns the
 * screen's clicks into coroutines on that model. The getters fall into groups: observe() runs a
 * group's getters under observation tracking, and a change queues one re-read followed by that
 * group's changed signal. Actions check their conditions at once and then pass a coroutine to
 * detach(); a coroutine that goes on after a co_await checks its QPointers first, because the
 * screen or the model may have gone meanwhile. State kept in this object, such as pending runs,
 * form texts and error sentences, emits its signals by hand.
 */
#include "ui/home/VudavHomeScreenModel.h"

#include "core/command/VudavCommandText.h"
#include "core/platform/UserAccount.h"
#include "core/skills/SkillStore.h"
#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "model/AppNotifications.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "ui/design/ApplicationReturn.h"
#include "ui/home/VudavHomeText.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <algorithm>
#include <utility>

namespace corvel {

namespace {

// Shown in running rows when there is no project to name: for a live turn without an origin, and
// for subagents when nothing is selected either.
const QString homeNoProjectText = QStringLiteral("No project");

// Joins what was attempted with the reason it failed, as in "Could not open project: " followed by
// the description. The callers test the exception pointer first, so it is not null here.
QString homeDescribe(const QString &prefix, const std::exception_ptr &error)
{
    return prefix + QStringLiteral(": ") + VudavUserMessage::describe(error);
}

// Words for the status keys that activityRows() gets from VudavHomeText. A key missing from the
// table reads as "Unknown", so a new status needs an entry here to get its own word.
QString homeStatusLabel(const QString &status)
{
    // Built on the first call and shared by later ones, so a list of rows does not rebuild the
    // table for every row.
    static const QHash<QString, QString> labels{
        { QStringLiteral("running"), QStringLiteral("Running") },
        { QStringLiteral("waitingOnYou"), QStringLiteral("Waiting on you") },
        { QStringLiteral("planning"), QStringLiteral("Planning") },
        { QStringLiteral("succeeded"), QStringLiteral("Succeeded") },
        { QStringLiteral("failed"), QStringLiteral("Failed") },
        { QStringLiteral("cancelled"), QStringLiteral("Cancelled") },
        { QStringLiteral("interrupted"), QStringLiteral("Interrupted") },
    };
    return labels.value(status, QStringLiteral("Unknown"));
}

// The default covers the kinds without a case of their own, among them FailedWork and
// FailedVerification, which both get the flag.
QString homeLedgerIcon(AttentionItem::Kind kind)
{
    switch (kind) {
    case AttentionItem::Kind::BlockedWork: return QStringLiteral("slash");
    case AttentionItem::Kind::ReadyForReview: return QStringLiteral("check");
    case AttentionItem::Kind::InterruptedWork: return QStringLiteral("rewind");
    default: return QStringLiteral("flag");
    }
}

// Colour tokens by name, resolved by the QML against the theme.
QString homeLedgerTint(AttentionItem::Kind kind)
{
    // Grouped by severity, not by icon: blocked and interrupted work show different icons ("slash"
    // and "rewind") but share "warningFill", while a failed check and failed work share both the
    // flag and "dangerFill".
    switch (kind) {
    case AttentionItem::Kind::BlockedWork:
    case AttentionItem::Kind::InterruptedWork: return QStringLiteral("warningFill");
    case AttentionItem::Kind::FailedVerification:
    case AttentionItem::Kind::FailedWork: return QStringLiteral("dangerFill");
    default: return QStringLiteral("accentFill");
    }
}

// The adaptors run as coroutines of their own, so nothing the hooks capture
// has to outlive the call.
QCoro::Task<void> homeAddRoutine(QPointer<CorvelModel> model, QString name, QString schedule, ProjectID projectID,
                                 QString prompt, CommandOrigin origin, Uuid commandID)
{
    // With the model gone the task simply finishes, without throwing.
    if (!model)
        co_return;
    // The strings are this coroutine's own copies, held in its frame, so moving them on takes
    // nothing from the caller.
    auto adding = model->addRoutine(std::move(name), std::move(schedule), projectID, std::move(prompt), false,
                                    std::nullopt, std::nullopt, std::nullopt, origin, commandID);
    // Whatever addRoutine() yields is dropped here. The awaiting side learns one thing, whether it
    // threw, and that is what catchingFailure() picks up in runAddRoutine().
    co_await std::move(adding);
}

// An absent number becomes an invalid QVariant, which QML sees as undefined. That keeps "no colour
// picked" apart from a picked index of 0.
QVariant homeOptional(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

// Without a clock or zone of its own, the object takes the time from the model's clock in now()
// and the zone from the system in greeting().
VudavHomeScreenModel::VudavHomeScreenModel(QObject *parent)
    : VudavHomeScreenModel(nullptr, std::nullopt, parent)
{
}

// A clock given here wins over the model's in now(), and a zone given here replaces the system's
// in greeting(). Neither can be changed afterwards through the methods of this source.
VudavHomeScreenModel::VudavHomeScreenModel(Clock *clock, std::optional<QTimeZone> timeZone, QObject *parent)
    : QObject(parent), m_clock(clock), m_timeZone(std::move(timeZone))
{
    // The runtime card says whether Muse is found, which a removal or an
    // install from a terminal changes without the model hearing of it.
    onReturnToApplication(this, [this] {
        // Without a model runtime() is an empty map whatever is installed, and setting a model
        // later emits this signal anyway.
        if (m_model)
            Q_EMIT inspectorChanged();
    });
}

VudavHomeScreenModel::~VudavHomeScreenModel() = default;

QObject *VudavHomeScreenModel::modelObject() const
{
    return m_model.data();
}

// Moves the whole screen to another model. An object of a different type casts to null and so
// clears the model, just as passing null does.
void VudavHomeScreenModel::setModelObject(QObject *object)
{
    auto *model = qobject_cast<CorvelModel *>(object);
    // Setting the same model again leaves the observations and any queued re-read as they are.
    if (model == m_model)
        return;
    // Assigned before observeAll(), whose getters read m_model. modelChanged comes last, so its
    // handlers find the sections already observing the new model.
    m_model = model;
    observeAll();
    Q_EMIT modelChanged();
}

QObject *VudavHomeScreenModel::notificationsObject() const
{
    return m_center.data();
}

// Chooses the centre that runOpenProject() posts to. Null, or an object of another type, makes
// that method fall back to the default centre.
void VudavHomeScreenModel::setNotificationsObject(QObject *center)
{
    auto *typed = qobject_cast<AppNotificationCenter *>(center);
    if (typed == m_center)
        return;
    m_center = typed;
    // The centre shares the model's change signal. No section is re-read, because none of the
    // section getters reads m_center.
    Q_EMIT modelChanged();
}

// --- Observation ---------------------------------------------------------------------

void VudavHomeScreenModel::observeAll()
{
    // Relies on the Group values running from 0 up to groupCount without gaps, since they also
    // index m_queued and m_observations. A new group has to go before groupCount.
    for (int g = 0; g < groupCount; ++g) {
        // Dropped so that the first change in the new model is not taken for one already queued. A
        // timer left over from before still fires and merely re-reads the section once more.
        m_queued[g] = false;
        observe(Group(g));
        emitGroup(Group(g));
    }
}

// Reads everything a section shows under observation; the first change of
// any of it re-reads the section once, on the next turn of the event loop,
// so a burst of assignments is one redraw.
void VudavHomeScreenModel::observe(Group group)
{
    // Cancelled before the null check, so clearing the model also ends the watch on the old one.
    m_observations[group].cancel();
    if (!m_model)
        return;
    // The change callback and the timer can both run after this object is destroyed, so they hold
    // a weak pointer and test it instead of capturing this.
    QPointer<VudavHomeScreenModel> self(this);
    // One tracking covers one change. The timer calls observe() again to set up the next, and that
    // new pass also picks up state that the getters reach for the first time, such as the fields
    // of a plan that has just appeared.
    m_observations[group] = withObservationTracking([this, group] { readGroup(group); },
                                                    [self, group] {
                                                        // Changes that arrive while a re-read is queued need
                                                        // nothing more, because that re-read will see them
                                                        // too: three assignments in one turn give one timer
                                                        // and one signal.
                                                        if (!self || self->m_queued[group])
                                                            return;
                                                        self->m_queued[group] = true;
                                                        // Waiting for the event loop lets the code that made
                                                        // the change finish its other assignments, so the
                                                        // getters do not read a half-updated model.
                                                        QTimer::singleShot(0, self, [self, group] {
                                                            if (!self)
                                                                return;
                                                            // Cleared before the re-read, so a change that comes
                                                            // during or after it can queue a new one. Left set,
                                                            // the section would stop updating for good.
                                                            self->m_queued[group] = false;
                                                            // Observing comes before emitting: if a handler of
                                                            // the signal changes the model, the new tracking is
                                                            // already there to notice it.
                                                            self->observe(group);
                                                            self->emitGroup(group);
                                                        });
                                                    });
}

// Calls the getters for the tracking they cause and throws the results away. A getter that reads
// new model state must be called in the group whose signal its property uses, or the screen keeps
// the old value. attentionEmpty() needs no call of its own, since the card getters read the same
// lists.
void VudavHomeScreenModel::readGroup(Group group) const
{
    switch (group) {
    case header: (void)greeting(); (void)subheading(); (void)routineMenu(); break;
    case stats: (void)tiles(); (void)recentProjects(); (void)recentCaption(); break;
    case attention:
        (void)approvalCards(); (void)userInputCards(); (void)planCard(); (void)handoffCard(); (void)ledgerCards();
        break;
    case running: (void)runningRows(); (void)agentError(); break;
    case routines: (void)routineRows(); (void)projectChoices(); (void)newRoutineEnabled(); (void)addRoutineEnabled(); break;
    case inspector: (void)runtime(); (void)skills(); break;
    case activity: (void)activityRows(); break;
    // Not a section, just the end marker of the enum. Naming it in place of a default lets the
    // compiler warn when a new group is missing from the switch.
    case groupCount: break;
    }
}

// The counterpart of readGroup(): what is read there for a group must be announced here by the
// signal of the same group. Both switches have to be extended together.
void VudavHomeScreenModel::emitGroup(Group group)
{
    switch (group) {
    case header: Q_EMIT headerChanged(); break;
    case stats: Q_EMIT statsChanged(); break;
    case attention:
        Q_EMIT attentionChanged();
        // The plan's error lives in the model, so no setter here sees it change. It is compared
        // whenever the observed attention state is emitted; the attentionChanged signals sent by
        // hand elsewhere skip this step.
        announceNewPlanError();
        break;
    case running: Q_EMIT runningChanged(); break;
    case routines: Q_EMIT routinesChanged(); break;
    case inspector: Q_EMIT inspectorChanged(); break;
    case activity: Q_EMIT activityChanged(); break;
    case groupCount: break;
    }
}

// Source of the time for the greeting and the ages. The clock passed to the constructor comes
// first, then the one clockOf() names for the model.
Date VudavHomeScreenModel::now() const
{
    if (m_clock)
        return m_clock->now();
    return CorvelModel::clockOf(m_model).now();
}

// Callers do not wait for the task. Its outcome comes back later through the error fields and
// changed signals, which is why the run… coroutines report their own failures.
void VudavHomeScreenModel::detach(QCoro::Task<void> task)
{
    startViewWork(m_model, std::move(task));
}

// Sets the header's error and has it spoken. An equal text does nothing, so the same failure twice
// in a row is announced once, unless the message was cleared in between; newTask() and
// runRoutine() clear it first for that reason. An empty text clears without an announcement.
void VudavHomeScreenModel::setErrorMessage(const QString &text)
{
    if (m_errorMessage == text)
        return;
    // Stored before the signals go out, because the bindings read the field again while
    // headerChanged is being handled.
    m_errorMessage = text;
    Q_EMIT headerChanged();
    if (!text.isEmpty())
        Q_EMIT announce(QStringLiteral("Error: ") + text);
}

// Same rules as setErrorMessage(), for the message in the attention section. The signal is sent
// directly, without the queued re-read, since only this object's own field has changed.
void VudavHomeScreenModel::setAttentionError(const QString &text)
{
    if (m_attentionError == text)
        return;
    m_attentionError = text;
    Q_EMIT attentionChanged();
    if (!text.isEmpty())
        Q_EMIT announce(QStringLiteral("Error: ") + text);
}

// Speaks a plan error that turns up while its plan is already on show. m_shownPlanError is empty
// when no plan was seen, holds an empty text for a plan without error, and otherwise the error
// last seen. For a plan without error the first pass stores "", an error "X" on the next pass is
// announced, and a further pass with "X" is silent.
void VudavHomeScreenModel::announceNewPlanError()
{
    if (!m_model || !m_model->pendingPlan()) {
        // Forgotten with the plan, so the next plan counts as new and an error it arrives with is
        // shown but not spoken.
        m_shownPlanError.reset();
        return;
    }
    const QString error = m_model->planModeError().value_or(QString());
    const bool shownBefore = m_shownPlanError.has_value();
    // An empty optional differs from any string, so this is true on a plan's first pass as well.
    // It is shownBefore that keeps that pass quiet.
    const bool changed = m_shownPlanError != error;
    m_shownPlanError = error;
    if (shownBefore && changed && !error.isEmpty())
        Q_EMIT announce(QStringLiteral("Error: ") + error);
}

// Same rules again, for the routines section. runRoutineNow() passes this setter to
// runRoutineFrom() as the place to report to.
void VudavHomeScreenModel::setRoutineError(const QString &text)
{
    if (m_routineError == text)
        return;
    m_routineError = text;
    Q_EMIT routinesChanged();
    if (!text.isEmpty())
        Q_EMIT announce(QStringLiteral("Error: ") + text);
}

// --- Header ---------------------------------------------------------------------------

QString VudavHomeScreenModel::greeting() const
{
    // A zone the system cannot name (TZ set to something unknown) is no
    // zone to Qt: the C library's local time, which reads it as UTC as every
    // other clock time of the window does, gives the hour then.
    const QTimeZone zone = m_timeZone ? *m_timeZone : QTimeZone::systemTimeZone();
    const QDateTime at = now().toQDateTime();
    // A zone given to the constructor goes through the same validity test, so an invalid one also
    // falls back to local time. The hour runs from 0 to 23.
    const int hour = (zone.isValid() ? at.toTimeZone(zone) : at.toLocalTime()).time().hour();
    return VudavHomeText::greeting(hour, VudavHomeText::firstName(UserAccount::fullName()));
}

QString VudavHomeScreenModel::subheading() const
{
    // Before a model is set the line is worded as for an idle app, with three zeros.
    if (!m_model)
        return VudavHomeText::subheading(0, 0, 0);
    const int needs = int(m_model->needsAttentionItems().size());
    // Failures are counted over the whole ledger, while the first number counts
    // needsAttentionItems(). The numbers are separate readings and need not add up to a total.
    int failed = 0;
    for (const AttentionItem &item : m_model->attentionLedger())
        if (item.kind == AttentionItem::Kind::FailedWork || item.kind == AttentionItem::Kind::FailedVerification)
            ++failed;
    return VudavHomeText::subheading(needs, VudavHomeText::runningCount(*m_model), failed);
}

QVariantList VudavHomeScreenModel::routineMenu() const
{
    QVariantList entries;
    if (!m_model)
        return entries;
    // A routine whose run is just being started is listed as not enabled, which stops a second
    // start from the menu. m_runsPending is not part of the model, so runRoutineFrom() emits
    // headerChanged whenever it changes.
    for (const ScheduledRoutine &r : m_model->routines())
        entries.append(QVariantMap{ { QStringLiteral("id"), r.id.text() },
                                    { QStringLiteral("name"), r.name },
                                    { QStringLiteral("enabled"),
                                      r.enabled && !m_runsPending.contains(r.id) } });
    return entries;
}

void VudavHomeScreenModel::dismissError()
{
    setErrorMessage(QString());
}

void VudavHomeScreenModel::newTask()
{
    // Clearing first makes a repeated failure a new text for setErrorMessage(), so it is shown and
    // spoken again.
    setErrorMessage(QString());
    if (m_model)
        detach(runNewTask());
}

// Makes sure a project is selected and then creates a chat in it. With nothing selected, a sole
// project is selected without asking; with none the user is told to add one, and with two or more
// to select one. newTask() has checked m_model, so it is used directly up to the first co_await.
QCoro::Task<void> VudavHomeScreenModel::runNewTask()
{
    QPointer<VudavHomeScreenModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model->selectedID()) {
        const QList<ProjectRecord> projects = model->projects();
        if (projects.size() != 1) {
            setErrorMessage(projects.isEmpty() ? QStringLiteral("Add a project first — chats belong to a project.")
                                               : QStringLiteral("Select a project first — chats belong to a project."));
            co_return;
        }
        // catchingFailure() hands a thrown exception back as a value. The code after the await
        // thus runs on failure too and can turn it into a sentence.
        auto selecting = catchingFailure(model->select(projects.first().id, CommandOrigin::Toolbar, Uuid::create()));
        const std::exception_ptr failure = (co_await selecting).failure;
        // Both are needed below: this object for the error message, the model for the new chat. If
        // either went away while the selection was running, there is nothing left to do.
        if (!self || !model)
            co_return;
        if (failure) {
            setErrorMessage(homeDescribe(QStringLiteral("Could not start task"), failure));
            co_return;
        }
    }
    // newChat() is given no project, so a selection has to stand by now. That is why a failed
    // selection returns above instead of falling through.
    auto creating = catchingFailure(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await creating).failure;
    if (!self || !model)
        co_return;
    if (failure) {
        setErrorMessage(homeDescribe(QStringLiteral("Could not start task"), failure));
        co_return;
    }
    // The task screen with the new chat, its message field ready for the task.
    model->requestTaskCommand(WorkspaceCommandID::focusComposer);
}

// Run from the header menu, with failures shown in the header. runRoutineNow() is the same action
// from the routines section and differs in where it reports.
void VudavHomeScreenModel::runRoutine(const QString &routineID)
{
    setErrorMessage(QString());
    const auto id = Uuid::parse(routineID);
    if (!m_model || !id || m_runsPending.contains(*id))
        return;
    // Looked up again in the current list, because the menu may have been drawn before the routine
    // was removed or switched off. An id that is no longer there is ignored.
    for (const ScheduledRoutine &r : m_model->routines())
        if (r.id == *id) {
            if (r.enabled)
                detach(runRoutineFrom(r.id, r.name, &VudavHomeScreenModel::setErrorMessage));
            return;
        }
}

// Shared by both ways of running a routine; `report` picks the setter that receives a failure. Id
// and name are taken by value because the routine they came from can leave the list while this is
// suspended.
QCoro::Task<void> VudavHomeScreenModel::runRoutineFrom(Uuid routineID, QString name,
                                                       void (VudavHomeScreenModel::*report)(const QString &))
{
    QPointer<VudavHomeScreenModel> self(this);
    // Marked before the await. From here until the model answers, runRoutine() and runRoutineNow()
    // both refuse this id.
    m_runsPending.insert(routineID);
    // Two signals, because routineMenu() in the header and routineRows() in the inspector both
    // derive their enabled state from m_runsPending.
    Q_EMIT headerChanged();
    Q_EMIT routinesChanged();
    auto running = catchingFailure(m_model->runRoutine(routineID, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await running).failure;
    if (!self)
        co_return;
    // Removed on success and failure alike, before the signals, so the bindings read the routine
    // as ready again. Returning on a failure before this point would leave its button disabled for
    // good.
    m_runsPending.remove(routineID);
    Q_EMIT headerChanged();
    Q_EMIT routinesChanged();
    if (failure)
        (this->*report)(
                homeDescribe(QStringLiteral("Could not run \u201C") + name + QStringLiteral("\u201D"), failure));
}

// Text that is not a valid id is ignored without a message.
void VudavHomeScreenModel::openProject(const QString &projectID)
{
    const auto id = Uuid::parse(projectID);
    if (m_model && id)
        detach(runOpenProject(*id));
}

// Selects the project first and then asks for the projects screen, so that screen opens with the
// right project. A failed selection keeps the user on the home screen with an error.
QCoro::Task<void> VudavHomeScreenModel::runOpenProject(ProjectID id)
{
    QPointer<VudavHomeScreenModel> self(this);
    auto selecting = catchingFailure(m_model->select(id, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await selecting).failure;
    if (!self)
        co_return;
    if (failure) {
        setErrorMessage(homeDescribe(QStringLiteral("Could not open project"), failure));
        co_return;
    }
    // Read after the await, so a centre that was set in the meantime is the one used.
    AppNotificationCenter &center = m_center ? *m_center : AppNotificationCenter::defaultCenter();
    center.post(AppNotification::corvelShowScreen, QStringLiteral("projects"));
    Q_EMIT projectOpened();
}

// --- Status tiles and recent projects ----------------------------------------------------

QVariantList VudavHomeScreenModel::tiles() const
{
    QVariantList out;
    if (!m_model)
        return out;
    // Appends one tile, so the order of the calls below is the order of the list. The accessible
    // name joins the parts into one phrase, such as "Running: 2, items in flight".
    auto tile = [&](const QString &key, const QString &label, const QString &value, const QString &detail,
                    const QString &tint) {
        out.append(QVariantMap{ { QStringLiteral("key"), key },
                                { QStringLiteral("label"), label },
                                { QStringLiteral("value"), value },
                                { QStringLiteral("detail"), detail },
                                { QStringLiteral("tint"), tint },
                                { QStringLiteral("accessibleName"),
                                  label + QStringLiteral(": ") + value + QStringLiteral(", ") + detail } });
    };
    const int running = VudavHomeText::runningCount(*m_model);
    tile(QStringLiteral("running"), QStringLiteral("Running"), QString::number(running),
         running != 0 ? QStringLiteral("items in flight") : QStringLiteral("Nothing in flight"),
         running >= 1 ? QStringLiteral("accentFill") : QStringLiteral("secondaryText"));
    const int needs = int(m_model->needsAttentionItems().size());
    tile(QStringLiteral("attention"), QStringLiteral("Needs you"), QString::number(needs),
         needs != 0 ? QStringLiteral("waiting on you") : QStringLiteral("Nothing waiting"),
         needs != 0 ? QStringLiteral("warningFill") : QStringLiteral("secondaryText"));
    // A dash stands for "no figures yet", which a 0 would not tell apart from a session that has
    // used nothing.
    const auto spend = m_model->sessionSpend();
    tile(QStringLiteral("tokens"), QStringLiteral("Tokens"),
         spend ? CorvelModel::formatTokens(spend->totalTokens) : QStringLiteral("\u2014"), QStringLiteral("this session"),
         QStringLiteral("secondaryText"));
    // The cost may be missing even when tokens are known. The tile is then left out instead of
    // showing a zero, so the list has three or four entries.
    if (spend && spend->costUSD)
        tile(QStringLiteral("cost"), QStringLiteral("Cost"), VudavHomeText::costText(*spend->costUSD),
             QStringLiteral("this session"), QStringLiteral("secondaryText"));
    return out;
}

QVariantList VudavHomeScreenModel::recentProjects() const
{
    QVariantList out;
    if (!m_model)
        return out;
    // Read once, so the ages in the list are measured against the same moment.
    const Date at = now();
    for (const ProjectRecord &p : VudavHomeText::recentProjects(m_model->projects(), 4)) {
        const QString opened = VudavHomeText::openedLine(p, at);
        out.append(QVariantMap{ { QStringLiteral("id"), p.id.text() },
                                { QStringLiteral("name"), p.displayName },
                                { QStringLiteral("emoji"), p.emoji.value_or(QString()) },
                                { QStringLiteral("colorIndex"), homeOptional(p.colorIndex) },
                                { QStringLiteral("openedLine"), opened },
                                { QStringLiteral("accessibleName"), p.displayName + QStringLiteral(", ") + opened } });
    }
    return out;
}

// Tells that the list above it is cut short. The limit must match the 4 passed in
// recentProjects(): with 4 projects the caption is empty, with 7 it reads "7 in all".
QString VudavHomeScreenModel::recentCaption() const
{
    if (!m_model)
        return QString();
    const qsizetype all = m_model->projects().size();
    return all > 4 ? QString::number(all) + QStringLiteral(" in all") : QString();
}

// --- Needs attention -------------------------------------------------------------------

QList<AttentionItem> VudavHomeScreenModel::ledgerCardItems(const CorvelModel &model)
{
    // Collects the ledger's ids, so the second pass can keep the items of needsAttentionItems()
    // that are in the ledger. Pending approvals are left out there because approvalCards() shows
    // them. ledgerCards() and attentionEmpty() both use this list and so agree on what counts as a
    // card.
    QSet<Uuid> ledgerIDs;
    for (const AttentionItem &item : model.attentionLedger())
        ledgerIDs.insert(item.id);
    QList<AttentionItem> kept;
    // Walking this list, not the ledger, keeps its order for the cards.
    for (const AttentionItem &item : model.needsAttentionItems())
        if (ledgerIDs.contains(item.id) && item.kind != AttentionItem::Kind::PendingApproval)
            kept.append(item);
    return kept;
}

// True when the request can be granted but not by the card's one-time Allow: no one-shot choice is
// offered, yet at least one choice is not a refusal. A request with no choices, or with refusals
// alone, gives false, since opening the task would offer nothing to grant.
bool VudavHomeScreenModel::needsTaskDecision(const ApprovalRequest &request)
{
    if (request.oneShotApprovalChoice() || request.choices.isEmpty())
        return false;
    return std::any_of(request.choices.cbegin(), request.choices.cend(),
                       [](const ApprovalChoice &c) { return !CorvelModel::isRefusalDecision(c.decision); });
}

// Searches the approvals pending right now, so a click on a card that has since been resolved
// finds nothing. A result also proves that m_model is set, which is why the callers use it without
// a check of their own.
std::optional<ApprovalRequest> VudavHomeScreenModel::approvalByID(const QString &id) const
{
    if (!m_model)
        return std::nullopt;
    for (const ApprovalRequest &request : m_model->pendingApprovals())
        if (request.approvalId == id)
            return request;
    return std::nullopt;
}

QVariantList VudavHomeScreenModel::approvalCards() const
{
    QVariantList out;
    if (!m_model)
        return out;
    const TextSet deciding = m_model->decidingApprovalIds();
    const QList<ProjectRecord> projects = m_model->projects();
    for (const ApprovalRequest &request : m_model->pendingApprovals()) {
        // A decision already on its way disables both buttons, so the same request is not answered
        // twice from the card.
        const bool inFlight = deciding.contains(request.approvalId);
        const bool hasDenial = request.denialChoice().has_value();
        const bool hasAllow = request.oneShotApprovalChoice().has_value();
        // The model's rule: a long command must have been shown in full.
        const bool unlocked = m_model->approvalAllowUnlocked(request);
        const auto origin = m_model->approvalOrigin(request);
        // A request without a subject gives an empty command here; "hasCommand" below is what
        // tells it from a command that is present but empty.
        const QString command = request.subjectSummary.value_or(QString());
        const int lines = VudavCommandText::lineCount(command);
        // The missing choice is tested before the locked command: when both hold, showing the full
        // command would not enable the button, so that advice would mislead.
        QString allowHelp = QStringLiteral("Allow this call once");
        if (!hasAllow)
            allowHelp = QStringLiteral("The runtime offered no approval choice");
        else if (!unlocked)
            allowHelp = QStringLiteral("Show the full command first");
        // "denyEnabled" and "allowEnabled" state the same conditions that denyApproval() and
        // allowApproval() test again on the click; change them together. The expand title follows
        // the line count, "(1 line)" or "(12 lines)".
        out.append(QVariantMap{
                { QStringLiteral("approvalId"), request.approvalId },
                // The tool's name is its server's choice, shown where it is allowed.
                { QStringLiteral("detail"), VudavCommandText::visibleName(request.toolName.value_or(QStringLiteral("tool call"))) },
                { QStringLiteral("project"),
                  origin ? VudavHomeText::projectName(origin->projectID, projects) : QString() },
                { QStringLiteral("hasCommand"), request.subjectSummary.has_value() },
                { QStringLiteral("visibleCommand"), VudavCommandText::visible(command) },
                { QStringLiteral("hiddenCharacters"), VudavCommandText::hasHiddenCharacters(command) },
                { QStringLiteral("needsExpansion"), VudavCommandText::needsExpansion(command) },
                { QStringLiteral("expandTitle"), QStringLiteral("Show full command (%1 line%2)")
                                                         .arg(lines)
                                                         .arg(lines == 1 ? QString() : QStringLiteral("s")) },
                { QStringLiteral("revealed"), m_model->approvalRevealed(request.approvalId) },
                { QStringLiteral("denyEnabled"), !inFlight && hasDenial },
                { QStringLiteral("denyHelp"), hasDenial ? QStringLiteral("Refuse this call")
                                                        : QStringLiteral("The runtime offered no refusal choice") },
                { QStringLiteral("taskDecision"), needsTaskDecision(request) },
                { QStringLiteral("allowEnabled"), !inFlight && unlocked && hasAllow },
                { QStringLiteral("allowHelp"), allowHelp },
        });
    }
    return out;
}

// The flag is kept in the model, from where approvalCards() reads it back, so it does not depend
// on this screen staying alive. Ids that are not pending are dropped, so no flag is set for a
// request already gone.
void VudavHomeScreenModel::revealApproval(const QString &approvalID)
{
    if (m_model && approvalByID(approvalID))
        m_model->setApprovalRevealed(approvalID, true);
}

void VudavHomeScreenModel::denyApproval(const QString &approvalID)
{
    const auto request = approvalByID(approvalID);
    if (!request)
        return;
    const auto choice = request->denialChoice();
    // Tested again on the click, because the card may have been drawn before the choice went away
    // or a decision got under way.
    if (!choice || m_model->decidingApprovalIds().contains(approvalID))
        return;
    detach(m_model->decideApproval(*request, *choice));
}

// Like denyApproval(), with one more condition: a command that still has to be shown in full
// cannot be allowed, even if the call does not come from the button.
void VudavHomeScreenModel::allowApproval(const QString &approvalID)
{
    const auto request = approvalByID(approvalID);
    if (!request)
        return;
    const auto choice = request->oneShotApprovalChoice();
    if (!choice || m_model->decidingApprovalIds().contains(approvalID) || !m_model->approvalAllowUnlocked(*request))
        return;
    detach(m_model->decideApproval(*request, *choice));
}

// For approvals that have to be decided in their chat. The origin names the project and thread to
// open; without it there is nowhere to go, so the reason goes to the attention section.
void VudavHomeScreenModel::openApprovalTask(const QString &approvalID)
{
    const auto request = approvalByID(approvalID);
    if (!request)
        return;
    const auto origin = m_model->approvalOrigin(*request);
    if (!origin) {
        setAttentionError(QStringLiteral("This approval's chat could not be identified. Reopen its task to decide."));
        return;
    }
    detach(runOpenWorkspace(origin->projectID, origin->threadID, QStringLiteral("Could not open the task"), attention));
}

// Shared by approvals, input requests and plan hand-offs. It writes something only on failure:
// `group` sends the sentence to the attention section when it is `attention` and to the header
// otherwise. The parameters are copies, as the card may be gone before the await ends.
QCoro::Task<void> VudavHomeScreenModel::runOpenWorkspace(ProjectID project, std::optional<Uuid> thread,
                                                         QString failurePrefix, Group group)
{
    QPointer<VudavHomeScreenModel> self(this);
    auto opening = catchingFailure(m_model->openTaskWorkspace(project, thread, CommandOrigin::Sidebar));
    const std::exception_ptr failure = (co_await opening).failure;
    if (!self || !failure)
        co_return;
    const QString sentence = homeDescribe(failurePrefix, failure);
    if (group == attention)
        setAttentionError(sentence);
    else
        setErrorMessage(sentence);
}

QVariantList VudavHomeScreenModel::userInputCards() const
{
    QVariantList out;
    if (!m_model)
        return out;
    for (const UserInputPrompt &prompt : m_model->pendingUserInputs()) {
        // One line per request: the first question if there is one, else the tool's name, else a
        // fixed text. A request with three questions shows the first.
        QString detail;
        if (!prompt.questions.isEmpty())
            detail = prompt.questions.first().question;
        else
            detail = prompt.toolName.value_or(QStringLiteral("Model question"));
        out.append(QVariantMap{ { QStringLiteral("userInputId"), prompt.userInputId },
                                { QStringLiteral("detail"), detail },
                                { QStringLiteral("canOpen"), m_model->userInputOrigin(prompt).has_value() } });
    }
    return out;
}

// A request without an origin does nothing here, which matches the "canOpen" value its card was
// given.
void VudavHomeScreenModel::openUserInputTask(const QString &userInputID)
{
    if (!m_model)
        return;
    for (const UserInputPrompt &prompt : m_model->pendingUserInputs())
        if (prompt.userInputId == userInputID) {
            if (const auto origin = m_model->userInputOrigin(prompt))
                detach(runOpenWorkspace(origin->projectID, origin->threadID, QStringLiteral("Could not open input request"),
                                        attention));
            return;
        }
}

// An empty map means there is no card, whether the model or the plan is missing.
QVariantMap VudavHomeScreenModel::planCard() const
{
    if (!m_model)
        return {};
    const auto plan = m_model->pendingPlan();
    if (!plan)
        return {};
    const auto project = VudavHomeText::planProjectName(plan->projectKey, m_model->projects());
    // Compared by plan id, not kept as a plain flag, so a plan that replaces the reviewed one
    // starts closed. The discard question below is bound to its plan in the same way.
    const bool reviewing = m_reviewingPlan && *m_reviewingPlan == plan->id;
    const QString error = m_model->planModeError().value_or(QString());
    // The age appears only next to a project name: if planProjectName() finds none, the tag is
    // empty, not a lone age.
    return QVariantMap{
        { QStringLiteral("request"), plan->request },
        { QStringLiteral("text"), plan->text },
        { QStringLiteral("project"), project.value_or(QString()) },
        { QStringLiteral("tag"), project ? *project + QStringLiteral(" \u00B7 ")
                                                   + VudavHomeText::relativeAge(plan->createdAt, now())
                                         : QString() },
        { QStringLiteral("reviewing"), reviewing },
        { QStringLiteral("confirmingDiscard"), m_confirmingDiscard == plan->id },
        { QStringLiteral("error"), error },
    };
}

void VudavHomeScreenModel::togglePlanReview()
{
    if (!m_model || !m_model->pendingPlan())
        return;
    const Uuid id = m_model->pendingPlan()->id;
    // Closes the review if it is open for this plan. In the other cases, closed or open for an
    // earlier plan, it opens it for this one.
    m_reviewingPlan = m_reviewingPlan && *m_reviewingPlan == id ? std::nullopt : std::optional(id);
    // The review state belongs to this object and not to the model, so no observation reports it.
    Q_EMIT attentionChanged();
}

// Stores which plan the question is about and discards nothing. The decision follows in
// answerDiscardPlan().
void VudavHomeScreenModel::askDiscardPlan()
{
    if (!m_model || !m_model->pendingPlan())
        return;
    m_confirmingDiscard = m_model->pendingPlan()->id;
    Q_EMIT attentionChanged();
}

void VudavHomeScreenModel::answerDiscardPlan(bool discard)
{
    // Takes the id and closes the question in one step, whatever the answer. With no question open
    // the id is empty, which equals no plan's id, so a stray "yes" discards nothing.
    const std::optional<Uuid> asked = std::exchange(m_confirmingDiscard, std::nullopt);
    // Only the plan it asked about: one that took its place was never put to the user.
    if (discard && m_model && m_model->pendingPlan() && m_model->pendingPlan()->id == asked)
        m_model->discardPendingPlan();
    Q_EMIT attentionChanged();
}

void VudavHomeScreenModel::approvePlan()
{
    if (m_model && m_model->pendingPlan())
        detach(m_model->approvePendingPlanOpeningProject());
}

// Card for an approved plan that was handed over but not settled. readyToRetry has its own title,
// and every other stage asks the user to check the execution.
QVariantMap VudavHomeScreenModel::handoffCard() const
{
    if (!m_model)
        return {};
    const auto handoff = m_model->approvedPlanHandoff();
    if (!handoff)
        return {};
    // Tracking cannot be stopped while a retry or the start of a turn is under way, when the
    // hand-off's outcome is still open.
    return QVariantMap{
        { QStringLiteral("title"), handoff->stage == ApprovedPlanHandoff::Stage::readyToRetry
                                           ? QStringLiteral("Approved plan not sent")
                                           : QStringLiteral("Check approved plan execution") },
        { QStringLiteral("detail"), handoff->title },
        { QStringLiteral("stopEnabled"), !m_model->planHandoffRetrying() && !m_model->liveTurnStarting() },
        { QStringLiteral("confirmingStop"), m_confirmingStopTracking == handoff->id },
    };
}

void VudavHomeScreenModel::openHandoffTask()
{
    if (!m_model || !m_model->approvedPlanHandoff())
        return;
    // Copied, so the key, the thread and the title come from the same hand-off even if the model
    // replaces its own.
    const ApprovedPlanHandoff handoff = *m_model->approvedPlanHandoff();
    // The hand-off keeps its project as text. If that does not parse as an id there is no task to
    // open, and the sentence below says what to do instead.
    const auto project = Uuid::parse(handoff.projectKey);
    if (!project) {
        setAttentionError(QStringLiteral("Could not open approved plan: ")
                          + QStringLiteral("The approved plan's task changed before dispatch. Open its original task "
                                           "and inspect the handoff."));
        return;
    }
    detach(runOpenWorkspace(*project, handoff.threadID, QStringLiteral("Could not open approved plan"), attention));
}

// Like askDiscardPlan(), it binds the question to the id of the present hand-off and changes
// nothing else.
void VudavHomeScreenModel::askStopTracking()
{
    if (!m_model || !m_model->approvedPlanHandoff())
        return;
    m_confirmingStopTracking = m_model->approvedPlanHandoff()->id;
    Q_EMIT attentionChanged();
}

void VudavHomeScreenModel::answerStopTracking(bool stop)
{
    // Cleared before the hand-off is touched, so the question is closed after "yes" and "no"
    // alike. An answer without a question leaves this empty and matches nothing.
    const std::optional<Uuid> asked = std::exchange(m_confirmingStopTracking, std::nullopt);
    // Only the hand-off the question was about, whatever its stage now.
    if (stop && m_model && m_model->approvedPlanHandoff() && m_model->approvedPlanHandoff()->id == asked)
        m_model->dismissApprovedPlanHandoff();
    Q_EMIT attentionChanged();
}

QVariantList VudavHomeScreenModel::ledgerCards() const
{
    QVariantList out;
    if (!m_model)
        return out;
    const QList<ProjectRecord> projects = m_model->projects();
    const bool connected = m_model->runtimeConnected();
    // A turn that is starting has no id yet but would refuse the fix all the same.
    const bool turnBusy = m_model->liveTurnId().has_value() || m_model->liveTurnStarting();
    // One help text serves every card, since the connection and the live turn are shared. A
    // missing connection is named first: with no runtime, waiting for a turn would not help.
    QString fixHelp = QStringLiteral("Send a turn to fix this check");
    if (!connected)
        fixHelp = QStringLiteral("Connect the runtime first");
    else if (turnBusy)
        fixHelp = QStringLiteral("A live turn is already running");
    for (const AttentionItem &item : ledgerCardItems(*m_model)) {
        const auto [title, detail] = CorvelModel::attentionHeadline(VudavHomeText::cardTitle(item.kind), item.title);
        // A failed check is fixed, not dismissed; one whose project was
        // removed can no longer be fixed, and would stay on the page for good.
        const bool registered = std::any_of(projects.cbegin(), projects.cend(),
                                            [&](const ProjectRecord &p) { return p.id == item.projectID; });
        // "fixable" is about this item, a failed check in a project that still exists, while
        // "fixEnabled" is about the moment. A fixable card may therefore have its button disabled
        // for a while.
        out.append(QVariantMap{
                { QStringLiteral("id"), item.id.text() },
                { QStringLiteral("icon"), homeLedgerIcon(item.kind) },
                { QStringLiteral("tint"), homeLedgerTint(item.kind) },
                { QStringLiteral("title"), title },
                { QStringLiteral("detail"), detail },
                { QStringLiteral("project"), VudavHomeText::projectName(item.projectID, projects) },
                { QStringLiteral("fixable"), item.kind == AttentionItem::Kind::FailedVerification && registered },
                { QStringLiteral("fixEnabled"), connected && !turnBusy },
                { QStringLiteral("fixHelp"), fixHelp },
                { QStringLiteral("accessibleName"), title + QStringLiteral(": ") + detail },
        });
    }
    return out;
}

// Tests the same sources the cards are built from, so it is true exactly when there is no card to
// show. m_attentionError is not counted, so a message can stand while this is true.
bool VudavHomeScreenModel::attentionEmpty() const
{
    if (!m_model)
        return true;
    return m_model->pendingApprovals().isEmpty() && m_model->pendingUserInputs().isEmpty() && !m_model->pendingPlan()
            && !m_model->approvedPlanHandoff() && ledgerCardItems(*m_model).isEmpty();
}

void VudavHomeScreenModel::dismissAttentionError()
{
    setAttentionError(QString());
}

void VudavHomeScreenModel::openLedgerItem(const QString &itemID)
{
    if (!m_model)
        return;
    // Ids are compared as text, with the argument upper-cased first, so either case of the same id
    // is treated alike. The whole ledger is searched, not just the items that have a card.
    for (const AttentionItem &item : m_model->attentionLedger())
        if (item.id.text() == itemID.toUpper()) {
            detach(runOpenLedger(item));
            return;
        }
}

// Opens the item's task, then runs its open command, then asks for the projects screen. The item
// is held by value because the ledger may drop it while the steps run.
QCoro::Task<void> VudavHomeScreenModel::runOpenLedger(AttentionItem item)
{
    QPointer<VudavHomeScreenModel> self(this);
    QPointer<CorvelModel> model = m_model;
    // Set before the attempt, so the cursor moves to this item even when opening it fails.
    model->setLastAttentionCursor(item.id);
    auto opening = catchingFailure(model->openTaskWorkspace(item.projectID, item.threadID, CommandOrigin::Sidebar));
    const std::exception_ptr failure = (co_await opening).failure;
    // Only the model is required here. If the home screen is gone after a successful opening, the
    // remaining steps still run; a failure has nowhere to be shown then and is dropped.
    if (!model)
        co_return;
    if (failure) {
        if (self)
            setAttentionError(homeDescribe(QStringLiteral("Could not open item"), failure));
        co_return;
    }
    // The command runs only after the task was opened. Its result is ignored and does not hold
    // back the change of screen.
    auto recording = model->run(item.openCommand(), CommandOrigin::Sidebar, Uuid::create());
    (void)co_await recording;
    // Tested again, because the await above was one more chance for the model to go away.
    if (model)
        model->requestDestination(SidebarDestination::projects);
}

void VudavHomeScreenModel::dismissLedgerItem(const QString &itemID)
{
    if (const auto id = Uuid::parse(itemID); id && m_model)
        detach(runDismissLedger(*id));
}

// Only a failure is reported from here. After a success the card leaves through the observed model
// state, not through this method.
QCoro::Task<void> VudavHomeScreenModel::runDismissLedger(Uuid id)
{
    QPointer<VudavHomeScreenModel> self(this);
    auto dismissing = catchingFailure(m_model->dismissAttention(id, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await dismissing).failure;
    if (self && failure)
        setAttentionError(homeDescribe(QStringLiteral("Could not dismiss item"), failure));
}

void VudavHomeScreenModel::askToFix(const QString &itemID)
{
    // The same conditions as "fixEnabled" in ledgerCards(), tested again because the card may be
    // out of date. A starting turn counts as busy although it has no id yet.
    if (!m_model || !m_model->runtimeConnected() || m_model->liveTurnId() || m_model->liveTurnStarting())
        return;
    for (const AttentionItem &item : m_model->attentionLedger())
        if (item.id.text() == itemID.toUpper() && item.kind == AttentionItem::Kind::FailedVerification) {
            detach(runAskToFix(item));
            return;
        }
}

// Selects the project of the failed check and starts a turn there. The selection has to come
// first, since startLiveTurn() is given only the message and no project.
QCoro::Task<void> VudavHomeScreenModel::runAskToFix(AttentionItem item)
{
    QPointer<VudavHomeScreenModel> self(this);
    QPointer<CorvelModel> model = m_model;
    auto selecting = catchingFailure(model->select(item.projectID, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await selecting).failure;
    if (!self || !model)
        co_return;
    if (failure) {
        setAttentionError(homeDescribe(QStringLiteral("Could not start fix"), failure));
        co_return;
    }
    // The turn runs in whatever project is selected when it starts: one the
    // person chose while this selection settled is not the failing one.
    if (model->selectedID() != item.projectID)
        co_return;
    auto starting = model->startLiveTurn(QStringLiteral("Fix the failing check: ") + item.title);
    co_await starting;
    // A turn that did not start is read from the model's liveTurnError(), not from a caught
    // exception, and is shown without a prefix.
    if (self && model)
        if (const auto error = model->liveTurnError())
            setAttentionError(*error);
}

// --- Running now -----------------------------------------------------------------------

int VudavHomeScreenModel::runningCount() const
{
    // The same helper feeds the "Running" tile and the subheading, so the numbers on the page
    // agree.
    return m_model ? VudavHomeText::runningCount(*m_model) : 0;
}

QString VudavHomeScreenModel::agentError() const
{
    return m_model ? m_model->agentError().value_or(QString()) : QString();
}

QVariantList VudavHomeScreenModel::runningRows() const
{
    QVariantList out;
    if (!m_model)
        return out;
    const QList<ProjectRecord> projects = m_model->projects();
    // Used twice: it names the project of the turn's row, and further down the project the
    // subagents are shown under.
    const auto origin = m_model->liveTurnOrigin();
    if (m_model->liveTurnId()) {
        const QString title = VudavHomeText::turnTitle(m_model->liveTurnRequest());
        const QString project = origin ? VudavHomeText::projectName(origin->projectID, projects) : homeNoProjectText;
        const QList<SessionTodo> todos = m_model->sessionTodos();
        // The label names the step being worked on, one past those done, and stops at the total: 2
        // of 5 done reads "Step 3 of 5", and 5 of 5 stays "Step 5 of 5" instead of running on to
        // 6.
        const auto progress = VudavHomeText::todoProgress(todos);
        const auto step = VudavHomeText::stepLine(todos);
        // The "key" carries a prefix for the kind, so a turn, a routine and an agent with equal
        // ids remain different rows. The error is filled in only while m_turnErrorTurn names the
        // live turn; an error of an earlier turn does not show up on the next one.
        QVariantMap row{
            { QStringLiteral("kind"), QStringLiteral("turn") },
            { QStringLiteral("id"), m_model->liveTurnId().value_or(QString()) },
            { QStringLiteral("key"), QStringLiteral("turn:") + m_model->liveTurnId().value_or(QString()) },
            { QStringLiteral("title"), title },
            { QStringLiteral("subline"), step ? project + QStringLiteral(" \u00B7 ") + *step : project },
            { QStringLiteral("project"), project },
            { QStringLiteral("status"), QStringLiteral("running") },
            { QStringLiteral("hasProgress"), progress.has_value() },
            { QStringLiteral("done"), progress ? progress->done : 0 },
            { QStringLiteral("total"), progress ? progress->total : 0 },
            { QStringLiteral("progressLabel"),
              progress ? QStringLiteral("Step %1 of %2").arg(std::min(progress->done + 1, progress->total)).arg(progress->total)
                       : QString() },
            { QStringLiteral("error"), m_turnErrorTurn == m_model->liveTurnId() ? m_turnError : QString() },
            { QStringLiteral("accessibleName"), QStringLiteral("Running: ") + title },
        };
        out.append(row);
    }
    // Sorted by the text of the id to give the rows a fixed order that does not depend on the
    // container. It says nothing about which run started first.
    QList<Uuid> runIDs = m_model->runningRoutineOwners().keys();
    std::stable_sort(runIDs.begin(), runIDs.end(), [](const Uuid &a, const Uuid &b) { return a.text() < b.text(); });
    for (const Uuid &runID : runIDs) {
        const RunningRoutineOwner owner = m_model->runningRoutineOwners().value(runID);
        // Stays as it is when no project matches, so a run whose project was removed still has a
        // row and can be stopped.
        QString project = QStringLiteral("Project removed");
        for (const ProjectRecord &p : projects)
            if (p.id == owner.projectID) {
                project = p.displayName;
                break;
            }
        // Errors are looked up by run id, and a run without one gets an empty text.
        out.append(QVariantMap{
                { QStringLiteral("kind"), QStringLiteral("routine") },
                { QStringLiteral("id"), runID.text() },
                { QStringLiteral("key"), QStringLiteral("routine:") + runID.text() },
                { QStringLiteral("title"), owner.name },
                { QStringLiteral("subline"), project },
                { QStringLiteral("status"), QStringLiteral("running") },
                { QStringLiteral("error"), m_routineRunErrors.value(runID) },
                { QStringLiteral("stopEnabled"), true },
                { QStringLiteral("accessibleName"), QStringLiteral("Running routine: ") + owner.name },
        });
    }
    // The agents' own project is not read: all of them are shown under the live turn's project or,
    // without an origin, under the selected one.
    const std::optional<ProjectID> agentProject = origin ? std::optional(origin->projectID) : m_model->selectedID();
    const QString agentProjectName =
            agentProject ? VudavHomeText::projectName(*agentProject, projects) : homeNoProjectText;
    const Date at = now();
    for (const ObservedAgent &agent : m_model->activeObservedAgents()) {
        const QString title = agent.label.isEmpty() ? QStringLiteral("Subagent") : agent.label;
        // "title" falls back to "Subagent" for an unnamed agent, while "label" keeps the agent's
        // own text, even if empty. The status is a case-blind search for "plan": "Planning" reads
        // as planning, and a status without it as running.
        out.append(QVariantMap{
                { QStringLiteral("kind"), QStringLiteral("agent") },
                { QStringLiteral("id"), agent.id },
                { QStringLiteral("key"), QStringLiteral("agent:") + agent.id },
                { QStringLiteral("title"), title },
                { QStringLiteral("label"), agent.label },
                { QStringLiteral("project"), agentProjectName },
                { QStringLiteral("subline"), agentProjectName + QStringLiteral(" \u00B7 subagent \u00B7 ")
                                                     + VudavHomeText::relativeAge(agent.updatedAt, at)
                                                     + QStringLiteral(" ago") },
                { QStringLiteral("status"), agent.status.toLower().contains(QStringLiteral("plan"))
                                                    ? QStringLiteral("planning")
                                                    : QStringLiteral("running") },
                { QStringLiteral("accessibleName"), QStringLiteral("Running agent: ") + agent.label },
        });
    }
    return out;
}

void VudavHomeScreenModel::stopTurn()
{
    if (m_model)
        detach(m_model->interruptLiveTurn());
}

// Opens the chat of the live turn and shows errors in the turn's own row, not in a section
// message.
void VudavHomeScreenModel::openTurn()
{
    if (!m_model)
        return;
    const QString turn = m_model->liveTurnId().value_or(QString());
    // Ties the error to this turn and removes the text of an earlier attempt; the signal below
    // then clears it from the row before the new attempt ends.
    m_turnErrorTurn = turn;
    m_turnError.clear();
    const auto origin = m_model->liveTurnOrigin();
    if (!origin) {
        m_turnError = QStringLiteral("The turn has no project to open.");
        Q_EMIT runningChanged();
        return;
    }
    Q_EMIT runningChanged();
    detach(runOpenTurn(turn, origin->projectID, origin->threadID));
}

// The id of the clicked turn travels along, because another turn may be live when the opening
// fails. Writing both fields again at the end gives the error to the right row even if openTurn()
// was called for another turn meanwhile.
QCoro::Task<void> VudavHomeScreenModel::runOpenTurn(QString turn, ProjectID project, Uuid thread)
{
    QPointer<VudavHomeScreenModel> self(this);
    auto opening = catchingFailure(m_model->openTaskWorkspace(project, thread, CommandOrigin::Sidebar));
    const std::exception_ptr failure = (co_await opening).failure;
    if (!self || !failure)
        co_return;
    // The row of that turn shows it; a later turn's row starts without it.
    m_turnErrorTurn = turn;
    m_turnError = homeDescribe(QStringLiteral("Could not open the turn"), failure);
    Q_EMIT runningChanged();
}

// A run that has already ended is no longer among the owners, so a late click on its row does
// nothing.
void VudavHomeScreenModel::stopRoutineRun(const QString &runID)
{
    const auto id = Uuid::parse(runID);
    if (m_model && id && m_model->runningRoutineOwners().contains(*id))
        detach(runStopRoutine(*id));
}

QCoro::Task<void> VudavHomeScreenModel::runStopRoutine(Uuid runID)
{
    QPointer<VudavHomeScreenModel> self(this);
    // An answer of false and an exception mean the same to the user, so both end in this flag and
    // in one sentence below.
    bool stopped = false;
    try {
        auto cancelling = m_model->cancelRoutineRun(runID);
        stopped = co_await cancelling;
    } catch (...) {
        stopped = false;
    }
    if (!self || stopped)
        co_return;
    // Kept per run and read by runningRows(). There is one text for each run, so this replaces an
    // earlier one from a failed opening.
    m_routineRunErrors.insert(runID, QStringLiteral("The routine did not stop cleanly."));
    Q_EMIT runningChanged();
}

void VudavHomeScreenModel::openRoutineRun(const QString &runID)
{
    const auto id = Uuid::parse(runID);
    if (!m_model || !id || !m_model->runningRoutineOwners().contains(*id))
        return;
    // Copied, since the run may finish and leave the map before the chat has opened.
    const RunningRoutineOwner owner = m_model->runningRoutineOwners().value(*id);
    detach(runOpenRoutine(*id, owner.projectID, owner.threadID));
}

// Puts a failure into the same map as runStopRoutine(). If the run has ended by then there is no
// row to show it, and the entry has no effect on other runs.
QCoro::Task<void> VudavHomeScreenModel::runOpenRoutine(Uuid runID, ProjectID project, Uuid thread)
{
    QPointer<VudavHomeScreenModel> self(this);
    auto opening = catchingFailure(m_model->openTaskWorkspace(project, thread, CommandOrigin::Sidebar));
    const std::exception_ptr failure = (co_await opening).failure;
    if (!self || !failure)
        co_return;
    m_routineRunErrors.insert(runID, homeDescribe(QStringLiteral("Could not open the routine chat"), failure));
    Q_EMIT runningChanged();
}

void VudavHomeScreenModel::stopAgent(const QString &agentID)
{
    if (m_model)
        detach([](QPointer<CorvelModel> model, QString id) -> QCoro::Task<void> {
            // The lambda takes its values as parameters instead of capturing them. Parameters are
            // copied into the coroutine's frame, whereas captures live in the lambda object, which
            // is destroyed as soon as detach() returns.
            auto stopping = model->stopAgent(id);
            (void)co_await stopping;
        }(m_model, agentID));
}

void VudavHomeScreenModel::openAgentResult(const QString &agentID)
{
    if (m_model)
        detach(m_model->readAgentResult(agentID));
}

// --- Inspector: routines -------------------------------------------------------------

QVariantList VudavHomeScreenModel::routineRows() const
{
    QVariantList out;
    if (!m_model)
        return out;
    // "enabled" is the routine's own setting, while "runEnabled" also turns false during a start.
    // The help text follows the setting alone, so it does not flicker to "Enable this routine"
    // while a run is being started.
    for (const ScheduledRoutine &r : m_model->routines())
        out.append(QVariantMap{
                { QStringLiteral("id"), r.id.text() },
                { QStringLiteral("name"), r.name },
                { QStringLiteral("enabled"), r.enabled },
                { QStringLiteral("runLine"), VudavHomeText::routineRunLine(r.enabled) },
                { QStringLiteral("scheduleNote"), VudavHomeText::routineScheduleNote(r.schedule) },
                { QStringLiteral("runEnabled"), r.enabled && !m_runsPending.contains(r.id) },
                { QStringLiteral("runName"), QStringLiteral("Run ") + r.name + QStringLiteral(" now") },
                { QStringLiteral("runHelp"), r.enabled ? QStringLiteral("Run this routine now")
                                                       : QStringLiteral("Enable this routine to run it") },
        });
    return out;
}

QVariantList VudavHomeScreenModel::projectChoices() const
{
    QVariantList out;
    if (!m_model)
        return out;
    for (const ProjectRecord &p : m_model->projects())
        out.append(QVariantMap{ { QStringLiteral("id"), p.id.text() }, { QStringLiteral("name"), p.displayName } });
    return out;
}

// The comparison ends the loop between an input field and its binding: writing back the same text
// sends no signal. A real change must send one, because addRoutineEnabled() depends on the form's
// texts.
void VudavHomeScreenModel::setRoutineName(const QString &name)
{
    if (m_formName == name)
        return;
    m_formName = name;
    Q_EMIT routinesChanged();
}

void VudavHomeScreenModel::setRoutineSchedule(const QString &schedule)
{
    if (m_formSchedule == schedule)
        return;
    m_formSchedule = schedule;
    Q_EMIT routinesChanged();
}

void VudavHomeScreenModel::setRoutinePrompt(const QString &prompt)
{
    if (m_formPrompt == prompt)
        return;
    m_formPrompt = prompt;
    Q_EMIT routinesChanged();
}

QString VudavHomeScreenModel::routineProjectId() const
{
    return m_formProject ? m_formProject->text() : QString();
}

// Text that does not parse as an id clears the choice, and routineProjectId() then returns an
// empty string. Without a project addRoutineEnabled() is false.
void VudavHomeScreenModel::setRoutineProjectId(const QString &id)
{
    const auto parsed = Uuid::parse(id);
    if (parsed == m_formProject)
        return;
    m_formProject = parsed;
    Q_EMIT routinesChanged();
}

// Name and prompt must hold more than white space, so "  " counts as missing. The trimming is for
// this test only; the texts are passed on as typed. The schedule is not required here.
bool VudavHomeScreenModel::addRoutineEnabled() const
{
    return !m_addPending && m_model && !text::trimmed(m_formName).isEmpty()
            && !text::trimmed(m_formPrompt).isEmpty() && m_formProject.has_value();
}

bool VudavHomeScreenModel::newRoutineEnabled() const
{
    return m_model && !m_model->projects().isEmpty();
}

QString VudavHomeScreenModel::newRoutineHelp() const
{
    return newRoutineEnabled() ? QStringLiteral("Create a routine")
                               : QStringLiteral("Add a project first — routines belong to a project");
}

// Preselects the selected project, or else the first one. newRoutineEnabled() has ensured a model
// and at least one project, without which first() could not be called. The texts are left alone,
// so what was typed before a cancel is back.
void VudavHomeScreenModel::openRoutineForm()
{
    if (!newRoutineEnabled())
        return;
    const auto selected = m_model->selectedID();
    m_formProject = selected ? selected : std::optional(m_model->projects().first().id);
    m_formOpen = true;
    Q_EMIT routinesChanged();
}

void VudavHomeScreenModel::cancelRoutineForm()
{
    m_formOpen = false;
    // Cleared directly instead of through setRoutineError(), so closing the form and dropping the
    // error go out in one signal.
    m_routineError.clear();
    Q_EMIT routinesChanged();
}

// Run from the routines section. Unlike runRoutine(), it clears the old error only once the run is
// really going ahead, so a click that does nothing leaves the message in place.
void VudavHomeScreenModel::runRoutineNow(const QString &routineID)
{
    const auto id = Uuid::parse(routineID);
    if (!m_model || !id || m_runsPending.contains(*id))
        return;
    for (const ScheduledRoutine &r : m_model->routines())
        if (r.id == *id) {
            if (!r.enabled)
                return;
            setRoutineError(QString());
            detach(runRoutineFrom(r.id, r.name, &VudavHomeScreenModel::setRoutineError));
            return;
        }
}

void VudavHomeScreenModel::addRoutine()
{
    // The project is tested by name because it is dereferenced below. addRoutineEnabled() covers
    // the rest, including an addition still in progress.
    if (!m_formProject || !addRoutineEnabled())
        return;
    setRoutineError(QString());
    detach(runAddRoutine(m_formName, m_formSchedule, *m_formProject, m_formPrompt));
}

QCoro::Task<void> VudavHomeScreenModel::runAddRoutine(QString name, QString schedule, ProjectID project, QString prompt)
{
    QPointer<VudavHomeScreenModel> self(this);
    // Turns addRoutineEnabled() false until the model has answered, so a second click cannot add
    // the routine twice.
    m_addPending = true;
    Q_EMIT routinesChanged();
    auto adding = catchingFailure(
            homeAddRoutine(m_model, name, schedule, project, prompt, CommandOrigin::Sidebar, Uuid::create()));
    const std::exception_ptr failure = (co_await adding).failure;
    if (!self)
        co_return;
    m_addPending = false;
    if (failure) {
        // Sent even though setRoutineError() follows, because that stays silent when the text has
        // not changed, and the button would then remain disabled. The form stays open with its
        // texts, ready for another try.
        Q_EMIT routinesChanged();
        setRoutineError(homeDescribe(QStringLiteral("Could not add routine"), failure));
        co_return;
    }
    // Emptied only after success. The project is not reset, because openRoutineForm() chooses it
    // afresh each time.
    m_formName.clear();
    m_formSchedule.clear();
    m_formPrompt.clear();
    m_formOpen = false;
    Q_EMIT routinesChanged();
}

// --- Inspector: runtime, updates, skills and connectors ------------------------------------

QVariantMap VudavHomeScreenModel::runtime() const
{
    if (!m_model)
        return {};
    // The update section below the two rows is a view of its own.
    const MuseUpdateState state = m_model->museUpdateState();
    // "connected" is taken from the settings readiness, not from runtimeConnected(), which
    // ledgerCards() uses to enable its fixes.
    return QVariantMap{
        { QStringLiteral("statusLine"), m_model->connectionStatusLine() },
        { QStringLiteral("connected"), m_model->settingsReadiness().hostConnected },
        { QStringLiteral("updatesLine"), VudavMuseUpdateText::statusLine(state) },
        { QStringLiteral("updateOffered"), state.phase == MuseUpdateState::Phase::available },
    };
}

// Connectors that are switched on and that the startup report lists as skipped; one that was
// switched off does not count, even if the report names it. Without a report the list is empty
// too, so an empty list alone does not mean that they are signed in.
QStringList VudavHomeScreenModel::skippedConnectorIDs(const CorvelModel &model)
{
    QStringList ids;
    const auto report = model.mcpStartupReport();
    if (!report)
        return ids;
    for (const MCPConnector &c : model.mcpConnectors())
        if (c.enabled && report->skipped.contains(c.id))
            ids << c.id;
    return ids;
}

QVariantMap VudavHomeScreenModel::skills() const
{
    if (!m_model)
        return {};
    QString pinned;
    const auto selected = m_model->selectedID();
    if (!selected) {
        // Pins belong to a project, so without a selection there is nothing to count. "none" is
        // shown only if no skill revisions exist at all; otherwise the user is asked to select a
        // project.
        pinned = m_model->skillRevisions().isEmpty() ? QStringLiteral("none") : QStringLiteral("select a project");
    } else {
        SkillStore &store = m_model->skillStore();
        const QString key = selected->text();
        const QList<SkillRevision> revisions = store.enabledSkills(key);
        // Counts enabled skills whose pinned digest differs from the latest one. A skill lacking a
        // pin or a latest digest is not counted: of 5 skills, 2 on older digests and 1 without a
        // pin, the line is built from 5 and 2.
        int behind = 0;
        for (const SkillRevision &revision : revisions) {
            const auto pin = store.pinnedRevision(key, revision.name);
            const auto latest = store.latestDigest(revision.name);
            if (pin && latest && pin->digest != *latest)
                ++behind;
        }
        pinned = VudavHomeText::pinnedSkillsLine(int(revisions.size()), behind).value_or(QStringLiteral("none"));
    }

    QStringList names;
    QList<MCPConnector> enabled;
    for (const MCPConnector &c : m_model->mcpConnectors())
        if (c.enabled) {
            enabled.append(c);
            names << c.displayName();
        }
    const QStringList skipped = skippedConnectorIDs(*m_model);
    // True if nothing was skipped and there is proof of sign-in: either a startup report exists or
    // every enabled connector has a token. The test for an empty list matters, because all_of() is
    // true for no elements.
    bool live = false;
    if (!enabled.isEmpty() && skipped.isEmpty()) {
        live = m_model->mcpStartupReport().has_value()
                || std::all_of(enabled.cbegin(), enabled.cend(),
                               [&](const MCPConnector &c) { return m_model->connectorHasToken(c.id); });
    }
    // With 3 connectors enabled and 1 skipped this reads "1 not signed in". With none skipped, no
    // report and tokens for 2 of the 3, it reads "not checked yet", and with all 3 tokens "all
    // signed in".
    QString auth;
    if (enabled.isEmpty())
        auth = QStringLiteral("\u2014");
    else if (skipped.isEmpty())
        auth = live ? QStringLiteral("all signed in") : QStringLiteral("not checked yet");
    else
        auth = QString::number(skipped.size()) + QStringLiteral(" not signed in");
    // The tint follows the same cases as the text: skipped connectors give the warning, proven
    // sign-in gives success, and the unchecked or empty state stays neutral.
    return QVariantMap{
        { QStringLiteral("pinnedLine"), pinned },
        { QStringLiteral("connectorLine"), VudavHomeText::connectorLine(names).value_or(QStringLiteral("none")) },
        { QStringLiteral("authLine"), auth },
        { QStringLiteral("authTint"), !skipped.isEmpty() ? QStringLiteral("warningText")
                                      : live             ? QStringLiteral("successText")
                                                         : QStringLiteral("text") },
    };
}

// --- Recent activity --------------------------------------------------------------------

QVariantList VudavHomeScreenModel::activityRows() const
{
    QVariantList out;
    if (!m_model)
        return out;
    const QList<ProjectRecord> projects = m_model->projects();
    // The rows keep the order of recentActivityItems(); nothing is sorted or cut here.
    for (const AttentionItem &item : m_model->recentActivityItems()) {
        const QString status = VudavHomeText::status(item.kind);
        const QString label = homeStatusLabel(status);
        // Finished work shows just the check mark, and other kinds show the slash with their
        // status word. The accessible name includes the word in both cases, because the icon alone
        // says nothing to a screen reader.
        out.append(QVariantMap{
                { QStringLiteral("id"), item.id.text() },
                { QStringLiteral("title"), item.title },
                { QStringLiteral("icon"), item.kind == AttentionItem::Kind::CompletedWork ? QStringLiteral("check")
                                                                                          : QStringLiteral("slash") },
                { QStringLiteral("status"), status },
                { QStringLiteral("statusLabel"), label },
                { QStringLiteral("showsWord"), item.kind != AttentionItem::Kind::CompletedWork },
                { QStringLiteral("project"), VudavHomeText::projectName(item.projectID, projects) },
                { QStringLiteral("accessibleName"), item.title + QStringLiteral(" \u2014 ") + label },
        });
    }
    return out;
}

} // namespace corvel
