// The review's two waits on a snapshot of 1,000 changed files (100 MB):
// selecting a changed file until its diff is loaded, and the live-tree match
// behind an approval. Each is compared in the same run with the plain tools
// doing the comparable work: "git status --porcelain" to list the changes
// and "sha256sum" over the same files. The ratios are printed at the end.

#include "core/git/SnapshotStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/store/ProjectStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>

using namespace corvel;

namespace {

// A Review builds a git repository, changes every file in it and lets a CorvelModel capture a
// snapshot; main shares it with the benchmarks through g_review. Two benchmarks drive the model on
// this thread by running the Qt event loop until its asynchronous work is done, and the third runs
// the command-line tools as child processes. Each one takes its own steady-clock average and
// leaves it in a global, from which main prints the ratios once all runs are over. The repository
// must stay unchanged after the capture, because the live match and the expected file count depend
// on it.
constexpr int kFiles = 1000;
constexpr int kFileBytes = 100 * 1000;

// The fixed identity lets git commit without any user configuration, and the two GIT_CONFIG
// entries keep global and system settings from changing what is measured.
QMap<QString, QString> benchGitEnvironment()
{
    return { { "PATH", "/usr/bin:/bin" }, { "HOME", QDir::homePath() }, { "GIT_CONFIG_GLOBAL", "/dev/null" },
             { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_AUTHOR_NAME", "B" }, { "GIT_AUTHOR_EMAIL", "b@example.invalid" },
             { "GIT_COMMITTER_NAME", "B" }, { "GIT_COMMITTER_EMAIL", "b@example.invalid" } };
}

// Runs a tool to its end and returns its stdout. A non-zero status aborts the program, since
// neither the setup nor the baseline means anything after a failed command.
QByteArray runTool(const QString &executable, const QStringList &arguments, const QString &cwd)
{
    SpawnOptions o;
    o.executable = executable;
    o.arguments = arguments;
    o.environment = benchGitEnvironment();
    o.workingDirectory = cwd;
    o.stderrMode = StreamMode::Null;
    auto child = ChildProcess::spawn(o);
    // The collector gets the pipe before the wait: a child whose output fills a pipe that nobody
    // reads would block and never exit.
    PipeCollector out(child->takeStdout(), PipeCollector::kLargeCap);
    const auto outcome = ChildReaper::waitSync(*child, 600, 2);
    QByteArray bytes = out.valueSync(5);
    if (outcome.status() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(executable + ' ' + arguments.join(' ')));
        std::abort();
    }
    return bytes;
}

// Blocks until the task completes while still delivering the events it may be waiting for. The
// wrapper sets done at the end; if the task finishes without suspending, done is already true and
// the loop is skipped.
void finish(QCoro::Task<void> task)
{
    bool done = false;
    auto runner = [&done](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            // An escaping exception would leave done false and the loop below waiting forever, so
            // it ends the program here.
            std::fprintf(stderr, "failed: %s\n", e.what());
            std::abort();
        }
        done = true;
    };
    // Both the runner lambda and this task must live until done is set, because the suspended
    // coroutine reaches done through the lambda's capture.
    auto running = runner(std::move(task));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A committed repository whose 1,000 files of 100 kB each all changed, and a
// model reviewing a snapshot of it.
struct Review
{
    QString data = PrivateTemp::makeFolder("bench-review-data-");
    QString repo = PrivateTemp::makeFolder("bench-review-");
    QStringList files;
    ManualClock clock;
    PreferenceStore prefs{ QString() };
    // Built with pointers to prefs and clock, which are declared earlier and so outlive it.
    std::unique_ptr<CorvelModel> model;

