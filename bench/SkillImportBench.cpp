// Importing a 200-file, 1 MB skill into a library (bounded reads through
// descriptors, validation, revision digest, staging and the move into
// place), against the plain tools doing only the hashing of the same files:
// find | sort | xargs sha256sum.

#include "BenchSupport.h"
#include "core/skills/SkillImport.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>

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

BENCHMARK(BM_SkillImport)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_FindSortSha256sum)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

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
