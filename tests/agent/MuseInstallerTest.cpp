/*
 * Exercises the installation of the muse launcher script and the PATH line added to a login
 * profile, against real files in temporary folders. An installer bound to a folder first writes
 * the script there, and a run then executes it while its output lines are collected next to its
 * result or error. A .fake-launcher file beside the script sets how that run behaves, so it has to
 * be written before the run starts. Refusals are thrown as MuseInstallError and turned into
 * values, so that tests can compare them and then look at what is left on disk.
 */
#include "AgentTestSupport.h"

#include "agent/MuseInstaller.h"
#include "core/util/Errors.h"

#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

QByteArray standInLauncher()
{
    return readFile(toolPath(QStringLiteral("muse-launcher.sh")));
}

MuseInstaller installerIn(const QString &dir)
{
    MuseInstaller installer = MuseInstaller::make(dir);
    installer.installTimeoutSeconds = 30;
    return installer;
}

// The names begin with a dot, so without QDir::Hidden the list would be empty even when a
// temporary file had been left behind.
QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList({ QStringLiteral(".muse-launcher.corvel.*") }, QDir::Files | QDir::Hidden);
}

// The mask drops the file type bits and keeps the permission bits, so a regular file with mode
// 0100755 gives 0755. The struct starts zeroed, so a path that cannot be read gives 0 and fails
// the comparison.
int modeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Runs f and hands back the MuseInstallError it throws; an exception of another type passes
// through to the test. ADD_FAILURE does not leave the function, so a value must still be returned
// after the test has been marked as failed.
template<typename F>
MuseInstallError installError(F &&f)
{
    try {
        f();
    } catch (const MuseInstallError &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return MuseInstallError::cancelled();
}

// After a run either result or error is set, while lines holds whatever was streamed up to then in
// both cases.
struct InstallRun
{
    QStringList lines;
    std::optional<QString> result;
    std::optional<MuseInstallError> error;
};

// Starts the run, calls whileRunning once it is under way, then pumps events until the future is
// finished. The line callback holds a reference to the local run, so the future has to end before
// this returns. Calling result() rethrows a failure, which is how error gets filled.
InstallRun runInstall(const MuseInstaller &installer, const CancellationToken &cancel = {},
                      std::function<void()> whileRunning = {})
{
    InstallRun run;
    auto future = installer.runInstall([&](const QString &line) { run.lines.append(line); }, cancel);
    if (whileRunning)
        whileRunning();
    pumpUntilFinished(future, 60);
    try {
        run.result = future.result();
    } catch (const MuseInstallError &e) {
        run.error = e;
    }
    return run;
}

} // namespace

TEST(MuseInstallerTest, ExistingInstallTellsLauncherFromAnythingElse)
{
    TempDir dir;
    const MuseInstaller installer = installerIn(dir.path());
    EXPECT_EQ(installer.existingInstall(), MuseInstaller::Existing::none);

    writeFile(dir.file(QStringLiteral("real")), standInLauncher());
    // The link target holds genuine launcher text, so the answer "other" comes from the path being
    // a link and not from its content.
    ASSERT_EQ(::symlink("real", QFile::encodeName(installer.launcherPath()).constData()), 0);
    EXPECT_EQ(installer.existingInstall(), MuseInstaller::Existing::other);
    // Removes the link itself and not the file it points to, which frees the path for the
    // directory that follows.
    QFile::remove(installer.launcherPath());

    QDir().mkdir(installer.launcherPath());
    EXPECT_EQ(installer.existingInstall(), MuseInstaller::Existing::other);
    QDir().rmdir(installer.launcherPath());

    // The literal is split because E is a hexadecimal digit: in one piece the escape would read as
    // \x7fE and not fit in a char.
    writeFile(installer.launcherPath(), "\x7f" "ELF a packaged muse binary");
    EXPECT_EQ(installer.existingInstall(), MuseInstaller::Existing::other);
    writeFile(installer.launcherPath(), standInLauncher());
    EXPECT_EQ(installer.existingInstall(), MuseInstaller::Existing::launcher);
}

