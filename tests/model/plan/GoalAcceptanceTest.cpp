/*
 * Exercises goal acceptance in the model from both sides: one approved, checked snapshot that must
 * go through, and the refusals that must leave the goal untouched. GoalFixture carries a goal as
 * far as the Verifying state, and the tests then disturb one part of that state, expect a
 * particular refusal kind, and restore it. The case tables share one fixture per test, so each
 * change needs an undo that fully reverses it. The last test also holds git back, so that changes
 * land while an acceptance is suspended rather than before it starts.
 */
#include "model/ReviewTestSupport.h"

#include "core/store/ObjectiveStore.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Matches on the kind alone; the wording shown to the user is pinned separately in
// RefusalSentences.
bool refusedAs(std::exception_ptr e, GoalAcceptanceError::Kind kind)
{
    return isError<GoalAcceptanceError>(e, [kind](const GoalAcceptanceError &g) { return g.kind() == kind; });
}

} // namespace

TEST(GoalAcceptance, RefusalsClearTheFlagAndASecondAcceptanceLeavesTheFirstAlone)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    // Created but never queued or executed, so it exists in the store without being ready for
    // acceptance.
    const Objective drafted = await(f.model->objectiveStore()->createObjective(p.id, u"Goal"_qs, u"Do it"_qs));

    using K = GoalAcceptanceError::Kind;
    EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(Uuid::create())), K::wrongTask)) << "no such objective";
    EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(drafted.id)), K::wrongTask)) << "not verifying";
    EXPECT_FALSE(f.model->goalAcceptanceInFlight());

    // Setting the flag by hand stands in for an acceptance already under way. The same drafted
    // goal that gave wrongTask above now gives workStillActive, which shows that the flag is
    // tested before the goal's state.
    f.model->setGoalAcceptanceInFlight(true);
    EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(drafted.id)), K::workStillActive));
    // A refused call must not clear a flag it did not set, or a third call could start beside the
    // first.
    EXPECT_TRUE(f.model->goalAcceptanceInFlight()) << "the running acceptance keeps its flag";
    f.model->setGoalAcceptanceInFlight(false);

}

TEST(GoalAcceptance, RefusalSentences)
{
    using K = GoalAcceptanceError::Kind;
    const std::pair<K, QString> sentences[] = {
        { K::wrongTask, u"Open the task that executed this goal."_qs },
        { K::workStillActive, u"Wait for the current work to finish."_qs },
        { K::missingSnapshot, u"Capture the completed changes first."_qs },
        { K::snapshotTooOld, u"Recapture changes after this goal's execution."_qs },
        { K::checksNotPassed, u"Run checks on this snapshot and resolve any failure."_qs },
        { K::approvalNotCurrent, u"Review and approve the current snapshot first."_qs },
    };
    for (const auto &[kind, sentence] : sentences) {
        EXPECT_EQ(GoalAcceptanceError(kind).description(), sentence);
        // The same sentence must also survive the general route from a caught exception to user
        // text, not just the error's own description.
        EXPECT_EQ(VudavUserMessage::describe(std::make_exception_ptr(GoalAcceptanceError(kind))), sentence);
    }
}

namespace {

// A project whose goal the agent carried out in the open chat, with its
// changes captured, approved and checked: everything an acceptance needs.
struct GoalFixture : ReviewFixture
{
    ProjectRecord project;
    ProjectRecord other;
    Uuid thread;
    // A fresh id that belongs to no chat created here; the cases only need it to differ from
    // thread.
    Uuid otherThread = Uuid::create();
    Objective goal;
    ChangeSnapshot snapshot;
    // Kept as recorded by the real check run, so cases that replace the model's list can put it
    // back.
    VerificationRunList runs;

