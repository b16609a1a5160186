#include "core/conversation/ConversationStore.h"

#include "core/conversation/ConversationEncoder.h"
#include "core/process/UniqueFd.h"
#include "core/process/WakePipe.h"
#include "core/store/RecordStoreCore.h"
#include "core/util/AwayFromProcessor.h"
#include "core/util/Files.h"
#include "core/util/Log.h"
#include "core/util/PrivateTemp.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPromise>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <malloc.h>
#include <cmath>
#include <thread>
#include <unistd.h>

namespace corvel {

using namespace conversation_detail;

namespace {

// The store whose write queue the current thread serves, if any.
thread_local const ConversationStore *t_queueOwner = nullptr;
// Set while this thread runs an operation whose immediate save is to be
// written on the write queue instead (the *Queued operations).
thread_local bool t_deferImmediateSave = false;

// What a job of the write queue runs under: the store it serves, and a
// place away from the processor of the thread that last changed the history
// (most often the window's main thread, which would otherwise wait behind a
// whole-history write for its next frame).
class WriteQueueJob
{
public:
    WriteQueueJob(const ConversationStore *store, int changerProcessor) : m_away(changerProcessor)
    {
        t_queueOwner = store;
    }

private:
    AwayFromProcessor m_away;
};

struct DeferredImmediateSave
{
    DeferredImmediateSave() { t_deferImmediateSave = true; }
    ~DeferredImmediateSave() { t_deferImmediateSave = false; }
    DeferredImmediateSave(const DeferredImmediateSave &) = delete;
    DeferredImmediateSave &operator=(const DeferredImmediateSave &) = delete;
};

template<typename T>
QFuture<T> failedFuture(std::exception_ptr error)
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(error);
    promise.finish();
    return future;
}

QString describeCurrentException()
{
    try {
        throw;
    } catch (const Error &e) {
        return e.description().isEmpty() ? QString::fromUtf8(e.what()) : e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString describeException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return describeCurrentException();
    }
}

Clock::Duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

// Every save writes the whole history. Saves that nobody waits for (streamed
// text, a reply's rows, to-do updates) are spaced by the size of the last
// write, at writeSpacingBytesPerSecond and at most maxWriteSpacingSeconds
// apart: a reply over a 16 MB history is written every 8 seconds instead of
// every second, and the text received stays at most that far behind on
// disk. A history under spacedWriteBytes is written as soon as it changes.
constexpr qint64 spacedWriteBytes = 1 << 20;
constexpr double writeSpacingBytesPerSecond = 2.0 * (1 << 20);
constexpr double maxWriteSpacingSeconds = 10.0;

// Under this, a history is read faster than threads to share it are started.
constexpr qsizetype partedReadBytes = 1 << 20;

// A save killed between writing its temporary copy and renaming it over the
// file (a crash, a power cut) leaves that whole copy of the history beside
// the file, where nothing would ever take it away: crash after crash they
// fill the disk, and each keeps every secret value that a later redaction
// takes out of the history. One process at a time owns the data folder, so
// at opening every such copy is a dead write's.
void removeCutShortWrites(const QString &folder)
{
    const QString prefix = QLatin1Char('.') + QLatin1String(ConversationStore::fileName) + QLatin1Char('.');
    const QString suffix = QStringLiteral(".tmp");
    const QStringList names =
            QDir(folder).entryList({ prefix + QLatin1Char('*') + suffix }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // Only the names the atomic writer gives: a UUID between the two.
        const QString middle = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (!Uuid::parse(middle))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            qCWarning(Log::store()) << "removed the copy an interrupted save left:" << name;
        else
            qCWarning(Log::store()) << "cannot remove the copy an interrupted save left:" << name << ::strerror(errno);
    }
}

// A pipe's bytes up to its end, which its writer gives by closing it. Until
// a writer comes, and while it writes, this waits; stopFd (ignored when -1)
// ends the wait once it reads.
QByteArray readPipe(int descriptor, const QString &path, int stopFd)
{
    const UniqueFd fd(descriptor);
    QByteArray out;
    char buffer[65536];
    for (;;) {
        pollfd watched[2] = { { fd.get(), POLLIN, 0 }, { stopFd, POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno, QStringLiteral("poll ") + path);
        }
        if (watched[1].revents != 0)
            throw PosixError(ECANCELED, QStringLiteral("read ") + path + QStringLiteral(" (stopped)"));
        if (watched[0].revents == 0)
            continue;
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw PosixError(errno, QStringLiteral("read ") + path);
        }
        // The writer's close. Before a first writer came, a pipe opened
        // without waiting would read as ended too, but poll() does not
        // report it readable until then.
        if (n == 0)
            return out;
        out.append(buffer, n);
    }
}

