#include "model/LiveTestSupport.h"
#include "agent/AgentTestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "model/VudavUserMessage.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

QStringList argvAfterServe(const Json &launched)
{
    QStringList argv;
    for (size_t i = 1; i < launched["argv"].size(); ++i)
        argv.append(QString::fromStdString(launched["argv"][i].get<std::string>()));
    return argv;
}

// A connect attempt left running while the test acts.
QCoro::Task<void> connectInBackground(CorvelModel &model, bool &done)
{
    auto attempt = model.refreshRuntimeModels();
    co_await std::move(attempt);
    done = true;
}

void pumpUntilDone(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

struct PostureCase
{
    const char *name;
    std::optional<QString> network; // stored text, none when absent
    bool trust, memoryOnly, disableShell, disableWrite, disableSandbox, planMode;
    QStringList expected;
    bool restricted;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const PostureCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostPosture : public ::testing::TestWithParam<PostureCase>
{
};

TEST_P(HostPosture, TheHostIsLaunchedWithTheArgumentsOfTheSettings)
{
    const PostureCase &c = GetParam();
    LiveFixture f;
    PreferenceStore &prefs = f.model->preferences();
    if (c.network)
        prefs.setString(QStringLiteral("corvel.serveSandboxNetwork"), *c.network);
    f.model->setServeTrustWorkspace(c.trust);
    f.model->setServeMemoryOnlySessions(c.memoryOnly);
    f.model->setServeDisableShell(c.disableShell);
    f.model->setServeDisableWrite(c.disableWrite);
    f.model->setServeDisableSandbox(c.disableSandbox);
    f.model->setPlanMode(c.planMode);

    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    EXPECT_EQ(argvAfterServe(f.launched()), c.expected);
    EXPECT_EQ(f.model->hostRestricted(), c.restricted);
}

const QString s = QStringLiteral("serve");
const QString dSandbox = QStringLiteral("--disable-sandbox");
const QString net = QStringLiteral("--sandbox-network");
const QString dShell = QStringLiteral("--disable-shell");
const QString dWrite = QStringLiteral("--disable-write");
const QString trust = QStringLiteral("--trust-workspace");
const QString noLog = QStringLiteral("--no-session-log");

INSTANTIATE_TEST_SUITE_P(
        Settings, HostPosture,
        ::testing::Values(
                PostureCase{ "nothing_set", {}, false, false, false, false, false, false, { s }, false },
                PostureCase{ "every_flag_with_network", QStringLiteral("proxy-only"), true, true, true, true, false, false,
                             { s, net, QStringLiteral("proxy-only"), dShell, dWrite, trust, noLog }, true },
                PostureCase{ "sandbox_off_drops_the_network", QStringLiteral("restricted"), true, true, true, true, true, false,
                             { s, dSandbox, dShell, dWrite, trust, noLog }, true },
                PostureCase{ "invalid_network_adds_nothing", QStringLiteral("open"), false, false, false, false, false, false,
                             { s }, false },
                PostureCase{ "network_is_case_sensitive", QStringLiteral("Enabled"), false, false, false, false, false, false,
                             { s }, false },
                PostureCase{ "only_write_off_is_not_restricted", {}, false, false, false, true, false, false, { s, dWrite }, false },
                PostureCase{ "plan_mode_appends_both_once", QStringLiteral("enabled"), false, false, false, true, false, true,
                             { s, net, QStringLiteral("enabled"), dWrite, dShell }, true }),
        [](const auto &info) { return std::string(info.param.name); });

TEST(HostPostureSettings, AnInvalidStoredNetworkReadsAsNoneAndSettingOneRemovesTheKey)
{
    ModelFixture f;
    f.prefs->setString(QStringLiteral("corvel.serveSandboxNetwork"), QStringLiteral("open"));
    EXPECT_FALSE(f.model->serveSandboxNetwork());
    EXPECT_TRUE(f.prefs->contains(QStringLiteral("corvel.serveSandboxNetwork"))) << "ignored, not removed";
    f.model->setServeSandboxNetwork(QStringLiteral("restricted"));
    EXPECT_EQ(f.model->serveSandboxNetwork(), QStringLiteral("restricted"));
    f.model->setServeSandboxNetwork(QStringLiteral("open"));
    EXPECT_FALSE(f.prefs->contains(QStringLiteral("corvel.serveSandboxNetwork")));
}

TEST(RuntimeConnect, TheHostGetsTheExtraToolchainFoldersOnItsPath)
{
    // Set before the model starts, restored after it (and the host) stopped.
    TempDir homeDir;
    const QString home = homeDir.file(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/bin"));
    ScopedEnv homeEnv("HOME", home.toUtf8());
    LiveFixture f;
    const QString receipt = f.model->saveToolchainExtraDirs(QStringLiteral("~/bin:tools:/opt/x/bin:/opt/x/bin"));
    EXPECT_EQ(receipt, QStringLiteral("Saved 2 extra directories. Dropped 1 relative entry: tools. The agent picks it up on Reconnect."));
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    const QString path = QString::fromStdString(f.launched()["env"]["PATH"].get<std::string>());
    const QStringList dirs = path.split(QLatin1Char(':'));
    EXPECT_TRUE(dirs.contains(home + QStringLiteral("/bin"))) << path.toStdString();
    EXPECT_FALSE(dirs.contains(QStringLiteral("tools"))) << path.toStdString();
    EXPECT_EQ(dirs.first(), f.bin) << "the agent CLI's own folder leads";
}

// The CLI each of these tests talks to is current: the version check that
// runs unawaited once the host is live would otherwise post its own notice,
// as soon as a loaded machine lets it answer within the connect.
constexpr char currentCLI[] = R"({"versionOutput": "muse 1.3.0"})";

TEST(RuntimeConnect, ASuccessfulConnectRecordsTheHostAndAdoptsItsGeneration)
{
    LiveFixture f;
    f.scenario(currentCLI);
    f.model->setChatNotice(CorvelModel::connectionClosedNotice);
    f.connect();
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeConnecting());
    EXPECT_FALSE(f.model->runtimeError());
    EXPECT_EQ(f.model->runtimeModelIDs(), (QStringList{ QStringLiteral("muse-large"), QStringLiteral("muse-small") }));
    EXPECT_EQ(f.model->availableModels(), f.model->runtimeModelIDs());
    EXPECT_EQ(f.model->runtimeRefreshEpoch(), 1);
    EXPECT_EQ(f.model->runtimeGeneration(), f.model->runtime()->currentGeneration());
    EXPECT_EQ(f.model->adoptedHostGeneration(), f.model->runtime()->currentGeneration());
    EXPECT_FALSE(f.model->chatNotice()) << "the closed-connection notice goes when the host is live";
}

TEST(RuntimeConnect, OnlyTheClosedConnectionNoticeIsCleared)
{
    LiveFixture f;
    f.scenario(currentCLI);
    f.model->setChatNotice(QStringLiteral("Something else"));
    f.connect();
    EXPECT_EQ(f.model->chatNotice(), QStringLiteral("Something else"));
}

TEST(RuntimeConnect, JoiningTheSameHostKeepsTheBindingsAndRestoresTheGeneration)
{
    LiveFixture f;
    f.connect();
    const quint64 generation = f.model->runtimeGeneration();
    f.model->noteLoadedTaskSession(QStringLiteral("session-x"), QStringLiteral("chat-key"));
    // An invalidation raised the model's generation; the service kept its host.
    f.model->setRuntimeGeneration(generation + 1);
    f.connect();
    EXPECT_EQ(f.model->runtimeGeneration(), generation);
    EXPECT_EQ(f.model->loadedTaskSession(QStringLiteral("chat-key")), QStringLiteral("session-x"));
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 0);
}

TEST(RuntimeConnect, AJoinedHostIsRestrictedByTheArgumentsItRunsWithNotByTheSettingsNow)
{
    LiveFixture f;
    f.connect();
    EXPECT_FALSE(f.model->hostRestricted());
    // The settings change while the unrestricted host keeps running.
    f.model->setServeDisableShell(true);
    f.model->setServeDisableWrite(true);
    f.connect();
    EXPECT_FALSE(f.model->hostRestricted()) << "the running host still has its shell and edit tools";
    EXPECT_EQ(f.model->runtime()->runningHostArguments(), QStringList{ QStringLiteral("serve") });
}

TEST(RuntimeConnect, AFailureIsStoredRedactedAndEmptiesTheModelList)
{
    LiveFixture f;
    f.connect();
    ASSERT_FALSE(f.model->runtimeModelIDs().isEmpty());
    wait([](LiveFixture &fx) -> QCoro::Task<void> {
        const QFuture<void> d = fx.model->runtime()->disconnect();
        co_await d;
    }(f));
    f.scenario(R"({"on": {"model/list": {"error": {"code": -32000, "message": "token sk-live-12345 refused-by-linear"}}}})");
    // A saved secret, and a connector whose key the readiness check moves
    // into the keyring; the values are read once, as a turn would.
    f.model->secretStore()->setValue(QStringLiteral("sk-live-12345"), QStringLiteral("openai"));
    const QString settings = f.dir.file(QStringLiteral("muse/settings.json"));
    writeFile(settings, R"({"mcp_servers": {"linear": {"transport": "streamable_http", "url": "https://mcp.linear.app/mcp",
                           "headers": {"Authorization": "Bearer refused-by-linear"}, "enabled": true}}})");
    f.model->setMcpSettingsPath(settings);
    f.model->setMcpBridgeExecutableOverride(QStringLiteral("/opt/corvel/bin/Corvel"));
    wait(f.model->refreshMCP());
    ASSERT_FALSE(f.model->mcpMigrationFailed()) << f.model->mcpError().value_or(QString()).toStdString();
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    f.connect();
    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeConnecting());
    EXPECT_TRUE(f.model->runtimeModelIDs().isEmpty());
    EXPECT_TRUE(f.model->runtimeModelEntries().isEmpty());
    const QString error = f.model->runtimeError().value_or(QString());
    EXPECT_TRUE(error.contains(QStringLiteral("secret://openai"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("secret://mcp-linear"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("sk-live-12345"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("refused-by-linear"))) << error.toStdString();

    // Values that have left memory are read again: the reason still shows,
    // as redacted as before.
    f.model->invalidateSecretValues();
    f.connect();
    const QString again = f.model->runtimeError().value_or(QString());
    EXPECT_TRUE(again.contains(QStringLiteral("secret://openai"))) << again.toStdString();
    EXPECT_FALSE(again.contains(QStringLiteral("sk-live-12345"))) << again.toStdString();

    // A keyring that cannot be read withholds the details.
    auto keyring = std::make_shared<ControlledStore>();
    keyring->locked = true;
    f.model->setSecretStore(keyring);
    f.connect();
    EXPECT_EQ(f.model->runtimeError(), CorvelModel::keychainWithheldText);
}

struct StartFailureCase
{
    const char *name;
    const char *scenario;    // the host's script; none when the executable is missing
    const char *reasonStart; // what the stored reason begins with
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const StartFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class HostThatDoesNotStart : public ::testing::TestWithParam<StartFailureCase>
{
};

// Nothing has read the saved values yet, as at launch: the reason of the
// failed start is still what the person is shown.
TEST_P(HostThatDoesNotStart, ItsReasonIsStoredWithoutAnEarlierReadOfTheSavedValues)
{
    const StartFailureCase &c = GetParam();
    LiveFixture f;
    f.model->secretStore()->setValue(QStringLiteral("sk-live-12345"), QStringLiteral("openai"));
    f.model->invalidateSecretValues();
    if (c.scenario)
        f.scenario(c.scenario);
    else
        f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), f.dir.file(QStringLiteral("no-such-muse")));
    f.connect();
    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeConnecting());
    const QString error = f.model->runtimeError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QLatin1String(c.reasonStart))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("sk-live-12345"))) << error.toStdString();
    EXPECT_NE(error, CorvelModel::keychainWithheldText);
}

