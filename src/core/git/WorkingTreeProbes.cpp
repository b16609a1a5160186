/*
 * Answers questions about files in a working tree by walking paths, reading link targets and
 * streaming file contents, without writing to disk. A path is resolved component by component,
 * tested for lying under an already resolved root, and then opened and read in one pass that
 * yields digest, size, line count and execute bit. The SnapshotService functions at the end chain
 * these steps for a repository and a path inside it, turning failures into fixed answers such as
 * false, 0 or a marker digest. KnownFolders and FileScanMemo are the state threads may share, each
 * behind a reader-writer lock: one spares repeated folder lookups, the other repeated reads of
 * unchanged files.
 */
#include "core/git/WorkingTreeProbes.h"

#include "core/git/ReviewRecords.h"
#include "core/git/SnapshotService.h"

#include "core/util/Sha256.h"
#include <QtCore/QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::worktree {

namespace {

// Counted over one whole resolution, not per component: the 41st link met ends the walk without a
// result, which is how a loop is stopped.
constexpr int kMaxLinks = 40;
// A NUL byte this early marks a file as binary.
constexpr qint64 kBinaryProbeBytes = 8000;

// An empty list stands for the root folder, so it gives "/"; the parts "srv" and "repo" give
// "/srv/repo".
QByteArray joinComponents(const QList<QByteArray> &parts)
{
    QByteArray out;
    for (const QByteArray &p : parts) {
        out.append('/');
        out.append(p);
    }
    return out.isEmpty() ? QByteArray("/") : out;
}

// `flags` adds to the open's own, O_NOFOLLOW for one.
int openRegular(const QByteArray &nativePath, struct stat *st, int flags = 0)
{
    // O_NONBLOCK so that a FIFO can never hang the open; it is refused below.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0)
        return -1;
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the very one that is read. On success the caller owns the descriptor and must close it.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openRegular(const QString &path, struct stat *st)
{
    return openRegular(QFile::encodeName(path), st);
}

std::optional<QByteArray> readNativeLink(const QByteArray &nativePath)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(nativePath.constData(), buffer, sizeof buffer);
    if (n < 0)
        return std::nullopt;
    // readlink() writes no terminating NUL, so the length has to come from n.
    return QByteArray(buffer, qsizetype(n));
}

} // namespace

namespace {

// Resolves the components of `pending` one by one on top of `resolved`, which
// holds an already resolved folder (empty for "/").
std::optional<QString> resolveOnto(QList<QByteArray> resolved, const QByteArray &relative, KnownFolders *folders = nullptr)
{
    // Works as a stack of what is still to walk: a link's target goes in front of the remaining
    // components, so it is resolved before them.
    std::deque<QByteArray> pending;
    for (const QByteArray &c : relative.split('/'))
        pending.push_back(c);
    // Index of the first component that does not exist: nothing below it can.
    qsizetype missingFrom = -1;
    int links = 0;
    while (!pending.empty()) {
        QByteArray c = std::move(pending.front());
        pending.pop_front();
        if (c.isEmpty() || c == ".")
            continue;
        if (c == "..") {
            // Since links were replaced before this point, ".." climbs from where a link led, not
            // from where it was written. At the root it does nothing. With a, gone, x resolved and
            // missingFrom 1, one ".." leaves two parts and stays in the missing part; a second
            // leaves one, and lookups start again.
            if (!resolved.isEmpty())
                resolved.removeLast();
            // Climbing out of the missing part lands on real folders again.
            if (missingFrom >= resolved.size())
                missingFrom = -1;
            continue;
        }
        resolved.append(c);
        if (missingFrom >= 0)
            continue;
        const QByteArray candidate = joinComponents(resolved);
        // A recorded folder is known not to be a link, so neither lstat() nor readlink() is needed
        // for it.
        if (folders && folders->contains(candidate))
            continue;
        struct stat st;
        // Any failure counts as missing, a refused permission as well as an absent entry: the rest
        // is then appended as written.
        if (::lstat(candidate.constData(), &st) != 0) {
            missingFrom = resolved.size() - 1;
            continue;
        }
        // lstat() reports a link to a folder as a link, so what gets recorded here is a real
        // folder and skipping it later cannot skip a link.
        if (S_ISDIR(st.st_mode) && folders)
            folders->add(candidate);
        if (!S_ISLNK(st.st_mode))
            continue;
        if (++links > kMaxLinks)
            return std::nullopt;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(candidate.constData(), buffer, sizeof buffer);
        if (n < 0) {
            missingFrom = resolved.size() - 1;
            continue;
        }
        // The link's own name gives way to its target. A relative target continues from the folder
        // holding the link, an absolute one starts over at the root.
        resolved.removeLast();
        const QByteArray target(buffer, qsizetype(n));
        if (target.startsWith('/'))
            resolved.clear();
        // Pushed in reverse so that the first part ends up in front: target "x/y" with "z" still
        // pending leaves x, y, z. The empty part before a leading slash is skipped by the loop.
        const QList<QByteArray> targetParts = target.split('/');
        for (auto it = targetParts.rbegin(); it != targetParts.rend(); ++it)
            pending.push_front(*it);
    }
    return QFile::decodeName(joinComponents(resolved));
}

} // namespace

