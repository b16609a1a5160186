// Rewinding a project to a checkpoint: the preview, the reasons a rewind is
// refused, the guarded rewind with its undo checkpoint, the chat note and the
// notice, and the re-capture of the review snapshot afterwards.
//
// A rewind never deletes: once the store's restore has begun, the
// "Before restore" checkpoint stays; it is removed only when the rewind
// stopped before anything was written.

#include "model/CorvelModelGate.h"

#include "core/checkpoint/CheckpointStore.h"
#include "core/conversation/ConversationStore.h"
#include "core/process/BlockingPool.h"
#include "core/records/Plural.h"
#include "core/store/ProjectStore.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QLocale>
#include <QtCore/QPointer>

namespace corvel {

namespace {

using StoreError = CheckpointStore::StoreError;

ProjectStore::StoreError rewindWithoutProject()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}

} // namespace

QCoro::Task<void> CorvelModel::loadRestorePreview(Uuid id)
{
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        throw rewindWithoutProject();
    // A folder moved or renamed away is named as such, not as git's failure to start there.
    requireSelectedFolder();
    const ProjectID projectID = project->id;
    const QString root = project->canonicalRoot;
    setRestorePreview(std::nullopt);
    CheckpointStoreRef store = m_checkpointStore;
    const CheckpointStore::RestorePlan plan = co_await store->restorePlan(id, projectID, root);
    if (projectKeyUnchanged(projectID, root))
        setRestorePreview(plan);
}

std::optional<QString> CorvelModel::restoreBlockedReason() const
{
    // Read through the observed getters: the checkpoints card follows this
    // reason under observation, and a field read behind them goes unheard.
    if (goalAcceptanceInFlight())
        return QStringLiteral("Wait for goal acceptance to finish before restoring a checkpoint.");
    if (liveTurnId())
        return QStringLiteral("Stop the running turn first — restoring under live writes is refused.");
    if (liveTurnStarting())
        return QStringLiteral("A turn is starting — restore once it has finished.");
    const OptProjectID &selection = selectedID();
    if (selection)
        for (const RunningRoutineOwner &owner : runningRoutineOwners())
            if (owner.projectID == *selection)
                return QStringLiteral("Wait for the project's routine to finish before restoring.");
    if (verificationInFlight() > 0)
        return QStringLiteral("Wait for checks to finish before restoring.");
    if (selection && projectShellHasActiveWriter(*selection))
        return QStringLiteral("Close the project's shell before restoring; it may still write files.");
    if (checkpointWorking() || checkpointRestoring())
        return QStringLiteral("Checkpoint work is still running — wait for it to finish.");
    return std::nullopt;
}

