#include "core/git/WorktreeService.h"

#include "core/git/WorkingTreeProbes.h"
#include "core/util/Files.h"
#include "core/util/Text.h"
#include "core/util/Uuid.h"

#include <QtCore/QDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace corvel {

WorktreeError WorktreeError::invalidSlug(const QString &name)
{
    return WorktreeError(Kind::InvalidSlug,
                         QStringLiteral("invalid worktree name \u201c") + name
                                 + QStringLiteral("\u201d \u2014 1\u201364 lowercase letters, digits, dashes"),
                         name);
}

WorktreeError WorktreeError::branchExists(const QString &branch)
{
    return WorktreeError(Kind::BranchExists,
                         QStringLiteral("branch ") + branch + QStringLiteral(" already exists \u2014 remove the old worktree first"),
                         branch);
}

WorktreeError WorktreeError::unknownWorktree(const QString &path)
{
    return WorktreeError(Kind::UnknownWorktree,
                         QStringLiteral("unknown worktree ") + path + QStringLiteral(" \u2014 refresh the list"), path);
}

WorktreeError WorktreeError::taskBound(const QString &path)
{
    return WorktreeError(Kind::TaskBound,
                         QStringLiteral("a task is bound to ") + path
                                 + QStringLiteral(" \u2014 remove that task's project from Corvel first"),
                         path);
}

WorktreeError WorktreeError::branchChanged(const QString &expected, const QString &actual)
{
    return WorktreeError(Kind::BranchChanged,
                         QStringLiteral("worktree branch changed from ") + expected + QStringLiteral(" to ") + actual
                                 + QStringLiteral(" \u2014 switch back before retrying this PR"),
                         expected, actual);
}

WorktreeError WorktreeError::noStoreDirectory()
{
    return WorktreeError(Kind::NoStoreDirectory, QStringLiteral("no store directory \u2014 worktrees cannot persist"));
}

WorktreeError WorktreeError::emptyTitle()
{
    return WorktreeError(Kind::EmptyTitle, QStringLiteral("PR title is empty"));
}

WorktreeError WorktreeError::invalidBase(const QString &base)
{
    return WorktreeError(Kind::InvalidBase,
                         QStringLiteral("invalid base “") + base + QStringLiteral("” — a branch, tag or commit never begins with “-”"),
                         base);
}

WorktreeError WorktreeError::unknownBase(const QString &base)
{
    // The current branch is handed over by its full name; the user knows it by its short one.
    const QString shown = base.startsWith(QLatin1String("refs/heads/")) ? base.mid(11) : base;
    return WorktreeError(Kind::UnknownBase,
                         QStringLiteral("\u201c") + shown
                                 + QStringLiteral("\u201d names no commit yet \u2014 commit there first, or start from a branch, tag or "
                                                  "commit that exists"),
                         base);
}

WorktreeError WorktreeError::contextChanged()
{
    return WorktreeError(Kind::ContextChanged,
                         QStringLiteral("the review changed before the PR was opened \u2014 review the current snapshot "
                                        "and try again"));
}

bool WorktreeService::isValidSlug(const QString &slug)
{
    if (slug.isEmpty() || slug.size() > maxSlugLength)
        return false;
    return std::all_of(slug.cbegin(), slug.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
               || c == QLatin1Char('-');
    });
}

QString WorktreeService::normalizeSlug(const QString &slug)
{
    return text::lower(text::trimmed(slug));
}

QString WorktreeService::branch(const QString &slug)
{
    return branchPrefix + slug;
}

QString WorktreeService::directory(const QString &storeRoot, const QString &slug, const QString &nonce)
{
    return worktree::join(storeRoot, QStringLiteral("worktrees/") + slug + QLatin1Char('-') + nonce);
}

QString WorktreeService::standardized(const QString &path)
{
    QString expanded = path;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/"))) {
        // Under Qt's environment lock: git work runs on the blocking pool.
        if (qEnvironmentVariableIsSet("HOME"))
            expanded = QFile::decodeName(qgetenv("HOME")) + expanded.mid(1);
    }
    return QDir::cleanPath(expanded);
}

