// A message and the host's life around it: sent while the host starts, sent
// after the host died while idle, and a turn that outlives the application
// (a quit during it, a crash under it).

#include "model/LiveTestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "model/chats/ConversationErrors.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace corvel;
using namespace corvel::test;

namespace {

// A send left running while the test acts on the host.
struct RunningSend
{
    // Set only when the send returns. A live turn makes it an empty string, which differs from no
    // value: a send that threw leaves this unset, so comparing it with QString() also proves that
    // the send came back.
    std::optional<QString> reply;
    // Null unless the send threw. It is kept as a pointer so that the test can check the type of
    // the error later, outside the coroutine.
    std::exception_ptr failure;
    bool done = false;
};

// Runs until its first suspension when called, then goes on while the test spins events. The text
// is taken by value because the coroutine outlives the call, while the model and the result are
// references and must live until done is set.
QCoro::Task<void> sendInBackground(CorvelModel &model, QString text, RunningSend &out)
{
    try {
        ChatSendOptions options;
        options.parseSlash = true;
        auto sending = model.sendChat(text, std::move(options));
        out.reply = co_await std::move(sending);
    } catch (...) {
        // Catching here lets the line after the block run on both paths. If the exception left the
        // coroutine instead, done would stay false and a waiting test would only see its time run
        // out.
        out.failure = std::current_exception();
    }
    // Set last, so that a test which sees it true may read reply and failure.
    out.done = true;
}

// Starts a connect that the test does not wait for. It hands back no result, so the tests follow
// it through the model's state and the host's log.
QCoro::Task<void> connectLeftRunning(CorvelModel &model)
{
    auto connecting = model.refreshRuntimeModels();
    co_await std::move(connecting);
}

struct HostLifeSend : ::testing::Test
{
    HostLifeSend()
    {
        // A host held at its start must not time out under a loaded machine.
        f.model->runtime()->setRequestTimeout(30);
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        // Dereferenced without a check: selecting the project must have left a chat active. The id
        // is kept so that later checks read this chat whatever is active by then.
        chat = *f.model->activeChatID();
    }
    QString gate() const { return f.dir.file(QStringLiteral("gate")); }
    // A host that starts only when the test opens the gate, then takes the
    // further start steps.
    void slowHost(const QByteArray &thenSteps = {}, const QByteArray &rest = {})
    {
        // Both arguments are spliced in as raw JSON, so each must be empty or begin with its own
        // comma. With `, {"exit": 3}` as further steps, the start list becomes the wait for the
        // gate followed by that exit. The rest lands after the list, as further members of the
        // scenario object.
        f.scenario(R"({"start": [{"waitForFile": ")" + gate().toUtf8() + R"("})" + thenSteps + "]" + rest + "}");
    }
    void openGate() { writeFile(gate(), "open"); }
    QStringList stored() { return f.chatTexts(chat); }
    // True once the host process is up and has logged that it stands at this gate. The model's
    // connecting state alone would not show that the process got that far.
    bool hostWaiting() { return QFile::exists(f.record()) && f.hostLog().contains(QStringLiteral("waiting ") + gate()); }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
};

} // namespace

TEST_F(HostLifeSend, AMessageSentWhileTheHostStartsWaitsForItAndBecomesALiveTurn)
{
    slowHost();
    auto connecting = connectLeftRunning(*f.model);
    // The host has to be held at the gate before the message is sent. Otherwise the send could
    // find a finished connection and never have to wait.
    ASSERT_TRUE(spinEventsUntil([&] { return hostWaiting(); }, 20000));
    ASSERT_TRUE(f.model->runtimeConnecting());

    RunningSend sent;
    auto sending = sendInBackground(*f.model, QStringLiteral("hello while starting"), sent);
    // The message waits in its chat: nothing stored, no local answer.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->sendAwaitingHost() == chat; }, 10000));
    EXPECT_FALSE(sent.done);
    EXPECT_TRUE(stored().isEmpty());

    openGate();
    ASSERT_TRUE(spinEventsUntil([&] { return sent.done; }, 30000));
    ASSERT_FALSE(sent.failure);
    // Empty and not absent: the send ended without a local answer, and the reply comes through the
    // live turn instead.
    EXPECT_EQ(sent.reply, QString());
    EXPECT_FALSE(f.model->sendAwaitingHost());
    // Exactly one, so the waiting message was neither dropped nor sent a second time when the
    // connection came up.
    EXPECT_EQ(f.received(QStringLiteral("turn/start")), 1);
    // The end of the send is not the end of the turn. The rows are compared only after the turn id
    // is gone and both the message and the reply are stored.
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->liveTurnId() && stored().size() == 2; }, 20000))
            << stored().join(u'|').toStdString();
    EXPECT_EQ(stored(), (QStringList{ QStringLiteral("hello while starting"), QStringLiteral("Hello world") }));
    EXPECT_EQ(f.model->chatInflight(), 0);
}

