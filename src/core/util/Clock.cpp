/*
 * Runs timers either in real time or by hand. SystemClock keeps them ordered by deadline and has
 * one thread sleep until the first is due; schedule() and the destructor wake it to look again.
 * ManualClock orders them by deadline and id, and advance() runs them on its caller's thread. Both
 * take a callback out of the map and release the mutex before calling it, so callbacks may
 * schedule and cancel.
 */
#include "core/util/Clock.h"

#include <optional>

namespace corvel {

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

SystemClock::SystemClock()
    : m_thread([this] { run(); })
{
}

SystemClock::~SystemClock()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that run() cannot miss it between its test and its wait. A
        // callback in progress is waited for, and timers still pending are dropped.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

Date SystemClock::now() const
{
    return Date::fromSystemTime(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::monotonic() const
{
    return std::chrono::steady_clock::now();
}

Clock::TimerId SystemClock::schedule(Duration delay, std::function<void()> callback)
{
    // A negative delay counts as zero: due at once, but still run on the clock's thread.
    const auto due = std::chrono::steady_clock::now() + std::max(delay, Duration::zero());
    TimerId id;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_timers.emplace(due, std::make_pair(id, std::move(callback)));
    }
    // The new timer may be due before the one the thread is sleeping for.
    m_wake.notify_all();
    return id;
}

// Searches by id, since the map is ordered by deadline. A callback that run() has already taken
// out still runs, perhaps after this returns.
void SystemClock::cancel(TimerId id)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.first == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void SystemClock::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_timers.empty()) {
            // Waking without cause is harmless, as the loop tests everything again.
            m_wake.wait(lock);
            continue;
        }
        auto first = m_timers.begin();
        // A copy: wait_until reads the time again after waking, when a cancel
        // may have erased the timer it belongs to.
        const auto due = first->first;
        if (due > std::chrono::steady_clock::now()) {
            m_wake.wait_until(lock, due);
            continue;
        }
        auto callback = std::move(first->second.second);
        m_timers.erase(first);
        lock.unlock();
        callback();
        lock.lock();
    }
}

ManualClock::ManualClock(Date start)
    : m_start(start)
{
}

Date ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    // The wall shift counts here but not in monotonic(), so changing the system time leaves
    // intervals alone.
    return m_start.addingSeconds(std::chrono::duration<double>(m_elapsed).count() + m_wallShift);
}

std::chrono::steady_clock::time_point ManualClock::monotonic() const
{
    std::lock_guard lock(m_mutex);
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_elapsed));
}

Clock::TimerId ManualClock::schedule(Duration delay, std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_nextId++;
    // Ids only rise, so timers with equal deadlines keep the order they were scheduled in.
    m_timers.emplace(std::make_pair(m_elapsed + std::max(delay, Duration::zero()), id), std::move(callback));
    return id;
}

void ManualClock::cancel(TimerId id)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void ManualClock::advance(Duration by)
{
    std::unique_lock lock(m_mutex);
    // Fixed before any callback runs. Advancing 10 s past a timer at 4 s that schedules another 3
    // s later runs them at 4 s and 7 s, then stops at 10 s.
    const Duration target = m_elapsed + std::max(by, Duration::zero());
    while (!m_timers.empty() && m_timers.begin()->first.first <= target) {
        auto first = m_timers.begin();
        m_elapsed = std::max(m_elapsed, first->first.first);
        auto callback = std::move(first->second);
        m_timers.erase(first);
        lock.unlock();
        callback();
        lock.lock();
    }
    m_elapsed = target;
}

void ManualClock::setWallClockBy(double seconds)
{
    std::lock_guard lock(m_mutex);
    m_wallShift += seconds;
}

size_t ManualClock::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

std::optional<Clock::Duration> ManualClock::nextDue() const
{
    std::lock_guard lock(m_mutex);
    if (m_timers.empty())
        return std::nullopt;
    // Zero for a timer scheduled without delay, which waits for the next advance(), even one by
    // zero.
    return m_timers.begin()->first.first - m_elapsed;
}

} // namespace corvel
