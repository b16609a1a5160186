#pragma once

#include "core/conversation/ChatThread.h"
#include "core/conversation/ConversationState.h"
#include "core/conversation/ConversationStoreError.h"
#include "core/conversation/StoredSecretCounts.h"
#include "core/json/JSONPreservation.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Clock.h"

#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct stat;

namespace corvel {

class SerialExecutor;
class WakePipe;
namespace conversation_detail {
struct EncodingCaches;
struct CommittedDocument;
}

struct ConversationStoreOptions
{
    // Time of every record, the debounce and the retry schedule.
    Clock *clock = nullptr; // the system clock when null
    // Mode of the written file; absent: the process's default.
    std::optional<unsigned> fileMode;
    // Every change is written on the write queue, never on the caller's
    // thread: for a caller that must not wait for the disk (the window's
    // main thread). A failed write then reaches the caller through the save
    // status, not as a thrown error; the *Queued operations and
    // flushQueued() tell when a change is on disk.
    bool writeOnQueue = false;
};

// What the store reports about its saving.
struct ConversationSaveStatus
{
    // Some change is not on disk yet.
    bool pendingChanges = false;
    // Why the last save failed; only while changes are pending.
    std::optional<QString> errorDescription;
    // The version of the document in memory.
    quint64 version = 0;

    friend bool operator==(const ConversationSaveStatus &, const ConversationSaveStatus &) = default;
};

// One row of a secret scan: a chat that holds secret values in the clear.
struct SecretScanRow
{
    Uuid threadID;
    QString projectID;
    QString title;
    StoredSecretCounts found;
};

// What a list of chats shows of one: no messages.
struct ChatThreadHead
{
    Uuid id;
    QString title;
    Date updatedAt;
};

// Every chat thread of every project, in one JSON document,
// "conversations.json" in the store folder.
//
// Reads answer from memory. Every change is written at once on the caller's
// thread (the immediate save; with writeOnQueue, on the write queue as soon
// as the spacing below allows), except streamed reply text and composer
// drafts, which change many times a second and are written on the store's
// own serial write queue a second after the first change at the earliest
// (the debounced save). Every save writes the whole history, so writes that
// nobody waits for are spaced by the size of the last one: a long history is
// written every few seconds at most while a reply streams, never once a
// second. A failed save keeps the change in memory and is retried on the
// write queue after 1, 2, 4, 8, 16 and then every 30 seconds until one
// succeeds.
//
// Callers may use the store from any thread. Each operation holds the state
// lock for its whole body, immediate save included; the io lock guards the
// written version and the act of writing. The state lock is always taken
// before the io lock.
//
// Owned through shared_ptr: a queued or waiting background save holds the
// store alive, so dropping the last reference loses no change the disk
// accepts. Queued saves do not outlive the process: call flush() at quit.
class ConversationStore : public std::enable_shared_from_this<ConversationStore>
{
public:
    using State = ConversationState;
    static constexpr qint64 currentSchemaVersion = ConversationState::currentSchemaVersion;
    static constexpr char fileName[] = "conversations.json";
    using Options = ConversationStoreOptions;

    // The document's maps keyed by ids: an entry missing from them was deleted.
    static const JSONPreservation::MapPatterns &preservedMaps();

    // Opens the store on folder (created when missing). Throws the folder's
    // PosixError, ConversationStoreError corruptStore or newerSchema (the file
    // is then left untouched), or the error of the save that an upgraded or
    // migrated file needs at once.
    static std::shared_ptr<ConversationStore> open(const QString &folder, const Options &options = {});
    // Opens the store on folder (created at once, throwing its PosixError)
    // and reads the file on the write queue, so that a long history does not
    // hold up the caller. Until loaded() finishes, reads answer as an empty
    // history and every change waits for the reading. When the file does not
    // read, it is set aside untouched as open() would refuse it: the store
    // then keeps this run's chats in a private temporary folder (in memory
    // when not even that can be had) and loaded() fails with the reason.
    static std::shared_ptr<ConversationStore> openInBackground(const QString &folder, const Options &options = {});
    // A store on a new private folder "corvel-chat-…" of the per-user
    // temporary base, for when the history cannot be opened; its file is
    // owner-only. Stops the process when even that cannot be opened.
    static std::shared_ptr<ConversationStore> nonThrowingTemporary(Clock *clock = nullptr);
    // The same store, throwing when its folder cannot be had.
    static std::shared_ptr<ConversationStore> temporary(Clock *clock = nullptr);
    // An empty store that writes nowhere, for when not even a temporary
    // folder can be had: every save succeeds and nothing outlives the process.
    static std::shared_ptr<ConversationStore> inMemory(Clock *clock = nullptr);
    bool isInMemory() const;

