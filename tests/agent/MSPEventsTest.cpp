/*
 * Checks how a notification turns into an event and how the event's typed accessors read it. Two
 * builders feed the cases: one attaches a value pre-parsed from the params, the other supplies
 * only payload text, so the same accessor can be driven down either path. The pre-parsing path is
 * lenient and drops single members of the wrong type, while the payload path decodes strictly and
 * mostly gives nothing at all on a mismatch. A separate table pins the payload text itself, which
 * must come out the same whether it was copied from the frame or written anew.
 */
#include "agent/MSPEvents.h"
#include "agent/MSPFrame.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

QString qe(const char *s)
{
    return QString::fromUtf8(s);
}

// An event as routing builds it from a params object.
MSPEvent routed(const char *method, const char *params)
{
    // Only an object is pre-parsed. Other params leave the parsed part empty, and the accessors
    // then have just the payload to read.
    const Json p = json::parse(std::string_view(params));
    return MSPEvent(qe(method), QByteArray(params), p.is_object() ? ParsedLiveEvent::parse(qe(method), p) : std::nullopt);
}

// An event with only its payload text, read by the accessors' fallback.
MSPEvent bare(const char *method, const char *payload)
{
    return MSPEvent(qe(method), QByteArray(payload));
}

} // namespace

// The payload is the compact text of the params however the host spelled
// them; it is copied from the frame only where that spelling is exactly the
// compact one.
TEST(MSPEvent, PayloadIsTheCompactTextOfTheParamsHoweverTheyWereSpelled)
{
    // Raw strings keep their backslashes, so the escapes reach the decoder as JSON escapes. Spaces
    // around the params do not prevent a copy, spaces inside them do. The other uncopied rows hold
    // spellings a dump may change, such as 1e5, which becomes 100000.0, or repeated keys, of which
    // the parsed message keeps one value. The 20-digit number would dump unchanged, yet it is not
    // copied either.
    const struct
    {
        const char *frame;
        bool copied;
    } cases[] = {
        { R"({"method":"item/delta","params":{"itemId":"i","delta":"a \"b\" \\ \n\t\u001f\b\f\r é"}})", true },
        { R"({"params":{"n":[0,-5,123456789012345678,true,false,null,{},[]]},"method":"m"})", true },
        { R"({"method":"m","params":[1,2,{"a":{"b":[]}}]})", true },
        { R"({"method":"m",  "params":{"a":1} , "id":3})", true },
        { R"({"method":"m","params":{"a": 1}})", false },
        { R"({"method":"m","params":[1 ,2]})", false },
        { R"({"method":"m","params":{"a":"\u001F"}})", false },
        { R"({"method":"m","params":{"a":"\u0041\/"}})", false },
        { R"({"method":"m","params":{"a":"\ud83d\ude00"}})", false },
        { R"({"method":"m","params":{"a":1.0,"b":1e5}})", false },
        { R"({"method":"m","params":{"a":-0}})", false },
        { R"({"method":"m","params":{"a":12345678901234567890}})", false },
        { R"({"method":"m","params":{"a":1,"a":2}})", false },
        { R"({"method":"m","params":{"x":{"a":1,"b":2,"a":3}}})", false },
        { R"({"method":"m","params":{"a":1},"params":{"b":2}})", false },
        { R"({"method":"m","par\u0061ms":{"b":2},"params":{"a":1}})", false },
    };
    for (const auto &c : cases) {
        const Json message = MSPFrameDecoder::decodeJSON(QByteArrayView(c.frame));
        // The method is passed separately from the frame: the first row's frame says item/delta,
        // and its event is still built as "m".
        const MSPEvent event = MSPEvent::fromMessage(qe("m"), message, QByteArrayView(c.frame));
        // An indent of -1 means compact text, and false for the ASCII flag leaves é as raw UTF-8
        // instead of an escape.
        EXPECT_EQ(event.payload.toStdString(), message["params"].dump(-1, ' ', false, nlohmann::json::error_handler_t::strict))
                << c.frame;
        // The payload is right on both routes, so this check alone shows which one a frame takes.
        EXPECT_EQ(MSPFrameDecoder::compactMemberText(QByteArrayView(c.frame), message, "params").has_value(), c.copied)
                << c.frame;
    }
    // Params that are neither an object nor an array, or none, give "{}".
    for (const char *frame : { R"({"method":"m","params":"text"})", R"({"method":"m"})" })
        EXPECT_EQ(MSPEvent::fromMessage(qe("m"), MSPFrameDecoder::decodeJSON(QByteArrayView(frame)), QByteArrayView(frame)).payload,
                  "{}");
}

