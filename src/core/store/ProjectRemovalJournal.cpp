/*
 * Carries a project's removal across the project store and the objective store by way of a journal
 * file, so that a removal cut short can be rolled back or recognised as complete. A removal
 * settles any leftover journal, compares the confirmed data with both stores, writes a prepared
 * record, empties the stores, rewrites the record as committed and deletes it. The phase found on
 * disk decides what recovery does: prepared puts both parts back, committed only deletes the
 * journal. Removal and recovery run as blocking tasks that enter the executor for file access and
 * the busy flag, and wait for the stores outside it.
 */
#include "core/store/ProjectRemovalJournal.h"

#include "core/records/RecordIds.h"
#include "core/process/BlockingPool.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"

#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// These texts are the on-disk format: changing one makes journals already written fail to decode.
// Their lengths matter too, since write() keeps back exactly one byte for the step from "prepared"
// (8 letters) to "committed" (9).
constexpr auto phaseTexts = json::enumTable<ProjectRemovalJournal::Phase>(
        std::pair{ ProjectRemovalJournal::Phase::Prepared, std::string_view("prepared") },
        std::pair{ ProjectRemovalJournal::Phase::Committed, std::string_view("committed") });

QString journalErrorText(ProjectRemovalJournal::JournalError::Kind kind)
{
    using K = ProjectRemovalJournal::JournalError::Kind;
    switch (kind) {
    case K::RemovalInProgress:
        return QStringLiteral("A project removal is already in progress. Try again when it finishes.");
    case K::RecoveryPending:
        return QStringLiteral("A previous project removal could not be recovered. Free disk space or repair the data "
                              "folder, then reopen Corvel. No further project removal is available yet.");
    case K::ConfirmationChanged:
        return QStringLiteral("The project or its tasks changed during confirmation. Review them and try again.");
    case K::RecoveryMaterialTooLarge:
        return QStringLiteral("This project's saved tasks are too large to safely record for removal. Export or "
                              "reduce them first. Nothing was deleted.");
    }
    return {};
}

// Judges the text alone and never asks the disk, so a folder that has since been moved still
// passes. An embedded NUL is refused because a C path ends there: "/a", NUL, "b" would reach a
// system call as "/a".
bool isAbsolutePathText(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) && !path.contains(QChar(u'\0'));
}

// The keys must stay in step with decodeRecord(), which requires each of them.
Json encodeRecord(const ProjectRemovalJournal::Record &r)
{
    Json j = Json::object();
    j["schemaVersion"] = r.schemaVersion;
    j["transactionID"] = r.transactionID;
    j["project"] = r.project;
    Json list = Json::array();
    for (const Objective &o : r.objectives)
        list.push_back(o);
    j["objectives"] = std::move(list);
    j["phase"] = std::string(phaseTexts.text(r.phase));
    return j;
}

// Checks the shape only and throws on a missing or mistyped field; whether the values fit together
// is judged by read().
ProjectRemovalJournal::Record decodeRecord(const QByteArray &bytes)
{
    const Json j = json::parse(bytes);
    json::requireObject(j, "journal");
    ProjectRemovalJournal::Record r;
    const Json &version = json::require(j, "schemaVersion");
    // A plain conversion to an integer would turn 1.5 into 1, which would then pass the version
    // check in read().
    if (!version.is_number_integer())
        throw DecodingError(QStringLiteral("schemaVersion: expected an integer"));
    r.schemaVersion = version.get<qint64>();
    r.transactionID = json::get<Uuid>(j, "transactionID");
    r.project = json::get<ProjectRecord>(j, "project");
    r.objectives = json::decodeArray<Objective>(j, "objectives");
    r.phase = phaseTexts.decode(json::require(j, "phase"), "phase");
    return r;
}

} // namespace

ProjectRemovalJournal::JournalError::JournalError(Kind kind) : Error(journalErrorText(kind)), m_kind(kind) { }

ProjectRemovalJournal::ProjectRemovalJournal(const QString &directory) : ProjectRemovalJournal(directory, Options()) { }

