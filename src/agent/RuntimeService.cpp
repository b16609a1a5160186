#include "agent/RuntimeService.h"

#include "core/process/BlockingPool.h"
#include "agent/HostRegistry.h"
#include "agent/MSPClient.h"
#include "agent/MSPClientError.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/SerialExecutor.h"
#include "core/util/Uuid.h"

#include <condition_variable>
#include <mutex>
#include <variant>

namespace corvel {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The text of a failed connect: a client error reads as its case name with
// its payload in parentheses; anything else as its own description.
QString describeFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MSPClientError &e) {
        using K = MSPClientError::Kind;
        switch (e.kind()) {
        case K::userInputAlreadySettled:
            return QStringLiteral("userInputAlreadySettled(%1)").arg(quoted(e.message()));
        case K::userInputAnswerInvalid:
            return QStringLiteral("userInputAnswerInvalid(%1)").arg(quoted(e.message()));
        case K::userInputNotFound:
            return QStringLiteral("userInputNotFound(%1)").arg(quoted(e.message()));
        case K::serverError:
            return QStringLiteral("serverError(code: %1, message: %2)").arg(e.code()).arg(quoted(e.message()));
        case K::commandRejected:
            return QStringLiteral("commandRejected(kind: %1, reason: %2, retryable: %3)")
                    .arg(quoted(e.rejectionKind()), quoted(e.reason()),
                         e.retryable() ? QStringLiteral("true") : QStringLiteral("false"));
        case K::timedOut:
            return QStringLiteral("timedOut(%1)").arg(quoted(e.message()));
        case K::transport:
            return QStringLiteral("transport(%1)").arg(quoted(e.message()));
        case K::frameTooLarge:
            return QStringLiteral("frameTooLarge(bytes: %1, limit: %2)").arg(e.bytes()).arg(e.limit());
        case K::notConnected:
            return QStringLiteral("notConnected");
        }
    } catch (const MSPRequestNotSent &e) {
        return describeFailure(e.underlying());
    } catch (const Error &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// Whether a failed reuse probe means the host must be replaced.
bool isHostLossOnProbe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MSPRequestNotSent &e) {
        return isHostLossOnProbe(e.underlying());
    } catch (const MSPClientError &e) {
        using K = MSPClientError::Kind;
        return e.kind() == K::timedOut || e.kind() == K::transport || e.kind() == K::notConnected;
    } catch (...) {
        return false;
    }
}

template<typename T>
void waitIgnoringErrors(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (...) {
    }
}

} // namespace

struct RuntimeService::Impl : std::enable_shared_from_this<Impl>
{
    struct OwnedWorkdir
    {
        QString dir;
        std::shared_ptr<MSPClient> owner;
    };
    struct ConnectTask
    {
        Uuid id;
        QFuture<ModelList> task;
    };

    Clock &clock;

    // ---- Fields: read and written only by executor jobs ----
    std::shared_ptr<MSPClient> client;
    State state;
    quint64 connectionGeneration = 0;
    std::optional<std::pair<quint64, ModelList>> cachedModelList;
    std::optional<OwnedWorkdir> ownedWorkdir;
    std::optional<QString> lastHostExecutable;
    std::optional<QStringList> lastHostArguments;
    std::optional<QMap<QString, QString>> lastHostEnvironment;
    // The arguments of `client`, cleared with it.
    std::optional<QStringList> clientArguments;
    std::optional<ConnectTask> connectTask;
    quint64 disconnectEpoch = 0;
    std::optional<QString> registryFile;
    double requestTimeoutSeconds = 30.0;
    const std::optional<double> hostShutdownPhaseSeconds;

    Impl(Clock &c, std::optional<double> shutdownPhase) : clock(c), hostShutdownPhaseSeconds(shutdownPhase) { }

    // What readers outside the executor see: a copy of the fields above,
    // refreshed after every job that may have changed them, so a getter never
    // waits for the executor (nor deadlocks when called from one of its jobs).
    struct Published
    {
        State state;
        quint64 connectionGeneration = 0;
        std::shared_ptr<MSPClient> client;
        std::optional<QStringList> clientArguments;
        std::optional<QString> lastHostExecutable;
        std::optional<QStringList> lastHostArguments;
        std::optional<QMap<QString, QString>> lastHostEnvironment;
        std::optional<QString> registryFile;
    };
    mutable std::mutex publishedLock;
    Published published;

    // Last, so that it is destroyed first: jobs still queued find every
    // other field.
    mutable SerialExecutor executor;

    template<typename T>
    T read(T Published::*field) const
    {
        std::lock_guard lock(publishedLock);
        return published.*field;
    }

