/*
 * Reads facts about live processes from /proc: parent, group, session, start time and executable.
 * read() loads one stat file and passes it to parse, and list(), startTime() and groupHasMembers()
 * all build on it. A process that has ended or can't be read yields no entry instead of an error.
 * Results are snapshots, so a process may end right after it was reported.
 */
#include "core/process/ProcessTable.h"

#include <algorithm>

#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <string_view>
#include <unistd.h>

namespace corvel::ProcessTable {

namespace {

// Reads until end of file because files under /proc don't report a usable size. An empty file
// counts as a failure.
bool readSmallFile(const char *path, std::string &out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    out.clear();
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    return !out.empty();
}

// Read once per process and cached; 0 means the boot time is unknown, and parse then gives no
// entry.
quint64 bootTimeSeconds()
{
    static const quint64 seconds = [] {
        std::string text;
        if (!readSmallFile("/proc/stat", text))
            return quint64(0);
        const auto at = text.find("\nbtime ");
        if (at == std::string::npos)
            return quint64(0);
        // The 7 skips the newline, "btime" and the space, leaving the pointer on the first digit.
        return quint64(std::strtoull(text.c_str() + at + 7, nullptr, 10));
    }();
    return seconds;
}

quint64 ticksPerSecond()
{
    static const quint64 ticks = [] {
        const long t = ::sysconf(_SC_CLK_TCK);
        return quint64(t > 0 ? t : 100);
    }();
    return ticks;
}

std::optional<Entry> parse(pid_t pid, const std::string &text)
{
    // The command name sits in parentheses and may itself hold spaces or
    // parentheses, so the fields are counted from the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return std::nullopt;
    std::vector<std::string_view> fields;
    // Skips the parenthesis and the space after it. From "42 (a b) S 1 42 42 ..." the fields begin
    // S, 1, 42, 42: state, parent, group, session.
    std::string_view rest(text.c_str() + close + 2, text.size() - close - 2);
    while (!rest.empty() && fields.size() < 20) {
        const auto space = rest.find(' ');
        fields.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (fields.size() < 20)
        return std::nullopt;
    // fields[0] is the state; an ended process is not a live one.
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x")
        return std::nullopt;
    // The views aren't null-terminated at the field's end, so each is copied to a string before
    // conversion.
    auto number = [](std::string_view f) { return std::strtoll(std::string(f).c_str(), nullptr, 10); };
    Entry e;
    e.pid = pid;
    e.parent = pid_t(number(fields[1]));
    e.group = pid_t(number(fields[2]));
    e.session = pid_t(number(fields[3]));
    // The start time is field 22 of the stat line; with the two leading fields cut off and
    // counting from 0, that is index 19.
    const quint64 ticks = quint64(std::strtoull(std::string(fields[19]).c_str(), nullptr, 10));
    const quint64 boot = bootTimeSeconds();
    if (boot == 0)
        return std::nullopt;
    // Microseconds since the epoch. A boot time of 1000 s and 250 ticks at 100 per second give
    // 1002500000; multiplying before dividing keeps the fraction of a second.
    e.startTime = boot * 1000000ull + ticks * 1000000ull / ticksPerSecond();
    return e;
}

} // namespace

std::optional<Entry> read(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    std::string text;
    if (!readSmallFile(path, text))
        return std::nullopt;
    return parse(pid, text);
}

std::vector<Entry> list()
{
    std::vector<Entry> result;
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return result;
    while (dirent *d = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        // Only names that are wholly a positive number are processes; "self" converts to 0 and is
        // skipped.
        if (pid <= 0 || *end != '\0')
            continue;
        // A process may end between the directory read and this one, and is then left out.
        if (auto e = read(pid_t(pid)))
            result.push_back(*e);
    }
    ::closedir(dir);
    return result;
}

std::optional<quint64> startTime(pid_t pid)
{
    if (auto e = read(pid))
        return e->startTime;
    return std::nullopt;
}

std::optional<QString> executablePath(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink(path, buffer, PATH_MAX);
    if (n <= 0)
        return std::nullopt;
    // readlink adds no terminating null, so the length has to come from n. Linux appends "
    // (deleted)" to the path when the file has been removed.
    return QString::fromUtf8(buffer, qsizetype(n));
}

// Scans the whole table on each call. Zombies don't count, since parse drops them, and an
// unreadable /proc gives false.
bool groupHasMembers(pid_t group)
{
    const std::vector<Entry> processes = list();
    return std::any_of(processes.begin(), processes.end(), [group](const Entry &e) { return e.group == group; });
}

} // namespace corvel::ProcessTable
