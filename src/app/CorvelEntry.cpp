#include "app/CorvelEntry.h"

#include "app/BundleInfo.h"
#include "app/CorvelApp.h"
#include "app/RuntimeProbe.h"
#include "app/Smoke.h"
#include "agent/MCPCustomBridgeMode.h"
#include "core/mcp/MCPKeychainBridge.h"
#include "core/process/ProcessTable.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvel::CorvelEntry {

namespace {

// A launcher may start the process with standard input, output or error
// closed. The next file opened would then take that number: the log lines
// meant for standard error would be written into it, and every program
// started with the process's own streams would get it as one of them.
// The null device holds those numbers instead.
void occupyClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Without close-on-exec: children are meant to get it as their stream.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return;
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// Some launchers ignore SIGCHLD so that their own children never linger,
// and the programs they start inherit it. The kernel would then collect
// every child of this process as it ended, before any wait here could read
// how it ended: every git run, check and agent CLI run would read as failed.
void hearChildEndings()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

std::atomic<bool> g_quitSignalled = false;

// The agent host a probe starts leads a session of its own, where the
// terminal's Ctrl+C never reaches it, and while it starts up it reads no
// input that could tell it the probe is gone, so it would run on for good.
// An interrupt, a termination or a hang-up therefore stops the groups the
// probe's children lead first (SIGTERM, then SIGKILL after a grace), and
// the probe then ends by the signal. Each group is one whose
// leader is this process's uncollected child or that still has members, so
// its id is not anyone else's. A signal the launcher asked to be ignored
// stays ignored.
void stopChildrenOnQuitSignals()
{
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    for (const int sig : { SIGINT, SIGHUP }) {
        struct sigaction before = {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaddset(&quit, sig);
    }
    // Held in every thread started from here on; children get the mask cleared.
    ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    std::thread([quit] {
        int sig = 0;
        while (::sigwait(&quit, &sig) != 0) { }
        g_quitSignalled = true;
        const pid_t self = ::getpid();
        std::vector<pid_t> groups;
        for (const ProcessTable::Entry &e : ProcessTable::list())
            if (e.parent == self && e.group == e.pid)
                groups.push_back(e.pid);
        for (const pid_t group : groups)
            ::kill(-group, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline
               && std::any_of(groups.begin(), groups.end(), ProcessTable::groupHasMembers))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const pid_t group : groups)
            if (ProcessTable::groupHasMembers(group))
                ::kill(-group, SIGKILL);
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        std::_Exit(128 + sig);
    }).detach();
}

} // namespace

Choice choose(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("--smoke")))
        return { Mode::smoke, {} };
    if (arguments.contains(QStringLiteral("--probe-runtime")))
        return { Mode::probeRuntime, {} };
    if (arguments.contains(QStringLiteral("--version")))
        return { Mode::version, {} };
    if (arguments.size() == 3 && arguments[1] == bridgeArgument)
        return { Mode::mcpBridge, arguments[2] };
    if (arguments.size() == 3 && arguments[1] == customBridgeArgument)
        return { Mode::mcpCustomBridge, arguments[2] };
    return { Mode::window, {} };
}

int main(int argc, char **argv)
{
    occupyClosedStandardStreams();
    hearChildEndings();
    // A write to a pipe whose reader has gone must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));

    const Choice choice = choose(arguments);
    switch (choice.mode) {
    case Mode::smoke: {
        // The checks read fonts, so they need a GUI application, but never a
        // display: the off-screen platform serves whatever the session has.
        std::vector<char *> guiArguments(argv, argv + argc);
        char platformFlag[] = "-platform";
        char platformName[] = "offscreen";
        guiArguments.push_back(platformFlag);
        guiArguments.push_back(platformName);
        int guiArgc = int(guiArguments.size());
        guiArguments.push_back(nullptr);
        QGuiApplication app(guiArgc, guiArguments.data());
        const int status = QCoro::waitFor(Smoke::run());
        std::fflush(stdout);
        std::exit(status);
    }
    case Mode::probeRuntime: {
        stopChildrenOnQuitSignals();
        QCoreApplication app(argc, argv);
        const int status = QCoro::waitFor(RuntimeProbe::run());
        std::fflush(stdout);
        // The host stopped by a signal ends the probe's wait too; the signal,
        // not that failure, is how the probe ends.
        while (g_quitSignalled)
            ::pause();
        std::exit(status);
    }
    case Mode::version: {
        const QByteArray line = "Corvel " + BundleInfo::appVersionString().toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    case Mode::mcpBridge:
    case Mode::mcpCustomBridge: {
        // No display: standard output carries JSON-RPC lines only.
        QCoreApplication app(argc, argv);
        const SecretStoreRef store = MCPKeychainBridge::defaultStore();
        const int status = choice.mode == Mode::mcpBridge ? MCPKeychainBridge::run(choice.connectorId, store)
                                                          : MCPCustomBridgeMode::run(choice.connectorId, store);
        // Copy threads of a local child may still be blocked in reads; leave
        // without running destructors under them.
        std::_Exit(status);
    }
    case Mode::window:
        break;
    }
    return CorvelApp::run(argc, argv);
}

} // namespace corvel::CorvelEntry
