#pragma once

#include "agent/OwnedJob.h"

#include <QtCore/QFuture>
#include <QtCore/QString>

#include <functional>
#include <optional>
#include <vector>

namespace corvel::ProcessTree {

// Returns a process listing in the form of "ps -eo pid,ppid" (a header line,
// then one "pid ppid" line per process).
using ListingProvider = std::function<QString()>;

// Every pid below `pid` in a "pid ppid" listing, ascending. Lines that do not
// read as two numbers (the header among them) are ignored.
std::vector<pid_t> descendantPIDs(pid_t pid, const QString &psOutput);

// The listing from the provider when one is given, else from /bin/ps.
std::vector<pid_t> liveDescendantPIDs(pid_t pid, const ListingProvider &provider = {});

// One job per descendant, in ascending pid order, with the resolver's start
// time or 0. Blocks while ps runs.
std::vector<OwnedJob> liveDescendantJobsSync(pid_t pid, const ListingProvider &provider = {},
                                             const StartTimeResolver &startTimeOf = {});
// The same on the shared executor for blocking work.
QFuture<std::vector<OwnedJob>> liveDescendantJobs(pid_t pid, ListingProvider provider = {},
                                                  StartTimeResolver startTimeOf = {});

// The kernel's start time of a running process in microseconds since the epoch.
std::optional<quint64> processStartTime(pid_t pid);

// A job is owned when its start time is known and the resolver still gives
// that value for its pid now. Ask immediately before signalling.
bool isOwned(const OwnedJob &job, const StartTimeResolver &startTimeOf = {});

// Sends sig to the job only while it is owned. True when the signal went out.
bool signalIfOwned(const OwnedJob &job, int sig, const StartTimeResolver &startTimeOf = {});

// "ps -eo pid,ppid", or empty text when ps fails in any way.
QString runPS();

} // namespace corvel::ProcessTree
