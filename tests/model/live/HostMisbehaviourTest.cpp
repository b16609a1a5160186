// A scripted agent host that misbehaves in the middle of a turn: lines the
// client cannot use, notifications out of order or of the wrong shape, an
// exit with the agent's requests still open, and a restart that a new
// connection overtakes.

#include "model/LiveTestSupport.h"
#include "support/TestSupport.h"

#include "agent/MSPClient.h"
#include "core/conversation/ConversationStore.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The steps of a turn/start reaction that leave the agent waiting on the
// user: a running child agent, an approval request and a question.
constexpr const char *kAgentWaits = R"(
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "c1", "turnId": "${turnId}", "kind": "toolCall", "subagentId": "child-1", "status": "running", "fallbackText": "Researcher"}}},
          {"request": "approval/request", "id": 71, "params": {"approvalId": "a1", "sessionId": "${params.sessionId}", "turnId": "${turnId}", "toolName": "shell",
             "subject": {"kind": "command", "command": "ls"},
             "availableChoices": [{"choiceId": "c-deny", "decision": "denied", "label": "Deny"}],
             "currentRequirementId": {"approvalId": "a1", "sourceIndex": 0}}},
          {"request": "userInput/request", "id": 72, "params": {"userInputId": "u1", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "questions": [{"id": "q", "header": "", "question": "Which one?", "mode": "single", "options": [{"label": "A"}]}]}})";

// Holds one project and one chat for a host whose behaviour each test scripts. The shared checks
// cover what the agent can leave waiting on the user and what must be gone once its host is.
struct HostMisbehaviour : ::testing::Test
{
    // The optional value shortens the phases of stopping a host. Tests that do not depend on it
    // pass nothing.
    explicit HostMisbehaviour(std::optional<double> hostShutdownPhaseSeconds = std::nullopt)
        : f(LiveFixture::HistoryWrites::OnQueue, hostShutdownPhaseSeconds)
    {
        f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
    }
    void connectWith(const QByteArray &scenario)
    {
        f.scenario(scenario);
        f.connect();
        // A failed assertion in a helper returns from the helper only. The test itself goes on,
        // with the failure and the runtime's error already reported.
        ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    }
    // Waits for the send and not for the turn: an empty result means that the turn was taken, and
    // it may still be running.
    QString send(const QString &text) { return wait(f.model->sendChatLive(text, ChatSendOptions{})); }
    // The turn started and the agent waits on the user.
    void sendAndWaitForTheAgentsRequests()
    {
        EXPECT_EQ(send(QStringLiteral("go")), QString());
        // The child agent, the approval and the question come as separate messages, so all three
        // have to be waited for. The result of the wait is not used, because the assertions after
        // it show which one is missing.
        spinEventsUntil([&] {
            return !f.model->pendingApprovals().isEmpty() && !f.model->pendingUserInputs().isEmpty()
                   && !f.model->activeObservedAgents().isEmpty();
        });
        ASSERT_EQ(f.model->pendingApprovals().size(), 1);
        ASSERT_EQ(f.model->pendingUserInputs().size(), 1);
        ASSERT_EQ(f.model->activeObservedAgents().size(), 1);
    }
    // Shared by the exit and the restart tests. The ids of approvals being decided are checked
    // apart from the pending ones, since an answer that was on its way to the old host can never
    // be confirmed by the new one.
    void expectNothingOfTheOldHostWaits()
    {
        EXPECT_FALSE(f.model->liveTurnId());
        EXPECT_TRUE(f.model->pendingApprovals().isEmpty());
        EXPECT_TRUE(f.model->decidingApprovalIds().isEmpty());
        EXPECT_TRUE(f.model->pendingUserInputs().isEmpty());
        EXPECT_TRUE(f.model->activeObservedAgents().isEmpty());
        // The sum of the checks above: one leftover turn, request or child agent could still count
        // as activity after its host is gone.
        EXPECT_FALSE(f.model->runtimeHasActivity()) << "the host could never be suspended when idle";
    }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
};

