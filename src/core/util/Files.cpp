#include "core/util/Files.h"

#include "core/util/Errors.h"
#include "core/util/Uuid.h"

#include <QtCore/QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::files {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

void makeDirectories(const QString &path, unsigned mode)
{
    // The path as written, not cleaned: "link/.." is the folder above the
    // link's target to the system, and only that folder is the one later
    // opened through the same path.
    const QByteArray p = native(path);
    // Walk down from the root, creating what is missing.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p[i] != '/')
            continue;
        const QByteArray prefix = p.left(i);
        if (::mkdir(prefix.constData(), mode) != 0 && errno != EEXIST)
            throw PosixError(errno, QStringLiteral("mkdir ") + QFile::decodeName(prefix));
    }
    struct stat st;
    if (::stat(p.constData(), &st) != 0)
        throw PosixError(errno, QStringLiteral("stat ") + path);
    if (!S_ISDIR(st.st_mode))
        throw PosixError(ENOTDIR, QStringLiteral("mkdir ") + path);
}

void writeAtomically(const QString &path, const QByteArray &data, const AtomicWriteOptions &options)
{
    // The folder as the path names it: cleaning "link/../name" as text
    // would put the temporary file in another folder than the target.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash == 0 ? QStringLiteral("/") : absolute.left(slash);
    const QString fileName = absolute.mid(slash + 1);
    if (options.createParents)
        makeDirectories(folder);

    // The name in the temporary file's name only tells whose it is: a name
    // near the file system's limit is left out rather than made too long to
    // create, which would leave that file impossible to save.
    const QString uuid = Uuid::create().text();
    const QString stem = native(fileName).size() + 2 + native(uuid).size() + 4 > NAME_MAX
            ? QString()
            : fileName + QLatin1Char('.');
    const QString temporary = joinPath(folder, QLatin1Char('.') + stem + uuid + QStringLiteral(".tmp"));
    const QByteArray tmp = native(temporary);

    // A file that is replaced keeps its permission bits: a note or an export
    // the person made private stays private, whatever the umask. A link is
    // replaced by a new file, which takes the default.
    std::optional<unsigned> kept;
    if (struct stat st; !options.mode && ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        kept = unsigned(st.st_mode & 0777);

    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode.value_or(kept.value_or(0666)));
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + temporary);

    // Every failure after the open removes the temporary file.
    bool fdOpen = true;
    try {
        if (kept && ::fchmod(fd, *kept) != 0)
            throw PosixError(errno, QStringLiteral("chmod ") + temporary);
        if (const int error = writeAll(fd, data))
            throw PosixError(error, QStringLiteral("write ") + temporary);
        if (options.flush) {
            if (::fsync(fd) != 0)
                throw PosixError(errno, QStringLiteral("fsync ") + temporary);
        }
        fdOpen = false;
        if (::close(fd) != 0)
            throw PosixError(errno, QStringLiteral("close ") + temporary);
        if (::rename(tmp.constData(), native(path).constData()) != 0)
            throw PosixError(errno, QStringLiteral("rename ") + path);
    } catch (...) {
        if (fdOpen)
            ::close(fd);
        ::unlink(tmp.constData());
        throw;
    }
}

namespace {

// Runs flushOne (0 or an errno) for every index from a few threads; the
// index of the first failure, or none.
template<typename Flush>
std::optional<std::pair<size_t, int>> flushConcurrently(size_t count, const Flush &flushOne)
{
    constexpr size_t flushThreads = 8;
    std::atomic<size_t> next{ 0 };
    std::mutex failureLock;
    std::optional<std::pair<size_t, int>> failure;
    const auto flushSome = [&] {
        for (size_t i = next++; i < count; i = next++) {
            const int error = flushOne(i);
            if (error == 0)
                continue;
            const std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::pair(i, error);
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < std::min(flushThreads, count); ++t)
            helpers.emplace_back(flushSome);
    } catch (const std::system_error &) {
        // Fewer helpers only make the flushes slower; the caller's thread
        // does whatever they do not.
    }
    flushSome();
    for (std::thread &helper : helpers)
        helper.join();
    return failure;
}

} // namespace

