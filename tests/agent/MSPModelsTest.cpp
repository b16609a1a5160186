/*
 * Feeds hand-written JSON to the parsers of the agent protocol models and checks what comes back,
 * then encodes values the other way and compares the exact text. The parse calls share one policy:
 * a field of an unexpected type is dropped or defaulted, while a missing identifier or an unlisted
 * method name can reject the whole message. Decoding a stored entry with get() is stricter and
 * throws. The tests share no state; two small helpers turn literals into Json and QString, and
 * each test builds its own input.
 */
#include "agent/MSPClientError.h"
#include "agent/MSPModels.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

using namespace corvel;

namespace {

Json jm(const char *text)
{
    return json::parse(std::string_view(text));
}

QString qm(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

// Damage is contained at different levels: a bad field costs that field, an object without a
// string modelId costs that entry, and a non-object element costs the list. Callers get a
// ModelList in each case and no exception.
TEST(ModelList, ParseDegradesInsteadOfFailing)
{
    EXPECT_EQ(ModelList::parse(jm("{}")), ModelList{});
    // One element that is not an object empties the whole list.
    EXPECT_TRUE(ModelList::parse(jm(R"({"models":[{"modelId":"a"},"b"]})")).models.isEmpty());

    // Of the five elements, the second has a numeric id and the third has none, so both are
    // dropped. The fourth stays because an empty string is still a string, which leaves three
    // entries and moves it to index 1.
    const ModelList list = ModelList::parse(jm(R"({"models":[
        {"modelId":"a","contextLimit":200000,"outputLimit":2.5,"isDefault":"true","cost":{"input":3,"output":"15"}},
        {"modelId":7},
        {"displayLabel":"no id"},
        {"modelId":"","contextLimit":"200000","cost":"free","isActive":true,"isDefault":true},
        {"modelId":"a","contextLimit":200000,"outputLimit":2.5,"isDefault":"true","cost":{"input":3,"output":"15"}}
      ],"profileId":"p","providerId":5,"source":"s"})"));
    ASSERT_EQ(list.models.size(), 3);
    const ModelEntry &a = list.models[0];
    EXPECT_EQ(a.modelId, qm("a"));
    EXPECT_EQ(a.contextLimit, 200000);
    // A limit must be a whole number: 2.5 is neither rounded nor truncated, it becomes unset.
    EXPECT_EQ(a.outputLimit, std::nullopt);
    // The string "true" is not read as a boolean, so the flag falls back to false.
    EXPECT_FALSE(a.isDefault);
    ASSERT_TRUE(a.cost);
    // Prices are held as text. The number 3 is dropped while the string "15" beside it survives,
    // so one bad price does not cost the whole cost object.
    EXPECT_EQ(a.cost->input, std::nullopt);
    EXPECT_EQ(a.cost->output, qm("15"));
    const ModelEntry &empty = list.models[1];
    EXPECT_EQ(empty.modelId, QString());
    EXPECT_EQ(empty.contextLimit, std::nullopt);
    // A cost that is not an object is unset, which differs from an empty object: the last check of
    // this test gets a present ModelCost with nothing in it.
    EXPECT_EQ(empty.cost, std::nullopt);
    EXPECT_TRUE(empty.isActive && empty.isDefault);
    EXPECT_EQ(list.models[2], a); // duplicates are kept
    EXPECT_EQ(list.profileId, qm("p"));
    EXPECT_EQ(list.providerId, std::nullopt);
    EXPECT_EQ(list.source, qm("s"));
    EXPECT_EQ(ModelList::parse(jm(R"({"models":[{"modelId":"x","cost":{}}]})")).models[0].cost, ModelCost{});
}

TEST(ModelList, EntryJSONFormRoundTripsAndRequiresItsFlags)
{
    ModelEntry e;
    e.modelId = qm("m");
    e.contextLimit = 5;
    e.cost = ModelCost{ qm("1"), std::nullopt, std::nullopt, qm("USD") };
    const Json written = e;
    // The encoded text is compared as a whole, so key order counts too. Unset optionals such as
    // outputLimit leave no key, yet both flags are written even when false, because reading the
    // entry back needs them.
    EXPECT_EQ(json::encode(written), R"({"modelId":"m","contextLimit":5,"cost":{"input":"1","currency":"USD"},"isActive":false,"isDefault":false})");
    EXPECT_EQ(written.get<ModelEntry>(), e);
    // get() throws when isDefault is missing, where ModelList::parse would settle for false. A
    // writer that left out false flags would therefore produce entries that cannot be read back.
    EXPECT_THROW(jm(R"({"modelId":"m","isActive":false})").get<ModelEntry>(), DecodingError);
}

TEST(SessionPreferences, RawValuesLabelsAndOrder)
{
    EXPECT_EQ(SessionApprovalModes::allCases().size(), 4);
    EXPECT_EQ(SessionReasoningEfforts::allCases().size(), 8);
    QStringList raws;
    for (auto e : SessionReasoningEfforts::allCases())
        raws << SessionReasoningEfforts::rawValue(e);
    // Joining the raw values pins their order as well as their spelling, so inserting or moving a
    // case shows up here even when the count is adjusted.
    EXPECT_EQ(raws.join(QLatin1Char(',')), qm("none,minimal,low,medium,high,xhigh,max,ultra"));
    EXPECT_EQ(SessionApprovalModes::fromRawValue(qm("promptUnmatched")), SessionApprovalMode::promptUnmatched);
    EXPECT_EQ(SessionApprovalModes::label(SessionApprovalMode::promptUnmatched), qm("Ask first"));
    EXPECT_EQ(SessionReasoningEfforts::label(SessionReasoningEffort::xhigh), qm("Extra high"));
    EXPECT_EQ(SessionReasoningEfforts::fromRawValue(qm("none")), SessionReasoningEffort::none);
    // Matching is exact: a change of case, a space at either end, an empty string or a spaced-out
    // wording gives no value. Nothing is trimmed or folded first.
    for (const char *bad : { "allowall", " allowAll", "allowAll ", "", "Allow all" })
        EXPECT_EQ(SessionApprovalModes::fromRawValue(qm(bad)), std::nullopt) << bad;
    // Labels are for display and do not parse back; the raw value of this one is "xhigh".
    EXPECT_EQ(SessionReasoningEfforts::fromRawValue(qm("Extra high")), std::nullopt);
}

TEST(SessionRecords, CommandIDIsATimeOrderedVersion7UUID)
{
    const Date date = Date::fromUnixSeconds(1700000000.0);
    const QString a = makeCommandID(date), b = makeCommandID(date);
    // The 7 opening the third group is the UUID version, and 8, 9, a or b opening the fourth is
    // the variant. Letters must be lower case, which also keeps text order equal to numeric order.
    static const QRegularExpression shape(qm("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    // 1700000000 s is 1700000000000 ms, or 018bcfe56800 in hex. Those 48 bits fill the first two
    // groups, and the version digit follows.
    EXPECT_TRUE(a.startsWith(qm("018bcfe5-6800-7")));
    // Fifteen characters cover the twelve timestamp digits, two hyphens and the version digit. Two
    // ids of the same instant agree that far and must differ in what follows.
    EXPECT_EQ(a.left(15), b.left(15));
    EXPECT_NE(a, b);
    // A later millisecond raises the leading digits, so plain string comparison sorts by time
    // whatever the remaining digits hold.
    EXPECT_LT(makeCommandID(date), makeCommandID(date.addingSeconds(0.002)));
}

TEST(SessionRecords, SessionAndSubagentResultReadLeniently)
{
    ServeSession s = ServeSession::parse(jm(R"({"sessionId":"s","approvalMode":{},"turnCount":"3","modelId":"m"})"));
    EXPECT_EQ(s.sessionId, qm("s"));
    // An empty object yields a present ApprovalMode with nothing set, while the bare string
    // further down yields no ApprovalMode at all. Code that tests for presence sees the
    // difference.
    EXPECT_EQ(s.approvalMode, ApprovalMode{});
    EXPECT_EQ(s.turnCount, std::nullopt);
    EXPECT_EQ(s.modelId, qm("m"));
    s = ServeSession::parse(jm(R"({"sessionId":"s","approvalMode":"allowAll","turnCount":3})"));
    EXPECT_EQ(s.approvalMode, std::nullopt);
    EXPECT_EQ(s.turnCount, 3);
    s = ServeSession::parse(jm(R"({"approvalMode":{"mode":5,"source":"user"}})"));
    // The numeric mode is dropped and the source beside it is kept. This payload has no sessionId
    // either, and parse still returns a session.
    EXPECT_EQ(s.approvalMode, (ApprovalMode{ std::nullopt, qm("user") }));

    const SubagentResult r = SubagentResult::parse(jm(R"({"artifactRefs":["a",1],"evidenceRefs":["e"],"text":"t"})"));
    EXPECT_EQ(r.summary, QString());
    // One element that is not a string empties the whole list, so "a" is lost as well. The
    // neighbouring evidenceRefs list is judged separately and keeps its entry.
    EXPECT_TRUE(r.artifactRefs.isEmpty());
    EXPECT_EQ(r.evidenceRefs, QStringList{ qm("e") });
    EXPECT_EQ(r.text, qm("t"));

    EXPECT_EQ(json::encode(TurnInputPart::makeText(qm("hi")).wireValue()), R"({"type":"text","text":"hi"})");
    // The encoder writes a slash as \/, which JSON allows. The raw string literal shows that
    // backslash as it is sent.
    EXPECT_EQ(json::encode(TurnInputPart::image(qm("AAAA"), qm("image/png")).wireValue()),
              R"({"type":"image","base64Data":"AAAA","mediaType":"image\/png"})");
    // A text part without text still names its type, and the missing text leaves no key, neither
    // null nor an empty string.
    EXPECT_EQ(json::encode(TurnInputPart{ qm("text"), {}, {}, {} }.wireValue()), R"({"type":"text"})");
}

TEST(ApprovalRequest, ParseReadsEveryShapeTheHostSends)
{
    // The method name is checked as well as the payload: this id is valid, but "approval/resolved"
    // does not open a request. The request, requested and updated forms used below are accepted.
    EXPECT_EQ(ApprovalRequest::parse(qm("approval/resolved"), jm(R"({"approvalId":"a"})")), std::nullopt);
    EXPECT_EQ(ApprovalRequest::parse(qm("approval/request"), jm(R"({"approvalId":5})")), std::nullopt);
    // An empty approvalId is enough to build a request, unlike the numeric one above. Choices and
    // requirement then stay empty.
    auto bare = ApprovalRequest::parse(qm("approval/updated"), jm(R"({"approvalId":""})"));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->choices.isEmpty());
    EXPECT_EQ(bare->requirement, std::nullopt);

    auto r = ApprovalRequest::parse(qm("approval/requested"), jm(R"({
        "approvalId":"a1","sessionId":"s","turnId":"t","toolName":"shell",
        "subject":{"kind":"command","command":"ls","path":"/p"},
        "availableChoices":[
          {"choiceId":"c1","decision":"approved","label":"Allow","acceptsFeedback":"true"},
          {"choiceId":"c2","decision":"abort"},
          {"choiceId":"c3","decision":"denied","label":"Deny","acceptsFeedback":true,"scope":"once","rulePreview":"x"}],
        "currentRequirementId":{"approvalId":"a1","sourceIndex":2}})"));
    ASSERT_TRUE(r);
    // The choice c2 has no label and is left out without harming its neighbours, so index 1 is c3.
    ASSERT_EQ(r->choices.size(), 2);
    EXPECT_FALSE(r->choices[0].acceptsFeedback);
    EXPECT_TRUE(r->choices[1].acceptsFeedback);
    EXPECT_EQ(r->subjectKind, qm("command"));
    // The subject offers both a command and a path, and the path wins as the summary.
    EXPECT_EQ(r->subjectSummary, qm("/p"));
    EXPECT_EQ(r->requirement, (ApprovalRequirementRef{ qm("a1"), 2 }));
    EXPECT_EQ(r->denialChoice()->choiceId, qm("c3"));
    // Choices are found by their decision and not by position: "denied" leads to c3, "approved" to
    // c1.
    EXPECT_EQ(r->oneShotApprovalChoice()->choiceId, qm("c1"));

    // A non-object element empties the choices, though the choice before it is complete. The
    // request itself survives.
    EXPECT_TRUE(ApprovalRequest::parse(qm("approval/request"), jm(R"({"approvalId":"a","availableChoices":[{"choiceId":"c","decision":"approved","label":"l"},"x"]})"))->choices.isEmpty());
    // A requirement reference needs both parts. With sourceIndex given as the string "1" the whole
    // reference is dropped, not just the index.
    EXPECT_EQ(ApprovalRequest::parse(qm("approval/request"), jm(R"({"approvalId":"a","currentRequirementId":{"approvalId":"a","sourceIndex":"1"}})"))->requirement, std::nullopt);
}

TEST(ApprovalRequest, SubjectSummaryAndNetworkDestination)
{
    struct Case
    {
        const char *payload;
        std::optional<QString> summary;
        bool network;
        std::optional<QString> destination;
    };
    const QString long4096(4096, QLatin1Char('h'));
    // Each row gives the expected summary, network flag and destination. A network kind, matched
    // without regard to case, puts target ahead of path; another kind prefers path. Host, port and
    // protocol combine as "h:443 (https)", and a port given as a string drops out to leave "h
    // (https)". The subject's toolName comes before the outer one. A destination exists just for
    // network requests, and approving previews that disagree yield none.
    const Case cases[] = {
        { R"({"subject":{"kind":"Network","target":"t","path":"/p"}})", qm("t"), true, qm("t") },
        { R"({"subject":{"kind":"file","target":"t","path":"/p"}})", qm("/p"), false, std::nullopt },
        { R"({"subject":{"kind":"network","command":"curl x"}})", qm("curl x"), true, qm("curl x") },
        { R"({"subject":{"host":"h","port":443,"protocol":"https"}})", qm("h:443 (https)"), false, std::nullopt },
        { R"({"subject":{"kind":"network","host":"h","port":"443","protocol":"https"}})", qm("h (https)"), true, qm("h (https)") },
        { R"({"subject":{"toolName":"inner"},"toolName":"outer"})", qm("inner"), false, std::nullopt },
        { R"({"subject":{},"toolName":"outer"})", qm("outer"), false, std::nullopt },
        { R"({"subject":{"kind":"network"},"toolName":"fetch"})", qm("fetch"), true, qm("fetch") },
        // The summary says nothing, so the previews of the approving choices decide.
        { R"({"toolName":"NETWORK","availableChoices":[
              {"choiceId":"1","decision":"approved","label":"l","rulePreview":"a.example"},
              {"choiceId":"2","decision":"approvedForSession","label":"l","rulePreview":"a.example"},
              {"choiceId":"3","decision":"denied","label":"l","rulePreview":"other"}]})",
          qm("NETWORK"), true, qm("a.example") },
        { R"({"toolName":"network","availableChoices":[
              {"choiceId":"1","decision":"approved","label":"l","rulePreview":"a"},
              {"choiceId":"2","decision":"approved","label":"l","rulePreview":"b"}]})",
          qm("network"), true, std::nullopt },
    };
    for (const auto &c : cases) {
        Json payload = jm(c.payload);
        // The rows leave out the approvalId to stay short. Without it parse returns nothing and no
        // row could be checked.
        payload["approvalId"] = "a";
        auto r = ApprovalRequest::parse(qm("approval/request"), payload);
        ASSERT_TRUE(r) << c.payload;
        EXPECT_EQ(r->subjectSummary, c.summary) << c.payload;
        EXPECT_EQ(r->isNetworkRequest(), c.network) << c.payload;
        EXPECT_EQ(r->networkDestination(), c.destination) << c.payload;
    }
    // Length is counted in user-perceived characters: 4096 is allowed, 4097 is not.
    ApprovalRequest r;
    r.subjectKind = qm("network");
    r.subjectSummary = long4096;
    EXPECT_EQ(r.networkDestination(), long4096);
    r.subjectSummary = long4096 + QLatin1Char('h');
    EXPECT_EQ(r.networkDestination(), std::nullopt);
    // Form D splits each é into an e and a combining accent, two code units that a reader sees as
    // one character. Counting code units would give 8192 and refuse a text that is within the
    // limit.
    r.subjectSummary = QString(4096, QChar(0x00E9)).normalized(QString::NormalizationForm_D); // 8192 code units
    EXPECT_EQ(r.networkDestination(), r.subjectSummary);
}

