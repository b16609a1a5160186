// Redaction of output that holds no secret, against a plain memmem scan for
// the same values over the same bytes: byte redaction (chunks of shell
// output) and text redaction (everything shown or stored).

#include "core/secrets/SecretReference.h"

#include <benchmark/benchmark.h>

#include <QtCore/QRandomGenerator>

#include <cstring>

using namespace corvel;

namespace {

// Fixed random seeds produce the same secrets and the same log-like data for every benchmark, so
// the three work on equal input for equal arguments. That input is built before the timed loops,
// which then only scan or redact it. sizes() supplies the arguments: range(0) is the data size in
// bytes and range(1) the number of secrets.
QList<NamedSecret> secrets(int count)
{
    QRandomGenerator random(42);
    QList<NamedSecret> out;
    for (int i = 0; i < count; ++i) {
        QString value = QStringLiteral("tok_");
        for (int k = 0; k < 28; ++k)
            value += QChar(u'a' + char16_t(random.bounded(26)));
        out.append({ QStringLiteral("secret-%1").arg(i), value });
    }
    return out;
}

// Log-like ASCII output: words, numbers, paths, line breaks.
QByteArray output(qsizetype size)
{
    QRandomGenerator random(7);
    // "tok" and "tok_" match the start of every secret without completing one, so a search also
    // meets false starts.
    static const char *words[] = { "build", "src/core/file.cpp", "warning:", "ok", "12345", "-- ", "test", "passed",
                                   "compile", "linking", "[100%]", "error?", "tok", "tok_", "secret" };
    QByteArray out;
    // The longest step adds 18 bytes (a 17-character word and a separator), so the loop ends at
    // size + 17 at most and never outgrows this reserve.
    out.reserve(size + 32);
    while (out.size() < size) {
        out += words[random.bounded(int(std::size(words)))];
        out += random.bounded(8) == 0 ? '\n' : ' ';
    }
    out.truncate(size);
    return out;
}

// Makes one pass over the data per value. The |= has no short circuit, so every value is searched
// for even after a hit.
void memmemScan(const QByteArray &data, const QList<QByteArray> &values, benchmark::State &state)
{
    bool found = false;
    for (const QByteArray &v : values)
        found |= memmem(data.constData(), size_t(data.size()), v.constData(), size_t(v.size())) != nullptr;
    benchmark::DoNotOptimize(found);
}

void BM_MemmemBaseline(benchmark::State &state)
{
    const QByteArray data = output(state.range(0));
    QList<QByteArray> values;
    for (const NamedSecret &s : secrets(int(state.range(1))))
        values.append(s.value.toUtf8());
    for (auto _ : state)
        memmemScan(data, values, state);
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_RedactData(benchmark::State &state)
{
    const QByteArray data = output(state.range(0));
    const QList<NamedSecret> pairs = secrets(int(state.range(1)));
    for (auto _ : state) {
        QByteArray out = SecretReference::redactData(data, pairs);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_RedactText(benchmark::State &state)
{
    const QString text = QString::fromUtf8(output(state.range(0)));
    const QList<NamedSecret> pairs = secrets(int(state.range(1)));
    for (auto _ : state) {
        QString out = SecretReference::redacted(text, pairs);
        benchmark::DoNotOptimize(out);
    }
    // The text is pure ASCII, so its UTF-16 length equals the byte count and the throughput
    // compares directly with the byte benchmarks.
    state.SetBytesProcessed(state.iterations() * text.size());
}

// Two sizes (4 KiB and 1 MiB) times three counts give six cases per benchmark.
void sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t size : { int64_t(4096), int64_t(1) << 20 })
        for (int64_t count : { 1, 50, 500 })
            b->Args({ size, count });
}

} // namespace

BENCHMARK(BM_MemmemBaseline)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedactData)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedactText)->Apply(sizes)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