// The history's bytes: a file's, or a pipe's, which a writer fills and
// ends (the read waits for it, see readPipe). A device, reached through a
// link, has no end to read to and is unreadable, as a folder is.
std::optional<QByteArray> readHistoryIfPresent(const QString &path, int stopFd)
{
    const QByteArray native = QFile::encodeName(path);
    const auto readable = [](const struct stat &st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); };
    const auto refused = [&] { return PosixError(EINVAL, QStringLiteral("read ") + path + QStringLiteral(" (not a file)")); };
    // Looked at before it is opened: opening a device may already do something.
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && !readable(st))
        throw refused();
    // Opened without waiting: a pipe's opening would wait for a writer
    // where nothing could end the wait.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + path);
    if (::fstat(fd, &st) != 0 || !readable(st)) {
        ::close(fd);
        throw refused();
    }
    if (S_ISFIFO(st.st_mode))
        return readPipe(fd, path, stopFd);
    return files::readOpenedFile(fd, path, false);
}

double writeSpacingSeconds(qint64 lastWriteBytes)
{
    if (lastWriteBytes < spacedWriteBytes)
        return 0;
    return std::min(maxWriteSpacingSeconds, double(lastWriteBytes) / writeSpacingBytesPerSecond);
}

} // namespace

const JSONPreservation::MapPatterns &ConversationStore::preservedMaps()
{
    static const JSONPreservation::MapPatterns maps{ "conversations", "modelPreferences", "threads", "activeThreadID",
                                                     "projectApprovalModes", "projectReasoningEfforts", "drafts" };
    return maps;
}

ConversationStore::ConversationStore(QString directory, const Options &options)
    : m_directory(QDir::cleanPath(directory)),
      m_clock(options.clock ? options.clock : &Clock::system()),
      m_fileMode(options.fileMode),
      m_preservedUnknown(std::make_shared<const Json>(Json::object())),
      m_writeOnQueue(options.writeOnQueue),
      m_caches(std::make_unique<EncodingCaches>()),
      m_writeQueue(std::make_unique<SerialExecutor>())
{
}

ConversationStore::~ConversationStore()
{
    if (t_queueOwner == this) {
        // The last reference went with a job of our own write queue, whose
        // thread cannot wait for itself to finish: let another thread wait.
        std::thread([queue = std::move(m_writeQueue)]() mutable { queue.reset(); }).detach();
    }
}

std::shared_ptr<ConversationStore> ConversationStore::open(const QString &folder, const Options &options)
{
    std::shared_ptr<ConversationStore> store(new ConversationStore(folder, options));
    files::makeDirectories(store->m_directory);
    ReadDocument read = store->readFile();
    std::lock_guard lock(store->m_lock);
    store->m_state = std::move(read.state);
    store->m_preservedUnknown = std::move(read.unknown);
    if (read.mustSave)
        store->saveNowLocked();
    store->m_opened = true;
    store->m_loaded = QtFuture::makeReadyFuture();
    return store;
}

std::shared_ptr<ConversationStore> ConversationStore::openInBackground(const QString &folder, const Options &options)
{
    std::shared_ptr<ConversationStore> store(new ConversationStore(folder, options));
    files::makeDirectories(store->m_directory);
    store->m_loading = true;
    store->m_readsInBackground = true;
    try {
        store->m_readStop = std::make_unique<WakePipe>();
    } catch (const PosixError &error) {
        // Read all the same; only the quit's stop then waits for the reading.
        qCWarning(Log::store()) << "the history's reading cannot be stopped:" << error.description();
    }
    ++store->m_queuedJobs;
    // The queue's job holds the store alive until the reading is over.
    store->m_changerProcessor = AwayFromProcessor::current();
    store->m_loaded = store->m_writeQueue->submit([self = store] {
        const WriteQueueJob running(self.get(), self->m_changerProcessor);
        self->loadInBackground();
    });
    return store;
}

