/*
 * Checks how a turn gets the host session it runs in. A captured context goes into
 * resolveLiveSession, which reuses the session loaded on this host, resumes the stored one or
 * starts a fresh one, then binds it to the chat and brings model, mode and effort up to date. Two
 * records are compared throughout: the id in the conversation store, which outlives a host, and
 * the loaded table, which answers for the current runtime generation. Scripted delays hold a
 * request open so that tests can add a second caller, replace the host or delete the chat or
 * project before the answer arrives. Scripted errors show which failures refuse a turn and which
 * are merely reported.
 */
#include "model/LiveTestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "agent/MSPClientError.h"
#include "model/live/LiveTurnError.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// What a resolution left behind: a value or an error, not both. The done flag is set last in
// either case, so waiting for it covers success and failure.
struct Outcome
{
    bool done = false;
    std::optional<ResolvedLiveSession> value;
    std::exception_ptr error;
};

// Lets a test start a resolution and carry on while it is suspended, which waiting on it directly
// would not allow. The exception is kept in the outcome so that each caller's failure can be
// examined by itself. The outcome is held by reference and has to outlive the task.
QCoro::Task<void> collect(QCoro::Task<ResolvedLiveSession> task, Outcome &outcome)
{
    try {
        outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

// Runs the Qt event loop by hand so that replies and timers can move the suspended tasks along. It
// returns once the condition holds, so the condition should be one that a failure reaches too,
// such as Outcome::done.
void pumpUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

bool isLiveTurnError(std::exception_ptr e, LiveTurnError::Kind kind)
{
    return isError<LiveTurnError>(e, [&](const LiveTurnError &l) { return l.kind() == kind; });
}

// Begins each test with a selected project and an active chat but no connection, because the
// scenario has to be given before the host starts.
struct SessionResolution : ::testing::Test
{
    SessionResolution()
    {
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
    }
    // The scenario is set first, since a running host keeps the one it started with. The assertion
    // needs a function returning void, and when it fails it leaves this helper, not the calling
    // test.
    void connect(const QByteArray &scenario)
    {
        f.scenario(scenario);
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    }
    // Captured anew for each turn: it follows whichever chat is active at that moment, which need
    // not be the chat member once a test has opened another.
    LiveTurnContext context() { return f.model->captureLiveTurnContext(false); }
    // The id in the conversation store, always for the chat member and not for the active chat. It
    // dereferences the thread, so it must not be called after that chat has been removed.
    std::optional<QString> boundSession() { return f.model->conversationStore()->thread(chat)->sessionId; }

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
};

TEST_F(SessionResolution, AChatWithoutAStoredSessionGetsAFreshOneInItsFolderWithoutNotice)
{
    connect("{}");
    f.model->setGlobalApprovalMode(QStringLiteral("onRequest"));
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(resolved.generation, f.model->runtimeGeneration());
    // A fresh session is recorded twice: in the store together with its folder, so that it can be
    // resumed later, and in the loaded table, so that the next turn on this host finds it.
    EXPECT_EQ(boundSession(), resolved.id);
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->sessionRoot, project.canonicalRoot);
    EXPECT_EQ(f.model->loadedTaskSession(chat.text()), resolved.id);
    EXPECT_FALSE(f.model->sessionContextNotice());
    const auto starts = f.requests(QStringLiteral("session/start"));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["workspaceRoot"], project.canonicalRoot.toStdString());
    EXPECT_EQ(starts[0]["approvalMode"], "onRequest");
    // The mode travelled inside session/start, so it counts as applied without a
    // session/setApprovalMode of its own.
    EXPECT_EQ(f.model->appliedSessionPrefs().value(resolved.id), resolved.id + QStringLiteral("|onRequest|-"));

    // The next turn finds it loaded and sends nothing: the signature is equal.
    const ResolvedLiveSession again = wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(again.id, resolved.id);
    EXPECT_EQ(f.received(QStringLiteral("session/start")), 1);
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 0);
}

