// "cat" of a large file through a project shell with 0, 10 and 100 secret
// values hidden, against the same bytes read through a plain pipe and thrown
// away (BM_PlainPipe, the baseline of every case here).
//
// BM_ShellSession is the application's path end to end: a real session with
// the hooks the model installs, its zsh, its reader threads and this thread's
// event loop taking the batches as they are posted. The shell is started and
// answering before the clock starts; the time runs from sending the command
// until the shell has exited and that was handled, and a run counts only
// when the panel shows the file's last line and nothing was dropped. Its
// counters: how often the panel changed (how finely the batches came), and
// this process's CPU time, page faults and context switches over the run.
//
// BM_ShellSessionRatio runs the session between two runs of the plain pipe,
// nine times, and reports the median of the session's time over the mean of
// the pipe runs on either side of it: the figure to compare on a machine
// that is busy with other work. Alone, the plain pipe moved between 370 and
// 600 ms per GiB from run to run, mostly with where the scheduler put cat
// and its reader (on one core, on two sharing a cache, or far apart), and
// that spread, not the session's, set the ratio's. So while it runs, this
// process and everything it starts (cat, the shell and the shell's cat
// inherit the mask) keep to one fixed set of CPUs, the same for both sides:
// the first three this process may use, or CORVEL_SHELL_BENCH_CPUS (a list
// such as "2,3,4", or "none" to leave the scheduler free). Three, because
// the session's side has three busy threads (cat, the reader and the main
// thread) and the pipe's two: neither side is made to share a CPU it would
// not share on an idle machine. On a machine whose other work crowds those
// CPUs the main thread can fall behind far enough for the session to drop
// the flood at its queue's bound; the run then fails as dropped output.
//
// Two older figures stay for comparison: BM_ShellFraming is the reader
// thread's work alone; BM_ShellPanel adds the main thread's share on the same
// thread, as if the main thread took every batch at once. The bytes per run
// are set with CORVEL_SHELL_BENCH_MIB (default 256; 1024 for the full gigabyte).
//
// The secrets are not what a busy machine makes slow. With other builds
// loading it (load 24 on 8 processors), three runs of the pairs put 0, 10
// and 100 secrets at 3.2-4.3x, 3.7-4.0x and 3.5-4.0x the pipe, with the
// same processor time at every count: 173-227 ms on the main thread and
// 160-333 ms on the readers per 256 MiB. A profile of the session with 10
// secrets puts their search at a few per cent of the samples, against the framing,
// the copies and the lines made for the panel.
//
// Again at load 15-37 on 8 processors, three runs of the pairs each: medians
// of 4.5x, 3.5x and 3.3x the pipe for 0, 10 and 100 secrets, and 3.5x, 3.1x
// and 3.2x at load 10-16, the count of secrets ordering nothing, with
// 175-230 ms on the main thread and 190-230 ms on the readers per 256 MiB
// at every count. The reader alone (BM_ShellFraming) spends 15-40 ms more
// per 256 MiB with secrets than without, their one-pass search. In a
// profile of the readers with 10 secrets, copying lines into the batch and
// the batch's growth take about half the samples, the entries a tenth, the
// search 3-7 per cent. Batch memory of mapped pages grown with mremap,
// which copies nothing, made both threads three to five times slower
// (930-1090 against 205-230 ms on the readers, 640-720 against 200-230 on
// the main thread): mapping, unmapping and faulting pages in cost far more
// on this machine than the copies do. Keeping a flood's large batch memory through the small batches
// that come between its large ones gained nothing either (3.6x, 3.8x and
// 3.6x against 3.5x, 3.1x and 3.2x in the same runs).

#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/secrets/SecretTextRedactor.h"
#include "core/terminal/ShellOutputFramer.h"
#include "core/util/PrivateTemp.h"
#include "model/shells/ProjectTerminalSession.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <chrono>

#include <sched.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace corvel;

