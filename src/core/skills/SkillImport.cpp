#include "core/skills/SkillImport.h"

#include "core/skills/SkillStore.h"
#include "core/util/Files.h"
#include "core/util/Sha256.h"
#include "core/util/Uuid.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

QString skillImportCaseName(SkillImportError::Kind kind)
{
    using K = SkillImportError::Kind;
    switch (kind) {
    case K::Unreadable: return QStringLiteral("unreadable");
    case K::MalformedFrontmatter: return QStringLiteral("malformedFrontmatter");
    case K::InvalidName: return QStringLiteral("invalidName");
    case K::DisallowedCharacters: return QStringLiteral("disallowedCharacters");
    case K::PathTraversal: return QStringLiteral("pathTraversal");
    case K::SymlinkEscape: return QStringLiteral("symlinkEscape");
    case K::Oversized: return QStringLiteral("oversized");
    case K::MissingName: return QStringLiteral("missingName");
    }
    return {};
}

QString skillImportDescription(SkillImportError::Kind kind, const QString &text)
{
    if (kind == SkillImportError::Kind::MissingName)
        return skillImportCaseName(kind);
    return skillImportCaseName(kind) + u'(' + text + u')';
}

bool isFrontmatterBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimFrontmatterBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isFrontmatterBlank(s[b]))
        ++b;
    while (e > b && isFrontmatterBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

[[noreturn]] void throwImport(SkillImportError::Kind kind, const QString &text = {})
{
    throw SkillImportError(kind, text);
}

// Closes a descriptor on every path out of a scope.
struct SkillFd
{
    int fd = -1;
    explicit SkillFd(int f) : fd(f) { }
    SkillFd(const SkillFd &) = delete;
    SkillFd &operator=(const SkillFd &) = delete;
    ~SkillFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QStringList sortedEntryNames(int dirfd, bool *ok)
{
    QStringList names;
    *ok = false;
    const int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return names;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    errno = 0;
    while (dirent *e = ::readdir(dir)) {
        const QByteArray raw(e->d_name);
        if (raw == "." || raw == "..")
            continue;
        names << QString::fromUtf8(raw);
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed)
        return {};
    names.sort();
    *ok = true;
    return names;
}

// A name that is not UTF-8 cannot be carried into a revision's text form.
bool skillNameRoundTrips(const QString &name)
{
    return !name.contains(QChar::ReplacementCharacter);
}

struct SkillSourceWalk
{
    QString root;
    dev_t rootDev = 0;
    ino_t rootIno = 0;
    QList<SkillImport::ReadFile> files;
    qint64 total = 0;
    qint64 count = 0;
};

bool sameItem(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the item open at fd (an O_PATH descriptor) lies below the root:
// some folder above it, climbing by "..", is the root itself. A link's
// target is judged by where it is, not by how its path is spelt.
bool liesBelowRoot(const SkillSourceWalk &walk, int fd, const struct stat &item)
{
    int dir = -1;
    if (S_ISDIR(item.st_mode)) {
        dir = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        // A file has no ".."; its folder is found through the path the
        // kernel keeps for the open descriptor.
        char where[PATH_MAX];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(self.constData(), where, sizeof where - 1);
        if (n <= 0)
            return false;
        QByteArray path(where, int(n));
        const qsizetype slash = path.lastIndexOf('/');
        if (slash < 0)
            return false;
        path.truncate(std::max<qsizetype>(slash, 1));
        dir = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    while (dir >= 0) {
        const SkillFd held(dir);
        struct stat st{};
        if (::fstat(held.fd, &st) != 0)
            return false;
        if (st.st_dev == walk.rootDev && st.st_ino == walk.rootIno)
            return true;
        const int up = ::openat(held.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat above{};
        if (up < 0 || ::fstat(up, &above) != 0 || sameItem(above, st)) {
            if (up >= 0)
                ::close(up);
            return false; // the top of the file system
        }
        dir = up;
    }
    return false;
}

QByteArray readBoundedFd(int fd, qint64 limit, const QString &label, const QString &path)
{
    QByteArray bytes;
    bytes.reserve(int(std::min<qint64>(limit + 1, 65536)));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwImport(SkillImportError::Kind::Unreadable, path);
        }
        if (n == 0)
            break;
        if (bytes.size() + n > limit)
            throwImport(SkillImportError::Kind::Oversized, label + QStringLiteral(" exceeds %1 bytes").arg(limit));
        bytes.append(chunk, n);
    }
    return bytes;
}

// One folder of the walk: its descriptor, its entries and how far through
// them the walk is.
struct SkillSourceLevel
{
    SkillFd dir;
    QString rel;
    QStringList names;
    qsizetype next = 0;
    SkillSourceLevel(int fd, QString relPrefix) : dir(fd), rel(std::move(relPrefix)) { }
};

// The walk keeps its own stack of folders rather than recursing: a source
// may nest folders deeper than a thread's stack has room for frames, and
// must be refused or read, never crash the import.
void walkSkillSource(SkillSourceWalk &walk, int rootfd)
{
    using K = SkillImportError::Kind;
    std::vector<std::unique_ptr<SkillSourceLevel>> levels;
    const auto enter = [&](int fd, const QString &relPrefix) {
        auto level = std::make_unique<SkillSourceLevel>(fd, relPrefix);
        bool listed = false;
        level->names = sortedEntryNames(level->dir.fd, &listed);
        if (!listed)
            throwImport(K::Unreadable, relPrefix.isEmpty() ? walk.root : walk.root + u'/' + relPrefix);
        levels.push_back(std::move(level));
    };
    // The root's descriptor stays its caller's.
    enter(::fcntl(rootfd, F_DUPFD_CLOEXEC, 0), QString());
    while (!levels.empty()) {
        SkillSourceLevel &level = *levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        const QString name = level.names[level.next++];
        const int dirfd = level.dir.fd;
        const QString &relPrefix = level.rel;
        if (name.startsWith(u'.'))
            continue;
        const QString rel = relPrefix.isEmpty() ? name : relPrefix + u'/' + name;
        const QString itemPath = walk.root + u'/' + rel;
        if (!skillNameRoundTrips(name))
            throwImport(K::Unreadable, itemPath);
        const QByteArray cname = name.toUtf8();
        struct stat st{};
        if (::fstatat(dirfd, cname.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throwImport(K::Unreadable, itemPath);
        // A link inside the folder brings its target's content under its own
        // name; one that leads out of the folder, or nowhere, is refused.
        std::optional<struct stat> linkTarget;
        if (S_ISLNK(st.st_mode)) {
            const SkillFd target(::openat(dirfd, cname.constData(), O_PATH | O_CLOEXEC));
            struct stat resolved{};
            if (target.fd < 0 || ::fstat(target.fd, &resolved) != 0)
                throwImport(K::Unreadable, itemPath);
            const bool isRoot = resolved.st_dev == walk.rootDev && resolved.st_ino == walk.rootIno;
            if (!isRoot && !liesBelowRoot(walk, target.fd, resolved))
                throwImport(K::SymlinkEscape, itemPath);
            // A folder is not entered through a link: it is walked where it is.
            if (S_ISDIR(resolved.st_mode))
                continue;
            if (!S_ISREG(resolved.st_mode))
                throwImport(K::Unreadable, itemPath);
            linkTarget = resolved;
            st = resolved;
        }
        if (S_ISDIR(st.st_mode)) {
            SkillFd sub(::openat(dirfd, cname.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0)
                throwImport(errno == ELOOP || errno == ENOTDIR ? K::SymlinkEscape : K::Unreadable, itemPath);
            struct stat opened{};
            if (::fstat(sub.fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
                throwImport(K::Unreadable, itemPath);
            enter(std::exchange(sub.fd, -1), rel);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            throwImport(K::Unreadable, itemPath);
        SkillImport::checkCharacters(rel);
        // Past the file limit only the count matters; nothing more is read.
        if (++walk.count > SkillImport::maxFiles)
            continue;
        if (st.st_size > SkillImport::maxSingleFileBytes)
            throwImport(K::Oversized, rel + QStringLiteral(" (%1 bytes)").arg(qint64(st.st_size)));
        // O_NONBLOCK: a pipe put in the file's place must not hang the open.
        // A link is followed only here, to the file judged above, which the
        // identity check below holds it to.
        const int follow = linkTarget ? 0 : O_NOFOLLOW;
        SkillFd file(::openat(dirfd, cname.constData(), O_RDONLY | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.fd < 0)
            throwImport(errno == ELOOP ? K::SymlinkEscape : K::Unreadable, itemPath);
        struct stat opened{};
        if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            throwImport(K::Unreadable, itemPath);
        QByteArray bytes = readBoundedFd(file.fd, SkillImport::maxSingleFileBytes, rel, itemPath);
        walk.total += bytes.size();
        if (walk.total > SkillImport::maxSkillBytes)
            throwImport(K::Oversized, QStringLiteral("skill exceeds %1 bytes").arg(SkillImport::maxSkillBytes));
        // The library must read its own copy, whoever else may.
        walk.files.append({ rel, std::move(bytes), unsigned(opened.st_mode & 0777) | 0400u });
    }
}

// Paths sort by the scalars of their composed form.
QList<uint> skillPathKey(const QString &path)
{
    return path.normalized(QString::NormalizationForm_C).toUcs4();
}

bool skillItemExists(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool skillItemIsLink(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void skillRename(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw PosixError(errno, QStringLiteral("rename %1").arg(from));
}

} // namespace

SkillImportError::SkillImportError(Kind kind, QString text)
    : Error(skillImportDescription(kind, text)), m_kind(kind), m_text(std::move(text))
{
}

SkillImport::SkillImport()
    : m_postSwapCleanup([](const QString &path) { files::removeAll(path); })
{
}

bool SkillImport::acceptsName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || utf8.size() > 64)
        return false;
    for (char c : utf8)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

void SkillImport::checkName(const QString &name)
{
    if (!acceptsName(name))
        throwImport(SkillImportError::Kind::InvalidName, name);
}

bool SkillImport::hasDisallowedCharacter(char32_t s)
{
    return s <= 0x1F || (s >= 0x7F && s <= 0x9F) || s == 0x061C || (s >= 0x202A && s <= 0x202E) || (s >= 0x2066 && s <= 0x2069);
}

void SkillImport::checkCharacters(const QString &text)
{
    for (char32_t s : text.toUcs4())
        if (hasDisallowedCharacter(s))
            throwImport(SkillImportError::Kind::DisallowedCharacters, text);
}

QString SkillImport::stripInlineComment(const QString &value)
{
    QChar open;
    bool inQuote = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (inQuote) {
            if (c == open)
                inQuote = false;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            inQuote = true;
            open = c;
            continue;
        }
        if (c == u'#' && i > 0 && (value[i - 1] == u' ' || value[i - 1] == u'\t'))
            return value.left(i - 1);
    }
    return value;
}

SkillFrontmatter SkillImport::parseFrontmatter(const QString &text)
{
    using K = SkillImportError::Kind;
    const QStringList lines = text.split(u'\n');
    if (lines.isEmpty() || trimFrontmatterBlanks(lines.first()) != QStringLiteral("---"))
        throwImport(K::MalformedFrontmatter, QStringLiteral("missing opening ---"));
    SkillFrontmatter result;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const QString trimmed = trimFrontmatterBlanks(line);
        if (trimmed == QStringLiteral("---")) {
            result.body = lines.mid(i + 1).join(u'\n');
            return result;
        }
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            throwImport(K::MalformedFrontmatter, QStringLiteral("bad line: ") + line);
        const QString key = trimFrontmatterBlanks(line.left(colon));
        if (result.fields.contains(key))
            throwImport(K::MalformedFrontmatter, QStringLiteral("duplicate key: ") + key);
        QString value = trimFrontmatterBlanks(stripInlineComment(line.mid(colon + 1)));
        if (value.size() >= 2 && ((value.startsWith(u'"') && value.endsWith(u'"')) || (value.startsWith(u'\'') && value.endsWith(u'\''))))
            value = value.mid(1, value.size() - 2);
        result.fields.insert(key, value);
    }
    throwImport(K::MalformedFrontmatter, QStringLiteral("missing closing ---"));
}

QByteArray SkillImport::newSkillFile(const QString &name, const QString &description)
{
    checkName(name);
    QString text = description;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text = text.trimmed();
    QString oneLine = text;
    oneLine.replace(u'\n', u' ');
    // Inside double quotes nothing is a comment; an inner double quote would
    // end the quoted part early, so it becomes a single quote.
    oneLine.replace(u'"', u'\'');
    const QString fileText = QStringLiteral("---\nname: ") + name + QStringLiteral("\ndescription: \"") + oneLine
                           + QStringLiteral("\"\n---\n\n") + text + u'\n';
    const SkillFrontmatter back = parseFrontmatter(fileText);
    if (back.fields.value(QStringLiteral("description")) != oneLine || back.fields.value(QStringLiteral("name")) != name)
        throwImport(SkillImportError::Kind::MalformedFrontmatter, QStringLiteral("bad line: description: ") + oneLine);
    checkCharacters(oneLine);
    return fileText.toUtf8();
}

QList<SkillImport::ReadFile> SkillImport::readSource(const QString &sourceDir, qint64 *totalBytes)
{
    using K = SkillImportError::Kind;
    // A source reached through a link is accepted: the root is resolved once
    // and everything below it is opened relative to that descriptor.
    char *resolved = ::realpath(QFile::encodeName(sourceDir).constData(), nullptr);
    if (!resolved)
        throwImport(K::Unreadable, sourceDir);
    SkillSourceWalk walk;
    walk.root = QFile::decodeName(resolved);
    ::free(resolved);
    SkillFd root(::open(QFile::encodeName(walk.root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat rootStat{};
    if (root.fd < 0 || ::fstat(root.fd, &rootStat) != 0)
        throwImport(K::Unreadable, walk.root);
    walk.rootDev = rootStat.st_dev;
    walk.rootIno = rootStat.st_ino;
    walkSkillSource(walk, root.fd);
    if (walk.count > maxFiles)
        throwImport(K::Oversized, QStringLiteral("%1 files").arg(walk.count));
    // Each path's ordering key is made once, not again at every comparison.
    std::vector<std::pair<QList<uint>, qsizetype>> order;
    order.reserve(size_t(walk.files.size()));
    for (qsizetype i = 0; i < walk.files.size(); ++i)
        order.emplace_back(skillPathKey(walk.files[i].path), i);
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
    });
    QList<ReadFile> sorted;
    sorted.reserve(walk.files.size());
    for (const auto &entry : order)
        sorted.append(std::move(walk.files[entry.second]));
    if (totalBytes)
        *totalBytes = walk.total;
    return sorted;
}

QString SkillImport::revisionDigest(const QList<ReadFile> &files)
{
    Sha256 sha;
    static const char zero = '\0';
    for (const ReadFile &f : files) {
        sha.addData(f.path.toUtf8());
        sha.addData(QByteArrayView(&zero, 1));
        sha.addData(f.bytes);
        sha.addData(QByteArrayView(&zero, 1));
    }
    return QString::fromLatin1(sha.result().toHex());
}


namespace {

// Makes a folder's entries durable: a rename in it, or the files made in it.
void skillImportFlushFolder(const QString &folder)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        throw PosixError(errno, QStringLiteral("open ") + folder);
    const int synced = ::fsync(dir);
    const int error = errno;
    ::close(dir);
    if (synced != 0)
        throw PosixError(error, QStringLiteral("fsync ") + folder);
}

} // namespace

// Writes the read files into the private staging folder, then makes them
// durable before the folder is moved into place. The folder's rename is the
// atomic step, so each file needs no temporary name and rename of its own;
// flushing only after every file is written lets the write-back of all of
// them run together, and the flushes themselves overlap (files::flushAll).
static void writeSkillStaging(const QString &staging, const QList<SkillImport::ReadFile> &read)
{
    struct Descriptors
    {
        std::vector<int> fds;
        QStringList labels;
        ~Descriptors()
        {
            for (const int fd : fds)
                ::close(fd);
        }
        void keep(int fd, const QString &label)
        {
            fds.push_back(fd);
            labels << label;
        }
    } open;
    open.fds.reserve(size_t(read.size()) + 16);
    QStringList folders{ staging };
    for (const SkillImport::ReadFile &f : read) {
        const QString path = files::joinPath(staging, f.path);
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder)) {
            files::makeDirectories(folder);
            // Every folder between the staging folder and this one is new too.
            for (QString up = folder; up != staging && up.startsWith(staging) && !folders.contains(up);
                 up = QFileInfo(up).absolutePath())
                folders << up;
        }
        const QByteArray native = QFile::encodeName(path);
        // A script the agent runs stays executable and a private file
        // private; the umask has its say, as in a copy.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, f.permissions);
        if (fd < 0)
            throw PosixError(errno, QStringLiteral("open ") + path);
        open.keep(fd, staging);
        if (const int error = files::writeAll(fd, f.bytes))
            throw PosixError(error, QStringLiteral("write ") + path);
        // Write-back starts now, while the next files are written.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // The folders' entries are flushed with the files: all of it must be on
    // the disk before the rename, in no particular order among themselves.
    for (const QString &folder : folders) {
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            throw PosixError(errno, QStringLiteral("open ") + folder);
        open.keep(dir, folder);
    }
    files::flushAll(open.fds, open.labels);
}

SkillRevision SkillImport::importSkill(const QString &sourceDir, const QString &storeRoot, Date now) const
{
    using K = SkillImportError::Kind;
    qint64 total = 0;
    const QList<ReadFile> files = readSource(sourceDir, &total);

    const auto skillFile = std::find_if(files.begin(), files.end(), [](const ReadFile &f) { return f.path == QStringLiteral("SKILL.md"); });
    if (skillFile == files.end())
        throwImport(K::MalformedFrontmatter, QStringLiteral("missing SKILL.md"));
    // The decoder keeps a leading byte-order mark: such a file is UTF-8, and
    // the reader then says what is wrong with its first line.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(skillFile->bytes);
    if (utf8.hasError())
        throwImport(K::Unreadable, QStringLiteral("SKILL.md"));
    const SkillFrontmatter fm = parseFrontmatter(text);
    const QString name = fm.fields.value(QStringLiteral("name"));
    if (name.isEmpty())
        throwImport(K::MissingName);
    checkName(name);
    checkCharacters(name);
    const QString description = fm.fields.value(QStringLiteral("description"));
    if (description.isEmpty())
        throwImport(K::MalformedFrontmatter, QStringLiteral("missing description"));
    checkCharacters(description);
    auto optionalField = [&](const char *key) -> std::optional<QString> {
        const QString k = QString::fromLatin1(key);
        if (!fm.fields.contains(k))
            return std::nullopt;
        checkCharacters(fm.fields.value(k));
        return fm.fields.value(k);
    };
    SkillRevision revision;
    revision.version = optionalField("version");
    revision.author = optionalField("author");
    revision.license = optionalField("license");

    const QString digest = revisionDigest(files);

    const QString skills = files::joinPath(storeRoot, QStringLiteral("skills"));
    files::makeDirectories(skills);
    const QString target = files::joinPath(skills, digest);
    const QString token = Uuid::create().text();
    QString staging = files::joinPath(skills, QStringLiteral(".importing-") + token);
    if (::mkdir(QFile::encodeName(staging).constData(), 0777) != 0)
        throw PosixError(errno, QStringLiteral("mkdir %1").arg(staging));
    // Whatever happens, this import's staging folder does not outlive it;
    // only a named copy that the target still needs is left for recovery.
    bool keepStaging = false;
    struct StagingGuard
    {
        QString *path;
        bool *keep;
        ~StagingGuard()
        {
            if (!*keep)
                files::removeAll(*path);
        }
    } guard{ &staging, &keepStaging };

    writeSkillStaging(staging, files);

    bool replace = false;
    if (!skillItemExists(target)) {
        skillRename(staging, target);
        // The move is what the library's file will name: it must last too.
        skillImportFlushFolder(skills);
    } else if (skillItemIsLink(target)) {
        replace = true;
    } else {
        const auto existing = SkillStore::directoryDigest(target);
        const auto staged = SkillStore::directoryDigest(staging);
        replace = existing != staged;
    }
    if (replace) {
        const auto stagedDigest = SkillStore::directoryDigest(staging);
        if (!stagedDigest)
            throwImport(K::Unreadable, staging);
        const QString parts = digest + u'-' + *stagedDigest + u'-' + token;
        const QString named = files::joinPath(skills, QStringLiteral(".importing-") + parts);
        const QString replaced = files::joinPath(skills, QStringLiteral(".replaced-") + parts);
        skillRename(staging, named);
        staging = named;
        skillRename(target, replaced);
        try {
            skillRename(named, target);
        } catch (...) {
            try {
                skillRename(replaced, target);
            } catch (...) {
                keepStaging = true;
                throw;
            }
            throw;
        }
        skillImportFlushFolder(skills);
        try {
            m_postSwapCleanup(replaced);
        } catch (...) {
        }
    }

    QStringList flags;
    if (fm.fields.contains(QStringLiteral("allowed-tools")) && trimFrontmatterBlanks(fm.fields.value(QStringLiteral("allowed-tools"))) == QStringLiteral("*"))
        flags << QStringLiteral("requests-universal-tools: advisory only, grants nothing");
    if (std::any_of(files.begin(), files.end(), [](const ReadFile &f) { return f.path.endsWith(QStringLiteral(".sh")) || f.path.endsWith(QStringLiteral(".py")); }))
        flags << QStringLiteral("contains-executable-script: review before any use");

    revision.name = name;
    revision.description = description;
    revision.revisionDigest = digest;
    revision.sourcePath = sourceDir;
    revision.fileCount = files.size();
    revision.totalBytes = total;
    revision.trust = SkillTrust::Unreviewed;
    revision.importedAt = now;
    revision.reviewFlags = flags;
    return revision;
}

} // namespace corvel
