// How long a chat switch, and a send with its streamed reply, hold the main
// thread, with a 12 MB history of 10,000 messages: the model's (every write
// runs on the store's queue) against the same written on the main thread, as
// it was done before. A 1 ms timer ticks on the main thread while each runs;
// the stall is the longest gap between ticks. On a loaded machine that gap is
// mostly time the thread was not scheduled, so the main thread's own
// processor time within its longest busy gap is reported beside it (the
// `cpu_` counters), and the load with it. In a virtual machine whose host
// takes the processor away without reporting it as stolen time, even that
// clock runs on while the thread waits: a profiler's samples of the thread
// within the gap tell how much of it was work. A send is also measured
// against the same watch over the same window left idle (its floor: how late
// the system wakes a sleeping thread for its timer), turn by turn in one run.

#include "BenchSupport.h"
#include "LiveBenchModel.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#include <QCoro/QCoroTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include <time.h>

using namespace corvel;
using namespace corvel::bench;

namespace {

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
        // The chats belong to a registered project, as the application's do:
        // a chat of a project it does not know is refused.
        QDir().mkpath(w->folder + QStringLiteral("/project"));
        CorvelModelStores stores = CorvelModelStores::forDirectory(w->folder);
        const ProjectRecord record = stores.store->addProject(QStringLiteral("bench"), w->folder + QStringLiteral("/project")).result();
        w->project = record.id;
        const ConversationState state = chatHistory(w->clock, w->project.text());
        for (const ChatThread &thread : state.threads)
            w->threads.append(thread.id);
        files::writeAtomically(w->folder + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));
        stores.conversationStore = ConversationStore::open(w->folder, { &w->clock, std::nullopt });
        w->model = std::make_unique<CorvelModel>(std::move(stores), CorvelModelEnvironment{ &w->prefs, &w->clock });
        w->model->setProjects({ record });
        w->model->setSelectedID(w->project);
        // The first save encodes every message; later ones reuse what did not change.
        w->model->conversationStore()->setActiveThread(w->nextThread());
        w->model->refreshChat();
        return w;
    }();
    return *w;
}

// Runs `start`, which calls `done` when the switch has ended, under a stall
// watch; returns the main thread's longest stall meanwhile.
Stall longestStall(const std::function<void(std::function<void()>)> &start)
{
    QEventLoop loop;
    StallWatch watch;
    bool finished = false;
    watch.start();
    QTimer::singleShot(0, &loop, [&] {
        start([&] {
            finished = true;
            watch.tick();
            loop.quit();
        });
    });
    if (!finished)
        loop.exec();
    watch.stop();
    return watch.longest();
}

Stall queuedSwitch(Window &w)
{
    std::optional<QCoro::Task<void>> running;
    return longestStall([&](std::function<void()> done) {
        running.emplace([](CorvelModel &model, Uuid chat, std::function<void()> done) -> QCoro::Task<void> {
            // A refused switch still ends the wait, and the run says why.
            try {
                co_await model.openThreadID(chat, CommandOrigin::Menu);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "chat switch refused: %s\n", e.what());
                std::abort();
            }
            done();
        }(*w.model, w.nextThread(), std::move(done)));
    });
}

Stall mainThreadSwitch(Window &w)
{
    return longestStall([&](std::function<void()> done) {
        w.model->conversationStore()->setActiveThread(w.nextThread());
        w.model->refreshChat();
        done();
    });
}

