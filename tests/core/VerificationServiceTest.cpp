/*
 * Runs real shell scripts through VerificationService and checks the record that comes back:
 * result, exit code, kept output, summary and whether the files under check changed meanwhile.
 * Before that come the pure parts, which are splitting recipe arguments and computing the
 * fingerprints of executables, recipes and trees. The later tests are about endings: floods,
 * time-outs, leftover background jobs, cancellation and the death of Corvel itself must leave no
 * process running and no output file behind. They rely on /bin/sh and on /proc.
 */
#include "core/git/CancelledError.h"
#include "core/git/VerificationService.h"
#include "core/process/ChildProcess.h"
#include "core/process/ProcessTable.h"
#include "core/util/PrivateTemp.h"

#include "GitTestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>

#include <chrono>
#include <csignal>
#include <thread>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;
using Request = VerificationService::Request;
using CheckServiceError = VerificationService::ServiceError;

namespace {

// Builds a request that runs the script with /bin/sh -c. The resolved and the recorded command are
// the same here, so the expected revision can be computed from either.
Request shell(const QString &script, const QString &cwd, double timeout = 10)
{
    Request r;
    r.snapshotDigest = "digest";
    r.resolvedExecutable = r.recordExecutable = "/bin/sh";
    r.resolvedArgv = r.recordArgv = { "-c", script };
    r.workingDirectory = cwd;
    r.timeoutSeconds = timeout;
    return r;
}

VerificationService service()
{
    VerificationService s;
    // The wait between asking a check to stop and killing it. Kept short because several scripts
    // below ignore TERM and sit through it in full.
    s.terminationGraceSeconds = 0.5;
    return s;
}

// Uses the steady clock, so a change of the system time cannot distort the result. An exception
// from the callable passes through and no time is returned.
double checkSecondsOf(auto f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Output files are looked for in a temporary base of the test's own, since
// other tests may run checks at the same time.
class VerificationRuns : public ::testing::Test
{
protected:
    // The setting is not part of the fixture and would outlive it, so TearDown puts it back. That
    // happens before m_temp is destroyed, so the base does not point at a removed folder.
    void SetUp() override { PrivateTemp::setParentForTesting(m_temp.path()); }
    void TearDown() override { PrivateTemp::setParentForTesting({}); }

    // Hidden files are listed as well, so a leftover with a leading dot in its folder entry flags
    // cannot slip by merely for being hidden.
    QStringList leftoverOutputFiles() const
    {
        return QDir(PrivateTemp::base()).entryList({ "corvel-verify-*" }, QDir::Files | QDir::Hidden);
    }

private:
    TempDir m_temp;
};

} // namespace

TEST(RecipeArguments, ShellWordsWithoutExpansion)
{
    struct Case
    {
        const char *text;
        QStringList expected;
    };
    // Quotes join with the text next to them and "" is a word of its own. A backslash is plain
    // text inside single quotes; inside double quotes it escapes a quote or a line break but stays
    // in front of an x. A continued line standing between blanks still yields an empty word, so
    // that case has three. A lone backslash at the end is kept, and variables, globs and ~ are
    // left alone.
    const Case cases[] = {
        { "make test", { "make", "test" } },
        { "'make test'", { "make test" } },
        { "abc\"d e\"fg", { "abcd efg" } },
        { "\"\"", { "" } },
        { "'a''b'", { "ab" } },
        { "\"a\\\"b\"", { "a\"b" } },
        { "'a\\b'", { "a\\b" } },
        { "\"a\\xb\"", { "a\\xb" } },
        { "a\\ b", { "a b" } },
        { "a \\\n b", { "a", "", "b" } },
        { "\"a\\\nb\"", { "ab" } },
        { "end\\", { "end\\" } },
        { "$HOME *.c ~", { "$HOME", "*.c", "~" } },
        { "", {} },
        { "   \t\n ", {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseRecipeArgv(QString::fromUtf8(c.text)), c.expected) << c.text;

    // The error carries the whole recipe text, not only the part from the open quote on.
    try {
        parseRecipeArgv("say \"hi");
        FAIL();
    } catch (const RecipeError &e) {
        EXPECT_EQ(e, RecipeError::unbalancedQuote("say \"hi"));
        EXPECT_EQ(e.description(), "unbalanced quote in recipe arguments: say \"hi");
    }
}

TEST(VerificationFingerprints, ResolutionAndRevisions)
{
    TempDir dir;
    writeScript(dir.file("bin/check"), "exit 0\n");
    // Stands first in the search path under the same name, so the lookup has to skip files that
    // are not executable and go on to bin.
    writeFile(dir.file("noexec/check"), "not executable");
    const QString path = dir.file("noexec") + ":" + dir.file("bin");

    EXPECT_EQ(VerificationService::resolveRecipeExecutable("check", path), dir.file("bin/check"));
    // A name with a slash is not searched for; it comes back unchanged even when no such file
    // exists.
    EXPECT_EQ(VerificationService::resolveRecipeExecutable("./nowhere/x", path), "./nowhere/x");
    EXPECT_EQ(VerificationService::resolveRecipeExecutable("absent-tool", path), "");
    EXPECT_EQ(VerificationService::resolveRecipeExecutable("check", QString()), "");
    // Two different failures: a bare name that the path does not yield is "unresolved", while a
    // path to a file that is not there is "missing" plus that path.
    EXPECT_EQ(VerificationService::executableFingerprint("absent-tool", path), "unresolved");
    EXPECT_EQ(VerificationService::executableFingerprint("/no/such/file", path), "missing:/no/such/file");

    // Up to 256 KiB the content is hashed; above, size and time stand for it.
    writeFile(dir.file("exact"), QByteArray(262144, 'e'));
    // One byte over the limit of 256 * 1024 = 262144, so the fingerprint switches from a hash to
    // size and time.
    writeFile(dir.file("larger"), QByteArray(262145, 'l'));
    EXPECT_EQ(VerificationService::executableFingerprint(dir.file("exact"), path),
              dir.file("exact") + "#sha256:" + sha256Hex(QByteArray(262144, 'e')));
    const QString larger = VerificationService::executableFingerprint(dir.file("larger"), path);
    EXPECT_TRUE(larger.startsWith(dir.file("larger") + "#262145@")) << larger.toStdString();
    // The part after the @ is the file's time, and the dot shows that it carries a fraction of a
    // second.
    EXPECT_TRUE(larger.section('@', 1).contains('.'));

    const QString base = VerificationService::recipeRevision("check", { "a", "b" }, "/w", path);
    EXPECT_EQ(base.size(), 64);
    EXPECT_EQ(VerificationService::recipeRevision("check", { "a", "b" }, "/w", path), base);
    // The order of the arguments and the working folder are both part of the revision.
    EXPECT_NE(VerificationService::recipeRevision("check", { "b", "a" }, "/w", path), base);
    EXPECT_NE(VerificationService::recipeRevision("check", { "a", "b" }, "/v", path), base);
    // Same path and same length, so only the content of the executable can account for the new
    // revision.
    writeScript(dir.file("bin/check"), "exit 1\n");
    EXPECT_NE(VerificationService::recipeRevision("check", { "a", "b" }, "/w", path), base);
}

// "./check.sh" is started from the check's folder, so its revision follows
// that file, whatever folder Corvel itself was started in.
TEST(VerificationFingerprints, ARelativeExecutableIsTheFileInTheChecksFolder)
{
    TempDir project, elsewhere;
    writeScript(project.file("check.sh"), "exit 0\n");
    writeScript(elsewhere.file("check.sh"), "exit 0\n");
    // Puts the process's current folder back even if the assertion below leaves the test early. It
    // is declared after the two temporary folders, so it is destroyed first, and the process has
    // moved out before they are removed.
    struct CurrentFolder
    {
        QString before = QDir::currentPath();
        ~CurrentFolder() { QDir::setCurrent(before); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));

    // Evaluated afresh at each call, so it sees whatever the two scripts contain at that moment.
    const auto revision = [&] { return VerificationService::recipeRevision("./check.sh", {}, project.path(), std::nullopt); };
    const QString base = revision();
    writeScript(elsewhere.file("check.sh"), "exit 1\n");
    EXPECT_EQ(revision(), base) << "another folder's file of that name was not run";
    writeScript(project.file("check.sh"), "exit 2\n");
    EXPECT_NE(revision(), base) << "the file that runs changed";
    EXPECT_EQ(VerificationService::executableFingerprint("./check.sh", std::nullopt, project.path()),
              "./check.sh#sha256:" + sha256Hex("#!/bin/sh\nexit 2\n"));
}

TEST(VerificationFingerprints, TreeFingerprintFollowsContentAndLinkTargets)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "a");
    // Both targets hold the same bytes on purpose. If a link were followed and its content hashed,
    // pointing it elsewhere would go unnoticed.
    writeFile(dir.file("target1"), "same");
    writeFile(dir.file("target2"), "same");
    ASSERT_EQ(::symlink("target1", QFile::encodeName(dir.file("link")).constData()), 0);
    // Besides ordinary files the list has a link, a deleted file and a path that leads out of the
    // folder. The last two have no content to read, and each is hashed from a marker with its
    // path.
    const QList<FileDigest> files{ { "a.txt", "", ChangeKind::Modified }, { "link", "", ChangeKind::Added },
                                   { "gone", "", ChangeKind::Deleted }, { "../up", "", ChangeKind::Added } };
    EXPECT_EQ(VerificationService::worktreeDigest("gone", dir.path()), sha256Hex("missing:gone"));
    EXPECT_EQ(VerificationService::worktreeDigest("../up", dir.path()), sha256Hex("outside-repository:../up"));
    EXPECT_EQ(VerificationService::worktreeDigest("link", dir.path()), sha256Hex("symlink:target1"));
    EXPECT_EQ(VerificationService::treeFingerprint({}, dir.path()), sha256Hex(""));

    const QString before = VerificationService::treeFingerprint(files, dir.path());
    QFile::remove(dir.file("link"));
    ASSERT_EQ(::symlink("target2", QFile::encodeName(dir.file("link")).constData()), 0);
    EXPECT_NE(VerificationService::treeFingerprint(files, dir.path()), before);
}

TEST_F(VerificationRuns, OutcomesOfChecksThatEnd)
{
    TempDir dir;
    const auto s = service();
    struct Case
    {
        const char *script;
        VerificationResult result;
        int exitCode;
        QString output;
        std::optional<QString> summary;
    };
    // When both streams have text, stderr follows stdout under a heading; stderr alone is given
    // without one. A signal shows up as its bare number, so kill -TERM gives 15, and an ordinary
    // exit 143 stays distinguishable from it.
    const Case cases[] = {
        { "echo '12 passed in 0.3s'", VerificationResult::Passed, 0, "12 passed in 0.3s\n", "12 passed in 0.3s" },
        { "echo broken >&2; exit 3", VerificationResult::Failed, 3, "broken\n", std::nullopt },
        { "echo out; echo err >&2", VerificationResult::Passed, 0, "out\n\n--- stderr ---\nerr\n", std::nullopt },
        { "printf ''", VerificationResult::Passed, 0, "", std::nullopt },
        // A signal is recorded as its number; an exit of 128 + n stays that exit.
        { "kill -TERM $$", VerificationResult::Failed, 15, "", std::nullopt },
        { "kill -SEGV $$", VerificationResult::Failed, 11, "", std::nullopt },
        { "exit 143", VerificationResult::Failed, 143, "", std::nullopt },
    };
    for (const auto &c : cases) {
        const auto run = s.execute(shell(QString::fromUtf8(c.script), dir.path()));
        EXPECT_EQ(run.result, c.result) << c.script;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(run.output, c.output) << c.script;
        EXPECT_EQ(run.testSummary, c.summary) << c.script;
        EXPECT_FALSE(run.outputTruncated);
        EXPECT_FALSE(run.treeChangedDuringRun);
        EXPECT_EQ(run.snapshotDigest, "digest");
        EXPECT_EQ(run.resolvedExecutable, "/bin/sh");
        // The revision is taken from the command and folder as requested, so the same call made
        // from outside must agree.
        EXPECT_EQ(run.recipeRevision, VerificationService::recipeRevision("/bin/sh", { "-c", QString::fromUtf8(c.script) }, dir.path(), std::nullopt));
        EXPECT_FALSE(run.projectID);
        EXPECT_TRUE(run.endedAt);
    }
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());

