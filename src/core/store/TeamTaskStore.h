#pragma once

#include "core/records/TeamTask.h"
#include "core/store/RecordStoreCore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// The team boards of all projects, kept together in "team-tasks.json" in
// creation order. Claims and moves change a task in place; nothing reorders.
//
// Every operation loads the file on first use. A change is made in memory and
// saved; a failed save puts memory back at the last saved list.
//
// An actor: operations run one at a time on the store's executor and never
// wait inside, so two claims of one task apply in arrival order.
class TeamTaskStore
{
public:
    // A refused operation; nothing changed and nothing was written. Carries no
    // text of its own: the application words it for the user.
    class StoreError : public Error
    {
    public:
        enum class Kind {
            UnknownTask,       // payload: the id's upper-case text
            IllegalTransition, // from() and to()
            EmptyTitle,
        };

        static StoreError unknownTask(const Uuid &id) { return StoreError(Kind::UnknownTask, id.text()); }
        static StoreError illegalTransition(TeamTaskStatus from, TeamTaskStatus to)
        {
            StoreError e(Kind::IllegalTransition);
            e.m_from = from;
            e.m_to = to;
            return e;
        }
        static StoreError emptyTitle() { return StoreError(Kind::EmptyTitle); }

        Kind kind() const noexcept { return m_kind; }
        const QString &payload() const noexcept { return m_payload; }
        std::optional<TeamTaskStatus> from() const noexcept { return m_from; }
        std::optional<TeamTaskStatus> to() const noexcept { return m_to; }
        friend bool operator==(const StoreError &a, const StoreError &b)
        {
            return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_from == b.m_from && a.m_to == b.m_to;
        }

    private:
        explicit StoreError(Kind kind, QString payload = {}) : m_kind(kind), m_payload(std::move(payload)) { }

        Kind m_kind;
        QString m_payload;
        std::optional<TeamTaskStatus> m_from, m_to;
    };

    static constexpr qint64 schemaVersion = 1;
    static inline const QString fileName = QStringLiteral("team-tasks.json");

    struct Options
    {
        const Clock *clock = &Clock::system();
    };
    struct AtFile
    {
        QString path;
    };

    // The file "team-tasks.json" inside directory. Nothing is read or created.
    explicit TeamTaskStore(const QString &directory);
    TeamTaskStore(const QString &directory, Options options);
    explicit TeamTaskStore(AtFile file);
    TeamTaskStore(AtFile file, Options options);

    const QString &filePath() const { return m_core.filePath(); }

    // The move rule: every move is allowed, to the same status too, except
    // from done to claimed (a finished task is reopened first).
    static bool canTransition(TeamTaskStatus from, TeamTaskStatus to);

    // Re-reads the file, every time.
    QFuture<void> load();

    // The title and each file path are trimmed; empty paths are dropped, an
    // empty title is refused. The task starts todo, unclaimed.
    QFuture<TeamTask> createTask(const ProjectID &projectID, const QString &title, const QStringList &files);
    // In creation order.
    QFuture<QList<TeamTask>> tasks(const ProjectID &projectID);
    QFuture<std::optional<TeamTask>> task(const Uuid &id);
    // Any open or claimed task passes to the claimant; a done task is refused.
    QFuture<void> claim(const Uuid &id, const QString &claimant);
    // A move to todo or done clears the claimant; a move to claimed keeps it.
    QFuture<void> transition(const Uuid &id, TeamTaskStatus to);
    QFuture<void> removeTask(const Uuid &id);

private:
    qsizetype requireIndex(const Uuid &id) const;

    RecordStoreCore<TeamTask> m_core;
    Options m_options;
    SerialExecutor m_executor; // last: drains before the state its jobs use goes
};

} // namespace corvel
