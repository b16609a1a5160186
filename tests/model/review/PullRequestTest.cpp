/*
 * Runs pull request publishing, task worktree handling and the quit-time saving of PR state
 * through the model, on real git repositories. For publishing, a shell script takes the place of
 * gh and leaves files behind: its calls, the body it was given and copies of the saved state,
 * which the tests read once the model's work has finished. The model acts on the selected project,
 * so a project is selected before worktrees are made in it. Titles and bodies come from the
 * model's drafts, set before a publication starts. A quit is begun before its flush, and reset
 * where a test goes on afterwards.
 */
#include "model/ReviewTestSupport.h"

#include "core/git/GhClient.h"
#include "core/pr/PRPublicationError.h"
#include "support/DiskFaults.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The script prints this address and the tests expect it back, so both sides come from one
// constant.
const QString kURL = u"https://github.com/o/r/pull/5"_qs;

// A project with a local bare "origin", a task worktree, and a stand-in gh
// on PATH that records every call and the saved PR state at that moment.
// Its "pr create" opens the pull request and, while the file "lose" exists,
// loses the answer (exits 1 after creating it).
struct PublishFixture : ReviewFixture
{
    ProjectRecord project;
    TaskWorktree worktree;
    QString gh;

    PublishFixture()
    {
        project = addRepository(u"shop"_qs);
        const QString origin = outside + u"/origin.git"_qs;
        git(outside, { u"init"_qs, u"-q"_qs, u"--bare"_qs, origin });
        // A linked worktree shares the repository's config, so a push from the task worktree finds
        // this remote too. Being a local folder, it needs no network.
        git(project.canonicalRoot, { u"remote"_qs, u"add"_qs, u"origin"_qs, origin });
        selectProject(project);
        // The name is given in mixed case, and the receipt later speaks of corvel/fix-login: lower
        // case, with the prefix added.
        worktree = wait(model->createWorktree(u"Fix-Login"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));

        gh = outside + u"/bin/gh"_qs;
        // For "pr create", $1 is "pr" and $2 is "create", so the state copy lands in
        // state-at-create. "list" prints the address only once "created" exists and otherwise
        // exits 0 with no output, which reads as no pull request yet. "create" writes "created"
        // before it looks for "lose": that order makes the lost answer one whose pull request does
        // exist. The three-argument arg() fills %1 to %3 in one pass and leaves the shell's %s
        // alone.
        writeScriptFile(gh, QStringLiteral(R"(d=%1
printf '%s %s\n' "$1" "$2" >> "$d/calls"
cp "%2/pr-publication.json" "$d/state-at-$2" 2>/dev/null
case "$2" in
list) [ -f "$d/created" ] && cat "$d/created"; exit 0 ;;
create) cat > "$d/body"; echo %3 > "$d/created"; [ -f "$d/lose" ] && exit 1; cat "$d/created" ;;
esac
)")
                                    .arg(outside, data->path(), kURL)
                                    .toUtf8());
        // The full path is given, so a gh installed on the machine is not the one that runs.
        model->ghClient().executable = gh;
        model->ghClient().timeoutSeconds = 10;
    }

    // For publications expected to succeed; the refusal tests call openPullRequest themselves and
    // pass its result to failureOf. Title and body are left to the model's drafts.
    QString publish(std::function<bool()> mayDispatch = {})
    {
        return wait(model->openPullRequest(worktree.path, std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Toolbar,
                                           Uuid::create(), std::move(mayDispatch)));
    }
    // One entry per run of the script, such as "pr list", in call order. The last newline would
    // leave an empty piece at the end, which SkipEmptyParts drops.
    QStringList calls() const { return QString::fromUtf8(readFile(outside + u"/calls"_qs)).split(u'\n', Qt::SkipEmptyParts); }
    // Asks with a trailing slash although most tests publish without one, so each receipt found
    // also shows that both spellings name the same worktree.
    std::optional<PRPublishReceipt> receipt() const { return model->prPublishReceipt(worktree.path + u"/"_qs); }
    // The step is the gh subcommand, "list" or "create". A later call of the same step overwrites
    // the copy, so this gives the state at the latest one.
    QString savedAt(const QString &step) const { return QString::fromUtf8(readFile(outside + u"/state-at-"_qs + step)); }
};

} // namespace

