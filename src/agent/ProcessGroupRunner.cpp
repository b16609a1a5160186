#include "agent/ProcessGroupRunner.h"

#include "agent/ProcessLineAssembler.h"
#include "agent/StdinFrameWriter.h"
#include "core/process/BlockingPool.h"
#include "core/process/ChildProcess.h"

#include "core/process/BlockingPool.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <future>
#include <thread>

namespace corvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point t)
{
    return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// State shared by the supervising thread and the reader and writer threads.
struct RunState
{
    std::mutex lock;
    QByteArray stdout;
    QByteArray stderrTail;
    int readersLeft = 2;
    // Written by a reader when it stops, so the supervisor need not wait out its pass.
    UniqueFd wake;
    bool stopReaders = false;
    qint64 stdoutCap = 0;
    qint64 stderrTailCap = 0;
    ProcessGroupRunner::ChunkCallback onChunk;

    bool shouldStop()
    {
        std::lock_guard g(lock);
        return stopReaders;
    }
};

void readPipe(RunState &state, UniqueFd fd, bool isStdout, int pollMs)
{
    static constexpr size_t kRead = 65536;
    QByteArray buffer(kRead, Qt::Uninitialized);
    while (!state.shouldStop()) {
        pollfd p{ fd.get(), POLLIN, 0 };
        const int r = ::poll(&p, 1, pollMs);
        if (r == 0 || (r < 0 && errno == EINTR))
            continue;
        if (r < 0)
            break;
        ssize_t n;
        do {
            n = ::read(fd.get(), buffer.data(), kRead);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            break;
        const QByteArray chunk(buffer.constData(), qsizetype(n));
        if (state.onChunk)
            state.onChunk(chunk, isStdout);
        std::lock_guard g(state.lock);
        if (isStdout) {
            const qint64 room = state.stdoutCap - state.stdout.size();
            if (room > 0)
                state.stdout.append(chunk.constData(), qsizetype(std::min<qint64>(room, n)));
        } else {
            state.stderrTail.append(chunk);
            if (state.stderrTail.size() > state.stderrTailCap)
                state.stderrTail = state.stderrTail.right(qsizetype(state.stderrTailCap));
        }
    }
    fd.reset();
    std::lock_guard g(state.lock);
    --state.readersLeft;
    const quint64 one = 1;
    [[maybe_unused]] auto n = ::write(state.wake.get(), &one, sizeof one);
}

void writeInput(RunState &state, UniqueFd fd, QByteArray bytes, int pollMs)
{
    // A child that closes its input early must fail this write, not end the application.
    ignoreSIGPIPE();
    // Non-blocking, so a child that never reads cannot hold this thread past the run.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    qsizetype written = 0;
    while (written < bytes.size() && !state.shouldStop()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{ fd.get(), POLLOUT, 0 };
            ::poll(&p, 1, pollMs);
            continue;
        }
        break;
    }
}

QString spawnFailureText(const PosixError &e)
{
    // Pipe failures keep their "pipe: " prefix; a failed start reads as the
    // system's own text for its error.
    if (e.description().startsWith(QLatin1String("pipe")))
        return e.description();
    return QString::fromLocal8Bit(std::strerror(e.code()));
}

} // namespace

