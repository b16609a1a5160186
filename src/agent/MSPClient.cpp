#include "agent/MSPClient.h"

#include "agent/JsonReading.h"
#include "agent/MSPFrame.h"
#include "agent/StdinFrameWriter.h"
#include "core/process/BlockingPool.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/WakePipe.h"
#include "core/util/SerialExecutor.h"
#include "core/util/StandardError.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPromise>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace corvel {

namespace jr = jsonread;

namespace {

// Bytes of the UTF-8 form, counted without writing it: a surrogate pair is
// four bytes, two per half.
qint64 utf8Size(QStringView text)
{
    qint64 n = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    return n;
}

Clock::Duration secondsToDuration(double seconds)
{
    if (!(seconds > 0))
        return Clock::Duration(0);
    // Absurdly long time-outs are capped at about thirty years.
    seconds = std::min(seconds, 1e9);
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

template<typename T>
QFuture<T> failedFuture(std::exception_ptr error)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

using Settlement = std::variant<Json, std::exception_ptr>;

// What a failed request may be turned into instead of its error.
template<typename T>
using Recovered = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;
using Settle = std::function<void(Settlement)>;

// The cause, for callers that do not ask whether the request was sent.
std::exception_ptr withoutNotSent(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MSPRequestNotSent &e) {
        return e.underlying();
    } catch (...) {
        return error;
    }
}

struct Pending
{
    Settle settle;
    Clock::TimerId timer = 0;
};

} // namespace

namespace {

// The way in for threads that are not the client's: the reader, timers and
// the writer's failure reports. Closed when the client goes away.
struct Gate
{
    std::mutex mutex;
    MSPClient::Impl *impl = nullptr;
    // Set while the client holds back events the stream had no room for:
    // the reader then leaves the host's output in the pipe, which fills, so
    // that the host waits instead of outrunning the consumer. Cleared, with
    // a wake of the reader, once they were handed over.
    std::atomic<bool> outputHeld{ false };
    WakePipe outputResumed;
    void holdOutput() { outputHeld = true; }
    void resumeOutput()
    {
        if (outputHeld.exchange(false))
            outputResumed.wake();
    }
    void post(std::function<void(MSPClient::Impl &)> job);
    // For a time-out: runs `job` only after the reader has taken in every
    // byte the host had written when the time-out fell due. A process that
    // was stopped (a laptop asleep, a debugger) wakes with its timers and
    // its reader racing; an answer already waiting in the pipe must not be
    // beaten by the time-out it arrived in time for.
    void postAfterOutput(std::function<void(MSPClient::Impl &)> job);
    // The reader's way in: what it read is handled on its own thread when
    // the client has nothing else to do, so an answer reaches its waiter
    // without first waking the client's thread. Only for the reader, which
    // the client's destructor stops before anything of the client goes.
    void deliver(std::function<void(MSPClient::Impl &)> job);

    // Jobs waiting for the reader's next look at the pipe; the reader
    // listens for them from its start until it ends.
    std::mutex afterOutputMutex;
    std::vector<std::function<void(MSPClient::Impl &)>> afterOutput;
    bool readerListening = false;
    WakePipe outputWanted;
    void listen(bool on);
    std::vector<std::function<void(MSPClient::Impl &)>> takeAfterOutput();
};

// Reads the host's standard output and standard error on a thread of its
// own and hands every chunk, in order, to the client's executor.
class HostReader
{
public:
    HostReader(UniqueFd out, UniqueFd err, std::shared_ptr<Gate> gate);
    ~HostReader();
    void stop();

private:
    void run();

    UniqueFd m_out, m_err;
    WakePipe m_wake;
    std::shared_ptr<Gate> m_gate;
    OwnThread m_thread;
};

} // namespace

struct MSPClient::Impl
{
    Impl(Options o, Clock &c) : options(std::move(o)), clock(c), stream(std::make_shared<MSPEventStream>())
    {
        gate = std::make_shared<Gate>();
        gate->impl = this;
        stream->setRoomCallback([gate = gate] { gate->post([](Impl &c) { c.releaseHeldEvents(); }); });
    }
    ~Impl();

    // Requests and notifications.
    void dispatch(const QString &method, Json params, std::optional<double> timeoutSeconds, Settle settle);
    void notify(const QString &method, std::optional<Json> params);
    // notSent: the request is known never to have reached the host.
    void failPending(qint64 id, const MSPClientError &error, bool notSent = false);
    void failAllPending(const MSPClientError &error);
    // Sends the requests held back during the handshake (error absent), or
    // fails them as never sent with the handshake's error.
    void releaseAfterHandshake(std::exception_ptr error);

    template<typename T>
    QFuture<T> call(QString method, Json params, std::optional<double> timeoutSeconds,
                    std::function<T(const Json &)> read, bool passNotSent = false,
                    std::function<Recovered<T>(const std::exception_ptr &)> recover = {});

    QFuture<QString> subscribe(QString sessionId, QString after);

    // Inbound.
    void pump(const QByteArray &chunk);
    void route(const QByteArray &frame);
    void respond(const Json &id, Json result);
    void respondError(const Json &id, qint64 code, const QString &message);
    void enqueueEvent(MSPEvent event);
    // Hands over what was held back for as long as the stream takes it.
    void releaseHeldEvents();
    // Ends the stream after an event it could not take: that event and every
    // later one are lost.
    void overflowEvents();
    void finishEvents();
    void noteEOF();
    void noteStderr(const QByteArray &bytes);

    static qint64 eventBytes(const MSPEvent &e) { return utf8Size(e.method) + e.payload.size(); }