    // Called on the executor only, so copies are made in the order of the jobs.
    void publish()
    {
        Published next{ state, connectionGeneration, client, client ? clientArguments : std::nullopt,
                        lastHostExecutable, lastHostArguments, lastHostEnvironment, registryFile };
        std::lock_guard lock(publishedLock);
        std::swap(published, next);
    }

    struct Publisher
    {
        Impl *impl;
        ~Publisher() { impl->publish(); }
    };

    // Runs a job on the executor and waits; only ever called off the executor.
    // A job that throws publishes too: it may have changed fields first.
    template<typename F>
    auto actor(F &&job) const
    {
        return executor.run([this, &job]() -> decltype(auto) {
            const Publisher publisher{ const_cast<Impl *>(this) };
            return job();
        });
    }

    // The same, queued without waiting: the job takes its place among the
    // executor's jobs when this is called.
    template<typename F>
    auto actorQueued(F job) const
    {
        return executor.submit([this, job = std::move(job)]() mutable -> decltype(auto) {
            const Publisher publisher{ const_cast<Impl *>(this) };
            return job();
        });
    }

    void epochCheck(quint64 epoch) const
    {
        if (disconnectEpoch != epoch)
            throw MSPClientError::notConnected();
    }

    std::shared_ptr<MSPClient> readyClient() const
    {
        if (!client || state.kind != State::Kind::Ready)
            throw MSPClientError::notConnected();
        return client;
    }

    QString commandId() const { return makeCommandID(clock.now()); }

    ModelList connect(std::optional<QString> exe, std::optional<QStringList> args, std::optional<QString> wd,
                      std::optional<QMap<QString, QString>> env);
    ModelList connectFresh(Uuid id, quint64 expectedEpoch, std::optional<QString> exe, std::optional<QStringList> args,
                           std::optional<QString> wd, std::optional<QMap<QString, QString>> env);
    // A disconnect's first step, on the executor: a full one (no victim)
    // moves the epoch there, which fails every connect begun before it.
    struct DisconnectStart
    {
        bool skip = false;
        std::optional<QFuture<ModelList>> task;
        std::shared_ptr<MSPClient> c;
        quint64 epoch = 0;
        std::optional<OwnedWorkdir> owned;
    };
    // The last step of every fresh connect, on the executor: one that ends
    // without an outcome says so, and the in-flight marker goes if it is
    // still this one.
    void finishConnectTask(Uuid id, quint64 epoch)
    {
        if (disconnectEpoch == epoch && state.kind == State::Kind::Connecting)
            state = State::failed(QStringLiteral("connect did not complete"));
        if (connectTask && connectTask->id == id)
            connectTask.reset();
    }
    DisconnectStart beginDisconnect(const std::shared_ptr<MSPClient> &victim);
    // The rest, off the executor: the host's shutdown and the clean-up.
    void finishDisconnect(const DisconnectStart &start, bool full);
    void disconnect(const std::shared_ptr<MSPClient> &victim);
    ModelList reconnect(std::optional<QStringList> args);
    ModelList models();
};

