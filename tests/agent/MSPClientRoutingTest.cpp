#include "FakeMuse.h"

#include "agent/MSPClient.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

Json notification(const char *method, Json params)
{
    return { { "notify", method }, { "params", std::move(params) } };
}

// Every event until the stream ends, or until none comes for a while, or
// until `count` have come.
QList<MSPEvent> drainEvents(MSPClient &client, int idleMs = 3000, qsizetype count = -1)
{
    QList<MSPEvent> out;
    while (count < 0 || out.size() < count) {
        auto e = client.events()->waitNext(idleMs);
        if (!e)
            break;
        client.didDequeueLiveEvent(*e);
        out.append(*e);
    }
    return out;
}

// A notification that counts `bytes` against the budget of undelivered
// events: its method "n" and its payload {"k":"x..."}.
Json eventOfBytes(qint64 bytes)
{
    return notification("n", { { "k", std::string(size_t(bytes - 9), 'x') } });
}

QString qrt(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(MSPClientRouting, HostRequestsAreAnsweredAndBecomeEvents)
{
    FakeMuse fake(Json{ { "afterInitialized",
                          Json::array({
                              { { "request", "approval/request" }, { "id", 7 }, { "params", { { "approvalId", "a1" }, { "toolName", "shell" } } } },
                              { { "request", "userInput/request" }, { "id", 8 }, { "params", { { "userInputId", "u1" } } } },
                              { { "request", "host/ping" }, { "id", "abc" } },
                              { { "send", { { "jsonrpc", "2.0" }, { "method", "n/none" } } } },
                              notification("n/array", Json::array({ 1, 2 })),
                              notification("n/string", "text"),
                              notification("n/null", nullptr),
                          }) } });
    MSPClient client(fake.options());
    await(client.connect());
    const QList<MSPEvent> events = drainEvents(client, 3000, 7);
    ASSERT_EQ(events.size(), 7);
    EXPECT_EQ(events[0].method, qrt("approval/request"));
    EXPECT_EQ(events[0].payload, R"({"approvalId":"a1","toolName":"shell"})");
    ASSERT_TRUE(events[0].approvalRequest());
    EXPECT_EQ(events[0].approvalRequest()->toolName, qrt("shell"));
    EXPECT_EQ(events[1].userInputPrompt()->userInputId, qrt("u1"));
    EXPECT_EQ(events[2].method, qrt("host/ping"));
    EXPECT_EQ(events[2].payload, "{}");
    EXPECT_EQ(events[3].payload, "{}");
    EXPECT_FALSE(events[3].parsed);
    EXPECT_EQ(events[4].payload, "[1,2]");
    EXPECT_FALSE(events[4].parsed);
    EXPECT_EQ(events[5].payload, "{}");
    EXPECT_EQ(events[6].payload, "{}");

    ASSERT_TRUE(eventually([&] { return fake.log().filter(QStringLiteral("answer ")).size() == 3; }));
    await(client.shutdown());
    QList<Json> answers;
    for (const Json &m : fake.receivedMessages())
        if (!m.contains("method"))
            answers.append(m);
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(json::encode(answers[0]), R"({"jsonrpc":"2.0","result":{},"id":7})");
    EXPECT_EQ(json::encode(answers[1]), R"({"jsonrpc":"2.0","result":{},"id":8})");
    EXPECT_EQ(json::encode(answers[2]),
              R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"method not found: host\/ping"},"id":"abc"})");
}

TEST(MSPClientRouting, BadInputNeverCostsTheFramesThatFollow)
{
    FakeMuse fake(Json{
        { "afterInitialized",
          Json::array({
              { { "raw", "this is not json\n" } },
              { { "hex", "7b2261223a22ff227d0a" } },                 // {"a":"\xff"} : invalid UTF-8
              { { "raw", "[1,2,3]\n" } },                           // an array, not a message
              { { "raw", "{\"jsonrpc\":\"2.0\",\"method\":5}\n" } }, // method of the wrong type
              { { "raw", "{\"jsonrpc\":\"2.0\",\"id\":999,\"result\":{}}\n" } }, // answer to an unknown id
              { { "raw", "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"result\":{}}\n" } },
              { { "fill", "x" }, { "count", 10485761 } }, { { "raw", "\n" } }, // one byte too long, terminated
              { { "fill", "y" }, { "count", 10485763 } },                     // overrun without terminator...
              { { "raw", "yyy\r\n" } },                                       // ...discarded up to here
              { { "raw", "\r\n\n" } },
              notification("after/bad", { { "ok", true } }),
          }) } });
    MSPClient client(fake.options());
    await(client.connect());
    // Twenty megabytes of bad lines come first; under a sanitizer on a busy
    // machine reading them can take longer than an idle pause.
    const QList<MSPEvent> events = drainEvents(client, 30000, 1);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].method, qrt("after/bad"));
    EXPECT_EQ(events[0].payload, R"({"ok":true})");
    EXPECT_EQ(client.events()->bufferedCount(), 0); // nothing of the bad input became an event
    // The client still answers and is not considered dead.
    EXPECT_EQ(await(client.modelList()).models.size(), 2);
    EXPECT_FALSE(client.isTransportDead());
    EXPECT_FALSE(client.liveEventOverflowed());
    await(client.shutdown());
}

