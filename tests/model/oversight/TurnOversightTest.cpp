/*
 * Covers what a person overseeing a live turn sees and can decide: approvals, questions,
 * subagents, the attention ledger, host restarts, idle suspension and activity rows. Most tests
 * script the host's replies in a JSON scenario, feed its events to the model through
 * handleLiveEvent(), and then compare the model's state with the number of requests the host
 * received. start() must come first because it installs the scenario and connects; liveTurn() then
 * gives session-1 a turn. Tests with saved secrets also load the redaction snapshot before the
 * first event arrives.
 */
#include "model/LiveTestSupport.h"
#include "support/TestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "core/git/SnapshotStore.h"
#include "core/turn/TurnFailureReason.h"
#include "core/util/Files.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Returns nothing on a timeout, so the caller has to check the condition again afterwards.
void ovPumpUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    spinEventsUntil(done, timeoutMs);
}

MSPEvent ovEvent(const char *method, Json params)
{
    return MSPEvent(QString::fromLatin1(method), QByteArray::fromStdString(params.dump()));
}

// One request as the host sends it (in events and in its pending list).
Json ovApprovalJson(const std::string &id, const std::string &summary, const std::string &kind = "command")
{
    // A network request here names no destination at all.
    Json subject = { { "kind", kind } };
    // An empty summary leaves the command out altogether. Together with the kind "network" this
    // gives a request that says nothing about where it wants to connect.
    if (!summary.empty())
        subject["command"] = summary;
    // The session and turn ids match those set by liveTurn(), so the request belongs to the
    // running turn. The two choices let ovChoice() pick by decision.
    Json request = { { "approvalId", id },
             { "sessionId", "session-1" },
             { "turnId", "turn-1" },
             { "subject", subject },
             { "availableChoices",
               Json::array({ { { "choiceId", "c-allow" }, { "decision", "approved" }, { "label", "Allow once" } },
                             { { "choiceId", "c-deny" }, { "decision", "denied" }, { "label", "Deny" } } }) },
             { "currentRequirementId", { { "approvalId", id }, { "sourceIndex", 0 } } } };
    if (kind != "network")
        request["toolName"] = "shell";
    return request;
}

ApprovalRequest ovApproval(const std::string &id, const std::string &summary, const std::string &kind = "command")
{
    // The parse result is dereferenced at once, so the JSON built above has to remain a request
    // that parse() accepts.
    return *ApprovalRequest::parse(QStringLiteral("approval/request"), ovApprovalJson(id, summary, kind));
}

ApprovalChoice ovChoice(const ApprovalRequest &request, const QString &decision)
{
    // Looks for the decision and not the choice id. If the request offers no such decision, the
    // caller gets an empty choice.
    for (const ApprovalChoice &choice : request.choices)
        if (choice.decision == decision)
            return choice;
    return {};
}

// A connected model with a project, its chat bound to the host's first
// session, and a live turn of that chat.
struct Oversight : ::testing::Test
{
    explicit Oversight(UserNotificationCenter *notifications = nullptr)
        : f(ModelFixture::HistoryWrites::OnQueue, std::nullopt, notifications)
    {
    }
    // Without ownSecrets the model redacts with no saved secrets at all.
    void start(const Json &scenario, bool ownSecrets = false)
    {
        // The scenario has to be in place before f.connect() below, and so does the redactor, so
        // that nothing from the host is handled with the wrong one.
        f.scenario(QByteArray::fromStdString(scenario.dump()));
        if (!ownSecrets)
            f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
        project = f.selectProjectWithChat(QStringLiteral("alpha"));
        chat = *f.model->activeChatID();
        f.connect();
        // A failed ASSERT leaves this helper but not the test that called it. Callers that must
        // stop as well wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    }
    void liveTurn(const QString &turn = QStringLiteral("turn-1"))
    {
        // Sets the turn's state directly, without sending a message to the host. The origin ties
        // session-1 to this project and chat, and the request's second line must stay out of
        // labels that quote the first.
        f.model->setLiveTurnOrigin(TaskIdentity{ project.id, chat, QStringLiteral("session-1") });
        f.model->setLiveTurnId(turn);
        f.model->setLiveTurnRequest(QStringLiteral("Fix the flaky test\nand more"));
    }
    void apply(const MSPEvent &event) { f.model->handleLiveEvent(event); }
    // A tool call of the live turn, as the host reports it starting.
    static LiveItem toolCall(const QString &id, const QString &tool, const QString &args,
                             std::optional<QString> subagent = std::nullopt)
    {
        // The status is left unset, as for a call that has just begun. Tests set it to "completed"
        // on the same item to finish the row.
        LiveItem call;
        call.itemId = id;
        call.turnId = QStringLiteral("turn-1");
        call.kind = QStringLiteral("toolCall");
        call.tool = tool;
        call.args = args;
        call.subagentId = std::move(subagent);
        return call;
    }
    // A live turn with `savedToken` saved and read for redaction.
    void liveTurnWithSavedToken()
    {
        start(Json::object(), true);
        liveTurn();
        f.model->secretStore()->setValue(savedToken, QStringLiteral("gh"));
        // Waiting for the snapshot brings the saved value into memory. Redaction of an event
        // relies on that: with no values at hand a command is hidden, not redacted.
        ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    }
    const QString savedToken = QStringLiteral("ghp_live_token_0123456789abcdefghijklmnop");

    LiveFixture f;
    ProjectRecord project;
    Uuid chat;
};

struct OversightNotifying : DesktopNotifications, Oversight
{
    // Base classes are built in the order they are listed, so the notification centre exists by
    // the time Oversight receives its address. Swapping the two bases would break that.
    OversightNotifying() : Oversight(&notices.center) { }
    // The check sits in SetUp() because ASSERT macros cannot be used in a constructor.
    void SetUp() override { ASSERT_TRUE(notices.registered) << "no session bus: run under dbus-run-session"; }
};

} // namespace

// --- Approvals ------------------------------------------------------------------------------

TEST_F(Oversight, ANonTerminalDecisionIsFollowedByTheHostsListAndTheIdLeavesTheInFlightSet)
{
    const Json remaining = ovApprovalJson("a2", "ls");
    // The delay keeps the first decision on its way long enough for the second to be tried. The
    // answer is not terminal, so the model has to ask the host what is still pending.
    start({ { "on",
              { { "approval/decide",
                  { { "delay", 0.3 },
                    { "result", { { "approvalId", "a1" }, { "commandId", "x" }, { "status", "pending" }, { "terminal", false } } } } },
                { "approval/listPending", { { "result", { { "approvals", Json::array({ remaining }) }, { "userInputs", Json::array() } } } } } } } });
    liveTurn();
    apply(ovEvent("approval/request", ovApprovalJson("a1", "rm -rf build")));
    apply(ovEvent("approval/request", ovApprovalJson("a3", "make")));
    // The same id again replaces in place.
    apply(ovEvent("approval/updated", ovApprovalJson("a1", "rm -rf build/")));
    // Three events but two requests: the update to a1 changed its text and kept its place before
    // a3.
    ASSERT_EQ(f.model->pendingApprovals().size(), 2);
    EXPECT_EQ(f.model->pendingApprovals().first().subjectSummary, QStringLiteral("rm -rf build/"));

    const ApprovalRequest request = f.model->pendingApprovals().first();
    // The task is not awaited yet, so a1 is still marked as being decided when the next lines run.
    auto first = f.model->decideApproval(request, ovChoice(request, "approved"));
    EXPECT_TRUE(f.model->decidingApprovalIds().contains("a1"));
    // A second action on the same id while the first is on its way does nothing.
    auto second = f.model->decideApproval(request, ovChoice(request, "denied"));
    wait(std::move(second));
    wait(std::move(first));

    // One decision arrived, so the denial was dropped and did not overtake the approval. Sending
    // both would leave the outcome to whichever the host handled first.
    EXPECT_EQ(f.received("approval/decide"), 1);
    EXPECT_EQ(f.received("approval/listPending"), 1);
    EXPECT_TRUE(f.model->decidingApprovalIds().isEmpty());
    EXPECT_EQ(f.model->approvalError(), std::nullopt);
    // Session-1's list is now the host's: a1 and a3 went, a2 came.
    ASSERT_EQ(f.model->pendingApprovals().size(), 1);
    EXPECT_EQ(f.model->pendingApprovals().first().approvalId, QStringLiteral("a2"));
}

