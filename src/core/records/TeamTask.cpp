/*
 * Compares team board tasks and converts them to and from JSON. Equality uses
 * text::canonicallyEqual for the title, files and claimant and plain equality for the rest, while
 * both conversions work through the same eight keys.
 */
#include "core/records/TeamTask.h"

#include "core/util/Text.h"

namespace corvel {

bool operator==(const TeamTask &a, const TeamTask &b)
{
    const auto sameFiles = [&] {
        // The sizes must match before the loop, which indexes b.files by the length of a.files.
        if (a.files.size() != b.files.size())
            return false;
        for (qsizetype i = 0; i < a.files.size(); ++i)
            if (!text::canonicallyEqual(a.files[i], b.files[i]))
                return false;
        return true;
    };
    // Two unclaimed tasks match; a claimed and an unclaimed one do not, even if the claimant is an
    // empty string. The has_value test comes first so that *b.claimedBy is read only when both are
    // set.
    const bool sameClaimant = a.claimedBy.has_value() == b.claimedBy.has_value()
            && (!a.claimedBy || text::canonicallyEqual(*a.claimedBy, *b.claimedBy));
    return a.id == b.id && a.projectID == b.projectID && text::canonicallyEqual(a.title, b.title) && sameFiles()
            && a.status == b.status && sameClaimant && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt;
}

void to_json(Json &j, const TeamTask &t)
{
    j = Json::object();
    j["id"] = t.id;
    j["projectID"] = t.projectID;
    j["title"] = t.title;
    j["files"] = t.files;
    j["status"] = t.status;
    json::putOptional(j, "claimedBy", t.claimedBy);
    j["createdAt"] = t.createdAt;
    j["updatedAt"] = t.updatedAt;
}

void from_json(const Json &j, TeamTask &t)
{
    json::requireObject(j, "task");
    t.id = json::get<Uuid>(j, "id");
    t.projectID = json::get<ProjectID>(j, "projectID");
    t.title = json::get<QString>(j, "title");
    t.files = json::get<QStringList>(j, "files");
    t.status = json::get<TeamTaskStatus>(j, "status");
    t.claimedBy = json::getOptional<QString>(j, "claimedBy");
    t.createdAt = json::get<Date>(j, "createdAt");
    t.updatedAt = json::get<Date>(j, "updatedAt");
}

} // namespace corvel