    Options options;
    // Read once: routing asks for every frame, and the environment is not
    // safe to read while another thread may be changing it.
    const bool debug = qEnvironmentVariableIsSet("CORVEL_MSP_DEBUG");
    Clock &clock;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<ChildProcess> process;
    std::shared_ptr<StdinFrameWriter> writer;
    std::unique_ptr<HostReader> reader;
    std::atomic<bool> transportDead{ false };
    qint64 nextID = 1;
    std::map<qint64, Pending> pending;
    // While the handshake is unanswered, requests wait here in the order they
    // were made: the host hears nothing before "initialized", and what was
    // asked meanwhile follows it in the same job, without a round of hand-overs.
    bool handshaking = false;
    std::vector<std::function<void(std::exception_ptr)>> afterHandshake;
    MSPFrameDecoder decoder{ MSPFrameDecoder::maxFrameBytes };
    QByteArray stderrTail;
    mutable std::mutex stderrMutex;
    std::shared_ptr<MSPEventStream> stream;
    std::atomic<bool> eventOverflowed{ false };
    std::atomic<qint64> bufferedEventBytes{ 0 };
    // Events read and handed toward the stream, held back ones included.
    std::atomic<quint64> routedEvents{ 0 };
    // Events read while the stream had no room, oldest first; at most what
    // the reads before the reader stopped held. Executor only.
    std::deque<MSPEvent> heldEvents;
    // The held events wait for bytes of the budget, not for a place.
    std::atomic<bool> heldForBytes{ false };
    // The host's output ended while events were held: the stream ends once
    // they were handed over.
    bool endAfterHeld = false;
    // Set by the first connect, whichever thread makes it.
    std::atomic<bool> startRequested{ false };
    std::atomic<bool> shutDown{ false };
    bool shutdownFinished = false;
    std::optional<QFuture<void>> shutdownTask;
    std::atomic<qint64> timeoutStreak{ 0 };
    std::atomic<pid_t> pid{ 0 };
    // Last, so that it is destroyed first: queued jobs still find every other field.
    SerialExecutor exec;
};

void Gate::post(std::function<void(MSPClient::Impl &)> job)
{
    std::lock_guard lock(mutex);
    if (!impl)
        return;
    MSPClient::Impl *target = impl;
    target->exec.submit([target, job = std::move(job)] { job(*target); });
}

void Gate::deliver(std::function<void(MSPClient::Impl &)> job)
{
    MSPClient::Impl *target = nullptr;
    {
        std::lock_guard lock(mutex);
        if (!impl)
            return;
        target = impl;
    }
    // Outside the lock, so that a long job does not hold up the client's
    // destructor at the gate. The client outlives the job all the same: its
    // destructor stops the reader, and so waits for the job the reader runs,
    // before anything else of it goes.
    target->exec.runHereOrSubmit([target, job = std::move(job)] { job(*target); });
}

void Gate::postAfterOutput(std::function<void(MSPClient::Impl &)> job)
{
    {
        std::lock_guard lock(afterOutputMutex);
        // With output held back the reader takes nothing in until the
        // consumer makes room, so there is nothing to wait for.
        if (readerListening && !outputHeld) {
            afterOutput.push_back(std::move(job));
            outputWanted.wake();
            return;
        }
    }
    post(std::move(job));
}

void Gate::listen(bool on)
{
    std::vector<std::function<void(MSPClient::Impl &)>> left;
    {
        std::lock_guard lock(afterOutputMutex);
        readerListening = on;
        if (!on)
            left.swap(afterOutput);
    }
    for (auto &job : left)
        post(std::move(job));
}

std::vector<std::function<void(MSPClient::Impl &)>> Gate::takeAfterOutput()
{
    std::vector<std::function<void(MSPClient::Impl &)>> jobs;
    std::lock_guard lock(afterOutputMutex);
    jobs.swap(afterOutput);
    return jobs;
}

// ---- Reader ------------------------------------------------------------------

HostReader::HostReader(UniqueFd out, UniqueFd err, std::shared_ptr<Gate> gate)
    : m_out(std::move(out)), m_err(std::move(err)), m_gate(std::move(gate))
{
    m_gate->listen(m_out.valid());
    m_thread = OwnThread([this] { run(); });
}

HostReader::~HostReader()
{
    stop();
}

void HostReader::stop()
{
    if (!m_thread.joinable())
        return;
    m_wake.wake();
    m_thread.join();
}

void HostReader::run()
{
    constexpr size_t kChunk = 64 * 1024;
    std::vector<char> buffer(kChunk);
    bool outOpen = m_out.valid(), errOpen = m_err.valid();
    // One read of at most `most` bytes of the host's output, handed over.
    const auto readOutput = [&](size_t most) {
        const ssize_t n = ::read(m_out.get(), buffer.data(), std::min(most, kChunk));
        if (n > 0) {
            // Sized to what was read: queued chunks hold no slack.
            QByteArray chunk(buffer.data(), n);
            m_gate->deliver([chunk = std::move(chunk)](MSPClient::Impl &c) { c.pump(chunk); });
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // Handed over after every chunk read before it, so what was read
            // is routed before the end of output is handled.
            outOpen = false;
            m_out.reset();
            m_gate->deliver([](MSPClient::Impl &c) { c.noteEOF(); });
            m_gate->listen(false);
        }
        return n > 0 ? size_t(n) : size_t(0);
    };
    while (outOpen || errOpen) {
        // While events are held back, the output stays in the pipe.
        const bool readOut = outOpen && !m_gate->outputHeld;
        pollfd fds[5] = { { readOut ? m_out.get() : -1, POLLIN, 0 },
                          { errOpen ? m_err.get() : -1, POLLIN, 0 },
                          { m_wake.readFd(), POLLIN, 0 },
                          { m_gate->outputResumed.readFd(), POLLIN, 0 },
                          { m_gate->outputWanted.readFd(), POLLIN, 0 } };
        const int r = ::poll(fds, 5, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents)
            break;
        if (fds[3].revents) {
            char drained[64];
            while (::read(m_gate->outputResumed.readFd(), drained, sizeof drained) > 0) { }
        }
        if (readOut && fds[0].revents)
            readOutput(kChunk);
        if (fds[4].revents) {
            char drained[64];
            while (::read(m_gate->outputWanted.readFd(), drained, sizeof drained) > 0) { }
            // What the pipe holds now was written before the jobs fell due;
            // only that much is taken in first, so a host that never stops
            // writing cannot hold them off.
            int waiting = 0;
            if (outOpen && !m_gate->outputHeld && ::ioctl(m_out.get(), FIONREAD, &waiting) == 0)
                for (size_t left = size_t(std::max(waiting, 0)); left > 0 && outOpen;) {
                    const size_t got = readOutput(left);
                    if (got == 0 && outOpen && errno != EINTR)
                        break;
                    left -= std::min(got, left);
                }
            for (auto &job : m_gate->takeAfterOutput())
                m_gate->deliver(std::move(job));
        }
        if (errOpen && fds[1].revents) {
            const ssize_t n = ::read(m_err.get(), buffer.data(), kChunk);
            if (n > 0) {
                QByteArray chunk(buffer.data(), n);
                m_gate->deliver([chunk = std::move(chunk)](MSPClient::Impl &c) { c.noteStderr(chunk); });
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                errOpen = false;
                m_err.reset();
            }
        }
    }
    m_gate->listen(false);
}