void ConversationStore::loadInBackground()
{
    std::exception_ptr failure;
    ReadDocument read;
    try {
        read = readFile(m_readStop ? m_readStop->readFd() : -1);
    } catch (...) {
        failure = std::current_exception();
    }

    std::unique_lock lock(m_lock);
    // A reading that got to its end before the stop reached it (a regular
    // file is never cut short) is whole: it is taken in and saved over as
    // any other, so changes made while it ran still reach the file.
    if (m_readingStopped && !failure)
        m_readingStopped = false;
    if (m_readingStopped) {
        // Whatever was read by then is dropped, and nothing is written
        // anywhere: the file stays for the next launch, and this run is
        // ending.
        read = ReadDocument();
        failure = std::make_exception_ptr(
                PosixError(ECANCELED, QStringLiteral("read ") + filePath() + QStringLiteral(" (stopped)")));
        qCInfo(Log::store()) << "conversation history reading stopped";
        std::lock_guard io(m_ioLock);
        std::lock_guard directory(m_directoryLock);
        m_directory.clear();
    } else if (failure) {
        qCWarning(Log::store()) << "conversation history not read:" << describeException(failure);
        // The file stays as it is for the next launch; this run's chats go
        // where open()'s callers would put them.
        QString fallback;
        try {
            fallback = PrivateTemp::makeFolder(QStringLiteral("corvel-chat-"));
        } catch (...) {
            qCWarning(Log::store()) << "no temporary conversation store:" << describeCurrentException();
        }
        std::lock_guard io(m_ioLock);
        std::lock_guard directory(m_directoryLock);
        m_directory = fallback;
        m_fileMode = 0600;
    } else {
        // Changes wait for the reading, so the state is still the empty one.
        m_state = std::move(read.state);
        m_preservedUnknown = std::move(read.unknown);
    }
    m_loading = false;
    m_opened = true;
    m_loadedCondition.notify_all();
    // The file's document is freed, and the allocator handed back the pages
    // it held (it keeps them otherwise, and a long history would stay
    // resident twice over for the whole run), in a job of its own after
    // this one: the window takes the history in meanwhile.
    m_writeQueue->submit([parsed = std::move(read.parsed)]() mutable {
        parsed.reset();
        ::malloc_trim(0);
    });
    if (failure)
        std::rethrow_exception(failure);
    if (read.mustSave) {
        try {
            saveNowLocked();
        } catch (...) {
            // Kept in memory; the background retry writes it.
        }
    }
}

void ConversationStore::stopReading()
{
    std::lock_guard lock(m_lock);
    if (!m_loading || !m_readStop || m_readingStopped)
        return;
    m_readingStopped = true;
    m_readStop->wake();
}

bool ConversationStore::readingStopped() const
{
    std::lock_guard lock(m_lock);
    return m_readingStopped;
}

bool ConversationStore::isLoading() const
{
    std::lock_guard lock(m_lock);
    return m_loading;
}

void ConversationStore::waitUntilLoaded() const
{
    (void)lockForChange();
}

std::unique_lock<std::mutex> ConversationStore::lockForChange() const
{
    m_changerProcessor = AwayFromProcessor::current();
    std::unique_lock lock(m_lock);
    if (m_loading) {
        // The write queue reads the file and would never finish waiting for itself.
        Q_ASSERT(t_queueOwner != this);
        m_loadedCondition.wait(lock, [this] { return !m_loading; });
    }
    return lock;
}

QString ConversationStore::directory() const
{
    std::lock_guard lock(m_directoryLock);
    return m_directory;
}

bool ConversationStore::isInMemory() const
{
    std::lock_guard lock(m_directoryLock);
    return m_directory.isEmpty();
}

std::shared_ptr<ConversationStore> ConversationStore::temporary(Clock *clock)
{
    const QString folder = PrivateTemp::makeFolder(QStringLiteral("corvel-chat-"));
    return open(folder, Options{ clock, 0600 });
}

std::shared_ptr<ConversationStore> ConversationStore::inMemory(Clock *clock)
{
    std::shared_ptr<ConversationStore> store(new ConversationStore(QString(), Options{ clock, std::nullopt }));
    store->m_opened = true;
    store->m_loaded = QtFuture::makeReadyFuture();
    return store;
}

std::shared_ptr<ConversationStore> ConversationStore::nonThrowingTemporary(Clock *clock)
{
    try {
        return temporary(clock);
    } catch (...) {
        qFatal("Cannot create temporary conversation store: %s", qPrintable(describeCurrentException()));
    }
    return nullptr;
}

QString ConversationStore::filePath() const
{
    std::lock_guard lock(m_directoryLock);
    return m_directory + QLatin1Char('/') + QLatin1String(fileName);
}

