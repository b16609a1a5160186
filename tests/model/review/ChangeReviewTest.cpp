/*
 * Drives the model's change review against real git repositories: captures, the live diff and its
 * notice, approvals, and the recipe loaded from recorded runs. A capture puts a snapshot under
 * review; the diff, the approval and the live match then belong to that snapshot and its project.
 * Several tests start a task, change the selection or the model before waiting for it, and then
 * check what the late result wrote, so the order of start, change and wait must be kept. After an
 * edit on disk the tests run a capture, refresh or reload before reading the state that depends on
 * it.
 */
#include "model/ReviewTestSupport.h"
#include "support/GitCommandHold.h"

#include "core/git/ReviewRecords.h"
#include "core/git/VerificationService.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Gives the full commit hash without the line end git prints; the notice shows its first eight
// characters, which the caller cuts.
QString head(const QString &repo)
{
    return QString::fromUtf8(git(repo, { u"rev-parse"_qs, u"HEAD"_qs }).out).trimmed();
}

// Begins with a blank because it is joined straight onto the shortened commit hash.
const QString kLiveSentence = u" — working-tree bytes, not frozen content."_qs;

} // namespace

TEST(ChangeReview, CaptureSelectsTheNewSnapshotItsFirstFileAndItsDiff)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/b.txt"_qs, "two\nmore\n");
    writeFile(p.canonicalRoot + u"/new.txt"_qs, "fresh\n");
    // Planted so that the later check for no error proves a successful capture clears an old one.
    f.model->setChangesError(u"old failure"_qs);

    const ChangeSnapshot s = f.capture();
    EXPECT_EQ(f.model->changeSnapshots().front().id, s.id);
    EXPECT_EQ(f.model->selectedFilePath(), u"b.txt"_qs) << "files are in path order";
    EXPECT_EQ(f.model->changesError(), std::nullopt);
    EXPECT_EQ(f.model->snapshotCaptureInFlight(), 0);
    EXPECT_TRUE(f.model->diffTextMatchesSelection());
    EXPECT_TRUE(f.model->diffText().contains(u"+more"_qs)) << f.model->diffText().toStdString();
    EXPECT_EQ(f.model->diffNotice(), u"Live diff against baseline "_qs + head(p.canonicalRoot).left(8) + kLiveSentence);
    // The answer carries the snapshot's ID, so a match found for another snapshot would not
    // compare equal.
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ s.id, true }));

    // An untracked file, also outside the snapshot's list, loads as added lines.
    f.model->selectFile(u"new.txt"_qs);
    // There is no task to wait for here, so the event loop is spun until the loaded diff names the
    // new path.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->loadedDiff().path == u"new.txt"_qs; }));
    EXPECT_TRUE(f.model->diffText().contains(u"+fresh"_qs));

    // A clean tree gives a snapshot without files: no file selected.
    git(p.canonicalRoot, { u"add"_qs, u"-A"_qs });
    commitAll(p.canonicalRoot, u"second"_qs);
    f.capture();
    EXPECT_EQ(f.model->selectedFilePath(), std::nullopt);
    EXPECT_EQ(f.model->loadedDiff(), (LoadedDiff{ std::nullopt, QString() }));
    EXPECT_EQ(f.model->diffNotice(), std::nullopt);
}

// The project's folder moved away while Corvel runs: a capture says the
// folder is missing, as sending does, and stores no snapshot.
TEST(ChangeReview, ACaptureInAFolderMovedAwaySaysTheFolderIsMissing)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/b.txt"_qs, "two\nmore\n");
    f.capture();
    ASSERT_TRUE(QDir().rename(p.canonicalRoot, p.canonicalRoot + u"-moved"_qs));

    // failureOf hands back the exception the task ended with, or null when it ended normally.
    const auto failure = failureOf(f.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(VudavUserMessage::describe(failure), u"This project's folder is missing ("_qs + p.canonicalRoot
                                                           + u"). Locate it, or remove the project from Corvel."_qs);
    EXPECT_EQ(f.model->snapshotCaptureInFlight(), 0);
    // The one snapshot is from the capture before the move. It is read from the store, so a record
    // written by the failed capture would show.
    EXPECT_EQ(await(f.model->snapshotStore()->snapshots(p.id)).size(), 1);
    // The failed capture must not bring the folder back at its old path.
    EXPECT_FALSE(QFileInfo::exists(p.canonicalRoot));
}

