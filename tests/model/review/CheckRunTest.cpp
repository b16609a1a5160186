/*
 * Runs recorded checks through the model with real processes in a real repository, and looks at
 * what reaches the process, the run record, the files on disk and the attention ledger. A check
 * goes from the typed recipe through parsing, refusals, the comparison of the tree with the
 * snapshot and the reading of secrets to the process, and then to the record. Refusals arrive as
 * exceptions, while a check that fails is a recorded result. Tests that add files to the tree
 * before a run capture again, because a tree that differs from the snapshot starts nothing.
 */
#include "model/ReviewTestSupport.h"

#include "core/git/VerificationService.h"
#include "model/review/ReviewErrors.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The value saved as api-key. Tests search output and files for it, or for its first characters
// where it may have been cut.
const QString kSecret = u"s3cr3t-token-value"_qs;

// A project whose Makefile's "test" target prints TOKEN, saves it where the
// test can read it, and fails when told to.
struct CheckFixture : ReviewFixture
{
    ProjectRecord project;
    // Lies outside the repository, so the check can write it without changing the tree under
    // review. If it is absent, the make target did not run.
    QString seen;
    std::shared_ptr<ScriptedSecrets> secrets = std::make_shared<ScriptedSecrets>();

    // The order counts. The Makefile is committed first, so it belongs to the baseline and the
    // snapshot holds the edit of a.txt. The capture comes last, so the tree equals the snapshot
    // and a check can start at once.
    CheckFixture()
    {
        project = addRepository(u"shop"_qs);
        seen = outside + u"/seen-token"_qs;
        // make turns $$ into a single $, so the shell expands TOKEN from its environment. printf
        // adds no line end, which allows an exact comparison of the saved bytes. The last command
        // fails the target when a file named fail exists in the root.
        writeFile(project.canonicalRoot + u"/Makefile"_qs,
                  QStringLiteral("test:\n\t@echo \"token is $$TOKEN\"\n\t@printf '%s' \"$$TOKEN\" > %1\n\t@test ! -e fail\n")
                          .arg(seen)
                          .toUtf8());
        commitAll(project.canonicalRoot, u"make"_qs);
        secrets->pairs = { { u"api-key"_qs, kSecret } };
        model->setSecretRedaction(secrets);
        selectProject(project);
        writeFile(project.canonicalRoot + u"/a.txt"_qs, "changed\n");
        capture();
    }

    void recipe(const QString &executable, const QString &arguments)
    {
        model->setRecipeExecutable(executable);
        model->setRecipeArguments(arguments);
    }
    // Null means that no exception came out, not that the check passed: a failing check also gives
    // null, and its result is in the run record.
    std::exception_ptr runChecks() { return failureOf(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 60)); }
    // Reads the store, not the model's list, and needs a snapshot under review because
    // currentSnapshot is dereferenced.
    qsizetype recordedRuns() { return await(model->snapshotStore()->runs(*model->currentSnapshot(), project.canonicalRoot)).size(); }
};

} // namespace

TEST(CheckRuns, ASecretReachesTheCheckOnlyThroughItsEnvironment)
{
    CheckFixture f;
    f.recipe(u"env"_qs, u"TOKEN=secret://api-key make test"_qs);
    ASSERT_FALSE(f.runChecks());

    EXPECT_EQ(readFile(f.seen), kSecret.toUtf8()) << "make ran with the value in its environment";
    ASSERT_EQ(f.model->verificationRuns().size(), 1);
    const VerificationRun run = f.model->verificationRuns().front();
    EXPECT_EQ(run.result, VerificationResult::Passed);
    EXPECT_EQ(run.executable, u"env"_qs);
    EXPECT_EQ(run.argv, QStringList({ u"TOKEN=secret://api-key"_qs, u"make"_qs, u"test"_qs })) << "recorded as typed";
    // The shell printed the real value, and the recorded output has the reference in its place.
    EXPECT_TRUE(run.output.contains(u"token is secret://api-key"_qs)) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains(kSecret));
    // Searches the raw bytes of the store's file, so the value would be found in whatever field it
    // was written to.
    EXPECT_FALSE(QString::fromUtf8(readFile(f.model->snapshotStore()->filePath())).contains(kSecret));
    EXPECT_EQ(run.projectID, f.project.id);
    EXPECT_EQ(run.repoRoot, f.project.canonicalRoot);
    EXPECT_EQ(f.model->freshness(run), VerificationResult::Passed);
    EXPECT_EQ(f.model->verificationInFlight(), 0);

    // Arguments that no longer parse make every recorded run stale, and a
    // view showing the run's status under observation hears it.
    bool heard = false;
    // Calling freshness inside the tracked function registers what it reads; the second function
    // runs when one of those values changes. The observation is kept in a variable so that it
    // lives through the change below.
    const Observation observation = withObservationTracking([&] { (void)f.model->freshness(run); }, [&] { heard = true; });
    f.model->setRecipeArguments(u"'unclosed"_qs);
    EXPECT_EQ(f.model->freshness(run), VerificationResult::Stale);
    EXPECT_TRUE(heard);
}

