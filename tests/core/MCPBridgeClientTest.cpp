#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include "core/mcp/MCPBridgeClient.h"
#include "core/mcp/MCPConnector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

using namespace corvel;
using corvel::test::LoopbackHttpServer;
using corvel::test::LoopbackRequest;
using corvel::test::LoopbackResponse;

namespace {

LoopbackResponse jsonReply(const QByteArray &body, int status = 200)
{
    LoopbackResponse r;
    r.status = status;
    r.headers = { { "Content-Type", "application/json" } };
    r.body = body;
    return r;
}

LoopbackResponse sseReply(QList<QByteArray> events, int holdOpenMs = 0)
{
    LoopbackResponse r;
    r.headers = { { "Content-Type", "text/event-stream" } };
    r.streamed = std::move(events);
    r.holdOpenMs = holdOpenMs;
    return r;
}

QString bridgeErrorMessage(const QByteArray &line)
{
    const nlohmann::json j = nlohmann::json::parse(line.toStdString());
    return QString::fromStdString(j.at("error").at("message").get<std::string>());
}

const QByteArray toolsList = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
const QByteArray progressNote = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})";

} // namespace

TEST(MCPBridgeClient, UnreadableInputIsRefusedLocally)
{
    LoopbackHttpServer server([](const LoopbackRequest &) { return jsonReply("{}"); });
    MCPBridgeClient client(server.url(), {});
    for (const QByteArray &line : { QByteArray(), QByteArray("[]"), QByteArray("7"), QByteArray(R"({"jsonrpc":"1.0","id":1})"),
                                   QByteArray("{not json") }) {
        const QList<QByteArray> out = client.relay(line);
        ASSERT_EQ(out.size(), 1) << line.constData();
        EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid MCP request"}})");
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// A line is read as a strict parser reads it: whether it is a JSON-RPC
// message, whether it is a request, whether it is an initialize, and its id
// as the JSON writer writes the parsed value, which is how replies are
// matched and how error lines carry it.
TEST(MCPBridgeClient, LinesAreReadAsAStrictParserReadsThem)
{
    using OrderedJson = nlohmann::ordered_json;
    const QList<QByteArray> lines = {
        R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})",
        R"(  { "jsonrpc" : "2.0" , "id" : 7 , "method" : "tools/list" }  )",
        R"({"jsonrpc":"2.0","id":"a b","method":"x"})",
        R"({"jsonrpc":"2.0","id":"\u0041\n","method":"x"})",
        R"({"jsonrpc":"2.0","id":1e2,"method":"x"})",
        R"({"jsonrpc":"2.0","id":1.50,"method":"x"})",
        R"({"jsonrpc":"2.0","id":-0,"method":"x"})",
        R"({"jsonrpc":"2.0","id":0,"method":"x"})",
        R"({"jsonrpc":"2.0","id":-12,"method":"x"})",
        R"({"jsonrpc":"2.0","id":123456789012345678,"method":"x"})",
        R"({"jsonrpc":"2.0","id":12345678901234567890123,"method":"x"})",
        R"({"jsonrpc":"2.0","id":null,"method":"x"})",
        R"({"jsonrpc":"2.0","id":true,"method":"x"})",
        R"({"jsonrpc":"2.0","id":{ "b" : 1, "a" : [ 2 ] },"method":"x"})",
        R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})",
        R"({"jsonrpc":"2\u002e0","id":3,"method":"x"})",
        R"({"jsonrpc":"2.0","jsonrpc":"1.0","id":3})",
        R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":3})",
        R"({"jsonrpc":2.0,"id":3})",
        R"({"jsonrpc":"2.0 ","id":3})",
        R"({"id":3,"method":"x"})",
        R"({"jsonrpc":"2.0","id":4,"method":"initialize"})",
        R"({"jsonrpc":"2.0","id":5,"method":"\u0069nitialize"})",
        R"({"jsonrpc":"2.0","id":5,"method":"initialize","method":"ping"})",
        R"({"jsonrpc":"2.0","id":5,"method":"ping","method":"initialize"})",
        R"({"jsonrpc":"2.0","id":5,"method":["initialize"]})",
        R"({"jsonrpc":"2.0","method":"notifications/x"})",
        R"({"jsonrpc":"2.0","method":"initialize"})",
        R"({"jsonrpc":"2.0","id":6,"params":{"id":9,"jsonrpc":"1.0","method":"initialize"}})",
        R"([{"jsonrpc":"2.0","id":1}])",
        R"({"jsonrpc":"2.0","id":7}x)",
        R"({"jsonrpc":"2.0","id":07})",
    };
    // Replies echo the id as parsed; a notification is accepted with no body.
    LoopbackHttpServer server([](const LoopbackRequest &request) {
        const OrderedJson message = OrderedJson::parse(request.body.toStdString());
        if (!message.contains("id")) {
            LoopbackResponse r = jsonReply("");
            r.status = 202;
            return r;
        }
        return jsonReply(QByteArray::fromStdString(R"({"jsonrpc":"2.0","id":)" + message["id"].dump() + R"(,"result":{}})"));
    });
    for (const QByteArray &line : lines) {
        const OrderedJson strict = OrderedJson::parse(line.toStdString(), nullptr, false);
        QList<QByteArray> expected;
        if (strict.is_discarded() || !strict.is_object() || strict.value("jsonrpc", OrderedJson()) != "2.0") {
            expected = { R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid MCP request"}})" };
        } else if (strict.contains("id")) {
            const std::string id = strict["id"].dump();
            if (strict.contains("method") && strict["method"] == "initialize")
                expected = { QByteArray::fromStdString(
                        R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32000,"message":"Connector returned an invalid )"
                        R"(MCP protocol version; reconnect after checking provider compatibility"}})") };
            else
                expected = { QByteArray::fromStdString(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})") };
        }
        MCPBridgeClient client(server.url(), {});
        EXPECT_EQ(client.relay(line), expected) << line.constData();
    }
}

