/*
 * Exercises the objective store against a real file in a private folder. Tests create objectives
 * or seed the file, run an operation, and then look at the store, the raw file or a second store
 * opened on the same folder. Counting file replacements shows whether an operation saved, which
 * separates a refusal or a no-op from a real change. The execution and acceptance tests are tables
 * of cases, each starting from a freshly seeded objective. The last test covers a file that cannot
 * be decoded.
 */
#include "core/store/ObjectiveStore.h"
#include "StoreOnDisk.h"
#include "StoreTestSupport.h"
#include "support/DiskFaults.h"

#include <gtest/gtest.h>

#include <optional>

using namespace corvel;
using namespace corvel::test;
using ObjectiveStoreError = ObjectiveStore::StoreError;
using ObjectiveErrorKind = ObjectiveStore::StoreError::Kind;
using S = ObjectiveState;

namespace {

// Members are built in declaration order, and later ones depend on earlier ones: the paths need
// the folder, and the store needs the path and the clock. Destruction runs the other way, so the
// store goes before its clock and folder.
struct ObjectiveStoreTest : ::testing::Test
{
    PrivateFolder dir;
    ManualClock clock;
    QString data = dir.folder(QStringLiteral("data"));
    QString file = data + QStringLiteral("/objectives.json");
    // The store is given the address of the manual clock, so a test can predict the times it
    // records.
    ObjectiveStore store{ data, ObjectiveStore::Options{ &clock } };
    ProjectID project = Uuid::create();
    ProjectID otherProject = Uuid::create();

    // The request text is derived from the title: A gives "request of A".
    Objective create(const QString &title, const ProjectID &owner)
    {
        return await(store.createObjective(owner, title, QStringLiteral("request of ") + title));
    }
    Objective create(const QString &title) { return create(title, project); }
    // Reads through the store. An id that is no longer there makes value() throw, so a lost
    // objective cannot go unnoticed.
    Objective get(const Uuid &id) { return await(store.objective(id)).value(); }

    // Writes the file with the objectives as given, then reloads the store.
    void seed(const QList<Objective> &list)
    {
        Json array = Json::array();
        for (const Objective &o : list)
            array.push_back(o);
        Json doc = Json::object();
        doc["schemaVersion"] = 1;
        doc["objectives"] = array;
        writeFile(file, json::encodeBytes(doc));
        // The file was written behind the store's back, so it is reloaded to work from the seeded
        // objectives.
        await(store.load());
    }

    QList<Objective> all()
    {
        QList<Objective> out = await(store.objectives(project));
        out += await(store.objectives(otherProject));
        return out;
    }

    // Bypasses the store, so comparisons with it show what was saved and not what is held in
    // memory.
    QStringList titles()
    {
        // All projects, in stored order, as the file has them.
        const Json doc = json::parse(readFile(file));
        QStringList out;
        for (const Json &o : doc["objectives"])
            out << QString::fromStdString(o["title"].get<std::string>());
        return out;
    }
};

} // namespace

TEST_F(ObjectiveStoreTest, ANewObjectiveIsADraftWrittenWithSixKeys)
{
    const Objective o = create(QStringLiteral("A"));
    EXPECT_EQ(o.state, S::Draft);
    EXPECT_EQ(o.plan, QString());
    // The id is taken from the result because the store chooses it; the remaining fields must
    // match the arguments.
    EXPECT_EQ(o, Objective(o.id, project, QStringLiteral("A"), QStringLiteral("request of A"), S::Draft, QString()));
    // Compares the complete file, which fixes the key order and the absence of optional fields as
    // well as the values.
    EXPECT_EQ(fileText(file),
              QStringLiteral("{\"schemaVersion\":1,\"objectives\":[{\"id\":\"%1\",\"projectID\":\"%2\",\"title\":\"A\","
                             "\"request\":\"request of A\",\"state\":\"draft\",\"plan\":\"\"}]}")
                      .arg(o.id.text(), project.text()));
    // Placed between two objectives of the first project, so the lists must filter by project and
    // still keep creation order.
    const Objective b = create(QStringLiteral("B"), otherProject);
    const Objective c = create(QStringLiteral("C"));
    EXPECT_EQ(await(store.objectives(project)), QList<Objective>({ o, c }));
    // A second store on the same folder has no earlier state in memory, so its answer has to come
    // from the file.
    EXPECT_EQ(await(ObjectiveStore(data).objectives(otherProject)), QList<Objective>{ b });
}

