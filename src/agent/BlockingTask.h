#pragma once

#include "core/process/BlockingPool.h"

#include <QtCore/QFuture>
#include <QtCore/QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvel {

// Runs job on the shared executor for blocking work. Unlike QtConcurrent::run,
// an exception thrown by the job reaches the caller as its own type, so
// typed errors pass through unchanged.
template<typename F>
auto runBlocking(F &&job) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
{
    using R = std::invoke_result_t<std::decay_t<F>>;
    // Shared, because the pool takes only copyable work.
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    blockingPool().start([promise, job = std::forward<F>(job)]() mutable {
        try {
            if constexpr (std::is_void_v<R>)
                job();
            else
                promise->addResult(job());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace corvel