TEST(ChangeReview, TheCaveatSaysWhenHeadMovedOrTheTreeDiffers)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "changed\n");
    const ChangeSnapshot s = f.capture();
    // The notice names the commit the snapshot was taken against. A later commit does not change
    // that, so this opening serves both checks below.
    const QString first = u"Live diff against baseline "_qs + s.baselineCommit.left(8) + kLiveSentence;
    const QString treeSentence = u"Tree differs from the captured snapshot — approval is revoked until recapture."_qs;

    writeFile(p.canonicalRoot + u"/a.txt"_qs, "changed again\n");
    wait(f.model->reloadDiff());
    EXPECT_EQ(f.model->diffNotice(), first + u" "_qs + treeSentence);

    // The commit holds "changed again" while the snapshot holds "changed", so HEAD has moved and
    // the tree still differs. Both sentences are due, the one about HEAD first.
    const QString moved = commitAll(p.canonicalRoot, u"moved"_qs);
    wait(f.model->reloadDiff());
    EXPECT_EQ(f.model->diffNotice(), first + u" HEAD moved since capture (now "_qs + moved.left(8)
                                             + u") — re-baseline or recapture to review the current comparison. "_qs
                                             + treeSentence);
}

TEST(ChangeReview, LateResultsNeverReachAnotherProject)
{
    ReviewFixture f;
    const ProjectRecord a = f.addRepository(u"alpha"_qs);
    const ProjectRecord b = f.addRepository(u"beta"_qs);
    f.selectProject(a);
    writeFile(a.canonicalRoot + u"/a.txt"_qs, "edited\n");

    // The capture is under way when the user moves to beta.
    auto capturing = f.model->captureChanges(CommandOrigin::Toolbar, Uuid::create());
    // Nothing is waited for between the start of the capture and the switch, so the capture has to
    // finish with beta selected.
    f.model->clearChangesForProjectNavigation();
    f.model->setSelectedID(b.id);
    wait(std::move(capturing));
    EXPECT_TRUE(f.model->changeSnapshots().isEmpty());
    EXPECT_EQ(f.model->currentSnapshotID(), std::nullopt);
    EXPECT_EQ(f.model->selectedFilePath(), std::nullopt);
    EXPECT_EQ(f.model->snapshotCaptureInFlight(), 0);

    // Back on alpha, the snapshot taken meanwhile is listed and selected.
    f.selectProject(a);
    // The late capture was still stored; what it had to leave alone was the state shown for beta.
    ASSERT_EQ(f.model->changeSnapshots().size(), 1);
    EXPECT_EQ(f.model->currentSnapshot()->projectID, a.id);
    EXPECT_EQ(f.model->selectedFilePath(), u"a.txt"_qs);

    // A diff load and a refresh that were running for alpha write nothing
    // once beta is selected; neither does a change of root under the same id.
    f.model->selectFile(u"a.txt"_qs);
    auto refreshing = f.model->refreshChanges();
    f.model->clearChangesForProjectNavigation();
    f.model->setSelectedID(b.id);
    wait(std::move(refreshing));
    // Gives the diff load started by selectFile a turn, so that a late write would be visible in
    // the checks below.
    QCoreApplication::processEvents();
    wait(f.model->reloadDiff());
    EXPECT_EQ(f.model->loadedDiff(), (LoadedDiff{ std::nullopt, QString() }));
    EXPECT_TRUE(f.model->changeSnapshots().isEmpty());
    EXPECT_EQ(f.model->currentApproval(), std::nullopt);

    f.selectProject(a);
    auto approvalState = f.model->refreshApprovalState();
    // The ID stays the same while the root becomes beta's, so a guard that compares project IDs
    // alone would not notice that the running refresh is out of date.
    f.model->modifyProjects([&](ProjectList &list) {
        for (ProjectRecord &r : list)
            if (r.id == a.id)
                r.canonicalRoot = b.canonicalRoot;
    });
    auto refreshingAgain = f.model->refreshChanges();
    wait(std::move(approvalState));
    wait(std::move(refreshingAgain));
    ASSERT_EQ(f.model->changeSnapshots().size(), 1) << "the list read before the root changed stays as it was";
}

