#include "model/ReviewTestSupport.h"

#include "core/process/BlockingPool.h"
#include "core/review/VudavReviewText.h"
#include "model/CorvelModel.h"
#include "ui/review/VudavApproveCardModel.h"
#include "ui/review/VudavReviewSession.h"
#include "ui/review/VudavShipCardModel.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace corvel;
using namespace corvel::test;

namespace {

const QString kNoSnapshot = u"Capture a snapshot first — there is nothing to approve."_qs;
const QString kNoReviewer = u"Enter a reviewer name — the approval records who approved it."_qs;

struct ApproveFixture : ReviewFixture
{
    ProjectRecord project = addRepository(u"shop"_qs);
    VudavReviewSessionStore store;
    VudavApproveCardModel card;

    ApproveFixture()
    {
        selectProject(project);
        card.setModelObject(model.get());
    }

    // What the window shell does whenever the review identity changes.
    void reconcile()
    {
        store.reconcile(VudavReviewIdentity::of(*model));
        card.setSharedSession(store.session());
    }
    ChangeSnapshot captureAndReconcile()
    {
        const ChangeSnapshot s = capture();
        reconcile();
        return s;
    }
    // A review opening on a snapshot taken before: the card is shown only
    // after the capture, so nothing has scanned it yet and an approval
    // waits on git's diffs.
    ChangeSnapshot captureUnseen()
    {
        card.setModelObject(nullptr);
        writeFile(project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
        const ChangeSnapshot s = capture();
        card.setModelObject(model.get());
        reconcile();
        return s;
    }
    bool settled()
    {
        return spinEventsUntil([&] {
            return !store.session()->approvalWorking()
                   && store.session()->requestState().kind != VudavSendState::Kind::sending;
        });
    }
    // The approvals in the snapshot store's file that bind to this snapshot.
    qsizetype approvalsRecorded(const ChangeSnapshot &s)
    {
        const QJsonArray all = QJsonDocument::fromJson(readFile(model->snapshotStore()->filePath()))
                                       .object()
                                       .value(u"approvals"_qs)
                                       .toArray();
        return std::count_if(all.begin(), all.end(), [&](const QJsonValue &a) {
            return a.toObject().value(u"snapshotDigest"_qs).toString() == s.manifestDigest;
        });
    }
};

} // namespace

TEST(ApproveCard, EachBlockerDisablesApprovalUntilExactlyOneApprovalIsRecordedForTheSnapshotSeen)
{
    ApproveFixture f;
    f.reconcile();
    EXPECT_EQ(f.card.approveBlocker(), kNoSnapshot);
    EXPECT_FALSE(f.card.requestEnabled());
    EXPECT_EQ(f.card.digestLine(), QString());

    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    const ChangeSnapshot s = f.captureAndReconcile();
    EXPECT_EQ(f.card.digestLine(), u"sha256 "_qs + VudavReviewText::hashBookends(s.manifestDigest));
    f.model->setReviewerName(u" \n "_qs);
    EXPECT_EQ(f.card.approveBlocker(), kNoReviewer) << "a name of only blanks is empty";
    EXPECT_EQ(f.card.approveTooltip(), kNoReviewer);

    // A tree that no longer matches blocks before the reviewer's name does.
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "edited after capture\n");
    wait(f.model->refreshApprovalState());
    EXPECT_EQ(f.card.approveBlocker(), u"The working tree no longer matches this snapshot — recapture, then approve."_qs);
    EXPECT_EQ(f.card.approvalView(), u"mismatch"_qs);
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    wait(f.model->refreshApprovalState());

