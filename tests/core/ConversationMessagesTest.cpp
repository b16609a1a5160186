/*
 * Exercises how a store's threads gain, stream, annotate and lose messages, and what those changes
 * do to titles, timestamps, drafts, receipts and the saved JSON. SetUp opens the store without
 * writeOnQueue, so an append or a new thread is saved on the calling thread and a failure is
 * thrown there, while streamed text and drafts wait for a delayed write. Tests change the store,
 * read the result back from memory, and look at the disk once advance(), flush() or reopen() has
 * brought the file up to date. Time moves when a test moves the manual clock, so timestamps can be
 * compared exactly.
 */
#include "ConversationFixture.h"

using namespace corvel;
using namespace corvel::test;

using Role = ChatMessage::Role;

class ConversationMessages : public ConversationFixture
{
protected:
    // Returns the caught error by value so a test can compare it whole, including the id it names.
    // Another exception type, such as PosixError, is not caught here and fails the test by itself.
    ConversationStoreError errorOf(const std::function<void()> &operation)
    {
        try {
            operation();
        } catch (const ConversationStoreError &e) {
            return e;
        }
        // ADD_FAILURE records the failure but does not leave the function, so some error must
        // still be returned; it differs from the unknownThread and unknownMessage errors the tests
        // expect.
        ADD_FAILURE() << "no store error";
        return ConversationStoreError::invalidTitle();
    }
};

TEST_F(ConversationMessages, TheFirstUserMessageNamesANewMainThread)
{
    // The project has no thread yet: the append creates one, makes it active and titles it from
    // the text with a capital first letter.
    const ChatMessage m = store->appendToProject(kProject, Role::User, QStringLiteral("fix the flaky login test"));
    const auto threads = store->threads(kProject);
    // Must be an ASSERT, because threads[0] below would be out of range on an empty list.
    ASSERT_EQ(threads.size(), 1);
    EXPECT_EQ(threads[0].title, QStringLiteral("Fix the flaky login test"));
    EXPECT_EQ(store->activeThreadID(kProject), threads[0].id);
    EXPECT_EQ(store->messages(kProject), QList<ChatMessage>{ m });
    EXPECT_EQ(m.createdAt, clock.now());
    EXPECT_FALSE(m.steps.has_value());

    // Neither a second user message nor any reply renames it.
    store->appendToProject(kProject, Role::User, QStringLiteral("also the signup test"));
    store->appendToProject(kProject, Role::Assistant, QStringLiteral("On it"), QStringLiteral("model-x"));
    EXPECT_EQ(store->thread(threads[0].id)->title, QStringLiteral("Fix the flaky login test"));
    EXPECT_EQ(store->messages(kProject).last().author, QStringLiteral("model-x"));

    // A reply in a project without threads leaves "Main".
    store->appendToProject(kOtherProject, Role::Assistant, QStringLiteral("Welcome back"));
    EXPECT_EQ(store->threads(kOtherProject).value(0).title, QStringLiteral("Main"));

    // A thread whose first request gives no title keeps its placeholder,
    // and the next request does not count as first any more.
    const ChatThread chat = store->newThread(kProject);
    store->appendToThread(chat.id, Role::User, QStringLiteral("/review"));
    store->appendToThread(chat.id, Role::User, QStringLiteral("please look at the parser"));
    // The number comes from the project already holding one thread when this one was made.
    EXPECT_EQ(store->thread(chat.id)->title, QStringLiteral("Chat 2"));

    reopen();
    // The two requests of the chat; the first thread holds three messages, so the count tells
    // which thread was read.
    EXPECT_EQ(store->messages(kProject).size(), 2); // chat is the active thread now
    EXPECT_EQ(store->thread(chat.id)->title, QStringLiteral("Chat 2"));
}

TEST_F(ConversationMessages, AppendingToAMissingThreadCreatesNothing)
{
    const Uuid missing = Uuid::create();
    EXPECT_EQ(errorOf([&] { store->appendToThread(missing, Role::User, QStringLiteral("x")); }),
              ConversationStoreError::unknownThread(missing.text()));
    EXPECT_TRUE(store->threads(kProject).isEmpty());
    // Opening a store writes no file by itself, so a file here could come only from the refused
    // append.
    EXPECT_FALSE(files::exists(file()));
}

TEST_F(ConversationMessages, AFailedAppendKeepsTheMessageForTheRetry)
{
    // Created while the folder still exists, since its own save would throw otherwise.
    const ChatThread thread = store->newThread(kProject);
    breakFolder();
    // The message enters memory before the save is tried, so the exception reports a failed write
    // and not a refused message. A caller that appended again would store it twice.
    EXPECT_THROW(store->appendToThread(thread.id, Role::User, QStringLiteral("kept")), PosixError);
    EXPECT_EQ(store->thread(thread.id)->messages.size(), 1);
    repairFolder();
    // One second is the delay of the first retry; advance() also waits for the write queue, so the
    // file is complete when it is read.
    advance(1);
    EXPECT_EQ(fileJson()["threads"][thread.id.stdText()]["messages"][0]["text"], "kept");
}