// The output is kept to a byte cap and the test summary to a line's first
// characters: a saved value either cut goes through must not show its start.
TEST(CheckRuns, OutputAndSummaryCutThroughASavedSecretShowNoPartOfIt)
{
    CheckFixture f;
    // A value that was cut would not match as a whole, so the search is for its first six
    // characters.
    const QString head = kSecret.left(6);
    struct Case
    {
        const char *name;
        QByteArray script;
    };
    const qint64 cap = VerificationService::outputByteCap;
    // In the first case cap - 10 letters come first, so ten bytes of the secret fit under the cap
    // and its end does not: replacing whole values after the cut would miss it. In the summary
    // case 7 + 180 + 1 characters stand before the secret, which puts it far along the line.
    const Case cases[] = {
        { "stdout at the cap", "head -c " + QByteArray::number(cap - 10) + " /dev/zero | tr '\\0' x\necho "
                                       + kSecret.toUtf8() + "\n" },
        { "stderr at the cap", "echo ok\nhead -c " + QByteArray::number(cap - 20) + " /dev/zero | tr '\\0' x >&2\necho "
                                       + kSecret.toUtf8() + " >&2\n" },
        { "summary line", "echo 'Tests: " + QByteArray(180, 'y') + ' ' + kSecret.toUtf8() + " passed'\n" },
    };
    for (const Case &c : cases) {
        // The script is outside the repository, so rewriting it for the next case leaves the tree
        // equal to the snapshot.
        const QString script = f.outside + u"/check.sh"_qs;
        writeFile(script, c.script);
        f.recipe(u"/bin/sh"_qs, script);
        ASSERT_FALSE(f.runChecks()) << c.name;
        const VerificationRun run = f.model->verificationRuns().front();
        EXPECT_EQ(run.result, VerificationResult::Passed) << c.name;
        EXPECT_FALSE(run.output.contains(head)) << c.name << ": " << run.output.right(40).toStdString();
        // The string_view makes this a comparison of text; two plain char pointers would be
        // compared by address.
        if (c.name != std::string_view("summary line")) {
            EXPECT_TRUE(run.outputTruncated) << c.name;
            // Dropping the cut secret may shorten the output a little at its end, but not throw
            // away the text before it.
            EXPECT_GT(run.output.size(), cap - 40) << c.name;
        } else {
            EXPECT_TRUE(run.output.contains(u"secret://api-key"_qs)) << run.output.toStdString();
            ASSERT_TRUE(run.testSummary) << c.name;
            EXPECT_TRUE(run.testSummary->startsWith(u"Tests: yyy"_qs)) << run.testSummary->toStdString();
            EXPECT_FALSE(run.testSummary->contains(head)) << run.testSummary->toStdString();
        }
    }
}

