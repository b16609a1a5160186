#include "support/TestSupport.h"

#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/process/ProcessTable.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace corvel::test {

TempDir::TempDir()
{
    const QString root = buildFolder() + QStringLiteral("/test-tmp");
    QDir().mkpath(root);
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/t-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Canonical, so tests compare with paths that the code under test resolved.
    m_path = QFileInfo(QFile::decodeName(pattern)).canonicalFilePath();
}

OwnPrivateTemp::OwnPrivateTemp()
{
    PrivateTemp::setParentForTesting(m_parent.path());
}

OwnPrivateTemp::~OwnPrivateTemp()
{
    PrivateTemp::setParentForTesting(QString());
}

namespace {

// Gives the owner every right on path and, for a folder, on all below it,
// the folder first so that one left unreadable can still be walked. Links
// are neither followed nor changed.
void makeRemovable(const QByteArray &path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || S_ISLNK(status.st_mode))
        return;
    ::chmod(path.constData(), (status.st_mode & 07777) | S_IRWXU);
    if (!S_ISDIR(status.st_mode))
        return;
    DIR *folder = ::opendir(path.constData());
    if (!folder)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            makeRemovable(path + '/' + entry->d_name);
    }
    ::closedir(folder);
}

} // namespace

TempDir::~TempDir()
{
    // Tests may leave read-only folders behind; make them removable first,
    // in process, so that no test's PATH or environment decides whether it can.
    makeRemovable(QFile::encodeName(m_path));
    files::removeAll(m_path);
}

PipeInPlaceOfFile::PipeInPlaceOfFile(const QString &path) : m_path(QFile::encodeName(path))
{
    m_made = ::mkfifo(m_path.constData(), 0600) == 0;
    m_watch = std::thread([this] {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; }))
            return;
        m_readerWaited = true;
        while (!m_done) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done; });
        }
    });
}

PipeInPlaceOfFile::~PipeInPlaceOfFile()
{
    finish();
}

bool PipeInPlaceOfFile::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_wake.notify_all();
    if (m_watch.joinable())
        m_watch.join();
    return m_readerWaited;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

RunResult run(const QStringList &argv, const QString &folder, const QMap<QString, QString> &extra)
{
    SpawnOptions options;
    options.executable = argv.first().startsWith(QLatin1Char('/')) ? argv.first()
                                                                   : QStandardPaths::findExecutable(argv.first());
    options.arguments = argv.mid(1);
    const auto env = QProcessEnvironment::systemEnvironment();
    for (const QString &k : env.keys())
        options.environment.insert(k, env.value(k));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        options.environment.insert(it.key(), it.value());
    options.workingDirectory = folder;
    auto child = ChildProcess::spawn(options);
    PipeCollector out(child->takeStdout(), PipeCollector::kLargeCap);
    PipeCollector err(child->takeStderr(), PipeCollector::kLargeCap);
    const auto outcome = ChildReaper::waitSync(*child, 120, 2, ChildReaper::Target::Group);
    RunResult r;
    r.status = outcome.status().value_or(-1);
    r.out = out.valueSync(5);
    r.err = err.valueSync(5);
    return r;
}

RunResult git(const QString &repository, const QStringList &arguments)
{
    QStringList argv{ QStringLiteral("/usr/bin/git"), QStringLiteral("-C"), repository };
    argv += arguments;
    return run(argv, {},
               { { QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null") },
                 { QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1") },
                 { QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Test") },
                 { QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("test@example.invalid") },
                 { QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Test") },
                 { QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("test@example.invalid") } });
}

void initRepository(const QString &folder)
{
    QDir().mkpath(folder);
    const auto r = git(folder, { QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main") });
    if (r.status != 0)
        throw std::runtime_error("git init failed: " + r.err.toStdString());
}

QString commitAll(const QString &repository, const QString &message)
{
    git(repository, { QStringLiteral("add"), QStringLiteral("-A") });
    const auto r = git(repository, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                                     QStringLiteral("-m"), message });
    if (r.status != 0)
        throw std::runtime_error("git commit failed: " + r.err.toStdString());
    return QString::fromUtf8(git(repository, { QStringLiteral("rev-parse"), QStringLiteral("HEAD") }).out).trimmed();
}

ScopedEnv::ScopedEnv(const char *name, std::optional<QByteArray> value) : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        qputenv(m_name, *m_old);
    else
        qunsetenv(m_name);
}

namespace {

// The capture in effect; lines are appended from whatever thread logs.
QMutex s_logCaptureMutex;
LogCapture *s_logCapture = nullptr;
QStringList s_logCaptureLines;

void captureLogLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&s_logCaptureMutex);
    if (s_logCapture)
        s_logCaptureLines.append(QString::fromUtf8(context.category ? context.category : "") + u' ' + message);
}

} // namespace

LogCapture::LogCapture()
{
    {
        QMutexLocker lock(&s_logCaptureMutex);
        s_logCapture = this;
        s_logCaptureLines.clear();
    }
    m_previous = qInstallMessageHandler(&captureLogLine);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&s_logCaptureMutex);
    s_logCapture = nullptr;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&s_logCaptureMutex);
    return s_logCaptureLines;
}

