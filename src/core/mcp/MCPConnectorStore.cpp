/*
 * Keeps the connectors in the agent CLI's settings file, which it reads afresh for every operation
 * and writes back whole, so that content it does not know survives. Connectors may sit in a
 * current and a legacy section; on reading, the current one wins, and writing a connector under
 * its id removes the legacy copy. Each public operation that changes the file reads, edits and
 * writes under one mutex, so calls on the same store cannot overwrite each other's changes. Checks
 * run before the write, so a refused change leaves the file as it was. The bridge setters first
 * look up the stored connector, then write a replacement.
 */
#include "core/mcp/MCPConnectorStore.h"

#include "core/json/Json.h"
#include "core/util/Files.h"
#include "core/util/OwnerOnlyFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

namespace corvel {

namespace {

using ConnectorKind = MCPConnectorError::Kind;

const char *const currentSection = "mcp_servers";
const char *const legacySection = "mcpServers";

// Gives the error sentence a host to name; where none can be parsed, the text itself stands in.
QString cleartextHost(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : url;
}

// Returns a copy, so a caller that changes it must assign it back into the root. A section that is
// missing or not an object reads as empty.
nlohmann::json objectOrEmpty(const nlohmann::json &root, const char *key)
{
    const auto it = root.find(key);
    return it != root.end() && it->is_object() ? *it : nlohmann::json::object();
}

// Finds fields that fromSettingsEntry had to give up. With "headers": {"X": 5} the entry has
// headers but the connector has none, so the answer is true.
bool settingsEntryReadInPart(const nlohmann::json &entry, const MCPConnector &read)
{
    const std::pair<const char *, bool> fields[] = { { "url", bool(read.url) },         { "headers", bool(read.headers) },
                                                     { "command", bool(read.command) }, { "args", bool(read.args) },
                                                     { "env", bool(read.env) } };
    // A null says "none" and loses nothing when read as absent.
    for (const auto &[key, held] : fields)
        if (const auto it = entry.find(key); !held && it != entry.end() && !it->is_null())
            return true;
    return false;
}

} // namespace

// An unset and an empty XDG_CONFIG_HOME both lead to .config in the home directory.
QString MCPConnectorStore::defaultSettingsPath()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty())
        return config + QStringLiteral("/muse/settings.json");
    return QDir::homePath() + QStringLiteral("/.config/muse/settings.json");
}

MCPConnectorStore::MCPConnectorStore(QString filePath) : m_filePath(std::move(filePath)) { }

// A missing file is an empty object, so the first upsert can create it. One that exists but cannot
// be read or parsed throws instead of counting as empty, because the next write would otherwise
// replace its contents.
nlohmann::json MCPConnectorStore::readRoot() const
{
    if (!QFile::exists(m_filePath))
        return nlohmann::json::object();
    QByteArray bytes;
    try {
        // Opened without waiting: a pipe in the file's place would hold the
        // connector check, and every change after it, until a writer came.
        bytes = files::readFile(m_filePath);
    } catch (const PosixError &) {
        throw MCPConnectorError(ConnectorKind::corruptFile, m_filePath);
    }
    // The root is copied and written again whole, each a call per level: a
    // file nested past the shared bound is one that does not read.
    struct NestedTooDeep
    {
    };
    nlohmann::json root;
    try {
        // The last argument turns off nlohmann's own exceptions, so bad JSON comes back as a
        // discarded value and is caught below. The callback's exception still passes through,
        // which is how too deep a file stops the parse early. Returning true keeps the value just
        // parsed.
        root = nlohmann::json::parse(
                bytes.constBegin(), bytes.constEnd(),
                [](int depth, nlohmann::json::parse_event_t, const nlohmann::json &) {
                    if (depth > json::deepestNesting)
                        throw NestedTooDeep();
                    return true;
                },
                false);
    } catch (const NestedTooDeep &) {
        throw MCPConnectorError(ConnectorKind::corruptFile, m_filePath);
    }
    if (root.is_discarded() || !root.is_object())
        throw MCPConnectorError(ConnectorKind::corruptFile, m_filePath);
    return root;
}

