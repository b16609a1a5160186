/*
 * Drives plan mode against a scripted fake host: restarting it with read-only flags, capturing a
 * planning turn's reply as the pending plan, approving that plan and recording how its execution
 * turn ended. An approved plan passes from pendingPlan to a hand-off, then to an execution
 * receipt, and at last into the state of its task. The review marker, hand-off and receipt each
 * have a JSON file in the data directory, so model and disk are checked together. A host keeps the
 * scenario it started with, so a scenario must be written before the launch it is meant for.
 */
#include "model/LiveTestSupport.h"
#include "support/TestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "core/store/ObjectiveStore.h"
#include "model/errors/WorkErrors.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Lets `task` run on while the test goes on; `finished` turns true once it ends.
QCoro::Task<void> noteWhenDone(QCoro::Task<void> task, bool *finished)
{
    // If the task throws, the flag stays false and the caller's wait runs into its timeout. The
    // flag is held by pointer, so it has to be declared before the returned task and outlive it.
    co_await std::move(task);
    *finished = true;
}

// A send as the composer makes it, its outcome left to the model's fields.
QCoro::Task<void> sendAsComposer(CorvelModel &model, QString text)
{
    // A refused send counts as ended too: with the exception swallowed here, noteWhenDone still
    // sets its flag and the test goes on to look at the model.
    try {
        auto sending = model.sendChat(std::move(text));
        co_await std::move(sending);
    } catch (...) {
    }
}

// The result of spinEventsUntil is dropped, so a timeout is not reported here. Callers must assert
// the awaited condition, or something that follows from it, after the call.
void pumpPlanUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    spinEventsUntil(done, timeoutMs);
}

// Reads the arguments the fake host recorded for its latest launch. Both flags are required: a
// host started with --disable-shell alone counts as unrestricted.
bool launchedRestricted(const Json &launched)
{
    QStringList argv;
    for (const auto &a : launched["argv"])
        argv.append(QString::fromStdString(a.get<std::string>()));
    return argv.contains(QStringLiteral("--disable-write")) && argv.contains(QStringLiteral("--disable-shell"));
}

// Gives the permission bits without the file type, so a regular file of mode 0100600 yields 0600.
// A path that cannot be read by stat gives 0, which matches none of the modes the tests expect.
unsigned planFileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Parsing throws on text that is not JSON, which fails the test. Tests that plant an undecodable
// file therefore compare its bytes through readFile instead.
Json planFileJson(const QString &path)
{
    return Json::parse(readFile(path).toStdString());
}

// A selected project with its chat, on a fake host the test scripts.
struct PlanHost : ::testing::Test
{
    // The constructor stops short of connecting. A test can first change settings, the keyring or
    // the stored objectives, and then pick the scenario its host is to start with; some tests need
    // no host at all.
    PlanHost()
    {
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
        // Always readable, under one epoch, so live events pass the secure intake at once.
        f.model->setSecretRedaction(secrets);
    }
    void connectWith(const QByteArray &scenario)
    {
        // The scenario goes first, since the host launched by connect reads it at its start. The
        // ASSERT lines below leave only this helper when they fail, not the test that called it.
        f.scenario(scenario);
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
        // The version check a host starts on going live is not awaited; its
        // notice about the CLI's version must not land on a switch's own.
        ASSERT_TRUE(spinEventsUntil([&] { return f.model->cliVersionLine().has_value(); }));
    }
    void switchTo(bool on)
    {
        // A refused switch does not throw: its reason ends up in planModeError and the wait
        // returns as usual, so callers check the mode or the error themselves. Whatever the
        // outcome, planSwitching must be false again by the time the task ends.
        wait(f.model->switchPlanMode(on));
        EXPECT_FALSE(f.model->planSwitching());
    }
    // On a recording host in plan mode, a planning turn's reply under review.
    void planUnderReview()
    {
        // Approval replaces the planning host with another one, and the tests then count
        // turn/start requests over both. That needs a record that outlives a single host, hence
        // keepRecord.
        connectWith(R"({"keepRecord": true})");
        switchTo(true);
        wait(f.model->sendChatLive(u"plan the tidy"_qs, ChatSendOptions{}));
        pumpPlanUntil([&] { return f.model->pendingPlan().has_value(); });
        // This leaves only the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE before they
        // dereference pendingPlan.
        ASSERT_TRUE(f.model->pendingPlan());
    }
    // Sessions the current host generation has loaded, chat by chat.
    void loaded(const QList<std::pair<Uuid, QString>> &sessions)
    {
        // Sessions are noted for one host generation, so this runs after connecting, and again
        // when a later host has taken over and a test wants a session on that one.
        f.model->setTaskSessionsGeneration(f.model->runtimeGeneration());
        for (const auto &[thread, session] : sessions)
            f.model->noteLoadedTaskSession(session, thread.text());
    }
    // The same directory is handed to a second model in the tests that imitate a relaunch, so
    // these paths serve both models.
    QString dataFile(const char *name) const { return f.data->path() + QLatin1Char('/') + QLatin1String(name); }
    // The chat's stored messages, as a list of their own. A loop straight
    // over thread(chat)->messages would walk a member of a temporary that is
    // already gone, and detaching that dead list drops a reference the store
    // and the model's visible rows still share.
    QList<ChatMessage> storedMessages() const
    {
        // The optional is kept in a named variable while its messages are copied out. A chat the
        // store does not hold gives an empty list.
        const auto thread = f.model->conversationStore()->thread(chat);
        return thread ? thread->messages : QList<ChatMessage>();
    }
    // Identifies the host process launched last: an equal pid before and after an action shows
    // that nothing was restarted, a different one that a new host took over.
    qint64 hostPid() const { return f.launched()["pid"].get<qint64>(); }
    // Reads the store by id instead of the model's list, so it works whichever project is
    // selected. The result is dereferenced at once, so the objective must exist.
    Objective objective(const Uuid &id) { return *awaitFuture(f.model->objectiveStore()->objective(id)); }
    Uuid queuedObjective(const QString &plan)
    {
        // Names the project explicitly, unlike a draft that relies on the selection, so the task
        // lands in alpha even if another project is open.
        const Objective o = wait(f.model->draftObjective(QStringLiteral("Tidy"), QStringLiteral("tidy it"), project.id,
                                                         CommandOrigin::Toolbar, Uuid::create()));
        // The store refuses illegal jumps, so the draft is walked through every state of the
        // approval chain: Planning, AwaitingPlanApproval, then Queued. No host is needed for this,
        // which lets tests prepare a task before connecting.
        for (const ObjectiveState s : CorvelModel::planApprovalChain(ObjectiveState::Draft))
            wait(f.model->transitionObjective(o.id, s, CommandOrigin::Toolbar, Uuid::create()));
        wait(f.model->setObjectivePlan(o.id, plan, CommandOrigin::Toolbar, Uuid::create()));
        return o.id;
    }
    ApprovedPlanHandoff handoffFor(const Uuid &objectiveID, std::optional<QString> plan = QStringLiteral("1. tidy"))
    {
        // Each call makes a new hand-off id, so two calls give distinct hand-offs even for the
        // same objective. They still produce the same execution prompt, because the title is
        // fixed.
        return ApprovedPlanHandoff{ Uuid::create(), project.id.text(), chat, objectiveID, QStringLiteral("Tidy"),
                                    ApprovedPlanHandoff::Stage::readyToRetry, f.clock.now(), plan };
    }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
    // Shared with the model, so a test can fill in pairs after the constructor has handed the
    // object over and the model will see them.
    std::shared_ptr<FakeSavedSecrets> secrets = std::make_shared<FakeSavedSecrets>();
};

} // namespace

// --- Rules ---------------------------------------------------------------------------------------

TEST(PlanRules, TitlesComeFromTheFirstSpecificHeadingElseTheRequest)
{
    struct Case
    {
        QString plan;
        QString request;
        QString title;
    };
    const QString longLine(200, QLatin1Char('x'));
    // The first heading alone decides. "# Plan" is too general, so the title falls to the
    // request's first line although "## Tidy the parser" follows; "# Goal" before "# Later"
    // behaves alike, and the match ignores case. Indentation and closing hashes are stripped from
    // a usable heading. From the request comes the first line that is not empty, with its padding
    // kept, cut from 200 characters to 80 in the long case, or "Untitled" when there is none.
    const std::vector<Case> cases = {
        { u"# Plan\n## Tidy the parser\nsteps"_qs, u"first line\nsecond"_qs, u"first line"_qs },
        { u"intro\n  ### Tidy the parser ##  \nmore"_qs, u"req"_qs, u"Tidy the parser"_qs },
        { u"# IMPLEMENTATION PLAN"_qs, u"\n\nreq line"_qs, u"req line"_qs },
        { u"#   \nbody"_qs, u"  padded  "_qs, u"  padded  "_qs },
        { u"no headings"_qs, QString(), u"Untitled"_qs },
        { u"plain"_qs, longLine, QString(80, QLatin1Char('x')) },
        { u"  # Goal\n# Later"_qs, u"r"_qs, u"r"_qs },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan.toStdString());
        EXPECT_EQ(CorvelModel::planTitle(c.plan, c.request), c.title);
    }
}

TEST(PlanRules, ArgumentsPreambleChainsAndPrompt)
{
    ModelFixture f;
    const QString w = QStringLiteral("--disable-write");
    const QString sh = QStringLiteral("--disable-shell");
    const QStringList base{ QStringLiteral("serve"), sh };
    // The base already holds the shell flag, so only the write flag is appended and no argument
    // appears twice.
    EXPECT_EQ(f.model->planArguments(base, true), (QStringList{ QStringLiteral("serve"), sh, w }));
    // Turning plan mode off strips nothing: a flag that came with the base arguments belongs to
    // the settings and stays.
    EXPECT_EQ(f.model->planArguments(base, false), base);
    EXPECT_FALSE(CorvelModel::restrictsHost(base));
    // The flags are given in the opposite order here; only the presence of both matters.
    EXPECT_TRUE(CorvelModel::restrictsHost({ w, sh }));

    // Sizes are UTF-8 byte counts, so any edit to the preamble that changes its length shows up
    // here and in the turn length below.
    EXPECT_EQ(CorvelModel::planPreamble.toUtf8().size(), 462);
    const QString turn = CorvelModel::planTurnText(QStringLiteral("fix it"));
    // 478 is the 462-byte preamble plus the 16 bytes of "\n\nUser request:\n"; the 6 are the bytes
    // of "fix it".
    EXPECT_EQ(turn.toUtf8().size(), 478 + 6);
    EXPECT_TRUE(turn.endsWith(QStringLiteral("\n\nUser request:\nfix it")));

    using S = ObjectiveState;
    // The chain lists the states still to be entered on the way to Queued, without the current
    // one. From ChangesRequested that is a single step, and a running task has no way to approval,
    // so its chain is empty.
    EXPECT_EQ(CorvelModel::planApprovalChain(S::Draft), (QList<S>{ S::Planning, S::AwaitingPlanApproval, S::Queued }));
    EXPECT_EQ(CorvelModel::planApprovalChain(S::ChangesRequested), (QList<S>{ S::Queued }));
    EXPECT_TRUE(CorvelModel::planApprovalChain(S::Running).isEmpty());

    ApprovedPlanHandoff h;
    h.title = QStringLiteral("Tidy");
    // The plan goes in exactly as written: its leading spaces and final newline survive into the
    // prompt.
    EXPECT_EQ(CorvelModel::executionPrompt(h, QStringLiteral("  1. a\n")),
              QStringLiteral("Execute the approved plan for \u201CTidy\u201D step by step.\n\nApproved plan:\n  1. a\n"));

    // Only a recognised final status, in any letter case, makes an agent inactive: b, d and f drop
    // out. An empty status and the word "unknown" both count as still active, so a host switch is
    // held back when an agent's state is in doubt.
    f.model->setObservedAgents({ { u"a"_qs, {}, u"running"_qs, {}, {} }, { u"b"_qs, {}, u"Completed"_qs, {}, {} },
                                 { u"c"_qs, {}, QString(), {}, {} }, { u"d"_qs, {}, u"CANCELED"_qs, {}, {} },
                                 { u"e"_qs, {}, u"unknown"_qs, {}, {} }, { u"f"_qs, {}, u"Stopped"_qs, {}, {} } });
    QStringList active;
    for (const ObservedAgent &agent : f.model->activeObservedAgents())
        active.append(agent.id);
    EXPECT_EQ(active, (QStringList{ u"a"_qs, u"c"_qs, u"e"_qs }));
}