TEST_F(ObjectiveStoreTest, TransitionsPassTheTable)
{
    const Objective o = create(QStringLiteral("A"));
    // Counting starts after the creation, whose own write is therefore not included.
    FileReplacements writes(file);
    // A draft has to be queued before it can run. The error names both states, and nothing is
    // saved.
    EXPECT_EQ(errorOf<ObjectiveStoreError>([&] { await(store.transition(o.id, S::Running)); }),
              ObjectiveStoreError::illegalTransition(S::Draft, S::Running));
    EXPECT_EQ(writes.count(), 0);
    await(store.transition(o.id, S::Queued));
    await(store.transition(o.id, S::Queued)); // staying put still writes
    EXPECT_EQ(writes.count(), 2);
    await(store.transition(o.id, S::Running));
    // Apart from the state, the objective read back from disk must equal the one created.
    Objective expected = o;
    expected.state = S::Running;
    EXPECT_EQ(await(ObjectiveStore(data).objective(o.id)), expected);

    // An unknown id is an error of its own kind, carrying the id's text.
    const Uuid unknown = Uuid::create();
    EXPECT_EQ(errorOf<ObjectiveStoreError>([&] { await(store.transition(unknown, S::Queued)); }),
              ObjectiveStoreError(ObjectiveErrorKind::UnknownObjective, unknown.text()));
}

TEST_F(ObjectiveStoreTest, AllowedTransitionsListTargetsInDeclaredOrder)
{
    const Objective verifying = create(QStringLiteral("V"));
    const Objective archived = create(QStringLiteral("X"));
    // The store offers no shortcut to Verifying, so the objective is walked there one allowed step
    // at a time.
    for (S s : { S::Queued, S::Running, S::Verifying })
        await(store.transition(verifying.id, s));
    await(store.transition(archived.id, S::Archived));
    // The current state is not among the targets, although staying put is accepted. The order is
    // that of the state declaration.
    EXPECT_EQ(await(store.allowedTransitions(verifying.id)),
              QList<S>({ S::ReadyForReview, S::Blocked, S::Interrupted, S::Failed }));
    EXPECT_EQ(await(store.allowedTransitions(archived.id)), QList<S>());
    // An unknown id gives an empty list here, unlike transition, which throws. A caller cannot
    // tell it from an archived objective.
    EXPECT_EQ(await(store.allowedTransitions(Uuid::create())), QList<S>());
}

