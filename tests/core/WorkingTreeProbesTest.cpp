/*
 * Runs the working tree probes against real files, links and a FIFO in a temporary folder. The
 * first two tests cover containment: a path relative to the repository must resolve to a place
 * inside it, with or without a record of folders already resolved. The last covers what is read
 * from a contained path: line count, executable bit and digest, including the values given for
 * links, missing files and paths outside.
 */
#include "core/git/SnapshotService.h"
#include "core/git/WorkingTreeProbes.h"

#include "GitTestSupport.h"

#include <QtCore/QDir>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;

namespace {

// The target is stored as given, so a relative one is resolved from the link's own folder. A
// failed assertion returns from this helper only, not from the calling test.
void probeSymlink(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

} // namespace

TEST(WorkingTreeProbes, ContainmentResolvesLinksOnBothSides)
{
    TempDir dir;
    const QString repo = dir.file("work/app");
    writeFile(repo + "/src/a.txt", "a");
    // The sibling's name begins with the repository's name, so comparing paths as plain string
    // prefixes would wrongly take app2 for a part of app.
    writeFile(dir.file("work/app2/x"), "sibling");
    writeFile(dir.file("outside/secret"), "s");
    probeSymlink(dir.file("outside"), repo + "/escape");
    probeSymlink("src", repo + "/inner");
    probeSymlink(dir.file("work"), dir.file("linked-work"));

    struct Case
    {
        const char *path;
        std::optional<QString> expected;
    };
    // A missing tail is allowed and kept, and a leading slash still means a path below the
    // repository. A link that stays inside yields its real location, so inner/a.txt becomes
    // src/a.txt. The paths starting with missing/.. check that a nonexistent folder does not stop
    // later links from being resolved.
    const Case cases[] = {
        { "", repo },
        { ".", repo },
        { "src/a.txt", repo + "/src/a.txt" },
        { "src/missing/deeper.txt", repo + "/src/missing/deeper.txt" },
        { "/etc/hosts", repo + "/etc/hosts" },
        { "../x", std::nullopt },
        { "../app2/x", std::nullopt },
        { "src/../../app2/x", std::nullopt },
        { "escape/secret", std::nullopt },
        { "escape", std::nullopt },
        { "inner/a.txt", repo + "/src/a.txt" },
        { "missing/../escape/secret", std::nullopt },
        { "missing/../src/a.txt", repo + "/src/a.txt" },
    };
    // Alone, and all in one pass that remembers the folders it found.
    worktree::KnownFolders pass;
    // containedIn is given a root that is already resolved, whereas containedURL takes the
    // repository path as it is.
    const QString root = *worktree::resolvePath(repo);
    // The cases share one record in table order, so a folder remembered from one must not change
    // the answer for a later one.
    for (const auto &c : cases) {
        EXPECT_EQ(SnapshotService::containedURL(QString::fromUtf8(c.path), repo), c.expected) << c.path;
        EXPECT_EQ(worktree::containedIn(QString::fromUtf8(c.path), root, &pass), c.expected) << c.path << " in a pass";
    }

    // A repository reached through a linked folder still contains its own files.
    EXPECT_EQ(SnapshotService::containedURL("src/a.txt", dir.file("linked-work/app")), repo + "/src/a.txt");
    // Entering through a linked root must not loosen the check: the link out of the repository is
    // still refused.
    EXPECT_EQ(SnapshotService::containedURL("escape/secret", dir.file("linked-work/app")), std::nullopt);
}

TEST(WorkingTreeProbes, AFolderTurnedIntoALinkOutIsRefusedByTheNextPass)
{
    TempDir dir;
    // The app folder does not exist yet, so resolvePath has to return a path for a missing folder
    // too.
    const QString repo = *worktree::resolvePath(dir.file("app"));
    writeFile(repo + "/vendor/pkg/a.js", "a");
    writeFile(dir.file("outside/pkg/a.js"), "secret");
    worktree::KnownFolders first;
    EXPECT_EQ(worktree::containedIn("vendor/pkg/a.js", repo, &first), repo + "/vendor/pkg/a.js");
    // Shows that the folder really was remembered, under its encoded file name; without that the
    // second half would prove little about the record.
    EXPECT_TRUE(first.contains(QFile::encodeName(repo + "/vendor/pkg")));

    ASSERT_TRUE(QDir(repo + "/vendor").removeRecursively());
    // The outside folder holds the same pkg/a.js, so the refusal below cannot be put down to a
    // missing file.
    probeSymlink(dir.file("outside"), repo + "/vendor");
    // A fresh record carries over nothing learned before the swap. A record describes the folders
    // as they were during its own pass.
    worktree::KnownFolders next;
    EXPECT_EQ(worktree::containedIn("vendor/pkg/a.js", repo, &next), std::nullopt);
    EXPECT_EQ(worktree::containedIn("vendor/pkg/a.js", repo), std::nullopt);
}

TEST(WorkingTreeProbes, LineCountsExecutableBitsAndDigests)
{
    TempDir dir;
    const QString repo = dir.path();
    // The pair marks the edge of the binary check: a NUL at index 7999, within the first 8000
    // bytes, makes the count 0. At index 8000 it is ignored, and the 9000 bytes without a break
    // count as one open line.
    QByteArray nulLate(9000, 'x');
    nulLate[8000] = '\0';
    QByteArray nulEarly(9000, 'x');
    nulEarly[7999] = '\0';
    struct Case
    {
        const char *name;
        QByteArray content;
        qint64 lines;
    };
    const Case cases[] = {
        { "two lines, last open", "a\nb", 2 }, { "two lines", "a\nb\n", 2 }, { "one break", "\n", 1 },
        { "empty", "", 0 }, { "NUL at 7999", nulEarly, 0 }, { "NUL at 8000", nulLate, 1 },
    };
    for (const auto &c : cases) {
        writeFile(dir.file(c.name), c.content);
        EXPECT_EQ(SnapshotService::worktreeLineCount(c.name, repo), c.lines) << c.name;
        // The digest covers the whole content whether or not the lines were counted as text.
        EXPECT_EQ(SnapshotService::linkOrContentDigest(c.name, repo), sha256Hex(c.content)) << c.name;
    }
    // A file much larger than one read is hashed and counted in a stream.
    QByteArray big;
    // Adds up to about 1.9 MB, with a known count of 100000 closed lines.
    for (int i = 0; i < 100000; ++i)
        big += "line of text " + QByteArray::number(i) + "\n";
    writeFile(dir.file("big.txt"), big);
    EXPECT_EQ(SnapshotService::worktreeLineCount("big.txt", repo), 100000);
    EXPECT_EQ(SnapshotService::linkOrContentDigest("big.txt", repo), sha256Hex(big));

    // The modes are set by chmod afterwards because permissions given at creation would pass
    // through the umask.
    writeFile(dir.file("run.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(dir.file("run.sh")).constData(), 0744);
    writeFile(dir.file("plain.txt"), "x\n");
    ::chmod(QFile::encodeName(dir.file("plain.txt")).constData(), 0644);
    probeSymlink("run.sh", dir.file("run-link"));
    probeSymlink("does/not/exist", dir.file("dangling"));
    EXPECT_TRUE(SnapshotService::worktreeExecutable("run.sh", repo));
    EXPECT_FALSE(SnapshotService::worktreeExecutable("plain.txt", repo));
    // The link itself is judged, not the executable script it points to; likewise its line count
    // below is 0 although the script has one line.
    EXPECT_FALSE(SnapshotService::worktreeExecutable("run-link", repo));
    EXPECT_FALSE(SnapshotService::worktreeExecutable("missing", repo));
    EXPECT_EQ(SnapshotService::worktreeLineCount("run-link", repo), 0);
    // A link's digest is taken from the prefix symlink: and its target text, so a dangling link
    // has one too, and pointing it elsewhere changes the digest.
    EXPECT_EQ(SnapshotService::linkOrContentDigest("dangling", repo), sha256Hex("symlink:does/not/exist"));
    // A missing file gives the same digest as an empty one, so the digest alone cannot tell them
    // apart.
    EXPECT_EQ(SnapshotService::linkOrContentDigest("missing", repo), sha256Hex(""));
    // A path that leaves the repository is digested as a marker plus the path itself, with no file
    // content in it.
    EXPECT_EQ(SnapshotService::linkOrContentDigest("../escape", repo), sha256Hex("outside-repository:../escape"));
    EXPECT_EQ(SnapshotService::worktreeLineCount("../escape", repo), 0);

    // A FIFO is not a file to read: probing it must not hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe")).constData(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and this test has none.
    // Both probes therefore have to answer as for an empty file without waiting on it.
    EXPECT_EQ(SnapshotService::worktreeLineCount("pipe", repo), 0);
    EXPECT_EQ(SnapshotService::linkOrContentDigest("pipe", repo), sha256Hex(""));
}
