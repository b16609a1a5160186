/*
 * Checks which action a checkpoint's restore plan picks for each path, by comparing the complete
 * action list with an expected one. The order of steps carries the meaning: what exists at the
 * capture is the state to return to, and what is written or committed afterwards is what the plan
 * has to reconcile. Expected lists are in sorted path order, whatever order the capture was given.
 * Further tests cover refused plans, a folder without git, a baseline from before the first
 * commit, the cap on extra paths, git failures and a submodule.
 */
#include "CheckpointTestSupport.h"

#include "core/git/SnapshotService.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

using namespace corvel;
using namespace corvel::test;
using Action = CheckpointStore::RestoreAction;
using AK = CheckpointStore::RestoreAction::Kind;
using StoreError = CheckpointStore::StoreError;

namespace {

// `repo`, `store` and `projectID` come from the base fixture, so its set-up runs before the
// repository is made.
class CheckpointPlan : public CheckpointFixture
{
protected:
    void SetUp() override
    {
        CheckpointFixture::SetUp();
        initRepository(repo);
    }
    // `result()` waits for the future and rethrows its failure, so tests that expect a refusal
    // call `restorePlan` themselves.
    CheckpointStore::RestorePlan plan(const Checkpoint &c) { return store->restorePlan(c.id, projectID, repo).result(); }
};

// The third field follows from the kind: true for the four kinds that write a file or set a link,
// false for moving aside and for both skips. So "tl" with RelinkBaseline gets true and "new.txt"
// with MoveAside gets false.
Action act(const char *path, AK kind)
{
    const bool backup = kind == AK::WriteFile || kind == AK::WriteBaseline || kind == AK::Relink || kind == AK::RelinkBaseline;
    return { QString::fromUtf8(path), kind, backup };
}

} // namespace

TEST_F(CheckpointPlan, DecidesEachPathAgainstTheCheckpointAndGit)
{
    put(QStringLiteral("a.txt"), "a0");
    put(QStringLiteral("c.txt"), "c0");
    put(QStringLiteral("t.txt"), "t0");
    put(QStringLiteral("t2.txt"), "t2-0");
    put(QStringLiteral("gone-later.txt"), "g");
    // Keeps debug.log, written further down, out of the plan: an ignored file that the checkpoint
    // does not name gets no action.
    put(QStringLiteral(".gitignore"), "*.log\n");
    // Both links are committed, but only "l" is captured. That is what later separates Relink,
    // from the checkpoint, from RelinkBaseline, from the commit.
    makeLink(QStringLiteral("a.txt"), at(QStringLiteral("tl")));
    makeLink(QStringLiteral("a.txt"), at(QStringLiteral("l")));
    const QString base = commitAll(repo, QStringLiteral("base"));

    // Given out of order, and with two paths that do not exist yet. A path recorded as absent is
    // planned as MoveAside even while there is nothing to move.
    const Checkpoint c = capture({ QStringLiteral("c.txt"), QStringLiteral("a.txt"), QStringLiteral("l"), QStringLiteral("absent.txt"),
                                   QStringLiteral("absent-committed.txt") });
    ASSERT_EQ(c.baselineCommit, base);

    // Unchanged since the checkpoint: every path of the checkpoint, nothing else.
    EXPECT_EQ(plan(c).actions, QList<Action>({ act("a.txt", AK::WriteFile), act("absent-committed.txt", AK::MoveAside),
                                               act("absent.txt", AK::MoveAside), act("c.txt", AK::WriteFile), act("l", AK::Relink) }));
    EXPECT_EQ(plan(c), plan(c));

    // Commits since the checkpoint: c.txt, t2.txt, the absent path, and a removal.
    put(QStringLiteral("c.txt"), "c1");
    // Committed here and changed again below, so t2.txt still differs from HEAD and is planned,
    // unlike c.txt, whose commit is its last change.
    put(QStringLiteral("t2.txt"), "t2-1");
    put(QStringLiteral("absent-committed.txt"), "now");
    QFile::remove(at(QStringLiteral("gone-later.txt")));
    const QString later = commitAll(repo, QStringLiteral("later"));

    // Uncommitted now.
    put(QStringLiteral("a.txt"), "a1");
    put(QStringLiteral("t.txt"), "t1");
    put(QStringLiteral("t2.txt"), "t2-2");
    put(QStringLiteral("new.txt"), "n");
    put(QStringLiteral("a/b"), "n");
    put(QStringLiteral("debug.log"), "ignored");
    // Removes the link itself, not the file it leads to; the new link points at c.txt where the
    // baseline has a.txt.
    QFile::remove(at(QStringLiteral("tl")));
    makeLink(QStringLiteral("c.txt"), at(QStringLiteral("tl")));

    const auto p = plan(c);
    EXPECT_EQ(p.checkpointID, c.id);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.baselineCommit, base);
    EXPECT_EQ(p.headCommit, later);
    EXPECT_FALSE(p.legacyNoBaseline);
    // a.txt sorts before a/b because '.' precedes '/'. Paths the checkpoint holds are c.txt and
    // absent-committed.txt, both left alone as committed since, and a.txt, absent.txt and l, which
    // go back to it. The others come from the uncommitted changes: t.txt, t2.txt and tl are in the
    // baseline, while a/b and new.txt are not. gone-later.txt is missing from the list because its
    // removal was committed.
    EXPECT_EQ(p.actions, QList<Action>({
                             act("a.txt", AK::WriteFile),
                             act("a/b", AK::MoveAside),
                             act("absent-committed.txt", AK::SkippedCommitted),
                             act("absent.txt", AK::MoveAside),
                             act("c.txt", AK::SkippedCommitted),
                             act("l", AK::Relink),
                             act("new.txt", AK::MoveAside),
                             act("t.txt", AK::WriteBaseline),
                             act("t2.txt", AK::WriteBaseline),
                             act("tl", AK::RelinkBaseline),
                         }));

    // A new commit makes a different plan.
    commitAll(repo, QStringLiteral("more"));
    EXPECT_NE(plan(c), p);
}

