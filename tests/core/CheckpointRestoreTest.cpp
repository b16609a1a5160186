#include "CheckpointTestSupport.h"

#include "core/git/SnapshotService.h"
#include "core/util/Files.h"
#include "support/TracedChild.h"

#include <QtCore/QDirIterator>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;
using Report = CheckpointStore::RestoreReport;
using StoreError = CheckpointStore::StoreError;

namespace {

QStringList L(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *i : items)
        out.append(QString::fromUtf8(i));
    return out;
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(nativePath(path).constData(), &st);
    return st;
}

// Room for this process's own work and little more: an allocation the
// size of a large file fails while it holds.
class AddressSpaceHeadroom
{
public:
    explicit AddressSpaceHeadroom(qint64 bytes)
    {
        if (::getrlimit(RLIMIT_AS, &m_saved) != 0)
            return;
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return;
        qint64 mapped = 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                mapped = line.mid(7).trimmed().split(' ').front().toLongLong() * 1024;
        struct rlimit tight = m_saved;
        tight.rlim_cur = rlim_t(mapped + bytes);
        m_set = mapped > 0 && (m_saved.rlim_max == RLIM_INFINITY || m_saved.rlim_max >= tight.rlim_cur)
                && ::setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~AddressSpaceHeadroom()
    {
        if (m_set)
            ::setrlimit(RLIMIT_AS, &m_saved);
    }
    bool isSet() const { return m_set; }

private:
    struct rlimit m_saved {};
    bool m_set = false;
};

// The most memory this process has held since the last reset. Unlike an
// address-space limit it does not count what threads and the allocator only
// reserve, which grows with how many threads a loaded machine keeps busy.
struct ResidentPeak
{
    static bool reset()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }
    static qint64 bytes()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
        return -1;
    }
};

class CheckpointRestore : public CheckpointFixture
{
protected:
    void SetUp() override
    {
        CheckpointFixture::SetUp();
        ::umask(022);
        initRepository(repo);
    }

    Report restore(const Checkpoint &c, std::optional<Uuid> undo = std::nullopt)
    {
        return store->restore(c.id, projectID, repo, undo).result();
    }

    // The restore with the address space limited to `headroom` above what
    // the process maps now; `limited` is false where no limit can be set.
    std::optional<Report> restoreWithin(const Checkpoint &c, qint64 headroom, bool *limited)
    {
        const AddressSpaceHeadroom limit(headroom);
        *limited = limit.isSet();
        if (!*limited)
            return std::nullopt;
        try {
            return restore(c);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the restore failed: " << e.what();
            return std::nullopt;
        }
    }

    // What the model does before a rewind: the undo checkpoint of every path
    // the plan touches that a checkpoint can hold.
    Checkpoint undoFor(const Checkpoint &c)
    {
        QStringList paths;
        for (const auto &a : store->restorePlan(c.id, projectID, repo).result().actions)
            if (a.kind != CheckpointStore::RestoreAction::Kind::Skipped)
                paths.append(a.path);
        return capture(checkpoint::sortOutCandidates(repo, paths).paths, QStringLiteral("Before restore: ") + c.label, c.id, true);
    }

    QMap<QString, QString> states(const QStringList &paths) const
    {
        QMap<QString, QString> out;
        for (const QString &p : paths)
            out.insert(p, describeItem(at(p)));
        return out;
    }
    QString trashed(const Checkpoint &c, int attempt, const QString &path) const
    {
        return describeItem(trashOf(c.id) + QStringLiteral("/%1/").arg(attempt) + path);
    }
};

} // namespace

TEST_F(CheckpointRestore, PutsEveryKindOfChangeBackAndTrashesWhatItReplaces)
{
    put(QStringLiteral(".gitignore"), ".env\n");
    put(QStringLiteral(".env"), "TOKEN=1\n");
    setMode(at(QStringLiteral(".env")), 0600);
    put(QStringLiteral("key.pem"), "KEY0");
    setMode(at(QStringLiteral("key.pem")), 0600);
    put(QStringLiteral("a.txt"), "a0");
    put(QStringLiteral("b.txt"), "b0");
    put(QStringLiteral("run.sh"), "r0");
    setMode(at(QStringLiteral("run.sh")), 0755);
    put(QStringLiteral("same.txt"), "s");
    put(QStringLiteral("d"), "d0");
    put(QStringLiteral("e"), "e0");
    put(QStringLiteral("t.txt"), "t0");
    makeLink(QStringLiteral("a.txt"), at(QStringLiteral("l")));
    commitAll(repo, QStringLiteral("base"));
    const QStringList own = L({ ".env", "a.txt", "b.txt", "d", "e", "gone.txt", "key.pem", "l", "run.sh", "same.txt" });
    const Checkpoint c = capture(own);
    const auto wanted = states(own + L({ "n.txt", "t.txt" }));
    const auto sameBefore = statOf(at(QStringLiteral("same.txt")));
    const auto runBefore = statOf(at(QStringLiteral("run.sh")));

    QFile::remove(at(QStringLiteral(".env")));                // deleted
    put(QStringLiteral("key.pem"), "KEY1");                   // modified, and opened up
    setMode(at(QStringLiteral("key.pem")), 0644);
    put(QStringLiteral("a.txt"), "a1");                       // modified
    QFile::remove(at(QStringLiteral("b.txt")));               // deleted
    setMode(at(QStringLiteral("run.sh")), 0644);              // only the execute bits
    QFile::remove(at(QStringLiteral("d")));                   // turned into a folder
    put(QStringLiteral("d/x"), "inside");
    QFile::remove(at(QStringLiteral("e")));                   // turned into a link
    makeLink(QStringLiteral("t.txt"), at(QStringLiteral("e")));
    QFile::remove(at(QStringLiteral("l")));                   // a link pointing elsewhere
    makeLink(QStringLiteral("t.txt"), at(QStringLiteral("l")));
    put(QStringLiteral("gone.txt"), "g");                     // new where there was nothing
    put(QStringLiteral("n.txt"), "n");                        // new, not in the checkpoint
    put(QStringLiteral("t.txt"), "t1");                       // changed, not in the checkpoint
    const auto changed = states(own + L({ "n.txt", "t.txt" }));

    const Report r = restore(c);
    EXPECT_EQ(r.restored, L({ ".env", "a.txt", "b.txt", "d", "e", "key.pem", "l", "run.sh", "same.txt", "t.txt" }));
    EXPECT_EQ(r.movedAside, L({ "gone.txt", "n.txt" }));
    EXPECT_EQ(r.backedUp, L({ "a.txt", "d", "e", "key.pem", "l", "t.txt" }));
    EXPECT_EQ(r.baselineRestored, L({ "t.txt" }));
    EXPECT_TRUE(r.missing.isEmpty() && r.corrupt.isEmpty() && r.skippedCommitted.isEmpty());
    EXPECT_FALSE(r.undoCheckpointID);
    EXPECT_FALSE(r.retentionCleanupDeferred);

    auto now = states(own + L({ "n.txt", "t.txt" }));
    EXPECT_EQ(now.take(QStringLiteral("n.txt")), QStringLiteral("nothing"));
    auto expected = wanted;
    expected.remove(QStringLiteral("n.txt"));
    EXPECT_EQ(now, expected);
    EXPECT_EQ(modeOf(at(QStringLiteral(".env"))), 0600u) << "a private file comes back private";
    EXPECT_EQ(modeOf(at(QStringLiteral("key.pem"))), 0600u);
    EXPECT_EQ(modeOf(at(QStringLiteral("run.sh"))), 0755u);

    // Files already right are not rewritten: same inode, same modification time.
    EXPECT_EQ(statOf(at(QStringLiteral("same.txt"))).st_mtim.tv_nsec, sameBefore.st_mtim.tv_nsec);
    EXPECT_EQ(statOf(at(QStringLiteral("same.txt"))).st_ino, sameBefore.st_ino);
    EXPECT_EQ(statOf(at(QStringLiteral("run.sh"))).st_ino, runBefore.st_ino);

    // Everything replaced or moved aside is in the trash, as it was.
    for (const char *p : { "a.txt", "d", "e", "key.pem", "l", "t.txt", "gone.txt", "n.txt" })
        EXPECT_EQ(trashed(c, 1, QString::fromUtf8(p)), changed.value(QString::fromUtf8(p))) << p;
    EXPECT_TRUE(entriesOf(repo).filter(QStringLiteral(".restore-")).isEmpty());
}

