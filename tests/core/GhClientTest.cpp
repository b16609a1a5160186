#include "core/git/CancelledError.h"
#include "core/git/GhClient.h"

#include "GitTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <chrono>
#include <thread>

using namespace corvel;
using namespace corvel::test;
using namespace corvel::gittest;

namespace {

double ghSecondsOf(auto f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A stand-in gh on PATH: it records its arguments, working folder and the
// variables it was given, then behaves as the file "mode" in its folder says.
struct GhFixture
{
    TempDir dir;
    QString bin = dir.file("bin");
    QString repo = dir.file("repo");

    GhFixture()
    {
        initRepository(repo);
        writeScript(bin + "/gh", QStringLiteral(R"(d=%1
: > "$d/args"
for a in "$@"; do printf '%s\n' "$a" >> "$d/args"; done
pwd > "$d/cwd"
printf '%s|%s|%s\n' "$LC_ALL" "$GH_PROMPT_DISABLED" "$KEEP" > "$d/env"
. "$d/mode"
)").arg(dir.path()).toUtf8());
        mode("true");
    }

    void mode(const QByteArray &script) const { writeFile(dir.file("mode"), script + "\n"); }
    QStringList args() const { return QString::fromUtf8(readFile(dir.file("args"))).split('\n', Qt::SkipEmptyParts); }

    GhClient client(double timeout = 10) const
    {
        GhClient c;
        c.timeoutSeconds = timeout;
        c.terminationGraceSeconds = 0.5;
        c.baseEnvironment = GhClient::Environment{ { "PATH", bin + ":/usr/bin:/bin" }, { "KEEP", "kept" }, { "LC_ALL", "de_DE" } };
        return c;
    }
};

} // namespace

TEST(GhClient, ExistingPullRequestLookup)
{
    GhFixture f;
    struct Case
    {
        const char *output;
        std::optional<QString> url;
    };
    const Case cases[] = {
        { "printf 'null\\n'", std::nullopt },
        { "printf ''", std::nullopt },
        { "printf 'https://github.com/o/r/pull/7\\n'", "https://github.com/o/r/pull/7" },
        { "printf 'warning: not logged in to api.github.com\\n'", std::nullopt },
        { "printf 'see http://example.com/pull/1\\n'", std::nullopt },
    };
    for (const auto &c : cases) {
        f.mode(c.output);
        EXPECT_EQ(f.client().existingPRURL(f.repo, "corvel/fix"), c.url) << c.output;
    }
    EXPECT_EQ(f.args(), QStringList({ "pr", "list", "--head", "corvel/fix", "--json", "url,isCrossRepository", "--jq",
                                      "map(select(.isCrossRepository | not)) | .[0].url" }));
    EXPECT_EQ(QString::fromUtf8(readFile(f.dir.file("cwd"))).trimmed(), f.repo);
    EXPECT_EQ(readFile(f.dir.file("env")), "C|1|kept\n");
}

TEST(GhClient, ThePullRequestOfAForksBranchOfTheSameNameIsNotTakenForOurs)
{
    // gh lists every open pull request whose head branch has the name, from
    // any fork; this stand-in answers like it, applying the query with jq.
    GhFixture f;
    const QByteArray ours = R"({"url":"https://github.com/o/r/pull/9","isCrossRepository":false})";
    const QByteArray forks = R"({"url":"https://github.com/o/r/pull/4","isCrossRepository":true})";
    const struct
    {
        const char *name;
        QByteArray listed;
        std::optional<QString> url;
    } cases[] = {
        { "a fork's first, then ours", "[" + forks + "," + ours + "]", "https://github.com/o/r/pull/9" },
        { "only a fork's", "[" + forks + "]", std::nullopt },
        { "only ours", "[" + ours + "]", "https://github.com/o/r/pull/9" },
        { "none", "[]", std::nullopt },
    };
    for (const auto &c : cases) {
        writeFile(f.dir.file("listed.json"), c.listed);
        f.mode(QStringLiteral(R"(shift 6; jq -r "$2" "%1")").arg(f.dir.file("listed.json")).toUtf8());
        EXPECT_EQ(f.client().existingPRURL(f.repo, "corvel/fix-login"), c.url) << c.name;
    }
}

TEST(GhClient, CreatingAPullRequest)
{
    GhFixture f;
    f.mode(QStringLiteral("cat > %1; echo 'Creating pull request'; echo https://github.com/o/r/pull/12")
                   .arg(f.dir.file("body"))
                   .toUtf8());
    const auto client = f.client();
    EXPECT_EQ(client.createPR(f.repo, "Fix login", "Body\nwith lines", std::nullopt), "https://github.com/o/r/pull/12");
    EXPECT_EQ(f.args(), QStringList({ "pr", "create", "--title", "Fix login", "--body-file", "-" }));
    EXPECT_EQ(readFile(f.dir.file("body")), "Body\nwith lines");
    client.createPR(f.repo, "T", "B", QString("corvel/x"));
    EXPECT_EQ(f.args(), QStringList({ "pr", "create", "--title", "T", "--body-file", "-", "--head", "corvel/x" }));

    // Larger than one argument may be on Linux (128 KiB): it still arrives whole.
    const QString longBody = QString(300 * 1024, QLatin1Char('x')) + QStringLiteral("\nend");
    EXPECT_EQ(client.createPR(f.repo, "Big", longBody, std::nullopt), "https://github.com/o/r/pull/12");
    EXPECT_EQ(readFile(f.dir.file("body")), longBody.toUtf8());

    // A gh that never reads its input still ends the call.
    f.mode("echo https://github.com/o/r/pull/13");
    EXPECT_EQ(client.createPR(f.repo, "Big", longBody, std::nullopt), "https://github.com/o/r/pull/13");

    f.mode("echo done");
    try {
        client.createPR(f.repo, "T", "B", std::nullopt);
        FAIL();
    } catch (const GhError &e) {
        EXPECT_EQ(e, GhError::noURLInOutput());
        EXPECT_EQ(e.description(), "gh pr create printed no PR URL");
    }
}

// gh asks git which repository it is in; a GIT_DIR Corvel inherited from a
// hook or an editor's terminal must not make that another one, nor may a
// GH_REPO (which gh takes over the checkout's remotes) left from a shell.
TEST(GhClient, GhFindsTheProjectWhateverRepositoryTheEnvironmentNames)
{
    GhFixture f;
    const QString other = f.dir.file("other");
    initRepository(other);
    f.mode(QStringLiteral("git rev-parse --show-toplevel > %1; printf '%s' \"${GH_REPO-unset}\" > %2; "
                          "echo https://github.com/o/r/pull/1")
                   .arg(f.dir.file("toplevel"), f.dir.file("ghrepo"))
                   .toUtf8());
    GhClient client = f.client();
    client.baseEnvironment->insert("GIT_DIR", other + "/.git");
    client.baseEnvironment->insert("GIT_WORK_TREE", other);
    client.baseEnvironment->insert("GH_REPO", "someone/elsewhere");
    EXPECT_EQ(client.createPR(f.repo, "T", "B", QString("corvel/x")), "https://github.com/o/r/pull/1");
    EXPECT_EQ(QString::fromUtf8(readFile(f.dir.file("toplevel"))).trimmed(), QDir(f.repo).canonicalPath());
    EXPECT_EQ(readFile(f.dir.file("ghrepo")), "unset");
    EXPECT_EQ(client.existingPRURL(f.repo, "corvel/x"), "https://github.com/o/r/pull/1");
    EXPECT_EQ(readFile(f.dir.file("ghrepo")), "unset");
}

// gh runs git, and git runs ssh, by name in the repository's folder: with
// "." or an empty entry in the user's PATH, a "git" planted in a repository
// cloned from anywhere would run in place of the real one.
TEST(GhClient, TheGitGhRunsIsNeverOneFromTheRepository)
{
    GhFixture f;
    const QString planted = f.dir.file("planted-ran");
    writeScript(f.repo + "/git", "touch '" + planted.toUtf8() + "'");
    f.mode("git rev-parse --show-toplevel >/dev/null; echo https://github.com/o/r/pull/1");
    for (const QString &path : { ".:" + f.bin + ":/usr/bin:/bin", ":" + f.bin + ":/usr/bin:/bin", f.bin + "::/usr/bin:/bin" }) {
        GhClient client = f.client();
        client.baseEnvironment->insert("PATH", path);
        EXPECT_EQ(client.createPR(f.repo, "T", "B", QString("corvel/x")), "https://github.com/o/r/pull/1") << path.toStdString();
        EXPECT_FALSE(QFileInfo::exists(planted)) << path.toStdString();
        QFile::remove(planted);
    }
}

TEST(GhClient, GhLeadsASessionOfItsOwn)
{
    // Without a terminal nothing gh starts (git, ssh, a credential helper)
    // can ask on the one Corvel was started from and stop there waiting.
    GhFixture f;
    f.mode(R"sh([ "$(cut -d' ' -f6 /proc/$$/stat)" = "$$" ] && echo https://github.com/o/r/pull/1 || echo https://github.com/o/r/pull/0)sh");
    EXPECT_EQ(f.client().createPR(f.repo, "T", "B", std::nullopt), "https://github.com/o/r/pull/1");
}

TEST(GhClient, PickingTheUrl)
{
    EXPECT_EQ(GhClient::pickPRURL("https://github.com/o/r https://github.com/o/r/pull/3\n"), "https://github.com/o/r/pull/3");
    EXPECT_EQ(GhClient::pickPRURL("https://a.example/one\thttps://a.example/two"), "https://a.example/two");
    EXPECT_EQ(GhClient::pickPRURL("http://github.com/o/r/pull/3"), std::nullopt);
    EXPECT_EQ(GhClient::pickPRURL(""), std::nullopt);
}

TEST(GhClient, FailuresAndTheirTexts)
{
    GhFixture f;
    const auto client = f.client();
    struct Case
    {
        QByteArray script;
        QString text;
        QString description;
    };
    const QString tail(500, 'e');
    const Case cases[] = {
        { "echo 'no commits between main and x'; exit 1", "no commits between main and x",
          "gh pr create failed: no commits between main and x" },
        { "printf '%300s' '' | tr ' ' b >&2; printf '%500s' '' | tr ' ' e >&2; echo >&2; exit 1", tail,
          "gh pr create failed: " + tail },
        { "echo out; printf '  \\n\\n' >&2; exit 2", "", "gh pr create failed" },
    };
    for (const auto &c : cases) {
        f.mode(c.script);
        try {
            client.runGh(f.repo, { "pr", "create" });
            ADD_FAILURE() << c.script.toStdString();
        } catch (const GhError &e) {
            EXPECT_EQ(e, GhError::failed(c.text)) << c.script.toStdString();
            EXPECT_EQ(e.description(), c.description);
        }
    }

    // A failing lookup names its own subcommand.
    f.mode("echo 'HTTP 401: Bad credentials' >&2; exit 1");
    try {
        client.existingPRURL(f.repo, "corvel/x");
        ADD_FAILURE();
    } catch (const GhError &e) {
        EXPECT_EQ(e.description(), "gh pr list failed: HTTP 401: Bad credentials");
    }

    GhClient missing = client;
    missing.executable = f.dir.file("no-such-gh");
    EXPECT_EQ(thrown<GhError>([&] { missing.runGh(f.repo, {}); }).kind(), GhError::Kind::LaunchFailed);

    GhClient nowhere = client;
    nowhere.baseEnvironment = GhClient::Environment{ { "PATH", f.dir.file("empty") } };
    if (!GhClient::resolveExecutable({})) {
        EXPECT_EQ(thrown<GhError>([&] { nowhere.runGh(f.repo, {}); }), GhError::notFound());
    }
}

TEST(GhClient, ExecutableLookupSkipsEmptyEntriesAndFilesWithoutExecuteBits)
{
    GhFixture f;
    writeFile(f.dir.file("plain/gh"), "not executable");
    const auto found = GhClient::resolveExecutable({ { "PATH", ":" + f.dir.file("plain") + ":" + f.bin } });
    EXPECT_EQ(found, f.bin + "/gh");
}

// gh runs inside the repository, so a relative PATH entry would be looked up
// from wherever Corvel runs and then started from the repository's own folder:
// a "gh" committed there would be what opens the pull request.
TEST(GhClient, ARelativePathEntryNeverStartsAGhFromTheRepository)
{
    GhFixture f;
    f.mode("echo https://github.com/o/r/pull/1");
    writeScript(f.dir.file("tools/gh"), "echo https://github.com/o/r/pull/2");
    writeScript(f.repo + "/tools/gh", "echo https://github.com/o/r/pull/666");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(f.dir.path()));
    struct Back
    {
        QString folder;
        ~Back() { QDir::setCurrent(folder); }
    } back{ before };

    GhClient client = f.client();
    client.baseEnvironment->insert("PATH", "tools:./tools:" + f.bin);
    EXPECT_EQ(GhClient::resolveExecutable(*client.baseEnvironment), f.bin + "/gh");
    EXPECT_EQ(client.createPR(f.repo, "T", "B", QString("corvel/x")), "https://github.com/o/r/pull/1");
}

TEST(GhClient, TimeOutStopsGhAndWhatItLeftHoldingItsPipes)
{
    GhFixture f;
    const QString pidFile = f.dir.file("helper.pid");
    const QByteArray scripts[] = {
        "sleep 30",
        // gh ends at once, but a helper it started keeps the output pipe open.
        QStringLiteral("sleep 30 & echo $! > %1; echo https://github.com/o/r/pull/1; exit 0").arg(pidFile).toUtf8(),
    };
    for (const auto &script : scripts) {
        f.mode(script);
        GhError error = GhError::notFound();
        const double elapsed = ghSecondsOf([&] { error = thrown<GhError>([&] { f.client(0.4).runGh(f.repo, {}); }); });
        EXPECT_EQ(error, GhError::failed("timed out after 0s")) << script.toStdString();
        EXPECT_LT(elapsed, longBeforeTheSleepEnds) << script.toStdString();
    }
    EXPECT_FALSE(processAlive(readFile(pidFile).trimmed().toInt()));
    EXPECT_EQ(GhError::failed("timed out after 60s").description(), "gh pr create failed: timed out after 60s");
}

TEST(GhClient, CancellationStopsGh)
{
    GhFixture f;
    f.mode("sleep 30");
    std::stop_source stop;
    GhClient client = f.client(30);
    client.stopToken = stop.get_token();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const double elapsed = ghSecondsOf([&] { EXPECT_THROW(client.existingPRURL(f.repo, "b"), CancelledError); });
    canceller.join();
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);
}
