#include "model/LiveTestSupport.h"

#include "agent/MSPClient.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include <atomic>
#include <future>

using namespace corvel;
using namespace corvel::test;

namespace {

// Runs `task` on; `done` once it ended.
QCoro::Task<void> ending(QCoro::Task<void> task, bool &done)
{
    co_await std::move(task);
    done = true;
}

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

TEST_F(CancelTurn, AnEndWaitingUnreadWhenAWatchdogsGraceRunsOutIsSeenFirst)
{
    // A process that was stopped (a laptop asleep) wakes with a watchdog's
    // grace over and the turn's end waiting in the pipe. Here the reader is
    // kept from the pipe by a waiter of an answer that holds it, while the
    // host writes the end.
    const QString written = f.dir.file(QStringLiteral("end-written"));
    // The answer waits for the waiter, which would otherwise run at once on
    // this thread if the answer came first.
    const QString attached = f.dir.file(QStringLiteral("waiter-attached"));
    const auto ending = [&](const char *turn) {
        return QByteArray(R"({"before": [{"spawn": ["/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done", ")")
               + attached.toUtf8() + R"("], "wait": true}],
          "after": [{"notify": "turn/completed", "params": {"sessionId": "s1", "turnId": ")" + turn
               + R"(", "terminal": "interrupted"}}, {"spawn": ["/bin/sh", "-c", "touch \"$0\"", ")" + written.toUtf8()
               + R"("], "wait": true}]})";
    };
    start(R"({"on": {"subagent/readResult": [)" + ending("turn-1") + "," + ending("turn-2") + "]}}");
    const std::shared_ptr<MSPClient> client = f.model->runtime()->currentClient();
    ASSERT_TRUE(client);
    const struct
    {
        const char *name;
        const char *turn;
        std::function<void()> arm;
        std::chrono::seconds grace;
    } cases[] = {
        // Stop, which the host acknowledges; its end of the turn comes later.
        { "stop", "turn-1", [&] { wait(f.model->interruptLiveTurn()); }, std::chrono::seconds(16) },
        { "final reply", "turn-2", [&] { f.model->armFinalReplyWatchdog(QStringLiteral("turn-2")); },
          std::chrono::seconds(91) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(written);
        QFile::remove(attached);
        f.model->setLiveTurnOrigin(TaskIdentity{ project.id, chat, QStringLiteral("s1") });
        f.model->setLiveTurnId(QString::fromUtf8(c.turn));
        c.arm();
        ASSERT_EQ(f.model->liveTurnId(), QString::fromUtf8(c.turn));

        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> holding{ false };
        auto held = client->readSubagentResult(QStringLiteral("c1"), QStringLiteral("s1"), QStringLiteral("a1"))
                            .then(QtFuture::Launch::Sync, [&](QFuture<SubagentResult>) {
                                holding = true;
                                released.wait();
                            });
        writeFile(attached, "");
        ASSERT_TRUE(spinEventsUntil([&] { return holding.load() && QFileInfo::exists(written); }));
        f.clock.advance(c.grace);
        // Room for the grace's end to be acted on while the reader is held.
        spinEventsUntil([&] { return f.model->runtimeRestarting() || f.model->liveTurnError().has_value(); }, 1000);
        EXPECT_FALSE(f.model->liveTurnError()) << f.model->liveTurnError().value_or(QString()).toStdString();
        release.set_value();
        held.waitForFinished();

        ASSERT_TRUE(spinEventsUntil([&] { return !f.model->liveTurnId() && !f.model->runtimeRestarting(); }, 10000));
        for (const QString &text : f.chatTexts(chat))
            EXPECT_FALSE(text.startsWith(QStringLiteral("The runtime host stopped responding"))) << text.toStdString();
        EXPECT_EQ(f.model->runtime()->currentClient(), client) << "the host that ended the turn is kept";
    }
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
    auto cancelling = ending(f.model->cancelLiveTurn(), done);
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

// The model's own keyring, whose values leave memory after a few idle
// minutes, as they do during a long turn: a refusal then reads them again,
// and its details are withheld only when the keyring cannot be read.
struct RefusalCase
{
    const char *name;
    const char *method;
    QCoro::Task<void> (*act)(CorvelModel &);
    const char *prefix;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

// A live turn whose host refuses `method` with a reason that holds a saved
// value, after the values left memory.
class ALongTurn : public ::testing::Test
{
protected:
    ALongTurn()
    {
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
    }
    void start(const char *method)
    {
        f.model->runtime()->disconnect().waitForFinished();
        f.scenario(QByteArray(R"({"on": {")") + method
                   + R"(": {"error": {"code": -32000, "message": "x", "data": {"kind": "commandRejected", "reason": "locked by sk-live-12345"}}}}})");
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
        f.model->setLiveTurnOrigin(TaskIdentity{ project.id, chat, QStringLiteral("s1") });
        f.model->setLiveTurnId(QStringLiteral("turn-1"));
        f.model->setLiveTurnError(std::nullopt);
        f.model->invalidateSecretValues();
    }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
};

