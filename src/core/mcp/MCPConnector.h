#pragma once

#include "core/util/Errors.h"

#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace corvel {

// The readable errors of connector records; the cases redaction needs.
class MCPConnectorError : public Error
{
public:
    enum class Kind { missingURL, missingCommand };
    explicit MCPConnectorError(Kind kind);
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

/**
 * One MCP server as the agent CLI's settings describe it. Plain value; its
 * textual forms never show the URL, headers, command, arguments or
 * environment.
 */
struct MCPConnector
{
    QString id;
    QString transport;
    std::optional<QString> url;
    std::optional<QMap<QString, QString>> headers;
    std::optional<QString> command;
    std::optional<QStringList> args;
    std::optional<QMap<QString, QString>> env;
    bool enabled = true;

    friend bool operator==(const MCPConnector &, const MCPConnector &) = default;

    static inline const QStringList knownServices = { QStringLiteral("linear"), QStringLiteral("github"),
                                                      QStringLiteral("cloudflare"), QStringLiteral("sentry"),
                                                      QStringLiteral("gitlab") };
    static inline const QString bridgeArgument = QStringLiteral("--mcp-bridge");
    static inline const QString customBridgeArgument = QStringLiteral("--mcp-custom-bridge");

    std::optional<QString> service() const;
    bool isCorvelKeychainBridge() const;
    bool isCorvelCustomBridge() const;
    QString description() const;

    // Whether headers or a token sent to url would cross the network unencrypted.
    static bool sendsCleartextOffMachine(const std::optional<QString> &url);

    // The record's own JSON form; reading throws DecodingError.
    static MCPConnector fromOwnJSON(const QByteArray &json);
    QByteArray ownJSON() const;
};

using MCPConnectorList = QList<MCPConnector>;

} // namespace corvel