// ---- Life cycle ----------------------------------------------------------------

MSPClient::Impl::~Impl()
{
    {
        std::lock_guard lock(gate->mutex);
        gate->impl = nullptr;
    }
    if (reader)
        reader->stop();
    // Let queued jobs finish while every field is still here.
    exec.run([] { });
    for (auto &[id, entry] : pending) {
        clock.cancel(entry.timer);
        entry.settle(std::make_exception_ptr(MSPClientError::notConnected()));
    }
    pending.clear();
    releaseAfterHandshake(std::make_exception_ptr(MSPClientError::notConnected()));
    stream->finish();
}

MSPClient::MSPClient(Options options, Clock &clock) : d(std::make_unique<Impl>(std::move(options), clock)) { }

MSPClient::~MSPClient() = default;

bool MSPClient::isTransportDead() const
{
    return d->transportDead || d->shutDown;
}

qint64 MSPClient::consecutiveTimeouts() const
{
    return d->timeoutStreak;
}

bool MSPClient::liveEventOverflowed() const
{
    return d->eventOverflowed;
}

QFuture<quint64> MSPClient::eventsWrittenByNow()
{
    // A client that goes before the job runs drops it, and with it the
    // promise, which then ends the future as cancelled.
    auto promise = std::make_shared<QPromise<quint64>>();
    promise->start();
    QFuture<quint64> future = promise->future();
    d->gate->postAfterOutput([promise](Impl &c) {
        promise->addResult(c.routedEvents.load());
        promise->finish();
    });
    return future;
}

void MSPClient::didDequeueLiveEvent(const MSPEvent &event)
{
    const qint64 size = Impl::eventBytes(event);
    qint64 current = d->bufferedEventBytes.load();
    while (!d->bufferedEventBytes.compare_exchange_weak(current, std::max<qint64>(0, current - size))) { }
    if (d->heldForBytes.exchange(false))
        d->gate->post([](Impl &c) { c.releaseHeldEvents(); });
}

std::shared_ptr<MSPEventStream> MSPClient::events() const
{
    return d->stream;
}

std::optional<pid_t> MSPClient::hostProcessIdentifier() const
{
    const pid_t p = d->pid;
    return p > 0 ? std::optional<pid_t>(p) : std::nullopt;
}

QString MSPClient::defaultClientVersion()
{
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral("0.0.0-dev") : v;
}

QFuture<InitializeInfo> MSPClient::connect()
{
    auto promise = std::make_shared<QPromise<InitializeInfo>>();
    promise->start();
    auto future = promise->future();
    Impl *c = d.get();
    const auto failLater = [c, promise](std::exception_ptr e) {
        c->exec.submit([promise, e] {
            promise->setException(e);
            promise->finish();
        });
    };
    const auto notStarted = [](const Error &e) {
        return MSPClientError::transport(QStringLiteral("serve would not start: ") + e.description());
    };
    if (c->startRequested.exchange(true)) {
        failLater(std::make_exception_ptr(MSPClientError::transport(QStringLiteral("already connected"))));
        return future;
    }

    // The host's pipes come first, so that the client's side of them (the
    // writer, the reader and the handshake's first frame) is set up on the
    // executor while the host is spawned on the caller's thread. A thread
    // that spawns sleeps until the host has started, and is often woken only
    // once the host has loaded and waits for input: set up after the spawn,
    // the client would keep the host waiting for its first frame.
    ProcessPipe in, out, err;
    try {
        in = ProcessPipe::make();
        out = ProcessPipe::make();
        err = ProcessPipe::make();
    } catch (const Error &e) {
        failLater(std::make_exception_ptr(notStarted(e)));
        return future;
    }
    c->exec.submit([c, promise, input = std::move(in.write), output = std::move(out.read),
                    errors = std::move(err.read)]() mutable {
        c->writer = std::make_shared<StdinFrameWriter>(std::move(input));
        ignoreSIGPIPE();
        c->reader = std::make_unique<HostReader>(std::move(output), std::move(errors), c->gate);

        Json params = { { "clientInfo", { { "name", c->options.clientName.toStdString() },
                                          { "version", c->options.clientVersion.toStdString() } } },
                        { "capabilities", { { "userInputDialogs", true } } } };
        try {
            c->handshaking = true;
            c->dispatch(QStringLiteral("initialize"), std::move(params), std::nullopt, [c, promise](Settlement s) {
                if (auto *error = std::get_if<std::exception_ptr>(&s)) {
                    c->releaseAfterHandshake(withoutNotSent(*error));
                    promise->setException(withoutNotSent(*error));
                } else {
                    try {
                        c->notify(QStringLiteral("initialized"), std::nullopt);
                    } catch (...) {
                        // The host has answered; a lost "initialized" does not undo that.
                    }
                    c->releaseAfterHandshake(nullptr);
                    promise->addResult(InitializeInfo::parse(std::get<Json>(s)));
                }
                promise->finish();
            });
        } catch (const MSPRequestNotSent &e) {
            c->releaseAfterHandshake(e.underlying());
            promise->setException(e.underlying());
            promise->finish();
        }
    });

    SpawnOptions spawn;
    spawn.executable = c->options.executable;
    spawn.arguments = c->options.arguments;
    spawn.environment = c->options.environment;
    spawn.workingDirectory = c->options.workingDirectory;
    // A group of its own, so that stopping the host also stops the tools it
    // started; a session of its own, so that a tool the agent runs (git push,
    // ssh, sudo) cannot ask on the terminal Corvel was started from and stop
    // there waiting for an answer that never comes.
    spawn.grouping = ProcessGrouping::NewSession;
    spawn.stdinMode = StreamMode::File;
    spawn.stdinFile = in.read.get();
    spawn.stdoutMode = StreamMode::File;
    spawn.stdoutFile = out.write.get();
    spawn.stderrMode = StreamMode::File;
    spawn.stderrFile = err.write.get();
    try {
        std::shared_ptr<ChildProcess> process = ChildProcess::spawn(spawn);
        c->pid = process->pid();
        // Queued before the host's ends close below, so before the reader
        // can see the host's output end.
        c->exec.submit([c, process] { c->process = process; });
    } catch (const Error &e) {
        // The handshake fails with why the host did not start. The host's
        // ends stay open until then, so that neither the reader's end of
        // input nor a refused write decides the handshake first.
        c->exec.submit([c, error = notStarted(e), ends = std::array{ std::move(in), std::move(out), std::move(err) }] {
            c->failAllPending(error);
        });
    }
    return future;
}

