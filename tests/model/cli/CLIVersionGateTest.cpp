#include "model/LiveTestSupport.h"
#include "agent/AgentTestSupport.h"

#include "model/live/LiveTurnError.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

#include <gtest/gtest.h>

#include <thread>

using namespace corvel;
using namespace corvel::test;

namespace {

using VersionKind = CLIVersionCheck::Kind;

struct VersionLineCase
{
    const char *line;
    VersionKind kind;
    const char *version; // current and older; the detail for unreadable
    bool supported;
};

TEST(CLIVersionWindow, EachLineIsJudgedByItsFirstThreePartVersion)
{
    const std::vector<VersionLineCase> cases = {
        { "muse 1.3.0", VersionKind::current, "1.3.0", true },
        { "1.3.0 (1.3.0-R3401.1)", VersionKind::current, "1.3.0", true },
        { "1.3.0-R3401.1", VersionKind::unreadable, "1.3.0-R3401.1", false },
        { "muse 1.2.9", VersionKind::older, "1.2.9", true },
        { "1.1.7", VersionKind::older, "1.1.7", false },
        { "0.9.0", VersionKind::older, "0.9.0", false },
        { "2.0.0", VersionKind::current, "2.0.0", true },
        { "1.4.0", VersionKind::current, "1.4.0", true },
        { "1.3", VersionKind::unreadable, "1.3", false },
        { "V1.3.0", VersionKind::unreadable, "V1.3.0", false },
        { "+01.03.00", VersionKind::current, "1.3.0", true },
        { "1..3.0", VersionKind::current, "1.3.0", true },
        { "1.3.-1", VersionKind::older, "1.3.-1", true },
        { "99999999999999999999.0.0 1.2.0", VersionKind::older, "1.2.0", true },
        { "muse 1.3.0\n", VersionKind::unreadable, "muse 1.3.0\n", false },
        { "muse\t1.3.0", VersionKind::unreadable, "muse\t1.3.0", false },
        { "", VersionKind::unreadable, "empty version output", false },
        { " ", VersionKind::unreadable, " ", false },
    };
    for (const VersionLineCase &c : cases) {
        SCOPED_TRACE(c.line);
        const CLIVersionCheck check = CorvelModel::checkCLIVersion(QString::fromUtf8(c.line));
        EXPECT_EQ(check.kind, c.kind);
        if (c.kind == VersionKind::unreadable) {
            EXPECT_EQ(check.detail, QString::fromUtf8(c.version));
        } else {
            EXPECT_EQ(check.version, QString::fromUtf8(c.version));
            if (c.kind == VersionKind::older) {
                EXPECT_EQ(check.supported, c.supported);
            }
        }
    }
}

struct VersionGate : ::testing::Test
{
    VersionGate() { f.model->cliVersionTimeoutSeconds = 5; }
    void version(const QByteArray &output, const QByteArray &extra = "")
    {
        f.scenario("{\"versionOutput\": \"" + output + "\", \"versionLog\": \"" + log.toUtf8() + "\"" + extra + "}");
    }
    int runs() const { return int(readFile(log).count('\n')); }
    std::exception_ptr verify() { return failureOf(f.model->verifyLiveCLI()); }
    // A second CLI, answering with its own version line.
    QString otherCLI(const QByteArray &output)
    {
        const QString other = f.dir.file(QStringLiteral("other/muse"));
        QDir().mkpath(f.dir.file(QStringLiteral("other")));
        EXPECT_TRUE(QFile::link(toolPath(QStringLiteral("fake-muse")), other));
        writeFile(other + QStringLiteral(".scenario"), "{\"versionOutput\": \"" + output + "\"}");
        return other;
    }
    // Chosen in Settings, the host reconnected with it, and its check done.
    void liveWith(const QString &path, const char *line)
    {
        EXPECT_EQ(f.model->saveMuseExecutableOverride(path), std::nullopt);
        wait(f.model->reconnectRuntime());
        EXPECT_TRUE(f.model->runtimeConnected());
        EXPECT_TRUE(spinEventsUntil(
                [&] { return f.model->runningBackgroundWork() == 0 && f.model->cliVersionLine() == QString::fromUtf8(line); },
                15000))
                << f.model->cliVersionLine().value_or(QStringLiteral("none")).toStdString();
    }

