#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel::checkpoint {

// A changed path a checkpoint does not take: it records files, links and
// absences of the project, and a folder is none of them.
struct LeftOut
{
    enum class Reason {
        Repository,  // a submodule or a nested repository: its files belong to that repository
        Folder,      // any other folder, such as one that took a file's place
        OutsideLink, // a link leading out of the project, which the store refuses to take or rewind
        TooLarge,    // a file too large to copy that git lists as unchanged, or that a rewind replaces
        Special,     // a pipe, socket or device, such as one that took a tracked file's place
    };

    QString path;
    Reason reason = Reason::Folder;

    friend bool operator==(const LeftOut &, const LeftOut &) = default;
};

struct Candidates
{
    QStringList paths;      // what the checkpoint records, in the order given
    QList<LeftOut> leftOut; // what it leaves out, in the order given

    friend bool operator==(const Candidates &, const Candidates &) = default;
};

// Sorts paths relative to `root` into those a checkpoint can record and those
// it leaves out: folders (a folder holding ".git" being a repository), and
// the paths in `repositories` whatever is there now, since a submodule whose
// folder is gone is still a submodule, and links that lead out of the project.
// A link to a folder of the project is a link.
Candidates sortOutCandidates(const QString &root, const QStringList &paths, const QSet<QString> &repositories = {});

// Whether `item` (an absolute path) is a regular file itself, larger than a
// checkpoint copies.
bool tooLargeToCopy(const QString &item);

// The paths of a rewind's plan sorted out into those its undo checkpoint
// records, the ones a checkpoint can hold as they are now, and those it
// leaves out. A folder, a link leading out of the project, a pipe, socket or
// device and a file too large to copy are left to the trash, which takes
// them whole when the rewind replaces them or moves them aside.
Candidates undoCheckpointPaths(const QString &root, const QStringList &planned);

// Where a file named by a path relative to `root` lies in the project: the
// links among its folders resolved, so that it goes by the one name git
// gives it, and its last component kept (a link stays a link). Nothing when
// the path, links followed, leads out of the project.
std::optional<QString> projectPathOf(const QString &root, const QString &path);

// Whether a project path names the repository's own git folder (or the
// file that points a linked worktree at it) or something inside it: git's
// records of branches, remotes and commits, not files of the working tree.
bool insideGitFolder(const QString &path);

// Whether a project path (as projectPathOf gives it) lies below a folder of
// the project that is a repository of its own: a submodule, or a clone that
// may be another project.
bool insideNestedRepository(const QString &root, const QString &path);

} // namespace corvel::checkpoint
