/*
 * Feeds diff text to VudavDiffParser::parse() and checks what comes back: hunks with numbered
 * lines, notes for text outside them, and flags that tell whether the file is shown in full.
 * Further tests cover the users of that result: the pairing of lines for a split view, a cache
 * that parses on the spot up to a byte limit, and a scheduler that hands larger texts to a worker
 * and stores the outcome in its cache. One test compares the line counts with those git reports
 * for a real repository.
 */
#include "core/review/VudavDiff.h"
#include "support/TestSupport.h"
#include "core/process/BlockingPool.h"
#include "core/review/VudavDiffParseScheduler.h"

#include "GitTestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

using namespace corvel;
using namespace corvel::gittest;

namespace {

using Kind = VudavDiffLine::Kind;

// The numbers follow the kind: context lines carry both, removed lines the old one, added lines
// the new one and info lines neither. A {} in a call stands for the absent number.
VudavDiffLine diffLine(Kind kind, std::optional<qint64> oldNumber, std::optional<qint64> newNumber, const QString &text)
{
    return VudavDiffLine{ kind, oldNumber, newNumber, text };
}

const QString kEllipsis = QString(QChar(0x2026));

} // namespace

TEST(VudavDiffParser, TextsWithoutHunksBecomeNotesAndJudgeWhetherTheFileIsShownInFull)
{
    struct Case
    {
        QString text;
        QStringList notes;
        bool partial;
    };
    // A mode change is told completely by its notes, so it is not partial, while notes about
    // binary, refused or missing content stand in for something the reader cannot see. A wholly
    // blank text gives no notes, but the "\r" before a hunk header in the last row is kept as one.
    const Case cases[] = {
        { "", {}, false },
        { "\n", {}, false },
        { "  \n\t\n\n", {}, false },
        { "diff --git a/x b/x\nindex 1..2 100644\n", { "(diff has no displayable hunks)" }, true },
        { "diff --git a/x b/x\nBinary files a/x and b/x differ\n", { "Binary files a/x and b/x differ" }, true },
        { "diff --git a/x b/x\nold mode 100644\nnew mode 100755\n", { "old mode 100644", "new mode 100755" }, false },
        { QString::fromUtf8("(binary file \xE2\x80\x94 content omitted)"), { QString::fromUtf8("(binary file \xE2\x80\x94 content omitted)") }, true },
        { "(refused: path escapes the repository)", { "(refused: path escapes the repository)" }, true },
        { "(no diff available)", { "(no diff available)" }, true },
        { "(diff unavailable: git failed)", { "(diff unavailable: git failed)" }, true },
        { "Symbolic link -> ../x", { "Symbolic link -> ../x" }, true },
        { "\r\n@@ -1 +1 @@\r\n", { "\r" }, false },
    };
    for (const auto &c : cases) {
        const VudavDiffFile file = VudavDiffParser::parse(c.text);
        EXPECT_EQ(file.notes, c.notes) << c.text.toStdString();
        EXPECT_EQ(file.isPartiallyShown(), c.partial) << c.text.toStdString();
        EXPECT_FALSE(file.truncated);
        if (c.notes.isEmpty() && !c.text.contains("@@")) {
            EXPECT_TRUE(file.isEmpty());
        }
    }
}

