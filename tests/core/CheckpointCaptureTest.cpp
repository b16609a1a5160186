#include "CheckpointTestSupport.h"

#include "core/checkpoint/CheckpointStoreState.h"
#include "core/git/ReviewRecords.h"
#include "core/git/SnapshotService.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "support/DiskFaults.h"
#include "support/TracedChild.h"

#include <algorithm>
#include <cstdlib>
#include <new>

using namespace corvel;
using namespace corvel::test;
using FileKind = CheckpointFile::Kind;
using Case = CheckpointStore::StoreError::Case;

namespace {

class CheckpointCapture : public CheckpointFixture
{
protected:
    void SetUp() override
    {
        CheckpointFixture::SetUp();
        initRepository(repo);
        put(QStringLiteral("tracked.txt"), "tracked\n");
        head = commitAll(repo, QStringLiteral("first"));
    }

    // Nothing of a failed capture may remain: no record, no folder, no index change.
    void expectNothingWritten(const QByteArray &indexBefore)
    {
        EXPECT_TRUE(entriesOf(data + QStringLiteral("/checkpoints")).isEmpty()) << entriesOf(data + QStringLiteral("/checkpoints")).join(u' ').toStdString();
        EXPECT_EQ(readFile(data + QStringLiteral("/checkpoints.json")), indexBefore);
    }

    QString head;
};

} // namespace

TEST_F(CheckpointCapture, RecordsFilesLinksAndAbsentPathsSortedAndDistinct)
{
    put(QStringLiteral("b.txt"), "bee");
    put(QStringLiteral("sub/a.sh"), "#!/bin/sh\n");
    setMode(at(QStringLiteral("sub/a.sh")), 0750);
    put(QStringLiteral(".env"), "TOKEN=1");
    setMode(at(QStringLiteral(".env")), 0600);
    makeLink(QStringLiteral("b.txt"), at(QStringLiteral("ln")));

    const Checkpoint c = capture({ QStringLiteral("sub/a.sh"), QStringLiteral("b.txt"), QStringLiteral("gone"), QStringLiteral("ln"),
                                   QStringLiteral("b.txt"), QStringLiteral(".env") },
                                 QStringLiteral("mine"));

    QStringList paths;
    for (const auto &f : c.files)
        paths.append(f.path);
    EXPECT_EQ(paths, QStringList({ QStringLiteral(".env"), QStringLiteral("b.txt"), QStringLiteral("gone"), QStringLiteral("ln"),
                                   QStringLiteral("sub/a.sh") }));
    EXPECT_EQ(c.files[0].permissions, 0600u);
    EXPECT_FALSE(c.files[0].executable);
    EXPECT_EQ(c.files[1].digest, sha256Hex("bee"));
    EXPECT_EQ(c.files[1].size, 3);
    EXPECT_EQ(c.files[2], CheckpointFile::absent(QStringLiteral("gone")));
    EXPECT_EQ(c.files[3], CheckpointFile::link(QStringLiteral("ln"), QStringLiteral("b.txt")));
    EXPECT_TRUE(c.files[4].executable);
    EXPECT_EQ(c.files[4].permissions, 0750u);
    EXPECT_EQ(c.label, QStringLiteral("mine"));
    EXPECT_EQ(c.baselineCommit, head);
    EXPECT_EQ(c.createdAt, clock.now());
    EXPECT_EQ(c.manifestDigest, checkpoint::manifestDigest(c.files));

    // Copies of regular files only, private to the owner.
    EXPECT_EQ(readFile(folderOf(c.id) + QStringLiteral("/sub/a.sh")), "#!/bin/sh\n");
    EXPECT_EQ(modeOf(folderOf(c.id) + QStringLiteral("/.env")), 0600u);
    EXPECT_EQ(entriesOf(folderOf(c.id)), QStringList({ QStringLiteral(".env"), QStringLiteral("b.txt"), QStringLiteral("sub") }));

    // The index holds exactly what was returned.
    reopen();
    EXPECT_EQ(store->checkpoint(c.id).result(), c);
}

