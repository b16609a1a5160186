// Whether a turn needs its "before turn" checkpoint: not when the project is
// still exactly as its newest checkpoint holds it, so that a run of turns
// that change nothing does not fill the list with identical entries.

#include "model/CorvelModel.h"

#include "core/checkpoint/CheckpointGit.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/process/BlockingPool.h"
#include "core/util/Files.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// The path as the checkpoint recorded it: the same kind, and the same bytes,
// link target or execute and permission bits.
bool turnCheckpointFileUnchanged(const QString &root, const CheckpointFile &recorded)
{
    const QByteArray native = QFile::encodeName(root + QLatin1Char('/') + recorded.path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT && recorded.kind == CheckpointFile::Kind::Absent;
    if (S_ISLNK(st.st_mode)) {
        if (recorded.kind != CheckpointFile::Kind::Link)
            return false;
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
        return n >= 0 && n < target.size() && recorded.linkTarget == QFile::decodeName(target.left(n));
    }
    if (!S_ISREG(st.st_mode) || recorded.kind != CheckpointFile::Kind::File || st.st_size != recorded.size)
        return false;
    if (recorded.executable != ((st.st_mode & 0111) != 0))
        return false;
    if (recorded.permissions && *recorded.permissions != unsigned(st.st_mode & 0777))
        return false;
    return checkpoint::contentDigest(files::readFile(QFile::decodeName(native))) == recorded.digest;
}

// Whether a capture of these paths now would record what `last` holds.
bool turnCheckpointWouldRepeat(const Checkpoint &last, const QString &root, QStringList paths)
{
    if (last.baselineCommit.isEmpty())
        return false;
    const std::shared_ptr<CheckpointGit> git = CheckpointGit::forSnapshotService();
    if (git->baselineCommit(root) != last.baselineCommit)
        return false;
    paths.removeDuplicates();
    checkpoint::sortByPath(paths);
    if (paths.size() != last.files.size())
        return false;
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (paths.at(i) != last.files.at(i).path || !turnCheckpointFileUnchanged(root, last.files.at(i)))
            return false;
    return true;
}

} // namespace

QCoro::Task<std::optional<Checkpoint>> CorvelModel::checkpointTurnWouldRepeat(ProjectID projectID, QString root)
{
    const CheckpointStoreRef store = checkpointStore();
    QList<Checkpoint> list;
    try {
        const QFuture<QList<Checkpoint>> listing = store->checkpoints(projectID);
        list = co_await listing;
    } catch (...) {
        co_return std::nullopt;
    }
    if (list.isEmpty())
        co_return std::nullopt;
    // Newest first, and checkpoints of the same moment in the order they
    // were taken: the last of those is the newest.
    qsizetype newest = 0;
    while (newest + 1 < list.size() && list.at(newest + 1).createdAt == list.first().createdAt)
        ++newest;
    const Checkpoint last = list.at(newest);
    auto candidates = checkpointCandidatePaths(root);
    const QStringList paths = (co_await std::move(candidates)).paths;
    QFuture<bool> comparing = runBlockingTask([last, root, paths] {
        try {
            return turnCheckpointWouldRepeat(last, root, paths);
        } catch (...) {
            // Anything unreadable is taken as changed: the checkpoint is taken.
            return false;
        }
    });
    if (co_await comparing)
        co_return last;
    co_return std::nullopt;
}

} // namespace corvel