    GoalFixture()
    {
        project = addRepository(u"shop"_qs);
        other = addRepository(u"other"_qs);
        // The test target succeeds as long as no file named fail exists in the project root, so
        // the run started below passes. Committing the Makefile first keeps it out of the
        // uncommitted changes, leaving a.txt as the agent's work.
        writeFile(project.canonicalRoot + u"/Makefile"_qs, "test:\n\t@test ! -e fail\n");
        commitAll(project.canonicalRoot, u"make"_qs);
        selectProject(project);
        model->conversationStore()->appendToProject(project.id.text(), ChatMessage::Role::User, u"do the goal"_qs);
        model->refreshChat();
        // Needs the message and refresh above: without an open chat, value() throws and the
        // fixture cannot be built.
        thread = model->activeChatID().value();

        const auto objectives = model->objectiveStore();
        goal = await(objectives->createObjective(project.id, u"Goal"_qs, u"Do it"_qs));
        await(objectives->transition(goal.id, ObjectiveState::Queued));
        // Records the open chat as the one that executed the goal, which is why switching chats
        // later gives wrongTask. After this step the goal is Verifying, as the tests assert.
        await(objectives->applyApprovedPlanExecution(goal.id, u"turn-1"_qs, thread, u"completed"_qs));

        // The change is written and captured only after the execution is recorded, because a
        // snapshot older than the execution has a refusal kind of its own, snapshotTooOld.
        writeFile(project.canonicalRoot + u"/a.txt"_qs, "done by the agent\n");
        snapshot = capture();
        wait(model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
        model->setRecipeExecutable(u"make"_qs);
        model->setRecipeArguments(u"test"_qs);
        wait(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 60));
        runs = model->verificationRuns();
    }

    // Reads the goal back from the store instead of the copy in goal, which was taken at creation
    // and still has the state from then. Throws if the goal no longer exists.
    Objective stored() { return await(model->objectiveStore()->objective(goal.id)).value(); }

};

} // namespace

TEST(GoalAcceptance, TheTaskThatRanTheGoalAcceptsItsApprovedCheckedSnapshot)
{
    GoalFixture f;
    // These three preconditions stop the test early, so a broken fixture is not mistaken for a
    // failed acceptance.
    ASSERT_EQ(f.stored().state, ObjectiveState::Verifying);
    ASSERT_TRUE(f.model->currentApprovalValid());
    ASSERT_EQ(f.model->verificationRuns().size(), 1);

    wait(f.model->acceptVerifiedGoal(f.goal.id));

    const Objective accepted = f.stored();
    EXPECT_EQ(accepted.state, ObjectiveState::Accepted);
    EXPECT_EQ(accepted.candidateSnapshotID, f.snapshot.id);
    EXPECT_EQ(accepted.acceptedSnapshotID, f.snapshot.id);
    EXPECT_EQ(accepted.verificationStatus, VerificationStatus::Passed);
    const auto listed = std::find_if(f.model->objectives().cbegin(), f.model->objectives().cend(),
                                     [&](const Objective &o) { return o.id == f.goal.id; });
    // Also guards the dereference of listed on the next line. The list is held by the model apart
    // from the store, so it has to be checked separately.
    ASSERT_NE(listed, f.model->objectives().cend()) << "the objective list was refreshed";
    EXPECT_EQ(listed->state, ObjectiveState::Accepted);
    EXPECT_FALSE(f.model->goalAcceptanceInFlight());
}