TaskWorktree WorktreeService::create(const QString &repo, const QString &storeRoot, const QString &slug,
                                     const QString &base) const
{
    const QString name = normalizeSlug(slug);
    if (!isValidSlug(name))
        throw WorktreeError::invalidSlug(slug);
    const QString branchName = branch(name);
    // The base is the user's text: it must never reach git as an option.
    if (base.startsWith(QLatin1Char('-')))
        throw WorktreeError::invalidBase(base);
    QString commit;
    try {
        commit = text::trimmed(git.runGit(repo, { QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                                  QStringLiteral("--end-of-options"), base + QStringLiteral("^{commit}") }));
    } catch (const SnapshotService::ServiceError &e) {
        // Quiet, the check says nothing on failure: worded here, not as the command line.
        if (e.kind() == SnapshotService::ServiceError::Kind::GitFailed)
            throw WorktreeError::unknownBase(base);
        throw;
    }
    const QString nonce = Uuid::create().text().left(8).toLower();
    const QString folder = standardized(directory(storeRoot, name, nonce));
    files::makeDirectories(worktree::join(storeRoot, QStringLiteral("worktrees")));
    try {
        git.worktreeAdd(repo, folder, branchName, base);
    } catch (const SnapshotService::ServiceError &e) {
        if (e.kind() == SnapshotService::ServiceError::Kind::GitFailed && e.stderrText().contains(QLatin1String("a branch named")))
            throw WorktreeError::branchExists(branchName);
        dropBranchLeftBehind(repo, branchName, commit);
        throw;
    }
    return TaskWorktree{ branchName, folder, QString() };
}

void WorktreeService::dropBranchLeftBehind(const QString &repo, const QString &branchName, const QString &commit) const
{
    // git makes the branch before it checks the files out and keeps it when
    // the checkout fails, so trying again would be refused for a branch no
    // worktree holds. git refused an existing branch with its own words
    // (handled before this), so one still at the base and checked out
    // nowhere is the one this attempt made.
    try {
        for (const GitWorktree &entry : git.worktreeList(repo))
            if (entry.branch == branchName)
                return;
        git.runGit(repo, { QStringLiteral("update-ref"), QStringLiteral("-d"), QStringLiteral("refs/heads/") + branchName,
                           commit },
                   {}, false);
    } catch (const SnapshotService::ServiceError &) {
        // The attempt's own failure is what the user needs to read.
    }
}

QList<TaskWorktree> WorktreeService::list(const QString &repo, const QString &worktreesFolder,
                                          const QStringList &projectFolders) const
{
    const QList<GitWorktree> entries = git.worktreeList(repo);
    // git records worktree folders with their links resolved, so the folder
    // is compared in the same form: a data folder reached through a link
    // (a linked home, for instance) still finds its worktrees.
    const QString standardRoot = standardized(worktreesFolder);
    const QString root = worktree::resolvePath(standardRoot).value_or(standardRoot) + QLatin1Char('/');
    QList<TaskWorktree> out;
    // Resolved on the first vanished folder only: most lists have none.
    std::optional<QStringList> resolvedProjects;
    for (const GitWorktree &entry : entries) {
        if (!entry.branch || !entry.branch->startsWith(branchPrefix))
            continue;
        const QString path = standardized(entry.path);
        const QString resolved = worktree::resolvePath(path).value_or(path);
        if (!resolved.startsWith(root))
            continue;
        // git's prune would drop the record of every checkout whose folder
        // is gone, the user's own too: one on a drive not mounted just now,
        // or moved and waiting for "git worktree repair", would stop being a
        // repository and lose what it had staged. Only a task worktree's
        // record goes, and only once its folder is gone; and not one a
        // project works in, which the same move would leave no repository.
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
            if (!resolvedProjects) {
                resolvedProjects.emplace();
                for (const QString &folder : projectFolders) {
                    const QString standard = standardized(folder);
                    resolvedProjects->append(worktree::resolvePath(standard).value_or(standard));
                }
            }
            if (resolvedProjects->contains(resolved))
                continue;
            try {
                git.worktreeRemove(repo, entry.path, false);
            } catch (const SnapshotService::ServiceError &) {
                // A stale record costs nothing here; it is simply not listed.
            }
            continue;
        }
        out.append(TaskWorktree{ *entry.branch, path, entry.head });
    }
    std::stable_sort(out.begin(), out.end(), [](const TaskWorktree &a, const TaskWorktree &b) { return a.branch < b.branch; });
    return out;
}

void WorktreeService::remove(const QString &repo, const QString &path, bool force) const
{
    git.worktreeRemove(repo, path, force);
}

} // namespace corvel
