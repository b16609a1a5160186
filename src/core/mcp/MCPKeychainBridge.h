#pragma once

#include "core/secrets/SecretStore.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtMessageHandler>

#include <functional>
#include <optional>
#include <vector>

namespace corvel {

class MCPBridgeClient;

// The descriptors a bridge mode speaks over; its own standard streams in the
// executable, pipes in tests.
struct MCPBridgeStreams
{
    int input = 0;
    int output = 1;
    int error = 2;
};

class MCPBridgeInputError : public Error
{
public:
    MCPBridgeInputError() : Error(QStringLiteral("input line too long")) { }
};

/**
 * Cuts a stream into lines of at most limit bytes (the line feed not
 * counted), read straight into one buffer kept from line to line. A longer
 * line is refused as soon as the unterminated buffer passes the limit, so it
 * never holds more than the limit plus one read.
 */
class MCPBoundedLineReader
{
public:
    static constexpr qsizetype defaultLimit = 8'388'608;
    // The most one read asks for.
    static constexpr qsizetype readRoom = 1 << 20;
    // Reads at most room bytes into data and says how many; 0 ends the
    // input, a failure is thrown.
    using Read = std::function<qsizetype(char *data, qsizetype room)>;

    MCPBoundedLineReader(qsizetype limit, Read read);
    // The next line without its line feed (a carriage return stays), or
    // nothing at the end. The line is a view into the reader's buffer and
    // stays unchanged until the next call. Throws MCPBridgeInputError or
    // read's failure.
    std::optional<QByteArrayView> nextLine();

private:
    Read m_read;
    qsizetype m_limit;
    std::vector<char> m_buffer;
    // The unread bytes are [m_start, m_filled); the line feed was looked
    // for up to m_scanned.
    qsizetype m_start = 0;
    qsizetype m_filled = 0;
    qsizetype m_scanned = 0;
    bool m_eof = false;
};

/**
 * The "--mcp-bridge <id>" mode: an MCP stdio server relaying to the hosted
 * endpoint of a GitHub or Linear connector with the key read from the
 * keyring, so the key is never in the agent CLI's settings or in process
 * arguments. Standard error carries only the fixed lines below.
 */
namespace MCPKeychainBridge {

inline const QByteArray unsupportedLine = "corvel mcp bridge: unsupported connector\n";
inline const QByteArray keyUnavailableLine = "corvel mcp bridge: key unavailable; unlock the keyring or replace it in Corvel\n";
inline const QByteArray keyUnsafeLine = "corvel mcp bridge: key unsafe for redaction; replace it in Corvel\n";
inline const QByteArray inputFailedLine = "corvel mcp bridge: request exceeded 8 MB or input failed\n";
inline const QByteArray invalidUtf8Line =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid MCP request"}})" "\n";

// The hosted endpoint served for an id, or nothing.
std::optional<QString> endpoint(const QString &id);
// The keyring account that holds a connector's key.
QString keyName(const QString &id);
// The keyring store of connector keys and custom configurations.
SecretStoreRef defaultStore();

// Keeps Qt's messages (the keyring backend's failures among them) off
// standard error while a bridge mode runs: the agent CLI takes whatever a
// connector writes there as the connector's own words, and a bridge speaks
// there only in its fixed lines. The previous handler is back once it ends.
class QuietLog
{
public:
    QuietLog();
    ~QuietLog();
    QuietLog(const QuietLog &) = delete;
    QuietLog &operator=(const QuietLog &) = delete;

private:
    QtMessageHandler m_previous;
};

// endpointFor replaces endpoint() where tests point the bridge elsewhere.
int run(const QString &id, const SecretStoreRef &store, MCPBridgeStreams streams = {},
        const std::function<std::optional<QString>(const QString &)> &endpointFor = endpoint);
// Relays input lines to the client until the input ends (0) or fails (4).
int relayInput(MCPBridgeClient &client, MCPBridgeStreams streams = {});

// Writes all of bytes to fd; a failed write is given up silently.
void writeAll(int fd, const QByteArray &bytes);
// Writes line and a line feed to fd in one go; a failed write is given up silently.
void writeLine(int fd, const QByteArray &line);

} // namespace MCPKeychainBridge
} // namespace corvel
