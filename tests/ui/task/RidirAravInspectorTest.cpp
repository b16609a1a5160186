/*
 * Checks the task inspector from its card texts up to the loaded QML panel. The first tests call
 * the pure text functions with plain values. The next ones drive a real model over a temporary
 * repository: a fixture selects a project and opens a chat, a test changes files or model state,
 * lets the queued refresh run, and then reads what the inspector shows. The last ones load the
 * panel in a window and click it. Model and inspector are linked by change notices that are
 * handled later, so a state has to be settled or waited for before it is read.
 */
#include "model/ReviewTestSupport.h"

#include "core/prefs/PreferenceStore.h"
#include "core/store/ObjectiveStore.h"
#include "core/util/PrivateTemp.h"
#include "core/web/StaticSitePreview.h"
#include "model/CorvelModel.h"
#include "ui/review/VudavReviewDiffViewModel.h"
#include "ui/review/VudavReviewSidebarModel.h"
#include "ui/task/InspectorCardText.h"
#include "ui/task/RidirArav.h"
#include "ui/task/RidirAravChatModel.h"
#include "ui/task/RidirAravInspectorModel.h"
#include "ui/task/StaticPreviewWeb.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;
namespace cardText = corvel::InspectorCardText;
using RestoreKind = CheckpointStore::RestoreAction::Kind;

// --- Texts of the cards ----------------------------------------------------------

TEST(InspectorCardText, PlanHeadlineSkipsMarksShortLinesAndPlan)
{
    // Each pair holds a plan's text and the headline expected, with nullopt where no line
    // qualifies. In the fourth text "# PLAN" is dropped whatever its case, "abc" is too short at
    // three characters and "#" is empty once its mark is gone. "- fix" has five characters and
    // passes with its dash, as only the heading marks are stripped.
    const std::pair<const char *, std::optional<const char *>> cases[] = {
        { "# Plan\n## Add the parser", "Add the parser" },
        { "   ### Ship it", "Ship it" },
        { "- fix", "- fix" },
        { "# PLAN\nabc\n#\n", std::nullopt },
        { "\n\n  \t##  Tidy up  \n", "Tidy up" },
        // A CR LF pair does not end a line, so the line is one.
        { "ab\r\ncd", "ab\r\ncd" },
        { "", std::nullopt },
    };
    // The expected text is turned into an optional QString first, so that a missing headline and
    // an empty one stay different results.
    for (const auto &[text, headline] : cases) {
        const auto got = cardText::planHeadline(QString::fromUtf8(text));
        EXPECT_EQ(got, headline ? std::optional(QString::fromUtf8(*headline)) : std::nullopt) << text;
    }
}

TEST(InspectorCardText, CountsAndShortLines)
{
    EXPECT_EQ(cardText::changedFilesLine(1), u"1 file changed"_qs);
    EXPECT_EQ(cardText::changedFilesLine(2), u"2 files changed"_qs);
    // A commit of 40 digits is cut to its first eight. A shorter text stays whole, and an empty
    // one leaves "vs " with its trailing space.
    EXPECT_EQ(cardText::baselineLine(u"0123456789abcdef0123456789abcdef01234567"_qs), u"vs 01234567"_qs);
    EXPECT_EQ(cardText::baselineLine(u"abc"_qs), u"vs abc"_qs);
    EXPECT_EQ(cardText::baselineLine({}), u"vs "_qs);
    // The minus is U+2212 and not a hyphen, and a zero count is still written.
    EXPECT_EQ(cardText::lineCounts(5, 0), u"+5 \u22120"_qs);
    EXPECT_EQ(cardText::fileName(u"README"_qs), u"README"_qs);
    // A trailing slash is dropped before the last part is taken, so "docs/api/" gives "api". A
    // lone "/" is kept, since nothing would be left of it.
    EXPECT_EQ(cardText::fileName(u"docs/api/"_qs), u"api"_qs);
    EXPECT_EQ(cardText::fileName(u"/"_qs), u"/"_qs);
    EXPECT_EQ(cardText::kindGlyph(ChangeKind::Deleted), u"D"_qs);
    FileDigest guide;
    guide.path = u"docs/guide.md"_qs;
    guide.kind = ChangeKind::Modified;
    guide.addedLines = 12;
    guide.removedLines = 3;
    // The spoken form needs the whole path and words where the row has a file name, a letter and
    // signs: "modified" for the kind, "plus 12" and "minus 3" for the counts.
    EXPECT_EQ(cardText::fileAccessibleName(guide), u"docs/guide.md, modified, plus 12, minus 3"_qs);
    EXPECT_EQ(cardText::checkpointHeader(1, u"9:05"_qs), u"1 checkpoint \u00B7 latest 9:05"_qs);
    EXPECT_EQ(cardText::checkpointHeader(7, u"9:05"_qs), u"7 checkpoints \u00B7 latest 9:05"_qs);
    // Zero takes the plural, and only one takes the singular.
    EXPECT_EQ(cardText::checkpointDetail(0, u"9:05"_qs), u"0 files \u00B7 9:05"_qs);
    EXPECT_EQ(cardText::checkpointDetail(1, u"9:05"_qs), u"1 file \u00B7 9:05"_qs);
    // No figure and a figure of zero are different: nullopt leaves the share out, while 0 further
    // down writes "0% done".
    EXPECT_EQ(cardText::sessionGoalLine(std::nullopt), u"Set by Muse"_qs);
    EXPECT_EQ(cardText::sessionGoalLine(40), u"Set by Muse \u00B7 40% done"_qs);
    // The agent's figure is its own: it reads as a share of the goal, as the
    // classic window shows the same goal.
    EXPECT_EQ(cardText::sessionGoalLine(250), u"Set by Muse \u00B7 100% done"_qs);
    // The lower end is held as well, so -5 reads as 0 and the shown share stays within 0 to 100.
    EXPECT_EQ(cardText::sessionGoalLine(-5), u"Set by Muse \u00B7 0% done"_qs);
    EXPECT_EQ(cardText::sessionGoalLine(0), u"Set by Muse \u00B7 0% done"_qs);
    EXPECT_EQ(cardText::sessionGoalLine(100), u"Set by Muse \u00B7 100% done"_qs);
    // The step shown is the one after those done: 2 done of 5 is step 3. With 5 of 5 done the
    // number stays at 5, since there is no sixth step.
    EXPECT_EQ(cardText::stepShown(2, 5), 3);
    EXPECT_EQ(cardText::stepShown(5, 5), 5);
}

TEST(InspectorCardText, RecipeLineAndChecksSummaryByFreshness)
{
    const QString none = u"No recipe set. Capture changes, then set a check command in Review \u2192 Verification."_qs;
    // A blank executable counts as no recipe even when arguments are set. With an executable
    // present, the arguments follow as typed, inner double spaces included, and empty ones add no
    // trailing space.
    EXPECT_EQ(cardText::recipeLine(u"   "_qs, u"x"_qs), none);
    EXPECT_EQ(cardText::recipeLine(u"make"_qs, u"test  -j2"_qs), u"make test  -j2"_qs);
    EXPECT_EQ(cardText::recipeLine(u"make"_qs, {}), u"make"_qs);

    using R = VerificationResult;
    // Only passed, failed and stale are counted, in that order, and a count of zero is left out.
    // Skipped, interrupted and unknown runs add nothing, so a list made of just those reads the
    // same as an empty one.
    const std::pair<QList<R>, const char *> cases[] = {
        { { R::Passed, R::Passed, R::Failed, R::Stale }, "2 passed \u00B7 1 failed \u00B7 1 stale" },
        { { R::Skipped, R::Interrupted, R::Unknown }, "no current runs" },
        { {}, "no current runs" },
        { { R::Stale }, "1 stale" },
    };
    for (const auto &[freshness, summary] : cases)
        EXPECT_EQ(cardText::checksSummary(freshness), QString::fromUtf8(summary)) << summary;
}

TEST(InspectorCardText, SubagentCountsAndDots)
{
    // An "unknown" status counts as running, because only a finished status moves an agent to the
    // done side. "Completed" shows that case does not matter. A done count of zero is still
    // written, unlike the counts of the checks summary.
    EXPECT_EQ(cardText::subagentSummary({ u"running"_qs, u"unknown"_qs, u"Completed"_qs }), u"2 running \u00B7 1 done"_qs);
    EXPECT_EQ(cardText::subagentSummary({ u"running"_qs }), u"1 running \u00B7 0 done"_qs);
    // Being finished and having a coloured outcome are separate questions. "stopped" and "done"
    // are finished but give the unknown dot, and "interrupted" has a dot of its own while it does
    // not count as finished. A change to one mapping must not be assumed to carry over to the
    // other.
    const struct
    {
        const char *status;
        bool finished;
        VudavStatus dot;
    } cases[] = {
        { "stopped", true, VudavStatus::unknown },      { "done", true, VudavStatus::unknown },
        { "interrupted", false, VudavStatus::interrupted }, { "Completed", true, VudavStatus::succeeded },
        { "in_progress", false, VudavStatus::running },  { "canceled", true, VudavStatus::cancelled },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CorvelModel::agentStatusIsFinished(QString::fromUtf8(c.status)), c.finished) << c.status;
        EXPECT_EQ(RidirArav::status(CorvelModel::outcomeFromWireStatus(QString::fromUtf8(c.status))), c.dot) << c.status;
    }
    EXPECT_EQ(RidirArav::statusForTodo(u"Not_Started"_qs), VudavStatus::notRun);
    EXPECT_EQ(RidirArav::planProgress({ { u"a"_qs, u"completed"_qs, {} }, { u"b"_qs, u"pending"_qs, {} } }),
              (RidirArav::PlanProgress{ 1, 2 }));
}

