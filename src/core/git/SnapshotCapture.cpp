// The capture side of SnapshotService: baseline, changed-file listings,
// per-file digests and snapshots.

#include "core/git/SnapshotService.h"

#include "core/git/WorkingTreeProbes.h"
#include "core/util/Clock.h"

#include <QtCore/QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <optional>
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

// From a project folder below the work tree's top, git's diff would name
// paths from the top and take in the whole tree; "--relative" has it name
// them from the project folder and keep to what lies beneath it, as ls-files
// and ls-tree do by themselves.
const QStringList kDiffPrefix{ QStringLiteral("diff"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"),
                               QStringLiteral("--relative") };

// A file of git's: a regular file, executable or not.
bool regularMode(const QString &mode)
{
    return mode == QLatin1String("100644") || mode == QLatin1String("100755");
}

const QString kNoMode = QStringLiteral("000000");
// A commit inside the tree: a submodule.
const QString kGitlinkMode = QStringLiteral("160000");

// The bytes of a file git looks at to tell text from binary.
constexpr qsizetype kGitBinaryProbeBytes = 8000;

bool looksBinary(QByteArrayView bytes)
{
    // An empty view may hold no pointer at all, which memchr must not get.
    if (bytes.isEmpty())
        return false;
    return std::memchr(bytes.data(), 0, size_t(std::min(bytes.size(), kGitBinaryProbeBytes))) != nullptr;
}

// git's line records: each ends with its line feed, the last one may lack it.
std::vector<QByteArrayView> lineRecords(QByteArrayView text)
{
    std::vector<QByteArrayView> records;
    qsizetype start = 0;
    while (start < text.size()) {
        const auto *feed = static_cast<const char *>(std::memchr(text.data() + start, '\n', size_t(text.size() - start)));
        const qsizetype end = feed ? qsizetype(feed - text.data()) + 1 : text.size();
        records.push_back(text.sliced(start, end - start));
        start = end;
    }
    return records;
}

// The lines git's diff counts as added and removed between two texts, where
// they can be told without diffing: binary texts count none, and where the
// lines left after git sets aside what both share at the start and at the end
// lie on one side only, they are all added or all removed, whatever the diff
// algorithm. Absent where lines are left on both sides.
std::optional<SnapshotService::LineCounts> oneSidedLineCounts(QByteArrayView before, QByteArrayView after)
{
    if (looksBinary(before) || looksBinary(after))
        return SnapshotService::LineCounts{};
    // git first drops a common tail in blocks of 1024 bytes, keeping back the
    // part up to the first line feed in it, so that only whole lines go.
    {
        constexpr qsizetype kBlock = 1024;
        qsizetype trimmed = 0;
        qsizetype recovered = 0;
        const char *a = before.data() + before.size();
        const char *b = after.data() + after.size();
        const qsizetype smaller = std::min(before.size(), after.size());
        while (kBlock + trimmed <= smaller && std::memcmp(a - kBlock, b - kBlock, kBlock) == 0) {
            trimmed += kBlock;
            a -= kBlock;
            b -= kBlock;
        }
        while (recovered < trimmed)
            if (a[recovered++] == '\n')
                break;
        before.chop(trimmed - recovered);
        after.chop(trimmed - recovered);
    }
    const std::vector<QByteArrayView> a = lineRecords(before);
    const std::vector<QByteArrayView> b = lineRecords(after);
    const size_t shorter = std::min(a.size(), b.size());
    size_t head = 0;
    while (head < shorter && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < shorter - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const auto removed = qint64(a.size() - head - tail);
    const auto added = qint64(b.size() - head - tail);
    if (removed != 0 && added != 0)
        return std::nullopt;
    return SnapshotService::LineCounts{ added, removed };
}

} // namespace

// One change of a "--raw -z" listing: its status and (new) path, a rename or
// copy (pair) also the path it came from, and the modes and the baseline
// object of the file.
struct SnapshotService::RawChange
{
    QString status;
    QString path;
    bool pair = false;
    QString oldPath;
    QString oldMode;
    QString newMode;
    QByteArray oldObject;

    // A change whose lines may be counted without git's diff: a regular file
    // modified, added or deleted.
    bool countable() const
    {
        if (status == QLatin1String("M"))
            return regularMode(oldMode) && regularMode(newMode);
        if (status == QLatin1String("A"))
            return oldMode == kNoMode && regularMode(newMode);
        if (status == QLatin1String("D"))
            return regularMode(oldMode) && newMode == kNoMode;
        return false;
    }
};

QList<SnapshotService::RawChange> SnapshotService::rawChanges(const QString &output)
{
    const QStringList pieces = output.split(kNul);
    QList<RawChange> changes;
    qsizetype i = 0;
    while (i < pieces.size()) {
        const QString &head = pieces[i];
        const QStringList fields = head.mid(1).split(QLatin1Char(' '));
        if (!head.startsWith(QLatin1Char(':')) || fields.size() < 5 || fields[4].isEmpty()) {
            ++i;
            continue;
        }
        const QString &status = fields[4];
        const bool twoPaths = status.startsWith(QLatin1Char('R')) || status.startsWith(QLatin1Char('C'));
        const qsizetype pathIndex = twoPaths ? i + 2 : i + 1;
        if (pathIndex >= pieces.size())
            break;
        changes.append({ status, pieces[pathIndex], twoPaths, twoPaths ? pieces[i + 1] : QString(), fields[0], fields[1],
                         fields[2].toLatin1() });
        i = pathIndex + 1;
    }
    return changes;
}

QString SnapshotService::baselineCommit(const QString &repo) const
{
    const QStringList argv{ QStringLiteral("rev-parse"), QStringLiteral("HEAD") };
    return baselineCommit(repo, probedEnvironment(repo, argv));
}

QString SnapshotService::baselineCommit(const QString &repo, const Environment &probed) const
{
    std::optional<ServiceError> headUnread;
    try {
        return runProbedText(repo, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") }, probed).trimmed();
    } catch (const ServiceError &e) {
        if (e.kind() != ServiceError::Kind::GitFailed)
            throw;
        headUnread = e;
    }
    // git refuses a repository another user owns until the user's own
    // configuration names it safe. It is a repository all the same: "not a
    // git repository" would send the user looking for one, where git's own
    // words say what to add.
    const QString &said = headUnread->stderrText();
    if (said.contains(QLatin1String("dubious ownership")) || said.contains(QLatin1String("unsafe repository")))
        throw *headUnread;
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

QHash<QString, QString> SnapshotService::pairedSources(const QString &repo, const QString &baseline) const
{
    QHash<QString, QString> sources;
    if (baseline == emptyTreeHash)
        return sources;
    const QString listing = runGit(repo, kDiffPrefix + QStringList{ QStringLiteral("--name-status"),
                                                                    QStringLiteral("-z"), baseline,
                                                                    QStringLiteral("--") });
    for (const NameStatusEntry &entry : nameStatusEntries(listing))
        if (entry.pair)
            sources.insert(entry.path, entry.oldPath);
    return sources;
}

QSet<QString> SnapshotService::committedChangedPaths(const QString &from, const QString &to, const QString &repo) const
{
    if (from == to)
        return {};
    const QString listing = runGit(repo, kDiffPrefix + QStringList{ QStringLiteral("--name-status"),
                                                                    QStringLiteral("-z"), from, to,
                                                                    QStringLiteral("--") });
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
    return kDiffPrefix + QStringList{ QStringLiteral("--numstat"), QStringLiteral("-z"), baseline, QStringLiteral("--") };
}

QStringList rawListingArguments(const QString &baseline)
{
    return kDiffPrefix
           + QStringList{ QStringLiteral("--raw"), QStringLiteral("--no-abbrev"), QStringLiteral("-z"), baseline, QStringLiteral("--") };
}

// The listing a capture against the baseline reports first when it fails.
QStringList firstListing(const QString &baseline)
{
    if (baseline == SnapshotService::emptyTreeHash)
        return { QStringLiteral("ls-files"), QStringLiteral("-z") };
    return rawListingArguments(baseline);
}

} // namespace

QStringList SnapshotService::changedPaths(const QString &repo) const
{
    QStringList paths;
    for (const ChangedPath &entry : changedEntries(repo))
        paths.append(entry.path);
    return paths;
}

QList<SnapshotService::ChangedPath> SnapshotService::changedEntries(const QString &repo) const
{
    const Environment probed = probedEnvironment(repo, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") });
    const QString baseline = baselineCommit(repo, probed);
    QList<ChangedPath> entries;
    if (baseline == emptyTreeHash) {
        // "<mode> <object> <stage>" TAB path; a conflict lists its path once per stage.
        const QString listing = runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("--stage"), QStringLiteral("-z") }, probed);
        for (const QString &record : nonEmptyPieces(listing)) {
            const qsizetype tab = record.indexOf(QLatin1Char('\t'));
            if (tab > 0)
                entries.append({ record.mid(tab + 1), record.startsWith(kGitlinkMode + QLatin1Char(' ')) });
        }
    } else {
        for (const RawChange &change : rawChanges(runProbedText(repo, rawListingArguments(baseline), probed))) {
            entries.append({ change.path, change.oldMode == kGitlinkMode || change.newMode == kGitlinkMode });
            // A staged rename ("git mv") is one record; its source is gone
            // from the tree too, and a rewind that is not told so leaves
            // the file missing under its old name.
            if (change.pair && change.status.startsWith(QLatin1Char('R')))
                entries.append({ change.oldPath, change.oldMode == kGitlinkMode });
        }
    }
    const QString untracked = runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("--others"),
                                                    QStringLiteral("--exclude-standard"), QStringLiteral("-z") },
                                            probed);
    for (const QString &listed : nonEmptyPieces(untracked))
        entries.append({ untrackedName(listed), listed.endsWith(QLatin1Char('/')) });
    std::stable_sort(entries.begin(), entries.end(), [](const ChangedPath &a, const ChangedPath &b) { return a.path < b.path; });
    QList<ChangedPath> distinct;
    for (const ChangedPath &entry : std::as_const(entries)) {
        if (!distinct.isEmpty() && distinct.back().path == entry.path)
            distinct.back().repository = distinct.back().repository || entry.repository;
        else
            distinct.append(entry);
    }
    return distinct;
}

