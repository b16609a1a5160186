#include "model/LiveTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A connected host and a live turn "turn-1" of a real chat in session "s1",
// with one saved secret to redact.
struct CancelTurn : ::testing::Test
{
    CancelTurn()
    {
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
        f.model->setSecretRedaction(secrets);
    }

    void start(const QByteArray &scenario)
    {
        f.scenario(scenario);
        f.connect();
        f.model->setLiveTurnOrigin(TaskIdentity{ project.id, chat, QStringLiteral("s1") });
        f.model->setLiveTurnId(QStringLiteral("turn-1"));
    }
    template<typename T>
    T finish(QCoro::Task<T> task)
    {
        return f.finishOnClock(std::move(task));
    }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
    std::shared_ptr<FakeSavedSecrets> secrets =
            std::make_shared<FakeSavedSecrets>(QList<NamedSecret>{ { QStringLiteral("tok"), QStringLiteral("tok-5555") } });
};

TEST_F(CancelTurn, AnAcceptedCancelArmsTheStopWatchdogAndClearsTheWarning)
{
    start("{}");
    f.model->setLiveTurnError(CorvelModel::finalReplyWatchdogText);
    f.model->setFinalReplyWatchdogToken(Uuid::create());
    wait(f.model->cancelLiveTurn());
    ASSERT_EQ(f.requests(QStringLiteral("turn/cancel")).size(), 1u);
    EXPECT_EQ(f.requests(QStringLiteral("turn/cancel"))[0]["turnId"], "turn-1");
    EXPECT_EQ(f.requests(QStringLiteral("turn/cancel"))[0]["sessionId"], "s1");
    EXPECT_FALSE(f.model->finalReplyWatchdogToken());
    EXPECT_FALSE(f.model->liveTurnError());

    // The host never ends the turn: once the grace is over it is restarted,
    // which ends the turn with a note in its chat.
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("turn-1"));
    f.clock.advance(std::chrono::seconds(16));
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->liveTurnId() && !f.model->runtimeRestarting(); }, 10000));
    ASSERT_FALSE(f.chatTexts(chat).isEmpty());
    EXPECT_TRUE(f.chatTexts(chat).last().startsWith(
            QStringLiteral("The runtime host stopped responding (Muse acknowledged Stop without ending the turn)")))
            << f.chatTexts(chat).last().toStdString();
}

TEST_F(CancelTurn, TheHostsAnswerDecidesWhatFollows)
{
    struct Case
    {
        const char *reaction;
        bool settled;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "Already_Settled"}}})",
          true, std::nullopt },
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "missing_run"}}})",
          true, std::nullopt },
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "locked by tok-5555"}}})",
          false, QStringLiteral("Cancel refused: locked by secret://tok") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reaction);
        f.model->runtime()->disconnect().waitForFinished();
        start(QByteArray(R"({"on": {"turn/cancel": )") + c.reaction + "}}");
        f.model->setLiveTurnError(std::nullopt);
        // Every case runs a turn of the same id: count this case's settlement.
        const auto settledBefore = f.model->recentlySettledTurnIDs().count(QStringLiteral("turn-1"));
        wait(f.model->cancelLiveTurn());
        EXPECT_EQ(!f.model->liveTurnId(), c.settled);
        EXPECT_EQ(f.model->recentlySettledTurnIDs().count(QStringLiteral("turn-1")) > settledBefore, c.settled);
        if (c.settled) {
            EXPECT_TRUE(f.chatTexts(chat).last().startsWith(QStringLiteral("Live turn ended: unknown"))) << f.chatTexts(chat).last().toStdString();
        }
        EXPECT_EQ(f.model->liveTurnError(), c.error);
    }
}

TEST_F(CancelTurn, AnotherRefusalIsWordedForTheUserAndRedacted)
{
    start(R"({"on": {"turn/cancel": {"error": {"code": -32099, "message": "queue tok-5555 jammed"}}}})");
    wait(f.model->cancelLiveTurn());
    const QString error = f.model->liveTurnError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cancel refused: "))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("tok-5555"))) << error.toStdString();
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("turn-1"));

    secrets->locked = true;
    wait(f.model->cancelLiveTurn());
    EXPECT_EQ(f.model->liveTurnError(), QStringLiteral("Cancel refused: details withheld while keyring access is unavailable"));
}

TEST_F(CancelTurn, ATurnThatSettledMeanwhileIsLeftAlone)
{
    start(R"({"on": {"turn/cancel": {"delay": 0.3, "error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "nope"}}}}})");
    bool done = false;
    auto cancelling = [](CorvelModel &m, bool &finished) -> QCoro::Task<void> {
        auto t = m.cancelLiveTurn();
        co_await std::move(t);
        finished = true;
    }(*f.model, done);
    f.model->setLiveTurnId(QStringLiteral("turn-2"));
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(f.model->liveTurnError());
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("turn-2"));
    EXPECT_FALSE(f.model->recentlySettledTurnIDs().contains(QStringLiteral("turn-1")));
}

TEST_F(CancelTurn, WithoutALiveTurnNothingIsSent)
{
    start("{}");
    f.model->setLiveTurnId(std::nullopt);
    wait(f.model->cancelLiveTurn());
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    f.model->setLiveTurnOrigin(std::nullopt);
    wait(f.model->cancelLiveTurn());
    EXPECT_EQ(f.received(QStringLiteral("turn/cancel")), 0);
}

// Only a steer the host took counts as reaching the turn; a turn the host no
// longer has is settled, and any other refusal is worded and redacted.
TEST_F(CancelTurn, SteeringReportsWhetherTheTextReachedTheTurn)
{
    struct Case
    {
        const char *reaction;
        bool reached;
        bool settled;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        { "{}", true, false, std::nullopt },
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "missing_run"}}})",
          false, true, QStringLiteral("The turn already settled \u2014 send again to start a new one.") },
        { R"({"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "busy tok-5555"}}})",
          false, false, QStringLiteral("Steer refused: busy secret://tok") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reaction);
        f.model->runtime()->disconnect().waitForFinished();
        start(QByteArray(R"({"on": {"turn/steer": )") + c.reaction + "}}");
        f.model->setLiveTurnError(std::nullopt);
        EXPECT_EQ(finish(f.model->steerLiveTurn(QStringLiteral("x"), {})), c.reached);
        EXPECT_EQ(!f.model->liveTurnId(), c.settled);
        EXPECT_EQ(f.model->liveTurnError(), c.error);
    }
    f.model->setLiveTurnId(std::nullopt);
    EXPECT_FALSE(wait(f.model->steerLiveTurn(QStringLiteral("x"), {}))) << "nothing to steer";
}

} // namespace
