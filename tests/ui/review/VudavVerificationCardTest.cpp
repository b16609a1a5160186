/*
 * Drives the models behind the review's verification card, summary, sidebar and screen with real
 * repositories and scripts, and reads back the texts and states they offer. The usual path is to
 * change a file in the project, capture a snapshot, reconcile the session store with the model,
 * run a recipe and then spin the event loop until the rows follow. The Corvel model is the shared
 * state: tests set its recipe, live comparison or error line directly and expect the attached
 * models to notice. Results that arrive through events are waited for before they are checked.
 */
#include "model/ReviewTestSupport.h"
#include "support/DesktopOpenerStandIn.h"
#include "support/FileManagerStandIn.h"

#include "core/review/VudavReviewText.h"
#include "model/CorvelModel.h"
#include "ui/review/VudavReviewScreenModel.h"
#include "ui/review/VudavReviewSession.h"
#include "ui/review/VudavReviewSidebarModel.h"
#include "ui/review/VudavReviewSummaryModel.h"
#include "ui/review/VudavVerificationCardModel.h"

#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// One selected repository, a session store and a card attached to the model. The card gets a
// session only through reconcile(), so a test calls that after a capture and again whenever the
// model's identity has moved on and the card should follow.
struct VerificationFixture : ReviewFixture
{
    ProjectRecord project = addRepository(u"shop"_qs);
    // Declared before the card and so destroyed after it, because the card is handed a pointer to
    // the store's session.
    VudavReviewSessionStore store;
    VudavVerificationCardModel card;

    VerificationFixture()
    {
        selectProject(project);
        card.setModelObject(model.get());
    }
    void reconcile()
    {
        // The store may swap its session object here, so the card has to be given the current
        // pointer again each time. Skipping this call is how a test keeps a card on a session the
        // review has left.
        store.reconcile(VudavReviewIdentity::of(*model));
        card.setSharedSession(store.session());
    }
    // A check script in the scratch folder that prints `output` and exits with `code`.
    QString script(const QString &name, const QByteArray &output, int code)
    {
        const QString path = outside + u"/"_qs + name;
        // The output becomes printf's format inside single quotes. "\\n" in a test reaches printf
        // as an escape and prints a line break, while a percent sign or a single quote in it would
        // change the script's meaning.
        writeScriptFile(path, "printf '" + output + "'\nexit " + QByteArray::number(code) + "\n");
        return path;
    }
    void run(const QString &executable)
    {
        // The recipe stays set after the run. That keeps this run's row current until a test sets
        // another recipe. The wait covers the run itself; the card's rows may follow later, so
        // callers spin until they appear.
        model->setRecipeExecutable(executable);
        model->setRecipeArguments({});
        wait(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 60));
    }
    // An index past the end gives an empty map, not a failure, so a wait may ask for row 0 before
    // any run exists: the comparison is just false until the row arrives.
    QVariantMap row(qsizetype i) { return card.runs().value(i).toMap(); }
    bool settled()
    {
        // Asks the store for its session on every turn, and waits for both kinds of work, checks
        // and sends, so that a test can use it after either.
        return spinEventsUntil([&] {
            return !store.session()->verificationWorking()
                   && store.session()->askState().kind != VudavSendState::Kind::sending;
        });
    }
};

VerificationRun verificationCardRun(std::optional<QString> summary, std::optional<qint32> exitCode,
                                    const QString &output = {})
{
    // Only the fields that the card's static text functions are tested on are filled in; nothing
    // ties this run to a snapshot, which is why those tests pass the standing separately.
    VerificationRun run;
    run.executable = u"make"_qs;
    run.argv = { u"check"_qs, u"-j4"_qs };
    run.testSummary = std::move(summary);
    run.exitCode = exitCode;
    run.output = output;
    return run;
}

} // namespace