ProjectRemovalJournal::ProjectRemovalJournal(const QString &directory, Options options)
    : m_path(directory + QLatin1Char('/') + fileName), m_options(options)
{
}

bool ProjectRemovalJournal::mayNeedRecovery(const QString &directory)
{
    // lstat looks at the link itself, so a dangling link counts as present. With stat it would
    // give ENOENT and pass for no journal at all.
    struct stat st;
    if (::lstat(QFile::encodeName(directory + QLatin1Char('/') + fileName).constData(), &st) == 0)
        return true;
    // Whatever hides the answer (permissions, I/O) is a reason to look closer.
    return errno != ENOENT;
}

// Returns false only when nothing is at the path; anything there other than a regular file within
// the size limit throws. read() and cleanup() take false as nothing to do, while write() ignores
// the result and relies on the throw.
bool ProjectRemovalJournal::existingJournalIsRegularFile()
{
    struct stat st;
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        throw PosixError(errno ? errno : EIO, QStringLiteral("lstat ") + m_path);
    }
    // A link is never followed: whatever it points at is not ours to read,
    // replace or delete.
    if (S_ISLNK(st.st_mode))
        throw CorruptJournalError(QStringLiteral("The project removal journal %1 is a symbolic link.").arg(m_path));
    if (S_ISDIR(st.st_mode))
        throw CorruptJournalError(QStringLiteral("The project removal journal %1 is a folder.").arg(m_path));
    if (!S_ISREG(st.st_mode))
        throw CorruptJournalError(QStringLiteral("The project removal journal %1 is not a regular file.").arg(m_path));
    // Checked before read() loads the file, so an oversized journal never gets into memory. A file
    // of exactly the maximum size passes.
    if (qint64(st.st_size) > m_options.maxJournalBytes)
        throw CorruptJournalError(QStringLiteral("The project removal journal %1 is larger than %2 bytes.")
                                          .arg(m_path)
                                          .arg(m_options.maxJournalBytes));
    return true;
}

// An empty result means there is no journal; a damaged one throws, so that it cannot be mistaken
// for a finished removal.
std::optional<ProjectRemovalJournal::Record> ProjectRemovalJournal::read()
{
    if (!existingJournalIsRegularFile())
        return std::nullopt;
    Record r = decodeRecord(files::readFile(m_path));
    auto corrupt = [this](const QString &why) {
        return CorruptJournalError(QStringLiteral("The project removal journal %1 is damaged: %2.").arg(m_path, why));
    };
    if (r.schemaVersion != 1)
        throw corrupt(QStringLiteral("schema version %1").arg(r.schemaVersion));
    if (!isAbsolutePathText(r.project.canonicalRoot))
        throw corrupt(QStringLiteral("the project's folder is not an absolute path"));
    if (r.project.gitRoot && !isAbsolutePathText(*r.project.gitRoot))
        throw corrupt(QStringLiteral("the project's git root is not an absolute path"));
    // Recovery hands these objectives to the store together with this one project's id, so a
    // foreign one must not get that far.
    for (const Objective &o : r.objectives)
        if (o.projectID != r.project.id)
            throw corrupt(QStringLiteral("task %1 belongs to another project").arg(o.id.text()));
    if (hasDuplicateIds(r.objectives))
        throw corrupt(QStringLiteral("two tasks share an id"));
    return r;
}

void ProjectRemovalJournal::write(const Record &record)
{
    // An existing journal that is a link, not a regular file, or oversized is
    // never replaced.
    existingJournalIsRegularFile();
    const QByteArray bytes = json::encodeBytes(encodeRecord(record));
    // With a maximum of 100 bytes a prepared record may take 99; its committed form then takes 100
    // and still fits. Without the byte kept back, the second write could be refused for its size
    // after both stores had already been emptied.
    const qint64 limit = record.phase == Phase::Prepared ? m_options.maxJournalBytes - 1 : m_options.maxJournalBytes;
    if (bytes.size() > limit)
        throw JournalError(JournalError::Kind::RecoveryMaterialTooLarge);
    files::makeDirectories(QFileInfo(m_path).absolutePath());
    files::writeAtomically(m_path, bytes);
}

