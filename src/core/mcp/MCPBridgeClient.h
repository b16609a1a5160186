#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace corvel {

/**
 * Carries JSON-RPC lines from a local stdio client to one MCP server over
 * streamable HTTP: posts each line, reads a plain JSON or event-stream reply
 * and returns the lines to write back. Keeps the server's session id and the
 * negotiated protocol version between lines. Never follows a redirect, never
 * retries, keeps no cookie, cache or credential; a reply body is capped while
 * it is read and a whole exchange is bounded in time.
 *
 * One instance serves one bridge process; relay() blocks its caller and must
 * be called for one line at a time.
 */
class MCPBridgeClient
{
public:
    static constexpr qint64 defaultMaxResponseBytes = 8'388'608;
    static constexpr std::chrono::milliseconds defaultTotalTimeout { 60'000 };

    MCPBridgeClient(QString endpoint, QMap<QString, QString> headers,
                    qint64 maxResponseBytes = defaultMaxResponseBytes,
                    std::chrono::milliseconds totalTimeout = defaultTotalTimeout);
    static std::unique_ptr<MCPBridgeClient> withToken(QString endpoint, const QString &token,
                                                      qint64 maxResponseBytes = defaultMaxResponseBytes,
                                                      std::chrono::milliseconds totalTimeout = defaultTotalTimeout);
    ~MCPBridgeClient();
    MCPBridgeClient(const MCPBridgeClient &) = delete;
    MCPBridgeClient &operator=(const MCPBridgeClient &) = delete;

    // One input line (valid UTF-8, without its line feed) in, the output lines
    // out, possibly none. Never throws: failures become JSON-RPC error lines
    // for a request and nothing for a notification.
    QList<QByteArray> relay(const QByteArray &line);

    const std::optional<QByteArray> &mcpSessionID() const { return m_sessionID; }
    const std::optional<QByteArray> &protocolVersion() const { return m_protocolVersion; }
    bool requiresInitialize() const { return m_requiresInitialize; }

    // The pieces of an event stream whose data is JSON, each in compact form.
    static QList<QByteArray> sseMessages(const QByteArray &body);
    static bool validProtocolVersion(const QByteArray &version);
    // One JSON value, checked as a strict parser checks it (UTF-8, escapes,
    // surrogate pairs, numbers), with the whitespace between its tokens
    // removed; nothing when it is not JSON. Without building the value, so a
    // reply of several mebibytes costs one pass. topLevelID receives the
    // compact text of the last "id" member of a top-level object, when there
    // is one. members receives which of the members a reply or a request is
    // told by a top-level object has, and the text of the last "jsonrpc" and
    // "method" values as written (views into text).
    struct TopLevelMembers
    {
        bool method = false;
        bool result = false;
        bool error = false;
        QByteArrayView jsonrpcText;
        QByteArrayView methodText;
    };
    static std::optional<QByteArray> compactJSON(const QByteArray &text, std::optional<QByteArray> *topLevelID = nullptr,
                                                 TopLevelMembers *members = nullptr);

    struct JsonScanner;
    // The same for a text that arrives in chunks, read while it arrives:
    // each chunk is appended to buffer and read by feed(), where it stands,
    // so that once the last chunk has come only the end is left to read.
    // finish() leaves the compact text in buffer and says whether it is one
    // JSON value; feed() says false as soon as the text cannot be one.
    class Compaction
    {
    public:
        explicit Compaction(QByteArray &buffer);
        ~Compaction();
        Compaction(const Compaction &) = delete;
        Compaction &operator=(const Compaction &) = delete;
        bool feed();
        bool finish();
        const std::optional<QByteArray> &topLevelID() const;

    private:
        std::unique_ptr<JsonScanner> m_scanner;
    };
    static QByteArray errorLine(const QByteArray &idText, int code, const QString &message);

    struct Exchange;
    struct Sockets;

private:
    QString m_endpoint;
    QMap<QString, QString> m_headers;
    qint64 m_maxResponseBytes;
    std::chrono::milliseconds m_totalTimeout;
    std::optional<QByteArray> m_sessionID;
    std::optional<QByteArray> m_protocolVersion;
    bool m_requiresInitialize = false;
    void *m_curl = nullptr;
    // Drives the handle's transfers so the bridge waits for the reply itself;
    // keeps the connection between lines.
    void *m_multi = nullptr;
    std::unique_ptr<Sockets> m_sockets;
    // The request headers as last sent; rebuilt only when the session id or
    // the protocol version changes.
    void *m_headerList = nullptr;
    std::optional<QByteArray> m_headerListSessionID;
    std::optional<QByteArray> m_headerListProtocolVersion;
    bool m_headerListBuilt = false;
};

} // namespace corvel