TEST(VudavDiffParser, NewFileFormNumbersAddedLinesAndKeepsTheTruncationMarkerAsANote)
{
    // This is the content "a\nb\n" with "+" put before each piece between newlines. The last "+"
    // only reflects the final newline, so the hunk has two lines, not three.
    const VudavDiffFile two = VudavDiffParser::parse("+a\n+b\n+");
    ASSERT_EQ(two.hunks.size(), 1);
    const VudavDiffHunk &hunk = two.hunks[0];
    EXPECT_EQ(hunk.lines, (QList<VudavDiffLine>{ diffLine(Kind::Added, {}, 1, "a"), diffLine(Kind::Added, {}, 2, "b") }));
    EXPECT_EQ(hunk.newCount, 2);
    EXPECT_EQ(hunk.context, "new file");
    // The text has no "@@" line; the header is made up from the count, with an empty old range.
    EXPECT_EQ(hunk.headerLine(), "@@ -0,0 +1,2 @@ new file");
    EXPECT_FALSE(two.truncated);

    // Here the closing "+" is also the only line, so it stays as one empty added line instead of
    // being dropped.
    const VudavDiffFile lone = VudavDiffParser::parse("+");
    ASSERT_EQ(lone.hunks.size(), 1);
    EXPECT_EQ(lone.hunks[0].lines, QList<VudavDiffLine>{ diffLine(Kind::Added, {}, 1, "") });

    const QString marker = kEllipsis + "(content truncated: 4 bytes over the 8-byte cap)";
    // The marker is the one line without "+" that does not break the new-file form. It goes to the
    // notes and leaves the hunk equal to the uncut one.
    const VudavDiffFile cut = VudavDiffParser::parse("+a\n+b\n" + marker);
    EXPECT_EQ(cut.hunks, two.hunks);
    EXPECT_EQ(cut.notes, QStringList{ marker });
    EXPECT_TRUE(cut.truncated);
    EXPECT_TRUE(cut.isPartiallyShown());

    // One line without "+" breaks the form: both become notes.
    const VudavDiffFile mixed = VudavDiffParser::parse("+a\nplain");
    EXPECT_TRUE(mixed.hunks.isEmpty());
    EXPECT_EQ(mixed.notes, (QStringList{ "+a", "plain" }));

    // "+" followed by a combining mark is another character, not the marker.
    const QString combined = QStringLiteral("+\u0301x");
    // A check of the first UTF-16 unit alone would see "+" here and wrongly accept the line as
    // added.
    EXPECT_TRUE(VudavDiffParser::parse(combined).hunks.isEmpty());
}

TEST(VudavDiffParser, HunkBodiesNumberTheirLinesByTheHeaderAndTheRemainders)
{
    // The first header promises 4 old and 4 new lines. "keep", "gone", the blank line and the
    // dashed line use up old 1 to 4; "keep", "came", the blank line and the plussed line use up
    // new 1 to 4. Until then "--- was" must be a removed line, afterwards "--- a/g" is a file
    // header. The blank line counts as empty context although it lacks the leading space.
    const QString text = "diff --git a/f b/f\n"
                         "index 1..2 100644\n"
                         "--- a/f\n"
                         "+++ b/f\n"
                         "@@ -1,4 +1,4 @@ func()\n"
                         " keep\n"
                         "-gone\n"
                         "+came\n"
                         "\n"
                         "--- was a dashed line\n"
                         "+++ now a plussed line\n"
                         "\\ No newline at end of file\n"
                         "~odd\n"
                         "--- a/g\n"
                         "new file mode 100644\n"
                         "@@ -10 +10,0 @@\n"
                         "-last\n";
    const VudavDiffFile file = VudavDiffParser::parse(text);
    ASSERT_EQ(file.hunks.size(), 2);
    EXPECT_TRUE(file.notes.isEmpty());
    const VudavDiffHunk &first = file.hunks[0];
    EXPECT_EQ(first.context, "func()");
    EXPECT_EQ(first.lines, (QList<VudavDiffLine>{
                                   diffLine(Kind::Context, 1, 1, "keep"),
                                   diffLine(Kind::Removed, 2, {}, "gone"),
                                   diffLine(Kind::Added, {}, 2, "came"),
                                   diffLine(Kind::Context, 3, 3, ""),
                                   // The hunk still expects lines, so these are content.
                                   diffLine(Kind::Removed, 4, {}, "-- was a dashed line"),
                                   diffLine(Kind::Added, {}, 4, "++ now a plussed line"),
                                   diffLine(Kind::Info, {}, {}, "\\ No newline at end of file"),
                                   diffLine(Kind::Info, {}, {}, "~odd"),
                                   // Counts used up: "--- a/g" is skipped, the mode line is info.
                                   diffLine(Kind::Info, {}, {}, "new file mode 100644"),
                           }));
    const VudavDiffHunk &second = file.hunks[1];
    // An omitted count means 1 and is written out again: "-10" comes back as "-10,1".
    EXPECT_EQ(second.headerLine(), "@@ -10,1 +10,0 @@");
    EXPECT_EQ(second.lines, QList<VudavDiffLine>{ diffLine(Kind::Removed, 10, {}, "last") });
    // The new range holds 0 lines, yet its start, 10, counts as inside, so a pure deletion can
    // still be found by a line number.
    EXPECT_TRUE(second.contains(10));
    EXPECT_FALSE(second.contains(11));
    // Added are "came" and the plussed line; removed are "gone", the dashed line and "last" from
    // the second hunk. Info lines count on neither side.
    EXPECT_EQ(file.addedCount(), 2);
    EXPECT_EQ(file.removedCount(), 3);
    EXPECT_FALSE(file.isPartiallyShown());
}

