#pragma once

#include "core/mcp/MCPConnector.h"

#include <QtCore/QUrl>

namespace corvel {

class MCPCustomBridgeError : public Error
{
public:
    enum class Kind { invalidConfiguration, insecureEndpoint, secretInArguments, shortCredential, secretInEnvironment };
    explicit MCPCustomBridgeError(Kind kind);
    Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

/**
 * A custom connector whose whole configuration lives as one JSON text in the
 * keyring: where that text is kept, the rules it must satisfy, and which of
 * its values redaction must hide. Pure functions.
 */
namespace MCPCustomBridge {

inline const QString keychainService = QStringLiteral("dev.corvel.Corvel.mcp");

// "custom-" and the first 56 hex digits of SHA-256 of the id: always a valid
// secret name.
QString storageName(const QString &id);
// Throws the first rule the connector breaks.
void validate(const MCPConnector &connector);
QString encode(const MCPConnector &connector);
// Parses, checks the id and validates.
MCPConnector decode(const QString &json, const QString &id);
// Header, environment and URL query values, with their trimmed and bearer
// forms; never throws.
QStringList secretValues(const QString &json);
// A connector's URL as a person typed it: a character that a URL must carry
// escaped (the "|" of a pasted token, a space) is escaped rather than making
// the whole address unreadable, for the rules above accept such a query.
QUrl typedURL(const QString &url);
// The address a remote custom connector is posted to: the text itself when
// it is a URL as written, else typedURL with those characters escaped.
QString endpoint(const QString &url);

} // namespace MCPCustomBridge
} // namespace corvel