TEST(MCPBridgeClient, PostsTheLineAsReceivedWithItsHeaders)
{
    LoopbackHttpServer server([](const LoopbackRequest &) { return jsonReply("{ \"jsonrpc\" : \"2.0\", \"id\" : 7, \"result\" : {} }"); });
    MCPBridgeClient client(server.url(), { { QStringLiteral("X-Api-Key"), QStringLiteral("abcdefgh123") },
                                           { QStringLiteral("Accept"), QStringLiteral("application/json") } });
    const QByteArray line = "{\"jsonrpc\":\"2.0\",  \"id\":7,\"method\":\"tools/list\"}\r";
    const QList<QByteArray> out = client.relay(line);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":7,"result":{}})");
    const LoopbackRequest request = server.requests().value(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, line);
    EXPECT_EQ(request.headers.value("x-api-key"), "abcdefgh123");
    // A configured header replaces the default of the same name.
    EXPECT_EQ(request.headers.value("accept"), "application/json");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_FALSE(request.headers.contains("mcp-session-id"));
}

// A proxy named in the environment (as a shell behind a company proxy has
// it) would carry a loopback connector's request, headers and all, in clear
// to another machine, whose own loopback is not this server.
TEST(MCPBridgeClient, ALoopbackServerIsReachedDirectlyWhateverProxyTheEnvironmentNames)
{
    const auto reply = [](const LoopbackRequest &) { return jsonReply(R"({"jsonrpc":"2.0","id":7,"result":{}})"); };
    LoopbackHttpServer server(reply);
    LoopbackHttpServer proxy(reply);
    const QByteArray proxyURL = "http://127.0.0.1:" + QByteArray::number(proxy.port());
    for (const char *variable : { "http_proxy", "all_proxy", "ALL_PROXY" }) {
        const corvel::test::ScopedEnv named(variable, proxyURL);
        const corvel::test::ScopedEnv noBypass("no_proxy", std::nullopt);
        const corvel::test::ScopedEnv noBypassUpper("NO_PROXY", std::nullopt);
        MCPBridgeClient client(server.url(), { { QStringLiteral("X-Api-Key"), QStringLiteral("abcdefgh123") } });
        EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ R"({"jsonrpc":"2.0","id":7,"result":{}})" }) << variable;
    }
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(proxy.requests().isEmpty());
}

TEST(MCPBridgeClient, StatusesOutsideSuccessBecomeFixedErrors)
{
    const struct
    {
        int status;
        const char *message;
    } cases[] = {
        { 401, "Connector key was rejected; replace it in Corvel" },
        { 403, "Connector access denied; check key scopes" },
        { 429, "Connector rate limit reached; retry later" },
        { 500, "Connector returned HTTP 500" },
        { 404, "Connector returned HTTP 404" },
        // Never followed: the redirect's own status is the answer.
        { 302, "Connector returned HTTP 302" },
    };
    for (const auto &c : cases) {
        int followed = 0;
        LoopbackHttpServer server([&](const LoopbackRequest &request) {
            if (request.path == "/elsewhere") {
                ++followed;
                return jsonReply(R"({"jsonrpc":"2.0","id":7,"result":{}})");
            }
            LoopbackResponse r = jsonReply(R"({"jsonrpc":"2.0","id":7,"result":{}})", c.status);
            r.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
            return r;
        });
        MCPBridgeClient client(server.url(), {});
        const QList<QByteArray> out = client.relay(toolsList);
        ASSERT_EQ(out.size(), 1) << c.status;
        EXPECT_EQ(bridgeErrorMessage(out[0]), QString::fromUtf8(c.message));
        EXPECT_EQ(nlohmann::json::parse(out[0].toStdString())["id"], 7);
        EXPECT_EQ(followed, 0);
        // A notification gets nothing, whatever the status.
        EXPECT_TRUE(client.relay(progressNote).isEmpty()) << c.status;
    }
}

TEST(MCPBridgeClient, EmptyRepliesAndUnreadableBodies)
{
    QByteArray body;
    QByteArray type = "application/json";
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        LoopbackResponse r = jsonReply(body, body.isEmpty() ? 202 : 200);
        r.headers = { { "Content-Type", type } };
        return r;
    });
    MCPBridgeClient client(server.url(), {});
    EXPECT_TRUE(client.relay(progressNote).isEmpty());
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector returned no reply");
    body = "<html>";
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector returned invalid JSON");
    body = R"({"jsonrpc":"2.0","id":8,"result":{}})";
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector returned no matching reply");
    // A request whose id is null expects a reply with id null.
    const QList<QByteArray> nullID = client.relay(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
    EXPECT_EQ(nlohmann::json::parse(nullID.value(0).toStdString())["id"], nullptr);
    body = R"({"jsonrpc":"2.0","id":null,"result":{}})";
    EXPECT_EQ(client.relay(R"({"jsonrpc":"2.0","id":null,"method":"ping"})").value(0), body);
}

