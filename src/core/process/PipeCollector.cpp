/*
 * Drains a pipe on a dedicated thread and lets readers wait for the bytes, with or without a
 * deadline; a separate function feeds a pipe from a buffer. The thread starts in the constructor
 * and sleeps in poll on both the data pipe and a wake pipe. End of file, a read error or finish()
 * sets m_done, which under m_mutex marks the kept bytes as final.
 */
#include "core/process/PipeCollector.h"

#include "core/process/BlockingPool.h"
#include "core/util/Errors.h"


#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvel {

PipeCollector::PipeCollector(UniqueFd readEnd, qint64 limit)
    : m_limit(limit < 0 ? 0 : limit), m_fd(std::move(readEnd))
{
    // Started in the body, once every member that run() uses has been built.
    m_thread = std::thread([this] { run(); });
}

PipeCollector::~PipeCollector()
{
    finish();
    m_thread.join();
}

void PipeCollector::run()
{
    static constexpr size_t kChunk = 65536;
    char buffer[kChunk];
    pollfd fds[2] = { { m_fd.get(), POLLIN, 0 }, { m_wake.readFd(), POLLIN, 0 } };
    while (m_fd.valid()) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // No notification is needed on this path: finish() set m_done before waking the thread and
        // notifies the readers itself.
        if (fds[1].revents)
            return; // finished by a reader's deadline
        const ssize_t n = ::read(m_fd.get(), buffer, kChunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (n == 0)
            break;
        std::lock_guard lock(m_mutex);
        // finish() may have run between the poll and this lock. The chunk is dropped then, so data
        // already handed to a reader can't differ from a later read.
        if (m_done)
            return;
        m_total += n;
        // With a limit of 100 and 90 bytes held, a chunk of 30 adds 10 to the data and brings the
        // total to 120, which overflowed() reports.
        const qint64 room = m_limit - m_data.size();
        if (room > 0)
            m_data.append(buffer, qsizetype(std::min<qint64>(room, n)));
    }
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_changed.notify_all();
}

void PipeCollector::finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_done = true;
    }
    m_wake.wake();
    m_changed.notify_all();
}

qint64 PipeCollector::byteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

bool PipeCollector::overflowed() const
{
    std::lock_guard lock(m_mutex);
    return m_total > m_limit;
}

bool PipeCollector::isDone() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

QByteArray PipeCollector::valueSync()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
    return m_data;
}

QByteArray PipeCollector::valueSync(double withinSeconds)
{
    {
        std::unique_lock lock(m_mutex);
        if (withinSeconds > 0) {
            const auto deadline = std::chrono::steady_clock::now()
                                  + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(withinSeconds));
            m_changed.wait_until(lock, deadline, [this] { return m_done; });
        }
    }
    // finish() locks m_mutex itself, so the lock above has to be released first. A time of 0 or
    // less skips the wait and takes what has arrived so far.
    finish();
    std::lock_guard lock(m_mutex);
    return m_data;
}

QFuture<QByteArray> PipeCollector::value()
{
    // The task holds a plain pointer, so the collector must outlive the returned future's work.
    return runBlockingTask([this] { return valueSync(); });
}

QFuture<QByteArray> PipeCollector::value(double withinSeconds)
{
    return runBlockingTask([this, withinSeconds] { return valueSync(withinSeconds); });
}

void feedPipe(UniqueFd writeEnd, const QByteArray &bytes)
{
    // Must precede the first write: by default SIGPIPE would end the process, whereas ignored it
    // turns into a failed write that stops the loop.
    std::signal(SIGPIPE, SIG_IGN);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(writeEnd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += n;
    }
}

} // namespace corvel