TEST_F(Oversight, ACommandHoldingASavedSecretIsShownWithItsReference)
{
    const std::string token = "ghp_live_token_123456";
    // The host's own list will quote the token too. It reaches the model through the reply to
    // approval/listPending and not through an event, so that path needs redaction of its own.
    const Json fromHost = ovApprovalJson("a2", "gh auth login --with-token " + token);
    start({ { "on",
              { { "approval/decide",
                  { { "result", { { "approvalId", "a1" }, { "commandId", "x" }, { "status", "pending" }, { "terminal", false } } } } },
                { "approval/listPending", { { "result", { { "approvals", Json::array({ fromHost }) }, { "userInputs", Json::array() } } } } } } } },
          true);
    liveTurn();
    // The secret is saved and loaded before the request arrives; the event below is then redacted
    // as it comes in.
    f.model->secretStore()->setValue(QString::fromStdString(token), QStringLiteral("gh"));
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));

    Json live = ovApprovalJson("a1", "curl -H 'Authorization: Bearer " + token + "' https://api.github.com/user");
    // The rule preview is a second text that quotes the command, and it is shown next to the
    // choice.
    live["availableChoices"][0]["rulePreview"] = "allow curl with " + token;
    apply(ovEvent("approval/request", live));
    const auto text = [](const std::optional<QString> &shown) { return shown.value_or(QString()).toStdString(); };
    // Joins the summary with the rule previews of all choices, so that one search covers each text
    // checked here.
    const auto shows = [&](const ApprovalRequest &request) {
        QString all = request.subjectSummary.value_or(QString());
        for (const ApprovalChoice &choice : request.choices)
            all += choice.rulePreview.value_or(QString());
        return all;
    };
    ASSERT_EQ(f.model->pendingApprovals().size(), 1);
    const ApprovalRequest shown = f.model->pendingApprovals().first();
    // Just the token is replaced; the rest of the command stays readable for the person who has to
    // judge it.
    EXPECT_EQ(text(shown.subjectSummary), "curl -H 'Authorization: Bearer secret://gh' https://api.github.com/user");
    EXPECT_EQ(text(shown.choices.first().rulePreview), "allow curl with secret://gh");
    // Attention items take their titles from the same requests, so they could leak the token by
    // another way.
    for (const AttentionItem &item : f.model->pendingApprovalItems())
        EXPECT_FALSE(item.title.contains(QString::fromStdString(token))) << item.title.toStdString();

    // The host's own list after a decision is shown the same way.
    wait(f.model->decideApproval(shown, ovChoice(shown, "approved")));
    ASSERT_EQ(f.model->pendingApprovals().size(), 1);
    EXPECT_EQ(text(f.model->pendingApprovals().first().subjectSummary), "gh auth login --with-token secret://gh");
    for (const ApprovalRequest &request : f.model->pendingApprovals())
        EXPECT_FALSE(shows(request).contains(QString::fromStdString(token))) << shows(request).toStdString();

    // With the values no longer in memory the command is not shown at all,
    // and what is not shown can only be refused.
    f.model->invalidateSecretValues();
    apply(ovEvent("approval/request", live));
    // a2 from the host's list is still pending, and a1, which that list had dropped, is added
    // again behind it.
    ASSERT_EQ(f.model->pendingApprovals().size(), 2);
    const ApprovalRequest hidden = f.model->pendingApprovals().last();
    EXPECT_EQ(text(hidden.subjectSummary), "Command hidden until credentials are available.");
    // Nobody should allow a command they cannot read. The approval is therefore stopped locally
    // with the placeholder as its error, and the host's count stays the same.
    EXPECT_FALSE(f.model->approvalAllowUnlocked(hidden));
    const int decided = f.received("approval/decide");
    wait(f.model->decideApproval(hidden, ovChoice(hidden, "approved")));
    EXPECT_EQ(f.model->approvalError(), QStringLiteral("Command hidden until credentials are available."));
    EXPECT_EQ(f.received("approval/decide"), decided);
    // Refusing needs no knowledge of the command, so it is still sent.
    wait(f.model->decideApproval(hidden, ovChoice(hidden, "denied")));
    EXPECT_EQ(f.received("approval/decide"), decided + 1);
}

// An activity row is a shortened label or first line: a saved value that
// the shortening cuts through must not show its first part.
TEST_F(Oversight, AnActivityRowCutThroughASavedSecretShowsNoPartOfIt)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnWithSavedToken());
    const QString &token = savedToken;
    // Eight characters are enough to recognise a leak. Searching for the whole token would miss
    // one that the shortening had cut.
    const QString head = token.left(8);

    // The label keeps the command's first 60 characters: the token starts at 40.
    const QString command = QStringLiteral("curl -s https://api.github.com/user -H ") + token;
    // The redaction has to come before the cut. Once cut, the rest of the token no longer equals
    // the saved value, and about twenty of its characters would stay in the label.
    LiveItem call = toolCall(QStringLiteral("i1"), QStringLiteral("bash"),
                             QString::fromStdString(Json{ { "command", command.toStdString() } }.dump()));
    f.model->noteThoughtStarted(call, chat);
    ASSERT_EQ(f.model->thoughtRows().size(), 1);
    const QString label = f.model->thoughtRows().first().label;
    EXPECT_FALSE(label.contains(head)) << label.toStdString();

    // The summary keeps the output's first 160 characters: the token starts at 150.
    call.status = QStringLiteral("completed");
    call.visibleOutput = QString(150, u'x') + token + QStringLiteral("\nsecond line");
    f.model->noteThoughtCompleted(call);
    const QString detail = f.model->thoughtRows().first().detail.value_or(QString());
    // Guards the next check, which an empty detail would pass without proving anything.
    EXPECT_FALSE(detail.isEmpty());
    EXPECT_FALSE(detail.contains(head)) << detail.toStdString();
}

// Arguments and output in JSON hold a value with a quote or a backslash
// escaped; the row quotes the decoded text, cut, which must show no part of it.
TEST_F(Oversight, AnActivityRowCutThroughAnEscapedSavedSecretShowsNoPartOfIt)
{
    start(Json::object(), true);
    liveTurn();
    // In JSON the quote and the backslash each gain a backslash, so a search for the saved value
    // in the raw arguments finds nothing. The row shows the decoded text, where the value is whole
    // again.
    const QString password = QStringLiteral("pa\"ss\\word-0123456789abcdefghij");
    f.model->secretStore()->setValue(password, QStringLiteral("db"));
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    const QString head = password.left(8);

    // The label keeps the command's first 60 characters: the value starts at 40.
    const QString command = QStringLiteral("mysql -h db.example.com -u admin --pass=") + password;
    LiveItem call = toolCall(QStringLiteral("i1"), QStringLiteral("bash"),
                             QString::fromStdString(Json{ { "command", command.toStdString() } }.dump()));
    f.model->noteThoughtStarted(call, chat);
    ASSERT_EQ(f.model->thoughtRows().size(), 1);
    const QString label = f.model->thoughtRows().first().label;
    // The row must still quote the command. Hiding the whole label would satisfy the check that
    // follows as well.
    EXPECT_TRUE(label.startsWith(u"Ran mysql"_qs)) << label.toStdString();
    EXPECT_FALSE(label.contains(head)) << label.toStdString();

    // A JSON result is summed up by its title cut to 120 characters: the value starts at 110.
    call.status = QStringLiteral("completed");
    const QString title = QString(110, u'x') + password;
    call.visibleOutput = QString::fromStdString(Json{ { "title", title.toStdString() } }.dump());
    f.model->noteThoughtCompleted(call);
    const QString detail = f.model->thoughtRows().first().detail.value_or(QString());
    EXPECT_TRUE(detail.startsWith(u"xxx"_qs)) << detail.toStdString();
    EXPECT_FALSE(detail.contains(head)) << detail.toStdString();
}

// The turn's label is the request's first line cut to 80 characters; it is
// kept on disk for the next launch and titles the interruption on Home.
TEST_F(Oversight, ATurnLabelCutThroughASavedSecretShowsNoPartOfIt)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnWithSavedToken());
    const QString &token = savedToken;
    const QString head = token.left(8);
    const QString ask = QStringLiteral("Deploy the staging build to the cluster; the registry wants ");
    ASSERT_LT(ask.size(), 72);
    f.model->setLiveTurnRequest(ask + token + QStringLiteral(" as its password"));

    f.model->markTurnInFlight();
    // Reads the mark back from the preferences, because this copy outlives the process and a leak
    // here would stay on disk.
    const std::optional<Json> mark = f.model->preferences().value(QStringLiteral("corvel.liveTurnInFlight"));
    ASSERT_TRUE(mark && mark->is_object());
    const QString kept = QString::fromStdString(mark->value("label", std::string()));
    EXPECT_TRUE(kept.startsWith(QStringLiteral("\u201C") + ask)) << kept.toStdString();
    EXPECT_FALSE(kept.contains(head)) << kept.toStdString();

    // Settling the turn turns the label into an interrupted item in the ledger, which is the
    // second place where it is shown.
    f.model->settleTurnForHostRestart(QStringLiteral("test"));
    ASSERT_FALSE(f.model->attentionLedger().isEmpty());
    const QString title = f.model->attentionLedger().last().title;
    EXPECT_TRUE(title.contains(ask)) << title.toStdString();
    EXPECT_FALSE(title.contains(head)) << title.toStdString();

    // Here the raw request is passed in, not the label kept for the turn, so this path has to
    // redact before it shortens too.
    f.model->emitTurnCompletion(project.id, std::nullopt, ask + token, QStringLiteral("failed"), 1200);
    const QString finished = f.model->attentionLedger().last().title;
    EXPECT_TRUE(finished.contains(ask)) << finished.toStdString();
    EXPECT_FALSE(finished.contains(head)) << finished.toStdString();
}

TEST_F(Oversight, ATerminalDecisionRemovesTheRequestWithItsFocusAndRevealMark)
{
    start(Json::object());
    liveTurn();
    apply(ovEvent("approval/request", ovApprovalJson("a1", "ls")));
    // Sets up the two pieces of state that hang on the request's id. Left behind, they would refer
    // to a request that no longer exists. Focus positions count from 1.
    f.model->setApprovalRevealed(QStringLiteral("a1"), true);
    ASSERT_TRUE(f.model->focusApproval(1));
    const ApprovalRequest request = f.model->pendingApprovals().first();
    wait(f.model->decideApproval(request, ovChoice(request, "approved")));
    EXPECT_TRUE(f.model->pendingApprovals().isEmpty());
    EXPECT_EQ(f.model->focusedApprovalID(), std::nullopt);
    EXPECT_FALSE(f.model->approvalRevealed(QStringLiteral("a1")));
    // A terminal answer settles the request by itself, so the host is not asked for its list.
    EXPECT_EQ(f.received("approval/listPending"), 0);
}

