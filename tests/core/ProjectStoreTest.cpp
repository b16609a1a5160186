/*
 * Drives a ProjectStore against real folders and a real projects.json, and checks both what the
 * store answers and what it leaves on disk. Tests often open two stores on the same file, so that
 * one plays another writer or a later run. Calls to the store are resolved with await(), and
 * errorOf<E>() runs a callable and hands back the error it raised, so that kind and detail can be
 * compared. Tests that must act during a git lookup put a gated script in git's place: they start
 * the calls, wait until the scripts report in, change something, and only then open the gate.
 */
#include "core/store/ProjectStore.h"
#include "StoreOnDisk.h"
#include "support/FileInTheWay.h"
#include "StoreTestSupport.h"
#include "support/DiskFaults.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;
using ProjectStoreError = ProjectStore::StoreError;
using ProjectErrorKind = ProjectStore::StoreError::Kind;

namespace {

// A data folder and project folders, all outside any git work tree.
struct ProjectStoreTest : ::testing::Test
{
    // Must stay the first member: members are initialised in declaration order, and the paths
    // below are built from it.
    PrivateFolder dir;
    // Stands still until a test advances it, so timestamps can be compared for equality with
    // now().
    ManualClock clock;
    QString data = dir.folder(QStringLiteral("data"));
    QString file = data + QStringLiteral("/projects.json");

    // The options carry a pointer to the fixture's clock, so a store made with them must not
    // outlive the fixture. Stores are locals of the test bodies, which end first.
    ProjectStore::Options options(GitRootDiscovery discovery = GitRootDiscovery())
    {
        return { std::move(discovery), &clock };
    }

    // Waits for the addition to finish. A refusal comes out of await() as an exception, which is
    // why callers wrap this in errorOf.
    ProjectRecord add(ProjectStore &store, const QString &name, const QString &path)
    {
        return await(store.addProject(name, path));
    }

    // Reads the list the store holds in memory; it does not make the store read its file.
    QList<ProjectRecord> all(ProjectStore &store) { return await(store.allProjects()); }
};

// A stand-in for git that reports each start and then waits for the test to
// open its gate, so a test can act while a lookup is in flight.
struct GatedGit
{
    // The script leaves one mark per process, named with its process id, so lookups running side
    // by side are counted separately. It then polls for the gate file every 10 ms. Git itself ends
    // with 128 on fatal errors such as running outside a repository, and the store takes that as
    // "no git root" rather than as a failed lookup.
    explicit GatedGit(const PrivateFolder &dir)
        : marks(dir.folder(QStringLiteral("gate-marks"))), gate(dir.file(QStringLiteral("gate-open"))),
          path(writeScript(dir.file(QStringLiteral("gated-git")),
                           "touch '" + QFile::encodeName(marks) + "/started.'$$\n"
                           "while [ ! -e '" + QFile::encodeName(gate) + "' ]; do sleep 0.01; done\n"
                           "exit 128"))
    {
    }

