#pragma once

#include "model/settings/CLIRecords.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

namespace corvel {

using CLISessionNames = QHash<QString, CLISessionNameCacheEntry>;

// Finds the agent CLI's session logs (root/a/b/c/id/session.jsonl), newest
// first, keeps the newest `cap` and names them from their logs. Touches no
// shared state: the name cache comes in and a new one goes out, so a scan
// may run on any thread. Never fails.
namespace CLISessionScanner {

struct Result
{
    QList<CLISession> sessions;
    CLISessionNames cache; // one entry per returned session, by log path
    int namesRead = 0;     // logs opened for their name during this scan
};

inline constexpr qint64 nameWindowBytes = 65536;

// A log is opened only when the cache holds no entry with its exact
// modification time and size.
Result scan(const QString &root, int cap, const CLISessionNames &cache);
// The last non-empty "payload"."new_name" within the last 64 KiB of the log.
std::optional<QString> name(const QString &logPath);

} // namespace CLISessionScanner

// "Today 09:05", "Yesterday 09:05" or "Mar 5 09:05" in the user's locale,
// unless the session has a non-empty name. `now` decides today.
QString cliSessionDisplayName(const CLISession &session, const QDateTime &now);
QString cliSessionDisplayName(const CLISession &session);

} // namespace corvel
