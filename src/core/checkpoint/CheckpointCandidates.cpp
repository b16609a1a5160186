/*
 * Decides which project paths a checkpoint can hold, judging each by what lies on disk at that
 * moment. The undo variant runs the general sorting first and then takes out files over the size
 * limit. The remaining functions work on path names: one resolves linked folders to a project
 * path, and two tell whether such a path belongs to git's own folder or to a nested repository.
 */
#include "core/checkpoint/CheckpointCandidates.h"

#include "core/checkpoint/CheckpointStore.h"
#include "core/git/SnapshotService.h"
#include "core/git/WorkingTreeProbes.h"

#include <QtCore/QFile>

#include <utility>

#include <sys/stat.h>

namespace corvel::checkpoint {

Candidates sortOutCandidates(const QString &root, const QStringList &paths, const QSet<QString> &repositories)
{
    Candidates out;
    for (const QString &path : paths) {
        if (repositories.contains(path)) {
            out.leftOut.append({ path, LeftOut::Reason::Repository });
            continue;
        }
        const QString item = worktree::join(root, path);
        struct stat st;
        // lstat looks at the link itself, not its target. A path that cannot be examined counts as
        // absent and is still recorded, which is how a deletion gets into a checkpoint.
        const bool present = ::lstat(QFile::encodeName(item).constData(), &st) == 0;
        // One such link among the changes would cost every checkpoint, and
        // every rewind its undo checkpoint: the store takes no path that
        // leads out of the project.
        if (present && S_ISLNK(st.st_mode) && !SnapshotService::containedURL(path, root)) {
            out.leftOut.append({ path, LeftOut::Reason::OutsideLink });
            continue;
        }
        if (!present || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            out.paths.append(path);
            continue;
        }
        // git lists a tracked file that a pipe or socket replaced as changed;
        // the store can copy neither, and would refuse the whole checkpoint.
        if (!S_ISDIR(st.st_mode)) {
            out.leftOut.append({ path, LeftOut::Reason::Special });
            continue;
        }
        out.leftOut.append({ path, worktree::isNestedRepository(item) ? LeftOut::Reason::Repository : LeftOut::Reason::Folder });
    }
    return out;
}

bool tooLargeToCopy(const QString &item)
{
    struct stat st;
    // The limit itself still fits: only a file at least one byte larger is refused. A link to a
    // huge file is not too large, since only its target is recorded.
    return ::lstat(QFile::encodeName(item).constData(), &st) == 0 && S_ISREG(st.st_mode)
           && st.st_size > CheckpointStore::maxFileBytes;
}

Candidates undoCheckpointPaths(const QString &root, const QStringList &planned)
{
    // No repository set is passed, so repositories are recognised only by what is on disk. Files
    // found too large are listed after the paths this first sorting left out.
    Candidates sorted = sortOutCandidates(root, planned);
    QStringList paths;
    for (const QString &path : std::as_const(sorted.paths)) {
        if (tooLargeToCopy(worktree::join(root, path)))
            sorted.leftOut.append({ path, LeftOut::Reason::TooLarge });
        else
            paths.append(path);
    }
    sorted.paths = paths;
    return sorted;
}

std::optional<QString> projectPathOf(const QString &root, const QString &path)
{
    if (!SnapshotService::containedURL(path, root))
        return std::nullopt;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    const std::optional<QString> resolvedRoot = worktree::resolvePath(root);
    const std::optional<QString> folder = SnapshotService::containedURL(path.left(slash), root);
    if (!resolvedRoot || !folder)
        return std::nullopt;
    const QString name = path.mid(slash + 1);
    // Happens when a linked folder leads back to the root; the cut below would then leave a stray
    // leading "/".
    if (*folder == *resolvedRoot)
        return name;
    // With root "/p" and "docs" linking to "/p/manual", "docs/a.txt" has folder "/p/manual";
    // skipping 3 characters gives "manual/a.txt". A root of "/" already ends in the separator, so
    // only 1 is skipped.
    const qsizetype skip = resolvedRoot->endsWith(QLatin1Char('/')) ? resolvedRoot->size() : resolvedRoot->size() + 1;
    return folder->mid(skip) + QLatin1Char('/') + name;
}

bool insideGitFolder(const QString &path)
{
    // The slash in the prefix keeps ".gitignore" and ".github/x" out.
    return path == QLatin1String(".git") || path.startsWith(QLatin1String(".git/"));
}

bool insideNestedRepository(const QString &root, const QString &path)
{
    // For "a/b/c.txt" this tests "a" and then "a/b", but never the full path, so a nested
    // repository's own folder is not inside itself.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
        if (worktree::isNestedRepository(worktree::join(root, path.left(slash))))
            return true;
    return false;
}

} // namespace corvel::checkpoint
