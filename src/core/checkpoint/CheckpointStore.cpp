#include "core/checkpoint/CheckpointStore.h"

#include "core/checkpoint/CheckpointStoreState.h"
#include "core/git/ReviewRecords.h"
#include "core/process/BlockingPool.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

QString decimal(qint64 n)
{
    return QString::number(n);
}

// Creates the folders of copies once each, from several threads.
class FolderMaker
{
public:
    void make(const QString &folder)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_made.contains(folder))
                return;
        }
        files::makeDirectories(folder);
        std::lock_guard lock(m_mutex);
        m_made.insert(folder);
    }

private:
    std::mutex m_mutex;
    QSet<QString> m_made;
};

// Writes the whole of data into a new file at target, made with mode.
void writeNewFile(const QString &target, const QByteArray &data, int flags, mode_t mode)
{
    const QByteArray native = QFile::encodeName(target);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, mode);
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + target);
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            throw PosixError(e, QStringLiteral("write ") + target);
        }
        p += n;
        left -= n;
    }
    // Write-back starts now, while the other copies are written; the
    // capture waits for all of them at once before the index names them.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0)
        throw PosixError(errno, QStringLiteral("close ") + target);
}

// Writes one copy into the folder of a checkpoint being captured. No record
// names that folder yet and a failed capture removes it whole, so the copy
// needs no temporary file of its own.
void writeCopy(const QString &folder, const QString &path, const QByteArray &data, FolderMaker &folders)
{
    const QString target = folder + QLatin1Char('/') + path;
    folders.make(QFileInfo(target).path());
    // Copies may hold secrets (an ".env"): only the owner reads them.
    writeNewFile(target, data, O_TRUNC, 0600);
}

// Puts the copies of a capture, and the folders that name them, on disk. The
// index is flushed when it is written: without this a power cut soon after
// could leave it naming a checkpoint whose copies were never written, and a
// rewind to it would find them empty or gone.
void flushCopies(const QString &folder, const QList<CheckpointFile> &recorded)
{
    QStringList paths;
    QSet<QString> folders;
    for (const CheckpointFile &f : recorded) {
        if (f.kind != CheckpointFile::Kind::File)
            continue;
        paths.append(folder + QLatin1Char('/') + f.path);
        for (QString up = QFileInfo(paths.last()).path(); up.size() > folder.size() && !folders.contains(up); up = QFileInfo(up).path())
            folders.insert(up);
    }
    if (paths.isEmpty())
        return; // no copy, so no folder either
    // The checkpoint's own folder is new in "checkpoints", which may be new too.
    const QString checkpoints = QFileInfo(folder).path();
    folders << folder << checkpoints << QFileInfo(checkpoints).path();
    paths.append(folders.values());
    files::flushAll(paths);
}

} // namespace

// ---- errors

CheckpointStore::StoreError::StoreError(Case c, QString description, QString text, QString second, qint64 number,
                                        qint64 secondNumber)
    : Error(std::move(description)), m_case(c), m_text(std::move(text)), m_second(std::move(second)), m_number(number),
      m_secondNumber(secondNumber)
{
}

CheckpointStore::StoreError CheckpointStore::StoreError::unknownCheckpoint(const QString &id)
{
    return StoreError(Case::UnknownCheckpoint, QStringLiteral("unknown checkpoint ") + id, id, {}, 0, 0);
}

CheckpointStore::StoreError CheckpointStore::StoreError::projectMismatch(const QString &expected, const QString &found)
{
    return StoreError(Case::ProjectMismatch,
                      QStringLiteral("checkpoint belongs to another project (expected ") + expected + QStringLiteral(", found ")
                          + found + QLatin1Char(')'),
                      expected, found, 0, 0);
}

CheckpointStore::StoreError CheckpointStore::StoreError::pathTraversal(const QString &path)
{
    return StoreError(Case::PathTraversal, QStringLiteral("refused escaping path \u201C") + path + QStringLiteral("\u201D"), path,
                      {}, 0, 0);
}