TEST(MSPClientRouting, EndOfOutputDeliversEverythingReadBeforeIt)
{
    // The host's last words (the turn's final item and its completion) come
    // right before it closes its output, while nobody is reading the stream.
    Json steps = Json::array();
    for (int i = 0; i < 40; ++i)
        steps.push_back(notification("item/delta", { { "itemId", "i" }, { "field", "text" }, { "delta", std::to_string(i) } }));
    steps.push_back(notification("item/completed", { { "item", { { "itemId", "i" }, { "kind", "agentMessage" } } } }));
    steps.push_back(notification("turn/completed", { { "turnId", "t" }, { "terminal", "completed" } }));
    steps.push_back({ { "closeStdout", true } });
    FakeMuse fake(Json{ { "on", { { "model/list", { { "noReply", true }, { "after", steps } } } } } });
    MSPClient client(fake.options(30));
    await(client.connect());

    auto error = failure<MSPClientError>(client.modelList());
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::transport(qrt("host stdout closed")));
    EXPECT_TRUE(client.isTransportDead());
    ASSERT_TRUE(client.events()->isFinished());

    const QList<MSPEvent> events = drainEvents(client);
    ASSERT_EQ(events.size(), 42);
    EXPECT_EQ(events.back().turnCompleted()->turnId, qrt("t"));
    EXPECT_FALSE(client.liveEventOverflowed());

    // A new request after the end is refused before sending.
    auto notSent = failure<MSPRequestNotSent>(client.turnStartReportingDispatch(qrt("c"), qrt("s"), qrt("d"), qrt("t")));
    ASSERT_TRUE(notSent);
    EXPECT_TRUE(*notSent->underlyingClientError() == MSPClientError::transport(qrt("host stdout closed")));
    await(client.shutdown());
}

TEST(MSPClientRouting, UnreadEventsOverflowTheStreamByCount)
{
    FakeMuse fake(Json{ { "afterInitialized", Json::array({ { { "notify", "n/tick" }, { "repeat", 300 } } }) } });
    MSPClient client(fake.options());
    await(client.connect());
    ASSERT_TRUE(eventually([&] { return client.liveEventOverflowed(); }));
    const QList<MSPEvent> events = drainEvents(client);
    EXPECT_EQ(events.size(), MSPClient::maxBufferedEvents);
    EXPECT_TRUE(client.events()->isFinished());
    // The client itself goes on: requests still work.
    EXPECT_EQ(await(client.modelList()).models.size(), 2);
    await(client.shutdown());
}

