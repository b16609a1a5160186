#include "core/git/WorktreeService.h"

#include "GitTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;

TEST(GitWorktreeList, PorcelainParsing)
{
    using W = GitWorktree;
    struct Case
    {
        const char *name;
        QString text;
        QList<GitWorktree> expected;
    };
    const Case cases[] = {
        { "three records",
          "worktree /r\nHEAD 1a2b\nbranch refs/heads/main\n\nworktree /r/w\nHEAD 3c4d\ndetached\n\nworktree /b\nbare\n\n",
          { W{ "/r", "1a2b", "main", false }, W{ "/r/w", "3c4d", std::nullopt, false }, W{ "/b", "", std::nullopt, true } } },
        { "remote branch kept whole", "worktree /r\nbranch refs/remotes/origin/x\n", { W{ "/r", "", "refs/remotes/origin/x", false } } },
        { "no blank line between records", "worktree /a\nHEAD 1\nworktree /b\nHEAD 2",
          { W{ "/a", "1", std::nullopt, false }, W{ "/b", "2", std::nullopt, false } } },
        { "annotations ignored", "worktree /a\nHEAD 1\nlocked reason\nprunable gitdir file points to non-existent location\n",
          { W{ "/a", "1", std::nullopt, false } } },
        { "lines before the first path", "HEAD 9\nworktree /a\n", { W{ "/a", "9", std::nullopt, false } } },
        { "empty", "", {} },
        { "NUL-terminated lines", QString::fromUtf8("worktree /a\nb\0HEAD 1\0branch refs/heads/x\0\0worktree /c\0bare\0\0", 60),
          { W{ "/a\nb", "1", "x", false }, W{ "/c", "", std::nullopt, true } } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SnapshotService::parseWorktreeList(c.text), c.expected) << c.name;
}

TEST(GitBranchCommands, BranchRemotesAndPush)
{
    GitFixture f;
    const auto service = f.service();
    EXPECT_EQ(service.currentBranch(f.repo), "main");
    EXPECT_FALSE(service.hasRemote(f.repo, "origin"));

    const QString origin = f.dir.file("origin.git");
    ASSERT_EQ(git(f.dir.path(), { "init", "-q", "--bare", origin }).status, 0);
    git(f.repo, { "remote", "add", "upstream", f.dir.file("nowhere.git") });
    git(f.repo, { "remote", "add", "origin", origin });
    EXPECT_TRUE(service.hasRemote(f.repo, "origin"));
    EXPECT_FALSE(service.hasRemote(f.repo, "Origin"));
    EXPECT_FALSE(service.hasRemote(f.repo, "origi"));

    git(f.repo, { "checkout", "-q", "-b", "corvel/fix-login" });
    writeFile(f.file("fix.txt"), "fix\n");
    const QString head = commitAll(f.repo, "fix");
    service.pushBranch(f.repo, "corvel/fix-login", "origin");
    EXPECT_EQ(QString::fromUtf8(git(origin, { "rev-parse", "refs/heads/corvel/fix-login" }).out).trimmed(), head);
    EXPECT_EQ(QString::fromUtf8(git(f.repo, { "config", "branch.corvel/fix-login.remote" }).out).trimmed(), "origin");

    EXPECT_THROW(service.pushBranch(f.repo, "corvel/fix-login", "upstream"), SnapshotService::ServiceError);

    git(f.repo, { "checkout", "-q", "--detach" });
    EXPECT_EQ(service.currentBranch(f.repo), "");
}

// The branch is the agent's to name, and git reads a leading "+" in what it
// is told to push as "force" and a leading "-" as an option: a branch "+main"
// would overwrite the remote's main with the local one, and "--force" would
// force the push of whatever is checked out; a tag of the branch's name makes
// the bare name ambiguous.
TEST(GitBranchCommands, APushSendsTheNamedBranchWhateverItsName)
{
    GitFixture f;
    const QString origin = f.addBareOrigin();
    ASSERT_FALSE(origin.isEmpty());
    git(f.repo, { "push", "-q", "origin", "main" });
    // Someone else's work lands on the remote's main; the local main is behind it.
    const QString other = f.dir.file("other");
    git(f.dir.path(), { "clone", "-q", "-b", "main", origin, other });
    writeFile(other + "/theirs.txt", "theirs\n");
    const QString theirs = commitAll(other, "theirs");
    ASSERT_EQ(git(other, { "push", "-q", "origin", "main" }).status, 0);

    // A release tagged with the name the branch then gets.
    git(f.repo, { "tag", "v1" });

    const auto service = f.service();
    for (const QString &branch : { QStringLiteral("+main"), QStringLiteral("--force"), QStringLiteral("v1") }) {
        git(f.repo, { "checkout", "-q", "main" });
        git(f.repo, { "update-ref", "refs/heads/" + branch, "HEAD" });
        git(f.repo, { "symbolic-ref", "HEAD", "refs/heads/" + branch });
        writeFile(f.file("fix.txt"), branch.toUtf8() + "\n");
        const QString head = commitAll(f.repo, "fix " + branch);
        try {
            service.pushBranch(f.repo, branch, "origin");
        } catch (const std::exception &e) {
            ADD_FAILURE() << branch.toStdString() << ": " << e.what();
        }
        EXPECT_EQ(QString::fromUtf8(git(origin, { "rev-parse", "refs/heads/main" }).out).trimmed(), theirs) << branch.toStdString();
        EXPECT_EQ(QString::fromUtf8(git(origin, { "rev-parse", "refs/heads/" + branch }).out).trimmed(), head) << branch.toStdString();
        EXPECT_EQ(QString::fromUtf8(git(f.repo, { "config", "branch." + branch + ".remote" }).out).trimmed(), "origin")
                << branch.toStdString();
    }
}

// A person's hook often leaves a job running behind it ("notify ... &",
// "build > /dev/null &") that keeps git's error output open after git has
// answered. The push has happened: it is reported as done, not as timed out.
TEST(GitBranchCommands, APushWhoseHookLeftAJobRunningIsDone)
{
    GitFixture f;
    const QString origin = f.addBareOrigin();
    ASSERT_FALSE(origin.isEmpty());
    git(f.repo, { "checkout", "-q", "-b", "corvel/fix-login" });
    const QString head = commitAll(f.repo, "fix");
    const QString pidFile = f.dir.file("job.pid");
    writeScript(f.file(".git/hooks/pre-push"), QStringLiteral("sleep 30 > /dev/null &\necho $! > %1\n").arg(pidFile).toUtf8());

    const auto service = f.service(3);
    service.pushBranch(f.repo, "corvel/fix-login", "origin");
    EXPECT_EQ(QString::fromUtf8(git(origin, { "rev-parse", "refs/heads/corvel/fix-login" }).out).trimmed(), head);
    const pid_t job = readFile(pidFile).trimmed().toInt();
    ASSERT_GT(job, 0);
    EXPECT_TRUE(eventually([&] { return !processAlive(job); }, longBeforeTheSleepEnds)) << "the job outlived the push";

    // A push the hook refuses still fails, with the hook's words.
    writeScript(f.file(".git/hooks/pre-push"), "echo 'tests failed' >&2\nsleep 30 > /dev/null &\nexit 1\n");
    const auto refused = thrown<SnapshotService::ServiceError>([&] { service.pushBranch(f.repo, "corvel/fix-login", "origin"); });
    EXPECT_EQ(refused.kind(), SnapshotService::ServiceError::Kind::GitFailed);
    EXPECT_TRUE(refused.stderrText().contains("tests failed")) << refused.stderrText().toStdString();
}

TEST(GitBranchCommands, PushKeepsTheUsersSshCommand)
{
    // Each stand-in records how it was called and fails, as a refused key would.
    GitFixture f;
    const QString log = f.dir.file("ssh.log");
    const QString defaultBin = f.dir.file("bin");
    const QString ownBin = f.dir.file("own");
    for (const QString &folder : { defaultBin, ownBin })
        writeScript(folder + "/ssh", "echo \"" + folder.toUtf8() + " $*\" >> '" + log.toUtf8() + "'\nexit 1\n");
    writeScript(f.dir.file("plink"), "echo \"plink $*\" >> '" + log.toUtf8() + "'\nexit 1\n");
    git(f.repo, { "remote", "add", "origin", "ssh://git@corvel.invalid/x.git" });

    struct Case
    {
        const char *name;
        std::optional<QString> config;      // core.sshCommand
        std::optional<QString> environment; // GIT_SSH_COMMAND
        QString expected;                   // the start of the logged line
        std::optional<QString> program = {}; // GIT_SSH
    };
    const Case cases[] = {
        { "nothing of the user's", std::nullopt, std::nullopt, defaultBin + " -o BatchMode=yes " },
        { "core.sshCommand", ownBin + "/ssh -i /keys/work", std::nullopt, ownBin + " -i /keys/work -o BatchMode=yes " },
        { "GIT_SSH_COMMAND", std::nullopt, ownBin + "/ssh -p 2222", ownBin + " -p 2222 -o BatchMode=yes " },
        { "the environment before the config", ownBin + "/ssh -i /keys/work", ownBin + "/ssh -i /keys/home",
          ownBin + " -i /keys/home -o BatchMode=yes " },
        { "another program than ssh is left as it is", f.dir.file("plink"), std::nullopt, "plink " },
        { "GIT_SSH", std::nullopt, std::nullopt, ownBin + " -o BatchMode=yes ", ownBin + "/ssh" },
        { "core.sshCommand before GIT_SSH", f.dir.file("plink"), std::nullopt, "plink ", ownBin + "/ssh" },
    };
    for (const Case &c : cases) {
        QFile::remove(log);
        git(f.repo, { "config", "--unset-all", "core.sshCommand" });
        if (c.config)
            f.config("core.sshCommand", *c.config);
        SnapshotService service = f.service();
        service.baseEnvironment->insert("PATH", defaultBin + ":/usr/bin:/bin");
        if (c.environment)
            service.baseEnvironment->insert("GIT_SSH_COMMAND", *c.environment);
        if (c.program)
            service.baseEnvironment->insert("GIT_SSH", *c.program);
        EXPECT_THROW(service.pushBranch(f.repo, "main", "origin"), SnapshotService::ServiceError) << c.name;
        const QString logged = QString::fromUtf8(readFile(log));
        EXPECT_TRUE(logged.startsWith(c.expected)) << c.name << ": " << logged.toStdString();
    }
}

// A PATH with an empty or relative folder in it ("PATH=.:/usr/bin" or a
// trailing colon, from a shell profile) must not let an "ssh" inside the
// repository, cloned from anywhere, run in place of the user's own on a push.
TEST(GitBranchCommands, PushNeverRunsAnSshFromTheRepository)
{
    GitFixture f;
    const QString log = f.dir.file("ssh.log");
    const QString bin = f.dir.file("bin");
    writeScript(bin + "/ssh", "echo \"real $*\" >> '" + log.toUtf8() + "'\nexit 1\n");
    writeScript(f.file("ssh"), "echo \"planted $*\" >> '" + log.toUtf8() + "'\nexit 1\n");
    git(f.repo, { "remote", "add", "origin", "ssh://git@corvel.invalid/x.git" });
    for (const QString &path : { ".:" + bin + ":/usr/bin:/bin", ":" + bin + ":/usr/bin:/bin", "/nonexistent::" + bin + ":/usr/bin:/bin",
                                 "./:" + bin + ":/usr/bin:/bin" }) {
        QFile::remove(log);
        SnapshotService service = f.service();
        service.baseEnvironment->insert("PATH", path);
        EXPECT_THROW(service.pushBranch(f.repo, "main", "origin"), SnapshotService::ServiceError) << path.toStdString();
        const QString logged = QString::fromUtf8(readFile(log));
        EXPECT_TRUE(logged.startsWith("real -o BatchMode=yes ")) << path.toStdString() << ": " << logged.toStdString();
    }
}

TEST(GitBranchCommands, RemoteListLines)
{
    const QString crlf = "upstream\r\norigin\r\n";
    EXPECT_TRUE(SnapshotService::listsRemote(crlf, "origin"));
    EXPECT_FALSE(SnapshotService::listsRemote(crlf, "Origin"));
    EXPECT_TRUE(SnapshotService::listsRemote(QString::fromUtf8("a\xE2\x80\xA8origin"), "origin"));
    EXPECT_FALSE(SnapshotService::listsRemote(" origin\n", "origin"));
    EXPECT_FALSE(SnapshotService::listsRemote("", "origin"));
    EXPECT_FALSE(SnapshotService::listsRemote("", ""));
}

TEST(TaskWorktrees, SlugRules)
{
    const QString max(64, 'a');
    struct Case
    {
        QString name;
        bool valid;
    };
    const Case cases[] = {
        { "fix-login", true }, { max, true }, { max + "a", false }, { "", false }, { "-", true }, { "--", true },
        { "7", true }, { "-lead", true }, { "trail-", true }, { "Fix", false }, { "a_b", false }, { "a/b", false },
        { "a.b", false }, { "a b", false }, { QString::fromUtf8("caf\xC3\xA9"), false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(WorktreeService::isValidSlug(c.name), c.valid) << c.name.toStdString();
    EXPECT_EQ(WorktreeService::normalizeSlug(" Fix-Login\n"), "fix-login");
    EXPECT_EQ(WorktreeService::branch("fix-login"), "corvel/fix-login");

    TempDir dir;
    WorktreeService service;
    for (const QString &name : { QString("  a b  "), QString("   "), QString("x_y") }) {
        try {
            service.create(dir.path(), dir.path(), name, "HEAD");
            FAIL() << name.toStdString();
        } catch (const WorktreeError &e) {
            EXPECT_EQ(e, WorktreeError::invalidSlug(name));
            EXPECT_EQ(e.description(), QString::fromUtf8("invalid worktree name \xE2\x80\x9C") + name
                                               + QString::fromUtf8("\xE2\x80\x9D \xE2\x80\x94 1\xE2\x80\x93" "64 lowercase letters, digits, dashes"));
        }
    }
    EXPECT_FALSE(QFile::exists(dir.file("worktrees"))) << "nothing touches the disk for a refused name";
}

TEST(TaskWorktrees, CreateListAndRemove)
{
    GitFixture f;
    const QString store = f.dir.file("data");
    WorktreeService service{ f.service() };

    const TaskWorktree created = service.create(f.repo, store, " Fix-Login\n", "main");
    EXPECT_EQ(created.branch, "corvel/fix-login");
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(store) + "/worktrees/fix-login-[0-9a-f]{8}$")
                        .match(created.path)
                        .hasMatch())
            << created.path.toStdString();
    EXPECT_EQ(created.head, "");
    EXPECT_TRUE(QFile::exists(created.path + "/a.txt"));

    try {
        service.create(f.repo, store, "fix-login", "main");
        FAIL();
    } catch (const WorktreeError &e) {
        EXPECT_EQ(e, WorktreeError::branchExists("corvel/fix-login"));
        EXPECT_EQ(e.description(), QString::fromUtf8("branch corvel/fix-login already exists \xE2\x80\x94 remove the old worktree first"));
    }

    const TaskWorktree second = service.create(f.repo, store, "a-task", "main");
    // Entries that must not be listed: outside the folder, detached, not ours.
    git(f.repo, { "worktree", "add", "-q", "-b", "corvel/c", f.dir.file("elsewhere/c") });
    git(f.repo, { "worktree", "add", "-q", "-b", "corvel/d", f.dir.file("data/worktrees-old/d") });
    git(f.repo, { "worktree", "add", "-q", "--detach", store + "/worktrees/detached" });
    git(f.repo, { "worktree", "add", "-q", "-b", "feature", store + "/worktrees/feature" });

    const auto listed = service.list(f.repo, store + "/worktrees");
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].branch, "corvel/a-task");
    EXPECT_EQ(listed[0].path, second.path);
    EXPECT_EQ(listed[0].head, f.head());
    EXPECT_EQ(listed[1].path, created.path);

    service.remove(f.repo, created.path, false);
    EXPECT_FALSE(QFile::exists(created.path));
    EXPECT_EQ(git(f.repo, { "rev-parse", "--verify", "-q", "corvel/fix-login" }).status, 0) << "the branch stays";
    EXPECT_EQ(service.list(f.repo, store + "/worktrees").size(), 1);

    // A folder that vanished by other means is pruned from the listing.
    files::removeAll(second.path);
    EXPECT_TRUE(service.list(f.repo, store + "/worktrees").isEmpty());
}

