/*
 * Drives a SkillStore through real folders under a temporary directory and checks both what the
 * store answers and what it leaves on disk: skills.json and the "skills" folder with one subfolder
 * per revision. The helpers at the top build source folders, capture store errors and list
 * dot-named entries; the tests then go from opening and upgrading the file, through imports, pins,
 * trust and removal, to folder digests and recovery. Recovery happens on opening, so those tests
 * close one store, disturb its folders and open a second on the same path. The last test runs this
 * same program again as a child, stops it part-way and inspects what the next opening makes of the
 * remains.
 */
#include "core/skills/SkillStore.h"
#include "core/util/Sha256.h"
#include <QtCore/QRegularExpression>
#include "support/DiskFaults.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>

using namespace corvel;
using namespace corvel::test;

namespace {

// Overwrites both files when the folder already exists, so a second call with another note turns
// the same source into a new revision of the same skill. The note is the part that tells two
// revisions apart when a test reads notes.md back.
QString writeSkillFolder(const QString &folder, const QString &name, const QByteArray &note)
{
    writeFile(folder + QStringLiteral("/SKILL.md"), "---\nname: " + name.toUtf8() + "\ndescription: d\n---\nbody\n");
    writeFile(folder + QStringLiteral("/notes.md"), note);
    return folder;
}

// Returns the store error that f throws, for the caller to compare. If f throws nothing the test
// is marked as failed, and the CorruptLibrary value returned after that just lets the caller run
// on. An exception of another type is not caught here and ends the test.
SkillStoreError storeError(const std::function<void()> &f)
{
    try {
        f();
    } catch (const SkillStoreError &e) {
        return e;
    }
    ADD_FAILURE() << "no store error";
    return SkillStoreError(SkillStoreError::Kind::CorruptLibrary);
}

// Lists what stands in the "skills" folder under a name with a leading dot, the form used for
// staged and set-aside folders. Qt leaves such names out unless Hidden is given, and System adds
// links whose target is missing. An empty list means that no half-done step is left behind.
QStringList hiddenSkillEntries(const QString &data)
{
    return QDir(data + QStringLiteral("/skills")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

// Every revision the library lists has a whole folder: its own files, or,
// for a replacement that had not yet swapped, the folder it replaces.
void expectRevisionFoldersIntact(const QString &data, const QString &replacedDigest, const std::string &context)
{
    // Opening comes first because it finishes or undoes interrupted steps; the folders are judged
    // after that.
    SkillStore store(data);
    for (const SkillRevision &r : store.allRevisions()) {
        // A listed revision must have a directory, so the optional is read without a test.
        const QString folder = *store.revisionDirectory(r.revisionDigest);
        ASSERT_TRUE(QFileInfo(folder).isDir()) << context;
        // The digest is worked out afresh from the files on disk, not taken from the library's
        // record. An empty replacedDigest matches no computed digest, so a caller that passes one
        // accepts just the revision's own files.
        const QString found = SkillImport::revisionDigest(SkillImport::readSource(folder));
        EXPECT_TRUE(found == r.revisionDigest || found == replacedDigest) << context << " " << r.name.toStdString();
    }
}

// Three ids that differ in the last digit, so that pins of the same skill in different projects
// can be told apart.
const QString kSkillProjectA = QStringLiteral("0B6F7C1E-6A55-4B4C-9C59-1B2F2C6D0A01");
const QString kSkillProjectB = QStringLiteral("0B6F7C1E-6A55-4B4C-9C59-1B2F2C6D0A02");
const QString kSkillProjectC = QStringLiteral("0B6F7C1E-6A55-4B4C-9C59-1B2F2C6D0A03");

} // namespace

TEST(SkillStoreFile, OpeningRefusesWhatItCannotReadAndNeverRewritesIt)
{
    TempDir dir;
    {
        // Opening a path that does not exist creates the folder but no skills.json: the file
        // appears with the first change.
        SkillStore fresh(dir.file(QStringLiteral("new")));
        EXPECT_TRUE(fresh.allRevisions().isEmpty());
        EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("new"))).isDir());
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("new/skills.json"))));
    }
    const QString digest(64, u'a');
    // A complete record. The "path-key" and "upper-key" rows below use it so that the key alone is
    // at fault: a key must be a lower-case digest, since it also names a folder.
    const QByteArray record = "{\"name\":\"a\",\"description\":\"d\",\"revisionDigest\":\"" + digest.toLatin1()
                            + "\",\"fileCount\":1,\"totalBytes\":1,\"trust\":\"trusted\",\"importedAt\":1,\"reviewFlags\":[]}";
    // The first two rows both say version 2. The one with the known top-level shape is reported as
    // newer, the one whose revisions are an array as corrupt, so the shape decides before the
    // version does. "mixed-pins" puts the old pin form (a bare digest) and the object form in one
    // project, which is refused too.
    const struct
    {
        const char *name;
        QByteArray content;
        SkillStoreError::Kind kind;
    } refused[] = {
        { "newer", "{\"schemaVersion\":2,\"revisions\":{},\"history\":{},\"enabled\":{}}", SkillStoreError::Kind::NewerSchema },
        { "newer-other-shape", "{\"schemaVersion\":2,\"revisions\":[]}", SkillStoreError::Kind::CorruptLibrary },
        { "array", "[]", SkillStoreError::Kind::CorruptLibrary },
        { "no-history", "{\"revisions\":{},\"enabled\":{}}", SkillStoreError::Kind::CorruptLibrary },
        { "bad-json", "{", SkillStoreError::Kind::CorruptLibrary },
        { "bad-record", "{\"revisions\":{\"" + digest.toLatin1() + "\":{\"name\":\"a\"}},\"history\":{},\"enabled\":{}}", SkillStoreError::Kind::CorruptLibrary },
        { "path-key", "{\"revisions\":{\"../../etc\":" + record + "},\"history\":{},\"enabled\":{}}", SkillStoreError::Kind::CorruptLibrary },
        { "upper-key", "{\"revisions\":{\"" + digest.toUpper().toLatin1() + "\":" + record + "},\"history\":{},\"enabled\":{}}",
          SkillStoreError::Kind::CorruptLibrary },
        { "mixed-pins", "{\"revisions\":{},\"history\":{},\"enabled\":{\"P\":{\"a\":\"" + digest.toLatin1() + "\",\"b\":{\"digest\":\"x\"}}}}",
          SkillStoreError::Kind::CorruptLibrary },
    };
    for (const auto &r : refused) {
        const QString folder = dir.file(QString::fromLatin1(r.name));
        writeFile(folder + QStringLiteral("/skills.json"), r.content);
        const SkillStoreError e = storeError([&] { SkillStore s(folder); });
        EXPECT_EQ(e.kind(), r.kind) << r.name;
        // A corrupt library names the file at fault; a newer one carries the version found and the
        // highest one understood, here 2 and 1.
        if (r.kind == SkillStoreError::Kind::CorruptLibrary)
            EXPECT_EQ(e.text(), folder + QStringLiteral("/skills.json")) << r.name;
        else
            EXPECT_EQ(e, SkillStoreError::newerSchema(2, 1));
        // The refused file must keep its bytes, or a newer program's library would be lost by
        // opening it here.
        EXPECT_EQ(readFile(folder + QStringLiteral("/skills.json")), r.content) << r.name;
    }
}

