#pragma once

#include "core/util/Date.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

namespace corvel {

// The time source of every time-out, debounce and retry, so tests can move
// time by hand instead of sleeping.
//
// Scheduled callbacks run on the clock's own thread (SystemClock) or inside
// advance() (ManualClock); a callback that touches an object's state posts to
// that object's executor first.
class Clock
{
public:
    using Duration = std::chrono::nanoseconds;
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;

    virtual Date now() const = 0;
    // Monotonic time, for measuring intervals.
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;

    virtual TimerId schedule(Duration delay, std::function<void()> callback) = 0;
    // Cancelling a timer that already fired or was cancelled does nothing.
    virtual void cancel(TimerId id) = 0;

    static Clock &system();
};

class SystemClock final : public Clock
{
public:
    SystemClock();
    ~SystemClock() override;

    Date now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
    TimerId schedule(Duration delay, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, std::function<void()>>> m_timers;
    TimerId m_nextId = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

// A clock that only moves when told to. Callbacks fall due in order of their
// deadlines (then of scheduling) and run on the thread that calls advance().
class ManualClock final : public Clock
{
public:
    explicit ManualClock(Date start = Date::fromReferenceSeconds(800000000.0));

    Date now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
    TimerId schedule(Duration delay, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Moves time forward, running every callback that falls due on the way,
    // each at its own moment (callbacks may schedule further callbacks).
    void advance(Duration by);
    // Moves the wall clock alone, as someone setting the system time does:
    // monotonic time and pending callbacks stay where they are.
    void setWallClockBy(double seconds);
    size_t pendingCount() const;
    // Time until the next pending callback, if any.
    std::optional<Duration> nextDue() const;

private:
    mutable std::mutex m_mutex;
    Date m_start;
    Duration m_elapsed{ 0 };
    double m_wallShift = 0.0;
    std::multimap<std::pair<Duration, TimerId>, std::function<void()>> m_timers;
    TimerId m_nextId = 1;
};

} // namespace corvel
