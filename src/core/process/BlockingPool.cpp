#include "core/process/BlockingPool.h"

#include "core/util/OwnThread.h"

namespace corvel {

namespace {

struct BlockingJobs
{
    std::mutex lock;
    std::condition_variable none;
    int running = 0;
};

// Never destroyed: a job may still end while the process exits.
BlockingJobs &blockingJobs()
{
    static auto *jobs = new BlockingJobs;
    return *jobs;
}

} // namespace

void runBlockingJob(std::function<void()> job)
{
    BlockingJobs &jobs = blockingJobs();
    {
        const std::lock_guard held(jobs.lock);
        ++jobs.running;
    }
    runOnOwnThread([&jobs, job = std::move(job)]() mutable {
        job();
        // What the job held goes before a waiter is told it has ended.
        job = nullptr;
        const std::lock_guard held(jobs.lock);
        if (--jobs.running == 0)
            jobs.none.notify_all();
    });
}

bool waitForBlockingJobs(std::chrono::milliseconds timeout)
{
    BlockingJobs &jobs = blockingJobs();
    std::unique_lock held(jobs.lock);
    return jobs.none.wait_for(held, timeout, [&] { return jobs.running == 0; });
}

} // namespace corvel
