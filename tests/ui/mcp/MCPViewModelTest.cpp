/*
 * Drives the connector screen, its custom and account sheets and its sign-in section over a real
 * model, and checks the words and flags they derive from it. The plainer tests set the model's
 * state directly and read the view model straight after. Those that save use a fixture with its
 * own secret store and settings file, and run the event loop until the sheet is no longer saving.
 * Screen, sheets and test share one model, so a save can be checked on both sides: in the sheet's
 * texts, and in the model's connectors, error, file and secrets. The reconnect test alone uses a
 * live fixture with a scripted host.
 */
#include "model/LiveTestSupport.h"
#include "model/ModelTestSupport.h"
#include "support/TestSupport.h"

#include "core/mcp/MCPCustomBridge.h"

#include "ui/mcp/ConnectorAuthSectionModel.h"
#include "ui/mcp/MCPViewModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvel;
using namespace corvel::test;

namespace {

struct ConnectorScreenFixture : ModelFixture
{
    // The base fixture has made the model by the time this body runs. The screen refers to it and,
    // as a member of the derived fixture, is destroyed before it.
    ConnectorScreenFixture() { screen = std::make_unique<MCPViewModel>(*model); }
    // Puts the list straight into the model, with no save and no settings file involved.
    void publish(const MCPConnectorList &connectors) { model->setMcpConnectors(connectors); }
    QVariantMap section(const QString &preset) const
    {
        // An unknown preset gives an empty map, whose values then read as empty strings and empty
        // lists.
        for (const QVariant &s : screen->sections()) {
            if (s.toMap().value(QStringLiteral("preset")) == preset)
                return s.toMap();
        }
        return {};
    }
    std::unique_ptr<MCPViewModel> screen;
};

MCPConnector connectorScreenHTTP(const QString &id, const QString &url, bool enabled = true)
{
    // The fields go by position: id, transport and URL, then four left empty, then the enabled
    // switch. The command is the second of the four, as the stdio connector in the rows test
    // shows.
    return MCPConnector{ id, QStringLiteral("streamable_http"), url, {}, {}, {}, {}, enabled };
}

} // namespace

TEST(MCPViewModel, sectionsCountAccountsAndOtherConnectors)
{
    ConnectorScreenFixture f;
    // The preset sections are there even when no connector is, each simply without accounts.
    EXPECT_EQ(f.screen->sections().size(), 5);
    EXPECT_EQ(f.section(QStringLiteral("github")).value(QStringLiteral("accounts")).toList().size(), 0);
    EXPECT_EQ(f.screen->otherCaption(), QString());

    const QString gh = MCPConnector::githubEndpoint;
    // Six connectors: three at the GitHub endpoint, one at Linear's, and two at addresses that
    // belong to no preset. The first three count as accounts of one section whatever their ids,
    // and the last two make up the "2" of the other caption.
    f.publish({ connectorScreenHTTP(QStringLiteral("github"), gh), connectorScreenHTTP(QStringLiteral("github-a"), gh),
                connectorScreenHTTP(QStringLiteral("github-b"), gh), connectorScreenHTTP(QStringLiteral("linear"), MCPConnector::linearEndpoint),
                connectorScreenHTTP(QStringLiteral("docs"), QStringLiteral("https://docs.example.com/mcp")),
                connectorScreenHTTP(QStringLiteral("wiki"), QStringLiteral("https://wiki.example.com/mcp")) });
    const QVariantMap github = f.section(QStringLiteral("github"));
    EXPECT_EQ(github.value(QStringLiteral("caption")), QStringLiteral("3 accounts"));
    EXPECT_EQ(github.value(QStringLiteral("addAnotherTitle")), QStringLiteral("Add another GitHub account\u2026"));
    // A single account gets no caption; the count is only worth showing when there are several,
    // like GitHub's three.
    EXPECT_EQ(f.section(QStringLiteral("linear")).value(QStringLiteral("caption")), QString());
    EXPECT_EQ(f.screen->otherCaption(), QStringLiteral("2"));
}

TEST(MCPViewModel, noticeErrorAndSkippedTexts)
{
    ConnectorScreenFixture f;
    // This notice brings the reconnect button. The "Saved and applied." set further down takes it
    // away again.
    f.model->setMcpNotice(QStringLiteral("Saved, but the runtime didn't restart. Your next message will try again."));
    EXPECT_TRUE(f.screen->showReconnect());
    EXPECT_TRUE(f.screen->reconnectEnabled());
    // A live turn id is enough to disable the button.
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    EXPECT_FALSE(f.screen->reconnectEnabled());
    f.model->setMcpNotice(QStringLiteral("Saved and applied."));
    EXPECT_FALSE(f.screen->showReconnect());
    f.screen->dismissNotice();
    EXPECT_EQ(f.screen->noticeText(), QString());

    // Given out of order so that the text shows its own sorting: zeta, alpha becomes "alpha,
    // zeta".
    f.model->setMcpSkipped({ QStringLiteral("zeta"), QStringLiteral("alpha") });
    EXPECT_EQ(f.screen->skippedText(), QStringLiteral("Skipped unsupported entries: alpha, zeta. They stay in the file "
                                                      "untouched \u2014 edit or remove them by hand."));
    f.model->setMcpError(QStringLiteral("Something"));
    // The error text stays the same for both checks. The flag of a failed migration alone decides
    // whether a retry is offered.
    f.model->setMcpMigrationFailed(false);
    EXPECT_FALSE(f.screen->showRetry());
    f.model->setMcpMigrationFailed(true);
    EXPECT_TRUE(f.screen->showRetry());
}

