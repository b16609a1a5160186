/*
 * Opens a CorvelModel on temporary data folders and checks what it reports, along with where the
 * data folder lies, how objectives follow the selection, which project appearances are accepted
 * and how dispatch outcomes are worded. A launch test first puts something in the folder or the
 * preference store, then opens the model and asks it what it noticed. The damaged-file suites also
 * wait for the chat history and run one reload before they ask, so that both stages are covered.
 * Environment variables belong to the whole process, so a test that sets one does it through a
 * scoped object or puts a saved copy back.
 */
#include "core/command/AppCommandDispatcher.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "ModelTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using corvel::test::ModelFixture;
using corvel::test::PipeInPlaceOfFile;
using corvel::test::TempDir;

namespace {

// The environment carries the bare addresses of prefs and clock, so both must outlive the returned
// model. Callers declare them before it, and locals are destroyed in reverse order.
std::unique_ptr<CorvelModel> open(const QString &folder, PreferenceStore &prefs, Clock &clock)
{
    return CorvelModel::openDataFolder(folder, CorvelModelEnvironment{ &prefs, &clock });
}

TEST(ModelConstruction, AFirstLaunchHasNoNoticeAndLoadsNothing)
{
    TempDir dir;
    TempDir config;
    // The credential path checked below is built from this variable, so it is pointed at a
    // temporary folder and does not depend on the account running the test.
    const corvel::test::ScopedEnv xdg{ "XDG_CONFIG_HOME", QFile::encodeName(config.path()) };
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto m = open(dir.path(), prefs, clock);
    EXPECT_EQ(m->storeDirectory(), dir.path());
    EXPECT_TRUE(m->projectRemovalJournal());
    EXPECT_FALSE(m->projectRemovalRecoveryPending());
    EXPECT_FALSE(m->chatHistorySalvaged());
    EXPECT_FALSE(m->chatNotice());
    EXPECT_FALSE(m->quitFlushNotice());
    EXPECT_TRUE(m->projects().isEmpty());
    // Nothing advances the manual clock, so the times can be compared exactly.
    EXPECT_EQ(m->lastRuntimeActivity(), clock.now());
    EXPECT_EQ(m->lastDispatch(), QStringLiteral("No command dispatched yet."));
    // The agent CLI's own credential file, whose keys the redaction hides.
    EXPECT_EQ(m->providerAuthURL(), QUrl::fromLocalFile(config.path() + QStringLiteral("/muse/auth.json")));
    // Checked after the getters above, so it covers them too: asking the model something must not
    // create a file either.
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "construction writes nothing into the data folder";
}

TEST(ModelConstruction, AModelOnHandedInStoresHasNoDataFolder)
{
    ModelFixture f;
    EXPECT_FALSE(f.model->storeDirectory());
    EXPECT_FALSE(f.model->projectRemovalJournal());
}

// The ways the journal's path can be occupied. A dangling link is the hard one: an existence check
// that follows links answers no, so the link itself has to be looked at.
enum class Leftover { File, Folder, DanglingLink };

// Named in test listings by its case rather than by its bytes.
void PrintTo(Leftover leftover, std::ostream *os)
{
    // There is no default, so a compiler that warns about unhandled enumerators points here when
    // one is added.
    switch (leftover) {
    case Leftover::File:
        *os << "File";
        return;
    case Leftover::Folder:
        *os << "Folder";
        return;
    case Leftover::DanglingLink:
        *os << "DanglingLink";
        return;
    }
}

class RemovalRecovery : public ::testing::TestWithParam<Leftover>
{
};

TEST_P(RemovalRecovery, IsPendingForAnythingLeftInTheJournalsPlace)
{
    TempDir dir;
    // The path has to be occupied before the model is opened, since the pending state is asked of
    // the model straight after opening.
    const QString journal = dir.file(ProjectRemovalJournal::fileName);
    switch (GetParam()) {
    case Leftover::File: test::writeFile(journal, "{}"); break;
    case Leftover::Folder: files::makeDirectories(journal); break;
    case Leftover::DanglingLink:
        // symlink does not look at its target, so it returns 0 although nothing lies there.
        ASSERT_EQ(::symlink("/nonexistent/corvel", QFile::encodeName(journal).constData()), 0);
        break;
    }
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    // A folder holds no journal text and a dangling link leads to none, yet both count as pending:
    // the answer goes by something being there, not by contents that parse.
    EXPECT_TRUE(open(dir.path(), prefs, clock)->projectRemovalRecoveryPending());
}

INSTANTIATE_TEST_SUITE_P(Leftovers, RemovalRecovery,
                         ::testing::Values(Leftover::File, Leftover::Folder, Leftover::DanglingLink));

// One file name to put a pipe under, with the question that shows how the model took it. The
// question is a plain function pointer, so only lambdas without captures fit.
struct PipedFile
{
    const char *name;
    // What the launch tells of the file it could not read.
    bool (*told)(CorvelModel &);
};

void PrintTo(const PipedFile &file, std::ostream *os)
{
    *os << file.name;
}

class PipeInDataFolder : public ::testing::TestWithParam<PipedFile>
{
};

// The window's thread reads no pipe, at the launch or its first reload, as
// if it were a file that a writer will fill: it finds it unreadable and goes
// on.
TEST_P(PipeInDataFolder, DoesNotHoldUpTheLaunch)
{
    corvel::test::OwnPrivateTemp temp;
    TempDir dir;
    PipeInPlaceOfFile pipe(dir.file(QString::fromUtf8(GetParam().name)));
    // Without this check the plan-file cases could pass with no pipe in place, because their
    // question answers true whatever happened.
    ASSERT_TRUE(pipe.made());
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto m = open(dir.path(), prefs, clock);
    // Two waits: the store's loading, then the model's own flag, which is given event loop turns
    // to clear. The second is bounded, so a load that never ends fails the test instead of hanging
    // it.
    m->conversationStore()->waitUntilLoaded();
    EXPECT_TRUE(corvel::test::spinEventsUntil([&] { return !m->chatHistoryLoading(); }, 10000));
    corvel::test::runTask(m->reload());
    // Asked after the reload, so that a read at either stage is caught.
    EXPECT_FALSE(pipe.finish()) << GetParam().name << " was read as a pipe waits for its writer";
    EXPECT_TRUE(GetParam().told(*m)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
        Files, PipeInDataFolder,
        ::testing::Values(PipedFile{ "skills.json", [](CorvelModel &m) { return bool(m.skillsError()); } },
                          // Left unread, so that no item is saved over it.
                          PipedFile{ "attention.json", [](CorvelModel &m) { return !m.attentionLedgerRead(); } },
                          // Plan files that do not read are passed over without a word.
                          PipedFile{ "approved-plan-handoff.json", [](CorvelModel &) { return true; } },
                          PipedFile{ "approved-plan-execution.json", [](CorvelModel &) { return true; } },
                          PipedFile{ "pending-plan-review.json", [](CorvelModel &) { return true; } }),
        [](const ::testing::TestParamInfo<PipedFile> &info) {
            // GoogleTest wants only letters, digits and underscores in these names, so the
            // extension is cut and dashes are replaced: "pending-plan-review.json" becomes
            // "pending_plan_review".
            return QString::fromUtf8(info.param.name).section(u'.', 0, 0).replace(u'-', u'_').toStdString();
        });

// One file to fill with a deeply nested value. The texts before and after close around that value
// to form one complete JSON document, and the question tells whether the launch reported the file.
struct DeepFile
{
    const char *name;
    // The file's bytes around the deep value.
    const char *before;
    const char *after;
    bool (*told)(CorvelModel &);
};

void PrintTo(const DeepFile &file, std::ostream *os)
{
    *os << file.name;
}

class DeeplyNestedFile : public ::testing::TestWithParam<DeepFile>
{
};

// A file that is valid JSON nested a million levels deep, as no Corvel
// writes it, is unreadable like any damaged file: the launch goes on, tells
// of it and leaves it as it is.
TEST_P(DeeplyNestedFile, IsSetAsideWithoutEndingTheLaunch)
{
    corvel::test::OwnPrivateTemp temp;
    TempDir dir;
    const QString path = dir.file(QString::fromUtf8(GetParam().name));
    // For attention.json the added pair of brackets makes 1000001 levels in 2000002 bytes. A
    // parser that recurses once per level without a limit would run out of stack and end the whole
    // process, not just this test.
    const QByteArray bytes =
            GetParam().before + QByteArray(1000000, '[') + QByteArray(1000000, ']') + GetParam().after;
    test::writeFile(path, bytes);
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto m = open(dir.path(), prefs, clock);
    m->conversationStore()->waitUntilLoaded();
    EXPECT_TRUE(corvel::test::spinEventsUntil([&] { return !m->chatHistoryLoading(); }, 10000));
    corvel::test::runTask(m->reload());
    EXPECT_TRUE(GetParam().told(*m)) << GetParam().name;
    const QDir folder(dir.path());
    // The trailing star also finds a file moved aside under a longer name, such as one with a
    // suffix. Exactly one match means the file was neither deleted nor joined by a fresh one under
    // its old name.
    const QStringList kept = folder.entryList({ QString::fromUtf8(GetParam().name) + QStringLiteral("*") }, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << GetParam().name;
    EXPECT_EQ(test::readFile(dir.file(kept.first())), bytes) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
        Files, DeeplyNestedFile,
        ::testing::Values(DeepFile{ "skills.json", R"({"schemaVersion":1,"revisions":{},"history":{},"enabled":{},"x":)",
                                    "}", [](CorvelModel &m) { return bool(m.skillsError()); } },
                          DeepFile{ "conversations.json", R"({"schemaVersion":1,"x":)", "}",
                                    [](CorvelModel &m) { return m.chatHistorySalvaged(); } },
                          DeepFile{ "attention.json", "[", "]",
                                    [](CorvelModel &m) {
                                        // The notice is optional, so its presence is tested before
                                        // its text is looked into.
                                        return m.chatNotice() && m.chatNotice()->contains(u"attention queue"_qs);
                                    } }),
        [](const ::testing::TestParamInfo<DeepFile> &info) {
            return QString::fromUtf8(info.param.name).section(u'.', 0, 0).toStdString();
        });

TEST(ModelConstruction, AFailedQuitSaveIsToldAtOneLaunchOnly)
{
    TempDir dir;
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    const QString sentence = QStringLiteral("Quit-time save failed (Disk full); recent streamed text may be missing.");
    // Stands in for what an earlier failed quit left behind. The first model hands the sentence on
    // and the key goes with that launch, so the second model finds nothing to tell.
    prefs.setString(QStringLiteral("corvel.quit.flushFailed"), sentence);
    EXPECT_EQ(open(dir.path(), prefs, clock)->quitFlushNotice(), sentence);
    EXPECT_FALSE(prefs.contains(QStringLiteral("corvel.quit.flushFailed")));
    EXPECT_FALSE(open(dir.path(), prefs, clock)->quitFlushNotice());
}

TEST(DataFolder, FollowsXdgDataHomeAndIsOwnerOnly)
{
    TempDir dir;
    // A null value means the variable was unset, which differs from set but empty; the restore
    // below keeps the two apart.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const QString folder = CorvelModel::defaultDataDirectory();
    // The XDG base directory specification has relative paths ignored, so this value must lead to
    // the folder under HOME.
    qputenv("XDG_DATA_HOME", "relative/path");
    const QString fallback = CorvelModel::defaultDataDirectory();
    // Restored before the first check, so that an assertion that leaves the test early cannot leak
    // the changed variable into later tests.
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);

    EXPECT_EQ(folder, dir.file(QStringLiteral("Corvel")));
    EXPECT_EQ(fallback, QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.local/share/Corvel"));
    CorvelModel::prepareDataDirectory(folder);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. 0700 gives the owner everything
    // and others nothing, where a plain mkdir under the common umask 022 would give 0755.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A data home written with a trailing slash names the same folder; the path
// shown in messages and settings has no empty step in it.
TEST(DataFolder, TrailingSlashesOfTheDataHomeAreNotKept)
{
    TempDir dir;
    struct Case
    {
        const char *name;
        std::optional<QByteArray> dataHome;
        std::optional<QByteArray> home;
        QString expected;
    };
    const QByteArray path = QFile::encodeName(dir.path());
    // The root is the edge case: stripping its only slash must still give "/Corvel", not the
    // relative "Corvel" or a doubled slash. The last case leaves the data home unset, so the slash
    // is on HOME instead.
    for (const Case &c : { Case{ "one slash", path + "/", path, dir.file(QStringLiteral("Corvel")) },
                           Case{ "two slashes", path + "//", path, dir.file(QStringLiteral("Corvel")) },
                           Case{ "the root", QByteArray("/"), path, QStringLiteral("/Corvel") },
                           Case{ "home with a slash", std::nullopt, path + "/",
                                 dir.file(QStringLiteral(".local/share/Corvel")) } }) {
        const test::ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        const test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(CorvelModel::defaultDataDirectory().toStdString(), c.expected.toStdString()) << c.name;
    }
}

// Unset, empty or relative, HOME names no folder of the user's: the data
// folder would land at the root ("/.local/share/Corvel") or under whatever
// folder Corvel was started from. A HOME with spaces and non-ASCII letters is
// the user's and is kept byte for byte.
TEST(DataFolder, LiesInTheAccountsHomeWhenHomeNamesNoFolder)
{
    const passwd *pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // getpwuid may return static storage that a later call overwrites, so the folder is copied out
    // at once.
    const QString account = QFile::decodeName(pw->pw_dir);
    const test::ScopedEnv noDataHome("XDG_DATA_HOME", std::nullopt);
    struct Case
    {
        const char *name;
        std::optional<QByteArray> home;
        QString expected;
    };
    // A hex escape takes in every hex digit that follows it. Here the letter r, the space and the
    // end of the literal stop them; a letter from a to f in those places would change the bytes.
    const QByteArray odd = "/srv/J\xc3\xb6rg \xe5\xae\xb6";
    for (const Case &c : { Case{ "unset", std::nullopt, account },
                           Case{ "empty", QByteArray(), account },
                           Case{ "relative", QByteArray("somewhere/home"), account },
                           Case{ "spaces and UTF-8", odd, QString::fromUtf8(odd) } }) {
        const test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(CorvelModel::defaultDataDirectory(), c.expected + QStringLiteral("/.local/share/Corvel")) << c.name;
    }
}

TEST(Objectives, FollowTheSelectionAndDropALateAnswer)
{
    ModelFixture f;
    auto &m = *f.model;
    const ProjectID a = Uuid::create();
    const ProjectID b = Uuid::create();
    // Only a gets an objective, so a list of one and an empty list tell the two selections apart.
    test::awaitFuture(m.objectiveStore()->createObjective(a, QStringLiteral("Fix the build"), QStringLiteral("fix it")));

    // A placeholder goes in first, so that the empty list below shows the refresh cleared it.
    m.setObjectives({ Objective{} });
    test::runTask(m.refreshObjectives());
    EXPECT_TRUE(m.objectives().isEmpty()) << "no selection: empty, without asking the store";

    m.setSelectedID(a);
    test::runTask(m.refreshObjectives());
    ASSERT_EQ(m.objectives().size(), 1);
    EXPECT_EQ(m.objectives().first().title, QStringLiteral("Fix the build"));

    // The user selects b while the answer for a is on its way.
    auto late = m.refreshObjectives();
    m.setSelectedID(b);
    test::runTask(std::move(late));
    // The late answer is dropped without clearing anything, so the list loaded for a stays until
    // the next refresh, which then finds nothing for b.
    EXPECT_EQ(m.objectives().size(), 1) << "the answer for a is not applied under b";
    test::runTask(m.refreshObjectives());
    EXPECT_TRUE(m.objectives().isEmpty());
}

TEST(ProjectAppearance, IsRefusedOutsideThePaletteAndDuringRecovery)
{
    ModelFixture f;
    auto &m = *f.model;
    TempDir folder;
    // Added straight to the store, so the model's own list is still empty; it fills only once an
    // appearance change succeeds.
    const ProjectRecord project = test::awaitFuture(m.store()->addProject(QStringLiteral("App"), folder.path()));

    try {
        // 6 is the first colour past the palette's end, and 5, accepted below, is its last. The
        // exception is caught by hand because its text is checked too.
        test::runTask(m.setProjectAppearance(project.id, QStringLiteral("🦊"), 6));
        FAIL() << "colour 6 was accepted";
    } catch (const ProjectStore::StoreError &e) {
        EXPECT_EQ(e.payload(), QStringLiteral("colour 6 is not in the palette"));
    }
    EXPECT_TRUE(m.projects().isEmpty()) << "projects untouched by a refusal";

    // The spaces around the emoji are trimmed before it is kept.
    test::runTask(m.setProjectAppearance(project.id, QStringLiteral(" 🦊 "), 5));
    ASSERT_EQ(m.projects().size(), 1);
    EXPECT_EQ(m.projects().first().emoji, QStringLiteral("🦊"));
    EXPECT_EQ(m.projects().first().colorIndex, 5);

    // While recovery is pending even clearing both values is refused, and with the journal's error
    // rather than the store's.
    m.setProjectRemovalRecoveryPending(true);
    EXPECT_THROW(test::runTask(m.setProjectAppearance(project.id, std::nullopt, std::nullopt)),
                 ProjectRemovalJournal::JournalError);
}

TEST(DispatchStatus, NamesTheOutcomeAndTheAction)
{
    EXPECT_TRUE(CorvelModel::describe({ DispatchOutcome::Kind::Dispatched, action::OpenSettings{} })
                    .startsWith(QStringLiteral("Dispatched: openSettings")));
    EXPECT_TRUE(CorvelModel::describe({ DispatchOutcome::Kind::DuplicateIgnored, action::OpenSettings{} })
                    .startsWith(QStringLiteral("Duplicate ignored: openSettings")));
}

} // namespace