void useDesktopSizedOffscreenScreen()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return;
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=" + QFile::encodeName(sourceFolder() + QStringLiteral("/tests/support/offscreen-screen.json")));
}

QString toolPath(const QString &name)
{
    return buildFolder() + QStringLiteral("/tools/") + name;
}

bool MuseNotOnPath::install() const
{
    return QFile::link(toolPath(QStringLiteral("fake-muse")), muse());
}

std::chrono::nanoseconds threadCpuTime()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool eventually(const std::function<bool()> &pred, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

QList<QByteArray> pidsSaidByARunKilledOutright(const QString &disabledTest, const QString &variable, const QString &said)
{
    SpawnOptions o;
    o.executable = QCoreApplication::applicationFilePath();
    o.arguments = { QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + disabledTest };
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        o.environment.insert(key, system.value(key));
    o.environment.insert(variable, said);
    o.stdoutMode = o.stderrMode = StreamMode::Null;
    auto owner = ChildProcess::spawn(o);
    const bool started = eventually([&] { return QFileInfo::exists(said) || !owner->isRunning(); }, 60);
    owner->signal(SIGKILL);
    owner->waitFor(10000);
    if (!started || !QFileInfo::exists(said))
        return {};
    return readFile(said).trimmed().split(' ');
}

bool sessionEndsWithin(int leader, double seconds)
{
    const auto members = [leader] {
        std::vector<pid_t> found;
        for (const ProcessTable::Entry &e : ProcessTable::list())
            if (e.session == leader)
                found.push_back(e.pid);
        return found;
    };
    const bool ended = eventually([&] { return members().empty(); }, seconds);
    for (const pid_t pid : members())
        ::kill(pid, SIGKILL);
    return ended;
}

bool spinEventsUntil(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinEventsFor(int ms)
{
    spinEventsUntil([] { return false; }, ms);
}


// gnome-keyring on this test run's private session bus, with its files in a
// folder of its own; it ends with the bus.
namespace {

// The daemon outlives the test process that starts it: every later test on
// the same bus talks to it. Its keyrings therefore live in a folder that is
// the bus's, not this process's; a folder removed at this process's exit
// takes the login keyring away from the daemon (it watches the folder) in
// the middle of other tests.
// So the folder names its bus in a file of its own, and the next run that
// starts a daemon removes the folders of buses that have ended: their
// daemons went with them, and no test can reach those keyrings any more.
const QString secretServiceHomePrefix = QStringLiteral("corvel-test-keyring-");
const QString secretServiceBusFile = QStringLiteral("bus");

QString secretServiceHome()
{
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QString base = PrivateTemp::base();
    removeEndedSecretServiceHomes(base);
    const QString folder = base + QLatin1Char('/') + secretServiceHomePrefix + QString::number(qHash(bus), 16);
    QDir().mkpath(folder);
    // Whole or not at all: a half-written address would read as a bus that ended.
    files::writeAtomically(folder + QLatin1Char('/') + secretServiceBusFile, bus);
    return folder;
}

// The daemon is ready once its login keyring is there, not merely its bus
// name: another test process may have started it a moment ago.
// The bus the programs this process starts are given. A suite that moves
// the process onto a bus of its own does so for what it starts next: the
// process's own connection may still be the one it made first.
QDBusConnection startedProgramsBus()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(QString::fromUtf8(address),
                                         QStringLiteral("corvel-started-programs-bus-") + QString::number(qHash(address), 16));
}

bool loginKeyringPresent()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                      QStringLiteral("/org/freedesktop/secrets/collection/login"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({ QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked") });
    return startedProgramsBus().call(get).type() == QDBusMessage::ReplyMessage;
}

// Starts (or, replacing, restarts) the daemon, with its login keyring
// unlocked or, not given the password, locked.
bool startSecretService(bool replace, bool unlocked)
{
    QDBusConnectionInterface *bus = startedProgramsBus().interface();
    if (!bus)
        return false;
    const QString home = secretServiceHome();
    const QString command = QStringLiteral("%1gnome-keyring-daemon %2%3--components=secrets --daemonize")
                                    .arg(unlocked ? QStringLiteral("printf pw | ") : QString(),
                                         replace ? QStringLiteral("--replace ") : QString(),
                                         unlocked ? QStringLiteral("--unlock ") : QString());
    // The daemon finds the one it replaces through the control socket in
    // its runtime folder: a folder of this bus's own keeps a restart here
    // from ending the daemon of another test's bus.
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const RunResult started = run({ "sh", "-c", command }, home,
                                  { { "HOME", home }, { "XDG_DATA_HOME", home + QStringLiteral("/data") },
                                    { "XDG_CONFIG_HOME", home + QStringLiteral("/config") },
                                    { "XDG_RUNTIME_DIR", runtime } });
    if (started.status != 0)
        return false;
    return eventually([&] {
        return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value() && loginKeyringPresent();
    });
}

const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");

// Only a bus that is certainly not there counts as ended: a connection
// refused for want of descriptors or memory says nothing about the bus.
bool busHasEnded(const QByteArray &address)
{
    const QString name = QStringLiteral("corvel-keyring-sweep-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    const bool connected = connection.isConnected();
    const QString error = connection.lastError().name();
    QDBusConnection::disconnectFromBus(name);
    return !connected
           && (error == QLatin1String("org.freedesktop.DBus.Error.FileNotFound")
               || error == QLatin1String("org.freedesktop.DBus.Error.NoServer"));
}

} // namespace

void removeEndedSecretServiceHomes(const QString &base)
{
    const QStringList homes = QDir(base).entryList({ secretServiceHomePrefix + QLatin1Char('*') },
                                                   QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &home : homes) {
        const QString folder = base + QLatin1Char('/') + home;
        // A folder without the file is one being made, or one of a run that
        // did not write it: neither can be told to have ended.
        QFile file(folder + QLatin1Char('/') + secretServiceBusFile);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray address = file.readAll();
        file.close();
        if (!address.isEmpty() && busHasEnded(address))
            files::removeAll(folder);
    }
}

bool secretServiceRunning()
{
    // Once per bus: a program started after a suite moved the process onto a
    // bus of its own looks for secrets there, and with no daemon of the run's
    // there the bus would start the keyring of the person running the tests.
    static QHash<QByteArray, bool> running;
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (const auto known = running.constFind(address); known != running.cend())
        return *known;
    QDBusConnectionInterface *bus = startedProgramsBus().interface();
    const bool started = bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                                 ? eventually(loginKeyringPresent)
                                 : startSecretService(false, true);
    running.insert(address, started);
    return started;
}

namespace {

struct ForkedBus
{
    QByteArray address;
    pid_t pid = 0;
};

// A session bus daemon forked off on its own, with the extra arguments
// given (the session bus's configuration unless they name another): its
// address and its process, or none when it did not start.
std::optional<ForkedBus> forkBusDaemon(const QStringList &extra = {})
{
    const bool configured = std::any_of(extra.begin(), extra.end(),
                                        [](const QString &a) { return a.startsWith(QStringLiteral("--config-file=")); });
    QStringList command{ QStringLiteral("dbus-daemon") };
    if (!configured)
        command << QStringLiteral("--session");
    command << QStringLiteral("--fork") << QStringLiteral("--print-address=1") << QStringLiteral("--print-pid=1");
    const RunResult started = run(command + extra);
    // The address is printed first, then the process.
    const QList<QByteArray> lines = started.out.trimmed().split('\n');
    if (started.status != 0 || lines.size() < 2)
        return std::nullopt;
    return ForkedBus{ lines.at(0).trimmed(), pid_t(lines.at(1).trimmed().toInt()) };
}

// A bus forked off with --fork is nobody's child: a test run killed before
// its end would leave it, and the keyring daemon it started, running for
// good. A watcher outlives this process by a moment: it waits on a pipe only
// this process holds open, and stops the bus once that pipe closes, however
// this process ended. It is nobody's child either, in a session of its own
// and under a name of its own, so that what kills the run (a timeout killing
// the run's descendants, Ctrl+C to its process group, pkill by its command
// line) leaves the watcher to do its work.
int stopWhenThisProcessEnds(pid_t bus)
{
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0)
        return -1;
    // Made before the fork: after it, a threaded process may not allocate.
    const std::string pid = std::to_string(bus);
    // The bus is signalled only if the pid is still the process it was (its
    // start time unchanged): a bus that ended before this process did leaves
    // its pid to be taken by anyone's process, which the signal would end.
    const char *const argv[] = { "/bin/sh", "-c",
                                 "started() { s=$(cat \"/proc/$1/stat\" 2>/dev/null) || return 1; "
                                 "set -- ${s##*) }; echo \"${20}\"; }; "
                                 "was=$(started \"$1\"); read -r _ <&3; "
                                 "[ -n \"$was\" ] && [ \"$(started \"$1\")\" = \"$was\" ] && kill -TERM \"$1\"",
                                 "corvel-test-bus-watcher", pid.c_str(), nullptr };
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::setsid();
            const int devNull = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
                ::dup2(devNull, fd);
            ::dup2(lifeline[0], 3);
            ::execv(argv[0], const_cast<char *const *>(argv));
        }
        ::_exit(0);
    }
    ::close(lifeline[0]);
    if (middle < 0) {
        ::close(lifeline[1]);
        return -1;
    }
    ::waitpid(middle, nullptr, 0);
    return lifeline[1];
}

} // namespace

bool usePrivateSessionBus(bool startsServices)
{
    std::optional<ForkedBus> bus;
    if (startsServices) {
        bus = forkBusDaemon();
    } else {
        // The session bus's rules without its folders of services to start.
        TempDir dir;
        const QString config = dir.file(QStringLiteral("bus.conf"));
        writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                          "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:tmpdir=" + PrivateTemp::base().toUtf8()
                                  + "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                                    "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                    "</busconfig>\n");
        bus = forkBusDaemon({ QStringLiteral("--config-file=") + config });
    }
    if (!bus)
        return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address);
    // The bus and the keyring daemon on it end with this process: the
    // watcher's pipe stays open, unnamed, for as long as it runs.
    stopWhenThisProcessEnds(bus->pid);
    return true;
}