TEST(MuseInstallerTest, WriteReplacesOnlyWhatItMayAndLeavesNoTemporaryFile)
{
    TempDir dir;
    // Neither new nor bin exists yet, so the first write must create both levels.
    const QString folder = dir.file(QStringLiteral("new/bin"));
    const MuseInstaller installer = installerIn(folder);

    EXPECT_EQ(installer.writeLauncher(standInLauncher(), false), installer.launcherPath());
    EXPECT_EQ(readFile(installer.launcherPath()), standInLauncher());
    EXPECT_EQ(modeOf(installer.launcherPath()), 0755);
    EXPECT_EQ(modeOf(folder), 0755);

    // An existing launcher is replaced without asking.
    const QByteArray newer = standInLauncher() + "# newer\n";
    installer.writeLauncher(newer, false);
    EXPECT_EQ(readFile(installer.launcherPath()), newer);

    // From here the path holds a file that is not a launcher. With false the write is refused and
    // the content stays; with true the same bytes replace it.
    writeFile(installer.launcherPath(), "someone else's muse");
    EXPECT_EQ(installError([&] { installer.writeLauncher(newer, false); }),
              MuseInstallError::existingFileNotLauncher(installer.launcherPath()));
    EXPECT_EQ(readFile(installer.launcherPath()), "someone else's muse");
    installer.writeLauncher(newer, true);
    EXPECT_EQ(readFile(installer.launcherPath()), newer);
    // Covers all four writes above, the refused one included.
    EXPECT_TRUE(leftovers(folder).isEmpty());
}

TEST(MuseInstallerTest, ASyntaxErrorNeverReachesTheLauncherPath)
{
    TempDir dir;
    const MuseInstaller installer = installerIn(dir.path());
    writeFile(installer.launcherPath(), standInLauncher());

    // Starts with a bash line and names MUSE_LAUNCHER_INSTALL, yet does not parse. The error kind
    // shows that the syntax check turned it away.
    const QByteArray broken = "#!/bin/bash\n# MUSE_LAUNCHER_INSTALL\nif then fi (\n";
    const MuseInstallError error = installError([&] { installer.writeLauncher(broken, false); });
    EXPECT_EQ(error.kind(), MuseInstallError::Kind::syntaxCheckFailed);
    EXPECT_TRUE(error.description().startsWith(
            QStringLiteral("The downloaded launcher failed its syntax check, so it was not installed (")));
    EXPECT_TRUE(error.description().contains(QStringLiteral("syntax error")));
    EXPECT_TRUE(error.description().endsWith(QStringLiteral(").")));
    EXPECT_LE(error.text().size(), 300);
    // The launcher that was there before the refused write must survive it unchanged.
    EXPECT_EQ(readFile(installer.launcherPath()), standInLauncher());
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());

    // A checker that fails silently still refuses, with the short sentence.
    MuseInstaller silent = installer;
    silent.bashPath = QStringLiteral("/bin/false");
    EXPECT_EQ(installError([&] { silent.writeLauncher(standInLauncher(), false); }).description(),
              QStringLiteral("The downloaded launcher failed its syntax check, so it was not installed."));
    // The message keeps its last 300 characters as the user sees them: 101
    // of them in 401 code units stay whole.
    const QString thumbs = QString::fromUtf16(u"\U0001F44D\U0001F3FD").repeated(100) + QStringLiteral("a");
    TempDir tools;
    MuseInstaller wordy = installer;
    wordy.bashPath = tools.file(QStringLiteral("wordy-bash"));
    // Ignores its arguments and complains on standard error with a final newline. The expected
    // text has no such newline, so it must be trimmed from the message.
    writeExecutable(wordy.bashPath, "#!/bin/sh\nprintf '%s\\n' '" + thumbs.toUtf8() + "' >&2\nexit 2\n");
    EXPECT_EQ(installError([&] { wordy.writeLauncher(standInLauncher(), false); }).text(), thumbs);
    MuseInstaller missing = installer;
    // A checker that cannot be started counts as a failed check, so the launcher is not installed
    // unchecked.
    missing.bashPath = dir.file(QStringLiteral("no-bash"));
    EXPECT_EQ(installError([&] { missing.writeLauncher(standInLauncher(), false); }).kind(),
              MuseInstallError::Kind::syntaxCheckFailed);
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
}