TEST_F(ObjectiveStoreTest, ApprovedPlanExecutionBindsTheTurnAndRecordsItsEnd)
{
    const Uuid threadA = Uuid::create(), threadB = Uuid::create();
    const QString turnA = QStringLiteral("turn-A"), turnB = QStringLiteral("turn-B");
    // The part of an objective that ties it to a run: its state, turn and thread.
    struct Binding
    {
        S state;
        std::optional<QString> turn;
        std::optional<Uuid> thread;
    };
    // One call to applyApprovedPlanExecution with the objective before it and what must hold after
    // it.
    struct Case
    {
        const char *name;
        Binding before;
        QString turn;
        Uuid thread;
        // Nullopt means no end has been reported yet. An empty string is a reported status that is
        // not recognised, and it blocks the objective.
        std::optional<QString> terminal;
        std::optional<ObjectiveStoreError> error;
        // When an error is expected, this equals the binding before the call.
        Binding after;
        bool finished; // executionFinishedAt set by this call
        bool writes;
    };
    // Binding and ending can happen in one call: a queued objective given "completed" passes
    // through Running to Verifying with a single write. While it is running, both turn and thread
    // must match the stored ones, but a queued objective may be bound to a new pair. Statuses are
    // matched exactly, so "complete" blocks instead of completing. Once the run has ended, a
    // repeated or late status for the same turn changes nothing.
    const Case cases[] = {
        { "binds a queued objective", { S::Queued, {}, {} }, turnA, threadA, {}, {}, { S::Running, turnA, threadA }, false, true },
        { "binds and completes at once", { S::Queued, {}, {} }, turnA, threadA, QStringLiteral("completed"), {}, { S::Verifying, turnA, threadA }, true, true },
        { "repeated completion writes nothing", { S::Verifying, turnA, threadA }, turnA, threadA, QStringLiteral("completed"), {}, { S::Verifying, turnA, threadA }, false, false },
        { "repeated binding writes nothing", { S::Running, turnA, threadA }, turnA, threadA, {}, {}, { S::Running, turnA, threadA }, false, false },
        { "another turn while running", { S::Running, turnA, threadA }, turnB, threadA, {}, ObjectiveStoreError(ObjectiveErrorKind::ExecutionTurnMismatch), { S::Running, turnA, threadA }, false, false },
        { "another thread while running", { S::Running, turnA, threadA }, turnA, threadB, {}, ObjectiveStoreError(ObjectiveErrorKind::ExecutionTurnMismatch), { S::Running, turnA, threadA }, false, false },
        { "a queued objective is rebound", { S::Queued, turnA, threadA }, turnB, threadB, {}, {}, { S::Running, turnB, threadB }, false, true },
        { "failed", { S::Running, turnA, threadA }, turnA, threadA, QStringLiteral("failed"), {}, { S::Failed, turnA, threadA }, false, true },
        { "cancelled", { S::Running, turnA, threadA }, turnA, threadA, QStringLiteral("cancelled"), {}, { S::Cancelled, turnA, threadA }, false, true },
        { "interrupted", { S::Running, turnA, threadA }, turnA, threadA, QStringLiteral("interrupted"), {}, { S::Interrupted, turnA, threadA }, false, true },
        { "empty status blocks", { S::Running, turnA, threadA }, turnA, threadA, QString(), {}, { S::Blocked, turnA, threadA }, false, true },
        { "unknown status blocks", { S::Running, turnA, threadA }, turnA, threadA, QStringLiteral("complete"), {}, { S::Blocked, turnA, threadA }, false, true },
        { "status after the end is ignored", { S::Failed, turnA, threadA }, turnA, threadA, QStringLiteral("completed"), {}, { S::Failed, turnA, threadA }, false, false },
        { "a thread is not filled in later", { S::Running, turnA, {} }, turnA, threadA, {}, {}, { S::Running, turnA, {} }, false, false },
        { "a draft cannot run", { S::Draft, {}, {} }, turnA, threadA, QStringLiteral("x"), ObjectiveStoreError::illegalTransition(S::Draft, S::Running), { S::Draft, {}, {} }, false, false },
    };
    // A minute before the clock's time, so an end stamped by the call can be told from one that
    // was already there.
    const Date earlier = clock.now().addingSeconds(-60);
    for (const Case &c : cases) {
        Objective o(Uuid::create(), project, QString::fromUtf8(c.name), QString(), c.before.state, QString());
        o.executionTurnID = c.before.turn;
        o.executionThreadID = c.before.thread;
        // Objectives with a turn start with an old end time, which lets the checks below see
        // whether it was kept, replaced or cleared.
        if (c.before.turn)
            o.executionFinishedAt = earlier;
        seed({ o });
        // Created after seeding, so the seed's write does not count.
        FileReplacements writes(file);
        if (c.error)
            EXPECT_EQ(errorOf<ObjectiveStoreError>([&] { await(store.applyApprovedPlanExecution(o.id, c.turn, c.thread, c.terminal)); }), *c.error) << c.name;
        else
            await(store.applyApprovedPlanExecution(o.id, c.turn, c.thread, c.terminal));
        const Objective now = get(o.id);
        EXPECT_EQ(now.state, c.after.state) << c.name;
        EXPECT_EQ(now.executionTurnID, c.after.turn) << c.name;
        EXPECT_EQ(now.executionThreadID, c.after.thread) << c.name;
        // Three outcomes for the end time. Completion stamps the clock's time. Other writes clear
        // the old time if the objective is now running and keep it otherwise: the rebound queued
        // objective loses it, the failed one still has it. A call that writes nothing must leave
        // the whole record equal to the seeded one.
        if (c.finished)
            EXPECT_EQ(now.executionFinishedAt, clock.now()) << c.name;
        else if (c.writes)
            // Binding a turn clears an end recorded for an earlier one.
            EXPECT_EQ(now.executionFinishedAt, c.after.state == S::Running ? std::nullopt : o.executionFinishedAt) << c.name;
        else
            EXPECT_EQ(now, o) << c.name;
        EXPECT_EQ(writes.count(), c.writes ? 1 : 0) << c.name;
    }
    // An unknown id is refused even though the rest of the call would be valid for a queued
    // objective.
    EXPECT_EQ(errorOf<ObjectiveStoreError>([&] { await(store.applyApprovedPlanExecution(Uuid::create(), turnA, threadA, {})); }).kind(),
              ObjectiveErrorKind::UnknownObjective);
}