TEST(VerificationCard, DetailLinesStatusesAndTheFailureExcerptFollowTheRunsStanding)
{
    using R = VerificationResult;
    struct Case
    {
        R fresh;
        std::optional<QString> summary;
        std::optional<qint32> exitCode;
        QString detail;
        VudavStatus status;
    };
    // The standing decides before the run's own fields do: the stale row has a summary and exit
    // code 0 and still reads as stale. A passed run shows its summary if it has one and the
    // "fresh" line otherwise, and a failed one shows its exit code, negative ones included.
    const std::vector<Case> cases = {
        { R::Stale, u"42 tests"_qs, 0, u"stale — re-run"_qs, VudavStatus::stale },
        { R::Passed, std::nullopt, 0, u"fresh · this snapshot"_qs, VudavStatus::passed },
        { R::Passed, u"42 tests · 0 failures"_qs, 0, u"42 tests · 0 failures"_qs, VudavStatus::passed },
        { R::Failed, std::nullopt, 2, u"exit 2"_qs, VudavStatus::failed },
        { R::Failed, std::nullopt, -1, u"exit -1"_qs, VudavStatus::failed },
        { R::Interrupted, std::nullopt, std::nullopt, u"interrupted"_qs, VudavStatus::interrupted },
        { R::Skipped, std::nullopt, std::nullopt, u"skipped"_qs, VudavStatus::cancelled },
        { R::Unknown, std::nullopt, std::nullopt, u"unknown"_qs, VudavStatus::notRun },
    };
    for (const Case &c : cases) {
        const VerificationRun run = verificationCardRun(c.summary, c.exitCode);
        EXPECT_EQ(VudavVerificationCardModel::detailLine(run, c.fresh), c.detail);
        EXPECT_EQ(VudavVerificationCardModel::statusOf(c.fresh), c.status);
    }
    EXPECT_EQ(VudavVerificationCardModel::commandText(verificationCardRun({}, {})), u"make check -j4"_qs);

    const auto excerpt = [](const QString &output) {
        return VudavVerificationCardModel::failureExcerpt(verificationCardRun({}, {}, output));
    };
    // Six lines go in. The empty one and the one of spaces are dropped, the next three are kept
    // with their indentation, and "more" falls past the limit of three.
    EXPECT_EQ(excerpt(u"error: build failed\n\n   \n  at main.c:3\nnote: x\nmore"_qs),
              u"error: build failed\n  at main.c:3\nnote: x"_qs);
    // The first line holds a tab, a space and a no-break space, and counts as blank.
    EXPECT_EQ(excerpt(u"\t \u00a0\n\r\nx"_qs), u"\r\nx"_qs) << "a carriage return makes a line count";
    EXPECT_EQ(excerpt(QString()), QString());
}

TEST(VerificationCard, RowsFollowTheRecipeAndTheFirstFailureIsTheOneThatCountsNow)
{
    VerificationFixture f;
    f.reconcile();
    EXPECT_TRUE(f.card.runs().isEmpty());
    // Before the first capture there is no digest to name, so the prompt says "unknown"; after it,
    // the prompt carries the first seven characters of the manifest digest.
    EXPECT_EQ(f.card.askPrompt(), VudavReviewText::verificationStatusPrompt(u"unknown"_qs));

    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    const ChangeSnapshot s = f.capture();
    f.reconcile();
    EXPECT_EQ(f.card.askPrompt(), VudavReviewText::verificationStatusPrompt(s.manifestDigest.left(7)));

    // Prints six lines, two of them blank. The excerpt keeps "one", "  two" and "three", and
    // leaves out "four" as the fourth line with text.
    const QString early = f.script(u"early.sh"_qs, "one\\n\\n   \\n  two\\nthree\\nfour\\n", 3);
    f.run(early);
    ASSERT_TRUE(spinEventsUntil([&] { return f.card.runs().size() == 1; }));
    EXPECT_EQ(f.row(0).value(u"status"_qs), u"failed"_qs);
    EXPECT_EQ(f.card.excerpt(), u"one\n  two\nthree"_qs);

    // Another recipe turns the old row stale at once, before anything runs;
    // its failure still counts while no current run failed.
    const QString passing = f.script(u"passing.sh"_qs, "ok\\n", 0);
    f.model->setRecipeExecutable(passing);
    ASSERT_TRUE(spinEventsUntil([&] { return f.row(0).value(u"status"_qs) == u"stale"_qs; }));
    EXPECT_EQ(f.row(0).value(u"detail"_qs), u"stale — re-run"_qs);
    EXPECT_EQ(f.row(0).value(u"accessibleName"_qs), early + u": Out of date"_qs);
    f.run(passing);
    ASSERT_TRUE(spinEventsUntil([&] { return f.card.runs().size() == 2; }));
    // The passing run is current and the failed one stale, yet the stale failure is still the one
    // reported, because no newer failure takes its place.
    ASSERT_TRUE(f.card.firstFailed());
    EXPECT_EQ(f.card.firstFailed()->executable, early);

    const QString late = f.script(u"late.sh"_qs, "late failure\\n", 2);
    f.run(late);
    ASSERT_TRUE(spinEventsUntil([&] { return f.card.runs().size() == 3; }));
    ASSERT_TRUE(f.card.firstFailed());
    EXPECT_EQ(f.card.firstFailed()->executable, late) << "a failure of this snapshot comes before a stale one";
    EXPECT_EQ(f.card.excerpt(), u"late failure"_qs);
    // With a failure on the current snapshot the prompt no longer asks about the status: it names
    // the failed command and its detail line.
    EXPECT_EQ(f.card.askPrompt(), VudavReviewText::fixVerificationPrompt(late, u"exit 2"_qs));
}