// ---- The file ----

ConversationStore::ReadDocument ConversationStore::readFile(int stopFd) const
{
    ReadDocument read;
    read.unknown = m_preservedUnknown;
    const QString path = filePath();
    removeCutShortWrites(directory());
    const CommittedFile before = identityOf(path);
    // No file: nothing written until the first change.
    std::optional<QByteArray> present;
    try {
        present = readHistoryIfPresent(path, stopFd);
    } catch (const PosixError &) {
        if (!files::exists(path))
            return read;
        throw ConversationStoreError::corruptStore(path);
    }
    if (!present)
        return read;
    QByteArray bytes = std::move(*present);
    // A long history's chats are read on a few processors at once, those
    // the window's making and Qt's loader thread leave free at launch. This
    // thread is kept off the window's processor now: counted for the process.
    const int workers =
            bytes.size() < partedReadBytes ? 1 : std::clamp(AwayFromProcessor::processProcessors() - 2, 1, 4);
    std::optional<conversation_detail::DecodedDocument> parted =
            conversation_detail::decodeInParts(std::string_view(bytes.constData(), size_t(bytes.size())), workers);
    std::optional<Json> raw =
            parted ? std::optional<Json>(std::move(parted->document)) : JSONPreservation::rawDocument(bytes);
    if (!raw)
        throw ConversationStoreError::corruptStore(path);

    // A newer version may have changed the records too: say so rather than
    // calling its file unreadable.
    if (auto v = raw->find("schemaVersion"); v != raw->end()) {
        if (const auto newer = newerSchemaVersion(*v, currentSchemaVersion))
            throw ConversationStoreError::newerSchema(*newer, currentSchemaVersion);
    }
    // Where the messages lie, so that the first save can copy those it finds
    // unchanged; the bytes themselves are read again then, not kept.
    const MessagePlaces places = findMessagePlaces(bytes);
    const qsizetype readSize = std::exchange(bytes, QByteArray()).size();
    try {
        read.state = parted ? std::move(parted->state) : State::decode(*raw);
        parted.reset();
    } catch (const DecodingError &e) {
        qCWarning(Log::store()) << "conversations.json does not read:" << e.description();
        throw ConversationStoreError::corruptStore(path);
    }

    try {
        // Keys this version does not know are found outside the message
        // lists only (a message is written whole from its record), so the
        // document without any messages tells them as well as the whole one.
        if (const auto typed = JSONPreservation::rawDocument(encodeOutline(read.state))) {
            Json unknown = JSONPreservation::unknownOnly(*typed, *raw, preservedMaps());
            if (!unknown.empty())
                read.unknown = std::make_shared<const Json>(std::move(unknown));
        }
    } catch (const std::exception &e) {
        // Not fatal: the unknown keys are then lost at the next save.
        qCWarning(Log::store()) << "cannot keep the unknown keys of conversations.json:" << e.what();
    }
    read.parsed = std::make_shared<Json>(std::move(*raw));
    raw.reset();

    // The file becomes the first save's source when it is still the one read.
    CommittedFile file = identityOf(path);
    if (file.sameFile(before) && file.size == readSize) {
        std::lock_guard lock(m_caches->lock);
        file.encoding = ++m_caches->encodings;
        const auto seed = [&](MessageFragmentCache &cache, const auto &records,
                              const QHash<QString, std::vector<MessagePlaces::Place>> &placed) {
            for (auto it = records.cbegin(); it != records.cend(); ++it) {
                if (const auto found = placed.constFind(it.key()); found != placed.cend())
                    cache.seed(file.encoding, it.value().id.text(), it.value().messages, *found);
            }
        };
        seed(m_caches->threadMessages, read.state.threads, places.threads);
        seed(m_caches->legacyMessages, read.state.conversations, places.conversations);
        commitFile(file);
    }

    const bool migrated = migrate(read.state);
    bool upgraded = false;
    if (read.state.schemaVersion < currentSchemaVersion) {
        read.state.schemaVersion = currentSchemaVersion;
        upgraded = true;
    }
    read.mustSave = migrated || upgraded;
    return read;
}

