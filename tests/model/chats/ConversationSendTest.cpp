/*
 * Follows a message through sendChat when no agent is connected: the checks come first, then the
 * user's row is stored, the local interpreter answers, and its reply is stored as a second row. A
 * refusal surfaces as an exception before anything is written, whereas a request the interpreter
 * tries and cannot carry out comes back as an ordinary reply. The in-flight counter must end where
 * it began on either path. The last tests use timers to change the model while a send waits for
 * the idle suspension to end, because the checks have to hold after the wait as well.
 */
#include "model/ConversationTestSupport.h"

#include "core/store/RoutineStore.h"
#include "model/chats/ConversationErrors.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The answer to whatever the interpreter does not recognise. It is compared whole, so the dash and
// the curly quotes must match the model's text exactly.
const QString offlineHint = QStringLiteral("I can't do that yet \u2014 try \u201Ccapture\u201D or \u201Cnew objective <title>\u201D.");

} // namespace

TEST(ConversationSend, OfflineStoresTheUsersRowAndTheLocalReply)
{
    struct Case
    {
        QString text;
        QString reply;
    };
    // The near misses matter most: "capture" followed by other words, "new objective" without a
    // title or with a colon, and "recapture" all get the hint. The accepted form ignores case and
    // extra spaces, so "New Objective   Fix login" yields the title "Fix login".
    const Case cases[] = {
        { u"  hello there \n"_qs, offlineHint },
        { u"capture and open"_qs, offlineHint },
        { u"new objective"_qs, offlineHint },
        { u"new objective: fix it"_qs, offlineHint },
        { u"recapture"_qs, offlineHint },
        { u"New Objective   Fix login"_qs, u"objective drafted: Fix login."_qs },
        { u"open some-other-project"_qs, u"re-opened alpha (project switching by name is not supported yet)."_qs },
    };
    for (const Case &c : cases) {
        ConversationFixture f;
        const QString reply = f.send(c.text);
        EXPECT_EQ(reply, c.reply) << c.text.toStdString();
        const auto chat = f.model->activeChatID();
        ASSERT_TRUE(chat);
        const auto rows = f.messagesOf(*chat);
        // Fatal, because the lines below index both rows.
        ASSERT_EQ(rows.size(), 2) << c.text.toStdString();
        EXPECT_EQ(rows[0].role, ChatMessage::Role::User);
        // The row holds the trimmed text: "  hello there \n" is stored as "hello there".
        EXPECT_EQ(rows[0].text, text::trimmed(c.text));
        EXPECT_FALSE(rows[0].author);
        EXPECT_EQ(rows[1].role, ChatMessage::Role::Assistant);
        EXPECT_EQ(rows[1].text, c.reply);
        // Local replies are signed, while the user's own row has no author.
        EXPECT_EQ(rows[1].author, std::optional<QString>(u"Corvel (local)"_qs));
        EXPECT_EQ(f.model->chatInflight(), 0);
        // The model's list already shows both rows without a refreshChat() from the test.
        EXPECT_EQ(f.model->chatMessages().size(), 2);
    }
}

TEST(ConversationSend, TheDraftedObjectiveKeepsTheUsersCapitals)
{
    ConversationFixture f;
    // Keywords match in any case, so the title has to be cut from the text as typed and not from a
    // lowered copy. The word "capture" inside the title must not start a capture either.
    f.send(u"new objective capture the Login screen"_qs);
    ASSERT_EQ(f.model->objectives().size(), 1);
    EXPECT_EQ(f.model->objectives().first().title, u"capture the Login screen"_qs);
    EXPECT_EQ(f.model->objectives().first().request, u"capture the Login screen"_qs);
}

TEST(ConversationSend, OfflineFailuresAreRepliesWithOneFullStop)
{
    ConversationFixture f;
    // The folder is not a repository, so capturing fails; the reply carries
    // the sentence with exactly one final stop.
    const QString reply = f.send(u"Capture, please."_qs);
    EXPECT_TRUE(reply.startsWith(u"capture failed: "_qs)) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith(u"."_qs));
    EXPECT_FALSE(reply.endsWith(u".."_qs));
    EXPECT_EQ(f.model->chatInflight(), 0);
}