// A check that writes into the tree (a compiler's cache) makes its own result
// stale, and the card says so rather than leaving it unexplained.
TEST(VerificationCard, ACheckThatWritesIntoTheTreeSaysWhichFilesItChanged)
{
    VerificationFixture f;
    writeFile(f.project.canonicalRoot + u"/a.py"_qs, "x = 1\n");
    f.capture();
    f.reconcile();
    const QString compile = f.outside + u"/compile.sh"_qs;
    // Leaves four new files behind, none of which the captured snapshot knows. That is enough to
    // make the run stale although the script itself succeeds.
    ReviewFixture::writeScriptFile(compile, "mkdir -p __pycache__ cache\n"
                                            "echo x > __pycache__/a.cpython-311.pyc\n"
                                            "for n in 1 2 3; do echo $n > cache/$n; done\n");
    f.run(compile);
    ASSERT_TRUE(spinEventsUntil([&] { return f.card.runs().size() == 1; }));
    const VerificationRun run = f.model->verificationRuns().first();
    EXPECT_TRUE(run.treeChangedDuringRun);
    // All four names are kept on the run, in sorted order. The line in the row names the first
    // three and sums up the rest as "1 more".
    EXPECT_EQ(run.changedFiles, (QStringList{ u"__pycache__/a.cpython-311.pyc"_qs, u"cache/1"_qs, u"cache/2"_qs, u"cache/3"_qs }));
    EXPECT_EQ(f.row(0).value(u"status"_qs), u"stale"_qs);
    EXPECT_EQ(f.row(0).value(u"detail"_qs),
              u"stale — the check changed files: __pycache__/a.cpython-311.pyc, cache/1, cache/2 and 1 more "
              "(capture again, or list them in .gitignore)"_qs);

    // A check that leaves the tree as it was says nothing of the kind.
    VerificationRun still = run;
    // A copy of the real run with its fields altered tests the wording alone, in three cases: no
    // change gives no line, a change without names gives a general one, and a change with names
    // lists them.
    still.treeChangedDuringRun = false;
    still.changedFiles.clear();
    EXPECT_EQ(VudavReviewText::checkChangedTreeLine(still), std::nullopt);
    still.treeChangedDuringRun = true;
    EXPECT_EQ(VudavReviewText::checkChangedTreeLine(still), u"the check changed files while it ran"_qs);
    // Named as the review's rows name files: "photo" U+202E "gnp.sh" does not read as a picture.
    still.changedFiles = { u"photo\u202Egnp.sh"_qs };
    EXPECT_EQ(VudavReviewText::checkChangedTreeLine(still), u"the check changed files: photo\u27E8U+202E\u27E9gnp.sh"_qs);
}

// Whether a run still counts depends on the working tree matching its
// snapshot; the card must hear when that comparison changes on its own.
TEST(VerificationCard, ARowFollowsTheLiveComparisonOfItsSnapshot)
{
    VerificationFixture f;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    const ChangeSnapshot s = f.capture();
    f.reconcile();
    f.run(f.script(u"failing.sh"_qs, "no\n", 1));
    // Waits for the run to count as current first, so the steps below start from "exit 1" and the
    // first of them is a real change.
    ASSERT_TRUE(spinEventsUntil([&] { return f.row(0).value(u"detail"_qs) == u"exit 1"_qs; }));

    QSignalSpy changed(&f.card, &VudavVerificationCardModel::changed);
    // Each step differs from the one before, so each has something to announce. The last shows
    // that an unknown comparison is treated like a mismatch: with no value the row is stale, just
    // as with false.
    const std::vector<std::pair<std::optional<SnapshotLiveMatch>, QString>> steps = {
        { SnapshotLiveMatch{ s.id, false }, u"stale — re-run"_qs },
        { SnapshotLiveMatch{ s.id, true }, u"exit 1"_qs },
        { std::nullopt, u"stale — re-run"_qs },
    };
    for (const auto &[live, detail] : steps) {
        // Cleared before the write, or the signal of the previous step would end the wait at once
        // and the row might be read too early.
        changed.clear();
        f.model->setCurrentSnapshotLiveMatches(live);
        EXPECT_TRUE(spinEventsUntil([&] { return !changed.isEmpty(); })) << detail.toStdString();
        EXPECT_EQ(f.row(0).value(u"detail"_qs), detail);
    }
}

