#pragma once

#include "agent/MSPEvents.h"

#include <QtCore/QFuture>
#include <QtCore/QPromise>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvel {

// The client's stream of host events: one producer (the client), one consumer
// (the application's live feed). It keeps the oldest undelivered events, at
// most maxBufferedEvents of them. While full, a newer event is held back by
// the producer when the consumer is taking events (it holds back the host
// until there is room), and refused otherwise: before a consumer starts,
// while it waits on something that may never come, after it stopped. Once
// finished, the consumer still gets every waiting event, then the end.
class MSPEventStream
{
public:
    static constexpr qsizetype maxBufferedEvents = 256;
    // A producer told `full` hears of room once this few events wait, so
    // that it hands over a batch, not one event per event taken.
    static constexpr qsizetype roomAt = maxBufferedEvents / 2;

    enum class Offer {
        accepted, // queued, or handed straight to a waiting consumer
        full,     // full while the consumer takes events: the producer keeps it and waits for room
        refused,  // full while the consumer does not take events, or the consumer has gone
        finished, // the stream was already finished
    };

    // Producer side. The event is moved from only when accepted.
    Offer offer(MSPEvent &&event);
    void finish();
    // Called, on the consumer's thread and without the stream's lock, when a
    // producer that was told `full` may offer again, and whenever the
    // consumer starts or stops taking events. Set before the stream is shared.
    void setRoomCallback(std::function<void()> callback);
    bool isConsumerTaking() const;

    // Consumer side. Whether the consumer is taking events now: it says so
    // when it starts, and says it is not while it waits on something without
    // a bound and when it stops.
    void setConsumerTaking(bool taking);
    // The next event, or nothing once the stream has ended.
    QFuture<std::optional<MSPEvent>> next();
    // Blocking form for threads and tests: the next event; nothing when the
    // stream ended (ended set) or the time ran out (ended cleared).
    std::optional<MSPEvent> waitNext(int timeoutMs, bool *ended = nullptr);
    // The consumer is gone: waiting events are dropped and new ones refused.
    void cancel();

    bool isFinished() const;
    qsizetype bufferedCount() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<MSPEvent> m_events;
    std::deque<std::shared_ptr<QPromise<std::optional<MSPEvent>>>> m_waiters;
    bool m_finished = false;
    bool m_cancelled = false;
    bool m_consumerTaking = false;
    // The producer was told `full` and waits for room.
    bool m_producerWaiting = false;
    std::function<void()> m_roomCallback;

    // The callback to call once the lock is let go, when an event just taken
    // left room for a waiting producer.
    std::function<void()> takeRoomLocked();
};

} // namespace corvel
