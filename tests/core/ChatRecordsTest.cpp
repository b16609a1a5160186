/*
 * Checks chat records kept as JSON: how messages, threads and the whole conversation document are
 * read, and how the byte writer puts them out. The reading tests take small valid documents and
 * change a key at a time. The writer tests build on writeMessage: its bytes must agree with an
 * encoded JSON tree, isMessageEncoding must accept them and refuse other spellings, and
 * findMessagePlaces must find them again inside a document made by encodeState. The last two tests
 * share the helpers richMessage and encoded.
 */
#include "core/conversation/ChatThread.h"
#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationState.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Has the four required keys and no optional one. The id is in lower case on purpose, so that
// writing it back shows the change to upper case.
const char *kMessage = R"({"id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff","role":"assistant","text":"hi","createdAt":12.25})";

// Parses the base anew on every call, so one case cannot affect the next. An existing key is
// replaced and a new one is added.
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

// projectID is plain text here, not a UUID; "P" is a valid value. The optional thread keys are
// left out.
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
    // 12.25 has an exact binary form, so comparing with == is sound.
    EXPECT_EQ(m.createdAt.referenceSeconds(), 12.25); // the fraction survives
    EXPECT_FALSE(m.steps.has_value());
    // Lower-case ids read, and are written in upper case; absent optionals are left out.
    EXPECT_EQ(Json(m).dump(),
              R"({"id":"6F9619FF-8B86-D011-B42D-00CF4FC964FF","role":"assistant","text":"hi","createdAt":12.25})");

    struct Case
    {
        const char *what;
        // The base message with one key changed, added or removed, so that a refusal can only come
        // from that key.
        Json json;
        bool reads;
    };
    // Null is treated by field: for the required text it is refused, for the optional duration it
    // reads as absent. 18446744073709551615 is the largest unsigned 64-bit number and does not fit
    // a signed one, so it must be refused rather than wrapped to -1.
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
        // Only DecodingError counts as a refusal; any other exception escapes the loop and fails
        // the test.
        bool reads = true;
        try {
            (void)c.json.get<ChatMessage>();
        } catch (const DecodingError &) {
            reads = false;
        }
        EXPECT_EQ(reads, c.reads) << c.what;
    }
}

TEST(ChatRecords, AReadTextKeepsItsCharactersAndTheirUtf16Count)
{
    // A text read from the file is held as its UTF-8 bytes; what readers see,
    // its length in UTF-16 units (which a streamed reply's edits count in)
    // and the bytes written back must all be the text's own.
    const char *const texts[] = { "", "plain", "é ß", "漢字", "😀 and 👩‍👩‍👧", R"(tab\tquote\"nl\n)", R"(\u2028 \u007f)" };
    for (const char *text : texts) {
        const Json read = withKey(kMessage, "text", json::parse(std::string_view("\"" + std::string(text) + "\"")));
        const ChatMessage m = read.get<ChatMessage>();
        // The expected value takes another way, through the JSON tree's own string, and so does
        // not depend on how the message holds its text.
        const QString expected = QString::fromStdString(read["text"].get<std::string>());
        EXPECT_EQ(m.text.toString(), expected) << text;
        // Bytes and units differ: 漢字 is six bytes in UTF-8 but two UTF-16 units, and 😀 is four
        // bytes but two units.
        EXPECT_EQ(m.text.utf16Size(), expected.size()) << text;
        EXPECT_EQ(m.text.isEmpty(), expected.isEmpty()) << text;
        conversation_detail::JsonByteWriter w;
        conversation_detail::writeMessage(w, m);
        // Parsed before comparing, so this checks the characters written and not the choice of
        // escapes.
        EXPECT_EQ(json::parse(w.take())["text"], read["text"]) << text;
    }
}

TEST(ChatRecords, AnEmptyListIsPresentAndDiffersFromNone)
{
    ChatMessage none = json::parse(std::string_view(kMessage)).get<ChatMessage>();
    // An empty array must not fold into "no steps": it reads as a list of size zero, is written
    // back as an empty array, and makes the message unequal to one without steps.
    ChatMessage empty = withKey(kMessage, "steps", Json::array()).get<ChatMessage>();
    ASSERT_TRUE(empty.steps.has_value());
    EXPECT_TRUE(empty.steps->isEmpty());
    EXPECT_EQ(Json(empty)["steps"], Json::array());
    EXPECT_FALSE(none == empty);

    // Texts compare as characters: composed and decomposed spellings are equal.
    ChatMessage composed = none, decomposed = none;
    // The first spelling has four UTF-16 units and the second five (e followed by a combining
    // accent), so comparing units or bytes would call them different.
    composed.text = QString::fromUtf16(u"caf\u00e9");
    decomposed.text = QString::fromUtf16(u"cafe\u0301");
    EXPECT_TRUE(composed == decomposed);
}

