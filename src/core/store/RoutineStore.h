#pragma once

#include "core/records/ScheduledRoutine.h"
#include "core/store/RecordStoreCore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// Every routine of every project, kept in "routines.json" in creation order.
//
// A change is made on a copy of the list; the copy is saved and adopted only
// once it is on disk, so a failed save leaves memory and file as they were.
// Every operation loads the file on first use.
//
// An actor: operations run one at a time on the store's executor.
class RoutineStore
{
public:
    // A refused operation. Carries no text of its own: the application words
    // it for the user.
    class StoreError : public Error
    {
    public:
        enum class Kind {
            UnknownRoutine,      // payload: the id's upper-case text
            RoutineDisabled,     // payload: the id's text; raised by the routine runner
            UnknownPreset,       // payload: the trimmed preset
            UnknownWorktree,     // payload: the trimmed worktree mode
            EmptyName,
            EmptyPrompt,
            PlanModeActive,      // raised by the routine runner
            LiveSendNotAccepted, // raised by the routine runner
        };

        explicit StoreError(Kind kind, QString payload = {}) : m_kind(kind), m_payload(std::move(payload)) { }

        Kind kind() const noexcept { return m_kind; }
        const QString &payload() const noexcept { return m_payload; }
        friend bool operator==(const StoreError &a, const StoreError &b)
        {
            return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
        }

    private:
        Kind m_kind;
        QString m_payload;
    };

    static constexpr qint64 schemaVersion = 1;
    static inline const QString fileName = QStringLiteral("routines.json");

    struct Options
    {
        const Clock *clock = &Clock::system();
    };
    struct AtFile
    {
        QString path;
    };

    // The file "routines.json" inside directory. Nothing is read or created.
    explicit RoutineStore(const QString &directory);
    RoutineStore(const QString &directory, Options options);
    explicit RoutineStore(AtFile file);
    RoutineStore(AtFile file, Options options);

    const QString &filePath() const { return m_core.filePath(); }

    // Re-reads the file, every time.
    QFuture<void> load();

    // Name, prompt and schedule are trimmed; an empty name or prompt is
    // refused, an empty schedule kept. Options are trimmed, empty ones become
    // absent, and a preset or worktree mode outside its list is refused.
    QFuture<ScheduledRoutine> createRoutine(const QString &name, const ProjectID &projectID, const QString &prompt,
                                            const QString &schedule, bool headless,
                                            const std::optional<QString> &execPreset,
                                            const std::optional<QString> &execProfile,
                                            const std::optional<QString> &execWorktree);
    // Replaces all four run options; an absent option clears its field.
    QFuture<void> setExecOptions(const Uuid &id, bool headless, const std::optional<QString> &execPreset,
                                 const std::optional<QString> &execProfile,
                                 const std::optional<QString> &execWorktree);
    QFuture<QList<ScheduledRoutine>> allRoutines();
    // Absent for an unknown id.
    QFuture<std::optional<ScheduledRoutine>> routine(const Uuid &id);
    // Writes the file even when the value does not change.
    QFuture<void> setEnabled(const Uuid &id, bool enabled);
    QFuture<void> markRan(const Uuid &id, Date at);
    // Records the chat the routine's runs post into.
    QFuture<void> setChat(const Uuid &id, const Uuid &chatID);
    QFuture<void> removeRoutine(const Uuid &id);

private:
    // Saves the changed copy, then adopts it.
    void adopt(QList<ScheduledRoutine> changed);
    qsizetype requireIndex(const Uuid &id) const;

    RecordStoreCore<ScheduledRoutine> m_core;
    Options m_options;
    SerialExecutor m_executor; // last: drains before the state its jobs use goes
};

} // namespace corvel
