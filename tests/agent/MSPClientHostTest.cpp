#include "FakeMuse.h"

#include "agent/MSPClient.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <csignal>
#include <thread>

using namespace corvel;
using namespace corvel::test;

namespace {

double hostSecondsOf(const std::function<void()> &f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Alive and not merely a zombie waiting for whoever adopted it to reap it.
bool processExists(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

} // namespace

TEST(MSPClientHost, HandshakeModelListAndShutdown)
{
    FakeMuse fake;
    MSPClient client(fake.options());
    EXPECT_FALSE(client.isTransportDead());
    EXPECT_FALSE(client.hostProcessIdentifier());

    const InitializeInfo info = await(client.connect());
    EXPECT_EQ(info.serverName, QStringLiteral("muse"));
    EXPECT_EQ(info.serverVersion, QStringLiteral("1.0.0"));
    EXPECT_EQ(info.fingerprint, QStringLiteral("fake-schema-1"));
    EXPECT_EQ(info.sessionDurability, QStringLiteral("memory"));
    EXPECT_EQ(info.grantedCapabilities, QStringList{ QStringLiteral("userInputDialogs") });
    ASSERT_TRUE(client.hostProcessIdentifier());

    const ModelList models = await(client.modelList());
    ASSERT_EQ(models.models.size(), 2);
    EXPECT_EQ(models.models[0].modelId, QStringLiteral("muse-large"));
    EXPECT_TRUE(models.models[0].isDefault);

    await(client.shutdown());
    EXPECT_TRUE(client.isTransportDead());
    EXPECT_FALSE(client.hostProcessIdentifier());

    const QList<Json> sent = fake.receivedMessages();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0]["id"], 1);
    EXPECT_EQ(sent[0]["method"], "initialize");
    EXPECT_EQ(sent[0]["params"], json::parse(std::string_view(
                                     R"({"clientInfo":{"name":"corvel","version":"9.9.9-test"},"capabilities":{"userInputDialogs":true}})")));
    EXPECT_EQ(sent[1]["method"], "initialized");
    EXPECT_FALSE(sent[1].contains("params"));
    EXPECT_FALSE(sent[1].contains("id"));
    EXPECT_EQ(sent[2]["id"], 2);
    EXPECT_EQ(sent[2]["params"], Json::object());
    // Each message is one line followed by an empty one.
    const QByteArray bytes = fake.received();
    EXPECT_EQ(bytes.count("\n\n"), 3);
    EXPECT_TRUE(bytes.endsWith("}\n\n"));
    EXPECT_TRUE(fake.log().contains(QStringLiteral("eof")));
    EXPECT_FALSE(fake.log().contains(QStringLiteral("sigterm")));
}

TEST(MSPClientHost, LaunchesWithExactlyTheGivenArgumentsFolderAndEnvironment)
{
    FakeMuse fake;
    MSPClient::Options options = fake.options();
    options.arguments << QStringLiteral("--posture") << QStringLiteral("read only");
    options.environment = { { QStringLiteral("PATH"), QStringLiteral("/nowhere") } };
    MSPClient client(options);
    await(client.connect());
    await(client.shutdown());

    const Json record = fake.record();
    EXPECT_EQ(record["env"], json::parse(std::string_view(R"({"PATH":"/nowhere"})")));
    EXPECT_EQ(record["argv"].size(), 6u);
    EXPECT_EQ(record["argv"][5], "read only");
    EXPECT_EQ(QDir(QString::fromStdString(record["cwd"].get<std::string>())).canonicalPath(),
              QDir(fake.dir().path()).canonicalPath());
    // The host leads a process group of its own.
    EXPECT_EQ(record["pgid"], record["pid"]);
}

TEST(MSPClientHost, LaunchFailureAndSecondConnect)
{
    FakeMuse fake;
    MSPClient::Options options = fake.options();
    options.executable = fake.dir().file(QStringLiteral("no-such-muse"));
    MSPClient client(options);
    auto error = failure<MSPClientError>(client.connect());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MSPClientError::Kind::transport);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("serve would not start: "))) << error->message().toStdString();

    error = failure<MSPClientError>(client.connect());
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::transport(QStringLiteral("already connected")));
    EXPECT_LT(hostSecondsOf([&] { await(client.shutdown()); }), 1.0);
}