TEST_F(CheckpointRestore, ARecordWithoutPermissionsKeepsThoseOfTheFileItReplaces)
{
    put(QStringLiteral("secret"), "s0");
    put(QStringLiteral("tool"), "t0");
    setMode(at(QStringLiteral("tool")), 0700);
    commitAll(repo, QStringLiteral("base"));
    Checkpoint c = capture({ QStringLiteral("secret"), QStringLiteral("tool"), QStringLiteral("fresh") });

    // The same checkpoint as an older store wrote it.
    QByteArray index = readFile(data + QStringLiteral("/checkpoints.json"));
    index.replace(",\"permissions\":420", "").replace(",\"permissions\":448", "");
    writeFile(data + QStringLiteral("/checkpoints.json"), index);
    reopen();
    ASSERT_FALSE(store->checkpoint(c.id).result()->files[0].permissions);

    put(QStringLiteral("secret"), "s1");
    setMode(at(QStringLiteral("secret")), 0600);
    QFile::remove(at(QStringLiteral("tool")));
    restore(c);
    EXPECT_EQ(modeOf(at(QStringLiteral("secret"))), 0600u);
    EXPECT_EQ(modeOf(at(QStringLiteral("tool"))), 0755u) << "default bits, execute bits as recorded";
}

TEST_F(CheckpointRestore, GuardsAgainstFilesThatMovedOnSinceTheUndoCheckpoint)
{
    put(QStringLiteral("a.txt"), "a0");
    put(QStringLiteral("m.txt"), "m0");
    put(QStringLiteral("q.txt"), "q0");
    put(QStringLiteral("z.txt"), "z0");
    commitAll(repo, QStringLiteral("base"));
    const QStringList paths = L({ "a.txt", "m.txt", "z.txt" });
    const Checkpoint c = capture(paths);
    for (const QString &p : paths)
        put(p, "changed");

    // Edited after the undo checkpoint: refused before anything is touched.
    {
        const Checkpoint undo = undoFor(c);
        put(QStringLiteral("m.txt"), "edited again");
        const auto before = states(paths);
        EXPECT_EQ(storeErrorOf(store->restore(c.id, projectID, repo, undo.id)),
                  StoreError::ioError(QStringLiteral("project files changed while preparing the rewind \u2014 review it again")));
        EXPECT_EQ(states(paths), before);
        put(QStringLiteral("m.txt"), "changed");
        const auto reverted = states(paths);
        // An undo checkpoint of another project, or one no longer in the store, protects nothing either.
        const Checkpoint foreign = capture(paths, {}, std::nullopt, false, Uuid::create());
        EXPECT_EQ(storeErrorOf(store->restore(c.id, projectID, repo, foreign.id)).errorCase(), StoreError::Case::IoError);
        EXPECT_EQ(storeErrorOf(store->restore(c.id, projectID, repo, Uuid::create())).errorCase(), StoreError::Case::IoError);
        EXPECT_EQ(states(paths), reverted);
    }

    // An undo checkpoint that lacks a path the plan writes.
    {
        const Checkpoint partial = capture({ QStringLiteral("a.txt"), QStringLiteral("m.txt") });
        const auto before = states(paths);
        EXPECT_EQ(storeErrorOf(store->restore(c.id, projectID, repo, partial.id)),
                  StoreError::ioError(QStringLiteral("project file set changed while preparing the rewind \u2014 review it again")));
        EXPECT_EQ(states(paths), before);
    }

    // A file edited while the restore runs stops it at that file: edited
    // while git is asked for q.txt's committed content, after m.txt went back.
    {
        put(QStringLiteral("q.txt"), "changed");
        const Checkpoint undo = undoFor(c);
        git->before = [&](const char *question) {
            if (std::string_view(question) == "baselineBlob")
                writeFile(at(QStringLiteral("z.txt")), "edited meanwhile");
        };
        EXPECT_EQ(storeErrorOf(store->restore(c.id, projectID, repo, undo.id)),
                  StoreError::ioError(QStringLiteral("project file changed during rewind: z.txt; restore stopped")));
        git->before = {};
        EXPECT_EQ(readFile(at(QStringLiteral("a.txt"))), "a0");
        EXPECT_EQ(readFile(at(QStringLiteral("m.txt"))), "m0");
        EXPECT_EQ(readFile(at(QStringLiteral("q.txt"))), "q0");
        EXPECT_EQ(readFile(at(QStringLiteral("z.txt"))), "edited meanwhile");
    }

    // Without an undo checkpoint nothing is compared.
    EXPECT_EQ(restore(c).restored, paths);
}

TEST_F(CheckpointRestore, VerifiesStoredCopiesBeforeWritingThem)
{
    put(QStringLiteral("a.txt"), "a0");
    put(QStringLiteral("b.txt"), "b0");
    put(QStringLiteral("c.txt"), "c0");
    makeLink(QStringLiteral("a.txt"), at(QStringLiteral("l")));
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ "a.txt", "b.txt", "c.txt", "l", "new.txt" }));

    // c.txt changes in a commit after the checkpoint; its copy is still checked.
    put(QStringLiteral("c.txt"), "c1");
    commitAll(repo, QStringLiteral("later"));
    put(QStringLiteral("a.txt"), "a1");
    put(QStringLiteral("new.txt"), "n");
    QFile::remove(at(QStringLiteral("l")));
    makeLink(QStringLiteral("b.txt"), at(QStringLiteral("l")));

    writeFile(folderOf(c.id) + QStringLiteral("/a.txt"), "tampered");
    writeFile(folderOf(c.id) + QStringLiteral("/c.txt"), "tampered");
    Report r = restore(c);
    EXPECT_EQ(r.corrupt, L({ "a.txt", "c.txt" }));
    EXPECT_EQ(r.restored, L({ "b.txt", "l" }));
    EXPECT_EQ(r.backedUp, L({ "l" }));
    EXPECT_TRUE(r.skippedCommitted.isEmpty());
    EXPECT_EQ(readFile(at(QStringLiteral("a.txt"))), "a1") << "a file whose source failed its check is left alone";

    // The copies gone altogether: files cannot come back, links and removals still do.
    files::removeAll(folderOf(c.id));
    put(QStringLiteral("new.txt"), "n");
    QFile::remove(at(QStringLiteral("l")));
    makeLink(QStringLiteral("b.txt"), at(QStringLiteral("l")));
    r = restore(c);
    EXPECT_EQ(r.missing, L({ "a.txt", "b.txt", "c.txt" }));
    EXPECT_EQ(r.restored, L({ "l" }));
    EXPECT_EQ(r.movedAside, L({ "new.txt" }));
}

