/*
 * Ties a refusal kind that callers can branch on to the finished sentence for the user. The
 * constructor builds the text once and hands it to the base class, so message and kind stay in
 * step.
 */
#pragma once

// Refusals of a chat send before anything was stored; each carries the
// sentence the user reads.

#include "core/util/Errors.h"

namespace corvel {

class ChatSendOriginError : public Error
{
public:
    enum class Kind { runningElsewhere, changedWhileConnecting, voiceSessionEnded, museUpdating };
    explicit ChatSendOriginError(Kind kind, const QString &where = {}) : Error(sentence(kind, where)), m_kind(kind) { }
    Kind kind() const noexcept { return m_kind; }

private:
    // Only runningElsewhere uses where, and it follows "running" directly, so it must bring its
    // own leading space: " in Notes" gives "A turn is already running in Notes. Open that chat".
    static QString sentence(Kind kind, const QString &where)
    {
        switch (kind) {
        case Kind::runningElsewhere:
            return QStringLiteral("A turn is already running") + where
                   + QStringLiteral(". Open that chat to stop it or wait for it to finish. Your message was not sent.");
        case Kind::changedWhileConnecting:
            return QStringLiteral("The project or chat changed while Muse was reconnecting. Nothing was sent.");
        case Kind::voiceSessionEnded: return QStringLiteral("The voice conversation ended before the spoken turn was sent.");
        case Kind::museUpdating:
            return QStringLiteral(
                    "Muse Code is updating. Wait for the update to finish, then send this message. Nothing was sent.");
        }
        return QString();
    }
    Kind m_kind;
};

} // namespace corvel
