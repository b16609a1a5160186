// Saving a long chat history: the store's whole-document save against the
// least any save must do, writing the same bytes with write, fsync and rename.

#include "BenchSupport.h"

#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::bench;

namespace {

struct History
{
    ManualClock clock;
    QString folder;
    std::shared_ptr<ConversationStore> store;
    QList<std::pair<Uuid, Uuid>> replies; // thread, last message
    QString baselinePath;
    int counter = 0;
};

History &history()
{
    static History *h = [] {
        auto *h = new History;
        h->folder = PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
        const ConversationState state = chatHistory(h->clock, Uuid::create().text());
        for (const ChatThread &thread : state.threads)
            h->replies.append({ thread.id, thread.messages.last().id });
        files::writeAtomically(h->folder + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));
        h->store = ConversationStore::open(h->folder, { &h->clock, std::nullopt });
        h->baselinePath = h->folder + QStringLiteral("/baseline.json");
        return h;
    }();
    return *h;
}

// One streamed change to one reply, then the whole history written at once.
void storeSave(History &h)
{
    const auto &[thread, message] = h.replies[h.counter % h.replies.size()];
    h.store->setMessageText(thread, message, chatMessageText(h.counter++));
    h.store->flush();
}

void baselineWrite(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0)
            std::abort();
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        std::abort();
}

QByteArray currentFile(const History &h)
{
    return files::readFile(h.store->filePath());
}

void BM_StoreSave(benchmark::State &state)
{
    History &h = history();
    for (auto _ : state)
        storeSave(h);
    state.SetBytesProcessed(state.iterations() * currentFile(h).size());
}

void BM_BaselineWriteFsyncRename(benchmark::State &state)
{
    History &h = history();
    const QByteArray bytes = currentFile(h);
    for (auto _ : state)
        baselineWrite(h.baselinePath, bytes);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// A save with nothing cached: every message encoded again (the first save
// after opening).
void BM_ColdSave(benchmark::State &state)
{
    History &h = history();
    ConversationState doc = ConversationState::decode(json::parse(currentFile(h)));
    for (auto _ : state)
        files::writeAtomically(h.baselinePath, conversation_detail::encodeState(doc));
    state.SetBytesProcessed(state.iterations() * currentFile(h).size());
}

// Both in one loop, alternating, so that the disk's moods fall on both alike;
// the ratio is the figure to watch.
void BM_StoreSaveOverBaseline(benchmark::State &state)
{
    History &h = history();
    using Clock = std::chrono::steady_clock;
    Clock::duration storeTime{}, baselineTime{};
    for (auto _ : state) {
        const auto a = Clock::now();
        storeSave(h);
        const auto b = Clock::now();
        const QByteArray bytes = currentFile(h);
        const auto c = Clock::now();
        baselineWrite(h.baselinePath, bytes);
        const auto d = Clock::now();
        storeTime += b - a;
        baselineTime += d - c;
    }
    const double store = std::chrono::duration<double, std::milli>(storeTime).count() / double(state.iterations());
    const double baseline = std::chrono::duration<double, std::milli>(baselineTime).count() / double(state.iterations());
    state.counters["store_ms"] = store;
    state.counters["baseline_ms"] = baseline;
    state.counters["ratio"] = store / baseline;
    state.counters["file_MB"] = double(currentFile(h).size()) / 1e6;
}

} // namespace

BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BaselineWriteFsyncRename)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ColdSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StoreSaveOverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100)->Repetitions(3);

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv, [] { history(); }, [] {
        History &h = history();
        h.store.reset();
        files::removeAll(h.folder);
    });
}
