#include "agent/MCPCustomBridgeMode.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/process/ProcessTable.h"

#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;

namespace {

struct CustomBridgeRun
{
    int status = -1;
    QByteArray output, error;
};

QByteArray customBridgeDrain(int fd)
{
    QByteArray all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    ::close(fd);
    return all;
}

// Runs body over pipes; input is written, then the input stays open for
// holdInputMs before it is closed (or never, with -1, until the run ends).
// With 0 the input has ended before the run starts: a feeder thread that a
// loaded machine runs late would let a quick child end first.
template<typename Body>
CustomBridgeRun customBridgeRun(const QByteArray &input, int holdInputMs, Body body)
{
    int in[2], out[2], err[2];
    (void)::pipe(in);
    (void)::pipe(out);
    (void)::pipe(err);
    std::atomic<bool> done { false };
    if (holdInputMs == 0) {
        // The inputs are a few lines, well within a pipe's buffer.
        MCPKeychainBridge::writeAll(in[1], input);
        ::close(in[1]);
    }
    std::thread feeder([&] {
        if (holdInputMs == 0)
            return;
        MCPKeychainBridge::writeAll(in[1], input);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdInputMs);
        while (!done && (holdInputMs < 0 || std::chrono::steady_clock::now() < until))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(in[1]);
    });
    CustomBridgeRun run;
    std::thread outReader([&] { run.output = customBridgeDrain(out[0]); });
    std::thread errReader([&] { run.error = customBridgeDrain(err[0]); });
    run.status = body(MCPBridgeStreams { in[0], out[1], err[1] });
    done = true;
    ::close(out[1]);
    ::close(err[1]);
    feeder.join();
    outReader.join();
    errReader.join();
    ::close(in[0]);
    return run;
}

MCPConnector shellConnector(const QString &script, QMap<QString, QString> env = {})
{
    MCPConnector c;
    c.id = QStringLiteral("local");
    c.transport = QStringLiteral("stdio");
    c.command = QStringLiteral("/bin/sh");
    c.args = QStringList{ QStringLiteral("-c"), script };
    if (!env.isEmpty())
        c.env = env;
    return c;
}

} // namespace

TEST(MCPCustomBridgeMode, CopiesBothWaysAndReportsHowTheChildEnded)
{
    const struct
    {
        const char *name;
        QString script;
        int holdInputMs;
        int status;
        QByteArray output;
    } cases[] = {
        { "echo until input ends", QStringLiteral("cat"), 0, 0, "line one\nline two\n" },
        { "exit status passes through", QStringLiteral("cat >/dev/null; exit 3"), 0, 3, "" },
        { "killed by a signal", QStringLiteral("kill -TERM $$"), -1, 8, "" },
        // The child quit while the client still had its input open.
        { "child ends first", QStringLiteral("read l; echo \"$l\""), 3000, 8, "line one\n" },
    };
    for (const auto &c : cases) {
        const CustomBridgeRun run = customBridgeRun("line one\nline two\n", c.holdInputMs, [&](MCPBridgeStreams s) {
            return MCPCustomBridgeMode::runStdio(shellConnector(c.script), s);
        });
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.output, c.output) << c.name;
        EXPECT_EQ(run.error, QByteArray()) << c.name;
    }
}

TEST(MCPCustomBridgeMode, TheChildHasOnlyItsStandardStreamsItsOwnGroupAndItsEnvironment)
{
    qputenv("CORVEL_BRIDGE_LEAK_PROBE", "leaked");
    const QString script = QStringLiteral(
            "for fd in /proc/$$/fd/*; do printf '%s ' \"${fd##*/}\"; done; echo; "
            "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && echo own-group; "
            "echo \"token=$API_TOKEN probe=${CORVEL_BRIDGE_LEAK_PROBE:-none}\"; cat >/dev/null");
    const CustomBridgeRun run = customBridgeRun("", 0, [&](MCPBridgeStreams s) {
        return MCPCustomBridgeMode::runStdio(shellConnector(script, { { QStringLiteral("API_TOKEN"), QStringLiteral("tok-12345678") } }), s);
    });
    qunsetenv("CORVEL_BRIDGE_LEAK_PROBE");
    EXPECT_EQ(run.status, 0);
    // The shell lists its own descriptors with nothing else running, since
    // a pipeline's pipes are the shell's too while it builds the pipeline;
    // the listing itself holds one on the folder it reads.
    const QList<QByteArray> lines = run.output.split('\n');
    EXPECT_TRUE(lines.value(0).startsWith("0 1 2 ")) << run.output.constData();
    EXPECT_LE(lines.value(0).trimmed().split(' ').size(), 4) << run.output.constData();
    EXPECT_EQ(lines.value(1), "own-group");
    EXPECT_EQ(lines.value(2), "token=tok-12345678 probe=none");
}

