#pragma once

#include <QtCore/QString>

#include <optional>
#include <sys/types.h>
#include <vector>

namespace corvel::ProcessTable {

// What the kernel says about one process (Linux: /proc/<pid>/stat).
struct Entry
{
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    // Microseconds since the Unix epoch.
    quint64 startTime = 0;
};

// The record of a running process. A process that has ended but was not yet
// collected by its parent (a zombie) counts as gone: it holds no resources a
// caller could wait for, and its parent may never collect it.
std::optional<Entry> read(pid_t pid);

// Every running process the kernel lists, in the order it lists them.
std::vector<Entry> list();

// Whether a running process is in the process group (zombies do not count:
// one still answers kill(), but holds nothing anyone could wait for).
bool groupHasMembers(pid_t group);

// The start time of a running process in microseconds since the epoch, made
// from its start in clock ticks after boot and the boot time. The boot time is
// read once per process so that two reads of one process always agree.
std::optional<quint64> startTime(pid_t pid);

// The path of the running process's executable image (/proc/<pid>/exe), or
// absent when it cannot be read (gone, another user's, or a kernel thread).
std::optional<QString> executablePath(pid_t pid);

} // namespace corvel::ProcessTable
