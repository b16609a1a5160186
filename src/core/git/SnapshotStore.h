#pragma once

#include "core/git/ReviewRecords.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <optional>

namespace corvel {

class Clock;

// The durable home of every project's review records: snapshots, the
// approvals bound to them and the verification runs made against them, in
// one file "snapshots.json" ({"schemaVersion":1,"snapshots":[...],
// "approvals":[...],"runs":[...]}), rewritten whole after every change.
//
// An actor: operations run one at a time on the store's executor and return
// futures; errors are thrown from the job. The file is loaded on first use.
// A file of a newer schema is refused and never rewritten; after a failed
// load every change is refused with the load's error until a load succeeds,
// so a list that no longer matches the file is never written over it. A
// failed save puts memory back to what the file holds.
class SnapshotStore
{
public:
    class StoreError : public Error
    {
    public:
        // The snapshot id (canonical text) that is not stored.
        static StoreError unknownSnapshot(const QString &id) { return StoreError(id); }
        const QString &snapshotID() const { return m_id; }
        friend bool operator==(const StoreError &a, const StoreError &b) { return a.m_id == b.m_id; }

    private:
        explicit StoreError(QString id) : m_id(std::move(id)) { }
        QString m_id;
    };

    struct RecordedRecipe
    {
        QString executable;
        QStringList argv;
        friend bool operator==(const RecordedRecipe &, const RecordedRecipe &) = default;
    };

    static constexpr qint64 schemaVersion = 1;
    static inline const QString fileName = QStringLiteral("snapshots.json");

    // The store of "snapshots.json" in directory.
    explicit SnapshotStore(const QString &directory, const Clock *clock = nullptr);
    // The store of exactly this file.
    static std::unique_ptr<SnapshotStore> forFile(const QString &filePath, const Clock *clock = nullptr);

    const QString &filePath() const { return m_filePath; }

    // (Re)reads the file; a missing file is an empty store. On failure memory is unchanged.
    QFuture<void> load();

    // Replaces any stored snapshot with the same id and appends this one.
    QFuture<ChangeSnapshot> recordSnapshot(ChangeSnapshot snapshot);
    // The project's snapshots, newest first.
    QFuture<QList<ChangeSnapshot>> snapshots(ProjectID projectID);
    QFuture<std::optional<ChangeSnapshot>> snapshot(Uuid id);
    // A new approval of the stored snapshot; an earlier approval of the same
    // project, baseline and manifest is replaced. Throws StoreError for an unknown id.
    QFuture<ReviewApproval> approve(Uuid snapshotID, QString reviewer);
    QFuture<std::optional<ReviewApproval>> latestApproval(ProjectID projectID, QString baselineCommit);
    // The newest approval of this manifest digest, in any project.
    QFuture<std::optional<ReviewApproval>> approval(QString manifestDigest);
    // The approval that speaks for this snapshot: the newest of its digest
    // given in its own project against its own baseline, else the newest of
    // its digest anywhere (one that then does not hold for it).
    QFuture<std::optional<ReviewApproval>> approvalFor(ChangeSnapshot snapshot);
    QFuture<VerificationRun> recordRun(VerificationRun run);
    // The runs made for this snapshot in this repository, newest first.
    QFuture<QList<VerificationRun>> runs(ChangeSnapshot snapshot, QString repoRoot);
    // The check command of the project's newest run in this repository.
    QFuture<std::optional<RecordedRecipe>> latestRecordedRecipe(ProjectID projectID, QString repoRoot);

private:
    struct Lists
    {
        QList<ChangeSnapshot> snapshots;
        QList<ReviewApproval> approvals;
        QList<VerificationRun> runs;
    };

    SnapshotStore(QString filePath, const Clock *clock, int);

    // Executor-side halves.
    void loadNow();
    void ensureLoaded();
    void ensureWritable();
    void save();
    static Lists decode(const QByteArray &bytes);
    QByteArray encode() const;

    QString m_filePath;
    const Clock *m_clock;
    Lists m_live;
    Lists m_durable;
    bool m_loaded = false;
    std::exception_ptr m_loadError;
    SerialExecutor m_executor;
};

} // namespace corvel
