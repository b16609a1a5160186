/*
 * Drives the connector side of CorvelModel with a settings file in a temporary folder, a keyring
 * in memory and a scripted muse executable. A typical test writes the file, runs a check with
 * refresh so that the model takes it in, issues a change or a sign-in, and then reads the model's
 * state, the file, the keyring or the call muse recorded. Waiting is staged by holding the
 * keyring: the model's call times out while its worker still sits in the keyring, and release lets
 * that worker go on.
 */
#include "model/ModelTestSupport.h"

#include "core/mcp/MCPConnectorStore.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/secrets/SecretValueCache.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <mutex>

using namespace corvel;
using namespace corvel::test;

namespace {

// The same path is given to the model as its bridge executable and written as the command of the
// bridge entries below, so those entries name the program the model expects.
const QString connectorTestExecutable = QStringLiteral("/opt/corvel/bin/Corvel");

// The connector keyring in memory; holding it makes every call wait, as a
// keyring prompt left unanswered does.
class HeldKeyStore final : public HeldSecretStore
{
public:
    // Tests use this store directly to seed or inspect keys while the keyring is held, since calls
    // on it do not pass gate().
    EphemeralSecretStore inner;
    // Hold from the next write on: the write's own read-back then waits.
    std::atomic<bool> holdAfterWrite{ false };
    // Hold once the next write has been read back: the change completes and
    // whatever reads the keyring after it waits.
    std::atomic<bool> holdAfterReadBack{ false };

    QStringList names() override
    {
        gate();
        return inner.names();
    }
    QString value(const QString &name) override
    {
        gate();
        QString found = inner.value(name);
        // The value is fetched before the hold, so this read still returns and the next call on
        // the keyring is the first to wait. The exchange makes it happen once. A read that throws
        // leaves the flag set for the following one.
        if (m_holdOnNextRead.exchange(false))
            hold();
        return found;
    }
    void setValue(const QString &value, const QString &name) override
    {
        gate();
        inner.setValue(value, name);
        // hold() does not wait itself. It makes later calls wait, so setValue returns with the
        // value already stored and the read-back is what gets stuck.
        if (holdAfterWrite.exchange(false))
            hold();
        // This sets a flag instead of holding at once, because a hold here would already stop the
        // write's own read-back.
        if (holdAfterReadBack.exchange(false))
            m_holdOnNextRead = true;
    }
    void remove(const QString &name) override
    {
        gate();
        inner.remove(name);
    }

private:
    // Armed by setValue and used up by the next read that succeeds. It is atomic, like the two
    // flags above, since a worker can be using the keyring while the test goes on.
    std::atomic<bool> m_holdOnNextRead{ false };
};

struct ConnectorModelFixture : ModelFixture
{
    // The base fixture is complete by now, and settings and keys have their values, since member
    // initialisers run before this body. The model gets its keyring, path and executable here so
    // that the first check in a test already uses them.
    ConnectorModelFixture()
    {
        model->setMcpKeyStore(keys);
        model->setMcpSettingsPath(settings);
        model->setMcpBridgeExecutableOverride(connectorTestExecutable);
    }
    // This body runs before the base fixture is torn down, so a worker still waiting in the
    // keyring is let go while the model exists.
    ~ConnectorModelFixture() { keys->release(); }

