#include "model/secrets/SecretErrors.h"

#include "core/secrets/SecretStore.h"

#include <QtCore/QException>

namespace corvel {

SecretMutationInProgress::SecretMutationInProgress(QString name, Operation operation)
    : Error(QStringLiteral("Another change to secret://") + name + QStringLiteral(" is still in progress, so this ")
            + (operation == Operation::save ? QStringLiteral("save") : QStringLiteral("removal"))
            + QStringLiteral(" did not run. Try again when it finishes.")),
      m_name(std::move(name)), m_operation(operation)
{
}

QString secretTexts::stagingFailure(std::exception_ptr error, const QString &n)
{
    const QString ref = QStringLiteral("secret://") + n;
    try {
        // Rethrowing is how the stored exception's type is recovered; error must not be null.
        std::rethrow_exception(error);
    } catch (const SecretStoreError &e) {
        if (e.kind() == SecretStoreError::Kind::unknownSecret)
            return ref + QStringLiteral(" is no longer in the keyring. Refresh before staging it.");
        if (e.kind() == SecretStoreError::Kind::storageFailure) {
            const QString &detail = e.payload();
            // Payloads are compared by exact text, so rewording one where it is thrown silently
            // drops it to the general sentence.
            if (detail == u"original chat was deleted before staging")
                return QStringLiteral("The original chat was removed before ") + ref
                        + QStringLiteral(" could be staged. Choose a chat and retry.");
            if (detail == u"prior keyring read still finishing")
                return QStringLiteral("A prior secret read is still waiting on the keyring. Retry staging ") + ref
                        + QStringLiteral(" after the keyring responds; if it stays unresponsive, relaunch Corvel.");
            if (detail == u"keyring read timed out")
                return QStringLiteral("Secret lookup took too long. Unlock the keyring and retry staging ") + ref
                        + QStringLiteral(" after it responds; if it stays unresponsive, relaunch Corvel.");
            if (detail == u"secrets changed during keyring read")
                return QStringLiteral("Secrets changed while reading. Stage ") + ref + QStringLiteral(" again.");
        }
    } catch (...) {
    }
    return QStringLiteral("Could not stage ") + ref
            + QStringLiteral(" for the next turn. No value was shared; check access to the keyring and try again.");
}

} // namespace corvel