TEST_F(CheckpointRestore, LinksInThePathAreFollowedOnlyInsideTheProject)
{
    put(QStringLiteral("f"), "F");
    put(QStringLiteral("g"), "G");
    put(QStringLiteral("out/x"), "x0");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ "f", "g", "out/x" }));

    // f: a link to a file of the same content is not the file: it becomes
    // the file again, and the link's target keeps its own bits.
    put(QStringLiteral("f-copy"), "F");
    setMode(at(QStringLiteral("f-copy")), 0600);
    QFile::remove(at(QStringLiteral("f")));
    makeLink(QStringLiteral("f-copy"), at(QStringLiteral("f")));
    // g: a link to other content is trashed and replaced by the file.
    QFile::remove(at(QStringLiteral("g")));
    makeLink(QStringLiteral("f-copy"), at(QStringLiteral("g")));
    // out: now a link to a folder outside the project.
    const QString outside = tmp.file(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/x"), "not yours");
    files::removeAll(at(QStringLiteral("out")));
    makeLink(outside, at(QStringLiteral("out")));

    const Report r = restore(c);
    EXPECT_EQ(r.restored, L({ "f", "g" }));
    EXPECT_EQ(r.missing, L({ "out", "out/x" })) << "the link itself resolves outside, so it is not even moved aside";
    EXPECT_EQ(r.backedUp, L({ "f", "g" }));
    EXPECT_EQ(readFile(at(QStringLiteral("f"))), "F");
    EXPECT_TRUE(files::isRegularFile(at(QStringLiteral("f"))));
    EXPECT_EQ(modeOf(at(QStringLiteral("f"))), 0644u);
    // f-copy came after the checkpoint, so it is moved aside, its bits untouched.
    EXPECT_EQ(modeOf(trashOf(c.id) + QStringLiteral("/1/f-copy")), 0600u);
    EXPECT_EQ(readFile(at(QStringLiteral("g"))), "G");
    EXPECT_TRUE(files::isRegularFile(at(QStringLiteral("g"))));
    EXPECT_EQ(readFile(outside + QStringLiteral("/x")), "not yours");
    EXPECT_EQ(describeItem(at(QStringLiteral("out"))), QStringLiteral("link ") + outside);
}

// Every way a path comes to lead out of the project once its links are
// resolved: the rewind goes to none of them, so its plan leaves each as it is
// instead of promising to re-link, write or move it, and the rewind then
// counts each as not put back. Links that stay inside are put back as ever.
TEST_F(CheckpointRestore, PathsLeadingOutOfTheProjectArePlannedAsLeftAndLeft)
{
    const QString outside = tmp.file(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/hostname"), "host");
    writeFile(outside + QStringLiteral("/passwd"), "users");
    writeFile(outside + QStringLiteral("/folder/x"), "not yours");
    put(QStringLiteral("a.txt"), "a");
    put(QStringLiteral("b.txt"), "b");
    put(QStringLiteral("plain.txt"), "plain");
    put(QStringLiteral("dir/x"), "x0");
    makeLink(QStringLiteral("a.txt"), at(QStringLiteral("held-link")));
    makeLink(QStringLiteral("a.txt"), at(QStringLiteral("inside-link")));
    makeLink(outside + QStringLiteral("/hostname"), at(QStringLiteral("outside-link")));
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ "dir/x", "held-link" }));

    const auto repoint = [&](const char *name, const QString &target) {
        QFile::remove(at(QString::fromUtf8(name)));
        makeLink(target, at(QString::fromUtf8(name)));
    };
    repoint("held-link", outside + QStringLiteral("/passwd"));     // a link the checkpoint holds
    repoint("outside-link", outside + QStringLiteral("/passwd")); // one the last commit holds
    repoint("inside-link", QStringLiteral("b.txt"));
    QFile::remove(at(QStringLiteral("plain.txt")));
    makeLink(outside + QStringLiteral("/passwd"), at(QStringLiteral("plain.txt"))); // a file become a link
    makeLink(outside + QStringLiteral("/hostname"), at(QStringLiteral("added-link"))); // a link made since
    makeLink(QStringLiteral("/nowhere/at/all"), at(QStringLiteral("dangling-link")));
    files::removeAll(at(QStringLiteral("dir")));
    makeLink(outside + QStringLiteral("/folder"), at(QStringLiteral("dir"))); // a folder become a link

    using Kind = CheckpointStore::RestoreAction::Kind;
    QMap<QString, std::pair<Kind, bool>> planned;
    for (const auto &a : store->restorePlan(c.id, projectID, repo).result().actions)
        planned.insert(a.path, { a.kind, a.backup });
    const std::pair<Kind, bool> left{ Kind::Skipped, false };
    EXPECT_EQ(planned, (QMap<QString, std::pair<Kind, bool>>{ { QStringLiteral("added-link"), left },
                                                              { QStringLiteral("dangling-link"), left },
                                                              { QStringLiteral("dir"), left },
                                                              { QStringLiteral("dir/x"), left },
                                                              { QStringLiteral("held-link"), left },
                                                              { QStringLiteral("inside-link"), { Kind::RelinkBaseline, true } },
                                                              { QStringLiteral("outside-link"), left },
                                                              { QStringLiteral("plain.txt"), left } }));

    const Report r = restore(c, undoFor(c).id);
    EXPECT_EQ(r.restored, L({ "inside-link" }));
    EXPECT_EQ(r.missing, L({ "added-link", "dangling-link", "dir", "dir/x", "held-link", "outside-link", "plain.txt" }));
    EXPECT_TRUE(r.movedAside.isEmpty()) << r.movedAside.join(u',').toStdString();
    EXPECT_EQ(describeItem(at(QStringLiteral("inside-link"))), QStringLiteral("link a.txt"));
    for (const char *name : { "held-link", "outside-link", "plain.txt" })
        EXPECT_EQ(describeItem(at(QString::fromUtf8(name))), QStringLiteral("link ") + outside + QStringLiteral("/passwd")) << name;
    EXPECT_EQ(describeItem(at(QStringLiteral("added-link"))), QStringLiteral("link ") + outside + QStringLiteral("/hostname"));
    EXPECT_EQ(describeItem(at(QStringLiteral("dir"))), QStringLiteral("link ") + outside + QStringLiteral("/folder"));
    EXPECT_EQ(readFile(outside + QStringLiteral("/folder/x")), "not yours");
    EXPECT_EQ(readFile(outside + QStringLiteral("/passwd")), "users");
}