TEST(UserInputPrompt, QuestionsOptionsAndBounds)
{
    EXPECT_EQ(UserInputPrompt::parse(qm("userInput/settled"), jm(R"({"userInputId":"u"})")), std::nullopt);
    EXPECT_EQ(UserInputPrompt::parse(qm("userInput/request"), jm(R"({})")), std::nullopt);
    // Six questions go in and five come out, since the third has no id. From there on indexes
    // shift: q4 is at 2, q5 at 3 and q6 at 4.
    auto p = UserInputPrompt::parse(qm("userInput/request"), jm(R"({"userInputId":"u","sessionId":"s","questions":[
        {"id":"q1","question":"Pick"},
        {"id":"q2","question":"Many","header":"H","selection":{"mode":"multiple"},
         "options":[{"label":"a"},{"label":"b","preview":"x"},{"label":"c","preview":{"content":"c!"}},{"nolabel":1},{"label":"e","description":"d"}]},
        {"question":"no id"},
        {"id":"q4","question":"Wide","selection":{"mode":"multiple","maxSelections":10},"options":[{"label":"a"},{"label":"b"},{"label":"c"}]},
        {"id":"q5","question":"Odd","selection":{"mode":"ranked"},"options":[{"label":"a"}]},
        {"id":"q6","question":"Free","selection":{"mode":"multiple"}}]})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sessionId, qm("s"));
    ASSERT_EQ(p->questions.size(), 5);
    const auto &q1 = p->questions[0];
    // Without a selection object the question is single choice with exactly one answer, and having
    // no options makes it ask for free text.
    EXPECT_TRUE(q1.isSingle());
    EXPECT_EQ(q1.minSelections, 1);
    EXPECT_EQ(q1.maxSelections, 1);
    EXPECT_EQ(q1.header, QString());
    EXPECT_TRUE(q1.wantsFreeText());
    const auto &q2 = p->questions[1];
    EXPECT_TRUE(q2.isMultiple());
    EXPECT_EQ(q2.minSelections, 0);
    // With no maxSelections in the payload the limit is the number of options kept: five are sent,
    // the one without a label is dropped, and 4 remain. That drop also puts "e" at index 3.
    EXPECT_EQ(q2.maxSelections, 4);
    EXPECT_EQ(q2.options[1].previewFormat, std::nullopt);
    EXPECT_EQ(q2.options[2].previewFormat, std::nullopt);
    EXPECT_EQ(q2.options[2].previewContent, qm("c!"));
    EXPECT_EQ(q2.options[3].description, qm("d"));
    // An explicit limit is kept as sent, even though 10 exceeds the three options offered.
    EXPECT_EQ(p->questions[2].maxSelections, 10);
    const auto &q5 = p->questions[3];
    EXPECT_EQ(q5.mode, qm("ranked"));
    // An unknown mode is preserved as text but counts as neither single nor multiple. Its limits
    // fall back to 1 and 1, as for a single choice.
    EXPECT_FALSE(q5.isSingle() || q5.isMultiple());
    EXPECT_EQ(q5.minSelections, 1);
    EXPECT_EQ(q5.maxSelections, 1);
    EXPECT_TRUE(p->questions[4].wantsFreeText());
    // Multiple mode with no options derives a limit of 0, so free text is the way to answer.
    EXPECT_EQ(p->questions[4].maxSelections, 0);
}

