/*
 * Runs every routine operation as a job on the store's executor, over one list held by m_core. A
 * change first makes sure the file is loaded and writable, then checks its input and finds the
 * routine, edits a copy of the list and hands it to adopt(). Since the checks come before the
 * copy, a refused operation writes nothing. Lookups need no more than a loaded list and return
 * copies of its records.
 */
#include "core/store/RoutineStore.h"

#include "core/util/Text.h"

namespace corvel {

namespace {

using StoreError = RoutineStore::StoreError;

// Trimmed; empty becomes absent.
std::optional<QString> normalised(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    QString t = text::trimmed(*value);
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// Absent or blank input passes as absent, so "  " is not refused. The match is case-sensitive and
// made after trimming, and the error carries the trimmed text.
std::optional<QString> checkedOption(const std::optional<QString> &value, const QStringList &allowed,
                                     StoreError::Kind refusal)
{
    auto v = normalised(value);
    if (v && !allowed.contains(*v, Qt::CaseSensitive))
        throw StoreError(refusal, *v);
    return v;
}

} // namespace

RoutineStore::RoutineStore(const QString &directory) : RoutineStore(directory, Options{}) { }

RoutineStore::RoutineStore(AtFile file) : RoutineStore(std::move(file), Options{}) { }

RoutineStore::RoutineStore(const QString &directory, Options options)
    : RoutineStore(AtFile{ directory + QLatin1Char('/') + fileName }, options)
{
}

RoutineStore::RoutineStore(AtFile file, Options options)
    : m_core(std::move(file.path), "routines"), m_options(options)
{
}

QFuture<void> RoutineStore::load()
{
    return m_executor.submit([this] { m_core.load(); });
}

void RoutineStore::adopt(QList<ScheduledRoutine> changed)
{
    // The write comes first: if it throws, the next line is not reached and memory keeps the old
    // list. Unlike save(), this leaves m_core's durable list at what the last load read, so a
    // change made here through mutate() would fall back to that older list when its save fails.
    m_core.write(changed);
    m_core.records() = std::move(changed);
}

// The index holds only until the list changes, so callers use it within the same job.
qsizetype RoutineStore::requireIndex(const Uuid &id) const
{
    const auto &list = m_core.records();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    throw StoreError(StoreError::Kind::UnknownRoutine, id.text());
}

QFuture<ScheduledRoutine> RoutineStore::createRoutine(const QString &name, const ProjectID &projectID,
                                                      const QString &prompt, const QString &schedule, bool headless,
                                                      const std::optional<QString> &execPreset,
                                                      const std::optional<QString> &execProfile,
                                                      const std::optional<QString> &execWorktree)
{
    // Arguments are captured by value because the job may run after the caller's references are
    // gone.
    return m_executor.submit([=, this] {
        // Must come before the list is copied: without a load the copy would be empty and would
        // replace the routines in the file. It also rethrows the error of a failed reload.
        m_core.ensureWritable();
        ScheduledRoutine r;
        r.name = text::trimmed(name);
        r.prompt = text::trimmed(prompt);
        r.schedule = text::trimmed(schedule);
        if (r.name.isEmpty())
            throw StoreError(StoreError::Kind::EmptyName);
        if (r.prompt.isEmpty())
            throw StoreError(StoreError::Kind::EmptyPrompt);
        r.execPreset = checkedOption(execPreset, ScheduledRoutine::execPresets, StoreError::Kind::UnknownPreset);
        r.execWorktree = checkedOption(execWorktree, ScheduledRoutine::execWorktrees, StoreError::Kind::UnknownWorktree);
        // A profile has no list of allowed values, so any text that is not blank is kept.
        r.execProfile = normalised(execProfile);
        r.id = Uuid::create();
        r.projectID = projectID;
        r.enabled = true;
        r.createdAt = m_options.clock->now();
        r.headless = headless;

        // The copy shares its data with m_core until append() detaches it, so the list in memory
        // stays untouched while the new one is written.
        QList<ScheduledRoutine> changed = m_core.records();
        changed.append(r);
        adopt(std::move(changed));
        return r;
    });
}

QFuture<void> RoutineStore::setExecOptions(const Uuid &id, bool headless, const std::optional<QString> &execPreset,
                                           const std::optional<QString> &execProfile,
                                           const std::optional<QString> &execWorktree)
{
    return m_executor.submit([=, this] {
        m_core.ensureWritable();
        const qsizetype index = requireIndex(id);
        const auto profile = normalised(execProfile);
        // Both checks run before any field is set, so a bad worktree mode cannot leave a new
        // preset behind.
        const auto preset = checkedOption(execPreset, ScheduledRoutine::execPresets, StoreError::Kind::UnknownPreset);
        const auto worktree =
                checkedOption(execWorktree, ScheduledRoutine::execWorktrees, StoreError::Kind::UnknownWorktree);
        QList<ScheduledRoutine> changed = m_core.records();
        // The non-const index detaches the copy before handing out the reference, so these
        // assignments do not reach m_core's list.
        ScheduledRoutine &r = changed[index];
        r.headless = headless;
        r.execPreset = preset;
        r.execProfile = profile;
        r.execWorktree = worktree;
        adopt(std::move(changed));
    });
}

QFuture<QList<ScheduledRoutine>> RoutineStore::allRoutines()
{
    return m_executor.submit([this] {
        // Not ensureWritable(): after a failed reload the routines already in memory can still be
        // read, while changes are refused.
        m_core.ensureLoaded();
        return m_core.records();
    });
}

QFuture<std::optional<ScheduledRoutine>> RoutineStore::routine(const Uuid &id)
{
    return m_executor.submit([this, id]() -> std::optional<ScheduledRoutine> {
        m_core.ensureLoaded();
        for (const auto &r : m_core.records())
            if (r.id == id)
                return r;
        return std::nullopt;
    });
}

QFuture<void> RoutineStore::setEnabled(const Uuid &id, bool enabled)
{
    return m_executor.submit([this, id, enabled] {
        m_core.ensureWritable();
        const qsizetype index = requireIndex(id);
        QList<ScheduledRoutine> changed = m_core.records();
        changed[index].enabled = enabled;
        adopt(std::move(changed));
    });
}

QFuture<void> RoutineStore::markRan(const Uuid &id, Date at)
{
    return m_executor.submit([this, id, at] {
        m_core.ensureWritable();
        const qsizetype index = requireIndex(id);
        QList<ScheduledRoutine> changed = m_core.records();
        // The time comes from the caller, not from the store's clock.
        changed[index].lastRunAt = at;
        adopt(std::move(changed));
    });
}

QFuture<void> RoutineStore::setChat(const Uuid &id, const Uuid &chatID)
{
    return m_executor.submit([this, id, chatID] {
        m_core.ensureWritable();
        const qsizetype index = requireIndex(id);
        QList<ScheduledRoutine> changed = m_core.records();
        changed[index].chatID = chatID;
        adopt(std::move(changed));
    });
}

QFuture<void> RoutineStore::removeRoutine(const Uuid &id)
{
    return m_executor.submit([this, id] {
        m_core.ensureWritable();
        // An unknown id is refused, so removing the same routine twice fails the second time.
        const qsizetype index = requireIndex(id);
        QList<ScheduledRoutine> changed = m_core.records();
        changed.removeAt(index);
        adopt(std::move(changed));
    });
}

} // namespace corvel
