// The rows of a turn that went wrong or has shown nothing yet: the repair
// row under a connector-failure receipt and the pending row's retry notice.

#include "ui/TaskScreenTestSupport.h"

#include "core/mcp/MCPConnector.h"
#include "core/turn/TurnRetryNotice.h"
#include "ui/task/RidirAravChatModel.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct ChatRepair : TaskScreenFixture, testing::Test
{
    RidirAravChatModel chat;

    ChatRepair()
    {
        selectProjectWithChat(QStringLiteral("alpha"));
        chat.setModelObject(model.get());
    }
};

ChatMessage repairReply(const QString &text)
{
    return ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, text, Date::fromUnixSeconds(1000));
}

MCPConnector repairConnector(const QString &id, bool enabled)
{
    return MCPConnector{ id, QStringLiteral("stdio"), {}, {}, QStringLiteral("/usr/bin/true"), {}, {}, enabled };
}

} // namespace

TEST_F(ChatRepair, EveryConnectorFailureReceiptKeepsItsRowAndNoOtherReplyHasOne)
{
    // The second reply says what a receipt says, but only ids count.
    const ChatMessage first = repairReply(QStringLiteral("A connector failed its check."));
    const ChatMessage lookalike = repairReply(QStringLiteral("A connector failed its check."));
    const ChatMessage second = repairReply(QStringLiteral("The connector check failed again."));
    model->setChatMessages({ first, lookalike, second });
    model->setMcpFailureReceiptMessageIDs(UuidSet{ first.id, second.id });

    EXPECT_TRUE(chat.messageRow(first.id.text()).value(QStringLiteral("mcpRepair")).toBool());
    EXPECT_FALSE(chat.messageRow(lookalike.id.text()).value(QStringLiteral("mcpRepair")).toBool());
    EXPECT_TRUE(chat.messageRow(second.id.text()).value(QStringLiteral("mcpRepair")).toBool());

    // Opening the connector screen leaves the receipts as they are.
    chat.repairOpenConnectors();
    EXPECT_EQ(model->pendingDestinationRequest(), SidebarDestination::mcp);
    EXPECT_EQ(model->mcpFailureReceiptMessageIDs(), (UuidSet{ first.id, second.id }));
}

TEST_F(ChatRepair, TurningConnectorsOffNeedsOneThatIsOn)
{
    struct Case
    {
        const char *name;
        MCPConnectorList connectors;
        bool enabled;
    };
    const std::vector<Case> cases = {
        { "none configured", {}, false },
        { "all off", { repairConnector(u"docs"_qs, false), repairConnector(u"tools"_qs, false) }, false },
        { "one on", { repairConnector(u"docs"_qs, false), repairConnector(u"tools"_qs, true) }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->setMcpConnectors(c.connectors);
        EXPECT_EQ(chat.repairConnectorsEnabled(), c.enabled);
    }
}

TEST_F(ChatRepair, ThePendingRowCarriesTheRetryNoticeOnlyWhileOneIsSet)
{
    EXPECT_EQ(chat.pendingRetryLine(), QString());
    const auto notice = TurnRetryNotice::parse(QByteArray(R"({"turnId":"turn-1","nextAttempt":2,"maxAttempts":5})"));
    ASSERT_TRUE(notice);
    model->setLiveTurnRetry(*notice);
    EXPECT_FALSE(chat.pendingRetryLine().isEmpty());
    EXPECT_EQ(chat.pendingRetryLine(), notice->line());
    model->setLiveTurnRetry(std::nullopt);
    EXPECT_EQ(chat.pendingRetryLine(), QString());
}
