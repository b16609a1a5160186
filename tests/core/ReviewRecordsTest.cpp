/*
 * Pins down the rules for change snapshots, approvals and verification runs, and their JSON forms.
 * Files are hashed into a manifest digest, and approvals and runs are later compared with a
 * snapshot through that digest together with project and baseline. The helpers build a stable
 * snapshot with fixed defaults, so a test changes one property and sees whether the outcome moves.
 */
#include "core/git/ReviewRecords.h"

#include "GitTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::gittest;

namespace {

// The path is decoded as UTF-8, so tests can spell non-ASCII names as byte escapes. Line counts
// are fixed at 1 added and 2 removed.
FileDigest file(const char *path, const char *digest = "d", ChangeKind kind = ChangeKind::Modified, bool executable = false)
{
    return FileDigest{ QString::fromUtf8(path), QString::fromLatin1(digest), kind, 1, 2, executable };
}

// Both literals must be valid UUIDs, since the parse result is dereferenced at once. The first one
// also appears as text in the JSON tests.
const ProjectID kRecordsProject = *Uuid::parse(u"6F1B3C0E-2F4B-4C7A-9E39-0E6C1A2B3C4D");
const ProjectID kOtherProject = *Uuid::parse(u"00000000-0000-4000-8000-000000000001");

// Each call creates a new id, so two snapshots of the same files differ in identity but share a
// manifest digest. The half second in the date lets the round trip show that fractions survive.
ChangeSnapshot snapshotOf(QList<FileDigest> files, QString baseline = QStringLiteral("abc"), ProjectID project = kRecordsProject)
{
    return ChangeSnapshot::make(Uuid::create(), project, baseline, std::move(files), ReviewBoundaryState::Stable,
                                Date::fromReferenceSeconds(700000000.5));
}

} // namespace

TEST(ReviewRecords, ManifestIsOrderFreeAndCoversPathDigestKindAndExecutableOnly)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ChangeSnapshot::manifestDigestOf({}), sha256Hex(""));
    // One file contributes path, digest, kind and an executable mark, separated by NUL bytes, with
    // "-" for not executable. The length is explicit because a C string would end at the first
    // NUL: 1+1+2+1+8+1+1 = 15.
    EXPECT_EQ(ChangeSnapshot::manifestDigestOf({ file("a", "d1") }), sha256Hex(QByteArray("a\0d1\0modified\0-", 15)));

    const QList<FileDigest> files{ file("b"), file("a", "d", ChangeKind::Added, true), file("c") };
    const QString base = ChangeSnapshot::manifestDigestOf(files);
    // The list b, a, c is passed again as c, b, a and must hash the same; make() also stores the
    // files sorted.
    EXPECT_EQ(ChangeSnapshot::manifestDigestOf({ files[2], files[0], files[1] }), base);
    const auto snapshot = snapshotOf(files);
    EXPECT_EQ(snapshot.manifestDigest, base);
    EXPECT_EQ(snapshot.files[0].path, "a");
    EXPECT_EQ(snapshot.files[2].path, "c");

    struct Change
    {
        const char *what;
        void (*apply)(FileDigest &);
        bool changesManifest;
    };
    const Change changes[] = {
        { "executable", [](FileDigest &f) { f.executable = !f.executable; }, true },
        { "digest", [](FileDigest &f) { f.digest += "x"; }, true },
        { "kind", [](FileDigest &f) { f.kind = ChangeKind::Renamed; }, true },
        { "path", [](FileDigest &f) { f.path += "x"; }, true },
        { "added lines", [](FileDigest &f) { f.addedLines += 10; }, false },
        { "removed lines", [](FileDigest &f) { f.removedLines += 10; }, false },
    };
    for (const auto &c : changes) {
        QList<FileDigest> changed = files;
        // Element 1 is "a", added and executable, so every edit really alters a value: the
        // executable flag turns off and the kind leaves Added. Working on a copy keeps one edit
        // from leaking into the next.
        c.apply(changed[1]);
        EXPECT_EQ(ChangeSnapshot::manifestDigestOf(changed) != base, c.changesManifest) << c.what;
    }
}

TEST(ReviewRecords, PathsSortByScalarsOfTheirCanonicalForm)
{
    // "é" composed and decomposed are the same path; U+E000 sorts before U+1F600
    // although its UTF-16 unit is larger than the surrogate's.
    QList<FileDigest> files{ file("\xF0\x9F\x98\x80"), file("\xEE\x80\x80"), file("ab"), file("a"), file("e\xCC\x81z"), file("\xC3\xA9") };
    ChangeSnapshot::sortByPath(files);
    QStringList order;
    for (const auto &f : files)
        order << f.path;
    EXPECT_EQ(order, QStringList({ "a", "ab", QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("e\xCC\x81z"),
                                   QString::fromUtf8("\xEE\x80\x80"), QString::fromUtf8("\xF0\x9F\x98\x80") }));
}