    ~ConversationStore();
    ConversationStore(const ConversationStore &) = delete;
    ConversationStore &operator=(const ConversationStore &) = delete;

    // The folder written to; another one once a failed reading in the
    // background put the store on a temporary folder.
    QString directory() const;

    // ---- Reading in the background ----

    // Whether the file is still being read.
    bool isLoading() const;
    // Whether this store was opened by openInBackground: it stays so after
    // the reading ended, so that a reader can take the history in exactly
    // once (through loaded()) however early or late it asks.
    bool readsInBackground() const { return m_readsInBackground; }
    // Finishes once the file is read; fails with the reason it did not read.
    QFuture<void> loaded() const { return m_loaded; }
    // Blocks until the file is read (or failed to).
    void waitUntilLoaded() const;
    // Ends a reading in the background that still waits, as one of a pipe
    // whose writer has not come or not finished may wait for good: the quit
    // must not wait for it. The file is left as it is; the store keeps
    // whatever this run changes in memory only, and loaded() fails.
    // Nothing once the reading is over, nor to a reading that gets to its
    // end all the same (a regular file's is never cut short).
    void stopReading();
    // Whether stopReading() ended the reading: what was read is nothing to
    // act on, not even as an empty history.
    bool readingStopped() const;
    QString filePath() const;

    // ---- Saving ----

    // Writes now, on the calling thread, when something is unsaved.
    void flush();
    // Queues a background save at once when something is unsaved.
    void flushInBackground();
    // Queues a background save at once, whatever the state.
    void retryBackgroundSave();
    // Blocks up to timeoutSeconds (real time) until nothing is unsaved.
    bool waitUntilPersisted(double timeoutSeconds);
    ConversationSaveStatus saveStatus() const;
    // Installs the single observer, which at once receives the current status.
    // Called on the write queue, without any store lock held.
    void observeSaveStatus(std::function<void(const ConversationSaveStatus &)> callback);

    // Diagnostics: immediate saves that produced their bytes, and background
    // saves that ended without error.
    int callerThreadEncodes() const;
    int backgroundEncodes() const;
    // Diagnostics: bytes written to the file since the store was opened.
    qint64 bytesWritten() const;
    // Diagnostics: walks through every chat to list some of them (a
    // project's, the pinned ones, all by project).
    int threadListings() const;

    // ---- Changes written on the write queue ----
    //
    // The same changes as newThread(), setActiveThread() and setDraft() with
    // an empty text, made in memory at once; the write runs on the write
    // queue, so the calling thread never waits for the disk, and the returned
    // future finishes once the change is on disk. A failed write ends the
    // future with its error and is handled as a failed immediate save: the
    // change stays in memory and the background retry takes over. A change
    // refused before any write (an unknown thread) fails the future the same way.
    QFuture<ChatThread> newThreadQueued(const QString &projectID, const std::optional<QString> &title = std::nullopt);
    QFuture<void> setActiveThreadQueued(const Uuid &id);
    QFuture<void> clearDraftQueued(const Uuid &threadID);
    // As setThreadSession(); an unknown thread is refused at once, with
    // ConversationStoreError UnknownThread thrown here.
    QFuture<void> setThreadSessionQueued(const Uuid &id, const std::optional<QString> &sessionId,
                                         const std::optional<QString> &root);
    // As removeThread(); when the write fails, the thread, its draft, its
    // receipt marks and its place as the project's active chat come back
    // (unless something took them meanwhile) before the future fails.
    QFuture<void> removeThreadQueued(const Uuid &id);
    // Writes whatever is unsaved on the write queue; finishes once it is on
    // disk, at once when nothing is unsaved.
    QFuture<void> flushQueued();

    // Returns once the write queue has run everything queued so far,
    // including work that this queued work queued in turn.
    void waitForWriteQueue();

    // ---- Threads ----