    f.model->setReviewerName(u"Dora VEZ"_qs);
    EXPECT_EQ(f.card.approveBlocker(), std::nullopt);
    EXPECT_EQ(f.card.approveAccessibleValue(), u"Ready to approve"_qs);
    QSignalSpy approvals(f.model.get(), &CorvelModel::currentApprovalChanged);
    f.card.approve();
    f.card.approve();
    EXPECT_EQ(f.card.approveBlocker(), u"Approving…"_qs);
    EXPECT_EQ(f.card.blockerLine(), QString()) << "the working line stands in for the blocker";
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.approvalsRecorded(s), 1);
    EXPECT_EQ(approvals.count(), 1) << "a double click approves once";
    ASSERT_TRUE(f.model->currentApproval());
    EXPECT_EQ(f.model->currentApproval()->snapshotDigest, s.manifestDigest);
    EXPECT_EQ(f.model->currentApproval()->reviewer, u"Dora VEZ"_qs);
    EXPECT_EQ(f.card.approveBlocker(), u"This snapshot is already approved."_qs);
    EXPECT_TRUE(f.card.approvalLine().startsWith(u"Approved by Dora VEZ · "_qs)) << f.card.approvalLine().toStdString();
    EXPECT_EQ(f.model->changesError(), std::nullopt);
}

// The review screen compares the tree again every two seconds; an approval
// asked for while that runs must still see the mismatch found last time.
TEST(ApproveCard, AKnownMismatchRefusesTheApprovalWhileTheNextComparisonRuns)
{
    ApproveFixture f;
    f.model->setReviewerName(u"Dora VEZ"_qs);
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    const ChangeSnapshot s = f.captureAndReconcile();
    // Scanned before approving, so the approval checks the tree at once
    // rather than after the comparison below has come back.
    ASSERT_TRUE(spinEventsUntil([&] { return f.store.session()->partialScan().has_value(); }));

    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "edited after capture\n");
    wait(f.model->refreshApprovalState());
    auto poll = f.model->refreshApprovalState();
    EXPECT_EQ(f.card.approveBlocker(), u"The working tree no longer matches this snapshot — recapture, then approve."_qs);
    f.card.approve();
    EXPECT_EQ(f.model->changesError(),
              u"The working tree differs from this snapshot. Recapture to review and approve what is on disk now."_qs);
    ASSERT_TRUE(f.settled());
    wait(std::move(poll));
    EXPECT_EQ(f.approvalsRecorded(s), 0);
    EXPECT_EQ(f.model->currentApproval(), std::nullopt);
}

TEST(ApproveCard, PartiallyShownFilesMustBeAcknowledgedAndALaterOneUnticksTheBox)
{
    ApproveFixture f;
    f.model->setReviewerName(u"Dora VEZ"_qs);
    writeFile(f.project.canonicalRoot + u"/logo.bin"_qs, QByteArray("PNG\0\0\1binary", 13));
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    const ChangeSnapshot s = f.captureAndReconcile();

    ASSERT_TRUE(spinEventsUntil([&] { return f.card.partialPaths() == QStringList{ u"logo.bin"_qs }; }))
            << f.card.partialPaths().join(u',').toStdString();
    EXPECT_EQ(f.card.approveBlocker(), u"Tick the acknowledgement above: 1 file is only partially shown in this review."_qs);
    EXPECT_EQ(f.card.partialAcknowledgeText(), u"I understand 1 file is only partially shown"_qs);
    f.card.setPartialTicked(true);
    EXPECT_TRUE(f.card.partialTicked());
    EXPECT_EQ(f.card.approveBlocker(), std::nullopt);

    // A selected file whose loaded diff turns out cut off joins the list.
    f.model->setLoadedDiff(LoadedDiff{ u"a.txt"_qs, u"@@ -1 +1 @@\n-one\n+reviewed\n…(diff truncated: 5 bytes over the 200000-byte cap)"_qs });
    f.model->setSelectedFilePath(u"a.txt"_qs);
    EXPECT_EQ(f.card.partialPaths(), QStringList({ u"logo.bin"_qs, u"a.txt"_qs }));
    EXPECT_FALSE(f.card.partialTicked());
    EXPECT_EQ(f.card.partialWarningText().left(16), u"2 files are only"_qs);
    f.card.setPartialTicked(true);
    f.card.approve();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.approvalsRecorded(s), 1);
}

