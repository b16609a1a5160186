// Connecting on demand up to a chat's ready agent session (launch,
// handshake, model list, adoption, session start and binding) through the
// model, beside a bare spawn of the same fake host with one request and its
// answer over pipes.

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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void BM_BareSpawnAndOneRoundTrip(benchmark::State &state)
{
    const QByteArray exe = fakeMuseExecutable().toLocal8Bit();
    const QByteArray request = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n";
    for (auto _ : state) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char *argv[] = { const_cast<char *>(exe.constData()), const_cast<char *>("serve"), nullptr };
        pid_t pid = 0;
        ::posix_spawn(&pid, exe.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::write(in[1], request.constData(), size_t(request.size()));
        char buffer[4096];
        QByteArray answer;
        while (!answer.contains('\n')) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
        benchmark::DoNotOptimize(answer.size());
        state.PauseTiming();
        ::close(in[1]);
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareSpawnAndOneRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks(argc, argv);
}
