// Launch, handshake and model list of the fake agent host through
// RuntimeService (then its shutdown), beside a bare fork, exec and wait of
// the same executable.

#include "BenchSupport.h"

#include "agent/RuntimeService.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvel::bench;

namespace {

// One benchmark takes a fresh RuntimeService through connect and disconnect in every iteration,
// blocking on each future, so nothing carries over between iterations. The other starts the same
// executable with --version and waits for it, which gives the cost of the process alone.
void BM_ConnectHandshakeModelList(benchmark::State &state)
{
    const QString exe = fakeMuseExecutable();
    const QMap<QString, QString> env = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    for (auto _ : state) {
        corvel::RuntimeService service;
        const auto list = service.connect(exe, std::nullopt, std::nullopt, env).result();
        benchmark::DoNotOptimize(list.models.size());
        // Waiting here counts the shutdown in the iteration and finishes it before the service is
        // destroyed.
        service.disconnect().waitForFinished();
    }
}
BENCHMARK(BM_ConnectHandshakeModelList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareForkExecWait(benchmark::State &state)
{
    // Converted before the fork, so the child only makes system calls on memory that is already
    // prepared.
    const QByteArray exe = fakeMuseExecutable().toLocal8Bit();
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child's stdout goes to /dev/null, which keeps its output out of the benchmark's
            // report.
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::execl(exe.constData(), exe.constData(), "--version", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_BareForkExecWait)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
