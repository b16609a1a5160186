// The reading side of SnapshotService: baseline entries and blobs, and the
// bounded diff of one file.

#include "core/git/SnapshotService.h"

#include "core/git/CancelledError.h"
#include "core/git/WorkingTreeProbes.h"
#include "core/util/Text.h"
#include "core/util/Utf8.h"

#include <QtCore/QFile>

#include <sys/stat.h>

namespace corvel {

namespace {

using ServiceError = SnapshotService::ServiceError;

// A repository path handed to git is a name, never a pattern: a file called
// "*.txt" must not select every text file, nor ":(exclude)x" anything else.
const SnapshotService::Environment kLiteralPaths{ { QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1") } };

constexpr qint64 kDiffBinaryProbeBytes = 8000;

std::optional<qint64> signedDecimal(const QString &text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < QLatin1Char('0') || text[k] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

// Whether git's diff of one path shows a file the baseline lacks.
bool showsNewFile(const QByteArray &diff)
{
    qsizetype start = 0;
    while (start < diff.size()) {
        qsizetype end = diff.indexOf('\n', start);
        if (end < 0)
            end = diff.size();
        const QByteArrayView line = QByteArrayView(diff).sliced(start, end - start);
        if (line.startsWith("new file mode "))
            return true;
        // The header ends where the content begins.
        if (line.startsWith("@@") || line.startsWith("--- ") || line.startsWith("Binary files "))
            return false;
        start = end + 1;
    }
    return false;
}

} // namespace

QHash<QString, SnapshotService::BaselineEntry> SnapshotService::baselineEntries(const QString &repo,
                                                                                const QString &baseline,
                                                                                const QStringList &paths) const
{
    QHash<QString, BaselineEntry> entries;
    if (paths.isEmpty())
        return entries;
    const QString listing = runGit(repo, QStringList{ QStringLiteral("ls-tree"), QStringLiteral("-z"), baseline,
                                                      QStringLiteral("--") } + paths,
                                   kLiteralPaths);
    for (const QString &record : listing.split(QChar(0), Qt::SkipEmptyParts)) {
        const qsizetype tab = record.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue;
        const QString path = record.mid(tab + 1);
        const QStringList fields = record.left(tab).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 3)
            continue;
        const QString &mode = fields[0];
        const QString &type = fields[1];
        if (type == QLatin1String("commit")) {
            entries.insert(path, BaselineEntry::submodule());
        } else if (type == QLatin1String("blob")) {
            if (mode == QLatin1String("120000")) {
                // The blob is the target itself, blanks at its ends included.
                const QString target = runGit(repo, { QStringLiteral("cat-file"), QStringLiteral("-p"), baselineObject(baseline, path) });
                entries.insert(path, BaselineEntry::link(target));
            } else {
                entries.insert(path, BaselineEntry::file(mode == QLatin1String("100755")));
            }
        }
    }
    for (const QString &path : paths)
        if (!entries.contains(path))
            entries.insert(path, BaselineEntry::absent());
    return entries;
}

QByteArray SnapshotService::baselineBlob(const QString &repo, const QString &baseline, const QString &path,
                                         qint64 maxBytes) const
{
    const QString object = baselineObject(baseline, path);
    const qint64 size = signedDecimal(runGit(repo, { QStringLiteral("cat-file"), QStringLiteral("-s"), object }).trimmed())
                                .value_or(0);
    if (maxBytes < size)
        throw ServiceError::outputTruncated(QStringLiteral("cat-file"), size, {});
    // The content as a checkout writes it: git stores text with LF line ends
    // where the attributes ask for CRLF in the working tree, and a filter's
    // blob is what the filter keeps, not the file. The bytes written may
    // outgrow the blob; the limit holds for them too.
    return runGitData(repo, { QStringLiteral("cat-file"), QStringLiteral("--filters"), object }, maxBytes);
}

QSet<QString> SnapshotService::pathsKnownToGit(const QString &repo, const QString &baseline) const
{
    QSet<QString> known;
    const auto add = [&known](const QByteArray &listing) {
        for (const QByteArray &entry : listing.split('\0')) {
            if (entry.isEmpty())
                continue;
            const QString path = QString::fromUtf8(entry);
            known.insert(path);
            known.insert(text::nfc(path));
        }
    };
    // Both list what lies below the working directory, named from there, as
    // `diff --relative` names its files.
    add(runGitData(repo, { QStringLiteral("ls-files"), QStringLiteral("-z") }, defaultOutputCap * 8));
    if (baseline != emptyTreeHash)
        add(runGitData(repo, { QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"), QStringLiteral("--name-only"), baseline },
                       defaultOutputCap * 8));
    return known;
}

QString SnapshotService::diff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes,
                              const QSet<QString> &knownToGit) const
{
    // Neither in the index nor in the baseline: git's diff against the
    // baseline is empty and the path untracked, so diff() shows the file.
    if (!knownToGit.contains(path))
        return addedFileText(path, repo, std::max<qint64>(maxBytes, 0));
    return diff(path, repo, baseline, maxBytes);
}

QString SnapshotService::diff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes,
                              const QSet<QString> &knownToGit, const QHash<QString, QString> &sources) const
{
    if (!knownToGit.contains(path))
        return addedFileText(path, repo, std::max<qint64>(maxBytes, 0));
    return gitDiff(path, repo, baseline, maxBytes, &sources);
}

bool SnapshotService::isTracked(const QStringList &names, const QString &repo) const
{
    try {
        runGitData(repo, QStringList{ QStringLiteral("ls-files"), QStringLiteral("--error-unmatch"), QStringLiteral("--") } + names,
                   defaultOutputCap, kLiteralPaths);
        return true;
    } catch (const ServiceError &) {
        return false;
    }
}

QStringList SnapshotService::namesAsGitHasThem(const QString &path, const QString &repo, const QString &baseline) const
{
    if (!path.contains(QChar::ReplacementCharacter))
        return { path };
    QStringList names;
    const auto add = [&](const QByteArray &listing) {
        for (const QByteArray &entry : listing.split('\0')) {
            if (entry.isEmpty() || QString::fromUtf8(entry) != path)
                continue;
            const QString name = utf8::keepingBytes(entry);
            if (!names.contains(name))
                names.append(name);
        }
    };
    add(runGitData(repo, { QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--cached"), QStringLiteral("--others"),
                           QStringLiteral("--exclude-standard") },
                   defaultOutputCap * 8));
    if (baseline != emptyTreeHash)
        add(runGitData(repo, { QStringLiteral("ls-tree"), QStringLiteral("-r"), QStringLiteral("-z"), QStringLiteral("--name-only"), baseline },
                       defaultOutputCap * 8));
    return names.isEmpty() ? QStringList{ path } : names;
}

QString SnapshotService::addedFileText(const QString &path, const QString &repo, qint64 maxBytes) const
{
    const QString full = joined(repo, path);
    // Only what is shown, and the bytes the binary test needs, are kept.
    const qint64 limit = std::max(maxBytes, kDiffBinaryProbeBytes);
    std::optional<worktree::FileHead> head;
    QList<QByteArray> undecoded;
    struct stat st;
    if (path.contains(QChar::ReplacementCharacter) && ::lstat(QFile::encodeName(full).constData(), &st) != 0)
        if (const std::optional<QString> root = worktree::resolvePath(repo))
            undecoded = worktree::undecodedEntries(*root, path);
    if (undecoded.size() == 1) {
        // The file itself, found under the bytes of its name on a way without links.
        if (const std::optional<QByteArray> target = worktree::readLinkWithoutFollowing(undecoded.first()))
            return QStringLiteral("Symbolic link -> ") + QString::fromUtf8(*target);
        head = worktree::readHeadWithoutFollowing(undecoded.first(), limit);
    } else {
        if (worktree::isSymlink(full))
            return QStringLiteral("Symbolic link -> ") + QString::fromUtf8(worktree::readLink(full).value_or("?"));
        const auto contained = containedURL(path, repo);
        if (!contained)
            return QStringLiteral("(refused: path escapes the repository)");
        head = worktree::readHead(*contained, limit);
    }
    if (!head)
        return QStringLiteral("(no diff available)");
    if (head->bytes.left(kDiffBinaryProbeBytes).contains('\0'))
        return QStringLiteral("(binary file \u2014 content omitted)");
    const QByteArray shown = head->bytes.left(maxBytes);
    if (shown.isEmpty())
        return QString();
    const QString text = QString::fromUtf8(head->size > maxBytes ? utf8::wholeCharacters(shown) : QByteArrayView(shown));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.prepend(QLatin1Char('+'));
    QString out = lines.join(QLatin1Char('\n'));
    // Both truncation lines state the bytes past the cap, not the whole size.
    if (head->size > maxBytes)
        out += QStringLiteral("\n\u2026(content truncated: %1 bytes over the %2-byte cap)").arg(head->size - maxBytes).arg(maxBytes);
    return out;
}

QString SnapshotService::diff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes) const
{
    return gitDiff(path, repo, baseline, maxBytes, nullptr);
}

QString SnapshotService::gitDiff(const QString &path, const QString &repo, const QString &baseline, qint64 maxBytes,
                                 const QHash<QString, QString> *knownSources) const
{
    if (maxBytes < 0)
        maxBytes = 0;
    if (baseline == emptyTreeHash)
        return addedFileText(path, repo, maxBytes);
    // "--relative": the diff's own headers name the file as the project does.
    const QStringList command{ QStringLiteral("diff"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-textconv"),
                               QStringLiteral("--relative"), baseline };
    struct Output
    {
        QByteArray bytes;
        std::optional<qint64> total; // set when the diff passed the cap
    };
    const auto run = [&](const QStringList &options, const QStringList &paths) {
        try {
            return Output{ runGitData(repo, command + options + QStringList{ QStringLiteral("--") } + paths, maxBytes,
                                      kLiteralPaths),
                           std::nullopt };
        } catch (const ServiceError &e) {
            if (e.kind() != ServiceError::Kind::OutputTruncated)
                throw;
            return Output{ e.prefix(), e.bytes() };
        }
    };
    const QStringList names = namesAsGitHasThem(path, repo, baseline);
    Output output = run({}, names);
    // Alone, a renamed or copied file has nothing to be paired with and reads
    // as new, every line added, while the review counts only the lines the
    // rename changed: named beside its source, git shows the rename itself.
    if (showsNewFile(output.bytes)) {
        QString source;
        if (knownSources) {
            source = knownSources->value(path);
        } else {
            try {
                source = pairedSources(repo, baseline).value(path);
            } catch (const ServiceError &) {
                // Shown as the new file git takes it for on its own.
            }
        }
        if (!source.isEmpty()) {
            Output paired = run({ QStringLiteral("--diff-filter=RC") }, namesAsGitHasThem(source, repo, baseline) + names);
            if (!paired.bytes.isEmpty() || paired.total)
                output = std::move(paired);
        }
    }
    if (output.total)
        return QString::fromUtf8(utf8::wholeCharacters(output.bytes))
               + QStringLiteral("\n\u2026(diff truncated: %1 bytes over the %2-byte cap)").arg(*output.total - maxBytes).arg(maxBytes);
    if (!output.bytes.isEmpty())
        return QString::fromUtf8(output.bytes);
    if (isTracked(names, repo))
        return QString();
    return addedFileText(path, repo, maxBytes);
}

} // namespace corvel
