#pragma once

#include "model/settings/CLIRecords.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// What the agent CLI's session logs (root/YYYY/MM/DD/<session id>/session.jsonl,
// one JSON value per line, day folders in local time) say about its MCP
// start-up: the servers it skipped and whether MCP was off. Only the first
// 512 KiB of a log are read. Blocking file reads, no shared state: call off
// the main thread. Never fails.
namespace MCPStartupReportLog {

inline constexpr qint64 readWindowBytes = 512 * 1024;

MCPStartupReport parse(const QString &log);
// None when the file cannot be opened or its first bytes are not UTF-8.
std::optional<MCPStartupReport> load(const QString &logPath);
// None when the session has no log in the last eight days or has not passed
// its MCP start-up yet.
std::optional<MCPStartupReport> load(const QString &sessionId, const QString &sessionsRoot, const QDateTime &now);
std::optional<QString> sessionLogPath(const QString &sessionId, const QString &sessionsRoot, const QDateTime &now);
// The newest log of the last eight days that has passed its MCP start-up.
std::optional<QString> latestSessionLogPath(const QString &sessionsRoot, const QDateTime &now);
bool startupFinished(const QString &logPath);

} // namespace MCPStartupReportLog

} // namespace corvel
