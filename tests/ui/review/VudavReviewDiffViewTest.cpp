/*
 * Drives the review diff view model and the comment card model against a real review model and
 * checks the state, rows and wording they expose. Most tests place a diff text straight into the
 * model and select its path; the view then parses that text through its scheduler and turns the
 * hunks into rows. Since the view catches up through the event loop, the tests spin events until
 * the expected state or text appears and read rows and labels after that. The text builders
 * produce diffs of a chosen line count or byte size, so the limits on parsing and drawing can be
 * hit exactly.
 */
#include "model/ReviewTestSupport.h"

#include "model/CorvelModel.h"
#include "ui/review/VudavReviewCommentCardModel.h"
#include "ui/review/VudavReviewDiffViewModel.h"
#include "ui/review/VudavReviewScreenModel.h"

#include <QtTest/QSignalSpy>

#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// One new file's diff whose single hunk adds `count` lines; the last line
// is padded with "x" until the whole text is `bytes` UTF-8 bytes long.
QString diffViewAddedLines(qint64 count, qint64 bytes = 0)
{
    QString text = u"diff --git a/big.txt b/big.txt\nnew file mode 100644\n--- /dev/null\n+++ b/big.txt\n"_qs
                   + u"@@ -0,0 +1,"_qs + QString::number(count) + u" @@\n"_qs;
    for (qint64 i = 1; i < count; ++i)
        text += u"+line "_qs + QString::number(i) + u"\n"_qs;
    // The last line is added outside the loop and without a newline, so padding lengthens this
    // line and the line count stays as given. It is added whatever the count, so count has to be
    // at least 1 for the hunk header to agree with the body.
    text += u"+last"_qs;
    if (bytes > 0) {
        // The padding character takes one byte in UTF-8, so the number of missing bytes is also
        // the number of characters to append. A text that is already longer than the target is
        // left as it is, which is why the size test checks its fixtures again.
        const qint64 missing = bytes - text.toUtf8().size();
        if (missing > 0)
            text += QString(missing, u'x');
    }
    return text;
}

// Builds one hunk with every removed line ahead of the added ones, the shape that split mode can
// pair up: 500 and 500 give 1000 unified lines but 500 split rows.
QString diffViewReplaced(qint64 removed, qint64 added)
{
    QString text = u"--- a/f.txt\n+++ b/f.txt\n@@ -1,"_qs + QString::number(removed) + u" +1,"_qs
                   + QString::number(added) + u" @@\n"_qs;
    for (qint64 i = 0; i < removed; ++i)
        text += u"-old "_qs + QString::number(i) + u"\n"_qs;
    for (qint64 i = 0; i < added; ++i)
        text += u"+new "_qs + QString::number(i) + u"\n"_qs;
    return text;
}

// Members are built after the base and destroyed before it, so the repository exists before the
// constructor body selects it, and the view goes away before the base fixture that holds its
// model.
struct DiffViewFixture : ReviewFixture
{
    ProjectRecord project = addRepository(u"shop"_qs);
    VudavReviewDiffViewModel view;

    DiffViewFixture()
    {
        selectProject(project);
        // Puts a.txt into the captured snapshot; a path the snapshot lists is what gives the view
        // a line-count badge.
        writeFile(project.canonicalRoot + u"/a.txt"_qs, "one\nreviewed\n");
        capture();
        // The capture selects the first file and loads its diff; that load
        // must not land over the texts the tests put in its place.
        spinEventsUntil([&] { return model->selectedFilePath() && model->diffTextMatchesSelection(); });
        // Attached after the wait, so the view starts from a model whose own first load has
        // finished.
        view.setModelObject(model.get());
    }

