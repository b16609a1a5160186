#include "model/LiveTestSupport.h"
#include "model/MuseLauncherStandIn.h"

#include "core/cli/MuseLauncherDownload.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace corvel;
using namespace corvel::test;

namespace {

// The agent CLI installed through the launcher stand-in: "muse" is the
// launcher script itself, handing plain runs over to the fake CLI.
struct MuseUpdate : ::testing::Test
{
    MuseUpdate()
    {
        f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), launcher);
        f.model->runtime()->setRequestTimeout(5);
    }
    ~MuseUpdate() { f.model->runtime()->disconnect().waitForFinished(); }

    void settings(const QByteArray &extra) { standIn.settings(extra); }
    MuseUpdateState::Phase kind() const { return f.model->museUpdateState().phase; }
    // While Muse Code installs, neither a check nor an update starts, and the
    // launcher is never run.
    void expectHeldBackByTheInstall()
    {
        EXPECT_EQ(f.model->museUpdateBlockedReason(),
                  QStringLiteral("Muse Code is installing \u2014 the update check waits for it to finish."));
        EXPECT_FALSE(wait(f.model->checkForMuseUpdate(false, now)));
        wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
        EXPECT_EQ(kind(), MuseUpdateState::Phase::idle);
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.fake-launcher.env")));
    }

    CommandFixture f;
    MuseLauncherStandIn standIn{ f.dir.file(QStringLiteral("home/.local/bin")) };
    QString folder = standIn.folder;
    QString launcher = standIn.launcher;
    QDateTime now = QDateTime::currentDateTimeUtc();
};

} // namespace

TEST_F(MuseUpdate, ACachedOfferIsUpdatedInPlace)
{
    EXPECT_EQ(f.model->museLauncherDirectory(), folder);
    EXPECT_TRUE(wait(f.model->checkForMuseUpdate(false, now)));
    ASSERT_EQ(kind(), MuseUpdateState::Phase::available);
    EXPECT_EQ(f.model->museUpdateState().offer->headline(), QStringLiteral("Muse 1.5.0 available"));

    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(kind(), MuseUpdateState::Phase::updated) << f.model->museUpdateState().detail.toStdString();
    EXPECT_EQ(f.model->museUpdateState().from, QStringLiteral("1.4.0"));
    EXPECT_EQ(f.model->museUpdateState().detail, QStringLiteral("1.5.0-R2"));
    EXPECT_EQ(f.model->museUpdateLines().last(), QStringLiteral("Installed Muse Code 1.5.0-R2"));
    EXPECT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 1.0.0"));
    EXPECT_EQ(f.model->museUpdateProbeNote(), std::nullopt);
}

TEST_F(MuseUpdate, AFileThatIsNotTheLauncherIsNeverRunAsOne)
{
    // A packaged build under the same name: the launcher's marks are missing.
    QFile::remove(launcher);
    QFile::link(toolPath(QStringLiteral("fake-muse")), launcher);
    EXPECT_EQ(f.model->museLauncherDirectory(), std::nullopt);
    EXPECT_FALSE(wait(f.model->checkForMuseUpdate(true, now)));
    EXPECT_EQ(kind(), MuseUpdateState::Phase::unavailable);
    EXPECT_TRUE(f.model->museUpdateState().detail.startsWith(QStringLiteral("Corvel can't tell which Muse launcher this is")));
    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(kind(), MuseUpdateState::Phase::failed);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.fake-launcher.env")));

    writeFile(folder + QStringLiteral("/other"), readFile(toolPath(QStringLiteral("muse-launcher.sh"))));
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), folder + QStringLiteral("/other"));
    EXPECT_EQ(f.model->museLauncherDirectory(), std::nullopt);
}

