// Checkpoints on the model: the user's capture, the "before turn" capture,
// the selected project's list, removal, lookup by the beginning of an id,
// and the chat's /checkpoint, /checkpoints and /restore receipts.

#include "model/CorvelModelGate.h"

#include "core/checkpoint/CheckpointCandidates.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/command/VudavCommandText.h"
#include "core/git/SnapshotService.h"
#include "core/process/BlockingPool.h"
#include "core/records/Plural.h"
#include "core/store/ProjectStore.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QLocale>

#include <algorithm>

namespace corvel {

namespace {

ProjectStore::StoreError checkpointWithoutProject()
{
    return ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
}

// A capture prunes the project's oldest checkpoints, and a rewind keeps the
// one it restores out of that only through its own captures: one taken
// meanwhile could delete the checkpoint the rewind is about to read.
void refuseCaptureDuringRestore(const CorvelModel &model)
{
    if (model.checkpointRestoring())
        throw CheckpointStore::StoreError::ioError(
                QStringLiteral("wait for checkpoint restore to finish before taking a checkpoint"));
}

QString fileCount(qsizetype n)
{
    return Plural::count(n, QStringLiteral("file"));
}

// The gated capture both captures share: candidate paths, store, list
// refresh, and the notice of what the checkpoint left out.
QCoro::Task<Checkpoint> capturePathsAsCheckpoint(CorvelModel &model, ProjectID projectID, QString root, QString label,
                                                 CommandOrigin origin, Uuid commandID)
{
    CheckpointStoreRef store = model.checkpointStore();
    QList<checkpoint::LeftOut> leftOut;
    // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
    auto pending = model.gated<Checkpoint>(action::CaptureCheckpoint{ projectID, label }, origin, commandID,
                                           [&model, &leftOut, store, projectID, root, label]() -> QCoro::Task<Checkpoint> {
                                               auto candidates = model.checkpointCandidatePaths(root);
                                               const checkpoint::Candidates found = co_await std::move(candidates);
                                               // Once queued on the store, the capture runs before any rewind begun after it.
                                               refuseCaptureDuringRestore(model);
                                               leftOut = found.leftOut;
                                               co_return co_await store->capture(projectID, root, found.paths, label,
                                                                                 std::nullopt, false);
                                           });
    const Checkpoint checkpoint = co_await pending;
    model.setCheckpointError(std::nullopt);
    const std::optional<QString> notice = CorvelModel::checkpointLeftOutNotice(label, leftOut);
    model.setCheckpointNotice(notice);
    // It speaks of the captured project, whichever is selected by now.
    if (notice)
        model.setCheckpointNoticeProjectID(projectID);
    co_await model.refreshCheckpoints();
    co_return checkpoint;
}

} // namespace

QString CorvelModel::shortID(const Uuid &id)
{
    return id.text().left(8);
}

QString CorvelModel::checkpointDefaultLabel(const Date &date) const
{
    return QStringLiteral("checkpoint ") + QLocale().toString(date.toQDateTime().toLocalTime(), QStringLiteral("HH:mm"));
}

QCoro::Task<checkpoint::Candidates> CorvelModel::checkpointCandidatePaths(QString root)
{
    QStringList touched;
    const QString prefix = QDir::cleanPath(root) + QLatin1Char('/');
    for (const AgentFileTouch &touch : m_agentFileTouches) {
        // Only absolute paths name a place; cleanPath would read a relative one against nothing.
        if (!touch.file.startsWith(QLatin1Char('/')))
            continue;
        const QString file = QDir::cleanPath(touch.file);
        if (file.startsWith(prefix) && file.size() > prefix.size())
            touched.append(file.mid(prefix.size()));
    }
    QFuture<checkpoint::Candidates> sorting = runBlockingTask([root, touched] {
        SnapshotService git;
        git.timeoutSeconds = 30;
        // A file the agent reached through a link leading out of the project
        // is not the project's to rewind, and the store refuses a path that
        // leaves it: taking it along would cost the turn its checkpoint. One
        // reached through a link inside it goes by git's name for it, so the
        // checkpoint never holds one file under two names. One in a
        // repository of its own (a submodule, a clone that may be a project
        // of its own) is that repository's: a rewind here would put back
        // what was there before its own later work. What the agent read in
        // the repository's git folder is git's record of branches, remotes
        // and commits: put back, it would undo the user's git work since.
        QSet<QString> paths;
        for (const QString &path : touched)
            if (const std::optional<QString> inProject = checkpoint::projectPathOf(root, path);
                inProject && !checkpoint::insideGitFolder(*inProject) && !checkpoint::insideNestedRepository(root, *inProject))
                paths.insert(*inProject);
        QSet<QString> repositories;
        QSet<QString> changed;
        for (const SnapshotService::ChangedPath &entry : git.changedEntries(root)) {
            paths.insert(entry.path);
            changed.insert(entry.path);
            if (entry.repository)
                repositories.insert(entry.path);
        }
        QStringList sorted(paths.cbegin(), paths.cend());
        std::sort(sorted.begin(), sorted.end());
        checkpoint::Candidates found = checkpoint::sortOutCandidates(root, sorted, repositories);
        // A large file the agent touched but git lists as unchanged (a lock
        // file it read, a log) would cost the checkpoint whole. Unchanged, it
        // is git's to put back; one git ignores a rewind leaves as it is
        // anyway. A changed one stays, as leaving it out would have the
        // rewind move it aside.
        QStringList kept;
        for (const QString &path : std::as_const(found.paths)) {
            if (!changed.contains(path) && checkpoint::tooLargeToCopy(root + QLatin1Char('/') + path))
                found.leftOut.append({ path, checkpoint::LeftOut::Reason::TooLarge });
            else
                kept.append(path);
        }
        found.paths = kept;
        return found;
    });
    co_return co_await sorting;
}

std::optional<QString> CorvelModel::checkpointLeftOutNotice(const QString &label, const QList<checkpoint::LeftOut> &leftOut)
{
    if (leftOut.isEmpty())
        return std::nullopt;
    using Reason = checkpoint::LeftOut::Reason;
    // In the order the notice names them, each worded for one and for several.
    static const struct
    {
        Reason reason;
        const char *one;
        const char *several;
    } kinds[] = {
        { Reason::Repository, " (a repository of its own)", " (repositories of their own)" },
        { Reason::Folder, " (a folder)", " (folders)" },
        { Reason::OutsideLink, " (a link out of the project)", " (links out of the project)" },
        { Reason::Special, " (a pipe, socket or device)", " (pipes, sockets or devices)" },
        { Reason::TooLarge, " (a file too large to copy)", " (files too large to copy)" },
    };
    const auto named = [](const QStringList &paths) {
        constexpr qsizetype shown = 5;
        // Named as the review names files: with their hidden characters as marks.
        QStringList names;
        for (const QString &path : paths.mid(0, shown))
            names.append(VudavCommandText::visibleName(path));
        QString text = names.join(QStringLiteral(", "));
        if (paths.size() > shown)
            text += QStringLiteral(" and %1 more").arg(paths.size() - shown);
        return text;
    };
    const auto has = [&leftOut](Reason reason) {
        return std::any_of(leftOut.cbegin(), leftOut.cend(), [reason](const checkpoint::LeftOut &e) { return e.reason == reason; });
    };
    QStringList parts;
    for (const auto &kind : kinds) {
        QStringList paths;
        for (const checkpoint::LeftOut &entry : leftOut)
            if (entry.reason == kind.reason)
                paths.append(entry.path);
        if (paths.isEmpty())
            continue;
        parts.append(named(paths) + QLatin1String(paths.size() == 1 ? kind.one : kind.several));
    }
    return QStringLiteral("Checkpoint “") + label + QStringLiteral("” leaves out ") + parts.join(QStringLiteral(" and "))
           + (has(Reason::OutsideLink) ? QStringLiteral(": a checkpoint holds only the project's own files and links")
                                     : QStringLiteral(": a checkpoint holds only files and links"))
           + (has(Reason::TooLarge) ? QStringLiteral(" of at most %1 bytes").arg(CheckpointStore::maxFileBytes)
                                  : QString())
           + QStringLiteral(".");
}

std::optional<QString> CorvelModel::undoLeftOutNotice(const QString &label, const CheckpointStore::RestoreReport &report)
{
    const std::optional<QString> notice =
            checkpointLeftOutNotice(QStringLiteral("Before restore: ") + label, report.undoLeftOut);
    if (!notice)
        return std::nullopt;
    const QLatin1String them(report.undoLeftOut.size() == 1 ? "it" : "them");
    return *notice + QStringLiteral(" Undoing the rewind does not bring ") + them
           + QStringLiteral(" back; Corvel's trash keeps ") + them + QStringLiteral(".");
}

QCoro::Task<Checkpoint> CorvelModel::captureCheckpoint(std::optional<QString> label, CommandOrigin origin, Uuid commandID)
{
    if (!m_selectedID)
        throw checkpointWithoutProject();
    const auto project = selected();
    if (!project)
        throw checkpointWithoutProject();
    // A folder moved or renamed away is named as such, not as git's failure to start there.
    requireSelectedFolder();
    if (!project->gitRoot)
        throw SnapshotService::ServiceError::notAGitRepository(project->canonicalRoot);
    refuseCaptureDuringRestore(*this);
    QString chosen = label ? label->trimmed() : QString();
    if (chosen.isEmpty())
        chosen = checkpointDefaultLabel(m_clock->now());
    // The project, root and label fixed here hold to the end, whatever the selection does.
    co_return co_await capturePathsAsCheckpoint(*this, project->id, project->canonicalRoot, chosen, origin, commandID);
}

QCoro::Task<Checkpoint> CorvelModel::captureCheckpointForTurn(ProjectID projectID, QString root, QString label)
{
    co_return co_await capturePathsAsCheckpoint(*this, projectID, root, label, CommandOrigin::Toolbar, Uuid::create());
}

QCoro::Task<void> CorvelModel::refreshCheckpointList()
{
    if (!m_selectedID) {
        setCheckpoints({});
        co_return;
    }
    auto reading = readCheckpointList(*m_selectedID);
    co_await reading;
}

QCoro::Task<std::optional<QList<Checkpoint>>> CorvelModel::readCheckpointList(ProjectID project)
{
    CheckpointStoreRef store = m_checkpointStore;
    // A view's refresh may still be listing when the model goes.
    const QPointer<CorvelModel> alive(this);
    std::exception_ptr failure;
    QList<Checkpoint> list;
    try {
        list = co_await store->checkpoints(project);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return std::nullopt;
    if (!failure) {
        publishCheckpointList(list, project);
        co_return list;
    }
    if (m_selectedID != project)
        co_return std::nullopt;
    setCheckpoints({});
    setCheckpointError(QStringLiteral("Could not list checkpoints (")
                       + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(failure)) + QStringLiteral(")."));
    setCheckpointsListedFor(project);
    co_return std::nullopt;
}

QCoro::Task<QList<Checkpoint>> CorvelModel::listedCheckpoints()
{
    // A copy: the task's promise moves what it is given to return.
    if (!m_selectedID || checkpointsListedForSelection())
        co_return QList<Checkpoint>(m_checkpoints);
    // A project just opened: its list may still wait behind a capture's git
    // over a whole tree, and until it is read an empty one would tell a
    // project with checkpoints that it has none.
    auto reading = readCheckpointList(*m_selectedID);
    const std::optional<QList<Checkpoint>> read = co_await reading;
    co_return read.value_or(QList<Checkpoint>{});
}

void CorvelModel::publishCheckpointList(const QList<Checkpoint> &list, const ProjectID &project)
{
    if (m_selectedID != project)
        return;
    // The list before the mark: known and empty for a moment would read as none.
    setCheckpoints(list);
    setCheckpointsListedFor(project);
}

QCoro::Task<void> CorvelModel::removeCheckpoint(Uuid id, CommandOrigin origin, Uuid commandID)
{
    const auto refuseDuringRestore = [this] {
        if (m_checkpointRestoring)
            throw CheckpointStore::StoreError::ioError(
                    QStringLiteral("wait for checkpoint restore to finish before removing a checkpoint"));
    };
    refuseDuringRestore();
    CheckpointStoreRef store = m_checkpointStore;
    // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
    auto pending = gated<void>(action::RemoveCheckpoint{ id }, origin, commandID,
                               [store, id, refuseDuringRestore]() -> QCoro::Task<void> {
                                   refuseDuringRestore();
                                   co_await store->remove(id);
                               });
    co_await pending;
    co_await refreshCheckpoints();
}

CorvelModel::CheckpointMatch CorvelModel::checkpointIn(const QList<Checkpoint> &listed, const QString &matching)
{
    const QString wanted = matching.toLower();
    QList<Checkpoint> hits;
    for (const Checkpoint &c : listed)
        if (c.id.text().toLower().startsWith(wanted))
            hits.append(c);
    if (hits.size() == 1)
        return { hits.front(), {} };
    return { std::nullopt, hits };
}

// --- Chat commands ----------------------------------------------------------

QCoro::Task<QString> CorvelModel::runCheckpointBuiltin(QString arguments)
{
    std::optional<Checkpoint> taken;
    std::exception_ptr failure;
    try {
        auto capturing = captureCheckpoint(arguments.isEmpty() ? std::nullopt : std::optional<QString>(arguments),
                                           CommandOrigin::Toolbar, Uuid::create());
        taken = co_await std::move(capturing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return QStringLiteral("Checkpoint failed: ") + VudavUserMessage::describe(failure);
    // What the checkpoint left out, said where the command was given too.
    const std::optional<QString> leftOut = checkpointNoticeForSelection();
    co_return checkpointReceipt(*taken) + (leftOut ? QStringLiteral("\n") + *leftOut : QString());
}

QString CorvelModel::checkpointReceipt(const Checkpoint &c)
{
    const QString scope = !c.baselineCommit.isEmpty()
            ? QStringLiteral("Scope: tracked + untracked files vs ") + c.baselineCommit.left(8) + QStringLiteral(". ")
                    + CheckpointStore::RestorePlan::exclusionsNote
            : QStringLiteral("Scope: ") + Plural::count(c.files.size(), QStringLiteral("recorded file"))
                    + QStringLiteral(" only (no baseline).");
    return QStringLiteral("Checkpoint “") + c.label + QStringLiteral("” (") + shortID(c.id) + QStringLiteral(") — ")
            + fileCount(c.files.size()) + QStringLiteral(" bound. Rewind with /restore ") + shortID(c.id)
            + QStringLiteral(".\n") + scope;
}

QString CorvelModel::checkpointListing(const QList<Checkpoint> &listed)
{
    if (listed.isEmpty())
        return QStringLiteral("No checkpoints yet — /checkpoint captures one, and every live turn auto-captures "
                              "(toggle in the Changes panel).");
    QStringList lines{ QStringLiteral("Checkpoints (newest first):") };
    const QLocale locale;
    for (const Checkpoint &c : listed)
        lines.append(QStringLiteral("• ") + shortID(c.id) + QStringLiteral(" — ") + c.label + QStringLiteral(" · ")
                     + fileCount(c.files.size()) + QStringLiteral(" · ")
                     + locale.toString(c.createdAt.toQDateTime().toLocalTime(), QLocale::ShortFormat));
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> CorvelModel::runRestoreBuiltin(QString arguments)
{
    if (arguments.isEmpty())
        co_return QStringLiteral("Usage: /restore <checkpoint id> — see /checkpoints");
    const QStringList words = arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString wanted = words.isEmpty() ? QString() : words.front();
    auto listing = listedCheckpoints();
    const QList<Checkpoint> listed = co_await listing;
    const CheckpointMatch found = checkpointIn(listed, wanted);
    if (!found.match && found.contenders.isEmpty())
        co_return QStringLiteral("No checkpoint matches “") + wanted + QStringLiteral("” — see /checkpoints");
    if (!found.match) {
        QStringList lines{ QStringLiteral("“") + wanted + QStringLiteral("” matches ")
                           + QString::number(found.contenders.size())
                           + QStringLiteral(" checkpoints — use more of the id:") };
        for (const Checkpoint &c : found.contenders)
            lines.append(QStringLiteral("• ") + shortID(c.id) + QStringLiteral(" — ") + c.label);
        co_return lines.join(QLatin1Char('\n'));
    }
    const Checkpoint target = *found.match;
    std::optional<CheckpointStore::RestoreReport> report;
    std::exception_ptr failure;
    try {
        auto restoring = restoreCheckpoint(target.id, CommandOrigin::Toolbar, Uuid::create());
        report = co_await std::move(restoring);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return QStringLiteral("Restore failed: ") + VudavUserMessage::describe(failure);
    co_return restoreReceipt(target, *report);
}

QString CorvelModel::restoreReceipt(const Checkpoint &target, const CheckpointStore::RestoreReport &r)
{
    const auto paths = [](const QStringList &list) { return list.join(QStringLiteral(", ")); };
    QStringList lines{ QStringLiteral("Restored “") + target.label + QStringLiteral("” (") + shortID(target.id)
                               + QStringLiteral("):"),
                       QStringLiteral("• ") + fileCount(r.restored.size()) + QStringLiteral(" written back") };
    if (!r.baselineRestored.isEmpty())
        lines.append(QStringLiteral("• ") + fileCount(r.baselineRestored.size()) + QStringLiteral(" restored from the last commit"));
    if (!r.backedUp.isEmpty())
        lines.append(QStringLiteral("• ") + fileCount(r.backedUp.size())
                     + QStringLiteral(" pre-restore versions saved first, so you can undo this"));
    if (!r.movedAside.isEmpty())
        lines.append(QStringLiteral("• ") + fileCount(r.movedAside.size())
                     + QStringLiteral(" moved to Corvel's trash (recoverable, never deleted)"));
    if (!r.missing.isEmpty())
        lines.append(QStringLiteral("• ") + fileCount(r.missing.size()) + QStringLiteral(" unrestorable (store damage): ")
                     + paths(r.missing));
    if (!r.corrupt.isEmpty())
        lines.append(QStringLiteral("• ") + fileCount(r.corrupt.size())
                     + QStringLiteral(" left as they were (the stored copy failed its digest check, so nothing was "
                                      "written): ")
                     + paths(r.corrupt));
    if (!r.skippedCommitted.isEmpty())
        lines.append(QStringLiteral("• ") + fileCount(r.skippedCommitted.size())
                     + QStringLiteral(" skipped (committed since capture — left untouched): ") + paths(r.skippedCommitted));
    if (r.undoCheckpointID)
        lines.append(QStringLiteral("Undo with /restore ") + shortID(*r.undoCheckpointID)
                     + QStringLiteral(" (Before restore checkpoint)."));
    if (const std::optional<QString> beyondUndo = undoLeftOutNotice(target.label, r))
        lines.append(*beyondUndo);
    if (r.retentionCleanupDeferred)
        lines.append(QStringLiteral("Checkpoint cleanup is pending; older checkpoints remain available."));
    lines.append(QStringLiteral("Re-capture the review snapshot — it predates this rewind."));
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvel
