#include "core/util/PrivateTemp.h"

#include "core/util/Errors.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::PrivateTemp {

namespace {

std::mutex g_mutex;
QString g_parentOverride;
QString g_base;

QString parentFolder()
{
    if (!g_parentOverride.isEmpty())
        return g_parentOverride;
    // Under Qt's environment lock, since workers ask for folders too.
    // A TMPDIR that names no folder, one removed since the session began
    // among them, would leave Corvel without any temporary file.
    const QByteArray tmp = qgetenv("TMPDIR");
    struct stat st;
    if (tmp.startsWith('/') && ::stat(tmp.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return QFile::decodeName(tmp);
    return QStringLiteral("/tmp");
}

bool isPrivateFolder(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QString makePrivateBase()
{
    const QString parent = parentFolder();
    const QByteArray preferred = QFile::encodeName(parent + QStringLiteral("/corvel-") + QString::number(::geteuid()));
    if (::mkdir(preferred.constData(), 0700) == 0 || (errno == EEXIST && isPrivateFolder(preferred))) {
        if (isPrivateFolder(preferred))
            return QFile::decodeName(preferred);
    }
    // The usual name is taken by something we must not trust: use a fresh one.
    QByteArray pattern = preferred + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw PosixError(errno, QStringLiteral("mkdtemp ") + QFile::decodeName(pattern));
    return QFile::decodeName(pattern);
}

} // namespace

QString base()
{
    std::lock_guard lock(g_mutex);
    // Re-check each time: the folder may have been removed by a temp cleaner.
    if (g_base.isEmpty() || !isPrivateFolder(QFile::encodeName(g_base)))
        g_base = makePrivateBase();
    return g_base;
}

QString makeFolder(const QString &prefix)
{
    QByteArray pattern = QFile::encodeName(base() + QLatin1Char('/') + prefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw PosixError(errno, QStringLiteral("mkdtemp ") + QFile::decodeName(pattern));
    return QFile::decodeName(pattern);
}

void setParentForTesting(const QString &parent)
{
    std::lock_guard lock(g_mutex);
    g_parentOverride = parent;
    g_base.clear();
}

} // namespace corvel::PrivateTemp
