// A live turn as a person meets it in the window: a reply that streams in
// slowly, a host that dies part-way through it, and a host that comes back
// (killed, or rested while idle) numbering its sessions, turns and items
// from one again, as a host that counts its own work does; a message sent
// while the host starts or after it died unnoticed, a send from far up the
// transcript, and a reply cut off because Corvel itself was killed.

#include "WindowTestSupport.h"
#include "AppWindowScenarios.h"
#include "agent/RuntimeService.h"
#include "app/BundleInfo.h"
#include "core/json/Json.h"
#include "core/conversation/ConversationStore.h"
#include "core/process/ChildProcess.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/task/RidirAravChatModel.h"
#include "ui/task/RidirAravComposerModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <qcoro/qcorotask.h>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWheelEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <poll.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Whether the transcript shows its end.
bool transcriptAtEnd(QQuickItem *transcript)
{
    const double contentHeight = transcript->property("contentHeight").toDouble();
    const double contentY = transcript->property("contentY").toDouble() - transcript->property("originY").toDouble();
    return contentHeight - contentY - transcript->height() < 2;
}

class LiveTurnWindow : public CorvelWindowFixture
{
public:
    // The process id of the host started last.
    qint64 hostPid()
    {
        const Json record = Json::parse(readFile(musePath() + QStringLiteral(".record")).toStdString(), nullptr, false);
        return record.is_object() ? record.value("pid", qint64(0)) : 0;
    }

protected:
    explicit LiveTurnWindow(WindowFixtureOptions options = WindowFixtureOptions(QStringLiteral("corvel-live-turn-")))
        : CorvelWindowFixture(std::move(options))
    {
    }

    // Thirty messages of an earlier talk in the active chat, and its
    // transcript once it shows their end; null when it does not.
    QQuickItem *earlierTalkAtItsEnd()
    {
        const Uuid chat = model->ensureActiveChatForSend();
        for (int i = 0; i < 30; ++i)
            model->conversationStore()->appendToThread(chat, i % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                       QStringLiteral("Line %1 of an earlier talk.\n\nWith a second paragraph.").arg(i));
        model->refreshChat();
        QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
        if (!transcript || !spinEventsUntil([&] { return transcriptAtEnd(transcript); }))
            return nullptr;
        return transcript;
    }

    // A reply of a 300-line code block and then `after`, sent and shown to
    // its end in the transcript of a new project's chat: the block's text,
    // or null when it does not show.
    QQuickItem *longCodeBlockShown(const QString &after)
    {
        QString code;
        for (int k = 0; k < 300; ++k)
            code += QStringLiteral("int value%1 = compute(%1); // line %1\n").arg(k);
        replyToEveryTurn(QStringLiteral("Here is the file:\n\n```cpp\n") + code + QStringLiteral("```\n\n") + after);
        openProjectFolder(QStringLiteral("code"));
        connectHost();
        if (::testing::Test::HasFatalFailure())
            return nullptr;
        typeAndSend("Show me the file");
        QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
        if (!transcript)
            return nullptr;
        QQuickItem *block = nullptr;
        const bool shown = spinEventsUntil([&] {
            followRealTime();
            for (QQuickItem *item : allItems())
                if (item->inherits("QQuickTextEdit") && item->isVisible()
                    && item->property("text").toString().startsWith(QStringLiteral("int value0 ")))
                    block = item;
            return block && !model->liveTurnId() && transcriptAtEnd(transcript) && !transcript->property("moving").toBool();
        });
        return shown ? block : nullptr;
    }

    // Whether `transcript` comes to rest, moved by what `offBy` says it is
    // off by (nothing when not given). On a busy machine a reply's rows
    // still take their heights over the next frames: the place is taken once
    // two frames in a row leave it.
    bool comesToRest(QQuickItem *transcript, const std::function<qreal()> &offBy = {})
    {
        double before = -1;
        for (int frames = 0, still = 0; still < 2; ++frames) {
            if (frames >= 300)
                return false;
            const qreal off = offBy ? offBy() : 0;
            if (qAbs(off) > 0.5)
                transcript->setProperty("contentY", transcript->property("contentY").toDouble() + off);
            QSignalSpy settling(window, &QQuickWindow::frameSwapped);
            window->update();
            if (!settling.wait(2000))
                return false;
            const double now = transcript->property("contentY").toDouble();
            still = qAbs(now - before) < 0.5 && qAbs(offBy ? offBy() : 0) < 0.5 ? still + 1 : 0;
            before = now;
        }
        return true;
    }

    // Has the host answer each turn with `reply`, streamed in deltas of 6,000
    // characters.
    void replyToEveryTurn(const QString &reply)
    {
        const Json session = "${params.sessionId}";
        const Json item = { { "itemId", "r1" }, { "turnId", "${turnId}" }, { "kind", "agentMessage" } };
        Json done = item;
        done["status"] = "completed";
        done["text"] = reply.toStdString();
        Json events = Json::array({
            { { "notify", "turn/started" }, { "params", { { "sessionId", session }, { "turnId", "${turnId}" } } } },
            { { "notify", "item/started" }, { "params", { { "sessionId", session }, { "item", item } } } },
        });
        for (qsizetype at = 0; at < reply.size(); at += 6000)
            events.push_back({ { "notify", "item/delta" },
                               { "params", { { "sessionId", session }, { "itemId", "r1" }, { "field", "text" },
                                             { "delta", reply.mid(at, 6000).toStdString() } } } });
        events.push_back({ { "notify", "item/completed" }, { "params", { { "sessionId", session }, { "item", done } } } });
        events.push_back({ { "notify", "turn/completed" },
                           { "params", { { "sessionId", session }, { "turnId", "${turnId}" }, { "terminal", "completed" } } } });
        writeFile(musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(Json{ { "turnEvents", events } }.dump()));
    }

    // The messages of that role conversations.json holds now, as (text, author).
    std::vector<std::pair<QString, QString>> storedReplies(const std::string &role = "assistant")
    {
        std::vector<std::pair<QString, QString>> replies;
        const Json document = Json::parse(readFile(base + QStringLiteral("/data/conversations.json")).toStdString(),
                                          nullptr, false);
        if (!document.is_object() || !document.contains("threads"))
            return replies;
        for (const auto &[id, thread] : document["threads"].items())
            for (const Json &message : thread.value("messages", Json::array()))
                if (message.value("role", std::string()) == role)
                    replies.emplace_back(QString::fromStdString(message.value("text", std::string())),
                                         QString::fromStdString(message.value("author", std::string())));
        return replies;
    }
    bool storesReply(const QString &text)
    {
        for (const auto &reply : storedReplies())
            if (reply.first == text)
                return true;
        return false;
    }
    QString shownAndStored()
    {
        QStringList stored;
        for (const auto &reply : storedReplies())
            stored << reply.first;
        return QStringLiteral("shown: ") + transcriptTexts().join(u'|') + QStringLiteral("\nstored: ") + stored.join(u'|');
    }
};

} // namespace

