/*
 * Finds the processes below a pid and signals one only while it is still the process that was
 * found. A listing, from a provider or runPS(), becomes a parent-to-children map that
 * descendantPIDs() walks; each pid found is then paired with its start time as an OwnedJob. Since
 * pids are reused, that start time serves as the identity, and signalIfOwned() compares it again
 * just before sending. Failures end quietly, as an empty listing, a start time of 0 or a false
 * result.
 */
#include "agent/ProcessTree.h"

#include "core/process/ProcessTable.h"
#include "core/process/BlockingPool.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"

#include "core/process/BlockingPool.h"
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>
#include <map>

namespace corvel::ProcessTree {

std::vector<pid_t> descendantPIDs(pid_t pid, const QString &psOutput)
{
    // The whole map is built before the walk, because a child may be listed ahead of its parent.
    std::map<pid_t, std::vector<pid_t>> children;
    const auto lines = QStringView(psOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const auto &line : lines) {
        std::vector<QStringView> fields;
        qsizetype i = 0;
        // Reading stops after two fields, so further columns do no harm.
        while (i < line.size() && fields.size() < 2) {
            while (i < line.size() && line[i].isSpace())
                ++i;
            const qsizetype start = i;
            while (i < line.size() && !line[i].isSpace())
                ++i;
            if (i > start)
                fields.push_back(line.mid(start, i - start));
        }
        if (fields.size() < 2)
            continue;
        bool okPid = false, okParent = false;
        const int child = fields[0].toInt(&okPid);
        const int parent = fields[1].toInt(&okParent);
        if (!okPid || !okParent)
            continue;
        children[parent].push_back(child);
    }
    std::vector<pid_t> result;
    std::vector<pid_t> stack;
    // Each pid is visited once, so a listing that names a process twice or
    // (wrongly) links parents in a circle cannot make the walk loop.
    std::vector<pid_t> seen{ pid };
    // With the lines "11 10", "12 11" and "13 1", a walk from 10 finds 11, then 12 through 11, and
    // never reaches 13. The starting pid counts as seen, so it is not part of the result.
    auto pushChildren = [&](pid_t p) {
        auto it = children.find(p);
        if (it == children.end())
            return;
        for (pid_t c : it->second)
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) {
                seen.push_back(c);
                stack.push_back(c);
            }
    };
    pushChildren(pid);
    while (!stack.empty()) {
        const pid_t p = stack.back();
        stack.pop_back();
        result.push_back(p);
        pushChildren(p);
    }
    // The stack yields pids in depth-first order; callers are promised ascending ones.
    std::sort(result.begin(), result.end());
    return result;
}

QString runPS()
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/ps");
    o.arguments = { QStringLiteral("-eo"), QStringLiteral("pid,ppid") };
    o.stdinMode = StreamMode::Null;
    o.stdoutMode = StreamMode::Pipe;
    o.stderrMode = StreamMode::Null;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(o);
    } catch (...) {
        return {};
    }
    // The collector takes the pipe before the wait: a listing larger than the pipe's buffer would
    // block ps if nobody read it.
    PipeCollector collector(child->takeStdout(), PipeCollector::kLargeCap);
    const auto outcome = ChildReaper::waitSync(*child, 5, 1);
    const QByteArray bytes = collector.valueSync(1);
    // Output of a ps that failed or was stopped may be cut short and lack descendants, so none of
    // it is used.
    if (outcome.kind() != ChildReaper::Outcome::Kind::Exited || outcome.status() != 0)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

std::vector<pid_t> liveDescendantPIDs(pid_t pid, const ListingProvider &provider)
{
    const QString listing = provider ? provider() : runPS();
    // Callers cannot tell a failed listing from a process without descendants: both give an empty
    // result.
    if (listing.isEmpty())
        return {};
    return descendantPIDs(pid, listing);
}

std::vector<OwnedJob> liveDescendantJobsSync(pid_t pid, const ListingProvider &provider,
                                             const StartTimeResolver &startTimeOf)
{
    std::vector<OwnedJob> jobs;
    for (pid_t p : liveDescendantPIDs(pid, provider)) {
        const auto start = startTimeOf ? startTimeOf(p) : processStartTime(p);
        // A process that ended since the listing may have no start time left; it stays in the
        // result with 0, which isOwned() refuses.
        jobs.push_back({ p, start.value_or(0) });
    }
    return jobs;
}

QFuture<std::vector<OwnedJob>> liveDescendantJobs(pid_t pid, ListingProvider provider, StartTimeResolver startTimeOf)
{
    // The task holds its own copies of both callbacks, which run on a worker thread.
    return runBlockingTask([pid, provider = std::move(provider), startTimeOf = std::move(startTimeOf)] {
        return liveDescendantJobsSync(pid, provider, startTimeOf);
    });
}

std::optional<quint64> processStartTime(pid_t pid)
{
    return ProcessTable::startTime(pid);
}

bool isOwned(const OwnedJob &job, const StartTimeResolver &startTimeOf)
{
    // To kill(), 0 and negative pids address groups or every process, and pid 1 is init, so none
    // of them may pass as a job.
    if (job.startTime == 0 || job.pid <= 1)
        return false;
    const auto now = startTimeOf ? startTimeOf(job.pid) : processStartTime(job.pid);
    return now && *now == job.startTime;
}

bool signalIfOwned(const OwnedJob &job, int sig, const StartTimeResolver &startTimeOf)
{
    // Checked here too, because the pidfd is opened before isOwned() gets its turn.
    if (job.startTime == 0 || job.pid <= 1)
        return false;
    // A pidfd pins the process: checked after it is opened, the start time
    // proves the descriptor names the recorded process, and the signal
    // through it cannot reach a process that took the pid over since.
    const int pidfd = int(::syscall(SYS_pidfd_open, job.pid, 0));
    if (pidfd < 0) {
        // Only a kernel without pidfd_open falls back to kill() by pid; other errors, such as a
        // process already gone, send nothing. errno is read first, before isOwned() can change it.
        if (errno != ENOSYS || !isOwned(job, startTimeOf))
            return false;
        return ::kill(job.pid, sig) == 0;
    }
    bool sent = false;
    if (isOwned(job, startTimeOf))
        sent = ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
}

} // namespace corvel::ProcessTree
