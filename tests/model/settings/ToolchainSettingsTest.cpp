/*
 * Checks how typed text for extra toolchain folders turns into a stored preference, a receipt
 * sentence and the folder list handed to shells, and how a missing program is recognised and
 * explained. The save tests pass the home folder as an argument, so "~" expands to a made-up path
 * whatever HOME holds. The last test needs no model: it feeds hand-made runs to a static
 * classifier.
 */
#include "model/ModelTestSupport.h"
#include "agent/AgentTestSupport.h"
#include "model/shells/ProjectTerminalSession.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

TEST(ToolchainSettings, TheSaveReceiptCountsFoldersAndNamesWhatWasDropped)
{
    ModelFixture f;
    const QString home = QStringLiteral("/home/tester");
    // Colons and line breaks both separate entries. In the second case ~/bin and /opt/x/bin count,
    // the repeat of /opt/x/bin is neither counted nor reported, and tools is dropped as relative:
    // 2 saved, 1 dropped. "~other/bin" counts as relative too, since only the user's own "~" is
    // expanded.
    const std::vector<std::pair<QString, QString>> cases = {
        { QStringLiteral("  \n "), QStringLiteral("Saved — no extra dirs. The agent picks it up on Reconnect.") },
        { QStringLiteral("~/bin:tools:/opt/x/bin:/opt/x/bin"),
          QStringLiteral("Saved 2 extra directories. Dropped 1 relative entry: tools. The agent picks it up on Reconnect.") },
        { QStringLiteral("~other/bin\n\t./x \n/usr/local/go/bin"),
          QStringLiteral("Saved 1 extra directory. Dropped 2 relative entries: ~other/bin, ./x. The agent picks it up on Reconnect.") },
        { QStringLiteral("~"), QStringLiteral("Saved 1 extra directory. The agent picks it up on Reconnect.") },
    };
    for (const auto &[typed, receipt] : cases) {
        SCOPED_TRACE(typed.toStdString());
        EXPECT_EQ(f.model->saveToolchainExtraDirs(typed, home), receipt);
    }
    // Reads what the last case left behind, so "~" must stay last in the table; each save replaces
    // the one before.
    EXPECT_EQ(f.model->toolchainExtraDirsRaw(), QStringLiteral("~"));
    EXPECT_EQ(f.model->toolchainUserDirs(home), QStringList{ home });

    // Blank text removes the key instead of storing an empty string.
    f.model->saveToolchainExtraDirs(QStringLiteral(" \t"), home);
    EXPECT_FALSE(f.prefs->contains(QStringLiteral("corvel.toolchainExtraDirs")));
    f.model->saveToolchainExtraDirs(QStringLiteral(" ~/bin:tools \n"), home);
    EXPECT_EQ(f.model->toolchainExtraDirsRaw(), QStringLiteral("~/bin:tools")) << "the trimmed text, not the list";
}

TEST(ToolchainSettings, OpenShellsTakeTheNewListForTheirNextStart)
{
    ModelFixture f;
    auto shell = std::make_shared<ProjectTerminalSession>();
    // The shell has to be registered before the save, which is its only source for the list here.
    f.model->setTerminalSessions({ { ProjectID(Uuid::create()), shell } });
    f.model->saveToolchainExtraDirs(QStringLiteral("/opt/a:/opt/b"), QStringLiteral("/h"));
    EXPECT_EQ(shell->toolchainUserDirs(), (QStringList{ QStringLiteral("/opt/a"), QStringLiteral("/opt/b") }));
}

TEST(ToolchainSettings, WithoutAnAgentCLIThereIsNoHostEnvironmentAndPlainGuidance)
{
    // Set before the model starts, restored after it has stopped: only the
    // system's folders, which the fixture's clean-up needs and no CLI is in.
    TempDir homeDir;
    ScopedEnv path("PATH", QByteArray("/usr/bin:/bin"));
    ScopedEnv home("HOME", homeDir.path().toUtf8());
    ModelFixture f;
    EXPECT_FALSE(f.model->serveHostEnvironment());
    EXPECT_FALSE(f.model->toolchainDiagnostics());
    EXPECT_EQ(f.model->toolchainExeDir(), QStringLiteral("/usr/bin"));
    const QString guidance = f.model->checkNotFoundGuidance(QStringLiteral("node"), std::nullopt);
    EXPECT_TRUE(guidance.startsWith(QStringLiteral("'node' was not found. "))) << guidance.toStdString();
    EXPECT_TRUE(guidance.endsWith(ToolchainDiscovery::installHint(QStringLiteral("node"))));
}

TEST(ToolchainSettings, AMissingProgramIsRecognisedFromTheCheckRun)
{
    const auto runWith = [](std::optional<qint32> exit, const QString &resolved, const QString &output) {
        VerificationRun run;
        run.exitCode = exit;
        run.resolvedExecutable = resolved;
        run.output = output;
        return run;
    };
    // Exit status 127 is enough by itself, even with a resolved program and no output.
    EXPECT_TRUE(CorvelModel::checkRunIsNotFound(runWith(127, QStringLiteral("/usr/bin/x"), {})));
    EXPECT_TRUE(CorvelModel::checkRunIsNotFound(runWith(1, {}, QStringLiteral("sh: x: Command Not Found"))));
    // Same words as above, but a resolved program may have printed them itself, so the text counts
    // only when nothing was resolved.
    EXPECT_FALSE(CorvelModel::checkRunIsNotFound(runWith(1, QStringLiteral("/usr/bin/x"), QStringLiteral("command not found"))));
    EXPECT_TRUE(CorvelModel::checkRunIsNotFound(runWith(2, {}, QStringLiteral("x: No such file or directory"))));
    EXPECT_FALSE(CorvelModel::checkRunIsNotFound(runWith(1, {}, QStringLiteral("tests failed"))));
}

} // namespace
