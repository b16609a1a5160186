#include "model/LiveTestSupport.h"
#include "support/TestSupport.h"
#include "support/FileInTheWay.h"
#include "support/FileWrites.h"

#include "agent/MSPClientError.h"
#include "core/conversation/ConversationStore.h"
#include "core/secrets/SecretValueCache.h"
#include "core/util/Text.h"
#include "model/CorvelModelLists.h"
#include "model/VudavUserMessage.h"
#include "model/chats/ConversationErrors.h"
#include "model/live/LiveTurnError.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QAbstractItemModel>
#include <QtCore/QPromise>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

using namespace corvel;
using namespace corvel::test;

namespace {

void pumpLiveUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    spinEventsUntil(done, timeoutMs);
}

// Secrets the test controls: readable or locked, under an epoch.
struct TestSecrets : SecretRedactionSource
{
    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        ++snapshotsTaken;
        if (holding) {
            // A keyring prompt the test answers: true gives the secrets, false refuses.
            auto answer = std::make_shared<QPromise<bool>>();
            answer->start();
            held.append(answer);
            QFuture<bool> answered = answer->future();
            co_await answered;
            if (!answered.result())
                co_return std::nullopt;
        }
        if (locked)
            co_return std::nullopt;
        co_return SecretRedactionSnapshot{ pairs, snapshotEpoch };
    }
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override
    {
        if (locked)
            return std::nullopt;
        return SecretReference::redacted(text, pairs);
    }
    // What the source holds already, under the cache's epoch.
    std::optional<SecretRedactionSnapshot> heldSnapshotWithEpoch() const override
    {
        if (locked)
            return std::nullopt;
        return SecretRedactionSnapshot{ pairs, 1 };
    }
    QList<NamedSecret> pairs{ NamedSecret{ QStringLiteral("gh"), QStringLiteral("tok-12345") } };
    bool locked = false;
    bool holding = false;
    QList<std::shared_ptr<QPromise<bool>>> held;
    quint64 snapshotEpoch = 1;
    int snapshotsTaken = 0;
};

MSPEvent liveEvent(const char *method, Json params)
{
    return MSPEvent(QString::fromLatin1(method), QByteArray::fromStdString(params.dump()));
}

// A model with a chat bound to session "s1" on the current host, and a
// secret source the test can lock.
struct LiveEngine : ::testing::Test
{
    explicit LiveEngine(ModelFixture::HistoryWrites writes = ModelFixture::HistoryWrites::OnQueue,
                        UserNotificationCenter *notifications = nullptr)
        : f(writes, std::nullopt, notifications)
    {
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
        f.model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
        f.model->setTaskSessionsGeneration(f.model->runtimeGeneration());
        f.model->setSecretRedaction(secrets);
    }
    // Applies one event the way the feed does.
    void apply(const MSPEvent &event) { ASSERT_TRUE(wait(f.model->handleLiveEventSecurely(event, f.model->runtimeGeneration(), std::nullopt))); }
    void started(const char *turn) { apply(liveEvent("turn/started", { { "sessionId", "s1" }, { "turnId", turn } })); }
    void itemStarted(const char *item, const char *turn, const char *kind = "agentMessage")
    {
        apply(liveEvent("item/started", { { "sessionId", "s1" }, { "item", { { "itemId", item }, { "turnId", turn }, { "kind", kind } } } }));
    }
    void delta(const char *item, const QString &text)
    {
        apply(liveEvent("item/delta", { { "sessionId", "s1" }, { "itemId", item }, { "field", "text" }, { "delta", text.toStdString() } }));
    }
    void completed(const char *turn, const char *terminal = "completed")
    {
        apply(liveEvent("turn/completed", { { "sessionId", "s1" }, { "turnId", turn }, { "terminal", terminal }, { "durationMs", 1200 } }));
    }
    // Lets the main-thread tasks woken by the clock run.
    void letTasksRun()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    void advance(std::chrono::milliseconds by)
    {
        f.clock.advance(by);
        letTasksRun();
    }
    // Moves the clock a second at a time until done holds, letting the
    // woken tasks run between steps.
    void advanceUntil(const std::function<bool()> &done)
    {
        for (int i = 0; i < 30 && !done(); ++i)
            advance(std::chrono::seconds(1));
    }
    QList<ChatMessage> stored() { return f.model->conversationStore()->thread(chat)->messages; }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
    std::shared_ptr<TestSecrets> secrets = std::make_shared<TestSecrets>();
};

// The same, with the chat history written on the caller's thread.
struct LiveEngineWritingOnCaller : LiveEngine
{
    LiveEngineWritingOnCaller() : LiveEngine(ModelFixture::HistoryWrites::OnCaller) {}
};

// The same, with the model showing its notifications to the desktop and
// taking clicks on them back.
struct LiveEngineNotifying : DesktopNotifications, LiveEngine
{
    LiveEngineNotifying() : LiveEngine(ModelFixture::HistoryWrites::OnQueue, &notices.center)
    {
        f.model->installNotificationDelegate([] { });
    }
    void SetUp() override { ASSERT_TRUE(notices.registered) << "no session bus: run under dbus-run-session"; }
};

} // namespace

TEST_F(LiveEngine, EventsOfOtherTurnsAreDroppedAndSettledTurnsAreNeverAdoptedAgain)
{
    started("t1");
    ASSERT_EQ(f.model->liveTurnId(), QStringLiteral("t1"));
    EXPECT_EQ(f.model->liveTurnOrigin(), (TaskIdentity{ project.id, chat, QStringLiteral("s1") }));

    // Another turn's reply while t1 runs makes no row.
    itemStarted("other", "t2");
    apply(liveEvent("item/completed",
                    { { "sessionId", "s1" }, { "item", { { "itemId", "other" }, { "turnId", "t2" }, { "kind", "agentMessage" }, { "text", "not mine" } } } }));
    itemStarted("i1", "t1");
    delta("i1", QStringLiteral("mine"));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().last().text, QStringLiteral("mine"));

    // A completion of another turn is ignored; of t1 it settles.
    completed("t2");
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("t1"));
    completed("t1");
    EXPECT_FALSE(f.model->liveTurnId());
    EXPECT_TRUE(f.model->recentlySettledTurnIDs().contains(QStringLiteral("t1")));

    // A late event of the settled turn, and of the turn lost with the last feed, adopt nothing.
    f.model->setLastFeedLostTurnId(QStringLiteral("t9"));
    started("t1");
    started("t9");
    EXPECT_FALSE(f.model->liveTurnId());
    started("t3");
    EXPECT_EQ(f.model->liveTurnId(), QStringLiteral("t3"));
}

// Another session on the same host (a chat messaged from outside, a child
// agent) can stream a reply of its own while this chat's turn runs: its
// text stays out of this chat, even when its pieces name no turn.
TEST_F(LiveEngine, AReplyStreamedByAnotherTurnNeverLandsInTheRunningTurnsChat)
{
    const ProjectRecord beta = f.selectProjectWithChat(QStringLiteral("beta"));
    const Uuid betaChat = *f.model->activeChatID();
    f.model->noteLoadedTaskSession(QStringLiteral("s2"), betaChat.text());
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->activeChatID(), chat);

    started("t1");
    ASSERT_EQ(f.model->liveTurnOrigin(), (TaskIdentity{ project.id, chat, QStringLiteral("s1") }));
    for (const char *session : { "s2", "s1" }) {
        const std::string other = std::string("other-") + session;
        apply(liveEvent("item/started", { { "sessionId", session },
                                          { "item", { { "itemId", other }, { "turnId", "t2" }, { "kind", "agentMessage" } } } }));
        apply(liveEvent("item/delta", { { "sessionId", session }, { "itemId", other }, { "field", "text" }, { "delta", "not mine" } }));
    }
    itemStarted("i1", "t1");
    delta("i1", QStringLiteral("mine"));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().last().text, QStringLiteral("mine"));
    EXPECT_TRUE(f.chatTexts(betaChat).isEmpty());
    for (const ChatMessage &row : f.model->chatMessages())
        EXPECT_NE(row.text.toString(), QStringLiteral("not mine"));

    // A piece whose item was never announced still belongs to the running turn.
    delta("unannounced", QStringLiteral("also mine"));
    completed("t1");
    ASSERT_EQ(stored().size(), 2);
    EXPECT_EQ(stored().last().text, QStringLiteral("also mine"));
    Q_UNUSED(beta);
}