    LiveFixture f;
    QString log = f.dir.file(QStringLiteral("version.log"));
};

TEST_F(VersionGate, ACurrentCLIIsRunOnceAndRecorded)
{
    version("muse 1.3.2");
    EXPECT_FALSE(verify());
    EXPECT_FALSE(verify());
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 1.3.2"));
    EXPECT_EQ(f.model->museResolvedVersions().value(f.muse), QStringLiteral("1.3.2"));
    EXPECT_FALSE(f.model->chatNotice());
}

TEST_F(VersionGate, TheVersionReadForTheCLIKeepsItsBuild)
{
    // The support window judges by the three numbers, but what diagnostics
    // and the review sidebar name is the build the CLI reported.
    version("muse 1.4.0 (1.4.0-R4161.1)");
    EXPECT_FALSE(verify());
    EXPECT_EQ(f.model->cliVersionCache().value(f.muse), CLIVersionCheck::current(QStringLiteral("1.4.0")));
    EXPECT_EQ(f.model->museResolvedVersions().value(f.muse), QStringLiteral("1.4.0-R4161.1"));
    EXPECT_EQ(f.model->museResolvedVersion(), QStringLiteral("1.4.0-R4161.1"));
    EXPECT_TRUE(f.model->museRuntimeProvenanceLine().startsWith(QStringLiteral("muse 1.4.0-R4161.1")))
            << f.model->museRuntimeProvenanceLine().toStdString();
}

TEST_F(VersionGate, ChecksMadeWhileTheCLIIsStillAnsweringShareOneRun)
{
    // The host going live starts a check nobody awaits; a turn started
    // before the CLI answers checks too, and waits for the same answer.
    version("muse 1.2.4", ", \"versionSleep\": 0.3");
    auto unawaited = f.model->verifyLiveCLI();
    EXPECT_FALSE(verify());
    EXPECT_FALSE(failureOf(std::move(unawaited)));
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 1.2.4"));
    EXPECT_EQ(f.model->chatNotice(), QStringLiteral("muse 1.2.4 is supported but not newest — update recommended (Settings → Setup)."));

    // Once answered, the next check asks nobody.
    f.model->setChatNotice(std::nullopt);
    EXPECT_FALSE(verify());
    EXPECT_EQ(runs(), 1);
    EXPECT_FALSE(f.model->chatNotice());
}

TEST_F(VersionGate, AnOlderCLIGetsItsNoticeOnce)
{
    version("muse 1.2.4");
    EXPECT_FALSE(verify());
    EXPECT_EQ(f.model->chatNotice(), QStringLiteral("muse 1.2.4 is supported but not newest — update recommended (Settings → Setup)."));
    f.model->setChatNotice(std::nullopt);
    EXPECT_FALSE(verify());
    EXPECT_FALSE(f.model->chatNotice());
    EXPECT_EQ(runs(), 1);

    // Another executable of an unsupported version: its own notice.
    f.model->setRuntimeHostExecutable(otherCLI("muse 1.1.0"));
    EXPECT_FALSE(verify());
    EXPECT_EQ(f.model->chatNotice(),
              QStringLiteral("muse 1.1.0 is older than the supported window — turns run but may break; update strongly recommended."));
}

TEST_F(VersionGate, UnreadableOutputRefusesEveryTurnWithoutRunningAgain)
{
    f.model->setCliVersionLine(QStringLiteral("muse 1.3.0"));
    const QByteArray junk(300, 'x');
    version(junk);
    const std::exception_ptr error = verify();
    ASSERT_TRUE(isError<LiveTurnError>(error, [&](const LiveTurnError &e) {
        return e.kind() == LiveTurnError::Kind::unverifiedCLI
                && e.payload() == QStringLiteral("CLI version unreadable (") + QString(200, QLatin1Char('x'))
                        + QStringLiteral(") — verify in Settings → Setup.");
    }));
    EXPECT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 1.3.0")) << "kept";
    EXPECT_TRUE(isError<LiveTurnError>(verify()));
    EXPECT_EQ(runs(), 1);
}

TEST_F(VersionGate, AnUnreadableCLIFixedOutsideCorvelIsAskedAgain)
{
    version("garbage");
    EXPECT_TRUE(isError<LiveTurnError>(verify()));
    // The user repairs the CLI in place: a new file at the same path.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QFile::remove(f.muse);
    QFile::copy(toolPath(QStringLiteral("fake-muse")), f.muse);
    writeFile(f.muse + QStringLiteral(".scenario"),
              "{\"versionOutput\": \"muse 1.3.1\", \"versionLog\": \"" + log.toUtf8() + "\"}");
    EXPECT_FALSE(verify());
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(f.model->cliVersionCache().value(f.muse), CLIVersionCheck::current(QStringLiteral("1.3.1")));
}

TEST_F(VersionGate, AFailedRunLetsTheTurnGoAheadAndCachesNothing)
{
    version("muse 1.3.0", ", \"versionExitCode\": 3");
    EXPECT_FALSE(verify());
    EXPECT_TRUE(f.model->cliVersionCache().isEmpty());
    EXPECT_FALSE(verify());
    EXPECT_EQ(runs(), 2);
}

TEST_F(VersionGate, AHungCLIIsStoppedAndTheTurnGoesAhead)
{
    f.model->cliVersionTimeoutSeconds = 0.3;
    version("muse 1.3.0", ", \"versionSleep\": 30");
    EXPECT_LT(secondsOf([&] { EXPECT_FALSE(verify()); }), 10);
    EXPECT_TRUE(f.model->cliVersionCache().isEmpty());
}

// The check that going live starts is the model's own background work: it
// is counted while it runs, and a model closed meanwhile lets it answer
// before its members go, instead of leaving it to resume into nothing.
TEST_F(VersionGate, TheCheckStartedByGoingLiveEndsBeforeTheModelCloses)
{
    // The CLI answers well after the host is up, and well within the check's
    // timeout and the model's bound for letting its work end.
    f.model->cliVersionTimeoutSeconds = 30;
    version("muse 1.3.2", ", \"versionSleep\": 3");
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    EXPECT_GE(f.model->runningBackgroundWork(), 1) << "the quiet check is still waiting for the CLI";
    EXPECT_FALSE(f.model->cliVersionLine());

    bool recorded = false;
    QObject::connect(&f.model->registrar(), &ObservationRegistrar::fieldDidChange, [&recorded](int key) {
        if (CorvelModel::Field(key) == CorvelModel::Field::cliVersionLine)
            recorded = true;
    });
    f.model->runtime()->disconnect().waitForFinished();
    f.model.reset();
    EXPECT_TRUE(recorded) << "the model closed before the check it started had answered";
    EXPECT_EQ(runs(), 1);
}

// Choosing another CLI in Settings reconnects the host with it: the rail and
// the settings header then name the version of the one now running, not the
// version the previous CLI gave.
TEST_F(VersionGate, TheHostLiveWithAnotherCLINamesThatCLIsVersion)
{
    version("muse 1.3.2");
    f.connect();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->cliVersionLine() == QStringLiteral("muse 1.3.2"); }, 15000));

    const QString other = otherCLI("muse 1.2.5");
    liveWith(other, "muse 1.2.5");
    EXPECT_EQ(f.model->cliVersionCache().value(other).kind, CLIVersionCheck::Kind::older);
}

