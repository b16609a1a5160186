#include "core/git/CancelledError.h"
#include "core/git/SnapshotService.h"

#include "GitTestSupport.h"

#include <QtCore/QDir>

#include <chrono>
#include <csignal>
#include <ctime>
#include <sys/time.h>
#include <thread>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;
using ServiceError = SnapshotService::ServiceError;

namespace {

double gitSecondsOf(auto f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A repository whose local configuration defines shell aliases, so a test can
// make git print, fail or hang at will. Built-in commands never run them.
struct AliasFixture : GitFixture
{
    void alias(const QString &name, const QString &shell) const { config(QStringLiteral("alias.") + name, QLatin1Char('!') + shell); }
};

} // namespace

TEST(GitRunner, OutputCapAcceptsExactlyTheCapAndRefusesOneByteMore)
{
    AliasFixture f;
    QByteArray content(1000, 'x');
    content[999] = 'y';
    writeFile(f.file("big.txt"), content);
    commitAll(f.repo, "big");
    const auto service = f.service();
    const QStringList argv{ "cat-file", "-p", "HEAD:big.txt" };

    EXPECT_EQ(service.runGitData(f.repo, argv, 1000), content);
    const auto e = thrown<ServiceError>([&] { service.runGitData(f.repo, argv, 999); });
    EXPECT_EQ(e, ServiceError::outputTruncated("/usr/bin/git cat-file -p HEAD:big.txt", 1000, content.left(999)));
    EXPECT_EQ(e.description(),
              QString::fromUtf8("/usr/bin/git cat-file -p HEAD:big.txt produced 1000 bytes past the cap \xE2\x80\x94 refusing partial bytes"));

    // Far past the cap, every byte is still counted though only the cap is kept.
    writeFile(f.file("huge.txt"), QByteArray(3'000'000, 'h'));
    commitAll(f.repo, "huge");
    const auto huge = thrown<ServiceError>([&] { service.runGitData(f.repo, { "cat-file", "-p", "HEAD:huge.txt" }, 10); });
    EXPECT_EQ(huge.bytes(), 3'000'000);
    EXPECT_EQ(huge.prefix(), QByteArray(10, 'h'));
}

TEST(GitRunner, ExitStatusAndErrorTexts)
{
    AliasFixture f;
    f.alias("noisy", "echo out; echo warning >&2");
    f.alias("fails", "echo 'bad thing' >&2; exit 3");
    f.alias("garbled", "printf 'bad \\377' >&2; exit 4");
    f.alias("latin", "printf 'a\\377b'");
    const auto service = f.service();

    EXPECT_EQ(service.runGit(f.repo, { "noisy" }), "out\n");
    EXPECT_EQ(service.runGit(f.repo, { "latin" }), QString::fromUtf8("a\xEF\xBF\xBD" "b"));

    const auto failed = thrown<ServiceError>([&] { service.runGit(f.repo, { "fails", "now" }); });
    EXPECT_EQ(failed, ServiceError::gitFailed("/usr/bin/git", { "fails", "now" }, 3, "bad thing\n"));
    EXPECT_EQ(failed.description(), "/usr/bin/git fails now failed (status 3): bad thing");

    const auto garbled = thrown<ServiceError>([&] { service.runGit(f.repo, { "garbled" }); });
    EXPECT_EQ(garbled.stderrText(), "");
    EXPECT_EQ(garbled.description(), "/usr/bin/git garbled failed (status 4)");

    OutsideDir outside;
    const auto notRepo = thrown<ServiceError>([&] { service.runGit(outside.path, { "rev-parse", "HEAD" }); });
    EXPECT_EQ(notRepo, ServiceError::notAGitRepository(outside.path));
    EXPECT_EQ(notRepo.description(), "not a git repository: " + outside.path);

    const auto launch = thrown<ServiceError>([&] { service.runGit(f.dir.file("missing"), { "status" }); });
    EXPECT_EQ(launch.kind(), ServiceError::Kind::GitFailed);
    EXPECT_EQ(launch.status(), -1);
    EXPECT_EQ(launch.argv(), QStringList({ "config", "--get-regexp" })); // the probe is the first to start
}

TEST(GitRunner, TimeOutStopsGitAndEverythingItStarted)
{
    AliasFixture f;
    const QString pidFile = f.dir.file("grandchild.pid");
    f.alias("hang", "sleep 30");
    // git ends at once, but a background child keeps its output pipe open.
    f.alias("linger", QStringLiteral("sleep 30 & echo $! > %1; echo started").arg(pidFile));
    // Long enough for git to start the alias's shell and the shell its child
    // on two loaded processors, where 0.3 s was seen to end before the child
    // existed.
    const auto service = f.service(3);

    for (const QStringList &argv : { QStringList{ "hang" }, QStringList{ "linger" } }) {
        ServiceError e = ServiceError::timeout({});
        const double elapsed = gitSecondsOf([&] { e = thrown<ServiceError>([&] { service.runGit(f.repo, argv); }); });
        EXPECT_EQ(e, ServiceError::timeout("/usr/bin/git " + argv.join(' ')));
        EXPECT_LT(elapsed, longBeforeTheSleepEnds) << argv.join(' ').toStdString();
    }
    const pid_t grandchild = readFile(pidFile).trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(processAlive(grandchild)) << "the background child outlived the time-out";

    EXPECT_EQ(thrown<ServiceError>([&] { service.runGit(f.repo, {}); }).kind(), ServiceError::Kind::GitFailed);
    EXPECT_EQ(ServiceError::timeout("/usr/bin/git ").description(), "timed out: /usr/bin/git ");
}

TEST(GitRunner, CancellationStopsTheRunningCommand)
{
    AliasFixture f;
    f.alias("hang", "sleep 30");
    std::stop_source stop;
    auto service = f.service(30);
    service.stopToken = stop.get_token();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const double elapsed = gitSecondsOf([&] { EXPECT_THROW(service.runGit(f.repo, { "hang" }), CancelledError); });
    canceller.join();
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
    EXPECT_THROW(service.runGit(f.repo, { "status" }), CancelledError);
}

TEST(GitRunner, EnvironmentOfBothModes)
{
    AliasFixture f;
    f.alias("showenv", "env | grep -E '^GIT_(DIR|PAGER|CONFIG_COUNT|CONFIG_KEY_0|CONFIG_VALUE_0)=' | sort; true");
    auto service = f.service();
    auto base = *service.baseEnvironment;
    const TempDir elsewhere;
    base.insert("GIT_DIR", elsewhere.path() + "/.git");
    base.insert("GIT_CONFIG_COUNT", "1");
    base.insert("GIT_CONFIG_KEY_0", "user.name");
    base.insert("GIT_CONFIG_VALUE_0", "U");
    service.baseEnvironment = base;

    // Read-only: nothing of git's own is inherited, and a probe that matches
    // nothing adds no configuration.
    EXPECT_EQ(service.runGit(f.repo, { "showenv" }), "GIT_PAGER=cat\n");
    EXPECT_EQ(service.runGit(f.repo, { "showenv" }, { { "GIT_PAGER", "less" } }), "GIT_PAGER=less\n");
    // Write mode passes the caller's git settings on, but not a variable
    // that would point git at another repository than the one it was given.
    EXPECT_EQ(service.runGit(f.repo, { "showenv" }, {}, false),
              "GIT_CONFIG_COUNT=1\nGIT_CONFIG_KEY_0=user.name\nGIT_CONFIG_VALUE_0=U\nGIT_PAGER=cat\n");

    // A filter the user defined globally keeps its command.
    writeFile(f.home + "/.gitconfig", "[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n");
    for (const char *name : { "GIT_DIR", "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0" })
        base.remove(name);
    service.baseEnvironment = base;
    EXPECT_EQ(service.runGit(f.repo, { "showenv" }),
              "GIT_CONFIG_COUNT=4\nGIT_CONFIG_KEY_0=filter.lfs.clean\nGIT_CONFIG_VALUE_0=git-lfs clean -- %f\nGIT_PAGER=cat\n");

    // A probe past its cap refuses the command before it starts.
    writeFile(f.home + "/.gitconfig", "[filter \"big\"]\n\tclean = " + QByteArray(1'000'100, 'c') + "\n");
    const auto e = thrown<ServiceError>([&] { service.runGit(f.repo, { "showenv" }); });
    EXPECT_EQ(e.kind(), ServiceError::Kind::GitFailed);
    EXPECT_EQ(e.status(), -1);
    EXPECT_EQ(e.argv(), QStringList{ "showenv" });
    EXPECT_TRUE(e.stderrText().startsWith("filter probe exceeded 1000000 bytes (")) << e.stderrText().toStdString();
}

TEST(GitRunner, GitLeadsASessionOfItsOwnInBothModes)
{
    // git leads its group; leading its session too, nothing it starts (a
    // hook, a filter's credential prompt) can reach the terminal Corvel was
    // started from and stop there waiting for an answer.
    AliasFixture f;
    f.alias("session", R"sh(set -- $(cut -d' ' -f5,6 /proc/$$/stat); [ "$1" = "$2" ] && echo own || echo shared)sh");
    const auto service = f.service();
    EXPECT_EQ(service.runGit(f.repo, { "session" }), "own\n");
    EXPECT_EQ(service.runGit(f.repo, { "session" }, {}, false), "own\n");
}

TEST(GitRunner, RepositoryConfigurationRunsNothingWhileCapturingDiffingAndListing)
{
    GitFixture f;
    const QString markers = f.dir.file("markers");
    QDir().mkpath(markers);
    const QString touch = QStringLiteral("touch %1/").arg(markers);
    writeScript(f.dir.file("hooks/post-index-change"), (touch + "hook\n").toUtf8());
    writeScript(f.dir.file("hooks/reference-transaction"), (touch + "hook\n").toUtf8());
    writeScript(f.dir.file("fsmonitor"), (touch + "fsmonitor\n").toUtf8());
    writeFile(f.file(".gitattributes"), "*.txt filter=evil\n");
    commitAll(f.repo, "attributes");
    f.config("filter.evil.clean", touch + "clean; cat");
    f.config("filter.evil.smudge", touch + "smudge; cat");
    f.config("filter.evil.required", "true");
    f.config("core.fsmonitor", f.dir.file("fsmonitor"));
    f.config("core.hooksPath", f.dir.file("hooks"));
    writeFile(f.file("a.txt"), "changed\n");
    writeFile(f.file("new.txt"), "new\n");

    const auto service = f.service();
    const ProjectID project = Uuid::create();
    const auto snapshot = service.capture(project, f.repo, {}, ReviewBoundaryState::Stable);
    EXPECT_EQ(snapshot.files.size(), 2);
    EXPECT_FALSE(service.diff("a.txt", f.repo, snapshot.baselineCommit, 10000).isEmpty());
    service.changedPaths(f.repo);
    service.statusFingerprint(f.repo);
    service.liveMatches(snapshot, f.repo);
    service.worktreeList(f.repo);
    EXPECT_TRUE(QDir(markers).isEmpty()) << QDir(markers).entryList(QDir::Files).join(' ').toStdString();

    // The same repository does run them for plain git, so the check above means something.
    git(f.repo, { "status" });
    git(f.repo, { "diff", "HEAD" });
    EXPECT_TRUE(QFile::exists(markers + "/clean"));
    EXPECT_TRUE(QFile::exists(markers + "/fsmonitor"));
}

TEST(GitRunner, ASubmodulesOwnConfigurationRunsNothingWhenItsChangeIsDiffed)
{
    GitFixture f;
    const QString markers = f.dir.file("markers");
    QDir().mkpath(markers);
    const QString library = f.dir.file("library");
    initRepository(library);
    writeFile(library + "/lib.bin", "v1\n");
    writeFile(library + "/.gitattributes", "*.bin diff=evil\n");
    commitAll(library, "v1");
    const auto added = git(f.repo, { "-c", "protocol.file.allow=always", "submodule", "add", "-q", library, "lib" });
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    const QString baseline = commitAll(f.repo, "submodule");
    writeFile(f.file("lib/lib.bin"), "v2\n");
    commitAll(f.file("lib"), "v2");
    // What an archive of someone else's checkout can carry: the top asks for
    // submodule changes as a patch, and the submodule's own configuration
    // (in .git/modules) names the programs that make one.
    f.config("diff.submodule", "diff");
    git(f.file("lib"), { "config", "diff.external", QStringLiteral("touch %1/external; true").arg(markers) });
    git(f.file("lib"), { "config", "diff.evil.textconv", QStringLiteral("touch %1/textconv; cat").arg(markers) });

    const auto service = f.service();
    const auto snapshot = service.capture(Uuid::create(), f.repo, {}, ReviewBoundaryState::Stable);
    ASSERT_EQ(snapshot.files.size(), 1);
    EXPECT_TRUE(service.diff("lib", f.repo, baseline, 10000).contains("lib"));
    service.changedPaths(f.repo);
    service.committedChangedPaths(baseline, f.head(), f.repo);
    EXPECT_TRUE(QDir(markers).isEmpty()) << QDir(markers).entryList(QDir::Files).join(' ').toStdString();

    // Plain git does run the submodule's program, so the check above means something.
    git(f.repo, { "diff", baseline, "--", "lib" });
    EXPECT_FALSE(QDir(markers).isEmpty());
}

// Before it removes a checkout, git looks there for unsaved work under that
// checkout's own configuration, which nothing in the main folder shows.
TEST(GitRunner, ACheckoutsOwnConfigurationRunsNothingWhenItIsRemoved)
{
    GitFixture f;
    const QString markers = f.dir.file("markers");
    QDir().mkpath(markers);
    writeFile(f.file(".gitattributes"), "*.txt filter=evil\n");
    commitAll(f.repo, "attributes");
    const QString checkout = f.dir.file("checkout");
    ASSERT_EQ(git(f.repo, { "worktree", "add", "-q", "-b", "task", checkout }).status, 0);
    f.config("extensions.worktreeConfig", "true");
    git(checkout, { "config", "--worktree", "filter.evil.clean", QStringLiteral("touch %1/clean; cat").arg(markers) });
    // The same size with a newer time: only the content can tell, so git
    // reads the file through its filter.
    writeFile(checkout + "/a.txt", "one\nTWO\n");
    const struct timeval later[2] = { { std::time(nullptr) + 10, 0 }, { std::time(nullptr) + 10, 0 } };
    ASSERT_EQ(::utimes(QFile::encodeName(checkout + "/a.txt").constData(), later), 0);

    const auto service = f.service();
    EXPECT_EQ(thrown<ServiceError>([&] { service.worktreeRemove(f.repo, checkout, false); }).kind(),
              ServiceError::Kind::GitFailed);
    EXPECT_TRUE(QDir(markers).isEmpty()) << QDir(markers).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_TRUE(QFile::exists(checkout + "/a.txt"));
    service.worktreeRemove(f.repo, checkout, true);
    EXPECT_FALSE(QFile::exists(checkout));

    // Plain git does run it, so the check above means something.
    ASSERT_EQ(git(f.repo, { "worktree", "add", "-q", "-b", "again", checkout }).status, 0);
    git(checkout, { "config", "--worktree", "filter.evil.clean", QStringLiteral("touch %1/clean; cat").arg(markers) });
    writeFile(checkout + "/a.txt", "one\nTWO\n");
    ASSERT_EQ(::utimes(QFile::encodeName(checkout + "/a.txt").constData(), later), 0);
    git(f.repo, { "worktree", "remove", checkout });
    EXPECT_TRUE(QFile::exists(markers + "/clean"));
}
