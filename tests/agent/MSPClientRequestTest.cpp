#include "FakeMuse.h"

#include "agent/MSPClient.h"
#include "agent/MSPFrame.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <atomic>
#include <future>
#include <utility>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

QString qr(const char *s)
{
    return QString::fromUtf8(s);
}

Json reactions(std::initializer_list<Json> list)
{
    Json out = Json::array();
    for (const Json &j : list)
        out.push_back(j);
    return out;
}

const Json kSilence = { { "noReply", true } };

// Sends the answer to an earlier request before the fake's own answer.
Json lateAnswerTo(int id)
{
    return { { "before", Json::array({ { { "send", { { "jsonrpc", "2.0" }, { "id", id }, { "result", Json::object() } } } } }) } };
}

// What the client writes to this process's standard error, with its debug
// lines on, while `run` runs. Standard error goes to a file meanwhile, and
// comes back even when `run` throws.
QString debugLinesWhile(const std::function<void()> &run)
{
    TempDir dir;
    const QString errPath = dir.file(QStringLiteral("stderr.txt"));
    struct Redirect
    {
        int saved = ::dup(STDERR_FILENO);
        explicit Redirect(const QString &path)
        {
            const int file = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, STDERR_FILENO);
            ::close(file);
            qputenv("CORVEL_MSP_DEBUG", "");
        }
        ~Redirect()
        {
            qunsetenv("CORVEL_MSP_DEBUG");
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
        }
    };
    {
        Redirect redirect(errPath);
        run();
    }
    return QString::fromUtf8(readFile(errPath));
}

} // namespace

TEST(MSPClientRequest, TimeOutsAreCountedAndLateAnswersDropped)
{
    // model/list: three silences, then the answer to request 2 arrives late
    // together with a proper answer, then an error answer.
    FakeMuse fake(Json{ { "on", { { "model/list", reactions({ kSilence, kSilence, kSilence, lateAnswerTo(2),
                                                                 { { "error", { { "code", -1 }, { "message", "no" } } } } }) } } } });
    ManualClock clock;
    MSPClient client(fake.options(30), clock);
    await(client.connect());

    for (int i = 0; i < 3; ++i) {
        auto pending = client.modelList(std::nullopt, 5.0);
        ASSERT_TRUE(eventually([&] { return fake.log().filter(QStringLiteral("recv model/list")).size() == i + 1; }));
        clock.advance(std::chrono::milliseconds(4900));
        EXPECT_FALSE(pending.isFinished());
        clock.advance(std::chrono::milliseconds(100));
        auto error = failure<MSPClientError>(pending);
        ASSERT_TRUE(error);
        EXPECT_TRUE(*error == MSPClientError::timedOut(qr("model/list")));
    }
    EXPECT_EQ(client.consecutiveTimeouts(), 3);

    // The late answer to request 2 matches nothing and changes nothing; the
    // proper answer resets the count.
    EXPECT_EQ(await(client.modelList()).models.size(), 2);
    EXPECT_EQ(client.consecutiveTimeouts(), 0);

    // An error answer resets it too; the default time-out applies.
    auto pending = client.modelList();
    ASSERT_TRUE(eventually([&] { return fake.log().filter(QStringLiteral("recv model/list")).size() == 5; }));
    auto error = failure<MSPClientError>(pending);
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::serverError(-1, qr("no")));
    EXPECT_EQ(clock.pendingCount(), 0u); // every time-out was cancelled once settled
    await(client.shutdown());
}

TEST(MSPClientRequest, AnAnswerWaitingUnreadWhenItsTimeOutFallsDueStillCounts)
{
    // A process that was stopped (a laptop asleep) wakes with a time-out
    // overdue and the host's answer waiting in the pipe. Here the reader is
    // kept from the pipe by a waiter of the first request that holds it, and
    // the second request's answer lands meanwhile.
    TempDir dir;
    const QString written = dir.file(QStringLiteral("second-answer-written"));
    const Json slowFirst = { { "before", Json::array({ { { "send", { { "jsonrpc", "2.0" }, { "id", 2 },
                                                                     { "result", Json::object() } } } },
                                                       { { "sleep", 0.3 } } }) },
                             { "after", Json::array({ { { "spawn", Json::array({ "/bin/sh", "-c",
                                                                                 "touch \"$0\"",
                                                                                 written.toStdString() }) },
                                                        { "wait", true } } }) } };
    FakeMuse fake(Json{ { "on", { { "model/list", reactions({ kSilence, slowFirst }) } } } });
    ManualClock clock;
    MSPClient client(fake.options(30), clock);
    await(client.connect());

    // Let go on every way out, so that a failed check cannot leave the
    // reader held while the client waits for it to end.
    struct Release
    {
        std::promise<void> promise;
        std::shared_future<void> released = promise.get_future().share();
        bool done = false;
        void now()
        {
            if (!std::exchange(done, true))
                promise.set_value();
        }
        ~Release() { now(); }
    } release;
    std::shared_future<void> released = release.released;
    std::atomic<bool> holding{ false };
    auto first = client.modelList(std::nullopt, 60.0)
                         .then(QtFuture::Launch::Sync, [&holding, released](QFuture<ModelList>) {
                             holding = true;
                             released.wait();
                         });
    auto second = client.modelList(std::nullopt, 5.0);
    ASSERT_TRUE(eventually([&] { return holding.load() && QFileInfo::exists(written); }));
    clock.advance(std::chrono::seconds(6));
    release.now();

    EXPECT_EQ(await(second).models.size(), 2);
    EXPECT_EQ(client.consecutiveTimeouts(), 0);
    first.waitForFinished();
    await(client.shutdown());
}