ProcessGroupRunner::Output ProcessGroupRunner::runSync(const Options &options)
{
    SpawnOptions spawn;
    spawn.executable = options.executable;
    spawn.arguments = options.arguments;
    spawn.environment = options.environment;
    spawn.workingDirectory = options.workingDirectory.value_or(QString());
    // The group it leads is stopped as a whole. It leads a session too, so
    // with Corvel started from a terminal a CLI asking a question there
    // (most read /dev/tty when their input is not one) fails rather than
    // stop until the time-out waiting for an answer nobody can give.
    spawn.grouping = ProcessGrouping::NewSession;
    spawn.stdinMode = options.stdin ? StreamMode::Pipe : StreamMode::Null;
    spawn.stdoutMode = StreamMode::Pipe;
    spawn.stderrMode = StreamMode::Pipe;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(spawn);
    } catch (const PosixError &e) {
        throw Failure::spawn(spawnFailureText(e));
    }

    const Timings &t = options.timings;
    auto state = std::make_shared<RunState>();
    state->stdoutCap = std::max<qint64>(options.stdoutCap, 0);
    state->stderrTailCap = std::max<qint64>(options.stderrTailCap, 0);
    state->onChunk = options.onChunk;
    state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));

    std::thread outReader(readPipe, std::ref(*state), child->takeStdout(), true, t.readerPollMilliseconds);
    std::thread errReader(readPipe, std::ref(*state), child->takeStderr(), false, t.readerPollMilliseconds);
    std::thread writer;
    if (options.stdin)
        writer = std::thread(writeInput, std::ref(*state), child->takeStdin(), *options.stdin, t.readerPollMilliseconds);

    const auto start = SteadyClock::now();
    const double cancelGrace = std::max(options.cancelGraceSeconds, 0.0);
    std::optional<SteadyClock::time_point> cancelledAt, timedOutAt, reapedAt;
    bool cancelled = false;
    bool groupKilled = false;
    auto killGroup = [&] {
        child->signalGroup(SIGKILL);
        groupKilled = true;
        std::lock_guard g(state->lock);
        state->stopReaders = true;
    };
    for (;;) {
        const bool reaped = child->tryReap() == ChildProcess::ReapResult::Reaped;
        bool drained;
        {
            std::lock_guard g(state->lock);
            drained = state->readersLeft == 0 && reaped;
        }
        // A stopped run ends the whole group: a member that ignored SIGTERM
        // and let go of the pipes still gets its SIGKILL when the grace is over.
        const bool stopping = cancelled || timedOutAt;
        if (drained && (!stopping || groupKilled || !child->groupHasMembers()))
            break;
        const auto now = SteadyClock::now();
        if (!cancelled && (options.cancel.isCancelled() || options.stop.stop_requested())) {
            cancelled = true;
            if (cancelGrace > 0) {
                cancelledAt = now;
                child->signalGroup(SIGTERM);
            } else {
                killGroup();
            }
        }
        if (cancelledAt && std::chrono::duration<double>(now - *cancelledAt).count() > cancelGrace)
            killGroup();
        if (!timedOutAt && (options.timeoutSeconds <= 0 || secondsSince(start) > options.timeoutSeconds)) {
            timedOutAt = now;
            child->signalGroup(SIGTERM);
        }
        if (timedOutAt && std::chrono::duration<double>(now - *timedOutAt).count() > t.killAfterTimeoutSeconds)
            killGroup();
        if (reaped && !reapedAt)
            reapedAt = now;
        // A descendant that keeps the output pipes open after the program
        // itself exited is killed with the group, and the readers give up.
        if (reapedAt && std::chrono::duration<double>(now - *reapedAt).count() > t.drainAfterExitSeconds)
            killGroup();
        // A pass lasts at most passMilliseconds; the program's exit or a
        // reader's end starts the next one at once.
        pollfd wakes[2] = { { reaped ? -1 : child->pidfd(), POLLIN, 0 }, { state->wake.get(), POLLIN, 0 } };
        if (::poll(wakes, 2, t.passMilliseconds) > 0 && wakes[1].revents) {
            quint64 count;
            [[maybe_unused]] auto n = ::read(state->wake.get(), &count, sizeof count);
        }
    }
    {
        std::lock_guard g(state->lock);
        state->stopReaders = true;
    }
    outReader.join();
    errReader.join();
    if (writer.joinable())
        writer.join();

    if (cancelled)
        throw Failure::cancelled();
    if (timedOutAt)
        throw Failure::timedOut();
    std::lock_guard g(state->lock);
    return { state->stdout, state->stderrTail, child->terminationStatus().value_or(0) };
}

QFuture<ProcessGroupRunner::Output> ProcessGroupRunner::run(Options options)
{
    return runBlockingTask([options = std::move(options)] { return runSync(options); });
}

QFuture<ProcessGroupRunner::Output> ProcessGroupRunner::runStreaming(Options options,
                                                                      std::function<void(const QString &)> onLine,
                                                                      QObject *context)
{
    // Lines go through the application object, which outlives every run, and
    // the context is looked at only on the main thread: a context checked here
    // could be destroyed between the check and the post, leaving an event
    // addressed to freed memory.
    QPointer<QObject> target = context ? context : QCoreApplication::instance();
    return runBlockingTask([options = std::move(options), onLine = std::move(onLine), target]() mutable {
        ProcessLineAssembler assembler;
        // Feeding and posting happen under one lock so lines reach onLine in
        // the order their chunks were handled, across both streams.
        std::mutex postLock;
        auto post = [&](const QStringList &lines) {
            if (lines.isEmpty())
                return;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [onLine, lines, target] {
                if (!target)
                    return;
                for (const QString &line : lines)
                    onLine(line);
            }, Qt::QueuedConnection);
        };
        options.stderrTailCap = 8192;
        options.onChunk = [&](const QByteArray &chunk, bool isStdout) {
            std::lock_guard g(postLock);
            post(assembler.feed(chunk, isStdout));
        };
        std::exception_ptr failure;
        Output output;
        try {
            output = runSync(options);
        } catch (...) {
            failure = std::current_exception();
        }
        // The marker is released once the last copy of it is gone: after the
        // event carrying it ran, or was dropped with the application.
        struct Marker
        {
            std::promise<void> done;
            ~Marker() { done.set_value(); }
        };
        auto marker = std::make_shared<Marker>();
        auto delivered = marker->done.get_future();
        {
            std::lock_guard g(postLock);
            post(assembler.flush());
            QMetaObject::invokeMethod(QCoreApplication::instance(), [marker] { }, Qt::QueuedConnection);
            marker.reset();
        }
        delivered.wait();
        if (failure)
            std::rethrow_exception(failure);
        return output;
    });
}

} // namespace corvel