TEST(ChatRecords, ThreadsNeedTheirRequiredFieldsAndKeepOptionalOnesAbsent)
{
    const ChatThread t = threadJson().get<ChatThread>();
    // An absent flag stays absent. Reading it as false would lose the difference and add a key
    // when the thread is written again.
    EXPECT_FALSE(t.inheritsProjectPRState.has_value());
    EXPECT_FALSE(Json(t).contains("inheritsProjectPRState"));

    // pinned is required and must be a boolean: missing, null and 0 are all refused, with no
    // default and no conversion from numbers.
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
    // Equal only when a value is present and false; an absent flag would fail this check.
    EXPECT_EQ(withPlan.inheritsProjectPRState, false);
}

// The byte writer must say exactly what a JSON tree says, for every character
// a chat can hold.
TEST(ChatRecords, TheByteWriterAgreesWithTheJsonConventions)
{
    // The zero character is appended by itself because fromUtf16 without a length stops at the
    // first zero unit; inside the literal it would cut off the rest of the text.
    ChatMessage m(Uuid::create(), ChatMessage::Role::User,
                  QString::fromUtf16(u"quote \" backslash \\ slash / tab \t nl \n cr \r bell \a nul ") + QChar(0)
                          + QString::fromUtf16(u" del \x7f é ß 漢字 \U0001F600 \u2028 end"),
                  Date::fromReferenceSeconds(798765432.125), QStringLiteral("Corvel (local)"));
    // The step's second field is nullopt, and the tree below has no key for it: the writer must
    // leave it out, not write null.
    m.steps = QList<TurnStep>{ TurnStep{ QStringLiteral("Run </script>"), std::nullopt, QStringLiteral("succeeded"), 42 } };
    m.turnDurationMs = -7;

    conversation_detail::JsonByteWriter w;
    conversation_detail::writeMessage(w, m);
    const QByteArray bytes = w.take();

    // Built by hand rather than from the message, so that the comparison does not depend on the
    // message's own conversion. The keys are added in the order the writer uses, because the
    // results are compared as bytes.
    Json tree = Json::object();
    tree["id"] = m.id;
    tree["role"] = "user";
    tree["text"] = m.text.toString();
    tree["createdAt"] = m.createdAt;
    tree["author"] = *m.author;
    tree["steps"] = Json::array({ { { "label", "Run </script>" }, { "outcome", "succeeded" }, { "durationMs", 42 } } });
    tree["turnDurationMs"] = -7;
    EXPECT_EQ(bytes.toStdString(), json::encode(tree));
    // Agreeing with the tree is not enough; the bytes must also read back as an equal message.
    EXPECT_EQ(json::parse(bytes).get<ChatMessage>(), m);

    // A lone surrogate has no UTF-8 form; it becomes the replacement character.
    ChatMessage lone = m;
    lone.text = QString(QChar(0xD800)) + QStringLiteral("x");
    conversation_detail::JsonByteWriter w2;
    conversation_detail::writeMessage(w2, lone);
    // The three bytes EF BF BD are U+FFFD in UTF-8. The x after the surrogate must survive.
    EXPECT_EQ(json::parse(w2.take())["text"].get<std::string>(), "\xEF\xBF\xBDx");
}

TEST(ChatRecords, TheDocumentReadsMissingAndNullKeysAsEmptyAndRefusesWrongTypes)
{
    // An empty object is a valid document. Its schema version reads as 0, which tells it apart
    // from one that states version 1.
    const ConversationState empty = ConversationState::decode(Json::object());
    EXPECT_EQ(empty.schemaVersion, 0);
    EXPECT_TRUE(empty.threads.isEmpty());

    const ConversationState nulls = ConversationState::decode(
            json::parse(std::string_view(R"({"schemaVersion":1,"threads":null,"mcpReceiptIDs":null})")));
    EXPECT_TRUE(nulls.threads.isEmpty());

    // Leniency ends at missing and null keys: a list where a map belongs, a draft holding text
    // alone, a number as a receipt id, a version given as text, a number as a model preference and
    // a top-level array are all refused.
    for (const char *bad : { R"({"threads":[]})", R"({"drafts":{"X":{"text":"a"}}})", R"({"mcpReceiptIDs":[1]})",
                             R"({"schemaVersion":"1"})", R"({"modelPreferences":{"p":3}})", R"([])" })
        EXPECT_THROW(ConversationState::decode(json::parse(std::string_view(bad))), DecodingError) << bad;

    // A repeated id is not an error. A, B, A reads as two ids and is written back as A, B.
    const ConversationState dupes =
            ConversationState::decode(json::parse(std::string_view(R"({"mcpReceiptIDs":["A","B","A"]})")));
    EXPECT_EQ(dupes.mcpReceiptIDs.size(), 2u);
    EXPECT_EQ(json::parse(conversation_detail::encodeState(dupes))["mcpReceiptIDs"], Json::array({ "A", "B" }));
}

