/*
 * Exercises SnapshotService, which compares a git work tree with a baseline commit and records
 * every changed path with its digest, kind, line counts and executable bit. The tests build a
 * repository with GitFixture, commit a baseline, change the work tree and then compare the
 * service's answers with exact expected records. A snapshot returned by capture is later handed to
 * liveMatches, which must say whether the tree is still the one recorded. Regular files are
 * digested by their bytes, while links, nested repositories and paths that lead outside are
 * digested from a prefixed text such as "symlink:a.txt". The order of steps matters throughout:
 * what is written before the commit belongs to the baseline, and what is written after it is the
 * change.
 */
#include "core/git/SnapshotService.h"
#include "core/git/WorkingTreeProbes.h"

#include "GitTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <functional>
#include <initializer_list>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;
using ServiceError = SnapshotService::ServiceError;

namespace {

QString digestOf(const QByteArray &bytes)
{
    return sha256Hex(bytes);
}

// The result points into the list that was passed in, so it is valid only while that list lives
// unchanged. It is null when the path is not listed; where a test dereferences the result
// directly, a missing entry would crash it instead of failing an expectation.
const FileDigest *find(const QList<FileDigest> &files, const QString &path)
{
    for (const FileDigest &f : files)
        if (f.path == path)
            return &f;
    return nullptr;
}

// The target is stored as given, so a relative one resolves from the link's own folder and need
// not exist. Missing parent folders of the link are made first. A failed assertion returns from
// this helper only: the calling test is marked as failed but carries on.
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
    // An empty snapshot is enough here, because the missing repository must be reported as an
    // error and not as a plain mismatch.
    ChangeSnapshot snapshot;
    EXPECT_EQ(thrown<ServiceError>([&] { service.liveMatches(snapshot, outside.path); }), expected);
    // The boundary is checked before git is asked anything.
    EXPECT_THROW(service.capture(Uuid::create(), outside.path, {}, ReviewBoundaryState::WriterActive), SnapshotError);
}

// git refuses a repository that another user owns until the user's own
// configuration names it safe. It is a repository all the same: the capture
// says what git said, which tells how to let it in, and once it is let in
// the capture goes on.
TEST(SnapshotCapture, ARepositoryAnotherUserOwnsIsRefusedInGitsOwnWords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the folder to another user needs root";
    // The command exits with 0 only if the system configuration has at least one such entry. Such
    // an entry could let the repository in and the refusal below would not happen, so the test is
    // skipped.
    if (git(QDir::tempPath(), { QStringLiteral("config"), QStringLiteral("--system"), QStringLiteral("--get-all"),
                                QStringLiteral("safe.directory") })
                .status
        == 0)
        GTEST_SKIP() << "this machine's git lets every repository in";
    GitFixture f;
    writeFile(f.file("a.txt"), "changed\n");
    // The change and the head are taken while the repository still belongs to the test's own user;
    // after the chown git refuses to work in it.
    const QString head = f.head();
    // A group id of -1 leaves the group as it is, so only the owner changes.
    ASSERT_EQ(::chown(QFile::encodeName(f.repo).constData(), 65534, gid_t(-1)), 0);
    const auto service = f.service();

    // Both entry points are tried, since a capture has to pass on git's refusal just as the plain
    // baseline lookup does. The trace names the step that failed.
    for (const auto &[name, step] : std::initializer_list<std::pair<const char *, std::function<void()>>>{
                 { "baseline", [&] { service.baselineCommit(f.repo); } },
                 { "capture", [&] { service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable); } } }) {
        SCOPED_TRACE(name);
        const ServiceError refused = thrown<ServiceError>(step);
        EXPECT_EQ(refused.kind(), ServiceError::Kind::GitFailed);
        EXPECT_TRUE(refused.stderrText().contains(u"dubious ownership"_qs)) << refused.stderrText().toStdString();
        EXPECT_TRUE(refused.description().contains(u"safe.directory "_qs + f.repo)) << refused.description().toStdString();
    }

    // The entry goes into the fixture's home and the same service object is asked again, so
    // neither the refusal nor the earlier configuration may be remembered between calls.
    writeFile(f.home + u"/.gitconfig"_qs, "[safe]\n\tdirectory = " + QFile::encodeName(f.repo) + "\n");
    EXPECT_EQ(service.baselineCommit(f.repo), head);
    EXPECT_EQ(service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable).files.size(), 1);
    ::chown(QFile::encodeName(f.repo).constData(), 0, gid_t(-1));
}

