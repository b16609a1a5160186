/*
 * Keeps a list of objectives behind m_core and runs reads and changes alike as jobs on m_executor,
 * handing each caller a QFuture. A change looks up its record, checks it and saves within one job,
 * so the check and the write belong to the same step. Plain edits go through change(), while
 * operations that may end without saving or touch several records submit their own job. An
 * execution is first bound to a turn and thread by applyApprovedPlanExecution, which also records
 * when it completed; acceptVerifiedExecution later relies on that thread and time.
 */
#include "core/store/ObjectiveStore.h"

#include "core/records/RecordIds.h"

#include <QtCore/QSet>

namespace corvel {

namespace {

// Maps how a turn ended to the objective's next state. Completed work goes to Verifying, not
// Accepted, because acceptance needs a passed verification run. The match is exact and
// case-sensitive, so "Completed" would fall through to Blocked.
ObjectiveState stateAfterTerminal(const QString &terminal)
{
    if (terminal == QLatin1String("completed"))
        return ObjectiveState::Verifying;
    if (terminal == QLatin1String("failed"))
        return ObjectiveState::Failed;
    if (terminal == QLatin1String("cancelled"))
        return ObjectiveState::Cancelled;
    if (terminal == QLatin1String("interrupted"))
        return ObjectiveState::Interrupted;
    // A status this version does not know stops the work for the user to look at.
    return ObjectiveState::Blocked;
}

} // namespace

ObjectiveStore::ObjectiveStore(const QString &directory) : ObjectiveStore(directory, Options()) { }

ObjectiveStore::ObjectiveStore(AtFile file) : ObjectiveStore(std::move(file), Options()) { }

// The file path is the directory, a slash and fileName. The AtFile overload takes a complete path
// instead; its wrapper type keeps the two kinds of string from being mixed up in a call.
ObjectiveStore::ObjectiveStore(const QString &directory, Options options)
    : ObjectiveStore(AtFile{ directory + QLatin1Char('/') + fileName }, options)
{
}

ObjectiveStore::ObjectiveStore(AtFile file, Options options)
    : m_core(std::move(file.path), "objectives"), m_options(options)
{
}

// Linear search by id that gives -1 when nothing matches. The index holds only until the list next
// changes, so callers look it up inside the same job that uses it.
qsizetype ObjectiveStore::indexOf(const Uuid &id) const
{
    const auto &list = m_core.records();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return -1;
}

// For operations that need an existing record: an unknown id throws UnknownObjective, so callers
// can use the index without a check.
qsizetype ObjectiveStore::requireIndex(const Uuid &id) const
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        throw StoreError(StoreError::Kind::UnknownObjective, id.text());
    return i;
}

template<typename F>
QFuture<void> ObjectiveStore::change(const Uuid &id, F &&apply)
{
    // The id and the functor are copied into the job, since the caller's references may be gone by
    // the time it runs.
    return m_executor.submit([this, id, apply = std::forward<F>(apply)] {
        m_core.ensureWritable();
        const qsizetype i = requireIndex(id);
        // Work happens on a copy, so a throw from apply leaves the stored record as it was and
        // skips the save.
        Objective updated = m_core.records()[i];
        apply(updated); // refuses by throwing, before anything changed
        m_core.records()[i] = std::move(updated);
        m_core.save();
    });
}

QFuture<void> ObjectiveStore::load()
{
    return m_executor.submit([this] { m_core.load(); });
}

QFuture<Objective> ObjectiveStore::createObjective(const ProjectID &projectID, const QString &title,
                                                   const QString &request)
{
    return m_executor.submit([this, projectID, title, request] {
        m_core.ensureWritable();
        Objective objective(Uuid::create(), projectID, title, request, ObjectiveState::Draft, QString());
        m_core.records().append(objective);
        m_core.save();
        return objective;
    });
}

// Gives copies in stored order; a project with no objectives yields an empty list, not an error.
QFuture<QList<Objective>> ObjectiveStore::objectives(const ProjectID &projectID)
{
    return m_executor.submit([this, projectID] {
        m_core.ensureLoaded();
        QList<Objective> out;
        for (const Objective &o : m_core.records())
            if (o.projectID == projectID)
                out.append(o);
        return out;
    });
}

QFuture<std::optional<Objective>> ObjectiveStore::objective(const Uuid &id)
{
    return m_executor.submit([this, id]() -> std::optional<Objective> {
        m_core.ensureLoaded();
        const qsizetype i = indexOf(id);
        // Here an unknown id is an ordinary answer, unlike in change(), where it throws.
        if (i < 0)
            return std::nullopt;
        return m_core.records()[i];
    });
}