    // Polls the marks until enough scripts have started, for at most ten seconds, so a lookup that
    // never starts fails the test instead of hanging it. The return type is void because ASSERT_GE
    // needs that.
    void waitForStarts(int count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (QDir(marks).entryList(QDir::Files).size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(QDir(marks).entryList(QDir::Files).size(), count);
    }
    // The script tests only that the file exists, so empty content will do. The gate stays open
    // for later lookups too.
    void open() const { writeFile(gate, ""); }

    // The order matters: the script text behind path is put together from marks and gate, which
    // must be initialised before it.
    QString marks, gate, path;
};

} // namespace

TEST_F(ProjectStoreTest, ReadsItsFileOnlyWhenAskedAndKeepsItsOrder)
{
    ProjectStore writer(data, options());
    // B is added before A so that the order of addition differs from the order of names; a store
    // that sorted its list would fail below.
    const auto b = add(writer, QStringLiteral("B"), dir.folder(QStringLiteral("b")));
    const auto a = add(writer, QStringLiteral("A"), dir.folder(QStringLiteral("a")));

    ProjectStore reader(data, options());
    // Constructing a store reads nothing: the list is empty and the id unknown although both
    // records are already on disk.
    EXPECT_TRUE(all(reader).isEmpty());
    EXPECT_EQ(await(reader.project(a.id)), std::nullopt);
    // The journal's read loads by itself.
    EXPECT_EQ(await(reader.projectForRemoval(a.id)), a);
    // The read above filled the memory as well as returning one record, so the whole list is now
    // there without a call to load().
    EXPECT_EQ(all(reader), QList<ProjectRecord>({ b, a }));

    // Naming the file directly must lead to the same file that the data folder leads to.
    ProjectStore another(ProjectStore::AtFile{ file }, options());
    await(another.load());
    EXPECT_EQ(all(another), QList<ProjectRecord>({ b, a }));
}

TEST_F(ProjectStoreTest, AddsAFolderOnceWhateverItsSpelling)
{
    ProjectStore store(data, options());
    const QString folder = dir.folder(QStringLiteral("work/Proj"));
    ::symlink(QFile::encodeName(folder).constData(), QFile::encodeName(dir.file(QStringLiteral("alias"))).constData());

    // An empty name is accepted on addition and stored as it is, whereas rename() refuses one.
    const ProjectRecord p = add(store, QString(), folder);
    EXPECT_EQ(p.displayName, QString());
    EXPECT_EQ(p.canonicalRoot, folder);
    EXPECT_EQ(p.gitRoot, std::nullopt);
    EXPECT_EQ(p.trust, TrustDecision::Unreviewed);
    EXPECT_EQ(p.createdAt, clock.now());
    EXPECT_FALSE(p.lastOpenedAt || p.emoji || p.colorIndex);
    const QString written = fileText(file);
    // Pins the compact form and the order of the first keys, with the id exactly as text() gives
    // it.
    EXPECT_TRUE(written.startsWith(QStringLiteral("{\"schemaVersion\":1,\"projects\":[{\"id\":\"") + p.id.text()));
    // Slashes are written escaped, so a path like /a/b stands in the file as \/a\/b.
    EXPECT_TRUE(written.contains(QString(folder).replace(QLatin1Char('/'), QStringLiteral("\\/"))));
    // An absent optional leaves its key out altogether instead of writing null.
    EXPECT_FALSE(written.contains(QStringLiteral("gitRoot")));

    // All four spellings lead to the same folder: as is, with a trailing slash, through the
    // symlink, and with dot segments. The test creates no folder x, so "x/.." has to cancel out
    // without x existing.
    for (const QString &spelling : { folder, folder + QStringLiteral("/"), dir.file(QStringLiteral("alias")),
                                     dir.file(QStringLiteral("work/./x/../Proj")) }) {
        // The error names the canonical root, not the spelling that was passed in.
        EXPECT_EQ(errorOf<ProjectStoreError>([&] { add(store, QStringLiteral("again"), spelling); }),
                  ProjectStoreError(ProjectErrorKind::DuplicateRoot, folder))
                << spelling.toStdString();
    }
    // Letter case makes another folder.
    const ProjectRecord other = add(store, QStringLiteral("other"), dir.folder(QStringLiteral("work/proj")));
    EXPECT_EQ(all(store), QList<ProjectRecord>({ p, other }));
}

TEST_F(ProjectStoreTest, RecordsTheRepositoryThatHoldsTheFolder)
{
    const QString repo = dir.folder(QStringLiteral("repo"));
    initRepository(repo);
    ProjectStore store(data, options());
    // The added folder lies below the repository's top, so the git root must differ from the
    // canonical root.
    const ProjectRecord p = add(store, QStringLiteral("sub"), dir.folder(QStringLiteral("repo/sub")));
    EXPECT_EQ(p.gitRoot, repo);
    // A second store with default options reads the record back from disk. Comparing whole records
    // shows that the git root and the creation time survive the trip through JSON.
    EXPECT_EQ(await(ProjectStore(data).projectForRemoval(p.id)), p);
}

TEST_F(ProjectStoreTest, AFailedGitLookupChangesNothing)
{
    // Sleeps far longer than the lookup configured with 0.2 will wait, so that lookup ends in a
    // timeout.
    const QString hang = writeScript(dir.file(QStringLiteral("hang")), "sleep 30");
    // A store with working discovery puts one project on disk first, so there is something that a
    // failed lookup could damage.
    ProjectStore good(data, options());
    add(good, QStringLiteral("first"), dir.folder(QStringLiteral("first")));
    const QByteArray before = readFile(file);

    struct Case
    {
        GitRootDiscovery discovery;
        GitRootError expected;
    };
    // One lookup starts a program that does not answer in time; the other names an executable that
    // was never created.
    const Case cases[] = {
        { GitRootDiscovery({ hang, 0.2, 0.2 }), GitRootError::timedOut() },
        { GitRootDiscovery({ dir.file(QStringLiteral("no-git")), 1, 1 }), GitRootError::gitExecutableMissing() },
    };
    for (const Case &c : cases) {
        ProjectStore store(data, options(c.discovery));
        const QString folder = dir.folder(QStringLiteral("second"));
        EXPECT_EQ(errorOf<GitRootError>([&] { add(store, QStringLiteral("second"), folder); }), c.expected);
        // Nobody called load() on this store. The list has an entry because the addition that
        // failed had already read the file.
        const ProjectRecord first = all(store).first();
        EXPECT_EQ(errorOf<GitRootError>([&] { await(store.locate(first.id, folder)); }), c.expected);
        // Byte for byte the same: neither the failed addition nor the failed relocation may reach
        // the file.
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(all(store).size(), 1);
    }
}

TEST_F(ProjectStoreTest, TwoAdditionsOfOneFolderAtOnceMakeOneProject)
{
    const GatedGit git(dir);
    ProjectStore store(data, options(GitRootDiscovery({ git.path, 10, 1 })));
    const QString folder = dir.folder(QStringLiteral("p"));
    // Both calls are started before either is awaited, so neither finds the folder in the list
    // yet.
    auto first = store.addProject(QStringLiteral("one"), folder);
    auto second = store.addProject(QStringLiteral("two"), folder);
    // Both passed their first check and wait for git.
    git.waitForStarts(2);
    // Once the lookups end, the store has to check for duplicates a second time; with the first
    // check alone, both additions would succeed.
    git.open();

    // Which of the two wins is left open, so the outcomes are counted instead of tied to a
    // particular call.
    int added = 0, refused = 0;
    for (auto *f : { &first, &second }) {
        try {
            await(*f);
            ++added;
        } catch (const ProjectStoreError &e) {
            EXPECT_EQ(e, ProjectStoreError(ProjectErrorKind::DuplicateRoot, folder));
            ++refused;
        }
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(all(store).size(), 1);
}

TEST_F(ProjectStoreTest, LocateRepointsAProjectAndKeepsEverythingElse)
{
    ProjectStore store(data, options());
    const QString folder = dir.folder(QStringLiteral("p"));
    const ProjectRecord p = add(store, QStringLiteral("P"), folder);
    const ProjectRecord q = add(store, QStringLiteral("Q"), dir.folder(QStringLiteral("q")));
    // Trust and opening time are moved off their initial values first; otherwise a relocation that
    // reset them would go unnoticed.
    await(store.setTrust(p.id, TrustDecision::Trusted));
    await(store.touchOpened(p.id));

    // The user made the folder a repository: locating it at its own folder
    // picks up the git root.
    initRepository(folder);
    // The project's own entry must not count as a duplicate here, or locating it at its present
    // folder would be refused.
    await(store.locate(p.id, folder));
    // Taken after the first relocation, this copy is the baseline for the second one.
    ProjectRecord expected = *await(store.project(p.id));
    EXPECT_EQ(expected.gitRoot, folder);
    EXPECT_EQ(expected.trust, TrustDecision::Trusted);

    const QString moved = dir.folder(QStringLiteral("moved"));
    await(store.locate(p.id, moved));
    expected.canonicalRoot = moved;
    // The new folder lies outside the repository, so the old git root must be cleared and not
    // carried along. Comparing the whole record then shows that nothing but the two roots changed.
    expected.gitRoot.reset();
    EXPECT_EQ(await(store.project(p.id)), expected);

    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.locate(p.id, q.canonicalRoot)); }),
              ProjectStoreError(ProjectErrorKind::DuplicateRoot, q.canonicalRoot));
    const ProjectID unknown = Uuid::create();
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.locate(unknown, dir.folder(QStringLiteral("z")))); }),
              ProjectStoreError(ProjectErrorKind::UnknownProject, unknown.text()));
}

