#include "model/LiveTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "core/git/WorktreeService.h"
#include "core/store/TeamTaskStore.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "model/team/TeamErrors.h"
#include "ui/agents/TeamViewModel.h"
#include "ui/agents/VudavAgents.h"
#include "ui/agents/VudavAgentsScreenModel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

ObservedAgent screenAgent(const char *id, const char *status, std::optional<const char *> turn, double at,
                          const char *label = nullptr)
{
    return ObservedAgent{ QString::fromLatin1(id), turn ? std::optional(QString::fromLatin1(*turn)) : std::nullopt,
                          QString::fromLatin1(status), QString::fromLatin1(label ? label : id),
                          Date::fromReferenceSeconds(at) };
}

QStringList screenIDs(const QList<ObservedAgent> &agents)
{
    QStringList ids;
    for (const ObservedAgent &a : agents)
        ids.append(a.id);
    return ids;
}

// Task worktrees "one" to "four" made, in that order, in the project
// selected.
QList<TaskWorktree> makeFourWorktrees(ReviewFixture &f)
{
    QList<TaskWorktree> made;
    for (const char *slug : { "one", "two", "three", "four" })
        made.append(wait(f.model->createWorktree(QString::fromLatin1(slug), std::nullopt, CommandOrigin::Toolbar, Uuid::create())));
    return made;
}

} // namespace

// --- Helpers --------------------------------------------------------------------------------

TEST(VudavAgents, WireStatusesMapAfterTrimmingAndLowerCasing)
{
    const std::pair<const char *, VudavStatus> cases[] = {
        { "  RUNNING\n", VudavStatus::running }, { "in_progress", VudavStatus::running },
        { "In Progress", VudavStatus::unknown }, { "stopped", VudavStatus::unknown },
        { "", VudavStatus::unknown },             { "queued", VudavStatus::planning },
        { "needs_input", VudavStatus::waitingOnYou }, { "Done", VudavStatus::succeeded },
        { "errored", VudavStatus::failed },       { "canceled", VudavStatus::cancelled },
        { "interrupted", VudavStatus::interrupted }, { "not-run", VudavStatus::notRun },
        { "stale", VudavStatus::stale },
    };
    for (const auto &[wire, status] : cases)
        EXPECT_EQ(VudavAgents::statusForWire(QString::fromLatin1(wire)), status) << wire;
    EXPECT_TRUE(VudavAgents::isLiveStatus(VudavStatus::planning));
    EXPECT_FALSE(VudavAgents::isLiveStatus(VudavStatus::failed));
}

TEST(VudavAgents, GroupsPutTheLiveTurnFirstThenTheLatestAndSortAgentsOldestFirst)
{
    const QList<ObservedAgent> agents = {
        screenAgent("a", "running", "t-old-123456789", 10), screenAgent("b", "done", std::nullopt, 50),
        screenAgent("c", "running", "t-live", 5),           screenAgent("d", "done", "t-old-123456789", 3),
        screenAgent("e", "running", "t-live", 5),           screenAgent("f", "done", "t-mid", 20),
    };
    const QList<VudavAgentGroup> groups = VudavAgents::groups(agents, QStringLiteral("t-live"), QString());
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].id, QStringLiteral("t-live"));
    EXPECT_EQ(groups[0].title, QStringLiteral("Live turn"));
    EXPECT_TRUE(groups[0].isLiveTurn);
    // Equal times keep the order the agents were seen in.
    EXPECT_EQ(screenIDs(groups[0].agents), (QStringList{ QStringLiteral("c"), QStringLiteral("e") }));
    EXPECT_EQ(groups[1].id, QStringLiteral("earlier"));
    EXPECT_EQ(groups[1].title, QStringLiteral("Earlier"));
    EXPECT_EQ(groups[2].title, QStringLiteral("Turn t-mid"));
    EXPECT_EQ(groups[3].title, QStringLiteral("Turn t-old-12"));
    EXPECT_EQ(screenIDs(groups[3].agents), (QStringList{ QStringLiteral("d"), QStringLiteral("a") }));
    EXPECT_EQ(groups[0].liveCount(), 2);
    // Its turn ended: "a" still reported running is at work no more.
    EXPECT_EQ(groups[3].liveCount(), 0);
    EXPECT_TRUE(VudavAgents::groups({}, std::nullopt, QString()).isEmpty());

    // What a child's status reads as, and whether it can still be reached.
    const struct
    {
        ObservedAgent agent;
        std::optional<QString> liveTurn;
        VudavStatus shown;
        bool active;
    } standing[] = {
        { agents[2], QStringLiteral("t-live"), VudavStatus::running, true },
        { agents[0], QStringLiteral("t-live"), VudavStatus::unknown, false },
        { agents[2], std::nullopt, VudavStatus::unknown, false },
        { agents[3], QStringLiteral("t-old-123456789"), VudavStatus::succeeded, false },
        { screenAgent("n", "waiting", std::nullopt, 1), QStringLiteral("t-live"), VudavStatus::waitingOnYou, true },
        { screenAgent("n", "waiting", std::nullopt, 1), std::nullopt, VudavStatus::unknown, false },
    };
    for (const auto &c : standing) {
        SCOPED_TRACE(c.agent.id.toStdString() + " " + c.liveTurn.value_or(u"none"_qs).toStdString());
        EXPECT_EQ(VudavAgents::statusOf(c.agent, c.liveTurn), c.shown);
        EXPECT_EQ(VudavAgents::isActive(c.agent, c.liveTurn), c.active);
    }

    // A title match keeps its group whole; elsewhere only matching agents stay.
    QList<ObservedAgent> named = agents;
    named[0].label = QStringLiteral("fixer");
    const auto filtered = VudavAgents::filtered(VudavAgents::groups(named, QStringLiteral("t-live"), QStringLiteral("Fix the build")),
                                                QStringLiteral("  FIX "));
    ASSERT_EQ(filtered.size(), 2);
    EXPECT_EQ(filtered[0].agents.size(), 2);
    EXPECT_EQ(screenIDs(filtered[1].agents), QStringList{ QStringLiteral("a") });

    // A label spelt with a decomposed accent is found by the composed one.
    named[0].label = QStringLiteral("re\u0301sume\u0301 writer");
    const auto accented = VudavAgents::filtered(VudavAgents::groups(named, QStringLiteral("t-live"), QStringLiteral("Fix the build")),
                                                QStringLiteral("R\u00C9SUM\u00C9"));
    ASSERT_EQ(accented.size(), 1);
    EXPECT_EQ(screenIDs(accented[0].agents), QStringList{ QStringLiteral("a") });
}

