/*
 * Runs the chat commands (delete, new, select, rename, pin, open) against a real store behind the
 * model and checks the view state they leave. A command can be refused at two points, and the
 * tests tell them apart: a refusal before the gate leaves the status line and the dispatch count
 * alone, while a failure inside it shows "Failed: " and leaves the command id unrecorded. Both
 * busy-chat deletion tests walk one table that pairs a way to occupy a chat with the error it must
 * cause. Where a test writes to the store directly and then relies on the active chat or the
 * lists, it calls refreshChat() first.
 */
#include "model/ConversationTestSupport.h"

#include "core/command/AppCommandDispatcher.h"
#include "core/conversation/ConversationStoreError.h"
#include "model/chats/ConversationErrors.h"
#include "model/live/LiveTurnError.h"
#include "model/errors/WorkErrors.h"

#include <QtCore/QTimer>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// One kind of work that can own a chat. The same row is applied before the command starts and
// while it is already waiting, so occupy may rely on nothing but the fixture and the chat id it is
// given.
struct ChatBusyCase
{
    const char *what;
    std::function<void(ConversationFixture &, const Uuid &chat)> occupy;
    // Some rows accept an error by its type alone, others also demand its kind or its exact
    // sentence, so two kinds of the same error class stay distinguishable where it matters.
    std::function<bool(std::exception_ptr)> refusal;
};

std::vector<ChatBusyCase> chatBusyCases()
{
    return {
        { "live turn",
          [](ConversationFixture &f, const Uuid &chat) {
              // The id says that a turn runs, the origin says in which chat. The origin is what
              // leaves the project's other chats deletable.
              f.model->setLiveTurnId(u"turn-1"_qs);
              f.model->setLiveTurnOrigin(TaskIdentity{ f.project.id, chat, u"s"_qs });
          },
          [](std::exception_ptr e) {
              return isError<LiveTurnError>(e, [](const LiveTurnError &x) { return x.kind() == LiveTurnError::Kind::deleteDuringLiveTurn; });
          } },
        { "starting turn",
          [](ConversationFixture &f, const Uuid &chat) {
              // A starting turn is tied to its chat through the context's threadID, and it is
              // refused with a different kind than a running one.
              LiveTurnContext context;
              context.threadID = chat;
              f.model->setLiveTurnStartingContext(context);
              f.model->setLiveTurnStarting(true);
          },
          [](std::exception_ptr e) {
              return isError<LiveTurnError>(e, [](const LiveTurnError &x) {
                  return x.kind() == LiveTurnError::Kind::deleteDuringStartingTurn;
              });
          } },
        { "routine",
          [](ConversationFixture &f, const Uuid &chat) {
              // Owners are keyed by a fresh id; the chat is found through the owner's value, not
              // through the key.
              f.model->modifyRunningRoutineOwners([&](RoutineOwners &owners) {
                  owners.insert(Uuid::create(), RunningRoutineOwner{ f.project.id, chat, Uuid::create(), u"nightly"_qs });
              });
          },
          [](std::exception_ptr e) {
              return isError<RoutineOwnershipError>(e, [](const RoutineOwnershipError &x) {
                  // The sentence is compared whole, so rewording it in the model fails this row in
                  // both deletion tests.
                  return x.description()
                      == u"A routine is still running in this chat. Wait for it to finish or stop it before deleting the chat."_qs;
              });
          } },
        { "plan handoff",
          [](ConversationFixture &f, const Uuid &chat) {
              ApprovedPlanHandoff handoff;
              handoff.threadID = chat;
              f.model->setApprovedPlanHandoff(handoff);
          },
          [](std::exception_ptr e) { return isError<PlanHandoffError>(e); } },
        { "plan execution",
          [](ConversationFixture &f, const Uuid &chat) {
              // Refused with the same error type as the handoff row above, so the case name in the
              // output is what tells the two apart.
              f.model->setApprovedPlanExecution(ApprovedPlanExecution{ f.key(), chat, Uuid::create(), u"t"_qs, {} });
          },
          [](std::exception_ptr e) { return isError<PlanHandoffError>(e); } },
        { "pull request publication",
          [](ConversationFixture &f, const Uuid &chat) {
              // In-flight publications are counted per chat; a count of 1 is enough to hold the
              // chat.
              f.model->modifyChatPRPublishesInFlight([&](ChatCounts &counts) { counts.insert(chat, 1); });
          },
          [](std::exception_ptr e) { return isError<ChatPRPublishError>(e); } },
    };
}

} // namespace

