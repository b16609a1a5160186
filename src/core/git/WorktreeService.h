#pragma once

#include "core/git/SnapshotService.h"
#include "core/util/Errors.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace corvel {

// The errors of task worktrees, and the refusals of the model's worktree and
// pull-request operations.
class WorktreeError : public Error
{
public:
    enum class Kind { InvalidSlug, BranchExists, UnknownWorktree, TaskBound, BranchChanged, NoStoreDirectory, EmptyTitle,
                      ContextChanged, InvalidBase, UnknownBase };

    static WorktreeError invalidSlug(const QString &name);
    static WorktreeError branchExists(const QString &branch);
    static WorktreeError unknownWorktree(const QString &path);
    static WorktreeError taskBound(const QString &path);
    static WorktreeError branchChanged(const QString &expected, const QString &actual);
    static WorktreeError noStoreDirectory();
    static WorktreeError emptyTitle();
    static WorktreeError contextChanged();
    // A base that git would read as one of its options.
    static WorktreeError invalidBase(const QString &base);
    // A base that names no commit: a mistyped one, or the branch of a
    // repository with no commit yet.
    static WorktreeError unknownBase(const QString &base);

    Kind kind() const { return m_kind; }
    // The name, branch or path the error is about; for BranchChanged the expected branch.
    const QString &subject() const { return m_subject; }
    // BranchChanged: the branch found instead.
    const QString &actual() const { return m_actual; }

    friend bool operator==(const WorktreeError &a, const WorktreeError &b)
    {
        return a.m_kind == b.m_kind && a.m_subject == b.m_subject && a.m_actual == b.m_actual;
    }

private:
    WorktreeError(Kind kind, QString description, QString subject = {}, QString actual = {})
        : Error(std::move(description)), m_kind(kind), m_subject(std::move(subject)), m_actual(std::move(actual)) { }
    Kind m_kind;
    QString m_subject, m_actual;
};

// A git worktree of a project's repository on a branch of its own
// ("corvel/<slug>") in the data folder's "worktrees" folder.
struct TaskWorktree
{
    QString branch; // prefix included
    QString path;   // standardised; also the identity
    QString head;   // from git's listing; empty right after creation

    const QString &id() const { return path; }
    friend bool operator==(const TaskWorktree &, const TaskWorktree &) = default;
};

// Creates, lists and removes task worktrees. A plain value; its git commands
// run through its SnapshotService and block the calling thread.
struct WorktreeService
{
    static inline const QString branchPrefix = QStringLiteral("corvel/");
    static constexpr qsizetype maxSlugLength = 64;

    SnapshotService git;

    // 1 to 64 characters, each a-z, 0-9 or "-"; nothing normalised.
    static bool isValidSlug(const QString &slug);
    // Trimmed of white space and line breaks, lowercased.
    static QString normalizeSlug(const QString &slug);
    static QString branch(const QString &slug);
    static QString directory(const QString &storeRoot, const QString &slug, const QString &nonce);
    // The platform's path standardisation: "~" expanded, "." and ".." and
    // trailing slashes removed; links are not resolved.
    static QString standardized(const QString &path);

    // A new worktree on a new branch at base, in storeRoot/worktrees/<slug>-<nonce>.
    // The base must name a commit; one beginning with "-" is refused unrun.
    TaskWorktree create(const QString &repo, const QString &storeRoot, const QString &slug, const QString &base) const;
    // The task worktrees below worktreesFolder, by branch. git's record of one
    // whose folder is gone is dropped, unless the folder is one of
    // projectFolders: a task opened as a project and moved keeps its record
    // until the project is located again.
    QList<TaskWorktree> list(const QString &repo, const QString &worktreesFolder,
                             const QStringList &projectFolders = {}) const;
    // Removes the worktree's folder and git's record of it; the branch stays.
    void remove(const QString &repo, const QString &path, bool force) const;

private:
    void dropBranchLeftBehind(const QString &repo, const QString &branchName, const QString &commit) const;
};

} // namespace corvel