TEST_F(SessionResolution, AStoredSessionTheHostStillHasIsResumedQuietly)
{
    connect(R"({"knownSessions": {"kept": {"turnCount": 4}}})");
    // The stored folder equals the project's current one, which is a condition for resuming.
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), project.canonicalRoot);
    f.model->setGlobalApprovalMode(QStringLiteral("allowAll"));
    f.model->setGlobalReasoningEffort(QStringLiteral("high"));
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(resolved.id, QStringLiteral("kept"));
    EXPECT_FALSE(f.model->sessionContextNotice());
    EXPECT_EQ(f.received(QStringLiteral("session/start")), 0);
    // Resuming does not carry the preferences as a start does, so mode and effort each follow in a
    // request of their own.
    ASSERT_EQ(f.requests(QStringLiteral("session/setApprovalMode")).size(), 1u);
    EXPECT_EQ(f.requests(QStringLiteral("session/setApprovalMode"))[0]["mode"], "allowAll");
    ASSERT_EQ(f.requests(QStringLiteral("session/setReasoningEffort")).size(), 1u);
    EXPECT_EQ(f.requests(QStringLiteral("session/setReasoningEffort"))[0]["reasoningEffort"], "high");
    EXPECT_EQ(f.model->appliedSessionPrefs().value(QStringLiteral("kept")), QStringLiteral("kept|allowAll|high"));
}

// A resumed session comes back with whatever permissions the host kept for
// it; a stricter choice made since must reach it before its next turn.
TEST_F(SessionResolution, AResumedSessionIsGivenThePermissionsChosenWhileItWasAway)
{
    connect(R"({"knownSessions": {"kept": {}}})");
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), project.canonicalRoot);
    f.model->setGlobalApprovalMode(QStringLiteral("denyUnmatched"));
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    ASSERT_EQ(resolved.id, QStringLiteral("kept"));
    const auto modes = f.requests(QStringLiteral("session/setApprovalMode"));
    // Nothing is recorded for a session this host has just resumed, so the chosen mode is sent
    // even though the host may hold one already.
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0]["sessionId"], "kept");
    EXPECT_EQ(modes[0]["mode"], "denyUnmatched");
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 0) << "no effort was chosen";
    EXPECT_EQ(f.model->appliedSessionPrefs().value(QStringLiteral("kept")), QStringLiteral("kept|denyUnmatched|-"));

}

TEST_F(SessionResolution, ARefusedModeOnResumeIsReportedAndBothAreSentAgainNextTime)
{
    // The first mode request is refused and the second accepted, which gives one failing turn and
    // one good one.
    connect(R"({"knownSessions": {"kept": {}},
                "on": {"session/setApprovalMode": [{"error": {"code": -32000, "message": "mode refused"}}, {}]}})");
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), project.canonicalRoot);
    f.model->setGlobalApprovalMode(QStringLiteral("onRequest"));
    f.model->setGlobalReasoningEffort(QStringLiteral("low"));
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(resolved.id, QStringLiteral("kept")) << "the turn is not refused";
    const QString error = f.model->liveTurnError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Session preferences refused: "))) << error.toStdString();
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 0) << "the effort waits for the mode";
    EXPECT_FALSE(f.model->appliedSessionPrefs().contains(QStringLiteral("kept")));

    wait(f.model->resolveLiveSession(context()));
    // Two mode requests, the refused one and its repeat, but a single effort: the first turn never
    // got as far as sending it.
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 2);
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 1);
    EXPECT_EQ(f.model->appliedSessionPrefs().value(QStringLiteral("kept")), QStringLiteral("kept|onRequest|low"));
}

