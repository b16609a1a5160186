#include "app/InstanceLock.h"

#include "core/util/Errors.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvel {

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(fileName));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The lock needs no write access to its file: a data folder whose files
    // were made read-only, or that lies on a read-only mount, still opens,
    // and its saves then say why they fail instead of the window never showing.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int refused = errno;
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            errno = refused;
    }
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + QFile::decodeName(path));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        throw PosixError(error, QStringLiteral("lock ") + QFile::decodeName(path));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock()
{
    ::close(m_fd);
}

} // namespace corvel
