/*
 * Keeps the list of projects in one file through m_core and refuses a second project with the same
 * root folder. Operations reach the records on the executor, one step at a time; a change checks
 * that the store is writable, edits the list in memory and saves it. Adding and locating a project
 * also wait for git, so they run as blocking tasks with one executor step before the wait and
 * another after it that repeats the checks. Ids marked active block removal, and marking them
 * saves nothing.
 */
#include "core/store/ProjectStore.h"

#include "core/process/BlockingPool.h"

namespace corvel {

ProjectStore::ProjectStore(const QString &directory) : ProjectStore(directory, Options()) { }

ProjectStore::ProjectStore(AtFile file) : ProjectStore(std::move(file), Options()) { }

ProjectStore::ProjectStore(const QString &directory, Options options)
    : ProjectStore(AtFile{ directory + QLatin1Char('/') + fileName }, std::move(options))
{
}

ProjectStore::ProjectStore(AtFile file, Options options)
    : m_core(std::move(file.path), "projects"), m_options(std::move(options))
{
}

// Returns -1 for an unknown id. The index holds only within the current executor step, since a
// later one may remove or reload records.
qsizetype ProjectStore::indexOf(const ProjectID &id) const
{
    const auto &list = m_core.records();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return -1;
}

// Compares the text exactly, so the root must already have gone through canonicalRoot(); another
// spelling of the same folder would not match.
void ProjectStore::requireRootFree(const QString &root, const std::optional<ProjectID> &except) const
{
    for (const ProjectRecord &r : m_core.records())
        if (r.canonicalRoot == root && (!except || r.id != *except))
            throw StoreError(StoreError::Kind::DuplicateRoot, root);
}

QFuture<void> ProjectStore::load()
{
    return m_executor.submit([this] { m_core.load(); });
}

QFuture<ProjectRecord> ProjectStore::addProject(const QString &displayName, const QString &selectedPath)
{
    // Waiting for git on the executor would hold up every other operation of the store, so the
    // wait takes place in a blocking task between two executor steps.
    return runBlockingTask([this, displayName, selectedPath] {
        // This first pass refuses a folder already in the list before git is started; the pass
        // after the wait is the one that protects the list.
        const QString root = m_executor.run([&] {
            m_core.ensureWritable();
            QString root = GitRootDiscovery::canonicalRoot(selectedPath);
            requireRootFree(root, std::nullopt);
            return root;
        });

        // Git runs in the folder as the caller gave it.
        const std::optional<QString> gitRoot = m_options.discovery.gitRootAsync(selectedPath).result();

        return m_executor.run([&] {
            // Other operations ran during the wait: the same folder may have
            // been added meanwhile, or a reload may have failed.
            m_core.ensureWritable();
            requireRootFree(root, std::nullopt);
            ProjectRecord record;
            record.id = Uuid::create();
            record.displayName = displayName;
            record.canonicalRoot = root;
            record.gitRoot = gitRoot;
            // A new project starts without a trust decision; setTrust() records one later.
            record.trust = TrustDecision::Unreviewed;
            record.createdAt = m_options.clock->now();
            m_core.records().append(record);
            m_core.save();
            return record;
        });
    });
}

QFuture<QList<ProjectRecord>> ProjectStore::allProjects()
{
    // Answers from the records in memory as they stand and does not ask for a load.
    return m_executor.submit([this] { return m_core.records(); });
}

QFuture<std::optional<ProjectRecord>> ProjectStore::project(const ProjectID &id)
{
    return m_executor.submit([this, id]() -> std::optional<ProjectRecord> {
        const qsizetype i = indexOf(id);
        if (i < 0)
            return std::nullopt;
        return m_core.records()[i];
    });
}

QFuture<std::optional<ProjectRecord>> ProjectStore::projectForRemoval(const ProjectID &id)
{
    return m_executor.submit([this, id]() -> std::optional<ProjectRecord> {
        // A removal is decided on this answer, so the records must be loaded first; project()
        // leaves this step out.
        m_core.ensureLoaded();
        const qsizetype i = indexOf(id);
        if (i < 0)
            return std::nullopt;
        return m_core.records()[i];
    });
}

// Runs lookup, edit and save as one executor step. An unknown id is reported before apply is
// called, and apply works on a copy, so a refusal leaves the stored record as it was.
template<typename F>
QFuture<void> ProjectStore::change(const ProjectID &id, F &&apply)
{
    return m_executor.submit([this, id, apply = std::forward<F>(apply)] {
        m_core.ensureWritable();
        const qsizetype i = indexOf(id);
        if (i < 0)
            throw StoreError(StoreError::Kind::UnknownProject, id.text());
        ProjectRecord updated = m_core.records()[i];
        apply(updated); // refuses by throwing, before anything changed
        m_core.records()[i] = std::move(updated);
        m_core.save();
    });
}

QFuture<void> ProjectStore::touchOpened(const ProjectID &id)
{
    // The clock is read when the step runs, not when the call is made.
    return change(id, [this](ProjectRecord &r) { r.lastOpenedAt = m_options.clock->now(); });
}

QFuture<void> ProjectStore::setTrust(const ProjectID &id, TrustDecision trust)
{
    return change(id, [trust](ProjectRecord &r) { r.trust = trust; });
}

// Does not go through change(), which would look up the id first: a blank name for an unknown id
// must give EmptyDisplayName.
QFuture<void> ProjectStore::rename(const ProjectID &id, const QString &displayName)
{
    return m_executor.submit([this, id, displayName] {
        m_core.ensureWritable();
        // The name is judged before the id is looked at.
        const QString trimmed = displayName.trimmed();
        if (trimmed.isEmpty())
            throw StoreError(StoreError::Kind::EmptyDisplayName);
        const qsizetype i = indexOf(id);
        if (i < 0)
            throw StoreError(StoreError::Kind::UnknownProject, id.text());
        m_core.records()[i].displayName = trimmed;
        m_core.save();
    });
}

// Replaces both values together: an absent emoji or colour clears the stored one, so a caller
// changing one of them must pass the other along.
QFuture<void> ProjectStore::setAppearance(const ProjectID &id, const std::optional<QString> &emoji,
                                          const std::optional<qint64> &colorIndex, qint64 paletteCount)
{
    return change(id, [emoji, colorIndex, paletteCount](ProjectRecord &r) {
        // With a palette of 8 the indexes 0 to 7 pass and 8 is refused. The check comes before
        // either field is assigned.
        if (colorIndex && (*colorIndex < 0 || *colorIndex >= paletteCount))
            throw StoreError(StoreError::Kind::UnknownProject,
                             QStringLiteral("colour %1 is not in the palette").arg(*colorIndex));
        std::optional<QString> badge;
        // A badge of spaces only counts as none and clears the stored one.
        if (emoji && !emoji->trimmed().isEmpty())
            badge = emoji->trimmed();
        r.emoji = badge;
        r.colorIndex = colorIndex;
    });
}

QFuture<void> ProjectStore::locate(const ProjectID &id, const QString &newPath)
{
    return runBlockingTask([this, id, newPath] {
        // Resolved once, so both checks and the stored record use the same root.
        const QString root = GitRootDiscovery::canonicalRoot(newPath);
        // Runs before the git call to refuse early, and again in the step that writes, where it
        // counts.
        auto check = [&] {
            m_core.ensureWritable();
            if (indexOf(id) < 0)
                throw StoreError(StoreError::Kind::UnknownProject, id.text());
            // The project's own root does not count: locating a project at
            // its own folder refreshes its git root.
            requireRootFree(root, id);
        };
        m_executor.run(check);

        const std::optional<QString> gitRoot = m_options.discovery.gitRootAsync(newPath).result();

        m_executor.run([&] {
            // The project may have been removed, or its new root taken, meanwhile.
            check();
            // The lookup cannot give -1 here: check() found the id in this same executor step.
            ProjectRecord &record = m_core.records()[indexOf(id)];
            record.canonicalRoot = root;
            record.gitRoot = gitRoot;
            m_core.save();
        });
    });
}

QFuture<void> ProjectStore::markActive(const ProjectID &id)
{
    // The id is not looked up, so one that is not stored can be marked too. Marks are not counted:
    // a single markInactive() undoes any number of them.
    return m_executor.submit([this, id] { m_activeProjectIDs.insert(id.text()); });
}

QFuture<void> ProjectStore::markInactive(const ProjectID &id)
{
    return m_executor.submit([this, id] { m_activeProjectIDs.remove(id.text()); });
}

// Must be called inside an executor step, after ensureWritable(). Both removal operations share
// it, so a confirmed removal is refused during active work as well.
void ProjectStore::removeProjectNow(const ProjectID &id)
{
    // Active work is refused before the id is even looked up.
    if (m_activeProjectIDs.contains(id.text()))
        throw StoreError(StoreError::Kind::ActiveWorkMustBeResolved, id.text());
    const qsizetype i = indexOf(id);
    if (i < 0)
        throw StoreError(StoreError::Kind::UnknownProject, id.text());
    m_core.records().removeAt(i);
    m_core.save();
}

QFuture<void> ProjectStore::removeProject(const ProjectID &id)
{
    return m_executor.submit([this, id] {
        m_core.ensureWritable();
        removeProjectNow(id);
    });
}

QFuture<void> ProjectStore::removeProjectConfirming(const ProjectRecord &confirmed)
{
    return m_executor.submit([this, confirmed] {
        m_core.ensureWritable();
        const qsizetype i = indexOf(confirmed.id);
        // Compares the record and not just its id, so an edit made after the confirmation stops
        // the removal. A project that is already gone gives the same error.
        if (i < 0 || m_core.records()[i] != confirmed)
            throw ProjectRemovalStoreError(ProjectRemovalStoreError::Kind::ConfirmedProjectChanged);
        // Called directly so that comparison and removal stay in one step; submitting
        // removeProject() instead would let another operation in between.
        removeProjectNow(confirmed.id);
    });
}

// Safe to repeat: a project already back under the same id and root is left alone, and nothing is
// saved.
QFuture<void> ProjectStore::restoreMissingProject(const ProjectRecord &record)
{
    return m_executor.submit([this, record] {
        // Decide on the file as it is now, not on what memory last held.
        m_core.load();
        const qsizetype i = indexOf(record.id);
        if (i >= 0) {
            // Only the root is compared, so a stored record with another name or trust decision is
            // kept and not overwritten by the journal's copy.
            if (m_core.records()[i].canonicalRoot == record.canonicalRoot)
                return;
            throw ProjectRemovalStoreError(ProjectRemovalStoreError::Kind::RecoveryConflict, record.canonicalRoot);
        }
        // The id is free, but its folder may have been added again under a new id. Appending then
        // would leave two projects with one root.
        for (const ProjectRecord &r : m_core.records())
            if (r.canonicalRoot == record.canonicalRoot)
                throw ProjectRemovalStoreError(ProjectRemovalStoreError::Kind::RecoveryConflict, record.canonicalRoot);
        // The record returns with its old id, so objectives that refer to it match again. It goes
        // to the end of the list, whatever its place was before.
        m_core.records().append(record);
        m_core.save();
    });
}

} // namespace corvel