TEST_F(LiveTurnWindow, AReplyShowsAndIsStoredAsItStreamsAndKeepsItsTextWhenTheHostDies)
{
    // Three pieces, each sent once the test has seen the one before (a busy
    // machine may not run the window between two pieces a fixed time apart),
    // then the host dies before the reply is complete.
    const QStringList gates = { base + QStringLiteral("/gate-1"), base + QStringLiteral("/gate-2"),
                                base + QStringLiteral("/gate-3") };
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "r1", "field": "text",
            "delta": "Counting: one." } },
        { "waitForFile": "%1" },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "r1", "field": "text",
            "delta": " Two." } },
        { "waitForFile": "%2" },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "r1", "field": "text",
            "delta": " Three." } },
        { "waitForFile": "%3" },
        { "exit": 1 } ] } }
    })").arg(gates[0], gates[1], gates[2]).toUtf8());
    openProjectFolder(QStringLiteral("counting"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Count slowly");

    // Each piece reaches the reply's row while the turn runs, and what has
    // come so far reaches the disk while the host still streams.
    const QString received = QStringLiteral("Counting: one. Two. Three.");
    const QStringList pieces = { QStringLiteral("Counting: one."), QStringLiteral("Counting: one. Two."), received };
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &sofar = pieces[i];
        ASSERT_TRUE(spinEventsUntil([&] {
            followRealTime();
            return transcriptTexts().contains(sofar);
        })) << shownAndStored().toStdString();
        EXPECT_TRUE(model->liveTurnId().has_value());
        if (i == 1) {
            ASSERT_TRUE(spinEventsUntil([&] {
                followRealTime();
                return storesReply(sofar);
            })) << shownAndStored().toStdString();
            EXPECT_TRUE(model->liveTurnId().has_value()) << "the text reached the disk only after the turn ended";
            shoot(QStringLiteral("live-turn-streaming"));
        }
        writeFile(gates[i], QByteArray());
    }

    // The host dies: the reply keeps every piece received, the turn ends as
    // lost, and the composer offers to start the host again.
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return !model->liveTurnId() && !model->runtimeConnected();
    })) << shownAndStored().toStdString();
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(CorvelModel::lostText);
    })) << shownAndStored().toStdString();
    EXPECT_TRUE(transcriptTexts().contains(received)) << shownAndStored().toStdString();
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return storesReply(received) && storesReply(CorvelModel::lostText);
    })) << shownAndStored().toStdString();
    for (const auto &reply : storedReplies())
        EXPECT_FALSE(reply.first.isEmpty()) << "an empty reply was saved";
    ASSERT_TRUE(shows(QStringLiteral("offlineBanner")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("offlineReconnectButton")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("setUpButton")));
    shoot(QStringLiteral("live-turn-host-died"));
}

namespace {

struct HostRestart
{
    const char *name;
    // Ends the first host as it happens to a person, and waits until the window shows it.
    std::function<void(LiveTurnWindow &)> end;

    friend void PrintTo(const HostRestart &restart, std::ostream *out) { *out << restart.name; }
};

class LiveTurnAfterRestart : public LiveTurnWindow, public testing::WithParamInterface<HostRestart>
{
};

const HostRestart kHostRestarts[] = {
    { "HostKilled",
      [](LiveTurnWindow &f) {
          const qint64 pid = f.hostPid();
          ASSERT_GT(pid, 0);
          ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
          ASSERT_TRUE(spinEventsUntil([&] { return !f.model->runtimeConnected(); }));
          // Installed, signed in and lost: the way back is to start it again.
          ASSERT_TRUE(f.shows(QStringLiteral("offlineBanner")));
          EXPECT_TRUE(f.visibleNamed(QStringLiteral("offlineReconnectButton")));
          EXPECT_FALSE(f.visibleNamed(QStringLiteral("setUpButton")));
      } },
    { "IdleRest",
      [](LiveTurnWindow &f) {
          // As the window does once it is shown; the host rests after two
          // quiet minutes, looked at every fifteen seconds.
          f.model->startRuntimeIdleMonitor();
          const auto resting = [&] { return f.model->runtimeIdleSuspending() || f.model->runtimeSuspendedForIdle(); };
          for (int tick = 0; tick < 12 && !resting(); ++tick) {
              f.clock.advance(std::chrono::seconds(15));
              spinEventsUntil(resting, 200);
          }
          ASSERT_TRUE(spinEventsUntil([&] { return f.model->runtimeSuspendedForIdle(); }));
          EXPECT_TRUE(f.shows(QStringLiteral("idleNotice")));
      } },
};

} // namespace

