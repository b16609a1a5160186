/*
 * Exercises a store that keeps snapshots, approvals and check runs in one JSON file, through the
 * futures its calls return. Each test works in a temporary folder of its own, feeds the store with
 * data from the helpers below, then checks query answers, the bytes on disk or both. Records are
 * waited on one by one, because the order of recording settles ties and which run counts as
 * latest. The failure tests cover a full disk, unreadable or newer files, and a file swapped
 * behind a loaded store.
 */
#include "core/git/SnapshotStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"

#include "GitTestSupport.h"
#include "support/DiskFaults.h"

#include <chrono>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;

namespace {

const ProjectID kProject = *Uuid::parse(u"6F1B3C0E-2F4B-4C7A-9E39-0E6C1A2B3C4D");
const ProjectID kOther = *Uuid::parse(u"00000000-0000-4000-8000-000000000001");

// The id is new on every call, while the file entry varies only in its path. Two calls with the
// same path therefore give equal manifest digests even when time or project differ, which the
// approval test relies on.
ChangeSnapshot snapshot(const char *path, double createdAt, ProjectID project = kProject, QString baseline = "base")
{
    return ChangeSnapshot::make(Uuid::create(), project, baseline,
                                { FileDigest{ QString::fromUtf8(path), "d", ChangeKind::Added, 1, 0, false } },
                                ReviewBoundaryState::Stable, Date::fromReferenceSeconds(createdAt));
}

// Copies from the snapshot the three fields that tie a run to it: digest, project and baseline.
// The start time is also written into argv, so 31 becomes the argument "31" and a returned recipe
// shows which run it came from. No end time is set; a test that needs one adds it.
VerificationRun run(const ChangeSnapshot &s, double startedAt, QString root = "/repo")
{
    VerificationRun r;
    r.id = Uuid::create();
    r.snapshotDigest = s.manifestDigest;
    r.projectID = s.projectID;
    r.baselineCommit = s.baselineCommit;
    r.repoRoot = root;
    r.startedAt = Date::fromReferenceSeconds(startedAt);
    r.executable = "make";
    r.argv = { QString::number(startedAt) };
    r.result = VerificationResult::Passed;
    return r;
}

// Takes any list whose elements have an id, so it serves snapshots and runs alike. The order is
// kept, which lets one comparison check both membership and sorting.
QList<Uuid> ids(const auto &list)
{
    QList<Uuid> out;
    for (const auto &r : list)
        out << r.id;
    return out;
}

} // namespace

TEST(SnapshotStore, FreshFolderStaysEmptyUntilTheFirstRecord)
{
    TempDir dir;
    const QString folder = dir.file("data/deeper");
    SnapshotStore store(folder);
    EXPECT_TRUE(store.snapshots(kProject).result().isEmpty());
    EXPECT_FALSE(files::exists(store.filePath()));

    const auto s = snapshot("a", 1);
    store.recordSnapshot(s).waitForFinished();
    const Json doc = json::parse(files::readFile(folder + "/snapshots.json"));
    EXPECT_EQ(doc["schemaVersion"], 1);
    EXPECT_EQ(doc["snapshots"].size(), 1u);
    EXPECT_TRUE(doc["approvals"].empty());
    EXPECT_TRUE(doc["runs"].empty());

    // A second store on the same file reads it back.
    SnapshotStore reread(folder);
    const auto back = reread.snapshot(s.id).result();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->files, s.files);
    EXPECT_EQ(back->createdAt, s.createdAt);
}

TEST(SnapshotStore, RecordingReplacesByIdAndQueriesSortNewestFirst)
{
    TempDir dir;
    SnapshotStore store(dir.path());
    auto a = snapshot("a", 10);
    const auto b = snapshot("b", 30);
    const auto c = snapshot("c", 10);
    const auto other = snapshot("o", 50, kOther);
    for (const auto &s : { a, b, c, other })
        store.recordSnapshot(s).waitForFinished();
    a.baselineCommit = "second content";
    store.recordSnapshot(a).waitForFinished();

    // Equal times keep stored order: c was stored before the re-recorded a.
    EXPECT_EQ(ids(store.snapshots(kProject).result()), (QList<Uuid>{ b.id, c.id, a.id }));
    EXPECT_EQ(store.snapshot(a.id).result()->baselineCommit, "second content");
    EXPECT_FALSE(store.snapshot(Uuid::create()).result());
}

