/*
 * Turns the model's current snapshot, worktrees and file selection into the texts and file rows of
 * the review sidebar, and runs the actions on them: capture, open, reveal, preview and copy.
 * observe() reads the getters so that a model change emits changed, and filesChanged only when the
 * key behind the rows differs. Most actions report through the model's changesError, which the
 * sidebar reads back like any other model value. Actions that wait are coroutines started through
 * startViewWork; they hold QPointers, since the model or this object may be gone when they resume.
 */
#include "ui/review/VudavReviewSidebarModel.h"

#include "core/command/VudavCommandText.h"
#include "core/platform/DesktopPreviewer.h"
#include "core/platform/FileOpener.h"
#include "core/review/VudavReviewText.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "ui/design/VudavStatus.h"

#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace corvel {

namespace {

// Kinds other than added and deleted share the warning colour, so a new ChangeKind gets it too
// unless it is given a branch here.
QString reviewSidebarKindColor(ChangeKind kind)
{
    if (kind == ChangeKind::Added)
        return QStringLiteral("success");
    if (kind == ChangeKind::Deleted)
        return QStringLiteral("danger");
    return QStringLiteral("warning");
}

} // namespace

VudavReviewSidebarModel::VudavReviewSidebarModel(QObject *parent) : QObject(parent) {}

VudavReviewSidebarModel::~VudavReviewSidebarModel() = default;

QObject *VudavReviewSidebarModel::modelObject() const
{
    return m_model.data();
}

void VudavReviewSidebarModel::setModelObject(QObject *model)
{
    // An object of another type casts to null and so clears the model, just as passing null does.
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    m_observation.cancel();
    // Dropping the key, rather than setting an empty one, forces files() to rebuild. An empty key
    // is the valid key for no snapshot and could match, which would hand out rows cached earlier.
    m_filesSource.reset();
    if (m_model)
        observe();
    Q_EMIT modelChanged();
    Q_EMIT changed();
    Q_EMIT filesChanged();
}

void VudavReviewSidebarModel::setShowSummary(bool value)
{
    if (value == m_showSummary)
        return;
    m_showSummary = value;
    Q_EMIT showSummaryChanged();
}

void VudavReviewSidebarModel::setShowComments(bool value)
{
    if (value == m_showComments)
        return;
    m_showComments = value;
    Q_EMIT showCommentsChanged();
}

QString VudavReviewSidebarModel::commentsTitle(int unresolved)
{
    return QStringLiteral("Comments (") + QString::number(unresolved) + QLatin1Char(')');
}

void VudavReviewSidebarModel::observe()
{
    // The first function is run for its reads alone, hence the discarded results. A getter that
    // starts to depend on another model value needs that value read here, or its text will not
    // refresh.
    m_observation.start(
            this,
            [this] {
                (void)cardState();
                (void)snapshotTitle();
                (void)snapshotStatus();
                (void)capturedLine();
                (void)changesError();
                (void)filesSource();
                (void)worktreeTitle();
                (void)worktreePath();
                (void)versionLine();
            },
            [this] {
                // Compared before changed goes out: a handler of that signal may call files(),
                // which stores the new key, and the comparison would then find nothing moved and
                // filesChanged would be lost.
                const bool filesMoved = filesSource() != m_filesSource;
                Q_EMIT changed();
                if (filesMoved)
                    Q_EMIT filesChanged();
            },
            m_model);
}

QString VudavReviewSidebarModel::cardState() const
{
    // A snapshot takes precedence; whether a project is selected matters only when there is none.
    if (m_model && m_model->currentSnapshot())
        return QStringLiteral("snapshot");
    return m_model && m_model->selected() ? QStringLiteral("noSnapshot") : QStringLiteral("noProject");
}

QString VudavReviewSidebarModel::snapshotTitle() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    // Shows the first seven characters of the digest, so 9f3c2a71be reads as Snapshot 9f3c2a7. A
    // shorter digest is shown whole.
    return snapshot ? QStringLiteral("Snapshot ") + snapshot->manifestDigest.left(7) : QString();
}

