#include "model/LiveTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "agent/MCPAuthError.h"
#include "core/store/ProjectStore.h"
#include "core/store/TeamTaskStore.h"
#include "core/util/PrivateTemp.h"
#include "model/review/ReviewErrors.h"
#include "model/team/TeamErrors.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Without a label the id serves as the label too, which matters where error texts name teammates
// by label. The helper sets a turn on each agent and no session id; tests that need an agent
// without a turn build the ObservedAgent themselves.
ObservedAgent teamAgent(const char *id, const char *status, const char *label = nullptr, const char *turn = "turn-1")
{
    return ObservedAgent{ QString::fromLatin1(id), QString::fromLatin1(turn), QString::fromLatin1(status),
                          QString::fromLatin1(label ? label : id), Date::fromReferenceSeconds(0) };
}

// Selects a project before each test body runs, because an add with nothing selected is refused.
struct TeamBoard : ::testing::Test
{
    TeamBoard()
    {
        project = f.addFolderProject(QStringLiteral("alpha"));
        wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    }
    // Returns the task as the store kept it, not as it was typed. A fresh command id per call
    // matters: a repeated id would be refused as already used.
    TeamTask add(const QString &title, const QStringList &files = {})
    {
        return wait(f.model->addTeamTask(title, files, CommandOrigin::Sidebar, Uuid::create()));
    }

    CommandFixture f;
    ProjectRecord project;
};

} // namespace

// --- The board ---------------------------------------------------------------------------------

TEST(TeamBoardWithoutProject, RefreshEmptiesTheBoardAndAnAddIsRefusedBeforeTheGate)
{
    CommandFixture f;
    // A task is planted directly in the model, so the empty list after the reload shows that the
    // reload cleared it and not that the board began empty.
    f.model->setTeamTasks({ TeamTask{} });
    wait(f.model->reloadTeamTaskList());
    EXPECT_TRUE(f.model->teamTasks().isEmpty());
    const auto failure = failureOf(f.model->addTeamTask(QStringLiteral("x"), {}, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failure, [](const auto &e) { return e.payload() == u"none-selected"_qs; }));
    // The count stays at zero because the refusal comes before anything is dispatched. Compare a
    // refusal by the store, which leaves a "Failed: " dispatch behind.
    EXPECT_EQ(f.dispatchedCount(), 0);
}

