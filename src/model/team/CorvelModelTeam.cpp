// The team board: the selected project's shared tasks, changed only through
// the command gate, the live turn's teammates and the digest sent to them.

#include "model/CorvelModel.h"

#include "core/store/ProjectStore.h"
#include "core/store/TeamTaskStore.h"
#include "model/CorvelModelGate.h"
#include "model/team/TeamErrors.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <map>
#include <set>

namespace corvel {

namespace {

// Builds the bracketed state that opens each task line of the digest.
QString teamStatusTag(const TeamTask &task)
{
    switch (task.status) {
    case TeamTaskStatus::Todo: return QStringLiteral("[todo]");
    case TeamTaskStatus::Done: return QStringLiteral("[done]");
    case TeamTaskStatus::Claimed: break;
    }
    return QStringLiteral("[claimed by ") + task.claimedBy.value_or(QStringLiteral("?")) + QLatin1Char(']');
}

QList<TeamTask> teamTasksByCreation(QList<TeamTask> tasks)
{
    // Tasks with an equal createdAt keep the order they came in, so the same list gives the same
    // digest each time. The list is a by-value parameter, so the model's own order is untouched.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const TeamTask &a, const TeamTask &b) { return a.createdAt < b.createdAt; });
    return tasks;
}

// The reload after a stored change: its failure is the board's, not the change's.
QCoro::Task<void> reloadTeamBoardAfterChange(CorvelModel &model)
{
    std::exception_ptr failure;
    try {
        co_await model.refreshTeamTasks();
    } catch (...) {
        // Whatever the reload threw is kept here and rethrown below as a TeamBoardReloadError with
        // its described text. Callers get here only once their gated change has finished, so this
        // type tells them that the change itself went through.
        failure = std::current_exception();
    }
    if (failure)
        throw TeamBoardReloadError(VudavUserMessage::describe(failure));
}

} // namespace

QCoro::Task<void> CorvelModel::reloadTeamTaskList()
{
    // The project is noted before the read suspends, so the answer can be compared with the
    // selection of that later moment.
    const std::optional<ProjectID> project = selectedID();
    const std::shared_ptr<TeamTaskStore> store = teamTaskStore();
    if (!project || !store) {
        // Without a project or a store the board is emptied right away, so the previous project's
        // tasks don't linger.
        setTeamTasks({});
        co_return;
    }
    const QPointer<CorvelModel> self(this);
    const QFuture<QList<TeamTask>> reading = store->tasks(*project);
    // A store error leaves the coroutine here, before setTeamTasks is reached.
    const QList<TeamTask> tasks = co_await reading;
    // The user may have moved on while the store answered; that selection's
    // own board is the one to show.
    if (self && self->selectedID() == project)
        self->setTeamTasks(tasks);
}

QCoro::Task<TeamTask> CorvelModel::addTeamTask(QString title, QStringList files, CommandOrigin origin, Uuid commandID)
{
    // The target project is fixed before the first suspension: if the user selects another project
    // while the gate or the store works, the task still goes to this one.
    const std::optional<ProjectID> project = selectedID();
    if (!project)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
    const std::shared_ptr<TeamTaskStore> store = teamTaskStore();
    const ProjectID projectID = *project;
    // The action describes the command to the gate and the lambda does the store work. The lambda
    // has its own copies of the values and shares ownership of the store.
    auto pending = gated<TeamTask>(action::AddTeamTask{ projectID, title, files }, origin, commandID,
                                   [store, projectID, title, files]() -> QCoro::Task<TeamTask> {
                                       const QFuture<TeamTask> creating = store->createTask(projectID, title, files);
                                       co_return co_await creating;
                                   });
    // A refusal or store error is thrown from here, so the board is not reloaded for a change that
    // failed.
    const TeamTask created = co_await pending;
    // If this throws, the caller gets no TeamTask although the task was created; repeating the
    // call would ask for a second one.
    co_await reloadTeamBoardAfterChange(*this);
    co_return created;
}

QCoro::Task<void> CorvelModel::claimTeamTask(Uuid id, QString by, CommandOrigin origin, Uuid commandID)
{
    // Unlike addTeamTask, this needs no selected project, because the task is found by its id
    // alone. The reload afterwards still shows the board of whatever project is selected by then.
    const std::shared_ptr<TeamTaskStore> store = teamTaskStore();
    auto pending = gated<void>(action::ClaimTeamTask{ id, by }, origin, commandID, [store, id, by]() -> QCoro::Task<void> {
        const QFuture<void> claiming = store->claim(id, by);
        co_await claiming;
    });
    co_await pending;
    co_await reloadTeamBoardAfterChange(*this);
}

QCoro::Task<void> CorvelModel::moveTeamTask(Uuid id, TeamTaskStatus to, CommandOrigin origin, Uuid commandID)
{
    const std::shared_ptr<TeamTaskStore> store = teamTaskStore();
    auto pending = gated<void>(action::MoveTeamTask{ id, to }, origin, commandID, [store, id, to]() -> QCoro::Task<void> {
        const QFuture<void> moving = store->transition(id, to);
        co_await moving;
    });
    co_await pending;
    co_await reloadTeamBoardAfterChange(*this);
}

QCoro::Task<void> CorvelModel::removeTeamTask(Uuid id, CommandOrigin origin, Uuid commandID)
{
    const std::shared_ptr<TeamTaskStore> store = teamTaskStore();
    auto pending = gated<void>(action::RemoveTeamTask{ id }, origin, commandID, [store, id]() -> QCoro::Task<void> {
        const QFuture<void> removing = store->removeTask(id);
        co_await removing;
    });
    co_await pending;
    co_await reloadTeamBoardAfterChange(*this);
}

QList<ObservedAgent> CorvelModel::activeTeammates() const
{
    // The list keeps the children of every turn since the host started, some
    // perhaps of another chat: while a turn runs, a child known to be of
    // another turn is no teammate, as a note to it would go to this turn's
    // session.
    const std::optional<QString> live = liveTurnId();
    const std::optional<TaskIdentity> liveOrigin = liveTurnOrigin();
    const std::optional<ProjectID> selected = selectedID();
    QList<ObservedAgent> teammates;
    for (const ObservedAgent &agent : observedAgents()) {
        // With turn "t2" live, a child of "t1" is dropped, while one of "t2" or without a turn id
        // stays. With no live turn, only the status is checked here.
        if (agent.status == QLatin1String("completed") || (live && agent.turnId && *agent.turnId != *live))
            continue;
        // The board is the selected project's: a child at work in another
        // project's folder, by its own session or else as the running turn's,
        // has nothing to do with these tasks.
        std::optional<ProjectID> project;
        // The child's own session decides first; the running turn's project is used only when that
        // session is missing or can't be resolved.
        if (agent.sessionId)
            if (const std::optional<TaskIdentity> task = taskIdentity(*agent.sessionId))
                project = task->projectID;
        if (!project && live && liveOrigin)
            project = liveOrigin->projectID;
        // Only a known mismatch excludes a child. If either project is unknown, it stays in the
        // list.
        if (selected && project && *project != *selected)
            continue;
        teammates.append(agent);
    }
    return teammates;
}

QList<std::pair<QString, QStringList>> CorvelModel::teamClaimOverlaps() const
{
    // Both containers are ordered, which sorts the files and the claimers, and the set counts a
    // claimer once however many tasks name the file.
    std::map<QString, std::set<QString>> claimers;
    for (const TeamTask &task : teamTasks()) {
        if (task.status != TeamTaskStatus::Claimed)
            continue;
        // Nameless claims share one entry, so two of them on a file are no overlap, but one beside
        // a named claimer is.
        const QString who = task.claimedBy.value_or(QStringLiteral("Unassigned"));
        for (const QString &file : task.files)
            claimers[file].insert(who);
    }
    // If "ana" claims a.cpp and b.cpp and "ben" claims a.cpp, the result is just a.cpp with ana
    // and ben.
    QList<std::pair<QString, QStringList>> overlaps;
    for (const auto &[file, who] : claimers)
        if (who.size() >= 2)
            overlaps.append({ file, QStringList(who.begin(), who.end()) });
    return overlaps;
}

QString CorvelModel::teamDigest() const
{
    const std::optional<ProjectRecord> project = selected();
    QStringList lines{ QStringLiteral("Team board for ") + (project ? project->displayName : QStringLiteral("this project"))
                       + QLatin1Char(':') };
    const QList<TeamTask> tasks = teamTasksByCreation(teamTasks());
    if (tasks.isEmpty())
        lines.append(QStringLiteral("- (no shared tasks yet)"));
    for (const TeamTask &task : tasks) {
        // A finished line reads like "- [claimed by ana] Fix login (files: a.cpp, b.cpp)"; the
        // part in parentheses is left out for a task without files.
        QString line = QStringLiteral("- ") + teamStatusTag(task) + QLatin1Char(' ') + task.title;
        if (!task.files.isEmpty())
            line += QStringLiteral(" (files: ") + task.files.join(QStringLiteral(", ")) + QLatin1Char(')');
        lines.append(line);
    }
    // An empty group adds nothing, not even its heading.
    const auto appendGroup = [&lines](const QString &heading, const QList<std::pair<QString, QStringList>> &entries) {
        if (entries.isEmpty())
            return;
        lines.append(heading);
        for (const auto &[file, agents] : entries)
            lines.append(QStringLiteral("- ") + file + QStringLiteral(": ") + agents.join(QStringLiteral(", ")));
    };
    appendGroup(QStringLiteral("Observed collisions this turn (coordinate before touching):"), teamCollisions());
    appendGroup(QStringLiteral("Claimed by two owners (advisory \u2014 talk first):"), teamClaimOverlaps());
    lines.append(QStringLiteral("Finish or release a task before touching a file a teammate holds."));
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<int> CorvelModel::shareWithTeam()
{
    // The list and the text are both taken once, so every teammate is sent the same digest even if
    // the board or the agents change between sends.
    const QList<ObservedAgent> teammates = activeTeammates();
    if (teammates.isEmpty())
        co_return 0;
    const QString text = teamDigest();
    const QPointer<CorvelModel> self(this);
    QStringList failed;
    for (const ObservedAgent &teammate : teammates) {
        auto sending = self->sendAgentMessage(teammate.id, text);
        const bool sent = co_await sending;
        // The model can be destroyed during a send. Its members are then out of reach, so the
        // result is 0 even if earlier sends succeeded.
        if (!self)
            co_return 0;
        // A send that returns false is noted and the loop goes on to the next teammate.
        if (!sent)
            failed.append(teammate.label);
    }
    // With three teammates and a failed send to "ben", the error reads "Board share failed for 1
    // of 3 teammates: ben." and the call returns 2.
    if (!failed.isEmpty())
        self->setAgentError(QStringLiteral("Board share failed for %1 of %2 teammates: ").arg(failed.size()).arg(teammates.size())
                      + failed.join(QStringLiteral(", ")) + QLatin1Char('.'));
    co_return int(teammates.size() - failed.size());
}

} // namespace corvel