TEST(SkillStoreFile, UpgradesOldFilesAndKeepsKeysItDoesNotKnow)
{
    TempDir dir;
    const QString data = dir.file(QStringLiteral("data"));
    const QString source = writeSkillFolder(dir.file(QStringLiteral("src")), QStringLiteral("a"), "one");
    QString digest;
    {
        SkillStore s(data);
        digest = s.importSkill(source).revisionDigest;
    }
    // Turns a file just written by the store into one of the older form: no schemaVersion, and a
    // pin that is a bare digest string instead of an object. Two keys the store has no meaning for
    // are added, one at the top and one inside a revision.
    Json doc = json::parse(readFile(data + QStringLiteral("/skills.json")));
    doc.erase("schemaVersion");
    doc["future"] = { { "x", 1 } };
    doc["revisions"][digest.toStdString()]["rating"] = 5;
    doc["enabled"] = { { kSkillProjectA.toStdString(), { { "a", digest.toStdString() } } } };
    writeFile(data + QStringLiteral("/skills.json"), QByteArray::fromStdString(doc.dump()));

    {
        SkillStore s(data);
        // Read before any operation on the store, so the upgrade seen here was written by opening
        // alone.
        const Json upgraded = json::parse(readFile(data + QStringLiteral("/skills.json")));
        EXPECT_EQ(upgraded["schemaVersion"], 1);
        EXPECT_EQ(upgraded["enabled"][kSkillProjectA.toStdString()]["a"]["digest"], digest.toStdString());
        // The old form did not say what the trust was when the skill was enabled. The upgrade
        // leaves that open rather than filling in a value, and the pin read through the store has
        // it empty as well.
        EXPECT_FALSE(upgraded["enabled"][kSkillProjectA.toStdString()]["a"].contains("trustAtEnable"));
        const auto pin = s.pinnedRevision(kSkillProjectA, QStringLiteral("a"));
        ASSERT_TRUE(pin);
        EXPECT_FALSE(pin->trustAtEnable);

        const QString second = s.importSkill(writeSkillFolder(dir.file(QStringLiteral("src2")), QStringLiteral("b"), "two")).revisionDigest;
        // An import and a removal each save the file again. The unknown top-level key must come
        // through both, while the removed revision's record goes as a whole, its unknown "rating"
        // included.
        s.removeRevision(digest);
        const Json saved = json::parse(readFile(data + QStringLiteral("/skills.json")));
        EXPECT_EQ(saved["future"]["x"], 1);
        EXPECT_FALSE(saved["revisions"].contains(digest.toStdString()));
        EXPECT_TRUE(saved["revisions"].contains(second.toStdString()));
        // Written with sorted keys, since the file existed at open.
        const QByteArray bytes = readFile(data + QStringLiteral("/skills.json"));
        EXPECT_LT(bytes.indexOf("\"enabled\""), bytes.indexOf("\"future\""));
    }
    {
        // A store that loads the saved file and changes it again must still carry the unknown key
        // along. Revision "b" is the one left, so it is the first in the list.
        SkillStore s(data);
        s.setTrust(QStringLiteral("b"), s.allRevisions().first().revisionDigest, SkillTrust::Trusted);
        EXPECT_EQ(json::parse(readFile(data + QStringLiteral("/skills.json")))["future"]["x"], 1);
    }
}