// A host that no longer reads never ends at the end of its input: no need
// to wait long for that before it is signalled.
struct DeafHost : HostMisbehaviour
{
    DeafHost() : HostMisbehaviour(0.2) { }
};

} // namespace

TEST_F(HostMisbehaviour, LinesTheClientCannotUseAreSkippedAndTheTurnSettlesWhole)
{
    // Text that is not JSON, bytes that are not UTF-8, an answer to a request
    // never made and a line over the frame limit, all between two events.
    connectWith(R"({"on": {"turn/start": {"after": [
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
          {"raw": "not json\n"}, {"hex": "fffe7b7d0a"},
          {"send": {"jsonrpc": "2.0", "id": 999, "result": {}}},
          {"fill": "x", "count": 11000000}, {"raw": "\n"},
          {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "all here"}},
          {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed", "durationMs": 5}}]}}})");
    EXPECT_EQ(send(QStringLiteral("go")), QString());
    // A longer limit than elsewhere, because the line of eleven million characters has to pass
    // through the pipe before the turn can end.
    spinEventsUntil([&] { return !f.model->liveTurnId(); }, 20000);
    EXPECT_FALSE(f.model->liveTurnId());
    // A line that cannot be used costs only itself and must not close the connection.
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_TRUE(f.model->hasCompletedLiveTurn());
    // The reply's text comes after all of the unusable lines, so finding it whole shows that
    // reading picked up again at the right line.
    EXPECT_EQ(f.chatTexts(chat), (QStringList{ QStringLiteral("go"), QStringLiteral("all here") }));
}

TEST_F(HostMisbehaviour, WhatTheAgentAskedGoesWithAHostThatExits)
{
    // The pause before the exit leaves time to see the three requests waiting. With an exit right
    // behind them they could be gone again before the helper had counted them.
    connectWith(QByteArray(R"({"on": {"turn/start": {"afterInBackground": true, "after": [)") + kAgentWaits
                + R"(, {"sleep": 0.3}, {"exit": 3}]}}})");
    sendAndWaitForTheAgentsRequests();
    spinEventsUntil([&] { return !f.model->runtimeConnected(); });
    EXPECT_FALSE(f.model->runtimeConnected());
    expectNothingOfTheOldHostWaits();
    // Nobody asked for this end, so the chat closes with the note of a lost connection.
    EXPECT_EQ(f.chatTexts(chat).last(), CorvelModel::lostText);
}

TEST_F(HostMisbehaviour, AConnectThatOvertakesARestartLeavesNothingOfTheOldHostWaiting)
{
    // No step follows the agent's requests, so the host keeps the turn open until it is stopped
    // from outside.
    connectWith(QByteArray(R"({"on": {"turn/start": {"afterInBackground": true, "after": [)") + kAgentWaits + "]}}}");
    sendAndWaitForTheAgentsRequests();

    // The hung host is being stopped when the person sends again, which
    // connects at once; the restart then leaves the connection to that send.
    auto restarting = f.model->restartRuntime(QStringLiteral("Stop went unanswered"));
    wait(f.model->refreshRuntimeModels());
    // The connect may finish before the restart does. What is left can be judged only when both
    // are over, since the restart could still change the connection.
    spinEventsUntil([&] { return !f.model->runtimeRestarting(); });
    ASSERT_FALSE(f.model->runtimeRestarting());
    EXPECT_TRUE(f.model->runtimeConnected());
    // None of these can be answered or end on the new host.
    expectNothingOfTheOldHostWaits();
}

