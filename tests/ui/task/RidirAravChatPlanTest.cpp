// The chat's plan banners and the plan editor without a display: which
// banner shows in which chat, what is enabled while the model works, and a
// save that writes exactly one task however often Save is pressed.

#include "ui/TaskScreenTestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "ui/task/RidirAravChatModel.h"
#include "ui/task/VudavPlanReviewPanelModel.h"
#include "ui/task/VudavPlanSheetModel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Each gtest test gets a fresh instance, so no member carries a value from one test to the next.
// TaskScreenFixture brings what is not declared here, such as model, clock, data and wait. Being a
// base, it is constructed before chat and destroyed after it, so the constructor can bind chat to
// a model that already exists. The tests set state on the model, often without going through a
// chat or panel, and then read what the view models make of it.
struct ChatPlans : TaskScreenFixture, testing::Test
{
    RidirAravChatModel chat;
    ProjectRecord project;

    ChatPlans()
    {
        // Runs before any test body, so plan() can rely on project.id and activeChat() has a chat
        // to name.
        project = selectProjectWithChat(QStringLiteral("alpha"));
        chat.setModelObject(model.get());
    }

    // Only builds the value; the caller hands it to the model with setPendingPlan. Each call
    // creates a new id, so two plans with the same text still differ. A thread of nullopt means
    // that the plan names no chat, and an empty projectKey falls back to the fixture's own
    // project.
    PendingPlan plan(const QString &text, std::optional<Uuid> thread, const QString &projectKey = QString())
    {
        return PendingPlan{ Uuid::create(), text, QStringLiteral("tidy it"), QStringLiteral("turn-1"),
                            projectKey.isEmpty() ? project.id.text() : projectKey, thread, clock.now() };
    }

    // No project is passed, so the task goes to whichever project is selected at the time of the
    // call. Tests that want a task elsewhere must select that project first. The wait ends only
    // when the draft is made, so the returned id can be used at once.
    Uuid objectiveInProject(const QString &title)
    {
        return wait(model->draftObjective(title, title, CommandOrigin::Toolbar, Uuid::create())).id;
    }

    // Runs the event loop until done() holds, for at most ten seconds, and returns false on a
    // timeout. Saves and retries go on after their call has returned and need the loop to finish,
    // so callers assert on the result before they check the outcome.
    bool settle(const std::function<bool()> &done) { return QTest::qWaitFor(done, 10000); }
};

// The time is fixed because no test here depends on when a message was sent; only the text matters
// to the comparison with a plan.
ChatMessage chatLine(const QString &text)
{
    return ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, text, Date::fromUnixSeconds(1000));
}

} // namespace