// The library handed out when no other can be opened is a temporary one:
// its folder goes with the store. A library opened on a folder stays.
TEST(SkillStoreFile, ATemporaryLibraryGoesWithItsStoreAndAnOpenedOneStays)
{
    // The path is copied before the store is destroyed, since the store cannot be asked for it
    // afterwards.
    auto temporary = SkillStore::nonThrowingTemporary();
    const QString folder = temporary->directory();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    temporary.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));

    TempDir dir;
    const QString kept = dir.file(QStringLiteral("library"));
    // Opens the library and destroys the store at once, with nothing imported, so even an empty
    // opened folder is kept.
    std::make_unique<SkillStore>(kept).reset();
    EXPECT_TRUE(QFileInfo(kept).isDir());
}

TEST(SkillStoreOperations, PinsTrustHistoryAndRemoval)
{
    using K = SkillStoreError::Kind;
    TempDir dir;
    // A clock moved by hand: the first import happens at 100 seconds, the later ones at 105, so a
    // re-import that stamped a new time would show.
    ManualClock clock(Date::fromReferenceSeconds(100));
    SkillStore s(dir.file(QStringLiteral("data")), clock);
    const QString src = dir.file(QStringLiteral("src"));
    const SkillRevision first = s.importSkill(writeSkillFolder(src, QStringLiteral("a"), "one"));
    clock.advance(std::chrono::seconds(5));
    const QByteArray fileBefore = readFile(dir.file(QStringLiteral("data/skills.json")));
    // The source is unchanged, so this import finds the revision it already has. It returns the
    // first record with its time of 100 seconds and leaves the file byte for byte as it was.
    const SkillRevision again = s.importSkill(src);
    EXPECT_EQ(again.importedAt, first.importedAt);
    EXPECT_EQ(readFile(dir.file(QStringLiteral("data/skills.json"))), fileBefore);

    // Same folder and same name, but the note is now "two". That gives a second revision in the
    // history of "a" and moves latestDigest to it.
    const SkillRevision second = s.importSkill(writeSkillFolder(src, QStringLiteral("a"), "two"));
    const SkillRevision other = s.importSkill(writeSkillFolder(dir.file(QStringLiteral("b")), QStringLiteral("b"), "b"));
    EXPECT_EQ(s.latestDigest(QStringLiteral("a")), second.revisionDigest);
    ASSERT_EQ(s.history(QStringLiteral("a")).size(), 2);
    EXPECT_EQ(s.allRevisions().first().revisionDigest, first.revisionDigest);

    // Without a digest, enable pins the latest revision, here "two", and notes its trust at that
    // moment.
    s.enable(kSkillProjectA, QStringLiteral("a"));
    EXPECT_EQ(s.pinnedRevision(kSkillProjectA, QStringLiteral("a"))->digest, second.revisionDigest);
    EXPECT_EQ(s.pinnedRevision(kSkillProjectA, QStringLiteral("a"))->trustAtEnable, SkillTrust::Unreviewed);
    // The three refusals differ: a revision that exists but belongs to another skill, a skill name
    // that is not known, and a digest that no revision has. With the unknown name the digest given
    // is a real one, so the name decides the error.
    EXPECT_EQ(storeError([&] { s.enable(kSkillProjectA, QStringLiteral("a"), other.revisionDigest); }), SkillStoreError::mismatched(QStringLiteral("a"), other.revisionDigest));
    EXPECT_EQ(storeError([&] { s.enable(kSkillProjectA, QStringLiteral("zz"), other.revisionDigest); }).kind(), K::UnknownSkill);
    EXPECT_EQ(storeError([&] { s.enable(kSkillProjectA, QStringLiteral("a"), QString(64, u'0')); }).kind(), K::UnknownRevision);

    s.enable(kSkillProjectB, QStringLiteral("a"));
    s.enable(kSkillProjectC, QStringLiteral("a"), first.revisionDigest);
    // Projects A and B have the latest revision pinned and C the first one. Making the latest
    // untrusted drops the pins on exactly that revision and returns the projects that lost them: A
    // and B, but not C. The list is sorted so that the comparison does not rest on its order.
    QStringList revoked = s.setTrust(QStringLiteral("a"), second.revisionDigest, SkillTrust::Untrusted);
    revoked.sort();
    EXPECT_EQ(revoked, (QStringList{ kSkillProjectA, kSkillProjectB }));
    EXPECT_FALSE(s.pinnedRevision(kSkillProjectA, QStringLiteral("a")));
    EXPECT_EQ(s.pinnedRevision(kSkillProjectC, QStringLiteral("a"))->digest, first.revisionDigest);
    // The project that lost its only pin keeps its map, now empty.
    EXPECT_EQ(json::parse(readFile(dir.file(QStringLiteral("data/skills.json"))))["enabled"][kSkillProjectA.toStdString()], Json::object());
    // An untrusted revision cannot be enabled by naming its digest either. Raising its trust again
    // revokes nothing, so the list returned is empty.
    EXPECT_EQ(storeError([&] { s.enable(kSkillProjectA, QStringLiteral("a"), second.revisionDigest); }).kind(), K::UntrustedSkill);
    EXPECT_TRUE(s.setTrust(QStringLiteral("a"), second.revisionDigest, SkillTrust::Trusted).isEmpty());

    // disable answers with the digest that was pinned, or with nothing when the project had no
    // such pin.
    EXPECT_FALSE(s.disable(kSkillProjectB, QStringLiteral("nothing")));
    EXPECT_EQ(s.disable(kSkillProjectC, QStringLiteral("a")), first.revisionDigest);

    s.enable(kSkillProjectA, QStringLiteral("b"));
    // Digests are compared as written: the upper-case spelling of a stored digest is unknown.
    EXPECT_EQ(storeError([&] { s.removeRevision(other.revisionDigest.toUpper()); }).kind(), K::UnknownRevision);
    s.removeRevision(other.revisionDigest);
    // Removing a revision does not take away the pins on it. The pin stays and is marked stale,
    // and enabledSkills leaves it out, so a project can still tell that something it used is gone.
    EXPECT_TRUE(s.pinnedRevision(kSkillProjectA, QStringLiteral("b"))->stale);
    EXPECT_TRUE(s.enabledSkills(kSkillProjectA).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("data/skills/")) + other.revisionDigest));
    EXPECT_FALSE(s.revisionDirectory(other.revisionDigest));
    // A removal sets the folder aside under a dot name first. After a removal that went through,
    // that folder must be gone as well.
    EXPECT_TRUE(hiddenSkillEntries(dir.file(QStringLiteral("data"))).isEmpty());
}