TEST(MCPBridgeClient, EventStreamsGiveTheirMessagesUpToTheAwaitedReply)
{
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{"tools":[]}})";
    const struct
    {
        const char *name;
        QList<QByteArray> events;
        QList<QByteArray> lines;  // expected output, or
        const char *error;        // the expected error message
    } cases[] = {
        { "one event with CR LF", { "data: " + reply + "\r\n\r\n" }, { reply }, nullptr },
        { "notification first", { "event: message\ndata: " + progressNote + "\n\n", "data: " + reply + "\n\n" },
          { progressNote, reply }, nullptr },
        { "two data lines form one value",
          { "data: {\"jsonrpc\":\"2.0\",\ndata:\"id\":7,\"result\":{}}\n\n" }, { R"({"jsonrpc":"2.0","id":7,"result":{}})" }, nullptr },
        { "data that is not JSON is dropped", { "data: hello\n\n", "data: " + reply + "\n\n" }, { reply }, nullptr },
        { "a server-to-client request",
          { R"(data: {"jsonrpc":"2.0","id":"s1","method":"sampling/createMessage"})" "\n\n", "data: " + reply + "\n\n" }, {},
          "This connector requires server-to-client requests. Corvel's keyring bridge does not support them yet; use a "
          "stdio connector or provider OAuth" },
        { "a server-to-client request with an escaped key",
          { R"(data: {"jsonrpc":"2.0","id":"s1","\u006dethod":"roots/list"})" "\n\n", "data: " + reply + "\n\n" }, {},
          "This connector requires server-to-client requests. Corvel's keyring bridge does not support them yet; use a "
          "stdio connector or provider OAuth" },
        { "resumable events without the reply", { "id: 1\ndata: " + progressNote + "\n\n", "id: 2\ndata: " + progressNote + "\n\n" },
          {}, "This connector requires resumable SSE. Corvel's keyring bridge does not support it yet; use a stdio connector "
              "or provider OAuth" },
        { "plain events without the reply", { "data: " + progressNote + "\n\n" }, {}, "Connector returned no matching reply" },
        { "no JSON event at all", { ": comment\n\n", "data: nope\n\n" }, {}, "Connector returned no valid reply" },
        { "messages leave compact", { "data: { \"jsonrpc\" : \"2.0\",\r\ndata:\t\"id\" : 7 , \"result\" : { } } \r\n\r\n" },
          { R"({"jsonrpc":"2.0","id":7,"result":{}})" }, nullptr },
        { "a bare value is no message", { "data: 7\n\n", "data: \"x\"\n\n" }, {}, "Connector returned no valid reply" },
        { "an array is a message but never the reply", { "data: [ 1, {\"id\":7} ]\n\n", "data: " + reply + "\n\n" },
          { R"([1,{"id":7}])", reply }, nullptr },
        { "a reply to another id", { R"(data: {"jsonrpc":"2.0","id":8,"result":{}})" "\n\n" }, {},
          "Connector returned no matching reply" },
        // Events are judged as they arrive, but the messages are the
        // stream's as a whole: a line of carriage returns alone ends an
        // event for the judging, not for the messages, whose one event then
        // holds two values and is no JSON.
        { "a line of carriage returns joins the messages' events",
          { "data: " + progressNote + "\n\r\r\n", "data: " + reply + "\n\n" }, {}, "Connector returned no valid reply" },
        { "a stream that is not UTF-8 has no messages",
          { "event: \xff\ndata: " + progressNote + "\n\n", "data: " + reply + "\n\n" }, {}, "Connector returned no valid reply" },
        { "nor has one whose bad bytes are in data that is no JSON",
          { "data: nope \xc3\n\n", "data: " + reply + "\n\n" }, {}, "Connector returned no valid reply" },
        { "nor one whose bad bytes are in a JSON string",
          { "data: [\"\xed\xa0\x80\"]\n\n", "data: " + reply + "\n\n" }, {}, "Connector returned no valid reply" },
        { "an SSE id on a CR LF line marks the stream resumable",
          { "event: message\r\nid: 1\r\ndata: " + progressNote + "\r\n\r\n" }, {},
          "This connector requires resumable SSE. Corvel's keyring bridge does not support it yet; use a stdio connector "
          "or provider OAuth" },
    };
    for (const auto &c : cases) {
        LoopbackHttpServer server([&](const LoopbackRequest &) { return sseReply(c.events); });
        MCPBridgeClient client(server.url(), {});
        const QList<QByteArray> out = client.relay(toolsList);
        if (c.error) {
            ASSERT_EQ(out.size(), 1) << c.name;
            EXPECT_EQ(bridgeErrorMessage(out[0]), QString::fromUtf8(c.error)) << c.name;
        } else {
            EXPECT_EQ(out, c.lines) << c.name;
        }
    }
}

