/*
 * Checks what SnapshotService reports about files measured against a baseline commit, using
 * throwaway git repositories on disk. A typical test fills a GitFixture, takes the baseline hash,
 * then alters the working tree or the index and compares the returned diff text with an expected
 * string. The order of setup carries meaning: whatever is written before the baseline commit is
 * old content, and what comes after it is the change. Where the review's reading of a diff
 * matters, the text goes on through VudavDiffParser and the parsed notes or line counts are
 * compared. The file a.txt, used throughout, comes from the fixture and is already tracked.
 */
#include "core/git/SnapshotService.h"
#include "core/review/VudavDiff.h"

#include "GitTestSupport.h"

#include <QtCore/QDir>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;
using ServiceError = SnapshotService::ServiceError;
using Entry = SnapshotService::BaselineEntry;

TEST(SnapshotDiff, BaselineEntriesOfEveryKind)
{
    GitFixture f;
    writeFile(f.file("dir/file.txt"), "x\n");
    writeFile(f.file("tool"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(f.file("tool")).constData(), 0755);
    // The link's target is stored as written, relative to the link, and Entry::link is later
    // expected to carry that same string rather than the content of the file it points to.
    ASSERT_EQ(::symlink("dir/file.txt", QFile::encodeName(f.file("link")).constData()), 0);
    commitAll(f.repo, "entries");
    // A submodule entry recorded without its folder (as after a clone without --recursive).
    git(f.repo, { "update-index", "--add", "--cacheinfo", "160000,1111111111111111111111111111111111111111,sub" });
    // Commits the index as it stands. Staging the working tree again first would drop the entry,
    // since no folder named sub exists on disk. The baseline is therefore read with head() after
    // this second commit.
    git(f.repo, { "commit", "-qm", "submodule" });
    const QString baseline = f.head();
    const auto service = f.service();

    EXPECT_TRUE(service.baselineEntries(f.repo, baseline, {}).isEmpty());
    // Seven paths are asked for, but a.txt appears twice, so the map holds six entries. Each
    // requested name gets an entry even if the baseline has no such file: a plain folder and a
    // missing path both come back as absent.
    const auto entries = service.baselineEntries(f.repo, baseline, { "a.txt", "tool", "link", "sub", "dir", "missing", "a.txt" });
    EXPECT_EQ(entries.size(), 6);
    EXPECT_EQ(entries.value("a.txt"), Entry::file(false));
    EXPECT_EQ(entries.value("tool"), Entry::file(true));
    EXPECT_EQ(entries.value("link"), Entry::link("dir/file.txt"));
    EXPECT_EQ(entries.value("sub"), Entry::submodule());
    EXPECT_EQ(entries.value("dir"), Entry::absent());
    EXPECT_EQ(entries.value("missing"), Entry::absent());
}

TEST(SnapshotDiff, BaselineBlobIsRefusedUnreadWhenLargerThanTheLimit)
{
    GitFixture f;
    const QByteArray content(100, 'b');
    writeFile(f.file("blob"), content);
    const QString baseline = commitAll(f.repo, "blob");
    const auto service = f.service();
    // The limit is inclusive: 100 bytes pass a limit of 100, while a limit of 99 throws. The error
    // carries the blob's real size, 100, not the limit that was exceeded.
    EXPECT_EQ(service.baselineBlob(f.repo, baseline, "blob", 100), content);
    EXPECT_EQ(thrown<ServiceError>([&] { service.baselineBlob(f.repo, baseline, "blob", 99); }),
              ServiceError::outputTruncated("cat-file", 100, {}));
}

TEST(SnapshotDiff, AddedFileTextAndItsCaveats)
{
    GitFixture f;
    const QString baseline = f.head();
    writeFile(f.file("new.txt"), "a\nb\n");
    writeFile(f.file("empty.txt"), "");
    writeFile(f.file("long.txt"), "12345\n67890\n");
    // The length is passed explicitly because the embedded NUL would otherwise end the string
    // after "ab", and it is the NUL that makes the content count as binary.
    writeFile(f.file("binary.dat"), QByteArray("ab\0cd", 5));
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(f.file("out-link")).constData()), 0);
    // Written beside the repository, not in it. The linked folder below then gives a path that
    // looks local but resolves outside, which must be refused; out-link is itself the link, so
    // only its target is shown and the file behind it is not read.
    writeFile(f.dir.file("elsewhere/secret.txt"), "secret\n");
    ASSERT_EQ(::symlink(QFile::encodeName(f.dir.file("elsewhere")).constData(), QFile::encodeName(f.file("linked")).constData()), 0);
    const auto service = f.service();

    struct Case
    {
        const char *path;
        qint64 cap;
        QString expected;
    };
    // A text ending in a newline yields a last, empty line with its own plus sign, hence
    // "+a\n+b\n+". The cap counts bytes of the file, not the added plus signs: long.txt has 12
    // bytes, so a cap of 8 keeps "12345\n67" and reports 4 over. With a cap of 0 an added file
    // gives an empty text without a truncation note.
    const Case cases[] = {
        { "new.txt", 1000, "+a\n+b\n+" },
        { "new.txt", 0, "" },
        { "empty.txt", 1000, "" },
        { "long.txt", 8, QString::fromUtf8("+12345\n+67\n\xE2\x80\xA6(content truncated: 4 bytes over the 8-byte cap)") },
        { "binary.dat", 1000, QString::fromUtf8("(binary file \xE2\x80\x94 content omitted)") },
        { "out-link", 1000, "Symbolic link -> /etc/passwd" },
        { "linked/secret.txt", 1000, "(refused: path escapes the repository)" },
        { "no-such-file", 1000, "(no diff available)" },
        { "a.txt", 1000, "" }, // tracked and unchanged
    };
    for (const auto &c : cases)
        EXPECT_EQ(service.diff(c.path, f.repo, baseline, c.cap), c.expected) << c.path << " cap " << c.cap;

    // Without commits every file, tracked or not, is added text.
    GitFixture unborn(false);
    writeFile(unborn.file("t.txt"), "x\n");
    git(unborn.repo, { "add", "t.txt" });
    // There is no commit to serve as baseline, so the empty tree's hash stands in for one.
    // Although t.txt is in the index, it comes out as bare added text with no git header.
    EXPECT_EQ(unborn.service().diff("t.txt", unborn.repo, SnapshotService::emptyTreeHash, 100), "+x\n+");
}