    // Replaces the whole file, so a server left out of the argument is gone from it. The model is
    // not told; it finds out at its next check or change.
    void writeServers(const nlohmann::json &servers)
    {
        writeFile(settings, QByteArray::fromStdString(nlohmann::json{ { "mcp_servers", servers } }.dump(2)));
    }
    // Returns when the check has ended or has timed out. After a time-out the worker may still be
    // running.
    void refresh() { runTask(model->refreshMCP()); }
    // Runs the task and hands back a copy of the E it threw. No exception and an exception of
    // another type both give nullopt, so an empty result does not by itself show that the task
    // succeeded.
    template<typename E>
    std::optional<E> thrown(QCoro::Task<void> task)
    {
        try {
            runTask(std::move(task));
        } catch (const E &e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
        return std::nullopt;
    }

    QString settings = dir.file(QStringLiteral("muse/settings.json"));
    std::shared_ptr<HeldKeyStore> keys = std::make_shared<HeldKeyStore>();
};

// With the default null the headers field is left out of the entry altogether instead of being
// written as null.
nlohmann::json connectorHTTPEntry(const QString &url, nlohmann::json headers = nullptr, bool enabled = true)
{
    nlohmann::json e = { { "transport", "streamable_http" }, { "url", url.toStdString() }, { "enabled", enabled } };
    if (!headers.is_null())
        e["headers"] = headers;
    return e;
}

} // namespace

// --- Check and readiness ---------------------------------------------------------------

TEST(ConnectorCheck, gateFollowsTheCheckOutcome)
{
    struct Case
    {
        const char *name;
        nlohmann::json servers;
        bool ready;
        // Without a value mcpError must be empty; with one, its text must begin this way.
        std::optional<QString> errorStart;
    };
    // The two header cases lie on either side of the eight-character minimum: abcdefgh12 has ten
    // characters and is moved, 1234567 has seven and stops the check.
    const QList<Case> cases = {
        { "no connectors", nlohmann::json::object(), true, std::nullopt },
        { "bearer header moved",
          { { "github", connectorHTTPEntry(MCPConnector::githubEndpoint, { { "Authorization", "Bearer abcdefgh12" } }) } },
          true, std::nullopt },
        { "short key",
          { { "github", connectorHTTPEntry(MCPConnector::githubEndpoint, { { "Authorization", "Bearer 1234567" } }) } },
          false, QStringLiteral("An existing connector key is shorter than 8 characters.") },
    };
    for (const Case &c : cases) {
        ConnectorModelFixture f;
        f.writeServers(c.servers);
        // A refusal is thrown to the caller and also shows in mcpMigrationFailed and mcpError, so
        // the three are compared with the same case.
        const auto refused = f.thrown<MCPConnectorError>(f.model->requireMCPReadyForInstalledRuntime());
        EXPECT_EQ(refused.has_value(), !c.ready) << c.name;
        if (refused) {
            EXPECT_EQ(refused->kind(), MCPConnectorError::Kind::keyMigrationRequired) << c.name;
        }
        EXPECT_EQ(f.model->mcpMigrationFailed(), !c.ready) << c.name;
        EXPECT_EQ(f.model->mcpError().has_value(), c.errorStart.has_value()) << c.name;
        if (c.errorStart && f.model->mcpError()) {
            EXPECT_TRUE(f.model->mcpError()->startsWith(*c.errorStart)) << c.name;
        }
        // Nothing the check published carries the key.
        EXPECT_FALSE(readFile(f.settings).contains("abcdefgh12")) << c.name;
    }
}

TEST(ConnectorCheck, keyringPromptLeftOpenBlocksTheHostUntilAnswered)
{
    ConnectorModelFixture f;
    f.writeServers({ { "github", connectorHTTPEntry(MCPConnector::githubEndpoint, { { "Authorization", "Bearer abcdefgh12" } }) } });
    // One second limits how long the check waits, not how long its worker lives: the check gives
    // up while the worker stays in the keyring.
    f.model->setMcpRefreshTimeoutSeconds(1);
    f.keys->hold();

    EXPECT_TRUE(f.thrown<MCPConnectorError>(f.model->requireMCPReadyForInstalledRuntime()));
    EXPECT_TRUE(f.model->mcpError()->startsWith(QStringLiteral("Connector check is waiting for keyring access.")));
    EXPECT_FALSE(f.model->mcpNotice());
    // No change may start while the check is still out.
    EXPECT_TRUE(f.thrown<MCPBusyError>(f.model->setConnectorEnabled(QStringLiteral("github"), false,
                                                                       CommandOrigin::Sidebar, Uuid::create())));

    // The worker that outlived the time-out goes on from here and writes the key. The poll looks
    // at the inner store.
    f.keys->release();
    ASSERT_TRUE(eventually([&] { return f.keys->inner.names().contains(QStringLiteral("connector-github")); }));
    // The key shows up in the keyring before the model has taken over the check's result, so the
    // gate is asked again. A refusal would throw here.
    runTask(f.model->requireMCPReadyForInstalledRuntime());
    EXPECT_FALSE(f.model->mcpMigrationFailed());
    // The key moved into the keyring during the wait and was read back: the
    // bridge that replaced the header counts as verified.
    EXPECT_EQ(f.model->mcpVerifiedTokenIDs(), TextSet{ QStringLiteral("github") });
    EXPECT_TRUE(f.model->connectorHasToken(QStringLiteral("github")));
    EXPECT_FALSE(readFile(f.settings).contains("abcdefgh12"));
}

TEST(ConnectorCheck, resultIsRejectedWhenTheKeyringOrTheFileChangedMeanwhile)
{
    // Both passes stage the same late answer. They differ in what changes before it is collected:
    // the keyring object or the settings file.
    for (const bool replaceStore : { true, false }) {
        ConnectorModelFixture f;
        // A keyring bridge: the check must read its key, so holding the
        // keyring holds the check.
        f.writeServers({ { "github", { { "transport", "stdio" }, { "command", connectorTestExecutable.toStdString() },
                                       { "args", { "--mcp-bridge", "github" } }, { "enabled", true } } } });
        f.keys->inner.setValue(QStringLiteral("github-key-1"), QStringLiteral("connector-github"));
        // This first check succeeds and gives the model a list of one connector, which the
        // rejected result later must leave in place.
        f.refresh();
        ASSERT_EQ(f.model->mcpConnectors().size(), 1);
        ASSERT_FALSE(f.model->mcpMigrationFailed());
        f.model->setMcpRefreshTimeoutSeconds(1);
        f.keys->hold();
        f.refresh();
        ASSERT_TRUE(f.model->mcpError()->startsWith(QStringLiteral("Connector check is waiting")));
        if (replaceStore) {
            // The keyring is swapped while the worker still waits in the old one, so whatever the
            // worker brings back was read from a keyring the model no longer uses.
            f.model->setMcpKeyStore(std::make_shared<EphemeralSecretStore>());
            f.keys->release();
        } else {
            // The file changes after the worker's last read of it.
            f.keys->release();
            // Writing the file sooner could let the worker read the new content, and its result
            // would then agree with the file.
            ASSERT_TRUE(eventually([&] { return f.model->mcpRefreshWorkerFinished(); }));
            f.writeServers(nlohmann::json::object());
        }
        // The longer limit gives this check time to collect the late result instead of timing out
        // again.
        f.model->setMcpRefreshTimeoutSeconds(10);
        f.refresh();
        EXPECT_TRUE(f.model->mcpMigrationFailed());
        EXPECT_EQ(f.model->mcpError(),
                  replaceStore ? QStringLiteral("Connector credentials changed during the keyring check. Retry connector "
                                                "check before connecting Muse.")
                               : QStringLiteral("Connector settings changed during the keyring check. Retry connector "
                                                "check before connecting Muse."));
        EXPECT_EQ(f.model->mcpConnectors().size(), 1) << "the earlier list stays visible";
        EXPECT_TRUE(f.model->mcpVerifiedTokenIDs().isEmpty());
    }
}

TEST(ConnectorCheck, duplicateRepairIsNoticedAndAnEmptyRepairClearsTheNotice)
{
    ConnectorModelFixture f;
    const nlohmann::json entry = connectorHTTPEntry(QStringLiteral("https://docs.example.com/mcp"));
    // The file is written by hand because writeServers fills in just one of the two tables. Both
    // hold the same two servers, and the notice lists their ids in order.
    writeFile(f.settings, QByteArray::fromStdString(nlohmann::json{ { "mcp_servers", { { "linear", entry }, { "github", entry } } },
                                                                    { "mcpServers", { { "linear", entry }, { "github", entry } } } }
                                                            .dump()));
    f.refresh();
    EXPECT_EQ(f.model->mcpNotice(),
              QStringLiteral("Fixed a duplicate definition for github, linear in the Dora VEZ's settings.json."));
    // The first check left a repaired file behind, so this one finds nothing to repair and the
    // notice goes away.
    f.refresh();
    EXPECT_FALSE(f.model->mcpNotice());
}

TEST(ConnectorCheck, changeInProgressRefusesAnOutsideCheck)
{
    ConnectorModelFixture f;
    f.writeServers(nlohmann::json::object());
    f.refresh();
    // The new connector's token is stored, and reading it back then waits, which keeps the change
    // open for as long as the test needs.
    f.keys->holdAfterWrite = true;
    // A QCoro task starts running when it is created, so the change is under way before anything
    // waits on adding.
    QCoro::Task<void> adding = f.model->addConnector(
            MCPConnector{ QStringLiteral("docs"), QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/docs"), {},
                          QMap<QString, QString>{ { QStringLiteral("DOCS_TOKEN"), QStringLiteral("docs-token-1") } }, true },
            CommandOrigin::Sidebar, Uuid::create());
    // Wait for the write itself: a release that comes before it would let the
    // worker hold the keyring afterwards, for good.
    ASSERT_TRUE(eventually([&] {
        // The change resumes through this thread's event loop, which has to be turned by hand
        // while the test polls.
        QCoreApplication::processEvents();
        return f.model->mcpMutationInProgress() && f.keys->held();
    }));
    // The outside check is turned away instead of queued behind the change, and it counts as
    // failed: mcpMigrationFailed is set although no credential was found wanting.
    f.refresh();
    EXPECT_EQ(f.model->mcpError(),
              QStringLiteral("A connector change is still in progress. Finish it before checking credentials."));
    EXPECT_TRUE(f.model->mcpMigrationFailed());
    f.keys->release();
    // Waits for the change to end and lets its exception through, so a change spoilt by the
    // refused check would fail the test.
    runTask(std::move(adding));
    EXPECT_FALSE(f.model->mcpMutationInProgress());
}

// --- Presets and lists --------------------------------------------------------------------

TEST(ConnectorLists, presetAccountsSortFirstAccountThenById)
{
    ConnectorModelFixture f;
    const QString gh = MCPConnector::githubEndpoint;
    // The three github accounts share the preset's endpoint. The fourth has an address of its own,
    // so it belongs to the custom connectors whatever its id resembles.
    f.writeServers({ { "github-zeta", connectorHTTPEntry(gh) },
                     { "github", connectorHTTPEntry(gh) },
                     { "github-alpha", connectorHTTPEntry(gh) },
                     { "linear-like", connectorHTTPEntry(QStringLiteral("https://elsewhere.example.com/mcp")) } });
    f.refresh();
    QStringList ids;
    for (const MCPConnector &c : f.model->connectors(MCPPreset::github))
        ids << c.id;
    // The account whose id is the bare preset name leads, and the others follow by id.
    EXPECT_EQ(ids, QStringList({ QStringLiteral("github"), QStringLiteral("github-alpha"), QStringLiteral("github-zeta") }));
    ASSERT_EQ(f.model->customConnectors().size(), 1);
    EXPECT_EQ(f.model->customConnectors().first().id, QStringLiteral("linear-like"));
    // Raw values match by exact case, so the capitals here give no preset.
    EXPECT_FALSE(MCPPresets::fromRawValue(QStringLiteral("GitHub")));
}

// --- Changes --------------------------------------------------------------------------------

TEST(ConnectorCommands, keyNormalisationAndRefusals)
{
    struct Case
    {
        const char *name;
        // nullopt asks for the stored key to be cleared.
        std::optional<QString> token;
        std::optional<QString> stored; // the key in the keyring afterwards
        bool refused;
    };
    // The line-break case has nine characters, so its length is not what refuses it, while abcdefg
    // is one short of eight. Bearer followed by blanks must count as no key, not as the
    // six-character key Bearer, which would be refused as too short.
    const QList<Case> cases = {
        { "none clears", std::nullopt, std::nullopt, false },
        { "blanks clear", QStringLiteral("   "), std::nullopt, false },
        { "bearer and blanks clear", QStringLiteral("Bearer    "), std::nullopt, false },
        { "mixed-case bearer dropped", QStringLiteral(" BeArEr abcdefgh "), QStringLiteral("abcdefgh"), false },
        { "line break", QStringLiteral("abcd\nefgh"), QStringLiteral("old-key-value"), true },
        { "seven characters", QStringLiteral("abcdefg"), QStringLiteral("old-key-value"), true },
    };
    for (const Case &c : cases) {
        ConnectorModelFixture f;
        f.writeServers({ { "github", { { "transport", "stdio" }, { "command", connectorTestExecutable.toStdString() },
                                       { "args", { "--mcp-bridge", "github" } }, { "enabled", true } } } });
        // An old key is in place for each case, so that a refusal can be told from a clear: the
        // key survives the first and is gone after the second.
        f.keys->inner.setValue(QStringLiteral("old-key-value"), QStringLiteral("connector-github"));
        f.refresh();
        // Read after the check, so that the comparison below covers the key change alone.
        const quint64 epoch = f.model->mcpCredentialEpoch();
        const auto refusal = f.thrown<MCPConnectorError>(
                f.model->setConnectorToken(QStringLiteral("github"), c.token, CommandOrigin::Sidebar, Uuid::create()));
        EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
        // The keyring throws for an item that is gone. That leaves stored empty, which is what a
        // cleared key should look like.
        std::optional<QString> stored;
        try {
            stored = f.keys->inner.value(QStringLiteral("connector-github"));
        } catch (const SecretStoreError &) {
        }
        EXPECT_EQ(stored, c.stored) << c.name;
        // Clearing a key moves the epoch by one just as setting one does. A refused key leaves it
        // alone, so work that depends on the epoch stays valid.
        EXPECT_EQ(f.model->mcpCredentialEpoch(), c.refused ? epoch : epoch + 1) << c.name;
        EXPECT_FALSE(f.model->mcpMutationInProgress()) << c.name;
    }
}

TEST(ConnectorCommands, failedChangeClosesTheFrameAndFreesTheCommandId)
{
    ConnectorModelFixture f;
    f.writeServers(nlohmann::json::object());
    f.refresh();
    const Uuid id = Uuid::create();
    const quint64 epoch = f.model->mcpCredentialEpoch();
    // No server is called ghost, so the change fails after it was begun. Its operation has to be
    // closed again, or later checks would be refused because a change is in progress.
    EXPECT_TRUE(f.thrown<MCPConnectorError>(
            f.model->setConnectorEnabled(QStringLiteral("ghost"), true, CommandOrigin::Sidebar, id)));
    EXPECT_FALSE(f.model->mcpMutationInProgress());
    EXPECT_FALSE(f.model->mcpMutationOperationID());
    EXPECT_FALSE(f.model->mcpNotice());
    EXPECT_EQ(f.model->mcpCredentialEpoch(), epoch);
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Failed: ")));
    // The same id may be sent again once the connector exists.
    f.writeServers({ { "ghost", connectorHTTPEntry(QStringLiteral("https://ghost.example.com/mcp"), nullptr, false) } });
    // The entry was written with enabled false and no check ran since, so the change must find
    // ghost in the file, and the true seen below comes from this call.
    runTask(f.model->setConnectorEnabled(QStringLiteral("ghost"), true, CommandOrigin::Sidebar, id));
    EXPECT_TRUE(f.model->mcpConnectors().first().enabled);
}

TEST(ConnectorCommands, duplicatePresetAccountIsRefusedUnrecorded)
{
    ConnectorModelFixture f;
    f.writeServers({ { "github-work", connectorHTTPEntry(MCPConnector::githubEndpoint) } });
    f.refresh();
    // Kept for comparison: this refusal comes before the command is recorded, so the dispatch text
    // stays as it was, whereas the failed change of ghost replaced it with a Failed text.
    const QString before = f.model->lastDispatch();
    // The label Work has to meet the existing github-work in spite of its capital letter.
    const auto refusal = f.thrown<MCPConnectorError>(
            f.model->addPreset(MCPPreset::github, QStringLiteral("Work"), CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind(), MCPConnectorError::Kind::duplicateAccount);
    EXPECT_EQ(f.model->lastDispatch(), before);
}

TEST(ConnectorCommands, addingClearsTheRedactionCacheEvenWhenTheCheckTimesOut)
{
    ConnectorModelFixture f;
    f.writeServers(nlohmann::json::object());
    f.refresh();
    // Puts a value into the cache under the epoch just read, so that there is something for the
    // change to clear.
    f.model->secretCache().store({ NamedSecret{ QStringLiteral("old"), QStringLiteral("old-value-1") } },
                                 f.model->secretCache().getWithEpoch().epoch);
    f.model->setMcpRefreshTimeoutSeconds(1);
    // The keyring answers the change, then waits on the check that follows.
    f.keys->holdAfterReadBack = true;
    QCoro::Task<void> adding = f.model->addConnector(
            MCPConnector{ QStringLiteral("docs"), QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/docs"), {},
                          QMap<QString, QString>{ { QStringLiteral("DOCS_TOKEN"), QStringLiteral("docs-token-1") } }, true },
            CommandOrigin::Sidebar, Uuid::create());
    // The error appears once the check that follows the change has waited its one second. The
    // keyring is still held at that point.
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return f.model->mcpError().has_value();
    }));
    EXPECT_TRUE(f.model->mcpError()->startsWith(QStringLiteral("Connector check is waiting")));
    // Looked at before the release, so the cache must have been cleared without the check coming
    // to its end.
    EXPECT_FALSE(f.model->secretCache().getWithEpoch().pairs);
    f.keys->release();
    runTask(std::move(adding));
    // The change returned while its check still waited; the check ends here
    // rather than while the process exits and frees what it reads.
    EXPECT_TRUE(eventually([&] { return f.model->mcpRefreshWorkerFinished(); }));
}

