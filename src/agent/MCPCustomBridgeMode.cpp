#include "agent/MCPCustomBridgeMode.h"

#include "agent/MCPAuthCommand.h"
#include "core/mcp/MCPBridgeClient.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/process/ChildProcess.h"
#include "core/util/Files.h"

#include <QtCore/QUrl>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace corvel::MCPCustomBridgeMode {

namespace {

using namespace std::chrono_literals;
using BridgeClock = std::chrono::steady_clock;

constexpr size_t customBridgeCopyBuffer = 65'536;

// Flags shared between the supervisor and the copy threads; the threads are
// detached, so they hold the state alive themselves.
struct CustomBridgeCopyState
{
    std::atomic<bool> stopped { false };
    std::atomic<bool> inputFinished { false };
    std::atomic<bool> reachedEOF { false };
    std::atomic<bool> outputFinished { false };
};

// How long a server that takes no more input is still offered the rest once
// the client has closed its side.
constexpr auto customBridgeLeftInputGrace = 2s;

// Writes to the server; source is the client's side, watched for its end
// meanwhile. A server that has stopped reading leaves this waiting for room:
// once the client has gone as well, nobody waits for what is still to be
// written, and the copy gives up, so that the session can end.
bool customBridgeWriteAllNonBlocking(int fd, int source, const char *data, size_t length,
                                     const CustomBridgeCopyState &state)
{
    size_t done = 0;
    std::optional<BridgeClock::time_point> giveUpAt;
    while (done < length) {
        if (state.stopped)
            return false;
        if (giveUpAt && BridgeClock::now() >= *giveUpAt)
            return false;
        // Only the hang-up is asked of the source: its data waits its turn.
        pollfd p[2] = { { fd, POLLOUT, 0 }, { giveUpAt ? -1 : source, 0, 0 } };
        const int ready = ::poll(p, 2, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (p[1].revents & (POLLHUP | POLLERR))
            giveUpAt = BridgeClock::now() + customBridgeLeftInputGrace;
        if (!(p[0].revents & (POLLOUT | POLLERR | POLLHUP)))
            continue;
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
        if (giveUpAt)
            giveUpAt = BridgeClock::now() + customBridgeLeftInputGrace;
    }
    return true;
}

void customBridgeForwardInput(std::shared_ptr<CustomBridgeCopyState> state, int source, UniqueFd destination)
{
    std::vector<char> buffer(customBridgeCopyBuffer);
    for (;;) {
        if (state->stopped)
            break;
        pollfd p { source, POLLIN | POLLHUP, 0 };
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0)
            break;
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n == 0) {
            state->reachedEOF = true;
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (!customBridgeWriteAllNonBlocking(destination.get(), source, buffer.data(), size_t(n), *state))
            break;
    }
    // The child reads the end of its input.
    destination.reset();
    state->inputFinished = true;
}

void customBridgeDrainOutput(std::shared_ptr<CustomBridgeCopyState> state, UniqueFd source, int destination)
{
    std::vector<char> buffer(customBridgeCopyBuffer);
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        MCPKeychainBridge::writeAll(destination, QByteArray::fromRawData(buffer.data(), qsizetype(n)));
    }
    state->outputFinished = true;
}

// Polls condition every pause until it turns false or the deadline passes.
template<typename Condition>
void customBridgeWaitWhile(Condition condition, std::chrono::milliseconds limit, std::chrono::milliseconds pause)
{
    const auto deadline = BridgeClock::now() + limit;
    while (condition() && BridgeClock::now() < deadline)
        std::this_thread::sleep_for(pause);
}

// The agent may stop the server it started by a signal rather than by
// closing its input. The child leads a group of its own, which a signal to
// the bridge never reaches, and a server that does not read its input would
// outlive the bridge; the bridge takes the signal as the end of the session
// and stops the group itself.
std::atomic<int> customBridgeStopSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

void customBridgeNoteStop(int sig)
{
    customBridgeStopSignal.store(sig, std::memory_order_relaxed);
}

class CustomBridgeStopSignals
{
public:
    CustomBridgeStopSignals()
    {
        customBridgeStopSignal = 0;
        struct sigaction noting {};
        noting.sa_handler = customBridgeNoteStop;
        sigemptyset(&noting.sa_mask);
        // An interrupt or hang-up the agent's launcher asked to be ignored
        // was never meant to stop the agent's servers.
        for (size_t i = 0; i < std::size(m_signals); ++i)
            if (::sigaction(m_signals[i], nullptr, &m_before[i]) == 0
                && (m_signals[i] == SIGTERM || m_before[i].sa_handler != SIG_IGN))
                ::sigaction(m_signals[i], &noting, nullptr);
    }
    ~CustomBridgeStopSignals()
    {
        for (size_t i = 0; i < std::size(m_signals); ++i)
            ::sigaction(m_signals[i], &m_before[i], nullptr);
    }
    CustomBridgeStopSignals(const CustomBridgeStopSignals &) = delete;
    CustomBridgeStopSignals &operator=(const CustomBridgeStopSignals &) = delete;

    static int received() { return customBridgeStopSignal.load(std::memory_order_relaxed); }

private:
    static constexpr int m_signals[] = { SIGTERM, SIGINT, SIGHUP };
    struct sigaction m_before[std::size(m_signals)] {};
};

} // namespace

