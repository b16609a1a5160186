#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>
#include <QtDBus/QDBusConnection>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corvel::test {

// A fresh folder under the build's test area, removed at destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const QString &path() const { return m_path; }
    QString file(const QString &relative) const { return m_path + QLatin1Char('/') + relative; }

private:
    QString m_path;
};

// The private temporary base (PrivateTemp::base()) moved into a fresh folder
// for as long as the object lives: what the code under test leaves there on
// purpose (a created skill's folder, a crashed host's working folder) goes
// with the test instead of piling up in the base every run shares.
class OwnPrivateTemp
{
public:
    OwnPrivateTemp();
    ~OwnPrivateTemp();
    OwnPrivateTemp(const OwnPrivateTemp &) = delete;
    OwnPrivateTemp &operator=(const OwnPrivateTemp &) = delete;

private:
    TempDir m_parent;
};

// A pipe made where a file belongs. Should its reading wait for a writer,
// the watch gives it one after a long while, so the test fails instead of
// hanging.
class PipeInPlaceOfFile
{
public:
    explicit PipeInPlaceOfFile(const QString &path);
    ~PipeInPlaceOfFile();
    PipeInPlaceOfFile(const PipeInPlaceOfFile &) = delete;
    PipeInPlaceOfFile &operator=(const PipeInPlaceOfFile &) = delete;

    bool made() const { return m_made; }

    // Whether a reading had to be given a writer to end.
    bool finish();

private:
    QByteArray m_path;
    bool m_made = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_readerWaited = false;
    std::thread m_watch;
};

void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

struct RunResult
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Room for a walk that holds `depth` folders open at once: raises the soft
// open-file limit while it lives, and puts it back. roomy() is false when
// the hard limit leaves no room, and the limit is then left as it is.
class OpenFilesForDepth
{
public:
    explicit OpenFilesForDepth(int depth);
    ~OpenFilesForDepth();
    bool roomy() const { return m_raised; }

private:
    bool m_raised = false;
    unsigned long long m_soft = 0;
};

// Runs a command to completion (argv[0] found on PATH), in folder, with the
// test process's environment plus extra.
RunResult run(const QStringList &argv, const QString &folder = {}, const QMap<QString, QString> &extra = {});

// /usr/bin/git with no user or system configuration and a fixed identity.
RunResult git(const QString &repository, const QStringList &arguments);
// A new repository in folder (created if needed) on branch "main".
void initRepository(const QString &folder);
// Stages everything and commits; returns the new commit id.
QString commitAll(const QString &repository, const QString &message);

// The processor time the calling thread has used so far.
std::chrono::nanoseconds threadCpuTime();

// The upper bound of a wall-clock wait that only has to tell "stopped it"
// from "waited for it to end by itself", for the children of tests that
// sleep 30 seconds: a bound near the expected time fails on a loaded
// machine, where a process can take seconds to be scheduled and reaped.
inline constexpr double longBeforeTheSleepEnds = 15.0;

// Polls pred every 10 ms until it holds or `seconds` pass; asks once more at
// the end, so a slow machine does not lose a result that came in time. The
// default bound is only reached by a test that is failing anyway: a loaded
// machine under a sanitizer took more than 5 s to read a 10 MB frame.
bool eventually(const std::function<bool()> &pred, double seconds = 30);

// Runs `disabledTest`, a DISABLED_ test of this very binary, as a process of
// its own standing for Corvel, with the environment variable `variable`
// naming the file `said` it writes pids into once what it starts is running;
// kills it outright (a crash, SIGKILL) when that file is there. Answers what
// it wrote, split at spaces: empty when it ended or never wrote.
QList<QByteArray> pidsSaidByARunKilledOutright(const QString &disabledTest, const QString &variable, const QString &said);
// Whether every process of the session `leader` leads ends within `seconds`;
// whatever is left is killed either way, so nothing outlives the test.
bool sessionEndsWithin(int leader, double seconds);

// Reached only when a test fails, so generous for loaded and two-core machines.
inline constexpr int kSpinBound = 60000;

// Runs this thread's events until done holds or ms pass; asks once more at
// the end. While no event is pending the thread sleeps, woken every few ms to
// ask again (what a test waits for often comes from another thread or
// process, or from a clock the predicate itself moves), so a long wait for a
// child process costs no processor time.
bool spinEventsUntil(const std::function<bool()> &done, int ms = kSpinBound);
// Runs this thread's events for ms, sleeping while none is pending.
void spinEventsFor(int ms);

// Starts gnome-keyring's Secret Service on this run's private session bus
// once (unlocked, files in a folder of its own); false when it cannot run here.
bool secretServiceRunning();
// Locks or unlocks its login keyring, where items are stored by default.
// Unlocking starts a new daemon, which pulls the keyring from under every
// other process on the bus: tests that lock call usePrivateSessionBus() first.
bool setSecretServiceLocked(bool locked);
// Restarts it without the password, as a keyring that was never unlocked
// since it started: its items are there, but not even their names can be
// read. Tests that call it call usePrivateSessionBus() first.
bool restartSecretServiceLocked();
// Removes the keyring folders in base whose session bus has ended (the
// daemon ends with its bus); secretServiceRunning() does so before it starts one.
void removeEndedSecretServiceHomes(const QString &base);
// Moves this process, and the processes it starts, onto a session bus of its
// own for the rest of its life. Only before anything here has used the session
// bus, and only in a test ctest runs in a process of its own (corvel_test_alone
// in tests/CMakeLists.txt, where suites run in shards); false when no bus could
// be started. Unless startsServices, the bus starts no service on demand: a
// service is there only once a test starts it.
bool usePrivateSessionBus(bool startsServices = true);

// A D-Bus daemon of the test's own, for as long as the object lives, and a
// connection to it: it plays the system bus, or a session bus that no other
// test process running beside this one can reach.
class StandInBus
{
public:
    StandInBus();
    ~StandInBus();
    StandInBus(const StandInBus &) = delete;
    StandInBus &operator=(const StandInBus &) = delete;

    QDBusConnection connection() const;
    // Where the programs a test starts reach it.
    QString address() const;

private:
    TempDir m_dir;
    QString m_name;
    int m_pid = 0;
    int m_lifeline = -1;
};

// Sets (or unsets, with nullopt) an environment variable for one scope.
// Through Qt's environment calls, which share one lock with Qt's own
// readers: threads Qt starts read the environment as they begin, and a bare
// setenv may move it from under them.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// A PATH and a home in which no Muse CLI is found until install() puts the
// fake agent there, as an install from a terminal does while Corvel runs.
// Made before the model, which reads both as it starts.
struct MuseNotOnPath
{
    TempDir home;
    TempDir bin;
    ScopedEnv pathVariable{ "PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin" };
    ScopedEnv homeVariable{ "HOME", home.path().toLocal8Bit() };

    QString muse() const { return bin.file(QStringLiteral("muse")); }
    bool install() const;
};

// Everything the process logs while it lives, each line its category, a
// space and the message.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;

private:
    QtMessageHandler m_previous = nullptr;
};

// Unless the tests were given another platform, windows go to the offscreen
// platform with a screen as large as a desktop's, where the main window opens
// at its default size (the platform's own screen is smaller).
void useDesktopSizedOffscreenScreen();

// Path of a helper executable built with the project (for example "fake-muse").
QString toolPath(const QString &name);

// The build folder the tests were built in, and the checkout it builds.
QString buildFolder();
QString sourceFolder();

} // namespace corvel::test