TEST(SnapshotDiff, GitDiffWithinTheCap)
{
    GitFixture f;
    const QString baseline = f.head();
    writeFile(f.file("a.txt"), "one\nchanged\n");
    const auto service = f.service();
    const QString full = service.diff("a.txt", f.repo, baseline, 100000);
    ASSERT_TRUE(full.startsWith("diff --git a/a.txt b/a.txt\n")) << full.toStdString();
    EXPECT_TRUE(full.contains("+changed\n"));

    const QString cut = service.diff("a.txt", f.repo, baseline, 20);
    // left(20) counts characters while the cap counts UTF-8 bytes; the two agree here because the
    // first 20 characters of the header are ASCII. The number in the note is the full size in
    // bytes minus the cap.
    EXPECT_EQ(cut, full.left(20) + QString::fromUtf8("\n\xE2\x80\xA6(diff truncated: %1 bytes over the 20-byte cap)").arg(full.toUtf8().size() - 20));
    // Unlike an added file, a git diff cut to nothing still carries its note, so the change does
    // not look like no change.
    EXPECT_EQ(service.diff("a.txt", f.repo, baseline, 0),
              QString::fromUtf8("\n\xE2\x80\xA6(diff truncated: %1 bytes over the 0-byte cap)").arg(full.toUtf8().size()));
}