TEST(SnapshotCapture, RepositoryWithoutCommits)
{
    // With false the fixture makes a repository that has no commit yet, so the empty tree has to
    // serve as the baseline.
    GitFixture f(false);
    writeFile(f.file("src/main.c"), "int main;\n");
    writeFile(f.file("gone.txt"), "will be deleted\n");
    writeFile(f.file("tool.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(f.file("tool.sh")).constData(), 0755);
    git(f.repo, { "add", "src/main.c", "gone.txt", "tool.sh" });
    // The file is now in the index but not on disk, which is neither a plain addition nor a
    // deletion of anything the baseline held.
    QFile::remove(f.file("gone.txt"));
    writeFile(f.file("notes/draft.md"), "a\nb");
    const auto service = f.service();

    EXPECT_EQ(service.baselineCommit(f.repo), SnapshotService::emptyTreeHash);
    // This is git's well-known SHA-1 name for a tree with no entries; it is compared as text so
    // that the constant cannot drift.
    EXPECT_EQ(SnapshotService::emptyTreeHash, "4b825dc6061766c5667b19b913daa3537d8f95c28");
    EXPECT_EQ(service.changedPaths(f.repo), QStringList({ "gone.txt", "notes/draft.md", "src/main.c", "tool.sh" }));

    const auto files = service.candidateFiles(f.repo, SnapshotService::emptyTreeHash);
    ASSERT_EQ(files.size(), 4);
    EXPECT_EQ(*find(files, "src/main.c"), (FileDigest{ "src/main.c", digestOf("int main;\n"), ChangeKind::Added, 1, 0, false }));
    // The kind stays Added although the file is gone, because the empty baseline has no content it
    // could have been deleted from. Its digest is that of zero bytes and it counts no lines.
    EXPECT_EQ(*find(files, "gone.txt"), (FileDigest{ "gone.txt", digestOf(""), ChangeKind::Added, 0, 0, false }));
    EXPECT_TRUE(find(files, "tool.sh")->executable);
    // A last line without a line feed counts as a line, so "a\nb" gives two added lines.
    EXPECT_EQ(*find(files, "notes/draft.md"), (FileDigest{ "notes/draft.md", digestOf("a\nb"), ChangeKind::Untracked, 2, 0, false }));

    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_EQ(snapshot.baselineCommit, SnapshotService::emptyTreeHash);
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
}

TEST(SnapshotCapture, AConflictBeforeTheFirstCommitIsOneFile)
{
    // Stashed work applied on a branch without commits: the index holds the
    // conflicted file once per side.
    GitFixture f;
    writeFile(f.file("a.txt"), "stashed\n");
    git(f.repo, { "stash", "-q" });
    git(f.repo, { "checkout", "-q", "--orphan", "fresh" });
    writeFile(f.file("a.txt"), "fresh\n");
    git(f.repo, { "add", "a.txt" });
    // The apply is expected to end in a conflict, so its status is not asserted. The count that
    // follows shows the setup worked: one path listed three times in the index, as the common base
    // and the two sides.
    git(f.repo, { "stash", "apply" });
    ASSERT_EQ(QString::fromUtf8(git(f.repo, { "ls-files", "--stage" }).out).count(QLatin1Char('\n')), 3);
    const auto service = f.service();
    ASSERT_EQ(service.baselineCommit(f.repo), SnapshotService::emptyTreeHash);

    const auto files = service.candidateFiles(f.repo, SnapshotService::emptyTreeHash);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.front().path, "a.txt");
    EXPECT_EQ(files.front().kind, ChangeKind::Added);
    // The digest is that of the file as it lies on disk after the conflict, not of one of the
    // three versions in the index.
    EXPECT_EQ(files.front().digest, digestOf(readFile(f.file("a.txt"))));
    EXPECT_EQ(service.changedPaths(f.repo), QStringList({ "a.txt" }));
    EXPECT_EQ(service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable).files.size(), 1);
}

