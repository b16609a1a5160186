/*
 * Runs the two workers that keep connector credentials out of the settings file: one applies user
 * changes, the other checks and migrates entries already there. All but one of the tests build a
 * fresh fixture that joins a temporary settings.json with an in-memory key store, drive a worker,
 * then look at both sides, because a credential and the entry that refers to it have to change
 * together. Hooks on the store make a write, a read-back or a removal misbehave at a chosen
 * moment, which shows what remains after a failure halfway. The remaining test uses a real Secret
 * Service on a private session bus and is skipped when none is running.
 */
#include "core/mcp/MCPConnectorStore.h"
#include "core/mcp/MCPConnectorWork.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/secrets/SecretServiceBackend.h"

#include "support/TestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace corvel;

namespace {

// Both workers receive this path as their own program. A bridge entry with this command belongs to
// the running copy, while the refresh tests use /old/place/Corvel for a bridge of another copy.
const QString ownExecutable = QStringLiteral("/opt/corvel/bin/Corvel");

// The connector keyring in memory, with hooks that fail or interleave calls.
class HookedKeyStore final : public SecretStore
{
public:
    // Tests seed and inspect this store directly to bypass the hooks: preparing a key does not
    // fire beforeSet, and refuseRemoval does not apply.
    EphemeralSecretStore inner;
    // Runs before the value is stored, so a hook can change the settings file while a worker is in
    // the middle of its key write.
    std::function<void(const QString &name)> beforeSet;
    // Alters only what value() returns, never what is stored. When unset, the stored value passes
    // through.
    std::function<QString(const QString &stored)> readBack;
    // Account names whose removal fails as if the keyring were locked. Other names are still
    // removed normally.
    QStringList refuseRemoval;

    QStringList names() override { return inner.names(); }
    QString value(const QString &name) override
    {
        const QString stored = inner.value(name);
        return readBack ? readBack(stored) : stored;
    }
    void setValue(const QString &value, const QString &name) override
    {
        // Calling an empty std::function throws std::bad_function_call, so tests that set no hook
        // depend on this check.
        if (beforeSet)
            beforeSet(name);
        inner.setValue(value, name);
    }
    void remove(const QString &name) override
    {
        // Thrown before inner is touched, so a refused item keeps its value and can be checked
        // afterwards.
        if (refuseRemoval.contains(name))
            throw SecretStoreError::storageFailure(QStringLiteral("locked"));
        inner.remove(name);
    }
    // Turns the store's error for a missing name into nullopt, so one expectation can cover both
    // presence and value. It reads inner, so a readBack hook does not distort the result.
    std::optional<QString> item(const QString &name)
    {
        try {
            return inner.value(name);
        } catch (const SecretStoreError &) {
            return std::nullopt;
        }
    }
};

// Member order matters: settings is derived from dir, and both workers are built from settings and
// keys, so each has to follow what it uses. Both workers share one file and one key store, as a
// change and a later check would.
struct ConnectorWorkFixture
{
    test::TempDir dir;
    QString settings = dir.file(QStringLiteral("settings.json"));
    std::shared_ptr<HookedKeyStore> keys = std::make_shared<HookedKeyStore>();
    MCPMutationWorker worker{ settings, keys, ownExecutable };
    MCPRefreshWorker check{ settings, keys, ownExecutable };

    // Replaces the whole file with a root that holds only mcp_servers. Until this or a worker
    // writes, no settings file exists, and several tests rely on that to detect an unwanted write.
    void writeServers(const nlohmann::json &servers)
    {
        nlohmann::json root = { { "mcp_servers", servers } };
        test::writeFile(settings, QByteArray::fromStdString(root.dump(2)));
    }
    QByteArray bytes() const { return test::readFile(settings); }
    // Parses the file again on each call, so it reports what is on disk and not what a worker
    // holds in memory. An id that is not listed gives nullopt.
    std::optional<MCPConnector> entry(const QString &id) const
    {
        for (const MCPConnector &c : MCPConnectorStore(settings).connectors().connectors) {
            if (c.id == id)
                return c;
        }
        return std::nullopt;
    }
};

// The map is always assigned, so even an empty one counts as present headers, which differs from a
// connector without any.
MCPConnector githubWithHeaders(QMap<QString, QString> headers, bool enabled = true)
{
    MCPConnector c = MCPConnector::github();
    c.headers = std::move(headers);
    c.enabled = enabled;
    return c;
}

nlohmann::json httpEntry(const std::string &url, nlohmann::json headers = nullptr, bool enabled = true)
{
    nlohmann::json e = { { "transport", "streamable_http" }, { "url", url }, { "enabled", enabled } };
    // A null argument leaves the key out of the entry altogether instead of writing "headers":
    // null.
    if (!headers.is_null())
        e["headers"] = headers;
    return e;
}

// The flag chooses the kind of bridge: --mcp-bridge refers to a single preset key,
// --mcp-custom-bridge to a whole connector configuration kept in the keyring. The id follows the
// flag as the second argument.
nlohmann::json bridgeEntry(const std::string &id, const std::string &command, bool enabled = true,
                           const std::string &flag = "--mcp-bridge")
{
    // The inner braces around flag and id become a JSON array: nlohmann builds an object only when
    // every element is itself a pair that starts with a string.
    return { { "transport", "stdio" }, { "command", command }, { "args", { flag, id } }, { "enabled", enabled } };
}

// Gives the kind of an E thrown by f, or nullopt when f returns normally, so comparing with an
// expected kind also proves that something was thrown. An exception of another type is not caught
// and fails the test.
template<typename E>
std::optional<typename E::Kind> kindThrown(const std::function<void()> &f)
{
    try {
        f();
    } catch (const E &e) {
        return e.kind();
    }
    return std::nullopt;
}

} // namespace