    // A bare name runs through the child's PATH, which the override sets.
    writeScript(dir.file("bin/check-tool"), "echo \"ran with $EXTRA\"\n");
    // The script given here is unused: the executable is replaced and the arguments are cleared
    // just below.
    Request bare = shell("", dir.path());
    bare.resolvedExecutable = bare.recordExecutable = "check-tool";
    bare.resolvedArgv = bare.recordArgv = {};
    bare.pathOverride = dir.file("bin") + ":/usr/bin:/bin";
    bare.extraEnvironment = { { "EXTRA", "value" } };
    const auto run = s.execute(bare);
    EXPECT_EQ(run.output, "ran with value\n");
    // The record names the full path found through the overridden PATH, not the bare name that was
    // asked for.
    EXPECT_EQ(run.resolvedExecutable, dir.file("bin/check-tool"));
}

TEST_F(VerificationRuns, ACheckLeadsASessionOfItsOwn)
{
    // Without a terminal a check that asks for a password or a host key
    // fails at once instead of asking on the one Corvel was started from.
    TempDir dir;
    // Field 6 of /proc/PID/stat is the session id, and a process that leads a session has its own
    // pid there. Cutting at blanks works because the name in field 2, (sh), contains none.
    const auto run = service().execute(
            shell(R"sh([ "$(cut -d' ' -f6 /proc/$$/stat)" = "$$" ] && echo own-session || echo shared-session)sh", dir.path()));
    EXPECT_EQ(run.output, "own-session\n");
}

