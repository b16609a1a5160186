/*
 * These tests cover how a project folder is identified and how its record is stored. They begin
 * with the canonical spelling of a path, go on to the search for the git root above a folder, and
 * end with the JSON form and the equality of the record that keeps both paths. The git root tests
 * use real git where its own rules matter, and small shell scripts in its place where the exact
 * arguments, output or failure must be controlled. The search has three outcomes that callers must
 * keep apart: a path, no value when there is no usable answer, and a thrown error when git could
 * not be run to its end.
 */
#include "core/records/GitRootDiscovery.h"
#include "core/records/ProjectRecord.h"
#include "core/git/GitSandbox.h"
#include "StoreTestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A failed assertion here leaves only this helper; the test that called it is marked as failed but
// goes on.
void symlinkTo(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// Every optional field is set, and the texts hold quotes, slashes and characters outside ASCII, so
// that writing the record exercises the escaping too. The tests below compare against these exact
// values.
ProjectRecord fullRecord()
{
    ProjectRecord r;
    r.id = *Uuid::parse(u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
    r.displayName = QStringLiteral("Façade \"x\"");
    r.canonicalRoot = QStringLiteral("/home/a/façade");
    r.gitRoot = QStringLiteral("/home/a");
    r.trust = TrustDecision::Trusted;
    // A double of this size moves in steps of about 1.2e-7, so the last digits are lost as soon as
    // the literal is read. The shorter 788918400.1234568 names the same double, which is why the
    // written text can be read back as an equal record.
    r.createdAt = Date::fromReferenceSeconds(788918400.123456789);
    r.lastOpenedAt = Date::fromReferenceSeconds(788918401.5);
    r.emoji = QStringLiteral("🦊");
    r.colorIndex = 3;
    return r;
}

Json parsed(const char *text)
{
    return json::parse(std::string_view(text));
}

} // namespace

TEST(CanonicalRoot, NormalisesSpellingsOfOneFolderAndResolvesLinks)
{
    PrivateFolder dir;
    const QString project = dir.folder(QStringLiteral("project"));
    dir.folder(QStringLiteral("sibling"));
    symlinkTo(project, dir.file(QStringLiteral("link")));
    symlinkTo(dir.file(QStringLiteral("nowhere")), dir.file(QStringLiteral("dangling")));

    struct Case
    {
        QString path;
        QString expected;
    };
    // Links are resolved and "." and ".." folded even where the path does not exist:
    // "missing/./a/../b" becomes "missing/b" although neither folder is there. A dangling link
    // counts as something that does not exist, so its own name stays instead of its target's.
    const Case cases[] = {
        { project, project },
        { project + QStringLiteral("/"), project },
        { project + QStringLiteral("/."), project },
        { project + QStringLiteral("//./"), project },
        { dir.file(QStringLiteral("sibling/../project")), project },
        { dir.file(QStringLiteral("link")), project },
        { dir.file(QStringLiteral("link/")), project },
        // What does not exist stays as written, after the links before it.
        { dir.file(QStringLiteral("link/missing/deeper")), project + QStringLiteral("/missing/deeper") },
        { dir.file(QStringLiteral("missing/./a/../b")), dir.file(QStringLiteral("missing/b")) },
        { dir.file(QStringLiteral("dangling/x")), dir.file(QStringLiteral("dangling/x")) },
        { QStringLiteral("/"), QStringLiteral("/") },
        { QStringLiteral("/.."), QStringLiteral("/") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(GitRootDiscovery::canonicalRoot(c.path), c.expected) << c.path.toStdString();

    // A relative path is taken from the current folder.
    const QString before = QDir::currentPath();
    // The current folder is entered through the link, yet the results below start with the real
    // project path.
    ASSERT_TRUE(QDir::setCurrent(dir.file(QStringLiteral("link"))));
    EXPECT_EQ(GitRootDiscovery::canonicalRoot(QStringLiteral("sub/../x")), project + QStringLiteral("/x"));
    // An empty path means the current folder itself.
    EXPECT_EQ(GitRootDiscovery::canonicalRoot(QString()), project);
    // The current folder belongs to the whole process, so without this later tests would start
    // from this test's folder.
    QDir::setCurrent(before);
}

TEST(CanonicalRoot, DifferentSpellingsOfANameAreDifferentFoldersOnLinux)
{
    // Composed and decomposed "é" name two folders that can exist side by
    // side here; letter case counts too.
    PrivateFolder dir;
    // This name has "é" as one code point; the next has a plain "e" followed by a combining
    // accent. They look alike but differ in their bytes, and Linux file systems normally compare
    // the bytes.
    const QString composed = dir.folder(QStringLiteral("caf\u00e9"));
    const QString decomposed = dir.folder(QStringLiteral("cafe\u0301"));
    const QString upper = dir.folder(QStringLiteral("Project"));
    const QString lower = dir.folder(QStringLiteral("project"));
    EXPECT_NE(GitRootDiscovery::canonicalRoot(composed), GitRootDiscovery::canonicalRoot(decomposed));
    // The name comes back as it was given. Normalising it to the composed form would name the
    // other folder.
    EXPECT_EQ(GitRootDiscovery::canonicalRoot(decomposed), decomposed);
    EXPECT_NE(GitRootDiscovery::canonicalRoot(upper), GitRootDiscovery::canonicalRoot(lower));
}

TEST(GitRootDiscovery, FindsTheTopOfTheWorkTreeWithRealGit)
{
    PrivateFolder dir;
    const QString repo = dir.folder(QStringLiteral("repo"));
    initRepository(repo);
    const QString deep = dir.folder(QStringLiteral("repo/a/b"));
    const QString outside = dir.folder(QStringLiteral("plain"));
    symlinkTo(repo, dir.file(QStringLiteral("repo-link")));

    const GitRootDiscovery discovery;
    EXPECT_EQ(discovery.gitRoot(deep), repo);
    EXPECT_EQ(discovery.gitRoot(repo), GitRootDiscovery::canonicalRoot(repo));
    // The answer is the real path even when the question came through a link, so one repository
    // does not end up with two roots.
    EXPECT_EQ(discovery.gitRoot(dir.file(QStringLiteral("repo-link/a"))), repo);
    // No repository is an ordinary answer, not an error. This needs the temporary folder to lie
    // outside any work tree, since git looks through the parent folders as well.
    EXPECT_EQ(discovery.gitRoot(outside), std::nullopt);
    EXPECT_EQ(await(discovery.gitRootAsync(deep)), repo);
    EXPECT_EQ(await(discovery.gitRootAsync(outside)), std::nullopt);
}

// A folder whose name ends with a blank is a repository of its own, not
// the neighbour whose name lacks it; a line feed in a name is its own too.
TEST(GitRootDiscovery, BlanksAndLineFeedsInAFolderNameAreKept)
{
    PrivateFolder dir;
    // Both "repo " and "repo" are repositories, so trimming git's output would give a wrong root
    // that still exists, and nothing else would reveal the mistake.
    const QString spaced = dir.folder(QStringLiteral("repo "));
    const QString plain = dir.folder(QStringLiteral("repo"));
    initRepository(spaced);
    initRepository(plain);
    const QString deep = dir.folder(QStringLiteral("repo /a"));
    // One line feed inside the name and a blank at its end: only the line feed that git adds after
    // the path may be removed.
    const QString fed = dir.folder(QStringLiteral("two\nlines "));
    initRepository(fed);

    const GitRootDiscovery discovery;
    EXPECT_EQ(discovery.gitRoot(spaced), spaced);
    EXPECT_EQ(discovery.gitRoot(deep), spaced);
    EXPECT_EQ(discovery.gitRoot(plain), plain);
    EXPECT_EQ(discovery.gitRoot(fed), fed);
}

// A repository another user owns (a shared disk, one a container made) is
// one git works in only when the user's own configuration lists it as safe;
// as they have it, so is the project.
TEST(GitRootDiscovery, ARepositoryTheUserListsAsSafeIsOneWhoeverOwnsIt)
{
    PrivateFolder dir;
    const QString repo = dir.folder(QStringLiteral("repo"));
    initRepository(repo);
    const QString home = dir.folder(QStringLiteral("home"));
    // The condition does the work as well as the check: only root gets as far as the two calls
    // that change the owner. The .git folder is handed over along with the work tree, because git
    // looks at who owns either of them.
    if (::geteuid() != 0 || ::chown(QFile::encodeName(repo).constData(), 65534, 65534) != 0
        || ::chown(QFile::encodeName(repo + QStringLiteral("/.git")).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs to give the repository to another user";
    // Without XDG_CONFIG_HOME and with HOME moved, the user's configuration is the one in this
    // test's folder, and that of the account running the tests has no say. Both variables must
    // stay set until the last call below.
    const ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv ownHome("HOME", QFile::encodeName(home));
    const GitRootDiscovery discovery;

    EXPECT_EQ(discovery.gitRoot(repo), std::nullopt) << "git refuses it while nobody said it is safe";
    writeFile(home + QStringLiteral("/.gitconfig"), "[safe]\n\tdirectory = " + QFile::encodeName(repo) + "\n");
    // The same discovery object now answers differently, so the list must be read again for each
    // question and not remembered from the first.
    EXPECT_EQ(discovery.gitRoot(repo), repo);
    // A repository cannot vouch for itself.
    writeFile(home + QStringLiteral("/.gitconfig"), "");
    // The user's file has just been emptied, so this wildcard is the only entry left that could
    // allow the repository.
    writeFile(repo + QStringLiteral("/.git/config"), "[safe]\n\tdirectory = *\n");
    EXPECT_EQ(discovery.gitRoot(repo), std::nullopt);
}

TEST(GitRootDiscovery, GitGetsOnlyTheHardenedArgumentsAndEnvironment)
{
    PrivateFolder dir;
    const QString report = dir.file(QStringLiteral("report"));
    // The script writes its working folder, then one "arg:" line for each argument, then its
    // sorted environment to the report. It prints "/top" as its answer, so the call succeeds and
    // the report can be examined.
    const QString fake = writeScript(dir.file(QStringLiteral("git")),
                                     "{ pwd; for a in \"$@\"; do echo \"arg:$a\"; done; env | sort; } > '"
                                             + QFile::encodeName(report) + "'\necho /top");
    // The two variables exist only while the call runs and are put back when the lambda returns.
    // GIT_DIR would point git at another repository if it were passed on; the other stands for
    // whatever else the process may have in its environment.
    const auto root = [&] {
        const ScopedEnv gitDir("GIT_DIR", "/elsewhere");
        const ScopedEnv leak("CORVEL_TEST_LEAK", "secret");
        return GitRootDiscovery({ fake, 5, 1 }).gitRoot(dir.path());
    }();
    EXPECT_EQ(root, QStringLiteral("/top"));

    // The report's first line is the working folder, so this list matches its opening lines one
    // for one. Its length also tells where the environment begins.
    QStringList expected{ dir.path() };
    for (const QString &a : GitSandbox::readOnlyArguments({ QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel") }))
        expected << QStringLiteral("arg:") + a;
    // sh adds PWD, SHLVL and "_" of its own; everything else came from us.
    QStringList env;
    for (const QString &line : fileText(report).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(expected.size()))
        if (!line.startsWith(QLatin1String("PWD=")) && !line.startsWith(QLatin1String("SHLVL=")) && !line.startsWith(QLatin1String("_=")))
            env << line;
    EXPECT_EQ(fileText(report).split(QLatin1Char('\n')).mid(0, expected.size()), expected);
    // The lists are compared whole, so a variable added to what git receives must be added here
    // too, in its sorted place. HOME is not among them.
    EXPECT_EQ(env, QStringList({ QStringLiteral("GIT_CONFIG_GLOBAL=/dev/null"), QStringLiteral("GIT_CONFIG_NOSYSTEM=1"),
                                 QStringLiteral("GIT_NO_LAZY_FETCH=1"), QStringLiteral("GIT_OPTIONAL_LOCKS=0"),
                                 QStringLiteral("GIT_PAGER=cat"), QStringLiteral("GIT_TERMINAL_PROMPT=0"),
                                 QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin") }));
}

TEST(GitRootDiscovery, ReadsOnlyASuccessfulRunsOutput)
{
    PrivateFolder dir;
    struct Case
    {
        const char *script;
        std::optional<QString> expected;
    };
    // The output counts as a path only if the run succeeds and what it prints is valid UTF-8
    // beginning with a slash. That is why two leading blanks give no value while a blank further
    // in is kept. A closing slash is dropped, so "/x/y/" becomes "/x/y".
    const Case cases[] = {
        { "printf '/x/y/\\n'", QStringLiteral("/x/y") },
        // A name's own blanks are the name's; only the line end goes.
        { "printf '/x/y \\n'", QStringLiteral("/x/y ") },
        { "printf '/x/ y\\n'", QStringLiteral("/x/ y") },
        { "printf '  /x/y\\n'", std::nullopt },
        { "printf '/x/y\\n/z\\n'", QStringLiteral("/x/y\n/z") },
        { "echo /x/y; exit 1", std::nullopt },
        { "echo /x/y; kill -9 $$", std::nullopt },
        { "printf '\\n  \\n'", std::nullopt },
        { "printf '/x/\\377\\n'", std::nullopt }, // not UTF-8
        { "echo /x/y >&2", std::nullopt },
    };
    // The counter gives each script a file of its own: git0, git1 and so on.
    int n = 0;
    for (const Case &c : cases) {
        const QString fake = writeScript(dir.file(QStringLiteral("git%1").arg(n++)), c.script);
        EXPECT_EQ(GitRootDiscovery({ fake, 5, 1 }).gitRoot(dir.path()), c.expected) << c.script;
    }
}

TEST(GitRootDiscovery, FailuresAreTypedErrors)
{
    PrivateFolder dir;
    const QString notExecutable = dir.file(QStringLiteral("plain-file"));
    writeFile(notExecutable, "#!/bin/sh\necho /x\n");
    // A signal ignored in the shell is ignored in the commands it starts too, so SIGTERM ends
    // neither the shell nor its sleeps. The one in the background also holds the output open, so
    // waiting for the end of the output without ending it would take 30 seconds.
    const QString hang = writeScript(dir.file(QStringLiteral("hang")), "trap '' TERM; sleep 30 & wait; sleep 30");

    // A path that does not exist, a file without permission to execute and a folder all count as a
    // missing executable, and the caller gets the same error for each.
    for (const QString &missing : { dir.file(QStringLiteral("absent")), notExecutable, dir.path() }) {
        EXPECT_EQ(errorOf<GitRootError>([&] { GitRootDiscovery({ missing, 5, 1 }).gitRoot(dir.path()); }),
                  GitRootError::gitExecutableMissing())
                << missing.toStdString();
    }

    const auto launch = errorOf<GitRootError>([&] { GitRootDiscovery().gitRoot(dir.file(QStringLiteral("no-such-folder"))); });
    EXPECT_EQ(launch.kind(), GitRootError::Kind::LaunchFailed);
    EXPECT_TRUE(launch.payload().contains(QStringLiteral("No such file"))) << launch.payload().toStdString();
    // The folder is what is missing, not git.
    EXPECT_EQ(launch.payload(), QStringLiteral("enter the folder ") + dir.file(QStringLiteral("no-such-folder"))
                                        + QStringLiteral(" to spawn /usr/bin/git: No such file or directory"));

    // Stopped after its time limit, through SIGTERM and SIGKILL, and the
    // error reaches an asynchronous caller unchanged.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf<GitRootError>([&] { await(GitRootDiscovery({ hang, 0.2, 0.2 }).gitRootAsync(dir.path())); }),
              GitRootError::timedOut());
    // The two periods add up to 0.4 seconds. The bound leaves room for a slow machine but stays
    // far below the 30 seconds the script would sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(ProjectRecord, WritesItsFieldsAndReadsThemBack)
{
    const ProjectRecord full = fullRecord();
    const std::string text = json::encode(Json(full));
    // The text is compared byte for byte, so the order of the keys, the escaped slashes and the
    // upper-case id are all part of the expected format.
    EXPECT_EQ(text, "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"displayName\":\"Façade \\\"x\\\"\","
                    "\"canonicalRoot\":\"\\/home\\/a\\/façade\",\"gitRoot\":\"\\/home\\/a\",\"trust\":\"trusted\","
                    "\"createdAt\":788918400.1234568,\"lastOpenedAt\":788918401.5,\"emoji\":\"🦊\",\"colorIndex\":3}");
    EXPECT_EQ(json::parse(text).get<ProjectRecord>(), full);

    // Optional fields: missing or null read as absent, and are left out.
    ProjectRecord bare = full;
    bare.gitRoot.reset();
    bare.lastOpenedAt.reset();
    bare.emoji.reset();
    bare.colorIndex.reset();
    // The id is in lower case here, the keys are in another order and one of them is unknown. The
    // record must still read as equal, and writing it again gives the usual form without the
    // unknown key.
    const Json withNulls = parsed(R"({"colorIndex":null,"emoji":null,"lastOpenedAt":null,"gitRoot":null,
        "id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","displayName":"Façade \"x\"","canonicalRoot":"/home/a/façade",
        "trust":"trusted","createdAt":788918400.123456789,"unknown":{"kept":false}})");
    const ProjectRecord read = withNulls.get<ProjectRecord>();
    EXPECT_EQ(read, bare);
    EXPECT_EQ(json::encode(Json(read)),
              "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"displayName\":\"Façade \\\"x\\\"\","
              "\"canonicalRoot\":\"\\/home\\/a\\/façade\",\"trust\":\"trusted\",\"createdAt\":788918400.1234568}");
}

TEST(ProjectRecord, UnreadableRecordsSayWhy)
{
    const Json good = Json(fullRecord());
    struct Case
    {
        const char *key;
        Json value; // null: the key is removed
        const char *message;
    };
    // "Trusted" fails because the stored word is "trusted" and letter case counts. The large
    // colorIndex is 2^64 - 1, which would turn into -1 if it were forced into a signed 64-bit
    // number, so it has to be refused rather than converted.
    const Case cases[] = {
        { "id", Json("not-a-uuid"), "bad ProjectID" },
        { "id", Json(42), "id:" },
        { "id", Json(), "missing key \"id\"" },
        { "trust", Json(), "missing key \"trust\"" },
        { "trust", Json("Trusted"), "unknown value \"Trusted\"" },
        { "displayName", Json(), "displayName" },
        { "canonicalRoot", Json(7), "canonicalRoot" },
        { "createdAt", Json("yesterday"), "createdAt" },
        { "colorIndex", Json(1.5), "colorIndex" },
        { "colorIndex", Json(18446744073709551615ull), "colorIndex" },
        { "lastOpenedAt", Json("soon"), "lastOpenedAt" },
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so a record has just one thing wrong with it and the
        // message can only be about that.
        Json j = good;
        if (c.value.is_null())
            j.erase(c.key);
        else
            j[c.key] = c.value;
        const auto e = errorOf<DecodingError>([&] { j.get<ProjectRecord>(); });
        // Only a part of the message is compared; its remaining wording may change without
        // breaking the test.
        EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.message))) << c.key << ": " << e.what();
    }
}

TEST(ProjectRecord, EqualityTakesEveryFieldIntoAccount)
{
    const ProjectRecord base = fullRecord();
    std::vector<std::pair<const char *, ProjectRecord>> variants;
    // Copies the base record, applies one change and keeps the result under a label for the
    // failure message.
    auto vary = [&](const char *what, auto change) {
        ProjectRecord r = base;
        change(r);
        variants.emplace_back(what, r);
    };
    // One microsecond is several steps of a double of this size, so the sum really is another
    // value. Adding 1e-8 would be rounded away and leave the records equal.
    vary("lastOpenedAt", [](ProjectRecord &r) { r.lastOpenedAt = r.lastOpenedAt->addingSeconds(1e-6); });
    vary("lastOpenedAt absent", [](ProjectRecord &r) { r.lastOpenedAt.reset(); });
    vary("emoji", [](ProjectRecord &r) { r.emoji = QStringLiteral("🐙"); });
    vary("colorIndex 0 vs absent", [](ProjectRecord &r) { r.colorIndex = 0; });
    vary("gitRoot", [](ProjectRecord &r) { r.gitRoot.reset(); });
    vary("trust", [](ProjectRecord &r) { r.trust = TrustDecision::Untrusted; });
    vary("name", [](ProjectRecord &r) { r.displayName += QLatin1Char(' '); });
    for (const auto &[what, r] : variants)
        EXPECT_FALSE(r == base) << what;
    // These two differ only in a colour index of 0 against none at all. A comparison that read an
    // absent value as 0 would take them for the same record.
    ProjectRecord noColour = base, zero = base;
    noColour.colorIndex.reset();
    zero.colorIndex = 0;
    EXPECT_FALSE(noColour == zero);
}