// The first attempt runs list, which finds nothing, then create, which makes the pull request and
// exits 1. The retry's list finds it, so the calls end as list, create, list.
TEST(PullRequests, ARetryAfterALostAnswerFindsThePullRequestInsteadOfOpeningASecond)
{
    PublishFixture f;
    f.model->setPrTitleDraft(u"  Fix login  "_qs);
    f.model->setPrBodyDraft(u"Body"_qs);
    writeFile(f.outside + u"/lose"_qs, "");

    const auto lost = failureOf(f.model->openPullRequest(f.worktree.path, std::nullopt, std::nullopt, std::nullopt,
                                                         CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(VudavUserMessage::describe(lost), u"Gh pr create failed."_qs);
    EXPECT_TRUE(f.savedAt(u"list"_qs).contains(u"branchPushed"_qs)) << "the push was saved before gh ran";
    ASSERT_TRUE(f.receipt());
    EXPECT_EQ(CorvelModel::receiptMessage(*f.receipt()),
              u"Branch corvel/fix-login pushed. The PR has not been confirmed; return to this task and retry opening it."_qs);
    // The agent may name the branch: a right-to-left override would turn
    // the rest of the notice around.
    PRPublishReceipt renamed = *f.receipt();
    renamed.branch = u"corvel/fix-\u202Enigol"_qs;
    // The override is spelled out as its code point between U+27E8 and U+27E9, so it is visible
    // and no longer changes the reading direction.
    EXPECT_EQ(CorvelModel::receiptMessage(renamed),
              u"Branch corvel/fix-\u27E8U+202E\u27E9nigol pushed. The PR has not been confirmed; return to this task and "
              u"retry opening it."_qs);
    // The script fills this file from its standard input, so the body reaches gh that way, with no
    // newline added.
    EXPECT_EQ(readFile(f.outside + u"/body"_qs), "Body");
    // The failed attempt must take its entry out of the set again; one left behind would refuse
    // the retry as a publication still running.
    EXPECT_TRUE(f.model->prPublicationTargets().isEmpty());

    // Only "lose" goes. "created" stays from the first attempt, and that is what the next list
    // prints.
    QFile::remove(f.outside + u"/lose"_qs);
    EXPECT_EQ(f.publish(), kURL);
    EXPECT_EQ(f.calls(), QStringList({ u"pr list"_qs, u"pr create"_qs, u"pr list"_qs })) << "no second pr create";
    EXPECT_EQ(f.model->worktreeNotice(), u"PR already open: "_qs + kURL);
    EXPECT_EQ(CorvelModel::receiptMessage(*f.receipt()), u"PR already open: "_qs + kURL);
    EXPECT_EQ(f.model->prTitleDraft(), u"  Fix login  "_qs) << "a found pull request leaves the drafts";
    // The saved JSON writes each slash as \/, so the address is looked for as
    // https:\/\/github.com\/o\/r\/pull\/5. replace() changes its string in place, hence the copy
    // of the constant.
    EXPECT_TRUE(QString::fromUtf8(readFile(f.data->file(u"pr-publication.json"_qs))).contains(QString(kURL).replace(u"/"_qs, u"\\/"_qs)));
    EXPECT_TRUE(f.model->prPublicationTargets().isEmpty());
    EXPECT_TRUE(f.model->noChatPRInflight().isEmpty());
}

// Here list finds nothing and create answers, so the title was really used and is cleared. A pull
// request that was merely found leaves it.
TEST(PullRequests, ACreatedPullRequestClearsTheDraftsItUsed)
{
    PublishFixture f;
    f.model->setPrTitleDraft(u"Fix login"_qs);
    EXPECT_EQ(f.publish(), kURL);
    EXPECT_EQ(f.model->worktreeNotice(), u"PR opened: "_qs + kURL);
    EXPECT_EQ(f.model->prTitleDraft(), QString());
    EXPECT_TRUE(f.savedAt(u"create"_qs).contains(u"branchPushed"_qs));
    // The inner parentheses are needed: the preprocessor does not group by braces and would split
    // the macro's arguments at the comma between the address and the flag.
    EXPECT_EQ(f.receipt()->phase, (PRPublishPhase{ PRPublishPhase::PullRequestOpen{ kURL, false } }));
}

// The steps share one fixture and run in order. A refusal before the push leaves no receipt, while
// a push that was tried and failed does leave one. Each blocking state is cleared before the next
// step, or that step would be refused for the wrong reason.
TEST(PullRequests, RefusalsAndAFailedPushLeaveATrueReceipt)
{
    PublishFixture f;
    // A title of spaces and a newline counts as empty.
    f.model->setPrTitleDraft(u" \n "_qs);
    EXPECT_TRUE(isError<WorktreeError>(failureOf(f.model->openPullRequest(f.worktree.path, std::nullopt, std::nullopt, std::nullopt,
                                                                          CommandOrigin::Toolbar, Uuid::create())),
                                       [](const WorktreeError &e) { return e.kind() == WorktreeError::Kind::EmptyTitle; }));
    EXPECT_FALSE(f.receipt());

    f.model->setPrTitleDraft(u"T"_qs);
    // The last argument is asked whether the publication may still go ahead; a false answer ends
    // it with ContextChanged and leaves no receipt.
    EXPECT_TRUE(isError<WorktreeError>(failureOf(f.model->openPullRequest(f.worktree.path, std::nullopt, std::nullopt, std::nullopt,
                                                                          CommandOrigin::Toolbar, Uuid::create(), [] { return false; })),
                                       [](const WorktreeError &e) { return e.kind() == WorktreeError::Kind::ContextChanged; }));
    EXPECT_FALSE(f.receipt());

    // Stands for a publication already running for this worktree. The request below adds a slash
    // to the path and must still match the entry. The same entry also holds back the quit.
    f.model->modifyPrPublicationTargets([&](PRTargetSet &s) { s.insert({ f.project.id, f.worktree.path }); });
    EXPECT_TRUE(isError<PRPublicationError>(failureOf(f.model->openPullRequest(f.worktree.path + u"/"_qs, std::nullopt, std::nullopt,
                                                                               std::nullopt, CommandOrigin::Toolbar, Uuid::create()))));
    EXPECT_FALSE(f.model->beginQuitIfNoPRPublication());
    EXPECT_EQ(f.model->prQuitBlockReason(), u"Wait for the pull request publication to finish, then quit again. Its result will "
                                            "stay with the originating task."_qs);
    // A refused quit must not leave the model in its quitting state, which would disable the PR
    // editor.
    EXPECT_FALSE(f.model->isQuitting());
    f.model->setPrPublicationTargets({});

    // A publication while the project's PR state is being erased names the erasure.
    f.model->modifyPrProjectsBeingErased([&](ProjectIDSet &s) { s.insert(f.project.id); });
    EXPECT_EQ(VudavUserMessage::describe(failureOf(f.model->openPullRequest(f.worktree.path, std::nullopt, std::nullopt,
                                                                             std::nullopt, CommandOrigin::Toolbar, Uuid::create()))),
              u"This task's saved PR information is being erased with its removal. Wait for the removal to finish."_qs);
    f.model->setPrProjectsBeingErased({});

    // Without the remote the push fails before gh is reached. The receipt then says
    // outcomeUnknown, not branchPushed, both in memory and in the file.
    git(f.project.canonicalRoot, { u"remote"_qs, u"remove"_qs, u"origin"_qs });
    EXPECT_TRUE(failureOf(f.model->openPullRequest(f.worktree.path, std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Toolbar,
                                                   Uuid::create())));
    ASSERT_TRUE(f.receipt());
    EXPECT_EQ(f.receipt()->phase, (PRPublishPhase{ PRPublishPhase::OutcomeUnknown{} }));
    EXPECT_TRUE(QString::fromUtf8(readFile(f.data->file(u"pr-publication.json"_qs))).contains(u"outcomeUnknown"_qs));
    EXPECT_TRUE(f.calls().isEmpty()) << "gh never ran";
}

// Hand-written hooks colour their verdict with escape codes whether or not a
// terminal reads them; the window shows the words.
TEST(PullRequests, APrePushHookThatRefusesIsReadWithoutItsColourCodes)
{
    PublishFixture f;
    f.model->setPrTitleDraft(u"T"_qs);
    // Hooks in the main checkout's .git/hooks also run for pushes from its linked worktrees. The
    // doubled backslashes leave \033 for the shell's printf, which turns it into the escape
    // character, and exit 1 makes git refuse the push.
    ReviewFixture::writeScriptFile(f.project.canonicalRoot + u"/.git/hooks/pre-push"_qs,
                                   "printf '\\033[0;31mPush rejected:\\033[0m \\033[1m2 tests failed\\033[0m\\n' >&2\nexit 1\n");

    const QString text = VudavUserMessage::describe(failureOf(f.model->openPullRequest(
            f.worktree.path, std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Toolbar, Uuid::create())));
    EXPECT_TRUE(text.contains(u"Push rejected: 2 tests failed"_qs)) << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x1B))) << text.toStdString();
    // Catches a filter that drops only the escape character and leaves the rest of the code, such
    // as "[0m", in the text.
    EXPECT_FALSE(text.contains(u"[0m"_qs)) << text.toStdString();
    EXPECT_TRUE(f.calls().isEmpty()) << "gh never ran";
}

