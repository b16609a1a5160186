#pragma once

// Values the change-review and checkpoint fields of the model hold.

#include "core/util/Uuid.h"

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// A diff text together with the file it was loaded for, so a view can tell a
// stale diff from the one of the selected file.
struct LoadedDiff
{
    std::optional<QString> path;
    QString text;

    friend bool operator==(const LoadedDiff &, const LoadedDiff &) = default;
};

// The last answer to "does the live tree still match this snapshot?", with
// the snapshot it was asked for.
struct SnapshotLiveMatch
{
    Uuid id;
    bool matches = false;

    friend bool operator==(const SnapshotLiveMatch &, const SnapshotLiveMatch &) = default;
};

// How a check recipe is started: secret-bearing env assignments move out of
// the argument list into the child's environment.
struct CheckSpawnPlan
{
    QString executable;
    QStringList argv;
    QMap<QString, QString> environment;

    friend bool operator==(const CheckSpawnPlan &, const CheckSpawnPlan &) = default;
};

// A publication started while its project had no active chat; held in
// memory only.
struct NoChatPROperation
{
    quint64 sourceGeneration = 0;
    std::optional<Uuid> adoptedChatID;

    friend bool operator==(const NoChatPROperation &, const NoChatPROperation &) = default;
};

} // namespace corvel
