/*
 * Tests of the classic inspector's models, run against a real model, temporary repositories and
 * real git. The inspector's actions come in two forms: plain calls such as createGoal, which
 * return at once and whose results need spinEventsUntil, and tasks such as captureTask, which
 * wait() runs to their end. The tests mostly read back the finished strings and row maps that the
 * views show, so wording, dashes and trimming are part of what is checked. Several tests act
 * outside the model, by writing files or calling git, and then refresh or capture, since the
 * model's picture of the tree has to be brought up to date before it is read.
 */
#include "classic/ClassicTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "classic/ClassicGoalRowModel.h"
#include "classic/ClassicInspectorModel.h"
#include "classic/ProjectChatModel.h"
#include "classic/ClassicText.h"
#include "classic/ClassicWindowModel.h"
#include "core/json/Json.h"
#include "core/platform/FileOpener.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ObjectiveStore.h"
#include "model/projects/ProjectDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Joins one window model and one inspector to the model that ReviewFixture owns. Openings and
// copies are recorded in vectors, so no desktop app starts and no clipboard is touched.
struct ClassicInspectorFixture : ReviewFixture
{
    // The window gets the model before the inspector gets the window, and the inspector's opener
    // is replaced before the inspector gets the model. From its first contact with the model the
    // inspector is thus fully wired.
    ClassicInspectorFixture()
    {
        window.setModelObject(model.get());
        inspector.setWindow(&window);
        inspector.setFileOpen([this](QString path) -> QCoro::Task<bool> {
            // Paths land here once the inspector has let them through, so an empty vector after a
            // request means it was refused beforehand. Answering true reports the opening as
            // successful.
            opened.push_back(path);
            co_return true;
        });
        inspector.setModelObject(model.get());
    }

    // Runs before the members are destroyed, while window, inspector and the two vectors that the
    // callbacks write to still exist.
    ~ClassicInspectorFixture() { letClassicWorkEnd(window); }

    static void settle()
    {
        // One handled event may post another, so a single pass would not be enough. Five passes
        // are a fixed bound and wait for no particular result: work in another process may outlast
        // them, and tests that depend on such work use spinEventsUntil.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // The first callback answers false, as a desktop that can show nothing would; the texts
    // expected after revealChangeFile rest on that. The second writes to copied, which is
    // constructed after window, so it must not be called while the fixture is still being built.
    ClassicWindowModel window{ { [](const QString &, bool) { return false; },
                                 [this](const QString &t) { copied.push_back(t); },
                                 [] { return QDateTime::currentDateTime(); } } };
    ClassicInspectorModel inspector;
    std::vector<QString> opened;
    std::vector<QString> copied;
};

// Answers no to a removal and chooses no folder, so a test can tell "asked and declined" from "not
// asked" by the counter.
class ClassicDecliningDialogs : public ProjectDialogs
{
public:
    QCoro::Task<bool> confirmRemoval(QString, QString) override
    {
        // Counted as the question is put, before the answer goes back. A test that sees asked
        // reach 1 must still let events run before it judges what the answer led to.
        ++asked;
        co_return false;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    int asked = 0;
};

} // namespace

// --- Texts -------------------------------------------------------------------------

TEST(ClassicText, FreshnessNamesFollowTheRunsFlags)
{
    // No summary and no flags: a passed run like this reads "exit 0", just as a pass with no run
    // at all does.
    VerificationRun plain;
    VerificationRun summary;
    summary.testSummary = u"12 passed"_qs;
    VerificationRun changed;
    // Both flags are set on purpose. The expected text is "candidate changed during run", so the
    // change takes precedence over the candidate that could not be inspected.
    changed.treeChangedDuringRun = true;
    changed.candidateUnverifiable = true;
    VerificationRun unverifiable;
    unverifiable.candidateUnverifiable = true;
    // The summary shows for Passed alone: the same run under Failed gives plain "Failed". Stale
    // without a run falls back to the general reason, that the tree or the command changed.
    const std::tuple<VerificationResult, std::optional<VerificationRun>, const char *> cases[] = {
        { VerificationResult::Passed, std::nullopt, "Succeeded \u2014 exit 0" },
        { VerificationResult::Passed, plain, "Succeeded \u2014 exit 0" },
        { VerificationResult::Passed, summary, "Succeeded \u2014 12 passed" },
        { VerificationResult::Failed, summary, "Failed" },
        { VerificationResult::Skipped, std::nullopt, "Skipped" },
        { VerificationResult::Interrupted, std::nullopt, "Interrupted" },
        { VerificationResult::Stale, changed, "Stale \u2014 candidate changed during run" },
        { VerificationResult::Stale, unverifiable, "Stale \u2014 candidate could not be inspected" },
        { VerificationResult::Stale, std::nullopt, "Stale \u2014 tree or command changed" },
        { VerificationResult::Unknown, std::nullopt, "Unknown" },
    };
    // The expected texts are narrow literals with an em dash in them, so they have to be read as
    // UTF-8 to compare equal.
    for (const auto &[freshness, run, text] : cases)
        EXPECT_EQ(ClassicText::freshnessName(freshness, run), QString::fromUtf8(text));
}

// The state picks the title, Pause or Resume, and the list of allowed moves decides whether the
// button is enabled. Blocked shows both at work: it reads "Resume goal", but with Cancelled as its
// one allowed move the button stays disabled and the help names the state.
TEST(ClassicText, PauseAndResumeFollowTheAllowedStates)
{
    using S = ObjectiveState;
    struct Case
    {
        S state;
        QList<S> allowed;
        const char *title;
        bool enabled;
        const char *help;
    };
    // Accepted has no moves left and still gets the help about leaving draft, the same sentence as
    // Draft. Interrupted and Running are enabled because their lists hold Queued and Interrupted,
    // the targets checked below the loop.
    const Case cases[] = {
        { S::Draft, { S::Planning }, "Pause goal", false, "Pause is available once the goal leaves draft" },
        { S::Accepted, {}, "Pause goal", false, "Pause is available once the goal leaves draft" },
        { S::Blocked, { S::Cancelled }, "Resume goal", false, "Resume is unavailable from blocked" },
        { S::Interrupted, { S::Queued }, "Resume goal", true, "Resume this goal (re-queues it)" },
        { S::Running, { S::Interrupted }, "Pause goal", true, "Pause this goal (parks it as interrupted)" },
    };
    for (const Case &c : cases) {
        const auto control = ClassicText::pauseResume(c.state, c.allowed);
        EXPECT_EQ(control.title, QString::fromUtf8(c.title));
        EXPECT_EQ(control.enabled, c.enabled);
        EXPECT_EQ(control.help, QString::fromUtf8(c.help));
    }
    // With an empty list the target is still filled in. It follows from the state alone, so a
    // caller has to look at enabled before acting on it.
    EXPECT_EQ(ClassicText::pauseResume(S::Interrupted, {}).target, S::Queued);
    EXPECT_EQ(ClassicText::pauseResume(S::Running, {}).target, S::Interrupted);
}

TEST(ClassicText, GoalProgressClampsAndDropsRepeatedStatus)
{
    // Flattens each row to label=value, with @percent added where the row has one. A bar at 100
    // with no value text becomes "Progress=@100", which lets one list comparison check order,
    // texts and bars together.
    auto values = [](const std::optional<SessionGoal> &goal) {
        QStringList out;
        for (const auto &row : ClassicText::goalProgressRows(goal, {}))
            out.append(row.label + u'=' + row.value + (row.percent ? u'@' + QString::number(*row.percent) : QString()));
        return out;
    };
    EXPECT_TRUE(values(std::nullopt).isEmpty());
    // 150 is clamped to 100, and both the bar and the goal's own text use the clamped number:
    // "Ship — 100%", not 150%.
    EXPECT_EQ(values(SessionGoal{ u"Ship"_qs, std::nullopt, 150, std::nullopt, std::nullopt }),
              (QStringList{ u"Progress=@100"_qs, u"Goal=Ship \u2014 100%"_qs }));
    // The lower end: -5 becomes 0 and still counts as a percentage, so the bar is shown. Without a
    // name the row falls back to "Goal".
    EXPECT_EQ(values(SessionGoal{ std::nullopt, std::nullopt, -5, std::nullopt, std::nullopt }),
              (QStringList{ u"Progress=@0"_qs, u"Goal=Goal \u2014 0%"_qs }));
    // A goal with every field empty is not the same as no goal: it gives one row reading "Set",
    // where nullopt gives none.
    EXPECT_EQ(values(SessionGoal{ std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt }),
              QStringList{ u"Goal=Set"_qs });
    // The second field repeats the first, "Ship", and so adds no row of its own. With no
    // percentage there is no bar either, which leaves the goal, "Now" and "Next", in that order.
    EXPECT_EQ(values(SessionGoal{ u"Ship"_qs, u"Ship"_qs, std::nullopt, u"tests"_qs, u"docs"_qs }),
              (QStringList{ u"Goal=Ship"_qs, u"Now=tests"_qs, u"Next=docs"_qs }));
    EXPECT_EQ(ClassicText::goalProgressRows(std::nullopt, { SessionTodo{ u"write"_qs, u"done"_qs, {} } }).first().label,
              u"write"_qs);
    // The bar comes first when there is a percentage, hence at(0). Its spoken name writes out
    // "percent" in place of the sign.
    EXPECT_EQ(ClassicText::goalProgressRows(SessionGoal{ std::nullopt, u"ok"_qs, 40, {}, {} }, {}).at(0).accessibleName,
              u"Progress to goal: 40 percent"_qs);
}

// --- Goals -------------------------------------------------------------------------

TEST(ClassicInspectorGoals, DraftsEditsPlansAndTheirErrorLines)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    // Adding a repository does not select it; the inspector has a project only after
    // selectProject.
    EXPECT_FALSE(f.inspector.hasProject());
    f.selectProject(p);
    ClassicInspectorFixture::settle();