TEST_F(ChatPlans, APendingPlanShowsInItsOwnChatOrInEveryChatOfItsProject)
{
    const Uuid here = activeChat();
    const Uuid other = otherChat();
    struct Case
    {
        const char *name;
        PendingPlan plan;
        bool shown;
    };
    // Two conditions must hold together: the project matches, and the thread is either unset or
    // the open chat. The last row keeps the right chat and changes only the project, so a check of
    // the chat alone would fail it.
    const std::vector<Case> cases = {
        { "this chat", plan(u"1. tidy"_qs, here), true },
        { "no chat named", plan(u"1. tidy"_qs, std::nullopt), true },
        { "another chat", plan(u"1. tidy"_qs, other), false },
        { "another project", plan(u"1. tidy"_qs, here, Uuid::create().text()), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->setPendingPlan(c.plan);
        EXPECT_EQ(chat.pendingPlanBannerVisible(), c.shown);
    }

    // Without a selected project no banner shows, but the plan error does.
    model->setPendingPlan(plan(u"1. tidy"_qs, std::nullopt));
    // The handoff and the execution both name this project and this chat, and the execution
    // already has its terminal value, without which the goal update banner stays hidden.
    model->setApprovedPlanHandoff(ApprovedPlanHandoff{ Uuid::create(), project.id.text(), here, Uuid::create(),
                                                       u"Tidy"_qs, ApprovedPlanHandoff::Stage::readyToRetry,
                                                       clock.now(), std::nullopt });
    model->setApprovedPlanExecution(ApprovedPlanExecution{ project.id.text(), here, Uuid::create(), u"t"_qs, u"completed"_qs });
    model->setPlanModeError(u"Open the chat that requested this plan before approving it."_qs);
    // All three banners have to be up before the selection is cleared. Otherwise the check after
    // it could pass merely because a banner had never been shown.
    EXPECT_TRUE(chat.pendingPlanBannerVisible() && chat.handoffBannerVisible() && chat.goalUpdateBannerVisible());
    model->setSelectedID(std::nullopt);
    EXPECT_FALSE(chat.pendingPlanBannerVisible() || chat.handoffBannerVisible() || chat.goalUpdateBannerVisible());
    EXPECT_EQ(chat.planModeError(), u"Open the chat that requested this plan before approving it."_qs);
}

TEST_F(ChatPlans, ThePlanTextShowsOnlyWhenNoMessageShowsItsOpening)
{
    // Exactly as long as the part that is compared, so one more character falls just outside it.
    const QString opening(120, u'x');
    struct Case
    {
        const char *name;
        QString plan;
        QList<ChatMessage> messages;
        bool inTranscript;
    };
    // In the third row the plan is 120 times x and then A, 121 characters in all. Cut to 120, it
    // is found in the message that ends in B, so the row is true. The fourth row shows that case
    // counts. A blank plan gives true even with no messages, which keeps the banner from printing
    // an empty text.
    const std::vector<Case> cases = {
        { "a message holds the plan", u"1. tidy\n2. test"_qs, { chatLine(u"Here: 1. tidy\n2. test. Done"_qs) }, true },
        { "surrounding blanks are trimmed first", u"\n  1. tidy  \n"_qs, { chatLine(u"1. tidy"_qs) }, true },
        { "only the first 120 characters count", opening + u"A"_qs, { chatLine(opening + u"B"_qs) }, true },
        { "different within 120 characters", u"1. tidy"_qs, { chatLine(u"1. Tidy"_qs) }, false },
        { "no messages", u"1. tidy"_qs, {}, false },
        { "a blank plan is never repeated", u" \n\t "_qs, {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RidirAravChatModel::planIsInTranscript(plan(c.plan, std::nullopt), c.messages), c.inTranscript);
    }

    // The banner shows the whole plan, not its opening.
    const QString whole = opening + u" and the rest"_qs;
    // The text has 133 characters, 13 more than the compared opening, so a banner that printed
    // only the part used for the search would fail here.
    model->setPendingPlan(plan(whole, activeChat()));
    EXPECT_EQ(chat.pendingPlanText(), whole);
    // Once a message holds the opening, the banner's text becomes empty, so the user does not read
    // the same plan twice.
    model->setChatMessages({ chatLine(whole) });
    EXPECT_EQ(chat.pendingPlanText(), QString());
}

TEST_F(ChatPlans, ApprovingWaitsForTheRuntimeAndForAnySwitchOrApprovalInFlight)
{
    model->setPendingPlan(plan(u"1. tidy"_qs, activeChat()));
    // The same sentence serves as the button's help and as the separate line in the banner, so
    // both are checked against one string.
    const QString reconnect = u"Reconnect the runtime to approve \u2014 the plan runs live."_qs;

    model->setRuntimeConnected(false);
    EXPECT_FALSE(chat.planApproveEnabled());
    EXPECT_EQ(chat.planApproveHelp(), reconnect);
    EXPECT_EQ(chat.planReconnectLine(), reconnect);

    // Reconnecting alone enables it and takes the line away.
    model->setRuntimeConnected(true);
    EXPECT_TRUE(chat.planApproveEnabled());
    EXPECT_EQ(chat.planApproveHelp(), u"Switch to build mode and run this plan"_qs);
    EXPECT_EQ(chat.planReconnectLine(), QString());

    // A switch in progress disables the button but leaves its help alone; only a lost connection
    // replaces that sentence.
    model->setPlanSwitching(true);
    EXPECT_FALSE(chat.planApproveEnabled());
    EXPECT_EQ(chat.planApproveHelp(), u"Switch to build mode and run this plan"_qs);
    // The switch flag is cleared before the approval flag is set, so each is shown to block
    // approval by itself.
    model->setPlanSwitching(false);
    model->setPlanApprovalInFlight(true);
    EXPECT_FALSE(chat.planApproveEnabled());
    model->setPlanApprovalInFlight(false);

    // "Request Changes" only moves the focus; discarding clears the plan.
    const PendingPlan before = *model->pendingPlan();
    chat.requestPlanChanges();
    EXPECT_EQ(model->pendingPlan(), before);
    EXPECT_TRUE(chat.discardPlanEnabled());
    // Nothing was asked beforehand here, and in that case the call drops the plan that the model
    // holds now. The next test covers a question that was asked first.
    chat.discardPlan();
    EXPECT_FALSE(model->pendingPlan());
    EXPECT_FALSE(chat.discardPlanEnabled());
    EXPECT_FALSE(chat.pendingPlanBannerVisible());
}

// "Discard this plan?" is asked of the plan on screen: a revised plan the
// agent sends while the question is up was never put to the user, and the
// answer does not drop it, from the chat's banner or from the review panel.
TEST_F(ChatPlans, DiscardDropsOnlyThePlanItAskedAbout)
{
    // The panel and the chat share one model, so both are tested against the same pending plan.
    VudavPlanReviewPanelModel panel;
    panel.setModelObject(model.get());
    struct Case
    {
        const char *name;
        std::function<void()> ask;
        std::function<void()> confirm;
    };
    const std::vector<Case> cases = {
        { "the chat's banner", [&] { chat.askDiscardPlan(); }, [&] { chat.discardPlan(); } },
        { "the review panel", [&] { panel.askDiscard(); }, [&] { panel.discard(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->setPendingPlan(plan(u"1. tidy"_qs, activeChat()));
        c.ask();
        // The revision differs from the first plan in both id and text, so the comparison after
        // the confirmation can only succeed if the newer plan is still there.
        const PendingPlan revised = plan(u"1. tidy\n2. test"_qs, activeChat());
        model->setPendingPlan(revised);
        c.confirm();
        EXPECT_EQ(model->pendingPlan(), revised);

        // Asking again makes the revised plan the one in question, and the same confirmation now
        // drops it. A refused answer must not leave the discard blocked for good.
        c.ask();
        c.confirm();
        EXPECT_FALSE(model->pendingPlan());
    }
}

TEST_F(ChatPlans, TheHandoffBannerFollowsItsStage)
{
    const Uuid objective = objectiveInProject(u"Tidy"_qs);
    ApprovedPlanHandoff handoff{ Uuid::create(), project.id.text(), activeChat(), objective, u"Tidy"_qs,
                                 ApprovedPlanHandoff::Stage::readyToRetry, clock.now(), u"1. tidy"_qs };
    model->saveApprovedPlanHandoff(handoff);
    EXPECT_TRUE(chat.handoffBannerVisible());
    EXPECT_TRUE(chat.handoffReady());
    EXPECT_EQ(chat.handoffTitle(), u"Approved plan not sent"_qs);

    // In this stage it is not known whether the request arrived, so the handoff no longer counts
    // as ready and the title asks for a check instead of saying that nothing was sent.
    handoff.stage = ApprovedPlanHandoff::Stage::dispatchUncertain;
    model->setApprovedPlanHandoff(handoff);
    EXPECT_FALSE(chat.handoffReady());
    EXPECT_EQ(chat.handoffTitle(), u"Check approved plan execution"_qs);
    EXPECT_TRUE(chat.handoffText().startsWith(u"The request may have reached the runtime."_qs));

    // Stopping is held while a retry or a turn start runs.
    model->setLiveTurnStarting(true);
    EXPECT_FALSE(chat.stopTrackingEnabled());
    model->setLiveTurnStarting(false);
    // A retry holds both buttons, so the handoff cannot be dropped, or sent a second time, while
    // the first attempt is still running.
    model->setPlanHandoffRetrying(true);
    EXPECT_FALSE(chat.stopTrackingEnabled());
    EXPECT_FALSE(chat.retryExecutionEnabled());
    model->setPlanHandoffRetrying(false);

    // "Inspect plan" points the editor at the handed-off task, saved or not.
    chat.inspectPlan();
    // This is the value that the plan editor reads in begin() to choose its task, so setting it is
    // enough to direct the next opening to the handed-off one.
    EXPECT_EQ(model->planObjectiveID(), objective);
    EXPECT_TRUE(chat.showingPlanEditor());

    // "Keep handoff" changes nothing; "Stop tracking handoff" drops it.
    chat.setConfirmingHandoffDismissal(true);
    chat.setConfirmingHandoffDismissal(false);
    // Opening and closing the question touches only the chat's own flag; the model's handoff must
    // come through unchanged.
    EXPECT_EQ(model->approvedPlanHandoff(), handoff);
    chat.setConfirmingHandoffDismissal(true);
    // Clears the question along with the handoff, so no confirmation is left open for a banner
    // that is gone.
    chat.stopTrackingHandoff();
    EXPECT_FALSE(chat.confirmingHandoffDismissal());
    EXPECT_FALSE(model->approvedPlanHandoff());
    EXPECT_FALSE(chat.handoffBannerVisible());
}

TEST_F(ChatPlans, RetryGoalUpdateIsHeldWhileItsWriteRuns)
{
    // A task that an approved plan runs, as the hand-off leaves it.
    const Uuid objective = objectiveInProject(u"Tidy"_qs);
    // The chain lists the states that lead on from Draft, in order. Each transition is awaited
    // because the next one starts from the state it leaves behind.
    for (const ObjectiveState s : CorvelModel::planApprovalChain(ObjectiveState::Draft))
        wait(model->transitionObjective(objective, s, CommandOrigin::Toolbar, Uuid::create()));
    // The last field, terminal, is still nullopt: the turn has not ended, so reconciling finds no
    // goal to update and the banner stays hidden.
    ApprovedPlanExecution receipt{ project.id.text(), activeChat(), objective, u"turn-x"_qs, std::nullopt };
    model->saveApprovedPlanExecution(receipt);
    wait(model->reconcileApprovedPlanExecution());
    EXPECT_FALSE(chat.goalUpdateBannerVisible());
    // With a terminal value the turn is over while its receipt is still held, which means that the
    // goal update is outstanding. That is what brings up the banner and its retry button.
    receipt.terminal = u"completed"_qs;
    model->setApprovedPlanExecution(receipt);
    ASSERT_TRUE(chat.goalUpdateBannerVisible());
    ASSERT_TRUE(chat.goalUpdateRetryEnabled());

    // The retrying flag is set before this call returns, without a pass through the event loop. A
    // second press straight after it therefore already finds the button held.
    chat.retryGoalUpdate();
    EXPECT_TRUE(model->planGoalUpdateRetrying());
    EXPECT_FALSE(chat.goalUpdateRetryEnabled());
    // A second press, and a second call of the model, while the first writes.
    chat.retryGoalUpdate();
    // This goes past the chat and its button, so the model itself has to cope with a second call
    // during the first write.
    model->startViewWork(model->retryApprovedPlanGoalUpdate());

    // The end of the flag says only that the attempt is over. Success shows in the checks below:
    // the receipt is gone and no error was set. If one fails, the model's error is printed with
    // it.
    ASSERT_TRUE(settle([&] { return !model->planGoalUpdateRetrying(); }));
    EXPECT_FALSE(model->approvedPlanExecution()) << model->planModeError().value_or(QString()).toStdString();
    EXPECT_FALSE(chat.goalUpdateBannerVisible());
    EXPECT_TRUE(chat.goalUpdateRetryEnabled());
    EXPECT_FALSE(model->planModeError()) << model->planModeError().value_or(QString()).toStdString();
}

// --- The plan editor ---------------------------------------------------------------

TEST_F(ChatPlans, TheEditorSeedsOncePerOpeningAndEditsThePreferredTask)
{
    const Uuid first = objectiveInProject(u"First"_qs);
    const Uuid second = objectiveInProject(u"Second"_qs);
    wait(model->setObjectivePlan(second, u"1. stored"_qs, CommandOrigin::Toolbar, Uuid::create()));
    // The preferred task is deliberately not the first one, since the first is also the fallback
    // and would not show that the preference was read.
    model->setPlanObjectiveID(second);

    VudavPlanSheetModel sheet;
    sheet.setModelObject(model.get());
    // Fills heading and draft from the model as it stands now. It runs once for each opening,
    // after the model has been bound, and a later change of the store does not reach the draft
    // until it runs again.
    sheet.begin();
    EXPECT_EQ(sheet.heading(), u"Edit plan \u00B7 Second"_qs);
    EXPECT_EQ(sheet.draft(), u"1. stored"_qs);
    EXPECT_TRUE(sheet.saveEnabled());

    // Edits survive later changes of the stored plan; the next opening seeds again.
    sheet.setDraft(u"1. edited"_qs);
    wait(model->setObjectivePlan(second, u"1. changed elsewhere"_qs, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(sheet.draft(), u"1. edited"_qs);
    sheet.begin();
    EXPECT_EQ(sheet.draft(), u"1. changed elsewhere"_qs);

    // Without a preference the first open task of the project is edited.
    model->setPlanObjectiveID(std::nullopt);
    sheet.begin();
    EXPECT_EQ(sheet.heading(), u"Edit plan \u00B7 First"_qs);
    EXPECT_EQ(sheet.currentObjective()->id, first);
    // An empty plan may be saved, exactly as typed.
    sheet.setDraft(u"\n\n1. spaced  \n\n"_qs);
    // A spy counts only the signals sent after it was created, so it has to be in place before
    // save().
    QSignalSpy saved(&sheet, &VudavPlanSheetModel::saved);
    sheet.save();
    ASSERT_TRUE(settle([&] { return saved.count() == 1; }));
    // Read from the store and not from the sheet, to prove what was written. The blank lines and
    // trailing spaces are kept, whereas a new plan's title is trimmed.
    EXPECT_EQ(awaitFuture(model->objectiveStore()->objective(first))->plan, u"\n\n1. spaced  \n\n"_qs);
}

// The sheet is modal, but the model moves on under it: a plan the agent
// captures points the preferred task elsewhere, a notification opens another
// project. The edit belongs to the task it was seeded from, and a new plan
// stays new.
TEST_F(ChatPlans, AnOpenEditorKeepsToTheTaskItWasSeededFrom)
{
    const Uuid first = objectiveInProject(u"First"_qs);
    const Uuid second = objectiveInProject(u"Second"_qs);
    wait(model->setObjectivePlan(first, u"1. first as stored"_qs, CommandOrigin::Toolbar, Uuid::create()));
    wait(model->setObjectivePlan(second, u"1. second as stored"_qs, CommandOrigin::Toolbar, Uuid::create()));
    const ProjectRecord other = addAndLoad(u"beta"_qs);

    struct Case
    {
        const char *name;
        std::function<void()> moveOn;
    };
    // The second row also makes a task in the other project, so there is something there that a
    // misdirected save could hit.
    const std::vector<Case> cases = {
        { "the preferred task changes", [&] { model->setPlanObjectiveID(second); } },
        { "another project is opened",
          [&] {
              wait(model->select(other.id, CommandOrigin::Sidebar, Uuid::create()));
              (void)objectiveInProject(u"Beta task"_qs);
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts every row back to the same start: this project selected and no preferred task, so
        // begin() settles on First. The stored text is restored at the end of the loop for the
        // same reason.
        wait(model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
        model->setPlanObjectiveID(std::nullopt);
        VudavPlanSheetModel sheet;
        sheet.setModelObject(model.get());
        sheet.begin();
        ASSERT_EQ(sheet.heading(), u"Edit plan \u00B7 First"_qs);
        sheet.setDraft(u"1. first as edited"_qs);

        c.moveOn();
        EXPECT_EQ(sheet.heading(), u"Edit plan \u00B7 First"_qs);
        EXPECT_TRUE(sheet.hasObjective());
        QSignalSpy saved(&sheet, &VudavPlanSheetModel::saved);
        sheet.save();
        // Waits for the end of saving and not for the saved signal, because a failed save ends
        // too. The count below then fails at once and prints the sheet's error instead of running
        // into the timeout.
        ASSERT_TRUE(settle([&] { return !sheet.saving(); }));
        EXPECT_EQ(saved.count(), 1) << sheet.error().toStdString();
        EXPECT_EQ(awaitFuture(model->objectiveStore()->objective(first))->plan, u"1. first as edited"_qs);
        EXPECT_EQ(awaitFuture(model->objectiveStore()->objective(second))->plan, u"1. second as stored"_qs);
        for (const Objective &o : awaitFuture(model->objectiveStore()->objectives(other.id)))
            EXPECT_EQ(o.plan, QString()) << o.title.toStdString();
        wait(model->setObjectivePlan(first, u"1. first as stored"_qs, CommandOrigin::Toolbar, Uuid::create()));
    }

    // A new plan begun where there was no task does not land in one the
    // agent makes meanwhile.
    const ProjectRecord empty = addAndLoad(u"gamma"_qs);
    wait(model->select(empty.id, CommandOrigin::Sidebar, Uuid::create()));
    VudavPlanSheetModel sheet;
    sheet.setModelObject(model.get());
    sheet.begin();
    // The rest depends on the editor having opened with no task, so the test stops here if the new
    // project already offers one.
    ASSERT_FALSE(sheet.hasObjective());
    sheet.setTitle(u"Mine"_qs);
    sheet.setDraft(u"1. my own plan"_qs);
    // Made after begin(), so the selected project now has an open task that a fresh opening would
    // pick. The open editor must stay with its new plan.
    const Uuid agents = objectiveInProject(u"The agent's"_qs);
    EXPECT_FALSE(sheet.hasObjective());
    EXPECT_EQ(sheet.heading(), u"New plan"_qs);
    QSignalSpy saved(&sheet, &VudavPlanSheetModel::saved);
    sheet.save();
    ASSERT_TRUE(settle([&] { return !sheet.saving(); }));
    EXPECT_EQ(saved.count(), 1) << sheet.error().toStdString();
    EXPECT_EQ(awaitFuture(model->objectiveStore()->objective(agents))->plan, QString());
    // The project now holds the agent's task and the user's, so the new one is looked for by title
    // and plan and not by its position.
    bool mineSaved = false;
    for (const Objective &o : model->objectives())
        mineSaved = mineSaved || (o.title == u"Mine"_qs && o.plan == u"1. my own plan"_qs);
    EXPECT_TRUE(mineSaved);
}

TEST_F(ChatPlans, SavingANewPlanMakesExactlyOneTaskHoweverOftenSaveIsPressed)
{
    VudavPlanSheetModel sheet;
    sheet.setModelObject(model.get());
    sheet.begin();
    EXPECT_EQ(sheet.heading(), u"New plan"_qs);
    EXPECT_FALSE(sheet.hasObjective());
    EXPECT_FALSE(sheet.saveEnabled());
    // Blanks alone do not count as a title. The padded title after it enables Save, and the stored
    // task carries it without the outer blanks, as both title and request.
    sheet.setTitle(u"   "_qs);
    EXPECT_FALSE(sheet.saveEnabled());
    sheet.setTitle(u"  Tidy the docs  "_qs);
    EXPECT_TRUE(sheet.saveEnabled());
    sheet.setDraft(u"1. read\n2. tidy"_qs);

    QSignalSpy saved(&sheet, &VudavPlanSheetModel::saved);
    sheet.save();
    // Saving is already true when save() returns. The event loop does not run between the three
    // presses, so the second and third meet a save in progress and are ignored.
    EXPECT_TRUE(sheet.saving());
    EXPECT_FALSE(sheet.saveEnabled());
    sheet.save();
    sheet.save();
    ASSERT_TRUE(settle([&] { return !sheet.saving(); }));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(sheet.error(), QString());

    QList<Objective> mine;
    for (const Objective &o : model->objectives())
        if (o.projectID == project.id)
            mine.append(o);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.first().title, u"Tidy the docs"_qs);
    EXPECT_EQ(mine.first().request, u"Tidy the docs"_qs);
    EXPECT_EQ(mine.first().plan, u"1. read\n2. tidy"_qs);
}

TEST_F(ChatPlans, ANewPlanWhoseTextFailedToSaveGoesToTheTaskItMadeOnTheNextSave)
{
    VudavPlanSheetModel sheet;
    sheet.setModelObject(model.get());
    sheet.begin();
    sheet.setTitle(u"Tidy the docs"_qs);
    sheet.setDraft(u"1. read\n2. tidy"_qs);
    // The task is made, then the disk refuses its plan: a folder stands
    // where the objectives file is written.
    const QString file = data->path() + QStringLiteral("/objectives.json");
    bool blocked = false;
    // The handler acts on the first change that leaves a task in the list, which falls after the
    // task is made and before its plan is written. The blocked flag makes it act once, and a
    // notice with an empty list is skipped.
    const auto blocking = QObject::connect(model.get(), &CorvelModel::objectivesChanged, [&] {
        if (blocked || model->objectives().isEmpty())
            return;
        blocked = true;
        QFile::remove(file);
        // The inner folder makes the directory at that path non-empty, so it cannot simply be
        // replaced by a file through a rename.
        QDir().mkpath(file + QStringLiteral("/held"));
    });
    QSignalSpy saved(&sheet, &VudavPlanSheetModel::saved);
    sheet.save();
    ASSERT_TRUE(settle([&] { return !sheet.saving(); }));
    // The handler refers to locals of this test, while the model belongs to the fixture and
    // outlives them, so the connection is ended here.
    QObject::disconnect(blocking);
    // Without this check, a save that never met the obstacle could be mistaken for the failure
    // under test.
    ASSERT_TRUE(blocked);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(sheet.error().startsWith(u"Could not save plan: "_qs)) << sheet.error().toStdString();
    EXPECT_EQ(sheet.draft(), u"1. read\n2. tidy"_qs);

    // The disk takes writes again: the next save writes the plan of the task
    // already made, not a second task.
    QDir(file).removeRecursively();
    // Title and draft are not entered again: the failed save kept them, and the sheet remembers
    // the task it made. One task in the project afterwards proves that it was reused.
    sheet.save();
    ASSERT_TRUE(settle([&] { return !sheet.saving(); }));
    EXPECT_EQ(saved.count(), 1) << sheet.error().toStdString();
    QList<Objective> mine;
    for (const Objective &o : model->objectives())
        if (o.projectID == project.id)
            mine.append(o);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.first().title, u"Tidy the docs"_qs);
    EXPECT_EQ(mine.first().plan, u"1. read\n2. tidy"_qs);
}

TEST_F(ChatPlans, AFailedSaveKeepsTheEditorOpenWithItsSentence)
{
    VudavPlanSheetModel sheet;
    sheet.setModelObject(model.get());
    sheet.begin();
    sheet.setTitle(u"Tidy"_qs);
    sheet.setDraft(u"1. tidy"_qs);
    // The project goes before the save runs: the task cannot be made.
    model->setSelectedID(std::nullopt);
    sheet.setTitle(u"Tidy"_qs);
    QSignalSpy saved(&sheet, &VudavPlanSheetModel::saved);
    sheet.save();
    ASSERT_TRUE(settle([&] { return !sheet.saving(); }));
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(sheet.error().startsWith(u"Could not save plan: "_qs)) << sheet.error().toStdString();
    // The typed text and title survive the failure, so the user can try again without entering
    // them a second time.
    EXPECT_EQ(sheet.draft(), u"1. tidy"_qs);
    EXPECT_EQ(sheet.title(), u"Tidy"_qs);
}

TEST_F(ChatPlans, TheLiveStepsSayWhichStepRuns)
{
    auto todos = [](int done, int total) {
        QList<SessionTodo> list;
        for (int i = 0; i < total; ++i) {
            SessionTodo t;
            t.text = QStringLiteral("step %1").arg(i + 1);
            t.status = i < done ? QStringLiteral("completed") : QStringLiteral("pending");
            list.append(t);
        }
        return list;
    };
    // The running step is the one after those completed, but never beyond the total: two of five
    // done gives step 3, and five of five stays at 5 instead of going to 6.
    EXPECT_EQ(VudavPlanSheetModel::stepLine(todos(2, 5), true), u"Step 3 of 5 \u2014 live"_qs);
    EXPECT_EQ(VudavPlanSheetModel::stepLine(todos(5, 5), true), u"Step 5 of 5 \u2014 live"_qs);

    VudavPlanSheetModel sheet;
    sheet.setModelObject(model.get());
    QList<SessionTodo> reported = todos(1, 3);
    // The list now reads completed, in_progress, pending, which the sheet reports as succeeded,
    // running and notRun.
    reported[1].status = QStringLiteral("in_progress");
    model->setSessionTodos(reported);
    // The origin ties the turn to this project and chat, and the turn id set next marks it as
    // running. Both are cleared later to end it.
    model->setLiveTurnOrigin(TaskIdentity{ project.id, *model->activeChatID(), QStringLiteral("session-1") });
    model->setLiveTurnId(QStringLiteral("turn-5"));
    EXPECT_TRUE(sheet.showLiveSteps());
    EXPECT_EQ(sheet.heading(), u"Live plan"_qs);
    EXPECT_EQ(sheet.stepLine(), u"Step 2 of 3 \u2014 live"_qs);
    ASSERT_EQ(sheet.liveSteps().size(), 3);
    EXPECT_EQ(sheet.liveSteps().at(0).toMap().value("status"), u"succeeded"_qs);
    EXPECT_EQ(sheet.liveSteps().at(1).toMap().value("status"), u"running"_qs);
    EXPECT_EQ(sheet.liveSteps().at(2).toMap().value("status"), u"notRun"_qs);

    // The turn ended with step 2 still reported at work: nothing runs it now.
    QSignalSpy changed(&sheet, &VudavPlanSheetModel::changed);
    model->setLiveTurnId(std::nullopt);
    model->setLiveTurnOrigin(std::nullopt);
    // Two model values were cleared and each may announce itself, so the test asks for at least
    // one signal and does not fix their number.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(sheet.heading(), u"Last turn's plan"_qs);
    EXPECT_EQ(sheet.stepLine(), u"Step 2 of 3 \u2014 as the last turn ended"_qs);
    EXPECT_EQ(sheet.liveSteps().at(1).toMap().value("status"), u"interrupted"_qs);
    EXPECT_EQ(sheet.liveSteps().at(1).toMap().value("accessibleName"), u"Interrupted, step 2"_qs);
    // With no steps left there is no live plan to show, and the heading returns to that of an
    // editor without a task.
    model->setSessionTodos({});
    EXPECT_FALSE(sheet.showLiveSteps());
    EXPECT_EQ(sheet.heading(), u"New plan"_qs);
}

TEST_F(ChatPlans, TheReviewPanelShowsTheRequestAsStoredAndABlankPlanAsEmpty)
{
    VudavPlanReviewPanelModel panel;
    panel.setModelObject(model.get());
    struct Case
    {
        const char *name;
        QString request;
        QString text;
        bool showsRequest;
        bool blank;
    };
    // The two texts are judged differently: a request is hidden only when it is truly empty, while
    // a plan counts as blank when nothing but spaces, tabs and line breaks remains.
    const std::vector<Case> cases = {
        { "an empty request has no line", QString(), u"1. tidy"_qs, false, false },
        { "a request of blanks still shows", u"   "_qs, u"1. tidy"_qs, true, false },
        { "a plan of blanks and line breaks is empty", u"tidy it"_qs, u" \n\t\n "_qs, true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        panel.setRequest(c.request);
        panel.setText(c.text);
        EXPECT_EQ(panel.showsRequest(), c.showsRequest);
        EXPECT_EQ(panel.blank(), c.blank);
    }

    // A blank plan can still be approved, and Discard looks at the model's
    // plan, not at the value the panel was handed.
    model->setRuntimeConnected(true);
    EXPECT_TRUE(panel.approveEnabled());
    EXPECT_FALSE(panel.discardEnabled());
    model->setPendingPlan(plan(u"1. tidy"_qs, activeChat()));
    EXPECT_TRUE(panel.discardEnabled());
    panel.discard();
    EXPECT_FALSE(model->pendingPlan());
}

TEST_F(ChatPlans, TheReviewPanelsApproveHelpSaysWhatApprovingWillDo)
{
    VudavPlanReviewPanelModel panel;
    panel.setModelObject(model.get());
    model->setPendingPlan(plan(u"1. tidy"_qs, activeChat()));
    const QString reconnect = u"Reconnect the runtime to approve \u2014 the plan runs live."_qs;
    struct Case
    {
        const char *name;
        bool connected;
        bool switching;
        bool approving;
        bool opensProject;
        bool enabled;
        QString help;
    };
    // Approval is enabled only with a connection and with neither flag set. The help is chosen
    // separately: a lost connection comes first, even when the plan belongs to another project, as
    // in the first row. After that opensProject alone decides, whether or not the button is
    // enabled.
    const std::vector<Case> cases = {
        { "disconnected", false, false, false, true, false, reconnect },
        { "here", true, false, false, false, true, u"Switch to build mode and run this plan"_qs },
        { "from elsewhere", true, false, false, true, true, u"Open this plan's project, switch to build mode and run it"_qs },
        { "switching", true, true, false, false, false, u"Switch to build mode and run this plan"_qs },
        { "approving", true, false, true, true, false, u"Open this plan's project, switch to build mode and run it"_qs },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->setRuntimeConnected(c.connected);
        model->setPlanSwitching(c.switching);
        model->setPlanApprovalInFlight(c.approving);
        panel.setOpensProject(c.opensProject);
        EXPECT_EQ(panel.approveEnabled(), c.enabled);
        EXPECT_EQ(panel.approveHelp(), c.help);
        EXPECT_EQ(panel.reconnectLine(), c.connected ? QString() : reconnect);
    }

    // A press while approval is held off changes nothing.
    const PendingPlan before = *model->pendingPlan();
    // The last row of the table left the approval flag set, and that is what holds off this press.
    // A row added at the end must also leave approval disabled, or the press would no longer test
    // this.
    panel.approve();
    EXPECT_EQ(model->pendingPlan(), before);
}
