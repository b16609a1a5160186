/*
 * Checks how the user's replies to a host's questions are validated and sent. The first test calls
 * validateUserInput on prompts and drafts alone, without a host. The others use a connected
 * LiveFixture whose scenario scripts the host's answers: they pend a prompt, reply to it, then
 * look at the requests received, the prompts left and the error shown. The scenario has to be set
 * before connecting, and a prompt must be pending before its reply is sent.
 */
#include "model/LiveTestSupport.h"

#include "model/CorvelModel.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// An empty label list makes a question that is answered by typing. With an empty header the
// refusals name the question by its id, as in "Question q1".
UserInputQuestion uirQuestion(QString id, QString header, QString mode, QList<QString> labels, qint64 min = 1, qint64 max = 1)
{
    UserInputQuestion q;
    q.id = std::move(id);
    q.header = std::move(header);
    q.question = QStringLiteral("Which?");
    q.mode = std::move(mode);
    q.minSelections = min;
    q.maxSelections = max;
    for (const QString &label : labels)
        q.options.append(UserInputOption { label, std::nullopt, std::nullopt, std::nullopt });
    return q;
}

// Every prompt gets the same id, which the requests and the set of replies in progress are checked
// against. Pass std::nullopt as the session for a prompt that cannot be answered.
UserInputPrompt uirPrompt(QList<UserInputQuestion> questions, std::optional<QString> session = QStringLiteral("session-1"))
{
    UserInputPrompt p;
    p.userInputId = QStringLiteral("ui-1");
    p.sessionId = std::move(session);
    p.questions = std::move(questions);
    return p;
}

struct UserInputReplies : ::testing::Test
{
    void start(const QByteArray &scenario = "{}")
    {
        f.scenario(scenario);
        f.connect();
    }
    // Replaces the whole list, so exactly one prompt is pending afterwards.
    void pend(const UserInputPrompt &prompt) { f.model->setPendingUserInputs({ prompt }); }

    LiveFixture f;
};

} // namespace

TEST(UserInputValidation, DraftsAreCheckedQuestionByQuestion)
{
    const auto free = uirQuestion("q1", "", "single", {});
    const auto single = uirQuestion("q2", "Colour", "single", { "red", "blue" });
    const auto multi = uirQuestion("q3", "Tags", "multiple", { "a", "b", "c" }, 1, 2);
    // The capital S matters: modes are compared exactly, so "Single" is refused although "single"
    // is known.
    const auto odd = uirQuestion("q4", "", "Single", { "x" });
    // One character over the limit of 500 that answers and notes share.
    const QString longText(501, u'n');
    struct Case
    {
        UserInputPrompt prompt;
        UserInputDrafts drafts;
        QString refusal;    // empty: passes
    };
    // A draft is held under its question's id as the picked labels, the typed text and the note. A
    // missing draft counts as nothing entered: that is refused where an answer is needed, but
    // passes for q5, whose minimum is 0.
    const QList<Case> cases = {
        { uirPrompt({ free }, std::nullopt), {}, "This prompt names no session and cannot be answered." },
        { uirPrompt({}), {}, "This prompt has no answerable questions." },
        { uirPrompt({ free }), {}, "Question q1: type an answer (or Cancel the prompt)." },
        { uirPrompt({ free }), { { "q1", { {}, "  \n ", "" } } }, "Question q1: type an answer (or Cancel the prompt)." },
        { uirPrompt({ free }), { { "q1", { {}, longText, "" } } }, "Question q1: answers cap at 500 characters." },
        { uirPrompt({ free }), { { "q1", { {}, "ok", longText } } }, "Question q1: notes cap at 500 characters." },
        { uirPrompt({ single }), {}, "Colour: pick exactly one option." },
        { uirPrompt({ single }), { { "q2", { { "green" }, "", "" } } }, "Colour: an option is no longer offered — re-check the prompt." },
        { uirPrompt({ multi }), { { "q3", { { "a", "b", "c" }, "", "" } } }, "Tags: pick between 1 and 2." },
        { uirPrompt({ odd }), { { "q4", { { "x" }, "", "" } } }, "Question q4: selection mode \u201CSingle\u201D is not supported." },
        { uirPrompt({ uirQuestion("q5", "", "multiple", { "a" }, 0, 1) }), {}, "" },
        { uirPrompt({ single, free }), { { "q2", { { "red" }, "", " why " } }, { "q1", { {}, " text ", "" } } }, "" },
    };
    for (const auto &c : cases) {
        // The result holds either the refusal text or the list of answers. Reading the wrong one
        // with std::get throws, so the passing branch tests for the list first and reads the text
        // just for a failure message.
        const auto result = CorvelModel::validateUserInput(c.prompt, c.drafts);
        if (c.refusal.isEmpty())
            EXPECT_TRUE(std::holds_alternative<QList<UserInputAnswer>>(result)) << std::get<QString>(result).toStdString();
        else
            EXPECT_EQ(std::get<QString>(result), c.refusal);
    }
    const auto answers = std::get<QList<UserInputAnswer>>(CorvelModel::validateUserInput(
            uirPrompt({ single, free }), { { "q2", { { "red" }, "", " why " } }, { "q1", { {}, " text ", "" } } }));
    ASSERT_EQ(answers.size(), 2);
    // The answers follow the prompt, q2 before q1. Typed text and notes are trimmed, and fields
    // left blank become std::nullopt rather than empty strings.
    EXPECT_EQ(answers[0], (UserInputAnswer { "q2", QStringLiteral("red"), std::nullopt, std::nullopt, QStringLiteral("why") }));
    EXPECT_EQ(answers[1], (UserInputAnswer { "q1", std::nullopt, std::nullopt, QStringLiteral("text"), std::nullopt }));
}

