// An agent that is slow, silent or stops part-way, as a person meets it in
// the window: a reply that goes on after the person moved to another chat or
// project, a turn the agent starts late, and a decision it never answers.

#include "WindowTestSupport.h"
#include "core/conversation/ConversationStore.h"
#include "core/json/Json.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace corvel;
using namespace corvel::test;

namespace {

// Drives the window against a scripted host. The script is a JSON file written beside `musePath()`
// before `connectHost()`, and a gate file holds a turn at a chosen point. A test can so change
// what is open while the turn is held, then create the gate and see where the rest of the reply
// lands.
class SlowAgentWindow : public CorvelWindowFixture
{
protected:
    SlowAgentWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-slow-agent-"))) {}

    // Each turn streams "Hel", then waits until `gate` exists before it
    // streams "lo world" and ends; the reader goes on meanwhile.
    void repliesStopPartWayUntil(const QString &gate)
    {
        // `arg` fills in only `%1`, the gate's path; the `${...}` marks carry no percent sign, so
        // they reach the host as written. The closing item repeats the whole text, which must
        // equal the two deltas joined: "Hel" + "lo world" = "Hello world".
        writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
          "keepRecord": true,
          "on": { "turn/start": { "afterInBackground": true, "after": [
            { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
            { "notify": "item/started", "params": { "sessionId": "${params.sessionId}",
                "item": { "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage" } } },
            { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "${itemId}",
                "field": "text", "delta": "Hel" } },
            { "waitForFile": "%1" },
            { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "${itemId}",
                "field": "text", "delta": "lo world" } },
            { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}",
                "item": { "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage",
                          "status": "completed", "text": "Hello world" } } },
            { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
                "terminal": "completed", "durationMs": 900 } } ] } }
        })").arg(gate).toUtf8());
    }

    // Whether the transcript shows that text; the model's clock follows real
    // time meanwhile, as a reply's pieces are shown at its pace.
    bool transcriptHas(const QString &text)
    {
        followRealTime();
        // Matches a whole entry, not a part of one: once the reply reads "Hello world", asking for
        // "Hel" gives false.
        return transcriptTexts().contains(text);
    }
};

} // namespace

TEST_F(SlowAgentWindow, AReplyThatGoesOnLateLandsInItsOwnChatWhileAnotherIsOpen)
{
    const QString gate = base + QStringLiteral("/gate");
    repliesStopPartWayUntil(gate);
    openProjectFolder(QStringLiteral("first"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Tell me");
    // Seeing "Hel" proves the turn is live and held at the gate, so everything up to the gate's
    // writing happens in the middle of the reply.
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptHas(QStringLiteral("Hel")); }));
    // Taken before the switch, since `activeChatID()` follows the open chat and would name the new
    // one afterwards.
    const Uuid asked = *model->activeChatID();

    // Another chat of the project, then another project.
    const Uuid other = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    // The new id alone is not enough: the transcript may still show the old chat for a moment, and
    // the immediate checks below would then read stale rows.
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == other && !transcriptHas(QStringLiteral("Tell me")); }))
            << transcriptTexts().join(u'|').toStdString();
    EXPECT_FALSE(transcriptHas(QStringLiteral("Hel"))) << transcriptTexts().join(u'|').toStdString();
    // The turn still runs in the first chat, but its stop button and pending row must not show in
    // a chat that has no turn.
    EXPECT_FALSE(visibleNamed(QStringLiteral("stopButton")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("pendingRow")));
    openProjectFolder(QStringLiteral("second"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selected() && model->selected()->displayName == QStringLiteral("second"); }));
    const auto elsewhere = model->selectedID();

    writeFile(gate, "open");
    // This wait does not go through `transcriptHas`, so it must move the model's clock itself. An
    // empty live turn is a sound end signal here because the turn was already live before the gate
    // opened.
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return !model->liveTurnId();
    }));
    EXPECT_EQ(model->selectedID(), elsewhere);
    // Both texts are looked for because entries match whole: a stray first piece would read "Hel",
    // a stray finished reply "Hello world".
    EXPECT_FALSE(transcriptHas(QStringLiteral("Hello world"))) << transcriptTexts().join(u'|').toStdString();
    EXPECT_FALSE(transcriptHas(QStringLiteral("Hel")));
    // The window shows another project by now, so the reply is read from the store under the id
    // kept earlier.
    const auto thread = model->conversationStore()->thread(asked);
    ASSERT_TRUE(thread);
    // `last()` must not be called on an empty list, so this stops the test first.
    ASSERT_FALSE(thread->messages.isEmpty());
    EXPECT_EQ(thread->messages.last().text, QStringLiteral("Hello world"));
}