TEST_F(ProjectStoreTest, LocateRechecksAfterTheLookup)
{
    const GatedGit git(dir);
    // Uses ordinary discovery, so its additions finish while the gated store is still waiting.
    ProjectStore plain(data, options());
    const ProjectRecord p = add(plain, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    const ProjectRecord q = add(plain, QStringLiteral("Q"), dir.folder(QStringLiteral("q")));
    const QString destination = dir.folder(QStringLiteral("destination"));

    ProjectStore store(data, options(GitRootDiscovery({ git.path, 10, 1 })));
    // Loaded up front, so that the store already knows p and q when the two relocations start.
    await(store.load());
    auto removedMeanwhile = store.locate(p.id, dir.folder(QStringLiteral("target")));
    auto takenMeanwhile = store.locate(q.id, destination);
    // From here on both relocations have passed their first checks and are waiting for git, so the
    // changes below fall between check and save.
    git.waitForStarts(2);

    // While git runs, the store goes on: p is removed, and a reload brings in
    // a project that another writer registered on q's destination.
    await(store.removeProject(p.id));
    // Takes up the removal of p before adding, so the list written with R is q, r.
    await(plain.load());
    const ProjectRecord r = add(plain, QStringLiteral("R"), destination);
    // Without this reload the gated store would not have r in its list when it checks the
    // destination again.
    await(store.load());
    git.open();

    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(removedMeanwhile); }), ProjectStoreError(ProjectErrorKind::UnknownProject, p.id.text()));
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(takenMeanwhile); }), ProjectStoreError(ProjectErrorKind::DuplicateRoot, destination));
    // Neither relocation left a trace: p did not come back, and q still has its old root. The
    // reload of the other store below confirms the same for the file.
    EXPECT_EQ(all(store), QList<ProjectRecord>({ q, r }));
    await(plain.load());
    EXPECT_EQ(all(plain), QList<ProjectRecord>({ q, r }));
}

