#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "StoreTestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;
using Journal = ProjectRemovalJournal;
using JournalError = ProjectRemovalJournal::JournalError;
using RecoveryResult = ProjectRemovalJournal::RecoveryResult;

namespace {

// What the two store files hold, read afresh.
struct Disk
{
    QList<ProjectRecord> projects;
    QList<Objective> objectives;
    bool journal = false;
};

Disk readDisk(const QString &data)
{
    Disk d;
    const QString projects = data + QStringLiteral("/projects.json");
    const QString objectives = data + QStringLiteral("/objectives.json");
    if (files::exists(projects))
        d.projects = RecordStoreCore<ProjectRecord>::decode(readFile(projects), "projects");
    if (files::exists(objectives))
        d.objectives = RecordStoreCore<Objective>::decode(readFile(objectives), "objectives");
    d.journal = files::exists(data + QStringLiteral("/project-removal-journal.json"));
    return d;
}

QList<Objective> objectivesOf(const QList<Objective> &all, const ProjectID &project)
{
    QList<Objective> out;
    for (const Objective &o : all)
        if (o.projectID == project)
            out.append(o);
    return out;
}

bool sameSet(QList<Objective> a, QList<Objective> b)
{
    auto byId = [](const Objective &x, const Objective &y) { return x.id < y.id; };
    std::sort(a.begin(), a.end(), byId);
    std::sort(b.begin(), b.end(), byId);
    return a == b;
}

Json journalJson(const char *phase, const ProjectRecord &project, const QList<Objective> &objectives)
{
    Json j = Json::object();
    j["schemaVersion"] = 1;
    j["transactionID"] = Uuid::create();
    j["project"] = project;
    j["objectives"] = Json::array();
    for (const Objective &o : objectives)
        j["objectives"].push_back(o);
    j["phase"] = phase;
    return j;
}

// Two projects: P, which is removed, and Q, which must never be touched.
// P's objectives are not stored together, so a restore that puts them back
// as one block is still the same set.
struct Fixture
{
    explicit Fixture(const PrivateFolder &dir, const QString &name = QStringLiteral("data"))
        : data(dir.folder(name))
    {
        ProjectStore projects(data);
        ObjectiveStore objectives(data);
        p = await(projects.addProject(QStringLiteral("P"), dir.folder(QStringLiteral("p"))));
        q = await(projects.addProject(QStringLiteral("Q"), dir.folder(QStringLiteral("q"))));
        const Objective a = await(objectives.createObjective(p.id, QStringLiteral("a"), QStringLiteral("do a")));
        x = await(objectives.createObjective(q.id, QStringLiteral("x"), QStringLiteral("do x")));
        const Objective b = await(objectives.createObjective(p.id, QStringLiteral("b"), QStringLiteral("do b")));
        await(objectives.setPlan(b.id, QStringLiteral("1. /plan/ with \"quotes\"")));
        pObjectives = await(objectives.objectives(p.id));
    }

    // Nothing lost, nothing half-removed: P is either whole or wholly gone,
    // Q is as it was, and no journal is left.
    void expectWhole(bool removed, const std::string &context) const
    {
        const Disk d = readDisk(data);
        EXPECT_FALSE(d.journal) << context;
        if (removed) {
            EXPECT_EQ(d.projects, QList<ProjectRecord>{ q }) << context;
            EXPECT_EQ(d.objectives, QList<Objective>{ x }) << context;
        } else {
            // A restored project is back at the end of the list.
            EXPECT_EQ(d.projects.size(), 2) << context;
            EXPECT_TRUE(d.projects.contains(p) && d.projects.contains(q)) << context;
            EXPECT_TRUE(sameSet(objectivesOf(d.objectives, p.id), pObjectives)) << context;
            EXPECT_EQ(objectivesOf(d.objectives, q.id), QList<Objective>{ x }) << context;
            EXPECT_EQ(d.objectives.size(), 3) << context;
        }
    }

    QString data;
    ProjectRecord p, q;
    Objective x;
    QList<Objective> pObjectives;
};

struct Stores
{
    explicit Stores(const QString &data, Journal::Options options = Journal::Options())
        : projects(data), objectives(data), journal(data, options)
    {
    }
    RecoveryResult recover() { return await(journal.recoverPending(projects, objectives)); }
    void remove(const ProjectRecord &p, const QList<Objective> &o)
    {
        await(journal.removeConfirmed(p, o, projects, objectives));
    }