    f.inspector.openNewGoal();
    EXPECT_TRUE(f.inspector.showingNewGoal());
    // Spaces around a line break trim to nothing. The disabled button is not the one guard:
    // createGoal called directly also does nothing and leaves the sheet open with the draft.
    f.inspector.setGoalDraft(u" \n "_qs);
    EXPECT_FALSE(f.inspector.createGoalEnabled());
    f.inspector.createGoal();
    EXPECT_TRUE(f.inspector.showingNewGoal());

    // The title is trimmed, "  Parser  " to "Parser", while the request keeps its spaces at both
    // ends.
    f.inspector.setGoalDraft(u"  Parser  "_qs);
    f.inspector.setGoalRequestDraft(u"  exactly as typed "_qs);
    f.inspector.createGoal();
    // The sheet closes as soon as the call is accepted; the goal itself reaches the model's list
    // later, through the event loop.
    EXPECT_FALSE(f.inspector.showingNewGoal());
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->objectives().size() == 1; }));
    // A copy taken now. Its title stays "Parser" while the model's goal changes, so the code below
    // uses just its id and reads the rest from the model again.
    const Objective goal = f.model->objectives().first();
    EXPECT_EQ(goal.title, u"Parser"_qs);
    EXPECT_EQ(goal.request, u"  exactly as typed "_qs);

    // An edited title is stored trimmed of spaces and line breaks, as a new one is.
    f.inspector.beginEditGoal(goal.id.text());
    f.inspector.setEditingGoalTitle(u" Lexer\n"_qs);
    f.inspector.saveGoalTitle();
    EXPECT_FALSE(f.inspector.editingGoal());
    // Waits for any change of title, not for "Lexer" itself: a badly trimmed title then fails on
    // the next line with its value shown, instead of running into the time limit here.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->objectives().first().title != u"Parser"_qs; }));
    EXPECT_EQ(f.model->objectives().first().title, u"Lexer"_qs);

    // Plans: cancel puts the stored text back, save keeps the sheet open.
    f.inspector.openPlan(goal.id.text(), true);
    f.inspector.setPlanDraft(u"# Steps\n- one"_qs);
    f.inspector.savePlan();
    // Saving ends the editing at once, but the text is stored later. The wait below has to come
    // before the next edit, because cancelPlanEdit takes its text from what is stored.
    EXPECT_FALSE(f.inspector.planEditing());
    EXPECT_TRUE(f.inspector.reviewingPlan());
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->objectives().first().plan == u"# Steps\n- one"_qs; }));
    f.inspector.editPlan();
    f.inspector.setPlanDraft(u"scratch"_qs);
    f.inspector.cancelPlanEdit();
    EXPECT_EQ(f.inspector.planDraft(), u"# Steps\n- one"_qs);
    // The sheet names the goal after its fixed lead-in; a goal gone meanwhile reads as "Goal".
    EXPECT_EQ(f.inspector.planTitle(), u"Plan \u00B7 Lexer"_qs);

    // A refused move leaves its sentence; Cancel of the new-goal sheet clears it.
    wait(f.inspector.transitionGoal(goal.id, ObjectiveState::Accepted));
    // The goal is still a draft, which may not go straight to Accepted. The refusal comes back as
    // a text on the inspector, and only its lead-in is checked, as the reason is the model's own
    // wording.
    EXPECT_TRUE(f.inspector.goalError()->startsWith(u"Transition refused: "_qs)) << f.inspector.goalErrorText().toStdString();
    // The new-goal sheet is not open here. Goal actions and the sheet share one error line, so its
    // Cancel clears a refusal left by a move too.
    f.inspector.cancelNewGoal();
    EXPECT_FALSE(f.inspector.goalError());

    wait(f.inspector.deleteGoal(goal.id));
    ASSERT_TRUE(f.model->objectives().isEmpty());
    EXPECT_EQ(f.inspector.planTitle(), u"Plan \u00B7 Goal"_qs);
}

