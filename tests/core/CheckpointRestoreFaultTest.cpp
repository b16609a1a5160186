// A restore that fails or is stopped at any one of its steps leaves every
// path either as it was or restored, loses nothing into thin air, and keeps
// the undo checkpoint able to bring the project back.

#include "CheckpointTestSupport.h"

#include "core/git/ReviewRecords.h"
#include "core/git/SnapshotService.h"
#include "core/util/Files.h"

#include <QtCore/QDirIterator>

#include <atomic>

using namespace corvel;
using namespace corvel::test;

namespace {

enum class Source { StoreStep, WriteStep, GitQuestion };

struct FaultCase
{
    bool guarded; // with an undo checkpoint, as the application rewinds
    Source source;
};

std::string caseName(const ::testing::TestParamInfo<FaultCase> &info)
{
    const char *source = info.param.source == Source::StoreStep ? "StoreSteps"
                         : info.param.source == Source::WriteStep ? "WriteSteps"
                                                                  : "GitQuestions";
    return std::string(info.param.guarded ? "Guarded" : "Unguarded") + source;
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
        if (!GetParam().guarded)
            put("d", "d0");
        commitAll(repo, QStringLiteral("base"));

        paths = QStringList{ QStringLiteral(".env"), QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("e"),
                             QStringLiteral("gone.txt"), QStringLiteral("key.pem"), QStringLiteral("l"), QStringLiteral("run.sh"),
                             QStringLiteral("same.txt"), QStringLiteral("sub/deep.txt") };
        if (!GetParam().guarded)
            paths.append(QStringLiteral("d"));
        CheckpointStore store(data, std::make_shared<ScriptedGit>(), &clock);
        target = store.capture(project, repo, paths, QStringLiteral("target"), std::nullopt, false).result().id;
        paths += QStringList{ QStringLiteral("n.txt"), QStringLiteral("t.txt") };
        if (!GetParam().guarded)
            paths.append(QStringLiteral("d/x"));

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
        if (!GetParam().guarded) {
            remove("d");
            put("d/x", "inside");
        }

        if (GetParam().guarded) {
            QStringList undoPaths;
            for (const auto &a : store.restorePlan(target, project, repo).result().actions)
                undoPaths.append(a.path);
            clock.advance(std::chrono::seconds(1));
            undo = store.capture(project, repo, undoPaths, QStringLiteral("Before restore: target"), target, true).result().id;
        }
        before = states(repo);

        Copy clean = copy();
        clean.store->restore(target, project, clean.repo, undo).waitForFinished();
        restored = states(clean.repo);
        ASSERT_NE(before, restored);
    }

    void TearDown() override { files::setWriteStepHookForTesting({}); }

    Copy copy()
    {
        const QString root = tmp.file(QStringLiteral("run-%1").arg(++m_copies));
        const auto r = run({ QStringLiteral("cp"), QStringLiteral("-a"), tmp.file(QStringLiteral("template")), root });
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        Copy c;
        c.data = root + QStringLiteral("/data");
        c.repo = root + QStringLiteral("/repo");
        c.git = std::make_shared<ScriptedGit>();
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

    // Arms the chosen source so that its n-th event (counting from 0) fails
    // or stops; with n < 0 it only counts. Returns the counter.
    std::shared_ptr<std::atomic<int>> arm(Copy &c, int n, bool stop)
    {
        auto seen = std::make_shared<std::atomic<int>>(0);
        auto strike = [seen, n, stop](auto makeFailure) {
            if ((*seen)++ != n)
                return;
            if (stop)
                throw Stop{};
            throw makeFailure();
        };
        switch (GetParam().source) {
        case Source::StoreStep:
            c.store->setStepHookForTesting([strike](CheckpointStore::Step, const QString &) {
                strike([] { return PosixError(EIO, QStringLiteral("injected")); });
            });
            break;
        case Source::WriteStep:
            files::setWriteStepHookForTesting([strike](const char *) { strike([] { return PosixError(EIO, QStringLiteral("injected")); }); });
            break;
        case Source::GitQuestion:
            c.git->before = [strike](const char *) { strike([] { return SnapshotService::ServiceError::timeout(QStringLiteral("git")); }); };
            break;
        }
        return seen;
    }

    // Only the permission bits differ: set on the file itself, nothing replaced.
    bool changedInPlace(const QString &p) const
    {
        const QString a = before.value(p), b = restored.value(p);
        return a.startsWith(u"file ") && b.startsWith(u"file ") && a.mid(9) == b.mid(9);
    }

    void expectSound(Copy &c, const std::string &what)
    {
        SCOPED_TRACE(what);
        const auto now = states(c.repo);
        for (const QString &p : paths) {
            const QString state = now.value(p);
            EXPECT_TRUE(state == before.value(p) || state == restored.value(p))
                << p.toStdString() << " is " << state.toStdString();
            // Whatever was replaced waits in the trash.
            if (state == restored.value(p) && state != before.value(p) && before.value(p) != u"nothing" && !changedInPlace(p)) {
                EXPECT_EQ(describeItem(c.data + QStringLiteral("/checkpoints/trash/") + target.text() + QStringLiteral("/1/") + p),
                          before.value(p))
                    << p.toStdString();
            }
        }
        for (QDirIterator it(c.repo, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext();) {
            it.next();
            EXPECT_FALSE(it.fileName().contains(QStringLiteral(".restore-"))) << "left behind: " << it.filePath().toStdString();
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

TEST_P(CheckpointRestoreFaults, EveryPathEndsAsItWasOrRestored)
{
    int events = 0;
    {
        Copy c = copy();
        auto seen = arm(c, -1, false);
        c.store->restore(target, project, c.repo, undo).waitForFinished();
        events = *seen;
        files::setWriteStepHookForTesting({});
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
            files::setWriteStepHookForTesting({});
            c.store->setStepHookForTesting({});
            c.git->before = {};
            expectSound(c, (stop ? "stop at event " : "failure at event ") + std::to_string(n));
            files::removeAll(QFileInfo(c.data).absolutePath());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, CheckpointRestoreFaults,
                         ::testing::Values(FaultCase{ true, Source::StoreStep }, FaultCase{ true, Source::WriteStep },
                                           FaultCase{ true, Source::GitQuestion }, FaultCase{ false, Source::StoreStep },
                                           FaultCase{ false, Source::WriteStep }, FaultCase{ false, Source::GitQuestion }),
                         caseName);
