// Capture of a snapshot with 10,000 changed files, against the plain tools
// doing the comparable work: "git status --porcelain" to list the changes and
// "sha256sum" over the same files. Both run in one process on one repository;
// the ratio is printed at the end.

#include "core/git/SnapshotService.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>

using namespace corvel;

namespace {

constexpr int kFiles = 10000;

QMap<QString, QString> gitEnvironment()
{
    return { { "PATH", "/usr/bin:/bin" }, { "HOME", QDir::homePath() }, { "GIT_CONFIG_GLOBAL", "/dev/null" },
             { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_AUTHOR_NAME", "B" }, { "GIT_AUTHOR_EMAIL", "b@example.invalid" },
             { "GIT_COMMITTER_NAME", "B" }, { "GIT_COMMITTER_EMAIL", "b@example.invalid" } };
}

QByteArray run(const QString &executable, const QStringList &arguments, const QString &cwd)
{
    SpawnOptions o;
    o.executable = executable;
    o.arguments = arguments;
    o.environment = gitEnvironment();
    o.workingDirectory = cwd;
    o.stderrMode = StreamMode::Null;
    auto child = ChildProcess::spawn(o);
    PipeCollector out(child->takeStdout(), PipeCollector::kLargeCap);
    const auto outcome = ChildReaper::waitSync(*child, 600, 2);
    QByteArray bytes = out.valueSync(5);
    if (outcome.status() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(executable + ' ' + arguments.join(' ')));
        std::abort();
    }
    return bytes;
}

struct Repository
{
    QString path;
    QStringList files;

    Repository()
    {
        path = PrivateTemp::makeFolder("bench-capture-");
        run("/usr/bin/git", { "init", "-q", "-b", "main" }, path);
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("dir%1/file%2.txt").arg(i / 100, 3, 10, QChar('0')).arg(i);
            files << name;
            QDir().mkpath(path + "/" + QFileInfo(name).path());
            QByteArray content;
            for (int l = 0; l < 20; ++l)
                content += "line " + QByteArray::number(l) + " of file " + QByteArray::number(i) + "\n";
            files::writeAtomically(path + "/" + name, content, { .mode = std::nullopt, .createParents = false });
        }
        run("/usr/bin/git", { "add", "-A" }, path);
        run("/usr/bin/git", { "commit", "-q", "-m", "base" }, path);
        for (const QString &name : files) {
            QFile f(path + "/" + name);
            f.open(QIODevice::Append);
            f.write("one more line\n");
        }
    }
    ~Repository() { files::removeAll(path); }
};

Repository *g_repo = nullptr;
double g_captureSeconds = 0;
double g_baselineSeconds = 0;

void BM_Capture(benchmark::State &state)
{
    SnapshotService service;
    service.baseEnvironment = gitEnvironment();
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
        const auto start = std::chrono::steady_clock::now();
        const QByteArray status = run("/usr/bin/git", { "status", "--porcelain" }, g_repo->path);
        QStringList paths;
        for (const QByteArray &line : status.split('\n'))
            if (line.size() > 3)
                paths << QString::fromUtf8(line.mid(3));
        const QByteArray sums = run("/usr/bin/sha256sum", paths, g_repo->path);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (paths.size() != kFiles)
            state.SkipWithError("wrong file count");
        benchmark::DoNotOptimize(sums);
    }
    g_baselineSeconds = total / double(state.iterations());
}

BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();
BENCHMARK(BM_StatusPlusSha256sum)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Repository repo;
    g_repo = &repo;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_captureSeconds > 0 && g_baselineSeconds > 0)
        std::printf("capture / (git status + sha256sum) = %.2f (%.1f ms / %.1f ms)\n", g_captureSeconds / g_baselineSeconds,
                    g_captureSeconds * 1000, g_baselineSeconds * 1000);
    return 0;
}