TEST(ApproveCard, TheSelectionRuleAddsOnlySnapshotFilesWithAMarkerOrASmallPartialDiff)
{
    const QString marker = u"\n…(diff truncated: 9 bytes over the 200000-byte cap)"_qs;
    const QString big = u"@@ -1 +1,400 @@\n"_qs + u"+line of text\n"_qs.repeated(400);
    EXPECT_TRUE(VudavApproveCardModel::selectedBodyIsPartial(big + marker));
    EXPECT_FALSE(VudavApproveCardModel::selectedBodyIsPartial(big + u"(binary file — content omitted)"_qs))
            << "over 4096 bytes without a marker only the scan can tell";
    EXPECT_TRUE(VudavApproveCardModel::selectedBodyIsPartial(u"(binary file — content omitted)"_qs));
    EXPECT_FALSE(VudavApproveCardModel::selectedBodyIsPartial(u"@@ -1 +1 @@\n-a\n+b"_qs));

    ApproveFixture f;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    f.captureAndReconcile();
    ASSERT_TRUE(f.settled());
    f.model->setLoadedDiff(LoadedDiff{ u"elsewhere.txt"_qs, big + marker });
    f.model->setSelectedFilePath(u"elsewhere.txt"_qs);
    EXPECT_EQ(f.card.partialPaths(), QStringList()) << "a file outside the snapshot is never added";
}

// The approval must still be waiting on the scan of partially shown files
// when the project changes. The card is shown only after the capture, as when
// the review opens on a snapshot taken before: nothing has scanned it yet, so
// the approval waits on git's diffs, and the switch comes before the event
// loop turns, so the scan's answer cannot have reached the approval yet.
TEST(ApproveCard, AnApprovalOvertakenByAProjectSwitchRecordsNothingAndShowsNoError)
{
    ApproveFixture f;
    const ProjectRecord other = f.addRepository(u"other"_qs);
    f.model->setReviewerName(u"Dora VEZ"_qs);

    const ChangeSnapshot s = f.captureUnseen();
    VudavReviewSession *old = f.store.session();
    ASSERT_FALSE(old->partialScan().has_value());

    f.card.approve();
    ASSERT_TRUE(old->approvalWorking());
    f.model->clearChangesForProjectNavigation();
    f.model->setSelectedID(other.id);
    f.reconcile();
    // The switch clears the review's error; this one is the new review's own.
    f.model->setChangesError(u"left by the other review"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return !old->approvalWorking(); }));
    EXPECT_EQ(f.approvalsRecorded(s), 0);
    EXPECT_EQ(f.model->changesError(), u"left by the other review"_qs);
    EXPECT_FALSE(old->isActive());
    EXPECT_NE(f.store.session(), old);
}

// The approval of the snapshot before belongs to it alone: a recapture of a
// changed tree never shows the new snapshot as approved, not even while the
// refresh after the capture is still on its way to the new approval state.
TEST(ApproveCard, ARecaptureNeverShowsTheNewSnapshotAsApprovedByTheApprovalBefore)
{
    ApproveFixture f;
    f.model->setReviewerName(u"Dora VEZ"_qs);
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    const ChangeSnapshot approved = f.captureAndReconcile();
    f.card.approve();
    ASSERT_TRUE(f.settled());
    ASSERT_EQ(f.card.approvalView(), u"approved"_qs);

    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed after the approval\n");
    QStringList shown;
    QObject::connect(&f.card, &VudavApproveCardModel::changed, [&] {
        const auto now = f.model->currentSnapshot();
        if (now && now->id != approved.id && f.card.approvalView() == u"approved"_qs)
            shown.append(f.card.approvalLine());
    });
    const ChangeSnapshot later = f.captureAndReconcile();
    ASSERT_NE(later.manifestDigest, approved.manifestDigest);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u"; "_qs).toStdString();
    EXPECT_EQ(f.card.approvalView(), QString());
    EXPECT_EQ(f.card.approveBlocker(), std::nullopt);
}

