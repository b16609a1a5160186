// The review's two waits on a snapshot of 1,000 changed files (100 MB):
// selecting a changed file until its diff is loaded, and the live-tree match
// behind an approval. Each is compared in the same run with the plain tools
// doing the comparable work: "git status --porcelain" to list the changes
// and "sha256sum" over the same files. The ratios are printed at the end.

#include "BenchSupport.h"

#include "core/git/WorkingTreeProbes.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace corvel;
using namespace corvel::bench;

namespace {

constexpr int kFiles = 1000;
constexpr int kFileBytes = 100 * 1000;

QByteArray hundredKilobytes(int i)
{
    QByteArray content;
    content.reserve(kFileBytes);
    for (int l = 0; content.size() < kFileBytes; ++l)
        content += "line " + QByteArray::number(l) + " of file " + QByteArray::number(i) + "\n";
    content.truncate(kFileBytes);
    return content;
}

// A committed repository whose 1,000 files of 100 kB each all changed in the
// middle, and a model reviewing a snapshot of it.
struct Review
{
    QString data = PrivateTemp::makeFolder("bench-review-data-");
    ChangedRepository repository{
        "bench-review-", kFiles,
        [](int i) { return QStringLiteral("dir%1/file%2.txt").arg(i / 100, 2, 10, QChar('0')).arg(i); }, hundredKilobytes,
        [](const QString &path) {
            QFile f(path);
            f.open(QIODevice::ReadWrite);
            f.seek(kFileBytes / 2);
            f.write("changed in the middle\n");
        }
    };
    ManualClock clock;
    PreferenceStore prefs{ QString() };
    std::unique_ptr<CorvelModel> model;

    Review()
    {
        model = std::make_unique<CorvelModel>(CorvelModelStores::forDirectory(data), CorvelModelEnvironment{ &prefs, &clock });
        QFuture<ProjectRecord> adding = model->store()->addProject("bench", repository.path);
        adding.waitForFinished();
        const ProjectRecord project = adding.result();
        QFuture<QList<ProjectRecord>> listing = model->store()->allProjects();
        listing.waitForFinished();
        model->setProjects(listing.result());
        model->setSelectedID(project.id);
        runToEnd(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
        if (model->currentSnapshot()->files.size() != kFiles)
            std::abort();
    }
    ~Review()
    {
        model.reset();
        files::removeAll(data);
    }
};

Review *g_review = nullptr;
double g_selectSeconds = 0;
double g_approvalSeconds = 0;
double g_coldApprovalSeconds = 0;
double g_baselineSeconds = 0;

void BM_SelectFileToLoadedDiff(benchmark::State &state)
{
    CorvelModel &m = *g_review->model;
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        const QString path = g_review->repository.files.at((i++ * 37) % kFiles);
        const auto start = std::chrono::steady_clock::now();
        m.selectFile(path);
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
        runToEnd([](CorvelModel &model) -> QCoro::Task<void> { co_await model.refreshApprovalState(); }(m));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!m.currentSnapshotLiveMatches() || !m.currentSnapshotLiveMatches()->matches)
            state.SkipWithError("live tree did not match");
    }
    g_approvalSeconds = total / double(state.iterations());
}

// The same with nothing remembered from earlier reads: every file is read.
void BM_LiveMatchReadingEveryFile(benchmark::State &state)
{
    CorvelModel &m = *g_review->model;
    double total = 0;
    for (auto _ : state) {
        worktree::FileScanMemo::shared().clear();
        const auto start = std::chrono::steady_clock::now();
        runToEnd([](CorvelModel &model) -> QCoro::Task<void> { co_await model.refreshApprovalState(); }(m));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!m.currentSnapshotLiveMatches() || !m.currentSnapshotLiveMatches()->matches)
            state.SkipWithError("live tree did not match");
    }
    g_coldApprovalSeconds = total / double(state.iterations());
}

void BM_StatusPlusSha256sum(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        const StatusAndSums run = statusPlusSha256sum(g_review->repository.path);
        total += run.seconds;
        if (run.listed != kFiles)
            state.SkipWithError("wrong file count");
    }
    g_baselineSeconds = total / double(state.iterations());
}

BENCHMARK(BM_SelectFileToLoadedDiff)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_LiveMatchBehindApproval)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_LiveMatchReadingEveryFile)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_StatusPlusSha256sum)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<Review> review;
    return runBenchmarks(
            argc, argv,
            [&] {
                review = std::make_unique<Review>();
                g_review = review.get();
            },
            [&] {
                review.reset();
                if (g_baselineSeconds > 0) {
                    std::printf("select file to loaded diff / (git status + sha256sum) = %.2f (%.1f ms / %.1f ms)\n",
                                g_selectSeconds / g_baselineSeconds, g_selectSeconds * 1000, g_baselineSeconds * 1000);
                    std::printf("live match behind approval / (git status + sha256sum) = %.2f (%.1f ms / %.1f ms)\n",
                                g_approvalSeconds / g_baselineSeconds, g_approvalSeconds * 1000, g_baselineSeconds * 1000);
                    std::printf("live match reading every file / (git status + sha256sum) = %.2f (%.1f ms / %.1f ms)\n",
                                g_coldApprovalSeconds / g_baselineSeconds, g_coldApprovalSeconds * 1000,
                                g_baselineSeconds * 1000);
                }
            });
}