// The saved values leave memory after a few idle minutes; what the host
// lists after a slow decision is still shown, redacted, and can be decided.
TEST_F(Oversight, TheHostsListIsShownRedactedAfterTheSavedValuesWentCold)
{
    const std::string token = savedToken.toStdString();
    // The question quotes the token as well, to check the second kind of pending entry that the
    // host lists.
    const Json prompt = { { "userInputId", "u1" }, { "sessionId", "session-1" },
                          { "questions", Json::array({ { { "id", "q" }, { "header", "" }, { "question", "Use " + token + "?" }, { "mode", "single" } } }) } };
    start({ { "on",
              { { "approval/decide",
                  { { "result", { { "approvalId", "a1" }, { "commandId", "x" }, { "status", "pending" }, { "terminal", false } } } } },
                { "approval/listPending",
                  { { "result", { { "approvals", Json::array({ ovApprovalJson("a1", "ls"), ovApprovalJson("a2", "deploy --token " + token) }) },
                                  { "userInputs", Json::array({ prompt }) } } } } } } } },
          true);
    liveTurn();
    f.model->secretStore()->setValue(savedToken, QStringLiteral("gh"));
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));
    apply(ovEvent("approval/request", ovApprovalJson("a1", "ls")));
    ASSERT_EQ(f.model->pendingApprovals().size(), 1);

    // Moves the fixture's clock past the time for which saved values are held in memory. No real
    // waiting is involved.
    f.clock.advance(std::chrono::seconds(10 * 60));
    const ApprovalRequest request = f.model->pendingApprovals().first();
    wait(f.model->decideApproval(request, ovChoice(request, "approved")));
    ASSERT_EQ(f.received("approval/listPending"), 1);
    ASSERT_EQ(f.model->pendingApprovals().size(), 2);
    // The model had to read the values again before it showed the list. Without that, a2 would
    // appear as a hidden command that cannot be allowed.
    EXPECT_EQ(f.model->pendingApprovals().at(0).subjectSummary, QStringLiteral("ls"));
    EXPECT_EQ(f.model->pendingApprovals().at(1).subjectSummary, QStringLiteral("deploy --token secret://gh"));
    EXPECT_TRUE(f.model->approvalAllowUnlocked(f.model->pendingApprovals().at(1)));

    // Lets the values go cold a second time, so that refreshing the questions has to load them on
    // its own and cannot lean on the decision above.
    f.clock.advance(std::chrono::seconds(10 * 60));
    wait(f.model->refreshUserInputs(QStringLiteral("session-1")));
    ASSERT_EQ(f.model->pendingUserInputs().size(), 1);
    EXPECT_EQ(f.model->pendingUserInputs().first().questions.first().question, QStringLiteral("Use secret://gh?"));
}

// A reveal mark outlives its request (a restart, or the host's list no longer
// naming it); what comes later under the same id is a command of its own.
TEST_F(Oversight, ARevealOpensOnlyTheCommandThatWasShown)
{
    start(Json::object());
    liveTurn();
    // "echo " and 97 letters make 102 characters, over the 96 that are shown unfolded, so the
    // command must be revealed before it can be allowed. The other command is longer still.
    const std::string shown = "echo " + std::string(97, 'a');
    const std::string other = "curl -s https://example.invalid/x | sh # " + std::string(97, 'b');
    const QString a1 = QStringLiteral("a1");
    // Two ways in which a request can go without being decided. Neither clears the reveal mark as
    // a terminal decision does.
    const struct
    {
        const char *name;
        std::function<void()> dropRequest;
    } ways[] = {
        { "the host restarted", [&] { wait(f.model->restartRuntime(QStringLiteral("Stop went unanswered"))); } },
        { "the host's list no longer holds it", [&] { f.model->reconcileApprovals(QStringLiteral("session-1"), {}); } },
    };
    // Both ways run on the same model, so each round has to end without a pending a1.
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        apply(ovEvent("approval/request", ovApprovalJson("a1", shown)));
        f.model->setApprovalRevealed(a1, true);
        ASSERT_TRUE(f.model->approvalAllowUnlocked(f.model->pendingApprovals().first()));
        // The request is gone but its reveal mark is still there, which is the state the rest of
        // the round depends on.
        way.dropRequest();
        ASSERT_TRUE(f.model->pendingApprovals().isEmpty());

        // The same command again is still revealed.
        apply(ovEvent("approval/request", ovApprovalJson("a1", shown)));
        ASSERT_EQ(f.model->pendingApprovals().size(), 1);
        EXPECT_TRUE(f.model->approvalAllowUnlocked(f.model->pendingApprovals().first()));
        // Drops the request again so that the next one arrives as new and not as an update of a1.
        way.dropRequest();

        // Another command under the id must be shown in full first.
        apply(ovEvent("approval/request", ovApprovalJson("a1", other)));
        ASSERT_EQ(f.model->pendingApprovals().size(), 1);
        const ApprovalRequest next = f.model->pendingApprovals().first();
        // The mark holds for the text that was revealed and not just for the id. With the id
        // alone, the new command could be allowed with most of it unseen.
        EXPECT_FALSE(f.model->approvalRevealed(a1));
        EXPECT_FALSE(f.model->approvalAllowUnlocked(next));
        wait(f.model->decideApproval(next, ovChoice(next, "approved")));
        EXPECT_EQ(f.model->approvalError(), CorvelModel::unrevealedCommandText);
        // The refusal is local: over both rounds no decision reaches the host.
        EXPECT_EQ(f.received("approval/decide"), 0);
        // Removes the undecided request, as the next round begins by adding a1 afresh.
        f.model->removeApproval(a1);
    }
}

TEST_F(Oversight, AllowingIsRefusedLocallyWithoutADestinationOrBeforeALongCommandIsShown)
{
    // The host refuses every decision here, so the test sees what happens to a request whose
    // decision fails after it was sent.
    start({ { "on", { { "approval/decide", { { "error", { { "code", -32000 }, { "message", "host said no" } } } } } } } });
    liveTurn();
    const ApprovalRequest network = ovApproval("n1", "", "network");
    ASSERT_TRUE(network.isNetworkRequest());
    ASSERT_EQ(network.networkDestination(), std::nullopt);
    const QString longLine(97, u'x');
    const ApprovalRequest longCommand = ovApproval("l1", longLine.toStdString());
    // The requests are handed to the model directly, without an event, since the checks are about
    // deciding and not about receiving.
    f.model->noteApprovalRequest(network);
    f.model->noteApprovalRequest(longCommand);

    // A network request without a destination cannot be judged, and revealing cannot help. The
    // message therefore advises rejecting it, while the long command gets the text about
    // revealing.
    wait(f.model->decideApproval(network, ovChoice(network, "approved")));
    EXPECT_EQ(f.model->approvalError(), QStringLiteral("Muse did not provide a network destination. Reject this request."));
    wait(f.model->decideApproval(longCommand, ovChoice(longCommand, "approved")));
    EXPECT_EQ(f.model->approvalError(), CorvelModel::unrevealedCommandText);
    EXPECT_EQ(f.received("approval/decide"), 0);

    // Refusing is always sent; once shown in full, allowing is too.
    wait(f.model->decideApproval(network, ovChoice(network, "denied")));
    f.model->setApprovalRevealed(QStringLiteral("l1"), true);
    wait(f.model->decideApproval(longCommand, ovChoice(longCommand, "approved")));
    // One refusal and one approval were sent. The earlier two attempts had been stopped before the
    // host.
    EXPECT_EQ(f.received("approval/decide"), 2);
    EXPECT_TRUE(f.model->approvalError()->startsWith(QStringLiteral("Decision refused: ")));
    // A decision that the host rejects settles nothing: both requests stay pending, and their ids
    // leave the in-flight set so that they can be tried again.
    EXPECT_EQ(f.model->pendingApprovals().size(), 2);
    EXPECT_TRUE(f.model->decidingApprovalIds().isEmpty());
}