// Takes no lock itself; callers hold m_mutex from readRoot up to here. A schema version already in
// the file is kept. The text is complete before the file is touched, so a failing dump changes
// nothing.
void MCPConnectorStore::writeRoot(nlohmann::json root) const
{
    if (!root.contains("schema_version"))
        root["schema_version"] = 1;
    // nlohmann's objects keep their keys sorted, so the whole file comes out sorted.
    const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
    OwnerOnlyFile::write(QByteArray::fromStdString(text), m_filePath);
}

// Checks the connector alone, without the file, so it can run before the mutex is taken. Plain
// http is accepted as long as no headers go with it or the host is on this machine.
void MCPConnectorStore::validate(const MCPConnector &c)
{
    if (c.id.trimmed().isEmpty())
        throw MCPConnectorError(ConnectorKind::emptyID);
    if (c.transport == u"streamable_http") {
        if (!c.url || !(c.url->startsWith(QStringLiteral("http://")) || c.url->startsWith(QStringLiteral("https://"))))
            throw MCPConnectorError(ConnectorKind::missingURL);
        if (c.headers && !c.headers->isEmpty() && MCPConnector::sendsCleartextOffMachine(c.url))
            throw MCPConnectorError(ConnectorKind::cleartextCredentials, cleartextHost(*c.url));
    } else if (c.transport == u"stdio") {
        if (!c.command || c.command->isEmpty())
            throw MCPConnectorError(ConnectorKind::missingCommand);
    } else {
        throw MCPConnectorError(ConnectorKind::unknownTransport, c.transport);
    }
}

// Hands the root back without the id's legacy entry, and without the legacy section once that is
// empty. Left in place, the old entry would come back as soon as the current one was removed.
nlohmann::json MCPConnectorStore::retiringLegacyEntry(const QString &id, nlohmann::json root)
{
    const auto legacy = root.find(legacySection);
    const std::string key = id.toStdString();
    if (legacy == root.end() || !legacy->is_object() || !legacy->contains(key))
        return root;
    legacy->erase(key);
    if (legacy->empty())
        root.erase(legacySection);
    return root;
}

// Expects m_mutex to be held. One bad entry does not hide the others: it goes to skippedIDs, while
// one that lost a field is listed as a connector and also in partlyReadIDs.
ConnectorLoad MCPConnectorStore::connectorsLocked() const
{
    const nlohmann::json root = readRoot();
    nlohmann::json merged = objectOrEmpty(root, legacySection);
    const nlohmann::json current = objectOrEmpty(root, currentSection);
    // Copied over the legacy entries, so an id in both sections takes its whole current entry;
    // fields of the two are not mixed. items() refers to the object it is called on, which is why
    // current is a named variable and not a temporary.
    for (const auto &[key, value] : current.items())
        merged[key] = value;
    ConnectorLoad load;
    QStringList ids;
    for (const auto &[key, value] : merged.items())
        ids << QString::fromStdString(key);
    // nlohmann orders keys by their UTF-8 bytes and QString compares UTF-16 units, which can
    // differ outside the basic plane, so the ids are sorted again.
    std::sort(ids.begin(), ids.end());
    for (const QString &id : ids) {
        const nlohmann::json &entry = merged[id.toStdString()];
        if (!entry.is_object()) {
            load.skippedIDs << id;
            continue;
        }
        try {
            load.connectors << MCPConnector::fromSettingsEntry(id, entry);
        } catch (const MCPConnectorError &) {
            load.skippedIDs << id;
            continue;
        }
        if (settingsEntryReadInPart(entry, load.connectors.constLast()))
            load.partlyReadIDs << id;
    }
    return load;
}

ConnectorLoad MCPConnectorStore::connectors()
{
    std::lock_guard lock(m_mutex);
    return connectorsLocked();
}