// The offer names the build it was made for; once the CLI in use is another
// launcher, pressing its update must not run that other launcher's install.
TEST_F(MuseUpdate, AnOfferMadeForOneLauncherNeverRunsAnother)
{
    EXPECT_TRUE(wait(f.model->checkForMuseUpdate(false, now)));
    ASSERT_EQ(kind(), MuseUpdateState::Phase::available);
    ASSERT_EQ(f.model->museUpdateState().offer->installed, QStringLiteral("1.4.0"));

    MuseLauncherStandIn other{ f.dir.file(QStringLiteral("opt/muse-beta")) };
    writeFile(other.folder + QStringLiteral("/.muse-version"), "1.4.5\n");
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), other.launcher);
    ASSERT_EQ(f.model->museLauncherDirectory(), other.folder);

    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_FALSE(QFile::exists(other.folder + QStringLiteral("/.fake-launcher.env"))) << "the other launcher ran";
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.fake-launcher.env")));
    EXPECT_EQ(kind(), MuseUpdateState::Phase::failed);
    EXPECT_EQ(f.model->museUpdateState().detail,
              QStringLiteral("This update was offered for Muse 1.4.0, and the Muse CLI in use has changed since. "
                             "Check for updates again."));
    EXPECT_FALSE(f.model->m_museUpdateCancel);

    // Checked again, the offer is the new launcher's, and its update runs.
    EXPECT_TRUE(wait(f.model->checkForMuseUpdate(false, now)));
    ASSERT_EQ(kind(), MuseUpdateState::Phase::available);
    EXPECT_EQ(f.model->museUpdateState().offer->installed, QStringLiteral("1.4.5"));
    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(kind(), MuseUpdateState::Phase::updated) << f.model->museUpdateState().detail.toStdString();
    EXPECT_EQ(f.model->museUpdateState().from, QStringLiteral("1.4.5"));
    EXPECT_TRUE(QFile::exists(other.folder + QStringLiteral("/.fake-launcher.env")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.fake-launcher.env")));
}

TEST_F(MuseUpdate, FailuresAndRefusals)
{
    // A turn only starting is work in flight; a turn running has its own sentence.
    f.model->setLiveTurnStarting(true);
    EXPECT_FALSE(wait(f.model->checkForMuseUpdate(false, now)));
    EXPECT_EQ(kind(), MuseUpdateState::Phase::idle);
    EXPECT_EQ(f.model->museUpdateBlockedReason(),
              QStringLiteral("A message or runtime connection is in progress \u2014 wait for it to finish before updating Muse."));
    f.model->setLiveTurnStarting(false);
    f.model->setLiveTurnId(u"turn-1"_qs);
    EXPECT_EQ(f.model->museUpdateBlockedReason(),
              QStringLiteral("A turn is running \u2014 Corvel checks for Muse updates when nothing is in flight."));
    f.model->setLiveTurnId(std::nullopt);

    for (const auto phase : { MuseInstallState::Phase::downloading, MuseInstallState::Phase::installing }) {
        f.model->setMuseInstallState({ .phase = phase });
        expectHeldBackByTheInstall();
    }
    f.model->setMuseInstallState({ .phase = MuseInstallState::Phase::succeeded });
    EXPECT_EQ(f.model->museUpdateBlockedReason(), std::nullopt);
    f.model->setMuseInstallState({});

    settings("exit=3\n");
    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(kind(), MuseUpdateState::Phase::failed);
    EXPECT_EQ(f.model->museUpdateState().detail.toStdString(), "The installer stopped (exit 3): install failed: disk full.");
    EXPECT_FALSE(f.model->m_museUpdateCancel);
}

TEST_F(MuseUpdate, ANewBuildThatDoesNotAnswerIsShownBesideTheResult)
{
    // The update runs, but the CLI it leaves behind cannot start.
    writeFile(folder + QStringLiteral("/.fake-launcher"), "version=1.5.0\nfake_muse=/nonexistent/fake-muse\n");
    f.model->cliProbeTimeoutSeconds = 5;
    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(kind(), MuseUpdateState::Phase::updated);
    EXPECT_EQ(f.model->museUpdateState().from, std::nullopt);
    EXPECT_EQ(f.model->museUpdateState().detail, QStringLiteral("1.5.0"));
    ASSERT_TRUE(f.model->museUpdateProbeNote());
    EXPECT_TRUE(f.model->museUpdateProbeNote()->startsWith(QStringLiteral("Failed: ")));
}

// Cancelling the update, by its own Cancel or by the quit's cancel of the
// agent CLI's work, stops the launcher: left running, it would go on
// rewriting the CLI after Corvel has gone, with nothing left to stop it.
TEST_F(MuseUpdate, CancellingTheRunEndsIdleWithNothingLeftRunning)
{
    settings("sleep=30\n");
    // The install runs in the launcher's folder, and so does all it starts.
    const QString here = QFileInfo(folder).canonicalFilePath();
    auto runningHere = [&] {
        int count = 0;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            if (pid.toInt() > 0 && QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/cwd")).symLinkTarget() == here)
                ++count;
        }
        return count;
    };
    const struct
    {
        const char *name;
        void (CorvelModel::*cancel)();
    } cases[] = {
        { "its own cancel", &CorvelModel::cancelMuseUpdate },
        { "the quit's cancel", &CorvelModel::cancelConnectMuseWork },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder + QStringLiteral("/.fake-launcher.env"));
        bool ended = false;
        auto body = [&]() -> QCoro::Task<void> {
            co_await f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create());
            ended = true;
        };
        auto running = body();
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return QFile::exists(folder + QStringLiteral("/.fake-launcher.env")) && runningHere() > 0;
        }, 10));
        EXPECT_EQ(f.model->museUpdateBlockedReason(), QStringLiteral("Already working on it."));

        (f.model.get()->*c.cancel)();
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return ended;
        }, 15));
        EXPECT_EQ(kind(), MuseUpdateState::Phase::idle);
        EXPECT_FALSE(f.model->m_museUpdateCancel);
        EXPECT_EQ(runningHere(), 0) << "the update's launcher outlived the cancel";
    }
}

