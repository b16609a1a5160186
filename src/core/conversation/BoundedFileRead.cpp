/*
 * Lists a folder and reads regular files from it up to a size limit, working from an open
 * directory descriptor instead of a path. Names are opened relative to that descriptor, so
 * renaming the folder in the meantime does not redirect later reads. A folder that could not be
 * opened has a negative descriptor, and then lists no names and reads nothing.
 */
#include "core/conversation/BoundedFileRead.h"

#include <QtCore/QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

BoundedFolder::BoundedFolder(const QString &path, bool followLinks) : m_followLinks(followLinks)
{
    if (path.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(path);
    m_fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | (followLinks ? 0 : O_NOFOLLOW) | O_CLOEXEC);
}

BoundedFolder::BoundedFolder(const QString &root, const QStringList &below) : BoundedFolder(root)
{
    for (const QString &name : below) {
        if (m_fd < 0)
            return;
        // Each name must be a single step: with a slash in it, one openat would pass several
        // levels while O_NOFOLLOW checks just the last. The parent is closed whatever the result,
        // and a failed step leaves -1, which ends the walk.
        const int next = name.isEmpty() || name.contains(QLatin1Char('/'))
                ? -1
                : ::openat(m_fd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(m_fd);
        m_fd = next;
    }
}

BoundedFolder::~BoundedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList BoundedFolder::entryNames() const
{
    QStringList names;
    if (m_fd < 0)
        return names;
    // closedir also closes the descriptor it was given, so the listing works on a duplicate and
    // m_fd stays open. The two share one read position, so without the rewind a second listing
    // would start where the first ended.
    const int listing = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return names;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<BoundedFileBytes> BoundedFolder::read(const QString &name, qint64 limit) const
{
    if (m_fd < 0 || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")
        || name == QLatin1String("."))
        return std::nullopt;
    const QByteArray native = QFile::encodeName(name);
    // Non-blocking, so a FIFO planted in a cloned repository cannot hold the
    // caller at open; the type check below then leaves it out.
    const int fd = ::openat(m_fd, native.constData(), O_RDONLY | O_NONBLOCK | (m_followLinks ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{ fd };
    struct stat info{};
    // The check is made on the open descriptor, so it concerns the very file that is read below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    BoundedFileBytes result;
    // One byte beyond the limit tells a full file from a longer one. With a limit of 10, a 10-byte
    // file gives overLimit false, while a 25-byte file stops at 11 bytes with overLimit true;
    // bytes then holds all 11.
    result.bytes.resize(qsizetype(limit + 1));
    qint64 filled = 0;
    while (filled < limit + 1) {
        // read may return less than asked for, so the loop goes on until end of file or a full
        // buffer. An error other than EINTR discards what was read so far.
        const ssize_t n = ::read(fd, result.bytes.data() + filled, size_t(limit + 1 - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += n;
    }
    result.bytes.truncate(qsizetype(filled));
    result.overLimit = filled > limit;
    return result;
}

} // namespace corvel
