#pragma once

#include "support/TestSupport.h"

#include <QtCore/QString>

#include <memory>

namespace corvel {
class ChildProcess;
}

namespace corvel::test {

// The real MCP peers that scripts/setup.sh installs from npm into
// tests/mcp-peers: the official SDK's client and its reference server.
// False when they are not installed, so a suite can say so and skip.
bool mcpPeersInstalled();
QString mcpNodeExecutable();
// The reference server's entry script; its first argument picks the
// transport ("stdio" or "streamableHttp").
QString mcpReferenceServerScript();
// The SDK client script: `node <script> <command> [arguments...]` runs the
// command as an MCP stdio server, completes initialize, tools/list and a
// tools/call of "echo", and prints one JSON line of what it saw.
QString mcpSdkClientScript();

// The reference server over streamable HTTP on a free loopback port, in a
// process group of its own that is ended with it.
class MCPReferenceHttpServer
{
public:
    MCPReferenceHttpServer();
    ~MCPReferenceHttpServer();
    MCPReferenceHttpServer(const MCPReferenceHttpServer &) = delete;
    MCPReferenceHttpServer &operator=(const MCPReferenceHttpServer &) = delete;

    // Empty when the server did not come up; then log() says why.
    const QString &url() const { return m_url; }
    QByteArray log() const;

private:
    TempDir m_dir;
    std::shared_ptr<ChildProcess> m_child;
    QString m_url;
};

} // namespace corvel::test