TEST(SkillStoreOperations, AFailedSaveLeavesStateFileAndFolderAsTheyWere)
{
    TempDir dir;
    SkillStore s(dir.file(QStringLiteral("data")));
    const SkillRevision r = s.importSkill(writeSkillFolder(dir.file(QStringLiteral("src")), QStringLiteral("a"), "one"));
    const QString other = writeSkillFolder(dir.file(QStringLiteral("src2")), QStringLiteral("c"), "c");
    const QByteArray before = readFile(dir.file(QStringLiteral("data/skills.json")));
    // Returns the error number of the failed system call, or 0 if nothing was thrown, which then
    // fails the comparison with EFBIG. Other exceptions pass through.
    const auto saveError = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const PosixError &e) {
            return e.code();
        }
        return 0;
    };
    {
        // The skill's own files fit below the limit; every form of the
        // library's file, even with no revision left in it, is larger.
        test::FileSizeLimit full(40);
        // Each of the four calls must report the failed write itself and not hide it. Writing past
        // a file-size limit gives EFBIG.
        EXPECT_EQ(saveError([&] { s.enable(kSkillProjectA, QStringLiteral("a")); }), EFBIG);
        EXPECT_EQ(saveError([&] { s.setTrust(QStringLiteral("a"), r.revisionDigest, SkillTrust::Untrusted); }), EFBIG);
        EXPECT_EQ(saveError([&] { s.removeRevision(r.revisionDigest); }), EFBIG);
        // The SKILL.md of "c" is 36 bytes and its note 1 byte, both under the limit of 40. The
        // skill can therefore be copied in full, and the failure comes at the save, when there is
        // already a folder to clean up.
        EXPECT_EQ(saveError([&] { s.importSkill(other); }), EFBIG);
    }
    // The same store object is asked, so this checks that its state in memory went back too. A
    // change kept there would be written by the next save that succeeds.
    EXPECT_FALSE(s.pinnedRevision(kSkillProjectA, QStringLiteral("a")));
    EXPECT_EQ(s.allRevisions().size(), 1);
    EXPECT_EQ(s.allRevisions().first().trust, SkillTrust::Unreviewed);
    EXPECT_FALSE(s.latestDigest(QStringLiteral("c")));
    // The failed removal may have moved the folder; it must be back under its own name with its
    // files.
    EXPECT_EQ(readFile(*s.revisionDirectory(r.revisionDigest) + QStringLiteral("/notes.md")), "one");
    EXPECT_TRUE(hiddenSkillEntries(dir.file(QStringLiteral("data"))).isEmpty());
    EXPECT_EQ(readFile(dir.file(QStringLiteral("data/skills.json"))), before);
}

