// Saving a long chat history: the store's whole-document save against the
// least any save must do, writing the same bytes with write, fsync and rename;
// and what one streamed reply costs on disk, on a long history against a
// short one that is written as often as it changes.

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

// A store as the window opens it (every write on its queue), on a history
// of about `megabytes` MB in 20 chats.
struct ReplyHistory
{
    explicit ReplyHistory(double megabytes)
    {
        folder = PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
        const ConversationState state = chatHistory(clock, Uuid::create().text(), 20, std::max(2, int(megabytes * 500 / 12)));
        thread = Uuid::parse(state.threads.firstKey()).value();
        files::writeAtomically(folder + QStringLiteral("/conversations.json"), conversation_detail::encodeState(state));
        store = ConversationStore::open(folder, { &clock, std::nullopt, true });
    }
    ~ReplyHistory()
    {
        store->waitForWriteQueue();
        store.reset();
        files::removeAll(folder);
    }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        store->waitForWriteQueue();
    }

    ManualClock clock;
    QString folder;
    std::shared_ptr<ConversationStore> store;
    Uuid thread;
};

// One reply of 15 seconds as the window stores it: the user's message on
// disk before the turn starts, the reply row, 300 deltas 50 ms apart with a
// to-do update every 3 seconds, and the settled turn. The bytes it wrote.
qint64 streamedReply(ReplyHistory &h)
{
    ConversationStore &store = *h.store;
    const qint64 before = store.bytesWritten();
    store.appendToThread(h.thread, ChatMessage::Role::User, QStringLiteral("go on"));
    store.flushQueued().waitForFinished();
    const ChatMessage reply = store.appendToThread(h.thread, ChatMessage::Role::Assistant, QString());
    const QList<StoredPlanStep> steps{ { QStringLiteral("Read"), QStringLiteral("completed"), std::nullopt },
                                       { QStringLiteral("Write"), QStringLiteral("in_progress"), std::nullopt } };
    QString text;
    for (int i = 0; i < 300; ++i) {
        text += QStringLiteral("abcdefghij klmnopqr ");
        store.setMessageText(h.thread, reply.id, text);
        if (i % 60 == 59)
            store.setReportedPlanSteps(steps, h.thread);
        h.advance(std::chrono::milliseconds(50));
    }
    store.setTurnSteps(h.thread, reply.id, {}, 15000);
    store.flushInBackground();
    store.waitForWriteQueue();
    // Whatever was still spaced out falls due; nothing is left unsaved.
    h.advance(std::chrono::seconds(15));
    if (store.saveStatus().pendingChanges)
        std::abort();
    return store.bytesWritten() - before;
}

void BM_WritesPerStreamedReply(benchmark::State &state)
{
    ReplyHistory longHistory(double(state.range(0)));
    ReplyHistory shortHistory(0.5);
    std::vector<double> longBytes, shortBytes;
    for (auto _ : state) {
        longBytes.push_back(double(streamedReply(longHistory)));
        shortBytes.push_back(double(streamedReply(shortHistory)));
    }
    const auto fileSize = [](ReplyHistory &h) { return double(files::readFile(h.store->filePath()).size()); };
    const double writes = median(longBytes) / fileSize(longHistory);
    const double shortWrites = median(shortBytes) / fileSize(shortHistory);
    state.counters["history_MB"] = fileSize(longHistory) / 1e6;
    state.counters["MB_written_per_reply"] = median(longBytes) / 1e6;
    state.counters["writes_per_reply"] = writes;
    state.counters["short_history_writes_per_reply"] = shortWrites;
    state.counters["ratio"] = writes / shortWrites;
    state.counters["load_1min"] = loadAverage();
}

} // namespace

BENCHMARK(BM_WritesPerStreamedReply)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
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