TEST_F(CheckpointRestore, BaselineFilesAboveTheSizeLimitAreNotRestored)
{
    put(QStringLiteral("big.bin"), QByteArray(1000001, 'b'));
    put(QStringLiteral("small.bin"), "s0");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture({});
    put(QStringLiteral("big.bin"), "changed");
    put(QStringLiteral("small.bin"), "changed");
    const Report r = restore(c);
    EXPECT_EQ(r.missing, L({ "big.bin" }));
    EXPECT_EQ(r.baselineRestored, L({ "small.bin" }));
    EXPECT_EQ(readFile(at(QStringLiteral("big.bin"))), "changed");
    EXPECT_EQ(readFile(at(QStringLiteral("small.bin"))), "s0");
}

// A file put back from the commit gets the bytes a checkout writes: where
// the repository's attributes ask for CRLF line ends, git's stored content
// has LF ones, and writing that would change every line of the file.
TEST_F(CheckpointRestore, BaselineFilesComeBackAsACheckoutWritesThem)
{
    put(QStringLiteral(".gitattributes"), "*.bat text eol=crlf\n");
    put(QStringLiteral("build.bat"), "echo one\r\necho two\r\n");
    put(QStringLiteral("plain.txt"), "one\ntwo\n");
    commitAll(repo, QStringLiteral("base"));
    ASSERT_EQ(test::git(repo, { QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral("HEAD:build.bat") }).out,
              "echo one\necho two\n");
    const Checkpoint c = capture({});
    put(QStringLiteral("build.bat"), "echo changed\r\n");
    put(QStringLiteral("plain.txt"), "changed\n");
    const Report r = restore(c, undoFor(c).id);
    EXPECT_EQ(r.baselineRestored, L({ "build.bat", "plain.txt" }));
    EXPECT_EQ(readFile(at(QStringLiteral("build.bat"))), "echo one\r\necho two\r\n");
    EXPECT_EQ(readFile(at(QStringLiteral("plain.txt"))), "one\ntwo\n");
    EXPECT_TRUE(test::git(repo, { QStringLiteral("status"), QStringLiteral("--porcelain") }).out.isEmpty());
}

// A link's target is whatever text it holds: blanks at its ends are part of
// the name it leads to, and one without them may lead somewhere else.
TEST_F(CheckpointRestore, LinksFromTheCommitComeBackWithTheirTargetAsWritten)
{
    const QStringList targets{ QStringLiteral("trailing "), QStringLiteral(" leading"), QStringLiteral("ends\n") };
    for (const QString &target : targets)
        put(target.trimmed(), "another file");
    for (qsizetype i = 0; i < targets.size(); ++i)
        makeLink(targets[i], at(QStringLiteral("link%1").arg(i)));
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture({});
    for (qsizetype i = 0; i < targets.size(); ++i) {
        QFile::remove(at(QStringLiteral("link%1").arg(i)));
        put(QStringLiteral("link%1").arg(i), "the agent's file");
    }
    const Report r = restore(c, undoFor(c).id);
    EXPECT_EQ(r.baselineRestored, L({ "link0", "link1", "link2" }));
    for (qsizetype i = 0; i < targets.size(); ++i)
        EXPECT_EQ(describeItem(at(QStringLiteral("link%1").arg(i))), QStringLiteral("link ") + targets[i]) << i;
    EXPECT_TRUE(test::git(repo, { QStringLiteral("status"), QStringLiteral("--porcelain") }).out.isEmpty());
}

TEST_F(CheckpointRestore, EachRewindMovesAsideIntoANewAttemptFolder)
{
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture({});
    const struct
    {
        QStringList existing;
        int attempt;
    } cases[] = {
        { {}, 1 },
        { L({ "1", "2", "notes" }), 3 },
        { L({ "2" }), 1 },
        { L({ "01", "1" }), 2 },
        { L({ "01" }), 1 },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.existing.join(u',').toStdString());
        files::removeAll(trashOf(c.id));
        for (const QString &name : k.existing)
            QDir().mkpath(trashOf(c.id) + QLatin1Char('/') + name);
        put(QStringLiteral("n.txt"), "n");
        EXPECT_EQ(restore(c).movedAside, L({ "n.txt" }));
        EXPECT_EQ(trashed(c, k.attempt, QStringLiteral("n.txt")), QStringLiteral("file 644 6e"));
    }

    // Two rewinds in a row keep both items.
    files::removeAll(trashOf(c.id));
    put(QStringLiteral("n.txt"), "first");
    restore(c);
    put(QStringLiteral("n.txt"), "second");
    restore(c);
    EXPECT_EQ(readFile(trashOf(c.id) + QStringLiteral("/1/n.txt")), "first");
    EXPECT_EQ(readFile(trashOf(c.id) + QStringLiteral("/2/n.txt")), "second");

    // A dangling link is something to move aside; nothing at all is not.
    makeLink(QStringLiteral("nowhere"), at(QStringLiteral("n.txt")));
    EXPECT_EQ(restore(c).movedAside, L({ "n.txt" }));
    EXPECT_EQ(trashed(c, 3, QStringLiteral("n.txt")), QStringLiteral("link nowhere"));
}

TEST_F(CheckpointRestore, AFileThatBecameAFolderAndBackAgain)
{
    put(QStringLiteral("d"), "d0");
    commitAll(repo, QStringLiteral("base"));
    const QStringList paths = L({ "d", "d/x" });
    const auto original = states(paths);
    const Checkpoint c = capture({ QStringLiteral("d") });
    QFile::remove(at(QStringLiteral("d")));
    put(QStringLiteral("d/x"), "inside");
    const auto changed = states(paths);

    // The folder goes into the trash whole, with the file inside it.
    const Checkpoint undo = undoFor(c);
    ASSERT_EQ(undo.files.size(), 1);
    EXPECT_EQ(undo.files.front().path, QStringLiteral("d/x"));
    const Report back = restore(c, undo.id);
    EXPECT_EQ(back.restored, L({ "d" }));
    EXPECT_EQ(back.backedUp, L({ "d" }));
    EXPECT_TRUE(back.missing.isEmpty()) << back.missing.join(u' ').toStdString();
    EXPECT_EQ(states(paths), original);
    EXPECT_EQ(trashed(c, 1, QStringLiteral("d/x")), changed.value(QStringLiteral("d/x")));

    // Undoing it needs the folder again: the file in its place is moved aside.
    const Checkpoint redo = undoFor(undo);
    const Report forth = restore(undo, redo.id);
    EXPECT_EQ(forth.restored, L({ "d/x" }));
    EXPECT_EQ(forth.movedAside, L({ "d" }));
    EXPECT_EQ(states(paths), changed);
    EXPECT_EQ(trashed(undo, 1, QStringLiteral("d")), original.value(QStringLiteral("d")));
    // And that too can be undone.
    restore(redo, undoFor(redo).id);
    EXPECT_EQ(states(paths), original);
}