TEST(SkillStoreDigest, FolderDigestRules)
{
    TempDir dir;
    const QString f = dir.file(QStringLiteral("f"));
    QDir().mkpath(f);
    // A folder without files gives the digest of no bytes at all, not an empty optional. The
    // optional is empty when there is nothing to digest, as for the plain file below, or when a
    // limit is passed.
    EXPECT_EQ(SkillStore::directoryDigest(f), Sha256::hex(QByteArray()));
    writeFile(dir.file(QStringLiteral("plain")), "x");
    EXPECT_FALSE(SkillStore::directoryDigest(dir.file(QStringLiteral("plain"))));
    writeFile(f + QStringLiteral("/a"), "a");
    QFile::link(QStringLiteral("a"), f + QStringLiteral("/l"));
    const auto base = SkillStore::directoryDigest(f);
    // The macOS side files and an empty folder do not count. Copying a skill through the Finder
    // must not make it look changed.
    writeFile(f + QStringLiteral("/.DS_Store"), "junk");
    writeFile(f + QStringLiteral("/._a"), "junk");
    QDir().mkpath(f + QStringLiteral("/empty"));
    EXPECT_EQ(SkillStore::directoryDigest(f), base);
    // The link keeps its name and only its target changes from "a" to "b", so the target is part
    // of what is digested.
    QFile::remove(f + QStringLiteral("/l"));
    QFile::link(QStringLiteral("b"), f + QStringLiteral("/l"));
    EXPECT_NE(SkillStore::directoryDigest(f), base);

    // The limit on the number of files is inclusive: 1000 empty files are digested, the 1001st
    // makes the result empty. The files have no bytes, so the size limit plays no part.
    const QString many = dir.file(QStringLiteral("many"));
    for (int i = 0; i < 1000; ++i)
        writeFile(many + QStringLiteral("/%1").arg(i), "");
    EXPECT_TRUE(SkillStore::directoryDigest(many));
    writeFile(many + QStringLiteral("/x"), "");
    EXPECT_FALSE(SkillStore::directoryDigest(many));

    // The size limit is inclusive too: 5000000 + 5000000 = 10000000 bytes are digested, and one
    // byte more is refused. Three files are far below the limit on their number.
    const QString big = dir.file(QStringLiteral("big"));
    writeFile(big + QStringLiteral("/a"), QByteArray(5000000, 'a'));
    writeFile(big + QStringLiteral("/b"), QByteArray(5000000, 'b'));
    EXPECT_TRUE(SkillStore::directoryDigest(big));
    writeFile(big + QStringLiteral("/c"), "c");
    EXPECT_FALSE(SkillStore::directoryDigest(big));
}

// The host copy of a skill is digested on the main thread, whatever its
// nesting; a deep tree must not run the walk out of stack.
TEST(SkillStoreDigest, ADeeplyNestedFolderIsDigested)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("deep"));
    QString leaf = root;
    for (int i = 0; i < 400; ++i)
        leaf += QStringLiteral("/d");
    // The file lies 400 folders down, and changing its three bytes must change the digest of the
    // root. This shows that the walk reaches the bottom instead of stopping early.
    writeFile(leaf + QStringLiteral("/x"), "one");
    const auto first = SkillStore::directoryDigest(root);
    ASSERT_TRUE(first);
    writeFile(leaf + QStringLiteral("/x"), "two");
    EXPECT_NE(SkillStore::directoryDigest(root), first);

    // The import walks the same tree, and digests its copy when it replaces
    // an altered revision folder.
    writeFile(root + QStringLiteral("/SKILL.md"), "---\nname: deep\ndescription: d\n---\n");
    SkillStore store(dir.file(QStringLiteral("store")));
    const SkillRevision revision = store.importSkill(root);
    // Alters the stored copy behind the store's back. The next import finds the same revision
    // digest but a folder that no longer matches it, so it puts a fresh copy in place; the first
    // three characters then are the "---" of the source again.
    writeFile(*store.revisionDirectory(revision.revisionDigest) + QStringLiteral("/SKILL.md"), "tampered");
    EXPECT_EQ(store.importSkill(root).revisionDigest, revision.revisionDigest);
    EXPECT_EQ(readFile(*store.revisionDirectory(revision.revisionDigest) + QStringLiteral("/SKILL.md")).left(3), "---");
}

