#pragma once

#include "agent/MSPEvents.h"

#include <QtCore/QFuture>
#include <QtCore/QPromise>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace corvel {

// The client's stream of host events: one producer (the client), one consumer
// (the application's live feed). It keeps the oldest undelivered events, at
// most maxBufferedEvents of them, and refuses newer ones while full. Once
// finished, the consumer still gets every waiting event, then the end.
class MSPEventStream
{
public:
    static constexpr qsizetype maxBufferedEvents = 256;

    enum class Offer {
        accepted, // queued, or handed straight to a waiting consumer
        refused,  // full, or the consumer has gone
        finished, // the stream was already finished
    };

    // Producer side.
    Offer offer(MSPEvent event);
    void finish();

    // Consumer side. The next event, or nothing once the stream has ended.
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
};

} // namespace corvel