QFuture<void> MSPClient::shutdown()
{
    Impl *c = d.get();
    return c->exec.submitUnwrapped([c]() -> QFuture<void> {
        if (c->shutdownTask)
            return *c->shutdownTask;
        if (c->shutdownFinished) {
            QPromise<void> done;
            done.start();
            done.finish();
            return done.future();
        }
        c->shutDown = true;
        c->failAllPending(MSPClientError::notConnected());
        c->releaseAfterHandshake(std::make_exception_ptr(MSPClientError::notConnected()));
        // Frames accepted before now are still written; then the host reads end of input.
        std::shared_ptr<StdinFrameWriter> retiring = std::move(c->writer);
        if (retiring)
            retiring->close();
        if (c->reader) {
            c->reader->stop();
            c->reader.reset();
        }

        auto done = std::make_shared<QPromise<void>>();
        done->start();
        c->shutdownTask = done->future();
        // The wait blocks a thread for up to three phases, so it stays off the executor.
        (void)runBlockingTask([process = c->process, retiring, done, gate = c->gate,
                               phase = c->options.shutdownPhaseSeconds]() mutable {
            if (process) {
                ChildReaper::waitSync(*process, phase, phase, ChildReaper::Target::Group);
                // A host that ended by itself (at end of input, or in a crash
                // before this) is not waited for, and the tools it started
                // may still run in its group: they go with it, or every
                // restart would leave its own behind.
                ChildReaper::stopTree(*process, phase);
            }
            retiring.reset();
            gate->post([done](MSPClient::Impl &c) {
                c.process.reset();
                c.pid = 0;
                c.finishEvents();
                c.shutdownFinished = true;
                c.shutdownTask.reset();
                done->finish();
            });
        });
        return *c->shutdownTask;
    });
}

// ---- Requests ------------------------------------------------------------------

std::optional<Json> MSPClient::decodeResult(QByteArrayView bytes)
{
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    if (value.is_object())
        return value;
    return Json{ { "_value", std::move(value) } };
}

void MSPClient::Impl::dispatch(const QString &method, Json params, std::optional<double> timeoutSeconds, Settle settle)
{
    if (shutDown || !writer)
        throw MSPRequestNotSent(std::make_exception_ptr(MSPClientError::notConnected()));
    if (transportDead)
        throw MSPRequestNotSent(std::make_exception_ptr(MSPClientError::transport(QStringLiteral("host stdout closed"))));
    const qint64 id = nextID++;
    Json envelope = { { "jsonrpc", "2.0" }, { "id", id }, { "method", method.toStdString() }, { "params", std::move(params) } };
    QByteArray frame;
    try {
        frame = MSPFrameDecoder::encode(envelope);
    } catch (...) {
        throw MSPRequestNotSent(std::current_exception());
    }
    frame.append('\n');
    if (frame.size() - 2 > MSPFrameDecoder::maxFrameBytes) {
        throw MSPRequestNotSent(std::make_exception_ptr(
            MSPClientError::frameTooLarge(frame.size() - 2, MSPFrameDecoder::maxFrameBytes)));
    }
    if (debug)
        writeStandardError("send:" + method.toUtf8() + ':' + QByteArray::number(id) + '\n');

    const double seconds = timeoutSeconds.value_or(options.requestTimeoutSeconds);
    const Clock::TimerId timer = clock.schedule(secondsToDuration(seconds), [g = gate, id, method] {
        g->postAfterOutput([id, method](Impl &c) { c.failPending(id, MSPClientError::timedOut(method)); });
    });
    pending.emplace(id, Pending{ std::move(settle), timer });
    try {
        writer->enqueue(std::move(frame), [g = gate, id](const Error &e, bool anyByteWritten) {
            const QString text = QStringLiteral("write failed: ") + e.description();
            g->post([id, text, anyByteWritten](Impl &c) {
                // Nothing of the frame reached the pipe: the host never saw the
                // request, which the caller may treat as not sent.
                c.failPending(id, MSPClientError::transport(text), !anyByteWritten);
            });
        });
    } catch (const StdinFrameWriter::EnqueueError &e) {
        auto it = pending.find(id);
        if (it != pending.end()) {
            clock.cancel(it->second.timer);
            pending.erase(it);
        }
        throw MSPRequestNotSent(
            std::make_exception_ptr(MSPClientError::transport(QStringLiteral("write failed: ") + e.description())));
    }
}