// A version check still waiting on the old build when the update replaces
// it (a CLI slow to print its version, the check the host going live
// started) has nothing to say about the new one: the turn after the update
// judges the build that is there now.
TEST_F(MuseUpdate, AVersionCheckOfTheOldBuildDoesNotOutliveTheUpdate)
{
    const QString cli = folder + QStringLiteral("/fake-cli");
    ASSERT_TRUE(QFile::link(toolPath(QStringLiteral("fake-muse")), cli));
    settings("version=1.5.0-R2\nfake_muse=" + QFile::encodeName(cli) + "\n");
    const QString asked = f.dir.file(QStringLiteral("version.log"));
    writeFile(cli + QStringLiteral(".scenario"),
              R"({"versionOutput": "muse 1.2.4", "versionSleep": 3, "versionLog": ")" + asked.toUtf8() + "\"}");
    f.model->cliVersionTimeoutSeconds = 30;
    f.model->cliProbeTimeoutSeconds = 30;

    auto stale = f.model->verifyLiveCLI();
    ASSERT_TRUE(eventually([&] { return QFile::exists(asked); }, 10));
    // From here on the CLI answers as the new build.
    writeFile(cli + QStringLiteral(".scenario"), R"({"versionOutput": "muse 1.5.0"})");
    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(kind(), MuseUpdateState::Phase::updated) << f.model->museUpdateState().detail.toStdString();
    EXPECT_FALSE(failureOf(std::move(stale)));

    EXPECT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 1.5.0"));
    EXPECT_FALSE(failureOf(f.model->verifyLiveCLI()));
    EXPECT_EQ(f.model->cliVersionCache().value(launcher), CLIVersionCheck::current(QStringLiteral("1.5.0")));
    EXPECT_EQ(f.model->museResolvedVersions().value(launcher), QStringLiteral("1.5.0"));
    EXPECT_FALSE(f.model->chatNotice()) << f.model->chatNotice()->toStdString();
}

// An install still downloading holds the launcher: an update or a check
// pressed meanwhile starts nothing and says why, and can run once it ends.
TEST_F(MuseUpdate, AnInstallInFlightHoldsBackTheUpdateAndTheCheck)
{
    auto fetching = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    MuseInstaller installer = MuseInstaller::make(folder);
    installer.fetcher = [fetching, released](const QUrl &url, qint64, const CancellationToken &) {
        fetching->store(true);
        released.wait();
        return MuseLauncherDownload(QByteArray(), 503, url, {});
    };
    f.model->museInstallerOverride = installer;

    bool installEnded = false;
    auto installing = [&]() -> QCoro::Task<void> {
        co_await f.model->installMuseCLI(true, false, CommandOrigin::Toolbar, Uuid::create());
        installEnded = true;
    };
    auto install = installing();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return fetching->load();
    }, 10));

    expectHeldBackByTheInstall();

    release->set_value();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return installEnded;
    }, 15));
    EXPECT_EQ(f.model->museInstallState().phase, MuseInstallState::Phase::failed);
    EXPECT_EQ(f.model->museUpdateBlockedReason(), std::nullopt);
    EXPECT_TRUE(wait(f.model->checkForMuseUpdate(false, now)));
}

// The update ends by stopping the host of the old build, so a turn let in
// while it runs would be cut off with it; a turn asked for from outside the
// composer (the home screen's fix button) waits for the update like a message.
TEST(MuseUpdateWithHost, ATurnAskedForWhileTheUpdateRunsStartsNothing)
{
    LiveFixture f;
    f.selectProjectWithChat(u"alpha"_qs);
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    wait(f.model->redactionSnapshotWithEpoch());
    f.model->setMuseUpdateState({ .phase = MuseUpdateState::Phase::updating });
    wait(f.model->startLiveTurn(u"Fix the failing check: build"_qs));
    EXPECT_EQ(f.model->liveTurnId(), std::nullopt);
    EXPECT_FALSE(f.model->liveTurnStarting());
    EXPECT_EQ(f.received(u"turn/start"_qs), 0);
    EXPECT_EQ(f.model->liveTurnError().value_or(QString()).toStdString(),
              "Live turn refused: Muse Code is updating. Wait for the update to finish, then send this message. "
              "Nothing was sent.");
}
