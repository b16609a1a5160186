/*
 * Keeps snapshots, approvals and verification runs in one JSON file and answers queries about them
 * from memory. Each operation is a task handed to m_executor that returns a future; nothing here
 * locks, so the code relies on those tasks not overlapping. Two copies of the lists are held:
 * m_live, which tasks read and change, and m_durable, which matches the last successful load or
 * write. A query loads the file on first use and filters m_live. A change goes through
 * ensureWritable(), edits m_live, then calls save(), which rewrites the whole file or undoes the
 * edit.
 */
#include "core/git/SnapshotStore.h"

#include "core/store/RecordStoreCore.h"

#include "core/json/Json.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"

#include <algorithm>

namespace corvel {

namespace {

// Newest first by one date; equal dates keep their stored order.
template<typename Record, typename DateOf>
void newestFirst(QList<Record> &list, DateOf dateOf)
{
    // The operands are swapped to get descending order from less-than alone: dates 1, 3, 2 come
    // out as 3, 2, 1.
    std::stable_sort(list.begin(), list.end(), [&](const Record &a, const Record &b) { return dateOf(b) < dateOf(a); });
}

} // namespace

// Accepts the folder with or without its final slash; "/data" and "/data/" lead to the same file.
SnapshotStore::SnapshotStore(const QString &directory, const Clock *clock)
    : SnapshotStore(directory.endsWith(QLatin1Char('/')) ? directory + fileName : directory + QLatin1Char('/') + fileName,
                    clock, 0)
{
}

// The unnamed int carries no value: it tells this overload, which takes a complete file path, from
// the one that takes a folder and appends fileName.
SnapshotStore::SnapshotStore(QString filePath, const Clock *clock, int) : m_filePath(std::move(filePath)), m_clock(clock) { }

std::unique_ptr<SnapshotStore> SnapshotStore::forFile(const QString &filePath, const Clock *clock)
{
    return std::unique_ptr<SnapshotStore>(new SnapshotStore(filePath, clock, 0));
}

// --- Executor side

SnapshotStore::Lists SnapshotStore::decode(const QByteArray &bytes)
{
    const Json doc = json::parse(bytes);
    json::requireObject(doc, "file");
    const Json &version = json::require(doc, "schemaVersion");
    // Checked before the lists are decoded, so a file in a newer format is reported as such and
    // not as a malformed record.
    if (const auto newer = newerSchemaVersion(version, schemaVersion))
        throw NewerSchemaError(*newer);
    if (!version.is_number_integer())
        throw DecodingError(QStringLiteral("schemaVersion: expected an integer"));
    Lists lists;
    lists.snapshots = json::decodeArray<ChangeSnapshot>(doc, "snapshots");
    lists.approvals = json::decodeArray<ReviewApproval>(doc, "approvals");
    lists.runs = json::decodeArray<VerificationRun>(doc, "runs");
    return lists;
}

// Writes m_live, not m_durable, so the edit must be made before save() is called. The keys have to
// stay the same as those decode() reads.
QByteArray SnapshotStore::encode() const
{
    Json doc = Json::object();
    doc["schemaVersion"] = schemaVersion;
    doc["snapshots"] = json::encodeArray(m_live.snapshots);
    doc["approvals"] = json::encodeArray(m_live.approvals);
    doc["runs"] = json::encodeArray(m_live.runs);
    return json::encodeBytes(doc);
}

void SnapshotStore::loadNow()
{
    try {
        // A file that does not exist counts as a successful load of empty lists. Decoding goes
        // into a local first, so a file that fails halfway leaves both m_live and m_durable as
        // they were.
        Lists lists = files::exists(m_filePath) ? decode(files::readFile(m_filePath)) : Lists{};
        m_live = lists;
        m_durable = std::move(lists);
        m_loaded = true;
        m_loadError = nullptr;
    } catch (...) {
        m_loadError = std::current_exception();
        throw;
    }
}

void SnapshotStore::ensureLoaded()
{
    // After a failed first load m_loaded is still false, so the next operation tries the file
    // again.
    if (!m_loaded)
        loadNow();
}

void SnapshotStore::ensureWritable()
{
    ensureLoaded();
    // Matters when load() fails on a store that had loaded before: queries go on answering from
    // the old lists, but writing those would replace a file that could not be read. Changes are
    // refused until a load succeeds.
    if (m_loadError)
        std::rethrow_exception(m_loadError);
}

void SnapshotStore::save()
{
    try {
        // The file may have changed since it was loaded, so its version is looked at again just
        // before it is replaced.
        refuseNewerFileOnDisk(m_filePath, schemaVersion);
        files::writeAtomically(m_filePath, encode());
        m_durable = m_live;
    } catch (...) {
        // Callers have already edited m_live. If a fourth approval cannot be written, memory goes
        // back to the three on disk, and a later save cannot slip the failed one in.
        m_live = m_durable;
        throw;
    }
}

// --- Operations

QFuture<void> SnapshotStore::load()
{
    // Reads the file even when the lists are already loaded, replacing them with what is on disk.
    return m_executor.submit([this] { loadNow(); });
}

QFuture<ChangeSnapshot> SnapshotStore::recordSnapshot(ChangeSnapshot snapshot)
{
    return m_executor.submit([this, snapshot = std::move(snapshot)] {
        ensureWritable();
        // Recording an id again replaces the old entry and moves it to the end of the list.
        m_live.snapshots.removeIf([&](const ChangeSnapshot &s) { return s.id == snapshot.id; });
        m_live.snapshots.append(snapshot);
        save();
        return snapshot;
    });
}

QFuture<QList<ChangeSnapshot>> SnapshotStore::snapshots(ProjectID projectID)
{
    return m_executor.submit([this, projectID] {
        ensureLoaded();
        QList<ChangeSnapshot> out;
        for (const ChangeSnapshot &s : m_live.snapshots)
            if (s.projectID == projectID)
                out.append(s);
        newestFirst(out, [](const ChangeSnapshot &s) { return s.createdAt; });
        return out;
    });
}

QFuture<std::optional<ChangeSnapshot>> SnapshotStore::snapshot(Uuid id)
{
    return m_executor.submit([this, id]() -> std::optional<ChangeSnapshot> {
        ensureLoaded();
        for (const ChangeSnapshot &s : m_live.snapshots)
            if (s.id == id)
                return s;
        return std::nullopt;
    });
}

QFuture<ReviewApproval> SnapshotStore::approve(Uuid snapshotID, QString reviewer)
{
    return m_executor.submit([this, snapshotID, reviewer = std::move(reviewer)] {
        ensureWritable();
        const auto it = std::find_if(m_live.snapshots.cbegin(), m_live.snapshots.cend(),
                                     [&](const ChangeSnapshot &s) { return s.id == snapshotID; });
        // Thrown before anything is edited, so there is nothing to roll back.
        if (it == m_live.snapshots.cend())
            throw StoreError::unknownSnapshot(snapshotID.text());
        const Clock &clock = m_clock ? *m_clock : Clock::system();
        const ReviewApproval approval = ReviewApproval::make(Uuid::create(), it->projectID, it->baselineCommit, *it,
                                                             reviewer, clock.now());
        // Keeps one approval per project, baseline and digest: approving the same content again
        // replaces the earlier decision, reviewer and date included.
        m_live.approvals.removeIf([&](const ReviewApproval &a) {
            return a.projectID == approval.projectID && a.baselineCommit == approval.baselineCommit
                   && a.snapshotDigest == approval.snapshotDigest;
        });
        m_live.approvals.append(approval);
        save();
        return approval;
    });
}

QFuture<std::optional<ReviewApproval>> SnapshotStore::latestApproval(ProjectID projectID, QString baselineCommit)
{
    // The digest is not compared, so the result may belong to another snapshot taken on the same
    // baseline.
    return m_executor.submit([this, projectID, baselineCommit = std::move(baselineCommit)]() -> std::optional<ReviewApproval> {
        ensureLoaded();
        QList<ReviewApproval> matching;
        for (const ReviewApproval &a : m_live.approvals)
            if (a.projectID == projectID && a.baselineCommit == baselineCommit)
                matching.append(a);
        newestFirst(matching, [](const ReviewApproval &a) { return a.decidedAt; });
        return matching.isEmpty() ? std::nullopt : std::optional(matching.first());
    });
}

QFuture<std::optional<ReviewApproval>> SnapshotStore::approval(QString manifestDigest)
{
    // Matches by digest alone, across projects and baselines.
    return m_executor.submit([this, manifestDigest = std::move(manifestDigest)]() -> std::optional<ReviewApproval> {
        ensureLoaded();
        QList<ReviewApproval> matching;
        for (const ReviewApproval &a : m_live.approvals)
            if (a.snapshotDigest == manifestDigest)
                matching.append(a);
        newestFirst(matching, [](const ReviewApproval &a) { return a.decidedAt; });
        return matching.isEmpty() ? std::nullopt : std::optional(matching.first());
    });
}

QFuture<std::optional<ReviewApproval>> SnapshotStore::approvalFor(ChangeSnapshot snapshot)
{
    return m_executor.submit([this, snapshot = std::move(snapshot)]() -> std::optional<ReviewApproval> {
        ensureLoaded();
        QList<ReviewApproval> matching;
        for (const ReviewApproval &a : m_live.approvals)
            if (a.snapshotDigest == snapshot.manifestDigest)
                matching.append(a);
        newestFirst(matching, [](const ReviewApproval &a) { return a.decidedAt; });
        // Two checkouts of the same change share its digest: approving it in
        // one must not hide the approval the other was given.
        for (const ReviewApproval &a : std::as_const(matching))
            if (a.isValid(snapshot))
                return a;
        // Reached when no approval with this digest is valid for the snapshot. The newest is still
        // returned, so a caller must check isValid() itself and not take a result as proof of
        // approval.
        return matching.isEmpty() ? std::nullopt : std::optional(matching.first());
    });
}

QFuture<VerificationRun> SnapshotStore::recordRun(VerificationRun run)
{
    return m_executor.submit([this, run = std::move(run)] {
        ensureWritable();
        // Removed before the dates are compared, or a run recorded twice could be pushed past its
        // own earlier entry.
        m_live.runs.removeIf([&](const VerificationRun &r) { return r.id == run.id; });
        // The latest run of a snapshot decides whether its checks passed, and
        // runs are told apart by startedAt: with the clock set back since the
        // last run of the project's repository, this one is dated just after
        // it instead, or an earlier result would stand in for it.
        VerificationRun recorded = run;
        // One pass is enough because the date only moves forward. With stored runs at 100 and 105
        // seconds, a run from 90 to 95 moves first to 100.001, then to 105.001.
        for (const VerificationRun &r : m_live.runs)
            if (r.projectID == recorded.projectID && r.repoRoot == recorded.repoRoot && r.startedAt > recorded.startedAt) {
                const double shift = r.startedAt.addingSeconds(0.001).secondsSince(recorded.startedAt);
                recorded.startedAt = recorded.startedAt.addingSeconds(shift);
                // The end moves by the same shift, so the duration is kept: in that example the
                // run ends at 110.001, still five seconds long. The caller gets the shifted dates
                // back.
                if (recorded.endedAt)
                    recorded.endedAt = recorded.endedAt->addingSeconds(shift);
            }
        m_live.runs.append(recorded);
        save();
        return recorded;
    });
}

// An empty repoRoot gives an empty list; without the emptiness tests two blank fields would count
// as a match.
QFuture<QList<VerificationRun>> SnapshotStore::runs(ChangeSnapshot snapshot, QString repoRoot)
{
    return m_executor.submit([this, snapshot = std::move(snapshot), repoRoot = std::move(repoRoot)] {
        ensureLoaded();
        QList<VerificationRun> out;
        for (const VerificationRun &r : m_live.runs) {
            // A run that does not name its project, baseline and repository
            // can never be shown as evidence for a snapshot.
            if (r.snapshotDigest == snapshot.manifestDigest && r.projectID && *r.projectID == snapshot.projectID
                && !r.baselineCommit.isEmpty() && r.baselineCommit == snapshot.baselineCommit && !r.repoRoot.isEmpty()
                && r.repoRoot == repoRoot)
                out.append(r);
        }
        newestFirst(out, [](const VerificationRun &r) { return r.startedAt; });
        return out;
    });
}

QFuture<std::optional<SnapshotStore::RecordedRecipe>> SnapshotStore::latestRecordedRecipe(ProjectID projectID,
                                                                                         QString repoRoot)
{
    return m_executor.submit([this, projectID, repoRoot = std::move(repoRoot)]() -> std::optional<RecordedRecipe> {
        ensureLoaded();
        const VerificationRun *newest = nullptr;
        // Unlike runs(), this ignores digest and baseline, so the recipe can come from a run of
        // any earlier snapshot, whatever its result. The pointer stays valid because the task does
        // not change the list.
        for (const VerificationRun &r : m_live.runs)
            if (r.projectID && *r.projectID == projectID && r.repoRoot == repoRoot
                && (!newest || newest->startedAt < r.startedAt))
                newest = &r;
        if (!newest)
            return std::nullopt;
        return RecordedRecipe{ newest->executable, newest->argv };
    });
}

} // namespace corvel
