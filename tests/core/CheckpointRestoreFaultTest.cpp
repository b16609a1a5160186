// A restore that fails or is stopped part-way leaves every path either as it
// was or restored, loses nothing into thin air, and keeps the undo checkpoint
// able to bring the project back: with its stored copies gone or damaged, the
// disk full, the trash blocked, git failing or stopping at any question.

#include "CheckpointTestSupport.h"

#include "core/git/ReviewRecords.h"
#include "core/git/SnapshotService.h"
#include "core/util/Files.h"
#include "support/DiskFaults.h"

#include <QtCore/QDirIterator>
#include <QtCore/QStandardPaths>

#include <any>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <map>
#include <mutex>

using namespace corvel;
using namespace corvel::test;

namespace {

const char *const kRestoreData = "CORVEL_TEST_RESTORE_DATA";
const char *const kRestoreRepo = "CORVEL_TEST_RESTORE_REPO";
const char *const kRestoreTarget = "CORVEL_TEST_RESTORE_TARGET";
const char *const kRestoreProject = "CORVEL_TEST_RESTORE_PROJECT";
const char *const kRestoreUndo = "CORVEL_TEST_RESTORE_UNDO";

// Real git, asked once per distinct question. Every run restores a fresh copy
// of one template repository, so most runs ask exactly what an earlier run
// asked, and a git child costs far more than the restore under test. An
// answer is kept under everything it depends on: questions about a commit
// under the commit alone (objects never change); questions about the work
// tree under its whole content and HEAD, since that is all the store leaves
// different between copies (it never writes into .git). Failures are not
// kept: each is asked again.
class RememberingGit final : public CheckpointGit
{
public:
    QString baselineCommit(const QString &repo) override
    {
        return remember(QStringLiteral("baselineCommit\n") + treeState(repo), [&] { return m_real->baselineCommit(repo); });
    }
    QStringList changedPaths(const QString &repo) override
    {
        return remember(QStringLiteral("changedPaths\n") + treeState(repo), [&] { return m_real->changedPaths(repo); });
    }
    QSet<QString> committedChangedPaths(const QString &from, const QString &to, const QString &repo) override
    {
        return remember(QStringLiteral("committedChangedPaths\n") + from + u'\n' + to, [&] { return m_real->committedChangedPaths(from, to, repo); });
    }
    QHash<QString, Entry> baselineEntries(const QString &repo, const QString &baseline, const QStringList &paths) override
    {
        return remember(QStringLiteral("baselineEntries\n") + baseline + u'\n' + paths.join(QChar(0)),
                        [&] { return m_real->baselineEntries(repo, baseline, paths); });
    }
    QByteArray baselineBlob(const QString &repo, const QString &baseline, const QString &path, qint64 maxBytes) override
    {
        return remember(QStringLiteral("baselineBlob\n") + baseline + u'\n' + path + u'\n' + QString::number(maxBytes),
                        [&] { return m_real->baselineBlob(repo, baseline, path, maxBytes); });
    }
    std::optional<QString> containedPath(const QString &path, const QString &repo) override { return m_real->containedPath(path, repo); }
    QString unbornMarker() const override { return m_real->unbornMarker(); }

private:
    template<typename F>
    auto remember(const QString &key, F &&ask) -> decltype(ask())
    {
        using Answer = decltype(ask());
        {
            std::lock_guard lock(m_mutex);
            if (auto it = m_answers.find(key); it != m_answers.end())
                return std::any_cast<Answer>(it->second);
        }
        Answer answer = ask();
        std::lock_guard lock(m_mutex);
        m_answers.emplace(key, answer);
        return answer;
    }

    // HEAD, and every item outside .git with its kind, bits and content.
    static QString treeState(const QString &repo)
    {
        QString state = QString::fromUtf8(readFile(repo + QStringLiteral("/.git/HEAD")));
        if (state.startsWith(u"ref: "))
            state += QString::fromUtf8(readFile(repo + QStringLiteral("/.git/") + state.mid(5).trimmed()));
        QStringList items;
        for (QDirIterator it(repo, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString relative = it.next().mid(repo.size() + 1);
            if (relative != u".git" && !relative.startsWith(u".git/"))
                items.append(relative + u'\t' + describeItem(it.filePath()));
        }
        items.sort();
        return state + u'\n' + items.join(u'\n');
    }

    std::shared_ptr<CheckpointGit> m_real = CheckpointGit::forSnapshotService(30);
    mutable std::mutex m_mutex;
    std::map<QString, std::any> m_answers;
};

// A copy of a folder with the kinds, bits and link targets `cp -a` keeps
// (times do not matter here), without a child process per copy.
void copyTree(const QString &from, const QString &to)
{
    struct stat st;
    ASSERT_EQ(::lstat(nativePath(from).constData(), &st), 0) << from.toStdString();
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(nativePath(from).constData(), target, sizeof target);
        ASSERT_GT(n, 0);
        ASSERT_EQ(::symlink(QByteArray(target, n).constData(), nativePath(to).constData()), 0) << to.toStdString();
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        ASSERT_EQ(::mkdir(nativePath(to).constData(), 0700), 0) << to.toStdString();
        for (const QString &name : entriesOf(from))
            ASSERT_NO_FATAL_FAILURE(copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name));
    } else {
        writeFile(to, readFile(from));
    }
    ASSERT_EQ(::chmod(nativePath(to).constData(), st.st_mode & 07777), 0) << to.toStdString();
}

