/*
 * Turns a tool call into a short label and a tool's output into a one-line summary. A label comes
 * from the MCP name parts, else from a table row whose names hold the tool's exact name, else from
 * the name split into words. Table rows and summaries both read JSON through the same tolerant
 * parser, and whatever it can't use falls back to a fixed phrase or the plain first line. Nothing
 * is kept between calls except constant tables and strings.
 */
#include "core/turn/ThoughtLabel.h"

#include "core/mcp/MCPToolNaming.h"
#include "core/util/Text.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>

#include <array>

namespace corvel::ThoughtLabel {

namespace {

using TLJson = nlohmann::json;

// JSON only for text that starts with "{" or "["; no reader runs otherwise.
std::optional<TLJson> tlParse(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Only the very first character is tested, so leading white space means no JSON here;
    // summary() trims its text before it calls.
    const QChar first = text->front();
    if (first != u'{' && first != u'[')
        return std::nullopt;
    const QByteArray utf8 = text->toUtf8();
    // With exceptions turned off, malformed text gives a discarded value instead of throwing, and
    // the next test turns that into no value.
    TLJson value = TLJson::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (value.is_discarded() || !(value.is_object() || value.is_array()))
        return std::nullopt;
    return value;
}

// Keys are tried in the order given, and a value that is empty or not a string is passed over: for
// the keys command and cmd, {"command":"","cmd":"ls"} gives "ls".
std::optional<QString> tlStringValue(const TLJson &args, std::initializer_list<const char *> keys)
{
    if (!args.is_object())
        return std::nullopt;
    for (const char *key : keys) {
        const auto it = args.find(key);
        if (it != args.end() && it->is_string()) {
            const auto &s = it->get_ref<const std::string &>();
            if (!s.empty())
                return QString::fromStdString(s);
        }
    }
    return std::nullopt;
}

QString tlLastPathComponent(const QString &value)
{
    qsizetype end = value.size();
    // Trailing slashes are skipped first, so "/src/app/" ends at 8, the slash before the name is
    // found at 4, and the result is "app". A value of slashes only becomes "/".
    while (end > 0 && value[end - 1] == u'/')
        --end;
    if (end == 0)
        return value.isEmpty() ? value : QStringLiteral("/");
    const qsizetype slash = value.lastIndexOf(u'/', end - 1);
    return value.mid(slash + 1, end - slash - 1);
}

std::optional<QString> tlHost(const QString &value)
{
    // A value without a scheme, such as "example.com/x", parses as a relative path with no host,
    // so the label falls back to the row's fixed phrase.
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url.host();
}

enum class TLKind { command, search, read, edit, list, fetch, webSearch, skill, fixed };

// One group of tool names that share a label. The keys are the argument names to look for, in
// order of preference; the fallback is shown when none of them yields a usable value.
struct TLRow
{
    std::initializer_list<const char *> names;
    TLKind kind;
    std::initializer_list<const char *> keys;
    const char *fallback;
};

const std::array<TLRow, 13> &tlTable()
{
    // Names are compared exactly, including case, and none appears in two rows, so row order
    // doesn't matter. The array size has to grow with each added row.
    static const std::array<TLRow, 13> table { {
        { { "bash", "shell", "exec", "run_command" }, TLKind::command, { "command", "cmd" }, "Ran a command" },
        { { "search", "grep", "find", "glob", "search_files" }, TLKind::search, { "pattern", "query", "regex" }, "Searched files" },
        { { "read", "read_file", "view" }, TLKind::read, { "path", "file", "file_path" }, "Read a file" },
        { { "write", "edit", "apply_patch", "edit_file", "write_file", "create_file" }, TLKind::edit,
          { "path", "file", "file_path" }, "Edited files" },
        { { "list_dir", "list_directory", "ls" }, TLKind::list, { "path", "dir" }, "Listed files" },
        { { "web_fetch", "fetch" }, TLKind::fetch, { "url" }, "Fetched a page" },
        { { "web_search" }, TLKind::webSearch, { "query" }, "Searched the web" },
        { { "read_skill" }, TLKind::skill, { "name", "skill" }, "Read a skill" },
        { { "create_goal" }, TLKind::fixed, {}, "Set the goal" },
        { { "update_goal" }, TLKind::fixed, {}, "Updated the goal" },
        { { "report_progress" }, TLKind::fixed, {}, "Reported progress" },
        { { "update_plan", "create_plan" }, TLKind::fixed, {}, "Updated the plan" },
        { { "spawn_agent", "delegate" }, TLKind::fixed, {}, "Started a helper agent" },
    } };
    return table;
}

std::optional<QString> tlRowLabel(const TLRow &row, const QString &value)
{
    switch (row.kind) {
    case TLKind::command: return QStringLiteral("Ran ") + cut(value, 60);
    case TLKind::search: return QStringLiteral("Searched for ") + cut(value, 40);
    case TLKind::read: return QStringLiteral("Read ") + tlLastPathComponent(value);
    case TLKind::edit: return QStringLiteral("Edited ") + tlLastPathComponent(value);
    case TLKind::list: return QStringLiteral("Listed ") + tlLastPathComponent(value);
    case TLKind::fetch:
        if (const auto host = tlHost(value))
            return QStringLiteral("Fetched ") + *host;
        return std::nullopt;
    case TLKind::webSearch: return QStringLiteral("Searched the web for ") + cut(value, 40);
    case TLKind::skill: return QStringLiteral("Read the ") + value + QStringLiteral(" skill");
    case TLKind::fixed: return std::nullopt;
    }
    return std::nullopt;
}

QString tlJsonSummary(const TLJson &value)
{
    if (value.is_array()) {
        const auto n = value.size();
        return n == 1 ? QStringLiteral("1 result") : QString::number(n) + QStringLiteral(" results");
    }
    // An object holding exactly one array is described by that array: {"issues":[1,2,3],"total":3}
    // gives "3 issues", and with a single element the final "s" is dropped, giving "1 issue". The
    // pointer and name belong to the last array seen, so they are used only when the count is 1.
    // With no array or several, a descriptive string field is tried, then the number of fields.
    const TLJson *onlyArray = nullptr;
    std::string arrayName;
    int arrays = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->is_array()) {
            ++arrays;
            onlyArray = &*it;
            arrayName = it.key();
        }
    }
    if (arrays == 1) {
        QString name = QString::fromStdString(arrayName);
        const auto n = onlyArray->size();
        if (n == 1 && name.endsWith(u's'))
            name.chop(1);
        return QString::number(n) + u' ' + text::lower(humanize(name));
    }
    if (const auto title = tlStringValue(value, { "title", "name", "identifier", "message", "status" }))
        return cut(*title, 120);
    const auto n = value.size();
    return n == 1 ? QStringLiteral("Returned 1 field") : QStringLiteral("Returned ") + QString::number(n) + QStringLiteral(" fields");
}