ModelList RuntimeService::Impl::connect(std::optional<QString> exe, std::optional<QStringList> args,
                                       std::optional<QString> wd, std::optional<QMap<QString, QString>> env)
{
    // Captured by the first step's job, which needs no job of its own for it.
    quint64 epoch = 0, generation = 0;
    bool captured = false;
    struct Join { QFuture<ModelList> task; bool own; Uuid id; std::shared_ptr<QPromise<ModelList>> launch; };
    struct Cached { ModelList list; };
    struct Reuse { std::shared_ptr<MSPClient> client; };
    using Step = std::variant<Join, Cached, Reuse>;
    for (;;) {
        const Step step = actor([&]() -> Step {
            if (!captured) {
                epoch = disconnectEpoch;
                generation = connectionGeneration;
                captured = true;
            }
            if (connectTask)
                return Join{ connectTask->task, false, {}, {} };
            if (connectionGeneration != generation && cachedModelList && cachedModelList->first == connectionGeneration
                && state.kind == State::Kind::Ready)
                return Cached{ cachedModelList->second };
            if (client && state.kind == State::Kind::Ready)
                return Reuse{ client };
            epochCheck(epoch);
            // The launch runs on this caller's thread; the others join it
            // through the shared future, which ends only after it has.
            const Uuid id = Uuid::create();
            auto launch = std::make_shared<QPromise<ModelList>>();
            launch->start();
            connectTask = ConnectTask{ id, launch->future() };
            return Join{ launch->future(), true, id, launch };
        });
        if (const auto *join = std::get_if<Join>(&step)) {
            if (join->own) {
                try {
                    ModelList list = connectFresh(join->id, epoch, exe, args, wd, env);
                    join->launch->addResult(list);
                    join->launch->finish();
                    return list;
                } catch (...) {
                    join->launch->setException(std::current_exception());
                    join->launch->finish();
                    throw;
                }
            }
            // Another caller's launch: its outcome decides the next pass.
            waitIgnoringErrors(join->task);
            actor([&, epoch = epoch] { epochCheck(epoch); });
            continue;
        }
        if (const auto *cached = std::get_if<Cached>(&step))
            return cached->list;

        // A ready host: make sure it is alive and still answers before reuse.
        const auto probed = std::get<Reuse>(step).client;
        const bool dead = probed->isTransportDead();
        const bool current = actor([&, epoch = epoch] {
            epochCheck(epoch);
            return client == probed;
        });
        if (!current)
            continue;
        if (dead) {
            disconnect(probed);
            actor([&, epoch = epoch] { epochCheck(epoch); });
            continue;
        }
        const double probeTimeout = actor([this] { return std::min(requestTimeoutSeconds, reuseProbeTimeoutSeconds); });
        try {
            ModelList list = probed->modelList(std::nullopt, probeTimeout).result();
            const bool stillCurrent = actor([&, epoch = epoch] {
                epochCheck(epoch);
                return client == probed;
            });
            if (stillCurrent)
                return list;
            continue;
        } catch (...) {
            const auto error = std::current_exception();
            if (!isHostLossOnProbe(error))
                throw;
        }
        actor([&, epoch = epoch] { epochCheck(epoch); });
        disconnect(probed);
        actor([&, epoch = epoch] { epochCheck(epoch); });
    }
}

