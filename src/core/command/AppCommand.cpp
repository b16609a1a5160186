/*
 * Converts command envelopes and their contexts to JSON and back, and command origins to text and
 * back. Reading is strict and stops at the first bad value: both fromJson functions first check
 * that they were given an object, then pull their keys through the required and optional helpers,
 * which put the key's path in front of the error. Errors from the project's own decoders and from
 * the JSON library both leave those helpers as DecodingError, so callers have one type to catch.
 * No state is kept between calls.
 */
#include "core/command/AppCommand.h"

namespace corvel {

namespace {

// A required key: missing and null are both errors, each named.
template<typename T>
T required(const Json &object, std::string_view where, std::string_view key)
{
    auto it = object.find(key);
    // A string_view need not end in a zero byte, so the sizes are passed along. "context" and
    // "windowID" give the path "context.windowID".
    const QString path = QString::fromUtf8(where.data(), qsizetype(where.size())) + QLatin1Char('.')
            + QString::fromUtf8(key.data(), qsizetype(key.size()));
    if (it == object.end())
        throw DecodingError(path + QStringLiteral(": missing key"));
    if (it->is_null())
        throw DecodingError(path + QStringLiteral(": expected a value, found null"));
    try {
        // For T = Json the nested value is handed back as it is, ready for a further fromJson;
        // other types go through their from_json conversion.
        if constexpr (std::is_same_v<T, Json>)
            return *it;
        else
            return it->template get<T>();
    } catch (const DecodingError &e) {
        throw DecodingError(path + QStringLiteral(": ") + e.description());
    } catch (const nlohmann::json::exception &e) {
        throw DecodingError(path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

template<typename T>
std::optional<T> optional(const Json &object, std::string_view where, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // Only absence is forgiven: a value that is present but does not decode still throws, with the
    // same path text as a required key.
    return required<T>(object, where, key);
}

void requireCommandObject(const Json &j, const char *what)
{
    // find() on a JSON value that is not an object returns end(), so without this check an array
    // would be reported as a missing key.
    if (!j.is_object())
        throw DecodingError(QStringLiteral("%1: expected an object").arg(QLatin1String(what)));
}

} // namespace

std::optional<CommandOrigin> commandOriginFromText(const QString &text)
{
    return commandOriginTexts.value(text.toStdString());
}

QString commandOriginText(CommandOrigin origin)
{
    const auto t = commandOriginTexts.text(origin);
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

Json CommandContext::toJson() const
{
    Json j = Json::object();
    j["windowID"] = windowID;
    json::putOptional(j, "projectID", projectID);
    json::putOptional(j, "objectiveID", objectiveID);
    json::putOptional(j, "agentID", agentID);
    json::putOptional(j, "selectionRevision", selectionRevision);
    return j;
}

CommandContext CommandContext::fromJson(const Json &j)
{
    requireCommandObject(j, "context");
    CommandContext c;
    c.windowID = required<QString>(j, "context", "windowID");
    c.projectID = optional<ProjectID>(j, "context", "projectID");
    c.objectiveID = optional<Uuid>(j, "context", "objectiveID");
    c.agentID = optional<QString>(j, "context", "agentID");
    c.selectionRevision = optional<QString>(j, "context", "selectionRevision");
    return c;
}

Json AppCommandEnvelope::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    // The to_json overload for CommandOrigin writes the text, "commandPalette" for CommandPalette,
    // not the enum's number.
    j["origin"] = origin;
    j["context"] = context.toJson();
    j["action"] = action.toJson();
    json::putOptional(j, "expectedRevision", expectedRevision);
    json::putOptional(j, "authorizationReference", authorizationReference);
    return j;
}

AppCommandEnvelope AppCommandEnvelope::fromJson(const Json &j)
{
    requireCommandObject(j, "envelope");
    const Uuid id = required<Uuid>(j, "envelope", "id");
    const CommandOrigin origin = required<CommandOrigin>(j, "envelope", "origin");
    // Errors inside the context start with "context", not "envelope.context": a missing window
    // reads "context.windowID: missing key".
    CommandContext context = CommandContext::fromJson(required<Json>(j, "envelope", "context"));
    AppAction action = [&] {
        try {
            return AppAction::fromJson(required<Json>(j, "envelope", "action"));
        } catch (const DecodingError &e) {
            throw DecodingError(QStringLiteral("envelope.action: ") + e.description());
        }
    }();
    // Braced initializers are evaluated left to right, so expectedRevision is read before
    // authorizationReference.
    return AppCommandEnvelope{ id,
                               origin,
                               std::move(context),
                               std::move(action),
                               optional<QString>(j, "envelope", "expectedRevision"),
                               optional<QString>(j, "envelope", "authorizationReference") };
}

} // namespace corvel
