/*
 * Checks the text shown while a captured diff is reviewed: tallies, row labels, chat prompts,
 * shortened hashes and the reasons that hold back shipping. The helpers are called statically on
 * literal values, and the tests share no state beyond one constant for the minus sign. Results are
 * mostly compared as whole strings, so a changed comma or blank in a helper fails here. Two
 * further tests cover review comments: which entry of a list gets resolved, and under which hunk
 * of the new file a comment is placed.
 */
#include "core/review/VudavReviewText.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// This is U+2212, the typographic minus, not the ASCII hyphen. Expected strings must be built with
// it, or the removed count will not match.
const QString kMinus = QString(QChar(0x2212));

} // namespace

TEST(VudavReviewText, TalliesAndCapturedLine)
{
    EXPECT_EQ(VudavReviewText::statsLine(3, 0), "+3");
    // The added part stays even at zero, while the removed part appears only for a count above
    // zero.
    EXPECT_EQ(VudavReviewText::statsLine(0, 1), "+0 " + kMinus + "1");
    // A negative added count keeps its own ASCII hyphen behind the plus, and a negative removed
    // count is dropped just as zero is.
    EXPECT_EQ(VudavReviewText::statsLine(-2, -1), "+-2");

    // The time of capture is written into the middle of the line, which is not compared. Only the
    // start and end are fixed, so the current time will do.
    const QDateTime when = QDateTime::currentDateTime();
    const QString hash = "0123456789abcdef0123456789abcdef01234567";
    const QString withBaseline = VudavReviewText::capturedLine(when, hash, 1, 4, 2);
    EXPECT_TRUE(withBaseline.startsWith("Captured "));
    EXPECT_TRUE(withBaseline.endsWith(QString::fromUtf8(" \u00b7 vs baseline 0123456 \u00b7 1 file \u00b7 +4 ") + kMinus + "2"))
            << withBaseline.toStdString();
    // An empty hash selects the working tree wording. Zero files takes the plural, and zero
    // removals leave the line ending at "+0".
    EXPECT_TRUE(VudavReviewText::capturedLine(when, "", 0, 0, 0).endsWith(QString::fromUtf8("vs working tree \u00b7 0 files \u00b7 +0")));
}

TEST(VudavReviewText, ShowMoreAndSpokenRowLabels)
{
    // The hidden total is named only when the step leaves lines over: 800 of 1200 does, 400 of 400
    // does not.
    EXPECT_EQ(VudavReviewText::showMoreLabel(800, 1200), "Show 800 more lines (1200 hidden)");
    EXPECT_EQ(VudavReviewText::showMoreLabel(400, 400), "Show 400 more lines");
    EXPECT_EQ(VudavReviewText::showMoreLabel(1, 1), "Show 1 more line");

    using Kind = VudavDiffLine::Kind;
    // The two optional numbers are the old and the new line. A removed row is spoken with its old
    // number (7), and a context row that has both (3 and 4) with the new one.
    const VudavDiffLine added{ Kind::Added, std::nullopt, 12, "" };
    const VudavDiffLine removed{ Kind::Removed, 7, std::nullopt, "x" };
    const VudavDiffLine context{ Kind::Context, 3, 4, "same" };
    const VudavDiffLine info{ Kind::Info, std::nullopt, std::nullopt, "\\ No newline at end of file" };
    const VudavDiffLine unnumbered{ Kind::Added, std::nullopt, std::nullopt, "y" };
    EXPECT_EQ(VudavReviewText::rowAccessibilityLabel(added), "Line 12, added: blank");
    EXPECT_EQ(VudavReviewText::rowAccessibilityLabel(context), "Line 4, unchanged: same");
    EXPECT_EQ(VudavReviewText::rowAccessibilityLabel(info), "\\ No newline at end of file");
    // Without a number the kind opens the label and so takes a capital.
    EXPECT_EQ(VudavReviewText::rowAccessibilityLabel(unnumbered), "Added: y");
    EXPECT_EQ(VudavReviewText::splitRowAccessibilityLabel({ removed, added }),
              "Before, Line 7, removed: x. After, Line 12, added: blank");
    // The same unchanged row on both sides is read once, without "Before" and "After".
    EXPECT_EQ(VudavReviewText::splitRowAccessibilityLabel({ context, context }), "Line 4, unchanged: same");
    EXPECT_EQ(VudavReviewText::splitRowAccessibilityLabel({ std::nullopt, added }), "After, Line 12, added: blank");
    // A row with neither side gives an empty label.
    EXPECT_EQ(VudavReviewText::splitRowAccessibilityLabel({}), "");
}

TEST(VudavReviewText, ChatPrompts)
{
    // The comment is inserted untrimmed, so the blanks around "tidy" double up with those of the
    // sentence. The feedback in changesRequestPrompt is trimmed instead.
    EXPECT_EQ(VudavReviewText::addressCommentPrompt("a.swift", 44, " tidy "), "Review comment on a.swift line 44:  tidy  Please address it.");
    EXPECT_EQ(VudavReviewText::addressCommentPrompt("", std::nullopt, "x"), "Review comment on : x Please address it.");
    // Feedback of nothing but white space counts as none and gets the standard request.
    EXPECT_EQ(VudavReviewText::changesRequestPrompt("abc1234", " \n\t\n"),
              "Changes requested on snapshot abc1234: please address the review feedback, then recapture.");
    EXPECT_EQ(VudavReviewText::changesRequestPrompt("abc1234", "\n\nrename it\n\n"), "Changes requested on snapshot abc1234: rename it");
    EXPECT_EQ(VudavReviewText::fixVerificationPrompt("make test", QString()),
              "Verification `make test` failed. Please diagnose and fix it, then re-run the checks.");
    EXPECT_EQ(VudavReviewText::fixVerificationPrompt("make test", QString("exit 2")),
              "Verification `make test` failed (exit 2). Please diagnose and fix it, then re-run the checks.");
    EXPECT_EQ(VudavReviewText::verificationStatusPrompt("abc1234"),
              QString::fromUtf8("Summarize the verification status for snapshot abc1234 \u2014 what is green, and what should I look at before approving?"));
}