TEST(MSPClientRequest, ResultShapes)
{
    struct Case
    {
        const char *response; // the fields after "id"
        std::optional<MSPClientError> error;
    };
    const Case cases[] = {
        { R"("result":{"models":[{"modelId":"m"}]})", std::nullopt },
        { R"("result":true)", std::nullopt },
        { R"("result":[1])", std::nullopt },
        { R"("result":null)", std::nullopt },
        { R"("result":{},"error":{"code":3,"message":"both"})", MSPClientError::serverError(3, qr("both")) },
        { R"("error":"not an object","result":{})", std::nullopt },
        { R"("jsonrpc":"2.0")", MSPClientError::transport(qr("malformed response for id 2")) },
    };
    for (const auto &c : cases) {
        const std::string raw = std::string(R"({"jsonrpc":"2.0","id":2,)") + c.response + "}\n";
        FakeMuse fake(Json{ { "on", { { "model/list", { { "noReply", true }, { "after", Json::array({ { { "raw", raw } } }) } } } } } });
        MSPClient client(fake.options());
        await(client.connect());
        auto result = client.modelList();
        if (c.error) {
            auto error = failure<MSPClientError>(result);
            ASSERT_TRUE(error) << c.response;
            EXPECT_TRUE(*error == *c.error) << c.response << " gave " << error->description().toStdString();
        } else {
            EXPECT_NO_THROW(await(result)) << c.response;
        }
        await(client.shutdown());
    }
    EXPECT_EQ(MSPClient::decodeResult("true"), Json({ { "_value", true } }));
    EXPECT_EQ(MSPClient::decodeResult("[1]"), Json({ { "_value", Json::array({ 1 }) } }));
    EXPECT_EQ(MSPClient::decodeResult("{\"a\":1}"), Json({ { "a", 1 } }));
    EXPECT_EQ(MSPClient::decodeResult("nope"), std::nullopt);
}

TEST(MSPClientRequest, OutboundSizeLimit)
{
    FakeMuse fake;
    // Writing and parsing a ten-megabyte frame can outlast the request
    // time-out on a loaded machine: the time-out is not what this checks, so
    // its clock stands still and only the await bounds the wait. Each frame
    // costs seconds of processor time under the sanitizers (the host parses
    // and logs it, the client encodes the refused one too), and every wait
    // from the first frame on queues behind that work: at load 50 it took a
    // minute, so each is bounded at five minutes.
    constexpr double bigFrameBound = 300;
    ManualClock clock;
    MSPClient client(fake.options(), clock);
    await(client.connect());
    // The request text for a turn whose text is `size` bytes, under id `id`.
    auto envelopeSize = [](qint64 id, qint64 textSize) {
        Json env = { { "jsonrpc", "2.0" }, { "id", id }, { "method", "turn/start" },
                     { "params", { { "commandId", "c" }, { "sessionId", "s" }, { "displayText", "d" },
                                   { "input", Json::array({ { { "type", "text" }, { "text", std::string(size_t(textSize), 'x') } } }) } } } };
        return qint64(json::encode(env).size());
    };
    const qint64 limit = MSPFrameDecoder::maxFrameBytes;
    const qint64 atLimit = limit - envelopeSize(2, 0);
    TurnAck ack = await(client.turnStart(qr("c"), qr("s"), qr("d"), QString(atLimit, QLatin1Char('x'))), bigFrameBound);
    EXPECT_EQ(ack.turnId, qr("turn-2"));

    const qint64 over = limit + 1 - envelopeSize(3, 0);
    auto notSent = failure<MSPRequestNotSent>(
        client.turnStartReportingDispatch(qr("c"), qr("s"), qr("d"), QString(over, QLatin1Char('x'))), bigFrameBound);
    ASSERT_TRUE(notSent);
    EXPECT_TRUE(*notSent->underlyingClientError() == MSPClientError::frameTooLarge(limit + 1, limit));
    // The refused request used id 3: the next one is 4.
    await(client.modelList(), bigFrameBound);
    await(client.shutdown(), bigFrameBound);
    const QList<Json> sent = fake.receivedMessages();
    EXPECT_EQ(sent.back()["id"], 4);
    EXPECT_EQ(sent.back()["method"], "model/list");
}

