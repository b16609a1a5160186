/*
 * Checks the short texts shown for tool calls and their output. Labels come from a tool name plus
 * optional JSON arguments, with a humanized name for tools that have no entry of their own.
 * Summaries are drawn from the output text, read as JSON where it parses and otherwise by its
 * first line with content. The naming tests cover how a server id splits into a service and an
 * account, which the labels of mcp__ tools also show.
 */
#include "core/mcp/MCPToolNaming.h"
#include "core/turn/ThoughtLabel.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

QString tlq(const char16_t *s) { return QString::fromUtf16(s); }

} // namespace

TEST(ThoughtLabel, ToolCallsAreLabelledByTheirTable)
{
    // One character more than a command label shows, so 60 remain and an ellipsis follows. The web
    // search query below has a limit of 40 and is tested with 41.
    const QString long61(61, u'x');
    const QString query41(41, u'q');
    struct Case
    {
        QString tool;
        std::optional<QString> args;
        QString expected;
    };
    // Arguments count only when the text starts with an object, so an array, broken JSON or a
    // leading space gives the general wording, as does a value that is not a string. An empty
    // string passes on to the next key, here from command to cmd. Names match by exact case:
    // "Bash" is unknown and only humanized. Paths shrink to their last part, so "src/" gives src,
    // and "/" stays. An mcp__ name needs both a server and a tool part; otherwise the whole name
    // is humanized.
    const QList<Case> cases = {
        { "bash", R"({"command":"npm test"})", "Ran npm test" },
        { "bash", QStringLiteral("{\"command\":\"") + long61 + "\"}", "Ran " + QString(60, u'x') + QChar(0x2026) },
        { "bash", std::nullopt, "Ran a command" },
        { "bash", R"(["npm test"])", "Ran a command" },
        { "bash", R"( {"command":"npm test"})", "Ran a command" },
        { "bash", R"({"command":5})", "Ran a command" },
        { "bash", R"({"command":"","cmd":"ls"})", "Ran ls" },
        { "bash", R"({"command":"a\nb"})", "Ran a\nb" },
        { "shell", "{not json", "Ran a command" },
        { "Bash", R"({"command":"x"})", "Bash" },
        { "read_file", R"({"file_path":"/home/u/src/main.c"})", "Read main.c" },
        { "list_dir", R"({"path":"src/"})", "Listed src" },
        { "ls", R"({"path":"/"})", "Listed /" },
        { "edit", R"({"path":"notes.txt"})", "Edited notes.txt" },
        { "write", "{}", "Edited files" },
        { "grep", R"({"regex":"fo+"})", "Searched for fo+" },
        { "web_search", QStringLiteral("{\"query\":\"") + query41 + "\"}",
          "Searched the web for " + QString(40, u'q') + QChar(0x2026) },
        { "web_search", std::nullopt, "Searched the web" },
        { "web_fetch", R"({"url":"https://docs.example.org/a?b"})", "Fetched docs.example.org" },
        { "fetch", R"({"url":"relative/path"})", "Fetched a page" },
        { "read_skill", R"({"skill":"release"})", "Read the release skill" },
        { "create_goal", R"({"goal":"x"})", "Set the goal" },
        { "update_plan", std::nullopt, "Updated the plan" },
        { "delegate", std::nullopt, "Started a helper agent" },
        { "mcp__github__list_issues", std::nullopt, "GitHub \u00B7 List issues" },
        { "mcp__linear-acme__get_issue", R"({"id":1})", "Linear (acme) \u00B7 Get issue" },
        { "mcp__my-server__doThing", std::nullopt, "My server \u00B7 Do thing" },
        { "mcp__server", std::nullopt, "Mcp server" },
        { "mcp____x", std::nullopt, "Mcp x" },
        { "mcp__github__", std::nullopt, "Mcp github" },
        { "mcp__a__b__c", std::nullopt, "A \u00B7 B c" },
        { "TodoWrite", std::nullopt, "Todo write" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ThoughtLabel::label(c.tool, c.args), c.expected) << c.tool.toStdString() << " " << c.args.value_or("-").toStdString();
}

TEST(ThoughtLabel, HumanizeSplitsAtSeparatorsAndCaseChanges)
{
    // A capital starts a new word only after a lower-case letter. So "URLFetch" stays one word,
    // and so does "v2Api", where a digit comes first. A text of nothing but separators is returned
    // unchanged.
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        { u"TodoWrite", u"Todo write" },
        { u"listGitHubIssues", u"List git hub issues" },
        { u"URLFetch", u"Urlfetch" },
        { u"", u"" },
        { u"__", u"__" },
        { u"get_issue-by id", u"Get issue by id" },
        { u"v2Api", u"V2api" },
        { u"\u00fcberBlick", u"\u00dcber blick" },
        { u"stra\u00dfe", u"Stra\u00dfe" },
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(ThoughtLabel::humanize(tlq(in)), tlq(out)) << QString::fromUtf16(in).toStdString();
}

TEST(ThoughtLabel, OutputSummaries)
{
    // Both texts overshoot their limits: a line is cut at 160 characters, a title taken from JSON
    // at 120.
    const QString line200(200, u'a');
    const QString title130(130, u't');
    struct Case
    {
        QString output;
        QString expected;
    };
    // An array is counted. An object with exactly one array is counted under that key, split into
    // words and made singular for 1, so "items" becomes "1 item". With two arrays neither is
    // chosen, and a non-empty title, name or status is used; failing that, the fields are counted.
    // Text that merely begins like JSON, such as "[INFO] started", falls back to its first line
    // that is not blank.
    const QList<Case> cases = {
        { " \n \n", "" },
        { "\n\nfirst\nsecond", "first" },
        { "keep trailing  \nnext", "keep trailing  " },
        { line200, QString(160, u'a') + QChar(0x2026) },
        { "[1,2,3]", "3 results" },
        { "[]", "0 results" },
        { "[{}]", "1 result" },
        { R"({"items":[1,2]})", "2 items" },
        { R"({"items":[1]})", "1 item" },
        { R"({"searchResults":[1,2,3],"total":3})", "3 search results" },
        { R"({"data":[1]})", "1 data" },
        { R"({"a":[],"b":[],"title":"Build ok"})", "Build ok" },
        { QStringLiteral("{\"a\":[],\"b\":[],\"title\":\"") + title130 + "\"}", QString(120, u't') + QChar(0x2026) },
        { R"({"name":"","status":"done"})", "done" },
        { R"({"ok":true})", "Returned 1 field" },
        { "{}", "Returned 0 fields" },
        { R"({"a":1,"b":{}})", "Returned 2 fields" },
        { "{ plain words here\nmore", "{ plain words here" },
        { "[INFO] started\nrest", "[INFO] started" },
        { "  \n [1] \n", "1 result" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ThoughtLabel::summary(c.output), c.expected) << c.output.toStdString();
    // Cuts never split a character: 160 family emoji are 160 characters.
    const QString family = tlq(u"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Each family is one character but eight code units. Of the 161, the cut keeps 160 and adds
    // the ellipsis, which gives 160 * 8 + 1 = 1281 units.
    QString many;
    for (int k = 0; k < 161; ++k)
        many += family;
    const QString cutSummary = ThoughtLabel::summary(many);
    EXPECT_TRUE(cutSummary.endsWith(QChar(0x2026)));
    EXPECT_EQ(cutSummary.size(), family.size() * 160 + 1);
}

TEST(MCPToolNaming, ServiceAndAccountComeFromTheIdAlone)
{
    struct Case
    {
        QString id;
        std::optional<QString> service;
        std::optional<QString> account;
    };
    // The id has to be a known service name, alone or followed by a hyphen, in exact case;
    // "githubber" therefore matches nothing. All that follows the first hyphen is the account, so
    // "github-work-2" gives "work-2", and an empty rest gives none.
    const QList<Case> cases = {
        { "github", "github", std::nullopt },
        { "github-work", "github", "work" },
        { "github-work-2", "github", "work-2" },
        { "github-", "github", std::nullopt },
        { "githubber", std::nullopt, std::nullopt },
        { "GitHub-x", std::nullopt, std::nullopt },
        { "linear-github", "linear", "github" },
        { "gitlab-acme", "gitlab", "acme" },
        { "", std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MCPToolNaming::service(c.id), c.service) << c.id.toStdString();
        EXPECT_EQ(MCPToolNaming::account(c.id), c.account) << c.id.toStdString();
    }
    EXPECT_EQ(MCPToolNaming::serviceTitle("cloudflare"), "Cloudflare");
    EXPECT_EQ(MCPToolNaming::serviceTitle("sentry"), "Sentry");
    EXPECT_EQ(MCPToolNaming::serviceTitle("Linear"), "Linear");
    // A name without a title of its own is handed back as it is, not capitalized.
    EXPECT_EQ(MCPToolNaming::serviceTitle("other"), "other");
}
