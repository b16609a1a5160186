#pragma once

#include "core/cli/MuseUpdateCheck.h"
#include "core/conversation/StoredSecretCounts.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// Where the agent CLI's own update stands; only `updating` holds sends back.
struct MuseUpdateState
{
    enum class Phase { idle, checking, upToDate, available, updating, updated, unavailable, failed };
    Phase phase = Phase::idle;
    // The version, offer or failure text the phase carries: upToDate the
    // installed version, updated the new one, unavailable and failed why.
    QString detail;
    // updated: the version the shown offer had installed, when there was one.
    std::optional<QString> from;
    // upToDate: the time the check was given.
    std::optional<QDateTime> checkedAt;
    // available: the newer build on offer.
    std::optional<MuseUpdateOffer> offer;

    bool isUpdating() const { return phase == Phase::updating; }
    bool isRunning() const { return phase == Phase::checking || phase == Phase::updating; }
    friend bool operator==(const MuseUpdateState &, const MuseUpdateState &) = default;
};

// The last scan of the stored chats for saved secret values: the chats
// holding any, and the texts that hold them, by kind.
struct HistoryExposure
{
    int chats = 0;
    StoredSecretCounts found;
    friend bool operator==(const HistoryExposure &, const HistoryExposure &) = default;
};

} // namespace corvel