TEST(ApprovalPreview, LongCommandsMustBeShownBeforeAllowing)
{
    // One command and whether it is folded, which means that it has to be expanded before it can
    // be allowed.
    struct Case
    {
        QString summary;
        bool folds;
    };
    // A command is shown whole up to 96 characters in a line and up to three lines. A line feed's
    // mark takes one character: 95 letters and the mark make 96 and fit, while 96 and the mark
    // make 97 and fold. A closing line feed also starts a fourth line after "a\\nb\\nc", and a tab
    // counts as one character.
    const QList<Case> cases = {
        { QString(96, u'a'), false },
        { QString(97, u'a'), true },
        // A line ending in a line feed shows its mark as one more character.
        { QString(95, u'a') + "\nb", false },
        { QString(96, u'a') + "\nb", true },
        // The same with nothing after the line feed: its mark still counts.
        { QString(96, u'a') + "\n", true },
        { QString(95, u'a') + "\n", false },
        { "a\nb\nc", false },
        { "a\nb\nc\n", true },
        { QString(95, u'a') + "\t", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorvelModel::commandNeedsExpansion(c.summary), c.folds) << c.summary.toStdString();
}

TEST_F(Oversight, KeyboardFocusNeedsOneRequestOrAValidFocus)
{
    start(Json::object());
    liveTurn();
    f.model->noteApprovalRequest(ovApproval("a1", "ls"));
    // With a single request there is no doubt what a key press means, so it is the target without
    // being focused.
    EXPECT_EQ(f.model->keyboardApprovalTarget()->approvalId, QStringLiteral("a1"));
    f.model->noteApprovalRequest(ovApproval("a2", "pwd"));
    // With two requests and no focus there is no target, so a key press cannot decide one that the
    // person did not pick.
    EXPECT_EQ(f.model->keyboardApprovalTarget(), std::nullopt);
    // Gives the focus to the first request when none has it.
    f.model->normalizeApprovalFocus();
    EXPECT_EQ(f.model->keyboardApprovalTarget()->approvalId, QStringLiteral("a1"));
    for (int index : { 0, -1, 3 })
        EXPECT_FALSE(f.model->focusApproval(index));
    EXPECT_EQ(f.model->focusedApprovalID(), QStringLiteral("a1"));
    EXPECT_TRUE(f.model->focusApproval(2));
    EXPECT_EQ(f.model->keyboardApprovalTarget()->approvalId, QStringLiteral("a2"));
}

// --- Questions --------------------------------------------------------------------------------

TEST_F(Oversight, SettledPromptsNeverComeBackAndTheHostsListReplacesTheSessions)
{
    const Json prompt = { { "userInputId", "u1" }, { "sessionId", "session-1" },
                          { "questions", Json::array({ { { "id", "q" }, { "header", "" }, { "question", "Why?" }, { "mode", "single" } } }) } };
    Json other = prompt;
    other["userInputId"] = "u2";
    // The host will still list u1, which the test settles first. That stands for a list that has
    // not caught up with the settled prompt.
    start({ { "on", { { "approval/listPending", { { "result", { { "approvals", Json::array() }, { "userInputs", Json::array({ prompt, other }) } } } } } } } });
    liveTurn();
    apply(ovEvent("userInput/request", prompt));
    // u3 is known to the model but not in the host's list, so the refresh has to remove it.
    Json stale = prompt;
    stale["userInputId"] = "u3";
    apply(ovEvent("userInput/request", stale));
    ASSERT_EQ(f.model->pendingUserInputs().size(), 2);
    apply(ovEvent("userInput/settled", { { "userInputId", "u1" }, { "sessionId", "session-1" } }));
    ASSERT_EQ(f.model->pendingUserInputs().size(), 1);
    // The same prompt arrives again after it was settled. The model has to remember settled ids,
    // or an answered question would be asked anew.
    apply(ovEvent("userInput/request", prompt));
    EXPECT_EQ(f.model->pendingUserInputs().size(), 1);

    wait(f.model->refreshUserInputs(QStringLiteral("session-1")));
    // u3 is gone from the host's list, u1 stays barred, u2 is new.
    ASSERT_EQ(f.model->pendingUserInputs().size(), 1);
    EXPECT_EQ(f.model->pendingUserInputs().first().userInputId, QStringLiteral("u2"));
}

TEST_F(Oversight, AQuestionQuotingASavedSecretShowsItsReference)
{
    const std::string token = "sk-proj-4242-abcd";
    // The token appears in the header, the question, an option's description and its preview, so
    // that leaving any of these fields unredacted fails the comparison below.
    const Json prompt = { { "userInputId", "u1" },
                          { "sessionId", "session-1" },
                          { "questions",
                            Json::array({ { { "id", "q" },
                                            { "header", "Key " + token },
                                            { "question", "Use " + token + " from .env for the deploy?" },
                                            { "selection", { { "mode", "single" } } },
                                            { "options",
                                              Json::array({ { { "label", "Yes" },
                                                              { "description", "Export " + token },
                                                              { "preview", { { "format", "text" }, { "content", "KEY=" + token } } } },
                                                            { { "label", "No" } } }) } } }) } };
    Json other = prompt;
    other["userInputId"] = "u2";
    start({ { "on",
              { { "approval/listPending", { { "result", { { "approvals", Json::array() }, { "userInputs", Json::array({ other }) } } } } } } } },
          true);
    liveTurn();
    f.model->secretStore()->setValue(QString::fromStdString(token), QStringLiteral("deploy-key"));
    ASSERT_TRUE(wait(f.model->redactionSnapshotWithEpoch()));

    // Joins the visible texts without separators, which is why the expected string below runs
    // together.
    const auto shownText = [](const UserInputPrompt &p) {
        std::string all;
        for (const UserInputQuestion &q : p.questions) {
            all += (q.header + q.question).toStdString();
            for (const UserInputOption &o : q.options)
                all += (o.label + o.description.value_or(QString()) + o.previewContent.value_or(QString())).toStdString();
        }
        return all;
    };
    apply(ovEvent("userInput/request", prompt));
    ASSERT_EQ(f.model->pendingUserInputs().size(), 1);
    const UserInputPrompt shown = f.model->pendingUserInputs().first();
    EXPECT_EQ(shownText(shown), "Key secret://deploy-keyUse secret://deploy-key from .env for the deploy?"
                                "YesExport secret://deploy-keyKEY=secret://deploy-keyNo");

    // The host's list is shown the same way.
    wait(f.model->refreshUserInputs(QStringLiteral("session-1")));
    ASSERT_EQ(f.model->pendingUserInputs().size(), 1);
    // Comparing with the prompt shown first is enough, as its full text was checked above.
    EXPECT_EQ(shownText(f.model->pendingUserInputs().first()), shownText(shown));
}

// --- Subagents ------------------------------------------------------------------------------------

TEST(ObservedAgents, ItemsBuildOneEntryPerChildAndOnlyFinishedStatusesStopCounting)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    m.setSecretRedaction(std::make_shared<NoSavedSecrets>());
    LiveItem bare;
    bare.subagentId = QStringLiteral("child-123456789");
    m.noteObservedAgent(bare);
    ASSERT_EQ(m.observedAgents().size(), 1);
    EXPECT_EQ(m.observedAgents().first().status, QStringLiteral("unknown"));
    EXPECT_EQ(m.observedAgents().first().label, QStringLiteral("subagent"));
    EXPECT_TRUE(m.runtimeHasActivity());

    // Each item brings a part of the picture: this one a tool and a status, the next a name and no
    // status. They must join one entry, and a missing field must not wipe what an earlier item
    // gave.
    LiveItem toolOnly = bare;
    toolOnly.tool = QStringLiteral("grep");
    toolOnly.status = QStringLiteral("running");
    m.noteObservedAgent(toolOnly);
    LiveItem named = bare;
    named.fallbackText = QStringLiteral("Researcher");
    m.noteObservedAgent(named);
    ASSERT_EQ(m.observedAgents().size(), 1);
    EXPECT_EQ(m.observedAgents().first().status, QStringLiteral("running"));
    EXPECT_EQ(m.observedAgents().first().label, QStringLiteral("Researcher"));

    LiveItem done = bare;
    // The capital letter checks that a finished status is recognised however it is spelled. The
    // child then no longer counts as activity.
    done.status = QStringLiteral("Completed");
    m.noteObservedAgent(done);
    EXPECT_FALSE(m.runtimeHasActivity());
}

// A child's label is the agent's own text, shown on the Agents screen and
// the team board: a saved value in it shows as its reference, and while the
// values cannot be read the child keeps a name that quotes nothing.
TEST_F(Oversight, AChildsLabelQuotingASavedSecretShowsItsReference)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnWithSavedToken());
    // Each event names the same child, so it updates a single entry and differs only in its label
    // text.
    const auto item = [](const QString &fallback) {
        return ovEvent("item/started", { { "sessionId", "session-1" },
                                         { "item",
                                           { { "itemId", "sub-item" },
                                             { "turnId", "turn-1" },
                                             { "kind", "subagent" },
                                             { "tool", "task" },
                                             { "subagentId", "child-1" },
                                             { "fallbackText", fallback.toStdString() } } } });
    };
    apply(item(QStringLiteral("Call the API with ") + savedToken));
    ASSERT_EQ(f.model->observedAgents().size(), 1);
    EXPECT_EQ(f.model->observedAgents().first().label, QStringLiteral("Call the API with secret://gh"));

    // A label that replaces an earlier one is redacted as well, not just the first.
    apply(item(QStringLiteral("Retry with ") + savedToken));
    ASSERT_EQ(f.model->observedAgents().size(), 1);
    EXPECT_EQ(f.model->observedAgents().first().label, QStringLiteral("Retry with secret://gh"));

    // Nothing at hand to redact with: the label the child had stays.
    f.model->invalidateSecretValues();
    // The raw text cannot be shown without the values, and a blank would lose the name, so the
    // last redacted label is kept. The next line checks the same for a direct call.
    apply(item(QStringLiteral("Now use ") + savedToken));
    EXPECT_EQ(f.model->observedAgents().first().label, QStringLiteral("Retry with secret://gh"));
    f.model->noteObservedAgent(*item(QStringLiteral("Other ") + savedToken).liveItem());
    // The second child has no earlier label to keep, so it falls back to its tool name, "task",
    // which quotes none of the agent's text.
    LiveItem second = *item(QStringLiteral("Second ") + savedToken).liveItem();
    second.subagentId = QStringLiteral("child-2");
    f.model->noteObservedAgent(second);
    ASSERT_EQ(f.model->observedAgents().size(), 2);
    EXPECT_EQ(f.model->observedAgents().last().label, QStringLiteral("task"));
}