namespace {

qint64 shellBenchBytes()
{
    const QByteArray mib = qgetenv("CORVEL_SHELL_BENCH_MIB");
    return (mib.isEmpty() ? 256 : mib.toLongLong()) * 1024 * 1024;
}

// Build-log-like lines written once into the private temporary folder.
// The folder goes when the program ends.
struct ShellBenchFolder
{
    QString path = PrivateTemp::makeFolder(QStringLiteral("corvel-shell-bench-"));
    ~ShellBenchFolder() { QDir(path).removeRecursively(); }
};

const QString shellBenchLastLine = QStringLiteral("end of the shell bench output");

const QString &shellBenchFile()
{
    static const ShellBenchFolder folder;
    static const QString path = [] {
        const QString file = folder.path + QStringLiteral("/output.txt");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        QRandomGenerator random(11);
        static const char *words[] = { "build", "src/core/file.cpp", "warning:", "ok", "12345", "[100%]", "tok_",
                                       "linking", "test", "passed" };
        QByteArray block;
        while (block.size() < (1 << 20)) {
            block += words[random.bounded(int(std::size(words)))];
            block += random.bounded(10) == 0 ? '\n' : ' ';
        }
        for (qint64 written = 0; written < shellBenchBytes(); written += block.size())
            out.write(block);
        // A last line of its own, which the session's panel must show.
        out.write("\n" + shellBenchLastLine.toUtf8() + "\n");
        return file;
    }();
    return path;
}

QList<NamedSecret> shellBenchSecrets(int count)
{
    QRandomGenerator random(42);
    QList<NamedSecret> out;
    for (int i = 0; i < count; ++i) {
        QString value = QStringLiteral("tok_");
        for (int k = 0; k < 28; ++k)
            value += QChar(u'a' + char16_t(random.bounded(26)));
        out.append({ QStringLiteral("secret-%1").arg(i), value });
    }
    return out;
}

// The hooks as the model installs them: the pairs, and a batch redactor
// prepared again only when the pairs change.
void installShellBenchHooks(ProjectTerminalSession &session, const QList<NamedSecret> &secrets)
{
    // Like the model's, each call makes a new list of the same pairs.
    const auto pairsNow = [&secrets]() -> std::optional<QList<NamedSecret>> {
        return QList<NamedSecret>(secrets.cbegin(), secrets.cend());
    };
    session.redactionSecretsProvider = pairsNow;
    session.outputBatchRedactor = [pairsNow, cache = std::make_shared<SecretTextRedactorCache>()]()
            -> std::function<QString(const QString &)> {
        return [redactor = cache->redactorFor(*pairsNow())](const QString &text) { return (*redactor)(text); };
    };
}

// Runs cat on the file and hands every read to sink.
template<typename Sink>
qint64 shellBenchCat(Sink &&sink)
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/cat");
    o.arguments = { shellBenchFile() };
    o.stdoutMode = StreamMode::Pipe;
    o.stderrMode = StreamMode::Null;
    auto child = ChildProcess::spawn(o);
    UniqueFd fd = child->takeStdout();
    QByteArray chunk(65536, Qt::Uninitialized);
    qint64 total = 0;
    for (ssize_t n; (n = ::read(fd.get(), chunk.data(), size_t(chunk.size()))) > 0;) {
        total += n;
        sink(QByteArray(chunk.constData(), n));
    }
    child->waitFor(-1);
    return total;
}

