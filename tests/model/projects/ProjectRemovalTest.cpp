/*
 * Removes projects and checks what goes with them, what stays, and what a refused or failed
 * removal leaves behind. Most tests call the fixture's remove helper, which returns the command's
 * exception, so a null result means success. Tasks are deleted only when they match the list the
 * user confirmed, and a journal file covers the deletion. Saved pull-request state first moves
 * into a pending entry in its own file, then the removal runs, and the entry is dropped on success
 * or put back on failure. A failure that leaves such a journal or entry unresolved marks recovery
 * as pending.
 */
#include "model/CommandTestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "core/pr/PRPublicationError.h"
#include "core/pr/PRPublicationStore.h"
#include "model/review/CorvelModelPRErasure.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/live/LiveTurnError.h"
#include "model/projects/ProjectHealthErrors.h"
#include "model/errors/WorkErrors.h"
#include "support/FileInTheWay.h"
#include "support/FileWrites.h"

#include <QtCore/QFile>

#include <optional>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using StoreError = ProjectStore::StoreError;
using JournalError = ProjectRemovalJournal::JournalError;

struct RemovalFixture : CommandFixture
{
    RemovalFixture()
    {
        a = addFolderProject(u"alpha"_qs);
        b = addAndLoad(u"beta"_qs);
    }

    Objective addTask(const ProjectRecord &p, const QString &title)
    {
        return await(model->objectiveStore()->createObjective(p.id, title, QString()));
    }

    QList<Objective> tasksOf(const ProjectRecord &p) { return await(model->objectiveStore()->objectives(p.id)); }

    // Returns null on success. Without a confirmed list the removal goes through for a project
    // that has no tasks and is refused for one that has.
    std::exception_ptr remove(const ProjectRecord &p, std::optional<QList<Objective>> confirmed = std::nullopt)
    {
        return failureOf(model->removeProject(p.id, CommandOrigin::Sidebar, Uuid::create(), confirmed));
    }

    bool stored(const ProjectRecord &p) { return await(model->store()->project(p.id)).has_value(); }

    ProjectRecord a, b;
};

TEST(ProjectRemoval, RemovesTheSelectedProjectAndItsConfirmedTasksThroughTheJournal)
{
    RemovalFixture f;
    f.addTask(f.a, u"one"_qs);
    f.addTask(f.a, u"two"_qs);
    f.model->setSelectedID(f.a.id);
    f.model->setTalkActive(true);
    f.model->setRecipeExecutable(u"make"_qs);
    EXPECT_FALSE(f.remove(f.a, f.tasksOf(f.a)));

    EXPECT_FALSE(f.stored(f.a));
    EXPECT_TRUE(f.tasksOf(f.a).isEmpty());
    EXPECT_FALSE(f.model->selectedID());
    EXPECT_EQ(f.model->projects().size(), 1);
    EXPECT_FALSE(f.model->talkActive());
    EXPECT_TRUE(f.model->projectsBeingRemoved().isEmpty());
    // The journal file is gone once the removal has finished; a leftover one would call for
    // recovery.
    EXPECT_FALSE(QFile::exists(f.data->file(ProjectRemovalJournal::fileName)));
    EXPECT_TRUE(f.model->recipeExecutable().isEmpty()) << "the removed project's review is cleared";
}

TEST(ProjectRemoval, RemovingAnotherProjectKeepsTheSelectionAndTheConversation)
{
    RemovalFixture f;
    f.model->setSelectedID(f.b.id);
    f.model->setTalkActive(true);
    // The review is tied to beta by its owner id, so removing alpha has no claim on it.
    f.model->setRecipeOwnerID(f.b.id);
    f.model->setRecipeExecutable(u"make"_qs);
    EXPECT_FALSE(f.remove(f.a));
    EXPECT_EQ(f.model->selectedID(), f.b.id);
    EXPECT_TRUE(f.model->talkActive());
    EXPECT_EQ(f.model->recipeExecutable(), u"make"_qs) << "the shown review stays";
}