TEST_F(CheckpointCapture, ExecuteFlagFollowsAnyOfTheThreeBits)
{
    put(QStringLiteral("f"), "x");
    for (const auto &[mode, executable] : { std::pair{ 0644u, false }, { 0744u, true }, { 0654u, true }, { 0645u, true } }) {
        setMode(at(QStringLiteral("f")), mode);
        const Checkpoint c = capture({ QStringLiteral("f") });
        EXPECT_EQ(c.files[0].executable, executable) << std::oct << mode;
        EXPECT_EQ(c.files[0].permissions, mode);
    }
}

TEST_F(CheckpointCapture, AnEmptyListStoresACheckpointWithoutFolder)
{
    const Checkpoint c = capture({});
    EXPECT_TRUE(c.files.isEmpty());
    EXPECT_EQ(c.manifestDigest, sha256Hex({}));
    EXPECT_FALSE(QFileInfo::exists(folderOf(c.id)));
    EXPECT_EQ(list().size(), 1);
}

TEST_F(CheckpointCapture, BaselineIsEmptyOutsideGitAndTheMarkerBeforeTheFirstCommit)
{
    // The test area lies inside this source tree's repository; the private temporary base does not.
    const QString plain = PrivateTemp::makeFolder(QStringLiteral("checkpoint-plain-"));
    writeFile(plain + QStringLiteral("/x"), "x");
    const Checkpoint outside = store->capture(projectID, plain, { QStringLiteral("x") }, {}, std::nullopt, false).result();
    files::removeAll(plain);
    EXPECT_EQ(outside.baselineCommit, QString());
    EXPECT_EQ(outside.files.size(), 1);

    const QString fresh = tmp.file(QStringLiteral("fresh"));
    initRepository(fresh);
    EXPECT_EQ(store->capture(projectID, fresh, {}, {}, std::nullopt, false).result().baselineCommit, SnapshotService::emptyTreeHash);
}

TEST_F(CheckpointCapture, RefusedPathsWriteNothing)
{
    put(QStringLiteral("dir/inner"), "x");
    makeLink(tmp.file(QStringLiteral("outside")), at(QStringLiteral("escape")));
    writeFile(tmp.file(QStringLiteral("outside")), "secret");
    makeLink(tmp.file(QStringLiteral("elsewhere")), at(QStringLiteral("through")));
    QDir().mkpath(tmp.file(QStringLiteral("elsewhere")));
    writeFile(tmp.file(QStringLiteral("elsewhere/f")), "x");

    const struct
    {
        QStringList paths;
        CheckpointStore::StoreError error;
        bool containmentAsked;
    } cases[] = {
        { { QStringLiteral("/abs"), QStringLiteral("../x") }, CheckpointStore::StoreError::pathTraversal(QStringLiteral("../x")), false },
        { { QStringLiteral("a"), QStringLiteral("") }, CheckpointStore::StoreError::pathTraversal(QString()), false },
        { { QStringLiteral("a"), QStringLiteral("escape") }, CheckpointStore::StoreError::pathTraversal(QStringLiteral("escape")), true },
        { { QStringLiteral("through/f") }, CheckpointStore::StoreError::pathTraversal(QStringLiteral("through/f")), true },
        { { QStringLiteral("tracked.txt"), QStringLiteral("dir") }, CheckpointStore::StoreError::ioError(QStringLiteral("not a file or link: dir")), true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.paths.join(u',').toStdString());
        git->containmentTests = 0;
        EXPECT_EQ(captureError(c.paths), c.error);
        EXPECT_EQ(git->containmentTests > 0, c.containmentAsked);
        expectNothingWritten({});
    }
}

