/*
 * Checks what the classic inspector shows of a session's use, goal and to-do list, and how it
 * closes a running project shell so that a snapshot can be taken. The wording tests pass plain
 * values to ClassicText and read the rows back as strings. The others attach a window model and an
 * inspector model to a fixture's model, change that model and read the result through the
 * inspector. Captures run in the background, so those tests spin the event loop until the model
 * reports no more work before they look at errors, snapshots or the transcript.
 */
#include "classic/ClassicTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "classic/ClassicInspectorModel.h"
#include "classic/ClassicText.h"
#include "classic/ClassicWindowModel.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/shells/ProjectShellCapture.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Without a cost the row carries no dollar part: 999 tokens alone read "999 tok".
TurnSpend sessionPanelSpend(qint64 tokens, std::optional<double> cost = std::nullopt)
{
    TurnSpend spend;
    spend.totalTokens = tokens;
    spend.costUSD = cost;
    return spend;
}

// Folds the secondary flag into the text, so one string comparison covers both wording and colour.
// An absent label gives "<missing>", which shows up in the failure message instead of passing for
// an empty value.
QString sessionPanelValue(const QList<ClassicText::SessionUseRow> &rows, const QString &label)
{
    for (const ClassicText::SessionUseRow &row : rows)
        if (row.label == label)
            return row.value + (row.secondary ? u" (secondary)"_qs : QString());
    return u"<missing>"_qs;
}

// A project in a repository, selected, with the inspector on it and a zsh
// that reads no start-up files of the user.
struct ShellCaptureFixture : NoUserZshFiles, ReviewFixture
{
    // The file is written once the repository exists, so it lands in the working tree without a
    // commit made here. Both view models are attached before any test body runs.
    ShellCaptureFixture()
    {
        project = addRepository(u"atlas"_qs);
        other = addRepository(u"beacon"_qs);
        selectProject(project);
        writeFile(project.canonicalRoot + u"/a.txt"_qs, "one\nchanged\n");
        window.setModelObject(model.get());
        inspector.setWindow(&window);
        inspector.setModelObject(model.get());
        // The epoch is read in the same statement that stores, so the empty entry goes in under
        // the cache's current epoch and not an older one.
        model->secretCache().store({}, model->secretCache().getWithEpoch().epoch);
    }

    // The caller shares ownership of the session, so its state and transcript can still be read
    // after the inspector has closed it.
    std::shared_ptr<ProjectTerminalSession> runningShell()
    {
        auto shell = model->terminalSession(project);
        shell->start();
        return shell;
    }

    // The wait looks at changesWorking straight after the call, so it relies on the work being
    // marked as begun before the call returns. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void closeAndCapture()
    {
        inspector.closeTerminalAndCapture();
        ASSERT_TRUE(spinEventsUntil([&] { return !model->changesWorking(); }));
    }

    // Runs before any member or base is destroyed, so the window and the model it works on both
    // still exist while the work ends.
    ~ShellCaptureFixture() { letClassicWorkEnd(window); }

    ProjectRecord project;
    ProjectRecord other;
    // Declared before the inspector, which holds a pointer to it: members go in reverse order, so
    // the inspector is destroyed first, and the base's model after both.
    ClassicWindowModel window;
    ClassicInspectorModel inspector;
};

} // namespace

