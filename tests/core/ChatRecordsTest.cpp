#include "core/conversation/ChatThread.h"
#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationState.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

const char *kMessage = R"({"id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff","role":"assistant","text":"hi","createdAt":12.25})";

Json withKey(const char *base, const char *key, Json value)
{
    Json j = json::parse(std::string_view(base));
    j[key] = std::move(value);
    return j;
}

Json without(const char *base, const char *key)
{
    Json j = json::parse(std::string_view(base));
    j.erase(key);
    return j;
}

Json threadJson()
{
    return json::parse(std::string_view(
            R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","projectID":"P","title":"Main","messages":[],)"
            R"("createdAt":1,"updatedAt":2,"pinned":false})"));
}

} // namespace

TEST(ChatRecords, MessagesReadStrictlyAndWriteBackInTheirOwnForm)
{
    const ChatMessage m = json::parse(std::string_view(kMessage)).get<ChatMessage>();
    EXPECT_EQ(m.role, ChatMessage::Role::Assistant);
    EXPECT_EQ(m.createdAt.referenceSeconds(), 12.25); // the fraction survives
    EXPECT_FALSE(m.steps.has_value());
    // Lower-case ids read, and are written in upper case; absent optionals are left out.
    EXPECT_EQ(Json(m).dump(),
              R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","role":"assistant","text":"hi","createdAt":12.25})");

    struct Case
    {
        const char *what;
        Json json;
        bool reads;
    };
    const Case cases[] = {
        { "role outside the two words", withKey(kMessage, "role", "system"), false },
        { "role in another case", withKey(kMessage, "role", "User"), false },
        { "id that is not a UUID", withKey(kMessage, "id", "42"), false },
        { "missing text", without(kMessage, "text"), false },
        { "null text", withKey(kMessage, "text", nullptr), false },
        { "date as text", withKey(kMessage, "createdAt", "yesterday"), false },
        { "duration with a fraction", withKey(kMessage, "turnDurationMs", 1.5), false },
        { "duration beyond 64 bits", withKey(kMessage, "turnDurationMs", Json(18446744073709551615ull)), false },
        { "steps of the wrong type", withKey(kMessage, "steps", "none"), false },
        { "step without outcome", withKey(kMessage, "steps", Json::array({ { { "label", "x" } } })), false },
        { "null duration", withKey(kMessage, "turnDurationMs", nullptr), true },
        { "unknown key", withKey(kMessage, "mood", "cheerful"), true },
    };
    for (const auto &c : cases) {
        bool reads = true;
        try {
            (void)c.json.get<ChatMessage>();
        } catch (const DecodingError &) {
            reads = false;
        }
        EXPECT_EQ(reads, c.reads) << c.what;
    }
}

TEST(ChatRecords, AnEmptyListIsPresentAndDiffersFromNone)
{
    ChatMessage none = json::parse(std::string_view(kMessage)).get<ChatMessage>();
    ChatMessage empty = withKey(kMessage, "steps", Json::array()).get<ChatMessage>();
    ASSERT_TRUE(empty.steps.has_value());
    EXPECT_TRUE(empty.steps->isEmpty());
    EXPECT_EQ(Json(empty)["steps"], Json::array());
    EXPECT_FALSE(none == empty);

    // Texts compare as characters: composed and decomposed spellings are equal.
    ChatMessage composed = none, decomposed = none;
    composed.text = QString::fromUtf16(u"caf\u00e9");
    decomposed.text = QString::fromUtf16(u"cafe\u0301");
    EXPECT_TRUE(composed == decomposed);
}

