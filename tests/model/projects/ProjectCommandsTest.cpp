/*
 * Runs the commands that select, add, rename, trust, relocate and initialise projects, together
 * with the branch refresh, against stores and git repositories on disk. A command is a coroutine
 * that is driven to its end by wait, or by failureOf when it should throw. Commands pass through a
 * gate that records their id: a refusal before it leaves the dispatched count unchanged, while a
 * failure inside it shows as "Failed: " and leaves the id unrecorded. Tests also check that
 * projectMutationInFlight is back at 0 afterwards, on success and on failure.
 */
#include "model/CommandTestSupport.h"
#include "support/GitCommandHold.h"

#include "model/projects/ProjectHealthErrors.h"
#include "model/errors/WorkErrors.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using StoreError = ProjectStore::StoreError;

// Matches the type and kind of a store error, and its payload only when one is given. A null
// payload, the default, means it is not compared.
bool isStoreError(std::exception_ptr e, StoreError::Kind kind, const QString &payload = {})
{
    return isError<StoreError>(e, [&](const StoreError &s) { return s.kind() == kind && (payload.isNull() || s.payload() == payload); });
}

// Reads the store instead of the model's list, so it shows what was really recorded. The result is
// empty for a project never opened.
std::optional<Date> lastOpened(CommandFixture &f, const ProjectID &id)
{
    return await(f.model->store()->project(id))->lastOpenedAt;
}

// What the last project's review left behind.
void leaveStaleReview(CommandFixture &f)
{
    // The id names no real snapshot. It only has to be present, so that a test can see a change of
    // project clear it along with the error.
    f.model->setCurrentSnapshotID(Uuid::create());
    f.model->setCheckpointError(u"stale"_qs);
}

TEST(SelectProject, SelectsTouchesAndRefreshes)
{
    CommandFixture f;
    const ProjectRecord a = f.addRepositoryProject(u"alpha"_qs);
    // Created directly in the store, so the model's board can show it only if select reads the
    // board again.
    await(f.model->teamTaskStore()->createTask(a.id, u"Board task"_qs, {}));
    f.model->setTalkActive(true);
    leaveStaleReview(f);
    wait(f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create()));

    EXPECT_EQ(f.model->selectedID(), a.id);
    EXPECT_TRUE(lastOpened(f, a.id));
    EXPECT_EQ(f.model->selectedBranch(), u"main"_qs);
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
    EXPECT_FALSE(f.model->talkActive());
    EXPECT_FALSE(f.model->currentSnapshotID());
    EXPECT_FALSE(f.model->checkpointError());
    ASSERT_EQ(f.model->teamTasks().size(), 1);
    EXPECT_EQ(f.model->teamTasks().first().title, u"Board task"_qs);
    EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Dispatched: openProject"_qs));
    EXPECT_EQ(f.model->preferences().string(u"corvel.nav.projectID"_qs), a.id.text());
}

TEST(SelectProject, ReselectingTheSelectedProjectReloadsButKeepsVoiceReviewAndGeneration)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    // Nothing is selected yet, so this first call is a real change of project. The generation is
    // read after it to give the second call a settled baseline.
    wait(f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create()));
    const auto generation = f.model->projectSelectionGeneration();
    await(f.model->teamTaskStore()->createTask(a.id, u"Added since"_qs, {}));
    // A recipe typed into the review stays: the review is not cleared.
    f.model->setRecipeExecutable(u"make"_qs);
    f.model->setTalkActive(true);
    // Selecting the same id again reloads the data but is no change of project: voice, the typed
    // recipe and the generation all stay.
    wait(f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->teamTasks().size(), 1) << "the board is read again";
    EXPECT_TRUE(f.model->talkActive());
    EXPECT_EQ(f.model->recipeExecutable(), u"make"_qs);
    EXPECT_EQ(f.model->projectSelectionGeneration(), generation);
}