TEST(MCPBridgeClient, AStreamKeptOpenAfterTheReplyDoesNotHoldTheRelay)
{
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{}})";
    LoopbackHttpServer server([&](const LoopbackRequest &) { return sseReply({ "data: " + reply + "\n\n" }, 20'000); });
    MCPBridgeClient client(server.url(), {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Events are judged at the line feed that ends them, wherever the reads
// cut the stream: in a line, between a line's text and its line feed or
// between a carriage return and its line feed; a line made only of carriage
// returns is an empty line.
TEST(MCPBridgeClient, AnEventCutAcrossReadsIsJudgedWhenItsEmptyLineArrives)
{
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{}})";
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        LoopbackResponse r = sseReply({ "da", "ta: " + progressNote.left(9), progressNote.mid(9) + "\r", "\n\r", "\n",
                                        "data: " + reply.left(17), "\n", "data:" + reply.mid(17) + "\n", "\r", "\r\n" },
                                      20'000);
        r.pauseMs = 5;
        return r;
    });
    MCPBridgeClient client(server.url(), {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.relay(toolsList), (QList<QByteArray>{ progressNote, reply }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The two response headers the relay reads are found whatever their case,
// and one given twice counts as it was last given.
TEST(MCPBridgeClient, AResponseHeaderGivenTwiceCountsAsLastGiven)
{
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{}})";
    struct Case
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray session;
    };
    const QList<Case> cases = {
        { { { "content-type", "application/json" }, { "CONTENT-TYPE", "text/event-stream" } }, "data: " + reply + "\n\n", {} },
        { { { "Content-Type", "text/event-stream" }, { "content-type", "application/json" } }, reply, {} },
        { { { "Content-Type", "application/json" }, { "mcp-session-id", "first" }, { "MCP-Session-ID", "second" } }, reply, "second" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.constData());
        LoopbackHttpServer server([&](const LoopbackRequest &) {
            LoopbackResponse r = jsonReply(c.body);
            r.headers = c.headers;
            return r;
        });
        MCPBridgeClient client(server.url(), {});
        EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
        EXPECT_EQ(client.mcpSessionID().value_or(QByteArray()), c.session);
    }
}

TEST(MCPBridgeClient, LinesShareOneConnectionAndCarryTheSessionAsItStands)
{
    enum class Answer { json, stream, heldStream, stall };
    Answer answer = Answer::json;
    QByteArray sessionHeader = "s-1";
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{}})";
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        LoopbackResponse r = answer == Answer::json         ? jsonReply(reply)
                : answer == Answer::heldStream ? sseReply({ "data: " + reply + "\n\n" }, 20'000)
                                               : sseReply({ QByteArray() }, 20'000);
        if (answer == Answer::stream) {
            // An event stream of announced length, whose reply ends it.
            r = jsonReply("event: message\ndata: " + reply + "\n\n");
            r.headers = { { "Content-Type", "text/event-stream" } };
        }
        r.headers.append(qMakePair(QByteArray("Mcp-Session-Id"), sessionHeader));
        return r;
    });
    MCPBridgeClient client(server.url(), { { QStringLiteral("X-Api-Key"), QStringLiteral("abcdefgh123") } },
                           MCPBridgeClient::defaultMaxResponseBytes, std::chrono::milliseconds(1'500));
    const auto sessionSent = [&] { return server.requests().last().headers.value("mcp-session-id"); };

    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_EQ(sessionSent(), "s-1");
    sessionHeader = "s-2";
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_EQ(sessionSent(), "s-1");
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_EQ(sessionSent(), "s-2");
    EXPECT_EQ(server.requests().last().headers.value("x-api-key"), "abcdefgh123");
    // A reply that ends its stream does not cost the connection.
    answer = Answer::stream;
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    answer = Answer::json;
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_EQ(server.connectionCount(), 1);

    // A stream left open after its reply, and a stall cut off by the time-out,
    // both end their exchange early; the next line still goes through.
    // Neither leaves the client waiting blindly on the next exchange.
    const auto timedRelay = [&client](std::chrono::milliseconds &took) {
        const auto start = std::chrono::steady_clock::now();
        const QList<QByteArray> out = client.relay(toolsList);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return out;
    };
    std::chrono::milliseconds took {};
    answer = Answer::heldStream;
    EXPECT_EQ(timedRelay(took), QList<QByteArray>{ reply });
    EXPECT_LT(took, std::chrono::milliseconds(900));
    answer = Answer::stall;
    EXPECT_EQ(bridgeErrorMessage(timedRelay(took).value(0)), "Connector timed out; retry");
    EXPECT_LT(took, std::chrono::milliseconds(4'000));
    answer = Answer::json;
    EXPECT_EQ(timedRelay(took), QList<QByteArray>{ reply });
    EXPECT_LT(took, std::chrono::milliseconds(900));
    EXPECT_EQ(sessionSent(), "s-2");
}

// At the cap, and with whitespace that the plain reply loses while it
// arrives, so that all of it moves forward in its buffer chunk by chunk.
TEST(MCPBridgeClient, BodiesAreCappedAtEightMebibytes)
{
    const qint64 cap = MCPBridgeClient::defaultMaxResponseBytes;
    const QByteArray compactHead = R"({"jsonrpc":"2.0","id":7,"result":{"text":")";
    const QByteArray spacedHead = "{ \"jsonrpc\" : \"2.0\",\r\n \"id\" : 7 ,\n \"result\" : {\t\"text\" : \"";
    for (const auto &[sse, head] : { std::pair(false, compactHead), std::pair(true, compactHead), std::pair(false, spacedHead) }) {
        const QByteArray tail = head == spacedHead ? "\" } }\n" : R"("}})";
        for (const qint64 extra : { 0, 1 }) {
            const QByteArray prefix = sse ? "data: " : "";
            const QByteArray suffix = sse ? "\n\n" : "";
            const qint64 fill = cap + extra - head.size() - tail.size() - prefix.size() - suffix.size();
            const QByteArray body = prefix + head + QByteArray(fill, 'a') + tail + suffix;
            ASSERT_EQ(body.size(), cap + extra);
            LoopbackHttpServer server([&](const LoopbackRequest &) {
                return sse ? sseReply({ body }) : jsonReply(body);
            });
            MCPBridgeClient client(server.url(), {});
            const QList<QByteArray> out = client.relay(toolsList);
            ASSERT_EQ(out.size(), 1);
            if (extra == 0)
                EXPECT_TRUE(out[0] == compactHead + QByteArray(fill, 'a') + R"("}})") << sse << ' ' << head.constData();
            else
                EXPECT_EQ(bridgeErrorMessage(out[0]), "Connector response exceeded 8 MB") << sse;
        }
    }
}

TEST(MCPBridgeClient, AStalledServerTimesOutAndARefusedConnectionFails)
{
    LoopbackHttpServer server([](const LoopbackRequest &) { return sseReply({ QByteArray() }, 20'000); });
    MCPBridgeClient client(server.url(), {}, MCPBridgeClient::defaultMaxResponseBytes, std::chrono::milliseconds(400));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector timed out; retry");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    quint16 closedPort;
    {
        LoopbackHttpServer gone([](const LoopbackRequest &) { return jsonReply("{}"); });
        closedPort = gone.port();
    }
    MCPBridgeClient refused(QStringLiteral("http://127.0.0.1:%1/mcp").arg(closedPort), {});
    EXPECT_EQ(bridgeErrorMessage(refused.relay(toolsList).value(0)), "Connector transport failed; retry");
}

TEST(MCPBridgeClient, SessionStateFollowsInitializeAndExpiry)
{
    QByteArray version = "2025-06-18";
    QByteArray sessionHeader = "abc-123";
    int status = 200;
    LoopbackHttpServer server([&](const LoopbackRequest &request) {
        const nlohmann::json in = nlohmann::json::parse(request.body.toStdString());
        LoopbackResponse r = jsonReply(in["method"] == "initialize"
                                               ? R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + version + R"("}})"
                                               : QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{}})"),
                                       status);
        r.headers.append(qMakePair(QByteArray("Mcp-Session-Id"), sessionHeader));
        return r;
    });
    const QByteArray initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    MCPBridgeClient client(server.url(), {});
    ASSERT_EQ(client.relay(initialize).size(), 1);
    EXPECT_EQ(client.protocolVersion(), QByteArray("2025-06-18"));
    EXPECT_EQ(client.mcpSessionID(), QByteArray("abc-123"));

    // Unusable session ids leave the last one in place.
    for (const QByteArray &bad : { QByteArray("has space"), QByteArray(513, 'x') }) {
        sessionHeader = bad;
        client.relay(toolsList);
        EXPECT_EQ(client.mcpSessionID(), QByteArray("abc-123"));
    }
    const LoopbackRequest later = server.requests().last();
    EXPECT_EQ(later.headers.value("mcp-session-id"), "abc-123");
    EXPECT_EQ(later.headers.value("mcp-protocol-version"), "2025-06-18");

    status = 404;
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)),
              "Connector session expired; reconnect the connector before retrying");
    const qsizetype posted = server.requests().size();
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)),
              "Connector session expired; reconnect the connector to initialize a new session");
    EXPECT_TRUE(client.relay(progressNote).isEmpty());
    EXPECT_EQ(server.requests().size(), posted);

    status = 200;
    sessionHeader = "fresh-1";
    client.relay(initialize);
    const LoopbackRequest again = server.requests().last();
    EXPECT_FALSE(again.headers.contains("mcp-session-id"));
    EXPECT_FALSE(again.headers.contains("mcp-protocol-version"));
    EXPECT_FALSE(client.requiresInitialize());
}

