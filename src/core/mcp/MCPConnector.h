#pragma once

#include "core/util/Errors.h"

#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace corvel {

// The readable errors of connector operations; each case carries at most one
// text (a path, a transport, an id or a host) and has a fixed sentence.
class MCPConnectorError : public Error
{
public:
    enum class Kind {
        corruptFile,
        unknownTransport,
        unknownConnector,
        cleartextCredentials,
        duplicateAccount,
        duplicateConnector,
        emptyID,
        missingURL,
        missingCommand,
        invalidToken,
        paddedToken,
        shortToken,
        keyMigrationRequired,
    };
    explicit MCPConnectorError(Kind kind, QString payload = {});
    Kind kind() const noexcept { return m_kind; }
    const QString &payload() const noexcept { return m_payload; }

    friend bool operator==(const MCPConnectorError &a, const MCPConnectorError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    Kind m_kind;
    QString m_payload;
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

    static inline const QString linearEndpoint = QStringLiteral("https://mcp.linear.app/mcp");
    static inline const QString githubEndpoint = QStringLiteral("https://api.githubcopilot.com/mcp/");
    static inline const QString cloudflareEndpoint = QStringLiteral("https://observability.mcp.cloudflare.com/mcp");
    static inline const QString sentryEndpoint = QStringLiteral("https://mcp.sentry.dev/mcp");
    static inline const QString gitlabEndpoint = QStringLiteral("https://gitlab.com/api/v4/mcp");

    // The account name made safe for an id: lowercase letters and digits of
    // any script joined by single hyphens; absent when nothing is left.
    static std::optional<QString> accountSlug(const std::optional<QString> &account);
    static QString connectorID(const QString &service, const std::optional<QString> &account);
    static MCPConnector preset(const QString &service, const std::optional<QString> &account);
    static MCPConnector linear(const std::optional<QString> &account = std::nullopt);
    static MCPConnector github(const std::optional<QString> &account = std::nullopt);
    static MCPConnector cloudflare(const std::optional<QString> &account = std::nullopt);
    static MCPConnector sentry(const std::optional<QString> &account = std::nullopt);
    static MCPConnector gitlab(const std::optional<QString> &account = std::nullopt);
    static MCPConnector keychainBridge(const QString &id, const QString &executable, bool enabled);
    static MCPConnector customBridge(const QString &id, const QString &executable, bool enabled);
    // The hosted endpoint of a known service; empty for any other name.
    static QString endpointOf(const QString &service);
    static QString serviceTitle(const QString &service);

    std::optional<QString> service() const;
    std::optional<QString> account() const;
    std::optional<QString> presetService() const;
    bool isCorvelKeychainBridge() const;
    bool isCorvelCustomBridge() const;
    // Whether the agent CLI may hold an OAuth sign-in for the connector.
    bool mayHaveMuseOAuth() const;
    QString displayName() const;
    // One line for lists; never shows a URL's query, fragment or user.
    QString summary() const;
    QString description() const;

    // Whether headers or a token sent to url would cross the network unencrypted.
    static bool sendsCleartextOffMachine(const std::optional<QString> &url);

    // The record's own JSON form; reading throws DecodingError.
    static MCPConnector fromOwnJSON(const QByteArray &json);
    QByteArray ownJSON() const;

    // The settings entry form: the value under the connector's id in the
    // agent CLI's settings file, without the id.
    nlohmann::json settingsEntry() const;
    // Lenient reading of an entry; throws MCPConnectorError unknownTransport
    // when the transport is neither of the two.
    static MCPConnector fromSettingsEntry(const QString &id, const nlohmann::json &entry);
};

using MCPConnectorList = QList<MCPConnector>;

} // namespace corvel
