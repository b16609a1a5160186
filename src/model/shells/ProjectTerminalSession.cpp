#include "model/shells/ProjectTerminalSession.h"

#include "agent/RuntimeService.h"
#include "agent/StdinFrameWriter.h"
#include "agent/ToolchainDiscovery.h"
#include "core/process/BlockingPool.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/ProcessTable.h"
#include "core/process/WakePipe.h"
#include "core/terminal/ShellStdinWriter.h"
#include "core/util/FutureWatch.h"
#include "model/VudavUserMessage.h"
#include "model/projects/ProjectHealthErrors.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace corvel {

// The reader threads reach the session only through this link, which the
// session cuts when it goes, so a late read never posts to a dead object.
struct ShellSessionLink
{
    std::mutex mutex;
    ProjectTerminalSession *session = nullptr;

    void post(std::function<void(ProjectTerminalSession *)> f)
    {
        std::lock_guard lock(mutex);
        if (auto *target = session)
            QMetaObject::invokeMethod(target, [target, f = std::move(f)] { f(target); }, Qt::QueuedConnection);
    }
};

// One output pipe of a shell, read on a thread of its own until end of file
// or until the session removes it. The thread owns the descriptor.
class ShellPipeReader
{
public:
    std::atomic<bool> installed{ true };
    WakePipe wake;

    static std::shared_ptr<ShellPipeReader> start(UniqueFd fd, TerminalLineKind kind,
                                                  std::shared_ptr<ShellOutputFramer> framer,
                                                  std::function<void()> postEOF, std::function<void()> postDelivery)
    {
        auto reader = std::make_shared<ShellPipeReader>();
        // Shared, not moved in: the thread's job is a std::function, which must be copyable.
        auto pipe = std::make_shared<UniqueFd>(std::move(fd));
        runOnOwnThread([reader, pipe, kind, framer = std::move(framer), postEOF = std::move(postEOF),
                        postDelivery = std::move(postDelivery)]() mutable {
            reader->run(*pipe, kind, *framer, postEOF, postDelivery);
        });
        return reader;
    }

    void remove()
    {
        installed = false;
        wake.wake();
    }

    // Once the shell has exited and its other stream ended, what it wrote
    // here may still sit in the pipe (the thread was busy framing the read
    // before): the thread frames what the pipe holds now, stops, and then
    // calls drained, so the shell's last lines come before its end without
    // the main thread waiting for them. When the thread has already stopped,
    // drained is called at once. A program the shell left running may keep
    // writing; it gets no more than drainLimit bytes.
    void drainThenStop(std::function<void()> drained)
    {
        {
            std::lock_guard lock(m_drainMutex);
            if (!m_finished) {
                m_drainRequested = true;
                m_drained = std::move(drained);
                wake.wake();
                return;
            }
        }
        drained();
    }

private:
    static constexpr qsizetype drainLimit = 4194304;

    void run(const UniqueFd &fd, TerminalLineKind kind, ShellOutputFramer &framer, const std::function<void()> &postEOF,
             const std::function<void()> &postDelivery)
    {
        readUntilRemoved(fd, kind, framer, postEOF, postDelivery);
        std::function<void()> drained;
        {
            std::lock_guard lock(m_drainMutex);
            m_finished = true;
            drained = std::move(m_drained);
        }
        if (drained)
            drained();
    }

    // What the pipe holds now, without waiting for more.
    void drain(const UniqueFd &fd, TerminalLineKind kind, ShellOutputFramer &framer,
               const std::function<void()> &postDelivery)
    {
        QByteArray chunk(65536, Qt::Uninitialized);
        for (qsizetype taken = 0; taken < drainLimit;) {
            pollfd pfd{ fd.get(), POLLIN, 0 };
            if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
                return;
            const ssize_t n = ::read(fd.get(), chunk.data(), size_t(chunk.size()));
            if (n <= 0)
                return;
            taken += n;
            if (framer.frame(QByteArray(chunk.constData(), n), kind))
                postDelivery();
        }
    }

    bool drainRequested()
    {
        std::lock_guard lock(m_drainMutex);
        return m_drainRequested;
    }

    void readUntilRemoved(const UniqueFd &fd, TerminalLineKind kind, ShellOutputFramer &framer,
                          const std::function<void()> &postEOF, const std::function<void()> &postDelivery)
    {
        constexpr qsizetype chunkSize = 65536;
        QByteArray chunk;
        pollfd fds[2] = { { fd.get(), POLLIN, 0 }, { wake.readFd(), POLLIN, 0 } };
        while (installed) {
            const int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents || !installed) {
                if (installed && drainRequested())
                    drain(fd, kind, framer, postDelivery);
                return;
            }
            if (!fds[0].revents)
                continue;
            if (!waitForRoom(framer))
                return;
            // The read goes straight into the buffer the framer is handed.
            // One it still shares (it kept those very bytes) is left to it:
            // writing into it would copy them first.
            if (!chunk.isDetached() || chunk.capacity() < chunkSize)
                chunk = QByteArray(chunkSize, Qt::Uninitialized);
            chunk.resize(chunkSize);
            const ssize_t n = ::read(fd.get(), chunk.data(), size_t(chunkSize));
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                installed = false;
                postEOF();
                return;
            }
            chunk.resize(n);
            if (framer.frame(chunk, kind))
                postDelivery();
        }
    }

    // While the main thread has not yet taken what waits for it, the bytes
    // stay in the pipe: the shell's writes stall instead of the output
    // passing its bound and being dropped because the machine is busy. Only
    // a main thread that takes nothing for roomWaitLimit lets the bound
    // trip. False once the reader was removed meanwhile.
    bool waitForRoom(ShellOutputFramer &framer)
    {
        static constexpr std::chrono::milliseconds slice{ 50 };
        const auto givenUpAt = std::chrono::steady_clock::now() + roomWaitLimit;
        while (!framer.waitForRoom(slice)) {
            if (!installed)
                return false;
            if (std::chrono::steady_clock::now() >= givenUpAt)
                break;
        }
        return true;
    }

    static constexpr std::chrono::seconds roomWaitLimit{ 10 };

    std::mutex m_drainMutex;
    std::function<void()> m_drained;
    bool m_drainRequested = false;
    bool m_finished = false;
};

// Output lines made newest first from a batch, with their UTF-8 sizes;
// next is the batch index still to make, -1 once done.
struct ShellLineMaking
{
    explicit ShellLineMaking(qsizetype size) : next(size - 1) { }

    QList<TerminalLine> newestFirst;
    QList<qint64> sizes;
    qint64 madeBytes = 0;
    qsizetype next;
};

// A framer's batch being made into lines over turns of the event loop.
struct ShellDeliveryWork
{
    ShellDeliveryWork(std::shared_ptr<ShellOutputFramer> framer, ShellOutputBatch batch)
        : framer(std::move(framer)), batch(std::move(batch)), making(this->batch.size())
    {
    }

    std::shared_ptr<ShellOutputFramer> framer;
    ShellOutputBatch batch;
    ShellLineMaking making;
};