TEST_F(CheckpointRestore, TheLongestNameAFolderHoldsRestores)
{
    // Whatever the restore stages beside it, and whatever a move into the
    // trash writes, must fit in a folder too.
    const QString name = QString(255, u'n');
    put(name, "v0");
    commitAll(repo, QStringLiteral("base"));
    // The store beside the project, and where the platform has one, on
    // another file system, where the trash is filled by copying.
    QStringList folders{ data };
    struct stat here {}, there {};
    const QByteArray shm = "/dev/shm";
    QString elsewhere;
    if (::stat(shm.constData(), &there) == 0 && ::stat(nativePath(repo).constData(), &here) == 0 && here.st_dev != there.st_dev) {
        QByteArray pattern = shm + "/corvel-checkpoints-XXXXXX";
        if (::mkdtemp(pattern.data()))
            folders.append(elsewhere = QFile::decodeName(pattern));
    }
    for (const QString &folder : std::as_const(folders)) {
        SCOPED_TRACE(folder.toStdString());
        store = std::make_unique<CheckpointStore>(folder, git, &clock);
        put(name, "v0");
        const Checkpoint c = capture({ name });
        put(name, "v1");
        const Report r = restore(c, undoFor(c).id);
        EXPECT_EQ(r.restored, QStringList{ name });
        EXPECT_EQ(r.backedUp, QStringList{ name });
        EXPECT_TRUE(r.missing.isEmpty());
        EXPECT_EQ(readFile(at(name)), "v0");
        EXPECT_EQ(readFile(folder + QStringLiteral("/checkpoints/trash/") + c.id.text() + QStringLiteral("/1/") + name), "v1");
    }
    store.reset();
    if (!elsewhere.isEmpty())
        files::removeAll(elsewhere);
}

