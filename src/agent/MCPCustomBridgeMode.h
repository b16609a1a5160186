#pragma once

#include "core/mcp/MCPConnector.h"
#include "core/mcp/MCPKeychainBridge.h"

namespace corvel {

/**
 * The "--mcp-custom-bridge <id>" mode: reads a custom connector's whole
 * configuration from the keyring, then relays to its HTTP server with the
 * configured headers, or runs its local command as a child in a process
 * group of its own and copies bytes both ways until either side ends.
 */
namespace MCPCustomBridgeMode {

inline const QByteArray configurationUnavailableLine =
        "corvel custom mcp bridge: configuration unavailable; unlock the keyring or replace the connector\n";
inline const QByteArray couldNotStartLine = "corvel custom mcp bridge: command could not start\n";

int run(const QString &id, const SecretStoreRef &store, MCPBridgeStreams streams = {});
int runStdio(const MCPConnector &connector, MCPBridgeStreams streams = {});
// The child's whole environment: the agent CLI children's base, the
// bridge's own PATH when it has one, then the connector's entries.
QMap<QString, QString> childEnvironment(const MCPConnector &connector);

} // namespace MCPCustomBridgeMode
} // namespace corvel