void flushAll(const std::vector<int> &fds, const QStringList &labels)
{
    const auto failure = flushConcurrently(fds.size(), [&](size_t i) { return ::fsync(fds[i]) == 0 ? 0 : errno; });
    if (failure)
        throw PosixError(failure->second, QStringLiteral("fsync ") + labels.value(qsizetype(failure->first)));
}

void flushAll(const QStringList &paths)
{
    const auto failure = flushConcurrently(size_t(paths.size()), [&](size_t i) {
        // A link is followed: a data folder may well be one, and what it
        // leads to is what must reach the disk.
        const UniqueFd fd(::open(native(paths[qsizetype(i)]).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return errno;
        return ::fsync(fd.get()) == 0 ? 0 : errno;
    });
    if (failure)
        throw PosixError(failure->second, QStringLiteral("fsync ") + paths[qsizetype(failure->first)]);
}

qsizetype readAt(int fd, char *data, qsizetype size, qint64 offset)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
    }
    return 0;
}

QByteArray readOpenedFile(int descriptor, const QString &path, bool regularOnly)
{
    // Closed however this ends, a file too large to hold in memory included.
    const UniqueFd fd(descriptor);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throw PosixError(errno, QStringLiteral("stat ") + path);
    if (S_ISDIR(st.st_mode))
        throw PosixError(EISDIR, QStringLiteral("read ") + path);
    if (regularOnly && !S_ISREG(st.st_mode))
        throw PosixError(EINVAL, QStringLiteral("read ") + path + QStringLiteral(" (not a regular file)"));
    QByteArray out;
    if (st.st_size > 0)
        out.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno, QStringLiteral("read ") + path);
        }
        if (n == 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

QByteArray readFile(const QString &path)
{
    // Opened without waiting: a pipe opened for reading would otherwise hold
    // the caller until a writer comes. Reads of a regular file never wait.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + path);
    return readOpenedFile(fd, path, true);
}

QString folderName(const QString &path)
{
    QStringView trimmed(path);
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1).toString();
}

QString folderNameWithoutExtension(const QString &path)
{
    QString name = folderName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        name.truncate(dot);
    return name;
}

UniqueFd openRegularFile(const QString &path, qint64 *size)
{
    UniqueFd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return UniqueFd();
    if (size)
        *size = qint64(st.st_size);
    return fd;
}

std::optional<QByteArray> readFileIfPresent(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + path);
    return readOpenedFile(fd, path, false);
}

std::optional<QByteArray> readRegularFileIfPresent(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + path);
    return readOpenedFile(fd, path, true);
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

bool isRegularFile(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isExecutableFile(const QString &path)
{
    const QByteArray p = native(path);
    struct stat st;
    return ::stat(p.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.constData(), X_OK) == 0;
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString absoluteSearchPath(const QString &searchPath)
{
    QStringList folders;
    for (const QString &folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (folder.startsWith(QLatin1Char('/')))
            folders.append(folder);
    // An empty PATH is searched as the current folder.
    return folders.isEmpty() ? QStringLiteral("/usr/bin:/bin") : folders.join(QLatin1Char(':'));
}

QString findInSearchPath(const QString &name, const QString &searchPath)
{
    for (const QString &folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QString candidate = joinPath(folder, name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return QString();
}

void removeAll(const QString &path)
{
    const QByteArray p = native(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(p.constData());
        return;
    }
    ::nftw(
        p.constData(),
        [](const char *fpath, const struct stat *, int typeflag, struct FTW *) -> int {
            if (typeflag == FTW_DP)
                ::rmdir(fpath);
            else
                ::unlink(fpath);
            return 0;
        },
        32, FTW_DEPTH | FTW_PHYS);
}

} // namespace corvel::files