TEST(MuseInstallerTest, InstallRunGetsItsOwnEnvironmentAndStreamsLines)
{
    // Three rules in one call: MUSE_NO_AUTO_UPDATE is removed, MUSE_LOGIN is forced from 1 to 0,
    // and MUSE_LAUNCHER_INSTALL is added. HOME passes through as given.
    EXPECT_EQ(MuseInstaller::installEnvironment({ { QStringLiteral("MUSE_NO_AUTO_UPDATE"), QStringLiteral("1") },
                                                  { QStringLiteral("MUSE_LOGIN"), QStringLiteral("1") },
                                                  { QStringLiteral("HOME"), QStringLiteral("/h") } }),
              (QMap<QString, QString> { { QStringLiteral("HOME"), QStringLiteral("/h") },
                                        { QStringLiteral("MUSE_LAUNCHER_INSTALL"), QStringLiteral("1") },
                                        { QStringLiteral("MUSE_LOGIN"), QStringLiteral("0") } }));

    TempDir dir;
    MuseInstaller installer = installerIn(dir.path());
    installer.writeLauncher(standInLauncher(), false);
    writeFile(dir.file(QStringLiteral(".fake-launcher")), "version=1.5.0-R7\n");

    const InstallRun run = runInstall(installer);
    // The streamed message is evaluated only when the assertion fails, so error is not
    // dereferenced while it is empty.
    ASSERT_FALSE(run.error) << run.error->description().toStdString();
    // The result is the last line of the output, which is also delivered through the line
    // callback.
    EXPECT_EQ(run.result, QStringLiteral("Installed Muse Code 1.5.0-R7"));
    EXPECT_EQ(run.lines, (QStringList { QStringLiteral("Downloading Muse Code"), QStringLiteral("50%"),
                                        QStringLiteral("100%"), QStringLiteral("Installed Muse Code 1.5.0-R7") }));
    EXPECT_EQ(readFile(dir.file(QStringLiteral(".muse-version"))), "1.5.0-R7\n");
    EXPECT_EQ(readFile(dir.file(QStringLiteral(".fake-launcher.cwd"))).trimmed(), QFile::encodeName(dir.path()));

    const QString env = QString::fromUtf8(readFile(dir.file(QStringLiteral(".fake-launcher.env"))));
    // The newlines on both sides make this match a whole line, so a longer name or value that
    // contains the text does not pass.
    EXPECT_TRUE(env.contains(QStringLiteral("\nMUSE_LAUNCHER_INSTALL=1\n")));
    EXPECT_TRUE(env.contains(QStringLiteral("\nMUSE_LOGIN=0\n")));
    EXPECT_FALSE(env.contains(QStringLiteral("MUSE_NO_AUTO_UPDATE")));
    // The install folder comes first, followed by a fixed list of system folders in place of the
    // PATH the test itself runs with.
    EXPECT_TRUE(env.contains(QStringLiteral("PATH=") + dir.path() + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin\n")));
}

TEST(MuseInstallerTest, InstallRunFailures)
{
    TempDir dir;
    MuseInstaller installer = installerIn(dir.path());
    installer.writeLauncher(standInLauncher(), false);

    writeFile(dir.file(QStringLiteral(".fake-launcher")), "exit=3\n");
    InstallRun run = runInstall(installer);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->description(), QStringLiteral("The installer stopped (exit 3): install failed: disk full"));

    writeFile(dir.file(QStringLiteral(".fake-launcher")), "sleep=30\n");
    installer.installTimeoutSeconds = 0.5;
    run = runInstall(installer);
    ASSERT_TRUE(run.error);
    // The limit is reported in whole seconds, so 0.5 appears as 0 in the error.
    EXPECT_EQ(*run.error, MuseInstallError::timedOut(0));

    // Restores the long limit, so that the cancellation and not a time-out ends the next run;
    // .fake-launcher still asks for a sleep of 30.
    installer.installTimeoutSeconds = 30;
    CancellationToken cancel;
    run = runInstall(installer, cancel, [&] {
        eventually([&] { return QFileInfo::exists(dir.file(QStringLiteral(".fake-launcher.env"))); });
        cancel.cancel();
    });
    ASSERT_TRUE(run.error);
    EXPECT_EQ(*run.error, MuseInstallError::cancelled());

    ::chmod(QFile::encodeName(installer.launcherPath()).constData(), 0644);
    run = runInstall(installer);
    ASSERT_TRUE(run.error);
    // Without its execute bits the launcher cannot be started. There is no exit status to report
    // then, and the error carries -1 as its number.
    EXPECT_EQ(run.error->number(), -1);
    EXPECT_TRUE(run.error->description().startsWith(QStringLiteral("The installer could not start: ")));
}

TEST(MuseInstallerTest, TheLoginProfileGetsThePathOnce)
{
    TempDir home;
    const QString bin = home.path() + QStringLiteral("/.local/bin");
    // A folder below the home folder is written with $HOME, while one elsewhere keeps its absolute
    // path.
    EXPECT_EQ(MuseShellPath::exportLine(bin, home.path()), QStringLiteral("export PATH=\"$HOME/.local/bin:$PATH\""));
    EXPECT_EQ(MuseShellPath::exportLine(QStringLiteral("/opt/muse/bin"), home.path()),
              QStringLiteral("export PATH=\"/opt/muse/bin:$PATH\""));

    // The folder counts when a PATH assignment names it, with or without export, indented, and
    // with home spelled $HOME, ${HOME} or ~. A commented line or an alias that merely mentions the
    // folder does not count.
    const std::pair<const char *, bool> profiles[] = {
        { "export PATH=\"$HOME/.local/bin:$PATH\"", true },
        { "  PATH=${HOME}/.local/bin:$PATH", true },
        { "export PATH=~/.local/bin:$PATH", true },
        { "# export PATH=\"$HOME/.local/bin:$PATH\"", false },
        { "alias x=$HOME/.local/bin/muse", false },
    };
    for (const auto &[text, onPath] : profiles)
        EXPECT_EQ(MuseShellPath::alreadyOnPath(QString::fromUtf8(text), bin, home.path()), onPath) << text;
    EXPECT_TRUE(MuseShellPath::alreadyOnPath(QStringLiteral("PATH=") + bin, bin, home.path()));

    const QString profile = home.file(QStringLiteral(".profile"));
    EXPECT_TRUE(MuseShellPath::addToLoginProfile(bin, home.path(), QStringLiteral(".profile")));
    EXPECT_EQ(readFile(profile), "\n# Added by Corvel (Muse Code install)\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");
    EXPECT_EQ(modeOf(profile), 0644);
    // The line added by the first call is recognised, so the second call reports false and adds
    // nothing.
    EXPECT_FALSE(MuseShellPath::addToLoginProfile(bin, home.path(), QStringLiteral(".profile")));

    // This profile does not end in a newline. Its last line is ended first, and the block then
    // follows with its own blank line, as in the new file above.
    writeFile(profile, "alias ll='ls -l'");
    EXPECT_TRUE(MuseShellPath::addToLoginProfile(bin, home.path(), QStringLiteral(".profile")));
    EXPECT_EQ(readFile(profile),
              "alias ll='ls -l'\n\n# Added by Corvel (Muse Code install)\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");
}

// A disk that fills up takes only part of the added block; the profile every
// login reads must not keep a cut-off export line.
TEST(MuseInstallerTest, AProfileWriteThatRunsOutOfSpaceLeavesTheProfileAsItWas)
{
    // With no profile yet, none is left behind either.
    for (const std::optional<QByteArray> &before : { std::optional<QByteArray>("alias ll='ls -l'\n"),
                                                     std::optional<QByteArray>() }) {
        TempDir home;
        const QString bin = home.path() + QStringLiteral("/.local/bin");
        const QString profile = home.file(QStringLiteral(".profile"));
        if (before)
            writeFile(profile, *before);

        // The file-size limit fails a write the way a full disk does: what
        // fits is written, the rest is refused.
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process. Once it is ignored, the write returns an error that
        // can surface as PosixError.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = saved;
        // Only the soft limit drops, so it can be raised again later. The blank line and comment
        // line of the block take 39 bytes, so the 30 allowed here end inside the comment, before
        // the export line.
        tight.rlim_cur = rlim_t(before.value_or(QByteArray()).size() + 30);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        bool threw = false;
        try {
            MuseShellPath::addToLoginProfile(bin, home.path(), QStringLiteral(".profile"));
        } catch (const PosixError &) {
            threw = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Comes after the limit is raised again, since a write past the limit with the old handler
        // back could end the process. The expectations wait as well, because the limit applies to
        // the whole process.
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_TRUE(threw);
        if (before)
            EXPECT_EQ(readFile(profile), *before);
        else
            EXPECT_FALSE(QFileInfo::exists(profile));
    }
}

// The profile is the one the user's login shell reads, or the line would
// never take effect.
TEST(MuseInstallerTest, TheProfileIsTheOneTheLoginShellReads)
{
    TempDir home;
    struct Case
    {
        const char *shell;
        std::vector<const char *> present;
        const char *profile;
    };
    // For bash, .bash_profile wins over .bash_login, and .profile is used when neither exists.
    // Dash ignores .bash_profile even when it is there.
    const Case cases[] = {
        { "/usr/bin/zsh", {}, ".zprofile" },
        { "/bin/bash", {}, ".profile" },
        { "/bin/bash", { ".bash_login" }, ".bash_login" },
        { "/bin/bash", { ".bash_login", ".bash_profile" }, ".bash_profile" },
        { "/bin/dash", { ".bash_profile" }, ".profile" },
        { "/usr/bin/fish", {}, ".profile" },
    };
    for (const Case &c : cases) {
        // A new folder for each case keeps files made for an earlier one from affecting the
        // choice. The files are empty, as their presence alone decides.
        TempDir folder;
        for (const char *name : c.present)
            writeFile(folder.file(QString::fromLatin1(name)), "");
        EXPECT_EQ(MuseShellPath::loginProfile(folder.path(), QString::fromLatin1(c.shell)), QString::fromLatin1(c.profile))
                << c.shell;
    }
    ScopedEnv shell("SHELL", "/usr/bin/zsh");
    EXPECT_EQ(MuseShellPath::loginShell(), QStringLiteral("/usr/bin/zsh"));
}
