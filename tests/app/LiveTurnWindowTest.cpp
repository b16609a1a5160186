// A live turn as a person meets it in the window: a reply that streams in
// slowly, a host that dies part-way through it, and a host that comes back
// (killed, or rested while idle) numbering its sessions, turns and items
// from one again, as a host that counts its own work does.

#include "WindowTestSupport.h"
#include "core/json/Json.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class LiveTurnWindow : public CorvelWindowFixture
{
protected:
    LiveTurnWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-live-turn-"))) {}

    // The assistant messages conversations.json holds now, as (text, author).
    std::vector<std::pair<QString, QString>> storedReplies()
    {
        std::vector<std::pair<QString, QString>> replies;
        const Json document = Json::parse(readFile(base + QStringLiteral("/data/conversations.json")).toStdString(),
                                          nullptr, false);
        if (!document.is_object() || !document.contains("threads"))
            return replies;
        for (const auto &[id, thread] : document["threads"].items())
            for (const Json &message : thread.value("messages", Json::array()))
                if (message.value("role", std::string()) == "assistant")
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
    // Three pieces, a second and a half apart, then the host dies before the
    // reply is complete.
    writeFile(musePath() + QStringLiteral(".scenario"), R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage" } } },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "r1", "field": "text",
            "delta": "Counting: one." } },
        { "sleep": 1.5 },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "r1", "field": "text",
            "delta": " Two." } },
        { "sleep": 1.5 },
        { "notify": "item/delta", "params": { "sessionId": "${params.sessionId}", "itemId": "r1", "field": "text",
            "delta": " Three." } },
        { "sleep": 1.5 },
        { "exit": 1 } ] } }
    })");
    openProjectFolder(QStringLiteral("counting"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Count slowly");

    // Each piece reaches the reply's row while the turn runs, before the next
    // piece comes, and what has come so far reaches the disk within about a
    // second, while the host still streams.
    for (const QString &sofar : { QStringLiteral("Counting: one."), QStringLiteral("Counting: one. Two.") }) {
        ASSERT_TRUE(windowSpinUntil([&] {
            followRealTime();
            return transcriptTexts().contains(sofar);
        })) << shownAndStored().toStdString();
        EXPECT_TRUE(model->liveTurnId().has_value());
        if (sofar.endsWith(QStringLiteral("Two."))) {
            ASSERT_TRUE(windowSpinUntil([&] {
                followRealTime();
                return storesReply(sofar);
            })) << shownAndStored().toStdString();
            EXPECT_TRUE(model->liveTurnId().has_value()) << "the text reached the disk only after the turn ended";
        }
    }
    shoot(QStringLiteral("live-turn-streaming"));

    // The host dies: the reply keeps every piece received, the turn ends as
    // lost, and the composer offers to start the host again.
    const QString received = QStringLiteral("Counting: one. Two. Three.");
    ASSERT_TRUE(windowSpinUntil([&] {
        followRealTime();
        return !model->liveTurnId() && !model->runtimeConnected();
    })) << shownAndStored().toStdString();
    ASSERT_TRUE(windowSpinUntil([&] {
        followRealTime();
        return transcriptTexts().contains(CorvelModel::lostText);
    })) << shownAndStored().toStdString();
    EXPECT_TRUE(transcriptTexts().contains(received)) << shownAndStored().toStdString();
    ASSERT_TRUE(windowSpinUntil([&] {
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
public:
    static qint64 hostPid(LiveTurnWindow &f)
    {
        const Json record = Json::parse(readFile(f.musePath() + QStringLiteral(".record")).toStdString(), nullptr, false);
        return record.is_object() ? record.value("pid", qint64(0)) : 0;
    }
};

const HostRestart kHostRestarts[] = {
    { "HostKilled",
      [](LiveTurnWindow &f) {
          const qint64 pid = LiveTurnAfterRestart::hostPid(f);
          ASSERT_GT(pid, 0);
          ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
          ASSERT_TRUE(windowSpinUntil([&] { return !f.model->runtimeConnected(); }));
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
              windowSpinUntil(resting, 200);
          }
          ASSERT_TRUE(windowSpinUntil([&] { return f.model->runtimeSuspendedForIdle(); }));
          EXPECT_TRUE(f.shows(QStringLiteral("idleNotice")));
      } },
};

} // namespace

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
    ASSERT_TRUE(windowSpinUntil([&] {
        followRealTime();
        return replies() == 1 && !model->liveTurnId();
    })) << shownAndStored().toStdString();

    hostReads("NOTES.md");
    ASSERT_NO_FATAL_FAILURE(GetParam().end(*this));

    typeAndSend("Second question");
    ASSERT_TRUE(windowSpinUntil([&] {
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
    EXPECT_TRUE(windowSpinUntil([&] {
        shownTexts.clear();
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->property("text").isValid())
                shownTexts << item->property("text").toString();
        return shownTexts.count(QStringLiteral("Read README.md")) == 1 && shownTexts.count(QStringLiteral("Read NOTES.md")) == 1;
    })) << shownTexts.filter(QStringLiteral("Read ")).join(u'|').toStdString();
    EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), 2);
    EXPECT_EQ(hostReceived(QStringLiteral("initialize")), 2);
    ASSERT_TRUE(windowSpinUntil([&] {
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