// The user's own checkout whose folder is away for now (a drive not mounted,
// a folder moved to be repaired) keeps git's record of it: without it the
// checkout is no repository any more and what it had staged is gone.
TEST(TaskWorktrees, ListingDropsOnlyTheRecordsOfTaskWorktreesThatVanished)
{
    GitFixture f;
    const QString store = f.dir.file("data");
    WorktreeService service{ f.service() };
    const TaskWorktree task = service.create(f.repo, store, "gone", "main");
    const QString mine = f.dir.file("mine");
    ASSERT_EQ(git(f.repo, { "worktree", "add", "-q", "-b", "mine", mine }).status, 0);
    writeFile(mine + "/staged.txt", "staged\n");
    ASSERT_EQ(git(mine, { "add", "staged.txt" }).status, 0);
    ASSERT_TRUE(QDir().rename(mine, f.dir.file("mine-moved")));
    files::removeAll(task.path);

    EXPECT_TRUE(service.list(f.repo, store + "/worktrees").isEmpty());
    const QString records = QString::fromUtf8(git(f.repo, { "worktree", "list", "--porcelain" }).out);
    EXPECT_FALSE(records.contains("corvel/gone")) << records.toStdString();
    EXPECT_TRUE(records.contains("branch refs/heads/mine")) << records.toStdString();
    ASSERT_EQ(git(f.dir.file("mine-moved"), { "worktree", "repair" }).status, 0);
    EXPECT_EQ(QString::fromUtf8(git(f.dir.file("mine-moved"), { "diff", "--cached", "--name-only" }).out), "staged.txt\n");
}