TEST(GoalAcceptance, RefusalsBeforeTheFirstWaitInTheirOrder)
{
    GoalFixture f;
    using K = GoalAcceptanceError::Kind;
    struct Case
    {
        const char *name;
        // Both run against the same fixture, so a reset that missed something would make the next
        // case fail for the wrong reason.
        std::function<void(GoalFixture &)> set, reset;
        K refusal;
    };
    // Cases with two faults pin the order of the tests. No open chat plus running checks gives
    // wrongTask, so the chat is looked at before running work; a message in flight plus no
    // snapshot gives workStillActive, so running work is looked at before the snapshot.
    const Case cases[] = {
        { "another project selected", [](GoalFixture &g) { g.model->setSelectedID(g.other.id); },
          [](GoalFixture &g) { g.model->setSelectedID(g.project.id); }, K::wrongTask },
        { "another chat open", [](GoalFixture &g) { g.model->setActiveChatID(g.otherThread); },
          [](GoalFixture &g) { g.model->setActiveChatID(g.thread); }, K::wrongTask },
        { "no chat open and checks running", [](GoalFixture &g) { g.model->setActiveChatID(std::nullopt); g.model->setVerificationInFlight(1); },
          [](GoalFixture &g) { g.model->setActiveChatID(g.thread); g.model->setVerificationInFlight(0); }, K::wrongTask },
        { "checks running", [](GoalFixture &g) { g.model->setVerificationInFlight(1); },
          [](GoalFixture &g) { g.model->setVerificationInFlight(0); }, K::workStillActive },
        { "a chat message in flight and no snapshot", [](GoalFixture &g) { g.model->setChatInflight(1); g.model->setCurrentSnapshotID(std::nullopt); },
          [](GoalFixture &g) { g.model->setChatInflight(0); g.model->setCurrentSnapshotID(g.snapshot.id); }, K::workStillActive },
        { "no snapshot", [](GoalFixture &g) { g.model->setCurrentSnapshotID(std::nullopt); },
          [](GoalFixture &g) { g.model->setCurrentSnapshotID(g.snapshot.id); }, K::missingSnapshot },
        { "the newest run failed though an older one passed",
          [](GoalFixture &g) {
              VerificationRun failed = g.model->verificationRuns().front();
              failed.id = Uuid::create();
              failed.result = VerificationResult::Failed;
              // The newest run goes at the front. The list becomes failed, then passed, and the
              // older pass must not make up for the newer failure.
              g.model->setVerificationRuns(VerificationRunList{ failed } + g.model->verificationRuns());
          },
          [](GoalFixture &g) { g.model->setVerificationRuns(g.runs); },
          K::checksNotPassed },
        { "the newest run started before the capture",
          [](GoalFixture &g) {
              VerificationRun early = g.model->verificationRuns().front();
              // Still a passing run, but dated one second before the snapshot was created, so its
              // result cannot vouch for what was captured.
              early.startedAt = g.snapshot.createdAt.addingSeconds(-1);
              g.model->setVerificationRuns({ early });
          },
          [](GoalFixture &g) { g.model->setVerificationRuns(g.runs); }, K::checksNotPassed },
    };
    for (const Case &c : cases) {
        c.set(f);
        EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(f.goal.id)), c.refusal)) << c.name;
        EXPECT_FALSE(f.model->goalAcceptanceInFlight()) << c.name;
        c.reset(f);
    }
    EXPECT_EQ(f.stored().state, ObjectiveState::Verifying);

    // A tree edited after approval and checks: the approval test comes first.
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "edited after approval\n");
    EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(f.goal.id)), K::approvalNotCurrent));
    // Putting the same bytes back is enough for the acceptance below to succeed with no new
    // approval or check run: the approval follows the content of the tree, not the fact that the
    // file was rewritten.
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "done by the agent\n");
    wait(f.model->acceptVerifiedGoal(f.goal.id));
    EXPECT_EQ(f.stored().state, ObjectiveState::Accepted) << "every refusal left the goal acceptable";
}