// The other session's reply goes on streaming after this chat's turn ended
// and while its next one runs: it stays out of this chat all the same.
TEST_F(LiveEngine, AnotherTurnsReplyStaysOutOfThisChatAcrossTheEndOfThisChatsTurn)
{
    f.model->noteLoadedTaskSession(QStringLiteral("s2"), Uuid::create().text());
    const auto theirs = [&](const char *text) {
        apply(liveEvent("item/delta", { { "sessionId", "s2" }, { "itemId", "other" }, { "field", "text" }, { "delta", text } }));
    };
    started("t1");
    apply(liveEvent("item/started", { { "sessionId", "s2" },
                                      { "item", { { "itemId", "other" }, { "turnId", "t-other" }, { "kind", "agentMessage" } } } }));
    theirs("not ");
    completed("t1");
    ASSERT_FALSE(f.model->liveTurnId());
    const qsizetype before = stored().size();

    started("t2");
    theirs("theirs");
    itemStarted("i2", "t2");
    delta("i2", QStringLiteral("mine"));
    completed("t2");
    QStringList added;
    for (qsizetype i = before; i < stored().size(); ++i)
        added.append(stored().at(i).text.toString());
    EXPECT_EQ(added, QStringList{ QStringLiteral("mine") });
    for (const ChatMessage &row : f.model->chatMessages())
        EXPECT_FALSE(row.text.toString().contains(QStringLiteral("theirs"))) << row.text.toString().toStdString();

    // Once the other reply is over, its item is forgotten like this chat's.
    apply(liveEvent("item/completed", { { "sessionId", "s2" },
                                        { "item", { { "itemId", "other" }, { "turnId", "t-other" }, { "kind", "agentMessage" }, { "text", "not theirs" } } } }));
    EXPECT_TRUE(f.model->liveItemTurns().isEmpty());
}

// The person stops a reply in one project and asks in another while the host
// is still sending pieces of the stopped reply: they name no turn, and must
// not be taken for the new turn's reply in the other project's chat.
TEST_F(LiveEngine, PiecesOfAStoppedReplyStayOutOfTheNextTurnsChatInAnotherProject)
{
    const ProjectRecord beta = f.selectProjectWithChat(QStringLiteral("beta"));
    const Uuid betaChat = *f.model->activeChatID();
    f.model->noteLoadedTaskSession(QStringLiteral("s2"), betaChat.text());
    const auto late = [&](const char *text) {
        apply(liveEvent("item/delta", { { "sessionId", "s1" }, { "itemId", "i1" }, { "field", "text" }, { "delta", text } }));
    };

    started("t1");
    itemStarted("i1", "t1");
    delta("i1", QStringLiteral("stopped "));
    completed("t1", "interrupted");
    ASSERT_FALSE(f.model->liveTurnId());
    const QStringList alphaBefore = f.chatTexts(chat);

    apply(liveEvent("turn/started", { { "sessionId", "s2" }, { "turnId", "t2" } }));
    ASSERT_EQ(f.model->liveTurnOrigin(), (TaskIdentity{ beta.id, betaChat, QStringLiteral("s2") }));
    late("late ");
    apply(liveEvent("item/started", { { "sessionId", "s2" },
                                      { "item", { { "itemId", "i2" }, { "turnId", "t2" }, { "kind", "agentMessage" } } } }));
    apply(liveEvent("item/delta", { { "sessionId", "s2" }, { "itemId", "i2" }, { "field", "text" }, { "delta", "beta's answer" } }));
    late("pieces");
    apply(liveEvent("item/completed", { { "sessionId", "s1" },
                                        { "item", { { "itemId", "i1" }, { "turnId", "t1" }, { "kind", "agentMessage" }, { "text", "stopped late pieces" } } } }));
    apply(liveEvent("turn/completed", { { "sessionId", "s2" }, { "turnId", "t2" }, { "terminal", "completed" }, { "durationMs", 1200 } }));

    EXPECT_EQ(f.chatTexts(betaChat), QStringList{ QStringLiteral("beta's answer") });
    for (const ChatMessage &row : f.model->chatMessages())
        EXPECT_FALSE(row.text.toString().contains(QStringLiteral("late"))) << row.text.toString().toStdString();
    EXPECT_EQ(f.chatTexts(chat), alphaBefore);
    EXPECT_TRUE(f.model->liveItemTurns().isEmpty());
}

// An agent that reports no duration: the turn is timed from its start, so
// both are listed as finished work with the time they took, and only the
// long one is worth a notification.
TEST_F(LiveEngineNotifying, ATurnWithoutAReportedDurationIsTimedFromItsStart)
{
    const auto unmeasured = [this](const char *turn) {
        apply(liveEvent("turn/completed", { { "sessionId", "s1" }, { "turnId", turn }, { "terminal", "completed" } }));
    };
    started("quick");
    f.clock.advance(std::chrono::seconds(5));
    unmeasured("quick");
    QList<AttentionItem> finished = f.model->recentActivityItems();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().kind, AttentionItem::Kind::CompletedWork);
    EXPECT_TRUE(finished.first().title.startsWith(QStringLiteral("Turn finished (5s): "))) << finished.first().title.toStdString();
    ASSERT_TRUE(notices.settle());
    EXPECT_TRUE(notices.service.summaries.isEmpty()) << notices.shown();

    started("long");
    f.clock.advance(std::chrono::seconds(45));
    unmeasured("long");
    finished = f.model->recentActivityItems();
    ASSERT_EQ(finished.size(), 2);
    const auto longOne = std::find_if(finished.begin(), finished.end(), [](const AttentionItem &item) {
        return item.title.startsWith(QStringLiteral("Turn finished (45s): "));
    });
    ASSERT_NE(longOne, finished.end());
    EXPECT_EQ(longOne->kind, AttentionItem::Kind::CompletedWork);
    ASSERT_TRUE(notices.settle());
    EXPECT_EQ(notices.service.summaries, QStringList{ QStringLiteral("Corvel finished") }) << notices.shown();
    ASSERT_EQ(notices.service.bodies, QStringList{ longOne->title }) << notices.shown();
    const std::optional<NotificationRouteRequest> route = clickedRoute(*f.model, notices.service.ids.first());
    ASSERT_TRUE(route);
    EXPECT_EQ(*route, (NotificationRouteRequest{ longOne->id, project.id }));
}

// The person has moved on to another chat of the project when the turn
// ends: its entry in the inbox, and so a click on its notification, leads
// back to the chat the turn ran in, not to whichever chat is open now.
TEST_F(LiveEngineNotifying, AnEndedTurnsItemLeadsBackToTheChatItRanIn)
{
    const struct
    {
        const char *turn;
        const char *terminal;
        qint64 durationMs;
    } cases[] = { { "failing", "failed", 1200 }, { "long", "completed", 45000 }, { "stopped", "cancelled", 800 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.turn);
        wait(f.model->selectChat(chat, CommandOrigin::Sidebar, Uuid::create()));
        started(c.turn);
        const ChatThread other = wait(f.model->newChat(CommandOrigin::Sidebar, Uuid::create()));
        ASSERT_EQ(f.model->activeChatID(), other.id);
        notices.forget();
        apply(liveEvent("turn/completed", { { "sessionId", "s1" }, { "turnId", c.turn }, { "terminal", c.terminal },
                                            { "durationMs", c.durationMs } }));
        ASSERT_TRUE(notices.settle());
        ASSERT_EQ(notices.service.ids.size(), 1);
        const std::optional<NotificationRouteRequest> route = clickedRoute(*f.model, notices.service.ids.first());
        ASSERT_TRUE(route);
        // The click is followed as the window follows it: to the inbox item it names.
        const AttentionItemList ledger = f.model->attentionLedger();
        const auto item = std::find_if(ledger.begin(), ledger.end(),
                                       [&](const AttentionItem &i) { return i.id == route->attentionID; });
        ASSERT_NE(item, ledger.end());
        EXPECT_EQ(item->threadID, chat);
        wait(f.model->openTaskWorkspace(item->projectID, item->threadID, CommandOrigin::Sidebar));
        EXPECT_EQ(f.model->activeChatID(), chat);
    }
}

