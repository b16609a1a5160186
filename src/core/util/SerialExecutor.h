#pragma once

#include <QtCore/QFuture>
#include <QtCore/QPromise>

#include "core/util/OwnThread.h"

#include <exception>
#include <functional>
#include <thread>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvel {

// A job wrapped to hand its result, or the exception it threw, to the
// returned future unchanged (QtConcurrent::run would wrap a typed error into
// QUnhandledException). The wrapped job is a std::function, which must be
// copyable: the promise (and a move-only job) are shared, not moved in.
template<typename F>
auto promisedJob(F &&job) -> std::pair<QFuture<std::invoke_result_t<std::decay_t<F>>>, std::function<void()>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    std::function<void()> wrapped = [promise, job = std::make_shared<std::decay_t<F>>(std::forward<F>(job))] {
        try {
            if constexpr (std::is_void_v<R>)
                (*job)();
            else
                promise->addResult((*job)());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    };
    return { std::move(future), std::move(wrapped) };
}

// Runs work on a thread of its own, detached, and hands its result or error
// to the returned future. For calls that may block for good (a keyring
// prompt left open): they hold that one thread, never the main thread or a
// shared pool.
template<typename T>
QFuture<T> startOnOwnThread(std::function<T()> work)
{
    auto [future, wrapped] = promisedJob(std::move(work));
    runOnOwnThread(std::move(wrapped));
    return future;
}

// Blocks until the future is done; returns its result or rethrows its error.
// For threads and tests, never for the main thread of a running application.
inline void await(QFuture<void> future)
{
    future.waitForFinished();
}

template<typename T>
T await(QFuture<T> future)
{
    return future.result();
}

// The executor of an actor: jobs run one at a time, in the order submitted.
// Callers get a QFuture; the main thread awaits it with co_await (QCoro),
// threads and tests may block with await() or run().
//
// Submitted jobs run on a thread of the executor's own (one left idle by an
// earlier job when there is one), taken when work comes and let go after a
// while without any. A caller that blocks for its job anyway (run) has it
// run on its own thread when no other job runs or waits: the job still runs
// alone and in order, without two hand-overs between threads, each of which
// can cost more than the job.
//
// An exception thrown by a job reaches the awaiting caller unchanged, so
// actors report their typed errors simply by throwing.
//
// An operation that must wait for something outside the actor splits into
// jobs: work before the wait, the wait itself off the executor, then a job
// that re-checks its conditions, since other jobs may have run meanwhile.
class SerialExecutor
{
public:
    SerialExecutor();
    // Waits for the jobs already submitted. An owner whose last reference
    // was held by one of these jobs is destroyed within that job, which
    // cannot wait for itself: there the jobs still queued run as usual
    // after it, and the executor's thread ends once they are done.
    ~SerialExecutor();

    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    template<typename F>
    auto submit(F &&job) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
    {
        auto [future, wrapped] = promisedJob(std::forward<F>(job));
        enqueue(std::move(wrapped));
        return future;
    }

    // For a job that returns a future: the returned future settles as that
    // one does. The hand-over is attached before the job may run, never
    // while the executor's thread finishes it (Qt 6.4 can run a continuation
    // attached at that moment twice, and the second run crashes).
    template<typename F>
    auto submitUnwrapped(F &&job)
    {
        auto [future, wrapped] = promisedJob(std::forward<F>(job));
        auto unwrapped = future.unwrap();
        enqueue(std::move(wrapped));
        return unwrapped;
    }

    // Runs job on the executor's terms and blocks until it is done. Never
    // from a job of the same executor.
    template<typename F>
    auto run(F &&job) -> std::invoke_result_t<std::decay_t<F>>
    {
        const Claim here = claimHere();
        if (!here)
            return await(submit(std::forward<F>(job)));
        return std::invoke(std::forward<F>(job));
    }

    // Runs job on the calling thread when no other job runs or waits, else
    // queues it; never waits for it. For a thread that hands the actor work
    // it need not wait for: a pipe's reader with what it read, or a caller
    // with a request to write. The work is then done without first waking
    // the executor's thread. An error the job throws is dropped, as a
    // submitted job's is when nobody awaits it.
    template<typename F>
    void runHereOrSubmit(F &&job)
    {
        const Claim here = claimHere();
        if (!here) {
            submit(std::forward<F>(job));
            return;
        }
        try {
            std::invoke(std::forward<F>(job));
        } catch (...) {
        }
    }

    // Shared with the executor's thread, which may outlive the executor.
    struct State;

private:
    // The executor taken for a job on the calling thread: while it is held,
    // no other job runs, and those queued meanwhile follow once it goes.
    class Claim
    {
    public:
        Claim() = default;
        Claim(Claim &&other) noexcept;
        Claim &operator=(Claim &&) = delete;
        ~Claim();
        explicit operator bool() const { return bool(m_state); }

    private:
        friend class SerialExecutor;
        // Holds the state, not the executor: the job may have destroyed that.
        std::shared_ptr<State> m_state;
        // The executor whose job the thread ran before this one, if any.
        State *m_outer = nullptr;
    };
    // Takes the executor when nothing runs or waits; an empty claim otherwise.
    Claim claimHere();
    void enqueue(std::function<void()> job);

    std::shared_ptr<State> m_state;
};

} // namespace corvel