    ProjectStore projects;
    ObjectiveStore objectives;
    Journal journal;
};

const char *const kCrashAt = "CORVEL_TEST_REMOVAL_CRASH_AT";
const char *const kCrashData = "CORVEL_TEST_REMOVAL_DATA";
const char *const kCrashProject = "CORVEL_TEST_REMOVAL_PROJECT";

} // namespace

TEST(ProjectRemovalJournal, WithoutAJournalRecoveryTouchesNeitherStore)
{
    PrivateFolder dir;
    const QString data = dir.folder(QStringLiteral("data"));
    // Stores that cannot even be read: recovery must not need them.
    writeFile(data + QStringLiteral("/projects.json"), "garbage");
    writeFile(data + QStringLiteral("/objectives.json"), "garbage");
    EXPECT_FALSE(Journal::mayNeedRecovery(data));
    Stores s(data);
    EXPECT_EQ(s.recover(), RecoveryResult::None);
}

TEST(ProjectRemovalJournal, RecoveryFinishesACommittedRemovalAndRollsBackAPreparedOne)
{
    PrivateFolder dir;
    const Fixture f(dir);
    const QString journalPath = f.data + QStringLiteral("/project-removal-journal.json");

    // Committed: the stores are not asked, even when they could not answer.
    const QByteArray projectsFile = readFile(f.data + QStringLiteral("/projects.json"));
    writeFile(f.data + QStringLiteral("/projects.json"), "garbage");
    writeFile(journalPath, json::encodeBytes(journalJson("committed", f.p, f.pObjectives)));
    EXPECT_TRUE(Journal::mayNeedRecovery(f.data));
    EXPECT_EQ(Stores(f.data).recover(), RecoveryResult::Committed);
    EXPECT_FALSE(files::exists(journalPath));
    writeFile(f.data + QStringLiteral("/projects.json"), projectsFile);

    // Prepared, with everything still stored: nothing is written back.
    writeFile(journalPath, json::encodeBytes(journalJson("prepared", f.p, { f.pObjectives[1], f.pObjectives[0] })));
    {
        WriteSteps steps;
        EXPECT_EQ(Stores(f.data).recover(), RecoveryResult::Restored);
        EXPECT_EQ(steps.writes(), 0);
    }
    f.expectWhole(false, "nothing was removed");

    // Prepared, after both stores removed their part: both come back.
    ProjectStore projects(f.data);
    ObjectiveStore objectives(f.data);
    await(objectives.removeObjectives(f.p.id, f.pObjectives));
    await(projects.removeProjectConfirming(f.p));
    writeFile(journalPath, json::encodeBytes(journalJson("prepared", f.p, f.pObjectives)));
    EXPECT_EQ(Stores(f.data).recover(), RecoveryResult::Restored);
    f.expectWhole(false, "both restored");
}

TEST(ProjectRemovalJournal, AJournalPathThatIsNotAPlainFileIsRefusedAndLeftAlone)
{
    PrivateFolder dir;
    const Fixture f(dir);
    const QString journalPath = f.data + QStringLiteral("/project-removal-journal.json");
    const QString pointee = dir.file(QStringLiteral("pointee.json"));
    const QByteArray committed = json::encodeBytes(journalJson("committed", f.p, f.pObjectives));

    struct Case
    {
        const char *name;
        std::function<void()> make;
        const char *message;
    };
    const Case cases[] = {
        { "link", [&] { writeFile(pointee, committed); ::symlink(QFile::encodeName(pointee).constData(), QFile::encodeName(journalPath).constData()); }, "is a symbolic link" },
        { "dangling link", [&] { ::symlink("/nonexistent/journal", QFile::encodeName(journalPath).constData()); }, "is a symbolic link" },
        { "folder", [&] { QDir().mkpath(journalPath); }, "is a folder" },
        { "pipe", [&] { ::mkfifo(QFile::encodeName(journalPath).constData(), 0600); }, "is not a regular file" },
        { "too large", [&] { writeFile(journalPath, committed + QByteArray(1025 - committed.size(), ' ')); }, "is larger than 1024 bytes" },
    };
    for (const Case &c : cases) {
        files::removeAll(journalPath);
        c.make();
        EXPECT_TRUE(Journal::mayNeedRecovery(f.data)) << c.name;
        Stores s(f.data, { 1024 });
        for (auto operation : std::initializer_list<std::function<void()>>{
                     [&] { s.recover(); },
                     [&] { s.remove(f.p, f.pObjectives); },
             }) {
            const auto e = errorOf<CorruptJournalError>(operation);
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.message))) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(files::exists(journalPath)) << c.name;
        EXPECT_EQ(readFile(pointee), committed) << c.name;
        // Nothing was removed.
        const Disk d = readDisk(f.data);
        EXPECT_EQ(d.projects.size(), 2) << c.name;
        EXPECT_EQ(d.objectives.size(), 3) << c.name;
    }
}