TEST_F(TeamBoard, ChangesPassTheGateAndTheStoreDecidesWhatTheyStore)
{
    // The title has outer blanks and the file list holds an empty path and a padded one. The store
    // trims both texts and drops the empty path, so two given files become one.
    const TeamTask created = add(QStringLiteral("  Fix the build "), { QString(), QStringLiteral("  src/a.cpp ") });
    EXPECT_EQ(created.title, QStringLiteral("Fix the build"));
    EXPECT_EQ(created.files, QStringList{ QStringLiteral("src/a.cpp") });
    EXPECT_EQ(created.status, TeamTaskStatus::Todo);
    EXPECT_FALSE(created.claimedBy);
    // The command carries the title and files as typed.
    EXPECT_TRUE(f.model->lastDispatch().contains(QStringLiteral("\"  Fix the build \""))) << f.model->lastDispatch().toStdString();
    ASSERT_EQ(f.model->teamTasks().size(), 1);

    const Uuid id = created.id;
    wait(f.model->claimTeamTask(id, QStringLiteral("Ada"), CommandOrigin::Sidebar, Uuid::create()));
    wait(f.model->claimTeamTask(id, QStringLiteral("Bo"), CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_EQ(f.model->teamTasks().first().claimedBy, QStringLiteral("Bo"));
    wait(f.model->moveTeamTask(id, TeamTaskStatus::Todo, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_FALSE(f.model->teamTasks().first().claimedBy);

    wait(f.model->moveTeamTask(id, TeamTaskStatus::Done, CommandOrigin::Sidebar, Uuid::create()));
    const auto refused = failureOf(f.model->claimTeamTask(id, QStringLiteral("Cy"), CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(isError<TeamTaskStore::StoreError>(refused, [](const auto &e) {
        return e.kind() == TeamTaskStore::StoreError::Kind::IllegalTransition && e.from() == TeamTaskStatus::Done
               && e.to() == TeamTaskStatus::Claimed;
    }));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Failed: ")));

    // A repeated command id changes nothing.
    const Uuid once = Uuid::create();
    wait(f.model->removeTeamTask(id, CommandOrigin::Sidebar, once));
    EXPECT_TRUE(f.model->teamTasks().isEmpty());
    add(QStringLiteral("second"));
    // This removal names a different task, one that exists, so the reused command id is the only
    // reason for it to fail. The task must still be on the board afterwards.
    EXPECT_TRUE(failureOf(f.model->removeTeamTask(f.model->teamTasks().first().id, CommandOrigin::Sidebar, once)));
    EXPECT_EQ(f.model->teamTasks().size(), 1);
}

// The board is read back from the store after a stored add, so the list
// shows what the file holds, written by another process as well.
TEST_F(TeamBoard, AStoredAddIsReadBackFromTheStore)
{
    wait(f.model->addTeamTask(QStringLiteral("kept"), {}, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Dispatched: addTeamTask")));
    ASSERT_EQ(f.model->teamTasks().size(), 1);
    EXPECT_EQ(f.model->teamTasks().first().title, QStringLiteral("kept"));
    // Looks at the raw file as well, since the model's list alone could not show that the task was
    // written out.
    EXPECT_TRUE(readFile(f.data->file(TeamTaskStore::fileName)).contains("kept"));
}

// The board and the digest sent to teammates always name the selected
// project's tasks, however the selection moved.
TEST_F(TeamBoard, TheBoardNeverShowsAnotherProjectsTasks)
{
    add(QStringLiteral("alpha's task"));
    ASSERT_EQ(f.model->teamTasks().size(), 1);

    // Adding a project selects it, and a new project has no tasks.
    const QString betaFolder = f.data->file(u"projects/beta"_qs);
    QDir().mkpath(betaFolder);
    const ProjectRecord beta =
            wait(f.model->addProject(QStringLiteral("beta"), betaFolder, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->selectedID(), beta.id);
    EXPECT_TRUE(f.model->teamTasks().isEmpty());
    EXPECT_FALSE(f.model->teamDigest().contains(QStringLiteral("alpha's task"))) << f.model->teamDigest().toStdString();

    // A read of alpha's board that answers after the selection moved on.
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->teamTasks().size(), 1);
    // The read is started for alpha but not awaited, and the selection changes before its answer
    // is taken. If the answer were applied without comparing it with the current selection,
    // alpha's one task would show up on beta's board.
    auto reading = f.model->reloadTeamTaskList();
    f.model->setSelectedID(beta.id);
    wait(std::move(reading));
    EXPECT_TRUE(f.model->teamTasks().isEmpty());

    // Removing the selected project leaves nothing selected and an empty board.
    wait(f.model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_EQ(f.model->teamTasks().size(), 1);
    wait(f.model->removeProject(project.id, CommandOrigin::Sidebar, Uuid::create(), std::nullopt));
    // Checked before the board, so that the empty list below is known to belong to the state
    // without a selection and not to some other project that took alpha's place.
    ASSERT_FALSE(f.model->selectedID());
    EXPECT_TRUE(f.model->teamTasks().isEmpty());
}

// The digest is compared as exact text, so wording, order and line breaks are all part of what is
// kept. Sections for collisions and overlaps appear only when there is something to list.
TEST_F(TeamBoard, TheDigestListsTasksByCreationThenCollisionsAndOverlaps)
{
    const QString closing = QStringLiteral("Finish or release a task before touching a file a teammate holds.");
    EXPECT_EQ(f.model->teamDigest(), QStringLiteral("Team board for alpha:\n- (no shared tasks yet)\n") + closing);

    // B is created before A and stays first in the digest, although A sorts first by title and B's
    // status changes to claimed. Creation order alone decides.
    const TeamTask b = add(QStringLiteral("B"), { QStringLiteral("x.c") });
    const TeamTask a = add(QStringLiteral("A"));
    wait(f.model->claimTeamTask(b.id, QStringLiteral("Ada"), CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_EQ(f.model->teamDigest(),
              QStringLiteral("Team board for alpha:\n- [claimed by Ada] B (files: x.c)\n- [todo] A\n") + closing);

    // A second claimer of x.c and a claimed task without a claimer.
    const TeamTask c = add(QStringLiteral("C"), { QStringLiteral("x.c"), QStringLiteral("y.c") });
    wait(f.model->claimTeamTask(c.id, QStringLiteral("Bo"), CommandOrigin::Sidebar, Uuid::create()));
    wait(f.model->moveTeamTask(a.id, TeamTaskStatus::Done, CommandOrigin::Sidebar, Uuid::create()));
    // One read and one write of the same path by two agents are enough for a collision. Lead's
    // touch is given first, yet the digest line reads "Helper, Lead", so the names are sorted and
    // not kept in order of touch.
    AgentFileTouch read{ Uuid::create(), QStringLiteral("/p/z.c"), QStringLiteral("c1"), QStringLiteral("Lead"),
                         AgentFileTouch::Kind::read, {} };
    AgentFileTouch write{ Uuid::create(), QStringLiteral("/p/z.c"), QStringLiteral("c2"), QStringLiteral("Helper"),
                          AgentFileTouch::Kind::write, {} };
    f.model->setAgentFileTouches({ read, write });
    EXPECT_EQ(f.model->teamDigest().split(QLatin1Char('\n')),
              (QStringList{ QStringLiteral("Team board for alpha:"), QStringLiteral("- [claimed by Ada] B (files: x.c)"),
                            QStringLiteral("- [done] A"), QStringLiteral("- [claimed by Bo] C (files: x.c, y.c)"),
                            QStringLiteral("Observed collisions this turn (coordinate before touching):"),
                            QStringLiteral("- /p/z.c: Helper, Lead"),
                            QStringLiteral("Claimed by two owners (advisory \u2014 talk first):"),
                            QStringLiteral("- x.c: Ada, Bo"), closing }));
}

// Overlaps come from claims on the board alone, apart from the file touches that agents are
// observed to make.
TEST(TeamClaimOverlaps, OnlyDifferentOwnersOfClaimedTasksOverlapAndAClaimWithoutClaimerIsUnassigned)
{
    ModelFixture f;
    // The title is the same for every task, so only status, claimer and files can make a
    // difference to the result.
    const auto task = [](TeamTaskStatus status, std::optional<QString> by, QStringList files) {
        TeamTask t;
        t.id = Uuid::create();
        t.title = QStringLiteral("t");
        t.status = status;
        t.claimedBy = std::move(by);
        t.files = std::move(files);
        return t;
    };
    f.model->setTeamTasks({
            // Same claimer twice: no overlap on same.c.
            task(TeamTaskStatus::Claimed, QStringLiteral("Ada"), { QStringLiteral("same.c"), QStringLiteral("b.c") }),
            task(TeamTaskStatus::Claimed, QStringLiteral("Ada"), { QStringLiteral("same.c") }),
            // Claimed by a move, without a claimer.
            task(TeamTaskStatus::Claimed, std::nullopt, { QStringLiteral("b.c"), QStringLiteral("a.c") }),
            task(TeamTaskStatus::Claimed, QStringLiteral("Bo"), { QStringLiteral("a.c") }),
            // Tasks that are not claimed hold nothing.
            task(TeamTaskStatus::Todo, QStringLiteral("Cy"), { QStringLiteral("same.c") }),
            task(TeamTaskStatus::Done, QStringLiteral("Di"), { QStringLiteral("a.c") }),
    });
    // Traced by file: a.c is held by the unclaimed-by task and by Bo, b.c by Ada and the same
    // unclaimed-by task, and same.c by Ada twice, which is one owner and so no overlap. Files and
    // owners both come out sorted: b.c is met first in the input but listed second, and Bo
    // precedes Unassigned.
    const QList<std::pair<QString, QStringList>> expected{
        { QStringLiteral("a.c"), { QStringLiteral("Bo"), QStringLiteral("Unassigned") } },
        { QStringLiteral("b.c"), { QStringLiteral("Ada"), QStringLiteral("Unassigned") } },
    };
    EXPECT_EQ(f.model->teamClaimOverlaps(), expected);
}

// The status is compared with its case, so "Completed" does not count as completed. A failed child
// stays a teammate as well. No live turn is set here, so the turn on these agents excludes none of
// them.
TEST(TeamMates, OnlyTheExactWordCompletedLeavesTheTeam)
{
    ModelFixture f;
    f.model->setObservedAgents({ teamAgent("a", "completed"), teamAgent("b", "Completed"), teamAgent("c", "failed"),
                                 teamAgent("d", "running") });
    QStringList ids;
    for (const ObservedAgent &agent : f.model->activeTeammates())
        ids.append(agent.id);
    EXPECT_EQ(ids, (QStringList{ QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d") }));
}

TEST(TeamShare, WithoutTeammatesNothingIsSentAndEverySendThatFailsIsNamed)
{
    ModelFixture f;
    f.model->setAgentError(QStringLiteral("earlier"));
    // The result counts the sends that succeeded. With no teammates the share ends without
    // touching the error, so a message left by an earlier action stays visible.
    EXPECT_EQ(wait(f.model->shareWithTeam()), 0);
    EXPECT_EQ(f.model->agentError(), QStringLiteral("earlier"));

    // Without a live turn every send is refused.
    f.model->setObservedAgents({ teamAgent("a", "running", "Ann"), teamAgent("b", "failed", "Ben") });
    EXPECT_EQ(wait(f.model->shareWithTeam()), 0);
    // Zero successes out of two still names both, by label and not by id. Ben's failed status does
    // not keep him out of the share.
    EXPECT_EQ(f.model->agentError(), QStringLiteral("Board share failed for 2 of 2 teammates: Ann, Ben."));
}

// A refused send must not end the loop: the teammates after it still get the board.
TEST(TeamShare, OneRefusedSendAmongThreeIsCountedAndNamed)
{
    LiveFixture f;
    // The list under the method answers successive calls in turn: success, an error, success. With
    // three teammates the second answer falls to Ben, which also fixes the order of the sends to
    // that of the agent list.
    f.scenario(QByteArray::fromStdString(
            Json{ { "on",
                    { { "subagent/sendMessage",
                        Json::array({ Json::object(), { { "error", { { "code", -32000 }, { "message", "busy" } } } },
                                      Json::object() }) } } } }
                    .dump()));
    f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    f.connect();
    // A send needs a live turn, so both its origin and its id are set. The id equals the "turn-1"
    // that teamAgent gives by default, which makes all three agents children of this turn.
    f.model->setLiveTurnOrigin(TaskIdentity{ project.id, *f.model->activeChatID(), QStringLiteral("session-1") });
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    f.model->setObservedAgents({ teamAgent("a", "running", "Ann"), teamAgent("b", "running", "Ben"), teamAgent("c", "running", "Cy") });
    EXPECT_EQ(wait(f.model->shareWithTeam()), 2);
    EXPECT_EQ(f.model->agentError(), QStringLiteral("Board share failed for 1 of 3 teammates: Ben."));
    const auto sent = f.requests(QStringLiteral("subagent/sendMessage"));
    // The refused request is recorded too, so three requests stand against two successes.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent.front().dump().find("Team board for alpha"), std::string::npos);
}

// The host keeps every child it reported until it restarts, those of
// earlier turns too, which may have run in another chat: the board goes only
// to the children of the turn running now.
TEST(TeamShare, ChildrenOfAnEarlierTurnAreNoTeammatesOfTheRunningOne)
{
    LiveFixture f;
    f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    f.connect();
    f.model->setLiveTurnOrigin(TaskIdentity{ project.id, *f.model->activeChatID(), QStringLiteral("session-2") });
    f.model->setLiveTurnId(QStringLiteral("turn-2"));
    // Ann's failed status would not exclude her by itself, so it is her older turn that does. Ben
    // matches the running turn, and Cy, who has no turn at all, is kept.
    f.model->setObservedAgents({ teamAgent("a", "failed", "Ann", "turn-1"), teamAgent("b", "running", "Ben", "turn-2"),
                                 ObservedAgent{ QStringLiteral("c"), std::nullopt, QStringLiteral("running"), QStringLiteral("Cy"),
                                                Date::fromReferenceSeconds(0) } });
    QStringList ids;
    for (const ObservedAgent &agent : f.model->activeTeammates())
        ids.append(agent.id);
    EXPECT_EQ(ids, (QStringList{ QStringLiteral("b"), QStringLiteral("c") })) << "a child without a turn may be this one's";

    EXPECT_EQ(wait(f.model->shareWithTeam()), 2);
    const auto sent = f.requests(QStringLiteral("subagent/sendMessage"));
    ASSERT_EQ(sent.size(), 2u);
    // Checks the receivers and not just their number, since two sends could also have gone to the
    // wrong children.
    EXPECT_EQ(sent[0].value("subagentId", std::string()), "b");
    EXPECT_EQ(sent[1].value("subagentId", std::string()), "c");
}

// A turn runs in one project while the person looks at another's board: the
// children work in the first project's folder, so the second board's tasks
// are nothing of theirs, during the turn or after it.
TEST(TeamShare, ChildrenOfAnotherProjectsTurnAreNoTeammatesOfThisBoard)
{
    LiveFixture f;
    f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    const ProjectRecord alpha = f.selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid alphaChat = *f.model->activeChatID();
    f.connect();
    // Ties session-a to alpha's chat. The live turn and its origin are cleared further down, and
    // the child's own session id is then what still leads back to alpha.
    f.model->noteLoadedTaskSession(QStringLiteral("session-a"), alphaChat.text());
    f.model->setLiveTurnOrigin(TaskIdentity{ alpha.id, alphaChat, QStringLiteral("session-a") });
    f.model->setLiveTurnId(QStringLiteral("turn-a"));
    ObservedAgent own = teamAgent("a1", "running", "Ann", "turn-a");
    own.sessionId = QStringLiteral("session-a");
    // This child has neither a turn nor a session, so it can only be placed by the turn that is
    // running: it is on alpha's board while that is selected and leaves when beta is.
    const ObservedAgent unplaced{ QStringLiteral("a2"), std::nullopt, QStringLiteral("running"), QStringLiteral("Ben"),
                                  Date::fromReferenceSeconds(0) };
    f.model->setObservedAgents({ own, unplaced });
    // Asks the model anew on each call, because the answer changes with the selected project and
    // the live turn even when the agent list stays the same.
    const auto teammateIDs = [&] {
        QStringList ids;
        for (const ObservedAgent &agent : f.model->activeTeammates())
            ids.append(agent.id);
        return ids;
    };
    EXPECT_EQ(teammateIDs(), (QStringList{ QStringLiteral("a1"), QStringLiteral("a2") }));

    f.selectProjectWithChat(QStringLiteral("beta"));
    // Selecting another project must leave the turn running. If it ended the turn, the empty list
    // below would say nothing about children of a turn in another project.
    ASSERT_EQ(f.model->liveTurnId(), QStringLiteral("turn-a"));
    // Gives beta's board a task, so that sending nothing cannot be put down to a board with
    // nothing on it.
    wait(f.model->addTeamTask(QStringLiteral("Beta's task"), {}, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_EQ(teammateIDs(), QStringList()) << "a child with no session of its own is the running turn's";
    EXPECT_EQ(wait(f.model->shareWithTeam()), 0);
    EXPECT_EQ(f.requests(QStringLiteral("subagent/sendMessage")).size(), 0u);

    // The turn is over; its failed child stays on its own project's board only.
    f.model->setLiveTurnId(std::nullopt);
    f.model->setLiveTurnOrigin(std::nullopt);
    // The model holds copies of the agents, so the changed status reaches it only when the list is
    // set again.
    own.status = QStringLiteral("failed");
    f.model->setObservedAgents({ own });
    EXPECT_EQ(teammateIDs(), QStringList());
    // The child did not change between the two checks, only the selection did: the same failed
    // agent is absent on beta's board and present on alpha's.
    wait(f.model->select(alpha.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_EQ(teammateIDs(), QStringList{ QStringLiteral("a1") });
}

// --- Messages to other CLI sessions --------------------------------------------------------------

namespace {

struct SessionMessages : ::testing::Test
{
    SessionMessages()
    {
        secrets->pairs = { NamedSecret{ QStringLiteral("gh"), QStringLiteral("ghp_sekret_value") } };
        f.model->setSecretRedaction(secrets);
    }
    // Sets what the scripted CLI answers to "send" and "list". A later call replaces the script
    // for the runs that follow, so one test can play several cases in a row.
    void play(const Json &sessionMessage) { f.scenario(QByteArray::fromStdString(Json{ { "sessionMessage", sessionMessage } }.dump())); }
    // For sends expected to succeed. Tests of a failure call the model directly and hand the
    // pending result to failureOf, which gives them the error itself to examine.
    QString send(const QString &target, const QString &body)
    {
        return wait(f.model->sendSessionMessage(target, body, CommandOrigin::Sidebar, Uuid::create(), std::nullopt, timeout));
    }
    QByteArray stdinSeen() const { return readFile(f.record() + QStringLiteral(".stdin")); }

    LiveFixture f;
    // In seconds, and read at each send, so a test can shorten it midway.
    double timeout = 5;
    // Shared with the model, so a change to the pairs or to readable made by a test takes effect
    // without installing the object again. The initializer runs before the constructor body, which
    // already fills in the pairs.
    std::shared_ptr<ScriptedSecrets> secrets = std::make_shared<ScriptedSecrets>();
};

} // namespace

// The id is trimmed before it is judged: " -rf " is refused for its leading dash, and blanks alone
// count as no target. Inside an id, dashes, dots, colons and underscores are accepted, while
// spaces, semicolons and letters beyond ASCII are not.
TEST(SessionMessageTarget, RefusesBlankIdsAndIdsThatCouldBeReadAsOptions)
{
    const struct
    {
        const char *given;
        const char *expected; // nullptr: refused
        // Read for refused rows only; the value in the accepted row has no effect.
        SessionMessageRefusal::Kind kind;
    } cases[] = {
        { "  \n", nullptr, SessionMessageRefusal::Kind::noTarget },
        { " -rf ", nullptr, SessionMessageRefusal::Kind::unsafeTarget },
        { "--target=x", nullptr, SessionMessageRefusal::Kind::unsafeTarget },
        { "a b", nullptr, SessionMessageRefusal::Kind::unsafeTarget },
        { "a;rm", nullptr, SessionMessageRefusal::Kind::unsafeTarget },
        { "sess\u00e9", nullptr, SessionMessageRefusal::Kind::unsafeTarget },
        { " abc-1.2:x_Y \n", "abc-1.2:x_Y", SessionMessageRefusal::Kind::noTarget },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        if (c.expected) {
            EXPECT_EQ(CorvelModel::sessionMessageTarget(QString::fromUtf8(c.given)), QString::fromUtf8(c.expected));
            continue;
        }
        // Returning normally is a failure here, hence the explicit one after the call. Only the
        // refusal type is caught, so an error of another type does not pass as a refusal.
        try {
            CorvelModel::sessionMessageTarget(QString::fromUtf8(c.given));
            ADD_FAILURE() << "accepted";
        } catch (const SessionMessageRefusal &refusal) {
            EXPECT_EQ(refusal.kind(), c.kind);
        }
    }
    EXPECT_EQ(SessionMessageRefusal::noTarget().description(), QStringLiteral("Nothing was sent: the message has no target session."));
}

TEST_F(SessionMessages, ABlankBodyRunsNothingAndRecordsNothing)
{
    // The target is blank too and would be refused by itself. An empty receipt without an error
    // shows that the blank body is looked at first, before the target is checked or the CLI is
    // started.
    EXPECT_EQ(send(QString(), QStringLiteral(" \n\t")), QString());
    EXPECT_FALSE(QFileInfo::exists(f.record()));
    EXPECT_EQ(f.dispatchedCount(), 0);
}

TEST_F(SessionMessages, TheTrimmedBodyGoesOnStandardInputOnlyAndTheLastLineIsTheRedactedReceipt)
{
    // Two output lines, of which only the last becomes the receipt. It carries the secret and a
    // trailing control character: the first is replaced, the second removed.
    play({ { "send", { { "lines", { "queued", "delivered with ghp_sekret_value\u0007" } } } } });
    const QString receipt = send(QStringLiteral(" abc "), QStringLiteral("  hello\nworld  \n"));
    EXPECT_EQ(receipt, QStringLiteral("delivered with secret://gh"));
    // The body is trimmed at its outer ends, keeps its inner line break and gets one closing line
    // feed.
    EXPECT_EQ(stdinSeen(), QByteArray("hello\nworld\n"));
    // The exact argument list shows that the body is not passed as an argument, and the dispatch
    // text below names only the target.
    EXPECT_EQ(f.launched()["argv"], Json::array({ f.muse.toStdString(), "session-message", "send", "--target", "abc" }));
    EXPECT_EQ(f.model->lastDispatch(), QStringLiteral("Dispatched: sendSessionMessage(target: \"abc\")"));

    play({ { "send", Json::object() } });
    // A CLI that succeeds without printing anything leaves no line to use as a receipt, so "done"
    // stands in for it.
    EXPECT_EQ(send(QStringLiteral("abc"), QStringLiteral("x")), QStringLiteral("done"));
}

TEST_F(SessionMessages, FailuresAreRedactedAndNeverHangTheBoard)
{
    // The CLI prints the secret and exits with 3. Its output becomes part of the failure's text,
    // so a failure needs the same redaction as a receipt.
    play({ { "send", { { "lines", { "no such session ghp_sekret_value" } }, { "exitCode", 3 } } } });
    auto failure = failureOf(f.model->sendSessionMessage(QStringLiteral("abc"), QStringLiteral("hi"), CommandOrigin::Sidebar,
                                                            Uuid::create(), std::nullopt, timeout));
    ASSERT_TRUE(isError<SafeRedactionError>(failure));
    const QString sentence = VudavUserMessage::describe(failure);
    EXPECT_TRUE(sentence.startsWith(QStringLiteral("Command failed: "))) << sentence.toStdString();
    EXPECT_FALSE(sentence.contains(QStringLiteral("ghp_sekret_value")));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(QStringLiteral("Failed: ")));

    // A CLI that never answers is stopped at the deadline, for both runs.
    timeout = 0.5;
    play({ { "send", { { "sleep", 30 } } }, { "list", { { "sleep", 30 } } } });
    QElapsedTimer timer;
    timer.start();
    failure = failureOf(f.model->sendSessionMessage(QStringLiteral("abc"), QStringLiteral("hi"), CommandOrigin::Sidebar,
                                                       Uuid::create(), std::nullopt, timeout));
    EXPECT_TRUE(isError<SafeRedactionError>(failure));
    // The inbox reports trouble as text to show in its place, where a send fails with an error.
    // Callers of the inbox must not expect an exception.
    EXPECT_TRUE(wait(f.model->cliInbox(std::nullopt, timeout)).startsWith(QStringLiteral("Inbox unreadable: ")));
    // Two runs stopped after 0.5 seconds take about one second together. The limit of 15 seconds
    // leaves room for a slow machine but stays below the 30 seconds that waiting out even one
    // sleep would take.
    EXPECT_LT(timer.elapsed(), 15000);
}

TEST_F(SessionMessages, TheInboxClosesInputCapsItsTextAndRedactsIt)
{
    // A listing that reads its input would wait for good on an open pipe.
    play({ { "list", { { "readsStdin", true }, { "lines", { "from ghp_sekret_value" } } } } });
    EXPECT_EQ(wait(f.model->cliInbox(std::nullopt, timeout)), QStringLiteral("from secret://gh"));

    play({ { "list", { { "lines", Json::array() } } } });
    EXPECT_EQ(wait(f.model->cliInbox(std::nullopt, timeout)), QStringLiteral("(empty inbox)"));

    // 30,000 bytes: lines of 99 characters plus a line feed each.
    play({ { "list", { { "repeat", { { "line", std::string(99, 'm') }, { "count", 300 } } } } } });
    const QStringList lines = wait(f.model->cliInbox(std::nullopt, timeout)).split(QLatin1Char('\n'));
    // Splitting gives 201 parts: the marker, and 200 before it. At 100 bytes each with the line
    // feed, those 200 are 20,000 of the 30,000 bytes.
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines.last(), QStringLiteral("\u2026(inbox truncated)"));

    // When the secrets cannot be read, nothing can be redacted, so the inbox shows the reason in
    // place of its text and a send is refused, although the CLI itself would answer.
    secrets->readable = false;
    EXPECT_EQ(wait(f.model->cliInbox(std::nullopt, timeout)), SafeRedactionError::unavailable().description());
    EXPECT_TRUE(isError<SafeRedactionError>(failureOf(
            f.model->sendSessionMessage(QStringLiteral("abc"), QStringLiteral("hi"), CommandOrigin::Sidebar, Uuid::create()))));

    // The secrets are still unreadable at this point, yet both calls now report the absent
    // executable. The executable is therefore looked up before the secrets are needed.
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), QString());
    EXPECT_EQ(wait(f.model->cliInbox(std::nullopt, timeout)), QStringLiteral("Could not read inbox: muse not found."));
    EXPECT_TRUE(isError<MCPAuthError>(failureOf(
            f.model->sendSessionMessage(QStringLiteral("abc"), QStringLiteral("hi"), CommandOrigin::Sidebar, Uuid::create()))));
}

// --- Resuming a CLI session in a terminal -----------------------------------------------------------

namespace {

// A terminal emulator stand-in that writes its arguments, one a line.
struct ResumeFixture : ::testing::Test
{
    ResumeFixture()
    {
        terminal = f.dir.file(QStringLiteral("term.sh"));
        // The arguments land under their final name in one rename, so the
        // test never reads a file the stand-in is still writing.
        writeFile(terminal, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.args.part' && mv '%1.args.part' '%1.args'\n")
                                    .arg(terminal)
                                    .toUtf8());
        ::chmod(QFile::encodeName(terminal).constData(), 0755);
        f.model->preferences().setString(CorvelModel::terminalEmulatorKey, terminal);
        // The script's name is fixed per session: test processes running side
        // by side must not replace each other's.
        PrivateTemp::setParentForTesting(f.dir.path());
    }
    // The override outlives the fixture unless it is reset, and later tests would then use this
    // fixture's directory. The destructor body runs before the members are destroyed, so the reset
    // happens while f still exists.
    ~ResumeFixture() override { PrivateTemp::setParentForTesting(QString()); }
    QStringList arguments() const
    {
        // The terminal is a separate process, so its file appears some time after the command
        // returns. If it does not appear in time, the empty list makes the caller's comparison
        // fail. The closing line feed would add an empty last entry, which the split skips.
        if (!spinEventsUntil([this] { return QFileInfo::exists(terminal + QStringLiteral(".args")); }))
            return {};
        return QString::fromUtf8(readFile(terminal + QStringLiteral(".args"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    LiveFixture f;
    QString terminal;
};

} // namespace

TEST_F(ResumeFixture, TheScriptIsPrivateExecutableAndRunsResumeFromHome)
{
    const QString script = PrivateTemp::base() + QStringLiteral("/corvel-resume-sess-1.command");
    // Something planted at the name is replaced, never written through.
    const QString victim = f.dir.file(QStringLiteral("victim"));
    writeFile(victim, "keep");
    // The link can only be made if nothing has the name yet, so a leftover is removed first.
    QFile::remove(script);
    QFile::link(victim, script);

    EXPECT_TRUE(wait(f.model->resumeSessionInTerminal(QStringLiteral("sess-1"), CommandOrigin::Sidebar)));
    EXPECT_EQ(arguments(), (QStringList{ QStringLiteral("-e"), script }));
    // Writing through the link would have changed this file. Together with the check that the name
    // is no longer a link, it shows that the script took the link's place.
    EXPECT_EQ(readFile(victim), QByteArray("keep"));
    const QFileInfo info(script);
    EXPECT_FALSE(info.isSymLink());
    // Masks three permission bits and expects one of them: the owner may execute the script, while
    // neither the group nor others may write to it.
    EXPECT_EQ(info.permissions() & (QFile::ExeOwner | QFile::WriteGroup | QFile::WriteOther), QFile::ExeOwner);
    // The script gives up if it cannot enter the home directory, and exec replaces the shell with
    // the CLI. The id stands between single quotes, which holds because ids containing a quote are
    // refused beforehand.
    EXPECT_EQ(QString::fromUtf8(readFile(script)),
              QStringLiteral("#!/bin/sh\ncd \"$HOME\" || exit 1\nexec '%1' resume 'sess-1'\n").arg(f.muse));
    EXPECT_EQ(f.model->lastDispatch(), QStringLiteral("Dispatched: resumeCLISession(id: \"sess-1\")"));
}

TEST_F(ResumeFixture, ATerminalThatCannotStartIsNotReportedAsResumed)
{
    // The path names no file, so starting it fails. The id is acceptable and the executable is
    // set, which leaves the terminal as the only cause of the false result.
    f.model->preferences().setString(CorvelModel::terminalEmulatorKey, f.dir.file(QStringLiteral("no-such-terminal")));
    EXPECT_FALSE(wait(f.model->resumeSessionInTerminal(QStringLiteral("sess-2"), CommandOrigin::Sidebar)));
}

TEST_F(ResumeFixture, UnacceptableIdsAndAMissingExecutableHandNothingOver)
{
    // The id becomes part of the script's file name and of a quoted shell word, so "a/b" would
    // change the path and "a'b" would end the quoting. A leading dash or dot is refused too.
    for (const char *id : { "", "-x", ".hidden", "a b", "a/b", "a'b" }) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(wait(f.model->resumeSessionInTerminal(QString::fromLatin1(id), CommandOrigin::Sidebar)));
    }
    // Each character is acceptable by itself, so the length of 129 is the reason for this refusal.
    EXPECT_FALSE(wait(f.model->resumeSessionInTerminal(QString(129, QLatin1Char('a')), CommandOrigin::Sidebar)));
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), QString());
    // "ok" is a valid id, so this refusal is due to the emptied executable setting.
    EXPECT_FALSE(wait(f.model->resumeSessionInTerminal(QStringLiteral("ok"), CommandOrigin::Sidebar)));
    EXPECT_EQ(f.dispatchedCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(terminal + QStringLiteral(".args")));
}

// --- A child's result ------------------------------------------------------------------------------

TEST(AgentResult, IsStoredRedactedAndWithheldWhileSecretsCannotBeRead)
{
    LiveFixture f;
    // The outer result is the reply to the request and the inner one the child's own. The secret
    // is put in both the summary and the text, so redacting just one of the two fields would be
    // noticed.
    f.scenario(QByteArray::fromStdString(
            Json{ { "on",
                    { { "subagent/readResult",
                        { { "result", { { "result", { { "summary", "used ghp_sekret_value" }, { "text", "token ghp_sekret_value" } } } } } } } } } }
                    .dump()));
    auto secrets = std::make_shared<ScriptedSecrets>();
    secrets->pairs = { NamedSecret{ QStringLiteral("gh"), QStringLiteral("ghp_sekret_value") } };
    f.model->setSecretRedaction(secrets);
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    f.connect();
    f.model->setLiveTurnOrigin(TaskIdentity{ project.id, *f.model->activeChatID(), QStringLiteral("session-1") });
    f.model->setLiveTurnId(QStringLiteral("turn-1"));

    wait(f.model->readAgentResult(QStringLiteral("c1")));
    const AgentResultView stored = f.model->agentResults().value(QStringLiteral("c1"));
    EXPECT_EQ(stored.summary, QStringLiteral("used secret://gh"));
    EXPECT_EQ(stored.text, QStringLiteral("token secret://gh"));

    // Removes the entry from the first read. Otherwise the check that nothing is stored would meet
    // the old result and could not speak for the second read.
    f.model->setAgentResults({});
    secrets->readable = false;
    wait(f.model->readAgentResult(QStringLiteral("c1")));
    // The whole result is withheld, not stored with gaps, and the reason goes to the agent error.
    // That error must not quote the secret either.
    EXPECT_FALSE(f.model->agentResults().contains(QStringLiteral("c1")));
    ASSERT_TRUE(f.model->agentError());
    EXPECT_TRUE(f.model->agentError()->startsWith(QStringLiteral("Observe refused: "))) << f.model->agentError()->toStdString();
    EXPECT_FALSE(f.model->agentError()->contains(QStringLiteral("ghp_sekret_value")));
}
