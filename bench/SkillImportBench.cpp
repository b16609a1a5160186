// Importing a 200-file, 1 MB skill into a library (bounded reads through
// descriptors, validation, revision digest, staging and the move into
// place), against the plain tools doing only the hashing of the same files:
// find | sort | xargs sha256sum.
//
// The import keeps a copy that must survive a crash, which the hashing does
// not: each of its files is flushed to the disk before the folder is moved
// into place. Beside both, a bare durable copy (read, write, flush every file
// and folder from eight threads, rename, flush the parent, checking nothing)
// shows what the disk alone costs; BM_SkillImportTurns takes the three in
// turns and reports the median ratios. On a machine whose disk is busy with
// other work (builds writing beside it) each flush waits its turn at the
// disk, and the bare copy alone then passes the hashing by far more than the
// import's goal allows: there the import's own share is what it takes beyond
// that copy. In one such run the flushes of the same files took 760 ms one
// after another, 56 ms from eight threads and 101 ms from 32 (flushes queued
// all at once are not merged), so the import keeps its eight.

#include "BenchSupport.h"
#include "core/skills/SkillImport.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::bench;

namespace {

QString g_skillSource;
QString g_skillStores;
double g_importSeconds = 0;
double g_baselineSeconds = 0;

void makeSkillSource(const QString &folder)
{
    const QByteArray md = "---\nname: bench-skill\ndescription: A skill of two hundred files\n---\nUse it.\n";
    files::writeAtomically(folder + QStringLiteral("/SKILL.md"), md);
    // 199 more files that bring the whole to just under 1,000,000 bytes.
    const qint64 each = (SkillImport::maxSkillBytes - md.size()) / 199;
    for (int i = 0; i < 199; ++i) {
        QByteArray content(int(each), 'a');
        for (qsizetype k = 0; k < content.size(); k += 61)
            content[k] = char('a' + (i + k) % 26);
        files::writeAtomically(folder + QStringLiteral("/part%1/file%2.md").arg(i / 20).arg(i), content);
    }
}

void BM_SkillImport(benchmark::State &state)
{
    int round = 0;
    QElapsedTimer timer;
    qint64 elapsed = 0;
    for (auto _ : state) {
        // A fresh library each time, so every round copies the files.
        const QString store = g_skillStores + QStringLiteral("/store%1").arg(round++);
        timer.start();
        const SkillRevision r = SkillImport().importSkill(g_skillSource, store, Date());
        elapsed += timer.nsecsElapsed();
        benchmark::DoNotOptimize(r.revisionDigest);
        state.PauseTiming();
        files::removeAll(store);
        state.ResumeTiming();
    }
    g_importSeconds = double(elapsed) / 1e9 / double(state.iterations());
}

void BM_FindSortSha256sum(benchmark::State &state)
{
    QElapsedTimer timer;
    qint64 elapsed = 0;
    for (auto _ : state) {
        timer.start();
        const QByteArray out = runTool(QStringLiteral("/bin/sh"),
                                       { QStringLiteral("-c"), QStringLiteral("find . -type f | LC_ALL=C sort | xargs sha256sum") }, g_skillSource);
        elapsed += timer.nsecsElapsed();
        benchmark::DoNotOptimize(out);
    }
    g_baselineSeconds = double(elapsed) / 1e9 / double(state.iterations());
}

// What any durable copy of the skill costs: the files read and written into
// a fresh folder, every file and folder flushed from eight threads, the
// folder renamed into place and its parent flushed. Nothing is checked,
// sorted or hashed. Seconds taken, 0 when something failed.
double durableCopy(const QString &store)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray staging = QFile::encodeName(store + QStringLiteral("/staging"));
    if (::mkdir(QFile::encodeName(store).constData(), 0700) != 0 || ::mkdir(staging.constData(), 0700) != 0)
        return 0;
    std::vector<int> fds;
    const auto copyTree = [&](auto &&self, const QByteArray &from, const QByteArray &to) -> bool {
        const int dir = ::open(from.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return false;
        DIR *listing = ::fdopendir(dir);
        bool ok = listing != nullptr;
        while (dirent *e = ok ? ::readdir(listing) : nullptr) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray source = from + '/' + name, target = to + '/' + name;
            if (e->d_type == DT_DIR) {
                ok = ::mkdir(target.constData(), 0700) == 0 && self(self, source, target);
                continue;
            }
            const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
            const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            char chunk[65536];
            ssize_t n = 0;
            while (in >= 0 && out >= 0 && (n = ::read(in, chunk, sizeof chunk)) > 0)
                ok = ok && ::write(out, chunk, size_t(n)) == n;
            ok = ok && in >= 0 && out >= 0 && n == 0;
            if (in >= 0)
                ::close(in);
            if (out >= 0) {
                ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
                fds.push_back(out);
            }
        }
        if (listing)
            ::closedir(listing);
        fds.push_back(::open(to.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return ok;
    };
    bool ok = copyTree(copyTree, QFile::encodeName(g_skillSource), staging);
    std::atomic<size_t> next{ 0 };
    std::atomic<bool> flushed{ true };
    const auto flushSome = [&] {
        for (size_t i = next++; i < fds.size(); i = next++)
            if (fds[i] < 0 || ::fsync(fds[i]) != 0)
                flushed = false;
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < 8; ++t)
        helpers.emplace_back(flushSome);
    flushSome();
    for (std::thread &helper : helpers)
        helper.join();
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    const QByteArray target = QFile::encodeName(store + QStringLiteral("/copy"));
    ok = ok && flushed && ::rename(staging.constData(), target.constData()) == 0;
    const int parent = ::open(QFile::encodeName(store).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && parent >= 0 && ::fsync(parent) == 0;
    if (parent >= 0)
        ::close(parent);
    return ok ? double(timer.nsecsElapsed()) / 1e9 : 0;
}

// The import, the bare durable copy and the hashing in turns, so that a disk
// or processor that gets busier or quieter meets all three alike.
void BM_SkillImportTurns(benchmark::State &state)
{
    std::vector<double> overHash, copyOverHash, overCopy, importMs, copyMs, hashMs;
    int round = 0;
    for (auto _ : state) {
        const QString importStore = g_skillStores + QStringLiteral("/turn-import%1").arg(round);
        const QString copyStore = g_skillStores + QStringLiteral("/turn-copy%1").arg(round++);
        QElapsedTimer timer;
        timer.start();
        const SkillRevision r = SkillImport().importSkill(g_skillSource, importStore, Date());
        const double import = double(timer.nsecsElapsed()) / 1e9;
        benchmark::DoNotOptimize(r.revisionDigest);
        const double copy = durableCopy(copyStore);
        timer.start();
        const QByteArray out = runTool(QStringLiteral("/bin/sh"),
                                       { QStringLiteral("-c"), QStringLiteral("find . -type f | LC_ALL=C sort | xargs sha256sum") }, g_skillSource);
        const double hash = double(timer.nsecsElapsed()) / 1e9;
        benchmark::DoNotOptimize(out);
        state.SetIterationTime(import + copy + hash);
        files::removeAll(importStore);
        files::removeAll(copyStore);
        if (copy <= 0) {
            state.SkipWithError("the durable copy failed");
            return;
        }
        overHash.push_back(import / hash);
        copyOverHash.push_back(copy / hash);
        overCopy.push_back(import / copy);
        importMs.push_back(import * 1000);
        copyMs.push_back(copy * 1000);
        hashMs.push_back(hash * 1000);
    }
    state.counters["import_ms"] = median(importMs);
    state.counters["copy_ms"] = median(copyMs);
    state.counters["hash_ms"] = median(hashMs);
    state.counters["ratio"] = median(overHash);
    state.counters["copy_ratio"] = median(copyOverHash);
    state.counters["import_over_copy"] = median(overCopy);
}

BENCHMARK(BM_SkillImport)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_FindSortSha256sum)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_SkillImportTurns)->Unit(benchmark::kMillisecond)->Iterations(40)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    QString base;
    return runBenchmarks(
            argc, argv,
            [&] {
                base = PrivateTemp::makeFolder(QStringLiteral("bench-skill-"));
                g_skillSource = base + QStringLiteral("/source");
                g_skillStores = base + QStringLiteral("/stores");
                makeSkillSource(g_skillSource);
            },
            [&] {
                files::removeAll(base);
                if (g_importSeconds > 0 && g_baselineSeconds > 0)
                    std::printf("skill import / (find | sort | xargs sha256sum) = %.2f (%.2f ms / %.2f ms)\n",
                                g_importSeconds / g_baselineSeconds, g_importSeconds * 1000, g_baselineSeconds * 1000);
            });
}
