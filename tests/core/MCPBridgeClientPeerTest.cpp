// The relay client against the official reference MCP server from npm,
// served over streamable HTTP on 127.0.0.1.

#include "support/MCPPeers.h"

#include "core/mcp/MCPBridgeClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvel;
using namespace corvel::test;

namespace {

// Gives a JSON object only when the relay returned exactly one line and that line parses to one.
// No lines or several lines give a JSON null instead, so a caller's is_object() check catches a
// wrong line count as well as bad JSON.
nlohmann::json peerClientOnlyReply(const QList<QByteArray> &lines)
{
    if (lines.size() != 1)
        return nullptr;
    // With exceptions turned off, malformed text yields a discarded value, for which is_object()
    // is false, so the test fails at its own assertion and not by a throw.
    return nlohmann::json::parse(lines.first().toStdString(), nullptr, false);
}

} // namespace

TEST(MCPBridgeClientWithTheReferenceServer, InitializesListsAndCallsAToolInOneSession)
{
    if (!mcpPeersInstalled())
        GTEST_SKIP() << "the MCP peers are not installed; run scripts/setup.sh";
    MCPReferenceHttpServer server;
    ASSERT_FALSE(server.url().isEmpty()) << server.log().constData();
    MCPBridgeClient client(server.url(), { { QStringLiteral("Authorization"), QStringLiteral("Bearer peer-test-key-1") } });

    const nlohmann::json initialized = peerClientOnlyReply(client.relay(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
            R"("clientInfo":{"name":"corvel-peer-test","version":"1"}}})"));
    // Fatal on purpose: the lines below index into the object, which a null or discarded value
    // does not allow.
    ASSERT_TRUE(initialized.is_object()) << server.log().constData();
    EXPECT_EQ(initialized["id"], 1);
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "mcp-servers/everything");
    // The server's session and protocol version ride on every later line.
    ASSERT_TRUE(client.mcpSessionID().has_value());
    EXPECT_FALSE(client.mcpSessionID()->isEmpty());
    EXPECT_EQ(client.protocolVersion(), std::optional<QByteArray>("2025-06-18"));

    // A notification has no id, so no line may come back. It is checked directly because the
    // helper would turn an empty list into null.
    EXPECT_TRUE(client.relay(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").isEmpty());

    const nlohmann::json listed = peerClientOnlyReply(client.relay(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["id"], 2);
    // The tool may stand anywhere in the list; one match keeps the flag true for the rest of the
    // loop.
    bool hasEcho = false;
    for (const auto &tool : listed["result"]["tools"])
        hasEcho = hasEcho || tool["name"] == "echo";
    EXPECT_TRUE(hasEcho) << listed.dump();

    // The id is a string this time, after the numbers 1 and 2, and must come back as a string. The
    // accented letter has to survive both the request and the reply.
    const nlohmann::json called = peerClientOnlyReply(client.relay(
            R"({"jsonrpc":"2.0","id":"call-3","method":"tools/call","params":{"name":"echo","arguments":{"message":"héllo"}}})"));
    ASSERT_TRUE(called.is_object());
    EXPECT_EQ(called["id"], "call-3");
    EXPECT_EQ(called["result"]["content"][0]["text"], "Echo: héllo");

    // An unknown tool is the server's own error, passed through as it is.
    const nlohmann::json unknown = peerClientOnlyReply(client.relay(
            R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"no-such-tool","arguments":{}}})"));
    ASSERT_TRUE(unknown.is_object());
    EXPECT_EQ(unknown["id"], 4);
    // Either form of failure passes: a JSON-RPC error, or a result whose isError is true. The
    // error is tested first, so the result is looked up only without one, and a missing isError
    // counts as false.
    EXPECT_TRUE(unknown.contains("error") || unknown["result"].value("isError", false)) << unknown.dump();
}

TEST(MCPBridgeClientWithTheReferenceServer, ALineBeforeInitializeGetsTheServersRefusal)
{
    if (!mcpPeersInstalled())
        GTEST_SKIP() << "the MCP peers are not installed; run scripts/setup.sh";
    MCPReferenceHttpServer server;
    ASSERT_FALSE(server.url().isEmpty()) << server.log().constData();
    MCPBridgeClient client(server.url(), {});
    // Without a session the server refuses with a status outside success,
    // which the relay turns into an error reply for the same id.
    const nlohmann::json refused = peerClientOnlyReply(client.relay(R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"));
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(refused["id"], 9);
    EXPECT_TRUE(refused.contains("error")) << refused.dump();
    // The refusal must not leave a session id behind in the client.
    EXPECT_FALSE(client.mcpSessionID().has_value());
}
