/*
 * Checks the life of chat threads in the store: creating, ordering, renaming, binding to sessions
 * and removing them, along with the preferences kept per project. Lists are ordered by time of
 * update, so the tests move the clock between changes whose order they compare. Each project also
 * has an entry for its active thread, which newThread, setActiveThread, removeThread and
 * appendToProject can change and which must not silently point elsewhere. Many checks read the
 * JSON file or reopen the store as well, since memory and disk have to agree. Where a save fails,
 * the removal is expected to be undone as a whole.
 */
#include "ConversationFixture.h"

using namespace corvel;
using namespace corvel::test;

class ConversationThreads : public ConversationFixture
{
protected:
    // Each change a moment later, so that newest-first order is defined.
    void tick() { clock.advance(std::chrono::seconds(1)); }

    // Keeps the order in which threads() returns the chats, so comparing the result checks order
    // and content together.
    QStringList titles(const QString &project = kProject) const
    {
        QStringList out;
        for (const ChatThread &t : store->threads(project))
            out.append(t.title);
        return out;
    }
};

TEST_F(ConversationThreads, NewThreadsGetPlaceholderTitlesAndOnlyTheFirstCarriesThePRState)
{
    const ChatThread main = store->newThread(kProject);
    tick();
    const ChatThread second = store->newThread(kProject);
    tick();
    EXPECT_EQ(main.title, QStringLiteral("Main"));
    // The flag is optional: the first thread holds true, while later ones hold no value rather
    // than false.
    EXPECT_EQ(main.inheritsProjectPRState, true);
    EXPECT_EQ(second.title, QStringLiteral("Chat 2"));
    EXPECT_FALSE(second.inheritsProjectPRState.has_value());
    // Creating a thread also makes it the active one of its project.
    EXPECT_EQ(store->activeThreadID(kProject), second.id);
    EXPECT_EQ(store->thread(second.id), second);

    // The number counts threads, so a removal can repeat a title.
    store->removeThread(second.id);
    // After the removal one thread is left, so the next number is 1 + 1 = 2 again. Titles are
    // therefore no key; threads must be told apart by id.
    EXPECT_EQ(store->newThread(kProject).title, QStringLiteral("Chat 2"));

    // A given title is stored as given, even when blank; the project's first
    // thread inherits whatever its title.
    const ChatThread spaced = store->newThread(kOtherProject, QStringLiteral("  spaced  "));
    EXPECT_EQ(spaced.title, QStringLiteral("  spaced  "));
    EXPECT_EQ(spaced.inheritsProjectPRState, true);
    // A blank title is accepted at creation, whereas setThreadTitle refuses one.
    const ChatThread blank = store->newThread(kOtherProject, QString());
    EXPECT_EQ(blank.title, QString());
    EXPECT_FALSE(blank.inheritsProjectPRState.has_value());

    reopen();
    // Compares the whole thread, so each compared field, times included, must survive the way
    // through the file.
    EXPECT_EQ(store->thread(main.id), main);
}

TEST_F(ConversationThreads, ListsAreNewestFirstAndSelectingDoesNotReorder)
{
    const ChatThread a = store->newThread(kProject, QStringLiteral("a"));
    tick();
    const ChatThread b = store->newThread(kProject, QStringLiteral("b"));
    tick();
    const ChatThread c = store->newThread(kProject, QStringLiteral("c"));
    tick();
    store->newThread(kOtherProject, QStringLiteral("other"));
    tick();
    EXPECT_EQ(titles(), (QStringList{ "c", "b", "a" }));

    // Selecting changes the active entry but not the time of update, so the list stays as it was.
    store->setActiveThread(a.id);
    EXPECT_EQ(titles(), (QStringList{ "c", "b", "a" }));
    EXPECT_EQ(store->activeThreadID(kProject), a.id);

    store->setPinned(a.id, true);
    tick();
    store->setPinned(b.id, true);
    tick();
    // Both pins update their thread, b one tick after a, hence b, a and then the untouched c.
    EXPECT_EQ(titles(), (QStringList{ "b", "a", "c" }));
    QStringList pinned;
    for (const ChatThread &t : store->pinnedThreads())
        pinned.append(t.title);
    EXPECT_EQ(pinned, (QStringList{ "b", "a" }));

    // Every per-thread setter but the plan moves the thread to the front.
    store->setThreadApprovalMode(c.id, QStringLiteral("on-request"));
    // The unpinned c now stands before the pinned a and b: in this list a pin does not outrank a
    // later update.
    EXPECT_EQ(titles().first(), QStringLiteral("c"));
    tick();
    store->setThreadReasoningEffort(a.id, QStringLiteral("high"));
    EXPECT_EQ(titles().first(), QStringLiteral("a"));
    tick();
    store->setReportedPlanSteps({}, b.id);
    // b was the last one written to, yet a stays first, because reporting a plan leaves the time
    // of update alone.
    EXPECT_EQ(titles().first(), QStringLiteral("a"));
    // An empty plan is stored as a plan without steps, which differs from no plan having been
    // reported.
    ASSERT_TRUE(store->thread(b.id)->reportedPlanSteps.has_value());
    EXPECT_TRUE(store->thread(b.id)->reportedPlanSteps->isEmpty());
}

