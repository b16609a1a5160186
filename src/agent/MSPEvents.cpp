/*
 * Turns host messages into events and reads typed values out of them. fromMessage() keeps the
 * parameters as JSON text and, for the item and turn methods, also parses them once on arrival;
 * the accessors check the method name, use that parsed value when there is one and otherwise go
 * back to the text. Two styles of reading sit side by side: read() collects optional fields from
 * host parameters, while decode() is strict and throws DecodingError on a wrong type. toJson()
 * writes the form that decode() accepts.
 */
#include "agent/MSPEvents.h"

#include "agent/JsonReading.h"
#include "agent/MSPFrame.h"

namespace corvel {

namespace jr = jsonread;

namespace {

// The payload as a JSON object, or nothing.
std::optional<Json> payloadObject(const QByteArray &payload)
{
    // Exceptions are turned off, so malformed text gives a discarded value. That is not an object,
    // and neither is an array such as [], so both end as nothing.
    Json value = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

bool is(const QString &method, const char *literal)
{
    return method == QLatin1String(literal);
}

// Strict typed reading: absent or null is fine, any other type fails.
std::optional<QString> typedString(const Json &o, const char *key)
{
    // {"field": null} and {} both read as unset, while {"field": 7} throws "field: expected a
    // string". The key is put in the text so that a failure names its field.
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw DecodingError(QStringLiteral("%1: expected a string").arg(QLatin1String(key)));
    return jr::toQString(*it);
}

std::optional<qint64> typedInteger(const Json &o, const char *key)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return std::nullopt;
    // What counts as an integer is left to jsonread; a present value it does not accept is an
    // error here, not an unset field.
    if (auto v = jr::integer(*it))
        return v;
    throw DecodingError(QStringLiteral("%1: expected an integer").arg(QLatin1String(key)));
}

std::optional<bool> typedBool(const Json &o, const char *key)
{
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return std::nullopt;
    // Numbers and strings are not converted: 1 and "true" both throw.
    if (!it->is_boolean())
        throw DecodingError(QStringLiteral("%1: expected a boolean").arg(QLatin1String(key)));
    return it->get<bool>();
}

void requireObject(const Json &typed)
{
    // Without this check, find() on an array or a number would just return end(), and the value
    // would decode as an object with no fields set.
    if (!typed.is_object())
        throw DecodingError(QStringLiteral("expected an object"));
}

void put(Json &j, const char *key, const std::optional<QString> &v)
{
    // An unset value leaves its key out instead of writing null, and typedString() reads the
    // missing key back as unset. An empty string counts as set and is written.
    if (v)
        j[key] = v->toStdString();
}

} // namespace

// ---- Readers ---------------------------------------------------------------

TurnStartedEvent TurnStartedEvent::read(const Json &params)
{
    return { jr::string(params, "sessionId"), jr::string(params, "turnId") };
}

std::optional<LiveItem> LiveItem::read(const Json &params)
{
    // The nested item object is the one thing required; without it there is no live item. The
    // fields inside it may each be unset.
    const Json *item = jr::object(params, "item");
    if (!item)
        return std::nullopt;
    LiveItem r;
    r.itemId = jr::string(*item, "itemId");
    r.kind = jr::string(*item, "kind");
    r.turnId = jr::string(*item, "turnId");
    // The session id sits beside the item, not in it: {"sessionId": "s1", "item": {"itemId": "i1",
    // "turnId": "t1"}} gives session s1, item i1 and turn t1.
    r.sessionId = jr::string(params, "sessionId");
    r.status = jr::string(*item, "status");
    r.revision = jr::integer(*item, "revision");
    r.text = jr::string(*item, "text");
    r.tool = jr::string(*item, "tool");
    r.args = jr::string(*item, "args");
    r.visibleOutput = jr::string(*item, "visibleOutput");
    r.recordedAt = jr::string(*item, "recordedAt");
    r.subagentId = jr::string(*item, "subagentId");
    r.fallbackText = jr::string(*item, "fallbackText");
    return r;
}

ItemDelta ItemDelta::read(const Json &params)
{
    return { jr::string(params, "sessionId"), jr::string(params, "itemId"), jr::string(params, "field"),
             jr::string(params, "delta") };
}

// Accepts what toJson() writes. One field of the wrong type fails the whole delta, so no half-read
// value comes back.
ItemDelta ItemDelta::decode(const Json &typed)
{
    requireObject(typed);
    return { typedString(typed, "sessionId"), typedString(typed, "itemId"), typedString(typed, "field"),
             typedString(typed, "delta") };
}

Json ItemDelta::toJson() const
{
    Json j = Json::object();
    put(j, "sessionId", sessionId);
    put(j, "itemId", itemId);
    put(j, "field", field);
    put(j, "delta", delta);
    return j;
}

TurnFailure TurnFailure::decode(const Json &typed)
{
    requireObject(typed);
    return TurnFailure(typedString(typed, "kind"), typedString(typed, "message"), typedBool(typed, "retryable"));
}

Json TurnFailure::toJson() const
{
    Json j = Json::object();
    put(j, "kind", kind);
    put(j, "message", message);
    // Tests whether a value is set, not whether it is true: a known false is written, and only an
    // unset value is left out.
    if (retryable)
        j["retryable"] = *retryable;
    return j;
}

TurnCompleted TurnCompleted::read(const Json &params)
{
    TurnCompleted r;
    r.sessionId = jr::string(params, "sessionId");
    r.turnId = jr::string(params, "turnId");
    r.terminal = jr::string(params, "terminal");
    r.durationMs = jr::integer(params, "durationMs");
    r.reason = jr::string(params, "reason");
    // When no error object is found, the error stays unset and the rest of the completion is still
    // returned.
    if (const Json *error = jr::object(params, "error"))
        r.error = TurnFailure(jr::string(*error, "kind"), jr::string(*error, "message"), jr::boolean(*error, "retryable"));
    return r;
}

TurnCompleted TurnCompleted::decode(const Json &typed)
{
    requireObject(typed);
    TurnCompleted r;
    r.sessionId = typedString(typed, "sessionId");
    r.turnId = typedString(typed, "turnId");
    r.terminal = typedString(typed, "terminal");
    r.durationMs = typedInteger(typed, "durationMs");
    r.reason = typedString(typed, "reason");
    // An absent or null error means the turn carries none. Anything else must decode as a failure,
    // and an exception from there fails the whole completion.
    auto it = typed.find("error");
    if (it != typed.end() && !it->is_null())
        r.error = TurnFailure::decode(*it);
    return r;
}

Json TurnCompleted::toJson() const
{
    Json j = Json::object();
    put(j, "sessionId", sessionId);
    put(j, "turnId", turnId);
    put(j, "terminal", terminal);
    // A duration of 0 is a set value and is written.
    if (durationMs)
        j["durationMs"] = *durationMs;
    put(j, "reason", reason);
    if (error)
        j["error"] = error->toJson();
    return j;
}

// The frame must be the bytes that message was parsed from, because the payload text is looked up
// in it by way of the parsed message.
MSPEvent MSPEvent::fromMessage(QString method, const Json &message, QByteArrayView frame)
{
    // Stays as the payload when params is missing or is a plain value such as a number or null.
    // The accessors then find an empty object and not unreadable text.
    QByteArray payload = QByteArrayLiteral("{}");
    std::optional<ParsedLiveEvent> parsed;
    if (auto params = message.find("params"); params != message.end()) {
        if (params->is_object() || params->is_array()) {
            // The host's own text is taken from the frame when the decoder can supply it, which
            // spares writing the parsed value out again.
            if (const auto text = MSPFrameDecoder::compactMemberText(frame, message, "params"))
                payload = text->toByteArray();
            else
                // The frame was validated as UTF-8, so strict writing cannot fail here.
                payload = QByteArray::fromStdString(params->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        // An array keeps its text as payload but gets no parsed value. This step has to come
        // before the return below, which moves method away.
        if (params->is_object())
            parsed = ParsedLiveEvent::parse(method, *params);
    }
    return MSPEvent(std::move(method), std::move(payload), std::move(parsed));
}

std::optional<ParsedLiveEvent> ParsedLiveEvent::parse(const QString &method, const Json &params)
{
    // The three item methods carry the same shape and share one reader, so the stage of the item
    // is told by the event's method and not by the parsed value.
    if (is(method, "item/started") || is(method, "item/updated") || is(method, "item/completed")) {
        if (auto item = LiveItem::read(params))
            return ParsedLiveEvent(std::move(*item));
        return std::nullopt;
    }
    if (is(method, "item/delta"))
        return ParsedLiveEvent(ItemDelta::read(params));
    if (is(method, "turn/started"))
        return ParsedLiveEvent(TurnStartedEvent::read(params));
    if (is(method, "turn/completed"))
        return ParsedLiveEvent(TurnCompleted::read(params));
    // Other methods are not parsed on arrival; their accessors parse the payload at each call.
    return std::nullopt;
}

// ---- Accessors -------------------------------------------------------------

std::optional<TurnStartedEvent> MSPEvent::turnStarted() const
{
    // The method is checked first, as in the accessors below. Nothing therefore means either an
    // event of another method or a payload that could not be read.
    if (!is(method, "turn/started"))
        return std::nullopt;
    // The value parsed on arrival is returned as a copy. An event without one falls through to its
    // payload text.
    if (parsed && parsed->turnStarted())
        return *parsed->turnStarted();
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    return TurnStartedEvent::read(*object);
}

std::optional<LiveItem> MSPEvent::liveItem() const
{
    if (!is(method, "item/started") && !is(method, "item/updated") && !is(method, "item/completed"))
        return std::nullopt;
    if (parsed && parsed->item())
        return *parsed->item();
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    return LiveItem::read(*object);
}

std::optional<ItemDelta> MSPEvent::itemDelta() const
{
    if (!is(method, "item/delta"))
        return std::nullopt;
    if (parsed && parsed->delta())
        return *parsed->delta();
    // This fallback goes through decode, not through ItemDelta::read() as on arrival;
    // turnCompleted() does the same with its own type.
    return decode<ItemDelta>();
}

std::optional<TurnCompleted> MSPEvent::turnCompleted() const
{
    if (!is(method, "turn/completed"))
        return std::nullopt;
    if (parsed && parsed->turnCompleted())
        return *parsed->turnCompleted();
    return decode<TurnCompleted>();
}

std::optional<TokenUsageEvent> MSPEvent::tokenUsage() const
{
    if (!is(method, "session/tokenUsage"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    const Json &p = *object;
    TokenUsageEvent r;
    r.sessionId = jr::string(p, "sessionId");
    r.turnId = jr::string(p, "turnId");
    r.modelId = jr::string(p, "modelId");
    r.promptTokens = jr::integer(p, "promptTokens");
    r.totalTokens = jr::integer(p, "totalTokens");
    // The figures come from three levels. {"promptTokens": 100, "usage": {"outputTokens": 20},
    // "cumulative": {"promptTokens": 900}} gives a prompt of 100, an output of 20 and a cumulative
    // prompt of 900. A missing inner object leaves its own figures untouched and does not fail the
    // event.
    if (const Json *usage = jr::object(p, "usage")) {
        r.outputTokens = jr::integer(*usage, "outputTokens");
        r.cachedTokens = jr::integer(*usage, "cachedTokens");
    }
    if (const Json *cumulative = jr::object(p, "cumulative")) {
        r.cumulativePrompt = jr::integer(*cumulative, "promptTokens");
        r.cumulativeOutput = jr::integer(*cumulative, "outputTokens");
        r.cumulativeTotal = jr::integer(*cumulative, "totalTokens");
    }
    return r;
}

std::optional<ContextUsageEvent> MSPEvent::contextUsage() const
{
    if (!is(method, "session/contextUsage"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    const Json &p = *object;
    // The window, the used tokens and the pressure are passed on as the host gave them; no share
    // is worked out here.
    return ContextUsageEvent{ jr::string(p, "sessionId"), jr::integer(p, "windowTokens"), jr::integer(p, "usedTokens"),
                              jr::string(p, "pressure") };
}

std::optional<GoalUpdate> MSPEvent::goalUpdate() const
{
    if (!is(method, "session/goalChanged"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    GoalUpdate r;
    r.sessionId = jr::string(*object, "sessionId");
    // An event without a goal object still returns an update, with cleared left at its default and
    // no goal filled in. Callers must look at the update itself and not take it as proof that a
    // goal exists.
    if (const Json *goal = jr::object(*object, "goal")) {
        r.cleared = false;
        r.goal = SessionGoal{ jr::string(*goal, "objective"), jr::string(*goal, "status"),
                              jr::integer(*goal, "percentComplete"), jr::string(*goal, "currentWork"),
                              jr::string(*goal, "nextWork") };
    }
    return r;
}

std::optional<TodoUpdate> MSPEvent::todoList() const
{
    if (!is(method, "session/todoListChanged"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    // Without a usable list the whole event gives nothing, so a caller does not mistake it for a
    // list that has become empty.
    const Json *items = jr::arrayOfObjects(*object, "items");
    if (!items)
        return std::nullopt;
    TodoUpdate r;
    for (const auto &e : *items) {
        auto text = jr::string(e, "text");
        auto status = jr::string(e, "status");
        // An entry needs both text and status; activeForm may be unset. Of three entries where the
        // second has no status, the first and third are kept in their order, so positions can
        // differ from the host's list.
        if (!text || !status)
            continue;
        r.todos.append(SessionTodo{ *text, *status, jr::string(e, "activeForm") });
    }
    r.sessionId = jr::string(*object, "sessionId");
    return r;
}

std::optional<ApprovalResolved> MSPEvent::approvalResolved() const
{
    if (!is(method, "approval/resolved"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    // The approval id is the one required field, since without it the decision cannot be matched
    // to a request. The session, turn and decision may be unset.
    auto id = jr::string(*object, "approvalId");
    if (!id)
        return std::nullopt;
    return ApprovalResolved{ jr::string(*object, "sessionId"), id, jr::string(*object, "turnId"),
                             jr::string(*object, "decision") };
}

std::optional<ApprovalRequest> MSPEvent::approvalRequest() const
{
    if (!is(method, "approval/request") && !is(method, "approval/requested") && !is(method, "approval/updated"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    // The method goes along with the payload, so the parser knows which of the three accepted
    // names the event came under.
    return ApprovalRequest::parse(method, *object);
}

std::optional<UserInputPrompt> MSPEvent::userInputPrompt() const
{
    // Both names are accepted and passed on to the parser; userInput/settled is not among them and
    // has its own accessor below.
    if (!is(method, "userInput/request") && !is(method, "userInput/requested"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    return UserInputPrompt::parse(method, *object);
}

std::optional<UserInputSettled> MSPEvent::userInputSettled() const
{
    if (!is(method, "userInput/settled"))
        return std::nullopt;
    auto object = payloadObject(payload);
    if (!object)
        return std::nullopt;
    // One method leads here, so the parser gets the payload alone. It may still return nothing for
    // an object it does not accept.
    return UserInputSettled::parse(*object);
}

} // namespace corvel