QHash<QString, SnapshotService::LineCounts> SnapshotService::numstatCounts(const QString &repo,
                                                                           const QString &baseline) const
{
    return numstatCounts(repo, baseline, probedEnvironment(repo, numstatArguments(baseline)));
}

QHash<QString, SnapshotService::LineCounts> SnapshotService::numstatCounts(const QString &repo, const QString &baseline,
                                                                           const Environment &probed,
                                                                           const QStringList &unhashable) const
{
    QStringList arguments = numstatArguments(baseline);
    for (const QString &path : unhashable)
        arguments.append(QStringLiteral(":(exclude,literal)") + path);
    QHash<QString, LineCounts> counts;
    addNumstat(counts, runProbedText(repo, arguments, probed));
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
        return sha256Hex(runProbed(repo, { QStringLiteral("cat-file"), QStringLiteral("-p"), baselineObject(baseline, path) },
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
                                                            const QString &root, worktree::KnownFolders *folders,
                                                            const QString &baseline, const Environment &probed,
                                                            QByteArray *content, qint64 keepLimit) const
{
    const QString full = joined(repo, path);
    if (worktree::isSymlink(full))
        return { sha256Hex("symlink:" + worktree::readLink(full).value_or("?")), 0, false };
    const auto contained = worktree::containedIn(path, root, folders);
    if (!contained)
        return { sha256Hex("outside-repository:" + path.toUtf8()), 0, false };
    const worktree::FileScan scan = content ? worktree::scanFileKeeping(*contained, keepLimit, content)
                                            : worktree::scanFile(*contained, scanMemo);
    if (scan.readable)
        return { worktree::hexDigest(scan.sha256), scan.lines, scan.executable };
    if (worktree::isNestedRepository(*contained))
        return { nestedRepositoryDigest(*contained), 0, false };
    if (const auto undecoded = worktree::undecodedNameDigest(root, path))
        return { *undecoded, 0, false };
    return { baselineContentDigest(path, repo, baseline, probed), 0, false };
}

FileDigest SnapshotService::untrackedEntry(const QString &listed, const QString &repo, const QString &root,
                                           worktree::KnownFolders *folders) const
{
    const QString path = untrackedName(listed);
    FileDigest f{ path, {}, ChangeKind::Untracked, 0, 0, false };
    const QString full = joined(repo, path);
    if (worktree::isSymlink(full)) {
        f.digest = sha256Hex("symlink:" + worktree::readLink(full).value_or("?"));
        return f;
    }
    const auto contained = worktree::containedIn(path, root, folders);
    if (!contained) {
        f.digest = sha256Hex("outside-repository:" + path.toUtf8());
        return f;
    }
    const worktree::FileScan scan = worktree::scanFile(*contained, scanMemo);
    if (!scan.readable && worktree::isNestedRepository(*contained)) {
        f.digest = nestedRepositoryDigest(*contained);
        return f;
    }
    if (!scan.readable)
        if (const auto undecoded = worktree::undecodedNameDigest(root, path)) {
            f.digest = *undecoded;
            return f;
        }
    f.digest = worktree::hexDigest(scan.sha256);
    f.addedLines = scan.lines;
    f.executable = scan.executable;
    return f;
}

// What lets the lines of changes be counted without git's diff: whether
// the repository's settings leave git's counts to its standard diff, the
// paths that attributes give a say over their diff or their conversion, and
// the baseline content of the changes.
struct SnapshotService::LineCountAids
{
    bool usable = false;
    QSet<QString> attributed;
    QByteArray blobOutput;
    QHash<QByteArray, QByteArrayView> blobs; // views into blobOutput, by object id
};

namespace {

// The baseline content read for counting is bounded, and so is what is kept
// of the working-tree files: past either, git counts.
constexpr qint64 kBlobBudget = 64 << 20;
constexpr qint64 kKeptBudget = 64 << 20;
constexpr qint64 kKeptPerFile = 8 << 20;
// More paths than fit in this many bytes of arguments are all counted by git.
constexpr qsizetype kPathArgumentBudget = 64 << 10;

bool passedOver(const SnapshotService::ServiceError &e)
{
    return e.kind() == SnapshotService::ServiceError::Kind::GitFailed
           || e.kind() == SnapshotService::ServiceError::Kind::OutputTruncated;
}

} // namespace

SnapshotService::LineCountAids SnapshotService::lineCountAids(const QString &repo, const QList<RawChange> &changes,
                                                              const QList<qsizetype> &countable,
                                                              const Environment &probed) const
{
    // A diff algorithm or size limit of the repository's own changes git's counts.
    auto settings = std::async(std::launch::async, [&] {
        const QStringList argv{ QStringLiteral("config"), QStringLiteral("--get-regexp"),
                                QStringLiteral("^(diff\\.algorithm|core\\.bigfilethreshold)$") };
        return spawnGit(repo, argv, GitSandbox::readOnlyArguments(argv), probed, probeOutputCap, { 0, 1 }).isEmpty();
    });
    auto attributes = std::async(std::launch::async, [&] {
        // What decides how git diffs a file or turns its working-tree bytes
        // into content: a filter, an encoding, an ident, a diff driver or -diff.
        const QStringList argv{ QStringLiteral("check-attr"), QStringLiteral("-z"), QStringLiteral("--stdin"),
                                QStringLiteral("diff"), QStringLiteral("filter"), QStringLiteral("ident"),
                                QStringLiteral("working-tree-encoding") };
        QByteArray input;
        for (qsizetype k : countable)
            input += changes[k].path.toUtf8() + '\0';
        const QStringList records = QString::fromUtf8(
                spawnGit(repo, argv, GitSandbox::readOnlyArguments(argv), probed, defaultOutputCap * 8, { 0 }, &input))
                                            .split(kNul);
        QSet<QString> attributed;
        for (qsizetype i = 0; i + 2 < records.size(); i += 3)
            if (records[i + 2] != QLatin1String("unspecified"))
                attributed.insert(records[i]);
        return attributed;
    });
    LineCountAids aids;
    QByteArray request;
    for (qsizetype k : countable)
        if (changes[k].status != QLatin1String("A"))
            request += changes[k].oldObject + '\n';
    std::exception_ptr failure;
    try {
        const QStringList argv{ QStringLiteral("cat-file"), QStringLiteral("--batch") };
        aids.blobOutput = spawnGit(repo, argv, GitSandbox::readOnlyArguments(argv), probed, kBlobBudget, { 0 }, &request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Each answer is "<id> blob <size>", a line feed, the bytes and a line feed;
    // an object that cannot be read is answered by one line.
    const QByteArray &output = aids.blobOutput;
    for (qsizetype at = 0; at < output.size();) {
        const qsizetype feed = output.indexOf('\n', at);
        if (feed < 0)
            break;
        const QList<QByteArray> header = output.sliced(at, feed - at).split(' ');
        at = feed + 1;
        if (header.size() != 3 || header[1] != "blob")
            continue;
        bool ok = false;
        const qsizetype size = header[2].toLongLong(&ok);
        if (!ok || size < 0 || size > output.size() - at)
            break;
        aids.blobs.insert(header[0], QByteArrayView(output).sliced(at, size));
        at += size + 1;
    }
    bool usable = true;
    try {
        usable = settings.get();
    } catch (const ServiceError &e) {
        if (!passedOver(e))
            throw;
        usable = false;
    }
    try {
        aids.attributed = attributes.get();
    } catch (const ServiceError &e) {
        if (!passedOver(e))
            throw;
        usable = false;
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ServiceError &e) {
            if (!passedOver(e))
                throw;
            usable = false;
        }
    }
    aids.usable = usable;
    return aids;
}

QList<FileDigest> SnapshotService::trackedChanges(const QString &rawListing, const QString &repo, const QString &root,
                                                  worktree::KnownFolders *folders, const QString &baseline,
                                                  const Environment &probed, QHash<QString, LineCounts> *counts) const
{
    const QList<RawChange> changes = rawChanges(rawListing);
    QList<FileDigest> files;
    for (const RawChange &change : changes)
        files.append(FileDigest{ change.path, {}, kindOfStatus(change.status), 0, 0, false });
    // git lists a tracked file that a pipe, socket or device replaced as
    // modified, and fails any diff that names it ("unsupported file type"):
    // it has no lines to count, and the other files' counts are taken
    // without it.
    QStringList unhashable;
    for (const RawChange &change : changes)
        if (change.status != QLatin1String("D") && worktree::isSpecialFile(worktree::join(repo, change.path)))
            unhashable.append(change.path);
    const auto fill = [&](const QList<TrackedProbe> &probes) {
        for (qsizetype k = 0; k < files.size(); ++k) {
            files[k].digest = probes[k].digest;
            files[k].executable = probes[k].executable;
        }
    };
    const auto readAll = [&] {
        // Each file is read once, by one of a few workers; the order stays git's.
        return inParallel<TrackedProbe>(files.size(), [&](qsizetype k) {
            return probeTracked(files[k].path, repo, root, folders, baseline, probed);
        });
    };
    QList<qsizetype> countable;
    bool allCountable = counts != nullptr;
    for (qsizetype k = 0; k < changes.size() && allCountable; ++k) {
        if (changes[k].countable())
            countable.append(k);
        else
            allCountable = false;
    }
    if (!counts || !allCountable || countable.isEmpty()) {
        // One git diffs every changed file for the counts while the files are read.
        auto table = std::async(counts ? std::launch::async : std::launch::deferred, [&] {
            return counts ? numstatCounts(repo, baseline, probed, unhashable) : QHash<QString, LineCounts>{};
        });
        std::exception_ptr readFailure;
        try {
            fill(readAll());
        } catch (...) {
            readFailure = std::current_exception();
        }
        if (counts)
            *counts = table.get();
        if (readFailure)
            std::rethrow_exception(readFailure);
        return files;
    }

    // Diffing every file costs git far more than reading it: git maps each
    // working-tree file it diffs into memory. Where the counts follow from
    // the bytes alone, they are taken from the bytes the capture reads anyway
    // and the baseline content of the changes, which git hands over at once.
    auto aidsTask = std::async(std::launch::async, [&] { return lineCountAids(repo, changes, countable, probed); });
    QList<QByteArray> contents(files.size());
    // Each worker fills its own entries; the list itself is not touched meanwhile.
    QByteArray *const kept = contents.data();
    std::atomic<qint64> keptBudget = kKeptBudget;
    std::exception_ptr readFailure;
    try {
        fill(inParallel<TrackedProbe>(files.size(), [&](qsizetype k) {
            if (changes[k].status == QLatin1String("D"))
                return probeTracked(files[k].path, repo, root, folders, baseline, probed);
            const qint64 limit = std::min(kKeptPerFile, keptBudget.load());
            TrackedProbe probe = probeTracked(files[k].path, repo, root, folders, baseline, probed, &kept[k], limit);
            keptBudget -= kept[k].size();
            return probe;
        }));
    } catch (...) {
        readFailure = std::current_exception();
    }
    const LineCountAids aids = aidsTask.get();
    if (readFailure)
        std::rethrow_exception(readFailure);

    QStringList leftToGit;
    bool gitCountsAll = !aids.usable;
    for (qsizetype k : countable) {
        if (gitCountsAll)
            break;
        const RawChange &change = changes[k];
        std::optional<LineCounts> lines;
        const bool added = change.status == QLatin1String("A");
        const bool deleted = change.status == QLatin1String("D");
        const auto blob = aids.blobs.constFind(change.oldObject);
        // git turns working-tree bytes into content by dropping carriage
        // returns where its settings say so; without any there is nothing to turn.
        const bool workingTreeAsIs = deleted
                                     || (!contents[k].isNull()
                                         && !std::memchr(contents[k].constData(), '\r', size_t(contents[k].size())));
        if (!aids.attributed.contains(change.path) && workingTreeAsIs && (added || blob != aids.blobs.cend()))
            lines = oneSidedLineCounts(added ? QByteArrayView() : *blob, deleted ? QByteArrayView() : QByteArrayView(contents[k]));
        if (lines)
            counts->insert(change.path, *lines);
        else if (unhashable.contains(change.path))
            continue;
        else if (change.path.contains(QChar::ReplacementCharacter))
            // A name that is not UTF-8 cannot be handed back to git as it is.
            gitCountsAll = true;
        else if (change.status == QLatin1String("M"))
            // A modified file is one whatever else git is shown: no rename can take it.
            leftToGit.append(change.path);
        else
            // An added or deleted file might be paired as a rename among fewer paths.
            gitCountsAll = true;
    }
    qsizetype argumentBytes = 0;
    for (const QString &path : leftToGit)
        argumentBytes += path.size() + 1;
    if (gitCountsAll || argumentBytes > kPathArgumentBudget) {
        *counts = numstatCounts(repo, baseline, probed, unhashable);
    } else if (!leftToGit.isEmpty()) {
        addNumstat(*counts, runProbedText(repo, numstatArguments(baseline) + leftToGit,
                                          probed, { { QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1") } }));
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
    // Many files lie in few folders: each folder is resolved once in this pass.
    worktree::KnownFolders folders;
    // The untracked files are listed while the tracked changes are taken; the
    // result is the same as one after the other, and a failure is reported as
    // the first of them in that order (tracked changes with their files and
    // line counts, untracked files).
    auto untrackedListing = std::async(std::launch::async, [&] {
        return runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("--others"),
                                     QStringLiteral("--exclude-standard"), QStringLiteral("-z") },
                             probed);
    });
    const bool counted = counting == Counting::WithLines && baseline != emptyTreeHash;
    QList<FileDigest> files;
    QHash<QString, LineCounts> table;
    try {
        if (baseline == emptyTreeHash) {
            QStringList paths = nonEmptyPieces(runProbedText(repo, { QStringLiteral("ls-files"), QStringLiteral("-z") }, probed));
            // A conflict lists its path once per side.
            paths.removeDuplicates();
            const QList<TrackedProbe> probes = inParallel<TrackedProbe>(paths.size(), [&](qsizetype k) {
                return probeTracked(paths[k], repo, root, &folders, baseline, probed);
            });
            for (qsizetype k = 0; k < paths.size(); ++k)
                files.append(FileDigest{ paths[k], probes[k].digest, ChangeKind::Added, probes[k].lines, 0, probes[k].executable });
        } else {
            const QString listing = runProbedText(repo, rawListingArguments(baseline), probed);
            files = trackedChanges(listing, repo, root, &folders, baseline, probed, counted ? &table : nullptr);
        }
    } catch (...) {
        untrackedListing.wait();
        throw;
    }
    if (counted) {
        for (FileDigest &f : files) {
            const LineCounts lines = table.value(f.path);
            f.addedLines = lines.added;
            f.removedLines = lines.removed;
        }
    }
    const QStringList untracked = nonEmptyPieces(untrackedListing.get());
    files += inParallel<FileDigest>(untracked.size(),
                                    [&](qsizetype k) { return untrackedEntry(untracked[k], repo, root, &folders); });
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
    // Only what lies beneath the project folder: a neighbour's work elsewhere
    // in the repository does not move this project's tree.
    return sha256Hex(runGitData(repo, { QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                                        QStringLiteral("--untracked-files=all"), QStringLiteral("--"), QStringLiteral(".") },
                                defaultOutputCap));
}

QString SnapshotService::baselineObject(const QString &baseline, const QString &path)
{
    return baseline + QStringLiteral(":./") + path;
}

} // namespace corvel
