#pragma once

#include <functional>
#include <memory>

namespace corvel {

// Runs job on a thread of its own that no other job shares while it runs.
// The thread is one left over from an earlier job when one waits idle,
// else a new one.
void runOnOwnThread(std::function<void()> job);

// Ends the threads runOnOwnThread keeps waiting for work, and waits until
// they are gone; threads running a job are left to it, and from then on
// wait for the next job for good once theirs is done. For the end of the
// process: a thread would otherwise end on its own while the process exits.
void endIdleThreads();

// A thread for one long job, as std::thread, drawn from the idle threads
// runOnOwnThread keeps. Starting a thread costs more than a connect's
// request and its answer, and a new one may wait behind busy processors
// where a waiting one is woken at once; joining waits for the job's end,
// not the thread's, which goes back to wait for another.
class OwnThread
{
public:
    OwnThread() = default;
    explicit OwnThread(std::function<void()> job);
    OwnThread(OwnThread &&) noexcept = default;
    // Unlike std::thread's, drops (detaches) a thread this one still held.
    OwnThread &operator=(OwnThread &&) noexcept = default;
    // A thread neither joined nor detached is detached.
    ~OwnThread() = default;

    bool joinable() const { return bool(m_done); }
    // Never from the job itself.
    void join();
    void detach() { m_done.reset(); }

private:
    struct Done;
    std::shared_ptr<Done> m_done;
};

} // namespace corvel