INSTANTIATE_TEST_SUITE_P(
        RuntimeConnect, HostThatDoesNotStart,
        ::testing::Values(
                StartFailureCase{ "ExitsAtOnce", R"({"start": [{"stderr": "muse: config file invalid at line 3\n"}, {"exit": 127}]})",
                                  "host stdout closed" },
                StartFailureCase{ "RefusesTheHandshake",
                                  R"({"on": {"initialize": {"error": {"code": -32000, "message": "bad key sk-live-12345"}}}})",
                                  "server error -32000: bad key secret://openai" },
                StartFailureCase{ "IsMissing", nullptr, "serve would not start: " }),
        [](const ::testing::TestParamInfo<StartFailureCase> &info) { return std::string(info.param.name); });

TEST(RuntimeConnect, TheReadinessGateRefusalIsAFailedConnectAndNoHostStarts)
{
    LiveFixture f;
    // A connector key the locked keyring cannot take.
    auto keyring = std::make_shared<ControlledStore>();
    keyring->locked = true;
    f.model->setMcpKeyStore(keyring);
    const QString settings = f.dir.file(QStringLiteral("muse/settings.json"));
    writeFile(settings, R"({"mcp_servers": {"tracker": {"transport": "streamable_http", "url": "https://mcp.example.test/mcp",
                           "headers": {"Authorization": "Bearer tracker-token-1"}, "enabled": true}}})");
    f.model->setMcpSettingsPath(settings);
    // The error is shown redacted with the values at hand: read them first.
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    f.connect();
    EXPECT_FALSE(f.model->runtimeConnected());
    // The stored reason is the error's plain description, not its user sentence.
    EXPECT_EQ(f.model->runtimeError(),
              VudavUserMessage::textualForm(MCPConnectorError(MCPConnectorError::Kind::keyMigrationRequired)));
    EXPECT_FALSE(QFile::exists(f.record())) << "nothing was launched";
}