TEST_F(HostLifeSend, AConnectThatFailsUnderAWaitingMessageSaysSoAndStoresNothing)
{
    struct Case
    {
        const char *name;
        // What the host does once the gate opens.
        QByteArray thenSteps;
        // Further members of the scenario object, with a leading comma, such as the reaction to
        // initialize.
        QByteArray rest;
    };
    // The two ways a connect fails here: the process ends before any handshake, or it lives and
    // answers initialize with an error. Both must look the same to the waiting message.
    const Case cases[] = {
        { "exits", R"(, {"exit": 3})", {} },
        { "refuses the handshake", {}, R"(, "on": {"initialize": {"error": {"code": -32000, "message": "not today"}}})" },
    };
    // The cases share one model, one gate path and one host log, so each round has to clear what
    // the round before left behind.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A gate still open from the previous case would let the next host run straight through,
        // and the message would have no start to wait for.
        QFile::remove(gate());
        slowHost(c.thenSteps, c.rest);
        auto connecting = connectLeftRunning(*f.model);
        ASSERT_TRUE(spinEventsUntil([&] { return hostWaiting(); }, 20000));
        RunningSend sent;
        auto sending = sendInBackground(*f.model, QStringLiteral("keep me"), sent);
        // The gate opens only after the message is known to be waiting, so the failure surely
        // falls under it and not ahead of it.
        ASSERT_TRUE(spinEventsUntil([&] { return f.model->sendAwaitingHost() == chat; }, 10000));
        openGate();
        ASSERT_TRUE(spinEventsUntil([&] { return sent.done; }, 30000));
        // Only the start of the description is compared, because the text inside the parentheses
        // depends on how the connect failed. If the send returned instead of throwing, its reply
        // is printed.
        EXPECT_TRUE(isError<ChatSendOriginError>(sent.failure, [](const ChatSendOriginError &e) {
            return e.kind() == ChatSendOriginError::Kind::hostDidNotConnect
                   && e.description().startsWith(QStringLiteral("Muse did not connect ("));
        })) << (sent.reply ? sent.reply->toStdString() : std::string("(threw)"));
        EXPECT_TRUE(stored().isEmpty()) << "neither the message nor a local answer is stored";
        EXPECT_FALSE(f.model->runtimeConnected());
        EXPECT_FALSE(f.model->sendAwaitingHost());
        EXPECT_EQ(f.model->chatInflight(), 0);
        // Blocks until the old connection is gone, so that the next case launches a host of its
        // own with its own scenario.
        f.model->runtime()->disconnect().waitForFinished();
        // Both cases wait at the same gate path, so a "waiting" line left from the first would
        // satisfy hostWaiting() before the second host had started.
        QFile::remove(f.record() + QStringLiteral(".log"));
    }
}

