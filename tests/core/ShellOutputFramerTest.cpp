#include "core/terminal/ShellOutputFramer.h"
#include "core/terminal/ShellStdinWriter.h"

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace corvel;

namespace {

using Kind = TerminalLineKind;

QStringList framedTexts(ShellOutputFramer &framer)
{
    QStringList texts;
    for (const auto &item : framer.takeDelivery())
        texts.append(item.second);
    return texts;
}

} // namespace

TEST(ShellOutputFramer, CutsLinesAcrossReads)
{
    const struct
    {
        const char *name;
        QList<QByteArray> reads;
        QStringList lines;
        QByteArray remainder;
    } cases[] = {
        { "a line split over two reads", { "ab", "c\nd" }, { "abc" }, "d" },
        { "carriage return stays", { "x\r\n" }, { "x\r" }, "" },
        { "several lines in one read", { "1\n2\n\n3" }, { "1", "2", "" }, "3" },
        { "invalid UTF-8 becomes a replacement character", { "a\xff" "b\n" }, { QStringLiteral("a\uFFFDb") }, "" },
    };
    for (const auto &c : cases) {
        ShellOutputFramer framer;
        for (const QByteArray &read : c.reads)
            framer.frame(read, Kind::output);
        EXPECT_EQ(framedTexts(framer), c.lines) << c.name;
        EXPECT_EQ(framer.takeRemainder(Kind::output), c.remainder) << c.name;
    }
}

TEST(ShellOutputFramer, LongPartialLinesAreCutButCompleteLinesStayWhole)
{
    ShellOutputFramer framer;
    framer.frame(QByteArray(600000, 'a'), Kind::error);
    const auto cuts = framer.takeDelivery();
    ASSERT_EQ(cuts.size(), 2);
    for (const auto &[kind, text] : cuts) {
        EXPECT_EQ(kind, Kind::error);
        EXPECT_EQ(text, QString(262144, QLatin1Char('a')) + ShellOutputFramer::truncationMarker);
    }
    EXPECT_EQ(framer.bufferedBytes(Kind::error), 75712);

    ShellOutputFramer whole;
    whole.frame(QByteArray(300000, 'b') + '\n', Kind::output);
    const auto lines = whole.takeDelivery();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].second.size(), 300000);

    // Exactly the cap stays in the buffer.
    ShellOutputFramer exact;
    exact.frame(QByteArray(262144, 'c'), Kind::output);
    EXPECT_TRUE(exact.takeDelivery().isEmpty());
    EXPECT_EQ(exact.bufferedBytes(Kind::output), 262144);
}

TEST(ShellOutputFramer, AsksForOneDeliveryPerBatch)
{
    ShellOutputFramer framer;
    EXPECT_FALSE(framer.frame("partial", Kind::output));
    EXPECT_TRUE(framer.frame("\n", Kind::output));
    EXPECT_FALSE(framer.frame("more\n", Kind::error));
    EXPECT_EQ(framer.takeDelivery().size(), 2);
    EXPECT_TRUE(framer.frame("again\n", Kind::output));
}

// Whole values, and beginnings of one that turn out to be none: those are
// held back, then let go ahead of the next read's bytes, which are framed
// where they lie. Every split into three reads, a delivery after each.
TEST(ShellOutputFramer, SecretValuesNeverLeaveInClearWhereverReadsSplit)
{
    const QList<NamedSecret> secrets{ { QStringLiteral("api"), QStringLiteral("tok-12345678") } };
    const struct
    {
        QByteArray stream;
        QString shown;
    } cases[] = {
        { "before tok-12345678 middle tok-12345678\nafter tok-1234",
          QStringLiteral("before secret://api middle secret://api|after tok-1234") },
        { "tok-1\ntok-123 tok-12345678tok-\n\ntok-12345679 t",
          QStringLiteral("tok-1|tok-123 secret://apitok-||tok-12345679 t") },
    };
    for (const auto &c : cases) {
        for (int first = 0; first <= c.stream.size(); ++first) {
            for (int second = first; second <= c.stream.size(); ++second) {
                ShellOutputFramer framer;
                framer.setRedactSnapshot(secrets);
                QStringList seen;
                for (const QByteArray &read :
                     { c.stream.left(first), c.stream.mid(first, second - first), c.stream.mid(second) }) {
                    framer.frame(read, Kind::output);
                    seen += framedTexts(framer);
                }
                seen.append(QString::fromUtf8(framer.takeRemainder(Kind::output)));
                const QString all = seen.join(QLatin1Char('|'));
                EXPECT_FALSE(all.contains(QStringLiteral("tok-12345678"))) << first << "/" << second;
                EXPECT_EQ(all, c.shown) << first << "/" << second;
            }
        }
    }
}

