// Change review on the model: capturing the selected project's tree as a
// snapshot, following the selection, the diff of the selected file and the
// approval of the snapshot under review.
//
// Every wait hands the main thread to other work, so the selection can move
// meanwhile; after each wait the project key (id and root) and the snapshot
// are compared again and a late result is dropped without a trace.

#include "model/CorvelModelGate.h"

#include "core/git/CancelledError.h"
#include "core/git/SnapshotService.h"
#include "core/git/SnapshotStore.h"
#include "core/git/WorkingTreeProbes.h"
#include "core/process/BlockingPool.h"
#include "core/store/ProjectStore.h"
#include "core/util/Text.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QPointer>

namespace corvel {

namespace {

SnapshotService reviewGitService()
{
    SnapshotService service;
    service.timeoutSeconds = 30;
    // Review asks about the same files again and again (every selected diff
    // and every approval test compares the whole live tree); files that have
    // not changed since they were read are not read again.
    service.scanMemo = &worktree::FileScanMemo::shared();
    return service;
}

ProjectStore::StoreError noSelectedProject()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}

} // namespace

std::optional<ChangeSnapshot> CorvelModel::currentSnapshot() const
{
    const auto &snapshots = changeSnapshots();
    const auto &id = currentSnapshotID();
    if (!id)
        return std::nullopt;
    for (const ChangeSnapshot &s : snapshots)
        if (s.id == *id)
            return s;
    return std::nullopt;
}

void CorvelModel::afterAssignCurrentSnapshotID(const OptUuid &old)
{
    if (old == m_currentSnapshotID)
        return;
    setSnapshotSelectionGeneration(m_snapshotSelectionGeneration + 1);
    // The diff on show with its caveat, and the approval, belong to the
    // snapshot before. Until the refresh that follows brings the new
    // snapshot's own, they would show it a diff it never had, or present it
    // as approved (and so, with the checks before, as ready to ship).
    if (m_loadedDiff.path) {
        setLoadedDiff(LoadedDiff{});
        setDiffNotice(std::nullopt);
    }
    setCurrentApproval(std::nullopt);
    setCurrentApprovalValid(false);
}

bool CorvelModel::projectShellHasActiveWriter(const ProjectID &project) const
{
    const auto shell = terminalSessions().value(project);
    return shell && shell->hasActiveWriter();
}

bool CorvelModel::nonTerminalWriterActive(const ProjectID &project) const
{
    if (m_liveTurnId && (!m_liveTurnOrigin || m_liveTurnOrigin->projectID == project))
        return true;
    if (!m_liveTurnId && m_liveTurnStarting && m_selectedID == project)
        return true;
    for (const RunningRoutineOwner &owner : m_runningRoutineOwners)
        if (owner.projectID == project)
            return true;
    return m_verificationInFlight >= 1 || m_checkpointRestoring;
}

bool CorvelModel::projectKeyUnchanged(const ProjectID &id, const QString &root) const
{
    if (m_selectedID != id)
        return false;
    const auto project = selected();
    return project && project->canonicalRoot == root;
}

CorvelModel::ReportPlace CorvelModel::reportPlace() const
{
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        return ReportPlace{ m_selectedID, QString() };
    return ReportPlace{ project->id, project->canonicalRoot };
}

void CorvelModel::setChangesError(const std::optional<QString> &text, const ReportPlace &givenIn)
{
    if (reportPlace() == givenIn)
        setChangesError(text);
}

void CorvelModel::setCheckpointError(const std::optional<QString> &text, const ReportPlace &givenIn)
{
    if (reportPlace() == givenIn)
        setCheckpointError(text);
}

