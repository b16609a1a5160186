#pragma once

#include "core/git/GitSandbox.h"
#include "core/git/ReviewRecords.h"
#include "core/util/Errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stop_token>

namespace corvel {

class Clock;
namespace worktree {
class FileScanMemo;
class KnownFolders;
}

// One entry of git's porcelain worktree listing.
struct GitWorktree
{
    QString path;                  // as git prints it
    QString head;                  // empty when the entry has none
    std::optional<QString> branch; // without "refs/heads/"; absent when detached or bare
    bool bare = false;

    friend bool operator==(const GitWorktree &, const GitWorktree &) = default;
};

// The git service: captures working-tree snapshots, reads baselines and
// diffs, runs worktree and branch commands, and probes working-tree files.
//
// A plain value holding only its settings; every operation runs on the
// calling thread and blocks while git runs, so callers on the main thread
// hand it to the blocking pool. Every git command goes through the runner
// (runGitData(), or the commands of one operation that share one probe of
// the configuration), hardened by GitSandbox, with a time-out and an output
// cap; every read of a working-tree file goes through the containment guard
// containedURL().
//
// `repo` is the project's folder: the top of a work tree or any folder below
// it. Every path the service takes or gives is relative to that folder, and
// git is asked only about what lies beneath it, so a project in a subfolder of
// a repository sees its own files and nothing of its neighbours'.
class SnapshotService
{
public:
    using Environment = QMap<QString, QString>;

    class ServiceError : public Error
    {
    public:
        enum class Kind { NotAGitRepository, GitFailed, Timeout, OutputTruncated };

        static ServiceError notAGitRepository(const QString &path);
        static ServiceError gitFailed(const QString &executable, const QStringList &argv, qint32 status,
                                      const QString &stderrText);
        static ServiceError timeout(const QString &command);
        static ServiceError outputTruncated(const QString &command, qint64 bytes, const QByteArray &prefix);

        Kind kind() const { return m_kind; }
        const QString &path() const { return m_path; }             // NotAGitRepository
        const QString &executable() const { return m_executable; } // GitFailed
        const QStringList &argv() const { return m_argv; }         // GitFailed
        qint32 status() const { return m_status; }                 // GitFailed
        const QString &stderrText() const { return m_stderr; }     // GitFailed
        const QString &command() const { return m_command; }       // Timeout, OutputTruncated
        qint64 bytes() const { return m_bytes; }                   // OutputTruncated
        const QByteArray &prefix() const { return m_prefix; }      // OutputTruncated

        friend bool operator==(const ServiceError &a, const ServiceError &b);

    private:
        ServiceError(Kind kind, QString description) : Error(std::move(description)), m_kind(kind) { }
        Kind m_kind;
        QString m_path, m_executable, m_stderr, m_command;
        QStringList m_argv;
        qint32 m_status = 0;
        qint64 m_bytes = 0;
        QByteArray m_prefix;
    };

    // What a path is in the baseline commit.
    struct BaselineEntry
    {
        enum class Kind { File, Link, Submodule, Absent };
        Kind kind = Kind::Absent;
        bool executable = false; // File
        QString target;          // Link

        static BaselineEntry file(bool executable) { return { Kind::File, executable, {} }; }
        static BaselineEntry link(QString target) { return { Kind::Link, false, std::move(target) }; }
        static BaselineEntry submodule() { return { Kind::Submodule, false, {} }; }
        static BaselineEntry absent() { return {}; }
        friend bool operator==(const BaselineEntry &, const BaselineEntry &) = default;
    };

    // A changed path, and whether it is a repository of its own: a submodule
    // (a commit entry in the baseline or the index) or a nested repository git
    // does not track. git lists either as one entry, never the files inside.
    struct ChangedPath
    {
        QString path;
        bool repository = false;
        friend bool operator==(const ChangedPath &, const ChangedPath &) = default;
    };

    struct LineCounts
    {
        qint64 added = 0;
        qint64 removed = 0;
        friend bool operator==(const LineCounts &, const LineCounts &) = default;
    };

    // The baseline of a repository without commits. Stored in snapshots,
    // approvals and checkpoints, so its exact text is data; it is neither a git
    // object id nor the empty tree and is never handed to git by this service.
    static inline const QString emptyTreeHash = QStringLiteral("4b825dc6061766c5667b19b913daa3537d8f95c28");
    static constexpr qint64 defaultOutputCap = 5'000'000;
    static constexpr qint64 probeOutputCap = 1'000'000;

    // Wall-clock limit of one git process.
    double timeoutSeconds = 30;
    // Stops the running git process and ends the operation with CancelledError.
    std::stop_token stopToken;
    // The environment git starts from; absent means this process's own.
    std::optional<Environment> baseEnvironment;
    // Time a stopped git process gets between SIGTERM and SIGKILL.
    double terminationGraceSeconds = 2;
    // The time source of capture; absent means the system clock.
    const Clock *clock = nullptr;
    // Scans of working-tree files already read, kept while the files stay as
    // they were; absent means every file is read each time.
    worktree::FileScanMemo *scanMemo = nullptr;