// Starts from an empty base, so text without a leading slash is resolved as if it began at "/",
// not at the current folder.
std::optional<QString> resolvePath(const QString &absolutePath)
{
    return resolveOnto({}, QFile::encodeName(absolutePath));
}

QString join(const QString &repo, const QString &path)
{
    if (repo.endsWith(QLatin1Char('/')))
        return repo + path;
    return repo + QLatin1Char('/') + path;
}

bool KnownFolders::contains(const QByteArray &path) const
{
    std::shared_lock lock(m_mutex);
    return m_paths.contains(path);
}

void KnownFolders::add(const QByteArray &path)
{
    std::unique_lock lock(m_mutex);
    m_paths.insert(path);
}

std::optional<QString> containedIn(const QString &path, const QString &resolvedRoot, KnownFolders *folders)
{
    // The repository resolves to resolvedRoot, so resolving the path on top of
    // it is resolving repo/path, without walking the root's folders again.
    QList<QByteArray> rootParts = QFile::encodeName(resolvedRoot).split('/');
    // Splitting "/srv/repo" gives an empty first part, and "/" gives nothing but empty parts.
    // Without them the root folder becomes the empty list resolveOnto() expects.
    rootParts.removeAll(QByteArray());
    const auto candidate = resolveOnto(rootParts, QFile::encodeName(path), folders);
    if (!candidate)
        return std::nullopt;
    if (*candidate == resolvedRoot)
        return candidate;
    // The slash keeps a sibling out: "/srv/repo-old" starts with "/srv/repo" but not with
    // "/srv/repo/". A root of "/" already ends in one.
    const QString rootWithSlash = resolvedRoot.endsWith(QLatin1Char('/')) ? resolvedRoot : resolvedRoot + QLatin1Char('/');
    if (candidate->startsWith(rootWithSlash))
        return candidate;
    return std::nullopt;
}

std::optional<QByteArray> readLink(const QString &absolutePath)
{
    return readNativeLink(QFile::encodeName(absolutePath));
}

