// A 3 MB capture through ProcessGroupRunner beside cat of the same bytes
// through a plain pipe.

#include "agent/ProcessGroupRunner.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both benchmarks let /bin/cat copy one shared temporary file into a pipe and collect the bytes in
// memory, one through runSync and the other with its own pipe, spawn and read calls. The file is
// created by the first call of sourceFile(), which each benchmark makes before its timed loop, so
// writing it is not measured. A capture whose length differs from kBytes is reported as an error,
// so a truncated run cannot pass for a fast one.
constexpr qint64 kBytes = 3 * 1024 * 1024;

const QString &sourceFile()
{
    static const QString path = [] {
        // mkstemp replaces the six X characters in place, so after the call this array holds the
        // real file name.
        QByteArray pattern = QFile::encodeName(corvel::PrivateTemp::base()) + "/bench-3mb-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        const QByteArray bytes(kBytes, 'x');
        [[maybe_unused]] auto n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        ::close(fd);
        std::atexit([] { ::unlink(QFile::encodeName(sourceFile()).constData()); });
        return QFile::decodeName(pattern);
    }();
    return path;
}

void BM_ProcessGroupRunnerCapture(benchmark::State &state)
{
    corvel::ProcessGroupRunner::Options o;
    o.executable = QStringLiteral("/bin/cat");
    o.arguments = { sourceFile() };
    o.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    o.stdoutCap = kBytes;
    for (auto _ : state) {
        const auto out = corvel::ProcessGroupRunner::runSync(o);
        if (out.stdout.size() != kBytes)
            state.SkipWithError("short capture");
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
// Wall-clock time is used because cat's work is done in another process, whose processor time is
// not counted in this one's.
BENCHMARK(BM_ProcessGroupRunnerCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatThroughPipe(benchmark::State &state)
{
    const QByteArray file = sourceFile().toLocal8Bit();
    QByteArray buffer(65536, Qt::Uninitialized);
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0)
            state.SkipWithError("pipe");
        // Spawned the way the runner spawns, so the comparison is of the capture.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in this order in the child: the write end must become stdout before both
        // original descriptors are closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        char *argv[] = { const_cast<char *>("/bin/cat"), const_cast<char *>(file.constData()), nullptr };
        pid_t pid = 0;
        ::posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        QByteArray captured;
        // Room for the whole file up front keeps reallocation out of the measured loop.
        captured.reserve(kBytes);
        ssize_t n;
        // read returns 0 only once no write end is open, which is why the parent closes its own
        // copy first; otherwise this loop would block after cat exits.
        while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0)
            captured.append(buffer.constData(), n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (captured.size() != kBytes)
            state.SkipWithError("short capture");
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_CatThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
