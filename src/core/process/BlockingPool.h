#pragma once

#include "core/util/SerialExecutor.h"

#include <QtCore/QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvel {

// Runs job on a thread of its own (see runOnOwnThread), counted among the
// blocking jobs: work that blocks a thread while it waits (child processes,
// pipes, files). Never Qt's pools: their threads are detached, so one that
// ends as the process exits is still tearing down (its thread-local data
// among it) while the exit runs, and nothing can wait for it.
void runBlockingJob(std::function<void()> job);

// Waits until no blocking job runs; false if that takes longer than timeout.
bool waitForBlockingJobs(std::chrono::milliseconds timeout);

// Runs job as a blocking job. Operations of an actor that wait on something
// outside it run here and submit their steps to the actor's executor one by
// one, so the executor stays free while they wait.
template<typename F>
auto runBlockingTask(F &&job)
{
    auto [future, wrapped] = promisedJob(std::forward<F>(job));
    runBlockingJob(std::move(wrapped));
    return future;
}

// Calls map on every item, on at most `threads` threads at once (the
// caller's among them), and returns the results in the items' order. Once
// every call has ended, the first error one threw is rethrown unchanged.
template<typename T, typename F>
auto mappedBlocking(const QList<T> &items, int threads, F &&map) -> QList<std::invoke_result_t<F &, const T &>>
{
    using R = std::invoke_result_t<F &, const T &>;
    const qsizetype count = items.size();
    // Slots of their own, one per item: a QList or a vector<bool> written
    // from several threads at once would race.
    std::unique_ptr<R[]> slots(new R[std::size_t(count)]);
    std::atomic<qsizetype> next{ 0 };
    std::mutex lock;
    std::condition_variable ended;
    int helping = 0;
    std::exception_ptr error;
    auto work = [&] {
        for (qsizetype i = next++; i < count; i = next++) {
            try {
                slots[std::size_t(i)] = map(items[i]);
            } catch (...) {
                const std::lock_guard held(lock);
                if (!error)
                    error = std::current_exception();
            }
        }
    };
    const qsizetype helpers = std::min<qsizetype>(threads, count) - 1;
    for (qsizetype k = 0; k < helpers; ++k) {
        {
            const std::lock_guard held(lock);
            ++helping;
        }
        runBlockingJob([&] {
            work();
            const std::lock_guard held(lock);
            --helping;
            ended.notify_all();
        });
    }
    work();
    {
        std::unique_lock held(lock);
        ended.wait(held, [&] { return helping == 0; });
    }
    if (error)
        std::rethrow_exception(error);
    QList<R> results;
    results.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        results.append(std::move(slots[std::size_t(i)]));
    return results;
}

} // namespace corvel
