// A live turn as a person meets it in the window: a reply that streams in
// slowly, a host that dies part-way through it, and a host that comes back
// (killed, or rested while idle) numbering its sessions, turns and items
// from one again, as a host that counts its own work does.

#include "WindowTestSupport.h"
#include "app/BundleInfo.h"
#include "core/json/Json.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <qcoro/qcorotask.h>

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
    explicit LiveTurnWindow(WindowFixtureOptions options = WindowFixtureOptions(QStringLiteral("corvel-live-turn-")))
        : CorvelWindowFixture(std::move(options))
    {
    }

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
        QCoro::waitFor(earlier->sendChatLive(QStringLiteral("Check the docs"), ChatSendOptions{}));
        ASSERT_TRUE(windowSpinUntil([&] {
            return !earlier->liveTurnId() && !earlier->mcpFailureReceiptMessageIDs().isEmpty();
        })) << earlier->liveTurnError().value_or(QString()).toStdString();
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
    ASSERT_TRUE(windowSpinUntil([&] {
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
        return windowSpinUntil([&] {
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
    ASSERT_TRUE(windowSpinUntil([&] { return !model->runtimeConnected(); }));

    clickNamed(QStringLiteral("newChatButton:sessions"));
    ASSERT_TRUE(windowSpinUntil([&] { return model->activeChatID() && *model->activeChatID() != first; }));
    typeAndSend("Write the notes");
    ASSERT_TRUE(answered(QStringLiteral("Answered in hs-1"), 1)) << transcriptTexts().join(u'|').toStdString();

    // Back in the first chat, its next turn runs in a session of its own.
    clickNamed(QStringLiteral("chatRow:") + firstTitle);
    ASSERT_TRUE(windowSpinUntil([&] { return model->activeChatID() == first; }));
    typeAndSend("Ship it");
    ASSERT_TRUE(answered(QStringLiteral("Answered in hs-2"), 1)) << transcriptTexts().join(u'|').toStdString();
    EXPECT_EQ(transcriptTexts().count(QStringLiteral("Answered in hs-1")), 1) << transcriptTexts().join(u'|').toStdString();
    QStringList sessions;
    for (const Json &start : hostRequests(QStringLiteral("turn/start")))
        sessions << QString::fromStdString(start.value("sessionId", std::string()));
    EXPECT_EQ(sessions, (QStringList{ "hs-1", "hs-1", "hs-2" }));
    shoot(QStringLiteral("live-turn-sessions-across-hosts"));
}