// The goals' line tells of the last goal action: one that goes through after a
// refused move no longer reads as refused.
TEST(ClassicInspectorGoals, AGoalActionThatGoesThroughClearsAnEarlierRefusal)
{
    // Both actions share one signature so that they fit one table. The deletion ignores the
    // allowed state; the move needs it, since a second refused move would prove nothing.
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<void>(ClassicInspectorModel &, const Objective &, ObjectiveState allowed)> act;
    };
    const Case cases[] = {
        { "a move", [](ClassicInspectorModel &i, const Objective &g, ObjectiveState to) { return i.transitionGoal(g.id, to); } },
        { "a deletion", [](ClassicInspectorModel &i, const Objective &g, ObjectiveState) { return i.deleteGoal(g.id); } },
    };
    for (const Case &c : cases) {
        // A new fixture for each case: the deletion removes its goal, and an error line carried
        // over would blur which action cleared it.
        ClassicInspectorFixture f;
        f.selectProject(f.addRepository(u"repo"_qs));
        const Objective goal = wait(f.model->draftObjective(u"Goal"_qs, QString(), CommandOrigin::Toolbar, Uuid::create()));
        const QList<ObjectiveState> allowed = wait(f.model->allowedTransitions(goal.id));
        ASSERT_FALSE(allowed.isEmpty()) << c.name;
        // The refusal below depends on this. Were Accepted an allowed move from draft, the
        // transition would succeed and there would be no error to clear.
        ASSERT_FALSE(allowed.contains(ObjectiveState::Accepted)) << c.name;
        wait(f.inspector.transitionGoal(goal.id, ObjectiveState::Accepted));
        ASSERT_TRUE(f.inspector.goalError().has_value()) << c.name;

        // The first allowed move is taken from the model's own answer, so the test does not fix
        // which states follow a draft.
        wait(c.act(f.inspector, goal, allowed.first()));
        EXPECT_FALSE(f.inspector.goalError().has_value()) << c.name << ": " << f.inspector.goalErrorText().toStdString();
    }
}

// The row is driven by an inspector and a goal id, and fetches the goal's allowed moves by itself.
// A move then changes its state and makes it fetch the list again.
TEST(ClassicInspectorGoals, ARowLoadsItsMovesAndIsBusyWhileOneRuns)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    const Objective goal = wait(f.model->draftObjective(u"Goal"_qs, QString(), CommandOrigin::Toolbar, Uuid::create()));
    ClassicInspectorFixture::settle();

    // Declared after the fixture and so destroyed before it, while the inspector it points to
    // still exists.
    ClassicGoalRowModel row;
    row.setInspector(&f.inspector);
    row.setGoalId(goal.id.text());
    ASSERT_TRUE(spinEventsUntil([&] { return row.allowedLoaded(); }));
    EXPECT_EQ(row.state(), ObjectiveState::Draft);
    EXPECT_FALSE(row.allowedStates().isEmpty());
    // The current state is not offered as a move. The wait for the new list further down relies on
    // the same rule.
    EXPECT_FALSE(row.allowedStates().contains(u"draft"_qs));
    EXPECT_EQ(row.pauseTitle(), u"Pause goal"_qs);

    const QString target = row.allowedStates().first();
    row.transition(target);
    // Both conditions are needed: a row that is not busy says nothing about whether the move
    // succeeded, and the new state may show before the row is free again.
    ASSERT_TRUE(spinEventsUntil([&] { return !row.busy() && row.stateName() == target; }));
    ClassicInspectorFixture::settle();
    // The new state brings its own list of moves.
    ASSERT_TRUE(spinEventsUntil([&] { return !row.allowedStates().contains(target); }));

    row.remove();
    // The row outlives its goal here, so its busy flag has to fall even though there is no goal
    // left to show.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->objectives().isEmpty() && !row.busy(); }));
}

// --- Changes and the review sheet ----------------------------------------------------------

TEST(ClassicInspectorChanges, CaptureClearsItsFlagWhateverTheOutcome)
{
    ClassicInspectorFixture f;
    // Without a project the button is disabled, yet the task can still be called. It must then end
    // with a message and with the working flag down, or the changes area would stay busy for good.
    EXPECT_FALSE(f.inspector.captureEnabled());
    wait(f.inspector.captureTask());
    EXPECT_FALSE(f.model->changesWorking());
    EXPECT_TRUE(f.inspector.changesError().startsWith(u"Capture failed: "_qs)) << f.inspector.changesError().toStdString();

    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    // Against the baseline the line "one" is unchanged and "more" is new, which is where +1 and −0
    // below come from.
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nmore\n");
    wait(f.inspector.captureTask());
    EXPECT_FALSE(f.model->changesWorking());
    EXPECT_TRUE(f.inspector.changesError().isEmpty());
    ASSERT_TRUE(f.inspector.hasSnapshot());
    const QVariantMap counts = f.inspector.snapshotCounts();
    EXPECT_EQ(counts.value(u"added"_qs).toString(), u"+1"_qs);
    // The sign is U+2212, the minus sign, not a hyphen; comparing with "-0" would fail.
    EXPECT_EQ(counts.value(u"removed"_qs).toString(), u"\u22120"_qs);
    // Only the start is compared, because what follows "baseline" differs from one repository to
    // the next. The count is not put in the singular: one file reads "1 files".
    EXPECT_TRUE(counts.value(u"rest"_qs).toString().startsWith(u"\u00B7 1 files \u00B7 baseline "_qs));
}

