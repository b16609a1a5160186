/*
 * Drives cancelLiveTurn and steerLiveTurn against the scripted host. start writes the scenario,
 * connects, sets a live turn and replaces the seams that would act on the outcome with ones that
 * write to steps. A test then reads what was sent from the host's record, what the model did next
 * from steps, and what the user is told from liveTurnError.
 */
#include "LiveTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A connected host and a live turn "turn-1" in session "s1"; the turn
// engine's own steps only record that they ran.
struct CancelTurn : ::testing::Test
{
    void start(const QByteArray &scenario)
    {
        f.scenario(scenario);
        f.connect();
        CorvelModel &m = *f.model;
        m.setLiveTurnOrigin(TaskIdentity{ Uuid::create(), Uuid::create(), QStringLiteral("s1") });
        m.setLiveTurnId(QStringLiteral("turn-1"));
        auto &seams = m.liveSeams();
        seams.armStopCompletionWatchdog = [this](CorvelModel &, QString turn) { steps.push_back("watchdog " + turn.toStdString()); };
        seams.settleLiveTurn = [this](CorvelModel &, QString turn, QString terminal, std::optional<QString> reason) {
            steps.push_back("settle " + turn.toStdString() + " " + terminal.toStdString() + " " + reason.value_or(QString()).toStdString());
        };
        // No test here expects a restart entry, but steps is compared whole, so a restart that
        // should not happen fails the test.
        seams.restartRuntime = [this](CorvelModel &, QString reason) -> QCoro::Task<void> {
            steps.push_back("restart " + reason.toStdString());
            co_return;
        };
        seams.cachedSecretPairs = [] {
            return std::optional(QList<NamedSecret>{ { QStringLiteral("tok"), QStringLiteral("tok-5555") } });
        };
    }

    LiveFixture f;
    std::vector<std::string> steps;
};

TEST_F(CancelTurn, AnAcceptedCancelArmsTheStopWatchdogAndClearsTheWarning)
{
    start("{}");
    // The error is the watchdog's own warning and its token is set, as if that watchdog were still
    // at work; an accepted cancel must clear both.
    f.model->setLiveTurnError(CorvelModel::finalReplyWatchdogText);
    f.model->setFinalReplyWatchdogToken(Uuid::create());
    wait(f.model->cancelLiveTurn());
    // An assertion that stops the test, since the next lines index the first request.
    ASSERT_EQ(f.requests(QStringLiteral("turn/cancel")).size(), 1u);
    EXPECT_EQ(f.requests(QStringLiteral("turn/cancel"))[0]["turnId"], "turn-1");
    EXPECT_EQ(f.requests(QStringLiteral("turn/cancel"))[0]["sessionId"], "s1");
    EXPECT_FALSE(f.model->finalReplyWatchdogToken());
    EXPECT_FALSE(f.model->liveTurnError());
    EXPECT_EQ(steps, std::vector<std::string>{ "watchdog turn-1" });
}

TEST_F(CancelTurn, TheHostsAnswerDecidesWhatFollows)
{
    struct Case
    {
        const char *reaction;
        std::vector<std::string> steps;
        std::optional<QString> error;
    };
    // Both reasons that mean the host no longer has the turn settle it as unknown and show no
    // error, and Already_Settled must do so despite its capitals. The third reason is a real
    // refusal: the turn is not settled, and the reason is shown with the secret replaced.
    const std::vector<Case> cases = {
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "Already_Settled"}}})",
          { "settle turn-1 unknown Muse no longer has this turn, but did not report its outcome." }, std::nullopt },
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "missing_run"}}})",
          { "settle turn-1 unknown Muse no longer has this turn, but did not report its outcome." }, std::nullopt },
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "locked by tok-5555"}}})",
          {}, QStringLiteral("Cancel refused: locked by secret://tok") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reaction);
        steps.clear();
        // Each case needs a host that starts with its own scenario, so the one before is
        // disconnected, and waited for, before start connects again.
        f.model->runtime()->disconnect().waitForFinished();
        start(QByteArray(R"({"on": {"turn/cancel": )") + c.reaction + "}}");
        // start leaves liveTurnError alone, so it is cleared here to keep one case's message out
        // of the next.
        f.model->setLiveTurnError(std::nullopt);
        wait(f.model->cancelLiveTurn());
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(f.model->liveTurnError(), c.error);
    }
}