// A model picked for a chat that already has a session applies from its
// next turn on: the session is switched once, before that turn.
TEST_F(SessionResolution, AModelPickedForALoadedSessionReachesItOnceBeforeTheNextTurn)
{
    connect("{}");
    const ResolvedLiveSession first = wait(f.model->resolveLiveSession(context()));
    wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(f.received(QStringLiteral("session/setModel")), 0) << "no model chosen: the host's own stands";

    f.model->setPreferredModelID(QStringLiteral("muse-small"));
    const ResolvedLiveSession next = wait(f.model->resolveLiveSession(context()));
    // Switching the model keeps the session and with it the conversation so far; a new session
    // would lose both.
    EXPECT_EQ(next.id, first.id);
    auto models = f.requests(QStringLiteral("session/setModel"));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]["sessionId"], first.id.toStdString());
    EXPECT_EQ(models[0]["model"]["modelId"], "muse-small");

    wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(f.received(QStringLiteral("session/setModel")), 1) << "unchanged: nothing sent";

    f.model->setPreferredModelID(QStringLiteral("muse-large"));
    wait(f.model->resolveLiveSession(context()));
    models = f.requests(QStringLiteral("session/setModel"));
    // Four turns since the first choice or before it sent nothing of their own; the two requests
    // belong to the two changes, "muse-small" and then "muse-large".
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1]["model"]["modelId"], "muse-large");
}

TEST_F(SessionResolution, ASessionStartedWithTheChosenModelIsNotSwitchedToIt)
{
    connect("{}");
    f.model->setPreferredModelID(QStringLiteral("muse-small"));
    wait(f.model->resolveLiveSession(context()));
    wait(f.model->resolveLiveSession(context()));
    const auto starts = f.requests(QStringLiteral("session/start"));
    // The model went out with the start and is remembered as the session's, so the second turn
    // finds nothing to switch.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["modelId"], "muse-small");
    EXPECT_EQ(f.received(QStringLiteral("session/setModel")), 0);
}

TEST_F(SessionResolution, AResumedSessionIsGivenTheModelChosenForTheChat)
{
    connect(R"({"knownSessions": {"kept": {"turnCount": 2}}})");
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), project.canonicalRoot);
    f.model->setPreferredModelID(QStringLiteral("muse-small"));
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    ASSERT_EQ(resolved.id, QStringLiteral("kept"));
    const auto models = f.requests(QStringLiteral("session/setModel"));
    // The session was not started by this host connection, so its model is not known to match and
    // the chosen one is sent once after the resume.
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]["sessionId"], "kept");
    EXPECT_EQ(models[0]["model"]["modelId"], "muse-small");

    wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(f.received(QStringLiteral("session/setModel")), 1);
}

TEST_F(SessionResolution, ARefusedModelIsReportedAndSentAgainNextTurn)
{
    connect(R"({"on": {"session/setModel": [{"error": {"code": -32000, "message": "model unavailable"}}, {}]}})");
    // No model is chosen yet, so this turn sends no session/setModel and leaves the scripted
    // refusal for the next one.
    const ResolvedLiveSession first = wait(f.model->resolveLiveSession(context()));
    f.model->setPreferredModelID(QStringLiteral("muse-small"));
    const ResolvedLiveSession refused = wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(refused.id, first.id) << "the turn is not refused";
    const QString error = f.model->liveTurnError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Session preferences refused: "))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("model unavailable"))) << error.toStdString();

    wait(f.model->resolveLiveSession(context()));
    // The turn before this one was accepted, so this one stays silent: one refusal and one success
    // make the two requests.
    wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(f.received(QStringLiteral("session/setModel")), 2) << "retried once, then taken as applied";
}

TEST_F(SessionResolution, AStoredSessionTheHostNoLongerKnowsGivesAFreshSessionAndTheNotice)
{
    connect(R"({"knownSessions": {}})");
    // The stored folder matches, so a resume is tried. The host does not know the id, and the turn
    // goes on with a fresh session instead of failing.
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("forgotten"), project.canonicalRoot);
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    EXPECT_NE(resolved.id, QStringLiteral("forgotten"));
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 1);
    EXPECT_EQ(boundSession(), resolved.id);
    EXPECT_EQ(f.model->sessionContextNotice(),
              QStringLiteral("Previous session unavailable — fresh session; context was not restored."));
}