TEST_F(HostLifeSend, AnIdleHostThatDiesIsNoticedAndTheNextMessageStartsAnother)
{
    // Two hosts run in this test, and the record has to cover both of them: the count of two
    // initialize requests below depends on it.
    f.scenario(R"({"keepRecord": true})");
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    const qint64 pid = f.launched().value("pid", qint64(0));
    // Must stop the test when no pid was recorded: kill() with pid 0 signals every process in the
    // caller's own group, the test included.
    ASSERT_GT(pid, 0);
    // SIGKILL cannot be caught, so the host gets no chance to end its side in an orderly way.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // Noticed with no turn running: the model knows the host is gone.
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->runtimeConnected(); }, 20000));
    EXPECT_EQ(f.model->runtimeError(), CorvelModel::connectionClosedNotice);

    RunningSend sent;
    auto sending = sendInBackground(*f.model, QStringLiteral("are you there"), sent);
    ASSERT_TRUE(spinEventsUntil([&] { return sent.done; }, 30000));
    ASSERT_FALSE(sent.failure);
    EXPECT_EQ(sent.reply, QString());
    // One from the connect above and one from the host that the message started.
    EXPECT_EQ(f.received(QStringLiteral("initialize")), 2);
    EXPECT_EQ(f.received(QStringLiteral("turn/start")), 1);
    // The reply's row is stored when it starts and again with its text.
    EXPECT_TRUE(spinEventsUntil([&] { return stored().size() == 2 && stored().last() == QStringLiteral("Hello world"); }, 20000))
            << stored().join(u'|').toStdString();
}

namespace {

// A turn whose reply has begun and then holds until the test ends it.
const QByteArray kHeldReply = R"({"on": {"turn/start": {"afterInBackground": true, "after": [
    {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
    {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "r1", "turnId": "${turnId}", "kind": "agentMessage"}}},
    {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "r1", "field": "text", "delta": "Half a reply"}},
    {"sleep": 600}]}}})";

// Present in the preferences while a turn is live, and gone once a quit has settled the turn or
// the next launch has reported it.
const QString kTurnInFlightKey = QStringLiteral("corvel.liveTurnInFlight");

} // namespace

TEST_F(HostLifeSend, AQuitDuringAReplySaysSoInTheChatAndRaisesNothing)
{
    f.scenario(kHeldReply);
    f.connect();
    // The send returns an empty reply as soon as the turn is under way, although the host holds
    // the reply open for long after.
    ASSERT_FALSE(wait(f.model->sendChat(QStringLiteral("tell me"))).size());
    // Waits for the partial text, so that the quit falls in the middle of a reply and not before
    // it.
    ASSERT_TRUE(spinEventsUntil([&] { return stored().contains(QStringLiteral("Half a reply")); }, 20000));
    ASSERT_TRUE(f.model->liveTurnId());
    EXPECT_TRUE(f.model->preferences().contains(kTurnInFlightKey));

    // The flush comes before the host is shut down, as in a real quit. The end of the host that
    // follows must then not be taken for a lost connection.
    f.model->flushForQuit();
    EXPECT_TRUE(wait(f.model->shutdownRuntimeBounded(10)));
    // The checks below are mostly for things that must not appear. Spinning a little longer gives
    // late events from the host's end time to do their work first.
    spinEventsFor(50);
    EXPECT_FALSE(f.model->liveTurnId());
    const ChatMessage last = f.model->conversationStore()->thread(chat)->messages.last();
    EXPECT_EQ(last.text, CorvelModel::quitDuringTurnText);
    EXPECT_EQ(last.author, CorvelModel::offlineAuthor);
    EXPECT_EQ(stored().count(CorvelModel::lostText), 0) << "the host's end is not a lost connection";
    for (const AttentionItem &item : f.model->attentionLedger())
        EXPECT_NE(item.kind, AttentionItem::Kind::InterruptedWork) << item.title.toStdString();
    // Left in place, the key would still claim a running turn at the next launch.
    EXPECT_FALSE(f.model->preferences().contains(kTurnInFlightKey));
}

