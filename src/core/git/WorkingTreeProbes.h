#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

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

// The resolved path of repo/path, given the resolved repo, when it is
// resolvedRoot or lies below it.
std::optional<QString> containedIn(const QString &path, const QString &resolvedRoot);

// The target text stored in a symbolic link; absent when the item is not a
// link or cannot be read.
std::optional<QByteArray> readLink(const QString &absolutePath);
bool isSymlink(const QString &absolutePath);

struct FileScan
{
    bool readable = false;  // a regular file whose bytes were all read
    QByteArray sha256;      // raw digest of the content (of no bytes when unreadable)
    qint64 size = 0;
    qint64 lines = 0;       // 0 for empty and binary files
    bool executable = false;
};

// Reads a regular file once. Anything else (a folder, a FIFO, a device, a
// vanished file) is unreadable and is never opened for blocking reads.
FileScan scanFile(const QString &resolvedPath);

// The first `limit` bytes of a regular file and its size; absent when unreadable.
struct FileHead
{
    QByteArray bytes;
    qint64 size = 0;
};
std::optional<FileHead> readHead(const QString &resolvedPath, qint64 limit);

// The nested repository (a submodule's or an untracked clone's work tree) at
// a resolved path: a folder holding a ".git" entry.
bool isNestedRepository(const QString &resolvedPath);

QString hexDigest(const QByteArray &bytes);

} // namespace corvel::worktree