TEST(ClassicSessionPanels, UseRowsWordTokensCostAndContext)
{
    using Rows = QList<ClassicText::SessionUseRow>;
    const auto rows = [](std::optional<TurnSpend> last, std::optional<TurnSpend> session, std::optional<ContextMeter> meter) {
        return ClassicText::sessionUseRows(last, session, meter);
    };
    // Nothing known: all three rows still show, in the secondary colour.
    const Rows empty = rows(std::nullopt, std::nullopt, std::nullopt);
    // A fatal check, because the lines below index the list directly.
    ASSERT_EQ(empty.size(), 3);
    EXPECT_EQ(empty[0].label, u"Last turn"_qs);
    EXPECT_EQ(empty[1].label, u"Session total"_qs);
    EXPECT_EQ(empty[2].label, u"Context"_qs);
    EXPECT_EQ(sessionPanelValue(empty, u"Last turn"_qs), u"No turn yet (secondary)"_qs);
    EXPECT_EQ(sessionPanelValue(empty, u"Session total"_qs), u"Unavailable (secondary)"_qs);
    EXPECT_EQ(sessionPanelValue(empty, u"Context"_qs), u"Unavailable (secondary)"_qs);

    // Covers both sides of each switch in format: 999 stays plain and 1000 becomes 1.0k. A cost
    // from one cent up gets two decimals, a smaller one four, so 0.004 reads $0.0040 and not
    // $0.00.
    const struct
    {
        TurnSpend last;
        QString expected;
    } lastTurns[] = {
        { sessionPanelSpend(999), u"999 tok"_qs },
        { sessionPanelSpend(1000), u"1.0k tok"_qs },
        { sessionPanelSpend(1'500'000), u"1.5M tok"_qs },
        { sessionPanelSpend(1500, 0.01), u"1.5k tok \u00B7 $0.01"_qs },
        { sessionPanelSpend(1500, 0.0099), u"1.5k tok \u00B7 $0.0099"_qs },
        { sessionPanelSpend(1500, 0.004), u"1.5k tok \u00B7 $0.0040"_qs },
        { sessionPanelSpend(1500, 1.5), u"1.5k tok \u00B7 $1.50"_qs },
    };
    for (const auto &c : lastTurns)
        EXPECT_EQ(sessionPanelValue(rows(c.last, std::nullopt, std::nullopt), u"Last turn"_qs), c.expected);
    // The session's cost is never shown.
    EXPECT_EQ(sessionPanelValue(rows(std::nullopt, sessionPanelSpend(2500, 3.0), std::nullopt), u"Session total"_qs),
              u"2.5k tok"_qs);

    // The first number is what is used, the second the size: 199 of 200 is 99.5 and reads 99%. A
    // size of zero or less gives no percentage at all.
    const struct
    {
        ContextMeter meter;
        QString expected;
    } meters[] = {
        { { 50, 200, u"low"_qs }, u"25% used \u00B7 low"_qs },
        // Truncated, and not clamped above 100.
        { { 199, 200, u"high"_qs }, u"99% used \u00B7 high"_qs },
        { { 150, 100, u"over"_qs }, u"150% used \u00B7 over"_qs },
        { { 50, 0, u"low"_qs }, u"Unavailable (secondary)"_qs },
        { { 50, -5, u"low"_qs }, u"Unavailable (secondary)"_qs },
    };
    for (const auto &c : meters)
        EXPECT_EQ(sessionPanelValue(rows(std::nullopt, std::nullopt, c.meter), u"Context"_qs), c.expected);
}

TEST(ClassicSessionPanels, GoalBlockClampsTheBarAndWordsTheGoal)
{
    // Rows with a percentage print that number, the others their text, so "Progress=0" is the bar
    // and "Goal=..." the sentence.
    const auto values = [](const SessionGoal &goal) {
        QStringList out;
        for (const ClassicText::ProgressRow &row : ClassicText::goalProgressRows(goal, {}))
            out.append(row.label + u'=' + (row.percent ? QString::number(*row.percent) : row.value));
        return out;
    };
    // The clamp reaches the sentence as well as the bar: -5 reads 0 in both. With neither
    // objective nor status the sentence falls back to the word "Goal".
    SessionGoal low;
    low.percentComplete = -5;
    EXPECT_EQ(values(low), (QStringList{ u"Progress=0"_qs, u"Goal=Goal \u2014 0%"_qs }));
    SessionGoal high;
    high.percentComplete = 250;
    high.objective = u"Ship the parser"_qs;
    EXPECT_EQ(values(high), (QStringList{ u"Progress=100"_qs, u"Goal=Ship the parser \u2014 100%"_qs }));
    // No percentage means no bar row, and a goal without any text reads "Set".
    SessionGoal bare;
    EXPECT_EQ(values(bare), QStringList{ u"Goal=Set"_qs });
    // A status equal to the objective gets no row of its own.
    SessionGoal same;
    same.objective = u"Fix"_qs;
    same.status = u"Fix"_qs;
    EXPECT_EQ(values(same), QStringList{ u"Goal=Fix"_qs });
    // With no objective the status stands in as the goal's text, and its own row still shows.
    SessionGoal statusOnly;
    statusOnly.status = u"active"_qs;
    EXPECT_EQ(values(statusOnly), (QStringList{ u"Goal=active"_qs, u"Status=active"_qs }));
}

