/*
 * Suspends coroutines on clock timers: await_suspend() files the sleeper in m_pending under a
 * fresh id, and the timer's callback posts wake() to the main thread. wake() and forget() both
 * remove the entry, so whichever comes first wins and a late post finds nothing. close() ends the
 * remaining sleeps early.
 */
#include "model/ModelClockSleeps.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <algorithm>
#include <utility>

namespace corvel {

ModelClockSleeps::ModelClockSleeps(Clock &clock)
    : m_clock(clock)
{
}

ModelClockSleeps::Sleep ModelClockSleeps::sleep(double seconds)
{
    // The floor applies before the conversion: 0 or -3 seconds give 10,000,000 ns, 1.5 gives
    // 1,500,000,000.
    const auto delay = std::chrono::nanoseconds(qint64(std::max(seconds, 0.01) * 1e9));
    return Sleep(shared_from_this(), delay);
}

void ModelClockSleeps::close()
{
    // Set before the loop, so a woken coroutine that sleeps again passes await_ready() at once
    // instead of refilling m_pending.
    m_closed = true;
    // One at a time from the live table: a woken coroutine may end and free
    // other sleepers, which take themselves out as they go.
    while (!m_pending.empty())
        wake(m_pending.begin()->first, false);
}

void ModelClockSleeps::wake(std::uint64_t id, bool elapsed)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    Sleep *sleep = found->second;
    m_pending.erase(found);
    if (sleep->m_timer && !elapsed)
        m_clock.cancel(*sleep->m_timer);
    sleep->m_timer.reset();
    sleep->m_id = 0;
    sleep->m_elapsed = elapsed;
    // Comes last, because resuming may destroy this Sleep. With m_id already 0, its destructor
    // then skips forget().
    std::exchange(sleep->m_waiting, {}).resume();
}

void ModelClockSleeps::forget(std::uint64_t id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    if (found->second->m_timer)
        m_clock.cancel(*found->second->m_timer);
    m_pending.erase(found);
}

ModelClockSleeps::Sleep::Sleep(std::shared_ptr<ModelClockSleeps> owner, Clock::Duration delay)
    : m_owner(std::move(owner))
    , m_delay(delay)
{
}

ModelClockSleeps::Sleep::Sleep(Sleep &&other) noexcept
    : m_owner(other.m_owner)
    , m_delay(other.m_delay)
    , m_elapsed(other.m_elapsed)
{
    Q_ASSERT(other.m_id == 0);
}

ModelClockSleeps::Sleep::~Sleep()
{
    // A frame destroyed while it waits must not be resumed later.
    if (m_id != 0)
        m_owner->forget(m_id);
}

void ModelClockSleeps::Sleep::await_suspend(std::coroutine_handle<> waiting)
{
    m_waiting = waiting;
    m_id = m_owner->m_nextId++;
    m_owner->m_pending.emplace(m_id, this);
    const std::weak_ptr<ModelClockSleeps> owner = m_owner;
    const std::uint64_t id = m_id;
    m_timer = m_owner->m_clock.schedule(m_delay, [owner, id] {
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [owner, id] {
                    // The weak pointer and the id, not the Sleep's address, keep a late post
                    // harmless after either is gone.
                    if (const auto sleeps = owner.lock())
                        sleeps->wake(id, true);
                },
                Qt::QueuedConnection);
    });
}

} // namespace corvel