// The heads are what a chat list ranks: the same chats in the same order as
// threads(), ties included, for every project at once.
TEST_F(ConversationThreads, HeadsListEachProjectsChatsInTheOrderOfItsThreads)
{
    // Ticks follow i = 0, 4 and 8. Of the kProject threads, 1, 2 and 4 share a moment, as do 5, 7
    // and 8, and 10 and 11, so the order within ties is put to the test. Multiples of 3 go to the
    // other project.
    for (int i = 0; i < 12; ++i) {
        store->newThread(i % 3 ? kProject : kOtherProject, QStringLiteral("t%1").arg(i));
        if (i % 4 == 0)
            tick(); // the others share their moment with a neighbour
    }
    // The last in the list is among the oldest. Renaming it moves it to the front, so the heads
    // must reflect a changed title and time, not just the order of creation.
    const ChatThread renamed = store->threads(kProject).last();
    tick();
    store->setThreadTitle(renamed.id, QStringLiteral("renamed"));

    const QHash<QString, QList<ChatThreadHead>> heads = store->threadHeadsByProject();
    EXPECT_EQ(heads.size(), 2);
    for (const QString &project : { kProject, kOtherProject }) {
        QStringList fromThreads, fromHeads;
        for (const ChatThread &t : store->threads(project))
            fromThreads << t.id.text() + QLatin1Char(' ') + t.title + QLatin1Char(' ') + t.updatedAt.toQDateTime().toString(Qt::ISODateWithMs);
        for (const ChatThreadHead &h : heads.value(project))
            fromHeads << h.id.text() + QLatin1Char(' ') + h.title + QLatin1Char(' ') + h.updatedAt.toQDateTime().toString(Qt::ISODateWithMs);
        // Each entry joins id, title and time in milliseconds, so a difference in one of them or
        // in the order fails the comparison and shows which chat is affected.
        EXPECT_EQ(fromHeads, fromThreads) << project.toStdString();
    }
    EXPECT_FALSE(heads.contains(QStringLiteral("no such project")));
}

TEST_F(ConversationThreads, RemovingTheActiveThreadPicksTheMostRecentlyUpdatedOne)
{
    // Each new thread becomes active in turn, so c is the active one when the removals start.
    const ChatThread a = store->newThread(kProject);
    tick();
    const ChatThread b = store->newThread(kProject);
    tick();
    const ChatThread c = store->newThread(kProject);
    tick();
    store->setPinned(a.id, true); // a is now the most recently updated
    tick();

    store->removeThread(c.id);
    // b was created after a, but a was pinned later; the time of update decides, not the time of
    // creation.
    EXPECT_EQ(store->activeThreadID(kProject), a.id);
    // Removing a thread that is not active leaves the entry alone.
    store->removeThread(b.id);
    EXPECT_EQ(store->activeThreadID(kProject), a.id);
    store->removeThread(a.id);
    EXPECT_FALSE(store->activeThreadID(kProject).has_value());
    // With the last thread gone the project's key leaves the file too, instead of staying with an
    // empty value.
    EXPECT_FALSE(fileJson()["activeThreadID"].contains(kProject.toStdString()));
    EXPECT_FALSE(store->thread(a.id).has_value());

    // A plain EXPECT_THROW would check the type alone; catching the error allows comparing it with
    // the one that names this id.
    try {
        store->removeThread(a.id);
        FAIL();
    } catch (const ConversationStoreError &e) {
        EXPECT_EQ(e, ConversationStoreError::unknownThread(a.id.text()));
    }

    // The next append by project makes a new "Main" thread.
    store->appendToProject(kProject, ChatMessage::Role::Assistant, QStringLiteral("hello"));
    const auto now = store->threads(kProject);
    ASSERT_EQ(now.size(), 1);
    // The project has no threads at this point, so the numbering starts over with "Main".
    EXPECT_EQ(now[0].title, QStringLiteral("Main"));
    // Unlike the first thread made by newThread, this one does not carry the flag, although it is
    // the project's only thread.
    EXPECT_FALSE(now[0].inheritsProjectPRState.has_value());
}