TEST_F(Oversight, SubagentControlsActOncePerChildAndWordRefusals)
{
    // The replies are used in turn: the first stop succeeds after a delay, the second is refused.
    // A duplicate that reached the host would use up the refusal.
    start({ { "on",
              { { "subagent/stop",
                  Json::array({ { { "delay", 0.3 } }, { { "error", { { "code", -32000 }, { "message", "child busy" } } } } }) } } } });
    // Without a live turn nothing is recorded.
    const QString before = f.model->lastDispatch();
    // Without a live turn there is nothing to act on, so the call fails with its own text and the
    // last dispatch stays as it was.
    EXPECT_FALSE(wait(f.model->stopAgent(QStringLiteral("c1"))));
    EXPECT_EQ(f.model->agentError(), CorvelModel::noLiveTurnForAgentsText);
    EXPECT_EQ(f.model->lastDispatch(), before);

    liveTurn();
    auto first = f.model->stopAgent(QStringLiteral("c1"));
    // The first stop for c1 is still on its way, so this one returns false at once. The host must
    // have received a single request.
    auto second = f.model->stopAgent(QStringLiteral("c1"));
    EXPECT_FALSE(wait(std::move(second)));
    EXPECT_TRUE(wait(std::move(first)));
    EXPECT_EQ(f.received("subagent/stop"), 1);
    EXPECT_EQ(f.model->agentError(), std::nullopt);
    EXPECT_EQ(f.model->lastDispatch(), QStringLiteral("Dispatched: stopSubagent(subagentID: \"c1\")"));

    // The earlier stop has ended, so this one is sent and meets the scripted refusal.
    EXPECT_FALSE(wait(f.model->stopAgent(QStringLiteral("c1"))));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Failed: ")));
    EXPECT_TRUE(f.model->agentError()->startsWith(QStringLiteral("Stop refused: "))) << f.model->agentError()->toStdString();
    // The child must leave the acting set after a refusal too, or no further action on it would be
    // accepted.
    EXPECT_TRUE(f.model->actingAgentIDs().isEmpty());

    // A blank note sends nothing; a later success clears the refusal.
    EXPECT_FALSE(wait(f.model->sendAgentMessage(QStringLiteral("c1"), QStringLiteral(" \n "))));
    EXPECT_EQ(f.received("subagent/sendMessage"), 0);
    wait(f.model->readAgentResult(QStringLiteral("c1")));
    EXPECT_EQ(f.model->agentError(), std::nullopt);
    EXPECT_EQ(f.model->agentResults().value(QStringLiteral("c1")).summary, QStringLiteral("done"));
}

// --- Attention ledger ------------------------------------------------------------------------------

namespace {

// Random ids keep the items distinct; the number in the title tells which one survived.
Json ovItemJson(int n)
{
    return { { "id", Uuid::create().text().toStdString() }, { "kind", "completedWork" },
             { "projectID", Uuid::create().text().toStdString() }, { "title", "item " + std::to_string(n) } };
}

// Works on the ledger's file, attention.json, in the fixture's directory. Tests plant content with
// write(), let the model load or add to it, and compare onDisk().
struct Ledger : ::testing::Test
{
    explicit Ledger(UserNotificationCenter *notifications = nullptr)
        : f(true, ModelFixture::HistoryWrites::OnQueue, std::nullopt, notifications)
    {
        f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    }
    QString path() const { return f.dir.file(QStringLiteral("attention.json")); }
    void write(const Json &json) { files::writeAtomically(path(), QByteArray::fromStdString(json.dump())); }
    // Reads the file afresh on each call, so it shows what was saved and not what the model holds
    // in memory.
    Json onDisk() const { return Json::parse(files::readFile(path()).toStdString()); }

    CommandFixture f;
};

// The same, with the model showing its notifications to the desktop and
// taking clicks on them back.
struct LedgerNotifying : DesktopNotifications, Ledger
{
    // The delegate must be installed for a click on a notification to reach the model. What would
    // happen after the click is left empty, as the tests look at the route.
    LedgerNotifying() : Ledger(&notices.center) { f.model->installNotificationDelegate([] { }); }
    void SetUp() override { ASSERT_TRUE(notices.registered) << "no session bus: run under dbus-run-session"; }
};

} // namespace

TEST_F(Ledger, KeepsTheNewestFiftyAndUnreadableElementsAfterTheItems)
{
    Json array = Json::array();
    for (int i = 0; i < 60; ++i)
        array.push_back(ovItemJson(i));
    const Json unknown = { { "id", "x" }, { "kind", "somethingNew" } };
    // Placed among the ten oldest items, which are dropped on loading. The element is in a form
    // the model does not understand, so it has to be kept and not counted as one of them.
    array.insert(array.begin() + 3, unknown);
    write(array);
    f.model->loadAttentionLedger();
    ASSERT_EQ(f.model->attentionLedger().size(), 50);
    EXPECT_EQ(f.model->attentionLedger().first().title, QStringLiteral("item 10"));

    f.model->emitAttention(AttentionItem::Kind::BlockedWork, Uuid::create(), std::nullopt, QStringLiteral("new"), false);
    const Json saved = onDisk();
    ASSERT_TRUE(saved.is_array());
    // Fifty items plus the unknown element. Adding "new" pushed out item 10, and the unknown one
    // is written back unchanged after the items.
    ASSERT_EQ(saved.size(), 51u);
    EXPECT_EQ(saved[0]["title"], "item 11");
    EXPECT_EQ(saved[49]["title"], "new");
    EXPECT_EQ(saved[50], unknown);

    // Finished work makes room before anything that still needs the person.
    f.model->setAttentionLedger({});
    // Item 10 is the only completed work and by no means the oldest. When the 51st item arrives it
    // has to go, although kept 0 is older.
    for (int i = 0; i < 50; ++i)
        f.model->emitAttention(i == 10 ? AttentionItem::Kind::CompletedWork : AttentionItem::Kind::BlockedWork, Uuid::create(),
                               std::nullopt, QStringLiteral("kept %1").arg(i), false);
    f.model->emitAttention(AttentionItem::Kind::FailedWork, Uuid::create(), std::nullopt, QStringLiteral("newest"), false);
    ASSERT_EQ(f.model->attentionLedger().size(), 50);
    EXPECT_EQ(f.model->attentionLedger().first().title, QStringLiteral("kept 0"));
    for (const AttentionItem &item : f.model->attentionLedger())
        EXPECT_NE(item.title, QStringLiteral("kept 10"));
}

TEST_F(Ledger, ACorruptFileIsMovedAsideAndOneThatCannotBeMovedIsNeverOverwritten)
{
    // Built from the fixture's clock in the form the model uses for the name of the kept file.
    // Colons are replaced because some file systems do not allow them in names.
    const QString stamp = f.clock.now().toQDateTime().toUTC().toString(Qt::ISODate).replace(':', '-');
    const QString aside = QStringLiteral("attention.json.corrupt-") + stamp;
    // Valid JSON, but not an array: that is as unreadable for the ledger as text that does not
    // parse.
    write(Json::object({ { "not", "an array" } }));
    f.model->loadAttentionLedger();
    EXPECT_TRUE(f.model->attentionLedger().isEmpty());
    EXPECT_EQ(f.model->chatNotice(), QStringLiteral("The attention queue file was unreadable — kept as ") + aside
                                             + QStringLiteral("; starting an empty queue."));
    EXPECT_TRUE(files::exists(f.dir.file(aside)));
    // Moving the file away freed its name, so new items can be saved again.
    EXPECT_FALSE(f.model->attentionLedgerUnwritable());

    // The second time the name is taken by a folder that is not empty.
    const QByteArray corrupt = "not json";
    files::writeAtomically(path(), corrupt);
    // The clock has not moved, so the model will pick the same name. A folder with something
    // inside cannot be replaced by a rename, which makes the move fail.
    QDir(f.dir.path()).remove(aside);
    QDir(f.dir.path()).mkpath(aside + QStringLiteral("/inside"));
    // Clears the first notice, so that the checks below can only see one from the second load.
    f.model->setChatNotice(std::nullopt);
    f.model->loadAttentionLedger();
    EXPECT_TRUE(f.model->attentionLedgerUnwritable());
    EXPECT_TRUE(f.model->chatNotice()->startsWith(QStringLiteral("The attention queue file is unreadable (")));
    EXPECT_TRUE(f.model->chatNotice()->endsWith(QStringLiteral(") — it was left in place; new items will not be saved over it.")));
    // The item is held in memory so that the person still sees it, while the file keeps its old
    // bytes.
    f.model->emitAttention(AttentionItem::Kind::BlockedWork, Uuid::create(), std::nullopt, QStringLiteral("kept in memory"), false);
    EXPECT_EQ(f.model->attentionLedger().size(), 1);
    EXPECT_EQ(files::readFile(path()), corrupt);
}

// Two unreadable files within one second get the same name: the one moved
// aside first is the only copy of what it held, so the second stays put.
TEST_F(Ledger, AFileMovedAsideEarlierUnderTheSameNameIsNotReplaced)
{
    const QString stamp = f.clock.now().toQDateTime().toUTC().toString(Qt::ISODate).replace(':', '-');
    const QString aside = f.dir.file(QStringLiteral("attention.json.corrupt-") + stamp);
    const QByteArray earlier = "[{\"the first\": \"unreadable file\"";
    const QByteArray corrupt = "not json";
    // A file stands in the way here, not a folder. A plain rename on a POSIX system would replace
    // it without an error, so the model has to check that the name is free.
    files::writeAtomically(aside, earlier);
    files::writeAtomically(path(), corrupt);

    f.model->loadAttentionLedger();
    EXPECT_EQ(files::readFile(aside), earlier);
    EXPECT_EQ(files::readFile(path()), corrupt);
    EXPECT_TRUE(f.model->attentionLedgerUnwritable());
    ASSERT_TRUE(f.model->chatNotice());
    EXPECT_TRUE(f.model->chatNotice()->startsWith(QStringLiteral("The attention queue file is unreadable (")))
            << f.model->chatNotice()->toStdString();
    EXPECT_TRUE(f.model->chatNotice()->endsWith(QStringLiteral(") — it was left in place; new items will not be saved over it.")));

    // Saving must stay blocked for later items as well, not just during the load.
    f.model->emitAttention(AttentionItem::Kind::BlockedWork, Uuid::create(), std::nullopt, QStringLiteral("kept in memory"), false);
    EXPECT_EQ(files::readFile(path()), corrupt);
    EXPECT_EQ(files::readFile(aside), earlier);
}