// What settlement leaves behind: a connector failure's receipt is marked as
// one in the store too, so it keeps its way out after a relaunch, and a mark
// that cannot be saved says so; a failure of another kind is not marked; and
// the metadata of turns without activity rows is dropped.
TEST_F(LiveEngineWritingOnCaller, SettlementStoresTheConnectorReceiptMarkAndDropsMetadataOfTurnsWithoutRows)
{
    const Uuid elsewhere = Uuid::create();
    f.model->setTurnDurations({ { QStringLiteral("gone"), 300 } });
    f.model->setTurnActivityAnchors({ { QStringLiteral("gone"), elsewhere } });
    const auto end = [&](const char *turn, const char *reason) {
        apply(liveEvent("turn/completed", { { "sessionId", "s1" }, { "turnId", turn }, { "terminal", "failed" },
                                            { "durationMs", 900 }, { "reason", reason } }));
        return stored().constLast();
    };
    const auto fail = [&](const char *turn, const char *reason) {
        started(turn);
        return end(turn, reason);
    };

    const ChatMessage connector = fail("t1", "MCP server docs failed its startup check");
    EXPECT_TRUE(connector.text.toString().startsWith(QStringLiteral("Live turn failed. "))) << connector.text.toString().toStdString();
    EXPECT_EQ(f.model->mcpFailureReceiptMessageIDs(), UuidSet{ connector.id });
    EXPECT_EQ(f.model->conversationStore()->mcpReceiptMessageIDs(), QSet<Uuid>{ connector.id });
    EXPECT_FALSE(f.model->persistenceError());

    const ChatMessage other = fail("t2", "the model refused");
    EXPECT_NE(other.id, connector.id);
    EXPECT_EQ(f.model->conversationStore()->mcpReceiptMessageIDs(), QSet<Uuid>{ connector.id });

    EXPECT_FALSE(f.model->turnDurations().contains(QStringLiteral("gone")));
    EXPECT_FALSE(f.model->turnActivityAnchors().contains(QStringLiteral("gone")));
    EXPECT_FALSE(f.model->turnDurations().contains(QStringLiteral("t1"))) << "no activity row of t1 needs it";

    // The receipt is saved but its mark is not: the receipt still offers the
    // way out in this session, and the failure names the mark's save.
    started("t3");
    f.model->conversationStore()->flush();
    {
        // The receipt is written first; the history's next write, the
        // mark's, finds a folder in the file's place once it has begun.
        const QString history = f.model->conversationStore()->filePath();
        std::optional<FileInTheWay> blocked;
        FileWrites writes(QFileInfo(history).absolutePath(), QFileInfo(history).fileName());
        writes.beforeWrite(1, [&] { blocked.emplace(history); });
        const ChatMessage unmarked = end("t3", "MCP server docs failed its startup check");
        // This thread's two: the receipt's, then the mark's (a save on the
        // store's queue may follow, and fails the same way).
        const std::vector<pid_t> writers = writes.writerThreads();
        EXPECT_EQ(std::count(writers.begin(), writers.end(), ::gettid()), 2);
        ASSERT_TRUE(blocked);
        blocked.reset();
        EXPECT_TRUE(readFile(history).contains(unmarked.id.text().toUtf8())) << "the receipt is on disk";
        EXPECT_FALSE(f.model->conversationStore()->mcpReceiptMessageIDs().isEmpty());
        EXPECT_NE(unmarked.id, connector.id);
        EXPECT_TRUE(unmarked.text.toString().startsWith(QStringLiteral("Live turn failed. ")));
        EXPECT_TRUE(f.model->mcpFailureReceiptMessageIDs().contains(unmarked.id));
    }
    EXPECT_TRUE(f.model->persistenceError().value_or(QString()).startsWith(QStringLiteral("MCP receipt route save failed")))
            << f.model->persistenceError().value_or(QString()).toStdString();
}

// A reply whose row cannot be written keeps one row in memory, which the
// later pieces fill: the store keeps a message whose save failed, so making
// it again for each piece would pile up copies of the reply.
TEST_F(LiveEngineWritingOnCaller, AReplyRowThatCannotBeSavedIsMadeOnceAndFilledByTheLaterPieces)
{
    started("t1");
    const qsizetype before = stored().size();
    {
        const FileInTheWay blocked(f.model->conversationStore()->filePath());
        itemStarted("i1", "t1");
        delta("i1", QStringLiteral("one "));
        delta("i1", QStringLiteral("two "));
        delta("i1", QStringLiteral("three"));
        EXPECT_TRUE(f.model->persistenceError().value_or(QString()).startsWith(QStringLiteral("Chat history save failed: ")))
                << f.model->persistenceError().value_or(QString()).toStdString();
    }
    const QList<ChatMessage> messages = stored();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.last().role, ChatMessage::Role::Assistant);
    EXPECT_EQ(messages.last().text, QStringLiteral("one two three"));
    const ChatMessageList &shown = f.model->chatMessages();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const ChatMessage &m) { return m.role == ChatMessage::Role::Assistant; }),
              1);

    // Once the disk takes writes again, the one row is what gets written.
    f.model->conversationStore()->flush();
    const QByteArray written = readFile(f.dir.file(QStringLiteral("conversations.json")));
    EXPECT_EQ(written.count("one two three"), 1);
    EXPECT_FALSE(written.contains("\"one \""));
}

TEST_F(LiveEngine, EveryWaiterResumesOnceWithTheReplyAndALateWaiterFindsIt)
{
    started("t1");
    std::vector<std::optional<QString>> results;
    int resumed = 0;
    auto waitFor = [&](CorvelModel *m) -> QCoro::Task<void> {
        results.push_back(co_await m->awaitLiveTurnResult());
        ++resumed;
    };
    auto first = waitFor(f.model.get());
    auto second = waitFor(f.model.get());
    itemStarted("a", "t1");
    delta("a", QStringLiteral("x"));
    itemStarted("b", "t1");
    itemStarted("c", "t1");
    delta("c", QStringLiteral("y tok-12345"));
    completed("t1");
    pumpLiveUntil([&] { return resumed == 2; });
    ASSERT_EQ(resumed, 2);
    EXPECT_EQ(results[0], QStringLiteral("x\n\ny secret://gh"));
    EXPECT_EQ(results[1], results[0]);
    EXPECT_FALSE(f.model->lastSettledTurn());

    // Nobody waiting: the next caller gets the text once, the one after nothing.
    started("t2");
    itemStarted("d", "t2");
    delta("d", QStringLiteral("z"));
    completed("t2");
    EXPECT_EQ(wait(f.model->awaitLiveTurnResult()), QStringLiteral("z"));
    EXPECT_EQ(wait(f.model->awaitLiveTurnResult()), std::nullopt);
}

TEST_F(LiveEngine, NoEventIsAppliedWhileSecretsAreLockedAndThePausedTextShows)
{
    started("t1");
    itemStarted("i1", "t1");
    secrets->locked = true;
    bool applied = false;
    const MSPEvent secretDelta =
            liveEvent("item/delta", { { "sessionId", "s1" }, { "itemId", "i1" }, { "field", "text" }, { "delta", "tok-12345" } });
    auto applying = [&](CorvelModel *m) -> QCoro::Task<void> {
        applied = co_await m->handleLiveEventSecurely(secretDelta, m->runtimeGeneration(), std::nullopt);
    };
    auto pending = applying(f.model.get());
    pumpLiveUntil([&] { return f.model->liveTurnError() == CorvelModel::pausedText; }, 2000);
    EXPECT_EQ(f.model->liveTurnError(), CorvelModel::pausedText);
    for (int i = 0; i < 3; ++i)
        advance(std::chrono::seconds(1));
    EXPECT_FALSE(applied);
    EXPECT_EQ(stored().last().text, QString()) << "nothing of the event reached the row";

    secrets->locked = false;
    advanceUntil([&] { return applied; });
    EXPECT_TRUE(applied);
    EXPECT_FALSE(f.model->liveTurnError());
    EXPECT_EQ(stored().last().text, QStringLiteral("secret://gh"));

    // Another error text is never overwritten by the paused text.
    secrets->locked = true;
    applied = false;
    f.model->setLiveTurnError(QStringLiteral("Steer refused: busy"));
    auto again = applying(f.model.get());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(f.model->liveTurnError(), QStringLiteral("Steer refused: busy"));
    secrets->locked = false;
    advanceUntil([&] { return applied; });
}

TEST_F(LiveEngine, ACacheWhoseEpochDisagreesIsRetriedAFewTimesAtOnceThenOnTheClockAndALastingOneStopsTheFeed)
{
    started("t1");
    itemStarted("i1", "t1");
    secrets->snapshotEpoch = 2;
    bool applied = false;
    const MSPEvent plainDelta =
            liveEvent("item/delta", { { "sessionId", "s1" }, { "itemId", "i1" }, { "field", "text" }, { "delta", "x" } });
    auto applying = [&](CorvelModel *m) -> QCoro::Task<void> {
        applied = co_await m->handleLiveEventSecurely(plainDelta, m->runtimeGeneration(), std::nullopt);
    };
    secrets->snapshotsTaken = 0;
    auto pending = applying(f.model.get());
    letTasksRun();
    const int atOnce = secrets->snapshotsTaken;
    EXPECT_GE(atOnce, 2) << "a changed cache is retried without waiting";
    EXPECT_LE(atOnce, 8) << "a lasting disagreement must not spin";
    EXPECT_FALSE(applied);
    EXPECT_EQ(stored().last().text, QString());

    // Once the cache and the snapshot agree, the event goes through.
    secrets->snapshotEpoch = 1;
    advanceUntil([&] { return applied; });
    EXPECT_TRUE(applied);
    EXPECT_EQ(stored().last().text, QStringLiteral("x"));

    // A disagreement that lasts ends the wait without applying the event,
    // and the turn's line says why the output stopped.
    secrets->snapshotEpoch = 3;
    std::optional<bool> outcome;
    auto stopping = [&](CorvelModel *m) -> QCoro::Task<void> {
        outcome = co_await m->handleLiveEventSecurely(plainDelta, m->runtimeGeneration(), std::nullopt);
    };
    auto held = stopping(f.model.get());
    advanceUntil([&] { return outcome.has_value(); });
    ASSERT_TRUE(outcome.has_value()) << "a lasting disagreement must end";
    EXPECT_FALSE(*outcome);
    EXPECT_TRUE(f.model->liveTurnError().value_or(QString()).startsWith(QStringLiteral("Live output stopped: the saved "
                                                                                       "credentials kept changing")))
            << f.model->liveTurnError().value_or(QString()).toStdString();
    EXPECT_EQ(stored().last().text, QStringLiteral("x"));
}