TEST_F(SlowAgentWindow, ADecisionTheAgentNeverAnswersIsSaidAndCanBeMadeAgain)
{
    hostAsksToRun(QStringLiteral("make"));
    QByteArray scenario = readFile(musePath() + QStringLiteral(".scenario"));
    // Adds the silent decision as the first entry of the script `hostAsksToRun` left, keeping its
    // other entries. It must come after that call and before the host connects. `replace` changes
    // nothing if the text isn't found, so the spacing here has to match that script's.
    scenario.replace("\"on\": {", "\"on\": { \"approval/decide\": { \"noReply\": true },");
    writeFile(musePath() + QStringLiteral(".scenario"), scenario);
    openProjectFolder(QStringLiteral("deciding"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Build it");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));
    QQuickItem *allow = visibleNamed(QStringLiteral("approvalChoice:c-allow"));
    ASSERT_TRUE(allow);
    // The choice can be visible before it is enabled, and a click on a disabled item does nothing.
    ASSERT_TRUE(spinEventsUntil([&] { return allow->isEnabled(); }));
    clickNamed(QStringLiteral("approvalChoice:c-allow"));
    ASSERT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("approval/decide")) == 1; }));
    // While the decision is on its way the card takes no second one.
    EXPECT_TRUE(spinEventsUntil([&] {
        // Looked up afresh on each pass, as the card may be rebuilt and an older pointer left
        // dangling. A choice that is gone counts as closed too.
        QQuickItem *waiting = visibleNamed(QStringLiteral("approvalChoice:c-allow"));
        return !waiting || !waiting->isEnabled();
    }));
    // The host never answers: past the request's time the card says so and
    // can be answered again.
    clock.advance(std::chrono::seconds(31));
    // `<absent>` is what `textOf` gives while no error line is shown, so any other text ends the
    // wait.
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("approvalError")) != QStringLiteral("<absent>"); }));
    EXPECT_TRUE(textOf(QStringLiteral("approvalError")).startsWith(QStringLiteral("Decision refused: ")))
            << textOf(QStringLiteral("approvalError")).toStdString();
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *again = visibleNamed(QStringLiteral("approvalChoice:c-allow"));
        return again && again->isEnabled();
    }));
}

TEST_F(SlowAgentWindow, ATurnTheAgentStartsLateRunsInTheChatItWasAskedInWhileAnotherProjectIsOpen)
{
    const QString gate = base + QStringLiteral("/gate");
    // Here the gate stands before the turn starts rather than in the middle of its reply, so the
    // switch of project happens while no turn has begun.
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "keepRecord": true,
      "on": { "turn/start": { "before": [ { "waitForFile": "%1" } ] } }
    })").arg(gate).toUtf8());
    // The project opened last is the selected one, so the message goes to "asked", while "other"
    // already has a row to click.
    openProjectFolder(QStringLiteral("other"));
    openProjectFolder(QStringLiteral("asked"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Tell me");
    ASSERT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/start")) == 1; }));
    const Uuid asked = *model->activeChatID();
    clickNamed(QStringLiteral("projectRow:other"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selected() && model->selected()->displayName == QStringLiteral("other"); }));
    writeFile(gate, "open");
    // The text is needed besides the live turn: before the late start there may be no live turn
    // either, and that check alone could pass at once.
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        const auto thread = model->conversationStore()->thread(asked);
        return thread && !thread->messages.isEmpty() && thread->messages.last().text == QStringLiteral("Hello world")
            && !model->liveTurnId();
    })) << transcriptTexts().join(u'|').toStdString();
    EXPECT_EQ(model->selected()->displayName, QStringLiteral("other"));
    EXPECT_FALSE(transcriptHas(QStringLiteral("Hello world"))) << transcriptTexts().join(u'|').toStdString();
    EXPECT_FALSE(transcriptHas(QStringLiteral("Tell me")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("stopButton")));
}