TEST_F(HostLifeSend, AQuitWhileTheHostIsTakingTheTurnSaysSoInTheChatAndNotAsAFailedSend)
{
    // The host takes the message and never answers it: the turn is still
    // starting when the person quits.
    f.scenario(R"({"on": {"turn/start": {"noReply": true, "after": []}}})");
    f.connect();
    RunningSend sent;
    // Sent in the background because the host never answers turn/start: waiting for the send here
    // would hold up the quit that is to interrupt it.
    auto sending = sendInBackground(*f.model, QStringLiteral("tell me"), sent);
    // Once the host has logged the request, the turn stands between its request and its answer.
    // The two assertions that follow confirm this from the model's side.
    ASSERT_TRUE(spinEventsUntil([&] { return f.received(QStringLiteral("turn/start")) == 1; }, 20000));
    ASSERT_TRUE(f.model->liveTurnStarting());
    ASSERT_FALSE(sent.done);

    const QString file = f.dir.file(QStringLiteral("conversations.json"));
    // Read as JSON, so that the file's escapes do not matter.
    const auto onDisk = [&] {
        // Parsing without exceptions turns an unreadable file into a discarded value, whose dump
        // holds none of the texts looked for. For a readable file, dump() writes characters such
        // as curly quotes as themselves and not as escapes.
        return QString::fromStdString(Json::parse(readFile(file).toStdString(), nullptr, false).dump());
    };
    // The file is read right after this call, with no events spun in between, so what it holds was
    // put there by the flush and not by a later write.
    f.model->flushForQuit();
    // What the quit saves is the message and what became of it.
    EXPECT_TRUE(onDisk().contains(QStringLiteral("tell me")));
    EXPECT_TRUE(onDisk().contains(CorvelModel::quitDuringTurnText));

    EXPECT_TRUE(wait(f.model->shutdownRuntimeBounded(10)));
    ASSERT_TRUE(spinEventsUntil([&] { return sent.done; }, 30000));
    // The request never got its answer, yet the send ends with an empty reply and no error, since
    // the quit has already said in the chat what happened.
    EXPECT_FALSE(sent.failure);
    EXPECT_EQ(sent.reply, QString());
    EXPECT_EQ(f.model->chatInflight(), 0);
    EXPECT_EQ(stored(), (QStringList{ QStringLiteral("tell me"), CorvelModel::quitDuringTurnText }));
    // Its latest reply, Corvel's own, offers the message again after the relaunch.
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->messages.last().author, CorvelModel::offlineAuthor);
    for (const AttentionItem &item : f.model->attentionLedger())
        EXPECT_NE(item.kind, AttentionItem::Kind::InterruptedWork) << item.title.toStdString();
    // Writes out anything the shutdown may have added to the chat, so that the check of the file
    // covers it as well.
    f.model->conversationStore()->flush();
    EXPECT_FALSE(onDisk().contains(QStringLiteral("Live send failed"))) << onDisk().toStdString();
}

TEST_F(HostLifeSend, AReplyCutOffWhenCorvelStoppedIsMarkedInItsChatAndOnHomeAtTheNextLaunch)
{
    // A host's working folder outlives a Corvel that stops without its quit.
    OwnPrivateTemp temp;
    f.scenario(kHeldReply);
    f.connect();
    ASSERT_FALSE(wait(f.model->sendChat(QStringLiteral("tell me"))).size());
    ASSERT_TRUE(spinEventsUntil([&] { return stored().contains(QStringLiteral("Half a reply")); }, 20000));
    // Corvel stops without its quit: nothing of the turn is settled.
    f.model->conversationStore()->flush();
    // Drops the model without flushForQuit(). The directory, the preferences and the clock stay
    // with the fixture for the launches below, which must go through their own model and not
    // f.model.
    f.releaseModel();

    // Builds a new model on the same directory and preferences, as a relaunch would. It is
    // returned only after reload() has finished, so that the stored chats can be read at once.
    const auto launch = [&] {
        auto model = std::make_unique<CorvelModel>(ModelFixture::storesIn(f.dir.path(), f.clock),
                                                   ModelFixture::inMemoryEnvironment(f.prefs.get(), f.clock));
        model->setStoreDirectory(f.dir.path());
        wait(model->reload());
        return model;
    };
    const auto texts = [&](CorvelModel &model) {
        QStringList out;
        const auto thread = model.conversationStore()->thread(chat);
        for (const ChatMessage &m : thread->messages)
            out << m.text.toString();
        return out;
    };
    {
        // This model lives only inside the block, so it is gone before the next launch opens the
        // same directory.
        const auto relaunched = launch();
        const QList<ChatMessage> messages = relaunched->conversationStore()->thread(chat)->messages;
        ASSERT_EQ(texts(*relaunched),
                  (QStringList{ QStringLiteral("tell me"), QStringLiteral("Half a reply"), CorvelModel::cutByStopText }));
        EXPECT_EQ(messages.last().author, CorvelModel::offlineAuthor);
        // Stops the test on an empty ledger, on which last() would not be valid.
        ASSERT_FALSE(relaunched->attentionLedger().isEmpty());
        const AttentionItem item = relaunched->attentionLedger().last();
        EXPECT_EQ(item.kind, AttentionItem::Kind::InterruptedWork);
        EXPECT_EQ(item.threadID, chat);
        EXPECT_EQ(item.projectID, project.id);
        // The reason stands in parentheses before the colon and the message in quotes after it,
        // the shape that attentionHeadline() splits into a heading and a detail.
        EXPECT_EQ(item.title, QStringLiteral("Turn interrupted (Corvel stopped): \u201Ctell me\u201D"));
        EXPECT_FALSE(f.prefs->contains(kTurnInFlightKey));
        // The next launch reads the chat from disk. Without this flush the note might not be
        // there, and its count of one would prove nothing about telling it once.
        relaunched->conversationStore()->flush();
    }
    // Told once: the launch after that adds nothing.
    const auto again = launch();
    EXPECT_EQ(texts(*again).count(CorvelModel::cutByStopText), 1);
    EXPECT_EQ(again->attentionLedger().size(), 1);
}