TEST_F(CheckpointPlan, RefusesOtherProjectsUnknownIdsAndAStoreInsideTheRepository)
{
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture({});
    const ProjectID other = Uuid::create();
    // The first id is the project asked for, the second the one the checkpoint belongs to.
    EXPECT_EQ(storeErrorOf(store->restorePlan(c.id, other, repo)), StoreError::projectMismatch(other.text(), projectID.text()));
    const Uuid unknown = Uuid::create();
    EXPECT_EQ(storeErrorOf(store->restorePlan(unknown, projectID, repo)), StoreError::unknownCheckpoint(unknown.text()));

    const auto inside = StoreError::ioError(QStringLiteral("checkpoint store lives inside the repo \u2014 move it out"));
    // A home reached through a link (/home leading to /var/home) with the
    // home folder as the project: the project's root is resolved, the data
    // folder's path is not.
    QDir().mkpath(tmp.file(QStringLiteral("home")));
    ASSERT_TRUE(QFile::link(tmp.file(QStringLiteral("home")), tmp.file(QStringLiteral("linked-home"))));
    QDir().mkpath(tmp.file(QStringLiteral("app2")));
    ASSERT_TRUE(QFile::link(tmp.file(QStringLiteral("app2")), tmp.file(QStringLiteral("linked-app2"))));
    // The store keeps its checkpoints in a "checkpoints" folder below `storeFolder`, which is why
    // x/checkpoints is that very folder. The app and app2 rows fail if paths are compared as plain
    // text, since "app" is a prefix of "app2" without containing it.
    const struct
    {
        QString storeFolder;
        QString project;
        bool refused;
    } cases[] = {
        { repo, repo, true },                                                  // checkpoints folder below the repository
        { tmp.file(QStringLiteral("x")), tmp.file(QStringLiteral("x/checkpoints")), true }, // equal to it
        { tmp.file(QStringLiteral("x")), tmp.file(QStringLiteral("x/./checkpoints/../checkpoints")), true },
        { tmp.file(QStringLiteral("app2")), tmp.file(QStringLiteral("app")), false }, // a sibling sharing a prefix
        { tmp.file(QStringLiteral("linked-home/.local/share/Corvel")), tmp.file(QStringLiteral("home")), true },
        { tmp.file(QStringLiteral("linked-app2/data")), tmp.file(QStringLiteral("app")), false }, // through a link, still a sibling
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.project.toStdString());
        QDir().mkpath(k.project);
        initRepository(k.project);
        CheckpointStore local(k.storeFolder, git, &clock);
        // The capture has to succeed even for a refused folder: only planning checks where the
        // store lives, and it needs an existing checkpoint to get that far.
        const Checkpoint mine = local.capture(projectID, k.project, {}, {}, std::nullopt, false).result();
        if (k.refused)
            EXPECT_EQ(storeErrorOf(local.restorePlan(mine.id, projectID, k.project)), inside);
        else
            EXPECT_NO_THROW(local.restorePlan(mine.id, projectID, k.project).waitForFinished());
    }
}

TEST_F(CheckpointPlan, ALegacyCheckpointIsPlannedWithoutGit)
{
    const QString plain = PrivateTemp::makeFolder(QStringLiteral("checkpoint-legacy-"));
    writeFile(plain + QStringLiteral("/f"), "f");
    makeLink(QStringLiteral("f"), plain + QStringLiteral("/l"));
    const Checkpoint c = store->capture(projectID, plain, { QStringLiteral("l"), QStringLiteral("f"), QStringLiteral("none") }, {},
                                        std::nullopt, false)
                             .result();
    // Written after the capture and expected nowhere in the plan: with no baseline there is
    // nothing to tell extra files by, so only the checkpoint's own paths are planned.
    writeFile(plain + QStringLiteral("/extra"), "x");
    // Reset after the capture, so that only questions asked by planning are counted.
    git->questions = 0;
    const auto p = store->restorePlan(c.id, projectID, plain).result();
    // The plan is already in hand, so the folder can go before the checks.
    files::removeAll(plain);
    EXPECT_EQ(git->questions, 0);
    EXPECT_TRUE(p.legacyNoBaseline);
    EXPECT_EQ(p.baselineCommit, QString());
    EXPECT_EQ(p.headCommit, QString());
    EXPECT_EQ(p.actions, QList<Action>({ act("f", AK::WriteFile), act("l", AK::Relink), act("none", AK::MoveAside) }));
}