class ARefusalDuringALongTurn : public ALongTurn, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(ARefusalDuringALongTurn, ShowsItsRedactedReasonUnlessTheKeyringCannotBeRead)
{
    const RefusalCase &c = GetParam();
    f.model->secretStore()->setValue(QStringLiteral("sk-live-12345"), QStringLiteral("openai"));
    ASSERT_NO_FATAL_FAILURE(start(c.method));
    wait(c.act(*f.model));
    EXPECT_EQ(f.model->liveTurnError().value_or(QString()).toStdString(), std::string(c.prefix) + "locked by secret://openai");
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("turn-1"));

    auto keyring = std::make_shared<ControlledStore>();
    keyring->locked = true;
    f.model->setSecretStore(keyring);
    ASSERT_NO_FATAL_FAILURE(start(c.method));
    wait(c.act(*f.model));
    EXPECT_EQ(f.model->liveTurnError().value_or(QString()).toStdString(),
              std::string(c.prefix) + CorvelModel::keychainWithheldText.toStdString());
}

QCoro::Task<void> cancelIt(CorvelModel &m)
{
    auto t = m.cancelLiveTurn();
    co_await std::move(t);
}
QCoro::Task<void> steerIt(CorvelModel &m)
{
    auto t = m.steerLiveTurn(QStringLiteral("also the tests"), {});
    co_await std::move(t);
}
QCoro::Task<void> interruptIt(CorvelModel &m)
{
    auto t = m.interruptLiveTurn();
    co_await std::move(t);
}

INSTANTIATE_TEST_SUITE_P(LiveTurn, ARefusalDuringALongTurn,
                         ::testing::Values(RefusalCase{ "Cancel", "turn/cancel", cancelIt, "Cancel refused: " },
                                           RefusalCase{ "Steer", "turn/steer", steerIt, "Steer refused: " },
                                           RefusalCase{ "Interrupt", "turn/interrupt", interruptIt, "Interrupt refused: " }),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// A turn that settles while the values are read again is left alone.
TEST_F(ALongTurn, WhoseRefusalIsReadAfterItEndedSetsNothing)
{
    auto keyring = std::make_shared<ControlledStore>(QMap<QString, QString>{ { QStringLiteral("openai"), QStringLiteral("sk-live-12345") } });
    f.model->setSecretStore(keyring);
    ASSERT_NO_FATAL_FAILURE(start("turn/interrupt"));
    keyring->hold();

    bool done = false;
    auto interrupting = ending(f.model->interruptLiveTurn(), done);
    ASSERT_TRUE(spinEventsUntil([&] { return keyring->waiting() > 0; }));
    f.model->setLiveTurnId(QStringLiteral("turn-2"));
    keyring->release();
    ASSERT_TRUE(spinEventsUntil([&] { return done; }));
    EXPECT_FALSE(f.model->liveTurnError()) << f.model->liveTurnError()->toStdString();
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("turn-2"));
}

} // namespace