TEST(VudavAgents, TextsOfSpendDurationAndDialogs)
{
    EXPECT_EQ(VudavAgents::spendLine(std::nullopt), QStringLiteral("Tokens unavailable"));
    TurnSpend spend;
    spend.totalTokens = 999;
    EXPECT_EQ(VudavAgents::spendLine(spend), QStringLiteral("999 tokens"));
    spend.totalTokens = 12345;
    spend.costUSD = 0.42;
    EXPECT_EQ(VudavAgents::spendLine(spend), QStringLiteral("12.3k tokens \u00b7 $0.42"));

    const std::pair<qint64, const char *> durations[] = { { -5, "-5 ms" }, { 420, "420 ms" }, { 999, "999 ms" },
                                                          { 2500, "2.5 s" }, { 59999, "59.9 s" }, { 60000, "1m 0s" },
                                                          { 125000, "2m 5s" } };
    for (const auto &[ms, text] : durations)
        EXPECT_EQ(VudavAgents::duration(ms), QString::fromLatin1(text)) << ms;

    EXPECT_EQ(VudavAgents::stopAllTitle(1), QStringLiteral("Stop 1 running agent?"));
    EXPECT_EQ(VudavAgents::stopAllTitle(0), QStringLiteral("Stop 0 running agents?"));
    EXPECT_EQ(VudavAgents::removeCleanTitle(1), QStringLiteral("Remove 1 unbound worktree?"));
    EXPECT_EQ(VudavAgents::removeCleanTitle(2), QStringLiteral("Remove 2 unbound worktrees?"));
    const QStringList eight{ "a", "b", "c", "d", "e", "f", "g", "h" };
    EXPECT_EQ(VudavAgents::removeCleanMessage(eight.mid(0, 5)),
              QStringLiteral("Removes a, b, c, d, e. Checkouts with uncommitted changes are refused and kept."));
    EXPECT_EQ(VudavAgents::removeCleanMessage(eight),
              QStringLiteral("Removes a, b, c, d, e and 3 more. Checkouts with uncommitted changes are refused and kept."));
    EXPECT_EQ(VudavAgents::bulkFailureSummary(QStringLiteral("Stop failed for "), { QStringLiteral("b"), QStringLiteral("d") }, 5),
              QStringLiteral("Stop failed for 2 of 5 agents: b, d. Retry those agents individually."));
    EXPECT_EQ(VudavAgents::bulkFailureSummary(QStringLiteral("Stop failed for "), { QStringLiteral("b") }, 2,
                                              QStringLiteral("Stop refused: gone.")),
              QStringLiteral("Stop failed for 1 of 2 agents: b. Stop refused: gone. Retry those agents individually."));
}

// --- The screen's view-model ------------------------------------------------------------------

namespace {

struct AgentsScreen : ::testing::Test
{
    AgentsScreen() { screen.setModelObject(f.model.get()); }
    ModelFixture f;
    VudavAgentsScreenModel screen;
};

} // namespace

TEST_F(AgentsScreen, TheLayoutIsWideFrom1280AndWideningClosesTheFloatingInspector)
{
    EXPECT_TRUE(screen.wide()); // not measured yet
    screen.setOfferedWidth(1279);
    EXPECT_FALSE(screen.wide());
    screen.toggleCompactInspector();
    EXPECT_EQ(screen.inspectorButtonTitle(), QStringLiteral("Hide inspector"));
    screen.setOfferedWidth(1280);
    EXPECT_TRUE(screen.wide());
    EXPECT_FALSE(screen.showingCompactInspector());
    screen.setOfferedWidth(900);
    EXPECT_EQ(screen.inspectorButtonTitle(), QStringLiteral("Show inspector"));
}

