// How long a chat switch holds the main thread, with a 12 MB history of
// 10,000 messages: the model's switch (the write runs on the store's queue)
// against the same switch written on the main thread, as it was done before.
// A 1 ms timer ticks on the main thread while each switch runs; the stall is
// the longest gap between ticks.

#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>

using namespace corvel;

namespace {

constexpr int kThreads = 20;
constexpr int kMessagesPerThread = 500;

QString longMessage(int n)
{
    QString s = QStringLiteral("Message %1: the build fails in src/core/json/Json.cpp with \"expected ';'\".\n").arg(n);
    while (s.size() < 1000)
        s += QStringLiteral("    auto value = parse(bytes); // résumé of step %1, naïve café\n").arg(n);
    return s;
}

struct Window
{
    ManualClock clock;
    QString folder;
    PreferenceStore prefs{ QString() };
    std::unique_ptr<CorvelModel> model;
    ProjectID project = Uuid::create();
    QList<Uuid> threads;
    int next = 0;

    Uuid nextThread() { return threads[next++ % threads.size()]; }
};

Window &window()
{
    static Window *w = [] {
        auto *w = new Window;
        w->folder = PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
        ConversationState state;
        int n = 0;
        for (int t = 0; t < kThreads; ++t) {
            ChatThread thread;
            thread.id = Uuid::create();
            thread.projectID = w->project.text();
            thread.title = QStringLiteral("Chat %1").arg(t + 1);
            thread.createdAt = w->clock.now();
            thread.updatedAt = w->clock.now();
            for (int m = 0; m < kMessagesPerThread; ++m)
                thread.messages.append(ChatMessage(Uuid::create(),
                                                   m % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                   longMessage(n++), w->clock.now()));
            w->threads.append(thread.id);
            state.threads.insert(thread.id.text(), thread);
        }
        files::writeAtomically(w->folder + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));
        CorvelModelStores stores = CorvelModelStores::forDirectory(w->folder);
        stores.conversationStore = ConversationStore::open(w->folder, { &w->clock, std::nullopt });
        w->model = std::make_unique<CorvelModel>(std::move(stores), CorvelModelEnvironment{ &w->prefs, &w->clock });
        w->model->setSelectedID(w->project);
        // The first save encodes every message; later ones reuse what did not change.
        w->model->conversationStore()->setActiveThread(w->nextThread());
        w->model->refreshChat();
        return w;
    }();
    return *w;
}

// Runs `start`, which calls `done` when the switch has ended, with the timer
// ticking; returns the longest stretch the main thread did not tick, in ms.
double longestStall(const std::function<void(std::function<void()>)> &start)
{
    QEventLoop loop;
    QElapsedTimer elapsed;
    qint64 last = 0;
    qint64 longest = 0;
    const auto tick = [&] {
        const qint64 now = elapsed.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    };
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, &loop, tick);
    bool finished = false;
    elapsed.start();
    timer.start();
    QTimer::singleShot(0, &loop, [&] {
        start([&] {
            finished = true;
            tick();
            loop.quit();
        });
    });
    if (!finished)
        loop.exec();
    timer.stop();
    // The 1 ms the timer waits on purpose is no stall.
    return std::max(0.0, double(longest) / 1e6 - 1.0);
}

double queuedSwitch(Window &w)
{
    std::optional<QCoro::Task<void>> running;
    return longestStall([&](std::function<void()> done) {
        running.emplace([](CorvelModel &model, Uuid chat, std::function<void()> done) -> QCoro::Task<void> {
            co_await model.openThreadID(chat, CommandOrigin::Menu);
            done();
        }(*w.model, w.nextThread(), std::move(done)));
    });
}

double mainThreadSwitch(Window &w)
{
    return longestStall([&](std::function<void()> done) {
        w.model->conversationStore()->setActiveThread(w.nextThread());
        w.model->refreshChat();
        done();
    });
}

void report(benchmark::State &state, const std::vector<double> &stalls)
{
    std::vector<double> sorted = stalls;
    std::sort(sorted.begin(), sorted.end());
    state.counters["stall_max_ms"] = sorted.back();
    state.counters["stall_median_ms"] = sorted[sorted.size() / 2];
}

void BM_ChatSwitchQueuedWrite(benchmark::State &state)
{
    Window &w = window();
    std::vector<double> stalls;
    for (auto _ : state)
        stalls.push_back(queuedSwitch(w));
    report(state, stalls);
}

void BM_ChatSwitchMainThreadWrite(benchmark::State &state)
{
    Window &w = window();
    std::vector<double> stalls;
    for (auto _ : state)
        stalls.push_back(mainThreadSwitch(w));
    report(state, stalls);
}

// Both in one loop, alternating, so the disk's moods fall on both alike.
void BM_ChatSwitchStallRatio(benchmark::State &state)
{
    Window &w = window();
    double queued = 0, mainThread = 0;
    for (auto _ : state) {
        queued = std::max(queued, queuedSwitch(w));
        mainThread = std::max(mainThread, mainThreadSwitch(w));
    }
    state.counters["queued_max_stall_ms"] = queued;
    state.counters["main_thread_max_stall_ms"] = mainThread;
    state.counters["ratio"] = queued / mainThread;
}

} // namespace

BENCHMARK(BM_ChatSwitchQueuedWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_ChatSwitchMainThreadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_ChatSwitchStallRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    window();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Window &w = window();
    w.model.reset();
    files::removeAll(w.folder);
    return 0;
}