QFuture<void> ObjectiveStore::transition(const Uuid &id, ObjectiveState to)
{
    return change(id, [this, to](Objective &o) {
        if (!m_machine.canTransition(o.state, to))
            throw StoreError::illegalTransition(o.state, to);
        o.state = to;
    });
}

// Binds the objective to a turn and thread, and with a terminal status also moves it on from
// Running. A first call that already carries "completed" passes through Running to Verifying in
// one job with a single save, so Running itself is not saved.
QFuture<void> ObjectiveStore::applyApprovedPlanExecution(const Uuid &id, const QString &turnID, const Uuid &threadID,
                                                         const std::optional<QString> &terminal)
{
    return m_executor.submit([this, id, turnID, threadID, terminal] {
        m_core.ensureWritable();
        const qsizetype i = requireIndex(id);
        const Objective &stored = m_core.records()[i];
        Objective copy = stored;

        auto applyTerminal = [&] {
            // Both uses below run while the copy is Running, which is why the check starts from
            // that state.
            const ObjectiveState next = stateAfterTerminal(*terminal);
            if (!m_machine.canTransition(ObjectiveState::Running, next))
                throw StoreError::illegalTransition(ObjectiveState::Running, next);
            copy.state = next;
            // Only completed work gets a finish time; acceptance later compares the snapshot's
            // time with it.
            if (next == ObjectiveState::Verifying)
                copy.executionFinishedAt = m_options.clock->now();
        };

        // A queued objective whose earlier turn never ran may take the new one.
        const bool rebinding = copy.state == ObjectiveState::Queued && copy.executionTurnID
                               && *copy.executionTurnID != turnID;
        // With "t1" stored and "t2" arriving, a Running objective is refused, while a Queued one
        // is rebound to "t2". The thread check below makes the same exception, because a new turn
        // may come with a new thread.
        if (copy.executionTurnID && *copy.executionTurnID != turnID && !rebinding)
            throw StoreError(StoreError::Kind::ExecutionTurnMismatch);
        if (copy.executionThreadID && *copy.executionThreadID != threadID && !rebinding)
            throw StoreError(StoreError::Kind::ExecutionTurnMismatch);

        if (!copy.executionTurnID || rebinding) {
            if (!m_machine.canTransition(copy.state, ObjectiveState::Running))
                throw StoreError::illegalTransition(copy.state, ObjectiveState::Running);
            copy.executionTurnID = turnID;
            copy.executionThreadID = threadID;
            // A finish time left from an earlier turn must not count for the new one.
            copy.executionFinishedAt.reset();
            copy.state = ObjectiveState::Running;
            if (terminal)
                applyTerminal();
        } else if (terminal && copy.state == ObjectiveState::Running) {
            // Same turn, now ended. In any state but Running a repeated terminal status is
            // ignored, so a late "failed" cannot pull an objective out of Verifying.
            applyTerminal();
        }

        // The caller keeps its receipt until a call succeeds, so the same call
        // may arrive again: once applied it changes nothing.
        if (stored.state == copy.state && stored.executionTurnID == turnID)
            return;
        m_core.records()[i] = std::move(copy);
        m_core.save();
    });
}

// Accepts the objective only when state, thread, project, baseline commit and manifest digest all
// agree and the run passed. An objective with no thread bound never qualifies, since an empty
// optional equals no value.
QFuture<void> ObjectiveStore::acceptVerifiedExecution(const Uuid &id, const Uuid &threadID,
                                                      const ChangeSnapshot &snapshot, const VerificationRun &run)
{
    return change(id, [this, threadID, snapshot, run](Objective &o) {
        using K = StoreError::Kind;
        const bool qualifies = o.state == ObjectiveState::Verifying && o.executionThreadID == threadID
                               && o.projectID == snapshot.projectID && run.projectID == snapshot.projectID
                               && run.baselineCommit == snapshot.baselineCommit
                               && run.snapshotDigest == snapshot.manifestDigest
                               && run.result == VerificationResult::Passed;
        if (!qualifies)
            throw StoreError(K::ReviewNotReady);
        // The snapshot must show the tree after the execution ended, and the
        // checks must have run on that snapshot.
        if (!o.executionFinishedAt || snapshot.createdAt < *o.executionFinishedAt || run.startedAt < snapshot.createdAt)
            throw StoreError(K::ReviewSnapshotPredatesExecution);
        // Both steps must be legal, though only the final state is stored: ReadyForReview is
        // passed through within this job.
        if (!m_machine.canTransition(ObjectiveState::Verifying, ObjectiveState::ReadyForReview)
            || !m_machine.canTransition(ObjectiveState::ReadyForReview, ObjectiveState::Accepted))
            throw StoreError(K::ReviewNotReady);
        o.candidateSnapshotID = snapshot.id;
        o.acceptedSnapshotID = snapshot.id;
        o.verificationStatus = VerificationStatus::Passed;
        o.state = ObjectiveState::Accepted;
    });
}