// The name is what the approval records: one emptied while the approval
// waited for the partial-view scan records no nameless approval.
TEST(ApproveCard, AReviewerNameEmptiedWhileTheScanRanRecordsNoApproval)
{
    ApproveFixture f;
    f.model->setReviewerName(u"Dora VEZ"_qs);
    const ChangeSnapshot s = f.captureUnseen();
    ASSERT_FALSE(f.store.session()->partialScan().has_value());

    f.card.approve();
    ASSERT_TRUE(f.store.session()->approvalWorking());
    f.model->setReviewerName(u" "_qs);
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.approvalsRecorded(s), 0);
    EXPECT_FALSE(f.model->currentApproval());
    EXPECT_EQ(f.model->changesError(), kNoReviewer);
}

TEST(ChangeRequestEditor, TheFirstRequestBindsAChatAndLaterOnesGoThereToo)
{
    ApproveFixture f;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "reviewed\n");
    const ChangeSnapshot s = f.captureAndReconcile();
    ASSERT_EQ(f.store.session()->chatID(), std::nullopt);

    f.card.toggleRequestingChanges();
    EXPECT_TRUE(f.card.requestingChanges());
    f.card.sendRequest();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.card.requestState(), u"sent"_qs) << f.card.requestError().toStdString();
    const auto chat = f.store.session()->chatID();
    ASSERT_TRUE(chat);
    EXPECT_EQ(f.model->activeChatID(), chat);
    const QString prompt = VudavReviewText::changesRequestPrompt(s.manifestDigest.left(7), QString());
    ASSERT_FALSE(f.model->chatMessages().isEmpty());
    EXPECT_EQ(f.model->chatMessages().front().text, prompt) << "an empty note sends the default request";

    // The model's identity now names that chat, so the session stays.
    f.reconcile();
    EXPECT_EQ(f.store.session()->chatID(), chat);
    f.card.setChangeNote(u"Split the commit"_qs);
    f.card.sendRequest();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.card.requestState(), u"sent"_qs);
    EXPECT_EQ(f.model->activeChatID(), chat);

    // A session the review has left refuses before anything is sent.
    const qsizetype before = f.model->chatMessages().size();
    f.model->setChatSelectionGeneration(f.model->chatSelectionGeneration() + 1);
    f.card.sendRequest();
    EXPECT_EQ(f.card.requestError(), u"The review changed. Reopen the current snapshot before sending this request."_qs);
    EXPECT_EQ(f.model->chatMessages().size(), before);

    f.card.cancelRequest();
    EXPECT_FALSE(f.card.requestingChanges());
    EXPECT_EQ(f.card.changeNote(), QString());
    EXPECT_EQ(f.card.requestState(), u"idle"_qs);
}

namespace {

const QString kPullURL = u"https://github.com/o/r/pull/7"_qs;

// A task worktree opened as the selected project, its repository with a bare
// "origin", a scripted gh on a PATH of its own, and the ship card over it.
struct ShipFixture : ReviewFixture
{
    ProjectRecord main = addRepository(u"shop"_qs);
    QString origin = outside + u"/origin.git"_qs;
    TaskWorktree worktree;
    ProjectRecord task;
    VudavReviewSessionStore store;
    std::unique_ptr<VudavShipCardModel> card;

