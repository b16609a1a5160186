// A shell's output read from a real pipe: "cat" of a large file framed into
// lines with 0, 10 and 100 secret values hidden, against the same bytes read
// through a plain pipe and thrown away. The framing case is the reader
// thread's work; the panel case adds the main thread's share on the same
// thread (each batch made into the panel's lines, redacted and evicted), as
// if the main thread took every batch at once. The bytes per run are set with
// CORVEL_SHELL_BENCH_MIB (1024 for the full gigabyte).

#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/secrets/SecretTextRedactor.h"
#include "core/terminal/ShellOutputFramer.h"
#include "core/util/PrivateTemp.h"
#include "model/ProjectTerminalSession.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

#include <unistd.h>

using namespace corvel;

namespace {

qint64 shellBenchBytes()
{
    const QByteArray mib = qgetenv("CORVEL_SHELL_BENCH_MIB");
    return (mib.isEmpty() ? 256 : mib.toLongLong()) * 1024 * 1024;
}

// Build-log-like lines written once into the private temporary folder.
// The folder goes when the program ends.
struct ShellBenchFolder
{
    QString path = PrivateTemp::makeFolder(QStringLiteral("corvel-shell-bench-"));
    ~ShellBenchFolder() { QDir(path).removeRecursively(); }
};

const QString &shellBenchFile()
{
    static const ShellBenchFolder folder;
    static const QString path = [] {
        const QString file = folder.path + QStringLiteral("/output.txt");
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            std::abort();
        QRandomGenerator random(11);
        static const char *words[] = { "build", "src/core/file.cpp", "warning:", "ok", "12345", "[100%]", "tok_",
                                       "linking", "test", "passed" };
        QByteArray block;
        while (block.size() < (1 << 20)) {
            block += words[random.bounded(int(std::size(words)))];
            block += random.bounded(10) == 0 ? '\n' : ' ';
        }
        for (qint64 written = 0; written < shellBenchBytes(); written += block.size())
            out.write(block);
        return file;
    }();
    return path;
}

QList<NamedSecret> shellBenchSecrets(int count)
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

// Runs cat on the file and hands every read to sink.
template<typename Sink>
qint64 shellBenchCat(Sink &&sink)
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/cat");
    o.arguments = { shellBenchFile() };
    o.stdoutMode = StreamMode::Pipe;
    o.stderrMode = StreamMode::Null;
    auto child = ChildProcess::spawn(o);
    UniqueFd fd = child->takeStdout();
    QByteArray chunk(65536, Qt::Uninitialized);
    qint64 total = 0;
    for (ssize_t n; (n = ::read(fd.get(), chunk.data(), size_t(chunk.size()))) > 0;) {
        total += n;
        sink(QByteArray(chunk.constData(), n));
    }
    child->waitFor(-1);
    return total;
}

void BM_PlainPipe(benchmark::State &state)
{
    shellBenchFile();
    for (auto _ : state) {
        const qint64 total = shellBenchCat([](const QByteArray &bytes) { benchmark::DoNotOptimize(bytes.data()); });
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}

void BM_ShellFraming(benchmark::State &state)
{
    shellBenchFile();
    const QList<NamedSecret> secrets = shellBenchSecrets(int(state.range(0)));
    for (auto _ : state) {
        ShellOutputFramer framer;
        framer.setRedactSnapshot(secrets);
        qint64 lines = 0;
        const qint64 total = shellBenchCat([&](const QByteArray &bytes) {
            // The main thread's share: taking each batch as it is asked for.
            if (framer.frame(bytes, TerminalLineKind::output)) {
                ShellOutputBatch batch = framer.takeDelivery();
                lines += batch.size();
                framer.recycle(std::move(batch));
            }
        });
        benchmark::DoNotOptimize(lines);
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}

void BM_ShellPanel(benchmark::State &state)
{
    shellBenchFile();
    const QList<NamedSecret> secrets = shellBenchSecrets(int(state.range(0)));
    for (auto _ : state) {
        // The hooks as the model installs them: the pairs, and a redactor
        // prepared once per batch.
        ProjectTerminalSession session;
        session.redactionSecretsProvider = [&secrets]() -> std::optional<QList<NamedSecret>> { return secrets; };
        session.outputBatchRedactor = [&secrets]() -> std::function<QString(const QString &)> {
            return [redactor = std::make_shared<const SecretTextRedactor>(secrets)](const QString &text) {
                return (*redactor)(text);
            };
        };
        ShellOutputFramer &framer = *session.framer();
        const qint64 total = shellBenchCat([&](const QByteArray &bytes) {
            if (framer.frame(bytes, TerminalLineKind::output)) {
                session.refreshRedactionSnapshot();
                ShellOutputBatch batch = framer.takeDelivery();
                session.appendFramedBatch(batch);
                framer.recycle(std::move(batch));
            }
        });
        benchmark::DoNotOptimize(session.lines().size());
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}

} // namespace

BENCHMARK(BM_PlainPipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellFraming)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellPanel)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