TEST(ShellOutputFramer, NewSecretsReachBytesStillHeldBack)
{
    ShellOutputFramer framer;
    framer.setRedactSnapshot({ { QStringLiteral("a"), QStringLiteral("abcdefgh") } });
    framer.frame("x abcd", Kind::output); // "abcd" is held: it may begin the value
    framer.setRedactSnapshot({ { QStringLiteral("b"), QStringLiteral("abcdXYZW") } });
    framer.frame("XYZW\n", Kind::output);
    EXPECT_EQ(framedTexts(framer), QStringList{ QStringLiteral("x secret://b") });
}

TEST(ShellOutputFramer, OverflowDropsEverythingForGood)
{
    ShellOutputFramer framer;
    const QByteArray line = QByteArray(1024 * 1024 - 1, 'z') + '\n';
    for (int i = 0; i < 16; ++i)
        framer.frame(line, Kind::output);
    EXPECT_FALSE(framer.outputOverflowed());
    framer.frame("x" + line, Kind::output);
    EXPECT_TRUE(framer.outputOverflowed());
    EXPECT_TRUE(framer.takeDelivery().isEmpty());
    EXPECT_FALSE(framer.frame("late\n", Kind::error));
    EXPECT_TRUE(framer.takeDelivery().isEmpty());
    EXPECT_TRUE(framer.takeRemainder(Kind::output).isEmpty());
}

// The bound counts the UTF-8 of the lines as shown: an invalid byte shows as
// a replacement character of three bytes, valid text as its own bytes.
TEST(ShellOutputFramer, TheQueueBoundCountsLinesAsShown)
{
    const qsizetype bound = ShellOutputFramer::queueBound;
    const struct
    {
        QByteArray line;
        bool overflows;
    } cases[] = {
        { QByteArray(bound, 'a'), false },
        { QByteArray(bound + 1, 'a'), true },
        { QByteArray(bound / 3, '\xff'), false },
        { QByteArray(bound / 3 + 1, '\xff'), true },
        { QString(bound / 2, QChar(0x00e9)).toUtf8(), false },
        { QString(bound / 2, QChar(0x00e9)).toUtf8() + 'a', true },
    };
    for (const auto &c : cases) {
        ShellOutputFramer framer;
        framer.frame(c.line + '\n', Kind::output);
        EXPECT_EQ(framer.outputOverflowed(), c.overflows) << c.line.size() << " bytes from " << c.line.left(2).toHex().toStdString();
    }
}

// Lines are copied into one queue buffer and decoded only when read: however
// the bytes are split into reads, the lines and the rest are those of one read.
TEST(ShellOutputFramer, EverySplitOfTheStreamGivesTheSameLines)
{
    const QByteArray stream = "plain\r\n\r\ncaf\xc3\xa9 \xf0\x9f\x98\x80 ok\nbad \xff\xfe\xc3 x\n\xe2\x82\xacnd\r\n" "tail\xc3";
    const QStringList expected{ QStringLiteral("plain\r"), QStringLiteral("\r"),
                                QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80 ok"), QString::fromUtf8("bad \xff\xfe\xc3 x"),
                                QString::fromUtf8("\xe2\x82\xacnd\r") };
    for (int first = 0; first <= stream.size(); ++first) {
        for (int second = first; second <= stream.size(); ++second) {
            ShellOutputFramer framer;
            QStringList seen;
            // A delivery taken between reads, as the main thread does, and its
            // memory given back for the next batch.
            for (const QByteArray &read : { stream.left(first), stream.mid(first, second - first), stream.mid(second) }) {
                framer.frame(read, Kind::output);
                ShellOutputBatch batch = framer.takeDelivery();
                for (qsizetype i = 0; i < batch.size(); ++i) {
                    seen.append(batch.text(i));
                    EXPECT_EQ(batch.utf8Size(i), batch.text(i).toUtf8().size()) << first << "/" << second;
                }
                framer.recycle(std::move(batch));
            }
            ASSERT_EQ(seen, expected) << first << "/" << second;
            EXPECT_EQ(framer.takeRemainder(Kind::output), QByteArray("tail\xc3")) << first << "/" << second;
        }
    }
}