void BM_PlainPipe(benchmark::State &state)
{
    shellBenchFile();
    for (auto _ : state) {
        const qint64 total = shellBenchCat([](const QByteArray &bytes) { benchmark::DoNotOptimize(bytes.data()); });
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}

void BM_ShellFraming(benchmark::State &state)
{
    shellBenchFile();
    const QList<NamedSecret> secrets = shellBenchSecrets(int(state.range(0)));
    for (auto _ : state) {
        ShellOutputFramer framer;
        framer.setRedactSnapshot(secrets);
        qint64 lines = 0;
        const qint64 total = shellBenchCat([&](const QByteArray &bytes) {
            // The main thread's share: taking each batch as it is asked for.
            if (framer.frame(bytes, TerminalLineKind::output)) {
                ShellOutputBatch batch = framer.takeDelivery();
                lines += batch.size();
                framer.recycle(std::move(batch));
            }
        });
        benchmark::DoNotOptimize(lines);
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}

void BM_ShellPanel(benchmark::State &state)
{
    shellBenchFile();
    const QList<NamedSecret> secrets = shellBenchSecrets(int(state.range(0)));
    for (auto _ : state) {
        ProjectTerminalSession session;
        installShellBenchHooks(session, secrets);
        ShellOutputFramer &framer = *session.framer();
        const qint64 total = shellBenchCat([&](const QByteArray &bytes) {
            if (framer.frame(bytes, TerminalLineKind::output)) {
                session.refreshRedactionSnapshot();
                ShellOutputBatch batch = framer.takeDelivery();
                session.appendFramedBatch(batch);
                framer.recycle(std::move(batch));
            }
        });
        benchmark::DoNotOptimize(session.lines().size());
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}

bool shellBenchShows(const ProjectTerminalSession &session, const QString &text)
{
    const QList<TerminalLine> &lines = session.lines();
    return std::any_of(lines.rbegin(), lines.rend(), [&](const TerminalLine &line) { return line.text == text; });
}

// One run of the file through a session: the shell is started and answering
// before the clock starts; the time runs from sending the command until the
// shell has exited and that was handled. An error text when the run does
// not count.
struct ShellBenchRun
{
    double seconds = 0;
    double mainCpuMs = 0;
    double readersCpuMs = 0;
    double processCpuMs = 0;
    double pageFaults = 0;
    double contextSwitches = 0;
    int changes = 0;
    const char *error = nullptr;
};

ShellBenchRun shellBenchSessionRun(const QList<NamedSecret> &secrets)
{
    // A zsh that reads none of the user's start-up files.
    static const ShellBenchFolder zdotdir;
    qputenv("ZDOTDIR", zdotdir.path.toUtf8());
    static const QString exited = QStringLiteral("Shell exited.");
    ShellBenchRun run;
    ProjectTerminalSession session(ProjectID(Uuid::create()), zdotdir.path);
    installShellBenchHooks(session, secrets);
    session.start();
    if (!session.send(QStringLiteral("echo shell-bench-ready"))
        || !corvel::bench::loopUntil([&] { return shellBenchShows(session, QStringLiteral("shell-bench-ready")); },
                                std::chrono::seconds(30))) {
        run.error = "the shell did not answer";
        return run;
    }
    QObject::connect(&session, &ProjectTerminalSession::linesChanged, [&run] { ++run.changes; });
    const rusage before = corvel::bench::resourceUsage();
    // The calling thread alone: the main thread's share, the rest of the
    // process's time being the reader threads'.
    const auto mainBefore = corvel::bench::threadCpuTime();
    QElapsedTimer timer;
    timer.start();
    session.send(QStringLiteral("cat '") + shellBenchFile() + QStringLiteral("'"));
    session.send(QStringLiteral("exit"));
    // A session that dropped the flood (its queue passed the bound while
    // the main thread fell behind, which a busy machine can cause) stops
    // its shell and shows that instead: the run ends there, not 600 s on.
    const bool ended = corvel::bench::loopUntil(
            [&] {
                return session.discardTerminalOutput()
                       || (!session.lines().isEmpty() && session.lines().last().text == exited);
            },
            std::chrono::seconds(600));
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    // Every thread of this process (readers and main thread, not the
    // shell or cat): steadier than the time on a busy machine.
    const rusage after = corvel::bench::resourceUsage();
    const double mainSeconds = std::chrono::duration<double>(corvel::bench::threadCpuTime() - mainBefore).count();
    const double processSeconds = corvel::bench::processorSeconds(after) - corvel::bench::processorSeconds(before);
    run.processCpuMs = processSeconds * 1000;
    run.mainCpuMs = mainSeconds * 1000;
    run.readersCpuMs = (processSeconds - mainSeconds) * 1000;
    run.pageFaults = double(after.ru_minflt - before.ru_minflt);
    run.contextSwitches = double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw);
    // Output dropped on the way (the framer's bound, held output) would
    // make the figure meaningless.
    if (session.discardTerminalOutput() || session.framer()->outputOverflowed())
        run.error = "the session dropped output";
    else if (!ended)
        run.error = "the shell did not exit";
    else if (!shellBenchShows(session, shellBenchLastLine))
        run.error = "the panel does not show the file's last line";
    return run;
}

void BM_ShellSession(benchmark::State &state)
{
    shellBenchFile();
    const QList<NamedSecret> secrets = shellBenchSecrets(int(state.range(0)));
    for (auto _ : state) {
        const ShellBenchRun run = shellBenchSessionRun(secrets);
        state.SetIterationTime(run.seconds);
        state.counters["process_cpu_ms"] = run.processCpuMs;
        state.counters["main_cpu_ms"] = run.mainCpuMs;
        state.counters["readers_cpu_ms"] = run.readersCpuMs;
        state.counters["page_faults"] = run.pageFaults;
        state.counters["context_switches"] = run.contextSwitches;
        if (run.error) {
            state.SkipWithError(run.error);
            return;
        }
        state.SetBytesProcessed(state.bytes_processed() + QFileInfo(shellBenchFile()).size());
        // How often the panel changed: how finely the batches came.
        state.counters["changes"] = run.changes;
    }
}

// The CPUs both sides of a pair keep to: CORVEL_SHELL_BENCH_CPUS, else the
// first three this process may use. Empty when none can be named or the
// variable says "none".
cpu_set_t shellBenchCpuSet(const cpu_set_t &allowed)
{
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    const QByteArray listed = qgetenv("CORVEL_SHELL_BENCH_CPUS");
    if (listed == "none")
        return chosen;
    if (!listed.isEmpty()) {
        for (const QByteArray &item : listed.split(',')) {
            bool ok = false;
            const int cpu = item.trimmed().toInt(&ok);
            if (ok && cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &allowed))
                CPU_SET(cpu, &chosen);
        }
        return chosen;
    }
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 3; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return chosen;
}

// Keeps this process (and what it starts from now on) to the chosen CPUs
// until it goes; the reader threads a session starts inherit the mask of
// the thread that starts them, this one.
class ShellBenchPinning
{
public:
    ShellBenchPinning()
    {
        CPU_ZERO(&m_before);
        if (::sched_getaffinity(0, sizeof m_before, &m_before) != 0)
            return;
        const cpu_set_t chosen = shellBenchCpuSet(m_before);
        m_pinned = CPU_COUNT(&chosen) > 0 && ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
        if (m_pinned)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &chosen))
                    m_cpus = m_cpus * 100 + cpu + 1;
    }
    ~ShellBenchPinning()
    {
        if (m_pinned)
            ::sched_setaffinity(0, sizeof m_before, &m_before);
    }
    ShellBenchPinning(const ShellBenchPinning &) = delete;
    ShellBenchPinning &operator=(const ShellBenchPinning &) = delete;

    // The CPUs as a counter can show them: each CPU plus one, two digits
    // apiece ("30405" is CPUs 2, 3 and 4); 0 when not pinned.
    double cpus() const { return m_cpus; }