TEST_F(ConversationMessages, WithdrawingUndoesOnlyTheTitleItsMessageGave)
{
    struct Case
    {
        const char *what;
        std::function<void(const Uuid &thread)> meanwhile;
        const char *titleAfter;
    };
    const Case cases[] = {
        { "nothing else happened", [](const Uuid &) {}, "Main" },
        { "the user renamed the chat",
          [&](const Uuid &t) { store->setThreadTitle(t, QStringLiteral("My title")); }, "My title" },
        { "another user message remains",
          [&](const Uuid &t) { store->appendToThread(t, Role::User, QStringLiteral("second")); }, "Deploy the site" },
    };
    for (const auto &c : cases) {
        // A project of its own per case makes every thread the first one there, hence "Main"; in a
        // shared project the later ones would get numbered titles.
        const ChatThread thread = store->newThread(QStringLiteral("project-") + QLatin1String(c.what));
        // Gives the title "Deploy the site": first letter raised, final full stop dropped.
        const ChatMessage m = store->appendToThread(thread.id, Role::User, QStringLiteral("deploy the site."));
        c.meanwhile(thread.id);
        // `thread` is the copy returned before the append, so its title is still the placeholder
        // "Main", the one to go back to. It is put back only if the current title is the one this
        // message gave and no other user message remains.
        store->withdrawMessage(thread.id, m.id, thread.title);
        EXPECT_EQ(store->thread(thread.id)->title, QString::fromUtf8(c.titleAfter)) << c.what;
        EXPECT_FALSE(store->messageIndex(thread.id, m.id).has_value()) << c.what;
    }

    // A title that was not a placeholder is never restored.
    const ChatThread named = store->newThread(kProject);
    const ChatMessage m = store->appendToThread(named.id, Role::User, QStringLiteral("deploy"));
    store->withdrawMessage(named.id, m.id, QStringLiteral("Custom"));
    EXPECT_EQ(store->thread(named.id)->title, QStringLiteral("Deploy"));

    const Uuid stranger = Uuid::create();
    EXPECT_EQ(errorOf([&] { store->withdrawMessage(named.id, stranger, std::nullopt); }),
              ConversationStoreError::unknownMessage(stranger.text()));
}

TEST_F(ConversationMessages, StreamedTextFindsItsMessageWhateverTheHintAndIsDebounced)
{
    const ChatThread thread = store->newThread(kProject);
    const ChatMessage first = store->appendToThread(thread.id, Role::User, QStringLiteral("question"));
    const ChatMessage reply = store->appendToThread(thread.id, Role::Assistant, QStringLiteral("…"));
    const ChatMessage note = store->appendToThread(thread.id, Role::Assistant, QStringLiteral("note"));
    EXPECT_EQ(store->messageIndex(thread.id, note.id), 2);
    EXPECT_EQ(store->messageIndex(thread.id, reply.id), 1);
    // A lookup in an unknown thread answers with no index, whereas the changing calls throw.
    EXPECT_FALSE(store->messageIndex(Uuid::create(), reply.id).has_value());
    // The appends above were encoded on this thread, so the count is compared with this value and
    // not with zero.
    const auto encodes = store->callerThreadEncodes();

    Writes steps(*this);
    int n = 0;
    // With three messages the valid indexes are 0 to 2: 1 is right, -1 and 3 are out of range, 0
    // is another message, and the last gives no hint. A wrong hint may cost a search but must not
    // change the result.
    for (std::optional<qsizetype> hint : { std::optional<qsizetype>(1), std::optional<qsizetype>(-1),
                                           std::optional<qsizetype>(3), std::optional<qsizetype>(0),
                                           std::optional<qsizetype>() }) {
        // Five steps of 10 ms stay far below the one-second delay, so no write falls due inside
        // the loop, yet each step gives updatedAt a new value to show.
        clock.advance(std::chrono::milliseconds(10));
        store->setMessageText(thread.id, reply.id, QStringLiteral("part %1").arg(++n), hint);
        EXPECT_EQ(store->thread(thread.id)->messages[1].text, QStringLiteral("part %1").arg(n));
        EXPECT_EQ(store->thread(thread.id)->updatedAt, clock.now());
    }
    // Catches a hint of 0 being trusted without comparing the message's id.
    EXPECT_EQ(store->thread(thread.id)->messages[0], first);
    EXPECT_EQ(steps.writes(), 0);
    EXPECT_EQ(store->callerThreadEncodes(), encodes);
    advance(1);
    EXPECT_EQ(steps.writes(), 1);
    EXPECT_EQ(fileJson()["threads"][thread.id.stdText()]["messages"][1]["text"], "part 5");

    const Uuid stranger = Uuid::create();
    EXPECT_EQ(errorOf([&] { store->setMessageText(thread.id, stranger, QStringLiteral("x"), 1); }),
              ConversationStoreError::unknownMessage(stranger.text()));
}