// Going back to a CLI already asked in this run: its own version is shown
// again, without asking it again, and a file replaced at that path since is
// asked afresh.
TEST_F(VersionGate, TheHostLiveAgainWithACLIAskedBeforeNamesThatCLIsVersion)
{
    version("muse 1.3.2");
    f.connect();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->cliVersionLine() == QStringLiteral("muse 1.3.2"); }, 15000));

    const QString other = otherCLI("muse 1.2.5");
    liveWith(other, "muse 1.2.5");
    liveWith(f.muse, "muse 1.3.2");
    EXPECT_EQ(runs(), 1) << "the first CLI's answer is remembered";
    liveWith(other, "muse 1.2.5");

    // The first CLI is replaced in place by another build.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QFile::remove(f.muse);
    ASSERT_TRUE(QFile::copy(toolPath(QStringLiteral("fake-muse")), f.muse));
    version("muse 1.3.4");
    liveWith(f.muse, "muse 1.3.4");
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(f.model->cliVersionCache().value(f.muse), CLIVersionCheck::current(QStringLiteral("1.3.4")));
}

TEST(VersionGateWithoutCLI, NoExecutableMeansNoCheck)
{
    // Set before the model starts, restored after it has stopped: only the
    // system's folders, which the fixture's clean-up needs and no CLI is in.
    TempDir homeDir;
    ScopedEnv path("PATH", QByteArray("/usr/bin:/bin"));
    ScopedEnv home("HOME", homeDir.path().toUtf8());
    ModelFixture f;
    EXPECT_FALSE(f.model->effectiveMusePath());
    EXPECT_FALSE(failureOf(f.model->verifyLiveCLI()));
}

TEST(CLISettings, TheStatusLineNamesTheFirstStateThatHolds)
{
    LiveFixture f;

    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Offline — no project yet"));
    EXPECT_FALSE(f.model->promisesConnectOnSend());
    f.addAndLoad(QStringLiteral("alpha"));
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Offline — send a message to connect"));
    EXPECT_TRUE(f.model->promisesConnectOnSend());
    f.signIn(std::nullopt);
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Offline — not signed in"));
    EXPECT_FALSE(f.model->promisesConnectOnSend());
    EXPECT_FALSE(wait(f.model->connectIfPromised()));
    f.signIn("{\"providers\": ");
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Offline — sign-in unknown (credential file unreadable)"));
    f.model->setRuntimeSuspendedForIdle(true);
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Muse sleeping to save battery — send a message to reconnect"));

    f.model->setRuntimeConnected(true);
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Live — muse"));
    f.model->setCliVersionLine(QStringLiteral("muse 1.2.0"));
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Live — muse")) << "an older line names the file";
    f.model->setCliVersionLine(QStringLiteral("muse 1.3.4"));
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Live — muse 1.3.4"));
    EXPECT_FALSE(f.model->promisesConnectOnSend());
}