TEST_F(DeafHost, StopAndCancelRestartAHostThatNoLongerReadsAndEndTheTurn)
{
    // The host still streams and keeps its turn open, but reads nothing more.
    connectWith(R"({"keepRecord": true, "onStdinEOF": "ignore", "on": {"turn/start": {"after": [
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
          {"closeStdin": true}]}}})");
    const struct
    {
        const char *name;
        // Returns the task instead of running it, so that one loop body can wait for either call.
        std::function<QCoro::Task<void>()> stop;
        QString reason;
    } cases[] = {
        { "Stop", [&] { return f.model->interruptLiveTurn(); }, QStringLiteral("Stop went unanswered") },
        { "Cancel", [&] { return f.model->cancelLiveTurn(); }, QStringLiteral("Cancel went unanswered") },
    };
    // The hosts launched so far. The log is kept across them, so the counts below are totals. The
    // first case waits for one closed input and ends with two hosts, two handshakes and one
    // signal, the second waits for two and ends with three, three and two.
    int hosts = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // In the second case this message goes to the host that the first case's restart brought
        // up.
        EXPECT_EQ(send(QStringLiteral("go")), QString());
        ASSERT_TRUE(f.model->liveTurnId());
        // Stop or Cancel must come after the host has closed its input. Sent earlier, it could
        // still be read, and the request would not go unanswered.
        spinEventsUntil([&] { return f.hostLog().count(QStringLiteral("stdin-closed")) == hosts; });
        wait(c.stop());
        EXPECT_FALSE(f.model->liveTurnId()) << f.model->liveTurnError().value_or(QString()).toStdString();
        // The restart ends the turn, so the unanswered request must not also stay behind as an
        // error.
        EXPECT_FALSE(f.model->liveTurnError());
        EXPECT_FALSE(f.model->runtimeRestarting());
        EXPECT_TRUE(f.model->runtimeConnected());
        // The reason shows which of the two calls led to the restart. The rest of the note is left
        // open.
        EXPECT_TRUE(f.chatTexts(chat).last().startsWith(QStringLiteral("The runtime host stopped responding (") + c.reason));
        ++hosts;
        EXPECT_EQ(f.hostLog().count(QStringLiteral("recv initialize")), hosts) << "a new host answers";
        // This host ignores the end of its input, so it takes a signal to stop it. The newest host
        // has had none, hence one less than the number of hosts.
        EXPECT_EQ(f.hostLog().count(QStringLiteral("sigterm")), hosts - 1) << "the deaf one was stopped";
    }
}

namespace {

// Builds one step of the scenario. The ${...} parts stay as they are here and are filled in by the
// scripted host. The arguments go into the JSON without escaping, so they must not hold quotes or
// backslashes.
QByteArray itemStarted(const char *item, const char *turn = "${turnId}")
{
    return QByteArray(R"({"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": ")") + item
           + R"(", "turnId": ")" + turn + R"(", "kind": "agentMessage"}}})";
}
// One piece of an item's text: "Hel" and then "lo" for the same item add up to "Hello".
QByteArray delta(const char *item, const char *text)
{
    return QByteArray(R"({"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": ")") + item
           + R"(", "field": "text", "delta": ")" + text + R"("}})";
}
// Carries the whole text of the item at once, where a delta adds to what came before.
QByteArray itemCompleted(const char *item, const char *text)
{
    return QByteArray(R"({"notify": "item/completed", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": ")")
           + item + R"(", "turnId": "${turnId}", "kind": "agentMessage", "text": ")" + text + R"("}}})";
}
const QByteArray kTurnStarted = R"({"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}})";
const QByteArray kTurnCompleted
        = R"({"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed", "durationMs": 5}})";

} // namespace