CheckpointStore::StoreError CheckpointStore::StoreError::tooManyFiles(qint64 count)
{
    return StoreError(Case::TooManyFiles, decimal(count) + QStringLiteral(" files exceeds the ") + decimal(maxFiles) + QStringLiteral(" cap"),
                      {}, {}, count, 0);
}

CheckpointStore::StoreError CheckpointStore::StoreError::fileTooLarge(const QString &path, qint64 bytes)
{
    return StoreError(Case::FileTooLarge,
                      QStringLiteral("\u201C") + path + QStringLiteral("\u201D (") + decimal(bytes) + QStringLiteral(" bytes) exceeds the ")
                          + decimal(maxFileBytes) + QStringLiteral(" cap"),
                      path, {}, bytes, 0);
}

CheckpointStore::StoreError CheckpointStore::StoreError::totalTooLarge(qint64 files, qint64 bytes)
{
    return StoreError(Case::TotalTooLarge,
                      decimal(files) + QStringLiteral(" files (") + decimal(bytes) + QStringLiteral(" bytes) exceeds the ")
                          + decimal(maxTotalBytes) + QStringLiteral(" total cap"),
                      {}, {}, files, bytes);
}

CheckpointStore::StoreError CheckpointStore::StoreError::ioError(const QString &message)
{
    return StoreError(Case::IoError, message, message, {}, 0, 0);
}

// ---- the actor

CheckpointStore::CheckpointStore(QString directory, std::shared_ptr<CheckpointGit> git, Clock *clock)
    : m_directory(std::move(directory)),
      d(std::make_unique<State>(m_directory, git ? std::move(git) : CheckpointGit::forSnapshotService(30),
                                clock ? *clock : Clock::system()))
{
}

CheckpointStore::~CheckpointStore() = default;

CheckpointStore::State::State(QString dir, std::shared_ptr<CheckpointGit> g, Clock &c)
    : directory(std::move(dir)), core(directory + QStringLiteral("/checkpoints.json"), "checkpoints"), git(std::move(g)), clock(c)
{
    sideBySide = std::clamp(QThread::idealThreadCount(), 1, 4);
}

QFuture<void> CheckpointStore::load()
{
    return m_executor.submit([this] { d->core.load(); });
}

QFuture<Checkpoint> CheckpointStore::capture(ProjectID projectID, QString repo, QStringList paths, QString label,
                                             std::optional<Uuid> protecting, bool deferPruning)
{
    return m_executor.submit([=, this] { return d->capture(projectID, repo, paths, label, protecting, deferPruning); });
}

QFuture<void> CheckpointStore::finalizeDeferredPruning(ProjectID projectID, Uuid protecting)
{
    return m_executor.submit([=, this] { d->finalizeDeferredPruning(projectID, protecting); });
}

QFuture<CheckpointStore::RestorePlan> CheckpointStore::restorePlan(Uuid id, ProjectID projectID, QString repo)
{
    return m_executor.submit([=, this] { return d->restorePlan(id, projectID, repo); });
}

QFuture<CheckpointStore::RestoreReport> CheckpointStore::restore(Uuid id, ProjectID projectID, QString repo,
                                                                 std::optional<Uuid> expectedCurrentCheckpointID)
{
    return m_executor.submit([=, this] { return d->restore(id, projectID, repo, expectedCurrentCheckpointID); });
}

QFuture<QList<Checkpoint>> CheckpointStore::checkpoints(ProjectID projectID)
{
    return m_executor.submit([=, this] {
        d->core.ensureLoaded();
        QList<Checkpoint> mine;
        for (const Checkpoint &c : d->core.records())
            if (c.projectID == projectID)
                mine.append(c);
        checkpoint::sortNewestFirst(mine);
        return mine;
    });
}