TEST_F(ObjectiveStoreTest, AcceptingAVerifiedExecutionChecksSnapshotAndRun)
{
    const Uuid thread = Uuid::create();
    const Date finished = clock.now();
    // The starting point is an objective that can be accepted: it is verifying, bound to a turn
    // and thread, and has a recorded end. The snapshot and run below match it, and each case then
    // spoils one condition.
    Objective base(Uuid::create(), project, QStringLiteral("T"), QString(), S::Verifying, QString());
    base.executionTurnID = QStringLiteral("turn");
    base.executionThreadID = thread;
    base.executionFinishedAt = finished;

    ChangeSnapshot snapshot;
    snapshot.id = Uuid::create();
    snapshot.projectID = project;
    snapshot.baselineCommit = QStringLiteral("abc123");
    snapshot.manifestDigest = QStringLiteral("digest");
    snapshot.createdAt = finished; // the same moment is late enough
    VerificationRun run;
    run.projectID = project;
    // Baseline and digest are copied from the snapshot because a run counts only for the exact
    // content it checked.
    run.baselineCommit = snapshot.baselineCommit;
    run.snapshotDigest = snapshot.manifestDigest;
    // The required order is end of execution, then snapshot, then run; here the run starts one
    // second after the snapshot.
    run.startedAt = finished.addingSeconds(1);
    run.result = VerificationResult::Passed;

    struct Case
    {
        const char *name;
        // Receives the objective, the thread passed to the call, the snapshot and the run by
        // reference, so a case can alter whichever it needs.
        std::function<void(Objective &, Uuid &, ChangeSnapshot &, VerificationRun &)> change;
        ObjectiveErrorKind error;
    };
    // Mismatched identities, states and results give ReviewNotReady, while missing or misordered
    // times give ReviewSnapshotPredatesExecution. For the snapshot of another project the run's
    // project is changed as well, so the two still agree and the objective's own project is what
    // differs. A run starting one millisecond before its snapshot is already too early.
    const Case cases[] = {
        { "not verifying", [](Objective &o, Uuid &, ChangeSnapshot &, VerificationRun &) { o.state = S::ReadyForReview; }, ObjectiveErrorKind::ReviewNotReady },
        { "another thread", [](Objective &, Uuid &t, ChangeSnapshot &, VerificationRun &) { t = Uuid::create(); }, ObjectiveErrorKind::ReviewNotReady },
        { "no thread", [](Objective &o, Uuid &, ChangeSnapshot &, VerificationRun &) { o.executionThreadID.reset(); }, ObjectiveErrorKind::ReviewNotReady },
        { "snapshot of another project", [](Objective &, Uuid &, ChangeSnapshot &s, VerificationRun &r) { s.projectID = Uuid::create(); r.projectID = s.projectID; }, ObjectiveErrorKind::ReviewNotReady },
        { "run without project", [](Objective &, Uuid &, ChangeSnapshot &, VerificationRun &r) { r.projectID.reset(); }, ObjectiveErrorKind::ReviewNotReady },
        { "run of another project", [](Objective &, Uuid &, ChangeSnapshot &, VerificationRun &r) { r.projectID = Uuid::create(); }, ObjectiveErrorKind::ReviewNotReady },
        { "other baseline", [](Objective &, Uuid &, ChangeSnapshot &, VerificationRun &r) { r.baselineCommit = QStringLiteral("abc124"); }, ObjectiveErrorKind::ReviewNotReady },
        { "other digest", [](Objective &, Uuid &, ChangeSnapshot &, VerificationRun &r) { r.snapshotDigest = QStringLiteral("digest2"); }, ObjectiveErrorKind::ReviewNotReady },
        { "stale run", [](Objective &, Uuid &, ChangeSnapshot &, VerificationRun &r) { r.result = VerificationResult::Stale; }, ObjectiveErrorKind::ReviewNotReady },
        { "skipped run", [](Objective &, Uuid &, ChangeSnapshot &, VerificationRun &r) { r.result = VerificationResult::Skipped; }, ObjectiveErrorKind::ReviewNotReady },
        { "end unknown", [](Objective &o, Uuid &, ChangeSnapshot &, VerificationRun &) { o.executionFinishedAt.reset(); }, ObjectiveErrorKind::ReviewSnapshotPredatesExecution },
        { "snapshot before the end", [](Objective &, Uuid &, ChangeSnapshot &s, VerificationRun &) { s.createdAt = s.createdAt.addingSeconds(-1); }, ObjectiveErrorKind::ReviewSnapshotPredatesExecution },
        { "run before the snapshot", [](Objective &, Uuid &, ChangeSnapshot &s, VerificationRun &r) { r.startedAt = s.createdAt.addingSeconds(-0.001); }, ObjectiveErrorKind::ReviewSnapshotPredatesExecution },
    };
    for (const Case &c : cases) {
        // Works on copies, so a change made for one case does not reach the next.
        Objective o = base;
        Uuid t = thread;
        ChangeSnapshot s = snapshot;
        VerificationRun r = run;
        c.change(o, t, s, r);
        seed({ o });
        // Taken after seeding and compared after the refusal, to show that the file was not
        // touched.
        const QByteArray before = readFile(file);
        EXPECT_EQ(errorOf<ObjectiveStoreError>([&] { await(store.acceptVerifiedExecution(o.id, t, s, r)); }).kind(), c.error) << c.name;
        EXPECT_EQ(readFile(file), before) << c.name;
    }

    // Puts the valid objective back, since the loop left the last altered one in the file.
    seed({ base });
    // A failed save leaves the objective as it was.
    {
        const QByteArray before = readFile(file);
        // Held in an optional so that the limit can be lifted by hand straight after the call,
        // before the later save that has to succeed.
        std::optional<FileSizeLimit> full(std::in_place, 16); // below even an empty list
        const int error = errorOf<PosixError>([&] { await(store.acceptVerifiedExecution(base.id, thread, snapshot, run)); }).code();
        full.reset();
        EXPECT_EQ(error, EFBIG);
        // The store must not keep the accepted state in memory when saving failed, or its answers
        // would differ from the file.
        EXPECT_EQ(get(base.id), base);
        EXPECT_EQ(readFile(file), before);
    }
    // The same arguments now succeed. This shows that the store can still be used after the failed
    // save, and that the unaltered inputs meet the conditions tested above.
    await(store.acceptVerifiedExecution(base.id, thread, snapshot, run));
    Objective accepted = base;
    accepted.state = S::Accepted;
    // Accepting records the snapshot both as candidate and as accepted, and marks verification as
    // passed. Reading through a new store proves that these were saved together.
    accepted.candidateSnapshotID = accepted.acceptedSnapshotID = snapshot.id;
    accepted.verificationStatus = VerificationStatus::Passed;
    EXPECT_EQ(await(ObjectiveStore(data).objective(base.id)), accepted);
}