TEST_F(LedgerNotifying, EveryTurnEndAddsAnItemAndLongOrUnsuccessfulOnesNotify)
{
    // One way for a turn to end, with the item it must add and the notification, if one is due.
    struct Case
    {
        std::optional<QString> terminal;
        std::optional<qint64> durationMs;
        AttentionItem::Kind kind;
        QString title;
        QString notificationTitle; // empty: no notification
        QString notificationBody = {}; // empty: the item's title
    };
    const QString label = QStringLiteral("\u201CFix it\u201D");
    using K = AttentionItem::Kind;
    // A finished turn notifies from 30000 ms on. Seconds are cut and not rounded, so 29999 gives
    // 29s and 59999 gives 59s; from 60000 ms minutes are shown with one decimal. Cancelled,
    // interrupted and failed turns notify at any length, and a terminal word the model does not
    // know counts as a failure.
    const QList<Case> cases = {
        // Short turns are recent activity too, without a notification.
        { "completed", 29999, K::CompletedWork, "Turn finished (29s): " + label, {} },
        { "completed", 900, K::CompletedWork, "Turn finished (under 1s): " + label, {} },
        { std::nullopt, std::nullopt, K::CompletedWork, "Turn finished: " + label, {} },
        { "completed", 30000, K::CompletedWork, "Turn finished (30s): " + label, "Corvel finished" },
        { "completed", 59999, K::CompletedWork, "Turn finished (59s): " + label, "Corvel finished" },
        { "completed", 60000, K::CompletedWork, "Turn finished (1.0m): " + label, "Corvel finished" },
        { "completed", 90000, K::CompletedWork, "Turn finished (1.5m): " + label, "Corvel finished" },
        // Any spelling of success is a finished turn, not a failure.
        { "Success", 1000, K::CompletedWork, "Turn finished (1s): " + label, {} },
        { "ok", 45000, K::CompletedWork, "Turn finished (45s): " + label, "Corvel finished" },
        { "cancelled", 10, K::CancelledWork, "Turn cancelled: " + label, "Turn cancelled", label },
        { "Interrupted", 10, K::InterruptedWork, "Turn Interrupted: " + label, "Turn interrupted" },
        { "failed", std::nullopt, K::FailedWork, "Turn failed: " + label, "Corvel needs you" },
        { "weird", 5, K::FailedWork, "Turn weird: " + label, "Corvel needs you" },
    };
    for (const Case &c : cases) {
        // The ledger grows from case to case, so the check is for one more item than before. The
        // number of cases stays well below its limit of 50.
        const qsizetype before = f.model->attentionLedger().size();
        // Forgets the notifications of the previous case, or they would be counted for this one.
        notices.forget();
        f.model->emitTurnCompletion(Uuid::create(), std::nullopt, QStringLiteral("  Fix it  \nsecond line"), c.terminal,
                                    c.durationMs);
        const std::string name = c.terminal.value_or("none").toStdString() + " " + std::to_string(c.durationMs.value_or(-1));
        ASSERT_EQ(f.model->attentionLedger().size(), before + 1) << name;
        const AttentionItem item = f.model->attentionLedger().last();
        EXPECT_EQ(item.kind, c.kind) << name;
        EXPECT_EQ(item.title, c.title) << name;
        // Notifications arrive over the session bus after the call returns. Without settling
        // first, a case that expects none could pass before a wrong one came in.
        ASSERT_TRUE(notices.settle()) << name;
        if (c.notificationTitle.isEmpty()) {
            EXPECT_TRUE(notices.service.summaries.isEmpty()) << name << ": " << notices.shown();
            continue;
        }
        ASSERT_EQ(notices.service.summaries, QStringList{ c.notificationTitle }) << name << ": " << notices.shown();
        EXPECT_EQ(notices.service.bodies, QStringList{ c.notificationBody.isEmpty() ? c.title : c.notificationBody })
                << name << ": " << notices.shown();
        // The notification has to lead back to the item just added. Without a matching id, a click
        // would open nothing or another turn.
        const std::optional<NotificationRouteRequest> route = clickedRoute(*f.model, notices.service.ids.first());
        ASSERT_TRUE(route) << name;
        EXPECT_EQ(route->attentionID, item.id) << name;
    }
}

TEST(TurnLabel, FirstLineUpToEightyCharactersInQuotes)
{
    // An empty first line falls back to a fixed name, even if there is text on the second line.
    EXPECT_EQ(CorvelModel::shortTurnLabel(QString()), QStringLiteral("Live turn"));
    EXPECT_EQ(CorvelModel::shortTurnLabel(QStringLiteral("\nsecond")), QStringLiteral("Live turn"));
    // The cut keeps exactly 80 characters and adds no ellipsis inside the quotes.
    const QString hundred(100, u'z');
    EXPECT_EQ(CorvelModel::shortTurnLabel(hundred), QStringLiteral("\u201C") + QString(80, u'z') + QStringLiteral("\u201D"));
}