QFuture<std::optional<Checkpoint>> CheckpointStore::checkpoint(Uuid id)
{
    return m_executor.submit([=, this]() -> std::optional<Checkpoint> {
        d->core.ensureLoaded();
        if (const Checkpoint *c = d->find(id))
            return *c;
        return std::nullopt;
    });
}

QFuture<void> CheckpointStore::remove(Uuid id)
{
    return m_executor.submit([=, this] {
        d->core.ensureWritable();
        if (!d->find(id))
            throw StoreError::unknownCheckpoint(id.text());
        d->core.records().removeIf([&](const Checkpoint &c) { return c.id == id; });
        d->core.save();
        // Only once the index no longer names it: a failed save keeps both.
        files::removeAll(d->folderOf(id));
    });
}

bool CheckpointStore::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    const auto parts = QStringView(path).split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](QStringView part) { return part == u".."; });
}

// ---- records and capture

const Checkpoint *CheckpointStore::State::find(const Uuid &id) const
{
    for (const Checkpoint &c : core.records())
        if (c.id == id)
            return &c;
    return nullptr;
}

namespace {

// What one path of a capture turned out to be, found in parallel with the
// other paths; the capture then judges the outcomes in path order, so the
// first failing path wins whatever the threads did.
struct SourceOutcome
{
    enum class Type {
        Link,       // entry ready
        Copied,     // regular file copied; entry ready
        TooLarge,   // regular file over the per-file limit (bytes)
        Unreadable, // regular file that could not be read
        Deferred,   // regular file left for the ordered pass (the total was already spent)
        Failed,     // copying threw (error)
        Other,      // something that is neither a file nor a link
        Absent,     // nothing there
    };
    Type type = Type::Absent;
    CheckpointFile entry;
    qint64 bytes = 0;
    std::exception_ptr error;
};

} // namespace

