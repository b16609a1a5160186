#include "core/util/OwnThread.h"

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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
    // A waiting thread has gone back to its end.
    std::condition_variable left;
    std::deque<std::function<void()>> jobs;
    int waiting = 0;
    // The waiting threads are asked to end now rather than after lingering.
    bool ending = false;
    // The process is ending: a thread back from a job waits for the next
    // one for good. One that ended on its own then could be tearing down its
    // Qt thread data while the exit's leak check looks, and not be joined.
    bool waitForGood = false;
    // Every thread started and not yet joined, and those of them that have
    // stopped waiting for work. They are joined, by the next start or by
    // endIdleThreads(): a thread still tearing itself down (Qt's data for
    // it included) while the process exits races the exit's own teardown.
    std::map<std::thread::id, std::thread> started;
    std::vector<std::thread::id> returned;
};

constexpr auto idleThreadLinger = std::chrono::seconds(10);

// Never destroyed: a thread running a job may still come back to it while
// the process ends.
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
        const auto woken = [&] { return !threads.jobs.empty() || threads.ending; };
        if (threads.waitForGood)
            threads.wake.wait(lock, woken);
        else
            threads.wake.wait_for(lock, idleThreadLinger, woken);
        --threads.waiting;
        if (threads.jobs.empty()) {
            threads.returned.push_back(std::this_thread::get_id());
            threads.left.notify_all();
            return;
        }
        job = std::move(threads.jobs.front());
        threads.jobs.pop_front();
    }
}

// Under the lock: the threads that have stopped waiting, to be joined
// outside it.
std::vector<std::thread> takeReturned(IdleThreads &threads)
{
    std::vector<std::thread> ended;
    for (const std::thread::id id : threads.returned) {
        const auto found = threads.started.find(id);
        ended.push_back(std::move(found->second));
        threads.started.erase(found);
    }
    threads.returned.clear();
    return ended;
}

void joinAll(std::vector<std::thread> &ended)
{
    for (std::thread &thread : ended)
        thread.join();
}

} // namespace

void runOnOwnThread(std::function<void()> job)
{
    IdleThreads &threads = idleThreads();
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(threads.lock);
        ended = takeReturned(threads);
        // A waiting thread takes the job only when none of the waiting ones
        // is already promised to an earlier job, so no job ever queues
        // behind another.
        if (std::size_t(threads.waiting) > threads.jobs.size()) {
            threads.jobs.push_back(std::move(job));
            threads.wake.notify_one();
        } else {
            // Started under the lock, so it is listed before it can return.
            std::thread thread([&threads, job = std::move(job)]() mutable { serveJobs(threads, std::move(job)); });
            const std::thread::id id = thread.get_id();
            threads.started.emplace(id, std::move(thread));
        }
    }
    // They have left their loop already: joining only waits out their
    // thread's last teardown.
    joinAll(ended);
}

void endIdleThreads()
{
    IdleThreads &threads = idleThreads();
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(threads.lock);
        threads.ending = true;
        threads.wake.notify_all();
        threads.left.wait(lock, [&] { return threads.waiting == 0; });
        threads.ending = false;
        threads.waitForGood = true;
        ended = takeReturned(threads);
    }
    joinAll(ended);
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