// The diff text loads asynchronously, so a selection has three stages: the old text is dropped, a
// placeholder stands in, and the new text arrives.
TEST(ClassicInspectorChanges, TheDiffAreaShowsOnlyTheSelectedFilesText)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nalpha change\n");
    writeFile(p.canonicalRoot + u"/b.txt"_qs, "two\nbeta change\n");
    f.capture();

    f.inspector.selectFile(u"a.txt"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.inspector.diffText().contains(u"alpha change"_qs); }));
    // Right after choosing another file the old text must not stand in for it.
    f.inspector.selectFile(u"b.txt"_qs);
    // Checked with no events run since selectFile, which shows that the old text is dropped within
    // the call itself and not when the new diff arrives.
    EXPECT_FALSE(f.inspector.diffText().contains(u"alpha change"_qs));
    EXPECT_EQ(f.inspector.diffText(), u"(loading diff\u2026)"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.inspector.diffText().contains(u"beta change"_qs); }));
    const QVariantList rows = f.inspector.fileRows();
    // Two files changed, two rows, a.txt before b.txt. The rows are built after the second
    // selection, so the mark has moved from the first to the second.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows.at(0).toMap().value(u"selected"_qs).toBool());
    EXPECT_TRUE(rows.at(1).toMap().value(u"selected"_qs).toBool());
    EXPECT_EQ(rows.at(1).toMap().value(u"accessibleName"_qs).toString(), u"b.txt, Modified"_qs);
}

// U+202E turns the text after it right to left on screen. The models write such a character out as
// its code between angle brackets wherever a name is shown.
TEST(ClassicInspectorChanges, AFileNamedToPassForAnotherShowsItsHiddenCharacters)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    // Shown as is, "photo" U+202E "gnp.sh" reads as "photohs.png".
    writeFile(p.canonicalRoot + u"/photo\u202Egnp.sh"_qs, "#!/bin/sh\n");
    f.capture();
    const QVariantList rows = f.inspector.fileRows();
    ASSERT_EQ(rows.size(), 1);
    // The row carries both forms: path is the real name, which actions on the file need in order
    // to find it, and shownPath is for display. Passing shownPath back would name a file that does
    // not exist.
    EXPECT_EQ(rows.at(0).toMap().value(u"path"_qs).toString(), u"photo\u202Egnp.sh"_qs);
    EXPECT_EQ(rows.at(0).toMap().value(u"shownPath"_qs).toString(), u"photo\u27E8U+202E\u27E9gnp.sh"_qs);

    // The chat's branch the same way: shown as is, this one reads "mainmain".
    const QString branch = u"main\u202Eniam"_qs;
    const RunResult created = git(p.canonicalRoot, { u"checkout"_qs, u"-q"_qs, u"-b"_qs, branch });
    ASSERT_EQ(created.status, 0) << created.err.toStdString();
    wait(f.model->refreshBranch());
    // The model keeps the branch as git names it; the escaping is done in the chat model, on the
    // way to the screen. This check makes sure there is a raw character to escape.
    ASSERT_EQ(f.model->selectedBranch(), branch);
    const ProjectChatModel chat(f.model.get());
    EXPECT_EQ(chat.branch(), u"main\u27E8U+202E\u27E9niam"_qs);
}

TEST(ClassicInspectorChanges, OpeningGoesThroughTheSafeOpener)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    // Scripts are refused for their kind and not for being absent, so run.sh has to exist for its
    // case to reach that refusal.
    ReviewFixture::writeScriptFile(p.canonicalRoot + u"/run.sh"_qs, "echo hi\n");
    // A script named to pass for a picture: the refusal names it as its row does.
    writeFile(p.canonicalRoot + u"/photo\u202Egnp.sh"_qs, "#!/bin/sh\n");
    // A real file beside the project: only the guard keeps it from opening.
    writeFile(p.canonicalRoot + u"/../outside.txt"_qs, "outside\n");
    struct Case
    {
        QString path;
        bool opens;
        QString sentenceStart;
    };
    // The sentence tells two refusals apart. "Could not open" is for a file that was found but is
    // of an executable type; "is not on disk" covers both a missing file and one outside the
    // project, so outside.txt gets it although it exists. Where a name holds U+202E, the sentence
    // shows it written out.
    const Case cases[] = {
        { u"a.txt"_qs, true, QString() },
        { u"run.sh"_qs, false, u"Could not open \u201Crun.sh\u201D: "_qs },
        { u"photo\u202Egnp.sh"_qs, false,
          u"Could not open \u201Cphoto\u27E8U+202E\u27E9gnp.sh\u201D: photo\u27E8U+202E\u27E9gnp.sh is an executable type."_qs },
        { u"gone.txt"_qs, false, u"\u201Cgone.txt\u201D is not on disk \u2014 deleted files have nothing to open."_qs },
        { u"gone\u202E.txt"_qs, false, u"\u201Cgone\u27E8U+202E\u27E9.txt\u201D is not on disk"_qs },
        { u"../outside.txt"_qs, false, u"\u201C../outside.txt\u201D is not on disk"_qs },
    };
    for (const Case &c : cases) {
        // Both records are cleared before each case, or a sentence or a path left from the
        // previous one could make this one pass.
        f.window.dismissError();
        f.opened.clear();
        f.inspector.openChangeFile(c.path);
        // Checked right after the call, with no events run. The fixture's opener finishes without
        // suspending, and the refusals too are reported before openChangeFile returns.
        EXPECT_EQ(!f.opened.empty(), c.opens) << c.path.toStdString();
        if (c.opens)
            EXPECT_TRUE(f.opened.front().endsWith(u"/a.txt"_qs));
        else
            EXPECT_TRUE(f.window.errorText().startsWith(c.sentenceStart)) << f.window.errorText().toStdString();
    }
    // The path is copied as given, relative to the project, and needs no file on disk: there is no
    // dir/a.txt here.
    f.inspector.copyFilePath(u"dir/a.txt"_qs);
    EXPECT_EQ(f.copied, std::vector<QString>{ u"dir/a.txt"_qs });
    // The fixture's desktop shows nothing: the file on disk is not to blame.
    f.inspector.revealChangeFile(u"a.txt"_qs);
    EXPECT_EQ(f.window.errorText(), u"Could not reveal a.txt \u2014 no app on this desktop could show it."_qs);
    // Revealing has its own sentence for a missing file, distinct from the desktop's failure
    // above. A path that leaves the project gets the same one, again with the hidden character
    // written out.
    f.inspector.revealChangeFile(u"gone.txt"_qs);
    EXPECT_EQ(f.window.errorText(), u"Could not reveal gone.txt \u2014 it is not on disk."_qs);
    f.inspector.revealChangeFile(u"../a\u202Etxt"_qs);
    EXPECT_EQ(f.window.errorText(), u"Could not reveal ../a\u27E8U+202E\u27E9txt \u2014 it is not on disk."_qs);
}