TEST_F(SessionResolution, AMovedProjectFolderGivesAFreshSessionInTheCurrentFolderAndTheNotice)
{
    connect(R"({"knownSessions": {"kept": {}}})");
    // The host does know "kept", so it is the differing folder alone that rules out the resume.
    // This is decided before the host is asked.
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), QStringLiteral("/old/place"));
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 0) << "a session of another folder is not resumed";
    EXPECT_EQ(boundSession(), resolved.id);
    // The new binding replaces the folder as well as the id; with "/old/place" left in the store,
    // the session would count as moved again on a later host.
    EXPECT_EQ(f.model->conversationStore()->thread(chat)->sessionRoot, project.canonicalRoot);
    EXPECT_EQ(f.model->sessionContextNotice(),
              QStringLiteral("Project moved since this chat's session started — fresh session; previous context was not restored."));
}

TEST_F(SessionResolution, TwoStartsForOneChatShareOneSession)
{
    // The delay keeps the first start open, so the second resolution arrives while it is
    // outstanding and joins it.
    connect(R"({"on": {"session/start": {"delay": 0.3}}})");
    f.model->setChatReasoningEffort(QStringLiteral("low"));
    Outcome first, second;
    auto a = collect(f.model->resolveLiveSession(context()), first);
    auto b = collect(f.model->resolveLiveSession(context()), second);
    pumpUntil([&] { return first.done && second.done; });
    ASSERT_TRUE(first.value && second.value);
    EXPECT_EQ(first.value->id, second.value->id);
    EXPECT_EQ(f.received(QStringLiteral("session/start")), 1);
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 0);
    // The creator sends the effort when it binds; a joiner that applies the
    // preferences before the creator has recorded them sends too, one that
    // comes after finds them applied. Which comes first is the scheduler's.
    EXPECT_GE(f.received(QStringLiteral("session/setReasoningEffort")), 1);
    EXPECT_LE(f.received(QStringLiteral("session/setReasoningEffort")), 2);
    EXPECT_EQ(f.model->appliedSessionPrefs().value(first.value->id), first.value->id + QStringLiteral("|-|low"));
    EXPECT_EQ(boundSession(), first.value->id);
    // Both tables describe starts in progress, so they have to be empty again once the shared
    // start is over.
    EXPECT_TRUE(f.model->liveSessionTasks().isEmpty());
    EXPECT_TRUE(f.model->liveSessionTaskGenerations().isEmpty());
}

TEST_F(SessionResolution, TwoStartsForAChatWithAStoredSessionResumeItOnce)
{
    // The delay is on the resume this time: callers have to share an outstanding resume just as
    // they share a start.
    connect(R"({"knownSessions": {"kept": {}}, "on": {"session/resume": {"delay": 0.3}}})");
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("kept"), project.canonicalRoot);
    Outcome first, second;
    auto a = collect(f.model->resolveLiveSession(context()), first);
    auto b = collect(f.model->resolveLiveSession(context()), second);
    pumpUntil([&] { return first.done && second.done; });
    EXPECT_EQ(first.value->id, QStringLiteral("kept"));
    EXPECT_EQ(second.value->id, QStringLiteral("kept"));
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 1);
    EXPECT_EQ(f.received(QStringLiteral("session/start")), 0);
    EXPECT_EQ(f.received(QStringLiteral("session/setApprovalMode")), 0) << "nothing chosen: the host's own default stands";
}