TEST(ProjectRemovalJournal, AJournalThatFailsItsChecksIsNotActedOn)
{
    PrivateFolder dir;
    const Fixture f(dir);
    const QString journalPath = f.data + QStringLiteral("/project-removal-journal.json");
    const Json good = journalJson("prepared", f.p, f.pObjectives);
    Objective foreign = f.pObjectives[0];
    foreign.projectID = f.q.id;

    struct Case
    {
        const char *name;
        std::function<void(Json &)> change;
        bool decoding; // a decoding error rather than a failed check
    };
    const Case cases[] = {
        { "newer schema", [](Json &j) { j["schemaVersion"] = 2; }, false },
        { "relative root", [](Json &j) { j["project"]["canonicalRoot"] = "p"; }, false },
        { "NUL in the git root", [](Json &j) { j["project"]["gitRoot"] = std::string("/p\0x", 4); }, false },
        { "relative git root", [](Json &j) { j["project"]["gitRoot"] = ""; }, false },
        { "objective of another project", [&](Json &j) { j["objectives"][0] = foreign; }, false },
        { "the same objective twice", [](Json &j) { j["objectives"][1] = j["objectives"][0]; }, false },
        { "no phase", [](Json &j) { j.erase("phase"); }, true },
        { "unknown phase", [](Json &j) { j["phase"] = "done"; }, true },
        { "no transaction", [](Json &j) { j.erase("transactionID"); }, true },
        { "bad objective", [](Json &j) { j["objectives"][0]["state"] = "Draft"; }, true },
        { "bad project id", [](Json &j) { j["project"]["id"] = "P"; }, true },
    };
    for (const Case &c : cases) {
        Json j = good;
        c.change(j);
        const QByteArray bytes = json::encodeBytes(j);
        writeFile(journalPath, bytes);
        Stores s(f.data);
        if (c.decoding)
            errorOf<DecodingError>([&] { s.recover(); });
        else
            errorOf<CorruptJournalError>([&] { s.recover(); });
        EXPECT_EQ(readFile(journalPath), bytes) << c.name;
    }
    writeFile(journalPath, json::encodeBytes(good).left(50));
    errorOf<DecodingError>([&] { Stores(f.data).recover(); });
}

TEST(ProjectRemovalJournal, RemovesAProjectWithItsObjectives)
{
    PrivateFolder dir;
    const Fixture f(dir);
    Stores s(f.data);
    QStringList steps;
    s.journal.setStepHookForTesting([&](std::string_view step) {
        steps << QString::fromUtf8(step.data(), qsizetype(step.size()));
        if (step == "prepared") {
            // The record on disk names the project and its objectives.
            const Json j = json::parse(readFile(s.journal.filePath()));
            EXPECT_EQ(j["phase"], "prepared");
            EXPECT_EQ(j["project"].get<ProjectRecord>(), f.p);
            EXPECT_EQ(j["objectives"].size(), 2u);
        }
        if (step == "committed") {
            EXPECT_EQ(json::parse(readFile(s.journal.filePath()))["phase"], "committed");
        }
    });
    s.remove(f.p, { f.pObjectives[1], f.pObjectives[0] });
    EXPECT_EQ(steps, QStringList({ QStringLiteral("prepared"), QStringLiteral("objectivesRemoved"), QStringLiteral("projectRemoved"),
                                   QStringLiteral("committed"), QStringLiteral("cleanedUp") }));
    f.expectWhole(true, "removed");
    EXPECT_EQ(s.recover(), RecoveryResult::None);
}