void MSPClient::Impl::notify(const QString &method, std::optional<Json> params)
{
    Json message = { { "jsonrpc", "2.0" }, { "method", method.toStdString() } };
    if (params)
        message["params"] = std::move(*params);
    QByteArray frame = MSPFrameDecoder::encode(message);
    frame.append('\n');
    if (!writer)
        return;
    writer->enqueue(std::move(frame));
}

void MSPClient::Impl::failPending(qint64 id, const MSPClientError &error, bool notSent)
{
    auto it = pending.find(id);
    if (it == pending.end())
        return;
    Pending entry = std::move(it->second);
    pending.erase(it);
    if (error.kind() == MSPClientError::Kind::timedOut)
        ++timeoutStreak;
    clock.cancel(entry.timer);
    entry.settle(notSent ? std::make_exception_ptr(MSPRequestNotSent(std::make_exception_ptr(error)))
                         : std::make_exception_ptr(error));
}

void MSPClient::Impl::failAllPending(const MSPClientError &error)
{
    auto all = std::move(pending);
    pending.clear();
    for (auto &[id, entry] : all) {
        clock.cancel(entry.timer);
        entry.settle(std::make_exception_ptr(error));
    }
}

void MSPClient::Impl::releaseAfterHandshake(std::exception_ptr error)
{
    handshaking = false;
    auto held = std::move(afterHandshake);
    afterHandshake.clear();
    for (auto &send : held)
        send(error);
}

template<typename T>
QFuture<T> MSPClient::Impl::call(QString method, Json params, std::optional<double> timeoutSeconds,
                                 std::function<T(const Json &)> read, bool passNotSent,
                                 std::function<Recovered<T>(const std::exception_ptr &)> recover)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto future = promise->future();
    // Written by the calling thread when the client has nothing else to do:
    // waking the client's thread for it would cost more than the write.
    exec.runHereOrSubmit([this, promise, method = std::move(method), params = std::move(params), timeoutSeconds,
                          read = std::move(read), passNotSent, recover = std::move(recover)]() mutable {
        auto settle = [promise, read, recover, passNotSent](Settlement s) {
            try {
                if (auto *error = std::get_if<std::exception_ptr>(&s)) {
                    if (!passNotSent)
                        *error = withoutNotSent(*error);
                    if (recover) {
                        if (auto value = recover(*error)) {
                            if constexpr (!std::is_void_v<T>)
                                promise->addResult(std::move(*value));
                            promise->finish();
                            return;
                        }
                    }
                    std::rethrow_exception(*error);
                }
                if constexpr (std::is_void_v<T>)
                    read(std::get<Json>(s));
                else
                    promise->addResult(read(std::get<Json>(s)));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        };
        auto send = [this, promise, method = std::move(method), params = std::move(params), timeoutSeconds,
                     settle = std::move(settle), passNotSent](std::exception_ptr handshakeFailure) mutable {
            if (handshakeFailure) {
                // Never written: the handshake it waited for failed.
                settle(std::make_exception_ptr(MSPRequestNotSent(handshakeFailure)));
                return;
            }
            try {
                dispatch(method, std::move(params), timeoutSeconds, settle);
            } catch (const MSPRequestNotSent &e) {
                promise->setException(passNotSent ? std::current_exception() : e.underlying());
                promise->finish();
            } catch (...) {
                promise->setException(std::current_exception());
                promise->finish();
            }
        };
        if (handshaking)
            afterHandshake.push_back(std::move(send));
        else
            send(nullptr);
    });
    return future;
}

// ---- Inbound ---------------------------------------------------------------------

void MSPClient::Impl::pump(const QByteArray &chunk)
{
    auto result = decoder.feed(chunk);
    for (const auto &frame : result.frames)
        route(frame);
    if (!result.errors.isEmpty() && debug) {
        for (const auto &e : result.errors)
            writeStandardError("frame-error:" + e.caseText().toUtf8() + '\n');
    }
}

void MSPClient::Impl::route(const QByteArray &frame)
{
    if (debug)
        writeStandardError("route:" + QByteArray::number(frame.size()) + "B\n");
    Json message;
    try {
        message = MSPFrameDecoder::decodeJSON(frame);
    } catch (...) {
        return;
    }
    if (!message.is_object())
        return;

    auto methodIt = message.find("method");
    if (methodIt == message.end()) {
        const auto id = jr::integer(message, "id");
        if (!id)
            return;
        auto it = pending.find(*id);
        if (it == pending.end())
            return; // a late answer, for example to a request that timed out
        Pending entry = std::move(it->second);
        pending.erase(it);
        clock.cancel(entry.timer);
        timeoutStreak = 0;
        if (const Json *error = jr::object(message, "error")) {
            entry.settle(std::make_exception_ptr(MSPClientError::mapError(*error)));
        } else if (auto result = message.find("result"); result != message.end()) {
            if (result->is_object())
                entry.settle(std::move(*result));
            else
                entry.settle(Json{ { "_value", std::move(*result) } });
        } else {
            entry.settle(std::make_exception_ptr(
                MSPClientError::transport(QStringLiteral("malformed response for id %1").arg(*id))));
        }
        return;
    }
    if (!methodIt->is_string())
        return;
    const QString method = jr::toQString(*methodIt);

    if (auto idIt = message.find("id"); idIt != message.end()) {
        // The host waits for an answer to its own requests; questions and
        // approvals are answered at once and decided later by their own requests.
        if (method == QLatin1String("approval/request") || method == QLatin1String("userInput/request"))
            respond(*idIt, Json::object());
        else
            respondError(*idIt, -32601, QStringLiteral("method not found: ") + method);
    }

    enqueueEvent(MSPEvent::fromMessage(method, message, frame));
}

