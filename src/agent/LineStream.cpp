/*
 * Passes lines from producer to reader through a queue and an end flag, both guarded by one mutex.
 * Readers sleep on the condition variable until either changes.
 */
#include "agent/LineStream.h"

#include "core/process/BlockingPool.h"

#include "core/process/BlockingPool.h"

namespace corvel {

void LineStream::yield(const QString &line)
{
    {
        std::lock_guard g(m_lock);
        // A line that arrives after the end is dropped.
        if (m_finished)
            return;
        m_lines.push_back(line);
    }
    m_changed.notify_all();
}

void LineStream::finish()
{
    {
        std::lock_guard g(m_lock);
        m_finished = true;
    }
    m_changed.notify_all();
}

bool LineStream::isFinished() const
{
    std::lock_guard g(m_lock);
    return m_finished;
}

std::optional<QString> LineStream::next()
{
    std::unique_lock g(m_lock);
    m_changed.wait(g, [this] { return m_finished || !m_lines.empty(); });
    // The wait is over, so an empty queue here means the stream has finished.
    if (m_lines.empty())
        return std::nullopt;
    QString line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

std::optional<QString> LineStream::next(std::chrono::milliseconds timeout)
{
    std::unique_lock g(m_lock);
    m_changed.wait_for(g, timeout, [this] { return m_finished || !m_lines.empty(); });
    if (m_lines.empty())
        return std::nullopt;
    QString line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

QFuture<std::optional<QString>> LineStream::nextAsync()
{
    // The captured pointer keeps the stream, and the mutex being waited on, alive until next()
    // returns.
    return runBlockingTask([self = shared_from_this()] { return self->next(); });
}

} // namespace corvel
