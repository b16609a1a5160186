/*
 * Supplies the default error for an unknown secret name, and a source whose snapshot is present
 * but empty.
 */
#include "model/secrets/SecretRedactionSource.h"

#include "core/util/Errors.h"

namespace corvel {

std::exception_ptr SecretRedactionSource::unknownSecretError(const QString &name) const
{
    return std::make_exception_ptr(Error(QStringLiteral("unknown secret secret://") + name));
}

QCoro::Task<std::optional<SecretRedactionSnapshot>> NoSavedSecrets::redactionSnapshotWithEpoch()
{
    // Empty, not nullopt: callers take nullopt as unreadable secrets and stop.
    co_return SecretRedactionSnapshot{};
}

} // namespace corvel