TEST_F(UserInputReplies, EachReplySendsOneRequestWithTheProtocolsKeysAndRemovesThePrompt)
{
    start();
    const auto prompt = uirPrompt({ uirQuestion("q1", "", "single", { "yes", "no" }) });

    pend(prompt);
    wait(f.model->answerUserInput(prompt, { { "q1", { { "yes" }, "", "" } } }));
    EXPECT_TRUE(f.model->pendingUserInputs().isEmpty());
    // Each successful reply removes the prompt, so it has to be put back for the next one.
    pend(prompt);
    wait(f.model->clarifyUserInput(prompt, QStringLiteral("  ask me later  ")));
    pend(prompt);
    wait(f.model->cancelUserInput(prompt, std::nullopt));
    EXPECT_TRUE(f.model->pendingUserInputs().isEmpty());
    EXPECT_FALSE(f.model->userInputError());
    EXPECT_TRUE(f.model->answeringUserInputIds().isEmpty());

    const auto answers = f.requests(QStringLiteral("userInput/answer"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["sessionId"], "session-1");
    EXPECT_EQ(answers[0]["userInputId"], "ui-1");
    EXPECT_TRUE(answers[0]["commandId"].is_string());
    // Compares the whole array: fields without a value must be left out, not sent as null.
    EXPECT_EQ(answers[0]["answers"], Json::parse(R"([{"questionId":"q1","selectedLabel":"yes"}])"));
    const auto clarifications = f.requests(QStringLiteral("userInput/clarify"));
    ASSERT_EQ(clarifications.size(), 1u);
    EXPECT_EQ(clarifications[0]["clarification"], "ask me later");
    const auto cancels = f.requests(QStringLiteral("userInput/cancel"));
    ASSERT_EQ(cancels.size(), 1u);
    // Cancelling without a reason leaves the key out altogether.
    EXPECT_FALSE(cancels[0].contains("reason"));
}

TEST_F(UserInputReplies, ASecondPressWhileSendingSendsNothingAndARefusalKeepsThePrompt)
{
    // The delay keeps the first cancel under way long enough for the second press to arrive.
    start(R"({"on":{"userInput/cancel":[{"delay":0.4,"error":{"code":-32000,"message":"host busy"}}]}})");
    const auto prompt = uirPrompt({ uirQuestion("q1", "", "single", { "yes" }) });
    pend(prompt);

    // Not waited for yet. The call has already marked the prompt as being answered when it hands
    // back its task, which the next line checks.
    auto first = f.model->cancelUserInput(prompt, std::nullopt);
    EXPECT_TRUE(f.model->answeringUserInputIds().contains("ui-1"));
    // Returns without a request because the id is marked; the count of one below proves it.
    wait(f.model->cancelUserInput(prompt, std::nullopt));
    wait(std::move(first));

    EXPECT_EQ(f.requests(QStringLiteral("userInput/cancel")).size(), 1u);
    // A refused cancel leaves the prompt pending and clears the mark, so the user can try again.
    EXPECT_EQ(f.model->pendingUserInputs().size(), 1);
    ASSERT_TRUE(f.model->userInputError());
    EXPECT_TRUE(f.model->userInputError()->startsWith("Cancel refused: ")) << f.model->userInputError()->toStdString();
    EXPECT_TRUE(f.model->answeringUserInputIds().isEmpty());
}

TEST_F(UserInputReplies, APromptTheHostAlreadySettledIsRemovedAndTheErrorLeftAsItWas)
{
    // This code means that the prompt is already settled, so it is dropped without an error. The
    // -32000 in the test above is an ordinary refusal and keeps the prompt.
    start(R"({"on":{"userInput/answer":{"error":{"code":-32056,"message":"settled"}}}})");
    const auto prompt = uirPrompt({ uirQuestion("q1", "", "single", {}) });
    pend(prompt);
    // Set beforehand to show that the reply neither replaces nor clears an error that is already
    // shown.
    f.model->setUserInputError(QStringLiteral("earlier"));

    wait(f.model->answerUserInput(prompt, { { "q1", { {}, "typed", "" } } }));
    EXPECT_TRUE(f.model->pendingUserInputs().isEmpty());
    EXPECT_EQ(f.model->userInputError(), QStringLiteral("earlier"));
}

TEST_F(UserInputReplies, RefusalsBeforeSendingSendNothing)
{
    start();
    const auto prompt = uirPrompt({ uirQuestion("q1", "Name", "single", {}) });
    pend(prompt);
    // No draft at all fails validation, so the call ends with an error before anything is sent.
    wait(f.model->answerUserInput(prompt, {}));
    EXPECT_EQ(f.model->userInputError(), QStringLiteral("Name: type an answer (or Cancel the prompt)."));
    // A clarification of blanks is empty once trimmed and is refused as well.
    wait(f.model->clarifyUserInput(prompt, QStringLiteral(" \n ")));
    EXPECT_EQ(f.model->userInputError(), QStringLiteral("Type a clarification first (or Cancel the prompt)."));
    EXPECT_EQ(f.model->pendingUserInputs().size(), 1);
    // Neither method reached the host, and the prompt above is still pending.
    EXPECT_EQ(f.received(QStringLiteral("userInput/answer")) + f.received(QStringLiteral("userInput/clarify")), 0);
}