// --- The host switch -----------------------------------------------------------------------------

TEST_F(PlanHost, TheHostRunsWithBothReadOnlyFlagsExactlyWhilePlanModeIsOn)
{
    connectWith("{}");
    EXPECT_FALSE(launchedRestricted(f.launched()));
    switchTo(true);
    EXPECT_TRUE(f.model->planMode());
    EXPECT_TRUE(f.model->hostRestricted());
    EXPECT_FALSE(f.model->planModeError());
    EXPECT_TRUE(launchedRestricted(f.launched()));
    // Kept to compare against: a repeated switch must leave this very process running, while
    // leaving plan mode must replace it, since a host gets its flags on the command line.
    const qint64 planning = hostPid();

    switchTo(true);
    EXPECT_EQ(hostPid(), planning);

    switchTo(false);
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(f.model->hostRestricted());
    EXPECT_FALSE(launchedRestricted(f.launched()));
    EXPECT_NE(hostPid(), planning);
    EXPECT_TRUE(f.model->runtimeConnected());
}

TEST_F(PlanHost, SettingsThatAlreadyRestrictTheHostMakeTheSwitchRestartNothing)
{
    // Both settings are in place before the host is launched, so it is restricted from the start.
    // Entering and leaving plan mode then asks for the same arguments each time, and the process
    // stays.
    f.model->setServeDisableShell(true);
    f.model->setServeDisableWrite(true);
    connectWith("{}");
    const qint64 pid = hostPid();
    switchTo(true);
    EXPECT_TRUE(f.model->planMode());
    switchTo(false);
    EXPECT_FALSE(f.model->planMode());
    // The mode is off but the restriction is not, because it comes from the settings. Code that
    // needs to know whether the host can write has to ask hostRestricted, not planMode.
    EXPECT_TRUE(f.model->hostRestricted());
    EXPECT_EQ(hostPid(), pid);
}

TEST_F(PlanHost, RefusalsLeaveTheModeTheHostAndTheFlagAlone)
{
    struct Case
    {
        const char *name;
        std::function<void(CorvelModel &)> arrange;
        QString error;
    };
    const std::vector<Case> cases = {
        { "memory-only", [](CorvelModel &m) { m.setServeMemoryOnlySessions(true); },
          u"Plan mode needs durable sessions — turn off “Memory-only sessions” in Settings → Runtime first."_qs },
        { "starting turn", [](CorvelModel &m) { m.setLiveTurnStarting(true); },
          u"A turn is starting — switch plan mode once it is running or done."_qs },
        { "session starting",
          [](CorvelModel &m) {
              // The entry's future is default-constructed and never delivers a session; the
              // presence of an entry is enough to refuse the switch.
              m.setLiveSessionTasks({ { u"k"_qs, LiveSessionTask{ TaskHandle::create(), QFuture<LiveSessionResolution>() } } });
          },
          u"A session is still starting — try again in a moment."_qs },
        { "one agent", [](CorvelModel &m) { m.setObservedAgents({ { u"a"_qs, {}, u"running"_qs, {}, {} } }); },
          u"Stop 1 running child agent first — a host switch would orphan it."_qs },
        { "two agents",
          [](CorvelModel &m) {
              // Of the three agents, "running" and the one without a status are counted while
              // "DONE" is finished, hence the 2 and the plural wording in the expected message.
              m.setObservedAgents({ { u"a"_qs, {}, u"running"_qs, {}, {} }, { u"b"_qs, {}, QString(), {}, {} },
                                    { u"c"_qs, {}, u"DONE"_qs, {}, {} } });
          },
          u"Stop 2 running child agents first — a host switch would orphan them."_qs },
    };
    connectWith("{}");
    // One host serves all cases. Since every case must be refused before anything is relaunched,
    // the pid taken here holds for the whole loop.
    const qint64 pid = hostPid();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*f.model);
        switchTo(true);
        EXPECT_EQ(f.model->planModeError(), c.error);
        EXPECT_FALSE(f.model->planMode());
        EXPECT_EQ(hostPid(), pid);
        // All the blockers are undone after each case, whichever one it set, so the next case is
        // refused for its own reason and the switch after the loop can succeed.
        f.model->setServeMemoryOnlySessions(false);
        f.model->setLiveTurnStarting(false);
        f.model->setLiveSessionTasks({});
        f.model->setObservedAgents({});
    }

    // Memory-only sessions do not stand in the way of leaving plan mode.
    switchTo(true);
    // Set only once plan mode is on, since the first case showed that entering with this setting
    // is refused.
    f.model->setServeMemoryOnlySessions(true);
    switchTo(false);
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(f.model->planModeError());

    // The runtime is disconnected directly and the model's own flag is then cleared by hand, so
    // the next switch meets a model that knows it has no host.
    f.model->runtime()->disconnect().waitForFinished();
    f.model->setRuntimeConnected(false);
    switchTo(true);
    EXPECT_EQ(f.model->planModeError(), u"Connect the runtime first — plan mode needs a live host."_qs);
}

TEST_F(PlanHost, TheVisibleAndOtherChatsSessionsAreResumedOnTheNewHost)
{
    // The sessions cover the cases of a resume: s-vis and s-a have turns, s-b is known without a
    // turn count, s-new has a count of zero, and s-gone, noted below, is unknown to the host.
    connectWith(R"({"knownSessions": {"s-vis": {"turnCount": 3}, "s-a": {"turnCount": 1}, "s-b": {}, "s-new": {"turnCount": 0}}})");
    const QString key = project.id.text();
    const Uuid a = f.model->conversationStore()->newThread(key).id;
    const Uuid b = f.model->conversationStore()->newThread(key).id;
    const Uuid gone = f.model->conversationStore()->newThread(key).id;
    const Uuid fresh = f.model->conversationStore()->newThread(key).id;
    loaded({ { chat, u"s-vis"_qs }, { a, u"s-a"_qs }, { b, u"s-b"_qs }, { gone, u"s-gone"_qs }, { fresh, u"s-new"_qs } });
    f.model->setAppliedSessionPrefs({ { u"s-vis"_qs, u"old"_qs } });

    switchTo(true);
    EXPECT_TRUE(f.model->planMode());
    // Two other chats lose their session but only one is counted. The unknown s-gone may have held
    // a conversation, so it is reported; s-new never had a turn, so nothing is lost and it is
    // dropped silently. A session without a turn count is not taken for an unused one, and s-b is
    // kept.
    EXPECT_EQ(f.model->chatNotice(), u"Plan host switched. 1 other chat session is reset, and starts fresh on the next send."_qs);
    EXPECT_EQ(f.model->loadedTaskSession(chat.text()), u"s-vis"_qs);
    EXPECT_EQ(f.model->loadedTaskSession(a.text()), u"s-a"_qs);
    EXPECT_EQ(f.model->loadedTaskSession(b.text()), u"s-b"_qs);
    EXPECT_FALSE(f.model->loadedTaskSession(gone.text()));
    EXPECT_FALSE(f.model->loadedTaskSession(fresh.text()));
    // Preferences applied on the old host say nothing about the new one, so the old signature must
    // not survive the switch; otherwise the session would look up to date without having been told
    // its settings.
    EXPECT_NE(f.model->appliedSessionPrefs().value(u"s-vis"_qs), u"old"_qs);
    // One resume for each of the five noted sessions, including the two that end up dropped: the
    // host's answer decides what becomes of them.
    EXPECT_EQ(f.received(u"session/resume"_qs), 5);
}

// The host switch takes a while; a chat opened meanwhile is not the one whose
// session is resumed: that session keeps its own chat's settings, and never
// takes the approval mode or model of the chat now on screen.
TEST_F(PlanHost, AChatOpenedWhileTheHostSwitchesLendsTheResumedSessionNoneOfItsSettings)
{
    connectWith(R"({"knownSessions": {"s-vis": {"turnCount": 3}}})");
    f.model->setChatApprovalMode(u"promptUnmatched"_qs);
    // Beta gets a different approval mode and a model of its own, so any setting that leaks into
    // alpha's session can be recognised. Alpha is then selected again, which makes its chat the
    // visible one when the switch starts.
    const ProjectRecord beta = f.selectProjectWithChat(u"beta"_qs);
    const Uuid betaChat = *f.model->activeChatID();
    f.model->setChatApprovalMode(u"allowAll"_qs);
    f.model->setPreferredModelID(u"muse-small"_qs);
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->activeChatID(), chat);
    loaded({ { chat, u"s-vis"_qs } });

    // The new host holds the visible session's resume until the test opens the gate.
    const QString gate = f.dir.file(u"resume-gate"_qs);
    // Written while the first host is already running, so it takes effect for the one the switch
    // launches.
    f.scenario(QStringLiteral(R"({"knownSessions": {"s-vis": {"turnCount": 3}},
        "on": {"session/resume": {"before": [{"waitForFile": "%1"}]}}})").arg(gate).toUtf8());
    bool done = false;
    auto switching = noteWhenDone(f.model->switchPlanMode(true), &done);
    // The log line proves that the new host has received the resume and is holding it. Only then
    // is beta opened, which places the change of chat in the middle of the switch.
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(u"waiting "_qs + gate); }));
    wait(f.model->select(beta.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->activeChatID(), betaChat);
    writeFile(gate, "open");
    ASSERT_TRUE(spinEventsUntil([&] { return done; }));
    EXPECT_TRUE(f.model->planMode());

    int modes = 0;
    for (const Json &params : f.requests(u"session/setApprovalMode"_qs))
        if (params.value("sessionId", std::string()) == "s-vis") {
            ++modes;
            EXPECT_EQ(params.value("mode", std::string()), "promptUnmatched");
        }
    // Exactly one mode request for the session; without this count the loop above would also pass
    // if none had been sent.
    EXPECT_EQ(modes, 1);
    // Only beta's chat was given a preferred model, so no setModel may name alpha's session.
    for (const Json &params : f.requests(u"session/setModel"_qs))
        EXPECT_NE(params.value("sessionId", std::string()), "s-vis") << params.dump();
}