namespace {

// Builds a plan with the given number of actions for each kind, without touching a store or the
// disk. A path holds the kind's enum value and a two-digit index, as in "k0/f00", so paths of
// different kinds cannot clash and their text order is their number order up to 99. The commits
// stay unset, so a test about commits fills them in itself.
CheckpointStore::RestorePlan inspectorPlan(const QList<std::pair<RestoreKind, int>> &kinds)
{
    CheckpointStore::RestorePlan plan;
    plan.label = u"before lunch"_qs;
    for (const auto &[kind, count] : kinds)
        for (int i = 0; i < count; ++i)
            plan.actions.append({ QStringLiteral("k%1/f%2").arg(int(kind)).arg(i, 2, 10, QLatin1Char('0')), kind, false });
    return plan;
}

} // namespace

TEST(InspectorCardText, RestoreGroupsCountEverythingAndListTwentyPaths)
{
    // The kinds are given in another order than the groups are expected in: the moved files come
    // second here and last on the sheet. RelinkBaseline and Relink fall into one group, which is
    // why four kinds make three groups and "Re-link" counts 2.
    const auto plan = inspectorPlan({ { RestoreKind::WriteFile, 21 },
                                      { RestoreKind::MoveAside, 20 },
                                      { RestoreKind::RelinkBaseline, 1 },
                                      { RestoreKind::Relink, 1 } });
    const auto groups = cardText::restoreGroups(plan);
    // This has to stop the test on failure, because the lines below index the groups.
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].header(), u"Restore \u00B7 21"_qs);
    // The header counts all 21 paths, the list stops at 20, and the overflow line names the one
    // left over.
    EXPECT_EQ(groups[0].paths.size(), 20);
    // The name is built from int(RestoreKind::WriteFile), so this expectation holds as long as
    // that enumerator is 0.
    EXPECT_EQ(groups[0].paths.first(), u"k0/f00"_qs);
    EXPECT_EQ(groups[0].overflow, u"and 1 more"_qs);
    EXPECT_EQ(groups[1].header(), u"Re-link \u00B7 2"_qs);
    EXPECT_EQ(groups[2].header(), u"Move to Corvel's trash (recoverable) \u00B7 20"_qs);
    EXPECT_EQ(groups[2].paths.size(), 20);
    EXPECT_TRUE(groups[2].overflow.isEmpty()) << "exactly twenty lists all and names no more";
    EXPECT_EQ(cardText::restoreHeading(plan.label), u"Rewind to \u201Cbefore lunch\u201D?"_qs);
}

TEST(InspectorCardText, UndoNoteAndCommitNote)
{
    // A plan that only skips files changes nothing and takes no undo checkpoint. Files skipped
    // because they are committed do count as a reason to take one, although the sheet lists them
    // under "Left as they are".
    EXPECT_FALSE(cardText::restoreTakesUndoCheckpoint(inspectorPlan({ { RestoreKind::Skipped, 3 } })));
    EXPECT_TRUE(cardText::restoreTakesUndoCheckpoint(inspectorPlan({ { RestoreKind::SkippedCommitted, 1 } })));
    EXPECT_EQ(cardText::restoreGroups(inspectorPlan({ { RestoreKind::SkippedCommitted, 1 } })).first().title,
              u"Left as they are"_qs);

    CheckpointStore::RestorePlan plan;
    EXPECT_FALSE(cardText::restoreCommitNote(plan)) << "both commits empty";
    // The note appears once the checkpoint's baseline and the present head are known and differ.
    // It only informs at this point, since committed work is kept.
    plan.baselineCommit = u"aaa"_qs;
    plan.headCommit = u"bbb"_qs;
    EXPECT_EQ(cardText::restoreCommitNote(plan)->text, u"You've committed since this checkpoint. Committed work is kept."_qs);
    EXPECT_FALSE(cardText::restoreCommitNote(plan)->warning);
    // The commits still differ here, so this also shows which case wins: a checkpoint without a
    // baseline gets its own text and a warning in place of the plain note.
    plan.legacyNoBaseline = true;
    EXPECT_TRUE(cardText::restoreCommitNote(plan)->warning);
    EXPECT_TRUE(cardText::restoreCommitNote(plan)->text.startsWith(u"This checkpoint predates commit tracking"_qs));
}

TEST(InspectorCardText, GoalAcceptanceHintFirstRuleWins)
{
    // The times form a chain that acceptance depends on: the task ends at 1000, the capture
    // follows at 1100 and the check run at 1200. A case breaks one link by moving one time, for
    // example a capture at 900 or a run at 1050.
    const Date finished = Date::fromUnixSeconds(1000);
    Objective goal;
    goal.projectID = Uuid::create();
    goal.executionFinishedAt = finished;
    ChangeSnapshot after;
    after.projectID = goal.projectID;
    after.createdAt = Date::fromUnixSeconds(1100);
    VerificationRun run;
    run.startedAt = Date::fromUnixSeconds(1200);

    const QString capture = u"Capture changes after this task finishes."_qs;
    const QString checks = u"Run checks on the captured changes."_qs;
    const QString approve = u"Review and approve the current snapshot."_qs;
    using R = VerificationResult;
    // A case changes one thing in inputs that are otherwise ready for acceptance, so the hint it
    // gets can be traced to that change alone.
    struct Case
    {
        const char *name;
        std::function<void(Objective &, cardText::GoalAcceptanceInputs &)> change;
        std::optional<QString> hint;
    };
    // The hints follow the order capture, checks, approve. When the snapshot is missing, the
    // passing run and the approval are still in the inputs, yet the hint asks for a capture: the
    // first unmet condition decides and later ones are not mentioned.
    const Case cases[] = {
        { "ready", [](auto &, auto &) {}, std::nullopt },
        { "no snapshot", [](auto &, auto &in) { in.snapshot.reset(); }, capture },
        { "not finished", [](auto &o, auto &) { o.executionFinishedAt.reset(); }, capture },
        { "snapshot of another project", [](auto &, auto &in) { in.snapshot->projectID = Uuid::create(); }, capture },
        { "captured before the end", [](auto &, auto &in) { in.snapshot->createdAt = Date::fromUnixSeconds(900); }, capture },
        { "no runs", [](auto &, auto &in) { in.latestRun.reset(); }, checks },
        { "run started before capture", [](auto &, auto &in) { in.latestRun->startedAt = Date::fromUnixSeconds(1050); }, checks },
        { "stale run", [](auto &, auto &in) { in.latestFreshness = R::Stale; }, checks },
        { "failed run", [](auto &, auto &in) { in.latestFreshness = R::Failed; }, checks },
        { "no approval", [](auto &, auto &in) { in.approvalValid = false; }, approve },
    };
    for (const Case &c : cases) {
        // Both the goal and the inputs are fresh copies in each round, so what one case resets
        // cannot reach the next.
        Objective o = goal;
        cardText::GoalAcceptanceInputs in{ after, run, R::Passed, true };
        c.change(o, in);
        EXPECT_EQ(cardText::goalAcceptanceHint(o, in), c.hint) << c.name;
    }
}

// --- The view-model over a real model ---------------------------------------------------

namespace {

// Waits for the inspector's queued refresh after model changes.
void settleInspector()
{
    // Handling one event can queue another, so a single pass could leave the refresh undone. These
    // passes do not wait for work that is still running, such as git; a test has to wait for that
    // first and settle afterwards.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A repository "shop" that is selected, a chat with one message and an inspector attached to the
// model. The inspector is a member of this struct while the model belongs to a base, so the
// inspector is destroyed first and does not outlive the model it watches.
struct InspectorFixture : ReviewFixture
{
    ProjectRecord project;
    Uuid thread;
    Objective goal;
    RidirAravInspectorModel inspector;

    InspectorFixture()
    {
        project = addRepository(u"shop"_qs);
        selectProject(project);
        // The message is written straight to the conversation store, so refreshChat is needed
        // before the model knows of it. Only then is there an active chat whose id can be read two
        // lines below.
        model->conversationStore()->appendToProject(project.id.text(), ChatMessage::Role::User, u"do the goal"_qs);
        model->refreshChat();
        thread = model->activeChatID().value();
        // Attached last, so the inspector's first reading already finds the project and the chat.
        inspector.setModelObject(model.get());
    }

    // An objective the open chat carried out, now waiting for verification.
    void executeGoal(const QString &title = u"Ship the parser"_qs)
    {
        const auto objectives = model->objectiveStore();
        // This copy keeps the state the objective had when it was created, as the later
        // transitions are not read back into it. The tests use only its id.
        goal = await(objectives->createObjective(project.id, title, u"Do it"_qs));
        // The steps follow the life of a real goal: queued first, then its execution recorded as
        // completed for this fixture's chat. They go to the store and not through the model, which
        // is why the model is told to refresh its objectives afterwards.
        await(objectives->transition(goal.id, ObjectiveState::Queued));
        await(objectives->applyApprovedPlanExecution(goal.id, u"turn-1"_qs, thread, u"completed"_qs));
        wait(model->refreshObjectives());
        settleInspector();
    }

    // Saves an executable without arguments as the recipe and runs it to its end. A changed recipe
    // makes earlier runs stale, so calling this twice with different executables leaves the first
    // run stale. Changes should have been captured before, as the acceptance hint ignores runs
    // that started before the snapshot.
    void runRecipe(const QString &executable)
    {
        model->setRecipeExecutable(executable);
        model->setRecipeArguments({});
        wait(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 60));
        settleInspector();
    }
};

} // namespace

