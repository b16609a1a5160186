// Frame splitting of the host's output and parsing of its streamed deltas,
// each beside a baseline that does the same work in the plainest way.

#include "agent/MSPEvents.h"
#include "agent/MSPFrame.h"

#include <benchmark/benchmark.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <cstring>
#include <random>

using namespace corvel;

namespace {

constexpr qsizetype kStreamBytes = 64ll * 1024 * 1024;
constexpr qsizetype kChunk = 64 * 1024; // what one read of the pipe gives

QByteArray deltaFrame(int i, int textLength)
{
    return QByteArray(R"({"jsonrpc":"2.0","method":"item/delta","params":{"sessionId":"session-1","itemId":"item-)")
        + QByteArray::number(i % 17) + R"(","field":"text","delta":")" + QByteArray(textLength, 'w') + "\"}}";
}

// Mostly small deltas, some item updates of a few KiB, a rare large tool output.
const QByteArray &mixedStream()
{
    static const QByteArray stream = [] {
        std::mt19937 random(7);
        QByteArray s;
        s.reserve(kStreamBytes + 1024 * 1024);
        int i = 0;
        while (s.size() < kStreamBytes) {
            const int pick = int(random() % 1000);
            if (pick < 900)
                s += deltaFrame(i, 8 + int(random() % 80));
            else if (pick < 995)
                s += R"({"jsonrpc":"2.0","method":"item/updated","params":{"item":{"itemId":"x","text":")"
                    + QByteArray(2000 + int(random() % 4000), 't') + "\"}}}";
            else
                s += R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) + R"(,"result":{"visibleOutput":")"
                    + QByteArray(200000, 'o') + "\"}}";
            s += (i % 3 == 0) ? "\r\n" : "\n";
            ++i;
        }
        return s;
    }();
    return stream;
}

void BM_FrameDecoderSplit(benchmark::State &state)
{
    const QByteArray &stream = mixedStream();
    qint64 frames = 0;
    for (auto _ : state) {
        MSPFrameDecoder decoder;
        for (qsizetype at = 0; at < stream.size(); at += kChunk) {
            auto r = decoder.feed(QByteArrayView(stream.constData() + at, std::min(kChunk, stream.size() - at)));
            frames += r.frames.size();
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// The baseline: memchr over the same chunks, a copy of every line, and the
// unterminated tail carried to the next chunk; no limits, no CR handling.
void BM_BareMemchrSplit(benchmark::State &state)
{
    const QByteArray &stream = mixedStream();
    qint64 frames = 0;
    for (auto _ : state) {
        QByteArray tail;
        for (qsizetype at = 0; at < stream.size(); at += kChunk) {
            const char *p = stream.constData() + at;
            const qsizetype n = std::min(kChunk, stream.size() - at);
            QList<QByteArray> lines;
            qsizetype pos = 0;
            while (const void *lf = std::memchr(p + pos, '\n', size_t(n - pos))) {
                const qsizetype end = static_cast<const char *>(lf) - p;
                if (!tail.isEmpty()) {
                    tail.append(p + pos, end - pos);
                    lines.append(tail);
                    tail.clear();
                } else {
                    lines.append(QByteArray(p + pos, end - pos));
                }
                pos = end + 1;
            }
            tail.append(p + pos, n - pos);
            frames += lines.size();
            benchmark::DoNotOptimize(lines);
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

QList<QByteArray> deltaFrames()
{
    QList<QByteArray> frames;
    for (int i = 0; i < 20000; ++i)
        frames.append(deltaFrame(i, 8 + i % 120));
    return frames;
}

qint64 totalBytes(const QList<QByteArray> &frames)
{
    qint64 n = 0;
    for (const auto &f : frames)
        n += f.size();
    return n;
}

// What routing does with each notification: strict UTF-8 and JSON, the
// payload text, and the typed delta parsed once.
void BM_ItemDeltaToTypedEvent(benchmark::State &state)
{
    const QList<QByteArray> frames = deltaFrames();
    for (auto _ : state) {
        for (const auto &frame : frames) {
            Json message = MSPFrameDecoder::decodeJSON(frame);
            const QString method = QString::fromStdString(message["method"].get<std::string>());
            const MSPEvent event = MSPEvent::fromMessage(method, message, frame);
            benchmark::DoNotOptimize(event.itemDelta());
        }
    }
    state.SetItemsProcessed(state.iterations() * frames.size());
    state.SetBytesProcessed(state.iterations() * totalBytes(frames));
}

// The baseline: the same bytes through the JSON reader alone.
void BM_ItemDeltaJsonParseOnly(benchmark::State &state)
{
    const QList<QByteArray> frames = deltaFrames();
    for (auto _ : state) {
        for (const auto &frame : frames) {
            Json message = Json::parse(frame.begin(), frame.end());
            benchmark::DoNotOptimize(message);
        }
    }
    state.SetItemsProcessed(state.iterations() * frames.size());
    state.SetBytesProcessed(state.iterations() * totalBytes(frames));
}

} // namespace

BENCHMARK(BM_FrameDecoderSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMemchrSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemDeltaToTypedEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemDeltaJsonParseOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