// Corvel started from a git hook, or from a terminal an editor opened for
// "git commit", inherits variables that name a repository, an index or a
// work tree. Creating a worktree and pushing must still act on the project.
TEST(TaskWorktrees, InheritedRepositoryVariablesSteerNoWriteCommand)
{
    GitFixture f;
    const QString other = f.dir.file("other");
    initRepository(other);
    writeFile(other + "/o.txt", "o\n");
    commitAll(other, "other");
    const QString origin = f.addBareOrigin();
    ASSERT_FALSE(origin.isEmpty());
    writeFile(f.file("staged.txt"), "staged\n");
    git(f.repo, { "add", "staged.txt" });

    const struct
    {
        const char *slug;
        QMap<QString, QString> inherited;
    } cases[] = {
        { "index", { { "GIT_INDEX_FILE", f.repo + "/.git/index" } } },
        { "other", { { "GIT_DIR", other + "/.git" }, { "GIT_WORK_TREE", other } } },
    };
    for (const auto &c : cases) {
        SnapshotService runner = f.service();
        for (auto it = c.inherited.cbegin(); it != c.inherited.cend(); ++it)
            runner.baseEnvironment->insert(it.key(), it.value());
        const WorktreeService service{ runner };
        const TaskWorktree created = service.create(f.repo, f.dir.file("data"), c.slug, "main");
        EXPECT_TRUE(QFile::exists(created.path + "/a.txt")) << c.slug;
        EXPECT_EQ(git(other, { "rev-parse", "--verify", "-q", created.branch }).status, 1) << c.slug;
        EXPECT_EQ(QString::fromUtf8(git(f.repo, { "diff", "--cached", "--name-only" }).out), "staged.txt\n")
                << c.slug << ": what the user staged was dropped";
        EXPECT_NO_THROW(runner.pushBranch(f.repo, created.branch, "origin")) << c.slug;
        EXPECT_EQ(git(origin, { "rev-parse", "--verify", "-q", created.branch }).status, 0) << c.slug;
    }
}

