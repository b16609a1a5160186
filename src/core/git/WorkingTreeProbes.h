#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <QtCore/QHash>
#include <QtCore/QSet>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <optional>

// The file-system side of the git services: path resolution for the
// containment guard and one streaming pass over a file that yields its
// digest, line count and execute bit together, so no file is ever held whole
// in memory and none is read twice.
namespace corvel::worktree {

// The path with every symbolic link resolved (of every component, the last
// included) and no "." or ".." left. Components that do not exist are kept as
// written, so a deleted file still resolves through the folders above it.
// Absent for a link loop.
std::optional<QString> resolvePath(const QString &absolutePath);

// repo joined with path by one separator, nothing resolved.
QString join(const QString &repo, const QString &path);

// Folders found to be real folders, not links, during one pass over many
// files of a tree: each is then looked up once in the pass rather than once
// for every file below it. Thread-safe. Good for one pass only: a folder
// replaced by a link once it was found is seen by the next pass.
class KnownFolders
{
public:
    bool contains(const QByteArray &path) const;
    void add(const QByteArray &path);

private:
    mutable std::shared_mutex m_mutex;
    QSet<QByteArray> m_paths;
};

// The resolved path of repo/path, given the resolved repo, when it is
// resolvedRoot or lies below it. With folders, those of the pass are not
// looked up again, and those found are added.
std::optional<QString> containedIn(const QString &path, const QString &resolvedRoot, KnownFolders *folders = nullptr);

// The target text stored in a symbolic link; absent when the item is not a
// link or cannot be read.
std::optional<QByteArray> readLink(const QString &absolutePath);
bool isSymlink(const QString &absolutePath);
// Whether something stands at the path that is neither a regular file, a
// link nor a folder: a pipe, a socket or a device, none of which git can
// hash or a checkpoint can copy.
bool isSpecialFile(const QString &absolutePath);

struct FileScan
{
    bool readable = false;  // a regular file whose bytes were all read
    QByteArray sha256;      // raw digest of the content (of no bytes when unreadable)
    qint64 size = 0;
    qint64 lines = 0;       // 0 for empty and binary files
    bool executable = false;
};

class FileScanMemo;

// Reads a regular file once. Anything else (a folder, a FIFO, a device, a
// vanished file) is unreadable and is never opened for blocking reads.
// With a memo, a file whose identity and times are those of a settled earlier
// scan is not read again.
FileScan scanFile(const QString &resolvedPath, FileScanMemo *memo = nullptr);
// scanFile() without a memo that also hands back the bytes it read: in
// *content when the file was readable and held at most keepLimit bytes,
// else *content is null (an empty file gives an empty, not null, array).
FileScan scanFileKeeping(const QString &resolvedPath, qint64 keepLimit, QByteArray *content);

// Scans of regular files, remembered by resolved path together with what
// identifies the file's state: device, inode, size, mode and the change and
// modification times in nanoseconds. Any write, truncation, chmod or
// replacement moves the change time, which user code cannot set back.
//
// A scan is remembered only when both times lie further back than `settle`
// before the read began: a file system stamps times with a coarse clock, so a
// write just after a read could otherwise carry the very times the read saw.
// Any later write is stamped at least `settle` after the remembered times.
//
// Thread-safe; the review reads many files from a few threads at once.
class FileScanMemo
{
public:
    struct Identity
    {
        std::int64_t device = 0, inode = 0, size = 0, mode = 0;
        std::int64_t changedNs = 0, modifiedNs = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    static constexpr std::int64_t settleNs = 3'000'000'000;
    static constexpr qsizetype maximumEntries = 100'000;

    // The memo of the review: one per process, since an entry depends only on
    // the file it describes.
    static FileScanMemo &shared();

    // Wall-clock nanoseconds since 1970; tests move it forward to let files settle.
    std::function<std::int64_t()> wallClockNs;

    std::optional<FileScan> find(const QString &resolvedPath, const Identity &identity) const;
    void remember(const QString &resolvedPath, const Identity &identity, const FileScan &scan, std::int64_t readStartNs);
    std::int64_t now() const;
    // Scans answered from the memo, for tests.
    std::int64_t hits() const;
    void clear();

private:
    struct Entry
    {
        Identity identity;
        FileScan scan;
    };
    // Finds, from many threads at once, far outnumber changes.
    mutable std::shared_mutex m_mutex;
    QHash<QString, Entry> m_entries;
    mutable std::atomic<std::int64_t> m_hits = 0;
};

// The first `limit` bytes of a regular file and its size; absent when unreadable.
struct FileHead
{
    QByteArray bytes;
    qint64 size = 0;
};
std::optional<FileHead> readHead(const QString &resolvedPath, qint64 limit);
// As readHead, of the file itself at a native path, never of what a link there leads to.
std::optional<FileHead> readHeadWithoutFollowing(const QByteArray &nativePath, qint64 limit);
// The target of the link at a native path; absent when no link stands there.
std::optional<QByteArray> readLinkWithoutFollowing(const QByteArray &nativePath);

// The nested repository (a submodule's or an untracked clone's work tree) at
// a resolved path: a folder holding a ".git" entry.
bool isNestedRepository(const QString &resolvedPath);

// git lists a file's name as its bytes; a name that is not UTF-8 reads back
// with U+FFFD in their place, and opening that text finds nothing. The
// native paths, sorted, of every entry below resolvedRoot whose name reads
// back as `path`, found by listing the folders on the way and never through
// a link; none when the path holds no such stand-in or nothing matches.
QList<QByteArray> undecodedEntries(const QString &resolvedRoot, const QString &path);
// The digest of those entries (their names, kinds, execute bits and
// contents); absent when there are none.
std::optional<QString> undecodedNameDigest(const QString &resolvedRoot, const QString &path);

QString hexDigest(const QByteArray &bytes);

} // namespace corvel::worktree