// Takes one goal from its execution to "Accepted" by the operations a person would use. At each
// stop the hint names the next missing step: capture, then checks, then approval, and finally
// nothing. Each step relies on the one before, so their order cannot be changed.
TEST(RidirAravInspectorModel, GoalCardWalksTheRealAcceptancePath)
{
    InspectorFixture f;
    EXPECT_EQ(f.inspector.goalView(), u"empty"_qs);
    EXPECT_EQ(f.inspector.goalEmptyText(), u"No goal yet. Muse can set one, or use /task <title>."_qs);

    f.executeGoal();
    ASSERT_EQ(f.inspector.goalView(), u"objective"_qs);
    // The button is shown as soon as the goal waits for verification, but it stays disabled until
    // the hint is empty.
    EXPECT_TRUE(f.inspector.goalShowsAccept());
    EXPECT_EQ(f.inspector.goalHintText(), u"Capture changes after this task finishes."_qs);
    EXPECT_EQ(f.inspector.goalStatusLabel(), u"Needs verification"_qs);
    EXPECT_FALSE(f.inspector.goalAcceptEnabled());

    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "done by the agent\n");
    // This only starts the capture and returns, so the test has to wait until the model holds a
    // snapshot.
    f.inspector.captureChanges();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->currentSnapshot().has_value(); }));
    settleInspector();
    EXPECT_EQ(f.inspector.goalHintText(), u"Run checks on the captured changes."_qs);

    // /bin/false ends with a failure and /bin/true with success, which gives a failed and a passed
    // run without any real checks. The failed run leaves the hint where it was, because a run has
    // to pass to count.
    f.runRecipe(u"/bin/false"_qs);
    EXPECT_EQ(f.inspector.goalHintText(), u"Run checks on the captured changes."_qs) << "a failed run";
    f.runRecipe(u"/bin/true"_qs);
    EXPECT_EQ(f.inspector.goalHintText(), u"Review and approve the current snapshot."_qs);

    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    settleInspector();
    EXPECT_TRUE(f.inspector.goalHintText().isEmpty());
    EXPECT_EQ(f.inspector.goalStatusLabel(), u"Ready to accept"_qs);
    EXPECT_TRUE(f.inspector.goalAcceptEnabled());

    wait(f.inspector.acceptGoalTask(f.goal.id));
    settleInspector();
    // No error and an empty error are both taken as success here.
    EXPECT_TRUE(f.inspector.goalActionError().value_or(QString()).isEmpty()) << f.inspector.goalActionErrorText().toStdString();
    EXPECT_EQ(f.inspector.goalStatusLabel(), u"Accepted"_qs);
    EXPECT_FALSE(f.inspector.goalActionWorking());
}

TEST(RidirAravInspectorModel, ARefusedAcceptanceShowsTheModelsSentence)
{
    InspectorFixture f;
    f.executeGoal();
    // The task is called directly, past the button that would be disabled. The model still
    // refuses, because no snapshot was captured, and the refusal ends the working state as a
    // success would.
    wait(f.inspector.acceptGoalTask(f.goal.id));
    EXPECT_EQ(f.inspector.goalActionErrorText(), u"Capture the completed changes first."_qs);
    EXPECT_FALSE(f.inspector.goalActionWorking());
}

// A run keeps the result it was recorded with, but the card shows whether that result still holds.
// The summary goes from "1 passed" to "1 stale" with no new run in between, just because the
// recipe changed.
TEST(RidirAravInspectorModel, ChecksCountByFreshnessNotByTheRecordedResult)
{
    InspectorFixture f;
    EXPECT_FALSE(f.inspector.hasRuns());
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    f.capture();
    f.runRecipe(u"/bin/true"_qs);
    EXPECT_EQ(f.inspector.checksSummary(), u"1 passed"_qs);

    // A new recipe makes the recorded pass out of date.
    f.model->setRecipeExecutable(u"/bin/false"_qs);
    settleInspector();
    EXPECT_EQ(f.inspector.checksSummary(), u"1 stale"_qs);
    EXPECT_EQ(f.inspector.checkRuns().first().toMap().value(u"status"_qs).toString(), u"stale"_qs);

    f.runRecipe(u"/bin/false"_qs);
    EXPECT_EQ(f.inspector.checksSummary(), u"1 failed \u00B7 1 stale"_qs);
    EXPECT_EQ(f.inspector.checkRuns().first().toMap().value(u"accessibleName"_qs).toString(), u"/bin/false, Failed"_qs);
}

TEST(RidirAravInspectorModel, ARefusedCheckRunLandsInTheSharedErrorLine)
{
    InspectorFixture f;
    f.model->setRecipeExecutable(u"/bin/true"_qs);
    // Nothing was captured in this test, and the run ends in an error. It is reported through
    // changesError, the line that the changes use too, so the checks need no error line of their
    // own.
    wait(f.inspector.runChecksTask());
    settleInspector();
    EXPECT_TRUE(f.inspector.changesError().startsWith(u"Verification failed: "_qs)) << f.inspector.changesError().toStdString();
}

TEST(RidirAravInspectorModel, CheckpointsHeaderCountsAllAndListsFive)
{
    InspectorFixture f;
    EXPECT_EQ(f.inspector.checkpointsEmptyText(), u"No checkpoints yet \u2014 every live turn auto-captures."_qs);
    // The file gets another number in each round, so the seven checkpoints hold seven different
    // states of the project.
    for (int i = 0; i < 7; ++i) {
        writeFile(f.project.canonicalRoot + u"/a.txt"_qs, QByteArray::number(i));
        wait(f.inspector.captureCheckpointTask());
    }
    settleInspector();
    ASSERT_EQ(f.model->checkpoints().size(), 7) << f.inspector.checkpointMessage().toStdString();
    // The header is built from the model's full list and the rows stop at five. The model keeps
    // the newest checkpoint first, so its first entry supplies both the time in the header and the
    // first row.
    EXPECT_EQ(f.inspector.checkpointsHeader(),
              u"7 checkpoints \u00B7 latest "_qs + RidirArav::shortTime(f.model->checkpoints().first().createdAt));
    const QVariantList rows = f.inspector.checkpointRows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows.first().toMap().value(u"id"_qs).toString(), f.model->checkpoints().first().id.text());
    EXPECT_TRUE(f.inspector.checkpointsEmptyText().isEmpty());
}

// Opening a project reads its snapshots, then (behind git over its whole
// tree) its checkpoints. Every state the model announces on the way is one
// the cards may draw: none may tell a project that has a snapshot and a
// checkpoint that it has neither. Once read, a project without them is told
// so, and a listing that fails says why under the empty list.
TEST(RidirAravInspectorModel, AProjectOpenedIsToldItHasNoChangesOrCheckpointsOnlyOnceTheyAreRead)
{
    InspectorFixture f;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed in shop\n");
    f.capture();
    wait(f.inspector.captureCheckpointTask());
    ASSERT_EQ(f.model->checkpoints().size(), 1);
    const ProjectRecord bare = f.addRepository(u"bare"_qs);

    const QString noSnapshot = u"No snapshot yet \u2014 capture one to review."_qs;
    const QString noCheckpoint = u"No checkpoints yet \u2014 every live turn auto-captures."_qs;
    // An empty checkpointMessagePrefix means that no message may be shown at all after the project
    // was opened. Otherwise the message has to start with that text.
    struct Case
    {
        const char *name;
        std::function<void()> open;
        // Whether the project opened has a snapshot and a checkpoint.
        bool hasBoth;
        QString checkpointMessagePrefix;
    };
    // The cases build on each other and run in this order on one fixture. "shop" is open at the
    // start, so the first case leaves it and the second returns to it, which is the opening being
    // watched. The last case replaces the model's checkpoint store for good and therefore has to
    // stay last.
    const Case cases[] = {
        { "a project without either", [&] { f.selectProject(bare); }, false, {} },
        { "a project with both", [&] { f.selectProject(f.project); }, true, {} },
        { "a project added",
          [&] {
              // Nothing selects this project explicitly. The expectations below still describe a
              // project without a snapshot, while "shop" has one, so adding a project has to open
              // it as well.
              const QString folder = f.outside + u"/added"_qs;
              initRepository(folder);
              writeFile(folder + u"/a.txt"_qs, "one\n");
              commitAll(folder, u"first"_qs);
              wait(f.model->addProject(u"added"_qs, folder, CommandOrigin::Toolbar, Uuid::create()));
          },
          false, {} },
        { "a project whose checkpoints cannot be listed",
          [&] {
              // The index is not valid, so the listing fails. The card must still show its empty
              // text, now with the reason below it.
              const QString unreadable = f.outside + u"/unreadable-checkpoints"_qs;
              writeFile(unreadable + u"/checkpoints.json"_qs, "not an index");
              f.model->setCheckpointStore(std::make_shared<CheckpointStore>(unreadable, nullptr, &f.clock));
              f.selectProject(bare);
          },
          false, u"Could not list checkpoints ("_qs },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList said;
        QObject context;
        // The slot runs inside each announcement, before control returns to the model, so it sees
        // the states between the start and the end of the opening. Looking only after the opening
        // would miss a wrong text that was shown for a moment.
        QObject::connect(&f.model->registrar(), &ObservationRegistrar::fieldDidChange, &context, [&](int key) {
            // Until the selection has reached "shop", an empty card may be right for the project
            // still open, so those announcements are passed over. The cases without a snapshot are
            // not watched at all.
            if (!c.hasBoth || f.model->selectedID() != f.project.id)
                return;
            const QString field = QString::fromLatin1(CorvelModel::fieldName(CorvelModel::Field(key)));
            if (f.inspector.changesLayout() == u"none"_qs || f.inspector.changesLayout() == u"empty"_qs)
                said.append(field + u": "_qs + f.inspector.changesLayout() + u" "_qs + f.inspector.changesEmptyText());
            if (!f.inspector.checkpointsEmptyText().isEmpty())
                said.append(field + u": "_qs + f.inspector.checkpointsEmptyText());
        });
        c.open();
        // The watch ends here; the settled state is judged separately below.
        QObject::disconnect(&f.model->registrar(), nullptr, &context, nullptr);
        settleInspector();

        EXPECT_TRUE(said.isEmpty()) << said.join(u"\n"_qs).toStdString();
        if (c.hasBoth) {
            EXPECT_EQ(f.inspector.changesLayout(), u"files"_qs);
            EXPECT_EQ(f.inspector.checkpointRows().size(), 1);
            EXPECT_TRUE(f.inspector.checkpointsEmptyText().isEmpty());
        } else {
            EXPECT_EQ(f.inspector.changesLayout(), u"none"_qs);
            EXPECT_EQ(f.inspector.changesEmptyText(), noSnapshot);
            EXPECT_EQ(f.inspector.checkpointsEmptyText(), noCheckpoint);
        }
        if (c.checkpointMessagePrefix.isEmpty())
            EXPECT_TRUE(f.inspector.checkpointMessage().isEmpty()) << f.inspector.checkpointMessage().toStdString();
        else
            EXPECT_TRUE(f.inspector.checkpointMessage().startsWith(c.checkpointMessagePrefix))
                    << f.inspector.checkpointMessage().toStdString();
    }
}