TEST(ChangeReview, WritersRefuseTheCaptureAndTheCounterComesBack)
{
    ReviewFixture f;
    const ProjectRecord a = f.addRepository(u"alpha"_qs);
    const ProjectRecord b = f.addRepository(u"beta"_qs);
    f.selectProject(a);
    // Counts in the store rather than in the model's list, so a refused capture that still wrote a
    // record is caught.
    const auto snapshotsInStore = [&] { return await(f.model->snapshotStore()->snapshots(a.id)).size(); };

    // set puts the model into a blocking state and reset takes it out again, so one case does not
    // leak into the next. refused says whether the capture must fail in that state.
    struct Case
    {
        const char *name;
        std::function<void(CorvelModel &)> set;
        std::function<void(CorvelModel &)> reset;
        bool refused;
    };
    // One writing shell serves two cases; the project ID it is filed under decides whether it
    // stands in the way of alpha's capture.
    const auto shell = std::make_shared<ProjectTerminalSession>();
    shell->setHasActiveWriter(true);
    // A live turn or a shell blocks the project it belongs to. A check run and a rewind are held
    // here without a project, so they block whichever one is selected. A live turn without an
    // origin blocks as well, since nothing shows that it belongs elsewhere.
    const Case cases[] = {
        { "live turn of the project", [&](CorvelModel &m) { m.setLiveTurnId(u"t"_qs); m.setLiveTurnOrigin(TaskIdentity{ a.id, Uuid::create(), {} }); },
          [](CorvelModel &m) { m.setLiveTurnId(std::nullopt); m.setLiveTurnOrigin(std::nullopt); }, true },
        { "live turn of another project", [&](CorvelModel &m) { m.setLiveTurnId(u"t"_qs); m.setLiveTurnOrigin(TaskIdentity{ b.id, Uuid::create(), {} }); },
          [](CorvelModel &m) { m.setLiveTurnId(std::nullopt); m.setLiveTurnOrigin(std::nullopt); }, false },
        { "live turn without origin", [](CorvelModel &m) { m.setLiveTurnId(u"t"_qs); },
          [](CorvelModel &m) { m.setLiveTurnId(std::nullopt); }, true },
        { "check run of any project", [](CorvelModel &m) { m.setVerificationInFlight(1); },
          [](CorvelModel &m) { m.setVerificationInFlight(0); }, true },
        { "rewind of any project", [](CorvelModel &m) { m.setCheckpointRestoring(true); },
          [](CorvelModel &m) { m.setCheckpointRestoring(false); }, true },
        { "the project's shell writing", [&](CorvelModel &m) { m.modifyTerminalSessions([&](TerminalSessions &t) { t.insert(a.id, shell); }); },
          [](CorvelModel &m) { m.setTerminalSessions({}); }, true },
        { "another project's shell writing", [&](CorvelModel &m) { m.modifyTerminalSessions([&](TerminalSessions &t) { t.insert(b.id, shell); }); },
          [](CorvelModel &m) { m.setTerminalSessions({}); }, false },
    };
    for (const Case &c : cases) {
        // Read again for each case, because an accepted capture adds a snapshot and moves the
        // starting count.
        const qsizetype before = snapshotsInStore();
        c.set(*f.model);
        const auto failure = failureOf(f.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
        c.reset(*f.model);
        // reset does not touch this counter, so zero here means captureChanges took its own count
        // back, also when it ended with an exception.
        EXPECT_EQ(f.model->snapshotCaptureInFlight(), 0) << c.name;
        if (c.refused) {
            EXPECT_TRUE(isError<SnapshotError>(failure, [](const SnapshotError &e) {
                return e.kind() == SnapshotError::Kind::WriterActiveMustStopFirst;
            })) << c.name;
            EXPECT_EQ(snapshotsInStore(), before) << c.name;
        } else {
            EXPECT_FALSE(failure) << c.name;
            EXPECT_EQ(snapshotsInStore(), before + 1) << c.name;
        }
    }

    // Goal acceptance refuses before counting; no project refuses after.
    f.model->setGoalAcceptanceInFlight(true);
    EXPECT_TRUE(isError<GoalAcceptanceError>(failureOf(f.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()))));
    // Cleared before the next step, or the same refusal would come first and hide the one for a
    // missing project.
    f.model->setGoalAcceptanceInFlight(false);
    f.model->setSelectedID(std::nullopt);
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf(f.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()))));
    EXPECT_EQ(f.model->snapshotCaptureInFlight(), 0);
}

