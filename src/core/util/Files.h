#pragma once

#include "core/process/UniqueFd.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace corvel::files {

struct AtomicWriteOptions
{
    // Mode of the new file; absent means the mode of the regular file it
    // replaces, or for a new one the process's default (0666 less the umask).
    std::optional<unsigned> mode;
    // Creates missing parent folders (with default permissions) first.
    bool createParents = true;
    // Flushes the new file to disk before the rename. Only a file that is
    // worthless after a system crash (one naming live processes, say) may
    // skip it: the replacement stays atomic, only its durability goes.
    bool flush = true;
};

// Replaces the file at path as a whole: a hidden, exclusively created
// temporary file beside it is written, flushed to disk (unless options say
// not to) and renamed over the target, so readers see the old file or the new
// one, never a mix. On failure the target is untouched and the temporary file
// removed. Throws PosixError.
void writeAtomically(const QString &path, const QByteArray &data, const AtomicWriteOptions &options = {});

// Flushes each descriptor to disk, from a few threads at once. Each fsync
// ends in a cache flush of the disk; issued one after another they wait for
// one flush each, while concurrent ones are merged by the block layer and
// share a journal commit, so a batch costs a few flushes instead of one per
// file. The first failure (naming that descriptor's label) is thrown once
// every flush has returned.
void flushAll(const std::vector<int> &fds, const QStringList &labels);
// The same for files and folders named by path, each opened only for its
// own flush: a thousand of them never hold a thousand descriptors at once.
void flushAll(const QStringList &paths);

// Reads a whole regular file, without waiting to open it. Throws
// PosixError (ENOENT when missing, EISDIR for a folder, EINVAL for anything
// else that is no regular file: a pipe, a socket, a device).
QByteArray readFile(const QString &path);
// The rest of a whole file's read once it is open, named path in errors;
// takes fd and closes it. Only a regular file, when asked: a device would
// feed the read without end. Throws PosixError.
QByteArray readOpenedFile(int fd, const QString &path, bool regularOnly);
// A file of the data folder's own, which may well not be there (most of a
// new data folder's): none when it is missing, with no exception thrown at
// each launch. What stands at the path is read as it is, a pipe until its
// writer closes it. Throws PosixError for any other failure.
std::optional<QByteArray> readFileIfPresent(const QString &path);
// The same for a reader on the window's thread, which must never wait: only
// a regular file is read, anything else at the path fails at once as
// readFile fails.
std::optional<QByteArray> readRegularFileIfPresent(const QString &path);

// A folder's own name, its path's last component: trailing slashes are not a
// component ("/work/site/" is "site").
QString folderName(const QString &path);
// The name a folder is registered under when only its path is known: its
// name with the extension taken off ("Site.web" is "Site"). A name whose
// only dot leads it (".dotfiles") has no extension, so it never leaves a
// project without a name.
QString folderNameWithoutExtension(const QString &path);

// Opens a regular file for reading without waiting: a pipe, a terminal or a
// device at the path (or a link to one) would otherwise hold the caller or
// feed it without end. Invalid when the path cannot be opened or is no
// regular file; `size`, when given, receives the file's length.
UniqueFd openRegularFile(const QString &path, qint64 *size = nullptr);

// Reads up to `size` bytes at `offset` of an open file into `data`, again
// after an interruption. The count read: short at the file's end or on an
// error.
qsizetype readAt(int fd, char *data, qsizetype size, qint64 offset);

// Writes all `size` bytes of `data` to a blocking descriptor, again after an
// interruption: 0 once all are written, else the errno of the write that
// failed (EIO for one that wrote nothing).
int writeAll(int fd, const char *data, qsizetype size);
inline int writeAll(int fd, const QByteArray &data) { return writeAll(fd, data.constData(), data.size()); }

bool exists(const QString &path);          // without following a final link
bool isRegularFile(const QString &path);   // without following a final link
// A regular file (after links) this process may execute.
bool isExecutableFile(const QString &path);
// folder + "/" + name, without doubling a trailing slash.
QString joinPath(const QString &folder, const QString &name);
// A search path (PATH) with its absolute folders alone, in order. An empty or
// relative entry names a folder relative to wherever the child runs, a
// project cloned from anywhere included, so a program planted there would be
// found first. With none left, the system's folders.
QString absoluteSearchPath(const QString &searchPath);
// The first executable file called name in the absolute folders of a search
// path, as the shell would find it but never relative to a folder; empty when none.
QString findInSearchPath(const QString &name, const QString &searchPath);

// Creates path and any missing parents. Existing folders are accepted.
void makeDirectories(const QString &path, unsigned mode = 0777);

// Removes a file or a whole tree; a missing path is not an error.
void removeAll(const QString &path);

} // namespace corvel::files