TEST(SnapshotCapture, KindsDigestsAndCountsOfTrackedChanges)
{
    GitFixture f;
    const QString first = f.head();
    QByteArray long_;
    // Forty lines make the moved and copied files long enough that a one-line change leaves them
    // clearly similar, so git's pairing of old and new paths does not hang on a few bytes.
    for (int i = 0; i < 40; ++i)
        long_ += "line " + QByteArray::number(i) + "\n";
    writeFile(f.file("move-me.txt"), long_);
    writeFile(f.file("copy-source.txt"), long_ + "tail\n");
    writeFile(f.file("delete-me.txt"), "x\ny\nz\n");
    // The length is given because the bytes contain zeros; without it the array would end at the
    // first one, after four bytes instead of seven.
    writeFile(f.file("image.bin"), QByteArray("\x89PNG\0\0\0", 7));
    writeFile(f.file("becomes-link.txt"), "plain\n");
    symlink("a.txt", f.file("link"));
    const QString baseline = commitAll(f.repo, "second");
    // Without this setting git pairs renames only. Set to copies, it also pairs a new file with
    // one it was copied from, which copy.txt relies on.
    f.config("diff.renames", "copies");

    git(f.repo, { "mv", "move-me.txt", "moved.txt" });
    // In this mode git takes only files changed in the same diff as sources of a copy. Leaving
    // copy-source.txt untouched would make copy.txt a plain addition with 41 added lines.
    writeFile(f.file("copy-source.txt"), long_ + "tail changed\n");
    writeFile(f.file("copy.txt"), long_ + "tail\n");
    git(f.repo, { "add", "copy.txt" });
    QFile::remove(f.file("delete-me.txt"));
    // One byte differs and the size stays at seven, so the change shows in the content alone.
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

    // Mirrors the fields of FileDigest, so that each row can be turned into a full record and
    // compared as a whole.
    struct Expect
    {
        const char *path;
        ChangeKind kind;
        QString digest;
        qint64 added, removed;
        bool executable;
    };
    // A copy is recorded as Renamed, like a move. A file whose content and executable bit both
    // changed is Modified, whereas a file that turned into a link is a ModeChange. A deleted file
    // carries the digest of its baseline content, and a link counts one line out and one in
    // because git diffs its target as a single line.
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
    // The size check catches surplus entries, which the loop over the expected rows would not
    // notice.
    EXPECT_EQ(files.size(), std::size(expected));
    for (const auto &e : expected) {
        const FileDigest *got = find(files, e.path);
        ASSERT_NE(got, nullptr) << e.path;
        EXPECT_EQ(*got, (FileDigest{ e.path, e.digest, e.kind, e.added, e.removed, e.executable })) << e.path;
    }
    EXPECT_EQ(find(files, "move-me.txt"), nullptr);
    // The rename's source is a changed path all the same: it left the tree.
    const QStringList changed = service.changedPaths(f.repo);
    EXPECT_TRUE(changed.contains("move-me.txt") && changed.contains("moved.txt")) << changed.join(',').toStdString();

    commitAll(f.repo, "third");
    // The committed listing names both ends of a rename, so it has nine paths where the candidate
    // list had eight entries.
    EXPECT_EQ(service.committedChangedPaths(baseline, f.head(), f.repo),
              QSet<QString>({ "a.txt", "move-me.txt", "moved.txt", "copy-source.txt", "copy.txt", "delete-me.txt",
                              "image.bin", "becomes-link.txt", "link" }));
    // Equal ends give an empty set, even when both are the empty tree. The empty tree against a
    // real commit is an error and not a list of everything.
    EXPECT_TRUE(service.committedChangedPaths(first, first, f.repo).isEmpty());
    EXPECT_TRUE(service.committedChangedPaths(SnapshotService::emptyTreeHash, SnapshotService::emptyTreeHash, f.repo).isEmpty());
    EXPECT_THROW(service.committedChangedPaths(SnapshotService::emptyTreeHash, first, f.repo), ServiceError);
}

// The agent names files as it likes: one named as a commit is a file to git,
// never the revision the listing compares with.
TEST(SnapshotCapture, AFileNamedAsTheBaselineCommitIsAFile)
{
    GitFixture f;
    const QString first = f.head();
    writeFile(f.file("a.txt"), "changed\n");
    const QString baseline = commitAll(f.repo, "second");
    // These two files have 40-digit commit hashes as names, so a git command line that did not
    // separate revisions from paths could take one for the other.
    writeFile(f.file(baseline), "named as the baseline\n");
    writeFile(f.file(first), "named as the first commit\n");
    writeFile(f.file("a.txt"), "changed again\n");
    const auto service = f.service();

    QStringList changed{ "a.txt", first, baseline };
    // The hashes differ from run to run, so the expected list has to be sorted here to match the
    // sorted order the service returns.
    changed.sort();
    EXPECT_EQ(service.changedPaths(f.repo), changed);
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    ASSERT_NE(find(snapshot.files, baseline), nullptr);
    EXPECT_EQ(find(snapshot.files, baseline)->kind, ChangeKind::Untracked);
    EXPECT_EQ(*find(snapshot.files, "a.txt"),
              (FileDigest{ "a.txt", digestOf("changed again\n"), ChangeKind::Modified, 1, 1, false }));
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    // Only a.txt differs between the two commits. The files named as commits were never added, so
    // they must not show up in a committed range.
    EXPECT_EQ(service.committedChangedPaths(first, baseline, f.repo), QSet<QString>({ "a.txt" }));
}