TEST(UserInputPrompt, AnswersWireFormAndSettledNotice)
{
    EXPECT_EQ(json::encode(UserInputAnswer{ qm("q") }.wireDict()), R"({"questionId":"q"})");
    // Unset and empty differ on the wire: an unset field leaves no key, while a present empty list
    // or string is written as [] or "".
    EXPECT_EQ(json::encode(UserInputAnswer{ qm("q"), std::nullopt, QStringList{}, std::nullopt, QString() }.wireDict()),
              R"({"questionId":"q","selectedLabels":[],"note":""})");
    EXPECT_EQ(UserInputSettled::parse(jm(R"({"userInputId":"u"})")), (UserInputSettled{ qm("u"), {}, {} }));
    // An outcome without the userInputId cannot be matched to a prompt, so nothing is returned.
    // The id alone is enough.
    EXPECT_EQ(UserInputSettled::parse(jm(R"({"outcome":"x"})")), std::nullopt);
}

// Half of an emoji pasted into an answer reaches the agent as the card
// showed it, U+FFFD, never as a question mark; a whole one as typed.
TEST(UserInputPrompt, AnAnswersHalfCharacterGoesAsTheReplacementCharacter)
{
    // U+1F44D is stored as the pair D83D DC4D, so this is what remains when the text is cut after
    // the first unit. The answer below also starts a label with DE00, a second half without its
    // first.
    const QString half = QStringLiteral("ok ") + QChar(0xD83D);
    const QString whole = QStringLiteral("ok \U0001F44D\U0001F3FD");
    const UserInputAnswer answer{ qm("q"), half, QStringList{ QChar(0xDE00) + QStringLiteral("x"), whole }, half, whole };
    // EF BF BD is U+FFFD in UTF-8. Each lone half becomes one such character, the text around it
    // stays, and the whole emoji with its skin tone passes through unchanged.
    EXPECT_EQ(json::encode(answer.wireDict()),
              "{\"questionId\":\"q\",\"selectedLabel\":\"ok \xEF\xBF\xBD\",\"selectedLabels\":[\"\xEF\xBF\xBDx\",\""
                      + whole.toStdString() + "\"],\"freeText\":\"ok \xEF\xBF\xBD\",\"note\":\"" + whole.toStdString() + "\"}");
}