ModelList RuntimeService::Impl::connectFresh(Uuid id, quint64 expectedEpoch, std::optional<QString> exe,
                                            std::optional<QStringList> args, std::optional<QString> wd,
                                            std::optional<QMap<QString, QString>> env)
{
    // On every exit: a connect that ends without an outcome says so, and the
    // in-flight marker goes if it is still this one.
    struct Exit
    {
        Impl *impl;
        Uuid id;
        quint64 epoch;
        // Set by the job that kept the model list, which took this step itself.
        bool done = false;
        ~Exit()
        {
            if (!done)
                impl->actor([this] { impl->finishConnectTask(id, epoch); });
        }
    } exit{ this, id, expectedEpoch };

    // What does not depend on the service's fields is worked out before its
    // first job, so that one job takes the launch from the state change to
    // the new client when no old host stands in the way.
    const QString executable = exe ? *exe : RuntimeService::resolveExecutable().value_or(QString());
    const QStringList arguments = args.value_or(RuntimeService::defaultHostArguments());
    const QMap<QString, QString> environment =
            env ? *env
                : RuntimeService::defaultServeEnvironment(executable.left(std::max<qsizetype>(executable.lastIndexOf(QLatin1Char('/')), 0)),
                                                          {}, std::nullopt, std::nullopt);
    QString folder;
    bool madeFolder = false;
    std::shared_ptr<MSPClient> fresh;
    // On the executor: becomes connecting and, with an executable, makes the
    // folder and the client. The request bound is read with the state change.
    const auto prepare = [&] {
        state = State::connecting();
        const double requestTimeout = requestTimeoutSeconds;
        if (executable.isEmpty()) {
            state = State::failed(QStringLiteral("muse not found on PATH"));
            return;
        }
        if (wd) {
            folder = *wd;
        } else {
            // The host's own working folder lives in the private per-user
            // base, never in the shared temporary folder.
            folder = PrivateTemp::base() + QStringLiteral("/corvel-serve-") + Uuid::create().text();
            madeFolder = true;
            try {
                files::makeDirectories(folder);
            } catch (...) {
                // The launch reports a folder that is not there.
            }
        }
        MSPClient::Options options;
        options.executable = executable;
        options.arguments = arguments;
        options.workingDirectory = folder;
        options.environment = environment;
        options.clientName = QStringLiteral("corvel");
        options.clientVersion = MSPClient::defaultClientVersion();
        options.requestTimeoutSeconds = requestTimeout;
        if (hostShutdownPhaseSeconds)
            options.shutdownPhaseSeconds = *hostShutdownPhaseSeconds;
        fresh = std::make_shared<MSPClient>(options, clock);
        if (madeFolder)
            ownedWorkdir = OwnedWorkdir{ folder, fresh };
    };
    const auto old = actor([&] {
        epochCheck(expectedEpoch);
        if (!client)
            prepare();
        return client;
    });
    if (old) {
        disconnect(old);
        actor([&] {
            epochCheck(expectedEpoch);
            prepare();
        });
    }
    if (!fresh)
        throw MSPClientError::transport(QStringLiteral("muse not found on PATH"));

    std::optional<pid_t> recordedPid;
    std::optional<QString> registry;
    try {
        const QFuture<InitializeInfo> handshake = fresh->connect();
        // Asked now, the model list goes out right behind "initialized" and
        // is answered while the host is recorded and adopted; it is still
        // read only after the adoption.
        const QFuture<ModelList> listing = fresh->modelList();
        // The host is recorded as soon as it runs, while it starts up and
        // answers: a host whose handshake fails is removed again below, and
        // one left behind by a crash meanwhile is reaped at the next start.
        const auto pid = fresh->hostProcessIdentifier();
        if (pid) {
            actor([&] {
                epochCheck(expectedEpoch);
                registry = registryFile;
                if (registryFile) {
                    HostRegistry::record(*pid, *registryFile);
                    recordedPid = pid;
                }
            });
        }
        const InitializeInfo info = handshake.result();
        // One job from the answer to the published client: each job is a
        // hand-over to the executor and back before the next request goes.
        actor([&] {
            epochCheck(expectedEpoch);
            // Recorded again now that it answers: a muse that is a launcher
            // script was at the first record still its interpreter (say
            // /usr/bin/env), an executable the host no longer runs, so the
            // next start's cleanup would take the orphan for another program
            // and leave it running. Only the one that answers is the host.
            if (pid && registryFile) {
                HostRegistry::record(*pid, *registryFile);
                registry = registryFile;
                recordedPid = pid;
            }
            client = fresh;
            clientArguments = arguments;
            state = State::ready(info.serverVersion);
            ++connectionGeneration;
            lastHostExecutable = executable;
            lastHostArguments = arguments;
            lastHostEnvironment = environment;
        });
        const ModelList list = listing.result();
        actor([&] {
            epochCheck(expectedEpoch);
            cachedModelList = std::pair(connectionGeneration, list);
            finishConnectTask(id, expectedEpoch);
            exit.done = true;
        });
        return list;
    } catch (...) {
        const auto error = std::current_exception();
        actor([&] {
            if (disconnectEpoch == expectedEpoch)
                state = State::failed(describeFailure(error));
        });
        fresh->shutdown().waitForFinished();
        actor([&] {
            if (registry && recordedPid)
                HostRegistry::remove(*recordedPid, *registry);
            if (client == fresh) {
                client.reset();
                clientArguments.reset();
            }
            if (madeFolder && ownedWorkdir && ownedWorkdir->dir == folder)
                ownedWorkdir.reset();
        });
        if (madeFolder)
            files::removeAll(folder);
        throw;
    }
}

RuntimeService::Impl::DisconnectStart RuntimeService::Impl::beginDisconnect(const std::shared_ptr<MSPClient> &victim)
{
    DisconnectStart s;
    if (victim && victim != client) {
        s.skip = true;
        return s;
    }
    if (!victim) {
        if (connectTask)
            s.task = connectTask->task;
        ++disconnectEpoch;
    }
    s.c = client;
    s.epoch = disconnectEpoch;
    s.owned = ownedWorkdir;
    if (state.kind == State::Kind::Ready)
        state = State::idle();
    return s;
}

void RuntimeService::Impl::disconnect(const std::shared_ptr<MSPClient> &victim)
{
    finishDisconnect(actor([&] { return beginDisconnect(victim); }), !victim);
}

void RuntimeService::Impl::finishDisconnect(const DisconnectStart &start, bool full)
{
    if (start.skip)
        return;
    if (start.c) {
        const auto pid = start.c->hostProcessIdentifier();
        start.c->shutdown().waitForFinished();
        actor([&] {
            if (registryFile && pid)
                HostRegistry::remove(*pid, *registryFile);
        });
    }
    const bool removeFolder = actor([&] {
        // A client adopted by a fresh connect while the shutdown waited stays.
        if (!client || client == start.c) {
            client.reset();
            clientArguments.reset();
            cachedModelList.reset();
        }
        if (state.kind == State::Kind::Failed)
            state = State::idle();
        if (start.owned && start.c && start.owned->owner == start.c) {
            if (ownedWorkdir && ownedWorkdir->dir == start.owned->dir)
                ownedWorkdir.reset();
            return true;
        }
        return false;
    });
    if (removeFolder)
        files::removeAll(start.owned->dir);
    if (start.task)
        waitIgnoringErrors(*start.task);
    if (full) {
        actor([&] {
            if (disconnectEpoch == start.epoch
                && (state.kind == State::Kind::Connecting || state.kind == State::Kind::Failed))
                state = State::idle();
        });
    }
}

