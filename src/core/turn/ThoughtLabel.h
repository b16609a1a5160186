#pragma once

#include <QtCore/QString>

#include <optional>
#include <utility>

namespace corvel::ThoughtLabel {

// A short human label of a tool call from its name and JSON arguments
// ("Ran npm test", "Linear (acme) · Get issue"). Never fails.
QString label(const QString &tool, const std::optional<QString> &args);
// One line that sums up a tool's output: a count for JSON lists, a title
// for JSON objects, else the first line cut at 160 characters.
QString summary(const QString &output);
// "listGitHubIssues" → "List git hub issues"; separators "_", "-" and " ".
QString humanize(const QString &identifier);
// (service part, raw action) of "mcp__<server>__<action>"; absent otherwise.
std::optional<std::pair<QString, QString>> mcpParts(const QString &tool);

// text cut at n user-perceived characters with "…" after the cut.
QString cut(const QString &text, qsizetype n);

} // namespace corvel::ThoughtLabel