bool ConversationStore::migrate(State &state)
{
    if (!state.threads.isEmpty() || state.conversations.isEmpty())
        return false;
    for (auto it = state.conversations.cbegin(); it != state.conversations.cend(); ++it) {
        const Conversation &c = it.value();
        ChatThread thread;
        thread.id = c.id;
        thread.projectID = it.key(); // the map's key names the project, whatever the record says
        thread.title = QStringLiteral("Main");
        thread.messages = c.messages;
        thread.createdAt = c.createdAt;
        thread.updatedAt = c.createdAt;
        thread.pinned = false;
        state.threads.insert(c.id.text(), thread);
        state.activeThreadID.insert(it.key(), c.id.text());
    }
    return true;
}

QByteArray ConversationStore::encode(const State &state, const Json &unknown, quint64 *encoding) const
{
    quint64 number = 0;
    QByteArray bytes;
    {
        // Open for this encoding only, which reads what it copies from it.
        CommittedFile opened;
        const CommittedDocument committed = openCommittedDocument(&opened);
        bytes = encodeState(state, m_caches.get(), &committed, &number);
        // Written to in place while the encoding read it: what it copied may
        // be anything, so it is all encoded again.
        if (committed.isOpen() && !stillCommitted(committed, opened))
            bytes = encodeState(state, m_caches.get(), nullptr, &number);
    }
    if (encoding)
        *encoding = unknown.empty() ? number : 0;
    if (unknown.empty())
        return bytes;
    const auto typed = JSONPreservation::rawDocument(bytes);
    if (!typed)
        throw ConversationStoreError::corruptStore(QStringLiteral("state encoding is not a JSON object"));
    return QByteArray::fromStdString(json::encodeSorted(JSONPreservation::merged(*typed, unknown, preservedMaps())));
}

void ConversationStore::writeBytes(const QByteArray &bytes, quint64 encoding)
{
    if (isInMemory())
        return;
    files::AtomicWriteOptions options;
    options.mode = m_fileMode;
    // A store folder that went away is a failed save, not one to recreate.
    options.createParents = false;
    const QString path = filePath();
    // Whatever the file held is gone: until it is known to hold this
    // encoding's document, nothing is copied from it.
    commitFile(CommittedFile());
    files::writeAtomically(path, bytes, options);
    m_bytesWritten += bytes.size();
    m_lastWriteBytes = bytes.size();
    if (encoding == 0)
        return;
    CommittedFile written = identityOf(path);
    if (written.size != bytes.size())
        return;
    written.encoding = encoding;
    commitFile(written);
}

bool ConversationStore::CommittedFile::sameFile(const CommittedFile &other) const
{
    return size >= 0 && device == other.device && inode == other.inode && size == other.size
        && modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
}

ConversationStore::CommittedFile ConversationStore::identityOf(const struct stat &info)
{
    CommittedFile file;
    if (!S_ISREG(info.st_mode))
        return file;
    file.device = quint64(info.st_dev);
    file.inode = quint64(info.st_ino);
    file.size = qint64(info.st_size);
    file.modifiedSeconds = qint64(info.st_mtim.tv_sec);
    file.modifiedNanoseconds = qint64(info.st_mtim.tv_nsec);
    return file;
}

ConversationStore::CommittedFile ConversationStore::identityOf(const QString &path)
{
    // Looked at, never opened: the path may be a pipe that a reader must not touch.
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return CommittedFile();
    return identityOf(info);
}

void ConversationStore::commitFile(const CommittedFile &file) const
{
    std::lock_guard lock(m_committedLock);
    m_committed = file;
}