// Reconnect pressed from the keyboard: the notice goes with its button once
// the agent is back, and the keyboard goes to the message field, where the
// next message is written.
TEST_P(LiveTurnAfterRestart, AReconnectFromTheKeyboardLeavesTheKeyboardInTheMessageField)
{
    openProjectFolder(QStringLiteral("reconnect"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    ASSERT_NO_FATAL_FAILURE(GetParam().end(*this));
    QQuickItem *reconnect = visibleNamed(QStringLiteral("offlineReconnectButton"));
    if (!reconnect)
        reconnect = visibleNamed(QStringLiteral("reconnectButton"));
    ASSERT_TRUE(reconnect);
    reconnect->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return model->runtimeConnected();
    }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
}

TEST_P(LiveTurnAfterRestart, TheNextMessageIsAnsweredByTheNewHostThoughItReusesTheOldIds)
{
    // Every host numbers its sessions, turns and items from one, names its
    // one tool step the same each time (reading a file the scenario names),
    // and knows no session of the host before it.
    const auto hostReads = [&](const char *file) {
        writeFile(musePath() + QStringLiteral(".scenario"), QString::fromUtf8(R"({
      "keepRecord": true,
      "idPrefixes": { "session": "hs-", "turn": "turn-", "item": "msg-" },
      "knownSessions": {},
      "turnEvents": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "step-1", "turnId": "${turnId}", "kind": "toolCall", "tool": "view", "args": "{\"path\":\"FILE\"}" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "step-1", "turnId": "${turnId}", "kind": "toolCall", "tool": "view", "status": "completed" } } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "${itemId}", "field": "text",
            "delta": "Hello world" } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage", "text": "Hello world" } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed", "durationMs": 1200 } } ]
        })").replace(QStringLiteral("FILE"), QString::fromLatin1(file)).toUtf8());
    };
    hostReads("README.md");
    openProjectFolder(QStringLiteral("restart"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const auto replies = [&] { return transcriptTexts().count(QStringLiteral("Hello world")); };

    typeAndSend("First question");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return replies() == 1 && !model->liveTurnId();
    })) << shownAndStored().toStdString();

    hostReads("NOTES.md");
    ASSERT_NO_FATAL_FAILURE(GetParam().end(*this));

    typeAndSend("Second question");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return replies() == 2 && !model->liveTurnId();
    })) << shownAndStored().toStdString() << "\nerror: " << model->liveTurnError().value_or(QString()).toStdString();
    // Each reply keeps the step of its own turn: opened, the first card
    // lists what the first host read and the second what the second read.
    QList<QPointer<QQuickItem>> cards;
    for (QQuickItem *item : allItems())
        if (item->isVisible() && item->objectName() == QStringLiteral("activitySummaryButton"))
            cards << item;
    ASSERT_EQ(cards.size(), 2);
    for (const QPointer<QQuickItem> &card : cards) {
        ASSERT_TRUE(card);
        click(card);
    }
    QStringList shownTexts;
    EXPECT_TRUE(spinEventsUntil([&] {
        shownTexts.clear();
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->property("text").isValid())
                shownTexts << item->property("text").toString();
        return shownTexts.count(QStringLiteral("Read README.md")) == 1 && shownTexts.count(QStringLiteral("Read NOTES.md")) == 1;
    })) << shownTexts.filter(QStringLiteral("Read ")).join(u'|').toStdString();
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 2);
    EXPECT_EQ(hostReceived(QStringLiteral("initialize")), 2);
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        int stored = 0;
        for (const auto &reply : storedReplies())
            stored += reply.first == QStringLiteral("Hello world");
        return stored == 2;
    })) << shownAndStored().toStdString();

    // The new host did not know the chat's session: the chat says so, in
    // Corvel's name rather than the agent's.
    bool noted = false;
    for (const auto &[text, author] : storedReplies())
        if (text == QStringLiteral("Previous session unavailable — fresh session; context was not restored.")) {
            noted = true;
            EXPECT_EQ(author, CorvelModel::offlineAuthor);
        }
    EXPECT_TRUE(noted) << shownAndStored().toStdString();
    shoot(QStringLiteral("live-turn-after-") + QString::fromLatin1(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Hosts, LiveTurnAfterRestart, testing::ValuesIn(kHostRestarts),
                         [](const testing::TestParamInfo<HostRestart> &info) { return std::string(info.param.name); });

// --- The host's life around a message ---------------------------------------------------------

TEST_F(LiveTurnWindow, AMessageSentWhileASlowAgentStartsWaitsForItAndReachesIt)
{
    openProjectFolder(QStringLiteral("slow"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    // The agent goes away; the one started next reads nothing until the test
    // opens its gate: a slow start that lasts exactly as long as the test needs.
    const QString gate = base + QStringLiteral("/gate");
    writeFile(musePath() + QStringLiteral(".scenario"),
              QStringLiteral(R"({"keepRecord": true, "start": [{"waitForFile": "%1"}]})").arg(gate).toUtf8());
    ASSERT_EQ(::kill(pid_t(hostPid()), SIGKILL), 0);
    ASSERT_TRUE(shows(QStringLiteral("offlineReconnectButton")));
    clickNamed(QStringLiteral("offlineReconnectButton"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return readFile(musePath() + QStringLiteral(".record.log")).contains(("waiting " + gate).toUtf8());
    }));
    ASSERT_TRUE(model->runtimeConnecting());
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("runtimeLabel")) == QStringLiteral("Connecting\u2026"); }))
            << textOf(QStringLiteral("runtimeLabel")).toStdString();

    ASSERT_NO_FATAL_FAILURE(typeAndSend("Hello while you start"));
    // The chat says the message waits; nothing answers it locally.
    const QString waiting = RidirAravChatModel::awaitingHostLine(QStringLiteral("\u201CHello while you start\u201D"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("workingLine")) == waiting; }))
            << textOf(QStringLiteral("workingLine")).toStdString();
    for (const QString &text : transcriptTexts())
        EXPECT_FALSE(text.startsWith(QStringLiteral("I can't do that yet"))) << text.toStdString();
    shoot(QStringLiteral("send-waits-for-slow-agent"));

    writeFile(gate, "open");
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId();
    })) << shownAndStored().toStdString();
    EXPECT_TRUE(transcriptTexts().contains(QStringLiteral("Hello while you start")));
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 1);
    EXPECT_FALSE(visibleNamed(QStringLiteral("pendingRow")));
}

TEST_F(LiveTurnWindow, AnAgentKilledBeforeItsFirstTurnShowsOfflineAndTheNextMessageIsAnswered)
{
    writeFile(musePath() + QStringLiteral(".scenario"), R"({"keepRecord": true})");
    openProjectFolder(QStringLiteral("early"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const qint64 pid = hostPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);

    // Noticed with no turn running, as it is after one.
    ASSERT_TRUE(shows(QStringLiteral("offlineBanner")));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("runtimeLabel")) == QStringLiteral("Offline"); }))
            << textOf(QStringLiteral("runtimeLabel")).toStdString();
    EXPECT_TRUE(visibleNamed(QStringLiteral("offlineReconnectButton")));
    EXPECT_EQ(textOf(QStringLiteral("offlineBannerText")), RidirAravComposerModel::offlineStartsOnSendText);
    shoot(QStringLiteral("agent-killed-before-first-turn"));

    ASSERT_NO_FATAL_FAILURE(typeAndSend("Still there?"));
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId();
    })) << shownAndStored().toStdString();
    for (const QString &text : transcriptTexts())
        EXPECT_FALSE(text.startsWith(QStringLiteral("Live send failed"))) << text.toStdString();
    EXPECT_EQ(hostReceived(QStringLiteral("initialize")), 2);
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 1);
}

