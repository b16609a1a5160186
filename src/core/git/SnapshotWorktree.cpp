// Worktree, branch and remote commands of SnapshotService.

#include "core/git/SnapshotService.h"
#include "core/util/Text.h"

#include <QtCore/QFileInfo>

namespace corvel {

QString SnapshotService::currentBranch(const QString &repo) const
{
    return runGit(repo, { QStringLiteral("branch"), QStringLiteral("--show-current") }).trimmed();
}

void SnapshotService::worktreeAdd(const QString &repo, const QString &path, const QString &branch,
                                  const QString &base) const
{
    runGit(repo, { QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"), branch, QStringLiteral("--"), path, base },
           {}, false);
}

void SnapshotService::worktreeRemove(const QString &repo, const QString &path, bool force) const
{
    // Without --force git removes a checkout only when its own status lists
    // nothing there. A repository that keeps untracked files out of status
    // (status.showUntrackedFiles=no, usual in large ones) would have every
    // new file in the checkout deleted along with it.
    QStringList argv{ QStringLiteral("-c"), QStringLiteral("status.showUntrackedFiles=normal"), QStringLiteral("worktree"),
                      QStringLiteral("remove") };
    if (force)
        argv.append(QStringLiteral("--force"));
    // A path is never an option, whatever it begins with.
    argv.append(QStringLiteral("--"));
    argv.append(path);
    // Without --force git first runs its status in the checkout, which reads
    // that checkout's own configuration as well (its config.worktree), where
    // the main folder's probe never looks: a filter defined only there would
    // run. Its drivers are probed there too, so they are emptied like the
    // main folder's.
    QByteArray probe = probeOutput(repo, argv);
    if (!force && QFileInfo(path).isDir())
        probe += probeOutput(path, argv);
    runProbed(repo, argv, GitSandbox::readOnlyEnvironment(startingEnvironment(), probe));
}

void SnapshotService::worktreePrune(const QString &repo) const
{
    runGit(repo, { QStringLiteral("worktree"), QStringLiteral("prune") });
}

void SnapshotService::worktreeRepair(const QString &repo) const
{
    runGit(repo, { QStringLiteral("worktree"), QStringLiteral("repair") }, {}, false);
}

QString SnapshotService::batchSshCommand(const QString &repo) const
{
    // GIT_SSH_COMMAND outranks every other way of naming ssh, so a plain
    // "ssh" here would push with another key or account than the user's
    // own command (core.sshCommand, GIT_SSH_COMMAND) gives, and fail where a
    // push from their terminal works. Git's own order is kept.
    const Environment environment = startingEnvironment();
    QString command = environment.value(QStringLiteral("GIT_SSH_COMMAND"));
    if (command.isEmpty()) {
        const QStringList argv{ QStringLiteral("config"), QStringLiteral("--get"), QStringLiteral("core.sshCommand") };
        // Exit status 1: not set.
        command = QString::fromUtf8(spawnGit(repo, argv, GitSandbox::writeArguments(argv), environment, 64 * 1024, { 0, 1 }))
                          .trimmed();
    }
    if (command.isEmpty()) {
        const QString program = environment.value(QStringLiteral("GIT_SSH"));
        if (!program.isEmpty())
            command = text::shellQuoted(program);
    }
    if (command.isEmpty())
        command = QStringLiteral("ssh");
    // Only ssh itself knows the option; another program (plink, a wrapper)
    // is left as the user set it.
    QString program = command.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    if (program.size() >= 2 && (program.front() == QLatin1Char('\'') || program.front() == QLatin1Char('"'))
        && program.back() == program.front())
        program = program.mid(1, program.size() - 2);
    if (QFileInfo(program).fileName() == QLatin1String("ssh"))
        command += QStringLiteral(" -o BatchMode=yes");
    return command;
}

void SnapshotService::pushBranch(const QString &repo, const QString &branch, const QString &remote) const
{
    // A push that needs credentials fails instead of waiting for input.
    // The branch goes by its full name: git reads a leading "+" as "force"
    // and a leading "-" as an option, and a tag of the same name would make
    // the short one ambiguous.
    runGit(repo, { QStringLiteral("push"), QStringLiteral("-u"), remote, QStringLiteral("refs/heads/") + branch },
           { { QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0") },
             { QStringLiteral("GIT_SSH_COMMAND"), batchSshCommand(repo) } },
           false);
}

bool SnapshotService::hasRemote(const QString &repo, const QString &name) const
{
    return listsRemote(runGit(repo, { QStringLiteral("remote") }), name);
}

bool SnapshotService::listsRemote(const QString &output, const QString &name)
{
    QString line;
    const auto matches = [&] { return !line.isEmpty() && line == name; };
    for (qsizetype i = 0; i < output.size(); ++i) {
        const char16_t c = output[i].unicode();
        const bool separator = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' || c == u'\u2028'
                               || c == u'\u2029';
        if (!separator) {
            line.append(output[i]);
            continue;
        }
        if (matches())
            return true;
        line.clear();
    }
    return matches();
}

QList<GitWorktree> SnapshotService::worktreeList(const QString &repo) const
{
    // git writes a folder's name unquoted: without "-z" a name holding line
    // breaks would read as records of its own, made up by whoever named it.
    // A git older than "-z" (2.36) is still asked the plain way.
    const QStringList argv{ QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain") };
    QString listing;
    try {
        listing = runGit(repo, argv + QStringList{ QStringLiteral("-z") });
    } catch (const ServiceError &e) {
        if (e.kind() != ServiceError::Kind::GitFailed)
            throw;
        listing = runGit(repo, argv);
    }
    return parseWorktreeList(listing);
}

QList<GitWorktree> SnapshotService::parseWorktreeList(const QString &porcelain)
{
    QList<GitWorktree> out;
    std::optional<QString> path;
    GitWorktree current;
    const auto flush = [&] {
        if (path) {
            current.path = *path;
            out.append(current);
        }
    };
    // The "-z" form ends each line with a NUL in place of the line feed.
    const QChar separator = porcelain.contains(QChar(0)) ? QChar(0) : QChar(QLatin1Char('\n'));
    for (const QString &line : porcelain.split(separator)) {
        if (line.isEmpty()) {
            flush();
            path.reset();
            current = GitWorktree{};
        } else if (line.startsWith(QLatin1String("worktree "))) {
            // Lines before the first record's path belong to that record.
            if (path) {
                flush();
                current = GitWorktree{};
            }
            path = line.mid(9);
        } else if (line.startsWith(QLatin1String("HEAD "))) {
            current.head = line.mid(5);
        } else if (line.startsWith(QLatin1String("branch "))) {
            QString branch = line.mid(7);
            if (branch.startsWith(QLatin1String("refs/heads/")))
                branch = branch.mid(11);
            current.branch = branch;
        } else if (line == QLatin1String("bare")) {
            current.bare = true;
        } else if (line == QLatin1String("detached")) {
            current.branch.reset();
        }
    }
    flush();
    return out;
}

} // namespace corvel