TEST(ReviewRecords, ConstructionRefusesAnActiveWriter)
{
    // A plain try block is used so that the kind and the message can both be checked; FAIL() is
    // reached only if make() returns. The refusal applies even with no files to capture.
    try {
        ChangeSnapshot::make(Uuid::create(), kRecordsProject, "abc", {}, ReviewBoundaryState::WriterActive, Date());
        FAIL();
    } catch (const SnapshotError &e) {
        EXPECT_EQ(e, SnapshotError(SnapshotError::Kind::WriterActiveMustStopFirst));
        EXPECT_EQ(e.description(),
                  QString::fromUtf8("a writer is active (agent turn, terminal, or restore) \xE2\x80\x94 stop it first, then capture"));
    }
}

TEST(ReviewRecords, ApprovalFollowsTheManifestNotTheSnapshot)
{
    const auto first = snapshotOf({ file("a") });
    const auto approval = ReviewApproval::make(Uuid::create(), kRecordsProject, "abc", first, "me", Date());
    // This snapshot has a different id from the approved one, yet the approval holds because
    // project, baseline and files agree. Each line below changes one of those and loses it.
    EXPECT_TRUE(approval.isValid(snapshotOf({ file("a") })));
    EXPECT_FALSE(approval.isValid(snapshotOf({ file("a") }, "def")));
    EXPECT_FALSE(approval.isValid(snapshotOf({ file("a") }, "abc", kOtherProject)));
    EXPECT_FALSE(approval.isValid(snapshotOf({ file("b") })));
}

TEST(ReviewRecords, FreshnessRules)
{
    const auto snapshot = snapshotOf({ file("a") });
    // This run agrees with the snapshot on every compared field, including the "abc" baseline that
    // snapshotOf() uses by default. Each case starts from a copy, so a Stale result can be traced
    // to its own edit.
    VerificationRun fresh;
    fresh.result = VerificationResult::Passed;
    fresh.recipeRevision = "rev";
    fresh.projectID = kRecordsProject;
    fresh.baselineCommit = "abc";
    fresh.repoRoot = "/r";
    fresh.snapshotDigest = snapshot.manifestDigest;

    struct Case
    {
        const char *what;
        void (*apply)(VerificationRun &);
        VerificationResult expected;
    };
    using R = VerificationResult;
    // A passed run turns Stale on any single mismatch, while failed and skipped results come back
    // unchanged when everything matches.
    const Case cases[] = {
        { "matching passed run", [](VerificationRun &) {}, R::Passed },
        { "matching failed run", [](VerificationRun &r) { r.result = R::Failed; }, R::Failed },
        { "tree changed", [](VerificationRun &r) { r.treeChangedDuringRun = true; }, R::Stale },
        { "candidate unverifiable", [](VerificationRun &r) { r.candidateUnverifiable = true; }, R::Stale },
        { "recipe changed", [](VerificationRun &r) { r.recipeRevision = "other"; }, R::Stale },
        { "no project", [](VerificationRun &r) { r.projectID.reset(); }, R::Stale },
        { "other project", [](VerificationRun &r) { r.projectID = kOtherProject; }, R::Stale },
        { "empty baseline", [](VerificationRun &r) { r.baselineCommit.clear(); }, R::Stale },
        { "other baseline", [](VerificationRun &r) { r.baselineCommit = "def"; }, R::Stale },
        { "empty root", [](VerificationRun &r) { r.repoRoot.clear(); }, R::Stale },
        { "other root", [](VerificationRun &r) { r.repoRoot = "/s"; }, R::Stale },
        { "other digest", [](VerificationRun &r) { r.snapshotDigest = "x"; }, R::Stale },
        { "interrupted, everything different",
          [](VerificationRun &r) {
              // Interrupted takes precedence over staleness: three mismatches that would each make
              // a passed run Stale leave it as it is.
              r.result = R::Interrupted;
              r.recipeRevision = "x";
              r.projectID.reset();
              r.snapshotDigest = "x";
          },
          R::Interrupted },
        { "stored stale", [](VerificationRun &r) { r.result = R::Stale; }, R::Stale },
        { "skipped", [](VerificationRun &r) { r.result = R::Skipped; }, R::Skipped },
    };
    for (const auto &c : cases) {
        VerificationRun run = fresh;
        c.apply(run);
        // The arguments are the current recipe revision, the snapshot and the current repository
        // root, each held against what the run recorded.
        EXPECT_EQ(run.freshness("rev", snapshot, "/r"), c.expected) << c.what;
    }
}