TEST(MSPEvent, PreParsingOfTurnAndItemEvents)
{
    // An item that is a string prevents pre-parsing altogether, and with no item at all the
    // accessor gives nothing.
    EXPECT_FALSE(ParsedLiveEvent::parse(qe("item/started"), json::parse(std::string_view(R"({"item":"x"})"))));
    EXPECT_FALSE(routed("item/started", "{}").liveItem());

    // A delta has no required member: empty params still give a value, equal to a default one.
    const MSPEvent delta = routed("item/delta", "{}");
    ASSERT_TRUE(delta.parsed && delta.parsed->delta());
    EXPECT_EQ(delta.itemDelta(), ItemDelta{});

    // The session id beside the item wins over the one inside it. A revision given as text and
    // args given as an object come out empty, while the item's other members survive.
    const MSPEvent item = routed("item/completed",
                                 R"({"sessionId":"outer","item":{"sessionId":"inner","itemId":"i","kind":"agentMessage",
                                    "revision":"2","args":{"a":1},"text":"hi","subagentId":"sa"}})");
    auto live = item.liveItem();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->sessionId, qe("outer"));
    EXPECT_EQ(live->revision, std::nullopt);
    EXPECT_EQ(live->args, std::nullopt);
    EXPECT_EQ(live->text, qe("hi"));
    EXPECT_EQ(live->subagentId, qe("sa"));

    // Method texts must match exactly.
    for (const char *m : { "Turn/started", "turn/started ", "turn/Started" }) {
        EXPECT_FALSE(ParsedLiveEvent::parse(qe(m), Json::object())) << m;
        // The payload is one that turn/started would accept, so only the method can be the cause
        // of the refusal.
        EXPECT_FALSE(bare(m, R"({"turnId":"t"})").turnStarted()) << m;
    }
    // An accessor answers for its own method only, even when the payload has the members it wants.
    EXPECT_FALSE(routed("turn/completed", R"({"sessionId":"s","turnId":"t"})").turnStarted());
}

TEST(MSPEvent, AccessorsFallBackToThePayload)
{
    auto started = bare("turn/started", R"({"turnId":"t"})").turnStarted();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->turnId, qe("t"));
    EXPECT_EQ(started->sessionId, std::nullopt);

    // A pre-parsed value of another case is ignored in favour of the payload.
    MSPEvent mixed(qe("turn/started"), R"({"turnId":"from-payload"})", ParsedLiveEvent(ItemDelta{}));
    EXPECT_EQ(mixed.turnStarted()->turnId, qe("from-payload"));

    // The typed decoding is strict where the params reader is lenient.
    EXPECT_FALSE(bare("item/delta", R"({"delta":5})").itemDelta());
    // The number 5 as delta cost the whole event on the strict path above. Here only that member
    // is lost and the field text stays.
    EXPECT_EQ(routed("item/delta", R"({"delta":5,"field":"text"})").itemDelta(), (ItemDelta{ {}, {}, qe("text"), {} }));
    EXPECT_FALSE(bare("turn/completed", R"({"durationMs":"12"})").turnCompleted());
    EXPECT_EQ(routed("turn/completed", R"({"durationMs":"12","turnId":"t"})").turnCompleted()->durationMs, std::nullopt);
    // A number written with a fraction passes as an integer when the fraction is zero: 1500.0
    // reads as 1500, 1500.5 is refused.
    EXPECT_EQ(bare("turn/completed", R"({"durationMs":1500.0})").turnCompleted()->durationMs, 1500);
    EXPECT_FALSE(bare("turn/completed", R"({"durationMs":1500.5})").turnCompleted());

    // An array, a scalar, broken JSON and no text at all must each give an empty result, not an
    // exception.
    for (const char *payload : { "[1]", "5", "not json", "" }) {
        EXPECT_FALSE(bare("turn/started", payload).turnStarted()) << payload;
        EXPECT_FALSE(bare("item/updated", payload).liveItem()) << payload;
        EXPECT_FALSE(bare("turn/completed", payload).turnCompleted()) << payload;
        EXPECT_FALSE(bare("session/tokenUsage", payload).tokenUsage()) << payload;
    }
    // Equality ignores the pre-parsed form.
    EXPECT_EQ(routed("item/delta", R"({"delta":"x"})"), bare("item/delta", R"({"delta":"x"})"));
}

TEST(MSPEvent, TurnCompletedAndItsFailure)
{
    // An empty error object still counts as a failure, one without a kind. An error that is plain
    // text is dropped and the turn itself is kept.
    auto done = routed("turn/completed", R"({"turnId":"t","error":{}})").turnCompleted();
    ASSERT_TRUE(done && done->error);
    EXPECT_FALSE(done->error->isAuthRequired());
    EXPECT_EQ(routed("turn/completed", R"({"turnId":"t","error":"boom"})").turnCompleted()->error, std::nullopt);
    EXPECT_TRUE(TurnFailure(qe("authRequired"), {}, {}).isAuthRequired());
    EXPECT_FALSE(TurnFailure(qe("AuthRequired"), {}, {}).isAuthRequired());

    TurnCompleted onlyTurn;
    onlyTurn.turnId = qe("t");
    // Unset members are left out of the encoding, not written as null, so a default value encodes
    // to an empty object.
    EXPECT_EQ(json::encode(onlyTurn.toJson()), R"({"turnId":"t"})");
    EXPECT_EQ(json::encode(TurnCompleted{}.toJson()), "{}");
    TurnCompleted full{ qe("s"), qe("t"), qe("failed"), 12, qe("r"), TurnFailure(qe("k"), qe("m"), true) };
    EXPECT_EQ(TurnCompleted::decode(full.toJson()), full);
    // Calling decode directly throws on a wrong type, where the accessors return an empty result.
    EXPECT_THROW(TurnCompleted::decode(json::parse(std::string_view(R"({"error":{"retryable":"yes"}})"))), DecodingError);
}