    // What the model holds once a file's diff has loaded.
    void load(const QString &path, const QString &text)
    {
        // The text goes in before the path, so at the moment the selection changes the model
        // already holds a diff for that path. In the reverse order the view could pass through its
        // loading state first.
        model->setLoadedDiff(LoadedDiff{ path, text });
        model->setSelectedFilePath(path);
    }
    // The view shows the parse of this text.
    bool shows(const QString &text)
    {
        // Compares the text as well as the state, because "diff" alone may still describe the text
        // shown before.
        return spinEventsUntil([&] { return view.scheduler().text() == text && view.state() == u"diff"_qs; });
    }
    bool settle(const QString &state)
    {
        // Looks at the state alone, so it can be satisfied by an earlier text that is already in
        // that state. Use it where the state has to change, or where the content is checked
        // separately.
        return spinEventsUntil([&] { return view.state() == state; });
    }
    qsizetype rowsOf(const QString &type)
    {
        const auto &rows = view.rows()->rows();
        return std::count_if(rows.cbegin(), rows.cend(), [&](const auto &r) { return r.type == type; });
    }
    QStringList moreLabels()
    {
        // Gathers the button titles in row order. An empty list means that no hunk is hiding
        // lines.
        QStringList labels;
        for (const auto &r : view.rows()->rows())
            if (r.type == u"more"_qs)
                labels.append(r.text);
        return labels;
    }
};

} // namespace

TEST(ReviewDiffView, EachEmptyStateHasItsSentenceAndTheNoticeShowsAboveAll)
{
    // Has no project selected at first, so the first sentence is the one for a missing project;
    // selecting a project without a capture then leads to the second.
    ReviewFixture bare;
    VudavReviewDiffViewModel view;
    view.setModelObject(bare.model.get());
    EXPECT_EQ(view.state(), u"empty"_qs);
    EXPECT_EQ(view.emptyText(), u"Select a project to review its changes."_qs);

    const ProjectRecord p = bare.addRepository(u"plain"_qs);
    bare.selectProject(p);
    ASSERT_TRUE(spinEventsUntil([&] { return view.emptyText().startsWith(u"No snapshots yet"_qs); }));
    EXPECT_EQ(view.emptyText(), u"No snapshots yet — capture the working tree from the Changes sidebar."_qs);

    DiffViewFixture f;
    // Clearing the selection while a snapshot exists separates "no file selected" from the two
    // earlier empty states.
    f.model->setSelectedFilePath(std::nullopt);
    f.model->setDiffNotice(u"Diff produced with rename detection off."_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.view.emptyText() == u"Select a file to review its diff."_qs; }));
    EXPECT_EQ(f.view.diffNotice(), u"Diff produced with rename detection off."_qs);
    EXPECT_EQ(f.view.path(), QString());

    // A path the snapshot does not list shows without the line-count badge.
    f.load(u"elsewhere.txt"_qs, QString());
    ASSERT_TRUE(spinEventsUntil([&] { return f.view.emptyText().startsWith(u"No diff for this file"_qs); }));
    EXPECT_EQ(f.view.emptyText(), u"No diff for this file — it matches the live tree at the baseline."_qs);
    EXPECT_EQ(f.view.path(), u"elsewhere.txt"_qs);
    EXPECT_EQ(f.view.statsBadge(), QString());

    // A newly selected file before its diff arrives: loading, although the
    // cache still holds the previous parse.
    f.load(u"a.txt"_qs, u"@@ -1,2 +1,2 @@\n one\n-two\n+reviewed\n"_qs);
    ASSERT_TRUE(f.settle(u"diff"_qs));
    // The badge has to be present here, so the empty badge above is shown to come from the
    // unlisted path and not from a badge that is always blank.
    EXPECT_FALSE(f.view.statsBadge().isEmpty());
    // Changes the path alone. The loaded diff still belongs to a.txt, and this mismatch is what
    // puts the view into its loading state.
    f.model->setSelectedFilePath(u"b.txt"_qs);
    ASSERT_TRUE(f.settle(u"loading"_qs));
    EXPECT_EQ(f.view.progressText(), u"Loading diff…"_qs);
    EXPECT_EQ(f.view.rows()->count(), 0);

    // A file without a textual diff shows its note in the list, not the
    // no-diff sentence.
    f.load(u"logo.png"_qs, u"Binary files a/logo.png and b/logo.png differ"_qs);
    ASSERT_TRUE(f.settle(u"diff"_qs));
    EXPECT_EQ(f.rowsOf(u"note"_qs), 1);
    // The notice was set once, before several changes of file and state, and has to outlast them.
    EXPECT_EQ(f.view.diffNotice(), u"Diff produced with rename detection off."_qs);
}