// Here the file passes the inspector's checks and the failure comes from the opener, so the
// sentence gives the opener's reason after the file's name.
TEST(ClassicInspectorChanges, AnOpeningTheDesktopCannotMakeSaysSo)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "changed\n");
    // The desktop's own opener, on a PATH that holds no xdg-open.
    const QString emptyBin = p.canonicalRoot + u"/../empty-bin"_qs;
    ASSERT_TRUE(QDir().mkpath(emptyBin));
    // Replaces the opener that the fixture recorded with. The coroutine reads emptyBin from the
    // lambda before it first suspends, and opener is a local of the coroutine, so it lives until
    // the awaited opening has ended.
    f.inspector.setFileOpen([emptyBin](QString path) -> QCoro::Task<bool> {
        FileOpener opener;
        opener.environment = { { u"PATH"_qs, emptyBin } };
        auto opening = opener.open(std::move(path));
        co_return co_await opening;
    });
    f.inspector.openChangeFile(u"a.txt"_qs);
    // Waits for the error here, unlike the test with the recording opener, since this answer may
    // come through the event loop.
    EXPECT_TRUE(spinEventsUntil([&] { return f.window.hasError(); }));
    EXPECT_EQ(f.window.errorText(), u"Could not open \u201Ca.txt\u201D: This computer could not open the file in an app."_qs);
}

TEST(ClassicInspectorChanges, ApprovalUsesTheTrimTheModelRecordsWith)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "changed\n");
    f.capture();
    ClassicInspectorFixture::settle();
    // Capturing also leads to a look-up of the approval, which ends some time later. Waiting for
    // "none" keeps a late answer from overwriting what the test sets up next.
    ASSERT_TRUE(spinEventsUntil([&] { return f.inspector.approvalView() == u"none"_qs; }));
    EXPECT_EQ(f.inspector.approvalLine(), u"Not approved yet."_qs);

    // Line breaks and tabs count as blank as well as spaces. " Ann\n" has to come last: the name
    // left in the field by the loop is the one the approval below is recorded under.
    const std::pair<const char *, bool> names[] = { { "", false }, { "   ", false }, { "\n\n", false }, { " \r\n\t", false }, { " Ann\n", true } };
    for (const auto &[name, enabled] : names) {
        f.inspector.setReviewerName(QString::fromUtf8(name));
        EXPECT_EQ(f.inspector.approveEnabled(), enabled) << name;
    }
    wait(f.inspector.approveTask());
    EXPECT_TRUE(f.inspector.changesError().isEmpty());
    EXPECT_EQ(f.inspector.approvalView(), u"valid"_qs);
    // The recorded name is the trimmed one, without the space and the line break that were typed.
    EXPECT_EQ(f.inspector.approvalLine(), u"Approved by Ann"_qs);
    EXPECT_EQ(f.inspector.approvalAccessibleName(), u"Approved"_qs);

    // An edit of the tree makes the same approval stale at the next refresh.
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "changed again\n");
    // The approval belongs to the tree as it was when given. Writing the file changes nothing by
    // itself; this sync compares again, and the approver's name is kept in the stale line.
    wait(f.inspector.syncApprovalTask());
    EXPECT_EQ(f.inspector.approvalLine(), u"Stale \u2014 tree changed since Ann's approval"_qs);
}

TEST(ClassicInspectorChanges, ChecksNeedASnapshotAndACommandAndRecordEveryRun)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    f.inspector.setRecipeExecutable(u"/bin/sh"_qs);
    // A command alone is not enough: nothing has been captured yet that a check could be run
    // against.
    EXPECT_FALSE(f.inspector.runChecksEnabled());
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "changed\n");
    f.capture();
    // The other half of the rule: there is a snapshot now, but a command of blanks counts as none.
    f.inspector.setRecipeExecutable(u"  \t "_qs);
    EXPECT_FALSE(f.inspector.runChecksEnabled());
    f.inspector.setRecipeExecutable(u"/bin/sh"_qs);
    // The quotes keep "exit 3" together as one argument, so the shell ends with 3 and the check
    // fails. Split at the space, sh would run a bare "exit" with 3 as its $0 and end with 0, a
    // pass.
    f.inspector.setRecipeArguments(u"-c \"exit 3\""_qs);
    EXPECT_TRUE(f.inspector.runChecksEnabled());
    wait(f.inspector.runChecksTask());
    EXPECT_FALSE(f.model->changesWorking());
    const QVariantList runs = f.inspector.runRows();
    // A failed check is a result and not an error of the action: it is recorded as a run, and its
    // row tells of the failure.
    ASSERT_EQ(runs.size(), 1);
    EXPECT_FALSE(runs.first().toMap().value(u"passed"_qs).toBool());
    EXPECT_EQ(runs.first().toMap().value(u"freshness"_qs).toString(), u"Failed"_qs);
    EXPECT_EQ(runs.first().toMap().value(u"accessibleName"_qs).toString(), u"Check failed, Failed"_qs);
}

// --- Checkpoints and worktrees ---------------------------------------------------------------

TEST(ClassicInspectorCheckpoints, FiveRowsUpperCaseIdsAndNoRestoreDuringATurn)
{
    ClassicInspectorFixture f;
    // As with capture, running without a project must end in a message and leave the working flag
    // down.
    wait(f.inspector.captureCheckpointTask());
    EXPECT_TRUE(f.inspector.checkpointError().startsWith(u"Checkpoint failed: "_qs));
    EXPECT_FALSE(f.model->checkpointWorking());

    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    // Six checkpoints are one more than the list shows. The file gets new content each round, so
    // no two of them are of the same tree.
    for (int i = 0; i < 6; ++i) {
        writeFile(p.canonicalRoot + u"/a.txt"_qs, QByteArray::number(i) + "\n");
        wait(f.inspector.captureCheckpointTask());
        ASSERT_TRUE(f.inspector.checkpointError().isEmpty()) << f.inspector.checkpointError().toStdString();
    }
    EXPECT_GE(f.model->checkpoints().size(), 6);
    const QVariantList rows = f.inspector.checkpointRows();
    ASSERT_EQ(rows.size(), 5);
    const QVariantMap first = rows.first().toMap();
    // Skips the first eight characters of the button's title to leave the id, which must be eight
    // characters long and in upper case. The row's text has to begin with the same id.
    const QString shortID = first.value(u"restoreTitle"_qs).toString().mid(8);
    EXPECT_EQ(shortID.size(), 8);
    EXPECT_EQ(shortID, shortID.toUpper());
    EXPECT_TRUE(first.value(u"text"_qs).toString().startsWith(shortID + u" \u2014 "_qs));
    EXPECT_TRUE(first.value(u"restoreEnabled"_qs).toBool());

    // A live turn blocks restoring, which would change files under the agent, while a preview
    // stays available. The rows are asked for again because the map taken earlier does not follow
    // the model.
    f.model->setLiveTurnId(u"turn"_qs);
    EXPECT_FALSE(f.inspector.checkpointRows().first().toMap().value(u"restoreEnabled"_qs).toBool());
    EXPECT_TRUE(f.inspector.checkpointRows().first().toMap().value(u"previewEnabled"_qs).toBool());
    // The turn is ended again before the restore below, which is meant to succeed.
    f.model->setLiveTurnId(std::nullopt);

    // A direct restore leaves the model's notice, with the undo point named.
    wait(f.inspector.restoreTask(*Uuid::parse(first.value(u"id"_qs).toString())));
    EXPECT_FALSE(f.model->checkpointWorking());
    EXPECT_TRUE(f.inspector.checkpointError().isEmpty()) << f.inspector.checkpointError().toStdString();
    // The restore makes a checkpoint of the present state first, and the notice names it, so that
    // the person knows what to go back to.
    EXPECT_TRUE(f.inspector.checkpointNotice().contains(u"; undo with Before restore checkpoint "_qs))
            << f.inspector.checkpointNotice().toStdString();
}