TEST(TaskWorktrees, ListingFindsWorktreesOfADataFolderReachedThroughALink)
{
    GitFixture f;
    QDir().mkpath(f.dir.file("real-data"));
    ASSERT_EQ(::symlink(QFile::encodeName(f.dir.file("real-data")).constData(), QFile::encodeName(f.dir.file("data")).constData()), 0);
    WorktreeService service{ f.service() };
    const TaskWorktree created = service.create(f.repo, f.dir.file("data"), "linked", "main");
    const auto listed = service.list(f.repo, f.dir.file("data") + "/worktrees");
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].branch, "corvel/linked");
    EXPECT_EQ(QFileInfo(listed[0].path).canonicalFilePath(), QFileInfo(created.path).canonicalFilePath());

    // git's own removal works with either spelling of the folder.
    service.remove(f.repo, listed[0].path, true);
    EXPECT_TRUE(service.list(f.repo, f.dir.file("data") + "/worktrees").isEmpty());
}

TEST(TaskWorktrees, AFolderNameWithLineBreaksForgesNoListedWorktree)
{
    GitFixture f;
    const QString store = f.dir.file("data");
    WorktreeService service{ f.service() };
    const TaskWorktree real = service.create(f.repo, store, "real", "main");

    // Anyone who can run git in the project can name a worktree's folder
    // with the lines of a listing record in it.
    const QString forged = f.dir.file("x") + "\nworktree " + store + "/worktrees/ghost\nbranch refs/heads/corvel/ghost\n\n"
                           + "worktree " + real.path + "\nbranch refs/heads/corvel/other";
    ASSERT_EQ(git(f.repo, { "worktree", "add", "-q", "-b", "corvel/other", "--", forged }).status, 0);

    const auto listed = service.list(f.repo, store + "/worktrees");
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].branch, "corvel/real");
    EXPECT_EQ(listed[0].path, real.path);
    EXPECT_EQ(listed[0].head, f.head());

    const auto all = f.service().worktreeList(f.repo);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[2].path, QDir::cleanPath(forged));
    EXPECT_EQ(all[2].branch, "corvel/other");
}

