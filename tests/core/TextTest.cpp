/*
 * Checks the Unicode text helpers against tables of literals: counting, cutting, comparing,
 * trimming and flattening. The inputs mix plain ASCII with combining accents, joined emoji, flags
 * and unusual line breaks, where working by single code units would go wrong. Literals are UTF-16
 * and converted when a case runs.
 */
#include "core/util/Text.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(Text, GraphemesAndCaseFollowUnicode)
{
    struct Case
    {
        const char16_t *input;
        qsizetype graphemes;
        const char16_t *upper;
    };
    // Counts are in user-perceived characters: three emoji held together by two zero-width joiners
    // count as 1, and a flag followed by "!" counts as 2. Upper-casing keeps an accent in the form
    // it came in, precomposed or combining.
    const Case cases[] = {
        { u"abc", 3, u"ABC" },
        { u"caf\u00e9", 4, u"CAF\u00c9" },                 // precomposed
        { u"cafe\u0301", 4, u"CAFE\u0301" },               // combining accent
        { u"stra\u00dfe", 6, u"STRASSE" },                 // full mapping grows the text
        { u"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, u"\U0001F468\u200D\U0001F469\u200D\U0001F467" },
        { u"\U0001F1EB\U0001F1F7!", 2, u"\U0001F1EB\U0001F1F7!" }, // flag is one cluster
        { u"", 0, u"" },
    };
    for (const auto &c : cases) {
        const QString s = QString::fromUtf16(c.input);
        EXPECT_EQ(text::graphemeCount(s), c.graphemes) << s.toStdString();
        EXPECT_EQ(text::upper(s), QString::fromUtf16(c.upper)) << s.toStdString();
    }
    // One character here is two code units, the letter and its accent, and the prefix must bring
    // both.
    EXPECT_EQ(text::graphemePrefix(QString::fromUtf16(u"e\u0301x"), 1), QString::fromUtf16(u"e\u0301"));
}

TEST(Text, SuffixKeepsWholeClusters)
{
    struct Case { const char16_t *input; qsizetype n; const char16_t *suffix; };
    // The number asks for clusters. Of a, thumb with skin tone, flag and CR LF, the last 3 leave
    // out only the a; asking for 9 gives the whole text.
    const Case cases[] = {
        { u"abc", 2, u"bc" },
        { u"abc", 3, u"abc" },
        { u"abc", 0, u"" },
        { u"xe\u0301", 1, u"e\u0301" },
        // Four clusters in nine code units: none is cut in two.
        { u"a\U0001F44D\U0001F3FD\U0001F1EB\U0001F1F7\r\n", 3, u"\U0001F44D\U0001F3FD\U0001F1EB\U0001F1F7\r\n" },
        { u"a\U0001F44D\U0001F3FD\U0001F1EB\U0001F1F7\r\n", 9, u"a\U0001F44D\U0001F3FD\U0001F1EB\U0001F1F7\r\n" },
        { u"", 4, u"" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(text::graphemeSuffix(QString::fromUtf16(c.input), c.n), QString::fromUtf16(c.suffix))
                << QString::fromUtf16(c.input).toStdString() << " " << c.n;
}

TEST(Text, CanonicalEquality)
{
    // The same word in two encodings is equal, but a missing accent is a real difference. Ignoring
    // case folds the sharp s to "ss", so texts of unequal length can match.
    EXPECT_TRUE(text::canonicallyEqual(QString::fromUtf16(u"caf\u00e9"), QString::fromUtf16(u"cafe\u0301")));
    EXPECT_FALSE(text::canonicallyEqual(QStringLiteral("cafe"), QString::fromUtf16(u"caf\u00e9")));
    EXPECT_TRUE(text::equalsIgnoringCase(QString::fromUtf16(u"STRASSE"), QString::fromUtf16(u"stra\u00dfe")));
}

TEST(Text, TrimmingTakesUnicodeWhiteSpaceAndLineBreaksFromBothEndsOnly)
{
    struct Case { const char16_t *input; const char16_t *trimmed; };
    const Case cases[] = {
        { u"  a b \t\n", u"a b" },
        { u"\u00a0\u2028\u3000x\u2029\u0085", u"x" },          // no-break, line and paragraph separators, ideographic space
        { u"\U0001F600 \U0001F600", u"\U0001F600 \U0001F600" }, // a pair at either end is kept whole
        { u" \U0001F600", u"\U0001F600" },
        { u"\U0001F600\n", u"\U0001F600" },
        { u"\u200bx", u"\u200bx" },                            // a zero-width space is not white space
        { u" \t\r\n", u"" },
        { u"", u"" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(text::trimmed(QString::fromUtf16(c.input)), QString::fromUtf16(c.trimmed)) << QString::fromUtf16(c.input).toStdString();
}

TEST(Text, OnOneLineEveryRunOfTabsAndLineBreaksIsOneSpace)
{
    // Nothing is trimmed, so a leading break becomes a leading space. In "a \t b" only the tab is
    // replaced, and with its two neighbours that makes three spaces.
    struct Case { const char16_t *input; const char16_t *line; };
    const Case cases[] = {
        { u"Fix\tthe login\nbug", u"Fix the login bug" },
        { u"a\r\n\r\nb", u"a b" },                          // a blank line between is one break
        { u"a\u2028b\u2029c\u0085d\u000bE\u000cf", u"a b c d E f" },
        { u"a \t b", u"a   b" },                              // spaces stay as they are
        { u"\nend", u" end" },
        { u"plain words", u"plain words" },
        { u"", u"" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(text::onOneLine(QString::fromUtf16(c.input)), QString::fromUtf16(c.line))
                << QString::fromUtf16(c.input).toStdString();
}