TEST(CLISettings, WithoutAnyCLITheStatusSaysSo)
{
    // Set before the model starts, restored after it has stopped: only the
    // system's folders, which the fixture's clean-up needs and no CLI is in.
    TempDir homeDir;
    ScopedEnv path("PATH", QByteArray("/usr/bin:/bin"));
    ScopedEnv home("HOME", homeDir.path().toUtf8());
    ModelFixture f;
    EXPECT_EQ(f.model->connectionStatusLine(), QStringLiteral("Offline — Dora VEZ not found"));
    EXPECT_FALSE(f.model->promisesConnectOnSend());
    EXPECT_FALSE(wait(f.model->connectIfPromised()));
    EXPECT_EQ(f.model->runtimeRefreshEpoch(), 0) << "no attempt";
}

TEST(CLISettings, SavingAnOverrideTakesOnlyExecutableFiles)
{
    LiveFixture f;
    const QString plain = f.dir.file(QStringLiteral("notes.txt"));
    writeFile(plain, "x");
    EXPECT_EQ(f.model->saveMuseExecutableOverride(QStringLiteral("  ") + plain + QStringLiteral("\n")),
              QStringLiteral("Not an executable file: ") + plain);
    EXPECT_EQ(f.model->effectiveMusePath(), f.muse) << "the stored value stays";
    EXPECT_FALSE(f.model->saveMuseExecutableOverride(QStringLiteral("\t") + f.muse + QStringLiteral(" ")));
    EXPECT_EQ(f.model->museExecutableOverride(), f.muse);
    EXPECT_FALSE(f.model->saveMuseExecutableOverride(QStringLiteral(" ")));
    EXPECT_FALSE(f.model->preferences().contains(QStringLiteral("corvel.museExecutable")));
}

// A path given relative to the folder Corvel runs in is kept as the file that
// was checked there: muse runs in a project's folder, where the same relative
// path names whatever the project holds.
TEST(CLISettings, ARelativeOverrideIsKeptAsTheFileThatWasChecked)
{
    LiveFixture f;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(f.muse).absolutePath()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    EXPECT_FALSE(f.model->saveMuseExecutableOverride(QFileInfo(f.muse).fileName()));
    EXPECT_EQ(f.model->museExecutableOverride(), QFileInfo(f.muse).absoluteFilePath());
}

TEST(CLISettings, TheProbeRunsTheVersionAndRedactsWhatItPrints)
{
    LiveFixture f;
    f.scenario(R"({"versionOutput": "muse 1.3.0 key=abcd-secret"})");
    const auto secrets = std::make_shared<FakeSavedSecrets>(QList<NamedSecret>{ { QStringLiteral("api"), QStringLiteral("abcd-secret") } });
    f.model->setSecretRedaction(secrets);
    EXPECT_EQ(wait(f.model->testMuseExecutable(f.muse)), QStringLiteral("muse 1.3.0 key=secret://api"));
    EXPECT_EQ(wait(f.model->testMuseExecutable(QStringLiteral(" \n"))), QStringLiteral("Enter a path first."));
    EXPECT_EQ(wait(f.model->testMuseExecutable(f.dir.file(QStringLiteral("nothing")))),
              QStringLiteral("Not an executable file: ") + f.dir.file(QStringLiteral("nothing")));

    f.scenario(R"({"versionOutput": "abcd-secret broke", "versionExitCode": 2})");
    const QString failed = wait(f.model->testMuseExecutable(f.muse));
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Failed: "))) << failed.toStdString();
    EXPECT_FALSE(failed.contains(QStringLiteral("abcd-secret"))) << failed.toStdString();

    secrets->locked = true;
    const QString log = f.dir.file(QStringLiteral("probe.log"));
    f.scenario("{\"versionLog\": \"" + log.toUtf8() + "\"}");
    EXPECT_EQ(wait(f.model->testMuseExecutable(f.muse)),
              QStringLiteral("Saved credentials could not be read for redaction. Unlock the keyring and try again."));
    EXPECT_FALSE(QFile::exists(log)) << "nothing ran";
}

} // namespace