// The goals section shows what the agent reports of its goal and to-do list
// even while the project has no goals of its own, and nothing once both go.
TEST(ClassicSessionPanels, TheGoalBlockNeedsNoGoalsOfTheProject)
{
    ReviewFixture f;
    ClassicWindowModel window;
    ClassicInspectorModel inspector;
    window.setModelObject(f.model.get());
    inspector.setWindow(&window);
    inspector.setModelObject(f.model.get());
    f.selectProject(f.addRepository(u"atlas"_qs));
    // Guards the premise: with goals in the project, the rows below could come from there.
    ASSERT_TRUE(f.model->objectives().isEmpty());
    const auto labels = [&] {
        QStringList out;
        for (const QVariant &row : inspector.progressRows())
            out.append(row.toMap().value(u"label"_qs).toString());
        return out;
    };
    EXPECT_TRUE(labels().isEmpty());

    // The list keeps the order given; a completed entry is not moved behind one in progress.
    f.model->setSessionTodos({ SessionTodo{ u"write the lexer"_qs, u"completed"_qs, {} },
                               SessionTodo{ u"wire the parser"_qs, u"in_progress"_qs, {} } });
    EXPECT_EQ(labels(), (QStringList{ u"write the lexer"_qs, u"wire the parser"_qs }));
    SessionGoal goal;
    goal.objective = u"Ship the parser"_qs;
    goal.percentComplete = 40;
    f.model->setSessionGoal(goal);
    EXPECT_EQ(labels(), (QStringList{ u"Progress"_qs, u"Goal"_qs, u"write the lexer"_qs, u"wire the parser"_qs }));

    f.model->setSessionGoal(std::nullopt);
    f.model->setSessionTodos({});
    EXPECT_TRUE(labels().isEmpty());
    // The window is a plain local here, with no fixture destructor to wait for its work.
    letClassicWorkEnd(window);
}

// A capture refused for the running shell offers the close, which stops the
// shell, says so in its transcript and then captures.
TEST(ClassicShellCapture, ClosingTheShellNotesItInTheTranscriptThenCaptures)
{
    ShellCaptureFixture f;
    const auto shell = f.runningShell();
    ASSERT_TRUE(shell->isRunning());
    f.inspector.capture();
    // Waits for the error and for the end of the work together, so the checks below see the final
    // state of the refused capture.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->changesError().has_value() && !f.model->changesWorking(); }));
    EXPECT_TRUE(f.model->changesError()->startsWith(u"Capture failed: "_qs));
    EXPECT_FALSE(f.model->currentSnapshot().has_value());
    ASSERT_TRUE(spinEventsUntil([&] { return f.inspector.showsCloseTerminal(); }));

    f.closeAndCapture();
    EXPECT_EQ(f.model->changesError(), std::nullopt);
    EXPECT_FALSE(shell->isRunning());
    EXPECT_FALSE(shell->hasActiveWriter());
    // Must be fatal, since last() may not be called on an empty list.
    ASSERT_FALSE(shell->lines().isEmpty());
    EXPECT_EQ(shell->lines().last().text, projectShellCapture::closedNote);
    ASSERT_TRUE(f.model->currentSnapshot().has_value());
    EXPECT_EQ(f.model->currentSnapshot()->projectID, f.project.id);
    ASSERT_TRUE(spinEventsUntil([&] { return !f.inspector.showsCloseTerminal(); }));
}

// Each case spoils one condition, then takes the same close-and-capture path.
TEST(ClassicShellCapture, RefusalsCaptureNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(ShellCaptureFixture &)> set;
        QString sentence;
    };
    const Case cases[] = {
        { "a shell that does not stop",
          [](ShellCaptureFixture &f) {
              // Never started, only flagged as having a writer, so there is no process whose end
              // would clear the flag.
              const auto stuck = std::make_shared<ProjectTerminalSession>();
              stuck->setHasActiveWriter(true);
              f.model->modifyTerminalSessions([&](TerminalSessions &t) { t.insert(f.project.id, stuck); });
          },
          u"did not stop"_qs },
        { "a live turn of the project",
          [](ShellCaptureFixture &f) {
              f.model->setLiveTurnId(u"t"_qs);
              f.model->setLiveTurnOrigin(TaskIdentity{ f.project.id, Uuid::create(), {} });
          },
          u"running work"_qs },
        { "another project selected while the shell stops",
          [](ShellCaptureFixture &f) {
              const auto shell = f.runningShell();
              // The switch lands once the stop has begun, while the close waits for it.
              QObject::connect(shell.get(), &ProjectTerminalSession::stateChanged, f.model.get(), [&f, s = shell.get()] {
                  // The check on the selection makes the switch happen once, however often the
                  // state changes.
                  if (s->isStopping() && f.model->selectedID() == f.project.id)
                      f.model->setSelectedID(f.other.id);
              });
          },
          u"selected project changed"_qs },
    };
    for (const Case &c : cases) {
        // A fresh fixture per case, so no turn, shell or error carries over.
        ShellCaptureFixture f;
        c.set(f);
        f.closeAndCapture();
        ASSERT_TRUE(f.model->changesError().has_value()) << c.name;
        EXPECT_TRUE(f.model->changesError()->startsWith(u"Capture failed: "_qs)) << c.name;
        EXPECT_TRUE(f.model->changesError()->contains(c.sentence)) << c.name << ": " << f.model->changesError()->toStdString();
        EXPECT_FALSE(f.model->currentSnapshot().has_value()) << c.name;
        // The store is asked too, since a snapshot could have been saved without becoming the
        // current one.
        EXPECT_TRUE(await(f.model->snapshotStore()->snapshots(f.project.id)).isEmpty()) << c.name;
    }
}