    // --- The runner. Every git command of the service goes through these.

    // Standard output decoded as UTF-8 (invalid sequences replaced), capped at 5,000,000 bytes.
    QString runGit(const QString &cwd, const QStringList &argv, const Environment &extraEnvironment = {},
                   bool readOnly = true) const;
    // Standard output bytes; more than maxBytes is refused with OutputTruncated, never shortened.
    QByteArray runGitData(const QString &cwd, const QStringList &argv, qint64 maxBytes,
                          const Environment &extraEnvironment = {}, bool readOnly = true) const;

    // --- Capture.

    // The commit id of HEAD, or emptyTreeHash when HEAD is unborn.
    QString baselineCommit(const QString &repo) const;
    // Sorted, duplicate-free paths that differ from the baseline or are untracked.
    QStringList changedPaths(const QString &repo) const;
    // The same paths, each telling whether it is a repository of its own.
    QList<ChangedPath> changedEntries(const QString &repo) const;
    // Paths that differ between two commits, both sides of renames and copies.
    QSet<QString> committedChangedPaths(const QString &from, const QString &to, const QString &repo) const;
    QHash<QString, LineCounts> numstatCounts(const QString &repo, const QString &baseline) const;
    // Changed files against the baseline, then untracked files, in git's order.
    // Without line counts the tracked files' added and removed lines are 0 and
    // git does not diff their contents.
    enum class Counting { WithLines, WithoutLines };
    QList<FileDigest> candidateFiles(const QString &repo, const QString &baseline,
                                     Counting counting = Counting::WithLines) const;
    // baseline may be empty: the current baseline is then used.
    ChangeSnapshot capture(const ProjectID &projectID, const QString &repo, const QString &baseline,
                           ReviewBoundaryState boundary) const;
    // HEAD still equals the snapshot's baseline and the tree yields the same files.
    bool liveMatches(const ChangeSnapshot &snapshot, const QString &repo) const;
    // SHA-256 of the raw status output, to tell whether the tree moved.
    QString statusFingerprint(const QString &repo) const;

    // --- Baseline reads and bounded diffs.

    QHash<QString, BaselineEntry> baselineEntries(const QString &repo, const QString &baseline,
                                                  const QStringList &paths) const;
    // Refused with OutputTruncated, unread, when the blob is larger than maxBytes.
    QByteArray baselineBlob(const QString &repo, const QString &baseline, const QString &path, qint64 maxBytes) const;
    // The diff of one file between the baseline and the working tree, at most
    // maxBytes of diff or file text plus a caveat.
    QString diff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes) const;
    // The paths below repo that git has a say over in `diff`: those in the
    // index and those of the baseline tree, each also in NFC.
    QSet<QString> pathsKnownToGit(const QString &repo, const QString &baseline) const;
    // As diff(), given pathsKnownToGit: a path git knows nothing of is
    // diffed as the added file it is, without running git, which many such
    // files (a folder of new files) would otherwise take two runs each.
    QString diff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes,
                 const QSet<QString> &knownToGit) const;
    // Each file that git, as its settings decide, takes for renamed or copied
    // since the baseline, with the path it came from.
    QHash<QString, QString> pairedSources(const QString &repo, const QString &baseline) const;
    // As diff() given pathsKnownToGit, and pairedSources for the many files
    // that would otherwise each list the whole tree's changes again.
    QString diff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes,
                 const QSet<QString> &knownToGit, const QHash<QString, QString> &sources) const;

    // --- Worktree and branch commands.

    QString currentBranch(const QString &repo) const;
    void worktreeAdd(const QString &repo, const QString &path, const QString &branch, const QString &base) const;
    void worktreeRemove(const QString &repo, const QString &path, bool force) const;
    void worktreePrune(const QString &repo) const;
    // Mends the links between the repository's worktrees after one of them
    // was moved by hand ("git worktree repair"), run from the moved one.
    void worktreeRepair(const QString &repo) const;
    void pushBranch(const QString &repo, const QString &branch, const QString &remote) const;
    bool hasRemote(const QString &repo, const QString &name) const;
    // Whether a line of "git remote" output is exactly name (any line break
    // separates lines; nothing is trimmed).
    static bool listsRemote(const QString &remoteOutput, const QString &name);
    QList<GitWorktree> worktreeList(const QString &repo) const;
    static QList<GitWorktree> parseWorktreeList(const QString &porcelain);

    // --- Working-tree probes. None fails: what cannot be examined gets the
    // neutral answer.

    // The resolved path when repo/path is the root or lies inside it once
    // symbolic links (of every component) are resolved; absent otherwise.
    static std::optional<QString> containedURL(const QString &path, const QString &repo);
    // Whether the item itself is a symbolic link (not followed).
    static bool isSymlink(const QString &absolutePath);
    static bool worktreeExecutable(const QString &path, const QString &repo);
    // Text lines of the file; 0 for links, escaping paths, unreadable, empty and binary files.
    static qint64 worktreeLineCount(const QString &path, const QString &repo);
    // Digest of an untracked file: its link target, the escape marker, its
    // content, or no bytes when it cannot be read.
    static QString linkOrContentDigest(const QString &path, const QString &repo);

    static QString joined(const QString &repo, const QString &path);

