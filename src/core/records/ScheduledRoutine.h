#pragma once

#include "core/json/Json.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// A saved prompt for one project, run on the user's request as a chat turn
// or headless through the agent CLI's exec command. `schedule` is only a note
// shown to the user: nothing starts a routine at a time.
struct ScheduledRoutine
{
    Uuid id;
    QString name;
    ProjectID projectID;
    QString prompt;
    QString schedule;
    bool enabled = true;
    Date createdAt;
    std::optional<Date> lastRunAt;
    bool headless = false;
    std::optional<QString> execPreset;   // one of execPresets
    std::optional<QString> execProfile;  // a permission profile name, free text
    std::optional<QString> execWorktree; // one of execWorktrees; "off" passes no option, as absent does
    // The routine's own chat in its project, where every run posts; absent
    // until the first run made it.
    std::optional<Uuid> chatID;

    // Values a headless run passes after "--preset", and the worktree modes
    // ("create" and "existing" are passed after "--worktree"). Matched exactly.
    static const QStringList execPresets;
    static const QStringList execWorktrees;

    // All thirteen fields: texts by canonical equality, dates exactly.
    friend bool operator==(const ScheduledRoutine &a, const ScheduledRoutine &b);
};

// The four optional texts, "lastRunAt" and "chatID" are left out when absent;
// "headless" is always written and reads as false when missing or null.
void to_json(Json &j, const ScheduledRoutine &r);
void from_json(const Json &j, ScheduledRoutine &r);

} // namespace corvel