TEST(CheckRuns, RefusalsComeBeforeAnythingRuns)
{
    CheckFixture f;
    // prepare may be empty and then nothing is set up. expected receives the exception and decides
    // whether it is the right refusal.
    struct Case
    {
        const char *name;
        QString executable;
        QString arguments;
        std::function<void(CheckFixture &)> prepare;
        std::function<bool(std::exception_ptr)> expected;
    };
    using Expectation = std::function<bool(std::exception_ptr)>;
    // The name is captured by value in both inner functions, because they are called long after
    // this one has returned.
    const auto argvReference = [](const QString &name) -> Expectation {
        return [name](std::exception_ptr e) {
            return isError<CheckSecretError>(e, [name](const CheckSecretError &c) { return c.name() == name; });
        };
    };
    const auto describedAs = [](const QString &text) -> Expectation {
        return [text](std::exception_ptr e) { return VudavUserMessage::describe(e) == text; };
    };
    const Case cases[] = {
        { "reference in an argument", u"make"_qs, u"TOKEN=secret://api-key test"_qs, {}, argvReference(u"api-key"_qs) },
        { "not env", u"envx"_qs, u"TOKEN=secret://api-key make test"_qs, {}, argvReference(u"api-key"_qs) },
        { "after the command", u"env"_qs, u"make test secret://api-key"_qs, {}, argvReference(u"api-key"_qs) },
        { "bad variable name", u"env"_qs, u"1A=secret://api-key make"_qs, {}, argvReference(u"api-key"_qs) },
        { "in the executable", u"secret://api-key"_qs, QString(), {}, argvReference(u"api-key"_qs) },
        { "unknown secret wins", u"make"_qs, u"secret://nope"_qs, {},
          describedAs(u"Unknown secret secret://nope."_qs) },
        { "keyring locked", u"env"_qs, u"TOKEN=secret://api-key make test"_qs,
          [](CheckFixture &c) { c.secrets->readable = false; },
          describedAs(u"Saved credentials could not be read for redaction. Unlock the keyring and try again."_qs) },
        { "unclosed quote", u"make"_qs, u"'test"_qs, {}, [](std::exception_ptr e) { return isError<RecipeError>(e); } },
        { "already running", u"make"_qs, u"test"_qs, [](CheckFixture &c) { c.model->setVerificationInFlight(1); },
          describedAs(u"Checks are already running. Wait for this run to finish."_qs) },
        { "rewind running", u"make"_qs, u"test"_qs, [](CheckFixture &c) { c.model->setCheckpointRestoring(true); },
          describedAs(u"Wait for checkpoint restore to finish before running checks."_qs) },
        { "goal acceptance", u"make"_qs, u"test"_qs, [](CheckFixture &c) { c.model->setGoalAcceptanceInFlight(true); },
          [](std::exception_ptr e) { return isError<GoalAcceptanceError>(e); } },
    };
    for (const Case &c : cases) {
        // Undoes what the case before may have set. Otherwise its refusal could come first and
        // hide the one expected here.
        f.secrets->readable = true;
        f.model->setVerificationInFlight(0);
        f.model->setCheckpointRestoring(false);
        f.model->setGoalAcceptanceInFlight(false);
        if (c.prepare)
            c.prepare(f);
        // Taken after prepare: the "already running" case starts from 1 and must stay at 1, as the
        // refused run may not take back a count that belongs to another.
        const qint64 counter = f.model->verificationInFlight();
        f.recipe(c.executable, c.arguments);
        const auto failure = f.runChecks();
        EXPECT_TRUE(c.expected(failure)) << c.name << ": " << VudavUserMessage::describe(failure).toStdString();
        EXPECT_EQ(f.model->verificationInFlight(), counter) << c.name;
        EXPECT_FALSE(QFile::exists(f.seen)) << c.name;
        EXPECT_EQ(f.recordedRuns(), 0) << c.name;
    }
}