TEST(ConversationSend, OfflineTheNamesOfAttachedFilesAreNoRequest)
{
    struct Case
    {
        // May be empty, for a message that consists of an attachment alone.
        QString typed;
        QString file;
        QString reply;
    };
    const Case cases[] = {
        // The folder is not a repository: a capture, had one been tried,
        // would answer "capture failed: ...".
        { u"why does this crash?"_qs, u"capture.png"_qs, offlineHint },
        { u"look at this"_qs, u"open-issues.md"_qs, offlineHint },
        { QString(), u"capture.png"_qs, offlineHint },
        { u"new objective Fix login"_qs, u"notes.txt"_qs, u"objective drafted: Fix login."_qs },
    };
    for (const Case &c : cases) {
        ConversationFixture f;
        const QString path = f.data->file(c.file);
        writeFile(path, "x");
        // The attachment is set on the model and also named in the message text, and it is that
        // text the interpreter could mistake for a request.
        f.model->setComposerAttachments({ QUrl::fromLocalFile(path) });
        // As the composer builds it: the draft, then one line per attached file.
        const QString line = u"[Attached: "_qs + c.file + u"]"_qs;
        // For example "look at this" with open-issues.md becomes two lines, the second being
        // "[Attached: open-issues.md]". Without typed text there is no leading line break.
        const QString message = c.typed.isEmpty() ? line : c.typed + u"\n"_qs + line;
        EXPECT_EQ(f.send(message), c.reply) << message.toStdString();
        const auto chat = f.model->activeChatID();
        ASSERT_TRUE(chat);
        const auto rows = f.messagesOf(*chat);
        ASSERT_EQ(rows.size(), 2);
        // Only the interpreter passes over the attachment line; the stored row keeps it.
        EXPECT_EQ(rows[0].text, message);
        EXPECT_TRUE(f.model->composerAttachments().isEmpty());
        // The title must end at the typed line, without the "[Attached: notes.txt]" that follows
        // it.
        if (c.typed.startsWith(u"new objective"_qs)) {
            ASSERT_EQ(f.model->objectives().size(), 1);
            EXPECT_EQ(f.model->objectives().first().title, u"Fix login"_qs);
        } else {
            EXPECT_TRUE(f.model->objectives().isEmpty());
        }
    }
}

TEST(ConversationSend, WithoutAProjectTheInterpreterAnswersOneSentence)
{
    ConversationFixture f;
    f.model->setSelectedID(std::nullopt);
    // Calls the interpreter directly, since sendChat would refuse with a store error when no
    // project is selected. At this level the same situation is a plain reply.
    for (const QString &text : { u"capture"_qs, u"open"_qs, u"new objective x"_qs, u"hello"_qs })
        EXPECT_EQ(wait(f.model->interpretCommand(text, CommandOrigin::Composer, Uuid::create())), u"no project selected."_qs);
}