enum class Source { Real, GitQuestion, Rename };

struct FaultCase
{
    bool guarded; // with an undo checkpoint, as the application rewinds
    Source source;
};

std::string faultCaseName(const FaultCase &c)
{
    const char *source = c.source == Source::Real          ? "RealFaults"
                         : c.source == Source::GitQuestion ? "GitQuestions"
                                                           : "Renames";
    return std::string(c.guarded ? "Guarded" : "Unguarded") + source;
}

std::string caseName(const ::testing::TestParamInfo<FaultCase> &info)
{
    return faultCaseName(info.param);
}

// Named in test listings by its case rather than by its bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << faultCaseName(c);
}

// One project with every kind of change since its checkpoint, kept as a
// template and copied for each run.
class CheckpointRestoreFaults : public ::testing::TestWithParam<FaultCase>
{
protected:
    struct Copy
    {
        QString data;
        QString repo;
        std::shared_ptr<ScriptedGit> git;
        std::unique_ptr<CheckpointStore> store;
    };

    void SetUp() override
    {
        ::umask(022);
        const QString data = tmp.file(QStringLiteral("template/data"));
        const QString repo = tmp.file(QStringLiteral("template/repo"));
        QDir().mkpath(data);
        initRepository(repo);
        auto put = [&](const char *p, const QByteArray &content, unsigned mode = 0644) {
            writeFile(repo + QLatin1Char('/') + QString::fromUtf8(p), content);
            setMode(repo + QLatin1Char('/') + QString::fromUtf8(p), mode);
        };
        auto remove = [&](const char *p) { files::removeAll(repo + QLatin1Char('/') + QString::fromUtf8(p)); };
        auto link = [&](const char *target, const char *p) { makeLink(QString::fromUtf8(target), repo + QLatin1Char('/') + QString::fromUtf8(p)); };

        put(".gitignore", ".env\n");
        put(".env", "TOKEN=1\n", 0600);
        put("key.pem", "KEY0", 0600);
        put("a.txt", "a0");
        put("b.txt", "b0");
        put("run.sh", "r0", 0755);
        put("same.txt", "s");
        put("e", "e0");
        put("t.txt", "t0");
        put("sub/deep.txt", "deep0");
        link("a.txt", "l");
        put("d", "d0");
        commitAll(repo, QStringLiteral("base"));

        paths = QStringList{ QStringLiteral(".env"), QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("e"),
                             QStringLiteral("gone.txt"), QStringLiteral("key.pem"), QStringLiteral("l"), QStringLiteral("run.sh"),
                             QStringLiteral("same.txt"), QStringLiteral("sub/deep.txt"), QStringLiteral("d") };
        CheckpointStore store(data, std::make_shared<ScriptedGit>(answers), &clock);
        target = store.capture(project, repo, paths, QStringLiteral("target"), std::nullopt, false).result().id;
        paths += QStringList{ QStringLiteral("n.txt"), QStringLiteral("t.txt"), QStringLiteral("d/x") };

        remove(".env");
        put("key.pem", "KEY1", 0644);
        put("a.txt", "a1");
        remove("b.txt");
        setMode(repo + QStringLiteral("/run.sh"), 0644);
        remove("e");
        link("t.txt", "e");
        remove("l");
        link("b.txt", "l");
        put("gone.txt", "g");
        put("n.txt", "n");
        put("t.txt", "t1");
        remove("sub");
        // A file that became a folder.
        remove("d");
        put("d/x", "inside");

        if (GetParam().guarded) {
            // As the application takes it: the folder goes into the trash whole.
            QStringList planned;
            for (const auto &a : store.restorePlan(target, project, repo).result().actions)
                planned.append(a.path);
            clock.advance(std::chrono::seconds(1));
            const QStringList undoPaths = checkpoint::sortOutCandidates(repo, planned).paths;
            ASSERT_FALSE(undoPaths.contains(QStringLiteral("d")));
            undo = store.capture(project, repo, undoPaths, QStringLiteral("Before restore: target"), target, true).result().id;
        }
        before = states(repo);

        Copy clean = copy();
        clean.store->restore(target, project, clean.repo, undo).waitForFinished();
        restored = states(clean.repo);
        ASSERT_NE(before, restored);
    }