ModelList RuntimeService::Impl::reconnect(std::optional<QStringList> args)
{
    actor([this] {
        if (!lastHostExecutable)
            throw MSPClientError::notConnected();
    });
    while (auto task = actor([this] { return connectTask ? std::optional(connectTask->task) : std::nullopt; }))
        waitIgnoringErrors(*task);
    disconnect(nullptr);
    const auto [exe, arguments, env] = actor([&] {
        return std::tuple(lastHostExecutable, args ? args : lastHostArguments, lastHostEnvironment);
    });
    // Another caller may connect between the disconnect and this launch (a
    // send connecting on demand while plan mode switches hosts); joined or
    // reused, its host runs that caller's arguments, and a read-only posture
    // asked for here would not hold. Such a host is stopped and this launch
    // made again.
    const QStringList wanted = arguments.value_or(RuntimeService::defaultHostArguments());
    for (int attempt = 1;; ++attempt) {
        ModelList list = connect(exe, arguments, std::nullopt, env);
        const auto [current, running] = actor([this] { return std::pair(client, clientArguments); });
        if (!current || running == wanted)
            return list;
        if (attempt == 3)
            throw MSPClientError::notConnected();
        disconnect(current);
    }
}

ModelList RuntimeService::Impl::models()
{
    const auto c = actor([this] { return readyClient(); });
    if (c->isTransportDead()) {
        disconnect(nullptr);
        throw MSPClientError::notConnected();
    }
    return c->modelList().result();
}

namespace {

TurnAck startTurnDispatch(const std::shared_ptr<RuntimeService::Impl> &d, const QString &sessionId, const QString &text,
                          const std::optional<QString> &displayText, const QList<TurnInputPart> &parts)
{
    std::shared_ptr<MSPClient> c;
    try {
        c = d->actor([&] { return d->readyClient(); });
    } catch (...) {
        // Nothing was written: the caller may send the turn again.
        throw MSPRequestNotSent(std::current_exception());
    }
    return c->turnStartReportingDispatch(d->commandId(), sessionId, displayText.value_or(text), text, parts).result();
}

} // namespace

// ---- Public surface ----

RuntimeService::RuntimeService(Clock *clock, std::optional<double> hostShutdownPhaseSeconds)
    : d(std::make_shared<Impl>(clock ? *clock : Clock::system(), hostShutdownPhaseSeconds))
{
}

RuntimeService::~RuntimeService() = default;

QFuture<QList<pid_t>> RuntimeService::configureHostRegistry(QString directory)
{
    const QString file = directory + QStringLiteral("/serve-hosts.json");
    // Every connect asks; only the first for a file has anything to reap,
    // and the others need not go through a worker and the executor for it.
    if (d->read(&Impl::Published::registryFile) == file)
        return QtFuture::makeReadyFuture(QList<pid_t>());
    return runBlockingTask([d = d, file] {
        const bool fresh = d->actor([&] {
            if (d->registryFile == file)
                return false;
            d->registryFile = file;
            return true;
        });
        return fresh ? HostRegistry::reapStaleSync(file, 2.0) : QList<pid_t>();
    });
}

RuntimeService::State RuntimeService::currentState() const
{
    return d->read(&Impl::Published::state);
}

QFuture<RuntimeService::State> RuntimeService::stateInOrder() const
{
    return d->executor.submit([d = d] { return d->state; });
}

QFuture<void> RuntimeService::runInOrder(std::function<void()> job) const
{
    return d->executor.submit(std::move(job));
}

void RuntimeService::setRequestTimeout(double seconds)
{
    // Queued, not awaited: every job after this one sees the new bound.
    d->executor.submit([d = d, seconds] { d->requestTimeoutSeconds = seconds; });
}

QFuture<qint64> RuntimeService::hostTimeoutStreak()
{
    return d->executor.submit([d = d] { return d->client ? d->client->consecutiveTimeouts() : qint64(0); });
}

QFuture<std::optional<RuntimeService::GenerationStream>> RuntimeService::eventStreamWithGeneration()
{
    return d->executor.submit([d = d]() -> std::optional<GenerationStream> {
        if (!d->client || d->state.kind != State::Kind::Ready)
            return std::nullopt;
        return GenerationStream{ d->client->events(), d->connectionGeneration };
    });
}