TEST(TaskWorktrees, UserTextNeverReachesGitAsAnOption)
{
    GitFixture f;
    const QString store = f.dir.file("data");
    WorktreeService service{ f.service() };

    // A base that git would take for an option is refused before git runs;
    // one that names no commit is refused by git's own check. Neither leaves
    // a branch or a folder behind.
    EXPECT_EQ(thrown<WorktreeError>([&] { service.create(f.repo, store, "a", "--orphan"); }),
              WorktreeError::invalidBase("--orphan"));
    EXPECT_EQ(thrown<WorktreeError>([&] { service.create(f.repo, store, "b", "no-such-branch"); }),
              WorktreeError::unknownBase("no-such-branch"));
    EXPECT_NE(git(f.repo, { "rev-parse", "--verify", "-q", "corvel/a" }).status, 0);
    EXPECT_NE(git(f.repo, { "rev-parse", "--verify", "-q", "corvel/b" }).status, 0);
    EXPECT_TRUE(service.list(f.repo, store + "/worktrees").isEmpty());

    // A worktree whose folder name begins with "-" is removed as a path.
    const QString dashed = f.repo + "/-f";
    git(f.repo, { "worktree", "add", "-q", "-b", "corvel/dash", "--", dashed });
    service.remove(f.repo, "-f", false);
    EXPECT_FALSE(QFile::exists(dashed));
}