// Lists the states the machine permits next, leaving out the current one. An unknown id gives an
// empty list.
QFuture<QList<ObjectiveState>> ObjectiveStore::allowedTransitions(const Uuid &id)
{
    return m_executor.submit([this, id] {
        m_core.ensureLoaded();
        QList<ObjectiveState> out;
        const qsizetype i = indexOf(id);
        if (i < 0)
            return out;
        const ObjectiveState current = m_core.records()[i].state;
        for (ObjectiveState s : allObjectiveStates)
            if (s != current && m_machine.canTransition(current, s))
                out.append(s);
        return out;
    });
}

QFuture<void> ObjectiveStore::removeObjective(const Uuid &id)
{
    return m_executor.submit([this, id] {
        m_core.ensureWritable();
        // The lookup throws before removeAt runs, so an unknown id removes nothing.
        m_core.records().removeAt(requireIndex(id));
        m_core.save();
    });
}

// Removes a project's objectives only if they still equal the list the caller confirmed. Order
// does not matter, but whole records are compared, so a title changed since then refuses the
// removal.
QFuture<void> ObjectiveStore::removeObjectives(const ProjectID &projectID, const QList<Objective> &confirmed)
{
    return m_executor.submit([this, projectID, confirmed] {
        m_core.ensureWritable();
        QList<Objective> current;
        for (const Objective &o : m_core.records())
            if (o.projectID == projectID)
                current.append(o);

        // Together these make the two lists the same set.
        const bool foreign = std::any_of(confirmed.begin(), confirmed.end(),
                                         [&](const Objective &o) { return o.projectID != projectID; });
        // Equal sizes alone would let a repeated entry hide a missing one; with unique ids on both
        // sides, finding each current record in confirmed is enough.
        const bool same = !foreign && confirmed.size() == current.size() && !hasDuplicateIds(current)
                          && !hasDuplicateIds(confirmed)
                          && std::all_of(current.begin(), current.end(), [&](const Objective &o) {
                                 return confirmed.contains(o);
                             });
        if (!same)
            throw StoreError(StoreError::Kind::ConfirmedObjectivesChanged);
        if (current.isEmpty())
            return;
        m_core.records().removeIf([&](const Objective &o) { return o.projectID == projectID; });
        m_core.save();
    });
}

// Puts back the given objectives as one block in the given order. A stored record with the same id
// must be equal in full, otherwise nothing is changed. An empty list counts as all stored and
// returns without saving.
QFuture<void> ObjectiveStore::restoreMissingObjectives(const QList<Objective> &given, const ProjectID &projectID)
{
    return m_executor.submit([this, given, projectID] {
        // Decide on the file as it is now, not on what memory last held.
        m_core.load();
        for (const Objective &o : given)
            if (o.projectID != projectID)
                throw StoreError(StoreError::Kind::RecoveryConflict, projectID.text());
        if (hasDuplicateIds(given))
            throw StoreError(StoreError::Kind::RecoveryConflict, projectID.text());
        QSet<Uuid> ids;
        bool allStored = true;
        for (const Objective &o : given) {
            ids.insert(o.id);
            const qsizetype i = indexOf(o.id);
            if (i < 0)
                allStored = false;
            else if (m_core.records()[i] != o)
                throw StoreError(StoreError::Kind::RecoveryConflict, o.id.text());
        }
        if (allStored)
            return;

        auto &list = m_core.records();
        // The block starts where the first already stored member sits, or at the end if there is
        // none. With X, B, Y stored and A, B, C given, position is 1; removing B leaves X, Y, and
        // inserting gives X, A, B, C, Y.
        qsizetype position = list.size();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (ids.contains(list[i].id)) {
                position = i;
                break;
            }
        }
        // Nothing before `position` is removed, so it stays the block's place.
        list.removeIf([&](const Objective &o) { return ids.contains(o.id); });
        for (qsizetype k = 0; k < given.size(); ++k)
            list.insert(position + k, given[k]);
        m_core.save();
    });
}

// Changes only the title, whatever state the objective is in.
QFuture<void> ObjectiveStore::renameObjective(const Uuid &id, const QString &title)
{
    return change(id, [title](Objective &o) { o.title = title; });
}

QFuture<void> ObjectiveStore::setPlan(const Uuid &id, const QString &plan)
{
    return change(id, [plan](Objective &o) { o.plan = plan; });
}

} // namespace corvel
