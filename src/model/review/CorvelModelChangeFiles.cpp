// The access to a snapshot's changed files: where one lies, whether it may
// be previewed or opened, and which ones the review shows only in part.

#include "model/CorvelModel.h"

#include "core/git/CancelledError.h"
#include "core/git/SnapshotService.h"
#include "core/process/BlockingPool.h"
#include "core/review/VudavDiff.h"
#include "core/review/VudavPartialDisplayScan.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

namespace corvel {

std::optional<QString> CorvelModel::changeFilePath(const QString &path) const
{
    const auto project = selected();
    if (!project || path.trimmed().isEmpty())
        return std::nullopt;
    if (!FileOpener::resolveInside(project->canonicalRoot, path))
        return std::nullopt;
    return project->canonicalRoot + QLatin1Char('/') + path;
}

std::optional<QString> CorvelModel::changeFilePreviewPath(const QString &path) const
{
    const auto project = selected();
    if (!project || !changeFilePath(path))
        return std::nullopt;
    const auto resolved = FileOpener::resolveInside(project->canonicalRoot, path);
    if (!resolved || !QFileInfo::exists(*resolved))
        return std::nullopt;
    return resolved;
}

FileOpener::Verdict CorvelModel::changeFileOpenVerdict(const QString &path) const
{
    const auto project = selected();
    if (!project)
        return { FileOpener::Verdict::Kind::NotOnDisk, {}, {} };
    return FileOpener::verdict(project->canonicalRoot, path);
}

FileOpener::Verdict CorvelModel::openChangeFile(const QString &path, const std::function<bool(const QString &)> &open) const
{
    FileOpener::Verdict verdict = changeFileOpenVerdict(path);
    if (verdict.kind == FileOpener::Verdict::Kind::Allowed && !open(verdict.path))
        return { FileOpener::Verdict::Kind::Refused, {}, QStringLiteral("This computer could not open the file in an app") };
    return verdict;
}

QCoro::Task<QStringList> CorvelModel::partiallyShownChangeFiles(ChangeSnapshot snapshot, std::optional<TaskHandle> owner)
{
    if (const auto cached = m_partialChangeFiles.constFind(snapshot.id); cached != m_partialChangeFiles.constEnd())
        co_return *cached;
    QString root;
    for (const ProjectRecord &project : m_projects) {
        if (project.id == snapshot.projectID)
            root = project.canonicalRoot;
    }
    if (root.isEmpty())
        co_return QStringList();

    QStringList paths;
    for (const FileDigest &file : snapshot.files)
        paths.append(file.path);
    // Each file's diff is produced exactly as the review shows it, with the
    // same cap, so the scan and the screen agree on what was seen.
    QFuture<QStringList> scanning = runBlockingTask([paths, root, baseline = snapshot.baselineCommit, owner] {
        SnapshotService git;
        git.timeoutSeconds = 30;
        std::optional<QSet<QString>> known;
        QHash<QString, QString> sources;
        try {
            known = git.pathsKnownToGit(root, baseline);
            sources = git.pairedSources(root, baseline);
        } catch (...) {
            // Each file asks git itself.
            known.reset();
        }
        return VudavPartialDisplayScan::scan(paths, VudavPartialDisplayScan::defaultWidth, [&](const QString &path) {
            // A cancelled scan ends at the next file instead of running
            // every diff of a snapshot nobody reviews any more.
            if (owner && owner->isCancelled())
                throw CancelledError();
            return known ? git.diff(path, root, baseline, diffMaxBytes, *known, sources)
                         : git.diff(path, root, baseline, diffMaxBytes);
        });
    });
    QPointer<CorvelModel> self(this);
    const QStringList partial = co_await scanning;
    if (self && !(owner && owner->isCancelled())) {
        // One snapshot's answer at a time: the one under review.
        self->m_partialChangeFiles.clear();
        self->m_partialChangeFiles.insert(snapshot.id, partial);
    }
    co_return partial;
}

} // namespace corvel

namespace corvel {

std::optional<AttentionItem> CorvelModel::nextAttention(const std::optional<Uuid> &after) const
{
    const QList<AttentionItem> items = needsAttentionItems();
    if (items.isEmpty())
        return std::nullopt;
    if (after)
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].id == *after)
                return items[(i + 1) % items.size()];
    return items.first();
}

std::optional<Uuid> CorvelModel::adjacentChatID(int step) const
{
    // Read through the observed fields: the menus' enabled states follow them.
    const auto project = selectedID();
    const auto active = activeChatID();
    if (!project || !active)
        return std::nullopt;
    return adjacentChatID(*active, step);
}

std::optional<Uuid> CorvelModel::adjacentChatID(const Uuid &from, int step) const
{
    const auto project = selectedID();
    if (!project)
        return std::nullopt;
    const QList<ChatThread> threads = sidebarThreads().value(*project);
    for (qsizetype p = 0; p < threads.size(); ++p)
        if (threads[p].id == from) {
            const qsizetype t = p + step;
            if (t < 0 || t >= threads.size())
                return std::nullopt;
            return threads[t].id;
        }
    return std::nullopt;
}

QString CorvelModel::messageCopyBlock(const ChatMessage &message)
{
    return (message.role == ChatMessage::Role::User ? QStringLiteral("You") : QStringLiteral("Corvel"))
            + QStringLiteral(":\n") + message.text.toString();
}

} // namespace corvel