TEST(CheckRuns, SpawnPlansMoveSecretAssignmentsIntoTheEnvironment)
{
    const auto resolve = [](const QString &name) -> std::optional<QString> {
        if (name == u"api-key"_qs)
            return kSecret;
        return std::nullopt;
    };
    struct Case
    {
        QString executable;
        QStringList argv;
        CheckSpawnPlan plan;
    };
    const Case cases[] = {
        { u"env"_qs, { u"TOKEN=secret://api-key"_qs, u"make"_qs, u"test"_qs },
          { u"env"_qs, { u"make"_qs, u"test"_qs }, { { u"TOKEN"_qs, kSecret } } } },
        { u"/usr/bin/env"_qs, { u"A=1"_qs, u"B=x-secret://api-key/y"_qs, u"make"_qs },
          { u"/usr/bin/env"_qs, { u"A=1"_qs, u"make"_qs }, { { u"B"_qs, u"x-"_qs + kSecret + u"/y"_qs } } } },
        { u"env"_qs, { u"T=secret://api-key"_qs, u"T=plain"_qs, u"T=secret://api-key"_qs, u"true"_qs },
          { u"env"_qs, { u"T=plain"_qs, u"true"_qs }, { { u"T"_qs, kSecret } } } },
        { u"make"_qs, { u"test"_qs }, { u"make"_qs, { u"test"_qs }, {} } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorvelModel::checkSpawnPlan(c.executable, c.argv, resolve), c.plan) << c.argv.join(' ').toStdString();

    for (const char *name : { "_", "A1", "_x9", "PATH" })
        EXPECT_TRUE(CorvelModel::isEnvName(QString::fromUtf8(name))) << name;
    // Digits are fine after the first character but not as the first. Ä is a letter and still
    // refused, so a test for Unicode letters would be too wide.
    for (const char *name : { "", "1A", "A-B", "Ä" })
        EXPECT_FALSE(CorvelModel::isEnvName(QString::fromUtf8(name))) << name;
}

TEST(CheckRuns, AChangedTreeRunsNothingAndRevokesTheApproval)
{
    CheckFixture f;
    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(f.model->currentApprovalValid());
    writeFile(f.project.canonicalRoot + u"/a.txt"_qs, "edited after capture\n");
    f.recipe(u"make"_qs, u"test"_qs);
    // A changed tree is not reported as an exception. The call ends normally and the reason is
    // left in changesError.
    EXPECT_FALSE(f.runChecks());
    EXPECT_EQ(f.model->changesError(), u"Tree changed since capture — recapture to verify the current candidate."_qs);
    EXPECT_FALSE(f.model->currentApprovalValid());
    // No refresh was asked for in between: the comparison made for the check itself updated the
    // live answer.
    EXPECT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ *f.model->currentSnapshotID(), false }));
    EXPECT_FALSE(QFile::exists(f.seen));
    EXPECT_EQ(f.recordedRuns(), 0);
}

// The keyring is read after the tree was found to be the snapshot and
// before the check starts; another program can change the tree meanwhile.
class SecretsReadWhileTheTreeMoves : public ScriptedSecrets
{
public:
    // Called at the first read of the secrets and not again, so the tree is changed a single time,
    // before the process starts.
    std::function<void()> meanwhile;

    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        if (meanwhile)
            std::exchange(meanwhile, {})();
        co_return SecretRedactionSnapshot{ pairs, 1 };
    }
};

TEST(CheckRuns, ATreeChangedBeforeTheCheckStartedDoesNotPassForTheSnapshot)
{
    struct Case
    {
        const char *name;
        QString path;
        QByteArray meanwhile; // written while the keyring is read, removed again after the run
    };
    const Case cases[] = {
        { "a file of the snapshot edited", u"a.txt"_qs, "edited while the check was starting\n" },
        { "a new file", u"new.txt"_qs, "not in the snapshot\n" },
    };
    for (const Case &c : cases) {
        CheckFixture f;
        auto secrets = std::make_shared<SecretsReadWhileTheTreeMoves>();
        f.model->setSecretRedaction(secrets);
        const QString file = f.project.canonicalRoot + u"/"_qs + c.path;
        // Holds the captured bytes of a.txt and stays empty for new.txt, which tells the restoring
        // step below whether to write the file back or remove it.
        const std::optional<QByteArray> before = QFile::exists(file) ? std::optional(readFile(file)) : std::nullopt;
        // Refers to variables of this loop pass, which is enough because it is called inside
        // runChecks below.
        secrets->meanwhile = [&] { writeFile(file, c.meanwhile); };
        f.recipe(u"make"_qs, u"test"_qs);
        ASSERT_FALSE(f.runChecks()) << c.name;
        ASSERT_TRUE(QFile::exists(f.seen)) << c.name << ": the check ran";
        ASSERT_EQ(f.model->verificationRuns().size(), 1) << c.name;

        // The person puts the tree back as it was captured: the run still
        // describes the bytes it ran on, not the snapshot's.
        if (before)
            writeFile(file, *before);
        else
            QFile::remove(file);
        wait(f.model->refreshApprovalState());
        // The live tree is the snapshot again, so a stale answer below can come from nothing but
        // what the run itself recorded.
        ASSERT_EQ(f.model->currentSnapshotLiveMatches(), (SnapshotLiveMatch{ *f.model->currentSnapshotID(), true })) << c.name;
        const VerificationRun run = f.model->verificationRuns().front();
        EXPECT_TRUE(run.treeChangedDuringRun) << c.name;
        EXPECT_EQ(f.model->freshness(run), VerificationResult::Stale) << c.name;
    }
}

