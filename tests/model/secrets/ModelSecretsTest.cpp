/*
 * Runs a CorvelModel against controllable keyring stores whose reads can be delayed, blocked or
 * locked, and checks how it reads, caches, lists, saves, stages and redacts saved secrets.
 * SecretsFixture wires the model to a temporary directory, a manual clock and two shared stores,
 * which a test can go on changing after the model has them. The race tests start a coroutine,
 * change the store or the cache while its read is blocked, then release the read and look at what
 * the model kept. Two things tie the checks together: namesCalls shows how many reads reached the
 * store, and the cache's epoch decides whether a finished read may still be used.
 */
#include "model/CommandTestSupport.h"
#include "support/TestSupport.h"

#include "core/secrets/SecretStore.h"
#include "model/secrets/SecretErrors.h"
#include "model/live/LiveTurnError.h"

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace corvel;
using namespace corvel::test;
using namespace std::chrono_literals;

namespace {

// The model is declared last, so it is destroyed first. The environment gives it plain pointers to
// the preferences and the clock, and both must still exist while it is torn down.
struct SecretsFixture
{
    SecretsFixture(QMap<QString, QString> values = {}, QMap<QString, QString> mcpValues = {})
        : secrets(std::make_shared<ControlledStore>(std::move(values)))
        , mcp(std::make_shared<ControlledStore>(std::move(mcpValues)))
    {
        CorvelModelEnvironment environment{ prefs.get(), &clock, secrets, mcp, std::make_shared<EphemeralSecretStore>() };
        model = std::make_unique<CorvelModel>(ModelFixture::storesIn(dir.path(), clock), environment);
        // These two limits run in real time, unlike the retry delay, which follows the manual
        // clock. They are short so that tests with a blocked store finish quickly, and 600 ms is
        // also what the lower bound in the hanging keyring test relies on.
        model->setSecretReadTimeoutNanoseconds(quint64(std::chrono::nanoseconds(400ms).count()));
        model->secretSnapshotWaitLimit = 600ms;
    }
    // The body runs before the members are destroyed, so a read still blocked by hold() is let go
    // before the model is torn down. This also covers a test that leaves early through a failed
    // ASSERT.
    ~SecretsFixture()
    {
        secrets->release();
        mcp->release();
    }

    // An empty result means the model could not get a complete set of values, which is different
    // from a snapshot with no pairs.
    std::optional<SecretRedactionSnapshot> snapshot() { return wait(model->redactionSnapshotWithEpoch()); }
    // Gives a coroutine that has been started time on the event loop, so that its read reaches the
    // held store before the test changes anything.
    void settle(int ms = 50)
    {
        spinEventsFor(ms);
    }
    // The active task key is the thread's id as text, so it parses back to a Uuid here and tests
    // can pass chat.id.text() where a key is expected.
    ChatThread newChat()
    {
        const ProjectRecord project = wait(model->addProject("Demo", dir.path(), CommandOrigin::Menu, Uuid::create()));
        model->setSelectedID(project.id);
        const std::optional<QString> key = model->ensureActiveTaskKey();
        return *model->conversationStore()->thread(*Uuid::parse(*key));
    }

    TempDir dir;
    ManualClock clock;
    std::unique_ptr<PreferenceStore> prefs = std::make_unique<PreferenceStore>(QString());
    std::shared_ptr<ControlledStore> secrets;
    std::shared_ptr<ControlledStore> mcp;
    std::unique_ptr<CorvelModel> model;
};

// The values sit on both sides of the filters: 1234567 has seven characters and is dropped,
// 12345678 has eight and is kept, and Accept is not a credential name at all.
MCPConnector settingsConnector()
{
    MCPConnector c{ "linear", "streamable_http", QStringLiteral("https://mcp.linear.example/mcp"), {}, {}, {}, {}, true };
    c.headers = QMap<QString, QString>{ { "Authorization", "Bearer lin_0123456789" }, { "Accept", "application/json" } };
    c.env = QMap<QString, QString>{ { "API_TOKEN", "1234567" }, { "OTHER_TOKEN", "12345678" } };
    return c;
}

} // namespace