// The second chat shows that the guard is per chat: work in one must not block deleting its
// neighbour in the same project.
TEST(ChatDeletion, AChatOwningWorkIsNotDeletedAndNoCommandIsRecorded)
{
    for (const ChatBusyCase &c : chatBusyCases()) {
        ConversationFixture f;
        const ChatThread busy = f.chats().newThread(f.key());
        const ChatThread idle = f.chats().newThread(f.key());
        f.model->refreshChat();
        c.occupy(f, busy.id);
        // Read after occupy, so that a difference found later can come from the refused deletion
        // alone.
        const QString status = f.model->lastDispatch();
        EXPECT_TRUE(c.refusal(failureOf(f.model->deleteChat(busy.id, CommandOrigin::Sidebar, Uuid::create())))) << c.what;
        EXPECT_TRUE(f.chats().thread(busy.id)) << c.what;
        // Has to be checked before the idle chat is deleted, because that deletion does go through
        // the gate.
        EXPECT_EQ(f.dispatchedCount(), 0) << c.what;
        EXPECT_EQ(f.model->lastDispatch(), status) << c.what;
        // Another chat of the project goes.
        wait(f.model->deleteChat(idle.id, CommandOrigin::Sidebar, Uuid::create()));
        EXPECT_FALSE(f.chats().thread(idle.id)) << c.what;
    }
}

// Work that starts while the command waits at the gate is caught inside it.
TEST(ChatDeletion, WorkThatStartsDuringTheGateIsCaughtInsideIt)
{
    for (const ChatBusyCase &c : chatBusyCases()) {
        ConversationFixture f;
        const ChatThread chat = f.chats().newThread(f.key());
        f.model->refreshChat();
        // A zero delay fires on the next pass of the event loop. The check made when deleteChat is
        // called therefore still sees an idle chat, and the work appears while the command waits.
        // The captured references stay valid because failureOf waits for the outcome within this
        // iteration.
        QTimer::singleShot(0, f.model.get(), [&] { c.occupy(f, chat.id); });
        const Uuid id = Uuid::create();
        EXPECT_TRUE(c.refusal(failureOf(f.model->deleteChat(chat.id, CommandOrigin::Sidebar, id)))) << c.what;
        EXPECT_TRUE(f.chats().thread(chat.id)) << c.what;
        // Unlike an early refusal, this one has reached the gate, so the status line reports it.
        // The id still does not count as dispatched.
        EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Failed: "_qs)) << c.what;
        EXPECT_FALSE(f.hasDispatched(id)) << c.what;
    }
}