TEST(SelectProject, AGoalAcceptanceRefusesBeforeAnythingIsRecorded)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    f.model->setGoalAcceptanceInFlight(true);
    EXPECT_TRUE(isError<GoalAcceptanceError>(failureOf(f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create()))));
    // The refusal comes before the gate, so no command is recorded and the project does not count
    // as opened.
    EXPECT_EQ(f.dispatchedCount(), 0);
    EXPECT_FALSE(lastOpened(f, a.id));
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
}

TEST(SelectProject, AGoalAcceptanceThatStartsDuringTheGateKeepsTheOldSelection)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    // A QCoro task starts running when it is called, so the command is already past its first
    // check when the flag is set on the next line. A second check after the gate has to catch it.
    auto task = f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create());
    f.model->setGoalAcceptanceInFlight(true);
    EXPECT_TRUE(isError<GoalAcceptanceError>(failureOf(std::move(task))));
    // Only the selection is held back. The opening date was written inside the gate and is not
    // undone.
    EXPECT_FALSE(f.model->selectedID());
    EXPECT_TRUE(lastOpened(f, a.id)); // the gate ran its work
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
}

TEST(SelectProject, AnUnknownProjectFailsInsideTheGate)
{
    CommandFixture f;
    const Uuid id = Uuid::create();
    const ProjectID unknown = Uuid::create();
    // The project is looked up inside the gate, so the attempt shows up as failed, with the
    // missing id as payload, but its command id is not kept as dispatched.
    EXPECT_TRUE(isStoreError(failureOf(f.model->select(unknown, CommandOrigin::Sidebar, id)), StoreError::Kind::UnknownProject,
                             unknown.text()));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Failed: "_qs));
    EXPECT_FALSE(f.hasDispatched(id));
    EXPECT_FALSE(f.model->selectedID());
}

TEST(SelectProject, AProjectBeingRemovedIsRefused)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    // A removal that has merely begun is enough for the refusal, which happens before anything is
    // dispatched.
    f.model->beginProjectRemoval(a.id);
    EXPECT_TRUE(isError<ProjectRemovalInProgress>(failureOf(f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create()))));
    EXPECT_EQ(f.dispatchedCount(), 0);
}

TEST(SelectProject, AllRefreshesRunAndTheFirstErrorIsThrown)
{
    CommandFixture f;
    const ProjectRecord a = f.addRepositoryProject(u"alpha"_qs);
    // Two stores that no longer read: a newer program's objectives, then a
    // damaged team board.
    writeFile(f.data->file(ObjectiveStore::fileName), R"({"schemaVersion": 9, "objectives": []})");
    writeFile(f.data->file(TeamTaskStore::fileName), "{broken");
    const auto e = failureOf(f.model->select(a.id, CommandOrigin::Sidebar, Uuid::create()));
    // The first failure wins: the newer schema of the objectives is reported, not the broken board
    // that is read after it.
    EXPECT_TRUE(isError<NewerSchemaError>(e));
    EXPECT_EQ(f.model->selectedBranch(), u"main"_qs) << "the refreshes after the failures ran";
    // The error reaches the caller, but the selection made before the refreshes stays in place.
    EXPECT_EQ(f.model->selectedID(), a.id);
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
}

TEST(RefreshBranch, NoSelectionClearsAndADetachedHeadIsNoBranch)
{
    CommandFixture f;
    f.model->setSelectedBranch(u"old"_qs);
    wait(f.model->refreshBranch());
    EXPECT_FALSE(f.model->selectedBranch());

    const ProjectRecord a = f.addRepositoryProject(u"alpha"_qs);
    // HEAD can only be detached onto a commit, so the repository needs one first.
    commitAll(a.canonicalRoot, u"one"_qs);
    git(a.canonicalRoot, { u"checkout"_qs, u"-q"_qs, u"--detach"_qs });
    f.model->setSelectedID(a.id);
    // Planted so that an empty result proves the refresh cleared it, not that it was never set.
    f.model->setSelectedBranch(u"old"_qs);
    wait(f.model->refreshBranch());
    EXPECT_FALSE(f.model->selectedBranch());
}