    ShipFixture()
    {
        git(outside, { u"init"_qs, u"-q"_qs, u"--bare"_qs, origin });
        git(main.canonicalRoot, { u"remote"_qs, u"add"_qs, u"origin"_qs, origin });
        selectProject(main);
        worktree = wait(model->createWorktree(u"Fix-Login"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
        task = wait(model->openWorktreeTask(worktree.path, CommandOrigin::Toolbar, Uuid::create()));
        selectProject(task);
        wait(model->refreshWorktrees());

        writeScriptFile(outside + u"/bin/gh"_qs, QStringLiteral(R"(printf '%s %s\n' "$1" "$2" >> "%1/gh-calls"
case "$2" in
list) exit 0 ;;
create) echo %2 ;;
esac
)")
                                                         .arg(outside, kPullURL)
                                                         .toUtf8());
        model->ghClient().executable = outside + u"/bin/gh"_qs;
        model->ghClient().timeoutSeconds = 10;

        writeFile(task.canonicalRoot + u"/a.txt"_qs, "shipped\n");
        capture();
        model->setReviewerName(u"Dora VEZ"_qs);
        wait(model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
        model->setRecipeExecutable(u"/bin/true"_qs);
        wait(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 60));
        model->setPrTitleDraft(u"Fix login"_qs);

        store.reconcile(VudavReviewIdentity::of(*model));
        card = std::make_unique<VudavShipCardModel>();
        card->ghEnvironment = VudavShipCardModel::Environment{ { u"PATH"_qs, outside + u"/bin"_qs } };
        card->setSharedSession(store.session());
        card->setModelObject(model.get());
    }

    QString originBranches() const
    {
        return QString::fromUtf8(git(outside, { u"--git-dir"_qs, origin, u"branch"_qs, u"--list"_qs }).out).trimmed();
    }
};

} // namespace

// The agent works in the worktree and may name its branch: a right-to-left
// override in it would show the card's lines as another branch's.
TEST(ShipCard, ABranchNamedToPassForAnotherShowsItsHiddenCharacters)
{
    ShipFixture f;
    // The card's own first look at the remote is done, so no listing of
    // the worktrees made before the rename lands after it.
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() != VudavShipCardModel::RemoteStatus::checking; }));
    const RunResult renamed = git(f.worktree.path, { u"branch"_qs, u"-m"_qs, u"corvel/fix-\u202Enigol"_qs });
    ASSERT_EQ(renamed.status, 0) << renamed.err.toStdString();
    wait(f.model->refreshWorktrees());
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->worktrees().value(0).branch != f.worktree.branch; }));
    const QString shown = u"corvel/fix-\u27E8U+202E\u27E9nigol"_qs;
    EXPECT_EQ(f.card->worktreeLine(), shown);
    EXPECT_EQ(f.card->blockerCaption(), u"Ready \u2014 pushes "_qs + shown + u" and opens a PR."_qs);

    // A receipt left by a publish from a branch the worktree has left since
    // names that branch: the same override would turn the retry's line.
    PRPublishReceipt pushed;
    pushed.branch = u"corvel/old-\u202Enigol"_qs;
    pushed.phase = PRPublishPhase{ PRPublishPhase::BranchPushed{} };
    PRReceiptMap receipts;
    receipts.insert(PRPublishReceiptKey{ f.model->selected()->id, f.model->activeChatID(),
                                         WorktreeService::standardized(f.worktree.path) },
                    pushed);
    f.model->setPrPublishReceipts(receipts);
    EXPECT_EQ(f.card->retryElsewhereLine(), u"Retry this PR after switching back to corvel/old-\u27E8U+202E\u27E9nigol."_qs);
}

