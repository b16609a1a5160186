/*
 * Drives a connected MSPClient through its operations against a scripted FakeMuse and checks both
 * directions: the JSON request that leaves, and the value or error the answer turns into. A test
 * first calls start() with a scenario keyed by method name, where an array gives successive
 * requests successive answers, then awaits the client's futures. await hands back a result and
 * throws when the operation failed, while failure<MSPClientError> takes out the error a test
 * expects. Requests are read back from the fake, not from the client, so they are what arrived at
 * the host's end.
 */
#include "FakeMuse.h"

#include "agent/MSPClient.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

Json j(const char *text)
{
    return json::parse(std::string_view(text));
}

// A connected client on a fake; `sent()` is the last request it received.
class Operations : public ::testing::Test
{
protected:
    // Must run before anything else in a test, because sent() and the client calls dereference
    // what it creates. The fake is built first since the client's options come from it. With the
    // default empty scenario the fake answers from its own script.
    void start(const Json &scenario = Json::object())
    {
        fake = std::make_unique<FakeMuse>(scenario);
        client = std::make_unique<MSPClient>(fake->options());
        await(client->connect());
    }
    void TearDown() override
    {
        // The client is still null if a test ended before start() created it.
        if (client)
            await(client->shutdown());
    }
    Json sent() const
    {
        // Walks from the newest message to the oldest and takes the first that has both keys. A
        // notification has no id and a response has no method, so neither can hide the request a
        // test has just made.
        const QList<Json> all = fake->receivedMessages();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->contains("id") && it->contains("method"))
                return *it;
        return {};
    }
    static Json answering(const char *method, const char *result)
    {
        // The doubled braces matter: the outer pair makes an object, the inner pair its key and
        // value. answering("m", "{}") gives {"on":{"m":{"result":{}}}}.
        return Json{ { "on", { { method, { { "result", j(result) } } } } } };
    }

    // Declared before the client so that it is destroyed after it: members go in reverse order,
    // and the client talks to this host.
    std::unique_ptr<FakeMuse> fake;
    std::unique_ptr<MSPClient> client;
};

} // namespace

