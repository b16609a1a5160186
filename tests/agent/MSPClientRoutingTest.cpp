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
    // Far more events than the stream holds, then the end of the output:
    // while the consumer takes events, none is lost and the stream never
    // holds more than its bound; what was read before the end still comes.
    constexpr int flood = 5000;
    FakeMuse fake(Json{ { "afterInitialized", Json::array({ { { "notify", "n/tick" }, { "params", { { "n", "${i}" } } }, { "repeat", flood } },
                                                            { { "closeStdout", true } } }) } });
    MSPClient client(fake.options());
    client.events()->setConsumerTaking(true);
    await(client.connect());

    // Nothing is taken until the stream is full and the host must wait.
    ASSERT_TRUE(eventually([&] { return client.events()->bufferedCount() == MSPClient::maxBufferedEvents; }));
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
    EXPECT_LE(mostBuffered, MSPClient::maxBufferedEvents);
    ASSERT_EQ(events.size(), flood);
    for (int i = 0; i < flood; ++i)
        ASSERT_EQ(events[i].payload, QByteArray(R"({"n":)") + QByteArray::number(i) + '}') << "event " << i;
    EXPECT_EQ(client.bufferedEventBytesForTesting(), 0);
    await(client.shutdown());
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
    // An event of method "n" whose payload makes it exactly `size` bytes.
    auto frameOfSize = [](qint64 size) {
        const QByteArray head = R"({"jsonrpc":"2.0","method":"n","params":{"k":")";
        const qint64 payloadOverhead = QByteArray(R"({"k":""})").size();
        return head + QByteArray(size - 1 - payloadOverhead, 'x') + "\"}}\n";
    };
    {
        MSPClient client(MSPClient::Options{});
        client.setBufferedEventBytesForTesting(16000000);
        await(client.feedForTesting(frameOfSize(777216)));
        EXPECT_FALSE(client.liveEventOverflowed());
        EXPECT_EQ(client.bufferedEventBytesForTesting(), 16777216);
        EXPECT_EQ(client.events()->bufferedCount(), 1);
    }
    {
        MSPClient client(MSPClient::Options{});
        client.setBufferedEventBytesForTesting(16000000);
        await(client.feedForTesting(frameOfSize(777217)));
        EXPECT_TRUE(client.liveEventOverflowed());
        EXPECT_TRUE(client.events()->isFinished());
        // Every later event is dropped at once.
        await(client.feedForTesting(frameOfSize(10)));
        EXPECT_EQ(client.events()->bufferedCount(), 0);
    }
    {
        // While the consumer takes events, an event over the budget waits
        // for the consumer to report what it took.
        MSPClient client(MSPClient::Options{});
        client.events()->setConsumerTaking(true);
        await(client.feedForTesting(frameOfSize(100)));
        client.setBufferedEventBytesForTesting(16000000);
        await(client.feedForTesting(frameOfSize(777217) + frameOfSize(10)));
        EXPECT_FALSE(client.liveEventOverflowed());
        EXPECT_EQ(client.events()->bufferedCount(), 1);
        client.didDequeueLiveEvent(*client.events()->waitNext(100));
        ASSERT_TRUE(eventually([&] { return client.events()->bufferedCount() == 2; }));
        EXPECT_EQ(client.bufferedEventBytesForTesting(), 16000000 - 100 + 777217 + 10);
        EXPECT_EQ(client.events()->waitNext(100)->payload.size(), 777217 - 1);
    }
    {
        MSPClient client(MSPClient::Options{});
        await(client.feedForTesting(frameOfSize(100)));
        client.setBufferedEventBytesForTesting(50);
        client.didDequeueLiveEvent(*client.events()->waitNext(100));
        EXPECT_EQ(client.bufferedEventBytesForTesting(), 0);
    }
}

TEST(MSPClientRouting, StderrKeepsItsLastBytes)
{
    QByteArray expected;
    for (int i = 0; i < 5000; ++i)
        expected.append(char('a' + i % 26));
    FakeMuse fake(Json{ { "start", Json::array({ { { "stderr", expected.toStdString() } } }) } });
    MSPClient client(fake.options());
    await(client.connect());
    ASSERT_TRUE(eventually([&] { return client.stderrTailForTesting().size() == 4096; }));
    EXPECT_EQ(client.stderrTailForTesting(), expected.right(4096));
    await(client.shutdown());
}