TEST(ReviewRecords, JsonFormsRoundTripAndDefaultTheOptionalKeys)
{
    const auto snapshot = snapshotOf({ file("b"), file("a", "d", ChangeKind::ModeChange, true) });
    const Json encoded = snapshot;
    std::vector<std::string> keys;
    for (auto it = encoded.begin(); it != encoded.end(); ++it)
        keys.push_back(it.key());
    // The keys are compared in iteration order, and this order is not alphabetical, so Json has to
    // keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{ "id", "projectID", "baselineCommit", "files", "manifestDigest", "createdAt" }));
    // Index 0 is "a", the mode change, although it was passed second: make() sorted the files
    // before encoding.
    EXPECT_EQ(encoded["files"][0]["kind"], "modeChange");
    const auto decoded = encoded.get<ChangeSnapshot>();
    EXPECT_EQ(decoded.id, snapshot.id);
    EXPECT_EQ(decoded.files, snapshot.files);
    EXPECT_EQ(decoded.createdAt, snapshot.createdAt);

    // Line counts and the executable flag may be missing and become 0, 0 and false; path, digest
    // and kind are given.
    const auto minimal = json::parse(std::string_view(R"({"path":"p","digest":"d","kind":"added"})")).get<FileDigest>();
    EXPECT_EQ(minimal, (FileDigest{ "p", "d", ChangeKind::Added, 0, 0, false }));

    // Stored records are taken as they are: no re-sorting, no digest check.
    Json unsorted = encoded;
    std::swap(unsorted["files"][0], unsorted["files"][1]);
    unsorted["manifestDigest"] = "not-a-digest";
    const auto kept = unsorted.get<ChangeSnapshot>();
    EXPECT_EQ(kept.files[0].path, "b");
    EXPECT_EQ(kept.manifestDigest, "not-a-digest");

    const auto run = json::parse(std::string_view(R"({"id":"6F1B3C0E-2F4B-4C7A-9E39-0E6C1A2B3C4D","recipeRevision":"r","snapshotDigest":"s",
        "executable":"make","argv":["test"],"workingDirectory":"/w","startedAt":1.5,"result":"passed"})"))
                             .get<VerificationRun>();
    EXPECT_FALSE(run.projectID);
    EXPECT_FALSE(run.endedAt);
    EXPECT_FALSE(run.exitCode);
    EXPECT_FALSE(run.testSummary);
    EXPECT_TRUE(run.baselineCommit.isEmpty());
    EXPECT_TRUE(run.repoRoot.isEmpty());
    EXPECT_FALSE(run.outputTruncated);
    // The recipe revision and the root text line up with the call, but the run has no project, an
    // empty baseline and another digest, so a record lacking those keys cannot pass as current.
    EXPECT_EQ(run.freshness("r", snapshot, "/w"), VerificationResult::Stale);

    const Json written = run;
    // Unset optionals are left out rather than written as null, whereas plain fields are written
    // even when empty or false. A minimal record therefore gains keys when it is saved again.
    for (const char *absent : { "endedAt", "exitCode", "testSummary", "projectID" })
        EXPECT_FALSE(written.contains(absent)) << absent;
    for (const char *present : { "treeChangedDuringRun", "output", "resolvedExecutable", "baselineCommit", "repoRoot" })
        EXPECT_TRUE(written.contains(present)) << present;

    VerificationRun full = run;
    full.projectID = kRecordsProject;
    // 2.25 has an exact binary form, so the decoded date can be compared for equality. The exit
    // code is negative to show that the sign survives.
    full.endedAt = Date::fromReferenceSeconds(2.25);
    full.exitCode = -3;
    full.testSummary = "3 passed";
    const auto back = Json(full).get<VerificationRun>();
    EXPECT_EQ(back.projectID, full.projectID);
    EXPECT_EQ(back.endedAt, full.endedAt);
    EXPECT_EQ(back.exitCode, full.exitCode);
    EXPECT_EQ(back.testSummary, full.testSummary);
}

TEST(ReviewRecords, DecodingRefusesWrongShapes)
{
    // In turn: an unknown kind, a missing digest, a string for a number and a number for a
    // boolean. The last two show that defaults cover absent optional keys, not present ones of the
    // wrong type.
    const char *bad[] = {
        R"({"path":"p","digest":"d","kind":"moved"})",
        R"({"path":"p","kind":"added"})",
        R"({"path":"p","digest":"d","kind":"added","addedLines":"3"})",
        R"({"path":"p","digest":"d","kind":"added","executable":1})",
    };
    for (const char *text : bad)
        EXPECT_THROW(json::parse(std::string_view(text)).get<FileDigest>(), DecodingError) << text;

    // Only the project id is malformed here, so the error must come from it.
    const std::string snapshot = R"({"id":"6F1B3C0E-2F4B-4C7A-9E39-0E6C1A2B3C4D","projectID":"not-a-uuid","baselineCommit":"b",
        "files":[],"manifestDigest":"m","createdAt":1})";
    EXPECT_THROW(json::parse(snapshot).get<ChangeSnapshot>(), DecodingError);
    // Here the outer record is well formed and one nested file has an unknown kind; that failure
    // reaches the caller as the same DecodingError and no partial snapshot is returned.
    const std::string badFile = R"({"id":"6F1B3C0E-2F4B-4C7A-9E39-0E6C1A2B3C4D","projectID":"6F1B3C0E-2F4B-4C7A-9E39-0E6C1A2B3C4D",
        "baselineCommit":"b","files":[{"path":"p","digest":"d","kind":"gone"}],"manifestDigest":"m","createdAt":1})";
    EXPECT_THROW(json::parse(badFile).get<ChangeSnapshot>(), DecodingError);
}
