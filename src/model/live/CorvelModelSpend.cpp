// Token spend of the last turn and of the session, and the context meter,
// for the chat on screen.

#include "model/CorvelModel.h"

#include <cmath>
#include <limits>

namespace corvel {

namespace {

// Gives none for absent text and for text that is not wholly a number, so a caller can tell a
// missing price from a price of zero.
std::optional<double> spendPrice(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->toDouble(&ok);
    // "nan" and "inf" parse, but are no price.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// Compares the optionals themselves: an event without a session matches a chat that has no loaded
// session, and an id on one side only is a mismatch.
bool CorvelModel::usageMatchesVisibleChat(const std::optional<QString> &sessionId) const
{
    const auto chat = activeChatID();
    const std::optional<QString> session = chat ? loadedTaskSession(chat->text()) : std::nullopt;
    return sessionId == session;
}

void CorvelModel::noteSpend(const TokenUsageEvent &event)
{
    if (!usageMatchesVisibleChat(event.sessionId))
        return;
    const qint64 prompt = event.promptTokens.value_or(0);
    const qint64 output = event.outputTokens.value_or(0);
    const qint64 cached = event.cachedTokens.value_or(0);
    // The counts are the host's: a sum past the type's range stops at its end.
    qint64 sum = 0;
    // Two numbers overflow only when they share a sign, so the sign of the output count tells
    // which end was passed.
    if (__builtin_add_overflow(prompt, output, &sum))
        sum = output > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    const qint64 total = event.totalTokens ? *event.totalTokens : sum;
    setLastTurnSpend(TurnSpend{ event.modelId, prompt, output, cached, total, spendCost(event.modelId, prompt, output, cached) });
    // The event carries no cumulative cached count: the latest one stands in.
    setSessionSpend(TurnSpend{ event.modelId, event.cumulativePrompt.value_or(0), event.cumulativeOutput.value_or(0), cached,
                               event.cumulativeTotal.value_or(0), std::nullopt });
}

void CorvelModel::noteContext(const ContextUsageEvent &event)
{
    if (!usageMatchesVisibleChat(event.sessionId))
        return;
    // A reading needs both numbers; a partial event leaves the meter as it was.
    if (!event.usedTokens || !event.windowTokens)
        return;
    setContextMeter(ContextMeter{ *event.usedTokens, *event.windowTokens, event.pressure.value_or(QStringLiteral("unknown")) });
}

// Prices are per million tokens. At input 3, output 15 and cached 0.3, a prompt of 1000 with 400
// cached and 200 output costs (3000 + 1800 + 120) / 1,000,000 = 0.00492.
std::optional<double> CorvelModel::spendCost(const std::optional<QString> &modelId, qint64 prompt, qint64 output,
                                             qint64 cached) const
{
    if (!modelId)
        return std::nullopt;
    for (const ModelEntry &entry : runtimeModelEntries()) {
        if (entry.modelId != *modelId)
            continue;
        if (!entry.cost)
            return std::nullopt;
        const auto input = spendPrice(entry.cost->input);
        const auto out = spendPrice(entry.cost->output);
        const auto cache = spendPrice(entry.cost->cached);
        // One unreadable price voids the whole cost, even if its token count is zero.
        if (!input || !out || !cache)
            return std::nullopt;
        // Cached tokens are part of the prompt and leave it before the input price applies; the
        // floor keeps a cached count above the prompt from giving a negative charge.
        const double uncached = std::max(double(prompt) - double(cached), 0.0);
        return (*out * double(output) + *input * uncached + *cache * double(cached)) / 1'000'000.0;
    }
    return std::nullopt;
}

QString CorvelModel::formatTokens(qint64 count)
{
    if (count < 1000)
        return QString::number(count);
    if (count < 1'000'000)
        return QString::asprintf("%.1fk", double(count) / 1000.0);
    return QString::asprintf("%.1fM", double(count) / 1'000'000.0);
}

QString CorvelModel::formatCost(double cost)
{
    // Below one cent two decimals would hide the amount: 0.0042 prints as "0.0042", 1.5 as "1.50".
    return cost < 0.01 ? QString::asprintf("%.4f", cost) : QString::asprintf("%.2f", cost);
}

} // namespace corvel