TEST(ShipCard, AnApprovedVerifiedWorktreePushesToOriginAndOpensThePullRequest)
{
    ShipFixture f;
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() != VudavShipCardModel::RemoteStatus::checking; }));
    EXPECT_EQ(f.card->remoteStatus(), VudavShipCardModel::RemoteStatus::present);
    EXPECT_EQ(f.card->remoteLine(), u"origin · gh available"_qs);
    EXPECT_EQ(f.card->worktreeLine(), f.worktree.branch);
    EXPECT_TRUE(f.card->baseLine().startsWith(u"baseline "_qs));
    EXPECT_EQ(f.card->blockerCaption(), u"Ready — pushes "_qs + f.worktree.branch + u" and opens a PR."_qs);
    ASSERT_TRUE(f.card->shipEnabled());

    f.card->shipDrafts();
    f.card->shipDrafts();
    EXPECT_TRUE(f.store.session()->shipWorking());
    ASSERT_TRUE(spinEventsUntil([&] { return !f.store.session()->shipWorking(); }));
    EXPECT_EQ(f.model->worktreeError(), std::nullopt);
    EXPECT_EQ(f.model->worktreeNotice(), u"PR opened: "_qs + kPullURL);
    EXPECT_EQ(f.card->publicationText(), u"PR opened: "_qs + kPullURL);
    EXPECT_TRUE(f.card->publicationConfirmed());
    EXPECT_TRUE(f.originBranches().contains(f.worktree.branch)) << f.originBranches().toStdString();
    EXPECT_EQ(QString::fromUtf8(readFile(f.outside + u"/gh-calls"_qs)).count(u"pr create"_qs), 1)
            << "a double click opens one pull request";
}

// Leaving the review while the branch is pushed takes the card away, not
// the publication it started: the pull request still opens and says so.
TEST(ShipCard, APublicationGoesOnWhenTheReviewIsLeftWhileItPushes)
{
    ShipFixture f;
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() == VudavShipCardModel::RemoteStatus::present; }));
    ASSERT_TRUE(f.card->shipEnabled());

    f.card->shipDrafts();
    f.card.reset();
    ASSERT_TRUE(spinEventsUntil([&] { return !f.store.session()->shipWorking(); }));
    EXPECT_EQ(f.model->worktreeError(), std::nullopt);
    EXPECT_EQ(f.model->worktreeNotice(), u"PR opened: "_qs + kPullURL);
    EXPECT_TRUE(f.originBranches().contains(f.worktree.branch)) << f.originBranches().toStdString();
    EXPECT_EQ(QString::fromUtf8(readFile(f.outside + u"/gh-calls"_qs)).count(u"pr create"_qs), 1);
    EXPECT_EQ(f.model->prTitleDraft(), QString()) << "the drafts of a published request are cleared";
}

// The approval and the passed checks of the snapshot before never let the
// next one ship, not even while the refresh after its capture is on its way.
TEST(ShipCard, ARecaptureOfAChangedTreeNeverShipsOnTheApprovalAndChecksBefore)
{
    ShipFixture f;
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() == VudavShipCardModel::RemoteStatus::present; }));
    ASSERT_TRUE(f.card->shipEnabled());
    const Uuid shipped = f.model->currentSnapshot()->id;

    writeFile(f.task.canonicalRoot + u"/a.txt"_qs, "changed after the approval\n");
    qsizetype enabledAfterwards = 0;
    QObject::connect(f.card.get(), &VudavShipCardModel::changed, [&] {
        if (f.model->currentSnapshotID() != shipped && f.card->shipEnabled())
            ++enabledAfterwards;
    });
    f.capture();
    ASSERT_NE(f.model->currentSnapshotID(), shipped);
    EXPECT_EQ(enabledAfterwards, 0);
    EXPECT_FALSE(f.card->shipEnabled());
}