QCoro::Task<CheckpointStore::RestoreReport> CorvelModel::restoreCheckpoint(Uuid id, CommandOrigin origin, Uuid commandID,
                                                                           std::optional<CheckpointStore::RestorePlan> shown)
{
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError(GoalAcceptanceError::Kind::workStillActive);
    if (m_checkpointRestoring)
        throw StoreError::ioError(QStringLiteral("wait for the current checkpoint restore to finish"));
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!project)
        throw rewindWithoutProject();
    std::optional<Uuid> noteChat;
    if (m_activeChatID) {
        const auto thread = m_stores.conversationStore->thread(*m_activeChatID);
        if (thread && thread->projectID == project->id.text())
            noteChat = m_activeChatID;
    }
    if (m_liveTurnId)
        throw StoreError::ioError(QStringLiteral("stop the running turn first — rewinding under live writes is refused"));
    if (m_liveTurnStarting)
        throw StoreError::ioError(QStringLiteral("a turn is starting — rewinding under live writes is refused"));
    for (const RunningRoutineOwner &owner : m_runningRoutineOwners)
        if (owner.projectID == project->id)
            throw StoreError::ioError(QStringLiteral("wait for the project's routine to finish before restoring"));
    if (m_verificationInFlight != 0)
        throw StoreError::ioError(QStringLiteral("wait for checks to finish before restoring"));
    if (projectShellHasActiveWriter(project->id))
        throw StoreError::ioError(QStringLiteral("close the project's shell before restoring; it may still write files"));
    requireSelectedFolder();

    const ProjectID projectID = project->id;
    const QString root = project->canonicalRoot;
    CheckpointStoreRef store = m_checkpointStore;
    setCheckpointRestoring(true);

    const auto selectionMismatch = [this, projectID] {
        return StoreError::projectMismatch(projectID.text(),
                                           m_selectedID ? m_selectedID->text() : QStringLiteral("none-selected"));
    };
    // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
    auto body = [this, store, id, projectID, root, selectionMismatch,
                 shown]() -> QCoro::Task<CheckpointStore::RestoreReport> {
        if (m_selectedID != projectID)
            throw selectionMismatch();
        const CheckpointStore::RestorePlan first = co_await store->restorePlan(id, projectID, root);
        if (shown && shown->actions != first.actions) {
            // Files made, changed or removed since the preview was read: what
            // was confirmed is not what would be done.
            if (m_selectedID == projectID && m_restorePreview && m_restorePreview->checkpointID == id)
                setRestorePreview(first);
            throw StoreError::ioError(
                    QStringLiteral("the project's files changed since this preview — check the list again, then restore"));
        }
        QStringList planned;
        for (const CheckpointStore::RestoreAction &action : first.actions)
            if (action.kind != CheckpointStore::RestoreAction::Kind::Skipped)
                planned.append(action.path);
        // A folder or a file too large to copy cannot be held by the undo
        // checkpoint; what the rewind replaces goes into the trash whole.
        QFuture<checkpoint::Candidates> sorting = runBlockingTask(
                [root, planned] { return checkpoint::undoCheckpointPaths(root, planned); });
        const checkpoint::Candidates undoPaths = co_await sorting;
        std::optional<Checkpoint> undo;
        if (!undoPaths.paths.isEmpty())
            undo = co_await store->capture(projectID, root, undoPaths.paths, QStringLiteral("Before restore: ") + first.label,
                                           id, true);

        // From here until the restore begins, a failure takes the undo checkpoint back.
        std::exception_ptr notStarted;
        try {
            if (m_selectedID != projectID)
                throw selectionMismatch();
            const CheckpointStore::RestorePlan second = co_await store->restorePlan(id, projectID, root);
            if (second.actions != first.actions)
                throw StoreError::ioError(QStringLiteral(
                        "project file set changed while saving the undo checkpoint — review the rewind again"));
        } catch (...) {
            notStarted = std::current_exception();
        }
        if (notStarted) {
            bool undoRemains = false;
            if (undo) {
                try {
                    co_await store->remove(undo->id);
                } catch (...) {
                    undoRemains = true;
                }
            }
            co_await refreshCheckpoints();
            if (undoRemains)
                throw StoreError::ioError(QStringLiteral("Restore did not start; cleanup failed. Before restore checkpoint ")
                                          + shortID(undo->id) + QStringLiteral(" remains in Checkpoints for recovery."));
            std::rethrow_exception(notStarted);
        }

        const std::optional<Uuid> undoID = undo ? std::optional<Uuid>(undo->id) : std::nullopt;
        std::optional<CheckpointStore::RestoreReport> report;
        std::exception_ptr restoreFailure;
        try {
            report = co_await store->restore(id, projectID, root, undoID);
        } catch (...) {
            restoreFailure = std::current_exception();
        }
        if (restoreFailure) {
            // Files may have been written: the approval no longer speaks for the tree.
            setCurrentApprovalValid(false);
            setCurrentSnapshotLiveMatches(std::nullopt);
            co_await refreshCheckpoints();
            if (undoID)
                throw StoreError::ioError(QStringLiteral("Restore stopped and may be partial: ") + errorText(restoreFailure).value_or(QString())
                                          + QStringLiteral(". Before restore checkpoint ") + shortID(*undoID)
                                          + QStringLiteral(" remains in Checkpoints for recovery."));
            std::rethrow_exception(restoreFailure);
        }
        if (undoID) {
            try {
                co_await store->finalizeDeferredPruning(projectID, id);
            } catch (...) {
                report->retentionCleanupDeferred = true;
            }
        }
        report->undoCheckpointID = undoID;
        // Only what the rewind took away is beyond its undo; a path it left
        // alone is still where it was.
        for (const checkpoint::LeftOut &entry : undoPaths.leftOut)
            if (undoID && (report->movedAside.contains(entry.path) || report->backedUp.contains(entry.path)))
                report->undoLeftOut.append(entry);
        co_return *report;
    };

    std::optional<CheckpointStore::RestoreReport> report;
    std::exception_ptr failure;
    try {
        auto pending = gated<CheckpointStore::RestoreReport>(action::RestoreCheckpoint{ id, projectID, root }, origin,
                                                             commandID, std::move(body));
        report = co_await pending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setCheckpointRestoring(false);
        auto recapture = recaptureAfterWrite(projectID);
        co_await std::move(recapture);
        std::rethrow_exception(failure);
    }

    try {
        setCheckpointError(std::nullopt);
        // An earlier receipt names a checkpoint that no longer undoes the
        // latest rewind; the preview writes this rewind's own one afterwards.
        setCheckpointNotice(std::nullopt);
        co_await refreshCheckpoints();
        std::optional<Checkpoint> restored;
        try {
            restored = co_await store->checkpoint(id);
        } catch (...) {
        }
        if (restored && restored->projectID == projectID && noteChat) {
            const auto thread = m_stores.conversationStore->thread(*noteChat);
            if (thread && thread->projectID == projectID.text()) {
                const QString note = rewindNote(*restored, *report);
                persist(QStringLiteral("Chat history save"), [this, &noteChat, &note] {
                    m_stores.conversationStore->appendToThread(*noteChat, ChatMessage::Role::Assistant, note, offlineAuthor);
                });
                refreshChat();
            }
        }
    } catch (...) {
        // The files are rewound; what follows only reports it.
        setCheckpointRestoring(false);
        throw;
    }
    QPointer<CorvelModel> self(this);
    QMetaObject::invokeMethod(
            this,
            [self, projectID] {
                if (self)
                    self->m_detachedTasks.start(self->recaptureAfterWrite(projectID));
            },
            Qt::QueuedConnection);
    setCheckpointRestoring(false);
    co_return *report;
}

