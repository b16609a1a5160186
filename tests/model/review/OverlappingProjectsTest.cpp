// Projects that share a repository: the main folder and a linked worktree of
// it, and a task worktree opened as a project of its own. Each one's review,
// checkpoints, rewinds and worktree removal keep to its own folder and
// records.

#include "model/ReviewTestSupport.h"

#include "core/git/WorktreeService.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct SharedRepositoryFixture : ReviewFixture
{
    ProjectRecord main;
    ProjectRecord linked;

    SharedRepositoryFixture()
    {
        main = addRepository(u"shop"_qs);
        const QString folder = outside + u"/shop-feature"_qs;
        git(main.canonicalRoot, { u"worktree"_qs, u"add"_qs, u"-q"_qs, u"-b"_qs, u"feature"_qs, folder });
        linked = await(model->store()->addProject(u"shop feature"_qs, folder));
        loadProjects();
    }
};

} // namespace

TEST(OverlappingProjects, AProjectOnALinkedWorktreeRewindsAndReviewsOnlyItsOwnCheckout)
{
    SharedRepositoryFixture f;
    ASSERT_EQ(f.linked.gitRoot, f.linked.canonicalRoot);
    const auto mainFile = [&](const QString &name) { return f.main.canonicalRoot + u"/"_qs + name; };
    const auto linkedFile = [&](const QString &name) { return f.linked.canonicalRoot + u"/"_qs + name; };

    f.selectProject(f.linked);
    writeFile(linkedFile(u"a.txt"_qs), "feature\n");
    const Checkpoint c = wait(f.model->captureCheckpoint(u"feature"_qs, CommandOrigin::Toolbar, Uuid::create()));

    f.selectProject(f.main);
    writeFile(mainFile(u"a.txt"_qs), "main\n");
    writeFile(mainFile(u"new.txt"_qs), "main new\n");
    wait(f.model->refreshCheckpoints());
    EXPECT_TRUE(f.model->checkpoints().isEmpty());
    const ChangeSnapshot mainSnapshot = f.capture();
    ASSERT_EQ(mainSnapshot.files.size(), 2);
    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(f.model->currentApprovalValid());

    f.selectProject(f.linked);
    writeFile(linkedFile(u"a.txt"_qs), "feature later\n");
    writeFile(linkedFile(u"b.txt"_qs), "feature b\n");
    const ChangeSnapshot linkedSnapshot = f.capture();
    EXPECT_FALSE(f.model->currentApprovalValid());
    QStringList paths;
    for (const auto &file : linkedSnapshot.files)
        paths.append(file.path);
    EXPECT_EQ(paths, QStringList({ u"a.txt"_qs, u"b.txt"_qs }));
    wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(readFile(linkedFile(u"a.txt"_qs)), "feature\n");
    EXPECT_EQ(readFile(linkedFile(u"b.txt"_qs)), "two\n");
    EXPECT_EQ(readFile(mainFile(u"a.txt"_qs)), "main\n");
    EXPECT_EQ(readFile(mainFile(u"new.txt"_qs)), "main new\n");

    f.selectProject(f.main);
    wait(f.model->refreshApprovalState());
    EXPECT_TRUE(f.model->currentApprovalValid());
}

