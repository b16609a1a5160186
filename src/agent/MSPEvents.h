#pragma once

// What the host says on its own initiative: every notification and host
// request reaches the application as one MSPEvent. Turn and item events are
// parsed once while routing; every other record is read from the payload by
// its accessor, and an accessor never fails: the wrong method or a payload
// it cannot read gives nothing.

#include "agent/MSPModels.h"
#include "core/json/Json.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <variant>

namespace corvel {

// ---- Turn and item events --------------------------------------------------

struct TurnStartedEvent
{
    std::optional<QString> sessionId;
    std::optional<QString> turnId;

    static TurnStartedEvent read(const Json &params);
    friend bool operator==(const TurnStartedEvent &, const TurnStartedEvent &) = default;
};

struct LiveItem
{
    std::optional<QString> itemId;
    std::optional<QString> kind;
    std::optional<QString> turnId;
    std::optional<QString> sessionId; // from the params, not the item
    std::optional<QString> status;
    std::optional<qint64> revision;
    std::optional<QString> text;
    std::optional<QString> tool;
    std::optional<QString> args;
    std::optional<QString> visibleOutput;
    std::optional<QString> recordedAt;
    std::optional<QString> subagentId;
    std::optional<QString> fallbackText;

    // Absent when the params hold no "item" object.
    static std::optional<LiveItem> read(const Json &params);
    friend bool operator==(const LiveItem &, const LiveItem &) = default;
};

// The typed JSON forms below are strict where the params readers are lenient:
// a key of the wrong type fails the whole decoding (Json -> record throws
// DecodingError).
struct ItemDelta
{
    std::optional<QString> sessionId;
    std::optional<QString> itemId;
    std::optional<QString> field;
    std::optional<QString> delta;

    static ItemDelta read(const Json &params);
    static ItemDelta decode(const Json &typed);
    Json toJson() const;
    friend bool operator==(const ItemDelta &, const ItemDelta &) = default;
};

struct TurnFailure
{
    std::optional<QString> kind;
    std::optional<QString> message;
    std::optional<bool> retryable;

    TurnFailure() = default;
    TurnFailure(std::optional<QString> k, std::optional<QString> m, std::optional<bool> r)
        : kind(std::move(k)), message(std::move(m)), retryable(r) { }

    bool isAuthRequired() const { return kind && *kind == QLatin1String("authRequired"); }
    static TurnFailure decode(const Json &typed);
    Json toJson() const;
    friend bool operator==(const TurnFailure &, const TurnFailure &) = default;
};

struct TurnCompleted
{
    std::optional<QString> sessionId;
    std::optional<QString> turnId;
    std::optional<QString> terminal;
    std::optional<qint64> durationMs;
    std::optional<QString> reason;
    std::optional<TurnFailure> error;

    static TurnCompleted read(const Json &params);
    static TurnCompleted decode(const Json &typed);
    Json toJson() const;
    friend bool operator==(const TurnCompleted &, const TurnCompleted &) = default;
};

// ---- Session status events -------------------------------------------------

struct TokenUsageEvent
{
    std::optional<QString> sessionId;
    std::optional<QString> turnId;
    std::optional<QString> modelId;
    std::optional<qint64> promptTokens;
    std::optional<qint64> totalTokens;
    std::optional<qint64> outputTokens;
    std::optional<qint64> cachedTokens;
    std::optional<qint64> cumulativePrompt;
    std::optional<qint64> cumulativeOutput;
    std::optional<qint64> cumulativeTotal;
    friend bool operator==(const TokenUsageEvent &, const TokenUsageEvent &) = default;
};

struct ContextUsageEvent
{
    std::optional<QString> sessionId;
    std::optional<qint64> windowTokens;
    std::optional<qint64> usedTokens;
    std::optional<QString> pressure;
    friend bool operator==(const ContextUsageEvent &, const ContextUsageEvent &) = default;
};

struct SessionGoal
{
    std::optional<QString> objective;
    std::optional<QString> status;
    std::optional<qint64> percentComplete;
    std::optional<QString> currentWork;
    std::optional<QString> nextWork;
    friend bool operator==(const SessionGoal &, const SessionGoal &) = default;
};

struct GoalUpdate
{
    std::optional<QString> sessionId;
    bool cleared = true; // exactly when goal is absent
    std::optional<SessionGoal> goal;
    friend bool operator==(const GoalUpdate &, const GoalUpdate &) = default;
};

struct SessionTodo
{
    QString text;
    QString status;
    std::optional<QString> activeForm;
    friend bool operator==(const SessionTodo &, const SessionTodo &) = default;
};

struct TodoUpdate
{
    std::optional<QString> sessionId;
    QList<SessionTodo> todos;
    friend bool operator==(const TodoUpdate &, const TodoUpdate &) = default;
};

struct ApprovalResolved
{
    std::optional<QString> sessionId;
    std::optional<QString> approvalId;
    std::optional<QString> turnId;
    std::optional<QString> decision;
    friend bool operator==(const ApprovalResolved &, const ApprovalResolved &) = default;
};

// ---- The envelope ----------------------------------------------------------

class ParsedLiveEvent
{
public:
    using Value = std::variant<LiveItem, ItemDelta, TurnStartedEvent, TurnCompleted>;

