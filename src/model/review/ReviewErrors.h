/*
 * Builds the whole user sentence at construction, so a handler can show any of these errors
 * through the base class and needs the concrete type only to tell cases apart by kind() or name().
 * CheckSecretError and SafeRedactionError are made through named factories.
 */
#pragma once

// Refusals of the model's check runs and of features that show a child
// command's text. Each carries the sentence the user reads.

#include "core/util/Errors.h"

namespace corvel {

class VerificationRunError : public Error
{
public:
    enum class Kind { alreadyRunning };
    // alreadyRunning is the only kind, which is why one fixed sentence is enough. Another kind
    // would need its own text here.
    explicit VerificationRunError(Kind kind = Kind::alreadyRunning)
        : Error(QStringLiteral("Checks are already running. Wait for this run to finish.")), m_kind(kind) { }
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const VerificationRunError &a, const VerificationRunError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// A secret reference where the child's command line would show its value.
class CheckSecretError : public Error
{
public:
    static CheckSecretError argvReference(const QString &name) { return CheckSecretError(name); }
    const QString &name() const noexcept { return m_name; }
    friend bool operator==(const CheckSecretError &a, const CheckSecretError &b) { return a.m_name == b.m_name; }

private:
    explicit CheckSecretError(QString name)
        : Error(QStringLiteral("secret://") + name
                + QStringLiteral(" in check arguments would be visible to other processes (ps). ")
                + QStringLiteral("Pass it through the environment instead: run the check as ")
                + QStringLiteral("`env NAME=secret://") + name
                + QStringLiteral(" <command> …` and have the command read $NAME.")),
          m_name(std::move(name)) { }
    QString m_name;
};

class SafeRedactionError : public Error
{
public:
    enum class Kind { commandFailed, unavailable };
    static SafeRedactionError commandFailed(const QString &sentence)
    {
        return SafeRedactionError(Kind::commandFailed, QStringLiteral("Command failed: ") + sentence);
    }
    static SafeRedactionError unavailable()
    {
        return SafeRedactionError(Kind::unavailable,
                                  QStringLiteral("Saved credentials could not be read for redaction. Unlock the keyring "
                                                 "and try again."));
    }
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const SafeRedactionError &a, const SafeRedactionError &b)
    {
        // The text counts too: two commandFailed errors with different sentences are unequal,
        // while two unavailable ones are equal.
        return a.m_kind == b.m_kind && a.description() == b.description();
    }

private:
    SafeRedactionError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind) { }
    Kind m_kind;
};

} // namespace corvel