TEST_F(CancelTurn, AnotherRefusalIsWordedForTheUserAndRedacted)
{
    // This error carries no data, only a code and a message. The test fixes the prefix and the
    // absence of the secret, not the rest of the wording.
    start(R"({"on": {"turn/cancel": {"error": {"code": -32099, "message": "queue tok-5555 jammed"}}}})");
    wait(f.model->cancelLiveTurn());
    const QString error = f.model->liveTurnError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cancel refused: "))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("tok-5555"))) << error.toStdString();
    EXPECT_TRUE(steps.empty());

    // No value means the secrets could not be read, which is not the same as an empty list.
    // Without them the host's text cannot be redacted, so all of its details are held back.
    f.model->liveSeams().cachedSecretPairs = [] { return std::optional<QList<NamedSecret>>(); };
    wait(f.model->cancelLiveTurn());
    EXPECT_EQ(f.model->liveTurnError(), QStringLiteral("Cancel refused: details withheld while keyring access is unavailable"));
}

TEST_F(CancelTurn, ATurnThatSettledMeanwhileIsLeftAlone)
{
    // The delay holds the refusal back long enough for the live turn to change while the request
    // is under way.
    start(R"({"on": {"turn/cancel": {"delay": 0.3, "error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "nope"}}}}})");
    bool done = false;
    // The model and the flag are parameters, not captures: a coroutine keeps its parameters in its
    // frame, while captures would go with this temporary lambda at the end of the statement.
    auto cancelling = [](CorvelModel &m, bool &finished) -> QCoro::Task<void> {
        auto t = m.cancelLiveTurn();
        co_await std::move(t);
        finished = true;
    }(*f.model, done);
    // The cancel of turn-1 is still waiting for its answer here. When the refusal comes, turn-2 is
    // live, so it must neither show an error nor settle anything.
    f.model->setLiveTurnId(QStringLiteral("turn-2"));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(f.model->liveTurnError());
    EXPECT_TRUE(steps.empty());
}

TEST_F(CancelTurn, WithoutALiveTurnNothingIsSent)
{
    start("{}");
    // The turn id and the origin are taken away one at a time, since the lack of either must be
    // enough to send nothing.
    f.model->setLiveTurnId(std::nullopt);
    wait(f.model->cancelLiveTurn());
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    f.model->setLiveTurnOrigin(std::nullopt);
    wait(f.model->cancelLiveTurn());
    EXPECT_EQ(f.received(QStringLiteral("turn/cancel")), 0);
}

TEST_F(CancelTurn, SteeringReportsWhetherTheTextReachedTheTurn)
{
    start("{}");
    f.model->liveSeams().steerLiveTurnOutcome = nullptr;
    EXPECT_FALSE(wait(f.model->steerLiveTurn(QStringLiteral("x"), {}))) << "nothing to steer with";
    using Outcome = LiveSessionSeams::SteerOutcome;
    // Only steered counts as reaching the turn; a settled turn and a refusal both give false, so
    // the caller knows the text was not taken.
    for (const auto &[outcome, expected] : { std::pair{ Outcome::steered, true }, std::pair{ Outcome::alreadySettled, false },
                                             std::pair{ Outcome::refused, false } }) {
        f.model->liveSeams().steerLiveTurnOutcome = [o = outcome](CorvelModel &, QString, QList<TurnInputPart>) -> QCoro::Task<Outcome> {
            co_return o;
        };
        EXPECT_EQ(wait(f.model->steerLiveTurn(QStringLiteral("x"), {})), expected);
    }
}

} // namespace
