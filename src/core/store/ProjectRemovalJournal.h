#pragma once

#include "core/records/Objective.h"
#include "core/records/ProjectRecord.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

class ObjectiveStore;
class ProjectStore;

// A journal on disk that cannot be trusted: not a regular file, too large, or
// a record that fails its checks. It is left where it is.
class CorruptJournalError : public Error
{
public:
    using Error::Error;
};

// Removes a project and all of its objectives as one step across two store
// files, all-or-nothing across crashes and failed writes.
//
// Before either store is touched, the project record and its objectives are
// written to "project-removal-journal.json" as "prepared"; once both stores
// removed them the journal becomes "committed" and is then deleted. Recovery
// at the next launch puts a prepared removal back and finishes a committed one.
//
// An actor: its operations run on its own executor and wait for the stores off
// it; a second removal or recovery that arrives meanwhile is refused. The
// journal and both stores must outlive every operation started on them.
class ProjectRemovalJournal
{
public:
    enum class Phase { Prepared, Committed };
    enum class RecoveryResult {
        None,      // there was no journal
        Restored,  // a prepared removal was rolled back and the journal deleted
        Committed, // a committed removal was found; its deletion was attempted
    };

    class JournalError : public Error
    {
    public:
        enum class Kind { RemovalInProgress, RecoveryPending, ConfirmationChanged, RecoveryMaterialTooLarge };
        explicit JournalError(Kind kind);
        Kind kind() const { return m_kind; }
        friend bool operator==(const JournalError &a, const JournalError &b) { return a.m_kind == b.m_kind; }

    private:
        Kind m_kind;
    };

    static inline const QString fileName = QStringLiteral("project-removal-journal.json");
    static constexpr qint64 defaultMaxJournalBytes = 64ll * 1024 * 1024;

    struct Options
    {
        // A prepared record may take one byte less, so that its committed
        // form (one letter longer) always fits.
        qint64 maxJournalBytes = defaultMaxJournalBytes;
    };

    explicit ProjectRemovalJournal(const QString &directory);
    ProjectRemovalJournal(const QString &directory, Options options);

    const QString &filePath() const { return m_path; }
    qint64 maxJournalBytes() const { return m_options.maxJournalBytes; }

    // Whether something (anything, or an error) is at the journal's path; a
    // single lstat, cheap enough for start-up.
    static bool mayNeedRecovery(const QString &directory);

    // Brings a journal left behind by an earlier run to an end.
    QFuture<RecoveryResult> recoverPending(ProjectStore &projectStore, ObjectiveStore &objectiveStore);

    // Removes the project and its objectives, provided both still equal what
    // the user confirmed (`objectives` in any order).
    QFuture<void> removeConfirmed(const ProjectRecord &project, const QList<Objective> &objectives,
                                  ProjectStore &projectStore, ObjectiveStore &objectiveStore);

    struct Record
    {
        qint64 schemaVersion = 1;
        Uuid transactionID;
        ProjectRecord project;
        QList<Objective> objectives;
        Phase phase = Phase::Prepared;
    };

private:
    RecoveryResult recover(ProjectStore &projectStore, ObjectiveStore &objectiveStore);
    void removeSteps(const ProjectRecord &project, const QList<Objective> &objectives, ProjectStore &projectStore,
                     ObjectiveStore &objectiveStore);
    // These touch the file and run on the executor.
    std::optional<Record> read();
    void write(const Record &record);
    void cleanup();
    bool existingJournalIsRegularFile();

    QString m_path;
    Options m_options;
    bool m_busy = false;
    SerialExecutor m_executor;
};

} // namespace corvel