// --- Adding --------------------------------------------------------------------------

TEST(MCPMutationWorker, presetKeyGoesToTheKeyringAndTheEntryBecomesABridge)
{
    ConnectorWorkFixture f;
    const QString key = QString(40, QLatin1Char('k'));
    // The lower-case scheme has to be recognised and stripped, since the keyring must hold the
    // bare 40 characters. The switch is off here to show that the bridge entry takes it over
    // instead of turning the connector on.
    f.worker.add(githubWithHeaders({ { QStringLiteral("Authorization"), QStringLiteral("bearer ") + key } }, false));

    EXPECT_EQ(f.keys->item(QStringLiteral("connector-github")), key);
    EXPECT_EQ(f.entry(QStringLiteral("github")), MCPConnector::keychainBridge(QStringLiteral("github"), ownExecutable, false));
    EXPECT_FALSE(f.bytes().contains(key.toUtf8()));
}

TEST(MCPMutationWorker, refusedPresetKeysWriteNothing)
{
    struct Case
    {
        const char *name;
        QString key;
        MCPConnectorError::Kind kind;
    };
    const QList<Case> cases = {
        { "seven characters", QStringLiteral("1234567"), MCPConnectorError::Kind::shortToken },
        { "control character", QStringLiteral("1234\u00075678"), MCPConnectorError::Kind::invalidToken },
    };
    for (const Case &c : cases) {
        ConnectorWorkFixture f;
        const auto kind = kindThrown<MCPConnectorError>([&] {
            f.worker.add(githubWithHeaders({ { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + c.key } }));
        });
        EXPECT_EQ(kind, c.kind) << c.name;
        // Key store and settings file both start out empty or absent, so any trace in either would
        // show that the key was checked too late.
        EXPECT_TRUE(f.keys->names().isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(f.settings)) << c.name;
    }
}

TEST(MCPMutationWorker, presetWithASecondHeaderIsKeptWholeAsACustomBridge)
{
    // A preset bridge keeps one key and nothing else, so X-Team would be lost in it. With a second
    // header the complete connector is encoded into one keyring item instead.
    ConnectorWorkFixture f;
    const MCPConnector github = githubWithHeaders({ { QStringLiteral("Authorization"), QStringLiteral("Bearer abcdefgh12") },
                                                    { QStringLiteral("X-Team"), QStringLiteral("platform-team") } });
    f.worker.add(github);

    const QString account = MCPCustomBridge::storageName(QStringLiteral("github"));
    // Stops the test here if the item is missing, because the next line dereferences it.
    ASSERT_TRUE(f.keys->item(account));
    EXPECT_EQ(MCPCustomBridge::decode(*f.keys->item(account), QStringLiteral("github")), github);
    EXPECT_TRUE(f.entry(QStringLiteral("github"))->isCorvelCustomBridge());
    EXPECT_FALSE(f.bytes().contains("abcdefgh12"));
}

TEST(MCPMutationWorker, failedSettingsWritePutsThePreviousKeyBack)
{
    for (const bool hadKey : { true, false }) {
        ConnectorWorkFixture f;
        // Undoing has two outcomes: an earlier key must come back, and where there was none the
        // new one must be gone. Restoring an empty value in the second case would leave an item
        // behind.
        if (hadKey)
            f.keys->inner.setValue(QStringLiteral("older-key-value"), QStringLiteral("connector-github"));
        // Text that does not parse makes the settings step fail with corruptFile. The same bytes
        // are expected at the end, so a damaged file is not replaced by a fresh one.
        test::writeFile(f.settings, "{ not json");
        EXPECT_EQ(kindThrown<MCPConnectorError>([&] {
                      f.worker.add(githubWithHeaders(
                              { { QStringLiteral("Authorization"), QStringLiteral("Bearer newer-key-value") } }));
                  }),
                  MCPConnectorError::Kind::corruptFile);
        EXPECT_EQ(f.keys->item(QStringLiteral("connector-github")),
                  hadKey ? std::optional(QStringLiteral("older-key-value")) : std::nullopt);
        EXPECT_EQ(f.bytes(), "{ not json");
    }
}

TEST(MCPMutationWorker, readBackMismatchFailsBeforeTheSettingsWrite)
{
    ConnectorWorkFixture f;
    // The stored abcdefgh12 reads back as abcdefgh12x, so the comparison after the write has to
    // fail.
    f.keys->readBack = [](const QString &stored) { return stored + QStringLiteral("x"); };
    // Written out because kindThrown yields only the kind, while this test checks the message.
    // FAIL() returns from the test rather than throwing, so the handler does not swallow it.
    try {
        f.worker.add(githubWithHeaders({ { QStringLiteral("Authorization"), QStringLiteral("Bearer abcdefgh12") } }));
        FAIL() << "no error";
    } catch (const SecretStoreError &e) {
        EXPECT_EQ(e.payload(), QStringLiteral("MCP preset key readback failed"));
    }
    EXPECT_FALSE(QFile::exists(f.settings));
}