// What changes while the acceptance waits for the approval state, first before
// and then inside the command gate, is caught by the tests repeated after it.
TEST(GoalAcceptance, ChangesWhileItWaitsAreCaughtAfterEachWait)
{
    GoalFixture f;
    using K = GoalAcceptanceError::Kind;
    struct Case
    {
        const char *name;
        // False applies the change during the first approval test, true during the second one.
        bool insideTheGate;
        std::function<void(GoalFixture &)> change, undo;
        K refusal;
    };
    const QString a = f.project.canonicalRoot + u"/a.txt"_qs;
    // A replaced snapshot counts as wrongTask here, not missingSnapshot, since one is still
    // selected but it is no longer the one the acceptance began with.
    const Case cases[] = {
        { "chat switched", false, [](GoalFixture &g) { g.model->setActiveChatID(g.otherThread); },
          [](GoalFixture &g) { g.model->setActiveChatID(g.thread); }, K::wrongTask },
        { "project switched", false, [](GoalFixture &g) { g.model->setSelectedID(g.other.id); },
          [](GoalFixture &g) { g.model->setSelectedID(g.project.id); }, K::wrongTask },
        { "snapshot replaced", false, [](GoalFixture &g) { g.model->setCurrentSnapshotID(Uuid::create()); },
          [](GoalFixture &g) { g.model->setCurrentSnapshotID(g.snapshot.id); }, K::wrongTask },
        { "tree edited", false, [a](GoalFixture &) { writeFile(a, "edited meanwhile\n"); },
          [a](GoalFixture &) { writeFile(a, "done by the agent\n"); }, K::approvalNotCurrent },
        { "chat switched in the gate", true, [](GoalFixture &g) { g.model->setActiveChatID(g.otherThread); },
          [](GoalFixture &g) { g.model->setActiveChatID(g.thread); }, K::wrongTask },
        { "tree edited in the gate", true, [a](GoalFixture &) { writeFile(a, "edited meanwhile\n"); },
          [a](GoalFixture &) { writeFile(a, "done by the agent\n"); }, K::approvalNotCurrent },
        { "runs reloaded in the gate", true,
          [](GoalFixture &g) {
              // The copy still passes and differs only in its id, yet it is refused: the
              // acceptance holds on to the particular run it started from.
              VerificationRun again = g.model->verificationRuns().front();
              again.id = Uuid::create();
              g.model->setVerificationRuns({ again });
          },
          [](GoalFixture &g) { g.model->setVerificationRuns(g.runs); }, K::checksNotPassed },
    };
    // An approval test starts by clearing a live match made for another
    // snapshot, compares the live tree (where git is held) and ends by writing
    // its own match. Each case starts from one made for another snapshot, so
    // the first write is the first test under way. In the gate another such
    // match follows the first test's own, posted so that it lands before the
    // gate lets the command through: the fourth write is then the second test
    // under way.
    int writes = 0;
    bool insideTheGate = false;
    CorvelModel *model = f.model.get();
    const auto elsewhere = [model] { model->setCurrentSnapshotLiveMatches(SnapshotLiveMatch{ Uuid::create(), true }); };
    QObject::connect(model, &CorvelModel::currentSnapshotLiveMatchesChanged, [&writes, &insideTheGate, model, elsewhere] {
        // For a gate case the count runs: 1, the first test clears the seeded match; 2, it writes
        // its own; 3, this queued write; 4, the second test clears that. Queuing lets the second
        // write finish before the third begins.
        if (++writes == 2 && insideTheGate)
            QMetaObject::invokeMethod(model, elsewhere, Qt::QueuedConnection);
    });
    GitFilterHold git(f.outside + u"/held"_qs);
    git.hold(f.project.canonicalRoot);
    for (const Case &c : cases) {
        ASSERT_TRUE(f.model->currentSnapshotLiveMatches()) << c.name;
        // Order matters in these lines. The seeding write also reaches the handler above, so the
        // gate flag is off while it happens and the counter is zeroed afterwards; otherwise the
        // seed would be counted as the acceptance's first write.
        insideTheGate = false;
        elsewhere();
        writes = 0;
        insideTheGate = c.insideTheGate;
        git.close();
        // Taken relative to the runs so far, because earlier cases and their refreshes have
        // already used git.
        const int first = git.runs() + 1;
        std::exception_ptr failure;
        bool done = false;
        // Everything is passed as a parameter instead of captured. The closure is a temporary that
        // is gone after this statement, while the coroutine resumes later, and captures would then
        // dangle.
        auto running = [](CorvelModel &m, Uuid id, std::exception_ptr &out, bool &finished) -> QCoro::Task<void> {
            try {
                auto accepting = m.acceptVerifiedGoal(id);
                co_await accepting;
            } catch (...) {
                out = std::current_exception();
            }
            // Set on both paths, so the wait below also ends if the acceptance unexpectedly
            // succeeds.
            finished = true;
        }(*f.model, f.goal.id, failure, done);
        // Both conditions together mean the first approval test has begun and its git run is being
        // held, so the change cannot land too early or too late.
        ASSERT_TRUE(spinEventsUntil([&] { return writes == 1 && git.reached(first); })) << c.name;
        if (c.insideTheGate) {
            // Releases just the first run; the next one is held again, which stops the acceptance
            // inside its second approval test.
            git.letGo(first);
            ASSERT_TRUE(spinEventsUntil([&] { return writes == 4 && git.reached(first + 1); }))
                    << c.name << ": the second approval test";
        }
        c.change(f);
        git.open();
        ASSERT_TRUE(spinEventsUntil([&done] { return done; })) << c.name;
        EXPECT_TRUE(refusedAs(failure, c.refusal)) << c.name;
        EXPECT_FALSE(f.model->goalAcceptanceInFlight()) << c.name;
        c.undo(f);
        // Undoing the change does not by itself renew the live match, and the next case asserts
        // one before it seeds its own.
        wait(f.model->refreshApprovalState());
    }
    EXPECT_EQ(f.stored().state, ObjectiveState::Verifying);
}