TEST(ConnectorCommands, turningEverythingOffReportsEachFailure)
{
    ConnectorModelFixture f;
    f.writeServers({ { "alpha", connectorHTTPEntry(QStringLiteral("https://alpha.example.com/mcp")) },
                     { "beta", connectorHTTPEntry(QStringLiteral("https://beta.example.com/mcp")) },
                     { "gamma", connectorHTTPEntry(QStringLiteral("https://gamma.example.com/mcp")) } });
    f.refresh();
    // beta leaves the file behind the model's back: turning it off fails.
    f.writeServers({ { "alpha", connectorHTTPEntry(QStringLiteral("https://alpha.example.com/mcp")) },
                     { "gamma", connectorHTTPEntry(QStringLiteral("https://gamma.example.com/mcp")) } });
    QStringList names;
    // The lambda captures nothing and takes the model and the list as parameters. Captures would
    // live in the lambda object, which a suspended coroutine does not keep alive.
    QCoro::waitFor([](CorvelModel &m, QStringList &out) -> QCoro::Task<void> {
        out = co_await m.disableAllConnectors(CommandOrigin::Sidebar);
    }(*f.model, names));
    // The failure of beta neither stops the run nor enters the result: gamma, which comes after
    // it, is still turned off, and the notice counts two.
    EXPECT_EQ(names, QStringList({ QStringLiteral("alpha"), QStringLiteral("gamma") }));
    EXPECT_EQ(f.model->mcpNotice(),
              QStringLiteral("Turned off 2 connectors (alpha, gamma). Live turns should work again. Nothing was deleted "
                             "\u2014 turn them back on here when the configuration is fixed."));
    EXPECT_FALSE(f.model->mcpError()) << "the check after gamma clears beta's failure";

    // After the first call no connector is left on, so a second one has nothing to report.
    QStringList none;
    QCoro::waitFor([](CorvelModel &m, QStringList &out) -> QCoro::Task<void> {
        out = co_await m.disableAllConnectors(CommandOrigin::Sidebar);
    }(*f.model, none));
    EXPECT_TRUE(none.isEmpty());
}