TEST(RuntimeConnect, TheNewerOfTwoOverlappingAttemptsDecides)
{
    LiveFixture f;
    // The first launch answers its model list late; the second attempt joins
    // the same launch and finishes last.
    f.scenario(R"({"on": {"model/list": {"delay": 0.4}}})");
    bool firstDone = false;
    auto first = connectInBackground(*f.model, firstDone);
    EXPECT_TRUE(f.model->runtimeConnecting());
    EXPECT_EQ(f.model->runtimeRefreshEpoch(), 1);
    // The first attempt is inside its connect once the host has started.
    while (!QFile::exists(f.record()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ChangeLog changes(*f.model);
    f.connect();
    EXPECT_EQ(f.model->runtimeRefreshEpoch(), 2);
    pumpUntilDone(firstDone);
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeConnecting());
    EXPECT_EQ(changes.didCount("runtimeConnected"), 1) << "the superseded attempt wrote nothing";
}

TEST(RuntimeConnect, AShutdownDuringAConnectLeavesTheShutDownState)
{
    LiveFixture f;
    f.scenario(R"({"on": {"model/list": {"delay": 0.3}}})");
    bool done = false;
    auto attempt = connectInBackground(*f.model, done);
    // A shutdown takes the epoch and clears the connecting state itself.
    f.model->setRuntimeRefreshEpoch(f.model->runtimeRefreshEpoch() + 1);
    f.model->setRuntimeConnecting(false);
    pumpUntilDone(done);
    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeConnecting());
    EXPECT_TRUE(f.model->runtimeModelIDs().isEmpty());
}