TEST(ShipCard, WhatBlocksShippingIsListedAndAReviewThatMovedOnPushesNothing)
{
    ShipFixture f;
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() == VudavShipCardModel::RemoteStatus::present; }));

    f.card->ghEnvironment = VudavShipCardModel::Environment{ { u"PATH"_qs, f.outside + u"/nowhere"_qs } };
    f.model->setPrTitleDraft(u"  "_qs);
    EXPECT_EQ(f.card->blockers(f.card->prTitle()),
              QStringList({ u"Add a PR title."_qs, u"Install GitHub CLI to open a PR."_qs }));
    EXPECT_EQ(f.card->remoteLine(), u"origin · gh missing"_qs);
    EXPECT_FALSE(f.card->shipEnabled());
    f.card->ghEnvironment = VudavShipCardModel::Environment{ { u"PATH"_qs, f.outside + u"/bin"_qs } };
    f.model->setPrTitleDraft(u"Fix login"_qs);

    // The chat changes right after the click: the model's gate refuses, and
    // the refusal is not shown over the new review.
    f.card->shipDrafts();
    f.model->setChatSelectionGeneration(f.model->chatSelectionGeneration() + 1);
    ASSERT_TRUE(spinEventsUntil([&] { return !f.card->working(); }));
    EXPECT_EQ(f.model->worktreeError(), std::nullopt);
    EXPECT_EQ(f.originBranches(), QString()) << "nothing was pushed";
    EXPECT_FALSE(QFile::exists(f.outside + u"/gh-calls"_qs));
}

// A snapshot keeps every run made for it, so whatever an earlier run left
// must give way to the run after it: a re-run is what the card asks for.
TEST(ShipCard, ARerunClearsWhatTheRunsBeforeItLeftBehind)
{
    ShipFixture f;
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() == VudavShipCardModel::RemoteStatus::present; }));
    ASSERT_EQ(f.card->blockers(f.card->prTitle()), QStringList());

    // Fails the first time it runs and passes from then on, on the same tree.
    const QString flaky = f.outside + u"/flaky-check"_qs;
    f.writeScriptFile(flaky, QStringLiteral("[ -e '%1.ran' ] && exit 0\ntouch '%1.ran'\nexit 1\n").arg(flaky).toUtf8());

    const QString stale = u"Checks are stale \u2014 Re-run them."_qs;
    struct Step
    {
        const char *what;
        QString executable;
        QString arguments;
        bool run;
        QStringList blockers;
    };
    const Step steps[] = {
        { "the arguments changed", u"/bin/true"_qs, u"-x"_qs, false, { stale } },
        { "the changed arguments pass", u"/bin/true"_qs, u"-x"_qs, true, {} },
        { "another command", flaky, QString(), false, { stale } },
        { "it fails", flaky, QString(), true, { u"1 check is failing."_qs } },
        { "it passes on the same tree", flaky, QString(), true, {} },
    };
    for (const Step &step : steps) {
        f.model->setRecipeExecutable(step.executable);
        f.model->setRecipeArguments(step.arguments);
        if (step.run)
            wait(f.model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 60));
        EXPECT_EQ(f.card->blockers(f.card->prTitle()), step.blockers) << step.what;
    }
    EXPECT_EQ(f.model->verificationRuns().size(), 4) << "every run stays listed";
    EXPECT_TRUE(f.card->shipEnabled());
}

TEST(ShipCard, AnOriginAnswerForAProjectNoLongerSelectedIsDropped)
{
    ShipFixture f;
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() == VudavShipCardModel::RemoteStatus::present; }));
    const ProjectRecord bare = f.addRepository(u"no-remote"_qs);
    std::vector<VudavShipCardModel::RemoteStatus> shown;
    QObject::connect(f.card.get(), &VudavShipCardModel::changed, f.card.get(),
                     [&] { shown.push_back(f.card->remoteStatus()); });

    // The check starts for the worktree (which has origin) and git answers,
    // but the answer still waits for the event loop when the reviewer moves
    // to a project without one: it comes back after the move, never before.
    f.card->checkRemote();
    ASSERT_TRUE(waitForBlockingJobs(std::chrono::seconds(30)));
    shown.clear();
    f.model->setSelectedID(bare.id);
    ASSERT_TRUE(spinEventsUntil([&] { return f.card->remoteStatus() == VudavShipCardModel::RemoteStatus::missing; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(f.card->remoteStatus(), VudavShipCardModel::RemoteStatus::missing);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), VudavShipCardModel::RemoteStatus::present), 0)
            << "the answer about the worktree was never shown for the other project";
    EXPECT_EQ(f.card->worktreeLine(), u"—"_qs);
}