// A host restart while the switch waits on its new host (the person pressed
// Reconnect) owns the host from then on: the switch ends without rolling
// back onto the restarted host or saying the host refused anything, and the
// flag never shows no switch while one still runs.
TEST_F(PlanHost, AHostRestartedDuringTheSwitchEndsItWithoutARollback)
{
    connectWith(R"({"knownSessions": {"s-vis": {"turnCount": 3}}})");
    loaded({ { chat, u"s-vis"_qs } });
    // Makes the next host launched hold its session/resume until the given gate file exists.
    // Separate gates for the switch and the restart give separate log lines, so the test can tell
    // which host is waiting.
    const auto heldResume = [&](const QString &gate) {
        f.scenario(QStringLiteral(R"({"knownSessions": {"s-vis": {"turnCount": 3}},
            "on": {"session/resume": {"before": [{"waitForFile": "%1"}]}}})").arg(gate).toUtf8());
    };
    const QString switchGate = f.dir.file(u"switch-gate"_qs);
    const QString restartGate = f.dir.file(u"restart-gate"_qs);
    heldResume(switchGate);
    bool switched = false;
    auto switching = noteWhenDone(f.model->switchPlanMode(true), &switched);
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(u"waiting "_qs + switchGate); }));

    // The switch's host is already up and stays blocked on its own gate, which is never opened.
    // This scenario is for the host that the reconnect launches.
    heldResume(restartGate);
    bool reconnected = false;
    auto reconnecting = noteWhenDone(f.model->reconnectRuntime(), &reconnected);
    // Whatever still waits on the restarted host holds there.
    ASSERT_TRUE(spinEventsUntil(
            [&] { return (switched && reconnected) || f.hostLog().contains(u"waiting "_qs + restartGate); }));
    // Whenever the switch has not ended, its flag must still be showing.
    EXPECT_TRUE(switched || f.model->planSwitching());
    // No gate any more: hosts launched from here on, including the one for the last switch of this
    // test, answer a resume at once.
    f.scenario(R"({"knownSessions": {"s-vis": {"turnCount": 3}}})");
    writeFile(restartGate, "open");
    ASSERT_TRUE(spinEventsUntil([&] { return switched && reconnected; }));

    EXPECT_FALSE(f.model->planSwitching());
    EXPECT_TRUE(f.model->runtimeConnected());
    // The streamed text is evaluated only when the expectation fails, which is when there is an
    // error to dereference. The same form is used throughout the tests below.
    EXPECT_FALSE(f.model->planModeError()) << f.model->planModeError()->toStdString();
    EXPECT_FALSE(f.model->planMode());
    // The switch asked for a restricted host, but the restart came later and launched an ordinary
    // one. Mode, restriction and recorded arguments must all describe that host.
    EXPECT_FALSE(f.model->hostRestricted());
    EXPECT_FALSE(launchedRestricted(f.launched()));
    // A switch asked for after the restart runs as any other.
    switchTo(true);
    EXPECT_TRUE(f.model->planMode());
    EXPECT_TRUE(f.model->hostRestricted());
    EXPECT_TRUE(launchedRestricted(f.launched()));
}

// Reconnect pressed, or a send connecting, while the switch waits for its
// new host: the connect joins that host, and the mode shown must be the
// posture it runs with, in either direction.
TEST_F(PlanHost, AConnectJoiningTheSwitchsNewHostLeavesTheModeAndTheHostAgreeing)
{
    // Both directions run on one fixture: the first round leaves plan mode on, which is the
    // starting point the second round needs. The guards below restore connection and mode should a
    // round have ended otherwise.
    for (const bool on : { true, false }) {
        SCOPED_TRACE(on ? "into plan mode" : "out of plan mode");
        // Each round needs its own gate file, because the first one still exists after being
        // opened and would let the second host through at once.
        const QString gate = f.dir.file(on ? u"gate-on"_qs : u"gate-off"_qs);
        if (!f.model->runtimeConnected()) {
            connectWith("{}");
        }
        if (f.model->planMode() == on) {
            switchTo(!on);
        }
        ASSERT_NE(f.model->planMode(), on);
        // The hold is on initialize, so the new process exists but has not finished its handshake.
        // That is the window in which another connect can join it.
        f.scenario(QStringLiteral(R"({"on": {"initialize": {"before": [{"waitForFile": "%1"}]}}})").arg(gate).toUtf8());
        bool switched = false;
        auto switching = noteWhenDone(f.model->switchPlanMode(on), &switched);
        ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(u"waiting "_qs + gate); }));
        bool connected = false;
        // This call stands for any connect made meanwhile; it starts while the host is held, so it
        // has to share that start.
        auto connecting = noteWhenDone(f.model->refreshRuntimeModels(), &connected);
        f.scenario("{}");
        writeFile(gate, "open");
        ASSERT_TRUE(spinEventsUntil([&] { return switched && connected; }));

        EXPECT_FALSE(f.model->planSwitching());
        EXPECT_TRUE(f.model->runtimeConnected());
        EXPECT_EQ(f.model->planMode(), on);
        EXPECT_EQ(f.model->hostRestricted(), on);
        // Compares the mode with the arguments of the process launched last. If the connect had
        // started a host of its own in the old posture, this would disagree with planMode.
        EXPECT_EQ(launchedRestricted(f.launched()), on);
    }
}

// Typed while the host switches into plan mode: the message waits for the
// planning host and goes out as a planning turn, not in the mode being left.
TEST_F(PlanHost, AMessageSentWhileTheHostSwitchesGoesOutInTheModeSwitchedTo)
{
    const QString known = u"\"knownSessions\": {\"s-vis\": {\"turnCount\": 3}}"_qs;
    connectWith(u"{"_qs.append(known).append(u"}"_qs).toUtf8());
    loaded({ { chat, u"s-vis"_qs } });
    const QString gate = f.dir.file(u"resume-gate"_qs);
    // Both placeholders are filled in one call: the shared session list and the gate path. The new
    // host knows the session but holds its resume, which keeps the switch open while the message
    // is sent.
    f.scenario(QStringLiteral(R"({%1, "on": {"session/resume": {"before": [{"waitForFile": "%2"}]}}})").arg(known, gate).toUtf8());
    bool switched = false;
    auto switching = noteWhenDone(f.model->switchPlanMode(true), &switched);
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(u"waiting "_qs + gate); }));
    bool sent = false;
    auto sending = noteWhenDone(sendAsComposer(*f.model, u"plan the tidy"_qs), &sent);
    // The send may have been parked for the host, be starting a turn or have ended already. Any of
    // these shows that it is under way before the gate opens, without fixing which path it takes.
    ASSERT_TRUE(spinEventsUntil([&] {
        return sent || f.model->sendAwaitingHost() || f.model->liveTurnStarting() || f.model->liveTurnId();
    }));
    f.scenario(u"{"_qs.append(known).append(u"}"_qs).toUtf8());
    writeFile(gate, "open");
    ASSERT_TRUE(spinEventsUntil([&] { return switched && sent; }));

    EXPECT_TRUE(f.model->planMode());
    EXPECT_TRUE(f.model->hostRestricted());
    // The reply arrives after the send has returned, so the plan is awaited separately from the
    // two tasks.
    pumpPlanUntil([&] { return f.model->pendingPlan().has_value(); }, 5000);
    const auto starts = f.requests(u"turn/start"_qs);
    // A single turn, so the message was neither sent to the old host as well nor repeated after
    // the switch.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["input"][0]["text"].get<std::string>(), CorvelModel::planTurnText(u"plan the tidy"_qs).toStdString());
    ASSERT_TRUE(f.model->pendingPlan());
    // The plan remembers what the person typed, not the longer text with the preamble that went to
    // the host. A title taken from the request would otherwise start with the preamble.
    EXPECT_EQ(f.model->pendingPlan()->request, u"plan the tidy"_qs);
}

// The person presses Reconnect while a refused switch brings back the old
// posture's host: the restart's host stands, and the switch does not say
// that no host could be restarted.
TEST_F(PlanHost, AHostRestartedDuringTheRollbackIsNotReportedAsNoHost)
{
    connectWith(R"({"knownSessions": {"s-vis": {"turnCount": 3}}})");
    loaded({ { chat, u"s-vis"_qs } });
    const QString switchGate = f.dir.file(u"switch-gate"_qs);
    const QString restoreGate = f.dir.file(u"restore-gate"_qs);
    // The host for the switch is held at initialize and will refuse the resume once released. The
    // refusal triggers the rollback, and its error text has to reappear in the final message.
    f.scenario(QStringLiteral(R"({"on": {"initialize": {"before": [{"waitForFile": "%1"}]},
        "session/resume": {"error": {"code": -32000, "message": "no such session"}}}})").arg(switchGate).toUtf8());
    bool switched = false;
    auto switching = noteWhenDone(f.model->switchPlanMode(true), &switched);
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(u"waiting "_qs + switchGate); }));
    // The host the rollback launches holds its start until the restart is asked for.
    f.scenario(QStringLiteral(R"({"on": {"initialize": {"before": [{"waitForFile": "%1"}]}}})").arg(restoreGate).toUtf8());
    writeFile(switchGate, "open");
    ASSERT_TRUE(spinEventsUntil([&] { return f.hostLog().contains(u"waiting "_qs + restoreGate); }));
    // A third scenario, for the host the reconnect launches. The rollback's host has already read
    // its own and is waiting on the restore gate.
    f.scenario(R"({"knownSessions": {"s-vis": {"turnCount": 3}}})");
    bool reconnected = false;
    // Asked for while the rollback's host is still held, so the restart overtakes a host that has
    // not come up. Opening the gate first would let the rollback finish and leave nothing to
    // overtake.
    auto reconnecting = noteWhenDone(f.model->reconnectRuntime(), &reconnected);
    writeFile(restoreGate, "open");
    ASSERT_TRUE(spinEventsUntil([&] { return switched && reconnected; }));

    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeError()) << f.model->runtimeError()->toStdString();
    // The message still gives the original refusal and says that it stayed put. Losing the
    // rollback's host to the restart must not turn it into the sentence about no host being
    // restarted, since one is running.
    EXPECT_EQ(f.model->planModeError(),
              u"The host refused the session (Server error -32000: no such session) — stayed put."_qs);
    EXPECT_FALSE(f.model->planSwitching());
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(f.model->hostRestricted());
    EXPECT_FALSE(launchedRestricted(f.launched()));
}

TEST_F(PlanHost, ANeverUsedVisibleSessionIsReplacedByAFreshOne)
{
    // A count of zero marks a session without turns. For the visible chat it is replaced by a new
    // one during the switch, while an unused session of another chat is merely dropped.
    connectWith(R"({"knownSessions": {"s-unused": {"turnCount": 0}}})");
    loaded({ { chat, u"s-unused"_qs } });
    f.model->setAppliedSessionPrefs({ { u"s-unused"_qs, u"sig"_qs } });
    switchTo(true);
    EXPECT_TRUE(f.model->planMode());
    const auto now = f.model->loadedTaskSession(chat.text());
    ASSERT_TRUE(now);
    EXPECT_NE(*now, u"s-unused"_qs);
    // The entry belongs to a session that is gone and must not linger under its id.
    EXPECT_FALSE(f.model->appliedSessionPrefs().contains(u"s-unused"_qs));
    // No message is sent in this test, so the one session/start comes from the switch itself.
    EXPECT_EQ(f.received(u"session/start"_qs), 1);
}