TEST(MCPMutationWorker, plainEntryInPlaceOfACustomBridgeDeletesTheOldConfiguration)
{
    // With no item in the keyring there is nothing to delete, and that must not stop the
    // replacement.
    for (const bool itemPresent : { true, false }) {
        ConnectorWorkFixture f;
        f.writeServers({ { "tools", bridgeEntry("tools", ownExecutable.toStdString(), true, "--mcp-custom-bridge") } });
        const QString account = MCPCustomBridge::storageName(QStringLiteral("tools"));
        // A bare {} describes no connector, so the replacement cannot depend on the old item
        // holding a complete configuration.
        if (itemPresent)
            f.keys->inner.setValue(QStringLiteral("{}"), account);
        // No headers, no query and no environment means there is no credential to move, so the
        // entry is written to the settings as it stands.
        MCPConnector plain{ QStringLiteral("tools"), QStringLiteral("streamable_http"),
                            QStringLiteral("https://tools.example.com/mcp"), {}, {}, {}, {}, true };
        f.worker.add(plain);
        EXPECT_EQ(f.entry(QStringLiteral("tools")), plain);
        EXPECT_FALSE(f.keys->item(account));
    }
}

TEST(MCPMutationWorker, undeletableOldConfigurationPutsTheBridgeBack)
{
    ConnectorWorkFixture f;
    f.writeServers({ { "tools", bridgeEntry("tools", ownExecutable.toStdString(), true, "--mcp-custom-bridge") } });
    const QString account = MCPCustomBridge::storageName(QStringLiteral("tools"));
    f.keys->inner.setValue(QStringLiteral("{}"), account);
    // Only the deletion of the old configuration fails; other uses of the key store still work.
    f.keys->refuseRemoval << account;
    // Taken before the change so that the whole entry can be compared afterwards, including its
    // command, arguments and switch.
    const MCPConnector before = *f.entry(QStringLiteral("tools"));
    EXPECT_EQ(kindThrown<SecretStoreError>([&] {
                  f.worker.add({ QStringLiteral("tools"), QStringLiteral("streamable_http"),
                                 QStringLiteral("https://tools.example.com/mcp"), {}, {}, {}, {}, true });
              }),
              SecretStoreError::Kind::storageFailure);
    // Had the new entry stayed, the old configuration would remain in the keyring with no settings
    // entry pointing to it.
    EXPECT_EQ(f.entry(QStringLiteral("tools")), before);
}

// --- Editing -----------------------------------------------------------------------

