/*
 * Runs the model's removal-confirmation, folder-locating and task-workspace flows with a scripted
 * object answering the questions a user would get. The fixture hands that object to the model, so
 * a test sets the answer first, runs the flow and then reads back the texts it was asked with. A
 * hook that fires between question and answer lets a test change the stores under an open
 * question. Results are judged by the stores, the selection and the count of dispatched commands,
 * where zero shows that a flow stopped before running any command.
 */
#include "model/CommandTestSupport.h"
#include "support/GitCommandHold.h"

#include "model/projects/ProjectDialogs.h"
#include "model/projects/ProjectHealthErrors.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Answers the modal questions as a test scripts them, and can change the
// world while a question is open.
class ScriptedDialogs : public ProjectDialogs
{
public:
    QCoro::Task<bool> confirmRemoval(QString message, QString informative) override
    {
        messages.push_back(message);
        informativeTexts.push_back(informative);
        // The hook runs before the answer is read, so a test may change the stores, or even the
        // answer itself, while the question counts as open.
        if (whileOpen)
            whileOpen();
        co_return confirm;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString message, QString prompt, std::optional<QString> start) override
    {
        messages.push_back(message);
        prompts.push_back(prompt);
        starts.push_back(start);
        if (whileOpen)
            whileOpen();
        co_return folder;
    }

    bool confirm = true;
    // Empty by default, which the flow takes as a cancelled panel.
    std::optional<QString> folder;
    std::function<void()> whileOpen;
    std::vector<QString> messages, informativeTexts, prompts;
    std::vector<std::optional<QString>> starts;
};

struct HealthFixture : CommandFixture
{
    // Members are initialised before this body runs, so the dialogs object exists when the model
    // receives it. The fixture keeps its own shared pointer to script it later.
    HealthFixture()
    {
        a = addFolderProject(u"alpha"_qs);
        b = addAndLoad(u"beta"_qs);
        model->setProjectDialogs(dialogs);
    }
    // Asks the store and not the model's loaded list, so a list that was not reloaded cannot
    // distort the result.
    bool stored(const ProjectRecord &p) { return await(model->store()->project(p.id)).has_value(); }
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    ProjectRecord a, b;
};

TEST(RemovalConfirmation, CountsTheTasksThatGoWithTheProject)
{
    EXPECT_FALSE(CorvelModel::removalConfirmationInformativeText(0).contains(u"task"_qs));
    EXPECT_TRUE(CorvelModel::removalConfirmationInformativeText(1).endsWith(u" Its 1 task will be removed too."_qs));
    EXPECT_TRUE(CorvelModel::removalConfirmationInformativeText(3).endsWith(u" Its 3 tasks will be removed too."_qs));
}

TEST(RemovalConfirmation, ConfirmedRemovesTheProjectWithTheTasksShownAndCancelledRemovesNothing)
{
    HealthFixture f;
    await(f.model->objectiveStore()->createObjective(f.a.id, u"t"_qs, QString()));
    f.dialogs->confirm = false;
    wait(f.model->confirmAndRemoveProject(f.a));
    EXPECT_TRUE(f.stored(f.a));
    EXPECT_EQ(f.dialogs->messages.back(), u"Remove \u201Calpha\u201D from Corvel?"_qs);
    EXPECT_TRUE(f.dialogs->informativeTexts.back().endsWith(u"Its 1 task will be removed too."_qs));

    f.dialogs->confirm = true;
    wait(f.model->confirmAndRemoveProject(f.a));
    EXPECT_FALSE(f.stored(f.a));
    EXPECT_TRUE(await(f.model->objectiveStore()->objectives(f.a.id)).isEmpty());
}

TEST(RemovalConfirmation, ATaskCreatedWhileTheAlertIsOpenDeletesNothing)
{
    HealthFixture f;
    // The question was built while alpha had no tasks and the scripted answer is yes, so the user
    // agreed to zero tasks and the store now holds one. Deleting it would remove something the
    // user was not told about.
    f.dialogs->whileOpen = [&] { await(f.model->objectiveStore()->createObjective(f.a.id, u"late"_qs, QString())); };
    EXPECT_TRUE(isError<ProjectRemovalTasksChanged>(failureOf(f.model->confirmAndRemoveProject(f.a))));
    EXPECT_TRUE(f.stored(f.a));
    EXPECT_EQ(f.dispatchedCount(), 0);
}

TEST(RemovalConfirmation, AFolderLocatedElsewhereWhileTheAlertIsOpenRefusesTheRemoval)
{
    HealthFixture f;
    const QString moved = f.data->file(u"moved"_qs);
    QDir().mkpath(moved);
    // The store gets the new folder and the model reloads it, while f.a still carries the old
    // root. The removal must notice that the two differ.
    f.dialogs->whileOpen = [&] {
        await(f.model->store()->locate(f.a.id, moved));
        f.loadProjects();
    };
    EXPECT_TRUE(isError<ProjectRemovalProjectChanged>(failureOf(f.model->confirmAndRemoveProject(f.a))));
    EXPECT_TRUE(f.stored(f.a));
}

TEST(LocateProjectFolder, ACancelledPanelChangesNothing)
{
    HealthFixture f;
    f.dialogs->folder = std::nullopt;
    wait(f.model->locateProjectFolder(f.a));
    EXPECT_EQ(f.dispatchedCount(), 0);
    EXPECT_EQ(f.dialogs->prompts.back(), u"Use This Folder"_qs);
    EXPECT_EQ(f.dialogs->messages.back(), u"Choose the folder for \u201Calpha\u201D."_qs);
    EXPECT_EQ(f.dialogs->starts.back(), f.data->file(u"projects"_qs));
}