TEST(CheckRuns, ACheckThatWritesIntoTheTreeNamesEveryFileItWrote)
{
    struct Case
    {
        const char *name;
        QString script;
        QStringList named;
    };
    // a.txt already differs from the baseline, so a list of files changed against git would name
    // it in all four cases. The last script appends a line and then writes back "changed", the
    // bytes the fixture captured, so nothing is named.
    const Case cases[] = {
        { "the file under review, already edited", u"echo again >> a.txt"_qs, { u"a.txt"_qs } },
        { "a new file", u"echo log > build.log"_qs, { u"build.log"_qs } },
        { "both", u"echo again >> a.txt; echo log > build.log"_qs, { u"a.txt"_qs, u"build.log"_qs } },
        { "the file under review put back as it was", u"echo again >> a.txt; printf \"changed\\n\" > a.txt"_qs, {} },
    };
    for (const Case &c : cases) {
        CheckFixture f;
        // The script is wrapped in single quotes for the recipe parser and must not contain one
        // itself, which is why the last case uses double quotes.
        f.recipe(u"sh"_qs, u"-c '"_qs + c.script + u"'"_qs);
        ASSERT_FALSE(f.runChecks()) << c.name;
        ASSERT_EQ(f.model->verificationRuns().size(), 1) << c.name;
        const VerificationRun run = f.model->verificationRuns().front();
        // The lists are compared in order, with a.txt ahead of build.log.
        EXPECT_EQ(run.changedFiles, c.named) << c.name;
        EXPECT_EQ(run.treeChangedDuringRun, !c.named.isEmpty()) << c.name;
    }
}

TEST(CheckRuns, AFailedRunRaisesOneRedactedAttentionItemAndKeepsTheLedgerAtFifty)
{
    CheckFixture f;
    // Titles run from 0 to 49 in order of age, so the title at the front tells which item was
    // pushed out.
    for (int i = 0; i < 50; ++i)
        f.model->modifyAttentionLedger([&](AttentionItemList &l) {
            l.append(AttentionItem{ Uuid::create(), AttentionItem::Kind::CompletedWork, f.project.id, {}, {}, QString::number(i) });
        });
    // The ledger on disk: written when an item is raised, not otherwise.
    const QString ledgerFile = f.data->file(u"attention.json"_qs);
    // Parses with exceptions turned off, so a damaged file shows up as failed expectations and not
    // as an abort. An item without a title gives an empty string.
    const auto savedTitles = [&] {
        QStringList titles;
        for (const Json &item : Json::parse(readFile(ledgerFile).toStdString(), nullptr, false))
            titles.append(QString::fromStdString(item.value("title", std::string())));
        return titles;
    };
    // Removed so that finding the file after the run proves it was written by raising the item.
    QFile::remove(ledgerFile);
    writeFile(f.project.canonicalRoot + u"/fail"_qs, "");
    f.capture();
    // The value is part of the command's own name, so the title made from it needs redaction as
    // much as the output does.
    f.recipe(u"./check-"_qs + kSecret, QString());
    ReviewFixture::writeScriptFile(f.project.canonicalRoot + u"/check-"_qs + kSecret, "exit 3\n");
    // The new script changed the tree, and without another capture the check would not start.
    f.capture();
    ASSERT_FALSE(f.runChecks());
    EXPECT_EQ(f.model->verificationRuns().front().result, VerificationResult::Failed);
    const AttentionItemList ledger = f.model->attentionLedger();
    ASSERT_EQ(ledger.size(), 50);
    // Fifty items and the failed check make 51. Item 0 is dropped to get back to fifty, which
    // leaves 1 in front.
    EXPECT_EQ(ledger.front().title, u"1"_qs) << "the oldest item went";
    EXPECT_EQ(ledger.back().kind, AttentionItem::Kind::FailedVerification);
    EXPECT_EQ(ledger.back().title, u"Verification failed: ./check-secret://api-key"_qs);
    ASSERT_TRUE(QFile::exists(ledgerFile));
    EXPECT_EQ(savedTitles().size(), 50);
    EXPECT_EQ(savedTitles().back(), u"Verification failed: ./check-secret://api-key"_qs);
    EXPECT_FALSE(readFile(ledgerFile).contains(kSecret.toUtf8()));
    // Removed again, so that its absence after the passing run shows nothing was saved.
    QFile::remove(ledgerFile);

    // A passing run raises nothing.
    f.recipe(u"true"_qs, QString());
    ASSERT_FALSE(f.runChecks());
    EXPECT_EQ(f.model->attentionLedger().back().title, ledger.back().title);
    EXPECT_FALSE(QFile::exists(ledgerFile));
}