// The host's copy of a skill is whatever folder the agent CLI names, nested
// however deep; the screen digests it on its own thread, whose stack must not
// run out on the way down.
TEST(SkillStoreDigest, AFolderNestedDeeperThanAThreadsStackRoomIsDigestedWithoutACrash)
{
    // Each level of the walk holds its folder open.
    constexpr int depth = 1000;
    // With one open folder per level the walk needs more than 1000 descriptors at once, about as
    // many as a common limit of 1024 allows. Where there is no room the test is skipped, as a
    // failure would say nothing about the stack.
    const OpenFilesForDepth openFiles(depth);
    if (!openFiles.roomy())
        GTEST_SKIP() << "the open-file limit is below the depth of the tree";

    TempDir dir;
    // Holds the same single file as the deep tree but no subfolders, and so gives the digest to
    // expect for it.
    const QString flat = dir.file(QStringLiteral("flat"));
    writeFile(flat + QStringLiteral("/SKILL.md"), "---\nname: deep\ndescription: d\n---\n");
    const QString deep = dir.file(QStringLiteral("deep"));
    writeFile(deep + QStringLiteral("/SKILL.md"), "---\nname: deep\ndescription: d\n---\n");
    QString leaf = deep;
    for (int i = 0; i < depth; ++i)
        leaf += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(leaf));

    // A small stack, so that a walk whose use of it grows with the depth
    // runs out long before the bottom.
    std::optional<QString> digest;
    std::unique_ptr<QThread> thread(QThread::create([&] { digest = SkillStore::directoryDigest(deep); }));
    // The size must be set before start to take effect. 128 KiB over 1000 levels leaves about 131
    // bytes a level, too little for a walk that calls itself once per folder.
    thread->setStackSize(128 * 1024);
    thread->start();
    // The thread writes to digest by reference, so the value may be read only after the wait has
    // succeeded.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    // Folders give no lines of their own: the empty chain leaves the digest
    // of the one file.
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest, SkillStore::directoryDigest(flat));

    // A file at the bottom is reached and counted.
    writeFile(leaf + QStringLiteral("/x"), "x");
    // Cleared so that the first run's result cannot pass for the second's.
    digest.reset();
    thread.reset(QThread::create([&] { digest = SkillStore::directoryDigest(deep); }));
    thread->setStackSize(128 * 1024);
    thread->start();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    ASSERT_TRUE(digest);
    EXPECT_NE(digest, SkillStore::directoryDigest(flat));
}

TEST(SkillStoreRecovery, OpeningFinishesOrUndoesSetAsideFolders)
{
    TempDir dir;
    // Ends the names of staged and set-aside folders. The recovery recognises such a name only
    // when it closes with a UUID.
    const QString token = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // One state an interrupted run may leave in the "skills" folder, and what the next opening
    // must make of it.
    struct Case
    {
        // Also names the case's data folder; the loop below compares it with "not ours".
        const char *name;
        // Arranges the "skills" folder around the stored revision R.
        std::function<void(const QString &skills, const QString &r, const QString &stagedFolder, const QString &s)> arrange;
        // False when opening must throw; the check is then not called and may be null.
        bool opens;
        // What must hold afterwards.
        std::function<void(const QString &skills, const QString &r)> check;
    };
    const QString u = token;
    const Case cases[] = {
        { "swap interrupted",
          [&](const QString &sk, const QString &r, const QString &st, const QString &s) {
              // The names carry the meaning: ".replaced-" and ".importing-", then the revision's
              // digest, the staged copy's digest and the token. Here the old folder is aside and
              // the new one not yet in place, so opening finishes the swap and "staged" is read
              // back.
              QFile::rename(sk + u'/' + r, sk + QStringLiteral("/.replaced-") + r + u'-' + s + u'-' + u);
              QFile::rename(st, sk + QStringLiteral("/.importing-") + r + u'-' + s + u'-' + u);
          },
          true, [](const QString &sk, const QString &r) { EXPECT_EQ(readFile(sk + u'/' + r + QStringLiteral("/notes.md")), "staged"); } },
        { "staged twin wrong",
          [&](const QString &sk, const QString &r, const QString &st, const QString &) {
              // The same state, but the digest in the names is not that of the staged files. The
              // staged copy cannot be proved whole, so opening refuses instead of putting it in
              // place.
              QFile::rename(sk + u'/' + r, sk + QStringLiteral("/.replaced-") + r + u'-' + QString(64, u'0') + u'-' + u);
              QFile::rename(st, sk + QStringLiteral("/.importing-") + r + u'-' + QString(64, u'0') + u'-' + u);
          },
          false, nullptr },
        { "link at target",
          [&](const QString &sk, const QString &r, const QString &st, const QString &s) {
              QFile::rename(sk + u'/' + r, sk + QStringLiteral("/.replaced-") + r + u'-' + s + u'-' + u);
              QFile::rename(st, sk + QStringLiteral("/.importing-") + r + u'-' + s + u'-' + u);
              // A dangling link stands where the revision's folder belongs. It must not count as
              // the folder; the recovery replaces it with the staged copy.
              QFile::link(QStringLiteral("/nowhere"), sk + u'/' + r);
          },
          true, [](const QString &sk, const QString &r) { EXPECT_EQ(readFile(sk + u'/' + r + QStringLiteral("/notes.md")), "staged"); } },
        { "swap completed",
          [&](const QString &sk, const QString &r, const QString &st, const QString &s) {
              // The revision's folder is in place, so the swap counts as done. The folder keeps
              // its note "one", and both dot-named leftovers go, the staged copy included.
              QDir().mkpath(sk + QStringLiteral("/.replaced-") + r + u'-' + s + u'-' + u);
              QFile::rename(st, sk + QStringLiteral("/.importing-") + r + u'-' + s + u'-' + u);
          },
          true, [](const QString &sk, const QString &r) { EXPECT_EQ(readFile(sk + u'/' + r + QStringLiteral("/notes.md")), "one"); } },
        { "removal not written",
          [&](const QString &sk, const QString &r, const QString &, const QString &) {
              // The library still lists the revision, so the removal was never saved and the
              // folder is moved back.
              QFile::rename(sk + u'/' + r, sk + QStringLiteral("/.removing-") + r + u'-' + u);
          },
          true, [](const QString &sk, const QString &r) { EXPECT_EQ(readFile(sk + u'/' + r + QStringLiteral("/notes.md")), "one"); } },
        { "removal and folder back",
          [&](const QString &sk, const QString &r, const QString &, const QString &) {
              // The folder is in place and a set-aside one exists beside it. The one in place wins
              // and the other is deleted.
              QDir().mkpath(sk + QStringLiteral("/.removing-") + r + u'-' + u);
          },
          true, [](const QString &sk, const QString &r) { EXPECT_EQ(readFile(sk + u'/' + r + QStringLiteral("/notes.md")), "one"); } },
        { "not ours",
          [&](const QString &sk, const QString &r, const QString &, const QString &) {
              // Three names that come close to the pattern: an upper-case digest, an ending that
              // is not a UUID, and a staged name without digests. None was made by the store, so
              // all three must still be there after opening.
              QDir().mkpath(sk + QStringLiteral("/.removing-") + r.toUpper() + u'-' + u);
              QDir().mkpath(sk + QStringLiteral("/.removing-") + r + QStringLiteral("-not-a-uuid"));
              QDir().mkpath(sk + QStringLiteral("/.importing-") + u);
          },
          true, [](const QString &sk, const QString &) { EXPECT_EQ(hiddenSkillEntries(QFileInfo(sk).path()).size(), 3); } },
    };
    for (const Case &c : cases) {
        const QString data = dir.file(QString::fromLatin1(c.name));
        QString r;
        {
            // The store is closed before the folders are moved about, so that what follows depends
            // on the next opening alone.
            SkillStore s(data);
            r = s.importSkill(writeSkillFolder(data + QStringLiteral("-src"), QStringLiteral("a"), "one")).revisionDigest;
        }
        const QString skills = data + QStringLiteral("/skills");
        const QString staged = data + QStringLiteral("-staged");
        // The staged copy has the same skill name but the note "staged", while the imported one
        // says "one". Reading notes.md therefore tells which folder ended up in place.
        writeSkillFolder(staged, QStringLiteral("a"), "staged");
        const QString s = *SkillStore::directoryDigest(staged);
        c.arrange(skills, r, staged, s);
        if (!c.opens) {
            const SkillStoreError e = storeError([&] { SkillStore reopened(data); });
            EXPECT_EQ(e.text(), QStringLiteral("interrupted import for %1 has no valid staged bytes").arg(r)) << c.name;
            continue;
        }
        // The recovery runs in this constructor; the check looks at its result.
        SkillStore reopened(data);
        c.check(skills, r);
        if (QString::fromLatin1(c.name) != QStringLiteral("not ours")) {
            EXPECT_TRUE(hiddenSkillEntries(data).isEmpty()) << c.name << " " << hiddenSkillEntries(data).join(u' ').toStdString();
        }
    }

    // The removal was written: the set-aside folder goes.
    const QString data = dir.file(QStringLiteral("written"));
    { SkillStore s(data); }
    // The mirror of "removal not written": no revision has this digest, so the library was saved
    // without it and deleting the folder is all that remains.
    QDir().mkpath(data + QStringLiteral("/skills/.removing-") + QString(64, u'c') + u'-' + token);
    SkillStore reopened(data);
    EXPECT_TRUE(hiddenSkillEntries(data).isEmpty());
}