TEST(MCPMutationWorker, mergingAnEditKeepsSecretsOnlyForTheSameEndpoint)
{
    using Headers = QMap<QString, QString>;
    // Saved as off, while the drafts for this connector are on. The expected results are all off,
    // which shows that the switch comes from the saved side and not from the draft.
    const MCPConnector savedHTTP{ QStringLiteral("tools"), QStringLiteral("streamable_http"),
                                  QStringLiteral("https://tools.example.com/mcp?token=query-secret"),
                                  Headers{ { QStringLiteral("X-Api-Key"), QStringLiteral("header-secret") } },
                                  {}, {}, {}, false };
    const MCPConnector savedStdio{ QStringLiteral("tools"), QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/tool"),
                                   QStringList{ QStringLiteral("--serve") },
                                   Headers{ { QStringLiteral("API_KEY"), QStringLiteral("env-secret-1") } }, true };
    // Drops the optional itself, which is a different state from holding an empty list. One case
    // below requires the two to count as equal.
    MCPConnector withoutArgs = savedStdio;
    withoutArgs.args.reset();
    struct Case
    {
        const char *name;
        MCPConnector saved;
        MCPConnector draft;
        MCPConnector expected;
    };
    // Passing {} for headers makes an empty optional, which means the draft says nothing about
    // headers.
    auto http = [](QString url, std::optional<Headers> headers, bool enabled = true) {
        return MCPConnector{ QStringLiteral("tools"), QStringLiteral("streamable_http"), url, headers, {}, {}, {}, enabled };
    };
    // Here {} for args makes a list that is present but empty, whereas {} for env means the
    // environment was left out.
    auto stdio = [](QStringList args, std::optional<Headers> env, bool enabled = true) {
        return MCPConnector{ QStringLiteral("tools"), QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/tool"),
                             args, env, enabled };
    };
    // The saved address is /mcp?token=query-secret. A draft for /mcp without a query gets the
    // query and the header back; one with ?token=other-query keeps its own query but still
    // receives the header; one for /v2 receives neither, so secrets do not travel to a new
    // address. Header names match without regard to case, so x-api-key replaces X-Api-Key instead
    // of joining it. Environment variables merge by name: a draft with only OTHER ends up with
    // API_KEY as well.
    const QList<Case> cases = {
        { "same endpoint, no headers: all saved secrets back", savedHTTP, http(QStringLiteral("https://tools.example.com/mcp"), {}),
          http(QStringLiteral("https://tools.example.com/mcp?token=query-secret"),
               Headers{ { QStringLiteral("X-Api-Key"), QStringLiteral("header-secret") } }, false) },
        { "header differing in case replaces the saved one", savedHTTP,
          http(QStringLiteral("https://tools.example.com/mcp"), Headers{ { QStringLiteral("x-api-key"), QStringLiteral("new-secret") } }),
          http(QStringLiteral("https://tools.example.com/mcp?token=query-secret"),
               Headers{ { QStringLiteral("x-api-key"), QStringLiteral("new-secret") } }, false) },
        { "own query wins", savedHTTP, http(QStringLiteral("https://tools.example.com/mcp?token=other-query"), {}),
          http(QStringLiteral("https://tools.example.com/mcp?token=other-query"),
               Headers{ { QStringLiteral("X-Api-Key"), QStringLiteral("header-secret") } }, false) },
        { "changed path drops headers and query", savedHTTP, http(QStringLiteral("https://tools.example.com/v2"), {}),
          http(QStringLiteral("https://tools.example.com/v2"), {}, false) },
        { "same command keeps omitted environment", savedStdio,
          stdio({ QStringLiteral("--serve") }, Headers{ { QStringLiteral("OTHER"), QStringLiteral("other-value") } }, false),
          stdio({ QStringLiteral("--serve") },
                Headers{ { QStringLiteral("API_KEY"), QStringLiteral("env-secret-1") }, { QStringLiteral("OTHER"), QStringLiteral("other-value") } }) },
        { "changed argument drops environment", savedStdio, stdio({ QStringLiteral("--other") }, {}),
          stdio({ QStringLiteral("--other") }, {}) },
        { "no argument list and a blank one are the same arguments", withoutArgs, stdio({}, {}),
          stdio({}, Headers{ { QStringLiteral("API_KEY"), QStringLiteral("env-secret-1") } }) },
        { "transport change keeps only the draft", savedHTTP, stdio({ QStringLiteral("--serve") }, {}),
          stdio({ QStringLiteral("--serve") }, {}, false) },
    };
    for (const Case &c : cases) {
        ConnectorWorkFixture f;
        // The full connector exists only in the keyring and no settings file is written in this
        // loop, so the merge has to work from this item and the row passed in.
        f.keys->inner.setValue(MCPCustomBridge::encode(c.saved), MCPCustomBridge::storageName(QStringLiteral("tools")));
        const MCPConnector row = MCPConnector::customBridge(QStringLiteral("tools"), ownExecutable, c.saved.enabled);
        EXPECT_EQ(f.worker.mergedForEditing(c.draft, row), c.expected) << c.name;
    }
}

TEST(MCPMutationWorker, editorViewHidesEverySecretValue)
{
    ConnectorWorkFixture f;
    const MCPConnector saved{ QStringLiteral("tools"), QStringLiteral("streamable_http"),
                              QStringLiteral("https://tools.example.com/mcp?token=query-secret"),
                              QMap<QString, QString>{ { QStringLiteral("X-Api-Key"), QStringLiteral("header-secret") } },
                              {}, {}, {}, true };
    f.keys->inner.setValue(MCPCustomBridge::encode(saved), MCPCustomBridge::storageName(QStringLiteral("tools")));
    const MCPConnector safe = f.worker.safeForEditing(
            QStringLiteral("tools"), MCPConnector::customBridge(QStringLiteral("tools"), ownExecutable, true));
    // Only the query is cut off. Scheme, host and path stay, because the merge needs them to
    // recognise the same endpoint.
    EXPECT_EQ(safe.url, QStringLiteral("https://tools.example.com/mcp"));
    // Absent rather than emptied: a draft without headers gets the saved ones back on merging, so
    // hiding them here does not lose them on save.
    EXPECT_FALSE(safe.headers);
    EXPECT_FALSE(safe.env);
}

// A pasted token may hold a character that a URL carries escaped (the "|"
// of "12|..."): its query is still a credential, kept in the keyring, out of
// the settings file and the editor, and kept by an edit of the same address.
TEST(MCPMutationWorker, aQueryWithCharactersToEscapeIsStillACredential)
{
    ConnectorWorkFixture f;
    const QString id = QStringLiteral("tools");
    const MCPConnector typed{ id, QStringLiteral("streamable_http"),
                              QStringLiteral("https://tools.example.com/mcp?token=12|query-secret"), {}, {}, {}, {}, true };
    f.worker.add(typed);
    // Searches for the part after the escaped character, which reads the same whether the file
    // holds the raw or the escaped form.
    EXPECT_FALSE(f.bytes().contains("query-secret"));
    EXPECT_EQ(f.entry(id), MCPConnector::customBridge(id, ownExecutable, true));
    // Reads and decodes the item anew on each call, so the same lambda shows the state before and
    // after the edit.
    const auto stored = [&] { return MCPCustomBridge::decode(f.keys->item(MCPCustomBridge::storageName(id)).value_or(QString()), id); };
    EXPECT_EQ(stored().url, typed.url);

    const MCPConnector safe = f.worker.safeForEditing(id, *f.entry(id));
    EXPECT_EQ(safe.url, QStringLiteral("https://tools.example.com/mcp"));

    // The draft carries no query, so saving it has to fetch the query from the stored
    // configuration, as for any edit that keeps the address.
    f.worker.saveEdited(safe);
    EXPECT_FALSE(f.bytes().contains("query-secret"));
    // After the merge the "|" is stored as %7C, whereas adding kept the address exactly as typed.
    // Code that compares stored addresses has to expect both forms.
    EXPECT_EQ(stored().url, QStringLiteral("https://tools.example.com/mcp?token=12%7Cquery-secret"));
}