// Uses 21 files, one more than the sheet lists, and writes them again after the checkpoint so that
// the rewind has to put all of them back.
TEST(RidirAravInspectorModel, RestorePreviewGroupsAndEveryDismissalEmptiesIt)
{
    InspectorFixture f;
    for (int i = 0; i < 21; ++i)
        writeFile(f.project.canonicalRoot + QStringLiteral("/n%1.txt").arg(i, 2, 10, QLatin1Char('0')), "kept\n");
    wait(f.inspector.captureCheckpointTask());
    settleInspector();
    ASSERT_EQ(f.model->checkpoints().size(), 1) << f.inspector.checkpointMessage().toStdString();
    for (int i = 0; i < 21; ++i)
        writeFile(f.project.canonicalRoot + QStringLiteral("/n%1.txt").arg(i, 2, 10, QLatin1Char('0')), "later\n");

    const QString id = f.model->checkpoints().first().id.text();
    // The id makes the trip through its text form, as it would when a row of the view hands it
    // back.
    wait(f.inspector.previewRestoreTask(*Uuid::parse(id)));
    settleInspector();
    ASSERT_TRUE(f.inspector.restoreSheetShown()) << f.inspector.checkpointError().toStdString();
    EXPECT_FALSE(f.model->checkpointWorking());
    const QVariantMap first = f.inspector.restoreGroups().first().toMap();
    EXPECT_EQ(first.value(u"header"_qs).toString(), u"Restore \u00B7 21"_qs);
    EXPECT_EQ(first.value(u"paths"_qs).toStringList().size(), 20);
    EXPECT_EQ(first.value(u"overflow"_qs).toString(), u"and 1 more"_qs);
    EXPECT_TRUE(f.inspector.restoreShowsUndoNote());
    EXPECT_TRUE(f.inspector.restoreEnabled());
    EXPECT_EQ(f.inspector.restoreTooltip(), u"Rewind the files listed above"_qs);

    f.inspector.closeRestorePreview();
    EXPECT_FALSE(f.model->restorePreview().has_value());

    // A live turn blocks the rewind while the sheet is open.
    wait(f.inspector.previewRestoreTask(*Uuid::parse(id)));
    // Only the live turn changes here, not the preview: the sheet stays open, Restore is disabled
    // with a reason, and it is enabled again once the turn has ended.
    f.model->setLiveTurnId(u"turn-9"_qs);
    settleInspector();
    EXPECT_FALSE(f.inspector.restoreEnabled());
    EXPECT_EQ(f.inspector.restoreSheetBlockedReason(),
              u"Stop the running turn first \u2014 restoring under live writes is refused."_qs);
    f.model->setLiveTurnId(std::nullopt);
    settleInspector();
    ASSERT_TRUE(f.inspector.restoreEnabled());

    // This only starts the rewind. An emptied preview together with an idle model marks its
    // successful end.
    f.inspector.restore();
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->restorePreview().has_value() && !f.model->checkpointWorking(); }));
    // This is the 21st file, the one the sheet had folded into "and 1 more". The rewind covers the
    // whole plan and not just the paths that were listed.
    EXPECT_EQ(readFile(f.project.canonicalRoot + u"/n20.txt"_qs), QByteArray("kept\n"));
}

// Links out of the project, one the agent pointed elsewhere and one it made:
// the rewind goes nowhere outside, so the sheet lists both as left as they
// are, offers no undo checkpoint it would not take, and Restore leaves them.
TEST(RidirAravInspectorModel, LinksOutOfTheProjectAreListedAsLeftAsTheyAre)
{
    InspectorFixture f;
    const QString root = f.project.canonicalRoot;
    writeFile(f.outside + u"/hostname"_qs, "host\n");
    writeFile(f.outside + u"/passwd"_qs, "users\n");
    // The link is committed before the checkpoint, so it is part of the state a rewind would
    // return to. Pointing it elsewhere below makes a real difference that the rewind has to leave
    // alone.
    ASSERT_TRUE(QFile::link(f.outside + u"/hostname"_qs, root + u"/outside-link"_qs));
    commitAll(root, u"link"_qs);
    wait(f.inspector.captureCheckpointTask());
    settleInspector();
    ASSERT_EQ(f.model->checkpoints().size(), 1) << f.inspector.checkpointMessage().toStdString();
    ASSERT_TRUE(QFile::remove(root + u"/outside-link"_qs));
    ASSERT_TRUE(QFile::link(f.outside + u"/passwd"_qs, root + u"/outside-link"_qs));
    ASSERT_TRUE(QFile::link(f.outside + u"/passwd"_qs, root + u"/added-link"_qs));

    wait(f.inspector.previewRestoreTask(f.model->checkpoints().first().id));
    settleInspector();
    ASSERT_TRUE(f.inspector.restoreSheetShown()) << f.inspector.checkpointError().toStdString();
    const QVariantList groups = f.inspector.restoreGroups();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().toMap().value(u"header"_qs).toString(), u"Left as they are \u00B7 2"_qs);
    // The paths are compared as an ordered list: "added-link" comes before "outside-link" although
    // it was made later.
    EXPECT_EQ(groups.first().toMap().value(u"paths"_qs).toStringList(), QStringList({ u"added-link"_qs, u"outside-link"_qs }));
    EXPECT_FALSE(f.inspector.restoreShowsUndoNote());
    // Restore stays available even though nothing on the list would be changed.
    ASSERT_TRUE(f.inspector.restoreEnabled());

    f.inspector.restore();
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->restorePreview().has_value() && !f.model->checkpointWorking(); }))
            << f.inspector.checkpointError().toStdString();
    // The first link still has its second target, so it was not turned back to "hostname". The
    // added one still exists, so it was not moved aside.
    EXPECT_EQ(QFileInfo(root + u"/outside-link"_qs).symLinkTarget(), f.outside + u"/passwd"_qs);
    EXPECT_EQ(QFileInfo(root + u"/added-link"_qs).symLinkTarget(), f.outside + u"/passwd"_qs);
}

// The sheet is the person's consent to what it lists: a file made after the
// preview was read would be moved away by Restore without having been shown.
// Restore then touches nothing, and the sheet lists what it would do now.
TEST(RidirAravInspectorModel, RestoreTouchesOnlyWhatThePreviewShowed)
{
    InspectorFixture f;
    const QString root = f.project.canonicalRoot;
    writeFile(root + u"/notes.txt"_qs, "kept\n");
    wait(f.inspector.captureCheckpointTask());
    settleInspector();
    ASSERT_EQ(f.model->checkpoints().size(), 1) << f.inspector.checkpointMessage().toStdString();
    writeFile(root + u"/notes.txt"_qs, "later\n");
    wait(f.inspector.previewRestoreTask(f.model->checkpoints().first().id));
    settleInspector();
    ASSERT_TRUE(f.inspector.restoreSheetShown()) << f.inspector.checkpointError().toStdString();
    ASSERT_EQ(f.inspector.restoreGroups().size(), 1);

    // Written while the sheet is open, after its list was read.
    writeFile(root + u"/fresh.txt"_qs, "new work\n");
    ASSERT_TRUE(f.inspector.restoreEnabled());
    f.inspector.restore();
    // An emptied preview cannot be waited for here, because a refused rewind keeps the sheet open.
    // The end is therefore read from the two working flags.
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->checkpointWorking() && !f.model->checkpointRestoring(); }));
    settleInspector();
    EXPECT_EQ(readFile(root + u"/fresh.txt"_qs), QByteArray("new work\n"));
    // The refusal covers the whole rewind: notes.txt was on the list the person saw, and it is
    // left untouched as well.
    EXPECT_EQ(readFile(root + u"/notes.txt"_qs), QByteArray("later\n"));
    EXPECT_TRUE(f.inspector.checkpointError().startsWith(u"Could not restore: "_qs))
            << f.inspector.checkpointError().toStdString();
    ASSERT_TRUE(f.inspector.restoreSheetShown());
    // The paths of all groups are joined, since the test only needs the new file to be listed and
    // not under which heading.
    QStringList listed;
    for (const QVariant &group : f.inspector.restoreGroups())
        listed += group.toMap().value(u"paths"_qs).toStringList();
    EXPECT_TRUE(listed.contains(u"fresh.txt"_qs)) << listed.join(u", "_qs).toStdString();

    // Pressed again over the list now shown, it rewinds just that.
    f.inspector.restore();
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->restorePreview().has_value() && !f.model->checkpointWorking(); }))
            << f.inspector.checkpointError().toStdString();
    EXPECT_EQ(readFile(root + u"/notes.txt"_qs), QByteArray("kept\n"));
}

