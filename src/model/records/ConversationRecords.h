#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// Where the agent CLI's own update stands; only `updating` holds sends back.
struct MuseUpdateState
{
    enum class Phase { idle, checking, upToDate, available, updating, updated, unavailable, failed };
    Phase phase = Phase::idle;
    // The version, offer or failure text the phase carries.
    QString detail;

    bool isUpdating() const { return phase == Phase::updating; }
    friend bool operator==(const MuseUpdateState &, const MuseUpdateState &) = default;
};

// The last scan of the stored chats for saved secret values.
struct HistoryExposure
{
    int chats = 0;
    int messages = 0;
    friend bool operator==(const HistoryExposure &, const HistoryExposure &) = default;
};

// A skill from the library pinned to a project.
struct LibrarySkillRow
{
    QString name;
    QString description;
};

// One of the agent host's own skills; activation "on" when active.
struct HostSkillRow
{
    QString name;
    QString scope;
    QString activation;
};

} // namespace corvel