TEST(SnapshotCapture, NumstatParsingOfRenamesBinariesAndOddPaths)
{
    GitFixture f;
    // Numstat separates its columns with tabs, so a tab inside a name must not be taken for the
    // end of a column.
    writeFile(f.file("tab\tname.txt"), "a\n");
    // Two lines of 200 bytes, moved later without any edit, give git an exact match to report as a
    // rename.
    writeFile(f.file("old.txt"), QByteArray(200, 'o') + "\n" + QByteArray(200, 'p') + "\n");
    writeFile(f.file("blob.bin"), QByteArray("\0\1", 2));
    const QString baseline = commitAll(f.repo, "second");
    writeFile(f.file("tab\tname.txt"), "a\nb\n");
    git(f.repo, { "mv", "old.txt", "new.txt" });
    writeFile(f.file("blob.bin"), QByteArray("\0\2", 2));
    const auto counts = f.service().numstatCounts(f.repo, baseline);
    EXPECT_EQ(counts.value("tab\tname.txt"), (SnapshotService::LineCounts{ 1, 0 }));
    // A rename is one numstat record with two paths; the counts must be filed under the new one.
    EXPECT_TRUE(counts.contains("new.txt"));
    EXPECT_FALSE(counts.contains("old.txt"));
    // Git prints dashes instead of numbers for a binary file, and these become zeros. Because
    // value() also returns a default for a missing path, the contains check that follows is what
    // proves the entry is there.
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
    // Nine odd names and 400 plain ones make 409 files that change, besides the one that is
    // deleted.
    for (int i = 0; i < 400; ++i)
        names << QStringLiteral("many/f%1.txt").arg(i);
    for (const QString &name : names)
        writeFile(f.file(name), "keep\nold\n");
    writeFile(f.file("gone.txt"), "1\n2\n3\n");
    const QString baseline = commitAll(f.repo, "many");
    for (qsizetype i = 0; i < names.size(); ++i) {
        QByteArray content = "keep\n";
        // Each file gets i % 3 new lines in place of "old". For i = 5 the content is "keep", "new
        // 0", "new 1", hence two added and one removed; for i = 3 it is "keep" alone, hence none
        // added and one removed. Neighbouring files therefore differ in their counts, and a count
        // filed under the wrong path is likely to show.
        for (qsizetype k = 0; k < i % 3; ++k)
            content += "new " + QByteArray::number(k) + "\n";
        writeFile(f.file(names[i]), content);
    }
    QFile::remove(f.file("gone.txt"));

    const auto service = f.service();
    const auto files = service.candidateFiles(f.repo, baseline);
    // The extra entry is gone.txt.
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
    // The outside file has the same name as the tracked one but other content, so following the
    // link would yield a digest that differs from the expected one.
    writeFile(f.dir.file("elsewhere/secret.txt"), "outside secret\n");
    files::removeAll(f.file("dir"));
    symlink(f.dir.file("elsewhere"), f.file("dir"));

    const auto files = f.service().candidateFiles(f.repo, baseline);
    const FileDigest *escaped = find(files, "dir/secret.txt");
    ASSERT_NE(escaped, nullptr);
    // The digest comes from a fixed prefix and the path, not from any file content. The entry is
    // still listed, so the tracked file does not silently vanish from the snapshot.
    EXPECT_EQ(escaped->digest, digestOf("outside-repository:dir/secret.txt"));
    EXPECT_EQ(escaped->kind, ChangeKind::Deleted);
    EXPECT_FALSE(escaped->executable);
    // The link that replaced the folder is an entry of its own, known by its target and not by
    // what lies behind it.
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
    // Git refuses local file transport for submodules by default, so it is allowed for this one
    // command only.
    const auto added = git(f.repo, { "-c", "protocol.file.allow=always", "submodule", "add", "-q", library, "lib" });
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    const QString baseline = commitAll(f.repo, "submodule");
    writeFile(f.file("lib/lib.c"), "v2\n");
    // A commit inside the submodule moves its head away from the commit that the outer baseline
    // recorded. That is the change the outer repository sees.
    const QString libraryHead = commitAll(f.file("lib"), "v2");
    // An uncommitted file in the submodule must not add an entry or alter its digest, which names
    // the submodule's head commit alone.
    writeFile(f.file("lib/scratch.txt"), "dirty work tree of the submodule\n");

    // An untracked clone inside the project.
    initRepository(f.file("nested"));
    writeFile(f.file("nested/x.txt"), "x\n");
    const QString nestedHead = commitAll(f.file("nested"), "nested");

    const auto service = f.service();
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    ASSERT_EQ(snapshot.files.size(), 2);
    // The one added and one removed line are git's own diff of a submodule, where the line naming
    // the old commit gives way to the line naming the new one. The untracked clone has no such
    // diff and counts zero. Reading the entries by index relies on the list being ordered by path.
    EXPECT_EQ(snapshot.files[0], (FileDigest{ "lib", digestOf("submodule:" + libraryHead.toUtf8()), ChangeKind::Modified, 1, 1, false }));
    EXPECT_EQ(snapshot.files[1], (FileDigest{ "nested", digestOf("submodule:" + nestedHead.toUtf8()), ChangeKind::Untracked, 0, 0, false }));
    EXPECT_EQ(service.changedPaths(f.repo), QStringList({ "lib", "nested" }));
    using Changed = SnapshotService::ChangedPath;
    // The flag is true for an entry that is a repository of its own; ordinary files have false, as
    // the subfolder test shows.
    EXPECT_EQ(service.changedEntries(f.repo), QList<Changed>({ { "lib", true }, { "nested", true } }));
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
    // Still a submodule to git, whatever stands at its path.
    EXPECT_EQ(service.changedEntries(f.repo), QList<Changed>({ { "lib", true }, { "nested", true } }));
}

