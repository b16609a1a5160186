/*
 * Compares scheduled routines and converts them to and from JSON. The two conversions use the same
 * keys, and a field that may be left out on writing may be missing on reading, so a routine
 * written here can be read back. The preset and worktree values are only listed here; neither
 * conversion checks against them.
 */
#include "core/records/ScheduledRoutine.h"

#include "core/util/Text.h"

namespace corvel {

const QStringList ScheduledRoutine::execPresets = { QStringLiteral("native-basic"), QStringLiteral("miniswe") };
const QStringList ScheduledRoutine::execWorktrees = { QStringLiteral("off"), QStringLiteral("create"),
                                                      QStringLiteral("existing") };

// Written out by hand because a defaulted comparison would compare texts code unit by code unit:
// an é stored as one character and as e plus a combining accent would then count as different
// names. A field added to the struct must be added here too, or changes to it go unnoticed.
bool operator==(const ScheduledRoutine &a, const ScheduledRoutine &b)
{
    return a.id == b.id && text::canonicallyEqual(a.name, b.name) && a.projectID == b.projectID
            && text::canonicallyEqual(a.prompt, b.prompt) && text::canonicallyEqual(a.schedule, b.schedule)
            && a.enabled == b.enabled && a.createdAt == b.createdAt && a.lastRunAt == b.lastRunAt
            && a.headless == b.headless && text::canonicallyEqual(a.execPreset, b.execPreset)
            && text::canonicallyEqual(a.execProfile, b.execProfile) && text::canonicallyEqual(a.execWorktree, b.execWorktree)
            && a.chatID == b.chatID;
}

void to_json(Json &j, const ScheduledRoutine &r)
{
    j = Json::object();
    j["id"] = r.id;
    j["name"] = r.name;
    j["projectID"] = r.projectID;
    j["prompt"] = r.prompt;
    j["schedule"] = r.schedule;
    j["enabled"] = r.enabled;
    j["createdAt"] = r.createdAt;
    json::putOptional(j, "lastRunAt", r.lastRunAt);
    j["headless"] = r.headless;
    json::putOptional(j, "execPreset", r.execPreset);
    json::putOptional(j, "execProfile", r.execProfile);
    json::putOptional(j, "execWorktree", r.execWorktree);
    json::putOptional(j, "chatID", r.chatID);
}

void from_json(const Json &j, ScheduledRoutine &r)
{
    json::requireObject(j, "routine");
    // Fields are filled in place, so if a later key throws, r already holds the ones read before
    // it.
    r.id = json::get<Uuid>(j, "id");
    r.name = json::get<QString>(j, "name");
    r.projectID = json::get<ProjectID>(j, "projectID");
    r.prompt = json::get<QString>(j, "prompt");
    r.schedule = json::get<QString>(j, "schedule");
    r.enabled = json::get<bool>(j, "enabled");
    r.createdAt = json::get<Date>(j, "createdAt");
    r.lastRunAt = json::getOptional<Date>(j, "lastRunAt");
    r.headless = json::getOptional<bool>(j, "headless").value_or(false);
    r.execPreset = json::getOptional<QString>(j, "execPreset");
    r.execProfile = json::getOptional<QString>(j, "execProfile");
    r.execWorktree = json::getOptional<QString>(j, "execWorktree");
    r.chatID = json::getOptional<Uuid>(j, "chatID");
}

} // namespace corvel
