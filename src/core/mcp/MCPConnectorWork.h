#pragma once

#include "core/mcp/MCPConnector.h"
#include "core/mcp/MCPConnectorStore.h"
#include "core/secrets/SecretStore.h"

#include <QtCore/QSet>

namespace corvel {

// The one refusal of every busy case in the connector code: a check, a change
// or an editor read already runs.
class MCPBusyError : public Error
{
public:
    MCPBusyError();
};

// The keyring read behind the custom connector editor did not answer in time.
class MCPReadTimedOut : public Error
{
public:
    MCPReadTimedOut();
};

// The agent CLI did not confirm the sign-out that a removal asked for first.
class MCPOAuthRevokeFailed : public Error
{
public:
    MCPOAuthRevokeFailed();
};

// The key rules every stored connector credential must meet so that its value
// can be recognised and redacted in output.
namespace MCPKeyRules {
// User-perceived characters, not bytes or code units.
qsizetype perceivedLength(const QString &text);
// Any scalar of the Cc or Cf category.
bool hasControlCharacter(const QString &text);
bool isPadded(const QString &text);
} // namespace MCPKeyRules

// Whether a connector carries a credential of its own: headers, environment
// values, or an HTTP URL with a query.
bool mcpConnectorHasCredentials(const MCPConnector &connector);

/**
 * Every change the connector commands make: the keyring first, read back and
 * compared, and only then the settings entry; a failed settings write puts the
 * keyring item back. Synchronous and possibly blocked by the keyring for as
 * long as its prompt waits, so callers run it away from the main thread.
 */
struct MCPMutationWorker
{
    QString settingsPath;
    SecretStoreRef keyStore;
    QString bridgeExecutable;

    void add(const MCPConnector &connector) const;
    void saveEdited(const MCPConnector &draft) const;
    MCPConnector safeForEditing(const QString &id, const MCPConnector &row) const;
    MCPConnector mergedForEditing(const MCPConnector &draft, const MCPConnector &row) const;
    void setEnabled(const QString &id, bool enabled) const;
    void setToken(const QString &id, const std::optional<QString> &value) const;
    // A warning when the entry went but a keyring item stayed.
    std::optional<QString> remove(const QString &id) const;

    static QString presetAccount(const QString &id) { return QStringLiteral("connector-") + id; }

private:
    std::optional<MCPConnector> listed(const QString &id) const;
    std::optional<QString> previousValue(const QString &account) const;
    void restore(const QString &account, const std::optional<QString> &previous) const;
    void writeAndReadBack(const QString &account, const QString &value, const QString &mismatch) const;
};

// The outcome of one connector check.
struct MCPRefreshSnapshot
{
    MCPConnectorList connectors;
    QStringList skippedIDs;
    QStringList repairedIDs;
    QSet<QString> verifiedTokenIDs;
    bool migrationFailed = false;
    std::optional<QString> error;
};

/**
 * The check that must pass before the agent host starts: repairs duplicate
 * definitions, moves credentials still written in the settings file into the
 * keyring and rewrites their entries as bridges, re-points bridges of another
 * copy of the application, and verifies every enabled keyring bridge. No lock
 * is held across steps: every rewrite first confirms that its entry is still
 * the one the decision was made on. Never throws.
 */
struct MCPRefreshWorker
{
    QString settingsPath;
    SecretStoreRef keyStore;
    QString bridgeExecutable;

    MCPRefreshSnapshot run() const;

private:
    QHash<QString, MCPConnector> migratePresetHeaders(const MCPConnectorList &connectors) const;
    void migrateCustomCredentials(const ConnectorLoad &load) const;
    bool unchanged(const MCPConnector &connector) const;
    void requireUnchanged(const MCPConnector &connector) const;
};

} // namespace corvel

namespace corvel {

// The hosted services offered as ready-made connectors, in the order the
// connectors screen lists them.
enum class MCPPreset { linear, github, cloudflare, sentry, gitlab };

namespace MCPPresets {
QList<MCPPreset> all();
QString rawValue(MCPPreset preset);
// Exactly the five lower-case names; nothing for any other text.
std::optional<MCPPreset> fromRawValue(const QString &raw);
QString title(MCPPreset preset);
QString endpoint(MCPPreset preset);
QString credentialHint(MCPPreset preset);
MCPConnector connector(MCPPreset preset, const std::optional<QString> &account);
} // namespace MCPPresets

} // namespace corvel
