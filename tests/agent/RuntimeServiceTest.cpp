/*
 * Runs RuntimeService against a fake muse host whose answers come from a scenario file and which
 * writes down how it was launched and what it received. Tests follow the state from Idle through
 * Connecting to Ready or Failed, and check it against the host process, its working folder and the
 * registry file. The generation counts completed handshakes, which tells a reused host from a
 * replaced one. Scenarios and environment variables must be set before the connect that starts the
 * host.
 */
#include "agent/HostRegistry.h"
#include "agent/MSPClient.h"
#include "agent/MSPClientError.h"
#include "agent/RuntimeService.h"
#include "core/json/Json.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/util/PrivateTemp.h"

#include "AgentTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>

using namespace corvel;
using namespace corvel::test;
using State = RuntimeService::State;
using Kind = MSPClientError::Kind;

namespace {

// Waiting on the future rethrows the error it holds. Another exception type passes through and
// fails the test. If nothing is thrown, the returned serverError is just a filler, and the
// recorded failure still fails a test that expects that kind.
template<typename T>
Kind clientErrorOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (const MSPClientError &e) {
        return e.kind();
    }
    ADD_FAILURE() << "no client error";
    return Kind::serverError;
}

// For a future whose outcome is left open but which must have finished before the test's objects
// go away.
template<typename T>
void waitIgnoringErrors(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (...) {
    }
}

// A folder holding "muse" (a link to the fake host) with a scenario beside it.
struct RuntimeServiceTest : ::testing::Test
{
    // The members below build their paths from this one, so it has to come first. Being destroyed
    // last, it also outlives the service and its host.
    TempDir folder;
    QString muse = folder.file(QStringLiteral("muse"));
    QString record = folder.file(QStringLiteral("muse.record"));
    // Declared before the service: restored once it and its host are gone.
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    RuntimeService service;

    RuntimeServiceTest()
    {
        // The scenario and record files are named after this link, not after the program it points
        // to, so links in different folders can behave differently.
        QFile::link(toolPath(QStringLiteral("fake-muse")), muse);
        scenario("{}");
        // In seconds, and it bounds how long a request that gets no answer holds up a test.
        service.setRequestTimeout(5);
    }
    // Waits for the host to stop while the folder and the environment are still in place.
    ~RuntimeServiceTest() override { service.disconnect().waitForFinished(); }

    // A host that is already running keeps its old behaviour, so a test can rewrite this to shape
    // just the next launch.
    void scenario(const QByteArray &json) { writeFile(muse + QStringLiteral(".scenario"), json); }
    // For the test's length; set before the test starts a host.
    void setEnvironment(const char *name, std::optional<QByteArray> value)
    {
        environment.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
    }