// Worktrees need git, so a plain folder offers to create a repository instead. For refusals the
// inspector relies on the model and puts "Worktree failed: " before its reason.
TEST(ClassicInspectorWorktrees, NeedAGitProjectAndReportTheModelsRefusals)
{
    ClassicInspectorFixture f;
    const ProjectRecord folder = f.addOutsideRepository(u"plain"_qs);
    f.selectProject(folder);
    EXPECT_FALSE(f.inspector.worktreesAvailable());
    EXPECT_TRUE(f.inspector.showsInitRepo());
    EXPECT_EQ(f.inspector.scaffoldTitle(), u"Agent config \u00B7 plain"_qs);

    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    EXPECT_TRUE(f.inspector.worktreesAvailable());
    EXPECT_FALSE(f.inspector.showsInitRepo());
    f.inspector.openNewWorktree();
    // Unlike createGoal, createWorktree with a blank draft closes its sheet and passes the request
    // on. The refusal then arrives as an error on the inspector.
    f.inspector.setWorktreeSlugDraft(u"  "_qs);
    EXPECT_FALSE(f.inspector.createWorktreeEnabled());
    f.inspector.createWorktree();
    EXPECT_FALSE(f.inspector.showingNewWorktree());
    // The error alone is not enough to wait for: the model must also have finished, or its work
    // could still change the line after the checks below.
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->worktreeWorking() && !f.inspector.worktreeError().isEmpty(); }));
    EXPECT_TRUE(f.inspector.worktreeError().startsWith(u"Worktree failed: "_qs));
    // Cancel clears the error line even with the sheet already closed, as it does for goals.
    f.inspector.cancelNewWorktree();
    EXPECT_TRUE(f.inspector.worktreeError().isEmpty());

    f.inspector.setPrTitleDraft(u" \n"_qs);
    EXPECT_FALSE(f.inspector.pushEnabled());
    f.inspector.setPrTitleDraft(u"Title"_qs);
    EXPECT_TRUE(f.inspector.pushEnabled());
}

// Git and the stores may take a while; a person may open another project
// meanwhile. What the first project's action ends in is that project's: the
// one opened shows none of it.
TEST(ClassicInspectorSections, AnActionEndingAfterAnotherProjectOpenedReportsNothingThere)
{
    // Order matters: the base class builds the model first, then both projects are added, and
    // holds comes last because it works on that model. It is destroyed first.
    struct Fixture : ClassicInspectorFixture
    {
        ProjectRecord shop = addRepository(u"shop"_qs);
        ProjectRecord other = addRepository(u"other"_qs);
        ProjectSwitchHolds holds{ *model };
    };
    // Each case prepares shop, starts one action there and says how to tell that the action is
    // under way. begun is left empty where held git already shows it.
    const struct
    {
        const char *name;
        std::function<void(Fixture &)> arrange;
        std::function<QCoro::Task<void>(Fixture &)> start;
        // The project stays open until this holds; without it, until its git is held.
        std::function<bool(Fixture &)> begun;
    } cases[] = {
        { "capture", [](Fixture &f) { f.holds.holdGitUntilSwitch(); },
          [](Fixture &f) { return f.inspector.captureTask(); } },
        { "checks",
          [](Fixture &f) {
              // Checks need a snapshot, so the capture has to be done before they start. The
              // command is one that waits, which lets the project be switched in the middle of the
              // run.
              f.capture();
              f.model->setRecipeExecutable(f.holds.waitingCheck());
              f.model->setRecipeArguments({});
          },
          [](Fixture &f) { return f.inspector.runChecksTask(); },
          [](Fixture &f) { return QFile::exists(f.holds.started); } },
        { "checkpoint", [](Fixture &f) { f.holds.holdGitUntilSwitch(); },
          [](Fixture &f) { return f.inspector.captureCheckpointTask(); } },
        { "restore",
          [](Fixture &f) {
              // The checkpoint is made before git is held, or this very capture would wait for a
              // switch that has not come. The file then changes, so the restore has something to
              // put back.
              wait(f.model->captureCheckpoint(u"kept"_qs, CommandOrigin::Toolbar, Uuid::create()));
              writeFile(f.shop.canonicalRoot + u"/a.txt"_qs, "later in shop\n");
              f.holds.holdGitUntilSwitch();
          },
          [](Fixture &f) { return f.inspector.restoreTask(f.model->checkpoints().first().id); } },
        { "worktree",
          [](Fixture &f) {
              // git runs the repository's own checkout hook, which fails once the switch is done.
              ReviewFixture::writeScriptFile(f.shop.canonicalRoot + u"/.git/hooks/post-checkout"_qs,
                                             QStringLiteral("touch '%1'\n"
                                                            "i=0\nwhile [ ! -f '%2' ] && [ $i -lt 600 ]; do sleep 0.1; "
                                                            "i=$((i+1)); done\nexit 1\n")
                                                     .arg(f.holds.started, f.holds.go)
                                                     .toUtf8());
              // The loop in the hook above gives up after 600 waits of a tenth of a second, about
              // a minute, so a switch that does not happen fails the test instead of hanging it.
              f.inspector.setWorktreeSlugDraft(u"slow"_qs);
          },
          [](Fixture &f) { return f.inspector.worktreeTask(ClassicInspectorModel::WorktreeAction::create, QString()); },
          [](Fixture &f) { return QFile::exists(f.holds.started); } },
    };
    for (const auto &c : cases) {
        Fixture f;
        f.selectProject(f.shop);
        // Gives shop a change of its own, so that its actions have something to record.
        writeFile(f.shop.canonicalRoot + u"/a.txt"_qs, "changed in shop\n");
        c.arrange(f);
        // The action starts while the arguments are evaluated, with shop still selected. The other
        // project is opened only once the condition holds, so the action is certain to end after
        // the switch.
        f.holds.endAfterOpening(f, c.start(f), f.other, [&] { return c.begun ? c.begun(f) : f.holds.gitHeld(); }, c.name);
        ClassicInspectorFixture::settle();

        // The end of the action must not bring its own project back into view either.
        EXPECT_EQ(f.model->selectedID(), f.other.id) << c.name;
        // All three error lines are checked whatever the case, since a result could also turn up
        // in a section other than its own.
        EXPECT_TRUE(f.inspector.changesError().isEmpty()) << c.name << ": " << f.inspector.changesError().toStdString();
        EXPECT_TRUE(f.inspector.checkpointError().isEmpty()) << c.name << ": " << f.inspector.checkpointError().toStdString();
        EXPECT_TRUE(f.inspector.worktreeError().isEmpty()) << c.name << ": " << f.inspector.worktreeError().toStdString();
    }
}

