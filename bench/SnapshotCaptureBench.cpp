// Capture of a snapshot with 10,000 changed files, against the plain tools
// doing the comparable work: "git status --porcelain" to list the changes and
// "sha256sum" over the same files. Both run in one process on one repository;
// the ratio is printed at the end.

#include "BenchSupport.h"

#include "core/git/SnapshotService.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>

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

void BM_Capture(benchmark::State &state)
{
    SnapshotService service;
    service.baseEnvironment = toolEnvironment();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto snapshot = service.capture(Uuid::create(), g_repo->path, {}, ReviewBoundaryState::Stable);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (snapshot.files.size() != kFiles)
            state.SkipWithError("wrong file count");
        benchmark::DoNotOptimize(snapshot.manifestDigest);
    }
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

BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();
BENCHMARK(BM_StatusPlusSha256sum)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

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
