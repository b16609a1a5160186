#pragma once

// What the benchmarks share: running tools the way the baselines need them,
// repositories full of changed files, long chat histories, the fake agent
// host, and a main that runs the benchmarks on a Qt event loop.

#include "core/conversation/ConversationState.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include <sys/resource.h>

namespace corvel::bench {

// No user or system git configuration, a fixed identity and a plain PATH.
QMap<QString, QString> toolEnvironment();

// Runs a tool to its end and returns its standard output; a tool that fails
// ends the benchmark, whose figures would mean nothing.
QByteArray runTool(const QString &executable, const QStringList &arguments, const QString &cwd);

// A repository in the private temporary folder whose files were committed and
// then all changed in the working tree. Removed with the object.
struct ChangedRepository
{
    QString path;
    QStringList files;

    // fileName(i) names file i, content(i) is its committed text, change(path)
    // edits it afterwards.
    ChangedRepository(const QString &prefix, int count, const std::function<QString(int)> &fileName,
                      const std::function<QByteArray(int)> &content, const std::function<void(const QString &)> &change);
    ~ChangedRepository();
    ChangedRepository(const ChangedRepository &) = delete;
    ChangedRepository &operator=(const ChangedRepository &) = delete;
};

// The plain tools' share of a change review: "git status --porcelain" to
// list the changes, then "sha256sum" over the listed files.
struct StatusAndSums
{
    double seconds = 0;
    qsizetype listed = 0;
};
StatusAndSums statusPlusSha256sum(const QString &repo);

// The middle value, or the mean of the two middle ones; 0 for none.
double median(std::vector<double> values);
// The largest and the smallest value; 0 for none.
double maximum(const std::vector<double> &values);
double minimum(const std::vector<double> &values);

// The machine's load average over the last minute, for the figures' context.
double loadAverage();

// The processor time the calling thread has used so far.
std::chrono::nanoseconds threadCpuTime();
// The processor time all the threads of this process have used so far.
std::chrono::nanoseconds processCpuTime();

// getrusage(who): RUSAGE_SELF for every thread of this process so far,
// RUSAGE_CHILDREN for the children it has waited for.
rusage resourceUsage(int who = RUSAGE_SELF);
// The user and system processor seconds of a usage.
double processorSeconds(const rusage &usage);

// The main thread's longest stall, in ms, and its own processor time within
// its longest busy stretch.
struct Stall
{
    double wallMs = 0;
    double cpuMs = 0;
};

// Watches the main thread while work runs on it: a 1 ms timer ticks there,
// and the stall is the longest gap between ticks. On a loaded machine that
// gap is mostly time the thread was not scheduled, so the thread's own
// processor time between two ticks is kept beside it. `afterTick` runs on
// every tick, the timer's and those taken by hand.
class StallWatch
{
public:
    explicit StallWatch(std::function<void()> afterTick = {});
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    void start();
    void stop();
    // A tick now, where the caller knows the thread has just been free.
    void tick();
    Stall longest() const;

private:
    std::function<void()> m_afterTick;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestCpu = 0;
};

// Runs a task on this thread's event loop to its end; an error ends the benchmark.
template<typename T>
T runToEnd(QCoro::Task<T> task)
{
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [](QCoro::Task<T> t, bool &finished, auto &out) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out = true;
            } else {
                out.emplace(co_await std::move(t));
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            std::abort();
        }
        finished = true;
    };
    auto running = runner(std::move(task), done, result);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Turns this thread's event loop, as the application's main thread does,
// until done() holds; false when the time ran out first. Between events it
// sleeps, as the application's loop does: QCoreApplication::processEvents()
// with a time limit never waits for an event, and a main thread that polled
// without pause took a processor from the work it waited for (the agent
// host, a shell and its readers), the more so on a busy machine.
bool loopUntil(const std::function<bool()> &done, std::chrono::milliseconds within);

// About 1 KB of chat text with code, quotes, paths and a few non-ASCII letters.
QString chatMessageText(int n);

// About 1.7 KB of an agent's reply in markdown: headings, a paragraph, lists,
// a quote and two code blocks.
QString agentReplyText(int n);

// A chat history of `threads` threads in one project with `perThread`
// alternating user and assistant messages each; by default 10,000 messages
// in 20 chats, about 12 MB.
ConversationState chatHistory(const Clock &clock, const QString &projectID, int threads = 20, int perThread = 500);

// The fake agent host built next to the benchmarks.
QString fakeMuseExecutable();

// Initialises Google Benchmark on a Qt application, runs `before`, the
// benchmarks and `after`; the exit status of a benchmark main.
int runBenchmarks(int argc, char **argv, const std::function<void()> &before = {}, const std::function<void()> &after = {});

} // namespace corvel::bench
