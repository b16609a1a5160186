#include "core/git/SnapshotService.h"
#include "core/git/WorkingTreeProbes.h"

#include "GitTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;
using ServiceError = SnapshotService::ServiceError;

namespace {

QString digestOf(const QByteArray &bytes)
{
    return sha256Hex(bytes);
}

const FileDigest *find(const QList<FileDigest> &files, const QString &path)
{
    for (const FileDigest &f : files)
        if (f.path == path)
            return &f;
    return nullptr;
}

void symlink(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

} // namespace

TEST(SnapshotCapture, OutsideAnyRepositoryEveryOperationSaysSo)
{
    GitFixture f(false);
    OutsideDir outside;
    const auto service = f.service();
    const auto expected = ServiceError::notAGitRepository(outside.path);
    EXPECT_EQ(thrown<ServiceError>([&] { service.baselineCommit(outside.path); }), expected);
    EXPECT_EQ(thrown<ServiceError>([&] { service.changedPaths(outside.path); }), expected);
    EXPECT_EQ(thrown<ServiceError>([&] { service.capture(Uuid::create(), outside.path, {}, ReviewBoundaryState::Stable); }),
              expected);
    ChangeSnapshot snapshot;
    EXPECT_EQ(thrown<ServiceError>([&] { service.liveMatches(snapshot, outside.path); }), expected);
    // The boundary is checked before git is asked anything.
    EXPECT_THROW(service.capture(Uuid::create(), outside.path, {}, ReviewBoundaryState::WriterActive), SnapshotError);
}

TEST(SnapshotCapture, RepositoryWithoutCommits)
{
    GitFixture f(false);
    writeFile(f.file("src/main.c"), "int main;\n");
    writeFile(f.file("gone.txt"), "will be deleted\n");
    writeFile(f.file("tool.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(f.file("tool.sh")).constData(), 0755);
    git(f.repo, { "add", "src/main.c", "gone.txt", "tool.sh" });
    QFile::remove(f.file("gone.txt"));
    writeFile(f.file("notes/draft.md"), "a\nb");
    const auto service = f.service();

    EXPECT_EQ(service.baselineCommit(f.repo), SnapshotService::emptyTreeHash);
    EXPECT_EQ(SnapshotService::emptyTreeHash, "4b825dc6061766c5667b19b913daa3537d8f95c28");
    EXPECT_EQ(service.changedPaths(f.repo), QStringList({ "gone.txt", "notes/draft.md", "src/main.c", "tool.sh" }));

    const auto files = service.candidateFiles(f.repo, SnapshotService::emptyTreeHash);
    ASSERT_EQ(files.size(), 4);
    EXPECT_EQ(*find(files, "src/main.c"), (FileDigest{ "src/main.c", digestOf("int main;\n"), ChangeKind::Added, 1, 0, false }));
    EXPECT_EQ(*find(files, "gone.txt"), (FileDigest{ "gone.txt", digestOf(""), ChangeKind::Added, 0, 0, false }));
    EXPECT_TRUE(find(files, "tool.sh")->executable);
    EXPECT_EQ(*find(files, "notes/draft.md"), (FileDigest{ "notes/draft.md", digestOf("a\nb"), ChangeKind::Untracked, 2, 0, false }));

    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_EQ(snapshot.baselineCommit, SnapshotService::emptyTreeHash);
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
}

TEST(SnapshotCapture, KindsDigestsAndCountsOfTrackedChanges)
{
    GitFixture f;
    const QString first = f.head();
    QByteArray long_;
    for (int i = 0; i < 40; ++i)
        long_ += "line " + QByteArray::number(i) + "\n";
    writeFile(f.file("move-me.txt"), long_);
    writeFile(f.file("copy-source.txt"), long_ + "tail\n");
    writeFile(f.file("delete-me.txt"), "x\ny\nz\n");
    writeFile(f.file("image.bin"), QByteArray("\x89PNG\0\0\0", 7));
    writeFile(f.file("becomes-link.txt"), "plain\n");
    symlink("a.txt", f.file("link"));
    const QString baseline = commitAll(f.repo, "second");
    f.config("diff.renames", "copies");

    git(f.repo, { "mv", "move-me.txt", "moved.txt" });
    writeFile(f.file("copy-source.txt"), long_ + "tail changed\n");
    writeFile(f.file("copy.txt"), long_ + "tail\n");
    git(f.repo, { "add", "copy.txt" });
    QFile::remove(f.file("delete-me.txt"));
    writeFile(f.file("image.bin"), QByteArray("\x89PNG\0\1\0", 7));
    QFile::remove(f.file("becomes-link.txt"));
    symlink("a.txt", f.file("becomes-link.txt"));
    QFile::remove(f.file("link"));
    symlink("nowhere/at/all", f.file("link"));
    writeFile(f.file("a.txt"), "one\ntwo\nthree\n");
    ::chmod(QFile::encodeName(f.file("a.txt")).constData(), 0755);

    const auto service = f.service();
    EXPECT_EQ(service.baselineCommit(f.repo), baseline);
    const auto files = service.candidateFiles(f.repo, baseline);

    struct Expect
    {
        const char *path;
        ChangeKind kind;
        QString digest;
        qint64 added, removed;
        bool executable;
    };
    const Expect expected[] = {
        { "a.txt", ChangeKind::Modified, digestOf("one\ntwo\nthree\n"), 1, 0, true },
        { "moved.txt", ChangeKind::Renamed, digestOf(long_), 0, 0, false },
        { "copy.txt", ChangeKind::Renamed, digestOf(long_ + "tail\n"), 0, 0, false },
        { "copy-source.txt", ChangeKind::Modified, digestOf(long_ + "tail changed\n"), 1, 1, false },
        { "delete-me.txt", ChangeKind::Deleted, digestOf("x\ny\nz\n"), 0, 3, false },
        { "image.bin", ChangeKind::Modified, digestOf(QByteArray("\x89PNG\0\1\0", 7)), 0, 0, false },
        { "becomes-link.txt", ChangeKind::ModeChange, digestOf("symlink:a.txt"), 1, 1, false },
        { "link", ChangeKind::Modified, digestOf("symlink:nowhere/at/all"), 1, 1, false },
    };
    EXPECT_EQ(files.size(), std::size(expected));
    for (const auto &e : expected) {
        const FileDigest *got = find(files, e.path);
        ASSERT_NE(got, nullptr) << e.path;
        EXPECT_EQ(*got, (FileDigest{ e.path, e.digest, e.kind, e.added, e.removed, e.executable })) << e.path;
    }
    EXPECT_EQ(find(files, "move-me.txt"), nullptr);

    commitAll(f.repo, "third");
    EXPECT_EQ(service.committedChangedPaths(baseline, f.head(), f.repo),
              QSet<QString>({ "a.txt", "move-me.txt", "moved.txt", "copy-source.txt", "copy.txt", "delete-me.txt",
                              "image.bin", "becomes-link.txt", "link" }));
    EXPECT_TRUE(service.committedChangedPaths(first, first, f.repo).isEmpty());
    EXPECT_TRUE(service.committedChangedPaths(SnapshotService::emptyTreeHash, SnapshotService::emptyTreeHash, f.repo).isEmpty());
    EXPECT_THROW(service.committedChangedPaths(SnapshotService::emptyTreeHash, first, f.repo), ServiceError);
}

TEST(SnapshotCapture, NumstatParsingOfRenamesBinariesAndOddPaths)
{
    GitFixture f;
    writeFile(f.file("tab\tname.txt"), "a\n");
    writeFile(f.file("old.txt"), QByteArray(200, 'o') + "\n" + QByteArray(200, 'p') + "\n");
    writeFile(f.file("blob.bin"), QByteArray("\0\1", 2));
    const QString baseline = commitAll(f.repo, "second");
    writeFile(f.file("tab\tname.txt"), "a\nb\n");
    git(f.repo, { "mv", "old.txt", "new.txt" });
    writeFile(f.file("blob.bin"), QByteArray("\0\2", 2));
    const auto counts = f.service().numstatCounts(f.repo, baseline);
    EXPECT_EQ(counts.value("tab\tname.txt"), (SnapshotService::LineCounts{ 1, 0 }));
    EXPECT_TRUE(counts.contains("new.txt"));
    EXPECT_FALSE(counts.contains("old.txt"));
    EXPECT_EQ(counts.value("blob.bin"), (SnapshotService::LineCounts{ 0, 0 }));
    EXPECT_TRUE(counts.contains("blob.bin"));
}

TEST(SnapshotCapture, ManyChangedFilesWithOddNamesAreCountedByPath)
{
    // Enough changes for the files to be read by several workers while git
    // counts; names that git would read as pattern or magic, or quote.
    GitFixture f;
    const QStringList odd{ "star*.txt", "question?.txt", "[ab].txt", ":(exclude)magic.txt", ":!bang.txt",
                           "with space.txt", "tab\tname.txt", "caf\u00e9.txt", "dir/deep/file.txt" };
    QStringList names = odd;
    for (int i = 0; i < 400; ++i)
        names << QStringLiteral("many/f%1.txt").arg(i);
    for (const QString &name : names)
        writeFile(f.file(name), "keep\nold\n");
    writeFile(f.file("gone.txt"), "1\n2\n3\n");
    const QString baseline = commitAll(f.repo, "many");
    for (qsizetype i = 0; i < names.size(); ++i) {
        QByteArray content = "keep\n";
        for (qsizetype k = 0; k < i % 3; ++k)
            content += "new " + QByteArray::number(k) + "\n";
        writeFile(f.file(names[i]), content);
    }
    QFile::remove(f.file("gone.txt"));

    const auto service = f.service();
    const auto files = service.candidateFiles(f.repo, baseline);
    ASSERT_EQ(files.size(), names.size() + 1);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const FileDigest *got = find(files, names[i]);
        ASSERT_NE(got, nullptr) << qPrintable(names[i]);
        EXPECT_EQ(got->addedLines, i % 3) << qPrintable(names[i]);
        EXPECT_EQ(got->removedLines, 1) << qPrintable(names[i]);
    }
    EXPECT_EQ(find(files, "gone.txt")->removedLines, 3);
}

TEST(SnapshotCapture, PathThatEscapesThroughALinkedFolderIsNeverRead)
{
    GitFixture f;
    writeFile(f.file("dir/secret.txt"), "inside\n");
    const QString baseline = commitAll(f.repo, "dir");
    writeFile(f.dir.file("elsewhere/secret.txt"), "outside secret\n");
    files::removeAll(f.file("dir"));
    symlink(f.dir.file("elsewhere"), f.file("dir"));

    const auto files = f.service().candidateFiles(f.repo, baseline);
    const FileDigest *escaped = find(files, "dir/secret.txt");
    ASSERT_NE(escaped, nullptr);
    EXPECT_EQ(escaped->digest, digestOf("outside-repository:dir/secret.txt"));
    EXPECT_EQ(escaped->kind, ChangeKind::Deleted);
    EXPECT_FALSE(escaped->executable);
    const FileDigest *link = find(files, "dir");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->digest, digestOf("symlink:" + f.dir.file("elsewhere").toUtf8()));
}

TEST(SnapshotCapture, NestedRepositoryAndChangedSubmoduleAreOneEntryEach)
{
    GitFixture f;
    // A library added as a submodule from a local repository.
    const QString library = f.dir.file("library");
    initRepository(library);
    writeFile(library + "/lib.c", "v1\n");
    commitAll(library, "v1");
    const auto added = git(f.repo, { "-c", "protocol.file.allow=always", "submodule", "add", "-q", library, "lib" });
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    const QString baseline = commitAll(f.repo, "submodule");
    writeFile(f.file("lib/lib.c"), "v2\n");
    const QString libraryHead = commitAll(f.file("lib"), "v2");
    writeFile(f.file("lib/scratch.txt"), "dirty work tree of the submodule\n");

    // An untracked clone inside the project.
    initRepository(f.file("nested"));
    writeFile(f.file("nested/x.txt"), "x\n");
    const QString nestedHead = commitAll(f.file("nested"), "nested");

    const auto service = f.service();
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    ASSERT_EQ(snapshot.files.size(), 2);
    EXPECT_EQ(snapshot.files[0], (FileDigest{ "lib", digestOf("submodule:" + libraryHead.toUtf8()), ChangeKind::Modified, 1, 1, false }));
    EXPECT_EQ(snapshot.files[1], (FileDigest{ "nested", digestOf("submodule:" + nestedHead.toUtf8()), ChangeKind::Untracked, 0, 0, false }));
    EXPECT_EQ(service.changedPaths(f.repo), QStringList({ "lib", "nested" }));
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));

    // A new commit inside the nested repository is a change of its entry.
    writeFile(f.file("nested/y.txt"), "y\n");
    commitAll(f.file("nested"), "more");
    EXPECT_FALSE(service.liveMatches(snapshot, f.repo));

    // A submodule whose folder is gone is named by the commit the baseline records.
    const QString recorded = QString::fromUtf8(git(f.repo, { "rev-parse", baseline + ":lib" }).out).trimmed();
    files::removeAll(f.file("lib"));
    const auto files = service.candidateFiles(f.repo, baseline);
    const FileDigest *lib = find(files, "lib");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->kind, ChangeKind::Deleted);
    EXPECT_EQ(lib->digest, digestOf("submodule:" + recorded.toUtf8()));
}

