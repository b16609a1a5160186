/*
 * Measures and feeds benchmarks: it runs external tools to their end, builds throwaway git
 * repositories and generated chats, reads processor clocks and times gaps between timer ticks.
 * Everything that needs git or sha256sum goes through runTool(), which aborts the process on a
 * nonzero status, so its callers go on without checking. StallWatch needs start() first, then
 * ticks from a running event loop such as the one loopUntil() turns, then longest().
 * runBenchmarks() creates the application object those timers and loops rely on.
 */
#include "BenchSupport.h"

#include "core/conversation/ConversationEncoder.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>

namespace corvel::bench {

QMap<QString, QString> toolEnvironment()
{
    // With the user and system configuration shut out, git has no identity to commit with, so the
    // author and committer variables supply one.
    return { { "PATH", "/usr/bin:/bin" }, { "HOME", QDir::homePath() }, { "GIT_CONFIG_GLOBAL", "/dev/null" },
             { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_AUTHOR_NAME", "B" }, { "GIT_AUTHOR_EMAIL", "b@example.invalid" },
             { "GIT_COMMITTER_NAME", "B" }, { "GIT_COMMITTER_EMAIL", "b@example.invalid" } };
}

QByteArray runTool(const QString &executable, const QStringList &arguments, const QString &cwd)
{
    SpawnOptions o;
    o.executable = executable;
    o.arguments = arguments;
    o.environment = toolEnvironment();
    o.workingDirectory = cwd;
    o.stderrMode = StreamMode::Null;
    auto child = ChildProcess::spawn(o);
    // The collector takes the pipe before the wait: a child that fills its standard output pipe
    // blocks until someone reads it.
    PipeCollector out(child->takeStdout(), PipeCollector::kLargeCap);
    const auto outcome = ChildReaper::waitSync(*child, 600, 2);
    QByteArray bytes = out.valueSync(5);
    // The tool's standard error was discarded, so the command line printed here is the only trace
    // of the failure.
    if (outcome.status() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(executable + ' ' + arguments.join(' ')));
        std::abort();
    }
    return bytes;
}

ChangedRepository::ChangedRepository(const QString &prefix, int count, const std::function<QString(int)> &fileName,
                                     const std::function<QByteArray(int)> &content,
                                     const std::function<void(const QString &)> &change)
    : path(PrivateTemp::makeFolder(prefix))
{
    runTool("/usr/bin/git", { "init", "-q", "-b", "main" }, path);
    for (int i = 0; i < count; ++i) {
        const QString name = fileName(i);
        files << name;
        // A name may hold folders, as "src/a.txt" does; they are made here because the write below
        // is told not to create parents.
        QDir().mkpath(path + "/" + QFileInfo(name).path());
        files::writeAtomically(path + "/" + name, content(i), { .mode = std::nullopt, .createParents = false });
    }
    runTool("/usr/bin/git", { "add", "-A" }, path);
    // A commit of thousands of objects makes git pack them in the background,
    // which would run during the benchmarks and slow whichever side it meets;
    // they are packed here instead, as the repository would soon have them.
    runTool("/usr/bin/git", { "-c", "gc.auto=0", "commit", "-q", "-m", "base" }, path);
    runTool("/usr/bin/git", { "gc", "-q" }, path);
    // The edits come after the commit and the packing, so they stay uncommitted and git status has
    // them to list.
    for (const QString &name : files)
        change(path + "/" + name);
}

ChangedRepository::~ChangedRepository()
{
    files::removeAll(path);
}

StatusAndSums statusPlusSha256sum(const QString &repo)
{
    // The measured span covers starting both tools, collecting their output and splitting the
    // list, not just the tools' own work.
    const auto start = std::chrono::steady_clock::now();
    const QByteArray status = runTool("/usr/bin/git", { "status", "--porcelain" }, repo);
    QStringList paths;
    // A porcelain line is two status letters, a space and the path: " M src/a.txt" gives
    // "src/a.txt". The length test also drops the empty piece after the last newline.
    for (const QByteArray &line : status.split('\n'))
        if (line.size() > 3)
            paths << QString::fromUtf8(line.mid(3));
    const QByteArray sums = runTool("/usr/bin/sha256sum", paths, repo);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sums);
    return { seconds, paths.size() };
}

