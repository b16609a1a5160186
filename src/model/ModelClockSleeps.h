#pragma once

#include "core/util/Clock.h"

#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace corvel {

// Sleeps on the model's clock that end with the model. The clock outlives
// every model that uses it, so a coroutine still waiting on one of its timers
// when the model goes would otherwise stay suspended for good, its frame and
// everything it holds never freed. Closing resumes every pending sleeper at
// once with "closed", and each ends its work instead of carrying on.
//
// Main thread only; the clock's callbacks post back to it first.
class ModelClockSleeps : public std::enable_shared_from_this<ModelClockSleeps>
{
public:
    class Sleep;

    explicit ModelClockSleeps(Clock &clock);
    ModelClockSleeps(const ModelClockSleeps &) = delete;
    ModelClockSleeps &operator=(const ModelClockSleeps &) = delete;

    // Awaiting it gives true once the clock has moved by the delay (at least
    // 0.01 s), false when the model closed first.
    Sleep sleep(double seconds);

    // Wakes every pending sleeper with false; later sleeps end at once with false.
    void close();
    bool isClosed() const { return m_closed; }
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    void wake(std::uint64_t id, bool elapsed);
    void forget(std::uint64_t id);

    Clock &m_clock;
    std::map<std::uint64_t, Sleep *> m_pending;
    std::uint64_t m_nextId = 1;
    bool m_closed = false;
};

class [[nodiscard]] ModelClockSleeps::Sleep
{
public:
    Sleep(std::shared_ptr<ModelClockSleeps> owner, Clock::Duration delay);
    // Moving is only for handing the sleep to its awaiter, before it waits.
    Sleep(Sleep &&other) noexcept;
    Sleep &operator=(Sleep &&) = delete;
    ~Sleep();

    bool await_ready() const noexcept { return m_owner->m_closed; }
    void await_suspend(std::coroutine_handle<> waiting);
    bool await_resume() const noexcept { return m_elapsed; }

private:
    friend class ModelClockSleeps;

    std::shared_ptr<ModelClockSleeps> m_owner;
    Clock::Duration m_delay;
    std::coroutine_handle<> m_waiting;
    std::optional<Clock::TimerId> m_timer;
    std::uint64_t m_id = 0;
    bool m_elapsed = false;
};

} // namespace corvel