TEST(MCPMutationWorker, savingAPresetOrAnUnknownIdIsRefused)
{
    ConnectorWorkFixture f;
    // The entry for linear exists but is a preset, and absent is not listed at all. Both are
    // refused with the same kind, so callers cannot tell them apart by it.
    f.writeServers({ { "linear", httpEntry(MCPConnector::linearEndpoint.toStdString()) } });
    for (const QString &id : { QStringLiteral("linear"), QStringLiteral("absent") }) {
        MCPConnector draft = MCPConnector::linear();
        draft.id = id;
        EXPECT_EQ(kindThrown<MCPConnectorError>([&] { f.worker.saveEdited(draft); }),
                  MCPConnectorError::Kind::unknownConnector);
    }
}

// --- Keys, switching, removal ----------------------------------------------------------

TEST(MCPMutationWorker, clearingABridgeKeyRestoresTheHostedPreset)
{
    // Clearing works with or without a stored key: a missing item still turns the bridge back into
    // the hosted entry.
    for (const bool itemPresent : { true, false }) {
        ConnectorWorkFixture f;
        f.writeServers({ { "github", bridgeEntry("github", ownExecutable.toStdString(), false) } });
        if (itemPresent)
            f.keys->inner.setValue(QStringLiteral("abcdefgh12"), QStringLiteral("connector-github"));
        f.worker.setToken(QStringLiteral("github"), std::nullopt);
        MCPConnector hosted = MCPConnector::github();
        // The bridge was off, and the restored preset must stay off instead of taking the default
        // of a new one.
        hosted.enabled = false;
        EXPECT_EQ(f.entry(QStringLiteral("github")), hosted);
        EXPECT_FALSE(f.keys->item(QStringLiteral("connector-github")));
    }
}

TEST(MCPMutationWorker, settingAKeyWritesTheBridgeAfterTheKeyring)
{
    ConnectorWorkFixture f;
    f.writeServers({ { "linear", httpEntry(MCPConnector::linearEndpoint.toStdString()) } });
    f.worker.setToken(QStringLiteral("linear"), QStringLiteral("lin_api_1234567"));
    EXPECT_EQ(f.keys->item(QStringLiteral("connector-linear")), QStringLiteral("lin_api_1234567"));
    EXPECT_TRUE(f.entry(QStringLiteral("linear"))->isCorvelKeychainBridge());

    // The key has exactly 8 characters, the shortest length accepted, so the refusal can only come
    // from the id not being a preset.
    EXPECT_EQ(kindThrown<MCPConnectorError>([&] { f.worker.setToken(QStringLiteral("custom"), QStringLiteral("12345678")); }),
              MCPConnectorError::Kind::unknownConnector);
}

TEST(MCPMutationWorker, enablingABridgeNeedsAUsableKey)
{
    struct Case
    {
        const char *name;
        std::optional<QString> key;
        bool enables;
    };
    // The padded key has 9 characters and passes the length rule, so the leading space alone makes
    // it unusable. The short one has 7, one fewer than the usable key.
    const QList<Case> cases = {
        { "usable", QStringLiteral("abcdefgh"), true },
        { "padded", QStringLiteral(" abcdefgh"), false },
        { "short", QStringLiteral("abcdefg"), false },
        { "missing", std::nullopt, false },
    };
    for (const Case &c : cases) {
        ConnectorWorkFixture f;
        f.writeServers({ { "github", bridgeEntry("github", ownExecutable.toStdString(), false) } });
        if (c.key)
            f.keys->inner.setValue(*c.key, QStringLiteral("connector-github"));
        bool threw = false;
        // Catches the common base class, because the cause differs between the cases and only the
        // fact of a refusal matters here.
        try {
            f.worker.setEnabled(QStringLiteral("github"), true);
        } catch (const Error &) {
            threw = true;
        }
        EXPECT_EQ(threw, !c.enables) << c.name;
        // After a refusal the entry must still be off, since a bridge switched on without a usable
        // key could not authenticate.
        EXPECT_EQ(f.entry(QStringLiteral("github"))->enabled, c.enables) << c.name;
    }
}

TEST(MCPMutationWorker, removalWarnsWhenTheKeyStays)
{
    ConnectorWorkFixture f;
    f.writeServers({ { "github", bridgeEntry("github", ownExecutable.toStdString()) } });
    f.keys->inner.setValue(QStringLiteral("abcdefgh12"), QStringLiteral("connector-github"));
    f.keys->refuseRemoval << QStringLiteral("connector-github");
    // A key left behind is reported through the return value and not by an exception, because the
    // removal of the entry itself succeeds.
    const std::optional<QString> warning = f.worker.remove(QStringLiteral("github"));
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->startsWith(QStringLiteral("Connector removed, but its keyring key could not be deleted.")));
    // Unlike replacing a custom bridge, where a failed deletion brings the old entry back, removal
    // keeps the entry out of the settings and only warns.
    EXPECT_FALSE(f.entry(QStringLiteral("github")));
}

