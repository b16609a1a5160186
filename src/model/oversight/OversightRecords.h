#pragma once

#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QString>

#include <optional>

namespace corvel {

// One file the agent or a subagent touched in the running turn.
struct AgentFileTouch
{
    enum class Kind { read, write };

    Uuid id = Uuid::create();
    QString file;
    QString agentID;
    QString agentLabel;
    Kind kind = Kind::read;
    Date date;

    friend bool operator==(const AgentFileTouch &, const AgentFileTouch &) = default;
};

// A fetched subagent result.
struct AgentResultView
{
    QString agentID;
    QString summary;
    std::optional<QString> text;

    friend bool operator==(const AgentResultView &, const AgentResultView &) = default;
};

// Context-window use of the agent session.
struct ContextMeter
{
    qint64 used = 0;
    qint64 window = 0;
    QString pressure;

    friend bool operator==(const ContextMeter &, const ContextMeter &) = default;
};

// A subagent seen in a turn's item events.
struct ObservedAgent
{
    QString id;
    std::optional<QString> turnId;
    QString status;
    QString label;
    Date updatedAt;
    // The host session the child runs in, which may be another chat's than
    // the live turn's: the host takes a child's controls only under it.
    std::optional<QString> sessionId;

    friend bool operator==(const ObservedAgent &, const ObservedAgent &) = default;
};

// One activity row of a turn.
struct ThoughtRow
{
    enum class Outcome { running, succeeded, failed, cancelled, interrupted, unknown };

    QString id;
    QString turnId;
    QString label;
    std::optional<QString> detail;
    Date startedAt;
    std::optional<qint64> durationMs;
    bool done = false;
    Outcome outcome = Outcome::running;
    std::optional<Uuid> threadID;

    friend bool operator==(const ThoughtRow &, const ThoughtRow &) = default;
};

// Tokens and cost of a turn or of a whole session.
struct TurnSpend
{
    std::optional<QString> modelId;
    qint64 promptTokens = 0;
    qint64 outputTokens = 0;
    qint64 cachedTokens = 0;
    qint64 totalTokens = 0;
    std::optional<double> costUSD;

    friend bool operator==(const TurnSpend &, const TurnSpend &) = default;
};

} // namespace corvel