CommittedDocument ConversationStore::openCommittedDocument(CommittedFile *opened) const
{
    CommittedFile expected;
    {
        std::lock_guard lock(m_committedLock);
        expected = m_committed;
    }
    if (expected.encoding == 0 || expected.size <= 0 || isInMemory())
        return {};
    // Without blocking: whatever is there now may not be a file at all.
    const int fd = ::open(QFile::encodeName(filePath()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    CommittedDocument document(fd, qsizetype(expected.size), expected.encoding);
    // Changed by anyone since (another program, an older copy put back):
    // its bytes may be anything, so none of them is used.
    if (!stillCommitted(document, expected))
        return {};
    *opened = expected;
    return document;
}

bool ConversationStore::stillCommitted(const CommittedDocument &document, const CommittedFile &file)
{
    struct stat info;
    return ::fstat(document.fd, &info) == 0 && identityOf(info).sameFile(file);
}

// ---- Saving ----

bool ConversationStore::hasUnsavedChangesLocked() const
{
    return m_writtenVersion < m_stateVersion;
}

ConversationSaveStatus ConversationStore::statusLocked() const
{
    ConversationSaveStatus status;
    status.pendingChanges = hasUnsavedChangesLocked();
    if (status.pendingChanges)
        status.errorDescription = m_backgroundSaveError;
    status.version = m_stateVersion;
    return status;
}

void ConversationStore::saveLocked()
{
    if (!m_writeOnQueue || t_deferImmediateSave) {
        saveNowLocked();
        return;
    }
    ++m_stateVersion;
    requestQueuedWriteLocked();
}

void ConversationStore::saveNowLocked()
{
    const quint64 version = ++m_stateVersion;
    if (t_deferImmediateSave)
        return; // the *Queued caller writes it on the write queue
    try {
        quint64 encoding = 0;
        const QByteArray bytes = encode(m_state, *m_preservedUnknown, &encoding);
        ++m_callerThreadEncodes;
        std::lock_guard io(m_ioLock);
        if (m_writtenVersion < version) {
            m_lastWriteStarted = m_clock->monotonic();
            writeBytes(bytes, encoding);
            m_writtenVersion = version;
        }
    } catch (...) {
        m_backgroundSaveError = describeCurrentException();
        qCWarning(Log::store()) << "saving conversations.json failed:" << *m_backgroundSaveError;
        scheduleBackgroundSaveLocked(1);
        notifySaveStatusLocked();
        throw;
    }
    if (!hasUnsavedChangesLocked()) {
        m_backgroundSaveError.reset();
        m_backgroundRetryAttempt = 0;
    }
    notifySaveStatusLocked();
}

double ConversationStore::untilWriteSpacedLocked() const
{
    if (!m_lastWriteStarted)
        return 0;
    const double spacing = writeSpacingSeconds(m_lastWriteBytes);
    const double since = std::chrono::duration<double>(m_clock->monotonic() - *m_lastWriteStarted).count();
    return std::max(0.0, spacing - since);
}

void ConversationStore::requestQueuedWriteLocked()
{
    if (const double wait = untilWriteSpacedLocked(); wait > 0) {
        // A save already waiting (a debounced one, a retry) takes this change too.
        scheduleBackgroundSaveLocked(wait);
        return;
    }
    if (m_queuedChangeSaveWaiting)
        return; // it copies the document when it begins, this change included
    m_queuedChangeSaveWaiting = true;
    auto self = shared_from_this();
    submitToWriteQueue([self] { self->queuedChangeSave(); });
}

void ConversationStore::scheduleBackgroundSaveLocked(double delaySeconds)
{
    if (m_backgroundSaveScheduled)
        return; // the queued save picks up the latest document when it runs
    m_backgroundSaveScheduled = true;
    auto self = shared_from_this();
    m_clock->schedule(seconds(delaySeconds), [self] { self->submitToWriteQueue([self] { self->scheduledSave(); }); });
}

void ConversationStore::checkWritableLocked()
{
    if (isInMemory())
        return;
    const auto now = m_clock->monotonic();
    if (m_lastWritableCheck && now - *m_lastWritableCheck < std::chrono::seconds(1))
        return;
    const QString folder = directory();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw PosixError(errno, QStringLiteral("write access to ") + folder);
    m_lastWritableCheck = now;
}

void ConversationStore::debouncedSaveLocked()
{
    ++m_stateVersion;
    scheduleBackgroundSaveLocked(std::max(1.0, untilWriteSpacedLocked()));
    checkWritableLocked();
}

void ConversationStore::notifySaveStatusLocked()
{
    if (!m_saveStatusObserver)
        return;
    submitToWriteQueue([observer = m_saveStatusObserver, status = statusLocked()] { observer(status); });
}

void ConversationStore::submitToWriteQueue(std::function<void()> job)
{
    ++m_queuedJobs;
    // Each job holds the store alive: when the last other reference goes
    // with a job of this queue, the jobs still waiting in it run after.
    m_writeQueue->submit([this, self = weak_from_this().lock(), job = std::move(job)] {
        const WriteQueueJob running(this, m_changerProcessor);
        job();
    });
}

std::exception_ptr ConversationStore::writeCurrentDocument()
{
    State snapshot;
    std::shared_ptr<const Json> unknown;
    quint64 version = 0;
    {
        std::lock_guard lock(m_lock);
        snapshot = m_state;
        unknown = m_preservedUnknown;
        version = m_stateVersion;
        // Changes made from here on wait out the spacing after this write.
        m_lastWriteStarted = m_clock->monotonic();
    }
    try {
        quint64 encoding = 0;
        const QByteArray bytes = encode(snapshot, *unknown, &encoding);
        std::lock_guard io(m_ioLock);
        // A newer document may already be on disk; an older one must never replace it.
        if (m_writtenVersion < version) {
            writeBytes(bytes, encoding);
            m_writtenVersion = version;
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void ConversationStore::backgroundSave()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_opened)
            return;
    }
    saveAndRecord();
}

void ConversationStore::scheduledSave()
{
    {
        std::lock_guard lock(m_lock);
        m_backgroundSaveScheduled = false;
        if (!m_opened)
            return;
        // A write that nobody scheduled (a flush, a queued change) may have
        // run since this one was set: keep the spacing from that write, or a
        // long history is written again at once. A retry keeps its own times.
        if (!m_backgroundSaveError && hasUnsavedChangesLocked()) {
            if (const double wait = untilWriteSpacedLocked(); wait > 0) {
                scheduleBackgroundSaveLocked(wait);
                return;
            }
        }
    }
    saveAndRecord();
}

void ConversationStore::queuedChangeSave()
{
    {
        std::lock_guard lock(m_lock);
        m_queuedChangeSaveWaiting = false;
    }
    saveAndRecord();
}

void ConversationStore::saveAndRecord()
{
    std::optional<QString> failure;
    bool unsavedBefore = false;
    {
        std::lock_guard lock(m_lock);
        unsavedBefore = hasUnsavedChangesLocked();
    }
    // Nothing unsaved (an earlier write took it): no whole-history encoding.
    if (unsavedBefore) {
        if (const std::exception_ptr error = writeCurrentDocument())
            failure = describeException(error);
    }

    std::lock_guard lock(m_lock);
    const bool unsaved = hasUnsavedChangesLocked();
    if (!failure) {
        ++m_backgroundEncodes;
        if (unsaved) {
            scheduleBackgroundSaveLocked(std::max(1.0, untilWriteSpacedLocked()));
        } else {
            m_backgroundSaveError.reset();
            m_backgroundRetryAttempt = 0;
        }
    } else if (unsaved) {
        qCWarning(Log::store()) << "background save of conversations.json failed:" << *failure;
        m_backgroundSaveError = failure;
        m_backgroundRetryAttempt = std::min(m_backgroundRetryAttempt + 1, 6);
        scheduleBackgroundSaveLocked(std::min(std::pow(2.0, m_backgroundRetryAttempt - 1), 30.0));
    } else {
        m_backgroundSaveError.reset();
        m_backgroundRetryAttempt = 0;
    }
    notifySaveStatusLocked();
}

std::optional<quint64> ConversationStore::queueWriteOfUnsaved()
{
    quint64 wanted = 0;
    {
        std::lock_guard lock(m_lock);
        if (!hasUnsavedChangesLocked())
            return std::nullopt;
        wanted = m_stateVersion;
    }
    ++m_queuedJobs;
    return wanted;
}

template<typename R>
QFuture<R> ConversationStore::writeOnQueueThen(R result)
{
    const std::optional<quint64> wanted = queueWriteOfUnsaved();
    if (!wanted)
        return QtFuture::makeReadyFuture(std::move(result));
    return m_writeQueue->submit([self = shared_from_this(), wanted = *wanted, result = std::move(result)] {
        const WriteQueueJob running(self.get(), self->m_changerProcessor);
        self->queuedSave(wanted);
        return result;
    });
}

QFuture<void> ConversationStore::writeOnQueue()
{
    const std::optional<quint64> wanted = queueWriteOfUnsaved();
    if (!wanted)
        return QtFuture::makeReadyFuture();
    return m_writeQueue->submit([self = shared_from_this(), wanted = *wanted] {
        const WriteQueueJob running(self.get(), self->m_changerProcessor);
        self->queuedSave(wanted);
    });
}

void ConversationStore::queuedSave(quint64 wanted)
{
    // A write queued before this one may have taken the change already.
    const std::exception_ptr failure = m_writtenVersion >= wanted ? nullptr : writeCurrentDocument();

    std::lock_guard lock(m_lock);
    bool written = false;
    {
        std::lock_guard io(m_ioLock);
        written = m_writtenVersion >= wanted;
    }
    if (failure && !written) {
        // As a failed immediate save: the change stays, the retry starts in a second.
        m_backgroundSaveError = describeException(failure);
        qCWarning(Log::store()) << "saving conversations.json failed:" << *m_backgroundSaveError;
        scheduleBackgroundSaveLocked(1);
        notifySaveStatusLocked();
        std::rethrow_exception(failure);
    }
    if (!failure)
        ++m_backgroundEncodes;
    if (!hasUnsavedChangesLocked()) {
        m_backgroundSaveError.reset();
        m_backgroundRetryAttempt = 0;
    }
    notifySaveStatusLocked();
}

QFuture<void> ConversationStore::writeRemovalOnQueue(RemovedThread removed, quint64 wanted)
{
    auto self = shared_from_this();
    ++m_queuedJobs;
    return m_writeQueue->submit([self, removed = std::move(removed), wanted] {
        const WriteQueueJob running(self.get(), self->m_changerProcessor);
        try {
            self->queuedSave(wanted);
        } catch (...) {
            // A chat that looks deleted but comes back after a restart would
            // be worse than one that stays: put it back, and let the retry
            // that the failed write scheduled write that.
            std::lock_guard lock(self->m_lock);
            self->putBackLocked(removed);
            throw;
        }
    });
}

QFuture<void> ConversationStore::flushQueued()
{
    return writeOnQueue();
}

QFuture<ChatThread> ConversationStore::newThreadQueued(const QString &projectID, const std::optional<QString> &title)
{
    ChatThread thread;
    try {
        DeferredImmediateSave deferred;
        thread = newThread(projectID, title);
    } catch (...) {
        return failedFuture<ChatThread>(std::current_exception());
    }
    return writeOnQueueThen(thread);
}

QFuture<void> ConversationStore::setActiveThreadQueued(const Uuid &id)
{
    try {
        DeferredImmediateSave deferred;
        setActiveThread(id);
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
    return writeOnQueue();
}

QFuture<void> ConversationStore::setThreadSessionQueued(const Uuid &id, const std::optional<QString> &sessionId,
                                                       const std::optional<QString> &root)
{
    {
        DeferredImmediateSave deferred;
        setThreadSession(id, sessionId, root);
    }
    return writeOnQueue();
}

QFuture<void> ConversationStore::clearDraftQueued(const Uuid &threadID)
{
    try {
        setDraft(threadID, QString());
    } catch (const ConversationStoreError &) {
        return failedFuture<void>(std::current_exception());
    } catch (...) {
        // The writability check: the write below reports the real outcome.
    }
    return writeOnQueue();
}

void ConversationStore::flush()
{
    std::lock_guard lock(m_lock);
    if (hasUnsavedChangesLocked())
        saveNowLocked();
}

void ConversationStore::flushInBackground()
{
    std::lock_guard lock(m_lock);
    if (!hasUnsavedChangesLocked())
        return;
    auto self = shared_from_this();
    submitToWriteQueue([self] { self->backgroundSave(); });
}

void ConversationStore::retryBackgroundSave()
{
    auto self = shared_from_this();
    submitToWriteQueue([self] { self->backgroundSave(); });
}

bool ConversationStore::waitUntilPersisted(double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
    const auto persisted = [this] {
        std::lock_guard lock(m_lock);
        return !hasUnsavedChangesLocked();
    };
    while (std::chrono::steady_clock::now() < deadline) {
        if (persisted())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return persisted();
}

ConversationSaveStatus ConversationStore::saveStatus() const
{
    std::lock_guard lock(m_lock);
    return statusLocked();
}

void ConversationStore::observeSaveStatus(std::function<void(const ConversationSaveStatus &)> callback)
{
    std::lock_guard lock(m_lock);
    m_saveStatusObserver = std::move(callback);
    notifySaveStatusLocked();
}

int ConversationStore::callerThreadEncodes() const
{
    std::lock_guard lock(m_lock);
    return m_callerThreadEncodes;
}

int ConversationStore::backgroundEncodes() const
{
    std::lock_guard lock(m_lock);
    return m_backgroundEncodes;
}

int ConversationStore::threadListings() const
{
    std::lock_guard lock(m_lock);
    return m_threadListings;
}

qint64 ConversationStore::bytesWritten() const
{
    return m_bytesWritten;
}

void ConversationStore::waitForWriteQueue()
{
    for (;;) {
        const quint64 before = m_queuedJobs.load();
        m_writeQueue->run([] {});
        if (m_queuedJobs.load() == before)
            return;
    }
}

} // namespace corvel