void MSPClient::Impl::respond(const Json &id, Json result)
{
    if (!writer)
        return;
    try {
        QByteArray frame = MSPFrameDecoder::encode(Json{ { "jsonrpc", "2.0" }, { "result", std::move(result) }, { "id", id } });
        frame.append('\n');
        writer->enqueue(std::move(frame));
    } catch (...) {
        // An answer that cannot go out is lost; the host never hears of it.
    }
}

void MSPClient::Impl::respondError(const Json &id, qint64 code, const QString &message)
{
    if (!writer)
        return;
    try {
        QByteArray frame = MSPFrameDecoder::encode(Json{
            { "jsonrpc", "2.0" }, { "error", { { "code", code }, { "message", message.toStdString() } } }, { "id", id } });
        frame.append('\n');
        writer->enqueue(std::move(frame));
    } catch (...) {
    }
}

void MSPClient::Impl::enqueueEvent(MSPEvent event)
{
    if (eventOverflowed)
        return;
    ++routedEvents;
    // Behind events held back, in the order read.
    if (!heldEvents.empty()) {
        heldEvents.push_back(std::move(event));
        return;
    }
    heldEvents.push_back(std::move(event));
    releaseHeldEvents();
}

void MSPClient::Impl::releaseHeldEvents()
{
    while (!heldEvents.empty() && !eventOverflowed) {
        MSPEvent &event = heldEvents.front();
        const qint64 size = eventBytes(event);
        if (bufferedEventBytes.load() > options.bufferedEventBytesLimit - size) {
            if (!stream->isConsumerTaking() || stream->isFinished()) {
                overflowEvents();
                return;
            }
            // Room comes back as the consumer reports what it took.
            heldForBytes = true;
            // It may have reported it all in the meantime.
            if (bufferedEventBytes.load() > options.bufferedEventBytesLimit - size)
                break;
            heldForBytes = false;
        }
        // Counted before the offer: once accepted, the consumer may take it
        // and report it before this thread runs on, and a count added after
        // that report would stay in the budget for good.
        bufferedEventBytes += size;
        const MSPEventStream::Offer offered = stream->offer(std::move(event));
        if (offered == MSPEventStream::Offer::accepted) {
            heldEvents.pop_front();
            continue;
        }
        bufferedEventBytes -= size;
        if (offered != MSPEventStream::Offer::full) {
            overflowEvents();
            return;
        }
        break; // the stream calls back once there is room
    }
    if (!heldEvents.empty()) {
        gate->holdOutput();
        return;
    }
    gate->resumeOutput();
    if (endAfterHeld)
        finishEvents();
}

void MSPClient::Impl::overflowEvents()
{
    eventOverflowed = true;
    finishEvents();
}

void MSPClient::Impl::finishEvents()
{
    stream->finish();
    // Nothing more goes to the stream: the output is read again, to be dropped.
    heldEvents.clear();
    gate->resumeOutput();
}

void MSPClient::Impl::noteEOF()
{
    if (transportDead)
        return;
    transportDead = true;
    if (debug) {
        QByteArray tail;
        {
            std::lock_guard lock(stderrMutex);
            tail = stderrTail;
        }
        writeStandardError("host-eof: stderr tail follows (" + QByteArray::number(tail.size()) + "B)\n"
                   + QString::fromUtf8(tail).toUtf8() + "\nhost-eof: end\n");
    }
    // Every chunk read before the end has been routed by now (the reader posts
    // them in order), so the events still waiting reach the consumer before
    // the end of the stream, and no event is refused for it. Events still
    // held back go to the stream first.
    if (heldEvents.empty())
        finishEvents();
    else
        endAfterHeld = true;
    failAllPending(MSPClientError::transport(QStringLiteral("host stdout closed")));
}

void MSPClient::Impl::noteStderr(const QByteArray &bytes)
{
    std::lock_guard lock(stderrMutex);
    stderrTail.append(bytes);
    if (stderrTail.size() > stderrTailBytes)
        stderrTail.remove(0, stderrTail.size() - stderrTailBytes);
}

// ---- Protocol operations -----------------------------------------------------------

namespace {

std::string s(const QString &text)
{
    return wireText(text);
}

Json inputArray(const QString &text, const QList<TurnInputPart> &parts)
{
    Json input = Json::array();
    input.push_back({ { "type", "text" }, { "text", s(text) } });
    for (const auto &p : parts)
        input.push_back(p.wireValue());
    return input;
}

SessionAndCursor readSession(const Json &result, const QString *expectedId)
{
    const Json *session = jr::object(result, "session");
    const auto id = session ? jr::string(*session, "sessionId") : std::nullopt;
    if (!id || (expectedId && *id != *expectedId)) {
        throw MSPClientError::transport(expectedId ? QStringLiteral("session/resume: no matching session")
                                                   : QStringLiteral("session/start: no session.sessionId"));
    }
    return { ServeSession::parse(*session), jr::string(result, "viewCursor").value_or(QString()) };
}

UserInputAck readUserInputAck(const Json &result, const QString &userInputId, const QString &commandId)
{
    return { jr::string(result, "userInputId").value_or(userInputId), jr::string(result, "commandId").value_or(commandId),
             jr::string(result, "status").value_or(QString()) };
}

SubagentControlAck readControlAck(const Json &result)
{
    return { jr::string(result, "status") };
}

} // namespace

QFuture<ModelList> MSPClient::modelList(std::optional<QString> sessionId, std::optional<double> timeoutSeconds)
{
    Json params = Json::object();
    if (sessionId)
        params["sessionId"] = s(*sessionId);
    return d->call<ModelList>(QStringLiteral("model/list"), std::move(params), timeoutSeconds,
                              [](const Json &r) { return ModelList::parse(r); });
}

