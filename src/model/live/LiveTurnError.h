#pragma once

#include "core/util/Errors.h"

#include <QtCore/QString>

namespace corvel {

// Why a live turn could not start, or why a chat or project could not be
// changed while a turn runs in it. Carries no text of its own: the user's
// sentence comes from VudavUserMessage.
class LiveTurnError : public Error
{
public:
    enum class Kind {
        unverifiedCLI,          // payload: what the version probe reported
        hostRetiredDuringStart, // payload: the turn id; reconnected()
        alreadyStarting,
        redactionUnavailable,
        restoreInProgress,
        rootChangedDuringStart,
        deleteDuringLiveTurn,
        deleteDuringStartingTurn,
        removeDuringLiveTurn,
        originGoneDuringStart,
        hostReconnectedBeforeDispatch,
    };

    explicit LiveTurnError(Kind kind, QString payload = {}, bool reconnected = false)
        : m_kind(kind), m_payload(std::move(payload)), m_reconnected(reconnected) { }

    Kind kind() const noexcept { return m_kind; }
    const QString &payload() const noexcept { return m_payload; }
    bool reconnected() const noexcept { return m_reconnected; }

    friend bool operator==(const LiveTurnError &a, const LiveTurnError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_reconnected == b.m_reconnected;
    }

private:
    Kind m_kind;
    QString m_payload;
    bool m_reconnected;
};

} // namespace corvel