// Adds a connector or updates it in place. The new fields are laid over the stored current entry,
// so keys Corvel does not know, say a timeout, are kept.
void MCPConnectorStore::upsert(const MCPConnector &connector)
{
    validate(connector);
    std::lock_guard lock(m_mutex);
    nlohmann::json root = readRoot();
    nlohmann::json current = objectOrEmpty(root, currentSection);
    const std::string key = connector.id.toStdString();
    nlohmann::json entry = current.contains(key) && current[key].is_object() ? current[key] : nlohmann::json::object();
    const nlohmann::json encoded = connector.settingsEntry();
    for (const auto &[name, value] : encoded.items())
        entry[name] = value;
    // The merge above cannot take anything away. When a connector changes from stdio to a URL,
    // this drops its old command and args.
    for (const char *optional : { "url", "headers", "command", "args", "env" })
        if (!encoded.contains(optional))
            entry.erase(optional);
    current[key] = entry;
    root[currentSection] = current;
    writeRoot(retiringLegacyEntry(connector.id, std::move(root)));
}

void MCPConnectorStore::remove(const QString &id)
{
    std::lock_guard lock(m_mutex);
    nlohmann::json root = readRoot();
    // Remembered so that a file without a legacy section is not given an empty one.
    const bool hadLegacy = root.contains(legacySection);
    nlohmann::json current = objectOrEmpty(root, currentSection);
    nlohmann::json legacy = objectOrEmpty(root, legacySection);
    const std::string key = id.toStdString();
    // The sum makes both erasures run; with || the second would be skipped after a hit, and the
    // legacy entry would reappear on the next read.
    const bool removed = current.erase(key) + legacy.erase(key) > 0;
    if (!removed)
        throw MCPConnectorError(ConnectorKind::unknownConnector, id);
    root[currentSection] = current;
    if (hadLegacy)
        root[legacySection] = legacy;
    writeRoot(std::move(root));
}

// Changes one entry inside the root and leaves its other keys and its section alone. The current
// section is searched first, matching the order of precedence on reading. If edit throws,
// writeRoot is not reached and the file stays unchanged.
void MCPConnectorStore::editEntry(const QString &id, const std::function<void(nlohmann::json &)> &edit)
{
    std::lock_guard lock(m_mutex);
    nlohmann::json root = readRoot();
    const std::string key = id.toStdString();
    for (const char *section : { currentSection, legacySection }) {
        const auto it = root.find(section);
        if (it == root.end() || !it->is_object() || !it->contains(key) || !(*it)[key].is_object())
            continue;
        edit((*it)[key]);
        writeRoot(std::move(root));
        return;
    }
    throw MCPConnectorError(ConnectorKind::unknownConnector, id);
}

void MCPConnectorStore::setEnabled(const QString &id, bool enabled)
{
    editEntry(id, [enabled](nlohmann::json &entry) { entry["enabled"] = enabled; });
}

// Replaces the Authorization header, or removes it when there is no token. Other headers stay,
// provided every value is a string; otherwise the map is started anew, since fromSettingsEntry
// would read such a map as absent.
void MCPConnectorStore::setAuthorizationToken(const QString &id, const std::optional<QString> &token)
{
    editEntry(id, [&token](nlohmann::json &entry) {
        nlohmann::json headers = nlohmann::json::object();
        if (const auto it = entry.find("headers"); it != entry.end() && it->is_object()
            && std::all_of(it->begin(), it->end(), [](const nlohmann::json &v) { return v.is_string(); }))
            headers = *it;
        if (token) {
            const auto url = entry.find("url");
            if (url != entry.end() && url->is_string()) {
                const QString text = QString::fromStdString(url->get<std::string>());
                // Asked just when a token is being set, so one can still be removed from an entry
                // with a plain http address. The exception leaves through editEntry before
                // anything is saved.
                if (MCPConnector::sendsCleartextOffMachine(text))
                    throw MCPConnectorError(ConnectorKind::cleartextCredentials, cleartextHost(text));
            }
            headers["Authorization"] = (QStringLiteral("Bearer ") + *token).toStdString();
        } else {
            headers.erase("Authorization");
        }
        entry["headers"] = headers;
    });
}