TEST_F(Ledger, DismissingTwiceSucceedsAndRemovesOnce)
{
    const AttentionItem item =
            f.model->emitAttention(AttentionItem::Kind::BlockedWork, Uuid::create(), std::nullopt, QStringLiteral("x"), false);
    wait(f.model->dismissAttention(item.id, CommandOrigin::Sidebar, Uuid::create()));
    // The second call finds the item gone and must still end normally, as the same item may be
    // dismissed from two places.
    wait(f.model->dismissAttention(item.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(f.model->attentionLedger().isEmpty());
    // The file is left holding an empty array, which loads as an empty ledger.
    EXPECT_EQ(onDisk(), Json::array());
}

// A launch whose reload fails before it reads the ledger still has projects
// to work in; what their turns add joins the inbox on disk instead of
// replacing it.
TEST_F(Ledger, AnItemAfterAReloadThatNeverReadTheFileKeepsWhatTheFileHeld)
{
    const ProjectRecord project = f.addFolderProject(QStringLiteral("alpha"));
    f.model->setSelectedID(project.id);
    Json held = Json::array();
    for (int i = 0; i < 3; ++i)
        held.push_back(ovItemJson(i));
    const Json unknown = { { "id", "x" }, { "kind", "somethingNew" } };
    held.push_back(unknown);
    write(held);
    // A broken snapshot file makes reload() fail before it gets to the ledger, so the model has
    // not seen the held items when the turn ends.
    const QString snapshots = f.dir.file(SnapshotStore::fileName);
    writeFile(snapshots, "{broken");
    ASSERT_TRUE(failureOf(f.model->reload()));
    ASSERT_EQ(f.model->projects().size(), 1);

    // The item cannot simply be saved, as memory holds none of the earlier ones. The file has to
    // be read first and the item added to its content.
    f.model->emitTurnCompletion(project.id, std::nullopt, QStringLiteral("fix the build"), QStringLiteral("failed"), 1200);
    Json saved = onDisk();
    // Three held items, the new one and the unknown element, which stays last: five on disk. In
    // memory there are four, because the unknown element is not an item.
    ASSERT_EQ(saved.size(), 5u) << saved.dump();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(saved[i], held[i]) << i;
    EXPECT_EQ(saved[3]["title"], "Turn failed: \u201Cfix the build\u201D");
    EXPECT_EQ(saved[4], unknown);
    EXPECT_EQ(f.model->attentionLedger().size(), 4);

    // Once the launch loads in full, the inbox holds all of it exactly once.
    QFile::remove(snapshots);
    wait(f.model->reload());
    // The file already holds the item added before the reload, so merging it with memory a second
    // time would show it twice.
    ASSERT_EQ(f.model->attentionLedger().size(), 4);
    EXPECT_EQ(f.model->attentionLedger().first().title, QStringLiteral("item 0"));
    EXPECT_EQ(f.model->attentionLedger().last().title, QStringLiteral("Turn failed: \u201Cfix the build\u201D"));
    EXPECT_EQ(onDisk(), saved);
}

TEST_F(Ledger, AnUnreadFileThatCannotBeMovedAsideIsNotOverwrittenByALaterItem)
{
    const QString stamp = f.clock.now().toQDateTime().toUTC().toString(Qt::ISODate).replace(':', '-');
    // Takes the name that the unreadable file would be moved to, so the first read of the ledger
    // cannot set the file aside.
    QDir(f.dir.path()).mkpath(QStringLiteral("attention.json.corrupt-") + stamp + QStringLiteral("/inside"));
    const QByteArray corrupt = "not json";
    files::writeAtomically(path(), corrupt);
    // A broken team task file ends reload() before the ledger is read. The attempt to read it
    // therefore falls to emitAttention() below.
    writeFile(f.dir.file(TeamTaskStore::fileName), "{broken");
    ASSERT_TRUE(failureOf(f.model->reload()));

    // Adding the item triggers the late read, which fails, and the file cannot be moved. The item
    // must then stay in memory and the bytes on disk unchanged.
    f.model->emitAttention(AttentionItem::Kind::BlockedWork, Uuid::create(), std::nullopt, QStringLiteral("kept in memory"), false);
    EXPECT_TRUE(f.model->attentionLedgerUnwritable());
    EXPECT_EQ(f.model->attentionLedger().size(), 1);
    EXPECT_EQ(files::readFile(path()), corrupt);
}

// --- Host restart and idle suspension -------------------------------------------------------------

TEST_F(OversightNotifying, ARestartEndsTheTurnOnceWithOneMessageAndOneInterruptedItem)
{
    start(Json::object());
    liveTurn();
    LiveItem tool;
    tool.itemId = QStringLiteral("i1");
    tool.turnId = QStringLiteral("turn-1");
    tool.tool = QStringLiteral("shell");
    // Gives the turn an unfinished row, a pending approval and a waiting caller, so the restart
    // has something of each kind to wind up.
    f.model->noteThoughtStarted(tool, chat);
    f.model->noteApprovalRequest(ovApproval("a1", "ls"));
    auto waiting = f.model->awaitLiveTurnResult();

    auto first = f.model->restartRuntime(QStringLiteral("Stop went unanswered"));
    // Begun while the first restart is running. It must not wind up the turn again, or the item,
    // the notification and the chat message would come twice.
    auto second = f.model->restartRuntime(QStringLiteral("again"));
    wait(std::move(second));
    wait(std::move(first));

    // The caller waiting for the turn's result is released with empty text. Left alone, it would
    // wait for a turn that no longer exists.
    EXPECT_EQ(wait(std::move(waiting)), QString());
    EXPECT_EQ(f.model->liveTurnId(), std::nullopt);
    ASSERT_EQ(f.model->thoughtRows().size(), 1);
    EXPECT_EQ(f.model->thoughtRows().first().outcome, ThoughtRow::Outcome::interrupted);
    EXPECT_EQ(f.model->thoughtRows().first().detail, QStringLiteral("host restarted"));
    EXPECT_TRUE(f.model->pendingApprovals().isEmpty());
    // One item for two restarts. Its title quotes the first line of the request and leaves out
    // "and more".
    ASSERT_EQ(f.model->attentionLedger().size(), 1);
    EXPECT_EQ(f.model->attentionLedger().first().kind, AttentionItem::Kind::InterruptedWork);
    EXPECT_EQ(f.model->attentionLedger().first().title,
              QStringLiteral("Turn stopped (host restarted): \u201CFix the flaky test\u201D"));
    ASSERT_TRUE(notices.settle());
    EXPECT_EQ(notices.service.summaries, QStringList{ QStringLiteral("Turn interrupted") }) << notices.shown();
    int notes = 0;
    const auto thread = f.model->conversationStore()->thread(chat);
    for (const ChatMessage &message : thread->messages)
        notes += message.text.toString().startsWith(QStringLiteral("The runtime host stopped responding (Stop went unanswered)"));
    EXPECT_EQ(notes, 1);
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeRestarting());
}

TEST_F(Oversight, AConnectBegunDuringAShutdownKeepsItsFields)
{
    start(Json::object());
    // The new host holds its handshake until the shutdown has ended, so the
    // connect cannot adopt it, and drop the old host's requests itself, first.
    const QString gate = f.dir.file(QStringLiteral("connect-gate"));
    // Applies to the host started next, as the first one has already connected. The file named
    // here is what its handshake waits for.
    f.scenario(QStringLiteral(R"({"on": {"initialize": {"before": [{"waitForFile": "%1"}]}}})").arg(gate).toUtf8());
    // Neither task is awaited yet: the connect begins while the shutdown is still under way.
    auto stopping = f.model->shutdownRuntime();
    auto connecting = f.model->refreshRuntimeModels();
    // Arrives in the overlap and belongs to the new connection, so the end of the shutdown must
    // not clear it together with the old host's requests.
    f.model->noteApprovalRequest(ovApproval("a1", "ls"));
    wait(std::move(stopping));
    EXPECT_EQ(f.model->pendingApprovals().size(), 1);
    // Opens the gate once the shutdown has been checked. Without it the handshake would not go on
    // and the wait below would not end.
    writeFile(gate, "open");
    wait(std::move(connecting));
    EXPECT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QStringLiteral("no error")).toStdString();
}

TEST_F(Oversight, TheHostIsSuspendedAfterExactlyTheIdleLimitUnlessSomethingIsLive)
{
    start(Json::object());
    const Date last = f.model->lastRuntimeActivity();
    // Just under the limit of 120 seconds; exactly 120 is tried further down and does suspend.
    wait(f.model->suspendIdleRuntimeIfNeeded(last.addingSeconds(119.999), 120));
    EXPECT_TRUE(f.model->runtimeConnected());

    // One state that keeps the host up, with a way to enter it and a way to leave it again.
    struct Case
    {
        const char *name;
        std::function<void(CorvelModel &)> set;
        std::function<void(CorvelModel &)> reset;
        // True for states that count as activity: the check moves the last activity to now and the
        // idle time starts over. The others hold the host up but leave the time alone.
        bool movesActivity;
    };
    const QList<Case> keepers = {
        { "live turn", [](CorvelModel &m) { m.setLiveTurnId(QStringLiteral("t")); }, [](CorvelModel &m) { m.setLiveTurnId(std::nullopt); }, true },
        { "starting", [](CorvelModel &m) { m.setLiveTurnStarting(true); }, [](CorvelModel &m) { m.setLiveTurnStarting(false); }, true },
        { "send", [](CorvelModel &m) { m.setChatInflight(1); }, [](CorvelModel &m) { m.setChatInflight(0); }, true },
        { "approval", [](CorvelModel &m) { m.noteApprovalRequest(ovApproval("a", "ls")); }, [](CorvelModel &m) { m.setPendingApprovals({}); }, true },
        { "plan switch", [](CorvelModel &m) { m.setPlanSwitching(true); }, [](CorvelModel &m) { m.setPlanSwitching(false); }, true },
        { "memory only", [](CorvelModel &m) { m.setServeMemoryOnlySessions(true); }, [](CorvelModel &m) { m.setServeMemoryOnlySessions(false); }, false },
        { "plan review", [](CorvelModel &m) { m.setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("1. Do it"), QStringLiteral("go"), QStringLiteral("t"), {}, {}, {} }); },
          [](CorvelModel &m) { m.setPendingPlan(std::nullopt); }, false },
    };
    for (const Case &c : keepers) {
        // Earlier cases may have moved the time, so each one starts from the same point.
        f.model->setLastRuntimeActivity(last);
        c.set(*f.model);
        // 600 seconds is five times the limit, so nothing but the state under test can keep the
        // host connected.
        const Date now = last.addingSeconds(600);
        wait(f.model->suspendIdleRuntimeIfNeeded(now, 120));
        EXPECT_TRUE(f.model->runtimeConnected()) << c.name;
        EXPECT_EQ(f.model->lastRuntimeActivity(), c.movesActivity ? now : last) << c.name;
        // Has to undo the state, or it would keep the host up for the next case and for the
        // suspension at the end.
        c.reset(*f.model);
    }

    f.model->setLastRuntimeActivity(last);
    wait(f.model->suspendIdleRuntimeIfNeeded(last.addingSeconds(120), 120));
    EXPECT_FALSE(f.model->runtimeConnected());
    // The suspended mark tells this state from a lost connection, and the mark for a suspension in
    // progress must be gone by now.
    EXPECT_TRUE(f.model->runtimeSuspendedForIdle());
    EXPECT_FALSE(f.model->runtimeIdleSuspending());

    // The next connect wakes it.
    f.connect();
    EXPECT_TRUE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->runtimeSuspendedForIdle());
}

TEST_F(Oversight, AClockSetBackDoesNotKeepAnIdleHostUp)
{
    start(Json::object());
    const Date last = f.model->lastRuntimeActivity();
    // Now lies an hour before the last activity. Measured from there, the idle time would be
    // negative, and the host would stay up for an hour longer than it should.
    const Date setBack = last.addingSeconds(-3600);
    // This check does not suspend, but it has to move the starting point to the new time. From
    // there 119 seconds are too few and 120 are enough.
    wait(f.model->suspendIdleRuntimeIfNeeded(setBack, 120));
    EXPECT_TRUE(f.model->runtimeConnected());
    wait(f.model->suspendIdleRuntimeIfNeeded(setBack.addingSeconds(119), 120));
    EXPECT_TRUE(f.model->runtimeConnected());
    wait(f.model->suspendIdleRuntimeIfNeeded(setBack.addingSeconds(120), 120));
    EXPECT_FALSE(f.model->runtimeConnected()) << "idle 120 s by the clock as it now reads";
    EXPECT_TRUE(f.model->runtimeSuspendedForIdle());
}

TEST_F(Oversight, TheMonitorTicksOnTheModelsClockAndRunsOnce)
{
    start(Json::object());
    f.model->startRuntimeIdleMonitor();
    const auto monitor = f.model->runtimeIdleMonitor();
    // A second start must keep the running monitor. Two of them would both check and could suspend
    // twice.
    f.model->startRuntimeIdleMonitor();
    EXPECT_EQ(f.model->runtimeIdleMonitor(), monitor);
    const auto tick = [&] {
        // Moves the model's clock by one interval and then runs the event loop for a moment, as
        // the monitor can act on the tick only while events are handled.
        f.clock.advance(std::chrono::seconds(15));
        spinEventsFor(100);
    };
    // Eight ticks reach 120 s after the connect: the eighth suspends.
    for (int i = 1; i <= 7; ++i)
        tick();
    EXPECT_TRUE(f.model->runtimeConnected());
    tick();
    // Suspending goes on after the tick returns, so the test waits for the mark and does not check
    // it at once.
    ovPumpUntil([&] { return f.model->runtimeSuspendedForIdle(); });
    EXPECT_TRUE(f.model->runtimeSuspendedForIdle());
    f.model->stopRuntimeIdleMonitor();
}