TEST(RidirAravInspectorModel, AFailedPreviewSaysSoAndEndsTheWork)
{
    InspectorFixture f;
    // A fresh id belongs to no checkpoint, so the preview has to fail. The failure must also end
    // the working state, or the checkpoint actions would stay blocked.
    wait(f.inspector.previewRestoreTask(Uuid::create()));
    settleInspector();
    EXPECT_TRUE(f.inspector.checkpointError().startsWith(u"Preview failed: "_qs)) << f.inspector.checkpointError().toStdString();
    EXPECT_FALSE(f.model->checkpointWorking());
    EXPECT_FALSE(f.inspector.restoreSheetShown());
    EXPECT_EQ(f.inspector.restoreCancelTitle(), u"Close"_qs);
}

namespace {

// Adds a second project to open and the holds that keep a command waiting until the switch. The
// member initialisers run after the base constructor, so "shop" is already selected when "other"
// is added. The holds are declared last and are thus destroyed before the inspector and the model
// they act on.
struct ProjectSwitchFixture : InspectorFixture
{
    ProjectRecord other = addRepository(u"other"_qs);
    ProjectSwitchHolds holds{ *model };
};

} // namespace

// Git and the stores may take a while; a person may open another project
// meanwhile. The first project's report is its own: the one opened shows none.
TEST(RidirAravInspectorModel, ACommandEndingAfterAnotherProjectOpenedReportsNothingThere)
{
    // For each command, arrange prepares the state while the first project is open, start gives
    // the running task, and begun tells when the command has come far enough for the switch to
    // matter. Switching earlier would test a command that had not started yet.
    const struct
    {
        const char *name;
        std::function<void(ProjectSwitchFixture &)> arrange;
        std::function<QCoro::Task<void>(ProjectSwitchFixture &)> start;
        // The project stays open until this holds; without it, until its git is held.
        std::function<bool(ProjectSwitchFixture &)> begun;
    } cases[] = {
        { "capture", [](ProjectSwitchFixture &f) { f.holds.holdGitUntilSwitch(); },
          [](ProjectSwitchFixture &f) { return f.inspector.captureChangesTask(); } },
        { "recapture in the review",
          [](ProjectSwitchFixture &f) { f.holds.holdGitUntilSwitch(); },
          [](ProjectSwitchFixture &f) -> QCoro::Task<void> {
              // The sidebar offers no task to wait for, so this coroutine polls its flag until the
              // recapture has ended. The shared pointer lives in the coroutine's frame and keeps
              // the sidebar alive across the waits.
              auto sidebar = std::make_shared<VudavReviewSidebarModel>();
              sidebar->setModelObject(f.model.get());
              sidebar->recapture();
              while (sidebar->recapturing())
                  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
          } },
        { "checks",
          [](ProjectSwitchFixture &f) {
              // Checks need a snapshot, and what has to wait is the check itself and not git. The
              // recipe is therefore a command that waits, and the file it leaves when it starts
              // serves as the sign to switch.
              f.capture();
              f.model->setRecipeExecutable(f.holds.waitingCheck());
              f.model->setRecipeArguments({});
          },
          [](ProjectSwitchFixture &f) { return f.inspector.runChecksTask(); },
          [](ProjectSwitchFixture &f) { return QFile::exists(f.holds.started); } },
        { "checkpoint", [](ProjectSwitchFixture &f) { f.holds.holdGitUntilSwitch(); },
          [](ProjectSwitchFixture &f) { return f.inspector.captureCheckpointTask(); } },
        { "restore preview",
          [](ProjectSwitchFixture &f) {
              wait(f.inspector.captureCheckpointTask());
              writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "later in shop\n");
              f.holds.holdGitUntilSwitch();
              // A rewind asks git inside the checkpoints' queue; the preview then waits behind it.
              f.model->startViewWork([](CorvelModel &m, Uuid id) -> QCoro::Task<void> {
                  // The model and the id are passed as parameters and not captured. A coroutine's
                  // frame keeps its parameters, while captures would belong to a lambda object
                  // that is gone after this statement, before the work ends.
                  co_await m.restoreCheckpoint(id, CommandOrigin::Toolbar, Uuid::create(), std::nullopt);
              }(*f.model, f.model->checkpoints().first().id));
              // Waits until the rewind is held by git, so that the preview started next really
              // queues behind it. A failed ASSERT leaves only this lambda, and the test goes on
              // with the case.
              ASSERT_TRUE(spinEventsUntil([&] { return f.holds.gitHeld(); }));
          },
          [](ProjectSwitchFixture &f) { return f.inspector.previewRestoreTask(Uuid::create()); } },
        { "restore",
          [](ProjectSwitchFixture &f) {
              wait(f.inspector.captureCheckpointTask());
              writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "later in shop\n");
              // The preview is read completely before git is held, so the hold catches the rewind
              // and not the reading of its plan.
              wait(f.inspector.previewRestoreTask(f.model->checkpoints().first().id));
              ASSERT_TRUE(f.inspector.restoreSheetShown()) << f.inspector.checkpointError().toStdString();
              f.holds.holdGitUntilSwitch();
          },
          [](ProjectSwitchFixture &f) { return f.model->restoreFromPreview(); } },
    };
    for (const auto &c : cases) {
        // Each case gets its own fixture, as a used hold, an opened project or an error left
        // behind would change the outcome of the next one.
        ProjectSwitchFixture f;
        writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed in shop\n");
        c.arrange(f);
        // The command is started while the arguments are evaluated, so it is already under way
        // when the switch is considered. Cases without a begun function fall back to the moment
        // their git call is held.
        f.holds.endAfterOpening(f, c.start(f), f.other, [&] { return c.begun ? c.begun(f) : f.holds.gitHeld(); }, c.name);
        settleInspector();

        EXPECT_EQ(f.model->selectedID(), f.other.id) << c.name;
        EXPECT_TRUE(f.inspector.changesError().isEmpty()) << c.name << ": " << f.inspector.changesError().toStdString();
        EXPECT_TRUE(f.inspector.checkpointMessage().isEmpty())
                << c.name << ": " << f.inspector.checkpointMessage().toStdString();
    }
}

TEST(RidirAravInspectorModel, ErrorsAreAnnouncedOnlyWhenTheyChangeToANewText)
{
    InspectorFixture f;
    f.model->setChangesError(u"old"_qs);
    // A second inspector is needed, because the fixture's own one was attached before the error
    // existed. The spy is set up before the model is attached, so that an announcement made while
    // attaching would be counted too.
    RidirAravInspectorModel fresh;
    QSignalSpy announced(&fresh, &RidirAravInspectorModel::errorAnnounced);
    fresh.setModelObject(f.model.get());
    settleInspector();
    EXPECT_EQ(announced.count(), 0) << "an error present at first sight";
    f.model->setCheckpointError(u"disk full"_qs);
    settleInspector();
    ASSERT_EQ(announced.count(), 1);
    // takeFirst also removes the announcement from the spy, so the count below starts again from
    // zero.
    EXPECT_EQ(announced.takeFirst().first().toString(), u"Error: disk full"_qs);
    f.model->setCheckpointError(std::nullopt);
    settleInspector();
    EXPECT_EQ(announced.count(), 0) << "clearing announces nothing";
}

TEST(RidirAravInspectorModel, RenameSavesTheTrimmedTitleAndKeepsTheSheetOpenOnFailure)
{
    InspectorFixture f;
    f.executeGoal(u"Old"_qs);
    GoalRenameEditor &editor = *f.inspector.renameEditor();
    f.inspector.beginRename();
    ASSERT_TRUE(editor.isPresented());
    EXPECT_EQ(editor.draft(), u"Old"_qs);

    // A draft of blanks cannot be saved, and committing it anyway does nothing: the sheet stays
    // open and no error is shown.
    editor.setDraft(u"   "_qs);
    EXPECT_FALSE(editor.canSave());
    wait(f.inspector.commitRenameTask());
    EXPECT_TRUE(editor.isPresented());
    EXPECT_FALSE(editor.error());

    editor.setDraft(u"  New title \n"_qs);
    // The task runs up to its first wait as soon as it is called, so the saving state can be seen
    // before anything is awaited. Holding the task unfinished allows the cancel and the second
    // commit to be tried in the middle of the save.
    auto first = f.inspector.commitRenameTask();
    EXPECT_TRUE(editor.isSaving());
    EXPECT_EQ(editor.saveTitle(), u"Renaming\u2026"_qs);
    editor.cancel();
    EXPECT_TRUE(editor.isPresented()) << "no cancel while saving";
    wait(f.inspector.commitRenameTask()); // a second Return while saving does nothing
    wait(std::move(first));
    settleInspector();
    EXPECT_FALSE(editor.isPresented());
    EXPECT_EQ(f.inspector.goalTitle(), u"New title"_qs);

    // No goal has this id, so the rename fails in the store. The sheet keeps the draft beside the
    // error, so the typed title is not lost.
    editor.begin(Uuid::create(), u"Gone"_qs);
    wait(f.inspector.commitRenameTask());
    EXPECT_TRUE(editor.isPresented());
    EXPECT_TRUE(editor.errorText().startsWith(u"Could not rename goal: "_qs)) << editor.errorText().toStdString();
    EXPECT_EQ(editor.draft(), u"Gone"_qs);
}