bool loopUntil(const std::function<bool()> &done, std::chrono::milliseconds within)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    // Wakes the wait now and then to look at the time.
    QTimer look;
    look.start(100);
    // done() is asked before the clock, so work found finished after the limit still returns true.
    // The timer's wakes keep the overrun of a false to roughly 100 ms, unless a handler runs
    // longer.
    while (!done()) {
        if (timer.hasExpired(within.count()))
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For 4, 1, 3, 2 the sorted copy is 1, 2, 3, 4 and mid is 2, giving (2 + 3) / 2 = 2.5; for
    // three values mid is 1, the middle one.
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

namespace {

std::chrono::nanoseconds cpuTime(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

std::chrono::nanoseconds threadCpuTime()
{
    return cpuTime(CLOCK_THREAD_CPUTIME_ID);
}

std::chrono::nanoseconds processCpuTime()
{
    return cpuTime(CLOCK_PROCESS_CPUTIME_ID);
}

rusage resourceUsage(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return usage;
}

double processorSeconds(const rusage &usage)
{
    // A timeval counts whole seconds and microseconds: 1 s and 250000 µs become 1.25.
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

StallWatch::StallWatch(std::function<void()> afterTick) : m_afterTick(std::move(afterTick))
{
    // Millisecond accuracy matters because longest() takes exactly the 1 ms interval off the
    // widest gap.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
}

// Call it on the thread to be watched, since the processor clock read here is the calling
// thread's. The zero in m_last matches the elapsed timer, which restarts below.
void StallWatch::start()
{
    m_last = 0;
    m_longest = 0;
    m_lastCpu = threadCpuTime().count();
    m_longestCpu = 0;
    m_elapsed.start();
    m_timer.start();
}

// Takes no closing tick: the time since the last one counts only if the caller ticks by hand
// first. The figures stay readable until the next start().
void StallWatch::stop()
{
    m_timer.stop();
}

void StallWatch::tick()
{
    const qint64 now = m_elapsed.nsecsElapsed();
    const qint64 cpu = threadCpuTime().count();
    // The two maxima are kept apart, so the longest wall gap and the largest processor time may
    // come from different pairs of ticks.
    m_longest = std::max(m_longest, now - m_last);
    m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
    // Both marks were read before the callback runs, so the time afterTick takes falls into the
    // next gap.
    m_last = now;
    m_lastCpu = cpu;
    if (m_afterTick)
        m_afterTick();
}

// A widest gap of 26,000,000 ns gives 25 ms; one under 1 ms is held at 0 instead of going
// negative. Processor time has nothing taken off, as waiting for the timer uses none.
Stall StallWatch::longest() const
{
    // The 1 ms the timer waits on purpose is no stall.
    return { std::max(0.0, double(m_longest) / 1e6 - 1.0), double(m_longestCpu) / 1e6 };
}

QString chatMessageText(int n)
{
    // The number keeps messages distinct. Whole lines are then added until the text has at least
    // 1000 UTF-16 units; in UTF-8 it is slightly longer because of the accented letters.
    QString s = QStringLiteral("Message %1: the build fails in src/core/json/Json.cpp with \"expected ';'\".\n").arg(n);
    while (s.size() < 1000)
        s += QStringLiteral("    auto value = parse(bytes); // résumé of step %1, naïve café\n").arg(n);
    return s;
}

QString agentReplyText(int n)
{
    // Only the number in the heading varies; the rest of the reply is the same for every n.
    return QStringLiteral(
            "## Why the build fails (%1)\n\n"
            "The parser in `src/core/json/Json.cpp` stops at the first **unquoted** key, so the object that "
            "follows is read as a number and the build reports \"expected ';'\". The fault came in with the "
            "last change to `parseObject`, which dropped the check for a quote before the key.\n\n"
            "1. Open `Json.cpp` and find `parseObject`.\n"
            "2. Check for the quote before the key is looked up.\n"
            "3. Run the tests again: `ctest -R Json`.\n\n"
            "```cpp\n"
            "std::optional<Value> parseObject(Reader &reader)\n"
            "{\n"
            "    if (reader.peek() != '\"')\n"
            "        return std::nullopt;    // a key is always quoted\n"
            "    auto key = reader.readString();\n"
            "    auto value = parse(reader);\n"
            "    if (!value)\n"
            "        return std::nullopt;\n"
            "    return Value::object({ { *key, *value } });\n"
            "}\n"
            "```\n\n"
            "> The writer has the same fault: it writes keys without quotes when they look like numbers.\n\n"
            "- `Json.cpp`: the check above, about ten lines.\n"
            "- `JsonTest.cpp`: a case for an unquoted key, which must fail with a clear message.\n"
            "- `Writer.cpp`: quote every key, whatever it looks like.\n\n"
            "### What I ran\n\n"
            "```sh\n"
            "cmake --build build --target corvel_core_tests\n"
            "ctest --test-dir build -R Json --output-on-failure\n"
            "```\n\n"
            "All 42 tests pass now, and the résumé of the run is in the log. Shall I fix the writer too, or "
            "leave it for a change of its own?")
            .arg(n);
}

ConversationState chatHistory(const Clock &clock, const QString &projectID, int threads, int perThread)
{
    ConversationState state;
    // Runs on across threads, so no two messages share a number: with 500 per thread, the second
    // thread begins at message 500.
    int n = 0;
    for (int t = 0; t < threads; ++t) {
        ChatThread thread;
        thread.id = Uuid::create();
        thread.projectID = projectID;
        thread.title = QStringLiteral("Chat %1").arg(t + 1);
        thread.createdAt = clock.now();
        thread.updatedAt = clock.now();
        // Even positions are the user's, so each thread opens with a user message.
        for (int m = 0; m < perThread; ++m)
            thread.messages.append(ChatMessage(Uuid::create(), m % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                               chatMessageText(n++), clock.now()));
        state.threads.insert(thread.id.text(), thread);
    }
    return state;
}

double loadAverage()
{
    double load = 0;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        // The first field is the one-minute average. A file that cannot be opened or parsed gives
        // 0, which looks the same as an idle machine.
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

QString fakeMuseExecutable()
{
    // Drops the last two parts of the running program's path: "/b/bench/run" leaves "/b", giving
    // "/b/tools/fake-muse".
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -3)
           + QStringLiteral("/tools/fake-muse");
}

int runBenchmarks(int argc, char **argv, const std::function<void()> &before, const std::function<void()> &after)
{
    // A tool that exits early must not end the benchmark with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Lives until the function returns, so `before`, the benchmarks and `after` can all use timers
    // and event loops.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows from argv; any left over ends the run with 1
    // before `before` has set anything up.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (before)
        before();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (after)
        after();
    return 0;
}

} // namespace corvel::bench