TEST(RuntimeConnect, ANewHostResumesTheVisibleChatsSession)
{
    LiveFixture f;
    f.scenario(R"({"knownSessions": {"kept": {"turnCount": 2}, "unused": {"turnCount": 0}}})");
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = *f.model->activeChatID();
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), project.canonicalRoot);
    f.model->setAppliedSessionPrefs({ { QStringLiteral("old"), QStringLiteral("old|-|-") } });

    f.connect();
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 1);
    EXPECT_EQ(f.model->loadedTaskSession(chat.text()), QStringLiteral("kept"));
    EXPECT_EQ(f.model->appliedSessionPrefs(), (TextMap{ { QStringLiteral("kept"), QStringLiteral("kept|-|-") } }))
            << "the old host's entries are gone and the resumed session's are applied";
}

TEST(RuntimeConnect, AResumedSessionWithoutTurnsIsUnboundAndNotLoaded)
{
    LiveFixture f;
    f.scenario(R"({"knownSessions": {"unused": {"turnCount": 0}}})");
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = *f.model->activeChatID();
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("unused"), project.canonicalRoot);
    const Date touched = f.model->conversationStore()->thread(chat)->updatedAt;
    f.clock.advance(std::chrono::minutes(5));
    f.connect();
    EXPECT_FALSE(f.model->loadedTaskSession(chat.text()));
    EXPECT_FALSE(f.model->conversationStore()->thread(chat)->sessionId);
    // Nothing happened in the chat: it keeps its place and its time in the lists.
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->updatedAt, touched);
}

