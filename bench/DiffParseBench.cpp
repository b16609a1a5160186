// Parsing the review's diffs: a 200 KB real "git diff" against the time git
// took to produce it (parsing should cost less than producing), and a
// 64 KiB diff parsed inline, which has to stay under 2 ms. Both in one run;
// the ratio and the figures are printed at the end.

#include "BenchSupport.h"

#include "core/review/VudavDiff.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace corvel;
using namespace corvel::bench;

namespace {

// Three benchmarks share one repository in a temporary folder, and each leaves its mean seconds
// per pass here for the closing callback in main to print. Google Benchmark may call a function
// several times while it settles the iteration count, so a later call overwrites the earlier
// figure. A figure stays 0 if its benchmark is filtered out.
double g_parseSeconds = 0;
double g_gitSeconds = 0;
double g_inlineSeconds = 0;

// One file of 5,000 lines committed, then every other line changed: its
// diff is a little over 200 KB.
struct DiffRepository
{
    QString path = PrivateTemp::makeFolder("bench-diff-parse-");
    QString baseline;
    QByteArray diff;

    // Commits the first text and leaves the second only in the working tree, so that a diff
    // against the commit in baseline has changes to show.
    DiffRepository()
    {
        const QString git = QStringLiteral("/usr/bin/git");
        runTool(git, { "init", "-q", "-b", "main" }, path);
        QByteArray content;
        for (int i = 0; i < 5000; ++i)
            content += "    let value" + QByteArray::number(i) + " = compute(" + QByteArray::number(i) + ")\n";
        writeAll(content);
        runTool(git, { "add", "-A" }, path);
        runTool(git, { "commit", "-q", "-m", "base" }, path);
        baseline = QString::fromUtf8(runTool(git, { "rev-parse", "HEAD" }, path)).trimmed();
        QList<QByteArray> lines = content.split('\n');
        for (int i = 0; i < lines.size(); i += 2)
            lines[i].replace("compute", "recompute");
        writeAll(lines.join('\n'));
        diff = produce();
    }
    ~DiffRepository() { QDir(path).removeRecursively(); }

    void writeAll(const QByteArray &content) const
    {
        QFile f(path + "/Sources.swift");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }

    QByteArray produce() const
    {
        // The two flags keep external diff programs and text converters set in git's configuration
        // out of the output and the timing.
        return runTool(QStringLiteral("/usr/bin/git"),
                       { "diff", "--no-ext-diff", "--no-textconv", baseline, "--", "Sources.swift" }, path);
    }
};

DiffRepository *g_repo = nullptr;

// Keeps its own clock beside the library's because main needs the mean as a plain number after the
// run.
template<typename F>
double timed(benchmark::State &state, F &&work)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total / double(state.iterations());
}

void BM_ParseRealDiff(benchmark::State &state)
{
    // Decoded before the loop, so only the parsing is timed.
    const QString text = QString::fromUtf8(g_repo->diff);
    g_parseSeconds = timed(state, [&] { benchmark::DoNotOptimize(VudavDiffParser::parse(text)); });
    state.counters["bytes"] = double(g_repo->diff.size());
}

void BM_GitProducesDiff(benchmark::State &state)
{
    g_gitSeconds = timed(state, [&] { benchmark::DoNotOptimize(g_repo->produce()); });
}

void BM_InlineParse64KiB(benchmark::State &state)
{
    const QString text = QString::fromUtf8(g_repo->diff.left(VudavDiffParseCache::inlineParseLimit));
    g_inlineSeconds = timed(state, [&] {
        // A new cache for each pass, so that no result kept from an earlier pass can stand in for
        // the parse.
        VudavDiffParseCache cache;
        benchmark::DoNotOptimize(cache.file(text));
    });
}

BENCHMARK(BM_ParseRealDiff)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_GitProducesDiff)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();
BENCHMARK(BM_InlineParse64KiB)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<DiffRepository> repo;
    return runBenchmarks(
            argc, argv,
            [&] {
                repo = std::make_unique<DiffRepository>();
                g_repo = repo.get();
            },
            [&] {
                // Guards the division when the git benchmark did not run.
                if (g_gitSeconds > 0)
                    std::printf("parse %lld-byte diff / git producing it = %.2f (%.2f ms / %.2f ms)\n",
                                (long long)repo->diff.size(), g_parseSeconds / g_gitSeconds, g_parseSeconds * 1000,
                                g_gitSeconds * 1000);
                std::printf("inline parse of 64 KiB = %.3f ms (goal 2 ms)\n", g_inlineSeconds * 1000);
                repo.reset();
            });
}