TEST(MSPClientRouting, AFloodHoldsTheHostBackWhileTheConsumerTakesEvents)
{
    // Far more events than the stream holds, by count or by bytes, then the
    // end of the output: while the consumer takes events, none is lost and
    // the stream never holds more than its bound; what was read before the
    // end still comes. Last comes an event as large as the whole byte
    // budget: it fits only once every event before it was reported taken,
    // so a byte of the budget kept for an event long gone holds it back for good.
    const std::string pad(80, 'x');
    const struct
    {
        const char *name;
        int flood;
        bool padded;
        qint64 byteBudget;
        qsizetype mostBuffered;
    } cases[] = {
        { "by count", 5000, false, 65536, MSPClient::maxBufferedEvents },
        // Events of 102 to 104 bytes (method and payload): nine fit.
        { "by bytes", 300, true, 1000, 9 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto paramsOf = [&](Json n) {
            Json params = { { "n", std::move(n) } };
            if (c.padded)
                params["pad"] = pad;
            return params;
        };
        FakeMuse fake(Json{ { "afterInitialized",
                              Json::array({ { { "notify", "n/tick" }, { "params", paramsOf("${i}") }, { "repeat", c.flood } },
                                            eventOfBytes(c.byteBudget), { { "closeStdout", true } } }) } });
        MSPClient::Options options = fake.options();
        options.bufferedEventBytesLimit = c.byteBudget;
        MSPClient client(options);
        client.events()->setConsumerTaking(true);
        await(client.connect());

        // Nothing is taken until the stream is full and the host must wait.
        ASSERT_TRUE(eventually([&] { return client.events()->bufferedCount() >= c.mostBuffered; }));
        QList<MSPEvent> events;
        qsizetype mostBuffered = 0;
        bool ended = false;
        while (!ended) {
            mostBuffered = std::max(mostBuffered, client.events()->bufferedCount());
            auto e = client.events()->waitNext(30000, &ended);
            if (!e)
                break;
            client.didDequeueLiveEvent(*e);
            events.append(*e);
        }
        EXPECT_TRUE(ended);
        EXPECT_FALSE(client.liveEventOverflowed());
        EXPECT_LE(mostBuffered, c.mostBuffered);
        ASSERT_EQ(events.size(), c.flood + 1);
        for (int i = 0; i < c.flood; ++i)
            ASSERT_EQ(events[i].payload, json::encodeBytes(paramsOf(i))) << "event " << i;
        EXPECT_EQ(events.back().payload.size(), c.byteBudget - 1);
        await(client.shutdown());
    }
}

TEST(MSPClientRouting, AConsumerThatStopsTakingWhileTheHostIsHeldBackOverflowsTheStream)
{
    FakeMuse fake(Json{ { "afterInitialized", Json::array({ { { "notify", "n/tick" }, { "repeat", 2000 } } }) } });
    MSPClient client(fake.options());
    client.events()->setConsumerTaking(true);
    await(client.connect());
    ASSERT_TRUE(eventually([&] { return client.events()->bufferedCount() == MSPClient::maxBufferedEvents; }));
    EXPECT_FALSE(client.liveEventOverflowed());

    // As while an event waits for secrets: the host is no longer held back.
    client.events()->setConsumerTaking(false);
    ASSERT_TRUE(eventually([&] { return client.liveEventOverflowed(); }));
    EXPECT_EQ(drainEvents(client).size(), MSPClient::maxBufferedEvents);
    EXPECT_TRUE(client.events()->isFinished());
    // The host's further output is read and dropped: requests still work.
    EXPECT_EQ(await(client.modelList()).models.size(), 2);
    await(client.shutdown());
}

TEST(MSPClientRouting, UndeliveredBytesAreBounded)
{
    constexpr qint64 budget = 1000;
    auto clientFor = [](const FakeMuse &fake) {
        MSPClient::Options options = fake.options();
        options.bufferedEventBytesLimit = budget;
        return std::make_unique<MSPClient>(options);
    };
    // Nobody takes events: what does not fit ends the stream.
    const struct
    {
        const char *name;
        QList<qint64> sizes;
        bool overflows;
        qsizetype delivered;
    } cases[] = {
        { "exactly the budget", { 100, 900 }, false, 2 },
        { "a byte over it, and an event after that", { 100, 901, 10 }, true, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json steps = Json::array();
        for (const qint64 size : c.sizes)
            steps.push_back(eventOfBytes(size));
        FakeMuse fake(Json{ { "afterInitialized", steps } });
        auto client = clientFor(fake);
        await(client->connect());
        // The answer comes after every event the host wrote before it.
        await(client->modelList());
        EXPECT_EQ(client->liveEventOverflowed(), c.overflows);
        EXPECT_EQ(client->events()->isFinished(), c.overflows);
        EXPECT_EQ(client->events()->bufferedCount(), c.delivered);
        EXPECT_EQ(drainEvents(*client, 3000, c.delivered).size(), c.delivered);
        await(client->shutdown());
    }
    {
        SCOPED_TRACE("an event reported twice");
        // Further reports of the same event give back nothing more: the
        // budget never grows past itself.
        FakeMuse fake(Json{ { "afterInitialized", Json::array({ eventOfBytes(100) }) },
                            { "on", { { "model/list", { { "before", Json::array({ eventOfBytes(budget + 1) }) } } } } } });
        auto client = clientFor(fake);
        await(client->connect());
        const std::optional<MSPEvent> first = client->events()->waitNext(10000);
        ASSERT_TRUE(first);
        client->didDequeueLiveEvent(*first);
        client->didDequeueLiveEvent(*first);
        client->didDequeueLiveEvent(*first);
        await(client->modelList());
        EXPECT_TRUE(client->liveEventOverflowed());
        EXPECT_EQ(client->events()->bufferedCount(), 0);
        await(client->shutdown());
    }
}