TEST(SnapshotCapture, AProjectInASubfolderSeesOnlyItsOwnFilesNamedFromItsFolder)
{
    GitFixture f;
    // The project folder has an a.txt like the repository's top folder, so a path resolved from
    // the wrong folder would find an existing file with other content instead of failing visibly.
    writeFile(f.file("sub/a.txt"), "sub one\n");
    writeFile(f.file("sub/old.txt"), "old\n");
    symlink("a.txt", f.file("sub/l"));
    const QString base = commitAll(f.repo, "sub");
    const QString sub = f.file("sub");
    // Work on both sides of the project's edge, under the same names.
    writeFile(f.file("a.txt"), "top changed\n");
    writeFile(f.file("top-new.txt"), "top\n");
    writeFile(f.file("sub/a.txt"), "sub changed\n");
    QFile::remove(f.file("sub/old.txt"));
    writeFile(f.file("sub/new.txt"), "new\n");
    const auto service = f.service();

    using Changed = SnapshotService::ChangedPath;
    // Paths are named from the project folder, so "a.txt" here means sub/a.txt. The changed a.txt
    // and top-new.txt at the top are absent, and so is the unchanged link.
    EXPECT_EQ(service.changedEntries(sub), QList<Changed>({ { "a.txt", false }, { "new.txt", false }, { "old.txt", false } }));
    const auto snapshot = service.capture(Uuid::create(), sub, {}, ReviewBoundaryState::Stable);
    // A deleted file is known by its content in the baseline, read under the project's name for it.
    EXPECT_EQ(snapshot.files, QList<FileDigest>({ { "a.txt", digestOf("sub changed\n"), ChangeKind::Modified, 1, 1, false },
                                                  { "new.txt", digestOf("new\n"), ChangeKind::Untracked, 1, 0, false },
                                                  { "old.txt", digestOf("old\n"), ChangeKind::Deleted, 0, 1, false } }));
    EXPECT_TRUE(service.liveMatches(snapshot, sub));
    // Taken before the neighbours change, so that their edits can be shown to leave the
    // fingerprint alone while a new file inside the project alters it.
    const QString fingerprint = service.statusFingerprint(sub);
    writeFile(f.file("a.txt"), "top changed again\n");
    writeFile(f.file("top-new.txt"), "top again\n");
    EXPECT_TRUE(service.liveMatches(snapshot, sub)) << "a neighbour's work is not the project's";
    EXPECT_EQ(service.statusFingerprint(sub), fingerprint);
    writeFile(f.file("sub/a.txt"), "sub changed again\n");
    EXPECT_FALSE(service.liveMatches(snapshot, sub));
    writeFile(f.file("sub/another.txt"), "another\n");
    EXPECT_NE(service.statusFingerprint(sub), fingerprint);

    // Both the header paths and the content must belong to the project's a.txt; the file of that
    // name at the top has different text.
    const QString diff = service.diff("a.txt", sub, base, 10000);
    EXPECT_TRUE(diff.contains("--- a/a.txt\n+++ b/a.txt\n") && diff.contains("-sub one\n+sub changed again\n")) << diff.toStdString();
    EXPECT_EQ(service.baselineBlob(sub, base, "a.txt", 100), "sub one\n");
    using Entry = SnapshotService::BaselineEntry;
    // The three paths cover the three kinds of answer: a regular file with its executable flag, a
    // link with its target, and a path the baseline does not have. The last is reported as absent
    // and not as an error.
    const auto entries = service.baselineEntries(sub, base, { "a.txt", "l", "new.txt" });
    EXPECT_EQ(entries.value("a.txt"), Entry::file(false));
    EXPECT_EQ(entries.value("l"), Entry::link("a.txt"));
    EXPECT_EQ(entries.value("new.txt"), Entry::absent());

    // This commit also takes in the changed files at the top, so the listing below has to filter
    // by folder and cannot return the whole commit.
    commitAll(f.repo, "later");
    EXPECT_EQ(service.committedChangedPaths(base, f.head(), sub), QSet<QString>({ "a.txt", "another.txt", "new.txt", "old.txt" }));
}

TEST(SnapshotCapture, LiveMatchAndStatusFingerprint)
{
    GitFixture f;
    writeFile(f.file("b.txt"), "b\n");
    const auto service = f.service();
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_EQ(snapshot.baselineCommit, f.head());
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));

    // Only the count in the copy is altered, so a match shows that line counts play no part in the
    // comparison.
    ChangeSnapshot countsOnly = snapshot;
    countsOnly.files[0].addedLines = 99;
    EXPECT_TRUE(service.liveMatches(countsOnly, f.repo)) << "line counts are not compared";

    struct Step
    {
        const char *what;
        std::function<void()> apply, undo;
    };
    // Each undo has to restore the recorded state exactly, since the next step starts from it.
    // Staging b.txt leaves its bytes alone but turns it from Untracked into Added, and that alone
    // must end the match.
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
    // Git's default status shows an untracked folder as one line, which a second file inside would
    // not change. The fingerprint must see the files within it.
    writeFile(f.file("fresh/inner/second.txt"), "x");
    EXPECT_NE(service.statusFingerprint(f.repo), withFolder);

    // A moved HEAD ends the match even with the same files; a given baseline is used as is.
    git(f.repo, { "rm", "-rq", "--cached", "." });
    QFile::remove(f.file("b.txt"));
    files::removeAll(f.file("fresh"));
    git(f.repo, { "reset", "-q", "--hard" });
    // The new commit moves HEAD without changing any tracked content. b.txt is removed before it
    // and written again after it, so the file is untracked as in the snapshot and only the
    // baseline differs.
    commitAll(f.repo, "empty");
    writeFile(f.file("b.txt"), "b\n");
    EXPECT_FALSE(service.liveMatches(snapshot, f.repo));
    // With the old baseline passed in, the same files give the same manifest digest. The two
    // captures have different ids, so the digest does not depend on the id.
    EXPECT_EQ(service.capture(Uuid::create(), f.repo, snapshot.baselineCommit, ReviewBoundaryState::Stable).manifestDigest,
              snapshot.manifestDigest);
}