QFuture<bool> RuntimeService::eventStreamOverflowed(quint64 hostGeneration)
{
    return d->executor.submit([d = d, hostGeneration] {
        return hostGeneration == d->connectionGeneration && d->client && d->client->liveEventOverflowed();
    });
}

QFuture<void> RuntimeService::didDequeueLiveEvent(MSPEvent event, quint64 hostGeneration)
{
    return d->executor.submit([d = d, event = std::move(event), hostGeneration] {
        if (hostGeneration == d->connectionGeneration && d->client)
            d->client->didDequeueLiveEvent(event);
    });
}

namespace {

// Settles its future once: with a count when one comes, with nothing when
// the last holder lets it go without one (a client gone, a job dropped).
struct EventCountPromise
{
    EventCountPromise() { promise.start(); }
    ~EventCountPromise() { settle(std::nullopt); }
    void settle(std::optional<quint64> count)
    {
        if (settled)
            return;
        settled = true;
        promise.addResult(count);
        promise.finish();
    }
    QPromise<std::optional<quint64>> promise;
    bool settled = false;
};

} // namespace

QFuture<std::optional<quint64>> RuntimeService::eventsWrittenByNow(quint64 hostGeneration)
{
    auto pending = std::make_shared<EventCountPromise>();
    QFuture<std::optional<quint64>> future = pending->promise.future();
    d->executor.submit([d = d, hostGeneration, pending] {
        if (hostGeneration != d->connectionGeneration || !d->client)
            return;
        // Not awaited here: the service goes on with its jobs meanwhile.
        // A cancelled count drops the continuation, and with it the promise.
        d->client->eventsWrittenByNow().then(QtFuture::Launch::Sync,
                                             [pending](quint64 count) { pending->settle(count); });
    });
    return future;
}

QFuture<void> RuntimeService::disconnectOverflowedEventStream(quint64 hostGeneration)
{
    return runBlockingTask([d = d, hostGeneration] {
        const auto c = d->actor([&] {
            return hostGeneration == d->connectionGeneration ? d->client : std::shared_ptr<MSPClient>();
        });
        if (c && c->liveEventOverflowed())
            d->disconnect(c);
    });
}

quint64 RuntimeService::currentGeneration() const
{
    return d->read(&Impl::Published::connectionGeneration);
}

QFuture<ModelList> RuntimeService::connect(std::optional<QString> hostExecutable,
                                           std::optional<QStringList> hostArguments,
                                           std::optional<QString> workingDirectory,
                                           std::optional<QMap<QString, QString>> hostEnvironment)
{
    return runBlockingTask([d = d, hostExecutable, hostArguments, workingDirectory, hostEnvironment] {
        return d->connect(hostExecutable, hostArguments, workingDirectory, hostEnvironment);
    });
}

QFuture<ModelList> RuntimeService::models()
{
    return runBlockingTask([d = d] { return d->models(); });
}

QFuture<ModelList> RuntimeService::reconnect(std::optional<QStringList> hostArguments)
{
    return runBlockingTask([d = d, hostArguments] { return d->reconnect(hostArguments); });
}

namespace {

// Checks for a ready host in its turn on the executor and makes the request
// from there. No thread of ours waits for the answer: the client settles the
// returned future itself, which spares every request two hand-overs between
// threads.
// The job holds the service weakly: its executor must never end up running
// the service's own destruction.
template<typename Call>
auto forward(const std::shared_ptr<RuntimeService::Impl> &d, Call call)
{
    return d->executor.submitUnwrapped([weak = std::weak_ptr(d), call = std::move(call)] {
        const auto d = weak.lock();
        if (!d)
            throw MSPClientError::notConnected();
        const auto c = d->readyClient();
        return call(*c, d);
    });
}

} // namespace

QFuture<ServeSession> RuntimeService::resumeSession(QString sessionId)
{
    return forward(d, [sessionId](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.sessionResume(id, sessionId).then([](const SessionAndCursor &s) { return s.session; });
    });
}

QFuture<void> RuntimeService::setModel(QString sessionId, QString modelId)
{
    return forward(d, [sessionId, modelId](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.setModel(id, sessionId, modelId);
    });
}

QFuture<QList<ApprovalRequest>> RuntimeService::pendingApprovals(QString sessionId)
{
    return forward(d, [sessionId](MSPClient &c, const auto &) {
        return c.pendingApprovalRequests(sessionId).then([sessionId](QList<ApprovalRequest> list) {
            for (auto &request : list)
                if (!request.sessionId)
                    request.sessionId = sessionId;
            return list;
        });
    });
}