QCoro::Task<void> CorvelModel::captureChanges(CommandOrigin origin, Uuid commandID)
{
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError(GoalAcceptanceError::Kind::workStillActive);
    setSnapshotCaptureInFlight(m_snapshotCaptureInFlight + 1);
    std::exception_ptr failure;
    try {
        const auto project = m_selectedID ? selected() : std::nullopt;
        if (!project)
            throw noSelectedProject();
        // A folder moved or renamed away is named as such, not as git's failure to start there.
        requireSelectedFolder();
        const ProjectID id = project->id;
        const QString root = project->canonicalRoot;
        const bool writer = nonTerminalWriterActive(id) || projectShellHasActiveWriter(id);
        const ReviewBoundaryState boundary = writer ? ReviewBoundaryState::WriterActive : ReviewBoundaryState::Stable;
        std::shared_ptr<SnapshotStore> store = m_stores.snapshotStore;

        // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
        auto pending = gated<ChangeSnapshot>(
                action::CaptureSnapshot{ id }, origin, commandID, [id, root, boundary, store]() -> QCoro::Task<ChangeSnapshot> {
                    QFuture<ChangeSnapshot> captured = runBlockingTask([id, root, boundary] {
                        return reviewGitService().capture(id, root, QString(), boundary);
                    });
                    ChangeSnapshot snapshot = co_await captured;
                    co_return co_await store->recordSnapshot(std::move(snapshot));
                });
        const ChangeSnapshot snapshot = co_await pending;

        if (projectKeyUnchanged(id, root)) {
            setCurrentSnapshotID(snapshot.id);
            setSelectedFilePath(snapshot.files.isEmpty() ? std::nullopt : std::optional<QString>(snapshot.files.front().path));
            co_await refreshChanges();
            setChangesError(std::nullopt);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    setSnapshotCaptureInFlight(m_snapshotCaptureInFlight - 1);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CorvelModel::refreshChangeReview()
{
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project || selectedProjectFolderMissing()) {
        setChangeSnapshots({});
        setCurrentSnapshotID(std::nullopt);
        setVerificationRuns({});
        setRecipeOwnerID(std::nullopt);
        setRecipeExecutable(QString());
        setRecipeArguments(QString());
        setDiffText(QString());
        setDiffNotice(std::nullopt);
        setCurrentApproval(std::nullopt);
        setCurrentApprovalValid(false);
        setChangeSnapshotsReadFor(m_selectedID);
        co_return;
    }
    const ProjectID id = project->id;
    const QString root = project->canonicalRoot;
    std::shared_ptr<SnapshotStore> store = m_stores.snapshotStore;

    QList<ChangeSnapshot> snapshots;
    try {
        co_await store->load();
        if (!projectKeyUnchanged(id, root))
            co_return;
        snapshots = co_await store->snapshots(id);
    } catch (...) {
        // The read is over: what the project has is as known as it gets, and
        // the caller reports why.
        if (projectKeyUnchanged(id, root))
            setChangeSnapshotsReadFor(id);
        throw;
    }
    if (!projectKeyUnchanged(id, root))
        co_return;

    const bool ownerChanged = m_recipeOwnerID != id;
    if (ownerChanged) {
        setRecipeOwnerID(id);
        setRecipeExecutable(QString());
        setRecipeArguments(QString());
    }
    setChangeSnapshots(snapshots);
    if (!currentSnapshot()) {
        setCurrentSnapshotID(snapshots.isEmpty() ? std::nullopt : std::optional<Uuid>(snapshots.front().id));
        const auto current = currentSnapshot();
        setSelectedFilePath(current && !current->files.isEmpty() ? std::optional<QString>(current->files.front().path)
                                                                 : std::nullopt);
    }
    setChangeSnapshotsReadFor(id);
    co_await refreshVerificationRuns();
    if (!projectKeyUnchanged(id, root))
        co_return;
    if (ownerChanged && m_selectedID == id) {
        const auto recipe = co_await store->latestRecordedRecipe(id, root);
        if (recipe && m_selectedID == id) {
            setRecipeExecutable(recipe->executable);
            setRecipeArguments(quotedRecipeArguments(recipe->argv));
        }
    }
    co_await refreshApprovalState();
    if (!projectKeyUnchanged(id, root))
        co_return;
    co_await reloadDiff();
}

void CorvelModel::clearChangeReview()
{
    if (m_diffTask)
        m_diffTask->cancel();
    setRestorePreview(std::nullopt);
    setCheckpointError(std::nullopt);
    setChangeSnapshots({});
    setChangeSnapshotsReadFor(std::nullopt);
    setCurrentSnapshotID(std::nullopt);
    setSelectedFilePath(std::nullopt);
    setLoadedDiff(LoadedDiff{});
    setDiffNotice(std::nullopt);
    setVerificationRuns({});
    setRecipeOwnerID(std::nullopt);
    setRecipeExecutable(QString());
    setRecipeArguments(QString());
    setCurrentApproval(std::nullopt);
    setCurrentApprovalValid(false);
    setCurrentSnapshotLiveMatches(std::nullopt);
    setChangesError(std::nullopt);
}

QString CorvelModel::quotedRecipeArguments(const QStringList &argv)
{
    QStringList quoted;
    quoted.reserve(argv.size());
    for (const QString &argument : argv)
        quoted.append(text::shellQuoted(argument));
    return quoted.join(QLatin1Char(' '));
}

// --- Diff of the selected file ---------------------------------------------

QString CorvelModel::diffText() const
{
    return loadedDiff().text;
}

void CorvelModel::setDiffText(const QString &text)
{
    setLoadedDiff(LoadedDiff{ m_selectedFilePath, text });
}

bool CorvelModel::diffTextMatchesSelection() const
{
    return loadedDiff().path == selectedFilePath();
}

void CorvelModel::selectFile(std::optional<QString> path)
{
    setSelectedFilePath(path);
    if (m_diffTask)
        m_diffTask->cancel();
    const TaskHandle handle = TaskHandle::create();
    setDiffTask(handle);
    m_detachedTasks.start(reloadDiff(handle));
}

QCoro::Task<void> CorvelModel::reloadDiff(std::optional<TaskHandle> owner)
{
    const auto snapshot = currentSnapshot();
    const auto path = m_selectedFilePath;
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!snapshot || !path || !project || snapshot->projectID != project->id) {
        setDiffText(QString());
        setDiffNotice(std::nullopt);
        co_return;
    }
    const QString root = project->canonicalRoot;
    const ChangeSnapshot frozen = *snapshot;
    struct Loaded
    {
        QString text;
        QString notice;
    };
    QFuture<Loaded> loading = runBlockingTask([frozen, root, file = *path] {
        const SnapshotService git = reviewGitService();
        Loaded loaded;
        loaded.text = git.diff(file, root, frozen.baselineCommit, diffMaxBytes);
        QStringList caveat{ QStringLiteral("Live diff against baseline ") + frozen.baselineCommit.left(8)
                            + QStringLiteral(" — working-tree bytes, not frozen content.") };
        try {
            const QString head = git.baselineCommit(root);
            if (head != frozen.baselineCommit)
                caveat.append(QStringLiteral("HEAD moved since capture (now ") + head.left(8)
                              + QStringLiteral(") — re-baseline or recapture to review the current comparison."));
        } catch (...) {
        }
        try {
            if (!git.liveMatches(frozen, root))
                caveat.append(QStringLiteral("Tree differs from the captured snapshot — approval is revoked until recapture."));
        } catch (...) {
        }
        loaded.notice = caveat.join(QLatin1Char(' '));
        return loaded;
    });

    const auto stillCurrent = [this, &path, &project, &frozen, &root] {
        if (!m_selectedFilePath || m_selectedFilePath != path)
            return false;
        if (!projectKeyUnchanged(project->id, root))
            return false;
        const auto now = currentSnapshot();
        return now && now->id == frozen.id;
    };
    const auto cancelled = [&owner] { return owner && owner->isCancelled(); };

    // The git work outlives a model closed meanwhile.
    const QPointer<CorvelModel> self(this);
    std::optional<Loaded> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (loaded) {
        if (!cancelled() && stillCurrent()) {
            setLoadedDiff(LoadedDiff{ path, loaded->text });
            setDiffNotice(loaded->notice);
        }
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        co_return;
    } catch (...) {
    }
    if (cancelled() || !stillCurrent())
        co_return;
    setLoadedDiff(LoadedDiff{ path, QStringLiteral("(diff unavailable: ")
                                            + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(failure))
                                            + QStringLiteral(")") });
    setDiffNotice(std::nullopt);
}