TEST(MSPEvent, SessionStatusAccessors)
{
    // Prompt tokens come from the top level, 10 and not the 99 inside usage, while output and
    // cached tokens are taken from usage.
    auto usage = bare("session/tokenUsage", R"({"promptTokens":10,"totalTokens":30,"usage":{"promptTokens":99,"outputTokens":20,"cachedTokens":4},
                                               "cumulative":{"promptTokens":100,"outputTokens":200,"totalTokens":300,"cachedTokens":1}})")
                     .tokenUsage();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->promptTokens, 10);
    EXPECT_EQ(usage->outputTokens, 20);
    EXPECT_EQ(usage->cachedTokens, 4);
    EXPECT_EQ(usage->cumulativeTotal, 300);
    usage = bare("session/tokenUsage", R"({"usage":{"promptTokens":1,"outputTokens":2}})").tokenUsage();
    // The prompt count inside usage does not stand in for a missing one at the top level.
    EXPECT_EQ(usage->promptTokens, std::nullopt);
    EXPECT_EQ(usage->outputTokens, 2);
    // A usage member of the wrong type is passed over and the top-level total is still read.
    EXPECT_EQ(bare("session/tokenUsage", R"({"usage":"x","totalTokens":3})").tokenUsage()->totalTokens, 3);
    EXPECT_FALSE(bare("session/contextUsage", "{}").tokenUsage());

    auto context = bare("session/contextUsage", R"({"windowTokens":100,"usedTokens":5,"pressure":0.5})").contextUsage();
    EXPECT_EQ(context, (ContextUsageEvent{ {}, 100, 5, {} }));

    // A null goal and an absent one both set the flag to true with no goal attached. An empty
    // object is a goal with nothing filled in, so the flag is false.
    EXPECT_EQ(bare("session/goalChanged", R"({"sessionId":"s","goal":null})").goalUpdate(), (GoalUpdate{ qe("s"), true, {} }));
    EXPECT_EQ(bare("session/goalChanged", R"({})").goalUpdate(), (GoalUpdate{ {}, true, {} }));
    EXPECT_EQ(bare("session/goalChanged", R"({"goal":{}})").goalUpdate(), (GoalUpdate{ {}, false, SessionGoal{} }));
    // 42.5 is not a whole number, so the percentage is dropped and the objective kept.
    EXPECT_EQ(bare("session/goalChanged", R"({"goal":{"percentComplete":42.5,"objective":"o"}})").goalUpdate()->goal,
              (SessionGoal{ qe("o"), {}, {}, {}, {} }));

    // An empty list is a valid update with no entries, but a missing list gives no update, and one
    // entry that is not an object refuses the whole list.
    EXPECT_EQ(bare("session/todoListChanged", R"({"items":[]})").todoList(), TodoUpdate{});
    EXPECT_FALSE(bare("session/todoListChanged", R"({})").todoList());
    EXPECT_FALSE(bare("session/todoListChanged", R"({"items":[{"text":"a","status":"s"},"x"]})").todoList());
    auto todos = bare("session/todoListChanged", R"({"sessionId":"s","items":[{"text":"a"},{"text":"b","status":"done","activeForm":"Bing"}]})").todoList();
    ASSERT_TRUE(todos);
    // The entry without a status is skipped without costing the entry after it.
    EXPECT_EQ(todos->todos, QList<SessionTodo>{ (SessionTodo{ qe("b"), qe("done"), qe("Bing") }) });

    EXPECT_FALSE(bare("approval/resolved", R"({"approvalId":5})").approvalResolved());
    EXPECT_EQ(bare("approval/resolved", R"({"approvalId":"a"})").approvalResolved(), (ApprovalResolved{ {}, qe("a"), {}, {} }));

    // The same payload is a request under one method and not under another, so the method decides
    // before the content does.
    EXPECT_TRUE(bare("approval/updated", R"({"approvalId":"a"})").approvalRequest());
    EXPECT_FALSE(bare("approval/resolved", R"({"approvalId":"a"})").approvalRequest());
    EXPECT_TRUE(bare("userInput/requested", R"({"userInputId":"u"})").userInputPrompt());
    EXPECT_FALSE(bare("userInput/request", R"({"userInputId":"u"})").userInputSettled());
    EXPECT_TRUE(bare("userInput/settled", R"({"userInputId":"u"})").userInputSettled());
}