TEST(VudavDiffParser, TruncationMarkerInsideAHunkIsANoteAndTheHunkStaysOpen)
{
    const QString marker = kEllipsis + "(diff truncated: 9 bytes over the 20-byte cap)";
    // The marker uses up none of the 2 promised lines, so " b" after it still belongs to the hunk.
    const VudavDiffFile file = VudavDiffParser::parse("@@ -1,2 +1,2 @@\n a\n" + marker + "\n b\n");
    ASSERT_EQ(file.hunks.size(), 1);
    EXPECT_EQ(file.hunks[0].lines.size(), 2);
    EXPECT_EQ(file.notes, QStringList{ marker });
    EXPECT_TRUE(file.truncated);
    EXPECT_TRUE(file.isPartiallyShown());

    // truncationMarker() looks at the end of a text: trailing newlines are passed over, but a
    // further line after the marker gives no value. parse() above differs, as it notes a marker in
    // the middle of a hunk.
    EXPECT_EQ(VudavDiffParser::truncationMarker("x\n" + marker + "\n\n\n"), marker);
    EXPECT_EQ(VudavDiffParser::truncationMarker(marker), marker);
    EXPECT_EQ(VudavDiffParser::truncationMarker(marker + "\nmore"), std::nullopt);
    EXPECT_EQ(VudavDiffParser::truncationMarker("(truncated)"), std::nullopt);
}

TEST(VudavDiffParser, CarriageReturnsStayPartOfEachLine)
{
    const VudavDiffFile file = VudavDiffParser::parse("@@ -1 +1 @@\r\n-a\r\n+b\r\n");
    ASSERT_EQ(file.hunks.size(), 1);
    // Lines are split at "\n" alone. Blanks around a header's context are trimmed, as the table in
    // the next test shows, but a carriage return survives there too.
    EXPECT_EQ(file.hunks[0].context, "\r");
    EXPECT_EQ(file.hunks[0].lines,
              (QList<VudavDiffLine>{ diffLine(Kind::Removed, 1, {}, "a\r"), diffLine(Kind::Added, {}, 1, "b\r") }));
}