TEST_F(LiveEngine, TenDeltasWithinTheFlushIntervalGiveTenStoreUpdatesAndOneVisibleRowChange)
{
    // Under a saved secret, and with nothing to redact, where the redactor
    // keeps no text of its own.
    const struct
    {
        const char *turn;
        const char *item;
        bool secretSaved;
    } cases[] = { { "t1", "i1", true }, { "t2", "i2", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secretSaved ? "a saved secret" : "no saved secret");
        if (!c.secretSaved)
            secrets->pairs.clear();
        started(c.turn);
        itemStarted(c.item, c.turn);
        QAbstractItemModel *rows = f.model->chatMessagesModel();
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
        int storeUpdates = 0;
        QString previous = stored().last().text.toString();
        QString expected;
        for (int i = 0; i < 10; ++i) {
            const QString piece = QStringLiteral("p%1 ").arg(i);
            expected += piece;
            delta(c.item, piece);
            if (stored().last().text != previous)
                ++storeUpdates;
            previous = stored().last().text.toString();
            EXPECT_EQ(previous, expected) << "the row holds every piece so far";
        }
        EXPECT_EQ(storeUpdates, 10);
        EXPECT_EQ(changed.count(), 0) << "nothing visible before the interval";
        f.clock.advance(std::chrono::milliseconds(66));
        pumpLiveUntil([&] { return changed.count() > 0; }, 2000);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(f.model->chatMessages().last().text, expected);

        // A completed item shows its full text at once and drops the pending one.
        delta(c.item, QStringLiteral("more"));
        apply(liveEvent("item/completed", { { "sessionId", "s1" },
                                            { "item", { { "itemId", c.item }, { "turnId", c.turn }, { "kind", "agentMessage" },
                                                        { "text", "final tok-12345" } } } }));
        EXPECT_EQ(f.model->chatMessages().last().text,
                  c.secretSaved ? QStringLiteral("final secret://gh") : QStringLiteral("final tok-12345"));
        EXPECT_TRUE(f.model->pendingLiveRowText().isEmpty());
        completed(c.turn);
    }
}

// A reply with a decomposed character before anything of it could be
// committed, growing far past the length from which the redactor checks an
// unsettled tail less often: each flush shows, and the store holds, the
// whole reply so far, and a host restart keeps all that streamed.
TEST_F(LiveEngine, ADecomposedReplyLongerThanTheRedactorsCheckLengthIsStoredAndShownWholeAndKeptAtAHostRestart)
{
    started("t1");
    itemStarted("r1", "t1");
    QString raw;
    const auto expectWhole = [&](const QString &text, const char *where, int piece) {
        const QString expected = text::nfc(SecretReference::redacted(raw, secrets->pairs));
        const QString shown = text::nfc(text);
        // Compared by size first: a mismatch of a long reply prints little.
        ASSERT_EQ(shown.size(), expected.size()) << where << " after piece " << piece;
        ASSERT_EQ(shown, expected) << where << " after piece " << piece;
    };
    for (int i = 0; i <= 3000; ++i) {
        const QString piece = i == 0 ? QStringLiteral("Cafe\u0301 ")
                : i == 2900          ? QStringLiteral("tok-12345 ")
                                     : QStringLiteral("word%1 ").arg(i % 10);
        raw += piece;
        delta("r1", piece);
        if (i % 250 == 0 || i == 3000) {
            f.model->flushPendingLiveRows();
            expectWhole(stored().last().text.toString(), "stored", i);
            expectWhole(f.model->chatMessages().last().text.toString(), "visible", i);
        }
    }
    ASSERT_GT(raw.size(), 18000);

    // No completed item brings the full text: what was stored as it grew is all there is.
    f.model->settleTurnForHostRestart(QStringLiteral("test"));
    const QList<ChatMessage> after = stored();
    ASSERT_GE(after.size(), 2);
    EXPECT_TRUE(after.last().text.toString().startsWith(QStringLiteral("The runtime host stopped responding (test)")));
    expectWhole(after.at(after.size() - 2).text.toString(), "kept", 3000);
}

TEST_F(LiveEngine, RetryNoticesOfTheRunningTurnAreReadWhateverTheirShapeAndItemActivityEndsThem)
{
    started("t1");
    struct Case
    {
        const char *name;
        const char *payload;
        std::optional<TurnRetryNotice> expected;
    };
    TurnRetryNotice counted;
    counted.turnId = QStringLiteral("t1");
    counted.nextAttempt = 2;
    counted.maxAttempts = 5;
    TurnRetryNotice nested;
    nested.nextAttempt = 4;
    nested.httpStatus = 503;
    TurnRetryNotice unreadableCount;
    unreadableCount.turnId = QStringLiteral("t1");
    TurnRetryNotice largest;
    largest.maxAttempts = std::numeric_limits<qint64>::max();
    const Case cases[] = {
        { "flat", R"({"turnId": "t1", "nextAttempt": 2, "maxAttempts": 5})", counted },
        { "nested with the failed attempt", R"({"retry": {"attempt": 3, "status": 503}})", nested },
        // A count the engine cannot read leaves that field out, not the notice.
        { "count as a word", R"({"turnId": "t1", "nextAttempt": "soon"})", unreadableCount },
        { "largest count", R"({"maxAttempts": 9223372036854775807, "attempt": 9223372036854775807})", largest },
        { "another turn", R"({"turnId": "t2", "nextAttempt": 2})", std::nullopt },
        { "not an object", R"(["t1"])", std::nullopt },
    };
    for (const Case &c : cases) {
        f.model->setLiveTurnRetry(std::nullopt);
        apply(MSPEvent(QStringLiteral("turn/retryScheduled"), QByteArray(c.payload)));
        EXPECT_EQ(f.model->liveTurnRetry(), c.expected) << c.name;
    }
    apply(MSPEvent(QStringLiteral("turn/retryScheduled"), QByteArray(R"({"nextAttempt": 2})")));
    ASSERT_TRUE(f.model->liveTurnRetry());
    itemStarted("i1", "t1");
    EXPECT_FALSE(f.model->liveTurnRetry());
}

namespace {

// Every way a live turn can end: settled by its host, or not (its output
// ended or overflowed, the host restarted under it, Corvel quit).
struct TurnEnding
{
    const char *name;
    std::function<void(CorvelModel &)> end;
};

const std::vector<TurnEnding> &turnEndings()
{
    static const std::vector<TurnEnding> endings = {
        { "completed", [](CorvelModel &m) {
              const QString turn = *m.liveTurnId();
              m.settleLiveTurn(turn, QStringLiteral("completed"), std::nullopt, std::nullopt, std::nullopt);
          } },
        { "host output ended", [](CorvelModel &m) { m.handleFeedFinished(m.runtimeGeneration(), std::nullopt); } },
        { "output overflowed", [](CorvelModel &m) {
              m.setLiveFeedHostGeneration(7);
              m.handleLiveFeedOverflow(m.runtimeGeneration(), 7);
          } },
        { "host restarted", [](CorvelModel &m) { m.settleTurnForHostRestart(QStringLiteral("test")); } },
        { "quit", [](CorvelModel &m) { m.settleTurnForQuit(); } },
    };
    return endings;
}

} // namespace

TEST_F(LiveEngine, ARetryNoticeEndsWithItsTurnHoweverTheTurnEnds)
{
    int n = 0;
    for (const TurnEnding &ending : turnEndings()) {
        const QByteArray turn = "rt" + QByteArray::number(++n);
        f.model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
        started(turn.constData());
        ASSERT_EQ(f.model->liveTurnId(), QString::fromLatin1(turn)) << ending.name;
        apply(MSPEvent(QStringLiteral("turn/retryScheduled"), QByteArray(R"({"nextAttempt": 2, "maxAttempts": 5})")));
        ASSERT_TRUE(f.model->liveTurnRetry()) << ending.name;
        ending.end(*f.model);
        EXPECT_FALSE(f.model->liveTurnId()) << ending.name;
        EXPECT_FALSE(f.model->liveTurnRetry()) << ending.name << ": the next turn would start under its notice";
    }
}