// A recapture that keeps the same file selected: until the new snapshot's
// diff has loaded, the view waits for it instead of showing the diff, and
// the caveat, that were loaded for the snapshot before.
TEST(ReviewDiffView, ARecaptureShowsNoDiffOfTheSnapshotBeforeAsTheNewOnes)
{
    DiffViewFixture f;
    const QString treeSentence = u"Tree differs from the captured snapshot"_qs;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "one\nrevised\n");
    // The live file now differs from the snapshot, so the reload yields both things that must not
    // carry over: a diff with "+revised" and the caveat about the tree.
    wait(f.model->reloadDiff());
    ASSERT_TRUE(f.model->diffText().contains(u"+revised"_qs));
    ASSERT_TRUE(f.model->diffNotice().value_or(QString()).contains(treeSentence));
    // The view has to be showing the old diff before the recapture; otherwise there would be
    // nothing stale for it to show and the test would pass without proving anything.
    ASSERT_TRUE(f.shows(f.model->diffText()));

    const Uuid before = f.model->currentSnapshot()->id;
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "one\nfinal\n");
    QStringList stale;
    // Checks at every change signal, because a stale diff might be visible for a moment and be
    // gone by the time the capture returns.
    QObject::connect(&f.view, &VudavReviewDiffViewModel::changed, [&] {
        const auto now = f.model->currentSnapshot();
        // While the old snapshot is still current, its diff and notice are the right ones to show,
        // so these signals do not count.
        if (!now || now->id == before)
            return;
        if (f.view.state() == u"diff"_qs && f.view.scheduler().text().contains(u"+revised"_qs))
            stale.append(u"diff"_qs);
        if (f.view.diffNotice().contains(treeSentence))
            stale.append(u"notice"_qs);
    });
    const ChangeSnapshot after = f.capture();
    ASSERT_NE(after.id, before);
    ASSERT_EQ(f.model->selectedFilePath(), u"a.txt"_qs) << "the same file stays selected";
    EXPECT_TRUE(stale.isEmpty()) << stale.join(u", "_qs).toStdString();
    EXPECT_TRUE(f.model->diffText().contains(u"+final"_qs)) << f.model->diffText().toStdString();
    EXPECT_TRUE(f.shows(f.model->diffText()));
    EXPECT_FALSE(f.view.diffNotice().contains(treeSentence));
}