TEST(ChangeReview, ApprovalHoldsOnlyWhileTheLiveTreeMatches)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    const ChangeSnapshot s = f.capture();
    EXPECT_EQ(f.model->currentApproval(), std::nullopt);
    EXPECT_FALSE(f.model->currentApprovalValid());

    // A name of nothing but white space is stored as an empty reviewer and does not stop the
    // approval.
    f.model->setReviewerName(u"  \n"_qs);
    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(f.model->currentApproval());
    EXPECT_EQ(f.model->currentApproval()->reviewer, QString());
    EXPECT_TRUE(f.model->currentApprovalValid());

    // The same tree captured again is approved by the same record.
    const ChangeSnapshot again = f.capture();
    // The ID is new and the approval still holds, so approvals are not matched by snapshot ID.
    EXPECT_NE(again.id, s.id);
    EXPECT_TRUE(f.model->currentApprovalValid());

    writeFile(p.canonicalRoot + u"/a.txt"_qs, "edited after approval\n");
    wait(f.model->refreshApprovalState());
    // The record of the approval stays after the edit. What falls is its validity, which also
    // needs the live tree to match.
    EXPECT_TRUE(f.model->currentApproval());
    EXPECT_FALSE(f.model->currentApprovalValid());
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ again.id, false }));

    // Without a snapshot nothing can be approved.
    f.model->setCurrentSnapshotID(std::nullopt);
    EXPECT_TRUE(isError<SnapshotStore::StoreError>(
            failureOf(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()))));
}

// Two checkouts carrying the same change have snapshots of the same content;
// approving it in one must not take the approval from the other.
TEST(ChangeReview, AnApprovalInAnotherProjectLeavesThisProjectsOwnApprovalStanding)
{
    ReviewFixture f;
    const ProjectRecord shop = f.addRepository(u"shop"_qs);
    const ProjectRecord copy = f.addRepository(u"copy"_qs);
    f.selectProject(shop);
    writeFile(shop.canonicalRoot + u"/a.txt"_qs, "the same change\n");
    const ChangeSnapshot ours = f.capture();
    f.model->setReviewerName(u"ana"_qs);
    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(f.model->currentApprovalValid());

    f.selectProject(copy);
    writeFile(copy.canonicalRoot + u"/a.txt"_qs, "the same change\n");
    const ChangeSnapshot theirs = f.capture();
    // The test rests on equal digests: with them, a lookup by content alone could return the
    // approval given in the other checkout.
    ASSERT_EQ(theirs.manifestDigest, ours.manifestDigest);
    f.model->setReviewerName(u"bo"_qs);
    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(f.model->currentApprovalValid());

    f.selectProject(shop);
    // Reads the approval again after the second one was stored, so the answer does not come from
    // state kept since the first approval.
    wait(f.model->refreshChanges());
    ASSERT_EQ(f.model->currentSnapshot()->id, ours.id);
    ASSERT_TRUE(f.model->currentApproval());
    EXPECT_EQ(f.model->currentApproval()->projectID, shop.id);
    EXPECT_EQ(f.model->currentApproval()->reviewer, u"ana"_qs);
    EXPECT_TRUE(f.model->currentApprovalValid());
}