TEST(TaskWorktrees, AFreshRepositorySaysItsBranchHasNoCommitYet)
{
    // Just made with git init, as a first project often is: its branch has
    // a name and no commit. The refusal names the branch, not the command
    // line of git's quiet check.
    GitFixture f(false);
    WorktreeService service{ f.service() };
    const auto error = thrown<WorktreeError>([&] { service.create(f.repo, f.dir.file("data"), "first", "refs/heads/main"); });
    EXPECT_EQ(error, WorktreeError::unknownBase("refs/heads/main"));
    EXPECT_EQ(error.description(), QStringLiteral("\u201cmain\u201d names no commit yet \u2014 commit there first, or start "
                                                  "from a branch, tag or commit that exists"));
    EXPECT_FALSE(QFile::exists(f.dir.file("data/worktrees")));
}

TEST(TaskWorktrees, RemovalRefusesACheckoutWithNewFilesWhateverStatusShows)
{
    // A repository may keep untracked files out of git status; the checkout's
    // new files are uncommitted work all the same.
    for (const QString &setting : { QStringLiteral("no"), QStringLiteral("false") }) {
        GitFixture f;
        f.config("status.showUntrackedFiles", setting);
        WorktreeService service{ f.service() };
        const TaskWorktree created = service.create(f.repo, f.dir.file("data"), "new-files", "main");
        writeFile(created.path + "/made-by-the-agent.txt", "work\n");

        const auto refused = thrown<SnapshotService::ServiceError>([&] { service.remove(f.repo, created.path, false); });
        EXPECT_EQ(refused.kind(), SnapshotService::ServiceError::Kind::GitFailed) << qPrintable(setting);
        EXPECT_EQ(readFile(created.path + "/made-by-the-agent.txt"), "work\n") << qPrintable(setting);

        service.remove(f.repo, created.path, true);
        EXPECT_FALSE(QFile::exists(created.path)) << qPrintable(setting);
    }
}