TEST(ConnectorCommands, removalWarningStaysAfterTheCheck)
{
    ConnectorModelFixture f;
    f.writeServers({ { "docs", connectorHTTPEntry(QStringLiteral("https://docs.example.com/mcp")) } });
    f.refresh();
    // The note is put in directly, as no sign-in runs here. If removal left it behind, a later
    // connector with the id docs would inherit it.
    f.model->modifyMcpAuthNote([](TextMap &notes) { notes.insert(QStringLiteral("docs"), QStringLiteral("old note")); });
    runTask(f.model->removeConnector(QStringLiteral("docs"), CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(f.model->mcpConnectors().isEmpty());
    EXPECT_FALSE(f.model->mcpAuthNote().contains(QStringLiteral("docs")));
}

// --- Agent CLI sign-out ----------------------------------------------------------------------

namespace {

// fake-muse under the name muse, with its scenario and record beside it.
struct FakeMuseFolder
{
    // The scenario is taken by value because the record path is added to it. The link lets
    // fake-muse be started as muse, and the scenario file is named after that link, so both must
    // lie in the same folder.
    FakeMuseFolder(const TempDir &dir, nlohmann::json scenario)
        : folder(dir.file(QStringLiteral("bin")))
        , executable(folder + QStringLiteral("/muse"))
        , record(dir.file(QStringLiteral("muse-call.json")))
    {
        QDir().mkpath(folder);
        QFile::link(toolPath(QStringLiteral("fake-muse")), executable);
        scenario["record"] = record.toStdString();
        writeFile(executable + QStringLiteral(".scenario"), QByteArray::fromStdString(scenario.dump()));
    }
    // Parsing throws if the record holds no valid JSON, so this is for use after muse has run.
    nlohmann::json recorded() const { return nlohmann::json::parse(readFile(record).toStdString()); }

    // The order matters: members are initialised as declared, and executable is built from folder.
    QString folder;
    QString executable;
    QString record;
};

// Runs a logout to its end and returns its outcome. The id and path go into the coroutine by
// value. The outcome comes back through a reference to a local, which holds because waitFor does
// not return before the task is done.
CorvelModel::MCPAuthOutcome runConnectorAuth(CorvelModel &model, const QString &id, const QString &executable)
{
    CorvelModel::MCPAuthOutcome outcome = CorvelModel::MCPAuthOutcome::notConfirmed;
    QCoro::waitFor([](CorvelModel &m, QString id, QString exe, CorvelModel::MCPAuthOutcome &out) -> QCoro::Task<void> {
        out = co_await m.runMCPAuth(QStringLiteral("logout"), id, CommandOrigin::Sidebar, Uuid::create(), exe, false);
    }(model, id, executable, outcome));
    return outcome;
}

} // namespace

TEST(ConnectorSignOut, runsTheExactCommandAndReportsItsLastLine)
{
    ConnectorModelFixture f;
    // The last line is empty and the one before it is padded, so the note has to pass over the
    // empty line and trim the blanks to end in Signed out of linear.
    FakeMuseFolder muse(f.dir, { { "mcpLogout", { { "lines", { "Removing credentials", "  Signed out of linear  ", "" } } } } });
    EXPECT_EQ(runConnectorAuth(*f.model, QStringLiteral("linear"), muse.executable), CorvelModel::MCPAuthOutcome::confirmed);
    EXPECT_EQ(f.model->mcpAuthNote().value(QStringLiteral("linear")), QStringLiteral("Logged out linear: Signed out of linear"));
    EXPECT_FALSE(f.model->mcpAuthRunning().contains(QStringLiteral("linear")));

    const nlohmann::json call = muse.recorded();
    // The list starts with the program's own path, and the id comes last as an argument of its
    // own.
    EXPECT_EQ(call["argv"], nlohmann::json({ muse.executable.toStdString(), "mcp", "logout", "linear" }));
    QStringList keys;
    for (auto it = call["env"].begin(); it != call["env"].end(); ++it)
        keys << QString::fromStdString(it.key());
    keys.sort();
    // The check goes one way: a listed variable may be absent, but one outside the list fails. A
    // variable that leaked in from the test's own environment would show up here.
    for (const QString &key : keys)
        EXPECT_TRUE(QStringList({ QStringLiteral("PATH"), QStringLiteral("LANG"), QStringLiteral("HOME"), QStringLiteral("TMPDIR"),
                                  QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"),
                                  QStringLiteral("MUSE_NO_AUTO_UPDATE") })
                            .contains(key))
                << key.toStdString();
    EXPECT_EQ(call["env"]["MUSE_NO_AUTO_UPDATE"], "1");
    // A logout asks nothing, so nothing may be written to the process.
    EXPECT_TRUE(readFile(muse.record + QStringLiteral(".stdin")).isEmpty());
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Dispatched: ")));
}

// The note keeps the last line's last 300 characters: a saved value that cut
// goes through must show no part of it, whether the command succeeds or fails.
TEST(ConnectorSignOut, aLongLastLineCutThroughASavedSecretShowsNoPartOfIt)
{
    const QString token = QStringLiteral("tok-0123456789abcdef");
    for (const int exitCode : { 0, 3 }) {
        ConnectorModelFixture f;
        // The values to be masked come from this cache, so the token has to be in it before the
        // command runs.
        f.model->secretCache().store({ { QStringLiteral("linear-token"), token } }, f.model->secretCache().getWithEpoch().epoch);
        // The last 300 characters are the 290 r, the blank and the token's last nine, 789abcdef.
        // Such a piece no longer matches the saved value, so the token has to be masked in the
        // whole line before the cut.
        const std::string line = "signed out with " + token.toStdString() + " " + std::string(290, 'r');
        FakeMuseFolder muse(f.dir, { { "mcpLogout", { { "lines", { line } }, { "exitCode", exitCode } } } });
        runConnectorAuth(*f.model, QStringLiteral("linear"), muse.executable);
        const QString note = f.model->mcpAuthNote().value(QStringLiteral("linear"));
        EXPECT_TRUE(note.contains(QString(290, u'r'))) << note.toStdString();
        // The last six are abcdef, which lie inside the piece that a cut before masking would
        // leave.
        EXPECT_FALSE(note.contains(token.right(6))) << exitCode << ": " << note.toStdString();
    }
}

TEST(ConnectorSignOut, failuresAndRefusalsAreNotes)
{
    ConnectorModelFixture f;
    FakeMuseFolder muse(f.dir, { { "mcpLogout", { { "lines", { "no such server" } }, { "exitCode", 3 } } } });
    // Here muse does run and ends with 3. Both this and the empty path further down give
    // notConfirmed and a note instead of an exception.
    EXPECT_EQ(runConnectorAuth(*f.model, QStringLiteral("linear"), muse.executable),
              CorvelModel::MCPAuthOutcome::notConfirmed);
    EXPECT_TRUE(f.model->mcpAuthNote().value(QStringLiteral("linear")).startsWith(QStringLiteral("Logout linear failed: ")));

    // With no path there is nothing to start, and the new note replaces the one from the failed
    // run.
    EXPECT_EQ(runConnectorAuth(*f.model, QStringLiteral("linear"), QString()), CorvelModel::MCPAuthOutcome::notConfirmed);
    EXPECT_EQ(f.model->mcpAuthNote().value(QStringLiteral("linear")), QStringLiteral("Could not start logout: muse not found."));
}

TEST(ConnectorSignOut, idsThatReadAsOptionsNeverReachTheCLI)
{
    ConnectorModelFixture f;
    FakeMuseFolder muse(f.dir, { { "mcpLogout", nlohmann::json::object() } });
    // The first two ids begin with a dash, which a command line reads as an option. The others
    // hold a blank, a tab or a control character. The refusal is still noted under the id as it
    // was given.
    for (const QString &id : { QStringLiteral("--config=/tmp/x"), QStringLiteral("-h"), QStringLiteral("two words"),
                               QStringLiteral("tab\there"), QStringLiteral("bell\u0007") }) {
        EXPECT_EQ(runConnectorAuth(*f.model, id, muse.executable), CorvelModel::MCPAuthOutcome::notConfirmed)
                << id.toStdString();
        EXPECT_TRUE(f.model->mcpAuthNote().contains(id));
    }
    // muse writes its record when it runs, so a missing record shows that no process was started.
    EXPECT_FALSE(QFile::exists(muse.record));
    // A dash inside an id is accepted, as are digits, an underscore and a dot.
    EXPECT_TRUE(CorvelModel::isSafeConnectorArgument(QStringLiteral("github-work_2.x")));
}

TEST(ConnectorSignOut, removalKeepsTheConnectorWhenSignOutFails)
{
    ConnectorModelFixture f;
    FakeMuseFolder muse(f.dir, { { "mcpLogout", { { "exitCode", 1 } } } });
    f.writeServers({ { "docs", connectorHTTPEntry(QStringLiteral("https://docs.example.com/mcp")) } });
    f.refresh();
    // With the extra true the removal signs out first, and muse ends that with 1. The removal
    // stops there, so the connector stays listed and the attempt can be repeated.
    EXPECT_TRUE(f.thrown<MCPOAuthRevokeFailed>(f.model->removeConnector(QStringLiteral("docs"), CommandOrigin::Sidebar,
                                                                         Uuid::create(), true, muse.executable)));
    EXPECT_EQ(f.model->mcpConnectors().size(), 1);
    EXPECT_FALSE(f.model->mcpMutationInProgress());
}

TEST(ConnectorSignOut, quitWithNothingRunningIsClean)
{
    ConnectorModelFixture f;
    bool gone = false;
    // The result is true when no sign-in or sign-out is left running. The model counts as quitting
    // afterwards even though there was nothing to cancel.
    QCoro::waitFor([](CorvelModel &m, bool &out) -> QCoro::Task<void> { out = co_await m.cancelAllMCPAuth(); }(*f.model, gone));
    EXPECT_TRUE(gone);
    EXPECT_TRUE(f.model->isQuitting());
}

TEST(ConnectorSignIn, authorizationAddressAndClientIDs)
{
    // An address runs up to the next white space, so the comma in the first line stays part of it.
    // The wide blank U+2003 before the second address does not. The scheme has to be in lower
    // case.
    const QList<std::pair<QString, std::optional<QString>>> lines = {
        { QStringLiteral("Open https://auth.example/a?b=1, then paste"), QStringLiteral("https://auth.example/a?b=1,") },
        { QStringLiteral("visit\u2003http://127.0.0.1:9/x"), QStringLiteral("http://127.0.0.1:9/x") },
        { QStringLiteral("HTTPS://upper.example is not it"), std::nullopt },
        { QString(), std::nullopt },
    };
    for (const auto &[line, url] : lines)
        EXPECT_EQ(CorvelModel::authorizationURL(line), url) << line.toStdString();

    ConnectorModelFixture f;
    // The second entry holds a number where text is expected.
    f.prefs->setValue(QStringLiteral("corvel.mcpOAuthClientIDs"), Json{ { "linear", "lin-client" }, { "broken", 7 } });
    EXPECT_EQ(f.model->oauthClientID(QStringLiteral("linear")), QStringLiteral("lin-client"));
    f.model->setOAuthClientID(QStringLiteral("  gh-client  "), QStringLiteral("github"));
    // One malformed entry does not cost the others.
    EXPECT_EQ(f.model->oauthClientID(QStringLiteral("linear")), QStringLiteral("lin-client"));
    EXPECT_EQ(f.model->oauthClientID(QStringLiteral("github")), QStringLiteral("gh-client"));
    // Saving the ID for github wrote the readable entries back, and the number was not among them.
    EXPECT_FALSE(f.prefs->value(QStringLiteral("corvel.mcpOAuthClientIDs"))->contains("broken"));
    // A blank ID is trimmed to nothing and removes the entry instead of storing an empty one.
    f.model->setOAuthClientID(QStringLiteral("   "), QStringLiteral("github"));
    EXPECT_FALSE(f.model->oauthClientID(QStringLiteral("github")));
}

TEST(ConnectorSignIn, headlessLoginWaitsForTheRedirectAndPassesItTrimmed)
{
    ConnectorModelFixture f;
    FakeMuseFolder muse(f.dir, { { "mcpLogin", { { "lines", { "Open https://auth.example/authorize?state=abc to continue" } },
                                                 { "afterRedirect", { "Signed in" } } } } });
    f.model->setOAuthClientID(QStringLiteral("  client-7 "), QStringLiteral("linear"));
    // This returns once muse waits for the redirect, with the process still running. That is why
    // the id is in mcpAuthRunning although the task is done.
    runTask(f.model->loginConnector(QStringLiteral("linear"), CommandOrigin::Sidebar, Uuid::create(), muse.executable));
    EXPECT_EQ(f.model->mcpLoginURL().value(QStringLiteral("linear")), QStringLiteral("https://auth.example/authorize?state=abc"));
    EXPECT_TRUE(f.model->mcpAuthRunning().contains(QStringLiteral("linear")));

    // A second sign-in of the same connector is ignored while this one waits.
    runTask(f.model->loginConnector(QStringLiteral("linear"), CommandOrigin::Sidebar, Uuid::create(), muse.executable));
    EXPECT_FALSE(f.model->mcpAuthNote().contains(QStringLiteral("linear")));

    // This returns when muse has ended, so the note and the cleared state can be checked without
    // polling.
    runTask(f.model->submitLoginRedirect(QStringLiteral("linear"), QStringLiteral("  http://localhost:1/cb?code=x \n")));
    EXPECT_EQ(f.model->mcpAuthNote().value(QStringLiteral("linear")),
              QStringLiteral("Login command finished; verify connector access with a test request."));
    EXPECT_FALSE(f.model->mcpAuthRunning().contains(QStringLiteral("linear")));
    EXPECT_FALSE(f.model->mcpLoginURL().contains(QStringLiteral("linear")));

    // The client ID was saved with blanks around it and reaches the command line without them.
    EXPECT_EQ(muse.recorded()["argv"], nlohmann::json({ muse.executable.toStdString(), "mcp", "login", "linear", "--headless",
                                                         "--oauth-client-id", "client-7" }));
    // One line arrives: the blanks and the pasted line break are cut off, and a single newline is
    // added to end it.
    EXPECT_EQ(readFile(muse.record + QStringLiteral(".stdin")), QByteArray("http://localhost:1/cb?code=x\n"));
}

// The address shows a line before the CLI asks for the redirect: a paste
// submitted in between (the field already emptied) is handed over once the
// CLI asks, not dropped.
TEST(ConnectorSignIn, aRedirectPastedBeforeTheCLIAsksIsHandedOverWhenItDoes)
{
    ConnectorModelFixture f;
    // muse asks for the redirect once this file exists, so the test decides how long the gap
    // between the address and the question lasts.
    const QString asked = f.dir.file(QStringLiteral("ask"));
    FakeMuseFolder muse(f.dir, { { "mcpLogin", { { "lines", { "Open https://auth.example/authorize?state=abc" } },
                                                 { "promptAfterFile", asked.toStdString() },
                                                 { "afterRedirect", { "Signed in" } } } } });
    const QString id = QStringLiteral("linear");
    // Started in the background, because the sign-in must still be short of the question when the
    // redirect is submitted.
    f.model->startViewWork(f.model->loginConnector(id, CommandOrigin::Sidebar, Uuid::create(), muse.executable));
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return f.model->mcpLoginURL().contains(id);
    }));

    // The call returns although nothing could be delivered yet. The model keeps the paste for when
    // muse asks.
    runTask(f.model->submitLoginRedirect(id, QStringLiteral("http://localhost:1/cb?code=early")));
    EXPECT_TRUE(readFile(muse.record + QStringLiteral(".stdin")).isEmpty()) << "nothing is written before the CLI asks";
    EXPECT_TRUE(f.model->mcpAuthRunning().contains(id));

    // Creating the file lets muse ask. The earlier paste then goes in without a second submit, and
    // the sign-in runs to its end.
    writeFile(asked, "");
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return !f.model->mcpAuthRunning().contains(id);
    }));
    EXPECT_EQ(f.model->mcpAuthNote().value(id),
              QStringLiteral("Login command finished; verify connector access with a test request."));
    EXPECT_EQ(readFile(muse.record + QStringLiteral(".stdin")), QByteArray("http://localhost:1/cb?code=early\n"));
}