// A missing journal counts as done, so this may be repeated. The phase is not looked at: the
// caller must already know that the record is no longer needed.
void ProjectRemovalJournal::cleanup()
{
    if (!existingJournalIsRegularFile())
        return;
    if (::unlink(QFile::encodeName(m_path).constData()) != 0)
        throw PosixError(errno, QStringLiteral("unlink ") + m_path);
}

// The caller must hold m_busy and be off the executor, because the waits for the stores block. A
// crash between the two removals shows how it works: the objectives are gone but the project is
// still stored, so restoring the project changes nothing and restoring the objectives fills the
// gap. Errors from read() pass through unchanged.
ProjectRemovalJournal::RecoveryResult ProjectRemovalJournal::recover(ProjectStore &projectStore,
                                                                     ObjectiveStore &objectiveStore)
{
    const std::optional<Record> record = m_executor.run([this] { return read(); });
    if (!record)
        return RecoveryResult::None;

    if (record->phase == Phase::Committed) {
        // The removal is complete on disk; a journal that will not go away is
        // deleted by the next recovery.
        try {
            m_executor.run([this] { cleanup(); });
        } catch (...) {
        }
        return RecoveryResult::Committed;
    }

    // Both restores are attempted even when the first fails, so that as much
    // as possible is back; the journal stays until both succeed.
    bool projectRestored = true;
    try {
        await(projectStore.restoreMissingProject(record->project));
    } catch (...) {
        projectRestored = false;
    }
    try {
        await(objectiveStore.restoreMissingObjectives(record->objectives, record->project.id));
    } catch (...) {
        // The journal still says prepared, so a later recovery tries both restores again.
        throw JournalError(JournalError::Kind::RecoveryPending);
    }
    if (!projectRestored)
        throw JournalError(JournalError::Kind::RecoveryPending);
    // Unlike in the committed branch, a failed deletion is reported: the journal left behind still
    // says prepared and would make the next recovery run the restores again.
    try {
        m_executor.run([this] { cleanup(); });
    } catch (...) {
        throw JournalError(JournalError::Kind::RecoveryPending);
    }
    return RecoveryResult::Restored;
}

QFuture<ProjectRemovalJournal::RecoveryResult> ProjectRemovalJournal::recoverPending(ProjectStore &projectStore,
                                                                                     ObjectiveStore &objectiveStore)
{
    return runBlockingTask([this, &projectStore, &objectiveStore] {
        // Test and set happen in one executor step, so two calls arriving together cannot both
        // find the flag clear.
        m_executor.run([this] {
            if (m_busy)
                throw JournalError(JournalError::Kind::RemovalInProgress);
            m_busy = true;
        });
        // Created only after the flag was claimed, so a refused call does not clear the flag of
        // the operation that holds it. It also runs when recover() throws.
        const auto idle = qScopeGuard([this] { m_executor.run([this] { m_busy = false; }); });
        return recover(projectStore, objectiveStore);
    });
}

QFuture<void> ProjectRemovalJournal::removeConfirmed(const ProjectRecord &project, const QList<Objective> &objectives,
                                                     ProjectStore &projectStore, ObjectiveStore &objectiveStore)
{
    // The project and objectives are copied because the task may run after the caller's references
    // have ended; the stores are held by reference.
    return runBlockingTask([this, project, objectives, &projectStore, &objectiveStore] {
        // Shares the flag with recoverPending(). The steps below therefore call recover()
        // directly, since recoverPending() would find the flag set and refuse.
        m_executor.run([this] {
            if (m_busy)
                throw JournalError(JournalError::Kind::RemovalInProgress);
            m_busy = true;
        });
        const auto idle = qScopeGuard([this] { m_executor.run([this] { m_busy = false; }); });
        removeSteps(project, objectives, projectStore, objectiveStore);
    });
}