    // Describes the latest launch with its argv, env, cwd and pid. A new host replaces it, so
    // values of an earlier one must be read before that.
    Json launched() const { return json::parse(readFile(record)); }
    QStringList log() const { return QString::fromUtf8(readFile(record + QStringLiteral(".log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // Gives 0 when there is no client or the client has no process.
    pid_t hostPid() const
    {
        const auto c = service.currentClient();
        return c && c->hostProcessIdentifier() ? *c->hostProcessIdentifier() : 0;
    }
};

} // namespace

TEST_F(RuntimeServiceTest, LaunchFindsMuseOnPathWithExactlyTheDefaultEnvironment)
{
    setEnvironment("PATH", folder.path().toUtf8());
    setEnvironment("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/run/test-bus"));
    setEnvironment("XDG_RUNTIME_DIR", QByteArray("/run/user/test"));
    setEnvironment("SECRET_TOKEN", QByteArray("must-not-leak"));
    // Called without an executable, so muse has to be found through the PATH set above.
    const ModelList list = service.connect().result();
    EXPECT_EQ(list.models.size(), 2);
    EXPECT_EQ(service.currentState(), State::ready(QStringLiteral("1.0.0")));
    EXPECT_EQ(service.currentGeneration(), 1u);
    EXPECT_EQ(service.lastHostExecutable(), muse);
    EXPECT_EQ(service.runningHostArguments(), QStringList{ QStringLiteral("serve") });

    const Json host = launched();
    EXPECT_EQ(host["argv"][1], "serve");
    QMap<QString, QString> env;
    for (const auto &[k, v] : host["env"].items())
        env.insert(QString::fromStdString(k), QString::fromStdString(v.get<std::string>()));
    // Comparing the whole map catches a variable too many as well as one missing. The executable's
    // folder is the first argument because the child's PATH starts with it.
    EXPECT_EQ(env, RuntimeService::defaultServeEnvironment(folder.path(), {}, std::nullopt, std::nullopt));
    EXPECT_EQ(env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("unix:path=/run/test-bus"));
    EXPECT_EQ(env.value(QStringLiteral("XDG_RUNTIME_DIR")), QStringLiteral("/run/user/test"));
    EXPECT_FALSE(env.contains(QStringLiteral("SECRET_TOKEN")));

    // Its own working folder in the private base, gone with the host.
    const QString cwd = QString::fromStdString(host["cwd"].get<std::string>());
    EXPECT_TRUE(cwd.startsWith(PrivateTemp::base() + QStringLiteral("/corvel-serve-")));
    EXPECT_TRUE(QDir(cwd).exists());
    // Taken before the disconnect, since hostPid has no client to ask afterwards.
    const pid_t pid = hostPid();
    service.disconnect().waitForFinished();
    EXPECT_EQ(service.currentState(), State::idle());
    EXPECT_FALSE(QDir(cwd).exists());
    EXPECT_FALSE(isAlive(pid));
    EXPECT_EQ(service.currentClient(), nullptr);
    EXPECT_EQ(service.runningHostArguments(), std::nullopt);
    EXPECT_EQ(service.lastHostArguments(), QStringList{ QStringLiteral("serve") }); // kept
}

TEST_F(RuntimeServiceTest, NoExecutableFails)
{
    // Inside the fixture's folder, so that it outlives the environment.
    const QString empty = folder.file(QStringLiteral("empty"));
    // The empty folder is both PATH and HOME, so the fallback to the home folder finds nothing
    // either.
    QDir().mkpath(empty);
    setEnvironment("PATH", QFile::encodeName(empty));
    setEnvironment("HOME", QFile::encodeName(empty));
    try {
        service.connect().waitForFinished();
        ADD_FAILURE();
    } catch (const MSPClientError &e) {
        EXPECT_EQ(e, MSPClientError::transport(QStringLiteral("muse not found on PATH")));
    }
    // The failure stays visible as the state, with the same text the caller got, and the
    // generation stays 0 because there was no handshake.
    EXPECT_EQ(service.currentState(), State::failed(QStringLiteral("muse not found on PATH")));
    EXPECT_EQ(service.currentGeneration(), 0u);
    // An empty executable from a caller counts the same.
    EXPECT_EQ(clientErrorOf(service.connect(QString())), Kind::transport);
    // reconnect needs a host that once completed its handshake.
    EXPECT_EQ(clientErrorOf(service.reconnect()), Kind::notConnected);
}

TEST_F(RuntimeServiceTest, AReadyHostIsReusedWhateverTheArgumentsAndItsOwnArgumentsAreKept)
{
    service.connect(muse, QStringList{ QStringLiteral("serve"), QStringLiteral("--read-only") }).waitForFinished();
    // The second connect asks for other arguments, yet the pid and the generation must stay as
    // they are here.
    const pid_t pid = hostPid();
    const ModelList again = service.connect(muse, QStringList{ QStringLiteral("serve") }).result();
    EXPECT_EQ(again.models.size(), 2);
    EXPECT_EQ(hostPid(), pid);
    EXPECT_EQ(service.currentGeneration(), 1u);
    // The caller can tell the running host does not have the posture it asked for.
    EXPECT_EQ(service.runningHostArguments(), (QStringList{ QStringLiteral("serve"), QStringLiteral("--read-only") }));
    // One request belongs to the first connect and one to the second, which returns the probe's
    // answer as its model list.
    EXPECT_EQ(log().filter(QStringLiteral("recv model/list")).size(), 2); // the reuse probe
}

TEST_F(RuntimeServiceTest, AWedgedHostIsReplacedWithItsRegistryEntryAndFolder)
{
    TempDir data;
    EXPECT_TRUE(service.configureHostRegistry(data.path()).result().isEmpty());
    const QString registry = data.file(QStringLiteral("serve-hosts.json"));
    // The list holds one answer per call: the first model/list succeeds and the second, the reuse
    // probe, hears nothing. The replacement starts counting afresh, so its first model/list is
    // answered.
    scenario(R"({"on": {"model/list": [{}, {"noReply": true}]}})");
    // Long enough for the replacement's handshake on a loaded machine under
    // a sanitizer, where one second was seen to pass; the wedged probe waits
    // it out once.
    service.setRequestTimeout(5.0);
    service.connect(muse).waitForFinished();
    // Pid and folder are noted now because the replacement overwrites the launch record.
    const pid_t first = hostPid();
    const QString firstFolder = QString::fromStdString(launched()["cwd"].get<std::string>());
    ASSERT_EQ(HostRegistry::load(registry).size(), 1);
    EXPECT_EQ(HostRegistry::load(registry)[0].pid, first);

    // The probe runs into the timeout, after which the same call stops the old host, starts a new
    // one and returns that one's models.
    EXPECT_EQ(service.connect(muse).result().models.size(), 2);
    EXPECT_NE(hostPid(), first);
    EXPECT_EQ(service.currentGeneration(), 2u);
    EXPECT_FALSE(isAlive(first));
    EXPECT_FALSE(QDir(firstFolder).exists());
    // Still one entry: the old host's record was removed, not just joined by the new one.
    ASSERT_EQ(HostRegistry::load(registry).size(), 1);
    EXPECT_EQ(HostRegistry::load(registry)[0].pid, hostPid());

    service.disconnect().waitForFinished();
    // The registry file goes away with its last entry, so a later start finds nothing to stop.
    EXPECT_FALSE(QFile::exists(registry));
    // The same folder again stops nothing.
    EXPECT_TRUE(service.configureHostRegistry(data.path()).result().isEmpty());
}

TEST_F(RuntimeServiceTest, AHostStartedThroughALauncherScriptIsRecordedAsTheProgramThatAnswers)
{
    TempDir data;
    service.configureHostRegistry(data.path()).waitForFinished();
    const QString registry = data.file(QStringLiteral("serve-hosts.json"));
    // As installed by the vendor: muse is a "#!/usr/bin/env bash" script that
    // execs the real program.
    TempDir install;
    const QString launcher = install.file(QStringLiteral("muse"));
    writeExecutable(launcher, readFile(toolPath(QStringLiteral("muse-launcher.sh"))));
    // Tells the launcher, through a file in its own folder, which program to exec.
    writeFile(install.file(QStringLiteral(".fake-launcher")), "fake_muse=" + QFile::encodeName(toolPath(QStringLiteral("fake-muse"))) + "\n");
    service.connect(launcher).waitForFinished();
    // Because exec keeps the pid, the process that was started and the one that answers share this
    // number, while the executable behind it changes.
    const pid_t pid = hostPid();
    ASSERT_GT(pid, 0);
    const auto entries = HostRegistry::load(registry);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].pid, pid);
    // The entry must name the program now running, neither the script nor its interpreter.
    // Otherwise a later comparison with the live process would not match and the host would be
    // left running.
    EXPECT_EQ(entries[0].executable, QFileInfo(toolPath(QStringLiteral("fake-muse"))).canonicalFilePath());
    EXPECT_EQ(entries[0].executable, HostRegistry::executablePath(pid));

