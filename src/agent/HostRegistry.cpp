#include "agent/HostRegistry.h"

#include "core/process/ProcessTable.h"
#include "core/json/Json.h"
#include "core/process/BlockingPool.h"
#include "core/util/Files.h"

#include "core/process/BlockingPool.h"
#include <QtCore/QFileInfo>

#include <chrono>
#include <csignal>
#include <limits>
#include <mutex>
#include <thread>

namespace corvel::HostRegistry {

namespace {

// One read-modify-write of the file at a time within this process: the
// service records hosts on its executor while a cleanup may be finishing on
// another thread.
std::mutex &fileMutex()
{
    static std::mutex m;
    return m;
}

QList<Entry> loadUnlocked(const QString &url)
{
    QList<Entry> entries;
    try {
        const Json doc = json::parse(files::readFile(url));
        if (!doc.is_array())
            return {};
        for (const Json &item : doc) {
            if (!item.is_object())
                return {};
            const auto pid = item.find("pid");
            const auto start = item.find("startTime");
            const auto exe = item.find("executable");
            if (pid == item.end() || start == item.end() || exe == item.end())
                return {};
            if (!pid->is_number_integer() || !start->is_number_integer() || !exe->is_string())
                return {};
            const auto pidValue = pid->get<qint64>();
            if (pidValue < std::numeric_limits<qint32>::min() || pidValue > std::numeric_limits<qint32>::max())
                return {};
            if (start->is_number_unsigned() == false && start->get<qint64>() < 0)
                return {};
            entries.append({ pid_t(pidValue), start->get<quint64>(), QString::fromStdString(exe->get<std::string>()) });
        }
    } catch (...) {
        return {};
    }
    return entries;
}

void saveUnlocked(const QList<Entry> &entries, const QString &url)
{
    if (entries.isEmpty()) {
        ::unlink(QFile::encodeName(url).constData());
        return;
    }
    try {
        files::makeDirectories(QFileInfo(url).path());
    } catch (...) {
        // The write below reports nothing either; a missing folder just means no registry.
    }
    try {
        Json doc = Json::array();
        for (const Entry &e : entries)
            doc.push_back(Json{ { "pid", e.pid }, { "startTime", e.startTime }, { "executable", e.executable } });
        // Not flushed: the file names processes, which a system crash ends
        // with it, and an older or empty file after one stops nothing wrong
        // (an entry is acted on only while its identity still matches). The
        // flush would cost every launch a disk round trip before the host is
        // ready.
        files::AtomicWriteOptions options;
        options.flush = false;
        files::writeAtomically(url, json::encodeBytes(doc), options);
    } catch (...) {
    }
}

// A start time is the boot time the system reports, in whole seconds, plus
// the process's start in clock ticks after boot. The system works that boot
// time out afresh from the wall clock for each reader, so it moves by whole
// seconds whenever the clock is stepped, as it is after a wake from sleep: a
// launch after a crash reads the host the crashed one recorded as started
// some whole seconds off. The ticks part never moves, and the steps of many
// wakes add up to far less than a minute.
constexpr quint64 bootTimeStepLimit = 60 * 1000000ull;

bool sameStart(quint64 recorded, quint64 live)
{
    const quint64 apart = recorded > live ? recorded - live : live - recorded;
    return apart % 1000000 == 0 && apart <= bootTimeStepLimit;
}

bool identityMatches(const Entry &entry)
{
    const auto start = startTime(entry.pid);
    if (!start || !sameStart(entry.startTime, *start))
        return false;
    const auto exe = executablePath(entry.pid);
    if (!exe)
        return false;
    // Linux names the image of a running program whose file was since
    // replaced (an update of the CLI) "<path> (deleted)"; it is still the
    // host launched from that path, and pid and start time say it is the
    // same process.
    static const QString replaced = QStringLiteral(" (deleted)");
    return *exe == entry.executable || *exe == entry.executable + replaced;
}

} // namespace

std::optional<quint64> startTime(pid_t pid)
{
    return ProcessTable::startTime(pid);
}

std::optional<QString> executablePath(pid_t pid)
{
    return ProcessTable::executablePath(pid);
}

QList<Entry> load(const QString &url)
{
    std::lock_guard lock(fileMutex());
    return loadUnlocked(url);
}

void save(const QList<Entry> &entries, const QString &url)
{
    std::lock_guard lock(fileMutex());
    saveUnlocked(entries, url);
}

void record(pid_t pid, const QString &url)
{
    if (pid <= 0)
        return;
    // The identity is read before the file is touched, so a host that already
    // exited is never recorded.
    const auto start = startTime(pid);
    if (!start)
        return;
    const auto exe = executablePath(pid);
    if (!exe)
        return;
    std::lock_guard lock(fileMutex());
    QList<Entry> entries = loadUnlocked(url);
    entries.removeIf([pid](const Entry &e) { return e.pid == pid; });
    entries.append({ pid, *start, *exe });
    saveUnlocked(entries, url);
}

void remove(pid_t pid, const QString &url)
{
    std::lock_guard lock(fileMutex());
    QList<Entry> entries = loadUnlocked(url);
    if (entries.removeIf([pid](const Entry &e) { return e.pid == pid; }) > 0)
        saveUnlocked(entries, url);
}

QList<pid_t> reapStaleSync(const QString &url, double grace)
{
    using namespace std::chrono;
    const QList<Entry> handled = load(url);
    QList<pid_t> stopped;
    for (const Entry &entry : handled) {
        if (entry.pid <= 0 || !identityMatches(entry))
            continue;
        // The host leads the group of the tools it runs (a build, a test
        // run, a server), which go with it as they do when Corvel stops it.
        // Its id is the host's while the host runs, and stays reserved while
        // a member lives, so the group is signalled only while one does.
        const auto process = ProcessTable::read(entry.pid);
        const bool leadsGroup = process && process->group == entry.pid;
        const auto groupRuns = [&] { return leadsGroup && ProcessTable::groupHasMembers(entry.pid); };
        ::kill(entry.pid, SIGTERM);
        if (leadsGroup)
            ::kill(-entry.pid, SIGTERM);
        const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(grace > 0 ? grace : 0));
        while (steady_clock::now() < deadline && (identityMatches(entry) || groupRuns()))
            std::this_thread::sleep_for(milliseconds(50));
        if (identityMatches(entry))
            ::kill(entry.pid, SIGKILL);
        if (groupRuns())
            ::kill(-entry.pid, SIGKILL);
        stopped.append(entry.pid);
    }
    // Only the entries handled here leave the file: a host launched and
    // recorded while the loop waited must stay recorded for a later start.
    {
        std::lock_guard lock(fileMutex());
        QList<Entry> now = loadUnlocked(url);
        now.removeIf([&](const Entry &e) { return handled.contains(e); });
        saveUnlocked(now, url);
    }
    return stopped;
}

QFuture<QList<pid_t>> reapStale(const QString &url, double grace)
{
    return runBlockingTask([url, grace] { return reapStaleSync(url, grace); });
}

} // namespace corvel::HostRegistry