// An agent that no longer starts, as after its configuration broke while it
// ran: the reason Reconnect failed is in the model menu, though nothing has
// read the saved values for a while (they leave memory after a few idle
// minutes) and the keyring is at hand.
TEST_F(LiveTurnWindow, AReconnectThatFailsPutsItsReasonInTheModelMenu)
{
    openProjectFolder(QStringLiteral("broken"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    writeFile(musePath() + QStringLiteral(".scenario"),
              R"({"start": [{"stderr": "muse: config file invalid at line 3\n"}, {"exit": 127}]})");
    const qint64 pid = hostPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(shows(QStringLiteral("offlineReconnectButton")));
    model->invalidateSecretValues();

    clickNamed(QStringLiteral("offlineReconnectButton"));
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return !model->runtimeConnecting() && model->runtimeError() != CorvelModel::connectionClosedNotice;
    })) << model->runtimeError().value_or(QString()).toStdString();
    EXPECT_FALSE(model->runtimeConnected());

    clickNamed(QStringLiteral("modelMenu"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("modelMenuPopup")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("modelMenuStatus")) == QStringLiteral("host stdout closed"); }))
            << textOf(QStringLiteral("modelMenuStatus")).toStdString();
    EXPECT_TRUE(visibleNamed(QStringLiteral("modelReconnect")));
    shoot(QStringLiteral("reconnect-failed-reason"));
}

TEST_F(LiveTurnWindow, SendingWhileScrolledUpBringsTheMessageAndItsReplyIntoView)
{
    openProjectFolder(QStringLiteral("long"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    QQuickItem *transcript = earlierTalkAtItsEnd();
    ASSERT_TRUE(transcript);

    // The person scrolls well up: the transcript stops following.
    wheelOver(transcript, 10);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("jumpToLatestButton")) != nullptr; }));
    ASSERT_TRUE(spinEventsUntil([&] { return !transcript->property("moving").toBool(); }));
    ASSERT_FALSE(transcriptAtEnd(transcript));

    ASSERT_NO_FATAL_FAILURE(typeAndSend("A question from up here"));
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts().contains(QStringLiteral("Hello world")) && !model->liveTurnId()
               && transcriptAtEnd(transcript) && !transcript->property("moving").toBool();
    })) << "content " << transcript->property("contentHeight").toDouble() << ", at " << transcript->property("contentY").toDouble();
    EXPECT_FALSE(visibleNamed(QStringLiteral("jumpToLatestButton")));
    shoot(QStringLiteral("send-scrolls-to-the-end"));
}

// The scroll bar's handle dragged up is the person's own scroll, as the
// wheel is: the transcript stops following, and a reply coming in leaves it
// where they read; dragged back to the end, it follows again.
TEST_F(LiveTurnWindow, DraggingTheScrollBarUpStopsFollowingAndBackToTheEndFollowsAgain)
{
    openProjectFolder(QStringLiteral("dragged"));
    QQuickItem *transcript = earlierTalkAtItsEnd();
    ASSERT_TRUE(transcript);
    QQuickItem *bar = visibleItemNamedIn(transcript, QStringLiteral("vudavScrollBar"));
    ASSERT_TRUE(bar);
    // Where the handle is drawn, whether shown or faded.
    const auto handleAt = [&] {
        auto *handle = bar->property("contentItem").value<QQuickItem *>();
        return handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    };
    QTest::mouseMove(window, bar->mapToScene(QPointF(bar->width() / 2, bar->height() / 2)).toPoint());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const QPoint from = handleAt();
    QTest::mouseMove(window, from);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = 8;
    const int rise = 60;
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, from - QPoint(0, rise * i / steps));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, from - QPoint(0, rise));
    ASSERT_FALSE(transcriptAtEnd(transcript));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("jumpToLatestButton")) != nullptr; }));

    const double readingAt = transcript->property("contentY").toDouble();
    const Uuid chat = *model->activeChatID();
    model->conversationStore()->appendToThread(chat, ChatMessage::Role::Assistant, QStringLiteral("A reply that came in meanwhile."));
    model->refreshChat();
    ASSERT_TRUE(spinEventsUntil([&] { return transcript->property("count").toInt() == 31; }));
    spinEventsUntil([] { return false; }, 300);
    EXPECT_NEAR(transcript->property("contentY").toDouble(), readingAt, 1);
    EXPECT_TRUE(visibleNamed(QStringLiteral("jumpToLatestButton")));

    // Back down to the end by the same handle: following again, no button.
    const QPoint back = handleAt();
    QTest::mouseMove(window, back);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, back);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(window, back + QPoint(0, 2 * rise * i / steps));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, back + QPoint(0, 2 * rise));
    ASSERT_TRUE(transcriptAtEnd(transcript));
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("jumpToLatestButton")) == nullptr; }));
}

// Page Up and Page Down page the transcript from the message field, while
// the draft fits the field, and from a reply clicked into; paged away from
// the end it stops following, and paged back it follows again.
TEST_F(LiveTurnWindow, ThePageKeysPageTheTranscriptFromTheMessageFieldAndFromAReply)
{
    openProjectFolder(QStringLiteral("paged"));
    QQuickItem *transcript = earlierTalkAtItsEnd();
    ASSERT_TRUE(transcript);
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == draft; })) << focusedName().toStdString();
    typeText(QStringLiteral("short"));

    const auto top = [&] { return transcript->property("contentY").toDouble(); };
    const double end = top();
    QTest::keyClick(window, Qt::Key_PageUp);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("jumpToLatestButton")) != nullptr; }));
    // A page, less a little kept in sight.
    EXPECT_LT(top(), end - transcript->height() / 2);
    EXPECT_GT(top(), end - transcript->height());
    QTest::keyClick(window, Qt::Key_PageUp);
    const double twoUp = top();
    EXPECT_LT(twoUp, end - transcript->height());
    EXPECT_EQ(window->activeFocusItem(), draft);
    EXPECT_EQ(model->composerDraft(), QStringLiteral("short"));

    // From a reply clicked into.
    QQuickItem *reply = nullptr;
    for (QQuickItem *item : allItems())
        if (item->inherits("QQuickTextEdit") && item != draft && item->isVisible()
            && item->property("text").toString().startsWith(QStringLiteral("With a second paragraph"))
            && transcript->mapRectFromItem(item, item->boundingRect()).intersects(transcript->boundingRect()))
            reply = item;
    ASSERT_TRUE(reply);
    click(reply);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == reply; })) << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_GT(top(), twoUp + transcript->height() / 2);
    for (int i = 0; i < 5 && !transcriptAtEnd(transcript); ++i)
        QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_TRUE(transcriptAtEnd(transcript));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("jumpToLatestButton")) == nullptr; }));
}