TEST(MSPClientHost, HandshakeFailures)
{
    {
        // The host reads the greeting and leaves: end of output, not a time-out.
        FakeMuse fake(Json{ { "initialize", { { "noReply", true }, { "after", Json::array({ { { "exit", 0 } } }) } } } });
        MSPClient client(fake.options(30));
        auto error = failure<MSPClientError>(client.connect(), 10);
        ASSERT_TRUE(error);
        EXPECT_TRUE(*error == MSPClientError::transport(QStringLiteral("host stdout closed")));
        EXPECT_TRUE(client.isTransportDead());
        await(client.shutdown());
    }
    {
        FakeMuse fake(Json{ { "initialize", { { "noReply", true } } } });
        MSPClient client(fake.options(0.2));
        auto error = failure<MSPClientError>(client.connect());
        ASSERT_TRUE(error);
        EXPECT_TRUE(*error == MSPClientError::timedOut(QStringLiteral("initialize")));
        EXPECT_EQ(client.consecutiveTimeouts(), 1);
        EXPECT_FALSE(client.isTransportDead()); // a time-out does not kill the transport
        await(client.shutdown());
    }
    {
        FakeMuse fake(Json{ { "initialize", { { "error", { { "code", -32000 }, { "message", "no" } } } } } });
        MSPClient client(fake.options());
        auto error = failure<MSPClientError>(client.connect());
        ASSERT_TRUE(error);
        EXPECT_TRUE(*error == MSPClientError::serverError(-32000, QStringLiteral("no")));
        await(client.shutdown());
    }
    {
        // Shutdown while the greeting waits fails it as not connected.
        FakeMuse fake(Json{ { "initialize", { { "noReply", true } } } });
        MSPClient client(fake.options(30));
        auto connecting = client.connect();
        ASSERT_TRUE(eventually([&] { return fake.log().contains(QStringLiteral("recv initialize")); }));
        auto stopping = client.shutdown();
        auto error = failure<MSPClientError>(connecting);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), MSPClientError::Kind::notConnected);
        await(stopping);
    }
    {
        FakeMuse fake(Json{ { "initialize", { { "result", { { "serverInfo", 5 }, { "grantedCapabilities", Json::array({ "a", 1 }) } } } } } });
        MSPClient client(fake.options());
        EXPECT_EQ(await(client.connect()), InitializeInfo{});
        await(client.shutdown());
    }
}

TEST(MSPClientHost, RequestsMadeDuringTheHandshakeFollowItsOutcome)
{
    const auto methods = [](const FakeMuse &fake) {
        QStringList names;
        for (const Json &message : fake.receivedMessages())
            names.append(QString::fromStdString(message.value("method", std::string("<answer>"))));
        return names;
    };
    {
        // Asked while the greeting is unanswered: sent right after "initialized".
        FakeMuse fake(Json{ { "initialize", { { "delay", 0.3 } } } });
        MSPClient client(fake.options());
        auto connecting = client.connect();
        auto listing = client.modelList();
        await(connecting);
        EXPECT_EQ(await(listing).models.size(), 2);
        await(client.shutdown());
        EXPECT_EQ(methods(fake), (QStringList{ QStringLiteral("initialize"), QStringLiteral("initialized"),
                                               QStringLiteral("model/list") }));
    }
    {
        // A refused greeting fails them with its error, and they never reach the host.
        FakeMuse fake(Json{ { "initialize", { { "delay", 0.3 }, { "error", { { "code", -32000 }, { "message", "no" } } } } } });
        MSPClient client(fake.options());
        auto connecting = client.connect();
        auto listing = client.modelList();
        auto turn = client.turnStartReportingDispatch(QStringLiteral("c"), QStringLiteral("s"), QStringLiteral("d"),
                                                      QStringLiteral("t"));
        EXPECT_TRUE(failure<MSPClientError>(connecting));
        auto error = failure<MSPClientError>(listing);
        ASSERT_TRUE(error);
        EXPECT_TRUE(*error == MSPClientError::serverError(-32000, QStringLiteral("no")));
        auto notSent = failure<MSPRequestNotSent>(turn);
        ASSERT_TRUE(notSent);
        EXPECT_TRUE(*notSent->underlyingClientError() == MSPClientError::serverError(-32000, QStringLiteral("no")));
        await(client.shutdown());
        EXPECT_EQ(methods(fake), QStringList{ QStringLiteral("initialize") });
    }
    {
        // A shutdown during the greeting fails them as not connected.
        FakeMuse fake(Json{ { "initialize", { { "noReply", true } } } });
        MSPClient client(fake.options(30));
        auto connecting = client.connect();
        auto listing = client.modelList();
        ASSERT_TRUE(eventually([&] { return fake.log().contains(QStringLiteral("recv initialize")); }));
        auto stopping = client.shutdown();
        auto error = failure<MSPClientError>(listing);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), MSPClientError::Kind::notConnected);
        EXPECT_TRUE(failure<MSPClientError>(connecting));
        await(stopping);
        EXPECT_EQ(methods(fake), QStringList{ QStringLiteral("initialize") });
    }
}