TEST_F(LiveEngine, FilesEditedOutsideTheProjectAreReportedHoweverTheTurnEnds)
{
    // The values as the keyring's last read left them in the cache.
    SecretValueCache &cache = f.model->secretCache();
    ASSERT_TRUE(cache.store(secrets->pairs, cache.getWithEpoch().epoch));
    const QString expected = QStringLiteral("Corvel observed Muse editing files outside this project:\n"
                                            "\u2022 /home/me/.bashrc\n"
                                            "\u2022 /srv/secret://gh/config\n"
                                            "Shell commands can make other changes that this list does not capture.");
    int n = 0;
    for (const TurnEnding &ending : turnEndings()) {
        const QByteArray turn = "ow" + QByteArray::number(++n);
        f.model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
        started(turn.constData());
        ASSERT_EQ(f.model->liveTurnId(), QString::fromLatin1(turn)) << ending.name;
        f.model->setOutsideProjectWrites({ QStringLiteral("/home/me/.bashrc"), QStringLiteral("/srv/tok-12345/config") });
        const qsizetype before = stored().size();
        ending.end(*f.model);
        ASSERT_FALSE(f.model->liveTurnId()) << ending.name;
        int notes = 0;
        for (qsizetype i = before; i < stored().size(); ++i)
            if (stored().at(i).text.toString().startsWith(QStringLiteral("Corvel observed Muse editing files outside"))) {
                ++notes;
                EXPECT_EQ(stored().at(i).text.toString().toStdString(), expected.toStdString()) << ending.name;
                EXPECT_EQ(stored().at(i).author, QStringLiteral("Corvel (local)")) << ending.name;
            }
        EXPECT_EQ(notes, 1) << ending.name;

        // The next turn, one the host reports by itself, edited nothing
        // outside: its chat hears nothing of the files of the turn before.
        const QByteArray next = "owNext" + QByteArray::number(n);
        f.model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
        started(next.constData());
        ASSERT_EQ(f.model->liveTurnId(), QString::fromLatin1(next)) << ending.name;
        const qsizetype beforeNext = stored().size();
        completed(next.constData());
        ASSERT_FALSE(f.model->liveTurnId()) << ending.name;
        for (qsizetype i = beforeNext; i < stored().size(); ++i)
            EXPECT_FALSE(stored().at(i).text.toString().startsWith(QStringLiteral("Corvel observed Muse editing files outside")))
                    << ending.name << ": " << stored().at(i).text.toString().toStdString();
    }
}

TEST_F(LiveEngine, WhatTheAgentDidStaysUnderItsReplyHoweverTheTurnEnds)
{
    int n = 0;
    for (const TurnEnding &ending : turnEndings()) {
        ++n;
        const QByteArray turn = "ta" + QByteArray::number(n);
        const QByteArray reply = "tr" + QByteArray::number(n);
        const QByteArray tool = "tt" + QByteArray::number(n);
        f.model->noteLoadedTaskSession(QStringLiteral("s1"), chat.text());
        started(turn.constData());
        itemStarted(reply.constData(), turn.constData());
        delta(reply.constData(), QStringLiteral("Cleaning up"));
        apply(liveEvent("item/started", { { "sessionId", "s1" },
                                          { "item", { { "itemId", tool.constData() }, { "turnId", turn.constData() }, { "kind", "toolCall" },
                                                      { "tool", "shell" }, { "args", "rm -rf build" } } } }));
        ASSERT_EQ(f.model->liveTurnThoughtRows().size(), 1) << ending.name;
        const Uuid replyRow = stored().last().id;
        f.clock.advance(std::chrono::seconds(3));
        ending.end(*f.model);
        ASSERT_FALSE(f.model->liveTurnId()) << ending.name;

        // The step shows under the reply now and is stored with it for later launches.
        std::optional<ChatMessage> message;
        for (const ChatMessage &m : stored())
            if (m.id == replyRow)
                message = m;
        ASSERT_TRUE(message) << ending.name;
        EXPECT_EQ(f.model->turnActivity(*message).first.size(), 1) << ending.name;
        EXPECT_TRUE(message->steps.has_value()) << ending.name;
        EXPECT_EQ(message->steps ? message->steps->size() : 0, 1) << ending.name;
        EXPECT_EQ(message->turnDurationMs, std::optional<qint64>(3000)) << ending.name;
    }
}

// Durations past 2^31 ms (about 25 days: a step or turn left running, or a
// host's own figure) are kept whole, shown and stored as they were measured.
TEST_F(LiveEngine, DurationsPastTheThirtyTwoBitRangeAreShownAndStoredWhole)
{
    constexpr qint64 turnMs = 3'000'000'000;
    started("long");
    itemStarted("long-reply", "long");
    delta("long-reply", QStringLiteral("Still here"));
    const auto toolItem = [](const char *at) {
        return Json{ { "itemId", "long-tool" }, { "turnId", "long" }, { "kind", "toolCall" }, { "tool", "shell" },
                     { "args", "make" }, { "status", "completed" }, { "recordedAt", at } };
    };
    apply(liveEvent("item/started", { { "sessionId", "s1" }, { "item", toolItem("2026-01-01T00:00:00.000Z") } }));
    apply(liveEvent("item/completed", { { "sessionId", "s1" }, { "item", toolItem("2026-02-01T00:00:00.000Z") } }));
    const Uuid replyRow = stored().last().id;
    ASSERT_EQ(f.model->liveTurnThoughtRows().size(), 1);
    constexpr qint64 stepMs = qint64(31) * 24 * 3600 * 1000;
    EXPECT_EQ(f.model->liveTurnThoughtRows().first().durationMs, std::optional<qint64>(stepMs));
    apply(liveEvent("turn/completed", { { "sessionId", "s1" }, { "turnId", "long" }, { "terminal", "completed" }, { "durationMs", turnMs } }));
    ASSERT_FALSE(f.model->liveTurnId());

    std::optional<ChatMessage> message;
    for (const ChatMessage &m : stored())
        if (m.id == replyRow)
            message = m;
    ASSERT_TRUE(message);
    EXPECT_EQ(message->turnDurationMs, std::optional<qint64>(turnMs));
    ASSERT_TRUE(message->steps && message->steps->size() == 1);
    EXPECT_EQ(message->steps->first().durationMs, std::optional<qint64>(stepMs));
    const auto [rows, duration] = f.model->turnActivity(*message);
    EXPECT_EQ(duration, std::optional<qint64>(turnMs));
    EXPECT_EQ(CorvelModel::formatThoughtDuration(duration.value_or(0)), QStringLiteral("50000m 0s"));

    // As a later launch rebuilds the rows from the stored steps.
    ChatMessage reread = *message;
    reread.id = Uuid::create();
    const auto [rebuilt, rebuiltDuration] = f.model->turnActivity(reread);
    ASSERT_EQ(rebuilt.size(), 1);
    EXPECT_EQ(rebuilt.first().durationMs, std::optional<qint64>(stepMs));
    EXPECT_EQ(rebuiltDuration, std::optional<qint64>(turnMs));
}

// The agent reports no duration, and the clock was set back an hour while
// the turn ran: the time it was seen running is none, not minus an hour.
TEST_F(LiveEngine, ATurnWhileTheClockWentBackRanNoNegativeTime)
{
    started("back");
    f.model->setLiveTurnStartedAt(f.clock.now());
    const Json tool{ { "itemId", "back-tool" }, { "turnId", "back" }, { "kind", "toolCall" }, { "tool", "shell" },
                     { "args", "make" }, { "status", "completed" } };
    apply(liveEvent("item/started", { { "sessionId", "s1" }, { "item", tool } }));
    apply(liveEvent("item/completed", { { "sessionId", "s1" }, { "item", tool } }));
    f.clock.setWallClockBy(-3600);
    apply(liveEvent("turn/completed", { { "sessionId", "s1" }, { "turnId", "back" }, { "terminal", "completed" } }));
    ASSERT_FALSE(f.model->liveTurnId());
    ASSERT_TRUE(f.model->turnDurations().contains(QStringLiteral("back")));
    EXPECT_EQ(f.model->turnDurations().value(QStringLiteral("back")), 0);
}

