/*
 * Passes events from producer to consumer through state guarded by one mutex. Either events wait
 * in m_events or promises wait in m_waiters, not both: offer() queues only when no promise waits,
 * and next() adds a promise only when no event does. A producer told full is remembered in
 * m_producerWaiting until enough events are taken, the consumer's taking state changes or the
 * stream is cancelled. Promises and the room callback are picked under the lock but run after it
 * is released, because they may call back into the stream and the mutex is not recursive.
 */
#include "agent/MSPEventStream.h"

namespace corvel {

namespace {

using Waiter = std::shared_ptr<QPromise<std::optional<MSPEvent>>>;

void fulfil(const Waiter &waiter, std::optional<MSPEvent> value)
{
    waiter->addResult(std::move(value));
    waiter->finish();
}

} // namespace

MSPEventStream::Offer MSPEventStream::offer(MSPEvent &&event)
{
    Waiter waiter;
    {
        std::lock_guard lock(m_mutex);
        // Tested before the cancelled flag, so a stream that is both finished and cancelled
        // answers finished.
        if (m_finished)
            return Offer::finished;
        if (m_cancelled)
            return Offer::refused;
        if (m_waiters.empty()) {
            // With 256 events queued, the next one is left in the caller's hands, unmoved, so a
            // producer told full can offer the same event again.
            if (qsizetype(m_events.size()) >= maxBufferedEvents) {
                if (!m_consumerTaking)
                    return Offer::refused;
                m_producerWaiting = true;
                return Offer::full;
            }
            m_events.push_back(std::move(event));
            m_changed.notify_all();
            return Offer::accepted;
        }
        waiter = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    // Outside the lock: the consumer's continuation may run right here.
    fulfil(waiter, std::move(event));
    return Offer::accepted;
}

std::function<void()> MSPEventStream::takeRoomLocked()
{
    // After a full answer at 256 events, the first 127 takes return no callback; the 128th leaves
    // 128 events and returns it. Clearing the flag makes that happen once for each full answer.
    if (!m_producerWaiting || qsizetype(m_events.size()) > roomAt)
        return {};
    m_producerWaiting = false;
    return m_roomCallback;
}

void MSPEventStream::setRoomCallback(std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    m_roomCallback = std::move(callback);
}

bool MSPEventStream::isConsumerTaking() const
{
    std::lock_guard lock(m_mutex);
    return m_consumerTaking;
}

void MSPEventStream::setConsumerTaking(bool taking)
{
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        if (m_consumerTaking == taking)
            return;
        m_consumerTaking = taking;
        // A producer holding events back must now either hand them over or,
        // when the consumer stopped taking, end the stream with them.
        m_producerWaiting = false;
        callback = m_roomCallback;
    }
    if (callback)
        callback();
}

void MSPEventStream::finish()
{
    std::deque<Waiter> waiters;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        // Promises wait only while the queue is empty, so ending them skips no event. Queued
        // events stay, and next() looks at the queue before it looks at m_finished.
        waiters.swap(m_waiters);
        m_changed.notify_all();
    }
    for (const auto &w : waiters)
        fulfil(w, std::nullopt);
}

QFuture<std::optional<MSPEvent>> MSPEventStream::next()
{
    auto waiter = std::make_shared<QPromise<std::optional<MSPEvent>>>();
    waiter->start();
    auto future = waiter->future();
    std::optional<MSPEvent> ready;
    bool ended = false;
    std::function<void()> room;
    {
        std::lock_guard lock(m_mutex);
        if (!m_events.empty()) {
            ready = std::move(m_events.front());
            m_events.pop_front();
            room = takeRoomLocked();
        } else if (m_finished || m_cancelled) {
            ended = true;
        } else {
            m_waiters.push_back(waiter);
            return future;
        }
    }
    // The producer may refill the queue before this event's future completes. Order still holds,
    // because the event has already left the front of the queue.
    if (room)
        room();
    fulfil(waiter, ended ? std::nullopt : std::move(ready));
    return future;
}

std::optional<MSPEvent> MSPEventStream::waitNext(int timeoutMs, bool *ended)
{
    std::unique_lock lock(m_mutex);
    // The condition is tested before any waiting, so a time-out of 0 still takes an event that is
    // already queued.
    const bool any = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return !m_events.empty() || m_finished || m_cancelled; });
    if (ended)
        *ended = false;
    if (!any)
        return std::nullopt;
    // The wait succeeded with nothing queued, which leaves finished or cancelled as the reason.
    if (m_events.empty()) {
        if (ended)
            *ended = true;
        return std::nullopt;
    }
    MSPEvent e = std::move(m_events.front());
    m_events.pop_front();
    const std::function<void()> room = takeRoomLocked();
    lock.unlock();
    if (room)
        room();
    return e;
}

void MSPEventStream::cancel()
{
    std::deque<Waiter> waiters;
    std::function<void()> room;
    {
        std::lock_guard lock(m_mutex);
        // m_finished stays as it was, so a cancel alone does not show in isFinished().
        m_cancelled = true;
        m_events.clear();
        waiters.swap(m_waiters);
        m_changed.notify_all();
        // A producer holding events back learns that nobody will take them.
        if (std::exchange(m_producerWaiting, false))
            room = m_roomCallback;
    }
    if (room)
        room();
    for (const auto &w : waiters)
        fulfil(w, std::nullopt);
}

bool MSPEventStream::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

qsizetype MSPEventStream::bufferedCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_events.size());
}

} // namespace corvel