Checkpoint CheckpointStore::State::capture(const ProjectID &projectID, const QString &repo, QStringList paths,
                                           const QString &label, const std::optional<Uuid> &protecting, bool deferPruning)
{
    core.ensureWritable();

    paths.removeDuplicates();
    checkpoint::sortByPath(paths);
    for (const QString &path : std::as_const(paths))
        if (!isSafeRelativePath(path))
            throw StoreError::pathTraversal(path);
    {
        const QList<bool> contained = mappedBlocking(paths, sideBySide, [this, &repo](const QString &path) {
            return git->containedPath(path, repo).has_value();
        });
        for (qsizetype i = 0; i < paths.size(); ++i)
            if (!contained[i])
                throw StoreError::pathTraversal(paths[i]);
    }
    if (paths.size() > maxFiles)
        throw StoreError::tooManyFiles(paths.size());

    const Uuid id = Uuid::create();
    const QString folder = folderOf(id);
    const QString canonicalRoot = QFileInfo(repo).canonicalFilePath();
    const QByteArray realRoot = QFile::encodeName(canonicalRoot.isEmpty() ? QDir::cleanPath(repo) : canonicalRoot);
    QList<CheckpointFile> recorded;
    recorded.reserve(paths.size());

    try {
        FolderMaker folders;
        // Bytes the threads may copy ahead of the ordered pass: no more than
        // the whole checkpoint may hold, so a capture over the limit never
        // writes much more than the limit before it fails.
        std::atomic<qint64> claimed{ 0 };

        auto copyFile = [&](const QString &path, const QString &source, SourceOutcome &out) {
            struct stat st;
            const QByteArray data = checkpoint::readProjectFile(source, realRoot, st);
            if (data.size() > maxFileBytes) { // grown since its size was read
                out.type = SourceOutcome::Type::TooLarge;
                out.bytes = data.size();
                return;
            }
            out.entry.path = path;
            out.entry.kind = CheckpointFile::Kind::File;
            out.entry.digest = checkpoint::contentDigest(data);
            out.entry.size = data.size();
            out.entry.executable = (st.st_mode & 0111) != 0;
            out.entry.permissions = unsigned(st.st_mode & 0777);
            out.bytes = data.size();
            writeCopy(folder, path, data, folders);
            out.type = SourceOutcome::Type::Copied;
        };

        auto examine = [&](const QString &path, bool ordered) {
            SourceOutcome out;
            const QString source = repo + QLatin1Char('/') + path;
            const QByteArray native = QFile::encodeName(source);
            struct stat st;
            const bool known = ::lstat(native.constData(), &st) == 0;
            if (known && S_ISLNK(st.st_mode)) {
                QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
                const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
                out.type = SourceOutcome::Type::Link;
                out.entry = CheckpointFile::link(path, n >= 0 && n < target.size() ? QFile::decodeName(target.left(n)) : QString());
                return out;
            }
            if (known && S_ISREG(st.st_mode)) {
                if (st.st_size > maxFileBytes) {
                    out.type = SourceOutcome::Type::TooLarge;
                    out.bytes = st.st_size;
                    return out;
                }
                if (!ordered && claimed.fetch_add(st.st_size) + st.st_size > maxTotalBytes) {
                    out.type = SourceOutcome::Type::Deferred;
                    return out;
                }
                try {
                    copyFile(path, source, out);
                } catch (const PosixError &e) {
                    // Reading failed, or writing the copy did (which the ordered pass rethrows).
                    if (out.entry.digest.isEmpty()) {
                        out.type = SourceOutcome::Type::Unreadable;
                    } else {
                        out.type = SourceOutcome::Type::Failed;
                        out.error = std::current_exception();
                    }
                } catch (...) {
                    out.type = SourceOutcome::Type::Failed;
                    out.error = std::current_exception();
                }
                return out;
            }
            struct stat followed;
            out.type = known || ::stat(native.constData(), &followed) == 0 ? SourceOutcome::Type::Other : SourceOutcome::Type::Absent;
            return out;
        };

        const QList<SourceOutcome> outcomes = mappedBlocking(paths, sideBySide, [&](const QString &path) { return examine(path, false); });

        qint64 total = 0;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString &path = paths[i];
            SourceOutcome out = outcomes[i];
            if (out.type == SourceOutcome::Type::Deferred)
                out = examine(path, true);
            switch (out.type) {
            case SourceOutcome::Type::Link:
                recorded.append(out.entry);
                break;
            case SourceOutcome::Type::TooLarge:
                throw StoreError::fileTooLarge(path, out.bytes);
            case SourceOutcome::Type::Unreadable:
                throw StoreError::ioError(QStringLiteral("unreadable ") + path);
            case SourceOutcome::Type::Copied:
            case SourceOutcome::Type::Failed:
                if (total + out.bytes > maxTotalBytes)
                    throw StoreError::totalTooLarge(recorded.size() + 1, total + out.bytes);
                if (out.error)
                    std::rethrow_exception(out.error);
                total += out.bytes;
                recorded.append(out.entry);
                break;
            case SourceOutcome::Type::Other:
                throw StoreError::ioError(QStringLiteral("not a file or link: ") + path);
            case SourceOutcome::Type::Absent:
                recorded.append(CheckpointFile::absent(path));
                break;
            case SourceOutcome::Type::Deferred:
                break; // not after an ordered examination
            }
        }
        flushCopies(folder, recorded);
    } catch (...) {
        files::removeAll(folder);
        throw;
    }

    QString baseline;
    try {
        baseline = git->baselineCommit(repo);
    } catch (const std::exception &) {
        // A folder outside git still gets its checkpoint, planned without git later.
        baseline.clear();
    }

    // The retention rule and every list go by createdAt. With the clock set
    // back, a checkpoint dated now would sort below the ones before it, and
    // with ten of them newer it would be dropped by its own capture; it is
    // dated just after the project's newest instead.
    Date createdAt = clock.now();
    std::optional<Date> newest;
    for (const Checkpoint &c : core.records())
        if (c.projectID == projectID && (!newest || c.createdAt > *newest))
            newest = c.createdAt;
    if (newest && *newest > createdAt)
        createdAt = newest->addingSeconds(0.001);
    Checkpoint made = Checkpoint::make(id, projectID, label, createdAt, std::move(recorded), baseline);
    core.records().append(made);
    const QList<Checkpoint> dropped = deferPruning ? QList<Checkpoint>() : pruneLocked(projectID, protecting);
    try {
        core.save(); // on failure memory is back at the list before this capture
    } catch (...) {
        files::removeAll(folder);
        throw;
    }
    removeFolders(dropped);
    return made;
}