TEST_F(ConversationMessages, AStreamedReplyGrowsInPlaceAndRefusesASpliceOfAnotherText)
{
    const ChatThread thread = store->newThread(kProject);
    store->appendToThread(thread.id, Role::User, QStringLiteral("go"));
    const ChatMessage reply = store->appendToThread(thread.id, Role::Assistant, QStringLiteral("Hel"));
    const int encodes = store->callerThreadEncodes();
    struct Step
    {
        // The length the caller believes the stored text has; any other length means the piece was
        // made for another text, and it is refused.
        qsizetype expected;
        // How many units stay from the front before `added` is appended. With "Hello", expected 5
        // and kept 4 leave "Hell", and "! wor" makes "Hell! wor", 9 units. A value above the
        // length, such as 10 of 9, is refused.
        qsizetype kept;
        const char *added;
        bool applies;
        const char *text;
    };
    const Step steps[] = {
        { 3, 3, "lo", true, "Hello" },
        // The last units replaced, as when a value completes across pieces.
        { 5, 4, "! wor", true, "Hell! wor" },
        { 9, 9, "", true, "Hell! wor" },
        // Written against a text the store no longer holds: nothing changes.
        { 5, 5, "ld", false, "Hell! wor" },
        { 9, 10, "x", false, "Hell! wor" },
        { 9, 0, "Hi", true, "Hi" },
        // Sizes and cuts count UTF-16 units, as the reply's QString does,
        // whatever the text takes in bytes.
        { 2, 2, "é漢", true, "Hié漢" },
        { 4, 3, "字", true, "Hié字" },
        { 4, 4, "😀", true, "Hié字😀" },
        { 5, 5, "x", false, "Hié字😀" },
    };
    for (const Step &step : steps) {
        clock.advance(std::chrono::milliseconds(10));
        EXPECT_EQ(store->spliceMessageText(thread.id, reply.id, step.expected, step.kept, QString::fromUtf8(step.added), 1),
                  step.applies)
                << step.text;
        EXPECT_EQ(store->messageText(thread.id, reply.id), QString::fromUtf8(step.text));
    }
    // A cut between the two halves of a surrogate pair: 😀 becomes 😁.
    EXPECT_TRUE(store->spliceMessageText(thread.id, reply.id, 6, 5, QString(QChar(0xDE01)), 1));
    // 😀 is the pair D83D DE00; keeping 5 of 6 units leaves D83D at the end, and DE01 completes it
    // to 😁. The length stays 6.
    EXPECT_EQ(store->messageText(thread.id, reply.id), QStringLiteral("Hié字😁"));
    // A piece that ends in half a pair, completed by the next one.
    EXPECT_TRUE(store->spliceMessageText(thread.id, reply.id, 6, 6, QString(QChar(0xD83D)), 1));
    // The lone half must be held unchanged in memory and counts as one unit, so the next piece
    // expects 7. Replacing it with a substitute character would spoil the pair that DE02
    // completes.
    EXPECT_EQ(store->messageText(thread.id, reply.id)->toString(), QStringLiteral("Hié字😁") + QChar(0xD83D));
    EXPECT_TRUE(store->spliceMessageText(thread.id, reply.id, 7, 7, QString(QChar(0xDE02)), 1));
    EXPECT_EQ(store->messageText(thread.id, reply.id), QStringLiteral("Hié字😁😂"));
    // Keeping 0 units replaces the whole text, so the write below is checked against plain "Hi".
    EXPECT_TRUE(store->spliceMessageText(thread.id, reply.id, 8, 0, QStringLiteral("Hi"), 1));
    EXPECT_EQ(store->callerThreadEncodes(), encodes) << "pieces are saved by the debounced write";
    advance(1);
    EXPECT_EQ(fileJson()["threads"][thread.id.stdText()]["messages"][1]["text"], "Hi");
    EXPECT_EQ(store->messageText(thread.id, Uuid::create()), std::nullopt);
    const Uuid stranger = Uuid::create();
    EXPECT_EQ(errorOf([&] { store->spliceMessageText(thread.id, stranger, 0, 0, QStringLiteral("x")); }),
              ConversationStoreError::unknownMessage(stranger.text()));
}