QString VudavReviewSidebarModel::snapshotStatus() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    const auto live = m_model ? m_model->currentSnapshotLiveMatches() : std::nullopt;
    // The live result carries the id of the snapshot it was made for. One that belongs to another
    // snapshot says nothing about this one, so the status is unknown rather than stale.
    if (!snapshot || !live || live->id != snapshot->id)
        return VudavStatuses::rawValue(VudavStatus::unknown);
    return VudavStatuses::rawValue(live->matches ? VudavStatus::fresh : VudavStatus::stale);
}

QString VudavReviewSidebarModel::capturedLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (!snapshot)
        return {};
    qint64 added = 0;
    qint64 removed = 0;
    // Totals over all files: one with 12 added and 3 removed lines and one with 5 and 0 give 17
    // and 3.
    for (const FileDigest &file : snapshot->files) {
        added += file.addedLines;
        removed += file.removedLines;
    }
    return VudavReviewText::capturedLine(snapshot->createdAt.toQDateTime(), snapshot->baselineCommit,
                                         snapshot->files.size(), added, removed);
}

bool VudavReviewSidebarModel::recaptureEnabled() const
{
    if (m_recapturing || !m_model)
        return false;
    // The first capture needs only the button; a recapture needs a project.
    return m_model->currentSnapshot() ? m_model->selected().has_value() : true;
}

QString VudavReviewSidebarModel::changesError() const
{
    return m_model ? m_model->changesError().value_or(QString()) : QString();
}

// The key of the cached rows. It must hold everything a row is built from that can change; the
// selection is part of it because each row carries a selected flag. Without a snapshot the
// selection is left out, so changing it then does not count as a change of the files.
VudavReviewSidebarModel::FilesSource VudavReviewSidebarModel::filesSource() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (!snapshot)
        return {};
    return { snapshot->id, snapshot->manifestDigest, m_model->selectedFilePath() };
}

QVariantList VudavReviewSidebarModel::files() const
{
    const FilesSource source = filesSource();
    if (source == m_filesSource)
        return m_files;
    m_filesSource = source;
    // A reference to the cache itself: the rows are filled in place, and the early return for no
    // snapshot leaves the cache empty under its empty key.
    QVariantList &rows = m_files;
    rows.clear();
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (!snapshot)
        return rows;
    const auto &selected = source.selected;
    rows.reserve(snapshot->files.size());
    // The path entry stays exactly as the snapshot has it, since that is the form the actions
    // below look up. The name and shownPath entries carry marks and would not find such a file.
    // With nothing selected, no row compares equal and none is flagged.
    for (const FileDigest &file : snapshot->files)
        rows.append(QVariantMap{
                { QStringLiteral("path"), file.path },
                // Shown names carry their hidden characters as marks: the
                // project's files are named by whoever made it.
                { QStringLiteral("name"), VudavCommandText::visibleName(VudavReviewText::fileName(file.path)) },
                { QStringLiteral("shownPath"), VudavCommandText::visibleName(file.path) },
                { QStringLiteral("kind"), VudavReviewText::kindLetter(file.kind) },
                { QStringLiteral("kindColor"), reviewSidebarKindColor(file.kind) },
                { QStringLiteral("stats"), VudavReviewText::statsLine(file.addedLines, file.removedLines) },
                { QStringLiteral("selected"), selected == file.path },
                { QStringLiteral("accessibleName"), QStringLiteral("Review ") + file.path },
        });
    return rows;
}

std::optional<QString> VudavReviewSidebarModel::worktreeBranch() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    if (!project)
        return std::nullopt;
    // Both sides are cleaned before comparing, so /work/app/ and /work/app count as the same
    // folder. The cleaning is purely textual and does not resolve symbolic links. No match gives
    // no branch, and worktreeTitle then falls back to the model's selected branch.
    const QString root = QDir::cleanPath(project->canonicalRoot);
    for (const TaskWorktree &worktree : m_model->worktrees())
        if (QDir::cleanPath(worktree.path) == root)
            return worktree.branch;
    return std::nullopt;
}

QString VudavReviewSidebarModel::worktreePath() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    if (!project)
        return QStringLiteral("\u2014");
    const QString root = QDir::cleanPath(project->canonicalRoot);
    for (const TaskWorktree &worktree : m_model->worktrees())
        if (QDir::cleanPath(worktree.path) == root)
            return worktree.path;
    // The project's root is in none of the listed worktrees, so the root itself is shown; the dash
    // above is for no project at all.
    return project->canonicalRoot;
}