QFuture<SessionAndCursor> MSPClient::sessionStart(QString commandId, std::optional<QString> modelId,
                                                  std::optional<QString> workspaceRoot, std::optional<QString> approvalMode,
                                                  bool followView)
{
    Json params = { { "commandId", s(commandId) } };
    if (modelId)
        params["modelId"] = s(*modelId);
    if (workspaceRoot)
        params["workspaceRoot"] = s(*workspaceRoot);
    if (approvalMode)
        params["approvalMode"] = s(*approvalMode);
    Impl *c = d.get();
    return d->call<SessionAndCursor>(QStringLiteral("session/start"), std::move(params), std::nullopt,
                                     [c, followView](const Json &r) {
                                         SessionAndCursor started = readSession(r, nullptr);
                                         // Asked in the job that reads the answer, so the subscription
                                         // is on the wire before the caller can send anything else.
                                         // Not awaited: following the view is optional.
                                         if (followView)
                                             (void)c->subscribe(started.session.sessionId, started.viewCursor);
                                         return started;
                                     });
}

QFuture<QString> MSPClient::Impl::subscribe(QString sessionId, QString after)
{
    Json params = { { "sessionId", s(sessionId) }, { "after", s(after) } };
    return call<QString>(
        QStringLiteral("view/subscribe"), std::move(params), std::nullopt,
        [after](const Json &r) { return jr::string(r, "viewCursor").value_or(after); }, false,
        [after](const std::exception_ptr &e) -> Recovered<QString> {
            // A host without views answers "method not found": following is optional.
            try {
                std::rethrow_exception(e);
            } catch (const MSPClientError &error) {
                if (error.kind() == MSPClientError::Kind::serverError && error.code() == -32601)
                    return after;
            } catch (...) {
            }
            return std::nullopt;
        });
}

QFuture<QString> MSPClient::subscribe(QString sessionId, QString after)
{
    return d->subscribe(std::move(sessionId), std::move(after));
}

namespace {

std::function<TurnAck(const Json &)> turnAckReader(QString commandId)
{
    return [commandId](const Json &r) {
        auto turnId = jr::string(r, "turnId");
        if (!turnId)
            throw MSPClientError::transport(QStringLiteral("turn/start: no turnId"));
        return TurnAck{ jr::string(r, "commandId").value_or(commandId), jr::string(r, "status").value_or(QString()), *turnId,
                        jr::boolean(r, "startedNewTurn").value_or(false),
                        jr::string(r, "disposition").value_or(QString()) };
    };
}

Json turnParams(const QString &commandId, const QString &sessionId, const QString &displayText, const QString &text,
                const QList<TurnInputPart> &parts)
{
    return { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "displayText", s(displayText) },
             { "input", inputArray(text, parts) } };
}

} // namespace

QFuture<TurnAck> MSPClient::turnStart(QString commandId, QString sessionId, QString displayText, QString text,
                                      QList<TurnInputPart> parts)
{
    return d->call<TurnAck>(QStringLiteral("turn/start"), turnParams(commandId, sessionId, displayText, text, parts),
                            std::nullopt, turnAckReader(commandId));
}

QFuture<TurnAck> MSPClient::turnStartReportingDispatch(QString commandId, QString sessionId, QString displayText,
                                                       QString text, QList<TurnInputPart> parts)
{
    return d->call<TurnAck>(QStringLiteral("turn/start"), turnParams(commandId, sessionId, displayText, text, parts),
                            std::nullopt, turnAckReader(commandId), true);
}

QFuture<void> MSPClient::setApprovalMode(QString commandId, QString sessionId, QString mode)
{
    if (!SessionApprovalModes::fromRawValue(mode)) {
        return failedFuture<void>(std::make_exception_ptr(
            MSPClientError::transport(QStringLiteral("session/setApprovalMode: unknown mode ") + mode)));
    }
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "mode", s(mode) } };
    return d->call<void>(QStringLiteral("session/setApprovalMode"), std::move(params), std::nullopt, [](const Json &) { });
}

QFuture<void> MSPClient::setReasoningEffort(QString commandId, QString sessionId, QString effort)
{
    if (!SessionReasoningEfforts::fromRawValue(effort)) {
        return failedFuture<void>(std::make_exception_ptr(
            MSPClientError::transport(QStringLiteral("session/setReasoningEffort: unknown tier ") + effort)));
    }
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "reasoningEffort", s(effort) } };
    return d->call<void>(QStringLiteral("session/setReasoningEffort"), std::move(params), std::nullopt,
                         [](const Json &) { });
}

QFuture<void> MSPClient::setModel(QString commandId, QString sessionId, QString modelId)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "model", { { "modelId", s(modelId) } } } };
    return d->call<void>(QStringLiteral("session/setModel"), std::move(params), std::nullopt, [](const Json &) { });
}

QFuture<SessionAndCursor> MSPClient::sessionResume(QString commandId, QString sessionId)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) } };
    return d->call<SessionAndCursor>(QStringLiteral("session/resume"), std::move(params), std::nullopt,
                                     [sessionId](const Json &r) { return readSession(r, &sessionId); });
}

QFuture<void> MSPClient::interrupt(QString commandId, QString sessionId)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) } };
    return d->call<void>(QStringLiteral("turn/interrupt"), std::move(params), std::nullopt, [](const Json &) { });
}

QFuture<void> MSPClient::cancelTurn(QString commandId, QString sessionId, std::optional<QString> turnId)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) } };
    if (turnId)
        params["turnId"] = s(*turnId);
    return d->call<void>(QStringLiteral("turn/cancel"), std::move(params), std::nullopt, [](const Json &) { });
}

QFuture<void> MSPClient::steerTurn(QString commandId, QString sessionId, QString expectedTurnId, QString text,
                                   QList<TurnInputPart> parts)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "expectedTurnId", s(expectedTurnId) },
                    { "input", inputArray(text, parts) } };
    return d->call<void>(QStringLiteral("turn/steer"), std::move(params), std::nullopt, [](const Json &) { });
}

namespace {

QList<Json> listOfObjects(const Json &result, const char *key)
{
    QList<Json> out;
    if (const Json *list = jr::arrayOfObjects(result, key))
        for (const auto &e : *list)
            out.append(e);
    return out;
}

} // namespace

