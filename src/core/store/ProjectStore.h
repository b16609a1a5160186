#pragma once

#include "core/records/GitRootDiscovery.h"
#include "core/records/ProjectRecord.h"
#include "core/store/RecordStoreCore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// Refusals of the operations the project removal journal relies on.
class ProjectRemovalStoreError : public Error
{
public:
    enum class Kind {
        RecoveryConflict,        // payload: the canonical root of the record being restored
        ConfirmedProjectChanged, // the stored record is gone or differs from the confirmed one
    };

    ProjectRemovalStoreError(Kind kind, QString payload = {}) : m_kind(kind), m_payload(std::move(payload)) { }
    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }
    friend bool operator==(const ProjectRemovalStoreError &a, const ProjectRemovalStoreError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    Kind m_kind;
    QString m_payload;
};

// The registry of the user's projects, kept in "projects.json".
//
// An actor: operations run one at a time on the store's executor and return
// futures. addProject and locate wait for git off the executor, so other
// operations may run meanwhile; both re-check their conditions afterwards.
// The store must outlive every operation it has started.
class ProjectStore
{
public:
    // A refused operation on the registry of projects. Carries no text of its
    // own: the application words it for the user.
    class StoreError : public Error
    {
    public:
        enum class Kind {
            DuplicateRoot,            // payload: the canonical root that is taken
            UnknownProject,           // payload: the id's text, or the colour that is not in the palette
            ActiveWorkMustBeResolved, // payload: the id's text
            EmptyDisplayName,
        };

        StoreError(Kind kind, QString payload = {}) : m_kind(kind), m_payload(std::move(payload)) { }
        Kind kind() const { return m_kind; }
        const QString &payload() const { return m_payload; }
        friend bool operator==(const StoreError &a, const StoreError &b)
        {
            return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
        }

    private:
        Kind m_kind;
        QString m_payload;
    };

    static constexpr qint64 schemaVersion = 1;
    static inline const QString fileName = QStringLiteral("projects.json");

    struct Options
    {
        GitRootDiscovery discovery;
        const Clock *clock = &Clock::system();
    };
    struct AtFile
    {
        QString path;
    };

    explicit ProjectStore(const QString &directory);
    ProjectStore(const QString &directory, Options options);
    explicit ProjectStore(AtFile file);
    ProjectStore(AtFile file, Options options);

    const QString &filePath() const { return m_core.filePath(); }

    // Re-reads the file, every time.
    QFuture<void> load();

    QFuture<ProjectRecord> addProject(const QString &displayName, const QString &selectedPath);
    // Memory as it is: empty before the first load.
    QFuture<QList<ProjectRecord>> allProjects();
    QFuture<std::optional<ProjectRecord>> project(const ProjectID &id);
    // Loads first when needed, so the journal compares with the file's record.
    QFuture<std::optional<ProjectRecord>> projectForRemoval(const ProjectID &id);
    QFuture<void> touchOpened(const ProjectID &id);
    QFuture<void> setTrust(const ProjectID &id, TrustDecision trust);
    QFuture<void> rename(const ProjectID &id, const QString &displayName);
    QFuture<void> setAppearance(const ProjectID &id, const std::optional<QString> &emoji,
                                const std::optional<qint64> &colorIndex, qint64 paletteCount);
    // Re-points a project at a folder, typically after the user moved it.
    QFuture<void> locate(const ProjectID &id, const QString &newPath);
    QFuture<void> markActive(const ProjectID &id);
    QFuture<void> markInactive(const ProjectID &id);
    QFuture<void> removeProject(const ProjectID &id);
    // Removes the project only if the stored record still equals `record`.
    QFuture<void> removeProjectConfirming(const ProjectRecord &record);
    // Puts back a project that an unfinished removal took out; safe to repeat.
    QFuture<void> restoreMissingProject(const ProjectRecord &record);

private:
    qsizetype indexOf(const ProjectID &id) const;
    void requireRootFree(const QString &root, const std::optional<ProjectID> &except) const;
    void removeProjectNow(const ProjectID &id);
    template<typename F>
    QFuture<void> change(const ProjectID &id, F &&apply);

    RecordStoreCore<ProjectRecord> m_core;
    Options m_options;
    QSet<QString> m_activeProjectIDs;
    SerialExecutor m_executor;
};

} // namespace corvel