QFuture<ApprovalDecisionAck> RuntimeService::decideApproval(ApprovalRequest request, ApprovalChoice choice,
                                                            std::optional<QString> feedback)
{
    return runBlockingTask([d = d, request, choice, feedback] {
        const auto c = d->actor([&] { return d->readyClient(); });
        if (!request.sessionId || !request.requirement)
            throw MSPClientError::transport(QStringLiteral("approval ") + request.approvalId
                                            + QStringLiteral(" is undecidable: no session/requirement"));
        return c->decideApproval(d->commandId(), request.approvalId, choice.choiceId, *request.requirement,
                                 *request.sessionId, feedback)
                .result();
    });
}

QFuture<QList<UserInputPrompt>> RuntimeService::pendingUserInputs(QString sessionId)
{
    return forward(d, [sessionId](MSPClient &c, const auto &) { return c.pendingUserInputRequests(sessionId); });
}

namespace {

QString requireSession(const UserInputPrompt &prompt, const char *verdict)
{
    if (!prompt.sessionId)
        throw MSPClientError::transport(QStringLiteral("userInput ") + prompt.userInputId + QStringLiteral(" is ")
                                        + QLatin1String(verdict) + QStringLiteral(": no session"));
    return *prompt.sessionId;
}

} // namespace

QFuture<UserInputAck> RuntimeService::answerUserInput(UserInputPrompt prompt, QList<UserInputAnswer> answers)
{
    return runBlockingTask([d = d, prompt, answers] {
        const auto c = d->actor([&] { return d->readyClient(); });
        const QString session = requireSession(prompt, "unanswerable");
        return c->answerUserInput(d->commandId(), session, prompt.userInputId, answers).result();
    });
}

QFuture<UserInputAck> RuntimeService::cancelUserInput(UserInputPrompt prompt, std::optional<QString> reason)
{
    return runBlockingTask([d = d, prompt, reason] {
        const auto c = d->actor([&] { return d->readyClient(); });
        const QString session = requireSession(prompt, "undecidable");
        return c->cancelUserInput(d->commandId(), session, prompt.userInputId, reason).result();
    });
}

QFuture<UserInputAck> RuntimeService::clarifyUserInput(UserInputPrompt prompt, QString clarification)
{
    return runBlockingTask([d = d, prompt, clarification] {
        const auto c = d->actor([&] { return d->readyClient(); });
        const QString session = requireSession(prompt, "undecidable");
        return c->clarifyUserInput(d->commandId(), session, prompt.userInputId, clarification).result();
    });
}

QFuture<ServeSession> RuntimeService::startSession(std::optional<QString> workspaceRoot, std::optional<QString> modelId,
                                                   std::optional<QString> approvalMode)
{
    // The session exists whatever the view's answer, and a failed
    // subscription is picked up later; every later request of this client
    // follows it on the wire.
    return forward(d, [workspaceRoot, modelId, approvalMode](MSPClient &c, const auto &d) {
        return c.sessionStart(d->commandId(), modelId, workspaceRoot, approvalMode, true)
                .then([](const SessionAndCursor &started) { return started.session; });
    });
}

namespace {

TurnAck startTurnDispatch(const std::shared_ptr<RuntimeService::Impl> &d, const QString &sessionId, const QString &text,
                          const std::optional<QString> &displayText, const QList<TurnInputPart> &parts);

} // namespace

QFuture<TurnAck> RuntimeService::startTurnReportingDispatch(QString sessionId, QString text,
                                                            std::optional<QString> displayText,
                                                            QList<TurnInputPart> parts)
{
    return runBlockingTask([d = d, sessionId, text, displayText, parts] {
        return startTurnDispatch(d, sessionId, text, displayText, parts);
    });
}

QFuture<TurnAck> RuntimeService::startTurn(QString sessionId, QString text, std::optional<QString> displayText,
                                           QList<TurnInputPart> parts)
{
    return runBlockingTask([d = d, sessionId, text, displayText, parts] {
        try {
            return startTurnDispatch(d, sessionId, text, displayText, parts);
        } catch (const MSPRequestNotSent &e) {
            e.rethrowUnderlying();
        }
    });
}

QFuture<void> RuntimeService::setApprovalMode(QString sessionId, QString mode)
{
    return forward(d, [sessionId, mode](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.setApprovalMode(id, sessionId, mode);
    });
}

QFuture<void> RuntimeService::setReasoningEffort(QString sessionId, QString effort)
{
    return forward(d, [sessionId, effort](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.setReasoningEffort(id, sessionId, effort);
    });
}