TEST(RuntimeConnect, AChatWhoseProjectMovedIsNotResumed)
{
    LiveFixture f;
    f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = *f.model->activeChatID();
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), QStringLiteral("/somewhere/else"));
    f.connect();
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 0);
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->sessionId, QStringLiteral("kept")) << "the binding stays";
}

} // namespace

namespace {

const QString kTurnAfterNotice = QStringLiteral("Saved. It takes effect as soon as the current turn finishes.");

// A connected host and a live turn in the chat of a selected project.
struct ConnectorRestart : ::testing::Test
{
    void connectWithChat(const QByteArray &scenario)
    {
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
        f.scenario(scenario);
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected());
    }

    void startTurn(const QByteArray &scenario)
    {
        ASSERT_NO_FATAL_FAILURE(connectWithChat(scenario));
        f.model->setLiveTurnOrigin(TaskIdentity{ project.id, chat, QStringLiteral("s1") });
        f.model->setLiveTurnId(QStringLiteral("turn-1"));
    }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
};

} // namespace

// A saved connector change reaches the host only by a restart, which waits
// for the turn that runs; each rule of the apply in turn.
TEST_F(ConnectorRestart, ASavedChangeRestartsTheHostNowOrWhenTheTurnSettles)
{
    // No host: nothing is started, the next connection reads the settings.
    f.model->setMcpApplyPending(true);
    f.model->setMcpNotice(QStringLiteral("old"));
    wait(f.model->applyMCPToRuntime(false));
    EXPECT_FALSE(f.model->mcpApplyPending());
    EXPECT_FALSE(f.model->mcpNotice());
    EXPECT_FALSE(QFile::exists(f.record())) << "no host was launched";

    // A turn runs: the change waits for it.
    startTurn("{}");
    const quint64 host = f.model->runtimeGeneration();
    wait(f.model->applyMCPToRuntime(false));
    EXPECT_TRUE(f.model->mcpApplyPending());
    EXPECT_EQ(f.model->mcpNotice(), kTurnAfterNotice);
    EXPECT_EQ(f.model->runtimeGeneration(), host);

    // A command still applying its own change holds off the settle's apply.
    f.model->setMcpApplyInProgress(true);
    wait(f.model->applyMCPToRuntime(false));
    EXPECT_EQ(f.model->mcpNotice(), kTurnAfterNotice);
    f.model->setMcpApplyInProgress(false);

    // The turn settles: the waiting change restarts the host.
    f.model->settleLiveTurn(QStringLiteral("turn-1"), QStringLiteral("completed"), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->mcpNotice() == QStringLiteral("Saved and applied."); }, 15000))
            << f.model->mcpNotice().value_or(QString()).toStdString();
    EXPECT_FALSE(f.model->mcpApplyPending());
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_GT(f.model->runtimeGeneration(), host);

    // A change still being written defers the apply to its own command.
    f.model->setMcpMutationInProgress(true);
    wait(f.model->applyMCPToRuntime(false));
    EXPECT_TRUE(f.model->mcpApplyPending());
    EXPECT_EQ(f.model->mcpNotice(),
              QStringLiteral("Saved. The connector change is still finishing; it will apply when the check completes."));
}