// Accepts nothing but the two exact bridge forms, so an executable path that does not end in
// /Corvel is refused too.
void MCPConnectorStore::writeSanitizedBridge(const MCPConnector &connector)
{
    if (!connector.isCorvelKeychainBridge() && !connector.isCorvelCustomBridge())
        throw MCPConnectorError(ConnectorKind::unknownConnector, connector.id);
    validate(connector);
    std::lock_guard lock(m_mutex);
    nlohmann::json root = readRoot();
    nlohmann::json current = objectOrEmpty(root, currentSection);
    // Assigned whole, not merged as in upsert: the former entry may hold headers, environment
    // values or a URL, and these must not remain beside the bridge. The legacy copy goes for the
    // same reason.
    current[connector.id.toStdString()] = connector.settingsEntry();
    root[currentSection] = current;
    writeRoot(retiringLegacyEntry(connector.id, std::move(root)));
}

namespace {

// Returns a copy because callers pass a temporary load, which is gone once the call's expression
// ends. An entry that was skipped on reading is not found.
std::optional<MCPConnector> storedConnector(const ConnectorLoad &load, const QString &id)
{
    for (const MCPConnector &c : load.connectors)
        if (c.id == id)
            return c;
    return std::nullopt;
}

} // namespace

// Works for a hosted GitHub or Linear preset and for an existing keychain bridge, which then gets
// the new executable path. connectors() has released the mutex before writeSanitizedBridge takes
// it, so the locks do not nest.
void MCPConnectorStore::setKeychainBridge(const QString &id, const QString &executable, bool enabled)
{
    const std::optional<MCPConnector> found = storedConnector(connectors(), id);
    const std::optional<QString> preset = found ? found->presetService() : std::nullopt;
    // With no value, preset differs from both names, so an unknown id ends here as well.
    if (preset != QStringLiteral("github") && preset != QStringLiteral("linear"))
        throw MCPConnectorError(ConnectorKind::unknownConnector, id);
    writeSanitizedBridge(MCPConnector::keychainBridge(id, executable, enabled));
}

// The way back from a keychain bridge to the service's own endpoint. It goes through upsert, which
// erases the bridge's command and arguments because the preset has none.
void MCPConnectorStore::setHostedPreset(const QString &id)
{
    const std::optional<MCPConnector> found = storedConnector(connectors(), id);
    const std::optional<QString> service = found ? found->service() : std::nullopt;
    if (!found || !found->isCorvelKeychainBridge() || (service != QStringLiteral("github") && service != QStringLiteral("linear")))
        throw MCPConnectorError(ConnectorKind::unknownConnector, id);
    MCPConnector preset = MCPConnector::preset(*service, std::nullopt);
    // The stored id is kept as it is; rebuilding it from the account could change it, as
    // github-Work would become github-work and be saved as a second connector.
    preset.id = id;
    preset.enabled = found->enabled;
    upsert(preset);
}

// Takes any stored connector except a keychain bridge, including one that is already a custom
// bridge and needs a new path or enabled state. The old settings are dropped from the file here,
// so they have to be in the keyring before this call.
void MCPConnectorStore::setCustomBridge(const QString &id, const QString &executable, bool enabled)
{
    const std::optional<MCPConnector> found = storedConnector(connectors(), id);
    if (!found || found->isCorvelKeychainBridge())
        throw MCPConnectorError(ConnectorKind::unknownConnector, id);
    writeSanitizedBridge(MCPConnector::customBridge(id, executable, enabled));
}

// Removes the legacy copy of ids defined in both sections and returns those ids sorted. The
// current entry already won on reading, so connectors() gives the same result afterwards. Without
// duplicates the file is not written.
QStringList MCPConnectorStore::repairDuplicateDefinitions()
{
    std::lock_guard lock(m_mutex);
    nlohmann::json root = readRoot();
    const auto current = root.find(currentSection);
    const auto legacy = root.find(legacySection);
    if (current == root.end() || !current->is_object() || legacy == root.end() || !legacy->is_object())
        return {};
    // Collected first, because removing entries while walking the section would invalidate the
    // walk. Moving root below also ends the use of current and legacy, which point into it.
    QStringList repaired;
    for (const auto &[key, value] : legacy->items())
        if (current->contains(key))
            repaired << QString::fromStdString(key);
    if (repaired.isEmpty())
        return {};
    for (const QString &id : repaired)
        root = retiringLegacyEntry(id, std::move(root));
    writeRoot(std::move(root));
    std::sort(repaired.begin(), repaired.end());
    return repaired;
}

} // namespace corvel
