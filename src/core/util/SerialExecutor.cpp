#include "core/util/SerialExecutor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace corvel {

// ---- SerialExecutor ------------------------------------------------------------

struct SerialExecutor::State
{
    std::mutex lock;
    // The thread's: a job is queued and may start, or the executor goes.
    std::condition_variable work;
    // The destructor's: the last job has ended.
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    // A job runs, on the executor's thread or on a caller's.
    bool busy = false;
    bool threadAlive = false;
    // The executor is gone: the thread ends once the queue is empty.
    bool released = false;
    OwnThread thread;
};

namespace {

// The executor whose job the current thread runs, if any.
thread_local SerialExecutor::State *t_running = nullptr;

// Long enough that a burst of work keeps its thread, short enough that an
// idle actor holds no thread for long.
constexpr auto executorThreadLinger = std::chrono::seconds(30);

struct RunningHere
{
    SerialExecutor::State *previous;
    explicit RunningHere(SerialExecutor::State *state) : previous(t_running) { t_running = state; }
    ~RunningHere() { t_running = previous; }
    RunningHere(const RunningHere &) = delete;
    RunningHere &operator=(const RunningHere &) = delete;
};

void serveExecutor(const std::shared_ptr<SerialExecutor::State> &state)
{
    std::unique_lock lock(state->lock);
    for (;;) {
        if (!state->jobs.empty() && !state->busy) {
            std::function<void()> job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->busy = true;
            lock.unlock();
            {
                const RunningHere running(state.get());
                job();
                // Whatever the job held goes before the next one starts.
                job = nullptr;
            }
            lock.lock();
            state->busy = false;
            if (state->jobs.empty())
                state->idle.notify_all();
            continue;
        }
        if (state->released && state->jobs.empty())
            break;
        const bool woken = state->work.wait_for(lock, executorThreadLinger, [&] {
            return (!state->jobs.empty() && !state->busy) || (state->released && state->jobs.empty());
        });
        if (!woken && state->jobs.empty())
            break;
    }
    state->threadAlive = false;
}

// Under the state's lock: makes sure a thread will take the queued jobs.
void wakeThread(const std::shared_ptr<SerialExecutor::State> &state, OwnThread &finished)
{
    if (state->threadAlive) {
        state->work.notify_one();
        return;
    }
    // A thread that has let go is joined outside the lock by the caller.
    finished = std::move(state->thread);
    state->threadAlive = true;
    state->thread = OwnThread([state] { serveExecutor(state); });
    if (state->released)
        state->thread.detach();
}

} // namespace

SerialExecutor::SerialExecutor() : m_state(std::make_shared<State>()) { }

SerialExecutor::~SerialExecutor()
{
    State &state = *m_state;
    std::unique_lock lock(state.lock);
    state.released = true;
    if (t_running == &state) {
        // Destroyed by one of its own jobs, which cannot wait for itself:
        // the jobs still queued run after it, and the thread then ends alone.
        if (state.thread.joinable())
            state.thread.detach();
        state.work.notify_all();
        return;
    }
    state.idle.wait(lock, [&] { return state.jobs.empty() && !state.busy; });
    state.work.notify_all();
    OwnThread thread = std::move(state.thread);
    lock.unlock();
    if (thread.joinable())
        thread.join();
}

void SerialExecutor::enqueue(std::function<void()> job)
{
    OwnThread finished;
    {
        std::lock_guard lock(m_state->lock);
        m_state->jobs.push_back(std::move(job));
        // A running job is followed by the queue's next one when it ends.
        if (!m_state->busy)
            wakeThread(m_state, finished);
    }
    if (finished.joinable())
        finished.join();
}

SerialExecutor::Claim SerialExecutor::claimHere()
{
    Claim claim;
    std::lock_guard lock(m_state->lock);
    if (m_state->busy || !m_state->jobs.empty())
        return claim;
    m_state->busy = true;
    claim.m_state = m_state;
    claim.m_outer = t_running;
    t_running = m_state.get();
    return claim;
}

SerialExecutor::Claim::Claim(Claim &&other) noexcept
    : m_state(std::move(other.m_state)), m_outer(other.m_outer)
{
}

SerialExecutor::Claim::~Claim()
{
    if (!m_state)
        return;
    t_running = m_outer;
    OwnThread finished;
    {
        std::lock_guard lock(m_state->lock);
        m_state->busy = false;
        if (m_state->jobs.empty())
            m_state->idle.notify_all();
        else
            wakeThread(m_state, finished);
    }
    if (finished.joinable())
        finished.join();
}

} // namespace corvel
