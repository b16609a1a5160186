/*
 * Drives the model's install and connection check for the Muse CLI with launcher bytes handed over
 * by a replaced fetcher instead of a download. The fixture lays out a home folder, points the
 * installer and the shell profile into it and starts signed out. Each install test then sets what
 * the fetcher serves or what already stands at the launcher's path, awaits installMuseCLI and
 * reads the outcome back from the model's install state and from the files on disk. The connection
 * test changes the fake host's scenario between checks, and the last test covers the sentence
 * shown for a runtime failure.
 */
#include "model/LiveTestSupport.h"
#include "agent/AgentTestSupport.h"

#include "core/cli/MuseLauncherDownload.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Member order matters: the shell variable is set before the LiveFixture is built and restored
// after it is gone, and the folder paths are made from f.dir, so f has to stand above them.
struct ConnectMuse : ::testing::Test
{
    ConnectMuse()
    {
        QDir().mkpath(folder);
        QDir().mkpath(home);
        // What plain runs of the installed launcher hand over to.
        writeFile(folder + QStringLiteral("/.fake-launcher"),
                  "fake_muse=" + QFile::encodeName(toolPath(QStringLiteral("fake-muse"))) + "\n");
        serve(readFile(toolPath(QStringLiteral("muse-launcher.sh"))), true);
        f.model->shellProfileHomeOverride = home;
        // Signed out: only a proven connection vouches for the sign-in.
        f.signIn(std::nullopt);
    }
    // Debian's default login shell: its profile is ~/.profile.
    ScopedEnv shell{ "SHELL", "/bin/bash" };
    // The destructor body runs before the members are destroyed, so the runtime has finished
    // disconnecting while the model and its folders still exist.
    ~ConnectMuse() { f.model->runtime()->disconnect().waitForFinished(); }

    // The launcher the vendor's site answers with, signed or not.
    void serve(const QByteArray &body, bool signedBody)
    {
        MuseInstaller installer = MuseInstaller::make(folder);
        installer.installTimeoutSeconds = 30;
        // The fetcher runs after serve has returned, so it holds copies of the body and the flag.
        // It answers each address with status 200 and the same bytes; the checksum header is
        // computed from those bytes, so a signed body matches even when its script is broken.
        installer.fetcher = [body, signedBody](const QUrl &url, qint64, const CancellationToken &) {
            QMap<QString, QString> headers;
            if (signedBody)
                headers.insert(QStringLiteral("X-Content-SHA256"), MuseLauncherCheck::sha256Hex(body));
            return MuseLauncherDownload(body, 200, url, headers);
        };
        f.model->museInstallerOverride = installer;
    }
    MuseInstallState::Phase phase() const { return f.model->museInstallState().phase; }

    LiveFixture f;
    QString folder = f.dir.file(QStringLiteral("home/.local/bin"));
    QString home = f.dir.file(QStringLiteral("home"));
    QString launcher = folder + QStringLiteral("/muse");
};

} // namespace