TEST(MCPBridgeClient, InitializeAcceptsOnlyAWellFormedEarlierProtocolVersion)
{
    const struct
    {
        QByteArray version;
        const char *error;
    } cases[] = {
        { "2025-06-18", nullptr },
        { "2026-07-28", "This connector negotiated MCP 2026 transport, which Corvel's keyring bridge does not support yet; "
                        "use provider OAuth or stdio" },
        { "2027-01-01", "This connector negotiated MCP 2026 transport, which Corvel's keyring bridge does not support yet; "
                        "use provider OAuth or stdio" },
        { "2025-6-18", "Connector returned an invalid MCP protocol version; reconnect after checking provider compatibility" },
    };
    for (const auto &c : cases) {
        LoopbackHttpServer server([&](const LoopbackRequest &) {
            return jsonReply(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + c.version + R"("}})");
        });
        MCPBridgeClient client(server.url(), {});
        const QList<QByteArray> out = client.relay(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
        ASSERT_EQ(out.size(), 1);
        if (c.error) {
            EXPECT_EQ(bridgeErrorMessage(out[0]), QString::fromUtf8(c.error)) << c.version.constData();
            EXPECT_TRUE(client.requiresInitialize());
            EXPECT_FALSE(client.protocolVersion());
        } else {
            EXPECT_FALSE(client.requiresInitialize());
            EXPECT_EQ(client.protocolVersion(), c.version);
        }
    }
    // An error reply to initialize passes through and closes the session.
    LoopbackHttpServer refusing([](const LoopbackRequest &) {
        return jsonReply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}})");
    });
    MCPBridgeClient client(refusing.url(), {});
    EXPECT_EQ(client.relay(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
              QList<QByteArray>{ R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}})" });
    EXPECT_TRUE(client.requiresInitialize());
}

// A peer's value nested far deeper than any message is refused as JSON: the
// bridge would otherwise overflow its stack writing it again, and end with
// the keys it holds in its memory.
TEST(MCPBridgeClient, ValuesNestedTooDeepToWriteAgainAreErrorsNotCrashes)
{
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    const QByteArray deep = nested(200'000);
    const QByteArray initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
    const struct
    {
        const char *name;
        QByteArray request;
        QByteArray reply;
        const char *error;
    } cases[] = {
        { "a reply's id", toolsList, R"({"jsonrpc":"2.0","id":)" + deep + R"(,"result":{}})",
          "Connector returned no matching reply" },
        { "a member of the reply to initialize", initialize,
          R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","x":)" + deep + "}}",
          "Connector returned invalid JSON" },
        { "a request's id", R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"tools/list"})",
          R"({"jsonrpc":"2.0","id":7,"result":{}})", "Connector returned no matching reply" },
        { "nesting a message may hold", initialize,
          R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","x":)" + nested(500) + "}}", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server([&](const LoopbackRequest &) { return jsonReply(c.reply); });
        MCPBridgeClient client(server.url(), {});
        const QList<QByteArray> out = client.relay(c.request);
        ASSERT_EQ(out.size(), 1);
        if (c.error)
            EXPECT_EQ(bridgeErrorMessage(out[0]), QString::fromUtf8(c.error));
        else
            EXPECT_EQ(nlohmann::json::parse(out[0].toStdString())["result"]["protocolVersion"], "2025-06-18");
    }
}

TEST(MCPConnector, PresetsSlugsAndDisplayTexts)
{
    EXPECT_EQ(MCPConnector::accountSlug(QStringLiteral("  Work Account! ")), QStringLiteral("work-account"));
    EXPECT_EQ(MCPConnector::accountSlug(QStringLiteral("A__b")), QStringLiteral("a-b"));
    EXPECT_EQ(MCPConnector::accountSlug(QStringLiteral("\u00c9quipe 2")), QStringLiteral("\u00e9quipe-2"));
    for (const std::optional<QString> &none : { std::optional<QString>(), std::optional<QString>(QString()),
                                                std::optional<QString>(QStringLiteral("!!!")) })
        EXPECT_FALSE(MCPConnector::accountSlug(none));
    EXPECT_EQ(MCPConnector::connectorID(QStringLiteral("github"), QStringLiteral("--")), QStringLiteral("github"));

    const MCPConnector bridge = MCPConnector::keychainBridge(QStringLiteral("github-work"), QStringLiteral("/x/Corvel"), true);
    EXPECT_EQ(bridge.presetService(), QStringLiteral("github"));
    EXPECT_EQ(bridge.displayName(), QStringLiteral("GitHub \u2014 work"));
    EXPECT_EQ(bridge.summary(), QStringLiteral("Keyring bridge to GitHub"));
    EXPECT_FALSE(bridge.mayHaveMuseOAuth());
    EXPECT_TRUE(MCPConnector::keychainBridge(QStringLiteral("linear"), QStringLiteral("/x/Corvel"), true).mayHaveMuseOAuth());

    MCPConnector edited = MCPConnector::github();
    edited.url = MCPConnector::githubEndpoint.chopped(1);
    EXPECT_FALSE(edited.presetService());
    EXPECT_EQ(edited.displayName(), QStringLiteral("github"));
    edited.url = QStringLiteral("https://user:pw@host.example/mcp?key=secret#frag");
    EXPECT_EQ(edited.summary(), QStringLiteral("https://host.example/mcp"));
    edited.url = QStringLiteral("http://[broken");
    EXPECT_EQ(edited.summary(), QStringLiteral("(no url)"));
    EXPECT_EQ(MCPConnector::github(QStringLiteral("Work")).account(), QStringLiteral("work"));
}