TEST_F(SessionResolution, AHostReplacedDuringTheStartNeverGetsTheOldSessionBound)
{
    // The first start is held open for 0.3 seconds while a second is answered at once, so the new
    // pass does not have to wait like the old one.
    connect(R"({"on": {"session/start": [{"delay": 0.3}, {}]}})");
    Outcome outcome;
    auto running = collect(f.model->resolveLiveSession(context()), outcome);
    // Makes sure the start is outstanding before the host is replaced; otherwise the test would
    // not reach the case it is about.
    ASSERT_TRUE(f.model->liveSessionTasks().contains(chat.text()));
    // A new host is adopted while the first start is outstanding.
    const quint64 next = f.model->runtimeGeneration() + 1;
    // The setters give the model the state of a newly adopted host without a real reconnect: a new
    // generation, an empty session table stamped with it, and no starts in progress. The process
    // stays the same, so its log holds both starts.
    f.model->setRuntimeGeneration(next);
    f.model->setTaskSessions({});
    f.model->setTaskSessionsGeneration(next);
    f.model->setLiveSessionTasks({});
    f.model->setLiveSessionTaskGenerations({});
    pumpUntil([&] { return outcome.done; });
    ASSERT_TRUE(outcome.value) << "the pass starts over on the new host";
    const auto starts = f.hostLog().filter(QStringLiteral("recv session/start"));
    EXPECT_EQ(starts.size(), 2);
    // The late answer belongs to the previous generation and is not bound. The result, the store
    // and the loaded table must all agree on the second session.
    EXPECT_EQ(outcome.value->generation, next);
    EXPECT_EQ(boundSession(), outcome.value->id);
    EXPECT_NE(outcome.value->id, QStringLiteral("session-3")) << "the first start's session belongs to the old host";
    EXPECT_EQ(f.model->loadedTaskSession(chat.text()), outcome.value->id);
}

TEST_F(SessionResolution, AProjectRemovedDuringTheStartRefusesTheTurnAndBindsNothing)
{
    connect(R"({"on": {"session/start": {"delay": 0.3}}})");
    Outcome outcome;
    auto running = collect(f.model->resolveLiveSession(context()), outcome);
    // The project disappears while the host is still working, so the folder has to be checked
    // again after the answer. Neither the store nor the loaded table may then take the session.
    await(f.model->store()->removeProject(project.id));
    pumpUntil([&] { return outcome.done; });
    EXPECT_TRUE(isLiveTurnError(outcome.error, LiveTurnError::Kind::rootChangedDuringStart));
    EXPECT_FALSE(boundSession());
    EXPECT_FALSE(f.model->loadedTaskSession(chat.text()));
}

TEST_F(SessionResolution, AChatDeletedDuringTheStartRefusesTheTurnButKeepsTheSessionLoaded)
{
    connect(R"({"on": {"session/start": {"delay": 0.3}}})");
    Outcome outcome;
    auto running = collect(f.model->resolveLiveSession(context()), outcome);
    // The project and its folder remain here; it is the chat the turn came from that is gone.
    f.model->conversationStore()->removeThread(chat);
    pumpUntil([&] { return outcome.done; });
    EXPECT_TRUE(isLiveTurnError(outcome.error, LiveTurnError::Kind::originGoneDuringStart));
    // The session is valid on this host and stays in the loaded table, unlike after a removed
    // project. There is no thread left to bind it to, so the store is not consulted.
    EXPECT_TRUE(f.model->loadedTaskSession(chat.text()));
}

TEST_F(SessionResolution, AFailedStartReachesEveryCallerAndLeavesNoEntry)
{
    // The error comes after a delay, which gives the second caller time to join the start that is
    // going to fail.
    connect(R"({"on": {"session/start": {"delay": 0.2, "error": {"code": -32000, "message": "no capacity"}}}})");
    Outcome first, second;
    auto a = collect(f.model->resolveLiveSession(context()), first);
    auto b = collect(f.model->resolveLiveSession(context()), second);
    pumpUntil([&] { return first.done && second.done; });
    // One failed request has to reach both waiting callers as the host's own error; the joiner
    // must neither hang nor send a start of its own.
    EXPECT_TRUE(isError<MSPClientError>(first.error));
    EXPECT_TRUE(isError<MSPClientError>(second.error));
    EXPECT_EQ(f.received(QStringLiteral("session/start")), 1);
    // A failed start clears its entry like a successful one, so a later turn is not tied to it.
    EXPECT_TRUE(f.model->liveSessionTasks().isEmpty());
    EXPECT_FALSE(boundSession());
}