TEST_F(PlanHost, ARefusedVisibleSessionRollsBackToThePostureInForceAndRedactsTheReason)
{
    secrets->pairs = { { QStringLiteral("tok"), QStringLiteral("tok-5555") } };
    connectWith(R"({"knownSessions": {}})");
    // The session id contains the saved value, so a host error that quotes the id would carry that
    // value into the message shown to the person.
    loaded({ { chat, u"tok-5555-session"_qs } });
    switchTo(true);
    const QString error = f.model->planModeError().value_or(QString());
    EXPECT_TRUE(error.startsWith(u"The host refused the session ("_qs)) << error.toStdString();
    EXPECT_TRUE(error.endsWith(u") — stayed put."_qs)) << error.toStdString();
    // Both halves are needed: the placeholder shows that the reason was kept and redacted, and the
    // next check shows that the value itself is absent.
    EXPECT_TRUE(error.contains(u"secret://tok"_qs)) << error.toStdString();
    EXPECT_FALSE(error.contains(u"tok-5555"_qs)) << error.toStdString();
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(f.model->hostRestricted());
    EXPECT_FALSE(launchedRestricted(f.launched()));
    EXPECT_TRUE(f.model->runtimeConnected());

    // Leaving plan mode the same way brings back a planning host.
    f.model->setTaskSessions({});
    // With no sessions noted there is none to be refused, so this switch succeeds and gives the
    // second half its starting posture.
    switchTo(true);
    ASSERT_TRUE(f.model->planMode());
    loaded({ { chat, u"unknown-session"_qs } });
    switchTo(false);
    // The rollback restores the posture that was in force, not a fixed default: a refused exit
    // ends on a restricted host with plan mode still on.
    EXPECT_TRUE(f.model->planMode());
    EXPECT_TRUE(f.model->hostRestricted());
    EXPECT_TRUE(launchedRestricted(f.launched()));
}

// The model's own keyring, whose values leave memory after a few idle
// minutes: a plan-mode sentence with a reason reads them again and shows
// the reason redacted, not that the keyring is out of reach.
TEST_F(PlanHost, AReasonIsShownRedactedAfterTheSavedValuesLeftMemory)
{
    // Takes away the fixture's always readable secrets, so redaction has to go through the model's
    // own secret store.
    f.model->setSecretRedaction(nullptr);
    // The value comes first and the name second, the reverse of the order in FakeSavedSecrets'
    // pairs.
    f.model->secretStore()->setValue(u"tok-5555"_qs, u"tok"_qs);
    connectWith(R"({"knownSessions": {}})");

    // A hand-off whose plan is blank does not start.
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    f.model->saveApprovedPlanHandoff(handoffFor(objectiveID, u"   "_qs));
    // Drops the values held in memory just before the failure, so building the message has to read
    // them from the store again.
    f.model->invalidateSecretValues();
    wait(f.model->retryApprovedPlanHandoff());
    QString error = f.model->planModeError().value_or(QString());
    EXPECT_TRUE(error.startsWith(u"Execution did not start ("_qs)) << error.toStdString();
    EXPECT_FALSE(error.contains(CorvelModel::keychainWithheldText)) << error.toStdString();
    // The blank plan is caught before any request is made. For that reason the sentence can say
    // plainly that execution did not start, unlike the one for an uncertain dispatch.
    EXPECT_EQ(f.received(u"turn/start"_qs), 0);
    f.model->dismissApprovedPlanHandoff();

    // The new host refuses the visible chat's session.
    loaded({ { chat, u"tok-5555-session"_qs } });
    // Repeated because the previous message may have brought the values back into memory.
    f.model->invalidateSecretValues();
    switchTo(true);
    error = f.model->planModeError().value_or(QString());
    EXPECT_TRUE(error.startsWith(u"The host refused the session ("_qs)) << error.toStdString();
    EXPECT_TRUE(error.contains(u"secret://tok"_qs)) << error.toStdString();
    EXPECT_FALSE(error.contains(u"tok-5555"_qs)) << error.toStdString();
    EXPECT_FALSE(f.model->planMode());

    // A keyring that cannot be read withholds it.
    auto keyring = std::make_shared<ControlledStore>();
    keyring->locked = true;
    f.model->setSecretStore(keyring);
    // The refused switch ended on another host, so the session is noted again for the one now
    // running.
    loaded({ { chat, u"tok-5555-session"_qs } });
    switchTo(true);
    // When the values cannot be read there is no way to tell whether the reason contains one. The
    // whole reason is then replaced by the fixed text, while the sentence around it stays.
    EXPECT_EQ(f.model->planModeError(),
              u"The host refused the session ("_qs + CorvelModel::keychainWithheldText + u") — stayed put."_qs);
}

TEST_F(PlanHost, ARefusedRestartBringsBackTheOldPostureOrSaysThatNoHostRuns)
{
    // A host that refuses the read-only flags, and every launch once the
    // block file exists.
    const QString block = f.bin + QStringLiteral("/block");
    const QString guard = f.bin + QStringLiteral("/guarded-muse");
    writeFile(f.muse + QStringLiteral(".scenario"), "{}");
    // The script exits with 4 if the block file exists, then with 3 if any argument is
    // --disable-write, and otherwise becomes the fake host with the fixture's scenario and record.
    // Because of exec the host keeps the script's pid. The paths are put in single quotes, so they
    // must not contain one.
    writeFile(guard, QByteArray("#!/bin/sh\n[ -e '") + block.toUtf8() + "' ] && exit 4\n"
                     "for a in \"$@\"; do [ \"$a\" = --disable-write ] && exit 3; done\n"
                     "exec '" + toolPath(QStringLiteral("fake-muse")).toUtf8() + "' --scenario '" + f.muse.toUtf8()
                     + ".scenario' --record '" + f.record().toUtf8() + "' \"$@\"\n");
    // The file was written as plain data and cannot be launched without the execute bit.
    QFile::setPermissions(guard, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), guard);
    // Uses connect directly, because the scenario file was already written above and the
    // preference now points at the script.
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());

    // The restricted launch ends with exit code 3, and the rollback launches without the flag and
    // gets through: a refusal with a working host afterwards.
    switchTo(true);
    QString error = f.model->planModeError().value_or(QString());
    EXPECT_TRUE(error.startsWith(u"Host switch refused ("_qs)) << error.toStdString();
    EXPECT_TRUE(error.endsWith(u") — stayed put."_qs)) << error.toStdString();
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(launchedRestricted(f.launched()));

    // The running host is not affected by the file, which is only looked at on launch. From here
    // both the planning host and the rollback exit with 4, leaving no host at all.
    writeFile(block, "");
    switchTo(true);
    error = f.model->planModeError().value_or(QString());
    EXPECT_TRUE(error.endsWith(u") and no host could be restarted — reconnect the runtime."_qs)) << error.toStdString();
    EXPECT_FALSE(f.model->runtimeConnected());
    // With no process running there is nothing to restrict, so the flag must not keep the posture
    // of the failed attempt.
    EXPECT_FALSE(f.model->hostRestricted());
    EXPECT_FALSE(f.model->planMode());
}