TEST_F(CheckpointCapture, FileCountAndSizeLimitsAreInclusive)
{
    QStringList paths;
    for (int i = 0; i < 1001; ++i)
        paths.append(QStringLiteral("p%1").arg(i));
    EXPECT_EQ(captureError(paths), CheckpointStore::StoreError::tooManyFiles(1001));
    EXPECT_EQ(captureError(paths).description(), QStringLiteral("1001 files exceeds the 1000 cap"));
    expectNothingWritten({});
    paths.removeLast();
    EXPECT_EQ(capture(paths).files.size(), 1000);

    put(QStringLiteral("exact.bin"), QByteArray(1000000, 'x'));
    put(QStringLiteral("big.bin"), QByteArray(1000001, 'x'));
    EXPECT_EQ(capture({ QStringLiteral("exact.bin") }).files[0].size, 1000000);
    const QByteArray index = readFile(data + QStringLiteral("/checkpoints.json"));
    const QStringList folders = entriesOf(data + QStringLiteral("/checkpoints"));
    EXPECT_EQ(captureError({ QStringLiteral("exact.bin"), QStringLiteral("big.bin") }),
              CheckpointStore::StoreError::fileTooLarge(QStringLiteral("big.bin"), 1000001));
    EXPECT_EQ(entriesOf(data + QStringLiteral("/checkpoints")), folders);
    EXPECT_EQ(readFile(data + QStringLiteral("/checkpoints.json")), index);
}