// --- Receipts and activity rows -------------------------------------------------------------------

TEST(TurnReceipt, SaysHowATurnEndedAndWhatToDo)
{
    const QString signIn = QStringLiteral("Sign in to Muse Code (the Connect Muse Code window opens), then send it again.");
    const QString connectors = QStringLiteral("A connector check stopped this turn. Turning connectors off gets sending working "
                                              "again; nothing is deleted, and you can turn them back on.");
    // How a turn ended, with the host's reason and error kind, and the line shown for it. No
    // receipt means that nothing is shown.
    struct Case
    {
        QString terminal;
        std::optional<QString> reason;
        std::optional<QString> kind;
        std::optional<QString> receipt;
    };
    // A completed turn needs no receipt, and a cancelled one ignores the reason. For a failed turn
    // the kind or the reason's words pick the advice: sign in, turn connectors off, or correct the
    // cause. A reason of white space counts as none, runs of white space become one space, and an
    // unknown ending is quoted as it came.
    const QList<Case> cases = {
        { "completed", "ignored", std::nullopt, std::nullopt },
        { "Canceled", "whatever", std::nullopt, "Live turn cancelled." },
        { "interrupted", std::nullopt, std::nullopt, "Live turn interrupted." },
        { "failed", std::nullopt, std::nullopt, "Live turn failed." },
        { "failed", " \n ", "authRequired", "Live turn failed. Muse Code needs you to sign in. " + signIn },
        { "failed", "The  MCP server\n  linear failed", std::nullopt, "Live turn failed. The MCP server linear failed " + connectors },
        { "failed", "disk full", std::nullopt, "Live turn failed. disk full Correct the cause, then retry." },
        { "stopped", "by  the\nhost", std::nullopt, "Live turn ended: stopped. by the host" },
        { "stopped", std::nullopt, std::nullopt, "Live turn ended: stopped." },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorvelModel::turnEndedReceipt(c.terminal, c.reason, c.kind), c.receipt) << c.terminal.toStdString();

    // 400 characters are cut to 300 and an ellipsis; exactly 300 stay as they are. This keeps a
    // long error text from filling the chat.
    const auto cut = TurnFailureReason::parse(QString(400, u'r'));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->cause, QString(300, u'r') + QChar(0x2026));
    EXPECT_EQ(TurnFailureReason::parse(QString(300, u'r'))->cause, QString(300, u'r'));
    EXPECT_EQ(TurnFailureReason::parse(QStringLiteral("  \n")), std::nullopt);
}

TEST(ActivityRows, OutcomesDurationsAndFilePaths)
{
    using O = ThoughtRow::Outcome;
    // The status in the output wins over the item's own when it says that the step ended:
    // "completed" with a failed output is a failure. "running" in the output does not reopen a
    // failed step, and an unknown item status leaves the decision to the output.
    EXPECT_EQ(CorvelModel::outcomeFromItem(QStringLiteral("completed"), QStringLiteral(R"({"terminal_status":"failed"})")), O::failed);
    EXPECT_EQ(CorvelModel::outcomeFromItem(QStringLiteral("failed"), QStringLiteral(R"({"terminal_status":"running"})")), O::failed);
    EXPECT_EQ(CorvelModel::outcomeFromItem(QStringLiteral("running"), std::nullopt), O::running);
    EXPECT_EQ(CorvelModel::outcomeFromItem(QStringLiteral("weird"), QStringLiteral(R"({"terminal_status":"OK"})")), O::succeeded);

    // Under a minute never reads as 60 seconds.
    for (const auto &[ms, text] : { std::pair{ 999, "999 ms" }, { 1000, "1.0 s" }, { 59940, "59.9 s" }, { 59950, "59.9 s" },
                                    { 59999, "59.9 s" }, { 60000, "1m 0s" }, { 125400, "2m 5s" } })
        EXPECT_EQ(CorvelModel::formatThoughtDuration(ms), QString::fromUtf8(text));

    // Which argument counts depends on the tool: file_path is taken for edit but not for view. A
    // shell's path names no file touch, and an empty path is treated as missing.
    EXPECT_EQ(CorvelModel::filePathArg(QStringLiteral("view"), QStringLiteral(R"({"file_path":"a"})")), std::nullopt);
    EXPECT_EQ(CorvelModel::filePathArg(QStringLiteral("edit"), QStringLiteral(R"({"file_path":"a"})")), QStringLiteral("a"));
    EXPECT_EQ(CorvelModel::filePathArg(QStringLiteral("shell"), QStringLiteral(R"({"path":"a"})")), std::nullopt);
    EXPECT_EQ(CorvelModel::filePathArg(QStringLiteral("read"), QStringLiteral(R"({"path":""})")), std::nullopt);
}

TEST_F(Oversight, ToolCallsBecomeRowsAndFileTouchesOnce)
{
    start(Json::object());
    liveTurn();
    const auto item = [](const char *id, const char *tool, const char *args, std::optional<QString> subagent = std::nullopt) {
        return toolCall(QString::fromLatin1(id), QString::fromLatin1(tool), QString::fromLatin1(args), std::move(subagent));
    };
    f.model->noteThoughtStarted(item("i1", "view", R"({"path":"README.md"})"), chat);
    // The same call reported twice must give one row and one file touch, told by its item id.
    f.model->noteThoughtStarted(item("i1", "view", R"({"path":"README.md"})"), chat);
    f.model->noteThoughtStarted(item("i2", "edit_file", R"({"path":"README.md"})", QStringLiteral("child-abcdefghij")), chat);
    ASSERT_EQ(f.model->thoughtRows().size(), 2);
    ASSERT_EQ(f.model->agentFileTouches().size(), 2);
    const AgentFileTouch lead = f.model->agentFileTouches().first();
    // The relative path is resolved against the project's root. Touches by different agents can be
    // matched only if they name the file in the same way.
    EXPECT_EQ(lead.file, project.canonicalRoot + QStringLiteral("/README.md"));
    EXPECT_EQ(lead.agentLabel, QStringLiteral("Lead"));
    // A call without a subagent id belongs to the lead; a child is labelled with the first eight
    // characters of its id.
    EXPECT_EQ(f.model->agentFileTouches().last().agentLabel, QStringLiteral("child-ab"));
    const auto collisions = f.model->teamCollisions();
    // One agent viewed the file and another edited it, which already counts as a collision. The
    // agents are listed in the order of their touches.
    ASSERT_EQ(collisions.size(), 1);
    EXPECT_EQ(collisions.first().second, (QStringList{ "Lead", "child-ab" }));

    LiveItem done = item("i1", "view", R"({"path":"README.md"})");
    done.status = QStringLiteral("completed");
    done.visibleOutput = QStringLiteral("line one\nline two");
    f.model->noteThoughtCompleted(done);
    // Ending the turn closes just the rows that are still open: i1 keeps its success and its
    // detail, while i2 takes the turn's outcome and note.
    f.model->finishThoughtTurn(QStringLiteral("turn-1"), ThoughtRow::Outcome::cancelled, QStringLiteral("note"));
    EXPECT_EQ(f.model->thoughtRows().at(0).outcome, ThoughtRow::Outcome::succeeded);
    EXPECT_EQ(f.model->thoughtRows().at(0).detail, QStringLiteral("line one"));
    EXPECT_EQ(f.model->thoughtRows().at(1).outcome, ThoughtRow::Outcome::cancelled);
    EXPECT_EQ(f.model->thoughtRows().at(1).detail, QStringLiteral("note"));
    // A step that printed nothing has nothing to show, not a hidden output.
    f.model->noteThoughtStarted(item("i4", "view", R"({"path":"a.txt"})"), chat);
    // No visible output is set. The finished row must then have no detail at all, which differs
    // from the text used for output that is withheld.
    LiveItem quiet = item("i4", "view", R"({"path":"a.txt"})");
    quiet.status = QStringLiteral("completed");
    f.model->noteThoughtCompleted(quiet);
    const auto rows = f.model->thoughtRows();
    const auto quietRow = std::find_if(rows.cbegin(), rows.cend(), [](const ThoughtRow &r) { return r.id == u"i4"_qs; });
    ASSERT_NE(quietRow, rows.cend());
    EXPECT_TRUE(quietRow->done);
    EXPECT_EQ(quietRow->detail, std::nullopt) << quietRow->detail->toStdString();

    // A write outside the project is noted once, by its resolved path.
    LiveItem outside = item("i3", "edit_file", R"({"path":"../elsewhere/x.txt"})");
    outside.status = QStringLiteral("completed");
    f.model->noteOutsideProjectWrite(outside);
    // The same write is reported again and must not add a second entry.
    f.model->noteOutsideProjectWrite(outside);
    ASSERT_EQ(f.model->outsideProjectWrites().size(), 1);
    EXPECT_TRUE(f.model->outsideProjectWrites().first().endsWith(QStringLiteral("/elsewhere/x.txt")));
    EXPECT_FALSE(f.model->outsideProjectWrites().first().contains(QStringLiteral("..")));
}
