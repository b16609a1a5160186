#include "ConversationFixture.h"

#include <QtCore/QMutex>

#include <algorithm>
#include <mutex>
#include <set>
#include <unistd.h>
#include <string_view>
#include <thread>

using namespace corvel;
using namespace corvel::test;

namespace {

// Records every status the observer receives.
struct StatusLog
{
    QMutex mutex;
    QList<ConversationSaveStatus> received;

    std::function<void(const ConversationSaveStatus &)> callback()
    {
        return [this](const ConversationSaveStatus &s) {
            QMutexLocker lock(&mutex);
            received.append(s);
        };
    }
    QList<ConversationSaveStatus> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(received, {});
    }
};

} // namespace

using ConversationSaving = ConversationFixture;

TEST_F(ConversationSaving, AFailedImmediateSaveKeepsTheChangeAndTheRetryWritesIt)
{
    const ChatThread thread = store->newThread(kProject);
    breakFolder();

    EXPECT_THROW(store->setThreadTitle(thread.id, QStringLiteral("Plans")), PosixError);
    EXPECT_EQ(store->thread(thread.id)->title, QStringLiteral("Plans")); // reads answer from memory
    const ConversationSaveStatus failing = store->saveStatus();
    EXPECT_TRUE(failing.pendingChanges);
    ASSERT_TRUE(failing.errorDescription.has_value());
    EXPECT_TRUE(failing.errorDescription->contains(folder())) << failing.errorDescription->toStdString();

    repairFolder();
    advance(1);
    EXPECT_EQ(store->saveStatus(), (ConversationSaveStatus{ false, std::nullopt, failing.version }));
    EXPECT_EQ(fileJson()["threads"][thread.id.stdText()]["title"], "Plans");
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(ConversationSaving, FailingBackgroundSavesBackOffToEveryThirtySeconds)
{
    const ChatThread thread = store->newThread(kProject);
    breakFolder();
    EXPECT_THROW(store->setPinned(thread.id, true), PosixError);

    // The failed immediate save retries after a second; then each failed
    // background save waits twice as long, up to half a minute.
    for (double expected : { 1.0, 1.0, 2.0, 4.0, 8.0, 16.0, 30.0, 30.0, 30.0 }) {
        ASSERT_EQ(clock.nextDue(), std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(expected)));
        advance(expected);
        EXPECT_TRUE(store->saveStatus().errorDescription.has_value());
    }
    EXPECT_EQ(store->backgroundEncodes(), 0);

    repairFolder();
    advance(30);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_EQ(store->backgroundEncodes(), 1);
    EXPECT_EQ(clock.pendingCount(), 0u);

    // A success resets the schedule: the next failure starts again at one second.
    breakFolder();
    EXPECT_THROW(store->setPinned(thread.id, false), PosixError);
    advance(1);
    EXPECT_EQ(clock.nextDue(), std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(1)));
}

TEST_F(ConversationSaving, DraftsTypedWithinASecondAreWrittenOnceASecondAfterTheFirst)
{
    const ChatThread thread = store->newThread(kProject);
    advance(5); // a quiet period
    Writes steps(*this);
    for (int i = 1; i <= 10; ++i) {
        store->setDraft(thread.id, QStringLiteral("draft").left(i % 5 + 1));
        advance(0.05);
    }
    EXPECT_EQ(steps.writes(), 0);
    EXPECT_EQ(store->callerThreadEncodes(), 1); // only newThread's immediate save
    EXPECT_TRUE(store->saveStatus().pendingChanges);

    advance(0.5); // one second after the first change
    EXPECT_EQ(steps.writes(), 1);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_EQ(fileJson()["drafts"][thread.id.stdText()]["text"], store->draft(thread.id).toStdString());
    advance(10);
    EXPECT_EQ(steps.writes(), 1);
}