private:
    cpu_set_t m_before;
    bool m_pinned = false;
    double m_cpus = 0;
};

// The session against the plain pipe on the same machine at the same
// moment: a pipe run right before and right after each session run, their
// mean its baseline, so a machine that gets busier or quieter over the
// pair moves both sides alike and neither side always goes first.
void BM_ShellSessionRatio(benchmark::State &state)
{
    shellBenchFile();
    const QList<NamedSecret> secrets = shellBenchSecrets(int(state.range(0)));
    const ShellBenchPinning pinning;
    std::vector<double> ratios, shellMs, pipeMs, mainCpu, readersCpu;
    const auto pipeRun = [] {
        QElapsedTimer timer;
        timer.start();
        shellBenchCat([](const QByteArray &bytes) { benchmark::DoNotOptimize(bytes.data()); });
        return double(timer.nsecsElapsed()) / 1e9;
    };
    double pipeBefore = pipeRun();
    for (auto _ : state) {
        const ShellBenchRun run = shellBenchSessionRun(secrets);
        const double pipeAfter = pipeRun();
        if (run.error) {
            state.SkipWithError(run.error);
            return;
        }
        const double pipe = (pipeBefore + pipeAfter) / 2;
        state.SetIterationTime(run.seconds + pipe);
        ratios.push_back(run.seconds / pipe);
        shellMs.push_back(run.seconds * 1000);
        pipeMs.push_back(pipeAfter * 1000);
        mainCpu.push_back(run.mainCpuMs);
        readersCpu.push_back(run.readersCpuMs);
        // The run after this one shares this pipe run as its first side.
        pipeBefore = pipeAfter;
    }
    pipeMs.push_back(pipeBefore * 1000);
    state.counters["ratio"] = bench::median(ratios);
    state.counters["ratio_min"] = bench::minimum(ratios);
    state.counters["ratio_max"] = bench::maximum(ratios);
    state.counters["shell_ms"] = bench::median(shellMs);
    state.counters["shell_ms_min"] = bench::minimum(shellMs);
    state.counters["shell_ms_max"] = bench::maximum(shellMs);
    state.counters["pipe_ms"] = bench::median(pipeMs);
    state.counters["pipe_ms_min"] = bench::minimum(pipeMs);
    state.counters["pipe_ms_max"] = bench::maximum(pipeMs);
    state.counters["main_cpu_ms"] = bench::median(mainCpu);
    state.counters["readers_cpu_ms"] = bench::median(readersCpu);
    state.counters["cpus"] = pinning.cpus();
}

} // namespace

BENCHMARK(BM_PlainPipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellFraming)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellPanel)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ShellSession)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();
// Nine session runs per count of secrets; the ratio counter is their median.
BENCHMARK(BM_ShellSessionRatio)->Arg(0)->Arg(10)->Arg(100)->Iterations(9)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char **argv)
{
    return corvel::bench::runBenchmarks(argc, argv);
}