// A batch left waiting grows read by read from a few bytes to many MiB,
// through the size from which its bytes move into pages of their own and
// several growths of those; given back, its memory takes the next flood,
// smaller or larger. Every line stays itself and in order, each secret
// value hidden even where reads cut through it.
TEST(ShellOutputFramer, ABatchKeepsEveryLineWhileItGrowsAndIsReused)
{
    const QList<NamedSecret> secrets{ { QStringLiteral("key"), QStringLiteral("tok_abcdefghijklmnop") } };
    const auto lineAt = [](int i) {
        return QStringLiteral("line %1 ").arg(i, 7, 10, QLatin1Char('0')) + QString(i % 97, QLatin1Char('x'))
               + (i % 5 == 0 ? QStringLiteral(" tok_abcdefghijklmnop tok_abc") : QString());
    };
    const auto shownAt = [&](int i) {
        QString text = lineAt(i);
        return text.replace(QStringLiteral("tok_abcdefghijklmnop"), QStringLiteral("secret://key"));
    };
    ShellOutputFramer framer;
    framer.setRedactSnapshot(secrets);
    // Each flood goes in reads of an odd size, so the cuts fall anywhere in
    // lines and values; the rounds go from large to small and back.
    for (const int lines : { 60000, 3000, 90000 }) {
        QByteArray flood;
        for (int i = 0; i < lines; ++i)
            flood += lineAt(i).toUtf8() + '\n';
        for (qsizetype at = 0; at < flood.size(); at += 4093)
            framer.frame(flood.mid(at, 4093), Kind::output);
        ShellOutputBatch batch = framer.takeDelivery();
        ASSERT_EQ(batch.size(), lines);
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(batch.text(i), shownAt(i)) << "round of " << lines << ", line " << i;
        framer.recycle(std::move(batch));
    }
    EXPECT_FALSE(framer.outputOverflowed());
}

TEST(ShellOutputFramer, StreamsKeepTheirOwnPartialLinesAndArrivalOrder)
{
    ShellOutputFramer framer;
    framer.frame("out-a", Kind::output);
    framer.frame("err-a\nerr-", Kind::error);
    framer.frame("\nout-b\n", Kind::output);
    framer.frame("b\n", Kind::error);
    const QList<ShellOutputFramer::Item> items = framer.takeDelivery().toList();
    const QList<ShellOutputFramer::Item> expected{ { Kind::error, QStringLiteral("err-a") },
                                                   { Kind::output, QStringLiteral("out-a") },
                                                   { Kind::output, QStringLiteral("out-b") },
                                                   { Kind::error, QStringLiteral("err-b") } };
    EXPECT_EQ(items, expected);
}

