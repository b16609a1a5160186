/*
 * Keeps named secrets as keychain items of one service, or in a mutex-guarded map for the
 * in-memory store, and turns failures into SecretStoreError. The keychain store works over two
 * places, the protected one and an older one, and a probe decides which of them calls use; that
 * decision and the migration flag are shared state under m_mutex. Reads and listings first try to
 * move older items across once per store object, then look in the protected place and fall back to
 * the older one. Writes go to the decided place and may change the decision when the backend
 * refuses, while removals clear both places.
 */
#include "core/secrets/SecretStore.h"

#include "core/secrets/SecretReference.h"

#include <QtCore/QStringDecoder>

#include <algorithm>

namespace corvel {

namespace {

// The payload is a secret's name for the first three kinds and an operation with its status for
// storageFailure. No caller here passes a secret's value, and none should, since the text ends up
// in an error message.
QString describeStoreError(SecretStoreError::Kind kind, const QString &payload)
{
    switch (kind) {
    case SecretStoreError::Kind::invalidName:
        return QStringLiteral("invalid secret name \u201c") + payload + QStringLiteral("\u201d");
    case SecretStoreError::Kind::unknownSecret:
        return QStringLiteral("unknown secret ") + SecretReference::reference(payload);
    case SecretStoreError::Kind::emptyValue:
        return QStringLiteral("empty value for ") + SecretReference::reference(payload);
    case SecretStoreError::Kind::storageFailure:
        return QStringLiteral("secret storage failed (") + payload + u')';
    }
    return QString();
}

// Builds "update api-key (5)" from "update api-key" and 5. setValue() recognises a missing
// entitlement by this closing "(number)", so the format can't change here alone.
QString withStatus(const QString &operation, qint32 status)
{
    return operation + QStringLiteral(" (") + QString::number(status) + u')';
}

// Gives nullopt for bytes that are not well-formed UTF-8 instead of putting replacement characters
// in their place, so a damaged value is not passed on as if it were the stored one.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error: the single byte 0xC3 is
    // refused rather than held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result and the conversion to QString does the work, so hasError()
    // tells something only after this line. Storing the result as auto would check too early.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList sortedUnique(QStringList names)
{
    // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
    // a, b, b and then a, b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace

// The payload is kept beside the finished message because setValue() reads it back to tell one
// storage failure from another.
SecretStoreError::SecretStoreError(Kind kind, const QString &payload)
    : Error(describeStoreError(kind, payload)), m_kind(kind), m_payload(payload)
{
}

// --- Keychain store -----------------------------------------------------------

KeychainSecretStore::KeychainSecretStore(QString serviceName, std::shared_ptr<KeychainBackend> backend)
    : m_backend(std::move(backend)), m_serviceName(std::move(serviceName))
{
}

// The place is expressed solely by the presence of kUseDataProtection; leaving it out means the
// older place. Without an account the query covers every item of the service, which suits listing
// but would make a removal reach all of them.
QVariantMap KeychainSecretStore::baseQuery(Location where, const std::optional<QString> &account) const
{
    QVariantMap query{ { KeychainBackend::kClass, KeychainBackend::kClassGenericPassword },
                       { KeychainBackend::kService, m_serviceName } };
    if (where == Location::dataProtection)
        query.insert(KeychainBackend::kUseDataProtection, true);
    if (account)
        query.insert(KeychainBackend::kAccount, *account);
    return query;
}

// The caller must hold m_mutex, as the decision is read and written here. Once made, it is
// returned without asking the backend again.
KeychainSecretStore::Location KeychainSecretStore::locationLocked()
{
    if (m_resolvedLocation)
        return *m_resolvedLocation;
    // Asks by removing an item under probeAccount: even when nothing is there, the status shows
    // whether the protected place may be used. An item really stored under that account would be
    // deleted, so it must stay reserved.
    const qint32 status = m_backend->remove(baseQuery(Location::dataProtection, probeAccount));
    if (status == KeychainBackend::missingEntitlement) {
        m_resolvedLocation = Location::legacyFileKeychain;
        return *m_resolvedLocation;
    }
    if (status == KeychainBackend::success || status == KeychainBackend::itemNotFound)
        m_resolvedLocation = Location::dataProtection;
    // Any other answer leaves the question open for the next operation.
    return Location::dataProtection;
}

KeychainSecretStore::Location KeychainSecretStore::location()
{
    std::lock_guard lock(m_mutex);
    return locationLocked();
}

// A service without items gives an empty list, while any other failure throws, so a locked keyring
// is not mistaken for an empty one. Names come back as stored, unchecked against SecretName and
// possibly repeated.
QStringList KeychainSecretStore::listNames(Location where)
{
    QVariantMap query = baseQuery(where, std::nullopt);
    query.insert(KeychainBackend::kMatchLimit, KeychainBackend::kMatchLimitAll);
    query.insert(KeychainBackend::kReturnAttributes, true);
    const KeychainBackend::CopyResult found = m_backend->copyMatching(query);
    if (found.status == KeychainBackend::itemNotFound)
        return {};
    if (found.status != KeychainBackend::success)
        throw SecretStoreError::storageFailure(withStatus(QStringLiteral("list"), found.status));
    QStringList names;
    if (found.result.typeId() != QMetaType::QVariantList)
        return names;
    for (const QVariant &entry : found.result.toList()) {
        const QVariant account = entry.toMap().value(KeychainBackend::kAccount);
        // An entry may lack its account, as the Secret Service backend returns an empty map for an
        // unlocked item without that attribute. It has no name to list and is skipped.
        if (account.typeId() == QMetaType::QString)
            names.append(account.toString());
    }
    return names;
}

// Returns nullopt only when the item is absent; a locked, failing or undecodable one throws, so
// callers can fall back to another place on absence alone.
std::optional<QString> KeychainSecretStore::readValue(Location where, const QString &name)
{
    QVariantMap query = baseQuery(where, name);
    query.insert(KeychainBackend::kReturnData, true);
    const KeychainBackend::CopyResult found = m_backend->copyMatching(query);
    if (found.status == KeychainBackend::itemNotFound)
        return std::nullopt;
    const QString detail = QStringLiteral("read ") + name;
    if (found.status != KeychainBackend::success)
        throw SecretStoreError::storageFailure(withStatus(detail, found.status));
    // The backend reported success here, so there is no failure status to pass on and 0 stands in
    // the message instead.
    if (found.result.typeId() != QMetaType::QByteArray)
        throw SecretStoreError::storageFailure(withStatus(detail, 0));
    std::optional<QString> text = strictUtf8(found.result.toByteArray());
    if (!text)
        throw SecretStoreError::storageFailure(withStatus(detail, 0));
    return text;
}

// Unlike readValue(), collects every item stored under the name and accepts bytes that are not
// UTF-8. An empty list means the name is absent.
QStringList KeychainSecretStore::readAllValues(Location where, const QString &name)
{
    QVariantMap query = baseQuery(where, name);
    query.insert(KeychainBackend::kReturnData, true);
    query.insert(KeychainBackend::kMatchLimit, KeychainBackend::kMatchLimitAll);
    const KeychainBackend::CopyResult found = m_backend->copyMatching(query);
    if (found.status == KeychainBackend::itemNotFound)
        return {};
    const QString detail = QStringLiteral("read ") + name;
    if (found.status != KeychainBackend::success)
        throw SecretStoreError::storageFailure(withStatus(detail, found.status));
    QVariantList items;
    // A backend may answer with bare bytes or with a list, and both are brought to a list. Success
    // with neither, or with an empty list, is thrown as a failure, because returning nothing would
    // read as "no such secret".
    if (found.result.typeId() == QMetaType::QByteArray)
        items.append(found.result);
    else if (found.result.typeId() == QMetaType::QVariantList)
        items = found.result.toList();
    if (items.isEmpty())
        throw SecretStoreError::storageFailure(withStatus(detail, 0));
    QStringList values;
    for (const QVariant &item : items) {
        if (item.typeId() != QMetaType::QByteArray)
            throw SecretStoreError::storageFailure(withStatus(detail, 0));
        // Bytes that are no text still reach output, where they are shown
        // decoded the same lossy way; so that is the form they are hidden in.
        const QByteArray bytes = item.toByteArray();
        // For example, the bytes 61 FF 62 fail the strict decoding and are kept as "a", U+FFFD,
        // "b".
        values.append(strictUtf8(bytes).value_or(QString::fromUtf8(bytes)));
    }
    return values;
}

// Overwrites an existing item and adds one only when the update answers itemNotFound. Other
// answers, such as interactionNotAllowed for a locked item, throw, since the item may well exist.
void KeychainSecretStore::writeBytes(Location where, const QString &name, const QByteArray &bytes)
{
    const QVariantMap query = baseQuery(where, name);
    const QVariantMap attributes{ { KeychainBackend::kValueData, bytes },
                                  { KeychainBackend::kAccessible, KeychainBackend::kAccessibleWhenUnlockedThisDeviceOnly } };
    const qint32 updated = m_backend->update(query, attributes);
    if (updated == KeychainBackend::success)
        return;
    if (updated != KeychainBackend::itemNotFound)
        throw SecretStoreError::storageFailure(withStatus(QStringLiteral("update ") + name, updated));
    // The update named its target through the query, but a new item needs service, account and
    // place as well as the data, so both maps are merged.
    QVariantMap item = query;
    item.insert(attributes);
    const qint32 added = m_backend->add(item);
    if (added != KeychainBackend::success)
        throw SecretStoreError::storageFailure(withStatus(QStringLiteral("add ") + name, added));
}

void KeychainSecretStore::migrateLegacyItems()
{
    {
        // Checking and setting the flag under one lock keeps two threads from both starting the
        // move. locationLocked() is called because location() would take the same mutex again. The
        // lock is released before the items are copied, so other threads may read meanwhile and
        // find unmoved items in the older place.
        std::lock_guard lock(m_mutex);
        if (m_migrationAttempted || locationLocked() == Location::legacyFileKeychain)
            return;
        m_migrationAttempted = true;
    }
    QStringList legacy;
    try {
        legacy = listNames(Location::legacyFileKeychain);
    } catch (const SecretStoreError &) {
        // The flag is already set, so this store object does not try again; names() and the reads
        // still consult the older place themselves.
        return;
    }
    // Each item has its own try block, so one that fails does not stop the rest from being moved.
    for (const QString &name : legacy) {
        try {
            const std::optional<QString> old = readValue(Location::legacyFileKeychain, name);
            if (!old)
                continue;
            std::optional<QString> current;
            try {
                current = readValue(Location::dataProtection, name);
            } catch (const SecretStoreError &) {
            }
            // A value already readable in the protected place wins: the older one is not copied
            // over it, and only its item is removed below.
            if (!current) {
                writeBytes(Location::dataProtection, name, old->toUtf8());
                const std::optional<QString> back = readValue(Location::dataProtection, name);
                // The older copy may be deleted only after the new one reads back identical;
                // otherwise it stays, as the sole copy known to be good.
                if (!back || *back != *old)
                    continue;
            }
            m_backend->remove(baseQuery(Location::legacyFileKeychain, name));
        } catch (const SecretStoreError &) {
            // Left where it was; listed and readable from the older place.
        }
    }
}

QStringList KeychainSecretStore::names()
{
    migrateLegacyItems();
    const Location where = location();
    if (where == Location::legacyFileKeychain)
        return sortedUnique(listNames(Location::legacyFileKeychain));
    // A failure to list the place in use reaches the caller, while one in the older place only
    // leaves its names out. A name held in both appears once after sortedUnique().
    QStringList all = listNames(Location::dataProtection);
    try {
        all += listNames(Location::legacyFileKeychain);
    } catch (const SecretStoreError &) {
    }
    return sortedUnique(all);
}

QString KeychainSecretStore::value(const QString &name)
{
    if (!SecretName::isValid(name))
        throw SecretStoreError::invalidName(name);
    return listedValue(name);
}

// Takes the name as the keychain holds it, without the check in value(), because listNames() can
// return names that break the rule.
QString KeychainSecretStore::listedValue(const QString &name)
{
    migrateLegacyItems();
    const Location where = location();
    if (std::optional<QString> found = readValue(where, name))
        return *found;
    if (where == Location::dataProtection) {
        try {
            if (std::optional<QString> old = readValue(Location::legacyFileKeychain, name))
                return *old;
        } catch (const SecretStoreError &) {
        }
    }
    throw SecretStoreError::unknownSecret(name);
}

// Gathers the values from both places, since a name may have a different one in each. Equal values
// are returned once, with those of the place in use first.
QStringList KeychainSecretStore::listedValues(const QString &name)
{
    migrateLegacyItems();
    const Location where = location();
    QStringList values = readAllValues(where, name);
    if (where == Location::dataProtection) {
        try {
            values += readAllValues(Location::legacyFileKeychain, name);
        } catch (const SecretStoreError &) {
        }
    }
    if (values.isEmpty())
        throw SecretStoreError::unknownSecret(name);
    values.removeDuplicates();
    return values;
}

void KeychainSecretStore::setValue(const QString &value, const QString &name)
{
    if (!SecretName::isValid(name))
        throw SecretStoreError::invalidName(name);
    if (value.isEmpty())
        throw SecretStoreError::emptyValue(name);
    // A lone surrogate has no UTF-8 form; refuse rather than store a mangled value.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A high surrogate followed by a low one is a valid pair, and the extra step skips its
        // second half, which would otherwise be refused as lone. With "a" and an emoji, i goes
        // from 0 to 1, then past 2 to the end.
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            throw SecretStoreError::storageFailure(QStringLiteral("encode ") + name);
    }
    const QByteArray bytes = value.toUtf8();
    const Location where = location();
    try {
        writeBytes(where, name, bytes);
    } catch (const SecretStoreError &error) {
        // The opening parenthesis makes the whole number match: for a status of 34, "34)" alone
        // would also fit a message ending in "(134)".
        const QString refused = QStringLiteral("(") + QString::number(KeychainBackend::missingEntitlement) + u')';
        if (where != Location::dataProtection || error.kind() != SecretStoreError::Kind::storageFailure
            || !error.payload().endsWith(refused))
            throw;
        {
            // Records the refusal for all later operations, so they go straight to the older
            // place. The lock covers only this assignment, as writeBytes() needs no shared state.
            std::lock_guard lock(m_mutex);
            m_resolvedLocation = Location::legacyFileKeychain;
        }
        writeBytes(Location::legacyFileKeychain, name, bytes);
        return;
    }
    // An older copy left behind would come back from listedValues() beside the new value, and from
    // listedValue() once the new one is removed. This runs after the write has succeeded, so a
    // failed write does not cost the old value.
    if (where == Location::dataProtection)
        m_backend->remove(baseQuery(Location::legacyFileKeychain, name));
}

void KeychainSecretStore::remove(const QString &name)
{
    if (!SecretName::isValid(name))
        throw SecretStoreError::invalidName(name);
    removeEverywhere(name);
}

void KeychainSecretStore::removeListed(const QString &name)
{
    removeEverywhere(name);
}

// Both places are cleared because a remaining older copy would make the secret reappear in names()
// and the reads. Absence in one place is fine; absence in all of them is unknownSecret. A failure
// in the second place throws although the first copy is already gone, and a repeated call then
// passes over the first.
void KeychainSecretStore::removeEverywhere(const QString &name)
{
    const Location where = location();
    QList<Location> places{ where };
    if (where == Location::dataProtection)
        places.append(Location::legacyFileKeychain);
    bool removed = false;
    for (Location place : places) {
        const qint32 status = m_backend->remove(baseQuery(place, name));
        if (status == KeychainBackend::itemNotFound)
            continue;
        if (status != KeychainBackend::success)
            throw SecretStoreError::storageFailure(withStatus(QStringLiteral("delete ") + name, status));
        removed = true;
    }
    if (!removed)
        throw SecretStoreError::unknownSecret(name);
}

// --- In-memory store ----------------------------------------------------------

EphemeralSecretStore::EphemeralSecretStore(QMap<QString, QString> values) : m_values(std::move(values)) { }

QStringList EphemeralSecretStore::names()
{
    std::lock_guard lock(m_mutex);
    return m_values.keys(); // QMap keeps its keys in ascending order
}

// An invalid name is not told apart from a missing one: both give unknownSecret. The value is
// copied out while the lock is held, so a concurrent setValue() can't change it midway.
QString EphemeralSecretStore::value(const QString &name)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd())
        throw SecretStoreError::unknownSecret(name);
    return *it;
}

void EphemeralSecretStore::setValue(const QString &value, const QString &name)
{
    if (!SecretName::isValid(name))
        throw SecretStoreError::invalidName(name);
    if (value.isEmpty())
        throw SecretStoreError::emptyValue(name);
    std::lock_guard lock(m_mutex);
    m_values.insert(name, value);
}

void EphemeralSecretStore::remove(const QString &name)
{
    std::lock_guard lock(m_mutex);
    // QMap's remove() returns how many entries it took out, so 0 means the name was not there.
    if (!m_values.remove(name))
        throw SecretStoreError::unknownSecret(name);
}

} // namespace corvel