TEST_F(LiveEngine, FinalReplyWatchdogWarnsAfterAQuietGraceAndStopWatchdogRestartsOnce)
{
    started("t1");
    itemStarted("i1", "t1");
    apply(liveEvent("item/completed",
                    { { "sessionId", "s1" }, { "item", { { "itemId", "i1" }, { "turnId", "t1" }, { "kind", "agentMessage" }, { "text", "done" } } } }));
    ASSERT_TRUE(f.model->finalReplyWatchdogToken());
    // An approval of the turn is outstanding at the first check.
    ApprovalRequest approval;
    approval.approvalId = QStringLiteral("a1");
    approval.turnId = QStringLiteral("t1");
    f.model->setPendingApprovals({ approval });
    advance(std::chrono::seconds(90));
    EXPECT_FALSE(f.model->liveTurnError());
    f.model->setPendingApprovals({});
    advance(std::chrono::seconds(90));
    EXPECT_FALSE(f.model->liveTurnError()) << "one more quiet grace after the work is gone: "
                                           << f.model->liveTurnError().value_or(QString()).toStdString();
    f.clock.advance(std::chrono::seconds(90));
    pumpLiveUntil([&] { return f.model->liveTurnError().has_value(); }, 2000);
    EXPECT_EQ(f.model->liveTurnError(), CorvelModel::finalReplyWatchdogText);

    // A Stop the host acknowledged but never ended restarts the host, which
    // ends the turn with a note that names why.
    const QString restartNote = QStringLiteral("The runtime host stopped responding (Muse acknowledged Stop without ending the turn)");
    const auto restarts = [&] {
        int n = 0;
        for (const ChatMessage &m : stored())
            n += m.text.toString().startsWith(restartNote);
        return n;
    };
    f.model->armStopCompletionWatchdog(QStringLiteral("t1"));
    f.clock.advance(std::chrono::seconds(15));
    pumpLiveUntil([&] { return restarts() > 0 && !f.model->runtimeRestarting(); }, 10000);
    EXPECT_EQ(restarts(), 1);
    EXPECT_FALSE(f.model->liveTurnId());
    // A turn that ended before the grace is not restarted.
    f.model->setLiveTurnId(QStringLiteral("t2"));
    f.model->settleLiveTurn(QStringLiteral("t2"), QStringLiteral("completed"), std::nullopt, std::nullopt, std::nullopt);
    f.model->armStopCompletionWatchdog(QStringLiteral("t2"));
    advance(std::chrono::seconds(15));
    EXPECT_EQ(restarts(), 1);
}

TEST(LiveSendRules, UnsentDraftTextTakesBackOnlyTheTrailingAttachmentLinesInOrder)
{
    const QString text = QStringLiteral("fix this\n[Attached: a.txt]\n[Attached: b.png]");
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/x/a.txt"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/x/b.png"));
    EXPECT_EQ(CorvelModel::unsentDraftText(text, { a, b }), QStringLiteral("fix this"));
    EXPECT_EQ(CorvelModel::unsentDraftText(text, { b }), QStringLiteral("fix this\n[Attached: a.txt]"));
    EXPECT_EQ(CorvelModel::unsentDraftText(text, { b, a }), text);
    EXPECT_EQ(CorvelModel::unsentDraftText(QStringLiteral("[Attached: a.txt]"), { a }), QString());

    EXPECT_TRUE(CorvelModel::isHostLoss(std::make_exception_ptr(MSPClientError::transport(QStringLiteral("host stdout closed")))));
    EXPECT_FALSE(CorvelModel::isHostLoss(std::make_exception_ptr(MSPClientError::transport(QStringLiteral("Host stdout closed")))));
    EXPECT_TRUE(CorvelModel::isHostLoss(std::make_exception_ptr(MSPClientError::transport(QStringLiteral("write failed: EPIPE")))));
    EXPECT_TRUE(CorvelModel::isHostLoss(std::make_exception_ptr(MSPClientError::notConnected())));
    EXPECT_FALSE(CorvelModel::isHostLoss(std::make_exception_ptr(MSPClientError::transport(QStringLiteral("bad frame")))));
}

// --- Whole turns against the fake host ----------------------------------------------------------

namespace {

struct LiveHostTurn : LiveEngine
{
    QString send(const QString &text)
    {
        const int before = f.model->chatInflight();
        const QString result = wait(f.model->sendChatLive(text, ChatSendOptions{}));
        EXPECT_EQ(f.model->chatInflight(), before);
        EXPECT_FALSE(f.model->liveTurnStarting());
        return result;
    }
    void connectWith(const QByteArray &scenario)
    {
        f.scenario(scenario);
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    }
};

} // namespace

TEST_F(LiveHostTurn, AWholeTurnStreamsOneRedactedRowStoredAsItGrowsAndSettles)
{
    // The reply starts before the acknowledgement; the secret is split over two deltas.
    connectWith(R"({"on": {"turn/start": {
        "before": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
          {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "Hello tok-1"}}],
        "after": [
          {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "2345 world"}}],
        "result": {"turnId": "${turnId}", "status": "accepted", "startedNewTurn": true, "disposition": "started", "commandId": "${params.commandId}"}},
      "turn/steer": {"after": [
          {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${params.expectedTurnId}", "terminal": "completed", "durationMs": 1200}}]}}})");

    EXPECT_EQ(send(QStringLiteral("hello")), QString());
    const auto starts = f.requests(QStringLiteral("turn/start"));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0].value("commandId", std::string()).empty());
    EXPECT_EQ(QString::fromStdString(starts[0].value("sessionId", std::string())), f.model->conversationStore()->thread(chat)->sessionId);
    EXPECT_EQ(starts[0]["displayText"], "hello");
    ASSERT_TRUE(starts[0]["input"].is_array());
    EXPECT_EQ(starts[0]["input"][0]["type"], "text");
    EXPECT_EQ(stored().first().text, QStringLiteral("hello"));

    // The reply grows in one assistant row, redacted, and reaches the file.
    pumpLiveUntil([&] { return stored().size() == 2 && stored().last().text.toString().endsWith(QStringLiteral("world")); });
    ASSERT_EQ(stored().size(), 2);
    EXPECT_EQ(stored().last().text, QStringLiteral("Hello secret://gh world"));
    EXPECT_EQ(stored().last().author, QStringLiteral("muse-large"));
    f.clock.advance(std::chrono::seconds(2));
    f.model->conversationStore()->flush();
    const QByteArray onDisk = readFile(f.dir.file(QStringLiteral("conversations.json")));
    EXPECT_TRUE(onDisk.contains("Hello secret:\\/\\/gh world"));
    EXPECT_FALSE(onDisk.contains("tok-12345"));

    // A second message in the same chat steers; the host then ends the turn.
    const QString turn = *f.model->liveTurnId();
    EXPECT_EQ(send(QStringLiteral("and more")), QString());
    pumpLiveUntil([&] { return !f.model->liveTurnId(); });
    EXPECT_FALSE(f.model->liveTurnId());
    EXPECT_TRUE(f.model->recentlySettledTurnIDs().contains(turn));
    EXPECT_EQ(stored().size(), 3) << "the steered message is stored, no receipt for a completed turn";
}

TEST_F(LiveHostTurn, ClosedHostOutputMidTurnReportsTheLossOnceAndTheNextSendReconnects)
{
    connectWith(R"({"onStdinEOF": "ignore", "on": {"turn/start": {"after": [
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
          {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "partial"}},
          {"sleep": 0.3}, {"closeStdout": true}]}}})");
    const quint64 generationBefore = f.model->runtimeGeneration();
    EXPECT_EQ(send(QStringLiteral("go")), QString());
    const QString turn = *f.model->liveTurnId();
    std::optional<std::optional<QString>> waited;
    auto waiting = [&](CorvelModel *m) -> QCoro::Task<void> { waited = co_await m->awaitLiveTurnResult(); };
    auto pending = waiting(f.model.get());

    pumpLiveUntil([&] { return !f.model->runtimeConnected() && waited.has_value(); });
    EXPECT_FALSE(f.model->liveTurnId());
    EXPECT_EQ(f.model->lastFeedLostTurnId(), turn);
    EXPECT_EQ(f.model->runtimeError(), CorvelModel::connectionClosedNotice);
    EXPECT_EQ(f.model->runtimeGeneration(), generationBefore + 1) << "invalidated once";
    ASSERT_TRUE(waited.has_value());
    EXPECT_EQ(*waited, std::nullopt);
    EXPECT_EQ(stored().last().text, CorvelModel::lostText);
    EXPECT_EQ(stored().at(stored().size() - 2).text, QStringLiteral("partial"));
    ASSERT_FALSE(f.model->attentionLedger().isEmpty());
    EXPECT_EQ(f.model->attentionLedger().last().title, QStringLiteral("Turn interrupted (connection lost): \u201Cgo\u201D"));
    EXPECT_FALSE(f.model->liveTurnStarting());

    // The next send connects to a new host and starts a fresh turn.
    f.scenario("{}");
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    EXPECT_EQ(send(QStringLiteral("again")), QString());
    pumpLiveUntil([&] { return !f.model->liveTurnId(); });
    EXPECT_EQ(stored().last().text, QStringLiteral("Hello world"));
}