TEST(MSPClientRequest, AWriteThatFailsBeforeAnyByteReachedTheHostIsNotSent)
{
    // The host stops reading but keeps its output open: the writer accepts
    // the request, and the pipe refuses its first byte. Nothing reached the
    // host, so the caller that asks learns the request was not sent (and
    // may give back what it consumed for it); the others get the host loss.
    FakeMuse fake(Json{ { "afterInitialized", Json::array({ { { "closeStdin", true } } }) }, { "onStdinEOF", "ignore" } });
    MSPClient::Options options = fake.options(30);
    // It will not end at the end of its input: no need to wait long for that.
    options.shutdownPhaseSeconds = 0.2;
    MSPClient client(options);
    await(client.connect());
    ASSERT_TRUE(eventually([&] { return fake.log().contains(QStringLiteral("stdin-closed")); }));
    auto expectWriteFailure = [](const MSPClientError &e) {
        EXPECT_EQ(e.kind(), MSPClientError::Kind::transport);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("write failed: "))) << e.message().toStdString();
        EXPECT_TRUE(e.isHostLoss());
    };
    auto notSent = failure<MSPRequestNotSent>(client.turnStartReportingDispatch(qr("c"), qr("s"), qr("d"), qr("t")));
    ASSERT_TRUE(notSent);
    ASSERT_TRUE(notSent->underlyingClientError());
    expectWriteFailure(*notSent->underlyingClientError());
    try {
        await(client.turnStart(qr("c"), qr("s"), qr("d"), qr("t")));
        FAIL() << "the request succeeded";
    } catch (const MSPClientError &e) {
        expectWriteFailure(e);
    }
    EXPECT_FALSE(client.isTransportDead());
    await(client.shutdown());
}

TEST(MSPClientRequest, DebugLinesGoToStandardError)
{
    // The host's standard error comes before it answers the greeting, so it
    // has been read before the end of the output is.
    FakeMuse fake(Json{ { "start", Json::array({ { { "stderr", "boom" } } }) },
                        { "on", { { "model/list", { { "after", Json::array({ { { "fill", "z" }, { "count", 10485761 } },
                                                                             { { "raw", "\n" } },
                                                                             { { "closeStdout", true } } }) } } } } } });
    const QString err = debugLinesWhile([&] {
        MSPClient client(fake.options());
        await(client.connect());
        await(client.modelList());
        EXPECT_TRUE(eventually([&] { return client.isTransportDead(); }));
        await(client.shutdown());
    });
    EXPECT_TRUE(err.contains(QStringLiteral("send:initialize:1\n"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("send:model/list:2\n")));
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("route:\\d+B\n"))));
    EXPECT_TRUE(err.contains(QStringLiteral("frame-error:frameTooLarge(10485761)\n")));
    EXPECT_TRUE(err.contains(QStringLiteral("host-eof: stderr tail follows (4B)\nboom\nhost-eof: end\n")));
}

TEST(MSPClientRequest, TheEndOfOutputReportShowsTheLastOfTheHostsStandardError)
{
    // A host that says more on its standard error than the report keeps:
    // the report shows the end of it, where a dying host's last words are.
    QByteArray written;
    for (int i = 0; i < 5000; ++i)
        written.append(char('a' + i % 26));
    FakeMuse fake(Json{ { "start", Json::array({ { { "stderr", written.toStdString() } } }) },
                        { "afterInitialized", Json::array({ { { "closeStdout", true } } }) } });
    const QString err = debugLinesWhile([&] {
        MSPClient client(fake.options());
        await(client.connect());
        EXPECT_TRUE(eventually([&] { return client.isTransportDead(); }));
        await(client.shutdown());
    });
    const QString report = QStringLiteral("host-eof: stderr tail follows (4096B)\n") + QString::fromLatin1(written.right(4096))
                           + QStringLiteral("\nhost-eof: end\n");
    EXPECT_TRUE(err.contains(report)) << err.right(200).toStdString();
}