// Parameters are compared as whole JSON values, so spacing is free but an extra key fails as much
// as a missing one. An optional argument left out must therefore leave no key behind, not even a
// null: modelList() sends {} and modelList("s") sends {"sessionId":"s"}.
TEST_F(Operations, EveryOperationSendsItsParams)
{
    start();
    // Its approval id differs from the "ap" passed to decideApproval, so a mix-up between the
    // outer approvalId and the one inside requirementId shows.
    const ApprovalRequirementRef requirement{ q("a1"), 3 };
    const QList<UserInputAnswer> answers{ UserInputAnswer{ q("q1"), q("yes") } };
    struct Case
    {
        // The lambdas capture by reference, which holds because they run in the loop below while
        // requirement and answers are still alive.
        std::function<void()> call;
        const char *method;
        const char *params;
    };
    // Several operations appear twice, without and with their optional arguments. The turn/start
    // cases also fix the shape of input: a null text still sends a text part, and an image part
    // comes after the text.
    const Case cases[] = {
        { [&] { await(client->modelList()); }, "model/list", "{}" },
        { [&] { await(client->modelList(q("s"))); }, "model/list", R"({"sessionId":"s"})" },
        { [&] { await(client->sessionStart(q("c"))); }, "session/start", R"({"commandId":"c"})" },
        { [&] { await(client->sessionStart(q("c"), q("m"), q("/w"), q("allowAll"))); }, "session/start",
          R"({"commandId":"c","modelId":"m","workspaceRoot":"/w","approvalMode":"allowAll"})" },
        { [&] { await(client->subscribe(q("s"), q("c0"))); }, "view/subscribe", R"({"sessionId":"s","after":"c0"})" },
        { [&] { await(client->turnStart(q("c"), q("s"), q("shown"), QString())); }, "turn/start",
          R"({"commandId":"c","sessionId":"s","displayText":"shown","input":[{"type":"text","text":""}]})" },
        { [&] { await(client->turnStart(q("c"), q("s"), q("d"), q("t"), { TurnInputPart::image(q("QUJD"), q("image/png")) })); },
          "turn/start",
          R"({"commandId":"c","sessionId":"s","displayText":"d","input":[{"type":"text","text":"t"},{"type":"image","base64Data":"QUJD","mediaType":"image/png"}]})" },
        { [&] { await(client->setApprovalMode(q("c"), q("s"), q("denyUnmatched"))); }, "session/setApprovalMode",
          R"({"commandId":"c","sessionId":"s","mode":"denyUnmatched"})" },
        { [&] { await(client->setReasoningEffort(q("c"), q("s"), q("none"))); }, "session/setReasoningEffort",
          R"({"commandId":"c","sessionId":"s","reasoningEffort":"none"})" },
        { [&] { await(client->setModel(q("c"), q("s"), q("m"))); }, "session/setModel",
          R"({"commandId":"c","sessionId":"s","model":{"modelId":"m"}})" },
        { [&] { await(client->sessionResume(q("c"), q("s"))); }, "session/resume", R"({"commandId":"c","sessionId":"s"})" },
        { [&] { await(client->interrupt(q("c"), q("s"))); }, "turn/interrupt", R"({"commandId":"c","sessionId":"s"})" },
        { [&] { await(client->cancelTurn(q("c"), q("s"))); }, "turn/cancel", R"({"commandId":"c","sessionId":"s"})" },
        { [&] { await(client->cancelTurn(q("c"), q("s"), q("t"))); }, "turn/cancel", R"({"commandId":"c","sessionId":"s","turnId":"t"})" },
        { [&] { await(client->steerTurn(q("c"), q("s"), q("t"), q("more"))); }, "turn/steer",
          R"({"commandId":"c","sessionId":"s","expectedTurnId":"t","input":[{"type":"text","text":"more"}]})" },
        { [&] { await(client->approvalsPending(q("s"))); }, "approval/listPending", R"({"sessionId":"s"})" },
        { [&] { await(client->readSubagentResult(q("c"), q("s"), q("a"))); }, "subagent/readResult",
          R"({"commandId":"c","sessionId":"s","subagentId":"a"})" },
        { [&] { await(client->sendSubagentMessage(q("c"), q("s"), q("a"), q("hi"))); }, "subagent/sendMessage",
          R"({"commandId":"c","sessionId":"s","subagentId":"a","body":"hi"})" },
        { [&] { await(client->stopSubagent(q("c"), q("s"), q("a"))); }, "subagent/stop", R"({"commandId":"c","sessionId":"s","subagentId":"a"})" },
        { [&] { await(client->interruptSubagent(q("c"), q("s"), q("a"))); }, "subagent/interrupt",
          R"({"commandId":"c","sessionId":"s","subagentId":"a"})" },
        { [&] { await(client->decideApproval(q("c"), q("ap"), q("ch"), requirement, q("s"))); }, "approval/decide",
          R"({"commandId":"c","approvalId":"ap","choiceId":"ch","requirementId":{"approvalId":"a1","sourceIndex":3},"sessionId":"s"})" },
        { [&] { await(client->decideApproval(q("c"), q("ap"), q("ch"), requirement, q("s"), q("why"))); }, "approval/decide",
          R"({"commandId":"c","approvalId":"ap","choiceId":"ch","requirementId":{"approvalId":"a1","sourceIndex":3},"sessionId":"s","feedback":"why"})" },
        { [&] { await(client->answerUserInput(q("c"), q("s"), q("u"), answers)); }, "userInput/answer",
          R"({"commandId":"c","sessionId":"s","userInputId":"u","answers":[{"questionId":"q1","selectedLabel":"yes"}]})" },
        { [&] { await(client->cancelUserInput(q("c"), q("s"), q("u"))); }, "userInput/cancel", R"({"commandId":"c","sessionId":"s","userInputId":"u"})" },
        { [&] { await(client->clarifyUserInput(q("c"), q("s"), q("u"), q("which?"))); }, "userInput/clarify",
          R"({"commandId":"c","sessionId":"s","userInputId":"u","clarification":"which?"})" },
    };
    for (const auto &c : cases) {
        c.call();
        // The call has awaited its answer, so the fake has already received the request and the
        // newest one belongs to this case.
        const Json request = sent();
        EXPECT_EQ(request["method"], c.method) << c.params;
        EXPECT_EQ(request["params"], j(c.params)) << c.method;
    }
}