    // This run "crashes" with the host still running: the next start stops it.
    RuntimeService next;
    // Pointing a second service at the same folder acts like a restart: it finds the first
    // service's host in the registry, stops it and reports its pid.
    EXPECT_EQ(next.configureHostRegistry(data.path()).result(), QList<pid_t>{ pid });
    EXPECT_TRUE(eventually([&] { return !isAlive(pid); }));
}

TEST_F(RuntimeServiceTest, AProbeServerErrorIsReturnedAndTheHostStays)
{
    // The three answers serve the first connect, the probe of the second connect and the final
    // models call, in that order.
    scenario(R"({"on": {"model/list": [{}, {"error": {"code": -32000, "message": "busy"}}, {}]}})");
    service.connect(muse).waitForFinished();
    const pid_t pid = hostPid();
    // An error reply proves that the host still answers, so it is passed to the caller and the
    // host is kept, unlike a probe that times out.
    EXPECT_EQ(clientErrorOf(service.connect(muse)), Kind::serverError);
    EXPECT_EQ(service.currentState().kind, State::Kind::Ready);
    EXPECT_EQ(hostPid(), pid);
    EXPECT_EQ(service.models().result().models.size(), 2);
}

TEST_F(RuntimeServiceTest, ConcurrentConnectsShareOneLaunch)
{
    // The delay keeps the first handshake open long enough for the second connect to join it.
    scenario(R"({"on": {"initialize": {"delay": 0.2}}})");
    auto a = service.connect(muse);
    auto b = service.connect(muse);
    EXPECT_EQ(a.result(), b.result());
    EXPECT_EQ(service.currentGeneration(), 1u);
    // The host logs a "start" line per launch, so a single one proves that the second caller got
    // no host of its own.
    EXPECT_EQ(log().filter(QStringLiteral("start ")).size(), 1);
}