TEST_F(LiveHostTurn, ChildAgentsOfAHostThatWentAwayNoLongerCountAsRunning)
{
    // A child agent is working when the host's output ends.
    connectWith(R"({"onStdinEOF": "ignore", "on": {"turn/start": {"after": [
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "c1", "turnId": "${turnId}", "kind": "toolCall", "subagentId": "child-1", "status": "running", "fallbackText": "Researcher"}}},
          {"sleep": 0.3}, {"closeStdout": true}]}}})");
    EXPECT_EQ(send(QStringLiteral("go")), QString());
    pumpLiveUntil([&] { return !f.model->observedAgents().isEmpty(); });
    ASSERT_EQ(f.model->activeObservedAgents().size(), 1);
    pumpLiveUntil([&] { return !f.model->runtimeConnected(); });
    ASSERT_FALSE(f.model->liveTurnId());

    // The child went with its host: nothing shows it running, so the next
    // host sleeps when idle and plan mode may switch hosts.
    EXPECT_TRUE(f.model->activeObservedAgents().isEmpty());
    EXPECT_FALSE(f.model->runtimeHasActivity());
    f.scenario("{}");
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    wait(f.model->suspendIdleRuntimeIfNeeded(f.model->lastRuntimeActivity().addingSeconds(CorvelModel::idleSuspendSeconds),
                                             CorvelModel::idleSuspendSeconds));
    EXPECT_TRUE(f.model->runtimeSuspendedForIdle());
    EXPECT_FALSE(f.model->runtimeConnected());
}

TEST_F(LiveHostTurn, ARefusedStartPostsTheNoteAndStagedSecretsComeBackOnlyWhenNothingReachedTheHost)
{
    auto keyring = std::make_shared<ControlledStore>(QMap<QString, QString>{ { QStringLiteral("deploy-key"), QStringLiteral("dk-0123456789") } });
    f.model->setSecretStore(keyring);
    const QStringList staged{ QStringLiteral("deploy-key") };

    // The host answers with a refusal: the request reached it, so the stage is spent.
    connectWith(R"({"on": {"turn/start": {"error": {"code": -32000, "message": "busy tok-12345"}}}})");
    f.model->setStagedSecretNames(staged);
    const QString note = send(QStringLiteral("first"));
    EXPECT_TRUE(note.startsWith(QStringLiteral("Live send failed (")));
    EXPECT_FALSE(note.contains(QStringLiteral("tok-12345")));
    EXPECT_EQ(stored().last().text, note);
    EXPECT_EQ(f.received(QStringLiteral("turn/start")), 1);
    EXPECT_TRUE(f.model->stagedSecretNames().isEmpty());
    EXPECT_FALSE(f.model->liveTurnId());
    f.model->runtime()->disconnect().waitForFinished();

    // The host stops reading before the turn: the write fails after the
    // frame was queued, but the pipe took none of it, so the stage comes back.
    // It stops before it answers the session, so the turn can never slip in
    // ahead of the close.
    connectWith(R"({"onStdinEOF": "ignore", "on": {"session/resume": {"before": [{"closeStdin": true}]}, "session/start": {"before": [{"closeStdin": true}]}}})");
    f.model->setStagedSecretNames(staged);
    const QString closed = send(QStringLiteral("second"));
    EXPECT_TRUE(closed.startsWith(QStringLiteral("Live send failed — the runtime connection closed ("))) << closed.toStdString();
    EXPECT_EQ(f.model->stagedSecretNames(), staged);
    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_EQ(f.model->runtimeError(), CorvelModel::connectionClosedNotice);
    f.model->runtime()->disconnect().waitForFinished();

    // The connection is lost while the keyring is read for the turn: nothing
    // is sent and the stage comes back.
    connectWith("{}");
    const int startsBefore = f.received(QStringLiteral("turn/start"));
    keyring->hold();
    std::optional<QString> lost;
    auto sending = [](CorvelModel *m, std::optional<QString> *out) -> QCoro::Task<void> {
        // Named before it is awaited: g++ 12 destroys a temporary argument
        // inside a co_await expression twice.
        auto sending = m->sendChatLive(QStringLiteral("third"), ChatSendOptions{});
        *out = co_await std::move(sending);
    }(f.model.get(), &lost);
    ASSERT_TRUE(spinEventsUntil([&] { return keyring->waiting() > 0; }, 10000));
    f.model->invalidateRuntimeConnection(CorvelModel::connectionClosedNotice, false);
    keyring->release();
    ASSERT_TRUE(spinEventsUntil([&] { return lost.has_value(); }, 10000));
    EXPECT_TRUE(lost->startsWith(QStringLiteral("Live send failed — the runtime connection closed ("))) << lost->toStdString();
    EXPECT_EQ(f.model->stagedSecretNames(), staged);
    EXPECT_EQ(f.received(QStringLiteral("turn/start")), startsBefore);
    EXPECT_EQ(stored().at(stored().size() - 2).text.toString().section(u'\n', 0, 0), QStringLiteral("third")) << "the message stays in the chat";
}

TEST_F(LiveHostTurn, NoTurnStartsBeforeTheUsersMessageIsOnDisk)
{
    connectWith("{}");
    const QString file = f.dir.file(QStringLiteral("conversations.json"));
    {
        // The history cannot be written: the message stays in the chat, and
        // the host never hears of a turn whose request a crash would lose.
        const FileInTheWay blocked(file);
        const QString note = send(QStringLiteral("kept in memory"));
        EXPECT_TRUE(note.startsWith(QStringLiteral("Live send failed ("))) << note.toStdString();
        EXPECT_EQ(f.received(QStringLiteral("turn/start")), 0);
        EXPECT_FALSE(f.model->liveTurnId());
        ASSERT_FALSE(stored().isEmpty());
        EXPECT_EQ(stored().first().text, QStringLiteral("kept in memory"));
    }
    // The store's retry writes it once the disk takes writes again.
    f.clock.advance(std::chrono::seconds(1));
    f.model->conversationStore()->waitForWriteQueue();
    EXPECT_TRUE(readFile(file).contains("kept in memory"));

    EXPECT_EQ(send(QStringLiteral("on disk first")), QString());
    EXPECT_EQ(f.received(QStringLiteral("turn/start")), 1);
    EXPECT_TRUE(readFile(file).contains("on disk first"));
    pumpLiveUntil([&] { return !f.model->liveTurnId(); });
}

// A message written in another chat while a turn is still starting (the CLI
// check, the session, the checkpoint) cannot steer that turn: it is refused
// as one running elsewhere and stays in its own composer, not stored there
// as though it had gone with a note to send it again.
TEST_F(LiveHostTurn, AMessageInAnotherChatWhileATurnStartsIsRefusedAndStaysInItsComposer)
{
    const QString gate = f.dir.file(QStringLiteral("start-gate"));
    connectWith(QStringLiteral(R"({"on": {"turn/start": {"before": [{"waitForFile": "%1"}]}}})").arg(gate).toUtf8());
    std::optional<QString> first;
    auto sending = [](CorvelModel *model, std::optional<QString> *out) -> QCoro::Task<void> {
        // Named first: g++ 12 destroys a temporary in a co_await operand twice.
        auto sending = model->sendChatLive(QStringLiteral("in alpha"), ChatSendOptions{});
        *out = co_await std::move(sending);
    }(f.model.get(), &first);
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(QStringLiteral("waiting ") + gate); }));
    ASSERT_TRUE(f.model->liveTurnStarting());
    ASSERT_FALSE(f.model->liveTurnId());

    const ProjectRecord beta = f.selectProjectWithChat(QStringLiteral("beta"));
    const Uuid betaChat = *f.model->activeChatID();
    const std::exception_ptr refused = failureOf(f.model->sendChatLive(QStringLiteral("for beta"), ChatSendOptions{}));
    EXPECT_TRUE(isError<ChatSendOriginError>(refused, [](const ChatSendOriginError &e) {
        return e.kind() == ChatSendOriginError::Kind::runningElsewhere && QString::fromUtf8(e.what()).contains(QStringLiteral("(alpha)"));
    })) << (refused ? VudavUserMessage::describe(refused).toStdString() : std::string("no failure"));
    EXPECT_TRUE(f.chatTexts(betaChat).isEmpty());
    EXPECT_EQ(f.model->composerDraft(), QStringLiteral("for beta"));

    // The starting turn goes on in its own chat.
    writeFile(gate, "open");
    ASSERT_TRUE(spinEventsUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, QString());
    pumpLiveUntil([&] { return !f.model->liveTurnId(); });
    EXPECT_EQ(stored().first().text, QStringLiteral("in alpha"));
    EXPECT_EQ(stored().last().text, QStringLiteral("Hello world"));
    EXPECT_TRUE(f.chatTexts(betaChat).isEmpty());
    Q_UNUSED(beta);
}