StandInBus::StandInBus()
{
    const std::optional<ForkedBus> bus = forkBusDaemon({ QStringLiteral("--address=") + address() });
    m_name = QStringLiteral("stand-in-bus-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!bus)
        return;
    m_pid = bus->pid;
    m_lifeline = stopWhenThisProcessEnds(m_pid);
    QDBusConnection::connectToBus(QString::fromUtf8(bus->address), m_name);
}

StandInBus::~StandInBus()
{
    QDBusConnection::disconnectFromBus(m_name);
    // Closed now, not at the end of the run: the watcher would then signal
    // the bus's pid long after another process may have taken it.
    if (m_lifeline >= 0)
        ::close(m_lifeline);
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

QDBusConnection StandInBus::connection() const
{
    return QDBusConnection(m_name);
}

QString StandInBus::address() const
{
    return QStringLiteral("unix:path=") + m_dir.file(QStringLiteral("bus_socket"));
}

namespace {

// Whether the daemon holding the name now has the login keyring as wanted;
// after a restart the daemon it replaces may still answer for a moment.
bool loginKeyringIs(bool locked)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), loginCollection,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({ QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked") });
    const QDBusMessage reply = startedProgramsBus().call(get);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().first().value<QDBusVariant>().variant().toBool() == locked;
}

} // namespace

bool setSecretServiceLocked(bool locked)
{
    if (!locked) {
        // Unlocking asks for the password through a prompt, which needs a
        // display: a new daemon given the password unlocks instead, as a
        // restarted keyring would.
        if (!startSecretService(true, true))
            return false;
        return eventually([] { return loginKeyringIs(false); });
    }
    QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("Lock"));
    lock.setArguments({ QVariant::fromValue(QList<QDBusObjectPath>{ QDBusObjectPath(loginCollection) }) });
    return startedProgramsBus().call(lock).type() == QDBusMessage::ReplyMessage;
}

bool restartSecretServiceLocked()
{
    if (!startSecretService(true, false))
        return false;
    return eventually([] { return loginKeyringIs(true); });
}

OpenFilesForDepth::OpenFilesForDepth(int depth)
{
    struct rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < rlim_t(depth + 200))
        return;
    m_soft = files.rlim_cur;
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? std::max(files.rlim_cur, rlim_t(depth) * 4) : files.rlim_max;
    m_raised = ::setrlimit(RLIMIT_NOFILE, &files) == 0;
}

OpenFilesForDepth::~OpenFilesForDepth()
{
    struct rlimit files{};
    if (m_raised && ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = rlim_t(m_soft);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace corvel::test
