/*
 * Turns a failure kind, with its status and text, into the one message passed to the Error base at
 * construction. The kind, status and text are also kept apart, so callers can tell failures from
 * each other without parsing the message.
 */
#include "agent/MCPAuthError.h"

namespace corvel {

MCPAuthError::MCPAuthError(Kind kind, int status, const QString &text)
    : Error(describe(kind, status, text)), m_kind(kind), m_status(status), m_text(text)
{
}

QString MCPAuthError::describe(Kind kind, int status, const QString &text)
{
    switch (kind) {
    case Kind::LaunchFailed:
        return QStringLiteral("would not start: ") + text;
    case Kind::Exited: {
        QString result = QStringLiteral("exited with status ") + QString::number(status);
        const QString trimmed = text.trimmed();
        // Blank output leaves out the colon: status 2 with text " \n" reads "exited with status
        // 2", with text "bad token\n" it reads "exited with status 2: bad token".
        if (!trimmed.isEmpty())
            result += QStringLiteral(": ") + trimmed;
        return result;
    }
    case Kind::MuseNotFound:
        return QStringLiteral("muse not found on PATH");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::OutputLimitExceeded:
        return QStringLiteral("output exceeded the safe limit; the command was stopped");
    case Kind::OutputReadFailed:
        return QStringLiteral("could not read command output; the command was stopped");
    case Kind::PromptTimedOut:
        return QStringLiteral("authorization prompt did not arrive; the command was stopped");
    case Kind::CommandTimedOut:
        return QStringLiteral("command did not finish in time; it was stopped");
    }
    return {};
}

} // namespace corvel