namespace {
// The parent hands the child its library and its operation through these environment variables.
const char *const kSkillCrashData = "CORVEL_TEST_SKILL_DATA";
const char *const kSkillCrashOp = "CORVEL_TEST_SKILL_OP";

// A library with revision "a" (folder altered on disk, so a re-import
// replaces it) and revision "b"; the source of "a" is data + "-src".
QString arrangeSkillCrashLibrary(const TempDir &dir, const QString &name)
{
    const QString data = dir.file(name);
    SkillStore s(data);
    const SkillRevision a = s.importSkill(writeSkillFolder(data + QStringLiteral("-src"), QStringLiteral("a"), "one"));
    s.importSkill(writeSkillFolder(data + QStringLiteral("-b"), QStringLiteral("b"), "b"));
    // Without this change a re-import would find nothing to do and the child would replace no
    // folder. The library's record is left alone, so the revision is still listed under its first
    // digest.
    writeFile(*s.revisionDirectory(a.revisionDigest) + QStringLiteral("/notes.md"), "tampered");
    return data;
}

// The digest of the altered folder as it now lies on disk, which differs from the one it is stored
// under. After a stop the matrix accepts this folder as the old one that was not yet replaced.
QString tamperedSkillDigest(const QString &data)
{
    SkillStore s(data);
    return SkillImport::revisionDigest(SkillImport::readSource(*s.revisionDirectory(s.history(QStringLiteral("a")).first().revisionDigest)));
}
} // namespace

