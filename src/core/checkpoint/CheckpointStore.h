#pragma once

#include "core/checkpoint/Checkpoint.h"
#include "core/checkpoint/CheckpointCandidates.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"
#include "core/util/Uuid.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvel {

class CheckpointGit;
class Clock;

// Every checkpoint of every project, kept in a data folder:
// "checkpoints.json" (the index), "checkpoints/<ID>/..." (copies of the
// captured regular files) and "checkpoints/trash/<ID>/<attempt>/..." (what
// rewinds moved out of projects; never emptied by the store).
//
// An actor: operations run one at a time on the store's executor and return
// futures; typed errors (StoreError, git's ServiceError, PosixError, the
// index's load errors) reach the caller through them. Git questions are asked
// from inside the operation, so no other operation of the store runs while
// one waits on git.
//
// The store must outlive every future it handed out; its destructor waits for
// the operations still queued.
class CheckpointStore
{
public:
    static constexpr qint64 schemaVersion = 1;
    static constexpr qsizetype maxFiles = 1000;
    static constexpr qint64 maxFileBytes = 1000000;
    static constexpr qint64 maxTotalBytes = 100000000;
    static constexpr qsizetype retentionPerProject = 10;
    static constexpr qsizetype maxReconciled = 1000;

    class StoreError : public Error
    {
    public:
        enum class Case { UnknownCheckpoint, ProjectMismatch, PathTraversal, TooManyFiles, FileTooLarge, TotalTooLarge, IoError };

        static StoreError unknownCheckpoint(const QString &id);
        static StoreError projectMismatch(const QString &expected, const QString &found);
        static StoreError pathTraversal(const QString &path);
        static StoreError tooManyFiles(qint64 count);
        static StoreError fileTooLarge(const QString &path, qint64 bytes);
        static StoreError totalTooLarge(qint64 files, qint64 bytes);
        static StoreError ioError(const QString &message);

        Case errorCase() const { return m_case; }
        // The id, path or message of the cases that carry one text; `expected` of projectMismatch.
        const QString &text() const { return m_text; }
        // `found` of projectMismatch.
        const QString &secondText() const { return m_second; }
        // The count, the bytes, or `files` of totalTooLarge.
        qint64 number() const { return m_number; }
        // `bytes` of totalTooLarge.
        qint64 secondNumber() const { return m_secondNumber; }

        friend bool operator==(const StoreError &a, const StoreError &b)
        {
            return a.m_case == b.m_case && a.m_text == b.m_text && a.m_second == b.m_second && a.m_number == b.m_number
                   && a.m_secondNumber == b.m_secondNumber;
        }

    private:
        StoreError(Case c, QString description, QString text, QString second, qint64 number, qint64 secondNumber);

        Case m_case;
        QString m_text;
        QString m_second;
        qint64 m_number = 0;
        qint64 m_secondNumber = 0;
    };

    struct RestoreAction
    {
        enum class Kind {
            WriteFile,        // the checkpoint's stored copy
            WriteBaseline,    // the file in the checkpoint's baseline commit
            Relink,           // the link target the checkpoint recorded
            RelinkBaseline,   // the link target in the baseline commit
            MoveAside,        // the path is to be empty: what is there goes to the trash
            Skipped,          // a repository of its own (a submodule, an untracked clone), left alone, in no report list; or a file whose name could not be read, left alone and unrestorable
            SkippedCommitted, // a commit since the baseline changed it; left alone
        };

        QString path;
        Kind kind = Kind::Skipped;
        // What is at the path now goes to the trash before it is overwritten.
        bool backup = false;

        friend bool operator==(const RestoreAction &, const RestoreAction &) = default;
    };

    struct RestorePlan
    {
        static const QString exclusionsNote;

        Uuid checkpointID;
        QString label;
        QString baselineCommit; // as stored, the unborn-HEAD marker included
        QString headCommit;
        bool legacyNoBaseline = false;
        QList<RestoreAction> actions; // sorted by path

        friend bool operator==(const RestorePlan &, const RestorePlan &) = default;
    };

    struct RestoreReport
    {
        QStringList restored;
        QStringList movedAside;
        QStringList missing;
        QStringList corrupt;
        QStringList backedUp;
        QStringList baselineRestored;
        QStringList skippedCommitted;
        std::optional<Uuid> undoCheckpointID;
        bool retentionCleanupDeferred = false;
        // What the rewind put into the trash that its undo checkpoint does
        // not hold, so that undoing the rewind does not bring it back.
        QList<checkpoint::LeftOut> undoLeftOut;

        friend bool operator==(const RestoreReport &, const RestoreReport &) = default;
    };

    // `git` answers the store's git questions; by default the snapshot
    // service with a 30-second time-out. Nothing is read or written yet.
    explicit CheckpointStore(QString directory, std::shared_ptr<CheckpointGit> git = nullptr, Clock *clock = nullptr);
    ~CheckpointStore();
    CheckpointStore(const CheckpointStore &) = delete;
    CheckpointStore &operator=(const CheckpointStore &) = delete;

    const QString &directory() const { return m_directory; }

    // Reads the index again; a failure leaves memory as it was.
    QFuture<void> load();

    // Records each of `paths` (made distinct) as a file copy, a link or
    // absent (a folder fails it: checkpoint::sortOutCandidates keeps those
    // out), then HEAD, appends the checkpoint and saves; unless
    // `deferPruning`, applies the retention rule first, keeping `protecting`.
    // A broken limit fails the capture whole, leaving no copies behind.
    QFuture<Checkpoint> capture(ProjectID projectID, QString repo, QStringList paths, QString label,
                                std::optional<Uuid> protecting, bool deferPruning);
    QFuture<void> finalizeDeferredPruning(ProjectID projectID, Uuid protecting);

    // What a rewind to the checkpoint would do, path by path. Touches nothing.
    QFuture<RestorePlan> restorePlan(Uuid id, ProjectID projectID, QString repo);

    // Rewinds the project to the checkpoint along a fresh plan. With
    // `expectedCurrentCheckpointID` (the undo checkpoint) it refuses unless
    // the project still equals that checkpoint and it covers every path the
    // plan changes, and stops at the first path that drifted from it.
    // Every path is left either as it was or restored; what is replaced goes
    // to the trash.
    QFuture<RestoreReport> restore(Uuid id, ProjectID projectID, QString repo, std::optional<Uuid> expectedCurrentCheckpointID);

    // The project's checkpoints, newest first (equal times in stored order).
    QFuture<QList<Checkpoint>> checkpoints(ProjectID projectID);
    QFuture<std::optional<Checkpoint>> checkpoint(Uuid id);
    QFuture<void> remove(Uuid id);

    // Not empty, not absolute, no ".." component.
    static bool isSafeRelativePath(const QString &path);

    // The state behind the executor; opaque outside the store's sources.
    struct State;

private:
    QString m_directory;
    std::unique_ptr<State> d;
    SerialExecutor m_executor; // last: drained before the state goes
};

} // namespace corvel
