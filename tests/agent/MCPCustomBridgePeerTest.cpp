// The custom bridge mode between a client that speaks MCP over stdio and the
// official reference server from npm: as a local child over stdio, and over
// streamable HTTP on 127.0.0.1.

#include "agent/MCPCustomBridgeMode.h"
#include "core/mcp/MCPCustomBridge.h"
#include "support/MCPPeers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct PeerBridgeTranscript
{
    int status = -1;
    QList<nlohmann::json> replies;
    QByteArray error;
};

// Runs body over pipes and plays the client's side: each line is written
// only once every earlier request has its reply, as an MCP client does; the
// input closes after the last reply or after 30 s.
template<typename Body>
PeerBridgeTranscript peerBridgeConverse(const QList<QByteArray> &lines, Body body)
{
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    std::mutex mutex;
    std::condition_variable arrived;
    QByteArray output, error;
    std::thread outReader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(mutex);
            output.append(buffer, n);
            arrived.notify_all();
        }
    });
    std::thread errReader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(err[0], buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(mutex);
            error.append(buffer, n);
        }
    });
    std::thread feeder([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        qsizetype requests = 0;
        for (const QByteArray &line : lines) {
            {
                std::unique_lock lock(mutex);
                arrived.wait_until(lock, deadline, [&] { return output.count('\n') >= requests; });
            }
            MCPKeychainBridge::writeAll(in[1], line + '\n');
            if (nlohmann::json::parse(line.toStdString()).contains("id"))
                ++requests;
        }
        {
            std::unique_lock lock(mutex);
            arrived.wait_until(lock, deadline, [&] { return output.count('\n') >= requests; });
        }
        ::close(in[1]);
    });
    PeerBridgeTranscript transcript;
    transcript.status = body(MCPBridgeStreams{ in[0], out[1], err[1] });
    feeder.join();
    ::close(out[1]);
    ::close(err[1]);
    outReader.join();
    errReader.join();
    ::close(in[0]);
    ::close(out[0]);
    ::close(err[0]);
    for (const QByteArray &line : output.split('\n'))
        if (!line.isEmpty())
            transcript.replies.append(nlohmann::json::parse(line.toStdString(), nullptr, false));
    transcript.error = error;
    return transcript;
}

const QList<QByteArray> peerBridgeSession = {
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"corvel-peer-test","version":"1"}}})",
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"message":"through the bridge"}}})",
};

// slowToLeave: a local child that the bridge may have to signal. The
// reference server leaves at the end of its input, but the bridge waits only
// 2 s for that before it signals the child and says so with status 6; at load
// 50 the server's own exit took longer. The session is what this checks.
void expectPeerBridgeSessionCompleted(const PeerBridgeTranscript &t, const char *name, bool slowToLeave)
{
    if (slowToLeave && t.status == 6)
        std::fprintf(stderr, "%s: the child was still leaving 2 s after its input ended\n", name);
    else
        EXPECT_EQ(t.status, 0) << name << ": " << t.error.constData();
    // Only the three replies, in order; the server's notifications, if any,
    // would carry no id.
    QList<nlohmann::json> replies;
    for (const auto &r : t.replies)
        if (r.is_object() && r.contains("id"))
            replies.append(r);
    ASSERT_EQ(replies.size(), 3) << name << ": " << t.error.constData();
    EXPECT_EQ(replies[0]["id"], 1) << name;
    EXPECT_EQ(replies[0]["result"]["serverInfo"]["name"], "mcp-servers/everything") << name;
    EXPECT_EQ(replies[1]["id"], 2) << name;
    EXPECT_GE(replies[1]["result"]["tools"].size(), 1u) << name;
    EXPECT_EQ(replies[2]["id"], 3) << name;
    EXPECT_EQ(replies[2]["result"]["content"][0]["text"], "Echo: through the bridge") << name;
}

} // namespace

TEST(MCPCustomBridgeModeWithTheReferenceServer, ALocalChildAndARemoteServerBothCompleteASession)
{
    if (!mcpPeersInstalled())
        GTEST_SKIP() << "the MCP peers are not installed; run scripts/setup.sh";
    MCPConnector local;
    local.id = QStringLiteral("everything-local");
    local.transport = QStringLiteral("stdio");
    local.command = mcpNodeExecutable();
    local.args = QStringList{ mcpReferenceServerScript(), QStringLiteral("stdio") };

    MCPReferenceHttpServer server;
    ASSERT_FALSE(server.url().isEmpty()) << server.log().constData();
    MCPConnector remote;
    remote.id = QStringLiteral("everything-remote");
    remote.transport = QStringLiteral("streamable_http");
    remote.url = server.url();
    remote.headers = QMap<QString, QString>{ { QStringLiteral("X-Api-Key"), QStringLiteral("peer-key-12345678") } };

    for (const MCPConnector &c : { local, remote }) {
        const auto store = std::make_shared<EphemeralSecretStore>(
                QMap<QString, QString>{ { MCPCustomBridge::storageName(c.id), MCPCustomBridge::encode(c) } });
        const PeerBridgeTranscript t = peerBridgeConverse(peerBridgeSession, [&](MCPBridgeStreams s) {
            return MCPCustomBridgeMode::run(c.id, store, s);
        });
        expectPeerBridgeSessionCompleted(t, c.id.toUtf8().constData(), c.transport == QStringLiteral("stdio"));
    }
}