TEST_F(ObjectiveStoreTest, RenamePlanAndRemoveWorkInAnyState)
{
    const Objective a = create(QStringLiteral("A"));
    const Objective b = create(QStringLiteral("B"));
    const Objective c = create(QStringLiteral("C"));
    // Archived has no way out in the transition table, yet renaming, planning and removal still
    // work because they do not change the state.
    await(store.transition(b.id, S::Archived));
    // The title is kept as given, with its surrounding spaces.
    await(store.renameObjective(b.id, QStringLiteral("  B2 ")));
    await(store.setPlan(b.id, QString()));
    await(store.setPlan(a.id, QStringLiteral("step 1")));
    EXPECT_EQ(get(b.id).title, QStringLiteral("  B2 "));
    EXPECT_EQ(get(a.id).plan, QStringLiteral("step 1"));
    await(store.removeObjective(b.id));
    // Removing the middle objective leaves the order of the others alone.
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("A"), QStringLiteral("C") }));
    // Each operation is tried on the id just removed and must give the same error with that id as
    // its payload.
    for (auto operation : std::initializer_list<std::function<void()>>{
                 [&] { await(store.removeObjective(b.id)); },
                 [&] { await(store.renameObjective(b.id, QStringLiteral("x"))); },
                 [&] { await(store.setPlan(b.id, QStringLiteral("x"))); },
         })
        EXPECT_EQ(errorOf<ObjectiveStoreError>(operation), ObjectiveStoreError(ObjectiveErrorKind::UnknownObjective, b.id.text()));
    EXPECT_EQ(c.title, QStringLiteral("C"));
}

