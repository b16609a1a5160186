/*
 * Declares the error for a refused secret change, which keeps its name and operation beside the
 * finished sentence, and the fixed texts for listing, scanning and redaction. Staging texts are
 * built by a function instead, because they include the secret's name.
 */
#pragma once

#include "core/util/Errors.h"

#include <QtCore/QString>

#include <exception>

namespace corvel {

// A save or removal refused because another change of the same name runs.
class SecretMutationInProgress : public Error
{
public:
    // Picks the noun in the message, "save" or "removal"; anything other than save is worded as a
    // removal, so a new value needs its own branch in the constructor.
    enum class Operation { save, removal };
    SecretMutationInProgress(QString name, Operation operation);
    const QString &name() const noexcept { return m_name; }
    Operation operation() const noexcept { return m_operation; }
    QString message() const { return description(); }
    // Equality looks at name and operation, not at the message, which is derived from those two.
    friend bool operator==(const SecretMutationInProgress &a, const SecretMutationInProgress &b)
    {
        return a.m_name == b.m_name && a.m_operation == b.m_operation;
    }

private:
    QString m_name;
    Operation m_operation;
};

// The secret features' own sentences.
namespace secretTexts {
inline const QString invalidName = QStringLiteral("Use 1\u201364 lowercase letters, digits, or dashes for a secret name.");
inline const QString priorReadStillWaiting = QStringLiteral(
        "A prior secret read is still waiting on the keyring. Retry after the keyring responds; if it stays unresponsive, "
        "relaunch Corvel.");
inline const QString listTooSlow = QStringLiteral(
        "Secret list is taking too long. Unlock the keyring and retry after it responds; if it stays unresponsive, "
        "relaunch Corvel.");
inline const QString listFailed = QStringLiteral("Could not list secrets. Unlock the keyring, then Refresh again.");
inline const QString changedWhileReading = QStringLiteral("Secrets changed while reading. Refresh again.");
inline const QString scanUnlock = QStringLiteral("Could not read saved credentials. Unlock the keyring and scan again.");
// Promises that history is untouched, so it fits only a failure that comes before any history is
// rewritten.
inline const QString redactUnlock = QStringLiteral(
        "Could not read saved credentials. Unlock the keyring and try again; history was not changed.");
inline const QString unavailable = QStringLiteral(
        "Saved credentials could not be read for redaction. Unlock the keyring and try again.");
// The staging sentence for an error that is not a refusal of the command gate.
QString stagingFailure(std::exception_ptr error, const QString &name);
} // namespace secretTexts

} // namespace corvel
