// Opening a long chat history (1,000 chats, about 16 MB): the store's
// opening against the least any opening must do on one thread, reading the
// file, parsing it and decoding its records (the store shares a long
// history's chats among threads: its wall time can be the lower, its
// processor time, of all threads, not); the memory the opening takes at its peak beside
// that least; and what the first save after the opening costs, beside a
// later save and a save that encodes every message.

#include "BenchSupport.h"

#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>

using namespace corvel;
using namespace corvel::bench;

namespace {

struct LongHistory
{
    ManualClock clock;
    QString folder;
    QList<std::pair<Uuid, Uuid>> replies; // thread, last message
    double fileMB = 0;

    QString file() const { return folder + QStringLiteral("/conversations.json"); }
};

LongHistory &longHistory()
{
    static LongHistory *h = [] {
        auto *h = new LongHistory;
        h->folder = PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
        const ConversationState state = chatHistory(h->clock, Uuid::create().text(), 1000, 13);
        for (const ChatThread &thread : state.threads)
            h->replies.append({ thread.id, thread.messages.last().id });
        const QByteArray bytes = conversation_detail::encodeState(state);
        files::writeAtomically(h->file(), bytes);
        h->fileMB = double(bytes.size()) / 1e6;
        return h;
    }();
    return *h;
}

// What every opening does whatever its design.
ConversationState readAndDecode(const QString &path)
{
    return ConversationState::decode(json::parse(files::readFile(path)));
}

long statusKB(const char *field)
{
    long value = -1;
    if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0 && std::sscanf(line + n, " %ld", &value) == 1)
                break;
        std::fclose(f);
    }
    return value;
}

// How far resident memory rises above where it stood while `work` runs.
double peakRiseMB(const std::function<void()> &work)
{
    ::malloc_trim(0);
    // Starts the high-water mark again from the present.
    if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const long before = statusKB("VmRSS:");
    work();
    return double(statusKB("VmHWM:") - before) / 1024.0;
}

struct Timed
{
    double wallMs = 0;
    double cpuMs = 0;
};

Timed timed(const std::function<void()> &work)
{
    using Clock = std::chrono::steady_clock;
    const auto wall = Clock::now();
    // The whole process's: a long history is read on several threads.
    const auto cpu = processCpuTime();
    work();
    return { std::chrono::duration<double, std::milli>(Clock::now() - wall).count(),
             std::chrono::duration<double, std::milli>(processCpuTime() - cpu).count() };
}

// Both in one loop, alternating, so that the machine's moods fall on both
// alike; the ratios are the figures to watch.
void BM_OpenOverBaseline(benchmark::State &state)
{
    LongHistory &h = longHistory();
    std::vector<double> storeWall, storeCpu, baseWall, baseCpu;
    for (auto _ : state) {
        std::shared_ptr<ConversationStore> store;
        const Timed opened = timed([&] { store = ConversationStore::open(h.folder, { &h.clock, std::nullopt }); });
        store.reset();
        ConversationState decoded;
        const Timed read = timed([&] { decoded = readAndDecode(h.file()); });
        storeWall.push_back(opened.wallMs);
        storeCpu.push_back(opened.cpuMs);
        baseWall.push_back(read.wallMs);
        baseCpu.push_back(read.cpuMs);
    }
    state.counters["store_ms"] = median(storeWall);
    state.counters["baseline_ms"] = median(baseWall);
    state.counters["ratio"] = median(storeWall) / median(baseWall);
    state.counters["store_cpu_ms"] = median(storeCpu);
    state.counters["baseline_cpu_ms"] = median(baseCpu);
    state.counters["cpu_ratio"] = median(storeCpu) / median(baseCpu);
    state.counters["file_MB"] = h.fileMB;
    state.counters["load_1min"] = loadAverage();
}

void BM_OpenPeakMemory(benchmark::State &state)
{
    LongHistory &h = longHistory();
    std::vector<double> store, baseline;
    for (auto _ : state) {
        store.push_back(peakRiseMB([&] { ConversationStore::open(h.folder, { &h.clock, std::nullopt }); }));
        baseline.push_back(peakRiseMB([&] { readAndDecode(h.file()); }));
    }
    state.counters["store_peak_MB"] = median(store);
    state.counters["baseline_peak_MB"] = median(baseline);
    state.counters["ratio"] = median(store) / median(baseline);
    state.counters["file_MB"] = h.fileMB;
}

// The first save after an opening copies what the file holds unchanged, as
// later saves do; a save that has nothing to copy from encodes it all.
void BM_FirstSaveAfterOpen(benchmark::State &state)
{
    LongHistory &h = longHistory();
    std::vector<double> first, second, cold;
    int counter = 0;
    for (auto _ : state) {
        auto store = ConversationStore::open(h.folder, { &h.clock, std::nullopt });
        const auto change = [&] {
            const auto &[thread, message] = h.replies[counter % h.replies.size()];
            store->setMessageText(thread, message, chatMessageText(counter++));
        };
        // setMessageText leaves the write to the debounce: flush() is the save.
        change();
        first.push_back(timed([&] { store->flush(); }).wallMs);
        change();
        second.push_back(timed([&] { store->flush(); }).wallMs);
        const ConversationState decoded = readAndDecode(h.file());
        cold.push_back(timed([&] {
                           files::writeAtomically(h.folder + QStringLiteral("/cold.json"),
                                                  conversation_detail::encodeState(decoded));
                       }).wallMs);
    }
    state.counters["first_save_ms"] = median(first);
    state.counters["later_save_ms"] = median(second);
    state.counters["encode_all_save_ms"] = median(cold);
    state.counters["first_over_later"] = median(first) / median(second);
    state.counters["load_1min"] = loadAverage();
}

} // namespace

BENCHMARK(BM_OpenPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenOverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
BENCHMARK(BM_FirstSaveAfterOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [] { longHistory(); }, [] { files::removeAll(longHistory().folder); });
}
