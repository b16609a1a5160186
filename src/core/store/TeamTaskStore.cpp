/*
 * Keeps the tasks of all projects in one list and runs each operation on it as an executor job. A
 * change checks its input and the task's status first, then edits the list inside m_core.mutate(),
 * which saves it and returns memory to the last saved list if that fails. Lookups filter the same
 * list and return copies.
 */
#include "core/store/TeamTaskStore.h"

#include "core/util/Text.h"

namespace corvel {

TeamTaskStore::TeamTaskStore(const QString &directory) : TeamTaskStore(directory, Options{}) { }

TeamTaskStore::TeamTaskStore(AtFile file) : TeamTaskStore(std::move(file), Options{}) { }

TeamTaskStore::TeamTaskStore(const QString &directory, Options options)
    : TeamTaskStore(AtFile{ directory + QLatin1Char('/') + fileName }, options)
{
}

TeamTaskStore::TeamTaskStore(AtFile file, Options options)
    : m_core(std::move(file.path), "tasks"), m_options(options)
{
}

bool TeamTaskStore::canTransition(TeamTaskStatus from, TeamTaskStatus to)
{
    return !(from == TeamTaskStatus::Done && to == TeamTaskStatus::Claimed);
}

QFuture<void> TeamTaskStore::load()
{
    return m_executor.submit([this] { m_core.load(); });
}

qsizetype TeamTaskStore::requireIndex(const Uuid &id) const
{
    const auto &list = m_core.records();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    throw StoreError::unknownTask(id);
}

QFuture<TeamTask> TeamTaskStore::createTask(const ProjectID &projectID, const QString &title,
                                            const QStringList &files)
{
    return m_executor.submit([this, projectID, title, files] {
        // mutate() checks this too, but calling it here reports a failed load ahead of an empty
        // title.
        m_core.ensureWritable();
        TeamTask task;
        task.title = text::trimmed(title);
        if (task.title.isEmpty())
            throw StoreError::emptyTitle();
        for (const QString &file : files) {
            // Given " a.cpp " and "  ", the task keeps just "a.cpp".
            QString path = text::trimmed(file);
            if (!path.isEmpty())
                task.files.append(std::move(path));
        }
        task.id = Uuid::create();
        task.projectID = projectID;
        task.status = TeamTaskStatus::Todo;
        task.createdAt = m_options.clock->now();
        task.updatedAt = m_options.clock->now();
        // The new task goes at the end, which is what keeps tasks() in creation order.
        return m_core.mutate([&](QList<TeamTask> &list) {
            list.append(task);
            return task;
        });
    });
}

QFuture<QList<TeamTask>> TeamTaskStore::tasks(const ProjectID &projectID)
{
    return m_executor.submit([this, projectID] {
        m_core.ensureLoaded();
        QList<TeamTask> result;
        for (const TeamTask &t : m_core.records())
            if (t.projectID == projectID)
                result.append(t);
        return result;
    });
}

QFuture<std::optional<TeamTask>> TeamTaskStore::task(const Uuid &id)
{
    return m_executor.submit([this, id]() -> std::optional<TeamTask> {
        m_core.ensureLoaded();
        for (const TeamTask &t : m_core.records())
            if (t.id == id)
                return t;
        return std::nullopt;
    });
}

QFuture<void> TeamTaskStore::claim(const Uuid &id, const QString &claimant)
{
    return m_executor.submit([this, id, claimant] {
        m_core.ensureWritable();
        const qsizetype index = requireIndex(id);
        // Refusals belong before mutate(): it does not roll back when the change itself throws,
        // only when the save fails.
        if (m_core.records()[index].status == TeamTaskStatus::Done)
            throw StoreError::illegalTransition(TeamTaskStatus::Done, TeamTaskStatus::Claimed);
        // The index stays valid because the list is already loaded, so mutate() does not read the
        // file again before the change.
        m_core.mutate([&](QList<TeamTask> &list) {
            TeamTask &t = list[index];
            t.status = TeamTaskStatus::Claimed;
            // The claimant is stored as given, without trimming, and replaces an earlier one.
            t.claimedBy = claimant;
            t.updatedAt = m_options.clock->now();
        });
    });
}

QFuture<void> TeamTaskStore::transition(const Uuid &id, TeamTaskStatus to)
{
    return m_executor.submit([this, id, to] {
        m_core.ensureWritable();
        const qsizetype index = requireIndex(id);
        // Copied out before the change, so the error can name both ends of the refused move.
        const TeamTaskStatus from = m_core.records()[index].status;
        if (!canTransition(from, to))
            throw StoreError::illegalTransition(from, to);
        m_core.mutate([&](QList<TeamTask> &list) {
            TeamTask &t = list[index];
            t.status = to;
            if (to != TeamTaskStatus::Claimed)
                t.claimedBy.reset();
            // Refreshed even when the status stays the same, and that move is saved too.
            t.updatedAt = m_options.clock->now();
        });
    });
}

QFuture<void> TeamTaskStore::removeTask(const Uuid &id)
{
    return m_executor.submit([this, id] {
        m_core.ensureWritable();
        const qsizetype index = requireIndex(id);
        // Tasks after the removed one shift down by one, so an index found earlier must not be
        // used again.
        m_core.mutate([&](QList<TeamTask> &list) { list.removeAt(index); });
    });
}

} // namespace corvel