TEST(MCPCustomBridgeMode, LeavesNoProcessOfTheGroupBehind)
{
    // A helper that ignores SIGTERM keeps the group alive after the child exits.
    const QString script = QStringLiteral("(trap '' TERM; exec sleep 60) & echo $!; exit 0");
    const auto start = std::chrono::steady_clock::now();
    const CustomBridgeRun run = customBridgeRun("", 0, [&](MCPBridgeStreams s) {
        return MCPCustomBridgeMode::runStdio(shellConnector(script), s);
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const pid_t helper = run.output.trimmed().toInt();
    ASSERT_GT(helper, 1);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    EXPECT_TRUE(::kill(helper, 0) != 0 || errno != 0);
    const auto processes = ProcessTable::list();
    EXPECT_TRUE(std::none_of(processes.begin(), processes.end(), [&](const ProcessTable::Entry &e) { return e.pid == helper; }));
}

// The agent may stop the bridge by a signal while the server still runs; a
// server that never reads its input, or reads it to its end and runs on,
// would be left running on its own. Agents end a stdio server by closing its
// input first and signalling it when it has not exited soon after, then
// killing it: the bridge's grace for a server to end with its input must
// not outlast the signal, or the kill that follows leaves the server behind.
TEST(MCPCustomBridgeMode, ASignalToTheBridgeStopsTheServersGroup)
{
    const QString script = QStringLiteral("trap '' HUP INT; echo $$; cat >/dev/null; echo ended; while :; do sleep 0.05; done");
    const struct
    {
        int sig;
        // The bridge was started with the signal ignored: it keeps it so,
        // and the SIGTERM sent after it is what stops the bridge.
        bool ignoredBefore;
        // The signal comes once the server's input has ended.
        bool afterInputEnded;
    } cases[] = { { SIGTERM, false, false }, { SIGINT, false, false }, { SIGHUP, false, false },
                  { SIGINT, true, false },   { SIGHUP, true, false },  { SIGTERM, false, true },
                  { SIGHUP, false, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sig << (c.ignoredBefore ? " ignored before" : "")
                                        << (c.afterInputEnded ? " after the input ended" : ""));
        struct sigaction before = {};
        if (c.ignoredBefore) {
            struct sigaction ignoring = {};
            ignoring.sa_handler = SIG_IGN;
            ::sigaction(c.sig, &ignoring, &before);
        }
        const auto restore = qScopeGuard([&] {
            if (c.ignoredBefore)
                ::sigaction(c.sig, &before, nullptr);
        });
        int in[2], out[2], err[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        int status = -1;
        std::thread bridge([&] {
            status = MCPCustomBridgeMode::runStdio(shellConnector(script), MCPBridgeStreams { in[0], out[1], err[1] });
            ::close(out[1]);
        });
        // The server's first line says it runs; then the bridge is signalled
        // with its input still open, or once the server has read it to its end.
        QByteArray line;
        char ch = 0;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n')
            line.append(ch);
        const pid_t server = line.toInt();
        if (c.afterInputEnded) {
            ::close(in[1]);
            in[1] = -1;
            QByteArray ended;
            while (::read(out[0], &ch, 1) == 1 && ch != '\n')
                ended.append(ch);
            EXPECT_EQ(ended, "ended");
            // The bridge has seen the input's end by now and waits for the
            // server; arriving earlier, the signal would only be noted sooner.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ::kill(::getpid(), c.sig);
        if (c.ignoredBefore) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(::getpid(), SIGTERM);
        }
        bridge.join();
        customBridgeDrain(out[0]);
        if (in[1] >= 0)
            ::close(in[1]);
        ::close(in[0]);
        ::close(err[0]);
        ::close(err[1]);
        ASSERT_GT(server, 1) << line.constData();
        EXPECT_EQ(status, 128 + (c.ignoredBefore ? SIGTERM : c.sig));
        const auto processes = ProcessTable::list();
        EXPECT_TRUE(std::none_of(processes.begin(), processes.end(), [&](const ProcessTable::Entry &e) { return e.pid == server; }))
                << "the server outlived the bridge";
    }
}

// A server that has stopped reading its input leaves the copy to it waiting
// for room once its pipe is full; the client then closing its side must
// still end the session, or the bridge and the server wait for good.
TEST(MCPCustomBridgeMode, AServerThatStoppedReadingDoesNotHoldTheBridgeOnceTheClientLeaves)
{
    using namespace corvel::test;
    TempDir dir;
    const QString pidFile = dir.file(QStringLiteral("server.pid"));
    const QString script = QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile);
    int in[2], out[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    std::atomic<bool> finished { false };
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    std::thread bridge([&] {
        status = MCPCustomBridgeMode::runStdio(shellConnector(script), MCPBridgeStreams { in[0], out[1], err[1] });
        finished = true;
    });
    // More than the server's pipe and the bridge's own buffer take, less
    // than they and the input pipe take together: every byte is accepted
    // from the client, and the bridge holds some it cannot hand on.
    const QByteArray requests = QByteArray(160 * 1024 - 1, 'x') + '\n';
    MCPKeychainBridge::writeAll(in[1], requests);
    ::close(in[1]);
    const auto deadline = start + std::chrono::seconds(30);
    while (!finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended = finished;
    const pid_t server = QByteArray(readFile(pidFile)).trimmed().toInt();
    if (!ended && server > 1)
        ::kill(server, SIGKILL);
    bridge.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(out[1]);
    ::close(err[1]);
    customBridgeDrain(out[0]);
    const QByteArray error = customBridgeDrain(err[0]);
    ::close(in[0]);
    ASSERT_GT(server, 1);
    EXPECT_TRUE(ended) << "the bridge still waited 30 s after the client closed its input";
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    EXPECT_EQ(status, 6);
    EXPECT_EQ(error, QByteArray());
    const auto processes = ProcessTable::list();
    EXPECT_TRUE(std::none_of(processes.begin(), processes.end(), [&](const ProcessTable::Entry &e) { return e.pid == server; }))
            << "the server outlived the bridge";
}

TEST(MCPCustomBridgeMode, ConfigurationAndStartFailuresGiveTheirLines)
{
    MCPConnector missing = shellConnector(QStringLiteral("true"));
    missing.command = QStringLiteral("/nonexistent/tool");
    const CustomBridgeRun notStarted = customBridgeRun("", 0, [&](MCPBridgeStreams s) {
        return MCPCustomBridgeMode::runStdio(missing, s);
    });
    EXPECT_EQ(notStarted.status, 5);
    EXPECT_EQ(notStarted.error, MCPCustomBridgeMode::couldNotStartLine);

    const QString id = QStringLiteral("local");
    MCPConnector wrongID = shellConnector(QStringLiteral("cat"));
    wrongID.id = QStringLiteral("other");
    const QMap<QString, QString> stores[] = {
        {},
        { { MCPCustomBridge::storageName(id), QStringLiteral("{not json") } },
        { { MCPCustomBridge::storageName(id), QString::fromUtf8(wrongID.ownJSON()) } },
        { { MCPCustomBridge::storageName(id),
            QString::fromUtf8(shellConnector(QStringLiteral("cat"), { { QStringLiteral("T"), QStringLiteral("secret://t") } }).ownJSON()) } },
    };
    for (const auto &items : stores) {
        const CustomBridgeRun run = customBridgeRun("", 0, [&](MCPBridgeStreams s) {
            return MCPCustomBridgeMode::run(id, std::make_shared<EphemeralSecretStore>(items), s);
        });
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.output, QByteArray());
        EXPECT_EQ(run.error, MCPCustomBridgeMode::configurationUnavailableLine);
    }
}

// The bridge runs in the agent's working folder, a project cloned from
// anywhere: a command given by name is found in PATH's absolute folders
// alone, never through "." or an empty entry, and one found nowhere says so.
TEST(MCPCustomBridgeMode, ANamedCommandIsNeverFoundInTheWorkingFolder)
{
    using namespace corvel::test;
    TempDir dir;
    const QString real = dir.file(QStringLiteral("real")), project = dir.file(QStringLiteral("project"));
    const auto script = [](const QString &path, const QByteArray &word) {
        writeFile(path, "#!/bin/sh\necho " + word + "\n");
        ::chmod(QFile::encodeName(path).constData(), 0755);
    };
    script(real + QStringLiteral("/corvel-peer-probe"), "real");
    script(project + QStringLiteral("/corvel-peer-probe"), "planted");
    script(project + QStringLiteral("/corvel-peer-only-here"), "planted");
    const QString folder = QDir::currentPath();
    const QByteArray path = qgetenv("PATH");
    ASSERT_TRUE(QDir::setCurrent(project));
    const auto restore = qScopeGuard([&] {
        QDir::setCurrent(folder);
        qputenv("PATH", path);
    });
    const struct
    {
        QString path;
        QString command;
        int status;
        QByteArray output, error;
    } cases[] = {
        { QStringLiteral(".:") + real, QStringLiteral("corvel-peer-probe"), 0, "real\n", "" },
        { QStringLiteral(":") + real, QStringLiteral("corvel-peer-probe"), 0, "real\n", "" },
        { real + QStringLiteral("::/usr/bin"), QStringLiteral("corvel-peer-only-here"), 5, "",
          MCPCustomBridgeMode::couldNotStartLine },
        { real + QStringLiteral(":/usr/bin"), QStringLiteral("corvel-peer-nowhere"), 5, "", MCPCustomBridgeMode::couldNotStartLine },
    };
    for (const auto &c : cases) {
        qputenv("PATH", QFile::encodeName(c.path));
        MCPConnector connector;
        connector.id = QStringLiteral("local");
        connector.transport = QStringLiteral("stdio");
        connector.command = c.command;
        const CustomBridgeRun run = customBridgeRun("", 0, [&](MCPBridgeStreams s) {
            return MCPCustomBridgeMode::runStdio(connector, s);
        });
        EXPECT_EQ(run.status, c.status) << c.path.toStdString();
        EXPECT_EQ(run.output, c.output) << c.path.toStdString();
        EXPECT_EQ(run.error, c.error) << c.path.toStdString();
    }
}

namespace {

Q_LOGGING_CATEGORY(complainingKeyringLog, "dev.corvel.Corvel.secrets")

// A keyring that says on Qt's log why it cannot be read, as the desktop's
// secret service backend does when its daemon is away or locked.
class ComplainingKeyring final : public SecretStore
{
public:
    QStringList names() override { return {}; }
    QString value(const QString &name) override
    {
        qCWarning(complainingKeyringLog, "Secret Service search failed (domain 134, code 0)");
        throw SecretStoreError::storageFailure(name);
    }
    void setValue(const QString &, const QString &) override { }
    void remove(const QString &) override { }
};

// What reaches the process's own standard error while body runs; a few
// lines at most, well within a pipe's buffer.
QByteArray processStandardError(const std::function<void()> &body)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    int capture[2];
    (void)::pipe(capture);
    ::dup2(capture[1], STDERR_FILENO);
    ::close(capture[1]);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return customBridgeDrain(capture[0]);
}

} // namespace

// The agent CLI shows a connector's standard error as the connector's own
// words: a bridge that cannot read the keyring says so in its one line.
TEST(MCPBridgeModes, KeyringComplaintsStayOffStandardError)
{
    const auto keyring = std::make_shared<ComplainingKeyring>();
    const struct
    {
        std::function<int(MCPBridgeStreams)> run;
        QByteArray line;
    } modes[] = {
        { [&](MCPBridgeStreams s) { return MCPKeychainBridge::run(QStringLiteral("github"), keyring, s); },
          MCPKeychainBridge::keyUnavailableLine },
        { [&](MCPBridgeStreams s) { return MCPCustomBridgeMode::run(QStringLiteral("local"), keyring, s); },
          MCPCustomBridgeMode::configurationUnavailableLine },
    };
    for (const auto &mode : modes) {
        CustomBridgeRun run;
        const QByteArray stray = processStandardError([&] { run = customBridgeRun("", 0, mode.run); });
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.error, mode.line);
        EXPECT_TRUE(stray.isEmpty()) << stray.toStdString();
    }
}

TEST(MCPCustomBridgeMode, ARemoteConnectorRelaysWithItsHeaders)
{
    corvel::test::LoopbackHttpServer server([](const corvel::test::LoopbackRequest &) {
        corvel::test::LoopbackResponse r;
        r.headers = { { "Content-Type", "application/json" } };
        r.body = R"({"jsonrpc":"2.0","id":1,"result":{}})";
        return r;
    });
    // A pasted key may hold a character that a URL carries escaped.
    const struct
    {
        QString typed;
        QByteArray posted;
    } addresses[] = { { QStringLiteral("/mcp?key=abcdefgh1"), "/mcp?key=abcdefgh1" },
                      { QStringLiteral("/mcp?key=12|abcdefgh"), "/mcp?key=12%7Cabcdefgh" } };
    for (const auto &address : addresses) {
        MCPConnector remote;
        remote.id = QStringLiteral("remote");
        remote.transport = QStringLiteral("streamable_http");
        remote.url = server.url(address.typed);
        remote.headers = QMap<QString, QString>{ { QStringLiteral("X-Api-Key"), QStringLiteral("key-12345678") } };
        const auto store = std::make_shared<EphemeralSecretStore>(
                QMap<QString, QString>{ { MCPCustomBridge::storageName(remote.id), MCPCustomBridge::encode(remote) } });
        const qsizetype before = server.requests().size();
        const CustomBridgeRun run = customBridgeRun(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n", 0,
                                                    [&](MCPBridgeStreams s) { return MCPCustomBridgeMode::run(remote.id, store, s); });
        EXPECT_EQ(run.status, 0) << address.posted.constData();
        EXPECT_EQ(run.output, QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{}})") + "\n");
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().last().path, address.posted);
        EXPECT_EQ(server.requests().last().headers.value("x-api-key"), "key-12345678");
    }
}
