// The capture side of SnapshotService: baseline, changed-file listings,
// per-file digests and snapshots.

#include "core/git/SnapshotService.h"

#include "core/git/WorkingTreeProbes.h"
#include "core/util/Clock.h"

#include <QtCore/QThread>

#include <algorithm>
#include <future>
#include <vector>

namespace corvel {

namespace {

using ServiceError = SnapshotService::ServiceError;

const QChar kNul(0);

QStringList nonEmptyPieces(const QString &output)
{
    QStringList out = output.split(kNul);
    out.removeAll(QString());
    return out;
}

// git names an untracked nested repository by its folder with a trailing
// slash; the entry is the folder itself, named like a submodule.
QString untrackedName(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// numstat's count: "-" for a binary file, else a decimal with an optional sign.
std::optional<qint64> countField(const QString &field)
{
    if (field == QLatin1String("-"))
        return 0;
    qsizetype i = 0;
    if (i < field.size() && (field[i] == QLatin1Char('+') || field[i] == QLatin1Char('-')))
        ++i;
    if (i == field.size())
        return std::nullopt;
    for (qsizetype k = i; k < field.size(); ++k)
        if (field[k] < QLatin1Char('0') || field[k] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

ChangeKind kindOfStatus(const QString &status)
{
    switch (status.at(0).unicode()) {
    case 'A': return ChangeKind::Added;
    case 'D': return ChangeKind::Deleted;
    case 'R':
    case 'C': return ChangeKind::Renamed;
    case 'T': return ChangeKind::ModeChange;
    default: return ChangeKind::Modified;
    }
}

QString resolvedRoot(const QString &repo)
{
    return worktree::resolvePath(repo).value_or(repo);
}

// Runs work(0..count-1) on a few threads and returns the results in index
// order. The failure of the lowest index that failed is rethrown, as a loop
// would have met it first.
template<typename T, typename F>
QList<T> inParallel(qsizetype count, F &&work, qsizetype perWorker = 256)
{
    const qsizetype workers = std::clamp<qsizetype>(count / perWorker, 1, std::max(1, std::min(8, QThread::idealThreadCount())));
    QList<T> results(count);
    if (workers == 1) {
        for (qsizetype i = 0; i < count; ++i)
            results[i] = work(i);
        return results;
    }
    std::vector<std::future<void>> running;
    const qsizetype chunk = (count + workers - 1) / workers;
    for (qsizetype begin = 0; begin < count; begin += chunk) {
        const qsizetype end = std::min(count, begin + chunk);
        running.push_back(std::async(std::launch::async, [&, begin, end] {
            for (qsizetype i = begin; i < end; ++i)
                results[i] = work(i);
        }));
    }
    for (auto &r : running)
        r.wait();
    for (auto &r : running)
        r.get();
    return results;
}

void addNumstat(QHash<QString, SnapshotService::LineCounts> &counts, const QString &output)
{
    using LineCounts = SnapshotService::LineCounts;
    std::optional<LineCounts> pending;
    std::optional<QString> pendingOldPath;
    for (const QString &piece : output.split(kNul)) {
        if (piece.isEmpty())
            continue;
        if (!pending) {
            const QStringList fields = piece.split(QLatin1Char('\t'));
            if (fields.size() < 2)
                continue;
            const auto added = countField(fields[0]);
            const auto removed = countField(fields[1]);
            if (!added || !removed)
                continue;
            const LineCounts pair{ *added, *removed };
            if (fields.size() == 3 && !fields[2].isEmpty())
                counts.insert(fields[2], pair);
            else if (fields.size() <= 3)
                pending = pair; // a rename: old and new path follow
            else
                counts.insert(fields.mid(2).join(QLatin1Char('\t')), pair);
        } else if (!pendingOldPath) {
            pendingOldPath = piece;
        } else {
            counts.insert(piece, *pending);
            pending.reset();
            pendingOldPath.reset();
        }
    }
    if (pending && pendingOldPath)
        counts.insert(*pendingOldPath, *pending);
}

// One change of a "--name-status -z" listing: its status and its (new) path;
// renames and copies (pairs) also name the path they came from.
struct NameStatusEntry
{
    QString status;
    QString path;
    bool pair = false;
    QString oldPath; // only for a pair
};

QList<NameStatusEntry> nameStatusEntries(const QString &output)
{
    const QStringList pieces = output.split(kNul);
    QList<NameStatusEntry> entries;
    qsizetype i = 0;
    while (i < pieces.size()) {
        const QString &status = pieces[i];
        if (status.isEmpty()) {
            ++i;
            continue;
        }
        const bool twoPaths = status.startsWith(QLatin1Char('R')) || status.startsWith(QLatin1Char('C'));
        const qsizetype pathIndex = twoPaths ? i + 2 : i + 1;
        if (pathIndex >= pieces.size())
            break;
        entries.append({ status, pieces[pathIndex], twoPaths, twoPaths ? pieces[i + 1] : QString() });
        i = pathIndex + 1;
    }
    return entries;
}

const QStringList kDiffPrefix{ QStringLiteral("diff"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv") };

} // namespace

QString SnapshotService::baselineCommit(const QString &repo) const
{
    const QStringList argv{ QStringLiteral("rev-parse"), QStringLiteral("HEAD") };
    return baselineCommit(repo, probedEnvironment(repo, argv));
}

QString SnapshotService::baselineCommit(const QString &repo, const Environment &probed) const
{
    try {
        return runProbedText(repo, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") }, probed).trimmed();
    } catch (const ServiceError &e) {
        if (e.kind() != ServiceError::Kind::GitFailed)
            throw;
    }
    // HEAD names no commit: an unborn branch inside a work tree, or no work tree.
    bool insideWorkTree = false;
    try {
        insideWorkTree = runProbedText(repo, { QStringLiteral("rev-parse"), QStringLiteral("--is-inside-work-tree") }, probed)
                                 .trimmed()
                         == QLatin1String("true");
    } catch (const ServiceError &) {
    }
    if (!insideWorkTree)
        throw ServiceError::notAGitRepository(repo);
    return emptyTreeHash;
}

QStringList SnapshotService::changedPaths(const QString &repo) const
{
    const Environment probed = probedEnvironment(repo, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") });
    const QString baseline = baselineCommit(repo, probed);
    const QString tracked = baseline == emptyTreeHash
                                    ? runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("-z") }, probed)
                                    : runProbedText(repo, kDiffPrefix + QStringList{ QStringLiteral("--name-only"),
                                                                                    QStringLiteral("-z"), baseline },
                                                    probed);
    const QString untracked = runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("--others"),
                                                    QStringLiteral("--exclude-standard"), QStringLiteral("-z") },
                                            probed);
    QStringList paths = nonEmptyPieces(tracked);
    for (const QString &p : nonEmptyPieces(untracked))
        paths.append(untrackedName(p));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

QSet<QString> SnapshotService::committedChangedPaths(const QString &from, const QString &to, const QString &repo) const
{
    if (from == to)
        return {};
    const QString listing = runGit(repo, kDiffPrefix + QStringList{ QStringLiteral("--name-status"),
                                                                    QStringLiteral("-z"), from, to });
    QSet<QString> out;
    for (const NameStatusEntry &entry : nameStatusEntries(listing)) {
        out.insert(entry.path);
        if (entry.pair)
            out.insert(entry.oldPath);
    }
    out.remove(QString());
    return out;
}

namespace {

QStringList numstatArguments(const QString &baseline)
{
    return kDiffPrefix + QStringList{ QStringLiteral("--numstat"), QStringLiteral("-z"), baseline };
}

// The listing a capture against the baseline reports first when it fails.
QStringList firstListing(const QString &baseline)
{
    if (baseline == SnapshotService::emptyTreeHash)
        return { QStringLiteral("ls-files"), QStringLiteral("-z") };
    return numstatArguments(baseline);
}

} // namespace

QHash<QString, SnapshotService::LineCounts> SnapshotService::numstatCounts(const QString &repo,
                                                                           const QString &baseline) const
{
    return numstatCounts(repo, baseline, probedEnvironment(repo, numstatArguments(baseline)));
}

QHash<QString, SnapshotService::LineCounts> SnapshotService::numstatCounts(const QString &repo, const QString &baseline,
                                                                           const Environment &probed) const
{
    QHash<QString, LineCounts> counts;
    addNumstat(counts, runProbedText(repo, numstatArguments(baseline), probed));
    return counts;
}

QString SnapshotService::nestedRepositoryDigest(const QString &resolvedPath) const
{
    // A submodule or nested clone is one entry, named by the commit checked
    // out in it; its own files are its own repository's business.
    QString commit = QStringLiteral("?");
    try {
        commit = runGit(resolvedPath, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") }).trimmed();
    } catch (const ServiceError &e) {
        if (e.kind() == ServiceError::Kind::Timeout)
            throw;
    }
    return sha256Hex("submodule:" + commit.toUtf8());
}

QString SnapshotService::baselineContentDigest(const QString &path, const QString &repo, const QString &baseline,
                                               const Environment &probed) const
{
    if (baseline == emptyTreeHash)
        return sha256Hex({});
    try {
        return sha256Hex(runProbed(repo, { QStringLiteral("cat-file"), QStringLiteral("-p"),
                                           baseline + QLatin1Char(':') + path },
                                   probed));
    } catch (const ServiceError &e) {
        if (e.kind() != ServiceError::Kind::GitFailed)
            throw;
        // A submodule's commit is not an object of this repository: name it
        // by the commit id its tree entry records.
        const QString listing = runProbedText(repo, { QStringLiteral("ls-tree"), QStringLiteral("-z"), baseline,
                                                      QStringLiteral("--"), path },
                                              probed, { { QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1") } });
        for (const QString &record : nonEmptyPieces(listing)) {
            const qsizetype tab = record.indexOf(QLatin1Char('\t'));
            const QStringList fields = record.left(tab).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (tab > 0 && record.mid(tab + 1) == path && fields.size() >= 3 && fields[1] == QLatin1String("commit"))
                return sha256Hex("submodule:" + fields[2].toUtf8());
        }
        throw;
    }
}

SnapshotService::TrackedProbe SnapshotService::probeTracked(const QString &path, const QString &repo,
                                                            const QString &root, const QString &baseline,
                                                            const Environment &probed) const
{
    const QString full = joined(repo, path);
    if (worktree::isSymlink(full))
        return { sha256Hex("symlink:" + worktree::readLink(full).value_or("?")), 0, false };
    const auto contained = worktree::containedIn(path, root);
    if (!contained)
        return { sha256Hex("outside-repository:" + path.toUtf8()), 0, false };
    const worktree::FileScan scan = worktree::scanFile(*contained, scanMemo);
    if (scan.readable)
        return { worktree::hexDigest(scan.sha256), scan.lines, scan.executable };
    if (worktree::isNestedRepository(*contained))
        return { nestedRepositoryDigest(*contained), 0, false };
    return { baselineContentDigest(path, repo, baseline, probed), 0, false };
}

FileDigest SnapshotService::untrackedEntry(const QString &listed, const QString &repo, const QString &root) const
{
    const QString path = untrackedName(listed);
    FileDigest f{ path, {}, ChangeKind::Untracked, 0, 0, false };
    const QString full = joined(repo, path);
    if (worktree::isSymlink(full)) {
        f.digest = sha256Hex("symlink:" + worktree::readLink(full).value_or("?"));
        return f;
    }
    const auto contained = worktree::containedIn(path, root);
    if (!contained) {
        f.digest = sha256Hex("outside-repository:" + path.toUtf8());
        return f;
    }
    const worktree::FileScan scan = worktree::scanFile(*contained, scanMemo);
    if (!scan.readable && worktree::isNestedRepository(*contained)) {
        f.digest = nestedRepositoryDigest(*contained);
        return f;
    }
    f.digest = worktree::hexDigest(scan.sha256);
    f.addedLines = scan.lines;
    f.executable = scan.executable;
    return f;
}

QList<FileDigest> SnapshotService::parseNameStatus(const QString &output, const QString &repo, const QString &root,
                                                   const QString &baseline, const Environment &probed) const
{
    QList<FileDigest> files;
    for (const NameStatusEntry &entry : nameStatusEntries(output))
        files.append(FileDigest{ entry.path, {}, kindOfStatus(entry.status), 0, 0, false });
    // Each file is read once, by one of a few workers; the order stays git's.
    const QList<TrackedProbe> probes = inParallel<TrackedProbe>(files.size(), [&](qsizetype k) {
        return probeTracked(files[k].path, repo, root, baseline, probed);
    });
    for (qsizetype k = 0; k < files.size(); ++k) {
        files[k].digest = probes[k].digest;
        files[k].executable = probes[k].executable;
    }
    return files;
}

QList<FileDigest> SnapshotService::candidateFiles(const QString &repo, const QString &baseline, Counting counting) const
{
    return candidateFiles(repo, baseline, counting, probedEnvironment(repo, firstListing(baseline)));
}

QList<FileDigest> SnapshotService::candidateFiles(const QString &repo, const QString &baseline, Counting counting,
                                                  const Environment &probed) const
{
    const QString root = resolvedRoot(repo);
    // The listings do not depend on each other, so git produces them side by
    // side while the files are read; the result is the same as one after the
    // other, and a failure is reported as the first of them in that order
    // (line counts, tracked changes, file reads, untracked files).
    auto untrackedListing = std::async(std::launch::async, [&] {
        return runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("--others"),
                                     QStringLiteral("--exclude-standard"), QStringLiteral("-z") },
                             probed);
    });
    const bool counted = counting == Counting::WithLines && baseline != emptyTreeHash;
    // One git diffs every changed file for the counts, the longest step of a
    // capture with many changed files: it runs from the start.
    auto counts = std::async(counted ? std::launch::async : std::launch::deferred, [&] {
        return counted ? numstatCounts(repo, baseline, probed) : QHash<QString, LineCounts>{};
    });
    QList<FileDigest> files;
    std::exception_ptr trackedFailure;
    try {
        if (baseline == emptyTreeHash) {
            const QStringList paths = nonEmptyPieces(runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("-z") }, probed));
            const QList<TrackedProbe> probes = inParallel<TrackedProbe>(paths.size(), [&](qsizetype k) {
                return probeTracked(paths[k], repo, root, baseline, probed);
            });
            for (qsizetype k = 0; k < paths.size(); ++k)
                files.append(FileDigest{ paths[k], probes[k].digest, ChangeKind::Added, probes[k].lines, 0, probes[k].executable });
        } else {
            const QString output = runProbedText(
                    repo, kDiffPrefix + QStringList{ QStringLiteral("--name-status"), QStringLiteral("-z"), baseline }, probed);
            // The files are read while git is still counting lines.
            files = parseNameStatus(output, repo, root, baseline, probed);
        }
    } catch (...) {
        trackedFailure = std::current_exception();
    }
    // Either future's failure is rethrown by get(); its destructor waits for it.
    const auto table = counts.get();
    if (trackedFailure) {
        untrackedListing.wait();
        std::rethrow_exception(trackedFailure);
    }
    if (counted) {
        for (FileDigest &f : files) {
            const LineCounts lines = table.value(f.path);
            f.addedLines = lines.added;
            f.removedLines = lines.removed;
        }
    }
    const QStringList untracked = nonEmptyPieces(untrackedListing.get());
    files += inParallel<FileDigest>(untracked.size(), [&](qsizetype k) { return untrackedEntry(untracked[k], repo, root); });
    return files;
}

ChangeSnapshot SnapshotService::capture(const ProjectID &projectID, const QString &repo, const QString &baseline,
                                        ReviewBoundaryState boundary) const
{
    if (boundary == ReviewBoundaryState::WriterActive)
        throw SnapshotError(SnapshotError::Kind::WriterActiveMustStopFirst);
    const Environment probed = probedEnvironment(
            repo, baseline.isEmpty() ? QStringList{ QStringLiteral("rev-parse"), QStringLiteral("HEAD") } : firstListing(baseline));
    const QString base = baseline.isEmpty() ? baselineCommit(repo, probed) : baseline;
    QList<FileDigest> files = candidateFiles(repo, base, Counting::WithLines, probed);
    const Clock &time = clock ? *clock : Clock::system();
    return ChangeSnapshot::make(Uuid::create(), projectID, base, std::move(files), ReviewBoundaryState::Stable, time.now());
}

bool SnapshotService::liveMatches(const ChangeSnapshot &snapshot, const QString &repo) const
{
    const Environment probed = probedEnvironment(repo, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") });
    if (baselineCommit(repo, probed) != snapshot.baselineCommit)
        return false;
    // Line counts take no part in the comparison, and counting them means
    // diffing every changed file.
    QList<FileDigest> live = candidateFiles(repo, snapshot.baselineCommit, Counting::WithoutLines, probed);
    QList<FileDigest> stored = snapshot.files;
    ChangeSnapshot::sortByPath(live);
    ChangeSnapshot::sortByPath(stored);
    if (live.size() != stored.size())
        return false;
    for (qsizetype i = 0; i < live.size(); ++i) {
        const FileDigest &a = live[i];
        const FileDigest &b = stored[i];
        if (a.path != b.path || a.digest != b.digest || a.kind != b.kind || a.executable != b.executable)
            return false;
    }
    return true;
}

QString SnapshotService::statusFingerprint(const QString &repo) const
{
    return sha256Hex(runGitData(repo, { QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                                        QStringLiteral("--untracked-files=all") },
                                defaultOutputCap));
}

} // namespace corvel