TEST(VerificationCard, ReRunRunsTheSavedRecipeOnceAndClearsTheErrorLine)
{
    VerificationFixture f;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    f.capture();
    f.reconcile();
    f.model->setRecipeExecutable(u"/bin/true"_qs);
    // An unrelated error left in the model; a re-run has to clear it, as the check for no error
    // further down shows.
    f.model->setChangesError(u"an older complaint"_qs);

    // The session is marked as working before rerun() returns, so the checks that follow need no
    // event loop, and the second call finds the mark and starts nothing.
    f.card.rerun();
    EXPECT_TRUE(f.card.working());
    EXPECT_FALSE(f.card.rerunEnabled());
    EXPECT_EQ(f.card.rerunTooltip(), u"Checks are running; wait for the result"_qs);
    f.card.rerun();
    ASSERT_TRUE(f.settled());
    ASSERT_TRUE(spinEventsUntil([&] { return f.card.runs().size() == 1; }));
    EXPECT_EQ(f.row(0).value(u"detail"_qs), u"fresh · this snapshot"_qs) << "a double click runs once";
    EXPECT_EQ(f.model->changesError(), std::nullopt);
    EXPECT_TRUE(f.card.rerunEnabled());

    // A session the review has left starts nothing.
    VudavReviewSession *old = f.store.session();
    // A new chat selection generation changes the model's identity, so the reconcile that follows
    // retires the session held in the old pointer.
    f.model->setChatSelectionGeneration(f.model->chatSelectionGeneration() + 1);
    f.reconcile();
    // Starts from a known false, so a true after rerun() could come only from that call.
    old->setVerificationWorking(false);
    // A second card stands for a view still holding the retired session while the fixture's own
    // card has moved to the new one.
    VudavVerificationCardModel stale;
    stale.setModelObject(f.model.get());
    stale.setSharedSession(old);
    stale.rerun();
    EXPECT_FALSE(old->verificationWorking());
}

TEST(VerificationCard, AskingBindsAChatOnceAndARetiredReviewSendsNothing)
{
    VerificationFixture f;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    const ChangeSnapshot s = f.capture();
    f.reconcile();
    ASSERT_EQ(f.store.session()->chatID(), std::nullopt);

    const QString prompt = VudavReviewText::verificationStatusPrompt(s.manifestDigest.left(7));
    // Counts the user messages that carry exactly this prompt. A doubled send shows as one too
    // many, and a refused one leaves the number as it was.
    const auto asked = [&] {
        const auto &all = f.model->chatMessages();
        return std::count_if(all.cbegin(), all.cend(), [&](const ChatMessage &m) {
            return m.role == ChatMessage::Role::User && m.text == prompt;
        });
    };
    f.card.askClaude();
    // The send may already be over when askClaude() returns, so the rules for the sending state
    // are checked only if that state is still there. Either way the count below must be 1.
    if (f.card.askState() == u"sending"_qs) {
        EXPECT_FALSE(f.card.askEnabled());
        f.card.askClaude(); // while sending: nothing
    }
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.card.askState(), u"sent"_qs) << f.card.askError().toStdString();
    const auto chat = f.store.session()->chatID();
    ASSERT_TRUE(chat);
    EXPECT_EQ(asked(), 1);

    // The first ask bound a chat to the session. Reconciling now must not lose it, or the second
    // ask would open another chat and the comparison of ids below would fail.
    f.reconcile();
    f.card.askClaude();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.card.askState(), u"sent"_qs);
    EXPECT_EQ(f.model->activeChatID(), chat) << "the next ask goes to the same chat";

    EXPECT_EQ(asked(), 2);

    // The reviewer moves on; the old session's card asks nothing.
    f.model->setChatSelectionGeneration(f.model->chatSelectionGeneration() + 1);
    // The card is deliberately not reconciled: it still holds the session of the former identity
    // and has to find out by itself that the model has moved on. The state stays "sent" from the
    // ask before, so the unchanged count is what proves that nothing went out.
    f.card.askClaude();
    EXPECT_EQ(f.card.askState(), u"sent"_qs);
    EXPECT_EQ(asked(), 2);
}