// One line of 400 KB in a reply (minified JSON, say) kept 660 MB, because Qt
// draws a line whole once any of it shows. It is drawn in pieces, only those
// in view, and copied as the one line it is.
namespace {

// 30 KB of minified JSON, on one line.
QString minifiedLine()
{
    QString line;
    for (int k = 0; line.size() < 30000; ++k)
        line += QStringLiteral("\"k%1\":[%1,{\"v\":true}],").arg(k);
    return line;
}

} // namespace

TEST_F(LiveTurnWindow, AReplyOfOneLongLineDrawsItInPiecesAndCopiesItAsOneLine)
{
    const QString line = minifiedLine();
    const QString reply = QStringLiteral("Here it is:\n\n```json\n") + line + QStringLiteral("\n```");
    const Json session = "${params.sessionId}";
    const Json item = { { "itemId", "r1" }, { "turnId", "${turnId}" }, { "kind", "agentMessage" } };
    Json done = item;
    done["status"] = "completed";
    done["text"] = reply.toStdString();
    const Json scenario = { { "turnEvents", Json::array({
        { { "notify", "turn/started" }, { "params", { { "sessionId", session }, { "turnId", "${turnId}" } } } },
        { { "notify", "item/started" }, { "params", { { "sessionId", session }, { "item", item } } } },
        { { "notify", "item/delta" }, { "params", { { "sessionId", session }, { "itemId", "r1" }, { "field", "text" },
                                                     { "delta", reply.toStdString() } } } },
        { { "notify", "item/completed" }, { "params", { { "sessionId", session }, { "item", done } } } },
        { { "notify", "turn/completed" }, { "params", { { "sessionId", session }, { "turnId", "${turnId}" },
                                                         { "terminal", "completed" } } } },
    }) } };
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(scenario.dump()));
    openProjectFolder(QStringLiteral("minified"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Show the data");

    QQuickItem *code = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        code = visibleNamed(QStringLiteral("codeBlockCode"));
        return code && textDocumentOf(code)->characterCount() > line.size() && !model->liveTurnId();
    })) << shownAndStored().toStdString();
    EXPECT_TRUE(drawnInPieces(code, 15));
    // The store writes on its own thread, after the turn has ended.
    EXPECT_TRUE(spinEventsUntil([&] { return storesReply(reply); })) << shownAndStored().toStdString();

    // Into the part of the code in view: the block is far taller than the window.
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(transcript);
    const QRectF shown = transcript->mapRectToScene(transcript->boundingRect())
                                 .intersected(code->mapRectToScene(code->boundingRect()));
    ASSERT_FALSE(shown.isEmpty());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, shown.center().toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == code; })) << focusedName().toStdString();
    QMetaObject::invokeMethod(code, "selectAll");
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line);
}

// The same line pasted and sent by the person.
TEST_F(LiveTurnWindow, AMessageOfOneLongLineIsDrawnInPieces)
{
    openProjectFolder(QStringLiteral("pasted"));
    const QString line = minifiedLine();
    model->conversationStore()->appendToThread(model->ensureActiveChatForSend(), ChatMessage::Role::User, line);
    model->refreshChat();
    QQuickItem *message = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        message = visibleNamed(QStringLiteral("chatMessage"));
        return message && textDocumentOf(message)->characterCount() > line.size();
    })) << transcriptTexts().join(u'|').toStdString();
    EXPECT_TRUE(drawnInPieces(message, 15));
}

// Qt lays out a whole line at each keystroke: with 200 KB of minified JSON
// pasted into the message field each key took 190 ms. The field holds such
// a line in pieces, and what is sent is the line as pasted.
TEST_F(LiveTurnWindow, ALongLinePastedIntoTheMessageFieldIsHeldInPiecesAndSentAsPasted)
{
    openProjectFolder(QStringLiteral("blob"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    click(draft);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == draft; })) << focusedName().toStdString();
    typeText(QStringLiteral("Why is this slow? "));
    const QString line = minifiedLine();
    QGuiApplication::clipboard()->setText(line);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    typeText(QStringLiteral(" thanks"));
    const QString message = QStringLiteral("Why is this slow? ") + line + QStringLiteral(" thanks");
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == message; })) << model->composerDraft().size();
    EXPECT_TRUE(drawnInPieces(draft, 15));

    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message);

    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return !storedReplies("user").empty() && !model->liveTurnId();
    })) << shownAndStored().toStdString();
    EXPECT_EQ(storedReplies("user").back().first, message);
    EXPECT_EQ(model->composerDraft(), QString());
    EXPECT_EQ(draft->property("typedText").toString(), QString());
}

// Clicking into a code block taller than the transcript, to select from
// it, scrolled the transcript to the block's top: the focus was brought into
// sight as a Tab brings it. What shows stays where it was.
TEST_F(LiveTurnWindow, AClickIntoALongCodeBlockLeavesTheTranscriptWhereItIs)
{
    QQuickItem *block = longCodeBlockShown(QStringLiteral("Done."));
    ASSERT_TRUE(block);
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(comesToRest(transcript));
    const double before = transcript->property("contentY").toDouble();
    const QRectF shown = transcript->mapRectToItem(block, transcript->boundingRect()).intersected(block->boundingRect());
    ASSERT_GT(shown.height(), transcript->height() / 4);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, block->mapToScene(shown.center()).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return block->hasActiveFocus(); })) << focusedName().toStdString();
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    ASSERT_TRUE(swapped.wait(2000));
    EXPECT_NEAR(transcript->property("contentY").toDouble(), before, 1);
}