TEST(ReviewDiffView, TextsUpToTheInlineLimitParseAtOnceAndLongerOnesOffTheGuiThread)
{
    DiffViewFixture f;
    struct Case
    {
        const char *name;
        QString text;
        bool background;
    };
    // Tells bytes from characters: the text has 30,015 characters, below the limit of 65,536, but
    // 90,015 UTF-8 bytes, above it. Measuring by string length would parse it inline.
    const QString threeByteText = u"@@ -0,0 +1 @@\n+"_qs + QString(30000, QChar(0x20AC));
    // The first two cases sit on either side of the limit: 65,536 bytes still parse at once, one
    // more byte goes to the background. Their 3000 lines come to roughly 32,000 bytes unpadded, so
    // there is room for the padding to reach both sizes.
    const std::vector<Case> cases = {
        { "exactly 65,536 bytes", diffViewAddedLines(3000, 65536), false },
        { "65,537 bytes", diffViewAddedLines(3000, 65537), true },
        { "30,000 three-byte characters", threeByteText, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: if a builder changes and a text lands on the wrong side of the
        // limit, the case stops here instead of testing the wrong path.
        if (c.background != (c.text.size() > 65536 || c.text.toUtf8().size() > 65536))
            FAIL() << "fixture size";
        f.load(u"big.txt"_qs, c.text);
        // Detaching and attaching again makes the view work out its state inside the call. No
        // event is processed before the next check, so a background parse cannot have delivered
        // its result yet and "parsing" is seen reliably.
        f.view.setModelObject(nullptr);
        f.view.setModelObject(f.model.get()); // the state is computed at once
        EXPECT_EQ(f.view.state(), c.background ? u"parsing"_qs : u"diff"_qs);
        if (c.background) {
            EXPECT_EQ(f.view.progressText(), u"Parsing diff…"_qs);
        }
        ASSERT_TRUE(f.settle(u"diff"_qs));
        EXPECT_EQ(f.view.scheduler().file().hunks.size(), 1);
        // Leaves a small parsed diff in place, so the following case does not begin with a big
        // text on show.
        f.load(u"a.txt"_qs, u"@@ -1 +1 @@\n-one\n+two\n"_qs);
        ASSERT_TRUE(f.settle(u"diff"_qs));
    }
}

TEST(ReviewDiffView, AParseOfATextNoLongerLoadedIsDropped)
{
    DiffViewFixture f;
    // 20,000 lines make about 229,000 bytes, far over the inline limit, so this text goes to the
    // worker, while the short one is parsed inline and overtakes it.
    const QString longA = diffViewAddedLines(20000);
    const QString shortB = u"@@ -1 +1 @@\n-one\n+two\n"_qs;
    f.load(u"big.txt"_qs, longA);
    // Waiting for "parsing" makes sure that work on the long text is under way before the short
    // one replaces it.
    ASSERT_TRUE(f.settle(u"parsing"_qs));
    f.load(u"a.txt"_qs, shortB);
    ASSERT_TRUE(f.settle(u"diff"_qs));
    // Long enough for the worker on A to have reported and been turned away.
    QTest::qWait(300);
    EXPECT_EQ(f.view.state(), u"diff"_qs);
    // The state would read "diff" for either text, so the cache key and the line count, 2 rather
    // than 20,000, show which parse was kept.
    EXPECT_EQ(f.view.scheduler().cache().key(), shortB);
    EXPECT_EQ(f.view.scheduler().file().hunks.first().lines.size(), 2);
}

TEST(ReviewDiffView, AHunkDrawsEightHundredRowsAtATimeInEitherMode)
{
    DiffViewFixture f;
    struct Case
    {
        qint64 lines;
        QStringList labels; // the button's title before each press, until it goes
    };
    // With 2000 lines, 800 are drawn and 1200 hidden, so the title offers the next 800 and adds
    // the hidden total. After one press 400 remain, fewer than a full step, and the total is
    // dropped. One line past the limit gives the singular wording, and exactly 800 gives no
    // button.
    const std::vector<Case> cases = {
        { 800, {} },
        { 801, { u"Show 1 more line"_qs } },
        { 2000, { u"Show 800 more lines (1200 hidden)"_qs, u"Show 400 more lines"_qs } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        f.load(u"big.txt"_qs, diffViewAddedLines(c.lines));
        // The cases share one path and one final state, so the line count is what shows that this
        // case's text has arrived.
        ASSERT_TRUE(spinEventsUntil([&] {
            return f.view.state() == u"diff"_qs && f.view.scheduler().file().hunks.first().lines.size() == c.lines;
        }));
        for (const QString &label : c.labels) {
            EXPECT_EQ(f.moreLabels(), QStringList{ label });
            // The argument is the hunk's index, and the rows are rebuilt within the call, so the
            // next label can be read straight away.
            f.view.showMore(0);
        }
        EXPECT_EQ(f.moreLabels(), QStringList());
        EXPECT_EQ(f.rowsOf(u"line"_qs), c.lines);
    }
}

TEST(ReviewDiffView, SplitRowsPairAndARaisedLimitHoldsAcrossModesUntilAnotherTextLoads)
{
    DiffViewFixture f;
    const QString text = diffViewReplaced(500, 500);
    f.load(u"f.txt"_qs, text);
    ASSERT_TRUE(f.shows(text));
    // The hunk has 1000 unified lines, so 800 are drawn and 200 wait behind the button.
    EXPECT_EQ(f.rowsOf(u"line"_qs), 800);
    EXPECT_EQ(f.moreLabels(), QStringList{ u"Show 200 more lines"_qs });

    f.view.setMode(u"Split"_qs);
    EXPECT_EQ(f.rowsOf(u"split"_qs), 500) << "500 removed and 500 added lines pair into 500 rows";
    EXPECT_EQ(f.rowsOf(u"splitHead"_qs), 1);
    // The limit counts rows as drawn in the current mode: 500 pairs stay below 800, so split mode
    // needs no button for the same hunk.
    EXPECT_EQ(f.moreLabels(), QStringList());

    f.view.setMode(u"Unified"_qs);
    f.view.showMore(0);
    f.view.setMode(u"Unified"_qs); // the mode in force: nothing changes
    EXPECT_EQ(f.rowsOf(u"line"_qs), 1000);
    f.view.setMode(u"Split"_qs);
    f.view.setMode(u"Unified"_qs);
    EXPECT_EQ(f.rowsOf(u"line"_qs), 1000) << "the raised limit outlives a mode switch";

    // The same text loaded again keeps it; another text starts at 800 again.
    const qint64 parses = f.view.scheduler().cache().parseCount();
    f.model->setLoadedDiff(LoadedDiff{ u"f.txt"_qs, text });
    // Reloading an identical text gives nothing to wait for, so a changed notice serves as the
    // sign that the view has taken in the model's update.
    f.model->setDiffNotice(u"reloaded"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return f.view.diffNotice() == u"reloaded"_qs; }));
    EXPECT_EQ(f.rowsOf(u"line"_qs), 1000);
    EXPECT_EQ(f.view.scheduler().cache().parseCount(), parses) << "no second parse of the same text";
    f.load(u"f.txt"_qs, diffViewReplaced(500, 501));
    // The new text has 1001 lines, so 201 hidden means that the limit is back at 800; with the
    // raised limit there would be no button.
    ASSERT_TRUE(spinEventsUntil([&] { return f.moreLabels() == QStringList{ u"Show 201 more lines"_qs }; }));
}

