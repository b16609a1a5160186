/*
 * Converts a project record to and from JSON, refusing bad input with DecodingError. Reading
 * checks that the value is an object, then takes the fields one by one, with the id going through
 * decodeProjectID and the colour index checked by hand.
 */
#include "core/records/ProjectRecord.h"

namespace corvel {

ProjectID decodeProjectID(const Json &value)
{
    // The type is checked first because get_ref on a non-string would raise nlohmann's own
    // exception rather than a DecodingError.
    if (!value.is_string())
        throw DecodingError(QStringLiteral("expected a ProjectID string"));
    if (auto parsed = Uuid::parse(QString::fromStdString(value.get_ref<const std::string &>())))
        return *parsed;
    throw DecodingError(QStringLiteral("bad ProjectID"));
}

void to_json(Json &j, const ProjectRecord &r)
{
    j = Json::object();
    j["id"] = r.id;
    j["displayName"] = r.displayName;
    j["canonicalRoot"] = r.canonicalRoot;
    json::putOptional(j, "gitRoot", r.gitRoot);
    j["trust"] = r.trust;
    j["createdAt"] = r.createdAt;
    json::putOptional(j, "lastOpenedAt", r.lastOpenedAt);
    json::putOptional(j, "emoji", r.emoji);
    json::putOptional(j, "colorIndex", r.colorIndex);
}

void from_json(const Json &j, ProjectRecord &r)
{
    json::requireObject(j, "project");
    ProjectRecord out;
    try {
        out.id = decodeProjectID(json::require(j, "id"));
    } catch (const DecodingError &e) {
        // Rethrown with the key in front, so a malformed id reads "id: bad ProjectID".
        throw DecodingError(QStringLiteral("id: ") + e.description());
    }
    out.displayName = json::get<QString>(j, "displayName");
    out.canonicalRoot = json::get<QString>(j, "canonicalRoot");
    out.gitRoot = json::getOptional<QString>(j, "gitRoot");
    out.trust = json::get<TrustDecision>(j, "trust");
    out.createdAt = json::get<Date>(j, "createdAt");
    out.lastOpenedAt = json::getOptional<Date>(j, "lastOpenedAt");
    out.emoji = json::getOptional<QString>(j, "emoji");
    // Missing and null both leave the index absent. 9223372036854775807 is accepted, one more is
    // refused.
    if (auto it = j.find("colorIndex"); it != j.end() && !it->is_null()) {
        // A fraction or a number beyond 64 bits is not an index; nlohmann
        // would truncate or wrap it silently.
        if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<quint64>() > quint64(INT64_MAX)))
            throw DecodingError(QStringLiteral("colorIndex: expected a 64-bit integer"));
        out.colorIndex = it->get<qint64>();
    }
    // Assigned last, so a throw above leaves r as it was.
    r = std::move(out);
}

} // namespace corvel