TEST_F(CheckpointPlan, ACheckpointFromBeforeTheFirstCommitPlansAgainstTheEmptyTree)
{
    put(QStringLiteral("a.txt"), "a0");
    const Checkpoint c = capture({ QStringLiteral("a.txt"), QStringLiteral("b.txt") });
    // With no commit to name, the baseline is the empty tree, which is not the same as the empty
    // string of a legacy checkpoint.
    ASSERT_EQ(c.baselineCommit, SnapshotService::emptyTreeHash);

    // Still no commit: extra files are simply not in the baseline, and git is not asked about them.
    put(QStringLiteral("n.txt"), "n");
    // Drops what the capture asked, leaving only the plan's questions.
    git->asked.clear();
    auto p = plan(c);
    EXPECT_FALSE(git->asked.contains(QStringLiteral("baselineEntries")));
    EXPECT_EQ(p.actions, QList<Action>({ act("a.txt", AK::WriteFile), act("b.txt", AK::MoveAside), act("n.txt", AK::MoveAside) }));

    // Once a commit exists, what it holds was committed since the checkpoint.
    put(QStringLiteral("b.txt"), "b");
    // Commits n.txt as well, which therefore leaves the plan. a.txt still holds the captured "a0",
    // yet it turns from WriteFile into SkippedCommitted, as being in the commit is what counts.
    const QString first = commitAll(repo, QStringLiteral("first"));
    put(QStringLiteral("late.txt"), "untracked");
    p = plan(c);
    EXPECT_EQ(p.baselineCommit, SnapshotService::emptyTreeHash) << "the stored marker stays as it is";
    EXPECT_EQ(p.headCommit, first);
    EXPECT_EQ(p.actions, QList<Action>({ act("a.txt", AK::SkippedCommitted), act("b.txt", AK::SkippedCommitted),
                                         act("late.txt", AK::MoveAside) }));
    // Read back from the store, to show that planning against a real commit did not rewrite the
    // record.
    EXPECT_EQ(store->checkpoint(c.id).result()->baselineCommit, SnapshotService::emptyTreeHash);
}

TEST_F(CheckpointPlan, ReconcilesAtMostAThousandExtraPaths)
{
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture({});
    // The checkpoint names no paths, so all 1001 files count as extra, each on its own although
    // they share one new folder.
    for (int i = 0; i < 1001; ++i)
        put(QStringLiteral("x/%1").arg(i), "x");
    EXPECT_EQ(storeErrorOf(store->restorePlan(c.id, projectID, repo)), StoreError::tooManyFiles(1001));
    // One file fewer lands exactly on the limit, which is still allowed.
    QFile::remove(at(QStringLiteral("x/0")));
    EXPECT_EQ(plan(c).actions.size(), 1000);
}

TEST_F(CheckpointPlan, GitErrorsArePassedOn)
{
    commitAll(repo, QStringLiteral("base"));
    const Checkpoint c = capture({});
    // An extra path gives the plan something to look up in the baseline, so that the last of the
    // three questions is reached.
    put(QStringLiteral("n.txt"), "n");
    for (const char *question : { "baselineCommit", "changedPaths", "baselineEntries" }) {
        SCOPED_TRACE(question);
        // Runs before each question and fails just the one named, so the earlier questions are
        // answered as usual.
        git->before = [&](const char *asked) {
            if (std::string_view(asked) == question)
                throw SnapshotService::ServiceError::timeout(QStringLiteral("git"));
        };
        EXPECT_THROW(store->restorePlan(c.id, projectID, repo).waitForFinished(), SnapshotService::ServiceError);
    }
    // The hook holds `question` by reference, which does not outlive the loop.
    git->before = {};
}

TEST_F(CheckpointPlan, ASubmoduleInTheBaselineIsSkipped)
{
    put(QStringLiteral("f"), "f");
    commitAll(repo, QStringLiteral("base"));
    const QString sha = QString::fromUtf8(test::git(repo, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") }).out).trimmed();
    // Mode 160000 marks a submodule entry in git's index. Staging it directly needs neither a
    // second repository nor a folder on disk, and the id of the commit just made serves as its
    // target.
    test::git(repo, { QStringLiteral("update-index"), QStringLiteral("--add"), QStringLiteral("--cacheinfo"),
                      QStringLiteral("160000,%1,sub").arg(sha) });
    test::git(repo, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("with a submodule") });
    const Checkpoint c = capture({});
    // Takes the entry out of the index only, which makes "sub" a change against the baseline and
    // brings it into the plan.
    test::git(repo, { QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("sub") });
    EXPECT_EQ(plan(c).actions, QList<Action>({ act("sub", AK::Skipped) }));
    // Equal to a default report, so the skipped path must not show up in any of its lists.
    EXPECT_EQ(store->restore(c.id, projectID, repo, std::nullopt).result(), CheckpointStore::RestoreReport{})
        << "left as it is, which the plan said; not unrestorable";
}