TEST_F(ProjectStoreTest, RenameTrimsAndRefusesEmptyNames)
{
    ProjectStore store(data, options());
    const ProjectRecord p = add(store, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    // Given in lower case on purpose: the expected error text below shows that ids are printed in
    // upper case.
    const ProjectID unknown = *Uuid::parse(u"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    struct Case
    {
        ProjectID id;
        QString name;
        std::optional<ProjectStoreError> error;
        QString stored;
    };
    // The cases run in order on one store, and the last column is p's name after each. Only the
    // outer white space goes: "  Néw name \n" becomes "Néw name", with its inner space kept.
    const Case cases[] = {
        { p.id, QStringLiteral(" \n\t "), ProjectStoreError(ProjectErrorKind::EmptyDisplayName), QStringLiteral("P") },
        // The name is judged before the id.
        { unknown, QStringLiteral("  "), ProjectStoreError(ProjectErrorKind::EmptyDisplayName), QStringLiteral("P") },
        { unknown, QStringLiteral("X"), ProjectStoreError(ProjectErrorKind::UnknownProject, QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D")), QStringLiteral("P") },
        { p.id, QStringLiteral("  Néw name \n"), std::nullopt, QStringLiteral("Néw name") },
        { p.id, QStringLiteral("P"), std::nullopt, QStringLiteral("P") },
    };
    for (const Case &c : cases) {
        if (c.error)
            EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.rename(c.id, c.name)); }), *c.error) << c.name.toStdString();
        else
            await(store.rename(c.id, c.name));
        // Checks p even when the call named the unknown id, so a refusal must not touch another
        // project.
        EXPECT_EQ(await(store.project(p.id))->displayName, c.stored);
    }
}

TEST_F(ProjectStoreTest, SetAppearanceChecksThePaletteAndTrimsTheBadge)
{
    ProjectStore store(data, options());
    const ProjectRecord p = add(store, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    const ProjectID unknown = Uuid::create();
    struct Case
    {
        ProjectID id;
        std::optional<QString> emoji;
        std::optional<qint64> colour;
        std::optional<ProjectStoreError> error;
        std::optional<QString> storedEmoji;
        std::optional<qint64> storedColour;
    };
    const QString fox = QStringLiteral("🦊");
    // With a palette of 6, colours 0 to 5 are valid: 5 is stored, 6 and -1 are refused. Those
    // refusals share their kind with an unknown id, so only the text tells them apart. The unknown
    // id with colour 9 reports the id, so the id is judged before the colour. A refused call
    // changes neither field: "x" with 6 leaves the fox and 5. A blank badge and an absent colour
    // clear what was stored, while 0 is a real colour.
    const Case cases[] = {
        { p.id, QStringLiteral(" 🦊 "), 5, std::nullopt, fox, 5 },
        { p.id, QStringLiteral("x"), 6, ProjectStoreError(ProjectErrorKind::UnknownProject, QStringLiteral("colour 6 is not in the palette")), fox, 5 },
        { p.id, QStringLiteral("x"), -1, ProjectStoreError(ProjectErrorKind::UnknownProject, QStringLiteral("colour -1 is not in the palette")), fox, 5 },
        { unknown, fox, 9, ProjectStoreError(ProjectErrorKind::UnknownProject, unknown.text()), fox, 5 },
        { p.id, QStringLiteral("   "), std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { p.id, std::nullopt, 0, std::nullopt, std::nullopt, 0 },
    };
    for (const Case &c : cases) {
        if (c.error)
            EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.setAppearance(c.id, c.emoji, c.colour, 6)); }), *c.error);
        else
            await(store.setAppearance(c.id, c.emoji, c.colour, 6));
        // Read afresh after each case, because every case builds on what the one before it left.
        const ProjectRecord now = *await(store.project(p.id));
        EXPECT_EQ(now.emoji, c.storedEmoji);
        EXPECT_EQ(now.colorIndex, c.storedColour);
    }
}