TEST_F(ObjectiveStoreTest, RemovingAProjectsObjectivesNeedsTheExactConfirmedSet)
{
    const Objective a = create(QStringLiteral("A"));
    const Objective x = create(QStringLiteral("X"), otherProject);
    const Objective b = create(QStringLiteral("B"));
    const Objective y = create(QStringLiteral("Y"), otherProject);
    // Has the same id as the stored objective but another title, so it is an outdated view of the
    // same record.
    Objective renamed = a;
    renamed.title = QStringLiteral("A (renamed since)");
    Objective foreign = x;

    // Confirmed records are compared in full and not by id or count. Two entries are the right
    // number for this project, yet a with its renamed copy fails, as does the renamed copy with b.
    // A repeated objective or one of another project spoils a list that is otherwise complete.
    const QList<QList<Objective>> refused = {
        {},
        { a },
        { a, b, b },
        { a, renamed },
        { renamed, b },
        { a, foreign },
        { a, b, x },
    };
    FileReplacements writes(file);
    for (const auto &confirmed : refused)
        EXPECT_EQ(errorOf<ObjectiveStoreError>([&] { await(store.removeObjectives(project, confirmed)); }),
                  ObjectiveStoreError(ObjectiveErrorKind::ConfirmedObjectivesChanged));
    // The refusals must leave the file unwritten, and the objectives of both projects stay in
    // place.
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("B"), QStringLiteral("Y") }));

    // The order of the confirmed list does not matter, and the other project's objectives keep
    // theirs.
    await(store.removeObjectives(project, { b, a }));
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("X"), QStringLiteral("Y") }));
    // Nothing left and nothing confirmed: success without a write.
    await(store.removeObjectives(project, {}));
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(ObjectiveStoreTest, RestoringPutsTheObjectivesBackAsOneBlock)
{
    const Objective a = create(QStringLiteral("A"));
    const Objective x = create(QStringLiteral("X"), otherProject);
    const Objective b = create(QStringLiteral("B"));
    const Objective c = create(QStringLiteral("C"));
    const Objective y = create(QStringLiteral("Y"), otherProject);
    // The complete list in its original order, used below both for a real restore and for one with
    // nothing to do.
    const QList<Objective> journaled = { a, b, c };

    // All gone: back at the end, in the given order.
    await(store.removeObjectives(project, journaled));
    // Given as C, A, B to show that the caller's order counts and not the order of creation.
    await(store.restoreMissingObjectives({ c, a, b }, project));
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B") }));

    // Only the middle one missing: all three together where the first stood.
    seed({ a, x, c, y });
    // B is missing from A, X, C, Y. The restored block takes the place of A, so C moves forward
    // past X and the file reads A, B, C, X, Y.
    await(store.restoreMissingObjectives(journaled, project));
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("X"), QStringLiteral("Y") }));

    // Nothing missing, or nothing given: no write.
    FileReplacements writes(file);
    await(store.restoreMissingObjectives(journaled, project));
    await(store.restoreMissingObjectives({}, project));
    EXPECT_EQ(writes.count(), 0);

    // Clashes change nothing.
    Objective changed = b;
    // Has the id of a stored objective but different content, so restoring it would overwrite a
    // later edit.
    changed.plan = QStringLiteral("edited since");
    struct Case
    {
        QList<Objective> given;
        QString payload;
    };
    // The payload tells what clashed: the objective's id when a stored record differs from the
    // given one, and the project's id when the list itself is wrong through a foreign or repeated
    // objective.
    const Case cases[] = {
        { { a, changed }, b.id.text() },
        { { a, x }, project.text() },
        { { a, a }, project.text() },
    };
    for (const Case &k : cases)
        EXPECT_EQ(errorOf<ObjectiveStoreError>([&] { await(store.restoreMissingObjectives(k.given, project)); }),
                  ObjectiveStoreError(ObjectiveErrorKind::RecoveryConflict, k.payload));
    EXPECT_EQ(writes.count(), 0);

    // It decides on the file, not on memory.
    await(ObjectiveStore(data).removeObjective(b.id));
    // Another store has just removed B from the file, while this one was last told that B exists.
    // Going by memory, nothing would be missing. As no given objective is left in the file to mark
    // a position, B goes to the end.
    await(store.restoreMissingObjectives({ b }, project));
    EXPECT_EQ(titles(), QStringList({ QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("B") }));
}