namespace {

QString shellAccountHome()
{
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QDir::homePath();
}

// Every line is measured as it is added and again as it is evicted, so the
// common all-ASCII text is counted four units at a time.
qint64 shellUtf8Length(const QString &text)
{
    // A surrogate pair counts 4 for its high half and nothing for its low
    // one, so a pair split between two blocks still adds up.
    const auto unitSize = [](char16_t u) -> qint64 {
        return u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isHighSurrogate(u) ? 4 : QChar::isLowSurrogate(u) ? 0 : 3;
    };
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype size = text.size();
    constexpr quint64 nonAscii = 0xFF80FF80FF80FF80ull;
    qint64 n = 0;
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        quint64 w;
        std::memcpy(&w, p + i, sizeof w);
        if (!(w & nonAscii))
            n += 4;
        else
            n += unitSize(p[i]) + unitSize(p[i + 1]) + unitSize(p[i + 2]) + unitSize(p[i + 3]);
    }
    for (; i < size; ++i)
        n += unitSize(p[i]);
    return n;
}

// A fresh random id for an output line. Output lines come by the thousand:
// they draw from a generator of this thread's own, seeded once from the
// system's random source, rather than a system call or the shared
// generator's lock per id.
QUuid shellOutputLineID()
{
    thread_local std::mt19937_64 random = [] {
        std::array<quint32, std::mt19937_64::state_size> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        std::seed_seq sequence(seed.begin(), seed.end());
        return std::mt19937_64(sequence);
    }();
    const quint64 high = random();
    const quint64 low = random();
    return QUuid(uint(high >> 32), ushort(high >> 16),
                 ushort((high & 0x0FFF) | 0x4000), // version 4, random
                 uchar(((low >> 56) & 0x3F) | 0x80), // the RFC 4122 variant
                 uchar(low >> 48), uchar(low >> 40), uchar(low >> 32), uchar(low >> 24), uchar(low >> 16),
                 uchar(low >> 8), uchar(low));
}

// Whether text is ASCII without escapes: redacted as bytes, it holds no
// value that showing it could reveal (no escape sequence to strip from
// between a value's halves, no other spelling of a value to compose).
bool shellPlainAscii(const QString &text)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    char16_t seen = 0;
    bool escape = false;
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        seen |= p[i];
        escape |= p[i] == 0x1B;
    }
    return seen < 0x80 && !escape;
}

// Makes the lines a batch shows, newest first, until the deadline passes
// (after some lines at least) or the batch is done; true once it is done.
// Once the lines made pass the count or the byte bound on their own, every
// older line of the batch (and every line already shown) would be evicted
// as soon as it was added, so it is neither decoded nor made. What remains
// is what eviction would keep.
// sourceRedacted: every line of source was redacted, as bytes, with the
// very values redact hides, so a plain ASCII line is not searched again.
template<typename Source>
bool shellMakeShownLines(const Source &source, ShellLineMaking &making,
                         const std::function<QString(const QString &)> &redact, bool sourceRedacted,
                         std::optional<std::chrono::steady_clock::time_point> deadline)
{
    // Reading the clock costs about as much as making a short line, so it
    // is read once some text has been made since the last look.
    constexpr qsizetype clockEvery = 16384;
    qsizetype sinceClock = 0;
    while (making.next >= 0) {
        if (making.newestFirst.size() > ProjectTerminalSession::lineCap
            || making.madeBytes > ProjectTerminalSession::retainedByteCap) {
            making.next = -1;
            break;
        }
        if (deadline && sinceClock >= clockEvery) {
            if (std::chrono::steady_clock::now() >= *deadline)
                return false;
            sinceClock = 0;
        }
        const qsizetype i = making.next--;
        const QString text = source.text(i);
        sinceClock += text.size() + 128;
        const QString trimmed = ProjectTerminalSession::strippedOutputText(text);
        if (trimmed.isEmpty())
            continue;
        const TerminalLineKind kind = source.kind(i);
        const bool redacting = redact && !(sourceRedacted && shellPlainAscii(text));
        const auto add = [&](TerminalLine line) {
            const qint64 size = shellUtf8Length(line.text);
            making.madeBytes += size;
            making.sizes.append(size);
            making.newestFirst.append(std::move(line));
        };
        if (kind == TerminalLine::Kind::error) {
            if (const auto missing = ProjectTerminalSession::notFoundCommand(trimmed)) {
                const QString name = redacting ? redact(*missing) : *missing;
                add(TerminalLine{ shellOutputLineID(),
                                  QStringLiteral("'") + name + QStringLiteral("' was not found on Corvel's ")
                                          + QStringLiteral("terminal PATH. ") + ToolchainDiscovery::installHint(name)
                                          + QStringLiteral(" Or add its folder under Settings → ")
                                          + QStringLiteral("Toolchain → Extra PATH entries, then restart ")
                                          + QStringLiteral("the shell."),
                                  TerminalLine::Kind::note });
            }
        }
        add(TerminalLine{ shellOutputLineID(), redacting ? redact(trimmed) : trimmed, kind });
    }
    return true;
}

// The lines made, oldest first.
void shellFinishMaking(ShellLineMaking &making)
{
    std::reverse(making.newestFirst.begin(), making.newestFirst.end());
    std::reverse(making.sizes.begin(), making.sizes.end());
}