QString VudavReviewSidebarModel::worktreeTitle() const
{
    if (m_showWorktreePath)
        return worktreePath();
    // The agent may name a branch: a right-to-left override in it would
    // show the title as another branch's.
    if (const auto branch = worktreeBranch())
        return QStringLiteral("Worktree ") + VudavCommandText::visibleName(*branch);
    const auto current = m_model ? m_model->selectedBranch() : std::nullopt;
    return QStringLiteral("Worktree ") + (current ? VudavCommandText::visibleName(*current) : QStringLiteral("\u2014"));
}

QString VudavReviewSidebarModel::versionLine() const
{
    // The CLI's own version line already names it ("muse 1.2.3"): show the
    // version read from it, as the rest of the window does.
    const auto version = m_model ? m_model->museResolvedVersion() : std::nullopt;
    return QStringLiteral("muse ") + version.value_or(QStringLiteral("version unknown"));
}

void VudavReviewSidebarModel::toggleWorktreePath()
{
    m_showWorktreePath = !m_showWorktreePath;
    // The toggle lives in this object and not in the model, so the observation cannot notice it
    // and the signal has to be sent by hand.
    Q_EMIT changed();
}

void VudavReviewSidebarModel::recapture()
{
    if (!m_model || m_recapturing)
        return;
    m_model->startViewWork(recaptureTask());
}

QCoro::Task<void> VudavReviewSidebarModel::recaptureTask()
{
    QPointer<CorvelModel> model = m_model;
    QPointer<VudavReviewSidebarModel> self(this);
    // Set before the first wait, so recapture() turns down a second press and recaptureEnabled()
    // reports false for as long as the capture runs.
    m_recapturing = true;
    Q_EMIT changed();
    model->setChangesError(std::nullopt);
    // Taken before the wait and handed over with a failure, so the error is reported for the place
    // where the capture was started, not for whichever is current when it ends.
    const CorvelModel::ReportPlace givenIn = model->reportPlace();
    // The failure comes back as a value instead of being thrown out of the wait. A thrown one
    // would skip the lines below and leave m_recapturing set, with the button disabled for good.
    auto capturing = catchingFailure(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await capturing).failure;
    if (failure && model)
        model->setChangesError(QStringLiteral("Capture failed: ") + VudavUserMessage::describe(failure), givenIn);
    // Checked apart from the model, as either can go away without the other. After the wait,
    // members are reached only through self.
    if (self) {
        self->m_recapturing = false;
        Q_EMIT self->changed();
    }
}

void VudavReviewSidebarModel::selectFile(const QString &path)
{
    // The row's highlight is not set here: once the model's selected path changes, the key from
    // filesSource() differs and the rows are rebuilt.
    if (m_model)
        m_model->selectFile(path);
}

void VudavReviewSidebarModel::open(const QString &path)
{
    if (m_model)
        m_model->startViewWork(openTask(path));
}

// The path is taken by value because the coroutine can outlive the caller's string. After the wait
// only the local model pointer is used, so the task needs no guard for this object.
QCoro::Task<void> VudavReviewSidebarModel::openTask(QString path)
{
    QPointer<CorvelModel> model = m_model;
    // Named as the file's row names it: with its hidden characters as marks.
    const QString name = VudavCommandText::visibleName(VudavReviewText::fileName(path));
    const FileOpener::Verdict verdict = model->changeFileOpenVerdict(path);
    QString refusal;
    switch (verdict.kind) {
    case FileOpener::Verdict::Kind::Allowed: {
        const FileOpener desktop;
        // Opens the path from the verdict, not the one passed in, so the file that was judged is
        // the file that is opened.
        auto opening = desktop.open(verdict.path);
        const bool opened = co_await opening;
        if (!model)
            co_return;
        if (opened) {
            model->setChangesError(std::nullopt);
            co_return;
        }
        refusal = QStringLiteral("this computer could not open the file in an app");
        break;
    }
    case FileOpener::Verdict::Kind::Refused: refusal = VudavCommandText::visibleName(verdict.reason); break;
    // This case and the next return with a sentence of their own, because the closing advice to
    // use Reveal or Quick Look would not help with them.
    case FileOpener::Verdict::Kind::NotOnDisk:
        model->setChangesError(name + QStringLiteral(" is not on disk \u2014 deleted files have nothing to open."));
        co_return;
    case FileOpener::Verdict::Kind::OutsideRepository:
        model->setChangesError(QStringLiteral("Won't open ") + name
                               + QStringLiteral(": it resolves outside the repository."));
        co_return;
    }
    model->setChangesError(QStringLiteral("Won't open ") + name + QStringLiteral(": ") + refusal
                           + QStringLiteral(". Use Reveal in the file manager or Quick Look to inspect it."));
}

