#pragma once

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <sys/types.h>

namespace corvel {

// The file that names every agent host this application launched and has not
// shut down yet ("serve-hosts.json" in the data folder), so that the next
// start can stop the hosts a crashed run left behind. A process is identified
// by pid, kernel start time and executable path together, so a pid the system
// has since given to another program is never signalled.
//
// Every operation reads the file afresh and writes it back whole; none throws
// (file and system errors are absorbed).
namespace HostRegistry {

struct Entry
{
    pid_t pid = 0;
    quint64 startTime = 0; // microseconds since the epoch
    QString executable;

    friend bool operator==(const Entry &, const Entry &) = default;
};

// Records a host that has just been launched (nothing when its identity
// cannot be read, for example because it already exited).
void record(pid_t pid, const QString &url);
// Forgets a host; the file is rewritten only when an entry went.
void remove(pid_t pid, const QString &url);

// Stops every recorded host still alive under its recorded identity: SIGTERM,
// up to `grace` seconds, then SIGKILL. Returns the pids signalled, in file
// order. The handled entries leave the file; a host recorded while this ran
// stays recorded.
QList<pid_t> reapStaleSync(const QString &url, double grace);
QFuture<QList<pid_t>> reapStale(const QString &url, double grace);

// The list in the file; a missing, unreadable or malformed file reads as empty.
QList<Entry> load(const QString &url);
// Writes the list atomically, or deletes the file when the list is empty.
void save(const QList<Entry> &entries, const QString &url);

std::optional<quint64> startTime(pid_t pid);
std::optional<QString> executablePath(pid_t pid);

} // namespace HostRegistry
} // namespace corvel
