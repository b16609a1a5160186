#pragma once

#include "core/util/Errors.h"

#include <QtCore/QString>

namespace corvel {

// A headless routine was edited, disabled or marked as run while its run
// waited; the run stops and the user runs it again.
class RoutinePreflightChanged : public Error
{
public:
    RoutinePreflightChanged()
        : Error(QStringLiteral("This routine changed while keyring access was pending. Review it and run it again.")) { }
};

// The agent CLI reported a failed, errored or cancelled headless run.
class HeadlessRoutineOutcomeError : public Error
{
public:
    HeadlessRoutineOutcomeError(QString kind, QString reason)
        : Error(QStringLiteral("Muse reported a ") + kind + QStringLiteral(" headless run: ") + reason),
          m_kind(std::move(kind)), m_reason(std::move(reason)) { }
    const QString &kind() const noexcept { return m_kind; }
    const QString &reason() const noexcept { return m_reason; }

private:
    QString m_kind;
    QString m_reason;
};

// The agent CLI exited with a failure status; the chat already says why.
class HeadlessRoutineFailureReceipt : public Error
{
public:
    explicit HeadlessRoutineFailureReceipt(QString detail)
        : Error(QStringLiteral("Headless run failed: ") + detail), m_detail(std::move(detail)) { }
    const QString &detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

// A session id that breaks the id rule never reaches the agent CLI.
class CLISessionIDRefusal : public Error
{
public:
    CLISessionIDRefusal() : Error(QStringLiteral("Nothing was exported: the session has no valid id.")) { }
};

class CLISessionRedactionError : public Error
{
public:
    enum class Kind { commandFailed, unavailable };
    static CLISessionRedactionError commandFailed(const QString &text)
    {
        return CLISessionRedactionError(Kind::commandFailed, QStringLiteral("Session export failed: ") + text);
    }
    static CLISessionRedactionError unavailable()
    {
        return CLISessionRedactionError(Kind::unavailable,
                                        QStringLiteral("Could not read all saved credentials for redaction. Unlock "
                                                       "keyring access and try again. No session was exported."));
    }
    Kind kind() const noexcept { return m_kind; }

private:
    CLISessionRedactionError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind) { }
    Kind m_kind;
};

} // namespace corvel
