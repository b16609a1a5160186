#pragma once

#include "core/git/ReviewRecords.h"
#include "core/records/Objective.h"
#include "core/records/ObjectiveStateMachine.h"
#include "core/store/RecordStoreCore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// The objectives of every project, kept in "objectives.json", and the one
// place where an objective's state changes: every move passes the transition
// table of ObjectiveStateMachine.
//
// An actor: operations run one at a time on the store's executor and never
// wait inside, so each one's checks and its write happen with nothing else of
// the store in between.
class ObjectiveStore
{
public:
    // A refused operation. Carries no text of its own: the application words
    // it for the user. Raised before anything changed.
    class StoreError : public Error
    {
    public:
        enum class Kind {
            UnknownObjective,                // payload: the id's text
            IllegalTransition,               // from() and to()
            RecoveryConflict,                // payload: the project's or an objective's id text
            ExecutionTurnMismatch,           // bound to another turn or thread
            ReviewNotReady,                  // objective, snapshot or run do not qualify
            ReviewSnapshotPredatesExecution, // execution end unknown, or snapshot or run older than it
            ConfirmedObjectivesChanged,      // the confirmed list is not the project's stored list
        };

        explicit StoreError(Kind kind, QString payload = {}) : m_kind(kind), m_payload(std::move(payload)) { }
        static StoreError illegalTransition(ObjectiveState from, ObjectiveState to)
        {
            StoreError e(Kind::IllegalTransition);
            e.m_from = from;
            e.m_to = to;
            return e;
        }

        Kind kind() const { return m_kind; }
        const QString &payload() const { return m_payload; }
        std::optional<ObjectiveState> from() const { return m_from; }
        std::optional<ObjectiveState> to() const { return m_to; }
        friend bool operator==(const StoreError &a, const StoreError &b)
        {
            return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_from == b.m_from && a.m_to == b.m_to;
        }

    private:
        Kind m_kind;
        QString m_payload;
        std::optional<ObjectiveState> m_from, m_to;
    };

    static constexpr qint64 schemaVersion = 1;
    static inline const QString fileName = QStringLiteral("objectives.json");

    struct Options
    {
        const Clock *clock = &Clock::system();
    };
    struct AtFile
    {
        QString path;
    };

    explicit ObjectiveStore(const QString &directory);
    ObjectiveStore(const QString &directory, Options options);
    explicit ObjectiveStore(AtFile file);
    ObjectiveStore(AtFile file, Options options);

    const QString &filePath() const { return m_core.filePath(); }

    // Re-reads the file, every time.
    QFuture<void> load();

    QFuture<Objective> createObjective(const ProjectID &projectID, const QString &title, const QString &request);
    QFuture<QList<Objective>> objectives(const ProjectID &projectID);
    QFuture<std::optional<Objective>> objective(const Uuid &id);
    QFuture<void> transition(const Uuid &id, ObjectiveState to);
    // Binds the execution turn of an approved plan and records its terminal
    // status ("completed", "failed", "cancelled", "interrupted"; any other
    // text blocks the objective). Repeating an applied call writes nothing.
    QFuture<void> applyApprovedPlanExecution(const Uuid &id, const QString &turnID, const Uuid &threadID,
                                             const std::optional<QString> &terminal);
    // Accepts a verified result: the snapshot and the check run must belong
    // to this objective's execution and be no older than its end.
    QFuture<void> acceptVerifiedExecution(const Uuid &id, const Uuid &threadID, const ChangeSnapshot &snapshot,
                                          const VerificationRun &run);
    // The states the objective may move to, in declared order, its own
    // excluded; empty for an unknown id.
    QFuture<QList<ObjectiveState>> allowedTransitions(const Uuid &id);
    QFuture<void> removeObjective(const Uuid &id);
    // Removes all of a project's objectives, provided they are exactly the
    // confirmed ones (in any order).
    QFuture<void> removeObjectives(const ProjectID &projectID, const QList<Objective> &confirmed);
    // Puts back objectives an interrupted removal took away, as one block;
    // safe to repeat.
    QFuture<void> restoreMissingObjectives(const QList<Objective> &objectives, const ProjectID &projectID);
    QFuture<void> renameObjective(const Uuid &id, const QString &title);
    QFuture<void> setPlan(const Uuid &id, const QString &plan);

private:
    qsizetype indexOf(const Uuid &id) const;
    qsizetype requireIndex(const Uuid &id) const;
    template<typename F>
    QFuture<void> change(const Uuid &id, F &&apply);

    RecordStoreCore<Objective> m_core;
    ObjectiveStateMachine m_machine;
    Options m_options;
    SerialExecutor m_executor;
};

} // namespace corvel