// The same block scrolled nearly out of sight, its last lines at the top of
// the transcript over the text that follows it: a press there, to select
// those lines, scrolled the transcript back to the block's top, and the drag
// went on over lines far above the ones pressed.
TEST_F(LiveTurnWindow, APressIntoTheLastLinesOfALongCodeBlockLeavesTheTranscriptWhereItIs)
{
    QString after;
    for (int k = 0; k < 40; ++k)
        after += QStringLiteral("A paragraph after the code, number %1.\n\n").arg(k);
    QQuickItem *block = longCodeBlockShown(after);
    ASSERT_TRUE(block);
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    // Scrolled back until the block's last 60 points show at the top.
    ASSERT_TRUE(comesToRest(transcript, [&] { return block->mapToItem(transcript, QPointF(0, block->height())).y() - 60; }));
    const double before = transcript->property("contentY").toDouble();
    const QRectF shown = transcript->mapRectToItem(block, transcript->boundingRect()).intersected(block->boundingRect());
    ASSERT_GT(shown.height(), 0);
    ASSERT_LT(shown.height(), transcript->height() / 4);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, block->mapToScene(shown.center()).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return block->hasActiveFocus(); })) << focusedName().toStdString();
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    ASSERT_TRUE(swapped.wait(2000));
    EXPECT_NEAR(transcript->property("contentY").toDouble(), before, 1);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, block->mapToScene(shown.center()).toPoint());
}

// A listing of 2,000 files in a reply made 2,000 rows at once: 290 MB and
// 2.5 s under Xvfb. It makes those near the view, and scrolling back
// through items of many lengths moves what shows by the scroll alone.
TEST_F(LiveTurnWindow, AReplyOfThousandsOfListItemsMakesThoseInViewAndScrollsBackEvenly)
{
    QString reply = QStringLiteral("Files:\n\n");
    for (int k = 0; k < 2000; ++k)
        reply += QStringLiteral("- `src/file%1.cpp` %2\n").arg(k).arg(QStringLiteral("changed and checked ").repeated(k % 9));
    replyToEveryTurn(reply);
    openProjectFolder(QStringLiteral("listing"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("List the files");

    const auto madeItems = [&] {
        QList<QQuickItem *> items;
        for (QQuickItem *each : allItems())
            if (each->objectName() == QLatin1String("messageListItem"))
                items.append(each);
        return items;
    };
    const auto madeItem = [&](int k) -> QQuickItem * {
        const QString head = QStringLiteral("src/file%1.cpp ").arg(k);
        for (QQuickItem *each : madeItems())
            if (textDocumentOf(each)->toPlainText().startsWith(head))
                return each;
        return nullptr;
    };
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(transcript);
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return !model->liveTurnId() && madeItem(1999) && transcriptAtEnd(transcript);
    })) << "live " << bool(model->liveTurnId()) << " last made " << (madeItem(1999) != nullptr) << " at end "
        << transcriptAtEnd(transcript) << " made " << madeItems().size() << " contentY "
        << transcript->property("contentY").toDouble() << " originY " << transcript->property("originY").toDouble()
        << " contentHeight " << transcript->property("contentHeight").toDouble() << " height " << transcript->height();
    EXPECT_TRUE(spinEventsUntil([&] { return storesReply(reply); }));
    EXPECT_LT(madeItems().size(), 200);

    const auto sceneY = [](QQuickItem *each) { return each->mapToScene(QPointF()).y(); };
    const auto contentY = [&] { return transcript->property("contentY").toReal(); };
    const auto settle = [&] {
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        return swapped.wait(2000);
    };
    const QRectF view = transcript->mapRectToScene(transcript->boundingRect());
    // Paged up once, as a person stops following the end; then back through
    // a quarter of the list a little at a time.
    QTest::keyClick(window, Qt::Key_PageUp);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("jumpToLatestButton")) != nullptr; }));
    for (int step = 0; step < 120; ++step) {
        QQuickItem *watched = nullptr;
        for (QQuickItem *each : madeItems())
            if (sceneY(each) > view.top() + view.height() / 3 && sceneY(each) < view.bottom() - view.height() / 3)
                watched = each;
        ASSERT_TRUE(watched) << "step " << step;
        const QString text = textDocumentOf(watched)->toPlainText();
        const qreal before = sceneY(watched);
        transcript->setProperty("contentY", contentY() - 97);
        QQuickItem *after = nullptr;
        // The frame laid out after the move: a frame drawn meanwhile on a
        // busy machine may be one that began before it.
        ASSERT_TRUE(spinEventsUntil([&] {
            if (!settle() || !settle())
                return false;
            after = nullptr;
            for (QQuickItem *each : madeItems())
                if (textDocumentOf(each)->toPlainText() == text)
                    after = each;
            return after != nullptr;
        })) << text.toStdString() << " made " << madeItems().size() << " contentY " << contentY() << " originY "
            << transcript->property("originY").toDouble() << " contentHeight "
            << transcript->property("contentHeight").toDouble() << " rows in the list "
            << transcript->property("contentItem").value<QQuickItem *>()->childItems().size();
        ASSERT_NEAR(sceneY(after) - before, 97, 0.5) << text.toStdString() << " at step " << step;
    }
    EXPECT_LT(madeItems().size(), 200);

    // Paged to the top of the reply: its first item follows its first line.
    for (int page = 0; page < 400 && !madeItem(0); ++page)
        QTest::keyClick(window, Qt::Key_PageUp);
    QQuickItem *first = madeItem(0);
    ASSERT_TRUE(first);
    QQuickItem *second = madeItem(1);
    ASSERT_TRUE(second);
    EXPECT_NEAR(sceneY(second), sceneY(first) + first->height() + 2, 0.5);
}

// --- A reply cut off by a crash of Corvel -----------------------------------------------------------

namespace {

// How a run of Corvel stops under a reply its agent never finishes.
struct AbruptStop
{
    const char *name;
    // The window scenario that run plays.
    const char *scenario;
    // Whether the test kills it once the scenario says the reply is on disk;
    // else it leaves by itself.
    bool killed;

    friend void PrintTo(const AbruptStop &stop, std::ostream *out) { *out << stop.name; }
};

const AbruptStop kAbruptStops[] = {
    { "Killed", "replyThenHold", true },
    // As when the display server goes: the reply not yet written must be.
    { "DisplayLost", "replyThenDisplayLost", false },
};

// Runs a real Corvel over the fixture's folders, lets it start a reply the
// agent never finishes, and stops it as `stop` says; the fixture's own
// model then opens what that run left behind.
void crashMidReply(CorvelWindowFixture &f, const AbruptStop &stop)
{
    const QString folder = f.base + QStringLiteral("/work/cut");
    QDir().mkpath(folder);
    for (const char *sub : { "home", "xdg-data", "tmp", "runtime" })
        QDir().mkpath(f.base + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(f.base + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(f.base + QStringLiteral("/config/muse/auth.json"), R"({"providers": {"meta": {"mechanism": "oauth"}}})");
    writeFile(f.musePath() + QStringLiteral(".scenario"), R"({"on": {"turn/start": {"afterInBackground": true, "after": [
        {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
        {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
        {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "Counting: one."}},
        {"sleep": 600}]}}})");