TEST(LocateProjectFolder, AProjectNotSelectedIsSelectedLocatedAndSelectedAgain)
{
    HealthFixture f;
    // Setting the selection directly is not a dispatched command, so the count at the end covers
    // the flow's own commands alone.
    f.model->setSelectedID(f.b.id);
    const QString moved = f.data->file(u"moved"_qs);
    QDir().mkpath(moved);
    f.dialogs->folder = moved;
    wait(f.model->locateProjectFolder(f.a));
    EXPECT_EQ(f.model->selectedID(), f.a.id);
    EXPECT_EQ(await(f.model->store()->project(f.a.id))->canonicalRoot, moved);
    EXPECT_EQ(await(f.model->store()->project(f.b.id))->canonicalRoot, f.b.canonicalRoot);
    EXPECT_EQ(f.dispatchedCount(), 3); // select, locate, select
}

TEST(LocateProjectFolder, WhenTheChosenProjectCannotBeSelectedNoProjectGetsTheFolder)
{
    HealthFixture f;
    f.model->setSelectedID(f.b.id);
    const QString moved = f.data->file(u"moved"_qs);
    QDir().mkpath(moved);
    f.dialogs->folder = moved;
    f.model->beginProjectRemoval(f.a.id); // selecting it is refused
    EXPECT_TRUE(isError<ProjectRemovalInProgress>(failureOf(f.model->locateProjectFolder(f.a))));
    EXPECT_EQ(f.model->selectedID(), f.b.id);
    EXPECT_EQ(await(f.model->store()->project(f.a.id))->canonicalRoot, f.a.canonicalRoot);
    // Beta is still selected here, so a locate aimed at the current selection would have moved
    // beta to the chosen folder.
    EXPECT_EQ(await(f.model->store()->project(f.b.id))->canonicalRoot, f.b.canonicalRoot);
    EXPECT_EQ(f.dispatchedCount(), 0);
}

TEST(LocateProjectFolder, TheChosenProjectIsLocatedByItsIdEvenIfTheSelectionMovesMeanwhile)
{
    HealthFixture f;
    const QString moved = f.data->file(u"moved"_qs);
    QDir().mkpath(moved);
    f.dialogs->folder = moved;
    f.model->setSelectedID(f.b.id);
    // The flow selects alpha; once that selection is made, and before the
    // locate, the user picks beta again: alpha's branch is read last in its
    // selection, and git is held there.
    initRepository(f.a.canonicalRoot);
    // Has to be in place before the flow starts, or the branch could be read before anything holds
    // it.
    GitCommandHold hold(f.a.canonicalRoot, { u"branch"_qs, u"--show-current"_qs });
    auto locating = f.model->locateProjectFolder(f.a);
    ASSERT_TRUE(hold.waitUntilHeld());
    // Alpha being selected while git is held proves that the switch to beta falls after the flow's
    // selection.
    ASSERT_EQ(f.model->selectedID(), f.a.id);
    f.model->setSelectedID(f.b.id);
    // The release must come before the wait below, since the flow cannot finish while its git
    // command is held.
    hold.release();
    wait(std::move(locating));
    EXPECT_EQ(await(f.model->store()->project(f.a.id))->canonicalRoot, moved);
    EXPECT_EQ(await(f.model->store()->project(f.b.id))->canonicalRoot, f.b.canonicalRoot);
}

TEST(TaskWorkspace, WhatIsAlreadyShownDispatchesNothing)
{
    HealthFixture f;
    const ChatThread chat = f.model->conversationStore()->newThread(f.a.id.text());
    f.model->setSelectedID(f.a.id);
    f.model->refreshChat();
    wait(f.model->openTaskWorkspace(f.a.id, chat.id, CommandOrigin::Sidebar));
    EXPECT_EQ(f.dispatchedCount(), 0);
    // The screen is still requested although no command was needed to get there.
    EXPECT_EQ(f.model->pendingDestinationRequest(), SidebarDestination::projects);
}

TEST(TaskWorkspace, SelectsTheProjectThenOpensTheChatThenShowsTheTaskScreen)
{
    HealthFixture f;
    const ChatThread first = f.model->conversationStore()->newThread(f.a.id.text());
    // A second chat makes the requested id matter: alpha has two chats, and the flow must end on
    // the first.
    f.model->conversationStore()->newThread(f.a.id.text());
    wait(f.model->openTaskWorkspace(f.a.id, first.id, CommandOrigin::Sidebar));
    EXPECT_EQ(f.model->selectedID(), f.a.id);
    EXPECT_EQ(f.model->activeChatID(), first.id);
    EXPECT_EQ(f.model->pendingDestinationRequest(), SidebarDestination::projects);
}

TEST(TaskWorkspace, ARefusedSelectionOrAMissingChatLeavesTheScreen)
{
    HealthFixture f;
    f.model->beginProjectRemoval(f.a.id);
    EXPECT_TRUE(failureOf(f.model->openTaskWorkspace(f.a.id, std::nullopt, CommandOrigin::Sidebar)));
    EXPECT_FALSE(f.model->pendingDestinationRequest());

    f.model->endProjectRemoval(f.a.id);
    // The selection has already succeeded when the unknown chat id fails. It is not rolled back,
    // so alpha stays selected, but the screen is not requested.
    EXPECT_TRUE(isError<ConversationStoreError>(failureOf(f.model->openTaskWorkspace(f.a.id, Uuid::create(), CommandOrigin::Sidebar))));
    EXPECT_EQ(f.model->selectedID(), f.a.id);
    EXPECT_FALSE(f.model->pendingDestinationRequest());
}

} // namespace