TEST(ProjectRemovalJournal, AConfirmationThatNoLongerHoldsWritesNothing)
{
    PrivateFolder dir;
    const Fixture f(dir);
    ProjectRecord renamed = f.p;
    renamed.displayName = QStringLiteral("P (old name)");
    Objective edited = f.pObjectives[0];
    edited.title = QStringLiteral("a (old title)");

    struct Case
    {
        const char *name;
        ProjectRecord project;
        QList<Objective> objectives;
    };
    const Case cases[] = {
        { "no objectives shown", f.p, {} },
        { "one objective missing", f.p, { f.pObjectives[0] } },
        { "one objective twice", f.p, { f.pObjectives[0], f.pObjectives[0] } },
        { "an objective changed", f.p, { edited, f.pObjectives[1] } },
        { "the project changed", renamed, f.pObjectives },
        { "an unknown project", [&] { ProjectRecord r = f.p; r.id = Uuid::create(); return r; }(), {} },
    };
    WriteSteps steps;
    for (const Case &c : cases) {
        Stores s(f.data);
        EXPECT_EQ(errorOf<JournalError>([&] { s.remove(c.project, c.objectives); }),
                  JournalError(JournalError::Kind::ConfirmationChanged))
                << c.name;
        EXPECT_FALSE(Journal::mayNeedRecovery(f.data)) << c.name;
    }
    EXPECT_EQ(steps.writes(), 0);
    f.expectWhole(false, "nothing removed");
}

