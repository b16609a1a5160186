// Connecting on demand up to a chat's ready agent session (launch,
// handshake, model list, adoption, session start and binding) through the
// model, beside a bare spawn of the same fake host with one request and its
// answer over pipes. A second baseline spawns the host bare and makes the
// same exchanges the connect makes (initialize; initialized and the model
// list; session/start and view/subscribe) from one thread: beside it, what
// is left is the connect's own hand-overs between threads and its work.
// Between the two, the same exchanges through the runtime service alone
// (no model, no registry, no environment of the user's toolchain) split
// that rest into the service's and client's share and the model's. A last
// baseline starts each bare host on another processor than the one before.

#include "BenchSupport.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Clock.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

using namespace corvel::bench;

namespace {

void BM_ConnectToReadySession(benchmark::State &state)
{
    const QString base = corvel::PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
    const QString project = base + QStringLiteral("/project");
    QDir().mkpath(project);
    const QString bin = base + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile::link(fakeMuseExecutable(), bin + QStringLiteral("/muse"));

    corvel::PreferenceStore prefs{ QString() };
    prefs.setString(QStringLiteral("corvel.museExecutable"), bin + QStringLiteral("/muse"));
    corvel::CorvelModelStores stores = corvel::CorvelModelStores::forDirectory(base);
    stores.conversationStore = corvel::ConversationStore::open(base);
    corvel::CorvelModel model(std::move(stores), corvel::CorvelModelEnvironment{ &prefs, nullptr });
    // As the application's model has: every launch is recorded in the host registry.
    model.setStoreDirectory(base);
    const corvel::ProjectRecord record = model.store()->addProject(QStringLiteral("bench"), project).result();
    model.setProjects({ record });
    model.setSelectedID(record.id);
    const corvel::Uuid chat = model.ensureMainThread()->id;

    for (auto _ : state) {
        runToEnd(model.refreshRuntimeModels());
        const corvel::ResolvedLiveSession session = runToEnd(model.resolveLiveSession(model.captureLiveTurnContext(false)));
        benchmark::DoNotOptimize(session.id.size());
        state.PauseTiming();
        model.runtime()->disconnect().waitForFinished();
        model.setRuntimeConnected(false);
        // Every round starts a fresh session rather than resuming the last.
        model.conversationStore()->setThreadSession(chat, std::nullopt, std::nullopt);
        state.ResumeTiming();
    }
    corvel::files::removeAll(base);
}
BENCHMARK(BM_ConnectToReadySession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServiceConnectAndSessionStart(benchmark::State &state)
{
    const QString exe = fakeMuseExecutable();
    const QString base = corvel::PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
    const QMap<QString, QString> environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    corvel::RuntimeService service;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service.connect(exe, std::nullopt, std::nullopt, environment).result().models.size());
        benchmark::DoNotOptimize(service.startSession(base, std::nullopt, QStringLiteral("default")).result().sessionId.size());
        state.PauseTiming();
        service.disconnect().waitForFinished();
        state.ResumeTiming();
    }
    corvel::files::removeAll(base);
}
BENCHMARK(BM_ServiceConnectAndSessionStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fake host spawned as the application spawns it, on pipes, from the
// calling thread, with nothing else of the application around it.
class BareHost
{
public:
    explicit BareHost(const QByteArray &exe)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char *argv[] = { const_cast<char *>(exe.constData()), const_cast<char *>("serve"), nullptr };
        ::posix_spawn(&m_pid, exe.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~BareHost()
    {
        ::close(m_in);
        ::close(m_out);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    void send(const QByteArray &lines) { (void)::write(m_in, lines.constData(), size_t(lines.size())); }
    // Reads up to the answer to request id; what comes before it (events,
    // other answers) is passed over.
    QByteArray answer(int id)
    {
        const QByteArray mark = "\"id\":" + QByteArray::number(id) + ',';
        for (;;) {
            const qsizetype feed = m_pending.indexOf('\n');
            if (feed >= 0) {
                QByteArray line = m_pending.left(feed);
                m_pending.remove(0, feed + 1);
                if (line.contains(mark) && (line.contains("\"result\"") || line.contains("\"error\"")))
                    return line;
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            m_pending.append(buffer, n);
        }
    }

private:
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_pending;
};

void BM_BareSpawnAndOneRoundTrip(benchmark::State &state)
{
    const QByteArray exe = fakeMuseExecutable().toLocal8Bit();
    const QByteArray request = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n";
    for (auto _ : state) {
        auto host = std::make_unique<BareHost>(exe);
        host->send(request);
        benchmark::DoNotOptimize(host->answer(1).size());
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareSpawnAndOneRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare round trip again, with the benchmark held on one processor and
// the hosts on others. With turns, each host starts on another processor
// than the one before it, as the connect's hosts do: in a tight loop the
// plain bare host starts where its predecessor has just warmed the caches,
// which the connect, whose threads keep other processors busy, seldom finds.
// Without turns, all hosts start on one other processor; that costs what
// the plain round trip costs, so moving between processors is not what the
// turns measure.
void BM_BareSpawnAndOneRoundTripOnAnotherProcessor(benchmark::State &state)
{
    const bool turns = state.range(0) != 0;
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        std::abort();
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            processors.push_back(cpu);
    if (processors.size() < 3) {
        state.SkipWithError("needs three processors");
        return;
    }
    // The benchmark stays on the first; the hosts take turns on the others.
    const auto pin = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    };
    pin(processors.front());
    const QByteArray exe = fakeMuseExecutable().toLocal8Bit();
    const QByteArray request = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n";
    size_t turn = 0;
    for (auto _ : state) {
        // A spawned process inherits the spawning thread's processors.
        pin(processors[turns ? 1 + turn++ % (processors.size() - 1) : 1]);
        auto host = std::make_unique<BareHost>(exe);
        pin(processors.front());
        host->send(request);
        benchmark::DoNotOptimize(host->answer(1).size());
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
    ::sched_setaffinity(0, sizeof allowed, &allowed);
}
BENCHMARK(BM_BareSpawnAndOneRoundTripOnAnotherProcessor)->ArgName("turns")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSpawnAndSessionStart(benchmark::State &state)
{
    const QByteArray exe = fakeMuseExecutable().toLocal8Bit();
    const QString base = corvel::PrivateTemp::makeFolder(QStringLiteral("corvel-bench-"));
    const QByteArray root = base.toUtf8();
    const QByteArray initialize =
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"corvel","version":"0.0.0-dev"},"capabilities":{"userInputDialogs":true}}})" "\n";
    const QByteArray listing = R"({"jsonrpc":"2.0","method":"initialized"})" "\n"
                               R"({"jsonrpc":"2.0","id":2,"method":"model/list","params":{}})" "\n";
    const QByteArray start = R"({"jsonrpc":"2.0","id":3,"method":"session/start","params":{"commandId":"c1","workspaceRoot":")" + root
            + R"(","approvalMode":"default"}})" "\n";
    for (auto _ : state) {
        auto host = std::make_unique<BareHost>(exe);
        host->send(initialize);
        benchmark::DoNotOptimize(host->answer(1).size());
        host->send(listing);
        benchmark::DoNotOptimize(host->answer(2).size());
        host->send(start);
        const QByteArray started = host->answer(3);
        const qsizetype at = started.indexOf("\"sessionId\":\"") + 13;
        host->send(R"({"jsonrpc":"2.0","id":4,"method":"view/subscribe","params":{"sessionId":")"
                   + started.mid(at, started.indexOf('"', at) - at) + R"(","after":"cursor-0"}})" "\n");
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
    corvel::files::removeAll(base);
}
BENCHMARK(BM_BareSpawnAndSessionStart)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