TEST(TurnCheckpoint, ATurnTakesACheckpointOnlyWhenTheProjectChangedSinceTheLastOne)
{
    LiveFixture f;
    const QString repo = f.dir.file(QStringLiteral("repo"));
    initRepository(repo);
    writeFile(repo + QStringLiteral("/a.txt"), "one\n");
    // The first turn then starts from a repository with a commit and no pending change, and still
    // takes a checkpoint because there is none before it.
    commitAll(repo, QStringLiteral("first"));
    const ProjectRecord project = await(f.model->store()->addProject(QStringLiteral("repo"), repo));
    f.loadProjects();
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    // Returns only when the turn has ended, so that the next step's change falls between two turns
    // and never inside one.
    const auto turn = [&](const QString &text) {
        EXPECT_EQ(wait(f.model->sendChat(text)), QString());
        EXPECT_TRUE(spinEventsUntil([&] { return !f.model->liveTurnId(); }, 20000));
    };
    const auto checkpoints = [&] { return await(f.model->checkpointStore()->checkpoints(project.id)); };

    struct Step
    {
        const char *name;
        std::function<void()> change; // what happens to the project before the turn
        qsizetype checkpoints;        // how many there are after it
        bool notice;                  // the turn says none was needed
    };
    // The steps build on each other and each count is a running total, so their order matters: the
    // edit takes it from 1 to 2, and the unchanged turn after it stays at 2 with a notice. That
    // turn still has an uncommitted edit, so the comparison is with the last checkpoint and not
    // with the last commit. A changed file mode counts as a change, and so does a commit that
    // leaves the files as they were.
    const Step steps[] = {
        { "the first turn", [] {}, 1, false },
        { "nothing changed", [] {}, 1, true },
        { "a file edited", [&] { writeFile(repo + QStringLiteral("/a.txt"), "two\n"); }, 2, false },
        { "still edited, nothing more", [] {}, 2, true },
        { "made executable", [&] { QFile::setPermissions(repo + QStringLiteral("/a.txt"), QFile::permissions(repo + QStringLiteral("/a.txt")) | QFileDevice::ExeOwner); }, 3, false },
        { "a new file", [&] { writeFile(repo + QStringLiteral("/b.txt"), "new\n"); }, 4, false },
        { "committed as it stands", [&] { commitAll(repo, QStringLiteral("second")); }, 5, false },
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        turn(QString::fromLatin1(step.name));
        EXPECT_EQ(checkpoints().size(), step.checkpoints);
        // The notice belongs to the latest turn only: the second step sets it, and the third,
        // which takes a checkpoint, must find it cleared.
        EXPECT_EQ(f.model->checkpointNotice().has_value(), step.notice);
        if (step.notice) {
            EXPECT_EQ(f.model->checkpointNotice(),
                      QStringLiteral("No checkpoint needed before this turn: nothing changed since \u201Cbefore turn\u201D."));
        }
        // A checkpoint that failed would also leave the count as it was. This tells "none needed"
        // from "could not be taken".
        EXPECT_FALSE(f.model->checkpointError()) << f.model->checkpointError().value_or(QString()).toStdString();
    }
}