namespace {

const QByteArray strictParserCases[] = {
    R"({ "jsonrpc" : "2.0", "id" : 7, "result" : { "a" : [ 1, -0.5e+3, true, false, null, "x y" ] } })",
    "\n\t[ ]\r\n", "{}", "0", "-0", "\"\"", R"("\" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00")", "12.5E-3",
    "\"h\xc3\xa9llo\"", R"({"a":{"b":[{"c":{}}]}})", R"([1,[2,[3,[4]]]])",
    // Long strings, where plain runs are passed over several bytes at a time.
    R"(["0123456789abcdef\n0123456789", "01234567\"89abcdef\\", "0123456789abcdefg"])",
    "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 0123456789\\\"x\"",
    // Refused.
    "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "01", "1.", ".5", "1e", "-", "+1", "tru", "nul",
    "\"open", "\"bad \\x escape\"", "\"lone \\uDC00\"", "\"high \\uD800 alone\"", "\"short \\u12\"",
    "\"tab\tinside\"", "\"\xff\"", "{} {}", "[1] x", "[\"a\" \"b\"]", "NaN", "[1 2]",
    "\"0123456789abc\tdef\"", "\"0123456789abcdef\x01\"", "\"0123456789abcdefghij", "\"0123456789abcdef\x7f\xff\"",
    // UTF-8 is checked where it stands, in short strings and in long runs
    // alike: the bounds of each sequence length are taken, and what lies
    // just past them is refused (overlong forms, surrogates, past
    // U+10FFFF, cut short, a stray continuation byte).
    "\"\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\"",
    "\"0123456789abcdef0123456789abcdef\xe2\x82\xac" "0123456789abcdef0123456789abcdef\xf0\x9f\x98\x80\"",
    "\"\xc0\xaf\"", "\"\xc1\xbf\"", "\"\xe0\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"",
    "\"\xf5\x80\x80\x80\"", "\"\x80\"", "\"\xe2\x82\"", "\"\xe2\x82", "\"\xc3\"", "\"\xc3\xc3\xa9\"",
    "\"0123456789abcdef0123456789abcdef0123\xed\xbf\xbf\"", "\"0123456789abcdef01234567\xe2\x28\xa1 0123456789\"",
    // Outside strings no byte above 0x7f has a place.
    "\xc3\xa9", "[1,\xc3\xa9]", "[1]\xc2\xa0", "{\"a\":\xc2\xa0" "1}",
};

} // namespace

// The one-pass compaction a large plain reply goes through must accept what
// a strict parser accepts, refuse what it refuses, and keep the value.
TEST(MCPBridgeClient, CompactionAgreesWithAStrictParser)
{
    for (const QByteArray &input : strictParserCases) {
        const nlohmann::json strict = nlohmann::json::parse(input.toStdString(), nullptr, false);
        const std::optional<QByteArray> compact = MCPBridgeClient::compactJSON(input);
        ASSERT_EQ(compact.has_value(), !strict.is_discarded()) << input.constData();
        if (!compact)
            continue;
        EXPECT_EQ(nlohmann::json::parse(compact->toStdString()), strict) << input.constData();
        EXPECT_FALSE(compact->contains('\n')) << input.constData();
    }
}

// An event stream that is not UTF-8 as a whole has no messages, whatever
// line the bad bytes stand in; the check agrees with Qt's strict one at every
// place a sequence may fall, in the byte-by-byte tail and across the blocks
// of plain ASCII that are passed many at a time.
TEST(MCPBridgeClient, EventStreamsAreCheckedForUTF8AsAStrictDecoderChecksThem)
{
    const QList<QByteArray> sequences = {
        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xef\xbf\xbf", "\xed\x9f\xbf",
        // Overlong forms, surrogates, past U+10FFFF, lone or cut sequences.
        "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xf0\x8f\xbf\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\x80", "\xbf", "\xe2\x82", "\xc3", "\xc3\xc3\xa9",
    };
    // In a line that is no data, in the data of an event that is no JSON,
    // and in a string of an event's JSON data.
    const QList<std::pair<QByteArray, QByteArray>> places = { { ": ", "" }, { "data: [", "" }, { "data: [\"", "\"]" } };
    for (const QByteArray &sequence : sequences) {
        for (const qsizetype before : { 0, 15, 31, 32, 33, 70 }) {
            for (const bool last : { false, true }) {
                for (const auto &[lead, close] : places) {
                    const QByteArray line = lead + QByteArray(before, 'a') + sequence + close;
                    const QByteArray body = last ? "data: {}\n\n" + line : line + "\n\ndata: {}\n\n";
                    const bool valid = QByteArrayView(body).isValidUtf8();
                    QList<QByteArray> expected;
                    if (valid)
                        expected = close.isEmpty() ? QList<QByteArray>{ "{}" } : QList<QByteArray>{ "{}", "[\"" + line.mid(8) };
                    if (valid && !close.isEmpty() && !last)
                        std::swap(expected[0], expected[1]);
                    EXPECT_EQ(MCPBridgeClient::sseMessages(body), expected)
                            << sequence.toHex().constData() << ' ' << before << ' ' << last << ' ' << lead.constData();
                }
            }
        }
    }
}

// Long strings are passed many bytes at a time, in blocks whose size
// depends on the processor: whatever ends or interrupts a run of plain text
// (the closing quote, an escape, a control character, a UTF-8 sequence good
// or bad) is found where it stands, at every place before, across and after
// the bounds of those blocks, and the text is accepted or refused as a
// strict parser does.
TEST(MCPBridgeClient, StringsAreReadExactlyWhereverTheirTextStops)
{
    const QList<QByteArray> stops = {
        "\"", "\",\"", "\\n", "\\\\", "\\\\\\\"", "\\u00e9", "\\uD83D\\uDE00", "\\x", "\\uDC00", "\\u12",
        "\\", "\x01", "\x1f", "\t", "\x7f", " ", "~", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\xc3", "\xe2\x82", "\xff", "\x80", "\xc0\xaf", "\xed\xa0\x80",
    };
    for (const QByteArray &stop : stops) {
        for (qsizetype before = 0; before <= 200; ++before) {
            for (const qsizetype after : { 0, 1, 70 }) {
                const QByteArray input = "[\"" + QByteArray(before, 'a') + stop + QByteArray(after, 'b') + "\",1]";
                const nlohmann::json strict = nlohmann::json::parse(input.toStdString(), nullptr, false);
                const std::optional<QByteArray> compact = MCPBridgeClient::compactJSON(input);
                ASSERT_EQ(compact.has_value(), !strict.is_discarded()) << stop.toHex().constData() << ' ' << before << ' ' << after;
                if (compact) {
                    ASSERT_EQ(*compact, input) << stop.toHex().constData() << ' ' << before << ' ' << after;
                }
            }
        }
    }
}