TEST(ClassicInspectorWorktrees, ABranchNamedToPassForAnotherShowsItsHiddenCharacters)
{
    // The agent works in the worktree and may name its branch: a
    // right-to-left override would show another branch on the row that
    // pushes or removes it.
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    const TaskWorktree tree = wait(f.model->createWorktree(u"one"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    // Renamed from inside the worktree, as an agent working there could do. The model goes on
    // holding the old name until refreshWorktrees.
    const RunResult renamed = git(tree.path, { u"branch"_qs, u"-m"_qs, u"corvel/fix-\u202Eyrtne"_qs });
    ASSERT_EQ(renamed.status, 0) << renamed.err.toStdString();
    wait(f.model->refreshWorktrees());
    QStringList branches;
    for (const QVariant &row : f.inspector.worktreeRows())
        branches << row.toMap().value(u"branch"_qs).toString();
    // Looks for the name anywhere in the list, so other rows and their order do not matter. On
    // failure the names found are printed.
    EXPECT_TRUE(branches.contains(u"corvel/fix-\u27E8U+202E\u27E9yrtne"_qs)) << branches.join(u' ').toStdString();

    // The branch a new worktree starts from is the project's current one.
    const RunResult switched = git(p.canonicalRoot, { u"switch"_qs, u"-q"_qs, u"-c"_qs, u"fix-\u202Eniam"_qs });
    ASSERT_EQ(switched.status, 0) << switched.err.toStdString();
    wait(f.model->refreshBranch());
    // The model holds the raw name, so the escaping seen in the hint is the inspector's own.
    ASSERT_EQ(f.model->selectedBranch(), u"fix-\u202Eniam"_qs);
    EXPECT_EQ(f.inspector.branchHint(), u"Branches from fix-\u27E8U+202E\u27E9niam as corvel/<name>."_qs);
}

TEST(ClassicInspectorWorktrees, TheNewWorktreeHintNamesTheBranchCheckedOutInATerminalMeanwhile)
{
    ClassicInspectorFixture f;
    // git itself answers which branch is checked out.
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    // The first branch's name depends on how git was set up, so it is read and not assumed.
    const QString before = *f.model->selectedBranch();
    ASSERT_EQ(f.inspector.branchHint(), u"Branches from "_qs + before + u" as corvel/<name>."_qs);

    // Outside Corvel, the person starts a branch of their own.
    const RunResult switched = git(p.canonicalRoot, { u"switch"_qs, u"-q"_qs, u"-c"_qs, u"feature"_qs });
    ASSERT_EQ(switched.status, 0) << switched.err.toStdString();

    // No refresh is called by the test: opening the sheet has to start one itself. Waiting for the
    // background work to reach zero makes sure the answer is in before the hint is read.
    f.inspector.openNewWorktree();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->runningBackgroundWork() == 0; }));
    EXPECT_EQ(f.inspector.branchHint(), u"Branches from feature as corvel/<name>."_qs);
}

TEST(ClassicInspectorFolder, RemovalFromTheFolderGroupAsksFirst)
{
    ClassicInspectorFixture f;
    // Shared with the model, so the test can still read the counter after handing the dialogs
    // over.
    auto dialogs = std::make_shared<ClassicDecliningDialogs>();
    f.model->setProjectDialogs(dialogs);
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    f.inspector.removeProject();
    ASSERT_TRUE(spinEventsUntil([&] { return dialogs->asked == 1; }));
    // The question has been put, but a removal that ignored the answer would come slightly later.
    // These passes give it the chance to show before the projects are counted.
    ClassicInspectorFixture::settle();
    EXPECT_EQ(f.model->projects().size(), 1);
}

// The scaffold sheet's preview is a run of the agent CLI in the project's
// folder. One left going after Cancel would still be running when the sheet
// opens again, perhaps for another project, and would land there as that
// project's plan, with Scaffold enabled while the real preview still runs.
TEST(ClassicInspectorFolder, CancelStopsTheScaffoldPreviewAndItsEndNeverReachesTheNextOpening)
{
    ClassicInspectorFixture f;
    TempDir bin;
    const QString muse = bin.file(u"muse"_qs);
    ASSERT_TRUE(QFile::link(toolPath(u"fake-muse"_qs), muse));
    f.model->preferences().setString(u"corvel.museExecutable"_qs, muse);
    // Each run waits for a gate of its own; the first also ignores SIGTERM,
    // so it ends only when the cancel's grace is over, after the sheet has
    // opened again.
    const auto hold = [&](const QString &name, const char *output, bool ignoresTerm) {
        writeFile(muse + u".scenario"_qs,
                  QByteArray::fromStdString(Json { { "record", bin.file(name).toStdString() },
                                                   { "initWaitForFile", bin.file(name + u".gate"_qs).toStdString() },
                                                   { "initOutput", Json::array({ output }) },
                                                   { "ignoreSIGTERM", ignoresTerm } }
                                                    .dump()));
    };
    // The tool's log says "waiting " once it has reached its gate. From then on it has read its
    // scenario, and the file may be replaced for the next run.
    const auto waiting = [&](const QString &name) {
        return readFile(bin.file(name) + u".log"_qs).contains("waiting ");
    };

    f.selectProject(f.addRepository(u"first"_qs));
    // Both runs read the same scenario file, so it has to be written before startScaffold, and the
    // second one only after the first run is seen waiting.
    hold(u"first"_qs, "Would create first/MUSE.md", true);
    f.inspector.startScaffold();
    ASSERT_TRUE(spinEventsUntil([&] { return waiting(u"first"_qs); }));
    f.inspector.cancelScaffold();
    // The sheet closes at once, although the process ignores SIGTERM and is still running.
    EXPECT_FALSE(f.inspector.scaffolding());

    f.selectProject(f.addRepository(u"second"_qs));
    hold(u"second"_qs, "Would create second/MUSE.md", false);
    f.inspector.startScaffold();
    ASSERT_TRUE(spinEventsUntil([&] { return waiting(u"second"_qs); }));
    // The first run ends without its gate: only the second preview is left.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->runningBackgroundWork() == 1; }));
    // The log shows that the first run was asked to stop and stayed on. It was thus still alive
    // after Cancel, which is the situation this test needs.
    EXPECT_TRUE(readFile(bin.file(u"first.log"_qs)).contains("sigterm"));
    // The first run has ended by now. Its end must neither take down the second preview's working
    // flag nor fill in its text.
    EXPECT_TRUE(f.inspector.scaffoldWorking());
    EXPECT_TRUE(f.inspector.scaffoldPreviewText().isEmpty()) << f.inspector.scaffoldPreviewText().toStdString();

    // The file's existence opens the gate; its content does not matter. Only now can the second
    // run write its output and finish.
    writeFile(bin.file(u"second.gate"_qs), "");
    ASSERT_TRUE(spinEventsUntil([&] { return !f.inspector.scaffoldWorking(); }));
    EXPECT_EQ(f.inspector.scaffoldPreviewText(), u"Would create second/MUSE.md"_qs);
}