// A full inbox makes room for a failed check as it does for any other item:
// finished work goes first, and what still needs the person stays.
TEST(CheckRuns, AFailedRunInAFullInboxPushesOutFinishedWorkBeforeWhatStillNeedsThePerson)
{
    CheckFixture f;
    const Uuid unseen = Uuid::create();
    f.model->modifyAttentionLedger([&](AttentionItemList &l) {
        // Added first and so the oldest: dropping strictly by age would lose this one.
        l.append(AttentionItem{ unseen, AttentionItem::Kind::FailedWork, f.project.id, {}, {}, u"Turn failed"_qs });
        for (int i = 0; i < 49; ++i)
            l.append(AttentionItem{ Uuid::create(), AttentionItem::Kind::CompletedWork, f.project.id, {}, {}, QString::number(i) });
    });
    // The file makes the last command of the make target fail. It is part of the tree, hence the
    // capture that follows.
    writeFile(f.project.canonicalRoot + u"/fail"_qs, "");
    f.capture();
    f.recipe(u"make"_qs, u"test"_qs);
    ASSERT_FALSE(f.runChecks());
    ASSERT_EQ(f.model->verificationRuns().front().result, VerificationResult::Failed);

    const AttentionItemList ledger = f.model->attentionLedger();
    ASSERT_EQ(ledger.size(), 50);
    // 1 + 49 items fill the inbox and the failed check is one too many. The failed turn stays in
    // front, finished item 0 goes, and item 1 moves up to second place.
    EXPECT_EQ(ledger.front().id, unseen) << "the failed turn still needs the person";
    EXPECT_EQ(ledger.at(1).title, u"1"_qs) << "the oldest finished turn went";
    EXPECT_EQ(ledger.back().kind, AttentionItem::Kind::FailedVerification);
}

// A project folder moved away after its changes were captured: the check
// says the folder is missing rather than git's or the runner's failure to
// start in it, and records no run.
TEST(CheckRuns, AProjectWhoseFolderMovedAwaySaysSo)
{
    CheckFixture f;
    f.recipe(u"make"_qs, u"test"_qs);
    const QString root = f.project.canonicalRoot;
    // Moved after the fixture's capture, so a snapshot is still under review and the missing
    // folder is the one thing in the way.
    ASSERT_TRUE(QDir().rename(root, root + u"-moved"_qs));
    const QString said = VudavUserMessage::describe(f.runChecks());
    EXPECT_EQ(said,
              u"This project's folder is missing ("_qs + root + u"). Locate it, or remove the project from Corvel."_qs)
            << said.toStdString();
    EXPECT_TRUE(f.model->verificationRuns().isEmpty());
    // The refusal also has to give its count back, or later checks would be told that one is
    // already running.
    EXPECT_EQ(f.model->verificationInFlight(), 0);
}