    // The order matters: the files are committed first and edited afterwards, so that git sees
    // each as modified, and only then is the snapshot captured.
    Review()
    {
        runTool("/usr/bin/git", { "init", "-q", "-b", "main" }, repo);
        for (int i = 0; i < kFiles; ++i) {
            // A hundred files go to each directory: i = 237 gives "dir02/file237.txt".
            const QString name = QStringLiteral("dir%1/file%2.txt").arg(i / 100, 2, 10, QChar('0')).arg(i);
            files << name;
            QDir().mkpath(repo + "/" + QFileInfo(name).path());
            QByteArray content;
            content.reserve(kFileBytes);
            // The file number in every line makes each file's content distinct; the last line is
            // then cut so that the size is exactly kFileBytes.
            for (int l = 0; content.size() < kFileBytes; ++l)
                content += "line " + QByteArray::number(l) + " of file " + QByteArray::number(i) + "\n";
            content.truncate(kFileBytes);
            files::writeAtomically(repo + "/" + name, content, { .mode = std::nullopt, .createParents = false });
        }
        runTool("/usr/bin/git", { "add", "-A" }, repo);
        runTool("/usr/bin/git", { "commit", "-q", "-m", "base" }, repo);
        for (const QString &name : files) {
            QFile f(repo + "/" + name);
            // ReadWrite keeps the existing content, where WriteOnly alone would truncate it. The
            // 22 bytes written at offset 50,000 replace old ones, so the size stays 100,000.
            f.open(QIODevice::ReadWrite);
            f.seek(kFileBytes / 2);
            f.write("changed in the middle\n");
        }

        model = std::make_unique<CorvelModel>(CorvelModelStores::forDirectory(data), CorvelModelEnvironment{ &prefs, &clock });
        QFuture<ProjectRecord> adding = model->store()->addProject("bench", repo);
        adding.waitForFinished();
        const ProjectRecord project = adding.result();
        QFuture<QList<ProjectRecord>> listing = model->store()->allProjects();
        listing.waitForFinished();
        model->setProjects(listing.result());
        model->setSelectedID(project.id);
        finish(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
        // A snapshot with fewer files would make both model figures look better than they are.
        if (model->currentSnapshot()->files.size() != kFiles)
            std::abort();
    }
    ~Review()
    {
        // The model goes first, so that it no longer exists when its data folder and the
        // repository are deleted.
        model.reset();
        files::removeAll(repo);
        files::removeAll(data);
    }
};

Review *g_review = nullptr;
// Seconds per iteration. The library may call a benchmark several times with growing iteration
// counts; the last call's average is the one that stays.
double g_selectSeconds = 0;
double g_approvalSeconds = 0;
double g_baselineSeconds = 0;

void BM_SelectFileToLoadedDiff(benchmark::State &state)
{
    CorvelModel &m = *g_review->model;
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        // 37 and 1,000 share no factor, so a run visits all files before repeating one: 0, 37, 74
        // and so on, with 999 at i = 27 and then 36.
        const QString path = g_review->files.at((i++ * 37) % kFiles);
        const auto start = std::chrono::steady_clock::now();
        m.selectFile(path);
        // The diff arrives through the event loop, so the wait ends only when the loaded diff
        // belongs to the path just selected.
        while (m.loadedDiff().path != path)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!m.diffText().contains("changed in the middle"))
            state.SkipWithError("diff without the change");
    }
    g_selectSeconds = total / double(state.iterations());
}

void BM_LiveMatchBehindApproval(benchmark::State &state)
{
    CorvelModel &m = *g_review->model;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The model is passed as a parameter, not captured, so the coroutine's own frame holds the
        // reference.
        finish([](CorvelModel &model) -> QCoro::Task<void> { co_await model.refreshApprovalState(); }(m));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!m.currentSnapshotLiveMatches() || !m.currentSnapshotLiveMatches()->matches)
            state.SkipWithError("live tree did not match");
    }
    g_approvalSeconds = total / double(state.iterations());
}

void BM_StatusPlusSha256sum(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray status = runTool("/usr/bin/git", { "status", "--porcelain" }, g_review->repo);
        QStringList paths;
        for (const QByteArray &line : status.split('\n'))
            if (line.size() > 3)
                paths << QString::fromUtf8(line.mid(3));
        const QByteArray sums = runTool("/usr/bin/sha256sum", paths, g_review->repo);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (paths.size() != kFiles)
            state.SkipWithError("wrong file count");
        benchmark::DoNotOptimize(sums);
    }
    g_baselineSeconds = total / double(state.iterations());
}

BENCHMARK(BM_SelectFileToLoadedDiff)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_LiveMatchBehindApproval)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_StatusPlusSha256sum)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Writing to a pipe whose reader has gone now returns an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Needed before the Review, whose constructor already runs the event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Review review;
    g_review = &review;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The baseline stays 0 when a filter leaves it out, and dividing by it would be meaningless.
    if (g_baselineSeconds > 0) {
        std::printf("select file to loaded diff / (git status + sha256sum) = %.2f (%.1f ms / %.1f ms)\n",
                    g_selectSeconds / g_baselineSeconds, g_selectSeconds * 1000, g_baselineSeconds * 1000);
        std::printf("live match behind approval / (git status + sha256sum) = %.2f (%.1f ms / %.1f ms)\n",
                    g_approvalSeconds / g_baselineSeconds, g_approvalSeconds * 1000, g_baselineSeconds * 1000);
    }
    return 0;
}