// Each case sends one odd sequence around the answer to turn/start and then asks for the same end:
// no live turn, a kept connection, and two rows in the chat. In the first case "Hel" comes before
// its item has started and "lo" after, so the early piece has to be kept for the reply to read
// "Hello". Where an item comes after the completion, its text "late" must not add a third row.
TEST_F(HostMisbehaviour, NotificationsOutOfOrderOrOfTheWrongShapeLeaveNoTurnRunningAndTheReplyWhole)
{
    const struct
    {
        const char *name;
        QByteArray before; // steps sent ahead of the answer to turn/start
        // Steps sent once turn/start has been answered. Like those before the answer, they are
        // joined by commas into one JSON list, which may be empty.
        QByteArray after;
        // The whole last row of the chat, or its beginning when the row is a receipt that goes on.
        QString reply;
    } cases[] = {
        { "a delta before its item started", "",
          kTurnStarted + "," + delta("r1", "Hel") + "," + itemStarted("r1") + "," + delta("r1", "lo") + "," + kTurnCompleted, QStringLiteral("Hello") },
        { "the whole turn ahead of the answer to its start",
          kTurnStarted + "," + itemStarted("r1") + "," + delta("r1", "early") + "," + kTurnCompleted, "", QStringLiteral("early") },
        { "only the completion ahead of the answer to its start",
          R"({"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "failed", "error": {"kind": "internal", "message": "broke at once"}}})",
          "", QStringLiteral("Live turn failed. broke at once") },
        { "the same item started twice", "",
          itemStarted("r1") + "," + delta("r1", "one") + "," + itemStarted("r1") + "," + delta("r1", " two") + "," + kTurnCompleted,
          QStringLiteral("one two") },
        { "an item after its turn completed", "",
          itemStarted("r1") + "," + itemCompleted("r1", "done") + "," + kTurnCompleted + "," + itemStarted("r2") + ","
                  + delta("r2", "late") + "," + itemCompleted("r2", "late"),
          QStringLiteral("done") },
        { "a completion of another turn and of another session", "",
          itemStarted("r1") + R"(,{"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "turn-other", "terminal": "failed"}},)"
                  + R"({"notify": "turn/completed", "params": {"sessionId": "session-other", "turnId": "turn-other", "terminal": "failed"}},)"
                  + delta("r1", "still") + "," + kTurnCompleted,
          QStringLiteral("still") },
        { "fields that are missing, null or of the wrong type", "",
          QByteArray(R"({"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": 5, "turnId": "${turnId}", "kind": "agentMessage"}}},)")
                  + R"({"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": null}},)"
                  + R"({"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": 7}},)"
                  + R"({"notify": "item/delta", "params": null},)"
                  + R"({"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": 9, "terminal": "completed"}},)"
                  + R"({"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": null}},)"
                  + itemStarted("r1") + "," + delta("r1", "ok") + "," + kTurnCompleted,
          QStringLiteral("ok") },
        { "unknown methods", "",
          QByteArray(R"({"notify": "turn/somethingNew", "params": {"turnId": "${turnId}"}},)")
                  + R"({"request": "host/unheardOf", "id": 5, "params": {}},)" + itemStarted("r1") + "," + delta("r1", "fine") + ","
                  + kTurnCompleted,
          QStringLiteral("fine") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a model, a chat and a host of its own. The chat starts empty, so the
        // count of two rows holds for each case, and nothing late from one sequence can reach the
        // next.
        LiveFixture g;
        g.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
        g.selectProjectWithChat(QStringLiteral("alpha"));
        const Uuid thread = *g.model->activeChatID();
        g.scenario(R"({"on": {"turn/start": {"before": [)" + c.before + R"(], "after": [)" + c.after + "]}}}");
        g.connect();
        ASSERT_TRUE(g.model->runtimeConnected());
        // Holds even where the turn completed, or failed, before its start was answered: the
        // failure is then told in the chat and not by the send.
        EXPECT_EQ(wait(g.model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
        // The missing turn id is not enough. When the completion came ahead of the answer, there
        // may be no live turn at this point although the reply is not stored yet.
        spinEventsUntil([&] { return !g.model->liveTurnId() && g.chatTexts(thread).size() >= 2; });
        // Whatever came late has had its chance to land.
        spinEventsUntil([] { return false; }, 300);
        EXPECT_FALSE(g.model->liveTurnId());
        EXPECT_TRUE(g.model->runtimeConnected());
        const QStringList texts = g.chatTexts(thread);
        // Stops the test on a wrong count, which keeps first() and last() valid below and also
        // catches a row added by a late or foreign notification.
        ASSERT_EQ(texts.size(), 2) << texts.join(u'|').toStdString();
        EXPECT_EQ(texts.first(), QStringLiteral("go"));
        // An exact match passes at once. Otherwise the expected text must be followed by a space,
        // so "Live turn failed. broke at once" may go on with a further sentence, while a reply
        // with stray characters joined to it fails.
        if (texts.last() != c.reply) {
            // A receipt goes on with what the person can do about it.
            EXPECT_TRUE(texts.last().startsWith(c.reply + u' ')) << texts.last().toStdString();
        }
    }
}