// A cap that falls inside a character shows the characters before it whole,
// never a replacement mark for the half that fits.
TEST(SnapshotDiff, ACapInsideACharacterShowsOnlyWholeCharacters)
{
    GitFixture f;
    const QString baseline = f.head();
    // Two, three and four bytes per character.
    const QByteArray text = QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + "\n";
    writeFile(f.file("a.txt"), text);
    writeFile(f.file("new.txt"), text);
    const auto service = f.service();
    // Kept as UTF-8 bytes, because the offsets and caps below are byte counts and would drift from
    // character positions after the first accented letter.
    const QByteArray full = service.diff("a.txt", f.repo, baseline, 100000).toUtf8();
    // Offset of the first byte of the changed line's text, past the newline and the plus sign. If
    // the line is not found, indexOf gives -1 and start becomes 1, which the assertion below
    // catches.
    const qsizetype start = full.indexOf("\n+\xC3\xA9") + 2;
    ASSERT_GT(start, 1) << full.toStdString();

    struct Case
    {
        qint64 into; // bytes of the changed line the cap lets in
        qint64 whole; // of which belong to whole characters
    };
    // The characters end at bytes 2, 5 and 9. With 4 bytes let in, only the first character is
    // whole, so 2 bytes are shown and the two bytes of the second are dropped. At 9 everything but
    // the newline fits.
    const Case cases[] = { { 1, 0 }, { 2, 2 }, { 3, 2 }, { 4, 2 }, { 5, 5 }, { 6, 5 }, { 8, 5 }, { 9, 9 } };
    for (const auto &c : cases) {
        const qint64 cap = start + c.into;
        // The cap covers git's headers too, hence the start offset. The note counts from the cap,
        // not from what is shown, so dropped bytes of a split character are not added to the
        // number.
        EXPECT_EQ(service.diff("a.txt", f.repo, baseline, cap),
                  QString::fromUtf8(full.left(start + c.whole))
                          + QString::fromUtf8("\n\xE2\x80\xA6(diff truncated: %1 bytes over the %2-byte cap)")
                                    .arg(full.size() - cap)
                                    .arg(cap))
                << "cap " << cap;
        // For an untracked file the cap applies to the content alone. With 4 bytes let in, the
        // note says 6 of the 10 bytes are over, though 8 are not shown.
        EXPECT_EQ(service.diff("new.txt", f.repo, baseline, c.into),
                  "+" + QString::fromUtf8(text.left(c.whole))
                          + QString::fromUtf8("\n\xE2\x80\xA6(content truncated: %1 bytes over the %2-byte cap)")
                                    .arg(text.size() - c.into)
                                    .arg(c.into))
                << "cap " << c.into;
    }
}

// The review shows git's own lines about a file it has no hunks for; git
// would spell a name outside ASCII as octal escapes of its bytes there.
TEST(SnapshotDiff, GitsLinesNameTheFileAsItIsCalled)
{
    GitFixture f;
    const QString name = QString::fromUtf8("caf\xC3\xA9.png");
    // The NUL byte makes git treat the file as binary, so its diff has no hunks and the parser
    // keeps git's "differ" line as a note.
    writeFile(f.file(name), QByteArray("a\0b", 3));
    const QString baseline = commitAll(f.repo, "picture");
    writeFile(f.file(name), QByteArray("a\0c", 3));

    const VudavDiffFile picture = VudavDiffParser::parse(f.service().diff(name, f.repo, baseline, 100000));
    EXPECT_EQ(picture.notes, QStringList{ QString::fromUtf8("Binary files a/caf\xC3\xA9.png and b/caf\xC3\xA9.png differ") });
}

TEST(SnapshotDiff, TheProjectsColourSettingsNeverReachTheDiff)
{
    // The agent can write the project's own git config; escape codes would
    // leave the review with no hunks and nothing marked as partly shown.
    GitFixture f;
    const QString baseline = f.head();
    // "always" colours output even when it goes to a pipe, where "auto" would leave it plain, so
    // only an explicit override by the service can keep the escape codes out.
    f.config("color.ui", "always");
    f.config("color.diff", "always");
    writeFile(f.file("a.txt"), "one\nchanged\n");
    const QString text = f.service().diff("a.txt", f.repo, baseline, 100000);
    EXPECT_TRUE(text.startsWith("diff --git a/a.txt b/a.txt\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n+changed\n")) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x1b))) << text.toStdString();
}

TEST(SnapshotDiff, RepositoryPathsAreNamesNeverPatternsOrOptions)
{
    GitFixture f;
    writeFile(f.file("notes.txt"), "notes\n");
    writeFile(f.file("plan.txt"), "plan\n");
    const QString baseline = commitAll(f.repo, "texts");
    writeFile(f.file("notes.txt"), "notes changed\n");
    writeFile(f.file("plan.txt"), "plan changed\n");
    // Files an agent might create to steer git.
    writeFile(f.file("*.txt"), "star\n");
    // As a bare argument this would be read as an option of git ls-files, and the next name as
    // pathspec magic that matches every file.
    writeFile(f.file("--others"), "dashes\n");
    writeFile(f.file(":(glob)**"), "magic\n");
    const auto service = f.service();

    // Both notes.txt and plan.txt differ from the baseline, so a name taken as a pattern would
    // bring their changes into the text. Only the named file's own content may appear.
    EXPECT_EQ(service.diff("*.txt", f.repo, baseline, 10000), "+star\n+");
    EXPECT_EQ(service.diff("--others", f.repo, baseline, 10000), "+dashes\n+");
    EXPECT_EQ(service.diff(":(glob)**", f.repo, baseline, 10000), "+magic\n+");
    commitAll(f.repo, "steering files");
    // With the steering files now committed and unchanged, their diffs must be empty. This fresh
    // edit gives a pattern something to match, without which an empty result would prove nothing.
    writeFile(f.file("notes.txt"), "notes changed again\n");
    EXPECT_EQ(service.diff("*.txt", f.repo, f.head(), 10000), "");
    EXPECT_EQ(service.diff("--others", f.repo, f.head(), 10000), "");
    EXPECT_EQ(service.baselineEntries(f.repo, f.head(), { "*.txt" }).value("*.txt"), Entry::file(false));
    // One entry for the one name asked; expanding the star would have added a.txt, notes.txt and
    // plan.txt.
    EXPECT_EQ(service.baselineEntries(f.repo, f.head(), { "*.txt" }).size(), 1);
}

