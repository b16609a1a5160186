#include "core/web/StaticSitePreview.h"

#include "core/util/PrivateTemp.h"
#include "core/util/Uuid.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::StaticSitePreview {

namespace {

bool stagingSkipsName(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) || name == QLatin1String("node_modules") || name == QLatin1String("dist");
}

constexpr int staticPreviewFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: a FIFO swapped in opens at once instead of waiting for a writer.
constexpr int staticPreviewFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int staticPreviewOpenat(int dirFd, const char *name, int flags)
{
    int fd;
    do
        fd = ::openat(dirFd, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The names in the folder fd is open on, sorted; fd itself stays open.
QStringList stagingFolderNames(int fd, const QString &what)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR *dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        const int code = errno;
        if (own >= 0)
            ::close(own);
        throw PosixError(code, QStringLiteral("list ") + what);
    }
    ::rewinddir(dir);
    QStringList names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0)
        throw PosixError(code, QStringLiteral("list ") + what);
    names.sort();
    return names;
}

// Opens a folder beneath rootFd one component at a time, never following a
// link, so a folder swapped for a link after it was listed is not entered.
UniqueFd stagingOpenFolder(int rootFd, const QStringList &components)
{
    UniqueFd folder(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (const QString &component : components) {
        if (!folder)
            break;
        folder = UniqueFd(staticPreviewOpenat(folder.get(), QFile::encodeName(component).constData(), staticPreviewFolderFlags));
    }
    return folder;
}

// Copies one file without following a link at its last component, checking
// the opened file (not the name) against the size limit, so a file swapped
// for a link or grown between the walk and the copy is never read.
qint64 copyStagedFile(int folderFd, const QString &name, const QString &from, const QString &to, qint64 budget)
{
    const int in = staticPreviewOpenat(folderFd, QFile::encodeName(name).constData(), staticPreviewFileFlags);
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
        // The root's own links were resolved above; below it every folder is
        // opened relative to its parent without following links, so nothing
        // swapped in during the walk can carry outside files into the copy.
        const UniqueFd rootFd(staticPreviewOpenat(AT_FDCWD, QFile::encodeName(root).constData(), staticPreviewFolderFlags));
        if (!rootFd)
            throw PreviewError(PreviewError::Kind::noIndex);
        int count = 0;
        qint64 total = 0;
        QList<QStringList> pending{ QStringList() };
        while (!pending.isEmpty()) {
            const QStringList folderComponents = pending.takeFirst();
            const QString relativeFolder = folderComponents.join(QLatin1Char('/'));
            const UniqueFd folder = stagingOpenFolder(rootFd.get(), folderComponents);
            if (!folder)
                continue; // gone or swapped for a link since it was listed
            const QString folderPath = relativeFolder.isEmpty() ? root : root + QLatin1Char('/') + relativeFolder;
            for (const QString &name : stagingFolderNames(folder.get(), folderPath)) {
                if (stagingSkipsName(name))
                    continue;
                const QString relative = relativeFolder.isEmpty() ? name : relativeFolder + QLatin1Char('/') + name;
                struct stat st {};
                if (::fstatat(folder.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT)
                        continue; // removed since the folder was listed
                    throw PosixError(errno, QStringLiteral("read ") + root + QLatin1Char('/') + relative);
                }
                if (S_ISDIR(st.st_mode)) {
                    pending.append(folderComponents + QStringList{ name });
                    continue;
                }
                if (!S_ISREG(st.st_mode))
                    continue;
                if (!allowedExtensions().contains(QFileInfo(name).suffix().toLower()))
                    continue;
                ++count;
                total += st.st_size;
                if (count > maxFiles || total > maxTotalBytes || st.st_size > maxFileBytes)
                    throw PreviewError(PreviewError::Kind::tooLarge);
                const QString target = destination + QLatin1Char('/') + relative;
                if (!QDir().mkpath(QFileInfo(target).path()))
                    throw PosixError(EIO, QStringLiteral("create ") + QFileInfo(target).path());
                const qint64 copied = copyStagedFile(folder.get(), name, root + QLatin1Char('/') + relative, target,
                                                     maxTotalBytes - (total - st.st_size));
                total += copied - st.st_size;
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

UniqueFd openServedRoot(const QString &folder)
{
    return UniqueFd(staticPreviewOpenat(AT_FDCWD, QFile::encodeName(folder).constData(), staticPreviewFolderFlags));
}

QByteArray servedMimeType(const QString &fileName)
{
    static const QHash<QString, QByteArray> types{
        { QStringLiteral("html"), "text/html" },       { QStringLiteral("htm"), "text/html" },
        { QStringLiteral("css"), "text/css" },         { QStringLiteral("js"), "text/javascript" },
        { QStringLiteral("mjs"), "text/javascript" },  { QStringLiteral("png"), "image/png" },
        { QStringLiteral("jpg"), "image/jpeg" },       { QStringLiteral("jpeg"), "image/jpeg" },
        { QStringLiteral("gif"), "image/gif" },        { QStringLiteral("webp"), "image/webp" },
        { QStringLiteral("svg"), "image/svg+xml" },    { QStringLiteral("ico"), "image/x-icon" },
        { QStringLiteral("woff"), "font/woff" },       { QStringLiteral("woff2"), "font/woff2" },
        { QStringLiteral("wasm"), "application/wasm" },
    };
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QByteArrayLiteral("application/octet-stream");
    return types.value(fileName.mid(dot + 1).toLower(), QByteArrayLiteral("application/octet-stream"));
}

namespace {

// Opens one name in dirFd for serving: a regular file or (when a folder is
// acceptable) a folder, never a link, and never anything that could block or
// act on open (FIFOs, sockets, devices are looked at before they are opened).
ServedFile::Outcome openServedEntry(int dirFd, const QByteArray &name, bool folderAllowed, UniqueFd &opened,
                                    bool &isFolder)
{
    struct stat st {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return ServedFile::Outcome::notFound;
    if (S_ISLNK(st.st_mode))
        return ServedFile::Outcome::refused;
    isFolder = S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(folderAllowed && isFolder))
        return ServedFile::Outcome::notFound;
    UniqueFd fd(staticPreviewOpenat(dirFd, name.constData(), isFolder ? staticPreviewFolderFlags : staticPreviewFileFlags));
    if (!fd)
        return errno == ELOOP ? ServedFile::Outcome::refused : ServedFile::Outcome::notFound;
    // The entry may have been swapped between the look and the open.
    if (::fstat(fd.get(), &st) != 0 || (isFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
        return ServedFile::Outcome::notFound;
    opened = std::move(fd);
    return ServedFile::Outcome::found;
}

} // namespace

ServedFile openServed(int rootFd, QByteArrayView encodedPath)
{
    ServedFile served;
    const QByteArray path = QByteArray::fromPercentEncoding(encodedPath.toByteArray());
    if (path.contains('\0')) {
        served.outcome = ServedFile::Outcome::refused;
        return served;
    }
    QList<QByteArray> components;
    for (const QByteArray &component : path.split('/')) {
        if (component == "..") {
            served.outcome = ServedFile::Outcome::refused;
            return served;
        }
        if (!component.isEmpty() && component != ".")
            components.append(component);
    }
    UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return served;
    bool isFolder = true;
    QByteArray lastName;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        UniqueFd next;
        const ServedFile::Outcome outcome = openServedEntry(current.get(), components[i], true, next, isFolder);
        if (outcome != ServedFile::Outcome::found || (!last && !isFolder)) {
            served.outcome = outcome == ServedFile::Outcome::found ? ServedFile::Outcome::notFound : outcome;
            return served;
        }
        current = std::move(next);
        lastName = components[i];
    }
    if (isFolder) {
        UniqueFd index;
        lastName = QByteArrayLiteral("index.html");
        const ServedFile::Outcome outcome = openServedEntry(current.get(), lastName, false, index, isFolder);
        if (outcome != ServedFile::Outcome::found) {
            served.outcome = outcome;
            return served;
        }
        current = std::move(index);
    }
    // Reads must not fail with EAGAIN later on; a regular file never blocks.
    const int flags = ::fcntl(current.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(current.get(), F_SETFL, flags & ~O_NONBLOCK);
    served.outcome = ServedFile::Outcome::found;
    served.fd = std::move(current);
    served.mimeType = servedMimeType(QFile::decodeName(lastName));
    return served;
}

} // namespace corvel::StaticSitePreview