// The note keeps the first 4096 characters of the CLI's last line: a saved
// value that cut goes through must show no part of it, whether the CLI ends
// well or not.
TEST(ConnectorSignIn, aLongLastLineCutThroughASavedSecretShowsNoPartOfIt)
{
    const QString token = QStringLiteral("tok-0123456789abcdef");
    for (const int exitCode : { 0, 3 }) {
        ConnectorModelFixture f;
        f.model->secretCache().store({ { QStringLiteral("linear-token"), token } }, f.model->secretCache().getWithEpoch().epoch);
        // The first 4096 characters are the 4090 r and the token's first six, tok-01. As in the
        // logout case, the token has to be masked before the cut, while it is still whole.
        const std::string line = std::string(4090, 'r') + token.toStdString() + " tail";
        // With prompt set to false muse prints its line and ends without waiting for a redirect.
        FakeMuseFolder muse(f.dir, { { "mcpLogin", { { "prompt", false }, { "lines", { line } }, { "exitCode", exitCode } } } });
        runTask(f.model->loginConnector(QStringLiteral("linear"), CommandOrigin::Sidebar, Uuid::create(), muse.executable));
        // The login call may return before the end of the process has been dealt with, and the
        // note is complete after that, so the test waits for the id to go.
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return !f.model->mcpAuthRunning().contains(QStringLiteral("linear"));
        }));
        const QString note = f.model->mcpAuthNote().value(QStringLiteral("linear"));
        // A run of 200 is enough to show that the line's text got into the note, so the absence of
        // the token is not due to an empty note.
        EXPECT_TRUE(note.contains(QString(200, u'r'))) << exitCode << ": " << note.left(80).toStdString();
        EXPECT_FALSE(note.contains(token.left(6))) << exitCode << ": " << note.right(80).toStdString();
    }
}