    SpawnOptions options;
    options.executable = QCoreApplication::applicationFilePath();
    options.environment = {
        { QStringLiteral("PATH"), f.base + QStringLiteral("/bin:/usr/bin:/bin") },
        { QStringLiteral("HOME"), f.base + QStringLiteral("/home") },
        { QStringLiteral("XDG_DATA_HOME"), f.base + QStringLiteral("/xdg-data") },
        { QStringLiteral("XDG_CONFIG_HOME"), f.base + QStringLiteral("/config") },
        { QStringLiteral("XDG_RUNTIME_DIR"), f.base + QStringLiteral("/runtime") },
        { QStringLiteral("TMPDIR"), f.base + QStringLiteral("/tmp") },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") },
        { QString::fromLatin1(windowScenarioVariable), QString::fromLatin1(stop.scenario) },
        { QString::fromLatin1(scenarioProjectVariable), folder },
    };
    for (const char *name : { "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
        if (qEnvironmentVariableIsSet(name))
            options.environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    // An exit that tears nothing down, as the display's loss makes, leaves
    // everything for the leak checker to report as leaked.
    if (!stop.killed && qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        options.environment.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    const std::shared_ptr<ChildProcess> corvel = ChildProcess::spawn(options);
    const UniqueFd errors = corvel->takeStderr();
    QByteArray said;
    const QByteArray awaited = stop.killed ? "scenario: streaming" : "scenario: leaving";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // A run that leaves by itself is read to its end: its last words must
    // not wait on a full pipe.
    while ((!stop.killed || !said.contains(awaited)) && corvel->isRunning() && std::chrono::steady_clock::now() < end) {
        pollfd fd{ errors.get(), POLLIN, 0 };
        if (::poll(&fd, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(errors.get(), buffer, sizeof buffer);
            if (n > 0)
                said.append(buffer, n);
        }
    }
    if (stop.killed)
        corvel->signal(SIGKILL);
    corvel->waitFor(60000);
    const std::optional<int> status = corvel->terminationStatus();
    ASSERT_TRUE(said.contains(awaited)) << said.toStdString();
    if (!stop.killed) {
        // The exit status it was given, after a clean run of the handlers.
        EXPECT_EQ(status, std::optional<int>(1)) << said.toStdString();
        const QString history = f.base + QStringLiteral("/xdg-data/Corvel/conversations.json");
        EXPECT_TRUE(readFile(history).contains(scenarioReplyStart.toUtf8())) << said.toStdString();
    }

    // What the stopped run left: its data folder, and in its preferences the
    // mark of the turn it was running.
    ASSERT_TRUE(QDir().rename(f.base + QStringLiteral("/xdg-data/Corvel"), f.base + QStringLiteral("/data")));
    const QString preferencesFile = f.base + QStringLiteral("/tmp/corvel-") + QString::number(::geteuid())
                                    + QStringLiteral("/dev.corvel.Corvel.tests.") + QString::number(corvel->pid())
                                    + QStringLiteral(".json");
    const QString leftFile = stop.killed ? preferencesFile : preferencesFile + QStringLiteral(".left");
    const Json left = Json::parse(readFile(leftFile).toStdString(), nullptr, false);
    QFile::remove(preferencesFile);
    QFile::remove(leftFile);
    ASSERT_TRUE(left.is_object() && left.contains("corvel.liveTurnInFlight")) << left.dump();
    f.preferences.setValue(QStringLiteral("corvel.liveTurnInFlight"), left["corvel.liveTurnInFlight"]);
    writeFile(f.musePath() + QStringLiteral(".scenario"), "{}");
}

class CutByCrashWindow : public CorvelWindowFixture, public testing::WithParamInterface<AbruptStop>
{
protected:
    CutByCrashWindow() : CorvelWindowFixture(options()) {}

    static WindowFixtureOptions options()
    {
        WindowFixtureOptions made(QStringLiteral("corvel-cut-by-crash-"));
        made.beforeModel = [stop = GetParam()](CorvelWindowFixture &f) { crashMidReply(f, stop); };
        return made;
    }
};

} // namespace

TEST_P(CutByCrashWindow, AReplyCutOffByACrashIsMarkedInterruptedInItsChatAndOnHome)
{
    // Home lists the cut turn where interrupted turns are listed, saying
    // once what happened.
    shell.setSelectionRaw(QStringLiteral("home"));
    const QString card = QStringLiteral("homeLedger:\u201C") + scenarioRequest + QStringLiteral("\u201D");
    ASSERT_TRUE(shows(card)) << model->attentionLedger().size();
    QStringList shown;
    for (QQuickItem *item : allItems())
        if (item->isVisible() && item->property("text").isValid())
            shown << item->property("text").toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Turn interrupted (Corvel stopped)"))) << shown.join(u'|').toStdString();
    for (const QString &text : shown)
        EXPECT_FALSE(text.contains(QStringLiteral("Turn interrupted: Turn interrupted"))) << text.toStdString();
    shoot(QStringLiteral("crash-cut-reply-on-home"));

    // Opened, the chat keeps what streamed and says the reply was cut off.
    // Home remakes its cards whenever its list changes, which it does while
    // the launch settles: the button is looked up afresh until it holds
    // still, and pressed there at once.
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *cardItem = visibleNamed(card);
        QPointer<QQuickItem> open = cardItem ? cardItem->findChild<QQuickItem *>(QStringLiteral("homeLedgerOpen")) : nullptr;
        if (!open)
            return false;
        bringIntoView(open);
        if (!open)
            return false;
        const QPointF before = open->mapToScene(QPointF(open->width() / 2, open->height() / 2));
        QTest::qWait(30);
        if (!open || !open->isVisible())
            return false;
        const QPointF centre = open->mapToScene(QPointF(open->width() / 2, open->height() / 2));
        if (centre != before)
            return false;
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    })) << "the Open button of the cut turn's card never held still";
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(CorvelModel::cutByStopText); }))
            << transcriptTexts().join(u'|').toStdString();
    const QStringList texts = transcriptTexts();
    const qsizetype cut = texts.indexOf(scenarioReplyStart);
    ASSERT_GE(cut, 0) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts.indexOf(CorvelModel::cutByStopText), cut + 1);
    EXPECT_TRUE(visibleWithText(CorvelModel::offlineAuthor));
    shoot(QStringLiteral("crash-cut-reply-in-chat"));
}

