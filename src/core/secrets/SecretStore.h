#pragma once

#include "core/util/Errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace corvel {

// Every failure of a secret store. The text never holds a value.
class SecretStoreError : public Error
{
public:
    enum class Kind { invalidName, unknownSecret, emptyValue, storageFailure };

    static SecretStoreError invalidName(const QString &name) { return { Kind::invalidName, name }; }
    static SecretStoreError unknownSecret(const QString &name) { return { Kind::unknownSecret, name }; }
    static SecretStoreError emptyValue(const QString &name) { return { Kind::emptyValue, name }; }
    static SecretStoreError storageFailure(const QString &detail) { return { Kind::storageFailure, detail }; }

    Kind kind() const noexcept { return m_kind; }
    // The name or, for a storage failure, the detail.
    const QString &payload() const noexcept { return m_payload; }

    friend bool operator==(const SecretStoreError &a, const SecretStoreError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    SecretStoreError(Kind kind, const QString &payload);
    Kind m_kind;
    QString m_payload;
};

/**
 * Where named secret values live. Every operation may block (the keyring may
 * be slow or wait for the user) and may throw SecretStoreError; callers on the
 * main thread go through the timed reads of the model. Implementations guard
 * themselves and may be called from any thread.
 */
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual QStringList names() = 0;
    virtual QString value(const QString &name) = 0;
    virtual void setValue(const QString &value, const QString &name) = 0;
    virtual void remove(const QString &name) = 0;
    // The value listed under a name names() gave, even one no secret may be
    // called: a keyring item made by hand under our service still holds a
    // value someone keeps secret, and output is redacted of it all the same.
    virtual QString listedValue(const QString &name) { return value(name); }
    // Every value held under a listed name. The keyring may keep several
    // items under one name (made by hand, or in another collection), and
    // each of them is a value output must be redacted of.
    virtual QStringList listedValues(const QString &name) { return { listedValue(name) }; }
    // Removes what names() listed under a name, even one no secret may be
    // called: an item made by hand must not stay for good because Corvel
    // would never have made it.
    virtual void removeListed(const QString &name) { remove(name); }
};

using SecretStoreRef = std::shared_ptr<SecretStore>;

/**
 * The four calls a keychain store makes, over item attribute dictionaries.
 * Keys are the attribute names below; statuses follow the keychain's codes:
 * 0 success, itemNotFound, missingEntitlement, anything else a failure.
 */
class KeychainBackend
{
public:
    static constexpr qint32 success = 0;
    static constexpr qint32 itemNotFound = -25300;
    static constexpr qint32 missingEntitlement = -34018;
    // The item exists but cannot be read until the keyring is unlocked.
    static constexpr qint32 interactionNotAllowed = -25308;
    static constexpr qint32 ioFailure = -36;

    // Attribute keys and the values the store puts under them.
    static inline const QString kClass = QStringLiteral("class");
    static inline const QString kClassGenericPassword = QStringLiteral("genericPassword");
    static inline const QString kService = QStringLiteral("service");
    static inline const QString kAccount = QStringLiteral("account");
    static inline const QString kValueData = QStringLiteral("valueData");
    static inline const QString kAccessible = QStringLiteral("accessible");
    static inline const QString kAccessibleWhenUnlockedThisDeviceOnly = QStringLiteral("whenUnlockedThisDeviceOnly");
    static inline const QString kUseDataProtection = QStringLiteral("useDataProtectionKeychain");
    static inline const QString kMatchLimit = QStringLiteral("matchLimit");
    static inline const QString kMatchLimitAll = QStringLiteral("all");
    static inline const QString kReturnAttributes = QStringLiteral("returnAttributes");
    static inline const QString kReturnData = QStringLiteral("returnData");

    struct CopyResult
    {
        qint32 status = success;
        // A QByteArray for returnData, a QVariantList of attribute maps for
        // returnAttributes with matchLimit all.
        QVariant result;
    };

    virtual ~KeychainBackend() = default;
    virtual CopyResult copyMatching(const QVariantMap &query) = 0;
    virtual qint32 add(const QVariantMap &attributes) = 0;
    virtual qint32 update(const QVariantMap &query, const QVariantMap &attributes) = 0;
    virtual qint32 remove(const QVariantMap &query) = 0;
};

/**
 * Secrets as keyring items, one per secret: the store's service name and the
 * secret's name as account, the value's UTF-8 bytes as data.
 *
 * Two places may hold items: the protected keyring and an older one. A store
 * decides once, by a probe, which it can use, moves items left in the older
 * place into the protected one the first time it lists or reads there, and
 * keeps working in the older place when the protected one refuses it.
 */
class KeychainSecretStore final : public SecretStore
{
public:
    enum class Location { dataProtection, legacyFileKeychain };

    static inline const QString service = QStringLiteral("dev.corvel.Corvel.secrets");
    static inline const QString mcpService = QStringLiteral("dev.corvel.Corvel.mcp");
    static inline const QString elevenLabsService = QStringLiteral("dev.corvel.Corvel.elevenlabs");
    static inline const QString probeAccount = QStringLiteral("__Corvel_DP_Probe__");

    KeychainSecretStore(QString serviceName, std::shared_ptr<KeychainBackend> backend);

    Location location();
    const QString &serviceName() const { return m_serviceName; }

    QStringList names() override;
    QString value(const QString &name) override;
    QString listedValue(const QString &name) override;
    QStringList listedValues(const QString &name) override;
    void setValue(const QString &value, const QString &name) override;
    void remove(const QString &name) override;
    void removeListed(const QString &name) override;

private:
    QVariantMap baseQuery(Location where, const std::optional<QString> &account) const;
    Location locationLocked();
    QStringList listNames(Location where);
    std::optional<QString> readValue(Location where, const QString &name);
    QStringList readAllValues(Location where, const QString &name);
    void removeEverywhere(const QString &name);
    void writeBytes(Location where, const QString &name, const QByteArray &bytes);
    void migrateLegacyItems();

    std::shared_ptr<KeychainBackend> m_backend;
    QString m_serviceName;
    std::mutex m_mutex;
    std::optional<Location> m_resolvedLocation;
    bool m_migrationAttempted = false;
};

// A store held in memory only: the self-check's, and tests'.
class EphemeralSecretStore final : public SecretStore
{
public:
    explicit EphemeralSecretStore(QMap<QString, QString> values = {});

    QStringList names() override;
    QString value(const QString &name) override;
    void setValue(const QString &value, const QString &name) override;
    void remove(const QString &name) override;

private:
    std::mutex m_mutex;
    QMap<QString, QString> m_values;
};

} // namespace corvel