TEST(ReviewSummary, TheLatestReplyOrElseATallyOfTheSnapshotAndItsFreshChecks)
{
    VerificationFixture f;
    // The summary is attached to the model alone and needs no session, so this test never
    // reconciles.
    VudavReviewSummaryModel summary;
    summary.setModelObject(f.model.get());
    EXPECT_EQ(summary.caption(), u"snapshot tally"_qs);
    EXPECT_EQ(summary.text(),
              u"No summary yet — capture a snapshot to review, and the latest assistant message will land here."_qs);

    // The diff against the committed file comes out as three added lines and none removed, the 3
    // and 0 in the expected text.
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "one\nadded\nadded\nadded\n");
    f.capture();
    EXPECT_EQ(summary.text(), u"1 file · "_qs + VudavReviewText::statsLine(3, 0)
                                      + u" · 0 passed · 0 failed. No assistant summary in this thread yet."_qs);
    f.run(u"/bin/true"_qs);
    EXPECT_TRUE(summary.text().contains(u" · 1 passed · 0 failed."_qs));
    // The new recipe is set but never run, so it adds no failure, while it takes the earlier pass
    // out of the count.
    f.model->setRecipeExecutable(u"/bin/false"_qs);
    EXPECT_TRUE(summary.text().contains(u" · 0 passed · 0 failed."_qs)) << "a stale pass counts in neither";

    ChatMessage reply;
    reply.role = ChatMessage::Role::Assistant;
    reply.text = u"Split the parser in two."_qs;
    ChatMessage question;
    question.role = ChatMessage::Role::User;
    question.text = u"Thanks — anything else?"_qs;
    // The newest assistant message is looked for, not the newest message: the user's question
    // comes last and is passed over.
    f.model->setChatMessages({ reply, question });
    EXPECT_EQ(summary.text(), reply.text) << "an earlier reply stands while the user spoke last";
    EXPECT_EQ(summary.caption(), u"active thread · not tied to this snapshot"_qs);
}

namespace {

// The desktop's opener and file manager are the real ones, played on a
// session bus of the suite's own.
class ReviewSidebarOnTheDesktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { usePrivateSessionBus(/*startsServices=*/false); }
};

} // namespace