// The review polls the approval state all the time; what the last comparison
// found must hold while the next one runs.
TEST(ChangeReview, TheLastLiveAnswerStandsUntilTheNextComparisonReplacesIt)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "first\n");
    // Two snapshots with different content are needed, because the last part puts the earlier one
    // back under review.
    const ChangeSnapshot first = f.capture();
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "second\n");
    const ChangeSnapshot second = f.capture();
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ second.id, true }));

    writeFile(p.canonicalRoot + u"/a.txt"_qs, "edited after capture\n");
    wait(f.model->refreshApprovalState());
    ASSERT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ second.id, false }));
    // Not waited for, so the next check reads the state while the comparison is still running.
    // Clearing the answer at the start of a refresh would make it fail there.
    auto poll = f.model->refreshApprovalState();
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ second.id, false }))
            << "a comparison under way keeps the mismatch it is about to confirm";
    wait(std::move(poll));
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ second.id, false }));

    // An answer about the snapshot reviewed before is no answer about this one.
    f.model->setCurrentSnapshotID(first.id);
    auto other = f.model->refreshApprovalState();
    // The answer at hand carries second's ID, so nothing is known about first until its own
    // comparison ends. That one then finds "edited after capture" where the snapshot holds
    // "first", hence false.
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), std::nullopt);
    wait(std::move(other));
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ first.id, false }));

    // A tree git cannot read any more leaves nothing known about it.
    files::removeAll(p.canonicalRoot + u"/.git"_qs);
    wait(f.model->refreshApprovalState());
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), std::nullopt);
    EXPECT_FALSE(f.model->currentApprovalValid());
}

// The review's poll may still be comparing the tree when the reviewer
// approves: what it read before the approval is older than the approval's
// own refresh, and must not take the approval back when it ends last.
TEST(ChangeReview, AnApprovalStandsWhenAPollStartedBeforeItEndsAfterIt)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    f.capture();
    f.model->setReviewerName(u"ana"_qs);
    ASSERT_FALSE(f.model->currentApprovalValid());

    // Stops the poll at its git rev-parse HEAD in this repository, which fixes the order of the
    // two refreshes instead of leaving it to timing.
    GitCommandHold hold(p.canonicalRoot, { u"rev-parse"_qs, u"HEAD"_qs });
    auto poll = f.model->refreshApprovalState();
    // The approval may start only once the poll is known to be held; otherwise the poll could
    // finish first and the test would prove nothing.
    ASSERT_TRUE(hold.waitUntilHeld());
    // The approval needs git as well. Commands that come later go through, while the poll's own
    // stays held.
    hold.letLaterOnesPass();
    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(f.model->currentApprovalValid());

    // The poll now ends last, with what it read before there was an approval. Writing that would
    // clear the approval just given.
    hold.release();
    wait(std::move(poll));
    EXPECT_TRUE(f.model->currentApprovalValid());
    ASSERT_TRUE(f.model->currentApproval());
    EXPECT_EQ(f.model->currentApproval()->reviewer, u"ana"_qs);
}