// --- Approval ---------------------------------------------------------------

QCoro::Task<void> CorvelModel::approveCurrentSnapshot(CommandOrigin origin, Uuid commandID)
{
    const auto snapshot = currentSnapshot();
    if (!snapshot)
        throw SnapshotStore::StoreError::unknownSnapshot(QStringLiteral("none-selected"));
    const QString reviewer = m_reviewerName.trimmed();
    const Uuid snapshotID = snapshot->id;
    std::shared_ptr<SnapshotStore> store = m_stores.snapshotStore;
    // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
    auto pending = gated<void>(action::ApproveSnapshot{ snapshotID, reviewer }, origin, commandID,
                               [store, snapshotID, reviewer]() -> QCoro::Task<void> {
                                   co_await store->approve(snapshotID, reviewer);
                               });
    co_await pending;
    co_await refreshChanges();
}

QCoro::Task<void> CorvelModel::refreshApprovalState()
{
    const auto project = m_selectedID;
    const auto snapshot = currentSnapshot();
    const std::optional<Uuid> snapshotID = snapshot ? std::optional<Uuid>(snapshot->id) : std::nullopt;
    // The review's poll may be comparing the tree while an approval is
    // recorded and refreshed: the poll read the store before the approval,
    // and ending last it would take the approval back until the next poll.
    const quint64 refresh = ++m_approvalRefreshes;
    std::optional<ApprovalState> state;
    try {
        state = co_await approvalState();
    } catch (...) {
    }
    const auto now = currentSnapshot();
    if (m_selectedID != project || (now ? std::optional<Uuid>(now->id) : std::nullopt) != snapshotID
        || refresh != m_approvalRefreshes)
        co_return;
    setCurrentApproval(state ? state->approval : std::nullopt);
    setCurrentApprovalValid(state && state->valid);
}