void report(benchmark::State &state, const std::vector<Stall> &stalls)
{
    std::vector<double> wall, cpu;
    for (const Stall &s : stalls) {
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["stall_max_ms"] = wall.back();
    state.counters["stall_median_ms"] = wall[wall.size() / 2];
    state.counters["cpu_stall_max_ms"] = cpu.back();
    state.counters["cpu_stall_median_ms"] = cpu[cpu.size() / 2];
}

void BM_ChatSwitchQueuedWrite(benchmark::State &state)
{
    Window &w = window();
    std::vector<Stall> stalls;
    for (auto _ : state)
        stalls.push_back(queuedSwitch(w));
    report(state, stalls);
}

void BM_ChatSwitchMainThreadWrite(benchmark::State &state)
{
    Window &w = window();
    std::vector<Stall> stalls;
    for (auto _ : state)
        stalls.push_back(mainThreadSwitch(w));
    report(state, stalls);
}

// Both in one loop, alternating, so the disk's moods fall on both alike.
void BM_ChatSwitchStallRatio(benchmark::State &state)
{
    Window &w = window();
    Stall queued, mainThread;
    for (auto _ : state) {
        const Stall q = queuedSwitch(w);
        const Stall m = mainThreadSwitch(w);
        queued = { std::max(queued.wallMs, q.wallMs), std::max(queued.cpuMs, q.cpuMs) };
        mainThread = { std::max(mainThread.wallMs, m.wallMs), std::max(mainThread.cpuMs, m.cpuMs) };
    }
    state.counters["queued_max_stall_ms"] = queued.wallMs;
    state.counters["main_thread_max_stall_ms"] = mainThread.wallMs;
    state.counters["ratio"] = queued.wallMs / mainThread.wallMs;
    state.counters["cpu_queued_max_stall_ms"] = queued.cpuMs;
    state.counters["cpu_main_thread_max_stall_ms"] = mainThread.cpuMs;
    state.counters["cpu_ratio"] = queued.cpuMs / mainThread.cpuMs;
    state.counters["load_1min"] = loadAverage();
}

// A window on its own copy of the history whose agent is the fake host,
// streaming each reply as 150 deltas 20 ms apart with three to-do updates
// among them. The system clock drives it, as the application's does.
struct LiveWindow
{
    explicit LiveWindow(bool writeOnQueue)
    {
        folder = PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
        QDir().mkpath(folder + QStringLiteral("/project"));
        CorvelModelStores stores = CorvelModelStores::forDirectory(folder);
        const ProjectRecord record = stores.store->addProject(QStringLiteral("bench"), folder + QStringLiteral("/project")).result();
        const ConversationState state = chatHistory(Clock::system(), record.id.text());
        chat = Uuid::parse(state.threads.firstKey()).value();
        files::writeAtomically(folder + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));
        stores.conversationStore = ConversationStore::open(folder, { nullptr, std::nullopt, writeOnQueue });
        useFakeHost(prefs, folder, scenario());
        model = std::make_unique<CorvelModel>(std::move(stores), CorvelModelEnvironment{ &prefs, nullptr });
        model->setProjects({ record });
        model->setSelectedID(record.id);
        model->conversationStore()->setActiveThread(chat);
        model->refreshChat();
        model->setSecretRedaction(std::make_shared<ReadySecrets>());
        runToEnd(model->refreshRuntimeModels());
        if (!model->runtimeConnected())
            std::abort();
    }
    ~LiveWindow()
    {
        model->runtime()->disconnect().waitForFinished();
        model->conversationStore()->waitForWriteQueue();
        model.reset();
        files::removeAll(folder);
    }

    static QByteArray scenario()
    {
        const QByteArray todo = R"({"notify": "session/todoListChanged", "params": {"sessionId": "${params.sessionId}", "items": [{"text": "Read", "status": "completed"}, {"text": "Write", "status": "in_progress"}]}})";
        const QByteArray deltas = R"({"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "abcdefghij klmnopqr "}, "repeat": 50, "every": 0.02})";
        return R"({"on": {"turn/start": {"after": [
            {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
            )" + deltas + "," + todo + "," + deltas + "," + todo + "," + deltas + "," + todo + R"(,
            {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]}}})";
    }

    QString folder;
    PreferenceStore prefs{ QString() };
    std::unique_ptr<CorvelModel> model;
    Uuid chat;
};

struct SendFigures
{
    Stall stall;
    qint64 bytesWritten = 0;
};

// A send and its reply, from the send to the settled turn.
SendFigures sendAndReply(LiveWindow &w)
{
    const qint64 writtenBefore = w.model->conversationStore()->bytesWritten();
    std::optional<QCoro::Task<void>> running;
    const Stall stall = longestStall([&](std::function<void()> done) {
        running.emplace([](CorvelModel &model, std::function<void()> done) -> QCoro::Task<void> {
            auto sending = model.sendChatLive(QStringLiteral("go on"), ChatSendOptions{});
            const QString refused = co_await std::move(sending);
            if (!refused.isEmpty()) {
                std::fprintf(stderr, "send refused: %s\n", qPrintable(refused));
                std::abort();
            }
            while (model.liveTurnId() || model.liveTurnStarting())
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            done();
        }(*w.model, std::move(done)));
    });
    // What the reply costs on disk, once its writes have run.
    w.model->conversationStore()->flushQueued().waitForFinished();
    return { stall, w.model->conversationStore()->bytesWritten() - writtenBefore };
}