QFuture<void> RuntimeService::interruptTurn(QString sessionId)
{
    return forward(d, [sessionId](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.interrupt(id, sessionId);
    });
}

QFuture<void> RuntimeService::cancelTurn(QString sessionId, std::optional<QString> turnId)
{
    return forward(d, [sessionId, turnId](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.cancelTurn(id, sessionId, turnId);
    });
}

QFuture<void> RuntimeService::steerTurn(QString sessionId, QString expectedTurnId, QString text,
                                        QList<TurnInputPart> parts)
{
    return forward(d, [sessionId, expectedTurnId, text, parts](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.steerTurn(id, sessionId, expectedTurnId, text, parts);
    });
}

QFuture<std::shared_ptr<MSPEventStream>> RuntimeService::eventStream()
{
    return d->executor.submit([d = d]() -> std::shared_ptr<MSPEventStream> {
        if (!d->client || d->state.kind != State::Kind::Ready)
            return nullptr;
        return d->client->events();
    });
}

QFuture<SubagentResult> RuntimeService::readSubagentResult(QString sessionId, QString subagentId)
{
    return forward(d, [sessionId, subagentId](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.readSubagentResult(id, sessionId, subagentId);
    });
}

QFuture<SubagentControlAck> RuntimeService::sendSubagentMessage(QString sessionId, QString subagentId, QString body)
{
    return forward(d, [sessionId, subagentId, body](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.sendSubagentMessage(id, sessionId, subagentId, body);
    });
}

QFuture<SubagentControlAck> RuntimeService::stopSubagent(QString sessionId, QString subagentId)
{
    return forward(d, [sessionId, subagentId](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.stopSubagent(id, sessionId, subagentId);
    });
}

QFuture<SubagentControlAck> RuntimeService::interruptSubagent(QString sessionId, QString subagentId)
{
    return forward(d, [sessionId, subagentId](MSPClient &c, const auto &d) {
        const QString id = d->commandId();
        return c.interruptSubagent(id, sessionId, subagentId);
    });
}

QFuture<void> RuntimeService::disconnectIfDead()
{
    return runBlockingTask([d = d] {
        const auto c = d->actor([&] { return d->client; });
        if (c && c->isTransportDead())
            d->disconnect(c);
    });
}

QFuture<void> RuntimeService::disconnect(std::shared_ptr<MSPClient> onlyVictim)
{
    // Begun on the executor now, in the order of the calls: a connect asked
    // for after this disconnect must find the epoch moved already. Begun
    // whenever the pool got round to it, it could land after that connect's
    // first step and fail it as one begun before the disconnect.
    QFuture<Impl::DisconnectStart> begun = d->actorQueued([d = d, onlyVictim] { return d->beginDisconnect(onlyVictim); });
    return runBlockingTask([d = d, begun, full = !onlyVictim] { d->finishDisconnect(begun.result(), full); });
}

QFuture<bool> RuntimeService::disconnectBounded(double seconds)
{
    struct Once
    {
        std::mutex lock;
        std::condition_variable done;
        std::optional<bool> value;
        void complete(bool v)
        {
            std::lock_guard g(lock);
            if (!value) {
                value = v;
                done.notify_all();
            }
        }
    };
    auto once = std::make_shared<Once>();
    // Begun in the order of the calls, as disconnect() is.
    QFuture<Impl::DisconnectStart> begun = d->actorQueued([d = d] { return d->beginDisconnect(nullptr); });
    runBlockingJob([d = d, once, begun] {
        d->finishDisconnect(begun.result(), true);
        once->complete(true);
    });
    return runBlockingTask([once, seconds] {
        std::unique_lock g(once->lock);
        once->done.wait_for(g, std::chrono::duration<double>(std::max(seconds, 0.0)), [&] { return once->value.has_value(); });
        g.unlock();
        once->complete(false);
        std::lock_guard again(once->lock);
        return *once->value;
    });
}

std::optional<QString> RuntimeService::lastHostExecutable() const
{
    return d->read(&Impl::Published::lastHostExecutable);
}

std::optional<QStringList> RuntimeService::lastHostArguments() const
{
    return d->read(&Impl::Published::lastHostArguments);
}

std::optional<QMap<QString, QString>> RuntimeService::lastHostEnvironment() const
{
    return d->read(&Impl::Published::lastHostEnvironment);
}

std::optional<QStringList> RuntimeService::runningHostArguments() const
{
    return d->read(&Impl::Published::clientArguments);
}

std::shared_ptr<MSPClient> RuntimeService::currentClient() const
{
    return d->read(&Impl::Published::client);
}

} // namespace corvel
