/*
 * Connects the model to a scripted agent host and checks what the host is launched with and what
 * the model keeps afterwards. Settings become launch arguments, so they count only for a host
 * started after they were set; a later connect joins a host that still runs. Each attempt takes a
 * refresh epoch, and an attempt whose epoch has been overtaken must leave the model's state alone.
 * A new host also resumes the session of the visible chat, if the stored session still fits the
 * project. Errors reach the model only after known secrets are replaced.
 */
#include "LiveTestSupport.h"
#include "agent/AgentTestSupport.h"

#include "core/conversation/ConversationStore.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Leaves out argv[0], the program itself; "serve" stays, so every expected list begins with it.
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
    // A QCoro task starts at once and runs to its first suspension, so the caller can check the
    // connecting state right after the call. Both references must outlive the task, which is why
    // the tests pump until the flag is set before their locals go away.
    auto attempt = model.refreshRuntimeModels();
    co_await std::move(attempt);
    done = true;
}

// The attempt only goes on while the event loop runs, so this keeps processing events; it returns
// only when the attempt sets the flag.
void pumpUntilDone(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// One row of the table: the settings in force before the connect, then the exact argument list and
// the restricted state they must lead to.
struct PostureCase
{
    const char *name;
    std::optional<QString> network; // stored text, none when absent
    bool trust, memoryOnly, disableShell, disableWrite, disableSandbox, planMode;
    QStringList expected;
    // True in the rows where the host loses both its shell and its write tools; losing write alone
    // leaves it false.
    bool restricted;
};

class HostPosture : public ::testing::TestWithParam<PostureCase>
{
};

TEST_P(HostPosture, TheHostIsLaunchedWithTheArgumentsOfTheSettings)
{
    const PostureCase &c = GetParam();
    LiveFixture f;
    PreferenceStore &prefs = f.model->preferences();
    // Written straight to the store rather than through setServeSandboxNetwork, which removes the
    // key for a value it does not accept; values such as "open" could not be tested otherwise.
    if (c.network)
        prefs.setString(QStringLiteral("corvel.serveSandboxNetwork"), *c.network);
    f.model->setServeTrustWorkspace(c.trust);
    f.model->setServeMemoryOnlySessions(c.memoryOnly);
    f.model->setServeDisableShell(c.disableShell);
    f.model->setServeDisableWrite(c.disableWrite);
    f.model->setServeDisableSandbox(c.disableSandbox);
    f.model->setPlanMode(c.planMode);

    // Connecting comes last because the arguments are fixed when the host is launched.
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

// The lists are compared with their order: sandbox, shell, write, trust, session log. The plan
// mode row differs: --disable-write comes from the setting, then plan mode adds the missing
// --disable-shell behind it and does not repeat --disable-write. Turning the sandbox off also
// drops a valid stored network.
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
    // A value that is not accepted clears the valid "restricted" set before it, instead of leaving
    // that in force.
    f.model->setServeSandboxNetwork(QStringLiteral("open"));
    EXPECT_FALSE(f.prefs->contains(QStringLiteral("corvel.serveSandboxNetwork")));
}

TEST(RuntimeConnect, TheHostGetsTheExtraToolchainFoldersOnItsPath)
{
    LiveFixture f;
    const QString home = f.dir.file(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/bin"));
    // HOME points into the test's own folder, so "~/bin" expands to the directory made above and
    // not to one of the person running the test.
    ScopedEnv homeEnv("HOME", home.toUtf8());
    // Four entries go in. "~/bin" and "/opt/x/bin" are saved, the second "/opt/x/bin" is merged
    // without a mention, and the relative "tools" is dropped by name, hence 2 saved and 1 dropped.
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

TEST(RuntimeConnect, ASuccessfulConnectRecordsTheHostAndAdoptsItsGeneration)
{
    LiveFixture f;
    // Set beforehand so that the connect has a notice to clear.
    f.model->setChatNotice(CorvelModel::connectionClosedNotice);
    f.connect();
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeConnecting());
    EXPECT_FALSE(f.model->runtimeError());
    EXPECT_EQ(f.model->runtimeModelIDs(), (QStringList{ QStringLiteral("muse-large"), QStringLiteral("muse-small") }));
    EXPECT_EQ(f.model->availableModels(), f.model->runtimeModelIDs());
    EXPECT_EQ(f.model->runtimeRefreshEpoch(), 1);
    // The model's generation and the adopted one must both equal the service's, since session
    // entries are valid only for the generation they were noted under.
    EXPECT_EQ(f.model->runtimeGeneration(), f.model->runtime()->currentGeneration());
    EXPECT_EQ(f.model->adoptedHostGeneration(), f.model->runtime()->currentGeneration());
    EXPECT_FALSE(f.model->chatNotice()) << "the closed-connection notice goes when the host is live";
}

TEST(RuntimeConnect, OnlyTheClosedConnectionNoticeIsCleared)
{
    LiveFixture f;
    f.model->setChatNotice(QStringLiteral("Something else"));
    f.connect();
    EXPECT_EQ(f.model->chatNotice(), QStringLiteral("Something else"));
}

TEST(RuntimeConnect, JoiningTheSameHostKeepsTheBindingsAndRestoresTheGeneration)
{
    LiveFixture f;
    f.connect();
    const quint64 generation = f.model->runtimeGeneration();
    // Noted under the generation of the running host, so the entry is hidden when the number is
    // raised below and valid again once the connect brings it back.
    f.model->noteLoadedTaskSession(QStringLiteral("session-x"), QStringLiteral("chat-key"));
    // An invalidation raised the model's generation; the service kept its host.
    f.model->setRuntimeGeneration(generation + 1);
    f.connect();
    EXPECT_EQ(f.model->runtimeGeneration(), generation);
    EXPECT_EQ(f.model->loadedTaskSession(QStringLiteral("chat-key")), QStringLiteral("session-x"));
    // The host never lost the session, so joining it again must not ask for a resume.
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 0);
}

TEST(RuntimeConnect, AJoinedHostIsRestrictedByTheArgumentsItRunsWithNotByTheSettingsNow)
{
    LiveFixture f;
    f.connect();
    EXPECT_FALSE(f.model->hostRestricted());
    // The settings change while the unrestricted host keeps running.
    f.model->setServeDisableShell(true);
    // Both settings are changed because write alone would not make even a newly launched host
    // restricted, and the check below would then prove nothing.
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
    // The running host has to go first, or the next connect would join it and never meet the
    // failing scenario. The fixture is a parameter and not a capture, because captures live in the
    // lambda object, which may be gone while the coroutine is still suspended.
    wait([](LiveFixture &fx) -> QCoro::Task<void> {
        const QFuture<void> d = fx.model->runtime()->disconnect();
        co_await d;
    }(f));
    // The message carries two secrets: the first matches the saved pair "openai", the second the
    // header value of the connector "linear".
    f.scenario(R"({"on": {"model/list": {"error": {"code": -32000, "message": "token sk-live-12345 refused-by-linear"}}}})");
    // The connectors are given here rather than read from the agent CLI's
    // settings, so the readiness check, which reloads them, stays out.
    f.model->liveSeams().requireMCPReady = nullptr;
    f.model->liveSeams().cachedSecretPairs = [] {
        return std::optional(QList<NamedSecret>{ { QStringLiteral("openai"), QStringLiteral("sk-live-12345") } });
    };
    // A connector's header value is redacted too, under the name "mcp-" plus the connector's name,
    // even though it is not among the saved pairs.
    f.model->setMcpConnectors({ MCPConnector{ QStringLiteral("linear"), QStringLiteral("streamable_http"), {},
                                              QMap<QString, QString>{ { QStringLiteral("Authorization"), QStringLiteral("refused-by-linear") } },
                                              {}, {}, {}, true } });
    f.connect();
    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeConnecting());
    EXPECT_TRUE(f.model->runtimeModelIDs().isEmpty());
    EXPECT_TRUE(f.model->runtimeModelEntries().isEmpty());
    const QString error = f.model->runtimeError().value_or(QString());
    EXPECT_TRUE(error.contains(QStringLiteral("secret://openai"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("secret://mcp-linear"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("sk-live-12345"))) << error.toStdString();

    // No value means the saved secrets cannot be read, unlike an empty list. The error can then
    // not be redacted in full, so a fixed text replaces all of it.
    f.model->liveSeams().cachedSecretPairs = [] { return std::optional<QList<NamedSecret>>(); };
    f.connect();
    EXPECT_EQ(f.model->runtimeError(), CorvelModel::keychainWithheldText);
}

TEST(RuntimeConnect, TheReadinessGateRefusalIsAFailedConnectAndNoHostStarts)
{
    LiveFixture f;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error is kept in the task and surfaces where the connect awaits it.
    f.model->liveSeams().requireMCPReady = [](CorvelModel &) -> QCoro::Task<void> {
        throw Error(QStringLiteral("connector keys could not move to the keyring"));
        co_return;
    };
    // The error is shown redacted with the values at hand: read them first.
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    f.connect();
    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_EQ(f.model->runtimeError(), QStringLiteral("connector keys could not move to the keyring"));
    EXPECT_FALSE(QFile::exists(f.record())) << "nothing was launched";
}

TEST(RuntimeConnect, TheNewerOfTwoOverlappingAttemptsDecides)
{
    LiveFixture f;
    // The first launch answers its model list late; the second attempt joins
    // the same launch and finishes last.
    f.scenario(R"({"on": {"model/list": {"delay": 0.4}}})");
    // Declared before the task that writes to it, so it is still there when the task ends.
    bool firstDone = false;
    auto first = connectInBackground(*f.model, firstDone);
    EXPECT_TRUE(f.model->runtimeConnecting());
    EXPECT_EQ(f.model->runtimeRefreshEpoch(), 1);
    // The first attempt is inside its connect once the host has started.
    while (!QFile::exists(f.record()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Recording starts while the first attempt is under way, so the single change counted below
    // covers whatever either attempt writes from here on.
    ChangeLog changes(*f.model);
    f.connect();
    EXPECT_EQ(f.model->runtimeRefreshEpoch(), 2);
    // The first attempt is run to its end before the checks, so that a late write of its own would
    // show in them.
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
    // The model list still arrives after its 0.3 seconds. The attempt then finds a newer epoch
    // than its own and must leave the three values checked below as the shutdown set them.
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
    // The root stored with the session equals the project's present root, which a resume requires;
    // a chat with another root is left alone.
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), project.canonicalRoot);
    // An entry of an earlier host, there to show that a new host replaces the whole map and does
    // not add to it.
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
    // The host knows this session but reports no turns for it, so after the connect neither the
    // loaded sessions nor the stored thread may keep its id.
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("unused"), project.canonicalRoot);
    f.connect();
    EXPECT_FALSE(f.model->loadedTaskSession(chat.text()));
    EXPECT_FALSE(f.model->conversationStore()->thread(chat)->sessionId);
}

TEST(RuntimeConnect, AChatWhoseProjectMovedIsNotResumed)
{
    LiveFixture f;
    f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = *f.model->activeChatID();
    // The stored root differs from the project's, so no resume is sent at all. The binding
    // survives, unlike that of a session found to have no turns.
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), QStringLiteral("/somewhere/else"));
    f.connect();
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 0);
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->sessionId, QStringLiteral("kept")) << "the binding stays";
}

} // namespace