// The CLI reads exactly one line: a paste with a break inside (a wrapped
// address, or a second line copied along) reaches it as nothing at all, and
// the sign-in waits on for a paste of one line.
TEST(ConnectorSignIn, aRedirectThatSpansLinesIsNotSent)
{
    // Besides the plain newline these are a carriage return with newline, the line separator
    // U+2028, the next-line character U+0085 and the escape character U+001B. The last breaks no
    // line but is refused as a control character.
    for (const QString &paste : { QStringLiteral("http://localhost:1/cb?code=x\ny"), QStringLiteral("http://localhost:1/cb?\r\ncode=x"),
                                  QStringLiteral("http://localhost:1/cb?code=x\u2028y"), QStringLiteral("http://localhost:1/cb?code=x\u0085y"),
                                  QStringLiteral("http://localhost:1/cb?code=x\u001by") }) {
        ConnectorModelFixture f;
        FakeMuseFolder muse(f.dir, { { "mcpLogin", { { "lines", { "Open https://auth.example/authorize?state=abc" } } } } });
        runTask(f.model->loginConnector(QStringLiteral("linear"), CommandOrigin::Sidebar, Uuid::create(), muse.executable));
        ASSERT_TRUE(f.model->mcpLoginURL().contains(QStringLiteral("linear")));

        // The blanks in front and the newline at the end are no reason to refuse, since trimming
        // takes them off. What counts is what is left inside.
        runTask(f.model->submitLoginRedirect(QStringLiteral("linear"), QStringLiteral("  ") + paste + QStringLiteral("\n")));
        EXPECT_EQ(f.model->mcpAuthNote().value(QStringLiteral("linear")),
                  QStringLiteral("The pasted redirect has a line break or control character inside. Paste it as one line, "
                                 "then Submit."))
                << paste.toStdString();
        EXPECT_TRUE(readFile(muse.record + QStringLiteral(".stdin")).isEmpty()) << paste.toStdString();
        EXPECT_TRUE(f.model->mcpAuthRunning().contains(QStringLiteral("linear")));
        EXPECT_TRUE(f.model->mcpLoginURL().contains(QStringLiteral("linear")));

        // The process that was waiting all along takes this paste. Its input then holds this one
        // line and nothing of the refused one.
        runTask(f.model->submitLoginRedirect(QStringLiteral("linear"), QStringLiteral("http://localhost:1/cb?code=x")));
        EXPECT_EQ(f.model->mcpAuthNote().value(QStringLiteral("linear")),
                  QStringLiteral("Login command finished; verify connector access with a test request."));
        EXPECT_EQ(readFile(muse.record + QStringLiteral(".stdin")), QByteArray("http://localhost:1/cb?code=x\n"));
    }
}

