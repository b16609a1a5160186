/*
 * Carries the ways a child run can fail as one exception type, told apart by its kind. The static
 * factories build the errors through a private constructor, which has the message composed once
 * from kind, status and text. Code that catches the error can branch on kind() and show the
 * composed message.
 */
#pragma once

#include "core/util/Errors.h"

namespace corvel {

// The failure of a command-line child run for the agent CLI; description() is
// the text shown to the user.
class MCPAuthError : public Error
{
public:
    enum class Kind {
        LaunchFailed,
        Exited,
        MuseNotFound,
        Cancelled,
        OutputLimitExceeded,
        OutputReadFailed,
        PromptTimedOut,
        CommandTimedOut,
    };

    static MCPAuthError launchFailed(const QString &text) { return MCPAuthError(Kind::LaunchFailed, 0, text); }
    static MCPAuthError exited(int status, const QString &output) { return MCPAuthError(Kind::Exited, status, output); }
    static MCPAuthError museNotFound() { return MCPAuthError(Kind::MuseNotFound); }
    static MCPAuthError cancelled() { return MCPAuthError(Kind::Cancelled); }
    static MCPAuthError outputLimitExceeded() { return MCPAuthError(Kind::OutputLimitExceeded); }
    static MCPAuthError outputReadFailed() { return MCPAuthError(Kind::OutputReadFailed); }
    static MCPAuthError promptTimedOut() { return MCPAuthError(Kind::PromptTimedOut); }
    static MCPAuthError commandTimedOut() { return MCPAuthError(Kind::CommandTimedOut); }

    Kind kind() const { return m_kind; }
    // Exited only.
    int status() const { return m_status; }
    // LaunchFailed: the reason; Exited: the output line.
    const QString &text() const { return m_text; }

    // The message is not compared, as it follows from these three. Two Exited errors with the same
    // status but different output lines are unequal.
    friend bool operator==(const MCPAuthError &a, const MCPAuthError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_text == b.m_text;
    }

private:
    // Private, so that outside code goes through the factories, which leave the status 0 and the
    // text empty for kinds that carry neither.
    explicit MCPAuthError(Kind kind, int status = 0, const QString &text = {});
    static QString describe(Kind kind, int status, const QString &text);

    Kind m_kind;
    int m_status;
    QString m_text;
};

} // namespace corvel
