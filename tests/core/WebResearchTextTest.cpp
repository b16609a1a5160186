/*
 * Checks the text side of web research: reducing HTML to plain text and a title, decoding
 * entities, turning typed text into a fetch address and normalizing line endings. The reduction is
 * held to a second implementation built from regular expressions, and both run over the same
 * sample pages. Fixed tables pin the title, entity and address rules, where an exact result or
 * error matters. One test feeds a large page of unclosed tags to bound the running time.
 */
#include "core/web/WebResearch.h"
#include "core/web/WebResearchError.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// The reduction written directly as its regular expressions, to hold the
// linear scanner to the same results on ordinary pages.
QString reductionByExpressions(QString text)
{
    // Without the dot option, .*? would stop at a line break and a script spread over several
    // lines would stay in the text.
    const auto dotAll = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    // Comments go first, so markup inside them is gone before the title, script and style steps
    // look for their tags.
    text.remove(QRegularExpression(QStringLiteral("<!--.*?-->"), dotAll));
    text.remove(QRegularExpression(QStringLiteral("<title[^>]*>.*?</title>"), dotAll));
    // The lazy match ends at the first closing tag, even one inside a script string, so the third
    // page keeps "; b(); as text. A closing tag with a space before its bracket does not match.
    text.remove(QRegularExpression(QStringLiteral("<script[^>]*>.*?</script>"), dotAll));
    text.remove(QRegularExpression(QStringLiteral("<style[^>]*>.*?</style>"), dotAll));
    // Nothing has to follow the name, so a prefix is enough: <pre> and <param> match through p,
    // <link> through li, <track> through tr. <hr> and <h7> do not match and are later removed
    // without a break.
    text.replace(QRegularExpression(QStringLiteral("</?(p|div|br|h[1-6]|li|tr|section|article|header|footer|nav|main)[^>]*>"),
                                    QRegularExpression::CaseInsensitiveOption),
                 QStringLiteral("\n"));
    text.remove(QRegularExpression(QStringLiteral("<[^>]+>")));
    // Decoding has to follow tag removal; otherwise &lt;b&gt; would turn into a tag and be deleted
    // instead of showing as <b>.
    text = WebResearch::decodeEntities(text);
    QStringList kept;
    // A CR LF pair splits into an extra empty line, which is dropped below along with the other
    // blank ones.
    for (QString line : text.split(QRegularExpression(QStringLiteral("[\\x{0A}-\\x{0D}\\x{85}\\x{2028}\\x{2029}]")))) {
        // Only the ends are trimmed, no-break spaces included; runs of spaces inside a line stay.
        line.remove(QRegularExpression(QStringLiteral("^[\\t\\p{Zs}]+|[\\t\\p{Zs}]+$")));
        if (!line.isEmpty())
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

// Each page aims at an edge of the expressions. In <div attr='>'>q the tag ends at the first
// bracket, leaving '>q, and <!---->--> loses only its first seven characters.
const char *const kPages[] = {
    "<html><head><title>T</title><style>p{}</style></head><body><p>One</p><div>Two<br>Three</div></body></html>",
    "<!-- <title>Hidden</title> --><p>Body</p>",
    "<script>var a = \"</script>\"; b();</script><p>after</p>",
    "<script src=x>never closed <p>text",
    "<pre>code</pre><param name=x><picture><link rel=a><track><header>H</header>",
    "a <b>bold</b> &lt;b&gt; &amp;lt; &#65;&#x41;&#X41;&AMP;&copy;&#xD800;&#1114112;",
    "<p>\t  spaced   inside  \u00a0</p>\n   \t\n<li>item</li><TR>row</TR><H3>Head</H3>",
    "<<>>< p>x</ p><p/><!---->-->",
    "<SCRIPT type='a'>x</SCRIPT ><Style>y</sTyLe>z<!--a--b-->c",
    "plain\r\ntext\rwith\u2028breaks\u2029and\u0085more",
    "<div attr='>'>q</div><br/ ><hr><h7>no</h7><h1x>yes</h1x>",
};

TEST(HtmlToText, ScannerMatchesTheExpressions)
{
    for (const char *page : kPages) {
        const QString html = QString::fromUtf8(page);
        EXPECT_EQ(WebResearch::extractText(html).text, reductionByExpressions(html)) << page;
    }
}

// A title is found even inside a comment, has its entities decoded and its ends trimmed, and keeps
// inner tags as written. A blank or unclosed title counts as none.
TEST(HtmlToText, TitleRules)
{
    const struct
    {
        const char *html;
        std::optional<QString> title;
    } cases[] = {
        { "<!-- <title>Hidden &amp; found</title> --><p>x</p>", QStringLiteral("Hidden & found") },
        { "<TITLE lang=en>  A <b>bold</b> title \n</TITLE>", QStringLiteral("A <b>bold</b> title") },
        { "<title> &nbsp; \u00a0 </title>", std::nullopt },
        { "<title>unclosed", std::nullopt },
        { "no markup at all", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebResearch::extractText(QString::fromUtf8(c.html)).title, c.title) << c.html;
    EXPECT_EQ(WebResearch::extractText(QString::fromUtf8(kPages[1])).text, QStringLiteral("Body"));
}

// Decoded output is not scanned again, so &amp;lt; gives &lt; and not <. Names and the x marker
// are case-sensitive, and what cannot be decoded stays as typed: unknown names, missing digits,
// surrogates, and 1114112, one past the last code point.
TEST(HtmlToText, EntitiesDecodeOncePass)
{
    const struct
    {
        const char *in;
        const char *out;
    } cases[] = {
        { "&amp;lt;", "&lt;" },      { "&AMP;", "&AMP;" },     { "&#X41;", "&#X41;" },  { "&#65;&#x41;&#x61;", "AAa" },
        { "&#xD800;", "&#xD800;" },  { "&#1114112;", "&#1114112;" }, { "&copy;", "&copy;" },
        { "&quot;&apos;&nbsp;&gt;", "\"' >" }, { "&#99999999999999999999;", "&#99999999999999999999;" },
        { "&#;&#x;&", "&#;&#x;&" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebResearch::decodeEntities(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // The expected value is a string of one null character, which differs from an empty string.
    EXPECT_EQ(WebResearch::decodeEntities(QStringLiteral("&#0;")), QString(QChar(0)));
    EXPECT_EQ(WebResearch::decodeEntities(QStringLiteral("&#x1F600;")), QString::fromUtf8("\xF0\x9F\x98\x80"));
}

TEST(HtmlToText, HostilePageReducesInBoundedTime)
{
    QString hostile;
    // The 39-character piece repeats 6,722 times without a single closing bracket, so a scanner
    // that searched to the end from each opener would take quadratic time.
    while (hostile.size() < 256 * 1024)
        hostile += QStringLiteral("<script a<!-- b <title <style <p <div x");
    QElapsedTimer timer;
    timer.start();
    const auto result = WebResearch::extractText(hostile);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(result.title);
    EXPECT_FALSE(result.text.isEmpty());
}

TEST(FetchAddress, TypedTextBecomesAUrlOrARefusal)
{
    EXPECT_EQ(WebResearch::validatedFetchURL(QStringLiteral("  example.com/path ")), QStringLiteral("https://example.com/path"));
    EXPECT_EQ(WebResearch::validatedFetchURL(QStringLiteral("http://Example.com")), QStringLiteral("http://Example.com"));
    // The text before a colon is read as a scheme, so localhost:8080 is refused for the scheme
    // localhost. The blank case expects the error to carry the text as typed, spaces included.
    const struct
    {
        const char *typed;
        WebResearchError error;
    } refused[] = {
        { "ftp://example.com/f", WebResearchError::disallowedScheme(QStringLiteral("ftp")) },
        { "localhost:8080", WebResearchError::disallowedScheme(QStringLiteral("localhost")) },
        { "   ", WebResearchError::invalidURL(QStringLiteral("   ")) },
        { "https://user:pw@example.com/", WebResearchError::invalidURL(QStringLiteral("https://user:pw@example.com/")) },
        { "https:///nohost", WebResearchError::invalidURL(QStringLiteral("https:///nohost")) },
    };
    for (const auto &c : refused) {
        try {
            WebResearch::validatedFetchURL(QString::fromUtf8(c.typed));
            // Reached only when the call returns without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << c.typed;
        } catch (const WebResearchError &error) {
            EXPECT_EQ(error, c.error) << c.typed;
        }
    }
}

TEST(FetchAddress, LineEndingsBecomeLineFeeds)
{
    // CR LF must become one line feed, not two, while two pairs in a row still leave a blank line.
    EXPECT_EQ(WebResearch::normalizedLineEndings("a\r\nb\rc\n\r\n"), QByteArray("a\nb\nc\n\n"));
    EXPECT_EQ(WebResearch::normalizedLineEndings("plain"), QByteArray("plain"));
}

} // namespace
