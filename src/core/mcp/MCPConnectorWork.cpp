/*
 * Keeps connector credentials out of the settings file: an entry that carries a key, headers,
 * environment values or a url query is replaced by a bridge entry, and the secret goes to the key
 * store. The mutation worker applies a single user change, while the refresh worker repairs,
 * migrates and checks the whole list and reports a snapshot. Settings are read and written through
 * a newly built store at every step, so no cached list has to be kept in step with the file. When
 * a secret moves to the key store, it is written and read back before the settings entry is
 * replaced, so a failure in between leaves the old entry in place. The preset functions at the end
 * translate an enum into the connector type's service table.
 */
#include "core/mcp/MCPConnectorWork.h"

#include "core/mcp/MCPConnectorStore.h"
#include "core/mcp/MCPCustomBridge.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUrl>

namespace corvel {

MCPBusyError::MCPBusyError()
    : Error(QStringLiteral("A connector check or change is already in progress. Finish it before changing another "
                           "connector."))
{
}

MCPReadTimedOut::MCPReadTimedOut()
    : Error(QStringLiteral("Keyring access is still pending. Approve the keyring prompt, then try opening the "
                           "connector again."))
{
}

MCPOAuthRevokeFailed::MCPOAuthRevokeFailed()
    : Error(QStringLiteral("Muse sign-out did not finish. The connector was kept so you can retry Log out, or choose "
                           "Remove locally if you want to leave its Muse sign-in saved."))
{
}

qsizetype MCPKeyRules::perceivedLength(const QString &text)
{
    // Counts grapheme clusters, so a letter followed by a combining accent is one character, as
    // the user sees it. The finder starts at 0 and steps over one cluster per call: "abc" yields
    // 1, 2, 3, then -1, which gives 3. Empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool MCPKeyRules::hasControlCharacter(const QString &text)
{
    // Converting to UCS-4 first lets a character beyond the 16-bit range be classified whole and
    // not as two surrogate halves. The format category is refused as well because it holds
    // invisible characters such as the zero-width joiner, which a user cannot see in a pasted key.
    for (char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

bool MCPKeyRules::isPadded(const QString &text)
{
    // Only whitespace at the ends counts; a space inside the text does not, and empty text is not
    // padded.
    return text != text.trimmed();
}

// Decides whether an entry has to move to the keyring. The names of headers and variables are not
// inspected: one header or variable is enough, whatever it is called.
bool mcpConnectorHasCredentials(const MCPConnector &c)
{
    if (c.headers && !c.headers->isEmpty())
        return true;
    if (c.env && !c.env->isEmpty())
        return true;
    // A query may hold a key, so a url ending in "?k=1" counts as a credential while the same url
    // without it does not. A url that does not parse counts as having none.
    if (c.transport == u"streamable_http" && c.url) {
        const QUrl url = MCPCustomBridge::typedURL(*c.url);
        return url.isValid() && url.hasQuery();
    }
    return false;
}

namespace {

using ConnectorErrorKind = MCPConnectorError::Kind;

// Rethrowing is the way to look inside an exception_ptr. Callers use this to accept a delete whose
// item was already gone, so errors of other types and other kinds both give false.
bool mcpWorkIsSecretKind(const std::exception_ptr &error, SecretStoreError::Kind kind)
{
    try {
        std::rethrow_exception(error);
    } catch (const SecretStoreError &e) {
        return e.kind() == kind;
    } catch (...) {
        return false;
    }
}

// The bare key a GitHub or Linear preset still carries in its one bearer header.
std::optional<QString> mcpWorkPresetKey(const MCPConnector &c)
{
    // An empty optional is unequal to both names, so an entry that is no preset leaves here too.
    const std::optional<QString> service = c.presetService();
    if (service != QStringLiteral("github") && service != QStringLiteral("linear"))
        return std::nullopt;
    // The key is taken out only when it is the sole thing to save. The preset bridge stores
    // nothing but the key, so a second header, an environment value or a url query would be lost;
    // such an entry gets nullopt and add stores it whole as a custom bridge.
    if (!c.headers || c.headers->size() != 1 || !c.headers->contains(QStringLiteral("Authorization")))
        return std::nullopt;
    const QString value = c.headers->value(QStringLiteral("Authorization"));
    if (!value.startsWith(QStringLiteral("bearer "), Qt::CaseInsensitive))
        return std::nullopt;
    if (c.env && !c.env->isEmpty())
        return std::nullopt;
    if (c.url) {
        const QUrl url(*c.url, QUrl::StrictMode);
        if (url.isValid() && url.hasQuery())
            return std::nullopt;
    }
    // The prefix "bearer " is 7 characters long and matches in either case, so "Bearer  abcdefgh "
    // gives "abcdefgh".
    const QString key = value.mid(7).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

const QString mcpWorkKeyWarning =
        QStringLiteral("Connector removed, but its keyring key could not be deleted. Unlock the keyring and remove the old "
                       "item in the keyring.");
const QString mcpWorkConfigWarning =
        QStringLiteral("Connector removed, but its keyring configuration could not be deleted. Unlock the keyring and "
                       "remove the old item in the keyring.");

} // namespace

// --- Mutation worker ------------------------------------------------------------

std::optional<MCPConnector> MCPMutationWorker::listed(const QString &id) const
{
    // Reads the file anew, so the result is the state at this moment. No entry gives nullopt,
    // while an unreadable file throws.
    MCPConnectorStore store(settingsPath);
    for (const MCPConnector &c : store.connectors().connectors) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

// Fetches the value to put back if a later settings write fails. An absent item and a failed read
// both come back as nullopt, so callers cannot tell them apart.
std::optional<QString> MCPMutationWorker::previousValue(const QString &account) const
{
    try {
        return keyStore->value(account);
    } catch (...) {
        return std::nullopt;
    }
}

// Undoes a key store write. With no previous value the item just written is removed.
void MCPMutationWorker::restore(const QString &account, const std::optional<QString> &previous) const
{
    try {
        if (previous)
            keyStore->setValue(*previous, account);
        else
            keyStore->remove(account);
    } catch (...) {
        // The settings error is what the caller must see.
    }
}

// Reading the value back proves that the key store kept exactly this text before a settings entry
// comes to depend on it. A mismatch throws, and the callers have not touched the settings file by
// then.
void MCPMutationWorker::writeAndReadBack(const QString &account, const QString &value, const QString &mismatch) const
{
    keyStore->setValue(value, account);
    if (keyStore->value(account) != value)
        throw SecretStoreError::storageFailure(mismatch);
}

// Takes one of three routes: a preset with a bare key stores that key and writes a keychain
// bridge, another entry with credentials stores its whole record and writes a custom bridge, and
// an entry without credentials is written as it is.
void MCPMutationWorker::add(const MCPConnector &connector) const
{
    if (!connector.presetService())
        MCPCustomBridge::validate(connector);

    // The key is checked before anything is stored, so a key of 7 characters is refused with both
    // stores unchanged.
    if (const std::optional<QString> key = mcpWorkPresetKey(connector)) {
        if (MCPKeyRules::hasControlCharacter(*key))
            throw MCPConnectorError(ConnectorErrorKind::invalidToken);
        if (MCPKeyRules::perceivedLength(*key) < 8)
            throw MCPConnectorError(ConnectorErrorKind::shortToken);
        const QString account = presetAccount(connector.id);
        const std::optional<QString> previous = previousValue(account);
        writeAndReadBack(account, *key, QStringLiteral("MCP preset key readback failed"));
        // If the settings write fails, the old entry is still in force, so the key that belonged
        // to it is put back and the settings error goes on to the caller.
        try {
            MCPConnectorStore(settingsPath)
                    .writeSanitizedBridge(
                            MCPConnector::keychainBridge(connector.id, bridgeExecutable, connector.enabled));
        } catch (...) {
            restore(account, previous);
            throw;
        }
        return;
    }

    if (mcpConnectorHasCredentials(connector)) {
        // Encoding comes first, so an error there leaves the key store and the file as they were.
        // The item holds the complete connector, because the bridge entry that replaces it no
        // longer shows the original url, headers or command.
        const QString text = MCPCustomBridge::encode(connector);
        const QString account = MCPCustomBridge::storageName(connector.id);
        const std::optional<QString> previous = previousValue(account);
        writeAndReadBack(account, text, QStringLiteral("Custom MCP configuration readback failed"));
        try {
            MCPConnectorStore(settingsPath)
                    .writeSanitizedBridge(MCPConnector::customBridge(connector.id, bridgeExecutable, connector.enabled));
        } catch (...) {
            restore(account, previous);
            throw;
        }
        return;
    }

    // Has to be read before the upsert: afterwards the file no longer tells whether this id was a
    // custom bridge with a keyring item of its own.
    const std::optional<MCPConnector> previousEntry = listed(connector.id);
    MCPConnectorStore(settingsPath).upsert(connector);
    if (previousEntry && previousEntry->isCorvelCustomBridge()) {
        try {
            keyStore->remove(MCPCustomBridge::storageName(connector.id));
        } catch (...) {
            // The bridge entry was overwritten, so its keyring item is a leftover. If it is
            // already gone the job is done. With another failure the bridge entry is put back, so
            // that entry and item still belong together, and the delete error is reported even if
            // putting it back fails.
            const std::exception_ptr failure = std::current_exception();
            if (mcpWorkIsSecretKind(failure, SecretStoreError::Kind::unknownSecret))
                return;
            try {
                MCPConnectorStore(settingsPath).upsert(*previousEntry);
            } catch (...) {
            }
            std::rethrow_exception(failure);
        }
    }
}

void MCPMutationWorker::saveEdited(const MCPConnector &draft) const
{
    const std::optional<MCPConnector> row = listed(draft.id);
    if (!row || row->presetService())
        throw MCPConnectorError(ConnectorErrorKind::unknownConnector, draft.id);
    const MCPConnector merged = mergedForEditing(draft, *row);
    // Merging may wait on the keyring, and the file can change meanwhile. The whole record is
    // compared again, so an entry that was edited or removed in that time ends in a busy error and
    // is not overwritten by the draft.
    if (listed(draft.id) != row)
        throw MCPBusyError();
    add(merged);
}

// Counterpart of safeForEditing, which hands out a copy without headers, environment or query.
// What the draft leaves out is filled in from the saved record, but only while the connector keeps
// its target. With another transport, base url, command or argument list the saved secrets are
// left behind, so they do not reach a different server or program.
MCPConnector MCPMutationWorker::mergedForEditing(const MCPConnector &draft, const MCPConnector &row) const
{
    // A custom bridge row describes only the bridge command, so the real connector has to be
    // decoded from its keyring item.
    const MCPConnector saved = row.isCorvelCustomBridge()
            ? MCPCustomBridge::decode(keyStore->value(MCPCustomBridge::storageName(draft.id)), draft.id)
            : row;
    MCPConnector result = draft;
    result.enabled = row.enabled;
    if (saved.transport != draft.transport)
        return result;

    if (saved.transport == u"streamable_http" && saved.url && draft.url) {
        const QUrl savedURL = MCPCustomBridge::typedURL(*saved.url);
        const QUrl draftURL = MCPCustomBridge::typedURL(*draft.url);
        if (!savedURL.isValid() || !draftURL.isValid())
            return result;
        const QString savedQuery = savedURL.query(QUrl::FullyEncoded);
        const bool savedHasQuery = savedURL.hasQuery();
        // The two urls must agree in everything but the query. Changing the path from "/a" to "/b"
        // is enough to keep just what the draft itself holds.
        if (savedURL.adjusted(QUrl::RemoveQuery) != draftURL.adjusted(QUrl::RemoveQuery))
            return result;
        QMap<QString, QString> headers = saved.headers.value_or(QMap<QString, QString>());
        if (draft.headers) {
            for (auto it = draft.headers->cbegin(); it != draft.headers->cend(); ++it) {
                // HTTP header names ignore case, so a draft "authorization" must replace a saved
                // "Authorization" and not stand beside it. The loop runs over the copy that keys()
                // returns, which allows removing from the map inside it.
                for (const QString &name : headers.keys()) {
                    if (name.compare(it.key(), Qt::CaseInsensitive) == 0)
                        headers.remove(name);
                }
                headers.insert(it.key(), it.value());
            }
        }
        result.headers = headers.isEmpty() ? std::nullopt : std::optional(headers);
        // A draft without a query takes over the saved one: saved "/mcp?k=1" and draft "/mcp" give
        // "/mcp?k=1". A draft with "?k=2" keeps its own. The encoded form is used throughout so
        // that escaped characters in a key are not altered.
        if (!draftURL.hasQuery() && savedHasQuery) {
            QUrl rebuilt = draftURL;
            rebuilt.setQuery(savedQuery, QUrl::StrictMode);
            const QString text = rebuilt.toString(QUrl::FullyEncoded);
            result.url = rebuilt.isValid() && !text.isEmpty() ? std::optional(text) : std::nullopt;
        }
        result.env = draft.env;
        return result;
    }

    // A hand-written entry often has no argument list at all, while the
    // editor always hands back one, empty when the field was left blank: both
    // start the command with no arguments, so the saved environment stays.
    if (saved.transport == u"stdio" && saved.command == draft.command
        && saved.args.value_or(QStringList()) == draft.args.value_or(QStringList())) {
        // Draft values win by exact name and the rest is kept: saved A=1, B=2 with draft B=3 gives
        // A=1, B=3. Leaving a name out of the draft therefore does not delete it.
        QMap<QString, QString> env = saved.env.value_or(QMap<QString, QString>());
        if (draft.env) {
            for (auto it = draft.env->cbegin(); it != draft.env->cend(); ++it)
                env.insert(it.key(), it.value());
        }
        result.env = env.isEmpty() ? std::nullopt : std::optional(env);
    }
    return result;
}

// Builds the copy shown in the editor. For a custom bridge that is the decoded connector and not
// the bridge command.
MCPConnector MCPMutationWorker::safeForEditing(const QString &id, const MCPConnector &row) const
{
    MCPConnector source =
            row.isCorvelCustomBridge() ? MCPCustomBridge::decode(keyStore->value(MCPCustomBridge::storageName(id)), id) : row;
    source.headers.reset();
    source.env.reset();
    if (source.url) {
        const QUrl url = MCPCustomBridge::typedURL(*source.url);
        if (url.isValid()) {
            // The query is cut because it counts as a credential; mergedForEditing adds it again
            // when the draft comes back without one.
            const QString text = url.adjusted(QUrl::RemoveQuery).toString(QUrl::FullyEncoded);
            source.url = text.isEmpty() ? std::nullopt : std::optional(text);
        }
    }
    return source;
}

// Enabling first proves that the stored secret can be read, so a connector is not switched on
// without one. Disabling skips the keyring and therefore works while it is locked.
void MCPMutationWorker::setEnabled(const QString &id, bool enabled) const
{
    if (enabled) {
        if (const std::optional<MCPConnector> row = listed(id)) {
            if (row->isCorvelCustomBridge()) {
                // The decoded record is dropped; what matters is that the read and the decode get
                // through without throwing.
                MCPCustomBridge::decode(keyStore->value(MCPCustomBridge::storageName(id)), id);
            } else if (row->isCorvelKeychainBridge()) {
                const QString key = keyStore->value(presetAccount(id));
                // Padding is tested before length, so " abc" is reported as padded and not as
                // short.
                if (MCPKeyRules::isPadded(key))
                    throw MCPConnectorError(ConnectorErrorKind::paddedToken);
                if (MCPKeyRules::perceivedLength(key) < 8)
                    throw MCPConnectorError(ConnectorErrorKind::shortToken);
            }
        }
    }
    MCPConnectorStore(settingsPath).setEnabled(id, enabled);
}

// Stores a new key for a GitHub or Linear preset, or clears it when value is nullopt.
void MCPMutationWorker::setToken(const QString &id, const std::optional<QString> &value) const
{
    const std::optional<MCPConnector> row = listed(id);
    // A missing row gives an empty service and fails the next test, so row can be dereferenced
    // from there on.
    const std::optional<QString> service = row ? row->presetService() : std::nullopt;
    if (service != QStringLiteral("github") && service != QStringLiteral("linear"))
        throw MCPConnectorError(ConnectorErrorKind::unknownConnector, id);
    const QString account = presetAccount(id);
    const std::optional<QString> previous = previousValue(account);

    if (value) {
        writeAndReadBack(account, *value, QStringLiteral("MCP key readback failed"));
        try {
            MCPConnectorStore(settingsPath).setKeychainBridge(id, bridgeExecutable, row->enabled);
        } catch (...) {
            restore(account, previous);
            throw;
        }
        return;
    }

    // Clearing runs in the opposite order to storing: the entry stops using the key before the key
    // is deleted, so no bridge is left pointing at a deleted item.
    const bool wasBridge = row->isCorvelKeychainBridge();
    if (wasBridge)
        MCPConnectorStore(settingsPath).setHostedPreset(id);
    else
        MCPConnectorStore(settingsPath).setAuthorizationToken(id, std::nullopt);
    try {
        keyStore->remove(account);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (mcpWorkIsSecretKind(failure, SecretStoreError::Kind::unknownSecret))
            return;
        // The key could not be deleted, so a former bridge entry is restored to match it. An error
        // while restoring is swallowed in favour of the delete error.
        if (wasBridge) {
            try {
                MCPConnectorStore(settingsPath).setKeychainBridge(id, bridgeExecutable, row->enabled);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
}

// Throws if the entry cannot be removed. Once it is gone, a failed keyring cleanup is returned as
// a warning, since the removal itself succeeded.
std::optional<QString> MCPMutationWorker::remove(const QString &id) const
{
    const std::optional<MCPConnector> row = listed(id);
    const QString keyAccount = presetAccount(id);
    const QString configAccount = MCPCustomBridge::storageName(id);
    // A bridge row is enough to ask for the delete without reading the key. For another row, or
    // none, a lookup finds an item left over from an earlier setup.
    const bool deleteKey = (row && row->isCorvelKeychainBridge()) || previousValue(keyAccount).has_value();
    const bool deleteConfig = (row && row->isCorvelCustomBridge()) || previousValue(configAccount).has_value();

    // The entry goes first: if this throws, the secrets it relies on are still there.
    MCPConnectorStore(settingsPath).remove(id);

    std::optional<QString> warning;
    if (deleteKey) {
        try {
            keyStore->remove(keyAccount);
        } catch (...) {
            if (!mcpWorkIsSecretKind(std::current_exception(), SecretStoreError::Kind::unknownSecret))
                warning = mcpWorkKeyWarning;
        }
    }
    // An item that is already gone gives no warning. If both deletes fail, this warning takes the
    // place of the key warning, since one text is returned.
    if (deleteConfig) {
        try {
            keyStore->remove(configAccount);
        } catch (...) {
            if (!mcpWorkIsSecretKind(std::current_exception(), SecretStoreError::Kind::unknownSecret))
                warning = mcpWorkConfigWarning;
        }
    }
    return warning;
}

// --- Check worker ----------------------------------------------------------------

namespace {

const QString mcpCheckKeychainText = QStringLiteral(
        "Could not verify connector credentials in the keyring. Unlock the keyring, then refresh MCP. Previous settings "
        "entries remain unchanged.");
const QString mcpCheckUnreadableText =
        QStringLiteral("Connectors unreadable. Check the Muse settings file, then refresh MCP.");
const QString mcpCheckChangedText = QStringLiteral(
        "Connector settings changed during the keyring check. Retry connector check before connecting Muse.");

// Picks a specific text for padded and short credentials. Other kinds of the caught types fall out
// of their handlers and end, like unrelated exceptions, in the general keyring text.
QString mcpCheckFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MCPConnectorError &e) {
        if (e.kind() == ConnectorErrorKind::paddedToken)
            return QStringLiteral("An existing connector key has surrounding whitespace. Replace or remove that "
                                  "connector, then refresh MCP. Its previous settings entry was left unchanged so the "
                                  "key cannot bypass redaction.");
        if (e.kind() == ConnectorErrorKind::shortToken)
            return QStringLiteral("An existing connector key is shorter than 8 characters. Replace or remove that "
                                  "connector, then refresh MCP. Its previous settings entry was left unchanged so the "
                                  "key cannot bypass redaction.");
    } catch (const MCPCustomBridgeError &e) {
        if (e.kind() == MCPCustomBridgeError::Kind::shortCredential)
            return QStringLiteral("An existing custom connector credential is shorter than 8 characters. Replace or "
                                  "remove that connector, then refresh MCP. Its previous settings entry was left "
                                  "unchanged so the value cannot bypass redaction.");
    } catch (...) {
    }
    return mcpCheckKeychainText;
}

} // namespace

// Compares the complete record, so a changed flag or command counts as a change, and so does an
// entry that has vanished.
bool MCPRefreshWorker::unchanged(const MCPConnector &connector) const
{
    for (const MCPConnector &c : MCPConnectorStore(settingsPath).connectors().connectors) {
        if (c.id == connector.id)
            return c == connector;
    }
    return false;
}

void MCPRefreshWorker::requireUnchanged(const MCPConnector &connector) const
{
    if (!unchanged(connector))
        throw MCPConnectorError(ConnectorErrorKind::keyMigrationRequired);
}

// Works in two passes: enabled bridges have their stored key checked, then presets that still
// carry a bearer header are converted. The result maps an id to the record expected in the file
// afterwards, which run compares with what is really there. Disabled bridges are skipped, so their
// keys are not read.
QHash<QString, MCPConnector> MCPRefreshWorker::migratePresetHeaders(const MCPConnectorList &connectors) const
{
    QHash<QString, MCPConnector> verified;
    for (const MCPConnector &c : connectors) {
        if (!c.isCorvelKeychainBridge() || !c.enabled)
            continue;
        const QString key = keyStore->value(MCPMutationWorker::presetAccount(c.id));
        if (MCPKeyRules::isPadded(key))
            throw MCPConnectorError(ConnectorErrorKind::paddedToken);
        if (MCPKeyRules::perceivedLength(key) < 8)
            throw MCPConnectorError(ConnectorErrorKind::shortToken);
        // The bridge program has another path now, so the entry is rewritten while its key stays.
        // The newly built record is kept as the expected one, because the old one would no longer
        // match the file.
        if (c.command != bridgeExecutable) {
            requireUnchanged(c);
            MCPConnectorStore(settingsPath).setKeychainBridge(c.id, bridgeExecutable, true);
            verified.insert(c.id, MCPConnector::keychainBridge(c.id, bridgeExecutable, true));
        } else {
            verified.insert(c.id, c);
        }
    }
    for (const MCPConnector &c : connectors) {
        const std::optional<QString> service = c.presetService();
        if (service != QStringLiteral("github") && service != QStringLiteral("linear"))
            continue;
        // A preset with several headers is passed over here and picked up by
        // migrateCustomCredentials, which stores the whole record.
        if (c.transport != u"streamable_http" || !c.headers || c.headers->size() != 1)
            continue;
        const auto header = c.headers->constFind(QStringLiteral("Authorization"));
        if (header == c.headers->cend() || !header->startsWith(QStringLiteral("bearer "), Qt::CaseInsensitive))
            continue;
        const QString key = header->mid(7).trimmed();
        if (key.isEmpty())
            continue;
        if (MCPKeyRules::hasControlCharacter(key))
            throw MCPConnectorError(ConnectorErrorKind::invalidToken);
        if (MCPKeyRules::perceivedLength(key) < 8)
            throw MCPConnectorError(ConnectorErrorKind::shortToken);
        // Checked before the key store is touched and again after it, because a keyring call can
        // wait for the user while the file is edited. The second check keeps a stale key from
        // replacing a newer entry.
        requireUnchanged(c);
        const QString account = MCPMutationWorker::presetAccount(c.id);
        keyStore->setValue(key, account);
        if (keyStore->value(account) != key)
            throw SecretStoreError::storageFailure(QStringLiteral("MCP key readback failed"));
        requireUnchanged(c);
        MCPConnectorStore(settingsPath).setKeychainBridge(c.id, bridgeExecutable, c.enabled);
        verified.insert(c.id, MCPConnector::keychainBridge(c.id, bridgeExecutable, c.enabled));
    }
    return verified;
}

void MCPRefreshWorker::migrateCustomCredentials(const ConnectorLoad &load) const
{
    const MCPConnectorList &connectors = load.connectors;
    for (const MCPConnector &c : connectors) {
        if (!c.isCorvelCustomBridge() || !c.enabled)
            continue;
        // Decoding precedes the path update, so an item that cannot be read or decoded leaves its
        // entry untouched.
        MCPCustomBridge::decode(keyStore->value(MCPCustomBridge::storageName(c.id)), c.id);
        if (c.command != bridgeExecutable) {
            requireUnchanged(c);
            MCPConnectorStore(settingsPath).setCustomBridge(c.id, bridgeExecutable, true);
        }
    }
    // Disabled entries are converted too, with their flag kept, because their credentials sit in
    // the settings file just the same.
    for (const MCPConnector &c : connectors) {
        if (c.isCorvelCustomBridge() || c.isCorvelKeychainBridge() || !mcpConnectorHasCredentials(c))
            continue;
        // The keyring item holds the record only, and the bridge replaces
        // the entry whole: a list or map the record could not read would be
        // lost from both, so the entry stays as its author wrote it.
        if (load.partlyReadIDs.contains(c.id))
            continue;
        const QString text = MCPCustomBridge::encode(c);
        const QString account = MCPCustomBridge::storageName(c.id);
        requireUnchanged(c);
        keyStore->setValue(text, account);
        if (keyStore->value(account) != text)
            throw SecretStoreError::storageFailure(QStringLiteral("Custom MCP configuration readback failed"));
        requireUnchanged(c);
        MCPConnectorStore(settingsPath).setCustomBridge(c.id, bridgeExecutable, c.enabled);
    }
}

// Runs in a fixed order: repair duplicates, read, migrate, read again, compare. Failures of the
// file or the keyring end up in the snapshot and are not thrown.
MCPRefreshSnapshot MCPRefreshWorker::run() const
{
    MCPRefreshSnapshot snapshot;
    // Empties the lists so that no stale connector is shown beside the error. repairedIDs is kept,
    // since a repair that went through has already changed the file.
    const auto unreadable = [&snapshot] {
        snapshot.connectors.clear();
        snapshot.skippedIDs.clear();
        snapshot.verifiedTokenIDs.clear();
        snapshot.migrationFailed = true;
        snapshot.error = mcpCheckUnreadableText;
        return snapshot;
    };

    try {
        snapshot.repairedIDs = MCPConnectorStore(settingsPath).repairDuplicateDefinitions();
    } catch (...) {
        return unreadable();
    }
    ConnectorLoad loaded;
    try {
        loaded = MCPConnectorStore(settingsPath).connectors();
    } catch (...) {
        return unreadable();
    }

    // A migration error is held back so that the list can still be read again and shown. Entries
    // converted before the error stay converted.
    std::exception_ptr failure;
    QHash<QString, MCPConnector> verified;
    try {
        verified = migratePresetHeaders(loaded.connectors);
        // Needs a fresh read: the preset pass may have rewritten entries, and records from the
        // earlier list would then fail requireUnchanged.
        migrateCustomCredentials(MCPConnectorStore(settingsPath).connectors());
    } catch (...) {
        failure = std::current_exception();
    }

    ConnectorLoad final;
    try {
        final = MCPConnectorStore(settingsPath).connectors();
    } catch (...) {
        return unreadable();
    }
    snapshot.connectors = final.connectors;
    snapshot.skippedIDs = final.skippedIDs;
    if (failure) {
        snapshot.migrationFailed = true;
        snapshot.error = mcpCheckFailureText(failure);
        return snapshot;
    }
    QSet<QString> ids;
    for (const MCPConnector &c : final.connectors) {
        if (!c.isCorvelKeychainBridge() || !c.enabled)
            continue;
        const auto it = verified.constFind(c.id);
        // An enabled bridge that is missing from the map or differs from it was added or edited
        // after its key was checked. One such entry withholds the whole set of verified ids, which
        // is assigned only after the loop has passed every entry.
        if (it == verified.cend() || *it != c) {
            snapshot.migrationFailed = true;
            snapshot.error = mcpCheckChangedText;
            return snapshot;
        }
        ids.insert(c.id);
    }
    snapshot.verifiedTokenIDs = ids;
    snapshot.migrationFailed = false;
    return snapshot;
}

} // namespace corvel

namespace corvel {

QList<MCPPreset> MCPPresets::all()
{
    // A new preset has to be added here as well as to the enum, because the enum cannot be
    // enumerated.
    return { MCPPreset::linear, MCPPreset::github, MCPPreset::cloudflare, MCPPreset::sentry, MCPPreset::gitlab };
}

QString MCPPresets::rawValue(MCPPreset preset)
{
    // The enum's number is the index into knownServices, so both must keep the same order;
    // fromRawValue relies on the same match in reverse.
    return MCPConnector::knownServices.at(int(preset));
}

std::optional<MCPPreset> MCPPresets::fromRawValue(const QString &raw)
{
    const qsizetype index = MCPConnector::knownServices.indexOf(raw);
    // indexOf gives -1 for an unknown name, which must not be cast to a preset.
    if (index < 0)
        return std::nullopt;
    return MCPPreset(index);
}

QString MCPPresets::title(MCPPreset preset)
{
    return MCPConnector::serviceTitle(rawValue(preset));
}

QString MCPPresets::endpoint(MCPPreset preset)
{
    return MCPConnector::endpointOf(rawValue(preset));
}

QString MCPPresets::credentialHint(MCPPreset preset)
{
    switch (preset) {
    case MCPPreset::linear:
        return QStringLiteral("Personal API key after adding (in-app OAuth also available)");
    case MCPPreset::github:
        return QStringLiteral("Personal access token after adding \u2014 no OAuth needed");
    case MCPPreset::cloudflare:
        return QStringLiteral("Sign in with Cloudflare and choose the permissions to grant");
    case MCPPreset::sentry:
        return QStringLiteral("Sign in with Sentry to inspect issues and traces");
    case MCPPreset::gitlab:
        return QStringLiteral("Hosted MCP is in beta and must be allowed by your group; add self-managed instances as a "
                              "custom connector");
    }
    // Reached only with a value outside the enumerators. Having no default label lets compilers
    // warn when a new preset lacks a hint.
    return QString();
}

MCPConnector MCPPresets::connector(MCPPreset preset, const std::optional<QString> &account)
{
    return MCPConnector::preset(rawValue(preset), account);
}

} // namespace corvel