TEST_F(ConnectMuse, InstallWritesRunsAndTestsTheLauncher)
{
    // The first argument is the consent to replace a foreign file, the second asks for the PATH
    // entry in the shell profile.
    wait(f.model->installMuseCLI(false, true, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(phase(), MuseInstallState::Phase::succeeded) << f.model->museInstallState().text.toStdString();
    EXPECT_EQ(f.model->museInstallState().text, launcher);
    EXPECT_EQ(f.model->museInstallState().version, QStringLiteral("muse 1.0.0"));
    EXPECT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 1.0.0"));
    EXPECT_EQ(f.model->museInstallState().pathNote,
              QStringLiteral("Added ") + folder + QStringLiteral(" to your PATH in ~/.profile (new terminal windows pick it up)."));
    // The version line above comes from running the installed launcher plainly, while this one is
    // the last line the install run itself printed; the two need not agree.
    EXPECT_EQ(f.model->museInstallLines().last(), QStringLiteral("Installed Muse Code 1.4.0-R4161.1"));
    // The folder lies under the overridden home, so the profile gets it written relative to $HOME
    // although the note names the full path.
    EXPECT_TRUE(readFile(home + QStringLiteral("/.profile")).contains("export PATH=\"$HOME/.local/bin:$PATH\""));
}

TEST_F(ConnectMuse, ANewCLIThatCannotNameItsVersionStillCountsAsInstalled)
{
    // Plain runs of the new launcher fail, so its version probe does too.
    writeFile(folder + QStringLiteral("/.fake-launcher"), "fake_muse=/bin/false\n");
    // An older version line is put in place first: the failed probe must leave it standing and not
    // blank it.
    f.model->setCliVersionLine(QStringLiteral("muse 0.9.0"));
    wait(f.model->installMuseCLI(false, false, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(phase(), MuseInstallState::Phase::succeeded) << f.model->museInstallState().text.toStdString();
    // The install counts as succeeded, with the version left empty and the reason kept apart in
    // probeNote.
    EXPECT_EQ(f.model->museInstallState().version, std::nullopt);
    ASSERT_TRUE(f.model->museInstallState().probeNote);
    EXPECT_TRUE(f.model->museInstallState().probeNote->startsWith(QStringLiteral("Failed: ")));
    EXPECT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 0.9.0"));
}

TEST_F(ConnectMuse, AForeignFileIsReplacedOnlyWithConsent)
{
    writeFile(launcher, "#!/bin/sh\necho someone else's muse\n");
    wait(f.model->installMuseCLI(false, false, CommandOrigin::Toolbar, Uuid::create()));
    // The whole state is compared, so besides the phase and the path in its text nothing else may
    // be set. The run ends here and waits for a second call that carries the consent.
    EXPECT_EQ(f.model->museInstallState(), (MuseInstallState { MuseInstallState::Phase::confirmReplace, launcher }));
    EXPECT_EQ(readFile(launcher), "#!/bin/sh\necho someone else's muse\n");

    wait(f.model->installMuseCLI(true, false, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(phase(), MuseInstallState::Phase::succeeded);
    // No PATH entry was asked for, so there is no note and the profile is not even created.
    EXPECT_EQ(f.model->museInstallState().pathNote, std::nullopt);
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/.profile")));
}

// Installing over the CLI Corvel already checked replaces the file those
// checks were about: the old build's version is neither shown nor trusted
// for the turns that follow.
TEST_F(ConnectMuse, InstallingOverACheckedCLIForgetsWhatTheOldBuildAnswered)
{
    writeExecutable(launcher, "#!/bin/sh\necho muse 1.2.4\n");
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), launcher);
    wait(f.model->verifyLiveCLI());
    // Without this the later checks would prove nothing: the old answer has to be on record before
    // the install can be shown to drop it.
    ASSERT_EQ(f.model->museResolvedVersions().value(launcher), QStringLiteral("1.2.4"));

    wait(f.model->installMuseCLI(true, false, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(phase(), MuseInstallState::Phase::succeeded) << f.model->museInstallState().text.toStdString();
    EXPECT_FALSE(f.model->cliVersionCache().contains(launcher));
    // Between the install and the next check no particular version is required, just not the old
    // one. After the check, the launcher's line "muse 1.0.0" is held as "1.0.0".
    EXPECT_NE(f.model->museResolvedVersion(), QStringLiteral("1.2.4"));

    wait(f.model->verifyLiveCLI());
    EXPECT_EQ(f.model->cliVersionCache().value(launcher).version, QStringLiteral("1.0.0"));
    EXPECT_EQ(f.model->museResolvedVersion(), QStringLiteral("1.0.0"));
}

TEST_F(ConnectMuse, AnUnsignedOrBrokenLauncherIsNeverRun)
{
    // These are the same bytes the fixture serves for a good install, so the absent header is the
    // sole reason for the refusal.
    serve(readFile(toolPath(QStringLiteral("muse-launcher.sh"))), false);
    wait(f.model->installMuseCLI(false, false, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->museInstallState(),
              (MuseInstallState { MuseInstallState::Phase::failed,
                                  QStringLiteral("The download came without a published checksum, so it was not used.") }));
    EXPECT_FALSE(QFile::exists(launcher));

    // This body carries a matching checksum and so gets past that test; "if then (" is not valid
    // bash, which stops it at the syntax check.
    serve("#!/bin/bash\n# MUSE_LAUNCHER_INSTALL\nif then (\n", true);
    wait(f.model->installMuseCLI(false, false, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(phase(), MuseInstallState::Phase::failed);
    EXPECT_TRUE(f.model->museInstallState().text.startsWith(QStringLiteral("The downloaded launcher failed its syntax check")));
    EXPECT_FALSE(QFile::exists(launcher));
    // The name starts with a dot, so without QDir::Hidden the list would be empty even if a
    // temporary launcher had been left behind.
    EXPECT_TRUE(QDir(folder).entryList({ QStringLiteral(".muse-launcher.corvel.*") }, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ConnectMuse, VerificationNeedsAModelAndCurrentCredentials)
{
    wait(f.model->verifyMuseConnection());
    ASSERT_EQ(f.model->connectVerification().phase, ConnectVerification::Phase::connected);
    EXPECT_EQ(f.model->connectVerification().modelCount, 2);
    // The fixture is signed out, so this can come only from the check that has just succeeded. The
    // empty model list further down takes it away again.
    EXPECT_TRUE(f.model->connectSignInSatisfied());
    // A proven connection also learns which protocol its host speaks.
    EXPECT_EQ(f.model->museSchemaFingerprint(), QStringLiteral("fake-schema-1"));
    EXPECT_EQ(f.model->museSchemaCompatibility().kind, MuseSchemaCompatibility::Kind::differs);

    f.scenario(R"({"models": {"models": []}})");
    wait(f.model->verifyMuseConnection());
    EXPECT_EQ(f.model->connectVerification().text,
              QStringLiteral("Muse Code started, but no models are available. Sign in or check your account access, then try again."));
    EXPECT_FALSE(f.model->connectSignInSatisfied());

    // A sign-in change while the check runs: its result is not reported.
    f.scenario("{}");
    // The closure needs a name because the coroutine reaches its captures through it after
    // suspending; a temporary would be gone by then.
    auto body = [&]() -> QCoro::Task<void> { co_await f.model->verifyMuseConnection(); };
    auto running = body();
    // The task has run up to its first suspension by now, so the phase shows before any event is
    // processed. The credential change leaves it as it is, and the state goes back to its default
    // once the check ends.
    EXPECT_EQ(f.model->connectVerification().phase, ConnectVerification::Phase::verifying);
    f.model->noteProviderCredentialsChanged();
    EXPECT_EQ(f.model->connectVerification().phase, ConnectVerification::Phase::verifying);
    wait(std::move(running));
    EXPECT_EQ(f.model->connectVerification(), ConnectVerification());

    f.model->setMuseCLIFoundOverride(false);
    wait(f.model->verifyMuseConnection());
    EXPECT_EQ(f.model->connectVerification().text, QStringLiteral("Muse Code isn't installed yet."));
}

TEST(ConnectMuseTexts, RuntimeFailureSentence)
{
    // A thumbs-up with a skin tone: one character, two surrogate pairs.
    const auto thumbs = [](qsizetype n) { return QString::fromUtf16(u"\U0001F44D\U0001F3FD").repeated(n); };
    // Missing or blank text gives the plain sentence, runs of whitespace become one space, and
    // text over 200 visible characters is cut there and gets an ellipsis. In the last case "x" and
    // 250 emoji are 251 characters; "x" and 199 emoji remain, which is 797 code units.
    const std::pair<std::optional<QString>, QString> cases[] = {
        { std::nullopt, QStringLiteral("The Muse runtime didn't start. Try again, or check Settings \u2192 Setup.") },
        { QStringLiteral(" \n\t "), QStringLiteral("The Muse runtime didn't start. Try again, or check Settings \u2192 Setup.") },
        { QStringLiteral("spawn\n\n  failed"), QStringLiteral("The Muse runtime didn't start (spawn failed).") },
        { QString(250, QLatin1Char('x')),
          QStringLiteral("The Muse runtime didn't start (") + QString(200, QLatin1Char('x')) + QStringLiteral("\u2026).") },
        // Characters as the user sees them: 150 of four code units each are
        // shown whole, and a cut never leaves half of one.
        { thumbs(150), QStringLiteral("The Muse runtime didn't start (") + thumbs(150) + QStringLiteral(").") },
        { QStringLiteral("x") + thumbs(250),
          QStringLiteral("The Muse runtime didn't start (x") + thumbs(199) + QStringLiteral("\u2026).") },
    };
    for (const auto &[error, sentence] : cases)
        EXPECT_EQ(CorvelModel::runtimeFailureSentence(error), sentence);
}