QFuture<QList<Json>> MSPClient::approvalsPending(QString sessionId)
{
    return d->call<QList<Json>>(QStringLiteral("approval/listPending"), Json{ { "sessionId", s(sessionId) } },
                                std::nullopt, [](const Json &r) { return listOfObjects(r, "approvals"); });
}

QFuture<QList<ApprovalRequest>> MSPClient::pendingApprovalRequests(QString sessionId)
{
    return d->call<QList<ApprovalRequest>>(QStringLiteral("approval/listPending"), Json{ { "sessionId", s(sessionId) } },
                                           std::nullopt, [](const Json &r) {
                                               QList<ApprovalRequest> out;
                                               const QString method = QStringLiteral("approval/request");
                                               for (const auto &e : listOfObjects(r, "approvals"))
                                                   if (auto request = ApprovalRequest::parse(method, e))
                                                       out.append(std::move(*request));
                                               return out;
                                           });
}

QFuture<QList<UserInputPrompt>> MSPClient::pendingUserInputRequests(QString sessionId)
{
    return d->call<QList<UserInputPrompt>>(
        QStringLiteral("approval/listPending"), Json{ { "sessionId", s(sessionId) } }, std::nullopt,
        [sessionId](const Json &r) {
            QList<UserInputPrompt> out;
            const QString method = QStringLiteral("userInput/requested");
            for (const auto &e : listOfObjects(r, "userInputs")) {
                if (auto prompt = UserInputPrompt::parse(method, e)) {
                    if (!prompt->sessionId)
                        prompt->sessionId = sessionId;
                    out.append(std::move(*prompt));
                }
            }
            return out;
        });
}

QFuture<SubagentResult> MSPClient::readSubagentResult(QString commandId, QString sessionId, QString subagentId)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "subagentId", s(subagentId) } };
    return d->call<SubagentResult>(QStringLiteral("subagent/readResult"), std::move(params), std::nullopt,
                                   [](const Json &r) {
                                       const Json *result = jr::object(r, "result");
                                       if (!result)
                                           throw MSPClientError::transport(
                                               QStringLiteral("subagent/readResult: no result envelope"));
                                       return SubagentResult::parse(*result);
                                   });
}

QFuture<SubagentControlAck> MSPClient::sendSubagentMessage(QString commandId, QString sessionId, QString subagentId,
                                                           QString body)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "subagentId", s(subagentId) },
                    { "body", s(body) } };
    return d->call<SubagentControlAck>(QStringLiteral("subagent/sendMessage"), std::move(params), std::nullopt,
                                       readControlAck);
}

QFuture<SubagentControlAck> MSPClient::stopSubagent(QString commandId, QString sessionId, QString subagentId)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "subagentId", s(subagentId) } };
    return d->call<SubagentControlAck>(QStringLiteral("subagent/stop"), std::move(params), std::nullopt, readControlAck);
}

QFuture<SubagentControlAck> MSPClient::interruptSubagent(QString commandId, QString sessionId, QString subagentId)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "subagentId", s(subagentId) } };
    return d->call<SubagentControlAck>(QStringLiteral("subagent/interrupt"), std::move(params), std::nullopt,
                                       readControlAck);
}

QFuture<ApprovalDecisionAck> MSPClient::decideApproval(QString commandId, QString approvalId, QString choiceId,
                                                       ApprovalRequirementRef requirement, QString sessionId,
                                                       std::optional<QString> feedback)
{
    Json params = { { "commandId", s(commandId) },
                    { "approvalId", s(approvalId) },
                    { "choiceId", s(choiceId) },
                    { "requirementId", { { "approvalId", s(requirement.approvalId) }, { "sourceIndex", requirement.sourceIndex } } },
                    { "sessionId", s(sessionId) } };
    if (feedback)
        params["feedback"] = s(*feedback);
    return d->call<ApprovalDecisionAck>(QStringLiteral("approval/decide"), std::move(params), std::nullopt,
                                        [approvalId, commandId](const Json &r) {
                                            return ApprovalDecisionAck{ jr::string(r, "approvalId").value_or(approvalId),
                                                                        jr::string(r, "commandId").value_or(commandId),
                                                                        jr::string(r, "status").value_or(QString()),
                                                                        jr::boolean(r, "terminal").value_or(false) };
                                        });
}

QFuture<UserInputAck> MSPClient::answerUserInput(QString commandId, QString sessionId, QString userInputId,
                                                 QList<UserInputAnswer> answers)
{
    Json list = Json::array();
    for (const auto &a : answers)
        list.push_back(a.wireDict());
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "userInputId", s(userInputId) },
                    { "answers", std::move(list) } };
    return d->call<UserInputAck>(QStringLiteral("userInput/answer"), std::move(params), std::nullopt,
                                 [userInputId, commandId](const Json &r) { return readUserInputAck(r, userInputId, commandId); });
}

QFuture<UserInputAck> MSPClient::cancelUserInput(QString commandId, QString sessionId, QString userInputId,
                                                 std::optional<QString> reason)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "userInputId", s(userInputId) } };
    if (reason)
        params["reason"] = s(*reason);
    return d->call<UserInputAck>(QStringLiteral("userInput/cancel"), std::move(params), std::nullopt,
                                 [userInputId, commandId](const Json &r) { return readUserInputAck(r, userInputId, commandId); });
}

QFuture<UserInputAck> MSPClient::clarifyUserInput(QString commandId, QString sessionId, QString userInputId,
                                                  QString clarification)
{
    Json params = { { "commandId", s(commandId) }, { "sessionId", s(sessionId) }, { "userInputId", s(userInputId) },
                    { "clarification", s(clarification) } };
    return d->call<UserInputAck>(QStringLiteral("userInput/clarify"), std::move(params), std::nullopt,
                                 [userInputId, commandId](const Json &r) { return readUserInputAck(r, userInputId, commandId); });
}

} // namespace corvel