TEST_F(VerificationRuns, OutputFilesArePrivateNewAndRemoved)
{
    TempDir dir;
    // The check looks up the file behind its own standard output and prints its path and mode. It
    // has to be asked from inside, because the file is gone once the run is over.
    const auto run = service().execute(shell("f=$(readlink /proc/$$/fd/1); echo \"$f\"; stat -c %a \"$f\"", dir.path()));
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << run.output.toStdString();
    EXPECT_TRUE(lines[0].startsWith(PrivateTemp::base() + "/corvel-verify-")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(".out"));
    // Readable and writable by the owner alone, since output may hold things other users should
    // not see.
    EXPECT_EQ(lines[1], "600");
    EXPECT_FALSE(QFile::exists(lines[0]));
}

TEST_F(VerificationRuns, FloodStopsTheCheckAndKeepsTheFirstBytes)
{
    TempDir dir;
    // The sleep keeps the check alive after the flood, so it has to be stopped and cannot simply
    // end by itself. Of the 300000 characters the first 100000 are kept, followed by the notice.
    const auto run = service().execute(shell("head -c 300000 /dev/zero | tr '\\0' a; sleep 5", dir.path()));
    EXPECT_EQ(run.result, VerificationResult::Interrupted);
    EXPECT_TRUE(run.outputTruncated);
    EXPECT_EQ(run.output, QString(100000, 'a') + QString::fromUtf8("\n[output exceeded the flood cap \xE2\x80\x94 recipe killed]"));
}