TEST_F(ConversationSaving, FlushWritesOnlyWhatIsPending)
{
    const ChatThread thread = store->newThread(kProject);
    const auto version = store->saveStatus().version;
    Writes steps(*this);

    store->flush();
    store->flushInBackground();
    store->waitForWriteQueue();
    EXPECT_EQ(steps.writes(), 0);
    EXPECT_EQ(store->saveStatus().version, version);
    EXPECT_EQ(clock.pendingCount(), 0u); // flushInBackground queued nothing

    store->setDraft(thread.id, QStringLiteral("pending"));
    store->flush(); // at once, on this thread
    EXPECT_EQ(steps.writes(), 1);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    advance(1); // the debounced save finds everything written
    EXPECT_EQ(steps.writes(), 1);

    store->setDraft(thread.id, QStringLiteral("later"));
    store->flushInBackground();
    store->waitForWriteQueue();
    EXPECT_EQ(steps.writes(), 2);
    EXPECT_EQ(store->backgroundEncodes(), 2);
}

TEST_F(ConversationSaving, ARetryWithNothingPendingWritesNothingAndClearsTheError)
{
    const ChatThread thread = store->newThread(kProject);
    breakFolder();
    EXPECT_THROW(store->setPinned(thread.id, true), PosixError);
    repairFolder();
    store->flush();
    Writes steps(*this);
    store->retryBackgroundSave();
    store->waitForWriteQueue();
    EXPECT_EQ(steps.writes(), 0);
    EXPECT_EQ(store->saveStatus(), (ConversationSaveStatus{ false, std::nullopt, store->saveStatus().version }));
}

TEST_F(ConversationSaving, TheWritabilityCheckRunsAtMostOnceASecondWhileTheFolderIsWritable)
{
    const ChatThread thread = store->newThread(kProject);
    store->setDraft(thread.id, QStringLiteral("a"));
    breakFolder();
    // Found writable less than a second ago: not looked at again.
    EXPECT_NO_THROW(store->setDraft(thread.id, QStringLiteral("b")));
    advance(1.1); // the background save due at 1 s fails meanwhile
    EXPECT_THROW(store->setDraft(thread.id, QStringLiteral("c")), PosixError);
    // Not writable: tested, and failing, on every call; the change stays.
    EXPECT_THROW(store->setDraft(thread.id, QStringLiteral("d")), PosixError);
    EXPECT_EQ(store->draft(thread.id), QStringLiteral("d"));

    repairFolder();
    EXPECT_NO_THROW(store->setDraft(thread.id, QStringLiteral("e")));
    EXPECT_TRUE(store->saveStatus().errorDescription.has_value());
    advance(2);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_EQ(fileJson()["drafts"][thread.id.stdText()]["text"], "e");
}

TEST_F(ConversationSaving, TheObserverGetsTheCurrentStatusAndLaterReportsOnly)
{
    StatusLog first, second;
    store->observeSaveStatus(first.callback());
    store->waitForWriteQueue();
    EXPECT_EQ(first.take(), (QList<ConversationSaveStatus>{ { false, std::nullopt, 0 } }));

    const ChatThread thread = store->newThread(kProject);
    store->setDraft(thread.id, QStringLiteral("x")); // a debounced change alone reports nothing
    store->waitForWriteQueue();
    EXPECT_EQ(first.take(), (QList<ConversationSaveStatus>{ { false, std::nullopt, 1 } }));

    store->observeSaveStatus(second.callback());
    breakFolder();
    EXPECT_THROW(store->setPinned(thread.id, true), PosixError);
    store->waitForWriteQueue();
    EXPECT_TRUE(first.take().isEmpty());
    const auto reports = second.take();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0], (ConversationSaveStatus{ true, std::nullopt, 2 }));
    EXPECT_TRUE(reports[1].pendingChanges);
    EXPECT_TRUE(reports[1].errorDescription.has_value());

    repairFolder();
    advance(1);
    EXPECT_EQ(second.take().last(), (ConversationSaveStatus{ false, std::nullopt, 3 }));
}

TEST_F(ConversationSaving, WaitUntilPersistedWaitsForTheBackgroundSave)
{
    const ChatThread thread = store->newThread(kProject);
    EXPECT_TRUE(store->waitUntilPersisted(0));
    store->setDraft(thread.id, QStringLiteral("x"));
    EXPECT_FALSE(store->waitUntilPersisted(0));

    std::thread mover([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.advance(std::chrono::seconds(1));
    });
    EXPECT_TRUE(store->waitUntilPersisted(5));
    mover.join();
}