TEST(ProjectRemoval, TasksThatWereNotConfirmedRefuseTheRemoval)
{
    RemovalFixture f;
    f.addTask(f.a, u"one"_qs);
    // One unconfirmed task is enough to refuse. The kind is checked too, because the type alone
    // would not tell this refusal from the store's other errors.
    EXPECT_TRUE(isError<StoreError>(f.remove(f.a), [](const StoreError &e) { return e.kind() == StoreError::Kind::ActiveWorkMustBeResolved; }));
    EXPECT_TRUE(f.stored(f.a));
    EXPECT_EQ(f.tasksOf(f.a).size(), 1);
    EXPECT_TRUE(f.model->projectsBeingRemoved().isEmpty());
}

TEST(ProjectRemoval, ATaskEditedAfterTheConfirmationRefusesTheRemoval)
{
    RemovalFixture f;
    const Objective task = f.addTask(f.a, u"one"_qs);
    // Taken before the rename, so it holds the same task id with the old title. The refusal shows
    // that the content is compared and not just the ids.
    const QList<Objective> confirmed = f.tasksOf(f.a);
    await(f.model->objectiveStore()->renameObjective(task.id, u"renamed"_qs));
    EXPECT_TRUE(isError<ProjectRemovalTasksChanged>(f.remove(f.a, confirmed)));
    EXPECT_EQ(f.tasksOf(f.a).size(), 1);
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending());
}

TEST(ProjectRemoval, AFailureWhileAJournalIsLeftOnDiskMarksRecoveryPending)
{
    RemovalFixture f;
    // A journal an earlier run could not finish, which this removal cannot recover either.
    writeFile(f.data->file(ProjectRemovalJournal::fileName), "not a journal");
    EXPECT_TRUE(f.remove(f.a));
    EXPECT_TRUE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projectRemovalRecoveryError(),
              u"A project removal needs recovery. Check free disk space and data-folder access, then retry."_qs);
    // The generation starts at 0 and rises with each mark, so 1 means this failure was marked
    // exactly once.
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 1);
    EXPECT_TRUE(f.model->projectsBeingRemoved().isEmpty());
    EXPECT_TRUE(f.stored(f.a));
}