// A check that ignores the request to stop goes on writing: left to the
// time-out it would fill the temporary folder for minutes.
TEST_F(VerificationRuns, AFloodThatIgnoresTheStopIsKilledLongBeforeTheTimeOut)
{
    TempDir dir;
    VerificationRun run;
    const double elapsed = checkSecondsOf([&] {
        // An ignored signal stays ignored in the programs a shell starts, so head and tr shrug off
        // TERM as well. Only the kill after the grace period can end this loop.
        run = service().execute(
                shell("trap '' TERM; while :; do head -c 65536 /dev/zero | tr '\\0' a; done", dir.path(), 30));
    });
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    EXPECT_EQ(run.result, VerificationResult::Interrupted);
    // The exit code is the number of the signal that ended the shell.
    EXPECT_EQ(run.exitCode, SIGKILL);
    EXPECT_TRUE(run.outputTruncated);
    EXPECT_TRUE(run.output.startsWith(QString(100000, 'a')));
    EXPECT_TRUE(run.output.endsWith(QString::fromUtf8("\n[output exceeded the flood cap \xE2\x80\x94 recipe killed]")));
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());
}

TEST_F(VerificationRuns, TimeOutStopsTheWholeTreeIncludingBackgroundChildren)
{
    TempDir dir;
    const QString pidFile = dir.file("background.pid");
    VerificationRun run;
    const double elapsed = checkSecondsOf([&] {
        // The background sleep inherits the ignored TERM, so stopping the shell alone would leave
        // it running for 30 seconds. With a time-out of 0.3 and a grace of 0.5 seconds the whole
        // tree should be gone in about one.
        run = service().execute(shell(QStringLiteral("trap '' TERM; sleep 30 & echo $! > %1; echo waiting; wait").arg(pidFile),
                                      dir.path(), 0.3));
    });
    EXPECT_EQ(run.result, VerificationResult::Interrupted);
    EXPECT_EQ(run.exitCode, SIGKILL) << "the shell ignores TERM, so only the kill ends it";
    EXPECT_EQ(run.output, "waiting\n");
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    const pid_t background = readFile(pidFile).trimmed().toInt();
    // An empty or missing file reads as 0, which is no process of ours; without this the next
    // check would say nothing about the job.
    ASSERT_GT(background, 0);
    EXPECT_FALSE(processAlive(background));
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());
}

