/*
 * Forwards the CheckpointGit questions to a SnapshotService held by value, catching nothing, so
 * whatever the service throws reaches the store. Only baselineEntries reshapes an answer, from the
 * service's entry type to the interface's own.
 */
#include "core/checkpoint/CheckpointGit.h"

#include "core/git/SnapshotService.h"

namespace corvel {

namespace {

// The snapshot service asked from the store's executor; it blocks there while git runs.
class SnapshotCheckpointGit final : public CheckpointGit
{
public:
    explicit SnapshotCheckpointGit(double timeoutSeconds) { m_service.timeoutSeconds = timeoutSeconds; }

    QString baselineCommit(const QString &repo) override { return m_service.baselineCommit(repo); }
    QStringList changedPaths(const QString &repo) override { return m_service.changedPaths(repo); }
    QSet<QString> committedChangedPaths(const QString &from, const QString &to, const QString &repo) override
    {
        return m_service.committedChangedPaths(from, to, repo);
    }
    QHash<QString, Entry> baselineEntries(const QString &repo, const QString &baseline, const QStringList &paths) override
    {
        QHash<QString, Entry> out;
        const auto entries = m_service.baselineEntries(repo, baseline, paths);
        // Only paths the service returned get a key. Asked for a and b with a alone returned, the
        // hash holds one entry; restorePlan's entries.value("b") then yields a default Entry,
        // whose type is Absent.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            Entry e;
            // No default case: a kind not listed here would leave e as Absent, which the restore
            // plan can turn into moving the file aside.
            switch (it->kind) {
            case SnapshotService::BaselineEntry::Kind::File:
                e.type = Entry::Type::File;
                break;
            case SnapshotService::BaselineEntry::Kind::Link:
                e.type = Entry::Type::Link;
                break;
            case SnapshotService::BaselineEntry::Kind::Submodule:
                e.type = Entry::Type::Submodule;
                break;
            case SnapshotService::BaselineEntry::Kind::Absent:
                e.type = Entry::Type::Absent;
                break;
            }
            e.executable = it->executable;
            e.target = it->target;
            out.insert(it.key(), e);
        }
        return out;
    }
    QByteArray baselineBlob(const QString &repo, const QString &baseline, const QString &path, qint64 maxBytes) override
    {
        // An exception from here makes RestoreRun::perform list the path as missing and go on.
        return m_service.baselineBlob(repo, baseline, path, maxBytes);
    }
    std::optional<QString> containedPath(const QString &path, const QString &repo) override
    {
        return SnapshotService::containedURL(path, repo);
    }
    // restorePlan compares this text with commit ids to detect an unborn HEAD, so it must equal
    // what baselineCommit returns then.
    QString unbornMarker() const override { return SnapshotService::emptyTreeHash; }

private:
    SnapshotService m_service;
};

} // namespace

std::shared_ptr<CheckpointGit> CheckpointGit::forSnapshotService(double timeoutSeconds)
{
    return std::make_shared<SnapshotCheckpointGit>(timeoutSeconds);
}

} // namespace corvel