// A trash on another file system is filled by copying: what it keeps is
// still the person's folder, with the modes they gave it, not the ones the
// umask leaves a new folder.
TEST_F(CheckpointRestore, ATrashOnAnotherDiskKeepsTheModesOfWhatItHolds)
{
    struct stat here {}, there {};
    const QByteArray shm = "/dev/shm";
    if (::stat(shm.constData(), &there) != 0 || ::stat(nativePath(repo).constData(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to put the store on";
    QByteArray pattern = shm + "/corvel-checkpoints-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const QString elsewhere = QFile::decodeName(pattern);
    const auto removeElsewhere = qScopeGuard([&] {
        store.reset();
        files::removeAll(elsewhere);
    });
    store = std::make_unique<CheckpointStore>(elsewhere, git, &clock);

    put(QStringLiteral("d"), "a file");
    const Checkpoint c = capture({ QStringLiteral("d") });
    QFile::remove(at(QStringLiteral("d")));
    put(QStringLiteral("d/shared/x"), "inside");
    setMode(at(QStringLiteral("d/shared/x")), 0664);
    setMode(at(QStringLiteral("d/shared")), 0775);
    setMode(at(QStringLiteral("d")), 0751);

    const Report r = restore(c, undoFor(c).id);
    EXPECT_EQ(r.backedUp, L({ "d" }));
    EXPECT_TRUE(r.missing.isEmpty()) << r.missing.join(u' ').toStdString();
    const QString kept = elsewhere + QStringLiteral("/checkpoints/trash/") + c.id.text() + QStringLiteral("/1/d");
    EXPECT_EQ(modeOf(kept), 0751u);
    EXPECT_EQ(modeOf(kept + QStringLiteral("/shared")), 0775u);
    EXPECT_EQ(modeOf(kept + QStringLiteral("/shared/x")), 0664u);
    EXPECT_EQ(readFile(kept + QStringLiteral("/shared/x")), "inside");
}

namespace {
const char *const kTrashFlushChild = "CORVEL_TEST_TRASH_FLUSH_RECORD";
} // namespace

// Runs only as the child of the test below, under strace: rewinds with the
// store on another file system and writes where the project and the trash
// were to the file the parent names.
TEST_F(CheckpointRestore, ChildMovesATreeIntoATrashOnAnotherDisk)
{
    const char *out = std::getenv(kTrashFlushChild);
    if (!out)
        GTEST_SKIP() << "runs only as the child of WhatATrashOnAnotherDiskHoldsIsOnDiskBeforeTheOriginalGoes";
    QByteArray pattern = "/dev/shm/corvel-checkpoints-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data = QFile::decodeName(pattern);
    const auto removeElsewhere = qScopeGuard([&] {
        store.reset();
        files::removeAll(data);
    });
    store = std::make_unique<CheckpointStore>(data, git, &clock);

    put(QStringLiteral("d"), "a file");
    const Checkpoint c = capture(L({ "d", "n.txt" }));
    QFile::remove(at(QStringLiteral("d")));
    put(QStringLiteral("d/x"), "x");
    put(QStringLiteral("d/sub/y"), "y");
    makeLink(QStringLiteral("x"), at(QStringLiteral("d/link")));
    put(QStringLiteral("n.txt"), "n");
    const Report r = restore(c, undoFor(c).id);
    ASSERT_EQ(r.backedUp, L({ "d" }));
    ASSERT_EQ(r.movedAside, L({ "n.txt" }));
    writeFile(QString::fromLocal8Bit(out), QFileInfo(repo).canonicalFilePath().toUtf8() + '\n' + trashOf(c.id).toUtf8());
}

// A power cut soon after a rewind must not lose what it moved aside, gone
// from the project while its copy in the trash never reached the disk: where
// the trash lies on another file system it is filled by copying, and every
// copied file and folder, and the folders that name them, reach the disk
// before anything of the original is removed.
TEST_F(CheckpointRestore, WhatATrashOnAnotherDiskHoldsIsOnDiskBeforeTheOriginalGoes)
{
    struct stat here {}, there {};
    if (::stat("/dev/shm", &there) != 0 || ::stat(nativePath(repo).constData(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to put the store on";
    const QString where = tmp.file(QStringLiteral("where"));
    const QList<QByteArray> calls =
            traceChildTest(QStringLiteral("CheckpointRestore.ChildMovesATreeIntoATrashOnAnotherDisk"),
                           QStringLiteral("fsync,fdatasync,unlink,unlinkat,rmdir,rename,renameat,renameat2"),
                           tmp.file(QStringLiteral("trace")), kTrashFlushChild, where);
    ASSERT_FALSE(HasFailure());
    const QStringList written = QString::fromUtf8(readFile(where)).split(u'\n');
    ASSERT_EQ(written.size(), 2);
    const QString project = written[0];
    const QString attempt = written[1] + QStringLiteral("/1");
    // The folders that name the copies, each perhaps made by this rewind.
    const QString trash = QFileInfo(written[1]).path();
    const QStringList holders{ attempt, written[1], trash, QFileInfo(trash).path() };

    const struct
    {
        QString item;
        QStringList copies;
    } moved[] = {
        { QStringLiteral("d"), { QStringLiteral("d"), QStringLiteral("d/x"), QStringLiteral("d/sub"), QStringLiteral("d/sub/y") } },
        { QStringLiteral("n.txt"), { QStringLiteral("n.txt") } },
    };
    for (const auto &m : moved) {
        SCOPED_TRACE(m.item.toStdString());
        const QString original = project + QLatin1Char('/') + m.item;
        const auto tried = std::find_if(calls.begin(), calls.end(), [&](const QByteArray &line) {
            return line.contains("rename") && line.contains('"' + original.toUtf8() + '"') && line.contains("EXDEV");
        });
        ASSERT_NE(tried, calls.end()) << "the item was not moved across file systems";
        const auto removed = std::find_if(tried, calls.end(), [&](const QByteArray &line) {
            if (!line.contains(" unlink") && !line.contains(" rmdir("))
                return false;
            const qsizetype open = line.indexOf('"');
            const QString path = QString::fromUtf8(line.mid(open + 1, line.indexOf('"', open + 1) - open - 1));
            return open > 0 && (path == original || path.startsWith(original + QLatin1Char('/')));
        });
        ASSERT_NE(removed, calls.end()) << "the original was never removed";
        const QSet<QString> flushed = flushedIn(calls.begin(), removed);
        QStringList expected = holders;
        for (const QString &copy : m.copies)
            expected.append(attempt + QLatin1Char('/') + copy);
        for (const QString &path : std::as_const(expected))
            EXPECT_TRUE(flushed.contains(path)) << path.toStdString() << " is not on disk when the original goes";
    }
}

// The data folder on one disk, the project on another: what the rewind
// moves aside is copied into the trash, never held in memory whole.
TEST_F(CheckpointRestore, ALargeFileMovedIntoATrashOnAnotherDiskIsCopiedThroughASmallBuffer)
{
    struct stat here {}, there {};
    const QByteArray shm = "/dev/shm";
    if (::stat(shm.constData(), &there) != 0 || ::stat(nativePath(data).constData(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to put the project on";
    QByteArray pattern = shm + "/corvel-project-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    repo = QFile::decodeName(pattern);
    const auto removeProject = qScopeGuard([&] { files::removeAll(repo); });
    initRepository(repo);
    put(QStringLiteral("a.txt"), "a0");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ "a.txt" }));

    put(QStringLiteral("a.txt"), "a1");
    put(QStringLiteral("dump.bin"), {});
    constexpr qint64 size = qint64(256) << 20; // sparse where it stands
    ASSERT_EQ(::truncate(nativePath(at(QStringLiteral("dump.bin"))).constData(), size), 0);
    if (!ResidentPeak::reset())
        GTEST_SKIP() << "the memory peak cannot be reset here";
    const qint64 before = ResidentPeak::bytes();
    const Report r = restore(c);
    EXPECT_LT(ResidentPeak::bytes() - before, qint64(64) << 20) << "the file went through memory whole";
    EXPECT_EQ(r.restored, L({ "a.txt" }));
    EXPECT_EQ(r.movedAside, L({ "dump.bin" }));
    EXPECT_FALSE(QFile::exists(at(QStringLiteral("dump.bin"))));
    EXPECT_EQ(QFileInfo(trashOf(c.id) + QStringLiteral("/1/dump.bin")).size(), size);
}

namespace {

// Every item below a folder with what it is, not looking through links.
QMap<QString, QString> treeOf(const QString &folder)
{
    QMap<QString, QString> out;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString relative = it.next().mid(folder.size() + 1);
        if (relative != u".git" && !relative.startsWith(u".git/"))
            out.insert(relative, describeItem(it.filePath()));
    }
    return out;
}

} // namespace

TEST_F(CheckpointRestore, NothingIsWrittenOrMovedThroughALinkTheRewindChanged)
{
    const struct
    {
        const char *name;
        std::function<void()> base;       // committed
        std::function<void()> beforeTurn; // what the checkpoint sees besides the commit
        QStringList captured;
        std::function<void()> turn;       // what the agent does after the checkpoint
        QStringList restored, movedAside, missing, backedUp;
        QMap<QString, QString> now;
    } cases[] = {
        { "a folder where a committed link was",
          [&] {
              put(QStringLiteral("v2/config"), "v2cfg");
              makeLink(QStringLiteral("v2"), at(QStringLiteral("current")));
          },
          [] {}, {},
          [&] {
              QFile::remove(at(QStringLiteral("current")));
              put(QStringLiteral("current/config"), "AGENT-EDIT");
          },
          L({ "current" }), {}, {}, L({ "current" }),
          { { QStringLiteral("current"), QStringLiteral("link v2") } } },
        { "a folder where a checkpointed link was",
          [&] {
              put(QStringLiteral("a/x"), "base-a-x");
              put(QStringLiteral("d/x"), "d-x-content");
          },
          [&] {
              files::removeAll(at(QStringLiteral("a")));
              makeLink(QStringLiteral("d"), at(QStringLiteral("a")));
          },
          L({ "a" }),
          [&] {
              QFile::remove(at(QStringLiteral("a")));
              put(QStringLiteral("a/x"), "AGENT-A-X");
          },
          L({ "a" }), {}, L({ "a/x" }), L({ "a" }),
          { { QStringLiteral("a"), QStringLiteral("link d") } } },
        { "a link where a folder was",
          [&] { put(QStringLiteral("a/b"), "base"); },
          [&] { put(QStringLiteral("a/b"), "cp-version"); },
          L({ "a/b" }),
          [&] {
              ASSERT_TRUE(QDir(repo).rename(QStringLiteral("a"), QStringLiteral("d")));
              makeLink(QStringLiteral("d"), at(QStringLiteral("a")));
              put(QStringLiteral("d/b"), "agent");
          },
          L({ "a/b" }), L({ "a", "d/b" }), {}, {},
          { { QStringLiteral("a"), QStringLiteral("folder") },
            { QStringLiteral("a/b"), QStringLiteral("file 644 ") + QString::fromLatin1(QByteArray("cp-version").toHex()) } } },
        // As when the undo checkpoint of a rewind that put the link back is restored.
        { "the committed link back where the checkpoint's folder was",
          [&] {
              put(QStringLiteral("guide/a.md"), "guide");
              makeLink(QStringLiteral("guide"), at(QStringLiteral("docs")));
          },
          [&] {
              QFile::remove(at(QStringLiteral("docs")));
              put(QStringLiteral("docs/notes.md"), "mine");
          },
          L({ "docs/notes.md" }),
          [&] {
              files::removeAll(at(QStringLiteral("docs")));
              makeLink(QStringLiteral("guide"), at(QStringLiteral("docs")));
          },
          L({ "docs/notes.md" }), L({ "docs" }), {}, {},
          { { QStringLiteral("docs"), QStringLiteral("folder") },
            { QStringLiteral("docs/notes.md"), QStringLiteral("file 644 ") + QString::fromLatin1(QByteArray("mine").toHex()) },
            { QStringLiteral("guide/notes.md"), QStringLiteral("nothing") } } },
    };

    for (const auto &k : cases) {
        for (const bool guarded : { true, false }) {
            SCOPED_TRACE(std::string(k.name) + (guarded ? ", with an undo checkpoint" : ", unguarded"));
            const QString root = tmp.file(QStringLiteral("%1-%2").arg(QString::fromUtf8(k.name)).arg(guarded));
            repo = root + QStringLiteral("/repo");
            data = root + QStringLiteral("/data");
            QDir().mkpath(data);
            initRepository(repo);
            reopen();
            k.base();
            commitAll(repo, QStringLiteral("base"));
            k.beforeTurn();
            const Checkpoint c = capture(k.captured);
            k.turn();

            QStringList planned;
            for (const auto &a : store->restorePlan(c.id, projectID, repo).result().actions)
                planned.append(a.path);
            auto inPlan = [&](const QString &p) {
                return std::any_of(planned.cbegin(), planned.cend(), [&](const QString &a) { return p == a || p.startsWith(a + u'/'); });
            };
            const auto before = treeOf(repo);
            Report r;
            try {
                r = restore(c, guarded ? std::optional(undoFor(c).id) : std::nullopt);
            } catch (const std::exception &e) {
                ADD_FAILURE() << "the rewind stopped: " << e.what();
                continue;
            }
            EXPECT_EQ(r.restored, k.restored);
            EXPECT_EQ(r.movedAside, k.movedAside);
            EXPECT_EQ(r.missing, k.missing);
            EXPECT_EQ(r.backedUp, k.backedUp);

            // Only what the plan names changed, and whatever it replaced
            // waits in the trash as it was.
            const auto after = treeOf(repo);
            const auto trashed = treeOf(trashOf(c.id) + QStringLiteral("/1"));
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (after.value(it.key(), QStringLiteral("nothing")) == it.value())
                    continue;
                EXPECT_TRUE(inPlan(it.key())) << "changed outside the plan: " << it.key().toStdString();
                EXPECT_EQ(trashed.value(it.key(), QStringLiteral("nothing")), it.value()) << it.key().toStdString();
            }
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                EXPECT_TRUE(before.contains(it.key()) || inPlan(it.key())) << "new outside the plan: " << it.key().toStdString();
            for (auto it = k.now.cbegin(); it != k.now.cend(); ++it)
                EXPECT_EQ(after.value(it.key(), QStringLiteral("nothing")), it.value()) << it.key().toStdString();
        }
    }
}

TEST_F(CheckpointRestore, AnItemAlreadyInTheTrashIsNeverReplaced)
{
    const QString longName = QString(255, u'n');
    put(QStringLiteral("0.txt"), "zero");
    put(QStringLiteral("a.txt"), "a0");
    put(longName, "l0");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture({ QStringLiteral("a.txt"), longName });

    const struct
    {
        const char *name;
        QString path;
        bool swapFails;
        QString second; // where the rewind's item goes beside the older one
    } cases[] = {
        { "moved aside", QStringLiteral("n.txt"), false, QStringLiteral("n.txt (2)") },
        { "backed up", QStringLiteral("a.txt"), false, QStringLiteral("a.txt (2)") },
        { "backed up, then put back", QStringLiteral("a.txt"), true, {} },
        { "the longest name", longName, false, QString(251, u'n') + QStringLiteral(" (2)") },
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        files::removeAll(trashOf(c.id));
        files::removeAll(at(QStringLiteral("a.txt")));
        put(QStringLiteral("0.txt"), "changed");
        put(longName, "l1");
        put(QStringLiteral("n.txt"), "n1");
        std::optional<Uuid> undo;
        if (k.swapFails) {
            // A folder where the file was, its file in the undo checkpoint.
            put(QStringLiteral("a.txt/inner"), "i1");
            undo = undoFor(c).id;
        } else {
            put(QStringLiteral("a.txt"), "a1");
        }
        const QString first = trashOf(c.id) + QStringLiteral("/1/") + k.path;
        // An item the attempt number did not account for, already where this
        // one goes: put there by another program while git is asked for the
        // committed content of 0.txt, the first path the rewind restores.
        git->before = [&](const char *question) {
            if (std::string_view(question) == "baselineBlob")
                writeFile(first, "older");
        };
        // While the folder's files are checked before it goes into the
        // trash, another program removes the new a.txt staged beside it: the
        // rename fails once the folder is in the trash.
        if (k.swapFails) {
            git->beforeContainment = [&](const QString &) {
                for (const QString &name : entriesOf(repo))
                    if (name.startsWith(QStringLiteral(".restore-")))
                        QFile::remove(repo + QLatin1Char('/') + name);
            };
        }
        const QString replaced = describeItem(at(k.path));
        const QString inner = describeItem(at(QStringLiteral("a.txt/inner")));
        const Report r = restore(c, undo);
        git->before = {};
        git->beforeContainment = {};

        EXPECT_EQ(readFile(first), "older");
        EXPECT_EQ(readFile(at(QStringLiteral("0.txt"))), "zero");
        if (k.swapFails) {
            EXPECT_TRUE(r.missing.contains(k.path)) << r.missing.join(u' ').toStdString();
            EXPECT_FALSE(r.restored.contains(k.path));
            EXPECT_EQ(describeItem(at(k.path)), replaced) << "put back from where it went";
            EXPECT_EQ(describeItem(at(QStringLiteral("a.txt/inner"))), inner);
            EXPECT_EQ(entriesOf(QFileInfo(first).absolutePath()).filter(QStringLiteral("a.txt")), QStringList{ QStringLiteral("a.txt") });
        } else {
            EXPECT_TRUE(r.missing.isEmpty()) << r.missing.join(u' ').toStdString();
            EXPECT_TRUE(r.movedAside.contains(k.path) || r.backedUp.contains(k.path));
            EXPECT_EQ(describeItem(QFileInfo(first).absolutePath() + QLatin1Char('/') + k.second), replaced);
        }
    }
}

// The agent renames with "git mv": git lists the rename as one change, under
// the new name, and the rewind must still bring the file back under its old one.
// Files whose names are not UTF-8, as an old Latin-1 tree has them. The
// rewind cannot name them; its plan says it leaves them as they are, and so
// it does, while a name that merely holds the replacement character is a
// name like any other.
TEST_F(CheckpointRestore, FilesWhoseNamesAreNotUtf8AreLeftAsTheyAreAndSaySo)
{
    const auto rawPath = [this](const QByteArray &name) { return QFile::encodeName(repo) + '/' + name; };
    const auto putRaw = [&](const QByteArray &name, const QByteArray &content) {
        const int fd = ::open(rawPath(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };
    const auto readRaw = [&](const QByteArray &name) {
        QFile f;
        const int fd = ::open(rawPath(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return QByteArray("<nothing>");
        f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        return f.readAll();
    };
    putRaw("caf\xe9.txt", "committed");
    putRaw("men\xfa.txt", "committed");
    const QString replacement = QStringLiteral("odd\uFFFD.txt");
    commitAll(repo, QStringLiteral("base"));
    putRaw("caf\xe9.txt", "the person's edit");
    const QStringList changed = SnapshotService().changedPaths(repo);
    const Checkpoint c = capture(changed);

    putRaw("caf\xe9.txt", "the agent's edit");
    putRaw("men\xfa.txt", "the agent's edit");
    putRaw("new\xff.txt", "the agent's file");
    put(replacement, "the agent's file");

    using Kind = CheckpointStore::RestoreAction::Kind;
    QMap<QString, Kind> planned;
    for (const auto &a : store->restorePlan(c.id, projectID, repo).result().actions)
        planned.insert(a.path, a.kind);
    const QString lost(QChar::ReplacementCharacter);
    EXPECT_EQ(planned, (QMap<QString, Kind>{ { QStringLiteral("caf") + lost + QStringLiteral(".txt"), Kind::Skipped },
                                             { QStringLiteral("men") + lost + QStringLiteral(".txt"), Kind::Skipped },
                                             { QStringLiteral("new") + lost + QStringLiteral(".txt"), Kind::Skipped },
                                             { replacement, Kind::MoveAside } }));

    const Report r = restore(c, undoFor(c).id);
    EXPECT_EQ(r.movedAside, QStringList{ replacement });
    EXPECT_TRUE(r.restored.isEmpty() && r.backedUp.isEmpty()) << r.restored.join(u',').toStdString();
    // Left with the agent's edits, they are not restored, and the receipt
    // must not read as if every file were back.
    EXPECT_EQ(r.missing, (QStringList{ QStringLiteral("caf") + lost + QStringLiteral(".txt"),
                                       QStringLiteral("men") + lost + QStringLiteral(".txt"),
                                       QStringLiteral("new") + lost + QStringLiteral(".txt") }));
    EXPECT_EQ(readRaw("caf\xe9.txt"), "the agent's edit");
    EXPECT_EQ(readRaw("men\xfa.txt"), "the agent's edit");
    EXPECT_EQ(readRaw("new\xff.txt"), "the agent's file");
    EXPECT_EQ(describeItem(at(replacement)), QStringLiteral("nothing"));
}

TEST_F(CheckpointRestore, AFileTheAgentRenamedWithGitComesBackUnderItsName)
{
    put(QStringLiteral("notes.txt"), "mine\nand more\nand more\n");
    put(QStringLiteral("other.txt"), "o0");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ "other.txt" }));
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/git"),
                                { QStringLiteral("-C"), repo, QStringLiteral("mv"), QStringLiteral("notes.txt"), QStringLiteral("renamed.txt") }),
              0);

    const Report r = restore(c);
    EXPECT_EQ(r.movedAside, L({ "renamed.txt" }));
    EXPECT_EQ(r.baselineRestored, L({ "notes.txt" }));
    EXPECT_EQ(describeItem(at(QStringLiteral("notes.txt"))), describeItem(trashOf(c.id) + QStringLiteral("/1/renamed.txt")));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("renamed.txt"))));
}