bool tlIsUpper(const QString &character)
{
    // Goes through UCS-4 so that a letter stored as a surrogate pair is classified whole. Only the
    // first code point counts; digits are neither upper nor lower case.
    return !character.isEmpty() && u_isUUppercase(UChar32(character.toUcs4().value(0)));
}

bool tlIsLower(const QString &character)
{
    return !character.isEmpty() && u_isULowercase(UChar32(character.toUcs4().value(0)));
}

} // namespace

// The limit n counts user-perceived characters, not UTF-16 units, and the ellipsis comes on top of
// it, so a shortened text shows n + 1 characters.
QString cut(const QString &text, qsizetype n)
{
    // A text no longer than n units holds at most n characters.
    if (text.size() <= n)
        return text;
    if (text::graphemeCount(text) <= n)
        return text;
    return text::graphemePrefix(text, n) + QChar(0x2026);
}

// Splits at "_", "-" and spaces, and before an upper-case letter that follows a lower-case one:
// "createPullRequest_v2" becomes "Create pull request v2". A run of capitals stays together, so
// "getURL" gives "Get url".
QString humanize(const QString &identifier)
{
    QStringList words;
    QString current;
    bool lastWasLower = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, identifier);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end <= start)
            continue;
        const QString ch = identifier.mid(start, end - start);
        start = end;
        if (ch == u"_" || ch == u"-" || ch == u" ") {
            if (!current.isEmpty())
                words.append(current);
            current.clear();
            lastWasLower = false;
            continue;
        }
        const bool upper = tlIsUpper(ch);
        if (upper && lastWasLower && !current.isEmpty()) {
            words.append(current);
            current.clear();
        }
        current.append(ch);
        lastWasLower = tlIsLower(ch);
    }
    if (!current.isEmpty())
        words.append(current);
    // An identifier made only of separators, such as "__", is returned unchanged; this also keeps
    // words.first() below from running on an empty list.
    if (words.isEmpty())
        return identifier;
    for (QString &w : words)
        w = text::lower(w);
    QString &first = words.first();
    const QString firstChar = text::graphemePrefix(first, 1);
    // The rest is taken by the size of the original first character, since upper-casing may change
    // its length.
    first = text::upper(firstChar) + first.mid(firstChar.size());
    return words.join(u' ');
}

