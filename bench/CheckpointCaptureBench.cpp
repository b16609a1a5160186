// Capturing a checkpoint of 1,000 files holding 100 MB in all, against
// `cp -r` of the same tree, in one run. Prints the ratio of the two. A
// checkpoint is on disk before it is listed, where `cp -r` leaves its copy to
// the system's write-back: the ratio against a copy then flushed with
// coreutils' `sync` (each file and folder, eight at once) is printed too.

#include "core/checkpoint/CheckpointStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace corvel;

namespace {

// Times a checkpoint capture of a generated project against shell copies of the same project, then
// prints the ratios. One shared tree is built on first use and read by the three benchmarks; each
// iteration writes to its own numbered folder beside the project and removes it with the clock
// paused. The reporter gathers the times while the benchmarks run, and main divides them once all
// have ended.
constexpr int kFiles = 1000;
constexpr qint64 kFileBytes = 100000; // 1,000 x 100,000 = 100 MB, the store's total limit

struct Tree
{
    QString root;
    QString project;
    QStringList paths;

    Tree()
    {
        root = PrivateTemp::makeFolder(QStringLiteral("checkpoint-bench-"));
        project = root + QStringLiteral("/project");
        QByteArray content(kFileBytes, '\0');
        for (int i = 0; i < kFiles; ++i) {
            // Both factors are odd, so the bytes run through all 256 values before repeating, and
            // the pattern shifts from file to file. It comes round again after 256 files: for i =
            // 256, i * 7 is 1792, a multiple of 256, so file 256 has the bytes of file 0.
            for (qint64 b = 0; b < kFileBytes; ++b)
                content[b] = char((b * 31 + i * 7) & 0xff);
            // Spreads the files over 20 folders of 50: i = 23 gives dir3/file23.bin.
            const QString path = QStringLiteral("dir%1/file%2.bin").arg(i % 20).arg(i);
            files::writeAtomically(project + QLatin1Char('/') + path, content);
            paths.append(path);
        }
        // The identity is passed on the command line so that the commit does not depend on the
        // machine's git configuration.
        run(QStringLiteral("cd '%1' && git init -q && git add -A && git -c user.name=b -c user.email=b@b commit -qm tree").arg(project));
    }
    ~Tree() { files::removeAll(root); }

    // Blocks until the shell command has ended, so a caller's timing covers all of it. A failure
    // is only printed, and the caller carries on.
    static void run(const QString &command)
    {
        if (std::system(command.toLocal8Bit().constData()) != 0)
            std::fprintf(stderr, "failed: %s\n", qPrintable(command));
    }
};

Tree &tree()
{
    static Tree t;
    return t;
}

void BM_Capture(benchmark::State &state)
{
    Tree &t = tree();
    const ProjectID project = Uuid::create();
    int n = 0;
    for (auto _ : state) {
        const QString data = t.root + QStringLiteral("/data%1").arg(++n);
        CheckpointStore store(data);
        // Waiting for the result keeps the whole capture inside the timed part.
        const Checkpoint c = store.capture(project, t.project, t.paths, QStringLiteral("bench"), std::nullopt, false).result();
        benchmark::DoNotOptimize(c.manifestDigest);
        state.PauseTiming();
        files::removeAll(data);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}

void BM_CopyRecursively(benchmark::State &state)
{
    Tree &t = tree();
    int n = 0;
    for (auto _ : state) {
        const QString target = t.root + QStringLiteral("/copy%1").arg(++n);
        // cp -r would copy into the target if it already existed, giving another layout. The count
        // restarts at 1 whenever the function is called again, so the removal below is needed as
        // well as the new name.
        Tree::run(QStringLiteral("cp -r '%1' '%2'").arg(t.project, target));
        state.PauseTiming();
        files::removeAll(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}

void BM_CopyRecursivelyThenSync(benchmark::State &state)
{
    Tree &t = tree();
    int n = 0;
    for (auto _ : state) {
        const QString target = t.root + QStringLiteral("/synced%1").arg(++n);
        Tree::run(QStringLiteral("cp -r '%1' '%2' && find '%2' -print0 | xargs -0 -P8 -n128 sync").arg(t.project, target));
        state.PauseTiming();
        files::removeAll(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}

// Real time is what counts here, as the processor time of cp and sync is spent in child processes.
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CopyRecursively)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CopyRecursivelyThenSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Keeps each benchmark's mean real time so the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    tree(); // built outside the timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto capture = reporter.times.find("BM_Capture");
    const auto copy = reporter.times.find("BM_CopyRecursively");
    // A benchmark left out by a command-line filter has no entry, and its ratio is then skipped.
    // With 300 ms for the capture and 200 ms for the copy this prints 1.50.
    if (capture != reporter.times.end() && copy != reporter.times.end() && copy->second > 0)
        std::printf("capture / cp -r = %.2f\n", capture->second / copy->second);
    const auto synced = reporter.times.find("BM_CopyRecursivelyThenSync");
    if (capture != reporter.times.end() && synced != reporter.times.end() && synced->second > 0)
        std::printf("capture / cp -r then sync = %.2f\n", capture->second / synced->second);
    benchmark::Shutdown();
    return 0;
}
