/*
 * Checks how the model prices token usage, what it keeps as the last turn's and the session's
 * spend, and how it prints tokens and costs. Usage events go in through noteSpend and noteContext,
 * and the results come out of lastTurnSpend, sessionSpend and contextMeter. The fixture loads its
 * price entries before the test body runs. Within a test one event object is changed and sent
 * again, so a field set earlier stays in force and the order of the steps matters.
 */
#include "model/ModelTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

ModelEntry priced(const QString &id, std::optional<QString> input, std::optional<QString> output, std::optional<QString> cached)
{
    ModelEntry entry;
    entry.modelId = id;
    entry.cost = ModelCost{ std::move(input), std::move(output), std::move(cached), QStringLiteral("USD") };
    return entry;
}

struct Spend : ::testing::Test
{
    Spend()
    {
        ModelEntry bare;
        bare.modelId = QStringLiteral("bare");
        f.model->setRuntimeModelEntries({ priced(QStringLiteral("m"), QStringLiteral("3"), QStringLiteral("15"), QStringLiteral("0.3")),
                                          bare, priced(QStringLiteral("odd"), QStringLiteral("3"), QStringLiteral("15$"), QStringLiteral("1")),
                                          priced(QStringLiteral("nan"), QStringLiteral("nan"), QStringLiteral("15"), QStringLiteral("0.3")),
                                          priced(QStringLiteral("inf"), QStringLiteral("3"), QStringLiteral("inf"), QStringLiteral("0.3")) });
    }
    ModelFixture f;
};

TEST_F(Spend, CostFollowsThePricesPerMillionAndNeedsAllThree)
{
    // Nothing is left uncached, as 1000 - 1500 is held at 0, so the cost is 10 * 15 / 1e6 for
    // output plus 1500 * 0.3 / 1e6 for cached tokens: 0.00015 + 0.00045 = 0.0006.
    const auto cost = f.model->spendCost(QStringLiteral("m"), 1000, 10, 1500);
    ASSERT_TRUE(cost);
    EXPECT_NEAR(*cost, 0.0006, 1e-12) << "more cached than prompt counts no uncached tokens";
    // One million uncached tokens at 3 plus one million cached at 0.3.
    EXPECT_NEAR(*f.model->spendCost(QStringLiteral("m"), 2'000'000, 0, 1'000'000), 3.3, 1e-9);
    EXPECT_FALSE(f.model->spendCost(std::nullopt, 1, 1, 0));
    EXPECT_FALSE(f.model->spendCost(QStringLiteral("missing"), 1, 1, 0));
    EXPECT_FALSE(f.model->spendCost(QStringLiteral("bare"), 1, 1, 0));
    EXPECT_FALSE(f.model->spendCost(QStringLiteral("odd"), 1, 1, 0)) << "a price must parse in full";
    // A price that is not a figure would read as "$nan" or "$inf".
    EXPECT_FALSE(f.model->spendCost(QStringLiteral("nan"), 1, 1, 0));
    EXPECT_FALSE(f.model->spendCost(QStringLiteral("inf"), 1, 1, 0));
}

TEST_F(Spend, OnlyTheVisibleChatsSessionCounts)
{
    TokenUsageEvent event;
    event.sessionId = QStringLiteral("other");
    event.modelId = QStringLiteral("m");
    event.promptTokens = 100;
    f.model->noteSpend(event);
    EXPECT_FALSE(f.model->lastTurnSpend()) << "another session, and no chat has one";

    event.sessionId = std::nullopt;
    event.outputTokens = 20;
    event.cachedTokens = 40;
    event.cumulativePrompt = 900;
    // With no session on either side the event counts. Its total is 100 + 20, and its cost is 60 *
    // 3 + 40 * 0.3 + 20 * 15 over a million, 0.000492.
    f.model->noteSpend(event);
    ASSERT_TRUE(f.model->lastTurnSpend());
    EXPECT_EQ(f.model->lastTurnSpend()->totalTokens, 120) << "prompt + output without a total";
    EXPECT_TRUE(f.model->lastTurnSpend()->costUSD);
    // The session's prompt count is the event's cumulative 900, and the cumulative output it lacks
    // reads as 0.
    EXPECT_EQ(*f.model->sessionSpend(), (TurnSpend{ QStringLiteral("m"), 900, 0, 40, 0, std::nullopt }))
            << "no cost, the event's own cached count, no summed total";

    const Uuid chat = Uuid::create();
    f.model->recordActiveChat(chat);
    f.model->noteLoadedTaskSession(QStringLiteral("mine"), chat.text());
    event.sessionId = std::nullopt;
    event.promptTokens = 7;
    f.model->noteSpend(event);
    EXPECT_EQ(f.model->lastTurnSpend()->promptTokens, 100) << "without a session id only while the chat has none";
    event.sessionId = QStringLiteral("mine");
    f.model->noteSpend(event);
    EXPECT_EQ(f.model->lastTurnSpend()->promptTokens, 7);

    // Counts near the type's end, from a host that misreports them, sum to
    // that end rather than wrap round to a negative total.
    event.promptTokens = std::numeric_limits<qint64>::max() - 5;
    event.outputTokens = 100;
    f.model->noteSpend(event);
    EXPECT_EQ(f.model->lastTurnSpend()->totalTokens, std::numeric_limits<qint64>::max());
    // The -1 makes a missing cost fail here just as a negative one would.
    EXPECT_GT(f.model->lastTurnSpend()->costUSD.value_or(-1), 0);
}

TEST_F(Spend, TheContextMeterNeedsBothCounts)
{
    ContextUsageEvent event;
    event.usedTokens = 10;
    f.model->noteContext(event);
    EXPECT_FALSE(f.model->contextMeter());
    event.windowTokens = 100;
    f.model->noteContext(event);
    EXPECT_EQ(f.model->contextMeter(), (ContextMeter{ 10, 100, QStringLiteral("unknown") }));
    // An event without a used count must not wipe the 10 stored before.
    event.usedTokens = std::nullopt;
    f.model->noteContext(event);
    EXPECT_EQ(f.model->contextMeter()->used, 10) << "kept";
}

TEST(SpendFormatting, TokensAndCosts)
{
    // The unit is chosen before rounding: 999,999 is below a million, so it becomes 999.999
    // thousands and rounds to 1000.0k.
    const std::vector<std::pair<qint64, const char *>> tokens = {
        { 999, "999" }, { 1000, "1.0k" }, { 999'999, "1000.0k" }, { 1'500'000, "1.5M" }, { -5, "-5" }, { 0, "0" },
        { 5'000'000'000'000, "5000000.0M" },
    };
    for (const auto &[count, text] : tokens)
        EXPECT_EQ(CorvelModel::formatTokens(count), QString::fromUtf8(text)) << count;
    // 0.0049 keeps four decimals, since two would show it as 0.00.
    EXPECT_EQ(CorvelModel::formatCost(0.0049), QStringLiteral("0.0049"));
    EXPECT_EQ(CorvelModel::formatCost(0.01), QStringLiteral("0.01"));
    EXPECT_EQ(CorvelModel::formatCost(1.5), QStringLiteral("1.50"));
}

} // namespace
