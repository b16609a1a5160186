// The model's secrets against the desktop's real services: logind and the
// screensaver played on private buses, gnome-keyring seeded and read back
// with secret-tool, and a staged secret taken through a live turn of the
// fake agent host.

#include "model/LiveTestSupport.h"
#include "support/KeyringItemsByHand.h"
#include "support/TestSupport.h"

#include "core/secrets/SecretServiceBackend.h"
#include "core/secrets/SecretStore.h"

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QUuid>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>

#include <gtest/gtest.h>

#include <csignal>

using namespace corvel;
using namespace corvel::test;
using namespace std::chrono_literals;

namespace {

void pumpSecretEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    spinEventsUntil(done, timeoutMs);
}

QString uniqueKeyringService()
{
    return QStringLiteral("dev.corvel.Corvel.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Every file under folder whose bytes hold needle, skipping the subfolder skip.
QStringList filesHolding(const QString &folder, const QByteArray &needle, const QString &skip = {})
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!skip.isEmpty() && path.startsWith(skip))
            continue;
        if (readFile(path).contains(needle))
            found.append(path);
    }
    return found;
}

// A model whose secrets live in the session's real keyring, under service.
struct ModelOnTheKeyring
{
    explicit ModelOnTheKeyring(const QString &service)
        : keyring(std::make_shared<KeychainSecretStore>(service, std::make_shared<SecretServiceBackend>()))
        , model(ModelFixture::storesIn(dir.path(), clock),
                CorvelModelEnvironment{ &prefs, &clock, keyring, std::make_shared<EphemeralSecretStore>(),
                                        std::make_shared<EphemeralSecretStore>() })
    {
    }

    TempDir dir;
    ManualClock clock;
    PreferenceStore prefs{ QString() };
    std::shared_ptr<KeychainSecretStore> keyring;
    CorvelModel model;
};

} // namespace