TEST(RefreshBranch, AResultForAProjectNoLongerSelectedIsDropped)
{
    CommandFixture f;
    const ProjectRecord a = f.addRepositoryProject(u"alpha"_qs);
    const ProjectRecord b = f.addAndLoad(u"beta"_qs);
    // If the late answer were used, the branch would read "late"; if it were treated as no branch,
    // it would be empty. The value "kept" rules out both.
    git(a.canonicalRoot, { u"checkout"_qs, u"-q"_qs, u"-b"_qs, u"late"_qs });
    // git answers only after the selection has moved on.
    GitCommandHold hold(a.canonicalRoot, { u"branch"_qs, u"--show-current"_qs });
    f.model->setSelectedID(a.id);
    f.model->setSelectedBranch(u"kept"_qs);
    auto task = f.model->refreshBranch();
    // The selection may change only once git is running for a. Otherwise the refresh could start
    // with b and the test would show nothing.
    ASSERT_TRUE(hold.waitUntilHeld());
    f.model->setSelectedID(b.id);
    hold.release();
    wait(std::move(task));
    EXPECT_EQ(f.model->selectedBranch(), u"kept"_qs);
}

TEST(RefreshBranch, ReadsTheRealBranchOfARepository)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    // The repository is made after the project was registered, so the branch has to be read from
    // disk at refresh time.
    initRepository(a.canonicalRoot);
    writeFile(a.canonicalRoot + u"/f"_qs, "x");
    commitAll(a.canonicalRoot, u"one"_qs);
    f.model->setSelectedID(a.id);
    wait(f.model->refreshBranch());
    EXPECT_EQ(f.model->selectedBranch(), u"main"_qs);
}

TEST(AddProject, RegistersSelectsAndLoadsTheNewProject)
{
    CommandFixture f;
    const ProjectRecord other = f.addAndLoad(u"other"_qs);
    // With another project selected, adding one is a change from project to project, so voice and
    // the old review have to end.
    f.model->setSelectedID(other.id);
    f.model->setTalkActive(true);
    leaveStaleReview(f);
    const QString folder = f.data->file(u"new"_qs);
    QDir().mkpath(folder);
    const ProjectRecord added = wait(f.model->addProject(u"New"_qs, folder, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->selectedID(), added.id);
    // Adding selects the project but does not count as opening it, unlike select, which records
    // the date.
    EXPECT_FALSE(added.lastOpenedAt);
    EXPECT_EQ(added.trust, TrustDecision::Unreviewed);
    EXPECT_EQ(f.model->projects().size(), 2);
    EXPECT_FALSE(f.model->talkActive());
    EXPECT_FALSE(f.model->currentSnapshotID());
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
}

TEST(AddProject, AFolderRegisteredThroughALinkIsADuplicateAndItsIdCanBeUsedAgain)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    const QString link = f.data->file(u"link"_qs);
    // The link leads to alpha's own folder. Roots are compared after links are resolved, so the
    // new path is still a duplicate, and the error names the real root instead of the link.
    QFile::link(a.canonicalRoot, link);
    const Uuid id = Uuid::create();
    EXPECT_TRUE(isStoreError(failureOf(f.model->addProject(u"Again"_qs, link, CommandOrigin::Toolbar, id)),
                             StoreError::Kind::DuplicateRoot, a.canonicalRoot));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Failed: "_qs));
    // A failed command gives its id back, so the caller can try again with the same one.
    EXPECT_FALSE(f.hasDispatched(id));
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
}