// A host slow to take the turn: the message the person sent is in the chat
// while it waits, not only once the host has answered.
TEST_F(LiveHostTurn, AMessageShowsInItsChatWhileTheHostIsSlowToTakeTheTurn)
{
    const QString gate = f.dir.file(QStringLiteral("start-gate"));
    connectWith(QStringLiteral(R"({"on": {"turn/start": {"before": [{"waitForFile": "%1"}]}}})").arg(gate).toUtf8());
    std::optional<QString> result;
    auto sending = [](CorvelModel *model, std::optional<QString> *out) -> QCoro::Task<void> {
        // Named first: g++ 12 destroys a temporary in a co_await operand twice.
        auto sending = model->sendChatLive(QStringLiteral("slow to start"), ChatSendOptions{});
        *out = co_await std::move(sending);
    }(f.model.get(), &result);
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(QStringLiteral("waiting ") + gate); }));
    ASSERT_TRUE(f.model->liveTurnStarting());
    ASSERT_EQ(f.model->chatMessages().size(), 1);
    EXPECT_EQ(f.model->chatMessages().first().text, QStringLiteral("slow to start"));

    writeFile(gate, "open");
    ASSERT_TRUE(spinEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, QString());
    pumpLiveUntil([&] { return !f.model->liveTurnId(); });
    EXPECT_EQ(stored().first().text, QStringLiteral("slow to start"));
    EXPECT_EQ(stored().last().text, QStringLiteral("Hello world"));
}

// The host restarts while a turn start waits on the keyring, and a second
// start begins on the new host: the first one's end, here a refused keyring
// prompt, does not take the second's starting mark with it, so a third send,
// a rewind or a plan switch is still held off until the second has started.
TEST_F(LiveHostTurn, AStartEndingAfterAHostRestartLeavesTheNextStartMarked)
{
    connectWith("{}");
    const auto sendInto = [](CorvelModel *model, QString text, std::optional<QString> *out) -> QCoro::Task<void> {
        try {
            auto sending = model->sendChatLive(text, ChatSendOptions{});
            *out = co_await std::move(sending);
        } catch (...) {
            *out = VudavUserMessage::describe(std::current_exception());
        }
    };
    const auto startHeld = [&](const QString &text, std::optional<QString> *out) {
        const qsizetype before = secrets->held.size();
        secrets->holding = true;
        sendInto(f.model.get(), text, out);
        ASSERT_TRUE(spinEventsUntil([&] { return secrets->held.size() > before && f.model->liveTurnStarting(); }));
        secrets->holding = false;
    };
    const auto answer = [&](qsizetype i, bool given) {
        secrets->held[i]->addResult(given);
        secrets->held[i]->finish();
    };

    std::optional<QString> first;
    startHeld(QStringLiteral("first"), &first);
    const qsizetype firstPrompt = secrets->held.size() - 1;
    wait(f.model->restartHostFresh());
    ASSERT_TRUE(f.model->runtimeConnected());

    std::optional<QString> second;
    startHeld(QStringLiteral("second"), &second);
    const qsizetype secondPrompt = secrets->held.size() - 1;
    answer(firstPrompt, false);
    ASSERT_TRUE(spinEventsUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(f.model->liveTurnStarting());
    EXPECT_TRUE(isError<LiveTurnError>(failureOf(f.model->beginLiveTurn(QStringLiteral("third"), {}, std::nullopt,
                                                                        std::nullopt, CancellationToken())),
                                       [](const LiveTurnError &e) { return e.kind() == LiveTurnError::Kind::alreadyStarting; }));

    answer(secondPrompt, true);
    ASSERT_TRUE(spinEventsUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, QString());
    pumpLiveUntil([&] { return !f.model->liveTurnId(); });
    EXPECT_FALSE(f.model->liveTurnStarting());
}

// Another chat's session on the host runs a turn of its own just as this
// chat's turn is starting: that turn is not taken for the one starting, so
// this chat's reply still lands here and nowhere else.
TEST_F(LiveHostTurn, AnotherChatsTurnSeenWhileThisChatsTurnStartsDoesNotTakeItsReply)
{
    const ProjectRecord beta = f.selectProjectWithChat(QStringLiteral("beta"));
    const Uuid betaChat = *f.model->activeChatID();
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->activeChatID(), chat);
    connectWith(R"({"on": {"turn/start": {"before": [
          {"notify": "turn/started", "params": {"sessionId": "s-beta", "turnId": "beta-turn"}},
          {"notify": "item/started", "params": {"sessionId": "s-beta", "item": {"itemId": "b1", "turnId": "beta-turn", "kind": "agentMessage"}}},
          {"notify": "item/delta", "params": {"sessionId": "s-beta", "itemId": "b1", "field": "text", "delta": "beta's words"}}]}}})");
    f.model->noteLoadedTaskSession(QStringLiteral("s-beta"), betaChat.text());

    EXPECT_EQ(send(QStringLiteral("hello")), QString());
    pumpLiveUntil([&] { return !f.model->liveTurnId(); });
    EXPECT_EQ(stored().first().text, QStringLiteral("hello"));
    EXPECT_EQ(stored().last().text, QStringLiteral("Hello world"));
    EXPECT_FALSE(f.chatTexts(betaChat).contains(QStringLiteral("Hello world")));
    Q_UNUSED(beta);
}

TEST_F(LiveHostTurn, AFloodOfDeltasWhileTheMainThreadIsBusyHoldsTheHostBackAndTheWholeReplyArrives)
{
    constexpr int deltas = 4000;
    // The flood starts when the test opens the gate: on a loaded machine the
    // send's own wait could otherwise take in the whole turn before the main
    // thread is made busy.
    const QString gate = f.dir.file(QStringLiteral("flood-gate"));
    connectWith(QStringLiteral(R"({"on": {"turn/start": {"after": [
        {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
        {"waitForFile": "%1"},
        {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "${i} "}, "repeat": 4000},
        {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]}}})")
                        .arg(gate)
                        .toUtf8());
    EXPECT_EQ(send(QStringLiteral("go")), QString());
    ASSERT_TRUE(f.model->liveTurnId());

    // The main thread takes nothing for a while (a long save, a large
    // render): the host fills the stream and the pipe, and waits.
    writeFile(gate, "open");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    pumpLiveUntil([&] { return !f.model->liveTurnId(); }, 120000);

    QString expected;
    for (int i = 0; i < deltas; ++i)
        expected += QString::number(i) + QLatin1Char(' ');
    EXPECT_EQ(f.model->liveTurnError(), std::nullopt);
    EXPECT_EQ(f.model->lastFeedLostTurnId(), std::nullopt);
    EXPECT_TRUE(f.model->runtimeConnected());
    ASSERT_EQ(stored().size(), 2);
    EXPECT_EQ(stored().last().text, expected);
}

TEST_F(LiveHostTurn, AFloodWhileAnEventWaitsForSecretsEndsTheTurnWithTheOverflowsWords)
{
    // The flood comes when the test steers the turn, once the keyring is locked.
    connectWith(R"({"on": {
        "turn/start": {"after": [
          {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}}]},
        "turn/steer": {"after": [
          {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "${i} "}, "repeat": 2000}]}}})");
    EXPECT_EQ(send(QStringLiteral("go")), QString());
    const QString turn = *f.model->liveTurnId();
    const QString session = *f.model->conversationStore()->thread(chat)->sessionId;

    secrets->locked = true;
    const quint64 host = *f.model->liveFeedHostGeneration();
    f.model->runtime()->steerTurn(session, turn, QStringLiteral("more")).waitForFinished();
    // The host is not held back while the feed waits for secrets: the stream
    // fills and ends; the feed sees it at its next look, on the model's clock.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->runtime()->eventStreamOverflowed(host).result(); }, 30000));
    ASSERT_TRUE(spinEventsUntil([&] {
        f.clock.advance(std::chrono::milliseconds(200));
        return !f.model->liveTurnId();
    }, 30000));

    EXPECT_FALSE(f.model->liveTurnId());
    EXPECT_EQ(f.model->liveTurnError(), CorvelModel::overflowText);
    EXPECT_EQ(f.model->lastFeedLostTurnId(), turn);
    EXPECT_EQ(stored().last().text, CorvelModel::overflowText);
    EXPECT_EQ(stored().last().author, QStringLiteral("Corvel (local)"));
    EXPECT_FALSE(f.model->runtimeConnected());
}