// The client ID belongs to the connector it was saved for: one added later
// under the removed connector's name, for another server, signs in without it.
TEST(ConnectorSignIn, aRemovedConnectorsClientIDGoesWithIt)
{
    ConnectorModelFixture f;
    // Without a prompt the sign-in runs straight through, which leaves its arguments in the
    // record.
    FakeMuseFolder muse(f.dir, { { "mcpLogin", { { "prompt", false }, { "lines", { "Signed in" } } } } });
    f.writeServers({ { "docs", connectorHTTPEntry(QStringLiteral("https://docs.example.com/mcp")) },
                     { "wiki", connectorHTTPEntry(QStringLiteral("https://wiki.example.com/mcp")) } });
    f.refresh();
    // Two IDs are saved so that the removal of docs can be seen to leave the one for wiki alone.
    f.model->setOAuthClientID(QStringLiteral("docs-client"), QStringLiteral("docs"));
    f.model->setOAuthClientID(QStringLiteral("wiki-client"), QStringLiteral("wiki"));

    runTask(f.model->removeConnector(QStringLiteral("docs"), CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_FALSE(f.model->oauthClientID(QStringLiteral("docs")));
    EXPECT_EQ(f.model->oauthClientID(QStringLiteral("wiki")), QStringLiteral("wiki-client"));

    // The new connector takes over the id docs but points to another server.
    runTask(f.model->addConnector(MCPConnector{ QStringLiteral("docs"), QStringLiteral("streamable_http"),
                                                QStringLiteral("https://other.example.org/mcp"), {}, {}, {}, {}, true },
                                  CommandOrigin::Sidebar, Uuid::create()));
    runTask(f.model->loginConnector(QStringLiteral("docs"), CommandOrigin::Sidebar, Uuid::create(), muse.executable));
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return !f.model->mcpAuthRunning().contains(QStringLiteral("docs"));
    }));
    // The arguments end at --headless. An ID left over from the first docs would follow as
    // --oauth-client-id docs-client.
    EXPECT_EQ(muse.recorded()["argv"],
              nlohmann::json({ muse.executable.toStdString(), "mcp", "login", "docs", "--headless" }));

    // A removal that fails leaves the client ID where it was.
    EXPECT_TRUE(f.thrown<MCPConnectorError>(
            f.model->removeConnector(QStringLiteral("ghost"), CommandOrigin::Sidebar, Uuid::create())));
    EXPECT_EQ(f.model->oauthClientID(QStringLiteral("wiki")), QStringLiteral("wiki-client"));
}

TEST(ConnectorSignIn, cancelStopsTheWholeChildSession)
{
    ConnectorModelFixture f;
    // With nothing in the scenario muse waits for a redirect, so there is a live process to
    // cancel.
    FakeMuseFolder muse(f.dir, { { "mcpLogin", nlohmann::json::object() } });
    runTask(f.model->loginConnector(QStringLiteral("linear"), CommandOrigin::Sidebar, Uuid::create(), muse.executable));
    ASSERT_TRUE(f.model->mcpAuthRunning().contains(QStringLiteral("linear")));
    // The process id is taken while muse is waiting, for the check after the cancel.
    const pid_t pid = muse.recorded()["pid"].get<int>();

    f.model->cancelMCPAuth(QStringLiteral("linear"));
    // The note is there as soon as the cancel returns, while the id leaves mcpAuthRunning later,
    // as events are processed.
    EXPECT_EQ(f.model->mcpAuthNote().value(QStringLiteral("linear")), QStringLiteral("Login linear cancelled."));
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return !f.model->mcpAuthRunning().contains(QStringLiteral("linear"));
    }));
    // Signal 0 delivers nothing and just asks whether the process exists. A child that has ended
    // but was not yet reaped still counts as existing, so this needs the reaping done too.
    EXPECT_NE(::kill(pid, 0), 0) << "no process of the child's session survives";
    // Submitting after the cancel does nothing.
    runTask(f.model->submitLoginRedirect(QStringLiteral("linear"), QStringLiteral("http://localhost:1/cb")));
    EXPECT_EQ(f.model->mcpAuthNote().value(QStringLiteral("linear")), QStringLiteral("Login linear cancelled."));
}

// --- Custom connector editor -----------------------------------------------------------------

