// The review's access to a snapshot's changed files: whether one may be
// opened, and which ones the review shows only in part.

#include "model/CorvelModel.h"

#include "core/git/SnapshotService.h"
#include "core/process/BlockingPool.h"
#include "core/review/VudavDiff.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QPointer>

namespace corvel {

FileOpener::Verdict CorvelModel::changeFileOpenVerdict(const QString &relative) const
{
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        return { FileOpener::Verdict::Kind::NotOnDisk, {}, {} };
    return FileOpener::verdict(project->canonicalRoot, relative);
}

QCoro::Task<QStringList> CorvelModel::partiallyShownChangeFiles(ChangeSnapshot snapshot, std::optional<TaskHandle> owner)
{
    if (const auto cached = m_partialChangeFiles.constFind(snapshot.id); cached != m_partialChangeFiles.constEnd())
        co_return *cached;
    QString root;
    for (const ProjectRecord &project : m_projects) {
        if (project.id == snapshot.projectID)
            root = project.canonicalRoot;
    }
    if (root.isEmpty())
        co_return QStringList();

    // Each file's diff is produced exactly as the review shows it, with the
    // same cap, so the scan and the screen agree on what was seen.
    QFuture<QStringList> scanning = runBlockingTask([snapshot, root] {
        SnapshotService git;
        git.timeoutSeconds = 30;
        QStringList partial;
        for (const FileDigest &file : snapshot.files) {
            bool shownInPart = true;
            try {
                shownInPart = VudavDiffParser::parse(git.diff(file.path, root, snapshot.baselineCommit, diffMaxBytes))
                                      .isPartiallyShown();
            } catch (...) {
            }
            if (shownInPart)
                partial.append(file.path);
        }
        return partial;
    });
    QPointer<CorvelModel> self(this);
    const QStringList partial = co_await scanning;
    if (self && !(owner && owner->isCancelled()))
        m_partialChangeFiles.insert(snapshot.id, partial);
    co_return partial;
}

} // namespace corvel