TEST_F(ObjectiveStoreTest, AnUnreadableObjectiveRefusesTheWholeFile)
{
    const Objective a = create(QStringLiteral("A"));
    QByteArray bad = readFile(file);
    // The capital D makes the state text unknown while the file remains valid JSON, so decoding
    // fails at the record and not at the syntax.
    bad.replace("\"state\":\"draft\"", "\"state\":\"Draft\"");
    writeFile(file, bad);
    // A new store has no earlier list to fall back on, so even reading fails.
    ObjectiveStore fresh(data);
    const auto e = errorOf<DecodingError>([&] { await(fresh.objectives(project)); });
    // The message leads to the spot: the position in the list, the key, and then the value that
    // was refused.
    EXPECT_TRUE(e.description().startsWith(QStringLiteral("objectives[0]: state"))) << e.what();
    EXPECT_TRUE(e.description().contains(QStringLiteral("unknown value \"Draft\""))) << e.what();
    // Creating and restoring are refused too, since saving a new list would discard the objective
    // that could not be read.
    errorOf<DecodingError>([&] { await(fresh.createObjective(project, QStringLiteral("B"), QString())); });
    errorOf<DecodingError>([&] { await(fresh.restoreMissingObjectives({ a }, project)); });
    // The loaded store keeps serving reads but refuses changes after the failed reload.
    errorOf<DecodingError>([&] { await(store.load()); });
    // The answer is the list from before the failed reload, still with the draft state.
    EXPECT_EQ(await(store.objectives(project)), QList<Objective>{ a });
    errorOf<DecodingError>([&] { await(store.transition(a.id, S::Queued)); });
    // After the refused changes from both stores, the file still holds exactly the bytes written
    // above.
    EXPECT_EQ(readFile(file), bad);
}