// ---- retention

QList<Checkpoint> CheckpointStore::State::pruneLocked(const ProjectID &projectID, const std::optional<Uuid> &protecting)
{
    QList<Checkpoint> mine;
    for (const Checkpoint &c : core.records())
        if (c.projectID == projectID)
            mine.append(c);
    checkpoint::sortNewestFirst(mine);
    if (mine.size() <= retentionPerProject)
        return {};

    QSet<Uuid> kept;
    for (qsizetype i = 0; i < retentionPerProject; ++i)
        kept.insert(mine[i].id);
    if (protecting && !kept.contains(*protecting)
        && std::any_of(mine.begin(), mine.end(), [&](const Checkpoint &c) { return c.id == *protecting; })) {
        kept.remove(mine[retentionPerProject - 1].id);
        kept.insert(*protecting);
    }

    QList<Checkpoint> dropped;
    QSet<Uuid> droppedIDs;
    for (const Checkpoint &c : std::as_const(mine)) {
        if (!kept.contains(c.id)) {
            dropped.append(c);
            droppedIDs.insert(c.id);
        }
    }
    core.records().removeIf([&](const Checkpoint &c) { return droppedIDs.contains(c.id); });
    return dropped;
}

void CheckpointStore::State::removeFolders(const QList<Checkpoint> &dropped) const
{
    for (const Checkpoint &c : dropped)
        files::removeAll(folderOf(c.id));
}

void CheckpointStore::State::finalizeDeferredPruning(const ProjectID &projectID, const Uuid &protecting)
{
    core.ensureWritable();
    const QList<Checkpoint> dropped = pruneLocked(projectID, protecting);
    core.save();
    removeFolders(dropped);
}

// ---- trash

int CheckpointStore::State::nextTrashAttempt(const Uuid &id) const
{
    QSet<int> taken;
    const QStringList names = QDir(trashOf(id)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        const int n = name.toInt(&ok);
        // Only the plain decimal form blocks a number: "01" is not 1.
        if (ok && n > 0 && QString::number(n) == name)
            taken.insert(n);
    }
    int n = 1;
    while (taken.contains(n))
        ++n;
    return n;
}

QString CheckpointStore::State::trashTarget(const Uuid &id, int attempt, const QString &path) const
{
    return QDir::cleanPath(trashOf(id) + QLatin1Char('/') + QString::number(attempt) + QLatin1Char('/') + path);
}

std::optional<QString> CheckpointStore::State::moveToTrash(const QString &dest, const Uuid &id, int attempt, const QString &path) const
{
    QString target = trashTarget(id, attempt, path);
    try {
        files::makeDirectories(QFileInfo(target).absolutePath());
    } catch (const PosixError &) {
        return std::nullopt;
    }
    // Whatever already waits there is something a rewind replaced too: the
    // new item takes a name of its own beside it.
    if (files::exists(target)) {
        const QString folder = QFileInfo(target).absolutePath();
        const QString name = QFileInfo(target).fileName();
        for (int n = 2;; ++n) {
            const QString suffix = QStringLiteral(" (%1)").arg(n);
            QString base = name;
            while (!base.isEmpty() && QFile::encodeName(base + suffix).size() > NAME_MAX)
                base.chop(base.size() > 1 && base.back().isLowSurrogate() ? 2 : 1);
            target = folder + QLatin1Char('/') + base + suffix;
            if (!files::exists(target))
                break;
        }
    }
    // The folders up to the store's own may all be new to this rewind.
    if (!checkpoint::moveItem(dest, target, checkpointsFolder()))
        return std::nullopt;
    return target;
}

