#include "core/checkpoint/CheckpointCandidates.h"

#include "core/git/WorkingTreeProbes.h"

#include <QtCore/QFile>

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
        if (::lstat(QFile::encodeName(item).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            out.paths.append(path);
            continue;
        }
        out.leftOut.append({ path, worktree::isNestedRepository(item) ? LeftOut::Reason::Repository : LeftOut::Reason::Folder });
    }
    return out;
}

} // namespace corvel::checkpoint