void BM_SendAndReplyQueuedWrite(benchmark::State &state)
{
    LiveWindow w(true);
    std::vector<Stall> stalls;
    for (auto _ : state)
        stalls.push_back(sendAndReply(w).stall);
    report(state, stalls);
    state.counters["load_1min"] = loadAverage();
}

void BM_SendAndReplyStallRatio(benchmark::State &state)
{
    LiveWindow queued(true);
    LiveWindow mainThread(false);
    std::vector<double> queuedStalls, mainThreadStalls, queuedCpu, mainThreadCpu, queuedBytes;
    for (auto _ : state) {
        const SendFigures q = sendAndReply(queued);
        const SendFigures m = sendAndReply(mainThread);
        queuedStalls.push_back(q.stall.wallMs);
        queuedCpu.push_back(q.stall.cpuMs);
        queuedBytes.push_back(double(q.bytesWritten));
        mainThreadStalls.push_back(m.stall.wallMs);
        mainThreadCpu.push_back(m.stall.cpuMs);
    }
    const double historyBytes = double(files::readFile(queued.model->conversationStore()->filePath()).size());
    state.counters["queued_max_stall_ms"] = maximum(queuedStalls);
    state.counters["queued_median_stall_ms"] = median(queuedStalls);
    state.counters["main_thread_max_stall_ms"] = maximum(mainThreadStalls);
    state.counters["ratio"] = maximum(queuedStalls) / maximum(mainThreadStalls);
    state.counters["cpu_queued_max_stall_ms"] = maximum(queuedCpu);
    state.counters["cpu_main_thread_max_stall_ms"] = maximum(mainThreadCpu);
    state.counters["queued_MB_written_per_reply"] = median(queuedBytes) / 1e6;
    state.counters["history_MB"] = historyBytes / 1e6;
    state.counters["load_1min"] = loadAverage();
}

// The floor under the send's figures: the same watch over the same window
// with nothing to do, for as long as the turn beside it took. Its gaps are
// the time the system takes to wake an idle thread for its 1 ms timer (and,
// in a virtual machine, the host's own delays), which no work on the main
// thread adds to or takes from.
Stall idleFor(std::chrono::milliseconds span)
{
    return longestStall([span](std::function<void()> done) {
        QTimer::singleShot(span, Qt::PreciseTimer, [done = std::move(done)] { done(); });
    });
}

void BM_SendAndReplyAgainstIdleLoop(benchmark::State &state)
{
    LiveWindow w(true);
    std::vector<double> sendStalls, idleStalls, sendCpu, idleCpu;
    for (auto _ : state) {
        QElapsedTimer turn;
        turn.start();
        const Stall send = sendAndReply(w).stall;
        const Stall idle = idleFor(std::chrono::milliseconds(turn.elapsed()));
        sendStalls.push_back(send.wallMs);
        sendCpu.push_back(send.cpuMs);
        idleStalls.push_back(idle.wallMs);
        idleCpu.push_back(idle.cpuMs);
    }
    state.counters["send_max_stall_ms"] = maximum(sendStalls);
    state.counters["send_median_stall_ms"] = median(sendStalls);
    state.counters["idle_max_stall_ms"] = maximum(idleStalls);
    state.counters["idle_median_stall_ms"] = median(idleStalls);
    state.counters["ratio"] = maximum(sendStalls) / maximum(idleStalls);
    state.counters["median_ratio"] = median(sendStalls) / median(idleStalls);
    state.counters["cpu_send_max_stall_ms"] = maximum(sendCpu);
    state.counters["cpu_idle_max_stall_ms"] = maximum(idleCpu);
    state.counters["load_1min"] = loadAverage();
}

} // namespace

BENCHMARK(BM_SendAndReplyAgainstIdleLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_SendAndReplyQueuedWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_SendAndReplyStallRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_ChatSwitchQueuedWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_ChatSwitchMainThreadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_ChatSwitchStallRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [] { window(); }, [] {
        Window &w = window();
        w.model.reset();
        files::removeAll(w.folder);
    });
}