TEST(ChatDeletion, DeletingForgetsTheChatsStateAndShowsTheNextChat)
{
    ConversationFixture f;
    const ChatThread older = f.chats().newThread(f.key());
    // Gives the two chats different times, so nothing that orders them by time meets a tie.
    f.clock.advance(std::chrono::seconds(5));
    const ChatThread doomed = f.chats().newThread(f.key());
    const ChatMessage receipt = f.chats().appendToThread(doomed.id, ChatMessage::Role::Assistant, u"mcp failed"_qs);
    const Uuid kept = Uuid::create();
    // One id belongs to a message of the doomed chat, the other to no chat at all. Deleting must
    // remove the first and leave the second, so the set goes from two entries to one.
    f.model->setMcpFailureReceiptMessageIDs({ receipt.id, kept });
    // Sessions are keyed by the chat's id as text; the entry of the surviving chat must come
    // through unchanged.
    f.model->setTaskSessions({ { doomed.id.text(), u"session-1"_qs }, { older.id.text(), u"session-0"_qs } });
    f.model->refreshChat();
    ASSERT_EQ(f.model->activeChatID(), doomed.id);
    f.model->setTalkActive(true);

    wait(f.model->deleteChat(doomed.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_EQ(f.model->activeChatID(), older.id);
    EXPECT_EQ(f.model->mcpFailureReceiptMessageIDs(), UuidSet{ kept });
    EXPECT_EQ(f.model->taskSessions(), (TextMap{ { older.id.text(), u"session-0"_qs } }));
    EXPECT_FALSE(f.model->talkActive()) << "the conversation of the deleted chat ended";
    EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Dispatched: "_qs));

    // Deleting the last chat creates no replacement: the project is left with no active chat and
    // an empty list.
    wait(f.model->deleteChat(older.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_FALSE(f.model->activeChatID());
    EXPECT_TRUE(f.model->chatThreads().isEmpty());
    // This carries a new command id, so it is not a duplicate; it fails because the store no
    // longer knows the chat.
    EXPECT_TRUE(isError<ConversationStoreError>(failureOf(f.model->deleteChat(older.id, CommandOrigin::Sidebar, Uuid::create()))));
}

TEST(ChatThreadCommands, NewChatRefusesBeforeTheGate)
{
    ConversationFixture f;
    // Two obstacles stand at once, which fixes the order of the checks: goal acceptance is
    // reported first, and the missing project shows once that flag is cleared.
    f.model->setGoalAcceptanceInFlight(true);
    f.model->setSelectedID(std::nullopt);
    EXPECT_TRUE(isError<GoalAcceptanceError>(failureOf(f.model->newChat(CommandOrigin::Menu, Uuid::create()))));
    f.model->setGoalAcceptanceInFlight(false);
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf(f.model->newChat(CommandOrigin::Menu, Uuid::create()))));
    EXPECT_EQ(f.dispatchedCount(), 0);
}

TEST(ChatThreadCommands, NewSelectRenameAndPinPassTheGate)
{
    ConversationFixture f;
    f.model->setTalkActive(true);
    const ChatThread first = wait(f.model->newChat(CommandOrigin::Menu, Uuid::create()));
    EXPECT_EQ(first.title, u"Main"_qs);
    EXPECT_EQ(f.model->activeChatID(), first.id);
    EXPECT_FALSE(f.model->talkActive()) << "a new chat ends the conversation";
    const ChatThread second = wait(f.model->newChat(CommandOrigin::Menu, Uuid::create()));
    // The first chat of a project is titled "Main"; the next one takes its number from its
    // position, hence "Chat 2".
    EXPECT_EQ(second.title, u"Chat 2"_qs);

    // Used twice on purpose. The second selection names another chat, yet the repeated id alone
    // gets it ignored, and the first chat stays active.
    const Uuid id = Uuid::create();
    wait(f.model->selectChat(first.id, CommandOrigin::Sidebar, id));
    EXPECT_EQ(f.model->activeChatID(), first.id);
    EXPECT_TRUE(isError<DispatchError>(failureOf(f.model->selectChat(second.id, CommandOrigin::Sidebar, id))));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Duplicate ignored: "_qs));
    EXPECT_EQ(f.model->activeChatID(), first.id);

    // An unknown chat is noticed inside the gate, so the status line changes, but the failed id is
    // not kept as dispatched.
    const Uuid unknown = Uuid::create();
    const Uuid failing = Uuid::create();
    EXPECT_TRUE(isError<ConversationStoreError>(failureOf(f.model->selectChat(unknown, CommandOrigin::Sidebar, failing))));
    EXPECT_TRUE(f.model->lastDispatch().startsWith(u"Failed: "_qs));
    EXPECT_FALSE(f.hasDispatched(failing));

    // Titles are trimmed before they are judged: three spaces become nothing and are refused,
    // while "  Plans  " is stored as "Plans". The status line keeps the text as it was given,
    // spaces included.
    EXPECT_TRUE(isError<ConversationStoreError>(
            failureOf(f.model->renameChat(first.id, u"   "_qs, CommandOrigin::Menu, Uuid::create()))));
    wait(f.model->renameChat(first.id, u"  Plans  "_qs, CommandOrigin::Menu, Uuid::create()));
    EXPECT_EQ(f.chats().thread(first.id)->title, u"Plans"_qs);
    EXPECT_TRUE(f.model->lastDispatch().contains(u"  Plans  "_qs));

    // Pinned chats of every project are listed.
    const ProjectRecord other = f.addOutsideRepository(u"beta"_qs);
    // The chat belongs to a project that is not selected, so the pinned list cannot be built from
    // the selected project's chats.
    const ChatThread elsewhere = f.chats().newThread(other.id.text());
    wait(f.model->setChatPin(elsewhere.id, true, CommandOrigin::Menu, Uuid::create()));
    ASSERT_EQ(f.model->pinnedChats().size(), 1);
    EXPECT_EQ(f.model->pinnedChats().first().id, elsewhere.id);
    EXPECT_EQ(f.model->sidebarThreads().value(other.id).size(), 1);
}

TEST(ChatThreadCommands, ThePinnedListFollowsUnpinAndDeleteWithNothingSelected)
{
    ConversationFixture f;
    const ProjectRecord other = f.addOutsideRepository(u"beta"_qs);
    const ChatThread kept = f.chats().newThread(other.id.text());
    const ChatThread dropped = f.chats().newThread(other.id.text());
    wait(f.model->setChatPin(kept.id, true, CommandOrigin::Menu, Uuid::create()));
    wait(f.model->setChatPin(dropped.id, true, CommandOrigin::Menu, Uuid::create()));
    ASSERT_EQ(f.model->pinnedChats().size(), 2);

    // As after the selected project was removed: the pinned section stays.
    f.model->setSelectedID(std::nullopt);
    f.model->refreshChat();
    ASSERT_EQ(f.model->pinnedChats().size(), 2);

    wait(f.model->setChatPin(kept.id, false, CommandOrigin::Sidebar, Uuid::create()));
    // The store is checked before the model's list, which separates a command that did nothing
    // from a list that was not refreshed.
    ASSERT_FALSE(f.chats().thread(kept.id)->pinned);
    ASSERT_EQ(f.model->pinnedChats().size(), 1);
    EXPECT_EQ(f.model->pinnedChats().first().id, dropped.id);

    wait(f.model->deleteChat(dropped.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_FALSE(f.chats().thread(dropped.id));
    EXPECT_TRUE(f.model->pinnedChats().isEmpty());
}

TEST(ChatThreadCommands, OpeningAChatOfAnotherProjectSelectsItFirst)
{
    ConversationFixture f;
    const ProjectRecord other = f.addOutsideRepository(u"beta"_qs);
    const ChatThread there = f.chats().newThread(other.id.text());
    // A second, later chat in the same project, so that ending up in the first one must come from
    // the request and not from a default choice.
    f.chats().newThread(other.id.text());
    wait(f.model->openThread(*f.chats().thread(there.id), CommandOrigin::Sidebar));
    EXPECT_EQ(f.model->selectedID(), other.id);
    EXPECT_EQ(f.model->activeChatID(), there.id);

    // A copy whose project id matches no registered project. Opening it fails on the project,
    // although the chat id itself exists.
    ChatThread orphan = there;
    orphan.projectID = Uuid::create().text();
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf(f.model->openThread(orphan, CommandOrigin::Sidebar))));
}

TEST(ChatViewState, TheActiveChatTranscriptAndPreferredModel)
{
    ConversationFixture f;
    EXPECT_FALSE(f.model->activeChatID());
    // The generation counts changes of the active chat. Creating one for a send adds 1, and a
    // refresh that finds the same chat active adds nothing.
    const quint64 generation = f.model->chatSelectionGeneration();
    const Uuid made = f.model->ensureActiveChatForSend();
    EXPECT_EQ(f.chats().thread(made)->title, u"Main"_qs);
    EXPECT_EQ(f.model->activeChatID(), made);
    EXPECT_EQ(f.model->chatSelectionGeneration(), generation + 1);
    f.model->refreshChat();
    EXPECT_EQ(f.model->chatSelectionGeneration(), generation + 1);

    f.chats().appendToThread(made, ChatMessage::Role::User, u"hi"_qs);
    f.chats().appendToThread(made, ChatMessage::Role::Assistant, u"hello"_qs, u"Corvel (local)"_qs);
    // Blocks are separated by a blank line. The stored author "Corvel (local)" appears as plain
    // "Corvel", and an unknown chat gives an empty text, not an error.
    EXPECT_EQ(f.model->chatTranscriptText(made), u"You:\nhi\n\nCorvel:\nhello"_qs);
    EXPECT_EQ(f.model->chatTranscriptText(Uuid::create()), QString());

    f.chats().setReportedPlanSteps({ StoredPlanStep{ u"step"_qs, u"pending"_qs, std::nullopt } }, made);
    f.model->refreshChat();
    ASSERT_EQ(f.model->sessionTodos().size(), 1);
    EXPECT_EQ(f.model->sessionTodos().first().text, u"step"_qs);

    // Setting a model and clearing it again are two changes, so the revision rises by 2 although
    // the preference ends up empty.
    const int revision = f.model->sessionPrefsRevision();
    f.model->setPreferredModelID(u"m1"_qs);
    f.model->setPreferredModelID(std::nullopt);
    EXPECT_FALSE(f.model->preferredModelID());
    EXPECT_EQ(f.model->sessionPrefsRevision(), revision + 2);

    // Deselecting empties what belongs to the selected project, but the sidebar goes on listing
    // the chat under its project.
    f.model->setSelectedID(std::nullopt);
    f.model->refreshChat();
    EXPECT_FALSE(f.model->activeChatID());
    EXPECT_TRUE(f.model->chatThreads().isEmpty());
    EXPECT_TRUE(f.model->sessionTodos().isEmpty());
    EXPECT_EQ(f.model->sidebarThreads().value(f.project.id).size(), 1);
}
