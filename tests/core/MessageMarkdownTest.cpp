/*
 * Pins down the Markdown dialect used for messages, in the three stages it is parsed. A message is
 * first cut into prose and fenced code, prose is then split into blocks such as lists and quotes,
 * and inline markup becomes plain text with runs laid over it. Most checks are tables of input and
 * expected value, compared as whole values, so an extra or missing element fails too. The last
 * test ties the stages to line endings: CR LF and lone CR must give what LF gives.
 */
#include "core/markdown/MessageMarkdown.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Reads up to the terminating null, so a table entry cannot contain a null character itself.
QString mmq(const char16_t *s) { return QString::fromUtf16(s); }

using Seg = MessageSegment;
using Block = MessageBlock;

} // namespace

namespace corvel {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of the types they print, outside the anonymous one. In a failure message, -1 stands
// for an item without a number.
void PrintTo(const MessageBlock &b, std::ostream *os)
{
    *os << "block(" << int(b.kind) << ", level " << b.level << ", \"" << b.text.toStdString() << "\", ordered "
        << b.ordered << ", items [";
    for (const auto &i : b.items)
        *os << "{" << i.depth << ", " << i.number.value_or(-1) << ", \"" << i.text.toStdString() << "\"}";
    *os << "])";
}
// A dash stands for a fence that names no language, which the parser keeps as nullopt and not as
// an empty string.
void PrintTo(const MessageSegment &s, std::ostream *os)
{
    *os << (s.kind == MessageSegment::Kind::code ? "code(" : "prose(")
        << s.language.value_or(QStringLiteral("-")).toStdString() << ", \"" << s.text.toStdString() << "\")";
}
} // namespace corvel

