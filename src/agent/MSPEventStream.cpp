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

MSPEventStream::Offer MSPEventStream::offer(MSPEvent event)
{
    Waiter waiter;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return Offer::finished;
        if (m_cancelled)
            return Offer::refused;
        if (m_waiters.empty()) {
            if (qsizetype(m_events.size()) >= maxBufferedEvents)
                return Offer::refused;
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

void MSPEventStream::finish()
{
    std::deque<Waiter> waiters;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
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
    {
        std::lock_guard lock(m_mutex);
        if (!m_events.empty()) {
            ready = std::move(m_events.front());
            m_events.pop_front();
        } else if (m_finished || m_cancelled) {
            ended = true;
        } else {
            m_waiters.push_back(waiter);
            return future;
        }
    }
    fulfil(waiter, ended ? std::nullopt : std::move(ready));
    return future;
}

std::optional<MSPEvent> MSPEventStream::waitNext(int timeoutMs, bool *ended)
{
    std::unique_lock lock(m_mutex);
    const bool any = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return !m_events.empty() || m_finished || m_cancelled; });
    if (ended)
        *ended = false;
    if (!any)
        return std::nullopt;
    if (m_events.empty()) {
        if (ended)
            *ended = true;
        return std::nullopt;
    }
    MSPEvent e = std::move(m_events.front());
    m_events.pop_front();
    return e;
}

void MSPEventStream::cancel()
{
    std::deque<Waiter> waiters;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_events.clear();
        waiters.swap(m_waiters);
        m_changed.notify_all();
    }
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