// The scaffold sheet writes into the selected project; the preview above its
// button must be that project's. A selection that moves while the sheet is
// open (a notification opened, say) must not leave the last project's
// preview standing over a Scaffold that would write into the new one.
TEST(ClassicInspectorFolder, TheScaffoldPreviewFollowsTheProjectItWouldWriteInto)
{
    ClassicInspectorFixture f;
    TempDir bin;
    const QString muse = bin.file(u"muse"_qs);
    ASSERT_TRUE(QFile::link(toolPath(u"fake-muse"_qs), muse));
    f.model->preferences().setString(u"corvel.museExecutable"_qs, muse);
    // No gate this time: the run prints its plan and ends by itself.
    const auto planned = [&](const char *output) {
        writeFile(muse + u".scenario"_qs,
                  QByteArray::fromStdString(Json { { "initOutput", Json::array({ output }) } }.dump()));
    };
    const ProjectRecord first = f.addRepository(u"first"_qs);
    const ProjectRecord second = f.addRepository(u"second"_qs);

    f.selectProject(first);
    planned("Would create first/MUSE.md");
    f.inspector.startScaffold();
    ASSERT_TRUE(spinEventsUntil([&] { return !f.inspector.scaffoldWorking(); }));
    ASSERT_EQ(f.inspector.scaffoldPreviewText(), u"Would create first/MUSE.md"_qs);

    // Written before the selection moves, because the move itself starts the new preview and the
    // tool reads the scenario then.
    planned("Would create second/MUSE.md");
    f.selectProject(second);
    ClassicInspectorFixture::settle();
    EXPECT_TRUE(f.inspector.scaffolding());
    EXPECT_EQ(f.inspector.scaffoldTitle(), u"Agent config \u00B7 second"_qs);
    // At this point the new preview may be still running or already done, so only the old text is
    // ruled out. The exact text is compared once the work has ended.
    EXPECT_NE(f.inspector.scaffoldPreviewText(), u"Would create first/MUSE.md"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return !f.inspector.scaffoldWorking(); }));
    EXPECT_EQ(f.inspector.scaffoldPreviewText(), u"Would create second/MUSE.md"_qs);

    // With no project the sheet says so, as it does when opened without one.
    f.model->setSelectedID(std::nullopt);
    ClassicInspectorFixture::settle();
    // Nothing is selected now, so the preview ends in a sentence instead of a plan, and the title
    // puts "project" where the name stood.
    ASSERT_TRUE(spinEventsUntil([&] { return !f.inspector.scaffoldWorking(); }));
    EXPECT_EQ(f.inspector.scaffoldPreviewText(), u"Select a project first."_qs);
    EXPECT_EQ(f.inspector.scaffoldTitle(), u"Agent config \u00B7 project"_qs);
}

// --- Life ------------------------------------------------------------------------------------

// The inspector and its goal rows go with their scene, inside the destructor
// of an item above them: a wait there would run events for objects half
// destroyed. Their work in flight is the model's to finish, and it still lands.
TEST(ClassicInspectorLife, WorkInFlightOutlivesTheInspectorAndItsRowsWithoutEventsRunAsTheyGo)
{
    ClassicInspectorFixture f;
    const ProjectRecord p = f.addRepository(u"repo"_qs);
    f.selectProject(p);
    ClassicInspectorFixture::settle();
    QObject context;
    bool eventRan = false;
    // Tells whether any events ran during a destructor. A timer of zero is due as soon as events
    // are handled, so if it has not fired when reset returns, the destructor did not run the event
    // loop. It stays pending and fires in a later wait, which is why context and eventRan live
    // outside the lambda.
    const auto goneWithoutEvents = [&](auto owner) {
        eventRan = false;
        QTimer::singleShot(0, &context, [&] { eventRan = true; });
        owner.reset();
        return !eventRan;
    };

    // An inspector of its own beside the fixture's, so that it can be destroyed in the middle of
    // the test while the model lives on.
    auto inspector = std::make_unique<ClassicInspectorModel>();
    inspector->setModelObject(f.model.get());
    inspector->openNewGoal();
    inspector->setGoalDraft(u"Parser"_qs);
    inspector->createGoal();
    // Without work in flight at this moment the destruction would prove nothing.
    ASSERT_GT(f.model->runningBackgroundWork(), 0);
    EXPECT_TRUE(goneWithoutEvents(std::move(inspector)));
    // The goal still arrives, though the inspector that asked for it is gone: the work belongs to
    // the model.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->objectives().size() == 1; }));
    const Objective goal = f.model->objectives().first();

    auto row = std::make_unique<ClassicGoalRowModel>();
    // The row uses the fixture's inspector, which stays, so this half of the test is about the
    // row's own destruction alone.
    row->setInspector(&f.inspector);
    row->setGoalId(goal.id.text());
    ASSERT_TRUE(spinEventsUntil([&] { return row->allowedLoaded(); }));
    const QString target = row->allowedStates().first();
    row->transition(target);
    ASSERT_GT(f.model->runningBackgroundWork(), 0);
    EXPECT_TRUE(goneWithoutEvents(std::move(row)));
    // The move that the row began is finished by the model. The state is read from the model by
    // name, as there is no row left to ask.
    EXPECT_TRUE(spinEventsUntil([&] {
        return ClassicText::objectiveStateName(f.model->objectives().first().state) == target;
    }));
}