TEST_F(ConversationSaving, AStoreDroppedWithAPendingSaveStillWritesIt)
{
    const ChatThread thread = store->newThread(kProject);
    store->setDraft(thread.id, QStringLiteral("unsent"));
    std::weak_ptr<ConversationStore> weak = store;
    store.reset();
    EXPECT_FALSE(weak.expired()); // the queued save holds it

    clock.advance(std::chrono::seconds(1));
    for (int i = 0; i < 500 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(fileJson()["drafts"][thread.id.stdText()]["text"], "unsent");
}

// The status is computed from the versions, so an old error never shows
// without pending changes, whatever moment it is read at.
TEST_F(ConversationSaving, StatusNeverShowsAnErrorWithoutPendingChanges)
{
    const ChatThread thread = store->newThread(kProject);
    breakFolder();
    EXPECT_THROW(store->setPinned(thread.id, true), PosixError);
    repairFolder();
    std::atomic<bool> done{ false };
    std::atomic<int> contradictions{ 0 };
    std::thread reader([&] {
        while (!done) {
            const auto s = store->saveStatus();
            if (s.errorDescription && !s.pendingChanges)
                ++contradictions;
        }
    });
    for (int i = 0; i < 20; ++i) {
        store->setDraft(thread.id, QString::number(i));
        store->flushInBackground();
    }
    advance(1);
    done = true;
    reader.join();
    EXPECT_EQ(contradictions.load(), 0);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
}

// The changes a window makes while the user waits (a new chat, a chat
// switch, a cleared draft) are written on the write queue: the calling thread
// never writes, and each future ends only once its change is on disk.
TEST_F(ConversationSaving, QueuedChangesAreOnDiskWhenTheirFutureEndsAndNeverWrittenByTheCaller)
{
    Writes writes(*this);
    const int encodesBefore = store->callerThreadEncodes();

    const ChatThread first = store->newThreadQueued(kProject).result();
    EXPECT_EQ(store->thread(first.id)->title, QStringLiteral("Main"));
    EXPECT_EQ(fileJson()["activeThreadID"][kProject.toStdString()], first.id.stdText());

    auto second = store->newThreadQueued(kProject, QStringLiteral("Second"));
    // The change is in memory before the write ends.
    EXPECT_EQ(store->activeThreadID(kProject), second.result().id);
    EXPECT_EQ(fileJson()["threads"][second.result().id.stdText()]["title"], "Second");

    store->setActiveThreadQueued(first.id).waitForFinished();
    EXPECT_EQ(fileJson()["activeThreadID"][kProject.toStdString()], first.id.stdText());

    auto binding = store->setThreadSessionQueued(first.id, QStringLiteral("session-1"), QStringLiteral("/work/p"));
    EXPECT_EQ(store->thread(first.id)->sessionId, QStringLiteral("session-1"));
    binding.waitForFinished();
    EXPECT_EQ(fileJson()["threads"][first.id.stdText()]["sessionId"], "session-1");

    store->setDraft(first.id, QStringLiteral("half a thought"));
    store->clearDraftQueued(first.id).waitForFinished();
    EXPECT_TRUE(fileJson()["drafts"].empty());
    EXPECT_FALSE(store->saveStatus().pendingChanges);

    EXPECT_EQ(store->callerThreadEncodes(), encodesBefore);
    const std::vector<pid_t> writers = writes.writerThreads();
    EXPECT_FALSE(writers.empty());
    EXPECT_EQ(std::count(writers.begin(), writers.end(), ::gettid()), 0) << "the calling thread wrote";

    EXPECT_FALSE(store->flushQueued().isRunning()) << "nothing unsaved: nothing queued";
}

TEST_F(ConversationSaving, AFailedQueuedWriteFailsItsFutureKeepsTheChangeAndIsRetried)
{
    const ChatThread first = store->newThread(kProject);
    const ChatThread second = store->newThread(kProject);
    breakFolder();

    auto switched = store->setActiveThreadQueued(first.id);
    EXPECT_THROW(switched.waitForFinished(), PosixError);
    EXPECT_EQ(store->activeThreadID(kProject), first.id) << "the change stays in memory";
    expectRetriedAfterRepair(failedStatus());
    EXPECT_EQ(fileJson()["activeThreadID"][kProject.toStdString()], first.id.stdText());

    // Refused before any change: nothing queued, nothing written.
    Writes steps(*this);
    EXPECT_THROW(store->setActiveThreadQueued(Uuid::create()).waitForFinished(), ConversationStoreError);
    EXPECT_THROW(store->clearDraftQueued(Uuid::create()).waitForFinished(), ConversationStoreError);
    EXPECT_THROW(store->setThreadSessionQueued(Uuid::create(), QStringLiteral("s"), std::nullopt), ConversationStoreError);
    store->waitForWriteQueue();
    EXPECT_EQ(steps.writes(), 0);
    EXPECT_EQ(store->activeThreadID(kProject), first.id);
    (void)second;
}

namespace {

// The store as the window opens it: every change written on the write queue.
struct QueuedSaving : ConversationFixture
{
    void SetUp() override
    {
        writeOnQueue = true;
        ConversationFixture::SetUp();
    }
};

} // namespace

TEST_F(QueuedSaving, ChangesAreWrittenOnTheQueueAndAFailedWriteReachesTheStatusNotTheCaller)
{
    const ChatThread thread = store->newThread(kProject);
    store->waitForWriteQueue();
    EXPECT_EQ(fileJson()["threads"][thread.id.stdText()]["title"], "Main");

    breakFolder();
    EXPECT_NO_THROW(store->setThreadTitle(thread.id, QStringLiteral("Plans")));
    EXPECT_NO_THROW(store->appendToThread(thread.id, ChatMessage::Role::User, QStringLiteral("hello")));
    store->waitForWriteQueue();
    expectRetriedAfterRepair(failedStatus());
    EXPECT_EQ(fileJson()["threads"][thread.id.stdText()]["title"], "Plans");
    EXPECT_EQ(fileJson()["threads"][thread.id.stdText()]["messages"][0]["text"], "hello");
    EXPECT_EQ(store->callerThreadEncodes(), 0);
}

TEST_F(QueuedSaving, WritesNobodyWaitsForThinOutAsTheHistoryGrowsAndAWaitedOneGoesAtOnce)
{
    // A history of 4 MiB: writes nobody waits for come 2 seconds apart at the closest.
    const ChatThread thread = store->newThread(kProject);
    store->appendToThread(thread.id, ChatMessage::Role::User, QString((4 << 20) - 4096, QLatin1Char('x')));
    store->waitForWriteQueue();
    Writes steps(*this);

    // A reply row right after that write, then its text streamed for a
    // second: all of it waits out the spacing, in one write.
    const ChatMessage reply = store->appendToThread(thread.id, ChatMessage::Role::Assistant, QString());
    for (int i = 1; i <= 10; ++i) {
        store->setMessageText(thread.id, reply.id, QStringLiteral("part %1").arg(i));
        advance(0.1);
    }
    EXPECT_EQ(steps.writes(), 0);
    advance(1);
    EXPECT_EQ(steps.writes(), 1);
    EXPECT_FALSE(store->saveStatus().pendingChanges);

    // Streamed text after that write waits two seconds, not one.
    store->setMessageText(thread.id, reply.id, QStringLiteral("more"));
    advance(1.5);
    EXPECT_EQ(steps.writes(), 1);
    advance(0.5);
    EXPECT_EQ(steps.writes(), 2);

    // A change someone waits for is written at once, and the spaced write
    // it also asked for then finds nothing to write.
    store->setPinned(thread.id, true);
    store->flushQueued().waitForFinished();
    EXPECT_EQ(steps.writes(), 3);
    EXPECT_TRUE(fileJson()["threads"][thread.id.stdText()]["pinned"].get<bool>());
    advance(2);
    EXPECT_EQ(steps.writes(), 3);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(QueuedSaving, WritesOutsideTheScheduleDoNotBringTheScheduledOnesCloser)
{
    // A history of 4 MiB: writes nobody waits for come 2 seconds apart at the closest.
    const ChatThread thread = store->newThread(kProject);
    store->appendToThread(thread.id, ChatMessage::Role::User, QString((4 << 20) - 4096, QLatin1Char('x')));
    store->waitForWriteQueue();
    const ChatMessage reply = store->appendToThread(thread.id, ChatMessage::Role::Assistant, QString());
    Writes steps(*this);

    // A reply streams for 12 seconds; twice a write goes out of turn (a
    // turn's end, a message someone waits for), each while a spaced write
    // is pending.
    QList<int> writesAt; // in tenths of a second
    for (int tenth = 1; tenth <= 120; ++tenth) {
        store->setMessageText(thread.id, reply.id, QStringLiteral("part %1").arg(tenth));
        if (tenth == 5)
            store->flushInBackground();
        if (tenth == 33) {
            store->setPinned(thread.id, tenth % 2 == 0);
            store->flushQueued().waitForFinished();
        }
        const int before = steps.writes();
        advance(0.1);
        if (steps.writes() != before)
            writesAt.append(tenth);
    }
    for (qsizetype i = 1; i < writesAt.size(); ++i) {
        // The two written at once (at 0.5 and 3.3 seconds) may follow closer;
        // every other write waits 2 seconds after the one before it.
        if (writesAt[i] == 5 || writesAt[i] == 33)
            continue;
        EXPECT_GE(writesAt[i] - writesAt[i - 1], 19) << "writes at tenths " << writesAt[i - 1] << " and " << writesAt[i];
    }
    EXPECT_LE(writesAt.size(), 8) << writesAt.size() << " writes";
    advance(2);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(QueuedSaving, ARemovalWhoseWriteFailsPutsTheChatBack)
{
    const ChatThread first = store->newThread(kProject);
    const ChatThread second = store->newThread(kProject);
    const ChatMessage message = store->appendToThread(second.id, ChatMessage::Role::User, QStringLiteral("hi"));
    store->recordMCPReceiptMessage(message.id);
    store->setDraft(second.id, QStringLiteral("unsent"));
    store->flushQueued().waitForFinished();
    blockTheFile();

    // The failing write puts the chat back from the write thread, which on a
    // busy machine can be before this thread looks: the write waits at its
    // first step until the test has seen the chat gone.
    {
        Writes writes(*this);
        writes.holdAfter(0);
        auto removing = store->removeThreadQueued(second.id);
        EXPECT_EQ(store->activeThreadID(kProject), first.id) << "gone at once";
        EXPECT_FALSE(store->thread(second.id)) << "gone at once";
        ASSERT_TRUE(writes.waitUntilHeld());
        writes.release();
        EXPECT_THROW(removing.waitForFinished(), PosixError);
    }
    const auto back = store->thread(second.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->messages.size(), 1);
    EXPECT_EQ(store->draft(second.id), QStringLiteral("unsent"));
    EXPECT_TRUE(store->mcpReceiptMessageIDs().contains(message.id));
    EXPECT_EQ(store->activeThreadID(kProject), second.id);

    // The retry writes the chat as it is; a later removal goes through.
    unblockTheFile();
    advance(1);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_TRUE(fileJson()["threads"].contains(second.id.stdText()));
    store->removeThreadQueued(second.id).waitForFinished();
    EXPECT_FALSE(fileJson()["threads"].contains(second.id.stdText()));
    EXPECT_EQ(store->activeThreadID(kProject), first.id);
    EXPECT_THROW(store->removeThreadQueued(second.id).waitForFinished(), ConversationStoreError);
}

TEST_F(QueuedSaving, NothingTheCallerDoesWaitsForAWriteUnderWay)
{
    const ChatThread thread = store->newThread(kProject);
    store->waitForWriteQueue();

    // The next write waits at the opening of its copy, holding what a write
    // holds, until the test lets it go.
    Writes writes(*this);
    writes.holdAfter(0);
    store->setPinned(thread.id, true);
    ASSERT_TRUE(writes.waitUntilHeld());

    // The caller's reads, changes and requests all pass the write by.
    EXPECT_TRUE(store->saveStatus().pendingChanges);
    store->setThreadTitle(thread.id, QStringLiteral("Plans"));
    store->setDraft(thread.id, QStringLiteral("typing"));
    store->flushInBackground();
    QFuture<void> flushed = store->flushQueued();
    EXPECT_EQ(store->thread(thread.id)->title, QStringLiteral("Plans"));
    EXPECT_FALSE(flushed.isFinished()) << "the held write is still under way";
    writes.release();
    flushed.waitForFinished();
    EXPECT_FALSE(writes.timedOut());
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_EQ(fileJson()["drafts"][thread.id.stdText()]["text"], "typing");
}
