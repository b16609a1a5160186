// Capture of a snapshot with 10,000 changed files, against the plain tools
// doing the comparable work: "git status --porcelain" to list the changes and
// "sha256sum" over the same files. Both run in one process on one repository;
// the ratio of the two runs is printed at the end.
//
// BM_LiveMatches is the comparison the review's approval poll runs every 2
// seconds while a review is open, with the processor time it takes of every
// thread and of git.
//
// BM_CaptureRatio takes the two in turns, a baseline run right before and
// right after each capture and their mean its baseline, nine times, and
// reports the median ratio: the figure to compare on a machine busy with
// other work, whose load moves both sides of a pair alike.

#include "BenchSupport.h"

#include "core/git/SnapshotService.h"
#include "core/git/WorkingTreeProbes.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace corvel;
using namespace corvel::bench;

namespace {

constexpr int kFiles = 10000;

QByteArray twentyLines(int i)
{
    QByteArray content;
    for (int l = 0; l < 20; ++l)
        content += "line " + QByteArray::number(l) + " of file " + QByteArray::number(i) + "\n";
    return content;
}

ChangedRepository *g_repo = nullptr;
double g_captureSeconds = 0;
double g_baselineSeconds = 0;

double captureSeconds(const SnapshotService &service, benchmark::State &state)
{
    const auto start = std::chrono::steady_clock::now();
    const auto snapshot = service.capture(Uuid::create(), g_repo->path, {}, ReviewBoundaryState::Stable);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (snapshot.files.size() != kFiles)
        state.SkipWithError("wrong file count");
    benchmark::DoNotOptimize(snapshot.manifestDigest);
    return seconds;
}

void BM_Capture(benchmark::State &state)
{
    SnapshotService service;
    service.baseEnvironment = toolEnvironment();
    double total = 0;
    for (auto _ : state)
        total += captureSeconds(service, state);
    g_captureSeconds = total / double(state.iterations());
}

void BM_StatusPlusSha256sum(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        const StatusAndSums run = statusPlusSha256sum(g_repo->path);
        total += run.seconds;
        if (run.listed != kFiles)
            state.SkipWithError("wrong file count");
    }
    g_baselineSeconds = total / double(state.iterations());
}

// What the review's approval poll runs every 2 seconds while the review is
// open: the live tree compared with a snapshot of it, every file as it was.
void BM_LiveMatches(benchmark::State &state)
{
    SnapshotService service;
    service.baseEnvironment = toolEnvironment();
    // As the review's service: files unchanged since they were read are not read again.
    service.scanMemo = &worktree::FileScanMemo::shared();
    const ChangeSnapshot snapshot = service.capture(Uuid::create(), g_repo->path, {}, ReviewBoundaryState::Stable);
    // The processor time of every thread and of git, which the wall time of
    // a comparison spread over threads hides: what the poll costs the machine.
    const auto processorSecondsSoFar = [] {
        return processorSeconds(resourceUsage(RUSAGE_SELF)) + processorSeconds(resourceUsage(RUSAGE_CHILDREN));
    };
    const double before = processorSecondsSoFar();
    for (auto _ : state)
        if (!service.liveMatches(snapshot, g_repo->path))
            state.SkipWithError("the unchanged tree did not match");
    state.counters["cpu_ms"] = (processorSecondsSoFar() - before) * 1000 / double(state.iterations());
}

void BM_CaptureRatio(benchmark::State &state)
{
    SnapshotService service;
    service.baseEnvironment = toolEnvironment();
    std::vector<double> ratios, captureMs, baselineMs;
    double before = statusPlusSha256sum(g_repo->path).seconds;
    for (auto _ : state) {
        const double capture = captureSeconds(service, state);
        const double after = statusPlusSha256sum(g_repo->path).seconds;
        state.SetIterationTime(capture);
        ratios.push_back(capture / ((before + after) / 2));
        captureMs.push_back(capture * 1000);
        baselineMs.push_back(after * 1000);
        // The next capture shares this baseline run as its first side.
        before = after;
    }
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = minimum(ratios);
    state.counters["ratio_max"] = maximum(ratios);
    state.counters["capture_ms"] = median(captureMs);
    state.counters["baseline_ms"] = median(baselineMs);
}

BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();
BENCHMARK(BM_StatusPlusSha256sum)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();
BENCHMARK(BM_CaptureRatio)->Iterations(9)->Unit(benchmark::kMillisecond)->UseManualTime();
// Last: by then the files have settled, as a tree under review mostly has.
BENCHMARK(BM_LiveMatches)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<ChangedRepository> repo;
    return runBenchmarks(
            argc, argv,
            [&] {
                repo = std::make_unique<ChangedRepository>(
                        "bench-capture-", kFiles,
                        [](int i) { return QStringLiteral("dir%1/file%2.txt").arg(i / 100, 3, 10, QChar('0')).arg(i); },
                        twentyLines, [](const QString &path) {
                            QFile f(path);
                            f.open(QIODevice::Append);
                            f.write("one more line\n");
                        });
                g_repo = repo.get();
            },
            [&] {
                repo.reset();
                if (g_captureSeconds > 0 && g_baselineSeconds > 0)
                    std::printf("capture / (git status + sha256sum) = %.2f (%.1f ms / %.1f ms)\n",
                                g_captureSeconds / g_baselineSeconds, g_captureSeconds * 1000, g_baselineSeconds * 1000);
            });
}