TEST(ReviewDiffView, RowsCarryNumbersMarkersAndTheTruncationMarkerOnlyInTheBanner)
{
    DiffViewFixture f;
    const QString marker = u"…(diff truncated: 5 bytes over the 200000-byte cap)"_qs;
    // Covers the line kinds in one hunk: context, removed, added, an empty context line holding
    // just its leading space, and the backslash line. The truncation marker follows the last
    // newline as a line of its own.
    const QString text = u"@@ -1,3 +1,3 @@\n one\n-two\n+reviewed\n \n\\ No newline at end of file\n"_qs + marker;
    f.load(u"a.txt"_qs, text);
    ASSERT_TRUE(f.shows(text));
    EXPECT_EQ(f.view.truncationMarkers(), QStringList{ marker });
    EXPECT_EQ(f.rowsOf(u"note"_qs), 0) << "the marker is not repeated among the notes";

    // Copies the rows, so they stay usable when the view rebuilds its list. The five expected are
    // the hunk's body lines; the marker is not among them.
    std::vector<VudavDiffRowsModel::Row> lines;
    for (const auto &r : f.view.rows()->rows())
        if (r.type == u"line"_qs)
            lines.push_back(r);
    ASSERT_EQ(lines.size(), 5u);
    // The removed marker is the minus sign U+2212, not the ASCII hyphen found in the diff text.
    EXPECT_EQ(lines[1].marker, u"\u2212"_qs);
    EXPECT_EQ(lines[1].oldNumber, u"2"_qs);
    // A removed line has no place in the new file and an added one has none in the old, so the
    // other number is blank rather than zero. Both lines here are number 2 on their own side.
    EXPECT_EQ(lines[1].newNumber, QString());
    EXPECT_EQ(lines[2].marker, u"+"_qs);
    EXPECT_EQ(lines[2].oldNumber, QString());
    EXPECT_EQ(lines[2].newNumber, u"2"_qs);
    EXPECT_EQ(lines[3].text, u" "_qs) << "an empty context line keeps its height";
    // The backslash line belongs to neither file, so it carries no number and does not advance the
    // counting.
    EXPECT_EQ(lines[4].lineKind, u"info"_qs);
    EXPECT_EQ(lines[4].marker, u" "_qs);
    EXPECT_EQ(lines[4].oldNumber + lines[4].newNumber, QString());

    f.view.setMode(u"Split"_qs);
    // Fetched after the mode switch, since the switch replaces the unified rows with split ones.
    const auto &rows = f.view.rows()->rows();
    const auto added = std::find_if(rows.cbegin(), rows.cend(), [](const auto &r) {
        return r.type == u"split"_qs && r.rightKind == u"added"_qs;
    });
    ASSERT_NE(added, rows.cend());
    EXPECT_EQ(added->leftKind, u"removed"_qs) << "the removed line pairs with the added one";
    const auto context = std::find_if(rows.cbegin(), rows.cend(), [](const auto &r) {
        return r.type == u"split"_qs && r.leftKind == u"context"_qs;
    });
    ASSERT_NE(context, rows.cend());
    EXPECT_EQ(context->leftNumber, u"1"_qs);
    EXPECT_EQ(context->rightNumber, u"1"_qs);
}

