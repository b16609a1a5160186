/*
 * Feeds byte chunks to a ProcessLineAssembler and compares the lines that come back. The bool
 * given to feed picks one of two streams, whose unfinished ends are held apart until a line break
 * or flush completes them. The last test calls the static clean directly, with no assembler state
 * involved.
 */
#include "agent/ProcessLineAssembler.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(ProcessLineAssembler, SplitsKeepsRestsAndDropsBlankLines)
{
    ProcessLineAssembler a;
    EXPECT_TRUE(a.feed("dow", true).isEmpty());
    // A lone carriage return ends a line too, so progress output that redraws itself arrives
    // without a newline.
    EXPECT_EQ(a.feed("nloading 10%\r", true), QStringList{ QStringLiteral("downloading 10%") });
    // The "\r\n" pair gives one line: the blank piece between the two characters is dropped.
    EXPECT_EQ(a.feed("downloading 20%\r\n", true), QStringList{ QStringLiteral("downloading 20%") });
    EXPECT_TRUE(a.feed("   \t \n\n\r\r", true).isEmpty());

    // The two streams keep their own rests.
    EXPECT_TRUE(a.feed("out-", true).isEmpty());
    EXPECT_TRUE(a.feed("err-", false).isEmpty());
    EXPECT_EQ(a.feed("line\n", false), QStringList{ QStringLiteral("err-line") });
    EXPECT_TRUE(a.feed("last", false).isEmpty());
    // The rest of the true stream comes first, whichever was fed last. Flushing empties both, so
    // the second flush returns nothing.
    EXPECT_EQ(a.flush(), (QStringList{ QStringLiteral("out-"), QStringLiteral("last") }));
    EXPECT_TRUE(a.flush().isEmpty());

    // Invalid UTF-8 is replaced, and the line still arrives.
    EXPECT_EQ(a.feed("a\xff" "b\n", true), QStringList{ QStringLiteral("a\uFFFDb") });
}

TEST(ProcessLineAssembler, AnOverlongRestKeepsItsNewestBytes)
{
    ProcessLineAssembler a;
    QByteArray early;
    for (int i = 0; i < 4; ++i) {
        const QByteArray chunk(10000, char('a' + i));
        early += chunk;
        EXPECT_TRUE(a.feed(chunk, true).isEmpty());
    }
    // After 40000 bytes without a line break, the expected line is the newest kPendingLimit bytes
    // plus the four of "tail".
    const QStringList lines = a.feed("tail\n", true);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QString::fromLatin1(early.right(ProcessLineAssembler::kPendingLimit) + "tail"));
}

TEST(ProcessLineAssembler, StripsEscapeSequences)
{
    const QString esc = QStringLiteral("\x1b");
    struct Case
    {
        QString input;
        std::optional<QString> expected;
    };
    // For ESC and "]" just those two characters go, so the title text stays, while a sequence cut
    // off at the end is dropped whole. Outer blanks are trimmed, and a line left empty gives
    // nullopt.
    const Case cases[] = {
        { esc + QStringLiteral("[32mOK") + esc + QStringLiteral("[0m "), QStringLiteral("OK") },
        { esc + QStringLiteral("(Btext"), QStringLiteral("text") },
        { esc + QStringLiteral("]0;title\x07rest"), QStringLiteral("0;title\x07rest") },
        { QStringLiteral("red ") + esc + QStringLiteral("[31"), QStringLiteral("red") },
        { QStringLiteral("end") + esc, QStringLiteral("end") },
        { esc + QStringLiteral("[1m") + esc + QStringLiteral("[0m"), std::nullopt },
        { QStringLiteral("caf\u00e9 \U0001F600"), QStringLiteral("caf\u00e9 \U0001F600") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcessLineAssembler::clean(c.input.toUtf8()), c.expected) << c.input.toStdString();
}