TEST(MSPClientError, MapErrorReadsCodesAndRejections)
{
    struct Case
    {
        const char *error;
        MSPClientError expected;
    };
    // The three userInput codes are decided first, so -32056 wins even when data says
    // commandRejected. For other codes, data must be an object of that kind to give a rejection,
    // whose text is the reason or, without one, the message. A code that is not a number reads as
    // 0, a message that is not a string as "unknown", and retryable must be a real boolean.
    const Case cases[] = {
        { R"({"code":-32056,"message":"m","data":{"kind":"commandRejected"}})", MSPClientError::userInputAlreadySettled(qm("m")) },
        { R"({"code":-32057,"message":"m"})", MSPClientError::userInputAnswerInvalid(qm("m")) },
        { R"({"code":-32055,"message":"m"})", MSPClientError::userInputNotFound(qm("m")) },
        { R"({})", MSPClientError::serverError(0, qm("unknown")) },
        { R"({"code":"-32056","message":3})", MSPClientError::serverError(0, qm("unknown")) },
        { R"({"code":-32000,"message":"busy","data":{"kind":"commandRejected"}})", MSPClientError::commandRejected(qm("commandRejected"), qm("busy"), false) },
        { R"({"code":-32000,"message":"m","data":{"kind":"commandRejected","reason":"r","retryable":"yes"}})", MSPClientError::commandRejected(qm("commandRejected"), qm("r"), false) },
        { R"({"code":-32000,"message":"m","data":{"kind":"commandRejected","retryable":true}})", MSPClientError::commandRejected(qm("commandRejected"), qm("m"), true) },
        { R"({"code":-32000,"message":"m","data":{"kind":"other"}})", MSPClientError::serverError(-32000, qm("m")) },
        { R"({"code":-32000,"message":"m","data":"commandRejected"})", MSPClientError::serverError(-32000, qm("m")) },
    };
    for (const auto &c : cases)
        EXPECT_TRUE(MSPClientError::mapError(jm(c.error)) == c.expected) << c.error;
    EXPECT_TRUE(MSPClientError::transport(qm("write failed: closed")).isHostLoss());
    EXPECT_TRUE(MSPClientError::transport(qm("host stdout closed")).isHostLoss());
    // All three errors are transport errors, so it is the message text that tells a lost host from
    // a bad reply. Rewording such a message can change the result of isHostLoss().
    EXPECT_FALSE(MSPClientError::transport(qm("turn/start: no turnId")).isHostLoss());
}
