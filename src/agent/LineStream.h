#pragma once

#include <QtCore/QFuture>
#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace corvel {

// An unbounded first-in first-out stream of text lines with one producer side
// (yield, finish) and one reader. Ends exactly once; lines yielded before the
// end are still read after it.
class LineStream : public std::enable_shared_from_this<LineStream>
{
public:
    static std::shared_ptr<LineStream> create() { return std::shared_ptr<LineStream>(new LineStream); }

    void yield(const QString &line);
    // Later calls do nothing.
    void finish();
    bool isFinished() const;

    // The next line, or absent once the stream ended and is empty. Blocks.
    std::optional<QString> next();
    // Waits at most `timeout`; absent also when nothing came in time.
    std::optional<QString> next(std::chrono::milliseconds timeout);
    QFuture<std::optional<QString>> nextAsync();

private:
    LineStream() = default;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<QString> m_lines;
    bool m_finished = false;
};

} // namespace corvel