namespace checkpoint {

QByteArray readProjectFile(const QString &source, const QByteArray &realRoot, struct stat &st)
{
    UniqueFd fd(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        throw PosixError(errno, QStringLiteral("open ") + source);
    if (::fstat(fd.get(), &st) != 0)
        throw PosixError(errno, QStringLiteral("stat ") + source);
    if (!S_ISREG(st.st_mode))
        throw PosixError(EINVAL, QStringLiteral("read ") + source + QStringLiteral(" (not a regular file)"));
    // Where the opened file really lies, whatever links led to it.
    char where[PATH_MAX];
    const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd.get());
    const ssize_t n = ::readlink(self.constData(), where, sizeof where);
    if (n < 0)
        throw PosixError(errno, QStringLiteral("locate ") + source);
    const QByteArray inside = realRoot.endsWith('/') ? realRoot : realRoot + '/';
    if (size_t(n) >= sizeof where || !QByteArrayView(where, n).startsWith(inside))
        throw PosixError(EXDEV, QStringLiteral("read ") + source + QStringLiteral(" (it leads out of the project)"));
    return files::readOpenedFile(fd.release(), source, true);
}

void sortNewestFirst(QList<Checkpoint> &list)
{
    std::stable_sort(list.begin(), list.end(), [](const Checkpoint &a, const Checkpoint &b) { return a.createdAt > b.createdAt; });
}

namespace {

// Copies a file, link or folder tree; every file and folder made is added to
// made, to be flushed before the original goes.
bool copyTree(const QByteArray &from, const QByteArray &to, QStringList &made)
{
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        return n >= 0 && n < target.size() && ::symlink(target.left(n).constData(), to.constData()) == 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.constData(), st.st_mode & 07777) != 0)
            return false;
        made.append(QFile::decodeName(to));
        // The umask took bits the person's folder has, as it does for a file.
        ::chmod(to.constData(), st.st_mode & 07777);
        const QStringList names = QDir(QFile::decodeName(from)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                           | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QByteArray n = QFile::encodeName(name);
            if (!copyTree(from + '/' + n, to + '/' + n, made))
                return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    // Straight into place: a temporary name beside a long one would pass the
    // length a name may have, and a copy that fails is removed whole anyway.
    // Through a small buffer: what a rewind moves aside may be far larger
    // than memory.
    const UniqueFd in(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!in || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return false;
    UniqueFd out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    if (!out)
        return false;
    made.append(QFile::decodeName(to));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (files::writeAll(out.get(), buffer.constData(), qsizetype(n)) != 0)
            return false;
    }
    ::fchmod(out.get(), st.st_mode & 07777);
    // Write-back starts now, while the rest of the tree is copied; the move
    // waits for all of it at once.
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // The original is removed once this returns: a write the disk reports
    // failed only at the close is a failed copy.
    return ::close(out.release()) == 0;
}

} // namespace

bool moveItem(const QString &from, const QString &to, const QString &within)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::rename(source.constData(), target.constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    QStringList made;
    if (!copyTree(source, target, made)) {
        files::removeAll(to);
        return false;
    }
    // Once the original is removed the copy is all there is: a power cut
    // before the copy and the folders that name it reach the disk would
    // leave neither.
    const QString top = QDir::cleanPath(within);
    for (QString up = QFileInfo(to).path();; up = QFileInfo(up).path()) {
        made.append(up);
        if (up.size() <= top.size() || QFileInfo(up).path() == up)
            break;
    }
    try {
        files::flushAll(made);
    } catch (const PosixError &) {
        files::removeAll(to);
        return false;
    }
    files::removeAll(from);
    return !files::exists(from);
}

} // namespace checkpoint

} // namespace corvel
