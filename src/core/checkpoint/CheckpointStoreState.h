#pragma once

// The store's state and the helpers its operations share; used only on the
// store's executor.

#include "core/checkpoint/CheckpointGit.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/store/RecordStoreCore.h"

#include <sys/stat.h>

namespace corvel {

struct CheckpointStore::State
{
    State(QString directory, std::shared_ptr<CheckpointGit> git, Clock &clock);

    QString directory;
    RecordStoreCore<Checkpoint> core;
    std::shared_ptr<CheckpointGit> git;
    Clock &clock;
    // How many of a capture's files are read, hashed and copied side by side.
    int sideBySide = 1;

    QString checkpointsFolder() const { return directory + QStringLiteral("/checkpoints"); }
    QString folderOf(const Uuid &id) const { return checkpointsFolder() + QLatin1Char('/') + id.text(); }
    QString trashOf(const Uuid &id) const { return checkpointsFolder() + QStringLiteral("/trash/") + id.text(); }

    const Checkpoint *find(const Uuid &id) const;

    Checkpoint capture(const ProjectID &projectID, const QString &repo, QStringList paths, const QString &label,
                       const std::optional<Uuid> &protecting, bool deferPruning);
    void finalizeDeferredPruning(const ProjectID &projectID, const Uuid &protecting);
    QList<Checkpoint> pruneLocked(const ProjectID &projectID, const std::optional<Uuid> &protecting);
    void removeFolders(const QList<Checkpoint> &dropped) const;

    int nextTrashAttempt(const Uuid &id) const;
    // Where in the trash the item went, or nothing when it stayed in place.
    std::optional<QString> moveToTrash(const QString &dest, const Uuid &id, int attempt, const QString &path) const;
    QString trashTarget(const Uuid &id, int attempt, const QString &path) const;

    RestorePlan restorePlan(const Uuid &id, const ProjectID &projectID, const QString &repo);
    RestoreReport restore(const Uuid &id, const ProjectID &projectID, const QString &repo,
                          const std::optional<Uuid> &expectedCurrentCheckpointID);
};

namespace checkpoint {

// The regular file standing at a project path, read whole, with its status.
// Another program may put a link in its place, or in the place of a folder
// on its way, after the capture saw a file there: what such a link leads to
// outside `realRoot` (the project's resolved root) is not the project's to
// copy into the store (a rewind would write it back into the project), and a
// link in the file's own place is not the file the capture saw. Throws
// PosixError.
QByteArray readProjectFile(const QString &source, const QByteArray &realRoot, struct stat &st);

// Moves a file, link or folder tree; across file systems by copying, putting
// the copy and the folders that name it up to within (an ancestor of to) on
// disk, and then removing the source. False when nothing was moved (a partial
// copy is removed again).
bool moveItem(const QString &from, const QString &to, const QString &within);

// The newest-first order of a project's checkpoints (stable).
void sortNewestFirst(QList<Checkpoint> &list);

} // namespace checkpoint

} // namespace corvel
