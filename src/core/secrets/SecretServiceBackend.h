#pragma once

#include "core/secrets/SecretStore.h"

namespace corvel {

/**
 * The keychain calls over the freedesktop Secret Service (libsecret): items
 * carry the attributes "service" and "account", whatever schema wrote them,
 * so items stored with secret-tool are found too.
 *
 * Only the protected place exists here: queries for the older place find
 * nothing, so there is never anything to move. A locked item answers
 * interactionNotAllowed, never itemNotFound; reads never unlock or prompt.
 * Every call blocks on D-Bus and must stay off the main thread.
 */
class SecretServiceBackend final : public KeychainBackend
{
public:
    CopyResult copyMatching(const QVariantMap &query) override;
    qint32 add(const QVariantMap &attributes) override;
    qint32 update(const QVariantMap &query, const QVariantMap &attributes) override;
    qint32 remove(const QVariantMap &query) override;
};

} // namespace corvel