QMap<QString, QString> childEnvironment(const MCPConnector &connector)
{
    QMap<QString, QString> environment = MCPAuthCommand::childEnvironment(connector.command.value_or(QString()));
    const QByteArray path = qgetenv("PATH");
    if (!path.isEmpty())
        environment.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(path));
    if (connector.env)
        for (auto it = connector.env->begin(); it != connector.env->end(); ++it)
            environment.insert(it.key(), it.value());
    return environment;
}

int run(const QString &id, const SecretStoreRef &store, MCPBridgeStreams streams)
{
    const MCPKeychainBridge::QuietLog quiet;
    MCPConnector connector;
    try {
        connector = MCPCustomBridge::decode(store->value(MCPCustomBridge::storageName(id)), id);
    } catch (...) {
        MCPKeychainBridge::writeAll(streams.error, configurationUnavailableLine);
        return 3;
    }
    if (connector.transport != u"streamable_http")
        return runStdio(connector, streams);
    if (!connector.url || !MCPCustomBridge::typedURL(*connector.url).isValid())
        return 2;
    MCPBridgeClient client(MCPCustomBridge::endpoint(*connector.url), connector.headers.value_or(QMap<QString, QString>()));
    return MCPKeychainBridge::relayInput(client, streams);
}

int runStdio(const MCPConnector &connector, MCPBridgeStreams streams)
{
    if (!connector.command)
        return 2;
    SpawnOptions options;
    const QString &command = *connector.command;
    options.environment = childEnvironment(connector);
    if (command.startsWith(u'/')) {
        options.executable = command;
        options.arguments = connector.args.value_or(QStringList());
    } else if (!command.contains(u'/')) {
        // A name, found in the child's PATH by this bridge itself: it runs in
        // the agent's working folder, a project cloned from anywhere, where
        // "." or an empty PATH entry would find a program planted there, and
        // a name found nowhere would only show as the child's exit status.
        options.executable = files::findInSearchPath(command, options.environment.value(QStringLiteral("PATH")));
        if (options.executable.isEmpty()) {
            MCPKeychainBridge::writeAll(streams.error, couldNotStartLine);
            return 5;
        }
        options.argv0 = command;
        options.arguments = connector.args.value_or(QStringList());
    } else {
        // A path the user gave relative to the working folder.
        options.executable = QStringLiteral("/usr/bin/env");
        options.arguments = QStringList{ command } + connector.args.value_or(QStringList());
    }
    options.grouping = ProcessGrouping::NewGroup;
    options.stdinMode = StreamMode::Pipe;
    options.stdoutMode = StreamMode::Pipe;
    options.stderrMode = StreamMode::Null;

    const CustomBridgeStopSignals stopSignals;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (...) {
        MCPKeychainBridge::writeAll(streams.error, couldNotStartLine);
        return 5;
    }

    auto state = std::make_shared<CustomBridgeCopyState>();
    std::thread(customBridgeDrainOutput, state, child->takeStdout(), streams.output).detach();

    UniqueFd childInput = child->takeStdin();
    const int flags = ::fcntl(childInput.get(), F_GETFL);
    if (flags < 0 || ::fcntl(childInput.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        child->signalGroup(SIGKILL);
        return 5;
    }
    // SIGPIPE is ignored for the whole process, so a write after the child
    // has gone fails with EPIPE.
    std::thread(customBridgeForwardInput, state, streams.input, std::move(childInput)).detach();

    const auto reaped = [&child] { return child->tryReap() != ChildProcess::ReapResult::Running; };

    // Until the client's input ends, the child exits or the bridge is told to stop.
    while (!state->inputFinished && !reaped() && !stopSignals.received())
        std::this_thread::sleep_for(20ms);

    bool childEndedFirst = false;
    if (reaped() && !state->reachedEOF) {
        pollfd p { streams.input, POLLIN, 0 };
        childEndedFirst = !(::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP));
    }

    state->stopped = true;
    customBridgeWaitWhile([&] { return !state->inputFinished; }, 1s, 20ms);
    // Told to stop, the bridge has little time before a harder signal: the
    // group is stopped at once rather than given its grace for the input's
    // end. Agents close the input first and signal only when the server has
    // not ended soon after, so the signal may come during that grace.
    customBridgeWaitWhile([&] { return !reaped() && !stopSignals.received(); }, 2s, 20ms);
    const int stoppedBy = stopSignals.received();
    const bool unreaped = !reaped();

    const auto groupAlive = [&child] { return child->groupHasMembers(); };
    if (groupAlive()) {
        child->signalGroup(SIGTERM);
        customBridgeWaitWhile(groupAlive, 1s, 50ms);
        if (groupAlive())
            child->signalGroup(SIGKILL);
    }
    customBridgeWaitWhile(groupAlive, 2s, 50ms);
    customBridgeWaitWhile([&] { return !state->outputFinished; }, 1s, 20ms);
    // Reap a child killed above so its status is known.
    (void)reaped();

    if (groupAlive() || !state->inputFinished)
        return 7;
    if (stoppedBy)
        return 128 + stoppedBy;
    if (childEndedFirst)
        return 8;
    if (unreaped)
        return 6;
    return child->terminationStatus().value_or(6);
}

} // namespace corvel::MCPCustomBridgeMode
