// The restore plan and the guarded restore of the checkpoint store.

#include "core/checkpoint/CheckpointStore.h"

#include "core/checkpoint/CheckpointCandidates.h"
#include "core/checkpoint/CheckpointStoreState.h"
#include "core/git/ReviewRecords.h"
#include "core/git/WorkingTreeProbes.h"
#include "core/process/UniqueFd.h"
#include "core/util/Files.h"
#include "core/util/Uuid.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

using Kind = CheckpointStore::RestoreAction::Kind;

const QString CheckpointStore::RestorePlan::exclusionsNote = QStringLiteral(
    "Files git ignores, files outside the project, and changes you've committed since are left as they are.");

namespace {

// git's tree without entries, in SHA-1 and SHA-256 repositories.
const QString kEmptyTreeSha1 = QStringLiteral("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
const QString kEmptyTreeSha256 = QStringLiteral("6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321");

QByteArray restoreNativePath(const QString &path)
{
    return QFile::encodeName(path);
}

std::optional<QString> readLinkTarget(const QString &path)
{
    const QByteArray p = restoreNativePath(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    QByteArray buffer(qsizetype(st.st_size > 0 ? st.st_size : 255) + 1, Qt::Uninitialized);
    const ssize_t n = ::readlink(p.constData(), buffer.data(), size_t(buffer.size()));
    if (n < 0 || n >= buffer.size())
        return std::nullopt;
    return QFile::decodeName(buffer.left(n));
}

// Something at the path, a dangling link included.
bool existsWithoutFollowing(const QString &path)
{
    struct stat st;
    return ::lstat(restoreNativePath(path).constData(), &st) == 0;
}

// A folder itself, not a link to one.
bool restoreIsFolder(const QString &path)
{
    struct stat st;
    return ::lstat(restoreNativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link itself, whatever it leads to.
bool restoreIsLink(const QString &path)
{
    struct stat st;
    return ::lstat(restoreNativePath(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Something other than a folder itself: a file or a link standing where a
// folder should be.
bool restoreIsSomethingButAFolder(const QString &path)
{
    struct stat st;
    return ::lstat(restoreNativePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// git names files in the bytes their names are made of; read as text, bytes
// that are not UTF-8 are lost, and the name left names nothing on disk. What
// stands under the real name can be neither read nor put back nor moved.
bool restoreNameLost(const QString &repo, const QString &path)
{
    return path.contains(QChar::ReplacementCharacter) && !existsWithoutFollowing(repo + QLatin1Char('/') + path);
}

// A name for the new item beside its destination that fits beside any legal
// name, however long, together with the temporary name the atomic write adds
// to it.
QString restoreStagedName(const QString &folder)
{
    return folder + QStringLiteral("/.restore-") + Uuid::create().text().remove(QLatin1Char('-')).left(16);
}

// The regular file at the path itself, open, with its content and bits,
// when it is as long as the content it may equal. A link is never followed
// (a link to equal content is not the file the checkpoint holds), a fifo or
// a device is never read, and nor is a file of another length: one grown to
// gigabytes since would be read whole only to find it differs.
struct RestoreOpenedFile
{
    UniqueFd fd;
    QByteArray content;
    unsigned mode = 0;
};

std::optional<RestoreOpenedFile> openRegularFileWithoutFollowing(const QByteArray &path, qsizetype expectedSize)
{
    RestoreOpenedFile file;
    file.fd = UniqueFd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!file.fd || ::fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != expectedSize)
        return std::nullopt;
    file.mode = unsigned(st.st_mode & 0777);
    file.content.reserve(expectedSize);
    char buffer[65536];
    for (;;) {
        // A file growing meanwhile is read no further than one byte past.
        const qsizetype room = expectedSize + 1 - file.content.size();
        if (room <= 0)
            break;
        const ssize_t n = ::read(file.fd.get(), buffer, size_t(std::min<qsizetype>(room, qsizetype(sizeof buffer))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        file.content.append(buffer, qsizetype(n));
    }
    return file;
}

// The process's file-creation mask, read once without changing it: setting
// and restoring it here would race with every other thread creating files.
mode_t processUmask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (!line.startsWith("Umask:"))
                    continue;
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(value & 0777);
            }
        }
        return mode_t(022);
    }();
    return mask;
}

unsigned defaultFileMode()
{
    return 0666u & ~unsigned(processUmask());
}

unsigned withExecutable(unsigned mode, bool executable)
{
    mode &= ~0111u;
    return executable ? mode | 0111u : mode;
}

void sortReport(CheckpointStore::RestoreReport &r)
{
    for (QStringList *list : { &r.restored, &r.movedAside, &r.missing, &r.corrupt, &r.backedUp, &r.baselineRestored, &r.skippedCommitted })
        checkpoint::sortByPath(*list);
}

} // namespace

// ---- the plan


CheckpointStore::RestorePlan CheckpointStore::State::restorePlan(const Uuid &id, const ProjectID &projectID, const QString &repo)
{
    core.ensureLoaded();
    const Checkpoint *found = find(id);
    if (!found)
        throw StoreError::unknownCheckpoint(id.text());
    const Checkpoint target = *found;
    if (target.projectID != projectID)
        throw StoreError::projectMismatch(projectID.text(), target.projectID.text());

    // Moving project files aside into a store inside the project would move them into the project again.
    // As written and with links resolved: a project's root comes resolved,
    // and a data folder reached through a link (a home under a linked /home)
    // would otherwise pass for one outside it.
    const auto inside = [](const QString &storePath, const QString &repoPath) {
        const QString repoPrefix = repoPath.endsWith(QLatin1Char('/')) ? repoPath : repoPath + QLatin1Char('/');
        return storePath == repoPath || storePath.startsWith(repoPrefix);
    };
    const QString storePath = checkpointsFolder();
    const QString repoPath = QDir::cleanPath(QFileInfo(repo).absoluteFilePath());
    const QString absoluteStore = QDir::cleanPath(QFileInfo(storePath).absoluteFilePath());
    if (inside(storePath, repoPath)
        || inside(worktree::resolvePath(absoluteStore).value_or(absoluteStore), worktree::resolvePath(repoPath).value_or(repoPath)))
        throw StoreError::ioError(QStringLiteral("checkpoint store lives inside the repo \u2014 move it out"));

    RestorePlan plan;
    plan.checkpointID = id;
    plan.label = target.label;

    QSet<QString> own;
    for (const CheckpointFile &f : target.files)
        own.insert(f.path);

    auto actionFor = [](const CheckpointFile &f) {
        // git's own records of branches, remotes and hooks are not the
        // working tree's: put back, they would undo the user's git work
        // since. Checkpoints no longer take them; older ones may hold them.
        if (checkpoint::insideGitFolder(f.path))
            return RestoreAction{ f.path, Kind::Skipped, false };
        switch (f.kind) {
        case CheckpointFile::Kind::File:
            return RestoreAction{ f.path, Kind::WriteFile, true };
        case CheckpointFile::Kind::Link:
            return RestoreAction{ f.path, Kind::Relink, true };
        case CheckpointFile::Kind::Absent:
            break;
        }
        return RestoreAction{ f.path, Kind::MoveAside, false };
    };

    // A file or link the rewind puts inside a folder needs that folder. The
    // checkpoint records no folders, so one it does not name as a path of its
    // own is known only from what lies inside: a file standing in its place
    // now is moved aside, and the folder is given no action of its own that
    // would fight the checkpoint's files inside it. A checkpoint names each
    // file by its own path, never through a link (git names none so, and a
    // file the agent reached through one is taken under its own path), so a
    // link standing in the folder's place now came after the checkpoint: it
    // is moved aside too, and the file is written where it was, not through
    // the link into another folder.
    QStringList neededFolders;
    auto noteFoldersNeeded = [&] {
        QSet<QString> seen;
        for (const RestoreAction &action : std::as_const(plan.actions)) {
            if (action.kind != Kind::WriteFile && action.kind != Kind::Relink)
                continue;
            const QString &path = action.path;
            for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
                const QString folder = path.left(slash);
                if (own.contains(folder))
                    continue;
                if (!seen.contains(folder)) {
                    seen.insert(folder);
                    neededFolders.append(folder);
                }
                // What lies beyond a link is not where the file goes.
                if (restoreIsLink(repo + QLatin1Char('/') + folder))
                    break;
            }
        }
    };

    if (target.baselineCommit.isEmpty()) {
        plan.legacyNoBaseline = true;
        for (const CheckpointFile &f : target.files)
            plan.actions.append(actionFor(f));
        noteFoldersNeeded();
    } else {
        const QString marker = git->unbornMarker();
        const QString head = git->baselineCommit(repo);
        const QStringList changed = git->changedPaths(repo);

        // The unborn-HEAD marker names no object; to git, "no commit yet" is
        // the empty tree, of the hash kind the other side uses.
        QSet<QString> committed;
        if (target.baselineCommit != head) {
            auto asTree = [&](const QString &commit, const QString &other) {
                if (commit != marker)
                    return commit;
                return other.size() == kEmptyTreeSha256.size() ? kEmptyTreeSha256 : kEmptyTreeSha1;
            };
            const QString from = asTree(target.baselineCommit, head);
            const QString to = asTree(head, target.baselineCommit);
            if (from != to)
                committed = git->committedChangedPaths(from, to, repo);
        }

        const QSet<QString> listed(changed.cbegin(), changed.cend());
        for (const CheckpointFile &f : target.files) {
            if (committed.contains(f.path))
                plan.actions.append({ f.path, Kind::SkippedCommitted, false });
            else if (f.kind == CheckpointFile::Kind::Absent && listed.contains(f.path) && restoreNameLost(repo, f.path))
                // The capture found nothing under the name it was given, yet git has a file there.
                plan.actions.append({ f.path, Kind::Skipped, false });
            else
                plan.actions.append(actionFor(f));
        }
        noteFoldersNeeded();
        const QSet<QString> needed(neededFolders.cbegin(), neededFolders.cend());

        QStringList extra;
        for (const QString &path : changed)
            if (!own.contains(path) && !needed.contains(path))
                extra.append(path);
        if (extra.size() > maxReconciled)
            throw StoreError::tooManyFiles(extra.size());

        QHash<QString, CheckpointGit::Entry> entries;
        if (!extra.isEmpty() && target.baselineCommit != marker)
            entries = git->baselineEntries(repo, target.baselineCommit, extra);
        checkpoint::sortByPath(extra);
        for (const QString &path : std::as_const(extra)) {
            switch (entries.value(path).type) {
            case CheckpointGit::Entry::Type::File:
                plan.actions.append({ path, Kind::WriteBaseline, true });
                break;
            case CheckpointGit::Entry::Type::Link:
                plan.actions.append({ path, Kind::RelinkBaseline, true });
                break;
            case CheckpointGit::Entry::Type::Submodule:
                plan.actions.append({ path, Kind::Skipped, false });
                break;
            case CheckpointGit::Entry::Type::Absent:
                // A folder git lists by itself is a repository of its own
                // (an untracked clone, a submodule not yet committed), left
                // alone like a submodule: the checkpoint could not hold it,
                // so nothing says it was not there. So is a file whose name
                // lost bytes on its way from git: what the baseline holds
                // under it is not known.
                plan.actions.append({ path,
                                      restoreIsFolder(repo + QLatin1Char('/') + path) || restoreNameLost(repo, path)
                                              ? Kind::Skipped
                                              : Kind::MoveAside,
                                      false });
                break;
            }
        }
        plan.baselineCommit = target.baselineCommit;
        plan.headCommit = head;
    }

    for (const QString &folder : std::as_const(neededFolders))
        if (restoreIsSomethingButAFolder(repo + QLatin1Char('/') + folder))
            plan.actions.append({ folder, Kind::MoveAside, false });

    // The rewind reads, writes and moves nothing at a path that, its links
    // resolved, leads out of the project: a link pointed outside, or a path
    // below one, is left as it is, and the plan says so rather than promise
    // a re-link, a write or a move the rewind then refuses.
    for (RestoreAction &action : plan.actions)
        if (action.kind != Kind::Skipped && action.kind != Kind::SkippedCommitted && !git->containedPath(action.path, repo))
            action = { action.path, Kind::Skipped, false };

    std::stable_sort(plan.actions.begin(), plan.actions.end(),
                     [](const RestoreAction &a, const RestoreAction &b) { return checkpoint::pathLess(a.path, b.path); });
    return plan;
}

// ---- the guarded restore

namespace {

// The work of one restore: its report, the maps it checks against, and the
// steps that put one item in place.
class RestoreRun
{
public:
    using Report = CheckpointStore::RestoreReport;

    RestoreRun(const CheckpointStore::State &state, const Checkpoint &target, QString repo, int attempt)
        : m_state(state), m_target(target), m_repo(std::move(repo)), m_attempt(attempt)
    {
        for (const CheckpointFile &f : target.files)
            if (!m_targetMap.contains(f.path)) // a record repeating a path: its first entry counts
                m_targetMap.insert(f.path, f);
    }

    void setUndo(const QList<CheckpointFile> &files)
    {
        for (const CheckpointFile &f : files)
            if (!m_undoMap.contains(f.path))
                m_undoMap.insert(f.path, f);
    }
    bool undoCovers(const QString &path) const { return m_undoMap.contains(path); }

    bool currentFilesMatch(const QList<CheckpointFile> &entries) const
    {
        for (const CheckpointFile &f : entries)
            if (!matches(f))
                return false;
        return true;
    }

    void perform(const CheckpointStore::RestoreAction &action);
    Report report() const { return m_report; }

private:
    using StoreError = CheckpointStore::StoreError;

    // An item being put in place: the new item staged beside the
    // destination, and what was there parked in the trash. Until it is
    // committed, unwinding (a failure, or an exception stopping the restore)
    // removes the staged item and returns the parked one, so the path is
    // left as it was.
    struct Swap
    {
        QString destination;
        QString staged;
        QString parked;

        bool putBack()
        {
            if (parked.isEmpty())
                return true;
            if (!checkpoint::moveItem(parked, destination, QFileInfo(destination).path()))
                return false;
            parked.clear();
            return true;
        }
        void discard()
        {
            if (!staged.isEmpty())
                ::unlink(restoreNativePath(staged).constData());
            staged.clear();
        }
        void commit()
        {
            staged.clear();
            parked.clear();
        }
        ~Swap()
        {
            discard();
            putBack();
        }
    };

    QString destination(const QString &path) const { return m_repo + QLatin1Char('/') + path; }

    bool matches(const CheckpointFile &f) const;
    static StoreError drifted(const QString &path)
    {
        return StoreError::ioError(QStringLiteral("project file changed during rewind: ") + path + QStringLiteral("; restore stopped"));
    }
    static bool beneath(const QStringList &prefixes, const QString &path)
    {
        return std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString &prefix) { return path.startsWith(prefix); });
    }
    void checkDrift(const QString &path) const
    {
        // Below an item this restore moved into the trash, the undo
        // checkpoint saw what this restore itself took away: a folder's
        // content went with it, checked just before; a link led elsewhere,
        // to a place with paths of its own.
        if (beneath(m_trashed, path))
            return;
        auto it = m_undoMap.constFind(path);
        if (it != m_undoMap.cend() && !matches(*it))
            throw drifted(path);
    }
    // Moves the item at the destination of path into the trash and tells
    // where it went. A folder takes along whatever is inside it, so the
    // files of the undo checkpoint inside it are checked first, as each
    // would be before it is changed.
    std::optional<QString> trash(const QString &dest, const QString &path)
    {
        if (restoreIsFolder(dest)) {
            const QString inside = path + QLatin1Char('/');
            for (auto it = m_undoMap.cbegin(); it != m_undoMap.cend(); ++it)
                if (it.key().startsWith(inside) && !matches(*it))
                    throw drifted(it.key());
        }
        auto where = m_state.moveToTrash(dest, m_target.id, m_attempt, path);
        if (where)
            m_trashed.append(path + QLatin1Char('/'));
        return where;
    }

    // The verified copy of a file entry, or nothing with the path listed as missing or corrupt.
    std::optional<QByteArray> storedCopy(const CheckpointFile &entry);
    // The verified target of a link entry, or nothing with the path listed.
    std::optional<QString> storedLink(const CheckpointFile &entry, bool needTarget);

    void writeFile(const QString &path, const QByteArray &data, const std::function<bool(const QByteArray &)> &equal,
                   bool executable, std::optional<unsigned> permissions, bool backup, bool fromBaseline);
    void makeLink(const QString &path, const QString &target, bool backup, bool fromBaseline);
    // Folder, parked backup and final rename shared by both.
    bool putInPlace(const QString &path, Swap &swap, bool backup);
    void settle(const QString &path, bool fromBaseline)
    {
        m_report.restored.append(path);
        if (fromBaseline)
            m_report.baselineRestored.append(path);
    }

    const CheckpointStore::State &m_state;
    const Checkpoint &m_target;
    QString m_repo;
    int m_attempt;
    QHash<QString, CheckpointFile> m_targetMap;
    QHash<QString, CheckpointFile> m_undoMap;
    // Each with its final "/": paths whose item this restore moved into the
    // trash, and those where it put a link.
    QStringList m_trashed;
    QStringList m_links;
    Report m_report;
};

bool RestoreRun::matches(const CheckpointFile &f) const
{
    if (!m_state.git->containedPath(f.path, m_repo))
        return false;
    const QString item = destination(f.path);
    const QByteArray p = restoreNativePath(item);
    struct stat st;
    const bool known = ::lstat(p.constData(), &st) == 0;
    switch (f.kind) {
    case CheckpointFile::Kind::File: {
        if (!known || !S_ISREG(st.st_mode))
            return false;
        QByteArray data;
        try {
            data = files::readFile(item);
        } catch (const PosixError &) {
            return false;
        }
        return checkpoint::contentDigest(data) == f.digest && ((st.st_mode & 0111) != 0) == f.executable;
    }
    case CheckpointFile::Kind::Link: {
        const auto target = readLinkTarget(item);
        return target && QStringLiteral("link:") + *target == f.digest;
    }
    case CheckpointFile::Kind::Absent:
        if (known && S_ISLNK(st.st_mode))
            return false;
        struct stat followed;
        return ::stat(p.constData(), &followed) != 0;
    }
    return false;
}

std::optional<QByteArray> RestoreRun::storedCopy(const CheckpointFile &entry)
{
    QByteArray data;
    try {
        data = files::readFile(m_state.folderOf(m_target.id) + QLatin1Char('/') + entry.path);
    } catch (const PosixError &) {
        m_report.missing.append(entry.path);
        return std::nullopt;
    }
    if (checkpoint::contentDigest(data) != entry.digest) {
        m_report.corrupt.append(entry.path);
        return std::nullopt;
    }
    return data;
}

std::optional<QString> RestoreRun::storedLink(const CheckpointFile &entry, bool needTarget)
{
    const QString recorded = entry.linkTarget.value_or(QString());
    if (entry.kind != CheckpointFile::Kind::Link || entry.digest != QStringLiteral("link:") + recorded) {
        (entry.linkTarget ? m_report.corrupt : m_report.missing).append(entry.path);
        return std::nullopt;
    }
    if (needTarget && !entry.linkTarget) {
        m_report.missing.append(entry.path);
        return std::nullopt;
    }
    return recorded;
}

void RestoreRun::perform(const CheckpointStore::RestoreAction &action)
{
    const QString &path = action.path;
    // The plan showed a repository of its own as left as it is; it is not a
    // path the rewind failed to restore. A file whose name could not be
    // read is, and so is a path leading out of the project: each keeps
    // whatever the agent made of it, and the receipt says so rather than
    // read as if every file were back.
    if (action.kind == Kind::Skipped) {
        if (restoreNameLost(m_repo, path) || !m_state.git->containedPath(path, m_repo))
            m_report.missing.append(path);
        return;
    }
    if (!m_state.git->containedPath(path, m_repo)) {
        m_report.missing.append(path);
        return;
    }
    // A link this restore made leads to a place the plan names by paths of
    // its own; nothing is read, moved or written through it. What the plan
    // saw below it went into the trash with the item the link replaced (or
    // was never there), so there is nothing left to move aside.
    if (action.kind != Kind::SkippedCommitted && beneath(m_links, path)) {
        if (action.kind != Kind::MoveAside)
            m_report.missing.append(path);
        return;
    }
    if (action.kind != Kind::SkippedCommitted)
        checkDrift(path);

    const QString dest = destination(path);
    const auto entry = m_targetMap.constFind(path);
    const bool hasEntry = entry != m_targetMap.cend();

    switch (action.kind) {
    case Kind::Skipped: // left before anything was asked of it
        return;

    case Kind::MoveAside:
        if (existsWithoutFollowing(dest))
            (trash(dest, path) ? m_report.movedAside : m_report.missing).append(path);
        return;

    case Kind::SkippedCommitted:
        if (hasEntry && entry->kind == CheckpointFile::Kind::File) {
            if (!storedCopy(*entry))
                return;
        } else if (hasEntry && entry->kind == CheckpointFile::Kind::Link) {
            if (!storedLink(*entry, false))
                return;
        }
        m_report.skippedCommitted.append(path);
        return;

    case Kind::WriteFile: {
        if (!hasEntry || entry->kind != CheckpointFile::Kind::File) {
            m_report.missing.append(path);
            return;
        }
        const auto data = storedCopy(*entry);
        if (!data)
            return;
        const QString digest = entry->digest;
        writeFile(path, *data, [&](const QByteArray &current) { return checkpoint::contentDigest(current) == digest; },
                  entry->executable, entry->permissions, action.backup, false);
        return;
    }

    case Kind::Relink: {
        if (!hasEntry) {
            m_report.missing.append(path);
            return;
        }
        if (const auto target = storedLink(*entry, true))
            makeLink(path, *target, action.backup, false);
        return;
    }

    case Kind::WriteBaseline: {
        CheckpointGit::Entry baseline;
        QByteArray data;
        try {
            baseline = m_state.git->baselineEntries(m_repo, m_target.baselineCommit, { path }).value(path);
            if (baseline.type != CheckpointGit::Entry::Type::File) {
                m_report.missing.append(path);
                return;
            }
            data = m_state.git->baselineBlob(m_repo, m_target.baselineCommit, path, CheckpointStore::maxFileBytes);
        } catch (const std::exception &) {
            m_report.missing.append(path);
            return;
        }
        checkDrift(path); // git took its time; the file may have moved on meanwhile
        writeFile(path, data, [&](const QByteArray &current) { return current == data; }, baseline.executable, std::nullopt,
                  action.backup, true);
        return;
    }

    case Kind::RelinkBaseline: {
        CheckpointGit::Entry baseline;
        try {
            baseline = m_state.git->baselineEntries(m_repo, m_target.baselineCommit, { path }).value(path);
        } catch (const std::exception &) {
            m_report.missing.append(path);
            return;
        }
        if (baseline.type != CheckpointGit::Entry::Type::Link) {
            m_report.missing.append(path);
            return;
        }
        checkDrift(path);
        makeLink(path, baseline.target, action.backup, true);
        return;
    }
    }
}

void RestoreRun::writeFile(const QString &path, const QByteArray &data, const std::function<bool(const QByteArray &)> &equal,
                           bool executable, std::optional<unsigned> permissions, bool backup, bool fromBaseline)
{
    const QString dest = destination(path);
    const QByteArray p = restoreNativePath(dest);

    // The bits to give the file: those it had when captured; otherwise those
    // of the file it replaces, so a private file stays private; otherwise
    // the process's default. The execute bits follow the source.
    unsigned mode = 0;
    struct stat current;
    const bool present = ::lstat(p.constData(), &current) == 0;
    if (permissions)
        mode = *permissions & 0777u;
    else
        mode = withExecutable(present && S_ISREG(current.st_mode) ? unsigned(current.st_mode & 0777) : defaultFileMode(), executable);

    if (auto existing = openRegularFileWithoutFollowing(p, data.size()); existing && equal(existing->content)) {
        const unsigned wanted = permissions ? mode : withExecutable(existing->mode, executable);
        // The content is right; bits that cannot be set are not worth a failure.
        if (wanted != existing->mode)
            ::fchmod(existing->fd.get(), wanted);
        settle(path, fromBaseline);
        return;
    }

    Swap swap;
    swap.destination = dest;
    const QString folder = QFileInfo(dest).absolutePath();
    try {
        files::makeDirectories(folder);
        const QString staged = restoreStagedName(folder);
        files::writeAtomically(staged, data, { .mode = mode, .createParents = false });
        swap.staged = staged;
    } catch (const PosixError &) {
        m_report.missing.append(path);
        return;
    }
    // The umask may have taken bits the file is meant to have. A disk without
    // POSIX bits (FAT) refuses them; the file still comes back with the
    // disk's own, as an equal file does above.
    ::chmod(restoreNativePath(swap.staged).constData(), mode);
    if (putInPlace(path, swap, backup))
        settle(path, fromBaseline);
}

void RestoreRun::makeLink(const QString &path, const QString &target, bool backup, bool fromBaseline)
{
    const QString dest = destination(path);
    if (readLinkTarget(dest) == target) {
        settle(path, fromBaseline);
        return;
    }
    Swap swap;
    swap.destination = dest;
    const QString folder = QFileInfo(dest).absolutePath();
    try {
        files::makeDirectories(folder);
        const QString staged = restoreStagedName(folder);
        if (::symlink(restoreNativePath(target).constData(), restoreNativePath(staged).constData()) != 0)
            throw PosixError(errno, QStringLiteral("symlink ") + staged);
        swap.staged = staged;
    } catch (const PosixError &) {
        m_report.missing.append(path);
        return;
    }
    if (!putInPlace(path, swap, backup))
        return;
    m_links.append(path + QLatin1Char('/'));
    settle(path, fromBaseline);
}

bool RestoreRun::putInPlace(const QString &path, Swap &swap, bool backup)
{
    if (backup && existsWithoutFollowing(swap.destination)) {
        auto where = trash(swap.destination, path);
        if (!where) {
            m_report.missing.append(path);
            return false;
        }
        swap.parked = *where;
    }
    try {
        if (::rename(restoreNativePath(swap.staged).constData(), restoreNativePath(swap.destination).constData()) != 0)
            throw PosixError(errno, QStringLiteral("rename ") + swap.destination);
    } catch (const PosixError &) {
        swap.discard();
        if (!swap.putBack()) {
            // The previous item stays in the trash, where the user finds it.
            m_report.backedUp.append(path);
            swap.parked.clear();
        } else {
            m_trashed.removeAll(path + QLatin1Char('/'));
        }
        m_report.missing.append(path);
        return false;
    }
    if (!swap.parked.isEmpty())
        m_report.backedUp.append(path);
    swap.commit();
    return true;
}

} // namespace

CheckpointStore::RestoreReport CheckpointStore::State::restore(const Uuid &id, const ProjectID &projectID, const QString &repo,
                                                               const std::optional<Uuid> &expectedCurrentCheckpointID)
{
    core.ensureLoaded();
    const Checkpoint *found = find(id);
    if (!found)
        throw StoreError::unknownCheckpoint(id.text());
    if (found->projectID != projectID)
        throw StoreError::projectMismatch(projectID.text(), found->projectID.text());
    const Checkpoint target = *found;

    const RestorePlan plan = restorePlan(id, projectID, repo);

    RestoreRun run(*this, target, repo, nextTrashAttempt(id));
    if (expectedCurrentCheckpointID) {
        const Checkpoint *undo = find(*expectedCurrentCheckpointID);
        if (!undo || undo->projectID != projectID || !run.currentFilesMatch(undo->files))
            throw StoreError::ioError(QStringLiteral("project files changed while preparing the rewind \u2014 review it again"));
        run.setUndo(undo->files);
        // A checkpoint cannot hold a folder, a pipe, socket or device, or a
        // file too large to copy, so the undo checkpoint has none: one the
        // plan replaces or moves aside goes into the trash whole. Nor can it
        // hold a path leading out of the project, which the rewind leaves
        // untouched.
        for (const RestoreAction &action : plan.actions)
            if (action.kind != Kind::Skipped && action.kind != Kind::SkippedCommitted && !run.undoCovers(action.path)
                && !restoreIsFolder(repo + QLatin1Char('/') + action.path)
                && !worktree::isSpecialFile(repo + QLatin1Char('/') + action.path)
                && !checkpoint::tooLargeToCopy(repo + QLatin1Char('/') + action.path) && git->containedPath(action.path, repo))
                throw StoreError::ioError(
                    QStringLiteral("project file set changed while preparing the rewind \u2014 review it again"));
    }

    for (const RestoreAction &action : plan.actions)
        run.perform(action);

    RestoreReport report = run.report();
    sortReport(report);
    return report;
}

} // namespace corvel