// git lists names as their bytes, and a name that is not UTF-8 reads back
// with a stand-in character that names no file. Such a file is still part of
// the tree the snapshot stands for: a later change of it ends the match,
// tracked or untracked, in a folder named so or not.
TEST(SnapshotCapture, AFileWhoseNameIsNotUtf8IsStillBoundByItsContent)
{
    GitFixture f;
    const QByteArray root = QFile::encodeName(f.repo);
    // The path goes straight to the system call as bytes, because a name that is not UTF-8 would
    // not survive the way through a QString. AutoCloseHandle passes the descriptor to the QFile,
    // which closes it on leaving. A failed assertion ends only the lambda, which is why the calls
    // are wrapped in ASSERT_NO_FATAL_FAILURE.
    const auto writeRaw = [](const QByteArray &path, const QByteArray &bytes) {
        QFile out;
        ASSERT_TRUE(out.open(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                             QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        ASSERT_EQ(out.write(bytes), bytes.size());
    };
    const QByteArray tracked = root + "/caf\xe9-tracked.txt";
    ASSERT_NO_FATAL_FAILURE(writeRaw(tracked, "committed\n"));
    commitAll(f.repo, QStringLiteral("latin-1 name"));
    ASSERT_NO_FATAL_FAILURE(writeRaw(tracked, "changed once\n"));
    const QByteArray untracked = root + "/na\xefve.txt";
    ASSERT_NO_FATAL_FAILURE(writeRaw(untracked, "new\n"));
    // Here the folder's name is not UTF-8 while the file's own name is plain, so the unreadable
    // part sits in the middle of the path.
    ASSERT_EQ(::mkdir((root + "/d\xe9j\xe0").constData(), 0755), 0);
    const QByteArray nested = root + "/d\xe9j\xe0/inner.txt";
    ASSERT_NO_FATAL_FAILURE(writeRaw(nested, "inside\n"));

    const auto service = f.service();
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    ASSERT_EQ(snapshot.files.size(), 3);
    ASSERT_TRUE(service.liveMatches(snapshot, f.repo));

    struct Case
    {
        const char *what;
        QByteArray path, before;
    };
    // The before bytes are those present at the capture and not those committed. Writing them back
    // must therefore restore the match.
    for (const Case &c : { Case{ "tracked", tracked, "changed once\n" }, Case{ "untracked", untracked, "new\n" },
                           Case{ "in a folder named so", nested, "inside\n" } }) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(writeRaw(c.path, "changed after the review\n"));
        EXPECT_FALSE(service.liveMatches(snapshot, f.repo));
        ASSERT_NO_FATAL_FAILURE(writeRaw(c.path, c.before));
        EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    }
}

// Files read once are not read again while they stay as they were; every kind
// of change in between is still seen.
TEST(SnapshotCapture, RememberedScansNeverHideALaterChange)
{
    GitFixture f;
    writeFile(f.file("a.txt"), "one\nTWO\n");
    writeFile(f.file("b.txt"), "b\n");
    writeFile(f.file("c.txt"), "c\n");
    // Nanoseconds since the epoch, the seconds multiplied by 1,000,000,000 plus the remainder; it
    // is the real clock on which the later offset is laid.
    const auto wallClockNs = [] {
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    };
    // The service holds only a pointer to the memo. Declared first, the memo is destroyed last and
    // outlives the service that uses it.
    worktree::FileScanMemo memo;
    auto service = f.service();
    service.scanMemo = &memo;

    // Files written a moment ago are too recent to be remembered. The clock
    // stays at that moment, however late a loaded machine gets to the scan.
    const std::int64_t written = wallClockNs();
    memo.wallClockNs = [written] { return written; };
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    EXPECT_EQ(memo.hits(), 0);

    // Later on they have settled.
    std::int64_t offset = 10'000'000'000;
    memo.wallClockNs = [&offset, wallClockNs] { return wallClockNs() + offset; };
    // This match reads the three files and remembers them, now that they count as settled. The
    // next one finds all three in the memo, which gives exactly three hits.
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    EXPECT_TRUE(service.liveMatches(snapshot, f.repo));
    EXPECT_EQ(memo.hits(), 3) << "the second match read no file";

    const QString b = f.file("b.txt");
    struct Step
    {
        const char *what;
        std::function<void()> apply, undo;
    };
    // The clock still runs ten seconds ahead, so files written by a step already count as settled.
    // Their age cannot give the change away here; the memo has to notice that the file itself is
    // no longer the one it remembered.
    const Step steps[] = {
        { "same size, other bytes", [&] { writeFile(b, "B\n"); }, [&] { writeFile(b, "b\n"); } },
        { "rewritten in place with the same size",
          [&] {
              // Opened for reading and writing, the file is not truncated, so writing "x" over "b"
              // leaves two bytes, "x" and the line feed, in the same file.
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

// Line counts are taken from the bytes where they follow from them alone, and
// left to git's diff elsewhere; either way every record equals what git's own
// count and a plain read of each file give.
TEST(SnapshotCapture, RecordsEqualGitsCountsWhicheverWayTheyAreTaken)
{
    QByteArray many;
    for (int i = 0; i < 300; ++i)
        many += "a line of the long file, number " + QByteArray::number(i) + "\n";
    // Finds the first line feed at or after the middle and steps past it, so both halves consist
    // of whole lines.
    const qsizetype middle = many.indexOf('\n', many.size() / 2) + 1;
    const QByteArray half = many.left(middle), rest = many.mid(middle);
    // Drops the last line of the first half. The search starts two bytes before the end to pass
    // over the half's own final line feed: for "a\nb\n" it starts at index 2, finds the feed at 1
    // and keeps "a\n".
    const QByteArray cut = half.left(half.lastIndexOf('\n', half.size() - 2) + 1);
    // Changes of tracked files: path, baseline bytes (absent: added), bytes now
    // (absent: deleted). No two are alike enough for git to pair them as a rename.
    const struct
    {
        const char *path;
        // An empty string is not the same as absent: it stands for a file that exists with zero
        // bytes, as in "fills.txt" and "empties.txt".
        std::optional<QByteArray> before, after;
    } changes[] = {
        { "append.txt", "a\nb\n", "a\nb\nc\n" },
        { "prepend.txt", "a\nb\n", "z\na\nb\n" },
        { "insert middle.txt", "a\nb\nc\n", "a\nb\nx\ny\nc\n" },
        { "drop middle.txt", "a\nb\nc\nd\n", "a\nd\n" },
        { "replace.txt", "a\nb\nc\n", "a\nB\nc\n" },
        { "loses feed.txt", "a\nb\n", "a\nb" },
        { "gains feed.txt", "a\nb", "a\nb\n" },
        { "no feed grows.txt", "a", "a\nb" },
        { "fills.txt", "", "x\ny\n" },
        { "empties.txt", "x\ny\n", "" },
        { "repeats.txt", "a\na\n", "a\na\na\n" },
        { "repeats less.txt", "a\na\na\nb\n", "a\nb\n" },
        { "rewrite.txt", "one\ntwo\n", "three\nfour\nfive\n" },
        { "long insert.txt", many, half + "inserted\nlines\n" + rest },
        { "long removal.txt", many, cut + rest },
        { "long both.txt", many, half + "x\n" + rest.mid(rest.indexOf('\n') + 1) },
        { "binary.bin", QByteArray("a\0b\n", 4), QByteArray("a\0b\nc\n", 6) },
        { "becomes binary.txt", "a\n", QByteArray("a\n\0", 3) },
        { "crlf.txt", "a\r\nb\r\n", "a\r\nb\r\nc\r\n" },
        { "undiffed.nodiff", "a\n", "a\nb\n" },
        { "dir/ünï cödé.txt", "a\n", "a\nb\n" },
        { "added.txt", std::nullopt, "new\nfile\n" },
        { "added empty.txt", std::nullopt, "" },
        { "added binary.bin", std::nullopt, QByteArray("\0\1", 2) },
        { "deleted.txt", "d\ne\nf\n", std::nullopt },
        { "deleted binary.bin", QByteArray("\0", 1), std::nullopt },
    };
    const struct
    {
        const char *name;
        bool gitAlone; // also changes only git can count: a rename, a link, an added file with carriage returns
        const char *algorithm;
    } scenarios[] = {
        { "modified, added and deleted files", false, nullptr },
        { "with a rename and a link", true, nullptr },
        { "with a diff algorithm of the repository's", false, "histogram" },
    };
    for (const auto &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new repository for every scenario, so the settings and moves of one do not reach the
        // next.
        GitFixture f;
        // With this attribute git treats matching files as binary and counts no lines, although
        // their bytes are plain text. A count taken from the bytes alone would disagree.
        writeFile(f.file(".gitattributes"), "*.nodiff -diff\n");
        writeFile(f.file(".gitignore"), "ignored.txt\n");
        for (const auto &c : changes)
            if (c.before)
                writeFile(f.file(c.path), *c.before);
        writeFile(f.file("to-move.txt"), many);
        symlink("a.txt", f.file("link"));
        const QString baseline = commitAll(f.repo, "baseline");
        if (scenario.algorithm)
            f.config("diff.algorithm", scenario.algorithm);
        for (const auto &c : changes) {
            if (!c.after)
                QFile::remove(f.file(c.path));
            else
                writeFile(f.file(c.path), *c.after);
            // Without staging, a file missing from the baseline would be listed as Untracked and
            // numstat would not report it.
            if (!c.before)
                git(f.repo, { "add", c.path });
        }
        ::chmod(QFile::encodeName(f.file("append.txt")).constData(), 0755);
        writeFile(f.file("untracked file.txt"), "u\n");
        writeFile(f.file("ignored.txt"), "i\n");
        if (scenario.gitAlone) {
            writeFile(f.file("added crlf.txt"), "x\r\ny\r\n");
            git(f.repo, { "add", "added crlf.txt" });
            git(f.repo, { "mv", "to-move.txt", "moved.txt" });
            QFile::remove(f.file("link"));
            symlink("b.txt", f.file("link"));
        }

        const auto service = f.service();
        const auto counted = service.candidateFiles(f.repo, baseline);
        // This listing leaves the line counts of tracked files out, so it supplies the path,
        // digest, kind and executable bit to which git's counts are added below.
        const auto read = service.candidateFiles(f.repo, baseline, SnapshotService::Counting::WithoutLines);
        const auto gitCounts = service.numstatCounts(f.repo, baseline);
        ASSERT_EQ(counted.size(), read.size());
        // Every row of the table is one entry, and the untracked file adds one. The scenario with
        // a rename and a link adds three more: the added file with carriage returns, the moved
        // file and the link. The ignored file adds none.
        EXPECT_EQ(counted.size(), std::size(changes) + 1 + (scenario.gitAlone ? 3 : 0));
        for (qsizetype i = 0; i < counted.size(); ++i) {
            FileDigest expected = read[i];
            // Numstat knows nothing of untracked files, so their counts stay as the second listing
            // gave them. The comparison then covers the whole record, and since it goes by index,
            // both listings must have the same order.
            if (expected.kind != ChangeKind::Untracked) {
                expected.addedLines = gitCounts.value(expected.path).added;
                expected.removedLines = gitCounts.value(expected.path).removed;
            }
            EXPECT_EQ(counted[i], expected) << expected.path.toStdString();
        }
        for (const auto &c : changes) {
            if (c.after) {
                EXPECT_EQ(find(counted, c.path)->digest, digestOf(*c.after)) << c.path;
            }
        }
        EXPECT_TRUE(find(counted, "append.txt")->executable);
        EXPECT_EQ(find(counted, "ignored.txt"), nullptr);
        // git's counts themselves, for the cases that tell most.
        EXPECT_EQ(gitCounts.value("long insert.txt"), (SnapshotService::LineCounts{ 2, 0 }));
        EXPECT_EQ(gitCounts.value("replace.txt"), (SnapshotService::LineCounts{ 1, 1 }));
        EXPECT_EQ(gitCounts.value("undiffed.nodiff"), (SnapshotService::LineCounts{ 0, 0 }));
    }
}

// A tracked file a named pipe took the place of (a tool's log or control
// channel): git lists it as modified but fails every diff naming it, which
// must not fail the whole capture and the review with it.
TEST(SnapshotCapture, ATrackedFileReplacedByAPipeIsListedWithoutFailingTheCapture)
{
    GitFixture f;
    writeFile(f.file("b.txt"), "one\n");
    const QString baseline = commitAll(f.repo, "base");
    QFile::remove(f.file("a.txt"));
    // The pipe has no writer, so a plain blocking open for reading would wait here without end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.file("a.txt")).constData(), 0600), 0);
    writeFile(f.file("b.txt"), "one\nmore\n");
    const auto service = f.service();

    const ChangeSnapshot snap = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    const FileDigest *pipe = find(snap.files, "a.txt");
    ASSERT_NE(pipe, nullptr);
    // The pipe stays in the list as a change of the tracked path, with zero counts in place of a
    // diff that git cannot give.
    EXPECT_EQ(pipe->kind, ChangeKind::Modified);
    EXPECT_EQ(pipe->addedLines, 0);
    EXPECT_EQ(pipe->removedLines, 0);
    const FileDigest *edited = find(snap.files, "b.txt");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->addedLines, 1) << "the other files are still counted";
    // The pipe must yield the same record on every scan, or a snapshot holding one would never
    // match again.
    EXPECT_TRUE(service.liveMatches(snap, f.repo));

    // A file that became a link beside it has git count every file at once.
    QFile::remove(f.file("b.txt"));
    symlink("a.txt", f.file("b.txt"));
    // Two entries now changed their type, and the pipe must still not spoil the counting that the
    // link calls for.
    const ChangeSnapshot retyped = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_NE(find(retyped.files, "a.txt"), nullptr);
    const FileDigest *link = find(retyped.files, "b.txt");
    ASSERT_NE(link, nullptr);
    // The link points at the pipe. Its digest is taken from the target's name, so the pipe behind
    // it need not be opened.
    EXPECT_EQ(link->digest, digestOf("symlink:a.txt"));
}