    explicit ParsedLiveEvent(Value value) : m_value(std::move(value)) { }

    // Pre-parses the turn and item methods; nothing for any other method, and
    // nothing for an item method whose params hold no "item" object.
    static std::optional<ParsedLiveEvent> parse(const QString &method, const Json &params);

    const Value &value() const { return m_value; }
    const LiveItem *item() const { return std::get_if<LiveItem>(&m_value); }
    const ItemDelta *delta() const { return std::get_if<ItemDelta>(&m_value); }
    const TurnStartedEvent *turnStarted() const { return std::get_if<TurnStartedEvent>(&m_value); }
    const TurnCompleted *turnCompleted() const { return std::get_if<TurnCompleted>(&m_value); }

    friend bool operator==(const ParsedLiveEvent &, const ParsedLiveEvent &) = default;

private:
    Value m_value;
};

class MSPEvent
{
public:
    MSPEvent() = default;
    MSPEvent(QString method, QByteArray payload, std::optional<ParsedLiveEvent> parsed = std::nullopt)
        : method(std::move(method)), payload(std::move(payload)), parsed(std::move(parsed)) { }

    // The method exactly as received.
    QString method;
    // The params as compact JSON text (UTF-8); "{}" when they were not an object or array.
    QByteArray payload;
    std::optional<ParsedLiveEvent> parsed;

    // The event of a frame naming a method, which MSPFrameDecoder::decodeJSON()
    // read as message: the payload is the compact text of its "params" when
    // they are an object or an array, else "{}"; live events are parsed here,
    // once.
    static MSPEvent fromMessage(QString method, const Json &message, QByteArrayView frame);

    // Equal method and payload; the pre-parsed form takes no part.
    friend bool operator==(const MSPEvent &a, const MSPEvent &b)
    {
        return a.method == b.method && a.payload == b.payload;
    }

    // The payload through a record's typed JSON form (T::decode), or nothing.
    template<typename T>
    std::optional<T> decode() const
    {
        try {
            return T::decode(json::parse(payload));
        } catch (...) {
            return std::nullopt;
        }
    }

    std::optional<TurnStartedEvent> turnStarted() const;
    std::optional<TurnCompleted> turnCompleted() const;
    std::optional<LiveItem> liveItem() const;
    std::optional<ItemDelta> itemDelta() const;

    std::optional<TokenUsageEvent> tokenUsage() const;
    std::optional<ContextUsageEvent> contextUsage() const;
    std::optional<GoalUpdate> goalUpdate() const;
    std::optional<TodoUpdate> todoList() const;
    std::optional<ApprovalResolved> approvalResolved() const;

    std::optional<ApprovalRequest> approvalRequest() const;
    std::optional<UserInputPrompt> userInputPrompt() const;
    std::optional<UserInputSettled> userInputSettled() const;

    static std::optional<LiveItem> liveItem(const Json &params) { return LiveItem::read(params); }
};

} // namespace corvel
