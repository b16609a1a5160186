// The official MCP SDK client from npm starts the built executable as a
// custom connector's bridge, the way the agent CLI does, and completes a
// session through it with the reference server: as a local child over stdio
// and over streamable HTTP on 127.0.0.1. The configuration is read from the
// keyring (gnome-keyring on this run's session bus), never from arguments.

#include "core/mcp/MCPCustomBridge.h"
#include "core/secrets/SecretServiceBackend.h"
#include "core/secrets/SecretStore.h"
#include "support/MCPPeers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvel;
using namespace corvel::test;

TEST(MCPBridgeWithTheSDKClient, ACustomBridgeCompletesASessionWithALocalChildAndARemoteServer)
{
    if (!mcpPeersInstalled())
        GTEST_SKIP() << "the MCP peers are not installed; run scripts/setup.sh";
    if (!secretServiceRunning())
        GTEST_SKIP() << "no Secret Service on this bus";
    MCPReferenceHttpServer server;
    ASSERT_FALSE(server.url().isEmpty()) << server.log().constData();

    MCPConnector local;
    local.id = QStringLiteral("peer-local");
    local.transport = QStringLiteral("stdio");
    local.command = mcpNodeExecutable();
    local.args = QStringList{ mcpReferenceServerScript(), QStringLiteral("stdio") };
    local.env = QMap<QString, QString>{ { QStringLiteral("PEER_TOKEN"), QStringLiteral("peer-env-secret-1") } };
    MCPConnector remote;
    remote.id = QStringLiteral("peer-remote");
    remote.transport = QStringLiteral("streamable_http");
    remote.url = server.url();
    remote.headers = QMap<QString, QString>{ { QStringLiteral("Authorization"), QStringLiteral("Bearer peer-header-secret-1") } };

    KeychainSecretStore keyring(KeychainSecretStore::mcpService, std::make_shared<SecretServiceBackend>());
    for (const MCPConnector &c : { local, remote }) {
        keyring.setValue(MCPCustomBridge::encode(c), MCPCustomBridge::storageName(c.id));
        const RunResult r = run({ mcpNodeExecutable(), mcpSdkClientScript(), buildFolder() + QStringLiteral("/bin/Corvel"),
                                  QStringLiteral("--mcp-custom-bridge"), c.id });
        EXPECT_EQ(r.status, 0) << c.id.toStdString() << ": " << r.err.constData();
        const nlohmann::json seen = nlohmann::json::parse(r.out.toStdString(), nullptr, false);
        ASSERT_TRUE(seen.is_object()) << c.id.toStdString() << ": " << r.out.constData() << r.err.constData();
        EXPECT_EQ(seen["server"], "mcp-servers/everything") << c.id.toStdString();
        EXPECT_NE(std::find(seen["tools"].begin(), seen["tools"].end(), "echo"), seen["tools"].end()) << c.id.toStdString();
        EXPECT_EQ(seen["echo"], "Echo: hello through corvel") << c.id.toStdString();
        // The bridge's own output is the protocol only: nothing of the
        // configuration reaches the client's streams.
        EXPECT_FALSE(r.out.contains("peer-env-secret-1") || r.out.contains("peer-header-secret-1"));
        EXPECT_FALSE(r.err.contains("peer-env-secret-1") || r.err.contains("peer-header-secret-1"));
        keyring.remove(MCPCustomBridge::storageName(c.id));
    }
}