TEST(Worktrees, OnlyListedTaskWorktreesAreEverRemoved)
{
    PublishFixture f;
    // The user's own worktree, not one of ours, and one whose name reads as an option.
    const QString mine = f.outside + u"/mine"_qs;
    git(f.project.canonicalRoot, { u"worktree"_qs, u"add"_qs, u"-q"_qs, u"-b"_qs, u"mine"_qs, mine });
    // All three are tried with force on and must fail as unknown, since none is a listed task
    // worktree. The last two would be read as options if they reached git's command line.
    for (const QString &path : { mine, u"--force"_qs, u"-f"_qs }) {
        const auto failure = failureOf(f.model->removeWorktree(path, true, CommandOrigin::Toolbar, Uuid::create()));
        EXPECT_TRUE(isError<WorktreeError>(failure, [](const WorktreeError &e) { return e.kind() == WorktreeError::Kind::UnknownWorktree; }))
                << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(mine + u"/a.txt"_qs));

    // The base is held to the same rule: a value that reads as an option ends in a WorktreeError.
    const auto badBase = failureOf(f.model->createWorktree(u"x"_qs, u"--orphan"_qs, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(isError<WorktreeError>(badBase)) << VudavUserMessage::describe(badBase).toStdString();

    // The trailing slash must still match the listed path. Nothing was changed in this worktree,
    // so it goes without force.
    wait(f.model->removeWorktree(f.worktree.path + u"/"_qs, false, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_FALSE(QFile::exists(f.worktree.path));
    EXPECT_TRUE(f.model->worktrees().isEmpty());
    EXPECT_EQ(f.model->worktreeNotice(), u"Worktree removed. Its branch is kept — delete it with git branch -D when done."_qs);
}

TEST(Worktrees, ANewWorktreeStartsFromTheCurrentBranchEvenWhereATagBearsItsName)
{
    // Release branches and release tags often share their names, and git
    // reads a bare name as the tag first.
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(u"shop"_qs);
    const QString root = project.canonicalRoot;
    // The tag is set before the branch gets its own commit, so the two names point to different
    // commits. A worktree started from the tag would lack fix.txt and have another HEAD.
    git(root, { u"tag"_qs, u"release-2"_qs });
    git(root, { u"checkout"_qs, u"-q"_qs, u"-b"_qs, u"release-2"_qs });
    writeFile(root + u"/fix.txt"_qs, "fix\n");
    const QString head = commitAll(root, u"fix on the branch"_qs);
    f.selectProject(project);

    const TaskWorktree created = wait(f.model->createWorktree(u"hotfix"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(QString::fromUtf8(git(created.path, { u"rev-parse"_qs, u"HEAD"_qs }).out).trimmed(), head);
    EXPECT_TRUE(QFile::exists(created.path + u"/fix.txt"_qs));
    EXPECT_TRUE(f.model->worktreeNotice()->contains(u"state of release-2 only"_qs)) << f.model->worktreeNotice()->toStdString();
}

// git makes the worktree and its branch, then runs the person's post-checkout
// hook and answers with the hook's failure. The create fails, but the
// worktree is there: the list shows it, so a second try is not refused for a
// branch the person cannot see.
TEST(Worktrees, AWorktreeWhosePostCheckoutHookFailedIsListed)
{
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(u"shop"_qs);
    ReviewFixture::writeScriptFile(project.canonicalRoot + u"/.git/hooks/post-checkout"_qs,
                                   "echo 'npm ci: lockfile out of date' >&2\nexit 3\n");
    f.selectProject(project);
    // Shows the list empty beforehand. The test does not refresh it again, so the entry found
    // later was put there by the failed create itself.
    wait(f.model->refreshWorktrees());
    ASSERT_TRUE(f.model->worktrees().isEmpty());

    const auto failure = failureOf(f.model->createWorktree(u"hooked"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(VudavUserMessage::describe(failure).contains(u"npm ci: lockfile out of date"_qs))
            << VudavUserMessage::describe(failure).toStdString();
    ASSERT_EQ(f.model->worktrees().size(), 1);
    EXPECT_EQ(f.model->worktrees().first().branch, u"corvel/hooked"_qs);
    EXPECT_TRUE(QFile::exists(f.model->worktrees().first().path + u"/a.txt"_qs));
}

// A worktree whose checkout hook takes its time (an install, say) is still
// being made when the person opens another project: what the create reports
// speaks of the project it was made in, and stays there.
TEST(Worktrees, WhatACreateReportsStaysWithTheProjectItWasMadeIn)
{
    ReviewFixture f;
    const ProjectRecord shop = f.addRepository(u"shop"_qs);
    const ProjectRecord other = f.addRepository(u"other"_qs);
    const QString go = f.outside + u"/go"_qs;
    // Holds the checkout until the "go" file appears, for at most 600 rounds of 0.1 seconds, about
    // a minute, so a test that stops early does not leave the hook waiting forever.
    ReviewFixture::writeScriptFile(shop.canonicalRoot + u"/.git/hooks/post-checkout"_qs,
                                   QStringLiteral("i=0\nwhile [ ! -f '%1' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n")
                                           .arg(go)
                                           .toUtf8());
    f.selectProject(shop);
    // The result is kept and not waited for yet. The other project must be selected before "go" is
    // written; otherwise the create could finish while shop is still selected and the test would
    // show nothing.
    auto creating = f.model->createWorktree(u"slow"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create());
    f.selectProject(other);
    writeFile(go, "");
    const TaskWorktree created = wait(std::move(creating));

    EXPECT_EQ(f.model->selectedID(), other.id);
    // The streamed text is evaluated only when the expectation fails, that is when there is a
    // notice, so the empty optional is not dereferenced.
    EXPECT_FALSE(f.model->worktreeNotice()) << f.model->worktreeNotice()->toStdString();
    f.selectProject(shop);
    ASSERT_TRUE(f.model->worktreeNotice());
    EXPECT_TRUE(f.model->worktreeNotice()->startsWith(u"Worktree "_qs + created.branch + u" ready"_qs));
}

// A data folder that cannot be written (a read-only disk, a full one) keeps
// the person in Corvel only while the quit would lose PR information: with
// nothing new to keep, the quit goes ahead.
TEST(QuitWithPRState, AnUnwritableDataFolderRefusesTheQuitOnlyForStateNotYetOnDisk)
{
    ReviewFixture f;
    const QString file = f.data->file(u"pr-publication.json"_qs);
    {
        // While this guard lives, a save fails, as the draft's flush below shows. The block ends
        // it before the flush that has to succeed.
        const FileSizeLimit fullDisk(0);
        ASSERT_TRUE(f.model->beginQuitIfNoPRPublication());
        EXPECT_EQ(failureOf(f.model->flushPRPublicationForQuit()), nullptr) << "nothing to keep: the quit goes ahead";
        EXPECT_FALSE(QFile::exists(file));
        // Beginning a quit sets the quitting state, so it is taken back before the test goes on as
        // if the person had stayed.
        f.model->setIsQuitting(false);

        f.model->setPrTitleDraft(u"typed on a full disk"_qs);
        ASSERT_TRUE(f.model->beginQuitIfNoPRPublication());
        EXPECT_NE(failureOf(f.model->flushPRPublicationForQuit()), nullptr) << "the draft would be lost";
        f.model->setIsQuitting(false);
        EXPECT_EQ(f.model->prTitleDraft(), u"typed on a full disk"_qs);
    }
    // The draft outlived the refused flush in memory, and the same call now writes it.
    wait(f.model->flushPRPublicationForQuit());
    ASSERT_TRUE(QString::fromUtf8(readFile(file)).contains(u"typed on a full disk"_qs));

    // What the file holds already is not written again.
    std::exception_ptr again;
    {
        // A write would fail under this limit, so a flush without an error shows that none was
        // needed. The result is checked after the block, once the limit is lifted.
        const FileSizeLimit fullDisk(0);
        ASSERT_TRUE(f.model->beginQuitIfNoPRPublication());
        again = failureOf(f.model->flushPRPublicationForQuit());
    }
    EXPECT_EQ(again, nullptr);
}

TEST(QuitWithPRState, TheFlushWritesAPendingDraftAndAnUnreadableFileStaysUntouched)
{
    ReviewFixture f;
    f.model->setPrTitleDraft(u"typed just before quitting"_qs);
    ASSERT_TRUE(f.model->beginQuitIfNoPRPublication());
    EXPECT_TRUE(f.model->isQuitting());
    EXPECT_TRUE(f.model->prEditorDisabled());
    EXPECT_EQ(f.model->prPublicationBlockReason(), u"Corvel is preparing to quit."_qs);
    wait(f.model->flushPRPublicationForQuit());
    // The flush also settles the delayed save of the draft, so none is left pending after it.
    EXPECT_EQ(f.model->prDraftSaveTask(), std::nullopt);
    EXPECT_TRUE(QString::fromUtf8(readFile(f.data->file(u"pr-publication.json"_qs))).contains(u"typed just before quitting"_qs));

    // An erasure under way refuses the quit.
    f.model->setIsQuitting(false);
    // One chat being erased is enough to hold back the quit, whichever chat it is.
    f.model->modifyPrChatsBeingErased([](UuidSet &s) { s.insert(Uuid::create()); });
    EXPECT_FALSE(f.model->beginQuitIfNoPRPublication());
    EXPECT_EQ(f.model->prQuitBlockReason(), u"Wait for task removal and its saved PR information to finish, then quit again."_qs);

    TempDir unreadable;
    writeFile(unreadable.file(u"pr-publication.json"_qs), "{ not json");
    ReviewFixture g;
    // The second model takes its state from a folder whose file does not parse. With nothing new
    // to save, the flush succeeds and leaves the file's bytes alone. Once a draft is set, it fails
    // with a PRPublicationError, because saving would mean writing over content that could not be
    // read.
    g.model->restorePRPublicationState(unreadable.path());
    wait(g.model->flushPRPublicationForQuit());
    EXPECT_EQ(readFile(unreadable.file(u"pr-publication.json"_qs)), "{ not json");
    g.model->setPrTitleDraft(u"kept?"_qs);
    EXPECT_TRUE(isError<PRPublicationError>(failureOf(g.model->flushPRPublicationForQuit())));
}

// The project's folder is moved with its repository and located again: its
// task worktrees, whose git links named the old place, work on, both in the
// worktree list and for the task working in one of them.
TEST(Worktrees, TaskWorktreesFollowAProjectFolderMovedAndLocated)
{
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(u"shop"_qs);
    f.selectProject(project);
    const TaskWorktree made = wait(f.model->createWorktree(u"fix"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    const ProjectRecord task = wait(f.model->openWorktreeTask(made.path, CommandOrigin::Toolbar, Uuid::create()));
    // This edit is the one change that the later captures must find, and it shows that the task's
    // work survives both moves.
    writeFile(made.path + u"/a.txt"_qs, "edited in the task\n");

    const QString moved = f.outside + u"/shop-moved"_qs;
    // Moves the repository away from the path written in the task worktree's .git file. Until the
    // new place is located, git cannot work in that worktree.
    ASSERT_TRUE(QDir().rename(project.canonicalRoot, moved));
    f.selectProject(project);
    wait(f.model->locateSelected(moved, CommandOrigin::Toolbar, Uuid::create()));

    EXPECT_EQ(git(made.path, { u"status"_qs, u"--short"_qs }).status, 0) << git(made.path, { u"status"_qs }).err.toStdString();
    wait(f.model->refreshWorktrees());
    ASSERT_EQ(f.model->worktrees().size(), 1);
    EXPECT_EQ(f.model->worktrees().front().branch, made.branch);

    f.selectProject(task);
    const ChangeSnapshot snapshot = f.capture();
    ASSERT_EQ(snapshot.files.size(), 1);
    EXPECT_EQ(snapshot.files.front().path, u"a.txt"_qs);

    // The task's checkout moved in its turn and located: the project's
    // repository knows it there.
    const QString movedTask = f.outside + u"/fix-moved"_qs;
    // The reverse case: now the repository's record of the worktree names the old place. The task
    // is still selected, so locateSelected applies to it and not to the project.
    ASSERT_TRUE(QDir().rename(made.path, movedTask));
    wait(f.model->locateSelected(movedTask, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.capture().files.size(), 1);
    // Asked from the project's new folder, since the record of the checkout is kept in that
    // repository.
    EXPECT_TRUE(QString::fromUtf8(git(moved, { u"worktree"_qs, u"list"_qs }).out).contains(movedTask));
}
