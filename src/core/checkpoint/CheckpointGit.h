#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <optional>

namespace corvel {

// The git questions the checkpoint store asks about a project, answered
// synchronously on the store's executor. The application answers them with
// the snapshot service (forSnapshotService); tests wrap that to make a
// question fail.
class CheckpointGit
{
public:
    // What the baseline commit holds at a path.
    struct Entry
    {
        enum class Type { File, Link, Submodule, Absent };
        Type type = Type::Absent;
        bool executable = false; // File
        QString target;          // Link

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    virtual ~CheckpointGit() = default;

    // HEAD's commit id, or unbornMarker() before the first commit. Throws
    // when the folder is no work tree, git fails or times out.
    virtual QString baselineCommit(const QString &repo) = 0;
    // Paths differing from HEAD in index or work tree, plus untracked files
    // git does not ignore; sorted, distinct.
    virtual QStringList changedPaths(const QString &repo) = 0;
    // Paths that commits between the two changed (both sides of a rename).
    virtual QSet<QString> committedChangedPaths(const QString &from, const QString &to, const QString &repo) = 0;
    // The baseline's entries at these paths; a path it lacks may be missing.
    virtual QHash<QString, Entry> baselineEntries(const QString &repo, const QString &baseline, const QStringList &paths) = 0;
    // The blob at the path; throws when it is larger than maxBytes.
    virtual QByteArray baselineBlob(const QString &repo, const QString &baseline, const QString &path, qint64 maxBytes) = 0;

    // The path inside the repository with links resolved, or nothing when it
    // leaves it.
    virtual std::optional<QString> containedPath(const QString &path, const QString &repo) = 0;
    // The fixed text that stands for HEAD before the first commit.
    virtual QString unbornMarker() const = 0;

    static std::shared_ptr<CheckpointGit> forSnapshotService(double timeoutSeconds = 30);
};

} // namespace corvel