TEST_F(Operations, RefusedModesAndTiersSendNothing)
{
    start();
    // Differs from the accepted "allowAll" only in the case of one letter: modes are matched
    // exactly.
    auto error = failure<MSPClientError>(client->setApprovalMode(q("c"), q("s"), q("allowall")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::transport(q("session/setApprovalMode: unknown mode allowall")));
    error = failure<MSPClientError>(client->setReasoningEffort(q("c"), q("s"), QString()));
    ASSERT_TRUE(error);
    // The refused value is appended to the message, so a null tier leaves it ending in a space.
    EXPECT_TRUE(*error == MSPClientError::transport(q("session/setReasoningEffort: unknown tier ")));
    // The greeting from connect() is still the last request, which proves that neither refused
    // call reached the host.
    EXPECT_EQ(sent()["method"], "initialize");
}

TEST_F(Operations, SessionResults)
{
    // The two session/start answers are used in order. The first lacks a viewCursor, which is
    // allowed; the second has a number as sessionId, which counts as having none.
    start(Json{ { "on", { { "session/start", Json::array({ { { "result", j(R"({"session":{"sessionId":"s1","approvalMode":{"mode":"allowAll"}}})") } },
                                                            { { "result", j(R"({"session":{"sessionId":42},"viewCursor":"c"})") } } }) },
                          { "session/resume", { { "result", j(R"({"session":{"sessionId":"other"},"viewCursor":"c"})") } } } } } });
    const SessionAndCursor started = await(client->sessionStart(q("c")));
    EXPECT_EQ(started.session.sessionId, q("s1"));
    EXPECT_EQ(started.session.approvalMode->mode, q("allowAll"));
    // A null and an empty QString compare equal, so this accepts either for a missing cursor.
    EXPECT_EQ(started.viewCursor, QString());
    auto error = failure<MSPClientError>(client->sessionStart(q("c")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::transport(q("session/start: no session.sessionId")));
    // A resume must come back with the id that was asked for: "other" is refused for "mine",
    // although the answer is well formed.
    error = failure<MSPClientError>(client->sessionResume(q("c"), q("mine")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::transport(q("session/resume: no matching session")));
}

TEST_F(Operations, SubscribeFallsBackOnlyForAnUnknownMethod)
{
    // Code -32601 is JSON-RPC's "method not found". Only that error is turned into a success;
    // -32000 reaches the caller as it is.
    start(Json{ { "on", { { "view/subscribe", Json::array({ { { "error", { { "code", -32601 }, { "message", "method not found: view/subscribe" } } } },
                                                             { { "error", { { "code", -32000 }, { "message", "busy" } } } },
                                                             { { "result", Json::object() } } }) } } } });
    EXPECT_EQ(await(client->subscribe(q("s"), q("c7"))), q("c7"));
    // The same call as before now fails with the second scripted error, so the client asks the
    // host again after a fallback instead of remembering that the method was unknown.
    auto error = failure<MSPClientError>(client->subscribe(q("s"), q("c7")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::serverError(-32000, q("busy")));
    // A result without a cursor also gives back the cursor passed in. Using c8 here shows that it
    // is this call's and not one kept from earlier.
    EXPECT_EQ(await(client->subscribe(q("s"), q("c8"))), q("c8"));
}

TEST_F(Operations, TurnAcknowledgements)
{
    // The first answer has only the required turnId, the second has every field, and the third has
    // a status but no turnId.
    start(Json{ { "on", { { "turn/start", Json::array({ { { "result", j(R"({"turnId":"t1"})") }, { "after", Json::array() } },
                                                         { { "result", j(R"({"turnId":"t2","startedNewTurn":"yes","status":"queued","disposition":"steered","commandId":"host"})") },
                                                           { "after", Json::array() } },
                                                         { { "result", j(R"({"status":"queued"})") } } }) } } } });
    // The missing commandId is filled in from the call ("mine"), and the other missing fields
    // become empty or false.
    EXPECT_EQ(await(client->turnStart(q("mine"), q("s"), q("d"), q("t"))), (TurnAck{ q("mine"), QString(), q("t1"), false, QString() }));
    // The host's own commandId wins over the caller's. The string "yes" is not a boolean, so
    // startedNewTurn stays false.
    EXPECT_EQ(await(client->turnStart(q("mine"), q("s"), q("d"), q("t"))),
              (TurnAck{ q("host"), q("queued"), q("t2"), false, q("steered") }));
    auto error = failure<MSPClientError>(client->turnStart(q("c"), q("s"), q("d"), q("t")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::transport(q("turn/start: no turnId")));
}

TEST_F(Operations, ATurnStreamsItsEventsInOrder)
{
    start();
    const SessionAndCursor session = await(client->sessionStart(makeCommandID(Clock::system().now())));
    const TurnAck ack = await(client->turnStart(q("c"), session.session.sessionId, q("hi"), q("hi")));
    QStringList methods;
    QString text;
    for (;;) {
        auto e = client->events()->waitNext(5000);
        // Leaves the test when no event comes within the wait, so a stalled stream cannot keep the
        // loop going.
        ASSERT_TRUE(e);
        client->didDequeueLiveEvent(*e);
        // Recorded before the completion check, so that turn/completed itself is in the list
        // compared at the end.
        methods << e->method;
        // Only deltas of the "text" field are joined, and one that carries no delta adds nothing.
        if (auto d = e->itemDelta(); d && d->field == q("text"))
            text += d->delta.value_or(QString());
        if (auto done = e->turnCompleted()) {
            EXPECT_EQ(done->turnId, ack.turnId);
            EXPECT_EQ(done->durationMs, 1200);
            break;
        }
    }
    EXPECT_EQ(methods.join(QLatin1Char(' ')), q("turn/started item/started item/delta item/delta item/completed turn/completed"));
    EXPECT_EQ(text, q("Hello world"));
}

TEST_F(Operations, PendingListsAndAcknowledgements)
{
    // Answers are used up by method, whichever client call sends the request: the three listing
    // calls below all send approval/listPending. Adding or reordering one shifts which answer the
    // later ones get.
    start(Json{ { "on",
                  { { "approval/listPending", Json::array({ { { "result", j(R"({"approvals":[{"approvalId":"a"},{"noId":1},{"approvalId":"b","sessionId":"x"}],
                                                                                 "userInputs":[{"userInputId":"u1"},{"userInputId":"u2","sessionId":"x"},{"bad":1}]})") } },
                                                            { { "result", j(R"({"approvals":[{"approvalId":"a"}]})") } } }) },
                    { "subagent/readResult", Json::array({ { { "result", j(R"({"result":"text"})") } }, { { "result", j(R"({"result":{}})") } } }) },
                    { "subagent/stop", { { "result", Json::object() } } },
                    { "userInput/cancel", { { "result", Json::object() } } },
                    { "approval/decide", { { "result", j(R"({"terminal":"true","status":"ok"})") } } } } } });
    const QList<ApprovalRequest> approvals = await(client->pendingApprovalRequests(q("s")));
    // Three entries came in and the one without an approvalId was dropped, without failing the
    // list. The check is an ASSERT because the next line indexes the list.
    ASSERT_EQ(approvals.size(), 2);
    EXPECT_EQ(approvals[0].sessionId, std::nullopt); // approvals get no fill-in
    const QList<UserInputPrompt> prompts = await(client->pendingUserInputRequests(q("s")));
    ASSERT_EQ(prompts.size(), 0); // the second answer holds only approvals
    EXPECT_EQ(await(client->approvalsPending(q("s"))).size(), 1);

    auto error = failure<MSPClientError>(client->readSubagentResult(q("c"), q("s"), q("a")));
    ASSERT_TRUE(error);
    // The string "text" is not an object and is refused, while the empty object in the next answer
    // passes and gives a default SubagentResult.
    EXPECT_TRUE(*error == MSPClientError::transport(q("subagent/readResult: no result envelope")));
    EXPECT_EQ(await(client->readSubagentResult(q("c"), q("s"), q("a"))), SubagentResult{});
    EXPECT_EQ(await(client->stopSubagent(q("c"), q("s"), q("a"))).status, std::nullopt);
    // An empty result is still an acknowledgement: both ids are taken from the call and the status
    // stays empty.
    EXPECT_EQ(await(client->cancelUserInput(q("c"), q("s"), q("u"))), (UserInputAck{ q("u"), q("c"), QString() }));
    // The string "true" is not a boolean, so the last field is false; the status comes from the
    // host and the ids from the call.
    EXPECT_EQ(await(client->decideApproval(q("c"), q("ap"), q("ch"), { q("ap"), 0 }, q("s"))),
              (ApprovalDecisionAck{ q("ap"), q("c"), q("ok"), false }));
}

TEST_F(Operations, PendingQuestionsTakeTheAskedSession)
{
    start(answering("approval/listPending", R"({"userInputs":[{"userInputId":"u1"},{"userInputId":"u2","sessionId":"x"},{"bad":1}]})"));
    const QList<UserInputPrompt> prompts = await(client->pendingUserInputRequests(q("s")));
    // The {"bad":1} entry is dropped, which leaves two of three.
    ASSERT_EQ(prompts.size(), 2);
    // u1 names no session and takes the one asked for, while u2 keeps its own "x".
    EXPECT_EQ(prompts[0].sessionId, q("s"));
    EXPECT_EQ(prompts[1].sessionId, q("x"));
    // The answer has no "approvals" key at all, which reads as an empty list and not as an error.
    EXPECT_TRUE(await(client->pendingApprovalRequests(q("s"))).isEmpty());
}

TEST_F(Operations, HostErrorsKeepTheirCase)
{
    // Code -32056 must arrive as its own error kind, not as a general serverError, with the host's
    // message kept.
    start(Json{ { "on", { { "userInput/answer", { { "error", { { "code", -32056 }, { "message", "settled" } } } } } } } });
    auto error = failure<MSPClientError>(client->answerUserInput(q("c"), q("s"), q("u"), {}));
    ASSERT_TRUE(error);
    EXPECT_TRUE(*error == MSPClientError::userInputAlreadySettled(q("settled")));
}
