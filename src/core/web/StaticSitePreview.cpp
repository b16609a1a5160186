#include "core/web/StaticSitePreview.h"

#include "core/util/PrivateTemp.h"
#include "core/util/Uuid.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::StaticSitePreview {

namespace {

bool stagingSkipsName(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) || name == QLatin1String("node_modules") || name == QLatin1String("dist");
}

// Copies one file without following a link at its last component, checking
// the opened file (not the name) against the size limit, so a file swapped
// for a link or grown between the walk and the copy is never read.
qint64 copyStagedFile(const QString &from, const QString &to, qint64 budget)
{
    const QByteArray source = QFile::encodeName(from);
    const int in = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        throw PosixError(errno, QStringLiteral("open ") + from);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = errno ? errno : EINVAL;
        ::close(in);
        throw PosixError(code, QStringLiteral("read ") + from);
    }
    if (st.st_size > maxFileBytes || st.st_size > budget) {
        ::close(in);
        throw PreviewError(PreviewError::Kind::tooLarge);
    }
    const QByteArray target = QFile::encodeName(to);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        throw PosixError(code, QStringLiteral("create ") + to);
    }
    qint64 copied = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(in);
            ::close(out);
            throw PosixError(code, QStringLiteral("read ") + from);
        }
        if (n == 0)
            break;
        copied += n;
        if (copied > st.st_size || copied > budget) {
            ::close(in);
            ::close(out);
            throw PreviewError(PreviewError::Kind::tooLarge);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                const int code = errno;
                ::close(in);
                ::close(out);
                throw PosixError(code, QStringLiteral("write ") + to);
            }
            done += w;
        }
    }
    ::close(in);
    if (::close(out) != 0)
        throw PosixError(errno, QStringLiteral("write ") + to);
    return copied;
}

} // namespace

const QSet<QString> &allowedExtensions()
{
    static const QSet<QString> set{ "html", "htm", "css", "js", "mjs", "png", "jpg", "jpeg",
                                    "gif", "webp", "svg", "ico", "woff", "woff2", "wasm" };
    return set;
}

PreviewError::PreviewError(Kind kind)
    : Error(kind == Kind::noIndex ? QStringLiteral("No regular index.html exists at the project root.")
                                  : QStringLiteral("Static preview exceeds its 20 MB or 300-file limit.")),
      m_kind(kind)
{
}

bool canPreview(const QString &projectRoot)
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(QDir(projectRoot).filePath(QStringLiteral("index.html")));
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void removeStaged(const QString &folder)
{
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

QString stage(const QString &projectRoot)
{
    const QString resolved = QFileInfo(projectRoot).canonicalFilePath();
    const QString root = resolved.isEmpty() ? QDir::cleanPath(projectRoot) : resolved;
    if (!canPreview(root))
        throw PreviewError(PreviewError::Kind::noIndex);
    const QString destination =
            QDir(PrivateTemp::base()).filePath(QStringLiteral("corvel-static-preview-") + Uuid::create().text());
    if (::mkdir(QFile::encodeName(destination).constData(), 0700) != 0)
        throw PosixError(errno, QStringLiteral("create ") + destination);
    try {
        int count = 0;
        qint64 total = 0;
        // Folders are walked by hand so a skipped or linked folder is never entered.
        QStringList pending{ QString() };
        while (!pending.isEmpty()) {
            const QString relativeFolder = pending.takeFirst();
            QDir folder(relativeFolder.isEmpty() ? root : root + QLatin1Char('/') + relativeFolder);
            const QFileInfoList entries = folder.entryInfoList(
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo &entry : entries) {
                const QString name = entry.fileName();
                if (stagingSkipsName(name))
                    continue;
                const QString relative = relativeFolder.isEmpty() ? name : relativeFolder + QLatin1Char('/') + name;
                if (entry.isSymLink())
                    continue;
                if (entry.isDir()) {
                    pending.append(relative);
                    continue;
                }
                if (!entry.isFile())
                    continue;
                if (!allowedExtensions().contains(entry.suffix().toLower()))
                    continue;
                ++count;
                total += entry.size();
                if (count > maxFiles || total > maxTotalBytes || entry.size() > maxFileBytes)
                    throw PreviewError(PreviewError::Kind::tooLarge);
                const QString target = destination + QLatin1Char('/') + relative;
                if (!QDir().mkpath(QFileInfo(target).path()))
                    throw PosixError(EIO, QStringLiteral("create ") + QFileInfo(target).path());
                const qint64 copied = copyStagedFile(entry.filePath(), target, maxTotalBytes - (total - entry.size()));
                total += copied - entry.size();
            }
        }
        if (!canPreview(destination))
            throw PreviewError(PreviewError::Kind::noIndex);
    } catch (...) {
        removeStaged(destination);
        throw;
    }
    return destination;
}

} // namespace corvel::StaticSitePreview