TEST(SnapshotCapture, LiveMatchAndStatusFingerprint)
{
    GitFixture f;
    writeFile(f.file("b.txt"), "b\n");
    const auto service = f.service();
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_EQ(snapshot.baselineCommit, f.head());
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));

    ChangeSnapshot countsOnly = snapshot;
    countsOnly.files[0].addedLines = 99;
    EXPECT_TRUE(service.liveMatches(countsOnly, f.repo)) << "line counts are not compared";

    struct Step
    {
        const char *what;
        std::function<void()> apply, undo;
    };
    const Step steps[] = {
        { "executable bit only", [&] { ::chmod(QFile::encodeName(f.file("b.txt")).constData(), 0755); },
          [&] { ::chmod(QFile::encodeName(f.file("b.txt")).constData(), 0644); } },
        { "untracked becomes added", [&] { git(f.repo, { "add", "b.txt" }); }, [&] { git(f.repo, { "rm", "-q", "--cached", "b.txt" }); } },
        { "content", [&] { writeFile(f.file("b.txt"), "B\n"); }, [&] { writeFile(f.file("b.txt"), "b\n"); } },
    };
    for (const auto &s : steps) {
        s.apply();
        EXPECT_FALSE(service.liveMatches(snapshot, f.repo)) << s.what;
        s.undo();
        EXPECT_TRUE(service.liveMatches(snapshot, f.repo)) << s.what;
    }

    const QString before = service.statusFingerprint(f.repo);
    EXPECT_EQ(service.statusFingerprint(f.repo), before);
    writeFile(f.file("fresh/inner/file.txt"), "x");
    const QString withFolder = service.statusFingerprint(f.repo);
    EXPECT_NE(withFolder, before);
    writeFile(f.file("fresh/inner/second.txt"), "x");
    EXPECT_NE(service.statusFingerprint(f.repo), withFolder);

    // A moved HEAD ends the match even with the same files; a given baseline is used as is.
    git(f.repo, { "rm", "-rq", "--cached", "." });
    QFile::remove(f.file("b.txt"));
    files::removeAll(f.file("fresh"));
    git(f.repo, { "reset", "-q", "--hard" });
    commitAll(f.repo, "empty");
    writeFile(f.file("b.txt"), "b\n");
    EXPECT_FALSE(service.liveMatches(snapshot, f.repo));
    EXPECT_EQ(service.capture(Uuid::create(), f.repo, snapshot.baselineCommit, ReviewBoundaryState::Stable).manifestDigest,
              snapshot.manifestDigest);
}