TEST(ProjectRemoval, RemovalWithoutAJournalNeverDeletesTasks)
{
    // Without a journal, a removal that would delete tasks fails even though they were confirmed.
    // Beta, which has no tasks, can still be removed further down.
    CommandFixture f(/*withJournal=*/false);
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    await(f.model->objectiveStore()->createObjective(a.id, u"t"_qs, QString()));
    const QList<Objective> tasks = await(f.model->objectiveStore()->objectives(a.id));
    const auto e = failureOf(f.model->removeProject(a.id, CommandOrigin::Sidebar, Uuid::create(), tasks));
    EXPECT_TRUE(isError<JournalError>(e));
    EXPECT_TRUE(await(f.model->store()->project(a.id)));
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending()); // no data folder to find a journal in

    const ProjectRecord b = f.addAndLoad(u"beta"_qs);
    wait(f.model->removeProject(b.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_FALSE(await(f.model->store()->project(b.id)));
}

TEST(ProjectRemoval, TheRemovedProjectsPinnedChatsLeaveThePinnedSection)
{
    RemovalFixture f;
    ConversationStore &chats = *f.model->conversationStore();
    const ChatThread gone = chats.newThread(f.a.id.text());
    const ChatThread kept = chats.newThread(f.b.id.text());
    wait(f.model->setChatPin(gone.id, true, CommandOrigin::Menu, Uuid::create()));
    wait(f.model->setChatPin(kept.id, true, CommandOrigin::Menu, Uuid::create()));
    f.model->setSelectedID(f.b.id);
    f.model->refreshChat();
    ASSERT_EQ(f.model->pinnedChats().size(), 2);

    EXPECT_FALSE(f.remove(f.a));
    // Since the thread survives in the store, its absence from the pinned list must come from its
    // project being gone, not from the chat being deleted.
    ASSERT_TRUE(chats.thread(gone.id)) << "the chat itself stays in the history";
    ASSERT_EQ(f.model->pinnedChats().size(), 1);
    EXPECT_EQ(f.model->pinnedChats().first().id, kept.id);

    // Nor does it come back with nothing selected (as after a relaunch).
    f.model->setSelectedID(std::nullopt);
    f.model->refreshChat();
    ASSERT_EQ(f.model->pinnedChats().size(), 1);
    EXPECT_EQ(f.model->pinnedChats().first().id, kept.id);
}

TEST(ProjectRemoval, AShellWithoutAWriterIsDroppedAfterwards)
{
    RemovalFixture f;
    // A new session has no active writer, so it does not block the removal. The shellWriter guard
    // case below is the opposite one.
    auto idle = std::make_shared<ProjectTerminalSession>();
    f.model->modifyTerminalSessions([&](TerminalSessions &m) { m.insert(f.a.id, idle); });
    EXPECT_FALSE(f.remove(f.a));
    EXPECT_FALSE(f.model->terminalSessions().contains(f.a.id));
}

// One reason to refuse a removal: arrange brings the fixture into the blocking state, and refusal
// decides whether the exception is the right one.
struct GuardCase
{
    // Becomes part of the test's name, so it must be unique in the table and use letters, digits
    // or underscores, as googletest demands.
    const char *name;
    std::function<void(RemovalFixture &)> arrange;
    std::function<bool(std::exception_ptr)> refusal;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

// Builds a check on the exception type alone. The publication case below writes its own check
// because it also needs the error's kind.
template<typename E>
std::function<bool(std::exception_ptr)> refusedWith()
{
    return [](std::exception_ptr e) { return isError<E>(e); };
}

// Each case sets up one blocker and then has the removal of alpha refused. A new guard in the
// removal belongs here as a new row, and the shared test body needs no change.
const GuardCase guardCases[] = {
    { "recoveryPending", [](RemovalFixture &f) { f.model->setProjectRemovalRecoveryPending(true); },
      [](std::exception_ptr e) { return isError<JournalError>(e); } },
    { "otherRemovalRunning", [](RemovalFixture &f) { f.model->beginProjectRemoval(f.b.id); },
      refusedWith<ProjectRemovalInProgress>() },
    { "goalAcceptance", [](RemovalFixture &f) { f.model->setGoalAcceptanceInFlight(true); }, refusedWith<GoalAcceptanceError>() },
    { "projectCommandRunning", [](RemovalFixture &f) { f.model->setProjectMutationInFlight(1); },
      refusedWith<ProjectRemovalProjectChanged>() },
    { "unknownProject", [](RemovalFixture &f) { f.model->setProjects({ f.b }); }, refusedWith<StoreError>() },
    { "liveTurn",
      [](RemovalFixture &f) {
          // The turn is tied to alpha by the project id in its origin; the chat id is random and
          // plays no part in the match.
          f.model->setLiveTurnOrigin(TaskIdentity{ f.a.id, Uuid::create(), u"s"_qs });
          f.model->setLiveTurnId(u"turn"_qs);
      },
      refusedWith<LiveTurnError>() },
    { "startingTurn",
      [](RemovalFixture &f) {
          // The turn has no id yet at this point, only a starting flag and a context naming alpha.
          // The guard has to cover this gap as well.
          LiveTurnContext context;
          context.projectID = f.a.id;
          f.model->setLiveTurnStartingContext(context);
          f.model->setLiveTurnStarting(true);
      },
      refusedWith<LiveTurnError>() },
    { "planHandoff",
      [](RemovalFixture &f) {
          ApprovedPlanHandoff h;
          // The handoff names its project by the id's text. A handoff that belongs to another
          // project but names one of the tasks is tested further down.
          h.projectKey = f.a.id.text();
          f.model->setApprovedPlanHandoff(h);
      },
      refusedWith<PlanHandoffError>() },
    { "planExecution",
      [](RemovalFixture &f) { f.model->setApprovedPlanExecution(ApprovedPlanExecution{ f.a.id.text(), {}, {}, {}, {} }); },
      refusedWith<PlanHandoffError>() },
    { "routine",
      [](RemovalFixture &f) {
          // The map key is a fresh id, so the refusal can only come from alpha's id inside the
          // value.
          f.model->modifyRunningRoutineOwners([&](RoutineOwners &m) { m.insert(Uuid::create(), RunningRoutineOwner{ f.a.id, {}, {}, {} }); });
      },
      refusedWith<RoutineOwnershipError>() },
    { "publication",
      [](RemovalFixture &f) { f.model->modifyPrPublicationTargets([&](PRTargetSet &s) { s.insert({ f.a.id, f.a.canonicalRoot }); }); },
      [](std::exception_ptr e) {
          return isError<PRPublicationError>(e, [](const PRPublicationError &p) { return p.kind() == PRPublicationError::Kind::projectInUse; });
      } },
    { "shellWriter",
      [](RemovalFixture &f) {
          auto shell = std::make_shared<ProjectTerminalSession>();
          shell->setHasActiveWriter(true);
          f.model->modifyTerminalSessions([&](TerminalSessions &m) { m.insert(f.a.id, shell); });
      },
      refusedWith<ProjectTerminalLifecycleError>() },
};

class RemovalGuard : public ::testing::TestWithParam<GuardCase>
{
};

TEST_P(RemovalGuard, RefusesBeforeAnythingIsRecordedOrChanged)
{
    RemovalFixture f;
    GetParam().arrange(f);
    // In the otherRemovalRunning case beta is already in this set, so the test compares with the
    // earlier state and cannot simply expect an empty set.
    const auto beingRemoved = f.model->projectsBeingRemoved();
    EXPECT_TRUE(GetParam().refusal(f.remove(f.a)));
    // Zero shows that the refusal came before the command was dispatched, not from a command that
    // ran and failed.
    EXPECT_EQ(f.dispatchedCount(), 0);
    EXPECT_TRUE(f.stored(f.a));
    EXPECT_EQ(f.model->projectsBeingRemoved(), beingRemoved);
}

// The first case, for example, is listed as
// ProjectRemoval/RemovalGuard.RefusesBeforeAnythingIsRecordedOrChanged/recoveryPending.
INSTANTIATE_TEST_SUITE_P(ProjectRemoval, RemovalGuard, ::testing::ValuesIn(guardCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ProjectRemoval, RemoveSelectedRemovesTheSelectionWithoutTasks)
{
    RemovalFixture f;
    f.model->setSelectedID(f.b.id);
    // No confirmed list can be passed here, so this works because beta has no tasks.
    wait(f.model->removeSelected(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_FALSE(f.stored(f.b));
}

// --- saved pull-request state ---------------------------------------------

PRPublishReceipt receipt(const QString &branch)
{
    // Title, body and phase are the same in every receipt; the branch is what tells two of them
    // apart in a comparison.
    return { branch, u"T"_qs, u"B"_qs, { PRPublishPhase::BranchPushed{} }, std::nullopt };
}

// Parses the file again on each call, so a test compares what was really saved and not the model's
// memory.
PRDurableState fileState(RemovalFixture &f)
{
    return PRDurableState::fromJson(json::parse(readFile(f.data->file(PRPublicationStore::fileName))));
}

TEST(PRStateErasure, TheRemovedProjectsStateGoesAndEveryoneElsesStays)
{
    RemovalFixture f;
    const Uuid chat = Uuid::create();
    // Both keys have the same path and differ in the project id, so erasing by path would take
    // beta's receipt as well.
    f.model->setPrPublishReceipts({ { { f.a.id, std::nullopt, u"/shared"_qs }, receipt(u"a"_qs) },
                                    { { f.b.id, std::nullopt, u"/shared"_qs }, receipt(u"b"_qs) } });
    // Both drafts share one chat id. The second has no project, so it must survive, which rules
    // out matching by chat alone.
    f.model->setPrDrafts({ { { f.a.id, chat }, { u"a"_qs, QString() } }, { { std::nullopt, chat }, { u"chat only"_qs, QString() } } });
    EXPECT_FALSE(f.remove(f.a));

    const PRReceiptMap expectedReceipts{ { { f.b.id, std::nullopt, u"/shared"_qs }, receipt(u"b"_qs) } };
    const PRDraftMap expectedDrafts{ { { std::nullopt, chat }, { u"chat only"_qs, QString() } } };
    EXPECT_EQ(f.model->prPublishReceipts(), expectedReceipts);
    EXPECT_EQ(f.model->prDrafts(), expectedDrafts);
    EXPECT_TRUE(f.model->prPendingErasures().isEmpty());
    EXPECT_TRUE(f.model->prProjectsBeingErased().isEmpty());
    const PRDurableState saved = fileState(f);
    EXPECT_EQ(saved.receipts, expectedReceipts);
    EXPECT_EQ(saved.drafts, expectedDrafts);
    EXPECT_TRUE(saved.pendingErasures.isEmpty());
}

TEST(PRStateErasure, WhileTheRemovalRunsTheFileHoldsTheStateOnlyInTheJournalEntry)
{
    RemovalFixture f;
    f.model->setPrDrafts({ { { f.a.id, std::nullopt }, { u"a"_qs, QString() } } });
    // Stays empty if the body is not run, which the assertion after the wait then reports.
    std::optional<PRDurableState> during;
    // The body stands in for the removal itself. It reads the file at the moment when the erasure
    // entry has been saved but not yet dropped.
    auto step = f.model->withPRStateErased<void>(f.a.id, std::nullopt, [&]() -> QCoro::Task<void> {
        during = fileState(f);
        co_return;
    });
    wait(std::move(step));
    ASSERT_TRUE(during);
    EXPECT_TRUE(during->drafts.isEmpty());
    // The draft has left the normal list and sits in the one pending entry, so a run that stops
    // here could still restore it.
    ASSERT_EQ(during->pendingErasures.size(), 1);
    EXPECT_EQ(during->pendingErasures.begin()->drafts.size(), 1);
}

TEST(PRStateErasure, AFailedRemovalPutsTheStateBackInMemoryAndInTheFile)
{
    RemovalFixture f;
    f.addTask(f.a, u"one"_qs);
    const PRDraftMap drafts{ { { f.a.id, std::nullopt }, { u"a"_qs, u"body"_qs } } };
    f.model->setPrDrafts(drafts);
    // A blank task that is not in the store. Alpha has one task and the confirmed list has two, so
    // they cannot match and the removal is refused.
    const QList<Objective> stale{ Objective() };
    EXPECT_TRUE(isError<ProjectRemovalTasksChanged>(f.remove(f.a, f.tasksOf(f.a) + stale)));
    EXPECT_EQ(f.model->prDrafts(), drafts);
    // The body of the removal never ran: nothing to erase or restore on disk.
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending());

    // A failure of the work itself, after the journal entry was saved.
    auto step = f.model->withPRStateErased<void>(f.a.id, std::nullopt, []() -> QCoro::Task<void> {
        throw Error(u"removal failed"_qs);
        // Is not reached, but makes the lambda a coroutine. Without it the exception would leave
        // the call directly instead of being stored in the task for whoever awaits it.
        co_return;
    });
    EXPECT_TRUE(isError<Error>(failureOf(std::move(step))));
    EXPECT_EQ(f.model->prDrafts(), drafts);
    // Memory and file are checked separately, because restoring just one of them would bring back
    // the wrong state after the next load.
    EXPECT_EQ(fileState(f).drafts, drafts);
    EXPECT_TRUE(fileState(f).pendingErasures.isEmpty());
    EXPECT_TRUE(f.model->prProjectsBeingErased().isEmpty());
}

TEST(PRStateErasure, AnUnfinishedErasureRefusesEveryRemoval)
{
    RemovalFixture f;
    // The unfinished entry belongs to beta, yet the removal of alpha is refused too: a pending
    // erasure blocks removals of other projects as well.
    f.model->setPrPendingErasures({ { Uuid::create(), PRPendingErasure{ f.b.id, std::nullopt, {}, {} } } });
    const auto e = f.remove(f.a);
    EXPECT_TRUE(isError<PRPublicationError>(e, [](const PRPublicationError &p) {
        return p.kind() == PRPublicationError::Kind::erasureRecoveryPending;
    }));
    EXPECT_TRUE(f.stored(f.a));
}

TEST(PRStateErasure, AnUnreadableStateFileRefusesTheRemovalAndMarksRecovery)
{
    RemovalFixture f;
    f.model->setPrPublicationLoadFailed(true);
    const auto e = f.remove(f.a);
    EXPECT_TRUE(isError<PRPublicationError>(e, [](const PRPublicationError &p) { return p.kind() == PRPublicationError::Kind::unreadableStore; }));
    EXPECT_TRUE(f.stored(f.a));
    EXPECT_TRUE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projectRemovalRecoveryError(),
              u"Task removal did not finish. Check data-folder access, then retry recovery to restore saved PR information."_qs);
    // The entry for alpha stays pending in memory, so the recovery that the message asks for still
    // has something to restore.
    EXPECT_EQ(f.model->prPendingErasures().size(), 1);
}

TEST(PRStateErasure, TwoRecoveryMarksRaiseTheGenerationTwiceAndKeepTheLaterText)
{
    CommandFixture f;
    f.model->markPRRemovalRecoveryPending(u"first"_qs);
    // Marking again while recovery is already pending is not ignored: the generation goes from 1
    // to 2 and the newer text replaces the older.
    f.model->markPRRemovalRecoveryPending(u"second"_qs);
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 2);
    EXPECT_EQ(f.model->projectRemovalRecoveryError(), u"second"_qs);
}

// --- guards -----------------------------------------------------------------

Objective task(const QString &title)
{
    Objective o;
    // A fresh id for each call keeps two tasks distinct even when they are given the same title.
    o.id = Uuid::create();
    o.title = title;
    return o;
}

TEST(RemovalGuards, TasksMatchRegardlessOfOrderButNotWithRepeatsOrChanges)
{
    const Objective x = task(u"x"_qs), y = task(u"y"_qs);
    Objective yRenamed = y;
    yRenamed.title = u"y2"_qs;
    EXPECT_TRUE(CorvelModel::tasksMatchConfirmation({ x, y }, { y, x }));
    EXPECT_TRUE(CorvelModel::tasksMatchConfirmation({}, {}));
    // Both lists have two entries and each entry of the first occurs in the second, so a check of
    // length and membership alone would wrongly accept this pair.
    EXPECT_FALSE(CorvelModel::tasksMatchConfirmation({ x, x }, { x, y }));
    // The id is the same and only the title differs, which already counts as a change.
    EXPECT_FALSE(CorvelModel::tasksMatchConfirmation({ x, y }, { x, yRenamed }));
    EXPECT_FALSE(CorvelModel::tasksMatchConfirmation({ x }, { x, y }));
}

TEST(RemovalGuards, AnotherProjectsRemovalBlocksRemovalsButNotItsNeighboursWork)
{
    RemovalFixture f;
    f.model->beginProjectRemoval(f.b.id);
    // There are two guards of different reach: this one asks about a single project, so alpha can
    // go on working, while the general one below throws as soon as any project is being removed.
    EXPECT_NO_THROW(f.model->ensureProjectNotBeingRemoved(f.a.id));
    EXPECT_THROW(f.model->ensureProjectNotBeingRemoved(f.b.id), ProjectRemovalInProgress);
    EXPECT_THROW(f.model->ensureNoProjectRemovalInProgress(), ProjectRemovalInProgress);
    f.model->endProjectRemoval(f.b.id);
    f.model->endProjectRemoval(f.b.id); // ending without beginning deletes nothing
    EXPECT_TRUE(f.model->projectsBeingRemoved().isEmpty());
}

TEST(RemovalGuards, ARelocatedFolderOrAPlanOnOneOfTheTasksRefusesTheStart)
{
    RemovalFixture f;
    ProjectRecord moved = f.a;
    // The record handed in must agree with the loaded project; a different root means the user
    // confirmed the removal of another folder.
    moved.canonicalRoot += u"-elsewhere"_qs;
    EXPECT_THROW(f.model->ensureProjectRemovalCanStart(moved, {}), ProjectRemovalProjectChanged);

    const Objective t = f.addTask(f.a, u"one"_qs);
    ApprovedPlanHandoff h;
    // The plan belongs to beta by its key but names alpha's task. It therefore blocks the start
    // when that task is in the list and does not when the list is empty.
    h.projectKey = f.b.id.text();
    h.objectiveID = t.id;
    f.model->setApprovedPlanHandoff(h);
    EXPECT_THROW(f.model->ensureProjectRemovalCanStart(f.a, { t }), PlanHandoffError);
    EXPECT_NO_THROW(f.model->ensureProjectRemovalCanStart(f.a, {}));
}

TEST(RemovalGuards, AFileInPlaceOfTheFolderIsAMissingFolder)
{
    RemovalFixture f;
    EXPECT_NO_THROW(f.model->requireSelectedFolder());
    EXPECT_FALSE(f.model->selectedProjectFolderMissing());
    f.model->setSelectedID(f.a.id);
    EXPECT_FALSE(f.model->selectedProjectFolderMissing());
    // The folder has to go first so that a file can take its path. The path then exists again, so
    // a check for mere existence would not find the folder missing.
    files::removeAll(f.a.canonicalRoot);
    writeFile(f.a.canonicalRoot, "a file");
    EXPECT_TRUE(f.model->selectedProjectFolderMissing());
    try {
        f.model->requireSelectedFolder();
        // Reached only if nothing was thrown. An exception of another type passes the catch below
        // and fails the test as well.
        FAIL();
    } catch (const ProjectFolderMissing &e) {
        EXPECT_EQ(e.path(), f.a.canonicalRoot);
    }
}

// The removal of the selected project is complete in the stores when the
// last save of its pull-request state fails. Once the retry reloads the
// model, the window must not stay on the removed project and its chat.
TEST(PRStateErasure, AFailedFinalSaveLeavesNoSelectionOfTheRemovedProjectAfterTheRetry)
{
    RemovalFixture f;
    const ChatThread chat = f.model->conversationStore()->newThread(f.a.id.text());
    // Goes through the real select command, because the test needs the chat to become active
    // together with its project.
    wait(f.model->select(f.a.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->activeChatID(), chat.id);
    {
        // The state's first save, which holds the erasure's entry, goes
        // through; its second finds a folder in the file's place.
        const QString stateFile = f.data->file(PRPublicationStore::fileName);
        // Declared before the write hook, so it is destroyed after it and the hook's reference to
        // it stays valid. The closing brace ends both before the reload.
        std::optional<FileInTheWay> blocked;
        FileWrites writes(f.data->path(), PRPublicationStore::fileName);
        // Writes are counted from 0, so 1 means the second save. The assertion on two writes
        // confirms that the failure hit the final save and not the first.
        writes.beforeWrite(1, [&] { blocked.emplace(stateFile); });
        EXPECT_TRUE(f.remove(f.a));
        ASSERT_EQ(writes.writes(), 2);
        ASSERT_TRUE(blocked);
    }
    // The command reported an error, yet the project is gone from the store. The caller must not
    // read that error as nothing having been removed.
    ASSERT_FALSE(f.stored(f.a));
    ASSERT_TRUE(f.model->projectRemovalRecoveryPending());

    wait(f.model->reload());
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending());
    // Beta is the one project left, so the selection falls to it instead of staying on an id that
    // no longer exists.
    EXPECT_EQ(f.model->selectedID(), f.b.id);
    EXPECT_NE(f.model->activeChatID(), chat.id);
    // Asserted before it is dereferenced below. The issue names alpha as the project that could
    // not be restored.
    ASSERT_TRUE(f.model->navigationRestoreIssue());
    EXPECT_EQ(f.model->navigationRestoreIssue()->projectID, f.a.id);
}

} // namespace