TEST(MSPClientHost, ShutdownEscalatesOnlyAsFarAsNeeded)
{
    // Three hosts at once, so the waits overlap: one leaves at end of input,
    // one needs SIGTERM, one ignores SIGTERM and needs SIGKILL.
    struct Run
    {
        Json scenario;
        double minSeconds, maxSeconds;
        bool expectTerm;
    };
    const Run runs[] = {
        { Json::object(), 0, 1.5, false },
        { Json{ { "onStdinEOF", "ignore" } }, 1.9, 3.5, true },
        { Json{ { "onStdinEOF", "ignore" }, { "ignoreSIGTERM", true } }, 3.9, 5.5, true },
    };
    std::vector<std::unique_ptr<FakeMuse>> fakes;
    std::vector<std::unique_ptr<MSPClient>> clients;
    for (const auto &r : runs) {
        fakes.push_back(std::make_unique<FakeMuse>(r.scenario));
        // The handshake is not what this measures: a loaded machine may take
        // longer than the usual request time-out to answer it.
        clients.push_back(std::make_unique<MSPClient>(fakes.back()->options(60)));
        await(clients.back()->connect(), 60);
    }
    std::vector<double> elapsed(3);
    std::vector<pid_t> pids(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 3; ++i) {
        pids[i] = *clients[i]->hostProcessIdentifier();
        threads.emplace_back([&, i] { elapsed[i] = hostSecondsOf([&] { await(clients[i]->shutdown(), 15); }); });
    }
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(elapsed[i], runs[i].minSeconds) << i;
        EXPECT_LE(elapsed[i], runs[i].maxSeconds) << i;
        EXPECT_EQ(fakes[i]->log().contains(QStringLiteral("sigterm")), runs[i].expectTerm) << i;
        EXPECT_FALSE(processExists(pids[i])) << i;
    }
}

namespace {

// The tool the fake host reports having spawned, once it has; 0 if it never does.
pid_t spawnedTool(FakeMuse &fake)
{
    pid_t tool = 0;
    eventually([&] {
        for (const QString &line : fake.log())
            if (line.startsWith(QStringLiteral("child ")))
                tool = line.mid(6).toInt();
        return tool > 0;
    });
    return tool;
}

// A host that ignores signals or lingers costs the shutdown a phase for
// each step; short phases keep such a test quick.
constexpr double kShortPhaseSeconds = 0.3;

MSPClient::Options optionsWithShortPhases(const FakeMuse &fake, double requestTimeoutSeconds = 5.0)
{
    MSPClient::Options options = fake.options(requestTimeoutSeconds);
    options.shutdownPhaseSeconds = kShortPhaseSeconds;
    return options;
}

} // namespace

TEST(MSPClientHost, ShutdownStopsTheToolsTheHostStarted)
{
    // The host ignores end of input and has a tool running that ignores
    // SIGTERM: both must be gone once shutdown returns.
    FakeMuse fake(Json{ { "onStdinEOF", "ignore" },
                        { "afterInitialized",
                          Json::array({ { { "spawn", Json::array({ "/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.05; done" }) } } }) } });
    MSPClient client(optionsWithShortPhases(fake));
    await(client.connect());
    const pid_t tool = spawnedTool(fake);
    ASSERT_GT(tool, 0);
    EXPECT_TRUE(processExists(tool));
    await(client.shutdown());
    EXPECT_TRUE(eventually([&] { return !processExists(tool); }, 2)) << "tool " << tool << " survived";
}