// Follows one card through the sources that compete for it. The steps of a running turn come
// before a waiting plan. Once the turn has ended, a waiting or an approved plan comes before its
// steps, which are shown only when there is no plan. The steps and plans set early on stay in the
// model, so the later parts depend on them.
TEST(RidirAravInspectorModel, PlanCardPrecedence)
{
    InspectorFixture f;
    EXPECT_EQ(f.inspector.planState(), u"none"_qs);
    EXPECT_EQ(f.inspector.planButtonTitle(), u"Write a plan\u2026"_qs);

    PendingPlan pending;
    pending.text = u"# Plan\n## Add the parser"_qs;
    // The plan carries its project's id as upper-case text. A fresh id stands for another project
    // here, and the matching key below is built in the same form.
    pending.projectKey = Uuid::create().text().toUpper();
    f.model->setPendingPlan(pending);
    settleInspector();
    EXPECT_EQ(f.inspector.planState(), u"none"_qs) << "a plan made for another project";
    pending.projectKey = f.project.id.text().toUpper();
    f.model->setPendingPlan(pending);
    settleInspector();
    EXPECT_EQ(f.inspector.planState(), u"waiting"_qs);
    EXPECT_EQ(f.inspector.planHeadline(), u"Add the parser"_qs);
    EXPECT_EQ(f.inspector.planButtonTitle(), u"Write a plan\u2026"_qs);

    QList<SessionTodo> todos;
    // Steps 0 and 1 are done and step 2 is in progress, so the line reads "Step 3 of 7". The card
    // lists three rows, and the other four become "+4 more".
    for (int i = 0; i < 7; ++i)
        todos.append({ QStringLiteral("step %1").arg(i), i < 2 ? u"completed"_qs : i == 2 ? u"in_progress"_qs : u"pending"_qs, {} });
    f.model->setSessionTodos(todos);
    // The origin names the open project and the open chat, which makes the turn one of this chat.
    // The origin and the turn's id are set and cleared together.
    f.model->setLiveTurnOrigin(TaskIdentity{ f.project.id, f.thread, u"session-1"_qs });
    f.model->setLiveTurnId(u"turn-5"_qs);
    settleInspector();
    EXPECT_EQ(f.inspector.planState(), u"steps"_qs) << "the running turn's steps come before a waiting plan";
    EXPECT_EQ(f.inspector.planProgressLine(), u"Step 3 of 7"_qs);
    ASSERT_EQ(f.inspector.planSteps().size(), 3);
    EXPECT_EQ(f.inspector.planSteps().at(2).toMap().value(u"status"_qs), u"running"_qs);
    EXPECT_EQ(f.inspector.planOverflow(), u"+4 more"_qs);
    EXPECT_EQ(f.inspector.planButtonTitle(), u"Open plan\u2026"_qs);

    // Once the turn ended, its steps no longer run and give way to a plan.
    f.model->setLiveTurnId(std::nullopt);
    f.model->setLiveTurnOrigin(std::nullopt);
    settleInspector();
    EXPECT_EQ(f.inspector.planState(), u"waiting"_qs);
    f.model->setPendingPlan(std::nullopt);
    settleInspector();
    EXPECT_EQ(f.inspector.planState(), u"steps"_qs);
    EXPECT_EQ(f.inspector.planProgressLine(), u"Stopped at step 3 of 7"_qs);
    EXPECT_EQ(f.inspector.planSteps().at(2).toMap().value(u"status"_qs), u"interrupted"_qs);
    // A turn that ended with all its steps done did not stop short of one.
    QList<SessionTodo> done = todos;
    for (SessionTodo &todo : done)
        todo.status = u"completed"_qs;
    f.model->setSessionTodos(done);
    settleInspector();
    EXPECT_EQ(f.inspector.planProgressLine(), u"Step 7 of 7"_qs);
    // The unfinished steps are put back, because the parts below need a step that is still open.
    f.model->setSessionTodos(todos);
    settleInspector();
    f.executeGoal();
    EXPECT_EQ(f.inspector.goalStepLine(), QString()) << "the ended turn's steps say nothing of the goal";
    // A plan written after the turn is what the card shows, not the old steps.
    wait(f.model->setObjectivePlan(f.goal.id, u"# Plan\n## Tidy the docs"_qs, CommandOrigin::Toolbar, Uuid::create()));
    settleInspector();
    EXPECT_EQ(f.inspector.planState(), u"approved"_qs);
    EXPECT_EQ(f.inspector.planHeadline(), u"Tidy the docs"_qs);
    EXPECT_TRUE(f.inspector.planSteps().isEmpty());
    EXPECT_EQ(f.inspector.planOverflow(), QString());

    // While a turn of the chat runs, its steps lead again, and the goal's step with them.
    f.model->setLiveTurnOrigin(TaskIdentity{ f.project.id, f.thread, u"session-1"_qs });
    f.model->setLiveTurnId(u"turn-6"_qs);
    settleInspector();
    EXPECT_EQ(f.inspector.planState(), u"steps"_qs);
    EXPECT_EQ(f.inspector.goalStepLine(), u"step 3 of 7"_qs);
}

TEST(RidirAravInspectorModel, SubagentRowsFollowTheModelAndObservingReachesTheModel)
{
    InspectorFixture f;
    EXPECT_TRUE(f.inspector.subagentRows().isEmpty());
    f.model->setObservedAgents({ { u"a1"_qs, {}, u"running"_qs, u"reader"_qs, {} },
                                 { u"a2"_qs, {}, u"unknown"_qs, u"writer"_qs, {} },
                                 { u"a3"_qs, {}, u"Completed"_qs, u"tester"_qs, {} } });
    // Results are matched to agents by id. The one for "gone" belongs to no observed agent, so it
    // gets no row and the list stays at three. The two agents without a result have no summary.
    f.model->setAgentResults({ { u"a3"_qs, { u"a3"_qs, u"All green"_qs, {} } },
                               { u"gone"_qs, { u"gone"_qs, u"orphan"_qs, {} } } });
    settleInspector();
    EXPECT_EQ(f.inspector.subagentSummary(), u"2 running \u00B7 1 done"_qs);
    const QVariantList rows = f.inspector.subagentRows();
    ASSERT_EQ(rows.size(), 3);
    const QVariantMap third = rows[2].toMap();
    // Stop is offered only for agents that have not finished.
    EXPECT_FALSE(third.value(u"stopEnabled"_qs).toBool());
    EXPECT_EQ(third.value(u"status"_qs).toString(), u"succeeded"_qs);
    EXPECT_EQ(third.value(u"summary"_qs).toString(), u"All green"_qs);
    EXPECT_FALSE(rows[0].toMap().value(u"hasSummary"_qs).toBool());
    EXPECT_TRUE(rows[0].toMap().value(u"stopEnabled"_qs).toBool());
    // With no live turn, the model says why nothing was read.
    f.inspector.observeAgent(u"a3"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->agentError().has_value(); }));
    EXPECT_EQ(*f.model->agentError(), CorvelModel::noLiveTurnForAgentsText);
}

// Stop reaches the model's own operation: with no live turn, the model says
// why nothing was stopped.
TEST(RidirAravInspectorModel, SubagentStopReachesTheModelWithoutInstalledActions)
{
    InspectorFixture f;
    f.model->setObservedAgents({ { u"a1"_qs, {}, u"running"_qs, u"reader"_qs, {} } });
    settleInspector();
    f.inspector.stopAgent(u"a1"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->agentError().has_value(); }));
    EXPECT_EQ(*f.model->agentError(), CorvelModel::noLiveTurnForAgentsText);
}

TEST(RidirAravInspectorModel, PreviewCardNeedsARegularIndexAndASwitchDropsTheStaging)
{
    InspectorFixture f;
    EXPECT_FALSE(f.inspector.previewCardShown());
    writeFile(f.project.canonicalRoot + u"/index.html"_qs, "<p>hi</p>");
    EXPECT_FALSE(f.inspector.previewCardShown()) << "decided when the content is rebuilt";
    f.inspector.refreshPreviewAvailability();
    EXPECT_TRUE(f.inspector.previewCardShown());

    QSignalSpy ready(&f.inspector, &RidirAravInspectorModel::previewReady);
    // Stages a copy of the site and announces its folder once. The page is shown from that copy
    // and not from the project.
    wait(f.inspector.openPreviewTask());
    ASSERT_EQ(ready.count(), 1) << f.inspector.preview()->errorText().toStdString();
    const QString folder = ready.first().first().toString();
    EXPECT_TRUE(QFileInfo::exists(folder + u"/index.html"_qs));
    f.inspector.openPreview(); // ignored while a preview is open
    EXPECT_EQ(f.inspector.preview()->folderText(), folder);
    f.inspector.disappear();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "closing the preview deletes its copy";

    // A staging whose request went stale is deleted when it arrives.
    StaticPreviewController controller;
    QString late;
    auto loading = controller.load([] { return true; }, [&]() -> QCoro::Task<QString> {
        // The path is noted before the wait, so that the test can look for the folder even though
        // the controller never hands it out.
        late = StaticSitePreview::stage(f.project.canonicalRoot);
        co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        co_return late;
    });
    EXPECT_TRUE(controller.isLoading());
    // The request is dropped while its staging still sleeps. When the folder arrives it belongs to
    // no current request, so it is neither shown nor reported as an error, and its files are
    // removed.
    controller.dismiss();
    EXPECT_FALSE(controller.isLoading());
    wait(std::move(loading));
    EXPECT_FALSE(controller.folder());
    EXPECT_FALSE(controller.error());
    EXPECT_FALSE(QFileInfo::exists(late));

    // A failure of a current request is worded for the user.
    auto failing = controller.load([] { return true; }, []() -> QCoro::Task<QString> {
        // The co_return after the throw is not reached, but it makes this lambda a coroutine.
        // Without it the exception would leave the call itself and not arrive through the task
        // that the controller awaits.
        throw StaticSitePreview::PreviewError(StaticSitePreview::PreviewError::Kind::tooLarge);
        co_return QString();
    });
    wait(std::move(failing));
    EXPECT_EQ(controller.errorText(), u"Preview unavailable: Static preview exceeds its 20 MB or 300-file limit."_qs);
}