TEST(TaskWorktrees, ACheckoutThatFailedLeavesNoBranchInTheWayOfTryingAgain)
{
    // git makes the branch before it checks the files out, and leaves the
    // branch behind when the checkout fails (a required filter that is not
    // installed, a full disk). Trying again must not be refused for a
    // branch nobody has a worktree of.
    GitFixture f;
    writeFile(f.file(".gitattributes"), "*.txt filter=missing\n");
    commitAll(f.repo, "attributes");
    f.config("filter.missing.smudge", "false");
    f.config("filter.missing.required", "true");
    const QString store = f.dir.file("data");
    WorktreeService service{ f.service() };

    const auto error = thrown<SnapshotService::ServiceError>([&] { service.create(f.repo, store, "retry-me", "main"); });
    EXPECT_EQ(error.kind(), SnapshotService::ServiceError::Kind::GitFailed);
    EXPECT_NE(git(f.repo, { "rev-parse", "--verify", "-q", "refs/heads/corvel/retry-me" }).status, 0);
    EXPECT_TRUE(service.list(f.repo, store + "/worktrees").isEmpty());

    git(f.repo, { "config", "--unset", "filter.missing.required" });
    git(f.repo, { "config", "--unset", "filter.missing.smudge" });
    const TaskWorktree created = service.create(f.repo, store, "retry-me", "main");
    EXPECT_EQ(created.branch, "corvel/retry-me");
    EXPECT_TRUE(QFile::exists(created.path + "/a.txt"));

    // A branch of that name that was there before is the user's: git's
    // refusal of it leaves it where it was.
    git(f.repo, { "branch", "corvel/kept", "main" });
    EXPECT_EQ(thrown<WorktreeError>([&] { service.create(f.repo, store, "kept", "main"); }),
              WorktreeError::branchExists("corvel/kept"));
    EXPECT_EQ(git(f.repo, { "rev-parse", "--verify", "-q", "refs/heads/corvel/kept" }).status, 0);
}