TEST_F(PlanHost, AnAcceptedInterruptIsFollowedByWaitingForTheTurnToSettle)
{
    // The turn only ever starts, so it stays live until interrupted. The interrupt is answered at
    // once, but the turn's end follows 0.2 seconds later. A switch that took the answer for the
    // end would replace the host before the completion arrived.
    connectWith(R"({"on": {
        "turn/start": {"after": [{"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}}]},
        "turn/interrupt": {"after": [{"sleep": 0.2},
            {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${lastTurnId}", "terminal": "interrupted"}}]}}})");
    EXPECT_EQ(wait(f.model->sendChatLive(u"work"_qs, ChatSendOptions{})), QString());
    pumpPlanUntil([&] { return f.model->liveTurnId().has_value(); });
    ASSERT_TRUE(f.model->liveTurnId());

    // Started in the middle of the live turn: the switch has to interrupt it, wait for its
    // completion and only then launch the restricted host.
    switchTo(true);
    EXPECT_FALSE(f.model->planModeError()) << f.model->planModeError()->toStdString();
    EXPECT_TRUE(f.model->planMode());
    EXPECT_FALSE(f.model->liveTurnId());
    EXPECT_TRUE(launchedRestricted(f.launched()));
}

// --- Capture -------------------------------------------------------------------------------------

TEST_F(PlanHost, APlanningTurnsReplyBecomesThePendingPlanWithItsMarker)
{
    connectWith(R"({"turnEvents": [
        {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
        {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p", "turnId": "${turnId}", "kind": "agentMessage"}}},
        {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "p", "field": "text", "delta": "# Tidy the parser\n1. read\n"}},
        {"notify": "item/completed", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p", "turnId": "${turnId}", "kind": "agentMessage", "status": "completed"}}},
        {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]})");
    // A task already in Planning gives the captured plan something to attach to. Without one, the
    // task is created only at approval, as in the tests that begin with planUnderReview.
    const Objective planning = wait(f.model->draftObjective(u"T"_qs, u"r"_qs, project.id, CommandOrigin::Toolbar, Uuid::create()));
    wait(f.model->transitionObjective(planning.id, ObjectiveState::Planning, CommandOrigin::Toolbar, Uuid::create()));
    switchTo(true);

    EXPECT_EQ(wait(f.model->sendChatLive(u"make a plan"_qs, ChatSendOptions{})), QString());
    // Waits for the store as well as the model, because the plan can appear before its task has
    // moved to AwaitingPlanApproval.
    pumpPlanUntil([&] { return f.model->pendingPlan() && objective(planning.id).state == ObjectiveState::AwaitingPlanApproval; });
    const auto starts = f.requests(u"turn/start"_qs);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(QString::fromStdString(starts[0]["input"][0]["text"].get<std::string>()),
              CorvelModel::planTurnText(u"make a plan"_qs));

    const auto plan = f.model->pendingPlan();
    ASSERT_TRUE(plan);
    // The text is kept as streamed, with the heading and the final newline, although the plan's
    // title would be derived from that heading.
    EXPECT_EQ(plan->text, u"# Tidy the parser\n1. read\n"_qs);
    EXPECT_EQ(plan->request, u"make a plan"_qs);
    EXPECT_EQ(plan->threadID, chat);
    EXPECT_EQ(plan->projectKey, project.id.text());
    EXPECT_EQ(f.model->planObjectiveID(), planning.id);

    const QString marker = dataFile("pending-plan-review.json");
    // Only the owner may read or write the marker; the hand-off and the receipt are held to the
    // same mode.
    EXPECT_EQ(planFileMode(marker), 0600u);
    const Json m = planFileJson(marker);
    // Three keys and no more: the marker says where the plan belongs, and adding its text to the
    // file would make four.
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(QString::fromStdString(m["threadID"].get<std::string>()), chat.text());
    EXPECT_EQ(QString::fromStdString(m["turnId"].get<std::string>()), plan->turnId);
    // The notice comes after the streamed reply in the chat, so it is the last message.
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->messages.last().text, CorvelModel::planReadyNotice);

    // Discarding drops the plan and its marker; the task keeps its state.
    f.model->discardPendingPlan();
    EXPECT_FALSE(f.model->pendingPlan());
    EXPECT_FALSE(QFileInfo::exists(marker));
    // Discarding concerns the plan alone, so the task still waits and can take a revised plan
    // later.
    EXPECT_EQ(objective(planning.id).state, ObjectiveState::AwaitingPlanApproval);
}

// The person opens another project while the plan is being written: the plan
// still goes to the task that was planning it, not to a new one at approval.
TEST_F(PlanHost, APlanWrittenWhileAnotherProjectIsOpenStillGoesToItsPlanningTask)
{
    const QString gate = f.dir.file(u"plan-gate"_qs);
    // The gate sits between the streamed text and the item's completion: the whole plan has been
    // written, but the turn cannot end until the file appears.
    connectWith(QStringLiteral(R"({"turnEvents": [
        {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
        {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p", "turnId": "${turnId}", "kind": "agentMessage"}}},
        {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "p", "field": "text", "delta": "# Tidy the parser\n1. read\n"}},
        {"waitForFile": "%1"},
        {"notify": "item/completed", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p", "turnId": "${turnId}", "kind": "agentMessage", "status": "completed"}}},
        {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]})")
                        .arg(gate)
                        .toUtf8());
    const Objective planning = wait(f.model->draftObjective(u"T"_qs, u"r"_qs, project.id, CommandOrigin::Toolbar, Uuid::create()));
    wait(f.model->transitionObjective(planning.id, ObjectiveState::Planning, CommandOrigin::Toolbar, Uuid::create()));
    switchTo(true);
    EXPECT_EQ(wait(f.model->sendChatLive(u"make a plan"_qs, ChatSendOptions{})), QString());

    // Opened while the host is held at the gate, so the plan is captured with beta selected.
    // Looking for the planning task in the selected project would find nothing there.
    const ProjectRecord beta = f.selectProjectWithChat(u"beta"_qs);
    ASSERT_EQ(f.model->selectedID(), beta.id);
    writeFile(gate, "open");
    // Waits until the reply is fully settled, not just until the plan exists; the move of the task
    // is awaited by itself below.
    pumpPlanUntil([&] { return f.model->pendingPlan() && f.model->liveReplyWaiters().isEmpty() && !f.model->liveTurnId(); });
    pumpPlanUntil([&] { return objective(planning.id).state == ObjectiveState::AwaitingPlanApproval; });
    EXPECT_EQ(objective(planning.id).state, ObjectiveState::AwaitingPlanApproval);
    EXPECT_EQ(f.model->planObjectiveID(), planning.id);
}

TEST_F(PlanHost, ABlankReplyLeavesNoPlanNoNoticeAndNoMarker)
{
    // The reply consists of spaces and line breaks only and the turn completes normally, so the
    // missing text is the sole reason not to make a plan of it.
    connectWith(R"({"turnEvents": [
        {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p", "turnId": "${turnId}", "kind": "agentMessage"}}},
        {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "p", "field": "text", "delta": "  \n \n"}},
        {"notify": "item/completed", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p", "turnId": "${turnId}", "kind": "agentMessage", "status": "completed"}}},
        {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]})");
    switchTo(true);
    wait(f.model->sendChatLive(u"plan"_qs, ChatSendOptions{}));
    pumpPlanUntil([&] { return !f.model->liveTurnId() && f.model->liveReplyWaiters().isEmpty(); });
    // Nothing signals that a plan will not come. Twenty passes through the event loop give work
    // still queued behind the turn's end a chance to run before its absence is checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(f.model->pendingPlan());
    EXPECT_FALSE(QFileInfo::exists(dataFile("pending-plan-review.json")));
    for (const ChatMessage &message : storedMessages())
        EXPECT_NE(message.text, CorvelModel::planReadyNotice);
}

TEST_F(PlanHost, APlanningTurnCutShortLeavesNoPlanToApprove)
{
    // What streamed before the stop or the failure is half a plan: approving
    // it would run steps the agent never finished writing.
    for (const char *terminal : { "interrupted", "cancelled", "failed" }) {
        SCOPED_TRACE(terminal);
        // Each terminal gets a fresh fixture with its own host, chat and data directory, so
        // nothing left by one round can hide or cause a failure in the next. The outer fixture is
        // never connected here; only its secrets are lent.
        LiveFixture g;
        g.selectProjectWithChat(QStringLiteral("alpha"));
        g.model->setSecretRedaction(secrets);
        // The text breaks off in the middle of a word and no item/completed follows. The terminal
        // word is spliced in between two raw literals, so the three rounds differ in nothing else.
        g.scenario(QByteArray(R"({"turnEvents": [
            {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
            {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p", "turnId": "${turnId}", "kind": "agentMessage"}}},
            {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "p", "field": "text", "delta": "# Tidy the parser\n1. read\n2. dele"}},
            {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": ")")
                   + terminal + R"("}}]})");
        g.connect();
        ASSERT_TRUE(g.model->runtimeConnected());
        // The same wait for the version check as in connectWith, which serves only the outer
        // fixture.
        ASSERT_TRUE(spinEventsUntil([&] { return g.model->cliVersionLine().has_value(); }));
        wait(g.model->switchPlanMode(true));
        ASSERT_TRUE(g.model->planMode());
        const Uuid thread = *g.model->activeChatID();

        wait(g.model->sendChatLive(u"plan"_qs, ChatSendOptions{}));
        pumpPlanUntil([&] { return !g.model->liveTurnId() && g.model->liveReplyWaiters().isEmpty(); });
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(g.model->pendingPlan());
        EXPECT_FALSE(QFileInfo::exists(g.data->path() + QStringLiteral("/pending-plan-review.json")));
        // Copied into a list of its own before the loop, for the reason given at storedMessages,
        // which reads the outer fixture's chat and cannot be used here.
        const QList<ChatMessage> messages = g.model->conversationStore()->thread(thread)->messages;
        for (const ChatMessage &message : messages)
            EXPECT_NE(message.text, CorvelModel::planReadyNotice);
    }
}

TEST_F(PlanHost, AMarkerLeftByThePreviousLaunchExpiresWithOneNote)
{
    const QString marker = dataFile("pending-plan-review.json");
    // The same three keys that capturing a plan writes, planted by hand to stand for a launch that
    // ended with the plan under review.
    const Json m = { { "projectKey", project.id.text().toStdString() }, { "threadID", chat.text().toStdString() }, { "turnId", "t1" } };
    writeFile(marker, QByteArray::fromStdString(m.dump()));
    auto expiredNotes = [&] {
        int n = 0;
        for (const ChatMessage &message : storedMessages())
            n += message.text == CorvelModel::planExpiredNotice;
        return n;
    };
    f.model->expirePendingPlanFromPreviousLaunch();
    EXPECT_EQ(expiredNotes(), 1);
    EXPECT_FALSE(QFileInfo::exists(marker));

    // A marker whose chat already holds the note adds none.
    writeFile(marker, QByteArray::fromStdString(m.dump()));
    // Run again over the same marker, this must stay at one note in all: the chat is searched
    // before a note is added.
    f.model->expirePendingPlanFromPreviousLaunch();
    EXPECT_EQ(expiredNotes(), 1);
    EXPECT_FALSE(QFileInfo::exists(marker));

    // With a saved hand-off the plan was approved: no note.
    Json other = m;
    // The thread id is new and no stored chat has it, so there is nowhere to put a note. The
    // marker is removed all the same and does not come up again at each launch.
    other["threadID"] = Uuid::create().text().toStdString();
    writeFile(marker, QByteArray::fromStdString(other.dump()));
    f.model->expirePendingPlanFromPreviousLaunch();
    EXPECT_FALSE(QFileInfo::exists(marker));

    // An undecodable marker stays as it was.
    writeFile(marker, "{\"projectKey\": 1");
    f.model->expirePendingPlanFromPreviousLaunch();
    // Compared byte for byte: a file that cannot be read is neither deleted nor rewritten.
    EXPECT_EQ(readFile(marker), QByteArray("{\"projectKey\": 1"));
}

// --- Approval, hand-off and receipt -----------------------------------------------------------------

TEST_F(PlanHost, AnApprovedPlanRunsAsOneExecutionTurnAndItsOutcomeMovesTheTask)
{
    ASSERT_NO_FATAL_FAILURE(planUnderReview());
    ASSERT_TRUE(QFileInfo::exists(dataFile("pending-plan-review.json")));

    // Covers leaving plan mode, creating the task and sending the turn, but not the turn's end.
    // That end arrives as events and is awaited further down.
    wait(f.model->approvePendingPlan());
    EXPECT_FALSE(f.model->planApprovalInFlight());
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(launchedRestricted(f.launched()));
    EXPECT_FALSE(f.model->pendingPlan());
    // Copied while the model still names the task, so the outcome can be read from the store after
    // hand-off and receipt are gone.
    const auto objectiveID = f.model->planObjectiveID();
    ASSERT_TRUE(objectiveID);
    // The plan is held first by the hand-off and then by the receipt, so both must be empty before
    // the task's state is final.
    pumpPlanUntil([&] { return !f.model->approvedPlanExecution() && !f.model->approvedPlanHandoff(); });
    EXPECT_FALSE(f.model->planModeError()) << f.model->planModeError()->toStdString();

    const Objective done = objective(*objectiveID);
    // A completed turn only brings the task to Verifying; finishing the steps is not yet taken as
    // acceptance.
    EXPECT_EQ(done.state, ObjectiveState::Verifying);
    // The host's reply is "Hello world", which has no heading, so the title falls back to the
    // first line of the request.
    EXPECT_EQ(done.title, u"plan the tidy"_qs);
    EXPECT_EQ(done.plan, u"Hello world"_qs);
    EXPECT_TRUE(done.executionTurnID);
    EXPECT_EQ(done.executionThreadID, chat);
    for (const char *name : { "approved-plan-handoff.json", "approved-plan-execution.json", "pending-plan-review.json" })
        EXPECT_FALSE(QFileInfo::exists(dataFile(name))) << name;

    const auto starts = f.requests(u"turn/start"_qs);
    // One planning turn and one execution turn, counted over two hosts thanks to keepRecord.
    ASSERT_EQ(starts.size(), 2u);
    ApprovedPlanHandoff titled;
    // The title is the one field this prompt needs from the hand-off, since the plan is passed
    // separately.
    titled.title = done.title;
    EXPECT_EQ(QString::fromStdString(starts[1]["input"][0]["text"].get<std::string>()),
              CorvelModel::executionPrompt(titled, u"Hello world"_qs));
}

// Request Changes: the revised plan replaces the one under review and
// belongs to the same task, which already awaits a plan's approval; it is
// that task that runs, not a second one made for the revision.
TEST_F(PlanHost, ARevisedPlanIsApprovedForTheTaskThatAwaitedTheFirstOne)
{
    connectWith(R"({"keepRecord": true})");
    const Objective planning = wait(f.model->draftObjective(u"Tidy"_qs, u"tidy it"_qs, project.id, CommandOrigin::Toolbar, Uuid::create()));
    wait(f.model->transitionObjective(planning.id, ObjectiveState::Planning, CommandOrigin::Toolbar, Uuid::create()));
    switchTo(true);
    wait(f.model->sendChatLive(u"plan the tidy"_qs, ChatSendOptions{}));
    pumpPlanUntil([&] { return f.model->pendingPlan() && objective(planning.id).state == ObjectiveState::AwaitingPlanApproval; });
    ASSERT_TRUE(f.model->pendingPlan());
    // Both replies have the same text, "Hello world", so only the id can tell the revision from
    // the first plan.
    const Uuid first = f.model->pendingPlan()->id;

    wait(f.model->sendChatLive(u"keep step 2 smaller"_qs, ChatSendOptions{}));
    // The new plan and its link to the task may not appear in the same step, so the wait includes
    // planObjectiveID. Approving before the link is set could leave the task unused.
    pumpPlanUntil([&] { return f.model->pendingPlan() && f.model->pendingPlan()->id != first && f.model->planObjectiveID(); },
                  5000);
    ASSERT_TRUE(f.model->pendingPlan());
    ASSERT_NE(f.model->pendingPlan()->id, first);
    EXPECT_EQ(f.model->planObjectiveID(), planning.id);

    wait(f.model->approvePendingPlan());
    pumpPlanUntil([&] { return !f.model->approvedPlanExecution() && !f.model->approvedPlanHandoff(); });
    EXPECT_FALSE(f.model->planModeError()) << f.model->planModeError()->toStdString();
    const QList<Objective> tasks = awaitFuture(f.model->objectiveStore()->objectives(project.id));
    // A second entry here would be a task made for the revision, with the original one left
    // awaiting approval.
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0].id, planning.id);
    EXPECT_EQ(tasks[0].state, ObjectiveState::Verifying);
    EXPECT_EQ(tasks[0].plan, u"Hello world"_qs);
}

// The person may change their mind while the host restarts for approval:
// a plan they discarded meanwhile is not executed after all.
TEST_F(PlanHost, APlanDiscardedWhileApprovalPreparesIsNotExecuted)
{
    ASSERT_NO_FATAL_FAILURE(planUnderReview());

    // Kept without waiting for it: the task runs until it first suspends, and the two assertions
    // below show that this is during the host switch. The discard therefore falls in the middle of
    // the approval.
    auto approving = f.model->approvePendingPlan();
    ASSERT_TRUE(f.model->planApprovalInFlight());
    ASSERT_TRUE(f.model->planSwitching());
    f.model->discardPendingPlan();
    wait(std::move(approving));

    EXPECT_FALSE(f.model->planApprovalInFlight());
    EXPECT_FALSE(f.model->pendingPlan());
    EXPECT_FALSE(f.model->approvedPlanHandoff());
    EXPECT_FALSE(f.model->approvedPlanExecution());
    EXPECT_FALSE(QFileInfo::exists(dataFile("approved-plan-handoff.json")));
    // Discarding in time leaves no task behind either, because the approval has to look at the
    // pending plan again before it creates one.
    EXPECT_TRUE(awaitFuture(f.model->objectiveStore()->objectives(project.id)).isEmpty());
    // Gives a late send the chance to happen, so that the count below would notice it.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The one request is the planning turn itself.
    EXPECT_EQ(f.requests(u"turn/start"_qs).size(), 1u);
}

// Files waiting in the composer belong to the message being written there,
// not to the plan the user approved.
TEST_F(PlanHost, TheExecutionTurnLeavesTheComposersAttachmentsWhereTheyAre)
{
    connectWith(R"({"keepRecord": true})");
    const QString path = f.data->file(u"private-notes.txt"_qs);
    // The name and the contents are both distinctive strings, so either can be searched for in the
    // request.
    writeFile(path, "not for the plan");
    const QList<QUrl> attached{ QUrl::fromLocalFile(path) };
    f.model->setComposerAttachments(attached);

    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    f.model->saveApprovedPlanHandoff(handoffFor(objectiveID));
    // Retrying a saved hand-off runs the execution without a planning turn before it, so the only
    // turn/start on record is the one under test.
    wait(f.model->retryApprovedPlanHandoff());
    pumpPlanUntil([&] { return !f.model->approvedPlanExecution() && !f.model->approvedPlanHandoff(); });
    EXPECT_FALSE(f.model->planModeError()) << f.model->planModeError()->toStdString();

    const auto starts = f.requests(u"turn/start"_qs);
    ASSERT_EQ(starts.size(), 1u);
    // A single input entry, the prompt text. An attached file would add another entry or show up
    // in one of the searches below.
    EXPECT_EQ(starts[0]["input"].size(), 1u) << starts[0]["input"].dump();
    EXPECT_EQ(starts[0].dump().find("private-notes"), std::string::npos);
    EXPECT_EQ(starts[0].dump().find("not for the plan"), std::string::npos);
    // The list must be unchanged, neither sent nor cleared, so that the message still being
    // written keeps its files.
    EXPECT_EQ(f.model->composerAttachments(), attached);
    for (const ChatMessage &message : storedMessages())
        EXPECT_FALSE(message.text.toString().contains(u"private-notes"_qs)) << message.text.toString().toStdString();
}

// Approved from elsewhere (Home), the plan's project and chat open first; a
// plan that took the reviewed one's place meanwhile is not the one the user
// approved, and stays under review.
TEST_F(PlanHost, APlanThatReplacedTheApprovedOneWhileItsProjectOpenedIsNotApproved)
{
    ASSERT_NO_FATAL_FAILURE(planUnderReview());

    // Left unfinished on purpose. It has to remember which plan was approved before it first
    // suspends, because the next lines swap the plan while the project is opening.
    auto approving = f.model->approvePendingPlanOpeningProject();
    PendingPlan other = *f.model->pendingPlan();
    // The new id is what makes this another plan; request, project and chat stay the same, so a
    // comparison of those would not notice the swap.
    other.id = Uuid::create();
    other.text = u"1. delete everything"_qs;
    f.model->setPendingPlan(other);
    wait(std::move(approving));
    EXPECT_EQ(f.model->pendingPlan(), std::optional(other));
    // The approval stops before it touches the host, so the replacement can go on being reviewed
    // in plan mode.
    EXPECT_TRUE(f.model->planMode());
    EXPECT_FALSE(f.model->planObjectiveID());
    EXPECT_EQ(f.requests(u"turn/start"_qs).size(), 1u);
}

// Leaving plan mode stops a planning turn that is still running; the plan
// being approved keeps the task it was offered to, and the stopped turn's
// half reply is no plan of its own.
TEST_F(PlanHost, ApprovalKeepsThePlansTaskWhenLeavingPlanModeStopsAnotherPlanningTurn)
{
    // The first turn/start plays a complete turn. The second streams "Half a thought" and stays
    // open until the interrupt completes it as interrupted. The item ids contain the turn id, so
    // the two replies are kept apart.
    connectWith(R"({"on": {
        "turn/start": [{"after": [{"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
            {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p-${turnId}", "turnId": "${turnId}", "kind": "agentMessage"}}},
            {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "p-${turnId}", "field": "text", "delta": "# Tidy\n1. read"}},
            {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]},
          {"after": [{"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
            {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "p-${turnId}", "turnId": "${turnId}", "kind": "agentMessage"}}},
            {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "p-${turnId}", "field": "text", "delta": "Half a thought"}}]}],
        "turn/interrupt": {"after": [
            {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${lastTurnId}", "terminal": "interrupted"}}]}}})");
    auto streamed = [&](int count) {
        // The returned predicate is called after streamed has returned, so it takes count by
        // value; a reference would point to a parameter that no longer exists.
        return [this, count] {
            int n = 0;
            for (const ChatMessage &message : storedMessages())
                n += message.text == u"Half a thought"_qs;
            return n == count;
        };
    };
    const Objective offered = wait(f.model->draftObjective(u"Tidy"_qs, u"plan the tidy"_qs, project.id, CommandOrigin::Toolbar,
                                                           Uuid::create()));
    wait(f.model->transitionObjective(offered.id, ObjectiveState::Planning, CommandOrigin::Toolbar, Uuid::create()));
    switchTo(true);
    EXPECT_EQ(wait(f.model->sendChatLive(u"plan the tidy"_qs, ChatSendOptions{})), QString());
    pumpPlanUntil([&] { return f.model->pendingPlan() && objective(offered.id).state == ObjectiveState::AwaitingPlanApproval; });
    // Copied now, because approval clears the pending plan and its text is needed for the
    // comparison at the end.
    const PendingPlan plan = *f.model->pendingPlan();
    ASSERT_EQ(f.model->planObjectiveID(), offered.id);

    EXPECT_EQ(wait(f.model->sendChatLive(u"and the tests?"_qs, ChatSendOptions{})), QString());
    // Waits until the half reply is in the chat, so the turn is certainly under way when the
    // approval interrupts it.
    pumpPlanUntil(streamed(1));
    ASSERT_TRUE(f.model->liveTurnId());

    // Leaving plan mode interrupts the second turn, and its end is handled while the first plan is
    // being approved. That end must neither replace the plan nor change the task the plan was
    // offered to.
    wait(f.model->approvePendingPlan());
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(f.model->pendingPlan());
    const QList<Objective> all = awaitFuture(f.model->objectiveStore()->objectives(project.id));
    EXPECT_EQ(all.size(), 1);
    EXPECT_EQ(objective(offered.id).plan, plan.text);
    // The new host plays its first turn to the end, so the execution may
    // already have moved the task on.
    const auto bound = f.model->approvedPlanHandoff()    ? std::optional(f.model->approvedPlanHandoff()->objectiveID)
                       : f.model->approvedPlanExecution() ? std::optional(f.model->approvedPlanExecution()->objectiveID)
                       : objective(offered.id).executionTurnID ? std::optional(offered.id)
                                                               : std::nullopt;
    EXPECT_EQ(bound, offered.id);
}

// "Inspect plan" on the banner of an earlier approved plan points the plan
// sheet at that plan's task; the plan under review still runs as its own.
TEST_F(PlanHost, APlanUnderReviewKeepsItsTaskAfterAnEarlierApprovedPlanWasInspected)
{
    connectWith(R"({"keepRecord": true})");
    const Uuid earlier = queuedObjective(u"1. earlier plan"_qs);
    // Stands for an earlier plan that was approved but not resolved. It is saved before the
    // planning turn, so it is in place when the newer plan is approved.
    f.model->saveApprovedPlanHandoff(handoffFor(earlier, std::nullopt));
    const Objective offered = wait(f.model->draftObjective(u"Next"_qs, u"plan the next"_qs, project.id, CommandOrigin::Toolbar,
                                                           Uuid::create()));
    wait(f.model->transitionObjective(offered.id, ObjectiveState::Planning, CommandOrigin::Toolbar, Uuid::create()));
    switchTo(true);
    wait(f.model->sendChatLive(u"plan the next"_qs, ChatSendOptions{}));
    pumpPlanUntil([&] { return f.model->pendingPlan() && objective(offered.id).state == ObjectiveState::AwaitingPlanApproval; });
    ASSERT_EQ(f.model->planObjectiveID(), offered.id);

    // Refused because of the saved hand-off. The new plan stays under review, which is what allows
    // the second approval further down.
    wait(f.model->approvePendingPlan());
    EXPECT_EQ(f.model->planModeError(),
              u"Resolve the previous approved plan's execution and goal before approving another plan."_qs);
    // Does what inspecting the earlier plan does: planObjectiveID now names that task, although
    // the plan under review belongs to another.
    f.model->setPlanObjectiveID(earlier);
    f.model->dismissApprovedPlanHandoff();
    ASSERT_FALSE(f.model->approvedPlanHandoff());

    wait(f.model->approvePendingPlan());
    pumpPlanUntil([&] { return !f.model->approvedPlanExecution() && !f.model->approvedPlanHandoff(); });
    EXPECT_FALSE(f.model->planModeError()) << f.model->planModeError()->toStdString();
    const Objective kept = objective(earlier);
    EXPECT_EQ(kept.plan, u"1. earlier plan"_qs);
    // Dismissing the hand-off forgets only the hand-off. The earlier task stays queued with its
    // own plan, neither overwritten nor run.
    EXPECT_EQ(kept.state, ObjectiveState::Queued);
    EXPECT_FALSE(kept.executionTurnID);
    const Objective ran = objective(offered.id);
    // The plan was written to the task it was offered to. Had planObjectiveID decided, this text
    // would have ended up on the earlier task.
    EXPECT_EQ(ran.plan, u"Hello world"_qs);
    EXPECT_EQ(ran.state, ObjectiveState::Verifying);
}

// A host numbers its turns afresh each time it starts, and leaving plan
// mode starts one: the execution turn can carry the id of the planning turn
// that ended on the planning host, and that end is not the execution's.
TEST_F(PlanHost, TheExecutionTurnIsNotTakenForTheEndedPlanningTurnOfTheSameId)
{
    const QString gate = f.bin + QStringLiteral("/gate");
    // Turn ids are short and counted from the start by each host, so the planning turn and the
    // execution turn get the same one. The gate holds a turn after its reply is complete but
    // before turn/completed.
    connectWith(QByteArray(R"({"keepRecord": true, "idPrefixes": {"turn": "t", "item": "i"}, "turnEvents": [
        {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
        {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage"}}},
        {"notify": "item/delta", "params": {"sessionId": "${params.sessionId}", "itemId": "${itemId}", "field": "text", "delta": "# Tidy\n1. read"}},
        {"notify": "item/completed", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "${itemId}", "turnId": "${turnId}", "kind": "agentMessage", "status": "completed"}}},
        {"waitForFile": ")") + gate.toUtf8() + QByteArray(R"("},
        {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "completed"}}]})"));
    // The gate is open for the planning turn, which may run straight through to its end.
    writeFile(gate, "");
    switchTo(true);
    wait(f.model->sendChatLive(u"plan the tidy"_qs, ChatSendOptions{}));
    pumpPlanUntil([&] { return f.model->pendingPlan() && !f.model->liveTurnId(); });
    ASSERT_TRUE(f.model->pendingPlan());
    const QString planningTurn = f.model->pendingPlan()->turnId;

    // Closed again before the approval, so the new host holds the execution turn open and the
    // receipt can be examined while the turn is still running.
    QFile::remove(gate);
    wait(f.model->approvePendingPlan());
    const auto objectiveID = f.model->planObjectiveID();
    ASSERT_TRUE(objectiveID);
    const auto receipt = f.model->approvedPlanExecution();
    ASSERT_TRUE(receipt);
    // Proves the premise: the two ids really are equal. Without this, the missing outcome below
    // would show nothing.
    EXPECT_EQ(receipt->turnID, planningTurn);
    // The end of the planning turn is remembered under the same id. Had it been matched by id
    // alone, the receipt would already have an outcome and the task would have left Running.
    EXPECT_FALSE(receipt->terminal);
    EXPECT_EQ(objective(*objectiveID).state, ObjectiveState::Running);

    // Lets the execution turn complete; only this end may settle the receipt and move the task.
    writeFile(gate, "");
    pumpPlanUntil([&] { return !f.model->approvedPlanExecution(); });
    EXPECT_EQ(objective(*objectiveID).state, ObjectiveState::Verifying);
    EXPECT_FALSE(f.model->planModeError()) << f.model->planModeError()->toStdString();
}

// A planning host cannot write and the turn would go out as one more
// planning turn: the task would pass for executed with nothing done.
TEST_F(PlanHost, AnApprovedPlanIsNotSentWhilePlanModeIsOn)
{
    connectWith(R"({"keepRecord": true})");
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    f.model->saveApprovedPlanHandoff(handoffFor(objectiveID));
    // A saved hand-off does not prevent entering plan mode, so the retry itself has to check the
    // mode.
    switchTo(true);
    ASSERT_TRUE(f.model->planMode());

    wait(f.model->retryApprovedPlanHandoff());
    EXPECT_EQ(f.received(u"turn/start"_qs), 0);
    EXPECT_EQ(f.model->planModeError(), u"Leave plan mode before retrying this plan."_qs);
    ASSERT_TRUE(f.model->approvedPlanHandoff());
    // Refused before anything changes: the stage, the task's state and the chat are as before,
    // with no user row added. The same hand-off can therefore be retried once plan mode is off.
    EXPECT_EQ(f.model->approvedPlanHandoff()->stage, ApprovedPlanHandoff::Stage::readyToRetry);
    EXPECT_FALSE(f.model->planHandoffRetrying());
    EXPECT_EQ(objective(objectiveID).state, ObjectiveState::Queued);
    EXPECT_TRUE(storedMessages().isEmpty());

    switchTo(false);
    wait(f.model->retryApprovedPlanHandoff());
    pumpPlanUntil([&] { return !f.model->approvedPlanExecution() && !f.model->approvedPlanHandoff(); });
    const auto starts = f.requests(u"turn/start"_qs);
    ASSERT_EQ(starts.size(), 1u);
    // This is a different hand-off with a new id, but its title is the same, and the prompt is
    // built from title and plan.
    EXPECT_EQ(QString::fromStdString(starts[0]["input"][0]["text"].get<std::string>()),
              CorvelModel::executionPrompt(handoffFor(objectiveID), u"1. tidy"_qs));
    // The turn ran outside plan mode, so its reply is not captured as another plan to review.
    EXPECT_FALSE(f.model->pendingPlan());
}

TEST_F(PlanHost, AnUncertainDispatchIsNeverSentAgainAcrossARestart)
{
    // The host receives turn/start and answers with an error. The request did arrive, so the model
    // cannot know whether any work was started, and from then on must not send it again.
    connectWith(R"({"keepRecord": true, "on": {"turn/start": {"error": {"code": -32000, "message": "boom"}}}})");
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    const ApprovedPlanHandoff h = handoffFor(objectiveID);
    f.model->saveApprovedPlanHandoff(h);
    EXPECT_EQ(planFileMode(dataFile("approved-plan-handoff.json")), 0600u);
    EXPECT_EQ(QString::fromStdString(planFileJson(dataFile("approved-plan-handoff.json"))["id"].get<std::string>()), h.id.text());

    wait(f.model->retryApprovedPlanHandoff());
    EXPECT_EQ(f.received(u"turn/start"_qs), 1);
    ASSERT_TRUE(f.model->approvedPlanHandoff());
    EXPECT_EQ(f.model->approvedPlanHandoff()->stage, ApprovedPlanHandoff::Stage::dispatchUncertain);
    // The stage is checked on disk as well, since the file is all that the next launch has to go
    // by.
    EXPECT_EQ(planFileJson(dataFile("approved-plan-handoff.json"))["stage"], "dispatchUncertain");
    const QString error = f.model->planModeError().value_or(QString());
    EXPECT_TRUE(error.startsWith(u"Execution may have started"_qs)) << error.toStdString();
    // The user row stays in the chat. It is withdrawn only when the request is known never to have
    // been written.
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->messages.first().role, ChatMessage::Role::User);

    // With the stage uncertain this sends nothing, so the count stays at 1.
    wait(f.model->retryApprovedPlanHandoff());
    EXPECT_EQ(f.received(u"turn/start"_qs), 1);

    // The next launch restores it uncertain, and its retry sends nothing either.
    f.model->conversationStore()->flush();
    // The old host is stopped before the second model starts its own, as it would be between two
    // launches.
    f.model->runtime()->disconnect().waitForFinished();
    // A second model over the same data directory, preferences and clock imitates the next launch.
    // What it knows of the plan has to come from the files.
    CorvelModel next(ModelFixture::storesIn(f.data->path(), f.clock), ModelFixture::inMemoryEnvironment(f.prefs.get(), f.clock));
    next.setStoreDirectory(f.data->path());
    wait(next.reload());
    ASSERT_TRUE(next.approvedPlanHandoff());
    EXPECT_TRUE(next.approvedPlanHandoff() == f.model->approvedPlanHandoff());
    wait(next.select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    // Connects the new model, so the retry below is held back by the uncertain stage and not by
    // the lack of a host.
    wait(next.refreshRuntimeModels());
    ASSERT_TRUE(next.runtimeConnected());
    wait(next.retryApprovedPlanHandoff());
    EXPECT_EQ(f.received(u"turn/start"_qs), 1);

    // Dismissing is how an uncertain hand-off is closed; it removes the file too, so a further
    // launch does not bring it back.
    next.dismissApprovedPlanHandoff();
    EXPECT_FALSE(next.approvedPlanHandoff());
    EXPECT_FALSE(QFileInfo::exists(dataFile("approved-plan-handoff.json")));
    next.runtime()->disconnect().waitForFinished();
}

TEST_F(PlanHost, ARequestNeverWrittenWithdrawsTheRowAndReturnsThePlanToRetry)
{
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    f.model->saveApprovedPlanHandoff(handoffFor(objectiveID));
    const Uuid id = f.model->approvedPlanHandoff()->id;
    // Read before the row is appended, because a first user message can give the chat a new title
    // and withdrawing the row has to restore the old one.
    const QString title = f.model->conversationStore()->thread(chat)->title;
    const ChatMessage row = f.model->conversationStore()->appendToThread(chat, ChatMessage::Role::User, u"Execute"_qs);
    f.model->markApprovedPlanDispatchUncertain(id);
    // A hand-off can be marked once: the second call throws because the stage is no longer
    // readyToRetry. This keeps two sends from both claiming the same plan, and the failed call
    // leaves the stage as it was.
    EXPECT_THROW(f.model->markApprovedPlanDispatchUncertain(id), PlanHandoffError);
    EXPECT_EQ(f.model->approvedPlanHandoff()->stage, ApprovedPlanHandoff::Stage::dispatchUncertain);

    // Undoes both steps of a send that never left: the user row is removed from the chat and the
    // stage goes back to readyToRetry, in the model and in the file.
    f.model->returnUnsentApprovedPlanToRetry(id, UnsentPlanExecutionRow{ chat, row.id, title });
    EXPECT_TRUE(f.model->conversationStore()->thread(chat)->messages.isEmpty());
    EXPECT_EQ(f.model->approvedPlanHandoff()->stage, ApprovedPlanHandoff::Stage::readyToRetry);
    EXPECT_EQ(planFileJson(dataFile("approved-plan-handoff.json"))["stage"], "readyToRetry");

    // For a hand-off already ready, only the row goes.
    const ChatMessage again = f.model->conversationStore()->appendToThread(chat, ChatMessage::Role::User, u"Execute"_qs);
    const QByteArray file = readFile(dataFile("approved-plan-handoff.json"));
    f.model->returnUnsentApprovedPlanToRetry(id, UnsentPlanExecutionRow{ chat, again.id, title });
    // The bytes are compared with those read just before the call, so the hand-off's content stays
    // the same while the row is withdrawn.
    EXPECT_EQ(readFile(dataFile("approved-plan-handoff.json")), file);
}

TEST_F(PlanHost, ClearingTheHandOffKeepsTheMarkerOfANewerPlanUnderReview)
{
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    f.model->saveApprovedPlanHandoff(handoffFor(objectiveID));
    const QString marker = dataFile("pending-plan-review.json");
    // A plan captured after the earlier one was handed off. The marker written below carries its
    // turn id, so it belongs to this plan and not to the hand-off.
    const PendingPlan newer{ Uuid::create(), u"plan"_qs, u"req"_qs, u"turn-9"_qs, project.id.text(), chat, f.clock.now() };
    f.model->setPendingPlan(newer);
    const Json m = { { "projectKey", project.id.text().toStdString() }, { "threadID", chat.text().toStdString() }, { "turnId", "turn-9" } };
    writeFile(marker, QByteArray::fromStdString(m.dump()));

    // The hand-off's own file goes, but the marker must stay: without it, a quit during the review
    // would leave the next launch unable to note that the newer plan expired.
    f.model->clearApprovedPlanHandoff();
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_FALSE(QFileInfo::exists(dataFile("approved-plan-handoff.json")));

    // A marker of the handed-off plan goes with it.
    f.model->saveApprovedPlanHandoff(handoffFor(objectiveID));
    // With no plan under review, the marker left on disk can only be a remnant, and clearing the
    // hand-off takes it along.
    f.model->setPendingPlan(std::nullopt);
    f.model->clearApprovedPlanHandoff();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(PlanHost, TheExecutionTurnsOutcomeDecidesTheTasksState)
{
    struct Case
    {
        // Empty stands for a turn that ended without the host naming an outcome.
        std::optional<QString> terminal;
        ObjectiveState state;
    };
    // The four known words map to their states, and an ended turn without a word counts as
    // interrupted. Any other word blocks the task: "canceled" with one l is not recognised here,
    // although the same spelling ends an observed agent.
    const std::vector<Case> cases = {
        { u"completed"_qs, ObjectiveState::Verifying }, { u"failed"_qs, ObjectiveState::Failed },
        { u"cancelled"_qs, ObjectiveState::Cancelled }, { u"interrupted"_qs, ObjectiveState::Interrupted },
        { std::nullopt, ObjectiveState::Interrupted },  { u"canceled"_qs, ObjectiveState::Blocked },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.terminal.value_or(u"none"_qs).toStdString());
        // Every case gets its own task, and the previous receipt is gone by the end of each round,
        // so all of them can share one fixture.
        const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
        const ApprovedPlanExecution receipt{ project.id.text(), chat, objectiveID, u"turn-x"_qs, std::nullopt };
        f.model->saveApprovedPlanExecution(receipt);
        const QString file = dataFile("approved-plan-execution.json");
        EXPECT_EQ(planFileMode(file), 0600u);
        // While the turn is running the key is absent altogether, rather than present with a null.
        EXPECT_FALSE(planFileJson(file).contains("terminal"));
        EXPECT_EQ(QString::fromStdString(planFileJson(file)["objectiveID"].get<std::string>()), objectiveID.text());
        // For a receipt saved in this launch, a missing outcome means that the turn is still
        // running, so the task goes to Running. After a relaunch the same absence means that the
        // outcome is unknown.
        wait(f.model->reconcileApprovedPlanExecution());
        EXPECT_EQ(objective(objectiveID).state, ObjectiveState::Running);

        // The outcome of another turn must not touch the receipt; "failed" would show if it did.
        f.model->noteApprovedPlanExecutionTerminal(u"other-turn"_qs, u"failed"_qs);
        EXPECT_EQ(f.model->approvedPlanExecution(), receipt);
        f.model->noteApprovedPlanExecutionTerminal(u"turn-x"_qs, c.terminal);
        // The task is updated after the call returns, and the receipt is dropped only once that
        // has worked, so its disappearance marks the end of the update.
        pumpPlanUntil([&] { return !f.model->approvedPlanExecution(); });
        EXPECT_EQ(objective(objectiveID).state, c.state);
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(f.model->planModeError());
    }
}

// Quitting leaves nobody to know how the execution turn would have ended:
// the receipt keeps no outcome, and the next launch calls it unknown.
TEST_F(PlanHost, AQuitDuringTheExecutionTurnLeavesItsOutcomeUnknownForTheNextLaunch)
{
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    f.model->saveApprovedPlanExecution({ project.id.text(), chat, objectiveID, u"turn-x"_qs, std::nullopt });
    wait(f.model->reconcileApprovedPlanExecution());
    ASSERT_EQ(objective(objectiveID).state, ObjectiveState::Running);
    // No host is connected; setting the id by hand makes the model quit as if this very turn were
    // live.
    f.model->setLiveTurnId(u"turn-x"_qs);
    f.model->flushForQuit();
    // Clearing the live turn on the way out must not be recorded as an outcome. Otherwise the next
    // launch would call the turn interrupted when it may have done all its work.
    EXPECT_FALSE(planFileJson(dataFile("approved-plan-execution.json")).contains("terminal"));
    EXPECT_EQ(objective(objectiveID).state, ObjectiveState::Running);

    CorvelModel next(ModelFixture::storesIn(f.data->path(), f.clock), ModelFixture::inMemoryEnvironment(f.prefs.get(), f.clock));
    next.setStoreDirectory(f.data->path());
    wait(next.reload());
    // The receipt was read back from disk, so no later event can complete it. It is treated as
    // unknown, the task is blocked for the person to inspect, and the receipt is removed.
    wait(next.reconcileApprovedPlanExecution());
    EXPECT_EQ(next.planModeError(), u"The approved plan's execution outcome is unknown after restart. Inspect the "
                                    "conversation and changes before continuing."_qs);
    EXPECT_EQ(awaitFuture(next.objectiveStore()->objective(objectiveID))->state, ObjectiveState::Blocked);
    EXPECT_FALSE(QFileInfo::exists(dataFile("approved-plan-execution.json")));
}

TEST_F(PlanHost, AReceiptWithoutOutcomeIsUnknownAtTheNextLaunchAndBlocksTheTask)
{
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    // Written straight to disk without a terminal key, in the form a receipt has while its turn is
    // running. The first model is not told, so only the next one reads it.
    const Json receipt = { { "projectKey", project.id.text().toStdString() }, { "threadID", chat.text().toStdString() },
                           { "objectiveID", objectiveID.text().toStdString() }, { "turnID", "turn-1" } };
    writeFile(dataFile("approved-plan-execution.json"), QByteArray::fromStdString(receipt.dump()));
    // Recovery files that do not decode are left exactly as they are.
    const QByteArray broken("{\"id\": \"not a uuid\"}");
    writeFile(dataFile("approved-plan-handoff.json"), broken);

    // Brings the first model's chats to disk, so the second one finds the thread that the receipt
    // names.
    f.model->conversationStore()->flush();
    CorvelModel next(ModelFixture::storesIn(f.data->path(), f.clock), ModelFixture::inMemoryEnvironment(f.prefs.get(), f.clock));
    next.setStoreDirectory(f.data->path());
    wait(next.reload());
    wait(next.select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    wait(next.reconcileApprovedPlanExecution());
    EXPECT_EQ(next.planModeError(), u"The approved plan's execution outcome is unknown after restart. Inspect the "
                                    "conversation and changes before continuing."_qs);
    // The task was still Queued, not Running, when the receipt was read back; the unknown outcome
    // blocks it from there as well.
    EXPECT_EQ(awaitFuture(next.objectiveStore()->objective(objectiveID))->state, ObjectiveState::Blocked);
    EXPECT_FALSE(next.approvedPlanExecution());
    EXPECT_FALSE(QFileInfo::exists(dataFile("approved-plan-execution.json")));
    EXPECT_FALSE(next.approvedPlanHandoff());
    // The broken hand-off beside it neither stops the receipt from being settled nor gets
    // overwritten.
    EXPECT_EQ(readFile(dataFile("approved-plan-handoff.json")), broken);
}


// A receipt read back at launch, and kept for recovery, names a turn of the
// last launch's host. Hosts number their turns afresh, so a turn of this
// launch can carry the same id; its end is not the approved plan's outcome.
TEST_F(PlanHost, AReceiptFromTheLastLaunchTakesNoOutcomeFromATurnOfTheSameId)
{
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    // The task is already bound elsewhere, so the goal update is refused and
    // the receipt stays for the user to look into.
    awaitFuture(f.model->objectiveStore()->applyApprovedPlanExecution(objectiveID, u"elsewhere"_qs, chat, std::nullopt));
    const Json earlier = { { "projectKey", project.id.text().toStdString() }, { "threadID", chat.text().toStdString() },
                           { "objectiveID", objectiveID.text().toStdString() }, { "turnID", "t1" } };
    writeFile(dataFile("approved-plan-execution.json"), QByteArray::fromStdString(earlier.dump()));
    // Reads the planted file into the same model, as a launch would. That marks the receipt as one
    // from an earlier launch, whose missing outcome is then taken as unknown.
    f.model->restoreApprovedPlanExecution();
    wait(f.model->reconcileApprovedPlanExecution());
    ASSERT_TRUE(f.model->approvedPlanExecution());
    ASSERT_EQ(f.model->approvedPlanExecution()->terminal, u"unknown"_qs);
    // The task is bound to the turn "elsewhere", so the store refuses the update for t1. This
    // refusal keeps the receipt in place for the rest of the test.
    ASSERT_TRUE(f.model->planModeError()->startsWith(u"Could not update the approved plan's goal ("_qs));

    // This host numbers its turns from t1, the id the restored receipt already carries.
    connectWith(R"({"idPrefixes": {"turn": "t", "item": "i"}})");
    EXPECT_EQ(wait(f.model->sendChatLive(u"tidy the readme"_qs, ChatSendOptions{})), QString());
    // Waits until the end of the turn has been noted, and the next line confirms its id. The check
    // that the receipt did not change then rests on a real clash of ids.
    pumpPlanUntil([&] { return f.model->lastPlanTurnOutcome().has_value() && !f.model->liveTurnId(); });
    ASSERT_EQ(f.model->lastPlanTurnOutcome()->turnID, u"t1"_qs);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    ASSERT_TRUE(f.model->approvedPlanExecution());
    EXPECT_EQ(f.model->approvedPlanExecution()->terminal, u"unknown"_qs);
    // The file is checked too: rewriting only the stored copy would bring the wrong outcome back
    // at the next launch.
    EXPECT_EQ(planFileJson(dataFile("approved-plan-execution.json"))["terminal"], "unknown");
    EXPECT_EQ(objective(objectiveID).state, ObjectiveState::Running);
}

// The execution turn ended, but its task could not be updated yet: the
// receipt keeps that outcome for the retry. A turn of a later host that
// happens to carry the same id does not rewrite it.
TEST_F(PlanHost, AKeptOutcomeIsNotRewrittenByALaterHostsTurnOfTheSameId)
{
    const Uuid objectiveID = queuedObjective(u"1. tidy"_qs);
    // Binds the task to another turn, so the update at the end of t1 is refused and the receipt is
    // kept with its outcome.
    awaitFuture(f.model->objectiveStore()->applyApprovedPlanExecution(objectiveID, u"elsewhere"_qs, chat, std::nullopt));
    connectWith(R"({"idPrefixes": {"turn": "t", "item": "i"}})");
    // Accepted by this host as the plan's execution turn.
    f.model->saveApprovedPlanExecution({ project.id.text(), chat, objectiveID, u"t1"_qs, std::nullopt });
    EXPECT_EQ(wait(f.model->sendChatLive(u"tidy the readme"_qs, ChatSendOptions{})), QString());
    // This turn does belong to the receipt, having run on the host for which the receipt was
    // saved, so its outcome is taken.
    pumpPlanUntil([&] { return f.model->approvedPlanExecution() && f.model->approvedPlanExecution()->terminal; });
    ASSERT_EQ(f.model->approvedPlanExecution()->terminal, u"completed"_qs);
    // The outcome is set before the task's update is tried, so the refusal is awaited separately.
    // Restarting earlier could overlap with that first attempt.
    pumpPlanUntil([&] { return f.model->planModeError().has_value(); });
    ASSERT_TRUE(f.model->planModeError()->startsWith(u"Could not update the approved plan's goal ("_qs));

    // The second host's turn ends as failed, unlike the first one, so a rewritten outcome could
    // not be mistaken for the kept one.
    f.scenario(R"({"idPrefixes": {"turn": "t", "item": "i"}, "turnEvents": [
        {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
        {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}", "terminal": "failed"}}]})");
    wait(f.model->restartRuntime(u"test"_qs));
    ASSERT_TRUE(f.model->runtimeConnected());
    EXPECT_EQ(wait(f.model->sendChatLive(u"and the changelog"_qs, ChatSendOptions{})), QString());
    // Waiting for "failed" skips the outcome of the first host's turn, which is still noted under
    // the same id.
    pumpPlanUntil([&] { return f.model->lastPlanTurnOutcome() && f.model->lastPlanTurnOutcome()->terminal == u"failed"_qs; });
    ASSERT_EQ(f.model->lastPlanTurnOutcome()->turnID, u"t1"_qs);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    ASSERT_TRUE(f.model->approvedPlanExecution());
    // A kept outcome is final: "failed" here would later mark work that had been completed as
    // failed when the update is retried.
    EXPECT_EQ(f.model->approvedPlanExecution()->terminal, u"completed"_qs);
    EXPECT_EQ(planFileJson(dataFile("approved-plan-execution.json"))["terminal"], "completed");
}