// Returns normally only when the removal is complete. Otherwise it throws: the first failure if
// the rollback succeeded, ConfirmationChanged if the data differ, or RecoveryPending if a journal
// could not be settled.
void ProjectRemovalJournal::removeSteps(const ProjectRecord &project, const QList<Objective> &objectives,
                                        ProjectStore &projectStore, ObjectiveStore &objectiveStore)
{
    // An earlier removal cut short is settled first.
    recover(projectStore, objectiveStore);
    // Still there: a committed journal whose deletion failed.
    if (m_executor.run([this] { return read(); }))
        throw JournalError(JournalError::Kind::RecoveryPending);

    const std::optional<ProjectRecord> storedProject = await(projectStore.projectForRemoval(project.id));
    const QList<Objective> storedObjectives = await(objectiveStore.objectives(project.id));
    // Equal sizes and unique ids on both sides make a one-way search enough. Without the id
    // checks, stored A, A against confirmed A, B would pass, although B is not stored.
    const bool confirmed = storedProject && *storedProject == project && storedObjectives.size() == objectives.size()
                           && !hasDuplicateIds(storedObjectives) && !hasDuplicateIds(objectives)
                           && std::all_of(storedObjectives.begin(), storedObjectives.end(),
                                          [&](const Objective &o) { return objectives.contains(o); });
    if (!confirmed)
        throw JournalError(JournalError::Kind::ConfirmationChanged);

    Record record;
    record.transactionID = Uuid::create();
    record.project = project;
    record.objectives = objectives;
    record.phase = Phase::Prepared;
    // Must succeed before either store is touched, because it holds the only material for a
    // rollback. A failure here, such as a record that is too large, leaves this function with both
    // stores unchanged.
    m_executor.run([&] { write(record); });

    // The stores repeat the confirmation themselves, which covers a change
    // made between the check above and each removal.
    std::exception_ptr failure;
    bool objectivesChanged = false;
    try {
        // Objectives go first, while the project is still stored. A refusal of the confirmed list
        // at this point therefore proves that neither store lost anything.
        await(objectiveStore.removeObjectives(project.id, objectives));
        await(projectStore.removeProjectConfirming(project));
        record.phase = Phase::Committed;
        m_executor.run([&] { write(record); });
    } catch (const ObjectiveStore::StoreError &e) {
        // Other kinds prove nothing about what was removed and go through the rollback below.
        objectivesChanged = e.kind() == ObjectiveStore::StoreError::Kind::ConfirmedObjectivesChanged;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        try {
            m_executor.run([this] { cleanup(); });
        } catch (...) {
            // The next recovery deletes a committed journal.
        }
        return;
    }

    if (objectivesChanged) {
        // Nothing was removed; only the journal has to go.
        try {
            m_executor.run([this] { cleanup(); });
        } catch (...) {
            throw JournalError(JournalError::Kind::RecoveryPending);
        }
        throw JournalError(JournalError::Kind::ConfirmationChanged);
    }

    // The failure may come from writing the committed record, and record.phase was set before that
    // write. Only the file tells which phase was reached. If it cannot be read, the result stays
    // empty and recover() below makes the decision.
    std::optional<Record> onDisk;
    try {
        onDisk = m_executor.run([this] { return read(); });
    } catch (...) {
    }
    if (onDisk && onDisk->phase == Phase::Committed) {
        // Whatever failed, the removal is complete on disk.
        try {
            m_executor.run([this] { cleanup(); });
        } catch (...) {
        }
        return;
    }
    // The journal is expected to say prepared here, so this puts back whatever the stores had
    // already given up, such as the objectives when the project store refused.
    try {
        recover(projectStore, objectiveStore);
    } catch (...) {
        throw JournalError(JournalError::Kind::RecoveryPending);
    }
    // The rollback went through, so the caller gets the reason the removal failed rather than a
    // recovery error.
    std::rethrow_exception(failure);
}

} // namespace corvel