TEST(MCPMutationWorker, removingAnUnknownIdTouchesNoKeyringItem)
{
    ConnectorWorkFixture f;
    // An empty but valid server list, so the error comes from the unknown id and not from an
    // unreadable file.
    f.writeServers(nlohmann::json::object());
    // The item carries the name a preset key for this id would have. If the keyring were touched
    // before the id was checked, it would be deleted.
    f.keys->inner.setValue(QStringLiteral("abcdefgh12"), QStringLiteral("connector-ghost"));
    EXPECT_EQ(kindThrown<MCPConnectorError>([&] { f.worker.remove(QStringLiteral("ghost")); }),
              MCPConnectorError::Kind::unknownConnector);
    EXPECT_TRUE(f.keys->item(QStringLiteral("connector-ghost")));
}

TEST(MCPMutationWorkerOnTheKeyring, ALockedKeyringKeepsTheKeyAndTheChangeSaysSo)
{
    // Has to come before the key store is used: the test writes a key and locks the service, and
    // on the ordinary session bus that would reach the user's own keyring.
    ASSERT_TRUE(test::usePrivateSessionBus());
    if (!test::secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on the session bus";
    // A new service name for each run keeps items from earlier runs out of the lookup at the end.
    const QString service = QStringLiteral("dev.corvel.Corvel.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString key = QStringLiteral("ghp_locked0123456789");
    test::TempDir dir;
    const QString settings = dir.file(QStringLiteral("settings.json"));
    const auto keyring = std::make_shared<KeychainSecretStore>(service, std::make_shared<SecretServiceBackend>());
    const MCPMutationWorker worker{ settings, keyring, ownExecutable };
    test::writeFile(settings, QByteArray::fromStdString(
                                      nlohmann::json{ { "mcp_servers", { { "github", bridgeEntry("github", ownExecutable.toStdString()) } } } }
                                              .dump()));
    // Stored while the keyring is still unlocked; the lock comes only after the key and its bridge
    // entry are in place.
    keyring->setValue(key, QStringLiteral("connector-github"));
    // Reads the file on each call, like entry() in the fixture, which is not used here because its
    // workers are tied to the in-memory store.
    const auto listed = [&] {
        for (const MCPConnector &c : MCPConnectorStore(settings).connectors().connectors)
            if (c.id == u"github")
                return std::optional(c);
        return std::optional<MCPConnector>();
    };

    ASSERT_TRUE(test::setSecretServiceLocked(true));
    // An ASSERT that fails returns from the test at once. The destructor unlocks the service on
    // that path too, so later users of the same bus do not find it locked.
    struct Unlock
    {
        ~Unlock() { test::setSecretServiceLocked(false); }
    } unlockAfterwards;

    // Clearing the key cannot delete it: the bridge stays and the clear fails.
    EXPECT_THROW(worker.setToken(QStringLiteral("github"), std::nullopt), SecretStoreError);
    // A failed clear must not restore the hosted preset: the key would then remain in the keyring
    // with no entry using it.
    ASSERT_TRUE(listed());
    EXPECT_TRUE(listed()->isCorvelKeychainBridge());

    // Removing goes on, but says the key is still in the keyring.
    const std::optional<QString> warning = worker.remove(QStringLiteral("github"));
    EXPECT_FALSE(listed());
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->startsWith(QStringLiteral("Connector removed, but its keyring key could not be deleted.")));

    // The lookup below needs the keyring open. The destructor unlocks it once more at the end of
    // the test.
    ASSERT_TRUE(test::setSecretServiceLocked(false));
    // Asks a separate command-line client instead of the store under test, so the result does not
    // depend on the store's own view of the item.
    EXPECT_EQ(test::run({ "secret-tool", "lookup", "service", service, "account", "connector-github" }).out, key.toUtf8());
}

// --- The check ------------------------------------------------------------------------

TEST(MCPRefreshWorker, noSettingsFilePasses)
{
    ConnectorWorkFixture f;
    // A missing file counts as having no connectors, in contrast to a file that exists but cannot
    // be read, which fails the check.
    const MCPRefreshSnapshot s = f.check.run();
    EXPECT_TRUE(s.connectors.isEmpty());
    EXPECT_FALSE(s.migrationFailed);
    EXPECT_FALSE(s.error);
}

TEST(MCPRefreshWorker, bearerHeaderMovesIntoTheKeyringAndIsVerified)
{
    ConnectorWorkFixture f;
    // Lower-case scheme, two spaces and a trailing space: what remains after trimming is abcdefgh,
    // exactly the minimum of 8. Padding in a header is removed during the move, while padding in a
    // key already in the keyring is an error.
    f.writeServers({ { "github", httpEntry(MCPConnector::githubEndpoint.toStdString(),
                                           { { "Authorization", "bearer  abcdefgh " } }, false) },
                     { "linear", httpEntry(MCPConnector::linearEndpoint.toStdString(),
                                           { { "Authorization", "Bearer lin_api_key" } }) } });
    const MCPRefreshSnapshot s = f.check.run();
    EXPECT_FALSE(s.migrationFailed) << s.error.value_or(QString()).toStdString();
    EXPECT_EQ(f.keys->item(QStringLiteral("connector-github")), QStringLiteral("abcdefgh"));
    EXPECT_EQ(f.entry(QStringLiteral("github")), MCPConnector::keychainBridge(QStringLiteral("github"), ownExecutable, false));
    // The github key was moved as well, but its entry is off, so only linear is reported as
    // verified.
    EXPECT_EQ(s.verifiedTokenIDs, QSet<QString>{ QStringLiteral("linear") });
    EXPECT_FALSE(f.bytes().contains("abcdefgh"));
    EXPECT_FALSE(f.bytes().contains("lin_api_key"));
}

TEST(MCPRefreshWorker, otherCredentialsMoveIntoCustomBridgesKeepingTheirSwitch)
{
    ConnectorWorkFixture f;
    // Two reasons for a custom bridge: a preset with a second header, and a stdio tool with a
    // credential in its environment. The second is off and is still moved, because its token is
    // readable in the file either way.
    f.writeServers({ { "github", httpEntry(MCPConnector::githubEndpoint.toStdString(),
                                           { { "Authorization", "Bearer abcdefgh12" }, { "X-Team", "platform-team" } }) },
                     { "local", { { "transport", "stdio" }, { "command", "/usr/bin/tool" },
                                  { "env", { { "TOOL_TOKEN", "tool-token-1" } } }, { "enabled", false } } } });
    const MCPRefreshSnapshot s = f.check.run();
    EXPECT_FALSE(s.migrationFailed) << s.error.value_or(QString()).toStdString();
    EXPECT_EQ(f.entry(QStringLiteral("github")), MCPConnector::customBridge(QStringLiteral("github"), ownExecutable, true));
    EXPECT_EQ(f.entry(QStringLiteral("local")), MCPConnector::customBridge(QStringLiteral("local"), ownExecutable, false));
    EXPECT_TRUE(f.keys->item(MCPCustomBridge::storageName(QStringLiteral("local"))));
    EXPECT_FALSE(f.bytes().contains("tool-token-1"));
}

TEST(MCPRefreshWorker, failuresLeaveTheEntryAndNameTheCause)
{
    const QString keyring = QStringLiteral(
            "Could not verify connector credentials in the keyring. Unlock the keyring, then refresh MCP. Previous "
            "settings entries remain unchanged.");
    // items maps keyring account names to values stored before the check, and textStart is
    // compared only with the beginning of the reported error.
    struct Case
    {
        const char *name;
        nlohmann::json servers;
        QMap<QString, QString> items;
        QString textStart;
    };
    const std::string exe = ownExecutable.toStdString();
    // Lengths decide two cases: 1234567 has 7 characters and the custom value "short" has 5, both
    // under 8. The padded key has 9 and fails for its trailing space. A bridge without any item
    // gives the general keyring message, as the key cannot be read.
    const QList<Case> cases = {
        { "short preset key", { { "github", httpEntry(MCPConnector::githubEndpoint.toStdString(), { { "Authorization", "Bearer 1234567" } }) } },
          {}, QStringLiteral("An existing connector key is shorter than 8 characters.") },
        { "padded bridge key", { { "github", bridgeEntry("github", exe) } },
          { { QStringLiteral("connector-github"), QStringLiteral("abcdefgh ") } },
          QStringLiteral("An existing connector key has surrounding whitespace.") },
        { "missing bridge key", { { "github", bridgeEntry("github", exe) } }, {}, keyring },
        { "short custom credential", { { "tools", bridgeEntry("tools", exe, true, "--mcp-custom-bridge") } },
          { { MCPCustomBridge::storageName(QStringLiteral("tools")),
              QString::fromUtf8(MCPConnector{ QStringLiteral("tools"), QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/tool"),
                                              {}, QMap<QString, QString>{ { QStringLiteral("K"), QStringLiteral("short") } }, true }
                                        .ownJSON()) } },
          QStringLiteral("An existing custom connector credential is shorter than 8 characters.") },
    };
    for (const Case &c : cases) {
        ConnectorWorkFixture f;
        f.writeServers(c.servers);
        for (auto it = c.items.cbegin(); it != c.items.cend(); ++it)
            f.keys->inner.setValue(it.value(), it.key());
        // Compared byte for byte after the check, so even rewriting the same entries with other
        // formatting would count as a change.
        const QByteArray before = f.bytes();
        const QStringList namesBefore = f.keys->names();
        const MCPRefreshSnapshot s = f.check.run();
        EXPECT_TRUE(s.migrationFailed) << c.name;
        EXPECT_TRUE(s.verifiedTokenIDs.isEmpty()) << c.name;
        // Tests for a message before dereferencing it, so a missing error is reported as a failed
        // expectation.
        EXPECT_TRUE(s.error && s.error->startsWith(c.textStart)) << c.name << ": " << s.error.value_or(QString()).toStdString();
        EXPECT_EQ(f.bytes(), before) << c.name;
        EXPECT_EQ(f.keys->names(), namesBefore) << c.name;
    }
}

TEST(MCPRefreshWorker, bridgeOfAnotherCopyIsRepointedButADisabledOneIsLeft)
{
    ConnectorWorkFixture f;
    // Both bridges name another copy, but only github is on. No key is stored for linear, and
    // since it is off, that must not fail the check.
    f.writeServers({ { "github", bridgeEntry("github", "/old/place/Corvel") },
                     { "linear", bridgeEntry("linear", "/old/place/Corvel", false) } });
    f.keys->inner.setValue(QStringLiteral("abcdefgh"), QStringLiteral("connector-github"));
    const MCPRefreshSnapshot s = f.check.run();
    EXPECT_FALSE(s.migrationFailed) << s.error.value_or(QString()).toStdString();
    EXPECT_EQ(f.entry(QStringLiteral("github")), MCPConnector::keychainBridge(QStringLiteral("github"), ownExecutable, true));
    EXPECT_EQ(f.entry(QStringLiteral("linear"))->command, QStringLiteral("/old/place/Corvel"));
    EXPECT_EQ(s.verifiedTokenIDs, QSet<QString>{ QStringLiteral("github") });
}

TEST(MCPRefreshWorker, entryEditedDuringTheCheckIsNotOverwritten)
{
    ConnectorWorkFixture f;
    // The first token is valid, so the check gets as far as the keyring write, where the hook
    // steps in.
    f.writeServers({ { "github", httpEntry(MCPConnector::githubEndpoint.toStdString(), { { "Authorization", "Bearer abcdefgh12" } }) } });
    // Someone edits the file while the keyring write waits.
    f.keys->beforeSet = [&f](const QString &) {
        f.writeServers({ { "github", httpEntry(MCPConnector::githubEndpoint.toStdString(), { { "Authorization", "Bearer edited-by-hand" } }) } });
    };
    const MCPRefreshSnapshot s = f.check.run();
    EXPECT_TRUE(s.migrationFailed);
    // The conflict is reported with the same general keyring message, so this text alone does not
    // prove that the keyring failed.
    EXPECT_TRUE(s.error->startsWith(QStringLiteral("Could not verify connector credentials")));
    // The worker has to notice that the entry no longer matches what it read. Writing the bridge
    // regardless would discard the new token, since the keyring was given the old one.
    EXPECT_TRUE(f.bytes().contains("edited-by-hand"));
}

TEST(MCPRefreshWorker, unreadableSettingsFail)
{
    ConnectorWorkFixture f;
    // This is valid JSON, but its root is an array instead of an object, so parsing alone does not
    // make the file readable.
    test::writeFile(f.settings, "[1, 2]");
    const MCPRefreshSnapshot s = f.check.run();
    EXPECT_TRUE(s.migrationFailed);
    EXPECT_EQ(s.error, QStringLiteral("Connectors unreadable. Check the Muse settings file, then refresh MCP."));
}

TEST(MCPRefreshWorker, entryWithAValueItCannotReadStaysAsWritten)
{
    // Moving a connector into the keyring carries only what its record holds:
    // a list or map with one value of another type reads as absent, and the
    // move would drop all of it for good.
    struct Case
    {
        const char *name;
        nlohmann::json entry;
    };
    // Each entry also holds a credential that would otherwise be moved: an environment token, a
    // query or an Authorization header. An unchanged file therefore shows that the one value of
    // the wrong type held the move back.
    const Case cases[] = {
        { "argument given as a number",
          { { "transport", "stdio" }, { "command", "/usr/bin/tool" }, { "args", { "--port", 8080 } },
            { "env", { { "TOOL_TOKEN", "tool-token-1" } } } } },
        { "header given as a number",
          { { "transport", "streamable_http" }, { "url", "https://mcp.example.com/mcp?key=query-token-1" },
            { "headers", { { "Authorization", "Bearer header-token-1" }, { "X-Retries", 3 } } } } },
        { "environment value given as a Boolean",
          { { "transport", "streamable_http" }, { "url", "https://mcp.example.com/mcp" },
            { "headers", { { "Authorization", "Bearer header-token-1" } } },
            { "env", { { "DEBUG", true } } } } },
    };
    for (const Case &c : cases) {
        ConnectorWorkFixture f;
        f.writeServers({ { "tool", c.entry } });
        const QByteArray before = f.bytes();
        const MCPRefreshSnapshot s = f.check.run();
        // Leaving such an entry alone is not a failure: the check passes and raises no error,
        // although the credential stays in the file.
        EXPECT_FALSE(s.migrationFailed) << c.name << ": " << s.error.value_or(QString()).toStdString();
        EXPECT_EQ(f.bytes().toStdString(), before.toStdString()) << c.name;
        EXPECT_TRUE(f.keys->names().isEmpty()) << c.name;
    }

    // A null stands for none: nothing is lost, so the credential still moves.
    ConnectorWorkFixture f;
    f.writeServers({ { "tool", { { "transport", "stdio" }, { "command", "/usr/bin/tool" }, { "args", nullptr },
                                 { "env", { { "TOOL_TOKEN", "tool-token-1" } } } } } });
    const MCPRefreshSnapshot s = f.check.run();
    EXPECT_FALSE(s.migrationFailed) << s.error.value_or(QString()).toStdString();
    // The entry turns into a bridge, in contrast to the number in args above, which kept its entry
    // where it was.
    EXPECT_EQ(f.entry(QStringLiteral("tool")), MCPConnector::customBridge(QStringLiteral("tool"), ownExecutable, true));
    EXPECT_FALSE(f.bytes().contains("tool-token-1"));
}