// Every refusal before anything is stored leaves no row, no command and the
// counter where it was.
TEST(ConversationSend, RefusalsStoreNothingAndLeaveTheCounterAndStatusLine)
{
    struct Case
    {
        const char *what;
        // Receives the options too, because some refusals depend on the send's own settings and
        // not on the model's state.
        std::function<void(ConversationFixture &, ChatSendOptions &)> arrange;
        std::function<bool(std::exception_ptr)> expected;
        // Rows that leave the text out send "hello"; the others need blank text or a slash command
        // to reach their check.
        QString text = u"hello"_qs;
    };
    // Builds a matcher for one kind of origin error. The kind is captured by value, so the matcher
    // outlives this call and can sit in the table.
    const auto originIs = [](ChatSendOriginError::Kind kind) {
        return [kind](std::exception_ptr e) {
            return isError<ChatSendOriginError>(e, [kind](const ChatSendOriginError &x) { return x.kind() == kind; });
        };
    };
    const Case cases[] = {
        { "goal acceptance", [](ConversationFixture &f, ChatSendOptions &) { f.model->setGoalAcceptanceInFlight(true); },
          [](std::exception_ptr e) { return isError<GoalAcceptanceError>(e); } },
        { "goal acceptance, empty text", [](ConversationFixture &f, ChatSendOptions &) { f.model->setGoalAcceptanceInFlight(true); },
          [](std::exception_ptr e) { return isError<GoalAcceptanceError>(e); }, u"  \n "_qs },
        { "no project", [](ConversationFixture &f, ChatSendOptions &) { f.model->setSelectedID(std::nullopt); },
          [](std::exception_ptr e) { return isError<ProjectStore::StoreError>(e); } },
        { "another chat expected",
          [](ConversationFixture &, ChatSendOptions &o) { o.expectedThreadID = Uuid::create(); },
          originIs(ChatSendOriginError::Kind::changedWhileConnecting) },
        { "agent CLI updating",
          [](ConversationFixture &f, ChatSendOptions &) {
              f.model->setMuseUpdateState(MuseUpdateState{ MuseUpdateState::Phase::updating, {} });
          },
          originIs(ChatSendOriginError::Kind::museUpdating) },
        { "turn running in another chat",
          [](ConversationFixture &f, ChatSendOptions &) {
              // "Here" is made last and becomes the active chat at the refresh, so the turn placed
              // in "Elsewhere" runs in another chat. The refusal names that chat and its project.
              const ChatThread other = f.chats().newThread(f.key(), u"Elsewhere"_qs);
              f.chats().newThread(f.key(), u"Here"_qs);
              f.model->refreshChat();
              f.model->setLiveTurnId(u"turn-1"_qs);
              f.model->setLiveTurnOrigin(TaskIdentity{ f.project.id, other.id, u"s"_qs });
          },
          [](std::exception_ptr e) {
              return isError<ChatSendOriginError>(e, [](const ChatSendOriginError &x) {
                  return x.description()
                      == u"A turn is already running in Elsewhere (alpha). Open that chat to stop it or wait for it to "
                         "finish. Your message was not sent."_qs;
              });
          } },
        { "slash command while a turn runs elsewhere",
          [](ConversationFixture &f, ChatSendOptions &o) {
              // A turn id without an origin cannot be placed in the current chat, so it counts as
              // running elsewhere.
              f.model->setLiveTurnId(u"turn-1"_qs);
              o.parseSlash = true;
          },
          originIs(ChatSendOriginError::Kind::runningElsewhere), u"/help"_qs },
        { "voice session gone before a slash command",
          [](ConversationFixture &, ChatSendOptions &o) {
              o.parseSlash = true;
              // The callback is asked on the slash path as well as on the ordinary one, which the
              // next row covers.
              o.mayDispatch = [] { return false; };
          },
          originIs(ChatSendOriginError::Kind::voiceSessionEnded), u"/help"_qs },
        { "voice session gone after connecting",
          [](ConversationFixture &, ChatSendOptions &o) { o.mayDispatch = [] { return false; }; },
          originIs(ChatSendOriginError::Kind::voiceSessionEnded) },
        { "plan execution offline",
          [](ConversationFixture &, ChatSendOptions &o) { o.approvedPlanHandoffID = Uuid::create(); },
          [](std::exception_ptr e) { return isError<PlanHandoffError>(e); } },
        { "routine run offline", [](ConversationFixture &, ChatSendOptions &o) { o.requireLiveTurn = true; },
          [](std::exception_ptr e) {
              return isError<RoutineStore::StoreError>(e, [](const RoutineStore::StoreError &x) {
                  return x.kind() == RoutineStore::StoreError::Kind::LiveSendNotAccepted;
              });
          } },
    };
    for (const Case &c : cases) {
        ConversationFixture f;
        ChatSendOptions options;
        c.arrange(f, options);
        // Starts from 2 rather than 0, so that resetting the counter shows up as well as raising
        // it without lowering it again.
        f.model->setChatInflight(2);
        // Taken after arrange, which may have touched the model; what follows is the work of the
        // refused send alone.
        const QString status = f.model->lastDispatch();
        const auto failure = failureOf(f.model->sendChat(c.text, std::move(options)));
        EXPECT_TRUE(c.expected(failure)) << c.what;
        EXPECT_EQ(f.storedMessageCount(), 0) << c.what;
        EXPECT_EQ(f.model->chatInflight(), 2) << c.what;
        EXPECT_EQ(f.model->lastDispatch(), status) << c.what;
        EXPECT_EQ(f.dispatchedCount(), 0) << c.what;
    }
}

TEST(ConversationSend, AnEmptyMessageIsNothingEvenWhileATurnRunsElsewhere)
{
    ConversationFixture f;
    // A turn without an origin would refuse a real message. Blank text returns an empty reply
    // before that check, but after the one for goal acceptance, which refuses blank text in the
    // table above.
    f.model->setLiveTurnId(u"turn-1"_qs);
    EXPECT_EQ(f.send(u" \n\t "_qs), QString());
    EXPECT_EQ(f.storedMessageCount(), 0);
}