TEST_F(ConversationThreads, ARemovalWhoseSaveFailsPutsEverythingBack)
{
    // A removal touches the thread, its draft, the receipt recorded for its message and the active
    // entry. One of each is set up here so that a partial restoration shows.
    const ChatThread thread = store->newThread(kProject);
    const ChatMessage m = store->appendToThread(thread.id, ChatMessage::Role::Assistant, QStringLiteral("reply"));
    store->recordMCPReceiptMessage(m.id);
    store->setDraft(thread.id, QStringLiteral("unsent"));
    // Saves the setup first, so the failure that follows belongs to the removal and not to an
    // earlier change.
    store->flush();

    breakFolder();
    EXPECT_THROW(store->removeThread(thread.id), PosixError);
    EXPECT_EQ(store->thread(thread.id)->messages.size(), 1);
    EXPECT_EQ(store->draft(thread.id), QStringLiteral("unsent"));
    EXPECT_TRUE(store->mcpReceiptMessageIDs().contains(m.id));
    EXPECT_EQ(store->activeThreadID(kProject), thread.id);

    // The retry writes the restored history, not the removal.
    repairFolder();
    // Lets time pass for the store to try its save again; the test itself makes no further change
    // or flush.
    advance(1);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_TRUE(fileJson()["threads"].contains(thread.id.stdText()));
}

TEST_F(ConversationThreads, TitlesAreTrimmedAndMustNotBeBlank)
{
    const ChatThread thread = store->newThread(kProject);
    // Without this step the rename would fall into the moment of creation and the strict
    // comparison of times below would fail.
    tick();
    store->setThreadTitle(thread.id, QStringLiteral(" Release plan\n"));
    EXPECT_EQ(store->thread(thread.id)->title, QStringLiteral("Release plan"));
    EXPECT_GT(store->thread(thread.id)->updatedAt, thread.updatedAt);

    // A blank title is refused before the thread is even looked up.
    for (const Uuid &id : { thread.id, Uuid::create() }) {
        try {
            // The no-break space (U+00A0) and the em space (U+2003) count as blank too, so
            // trimming must not be limited to ASCII whitespace.
            store->setThreadTitle(id, QString::fromUtf16(u" \n\t\u00a0\u2003"));
            FAIL();
        } catch (const ConversationStoreError &e) {
            EXPECT_EQ(e.kind(), ConversationStoreError::Kind::InvalidTitle);
        }
    }
    // With a usable title the lookup does take place, and the unknown id is what raises the error.
    EXPECT_THROW(store->setThreadTitle(Uuid::create(), QStringLiteral("x")), ConversationStoreError);
}

TEST_F(ConversationThreads, SessionsBindToThreadsAndUnbindTogether)
{
    const ChatThread a = store->newThread(kProject);
    const ChatThread b = store->newThread(kProject);
    const ChatThread c = store->newThread(kOtherProject);
    store->setThreadSession(a.id, QStringLiteral("s1"), QStringLiteral("/work/root"));
    store->setThreadSession(c.id, QStringLiteral("s2"), std::nullopt);
    // Taken before the clock moves, so that any stamp put on a by the next binding would differ
    // from it.
    const Date aUpdated = store->thread(a.id)->updatedAt;
    clock.advance(std::chrono::seconds(1));

    // A host that numbers its sessions afresh names b's session as an earlier
    // host named a's: the id is b's alone, and a keeps its place in the lists.
    store->setThreadSession(b.id, QStringLiteral("s1"), QStringLiteral("/work/root"));
    EXPECT_FALSE(store->thread(a.id)->sessionId.has_value());
    EXPECT_FALSE(store->thread(a.id)->sessionRoot.has_value());
    EXPECT_EQ(store->thread(a.id)->updatedAt, aUpdated);
    // A session id leads to at most one thread, so after the rebinding the lookup finds b and not
    // a.
    EXPECT_EQ(store->threadWithSession(QStringLiteral("s1"))->id, b.id);
    EXPECT_EQ(store->boundSessionIDs(), (QSet<QString>{ "s1", "s2" }));
    EXPECT_EQ(store->threadWithSession(QStringLiteral("s2"))->id, c.id);

    // Binding without a root clears an earlier root.
    store->setThreadSession(b.id, QStringLiteral("s1"), std::nullopt);
    EXPECT_FALSE(store->thread(b.id)->sessionRoot.has_value());

    Writes steps(*this);
    // A session nobody holds is not an error: the list comes back empty and nothing is saved.
    EXPECT_TRUE(store->clearThreadSession(QStringLiteral("nobody")).isEmpty());
    EXPECT_EQ(steps.writes(), 0);

    const QList<Uuid> unbound = store->clearThreadSession(QStringLiteral("s1"));
    // The ids of the unbound threads are returned, so the caller learns which chats lost their
    // session.
    EXPECT_EQ(unbound, QList<Uuid>{ b.id });
    EXPECT_EQ(steps.writes(), 1);
    EXPECT_FALSE(store->thread(b.id)->sessionId.has_value());
    EXPECT_FALSE(store->thread(b.id)->sessionRoot.has_value());
    EXPECT_FALSE(store->threadWithSession(QStringLiteral("s1")).has_value());
    // The other project's binding, s2, is untouched.
    EXPECT_EQ(store->boundSessionIDs(), (QSet<QString>{ "s2" }));
}