TEST_F(CheckpointCapture, TotalLimitCountsEveryEntrySoFar)
{
    QStringList paths{ QStringLiteral("a-link") };
    makeLink(QStringLiteral("tracked.txt"), at(QStringLiteral("a-link")));
    for (int i = 0; i < 100; ++i) {
        const QString name = QStringLiteral("m%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        put(name, QByteArray(1000000, char('a' + i % 26)));
        paths.append(name);
    }
    const Checkpoint exact = capture(paths);
    EXPECT_EQ(exact.files.size(), 101);
    store->remove(exact.id).waitForFinished();

    put(QStringLiteral("z.txt"), "1");
    paths.append(QStringLiteral("z.txt"));
    EXPECT_EQ(captureError(paths), CheckpointStore::StoreError::totalTooLarge(102, 100000001));
    expectNothingWritten(readFile(data + QStringLiteral("/checkpoints.json")));
}

TEST_F(CheckpointCapture, AFailureAtAnyStepLeavesNothingBehind)
{
    const QStringList paths{ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") };
    for (const QString &p : paths)
        put(p, p.left(1).toUtf8());
    capture({}); // an index to keep unchanged
    const QByteArray index = readFile(data + QStringLiteral("/checkpoints.json"));
    const QList<Checkpoint> before = list();
    auto expectUnchanged = [&] {
        EXPECT_EQ(entriesOf(data + QStringLiteral("/checkpoints")), QStringList());
        EXPECT_EQ(readFile(data + QStringLiteral("/checkpoints.json")), index);
        EXPECT_EQ(list(), before);
    };
    // What the capture fails with while `hold` lives.
    auto errorWhile = [&](const auto &hold) {
        Q_UNUSED(hold);
        try {
            store->capture(projectID, repo, paths, {}, std::nullopt, false).waitForFinished();
        } catch (const CheckpointStore::StoreError &e) {
            return e.description();
        } catch (const PosixError &e) {
            return QStringLiteral("posix %1").arg(e.code());
        }
        return QStringLiteral("none");
    };

    for (const QString &victim : paths) {
        SCOPED_TRACE(victim.toStdString());
        // Another program holds the file: it cannot be opened for reading.
        {
            const HeldLease lease(at(victim));
            ASSERT_TRUE(lease.isHeld());
            EXPECT_EQ(errorWhile(lease), QStringLiteral("unreadable ") + victim);
        }
        expectUnchanged();

        // The disk fills while its copy is written, beside the others'.
        const QByteArray content = readFile(at(victim));
        put(victim, QByteArray(64, 'v'));
        {
            const FileSizeLimit full(32);
            EXPECT_EQ(errorWhile(full), QStringLiteral("posix %1").arg(EFBIG));
        }
        put(victim, content);
        expectUnchanged();
    }

    // Every copy goes in, and the disk fills while the index is written.
    {
        const FileSizeLimit full(rlim_t(index.size()));
        EXPECT_EQ(errorWhile(full), QStringLiteral("posix %1").arg(EFBIG));
    }
    expectUnchanged();

    // The first failing path in order is the one reported, whichever thread met it first.
    put(QStringLiteral("dir/x"), "x");
    put(QStringLiteral("z.bin"), QByteArray(1000001, 'z'));
    EXPECT_EQ(captureError({ QStringLiteral("z.bin"), QStringLiteral("dir"), QStringLiteral("a.txt") }),
              CheckpointStore::StoreError::ioError(QStringLiteral("not a file or link: dir")));
    expectUnchanged();
}

namespace {
const char *const kOutOfMemoryChild = "CORVEL_TEST_CHECKPOINT_OUT_OF_MEMORY";

// What this process's private memory (heap and anonymous mappings) takes now, in bytes.
rlim_t privateMemoryInUse()
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith("VmData:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) * 1024;
    return 0;
}
} // namespace

// Runs only as the child of the test below: the memory limit is the whole
// process's, and a process that runs out of it is not worth keeping.
TEST_F(CheckpointCapture, ChildRunsOutOfMemoryReadingAFile)
{
    if (!std::getenv(kOutOfMemoryChild))
        GTEST_SKIP() << "runs only as the child of AFailureOfAnotherKindReachesTheCallerAsItIs";
    const QStringList paths{ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") };
    for (const QString &p : paths)
        put(p, p.left(1).toUtf8());
    // Every thread the capture reads on is started, with memory of its own,
    // before memory runs short: only the read of the large file needs more.
    QStringList many = paths;
    for (int i = 0; i < 8; ++i) {
        put(QStringLiteral("warm%1").arg(i), "w");
        many.append(QStringLiteral("warm%1").arg(i));
    }
    const Checkpoint warm = capture(many);
    const QByteArray index = readFile(data + QStringLiteral("/checkpoints.json"));
    const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(); };
    const qsizetype open = descriptors();

    for (const QString &victim : paths) {
        SCOPED_TRACE(victim.toStdString());
        put(victim, QByteArray(CheckpointStore::maxFileBytes, 'v'));
        QString outcome = QStringLiteral("none");
        struct rlimit old = {};
        ASSERT_EQ(getrlimit(RLIMIT_DATA, &old), 0);
        struct rlimit tight = old;
        tight.rlim_cur = privateMemoryInUse() + 256 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_DATA, &tight), 0);
        try {
            store->capture(projectID, repo, paths, {}, std::nullopt, false).waitForFinished();
        } catch (const std::bad_alloc &) {
            outcome = QStringLiteral("out of memory");
        } catch (const CheckpointStore::StoreError &e) {
            outcome = e.description();
        } catch (const PosixError &e) {
            outcome = QStringLiteral("posix %1").arg(e.code());
        } catch (...) {
            outcome = QStringLiteral("another failure");
        }
        setrlimit(RLIMIT_DATA, &old);
        EXPECT_EQ(outcome, QStringLiteral("out of memory"));
        EXPECT_EQ(entriesOf(data + QStringLiteral("/checkpoints")), QStringList({ warm.id.text() }));
        EXPECT_EQ(readFile(data + QStringLiteral("/checkpoints.json")), index);
        EXPECT_EQ(descriptors(), open) << "the file that did not fit in memory is still open";
        put(victim, victim.left(1).toUtf8());
    }
}

// A failure that is not the file system's, met while a file is read (there
// is no memory left for its content), is not a file that cannot be read: it
// reaches the caller as it is, and the copies already made go.
TEST_F(CheckpointCapture, AFailureOfAnotherKindReachesTheCallerAsItIs)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator ends the process when memory runs out,
    // and its own bookkeeping does not fit under the limit either.
    GTEST_SKIP() << "memory cannot run out under the address sanitizer without ending the process";