// A host that ends on its own (at end of input, as every restart asks it to,
// or by crashing) may leave the tools it started running in its group: a
// restart a day, and a day's worth of them would be left behind.
TEST(MSPClientHost, ToolsAHostLeftBehindWhenItEndedAreStoppedByTheShutdown)
{
    struct Case
    {
        const char *name;
        Json afterTool;
    };
    const Case cases[] = {
        { "ends at end of input", Json::array() },
        { "crashed before the shutdown", Json::array({ { { "exit", 9 } } }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json steps = Json::array({ { { "spawn", Json::array({ "/bin/sleep", "300" }) } } });
        for (const Json &step : c.afterTool)
            steps.push_back(step);
        FakeMuse fake(Json{ { "afterInitialized", steps } });
        MSPClient client(optionsWithShortPhases(fake));
        await(client.connect());
        const pid_t tool = spawnedTool(fake);
        ASSERT_GT(tool, 0);
        if (!c.afterTool.empty()) {
            ASSERT_TRUE(eventually([&] { return client.isTransportDead(); }));
        }
        EXPECT_TRUE(processExists(tool));
        await(client.shutdown());
        const bool gone = eventually([&] { return !processExists(tool); }, 2);
        EXPECT_TRUE(gone) << "tool " << tool << " survived";
        if (!gone)
            ::kill(tool, SIGKILL);
    }
}

TEST(MSPClientHost, ToolsTheHostRunsHaveNoTerminalToAskOn)
{
    // The tool's group is the host's; in the host's own session as well, it
    // cannot reach the terminal Corvel was started from.
    TempDir dir;
    const QString out = dir.file(QStringLiteral("ids"));
    FakeMuse fake(Json{ { "afterInitialized",
                          Json::array({ { { "spawn", Json::array({ "/bin/sh", "-c",
                                                                   ("cut -d' ' -f5,6 /proc/$$/stat > " + out + ".part; mv "
                                                                    + out + ".part " + out)
                                                                           .toStdString() }) },
                                          { "wait", true } } }) } });
    MSPClient client(fake.options());
    await(client.connect());
    ASSERT_TRUE(eventually([&] { return QFile::exists(out); }));
    const QStringList ids = QString::fromUtf8(readFile(out)).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids[0], ids[1]) << "group " << ids[0].toStdString() << ", session " << ids[1].toStdString();
    await(client.shutdown());
}

TEST(MSPClientHost, ShutdownIsOneRunForEveryCaller)
{
    FakeMuse fake(Json{ { "on", { { "model/list", { { "noReply", true } } } } }, { "onStdinEOF", "ignore" } });
    MSPClient client(optionsWithShortPhases(fake, 30));
    await(client.connect());
    auto waiting = client.modelList();
    ASSERT_TRUE(eventually([&] { return fake.log().contains(QStringLiteral("recv model/list")); }));

    const auto started = std::chrono::steady_clock::now();
    auto first = client.shutdown();
    auto second = client.shutdown();
    auto error = failure<MSPClientError>(waiting);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MSPClientError::Kind::notConnected);
    // Refused before sending, and reported as its cause.
    error = failure<MSPClientError>(client.modelList());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MSPClientError::Kind::notConnected);
    auto notSent = failure<MSPRequestNotSent>(client.turnStartReportingDispatch(
        QStringLiteral("c"), QStringLiteral("s"), QStringLiteral("d"), QStringLiteral("t")));
    ASSERT_TRUE(notSent);
    EXPECT_EQ(notSent->underlyingClientError()->kind(), MSPClientError::Kind::notConnected);

    // The second caller joins the running shutdown: it ends with the first,
    // after the host had to be signalled, never sooner.
    await(second);
    const std::chrono::duration<double> secondTook = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(first.isFinished());
    EXPECT_GE(secondTook.count(), kShortPhaseSeconds);
    await(first);
    EXPECT_TRUE(client.events()->isFinished());
    EXPECT_LT(hostSecondsOf([&] { await(client.shutdown()); }), 0.2);
    // Nothing after the greeting, the model request and its end of input reached the host.
    EXPECT_EQ(fake.receivedMessages().size(), 3);
}