TEST_F(RuntimeServiceTest, AFailedSharedLaunchLetsTheOtherCallerLaunchItsOwn)
{
    TempDir broken;
    const QString brokenMuse = broken.file(QStringLiteral("muse"));
    QFile::link(toolPath(QStringLiteral("fake-muse")), brokenMuse);
    // This scenario lies beside the broken link, so the launch through the fixture's own link is
    // not affected. The delay leaves time for the second connect to arrive before the error.
    writeFile(brokenMuse + QStringLiteral(".scenario"), R"({"on": {"initialize": {"delay": 0.3, "error": {"code": -1, "message": "no"}}}})");
    auto first = service.connect(brokenMuse);
    // The second connect must come while the first launch is under way, or it would not be sharing
    // anything.
    ASSERT_TRUE(eventually([&] { return service.currentState().kind == State::Kind::Connecting; }));
    auto second = service.connect(muse);
    // The first caller gets the host's error. The second doesn't inherit it but launches its own
    // executable, and the generation is 1 because just that handshake completed.
    EXPECT_EQ(clientErrorOf(first), Kind::serverError);
    EXPECT_EQ(second.result().models.size(), 2);
    EXPECT_EQ(service.lastHostExecutable(), muse);
    EXPECT_EQ(service.currentGeneration(), 1u);
}

TEST_F(RuntimeServiceTest, AFullDisconnectDuringTheHandshakeAbandonsTheLaunch)
{
    TempDir data;
    service.configureHostRegistry(data.path()).waitForFinished();
    scenario(R"({"on": {"initialize": {"delay": 0.4}}})");
    auto connecting = service.connect(muse);
    // Once the host has logged initialize, it is running and its launch record can be read, while
    // its answer is still held back.
    ASSERT_TRUE(eventually([&] { return log().contains(QStringLiteral("recv initialize")); }));
    const pid_t pid = launched()["pid"].get<int>();
    const QString cwd = QString::fromStdString(launched()["cwd"].get<std::string>());
    EXPECT_TRUE(QDir(cwd).exists());
    // Recorded while it has yet to answer: a crash now leaves it to be reaped
    // at the next start.
    const QString registry = data.file(QStringLiteral("serve-hosts.json"));
    // The registry entry is not tied to the handshake, so the test polls for it instead of
    // expecting it at once.
    ASSERT_TRUE(eventually([&] {
        const auto entries = HostRegistry::load(registry);
        return entries.size() == 1 && entries[0].pid == pid;
    }));
    service.disconnect().waitForFinished();
    // The waiting connect ends with an error instead of hanging, and the unfinished handshake
    // leaves the generation at 0.
    EXPECT_EQ(clientErrorOf(connecting), Kind::notConnected);
    EXPECT_EQ(service.currentState(), State::idle());
    EXPECT_EQ(service.currentGeneration(), 0u);
    EXPECT_FALSE(isAlive(pid));
    EXPECT_FALSE(QFile::exists(registry));
    EXPECT_FALSE(QDir(cwd).exists());
}