// Only the whitespace between tokens goes; what is inside strings stays.
TEST(MCPBridgeClient, CompactionKeepsEveryByteButTheWhitespaceBetweenTokens)
{
    const struct
    {
        QByteArray input;
        QByteArray compact;
    } cases[] = {
        { R"({"id":7,"result":{"text":"a  b"}})", R"({"id":7,"result":{"text":"a  b"}})" },
        { " \r\n\t{ \"a\" :\t[ 1 , \"x y\" ,{ } ] }\n\n", R"({"a":[1,"x y",{}]})" },
        { "[\"\\\" \" , \" \\\\\"]", "[\"\\\" \",\" \\\\\"]" },
        { "  12  ", "12" },
        { "{\"k\":\"\\u0020 \\n\"\n}", "{\"k\":\"\\u0020 \\n\"}" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(MCPBridgeClient::compactJSON(c.input), std::optional<QByteArray>(c.compact)) << c.input.constData();
}

// The id and the members that tell a reply from a request are found in the
// top-level object only, by their value: a key written with escapes counts.
TEST(MCPBridgeClient, CompactionFindsOnlyTheTopLevelIDAndMembers)
{
    using Members = MCPBridgeClient::TopLevelMembers;
    const struct
    {
        QByteArray input;
        std::optional<QByteArray> id;
        Members members;
    } cases[] = {
        { R"({ "jsonrpc":"2.0", "id" : "call-3", "result":{}})", QByteArray(R"("call-3")"), { .result = true } },
        { R"({"result":{"id":9},"id":7})", QByteArray("7"), { .result = true } },
        { R"({"id":1,"id":{ "n" : 2 }})", QByteArray(R"({"n":2})"), {} },
        { "{\n  \"id\" : [ 1 , \"a b\" ]\n}", QByteArray(R"([1,"a b"])"), {} },
        { R"({"result":{"id":9}})", std::nullopt, { .result = true } },
        { R"([{"id":1}])", std::nullopt, {} },
        { R"({"ids":1,"xid":2})", std::nullopt, {} },
        { R"({"method":"sampling/createMessage","id":"s1"})", QByteArray(R"("s1")"), { .method = true } },
        { R"({"\u0069d":7,"\u006dethod":"x","err\u006fr":{}})", QByteArray("7"), { .method = true, .error = true } },
        { R"({"params":{"method":1,"result":2,"error":3},"id":null})", QByteArray("null"), {} },
        { R"({"methods":1,"\"result\"":2,"errors":3})", std::nullopt, {} },
    };
    for (const auto &c : cases) {
        std::optional<QByteArray> id = QByteArray("stale");
        Members members { true, true, true };
        ASSERT_TRUE(MCPBridgeClient::compactJSON(c.input, &id, &members)) << c.input.constData();
        EXPECT_EQ(id, c.id) << c.input.constData();
        EXPECT_EQ(members.method, c.members.method) << c.input.constData();
        EXPECT_EQ(members.result, c.members.result) << c.input.constData();
        EXPECT_EQ(members.error, c.members.error) << c.input.constData();
    }
}

// Whole or in pieces of unannounced length, as plain JSON or as an event,
// a reply of several mebibytes is relayed as the one compact line.
TEST(MCPBridgeClient, ALargePlainReplyIsRelayedCompactAndMatchedByItsID)
{
    const QByteArray text(5 * 1024 * 1024, 'x');
    QByteArray body = "{ \"jsonrpc\" : \"2.0\",\n \"result\" : { \"text\" : \"" + text + "\" }, \"id\" : 7 }";
    const QByteArray compact = R"({"jsonrpc":"2.0","result":{"text":")" + text + R"("},"id":7})";
    enum class Form { announced, inPieces, eventInPieces };
    Form form = Form::announced;
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        if (form == Form::announced)
            return jsonReply(body);
        // An event's data holds no line feed.
        const QByteArray stream = form == Form::eventInPieces ? "data: " + QByteArray(body).replace('\n', ' ') + "\n\n" : body;
        QList<QByteArray> pieces;
        for (qsizetype at = 0; at < stream.size(); at += 700 * 1024)
            pieces.append(stream.mid(at, 700 * 1024));
        LoopbackResponse r = sseReply(pieces);
        if (form == Form::inPieces)
            r.headers = { { "Content-Type", "application/json" } };
        return r;
    });
    MCPBridgeClient client(server.url(), {});
    for (const Form f : { Form::announced, Form::inPieces, Form::eventInPieces }) {
        SCOPED_TRACE(int(f));
        form = f;
        const QList<QByteArray> out = client.relay(toolsList);
        ASSERT_EQ(out.size(), 1);
        EXPECT_TRUE(out[0] == compact);
    }
    // A reply for another id, or an unreadable one, is still refused.
    form = Form::announced;
    body = R"({"jsonrpc":"2.0","id":"7","result":{}})";
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector returned no matching reply");
    body = R"({"jsonrpc":"2.0","id":7,"result":"\uDC00"})";
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector returned invalid JSON");
}