TEST_F(ConversationMessages, TurnStepsAreAttachedAndReplaced)
{
    const ChatThread thread = store->newThread(kProject);
    clock.advance(std::chrono::seconds(1));
    const ChatMessage reply = store->appendToThread(thread.id, Role::Assistant, QStringLiteral("done"));
    const Date updated = store->thread(thread.id)->updatedAt;
    // Moves time again after `updated` was read; without this, a setTurnSteps that touched
    // updatedAt would go unnoticed.
    clock.advance(std::chrono::seconds(1));

    const QList<TurnStep> steps{ { QStringLiteral("Read files"), QStringLiteral("3 files"), QStringLiteral("succeeded"), 120 },
                                 { QStringLiteral("Edit"), std::nullopt, QStringLiteral("whatever text"), std::nullopt } };
    store->setTurnSteps(thread.id, reply.id, steps, 4500);
    EXPECT_EQ(store->thread(thread.id)->messages[0].steps, steps);
    EXPECT_EQ(store->thread(thread.id)->messages[0].turnDurationMs, 4500);
    EXPECT_EQ(store->thread(thread.id)->updatedAt, updated);

    // An empty list is not the same as no steps: it must come back from the file as present but
    // empty, while the earlier duration is cleared and not kept.
    store->setTurnSteps(thread.id, reply.id, {}, std::nullopt);
    reopen();
    const ChatMessage read = store->thread(thread.id)->messages[0];
    ASSERT_TRUE(read.steps.has_value());
    EXPECT_TRUE(read.steps->isEmpty());
    EXPECT_FALSE(read.turnDurationMs.has_value());
}

TEST_F(ConversationMessages, DraftsAreKeptPerThreadUntilEmptied)
{
    const ChatThread thread = store->newThread(kProject);
    const Date updated = thread.updatedAt;
    clock.advance(std::chrono::seconds(3));
    // A single space counts as a draft and is not trimmed away.
    store->setDraft(thread.id, QStringLiteral(" "));
    EXPECT_EQ(store->draft(thread.id), QStringLiteral(" "));
    EXPECT_EQ(store->thread(thread.id)->updatedAt, updated); // typing does not reorder chats
    store->flush();
    // The draft carries its own time, three seconds later than the thread's unchanged updatedAt.
    EXPECT_EQ(fileJson()["drafts"][thread.id.stdText()],
              Json({ { "text", " " }, { "updatedAt", clock.now().referenceSeconds() } }));

    // Emptying a draft removes its entry from the file instead of saving an empty text.
    store->setDraft(thread.id, QString());
    EXPECT_EQ(store->draft(thread.id), QString());
    store->flush();
    EXPECT_FALSE(fileJson()["drafts"].contains(thread.id.stdText()));

    store->removeThread(thread.id);
    EXPECT_EQ(errorOf([&] { store->setDraft(thread.id, QStringLiteral("x")); }),
              ConversationStoreError::unknownThread(thread.id.text()));
}

TEST_F(ConversationMessages, ReceiptsArePrunedWhenRecordedAndWhenTheirThreadGoes)
{
    const ChatThread thread = store->newThread(kProject);
    const ChatMessage a = store->appendToThread(thread.id, Role::Assistant, QStringLiteral("failed connector"));
    const ChatMessage b = store->appendToThread(thread.id, Role::Assistant, QStringLiteral("failed again"));

    // Counts from here, leaving out the saves made by the thread and its two messages.
    Writes steps(*this);
    const Uuid nowhere = Uuid::create();
    store->recordMCPReceiptMessage(nowhere); // dropped at once, but still saved
    EXPECT_TRUE(store->mcpReceiptMessageIDs().isEmpty());
    EXPECT_EQ(steps.writes(), 1);

    store->recordMCPReceiptMessage(a.id);
    EXPECT_EQ(store->mcpReceiptMessageIDs(), QSet<Uuid>{ a.id });
    // A withdrawn message keeps its mark until the next recording.
    store->withdrawMessage(thread.id, a.id, std::nullopt);
    EXPECT_EQ(store->mcpReceiptMessageIDs(), QSet<Uuid>{ a.id });
    store->recordMCPReceiptMessage(b.id);
    // Recording b drops the ids whose message no longer exists, which is when a's mark finally
    // goes.
    EXPECT_EQ(store->mcpReceiptMessageIDs(), QSet<Uuid>{ b.id });
    EXPECT_EQ(fileJson()["mcpReceiptIDs"], Json::array({ b.id.stdText() }));

    store->removeThread(thread.id);
    EXPECT_TRUE(store->mcpReceiptMessageIDs().isEmpty());
}