    // A new thread of the project, made the project's active one. Without a
    // title it is "Main" for the project's first thread and "Chat <n+1>" after
    // n threads.
    ChatThread newThread(const QString &projectID, const std::optional<QString> &title = std::nullopt);
    // Newest first (by updatedAt).
    QList<ChatThread> threads(const QString &projectID) const;
    QList<ChatThread> pinnedThreads() const;
    // Each project's chats as threads(projectID) orders them, by project id,
    // in one pass and without copying a message.
    QHash<QString, QList<ChatThreadHead>> threadHeadsByProject() const;
    // Each project's chats as threads(projectID) lists them, by project id, in
    // one pass: asking project by project walks every chat once per project.
    QHash<QString, QList<ChatThread>> threadsByProject() const;
    std::optional<ChatThread> thread(const Uuid &id) const;
    // Removes the thread with its draft and receipt marks; a failed save puts
    // everything back before the error is thrown.
    void removeThread(const Uuid &id);
    std::optional<ChatThread> threadWithSession(const QString &sessionId) const;
    QSet<QString> boundSessionIDs() const;
    // Only when the remembered thread still exists; never creates one. Waits
    // for a reading in the background: callers make a thread when none is.
    std::optional<Uuid> activeThreadID(const QString &projectID) const;
    void setActiveThread(const Uuid &id);
    void setPinned(const Uuid &id, bool pinned);
    // Trims white space; an empty title fails with invalidTitle.
    void setThreadTitle(const Uuid &id, const QString &title);
    // Binds the thread to the session, unbinding every other thread bound to it.
    void setThreadSession(const Uuid &id, const std::optional<QString> &sessionId, const std::optional<QString> &root);
    // Unbinds every thread bound to the session; returns their ids.
    QList<Uuid> clearThreadSession(const QString &sessionId);
    void setReportedPlanSteps(const QList<StoredPlanStep> &steps, const Uuid &threadID);
    void setThreadApprovalMode(const Uuid &id, const std::optional<QString> &mode);
    void setThreadReasoningEffort(const Uuid &id, const std::optional<QString> &effort);
    std::optional<QString> preferredModel(const QString &projectID) const;
    void setPreferredModel(const QString &projectID, const std::optional<QString> &modelID);
    std::optional<QString> projectApprovalMode(const QString &projectID) const;
    void setProjectApprovalMode(const QString &projectID, const std::optional<QString> &mode);
    std::optional<QString> projectReasoningEffort(const QString &projectID) const;
    void setProjectReasoningEffort(const QString &projectID, const std::optional<QString> &effort);

    // ---- Messages, drafts and receipts ----

    // Appends to the project's active thread, made when the project has none.
    ChatMessage appendToProject(const QString &projectID, ChatMessage::Role role, const QString &text,
                                const std::optional<QString> &author = std::nullopt);
    ChatMessage appendToThread(const Uuid &threadID, ChatMessage::Role role, const QString &text,
                               const std::optional<QString> &author = std::nullopt);
    // Takes a message back; restores titleBeforeAppend when the append gave
    // the thread its title and nothing renamed it since.
    void withdrawMessage(const Uuid &threadID, const Uuid &messageID, const std::optional<QString> &titleBeforeAppend);
    // The messages of the project's active thread; never creates one.
    QList<ChatMessage> messages(const QString &projectID) const;
    // Replaces a message's whole text with a debounced save. indexHint is the
    // message's position when the caller knows it.
    void setMessageText(const Uuid &threadID, const Uuid &messageID, const QString &text,
                        std::optional<qsizetype> indexHint = std::nullopt);
    // Grows a streamed message in place, with a debounced save: keeps the
    // first `kept` units of its text and appends `added`. Changes nothing and
    // returns false when the stored text is not expectedSize units long
    // (something else replaced it); the caller then sets the whole text.
    bool spliceMessageText(const Uuid &threadID, const Uuid &messageID, qsizetype expectedSize, qsizetype kept,
                           const QString &added, std::optional<qsizetype> indexHint = std::nullopt);
    // A message's text; none when the thread or message is gone.
    std::optional<MessageText> messageText(const Uuid &threadID, const Uuid &messageID,
                                       std::optional<qsizetype> indexHint = std::nullopt) const;
    std::optional<qsizetype> messageIndex(const Uuid &threadID, const Uuid &messageID) const;
    void setTurnSteps(const Uuid &threadID, const Uuid &messageID, const QList<TurnStep> &steps,
                      std::optional<qint64> durationMs);
    QString draft(const Uuid &threadID) const;
    // An empty text removes the draft. Debounced.
    void setDraft(const Uuid &threadID, const QString &text);
    void recordMCPReceiptMessage(const Uuid &messageID);
    QSet<Uuid> mcpReceiptMessageIDs() const;