// A reply read while it arrives is cut wherever the reads fall: in a
// string's UTF-8 sequence or escape, in a number, a literal, a key or the
// whitespace between tokens. Wherever the cuts fall it gives what the whole
// text gives, the compact text and the top-level id, and it never calls a
// text broken that is not.
TEST(MCPBridgeClient, CompactionInChunksAgreesWithCompactionWhole)
{
    QList<QByteArray> inputs(std::begin(strictParserCases), std::end(strictParserCases));
    inputs += {
        "{ \"jsonrpc\" : \"2.0\" ,\n \"id\" : { \"n\" : [ 1 , 2 ] } , \"result\" : { \"t\" : \"\xf0\x9f\x98\x80 \\uD83D\\uDE00\" } }",
        R"({"\u0069d" : -12.5e+3, "result":{"id":9}, "id"  :  "call-3"  })",
        "  [ true , false , null , 123456789012345678901234567890 , -0.0E-0 ]  ",
        "{\"id\":7}x", "{\"id\":7} {", "[truex]", "[1-2]", "[1.2.3]", "[nulll]", "\"\\uD83D\\u0041\"",
        "\"" + QByteArray(40, 'a') + "\xe2\x82\xac" + QByteArray(20, ' ') + "\\u00e9\\uD83D\\uDE00\"",
    };
    const auto inChunks = [](const QByteArray &text, const QList<qsizetype> &cuts) {
        QByteArray buffer;
        MCPBridgeClient::Compaction compaction(buffer);
        qsizetype from = 0;
        bool brokenEarly = false;
        for (const qsizetype cut : cuts) {
            buffer.append(text.mid(from, cut - from));
            from = cut;
            brokenEarly = !compaction.feed() || brokenEarly;
        }
        buffer.append(text.mid(from));
        const bool ok = compaction.finish();
        EXPECT_FALSE(brokenEarly && ok);
        return std::pair(ok ? std::optional<QByteArray>(buffer) : std::nullopt, compaction.topLevelID());
    };
    for (const QByteArray &input : inputs) {
        std::optional<QByteArray> wholeID;
        const std::optional<QByteArray> whole = MCPBridgeClient::compactJSON(input, &wholeID);
        QList<QList<qsizetype>> cutSets;
        for (qsizetype cut = 0; cut <= input.size(); ++cut)
            cutSets.append(QList<qsizetype>{ cut });
        QList<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < input.size(); ++cut)
            everyByte.append(cut);
        cutSets.append(everyByte);
        for (const QList<qsizetype> &cuts : cutSets) {
            const auto [compact, id] = inChunks(input, cuts);
            const QByteArray where = input + " cut at " + QByteArray::number(cuts.size() == 1 ? cuts[0] : -1);
            ASSERT_EQ(compact, whole) << where.constData();
            if (whole) {
                EXPECT_EQ(id, wholeID) << where.constData();
            }
        }
    }
}

// The relay reads a plain reply while it arrives: one cut across reads in a
// UTF-8 sequence, an escape, a number, the "id" key or the whitespace gives
// the line the same reply gives whole, and a broken one still gives
// the invalid-JSON line once all of it has come.
TEST(MCPBridgeClient, APlainReplyCutAcrossReadsGivesTheLineOfTheWhole)
{
    const QByteArray reply = "{ \"jsonrpc\" : \"2.0\",\n  \"result\" : { \"t\" : \"caf\xc3\xa9 \\u00e9\\uD83D\\uDE00\", \"n\" : 12345.5 },\n  \"id\" : 7 }\n";
    const QByteArray compact = "{\"jsonrpc\":\"2.0\",\"result\":{\"t\":\"caf\xc3\xa9 \\u00e9\\uD83D\\uDE00\",\"n\":12345.5},\"id\":7}";
    QList<QByteArray> chunks;
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        LoopbackResponse r;
        r.headers = { { "Content-Type", "application/json" } };
        r.streamed = chunks;
        r.pauseMs = 5;
        return r;
    });
    MCPBridgeClient client(server.url(), {});
    const QList<QByteArray> marks = { "\xc3\xa9", "u00e9", "uDE00", "345", "\"id", " : 7", "\n  \"r" };
    for (const QByteArray &mark : marks) {
        const qsizetype cut = reply.indexOf(mark) + 1;
        ASSERT_GT(cut, 0) << mark.constData();
        chunks = { reply.left(cut), reply.mid(cut) };
        EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ compact }) << mark.constData();
        QByteArray broken = reply;
        broken.replace("12345.5", "12345.");
        const qsizetype brokenCut = std::min(cut, broken.size() - 1);
        chunks = { broken.left(brokenCut), broken.mid(brokenCut) };
        EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector returned invalid JSON") << mark.constData();
    }
}


// An event's one data line is read while it arrives: wherever the reads cut
// the stream (in "data:", in the spaces and tabs after it, in a UTF-8
// sequence or an escape, between a carriage return and its line feed), the
// relay gives what the stream gives whole, broken streams included.
TEST(MCPBridgeClient, AnEventReadWhileItArrivesGivesWhatTheWholeStreamGives)
{
    const QByteArray note = "{ \"jsonrpc\":\"2.0\", \"method\":\"notifications/message\", \"params\":{\"t\":\"caf\xc3\xa9 \\u00e9\"} }";
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{"t":")" "\xf0\x9f\x98\x80\\uD83D\\uDE00" R"("}})";
    const QList<QByteArray> streams = {
        "event: message\r\ndata: \t" + note + " \r\n\r\nid: 9\ndata:" + reply + "\r\n\r\n",
        // Bad bytes in a JSON string, then in data that is no JSON.
        "data: [\"\xed\xa0\x80\"]\n\ndata: " + reply + "\n\n",
        "data: nope \xc3\n\ndata: " + reply + "\n\n",
        // The reply's data in two lines.
        "data: " + note + "\n\ndata: " + reply.left(reply.indexOf(",\"result\"")) + "\ndata: " + reply.mid(reply.indexOf(",\"result\"")) + "\n\n",
    };
    QList<QByteArray> chunks;
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        LoopbackResponse r = sseReply(chunks);
        r.pauseMs = 2;
        return r;
    });
    MCPBridgeClient client(server.url(), {});
    for (const QByteArray &stream : streams) {
        chunks = { stream };
        const QList<QByteArray> whole = client.relay(toolsList);
        ASSERT_EQ(whole.size(), stream.contains("nope") || stream.contains("\xed") ? 1 : 2) << stream.constData();
        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            chunks = { stream.left(cut), stream.mid(cut) };
            ASSERT_EQ(client.relay(toolsList), whole) << stream.constData() << " cut at " << cut;
        }
    }
}

// A connector whose server restarts: the lines sent while it is away fail,
// and once it listens again the same bridge reaches it with no reconnect.
TEST(MCPBridgeClient, AServerThatGoesAwayAndComesBackIsReachedAgain)
{
    const QByteArray reply = R"({"jsonrpc":"2.0","id":7,"result":{}})";
    const auto answer = [&](const LoopbackRequest &) { return jsonReply(reply); };
    auto server = std::make_unique<LoopbackHttpServer>(answer);
    const quint16 port = server->port();
    MCPBridgeClient client(server->url(), {}, MCPBridgeClient::defaultMaxResponseBytes, std::chrono::milliseconds(2'000));
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });

    server.reset();
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector transport failed; retry");
    EXPECT_EQ(bridgeErrorMessage(client.relay(toolsList).value(0)), "Connector transport failed; retry");

    server = std::make_unique<LoopbackHttpServer>(answer, port);
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
    EXPECT_EQ(client.relay(toolsList), QList<QByteArray>{ reply });
}