// A preview page loads and navigates only within its staged copy; of the
// rest, only a web link the user clicked goes to the desktop's browser.
TEST(StaticPreviewWeb, PagesStayOnTheCopyAndOnlyClickedWebLinksLeave)
{
    // The two answers are independent, and several addresses get neither. To stay in the view an
    // address needs the preview scheme and exactly the host "site", without user or port; path,
    // query and fragment are free. Of the other addresses only http and https may go to the
    // browser, and only after a click.
    struct Case
    {
        const char *url;
        bool inView;
        bool offeredWhenClicked;
    } cases[] = {
        { "corvel-preview://site/index.html", true, false },
        { "corvel-preview://site/css/a.css?x=1#top", true, false },
        { "corvel-preview://other/index.html", false, false },
        { "corvel-preview://user@site/index.html", false, false },
        { "corvel-preview://site:8080/index.html", false, false },
        { "file:///etc/hostname", false, false },
        { "https://example.com/docs", false, true },
        { "http://example.com/", false, true },
        { "mailto:someone@example.com", false, false },
        { "javascript:alert(1)", false, false },
        { "data:text/html,<p>x</p>", false, false },
        { "ftp://example.com/file", false, false },
    };
    for (const Case &c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(StaticPreviewWeb::allowsInView(url), c.inView) << c.url;
        EXPECT_EQ(StaticPreviewWeb::offersExternally(url, true), c.offeredWhenClicked) << c.url;
        EXPECT_FALSE(StaticPreviewWeb::offersExternally(url, false)) << c.url << ": a page acting on its own";
    }
}

// --- The inspector view, loaded alone -------------------------------------------------------

namespace {

// Loads the panel on its own, with a model and a fixed size, and collects QML errors and warnings
// as text. If loading fails, root stays null, so a test has to check it first and can print the
// warnings as the reason. The root item is declared after the engine and the window and is
// destroyed before both.
struct InspectorScene
{
    explicit InspectorScene(CorvelModel *model, bool compact = false)
    {
        // The UI module is built into the program's resources, so the engine has to be told to
        // look there or the import below fails.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings << e.toString();
        });
        QQmlComponent component(&engine);
        // The scene exists only as this text. The URL gives it a name in messages and a base for
        // relative addresses.
        component.setData("import QtQuick\nimport Corvel.Ui\nRidirAravInspector { width: 296; height: 1400 }",
                          QUrl(QStringLiteral("file:///inspector/Scene.qml")));
        for (const QQmlError &e : component.errors())
            warnings << e.toString();
        // The properties are set while the item is being created, so its bindings see the model
        // from the start. Setting them afterwards would first evaluate the panel without a model
        // and could add warnings the tests do not accept.
        root.reset(qobject_cast<QQuickItem *>(
                component.createWithInitialProperties({ { u"model"_qs, QVariant::fromValue<QObject *>(model) },
                                                        { u"presentedAsCompactSheet"_qs, compact } })));
        if (!root)
            return;
        window.resize(720, 1400);
        // An item made from a component is not part of a window by itself and would neither be
        // drawn nor clicked. This sets only the visual parent; root still owns the item.
        root->setParentItem(window.contentItem());
        window.show();
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // Popups live in the window's overlay, so the search starts at the window.
    QQuickItem *item(const QString &name) { return root ? find(window.contentItem(), name) : nullptr; }
    // Searches depth first and returns the first match, so for a name that occurs several times,
    // such as the button in each checkpoint row, the first in child order is found. A null result
    // means that the item has not been made; a hidden item is still found.
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *found = find(child, name))
                return found;
        return nullptr;
    }
    // Items of one name that are shown.
    QStringList shownCards()
    {
        QStringList names;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
            // isVisible also takes the parents into account, so a card inside a hidden part does
            // not count. The names come in the order of the item tree, which the tests compare
            // with the expected order of the cards.
            if (at->objectName().endsWith(u"Card"_qs) && at->isVisible())
                names << at->objectName();
            for (QQuickItem *child : at->childItems())
                walk(child);
        };
        walk(root.get());
        return names;
    }
    void click(QQuickItem *target)
    {
        // The click goes to the window at the centre of the item and not to the item itself. It
        // therefore passes through the same delivery as a real click and needs the target to lie
        // within the window.
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        settle();
    }
    // Written when CORVEL_SCREENSHOT_DIR names a folder, to look at the view.
    void screenshot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("CORVEL_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            window.grabWindow().save(dir + QLatin1Char('/') + name + u".png"_qs);
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QStringList warnings;
};

} // namespace

TEST(RidirAravInspectorView, CardsActionsAndTheRestoreSheetOffscreen)
{
    ModelFixture bare;
    {
        InspectorScene scene(bare.model.get());
        ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
        // The comparison covers the order of the cards as well as their presence, and the preview
        // card is missing because there is no project with a page.
        EXPECT_EQ(scene.shownCards(), (QStringList{ u"planCard"_qs, u"goalCard"_qs, u"changesCard"_qs, u"checksCard"_qs,
                                                    u"checkpointsCard"_qs, u"subagentsCard"_qs }));
        EXPECT_FALSE(scene.item(u"captureChangesButton"_qs)->isEnabled()) << "no project selected";
        // Without a page to preview, the card is not even made.
        EXPECT_EQ(scene.item(u"previewCard"_qs), nullptr);
    }

    InspectorFixture f;
    writeFile(f.project.canonicalRoot + u"/index.html"_qs, "<p>hi</p>");
    InspectorScene scene(f.model.get());
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    EXPECT_TRUE(scene.shownCards().contains(u"previewCard"_qs));
    // Made when shown, it spans the panel as the cards made with it do.
    EXPECT_GT(scene.item(u"previewCard"_qs)->width(), 0);
    EXPECT_EQ(scene.item(u"previewCard"_qs)->width(), scene.item(u"changesCard"_qs)->width());
    EXPECT_GT(scene.item(u"previewButton"_qs)->height(), 0);

    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    QQuickItem *capture = scene.item(u"captureChangesButton"_qs);
    ASSERT_TRUE(capture && capture->isEnabled());
    // The click only starts the capture, so the test waits for the file's row to be made, which is
    // the last step of the way from the button to the list.
    scene.click(capture);
    ASSERT_TRUE(spinEventsUntil([&] { return scene.item(u"changedFile:a.txt"_qs) != nullptr; }));
    scene.settle();
    // The two files are a.txt and the index.html written for the preview card.
    EXPECT_EQ(scene.item(u"changedFilesLine"_qs)->property("text").toString(), u"2 files changed"_qs);

    scene.click(scene.item(u"captureCheckpointButton"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return scene.item(u"restoreCheckpointButton"_qs) != nullptr; }));
    scene.settle();
    scene.screenshot(u"inspector"_qs);
    scene.click(scene.item(u"restoreCheckpointButton"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->restorePreview().has_value(); }));
    scene.settle();
    QQuickItem *heading = scene.item(u"restoreHeading"_qs);
    ASSERT_TRUE(heading) << "the sheet opens on the plan";
    EXPECT_TRUE(heading->property("text").toString().startsWith(u"Rewind to \u201C"_qs));
    scene.screenshot(u"restore-sheet"_qs);
    // The key goes to the window, so this also needs the open sheet to have taken the keyboard
    // focus.
    QTest::keyClick(&scene.window, Qt::Key_Escape);
    scene.settle();
    EXPECT_FALSE(f.model->restorePreview().has_value()) << "Escape empties the preview";
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

TEST(RidirAravInspectorModel, RunChecksFollowsTheInstalledCommandRule)
{
    InspectorFixture f;
    EXPECT_TRUE(f.inspector.runChecksEnabled());
    EXPECT_EQ(f.inspector.runChecksTooltip(), u"Run the saved verification recipe"_qs);
    // The rule is static and is shared by the inspectors of the whole test program. It gives a
    // reason while running is not allowed and nullopt otherwise, and that reason replaces the
    // usual tooltip.
    RidirAravInspectorModel::setRunChecksReason([](const CorvelModel &m) -> std::optional<QString> {
        if (!m.currentSnapshot())
            return u"Capture changes before running checks"_qs;
        return std::nullopt;
    });
    EXPECT_FALSE(f.inspector.runChecksEnabled());
    EXPECT_EQ(f.inspector.runChecksTooltip(), u"Capture changes before running checks"_qs);
    // Taken out again, or later tests in the same process would still be bound by it. The checks
    // above do not leave the test when they fail, so this line is reached then too.
    RidirAravInspectorModel::setRunChecksReason({});
}