// A file the system keeps unchangeable refuses new permission bits, as a FAT
// disk refuses any mode it cannot represent, with EPERM. A file whose content
// is already right still counts as restored; its bits are the disk's own.
TEST_F(CheckpointRestore, PermissionBitsTheDiskRefusesDoNotFailTheFile)
{
    put(QStringLiteral("a.txt"), "a0");
    put(QStringLiteral("b.txt"), "b0");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ "a.txt", "b.txt" }));
    setMode(at(QStringLiteral("a.txt")), 0600);
    QFile::remove(at(QStringLiteral("b.txt")));
    const Checkpoint undo = undoFor(c);

    const int fd = ::open(nativePath(at(QStringLiteral("a.txt"))).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool frozen = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    const auto thaw = qScopeGuard([&] {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    });
    if (!frozen)
        GTEST_SKIP() << "this file system keeps no file unchangeable";
    ASSERT_NE(::chmod(nativePath(at(QStringLiteral("a.txt"))).constData(), 0644), 0);

    const Report r = restore(c, undo.id);
    EXPECT_EQ(r.restored, L({ "a.txt", "b.txt" }));
    EXPECT_TRUE(r.missing.isEmpty()) << r.missing.join(u' ').toStdString();
    EXPECT_EQ(readFile(at(QStringLiteral("a.txt"))), "a0");
    EXPECT_EQ(modeOf(at(QStringLiteral("a.txt"))), 0600u);
    EXPECT_EQ(readFile(at(QStringLiteral("b.txt"))), "b0");
    EXPECT_EQ(modeOf(at(QStringLiteral("b.txt"))), 0644u);
    EXPECT_EQ(entriesOf(repo).filter(QStringLiteral(".restore-")), QStringList{}) << "no staged file is left behind";
}

