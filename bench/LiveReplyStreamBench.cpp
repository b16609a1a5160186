// A streamed reply through the live turn engine: deltas applied one by one
// under the secure intake into one redacted, stored chat row. Beside it, the
// baseline of a plain scan of each delta's new bytes for the secret values,
// and a whole turn played by the fake host.

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/IncrementalRedactor.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "core/util/GrowingText.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretRedactionSource.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

const QList<corvel::NamedSecret> kBenchSecrets{ { QStringLiteral("db"), QStringLiteral("hunter2-db-password") },
                                                { QStringLiteral("api"), QStringLiteral("sk-live-0123456789") } };
const QString kPiece = QStringLiteral("abcdefghij klmnopqr "); // 20 characters

// The bench's secrets as the redaction source gives them and holds them, so
// every event is applied at once.
class BenchSecretSource final : public corvel::SecretRedactionSource
{
public:
    QCoro::Task<std::optional<corvel::SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        co_return corvel::SecretRedactionSnapshot{ kBenchSecrets, 0 };
    }
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override
    {
        return corvel::SecretReference::redacted(text, kBenchSecrets);
    }
    std::optional<corvel::SecretRedactionSnapshot> heldSnapshotWithEpoch() const override
    {
        return corvel::SecretRedactionSnapshot{ kBenchSecrets, 0 };
    }
};

// A model with a project, a chat bound to session "s1", and secrets readable.
struct StreamModel
{
    StreamModel()
    {
        QDir().mkpath(base + QStringLiteral("/project"));
        corvel::CorvelModelStores stores = corvel::CorvelModelStores::forDirectory(base);
        stores.conversationStore = corvel::ConversationStore::open(base);
        model = std::make_unique<corvel::CorvelModel>(std::move(stores), corvel::CorvelModelEnvironment{ &prefs, nullptr });
        const corvel::ProjectRecord record =
                model->store()->addProject(QStringLiteral("bench"), base + QStringLiteral("/project")).result();
        model->setProjects({ record });
        model->setSelectedID(record.id);
        chat = model->ensureMainThread()->id;
        model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
        model->setTaskSessionsGeneration(model->runtimeGeneration());
        model->setSecretRedaction(std::make_shared<BenchSecretSource>());
    }
    ~StreamModel()
    {
        model->conversationStore()->flush();
        model.reset();
        corvel::files::removeAll(base);
    }
    void apply(const char *method, const corvel::Json &params)
    {
        const corvel::MSPEvent event(QString::fromLatin1(method), QByteArray::fromStdString(params.dump()));
        corvel::bench::runToEnd(model->handleLiveEventSecurely(event, model->runtimeGeneration(), std::nullopt));
    }

    QString base = corvel::PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
    corvel::PreferenceStore prefs{ QString() };
    std::unique_ptr<corvel::CorvelModel> model;
    corvel::Uuid chat;
};

// Deltas of 20 characters through the intake, dispatch, redaction and the
// store; the time per delta is the figure, for a short and a 1 MB reply.
void BM_EngineDeltaIntoStoredRow(benchmark::State &state)
{
    const int deltas = int(state.range(0));
    std::vector<double> micros;
    micros.reserve(size_t(deltas));
    for (auto _ : state) {
        state.PauseTiming();
        StreamModel s;
        s.apply("turn/started", { { "sessionId", "s1" }, { "turnId", "t1" } });
        s.apply("item/started", { { "sessionId", "s1" }, { "item", { { "itemId", "r1" }, { "turnId", "t1" }, { "kind", "agentMessage" } } } });
        const corvel::Json delta = { { "sessionId", "s1" }, { "itemId", "r1" }, { "field", "text" }, { "delta", kPiece.toStdString() } };
        micros.clear();
        state.ResumeTiming();
        QElapsedTimer each;
        for (int i = 0; i < deltas; ++i) {
            each.start();
            s.apply("item/delta", delta);
            micros.push_back(double(each.nsecsElapsed()) / 1000.0);
        }
        state.PauseTiming();
        // The last tenth against the first tenth: flat when near 1.
        const size_t tenth = micros.size() / 10;
        double first = 0, last = 0;
        for (size_t i = 0; i < tenth; ++i) {
            first += micros[i];
            last += micros[micros.size() - 1 - i];
        }
        state.counters["last_vs_first_tenth"] = last / first;
        std::vector<double> sorted = micros;
        std::sort(sorted.begin(), sorted.end());
        state.counters["p99_us"] = sorted[size_t(double(sorted.size()) * 0.99)];
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_EngineDeltaIntoStoredRow)->Arg(10'000)->Arg(52'429)->Unit(benchmark::kMillisecond)->Iterations(1);

// The redactor's work per delta, on replies restarted at the given length:
// flat when the short and the 1 MB replies cost the same per delta.
void BM_IncrementalRedactionPerDelta(benchmark::State &state)
{
    const qsizetype cap = state.range(0);
    corvel::IncrementalRedactor redactor;
    QString raw;
    raw.reserve(1 << 21);
    for (auto _ : state) {
        // The reply buffer grows as the engine grows it.
        corvel::text::appendGrowing(raw, kPiece);
        benchmark::DoNotOptimize(redactor.appendPiece(kPiece, raw, kBenchSecrets).added.size());
        if (raw.size() > cap) {
            state.PauseTiming();
            raw.clear();
            redactor = {};
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_IncrementalRedactionPerDelta)->Arg(4096)->Arg(1 << 20);

// Baseline: a plain scan of each delta's new characters for every value.
void BM_PlainScanOfNewBytes(benchmark::State &state)
{
    QString raw;
    raw.reserve(1 << 21);
    for (auto _ : state) {
        corvel::text::appendGrowing(raw, kPiece);
        qsizetype found = 0;
        const QStringView tail = QStringView(raw).right(kPiece.size() + 18);
        for (const corvel::NamedSecret &s : kBenchSecrets)
            found += tail.indexOf(s.value);
        benchmark::DoNotOptimize(found);
        if (raw.size() > (1 << 20))
            raw.clear();
    }
}
BENCHMARK(BM_PlainScanOfNewBytes);

// A whole turn of 10,000 deltas played by the fake host, from the send to settlement.
void BM_HostTurnOfTenThousandDeltas(benchmark::State &state)
{
    StreamModel s;
    const QString bin = s.base + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile::link(corvel::bench::fakeMuseExecutable(), bin + QStringLiteral("/muse"));
    const QByteArray scenario = R"({"on": {"turn/start": {"after": [
        {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
        {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "abcdefghij klmnopqr "}, "repeat": 10000},
        {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]}}})";
    corvel::files::writeAtomically(bin + QStringLiteral("/muse.scenario"), scenario);
    s.prefs.setString(QStringLiteral("corvel.museExecutable"), bin + QStringLiteral("/muse"));
    corvel::bench::runToEnd(s.model->refreshRuntimeModels());
    for (auto _ : state) {
        corvel::bench::runToEnd(s.model->sendChatLive(QStringLiteral("go"), corvel::ChatSendOptions{}));
        if (!corvel::bench::loopUntil([&] { return !s.model->liveTurnId() && !s.model->liveTurnStarting(); },
                                      std::chrono::minutes(5))) {
            state.SkipWithError("the turn did not settle");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
    s.model->runtime()->disconnect().waitForFinished();
}
BENCHMARK(BM_HostTurnOfTenThousandDeltas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return corvel::bench::runBenchmarks(argc, argv);
}
