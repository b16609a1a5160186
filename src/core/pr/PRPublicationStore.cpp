#include "core/pr/PRPublicationStore.h"

#include "core/pr/PRPublicationError.h"
#include "core/util/Files.h"
#include "core/util/OwnerOnlyFile.h"

#include <QtCore/QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

PRDurableState readState(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // A dangling link counts as no file, like a missing one.
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        throw PosixError(errno, QStringLiteral("stat ") + path);
    }
    if (::lstat(native.constData(), &st) != 0)
        throw PosixError(errno, QStringLiteral("lstat ") + path);
    if (!S_ISREG(st.st_mode))
        throw PRStoreFileError(PRStoreFileError::Kind::fileReadCorruptFile);
    if (st.st_size > PRPublicationStore::maxFileBytes)
        throw PRStoreFileError(PRStoreFileError::Kind::fileReadTooLarge);

    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + path);
    // Sized from the file, one byte over to see it grow, rather than at the
    // limit: a read of a few kilobytes should not map the limit's megabytes.
    const qint64 limit = PRPublicationStore::maxFileBytes + 1;
    QByteArray bytes;
    bytes.resize(std::min<qint64>(qint64(st.st_size) + 1, limit));
    qint64 total = 0;
    int readError = 0;
    while (total < limit) {
        if (total == bytes.size())
            bytes.resize(std::min<qint64>(bytes.size() * 2, limit));
        const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            readError = errno;
            break;
        }
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    if (readError)
        throw PosixError(readError, QStringLiteral("read ") + path);
    // The file grew between the size check and the read.
    if (total > PRPublicationStore::maxFileBytes)
        throw PRStoreFileError(PRStoreFileError::Kind::fileReadTooLarge);
    bytes.truncate(total);

    PRDurableState state = PRDurableState::fromJson(json::parse(bytes));
    if (state.schemaVersion != 1)
        throw PRStoreFileError(PRStoreFileError::Kind::fileReadCorruptFile);
    return state;
}

// Whether the file, as it is now, stands for exactly this state: a missing
// file for the empty one, or an owner-only file of these very bytes.
bool fileAlreadyHolds(const QString &path, const PRDurableState &state, const QByteArray &data)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT && state == PRDurableState();
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || qint64(st.st_size) != data.size())
        return false;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    try {
        return files::readOpenedFile(fd, path, true) == data;
    } catch (const PosixError &) {
        return false;
    }
}

} // namespace

PRPublicationStore::PRPublicationStore(const QString &directory)
    : m_path(directory + QLatin1Char('/') + fileName), m_initial(readState(m_path))
{
}

QFuture<void> PRPublicationStore::save(PRDurableState state, quint64 generation)
{
    return m_executor.submit([this, state = std::move(state), generation] { saveNow(state, generation); });
}

void PRPublicationStore::saveNow(const PRDurableState &state, quint64 generation)
{
    if (generation < m_admitted) {
        if (m_durable >= generation)
            return; // something at least as new is already on disk
        throw PRStoreFileError(PRStoreFileError::Kind::fileWriteUnknown);
    }
    m_admitted = generation;
    const QByteArray data = json::encodeBytes(state.toJson());
    if (data.size() > maxFileBytes)
        throw PRStoreFileError(PRStoreFileError::Kind::fileWriteOutOfSpace);
    // The quit flush saves even when nothing changed: on a data folder that
    // cannot be written (a read-only disk, a full one) writing what the file
    // already holds would fail for nothing and keep the person from quitting.
    if (!fileAlreadyHolds(m_path, state, data))
        OwnerOnlyFile::write(data, m_path);
    m_durable = generation;
}

quint64 PRPublicationStore::admittedGeneration()
{
    return m_executor.run([this] { return m_admitted; });
}

quint64 PRPublicationStore::durableGeneration()
{
    return m_executor.run([this] { return m_durable; });
}

} // namespace corvel