// Replaces or removes revision "a" of the library the crash matrix below
// arranged; only the matrix starts it, in a child it kills part-way.
TEST(SkillStoreCrash, ChildChangesTheLibrary)
{
    // An ordinary run of all tests comes through here as well and has no library set, so it must
    // skip.
    const char *data = std::getenv(kSkillCrashData);
    if (!data)
        GTEST_SKIP() << "runs only as the child of the crash matrix";
    SkillStore s(QString::fromLocal8Bit(data));
    if (QString::fromLatin1(std::getenv(kSkillCrashOp)) == QStringLiteral("replace"))
        s.importSkill(QString::fromLocal8Bit(data) + QStringLiteral("-src"));
    else
        s.removeRevision(s.history(QStringLiteral("a")).first().revisionDigest);
}

// The child runs under strace, which refuses the chosen system call and
// kills the child on it: the library is left as a crash at that moment
// leaves it. Every folder move is a rename and every deletion an unlink or
// rmdir, so killing at each of them in turn visits every state on disk
// the two operations pass through.
TEST(SkillStoreCrash, AStopAtAnyFolderStepIsRecoveredAtTheNextOpening)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is missing (scripts/setup.sh installs it)";
    // The path of this test program itself, so that the child is the same build, narrowed to one
    // test by the filter.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // LeakSanitizer's check at exit needs ptrace, which a traced process
    // cannot have; in a sanitized build the child goes without it.
    const QString sanitizer = qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0");
    for (const QString &op : { QStringLiteral("replace"), QStringLiteral("remove") }) {
        // A replacement names its staged copy, sets the old folder aside and
        // swaps; a removal sets the folder aside and saves the library's file.
        const int moves = op == QStringLiteral("replace") ? 3 : 2;
        // The two groups of calls are stopped in separate rounds, each counted from 1.
        for (const QString &calls : { QStringLiteral("rename"), QStringLiteral("unlink,rmdir") }) {
            int stops = 0;
            for (int n = 1;; ++n) {
                // The loop has no end of its own besides a child that finishes; the bound turns a
                // child that is killed every time into a failure.
                ASSERT_LE(n, 50) << op.toStdString() << " never finished";
                // Each stop spoils the library, so every n starts from a newly arranged one.
                TempDir dir;
                const QString data = arrangeSkillCrashLibrary(dir, QStringLiteral("d"));
                // Must be taken before the child runs, since the child replaces or removes the
                // altered folder.
                const QString tampered = tamperedSkillDigest(data);
                // For n = 2 in the first round the argument reads
                // "inject=rename:error=EIO:signal=KILL:when=2": the first rename goes through and
                // the second is refused and kills the child. The trace itself is thrown away.
                const RunResult child = run({ strace, QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QStringLiteral("-e"), QStringLiteral("trace=") + calls,
                                              QStringLiteral("-e"), QStringLiteral("inject=%1:error=EIO:signal=KILL:when=%2").arg(calls).arg(n),
                                              self, QStringLiteral("--gtest_filter=SkillStoreCrash.ChildChangesTheLibrary") },
                                            {},
                                            { { QString::fromLatin1(kSkillCrashData), data },
                                              { QString::fromLatin1(kSkillCrashOp), op },
                                              { QStringLiteral("ASAN_OPTIONS"), sanitizer } });
                // A kill shows as status 128 + 9 = 137. Status 0 means the child made fewer than n
                // such calls and ran to its end; any other status is a failure in the child
                // itself.
                const bool stopped = child.status == 128 + SIGKILL;
                const std::string context = op.toStdString() + (stopped ? " stopped at " + calls.toStdString() + " #" + std::to_string(n) : " not stopped");
                ASSERT_TRUE(stopped || child.status == 0) << context << " status " << child.status << child.out.toStdString() << child.err.toStdString();
                // After a stop the altered folder is still acceptable, because the change may not
                // have taken hold. After a full run the empty digest rules it out, so a finished
                // replacement must have put the right files in place.
                expectRevisionFoldersIntact(data, stopped ? tampered : QString(), context);
                SkillStore reopened(data);
                // The opening inside the helper has already recovered the library. No folder set
                // aside by a swap or a removal may be left after it.
                for (const QString &e : hiddenSkillEntries(data))
                    EXPECT_FALSE(e.startsWith(QStringLiteral(".replaced-")) || e.startsWith(QStringLiteral(".removing-"))) << context << " " << e.toStdString();
                // Neither operation touches "b", so it must survive each stop.
                EXPECT_EQ(reopened.history(QStringLiteral("b")).size(), 1) << context;
                if (!stopped) {
                    // A finished replacement keeps the single revision, as the same source gives
                    // the same digest; a finished removal leaves the skill without history.
                    EXPECT_EQ(reopened.history(QStringLiteral("a")).size(), op == QStringLiteral("replace") ? 1 : 0) << context;
                    break;
                }
                ++stops;
            }
            // Guards the test itself. If the stops had no effect, the first child would finish and
            // the loop would pass without testing anything; for a replacement at least n = 1, 2
            // and 3 must each have stopped it.
            if (calls == QStringLiteral("rename"))
                EXPECT_GE(stops, moves) << op.toStdString();
            else
                EXPECT_GE(stops, 1) << op.toStdString();
        }
    }
}