TEST(VudavDiffParser, HunkHeadersAndRanges)
{
    struct Case
    {
        QString line;
        std::optional<VudavHunkHeader> header;
    };
    const qint64 max = std::numeric_limits<qint64>::max();
    const QString maxText = QString::number(max);
    // An omitted count means 1, and runs of blanks and a plus sign before a number are accepted.
    // Start plus count must fit in 64 bits: max,0 ends at max and is taken, while max,1 would
    // overflow and is refused.
    const Case cases[] = {
        { "@@ -1,2 +3,4 @@ ctx \t", VudavHunkHeader{ 1, 2, 3, 4, "ctx" } },
        { "@@ -5 +6 @@", VudavHunkHeader{ 5, 1, 6, 1, "" } },
        { "@@  -+5,0   +0,0 @@\u00a0x\u00a0", VudavHunkHeader{ 5, 0, 0, 0, "x" } },
        { "@@ -" + maxText + ",0 +1 @@", VudavHunkHeader{ max, 0, 1, 1, "" } },
        { "@@ -1,2 +3,4", std::nullopt },              // no closing " @@"
        { "@@ -1 +1 +1 @@", std::nullopt },             // a third range
        { "@@ +1 -1 @@", std::nullopt },                // wrong order
        { "@@@ -1 +1 +1 @@@", std::nullopt },           // combined diff
        { "@@ -1, +1 @@", std::nullopt },               // trailing comma
        { "@@ -,1 +1 @@", std::nullopt },               // empty start
        { "@@ -1,2,3 +1 @@", std::nullopt },            // a second comma
        { "@@ -1a +1 @@", std::nullopt },               // not a digit
        { "@@ --1 +1 @@", std::nullopt },               // negative
        { "@@ -1,-2 +1 @@", std::nullopt },
        { "@@ -" + maxText + ",1 +1 @@", std::nullopt }, // end past the 64-bit range
        { "@@ -1 +1,99999999999999999999 @@", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(VudavDiffParser::parseHunkHeader(c.line), c.header) << c.line.toStdString();

    // A refused header is an ordinary line; nothing crashes near the end of the range.
    const VudavDiffFile edge = VudavDiffParser::parse("@@ -1 +" + maxText + ",0 @@\n+a\n+b\n a\n");
    // The new side starts at max and three lines with a new side follow. Counting on would
    // overflow, so the number stays at max for the last of them.
    ASSERT_EQ(edge.hunks.size(), 1);
    EXPECT_EQ(edge.hunks[0].lines.last().newNumber, max);
    // contains() goes by the new side: the old range starts at 1, far from max.
    EXPECT_TRUE(edge.hunks[0].contains(max));
    EXPECT_FALSE(edge.hunks[0].contains(max - 1));
}

TEST(VudavSplitPairing, RunsOfRemovedAndAddedLinesSitSideBySide)
{
    VudavDiffHunk hunk;
    const auto ctx = diffLine(Kind::Context, 1, 1, "c");
    const auto r1 = diffLine(Kind::Removed, 2, {}, "r1");
    const auto r2 = diffLine(Kind::Removed, 3, {}, "r2");
    const auto r3 = diffLine(Kind::Removed, 4, {}, "r3");
    const auto a1 = diffLine(Kind::Added, {}, 2, "a1");
    const auto a2 = diffLine(Kind::Added, {}, 3, "a2");
    const auto a3 = diffLine(Kind::Added, {}, 4, "a3");
    const auto info = diffLine(Kind::Info, {}, {}, "\\ No newline");
    // The info line ends the run. r1 to r3 meet only a1, so r2 and r3 face an empty side, and a2
    // and a3 start a new run with nothing removed to pair with. Without that break r2 would sit
    // beside a2.
    hunk.lines = { ctx, r1, r2, r3, a1, info, a2, a3 };
    EXPECT_EQ(VudavSplitPairing::rows(hunk), (QList<VudavSplitRow>{
                                                 { ctx, ctx },
                                                 { r1, a1 },
                                                 { r2, std::nullopt },
                                                 { r3, std::nullopt },
                                                 { info, info },
                                                 { std::nullopt, a2 },
                                                 { std::nullopt, a3 },
                                         }));
    EXPECT_TRUE(VudavSplitPairing::rows(VudavDiffHunk{}).isEmpty());
}

TEST(VudavDiffParseCache, ParsesInlineUpToTheLimitAndKeepsItsEntryForLargerTexts)
{
    VudavDiffParseCache cache;
    const QString small = "@@ -1 +1 @@\n-a\n+b\n";
    const auto first = cache.file(small);
    ASSERT_TRUE(first);
    // The same text again is answered from the entry, so the parse count stays at 1.
    EXPECT_EQ(cache.file(small), first);
    EXPECT_EQ(cache.parseCount(), 1);
    // Rows for the split view are built on request. hasSplitRows() tells whether that has happened
    // for a hunk, and asking does not build them.
    EXPECT_EQ(cache.splitRows(0).size(), 1);
    EXPECT_TRUE(cache.hasSplitRows(0));

    // An index before or after the hunks gives an empty list and leaves no rows behind.
    for (qint64 index : { qint64(-1), qint64(1) }) {
        EXPECT_TRUE(cache.splitRows(index).isEmpty());
        EXPECT_FALSE(cache.hasSplitRows(index));
    }

    // Exactly at the limit parses; one byte more does not and changes nothing.
    const QString prefix = "+";
    // The "+" takes one byte of the limit, hence the minus 1.
    const QString atLimit = prefix + QString(VudavDiffParseCache::inlineParseLimit - 1, 'x');
    const QString overLimit = atLimit + "x";
    EXPECT_EQ(cache.file(overLimit), std::nullopt);
    // The refused text must not push out the old entry: its key, parse count and split rows are
    // all still there.
    EXPECT_EQ(cache.key(), small);
    EXPECT_EQ(cache.parseCount(), 1);
    EXPECT_TRUE(cache.hasSplitRows(0));
    ASSERT_TRUE(cache.file(atLimit));
    EXPECT_EQ(cache.parseCount(), 2);
    // A new parse drops the rows of the previous text; keeping them would show old lines under the
    // new key.
    EXPECT_FALSE(cache.hasSplitRows(0));
    EXPECT_EQ(cache.splitRows(0).size(), 1);

    // Measured in UTF-8 bytes: 30,000 three-byte characters are 90,000 bytes.
    const QString wide = "+" + QString(30000, QChar(0x20AC));
    // The text has only 30,001 UTF-16 units, so a limit checked against size() would see a third
    // of its real weight.
    EXPECT_EQ(cache.file(wide), std::nullopt);

    // A parse made elsewhere is returned for its own text, whatever its size.
    cache.store(VudavDiffParser::parse(wide), wide);
    ASSERT_TRUE(cache.file(wide));
    EXPECT_EQ(cache.file(wide)->addedCount(), 1);
    // store() counts as a parse, the two lookups after it do not.
    EXPECT_EQ(cache.parseCount(), 3);
}

TEST(VudavDiffParser, Utf8LengthCountsEncodedBytes)
{
    // The letters take 1, 2 and 3 bytes. The emoji below is a pair of surrogates that makes 4
    // bytes together, so its halves cannot be counted separately.
    EXPECT_EQ(utf8Length(u"a\u00e9\u20ac", 100), 6);
    EXPECT_EQ(utf8Length(QString::fromUtf8("\xF0\x9F\x98\x80"), 100), 4);
    // Qt encodes a lone surrogate as one byte; the count agrees with it.
    const char16_t lone[] = { 0xD800, u'a' };
    EXPECT_EQ(utf8Length(QStringView(lone, 2), 100), QStringView(lone, 2).toUtf8().size());
}

// Real diffs of a temporary repository: every kind of change parses, and the
// counts agree with git's own.
TEST(VudavDiffParser, RealGitDiffsAgreeWithNumstat)
{
    GitFixture f;
    QByteArray big;
    // The file must outgrow the 200,000-byte cap used at the end of this test.
    for (int i = 0; big.size() < 260 * 1000; ++i)
        big += "line " + QByteArray::number(i) + " of a long file\n";
    writeFile(f.file("big.txt"), big);
    writeFile(f.file("crlf.txt"), "one\r\ntwo\r\nthree\r\n");
    // The length is given because the content holds zero bytes, where a plain C string would end.
    // Those bytes also make git treat the file as binary.
    writeFile(f.file("image.bin"), QByteArray("\x89PNG\0\0\x01", 7));
    writeFile(f.file("dashes.txt"), "-- a\n++ b\nplain\n");
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(f.file("link")).constData()), 0);
    commitAll(f.repo, "second");
    const QString baseline = f.head();

    QByteArray bigChanged = big;
    // Every line changes, so the diff itself passes the review's cap.
    bigChanged.replace("of a long file", "of a LONG file");
    bigChanged += "tail\n";
    writeFile(f.file("big.txt"), bigChanged);
    writeFile(f.file("crlf.txt"), "one\r\nTWO\r\nthree\r\nfour");
    writeFile(f.file("image.bin"), QByteArray("\x89PNG\0\0\x02", 7));
    // Removing "-- a" prints as "--- a", which looks like a file header. The counts match git's
    // only if the parser goes by the lines the hunk still expects.
    writeFile(f.file("dashes.txt"), "--- a\n+++ b\nplain\n");
    ::unlink(QFile::encodeName(f.file("link")).constData());
    // The old link has to be removed first, since symlink() fails on an existing name. Git
    // compares the link targets as text, giving one line removed and one added.
    ASSERT_EQ(::symlink("elsewhere.txt", QFile::encodeName(f.file("link")).constData()), 0);
    writeFile(f.file("a.txt"), "one\ntwo\nthree\n");
    ::chmod(QFile::encodeName(f.file("a.txt")).constData(), 0755);
    writeFile(f.file("untracked.txt"), "u1\nu2\nu3\n");

    const auto service = f.service();
    const QStringList paths{ "big.txt", "crlf.txt", "image.bin", "dashes.txt", "link", "a.txt", "untracked.txt" };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // A cap of ten million bytes is far above the large file's diff of over 500,000, so
        // nothing is cut in this loop.
        const QString text = service.diff(path, f.repo, baseline, 10 * 1000 * 1000);
        const VudavDiffFile file = VudavDiffParser::parse(text);
        EXPECT_FALSE(file.truncated);
        RunResult numstat = git(f.repo, { "diff", "--numstat", baseline, "--", path });
        // Git leaves an untracked file out of a diff against a commit, so its counts come from a
        // comparison with an empty file. That form exits with 1 when there are differences, which
        // is why the output is looked at and not the exit code.
        if (numstat.out.isEmpty())
            numstat = git(f.repo, { "diff", "--no-index", "--numstat", "/dev/null", path });
        const QList<QByteArray> fields = numstat.out.split('\t');
        ASSERT_GE(fields.size(), 3) << numstat.out.toStdString();
        // For a binary file git prints "-" in place of both counts, so there are no numbers to
        // compare.
        if (fields[0] == "-") {
            EXPECT_TRUE(file.hunks.isEmpty());
            EXPECT_TRUE(file.isPartiallyShown());
            continue;
        }
        EXPECT_EQ(file.addedCount(), fields[0].toLongLong());
        EXPECT_EQ(file.removedCount(), fields[1].toLongLong());
        EXPECT_FALSE(file.isPartiallyShown());
        EXPECT_FALSE(file.notes.contains("(diff has no displayable hunks)"));
    }

    // At the review's cap the large file is cut and must be acknowledged.
    const QString capped = service.diff("big.txt", f.repo, baseline, 200000);
    const VudavDiffFile cut = VudavDiffParser::parse(capped);
    EXPECT_TRUE(cut.truncated);
    EXPECT_TRUE(cut.isPartiallyShown());
    EXPECT_TRUE(VudavDiffParser::truncationMarker(capped));
    writeFile(f.file("huge-new.txt"), big);
    const QString cappedNew = service.diff("huge-new.txt", f.repo, baseline, 200000);
    const VudavDiffFile cutNew = VudavDiffParser::parse(cappedNew);
    ASSERT_EQ(cutNew.hunks.size(), 1);
    EXPECT_TRUE(cutNew.truncated);
    // The marker is the sole note; the lines that fit stay in a single hunk.
    EXPECT_EQ(cutNew.notes.size(), 1);
}

