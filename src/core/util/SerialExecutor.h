#pragma once

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QThreadPool>

#include <exception>
#include <functional>
#include <thread>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvel {

// Starts job on pool and hands its result, or the exception it threw, to the
// returned future unchanged (QtConcurrent::run would wrap a typed error into
// QUnhandledException).
template<typename F>
auto startJob(QThreadPool &pool, F &&job) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    // QThreadPool::start takes a std::function, which must be copyable; the
    // promise (and a move-only job) are shared instead of moved in.
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    pool.start([promise, job = std::make_shared<std::decay_t<F>>(std::forward<F>(job))] {
        try {
            if constexpr (std::is_void_v<R>)
                (*job)();
            else
                promise->addResult((*job)());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Runs job on a detached thread that no other job shares while it runs.
// The thread is one left over from an earlier job when one waits idle,
// else a new one.
void runOnOwnThread(std::function<void()> job);

// Runs work on a thread of its own, detached, and hands its result or error
// to the returned future. For calls that may block for good (a keyring
// prompt left open): they hold that one thread, never the main thread or a
// shared pool.
template<typename T>
QFuture<T> startOnOwnThread(std::function<T()> work)
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    runOnOwnThread([promise, work = std::move(work)] {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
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

// The executor of an actor: jobs run one at a time, in the order submitted,
// on a thread of their own. Callers get a QFuture; the main thread awaits it
// with co_await (QCoro), threads and tests may block with await().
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
    SerialExecutor() : m_pool(std::make_unique<QThreadPool>())
    {
        m_pool->setMaxThreadCount(1);
        m_pool->setExpiryTimeout(30000);
    }
    // Waits for the jobs already submitted. An owner whose last reference
    // was held by one of these jobs is destroyed on the executor's own
    // thread, which cannot wait for itself: there the jobs still queued run
    // as usual, and another thread lets the pool go once they are done.
    ~SerialExecutor();

    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    template<typename F>
    auto submit(F &&job)
    {
        return startJob(*m_pool, std::forward<F>(job));
    }

    // Runs job on the executor and blocks until it is done. Never from a job
    // of the same executor.
    template<typename F>
    auto run(F &&job)
    {
        return await(submit(std::forward<F>(job)));
    }

private:
    std::unique_ptr<QThreadPool> m_pool;
};

} // namespace corvel