// A cut of a long line that would fall inside a character falls before it:
// the cut ends with the last whole character and the next begins with
// the one cut off, so no character shows as a replacement. Bytes that are
// not a character are cut where they lie. Each cut is counted as shown.
TEST(ShellOutputFramer, CutsOfALongLineKeepItsCharactersWhole)
{
    const qsizetype cap = ShellOutputFramer::lineCap;
    const struct
    {
        const char *name;
        QByteArray character;
        qsizetype before; // bytes of 'a' ahead of it
        qsizetype cutBytes;
    } cases[] = {
        { "two bytes across the cut", "\xc3\xa9", cap - 1, cap - 1 },
        { "three bytes, two before the cut", "\xe2\x82\xac", cap - 2, cap - 2 },
        { "three bytes, one before the cut", "\xe2\x82\xac", cap - 1, cap - 1 },
        { "four bytes, three before the cut", "\xf0\x9f\x98\x80", cap - 3, cap - 3 },
        { "a character ending at the cut", "\xc3\xa9", cap - 2, cap },
        { "stray continuation bytes", "\xa9\xa9\xa9\xa9\xa9", cap - 2, cap },
    };
    for (const auto &c : cases) {
        ShellOutputFramer framer;
        const QByteArray line = QByteArray(c.before, 'a') + c.character + "b";
        framer.frame(line, Kind::output);
        ShellOutputBatch batch = framer.takeDelivery();
        ASSERT_EQ(batch.size(), 1) << c.name;
        const QString shown = batch.text(0);
        EXPECT_EQ(shown, QString::fromUtf8(line.left(c.cutBytes)) + ShellOutputFramer::truncationMarker) << c.name;
        EXPECT_EQ(batch.utf8Size(0), shown.toUtf8().size()) << c.name;
        EXPECT_EQ(framer.takeRemainder(Kind::output), line.mid(c.cutBytes)) << c.name;
    }
}

// Empty lines hold an entry each, so each counts one byte: a flood of bare
// line breaks trips the bound instead of waiting without limit.
TEST(ShellOutputFramer, BareLineBreaksCountTowardTheBound)
{
    const qsizetype bound = ShellOutputFramer::queueBound;
    ShellOutputFramer framer;
    framer.frame(QByteArray(bound, '\n'), Kind::output);
    EXPECT_FALSE(framer.outputOverflowed());
    framer.frame("\n", Kind::output);
    EXPECT_TRUE(framer.outputOverflowed());
    EXPECT_TRUE(framer.takeDelivery().isEmpty());
}

// The bound is on what waits at once: lines taken by the main thread free
// their share, so a long stream taken batch by batch never trips it, while
// the same bytes left waiting do, at exactly one byte past the bound.
TEST(ShellOutputFramer, TheQueueBoundHoldsAtItsEdgeAcrossBatches)
{
    const QByteArray line = QByteArray(1023, 'q') + '\n'; // 1 KiB shown per line less the newline
    const qsizetype perLine = 1023;
    const qsizetype fits = ShellOutputFramer::queueBound / perLine;
    QByteArray many;
    for (qsizetype i = 0; i < fits; ++i)
        many += line;

    ShellOutputFramer waiting;
    waiting.frame(many, Kind::output);
    EXPECT_FALSE(waiting.outputOverflowed());
    const qsizetype room = ShellOutputFramer::queueBound - fits * perLine;
    waiting.frame(QByteArray(room, 'r') + '\n', Kind::error);
    EXPECT_FALSE(waiting.outputOverflowed()) << "exactly at the bound still waits";
    waiting.frame("s\n", Kind::output);
    EXPECT_TRUE(waiting.outputOverflowed());
    EXPECT_TRUE(waiting.takeDelivery().isEmpty());

    ShellOutputFramer taken;
    qsizetype lines = 0;
    for (int round = 0; round < 3; ++round) {
        taken.frame(many, Kind::output);
        ShellOutputBatch batch = taken.takeDelivery();
        lines += batch.size();
        taken.recycle(std::move(batch));
    }
    EXPECT_FALSE(taken.outputOverflowed());
    EXPECT_EQ(lines, 3 * fits);
}