TEST_F(SessionResolution, ARefusedEffortIsReportedRedactedAndSentAgainNextTime)
{
    // The effort is sent by itself after the start, so it can be refused while the session already
    // exists. The list refuses it once and accepts it on the second turn.
    connect(R"({"on": {"session/setReasoningEffort": [{"error": {"code": -32000, "message": "tier pw-9876 unknown"}}, {}]}})");
    f.model->setSecretRedaction(std::make_shared<FakeSavedSecrets>(QList<NamedSecret>{ { QStringLiteral("tier"), QStringLiteral("pw-9876") } }));
    f.model->setGlobalReasoningEffort(QStringLiteral("max"));
    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    const QString error = f.model->liveTurnError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Session preferences refused: "))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("pw-9876"))) << error.toStdString();
    // Binding and applying are separate steps: the session is kept for the chat, while the absent
    // signature makes the next turn send the effort again.
    EXPECT_FALSE(f.model->appliedSessionPrefs().contains(resolved.id));
    EXPECT_EQ(boundSession(), resolved.id) << "the turn is not refused";

    wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 2);
    EXPECT_EQ(f.model->appliedSessionPrefs().value(resolved.id), resolved.id + QStringLiteral("|-|max"));
}

// The model's own keyring, whose values have left memory, as after a few
// idle minutes: the refusal reads them again and shows its reason redacted.
TEST_F(SessionResolution, ARefusedEffortShowsItsReasonAfterTheSavedValuesLeftMemory)
{
    connect(R"({"on": {"session/setReasoningEffort": {"error": {"code": -32000, "message": "tier pw-9876 unknown"}}}})");
    f.model->secretStore()->setValue(QStringLiteral("pw-9876"), QStringLiteral("tier"));
    f.model->setGlobalReasoningEffort(QStringLiteral("max"));
    f.model->invalidateSecretValues();
    wait(f.model->resolveLiveSession(context()));
    const QString error = f.model->liveTurnError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Session preferences refused: "))) << error.toStdString();
    // The name proves that the value was read again: without it the message could not have been
    // redacted piece by piece.
    EXPECT_TRUE(error.contains(QStringLiteral("secret://tier"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("pw-9876"))) << error.toStdString();
}

// A host numbering its sessions afresh in each process gives a session id
// again after a restart, to whichever chat asks first.
TEST_F(SessionResolution, AnIdAnEarlierHostGaveThisChatIsNeverResumedIntoAnotherChatsSession)
{
    // Sessions are numbered "hs-1", "hs-2" and so on, and a new host process starts over at one.
    // That lets the same id turn up for two chats.
    connect(R"({"idPrefixes": {"session": "hs-"}, "knownSessions": {}})");
    const ResolvedLiveSession first = wait(f.model->resolveLiveSession(context()));
    ASSERT_EQ(first.id, QStringLiteral("hs-1"));

    // After the reconnect the loaded table no longer answers for the first chat, but its stored
    // "hs-1" is still there.
    wait(f.model->reconnectRuntime());
    ASSERT_NE(f.model->runtimeGeneration(), first.generation);
    // The new chat becomes the active one, so the next context is captured for it, while
    // boundSession goes on reading the first chat.
    const ChatThread other = wait(f.model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    const ResolvedLiveSession others = wait(f.model->resolveLiveSession(context()));
    ASSERT_EQ(others.id, QStringLiteral("hs-1")) << "the new host numbers from one again";
    // Binding "hs-1" to the new chat has to take it away from the first. If both kept it, the
    // first chat's next turn would continue the other's conversation.
    EXPECT_FALSE(boundSession()) << "the id is the other chat's alone now";

    // Makes the first chat active again, so that the following context is captured for it.
    f.model->recordActiveChat(chat);
    const ResolvedLiveSession again = wait(f.model->resolveLiveSession(context()));
    // With its stored id gone, the chat gets a start of its own, the second in this process and
    // therefore "hs-2".
    EXPECT_EQ(again.id, QStringLiteral("hs-2"));
    EXPECT_EQ(boundSession(), QStringLiteral("hs-2"));
    // The other chat must keep its session in both the store and the loaded table; separating the
    // two may not cost it anything.
    EXPECT_EQ(f.model->conversationStore()->thread(other.id)->sessionId, QStringLiteral("hs-1"));
    EXPECT_EQ(f.model->loadedTaskSession(other.id.text()), QStringLiteral("hs-1"));
    EXPECT_EQ(f.model->loadedTaskSession(chat.text()), QStringLiteral("hs-2"));
}

// A session of no chat is not written to any, so only what this host has
// loaded tells that a chat's old id now names it.
TEST_F(SessionResolution, AStoredIdThisHostGaveToTurnsWithoutAChatStartsAFreshSession)
{
    connect(R"({"idPrefixes": {"session": "hs-"}, "knownSessions": {}})");
    LiveTurnContext none = context();
    // Without a thread id the turn belongs to no chat, and its session is filed in the loaded
    // table under the key "none".
    none.threadID = std::nullopt;
    const ResolvedLiveSession transient = wait(f.model->resolveLiveSession(none));
    ASSERT_EQ(transient.id, QStringLiteral("hs-1"));
    // Recreates a chat whose id dates from an earlier host. The folder matches, so the check for a
    // moved project does not help, and no other chat in the store holds the id.
    f.model->conversationStore()->setThreadSession(chat, QStringLiteral("hs-1"), project.canonicalRoot);

    const ResolvedLiveSession resolved = wait(f.model->resolveLiveSession(context()));
    EXPECT_EQ(resolved.id, QStringLiteral("hs-2"));
    // The loaded table shows that "hs-1" is already in use under another key, so the id is given
    // up without a resume request, which would have led into that session.
    EXPECT_EQ(f.received(QStringLiteral("session/resume")), 0);
    EXPECT_EQ(f.model->sessionContextNotice(),
              QStringLiteral("Previous session unavailable — fresh session; context was not restored."));
    EXPECT_EQ(f.model->loadedTaskSession(QStringLiteral("none")), QStringLiteral("hs-1"));
}

TEST(TransientSession, TurnsWithoutAChatShareOneSessionWithoutAFolder)
{
    LiveFixture f;
    f.connect();
    // This test uses the plain fixture because a project and chat must not be selected; the
    // captured context then carries the key "none" by itself.
    const LiveTurnContext none = f.model->captureLiveTurnContext(false);
    EXPECT_EQ(none.sessionKey, QStringLiteral("none"));
    const ResolvedLiveSession first = wait(f.model->resolveLiveSession(none));
    const auto starts = f.requests(QStringLiteral("session/start"));
    ASSERT_EQ(starts.size(), 1u);
    // There is no project to take a folder from, so the field is left out of the request
    // altogether.
    EXPECT_FALSE(starts[0].contains("workspaceRoot"));
    EXPECT_FALSE(f.model->appliedSessionPrefs().contains(first.id)) << "no signature when it starts";

    f.model->setGlobalReasoningEffort(QStringLiteral("low"));
    // The session is found loaded, and with no signature recorded for it the chosen effort is sent
    // now. A preference therefore reaches a session without a chat on its next turn, not through a
    // new start.
    const ResolvedLiveSession second = wait(f.model->resolveLiveSession(f.model->captureLiveTurnContext(false)));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(f.received(QStringLiteral("session/start")), 1);
    EXPECT_EQ(f.received(QStringLiteral("session/setReasoningEffort")), 1) << "the preference step of a later turn";
}

TEST(MainThreadOfATurn, AProjectWhoseActiveChatWasDeletedGetsANewOne)
{
    LiveFixture f;
    f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid old = *f.model->activeChatID();
    // As long as the active chat exists it is returned as it is, and calling this repeatedly does
    // not add chats.
    EXPECT_EQ(f.model->ensureMainThread()->id, old);
    f.model->conversationStore()->removeThread(old);
    const auto made = f.model->ensureMainThread();
    ASSERT_TRUE(made);
    // The remembered active id is not enough: the chat has to exist in the store as well, or the
    // turn would be bound to a deleted thread.
    EXPECT_NE(made->id, old);
    // The replacement also becomes the active chat, so a context captured afterwards belongs to
    // it.
    EXPECT_EQ(f.model->activeChatID(), made->id);
}

} // namespace