// Given the paths git knows of, every file's diff is the one it has on its
// own, whether git has a say over it or not, in a project at the top of its
// repository and in one in a folder of it.
TEST(SnapshotDiff, TheDiffGivenThePathsKnownToGitIsEachFilesOwnDiff)
{
    GitFixture f;
    writeFile(f.file("gone.txt"), "gone\n");
    writeFile(f.file("unindexed.txt"), "kept on disk\n");
    writeFile(f.file("app/main.c"), "int main;\n");
    writeFile(f.file("app/old.c"), "old\n");
    // An "e" followed by a combining accent. The composed spelling of the same name is asked for
    // below as well, though no file was written under it, to check that both ways of calling diff
    // treat it alike.
    writeFile(f.file(QString::fromUtf8("cafe\xCC\x81.txt")), "decomposed\n");
    const QString baseline = commitAll(f.repo, "more");
    writeFile(f.file("a.txt"), "one\nedited\n");
    QFile::remove(f.file("gone.txt"));
    // Leaves the file on disk and in the baseline but takes it out of the index, the reverse of
    // added.txt below, which is in the index but not in the baseline.
    git(f.repo, { "rm", "-q", "--cached", "unindexed.txt" });
    writeFile(f.file("added.txt"), "added\n");
    git(f.repo, { "add", "added.txt" });
    writeFile(f.file("new.txt"), "new\n");
    // Longer than the cap of 100 used in the loop, so the truncated form is compared too.
    writeFile(f.file("big.txt"), QByteArray(300, 'x'));
    writeFile(f.file("binary.dat"), QByteArray("ab\0cd", 5));
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(f.file("link")).constData()), 0);
    writeFile(f.file("app/main.c"), "int main() {}\n");
    writeFile(f.file("app/new.c"), "new\n");
    writeFile(f.file(QString::fromUtf8("cafe\xCC\x81.txt")), "decomposed, edited\n");
    const auto service = f.service();

    const struct
    {
        const char *name;
        QString repo;
        QStringList paths;
    } projects[] = {
        { "top", f.repo,
          { "a.txt", "gone.txt", "unindexed.txt", "added.txt", "new.txt", "big.txt", "binary.dat", "link", "app/main.c",
            "app/new.c", "app/old.c", QString::fromUtf8("cafe\xCC\x81.txt"), QString::fromUtf8("caf\xC3\xA9.txt"), "missing.txt" } },
        { "folder", f.file("app"), { "main.c", "new.c", "old.c", "missing.c" } },
    };
    for (const auto &project : projects) {
        // Asked for each project separately, since the paths of the folder project are given
        // relative to that folder: "main.c", not "app/main.c".
        const QSet<QString> known = service.pathsKnownToGit(project.repo, baseline);
        for (const QString &path : project.paths)
            EXPECT_EQ(service.diff(path, project.repo, baseline, 100, known), service.diff(path, project.repo, baseline, 100))
                    << project.name << ": " << path.toStdString();
    }
    // Git is asked about what it knows of, and only that.
    const QSet<QString> known = service.pathsKnownToGit(f.repo, baseline);
    // Being in either the baseline or the index is enough to be known: gone.txt is missing only
    // from disk, unindexed.txt is only in the baseline and added.txt only in the index.
    for (const char *path : { "a.txt", "gone.txt", "unindexed.txt", "added.txt", "app/main.c" })
        EXPECT_TRUE(known.contains(path)) << path;
    for (const char *path : { "new.txt", "big.txt", "link", "app/new.c" })
        EXPECT_FALSE(known.contains(path)) << path;
}