TEST(OverlappingProjects, ATaskWorktreeOpenedAsAProjectKeepsToItsCheckoutAndIsRemovedOnlyOnceItsProjectGoes)
{
    SharedRepositoryFixture f;
    f.selectProject(f.main);
    const TaskWorktree made = wait(f.model->createWorktree(u"fix"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    const ProjectRecord task = wait(f.model->openWorktreeTask(made.path, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(task.displayName, u"shop · corvel/fix"_qs);
    EXPECT_EQ(f.model->selectedID(), task.id);

    writeFile(task.canonicalRoot + u"/a.txt"_qs, "task\n");
    writeFile(f.main.canonicalRoot + u"/b.txt"_qs, "main b\n");
    const ChangeSnapshot taskSnapshot = f.capture();
    ASSERT_EQ(taskSnapshot.files.size(), 1);
    EXPECT_EQ(taskSnapshot.files.front().path, u"a.txt"_qs);
    const Checkpoint c = wait(f.model->captureCheckpoint(u"task"_qs, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(task.canonicalRoot + u"/a.txt"_qs, "task later\n");
    wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(readFile(task.canonicalRoot + u"/a.txt"_qs), "task\n");
    EXPECT_EQ(readFile(f.main.canonicalRoot + u"/b.txt"_qs), "main b\n");

    // From the other checkouts of the repository, the task's checkout is bound.
    for (const ProjectRecord &from : { f.main, f.linked }) {
        f.selectProject(from);
        wait(f.model->refreshWorktrees());
        ASSERT_EQ(f.model->worktrees().size(), 1) << from.displayName.toStdString();
        for (const QString &spelling : { made.path, made.path + u"/"_qs }) {
            const auto failure = failureOf(f.model->removeWorktree(spelling, false, CommandOrigin::Toolbar, Uuid::create()));
            EXPECT_TRUE(isError<WorktreeError>(failure, [](const WorktreeError &e) { return e.kind() == WorktreeError::Kind::TaskBound; }))
                    << VudavUserMessage::describe(failure).toStdString();
        }
    }
    EXPECT_TRUE(QFile::exists(task.canonicalRoot + u"/a.txt"_qs));

    wait(f.model->removeProject(task.id, CommandOrigin::Toolbar, Uuid::create(), std::nullopt));
    f.selectProject(f.main);
    wait(f.model->removeWorktree(made.path, true, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_FALSE(QFile::exists(made.path));
    EXPECT_TRUE(f.model->worktrees().isEmpty());
    EXPECT_EQ(readFile(f.main.canonicalRoot + u"/b.txt"_qs), "main b\n");
    EXPECT_TRUE(QFile::exists(f.linked.canonicalRoot + u"/a.txt"_qs));
}

// A task's checkout moved away by hand is still a repository once the task is
// located there, even when the project it came from listed its worktrees
// meanwhile: git's record of the checkout, with what it had staged, stays
// while a project works in it.
TEST(OverlappingProjects, AMovedTaskCheckoutStaysARepositoryWhileTheMainFolderListsWorktrees)
{
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(u"shop"_qs);
    f.selectProject(project);
    const TaskWorktree made = wait(f.model->createWorktree(u"fix"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    const ProjectRecord task = wait(f.model->openWorktreeTask(made.path, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(made.path + u"/a.txt"_qs, "staged in the task\n");
    ASSERT_EQ(git(made.path, { u"add"_qs, u"a.txt"_qs }).status, 0);

    const QString moved = f.outside + u"/fix-moved"_qs;
    ASSERT_TRUE(QDir().rename(made.path, moved));
    f.selectProject(project);
    wait(f.model->refreshWorktrees());
    EXPECT_TRUE(f.model->worktrees().isEmpty());

    f.selectProject(task);
    wait(f.model->locateSelected(moved, CommandOrigin::Toolbar, Uuid::create()));
    const RunResult status = git(moved, { u"status"_qs, u"--short"_qs });
    EXPECT_EQ(status.status, 0) << status.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(status.out), u"M  a.txt\n"_qs);
    EXPECT_EQ(QString::fromUtf8(git(moved, { u"branch"_qs, u"--show-current"_qs }).out).trimmed(), made.branch);

    // A task worktree no project works in still goes from git's records once its folder is gone.
    f.selectProject(project);
    const TaskWorktree other = wait(f.model->createWorktree(u"other"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(QDir(other.path).removeRecursively());
    wait(f.model->refreshWorktrees());
    EXPECT_FALSE(QString::fromUtf8(git(project.canonicalRoot, { u"worktree"_qs, u"list"_qs }).out).contains(u"corvel/other"_qs));
}

// A clone inside the project is a project of its own. A file of it the
// agent read in the outer project's turn is not the outer project's to
// rewind: its rewind leaves the inner project's later work as it is.
TEST(OverlappingProjects, ARewindOfTheOuterProjectLeavesTheFilesOfAProjectInsideIt)
{
    ReviewFixture f;
    const ProjectRecord outer = f.addRepository(u"shop"_qs);
    const QString inner = outer.canonicalRoot + u"/inner"_qs;
    initRepository(inner);
    writeFile(inner + u"/x.txt"_qs, "inner one\n");
    commitAll(inner, u"inner"_qs);
    await(f.model->store()->addProject(u"inner"_qs, inner));
    f.loadProjects();
    f.selectProject(outer);
    writeFile(outer.canonicalRoot + u"/a.txt"_qs, "outer edit\n");
    f.model->modifyAgentFileTouches([&](AgentFileTouchList &touches) {
        touches.append(AgentFileTouch{ Uuid::create(), inner + u"/x.txt"_qs, {}, {}, AgentFileTouch::Kind::read, {} });
    });
    const Checkpoint c = wait(f.model->captureCheckpointForTurn(outer.id, outer.canonicalRoot, u"before turn"_qs));
    QStringList held;
    for (const CheckpointFile &file : c.files)
        held.append(file.path);
    EXPECT_EQ(held, QStringList{ u"a.txt"_qs });
    writeFile(inner + u"/x.txt"_qs, "inner two\n");
    wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(readFile(inner + u"/x.txt"_qs), "inner two\n");
}