// Runs the event loop until pred holds or five seconds pass.
static bool diffParseSettles(const std::function<bool()> &pred)
{
    return corvel::test::spinEventsUntil(pred, 5000);
}

// A new-file text of exactly `bytes` UTF-8 bytes.
static QString diffOfBytes(qint64 bytes, char fill)
{
    // The "+" is one of the bytes, so `bytes` must be at least 1. The fill has to be ASCII, as
    // other Latin-1 characters take two bytes in UTF-8.
    return "+" + QString(bytes - 1, QLatin1Char(fill));
}

TEST(VudavDiffParseScheduler, LargeTextsParseOffTheGuiThreadAndOnlyTheLatestIsStored)
{
    VudavDiffParseScheduler scheduler;
    int changes = 0;
    QObject::connect(&scheduler, &VudavDiffParseScheduler::changed, [&] { ++changes; });

    // 65,536 bytes is the largest text parsed within setText() itself; the next two are one byte
    // longer. Their different fills let the key tell which one was stored.
    scheduler.setText(diffOfBytes(65536, 'a'));
    EXPECT_FALSE(scheduler.parsing());
    EXPECT_EQ(scheduler.cache().parseCount(), 1);

    const QString first = diffOfBytes(65537, 'b');
    const QString second = diffOfBytes(65537, 'c');
    scheduler.setText(first);
    EXPECT_TRUE(scheduler.parsing());
    EXPECT_EQ(scheduler.cache().parseCount(), 1);
    scheduler.setText(second);
    // The events have to run here, because the worker's result reaches the scheduler through the
    // event loop.
    ASSERT_TRUE(diffParseSettles([&] { return !scheduler.parsing(); }));
    // Let a late result for the first text arrive too.
    ASSERT_TRUE(waitForBlockingJobs(std::chrono::seconds(30)));
    // The wait ends the workers and this call delivers what they left queued. Without both, the
    // checks below could pass merely because the late result had not arrived yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.cache().key(), second);
    // One inline parse and one stored result make 2. Storing the outdated first text as well would
    // have made it 3.
    EXPECT_EQ(scheduler.cache().parseCount(), 2);
    EXPECT_EQ(scheduler.parseGeneration(), 1u);
    ASSERT_EQ(scheduler.file().hunks.size(), 1);
    EXPECT_TRUE(scheduler.file().hunks[0].lines[0].text.startsWith("ccc"));

    // Back to a small text while a large one parses: the worker's result is dropped.
    scheduler.setText(diffOfBytes(70000, 'd'));
    scheduler.setText("+small");
    // The small text is parsed at once and ends the waiting state, even if the worker for the
    // large one is still busy.
    EXPECT_FALSE(scheduler.parsing());
    ASSERT_TRUE(waitForBlockingJobs(std::chrono::seconds(30)));
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.cache().key(), "+small");
    // Five texts were set and one worker result was taken over; the test asks for a minimum and
    // leaves the exact number of signals open.
    EXPECT_GE(changes, 4);

    // A scheduler gone before its worker ends takes the result with it.
    auto doomed = std::make_unique<VudavDiffParseScheduler>();
    // The text must be over the inline limit, or no worker would outlive the scheduler.
    doomed->setText(diffOfBytes(200000, 'e'));
    doomed.reset();
    ASSERT_TRUE(waitForBlockingJobs(std::chrono::seconds(30)));
    // There is nothing left to compare. The test holds if delivering the late events does not
    // touch the destroyed scheduler.
    QCoreApplication::processEvents();
}