TEST(ProjectRemovalJournal, AChangeDuringTheRemovalIsRolledBack)
{
    struct Case
    {
        const char *name;
        const char *atStep;
        std::function<void(Stores &, const Fixture &)> change;
        std::function<void(const std::exception_ptr &)> expectError;
        bool objectiveRetitled;
    };
    const Case cases[] = {
        { "objectives changed before their removal", "prepared",
          [](Stores &s, const Fixture &f) { await(s.objectives.renameObjective(f.pObjectives[0].id, QStringLiteral("a2"))); },
          [](const std::exception_ptr &e) { EXPECT_EQ(errorOf<JournalError>([&] { std::rethrow_exception(e); }), JournalError(JournalError::Kind::ConfirmationChanged)); },
          true },
        { "project changed before its removal", "objectivesRemoved",
          [](Stores &s, const Fixture &f) { await(s.projects.touchOpened(f.p.id)); },
          [](const std::exception_ptr &e) { EXPECT_EQ(errorOf<ProjectRemovalStoreError>([&] { std::rethrow_exception(e); }).kind(), ProjectRemovalStoreError::Kind::ConfirmedProjectChanged); },
          false },
        { "project has active work", "objectivesRemoved",
          [](Stores &s, const Fixture &f) { await(s.projects.markActive(f.p.id)); },
          [](const std::exception_ptr &e) { EXPECT_EQ(errorOf<ProjectStore::StoreError>([&] { std::rethrow_exception(e); }).kind(), ProjectStore::StoreError::Kind::ActiveWorkMustBeResolved); },
          false },
    };
    for (const Case &c : cases) {
        PrivateFolder dir;
        const Fixture f(dir);
        Stores s(f.data);
        s.journal.setStepHookForTesting([&](std::string_view step) {
            if (step == c.atStep)
                c.change(s, f);
        });
        std::exception_ptr error;
        try {
            s.remove(f.p, f.pObjectives);
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.name;
        c.expectError(error);
        const Disk d = readDisk(f.data);
        EXPECT_FALSE(d.journal) << c.name;
        EXPECT_EQ(d.projects.size(), 2) << c.name;
        ASSERT_EQ(objectivesOf(d.objectives, f.p.id).size(), 2) << c.name;
        EXPECT_EQ(objectivesOf(d.objectives, f.p.id)[0].title, QString::fromLatin1(c.objectiveRetitled ? "a2" : "a")) << c.name;
    }
}

TEST(ProjectRemovalJournal, OneRemovalOrRecoveryAtATime)
{
    PrivateFolder dir;
    const Fixture f(dir);
    Stores s(f.data);
    std::promise<void> reached, release;
    auto released = release.get_future().share();
    bool firstCall = true;
    s.journal.setStepHookForTesting([&](std::string_view step) {
        if (step == "prepared" && std::exchange(firstCall, false)) {
            reached.set_value();
            released.wait();
        }
    });
    auto first = s.journal.removeConfirmed(f.p, f.pObjectives, s.projects, s.objectives);
    reached.get_future().wait();
    const JournalError busy(JournalError::Kind::RemovalInProgress);
    EXPECT_EQ(errorOf<JournalError>([&] { s.remove(f.q, { f.x }); }), busy);
    EXPECT_EQ(errorOf<JournalError>([&] { s.recover(); }), busy);
    EXPECT_EQ(busy.description(), QStringLiteral("A project removal is already in progress. Try again when it finishes."));
    release.set_value();
    await(first);
    f.expectWhole(true, "first removal");
    s.remove(f.q, { f.x });
    EXPECT_TRUE(readDisk(f.data).projects.isEmpty());
}

TEST(ProjectRemovalJournal, TheRecordMustFitItsSizeLimit)
{
    PrivateFolder dir;
    const Fixture f(dir);
    // Measure this fixture's prepared record, then stop the removal there;
    // it is rolled back.
    qint64 preparedSize = 0;
    {
        Stores s(f.data);
        s.journal.setStepHookForTesting([&](std::string_view step) {
            if (step == "prepared") {
                preparedSize = readFile(s.journal.filePath()).size();
                throw InjectedFailure(step);
            }
        });
        errorOf<InjectedFailure>([&] { s.remove(f.p, f.pObjectives); });
    }
    ASSERT_GT(preparedSize, 0);
    f.expectWhole(false, "measured");

    // The prepared record must stay below the limit, so its committed form
    // (one byte longer) fits.
    const JournalError tooLarge(JournalError::Kind::RecoveryMaterialTooLarge);
    EXPECT_EQ(errorOf<JournalError>([&] { Stores(f.data, { preparedSize }).remove(f.p, f.pObjectives); }), tooLarge);
    EXPECT_TRUE(tooLarge.description().endsWith(QStringLiteral("Nothing was deleted.")));
    f.expectWhole(false, "too large");

    qint64 committedSize = 0;
    Stores s(f.data, { preparedSize + 1 });
    s.journal.setStepHookForTesting([&](std::string_view step) {
        if (step == "committed")
            committedSize = readFile(s.journal.filePath()).size();
    });
    s.remove(f.p, f.pObjectives);
    EXPECT_EQ(committedSize, preparedSize + 1);
    f.expectWhole(true, "fits");
    EXPECT_EQ(Journal(dir.path()).maxJournalBytes(), 64ll * 1024 * 1024);
}

// A write that fails at any step of a removal leaves the project whole or
// wholly removed: at once when the failure passes, and after the next
// recovery when the disk stays broken.
TEST(ProjectRemovalJournal, AFailedWriteAtAnyPointLosesNothing)
{
    const char *const writeSteps[] = { "open", "write", "fsync", "close", "rename" };
    for (const bool persistent : { false, true }) {
        for (int point = 1;; ++point) {
            PrivateFolder dir;
            const Fixture f(dir);
            const std::string context = (persistent ? "persistent failure at write step " : "one failure at write step ")
                                        + std::to_string(point);
            int seen = 0;
            bool injected = false;
            files::setWriteStepHookForTesting([&](const char *step) {
                if (std::find_if(std::begin(writeSteps), std::end(writeSteps), [&](const char *s) { return std::strcmp(s, step) == 0; })
                    == std::end(writeSteps))
                    return;
                if (++seen == point || (persistent && injected)) {
                    injected = true;
                    throw InjectedFailure(step);
                }
            });
            bool succeeded = false;
            {
                Stores s(f.data);
                try {
                    s.remove(f.p, f.pObjectives);
                    succeeded = true;
                } catch (const InjectedFailure &) {
                } catch (const JournalError &e) {
                    EXPECT_EQ(e.kind(), JournalError::Kind::RecoveryPending) << context;
                    EXPECT_TRUE(persistent) << context;
                    EXPECT_TRUE(Journal::mayNeedRecovery(f.data)) << context;
                }
            }
            files::setWriteStepHookForTesting({});
            if (!injected) {
                // Past the last write: the matrix is complete.
                EXPECT_TRUE(succeeded);
                EXPECT_GT(point, 20); // four whole writes of five steps each
                f.expectWhole(true, context);
                break;
            }
            // The next launch, with a disk that works again.
            Stores reopened(f.data);
            reopened.recover();
            f.expectWhole(succeeded, context);
        }
    }
}

// Runs one removal in a child process that dies by SIGKILL at the chosen
// point: before any step of any file write, or after any step of the
// journal. Only the crash matrix below starts it.
TEST(ProjectRemovalJournalCrash, ChildRemovesAProjectAndDiesAtTheChosenPoint)
{
    const char *at = std::getenv(kCrashAt);
    if (!at)
        GTEST_SKIP() << "runs only as the child of the crash matrix";
    const int crashAt = std::atoi(at);
    const QString data = QString::fromLocal8Bit(std::getenv(kCrashData));
    const ProjectID project = *Uuid::parse(QString::fromLatin1(std::getenv(kCrashProject)));
    Stores s(data);
    const ProjectRecord confirmed = await(s.projects.projectForRemoval(project)).value();
    const QList<Objective> objectives = await(s.objectives.objectives(project));

    std::atomic<int> points{ 0 };
    auto point = [&] {
        if (++points == crashAt)
            ::raise(SIGKILL);
    };
    files::setWriteStepHookForTesting([&](const char *) { point(); });
    s.journal.setStepHookForTesting([&](std::string_view) { point(); });
    s.remove(confirmed, objectives);
}

TEST(ProjectRemovalJournalCrash, AStopAtAnyPointIsRecoveredWhole)
{
    // The points of one removal, in order, from a run that is not stopped.
    QStringList points;
    {
        PrivateFolder dir;
        const Fixture f(dir);
        Stores s(f.data);
        files::setWriteStepHookForTesting([&](const char *step) { points << QStringLiteral("write:") + QString::fromLatin1(step); });
        s.journal.setStepHookForTesting([&](std::string_view step) { points << QStringLiteral("journal:") + QString::fromUtf8(step.data(), qsizetype(step.size())); });
        s.remove(f.p, f.pObjectives);
        files::setWriteStepHookForTesting({});
    }
    const qsizetype committed = points.indexOf(QStringLiteral("journal:committed"));
    ASSERT_GT(committed, 0);
    ASSERT_EQ(points.count(QStringLiteral("write:rename")), 4);

    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    for (qsizetype i = 0; i <= points.size(); ++i) {
        PrivateFolder dir;
        const Fixture f(dir);
        const RunResult child = run({ self, QStringLiteral("--gtest_filter=ProjectRemovalJournalCrash.ChildRemovesAProjectAndDiesAtTheChosenPoint") }, {},
                                    { { QString::fromLatin1(kCrashAt), QString::number(i + 1) },
                                      { QString::fromLatin1(kCrashData), f.data },
                                      { QString::fromLatin1(kCrashProject), f.p.id.text() } });
        const std::string context = i < points.size() ? "stopped before or at " + points[i].toStdString() + " #" + std::to_string(i)
                                                       : "not stopped";
        if (i < points.size()) {
            ASSERT_EQ(child.status, 128 + SIGKILL) << context << "\n" << child.out.toStdString();
        } else {
            ASSERT_EQ(child.status, 0) << child.out.toStdString();
        }

        // The next launch.
        Stores reopened(f.data);
        const bool journalLeft = Journal::mayNeedRecovery(f.data);
        const RecoveryResult result = reopened.recover();
        const bool removed = i >= committed;
        f.expectWhole(removed, context);
        if (!journalLeft)
            EXPECT_EQ(result, RecoveryResult::None) << context;
        else
            EXPECT_EQ(result, removed ? RecoveryResult::Committed : RecoveryResult::Restored) << context;
    }
}