private:
    // The object of a path in a commit, named from the project folder: after
    // the colon git reads a path from the work tree's top unless it begins
    // with "./".
    static QString baselineObject(const QString &baseline, const QString &path);
    // git's diff of one path; a file git pairs with the one it was renamed or
    // copied from is shown against it. knownSources absent: asked of git.
    QString gitDiff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes,
                    const QHash<QString, QString> *knownSources) const;

    // The read-only commands of one operation in one folder share one probe
    // of the configuration, taken before the first of them; a probe past its
    // cap is reported as the failure of callerArgv.
    Environment probedEnvironment(const QString &cwd, const QStringList &callerArgv) const;
    // The probe's own output, for a command that reads more than one folder's configuration.
    QByteArray probeOutput(const QString &cwd, const QStringList &callerArgv) const;
    QByteArray runProbed(const QString &cwd, const QStringList &argv, const Environment &probed,
                         qint64 maxBytes = defaultOutputCap, const Environment &extraEnvironment = {}) const;
    QString runProbedText(const QString &cwd, const QStringList &argv, const Environment &probed,
                          const Environment &extraEnvironment = {}) const;

    QString baselineCommit(const QString &repo, const Environment &probed) const;
    // unhashable: paths git cannot read (a pipe or socket in a tracked
    // file's place), kept out of the diff, which would otherwise fail whole.
    QHash<QString, LineCounts> numstatCounts(const QString &repo, const QString &baseline,
                                             const Environment &probed, const QStringList &unhashable = {}) const;
    QList<FileDigest> candidateFiles(const QString &repo, const QString &baseline, Counting counting,
                                     const Environment &probed) const;

    // input, when given, is written to git's standard input, which is then closed.
    // runsHooks: git runs the person's hooks, whose background jobs may hold
    // its pipes after it has answered; at the deadline its answer then stands.
    QByteArray spawnGit(const QString &cwd, const QStringList &callerArgv, const QStringList &arguments,
                        const Environment &environment, qint64 maxBytes, const QList<int> &allowedStatuses,
                        const QByteArray *input = nullptr, bool runsHooks = false) const;
    Environment startingEnvironment() const;
    // The ssh command git would use for repo, told never to ask for input.
    QString batchSshCommand(const QString &repo) const;

    struct TrackedProbe
    {
        QString digest;
        qint64 lines = 0;
        bool executable = false;
    };
    // Digest, line count and execute bit of a tracked candidate in one read;
    // a file that cannot be read from the working tree is identified by its
    // baseline content (a submodule by its commit).
    // With content, the bytes of a regular file of at most keepLimit bytes
    // are kept there (else it is null).
    // `folders` are those of the pass the file is read in.
    TrackedProbe probeTracked(const QString &path, const QString &repo, const QString &root,
                              worktree::KnownFolders *folders, const QString &baseline, const Environment &probed,
                              QByteArray *content = nullptr, qint64 keepLimit = 0) const;
    FileDigest untrackedEntry(const QString &path, const QString &repo, const QString &root,
                              worktree::KnownFolders *folders) const;
    QString nestedRepositoryDigest(const QString &resolvedPath) const;
    QString baselineContentDigest(const QString &path, const QString &repo, const QString &baseline,
                                  const Environment &probed) const;
    struct RawChange;
    struct LineCountAids;
    static QList<RawChange> rawChanges(const QString &rawListing);
    // The tracked changes of a "--raw -z" listing, in git's order; with
    // counts, their line counts by path are put there.
    QList<FileDigest> trackedChanges(const QString &rawListing, const QString &repo, const QString &root,
                                     worktree::KnownFolders *folders, const QString &baseline,
                                     const Environment &probed, QHash<QString, LineCounts> *counts) const;
    LineCountAids lineCountAids(const QString &repo, const QList<RawChange> &changes, const QList<qsizetype> &countable,
                                const Environment &probed) const;
    bool isTracked(const QStringList &names, const QString &repo) const;
    // The names, as their bytes (utf8::keepingBytes), of the files git
    // lists under a path that reads back with U+FFFD where a name's bytes
    // were not UTF-8; the path itself when git lists none so.
    QStringList namesAsGitHasThem(const QString &path, const QString &repo, const QString &baseline) const;
    QString addedFileText(const QString &path, const QString &repo, qint64 maxBytes) const;
};

} // namespace corvel