TEST_F(RuntimeServiceTest, AFailedModelListAfterTheHandshakeAndReconnect)
{
    scenario(R"({"on": {"model/list": {"error": {"code": -32000, "message": "no models"}}}})");
    const QMap<QString, QString> env = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") },
                                         { QStringLiteral("MARK"), QStringLiteral("given") } };
    // The handshake succeeds and the model list fails, so the generation goes up to 1 although the
    // connect fails. That completed handshake is what allows the reconnect further down.
    EXPECT_EQ(clientErrorOf(service.connect(muse, std::nullopt, std::nullopt, env)), Kind::serverError);
    EXPECT_EQ(service.currentState(), State::failed(QStringLiteral("serverError(code: -32000, message: \"no models\")")));
    EXPECT_EQ(service.currentClient(), nullptr);
    EXPECT_EQ(service.currentGeneration(), 1u);

    // The caller's environment reaches the host exactly, without the update pin.
    EXPECT_EQ(launched()["env"], (Json{ { "MARK", "given" }, { "PATH", "/usr/bin:/bin" } }));

    // Clears the error for the host that the reconnect is about to start.
    scenario("{}");
    // The reconnect names no executable or environment: both are remembered from the failed
    // connect, as MARK shows, and just the arguments change.
    EXPECT_EQ(service.reconnect(QStringList{ QStringLiteral("serve"), QStringLiteral("--x") }).result().models.size(), 2);
    EXPECT_EQ(launched()["argv"][2], "--x");
    EXPECT_EQ(launched()["env"]["MARK"], "given");
    EXPECT_EQ(service.currentGeneration(), 2u);
    // Without arguments, the last ones.
    service.reconnect().waitForFinished();
    EXPECT_EQ(launched()["argv"][2], "--x");
}

TEST_F(RuntimeServiceTest, AReconnectEndsOnAHostRunningItsOwnArgumentsWhenAnotherLaunchSlipsIn)
{
    // The old host stops only when its shutdown's first wait is over, which
    // leaves the reconnect's disconnect under way for a while.
    scenario(R"({"onStdinEOF": "ignore"})");
    service.connect(muse, QStringList{ QStringLiteral("serve") }).waitForFinished();
    // The running host goes on ignoring the end of its input, while the hosts started from here on
    // behave normally.
    scenario("{}");
    const QStringList restricted = { QStringLiteral("serve"), QStringLiteral("--disable-write"),
                                     QStringLiteral("--disable-shell") };
    auto reconnecting = service.reconnect(restricted);
    // The service turns Idle before the old process has stopped, and that gap is where the other
    // connect slips in.
    ASSERT_TRUE(eventually([&] { return service.currentState() == State::idle(); }));
    // Meanwhile a send connects on demand, with the arguments of the posture
    // being left.
    auto onDemand = service.connect(muse, QStringList{ QStringLiteral("serve") });

    // Whichever launch came first, the reconnect must finish with a host that has the restricted
    // arguments. Settling for the on-demand host would leave writing and the shell enabled.
    EXPECT_EQ(reconnecting.result().models.size(), 2);
    EXPECT_EQ(service.runningHostArguments(), restricted);
    EXPECT_EQ(launched()["argv"], (Json{ muse.toStdString(), "serve", "--disable-write", "--disable-shell" }));
    EXPECT_EQ(service.lastHostArguments(), restricted);
    // Whether this caller gets a host or an error depends on timing, so neither is asserted.
    waitIgnoringErrors(onDemand);
}

TEST_F(RuntimeServiceTest, DeadHostsAndStaleVictims)
{
    // The second model/list is answered first and then the host exits, so the request succeeds and
    // the connection dies right after it.
    scenario(R"({"on": {"model/list": [{}, {"after": [{"exit": 0}]}]}})");
    service.connect(muse).waitForFinished();
    // Holding on to the client lets the test watch its transport die, and later pass it as a
    // victim that is no longer current.
    const auto stale = service.currentClient();
    service.models().waitForFinished(); // the host exits after answering
    ASSERT_TRUE(eventually([&] { return stale->isTransportDead(); }));
    // A request to a dead host fails and returns the service to Idle. It does not start a new
    // host.
    EXPECT_EQ(clientErrorOf(service.models()), Kind::notConnected);
    EXPECT_EQ(service.currentState(), State::idle());

    scenario("{}");
    service.connect(muse).waitForFinished();
    const auto current = service.currentClient();
    service.disconnect(stale).waitForFinished(); // no longer current: nothing happens
    EXPECT_EQ(service.currentClient(), current);
    // The current host is alive, so this must leave it alone.
    service.disconnectIfDead().waitForFinished();
    EXPECT_EQ(service.currentClient(), current);
}

