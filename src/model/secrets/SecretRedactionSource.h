#pragma once

#include "core/secrets/SecretReference.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace corvel {

// The saved secrets as one read gave them: name and value pairs, and the
// epoch of the value cache they came from.
struct SecretRedactionSnapshot
{
    QList<NamedSecret> pairs;
    quint64 epoch = 0;
};

/**
 * Where features that run a child command get the saved secrets: to resolve
 * "secret://" references and to redact values out of what they store or show.
 *
 * The model holds one source: by default its own secret store and value
 * cache (CorvelModelSecrets.cpp). Tests install their own to inject locked
 * or failing keyrings.
 */
class SecretRedactionSource
{
public:
    virtual ~SecretRedactionSource() = default;

    // The saved secrets and connector credentials; none while they cannot be read.
    virtual QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() = 0;
    // The text redacted with the pairs already in memory; none when there are none.
    virtual std::optional<QString> redactFromAvailableSnapshot(const QString &text) = 0;
    // The secret store's error for a reference to a secret that does not exist.
    virtual std::exception_ptr unknownSecretError(const QString &name) const;
    // What a source that keeps its secrets apart from the model's value cache
    // already holds, with the epoch its snapshots carry; none for a source
    // whose reads fill the model's cache (the live feed then reads that).
    virtual std::optional<SecretRedactionSnapshot> heldSnapshotWithEpoch() const { return std::nullopt; }
};

// A source without saved secrets.
class NoSavedSecrets : public SecretRedactionSource
{
public:
    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override;
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override { return text; }
    std::optional<SecretRedactionSnapshot> heldSnapshotWithEpoch() const override { return SecretRedactionSnapshot{}; }
};

} // namespace corvel