    // ---- Secret values in the history ----

    // The chats whose stored texts hold any of the values, sorted by title
    // (by code point). Changes nothing.
    QList<SecretScanRow> scanForSecretValues(const QList<NamedSecret> &secrets) const;
    // Replaces every value in every stored text by its secret's reference and
    // saves on the calling thread, also with writeOnQueue (call it on a
    // thread of its own). Returns the texts changed, by kind. When the save
    // fails, nothing stays redacted in memory and the error is thrown.
    StoredSecretCounts redactSecretValues(const QList<NamedSecret> &secrets);

    // Whether a title is one the store gave (and may replace from the first
    // request): "Main", or "Chat " and a 64-bit decimal integer.
    static bool isAutomaticTitle(const QString &title);

private:
    ConversationStore(QString directory, const Options &options);

    // The document read from "conversations.json".
    struct ReadDocument
    {
        State state;
        std::shared_ptr<const Json> unknown;
        // It must be written at once (migrated or upgraded).
        bool mustSave = false;
        // The file's document, read whole: large for a long history, it is
        // freed when it suits the reader.
        std::shared_ptr<Json> parsed;
    };
    // stopFd, when not -1, ends a wait for a pipe's bytes once it reads.
    ReadDocument readFile(int stopFd = -1) const;
    void loadInBackground();
    static bool migrate(State &state);
    // The state lock, once the file is read: every change takes it this way,
    // and so do the reads that callers use to decide a change (whether a
    // project has an active thread, which sessions are bound, the secret scan).
    std::unique_lock<std::mutex> lockForChange() const;
    // `encoding` receives the number of the fragment caches' encoding when
    // the bytes are exactly that encoding's document, else 0.
    QByteArray encode(const State &state, const Json &unknown, quint64 *encoding = nullptr) const;
    // Writes the document; a document of `encoding` becomes the caches' source.
    void writeBytes(const QByteArray &bytes, quint64 encoding = 0);

    // The file as an encoding of ours left it: its identity, to tell it is
    // still that document, and the encoding's number.
    struct CommittedFile
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        quint64 encoding = 0;

        bool sameFile(const CommittedFile &other) const;
    };
    // The identity of a regular file; size -1 for anything else.
    static CommittedFile identityOf(const struct stat &info);
    static CommittedFile identityOf(const QString &path);
    void commitFile(const CommittedFile &file) const;
    // The file of the last committed encoding, open while it is still that
    // document (its identity in `opened`); closed otherwise.
    conversation_detail::CommittedDocument openCommittedDocument(CommittedFile *opened) const;
    // Whether the file open as `document` is still `file`.
    static bool stillCommitted(const conversation_detail::CommittedDocument &document, const CommittedFile &file);

    // The immediate save: now on this thread, or on the write queue with writeOnQueue.
    void saveLocked();
    // The immediate save on this thread, whatever the store's mode.
    void saveNowLocked();
    // With writeOnQueue: a write as soon as the spacing allows.
    void requestQueuedWriteLocked();
    // Seconds until the spacing after the last write has passed (0 when it has).
    double untilWriteSpacedLocked() const;
    void scheduleBackgroundSaveLocked(double seconds);
    void checkWritableLocked();
    void notifySaveStatusLocked();
    void debouncedSaveLocked();
    ConversationSaveStatus statusLocked() const;
    bool hasUnsavedChangesLocked() const;
    // A write now, outside the schedule (a flush, a retry asked for).
    void backgroundSave();
    // The write the schedule set: the only one that clears
    // m_backgroundSaveScheduled, so that one scheduled write is pending at most.
    void scheduledSave();
    // The write a change asked for with writeOnQueue.
    void queuedChangeSave();
    // The write of backgroundSave() and queuedChangeSave(), with its bookkeeping.
    void saveAndRecord();
    // Copies the document under the state lock, then encodes and writes it
    // holding only the io lock; a newer document on disk is never replaced.
    // Returns the failure, if any.
    std::exception_ptr writeCurrentDocument();
    // The write of a change made with the immediate save deferred: at least
    // `wanted` on disk, or the error.
    void queuedSave(quint64 wanted);
    // The version a queued write must bring to disk, counted as queued; none
    // when nothing is unsaved.
    std::optional<quint64> queueWriteOfUnsaved();
    QFuture<void> writeOnQueue();
    // As writeOnQueue, and the future then holds result: settled by the
    // write itself, with no continuation attached while it may be ending.
    template<typename R>
    QFuture<R> writeOnQueueThen(R result);
    void submitToWriteQueue(std::function<void()> job);