void VudavReviewSidebarModel::reveal(const QString &path)
{
    if (!m_model)
        return;
    const QString name = VudavCommandText::visibleName(VudavReviewText::fileName(path));
    // No path here means the file resolves outside the repository; a file that is merely gone from
    // disk shows up later, in the result of the reveal.
    const auto file = m_model->changeFilePath(path);
    if (!file) {
        m_model->setChangesError(QStringLiteral("Could not reveal ") + name
                                 + QStringLiteral(" \u2014 it resolves outside the repository."));
        return;
    }
    const FileOpener::RevealResult result = FileOpener().reveal(*file, true);
    if (result == FileOpener::RevealResult::Shown) {
        m_model->setChangesError(std::nullopt);
        return;
    }
    // The file is not to blame when the desktop has nobody to show it.
    const QString problem = result == FileOpener::RevealResult::Missing
                                    ? QStringLiteral("neither it nor its folder is on disk")
                                    : FileOpener::revealProblem(result);
    m_model->setChangesError(QStringLiteral("Could not reveal ") + name + QStringLiteral(" \u2014 ") + problem
                             + QLatin1Char('.'));
}

void VudavReviewSidebarModel::quickLook(const QString &path)
{
    if (!m_model)
        return;
    const auto file = m_model->changeFilePreviewPath(path);
    if (!file) {
        m_model->setChangesError(QStringLiteral("Nothing to preview for ")
                                 + VudavCommandText::visibleName(VudavReviewText::fileName(path))
                                 + QStringLiteral(" \u2014 it is not on disk or not in the repository."));
        return;
    }
    // Handing a file to another program is opening it: what Open refuses
    // (launchers, programs, scripts, folders, special files) is only read
    // by the window's own sheet, which runs nothing.
    const bool mayHandOff = m_model->changeFileOpenVerdict(path).kind == FileOpener::Verdict::Kind::Allowed;
    // The verdict is settled before the task starts and passed in as a flag, so the task itself
    // makes no decision about what may leave the window.
    m_model->startViewWork(quickLookTask(*file, mayHandOff));
}

QCoro::Task<void> VudavReviewSidebarModel::quickLookTask(QString file, bool mayHandOff)
{
    QPointer<VudavReviewSidebarModel> self(this);
    if (mayHandOff) {
        const DesktopPreviewer previewer;
        auto showing = previewer.show(file);
        const bool shown = co_await showing;
        // This object may have been destroyed while the previewer was being asked, so self is
        // tested before any member is used.
        if (!self)
            co_return;
        if (shown) {
            if (self->m_model)
                self->m_model->setChangesError(std::nullopt);
            co_return;
        }
    }
    // Reached when hand-off is not allowed or the desktop previewer showed nothing. An old error
    // is cleared and the window's own sheet takes the file.
    if (self->m_model)
        self->m_model->setChangesError(std::nullopt);
    self->setQuickLookPath(file);
}

void VudavReviewSidebarModel::closeQuickLook()
{
    // Clearing the path also lets the same file be previewed again: setQuickLookPath ignores an
    // unchanged value, so without this a second look at a.txt would send no signal.
    setQuickLookPath(QString());
}

void VudavReviewSidebarModel::setQuickLookPath(const QString &path)
{
    if (path == m_quickLookPath)
        return;
    m_quickLookPath = path;
    Q_EMIT quickLookChanged();
}

void VudavReviewSidebarModel::copyPath(const QString &path)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        // Copies the path as given, without the marks used for display, so that the pasted text
        // still names the real file.
        clipboard->setText(path);
    }
}

} // namespace corvel