QCoro::Task<CorvelModel::ApprovalState> CorvelModel::approvalState()
{
    const auto snapshot = currentSnapshot();
    // The last answer stays while the next comparison runs: the review polls
    // all the time, and a known mismatch must not vanish between two polls.
    // An answer about another snapshot says nothing about this one.
    const auto live = currentSnapshotLiveMatches();
    if (live && (!snapshot || live->id != snapshot->id))
        setCurrentSnapshotLiveMatches(std::nullopt);
    if (!snapshot)
        co_return ApprovalState{};
    std::shared_ptr<SnapshotStore> store = m_stores.snapshotStore;
    const std::optional<ReviewApproval> approval = co_await store->approvalFor(*snapshot);
    if (approval && !approval->isValid(*snapshot))
        co_return ApprovalState{ approval, false };
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        co_return ApprovalState{ approval, false };
    const auto noted = m_selectedID;
    const ChangeSnapshot frozen = *snapshot;
    QFuture<bool> matching = runBlockingTask([frozen, root = project->canonicalRoot] {
        return reviewGitService().liveMatches(frozen, root);
    });
    const auto stillCurrent = [this, &noted, &frozen] {
        const auto now = currentSnapshot();
        return m_selectedID == noted && now && now->id == frozen.id;
    };
    std::optional<bool> matches;
    std::exception_ptr failure;
    try {
        matches = co_await matching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A tree that could not be compared may or may not match any more.
        if (stillCurrent())
            setCurrentSnapshotLiveMatches(std::nullopt);
        std::rethrow_exception(failure);
    }
    if (!stillCurrent())
        co_return ApprovalState{};
    setCurrentSnapshotLiveMatches(SnapshotLiveMatch{ frozen.id, *matches });
    if (!approval)
        co_return ApprovalState{};
    co_return ApprovalState{ approval, *matches };
}

} // namespace corvel