namespace {

// A custom connector saved the way the change worker saves it: its whole
// configuration in the keyring, a bridge entry in the settings file.
void saveCustomConnectorForEditor(ConnectorModelFixture &f, const QString &id)
{
    // One secret sits in the address's query and one in a header, so a test can tell whether both
    // are left out of what the editor gets.
    const MCPConnector saved{ id,
                              QStringLiteral("streamable_http"),
                              QStringLiteral("https://") + id + QStringLiteral(".example.com/mcp?key=query-secret-1"),
                              QMap<QString, QString>{ { QStringLiteral("X-Api-Key"), QStringLiteral("header-secret-1") } },
                              {},
                              {},
                              {},
                              true };
    f.keys->inner.setValue(MCPCustomBridge::encode(saved), MCPCustomBridge::storageName(id));
    nlohmann::json servers = nlohmann::json::object();
    // Servers already in the file are kept, so a test can save several connectors one after the
    // other.
    if (QFile::exists(f.settings))
        servers = nlohmann::json::parse(readFile(f.settings).toStdString())["mcp_servers"];
    servers[id.toStdString()] = { { "transport", "stdio" },
                                  { "command", connectorTestExecutable.toStdString() },
                                  { "args", { "--mcp-custom-bridge", id.toStdString() } },
                                  { "enabled", true } };
    f.writeServers(servers);
}

// Reads a connector the way the editor does and waits for the result. On failure it returns
// nullopt and puts the exception in error; on success error is left as it was.
std::optional<MCPConnector> editorRead(ConnectorModelFixture &f, const QString &id, std::exception_ptr *error)
{
    std::optional<MCPConnector> out;
    QCoro::waitFor([](CorvelModel &m, QString id, std::optional<MCPConnector> &out,
                      std::exception_ptr *error) -> QCoro::Task<void> {
        try {
            out = co_await m.customConnectorForEditing(id);
        } catch (...) {
            *error = std::current_exception();
        }
    }(*f.model, id, out, error));
    return out;
}

// Tells whether the stored exception is an E. No exception and one of another type both give
// false.
template<typename E>
bool editorFailsWith(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

TEST(ConnectorEditor, savedConfigurationComesBackWithoutCredentials)
{
    ConnectorModelFixture f;
    saveCustomConnectorForEditor(f, QStringLiteral("docs"));
    f.refresh();
    ASSERT_FALSE(f.model->mcpMigrationFailed());
    std::exception_ptr error;
    const auto edited = editorRead(f, QStringLiteral("docs"), &error);
    // If the read failed, the message carries the model's own description of the error.
    ASSERT_TRUE(edited) << (error ? VudavUserMessage::describe(error).toStdString() : std::string());
    // The whole query is dropped, since the key was in it.
    EXPECT_EQ(edited->url, QStringLiteral("https://docs.example.com/mcp"));
    // A missing map and an empty one are both fine here, as neither carries a value.
    EXPECT_TRUE(!edited->headers || edited->headers->isEmpty());
    EXPECT_TRUE(!edited->env || edited->env->isEmpty());
}

TEST(ConnectorEditor, refusalsStartNoRead)
{
    ConnectorModelFixture f;
    saveCustomConnectorForEditor(f, QStringLiteral("docs"));
    nlohmann::json servers = nlohmann::json::parse(readFile(f.settings).toStdString())["mcp_servers"];
    // This entry has no custom bridge and ghost has no entry at all, so neither has a saved
    // configuration to open.
    servers["github"] = connectorHTTPEntry(MCPConnector::githubEndpoint);
    f.writeServers(servers);
    f.refresh();
    f.keys->hold(); // any keyring read would now wait
    for (const QString &id : { QStringLiteral("github"), QStringLiteral("ghost") }) {
        std::exception_ptr error;
        EXPECT_FALSE(editorRead(f, id, &error)) << id.toStdString();
        // A read that had started would wait on the held keyring and end in a time-out, not in
        // MCPBusyError, so the type shows that the refusal came first.
        EXPECT_TRUE(editorFailsWith<MCPBusyError>(error)) << id.toStdString();
    }
    f.keys->release();
}

TEST(ConnectorEditor, onePromptIsSharedAndATimedOutReadIsJoinedThenForgotten)
{
    ConnectorModelFixture f;
    saveCustomConnectorForEditor(f, QStringLiteral("docs"));
    saveCustomConnectorForEditor(f, QStringLiteral("wiki"));
    f.refresh();
    ASSERT_FALSE(f.model->mcpMigrationFailed());
    // Short enough that the first attempt gives up while its keyring read goes on waiting.
    f.model->mcpEditorReadTimeoutSeconds = 1;
    f.keys->hold();

    std::exception_ptr first;
    // The caller gets the time-out, but the read behind it stays open. The next two attempts
    // depend on that.
    EXPECT_FALSE(editorRead(f, QStringLiteral("docs"), &first));
    EXPECT_TRUE(editorFailsWith<MCPReadTimedOut>(first));
    // Another connector is refused while the prompt for the first is open.
    std::exception_ptr other;
    // The refusal is MCPBusyError and not a second time-out, so no second read was queued behind
    // the open prompt.
    EXPECT_FALSE(editorRead(f, QStringLiteral("wiki"), &other));
    EXPECT_TRUE(editorFailsWith<MCPBusyError>(other));

    // Asking again joins the same read; answering the prompt ends both.
    f.model->mcpEditorReadTimeoutSeconds = 10;
    std::optional<MCPConnector> joined;
    std::exception_ptr joinedError;
    bool done = false;
    // The coroutine starts when it is created and so asks for docs while the keyring is still
    // held. Creating it after the release could find the first read already over, with nothing
    // left to join.
    QCoro::Task<void> joining = [](CorvelModel &m, std::optional<MCPConnector> &out, std::exception_ptr &e,
                                   bool &done) -> QCoro::Task<void> {
        try {
            out = co_await m.customConnectorForEditing(QStringLiteral("docs"));
        } catch (...) {
            e = std::current_exception();
        }
        done = true;
    }(*f.model, joined, joinedError, done);
    f.keys->release();
    runTask(std::move(joining));
    // The flag shows that the coroutine ran to its end, whether with a result or with an error.
    ASSERT_TRUE(done);
    EXPECT_TRUE(joined) << (joinedError ? VudavUserMessage::describe(joinedError).toStdString() : std::string());

    // The read is forgotten: the other connector may be opened now.
    std::exception_ptr later;
    EXPECT_TRUE(editorRead(f, QStringLiteral("wiki"), &later));
}

TEST(ConnectorEditor, staleOrFailedReadsAreDiscarded)
{
    struct Case
    {
        const char *name;
        std::function<void(ConnectorModelFixture &)> meanwhile; // while the keyring read waits
        // True expects MCPBusyError, for a read whose result no longer fits the model or the file.
        bool busy;                                             // else the read's own error
    };
    // The first two cases let the read succeed and make its result stale. The third removes the
    // item behind the held keyring, so the read itself fails once it is let go.
    const QList<Case> cases = {
        { "credential epoch moved", [](ConnectorModelFixture &f) { f.model->setMcpCredentialEpoch(f.model->mcpCredentialEpoch() + 1); }, true },
        { "settings edited by hand", [](ConnectorModelFixture &f) { f.writeServers(nlohmann::json::object()); }, true },
        { "keyring item gone", [](ConnectorModelFixture &f) { f.keys->inner.remove(MCPCustomBridge::storageName(QStringLiteral("docs"))); }, false },
    };
    for (const Case &c : cases) {
        ConnectorModelFixture f;
        saveCustomConnectorForEditor(f, QStringLiteral("docs"));
        f.refresh();
        f.keys->hold();
        std::optional<MCPConnector> result;
        std::exception_ptr error;
        // The read is under way once this object exists, so the change made by meanwhile falls
        // between its start and its answer.
        QCoro::Task<void> reading = [](CorvelModel &m, std::optional<MCPConnector> &out,
                                       std::exception_ptr &e) -> QCoro::Task<void> {
            try {
                out = co_await m.customConnectorForEditing(QStringLiteral("docs"));
            } catch (...) {
                e = std::current_exception();
            }
        }(*f.model, result, error);
        c.meanwhile(f);
        // The release has to come after meanwhile, or the read could finish before there is
        // anything stale about it.
        f.keys->release();
        runTask(std::move(reading));
        EXPECT_FALSE(result) << c.name;
        // For the missing item this asks that the error is not MCPBusyError; the next check makes
        // sure that there was one.
        EXPECT_EQ(editorFailsWith<MCPBusyError>(error), c.busy) << c.name;
        EXPECT_TRUE(error) << c.name;
        if (!c.busy) {
            // Forgotten at once: a second attempt starts a fresh read.
            f.keys->inner.setValue(MCPCustomBridge::encode(MCPConnector{ QStringLiteral("docs"), QStringLiteral("streamable_http"),
                                                                         QStringLiteral("https://docs.example.com/mcp"), {}, {}, {}, {}, true }),
                                   MCPCustomBridge::storageName(QStringLiteral("docs")));
            // The item is back in the keyring by now, so a success here means a new read took
            // place and the earlier failure was not handed out again.
            std::exception_ptr again;
            EXPECT_TRUE(editorRead(f, QStringLiteral("docs"), &again)) << c.name;
        }
    }
}