TEST(SnapshotStore, ApprovalsBindToProjectBaselineAndManifest)
{
    TempDir dir;
    ManualClock clock;
    SnapshotStore store(dir.path(), &clock);
    const auto first = snapshot("a", 1);
    const auto sameManifest = snapshot("a", 2);
    const auto otherManifest = snapshot("b", 3);
    for (const auto &s : { first, sameManifest, otherManifest })
        store.recordSnapshot(s).waitForFinished();

    const auto one = store.approve(first.id, "alice").result();
    EXPECT_EQ(one.snapshotDigest, first.manifestDigest);
    EXPECT_EQ(one.decidedAt, clock.now());
    clock.advance(std::chrono::seconds(5));
    const auto two = store.approve(sameManifest.id, "bob").result();
    clock.advance(std::chrono::seconds(5));
    const auto three = store.approve(otherManifest.id, "carol").result();

    EXPECT_EQ(store.approval(first.manifestDigest).result()->id, two.id) << "the earlier approval of the manifest is replaced";
    EXPECT_EQ(store.latestApproval(kProject, "base").result()->id, three.id);
    EXPECT_FALSE(store.latestApproval(kProject, "other").result());
    // Three calls leave two entries: one for the digest shared by first and sameManifest, one for
    // otherManifest.
    EXPECT_EQ(json::parse(files::readFile(store.filePath()))["approvals"].size(), 2u);

    // A manifest digest finds approvals of any project.
    const auto foreign = snapshot("a", 4, kOther);
    store.recordSnapshot(foreign).waitForFinished();
    EXPECT_EQ(foreign.manifestDigest, first.manifestDigest);
    clock.advance(std::chrono::seconds(5));
    const auto four = store.approve(foreign.id, "dan").result();
    EXPECT_EQ(store.approval(first.manifestDigest).result()->id, four.id);

    const Uuid unknown = Uuid::create();
    try {
        store.approve(unknown, "eve").waitForFinished();
        FAIL();
    } catch (const SnapshotStore::StoreError &e) {
        EXPECT_EQ(e, SnapshotStore::StoreError::unknownSnapshot(unknown.text()));
    }
}

TEST(SnapshotStore, RunsOfASnapshotAndTheLastRecordedRecipe)
{
    TempDir dir;
    SnapshotStore store(dir.path());
    const auto s = snapshot("a", 1);
    const auto older = run(s, 10);
    const auto newer = run(s, 20);
    // The runs from here on differ from the first two in a field that matters to a query. They are
    // also newer, so one that was wrongly let through would appear ahead of newer.
    auto noProject = run(s, 30);
    noProject.projectID.reset();
    auto noBaseline = run(s, 31);
    noBaseline.baselineCommit.clear();
    auto noRoot = run(s, 32, "");
    auto otherRoot = run(s, 33, "/elsewhere");
    auto tiedFirst = run(s, 40, "/tied");
    auto tiedSecond = run(s, 40, "/tied");
    tiedSecond.executable = "second";
    for (const auto &r : { older, newer, noProject, noBaseline, noRoot, otherRoot, tiedFirst, tiedSecond })
        store.recordRun(r).waitForFinished();

    EXPECT_EQ(ids(store.runs(s, "/repo").result()), (QList<Uuid>{ newer.id, older.id }));
    // An empty root matches nothing here although noRoot was recorded with one, whereas the recipe
    // query below does find that run through its empty root.
    EXPECT_TRUE(store.runs(s, "").result().isEmpty());
    // The baseline plays no part here: the run without one is the newest.
    EXPECT_EQ(store.latestRecordedRecipe(kProject, "/repo").result(), (SnapshotStore::RecordedRecipe{ "make", { "31" } }));
    EXPECT_EQ(store.latestRecordedRecipe(kProject, "").result(), (SnapshotStore::RecordedRecipe{ "make", { "32" } }));
    EXPECT_EQ(store.latestRecordedRecipe(kProject, "/tied").result()->executable, "make");
    EXPECT_FALSE(store.latestRecordedRecipe(kOther, "/repo").result());
}

// The clock was set back between two check runs of one snapshot: the run
// recorded last is still the latest, the one that decides whether the
// snapshot's checks passed, whichever way its result went.
TEST(SnapshotStore, ARunRecordedAfterTheClockWentBackIsTheLatest)
{
    TempDir dir;
    SnapshotStore store(dir.path());
    const auto s = snapshot("a", 1);
    auto passed = run(s, 5000);
    passed.endedAt = Date::fromReferenceSeconds(5010);
    // Starts at 1400 and ends at 1404, an hour before passed started, yet it is recorded after it.
    // Sorted by these times alone it would come second.
    auto failed = run(s, 5000 - 3600);
    failed.endedAt = Date::fromReferenceSeconds(5000 - 3600 + 4);
    failed.result = VerificationResult::Failed;
    failed.executable = "rerun";
    store.recordRun(passed).waitForFinished();
    store.recordRun(failed).waitForFinished();

    const QList<VerificationRun> runs = store.runs(s, "/repo").result();
    EXPECT_EQ(ids(runs), (QList<Uuid>{ failed.id, passed.id }));
    ASSERT_EQ(runs.size(), 2);
    // The store is expected to move the start past that of the run recorded earlier, so sorting by
    // time agrees with the order of recording.
    EXPECT_GT(runs.first().startedAt, passed.startedAt);
    ASSERT_TRUE(runs.first().endedAt);
    // The end has to move by the same amount, or a four-second run would show a false or negative
    // duration. The tolerance allows for rounding in floating-point seconds.
    EXPECT_NEAR(runs.first().endedAt->secondsSince(runs.first().startedAt), 4, 1e-6);
    EXPECT_EQ(store.latestRecordedRecipe(kProject, "/repo").result()->executable, "rerun");

    // Recording a run again under its id does not move it past itself.
    const VerificationRun latest = runs.first();
    // The run carries the already moved start. If the store compared it with its own stored copy,
    // each repeat would push the time further on.
    store.recordRun(latest).waitForFinished();
    EXPECT_EQ(store.runs(s, "/repo").result().first().startedAt, latest.startedAt);
}