TEST(ConversationSend, AHostHeldAsConnectedThatIsGoneIsForgottenBeforeTheMessageIsWritten)
{
    // The model holds a host as connected that the service no longer has: the
    // message is not written into a closed pipe. No agent can be started
    // here, so the offline interpreter answers it.
    ConversationFixture f;
    // Sets the model's flag without any host behind it, so the send itself has to discover that
    // the connection is gone.
    f.model->setRuntimeConnected(true);
    // Falling back to the local interpreter must not report the admission a second time.
    int admitted = 0;
    ChatSendOptions options;
    options.onDispatchAdmitted = [&] { ++admitted; };
    EXPECT_EQ(f.send(u"hello"_qs, std::move(options)), offlineHint);
    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_EQ(f.model->runtimeError(), CorvelModel::connectionClosedNotice);
    EXPECT_EQ(admitted, 1);
    EXPECT_EQ(f.model->chatInflight(), 0);
    EXPECT_EQ(f.storedMessageCount(), 2);
}

TEST(ConversationSend, WithSlashParsingOffTheHelpLineIsAnOrdinaryMessage)
{
    ConversationFixture f;
    // Slash parsing is off unless the options ask for it, so the line goes to the interpreter like
    // any other text and is stored unchanged.
    EXPECT_EQ(f.send(u"/help"_qs), offlineHint);
    EXPECT_EQ(f.messagesOf(*f.model->activeChatID()).first().text, u"/help"_qs);
}

TEST(ConversationSend, ASendWaitsForTheIdleSuspensionToEnd)
{
    ConversationFixture f;
    f.model->setRuntimeIdleSuspending(true);
    // The send must finish by itself once the flag drops after 60 ms, with the usual reply and
    // both rows. The timer can fire because waiting for the send keeps the event loop running.
    QTimer::singleShot(60, f.model.get(), [&] { f.model->setRuntimeIdleSuspending(false); });
    EXPECT_EQ(f.send(u"hello"_qs), offlineHint);
    EXPECT_EQ(f.storedMessageCount(), 2);
}

TEST(ConversationSend, SwitchingChatsDuringTheIdleWaitStoresNothing)
{
    ConversationFixture f;
    const ChatThread first = f.chats().newThread(f.key());
    f.model->refreshChat();
    f.model->setRuntimeIdleSuspending(true);
    // The new chat becomes active before the suspension is lifted, so the waiting send wakes up to
    // a different chat than the one it began in.
    QTimer::singleShot(40, f.model.get(), [&] {
        f.chats().newThread(f.key());
        f.model->refreshChat();
        f.model->setRuntimeIdleSuspending(false);
    });
    // No expected chat is passed in the options; the send has to remember for itself which chat
    // was active when it started.
    const auto failure = failureOf(f.model->sendChat(u"hello"_qs));
    EXPECT_TRUE(isError<ChatSendOriginError>(failure, [](const ChatSendOriginError &e) {
        return e.kind() == ChatSendOriginError::Kind::changedWhileConnecting;
    }));
    EXPECT_EQ(f.storedMessageCount(), 0);
    EXPECT_NE(f.model->activeChatID(), first.id);
}

TEST(ConversationSend, AVoiceTurnEndsAtTheNextTickOfTheIdleWait)
{
    ConversationFixture f;
    // Nothing in this test ever lifts the suspension, so the send can end only if it asks
    // mayDispatch again while it waits.
    f.model->setRuntimeIdleSuspending(true);
    bool allowed = true;
    ChatSendOptions options;
    // Reads the variable afresh at each call: true at first, false once 50 ms have passed, and the
    // next check then ends the send.
    options.mayDispatch = [&] { return allowed; };
    QTimer::singleShot(50, f.model.get(), [&] { allowed = false; });
    const auto failure = failureOf(f.model->sendChat(u"hello"_qs, std::move(options)));
    EXPECT_TRUE(isError<ChatSendOriginError>(failure, [](const ChatSendOriginError &e) {
        return e.kind() == ChatSendOriginError::Kind::voiceSessionEnded;
    }));
    EXPECT_EQ(f.storedMessageCount(), 0);
}
