// The built executable, started as a person would start it, with a private
// HOME, XDG folders and temporary folder, and the fake agent as `muse`.

#include "app/SceneGraphChoice.h"
#include "core/process/ChildProcess.h"
#include "core/process/UniqueFd.h"
#include "core/platform/UserNotificationCenter.h"
#include "support/NotificationServiceStandIn.h"
#include "support/TestSupport.h"
#include "AppWindowScenarios.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QSize>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

QString corvelPath()
{
    return buildFolder() + QStringLiteral("/bin/Corvel");
}

// A running Corvel whose output is read as it comes.
class Launched
{
public:
    Launched(const QStringList &arguments, const QMap<QString, QString> &environment, const QString &executable = corvelPath())
    {
        SpawnOptions options;
        options.executable = executable;
        options.arguments = arguments;
        options.environment = environment;
        m_child = ChildProcess::spawn(options);
        m_out = m_child->takeStdout();
        m_err = m_child->takeStderr();
    }
    ~Launched()
    {
        if (m_child->isRunning()) {
            m_child->signal(SIGKILL);
            m_child->waitFor(5000);
        }
    }

    // Reads what is there, waiting at most `ms` for something to arrive.
    void pump(int ms)
    {
        pollfd fds[2] = { { m_out.get(), POLLIN, 0 }, { m_err.get(), POLLIN, 0 } };
        if (::poll(fds, 2, ms) <= 0)
            return;
        char buffer[4096];
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(m_out.get(), buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, n);
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(m_err.get(), buffer, sizeof buffer);
            if (n > 0)
                err.append(buffer, n);
        }
    }

    bool waitForError(const QByteArray &needle, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!err.contains(needle) && std::chrono::steady_clock::now() < end)
            pump(50);
        return err.contains(needle);
    }

    // The exit status, or nothing when it did not end in time.
    std::optional<int> finish(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_child->isRunning() && std::chrono::steady_clock::now() < end)
            pump(50);
        if (m_child->isRunning())
            return std::nullopt;
        for (int i = 0; i < 20; ++i)
            pump(0);
        return m_child->terminationStatus();
    }

    ChildProcess &child() { return *m_child; }

    QByteArray out;
    QByteArray err;

private:
    std::shared_ptr<ChildProcess> m_child;
    UniqueFd m_out;
    UniqueFd m_err;
};

bool processAlive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