INSTANTIATE_TEST_SUITE_P(Stops, CutByCrashWindow, testing::ValuesIn(kAbruptStops),
                         [](const testing::TestParamInfo<AbruptStop> &info) { return std::string(info.param.name); });

namespace {

// A turn a failing connector check ends: the receipt offers to turn
// connectors off, and the offer must outlive the launch that made it.
class ConnectorReceiptAfterRelaunch : public LiveTurnWindow
{
protected:
    ConnectorReceiptAfterRelaunch()
        : LiveTurnWindow([] {
            WindowFixtureOptions options(QStringLiteral("corvel-live-turn-"));
            options.beforeModel = [](CorvelWindowFixture &f) { earlierLaunch(f); };
            return options;
        }())
    {
    }

    // The launch before the window's, on the same data folder and settings:
    // it registers a project, sends one message whose turn fails on a
    // connector check, and quits once the turn has settled.
    static void earlierLaunch(CorvelWindowFixture &f)
    {
        writeFile(f.musePath() + QStringLiteral(".scenario"), R"({
          "turnEvents": [
            { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
            { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
                "terminal": "failed", "reason": "MCP server docs failed its startup check" } } ]
        })");
        // The application as main composes it, on the same folders, started
        // and ended before the window's own.
        CorvelApplication::Outside outside;
        outside.dataFolder = f.base + QStringLiteral("/data");
        CorvelModel::prepareDataDirectory(outside.dataFolder);
        outside.preferences = &f.preferences;
        outside.clock = &f.clock;
        outside.bundleInfo = BundleInfo::infoDictionary();
        auto application = std::make_unique<CorvelApplication>(std::move(outside));
        CorvelModel *earlier = application->model.get();
        const QString folder = f.base + QStringLiteral("/work/docs");
        QDir().mkpath(folder);
        const ProjectRecord project =
                QCoro::waitFor(earlier->addProject(QStringLiteral("docs"), folder, CommandOrigin::Sidebar, Uuid::create()));
        QCoro::waitFor(earlier->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
        // Connected first, as the window's own tests are: a send to no host
        // is answered with a note, not a turn.
        QCoro::waitFor(earlier->refreshRuntimeModels());
        ASSERT_TRUE(spinEventsUntil([&] { return earlier->runtimeConnected(); }))
                << earlier->runtimeError().value_or(QString()).toStdString();
        const QString note = QCoro::waitFor(earlier->sendChat(QStringLiteral("Check the docs"), ChatSendOptions{}));
        ASSERT_TRUE(spinEventsUntil([&] {
            return !earlier->liveTurnId() && !earlier->mcpFailureReceiptMessageIDs().isEmpty();
        })) << note.toStdString() << " " << earlier->liveTurnError().value_or(QString()).toStdString();
        earlier->conversationStore()->flush();
        earlier->runtime()->disconnect().waitForFinished();
        application.reset();
        f.preferences.waitForWrites();
    }
};

} // namespace

TEST_F(ConnectorReceiptAfterRelaunch, TheReceiptStillOffersToTurnConnectorsOff)
{
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("projectRow:docs")));
    clickNamed(QStringLiteral("projectRow:docs"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return transcriptTexts().filter(QStringLiteral("MCP server docs failed its startup check")).size() == 1;
    })) << transcriptTexts().join(u'|').toStdString();
    ASSERT_TRUE(shows(QStringLiteral("mcpRepairRow")));
    QQuickItem *turnOff = visibleNamed(QStringLiteral("repairTurnOffConnectors"));
    ASSERT_TRUE(turnOff);
    EXPECT_EQ(turnOff->property("text").toString(), QStringLiteral("Turn off connectors"));
    EXPECT_TRUE(visibleNamed(QStringLiteral("repairOpenConnectors")));
    shoot(QStringLiteral("live-turn-connector-receipt-after-relaunch"));
}

// A host that numbers its sessions from one in each process gives the id of
// a chat's session on the host before to whichever chat asks first on the
// new one. The chat that had it earlier must not continue in that session:
// every reply here names the session it was given in.
TEST_F(LiveTurnWindow, AChatNeverContinuesInTheSessionANewHostGaveAnotherChat)
{
    writeFile(musePath() + QStringLiteral(".scenario"), R"({
      "keepRecord": true,
      "idPrefixes": { "session": "hs-" },
      "knownSessions": {},
      "turnEvents": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/completed", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage",
            "text": "Answered in ${params.sessionId}" } } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed" } } ]
    })");
    openProjectFolder(QStringLiteral("sessions"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const auto answered = [&](const QString &text, int times) {
        return spinEventsUntil([&] {
            followRealTime();
            return transcriptTexts().count(text) == times && !model->liveTurnId();
        });
    };
    typeAndSend("Plan the release");
    ASSERT_TRUE(answered(QStringLiteral("Answered in hs-1"), 1)) << transcriptTexts().join(u'|').toStdString();
    const Uuid first = *model->activeChatID();
    const QString firstTitle = model->conversationStore()->thread(first)->title;

    // The host dies; the next send starts another, which numbers from one again.
    const Json record = Json::parse(readFile(musePath() + QStringLiteral(".record")).toStdString(), nullptr, false);
    ASSERT_EQ(::kill(pid_t(record.value("pid", qint64(0))), SIGKILL), 0);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->runtimeConnected(); }));

    clickNamed(QStringLiteral("newChatButton:sessions"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() && *model->activeChatID() != first; }));
    typeAndSend("Write the notes");
    ASSERT_TRUE(answered(QStringLiteral("Answered in hs-1"), 1)) << transcriptTexts().join(u'|').toStdString();

    // Back in the first chat, its next turn runs in a session of its own.
    clickNamed(QStringLiteral("chatRow:") + firstTitle);
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == first; }));
    typeAndSend("Ship it");
    ASSERT_TRUE(answered(QStringLiteral("Answered in hs-2"), 1)) << transcriptTexts().join(u'|').toStdString();
    EXPECT_EQ(transcriptTexts().count(QStringLiteral("Answered in hs-1")), 1) << transcriptTexts().join(u'|').toStdString();
    QStringList sessions;
    for (const Json &start : hostRequests(QStringLiteral("turn/start")))
        sessions << QString::fromStdString(start.value("sessionId", std::string()));
    EXPECT_EQ(sessions, (QStringList{ "hs-1", "hs-1", "hs-2" }));
    shoot(QStringLiteral("live-turn-sessions-across-hosts"));
}