    Copy copy()
    {
        const QString root = tmp.file(QStringLiteral("run-%1").arg(++m_copies));
        EXPECT_NO_FATAL_FAILURE(copyTree(tmp.file(QStringLiteral("template")), root));
        Copy c;
        c.data = root + QStringLiteral("/data");
        c.repo = root + QStringLiteral("/repo");
        c.git = std::make_shared<ScriptedGit>(answers);
        c.store = std::make_unique<CheckpointStore>(c.data, c.git, &clock);
        return c;
    }

    QMap<QString, QString> states(const QString &repo) const
    {
        QMap<QString, QString> out;
        for (const QString &p : paths)
            out.insert(p, describeItem(repo + QLatin1Char('/') + p));
        return out;
    }

    // Arms git so that its n-th question (counting from 0) fails or stops;
    // with n < 0 it only counts. Returns the counter.
    std::shared_ptr<std::atomic<int>> arm(Copy &c, int n, bool stop)
    {
        auto seen = std::make_shared<std::atomic<int>>(0);
        c.git->before = [seen, n, stop](const char *) {
            if ((*seen)++ != n)
                return;
            if (stop)
                throw Stop{};
            throw SnapshotService::ServiceError::timeout(QStringLiteral("git"));
        };
        return seen;
    }

    // Restores a copy in a child of this test program under strace, which
    // refuses the chosen renames, or kills the child on one (counted in each
    // thread and process on its own, so git's renames never take the store's
    // turn). Every step that
    // moves an item into place or out of it is a rename: what is staged
    // beside the path, what goes into the trash, the swap, the return of what
    // the swap would have replaced.
    RunResult restoreInChild(const Copy &c, const QString &inject) const
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        EXPECT_FALSE(strace.isEmpty()) << "strace is missing (scripts/setup.sh installs it)";
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        // Stopping only at renames keeps the child fast; this strace delivers
        // an injected signal only when it stops at every call.
        QStringList argv{ strace, QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("trace=rename") };
        if (!inject.contains(QStringLiteral("signal=")))
            argv.insert(2, QStringLiteral("--seccomp-bpf"));
        if (inject.isEmpty())
            argv += { QStringLiteral("-o"), c.data + QStringLiteral("-renames") };
        else
            argv += { QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("inject=rename:") + inject };
        argv += { self, QStringLiteral("--gtest_filter=CheckpointRestoreChild.RestoresTheCopyItIsGiven") };
        // LeakSanitizer's check at exit needs ptrace, which a traced process cannot have.
        return run(argv, {},
                   { { QString::fromLatin1(kRestoreData), c.data },
                     { QString::fromLatin1(kRestoreRepo), c.repo },
                     { QString::fromLatin1(kRestoreTarget), target.text() },
                     { QString::fromLatin1(kRestoreProject), project.text() },
                     { QString::fromLatin1(kRestoreUndo), undo ? undo->text() : QString() },
                     { QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0") } });
    }

    // Real faults of the disk, of the store's own folder and of another
    // program racing the rewind, each set up on a fresh copy before its
    // restore; what it holds lives through the restore.
    struct RealFault
    {
        std::string name;
        std::function<std::shared_ptr<void>(Copy &)> breakIt;
    };
    std::vector<RealFault> realFaults() const
    {
        std::vector<RealFault> out;
        const QString copies = tmp.file(QStringLiteral("template/data/checkpoints/")) + target.text();
        for (QDirIterator it(copies, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString relative = it.next().mid(copies.size() + 1);
            const QString stored = QStringLiteral("/checkpoints/") + target.text() + QLatin1Char('/') + relative;
            out.push_back({ "the copy of " + relative.toStdString() + " is gone", [stored](Copy &c) {
                               EXPECT_TRUE(QFile::remove(c.data + stored));
                               return std::shared_ptr<void>();
                           } });
            out.push_back({ "the copy of " + relative.toStdString() + " is damaged", [stored](Copy &c) {
                               writeFile(c.data + stored, "damaged");
                               return std::shared_ptr<void>();
                           } });
        }
        // Each size lets the files no larger through and fails the others as they are staged.
        for (rlim_t bytes = 0; bytes <= 9; ++bytes) {
            out.push_back({ "the disk fills at " + std::to_string(bytes) + " bytes", [bytes](Copy &) {
                               return std::shared_ptr<void>(std::make_shared<FileSizeLimit>(bytes));
                           } });
        }
        // Before a folder goes into the trash its files are checked against
        // the undo checkpoint, git telling whether each stays in the project;
        // meanwhile another program removes what was staged beside it, and
        // the rename that would replace the folder fails.
        out.push_back({ "what is staged is removed while a folder's files are checked", [](Copy &c) {
                           const QString repo = c.repo;
                           c.git->beforeContainment = [repo](const QString &) {
                               for (QDirIterator it(repo, { QStringLiteral(".restore-*") }, QDir::Files | QDir::System | QDir::Hidden,
                                                    QDirIterator::Subdirectories);
                                    it.hasNext();)
                                   QFile::remove(it.next());
                           };
                           return std::shared_ptr<void>();
                       } });
        const QString trash = QStringLiteral("/checkpoints/trash/") + target.text();
        out.push_back({ "a file stands where the trash goes", [trash](Copy &c) {
                           writeFile(c.data + trash, "in the way");
                           return std::shared_ptr<void>();
                       } });
        out.push_back({ "a file stands where the trash goes, and the disk is full", [trash](Copy &c) {
                           writeFile(c.data + trash, "in the way");
                           return std::shared_ptr<void>(std::make_shared<FileSizeLimit>(0));
                       } });
        return out;
    }

    // Only the permission bits differ: set on the file itself, nothing replaced.
    bool changedInPlace(const QString &p) const
    {
        const QString a = before.value(p), b = restored.value(p);
        return a.startsWith(u"file ") && b.startsWith(u"file ") && a.mid(9) == b.mid(9);
    }

    // When what a failed swap replaced cannot be returned (`parked`), or
    // after a crash (`killed`) between its move into the trash and the swap,
    // a path may also stand empty with its item in the trash; after a crash
    // what was staged beside it stays, as any atomic write's temporary file
    // does. Nothing is lost, and the undo checkpoint, restored by a store
    // opened afresh, takes the project back.
    void expectSound(Copy &c, const std::string &what, bool parked = false, bool killed = false)
    {
        SCOPED_TRACE(what);
        const auto now = states(c.repo);
        const QString trashed = c.data + QStringLiteral("/checkpoints/trash/") + target.text() + QStringLiteral("/1/");
        for (const QString &p : paths) {
            const QString state = now.value(p);
            const bool waitsInTrash = (parked || killed) && state == u"nothing" && describeItem(trashed + p) == before.value(p);
            EXPECT_TRUE(state == before.value(p) || state == restored.value(p) || waitsInTrash)
                << p.toStdString() << " is " << state.toStdString();
            // Whatever was replaced waits in the trash.
            if (state == restored.value(p) && state != before.value(p) && before.value(p) != u"nothing" && !changedInPlace(p)) {
                EXPECT_EQ(describeItem(trashed + p), before.value(p)) << p.toStdString();
            }
        }
        for (QDirIterator it(c.repo, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();) {
            it.next();
            EXPECT_TRUE(killed || !it.fileName().contains(QStringLiteral(".restore-"))) << "left behind: " << it.filePath().toStdString();
        }
        if (!undo)
            return;

        // The undo checkpoint is whole and takes the project back.
        const auto record = c.store->checkpoint(*undo).result();
        ASSERT_TRUE(record);
        for (const CheckpointFile &f : record->files) {
            if (f.kind == CheckpointFile::Kind::File) {
                EXPECT_EQ(sha256Hex(readFile(c.data + QStringLiteral("/checkpoints/") + undo->text() + QLatin1Char('/') + f.path)), f.digest)
                    << f.path.toStdString();
            }
        }
        const auto back = c.store->restore(*undo, project, c.repo, std::nullopt).result();
        EXPECT_TRUE(back.missing.isEmpty() && back.corrupt.isEmpty()) << back.missing.join(u' ').toStdString();
        EXPECT_EQ(states(c.repo), before);
    }

    TempDir tmp;
    ManualClock clock;
    std::shared_ptr<RememberingGit> answers = std::make_shared<RememberingGit>();
    ProjectID project = Uuid::create();
    Uuid target;
    std::optional<Uuid> undo;
    QStringList paths;
    QMap<QString, QString> before;
    QMap<QString, QString> restored;

private:
    int m_copies = 0;
};

} // namespace

// Restores the copy the test below names, as the application does; only
// that test starts it, in a child whose renames it fails or dies on.
TEST(CheckpointRestoreChild, RestoresTheCopyItIsGiven)
{
    if (!std::getenv(kRestoreData))
        GTEST_SKIP() << "runs only as the child of CheckpointRestoreFaults";
    const QString undo = qEnvironmentVariable(kRestoreUndo);
    CheckpointStore store(qEnvironmentVariable(kRestoreData));
    try {
        store.restore(*Uuid::parse(qEnvironmentVariable(kRestoreTarget)), *Uuid::parse(qEnvironmentVariable(kRestoreProject)),
                      qEnvironmentVariable(kRestoreRepo), undo.isEmpty() ? std::nullopt : Uuid::parse(undo))
                .waitForFinished();
    } catch (const std::exception &) {
        // what the failure left is what the test checks
    }
}

TEST_P(CheckpointRestoreFaults, EveryPathEndsAsItWasOrRestored)
{
    if (GetParam().source == Source::Real) {
        for (const RealFault &fault : realFaults()) {
            Copy c = copy();
            // Loaded before the fault: the index is read on first use.
            c.store->checkpoints(project).waitForFinished();
            try {
                const std::shared_ptr<void> held = fault.breakIt(c);
                c.store->restore(target, project, c.repo, undo).waitForFinished();
            } catch (const std::exception &) {
            }
            c.git->beforeContainment = {};
            expectSound(c, fault.name);
            files::removeAll(QFileInfo(c.data).absolutePath());
        }
        return;
    }

    if (GetParam().source == Source::Rename) {
        int renames = 0;
        {
            Copy c = copy();
            const RunResult counted = restoreInChild(c, {});
            ASSERT_EQ(counted.status, 0) << counted.out.toStdString() << counted.err.toStdString();
            // The store's own: git may refresh its index in a child of its own.
            for (const QByteArray &line : readFile(c.data + QStringLiteral("-renames")).split('\n'))
                renames += line.contains("rename(") && !line.contains("/.git/");
            ASSERT_EQ(states(c.repo), restored);
        }
        ASSERT_GT(renames, 0);
        // The n-th rename fails; or the one after it too (after a failed
        // swap, the return of what it replaced).
        for (const bool twice : { false, true }) {
            for (int n = 1; n <= renames; ++n) {
                Copy c = copy();
                const QString inject = twice ? QStringLiteral("error=EIO:when=%1..%2").arg(n).arg(n + 1)
                                             : QStringLiteral("error=EIO:when=%1").arg(n);
                const RunResult child = restoreInChild(c, inject);
                const std::string what = (twice ? "failure at renames from " : "failure at rename ") + std::to_string(n);
                ASSERT_EQ(child.status, 0) << what << child.out.toStdString() << child.err.toStdString();
                expectSound(c, what, twice);
                files::removeAll(QFileInfo(c.data).absolutePath());
            }
        }
        if (!undo)
            return;
        // The child dies at the n-th rename. (When git's own rename is the
        // one struck, git fails and the restore stops before any of its own.)
        int crashes = 0;
        for (int n = 1; n <= renames; ++n) {
            Copy c = copy();
            const RunResult child = restoreInChild(c, QStringLiteral("error=EIO:signal=KILL:when=%1").arg(n));
            const std::string what = "crash at rename " + std::to_string(n);
            ASSERT_TRUE(child.status == 0 || child.status == 128 + SIGKILL) << what << " " << child.status << child.err.toStdString();
            crashes += child.status != 0;
            expectSound(c, what, false, child.status != 0);
            files::removeAll(QFileInfo(c.data).absolutePath());
        }
        EXPECT_GE(crashes, renames - 1);
        return;
    }

    int events = 0;
    {
        Copy c = copy();
        auto seen = arm(c, -1, false);
        c.store->restore(target, project, c.repo, undo).waitForFinished();
        events = *seen;
    }
    ASSERT_GT(events, 0);

    for (int n = 0; n < events; ++n) {
        for (bool stop : { false, true }) {
            Copy c = copy();
            arm(c, n, stop);
            try {
                c.store->restore(target, project, c.repo, undo).waitForFinished();
            } catch (const Stop &) {
            } catch (const std::exception &) {
            }
            c.git->before = {};
            expectSound(c, (stop ? "stop at event " : "failure at event ") + std::to_string(n));
            files::removeAll(QFileInfo(c.data).absolutePath());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, CheckpointRestoreFaults,
                         ::testing::Values(FaultCase{ true, Source::Real }, FaultCase{ true, Source::GitQuestion },
                                           FaultCase{ true, Source::Rename }, FaultCase{ false, Source::Real },
                                           FaultCase{ false, Source::GitQuestion }, FaultCase{ false, Source::Rename }),
                         caseName);