// A turn the host has not acknowledged yet is as much under way as one it
// has: a restart then would cut it off. The change waits, and applies once the
// start ends without a turn to wait for.
TEST_F(ConnectorRestart, AChangeSavedWhileATurnStartsWaitsForTheStart)
{
    ASSERT_NO_FATAL_FAILURE(connectWithChat("{}"));
    const quint64 host = f.model->runtimeGeneration();

    f.model->setLiveTurnStarting(true);
    wait(f.model->applyMCPToRuntime(false));
    EXPECT_TRUE(f.model->mcpApplyPending());
    EXPECT_EQ(f.model->mcpNotice(), kTurnAfterNotice);
    EXPECT_EQ(f.model->runtimeGeneration(), host) << "the host was restarted under the starting turn";

    // The start ends without a turn (refused, or settled before its answer).
    f.model->setLiveTurnStarting(false);
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->mcpNotice() == QStringLiteral("Saved and applied."); }, 15000))
            << f.model->mcpNotice().value_or(QString()).toStdString();
    EXPECT_FALSE(f.model->mcpApplyPending());
    EXPECT_GT(f.model->runtimeGeneration(), host);

    // A start that goes on into a turn leaves the change to that turn's settle.
    const quint64 restarted = f.model->runtimeGeneration();
    f.model->setLiveTurnStarting(true);
    wait(f.model->applyMCPToRuntime(false));
    f.model->setLiveTurnStarting(false);
    f.model->setLiveTurnOrigin(TaskIdentity{ project.id, chat, QStringLiteral("s1") });
    f.model->setLiveTurnId(QStringLiteral("turn-2"));
    spinEventsUntil([] { return false; }, 200);
    EXPECT_TRUE(f.model->mcpApplyPending());
    EXPECT_EQ(f.model->runtimeGeneration(), restarted);
}

// "Reconnect now" leaves a turn the host has not acknowledged yet alone, as
// it does one that runs: a restart would cut it off.
TEST_F(ConnectorRestart, ReconnectLeavesATurnThatIsStartingAlone)
{
    ASSERT_NO_FATAL_FAILURE(connectWithChat("{}"));
    const quint64 host = f.model->runtimeGeneration();
    f.model->setLiveTurnStarting(true);
    wait(f.model->reconnectRuntime());
    EXPECT_EQ(f.model->mcpNotice(), QStringLiteral("A turn is running \u2014 reconnect after it finishes to apply connector changes."));
    EXPECT_EQ(f.model->runtimeGeneration(), host) << "the host was restarted under the starting turn";
    f.model->setLiveTurnStarting(false);
}

// "Reconnect now" leaves a healthy turn alone and restarts a host that has
// stopped answering.
TEST_F(ConnectorRestart, ReconnectWaitsForAHealthyTurnAndRestartsAnUnresponsiveHost)
{
    wait(f.model->reconnectRuntime());
    EXPECT_FALSE(f.model->mcpNotice());
    EXPECT_FALSE(f.model->runtimeConnected()) << "no host is started";

    startTurn(R"({"on": {"turn/steer": {"noReply": true}}})");
    const quint64 host = f.model->runtimeGeneration();
    wait(f.model->reconnectRuntime());
    EXPECT_EQ(f.model->mcpNotice(), QStringLiteral("A turn is running \u2014 reconnect after it finishes to apply connector changes."));
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("turn-1"));
    EXPECT_EQ(f.model->runtimeGeneration(), host);

    // A request the host never answers times out: it stopped responding.
    EXPECT_FALSE(f.finishOnClock(f.model->steerLiveTurn(QStringLiteral("still there?"), {}), std::chrono::seconds(6)));
    wait(f.model->reconnectRuntime());
    EXPECT_FALSE(f.model->liveTurnId());
    ASSERT_FALSE(f.chatTexts(chat).isEmpty());
    EXPECT_TRUE(f.chatTexts(chat).last().startsWith(QStringLiteral("The runtime host stopped responding (Reconnect while unresponsive)")))
            << f.chatTexts(chat).last().toStdString();
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_GT(f.model->runtimeGeneration(), host);
    EXPECT_FALSE(f.model->mcpNotice());

    // Without a turn the host is simply restarted.
    const quint64 restarted = f.model->runtimeGeneration();
    wait(f.model->reconnectRuntime());
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_GT(f.model->runtimeGeneration(), restarted);
    EXPECT_FALSE(f.model->mcpNotice());
}