// A check that ends with a job still running in the background: the run is
// the check's own outcome, and the job does not outlive it.
TEST_F(VerificationRuns, AJobACheckLeavesInTheBackgroundEndsWithTheCheck)
{
    TempDir dir;
    const QString pidFile = dir.file("background.pid");
    VerificationRun run;
    const double elapsed = checkSecondsOf([&] {
        // The job ignores TERM and goes on writing to the output it shares with the shell. The
        // shell itself ends at once, and its exit code decides the result.
        run = service().execute(shell(
                QStringLiteral("(trap '' TERM; while :; do echo tick; sleep 0.05; done) & echo $! > %1; echo done").arg(pidFile),
                dir.path(), 30));
    });
    EXPECT_EQ(run.result, VerificationResult::Passed);
    EXPECT_EQ(run.exitCode, 0);
    // Shell and job race for the first line, so either may come first.
    EXPECT_TRUE(run.output.startsWith("done\n") || run.output.startsWith("tick\n")) << run.output.toStdString();
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    const pid_t background = readFile(pidFile).trimmed().toInt();
    ASSERT_GT(background, 0);
    EXPECT_FALSE(processAlive(background)) << "the job a check left behind is still running";
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());
}

// Run by the test below as a process of its own, standing for Corvel: a
// check that would run for good, with a job in the background.
TEST_F(VerificationRuns, DISABLED_ChildRunsALongCheck)
{
    const QString said = qEnvironmentVariable("CORVEL_TEST_CHECK_PIDS");
    TempDir dir;
    // The two pids are written to a .part file that is then renamed, so a reader waiting for the
    // final name cannot find it half written. The wait keeps the shell alive as long as its job,
    // and the time-out is set far beyond that.
    service().execute(shell(QStringLiteral("sleep 1000 & echo $$ $! > %1.part; mv %1.part %1; wait").arg(said), dir.path(),
                            100000));
}

// Corvel killed outright (a crash, SIGKILL) is not there to time a check
// out: the check and everything it started end with it instead of running
// on unseen, a test watcher or a server for good.
TEST_F(VerificationRuns, ACheckEndsWhenCorvelIsKilled)
{
    TempDir dir;
    const QString said = dir.file(QStringLiteral("check"));
    const QList<QByteArray> pids = pidsSaidByARunKilledOutright(QStringLiteral("VerificationRuns.DISABLED_ChildRunsALongCheck"),
                                                                QStringLiteral("CORVEL_TEST_CHECK_PIDS"), said);
    // The pid of the shell comes first and that of its background job second.
    ASSERT_EQ(pids.size(), 2) << readFile(said).constData();
    const pid_t check = pid_t(pids[0].toInt());
    ASSERT_GT(check, 0);
    // The check leads its own session, so its pid is also the session id, and waiting for the
    // session covers the background job too.
    EXPECT_TRUE(sessionEndsWithin(check, 20)) << "still running after Corvel was killed";
}

