/*
 * Covers what RuntimeService decides before it starts a host: which muse executable to run and
 * which environment to give it. The tests change PATH, HOME and the current folder, which are
 * shared by the whole process, so they are put back by ScopedEnv or by the helper. Folders that
 * are not absolute get special attention, since their meaning would depend on where the
 * application runs.
 */
#include "agent/RuntimeService.h"
#include "agent/ToolchainDiscovery.h"

#include "AgentTestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Runs the search from inside `cwd`, restoring the test's own folder after.
std::optional<QString> resolveFrom(const QString &cwd)
{
    // The result is kept in a variable so that the old folder is restored before returning.
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwd);
    auto result = RuntimeService::resolveExecutable();
    QDir::setCurrent(before);
    return result;
}

} // namespace

TEST(RuntimeServiceLaunch, ExecutableSearchSkipsEmptyAndRelativePathPieces)
{
    TempDir root;
    const QString first = root.file(QStringLiteral("first"));
    // The trailing slash is deliberate: the expected path is this text plus "muse", with no
    // doubled slash.
    const QString second = root.file(QStringLiteral("second/"));
    QDir().mkpath(first);
    writeFile(first + QStringLiteral("/muse"), "not executable");
    writeExecutable(second + QStringLiteral("muse"), "#!/bin/sh\n");
    // A muse planted in the folder the application happens to run in.
    writeExecutable(root.file(QStringLiteral("muse")), "#!/bin/sh\n");
    writeExecutable(root.file(QStringLiteral("rel/muse")), "#!/bin/sh\n");
    // This home has no muse, so the fallback to the home folder can't hide a wrong PATH result.
    ScopedEnv home("HOME", root.file(QStringLiteral("nohome")).toUtf8());

    struct Case
    {
        QByteArray path;
        std::optional<QString> expected;
    };
    // An empty piece in PATH conventionally means the current folder. In the first case the search
    // passes over the file that can't be executed and the empty piece, then finds the muse in
    // second.
    const Case cases[] = {
        { first.toUtf8() + "::" + second.toUtf8(), second + QStringLiteral("muse") }, // "." is not searched
        { ":rel:" + second.toUtf8(), second + QStringLiteral("muse") },
        { first.toUtf8(), std::nullopt }, // present but not executable
        { ".", std::nullopt },
    };
    for (const auto &c : cases) {
        // Set anew for each case and restored at the end of the loop body.
        ScopedEnv path("PATH", c.path);
        EXPECT_EQ(resolveFrom(root.path()), c.expected) << c.path.constData();
    }
}

TEST(RuntimeServiceLaunch, ExecutableFallsBackToTheHomeFolder)
{
    TempDir home;
    writeExecutable(home.file(QStringLiteral(".local/bin/muse")), "#!/bin/sh\n");
    ScopedEnv homeVar("HOME", home.path().toUtf8());
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_EQ(RuntimeService::resolveExecutable(), home.file(QStringLiteral(".local/bin/muse")));
    // The byte 0xff is not valid UTF-8, and such a PATH must still lead to the home folder. The
    // nested ScopedEnv objects unwind in reverse order, which brings back the first value.
    ScopedEnv badPath("PATH", QByteArray("/nonexistent\xff"));
    EXPECT_EQ(RuntimeService::resolveExecutable(), home.file(QStringLiteral(".local/bin/muse")));
    ScopedEnv emptyHome("HOME", QByteArray(""));
    EXPECT_EQ(RuntimeService::effectiveHome(), QString());
}

// A HOME that is not absolute names a place under wherever the application
// happens to run: a muse planted there must not be the one launched.
TEST(RuntimeServiceLaunch, ExecutableIsNeverFoundUnderAHomeThatIsNotAbsolute)
{
    TempDir root;
    writeExecutable(root.file(QStringLiteral("home/.local/bin/muse")), "#!/bin/sh\n");
    ScopedEnv homeVar("HOME", QByteArray("home"));
    ScopedEnv path("PATH", std::nullopt);
    // The current folder is root, so the relative HOME would lead straight to the planted muse.
    const auto found = resolveFrom(root.path());
    // Finding nothing is fine, and so is an absolute path, since the machine may have its own muse
    // elsewhere.
    EXPECT_TRUE(!found || found->startsWith(QLatin1Char('/'))) << found->toStdString();
}

TEST(RuntimeServiceLaunch, DefaultEnvironmentHoldsOnlyTheNamedVariables)
{
    TempDir home;
    ScopedEnv homeVar("HOME", home.path().toUtf8());
    ScopedEnv tmp("TMPDIR", std::nullopt);
    ScopedEnv lang("LANG", QByteArray("de_DE.UTF-8"));
    ScopedEnv data("XDG_DATA_HOME", QByteArray("/data"));
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv secret("GITHUB_TOKEN", QByteArray("ghp_secret"));
    const auto env = RuntimeService::defaultServeEnvironment(QStringLiteral("/opt/m/bin"), {}, std::nullopt,
                                                             QStringLiteral("/other/home"));
    // The maps are compared whole, so the token must be absent, and the variables unset above must
    // not turn up as empty entries.
    QMap<QString, QString> expected = {
        { QStringLiteral("PATH"), ToolchainDiscovery::childPATH(QStringLiteral("/opt/m/bin"), QStringLiteral("/other/home"), {}, std::nullopt) },
        { QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8") },
        { QStringLiteral("HOME"), home.path() }, // the application's own, not the PATH's home
        { QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/data") },
        { QStringLiteral("MUSE_NO_AUTO_UPDATE"), QStringLiteral("1") },
    };
    EXPECT_EQ(env, expected);
    EXPECT_TRUE(env.value(QStringLiteral("PATH")).startsWith(QStringLiteral("/opt/m/bin:")));

    // Without LANG in the application's environment, a UTF-8 locale is filled in.
    ScopedEnv noLang("LANG", std::nullopt);
    EXPECT_EQ(RuntimeService::defaultServeEnvironment(QStringLiteral("/x"), {}, std::nullopt, std::nullopt)
                      .value(QStringLiteral("LANG")),
              QStringLiteral("en_US.UTF-8"));
    // The pin replaces a value that is already there, "0" becoming "1", and leaves the other
    // entries alone.
    EXPECT_EQ(RuntimeService::pinningRuntime({ { QStringLiteral("MUSE_NO_AUTO_UPDATE"), QStringLiteral("0") },
                                               { QStringLiteral("A"), QStringLiteral("b") } }),
              (QMap<QString, QString>{ { QStringLiteral("A"), QStringLiteral("b") },
                                       { QStringLiteral("MUSE_NO_AUTO_UPDATE"), QStringLiteral("1") } }));
}