TEST_F(ConversationThreads, ActiveThreadIDNeverFallsBackToAnotherThread)
{
    const ChatThread a = store->newThread(kProject);
    tick();
    // Newer than a and in another project, so the repair at the end would be caught if it picked
    // the most recent thread of the whole store.
    store->newThread(kOtherProject);

    // A file whose entry names a thread that is gone.
    Json doc = fileJson();
    doc["activeThreadID"][kProject.toStdString()] = Uuid::create().stdText();
    store.reset();
    writeFile(file(), json::encodeBytes(doc));
    open();
    // The project does have a thread, a, but the dangling entry reads as no active thread rather
    // than as a.
    EXPECT_FALSE(store->activeThreadID(kProject).has_value());
    EXPECT_TRUE(store->messages(kProject).isEmpty());
    // Appending by project then repairs it with the project's most recent thread.
    store->appendToProject(kProject, ChatMessage::Role::User, QStringLiteral("hi"));
    // The message goes to the existing thread a, and the entry is set to it; no new "Main" is
    // made.
    EXPECT_EQ(store->activeThreadID(kProject), a.id);
    EXPECT_EQ(store->messages(kProject).size(), 1);
}

TEST_F(ConversationThreads, ProjectPreferencesAreKeptAsGivenAndRemovedByAbsence)
{
    // The three preferences follow the same rules, so one loop runs them all. The label names the
    // failing one, and the key is the object in the file that holds the value per project.
    struct Accessors
    {
        const char *what;
        std::function<void(const std::optional<QString> &)> set;
        std::function<std::optional<QString>()> get;
        const char *key;
    };
    const Accessors all[] = {
        { "model", [&](auto v) { store->setPreferredModel(kProject, v); }, [&] { return store->preferredModel(kProject); },
          "modelPreferences" },
        { "approval", [&](auto v) { store->setProjectApprovalMode(kProject, v); },
          [&] { return store->projectApprovalMode(kProject); }, "projectApprovalModes" },
        { "effort", [&](auto v) { store->setProjectReasoningEffort(kProject, v); },
          [&] { return store->projectReasoningEffort(kProject); }, "projectReasoningEfforts" },
    };
    for (const auto &a : all) {
        a.set(QStringLiteral("anything at all"));
        EXPECT_EQ(a.get(), QStringLiteral("anything at all")) << a.what;
        // Read from the file straight after the call, without a flush: setting a preference saves
        // at once.
        EXPECT_EQ(fileJson()[a.key][kProject.toStdString()], "anything at all") << a.what;
        EXPECT_FALSE(store->preferredModel(kOtherProject).has_value());

        // Created after the first set, so that one is not counted and the repeated set below has
        // to account for the single write.
        Writes steps(*this);
        a.set(QStringLiteral("anything at all")); // saved even when unchanged
        EXPECT_EQ(steps.writes(), 1) << a.what;
        a.set(std::nullopt);
        EXPECT_FALSE(a.get().has_value()) << a.what;
        // No value means no key: the project's entry is taken out of the file, not stored as null.
        EXPECT_FALSE(fileJson()[a.key].contains(kProject.toStdString())) << a.what;
    }
}