TEST_F(ProjectStoreTest, EveryChangeWritesTheFileEvenWhenNothingDiffers)
{
    ProjectStore store(data, options());
    const ProjectRecord p = add(store, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    // Counting starts after the addition, so only the changes below are included.
    FileReplacements writes(file);
    await(store.touchOpened(p.id));
    await(store.touchOpened(p.id));
    await(store.setTrust(p.id, TrustDecision::Unreviewed));
    // The clock has not moved and the trust already was Unreviewed, so the second and third calls
    // change no value, yet each replaces the file.
    EXPECT_EQ(writes.count(), 3);
    EXPECT_EQ(await(store.project(p.id))->lastOpenedAt, clock.now());

    // Moves time on so that the new opening time differs from the one stored before.
    clock.advance(std::chrono::seconds(90));
    await(store.touchOpened(p.id));
    await(store.setTrust(p.id, TrustDecision::Untrusted));
    ProjectStore reread(data);
    // This read must come before the plain project() call below: it makes the new store load the
    // file, while project() looks only in memory.
    EXPECT_EQ(await(reread.projectForRemoval(p.id))->lastOpenedAt, clock.now());
    EXPECT_EQ(await(reread.project(p.id))->trust, TrustDecision::Untrusted);

    const ProjectID unknown = *Uuid::parse(u"abcdefab-cdef-abcd-efab-cdefabcdefab");
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.touchOpened(unknown)); }),
              ProjectStoreError(ProjectErrorKind::UnknownProject, QStringLiteral("ABCDEFAB-CDEF-ABCD-EFAB-CDEFABCDEFAB")));
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.setTrust(unknown, TrustDecision::Trusted)); }).kind(),
              ProjectErrorKind::UnknownProject);
    // Three from above plus the opening and the trust change make 5; the two refused calls wrote
    // nothing.
    EXPECT_EQ(writes.count(), 5);
}

TEST_F(ProjectStoreTest, RemovalRespectsActiveWorkAndConfirmation)
{
    ProjectStore store(data, options());
    const ProjectRecord p = add(store, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    const ProjectRecord q = add(store, QStringLiteral("Q"), dir.folder(QStringLiteral("q")));
    const ProjectID stranger = Uuid::create();

    await(store.markActive(p.id));
    // An id the store has never seen can be marked too, since the mark is not checked against the
    // list.
    await(store.markActive(stranger));
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.removeProject(p.id)); }),
              ProjectStoreError(ProjectErrorKind::ActiveWorkMustBeResolved, p.id.text()));
    // Active work is refused before the id is looked up.
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.removeProject(stranger)); }),
              ProjectStoreError(ProjectErrorKind::ActiveWorkMustBeResolved, stranger.text()));
    // The copy of p is still accurate here, so active work alone is enough to refuse a confirmed
    // removal.
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.removeProjectConfirming(p)); }),
              ProjectStoreError(ProjectErrorKind::ActiveWorkMustBeResolved, p.id.text()));
    await(store.markInactive(p.id));

    // Opened since the user confirmed: the confirmation no longer holds.
    await(store.touchOpened(p.id));
    // The local p still has no opening time while the stored record now has one; a single
    // differing field voids the confirmation.
    EXPECT_EQ(errorOf<ProjectRemovalStoreError>([&] { await(store.removeProjectConfirming(p)); }),
              ProjectRemovalStoreError(ProjectRemovalStoreError::Kind::ConfirmedProjectChanged));
    // A freshly read record matches the stored one, so the removal goes through.
    await(store.removeProjectConfirming(*await(store.project(p.id))));
    // With the project gone, a confirmed removal still reports a change, whereas the plain removal
    // below reports an unknown id.
    EXPECT_EQ(errorOf<ProjectRemovalStoreError>([&] { await(store.removeProjectConfirming(p)); }).kind(),
              ProjectRemovalStoreError::Kind::ConfirmedProjectChanged);
    EXPECT_EQ(errorOf<ProjectStoreError>([&] { await(store.removeProject(p.id)); }),
              ProjectStoreError(ProjectErrorKind::UnknownProject, p.id.text()));
    await(store.removeProject(q.id));
    EXPECT_TRUE(all(store).isEmpty());
    // Removing the last project leaves a file with an empty list, not a missing file.
    EXPECT_EQ(fileText(file), QStringLiteral("{\"schemaVersion\":1,\"projects\":[]}"));
}