// A file moved under another name, with or without an edit, shows what the
// move changed, the lines the review counts for it, not every line as added;
// also when the whole file would pass the cap and its changes do not.
TEST(SnapshotDiff, ARenamedOrCopiedFileShowsItsChangesAgainstItsSource)
{
    GitFixture f;
    QByteArray lines;
    for (int i = 1; i <= 40; ++i)
        lines += "line " + QByteArray::number(i) + "\n";
    QByteArray many;
    for (int i = 1; i <= 2000; ++i)
        many += "row " + QByteArray::number(i) + "\n";
    writeFile(f.file("edited.txt"), lines);
    // The differing last line gives each source its own content, so that git pairs every moved
    // file with the intended source and not with another file sharing the same 40 lines.
    writeFile(f.file("same.txt"), lines + "same\n");
    writeFile(f.file("source.txt"), lines + "source\n");
    writeFile(f.file("large.txt"), many);
    writeFile(f.file("app/old.c"), lines + "app\n");
    const QString baseline = commitAll(f.repo, "to be moved");
    // By default git diff looks for renames only; this setting makes it look for copies as well,
    // which the copy.txt case needs.
    f.config("diff.renames", "copies");
    git(f.repo, { "mv", "edited.txt", "moved.txt" });
    // The edit stays unstaged after the staged move, so the diff has to join both. The temporary
    // copy is needed because replace changes its array in place, and lines is used again below.
    writeFile(f.file("moved.txt"), QByteArray(lines).replace("line 5\n", "line five\n"));
    git(f.repo, { "mv", "same.txt", "renamed.txt" });
    // A copy is told only from a source that changed too.
    writeFile(f.file("copy.txt"), lines + "source\n");
    git(f.repo, { "add", "copy.txt" });
    writeFile(f.file("source.txt"), lines + "source\nmore\n");
    git(f.repo, { "mv", "large.txt", "larger.txt" });
    // The whole file is 16,893 bytes, far over its cap of 2000, while one replaced row with its
    // context fits easily. Shown as added text it would be cut, and the check on isPartiallyShown
    // would fail.
    writeFile(f.file("larger.txt"), QByteArray(many).replace("row 7\n", "row seven\n"));
    git(f.repo, { "mv", "app/old.c", "app/new.c" });
    const auto service = f.service();

    const struct
    {
        const char *name;
        QString repo;
        QString path;
        const char *header;
        qint64 cap;
    } cases[] = {
        { "renamed and edited", f.repo, "moved.txt", "rename from edited.txt\n", 200000 },
        { "renamed only", f.repo, "renamed.txt", "rename from same.txt\n", 200000 },
        { "copied", f.repo, "copy.txt", "copy from source.txt\n", 200000 },
        { "larger than the cap", f.repo, "larger.txt", "rename from large.txt\n", 2000 },
        { "in a project folder", f.file("app"), "new.c", "rename from old.c\n", 200000 },
    };
    for (const auto &c : cases) {
        const QList<FileDigest> files = service.candidateFiles(c.repo, baseline);
        const auto listed = std::find_if(files.begin(), files.end(), [&](const FileDigest &d) { return d.path == c.path; });
        ASSERT_NE(listed, files.end()) << c.name;
        // A copy is listed under Renamed too; only the header in the diff text tells the two
        // apart.
        ASSERT_EQ(listed->kind, ChangeKind::Renamed) << c.name;
        const QString text = service.diff(c.path, c.repo, baseline, c.cap);
        EXPECT_TRUE(text.contains(QLatin1String(c.header))) << c.name << ":\n" << text.toStdString();
        const VudavDiffFile shown = VudavDiffParser::parse(text);
        EXPECT_FALSE(shown.isPartiallyShown()) << c.name;
        // The listing and the diff are obtained by separate calls, so this ties them together:
        // moved.txt must give one added and one removed line in both, and renamed.txt none.
        EXPECT_EQ(shown.addedCount(), listed->addedLines) << c.name;
        EXPECT_EQ(shown.removedCount(), listed->removedLines) << c.name;
        // The source's own changes belong to the source's own diff.
        EXPECT_FALSE(text.contains("+more")) << c.name;
        // The scan of many files, which lists the pairs once, sees the same.
        EXPECT_EQ(service.diff(c.path, c.repo, baseline, c.cap, service.pathsKnownToGit(c.repo, baseline),
                               service.pairedSources(c.repo, baseline)),
                  text)
                << c.name;
    }
}

