#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "StoreTestSupport.h"
#include "support/DiskFaults.h"
#include "support/FileWrites.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <optional>
#include <sys/resource.h>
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

// Padding Q's name or x's text makes what the removal writes to that store
// file, which still holds them, larger than the journal's record.
struct Padding
{
    qsizetype project = 0;
    qsizetype objective = 0;
};

// Two projects: P, which is removed, and Q, which must never be touched.
// P's objectives are not stored together, so a restore that puts them back
// as one block is still the same set.
struct Fixture
{
    explicit Fixture(const PrivateFolder &dir, Padding padding = {}) : data(dir.folder(QStringLiteral("data")))
    {
        ProjectStore projects(data);
        ObjectiveStore objectives(data);
        p = await(projects.addProject(QStringLiteral("P"), dir.folder(QStringLiteral("p"))));
        q = await(projects.addProject(QStringLiteral("Q") + QString(padding.project, u'q'), dir.folder(QStringLiteral("q"))));
        const Objective a = await(objectives.createObjective(p.id, QStringLiteral("a"), QStringLiteral("do a")));
        x = await(objectives.createObjective(q.id, QStringLiteral("x"), QStringLiteral("do x") + QString(padding.objective, u'x')));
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

// Each store file as it stands. A save replaces the file by a rename, so an
// unchanged inode with unchanged bytes means no save reached it.
QList<std::pair<ino_t, QByteArray>> storeFiles(const QString &data)
{
    QList<std::pair<ino_t, QByteArray>> out;
    for (const char *name : { "/projects.json", "/objectives.json" }) {
        struct stat st;
        const QString path = data + QLatin1String(name);
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << name;
        out.append({ st.st_ino, readFile(path) });
    }
    return out;
}

// The size of the record a removal of P first writes to the journal. The
// journal refuses, before writing, a record that does not stay below its
// limit; one that fits is then stopped at its first write by a file size
// limit of nothing, so no attempt removes anything.
qint64 preparedRecordSize(const Fixture &f)
{
    qint64 refused = 1, fits = 1 << 24;
    while (refused + 1 < fits) {
        const qint64 limit = (refused + fits) / 2;
        Stores s(f.data, { limit });
        FileSizeLimit nothing(0);
        try {
            s.remove(f.p, f.pObjectives);
            ADD_FAILURE() << "a removal went through while nothing could be written";
            return 0;
        } catch (const JournalError &e) {
            EXPECT_EQ(e.kind(), JournalError::Kind::RecoveryMaterialTooLarge);
            refused = limit;
        } catch (const PosixError &e) {
            EXPECT_EQ(e.code(), EFBIG) << e.what();
            fits = limit;
        }
    }
    return fits - 1;
}

const char *const kCrashLimit = "CORVEL_TEST_REMOVAL_FILE_LIMIT";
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
    const auto before = storeFiles(f.data);
    EXPECT_EQ(Stores(f.data).recover(), RecoveryResult::Restored);
    EXPECT_EQ(storeFiles(f.data), before);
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

// What the journal holds at each point of a removal is checked where a
// crash leaves it behind, below.
TEST(ProjectRemovalJournal, RemovesAProjectWithItsObjectives)
{
    PrivateFolder dir;
    const Fixture f(dir);
    Stores s(f.data);
    s.remove(f.p, { f.pObjectives[1], f.pObjectives[0] });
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
    const auto before = storeFiles(f.data);
    for (const Case &c : cases) {
        Stores s(f.data);
        // Any write at all, the journal's included, would fail instead.
        FileSizeLimit nothing(0);
        EXPECT_EQ(errorOf<JournalError>([&] { s.remove(c.project, c.objectives); }),
                  JournalError(JournalError::Kind::ConfirmationChanged))
                << c.name;
        EXPECT_FALSE(Journal::mayNeedRecovery(f.data)) << c.name;
    }
    EXPECT_EQ(storeFiles(f.data), before);
    f.expectWhole(false, "nothing removed");
}

// A change made after the journal's own check is caught by the store whose
// removal comes next. Each change is made while a write of the removal waits
// at its open: the journal's first record, before the objectives go; the
// objectives file, before the project goes. The store that is changed is
// never the one whose write waits.
TEST(ProjectRemovalJournal, AChangeDuringTheRemovalIsRolledBack)
{
    struct Case
    {
        const char *name;
        const QString *whileWriting; // the file whose first write waits for the change
        std::function<void(Stores &, const Fixture &)> change;
        std::function<void(const std::exception_ptr &)> expectError;
        bool objectiveRetitled;
    };
    const QString journalFile = Journal::fileName;
    const QString objectivesFile = QStringLiteral("objectives.json");
    const Case cases[] = {
        { "objectives changed before their removal", &journalFile,
          [](Stores &s, const Fixture &f) { await(s.objectives.renameObjective(f.pObjectives[0].id, QStringLiteral("a2"))); },
          [](const std::exception_ptr &e) { EXPECT_EQ(errorOf<JournalError>([&] { std::rethrow_exception(e); }), JournalError(JournalError::Kind::ConfirmationChanged)); },
          true },
        // The objectives are gone by the time the project's store looks.
        { "project changed before its removal", &objectivesFile,
          [](Stores &s, const Fixture &f) { await(s.projects.touchOpened(f.p.id)); },
          [](const std::exception_ptr &e) { EXPECT_EQ(errorOf<ProjectRemovalStoreError>([&] { std::rethrow_exception(e); }).kind(), ProjectRemovalStoreError::Kind::ConfirmedProjectChanged); },
          false },
        // Work that started before the removal is only refused at the
        // project's own step, after the objectives are gone.
        { "project has active work", nullptr,
          [](Stores &s, const Fixture &f) { await(s.projects.markActive(f.p.id)); },
          [](const std::exception_ptr &e) { EXPECT_EQ(errorOf<ProjectStore::StoreError>([&] { std::rethrow_exception(e); }).kind(), ProjectStore::StoreError::Kind::ActiveWorkMustBeResolved); },
          false },
    };
    for (const Case &c : cases) {
        PrivateFolder dir;
        const Fixture f(dir);
        Stores s(f.data);
        std::optional<FileWrites> writes;
        std::atomic<bool> changed = false;
        if (c.whileWriting) {
            writes.emplace(f.data, *c.whileWriting);
            writes->beforeWrite(0, [&] {
                c.change(s, f);
                changed = true;
            });
        } else {
            c.change(s, f);
        }
        std::exception_ptr error;
        try {
            s.remove(f.p, f.pObjectives);
        } catch (...) {
            error = std::current_exception();
        }
        if (writes) {
            EXPECT_TRUE(changed) << c.name;
            EXPECT_FALSE(writes->timedOut()) << c.name;
            writes.reset();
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

// The first removal is held while its objectives are written, when neither
// the journal nor the store the others would ask first is busy.
TEST(ProjectRemovalJournal, OneRemovalOrRecoveryAtATime)
{
    PrivateFolder dir;
    const Fixture f(dir);
    Stores s(f.data);
    {
        FileWrites objectiveWrites(f.data, QStringLiteral("objectives.json"));
        objectiveWrites.holdAfter(0);
        auto first = s.journal.removeConfirmed(f.p, f.pObjectives, s.projects, s.objectives);
        ASSERT_TRUE(objectiveWrites.waitUntilHeld());
        const JournalError busy(JournalError::Kind::RemovalInProgress);
        EXPECT_EQ(errorOf<JournalError>([&] { s.remove(f.q, { f.x }); }), busy);
        EXPECT_EQ(errorOf<JournalError>([&] { s.recover(); }), busy);
        EXPECT_EQ(busy.description(), QStringLiteral("A project removal is already in progress. Try again when it finishes."));
        EXPECT_FALSE(objectiveWrites.timedOut());
        objectiveWrites.release();
        await(first);
    }
    f.expectWhole(true, "first removal");
    s.remove(f.q, { f.x });
    EXPECT_TRUE(readDisk(f.data).projects.isEmpty());
}

TEST(ProjectRemovalJournal, TheRecordMustFitItsSizeLimit)
{
    PrivateFolder dir;
    const Fixture f(dir);
    // Measured against the journal's own limit; the crash below checks the
    // record on disk has this size.
    const qint64 preparedSize = preparedRecordSize(f);
    ASSERT_GT(preparedSize, 0);
    f.expectWhole(false, "measured");

    // The prepared record must stay below the limit, so its committed form
    // (one byte longer) fits.
    const JournalError tooLarge(JournalError::Kind::RecoveryMaterialTooLarge);
    EXPECT_EQ(errorOf<JournalError>([&] { Stores(f.data, { preparedSize }).remove(f.p, f.pObjectives); }), tooLarge);
    EXPECT_TRUE(tooLarge.description().endsWith(QStringLiteral("Nothing was deleted.")));
    f.expectWhole(false, "too large");

    Stores(f.data, { preparedSize + 1 }).remove(f.p, f.pObjectives);
    f.expectWhole(true, "fits");
    EXPECT_EQ(Journal(dir.path()).maxJournalBytes(), 64ll * 1024 * 1024);
}

// A write that fails at any point of a removal leaves the project whole:
// at once when the undoing can still write, and after the next recovery
// when the disk stays full. Each case pads one store file so that the write
// named is the first to outgrow the disk's file size limit.
TEST(ProjectRemovalJournal, AFailedWriteAtAnyPointLosesNothing)
{
    struct Sizes
    {
        qint64 prepared, objectives, projects; // the journal's record; both store files before the removal
    };
    struct Case
    {
        const char *name;
        Padding padding;
        qint64 (*limit)(const Sizes &);
        bool recoveryPending;
    };
    const Case cases[] = {
        { "the journal's first record", {}, [](const Sizes &s) { return s.prepared - 1; }, false },
        { "the objectives file", { 0, 64 * 1024 }, [](const Sizes &s) { return s.prepared; }, false },
        { "the projects file", { 64 * 1024, 0 },
          [](const Sizes &s) { return std::max(s.prepared, s.objectives); }, false },
        // Putting the objectives back needs a file larger than the limit.
        { "the projects file, with a disk that stays full", { 64 * 1024, 4 * 1024 },
          [](const Sizes &s) { return s.objectives - 1; }, true },
        { "the journal's last record", {},
          [](const Sizes &s) { return std::max({ s.prepared, s.objectives, s.projects }); }, false },
    };
    for (const Case &c : cases) {
        PrivateFolder dir;
        const Fixture f(dir, c.padding);
        const Sizes sizes{ preparedRecordSize(f), qint64(readFile(f.data + QStringLiteral("/objectives.json")).size()),
                           qint64(readFile(f.data + QStringLiteral("/projects.json")).size()) };
        const qint64 limit = c.limit(sizes);
        {
            Stores s(f.data);
            FileSizeLimit full{ rlim_t(limit) };
            if (c.recoveryPending) {
                EXPECT_EQ(errorOf<JournalError>([&] { s.remove(f.p, f.pObjectives); }).kind(),
                          JournalError::Kind::RecoveryPending)
                        << c.name;
            } else {
                EXPECT_EQ(errorOf<PosixError>([&] { s.remove(f.p, f.pObjectives); }).code(), EFBIG) << c.name;
            }
        }
        EXPECT_EQ(Journal::mayNeedRecovery(f.data), c.recoveryPending) << c.name;
        if (!c.recoveryPending)
            f.expectWhole(false, c.name);
        // The next launch, with a disk that works again.
        Stores reopened(f.data);
        EXPECT_EQ(reopened.recover(), c.recoveryPending ? RecoveryResult::Restored : RecoveryResult::None) << c.name;
        f.expectWhole(false, c.name);
    }
}

// Runs one removal in a child process whose files may not grow past the
// given size, with the kernel's default answer to a write past it: the
// process dies inside that write, as it would in a crash there. Only the
// crash matrix below starts it.
TEST(ProjectRemovalJournalCrash, ChildRemovesAProjectUnderAFileSizeLimit)
{
    const char *limitText = std::getenv(kCrashLimit);
    if (!limitText)
        GTEST_SKIP() << "runs only as the child of the crash matrix";
    const QString data = QString::fromLocal8Bit(std::getenv(kCrashData));
    const ProjectID project = *Uuid::parse(QString::fromLatin1(std::getenv(kCrashProject)));
    Stores s(data);
    const ProjectRecord confirmed = await(s.projects.projectForRemoval(project)).value();
    const QList<Objective> objectives = await(s.objectives.objectives(project));

    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = rlim_t(std::atoll(limitText));
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    s.remove(confirmed, objectives);
}

// Each case pads one store file so that the write named is the first to
// outgrow the child's limit; the files it leaves are then opened as the next
// launch would.
TEST(ProjectRemovalJournalCrash, ACrashInAnyWriteIsRecoveredWhole)
{
    struct Case
    {
        const char *name;
        Padding padding;
        std::optional<qint64> belowRecord; // the child's limit, from the prepared record's size
        bool objectivesRemoved, projectRemoved;
        // The record the crash cut off is put in place, as a crash just
        // after its rename would leave it.
        bool lastRecordWritten = false;
    };
    const Case cases[] = {
        { "in the journal's first record", {}, 1, false, false },
        { "in the objectives file", { 0, 64 * 1024 }, 0, false, false },
        { "in the projects file", { 64 * 1024, 0 }, 0, true, false },
        { "in the journal's last record", {}, 0, true, true },
        { "after the journal's last record", {}, 0, true, true, true },
        { "nowhere", {}, std::nullopt, true, true },
    };
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString journalName = QString::fromLatin1("project-removal-journal.json");
    for (const Case &c : cases) {
        PrivateFolder dir;
        const Fixture f(dir, c.padding);
        const qint64 prepared = preparedRecordSize(f);
        const qint64 limit = c.belowRecord ? prepared - *c.belowRecord : qint64(1) << 40;
        const RunResult child = run({ self, QStringLiteral("--gtest_filter=ProjectRemovalJournalCrash.ChildRemovesAProjectUnderAFileSizeLimit") }, {},
                                    { { QString::fromLatin1(kCrashLimit), QString::number(limit) },
                                      { QString::fromLatin1(kCrashData), f.data },
                                      { QString::fromLatin1(kCrashProject), f.p.id.text() } });
        ASSERT_EQ(child.status, c.belowRecord ? 128 + SIGXFSZ : 0) << c.name << "\n" << child.out.toStdString();

        // What the crash left: the first record whole, when it was written,
        // and the stores in between.
        const QString journalPath = f.data + QLatin1Char('/') + journalName;
        const bool journalLeft = c.belowRecord && *c.belowRecord == 0;
        ASSERT_EQ(files::exists(journalPath), journalLeft) << c.name;
        const Disk d = readDisk(f.data);
        EXPECT_EQ(objectivesOf(d.objectives, f.p.id).isEmpty(), c.objectivesRemoved) << c.name;
        EXPECT_EQ(!d.projects.contains(f.p), c.projectRemoved) << c.name;
        if (journalLeft) {
            const QByteArray bytes = readFile(journalPath);
            EXPECT_EQ(qint64(bytes.size()), prepared) << c.name;
            const Json j = json::parse(bytes);
            EXPECT_EQ(j["phase"], "prepared") << c.name;
            EXPECT_EQ(j["project"].get<ProjectRecord>(), f.p) << c.name;
            EXPECT_TRUE(sameSet(json::decodeArray<Objective>(j, "objectives"), f.pObjectives)) << c.name;
        }
        if (c.projectRemoved && journalLeft) {
            // The last record is the first with its phase moved on; the
            // crash cut it one byte short.
            Json committed = json::parse(readFile(journalPath));
            committed["phase"] = "committed";
            const QByteArray last = json::encodeBytes(committed);
            EXPECT_EQ(qint64(last.size()), prepared + 1) << c.name;
            const QStringList temporary = QDir(f.data).entryList({ QLatin1Char('.') + journalName + QStringLiteral(".*.tmp") }, QDir::Files | QDir::Hidden);
            ASSERT_EQ(temporary.size(), 1) << c.name;
            EXPECT_EQ(readFile(f.data + QLatin1Char('/') + temporary[0]), last.left(last.size() - 1)) << c.name;
            if (c.lastRecordWritten)
                writeFile(journalPath, last);
        }

        // The next launch.
        Stores reopened(f.data);
        const RecoveryResult result = reopened.recover();
        const bool removed = !c.belowRecord || c.lastRecordWritten;
        f.expectWhole(removed, c.name);
        EXPECT_EQ(result, !journalLeft ? RecoveryResult::None : c.lastRecordWritten ? RecoveryResult::Committed : RecoveryResult::Restored)
                << c.name;
    }
}