// While the remembered chat's history is still being read, the cards could
// only say it has no plan and no checkpoints: none is made, so a window
// opened meanwhile draws its first frame without them. They are made, and
// shown, once the history is in.
TEST(RidirAravInspectorView, TheCardsAreMadeOnceTheHistoryIsIn)
{
    OwnPrivateTemp temp;
    TempDir dir;
    writeFile(dir.file(u"conversations.json"_qs), R"({"schemaVersion": 1, "threads": []})");
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto model = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
    // The hold is placed before the store is waited for. The store then finishes loading while the
    // model still reports its history as being read, which keeps a state that is normally short
    // for as long as the test needs it.
    model->holdChatHistory();
    model->conversationStore()->waitUntilLoaded();
    // Gives a history that ignored the hold time to arrive, so the check below means more than
    // that nothing has happened yet.
    spinEventsFor(50);
    ASSERT_TRUE(model->chatHistoryLoading());

    InspectorScene scene(model.get());
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickItem *panel = scene.item(u"ridirAravInspectorPanel"_qs);
    ASSERT_TRUE(panel);
    for (const QString &card : { u"planCard"_qs, u"goalCard"_qs, u"changesCard"_qs, u"checksCard"_qs,
                                 u"checkpointsCard"_qs, u"subagentsCard"_qs })
        EXPECT_EQ(scene.item(card), nullptr) << card.toStdString();

    model->releaseChatHistory();
    ASSERT_FALSE(model->chatHistoryLoading());
    scene.settle();
    EXPECT_EQ(scene.shownCards(), (QStringList{ u"planCard"_qs, u"goalCard"_qs, u"changesCard"_qs, u"checksCard"_qs,
                                                u"checkpointsCard"_qs, u"subagentsCard"_qs }));
    // Made late, they still span the panel, inside its margins.
    EXPECT_GT(scene.item(u"planCard"_qs)->width(), 0);
    EXPECT_EQ(scene.item(u"planCard"_qs)->width(), panel->property("availableWidth").toReal() - 24);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// A generated folder can bring thousands of changed files. Each has its row,
// in path order, but only the rows near what the panel shows are made: making
// them all held the window for seconds after each capture.
TEST(RidirAravInspectorView, ThousandsOfChangedFilesAreListedAsThePanelScrolls)
{
    InspectorFixture f;
    QDir().mkpath(f.project.canonicalRoot + u"/gen"_qs);
    // The numbers are padded to four digits, so the path order is the number order. That makes
    // gen/f0000.txt the first row and gen/f2999.txt the last one.
    for (int i = 0; i < 3000; ++i)
        writeFile(f.project.canonicalRoot + u"/gen/"_qs + QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')), "x\n");
    InspectorScene scene(f.model.get());
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    scene.click(scene.item(u"captureChangesButton"_qs));
    // Gets a longer time limit because 3000 files have to be read and compared before the first
    // row can appear.
    ASSERT_TRUE(spinEventsUntil([&] { return scene.item(u"changedFile:gen/f0000.txt"_qs) != nullptr; }, 60000));
    scene.settle();
    EXPECT_EQ(scene.item(u"changedFilesLine"_qs)->property("text").toString(), u"3000 files changed"_qs);
    // Counts the rows that exist as items, visible or not, by the prefix of their names. The limit
    // of 600 is a fifth of the files, so it leaves room for rows kept near the view but fails if
    // the whole list is made.
    const auto rowsMade = [&] {
        int made = 0;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *at) {
            made += at->objectName().startsWith(u"changedFile:"_qs);
            for (QQuickItem *child : at->childItems())
                walk(child);
        };
        walk(scene.root.get());
        return made;
    };
    EXPECT_LT(rowsMade(), 600);

    // Scrolled to its end, the panel shows the last file in its place, above
    // the count and the Review button.
    QQuickItem *panel = scene.item(u"ridirAravInspectorPanel"_qs);
    ASSERT_TRUE(panel);
    auto *flick = panel->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(flick);
    // The furthest scroll position is the content height less the visible height. Rows are made in
    // response to this change, so the last one is looked up after settling.
    flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
    scene.settle();
    QQuickItem *last = scene.item(u"changedFile:gen/f2999.txt"_qs);
    ASSERT_TRUE(last) << "rows made: " << rowsMade();
    QQuickItem *line = scene.item(u"changedFilesLine"_qs);
    // Both positions are mapped into the flickable, as the two items have different parents. The
    // row's bottom must lie below the upper edge of the view and not below the top of the count
    // line.
    const qreal lastBottom = last->mapToItem(flick, QPointF(0, last->height())).y();
    EXPECT_GT(lastBottom, 0);
    EXPECT_LE(lastBottom, line->mapToItem(flick, QPointF(0, 0)).y());
    EXPECT_LT(rowsMade(), 600);

    // Back up by two panels, the rows made on the way come before the ones
    // kept, in the order Tab takes them.
    QQuickItem *rows = last->parentItem();
    flick->setProperty("contentY", flick->property("contentY").toReal() - 2 * flick->height());
    scene.settle();
    // Tab follows the order of the child items, so that order is read here and not the positions
    // on screen. Sorting the names as text gives the right order to compare with because the
    // numbers are padded. The check for more than 20 rows keeps the comparison from passing on a
    // nearly empty list.
    QStringList order;
    for (QQuickItem *row : rows->childItems())
        if (row->objectName().startsWith(u"changedFile:"_qs))
            order << row->objectName();
    QStringList sorted = order;
    sorted.sort();
    EXPECT_EQ(order, sorted);
    EXPECT_GT(order.size(), 20);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

TEST(RidirAravInspectorModel, AFileNamedToPassForAnotherShowsItsHiddenCharactersWhereverItIsListed)
{
    InspectorFixture f;
    // Right-to-left override: a window shows "photo" U+202E "gnp.sh" as
    // "photohs.png"; a line break makes one name read as two files.
    const QString disguised = u"photo\u202Egnp.sh"_qs;
    const QString twoLines = u"notes.md\nrun.sh"_qs;
    // The override is replaced by its code point in angle brackets, and the line break by the
    // visible sign U+23CE. The rest of the name stays as it is.
    const QString shownDisguised = u"photo\u27E8U+202E\u27E9gnp.sh"_qs;
    const QString shownTwoLines = u"notes.md\u23CErun.sh"_qs;
    writeFile(f.project.canonicalRoot + u"/assets/"_qs + disguised, "#!/bin/sh\n");
    writeFile(f.project.canonicalRoot + u"/"_qs + twoLines, "x\n");
    const ChangeSnapshot snapshot = f.capture();
    settleInspector();
    ASSERT_EQ(snapshot.files.size(), 2);
    QStringList paths;
    for (const FileDigest &file : snapshot.files)
        paths.append(file.path);
    // Makes sure that the snapshot holds the real name and not a quoted form of it; the lookups
    // below use that name.
    ASSERT_TRUE(paths.contains(u"assets/"_qs + disguised)) << paths.join(u'|').toStdString();

    // A row is found by its real path, which it keeps beside the name it shows. A missing row
    // gives an empty map, whose empty name then fails the comparison.
    const auto rowOf = [](const QVariantList &rows, const QString &path) {
        for (const QVariant &row : rows)
            if (row.toMap().value(u"path"_qs).toString() == path)
                return row.toMap();
        return QVariantMap();
    };
    VudavReviewSidebarModel sidebar;
    sidebar.setModelObject(f.model.get());
    const QVariantList sidebarRows = sidebar.files();
    const QVariantList inspectorRows = f.inspector.changedFilesIn(0, 2);
    for (const QVariantList *rows : { &sidebarRows, &inspectorRows }) {
        EXPECT_EQ(rowOf(*rows, u"assets/"_qs + disguised).value(u"name"_qs).toString(), shownDisguised);
        EXPECT_EQ(rowOf(*rows, twoLines).value(u"name"_qs).toString(), shownTwoLines);
    }
    // Only the characters in question are replaced, so the folder in front of the name stays
    // readable.
    EXPECT_EQ(rowOf(sidebarRows, u"assets/"_qs + disguised).value(u"shownPath"_qs).toString(), u"assets/"_qs + shownDisguised);

    // The diff's header names the selected file the same way; the model keeps the real name.
    VudavReviewDiffViewModel diff;
    diff.setModelObject(f.model.get());
    f.model->selectFile(u"assets/"_qs + disguised);
    EXPECT_EQ(diff.path(), u"assets/"_qs + disguised);
    EXPECT_EQ(diff.shownPath(), u"assets/"_qs + shownDisguised);

    // So does the list of what a rewind would put back.
    wait(f.inspector.captureCheckpointTask());
    settleInspector();
    ASSERT_EQ(f.model->checkpoints().size(), 1) << f.inspector.checkpointMessage().toStdString();
    // Only this file differs from the checkpoint, so the rewind has its name to list.
    writeFile(f.project.canonicalRoot + u"/"_qs + twoLines, "changed\n");
    wait(f.inspector.previewRestoreTask(f.model->checkpoints().first().id));
    settleInspector();
    ASSERT_TRUE(f.inspector.restoreSheetShown()) << f.inspector.checkpointError().toStdString();
    QStringList listed;
    for (const QVariant &group : f.inspector.restoreGroups())
        listed += group.toMap().value(u"paths"_qs).toStringList();
    EXPECT_TRUE(listed.contains(shownTwoLines)) << listed.join(u'|').toStdString();
    // Beyond the one expected name, no listed path may contain either character in its raw form.
    for (const QString &line : listed)
        EXPECT_FALSE(line.contains(u'\n') || line.contains(QChar(0x202E))) << line.toStdString();
}

TEST(RidirAravChatHeader, ABranchNamedToPassForAnotherShowsItsHiddenCharacters)
{
    InspectorFixture f;
    // git takes any character in a branch's name but a few ASCII ones: with
    // a right-to-left override this one is shown as "mainmain".
    const QString branch = u"main\u202Eniam"_qs;
    const RunResult created = git(f.project.canonicalRoot, { u"checkout"_qs, u"-q"_qs, u"-b"_qs, branch });
    ASSERT_EQ(created.status, 0) << created.err.toStdString();
    wait(f.model->refreshBranch());
    // The model has to keep the real name, because git knows the branch by that alone. The
    // replacement happens only in the text that the header shows.
    ASSERT_EQ(f.model->selectedBranch(), branch);
    RidirAravChatModel chat;
    chat.setModelObject(f.model.get());
    EXPECT_EQ(chat.headerBranch(), u"main\u27E8U+202E\u27E9niam"_qs);
}
