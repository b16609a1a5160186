#pragma once

// Refusals of the team board and of messages to other agent CLI sessions.
// Each carries the sentence the user reads as its description.

#include "core/util/Errors.h"

namespace corvel {

// A message to another CLI session that was not sent.
class SessionMessageRefusal : public Error
{
public:
    enum class Kind { noTarget, unsafeTarget };
    static SessionMessageRefusal noTarget() { return SessionMessageRefusal(Kind::noTarget); }
    static SessionMessageRefusal unsafeTarget() { return SessionMessageRefusal(Kind::unsafeTarget); }
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const SessionMessageRefusal &a, const SessionMessageRefusal &b) { return a.m_kind == b.m_kind; }

private:
    explicit SessionMessageRefusal(Kind kind)
        : Error(kind == Kind::noTarget
                        ? QStringLiteral("Nothing was sent: the message has no target session.")
                        : QStringLiteral("Nothing was sent: the target session id is not one the Muse CLI uses.")),
          m_kind(kind)
    {
    }
    Kind m_kind;
};

// A board change that was stored, after which the board could not be read
// back. The change itself stands; only the list on screen is stale.
class TeamBoardReloadError : public Error
{
public:
    explicit TeamBoardReloadError(const QString &sentence)
        : Error(QStringLiteral("The change was saved, but the board could not be reloaded: ") + sentence)
    {
    }
};

} // namespace corvel
