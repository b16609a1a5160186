/*
 * Checks the texts, counts and buttons the connectors screen derives from the model. Each test
 * writes state straight into the model and reads the view-model's getters right after, with no
 * event loop between, so those values have to be current as soon as a setter returns. No runtime
 * or connector is contacted.
 */
#include "model/ModelTestSupport.h"

#include "ui/MCPViewModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvel;
using namespace corvel::test;

namespace {

struct ConnectorScreenFixture : ModelFixture
{
    // Built in the body because it needs the model the base fixture made. As a member of the
    // derived struct, the screen is also destroyed before that model.
    ConnectorScreenFixture() { screen = std::make_unique<MCPViewModel>(*model); }
    void publish(const MCPConnectorList &connectors) { model->setMcpConnectors(connectors); }
    // Gives an empty map when no section has the preset, and every value looked up in that map is
    // then an invalid variant.
    QVariantMap section(const QString &preset) const
    {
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
    return MCPConnector{ id, QStringLiteral("streamable_http"), url, {}, {}, {}, {}, enabled };
}

} // namespace

TEST(MCPViewModel, sectionsCountAccountsAndOtherConnectors)
{
    ConnectorScreenFixture f;
    // The preset sections are listed even with no connector published.
    EXPECT_EQ(f.screen->sections().size(), 5);
    EXPECT_EQ(f.section(QStringLiteral("github")).value(QStringLiteral("accounts")).toList().size(), 0);
    EXPECT_EQ(f.screen->otherCaption(), QString());

    const QString gh = MCPConnector::githubEndpoint;
    // Three connectors share the GitHub endpoint, giving "3 accounts"; the single Linear one gets
    // no caption; docs and wiki sit at neither endpoint and make the other count "2".
    f.publish({ connectorScreenHTTP(QStringLiteral("github"), gh), connectorScreenHTTP(QStringLiteral("github-a"), gh),
                connectorScreenHTTP(QStringLiteral("github-b"), gh), connectorScreenHTTP(QStringLiteral("linear"), MCPConnector::linearEndpoint),
                connectorScreenHTTP(QStringLiteral("docs"), QStringLiteral("https://docs.example.com/mcp")),
                connectorScreenHTTP(QStringLiteral("wiki"), QStringLiteral("https://wiki.example.com/mcp")) });
    const QVariantMap github = f.section(QStringLiteral("github"));
    EXPECT_EQ(github.value(QStringLiteral("caption")), QStringLiteral("3 accounts"));
    EXPECT_EQ(github.value(QStringLiteral("addAnotherTitle")), QStringLiteral("Add another GitHub account\u2026"));
    EXPECT_EQ(f.section(QStringLiteral("linear")).value(QStringLiteral("caption")), QString());
    EXPECT_EQ(f.screen->otherCaption(), QStringLiteral("2"));
}

TEST(MCPViewModel, noticeErrorAndSkippedTexts)
{
    ConnectorScreenFixture f;
    f.model->setMcpNotice(QStringLiteral("Saved, but the runtime didn't restart. Your next message will try again."));
    EXPECT_TRUE(f.screen->showReconnect());
    EXPECT_TRUE(f.screen->reconnectEnabled());
    // A running turn blocks the reconnect although the notice asking for it still stands.
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    EXPECT_FALSE(f.screen->reconnectEnabled());
    f.model->setMcpNotice(QStringLiteral("Saved and applied."));
    EXPECT_FALSE(f.screen->showReconnect());
    f.screen->dismissNotice();
    EXPECT_EQ(f.screen->noticeText(), QString());

    // Handed over as zeta, alpha and expected as alpha, zeta: the text sorts the names.
    f.model->setMcpSkipped({ QStringLiteral("zeta"), QStringLiteral("alpha") });
    EXPECT_EQ(f.screen->skippedText(), QStringLiteral("Skipped unsupported entries: alpha, zeta. They stay in the file "
                                                      "untouched \u2014 edit or remove them by hand."));
    // The error stays set through both checks, so the migration flag alone decides whether a retry
    // is offered.
    f.model->setMcpError(QStringLiteral("Something"));
    f.model->setMcpMigrationFailed(false);
    EXPECT_FALSE(f.screen->showRetry());
    f.model->setMcpMigrationFailed(true);
    EXPECT_TRUE(f.screen->showRetry());
}

TEST(MCPViewModel, runtimeCardChoice)
{
    struct Case
    {
        const char *name;
        bool anyEnabled;
        bool disabledReason;
        bool mayLoadLatest;
        // Empty means that no card is shown.
        QString card;
    };
    // The last two rows differ only in mayLoadLatest, which alone turns "unverified" into no card.
    // The second row has that flag off too, yet shows nothing, as its report is there and its one
    // connector is off.
    const QList<Case> cases = {
        { "disabled report with an enabled connector", true, true, true, QStringLiteral("disabled") },
        { "disabled report, all off, fresh session not needed", false, true, false, QString() },
        { "no report, newest log untrusted", true, false, false, QStringLiteral("unverified") },
        { "no report, newest log trusted", true, false, true, QString() },
    };
    for (const Case &c : cases) {
        // A new fixture for each case keeps one row's startup report from reaching the next, since
        // rows without a reason never set a report.
        ConnectorScreenFixture f;
        f.publish({ connectorScreenHTTP(QStringLiteral("docs"), QStringLiteral("https://docs.example.com/mcp"), c.anyEnabled) });
        if (c.disabledReason)
            f.model->setMcpStartupReport(MCPStartupReport{ {}, QStringLiteral("settings unreadable") });
        f.model->setMcpStartupReportMayLoadLatest(c.mayLoadLatest);
        EXPECT_EQ(f.screen->runtimeCard(), c.card) << c.name;
    }
}

TEST(MCPViewModel, localRemovalWaitsForConfirmation)
{
    ConnectorScreenFixture f;
    // No connector is published here: the id is held just as given until the request is cancelled.
    f.screen->askRemoveLocally(QStringLiteral("docs"));
    EXPECT_EQ(f.screen->pendingLocalRemovalID(), QStringLiteral("docs"));
    f.screen->cancelRemoveLocally();
    EXPECT_EQ(f.screen->pendingLocalRemovalID(), QString());
}