TEST_F(ProjectStoreTest, RestoreMissingProjectIsSafeToRepeatAndRefusesClashes)
{
    ProjectStore store(data, options());
    const ProjectRecord p = add(store, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    const ProjectRecord q = add(store, QStringLiteral("Q"), dir.folder(QStringLiteral("q")));
    await(store.removeProject(p.id));

    FileReplacements writes(file);
    await(store.restoreMissingProject(p));
    await(store.restoreMissingProject(p));
    // Only the first call wrote. Unlike the ordinary changes, restoring a project that is already
    // there does not touch the file.
    EXPECT_EQ(writes.count(), 1);
    // A restored project goes to the end of the list, not back to its former place before q.
    EXPECT_EQ(all(store), QList<ProjectRecord>({ q, p }));

    // Same id and root, other fields differ: left as stored.
    ProjectRecord renamed = p;
    renamed.displayName = QStringLiteral("renamed");
    await(store.restoreMissingProject(renamed));
    EXPECT_EQ(await(store.project(p.id)), p);

    // Each copy matches the stored project in only one of id and root. Restoring either would
    // leave two projects sharing a root or an id, so both are refused, and the error names the
    // root of the record passed in.
    ProjectRecord clashOnRoot = p;
    clashOnRoot.id = Uuid::create();
    ProjectRecord clashOnId = p;
    clashOnId.canonicalRoot = dir.file(QStringLiteral("elsewhere"));
    for (const ProjectRecord &clash : { clashOnRoot, clashOnId })
        EXPECT_EQ(errorOf<ProjectRemovalStoreError>([&] { await(store.restoreMissingProject(clash)); }),
                  ProjectRemovalStoreError(ProjectRemovalStoreError::Kind::RecoveryConflict, clash.canonicalRoot));
    EXPECT_EQ(writes.count(), 1);

    // It decides on the file, not on memory: a project another writer removed comes back.
    ProjectStore other(data, options());
    // The file now holds only p, while the first store's memory still lists q. Trusting that
    // memory, the restore would find q present and do nothing. Afterwards memory follows the file:
    // p, then q.
    await(other.removeProject(q.id));
    await(store.restoreMissingProject(q));
    EXPECT_EQ(all(store), QList<ProjectRecord>({ p, q }));
}

TEST_F(ProjectStoreTest, AFailedSaveLeavesMemoryAndFileAtTheLastSavedList)
{
    ProjectStore store(data, options());
    const ProjectRecord p = add(store, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    const QByteArray saved = readFile(file);
    const QString q = dir.folder(QStringLiteral("q"));
    // The write stops short of the new content's end, or the finished
    // content cannot take the file's place.
    for (const bool full : { true, false }) {
        SCOPED_TRACE(full ? "file size limit" : "folder in the way");
        // Held in optionals so that each fault can be lifted in the middle of a pass, before the
        // state is examined.
        std::optional<FileSizeLimit> limit;
        std::optional<FileInTheWay> folder;
        // The shortest valid content, with no projects, is 33 bytes long, so with a limit of 16 no
        // save can finish.
        if (full)
            limit.emplace(16); // below even an empty list
        else
            folder.emplace(file);
        const int renaming = errorOf<PosixError>([&] { await(store.rename(p.id, QStringLiteral("New"))); }).code();
        const int adding = errorOf<PosixError>([&] { add(store, QStringLiteral("Q"), q); }).code();
        // Lifted before the checks, so the rest of the pass runs without the limit.
        limit.reset();
        if (full) {
            EXPECT_EQ(renaming, EFBIG);
            EXPECT_EQ(adding, EFBIG);
        } else {
            // The failed saves must leave the obstructing folder and its content as they were. The
            // error code is not pinned for this case.
            EXPECT_TRUE(QFileInfo(file + QStringLiteral("/in-the-way")).isDir());
            // Taking the obstacle away brings the saved file back, which the comparison below
            // relies on.
            folder.reset();
        }
        // Neither the new name nor the second project may stay in memory when its save failed.
        EXPECT_EQ(all(store), QList<ProjectRecord>{ p });
        EXPECT_EQ(readFile(file), saved);
        // No half-written helper file may be left beside the real one.
        EXPECT_EQ(entriesOf(data), QStringList{ QStringLiteral("projects.json") });
    }
    // The next change starts from the saved list.
    await(store.setTrust(p.id, TrustDecision::Trusted));
    // The expected record keeps the name P: had the refused rename lingered in memory, this save
    // would have carried "New" to disk.
    ProjectRecord expected = p;
    expected.trust = TrustDecision::Trusted;
    EXPECT_EQ(await(ProjectStore(data).projectForRemoval(p.id)), expected);

    // A folder that cannot be created is a failed save too.
    writeFile(dir.file(QStringLiteral("blocker")), "");
    // The parent of this data folder is a plain file, so creating the folder fails with ENOTDIR.
    ProjectStore blocked(dir.file(QStringLiteral("blocker/data")), options());
    EXPECT_EQ(errorOf<PosixError>([&] { add(blocked, QStringLiteral("P"), dir.folder(QStringLiteral("p2"))); }).code(), ENOTDIR);
    EXPECT_TRUE(all(blocked).isEmpty());
}

TEST_F(ProjectStoreTest, UnreadableFilesAreRefusedAndLeftAlone)
{
    // A valid one-project file; several cases below damage it in one place each, so that the
    // damage alone explains the refusal.
    const QString good = QStringLiteral(R"({"schemaVersion":1,"projects":[{"id":"%1","displayName":"P","canonicalRoot":"\/p","trust":"trusted","createdAt":1}]})")
                                 .arg(Uuid::create().text());
    struct Case
    {
        const char *name;
        QByteArray content;
        const char *message; // empty: a newer schema
    };
    // The version is compared as a number, so 1.001 already counts as newer than 1. It is also
    // judged before the records: that case has an object for projects and must still report a
    // newer schema. The truncated case ends two characters into the id. An empty file is an error,
    // although a missing one simply means no projects yet.
    const Case cases[] = {
        { "newer schema", R"({"schemaVersion":2,"projects":[]})", "" },
        { "newer schema, not whole", R"({"schemaVersion":2.5,"projects":[]})", "" },
        { "newer schema, just above", R"({"schemaVersion":1.001,"projects":{}})", "" },
        { "empty", "", "parse error" },
        { "truncated", good.toUtf8().left(40), "parse error" },
        { "not an object", "[]", "expected an object" },
        { "no version", R"({"projects":[]})", "missing key \"schemaVersion\"" },
        { "version as text", R"({"schemaVersion":"1","projects":[]})", "schemaVersion" },
        { "no records", R"({"schemaVersion":1})", "missing key \"projects\"" },
        { "records not a list", R"({"schemaVersion":1,"projects":{}})", "projects: expected an array" },
        { "bad id", QString(good).replace(QRegularExpression(QStringLiteral("\"id\":\"[^\"]*\"")), QStringLiteral("\"id\":\"P-1\"")).toUtf8(), "bad ProjectID" },
        { "bad trust", QString(good).replace(QStringLiteral("trusted"), QStringLiteral("maybe")).toUtf8(), "unknown value \"maybe\"" },
        { "invalid UTF-8", "{\"schemaVersion\":1,\"projects\":[],\"x\":\"\xff\"}", "parse error" },
    };
    const QString folder = dir.folder(QStringLiteral("p"));
    for (const Case &c : cases) {
        writeFile(file, c.content);
        ProjectStore store(data, options());
        // Picks the expected error type from the case. For a newer schema the type alone is
        // checked; otherwise the description must also contain the given fragment.
        auto check = [&](auto operation) {
            if (*c.message == 0) {
                errorOf<NewerSchemaError>(operation);
            } else {
                const auto e = errorOf<DecodingError>(operation);
                EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.message))) << c.name << ": " << e.what();
            }
        };
        // All four calls go to one store, so after the failed load the later ones must refuse as
        // well, and not treat the unread file as an empty list to build on.
        check([&] { await(store.load()); });
        check([&] { add(store, QStringLiteral("P"), folder); });
        check([&] { await(store.projectForRemoval(Uuid::create())); });
        ProjectRecord missing;
        missing.id = Uuid::create();
        missing.canonicalRoot = QStringLiteral("/r");
        check([&] { await(store.restoreMissingProject(missing)); });
        EXPECT_EQ(readFile(file), c.content) << c.name;
        EXPECT_TRUE(all(store).isEmpty());
    }

    // A folder where the file should be is a read error.
    files::removeAll(file);
    QDir().mkpath(file);
    ProjectStore store(data, options());
    // Reading a folder as a file gives EISDIR, which must surface as such and not as a decoding
    // error.
    EXPECT_EQ(errorOf<PosixError>([&] { await(store.load()); }).code(), EISDIR);
}

