/*
 * Table-driven checks of ChatTitle::from, which turns a request into an optional title, and of
 * ConversationStore::isAutomaticTitle, which tells placeholder titles from others. Every TitleCase
 * in the Values list becomes a test of its own through the ChatTitleFrom suite, and one shared
 * body compares the result with the expected title. The placeholder cases run as a loop inside a
 * single test. No case shares state with another, so they can run in any order or be filtered
 * singly.
 */
#include "core/conversation/ChatTitle.h"
#include "core/conversation/ConversationStore.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Holds bare pointers, so a case must be built from string literals or other text that outlives
// the test run. PrintTo has to stay in the same namespace as this type: GoogleTest finds it by
// argument-dependent lookup and would otherwise fall back to its own generic output.
struct TitleCase
{
    // Read up to the terminating zero, so a request with U+0000 inside it would be cut short
    // there.
    const char16_t *request;
    // An empty literal is not the same as nullptr: it would demand a title that is present but
    // empty.
    const char16_t *title; // nullptr: no title
};

// Shown in test names, so line breaks are spelled out.
void PrintTo(const TitleCase &c, std::ostream *os)
{
    QString shown = QString::fromUtf16(c.request);
    // QString::replace edits in place and returns the same string, so the chained calls all act on
    // `shown`.
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"))
            .replace(QLatin1Char('\t'), QLatin1String("\\t"));
    *os << shown.toStdString();
}

// Empty because the cases need no set-up; the type ties the TEST_P body to the table instantiated
// under the same suite name.
class ChatTitleFrom : public ::testing::TestWithParam<TitleCase>
{
};

} // namespace

TEST_P(ChatTitleFrom, MakesTheExpectedTitle)
{
    const auto result = ChatTitle::from(QString::fromUtf16(GetParam().request));
    if (!GetParam().title) {
        // The message is built only on failure, when a title did come back; value_or shows it
        // without dereferencing the optional unchecked.
        EXPECT_FALSE(result.has_value()) << result.value_or(QString()).toStdString();
    } else {
        // ASSERT, not EXPECT: it leaves the test when there is no title, so the next line never
        // dereferences an empty optional.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->toStdString(), QString::fromUtf16(GetParam().title).toStdString());
    }
}

// The first case shows the word cut: 48 characters end inside "handles", so the title goes back to
// "it", 44 characters in. In the "abc" case the one space comes fourth, and the word is split at
// 48 instead. Length is judged before closing punctuation goes: 48 rockets and "!" make 49, so an
// ellipsis appears though just the "!" was lost. The family emoji counts as one, giving 46
// characters where UTF-16 units would give 53. A quote mark is stripped before a list mark, not
// after, hence "> item".
INSTANTIATE_TEST_SUITE_P(
        Requests, ChatTitleFrom,
        ::testing::Values(
                TitleCase{ u"Refactor the configuration loader so that it handles missing files gracefully",
                           u"Refactor the configuration loader so that it\u2026" },
                TitleCase{ u"Update the docs, the changelog and the release, notes then tag it",
                           u"Update the docs, the changelog and the release\u2026" },
                TitleCase{ u"abc defghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
                           u"Abc defghijklmnopqrstuvwxyzabcdefghijklmnopqrstu\u2026" },
                TitleCase{ u"# Fix the parser\nAlso update the tests", u"Fix the parser" },
                TitleCase{ u"\n\n  \nsecond line wins", u"Second line wins" },
                TitleCase{ u"> - quoted list item", u"Quoted list item" },
                TitleCase{ u"- > item", u"> item" },
                TitleCase{ u"## notes:", u"Notes" },
                TitleCase{ u"what is 2+2?", u"What is 2+2" },
                TitleCase{ u"...", nullptr },
                TitleCase{ u"/review this", nullptr },
                TitleCase{ u"  /review this", nullptr },
                TitleCase{ u"[Attached: notes.txt] please summarise", nullptr },
                TitleCase{ u" \t\n ", nullptr },
                TitleCase{ u"# > - *", nullptr },
                TitleCase{ u"```", nullptr },
                TitleCase{ u"use `git rebase` here", u"Use git rebase here" },
                TitleCase{ u"**bold** move", u"Bold** move" },
                TitleCase{ u"?!hello.!?,;:", u"?!hello" },
                // Exactly 48 characters stay whole; 49 are cut.
                TitleCase{ u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                           u"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" },
                TitleCase{ u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
                           u"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\u2026" },
                // A cut end keeps its full stop but loses commas and hyphens.
                TitleCase{ u"Ship it now. Then write the announcement - quickly please",
                           u"Ship it now. Then write the announcement\u2026" },
                TitleCase{ u"Ship it now. Then write the announcement. quickly please",
                           u"Ship it now. Then write the announcement.\u2026" },
                TitleCase{ u",leading comma that runs long enough to be cut by the title maker",
                           u"Leading comma that runs long enough to be cut\u2026" },
                // Characters are grapheme clusters, and upper-casing is the full mapping.
                TitleCase{ u"\u00e9t\u00e9 indien", u"\u00c9t\u00e9 indien" },
                TitleCase{ u"e\u0301te\u0301 indien", u"E\u0301te\u0301 indien" },
                TitleCase{ u"\u00dfe is a letter", u"SSe is a letter" },
                TitleCase{ u"\u01c6ungla", u"\u01c4ungla" },
                TitleCase{ u"\U0001F468\u200D\U0001F469\u200D\U0001F467 family trip planning for the summer holidays",
                           u"\U0001F468\u200D\U0001F469\u200D\U0001F467 family trip planning for the summer holidays" },
                TitleCase{ u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680!",
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680"
                           u"\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\U0001F680\u2026" },
                // 47 accented letters in decomposed form plus "!" are 48 characters, not 96.
                TitleCase{ u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301!",
                           u"E\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"
                           u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301" },
                // A carriage return and line feed is one character and does not end the line.
                TitleCase{ u"first\r\nsecond", u"First\r\nsecond" }));

// The number may carry a sign or leading zeros but must fit a signed 64-bit integer:
// 9223372036854775807 passes and one more fails. Matching is exact elsewhere, so lower-case
// "chat", a trailing space after "Main" and a second space before the digit are all refused.
TEST(ChatTitle, PlaceholdersAreMainOrChatWithA64BitNumber)
{
    const std::pair<const char *, bool> cases[] = {
        { "Main", true },       { "Chat 2", true },  { "Chat 007", true }, { "Chat +3", true },
        { "Chat -1", true },    { "Chat 9223372036854775807", true },      { "Chat ", false },
        { "Chat 2a", false },   { "chat 2", false }, { "Main ", false },   { "Chat  2", false },
        { "Chat 99999999999999999999", false },      { "Chat 9223372036854775808", false },
        { "Chat \xd9\xa3", false }, // an Arabic-Indic digit is not ASCII
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed title tells which entry
    // failed.
    for (const auto &[title, placeholder] : cases)
        EXPECT_EQ(ConversationStore::isAutomaticTitle(QString::fromUtf8(title)), placeholder) << title;
}