QString CorvelModel::rewindNote(const Checkpoint &checkpoint, const CheckpointStore::RestoreReport &report) const
{
    const QLocale locale;
    return QStringLiteral("Rewound to “") + checkpoint.label + QStringLiteral("” (")
            + locale.toString(checkpoint.createdAt.toQDateTime().toLocalTime().time(), QLocale::ShortFormat)
            + QStringLiteral("): ") + Plural::count(report.restored.size(), QStringLiteral("file"))
            + QStringLiteral(" restored.");
}

QCoro::Task<void> CorvelModel::restoreFromPreview()
{
    if (!m_restorePreview)
        co_return;
    if (m_checkpointWorking || m_checkpointRestoring)
        co_return;
    setCheckpointWorking(true);
    setCheckpointError(std::nullopt);
    setCheckpointNotice(std::nullopt);
    const auto rewound = m_selectedID;
    const QString label = m_restorePreview->label;
    const ReportPlace givenIn = reportPlace();
    std::optional<CheckpointStore::RestoreReport> report;
    std::exception_ptr failure;
    try {
        auto restoring = restoreCheckpoint(m_restorePreview->checkpointID, CommandOrigin::Toolbar, Uuid::create(),
                                           *m_restorePreview);
        report = co_await std::move(restoring);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setCheckpointError(QStringLiteral("Could not restore: ") + VudavUserMessage::describe(failure), givenIn);
    } else {
        const std::optional<QString> beyondUndo = undoLeftOutNotice(label, *report);
        setCheckpointNotice(restoreNotice(*report) + (beyondUndo ? QStringLiteral("\n") + *beyondUndo : QString()));
        setCheckpointNoticeProjectID(rewound);
        setRestorePreview(std::nullopt);
    }
    setCheckpointWorking(false);
}

QCoro::Task<void> CorvelModel::recaptureAfterWrite(ProjectID projectID)
{
    if (m_selectedID != projectID || m_changeSnapshots.isEmpty() || selectedProjectFolderMissing()
        || nonTerminalWriterActive(projectID))
        co_return;
    try {
        auto capturing = captureChanges(CommandOrigin::Toolbar, Uuid::create());
        co_await std::move(capturing);
    } catch (...) {
    }
}

QCoro::Task<void> CorvelModel::recaptureAfterTurn(ProjectID projectID)
{
    // A short turn's completion can overtake the acknowledgement of its own
    // start: the turn is settled while the start is still pending, and that
    // start would count as a writer still at work. It ends with the
    // acknowledgement; only then is it known whether a writer is active.
    while (m_liveTurnStarting && !m_liveTurnId) {
        auto sleeping = m_realTimeSleeps->sleep(0.02);
        if (!co_await std::move(sleeping))
            co_return; // the model is closing
    }
    auto recapturing = recaptureAfterWrite(projectID);
    co_await std::move(recapturing);
}

QString CorvelModel::restoreNotice(const CheckpointStore::RestoreReport &report)
{
    QString text = QStringLiteral("Restored ") + Plural::count(report.restored.size(), QStringLiteral("file"));
    const std::pair<const QStringList *, const char *> parts[] = {
        { &report.baselineRestored, " from baseline" },
        { &report.backedUp, " pre-restore kept in trash" },
        { &report.movedAside, " moved aside" },
        { &report.missing, " unrestorable" },
        { &report.corrupt, " corrupt (not written)" },
        { &report.skippedCommitted, " skipped (committed since capture)" },
    };
    for (const auto &[list, suffix] : parts)
        if (!list->isEmpty())
            text += QStringLiteral(", ") + QString::number(list->size()) + QLatin1String(suffix);
    if (report.undoCheckpointID)
        text += QStringLiteral("; undo with Before restore checkpoint ") + shortID(*report.undoCheckpointID);
    if (report.retentionCleanupDeferred)
        text += QStringLiteral("; checkpoint cleanup deferred");
    return text + QStringLiteral(" — re-capture the review snapshot.");
}

} // namespace corvel