TEST_F(ProjectStoreTest, OldOrEmbellishedFilesLoadAndAreWrittenInTodaysForm)
{
    const ProjectID id = Uuid::create();
    // Older version, unknown keys at both levels, a lower-case id and a whole-number time: none of
    // these may stop the load.
    writeFile(file, QStringLiteral(R"({"schemaVersion":0,"extra":[1],"projects":[{"id":"%1","displayName":"P","canonicalRoot":"\/p","trust":"trusted","createdAt":1,"colour":"red"}]})")
                            .arg(id.text().toLower())
                            .toUtf8());
    ProjectStore store(data, options());
    // The rename reads the file by itself and finds the project although its id is stored in lower
    // case. Saving then rewrites the whole file, which drops the unknown keys.
    await(store.rename(id, QStringLiteral("Q")));
    // Today's form: the current version, the known fields only, the id in
    // upper case; the order of the keys is left open.
    EXPECT_EQ(json::parse(readFile(file)),
              json::parse(QStringLiteral(R"({"schemaVersion":1,"projects":[{"id":"%1","displayName":"Q","canonicalRoot":"\/p","trust":"trusted","createdAt":1.0}]})")
                                  .arg(id.text())
                                  .toUtf8()));
}

TEST_F(ProjectStoreTest, AFailedReloadRefusesChangesUntilTheFileReadsAgain)
{
    ProjectStore store(data, options());
    const ProjectRecord p = add(store, QStringLiteral("P"), dir.folder(QStringLiteral("p")));
    const QByteArray valid = readFile(file);

    // Two newer schemas and one cut-off text, since both sorts of failure must block changes in
    // the same way.
    for (const QByteArray &unreadable : { QByteArray(R"({"schemaVersion":2,"projects":[],"future":true})"),
                                          QByteArray(R"({"schemaVersion":2.5,"projects":[],"future":true})"),
                                          QByteArray("{\"schema") }) {
        writeFile(file, unreadable);
        EXPECT_ANY_THROW(await(store.load()));
        // Reads go on from memory; changes are refused and the file kept.
        EXPECT_EQ(all(store), QList<ProjectRecord>{ p });
        EXPECT_ANY_THROW(await(store.rename(p.id, QStringLiteral("New"))));
        EXPECT_ANY_THROW(add(store, QStringLiteral("Q"), dir.folder(QStringLiteral("q"))));
        EXPECT_ANY_THROW(await(store.removeProject(p.id)));
        // The store still has a good list in memory, but saving it would wipe out content it could
        // not read.
        EXPECT_EQ(readFile(file), unreadable);
        writeFile(file, valid);
        // A successful load lifts the refusal; each pass, and the rename after the loop, depends
        // on that.
        await(store.load());
    }
    await(store.rename(p.id, QStringLiteral("New")));
    EXPECT_EQ(await(store.project(p.id))->displayName, QStringLiteral("New"));

    // A newer program wrote the file without this store reloading: still never overwritten.
    const QByteArray newer = R"({"schemaVersion":3,"projects":[]})";
    writeFile(file, newer);
    // No load() comes before this, so the rename itself has to look at the file before replacing
    // it.
    errorOf<NewerSchemaError>([&] { await(store.rename(p.id, QStringLiteral("Newer"))); });
    EXPECT_EQ(readFile(file), newer);
    // The refused name must not stay in memory either.
    EXPECT_EQ(await(store.project(p.id))->displayName, QStringLiteral("New"));
}