TEST_F(RuntimeServiceTest, BoundedDisconnectReportsASlowStopAndStillStopsTheHost)
{
    // This host doesn't stop when its input is closed, so stopping it takes longer than the 0.2
    // seconds allowed below.
    scenario(R"({"onStdinEOF": "ignore"})");
    service.connect(muse).waitForFinished();
    const pid_t pid = hostPid();
    // False means that the time ran out, not that the stop was given up: it goes on in the
    // background, as the polling below shows.
    EXPECT_FALSE(service.disconnectBounded(0.2).result());
    EXPECT_TRUE(eventually([&] { return !isAlive(pid); }, 8));
    EXPECT_TRUE(eventually([&] { return service.currentClient() == nullptr; }));
    // With no host left there is nothing to wait for, and the result is true.
    EXPECT_TRUE(service.disconnectBounded(5).result());
}

TEST_F(RuntimeServiceTest, StaleHostsOfAnEarlierRunAreStoppedAtConfiguration)
{
    TempDir data;
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/sleep");
    o.arguments = { QStringLiteral("30") };
    o.stdoutMode = o.stderrMode = StreamMode::Null;
    auto orphan = ChildProcess::spawn(o);
    // Written straight to the registry file, as a run that never got to stop its host would leave
    // it. It has to be there before the service is configured.
    HostRegistry::record(orphan->pid(), data.file(QStringLiteral("serve-hosts.json")));
    EXPECT_EQ(service.configureHostRegistry(data.path()).result(), QList<pid_t>{ orphan->pid() });
    // The orphan is a child of the test itself, so it is collected here once it has been stopped.
    EXPECT_TRUE(orphan->waitFor(2000));
}

TEST_F(RuntimeServiceTest, RequestsNeedAReadyHost)
{
    EXPECT_EQ(clientErrorOf(service.resumeSession(QStringLiteral("s"))), Kind::notConnected);
    EXPECT_EQ(clientErrorOf(service.pendingApprovals(QStringLiteral("s"))), Kind::notConnected);
    EXPECT_EQ(clientErrorOf(service.startTurn(QStringLiteral("s"), QStringLiteral("t"))), Kind::notConnected);
    // The special error type tells the caller that the request never left, so the turn can't have
    // started. The usual client error is wrapped inside.
    try {
        service.startTurnReportingDispatch(QStringLiteral("s"), QStringLiteral("t")).waitForFinished();
        ADD_FAILURE();
    } catch (const MSPRequestNotSent &e) {
        EXPECT_EQ(e.underlyingClientError(), MSPClientError::notConnected());
    }
    // Without a host these two queries answer with an empty value or zero instead of an error.
    EXPECT_EQ(service.eventStreamWithGeneration().result(), std::nullopt);
    EXPECT_EQ(service.hostTimeoutStreak().result(), 0);
}

TEST_F(RuntimeServiceTest, RequestsReachTheHost)
{
    scenario(R"({"on": {"view/subscribe": {"error": {"code": -1, "message": "no view"}},
                        "approval/listPending": {"result": {"approvals": [{"approvalId": "a1"}], "userInputs": []}}}})");
    service.connect(muse).waitForFinished();
    // A failed view subscription still gives the session.
    const ServeSession session = service.startSession(QStringLiteral("/w")).result();
    EXPECT_FALSE(session.sessionId.isEmpty());

    const auto approvals = service.pendingApprovals(session.sessionId).result();
    ASSERT_EQ(approvals.size(), 1);
    // The host's entry has just an approvalId, so the session was filled in from the request.
    EXPECT_EQ(approvals[0].sessionId, session.sessionId);
    try {
        // The approval came without a requirement, so the decision is refused with an error that
        // names it.
        ApprovalChoice choice;
        choice.choiceId = QStringLiteral("c");
        service.decideApproval(approvals[0], choice).waitForFinished();
        ADD_FAILURE();
    } catch (const MSPClientError &e) {
        EXPECT_EQ(e, MSPClientError::transport(QStringLiteral("approval a1 is undecidable: no session/requirement")));
    }
    try {
        // The prompt has no session, so there is nowhere to send an answer.
        UserInputPrompt prompt;
        prompt.userInputId = QStringLiteral("u1");
        service.answerUserInput(prompt, {}).waitForFinished();
        ADD_FAILURE();
    } catch (const MSPClientError &e) {
        EXPECT_EQ(e, MSPClientError::transport(QStringLiteral("userInput u1 is unanswerable: no session")));
    }

    // No display text: the turn text is sent as both.
    EXPECT_FALSE(service.startTurn(session.sessionId, QStringLiteral("hello there")).result().turnId.isEmpty());
    // Reads the raw bytes the host received, which shows what was really sent rather than what the
    // service reports.
    const QByteArray sent = readFile(record + QStringLiteral(".stdin"));
    EXPECT_TRUE(sent.contains("\"displayText\":\"hello there\"")) << sent.constData();

    // Generation-tagged stream operations ignore an older host.
    const auto tagged = service.eventStreamWithGeneration().result();
    ASSERT_TRUE(tagged);
    EXPECT_EQ(tagged->generation, 1u);
    // Generation 0 is older than the running host, so the question is answered with false.
    EXPECT_FALSE(service.eventStreamOverflowed(0).result());
    service.disconnectOverflowedEventStream(1).waitForFinished(); // not overflowed: the host stays
    EXPECT_EQ(service.currentState().kind, State::Kind::Ready);
}

