#include "app/CorvelEntry.h"

#include "app/BundleInfo.h"
#include "app/CorvelApp.h"
#include "app/RuntimeProbe.h"
#include "app/Smoke.h"
#include "agent/MCPCustomBridgeMode.h"
#include "core/mcp/MCPKeychainBridge.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>

#include <QCoro/QCoroTask>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
        QCoreApplication app(argc, argv);
        const int status = QCoro::waitFor(RuntimeProbe::run());
        std::fflush(stdout);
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
