#pragma once

#include "core/process/BlockingPool.h"
#include "core/util/SerialExecutor.h"

#include <QtCore/QFuture>
#include <QtCore/QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvel {

// Runs job on the shared pool for blocking work and hands its result, or the
// exception it threw, to the caller's QFuture unchanged. (QtConcurrent::run
// would wrap a typed error into QUnhandledException.)
//
// Operations of an actor that wait on something outside it run here: they
// submit their steps to the actor's executor one by one (awaitJob), so the
// executor is free while they wait.
template<typename F>
auto runBlockingTask(F &&job) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    // QThreadPool::start wants a copyable std::function.
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    blockingPool().start([promise, job = std::make_shared<std::decay_t<F>>(std::forward<F>(job))] {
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

// Blocks until the future is done; returns its result or rethrows its error.
inline void await(QFuture<void> future)
{
    future.waitForFinished();
}

template<typename T>
T await(QFuture<T> future)
{
    return future.result();
}

// Runs job on the executor and blocks until it is done. Never from the
// executor itself, nor from the main thread of a running application.
template<typename F>
auto awaitJob(SerialExecutor &executor, F &&job)
{
    return await(executor.submit(std::forward<F>(job)));
}

} // namespace corvel