// Lines are first counted at their length and, when a read is not all
// ASCII, again as shown: invalid bytes that fit the bound by their length
// but not as replacement characters still trip it, and a line exactly at
// the bound as shown still waits.
TEST(ShellOutputFramer, TheBoundCountsLinesAsShownWhenTheyAreNotAscii)
{
    const QByteArray filler = QByteArray(ShellOutputFramer::queueBound - 9, 'f') + '\n';
    struct Case
    {
        QByteArray line;
        bool overflows;
    };
    const Case cases[] = {
        { "a\xff\xfe\xfd\n", true }, // 4 bytes, shown as 10
        { "\xc3\xa9\xc3\xa9\xc3\xa9\xff\n", false }, // 7 bytes, shown as 9
        { "\xe2\x82\xac\xe2\x82\xac\xff\xff\n", true }, // 8 bytes, shown as 12
        { "\xff\xfe\xfd" "ab\n", true }, // 5 bytes, shown as 11, plain text after a split at 3
    };
    for (const Case &c : cases) {
        // Whole, or with its first bytes in an earlier read.
        for (qsizetype split : { 0, 1, 3 }) {
            ShellOutputFramer framer;
            framer.frame(filler, Kind::output);
            ASSERT_FALSE(framer.outputOverflowed());
            framer.frame(c.line.left(split), Kind::output);
            framer.frame(c.line.mid(split), Kind::output);
            EXPECT_EQ(framer.outputOverflowed(), c.overflows) << c.line.toHex().constData() << " split " << split;
        }
    }
}

// A reader asks for room before each read: it has it at once while nothing
// waits for the main thread or little does, waits while half the bound
// waits, and goes on as soon as the main thread takes the batch.
TEST(ShellOutputFramer, ReadersWaitForRoomUntilTheMainThreadTakesTheBatch)
{
    using namespace std::chrono_literals;
    ShellOutputFramer framer;
    EXPECT_TRUE(framer.waitForRoom(0ms)) << "nothing waits";
    const QByteArray half = QByteArray(ShellOutputFramer::queueBound / 2 - 1, 'h') + '\n';
    EXPECT_TRUE(framer.frame(half, Kind::output));
    EXPECT_TRUE(framer.waitForRoom(0ms)) << "less than half the bound waits";
    framer.frame("xy\n", Kind::output);
    EXPECT_FALSE(framer.waitForRoom(20ms)) << "one byte past half the bound waits";

    std::thread mainThread([&] {
        std::this_thread::sleep_for(50ms);
        framer.takeDelivery();
    });
    EXPECT_TRUE(framer.waitForRoom(10s));
    mainThread.join();
    EXPECT_FALSE(framer.outputOverflowed());
}

TEST(ShellStdinWriter, BoundsWhatWaitsAndRefusesOnceInvalidated)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd readEnd(fds[0]);
    // Nobody reads: the first write fills the pipe and stays in progress.
    ShellStdinWriter writer{ UniqueFd(fds[1]) };
    EXPECT_EQ(writer.enqueue(QByteArray(ShellStdinWriter::inputLimit, 'a')), ShellStdinWriter::EnqueueResult::accepted);
    EXPECT_EQ(writer.enqueue("b"), ShellStdinWriter::EnqueueResult::overLimit);
    EXPECT_EQ(writer.enqueue(QByteArray(ShellStdinWriter::inputLimit + 1, 'c')), ShellStdinWriter::EnqueueResult::overLimit);
    writer.invalidate();
    EXPECT_EQ(writer.enqueue("d"), ShellStdinWriter::EnqueueResult::unavailable);
    EXPECT_EQ(writer.queuedBytes(), 0);
    readEnd.reset(); // the blocked write fails and the thread closes the pipe
}

TEST(ShellStdinWriter, WritesInOrderAndClosesAfterThem)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd readEnd(fds[0]);
    {
        ShellStdinWriter writer{ UniqueFd(fds[1]) };
        EXPECT_EQ(writer.enqueue("one\n"), ShellStdinWriter::EnqueueResult::accepted);
        EXPECT_EQ(writer.enqueue("two\n"), ShellStdinWriter::EnqueueResult::accepted);
        for (int i = 0; i < 500 && writer.queuedBytes() > 0; ++i)
            ::usleep(2000);
    }
    QByteArray all;
    char buffer[64];
    for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        all.append(buffer, n);
    // End of file came, so the handle was closed exactly once after the writes.
    EXPECT_EQ(all, "one\ntwo\n");
}