TEST(VudavReviewText, HashesKindsAndNames)
{
    EXPECT_EQ(VudavReviewText::shortHash("0123456789"), "0123456");
    EXPECT_EQ(VudavReviewText::shortHash("abc"), "abc");
    // Seven leading characters, the ellipsis and four trailing ones make 12, so 11 characters stay
    // whole and 12 is the first length to be shortened.
    EXPECT_EQ(VudavReviewText::hashBookends("0123456789a"), "0123456789a");
    EXPECT_EQ(VudavReviewText::hashBookends("0123456789ab"), QString::fromUtf8("0123456\u202689ab"));
    EXPECT_EQ(VudavReviewText::kindLetter(ChangeKind::ModeChange), "X");
    EXPECT_EQ(VudavReviewText::kindLetter(ChangeKind::Untracked), "U");
    EXPECT_EQ(VudavReviewText::fileName("src/a/b.cpp"), "b.cpp");
    // A trailing slash is ignored: the name is the last part that is not empty.
    EXPECT_EQ(VudavReviewText::fileName("src/a/"), "a");
    EXPECT_EQ(VudavReviewText::fileName("plain"), "plain");
}

TEST(VudavReviewComments, SetResolvedChangesOnlyTheFirstMatch)
{
    const Uuid shared = Uuid::create();
    // Both entries carry the same id on purpose; with distinct ids the test could not tell "first
    // match" from "each match".
    QList<VudavReviewComment> comments{ { shared, "AB", "You", 1, "1m ago", "one", false },
                                        { shared, "AB", "You", 2, "1m ago", "two", false } };
    const auto before = comments;
    VudavReviewComments::setResolved(Uuid::create(), true, comments);
    EXPECT_EQ(comments, before);
    VudavReviewComments::setResolved(shared, true, comments);
    EXPECT_TRUE(comments[0].resolved);
    EXPECT_FALSE(comments[1].resolved);
}

TEST(VudavReviewComments, EachCommentFollowsTheHunkThatHoldsItsLine)
{
    const auto hunk = [](qint64 newStart, qint64 newCount) {
        VudavDiffHunk h;
        h.newStart = newStart;
        h.newCount = newCount;
        return h;
    };
    const QList<VudavDiffHunk> hunks{ hunk(1, 5), hunk(8, 4), hunk(30, 0) };
    struct Case
    {
        std::optional<qint64> line;
        qsizetype hunk;
        QString place;
    };
    const Case cases[] = {
        { 10, 1, "line 10" },
        { 50, 2, "line 50" },         // outside every hunk: after the last
        { std::nullopt, 0, "this file" },
        { 30, 2, "line 30" },         // a hunk with no new lines still holds its start
        { 7, 2, "line 7" },           // between two hunks
        { 1, 0, "line 1" },
    };
    for (const Case &c : cases) {
        const VudavReviewComment comment{ Uuid::create(), "AB", "You", c.line, "1m ago", "x", false };
        EXPECT_EQ(VudavReviewComments::hunkIndex(comment, hunks), c.hunk) << c.place.toStdString();
        EXPECT_EQ(VudavReviewComments::placeText(comment), c.place);
    }
    const VudavReviewComment anywhere{ Uuid::create(), "AB", "You", 12, "", "", false };
    // With no hunks the answer is still 0, so a caller must check for an empty list before using
    // it as an index.
    EXPECT_EQ(VudavReviewComments::hunkIndex(anywhere, {}), 0);
}

TEST(VudavShipGate, BlockersInOrder)
{
    using R = VerificationResult;
    EXPECT_TRUE(VudavShipGate::blockers(true, { R::Passed }, true, true, true, true).isEmpty());
    // An empty list of results does not count as green; it blocks with a message of its own.
    EXPECT_EQ(VudavShipGate::blockers(true, {}, true, true, true, true),
              QStringList{ QString::fromUtf8("No verification runs yet \u2014 Re-run the checks.") });
    EXPECT_EQ(VudavShipGate::blockers(false, { R::Failed, R::Stale, R::Skipped, R::Failed }, false, false, false, false),
              (QStringList{ "Snapshot is not approved yet.", "2 checks are failing.",
                            QString::fromUtf8("Checks are stale \u2014 Re-run them."), "Checks are not green yet.",
                            "Add a PR title.", "Current checkout is not a task worktree.",
                            "Add an origin remote to push this branch.", "Install GitHub CLI to open a PR." }));
    // One failure beside a pass gives the failing line alone, in the singular, without the "not
    // green yet" line seen above.
    EXPECT_EQ(VudavShipGate::blockers(true, { R::Failed, R::Passed }, true, true, true, true), QStringList{ "1 check is failing." });
}