TEST(MessageSegments, FencesCutProseFromCode)
{
    struct Case
    {
        const char16_t *text;
        QList<Seg> expected;
    };
    // Segments are whole lines joined by line feeds, and the break next to a fence belongs to
    // neither side. In "\nbefore\n\n```" the prose lines are "", "before" and "", which gives
    // "\nbefore\n". A fence left open runs to the end of the text, and an empty one still yields a
    // code segment, while blank prose yields none.
    const QList<Case> cases = {
        { u"", {} },
        { u"  \t\n\n  ", {} },
        { u"hello", { Seg::prose(QStringLiteral("hello")) } },
        { u"``` json sample \n{}\n```", { Seg::code(QStringLiteral("json sample"), QStringLiteral("{}")) } },
        { u"```\nx\n```", { Seg::code(std::nullopt, QStringLiteral("x")) } },
        { u"``x``", { Seg::prose(QStringLiteral("``x``")) } },
        // A backtick in the info text: no fence. A tilde fence takes it.
        { u"```a`b\nx", { Seg::prose(QStringLiteral("```a`b\nx")) } },
        { u"~~~a`b\nx\n~~~", { Seg::code(QStringLiteral("a`b"), QStringLiteral("x")) } },
        // Four backticks need four to close; tildes and "```js" inside are code.
        { u"````\n```\n~~~~\n```js\n````", { Seg::code(std::nullopt, QStringLiteral("```\n~~~~\n```js")) } },
        // Indented fences and a closing line with trailing white space; code keeps its indentation.
        { u"  \t```py\n    a\n  b  \n \t ```   \nafter", {
              Seg::code(QStringLiteral("py"), QStringLiteral("    a\n  b  ")), Seg::prose(QStringLiteral("after")) } },
        { u"```\nopen\nstill", { Seg::code(std::nullopt, QStringLiteral("open\nstill")) } },
        { u"text\n```", { Seg::prose(QStringLiteral("text")), Seg::code(std::nullopt, QString()) } },
        { u"```\n```", { Seg::code(std::nullopt, QString()) } },
        // Prose keeps its blank lines around code; blank stretches give nothing.
        { u"\nbefore\n\n```\nc\n```\n\nafter\n", {
              Seg::prose(QStringLiteral("\nbefore\n")), Seg::code(std::nullopt, QStringLiteral("c")),
              Seg::prose(QStringLiteral("\nafter\n")) } },
        { u"```\na\n```\n\n```\nb\n```", { Seg::code(std::nullopt, QStringLiteral("a")), Seg::code(std::nullopt, QStringLiteral("b")) } },
        // A backtick with a combining accent is another character.
        { u"``\u0300`\nx", { Seg::prose(mmq(u"``\u0300`\nx")) } },
        { u"```\nx\n``\u0300`", { Seg::code(std::nullopt, mmq(u"x\n``\u0300`")) } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseMessageSegments(mmq(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();
}

TEST(MessageSegments, AFenceInsideAListCutsItInTwoAndKeepsTheWrittenNumbers)
{
    // The fence lines are indented as part of item 3, yet they still end the prose segment. The
    // code keeps its three spaces.
    const QString text = QStringLiteral("3. one\n   ```sh\n   make\n   ```\n4. two");
    const auto segments = parseMessageSegments(text);
    // The checks below index into the list, so a wrong count has to stop the test here.
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[1], Seg::code(QStringLiteral("sh"), QStringLiteral("   make")));
    EXPECT_EQ(parseMarkdownBlocks(segments[0].text), QList<Block>({ Block::list(true, { { 0, 3, QStringLiteral("one") } }) }));
    // The second half is parsed with no knowledge of the first. It starts at 4 because the number
    // is read from the text, not counted.
    EXPECT_EQ(parseMarkdownBlocks(segments[2].text), QList<Block>({ Block::list(true, { { 0, 4, QStringLiteral("two") } }) }));
}

// Runs single lines and short combinations through the block parser. Neighbouring entries often
// differ by one character, such as "1." and "1. ", to fix the exact border between a block kind
// and plain paragraph text.
TEST(MarkdownBlocks, EachLineKindFollowsTheDialect)
{
    using Item = MessageListItem;
    // A paragraph is also what a line falls back to when it just misses another kind, as "#Title",
    // "--" and "1.5 apples" do. Its text is then the line unchanged, marker included.
    auto para = [](const char16_t *t) { return Block::paragraph(mmq(t)); };
    // Items are depth, number and text. Depth is the indentation beyond the list's first item, one
    // level for two spaces, and stops at 4: ten spaces would be 5 and give 4. Levels may be
    // skipped, so four spaces directly under "- a" give 2. An item indented less than the first
    // one starts a new list, and a tab does not count as indentation: "\t- b" is a paragraph.
    auto bullets = [](QList<Item> items) { return Block::list(false, items); };
    // The written number is kept, so 3 followed by 7 stays 3 and 7. 9223372036854775807 is the
    // largest signed 64-bit value and still passes; a number too large for it turns the line into
    // a paragraph, as does a digit outside ASCII.
    auto numbers = [](QList<Item> items) { return Block::list(true, items); };
    struct Case
    {
        const char16_t *text;
        // An empty list means no block at all. Blank text gives that, and so does a quote whose
        // lines are all empty.
        QList<Block> expected;
    };
    // Where a line fits two kinds, the order of the checks shows: "- - -" is a separator and not a
    // bullet, and "---" under text is a separator and not a heading underline. After a marker a
    // bullet loses one white-space character only, so "-\t  a" keeps two spaces. An indented line
    // without a marker continues the item, trimmed and joined by a line feed; an unindented one
    // ends the list.
    const QList<Case> cases = {
        { u"", {} },
        { u" \t\n", {} },
        // Headings
        { u"## Title", { Block::heading(2, QStringLiteral("Title")) } },
        { u"   ### Deep", { Block::heading(3, QStringLiteral("Deep")) } },
        { u"## Title ##", { Block::heading(2, QStringLiteral("Title ##")) } },
        { u"#\t \tTabbed", { Block::heading(1, QStringLiteral("Tabbed")) } },
        { u"#Title", { para(u"#Title") } },
        { u"# ", { para(u"# ") } },
        { u"####### Seven", { para(u"####### Seven") } },
        // Separators
        { u"---", { Block::separator() } },
        { u"***", { Block::separator() } },
        { u"___", { Block::separator() } },
        { u"- - -", { Block::separator() } },
        { u" * * * * ", { Block::separator() } },
        { u"--", { para(u"--") } },
        { u"**", { para(u"**") } },
        { u"text\n---", { para(u"text"), Block::separator() } },
        // Quotes
        { u">quote", { Block::quote(QStringLiteral("quote")) } },
        { u"> quote", { Block::quote(QStringLiteral("quote")) } },
        { u">  two", { Block::quote(QStringLiteral(" two")) } },
        { u">> nested", { Block::quote(QStringLiteral("> nested")) } },
        { u">\n> ", {} },
        { u"> a\n>\n> b", { Block::quote(QStringLiteral("a\n\nb")) } },
        { u"> a\n> b", { Block::quote(QStringLiteral("a\nb")) } },
        { u"> a\n\n> b", { Block::quote(QStringLiteral("a")), Block::quote(QStringLiteral("b")) } },
        // Bullets
        { u"- a", { bullets({ { 0, {}, QStringLiteral("a") } }) } },
        { u"* a", { bullets({ { 0, {}, QStringLiteral("a") } }) } },
        { u"+ a", { bullets({ { 0, {}, QStringLiteral("a") } }) } },
        { u"-", { bullets({ { 0, {}, QString() } }) } },
        { u"-\t  a", { bullets({ { 0, {}, QStringLiteral("  a") } }) } },
        { u"-a\n*a*\n+1", { para(u"-a\n*a*\n+1") } },
        // Ordered
        { u"1. a", { numbers({ { 0, 1, QStringLiteral("a") } }) } },
        { u"1) a", { numbers({ { 0, 1, QStringLiteral("a") } }) } },
        { u"1.", { para(u"1.") } },
        { u"1. ", { numbers({ { 0, 1, QString() } }) } },
        { u"1.5 apples", { para(u"1.5 apples") } },
        { u"007. x", { numbers({ { 0, 7, QStringLiteral("x") } }) } },
        { u"99999999999999999999. x", { para(u"99999999999999999999. x") } },
        { u"9223372036854775807. x", { numbers({ { 0, 9223372036854775807LL, QStringLiteral("x") } }) } },
        { u"\u0661. x", { para(u"\u0661. x") } },
        { u"3. a\n7. b", { numbers({ { 0, 3, QStringLiteral("a") }, { 0, 7, QStringLiteral("b") } }) } },
        { u"1. a\n2) b", { numbers({ { 0, 1, QStringLiteral("a") }, { 0, 2, QStringLiteral("b") } }) } },
        // Kinds do not mix; nesting by indentation
        { u"- a\n1. b", { bullets({ { 0, {}, QStringLiteral("a") } }), numbers({ { 0, 1, QStringLiteral("b") } }) } },
        { u"- a\n  1. b", { bullets({ { 0, {}, QStringLiteral("a") } }), numbers({ { 0, 1, QStringLiteral("b") } }) } },
        { u"- a\n  - b\n    - c", { bullets({ { 0, {}, QStringLiteral("a") }, { 1, {}, QStringLiteral("b") },
                                               { 2, {}, QStringLiteral("c") } }) } },
        { u"- a\n    - b", { bullets({ { 0, {}, QStringLiteral("a") }, { 2, {}, QStringLiteral("b") } }) } },
        { u"- a\n          - deep", { bullets({ { 0, {}, QStringLiteral("a") }, { 4, {}, QStringLiteral("deep") } }) } },
        { u"  - a\n  - b\n    - c\n      - d\n        - e", {
              bullets({ { 0, {}, QStringLiteral("a") }, { 0, {}, QStringLiteral("b") }, { 1, {}, QStringLiteral("c") },
                        { 2, {}, QStringLiteral("d") }, { 3, {}, QStringLiteral("e") } }) } },
        { u"  - a\n- b", { bullets({ { 0, {}, QStringLiteral("a") } }), bullets({ { 0, {}, QStringLiteral("b") } }) } },
        // Continuations, and lines that end a list
        { u"- a\n   more  \n- b", { bullets({ { 0, {}, QStringLiteral("a\nmore") }, { 0, {}, QStringLiteral("b") } }) } },
        { u"- a\nplain", { bullets({ { 0, {}, QStringLiteral("a") } }), para(u"plain") } },
        { u"- a\n\t- b", { bullets({ { 0, {}, QStringLiteral("a") } }), para(u"\t- b") } },
        // Paragraphs keep their lines and leading spaces
        { u"  one\ntwo", { para(u"  one\ntwo") } },
        { u"text\n- item", { para(u"text"), bullets({ { 0, {}, QStringLiteral("item") } }) } },
        // Carriage returns end lines: a line of just "\r" is blank
        { u"a\r\n\r\nb", { para(u"a"), para(u"b") } },
        { u"> q\r\n\r\nb", { Block::quote(QStringLiteral("q")), para(u"b") } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseMarkdownBlocks(mmq(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();
}

// Inline rendering must take away the markup and nothing else. Double spaces, tabs, line ends and
// block markers come through as typed, because blocks are split off in a separate step.
TEST(InlineMarkdown, MarkupBecomesRunsAndEveryWhiteSpaceStays)
{
    struct Case
    {
        const char16_t *input;
        const char16_t *text;
        // Each run is start, length, kind and link target, measured in the rendered text and not
        // in the input. "*em* and **strong**" renders as "em and strong", so the strong run starts
        // at 7 and is 6 long.
        QList<InlineRun> runs;
    };
    const QList<Case> cases = {
        { u"plain  text\twith\ttabs", u"plain  text\twith\ttabs", {} },
        { u"  lead and trail  ", u"  lead and trail  ", {} },
        { u"line one\nline two\n", u"line one\nline two\n", {} },
        { u"a\r\nb", u"a\r\nb", {} },
        { u"*em* and **strong**", u"em and strong", { { 0, 2, InlineRun::emphasis, {} }, { 7, 6, InlineRun::strong, {} } } },
        { u"_em_", u"em", { { 0, 2, InlineRun::emphasis, {} } } },
        { u"`a  b` ~~gone~~", u"a  b gone", { { 0, 4, InlineRun::code, {} }, { 5, 4, InlineRun::strikethrough, {} } } },
        { u"**bold\nacross**", u"bold\nacross", { { 0, 11, InlineRun::strong, {} } } },
        { u"see [docs](https://example.org/a \"t\") now", u"see docs now",
          { { 4, 4, InlineRun::link, QStringLiteral("https://example.org/a") } } },
        { u"<https://x.org>", u"https://x.org", { { 0, 13, InlineRun::link, QStringLiteral("https://x.org") } } },
        // Block syntax is text here.
        { u"# not a heading", u"# not a heading", {} },
        { u"> not a quote", u"> not a quote", {} },
        { u"- not a list\n1. nor this", u"- not a list\n1. nor this", {} },
        { u"    not code", u"    not code", {} },
        { u"```not a fence```", u"not a fence", { { 0, 11, InlineRun::code, {} } } },
        { u"[ref]: /url", u"[ref]: /url", {} },
        { u"title\n===", u"title\n===", {} },
        // HTML is text, images show their description and load nothing.
        { u"<b>x</b> <img src=x>", u"<b>x</b> <img src=x>", {} },
        { u"![a cat](http://x/cat.png)", u"a cat", {} },
        { u"\\*escaped\\* &amp; &#65; &bogus;", u"*escaped* & A &bogus;", {} },
        { u"caf\u00e9 *\u00fcber*", u"caf\u00e9 \u00fcber", { { 5, 4, InlineRun::emphasis, {} } } },
        { u"**unclosed", u"**unclosed", {} },
    };
    for (const auto &c : cases) {
        const InlineText got = renderedInlineMarkdown(mmq(c.input));
        // Text and runs are compared separately, so a failure tells a wrong rendering from a wrong
        // position.
        EXPECT_EQ(got.text, mmq(c.text)) << QString::fromUtf16(c.input).toStdString();
        EXPECT_EQ(got.runs, c.runs) << QString::fromUtf16(c.input).toStdString();
    }
}

// Agents on some hosts end their lines with CR LF. Such a reply, or one with
// lone carriage returns, reads exactly as the same reply with line feeds:
// no line keeps a carriage return that would show as one more line.
TEST(MessageSegments, CrLfAndLoneCarriageReturnsReadAsLineFeeds)
{
    // Written with line feeds only, since the loop derives the other two forms from them. Between
    // them they hold paragraphs, headings, lists, quotes, a table, closed and open fences, and
    // nothing but blank lines.
    const QString examples[] = {
        QStringLiteral("a\nb\n\n```\ncode\n```\n"),
        QStringLiteral("First paragraph\nstill first\n\nSecond paragraph\n"),
        QStringLiteral("# Title\n\n## Sub\n---\ntext\n"),
        QStringLiteral("- one\n- two\n  - nested\n   more\n\n1. first\n2) second\n"),
        QStringLiteral("> quoted\n> again\n>\n\nafter\n"),
        QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n"),
        QStringLiteral("Intro:\n\n```sh\n  make \\\n    all\n\n```\nOutro **bold**\n"),
        QStringLiteral("~~~\nopen to the end\n"),
        QStringLiteral("\n\n  \n"),
    };
    for (const QString &lf : examples) {
        // The expectation is the parser's own result for line feeds, so this loop proves that the
        // forms agree, not that they are right. The two literal checks after it fix actual values.
        const auto expectedSegments = parseMessageSegments(lf);
        for (const QString &end : { QStringLiteral("\r\n"), QStringLiteral("\r") }) {
            QString other = lf;
            // Inserted text is not searched again, so the line feed within "\r\n" is not replaced
            // a second time.
            other.replace(u'\n', end);
            SCOPED_TRACE(other.toStdString());
            // Equality covers the text inside the segments as well, so the parser has to turn line
            // ends into "\n" and not merely split at them.
            EXPECT_EQ(parseMessageSegments(other), expectedSegments);
            // Read as one prose run, as written, it gives the same blocks too.
            EXPECT_EQ(parseMarkdownBlocks(other), parseMarkdownBlocks(lf));
        }
    }
    // The prose lines are "a", "b" and an empty one, hence "a\nb\n". Nothing but a line end
    // follows the closing fence, so no third segment appears.
    EXPECT_EQ(parseMessageSegments(QStringLiteral("a\r\nb\r\n\r\n```\r\ncode\r\n```\r\n")),
              QList<Seg>({ Seg::prose(QStringLiteral("a\nb\n")), Seg::code(std::nullopt, QStringLiteral("code")) }));
    // Each "\r\n" is one line end. Taken as two, it would put a blank line between "a" and "b" and
    // split the paragraph.
    EXPECT_EQ(parseMarkdownBlocks(QStringLiteral("a\r\nb\r\n\r\n- x\r\n---\r\n")),
              QList<Block>({ Block::paragraph(QStringLiteral("a\nb")), Block::list(false, { { 0, {}, QStringLiteral("x") } }),
                             Block::separator() }));
}