TEST(ChatRecords, ThreadsNeedTheirRequiredFieldsAndKeepOptionalOnesAbsent)
{
    const ChatThread t = threadJson().get<ChatThread>();
    EXPECT_FALSE(t.inheritsProjectPRState.has_value());
    EXPECT_FALSE(Json(t).contains("inheritsProjectPRState"));

    Json noPinned = threadJson();
    noPinned.erase("pinned");
    Json nullPinned = threadJson();
    nullPinned["pinned"] = nullptr;
    Json numberPinned = threadJson();
    numberPinned["pinned"] = 0;
    for (const Json &bad : { noPinned, nullPinned, numberPinned })
        EXPECT_THROW((void)bad.get<ChatThread>(), DecodingError) << bad.dump();

    Json plan = threadJson();
    plan["reportedPlanSteps"] = Json::array({ { { "text", "a" }, { "status", "done" } } });
    plan["inheritsProjectPRState"] = false;
    const ChatThread withPlan = plan.get<ChatThread>();
    ASSERT_TRUE(withPlan.reportedPlanSteps.has_value());
    EXPECT_EQ(withPlan.reportedPlanSteps->size(), 1);
    EXPECT_EQ(withPlan.inheritsProjectPRState, false);
}

// The byte writer must say exactly what a JSON tree says, for every character
// a chat can hold.
TEST(ChatRecords, TheByteWriterAgreesWithTheJsonConventions)
{
    ChatMessage m(Uuid::create(), ChatMessage::Role::User,
                  QString::fromUtf16(u"quote \" backslash \\ slash / tab \t nl \n cr \r bell \a nul ") + QChar(0)
                          + QString::fromUtf16(u" del \x7f é ß 漢字 \U0001F600 \u2028 end"),
                  Date::fromReferenceSeconds(798765432.125), QStringLiteral("Corvel (local)"));
    m.steps = QList<TurnStep>{ TurnStep{ QStringLiteral("Run </script>"), std::nullopt, QStringLiteral("succeeded"), 42 } };
    m.turnDurationMs = -7;

    conversation_detail::JsonByteWriter w;
    conversation_detail::writeMessage(w, m);
    const QByteArray bytes = w.take();

    Json tree = Json::object();
    tree["id"] = m.id;
    tree["role"] = "user";
    tree["text"] = m.text;
    tree["createdAt"] = m.createdAt;
    tree["author"] = *m.author;
    tree["steps"] = Json::array({ { { "label", "Run </script>" }, { "outcome", "succeeded" }, { "durationMs", 42 } } });
    tree["turnDurationMs"] = -7;
    EXPECT_EQ(bytes.toStdString(), json::encode(tree));
    EXPECT_EQ(json::parse(bytes).get<ChatMessage>(), m);

    // A lone surrogate has no UTF-8 form; it becomes the replacement character.
    ChatMessage lone = m;
    lone.text = QString(QChar(0xD800)) + QStringLiteral("x");
    conversation_detail::JsonByteWriter w2;
    conversation_detail::writeMessage(w2, lone);
    EXPECT_EQ(json::parse(w2.take())["text"].get<std::string>(), "\xEF\xBF\xBDx");
}

TEST(ChatRecords, TheDocumentReadsMissingAndNullKeysAsEmptyAndRefusesWrongTypes)
{
    const ConversationState empty = ConversationState::decode(Json::object());
    EXPECT_EQ(empty.schemaVersion, 0);
    EXPECT_TRUE(empty.threads.isEmpty());

    const ConversationState nulls = ConversationState::decode(
            json::parse(std::string_view(R"({"schemaVersion":1,"threads":null,"mcpReceiptIDs":null})")));
    EXPECT_TRUE(nulls.threads.isEmpty());

    for (const char *bad : { R"({"threads":[]})", R"({"drafts":{"X":{"text":"a"}}})", R"({"mcpReceiptIDs":[1]})",
                             R"({"schemaVersion":"1"})", R"({"modelPreferences":{"p":3}})", R"([])" })
        EXPECT_THROW(ConversationState::decode(json::parse(std::string_view(bad))), DecodingError) << bad;

    const ConversationState dupes =
            ConversationState::decode(json::parse(std::string_view(R"({"mcpReceiptIDs":["A","B","A"]})")));
    EXPECT_EQ(dupes.mcpReceiptIDs.size(), 2u);
    EXPECT_EQ(json::parse(conversation_detail::encodeState(dupes))["mcpReceiptIDs"], Json::array({ "A", "B" }));
}