TEST(SecretsWhileAway, TheModelForgetsValuesWhenTheUserMayHaveLeft)
{
    // Both buses of the test's own: on the run's shared session bus, another
    // test's screensaver reaches this model, and this one's reaches theirs.
    StandInBus system;
    StandInBus session;
    QDBusConnection systemBus = system.connection();
    QDBusConnection sessionBus = session.connection();
    ASSERT_TRUE(systemBus.isConnected() && sessionBus.isConnected()) << "dbus-daemon could not start a stand-in bus";
    ASSERT_TRUE(systemBus.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(sessionBus.registerService(QStringLiteral("org.gnome.ScreenSaver")));

    ModelFixture f;
    f.model->secretStore()->setValue(QStringLiteral("dk-0123456789"), QStringLiteral("deploy-key"));
    f.model->forgetSecretsWhenUserLeaves(systemBus, sessionBus);

    struct Signal
    {
        bool onSystemBus;
        QString path, interface, member;
        QVariantList args;
        bool forgets;
    };
    const Signal signalsToSend[] = {
        { true, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", { false }, false },
        { true, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", { true }, true },
        // logind lives on the system bus: the same signal on the session bus is someone else's.
        { false, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", { true }, false },
        { true, "/org/freedesktop/login1/session/c2", "org.freedesktop.login1.Session", "Lock", {}, true },
        { true, "/org/freedesktop/login1/session/c2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
          { "org.freedesktop.login1.Session", QVariantMap{ { "Active", false } }, QStringList() }, true },
        { false, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", { true }, true },
    };
    for (const Signal &s : signalsToSend) {
        f.model->invalidateSecretValues();
        ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
        ASSERT_TRUE(f.model->knownSecrets());
        QDBusMessage message = QDBusMessage::createSignal(s.path, s.interface, s.member);
        message.setArguments(s.args);
        ASSERT_TRUE((s.onSystemBus ? systemBus : sessionBus).send(message));
        pumpSecretEventsUntil([&] { return !f.model->knownSecrets(); }, s.forgets ? 3000 : 300);
        EXPECT_EQ(!f.model->knownSecrets(), s.forgets) << s.member.toStdString() << (s.onSystemBus ? " (system)" : " (session)");
        if (s.forgets) {
            EXPECT_EQ(f.model->redactSecrets(QStringLiteral("dk-0123456789")), CorvelModel::contentWithheldText);
        }
    }
    sessionBus.unregisterService(QStringLiteral("org.gnome.ScreenSaver"));
}

TEST(SecretsInTheKeyring, SeededValuesAreRedactedAndALockedKeyringShowsNothing)
{
    // It locks and restarts the keyring daemon: on the shared bus that would
    // fail keyring tests running beside it.
    ASSERT_TRUE(usePrivateSessionBus());
    if (!secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on the session bus";
    const QString service = uniqueKeyringService();
    const QString value = QStringLiteral("dk-") + QUuid::createUuid().toString(QUuid::Id128);
    const RunResult seeded = run({ "sh", "-c", "printf %s \"$VALUE\" | secret-tool store --label=seed service \"$SERVICE\" account deploy-key" },
                                 {}, { { "VALUE", value }, { "SERVICE", service } });
    ASSERT_EQ(seeded.status, 0) << seeded.err.toStdString();

    ModelOnTheKeyring f(service);
    CorvelModel &model = f.model;

    // What secret-tool stored is read, redacted, and what the model saves secret-tool reads.
    const std::optional<SecretRedactionSnapshot> snapshot = wait(model.redactionSnapshotWithEpoch());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->pairs, SecretPairs({ { "deploy-key", value } }));
    EXPECT_EQ(model.redactSecrets(QStringLiteral("key: ") + value), QStringLiteral("key: secret://deploy-key"));
    wait(model.setSecret(QStringLiteral("second"), QStringLiteral("second-value-1"), CommandOrigin::Menu, Uuid::create()));
    EXPECT_EQ(model.secretNames(), QStringList({ "deploy-key", "second" }));
    EXPECT_EQ(run({ "secret-tool", "lookup", "service", service, "account", "second" }).out, "second-value-1");

    // Locked: never read as "no secrets", so nothing passes unredacted.
    ASSERT_TRUE(setSecretServiceLocked(true));
    struct Unlock
    {
        ~Unlock() { setSecretServiceLocked(false); }
    } unlockAfterwards;
    model.invalidateSecretValues();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(wait(model.redactionSnapshotWithEpoch()));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(model.knownSecrets());
    EXPECT_FALSE(model.redactFromAvailableSnapshot(value));
    EXPECT_EQ(model.redactSecrets(value), CorvelModel::contentWithheldText);
    EXPECT_FALSE(wait(model.redactExternalCommandResult(QStringLiteral("out ") + value, {})));
    EXPECT_EQ(model.safeHostErrorFromAvailableSnapshot(std::make_exception_ptr(Error(value))),
              QStringLiteral("host details hidden because saved credentials could not be read"));
    wait(model.scanHistoryForSecretsSafely());
    EXPECT_FALSE(model.historyExposure());
    EXPECT_TRUE(model.historyScanNotice());
    model.conversationStore()->flush();
    EXPECT_EQ(filesHolding(f.dir.path(), value.toUtf8()), QStringList());

    // Unlocked again, nothing was lost: the model never read the locked keyring as empty.
    ASSERT_TRUE(setSecretServiceLocked(false));
    EXPECT_EQ(run({ "secret-tool", "lookup", "service", service, "account", "deploy-key" }).out, value.toUtf8());
    EXPECT_EQ(run({ "secret-tool", "lookup", "service", service, "account", "second" }).out, "second-value-1");

    // Unlocking started a new keyring daemon: the model reaches it all the same.
    model.invalidateSecretValues();
    const std::optional<SecretRedactionSnapshot> again = wait(model.redactionSnapshotWithEpoch());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pairs, SecretPairs({ { "deploy-key", value }, { "second", "second-value-1" } }));
    EXPECT_EQ(model.redactSecrets(QStringLiteral("key: ") + value), QStringLiteral("key: secret://deploy-key"));

    // A keyring never unlocked since its daemon started, as after a login
    // that did not unlock it, hides even the names: Corvel started then finds
    // the list unavailable, never empty, and passes nothing unredacted.
    ASSERT_TRUE(restartSecretServiceLocked());
    ModelOnTheKeyring relaunched(service);
    wait(relaunched.model.refreshSecrets());
    EXPECT_TRUE(relaunched.model.secretListUnavailable());
    EXPECT_FALSE(wait(relaunched.model.redactionSnapshotWithEpoch()));
    EXPECT_EQ(relaunched.model.redactSecrets(value), CorvelModel::contentWithheldText);
}

// An item made by hand under our service, named as no secret may be, still
// holds a value someone keeps secret: output is redacted of it rather than
// withheld for good behind a keyring that is not locked.
TEST(SecretsInTheKeyring, AnItemUnderANameNoSecretMayHaveIsRedactedAndHoldsNoOutputBack)
{
    if (!secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on the session bus";
    const QString service = uniqueKeyringService();
    const QString handMade = QStringLiteral("hm-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString saved = QStringLiteral("dk-") + QUuid::createUuid().toString(QUuid::Id128);
    for (const auto &[account, value] : { std::pair{ QStringLiteral("GitHub Token"), handMade },
                                          std::pair{ QStringLiteral("deploy-key"), saved } }) {
        const RunResult seeded = run({ "sh", "-c", "printf %s \"$VALUE\" | secret-tool store --label=seed service \"$SERVICE\" account \"$ACCOUNT\"" },
                                     {}, { { "VALUE", value }, { "SERVICE", service }, { "ACCOUNT", account } });
        ASSERT_EQ(seeded.status, 0) << seeded.err.toStdString();
    }
    struct Forget
    {
        QString service;
        ~Forget() { run({ "secret-tool", "clear", "service", service }); }
    } forgetAfterwards{ service };

    ModelOnTheKeyring f(service);
    CorvelModel &model = f.model;

    const std::optional<SecretRedactionSnapshot> snapshot = wait(model.redactionSnapshotWithEpoch());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->pairs, SecretPairs({ { "GitHub Token", handMade }, { "deploy-key", saved } }));
    EXPECT_EQ(model.redactSecrets(QStringLiteral("a ") + handMade + QStringLiteral(" b ") + saved),
              QStringLiteral("a secret://GitHub Token b secret://deploy-key"));
    // Only through the listing: a secret of that name is still refused.
    EXPECT_THROW(f.keyring->value(QStringLiteral("GitHub Token")), SecretStoreError);
}

// Items made by hand under our service: two under one name in different
// collections, and one whose value is no text. Output is redacted of every
// value, none of them holds the rest back, and the name of each can go.
TEST(SecretsInTheKeyring, EveryValueOfItemsMadeByHandIsRedactedAndEachListedNameCanBeRemoved)
{
    if (!secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on the session bus";
    const QString service = uniqueKeyringService();
    const KeyringItemsByHand byHand(service, {
            { "p1", "abcdWXYZ1234", {} },
            { "p1", "abcdQQQQ5678", "session" },
            { "raw", "\\377\\376zz-not-utf8", {} },
            { "Bad Name", "bad-name-value-9", {} },
    });
    ASSERT_TRUE(byHand.seeded());
    ModelOnTheKeyring f(service);
    CorvelModel &model = f.model;

    ASSERT_TRUE(wait(model.redactionSnapshotWithEpoch()));
    const QString raw = QString::fromUtf8("\xff\xfezz-not-utf8");
    EXPECT_EQ(model.redactSecrets(u"P1=abcdWXYZ1234 P2=abcdQQQQ5678 "_qs + raw + u" bad-name-value-9"_qs),
              u"P1=secret://p1 P2=secret://p1 secret://raw secret://Bad Name"_qs);
    EXPECT_EQ(model.redactFromAvailableSnapshot(u"abcdQQQQ5678"_qs).value_or(QString()), u"secret://p1"_qs);

    wait(model.refreshSecrets());
    ASSERT_EQ(model.secretNames(), QStringList({ "Bad Name", "p1", "raw" }));
    for (const char *name : { "Bad Name", "p1" }) {
        EXPECT_NO_THROW(wait(model.removeSecret(QString::fromLatin1(name), CommandOrigin::Toolbar, Uuid::create()))) << name;
        EXPECT_EQ(model.secretsError().value_or(QString()), QString()) << name;
    }
    EXPECT_EQ(model.secretNames(), QStringList{ "raw" });
    EXPECT_EQ(run({ "secret-tool", "search", "--all", "service", service, "account", "p1" }).out, "");
}

TEST(SecretsInATurn, AStagedValueReachesTheHostOnlyAndIsRedactedEverywhereElse)
{
    LogCapture logs;
    LiveFixture f;
    const QString value = QStringLiteral("dk-0123456789abcdef");
    // The host repeats the value in its reply, on its error stream and in its turn's end.
    f.scenario(R"({"on": {"turn/start": {
        "before": [
          {"stderr": "host saw dk-0123456789abcdef\n"},
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
          {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "Using dk-0123"}},
          {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "456789abcdef now"}}],
        "after": [
          {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "failed", "durationMs": 10, "error": {"message": "failed with dk-0123456789abcdef"}}}],
        "result": {"turnId": "${turnId}", "status": "accepted", "startedNewTurn": true, "disposition": "started", "commandId": "${params.commandId}"}}}})");
    f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = *f.model->activeChatID();
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();

    wait(f.model->setSecret(QStringLiteral("deploy-key"), value, CommandOrigin::Menu, Uuid::create()));
    wait(f.model->stageSecretForTurn(QStringLiteral("deploy-key"), CommandOrigin::Composer, Uuid::create()));
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList{ "deploy-key" });

    EXPECT_EQ(wait(f.model->sendChatLive(QStringLiteral("deploy it"), ChatSendOptions{})), QString());
    const auto starts = f.requests(QStringLiteral("turn/start"));
    ASSERT_EQ(starts.size(), 1u);
    const QString wire = QString::fromStdString(starts[0]["input"][0].value("text", std::string()));
    EXPECT_TRUE(wire.startsWith(CorvelModel::stagedSecretsHeader)) << wire.toStdString();
    EXPECT_TRUE(wire.contains(QStringLiteral("secret://deploy-key = ") + value));
    EXPECT_TRUE(wire.endsWith(QStringLiteral("\n\ndeploy it")));
    EXPECT_TRUE(f.model->stagedSecretNames().isEmpty()) << "a stage is for one turn";

    const auto messages = [&] { return f.model->conversationStore()->thread(chat)->messages; };
    pumpSecretEventsUntil([&] { return !f.model->liveTurnId() && messages().size() >= 2; }, 10000);
    ASSERT_GE(messages().size(), 2) << f.model->liveTurnError().value_or(QString()).toStdString() << " / "
                                    << f.model->runtimeError().value_or(QString()).toStdString() << " / "
                                    << f.model->chatMessages().size();
    EXPECT_TRUE(messages().first().text.toString().startsWith(QStringLiteral("deploy it"))) << messages().first().text.toString().toStdString();
    bool replied = false;
    for (const ChatMessage &m : messages()) {
        EXPECT_FALSE(m.text.toString().contains(value)) << m.text.toString().toStdString();
        replied |= m.text.toString().contains(QStringLiteral("Using secret://deploy-key now"));
    }
    EXPECT_TRUE(replied);

    // Status lines, the attention list, logs and the data folder (the host's own record aside).
    const QStringList statuses = { f.model->liveTurnError().value_or(QString()), f.model->runtimeError().value_or(QString()),
                                   f.model->secretsError().value_or(QString()), f.model->historyScanNotice().value_or(QString()) };
    for (const QString &line : statuses)
        EXPECT_FALSE(line.contains(value)) << line.toStdString();
    for (const auto &item : f.model->attentionLedger())
        EXPECT_FALSE(item.title.contains(value)) << item.title.toStdString();
    for (const QString &line : logs.lines())
        EXPECT_FALSE(line.contains(value)) << line.toStdString();
    f.clock.advance(2s);
    f.model->conversationStore()->flush();
    EXPECT_EQ(filesHolding(f.dir.path(), value.toUtf8(), f.bin), QStringList());
    EXPECT_FALSE(filesHolding(f.bin, value.toUtf8()).isEmpty()) << "the host did receive the value";
}