TEST(InterruptedWork, ATurnThatGoesThroughInAChatTakesThatChatsInterruptionsOffHome)
{
    LiveFixture f;
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid here = *f.model->activeChatID();
    // No chat exists under this id. The ledger entry only has to carry an id other than the active
    // chat's.
    const Uuid elsewhere = Uuid::create();
    const auto interrupted = [&](std::optional<Uuid> thread, const char *title) {
        return AttentionItem{ Uuid::create(), AttentionItem::Kind::InterruptedWork, project.id, thread, std::nullopt,
                              QString::fromLatin1(title) };
    };
    f.model->appendAttentionItem(interrupted(here, "here, lost"), false);
    f.model->appendAttentionItem(interrupted(here, "here, restarted"), false);
    f.model->appendAttentionItem(interrupted(elsewhere, "another chat"), false);
    f.model->appendAttentionItem(interrupted(std::nullopt, "no chat"), false);

    // A turn that fails leaves them; one that goes through takes this chat's.
    f.model->setLiveTurnOrigin(TaskIdentity{ project.id, here, QStringLiteral("s1") });
    // No host runs in this test. The origin and the id are set by hand, and the turn is then
    // settled under the same id.
    f.model->setLiveTurnId(QStringLiteral("t1"));
    f.model->settleLiveTurn(QStringLiteral("t1"), QStringLiteral("failed"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(f.model->attentionLedger().size(), 5) << "four and the failure";
    // The failed turn is over, so a second one is set up in the same chat, this time to go
    // through.
    f.model->setLiveTurnOrigin(TaskIdentity{ project.id, here, QStringLiteral("s1") });
    f.model->setLiveTurnId(QStringLiteral("t2"));
    f.model->settleLiveTurn(QStringLiteral("t2"), QStringLiteral("completed"), std::nullopt, std::nullopt, std::nullopt);
    QStringList left;
    for (const AttentionItem &item : f.model->attentionLedger())
        if (item.kind == AttentionItem::Kind::InterruptedWork)
            left << item.title;
    // Both entries of this chat are gone. The entry of the other chat and the one without a chat
    // stay, in their order.
    EXPECT_EQ(left, (QStringList{ QStringLiteral("another chat"), QStringLiteral("no chat") }));
}

TEST(InterruptedWork, AHeadlineSaysItsKindOnce)
{
    struct Case
    {
        const char *heading;
        const char *title;
        const char *shownHeading;
        const char *shownDetail;
    };
    // A title that begins with its heading is split at the colon, and a reason in parentheses
    // moves up: "Turn interrupted (connection lost)" over the quoted "go". A title that begins
    // otherwise stays whole under its heading, as "lint" does. So does one with nothing after the
    // heading or the colon, which keeps the detail from being empty.
    const Case cases[] = {
        { "Turn interrupted", "Turn interrupted (connection lost): \u201Cgo\u201D", "Turn interrupted (connection lost)", "\u201Cgo\u201D" },
        { "Turn interrupted", "Turn interrupted: \u201Cgo\u201D", "Turn interrupted", "\u201Cgo\u201D" },
        { "Turn interrupted", "Turn stopped (host restarted): \u201Cgo\u201D", "Turn interrupted", "Turn stopped (host restarted): \u201Cgo\u201D" },
        { "Check failed", "lint", "Check failed", "lint" },
        { "Turn interrupted", "Turn interrupted", "Turn interrupted", "Turn interrupted" },
        { "Turn interrupted", "Turn interrupted: ", "Turn interrupted", "Turn interrupted: " },
    };
    for (const Case &c : cases) {
        const auto [heading, detail] =
                CorvelModel::attentionHeadline(QString::fromUtf8(c.heading), QString::fromUtf8(c.title));
        EXPECT_EQ(heading, QString::fromUtf8(c.shownHeading)) << c.title;
        EXPECT_EQ(detail, QString::fromUtf8(c.shownDetail)) << c.title;
    }
}
