#include "core/util/OwnThread.h"

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
        if (std::size_t(threads.waiting) > threads.jobs.size()) {
            threads.jobs.push_back(std::move(job));
            threads.wake.notify_one();
            return;
        }
    }
    std::thread([&threads, job = std::move(job)]() mutable { serveJobs(threads, std::move(job)); }).detach();
}

struct OwnThread::Done
{
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

OwnThread::OwnThread(std::function<void()> job) : m_done(std::make_shared<Done>())
{
    runOnOwnThread([done = m_done, job = std::move(job)]() mutable {
        job();
        // What the job held goes before a joiner may free what it points to.
        job = nullptr;
        std::lock_guard lock(done->lock);
        done->done = true;
        done->ended.notify_all();
    });
}

void OwnThread::join()
{
    if (!m_done)
        return;
    {
        std::unique_lock lock(m_done->lock);
        m_done->ended.wait(lock, [&] { return m_done->done; });
    }
    m_done.reset();
}

} // namespace corvel