TEST_F(RuntimeServiceTest, ASessionStartGivesTheSessionWithoutWaitingForItsView)
{
    // The view never answers: the session is ready all the same, long before
    // the request would time out, and the subscription still went out ahead
    // of the next request.
    scenario(R"({"on": {"view/subscribe": {"noReply": true}}})");
    service.connect(muse).waitForFinished();
    const auto started = std::chrono::steady_clock::now();
    const ServeSession session = service.startSession(QStringLiteral("/w")).result();
    // The limit is half of the fixture's timeout of 5 seconds, so a start that waited for the view
    // could not pass.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.5);
    EXPECT_FALSE(session.sessionId.isEmpty());
    // This later request is answered, so by then the host has logged what reached it earlier.
    service.setReasoningEffort(session.sessionId, QStringLiteral("high")).waitForFinished();
    const QStringList received = log().filter(QStringLiteral("recv "));
    // Cutting the list at session/start leaves out the requests made while connecting. The order
    // matters: the subscription has to reach the host ahead of the next request for the session.
    EXPECT_EQ(received.mid(received.indexOf(QStringLiteral("recv session/start"))),
              (QStringList{ QStringLiteral("recv session/start"), QStringLiteral("recv view/subscribe"),
                            QStringLiteral("recv session/setReasoningEffort") }));
}

TEST_F(RuntimeServiceTest, GettersAnswerWithoutWaitingForTheServiceEvenFromItsOwnJobs)
{
    setEnvironment("PATH", folder.path().toUtf8());
    service.connect().result();
    const auto arguments = QStringList{ QStringLiteral("serve") };

    // Called from a job of the service itself: waiting on the executor here
    // would never return.
    struct Seen
    {
        State state;
        quint64 generation = 0;
        std::optional<QStringList> running;
        bool hasClient = false;
    };
    // The job writes to this through a reference, so it is read after the future has finished.
    Seen seen;
    service.runInOrder([&] {
               seen = { service.currentState(), service.currentGeneration(), service.runningHostArguments(),
                        service.currentClient() != nullptr };
           })
            .waitForFinished();
    EXPECT_EQ(seen.state, State::ready(QStringLiteral("1.0.0")));
    EXPECT_EQ(seen.generation, 1u);
    EXPECT_EQ(seen.running, arguments);
    EXPECT_TRUE(seen.hasClient);

    // While a job holds the executor, the caller still gets the last state at once.
    std::promise<void> release;
    // The job blocks until the promise is set. A shared future can be copied, which keeps the
    // lambda copyable as well.
    auto held = service.runInOrder([gate = release.get_future().share()] { gate.wait(); });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(service.currentState(), State::ready(QStringLiteral("1.0.0")));
    EXPECT_EQ(service.lastHostExecutable(), muse);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // Unlike currentState, this one queues behind the held job, so it can't be finished before the
    // release.
    auto ordered = service.stateInOrder();
    EXPECT_FALSE(ordered.isFinished());
    // Has to come before the result is asked for, or the test would wait for a job that is waiting
    // for the test.
    release.set_value();
    EXPECT_EQ(ordered.result(), State::ready(QStringLiteral("1.0.0")));
    held.waitForFinished();

    // A disconnect is published as it happens.
    service.disconnect().waitForFinished();
    EXPECT_EQ(service.currentState(), State::idle());
    EXPECT_EQ(service.runningHostArguments(), std::nullopt);
    EXPECT_EQ(service.currentClient(), nullptr);
    // The last arguments outlive the disconnect, which is how a reconnect without arguments knows
    // what to use.
    EXPECT_EQ(service.lastHostArguments(), arguments);
}