TEST_F(ReviewSidebarOnTheDesktop, FileActionsWordTheirRefusalsAndLaunchOnlyPlainDocuments)
{
    VerificationFixture f;
    VudavReviewSidebarModel sidebar;
    sidebar.setModelObject(f.model.get());
    // Held in an optional so that the test can take it down and set up one that opens nothing
    // later on.
    std::optional<DesktopOpenerStandIn> desktop;
    desktop.emplace();
    const auto address = [](const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); };
    EXPECT_EQ(sidebar.cardState(), u"noSnapshot"_qs);
    EXPECT_TRUE(sidebar.recaptureEnabled());

    writeFile(f.project.canonicalRoot + u"/notes.md"_qs, "# notes\n");
    ReviewFixture::writeScriptFile(f.project.canonicalRoot + u"/run.sh"_qs, "echo hi\n");
    writeFile(f.project.canonicalRoot + u"/start.desktop"_qs, "[Desktop Entry]\nExec=true\n");
    // A script named to pass for a picture: a refusal names it as its row does.
    writeFile(f.project.canonicalRoot + u"/photo\u202Egnp.sh"_qs, "#!/bin/sh\n");
    sidebar.recapture();
    EXPECT_TRUE(sidebar.recapturing());
    EXPECT_FALSE(sidebar.recaptureEnabled());
    ASSERT_TRUE(spinEventsUntil([&] { return !sidebar.recapturing(); }));
    ASSERT_EQ(sidebar.cardState(), u"snapshot"_qs);
    EXPECT_EQ(sidebar.snapshotTitle(), u"Snapshot "_qs + f.model->currentSnapshot()->manifestDigest.left(7));

    // Quick Look has no desktop previewer on the test's bus: what it may
    // show, the window's own sheet shows, a refused opening included.
    struct Case
    {
        QString path;
        QString error; // empty: opened
        QString previewError; // empty: shown in the window's sheet
    };
    const QString nothingToPreview = u" — it is not on disk or not in the repository."_qs;
    // Opening is stricter than previewing. The script, the launcher and the disguised file may be
    // previewed but not opened; a missing file and a path outside the repository are refused both
    // ways. The script is refused as executable, the disguised one, written as an ordinary file,
    // for its type. Messages name only the last part of a path, so "../../etc/passwd" appears as
    // "passwd".
    const std::vector<Case> cases = {
        { u"notes.md"_qs, {}, {} },
        { u"run.sh"_qs, u"Won't open run.sh: run.sh is executable. Use Reveal in the file manager or Quick Look to inspect it."_qs, {} },
        { u"start.desktop"_qs,
          u"Won't open start.desktop: start.desktop is a .desktop launcher. Use Reveal in the file manager or Quick Look to inspect it."_qs,
          {} },
        { u"photo\u202Egnp.sh"_qs,
          u"Won't open photo\u27E8U+202E\u27E9gnp.sh: photo\u27E8U+202E\u27E9gnp.sh is an executable type. Use Reveal in the "
          "file manager or Quick Look to inspect it."_qs,
          {} },
        { u"gone.txt"_qs, u"gone.txt is not on disk — deleted files have nothing to open."_qs,
          u"Nothing to preview for gone.txt"_qs + nothingToPreview },
        { u"gone\u202E.txt"_qs, u"gone\u27E8U+202E\u27E9.txt is not on disk — deleted files have nothing to open."_qs,
          u"Nothing to preview for gone\u27E8U+202E\u27E9.txt"_qs + nothingToPreview },
        { u"../../etc/passwd"_qs, u"Won't open passwd: it resolves outside the repository."_qs,
          u"Nothing to preview for passwd"_qs + nothingToPreview },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A marker that every outcome of open() replaces: a refusal with its text, a success with
        // no error at all. The wait can therefore end in both cases, and value_or() turns "no
        // error" into the empty string the table uses.
        f.model->setChangesError(u"before"_qs);
        const QStringList before = desktop->handedOn();
        sidebar.open(c.path);
        ASSERT_TRUE(spinEventsUntil([&] { return f.model->changesError() != u"before"_qs; }));
        EXPECT_EQ(f.model->changesError().value_or(QString()), c.error);
        // Success is reported only once xdg-open has ended, so its log is whole.
        const QStringList launched = desktop->handedOn().mid(before.size());
        const QStringList expected = c.error.isEmpty() ? QStringList{ address(f.project.canonicalRoot + u"/"_qs + c.path) }
                                                       : QStringList();
        EXPECT_EQ(launched, expected) << "a refusal launches nothing";

        f.model->setChangesError(u"before"_qs);
        sidebar.quickLook(c.path);
        if (c.previewError.isEmpty()) {
            ASSERT_TRUE(spinEventsUntil([&] { return !sidebar.quickLookPath().isEmpty(); }));
            // The sheet gets the resolved path, so the expected one is resolved too; the two could
            // differ if a folder above the project were a link.
            EXPECT_EQ(sidebar.quickLookPath(), QFileInfo(f.project.canonicalRoot + u"/"_qs + c.path).canonicalFilePath());
            EXPECT_EQ(f.model->changesError(), std::nullopt) << "a preview that worked clears the last failure";
            // Empties the path again, without which the next case's wait would be satisfied by
            // this file.
            sidebar.closeQuickLook();
        } else {
            // A refused preview is reported before quickLook() returns, so there is nothing to
            // wait for here.
            EXPECT_EQ(f.model->changesError().value_or(QString()), c.previewError);
            EXPECT_EQ(sidebar.quickLookPath(), QString());
        }
    }
    // A desktop with no xdg-open cannot open what was allowed.
    desktop.reset();
    desktop.emplace(/*opens=*/false);
    sidebar.open(u"notes.md"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->changesError().has_value(); }));
    EXPECT_EQ(*f.model->changesError(),
              u"Won't open notes.md: this computer could not open the file in an app. Use Reveal in the file manager or Quick Look to inspect it."_qs);

    // A deleted file's folder still opens, and clears the last failure; a
    // path outside has nothing to reveal; a desktop with no file manager is
    // named as the cause, not the file.
    std::optional<FileManagerStandIn> manager;
    manager.emplace();
    ASSERT_TRUE(manager->serving());
    // Counts requests of both kinds. The total shows that a refused path never reached the file
    // manager, which the error text alone would not prove.
    const auto asked = [&] { return manager->items().size() + manager->folders().size(); };
    sidebar.reveal(u"gone.txt"_qs);
    EXPECT_EQ(f.model->changesError(), std::nullopt);
    // The missing file lies directly in the project, so the folder shown in its place is the
    // project's root.
    EXPECT_EQ(manager->folders(), QStringList{ address(f.project.canonicalRoot) });
    sidebar.reveal(u"../../etc/passwd"_qs);
    EXPECT_EQ(f.model->changesError().value_or(QString()), u"Could not reveal passwd — it resolves outside the repository."_qs);
    sidebar.reveal(u"../../etc/pass\u202Ewd"_qs);
    EXPECT_EQ(f.model->changesError().value_or(QString()),
              u"Could not reveal pass\u27E8U+202E\u27E9wd — it resolves outside the repository."_qs);
    // Three reveals so far, but only the one for the missing file's folder was passed on.
    EXPECT_EQ(asked(), 1);
    // A link whose target is not there (a build's output not made yet) stands
    // in the project all the same and is revealed; one that would lead out
    // is still refused, whether its target exists or not.
    ASSERT_EQ(::symlink("build/out.log", QFile::encodeName(f.project.canonicalRoot + u"/latest.log"_qs).constData()), 0);
    ASSERT_EQ(::symlink("/nonexistent-corvel-target/x", QFile::encodeName(f.project.canonicalRoot + u"/away"_qs).constData()), 0);
    f.model->setChangesError(u"before"_qs);
    sidebar.reveal(u"latest.log"_qs);
    EXPECT_EQ(f.model->changesError(), std::nullopt);
    // The link itself is shown, not the place it points to.
    EXPECT_EQ(manager->items(), QStringList{ address(f.project.canonicalRoot + u"/latest.log"_qs) });
    sidebar.reveal(u"away"_qs);
    EXPECT_EQ(f.model->changesError().value_or(QString()), u"Could not reveal away — it resolves outside the repository."_qs);
    // The folder and latest.log make two; the link leading out added nothing.
    EXPECT_EQ(asked(), 2);
    // Nothing at the path nor at its folder is the file's own absence.
    sidebar.reveal(u"moved/notes.md"_qs);
    EXPECT_EQ(f.model->changesError().value_or(QString()),
              u"Could not reveal notes.md — neither it nor its folder is on disk."_qs);
    EXPECT_EQ(asked(), 2) << "the file manager is not asked to show what is not there";

    using Answer = FileManagerStandIn::Answer;
    const struct
    {
        std::optional<Answer> answer; // none: nobody serves the file manager's name
        QString error;
    } desktopCases[] = {
        { std::nullopt, u"Could not reveal notes.md — no file manager is running on this desktop to show it."_qs },
        { Answer::HangsUp, u"Could not reveal notes.md — the file manager did not answer."_qs },
        { Answer::Refuses, u"Could not reveal notes.md — the file manager refused to show it."_qs },
    };
    for (const auto &c : desktopCases) {
        SCOPED_TRACE(c.error.toStdString());
        manager.reset();
        if (c.answer) {
            manager.emplace(*c.answer);
            ASSERT_TRUE(manager->serving());
        }
        sidebar.reveal(u"notes.md"_qs);
        EXPECT_EQ(f.model->changesError().value_or(QString()), c.error);
        if (manager) {
            // The request did arrive, so the error comes from the file manager's behaviour and not
            // from a reveal that was never sent.
            EXPECT_EQ(manager->items(), QStringList{ address(f.project.canonicalRoot + u"/notes.md"_qs) });
        }
    }
    manager.reset();
    manager.emplace();
    ASSERT_TRUE(manager->serving());
    // The last row of the table left its refusal in the error line, which is what this reveal has
    // to clear.
    sidebar.reveal(u"notes.md"_qs);
    EXPECT_EQ(f.model->changesError(), std::nullopt) << "the next reveal that works clears the error";

    EXPECT_EQ(sidebar.versionLine(), u"muse version unknown"_qs);
    f.model->setCliVersionLine(u"muse 1.2.3"_qs);
    EXPECT_EQ(sidebar.versionLine(), u"muse 1.2.3"_qs) << "the CLI's name is not said twice";
    EXPECT_TRUE(sidebar.worktreeTitle().startsWith(u"Worktree "_qs));
    // Switches the title from the branch's name to the full path of the checkout.
    sidebar.toggleWorktreePath();
    EXPECT_EQ(sidebar.worktreeTitle(), f.project.canonicalRoot);
}