std::optional<std::pair<QString, QString>> mcpParts(const QString &tool)
{
    static const QString prefix = QStringLiteral("mcp__");
    if (!tool.startsWith(prefix))
        return std::nullopt;
    const QString rest = tool.mid(prefix.size());
    const qsizetype split = rest.indexOf(QStringLiteral("__"));
    // Rejects both a missing separator (-1) and an empty server name (0). The first "__" splits,
    // so any later one stays in the action: "mcp__my_notes__add_page" gives the server "my_notes"
    // and the action "add_page".
    if (split <= 0)
        return std::nullopt;
    const QString server = rest.left(split);
    const QString action = rest.mid(split + 2);
    if (action.isEmpty())
        return std::nullopt;
    QString servicePart;
    if (const auto service = MCPToolNaming::service(server)) {
        servicePart = MCPToolNaming::serviceTitle(*service);
        if (const auto account = MCPToolNaming::account(server))
            servicePart += QStringLiteral(" (") + *account + u')';
    } else {
        servicePart = humanize(server);
    }
    return std::make_pair(servicePart, action);
}

// MCP names are tried first, so they never reach the table. For "bash", arguments {"cmd":"ls -la"}
// give "Ran ls -la", while missing or malformed arguments give "Ran a command".
QString label(const QString &tool, const std::optional<QString> &args)
{
    if (const auto parts = mcpParts(tool))
        return parts->first + QStringLiteral(" \u00B7 ") + humanize(parts->second);
    const std::string name = tool.toStdString();
    for (const TLRow &row : tlTable()) {
        bool matches = false;
        for (const char *n : row.names)
            matches = matches || name == n;
        if (!matches)
            continue;
        if (row.kind != TLKind::fixed) {
            const auto parsed = tlParse(args);
            if (parsed) {
                if (const auto value = tlStringValue(*parsed, row.keys)) {
                    if (auto text = tlRowLabel(row, *value))
                        return *text;
                }
            }
        }
        return QString::fromLatin1(row.fallback);
    }
    return humanize(tool);
}

QString summary(const QString &output)
{
    const QString trimmed = text::trimmed(output);
    // Text that merely looks like JSON, such as "[info] done", fails to parse and is treated as
    // plain text, of which the first line is shown.
    if (const auto value = tlParse(trimmed))
        return tlJsonSummary(*value);
    const qsizetype lf = trimmed.indexOf(u'\n');
    return cut(lf < 0 ? trimmed : trimmed.left(lf), 160);
}

} // namespace corvel::ThoughtLabel