bool isShellTrimmable(QChar c)
{
    const char16_t u = c.unicode();
    // The only ASCII space separator is the space itself.
    if (u < 0x80)
        return u == 0x20 || (u >= 0x09 && u <= 0x0D);
    if (u == 0x85)
        return true;
    const auto cat = c.category();
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

QString shellTrimmed(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isShellTrimmable(text[b]))
        ++b;
    while (e > b && isShellTrimmable(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

const std::vector<QRegularExpression> &shellAnsiPatterns()
{
    static const std::vector<QRegularExpression> patterns{
        QRegularExpression(QStringLiteral("\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)")),
        QRegularExpression(QStringLiteral("\\x1B\\[[0-9;?]*[A-Za-z]")),
        QRegularExpression(QStringLiteral("\\x1B[()][0-9A-B]")),
    };
    return patterns;
}

const QString kShellGuardRefusal =
        QStringLiteral("Wait for goal acceptance or checkpoint restore to finish before using the shell.");
const QString kShellUnavailable = QStringLiteral("Refused: the shell is unavailable. Restart it and retry.");

bool shellJobOwned(const OwnedJob &job, const StartTimeResolver &startTimeOf)
{
    return ProcessTree::isOwned(job, startTimeOf);
}

bool shellWaitWhileOwned(const OwnedJob &job, const StartTimeResolver &startTimeOf, std::chrono::milliseconds step,
                         std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (shellJobOwned(job, startTimeOf) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(step);
    return shellJobOwned(job, startTimeOf);
}

// The programs of the shell's session that no longer sit below it: "( cmd & )"
// or a program that forks and lets its parent exit leaves its work to init,
// still in the project folder. The shell leads the session it was started
// in, and its pid names that session until the last member is gone, so a
// member found now is ours.
void addDetachedSessionMembers(pid_t shell, std::vector<OwnedJob> &jobs, const StartTimeResolver &startTimeOf)
{
    for (const ProcessTable::Entry &entry : ProcessTable::list()) {
        if (entry.session != shell || entry.pid == shell)
            continue;
        if (std::any_of(jobs.begin(), jobs.end(), [&](const OwnedJob &job) { return job.pid == entry.pid; }))
            continue;
        jobs.push_back({ entry.pid, startTimeOf(entry.pid).value_or(0) });
    }
}

// Stops the shell and the tree listed below it; runs on the blocking pool.
ShutdownResult shellReapTerminatingSync(const std::shared_ptr<ChildProcess> &shell,
                                        const ProcessTree::ListingProvider &provider,
                                        const StartTimeResolver &startTimeOf, double termGrace, double killGrace,
                                        const std::shared_ptr<ShellStdinWriter> &input,
                                        std::shared_ptr<ChildProcess> *survivingShell)
{
    const pid_t pid = shell->pid();
    const quint64 shellStart = startTimeOf(pid).value_or(0);
    auto jobs = ProcessTree::liveDescendantJobsSync(pid, provider, startTimeOf);
    addDetachedSessionMembers(pid, jobs, startTimeOf);
    // Only now does the shell see the end of its input: a shell that exits
    // on it would otherwise leave its programs to init before the listing
    // found them, and they would outlive a stop reported as complete.
    if (input)
        input->invalidate();
    for (const OwnedJob &job : jobs)
        ProcessTree::signalIfOwned(job, SIGTERM, startTimeOf);
    shell->signal(SIGTERM);
    const auto pollUntil = [&](double seconds, int stepMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (shell->isRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    };
    pollUntil(termGrace, 50);
    if (shell->isRunning())
        shell->signal(SIGKILL);
    pollUntil(killGrace, 20);
    std::vector<OwnedJob> survivors;
    if (shell->isRunning()) {
        survivors.push_back({ pid, shellStart });
        *survivingShell = shell;
    } else {
        ChildReaper::reapExited(*shell);
    }
    for (const OwnedJob &job : jobs) {
        if (job.startTime == 0 || !shellJobOwned(job, startTimeOf))
            continue;
        ProcessTree::signalIfOwned(job, SIGKILL, startTimeOf);
        if (shellWaitWhileOwned(job, startTimeOf, std::chrono::milliseconds(20), std::chrono::seconds(1)))
            survivors.push_back(job);
    }
    return survivors.empty() ? ShutdownResult::done() : ShutdownResult::failed(std::move(survivors));
}

} // namespace

ProjectTerminalSession::ProjectTerminalSession() : ProjectTerminalSession(ProjectID(), QString()) { }

ProjectTerminalSession::ProjectTerminalSession(ProjectID projectID, QString root)
    : m_projectID(std::move(projectID)),
      m_root(std::move(root)),
      m_framer(std::make_shared<ShellOutputFramer>()),
      m_link(std::make_shared<ShellSessionLink>())
{
    m_link->session = this;
    // Every change of the writer's parts comes with stateChanged; only a
    // change of the answer is announced.
    connect(this, &ProjectTerminalSession::stateChanged, &m_observation, [this] {
        const bool writer = writerActive();
        if (std::exchange(m_announcedWriter, writer) == writer)
            return;
        m_observation.willChange(0);
        m_observation.didChange(0);
    });
}

ProjectTerminalSession::~ProjectTerminalSession()
{
    {
        std::lock_guard lock(m_link->mutex);
        m_link->session = nullptr;
    }
    cancelRedactionReload();
    closeReaderEnds();
    if (m_stdinWriter)
        m_stdinWriter->invalidate();
    // A caller still waiting learns that the stop was never confirmed.
    const auto waiters = std::exchange(m_shutdownWaiters, {});
    for (const auto &promise : waiters) {
        promise->addResult(ShutdownResult::failed(m_shutdownSurvivors));
        promise->finish();
    }
}

pid_t ProjectTerminalSession::shellPID() const
{
    return m_process ? m_process->pid() : 0;
}

void ProjectTerminalSession::setToolchainUserDirs(const QStringList &dirs)
{
    m_toolchainUserDirs = dirs;
}

bool ProjectTerminalSession::isRunning() const
{
    return m_process && m_process->isRunning();
}

bool ProjectTerminalSession::hasActiveWriter() const
{
    m_observation.access(0);
    return writerActive();
}

bool ProjectTerminalSession::writerActive() const
{
    return m_forcedWriter || shellRunning() || m_isStopping || !m_shutdownSurvivors.empty();
}

void ProjectTerminalSession::setHasActiveWriter(bool active)
{
    if (std::exchange(m_forcedWriter, active) != active)
        Q_EMIT stateChanged();
}

std::optional<ProjectTerminalSession::SecretPairs> ProjectTerminalSession::providedSecrets() const
{
    if (!redactionSecretsProvider)
        return SecretPairs();
    return redactionSecretsProvider();
}

void ProjectTerminalSession::clear()
{
    m_lines.clear();
    m_lineBytes.clear();
    m_retainedBytes = 0;
    m_redactionWaitNoteID.reset();
    Q_EMIT linesChanged();
}

// --- Starting and sending -----------------------------------------------------

QStringList ProjectTerminalSession::discoveredExtras(const QString &home, const QString &workspaceRoot,
                                                     const QStringList &userDirs)
{
    QStringList extras;
    for (const QString &dir : userDirs)
        if (QFileInfo::exists(dir))
            extras.append(dir);
    for (const ToolchainDir &dir : ToolchainDiscovery::projectBinDirs(workspaceRoot))
        if (dir.exists)
            extras.append(dir.dir);
    for (const ToolchainDir &dir : ToolchainDiscovery::nvmBinDirs(home))
        extras.append(dir.dir);
    for (const ToolchainDir &dir : ToolchainDiscovery::candidateDirs(home))
        if (dir.exists)
            extras.append(dir.dir);
    return extras;
}

QString ProjectTerminalSession::assembledPATH(const QMap<QString, QString> &environment, const QStringList &extraDirs,
                                              const QString &home)
{
    QStringList result;
    const auto add = [&](QString dir) {
        if (dir.startsWith(QLatin1Char('~')))
            dir = home + dir.mid(1);
        if (ToolchainDiscovery::fitsInPATH(dir) && !result.contains(dir))
            result.append(dir);
    };
    for (const QString &dir : environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        add(dir);
    for (const QString &dir : extraDirs)
        add(dir);
    for (const char *fixed : { "/.local/bin" })
        add(home + QLatin1String(fixed));
    for (const char *fixed : { "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin" })
        add(QLatin1String(fixed));
    return result.join(QLatin1Char(':'));
}

void ProjectTerminalSession::start()
{
    if (m_closed)
        return;
    if (operationAllowed && !operationAllowed()) {
        m_wantStartWhenAllowed = true;
        return;
    }
    m_wantStartWhenAllowed = false;
    if (m_isStopping || !m_shutdownSurvivors.empty() || isRunning())
        return;
    if (redactionSecretsProvider && !redactionSecretsProvider()) {
        m_wantStartAfterRedaction = true;
        scheduleRedactionReload();
        return;
    }
    m_wantStartAfterRedaction = false;
    // What the last shell delivered is shown in full before the new one's.
    completeDeliveryNow();
    m_discardTerminalOutput = false;
    closeReaderEnds();
    if (m_stdinWriter) {
        m_stdinWriter->invalidate();
        m_stdinWriter.reset();
    }
    if (m_process)
        reapAlreadyExited(std::exchange(m_process, nullptr));
    dropExitWatch();
    const int generation = ++m_generation;
    m_framer = std::make_shared<ShellOutputFramer>();
    refreshRedactionSnapshot();

    QMap<QString, QString> environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        environment.insert(key, system.value(key));
    QStringList extras;
    if (const auto muse = RuntimeService::resolveExecutable(); muse && !muse->isEmpty())
        extras.append(QFileInfo(*muse).path());
    extras += discoveredExtras(RuntimeService::effectiveHome(), m_root, m_toolchainUserDirs);
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PATH"), assembledPATH(environment, extras, shellAccountHome()));

    SpawnOptions options;
    options.executable = shellPath;
    options.arguments = { QStringLiteral("-l") };
    options.environment = environment;
    options.workingDirectory = m_root;
    // Without a terminal of its own: a program asking for a password or a
    // host key (git, ssh, sudo) would otherwise find the terminal Corvel was
    // started from, print its question there and stop for good waiting to
    // read it, while the panel shows nothing. With none it fails at once and
    // says why.
    options.grouping = ProcessGrouping::NewSession;
    // Nor a terminal to close when Corvel ends: a crash or a SIGKILL would
    // leave the shell and whatever it runs (a dev server, a watcher) going
    // for good, no longer shown anywhere. They are hung up instead.
    options.hangUpWithParent = true;
    options.stdinMode = StreamMode::Pipe;
    options.stdoutMode = StreamMode::Pipe;
    options.stderrMode = StreamMode::Pipe;
    std::shared_ptr<ChildProcess> process;
    try {
        // The spawn's own failure for a gone folder would name the shell
        // program as the missing file.
        if (!folderPresent(m_root))
            throw ProjectFolderMissing(m_root);
        process = ChildProcess::spawn(options);
    } catch (const std::exception &error) {
        // The panel asks again each time it is shown: the same reason as the
        // line above it would only pile up copies of that line.
        const QString failure = QStringLiteral("Shell failed to start: ") + VudavUserMessage::describe(error);
        appendNoteUnlessLast(failure);
        Q_EMIT stateChanged();
        return;
    }
    m_process = process;
    m_stdinWriter = std::make_unique<ShellStdinWriter>(process->takeStdin());
    // Reading its commands from a pipe, the shell is not interactive: SIGINT
    // would end it, and a loop typed at its prompt runs in the shell itself,
    // so interrupting only the programs below it leaves the loop going. This
    // trap, read before anything typed, makes SIGINT leave every loop the
    // shell is in and go on to the next line, as Ctrl+C at a terminal's
    // prompt does; the programs it starts get SIGINT's usual effect back.
    m_stdinWriter->enqueue(QByteArrayLiteral("trap 'break 1000 2>/dev/null' INT\n"));
    const auto link = m_link;
    const auto framer = m_framer;
    const auto readerFor = [&](UniqueFd fd, TerminalLineKind kind) {
        return ShellPipeReader::start(
                std::move(fd), kind, framer,
                [link, kind, generation] {
                    link->post([kind, generation](ProjectTerminalSession *s) { s->handleEOF(kind, generation); });
                },
                [link, framer, generation] {
                    link->post([framer, generation](ProjectTerminalSession *s) { s->deliverFramed(framer, generation); });
                });
    };
    m_stdoutReader = readerFor(process->takeStdout(), TerminalLineKind::output);
    m_stderrReader = readerFor(process->takeStderr(), TerminalLineKind::error);
    // The pidfd turns readable when the shell ends: the termination handler.
    if (process->pidfd() >= 0) {
        auto *notifier = new QSocketNotifier(process->pidfd(), QSocketNotifier::Read);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, generation] {
            notifier->setEnabled(false);
            shellEnded(generation);
        });
        m_exitWatch.reset(notifier);
    }
    ignoreSIGPIPE();
    append(TerminalLine{ QUuid::createUuid(), QStringLiteral("Shell started in ") + m_root, TerminalLine::Kind::note });
    Q_EMIT stateChanged();
}

bool ProjectTerminalSession::send(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    if (redactionSecretsProvider && !redactionSecretsProvider()) {
        // The values in memory go after a secret is saved and after idle
        // minutes, and reading them again takes a moment: the Enter that
        // came meanwhile must not be lost.
        m_sendAfterRedaction = trimmed;
        scheduleRedactionReload();
        if (!m_reloadSleeps)
            m_sendAfterRedaction.reset();
        return false;
    }
    const auto refuse = [this](const QString &message) {
        append(TerminalLine{ QUuid::createUuid(), message, TerminalLine::Kind::error });
        return false;
    };
    if (operationAllowed && !operationAllowed())
        return refuse(kShellGuardRefusal);
    QString toWrite = trimmed;
    if (secretSubstituter) {
        const auto substitution = secretSubstituter(trimmed);
        if (substitution.unsafeHeredoc && substitution.holdsHeredoc)
            return refuse(QStringLiteral("Refused: this here-document cannot safely substitute the secret. Choose a "
                                         "simple, unique delimiter or pass the secret through the environment."));
        if (substitution.unsafeHeredoc)
            return refuse(QStringLiteral("Refused: where it stands in this command, the secret could be read by the "
                                         "shell as code. Pass the secret through the environment instead."));
        if (!substitution.missing.isEmpty()) {
            QStringList refs;
            for (const QString &name : substitution.missing)
                refs.append(SecretReference::reference(name));
            return refuse(QStringLiteral("Refused: unknown secret ") + refs.join(QStringLiteral(", "))
                          + QStringLiteral(" — store it in Settings first."));
        }
        toWrite = substitution.text;
        // The shell reads its input a line at a time and, after a line it
        // cannot parse, goes on with the next one: a typo before a value
        // that spans lines, or before a here-document, would run the value's
        // lines as commands. eval parses the whole command before any of it
        // runs, in this same shell, so what the command sets still stays.
        if (!substitution.resolved.isEmpty())
            toWrite = QStringLiteral("eval ") + SecretReference::shellArmor(substitution.text);
    }
    if (!isRunning()) {
        if (m_isStopping || !m_shutdownSurvivors.empty())
            return refuse(QStringLiteral("The previous shell is still stopping. Wait for it to close, then send again."));
        start();
        if (!isRunning())
            return false;
        append(TerminalLine{ QUuid::createUuid(), QStringLiteral("Shell restarted."), TerminalLine::Kind::note });
    }
    const QString echo = outputRedactor ? outputRedactor(trimmed) : trimmed;
    refreshRedactionSnapshot();
    const QByteArray bytes = (toWrite + QLatin1Char('\n')).toUtf8();
    if (!m_stdinWriter)
        return refuse(kShellUnavailable);
    switch (m_stdinWriter->enqueue(bytes)) {
    case ShellStdinWriter::EnqueueResult::accepted:
        append(TerminalLine{ QUuid::createUuid(), QStringLiteral("$ ") + echo, TerminalLine::Kind::command });
        return true;
    case ShellStdinWriter::EnqueueResult::overLimit:
        return refuse(QStringLiteral("Refused: the shell is busy (over 1 MiB of input still queued) — wait for it to "
                                     "catch up, then Stop or Restart first."));
    case ShellStdinWriter::EnqueueResult::unavailable:
        break;
    }
    return refuse(kShellUnavailable);
}

void ProjectTerminalSession::closeReaderEnds()
{
    for (auto *reader : { &m_stdoutReader, &m_stderrReader })
        if (*reader) {
            (*reader)->remove();
            reader->reset();
        }
}

void ProjectTerminalSession::dropExitWatch()
{
    // The watch may be the very notifier whose signal is being handled, so
    // it goes later; it is disabled now, because the pidfd it watches is
    // closed on another thread once the exited shell is collected.
    if (m_exitWatch) {
        if (auto *notifier = qobject_cast<QSocketNotifier *>(m_exitWatch.get()))
            notifier->setEnabled(false);
        m_exitWatch.release()->deleteLater();
    }
}

bool ProjectTerminalSession::hasInstalledReaders() const
{
    return (m_stdoutReader && m_stdoutReader->installed) || (m_stderrReader && m_stderrReader->installed);
}

// --- Framing on the main thread -------------------------------------------------

std::optional<QString> ProjectTerminalSession::notFoundCommand(const QString &line)
{
    const QString lower = line.toLower();
    static const QString words = QStringLiteral("command not found");
    if (!lower.contains(words))
        return std::nullopt;
    const QString zshForm = words + QLatin1Char(':');
    if (const qsizetype at = lower.indexOf(zshForm); at >= 0) {
        QString rest = line.mid(at + zshForm.size());
        const QStringList fields = rest.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.isEmpty())
            return std::nullopt;
        return fields.first();
    }
    QStringList fields;
    for (const QString &field : line.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        qsizetype b = 0, e = field.size();
        while (b < e && (field[b] == QLatin1Char(' ') || field[b] == QLatin1Char('\t')))
            ++b;
        while (e > b && (field[e - 1] == QLatin1Char(' ') || field[e - 1] == QLatin1Char('\t')))
            --e;
        fields.append(field.mid(b, e - b));
    }
    if (fields.size() < 3 || fields.last().toLower() != words)
        return std::nullopt;
    const QString candidate = fields[fields.size() - 2];
    if (candidate.isEmpty() || candidate.contains(QLatin1Char(' ')) || candidate == fields.first())
        return std::nullopt;
    return candidate;
}

void ProjectTerminalSession::deliverFramed(const std::shared_ptr<ShellOutputFramer> &framer, int generation)
{
    if (generation != m_generation)
        return;
    // The batch before is still being made into lines: this one is taken
    // once that is shown. Until then the framer keeps queueing (within its
    // bound) and asks no more.
    if (m_delivery) {
        m_deliveryRequested = true;
        return;
    }
    beginDelivery(framer);
}

void ProjectTerminalSession::beginDelivery(const std::shared_ptr<ShellOutputFramer> &framer)
{
    m_deliveryRequested = false;
    if (framer->outputOverflowed()) {
        m_discardTerminalOutput = true;
        append(TerminalLine{ QUuid::createUuid(),
                             QStringLiteral("Terminal output exceeded the 16 MiB safety buffer. The shell was stopped; "
                                            "output was not shown."),
                             TerminalLine::Kind::error });
        terminate();
        return;
    }
    refreshRedactionSnapshot();
    ShellOutputBatch batch = framer->takeDelivery();
    if (batch.isEmpty() || m_discardTerminalOutput || (redactionSecretsProvider && !redactionSecretsProvider())) {
        // Dropped, held or nothing to make: no lines are made here.
        appendFramedBatch(batch);
        framer->recycle(std::move(batch));
        return;
    }
    flushHeldOutput();
    m_delivery = std::make_unique<ShellDeliveryWork>(framer, std::move(batch));
    ++m_deliverySerial;
    if (!continueDelivery(std::chrono::steady_clock::now() + deliveryTurnBudget))
        QMetaObject::invokeMethod(this, [this, serial = m_deliverySerial] { resumeDelivery(serial); },
                                  Qt::QueuedConnection);
}

void ProjectTerminalSession::resumeDelivery(quint64 serial)
{
    if (!m_delivery || serial != m_deliverySerial)
        return;
    if (!continueDelivery(std::chrono::steady_clock::now() + deliveryTurnBudget)) {
        QMetaObject::invokeMethod(this, [this, serial] { resumeDelivery(serial); }, Qt::QueuedConnection);
        return;
    }
    runAfterDelivery();
}

bool ProjectTerminalSession::continueDelivery(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    ShellDeliveryWork &work = *m_delivery;
    // Made again each turn, so values that changed meanwhile are hidden
    // from the lines still to come.
    const std::function<QString(const QString &)> redact =
            outputBatchRedactor ? outputBatchRedactor() : outputRedactor;
    if (!shellMakeShownLines(work.batch, work.making, redact, redactedAsShown(work.batch), deadline))
        return false;
    const std::unique_ptr<ShellDeliveryWork> done = std::exchange(m_delivery, {});
    shellFinishMaking(done->making);
    appendSized(std::move(done->making.newestFirst), done->making.sizes);
    done->framer->recycle(std::move(done->batch));
    return true;
}

void ProjectTerminalSession::completeDeliveryNow()
{
    if (m_delivery)
        continueDelivery(std::nullopt);
    m_afterDelivery.clear();
    m_deliveryRequested = false;
}

void ProjectTerminalSession::runAfterDelivery()
{
    // A step may start a delivery that takes more turns; the steps after it
    // wait for that one in turn.
    while (!m_delivery) {
        if (!m_afterDelivery.isEmpty()) {
            const std::function<void()> step = m_afterDelivery.takeFirst();
            step();
        } else if (m_deliveryRequested) {
            beginDelivery(m_framer);
        } else {
            break;
        }
    }
}

void ProjectTerminalSession::deliverThen(int generation, std::function<void()> step)
{
    if (generation != m_generation)
        return;
    if (m_delivery) {
        m_afterDelivery.append([this, generation, step = std::move(step)]() mutable {
            deliverThen(generation, std::move(step));
        });
        return;
    }
    beginDelivery(m_framer);
    if (generation != m_generation)
        return;
    // The step goes ahead of those that waited behind it: this may itself be
    // the first of them, taken from the front.
    if (m_delivery) {
        m_afterDelivery.prepend([this, generation, step = std::move(step)] {
            if (generation == m_generation)
                step();
        });
        return;
    }
    step();
}

void ProjectTerminalSession::handleEOF(TerminalLineKind kind, int generation)
{
    // Every complete line already framed is shown before the stream's end.
    deliverThen(generation, [this, kind, generation] { endStream(kind, generation); });
}

void ProjectTerminalSession::endStream(TerminalLineKind kind, int generation)
{
    flushRemainder(kind);
    if (!m_process || m_process->isRunning())
        return;
    const TerminalLineKind other = kind == TerminalLineKind::output ? TerminalLineKind::error : TerminalLineKind::output;
    if (const auto &reader = other == TerminalLineKind::output ? m_stdoutReader : m_stderrReader;
        reader && reader->installed) {
        // The other stream's last lines may still sit in its pipe: its
        // reader frames them and only then is the shell's end shown.
        reader->drainThenStop([link = m_link, other, generation] {
            link->post([other, generation](ProjectTerminalSession *s) {
                s->deliverThen(generation, [s, other, generation] { s->finishExit(other, generation); });
            });
        });
        return;
    }
    // Its reader ended: what it framed last is delivered first.
    deliverThen(generation, [this, other, generation] { finishExit(other, generation); });
}

void ProjectTerminalSession::finishExit(TerminalLineKind other, int generation)
{
    if (generation != m_generation || !m_process)
        return;
    auto exited = std::exchange(m_process, nullptr);
    dropExitWatch();
    if (m_stdinWriter) {
        m_stdinWriter->invalidate();
        m_stdinWriter.reset();
    }
    flushRemainder(other);
    closeReaderEnds();
    reapAlreadyExited(std::move(exited));
    append(TerminalLine{ QUuid::createUuid(), QStringLiteral("Shell exited."), TerminalLine::Kind::note });
    Q_EMIT stateChanged();
}

void ProjectTerminalSession::shellEnded(int generation)
{
    if (generation != m_generation || !m_process)
        return;
    Q_EMIT stateChanged();
    if (!hasInstalledReaders())
        handleEOF(TerminalLineKind::output, generation);
}

// --- Output ---------------------------------------------------------------------

void ProjectTerminalSession::append(const TerminalLine &line)
{
    // Output that came before this line (a command's echo, a note) is shown
    // before it, even when its batch is still being made; what waited for
    // that batch runs on the next turn.
    if (m_delivery) {
        continueDelivery(std::nullopt);
        QMetaObject::invokeMethod(
                this, [this] {
                    if (!m_delivery)
                        runAfterDelivery();
                },
                Qt::QueuedConnection);
    }
    m_lines.append(line);
    m_lineBytes.append(shellUtf8Length(line.text));
    m_retainedBytes += m_lineBytes.last();
    evictExcess();
    Q_EMIT linesChanged();
}

void ProjectTerminalSession::append(const QList<TerminalLine> &batch)
{
    QList<qint64> sizes;
    sizes.reserve(batch.size());
    for (const TerminalLine &line : batch)
        sizes.append(shellUtf8Length(line.text));
    appendSized(batch, sizes);
}

void ProjectTerminalSession::appendSized(QList<TerminalLine> batch, const QList<qint64> &sizes)
{
    if (batch.isEmpty())
        return;
    m_lines.append(std::move(batch));
    m_lineBytes.append(sizes);
    for (const qint64 size : sizes)
        m_retainedBytes += size;
    evictExcess();
    Q_EMIT linesChanged();
}

void ProjectTerminalSession::note(const QString &text)
{
    append(TerminalLine{ QUuid::createUuid(), text, TerminalLine::Kind::note });
}

QUuid ProjectTerminalSession::appendNoteUnlessLast(const QString &text)
{
    if (!m_lines.isEmpty() && m_lines.last().kind == TerminalLine::Kind::note && m_lines.last().text == text)
        return m_lines.last().id;
    const TerminalLine line{ QUuid::createUuid(), text, TerminalLine::Kind::note };
    append(line);
    return line.id;
}

void ProjectTerminalSession::evictExcess()
{
    if (m_lines.size() < 2)
        return;
    qsizetype drop = 0;
    qint64 bytes = m_retainedBytes;
    while (m_lines.size() - drop >= 2 && (m_lines.size() - drop > lineCap || bytes > retainedByteCap)) {
        bytes -= m_lineBytes[drop];
        ++drop;
    }
    if (drop > 0) {
        m_lines.remove(0, drop);
        m_lineBytes.remove(0, drop);
    }
    m_retainedBytes = bytes;
}

QString ProjectTerminalSession::strippedOutputText(const QString &text)
{
    QString stripped = text;
    if (stripped.contains(QChar(0x1B)))
        for (const QRegularExpression &pattern : shellAnsiPatterns())
            stripped.remove(pattern);
    return shellTrimmed(stripped);
}

namespace {

// Framed lines handed over as a list (end-of-stream remainders, tests): the
// same reading as a framer's batch.
struct ShellItemListSource
{
    const QList<ProjectTerminalSession::Item> &items;

    qsizetype size() const { return items.size(); }
    TerminalLineKind kind(qsizetype i) const { return items[i].first; }
    const QString &text(qsizetype i) const { return items[i].second; }
    qint64 utf8Size(qsizetype i) const { return shellUtf8Length(items[i].second); }
};

} // namespace

bool ProjectTerminalSession::redactedAsShown(const ShellOutputBatch &batch) const
{
    // The redaction hooks hide the values the provider returns.
    if (!redactionSecretsProvider || !batch.redactedWith())
        return false;
    const auto pairs = redactionSecretsProvider();
    return pairs && *pairs == *batch.redactedWith();
}

void ProjectTerminalSession::appendEmittable(const QList<Item> &items)
{
    appendEmittableFrom(ShellItemListSource{ items });
}

void ProjectTerminalSession::appendFramedBatch(const ShellOutputBatch &batch)
{
    appendEmittableFrom(batch);
}

template<typename Source>
void ProjectTerminalSession::appendEmittableFrom(const Source &source)
{
    if (m_discardTerminalOutput)
        return;
    if (redactionSecretsProvider && !redactionSecretsProvider()) {
        holdOutput(source);
        return;
    }
    flushHeldOutput();
    const std::function<QString(const QString &)> redact =
            outputBatchRedactor ? outputBatchRedactor() : outputRedactor;
    ShellLineMaking making(source.size());
    shellMakeShownLines(source, making, redact, redactedAsShown(source), std::nullopt);
    shellFinishMaking(making);
    appendSized(std::move(making.newestFirst), making.sizes);
}

template<typename Source>
void ProjectTerminalSession::holdOutput(const Source &source)
{
    for (qsizetype i = 0; i < source.size(); ++i)
        m_heldOutputBytes += source.utf8Size(i);
    if (m_heldOutputBytes <= heldByteCap) {
        for (qsizetype i = 0; i < source.size(); ++i)
            m_heldOutput.append({ source.kind(i), source.text(i) });
        scheduleRedactionReload();
        return;
    }
    m_discardTerminalOutput = true;
    m_heldOutput.clear();
    m_heldOutputBytes = 0;
    append(TerminalLine{ QUuid::createUuid(),
                         QStringLiteral("Terminal output exceeded the safety buffer while keyring access was unavailable. "
                                        "The shell was stopped; output was not shown."),
                         TerminalLine::Kind::error });
    terminate();
}

void ProjectTerminalSession::flushHeldOutput()
{
    if (m_heldOutput.isEmpty() || !redactionSecretsProvider)
        return;
    const auto pairs = redactionSecretsProvider();
    if (!pairs)
        return;
    QStringList texts;
    for (const auto &item : std::as_const(m_heldOutput))
        texts.append(item.second);
    m_heldOutput.clear();
    m_heldOutputBytes = 0;
    append(TerminalLine{ QUuid::createUuid(), SecretReference::redacted(texts.join(QLatin1Char('\n')), *pairs),
                         TerminalLine::Kind::output });
}

void ProjectTerminalSession::flushRemainder(TerminalLineKind kind)
{
    const QByteArray rest = m_framer->takeRemainder(kind);
    if (rest.isEmpty())
        return;
    QList<Item> items;
    for (const QString &field : QString::fromUtf8(rest).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        items.append({ kind, field });
    appendEmittable(items);
}

void ProjectTerminalSession::refreshRedactionSnapshot()
{
    if (!redactionSecretsProvider) {
        m_framer->setRedactSnapshot({});
        return;
    }
    if (const auto pairs = redactionSecretsProvider())
        m_framer->setRedactSnapshot(*pairs);
    else
        scheduleRedactionReload();
}

void ProjectTerminalSession::scheduleRedactionReload()
{
    if (m_redactionAccessDenied || m_reloadSleeps || !redactionSnapshotLoader)
        return;
    m_redactionWaitNoteID = appendNoteUnlessLast(waitingNote);
    m_reloadSleeps = std::make_shared<ModelClockSleeps>(*redactionRetryClock);
    auto task = runRedactionReload(m_reloadSleeps);
    // The task holds only a guarded pointer to the session; closing its
    // sleeps ends it quietly, even in the middle of a pause.
    QCoro::connect(std::move(task), this, [] { });
    Q_EMIT stateChanged();
}

QCoro::Task<void> ProjectTerminalSession::runRedactionReload(std::shared_ptr<ModelClockSleeps> run)
{
    QPointer<ProjectTerminalSession> self(this);
    const auto loader = redactionSnapshotLoader;
    const auto delays = redactionRetryDelays;
    const std::size_t attempts = delays.size() + 1;
    for (std::size_t attempt = 0; attempt < attempts && !run->isClosed(); ++attempt) {
        auto loading = loader();
        const bool loaded = co_await std::move(loading);
        if (run->isClosed() || !self)
            co_return;
        if (loaded && self->redactionSecretsProvider && self->redactionSecretsProvider()) {
            self->m_redactionAccessDenied = false;
            self->m_reloadSleeps.reset();
            self->refreshRedactionSnapshot();
            if (!self->m_reloadSleeps) {
                self->resolveRedactionWaitNotice(restoredNote);
                self->flushHeldOutput();
                if (self->m_wantStartAfterRedaction)
                    self->start();
                // Only what the field still shows runs: a line changed
                // since is the person's to send.
                if (const auto deferred = std::exchange(self->m_sendAfterRedaction, std::nullopt);
                    deferred && self->m_typedCommand.trimmed() == *deferred && self->send(*deferred)) {
                    self->m_typedCommand.clear();
                    Q_EMIT self->typedCommandCleared();
                }
            }
            Q_EMIT self->stateChanged();
            co_return;
        }
        if (attempt + 1 < attempts) {
            const bool elapsed =
                    co_await run->sleep(std::chrono::duration<double>(delays[attempt]).count());
            if (!elapsed || !self)
                co_return;
        }
    }
    if (run->isClosed() || !self)
        co_return;
    self->m_redactionAccessDenied = true;
    self->m_reloadSleeps.reset();
    self->m_sendAfterRedaction.reset();
    if (!self->resolveRedactionWaitNotice(unavailableNote))
        self->note(unavailableNote);
    Q_EMIT self->stateChanged();
}

void ProjectTerminalSession::cancelRedactionReload()
{
    // Closing resumes a reload that waits out a pause, here and now, and it
    // ends: its frame and its clock's timer go with it instead of waiting
    // for a time that may never come.
    if (const auto run = std::exchange(m_reloadSleeps, {}))
        run->close();
}

bool ProjectTerminalSession::resolveRedactionWaitNotice(const QString &text)
{
    const auto id = std::exchange(m_redactionWaitNoteID, std::nullopt);
    if (!id)
        return false;
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        if (TerminalLine &line = m_lines[i]; line.id == *id) {
            const qint64 size = shellUtf8Length(text);
            m_retainedBytes += size - m_lineBytes[i];
            m_lineBytes[i] = size;
            line.text = text;
            evictExcess();
            Q_EMIT linesChanged();
            return true;
        }
    return false;
}

void ProjectTerminalSession::retryRedactionAccess()
{
    if (!m_redactionAccessDenied)
        return;
    m_redactionAccessDenied = false;
    scheduleRedactionReload();
    Q_EMIT stateChanged();
}

// --- Stop -----------------------------------------------------------------------

StartTimeResolver ProjectTerminalSession::startTimeResolver() const
{
    if (processStartTimeProvider)
        return processStartTimeProvider;
    return [](pid_t pid) { return ProcessTree::processStartTime(pid); };
}

void ProjectTerminalSession::setStopping(bool stopping)
{
    if (std::exchange(m_isStopping, stopping) != stopping)
        Q_EMIT stateChanged();
}

void ProjectTerminalSession::reapAlreadyExited(std::shared_ptr<ChildProcess> process)
{
    if (!process)
        return;
    runBlockingTask([process = std::move(process)] { ChildReaper::reapExited(*process); });
}

QCoro::Task<void> ProjectTerminalSession::interrupt()
{
    if (!isRunning())
        co_return;
    QPointer<ProjectTerminalSession> self(this);
    const auto process = m_process;
    const int generation = m_generation;
    const auto resolver = startTimeResolver();
    auto listing = ProcessTree::liveDescendantJobs(process->pid(), processListProvider, resolver);
    const std::vector<OwnedJob> jobs = co_await listing;
    if (!self || self->m_generation != generation || self->m_process != process)
        co_return;
    if (jobs.empty()) {
        self->note(QStringLiteral("No foreground program to stop — the shell is idle."));
        co_return;
    }
    // The shell first, so that the loop it may be running has ended by the
    // time the program it waits for does, and starts no other.
    process->signal(SIGINT);
    for (const OwnedJob &job : jobs)
        ProcessTree::signalIfOwned(job, SIGINT, resolver);
    QTimer::singleShot(std::chrono::milliseconds(qint64(interruptEscalationSeconds * 1000)), this,
                       [this, generation, jobs, resolver] {
                           if (m_generation != generation)
                               return;
                           for (const OwnedJob &job : jobs)
                               ProcessTree::signalIfOwned(job, SIGKILL, resolver);
                       });
}

void ProjectTerminalSession::terminate()
{
    // A batch part made is shown whole, before what the stop flushes.
    completeDeliveryNow();
    const int generation = ++m_generation;
    cancelRedactionReload();
    m_wantStartAfterRedaction = false;
    m_sendAfterRedaction.reset();
    m_wantStartWhenAllowed = false;
    if (!m_discardTerminalOutput && redactionSecretsProvider && !redactionSecretsProvider()
        && (m_process || !m_heldOutput.isEmpty())) {
        m_discardTerminalOutput = true;
        m_heldOutput.clear();
        m_heldOutputBytes = 0;
        note(QStringLiteral("Terminal output was discarded because keyring access was unavailable when the shell stopped."));
    }
    closeReaderEnds();
    appendFramedBatch(m_framer->takeDelivery());
    flushRemainder(TerminalLineKind::output);
    flushRemainder(TerminalLineKind::error);
    // No more input is accepted from here on; with a shell to stop, its
    // pipe is closed by the stop itself once the process tree is known.
    std::shared_ptr<ShellStdinWriter> input(std::move(m_stdinWriter));
    if (input && !m_process)
        input->invalidate();
    if (m_process) {
        auto process = std::exchange(m_process, nullptr);
        dropExitWatch();
        setStopping(true);
        m_shutdownGeneration = generation;
        m_shutdownSurvivors.clear();
        m_survivingShell.reset();
        const auto provider = processListProvider;
        const auto resolver = startTimeResolver();
        const double termGrace = shellTermGraceSeconds, killGrace = shellKillGraceSeconds;
        auto surviving = std::make_shared<std::shared_ptr<ChildProcess>>();
        whenResult(runBlockingTask([process, provider, resolver, termGrace, killGrace, input, surviving] {
                       return shellReapTerminatingSync(process, provider, resolver, termGrace, killGrace, input,
                                                       surviving.get());
                   }),
                   this, [this, generation, surviving](ShutdownResult result) {
                       if (generation == m_shutdownGeneration && *surviving)
                           m_survivingShell = *surviving;
                       finishShutdown(generation, std::move(result));
                   });
    } else if (!m_isStopping && !m_shutdownSurvivors.empty()) {
        retrySurvivors(generation);
    }
    Q_EMIT stateChanged();
}

ShutdownResult ProjectTerminalSession::reapJobsOnlySync(const std::vector<OwnedJob> &jobs,
                                                        const StartTimeResolver &startTimeOf,
                                                        const std::shared_ptr<ChildProcess> &shell)
{
    std::vector<OwnedJob> survivors;
    for (const OwnedJob &job : jobs) {
        if (shell && job.pid == shell->pid()) {
            // Our own child: its pid stays ours until it is collected, and
            // the signal goes through its pidfd.
            shell->signal(SIGKILL);
            if (!shell->waitFor(1000))
                survivors.push_back(job);
            else
                ChildReaper::reapExited(*shell);
            continue;
        }
        if (job.startTime == 0) {
            // Never confirmed ours, so never signalled: it is dropped only
            // once its pid is gone, never adopted under a start time read now.
            if (startTimeOf(job.pid))
                survivors.push_back(job);
            continue;
        }
        if (!shellJobOwned(job, startTimeOf))
            continue;
        ProcessTree::signalIfOwned(job, SIGKILL, startTimeOf);
        if (shellWaitWhileOwned(job, startTimeOf, std::chrono::milliseconds(50), std::chrono::seconds(1)))
            survivors.push_back(job);
    }
    return survivors.empty() ? ShutdownResult::done() : ShutdownResult::failed(std::move(survivors));
}

void ProjectTerminalSession::retrySurvivors(int generation)
{
    setStopping(true);
    m_shutdownGeneration = generation;
    const auto jobs = std::exchange(m_shutdownSurvivors, {});
    const auto shell = std::exchange(m_survivingShell, nullptr);
    const auto resolver = startTimeResolver();
    whenResult(runBlockingTask([jobs, resolver, shell] { return reapJobsOnlySync(jobs, resolver, shell); }), this,
               [this, generation, shell](ShutdownResult result) {
                   if (generation == m_shutdownGeneration && shell && shell->isRunning())
                       m_survivingShell = shell;
                   finishShutdown(generation, std::move(result));
               });
}

void ProjectTerminalSession::finishShutdown(int generation, ShutdownResult result)
{
    if (generation != m_shutdownGeneration)
        return;
    m_shutdownSurvivors = result.survivors;
    if (result.reaped)
        m_survivingShell.reset();
    setStopping(false);
    const auto waiters = std::exchange(m_shutdownWaiters, {});
    for (const auto &promise : waiters) {
        promise->addResult(result);
        promise->finish();
    }
    Q_EMIT stateChanged();
}

QCoro::Task<ShutdownResult> ProjectTerminalSession::waitForShutdown(double timeoutSeconds)
{
    if (!m_isStopping)
        co_return m_shutdownSurvivors.empty() ? ShutdownResult::done() : ShutdownResult::failed(m_shutdownSurvivors);
    const QUuid id = QUuid::createUuid();
    auto promise = std::make_shared<QPromise<ShutdownResult>>();
    promise->start();
    m_shutdownWaiters.insert(id, promise);
    QTimer::singleShot(std::chrono::milliseconds(qint64(timeoutSeconds * 1000)), this, [this, id] {
        if (const auto waiter = m_shutdownWaiters.take(id)) {
            waiter->addResult(ShutdownResult::failed(m_shutdownSurvivors));
            waiter->finish();
        }
    });
    auto future = promise->future();
    const ShutdownResult result = co_await future;
    co_return result;
}

QCoro::Task<ShutdownResult> ProjectTerminalSession::terminateAndWait(double timeoutSeconds)
{
    terminate();
    auto waiting = waitForShutdown(timeoutSeconds);
    co_return co_await std::move(waiting);
}

void ProjectTerminalSession::startIfHeldBack()
{
    if (m_wantStartWhenAllowed)
        start();
}

void ProjectTerminalSession::relocate(const QString &root)
{
    if (root == m_root)
        return;
    m_root = root;
    Q_EMIT rootChanged();
}

void ProjectTerminalSession::close()
{
    m_closed = true;
    terminate();
}

void ProjectTerminalSession::restart()
{
    terminate();
    const int generation = m_generation;
    QPointer<ProjectTerminalSession> self(this);
    auto task = [](QPointer<ProjectTerminalSession> self, int generation) -> QCoro::Task<void> {
        auto waiting = self->waitForShutdown(10);
        const ShutdownResult result = co_await std::move(waiting);
        if (self && result.reaped && self->m_generation == generation)
            self->start();
    };
    QCoro::connect(task(self, generation), this, [] { });
}

} // namespace corvel