namespace {

ChatMessage richMessage()
{
    ChatMessage m(Uuid::create(), ChatMessage::Role::Assistant,
                  QString::fromUtf16(u"quote \" backslash \\ slash / tab \t nl \n bell \a nul ") + QChar(0)
                          + QString::fromUtf16(u" del \x7f é 漢字 \U0001F600 \u2028 \\u00e9 end"),
                  Date::fromReferenceSeconds(798765432.125), QStringLiteral("Corvel (local)"));
    m.steps = QList<TurnStep>{ TurnStep{ QStringLiteral("Run </script>"), QStringLiteral("a\tb"), QStringLiteral("succeeded"), 42 },
                               TurnStep{ QStringLiteral("Read"), std::nullopt, QStringLiteral("failed"), std::nullopt } };
    m.turnDurationMs = 1500;
    return m;
}

// The measure for the tests below: the exact bytes the writer gives for one message on its own.
QByteArray encoded(const ChatMessage &m)
{
    conversation_detail::JsonByteWriter w;
    conversation_detail::writeMessage(w, m);
    return w.take();
}

} // namespace

// The form check stands in for encoding a message again: it must say yes to
// exactly the bytes the writer gives, and no to every other spelling of the
// same message that a parser reads alike.
TEST(ChatRecords, OnlyTheWritersOwnBytesPassForAMessagesEncoding)
{
    const ChatMessage rich = richMessage();
    ChatMessage plain(Uuid::create(), ChatMessage::Role::User, QStringLiteral("hi"), Date::fromReferenceSeconds(5));
    // Steps that are present but empty must also pass, as the writer puts out a key for them.
    ChatMessage emptySteps = plain;
    emptySteps.steps = QList<TurnStep>{};
    for (const ChatMessage &m : { rich, plain, emptySteps })
        EXPECT_TRUE(conversation_detail::isMessageEncoding(encoded(m).toStdString(), m)) << encoded(m).toStdString();

    const std::string base = encoded(plain).toStdString(); // {"id":"…","role":"user","text":"hi","createdAt":5.0}
    const std::string id = plain.id.stdText();
    // Replaces the first occurrence in the plain encoding. A missing pattern is reported, since
    // the unchanged bytes would be a valid encoding and say nothing about the case.
    const auto with = [&](const std::string &from, const std::string &to) {
        std::string s = base;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    struct Case
    {
        const char *name;
        std::string bytes;
        ChatMessage message;
    };
    // Each of these holds the very text that the escaped bytes below decode to. The refusal must
    // then come from the spelling, not from a difference in content.
    ChatMessage accented = plain, slashed = plain, control = plain, newline = plain, astral = plain;
    accented.text = QString::fromUtf16(u"é");
    slashed.text = QStringLiteral("a/b");
    control.text = QString(QChar(0x1f));
    newline.text = QStringLiteral("\n");
    astral.text = QString::fromUtf16(u"\U0001F600");
    const auto textAs = [&](const char *text) { return with("\"text\":\"hi\"", std::string("\"text\":\"") + text + "\""); };
    // Some rows are sound JSON for the same message, such as reordered keys, added white space or
    // an author given as null, and still must be refused. The unfinished text ends just before its
    // closing quote. The last row pairs correct bytes with a different message, so the check has
    // to compare content as well as form.
    const Case cases[] = {
        { "a character written as an escape", textAs("\\u00e9"), accented },
        { "a slash written as is", textAs("a/b"), slashed },
        { "an upper-case escape", textAs("\\u001F"), control },
        { "a long escape for a short one", textAs("\\u000a"), newline },
        { "a surrogate pair as escapes", textAs("\\ud83d\\ude00"), astral },
        { "an unknown escape", textAs("\\q"), plain },
        { "a lower-case id", with(id, QString::fromStdString(id).toLower().toStdString()), plain },
        { "a date without a fraction", with("5.0}", "5}"), plain },
        { "a date spelled otherwise", with("5.0}", "5.00}"), plain },
        { "keys in another order", "{\"role\":\"user\",\"id\":\"" + id + "\",\"text\":\"hi\",\"createdAt\":5.0}", plain },
        { "white space", with(",\"role\"", ", \"role\""), plain },
        { "a key this version does not know", with("5.0}", "5.0,\"mood\":1}"), plain },
        { "an optional key given as null", with("5.0}", "5.0,\"author\":null}"), plain },
        { "an unfinished text", base.substr(0, base.find("hi") + 2), plain },
        { "more after the message", base + ",", plain },
        { "another message", base, rich },
    };
    for (const Case &c : cases)
        EXPECT_FALSE(conversation_detail::isMessageEncoding(c.bytes, c.message)) << c.name << ": " << c.bytes;
}

TEST(ChatRecords, MessagesArePlacedInADocumentOnlyWhereTheirPlaceIsCertain)
{
    ConversationState state;
    ChatThread thread;
    thread.id = Uuid::create();
    thread.projectID = QStringLiteral("P");
    // Quotes and a backslash in the title, and the message text ]},{ below, would mislead a search
    // that counts brackets without following strings.
    thread.title = QStringLiteral("Main \"quoted\" \\");
    thread.messages = { richMessage(), ChatMessage(Uuid::create(), ChatMessage::Role::User, QStringLiteral("]},{"),
                                                   Date::fromReferenceSeconds(1)) };
    state.threads.insert(thread.id.text(), thread);
    // The document keeps messages in two maps: threads under their own id, and conversations under
    // the project. Both have to be searched.
    Conversation legacy(Uuid::create(), QStringLiteral("P"), Date::fromReferenceSeconds(2));
    legacy.messages = { richMessage() };
    state.conversations.insert(QStringLiteral("P"), legacy);
    const QByteArray document = conversation_detail::encodeState(state);

    // Cuts the pieces out by byte offset and length, so a place that is off by one byte gives a
    // different piece.
    const auto slices = [&](const QByteArray &bytes, const std::vector<conversation_detail::MessagePlaces::Place> &places) {
        QList<QByteArray> out;
        for (const auto &p : places)
            out.append(bytes.mid(p.offset, p.length));
        return out;
    };
    const conversation_detail::MessagePlaces places = conversation_detail::findMessagePlaces(document);
    ASSERT_TRUE(places.threads.contains(thread.id.text()));
    // Each piece must equal the message encoded alone, with no comma or bracket around it.
    EXPECT_EQ(slices(document, places.threads[thread.id.text()]),
              (QList<QByteArray>{ encoded(thread.messages[0]), encoded(thread.messages[1]) }));
    ASSERT_TRUE(places.conversations.contains(QStringLiteral("P")));
    EXPECT_EQ(slices(document, places.conversations[QStringLiteral("P")]), QList<QByteArray>{ encoded(legacy.messages[0]) });

    // Laid out by another writer: still placed, in that writer's bytes.
    const QByteArray pretty = QByteArray::fromStdString(json::parse(document).dump(2));
    const auto prettyPlaces = conversation_detail::findMessagePlaces(pretty);
    ASSERT_EQ(prettyPlaces.threads.value(thread.id.text()).size(), 2u);
    EXPECT_EQ(json::parse(slices(pretty, prettyPlaces.threads[thread.id.text()])[1]).get<ChatMessage>(), thread.messages[1]);

    const std::string key = thread.id.stdText();
    // Changes the thread's record, which comes after the older conversations.
    const auto changed = [&](const std::string &from, const std::string &to) {
        std::string s = document.toStdString();
        // The search starts at the threads key. The older conversation also has a messages list
        // and stands earlier, so a search from the beginning would change that one instead.
        const size_t at = s.find(from, s.find("\"threads\":"));
        EXPECT_NE(at, std::string::npos) << from;
        return QByteArray::fromStdString(at == std::string::npos ? s : s.replace(at, from.size(), to));
    };
    // A record given twice, or its list: which one a parser keeps is not ours to guess.
    const QByteArray twice = changed("\"threads\":{", "\"threads\":{\"" + key + "\":{\"messages\":[]},");
    EXPECT_FALSE(conversation_detail::findMessagePlaces(twice).threads.contains(thread.id.text()));
    const QByteArray listTwice = changed("\"messages\":[{", "\"messages\":[],\"messages\":[{");
    EXPECT_FALSE(conversation_detail::findMessagePlaces(listTwice).threads.contains(thread.id.text()));
    const QByteArray escapedKey = changed("\"messages\":[{", "\"messag\\u0065s\":[],\"messages\":[{");
    EXPECT_FALSE(conversation_detail::findMessagePlaces(escapedKey).threads.contains(thread.id.text()));
    // Whatever the bytes, the walk ends inside them.
    for (qsizetype cut = 0; cut < document.size(); cut += 97)
        (void)conversation_detail::findMessagePlaces(document.left(cut));
}
