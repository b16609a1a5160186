#include "core/util/SerialExecutor.h"

#include <QtCore/QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace corvel {

namespace {

// Threads whose job has ended wait here a while for the next one. On a busy
// machine a new thread is queued behind everything already running, while
// a waiting one is woken at once: a check made on every connect would
// otherwise wait for its thread longer than for its work.
struct IdleThreads
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    int waiting = 0;
};

constexpr auto idleThreadLinger = std::chrono::seconds(10);

// Never destroyed: detached threads may still wait on it while the process
// ends.
IdleThreads &idleThreads()
{
    static auto *threads = new IdleThreads;
    return *threads;
}

void serveJobs(IdleThreads &threads, std::function<void()> job)
{
    for (;;) {
        job();
        job = nullptr;
        std::unique_lock lock(threads.lock);
        ++threads.waiting;
        const bool woken = threads.wake.wait_for(lock, idleThreadLinger, [&] { return !threads.jobs.empty(); });
        --threads.waiting;
        if (!woken)
            return;
        job = std::move(threads.jobs.front());
        threads.jobs.pop_front();
    }
}

} // namespace

void runOnOwnThread(std::function<void()> job)
{
    IdleThreads &threads = idleThreads();
    {
        // A waiting thread takes the job only when none of the waiting ones
        // is already promised to an earlier job, so no job ever queues
        // behind another.
        std::lock_guard lock(threads.lock);
        if (threads.waiting > qsizetype(threads.jobs.size())) {
            threads.jobs.push_back(std::move(job));
            threads.wake.notify_one();
            return;
        }
    }
    std::thread([&threads, job = std::move(job)]() mutable { serveJobs(threads, std::move(job)); }).detach();
}

SerialExecutor::~SerialExecutor()
{
    if (!m_pool->contains(QThread::currentThread())) {
        m_pool->waitForDone();
        return;
    }
    // The pool's destructor waits for this very thread to finish its job, so
    // it runs where it can: the pool is let go once its thread is idle.
    runOnOwnThread([pool = std::shared_ptr<QThreadPool>(m_pool.release())] { pool->waitForDone(); });
}

} // namespace corvel
