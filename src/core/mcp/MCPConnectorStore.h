#pragma once

#include "core/mcp/MCPConnector.h"

#include <mutex>

namespace corvel {

struct ConnectorLoad
{
    MCPConnectorList connectors; // ascending id
    QStringList skippedIDs;      // entries that are not a connector, ascending
    // Connectors whose entry holds a url, headers, command, args or env that
    // the record reads as absent (a value of another type, a list or map with
    // one such member): rewriting the entry from the record would lose it.
    QStringList partlyReadIDs; // ascending

    friend bool operator==(const ConnectorLoad &, const ConnectorLoad &) = default;
};

/**
 * The agent CLI's settings file as far as connectors go. Every call reads the
 * file afresh and writes the whole document back atomically, owner-only and
 * with sorted keys; keys the store does not own are carried through. A file
 * that does not parse is never rewritten: every call fails with corruptFile.
 * Throws MCPConnectorError, or the write's own error.
 */
class MCPConnectorStore final
{
public:
    // $XDG_CONFIG_HOME/muse/settings.json, else ~/.config/muse/settings.json.
    static QString defaultSettingsPath();

    explicit MCPConnectorStore(QString filePath);
    const QString &filePath() const { return m_filePath; }

    ConnectorLoad connectors();
    void upsert(const MCPConnector &connector);
    void remove(const QString &id);
    void setEnabled(const QString &id, bool enabled);
    void setAuthorizationToken(const QString &id, const std::optional<QString> &token);
    void setKeychainBridge(const QString &id, const QString &executable, bool enabled);
    void writeSanitizedBridge(const MCPConnector &connector);
    void setHostedPreset(const QString &id);
    void setCustomBridge(const QString &id, const QString &executable, bool enabled);
    // Legacy copies of ids also in the current object, removed; sorted.
    QStringList repairDuplicateDefinitions();

    static nlohmann::json retiringLegacyEntry(const QString &id, nlohmann::json root);
    static void validate(const MCPConnector &connector);

private:
    nlohmann::json readRoot() const;
    void writeRoot(nlohmann::json root) const;
    ConnectorLoad connectorsLocked() const;
    void editEntry(const QString &id, const std::function<void(nlohmann::json &entry)> &edit);

    QString m_filePath;
    std::mutex m_mutex;
};

} // namespace corvel