bool isSymlink(const QString &absolutePath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(absolutePath).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isSpecialFile(const QString &absolutePath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(absolutePath).constData(), &st) == 0 && !S_ISREG(st.st_mode)
           && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

// Both times become single nanosecond counts, so 2 s and 5 ns is 2000000005, and two states can be
// compared field by field.
FileScanMemo::Identity identityOf(const struct stat &st)
{
    return { std::int64_t(st.st_dev), std::int64_t(st.st_ino), std::int64_t(st.st_size), std::int64_t(st.st_mode),
             std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
             std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
}

FileScan unreadableScan()
{
    FileScan scan;
    // The digest of no bytes is also that of an empty file; the readable flag is what tells the
    // two apart.
    scan.sha256 = Sha256::hash({});
    return scan;
}

// Reads the whole file; with `kept`, its bytes are also copied there as long
// as they come to at most keepLimit, else it is left null.
FileScan scanOpened(int fd, const struct stat &st, QByteArray *kept = nullptr, qint64 keepLimit = 0)
{
    FileScan scan;
    // Decided from the size at opening, which is only a forecast: the loop checks the limit again
    // as bytes arrive.
    bool keeping = kept && st.st_size <= keepLimit;
    if (kept)
        *kept = keeping ? QByteArray("") : QByteArray();
    if (keeping)
        kept->reserve(qsizetype(st.st_size));
    Sha256 hash;
    scan.executable = (st.st_mode & 0111) != 0;
    static constexpr size_t kChunk = 1 << 16;
    char buffer[kChunk];
    bool binary = false;
    char last = 0;
    qint64 newlines = 0;
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, kChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (n == 0)
            break;
        if (!binary && scan.size < kBinaryProbeBytes) {
            // Keeps the probe to the first 8000 bytes however the reads fall: after 6000 bytes, a
            // read of 4000 has only its first 2000 examined.
            const size_t probe = size_t(std::min<qint64>(n, kBinaryProbeBytes - scan.size));
            binary = std::memchr(buffer, 0, probe) != nullptr;
        }
        // Jumps from newline to newline. Stepping past one in the last position leaves a search of
        // zero length, which finds nothing and ends the loop.
        for (const char *p = buffer, *end = buffer + n; (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))));
             ++p)
            ++newlines;
        hash.addData(QByteArrayView(buffer, qsizetype(n)));
        // Reached when the file grew after it was opened. The copy is dropped as a whole, since a
        // cut one would pass for the full content, while hashing goes on.
        if (keeping && scan.size + n > keepLimit) {
            keeping = false;
            *kept = QByteArray();
        }
        if (keeping)
            kept->append(buffer, qsizetype(n));
        last = buffer[n - 1];
        scan.size += n;
    }
    if (failed) {
        // Replaces everything gathered so far, size and execute bit included, so a digest of half
        // a file never gets out.
        scan = unreadableScan();
        if (kept)
            *kept = QByteArray();
        return scan;
    }
    scan.readable = true;
    scan.sha256 = hash.result();
    // A last line without a newline still counts: "a\nb" has one newline and gives 2, and "a\nb\n"
    // has two and also gives 2.
    if (scan.size > 0 && !binary)
        scan.lines = newlines + (last == '\n' ? 0 : 1);
    return scan;
}

} // namespace

FileScan scanFile(const QString &resolvedPath, FileScanMemo *memo)
{
    // Taken before the stat and the read, because remember() measures the file's times against it:
    // a clock read afterwards would make fresh times look older than they were.
    const std::int64_t readStart = memo ? memo->now() : 0;
    struct stat st;
    // A file the memo knows in the state it is in is answered without
    // opening it: a tree of many files compared again and again mostly is.
    if (memo && ::stat(QFile::encodeName(resolvedPath).constData(), &st) == 0 && S_ISREG(st.st_mode))
        if (auto known = memo->find(resolvedPath, identityOf(st)))
            return *known;
    const int fd = openRegular(resolvedPath, &st);
    if (fd < 0)
        return unreadableScan();
    // The memo was asked above, for what the stat found; the opened file is
    // that one unless it was replaced in between, and then it is read.
    const FileScanMemo::Identity before = identityOf(st);
    FileScan scan = scanOpened(fd, st);
    // Written to while it was read: the scan stands for no single state.
    struct stat after;
    const bool unchanged = ::fstat(fd, &after) == 0 && identityOf(after) == before;
    ::close(fd);
    // Failed reads are not remembered, so an unreadable file is tried again on the next call.
    if (memo && scan.readable && unchanged)
        memo->remember(resolvedPath, before, scan, readStart);
    return scan;
}

FileScan scanFileKeeping(const QString &resolvedPath, qint64 keepLimit, QByteArray *content)
{
    *content = QByteArray();
    struct stat st;
    const int fd = openRegular(resolvedPath, &st);
    if (fd < 0)
        return unreadableScan();
    FileScan scan = scanOpened(fd, st, content, keepLimit);
    ::close(fd);
    return scan;
}

FileScanMemo &FileScanMemo::shared()
{
    static FileScanMemo memo;
    return memo;
}