// git lists names as their bytes, and a name that is not UTF-8 (an old
// Latin-1 tree's) reads back with a stand-in character that names no file.
// The review still shows what changed in such a file, whichever way it
// changed and wherever it lies.
TEST(SnapshotDiff, AFileWhoseNameIsNotUtf8ShowsItsChanges)
{
    GitFixture f;
    const QByteArray root = QFile::encodeName(f.repo);
    // Opens by raw bytes, since a QString cannot carry a lone Latin-1 byte through to the file
    // system. An ASSERT inside the lambda leaves only the lambda, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test. AutoCloseHandle lets QFile close the descriptor,
    // flushing the bytes, when it goes out of scope.
    const auto writeRaw = [&](const QByteArray &name, const QByteArray &bytes) {
        QFile out;
        ASSERT_TRUE(out.open(::open((root + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                             QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        ASSERT_EQ(out.write(bytes), bytes.size());
    };
    ASSERT_EQ(::mkdir((root + "/d\xe9j\xe0").constData(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(writeRaw("caf\xe9.txt", "committed\n"));
    ASSERT_NO_FATAL_FAILURE(writeRaw("gone\xe9.txt", "committed\n"));
    ASSERT_NO_FATAL_FAILURE(writeRaw("d\xe9j\xe0/inner.txt", "committed\n"));
    const QString baseline = commitAll(f.repo, "latin-1 names");
    ASSERT_NO_FATAL_FAILURE(writeRaw("caf\xe9.txt", "committed\nedited\n"));
    ASSERT_EQ(::unlink((root + "/gone\xe9.txt").constData()), 0);
    ASSERT_NO_FATAL_FAILURE(writeRaw("d\xe9j\xe0/inner.txt", "edited inside\n"));
    ASSERT_NO_FATAL_FAILURE(writeRaw("staged\xff.txt", "staged\n"));
    // Stages the edits, the deletion and the new staged file. The files written after this line
    // stay untracked, so moving it down would lose those cases.
    git(f.repo, { "add", "." });
    ASSERT_NO_FATAL_FAILURE(writeRaw("na\xefve.txt", "untracked\n"));
    ASSERT_NO_FATAL_FAILURE(writeRaw("link\xe9", ""));
    ASSERT_EQ(::unlink((root + "/link\xe9").constData()), 0);
    ASSERT_EQ(::symlink("caf\xe9.txt", (root + "/link\xe9").constData()), 0);
    const auto service = f.service();

    // Each undecodable byte reads back as this one character. The paths below therefore match no
    // name on disk, and the service has to find the real file from them.
    const QString lost(QChar::ReplacementCharacter);
    const struct
    {
        QString path;
        // A fragment to look for, since git's headers come before it for tracked files. The
        // untracked file has no header, so its fragment starts at the plus sign without a newline.
        // The link's fragment stops at "caf" because the target's next byte is not UTF-8 either.
        const char *shown;
    } cases[] = {
        { "caf" + lost + ".txt", "\n committed\n+edited\n" },
        { "gone" + lost + ".txt", "\n-committed\n" },
        { "d" + lost + "j" + lost + "/inner.txt", "\n+edited inside\n" },
        { "na" + lost + "ve.txt", "+untracked\n" },
        { "staged" + lost + ".txt", "\n+staged\n" },
        { "link" + lost, "Symbolic link -> caf" },
    };
    const QSet<QString> known = service.pathsKnownToGit(f.repo, baseline);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString plain = service.diff(c.path, f.repo, baseline, 100000);
        EXPECT_TRUE(plain.contains(QString::fromUtf8(c.shown))) << plain.toStdString();
        EXPECT_EQ(service.diff(c.path, f.repo, baseline, 100000, known), plain);
    }
    // Before the first commit every file is new, and read from where it lies.
    GitFixture unborn(false);
    const QByteArray unbornRoot = QFile::encodeName(unborn.repo);
    QFile out;
    ASSERT_TRUE(out.open(::open((unbornRoot + "/caf\xe9.txt").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644),
                         QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    out.write("first\n");
    // Closed by hand because the file object is still alive when diff runs, and buffered bytes
    // might not have reached the disk.
    out.close();
    EXPECT_EQ(unborn.service().diff("caf" + lost + ".txt", unborn.repo, SnapshotService::emptyTreeHash, 100000), "+first\n+");
}