// The agent works in the worktree and may name its branch: a right-to-left
// override in it would show the sidebar's title as another branch's.
TEST(ReviewSidebar, AWorktreeBranchNamedToPassForAnotherShowsItsHiddenCharacters)
{
    ReviewFixture f;
    const ProjectRecord main = f.addRepository(u"shop"_qs);
    f.selectProject(main);
    const TaskWorktree tree = wait(f.model->createWorktree(u"one"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    // Renamed with git behind the model's back, as a process working in the tree could do, so the
    // model has to refresh its worktrees before it can know the new name.
    const RunResult renamed = git(tree.path, { u"branch"_qs, u"-m"_qs, u"corvel/fix-\u202Eyrtne"_qs });
    ASSERT_EQ(renamed.status, 0) << renamed.err.toStdString();
    wait(f.model->refreshWorktrees());
    // The worktree's folder becomes a project of its own. The list must be loaded again before the
    // new project can be selected.
    const ProjectRecord bound = await(f.model->store()->addProject(u"bound"_qs, tree.path));
    f.loadProjects();
    f.selectProject(bound);

    VudavReviewSidebarModel sidebar;
    sidebar.setModelObject(f.model.get());
    EXPECT_EQ(sidebar.worktreeTitle(), u"Worktree corvel/fix-\u27E8U+202E\u27E9yrtne"_qs);

    // The project's own checkout is named by its current branch.
    const RunResult switched = git(main.canonicalRoot, { u"switch"_qs, u"-q"_qs, u"-c"_qs, u"fix-\u202Eniam"_qs });
    ASSERT_EQ(switched.status, 0) << switched.err.toStdString();
    f.selectProject(main);
    // The branch name reaches the model some time after the selection. The wait looks only at the
    // visible prefix and leaves the hidden character to the check of the title.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->selectedBranch().value_or(QString()).startsWith(u"fix-"_qs); }));
    EXPECT_EQ(sidebar.worktreeTitle(), u"Worktree fix-\u27E8U+202E\u27E9niam"_qs);
}

// The rows of the files are made again when the snapshot or the selected
// file changes, and not when only what the card says does: the approval poll
// writes the live comparison twice every 2 seconds, and a snapshot may hold
// tens of thousands of files.
TEST(ReviewSidebar, TheFileRowsAreMadeAgainOnlyForANewSnapshotOrSelection)
{
    VerificationFixture f;
    VudavReviewSidebarModel sidebar;
    sidebar.setModelObject(f.model.get());
    EXPECT_FALSE(sidebar.hasFiles());
    // Two signals are told apart: this one stands for the rows, the one below for everything else
    // the card says.
    QSignalSpy filesChanged(&sidebar, &VudavReviewSidebarModel::filesChanged);
    QSignalSpy changed(&sidebar, &VudavReviewSidebarModel::changed);
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    writeFile(f.project.canonicalRoot + u"/c.txt"_qs, "new\n");
    const ChangeSnapshot s = f.capture();
    ASSERT_TRUE(spinEventsUntil([&] { return !filesChanged.isEmpty(); }));
    ASSERT_TRUE(sidebar.hasFiles());
    // Writes the list in short form, with a star after the selected path, so that one comparison
    // covers order, names and selection.
    const auto paths = [&] {
        QStringList found;
        for (const QVariant &row : sidebar.files())
            found << row.toMap().value(u"path"_qs).toString() + (row.toMap().value(u"selected"_qs).toBool() ? u"*"_qs : QString());
        return found;
    };
    // The first file is selected with the snapshot.
    EXPECT_EQ(paths(), (QStringList{ u"a.txt*"_qs, u"c.txt"_qs }));

    // Each a change from the one before, whatever the capture left.
    std::vector<std::optional<SnapshotLiveMatch>> steps = {
        SnapshotLiveMatch{ s.id, true }, std::nullopt, SnapshotLiveMatch{ s.id, false }
    };
    // Writing the value already there is no change, and the wait for a signal could then fail. If
    // the capture left a match, the order becomes none, false, true. The three values are
    // distinct, so one turn is enough and neighbours still differ afterwards.
    while (steps.front() == f.model->currentSnapshotLiveMatches())
        std::rotate(steps.begin(), steps.begin() + 1, steps.end());
    for (const std::optional<SnapshotLiveMatch> &live : steps) {
        filesChanged.clear();
        changed.clear();
        f.model->setCurrentSnapshotLiveMatches(live);
        ASSERT_TRUE(spinEventsUntil([&] { return !changed.isEmpty(); }));
        // Checked only once the other signal has arrived, so the update has been handled by then
        // and the silence means something.
        EXPECT_TRUE(filesChanged.isEmpty());
    }

    filesChanged.clear();
    sidebar.selectFile(u"c.txt"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return !filesChanged.isEmpty(); }));
    // The selection moves while the order of the rows stays the same.
    EXPECT_EQ(paths(), (QStringList{ u"a.txt"_qs, u"c.txt*"_qs }));
}