#endif
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const RunResult child = run({ self, QStringLiteral("--gtest_filter=CheckpointCapture.ChildRunsOutOfMemoryReadingAFile") }, {},
                                { { QString::fromLatin1(kOutOfMemoryChild), QStringLiteral("1") },
                                  // A fixed threshold: each large block is mapped on its own and
                                  // returned when freed, so only the large read needs more memory.
                                  { QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.mmap_threshold=131072") } });
    EXPECT_EQ(child.status, 0) << child.out.toStdString() << child.err.toStdString();
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << child.out.toStdString();
}

namespace {
const char *const kFlushChild = "CORVEL_TEST_CHECKPOINT_FLUSH_RECORD";
} // namespace

// Runs only as the child of the test below, under strace: takes a checkpoint
// and writes where its copies went to the file the parent names.
TEST_F(CheckpointCapture, ChildTakesACheckpointForTheFlushRecord)
{
    const char *out = std::getenv(kFlushChild);
    if (!out)
        GTEST_SKIP() << "runs only as the child of CopiesAreOnDiskBeforeTheIndexNamesThem";
    put(QStringLiteral("a.txt"), "a");
    put(QStringLiteral("sub/deep/b.txt"), "b");
    const Checkpoint c = capture({ QStringLiteral("a.txt"), QStringLiteral("sub/deep/b.txt"), QStringLiteral("gone") });
    writeFile(QString::fromLocal8Bit(out), QFileInfo(folderOf(c.id)).canonicalFilePath().toUtf8());
}

// A power cut after a checkpoint was taken must not leave an index that
// names copies the disk never got: a rewind to it would find them empty or
// missing. Every copy, and every folder that holds one, is flushed before
// the rename that puts the new index in place.
TEST_F(CheckpointCapture, CopiesAreOnDiskBeforeTheIndexNamesThem)
{
    const QString where = tmp.file(QStringLiteral("where"));
    const QList<QByteArray> calls = traceChildTest(QStringLiteral("CheckpointCapture.ChildTakesACheckpointForTheFlushRecord"),
                                                   QStringLiteral("fsync,fdatasync,rename,renameat,renameat2"),
                                                   tmp.file(QStringLiteral("trace")), kFlushChild, where);
    ASSERT_FALSE(HasFailure());
    const QString folder = QString::fromUtf8(readFile(where));
    ASSERT_FALSE(folder.isEmpty());

    const auto named = std::find_if(calls.begin(), calls.end(), [](const QByteArray &line) {
        return line.contains("rename") && line.contains("/checkpoints.json\"");
    });
    ASSERT_NE(named, calls.end()) << "the index was never put in place";
    const QSet<QString> flushed = flushedIn(calls.begin(), named);
    for (const QString &path : { folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/sub/deep/b.txt"), folder + QStringLiteral("/sub/deep"),
                                 folder + QStringLiteral("/sub"), folder, QFileInfo(folder).path() })
        EXPECT_TRUE(flushed.contains(path)) << path.toStdString() << " is not on disk when the index names it";
}

TEST_F(CheckpointCapture, AnItemSwappedForALinkIsNotReadThroughIt)
{
    // Between seeing a regular file and reading it, another program puts a
    // link in its place, or in the place of its folder: what a link leads to
    // is not the file the capture saw, and what lies outside the project is
    // not the project's to copy into the store, nor to be written back into
    // the project by a rewind. Nothing outside waits between the two, so the
    // read is asked of the swapped item directly.
    const QString outside = tmp.file(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/a.txt"), "outside the project");
    put(QStringLiteral("other.txt"), "another file of the project");
    const QByteArray root = QFile::encodeName(QFileInfo(repo).canonicalFilePath());
    struct Case
    {
        const char *name;
        std::function<void()> swap;
    };
    const Case cases[] = {
        { "the file, by a link out", [&] {
             QFile::remove(at(QStringLiteral("notes/a.txt")));
             makeLink(outside + QStringLiteral("/a.txt"), at(QStringLiteral("notes/a.txt")));
         } },
        { "the file, by a link to another of the project's", [&] {
             QFile::remove(at(QStringLiteral("notes/a.txt")));
             makeLink(QStringLiteral("../other.txt"), at(QStringLiteral("notes/a.txt")));
         } },
        { "its folder", [&] {
             ASSERT_TRUE(QDir().rename(at(QStringLiteral("notes")), at(QStringLiteral("notes-moved"))));
             makeLink(outside, at(QStringLiteral("notes")));
         } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        files::removeAll(at(QStringLiteral("notes")));
        files::removeAll(at(QStringLiteral("notes-moved")));
        put(QStringLiteral("notes/a.txt"), "mine");
        struct stat st;
        EXPECT_EQ(checkpoint::readProjectFile(at(QStringLiteral("notes/a.txt")), root, st), "mine");
        c.swap();
        EXPECT_THROW(checkpoint::readProjectFile(at(QStringLiteral("notes/a.txt")), root, st), PosixError);
    }
}

TEST_F(CheckpointCapture, UnreadableProjectFileFailsTheCapture)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root from reading";
    put(QStringLiteral("locked"), "x");
    setMode(at(QStringLiteral("locked")), 0);
    EXPECT_EQ(captureError({ QStringLiteral("locked") }), CheckpointStore::StoreError::ioError(QStringLiteral("unreadable locked")));
    expectNothingWritten({});
}

TEST_F(CheckpointCapture, AFailedSaveKeepsTheListAndWhatPruningWouldHaveDropped)
{
    put(QStringLiteral("a.txt"), "a");
    for (int i = 0; i < 10; ++i)
        capture({ QStringLiteral("a.txt") });
    const QList<Checkpoint> before = list();
    const QStringList folders = entriesOf(data + QStringLiteral("/checkpoints"));

    // An index that cannot be replaced: a folder in its place.
    const QString index = data + QStringLiteral("/checkpoints.json");
    const QByteArray saved = readFile(index);
    QFile::remove(index);
    writeFile(index + QStringLiteral("/blocker"), "x");
    EXPECT_THROW(store->capture(projectID, repo, { QStringLiteral("a.txt") }, {}, std::nullopt, false).waitForFinished(), PosixError);
    EXPECT_EQ(list(), before);
    EXPECT_EQ(entriesOf(data + QStringLiteral("/checkpoints")), folders);
    EXPECT_THROW(store->remove(before.first().id).waitForFinished(), PosixError);
    EXPECT_EQ(list(), before);
    EXPECT_TRUE(QFileInfo::exists(folderOf(before.first().id)));

    files::removeAll(index);
    writeFile(index, saved);
    capture({ QStringLiteral("a.txt") });
    EXPECT_EQ(list().size(), 10);
    EXPECT_FALSE(QFileInfo::exists(folderOf(before.last().id)));
}

// ---- retention, listing and removal

TEST_F(CheckpointCapture, RetentionKeepsTheNewestTenOfEachProject)
{
    const ProjectID other = Uuid::create();
    put(QStringLiteral("a.txt"), "a");
    QList<Checkpoint> mine;
    for (int i = 0; i < 3; ++i)
        capture({ QStringLiteral("a.txt") }, QStringLiteral("other"), std::nullopt, false, other);
    for (int i = 0; i < 10; ++i)
        mine.append(capture({ QStringLiteral("a.txt") }));
    EXPECT_EQ(list().size(), 10);

    mine.append(capture({ QStringLiteral("a.txt") }));
    const QList<Checkpoint> kept = list();
    ASSERT_EQ(kept.size(), 10);
    EXPECT_EQ(kept.first(), mine.last());
    EXPECT_EQ(kept.last(), mine[1]);
    EXPECT_FALSE(store->checkpoint(mine[0].id).result());
    EXPECT_FALSE(QFileInfo::exists(folderOf(mine[0].id)));
    EXPECT_EQ(list(other).size(), 3);
}

TEST_F(CheckpointCapture, DeferredPruningKeepsTheProtectedCheckpoint)
{
    QList<Checkpoint> made;
    for (int i = 0; i < 10; ++i)
        made.append(capture({}));
    const ProjectID other = Uuid::create();
    const Checkpoint foreign = capture({}, {}, std::nullopt, false, other);

    made.append(capture({}, QStringLiteral("Before restore: x"), made[0].id, true));
    EXPECT_EQ(list().size(), 11);

    // An id of another project protects nothing here.
    CheckpointFixture::reopen();
    store->finalizeDeferredPruning(projectID, foreign.id).waitForFinished();
    EXPECT_EQ(list().size(), 10);
    EXPECT_FALSE(store->checkpoint(made[0].id).result());

    made.append(capture({}, {}, std::nullopt, true));
    store->finalizeDeferredPruning(projectID, made[1].id).waitForFinished();
    const QList<Checkpoint> kept = list();
    ASSERT_EQ(kept.size(), 10);
    EXPECT_EQ(kept.last(), made[1]);
    EXPECT_FALSE(store->checkpoint(made[2].id).result()) << "the tenth newest gives way to the protected one";
    EXPECT_EQ(list(other).size(), 1);
}

TEST_F(CheckpointCapture, EqualTimesKeepCaptureOrder)
{
    // Two checkpoints taken at the same moment, then nine later ones.
    const Checkpoint first = capture({});
    const Checkpoint second = store->capture(projectID, repo, {}, {}, std::nullopt, false).result();
    ASSERT_EQ(first.createdAt, second.createdAt);
    EXPECT_EQ(list(), QList<Checkpoint>({ first, second }));
    for (int i = 0; i < 9; ++i)
        capture({});
    const QList<Checkpoint> kept = list();
    EXPECT_EQ(kept.last(), first);
    EXPECT_FALSE(store->checkpoint(second.id).result());
}

TEST_F(CheckpointCapture, ACheckpointTakenAfterTheClockWentBackIsTheNewest)
{
    QList<Checkpoint> made;
    for (int i = 0; i < 10; ++i)
        made.append(capture({}));
    clock.setWallClockBy(-3600);
    put(QStringLiteral("a.txt"), "a");
    const Checkpoint late = capture({ QStringLiteral("a.txt") });
    QList<Checkpoint> kept = list();
    ASSERT_EQ(kept.size(), 10);
    EXPECT_EQ(kept.first().id, late.id) << "the checkpoint just taken was dropped or listed as old";
    EXPECT_TRUE(QFileInfo::exists(folderOf(late.id)));
    EXPECT_FALSE(store->checkpoint(made[0].id).result());

    // So is the undo checkpoint of a rewind, pruned once the rewind is done.
    const Checkpoint undo = capture({}, QStringLiteral("Before restore: cp"), made[5].id, true);
    store->finalizeDeferredPruning(projectID, made[5].id).waitForFinished();
    kept = list();
    ASSERT_EQ(kept.size(), 10);
    EXPECT_EQ(kept.first().id, undo.id);
    EXPECT_EQ(kept.at(1).id, late.id);
}

TEST_F(CheckpointCapture, RemovalDeletesRecordAndFolderOnce)
{
    put(QStringLiteral("a.txt"), "a");
    const Checkpoint c = capture({ QStringLiteral("a.txt") });
    writeFile(trashOf(c.id) + QStringLiteral("/1/a.txt"), "older");
    store->remove(c.id).waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(folderOf(c.id)));
    EXPECT_TRUE(QFileInfo::exists(trashOf(c.id) + QStringLiteral("/1/a.txt"))) << "the trash is the user's";
    const auto again = storeErrorOf(store->remove(c.id));
    EXPECT_EQ(again.description(), QStringLiteral("unknown checkpoint ") + c.id.text());
    reopen();
    EXPECT_TRUE(list().isEmpty());
}