TEST(RedactionSnapshot, SourcesAreNamedAndFilteredByTheirRules)
{
    const SecretPairs settings = CorvelModel::settingsConnectorCredentials({ settingsConnector() });
    // A bearer header gives two pairs, the whole header value and the bare token after the scheme,
    // so text that quotes just the token is redacted too.
    EXPECT_EQ(settings, SecretPairs({ { "mcp-linear", "Bearer lin_0123456789" },
                                      { "mcp-linear", "lin_0123456789" },
                                      { "mcp-linear", "12345678" } }));
    // Here the token 12345 has five characters and is too short to stand alone, while the whole
    // value "Bearer 12345" has twelve and stays.
    MCPConnector shortBearer = settingsConnector();
    shortBearer.headers = QMap<QString, QString>{ { "Authorization", "Bearer 12345" } };
    shortBearer.env.reset();
    EXPECT_EQ(CorvelModel::settingsConnectorCredentials({ shortBearer }), SecretPairs({ { "mcp-linear", "Bearer 12345" } }));

    // The names vary in case, separators and position of the telling word, so the match cannot be
    // an exact comparison.
    for (const char *key : { "apiKey", "x-api-key", "oauth_state", "Authorization", "COOKIE" })
        EXPECT_TRUE(CorvelModel::looksLikeCredentialKey(key)) << key;
    EXPECT_FALSE(CorvelModel::looksLikeCredentialKey("user_email"));

    // The label comes from the provider's key, so meta becomes provider-meta even for the token
    // nested inside a list. The email is skipped because of its key, and "bare" gives nothing
    // because its entry is a string and not an object.
    const auto providers = CorvelModel::providerCredentials(
            R"({"providers":{"meta":{"api_key":"sk-abcdefgh","user_email":"someone@example.com","list":[{"token":"tok-12345678"}]},"bare":"string-value-long"}})");
    ASSERT_TRUE(providers);
    EXPECT_EQ(*providers, SecretPairs({ { "provider-meta", "sk-abcdefgh" }, { "provider-meta", "tok-12345678" } }));
    // Valid JSON without providers gives an empty list, but truncated JSON gives no value at all.
    // Callers need that difference to tell "nothing to hide" from "could not find out".
    EXPECT_EQ(CorvelModel::providerCredentials(R"({"other":1})"), SecretPairs{});
    EXPECT_FALSE(CorvelModel::providerCredentials(R"({"providers":{"meta":{"api_key":"sk-abc)"));
}

TEST(RedactionSnapshot, OneReadFillsTheCacheAndLaterRequestsUseIt)
{
    SecretsFixture f({ { "deploy-key", "dk-0123456789" } });
    f.model->setMcpConnectors({ settingsConnector() });
    // The delay keeps the first read running when the second request arrives, so the two requests
    // really overlap.
    f.secrets->delayMs = 100;
    std::optional<SecretRedactionSnapshot> first;
    std::optional<SecretRedactionSnapshot> second;
    auto a = [&]() -> QCoro::Task<void> { first = co_await f.model->redactionSnapshotWithEpoch(); };
    auto b = [&]() -> QCoro::Task<void> { second = co_await f.model->redactionSnapshotWithEpoch(); };
    auto ta = a();
    auto tb = b();
    spinEventsUntil([&] { return first && second; }, 3000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(f.secrets->namesCalls, 1) << "one read for both callers";
    // The order is part of the result: keyring values come first and connector credentials follow.
    EXPECT_EQ(first->pairs.first(), (NamedSecret{ "deploy-key", "dk-0123456789" }));
    EXPECT_EQ(first->pairs.last(), (NamedSecret{ "mcp-linear", "12345678" }));
    EXPECT_EQ(first->pairs, second->pairs);

    f.secrets->delayMs = 0;
    const auto cached = f.snapshot();
    EXPECT_EQ(f.secrets->namesCalls, 1);
    EXPECT_EQ(cached->pairs, first->pairs);
    EXPECT_EQ(f.model->knownSecrets(), first->pairs);
}

TEST(RedactionSnapshot, ALockedKeyringGivesNoSnapshotAndNothingUnredacted)
{
    SecretsFixture f({ { "deploy-key", "dk-0123456789" } });
    f.secrets->locked = true;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(f.snapshot());
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(f.model->secretSnapshotRetryAfter());
    // The manual clock has not moved since the failed read, so the next request still falls inside
    // the retry second and the counter must stay where it is.
    const int reads = f.secrets->namesCalls;
    EXPECT_FALSE(f.snapshot()) << "within the retry second nothing is read";
    EXPECT_EQ(f.secrets->namesCalls, reads);
    // Without a snapshot the model cannot know which part of a text is secret, so it holds back
    // the whole text: one call gives no value and the other two give a fixed sentence.
    EXPECT_FALSE(f.model->redactFromAvailableSnapshot("dk-0123456789"));
    EXPECT_EQ(f.model->redactSecrets("dk-0123456789"), "[content withheld pending keyring access]");
    EXPECT_EQ(f.model->safeHostErrorFromAvailableSnapshot(std::make_exception_ptr(Error("dk-0123456789."))),
              "host details hidden because saved credentials could not be read");

    // One millisecond past the retry second on the model's clock. The keyring is unlocked as well,
    // since a retry against a locked one would fail again.
    f.clock.advance(1001ms);
    f.secrets->locked = false;
    const auto snapshot = f.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(f.model->redactFromAvailableSnapshot("x dk-0123456789"), "x secret://deploy-key");

    // A hanging keyring: no snapshot once the wait limit passes.
    SecretsFixture hung({ { "a", "value-a-1" } });
    hung.secrets->hold();
    t.restart();
    EXPECT_FALSE(hung.snapshot());
    // The wait ends at the 600 ms snapshot limit, not at the 400 ms read timeout. The bound is 550
    // to leave room for timers that fire slightly early.
    EXPECT_GE(t.elapsed(), 550);
    hung.secrets->release();
}

TEST(RedactionSnapshot, AClockSetBackAfterALockedReadDoesNotHoldOffTheNextRead)
{
    SecretsFixture f({ { "deploy-key", "dk-0123456789" } });
    f.secrets->locked = true;
    EXPECT_FALSE(f.snapshot());
    ASSERT_TRUE(f.model->secretSnapshotRetryAfter());
    f.secrets->locked = false;
    // Wall time goes back an hour and then 1001 ms pass. A retry time compared with wall time
    // would now lie about an hour ahead, so the read below succeeds only if the delay is measured
    // by elapsed time.
    f.clock.setWallClockBy(-3600);
    f.clock.advance(1001ms);
    const auto snapshot = f.snapshot();
    ASSERT_TRUE(snapshot) << "read again a second later, not an hour later";
    EXPECT_EQ(f.model->redactFromAvailableSnapshot("x dk-0123456789"), "x secret://deploy-key");
}

TEST(RedactionSnapshot, AReadThatRacedWithAChangeIsNotCached)
{
    SecretsFixture f({ { "old", "old-value-1" } });
    f.secrets->hold();
    std::optional<SecretRedactionSnapshot> got;
    // Named: the coroutine keeps a reference to its closure.
    auto take = [&]() -> QCoro::Task<void> { got = co_await f.model->redactionSnapshotWithEpoch(); };
    auto taking = take();
    f.settle(60);
    // A save while the read runs: the read already holds the old names.
    f.secrets->drop("old");
    f.secrets->put("new", "new-value-1");
    // Changing the store does not tell the model anything; this call marks the running read as
    // stale. It comes after the store has its new content, so the repeated read finds the new
    // name.
    f.model->invalidateSecretValues();
    f.secrets->release();
    spinEventsUntil([&] { return bool(got); }, 3000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pairs, SecretPairs({ { "new", "new-value-1" } })) << "the stale read was dropped and read again";
    // One call for the dropped read and one for its repeat, both within the single request the
    // test made.
    EXPECT_EQ(f.secrets->namesCalls, 2);
    EXPECT_EQ(f.model->secretCache().getWithEpoch().pairs, SecretPairs({ { "new", "new-value-1" } }));
}

TEST(RedactionSnapshot, UnreadableConnectorOrCredentialSourcesMakeTheReadIncomplete)
{
    struct Case
    {
        const char *name;
        QByteArray credentialFile; // empty: no file
        bool bridgeKeyPresent;
        bool complete;
    };
    // A missing credential file still counts as complete, because there is nothing in it to
    // redact. A file that cannot be parsed, or a listed connector without its key, means that a
    // value may exist which the read does not know.
    const Case cases[] = {
        { "all readable", R"({"providers":{"meta":{"api_key":"sk-abcdefgh"}}})", true, true },
        { "broken credential file", R"({"providers":{"meta":{"api_key":"sk-ab)", true, false },
        { "no credential file", "", true, true },
        { "bridge key missing", "", false, false },
    };
    for (const Case &c : cases) {
        TempDir dir;
        const QString authPath = dir.file("auth.json");
        if (!c.credentialFile.isEmpty())
            writeFile(authPath, c.credentialFile);
        auto mcp = std::make_shared<EphemeralSecretStore>();
        // The key for the connector listed as "github" is looked up in the second store under
        // "connector-github".
        if (c.bridgeKeyPresent)
            mcp->setValue("ghp_bridge_key_1", "connector-github");
        const SecretSnapshotRead read = CorvelModel::readSecretSnapshot(
                std::make_shared<EphemeralSecretStore>(QMap<QString, QString>{ { "a", "value-a-1" } }), mcp, { "github" },
                {}, QUrl::fromLocalFile(authPath));
        EXPECT_EQ(read.complete, c.complete) << c.name;
        // An incomplete read still returns the pairs it did obtain; the complete flag alone tells
        // the caller that they may not be enough.
        EXPECT_EQ(read.pairs.first(), (NamedSecret{ "a", "value-a-1" })) << c.name;
    }
}

TEST(SecretList, RefreshSharesOneReadAndReportsFailures)
{
    SecretsFixture f({ { "b", "1234" }, { "a", "5678" } });
    f.secrets->delayMs = 100;
    // Both refreshes are started before either is waited for, so the second finds the first one's
    // delayed read still running.
    auto first = f.model->refreshSecrets();
    auto second = f.model->refreshSecrets();
    wait(std::move(first));
    wait(std::move(second));
    EXPECT_EQ(f.secrets->namesCalls, 1);
    EXPECT_EQ(f.model->secretNames(), QStringList({ "a", "b" }));
    EXPECT_TRUE(f.model->secretListLoaded());
    EXPECT_FALSE(f.model->secretListUnavailable());

    f.secrets->delayMs = 0;
    f.secrets->locked = true;
    wait(f.model->refreshSecrets());
    EXPECT_TRUE(f.model->secretListUnavailable());
    EXPECT_EQ(f.model->secretsError(), secretTexts::listFailed);
    EXPECT_EQ(f.model->secretNames(), QStringList({ "a", "b" })) << "the last names stay";

    f.secrets->locked = false;
    // The refresh gives up at the 400 ms read timeout, but the read itself stays blocked in the
    // store. The next step depends on that leftover read.
    f.secrets->hold();
    wait(f.model->refreshSecrets());
    EXPECT_EQ(f.model->secretsError(), secretTexts::listTooSlow);
    f.model->secretCache().clear(); // the epoch moves on while that read is blocked
    // A refresh must not queue another read behind one that is still stuck, even though the
    // cache's epoch has changed since it began.
    wait(f.model->refreshSecrets());
    EXPECT_EQ(f.model->secretsError(), secretTexts::priorReadStillWaiting);
    f.secrets->release();
}

TEST(SecretList, ALockDuringTheReadDropsItsResult)
{
    SecretsFixture f({ { "a", "5678" } });
    f.secrets->hold();
    auto refreshing = f.model->refreshSecrets();
    f.settle(30);
    // Clearing the cache moves its epoch on, so the names that arrive after the release belong to
    // an older state and are discarded.
    f.model->secretCache().clear();
    f.secrets->release();
    wait(std::move(refreshing));
    EXPECT_EQ(f.model->secretsError(), secretTexts::changedWhileReading);
    EXPECT_TRUE(f.model->secretListUnavailable());
    EXPECT_TRUE(f.model->secretNames().isEmpty());
}

TEST(SecretSave, TrimsValidatesAndRefusesConcurrentChanges)
{
    SecretsFixture f;
    // Surrounding whitespace is removed from the name, while the spaces inside the value are
    // stored as given.
    wait(f.model->setSecret("  deploy-key\n", "v a l u e", CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.secrets->value("deploy-key"), "v a l u e");
    EXPECT_EQ(f.model->secretNames(), QStringList{ "deploy-key" });
    // The dispatch record may name the secret but must not contain its value.
    EXPECT_TRUE(f.model->lastDispatch().contains("deploy-key"));
    EXPECT_FALSE(f.model->lastDispatch().contains("v a l u e"));

    const auto invalid = failureOf(f.model->setSecret("Deploy", "x", CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(isError<SecretStoreError>(invalid, [](const SecretStoreError &e) { return e == SecretStoreError::invalidName("Deploy"); }));
    EXPECT_EQ(f.model->secretsError(), secretTexts::invalidName);
    EXPECT_TRUE(isError<SecretStoreError>(failureOf(f.model->setSecret("ok", "", CommandOrigin::Toolbar, Uuid::create()))));
    EXPECT_EQ(f.model->secretsError(), QString::fromUtf16(u"Refused empty value for \u201cok\u201d."));

    f.secrets->hold();
    auto running = f.model->setSecret("busy", "value-1", CommandOrigin::Toolbar, Uuid::create());
    // Kept for comparison: the refusal reaches the caller as an error and leaves the model's own
    // error text as it was, since the first save is still running.
    const OptText before = f.model->secretsError();
    const auto refused = failureOf(f.model->setSecret("busy", "value-2", CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(isError<SecretMutationInProgress>(refused, [](const SecretMutationInProgress &e) {
        return e.message()
                == "Another change to secret://busy is still in progress, so this save did not run. Try again when it finishes.";
    }));
    EXPECT_EQ(f.model->secretsError(), before);
    f.secrets->release();
    wait(std::move(running));

    // The id identifies the request. Using it again is refused even though the first save has
    // finished and the value differs, so a repeated request cannot overwrite anything.
    const Uuid id = Uuid::create();
    wait(f.model->setSecret("again", "value-1", CommandOrigin::Toolbar, id));
    EXPECT_TRUE(failureOf(f.model->setSecret("again", "value-2", CommandOrigin::Toolbar, id)));
    EXPECT_EQ(f.model->secretsError(),
              "The request to save secret://again was already accepted. Check its current status before retrying.");
    // Successful, invalid and refused saves must all leave no entry behind, or the name would go
    // on counting as busy.
    EXPECT_TRUE(f.model->secretMutationsInFlight().isEmpty());
}

TEST(SecretStaging, StageConsumeAndRestoreKeepNamesOnly)
{
    SecretsFixture f({ { "one", "value-one" }, { "two", "value-two" }, { "three", "value-three" } });
    const ChatThread chat = f.newChat();
    const QString key = chat.id.text();
    // "one" is staged twice on purpose: the duplicate adds no entry and does not move the name
    // from its first place.
    for (const char *name : { "one", "two", "three", "one" })
        wait(f.model->stageSecretForTurn(name, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList({ "one", "two", "three" }));
    EXPECT_TRUE(isError<SecretStoreError>(failureOf(f.model->stageSecretForTurn("absent", CommandOrigin::Toolbar, Uuid::create()))));
    EXPECT_EQ(f.model->secretsError(), "secret://absent is no longer in the keyring. Refresh before staging it.");

    // A secret removed after staging does not stop the turn. Its line in the block says that it is
    // unavailable, and the other values are still delivered.
    f.secrets->drop("two");
    const auto block = wait(f.model->consumeStagedSecrets(key, { "one", "two", "three" }));
    EXPECT_EQ(block.block, CorvelModel::stagedSecretsHeader
                                   + "\nsecret://one = value-one\nsecret://two is unavailable (removed after staging).\n"
                                     "secret://three = value-three");
    ASSERT_TRUE(block.consumed);
    EXPECT_TRUE(f.model->stagedSecretNames().isEmpty());

    // Restoring brings back the names as they were staged, including "two", although its value is
    // gone from the store.
    f.model->restoreUnsentStage(*block.consumed);
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList({ "one", "two", "three" }));

    // With no names requested there is no block and no consumed record, so there would be nothing
    // to restore.
    const auto empty = wait(f.model->consumeStagedSecrets(key, {}));
    EXPECT_TRUE(empty.block.isEmpty());
    EXPECT_FALSE(empty.consumed);

    // Locked keyring: the turn cannot start and the staging stays.
    f.secrets->locked = true;
    EXPECT_TRUE(isError<LiveTurnError>(failureOf(f.model->consumeStagedSecrets(key, { "one" }))));
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList({ "one", "two", "three" }));
    f.secrets->locked = false;

    // Removing a secret unstages it everywhere.
    wait(f.model->removeSecret("one", CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList({ "two", "three" }));

    // Nothing the model stored or recorded holds a value.
    f.model->conversationStore()->flush();
    // The search runs after the flush, so pending writes are on disk, and it includes hidden files
    // and subdirectories so that no file below the directory is skipped.
    QDirIterator files(f.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QByteArray bytes = readFile(files.next());
        for (const char *value : { "value-one", "value-two", "value-three" })
            EXPECT_FALSE(bytes.contains(value)) << files.filePath().toStdString();
    }
    EXPECT_FALSE(f.model->lastDispatch().contains("value-"));
}

// A value changed or added in the keyring by another program while the
// model's values were cached: the turn carries what the keyring holds now, so
// the agent's replies must be redacted with that, not with the cached values.
TEST(SecretStaging, AValueSharedFromTheKeyringIsRedactedEvenWhenTheCacheHeldAnOlderOne)
{
    struct Case
    {
        const char *what;
        QString name;
    };
    // "api-key" replaces a value the cache already holds, while "new-key" is a name the cache has
    // never seen.
    for (const Case &c : { Case{ "changed", "api-key" }, Case{ "added", "new-key" } }) {
        SecretsFixture f({ { "api-key", "old-value-123" } });
        const ChatThread chat = f.newChat();
        const QString key = chat.id.text();
        // This fills the cache with old-value-123. The store is then changed without
        // invalidateSecretValues, just as another program would do it, so the model gets no
        // notice.
        ASSERT_TRUE(f.snapshot()) << c.what;
        f.secrets->put(c.name, "fresh-value-456");
        wait(f.model->stageSecretForTurn(c.name, CommandOrigin::Toolbar, Uuid::create()));

        const auto shared = wait(f.model->consumeStagedSecrets(key, { c.name }));
        ASSERT_TRUE(shared.block.contains("fresh-value-456")) << c.what;
        const auto echo = f.snapshot();
        ASSERT_TRUE(echo) << c.what;
        EXPECT_EQ(SecretReference::redacted("echo: fresh-value-456", echo->pairs).toStdString(),
                  ("echo: secret://" + c.name).toStdString())
                << c.what;
    }
}

TEST(SecretStaging, ABlockedValueReadRefusesOtherCompositions)
{
    SecretsFixture f({ { "one", "value-one" }, { "two", "value-two" } });
    // Without a thread key the names come from the ephemeral staging, so this test needs no chat.
    f.model->setEphemeralStagedSecrets({ "one", "two" });
    f.secrets->hold();
    auto first = f.model->consumeStagedSecrets(std::nullopt, { "one" });
    f.settle(20);
    EXPECT_TRUE(isError<LiveTurnError>(failureOf(f.model->consumeStagedSecrets(std::nullopt, { "two" }))));
    // The cache is cleared before the release, so the blocked read finishes under a newer epoch
    // and the turn fails instead of using its values.
    f.model->secretCache().clear();
    f.secrets->release();
    EXPECT_TRUE(isError<LiveTurnError>(failureOf(std::move(first)))) << "the cache changed during the read";
    // Neither failure may use up the staging, so both names are still there for another attempt.
    EXPECT_EQ(f.model->ephemeralStagedSecrets(), QStringList({ "one", "two" }));
}

TEST(SecretHistory, ScanAndRedactReadTheKeyringFirst)
{
    // "123" is too short to be searched for in the history, so the scan below reports one exposed
    // secret although the first message contains both values.
    SecretsFixture f({ { "tok", "tok-0123456789" }, { "pin", "123" } });
    const ChatThread chat = f.newChat();
    f.model->conversationStore()->appendToThread(chat.id, ChatMessage::Role::User, "my tok-0123456789 and 123");
    f.model->conversationStore()->appendToThread(chat.id, ChatMessage::Role::User, "again tok-0123456789");

    wait(f.model->scanHistoryForSecretsSafely());
    // The chat took its title from the first message, value and all.
    EXPECT_EQ(f.model->historyExposure(), (HistoryExposure{ 1, { .messages = 2, .titles = 1 } }));
    // A scan with findings fills historyExposure and leaves the notice empty; the redaction does
    // the reverse, setting the notice and clearing the exposure.
    EXPECT_FALSE(f.model->historyScanNotice());
    wait(f.model->redactHistorySecretsSafely());
    EXPECT_EQ(f.model->historyScanNotice(), "Redacted 2 messages and 1 title to secret://refs.");
    EXPECT_FALSE(f.model->historyExposure());
    // The second run finds nothing, because the stored texts now hold references in place of the
    // values.
    wait(f.model->redactHistorySecretsSafely());
    EXPECT_EQ(f.model->historyScanNotice(), "No stored values found.");
}

// A value only an unsent draft holds: the review counts the draft, the
// redaction says it touched it, and the composer is told its draft moved so
// it shows the reference instead of writing the value back.
TEST(SecretHistory, AValueOnlyADraftHoldsIsCountedRedactedAndReloaded)
{
    SecretsFixture f({ { "tok", "tok-0123456789" } });
    const ChatThread chat = f.newChat();
    f.model->conversationStore()->setDraft(chat.id, "deploy with tok-0123456789");

    wait(f.model->scanHistoryForSecretsSafely());
    EXPECT_EQ(f.model->historyExposure(), (HistoryExposure{ 1, { .drafts = 1 } }));
    // Read before the redaction, because the check is that the revision grows, not that it reaches
    // a certain number.
    const qint64 revision = f.model->composerDraftRevision();
    wait(f.model->redactHistorySecretsSafely());
    EXPECT_EQ(f.model->historyScanNotice(), "Redacted 1 draft to secret://refs.");
    EXPECT_EQ(f.model->conversationStore()->draft(chat.id), "deploy with secret://tok");
    EXPECT_GT(f.model->composerDraftRevision(), revision);
}