TEST_F(VerificationRuns, CandidateChangesDuringTheRunMakeItStale)
{
    GitFixture f;
    const QList<FileDigest> candidates{ { "a.txt", "", ChangeKind::Modified } };
    // Appends to a file that is on the candidate list, so the tree after the run differs from the
    // tree before it.
    Request edits = shell("echo edited >> a.txt", f.repo);
    edits.candidateFiles = candidates;
    edits.repoRoot = f.repo;
    EXPECT_TRUE(service().execute(edits).treeChangedDuringRun);

    Request reads = shell("cat a.txt", f.repo);
    reads.candidateFiles = candidates;
    reads.repoRoot = f.repo;
    EXPECT_FALSE(service().execute(reads).treeChangedDuringRun);

    // Without a repository root no comparison is made, so even a check that edits a candidate is
    // not reported as having changed the tree.
    edits.repoRoot.clear();
    EXPECT_FALSE(service().execute(edits).treeChangedDuringRun);
}

TEST_F(VerificationRuns, RefusalsAndCancellation)
{
    TempDir dir;
    Request empty = shell("true", dir.path());
    empty.resolvedExecutable.clear();
    EXPECT_EQ(thrown<CheckServiceError>([&] { service().execute(empty); }), CheckServiceError::emptyCommand());

    Request missing = shell("true", dir.path());
    // Only the resolved executable is changed, and the launch fails: that is the path started,
    // whatever the recorded one says.
    missing.resolvedExecutable = dir.file("no-such-check");
    EXPECT_EQ(thrown<CheckServiceError>([&] { service().execute(missing); }).kind(), CheckServiceError::Kind::LaunchFailed);
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());

    std::stop_source stop;
    Request long_ = shell("sleep 30", dir.path(), 30);
    long_.stopToken = stop.get_token();
    // execute() blocks the calling thread until the check is over, so the request to stop has to
    // come from another one. The delay gives the sleep time to start.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const double elapsed = checkSecondsOf([&] { EXPECT_THROW(service().execute(long_), CancelledError); });
    // A std::thread must be joined before it is destroyed. EXPECT_THROW records a failure without
    // leaving the test, so this line is reached either way.
    canceller.join();
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());
}

TEST(VerificationSummary, TestSummaryForms)
{
    struct Case
    {
        const char *output;
        std::optional<QString> summary;
    };
    // The last matching line wins, so "7 passed" beats the earlier "5 passed". An "Executed" line
    // is reworded, with "tests" even for 1, while the other forms are quoted whole. For package
    // lines a FAIL needs a package name after it; the bare FAIL lines around it are passed over,
    // and a bare ok gives no summary.
    const Case cases[] = {
        { "Executed 3 tests, with 1 failure\nExecuted 1 test, with 0 failures", QString::fromUtf8("1 tests \xC2\xB7 0 failures") },
        { "collected\n5 passed, 1 warning\nlater\n7 passed\n", "7 passed" },
        { "Tests:       2 failed, 40 passed, 42 total\n", "Tests:       2 failed, 40 passed, 42 total" },
        { "ok  \tgithub.com/x/y\t0.01s\nFAIL\tgithub.com/x/z\t0.2s\n", "FAIL\tgithub.com/x/z\t0.2s" },
        // A failing package prints a bare FAIL line before its own and after it.
        { "--- FAIL: TestSum (0.00s)\n    sum_test.go:9: got 3\nFAIL\nFAIL\texample.com/sum\t0.002s\nFAIL\n",
          "FAIL\texample.com/sum\t0.002s" },
        { "ok\nlater\n", std::nullopt },
        { "nothing to see", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(VerificationService::parseTestSummary(QString::fromUtf8(c.output)), c.summary) << c.output;
    // A summary is cut to 200 characters; this line has 7 + 300.
    EXPECT_EQ(VerificationService::parseTestSummary("Tests: " + QString(300, 'x'))->size(), 200);
}