namespace {

QVariantMap diffViewComment(const QString &id, std::optional<qint64> line, const QString &body, bool resolved = false)
{
    QVariantMap comment{ { u"id"_qs, id }, { u"initials"_qs, u"AB"_qs }, { u"author"_qs, u"You"_qs },
                         { u"age"_qs, u"1m ago"_qs }, { u"body"_qs, body }, { u"resolved"_qs, resolved } };
    // A comment on the whole file has no "line" key at all, instead of a null or zero value that
    // could be taken for a line number.
    if (line)
        comment.insert(u"line"_qs, *line);
    return comment;
}

// The rows in order, as "type:hunk" with a comment's body after it.
QStringList diffViewOutline(VudavReviewDiffViewModel &view)
{
    // Leaves out the line rows, so the result shows just which hunk each card falls under and in
    // what order.
    QStringList outline;
    for (const auto &r : view.rows()->rows())
        if (r.type == u"hunk"_qs || r.type == u"comment"_qs)
            outline.append(r.type + u":"_qs + QString::number(r.hunk)
                           + (r.type == u"comment"_qs ? u" "_qs + r.comment.value(u"body"_qs).toString() : QString()));
    return outline;
}

} // namespace

TEST(ReviewDiffView, EachCommentFollowsTheHunkOfItsLineAndResolvingChangesOnlyItsRow)
{
    DiffViewFixture f;
    VudavReviewScreenModel screen;
    const QString a = Uuid::create().text(), b = Uuid::create().text(), c = Uuid::create().text();
    screen.setComments({ diffViewComment(a, 10, u"ten"_qs), diffViewComment(b, 50, u"fifty"_qs),
                         diffViewComment(c, std::nullopt, u"whole"_qs) });
    f.view.setComments(screen.comments());
    const QString twoHunks = u"@@ -1,5 +1,5 @@\n a\n b\n-c\n+C\n d\n e\n@@ -8,4 +8,4 @@\n h\n-i\n+I\n j\n k\n"_qs;
    f.load(u"a.txt"_qs, twoHunks);
    ASSERT_TRUE(f.shows(twoHunks));
    EXPECT_EQ(diffViewOutline(f.view),
              (QStringList{ u"hunk:0"_qs, u"comment:0 whole"_qs, u"hunk:1"_qs, u"comment:1 ten"_qs, u"comment:1 fifty"_qs }));
    // Returns a copy of the row, or an empty row when no card has that body, so a missing card
    // shows up as a failed comparison.
    const auto cardOf = [&](const QString &body) {
        for (const auto &r : f.view.rows()->rows())
            if (r.comment.value(u"body"_qs) == body)
                return r;
        return VudavDiffRowsModel::Row{};
    };
    EXPECT_EQ(cardOf(u"ten"_qs).accessibleName, u"Comment line 10: ten"_qs);
    EXPECT_EQ(cardOf(u"ten"_qs).comment.value(u"header"_qs), u"line 10 · 1m ago"_qs);
    EXPECT_EQ(cardOf(u"whole"_qs).accessibleName, u"Comment this file: whole"_qs);
    EXPECT_EQ(screen.unresolvedComments(), 3);

    // Resolve and reopen change the one row in place: no reset, so the
    // other cards keep their send state.
    QSignalSpy resets(f.view.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(f.view.rows(), &QAbstractItemModel::dataChanged);
    screen.setCommentResolved(a, true);
    // The view keeps the list it was last given, so changes made in the screen model have to be
    // handed over again.
    f.view.setComments(screen.comments());
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    const auto &rows = f.view.rows()->rows();
    const auto ten = std::find_if(rows.cbegin(), rows.cend(), [](const auto &r) { return r.text == u"ten"_qs; });
    // The first argument of the signal is the top-left index, which must point at the row of the
    // resolved card.
    EXPECT_EQ(changes.first().first().toModelIndex().row(), int(ten - rows.cbegin()));
    EXPECT_EQ(cardOf(u"ten"_qs).comment.value(u"resolvedText"_qs), u"Resolved · line 10"_qs);
    EXPECT_EQ(screen.unresolvedComments(), 2);
    screen.setCommentResolved(a, false);
    // An id that matches no comment must change nothing: the count returns to 3 through the
    // reopening of "ten" and stays there.
    screen.setCommentResolved(Uuid::create().text(), true);
    f.view.setComments(screen.comments());
    EXPECT_EQ(screen.unresolvedComments(), 3);
    EXPECT_FALSE(cardOf(u"ten"_qs).comment.value(u"resolved"_qs).toBool());

    // The comments switch off, or a file with only notes: no card anywhere.
    // The cards go from among the rows and come back where they were: the
    // list keeps what it shows.
    resets.clear();
    QSignalSpy removed(f.view.rows(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(f.view.rows(), &QAbstractItemModel::rowsInserted);
    const QStringList withCards = diffViewOutline(f.view);
    f.view.setShowComments(false);
    EXPECT_EQ(diffViewOutline(f.view), (QStringList{ u"hunk:0"_qs, u"hunk:1"_qs }));
    // Three cards leave in two signals: "whole" on its own, "ten" and "fifty" together as one
    // adjacent range, because the second hunk's rows stand between them.
    EXPECT_EQ(removed.count(), 2) << "the card under each hunk";
    f.view.setShowComments(true);
    EXPECT_EQ(diffViewOutline(f.view), withCards);
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(resets.count(), 0);
    const QString binary = u"Binary files a/logo.png and b/logo.png differ"_qs;
    f.load(u"logo.png"_qs, binary);
    ASSERT_TRUE(f.shows(binary));
    // The comments are still set and switched on here; without a hunk there is no place for a
    // card.
    EXPECT_EQ(diffViewOutline(f.view), QStringList());
}

TEST(ReviewCommentCard, AskSendsThePromptOnceAtATimeAndAFailureIsWorded)
{
    DiffViewFixture f;
    VudavReviewCommentCardModel card;
    card.setModelObject(f.model.get());
    card.setProperty("file", u"a.txt"_qs);
    card.setProperty("line", 7);
    card.setProperty("body", u"Why here?"_qs);
    EXPECT_EQ(card.sendState(), u"idle"_qs);

    // The button is off from the press until the send ends.
    QStringList states;
    // Connected before the press so that the short "sending" state is recorded too, together with
    // whether the button was enabled at that moment.
    QObject::connect(&card, &VudavReviewCommentCardModel::sendStateChanged, [&] {
        states << card.sendState() + (card.askEnabled() ? u" enabled"_qs : u" disabled"_qs);
    });
    card.ask();
    ASSERT_TRUE(spinEventsUntil([&] { return card.sendState() == u"sent"_qs; })) << card.failureText().toStdString();
    EXPECT_EQ(states, (QStringList{ u"sending disabled"_qs, u"sent enabled"_qs }));
    const QString prompt = u"Review comment on a.txt line 7: Why here? Please address it."_qs;
    const auto sentCount = [&] {
        return std::count_if(f.model->chatMessages().cbegin(), f.model->chatMessages().cend(),
                             [&](const ChatMessage &m) { return m.text == prompt; });
    };
    EXPECT_EQ(sentCount(), 1);

    // Asking again sends the same message again.
    card.ask();
    // The state already reads "sent" from the first press, so waiting for that word could end too
    // early. Four recorded changes, two for each press, prove that the second send has finished.
    ASSERT_TRUE(spinEventsUntil([&] { return states.size() == 4; }));
    EXPECT_EQ(sentCount(), 2);

    // No file selected and no line: the message names neither.
    card.setProperty("file", QString());
    // An invalid QVariant stands for "no line", which a plain integer could not express.
    card.setProperty("line", QVariant());
    EXPECT_EQ(card.prompt(), u"Review comment on the selected file: Why here? Please address it."_qs);

    // Without a selected project the send fails and says why.
    ReviewFixture bare;
    VudavReviewCommentCardModel lonely;
    lonely.setModelObject(bare.model.get());
    lonely.setProperty("body", u"x"_qs);
    lonely.ask();
    ASSERT_TRUE(spinEventsUntil([&] { return lonely.sendState() == u"failed"_qs; }));
    // Checks the fixed prefix and leaves the reason after it open.
    EXPECT_TRUE(lonely.failureText().startsWith(u"Couldn't send: "_qs)) << lonely.failureText().toStdString();
}