TEST(SnapshotStore, FailedWriteLeavesMemoryAndFileAsBefore)
{
    TempDir dir;
    SnapshotStore store(dir.path());
    const auto s = snapshot("a", 1);
    store.recordSnapshot(s).waitForFinished();
    store.recordRun(run(s, 10)).waitForFinished();
    const QByteArray before = files::readFile(store.filePath());
    {
        // The disk is full: no file may grow past what the store holds now.
        const FileSizeLimit full(rlim_t(before.size()));
        // One more record makes the document longer than the limit taken from before.size(), so
        // the write cannot complete.
        EXPECT_THROW(store.recordRun(run(s, 20)).waitForFinished(), PosixError);
        EXPECT_THROW(store.approve(s.id, "x").waitForFinished(), PosixError);
    }
    EXPECT_EQ(store.runs(s, "/repo").result().size(), 1);
    EXPECT_FALSE(store.latestApproval(kProject, "base").result());
    EXPECT_EQ(files::readFile(store.filePath()), before);
}

TEST(SnapshotStore, NewerOrBrokenFilesAreRefusedAndNeverRewritten)
{
    struct Case
    {
        const char *name;
        QByteArray content;
    };
    // Each content fails for a reason of its own: a version above the current one, a missing list,
    // text that does not parse, and a record without usable fields. The bytes are compared
    // afterwards, so a store that started over with an empty document would be caught.
    const Case cases[] = {
        { "newer schema", R"({"schemaVersion":2,"snapshots":[],"approvals":[],"runs":[]})" },
        { "no runs key", R"({"schemaVersion":1,"snapshots":[],"approvals":[]})" },
        { "not JSON", "{" },
        { "bad record", R"({"schemaVersion":1,"snapshots":[{"id":"x"}],"approvals":[],"runs":[]})" },
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeFile(dir.file("snapshots.json"), c.content);
        SnapshotStore store(dir.path());
        EXPECT_ANY_THROW(store.snapshots(kProject).waitForFinished()) << c.name;
        EXPECT_ANY_THROW(store.recordSnapshot(snapshot("a", 1)).waitForFinished()) << c.name;
        EXPECT_ANY_THROW(store.recordRun(VerificationRun{}).waitForFinished()) << c.name;
        EXPECT_EQ(readFile(dir.file("snapshots.json")), c.content) << c.name;
    }

    TempDir dir;
    writeFile(dir.file("snapshots.json"), R"({"schemaVersion":2,"snapshots":[],"approvals":[],"runs":[]})");
    SnapshotStore store(dir.path());
    EXPECT_THROW(store.load().waitForFinished(), NewerSchemaError);

    // An old file is read and written back as the current version.
    writeFile(dir.file("snapshots.json"), R"({"schemaVersion":0,"snapshots":[],"approvals":[],"runs":[],"extra":1})");
    // The same store object failed to load a moment ago. That failure must not stick, so a
    // replaced file can be read without building a new store.
    store.load().waitForFinished();
    store.recordSnapshot(snapshot("a", 1)).waitForFinished();
    const Json doc = json::parse(files::readFile(dir.file("snapshots.json")));
    EXPECT_EQ(doc["schemaVersion"], 1);
    // Saving writes the keys the store knows, so an unknown one does not survive the upgrade.
    EXPECT_FALSE(doc.contains("extra"));
}

TEST(SnapshotStore, AFileReplacedByANewerVersionAfterLoadingIsNotOverwritten)
{
    TempDir dir;
    SnapshotStore store(dir.path());
    store.recordSnapshot(snapshot("a", 1)).waitForFinished();
    const QByteArray newer = R"({"schemaVersion":3,"snapshots":[],"approvals":[],"runs":[]})";
    // The store has already loaded, so this change is noticed only if it looks at the file again
    // before replacing it.
    writeFile(store.filePath(), newer);
    EXPECT_THROW(store.recordSnapshot(snapshot("b", 2)).waitForFinished(), NewerSchemaError);
    EXPECT_EQ(readFile(store.filePath()), newer);
    EXPECT_EQ(store.snapshots(kProject).result().size(), 1);
}