// A checkpoint stored with files of the repository's git folder (as
// checkpoints of files the agent had read once were): the rewind puts the
// working tree back and leaves git's own records of branches, remotes and
// hooks as the user's git work since left them.
TEST_F(CheckpointRestore, TheRepositorysGitFolderIsLeftAsItIs)
{
    put(QStringLiteral("a.txt"), "a0");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ ".git/HEAD", ".git/config", ".git/hooks/pre-commit", "a.txt" }));
    ASSERT_EQ(c.files.size(), 4);

    ASSERT_EQ(test::git(repo, { QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), QStringLiteral("https://example.invalid/r.git") }).status, 0);
    ASSERT_EQ(test::git(repo, { QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("feature") }).status, 0);
    put(QStringLiteral(".git/hooks/pre-commit"), "#!/bin/sh\n");
    put(QStringLiteral("a.txt"), "a1");
    const QStringList gitFiles = L({ ".git/HEAD", ".git/config", ".git/hooks/pre-commit" });
    const QMap<QString, QString> before = states(gitFiles);

    for (const auto &action : store->restorePlan(c.id, projectID, repo).result().actions) {
        if (action.path.startsWith(QStringLiteral(".git/"))) {
            EXPECT_EQ(action.kind, CheckpointStore::RestoreAction::Kind::Skipped) << action.path.toStdString();
        }
    }
    const Report r = restore(c, undoFor(c).id);
    EXPECT_EQ(r.restored, L({ "a.txt" }));
    EXPECT_EQ(r.movedAside, QStringList());
    EXPECT_EQ(readFile(at(QStringLiteral("a.txt"))), "a0");
    EXPECT_EQ(states(gitFiles), before);
}

// A file the checkpoint held small has grown to gigabytes since (a log, a
// dump the agent wrote over it). Whether it already equals the stored copy
// is plain from its size: the rewind does not read it into memory to find
// out, which on a machine short of that much memory stopped the rewind.
TEST_F(CheckpointRestore, AFileGrownFarPastItsCopyIsReplacedWithoutBeingRead)
{
    put(QStringLiteral("app.log"), "small\n");
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture(L({ "app.log" }));
    constexpr qint64 grown = qint64(8) << 30; // sparse: no disk space used
    ASSERT_EQ(::truncate(nativePath(at(QStringLiteral("app.log"))).constData(), grown), 0);

    // Room for the restore's own work, not for the grown file.
    bool limited = false;
    const std::optional<Report> r = restoreWithin(c, qint64(1) << 30, &limited);
    if (!limited)
        GTEST_SKIP() << "the address space cannot be limited here";

    ASSERT_TRUE(r);
    EXPECT_EQ(r->restored, L({ "app.log" }));
    EXPECT_EQ(r->backedUp, L({ "app.log" }));
    EXPECT_EQ(readFile(at(QStringLiteral("app.log"))), "small\n");
    EXPECT_EQ(QFileInfo(trashOf(c.id) + QStringLiteral("/1/app.log")).size(), grown);
}