std::int64_t FileScanMemo::now() const
{
    if (wallClockNs)
        return wallClockNs();
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A path whose identity differs is a miss, but its entry stays until remember() replaces or
// removes it.
std::optional<FileScan> FileScanMemo::find(const QString &resolvedPath, const Identity &identity) const
{
    std::shared_lock lock(m_mutex);
    const auto it = m_entries.constFind(resolvedPath);
    if (it == m_entries.cend() || !(it->identity == identity))
        return std::nullopt;
    // Finders hold the lock shared and may get here together, which is why the counter is atomic.
    ++m_hits;
    return it->scan;
}

void FileScanMemo::remember(const QString &resolvedPath, const Identity &identity, const FileScan &scan,
                            std::int64_t readStartNs)
{
    const std::int64_t newest = std::max(identity.changedNs, identity.modifiedNs);
    std::lock_guard lock(m_mutex);
    // With a read begun at 100 s and 3 s to settle, a file last changed at 98 s is refused, since
    // 98 is not below 97; one changed at 96 s is kept.
    if (newest >= readStartNs - settleNs) {
        // Too recent to tell a later write from this state: forget the old one too.
        m_entries.remove(resolvedPath);
        return;
    }
    // A full memo is emptied at once instead of evicting single entries; the cost is reading those
    // files again. Replacing a path already held does not grow the table, so it does not trigger
    // this.
    if (m_entries.size() >= maximumEntries && !m_entries.contains(resolvedPath))
        m_entries.clear();
    m_entries.insert(resolvedPath, Entry{ identity, scan });
}

std::int64_t FileScanMemo::hits() const
{
    return m_hits;
}

// Drops the entries but leaves the hit count running.
void FileScanMemo::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

namespace {

// Takes over the descriptor and closes it on success and failure alike. It reads to the end even
// once the limit is reached, because the size is counted from the bytes read.
std::optional<FileHead> readHeadOpened(int fd, const struct stat &st, qint64 limit)
{
    FileHead head;
    head.bytes.reserve(qsizetype(std::min<qint64>(limit, st.st_size)));
    static constexpr size_t kChunk = 1 << 16;
    char buffer[kChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, kChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        // With a limit of 100000 and two full chunks of 65536, the second adds only 34464 bytes;
        // later chunks add to the size alone.
        const qint64 room = limit - head.bytes.size();
        if (room > 0)
            head.bytes.append(buffer, qsizetype(std::min<qint64>(room, n)));
        head.size += n;
    }
    ::close(fd);
    return head;
}

} // namespace

std::optional<FileHead> readHead(const QString &resolvedPath, qint64 limit)
{
    struct stat st;
    const int fd = openRegular(resolvedPath, &st);
    if (fd < 0)
        return std::nullopt;
    return readHeadOpened(fd, st, limit);
}

std::optional<FileHead> readHeadWithoutFollowing(const QByteArray &nativePath, qint64 limit)
{
    struct stat st;
    // O_NOFOLLOW refuses a link at the last component only; links among the folders above it are
    // still followed.
    const int fd = openRegular(nativePath, &st, O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    return readHeadOpened(fd, st, limit);
}

std::optional<QByteArray> readLinkWithoutFollowing(const QByteArray &nativePath)
{
    struct stat st;
    if (::lstat(nativePath.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    return readNativeLink(nativePath);
}

bool isNestedRepository(const QString &resolvedPath)
{
    struct stat st;
    if (::stat(QFile::encodeName(resolvedPath).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // lstat() accepts an entry of any kind, as ".git" may be a plain file instead of a folder.
    return ::lstat(QFile::encodeName(join(resolvedPath, QStringLiteral(".git"))).constData(), &st) == 0;
}

QList<QByteArray> undecodedEntries(const QString &resolvedRoot, const QString &path)
{
    constexpr QChar standIn(0xFFFD);
    if (!path.contains(standIn))
        return {};
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Holds the native paths matched so far and goes one path component deeper per round. It can
    // branch, since different raw names may decode to the same text.
    QList<QByteArray> found{ QFile::encodeName(resolvedRoot) };
    for (qsizetype i = 0; i < parts.size() && !found.isEmpty(); ++i) {
        const bool last = i + 1 == parts.size();
        QList<QByteArray> next;
        for (const QByteArray &folder : std::as_const(found)) {
            QList<QByteArray> names;
            if (!parts[i].contains(standIn)) {
                names.append(parts[i].toUtf8());
            } else if (DIR *listing = ::opendir(folder.constData())) {
                // Names are compared in decoded form but kept as raw bytes, which are what later
                // opens the entry.
                while (const dirent *entry = ::readdir(listing))
                    if (QString::fromUtf8(entry->d_name) == parts[i])
                        names.append(QByteArray(entry->d_name));
                ::closedir(listing);
            }
            for (const QByteArray &name : std::as_const(names)) {
                const QByteArray full = folder + '/' + name;
                struct stat st;
                // Folders on the way are real ones: a link could lead out of the tree.
                if (::lstat(full.constData(), &st) == 0 && (last || S_ISDIR(st.st_mode)))
                    next.append(full);
            }
        }
        found = next;
    }
    // readdir() promises no order; sorting makes the digest built from this list repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<QString> undecodedNameDigest(const QString &resolvedRoot, const QString &path)
{
    const QList<QByteArray> found = undecodedEntries(resolvedRoot, path);
    if (found.isEmpty())
        return std::nullopt;
    Sha256 hash;
    for (const QByteArray &full : std::as_const(found)) {
        // The full native path is hashed, root included, so the same entries under another root
        // give another digest. The NUL after it cannot occur in a path and so marks where the name
        // ends.
        hash.addData(full);
        hash.addData(QByteArrayView("\0", 1));
        struct stat st;
        if (::lstat(full.constData(), &st) != 0) {
            hash.addData("missing");
        } else if (S_ISLNK(st.st_mode)) {
            hash.addData("symlink:");
            hash.addData(readNativeLink(full).value_or(QByteArray()));
        } else if (S_ISREG(st.st_mode)) {
            struct stat opened;
            FileScan scan = unreadableScan();
            // If the entry became a link after the lstat(), O_NOFOLLOW makes the open fail and the
            // entry is hashed as unreadable, not by what the link leads to.
            if (const int fd = openRegular(full, &opened, O_NOFOLLOW); fd >= 0) {
                scan = scanOpened(fd, opened);
                ::close(fd);
            }
            hash.addData(scan.readable ? "file:" : "unreadable:");
            hash.addData(scan.executable ? "x:" : "-:");
            hash.addData(scan.sha256);
        } else {
            hash.addData("other:");
            // Only the file type bits go in, so a permission change on a folder or pipe leaves the
            // digest as it was.
            hash.addData(QByteArray::number(qint64(st.st_mode & S_IFMT)));
        }
        hash.addData(QByteArrayView("\0", 1));
    }
    return hexDigest(hash.result());
}

QString hexDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace corvel::worktree

namespace corvel {

namespace {

// Empty when the path runs into a link loop; containedURL() takes that as no result.
QString rootOf(const QString &repo)
{
    return worktree::resolvePath(repo).value_or(QString());
}

} // namespace

std::optional<QString> SnapshotService::containedURL(const QString &path, const QString &repo)
{
    const QString root = rootOf(repo);
    if (root.isEmpty())
        return std::nullopt;
    // No KnownFolders is passed, so each call looks the folders up afresh and sees links made
    // since the last one.
    return worktree::containedIn(path, root);
}

bool SnapshotService::isSymlink(const QString &absolutePath)
{
    return worktree::isSymlink(absolutePath);
}

QString SnapshotService::joined(const QString &repo, const QString &path)
{
    return worktree::join(repo, path);
}

bool SnapshotService::worktreeExecutable(const QString &path, const QString &repo)
{
    // A link itself is not executable here, whatever it points to; links among the folders above
    // are resolved below.
    if (worktree::readLink(joined(repo, path)))
        return false;
    const auto contained = containedURL(path, repo);
    if (!contained)
        return false;
    // Only a regular file counts: a folder (a nested repository) has execute
    // bits that say nothing about its content.
    struct stat st;
    if (::stat(QFile::encodeName(*contained).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return (st.st_mode & 0111) != 0;
}

// Links, paths leading outside the repository and unreadable files give 0, the same as an empty
// file.
qint64 SnapshotService::worktreeLineCount(const QString &path, const QString &repo)
{
    if (isSymlink(joined(repo, path)))
        return 0;
    const auto contained = containedURL(path, repo);
    if (!contained)
        return 0;
    return worktree::scanFile(*contained).lines;
}

QString SnapshotService::linkOrContentDigest(const QString &path, const QString &repo)
{
    const QString full = joined(repo, path);
    // A link is identified by its target text: pointing it elsewhere changes the digest, editing
    // the file it leads to does not.
    if (isSymlink(full))
        return sha256Hex("symlink:" + worktree::readLink(full).value_or("?"));
    const auto contained = containedURL(path, repo);
    // Nothing outside is read. The marker is hashed with the path, so the result differs between
    // paths but not with what lies there.
    if (!contained)
        return sha256Hex("outside-repository:" + path.toUtf8());
    // A deleted file still resolves, scans as unreadable and so gets the digest of no bytes, just
    // like an empty file.
    return worktree::hexDigest(worktree::scanFile(*contained).sha256);
}

} // namespace corvel
