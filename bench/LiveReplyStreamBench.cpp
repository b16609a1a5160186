// A streamed reply through the live turn engine: deltas applied one by one
// under the secure intake into one redacted, stored chat row. Beside it, the
// baseline of a plain scan of each delta's new bytes for the secret values,
// and a whole turn played by the fake host as fast as it writes, against the
// protocol client alone taking the same turn.

#include "agent/MSPClient.h"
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
#include "LiveBenchModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

const QList<corvel::NamedSecret> &kBenchSecrets = corvel::bench::benchSecrets;
const QString kPiece = QStringLiteral("abcdefghij klmnopqr "); // 20 characters
// One line of a reply that is a long list, also 20 characters.
const QString kListLine = QStringLiteral("- item abcdefghijkl\n");

// A model with a project, a chat bound to session "s1", and secrets readable.
struct StreamModel
{
    StreamModel()
    {
        QDir().mkpath(base + QStringLiteral("/project"));
        corvel::CorvelModelStores stores = corvel::CorvelModelStores::forDirectory(base);
        stores.conversationStore = corvel::ConversationStore::open(base, { nullptr, std::nullopt, true });
        model = std::make_unique<corvel::CorvelModel>(std::move(stores), corvel::CorvelModelEnvironment{ &prefs, nullptr });
        const corvel::ProjectRecord record =
                model->store()->addProject(QStringLiteral("bench"), base + QStringLiteral("/project")).result();
        model->setProjects({ record });
        model->setSelectedID(record.id);
        chat = model->ensureMainThread()->id;
        model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
        model->setTaskSessionsGeneration(model->runtimeGeneration());
        model->setSecretRedaction(std::make_shared<corvel::bench::ReadySecrets>());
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
// store; the time per delta is the figure, for a short and a 1 MB reply, of
// prose or of list lines (the second argument).
void BM_EngineDeltaIntoStoredRow(benchmark::State &state)
{
    const int deltas = int(state.range(0));
    const QString &deltaText = state.range(1) ? kListLine : kPiece;
    std::vector<double> micros;
    micros.reserve(size_t(deltas));
    for (auto _ : state) {
        state.PauseTiming();
        StreamModel s;
        s.apply("turn/started", { { "sessionId", "s1" }, { "turnId", "t1" } });
        s.apply("item/started", { { "sessionId", "s1" }, { "item", { { "itemId", "r1" }, { "turnId", "t1" }, { "kind", "agentMessage" } } } });
        const corvel::Json delta = { { "sessionId", "s1" }, { "itemId", "r1" }, { "field", "text" }, { "delta", deltaText.toStdString() } };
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
BENCHMARK(BM_EngineDeltaIntoStoredRow)
        ->ArgNames({ "deltas", "list" })
        ->ArgsProduct({ { 10'000, 52'429 }, { 0, 1 } })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);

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

constexpr int kHostDeltas = 10'000;

// The host's turn: its reply item, 10,000 deltas of 20 characters as fast as
// it can write them, and the end of the turn.
const QByteArray kFloodScenario = R"({"on": {"turn/start": {"after": [
    {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
    {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "abcdefghij klmnopqr "}, "repeat": 10000},
    {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]}}})";

// One turn through the model, from the send to settlement; the seconds it took.
double modelTurn(StreamModel &s, benchmark::State &state)
{
    QElapsedTimer timer;
    timer.start();
    corvel::bench::runToEnd(s.model->sendChatLive(QStringLiteral("go"), corvel::ChatSendOptions{}));
    if (!corvel::bench::loopUntil([&] { return !s.model->liveTurnId() && !s.model->liveTurnStarting(); },
                                  std::chrono::minutes(5))) {
        state.SkipWithError("the turn did not settle");
        return 0;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The whole reply, or the figure means nothing.
    const QList<corvel::ChatMessage> messages = s.model->conversationStore()->thread(s.chat)->messages;
    if (s.model->liveTurnError() || messages.isEmpty() || messages.last().text.utf16Size() != kHostDeltas * kPiece.size())
        state.SkipWithError("the turn ended before its whole reply arrived");
    return seconds;
}

// Baseline: the same turn through the protocol client alone, its events
// taken on this thread as fast as they come.
double clientTurn(const QString &bin)
{
    corvel::MSPClient::Options options;
    options.executable = bin + QStringLiteral("/muse");
    options.arguments = { QStringLiteral("serve") };
    options.workingDirectory = bin;
    options.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    corvel::MSPClient client(options);
    client.events()->setConsumerTaking(true);
    client.connect().waitForFinished();
    QElapsedTimer timer;
    timer.start();
    client.turnStart(QStringLiteral("c1"), QStringLiteral("s1"), QStringLiteral("go"), QStringLiteral("go")).waitForFinished();
    for (bool ended = false; !ended;) {
        const auto event = client.events()->waitNext(60000, &ended);
        if (!event)
            std::abort();
        client.didDequeueLiveEvent(*event);
        if (event->method == u"turn/completed")
            break;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    client.shutdown().waitForFinished();
    return seconds;
}

// A whole turn of 10,000 deltas played by the fake host, from the send to
// settlement, against the protocol client alone taking the same turn.
void BM_HostTurnOfTenThousandDeltas(benchmark::State &state)
{
    StreamModel s;
    corvel::bench::useFakeHost(s.prefs, s.base, kFloodScenario);
    corvel::bench::runToEnd(s.model->refreshRuntimeModels());
    std::vector<double> model, client;
    for (auto _ : state) {
        model.push_back(modelTurn(s, state));
        client.push_back(clientTurn(s.base + QStringLiteral("/bin")));
    }
    const double modelSeconds = corvel::bench::median(model);
    const double clientSeconds = corvel::bench::median(client);
    state.counters["deltas_per_s"] = kHostDeltas / modelSeconds;
    state.counters["client_deltas_per_s"] = kHostDeltas / clientSeconds;
    state.counters["ratio"] = modelSeconds / clientSeconds;
    state.counters["load_1min"] = corvel::bench::loadAverage();
    s.model->runtime()->disconnect().waitForFinished();
}
BENCHMARK(BM_HostTurnOfTenThousandDeltas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return corvel::bench::runBenchmarks(argc, argv);
}