    // What a removal took away, to put back when its write fails.
    struct RemovedThread
    {
        ChatThread thread;
        std::optional<ChatDraft> draft;
        QList<QString> receiptIDs;
        // The project's active chat was the removed one; what the removal
        // left in its place (none when it left no entry).
        bool wasActive = false;
        std::optional<QString> activeAfter;
        // The older version's records the chat was migrated from, by project.
        QList<std::pair<QString, Conversation>> migratedFrom;
    };
    RemovedThread removeThreadLocked(const Uuid &id);
    void putBackLocked(const RemovedThread &removed);
    // The write of a removal; a failed one puts the thread back.
    QFuture<void> writeRemovalOnQueue(RemovedThread removed, quint64 wanted);

    ChatThread &threadLocked(const Uuid &id);
    ChatThread activeThreadLocked(const QString &projectID);
    QList<ChatThread> sortedNewestFirst(QList<ChatThread> threads) const;
    void nameFromFirstRequest(ChatThread &thread, ChatMessage::Role role, const QString &text) const;
    void pruneMCPReceiptIDsLocked();
    ChatMessage appendLocked(ChatThread &thread, ChatMessage::Role role, const QString &text,
                             const std::optional<QString> &author);
    Date now() const { return m_clock->now(); }

    // Changes only while loading, under both locks, before anything is written.
    QString m_directory;
    Clock *m_clock;
    std::optional<unsigned> m_fileMode;
    // Guards m_directory and m_fileMode; taken alone, never around another lock.
    mutable std::mutex m_directoryLock;

    mutable std::mutex m_lock; // the state lock
    State m_state;
    // The file's keys this version does not know, as read at opening; shared
    // with the background save's snapshot.
    std::shared_ptr<const Json> m_preservedUnknown;
    quint64 m_stateVersion = 0;

    // Taken by whoever writes the file, around the write and its fsync. Nothing
    // else waits for it: the written version is read without it, so a look at
    // the save status never waits for a write of the whole history.
    mutable std::mutex m_ioLock;
    // Changed only under the io lock.
    std::atomic<quint64> m_writtenVersion{ 0 };
    std::atomic<qint64> m_bytesWritten{ 0 };
    // The size of the last write, and when the last write began (monotonic,
    // state lock): the spacing of writes nobody waits for.
    std::atomic<qint64> m_lastWriteBytes{ 0 };
    std::optional<std::chrono::steady_clock::time_point> m_lastWriteStarted;
    const bool m_writeOnQueue;
    // A queued change's write is on the write queue and has not begun.
    bool m_queuedChangeSaveWaiting = false;

    bool m_backgroundSaveScheduled = false;
    std::optional<QString> m_backgroundSaveError;
    int m_backgroundRetryAttempt = 0;
    std::function<void(const ConversationSaveStatus &)> m_saveStatusObserver;
    std::optional<std::chrono::steady_clock::time_point> m_lastWritableCheck;
    int m_callerThreadEncodes = 0;
    int m_backgroundEncodes = 0;
    mutable int m_threadListings = 0;
    // Set once the opening succeeded; a store whose opening failed never
    // writes from its queue.
    bool m_opened = false;
    // The file is being read on the write queue.
    bool m_loading = false;
    // Set before the store is shared, never changed after.
    bool m_readsInBackground = false;
    // Woken to end the reading in the background; set before the store is
    // shared.
    std::unique_ptr<WakePipe> m_readStop;
    bool m_readingStopped = false;
    mutable std::condition_variable m_loadedCondition;
    QFuture<void> m_loaded;

    std::unique_ptr<conversation_detail::EncodingCaches> m_caches;
    mutable std::mutex m_committedLock;
    mutable CommittedFile m_committed;
    std::unique_ptr<SerialExecutor> m_writeQueue;
    std::atomic<quint64> m_queuedJobs{ 0 };
    // The processor of the thread that last changed the history; the write
    // queue's jobs run elsewhere.
    mutable std::atomic<int> m_changerProcessor{ -1 };
};

} // namespace corvel