// Files read once are not read again while they stay as they were; every kind
// of change in between is still seen.
TEST(SnapshotCapture, RememberedScansNeverHideALaterChange)
{
    GitFixture f;
    writeFile(f.file("a.txt"), "one\nTWO\n");
    writeFile(f.file("b.txt"), "b\n");
    writeFile(f.file("c.txt"), "c\n");
    worktree::FileScanMemo memo;
    auto service = f.service();
    service.scanMemo = &memo;

    // Files written a moment ago are too recent to be remembered.
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    EXPECT_EQ(memo.hits(), 0);

    // Later on they have settled.
    std::int64_t offset = 10'000'000'000;
    memo.wallClockNs = [&offset] {
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec + offset;
    };
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    EXPECT_EQ(memo.hits(), 3) << "the second match read no file";

    const QString b = f.file("b.txt");
    struct Step
    {
        const char *what;
        std::function<void()> apply, undo;
    };
    const Step steps[] = {
        { "same size, other bytes", [&] { writeFile(b, "B\n"); }, [&] { writeFile(b, "b\n"); } },
        { "rewritten in place with the same size",
          [&] {
              QFile file(b);
              ASSERT_TRUE(file.open(QIODevice::ReadWrite));
              file.write("x");
          },
          [&] { writeFile(b, "b\n"); } },
        { "executable bit", [&] { ::chmod(QFile::encodeName(b).constData(), 0755); },
          [&] { ::chmod(QFile::encodeName(b).constData(), 0644); } },
        { "replaced by a link", [&] { QFile::remove(b); symlink(u"c.txt"_qs, b); }, [&] { QFile::remove(b); writeFile(b, "b\n"); } },
        { "tracked file rewritten", [&] { writeFile(f.file("a.txt"), "one\ntwo\n"); },
          [&] { writeFile(f.file("a.txt"), "one\nTWO\n"); } },
    };
    for (const Step &s : steps) {
        s.apply();
        EXPECT_FALSE(service.liveMatches(snapshot, f.repo)) << s.what;
        s.undo();
        EXPECT_TRUE(service.liveMatches(snapshot, f.repo)) << s.what;
    }

    // A write right after a read is never hidden, even with a coarse clock:
    // the rewritten file is too recent to be remembered, so it is read again.
    offset = 0;
    writeFile(b, "b\n");
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    writeFile(b, "B\n");
    EXPECT_FALSE(service.liveMatches(snapshot, f.repo));
}