// The screen's poll asks again after each answer, so the live comparison
// follows the tree as it changes and changes back.
TEST(ReviewScreen, TheApprovalPollFollowsTheLiveTreeStepAfterStep)
{
    VerificationFixture f;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    const ChangeSnapshot s = f.capture();
    VudavReviewScreenModel screen;
    screen.setModelObject(f.model.get());
    // Starts the poll; from here on the test touches only the files and leaves the comparison to
    // the screen.
    screen.appear();
    EXPECT_TRUE(screen.polling());
    // Compares the snapshot's id along with the answer, so neither a missing value nor one for
    // another snapshot ends the wait. It has a limit of its own because the value moves only when
    // a round of the poll comes back.
    const auto live = [&](bool matches) {
        return spinEventsUntil([&] { return f.model->currentSnapshotLiveMatches() == SnapshotLiveMatch{ s.id, matches }; },
                               15000);
    };
    ASSERT_TRUE(live(true));
    // One new file the snapshot does not know is enough for a mismatch. Removing it restores the
    // captured state, and the same snapshot matches again without a new capture.
    writeFile(f.project.canonicalRoot + u"/later.txt"_qs, "new\n");
    ASSERT_TRUE(live(false));
    ASSERT_TRUE(QFile::remove(f.project.canonicalRoot + u"/later.txt"_qs));
    ASSERT_TRUE(live(true));
    EXPECT_TRUE(screen.polling());
}