TEST(AddProject, WithNothingSelectedCountsAsAChangeOfSelection)
{
    CommandFixture f;
    f.model->setTalkActive(true);
    const QString folder = f.data->file(u"new"_qs);
    QDir().mkpath(folder);
    // Going from no selection to the new project is also a change, so voice stops here too.
    wait(f.model->addProject(u"New"_qs, folder, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_FALSE(f.model->talkActive());
}

TEST(RenameProject, ABlankNameIsRefusedAndAProjectBeingRemovedFailsBeforeTheGate)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    // Names are trimmed before they are checked: three spaces become empty and are refused, while
    // " Beta " below is stored as "Beta".
    EXPECT_TRUE(isStoreError(failureOf(f.model->renameProject(a.id, u"   "_qs, CommandOrigin::Sidebar, Uuid::create())),
                             StoreError::Kind::EmptyDisplayName));
    wait(f.model->renameProject(a.id, u" Beta "_qs, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_EQ(f.model->projects().front().displayName, u"Beta"_qs);

    f.model->beginProjectRemoval(a.id);
    // The earlier rename was dispatched, so the refusal is measured against this count and not
    // against zero.
    const qsizetype before = f.dispatchedCount();
    EXPECT_TRUE(isError<ProjectRemovalInProgress>(
            failureOf(f.model->renameProject(a.id, u"Gamma"_qs, CommandOrigin::Sidebar, Uuid::create()))));
    EXPECT_EQ(f.dispatchedCount(), before);
}

struct NoSelectionCase
{
    const char *name;
    // A function, because the table exists before any fixture does and each test passes in its own
    // model.
    std::function<QCoro::Task<void>(CorvelModel &)> command;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const NoSelectionCase &c, std::ostream *os)
{
    *os << c.name;
}

// These commands act on the selected project. The path and the trust value are only fillers, since
// the missing selection fails first.
const NoSelectionCase noSelectionCases[] = {
    { "setTrust", [](CorvelModel &m) { return m.setTrust(TrustDecision::Trusted, CommandOrigin::Toolbar, Uuid::create()); } },
    { "locateSelected", [](CorvelModel &m) { return m.locateSelected(u"/tmp"_qs, CommandOrigin::Toolbar, Uuid::create()); } },
    { "initRepoForSelected", [](CorvelModel &m) { return m.initRepoForSelected(CommandOrigin::Toolbar, Uuid::create()); } },
    { "removeSelected", [](CorvelModel &m) { return m.removeSelected(CommandOrigin::Toolbar, Uuid::create()); } },
};

class WithoutSelection : public ::testing::TestWithParam<NoSelectionCase>
{
};

TEST_P(WithoutSelection, FailsWithNoneSelectedAndRecordsNothing)
{
    CommandFixture f;
    // A project is loaded but not selected, so the failure comes from the missing selection and
    // not from an empty list.
    f.addAndLoad(u"alpha"_qs);
    EXPECT_TRUE(isStoreError(failureOf(GetParam().command(*f.model)), StoreError::Kind::UnknownProject, u"none-selected"_qs));
    EXPECT_EQ(f.dispatchedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(ProjectCommands, WithoutSelection, ::testing::ValuesIn(noSelectionCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SetTrust, RecordsTheDecisionOfTheSelectedProject)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    f.model->setSelectedID(a.id);
    wait(f.model->setTrust(TrustDecision::Trusted, CommandOrigin::Toolbar, Uuid::create()));
    // Read from the model's list, so the command must have reloaded it as well as stored the
    // decision.
    EXPECT_EQ(f.model->projects().front().trust, TrustDecision::Trusted);
}

TEST(LocateSelected, RepointsTheProjectDropsItsSessionsAndReadsTheBranch)
{
    CommandFixture f;
    const ProjectRecord a = f.addRepositoryProject(u"alpha"_qs);
    f.model->setSelectedID(a.id);
    const ChatThread chat = f.model->conversationStore()->newThread(a.id.text());
    // Sessions are kept by chat id. This one was started for the old folder, so moving the project
    // has to drop it.
    f.model->modifyTaskSessions([&](TextMap &m) { m.insert(chat.id.text(), u"session"_qs); });
    const QString moved = f.data->file(u"moved"_qs);
    initRepository(moved);
    // A branch other than main, so the result shows that it was read from the new folder.
    git(moved, { u"checkout"_qs, u"-q"_qs, u"-b"_qs, u"feature"_qs });
    wait(f.model->locateSelected(moved, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->projects().front().canonicalRoot, moved);
    EXPECT_TRUE(f.model->taskSessions().isEmpty());
    EXPECT_EQ(f.model->selectedBranch(), u"feature"_qs);
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
}

TEST(LocateSelected, AFolderOfAnotherProjectIsADuplicateAndKeepsTheSessions)
{
    CommandFixture f;
    const ProjectRecord a = f.addFolderProject(u"alpha"_qs);
    const ProjectRecord b = f.addAndLoad(u"beta"_qs);
    f.model->setSelectedID(a.id);
    const ChatThread chat = f.model->conversationStore()->newThread(a.id.text());
    f.model->modifyTaskSessions([&](TextMap &m) { m.insert(chat.id.text(), u"session"_qs); });
    EXPECT_TRUE(isStoreError(failureOf(f.model->locateSelected(b.canonicalRoot, CommandOrigin::Toolbar, Uuid::create())),
                             StoreError::Kind::DuplicateRoot));
    // Sessions are dropped only when the new folder is accepted, so a refused move leaves them
    // usable.
    EXPECT_EQ(f.model->taskSessions().size(), 1);
}

TEST(InitRepo, RecordsTheNewGitRootWhenGitSucceedsWhateverItPrinted)
{
    CommandFixture f;
    const ProjectRecord a = f.addOutsideRepository(u"alpha"_qs);
    ASSERT_FALSE(a.gitRoot);
    f.model->setSelectedID(a.id);
    // Real git, which also writes hints to its error output.
    wait(f.model->initRepoForSelected(CommandOrigin::Toolbar, Uuid::create()));
    // The folder itself becomes the git root. Text on the error output does not make the command
    // fail as long as git succeeds.
    EXPECT_EQ(f.model->projects().front().gitRoot, a.canonicalRoot);
    EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Dispatched: initRepo"_qs));
}

// Real git refusing the folder: a ".git" file that is no repository link, or
// one naming a repository by bytes that are not UTF-8 (git's error quotes
// them, so there is no text to show, only the status).
struct InitFailureCase
{
    const char *name;
    // Bytes and not text, because the second case contains bytes that are not valid UTF-8.
    QByteArray gitFile;
    QString message; // with <folder> for the project's folder
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const InitFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

// Readable error output is quoted after "git init failed: ". When it cannot be decoded, the
// message falls back to the exit status, which is 128 for git's fatal errors.
const InitFailureCase initFailures[] = {
    { "errorOutput", "not a link\n", u"git init failed: fatal: invalid gitfile format: <folder>/.git"_qs },
    { "unreadableErrorOutput", "gitdir: /nowhere/\xff\xfe\n", u"git init exited with status 128"_qs },
};

class InitRepoFailure : public ::testing::TestWithParam<InitFailureCase>
{
};

TEST_P(InitRepoFailure, RevokesTheCommandAndKeepsTheOldGitRoot)
{
    CommandFixture f;
    const ProjectRecord a = f.addOutsideRepository(u"alpha"_qs);
    f.model->setSelectedID(a.id);
    // Written after the project was registered, so its record has no git root and git meets the
    // bad file only when the command runs.
    writeFile(a.canonicalRoot + u"/.git"_qs, GetParam().gitFile);
    // The folder's path is known only once the fixture exists, so the placeholder is filled in
    // here, on a copy because the parameter is const.
    const QString message = QString(GetParam().message).replace(u"<folder>"_qs, a.canonicalRoot);
    const Uuid id = Uuid::create();
    const auto e = failureOf(f.model->initRepoForSelected(CommandOrigin::Toolbar, id));
    EXPECT_TRUE(isError<GitRootError>(e, [&](const GitRootError &g) {
        return g.kind() == GitRootError::Kind::LaunchFailed && g.payload() == message;
    })) << message.toStdString();
    EXPECT_FALSE(f.hasDispatched(id));
    // Read from the store, to show that the failed run recorded no root there either.
    EXPECT_FALSE(await(f.model->store()->project(a.id))->gitRoot);
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(ProjectCommands, InitRepoFailure, ::testing::ValuesIn(initFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InitRepo, IsNotRefusedWhileAGoalAcceptanceRuns)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    f.model->setSelectedID(a.id);
    // This flag makes select refuse, but initialising a repository has to go through while it is
    // set.
    f.model->setGoalAcceptanceInFlight(true);
    wait(f.model->initRepoForSelected(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->projectMutationInFlight(), 0);
    EXPECT_TRUE(f.model->projects().front().gitRoot);
}

} // namespace