TEST_F(AgentsScreen, CountsSelectionAndTheCapsuleFollowTheGroups)
{
    EXPECT_TRUE(screen.isIdleAndEmpty());
    EXPECT_EQ(screen.countPill(), QStringLiteral("0 agents \u00b7 0 running"));
    EXPECT_FALSE(screen.stopAllEnabled());
    f.model->setLiveTurnId(QStringLiteral("t-live"));
    EXPECT_FALSE(screen.isIdleAndEmpty());
    EXPECT_EQ(screen.parentDetail(), QStringLiteral("Turn t-live \u00b7 0 children"));

    f.model->setObservedAgents({ screenAgent("a", "running", "t-live", 1, "Ann"), screenAgent("b", "failed", "t-live", 2, "Ben"),
                                 screenAgent("c", "completed", "t-old", 3, "Cy") });
    EXPECT_EQ(screen.countPill(), QStringLiteral("3 agents \u00b7 1 running"));
    EXPECT_EQ(screen.countPillAccessible(), QStringLiteral("3 agents, 1 running"));
    // Message all and Stop all reach only what still runs: a failed or
    // finished child can take neither.
    EXPECT_TRUE(screen.messageAllEnabled());
    EXPECT_EQ(screenIDs(screen.liveAgents()), QStringList{ QStringLiteral("a") });
    EXPECT_EQ(screen.stopAllTitleText(), QStringLiteral("Stop 1 running agent?"));
    screen.messageAll();
    EXPECT_EQ(screenIDs(*screen.messageTargets()), QStringList{ QStringLiteral("a") });
    EXPECT_EQ(screen.messageTitle(), QStringLiteral("Message Ann"));
    screen.cancelMessage();
    {
        const ObservedAgentList all = f.model->observedAgents();
        f.model->setObservedAgents({ all.at(1), all.at(2) });
        EXPECT_FALSE(screen.messageAllEnabled());
        screen.messageAll();
        EXPECT_FALSE(screen.messageSheetShown());
        f.model->setObservedAgents(all);
    }

    // No pick: the first agent of the first group.
    EXPECT_EQ(screen.selectedAgent()->id, QStringLiteral("a"));
    EXPECT_EQ(screen.feedTitle(), QStringLiteral("Live feed \u00b7 Ann"));
    EXPECT_EQ(screen.selectedAgentView().value(QStringLiteral("capsule")).toString(), QStringLiteral("Child 1 of 2"));
    EXPECT_EQ(screen.parentDetail(), QStringLiteral("Turn t-live \u00b7 2 children"));

    // Picking a child of an earlier turn moves the focus group there.
    screen.selectAgent(QStringLiteral("c"));
    EXPECT_EQ(screen.focusGroup()->id, QStringLiteral("t-old"));
    EXPECT_EQ(screen.parentDetail(), QStringLiteral("Turn t-live \u00b7 1 child"));
    EXPECT_EQ(screen.childCards().first().toMap().value(QStringLiteral("accessibleName")).toString(),
              QStringLiteral("Child 1 of 1: Cy, Succeeded"));

    // Filtered out, the pick stays but has no group and no position to show.
    screen.setFilter(QStringLiteral("ann"));
    EXPECT_EQ(screen.selectedAgent()->id, QStringLiteral("c"));
    EXPECT_FALSE(screen.focusGroup());
    EXPECT_FALSE(screen.selectedAgentView().value(QStringLiteral("capsuleShown")).toBool());
    EXPECT_EQ(screen.selectedAgentView().value(QStringLiteral("parent")).toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(screen.treeEmptyText(), QStringLiteral("No agents match the filter."));
}

// A child still at work in the running turn, whatever the host calls its
// state, can be reached: one it interrupted stays alive for a follow-up
// note, and one whose state Corvel cannot read is not taken for finished.
// The running count stays with the statuses that read as running.
TEST_F(AgentsScreen, AChildAtWorkInTheRunningTurnCanBeReachedWhateverItsStatusReads)
{
    f.model->setLiveTurnOrigin(TaskIdentity{ Uuid::create(), Uuid::create(), QStringLiteral("session-1") });
    f.model->setLiveTurnId(QStringLiteral("t"));
    const struct
    {
        const char *status;
        bool reachable;
    } cases[] = {
        { "running", true },    { " RUNNING\n", true },  { "waiting", true },  { "queued", true },
        { "interrupted", true }, { "unknown", true },    { "thinking", true }, { "In Progress", true },
        { "completed", false },  { "Completed", false }, { "done", false },    { "ok", false },
        { "failed", false },     { "errored", false },   { "cancelled", false }, { "Stopped", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        f.model->setObservedAgents({ screenAgent("a", c.status, "t", 1, "Ann"), screenAgent("b", "running", "t", 2, "Ben") });
        screen.selectAgent(QStringLiteral("a"));
        EXPECT_EQ(screen.selectedAgentView().value(QStringLiteral("controllable")).toBool(), c.reachable);
        EXPECT_EQ(screen.selectedAgentView().value(QStringLiteral("controlsNote")).toString().isEmpty(), c.reachable);
        EXPECT_EQ(screenIDs(screen.liveAgents()),
                  c.reachable ? (QStringList{ QStringLiteral("a"), QStringLiteral("b") }) : QStringList{ QStringLiteral("b") });
        EXPECT_EQ(screen.stopAllTitleText(), c.reachable ? QStringLiteral("Stop 2 running agents?") : QStringLiteral("Stop 1 running agent?"));
        const bool reads = VudavAgents::isLiveStatus(VudavAgents::statusForWire(QString::fromLatin1(c.status)));
        EXPECT_EQ(screen.countPill(), reads ? QStringLiteral("2 agents \u00b7 2 running") : QStringLiteral("2 agents \u00b7 1 running"));
    }

    // Its turn over, none of them is reachable.
    f.model->setObservedAgents({ screenAgent("a", "interrupted", "t", 1, "Ann"), screenAgent("b", "thinking", "t", 2, "Ben") });
    f.model->setLiveTurnId(QStringLiteral("t-next"));
    EXPECT_TRUE(screen.liveAgents().isEmpty());
    EXPECT_FALSE(screen.selectedAgentView().value(QStringLiteral("controllable")).toBool());
}

TEST_F(AgentsScreen, TheTimelineMergesChildrenAndStepsNewestFirstChildrenWinningTies)
{
    f.model->setLiveTurnId(QStringLiteral("t"));
    f.model->setObservedAgents({ screenAgent("a", "running", "t", 100), screenAgent("b", "done", "t", 50) });
    ThoughtRow row;
    row.id = QStringLiteral("a");
    row.turnId = QStringLiteral("t");
    row.label = QStringLiteral("grep");
    row.startedAt = Date::fromReferenceSeconds(100);
    row.outcome = ThoughtRow::Outcome::succeeded;
    row.durationMs = 2500;
    row.done = true;
    f.model->setThoughtRows({ row });
    QStringList ids;
    for (const QVariant &entry : screen.timelineEntries())
        ids.append(entry.toMap().value(QStringLiteral("id")).toString());
    EXPECT_EQ(ids, (QStringList{ QStringLiteral("agent-a"), QStringLiteral("feed-a"), QStringLiteral("agent-b") }));
    ASSERT_EQ(screen.feedRows().size(), 1);
    EXPECT_EQ(screen.feedRows().first().toMap().value(QStringLiteral("statusText")).toString(), QStringLiteral("Succeeded \u00b7 2.5 s"));
}

TEST_F(AgentsScreen, ABulkMessageThatFailsNamesEveryRefusedAgentWithTheReasonAndTheSheetClosesFirst)
{
    f.model->setObservedAgents({ screenAgent("a", "running", "t", 1, "Ann"), screenAgent("b", "running", "t", 2, "Ben") });
    f.model->setLiveTurnOrigin(TaskIdentity{ Uuid::create(), Uuid::create(), QStringLiteral("session-1") });
    f.model->setLiveTurnId(QStringLiteral("t"));
    screen.messageAll();
    screen.setMessageBody(QStringLiteral("  \n "));
    EXPECT_FALSE(screen.sendEnabled());
    screen.sendMessageDraft();
    EXPECT_TRUE(screen.messageSheetShown());
    screen.setMessageBody(QStringLiteral(" check the logs "));
    const auto targets = *screen.messageTargets();
    screen.cancelMessage();

    // The turn ended meanwhile: every send is refused, and the reason says why.
    f.model->setLiveTurnId(std::nullopt);
    f.model->setLiveTurnOrigin(std::nullopt);
    EXPECT_FALSE(screen.messageAllEnabled());
    EXPECT_FALSE(screen.stopAllEnabled());
    wait(screen.sendMessageTask(targets, QStringLiteral("check the logs")));
    EXPECT_EQ(f.model->agentError(), QStringLiteral("Message failed for 2 of 2 agents: Ann, Ben. No live turn \u2014 children "
                                                    "belong to a running turn. Retry those agents individually."));
    // One agent's refusal is its own sentence, not a count of one.
    wait(screen.sendMessageTask({ targets.first() }, QStringLiteral("check the logs")));
    EXPECT_EQ(f.model->agentError(), QStringLiteral("No live turn \u2014 children belong to a running turn."));
}

TEST_F(AgentsScreen, ANoteWrittenWhileItsTurnEndedIsNotSentIntoTheTurnThatRunsNow)
{
    // The sheet was opened for Ann while her turn ran in one chat.
    f.model->setObservedAgents({ screenAgent("a", "running", "t-1", 1, "Ann") });
    f.model->setLiveTurnOrigin(TaskIdentity{ Uuid::create(), Uuid::create(), QStringLiteral("session-1") });
    f.model->setLiveTurnId(QStringLiteral("t-1"));
    screen.selectAgent(QStringLiteral("a"));
    screen.messageSelected();
    const auto targets = *screen.messageTargets();
    screen.cancelMessage();

    // Her turn ended and another chat's turn started before Send.
    f.model->setLiveTurnOrigin(TaskIdentity{ Uuid::create(), Uuid::create(), QStringLiteral("session-2") });
    f.model->setLiveTurnId(QStringLiteral("t-2"));
    f.model->setObservedAgents({ screenAgent("a", "running", "t-1", 1, "Ann"), screenAgent("b", "running", "t-2", 2, "Ben") });
    const QString dispatched = f.model->lastDispatch();
    wait(screen.sendMessageTask(targets, QStringLiteral("check the logs")));
    EXPECT_EQ(f.model->lastDispatch(), dispatched) << "nothing was asked of the other turn's session";
    EXPECT_EQ(f.model->agentError(),
              QStringLiteral("Its turn has ended \u2014 Message, Interrupt and Stop work only while the turn runs."));
    EXPECT_TRUE(f.model->actingAgentIDs().isEmpty());
}

TEST_F(AgentsScreen, AResumeThatFailsSaysWhatWasMissing)
{
    const QString id = QStringLiteral("s-resume-notice");
    // A terminal that notes the script it was given, one line a start.
    const QString started = f.dir.file(QStringLiteral("terminal-starts"));
    const QString terminal = f.dir.file(QStringLiteral("terminal"));
    writeFile(terminal, ("#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + started + "'\n").toUtf8());
    ::chmod(QFile::encodeName(terminal).constData(), 0755);
    const QString missingTerminal = f.dir.file(QStringLiteral("no-such-terminal"));
    const auto starts = [&] { return QString::fromUtf8(readFile(started)).split(u'\n', Qt::SkipEmptyParts); };
    const struct
    {
        const char *muse;
        bool terminal;
        const char *notice;
    } cases[] = {
        { "", true, "Could not resume s-resume-notice \u2014 muse not found." },
        // muse is there; the terminal is what could not be started.
        { "/opt/muse/bin/muse", false, "Could not resume s-resume-notice \u2014 the terminal could not be opened." },
        { "/opt/muse/bin/muse", true, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.muse);
        f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), QString::fromLatin1(c.muse));
        f.model->preferences().setString(CorvelModel::terminalEmulatorKey, c.terminal ? terminal : missingTerminal);
        wait(screen.resumeSessionTask(id));
        EXPECT_EQ(screen.cliNoticeText(), QString::fromUtf8(c.notice));
    }
    ASSERT_TRUE(spinEventsUntil([&] { return QFile::exists(started); }));

    // A session folder whose name could change what the command does is
    // never handed over, and muse is not what is missing then.
    wait(screen.resumeSessionTask(QStringLiteral("s-1; rm -rf ~")));
    EXPECT_EQ(screen.cliNoticeText(),
              QStringLiteral("Could not resume s-1; rm -rf ~ \u2014 its id cannot be passed to muse."));
    // One more start that does reach the terminal: once it is noted, a start
    // for the refused id would have been noted too.
    wait(screen.resumeSessionTask(id));
    ASSERT_TRUE(spinEventsUntil([&] { return starts().size() >= 2; }));
    const QStringList scripts = starts();
    EXPECT_EQ(scripts.size(), 2);
    for (const QString &script : scripts)
        EXPECT_TRUE(script.endsWith(QStringLiteral("/corvel-resume-") + id + QStringLiteral(".command"))) << script.toStdString();
    QFile::remove(PrivateTemp::base() + QStringLiteral("/corvel-resume-") + id + QStringLiteral(".command"));
}

TEST(AgentsScreenWorktrees, RemovingUnboundStopsAtTheFirstRefusalAndNeverTouchesABoundOne)
{
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(QStringLiteral("shop"));
    f.selectProject(project);
    const QList<TaskWorktree> made = makeFourWorktrees(f);
    // "four" (listed last, by branch) becomes bound; "three" has uncommitted changes.
    QList<TaskWorktree> listed = f.model->worktrees();
    ASSERT_EQ(listed.size(), 4);
    const TaskWorktree bound = made[3];
    await(f.model->store()->addProject(QStringLiteral("bound"), bound.path));
    f.loadProjects();
    writeFile(made[2].path + QStringLiteral("/a.txt"), "changed\n");

    VudavAgentsScreenModel screen;
    screen.setModelObject(f.model.get());
    EXPECT_EQ(screen.unboundWorktrees().size(), 3);
    EXPECT_EQ(screen.removeCleanTitleText(), QStringLiteral("Remove 3 unbound worktrees?"));
    wait(screen.removeCleanTask());
    // Listed by branch: four, one, three, two. "one" goes, "three" refuses, "two" is not reached.
    EXPECT_FALSE(QFile::exists(made[0].path));
    EXPECT_TRUE(QFile::exists(made[2].path));
    EXPECT_TRUE(QFile::exists(made[1].path));
    EXPECT_TRUE(QFile::exists(bound.path));
    EXPECT_TRUE(f.model->worktreeError()->startsWith(QStringLiteral("Remove failed: "))) << f.model->worktreeError()->toStdString();
    EXPECT_FALSE(f.model->worktreeWorking());

    // Removing a clean one keeps its branch, with the notice that says so.
    wait(screen.removeWorktreeTask(made[1].path));
    EXPECT_FALSE(QFile::exists(made[1].path));
    EXPECT_EQ(f.model->worktreeNotice(),
              QStringLiteral("Worktree removed. Its branch is kept \u2014 delete it with git branch -D when done."));
    EXPECT_TRUE(QString::fromUtf8(git(project.canonicalRoot, { QStringLiteral("branch"), QStringLiteral("--list"), made[1].branch }).out)
                        .contains(made[1].branch));
}

TEST(AgentsScreenWorktrees, ABranchNamedToPassForAnotherShowsItsHiddenCharacters)
{
    // The agent works in the worktree and may name its branch: a
    // right-to-left override would turn the rest of the row, and of the
    // sentence that lists what Remove all clean takes away, around.
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(QStringLiteral("shop"));
    f.selectProject(project);
    const TaskWorktree tree = wait(f.model->createWorktree(QStringLiteral("one"), std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    const RunResult renamed = git(tree.path, { QStringLiteral("branch"), QStringLiteral("-m"), u"corvel/fix-\u202Eyrtne"_qs });
    ASSERT_EQ(renamed.status, 0) << renamed.err.toStdString();
    wait(f.model->refreshWorktrees());

    VudavAgentsScreenModel screen;
    screen.setModelObject(f.model.get());
    const QString shown = u"corvel/fix-\u27E8U+202E\u27E9yrtne"_qs;
    const QVariantList rows = screen.worktreeRows();
    ASSERT_EQ(rows.size(), 1);
    const QVariantMap row = rows.first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("branch")).toString(), shown);
    EXPECT_EQ(row.value(QStringLiteral("pillAccessible")).toString(), shown + QStringLiteral(", clean"));
    EXPECT_EQ(screen.removeCleanMessageText(),
              QStringLiteral("Removes ") + shown + QStringLiteral(". Checkouts with uncommitted changes are refused and kept."));
    // The checkout itself is still the one the row acts on.
    EXPECT_EQ(row.value(QStringLiteral("path")).toString(), tree.path);

    // The branch a new worktree starts from is the project's current one.
    const RunResult switched = git(project.canonicalRoot, { QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), u"fix-\u202Eniam"_qs });
    ASSERT_EQ(switched.status, 0) << switched.err.toStdString();
    wait(f.model->refreshBranch());
    ASSERT_EQ(f.model->selectedBranch(), u"fix-\u202Eniam"_qs);
    EXPECT_EQ(screen.newWorktreeNote(), u"Branches from fix-\u27E8U+202E\u27E9niam as corvel/<name>."_qs);
}

TEST(AgentsScreenWorktrees, ACheckoutDeletedByHandCountsAsRemoved)
{
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(QStringLiteral("shop"));
    f.selectProject(project);
    const QList<TaskWorktree> made = makeFourWorktrees(f);
    VudavAgentsScreenModel screen;
    screen.setModelObject(f.model.get());
    const QString removed = QStringLiteral("Worktree removed. Its branch is kept \u2014 delete it with git branch -D when done.");
    const auto recorded = [&](const QString &path) {
        return QString::fromUtf8(git(project.canonicalRoot, { QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain") }).out)
                .contains(path);
    };

    // Listed by branch: four, one, three, two. The person deletes "one" in a
    // terminal while the list still shows it.
    ASSERT_TRUE(QDir(made[0].path).removeRecursively());
    wait(screen.removeWorktreeTask(made[0].path));
    EXPECT_FALSE(f.model->worktreeError()) << f.model->worktreeError()->toStdString();
    EXPECT_EQ(f.model->worktreeNotice(), removed);
    EXPECT_FALSE(recorded(made[0].path));
    EXPECT_EQ(git(project.canonicalRoot, { QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"), made[0].branch }).status, 0)
            << "the branch stays";

    // Removing every clean one goes on past a checkout already gone.
    ASSERT_TRUE(QDir(made[2].path).removeRecursively());
    ASSERT_EQ(screen.unboundWorktrees().size(), 3);
    wait(screen.removeCleanTask());
    EXPECT_FALSE(f.model->worktreeError()) << f.model->worktreeError()->toStdString();
    for (const TaskWorktree &w : made) {
        EXPECT_FALSE(QFile::exists(w.path)) << w.branch.toStdString();
        EXPECT_FALSE(recorded(w.path)) << w.branch.toStdString();
    }
    EXPECT_TRUE(f.model->worktrees().isEmpty());

    // A locked checkout keeps git's record of it when its folder goes (a
    // drive not mounted just now): that is no removal.
    const TaskWorktree locked = wait(f.model->createWorktree(QStringLiteral("locked"), std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(git(project.canonicalRoot, { QStringLiteral("worktree"), QStringLiteral("lock"), locked.path }).status, 0);
    ASSERT_TRUE(QDir(locked.path).removeRecursively());
    wait(screen.removeWorktreeTask(locked.path));
    ASSERT_TRUE(f.model->worktreeError());
    EXPECT_TRUE(f.model->worktreeError()->startsWith(QStringLiteral("Remove failed: "))) << f.model->worktreeError()->toStdString();
    EXPECT_NE(f.model->worktreeNotice(), removed);
    EXPECT_TRUE(recorded(locked.path));
}

TEST(AgentsScreenWorktrees, TheNewWorktreeSheetNamesTheBranchCheckedOutInATerminalMeanwhile)
{
    ReviewFixture f;
    // git itself answers which branch is checked out.
    const ProjectRecord project = f.addRepository(QStringLiteral("shop"));
    f.selectProject(project);
    const QString before = *f.model->selectedBranch();
    VudavAgentsScreenModel screen;
    screen.setModelObject(f.model.get());
    ASSERT_EQ(screen.newWorktreeNote(), QStringLiteral("Branches from ") + before + QStringLiteral(" as corvel/<name>."));

    // Outside Corvel, the person starts a branch of their own.
    const RunResult switched = git(project.canonicalRoot, { QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"),
                                                            QStringLiteral("feature") });
    ASSERT_EQ(switched.status, 0) << switched.err.toStdString();

    screen.beginNewWorktree();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->runningBackgroundWork() == 0; }));
    EXPECT_EQ(screen.newWorktreeNote(), QStringLiteral("Branches from feature as corvel/<name>."));

    // What the sheet said is what the worktree starts from.
    screen.setWorktreeSlug(QStringLiteral("from-feature"));
    wait(screen.createWorktreeTask());
    ASSERT_FALSE(f.model->worktreeError()) << f.model->worktreeError()->toStdString();
    EXPECT_TRUE(f.model->worktreeNotice()->contains(QStringLiteral("committed state of feature only")))
            << f.model->worktreeNotice()->toStdString();
}

// git may take its time over a new checkout (the repository's own checkout
// hook runs): a failure it ends in is told in the project it was asked in,
// not in the one the person has opened meanwhile.
TEST(AgentsScreenWorktrees, ACreateThatFailsAfterTheProjectChangedIsToldInItsOwnProject)
{
    ReviewFixture f;
    const ProjectRecord shop = f.addRepository(QStringLiteral("shop"));
    const ProjectRecord other = f.addRepository(QStringLiteral("other"));
    const QString go = f.outside + QStringLiteral("/go");
    ReviewFixture::writeScriptFile(shop.canonicalRoot + QStringLiteral("/.git/hooks/post-checkout"),
                                   QStringLiteral("i=0\nwhile [ ! -f '%1' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                                  "exit 1\n")
                                           .arg(go)
                                           .toUtf8());
    f.selectProject(shop);
    VudavAgentsScreenModel screen;
    screen.setModelObject(f.model.get());
    screen.beginNewWorktree();
    screen.setWorktreeSlug(QStringLiteral("slow"));
    auto creating = screen.createWorktreeTask();
    f.selectProject(other);
    writeFile(go, "");
    wait(std::move(creating));

    EXPECT_FALSE(f.model->worktreeError()) << f.model->worktreeError()->toStdString();
    f.selectProject(shop);
    ASSERT_TRUE(f.model->worktreeError());
    EXPECT_TRUE(f.model->worktreeError()->startsWith(QStringLiteral("Create failed: "))) << f.model->worktreeError()->toStdString();
}

// --- The team board's view-model ---------------------------------------------------------------

TEST(TeamViewModel, ShareReceipts)
{
    const std::tuple<int, int, const char *> cases[] = {
        { 0, 0, "No active teammates to share with." },
        { 0, 2, "Board was not shared. Check the Muse connection and retry." },
        { 1, 1, "Board shared with 1 teammate." },
        { 3, 3, "Board shared with 3 teammates." },
        { 2, 3, "Board shared with 2 of 3 teammates. Retry the failed messages individually." },
    };
    for (const auto &[sent, targets, text] : cases)
        EXPECT_EQ(TeamViewModel::shareReceipt(sent, targets), QString::fromUtf8(text)) << sent << "/" << targets;
}

// The target picker names a session as the Agents screen does: by its name,
// or by when it was last updated; its id is only the short suffix.
TEST(TeamViewModel, TheTargetPickerNamesAnUnnamedSessionByItsLastUpdate)
{
    CommandFixture f;
    TempDir logs;
    const auto writeLog = [&](const QString &id, const QByteArray &content) {
        const QString folder = logs.file(QStringLiteral("2026/12/14/") + id);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/session.jsonl");
        writeFile(path, content);
        const time_t updated = time_t(f.clock.now().toQDateTime().toSecsSinceEpoch());
        struct timespec times[2] = { { updated, 0 }, { updated, 0 } };
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    };
    writeLog(QStringLiteral("0198c0d2-aaaa-bbbb-cccc-123456789abc"), "{}\n");
    writeLog(QStringLiteral("named"), "{\"type\":\"rename\",\"payload\":{\"new_name\":\"Release notes\"}}\n");
    f.model->setCliSessionRootOverride(QUrl::fromLocalFile(logs.path()));
    wait(f.model->refreshCLISessions());
    ASSERT_EQ(f.model->cliSessions().size(), 2);

    TeamViewModel board;
    board.setModelObject(f.model.get());
    QStringList titles;
    for (const QVariant &row : board.sessions())
        titles << row.toMap().value(QStringLiteral("title")).toString();
    titles.sort();
    const QString time = QLocale().toString(f.clock.now().toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
    EXPECT_EQ(titles, (QStringList{ QStringLiteral("Release notes (named)"), QStringLiteral("Today ") + time + QStringLiteral(" (0198c0d2)") }));
}

TEST(TeamViewModel, AddsClearTheFieldsAndAReloadFailureIsNotCalledARefusal)
{
    CommandFixture f;
    const ProjectRecord project = f.addFolderProject(QStringLiteral("alpha"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    TeamViewModel board;
    board.setModelObject(f.model.get());

    board.setTaskTitle(QStringLiteral("Ship"));
    board.setTaskFiles(QStringLiteral(" a.c , ,b.c,"));
    wait(board.changeTask(QStringLiteral("Add refused: "), [](CorvelModel &m) -> QCoro::Task<void> {
        auto adding = m.addTeamTask(QStringLiteral("   "), {}, CommandOrigin::Sidebar, Uuid::create());
        co_await adding;
    }));
    EXPECT_TRUE(board.note()->startsWith(QStringLiteral("Add refused: "))) << board.note()->toStdString();

    // The fields empty at once; the stored task is read back into the board.
    board.addTask();
    EXPECT_TRUE(board.taskTitle().isEmpty());
    EXPECT_TRUE(board.taskFiles().isEmpty());
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->teamTasks().size() == 1; }));
    EXPECT_EQ(f.model->teamTasks().first().files, (QStringList{ QStringLiteral("a.c"), QStringLiteral("b.c") }));

    // Sending to no session words the refusal and keeps the text.
    board.setMessageText(QStringLiteral("hello"));
    board.sendMessage();
    EXPECT_EQ(board.note(), QStringLiteral("Nothing was sent: the message has no target session."));
    EXPECT_EQ(board.messageText(), QStringLiteral("hello"));
}

// A change pressed just before the window closes ends before the model goes:
// it neither resumes into a closed model nor is lost from the board's file.
TEST(TeamViewModel, ChangesInFlightEndBeforeTheModelCloses)
{
    CommandFixture f;
    const ProjectRecord project = f.addFolderProject(QStringLiteral("alpha"));
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    TeamViewModel board;
    board.setModelObject(f.model.get());
    board.setTaskTitle(QStringLiteral("Ship"));
    board.addTask();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->teamTasks().size() == 1; }));
    const Uuid id = f.model->teamTasks().first().id;

    board.claim(id.text(), QStringLiteral("You"));
    board.move(id.text(), QStringLiteral("done"));
    board.setTaskTitle(QStringLiteral("Test"));
    board.addTask();
    f.releaseModel();
    spinEventsFor(200);

    TeamTaskStore stored(f.dir.path());
    const QList<TeamTask> tasks = await(stored.tasks(project.id));
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks.first().status, TeamTaskStatus::Done);
    EXPECT_EQ(tasks.last().title, QStringLiteral("Test"));
}

// Refresh pressed again while a slow read of the inbox still runs: the board
// stays busy until the last read has answered, whichever read ends first, and
// the listing shown is the last read's, never an earlier one answering late.
TEST(TeamViewModel, AnEarlierInboxReadNeitherEndsTheSpinnerOfALaterOneNorReplacesItsListing)
{
    LiveFixture f;
    f.model->setSecretRedaction(std::make_shared<ScriptedSecrets>());
    TeamViewModel board;
    board.setModelObject(f.model.get());
    // Every state the board shows, in order.
    QList<std::pair<bool, QString>> shown;
    QObject::connect(&board, &TeamViewModel::changed, [&] { shown.append({ board.inboxWorking(), board.inbox() }); });
    const auto press = [&](const QString &gate, const char *line) {
        f.scenario(QByteArray::fromStdString(
                Json{ { "sessionMessage", { { "list", { { "waitForFile", gate.toStdString() }, { "lines", { line } } } } } } }
                        .dump()));
        board.refreshInbox();
        ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(QStringLiteral("waiting ") + gate); }));
        EXPECT_TRUE(board.inboxWorking());
    };
    const auto open = [&](const QString &gate) { writeFile(gate, "open"); };
    const auto settled = [&](const QString &text) {
        return spinEventsUntil([&] { return !board.inboxWorking() && board.inbox() == text; });
    };

    // The earlier read ends first: the later one still runs.
    press(f.dir.file(QStringLiteral("g1")), "first");
    press(f.dir.file(QStringLiteral("g2")), "second");
    shown.clear();
    open(f.dir.file(QStringLiteral("g1")));
    open(f.dir.file(QStringLiteral("g2")));
    ASSERT_TRUE(settled(QStringLiteral("second")));
    for (const auto &[working, text] : std::as_const(shown).first(shown.size() - 1))
        EXPECT_TRUE(working) << "idle with " << text.toStdString() << " while the later read ran";

    // The later read ends first: the earlier one's late listing is older.
    press(f.dir.file(QStringLiteral("g3")), "third");
    press(f.dir.file(QStringLiteral("g4")), "fourth");
    open(f.dir.file(QStringLiteral("g4")));
    ASSERT_TRUE(settled(QStringLiteral("fourth")));
    open(f.dir.file(QStringLiteral("g3")));
    spinEventsFor(500);
    EXPECT_FALSE(board.inboxWorking());
    EXPECT_EQ(board.inbox(), QStringLiteral("fourth"));
}