TEST(ChangeReview, RefreshKeepsTheSnapshotUnderReviewAndLoadsTheRecordedRecipeOnce)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    const ProjectRecord other = f.addRepository(u"other"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "x\n");
    const ChangeSnapshot s = f.capture();

    // A run written straight into the store, without a check being started. Its project, root,
    // baseline and digest are those of the snapshot. The arguments hold a blank and a single quote
    // so that the quoting further down is put to work.
    VerificationRun run;
    run.id = Uuid::create();
    run.projectID = p.id;
    run.repoRoot = p.canonicalRoot;
    run.baselineCommit = s.baselineCommit;
    run.snapshotDigest = s.manifestDigest;
    run.executable = u"env"_qs;
    run.argv = { u"a b"_qs, u"it's"_qs };
    await(f.model->snapshotStore()->recordRun(run));

    const quint64 generation = f.model->snapshotSelectionGeneration();
    // A path the snapshot does not list: a refresh that fell back to the first file would replace
    // it and be noticed.
    f.model->setSelectedFilePath(u"not-in-the-snapshot"_qs);
    f.model->setCurrentSnapshotID(s.id);
    EXPECT_EQ(f.model->snapshotSelectionGeneration(), generation) << "the same id is no change";
    wait(f.model->refreshChanges());
    EXPECT_EQ(f.model->currentSnapshotID(), s.id);
    EXPECT_EQ(f.model->selectedFilePath(), u"not-in-the-snapshot"_qs);
    // The recorded run is already in the store, but a refresh for the same recipe owner leaves the
    // recipe fields alone, so text typed there is not overwritten.
    EXPECT_EQ(f.model->recipeExecutable(), QString()) << "the owner did not change";

    // Going to the other project and back changes the recipe owner twice, and the second change
    // loads the recorded run.
    f.selectProject(other);
    EXPECT_EQ(f.model->recipeOwnerID(), other.id);
    f.selectProject(p);
    EXPECT_EQ(f.model->recipeExecutable(), u"env"_qs);
    // In shell quoting, a b becomes 'a b'. For it's, the quote is closed, an escaped quote is
    // added and the quote is opened again, giving 'it'\''s'. The next line parses the text back
    // into the same two arguments.
    EXPECT_EQ(f.model->recipeArguments(), u"'a b' 'it'\\''s'"_qs);
    EXPECT_EQ(parseRecipeArgv(f.model->recipeArguments()), run.argv);

    // A missing folder empties the review but keeps the selected path.
    f.model->setSelectedFilePath(u"a.txt"_qs);
    files::removeAll(p.canonicalRoot);
    wait(f.model->refreshChanges());
    EXPECT_TRUE(f.model->changeSnapshots().isEmpty());
    // The diff keeps its path with empty text, which differs from having no file selected, where
    // the path is missing too.
    EXPECT_EQ(f.model->loadedDiff(), (LoadedDiff{ u"a.txt"_qs, QString() }));
    EXPECT_EQ(f.model->selectedFilePath(), u"a.txt"_qs);
    EXPECT_EQ(f.model->recipeOwnerID(), std::nullopt);
}

// A diff or approval result computed for the snapshot that was under review
// when it started is dropped once another snapshot is under review.
TEST(ChangeReview, ResultsForASnapshotNoLongerUnderReviewAreDropped)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "approved\n");
    const ChangeSnapshot approved = f.capture();
    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    writeFile(p.canonicalRoot + u"/b.txt"_qs, "later\n");
    const ChangeSnapshot later = f.capture();
    // later also contains b.txt, so the approval of the first snapshot does not cover it. Without
    // this, an approval found at the end would say nothing about late results.
    ASSERT_FALSE(f.model->currentApproval());

    // Both tasks have to start while the approved snapshot is under review; the switch to later
    // comes after them and before the waits.
    f.model->setCurrentSnapshotID(approved.id);
    auto approval = f.model->refreshApprovalState();
    f.model->setSelectedFilePath(u"a.txt"_qs);
    auto diff = f.model->reloadDiff();
    // Same project and file; only the snapshot under review changes.
    f.model->setCurrentSnapshotID(later.id);
    // A marker text set after the diff load began. If the late result were written, it would
    // replace "kept".
    f.model->setLoadedDiff(LoadedDiff{ u"a.txt"_qs, u"kept"_qs });
    wait(std::move(approval));
    wait(std::move(diff));
    EXPECT_FALSE(f.model->currentApproval()) << "the earlier snapshot's approval was not written";
    EXPECT_FALSE(f.model->currentSnapshotLiveMatches());
    EXPECT_EQ(f.model->loadedDiff(), (LoadedDiff{ u"a.txt"_qs, u"kept"_qs }));
}