// The button stands beside the notice of a restart that left no host: it
// connects one, as the next message would, instead of only clearing the
// notice.
TEST(MCPViewModel, reconnectNowConnectsTheHostTheRestartLeftOffline)
{
    const QString offline = QStringLiteral("Saved, but the runtime didn't restart. Your next message will try again.");
    const QString failed = QStringLiteral("Reconnect failed \u2014 settings are saved; reopen the project chat to retry.");
    struct Case
    {
        const char *scenario;
        bool connects;
        QString notice;
    };
    // With the empty scenario the host answers as usual and the offline notice has to go. In the
    // second one initialize is answered with an error, so a host is asked but the connection fails
    // and the notice says so.
    const Case cases[] = {
        { "{}", true, QString() },
        { R"({"on": {"initialize": {"error": {"code": -32000, "message": "host broken"}}}})", false, failed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        // Each case gets its own fixture, so neither a connection nor the count of initialize
        // requests carries over from the case before.
        LiveFixture f;
        f.selectProjectWithChat(QStringLiteral("alpha"));
        f.scenario(c.scenario);
        // Selecting the project and its chat must not have connected already, or the button would
        // have nothing to do.
        ASSERT_FALSE(f.model->runtimeConnected());
        f.model->setMcpNotice(offline);
        // Declared after the fixture, so it is destroyed before the model it refers to.
        MCPViewModel screen(*f.model);
        ASSERT_TRUE(screen.showReconnect());
        ASSERT_TRUE(screen.reconnectEnabled());
        screen.reconnect();
        // The attempt ends with a host up, or with the failure said.
        spinEventsUntil([&] { return f.model->runtimeConnected() || screen.noticeText() == failed; }, 20000);
        EXPECT_EQ(f.model->runtimeConnected(), c.connects);
        // One request in both cases: the button asked a host to start, and a refused attempt isn't
        // repeated by itself.
        EXPECT_EQ(f.received(QStringLiteral("initialize")), 1) << "no host was asked to start";
        // The host can be up before the notice has been cleared, so the notice gets a wait of its
        // own. Its result is left unchecked because the comparison below also prints the text that
        // was found.
        spinEventsUntil([&] { return screen.noticeText() == c.notice; }, 5000);
        EXPECT_EQ(screen.noticeText(), c.notice);
    }
}

TEST(MCPViewModel, runtimeCardChoice)
{
    struct Case
    {
        const char *name;
        // Becomes the enabled switch of the one connector published for the case.
        bool anyEnabled;
        // Whether the model gets a startup report that carries a reason for being disabled.
        bool disabledReason;
        bool mayLoadLatest;
        QString card;
    };
    // Read as a rule: a report with a reason gives "disabled", but only while some connector is
    // enabled. Without a report the card is "unverified" when the latest log may not be loaded,
    // and there is no card when it may.
    const QList<Case> cases = {
        { "disabled report with an enabled connector", true, true, true, QStringLiteral("disabled") },
        { "disabled report, all off, fresh session not needed", false, true, false, QString() },
        { "no report, newest log untrusted", true, false, false, QStringLiteral("unverified") },
        { "no report, newest log trusted", true, false, true, QString() },
    };
    for (const Case &c : cases) {
        ConnectorScreenFixture f;
        f.publish({ connectorScreenHTTP(QStringLiteral("docs"), QStringLiteral("https://docs.example.com/mcp"), c.anyEnabled) });
        // Otherwise the report stays unset, which is a different state from a report with no
        // entries.
        if (c.disabledReason)
            f.model->setMcpStartupReport(MCPStartupReport{ {}, QStringLiteral("settings unreadable") });
        f.model->setMcpStartupReportMayLoadLatest(c.mayLoadLatest);
        EXPECT_EQ(f.screen->runtimeCard(), c.card) << c.name;
    }
}

TEST(MCPViewModel, localRemovalWaitsForConfirmation)
{
    ConnectorScreenFixture f;
    // No connector named docs is published here: asking only notes the id to be confirmed, and
    // cancelling clears it.
    f.screen->askRemoveLocally(QStringLiteral("docs"));
    EXPECT_EQ(f.screen->pendingLocalRemovalID(), QStringLiteral("docs"));
    f.screen->cancelRemoveLocally();
    EXPECT_EQ(f.screen->pendingLocalRemovalID(), QString());
}

// --- Rows ------------------------------------------------------------------------------------

TEST(MCPViewModel, rowsOfferWhatEachKindOfConnectorCanDo)
{
    ConnectorScreenFixture f;
    const QString exe = QStringLiteral("/opt/corvel/bin/Corvel");
    // One connector of each kind: a preset reached directly, a preset behind the keychain bridge,
    // a custom address, and a local command that is switched off.
    f.publish({ connectorScreenHTTP(QStringLiteral("github"), MCPConnector::githubEndpoint),
                MCPConnector::keychainBridge(QStringLiteral("linear"), exe, true),
                connectorScreenHTTP(QStringLiteral("docs"), QStringLiteral("https://docs.example.com/mcp")),
                MCPConnector{ QStringLiteral("tools"), QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/tools"), {}, {}, false } });
    f.model->setMcpAuthNote({ { QStringLiteral("docs"), QStringLiteral("Logged out docs") },
                              { QStringLiteral("tools"), QStringLiteral("never shown") } });
    f.model->setMcpStartupReport(MCPStartupReport{ { { QStringLiteral("docs"), QStringLiteral("needs login") } }, std::nullopt });
    // Rows from the preset sections and from the other list are gathered by id, so a case finds
    // its row wherever the screen has put it.
    QHash<QString, QVariantMap> rows;
    for (const QVariant &s : f.screen->sections())
        for (const QVariant &r : s.toMap().value(QStringLiteral("accounts")).toList())
            rows.insert(r.toMap().value(QStringLiteral("id")).toString(), r.toMap());
    for (const QVariant &r : f.screen->otherRows())
        rows.insert(r.toMap().value(QStringLiteral("id")).toString(), r.toMap());

    struct Case
    {
        const char *id;
        bool editable, mayHaveOAuth, showSignIn;
        const char *removeTooltip;
    };
    // The tooltip goes with mayHaveOAuth: removal signs out first only where a login may exist.
    // Neither preset row can be edited, whether direct or bridged. The local command can be edited
    // but has nothing to sign in to.
    const QList<Case> cases = {
        { "github", false, false, true, "Removes this connector" },
        { "linear", false, true, true, "Signs out of Muse before removing this connector" },
        { "docs", true, true, true, "Signs out of Muse before removing this connector" },
        { "tools", true, false, false, "Removes this connector" },
    };
    for (const Case &c : cases) {
        const QVariantMap row = rows.value(QString::fromLatin1(c.id));
        EXPECT_EQ(row.value(QStringLiteral("editable")).toBool(), c.editable) << c.id;
        EXPECT_EQ(row.value(QStringLiteral("mayHaveOAuth")).toBool(), c.mayHaveOAuth) << c.id;
        EXPECT_EQ(row.value(QStringLiteral("showSignIn")).toBool(), c.showSignIn) << c.id;
        EXPECT_EQ(row.value(QStringLiteral("removeTooltip")).toString(), QString::fromLatin1(c.removeTooltip)) << c.id;
    }
    // The report's reason "needs login" is put into words for the reader instead of being shown as
    // it came. The report doesn't name github, so that row has no problem.
    EXPECT_EQ(rows.value(QStringLiteral("docs")).value(QStringLiteral("problem")), QStringLiteral("Skipped: not signed in"));
    EXPECT_EQ(rows.value(QStringLiteral("github")).value(QStringLiteral("problem")), QString());
    EXPECT_EQ(rows.value(QStringLiteral("docs")).value(QStringLiteral("authNote")), QStringLiteral("Logged out docs"));
    // The accessible name spells out that the connector is off, so a screen reader says it too.
    EXPECT_EQ(rows.value(QStringLiteral("tools")).value(QStringLiteral("accessibleName")), QStringLiteral("tools, disabled"));
    // The switch is named by the preset's title, "GitHub", and not by the id "github".
    EXPECT_EQ(rows.value(QStringLiteral("github")).value(QStringLiteral("enableName")), QStringLiteral("Enable GitHub"));
}

// --- Sheets ------------------------------------------------------------------------------------

TEST(MCPSheets, draftLinesParse)
{
    using Pairs = QMap<QString, QString>;
    struct Case
    {
        const char *name;
        QString text;
        QChar separator;
        std::optional<Pairs> pairs; // none: refused
    };
    // A line splits at its first separator only, so "A=b=c" gives A with the value "b=c". Blanks
    // around key and value go, tabs and carriage returns included, and a line of nothing but a
    // line separator or a no-break space counts as empty. Keys differ by case: of K, k and K
    // again, k keeps 2 and K ends with 3.
    const QList<Case> cases = {
        { "value keeps later colons", QStringLiteral("Authorization: Bearer a:b:c"), u':', Pairs{ { QStringLiteral("Authorization"), QStringLiteral("Bearer a:b:c") } } },
        { "env splits at the first equals", QStringLiteral("A=b=c"), u'=', Pairs{ { QStringLiteral("A"), QStringLiteral("b=c") } } },
        { "blanks and blank lines", QStringLiteral("\n  K :\tv1 \r\n\u2028\u00a0"), u':', Pairs{ { QStringLiteral("K"), QStringLiteral("v1") } } },
        { "last duplicate wins, case kept apart", QStringLiteral("K: 1\nk: 2\nK: 3"), u':', Pairs{ { QStringLiteral("K"), QStringLiteral("3") }, { QStringLiteral("k"), QStringLiteral("2") } } },
        { "no separator", QStringLiteral("just text"), u':', std::nullopt },
        { "empty key", QStringLiteral(": value"), u':', std::nullopt },
        { "empty value", QStringLiteral("KEY="), u'=', std::nullopt },
        { "nothing", QString(), u'=', Pairs{} },
    };
    for (const Case &c : cases) {
        // A refused draft is reported by an exception, so each case ends in one of two branches
        // and each branch checks that it was the expected one.
        try {
            const Pairs parsed = parseConnectorDraftLines(c.text, c.separator);
            // Has to be an ASSERT: the next line dereferences the optional, which is empty for a
            // case that should have been refused.
            ASSERT_TRUE(c.pairs) << c.name;
            EXPECT_EQ(parsed, *c.pairs) << c.name;
        } catch (const MCPDraftError &e) {
            EXPECT_FALSE(c.pairs) << c.name;
            // Only the start is compared, because what follows the quote differs from case to
            // case.
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Bad line \""))) << c.name;
        }
    }
}

TEST(MCPSheets, customSheetChecksEntriesAsTheyAreTyped)
{
    struct Case
    {
        const char *name;
        // The URL and headers belong to streamable_http, and the command, arguments and
        // environment to stdio. Each case fills in one side and leaves the other empty.
        QString transport, url, headers, command, args, env;
        // A draft can be invalid without either refusal below. The header line without a colon is
        // one such case.
        bool valid;
        bool cleartext;
        bool shortCredential;
    };
    const QString https = QStringLiteral("https://tools.example.com/mcp");
    const QList<Case> cases = {
        { "https with a good header", QStringLiteral("streamable_http"), https, QStringLiteral("X-Key: abcdefgh"), {}, {}, {}, true, false, false },
        { "capital scheme", QStringLiteral("streamable_http"), QStringLiteral("HTTPS://tools.example.com"), {}, {}, {}, {}, false, false, false },
        { "loopback http with headers", QStringLiteral("streamable_http"), QStringLiteral("http://127.0.0.1:9/mcp"), QStringLiteral("X-Key: abcdefgh"), {}, {}, {}, true, false, false },
        { "remote http with headers", QStringLiteral("streamable_http"), QStringLiteral("http://tools.example.com/mcp"), QStringLiteral("X-Key: abcdefgh"), {}, {}, {}, false, true, false },
        { "seven character header", QStringLiteral("streamable_http"), https, QStringLiteral("X-Key: abcdefg"), {}, {}, {}, false, false, true },
        { "bad header line", QStringLiteral("streamable_http"), https, QStringLiteral("X-Key abcdefgh"), {}, {}, {}, false, false, false },
        { "stdio with env", QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/tools"), QStringLiteral("--flag"), QStringLiteral("TOKEN=abcdefgh"), true, false, false },
        { "stdio short env", QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/tools"), {}, QStringLiteral("TOKEN=abc"), false, false, true },
        { "secret reference in args", QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/tools"), QStringLiteral("secret://key"), {}, false, false, false },
        { "no command", QStringLiteral("stdio"), {}, {}, QStringLiteral("  "), {}, {}, false, false, false },
    };
    for (const Case &c : cases) {
        // A sheet on its own, without a screen or a model: these answers come from the drafts
        // alone, so they can follow each keystroke before anything is saved.
        MCPCustomSheet sheet;
        sheet.setDraftID(QStringLiteral("tools"));
        sheet.setDraftTransport(c.transport);
        sheet.setDraftURL(c.url);
        sheet.setDraftHeaders(c.headers);
        sheet.setDraftCommand(c.command);
        sheet.setDraftArgs(c.args);
        sheet.setDraftEnv(c.env);
        EXPECT_EQ(sheet.valid(), c.valid) << c.name;
        EXPECT_EQ(sheet.cleartextRefusal().has_value(), c.cleartext) << c.name;
        EXPECT_EQ(sheet.shortCredentialRefusal().has_value(), c.shortCredential) << c.name;
    }
    // The URL and the headers are enough to word the refusal, which takes the host name out of the
    // URL and leaves the path away.
    MCPCustomSheet sheet;
    sheet.setDraftURL(QStringLiteral("http://tools.example.com/mcp"));
    sheet.setDraftHeaders(QStringLiteral("X-Key: abcdefgh"));
    EXPECT_EQ(sheet.cleartextRefusal(),
              QStringLiteral("Headers and tokens would travel unencrypted over http:// to tools.example.com \u2014 use "
                             "https://, or a loopback address (localhost, 127.0.0.1, ::1) for a local server."));
}

namespace {

struct ConnectorSheetFixture : ConnectorScreenFixture
{
    ConnectorSheetFixture()
    {
        // Store, settings path and bridge executable are all replaced before a test can save, so a
        // save lands in the in-memory store and in a file under dir, not in the user's own keyring
        // or settings.
        model->setMcpKeyStore(keys);
        model->setMcpSettingsPath(dir.file(QStringLiteral("muse/settings.json")));
        model->setMcpBridgeExecutableOverride(QStringLiteral("/opt/corvel/bin/Corvel"));
        writeFile(model->mcpSettingsPath(), "{\"mcp_servers\":{}}");
    }
    bool settle(const std::function<bool()> &done)
    {
        // Each poll first handles the pending events. The outcome of a save reaches the sheet
        // through them, so polling without them could wait in vain.
        return eventually([&] {
            QCoreApplication::processEvents();
            return done();
        });
    }
    // Saves a "docs" connector at `url` with one secret header through the add sheet.
    void addDocsConnector(const QString &url)
    {
        // The screen hands out the same sheet each time, so a reference taken before the sheet is
        // opened stays good for later openings.
        MCPCustomSheet &sheet = *screen->customSheet();
        screen->addCustomConnector();
        sheet.setDraftID(QStringLiteral("docs"));
        sheet.setDraftURL(url);
        sheet.setDraftHeaders(QStringLiteral("X-Key: header-secret-1"));
        sheet.submit();
        // A failed ASSERT only returns from this helper, not from the test. That is why the
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(settle([&] { return !sheet.saving(); }));
        ASSERT_EQ(sheet.formError(), QString());
    }
    // Member initializers run before the constructor's body, so the store exists when it is handed
    // to the model. Sharing it lets a test look up what a save has stored.
    std::shared_ptr<EphemeralSecretStore> keys = std::make_shared<EphemeralSecretStore>();
};

} // namespace

TEST(MCPSheets, customSheetAddsAndForgetsTypedSecretsOnCancel)
{
    ConnectorSheetFixture f;
    MCPCustomSheet &sheet = *f.screen->customSheet();
    f.screen->addCustomConnector();
    EXPECT_TRUE(sheet.isOpen());
    EXPECT_EQ(sheet.title(), QStringLiteral("Add custom connector"));
    sheet.setDraftID(QStringLiteral("tools"));
    sheet.setDraftTransport(QStringLiteral("stdio"));
    sheet.setDraftCommand(QStringLiteral("/usr/bin/tools"));
    sheet.setDraftArgs(QStringLiteral(" --port 9 \n\n--verbose"));
    sheet.setDraftEnv(QStringLiteral("TOKEN=tools-token-1"));
    // Headers mean nothing to a stdio connector. They are typed all the same, so that the cancel
    // has both kinds of secret to forget.
    sheet.setDraftHeaders(QStringLiteral("X-Key: header-secret"));

    // Cancel keeps the plain fields for the next add, never the secrets.
    sheet.cancel();
    EXPECT_FALSE(sheet.isOpen());
    f.screen->addCustomConnector();
    EXPECT_EQ(sheet.draftCommand(), QStringLiteral("/usr/bin/tools"));
    EXPECT_EQ(sheet.draftEnv(), QString());
    EXPECT_EQ(sheet.draftHeaders(), QString());

    // Typed again because the cancel wiped it. The id, transport, command and arguments still
    // stand from the first opening.
    sheet.setDraftEnv(QStringLiteral("TOKEN=tools-token-1"));
    sheet.submit();
    // Saving has to be true as soon as submit() returns. Otherwise the wait on the next line could
    // end before the save had begun.
    EXPECT_TRUE(sheet.saving());
    ASSERT_TRUE(f.settle([&] { return !sheet.saving(); }));
    EXPECT_EQ(sheet.formError(), QString());
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_EQ(sheet.draftID(), QString());
    EXPECT_EQ(sheet.draftTransport(), QStringLiteral("stdio")) << "the transport is kept for the next add";
    ASSERT_EQ(f.model->customConnectors().size(), 1);
    // The saved connector is the app's own bridge and not the typed command, which is how the
    // token can stay out of the settings file checked below.
    EXPECT_TRUE(f.model->customConnectors().first().isCorvelCustomBridge());
    EXPECT_FALSE(readFile(f.model->mcpSettingsPath()).contains("tools-token-1"));

    // A refused save keeps the sheet open with its error in both places.
    f.screen->addCustomConnector();
    sheet.setDraftID(QStringLiteral("tools-2"));
    sheet.setDraftTransport(QStringLiteral("streamable_http"));
    sheet.setDraftURL(QStringLiteral("http://tools.example.com/mcp"));
    // No header is typed for this one, and the save of a plain http address on a remote host is
    // refused nevertheless.
    sheet.submit();
    ASSERT_TRUE(f.settle([&] { return !sheet.saving(); }));
    EXPECT_TRUE(sheet.isOpen());
    EXPECT_TRUE(sheet.formError().startsWith(QStringLiteral("Save refused: ")));
    EXPECT_EQ(f.model->mcpError(), sheet.formError());
}

TEST(MCPSheets, editingLoadsTheSavedConfigurationWithoutSecrets)
{
    ConnectorSheetFixture f;
    MCPCustomSheet &sheet = *f.screen->customSheet();
    // The address carries a secret in its query besides the one in the header, so the editor has
    // two to leave out.
    ASSERT_NO_FATAL_FAILURE(f.addDocsConnector(QStringLiteral("https://docs.example.com/mcp?key=query-secret-1")));

    // The read may finish before startEditing returns: what counts is that
    // the sheet said it was opening while it read.
    bool saidOpening = false;
    // The flag gathers over all the change signals, since opening may be true for one of them
    // only. The handler refers to this local variable, so it is disconnected as soon as
    // startEditing() has returned.
    const auto watching = QObject::connect(&sheet, &MCPCustomSheet::changed, [&] { saidOpening |= sheet.openingEditor(); });
    sheet.startEditing(QStringLiteral("docs"));
    QObject::disconnect(watching);
    EXPECT_TRUE(saidOpening);
    ASSERT_TRUE(f.settle([&] { return !sheet.openingEditor(); }));
    EXPECT_TRUE(sheet.isOpen());
    EXPECT_TRUE(sheet.editing());
    EXPECT_EQ(sheet.title(), QStringLiteral("Edit custom connector"));
    EXPECT_EQ(sheet.actionTitle(), QStringLiteral("Save"));
    // The query is gone from the address shown, key included. The part that isn't secret comes
    // back for editing.
    EXPECT_EQ(sheet.draftURL(), QStringLiteral("https://docs.example.com/mcp"));
    EXPECT_EQ(sheet.draftHeaders(), QString());

    // A hosted preset has no editor: the screen's error line says why.
    sheet.cancel();
    // A connector in the list is not enough to be edited: this one is reached directly at a
    // preset's endpoint.
    f.publish({ connectorScreenHTTP(QStringLiteral("github"), MCPConnector::githubEndpoint) });
    sheet.startEditing(QStringLiteral("github"));
    ASSERT_TRUE(f.settle([&] { return !sheet.openingEditor(); }));
    EXPECT_FALSE(sheet.isOpen());
    // Dereferencing the optional error relies on the refused edit having set one.
    EXPECT_TRUE(f.model->mcpError()->startsWith(QStringLiteral("Edit unavailable: ")));
}

// An editor read that ends after the sheet was opened to add a connector
// leaves what is being typed there alone.
TEST(MCPSheets, anEditorReadEndingOverAnAddLeavesTheTypedConnector)
{
    ConnectorSheetFixture f;
    auto keyring = std::make_shared<ControlledStore>();
    // Replaces the fixture's store before docs is added, so that the connector's secrets lie in
    // the store whose reads can be held back.
    f.model->setMcpKeyStore(keyring);
    MCPCustomSheet &sheet = *f.screen->customSheet();
    ASSERT_NO_FATAL_FAILURE(f.addDocsConnector(QStringLiteral("https://docs.example.com/mcp")));

    // Held only after the add has been saved; earlier, the add's own use of the store would have
    // been held up too.
    keyring->hold();
    sheet.startEditing(QStringLiteral("docs"));
    // The editor's read must already be waiting in the store before the add begins, or the two
    // wouldn't overlap.
    ASSERT_TRUE(f.settle([&] { return keyring->waiting() > 0; }));
    f.screen->addCustomConnector();
    sheet.setDraftID(QStringLiteral("wiki"));
    sheet.setDraftURL(QStringLiteral("https://wiki.example.com/mcp"));
    sheet.setDraftHeaders(QStringLiteral("X-Key: wiki-secret-2"));
    // The read for docs now ends while the sheet holds the half-typed wiki connector.
    keyring->release();
    ASSERT_TRUE(f.settle([&] { return !sheet.openingEditor(); }));

    EXPECT_TRUE(sheet.isOpen());
    // Still an add: had the late read switched the sheet to editing, the typed wiki would be taken
    // for a change to an existing connector.
    EXPECT_FALSE(sheet.editing());
    EXPECT_EQ(sheet.draftID(), QStringLiteral("wiki"));
    EXPECT_EQ(sheet.draftURL(), QStringLiteral("https://wiki.example.com/mcp"));
    EXPECT_EQ(sheet.draftHeaders(), QStringLiteral("X-Key: wiki-secret-2"));
}

// Adding is not editing: a name already in the list, typed with spaces
// around it or not, is refused with words and the saved connector, its
// credentials included, stays as it was.
TEST(MCPSheets, customSheetRefusesANameAlreadyTaken)
{
    ConnectorSheetFixture f;
    MCPCustomSheet &sheet = *f.screen->customSheet();
    ASSERT_NO_FATAL_FAILURE(f.addDocsConnector(QStringLiteral("https://docs.example.com/mcp")));
    // The name under which the bridge keeps the configuration of docs in the store. The entry and
    // the bytes of the settings file are noted here, to be compared after the refused save.
    const QString account = MCPCustomBridge::storageName(QStringLiteral("docs"));
    const QString savedConfiguration = f.keys->value(account);
    const QByteArray savedSettings = readFile(f.model->mcpSettingsPath());

    f.screen->addCustomConnector();
    // The blanks are trimmed before names are compared, so " docs " collides with docs, and the
    // refusal names it without them.
    sheet.setDraftID(QStringLiteral(" docs "));
    // Another transport and command than the saved connector has, so that overwriting it would
    // show in the file or in the store.
    sheet.setDraftTransport(QStringLiteral("stdio"));
    sheet.setDraftCommand(QStringLiteral("/usr/bin/other-docs"));
    sheet.submit();
    ASSERT_TRUE(f.settle([&] { return !sheet.saving(); }));

    EXPECT_TRUE(sheet.isOpen());
    EXPECT_EQ(sheet.formError(),
              QStringLiteral("Save refused: A connector named docs already exists \u2014 pick another name."));
    // The sheet keeps what was typed, so that only the name has to be changed for another try.
    EXPECT_EQ(sheet.draftCommand(), QStringLiteral("/usr/bin/other-docs"));
    EXPECT_EQ(readFile(f.model->mcpSettingsPath()), savedSettings);
    EXPECT_EQ(f.keys->value(account), savedConfiguration);
    ASSERT_EQ(f.model->customConnectors().size(), 1);
    EXPECT_TRUE(f.model->customConnectors().first().isCorvelCustomBridge());
}

// An accent typed apart from its letter (as text copied from some file
// managers has it) is the same account name: the letter keeps its accent
// in the id, and the account already added under that name is taken.
TEST(MCPSheets, accountSheetTakesANameSpelledWithTheAccentApartForTheSameAccount)
{
    ConnectorSheetFixture f;
    MCPAccountSheet &sheet = *f.screen->accountSheet();
    sheet.openFor(QStringLiteral("github"));
    // Here the accented letter is one code point, U+00C9. The second spelling below is a plain E
    // followed by the combining accent U+0301.
    sheet.setDraft(QStringLiteral("\u00c9quipe"));
    sheet.add();
    ASSERT_TRUE(f.settle([&] { return !sheet.saving(); }));
    ASSERT_EQ(f.model->connectors(MCPPreset::github).size(), 1);

    sheet.openFor(QStringLiteral("github"));
    sheet.setDraft(QStringLiteral("E\u0301quipe"));
    EXPECT_TRUE(sheet.nameTaken());
    // Both spellings end in the same id: accent and letter are joined, then put in lower case,
    // which gives github-équipe.
    EXPECT_EQ(sheet.caption(), QStringLiteral("\u201cgithub-\u00e9quipe\u201d already exists \u2014 pick another name."));
    EXPECT_FALSE(sheet.canAdd());
    // The same rule on the slug alone: the accent joins its letter, capitals become small and the
    // space becomes a hyphen, so "Café Team" gives "café-team".
    EXPECT_EQ(MCPConnector::accountSlug(QStringLiteral("Cafe\u0301 Team")), QStringLiteral("caf\u00e9-team"));
}

TEST(MCPSheets, accountSheetNamesTheIdAndRefusesTakenOnes)
{
    ConnectorSheetFixture f;
    MCPAccountSheet &sheet = *f.screen->accountSheet();
    sheet.openFor(QStringLiteral("github"));
    EXPECT_EQ(sheet.title(), QStringLiteral("Add another GitHub account"));
    EXPECT_EQ(sheet.caption(), QStringLiteral("Saved in the CLI's settings.json under a name of its own."));
    // With no name typed there is no id to save under, so the caption stays general and adding is
    // off.
    EXPECT_FALSE(sheet.canAdd());
    sheet.setDraft(QStringLiteral("Work"));
    // The caption previews the id while the name is typed: the preset, a hyphen and the name in
    // lower case, so "Work" becomes github-work.
    EXPECT_EQ(sheet.caption(), QStringLiteral("Saved as \u201cgithub-work\u201d in the CLI's settings.json."));
    sheet.add();
    ASSERT_TRUE(f.settle([&] { return !sheet.saving(); }));
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_EQ(sheet.draft(), QString());
    ASSERT_EQ(f.model->connectors(MCPPreset::github).size(), 1);

    sheet.openFor(QStringLiteral("github"));
    // Case makes no second account: "WORK" leads to github-work again, which the add above has
    // taken.
    sheet.setDraft(QStringLiteral("WORK"));
    EXPECT_TRUE(sheet.nameTaken());
    EXPECT_EQ(sheet.caption(), QStringLiteral("\u201cgithub-work\u201d already exists \u2014 pick another name."));
    EXPECT_FALSE(sheet.canAdd());
    sheet.setDraft(QStringLiteral("personal"));
    // Another change holds the model: the add is refused and the sheet stays.
    f.model->setMcpMutationInProgress(true);
    // The name "personal" is free, so the refusal comes from the change in progress and not from
    // the name.
    sheet.add();
    ASSERT_TRUE(f.settle([&] { return !sheet.saving(); }));
    EXPECT_TRUE(sheet.isOpen());
    EXPECT_TRUE(sheet.error().startsWith(QStringLiteral("Add refused: ")));
    EXPECT_EQ(sheet.errorAccessibleName(), QStringLiteral("Account save error: ") + sheet.error());
    // The test raised this flag itself, so it has to lower it again. Opening the sheet anew then
    // clears both the error and the draft left from the refused add.
    f.model->setMcpMutationInProgress(false);
    sheet.openFor(QStringLiteral("github"));
    EXPECT_EQ(sheet.error(), QString());
    EXPECT_EQ(sheet.draft(), QString());
}

// --- Sign-in section ----------------------------------------------------------------------------

TEST(ConnectorAuthSection, blocksAndKeyStatusFollowTheConnector)
{
    const QString exe = QStringLiteral("/opt/corvel/bin/Corvel");
    MCPConnector linearLegacy = connectorScreenHTTP(QStringLiteral("linear"), MCPConnector::linearEndpoint);
    // A key kept as a plain header in the settings, where a bridge would have it in the keyring.
    linearLegacy.headers = QMap<QString, QString>{ { QStringLiteral("Authorization"), QStringLiteral("Bearer abcdefgh") } };
    MCPConnector linearLower = linearLegacy;
    linearLower.headers = QMap<QString, QString>{ { QStringLiteral("authorization"), QStringLiteral("Bearer abcdefgh") } };
    struct Case
    {
        const char *name;
        MCPConnector connector;
        bool verified;
        // Which parts the section shows: the token field, the sign-in block, the clear button and
        // the client id field.
        bool token, signIn, clear, clientID;
        QString status;
        QString signInTitle;
    };
    // The status goes by where the key is. A bridge that is off isn't checked, one that is on asks
    // for the keyring until its id is among the verified ones, and a header in the settings is
    // reported as still being there. With none of these, the connector is not signed in. Sentry
    // and the custom address take no token, and only the custom one shows a client id.
    const QList<Case> cases = {
        { "github hosted", connectorScreenHTTP(QStringLiteral("github"), MCPConnector::githubEndpoint), false, true, false, false, false,
          QStringLiteral("Not signed in yet."), QStringLiteral("Sign in with GitHub instead") },
        { "github bridge off", MCPConnector::keychainBridge(QStringLiteral("github"), exe, false), false, true, false, true, false,
          QStringLiteral("Key not checked while connector is off."), QStringLiteral("Sign in with GitHub instead") },
        { "linear bridge unverified", MCPConnector::keychainBridge(QStringLiteral("linear"), exe, true), false, true, false, true, false,
          QStringLiteral("Key could not be verified. Unlock the keyring, then retry connector check."), QStringLiteral("Sign in with Linear instead") },
        { "linear bridge verified", MCPConnector::keychainBridge(QStringLiteral("linear"), exe, true), true, true, false, true, false,
          QStringLiteral("Key saved in the keyring. Muse checks access on its next connection."), QStringLiteral("Sign in with Linear instead") },
        { "linear hosted without key", connectorScreenHTTP(QStringLiteral("linear"), MCPConnector::linearEndpoint), false, true, true, false, false,
          QStringLiteral("Not signed in yet."), QStringLiteral("Sign in with Linear instead") },
        { "linear header in settings", linearLegacy, false, true, false, true, false,
          QStringLiteral("Key is still in Muse settings, not the keyring. Unlock the keyring, then retry connector check."), QStringLiteral("Sign in with Linear instead") },
        { "linear header in lower case", linearLower, false, true, true, false, false,
          QStringLiteral("Key is still in Muse settings, not the keyring. Unlock the keyring, then retry connector check."), QStringLiteral("Sign in with Linear instead") },
        { "sentry", connectorScreenHTTP(QStringLiteral("sentry"), MCPConnector::sentryEndpoint), false, false, true, false, false,
          QStringLiteral("Not signed in yet."), QStringLiteral("Sign in with Sentry") },
        { "custom", connectorScreenHTTP(QStringLiteral("docs"), QStringLiteral("https://docs.example.com/mcp")), false, false, true, false, true,
          QStringLiteral("Not signed in yet."), QStringLiteral("Log in") },
    };
    for (const Case &c : cases) {
        ConnectorScreenFixture f;
        f.publish({ c.connector });
        // Verification is known by connector id. Left unset, a bridge that is on counts as
        // unverified.
        if (c.verified)
            f.model->setMcpVerifiedTokenIDs({ c.connector.id });
        // A fresh section for each case, so no draft or status is left from the connector before.
        ConnectorAuthSectionModel section;
        section.setModelObject(f.model.get());
        section.setConnectorId(c.connector.id);
        EXPECT_EQ(section.supportsToken(), c.token) << c.name;
        EXPECT_EQ(section.showSignInBlock(), c.signIn) << c.name;
        EXPECT_EQ(section.showClear(), c.clear) << c.name;
        EXPECT_EQ(section.showClientID(), c.clientID) << c.name;
        EXPECT_EQ(section.tokenStatusText(), c.status) << c.name;
        EXPECT_EQ(section.signInTitle(), c.signInTitle) << c.name;
    }
}

TEST(ConnectorAuthSection, draftsAndSignInStates)
{
    ConnectorSheetFixture f;
    f.publish({ connectorScreenHTTP(QStringLiteral("docs"), QStringLiteral("https://docs.example.com/mcp")) });
    ConnectorAuthSectionModel section;
    section.setModelObject(f.model.get());
    section.setConnectorId(QStringLiteral("docs"));
    // Stored before shown() is called, which is where the section loads it into the draft.
    f.model->setOAuthClientID(QStringLiteral("client-1"), QStringLiteral("docs"));
    section.shown();
    EXPECT_EQ(section.clientDraft(), QStringLiteral("client-1"));
    // Saving a draft of blanks removes the stored client id instead of storing the blanks.
    section.setClientDraft(QStringLiteral("   "));
    section.saveClient();
    EXPECT_FALSE(f.model->oauthClientID(QStringLiteral("docs")));
    // Showing the section again must not load a second time, or the stored value would replace
    // what is being typed.
    section.shown();
    EXPECT_EQ(section.clientDraft(), QStringLiteral("   ")) << "loaded once";

    EXPECT_EQ(section.signInState(), QStringLiteral("idle"));
    // The state follows two facts in the model: a login that is running without an address is
    // "starting", and once its address is known it is "waiting".
    f.model->setMcpAuthRunning({ QStringLiteral("docs") });
    EXPECT_EQ(section.signInState(), QStringLiteral("starting"));
    f.model->setMcpLoginURL({ { QStringLiteral("docs"), QStringLiteral("https://auth.example/authorize?state=1") } });
    EXPECT_EQ(section.signInState(), QStringLiteral("waiting"));
    EXPECT_TRUE(section.loginURLIsLink());
    // Blanks and line breaks alone are no redirect address, so there is nothing to submit.
    section.setRedirectDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(section.canSubmit());
    section.setRedirectDraft(QStringLiteral("http://127.0.0.1:9/oauth/callback?code=1"));
    // Cancelling also drops the pasted redirect, which carries the code of the abandoned login.
    section.cancelWaiting();
    EXPECT_EQ(section.redirectDraft(), QString());

    // The startup report lists docs with a login problem, so there is no session to log out of.
    f.model->setMcpStartupReport(MCPStartupReport{ { { QStringLiteral("docs"), QStringLiteral("login") } }, std::nullopt });
    EXPECT_FALSE(section.showLogOut());

    // A refused key keeps what was typed and words the refusal.
    ConnectorAuthSectionModel key;
    // The list now holds github alone. A second section is used for it, so the drafts typed for
    // docs play no part.
    f.publish({ connectorScreenHTTP(QStringLiteral("github"), MCPConnector::githubEndpoint) });
    key.setModelObject(f.model.get());
    key.setConnectorId(QStringLiteral("github"));
    key.setTokenDraft(QStringLiteral("short"));
    key.saveToken();
    // The refusal arrives through the event loop, so the draft and the error are read only once
    // the saving has ended.
    ASSERT_TRUE(f.settle([&] { return !key.tokenSaving(); }));
    EXPECT_EQ(key.tokenDraft(), QStringLiteral("short"));
    EXPECT_TRUE(key.tokenError().startsWith(QStringLiteral("Token refused: ")));
}
