#pragma once

#include "core/process/UniqueFd.h"
#include "core/process/WakePipe.h"

#include <QtCore/QByteArray>
#include <QtCore/QFuture>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace corvel {

// Writes all of bytes to a pipe's write end, for a child's standard input,
// and closes it; it stops early, quietly, once the reader has gone (SIGPIPE
// is ignored from then on, so a child that ended cannot end this process).
// Blocks while the pipe is full: run it on a thread of its own while the
// child's output is read.
void feedPipe(UniqueFd writeEnd, const QByteArray &bytes);

// Drains one pipe from a reader thread of its own as data arrives, keeps at
// most `limit` bytes, counts every byte, and hands the kept bytes to its one
// reader at end of file or at the reader's deadline. The pipe goes on being
// drained past the cap, so a child never stalls on a full pipe.
class PipeCollector
{
public:
    // The cap for callers that want "everything": large, but never unbounded.
    static constexpr qint64 kLargeCap = 64ll * 1024 * 1024;

    PipeCollector(UniqueFd readEnd, qint64 limit);
    ~PipeCollector();
    PipeCollector(const PipeCollector &) = delete;
    PipeCollector &operator=(const PipeCollector &) = delete;

    qint64 limit() const { return m_limit; }
    qint64 byteCount() const;
    // More bytes arrived than the cap kept.
    bool overflowed() const;
    bool isDone() const;

    // The kept bytes once the pipe reached end of file (or another reader's
    // deadline finished the collector).
    QFuture<QByteArray> value();
    QByteArray valueSync();
    // The kept bytes at end of file or after `seconds`, whichever comes first;
    // finishes the collector: nothing more is read from the pipe.
    QFuture<QByteArray> value(double withinSeconds);
    QByteArray valueSync(double withinSeconds);

private:
    void run();
    void finish();

    const qint64 m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_data;
    qint64 m_total = 0;
    bool m_done = false;
    UniqueFd m_fd;
    WakePipe m_wake;
    std::thread m_thread;
};

} // namespace corvel