class ExecutableTest : public testing::Test
{
protected:
    ExecutableTest()
    {
        for (const char *d : { "home", "data", "config", "runtime", "tmp", "bin" })
            QDir().mkpath(temp.file(QString::fromLatin1(d)));
        QFile::setPermissions(temp.file(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The executable shares this run's session bus. A secret it looks for
        // with no keyring daemon there yet has the bus start one in the bus's
        // own environment: in the keyrings of the person running the tests,
        // and without the open login keyring every later window test on the
        // bus waits for. The run's own daemon is started first instead.
        secretServiceRunning();
    }

    // Only these variables: nothing of the developer's own setup leaks in.
    QMap<QString, QString> environment(const QString &path = QStringLiteral("/usr/bin:/bin")) const
    {
        QMap<QString, QString> env{
            { QStringLiteral("PATH"), path },
            { QStringLiteral("HOME"), temp.file(QStringLiteral("home")) },
            { QStringLiteral("XDG_DATA_HOME"), temp.file(QStringLiteral("data")) },
            { QStringLiteral("XDG_CONFIG_HOME"), temp.file(QStringLiteral("config")) },
            { QStringLiteral("XDG_RUNTIME_DIR"), temp.file(QStringLiteral("runtime")) },
            { QStringLiteral("TMPDIR"), temp.file(QStringLiteral("tmp")) },
            { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") },
        };
        // The build's own sanitizer options, suppressions included, reach the
        // executable as they reach every test.
        for (const char *name : { "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" }) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        return env;
    }

    // What the window wrote on standard error playing `scenario` (without
    // an agent), once it has quit by itself and cleanly.
    QString windowScenarioOutput(const QString &scenario, const QMap<QString, QString> &extra = {})
    {
        QMap<QString, QString> env = environment();
        env.insert(extra);
        env.insert(QString::fromLatin1(windowScenarioVariable), scenario);
        Launched window({}, env, QCoreApplication::applicationFilePath());
        const auto status = window.finish(std::chrono::seconds(60));
        EXPECT_TRUE(status) << "still running: " << window.err.toStdString();
        EXPECT_EQ(status.value_or(-1), 0) << window.err.toStdString();
        return window.err;
    }

    // `muse` on PATH is the fake, playing `scenario` and recording what it saw.
    QString installFakeMuse(const QByteArray &scenario)
    {
        const QString bin = temp.file(QStringLiteral("bin"));
        QFile::link(toolPath(QStringLiteral("fake-muse")), bin + QStringLiteral("/muse"));
        writeFile(bin + QStringLiteral("/muse.scenario"), scenario);
        return bin + QStringLiteral(":/usr/bin:/bin");
    }

    pid_t recordedHostPid() const
    {
        const QByteArray record = readFile(temp.file(QStringLiteral("bin/muse.record")));
        return pid_t(QJsonDocument::fromJson(record).object().value(QStringLiteral("pid")).toInt());
    }

    // Everything the run left in the temporary folder and the preference folder.
    QStringList leftovers() const
    {
        QStringList found;
        for (const QString &root : { temp.file(QStringLiteral("tmp")), temp.file(QStringLiteral("config")) }) {
            QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (QFileInfo(path).isFile() || QFileInfo(path).fileName().startsWith(QStringLiteral("corvel-serve-")))
                    found << path;
            }
        }
        return found;
    }

    RunResult runCorvel(const QStringList &arguments, const QMap<QString, QString> &env)
    {
        Launched launched(arguments, env);
        RunResult result;
        result.status = launched.finish(std::chrono::seconds(60)).value_or(-1);
        result.out = launched.out;
        result.err = launched.err;
        return result;
    }

    TempDir temp;
};

} // namespace

TEST_F(ExecutableTest, VersionPrintsOneLine)
{
    const auto r = runCorvel({ QStringLiteral("--version") }, environment());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QByteArray("Corvel " CORVEL_VERSION "\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

namespace {

const QStringList smokeCatalogue = {
    QStringLiteral("mono-font-bundled"), QStringLiteral("reload-empty"), QStringLiteral("add-draft-no-gitroot"),
    QStringLiteral("duplicate-refused"), QStringLiteral("select-pinned"), QStringLiteral("dispatch-once"),
    QStringLiteral("replay-ignored"), QStringLiteral("project-selected"), QStringLiteral("voice-conversational-dispatches"),
    QStringLiteral("voice-dictation-never-dispatches"), QStringLiteral("attention-approvals-first"),
    QStringLiteral("objective-drafted"), QStringLiteral("objective-drafts-local"),
    QStringLiteral("objective-illegal-jump-refused"), QStringLiteral("objective-list-reflects-state"),
    QStringLiteral("changes-captured"), QStringLiteral("changes-approved"), QStringLiteral("changes-verified"),
    QStringLiteral("remove-refused-with-objectives"), QStringLiteral("remove-preserves-source"),
    QStringLiteral("store-empty-after-remove"), QStringLiteral("skill-imported"),
    QStringLiteral("skill-universal-tools-flagged"), QStringLiteral("skill-enabled-pinned"),
    QStringLiteral("skill-disable-reports-pin"), QStringLiteral("chat-drafts-objective"),
    QStringLiteral("chat-thread-persisted"),
};

QByteArray smokeAllPassOutput()
{
    QByteArray out;
    for (const QString &name : smokeCatalogue)
        out += "SMOKE " + name.toUtf8() + " PASS\n";
    return out + "SMOKE ALL PASS\n";
}

QStringList smokeFolders(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(QStringLiteral("corvel-smoke-")))
            found << path;
    }
    return found;
}

} // namespace

// "--smoke" anywhere among the arguments wins over the other modes. The
// temporary folder lies outside any repository, as a user's does: the test's
// own folder is inside this checkout.
TEST_F(ExecutableTest, SmokePassesEveryCheckInOrderAndLeavesNothingBehind)
{
    QTemporaryDir outside;
    auto env = environment();
    env.insert(QStringLiteral("TMPDIR"), outside.path());
    const auto r = runCorvel({ QStringLiteral("--version"), QStringLiteral("--smoke") }, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, smokeAllPassOutput()) << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(smokeFolders(outside.path()).isEmpty());
    QDirIterator files(outside.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << "left behind: " << (files.hasNext() ? files.next().toStdString() : std::string());
}

// A caller's exported git variables and configuration must not steer the
// fixture: no commit lands in the other repository, no hook runs, and a
// signing requirement that would fail is not applied.
TEST_F(ExecutableTest, SmokeGitFixtureIgnoresTheCallersGitEnvironment)
{
    const QString other = temp.file(QStringLiteral("other"));
    QDir().mkpath(other);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/git"), { QStringLiteral("-C"), other, QStringLiteral("init"), QStringLiteral("-q") }), 0);
    const QString hooks = temp.file(QStringLiteral("hooks"));
    QDir().mkpath(hooks);
    const QString marker = temp.file(QStringLiteral("hook-ran"));
    for (const char *hook : { "pre-commit", "post-commit", "commit-msg" }) {
        const QString path = hooks + QLatin1Char('/') + QLatin1String(hook);
        writeFile(path, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray config = "[core]\n\thooksPath = " + hooks.toUtf8()
            + "\n[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = /bin/false\n[init]\n\ttemplateDir = " + hooks.toUtf8() + "\n";
    writeFile(temp.file(QStringLiteral("home/.gitconfig")), config);
    QDir().mkpath(temp.file(QStringLiteral("config/git")));
    writeFile(temp.file(QStringLiteral("config/git/config")), config);

    QTemporaryDir outside;
    auto env = environment();
    env.insert(QStringLiteral("TMPDIR"), outside.path());
    env.insert(QStringLiteral("GIT_DIR"), other + QStringLiteral("/.git"));
    env.insert(QStringLiteral("GIT_WORK_TREE"), other);
    env.insert(QStringLiteral("GIT_INDEX_FILE"), other + QStringLiteral("/.git/index"));
    const auto r = runCorvel({ QStringLiteral("--smoke") }, env);
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_EQ(r.out, smokeAllPassOutput()) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_NE(QProcess::execute(QStringLiteral("/usr/bin/git"), { QStringLiteral("-C"), other, QStringLiteral("rev-parse"), QStringLiteral("-q"), QStringLiteral("--verify"), QStringLiteral("HEAD") }), 0)
            << "the fixture committed into the exported repository";
}

// Some launchers ignore SIGCHLD so their own children never linger, and the
// programs they start inherit it: the kernel would then collect every child
// of Corvel as it ended, before any wait could read how it ended, and each
// git run would read as a failure.
TEST_F(ExecutableTest, StartedWithChildEndingsIgnoredTheChecksStillSeeHowGitEnded)
{
    QTemporaryDir outside;
    auto env = environment();
    env.insert(QStringLiteral("TMPDIR"), outside.path());
    Launched launched({ QStringLiteral("-c"), QStringLiteral("trap '' CHLD; exec \"$0\" --smoke"), corvelPath() }, env,
                      QStringLiteral("/bin/bash"));
    const auto status = launched.finish(std::chrono::seconds(60));
    EXPECT_EQ(status, std::optional<int>(0)) << launched.err.toStdString();
    EXPECT_EQ(launched.out, smokeAllPassOutput()) << launched.out.toStdString();
}

TEST_F(ExecutableTest, SmokeSetupFailureIsOneLineAndStatusOne)
{
    auto env = environment();
    // A folder no one can make a folder in, root included.
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/proc/self"));
    const auto r = runCorvel({ QStringLiteral("--smoke") }, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.startsWith("SMOKE setup ERROR: ") && r.out.endsWith("\n") && r.out.count('\n') == 1)
            << r.out.toStdString();
}

// The bridge modes answer without a display and keep standard output for
// protocol lines only; their refusals are one fixed line on standard error.
TEST_F(ExecutableTest, BridgeModesRefuseWithTheirFixedLines)
{
    const struct
    {
        QStringList args;
        int status;
        QByteArray err;
    } cases[] = {
        { { QStringLiteral("--mcp-bridge"), QStringLiteral("github-Acme") }, 2,
          "corvel mcp bridge: unsupported connector\n" },
        { { QStringLiteral("--mcp-custom-bridge"), QStringLiteral("x") }, 3,
          "corvel custom mcp bridge: configuration unavailable; unlock the keyring or replace the connector\n" },
    };
    for (const auto &c : cases) {
        const auto r = runCorvel(c.args, environment());
        EXPECT_EQ(r.status, c.status) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(ExecutableTest, ProbeListsTheModelsAndLeavesNothingBehind)
{
    const QString path = installFakeMuse("{}");
    const auto r = runCorvel({ QStringLiteral("--probe-runtime") }, environment(path));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "PROBE exe=" + QFile::encodeName(temp.file(QStringLiteral("bin/muse")))
                         + "\nPROBE connected models=muse-large,muse-small\n");
    const pid_t host = recordedHostPid();
    EXPECT_GT(host, 0);
    EXPECT_FALSE(processAlive(host));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ExecutableTest, ProbeWithAnEmptyModelListSucceeds)
{
    const QString path = installFakeMuse(R"({"models": {"models": []}})");
    const auto r = runCorvel({ QStringLiteral("--unknown"), QStringLiteral("--probe-runtime") }, environment(path));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith("\nPROBE connected models=\n")) << r.out.toStdString();
    EXPECT_EQ(r.out.count('\n'), 2);
}

// Ctrl+C, a termination or a hang-up while the probe waits for a host that
// is still starting (it has not answered and reads no end of input) ends
// the host with the probe, instead of leaving it running for good.
TEST_F(ExecutableTest, AProbeEndedBySignalStopsTheHostItWasStarting)
{
    const QString path = installFakeMuse(R"({"onStdinEOF": "ignore", "on": {"initialize": {"noReply": true}}})");
    const QString record = temp.file(QStringLiteral("bin/muse.record"));
    for (const int sig : { SIGINT, SIGTERM, SIGHUP }) {
        QFile::remove(record);
        QFile::remove(record + QStringLiteral(".log"));
        Launched probe({ QStringLiteral("--probe-runtime") }, environment(path));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!readFile(record + QStringLiteral(".log")).contains("recv initialize") && std::chrono::steady_clock::now() < end)
            probe.pump(50);
        const pid_t host = recordedHostPid();
        ASSERT_GT(host, 0) << "no host started: " << probe.out.toStdString() << probe.err.toStdString();
        probe.child().signal(sig);
        EXPECT_EQ(probe.finish(std::chrono::seconds(30)), 128 + sig) << strsignal(sig);
        const int pidfd = int(::syscall(SYS_pidfd_open, host, 0));
        bool ended = pidfd < 0;
        if (pidfd >= 0) {
            pollfd p{ pidfd, POLLIN, 0 };
            ended = ::poll(&p, 1, 20000) == 1;
            ::close(pidfd);
        }
        EXPECT_TRUE(ended) << "the host outlived the probe's " << strsignal(sig);
        ::kill(-host, SIGKILL);
    }
}

TEST_F(ExecutableTest, ProbeOfAHostThatSaysNothingAndQuitsFails)
{
    const QString path = installFakeMuse(R"({"start": [{"exit": 0}]})");
    const auto r = runCorvel({ QStringLiteral("--probe-runtime") }, environment(path));
    EXPECT_EQ(r.status, 1);
    const QList<QByteArray> lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("PROBE exe="));
    EXPECT_TRUE(lines[1].startsWith("PROBE ERROR: ")) << lines[1].toStdString();
    EXPECT_GT(lines[1].size(), qsizetype(strlen("PROBE ERROR: ")));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ExecutableTest, ProbeWithoutMuseAnywherePrintsOneLine)
{
    const auto r = runCorvel({ QStringLiteral("--probe-runtime") }, environment());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, QByteArray("PROBE exe=(not found)\n"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

// SIGHUP is what a Corvel started from a terminal gets when the terminal closes.
TEST_F(ExecutableTest, WindowQuitsCleanlyOnTermIntAndHupAndAllowsOneInstance)
{
    for (const int sig : { SIGTERM, SIGINT, SIGHUP }) {
        Launched window({}, environment());
        ASSERT_TRUE(window.waitForError("window shown", std::chrono::seconds(120))) << window.err.toStdString();
        const QString lock = temp.file(QStringLiteral("data/Corvel/corvel.lock"));
        EXPECT_TRUE(QFileInfo::exists(lock));
        struct stat folder = {};
        ASSERT_EQ(::stat(QFile::encodeName(temp.file(QStringLiteral("data/Corvel"))).constData(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);

        if (sig == SIGTERM) {
            // A second Corvel on the same data folder has the first bring its
            // window forward, says so, and leaves the first running.
            const auto second = runCorvel({}, environment());
            EXPECT_EQ(second.status, 0) << second.err.toStdString();
            EXPECT_TRUE(second.err.contains("corvel: Corvel is already running on the data folder "
                                            + temp.file(QStringLiteral("data/Corvel")).toUtf8()
                                            + "; its window was brought forward.\n"))
                    << second.err.toStdString();
            EXPECT_FALSE(second.err.contains("window shown"));
            ASSERT_TRUE(window.waitForError("window brought forward for a second launch", std::chrono::seconds(30)))
                    << window.err.toStdString();
            EXPECT_TRUE(window.child().isRunning());
        }

        window.child().signal(sig);
        const auto status = window.finish(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "still running after signal " << sig;
        EXPECT_EQ(*status, 0);
        EXPECT_TRUE(window.err.contains("quit requested by signal"));
        // Every step of the quit succeeded, so no survivor line.
        EXPECT_FALSE(window.err.contains("corvel: ")) << window.err.toStdString();
    }
}

// The first Corvel killed outright; the next one on the folder answers a
// second launch all the same. One that cannot answer (stopped here) keeps a
// second launch waiting a few seconds at most, which then says only that the
// folder is taken.
TEST_F(ExecutableTest, ASecondLaunchReachesTheWindowAfterAKillAndWaitsForNoStoppedOne)
{
    {
        Launched killed({}, environment());
        ASSERT_TRUE(killed.waitForError("window shown", std::chrono::seconds(120))) << killed.err.toStdString();
        killed.child().signal(SIGKILL);
        ASSERT_TRUE(killed.finish(std::chrono::seconds(30)).has_value());
    }
    Launched window({}, environment());
    ASSERT_TRUE(window.waitForError("window shown", std::chrono::seconds(120))) << window.err.toStdString();

    window.child().signal(SIGSTOP);
    QElapsedTimer waited;
    waited.start();
    const auto refused = runCorvel({}, environment());
    window.child().signal(SIGCONT);
    EXPECT_EQ(refused.status, 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("corvel: Corvel is already running on the data folder "
                                     + temp.file(QStringLiteral("data/Corvel")).toUtf8() + ".\n"))
            << refused.err.toStdString();
    EXPECT_LT(waited.elapsed(), 30000);

    const auto second = runCorvel({}, environment());
    EXPECT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("its window was brought forward")) << second.err.toStdString();
    ASSERT_TRUE(window.waitForError("window brought forward for a second launch", std::chrono::seconds(30)))
            << window.err.toStdString();

    window.child().signal(SIGTERM);
    EXPECT_EQ(window.finish(std::chrono::seconds(30)), std::optional<int>(0)) << window.err.toStdString();
}

// Started from the desktop, nobody sees standard error: a Corvel that
// cannot lock its data folder says why in a desktop notification too, with
// the same text, and still leaves with status 1. Without a notification
// service it leaves as promptly.
TEST_F(ExecutableTest, ADataFolderThatCannotBeLockedIsToldOnTheDesktopToo)
{
    const QString folder = temp.file(QStringLiteral("data/Corvel"));
    const QString lock = folder + QStringLiteral("/corvel.lock");
    const struct
    {
        const char *label;
        std::function<void()> block;
        bool served;
    } cases[] = {
        { "a folder in the lock's place", [&] { QDir().mkpath(lock); }, true },
        { "a dangling link in the lock's place",
          [&] { ASSERT_EQ(::symlink("missing/corvel.lock", QFile::encodeName(lock).constData()), 0); }, true },
        { "no notification service", [&] { QDir().mkpath(lock); }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        c.block();
        StandInBus bus;
        NotificationServiceStandIn service;
        if (c.served) {
            ASSERT_TRUE(bus.connection().registerService(UserNotificationCenter::serviceName));
            ASSERT_TRUE(bus.connection().registerObject(UserNotificationCenter::objectPath, &service,
                                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        }
        QMap<QString, QString> env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

        Launched refused({}, env);
        // The stand-in answers on this thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (refused.child().isRunning() && std::chrono::steady_clock::now() < deadline) {
            refused.pump(10);
            QCoreApplication::processEvents();
        }
        const auto status = refused.finish(std::chrono::seconds(1));
        ASSERT_TRUE(status) << "still running: " << refused.err.toStdString();
        EXPECT_EQ(*status, 1) << refused.err.toStdString();
        const QByteArray line = refused.err.mid(refused.err.indexOf("corvel: cannot lock the data folder "));
        ASSERT_TRUE(line.startsWith("corvel: cannot lock the data folder " + folder.toUtf8() + ": "))
                << refused.err.toStdString();
        const QString reason = QString::fromUtf8(line.mid(8, line.indexOf('\n') - 8));
        EXPECT_FALSE(refused.err.contains("window shown"));
        if (c.served) {
            EXPECT_EQ(service.summaries, QStringList{ QStringLiteral("Corvel") });
            EXPECT_EQ(service.bodies, QStringList{ reason.at(0).toUpper() + reason.mid(1) });
        } else {
            EXPECT_TRUE(service.bodies.isEmpty());
        }
        bus.connection().unregisterObject(UserNotificationCenter::objectPath);
        QFile::remove(lock);
    }
}

// A shell without job control starts a program in the background with
// SIGINT ignored, in the terminal's own process group: Ctrl+C there is
// meant for the program in the foreground. Started so, the window keeps the
// interrupt ignored and still quits cleanly on SIGTERM.
TEST_F(ExecutableTest, AWindowStartedWithTheInterruptIgnoredKeepsItIgnored)
{
    Launched window({ QStringLiteral("-c"), QStringLiteral("trap '' INT; exec \"$0\""), corvelPath() }, environment(),
                    QStringLiteral("/bin/sh"));
    ASSERT_TRUE(window.waitForError("window shown", std::chrono::seconds(120))) << window.err.toStdString();
    const auto signalMask = [&](const char *field) {
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(window.child().pid()));
        const qsizetype at = status.indexOf(field);
        return at < 0 ? 0ull : status.mid(at + qsizetype(qstrlen(field)), 17).trimmed().toULongLong(nullptr, 16);
    };
    // The quit signals are watched before the window is made.
    EXPECT_TRUE(signalMask("SigCgt:") & (1ull << (SIGTERM - 1)));
    EXPECT_TRUE(signalMask("SigIgn:") & (1ull << (SIGINT - 1)));
    EXPECT_FALSE(signalMask("SigCgt:") & (1ull << (SIGINT - 1)));

    window.child().signal(SIGINT);
    window.child().signal(SIGTERM);
    const auto status = window.finish(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(window.err.count("quit requested by signal"), 1) << window.err.toStdString();
    EXPECT_FALSE(window.err.contains("corvel: ")) << window.err.toStdString();
}

// Started with its standard streams closed (as some launchers do), the
// window keeps those numbers for the null device: the data folder's lock,
// opened first, would otherwise take standard error, receive every log
// line, and be handed as their standard error to the programs it starts.
TEST_F(ExecutableTest, AWindowStartedWithoutStandardStreamsKeepsItsFilesOffThem)
{
    Launched window({ QStringLiteral("-c"), QStringLiteral("exec \"$0\" <&- >&- 2>&-"), corvelPath() }, environment(),
                    QStringLiteral("/bin/sh"));
    const pid_t pid = window.child().pid();
    const QString lock = QFileInfo(temp.file(QStringLiteral("data/Corvel/corvel.lock"))).absoluteFilePath();
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    const auto holdsLock = [&] {
        const QStringList names = QDir(descriptors).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        return std::any_of(names.cbegin(), names.cend(), [&](const QString &name) {
            return QFileInfo(descriptors + u'/' + name).symLinkTarget() == lock;
        });
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (window.child().isRunning() && !holdsLock() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(holdsLock()) << "the window never took its lock";
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(QFileInfo(descriptors + u'/' + QString::number(fd)).symLinkTarget().toStdString(), "/dev/null")
                << "descriptor " << fd;

    // Once SIGTERM is caught, the quit it asks for says so on standard error.
    const auto catchesTerm = [&] {
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
        const qsizetype at = status.indexOf("SigCgt:");
        return at >= 0 && (status.mid(at + 7, 17).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1)));
    };
    while (window.child().isRunning() && !catchesTerm() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(catchesTerm());
    window.child().signal(SIGTERM);
    const auto status = window.finish(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(QFileInfo(lock).size(), 0) << readFile(lock).toStdString();
}

// Asked to quit while its window loads, before there is anything to clean
// up, the window process ends at once and never shows the window. A signal
// is served once the wait for the window's parts next looks at its pipe,
// which may come after the wait has ended: then it ends the process as a
// signal after the window shows does.
TEST_F(ExecutableTest, AQuitAskedWhileTheWindowLoadsEndsTheProcess)
{
    const QString path = installFakeMuse("{}");
    for (const char *scenario : { "quitWhileLoading", "termWhileLoading" }) {
        SCOPED_TRACE(scenario);
        const bool bySignal = QLatin1String(scenario) == QLatin1String("termWhileLoading");
        QMap<QString, QString> env = environment(path);
        env.insert(QString::fromLatin1(windowScenarioVariable), QString::fromLatin1(scenario));
        Launched window({}, env, QCoreApplication::applicationFilePath());
        const auto status = window.finish(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "still running: " << window.err.toStdString();
        EXPECT_EQ(*status, 0) << window.err.toStdString();
        EXPECT_TRUE(window.err.contains("scenario: quit asked before the window was made")) << window.err.toStdString();
        EXPECT_EQ(window.err.contains("quit requested by signal"), bySignal) << window.err.toStdString();
        if (!bySignal) {
            EXPECT_FALSE(window.err.contains("window shown")) << window.err.toStdString();
        }
        EXPECT_FALSE(window.err.contains("corvel: ")) << window.err.toStdString();
        // The launch's work, begun before the quit, ends as the parts close.
        EXPECT_FALSE(window.err.contains("background tasks running")) << window.err.toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(ExecutableTest, QuitWritesTheDraftTypedJustBeforeTheSignalAndStopsTheHost)
{
    // The suite's own executable runs the Corvel window and types the draft
    // from inside; the signal comes long before the draft's own save would.
    const QString path = installFakeMuse("{}");
    QMap<QString, QString> env = environment(path);
    env.insert(QString::fromLatin1(windowScenarioVariable), QStringLiteral("draftThenTerm"));
    Launched window({}, env, QCoreApplication::applicationFilePath());
    const auto status = window.finish(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running: " << window.err.toStdString();
    EXPECT_EQ(*status, 0) << window.err.toStdString();
    EXPECT_TRUE(window.err.contains("quit requested by signal")) << window.err.toStdString();
    EXPECT_FALSE(window.err.contains("corvel: ")) << window.err.toStdString();
    EXPECT_FALSE(window.err.contains("scenario: ")) << window.err.toStdString();

    const QJsonObject saved = QJsonDocument::fromJson(readFile(temp.file(QStringLiteral("data/Corvel/conversations.json")))).object();
    const QJsonObject drafts = saved.value(QStringLiteral("drafts")).toObject();
    ASSERT_EQ(drafts.size(), 1) << QJsonDocument(saved).toJson().toStdString();
    EXPECT_EQ(drafts.begin()->toObject().value(QStringLiteral("text")).toString(), scenarioDraft);

    const pid_t host = recordedHostPid();
    EXPECT_GT(host, 0);
    EXPECT_FALSE(processAlive(host)) << "the host outlived the quit";
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char(' ')).toStdString();
}

// A `muse` that shrugs off SIGTERM, as does the program it starts, and
// says in "muse.pids" beside itself which processes those are.
constexpr char stubbornMuse[] = "#!/bin/bash\n"
                                "trap '' TERM\n"
                                "here=$(dirname \"$0\")\n"
                                "/bin/sleep 120 &\n"
                                "kid=$!\n"
                                "echo \"$$ $kid\" > \"$here/muse.pids.new\"\n"
                                "/bin/mv \"$here/muse.pids.new\" \"$here/muse.pids\"\n"
                                "wait $kid\n";

// Gone, or left a zombie for whoever reaps it now.
bool processEnded(pid_t pid)
{
    if (!processAlive(pid))
        return true;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

// The CLI's children that the quit finds running, and those started while
// it stops the host, with the window still open, end with Corvel though
// they ignore SIGTERM; a run refused meanwhile leaves nothing either.
TEST_F(ExecutableTest, NoCLIChildOutlivesTheQuitThoughItIgnoresTermination)
{
    const struct
    {
        const char *scenario;
        bool withHost;
    } cases[] = {
        { "signOutThenTerm", false },
        { "updateThenTerm", false },
        { "updateWhileQuitting", true },
        { "signInWhileQuitting", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        const QString folder = temp.file(QStringLiteral("cli-") + QString::fromLatin1(c.scenario));
        QDir().mkpath(folder);
        const QString muse = folder + QStringLiteral("/muse");
        writeFile(muse, stubbornMuse);
        QFile::setPermissions(muse, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QMap<QString, QString> env = c.withHost ? environment(installFakeMuse("{}")) : environment();
        env.insert(QString::fromLatin1(windowScenarioVariable), QString::fromLatin1(c.scenario));
        env.insert(QString::fromLatin1(scenarioMuseVariable), muse);
        Launched window({}, env, QCoreApplication::applicationFilePath());
        const auto status = window.finish(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "still running: " << window.err.toStdString();
        EXPECT_EQ(*status, 0) << window.err.toStdString();
        EXPECT_TRUE(window.err.contains(c.withHost ? "scenario: starting the CLI while the host stops"
                                                   : "scenario: the CLI runs"))
                << window.err.toStdString();

        const QByteArray record = readFile(folder + QStringLiteral("/muse.pids")).trimmed();
        for (const QByteArray &text : record.isEmpty() ? QList<QByteArray>() : record.split(' ')) {
            const pid_t pid = pid_t(text.toInt());
            ASSERT_GT(pid, 1);
            // Whoever adopted it may take a moment to reap it; a survivor lives on.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!processEnded(pid) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(processEnded(pid)) << "process " << pid << " outlived the quit";
            if (!processEnded(pid))
                ::kill(pid, SIGKILL);
        }
    }
}

TEST_F(ExecutableTest, ADraftTypedWhileTheQuitStopsTheHostIsWritten)
{
    const QString path = installFakeMuse("{}");
    QMap<QString, QString> env = environment(path);
    env.insert(QString::fromLatin1(windowScenarioVariable), QStringLiteral("draftWhileQuitting"));
    Launched window({}, env, QCoreApplication::applicationFilePath());
    const auto status = window.finish(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running: " << window.err.toStdString();
    EXPECT_EQ(*status, 0) << window.err.toStdString();
    ASSERT_TRUE(window.err.contains("scenario: typing while the host stops")) << window.err.toStdString();
    EXPECT_FALSE(window.err.contains("corvel: ")) << window.err.toStdString();

    const QJsonObject saved = QJsonDocument::fromJson(readFile(temp.file(QStringLiteral("data/Corvel/conversations.json")))).object();
    const QJsonObject drafts = saved.value(QStringLiteral("drafts")).toObject();
    ASSERT_EQ(drafts.size(), 1) << QJsonDocument(saved).toJson().toStdString();
    EXPECT_EQ(drafts.begin()->toObject().value(QStringLiteral("text")).toString(), scenarioDraft);
}

// The display server gone, Qt's platform ends the process with exit(1) at
// once: the words typed in the second before, whose own save would come
// later, are written all the same, though no turn ran.
TEST_F(ExecutableTest, TheDraftTypedJustBeforeTheDisplayIsLostIsWritten)
{
    const QString folder = temp.file(QStringLiteral("work/cut"));
    QDir().mkpath(folder);
    QMap<QString, QString> env = environment();
    env.insert(QString::fromLatin1(windowScenarioVariable), QStringLiteral("draftThenDisplayLost"));
    env.insert(QString::fromLatin1(scenarioProjectVariable), folder);
    // An exit that tears nothing down leaves everything for the leak
    // checker to report as leaked.
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        env.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
    Launched window({}, env, QCoreApplication::applicationFilePath());
    const auto status = window.finish(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running: " << window.err.toStdString();
    EXPECT_EQ(*status, 1) << window.err.toStdString();
    ASSERT_TRUE(window.err.contains("scenario: leaving with the draft unsaved")) << window.err.toStdString();

    const QJsonObject saved = QJsonDocument::fromJson(readFile(temp.file(QStringLiteral("data/Corvel/conversations.json")))).object();
    const QJsonObject drafts = saved.value(QStringLiteral("drafts")).toObject();
    ASSERT_EQ(drafts.size(), 1) << QJsonDocument(saved).toJson().toStdString();
    EXPECT_EQ(drafts.begin()->toObject().value(QStringLiteral("text")).toString().toStdString(), scenarioDraft.toStdString());
}

// The sound, speech and recognition libraries are loaded with the voice
// module the first time the window needs one of them, never with the window;
// libcurl waits for a request, which dictation does not make.
TEST_F(ExecutableTest, TheVoiceLibrariesLoadOnlyWhenTheWindowFirstNeedsThem)
{
    const QString err = windowScenarioOutput(QStringLiteral("voiceOnDemand"));
    EXPECT_TRUE(err.contains("voice libraries at first: \n")) << err.toStdString();
    EXPECT_TRUE(err.contains("recognizer: made\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("voice libraries after: corvel-voice.so libQt6Multimedia.so libQt6TextToSpeech.so "
                             "libpocketsphinx.so libsphinxbase.so libmpg123.so libpulse.so\n"))
            << err.toStdString();
}

// The keyring's library, and GIO and GObject under it, load the first time
// a secret is looked for, never with the window, which looks for none.
TEST_F(ExecutableTest, TheKeyringLibrariesLoadOnlyWhenASecretIsFirstLookedFor)
{
    const QString err = windowScenarioOutput(QStringLiteral("keyringOnDemand"));
    EXPECT_TRUE(err.contains("keyring libraries at first: \n")) << err.toStdString();
    EXPECT_TRUE(err.contains("keyring looked: ")) << err.toStdString();
    EXPECT_TRUE(err.contains("keyring libraries after: libsecret-1.so libgio-2.0.so libgobject-2.0.so\n")) << err.toStdString();
}

// The window's controls are the design system's own, on Qt's templates: a
// control style and its plugins would be loaded and compiled before the
// first frame for nothing. Qt's own controls, made later by its file panel,
// take the Basic style whatever style the desktop asks for.
TEST_F(ExecutableTest, TheWindowLoadsNoControlStyleBeforeItsFirstFrameAndQtsControlsTakeTheBasicOne)
{
    const QString err = windowScenarioOutput(QStringLiteral("stylesAtFirstFrame"),
                                             { { QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion") },
                                               { QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Fusion") } });
    EXPECT_TRUE(err.contains("style libraries at first: \n")) << err.toStdString();
    EXPECT_TRUE(err.contains("control: made\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("style libraries with a control: libQt6QuickControls2.so libqtquickcontrols2basicstyleplugin.so\n"))
            << err.toStdString();
}

// Without a graphics device, OpenGL would be drawn by the processor: the
// window draws with Qt Quick's software renderer, and the switch that keeps
// the platform from loading OpenGL reaches no child.
TEST_F(ExecutableTest, WithoutAGraphicsDeviceTheWindowDrawsInSoftwareAndLeavesNoSwitchToItsChildren)
{
    const QString err = windowScenarioOutput(QStringLiteral("sceneGraph"));
    EXPECT_TRUE(err.contains("gl integration: unset\n")) << err.toStdString();
    if (SceneGraphChoice::hasGraphicsDevice(QStringLiteral("/dev"))) {
        EXPECT_TRUE(err.contains("scene graph: opengl\n")) << err.toStdString();
        return;
    }
    EXPECT_TRUE(err.contains("scene graph: software\n")) << err.toStdString();
}

// OpenSSL loads with the first digest, never with the window, which takes none.
TEST_F(ExecutableTest, TheDigestLibraryLoadsOnlyWithTheFirstDigest)
{
    const QString err = windowScenarioOutput(QStringLiteral("digestOnDemand"));
    EXPECT_TRUE(err.contains("digest library at first: \n")) << err.toStdString();
    EXPECT_TRUE(err.contains("digest: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("digest library after: libcrypto.so\n")) << err.toStdString();
}

// The window opens at its default size where the screen has room, and is
// fitted to a smaller screen's free area: opened larger than the screen, or
// held larger than it by its least size, its message field and Send button
// would be off the screen. A screen smaller than the least window size (a
// small one, or 1920 x 1080 scaled to twice the size) lowers the least size
// to its free area, frame and all.
TEST_F(ExecutableTest, TheWindowOpensFittedToItsScreen)
{
    struct Case
    {
        QSize screen;
        const char *scale;
        const char *expected;
        const char *least;
    };
    const QList<Case> cases = { { QSize(1920, 1080), "", "window 1440x800 on 1920x1080", "least 960x600" },
                                { QSize(1280, 720), "", "window 1280x720 on 1280x720", "least 960x600" },
                                { QSize(800, 500), "", "window 800x500 on 800x500", "least framed 800x500" },
                                { QSize(1920, 1080), "1.5", "window 1280x720 on 1280x720", "least 960x600" },
                                { QSize(1920, 1080), "2", "window 960x540 on 960x540", "least framed 960x540" } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const QString config = temp.file(QStringLiteral("screen-%1x%2.json").arg(c.screen.width()).arg(c.screen.height()));
        writeFile(config, QStringLiteral(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                              .arg(c.screen.width())
                              .arg(c.screen.height())
                              .toUtf8());
        QMap<QString, QString> env = environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        if (*c.scale)
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
        env.insert(QString::fromLatin1(windowScenarioVariable), QStringLiteral("openingSize"));
        Launched window({}, env, QCoreApplication::applicationFilePath());
        const auto status = window.finish(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "still running: " << window.err.toStdString();
        EXPECT_TRUE(window.err.contains(QLatin1String(c.expected))) << window.err.toStdString();
        EXPECT_TRUE(window.err.contains(QLatin1String(c.least))) << window.err.toStdString();
    }
}

TEST_F(ExecutableTest, TheRailShowsOfflineAndThenTheConnectedHostsVersion)
{
    // No muse anywhere: the footer says so.
    {
        QMap<QString, QString> env = environment();
        env.insert(QString::fromLatin1(windowScenarioVariable), QStringLiteral("railConnected"));
        Launched window({}, env, QCoreApplication::applicationFilePath());
        ASSERT_TRUE(window.finish(std::chrono::seconds(60))) << window.err.toStdString();
        EXPECT_TRUE(window.err.contains("rail: Offline")) << window.err.toStdString();
    }
    const QString path = installFakeMuse(R"({"version": "1.4.2"})");
    QMap<QString, QString> env = environment(path);
    env.insert(QString::fromLatin1(windowScenarioVariable), QStringLiteral("railConnected"));
    Launched window({}, env, QCoreApplication::applicationFilePath());
    const auto status = window.finish(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "still running: " << window.err.toStdString();
    EXPECT_TRUE(window.err.contains("rail: Connected | Muse 1.4.2")) << window.err.toStdString();
    // The window, once shown, watches the host for idleness.
    EXPECT_TRUE(window.err.contains("idle monitor: running")) << window.err.toStdString();
}
