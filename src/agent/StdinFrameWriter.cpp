#include "agent/StdinFrameWriter.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvel {

StdinFrameWriter::EnqueueError::EnqueueError(Kind kind, qint64 queued)
    : Error(kind == Kind::closed ? QStringLiteral("closed") : QStringLiteral("backlog(%1)").arg(queued))
    , m_kind(kind)
    , m_queued(queued)
{
}

StdinFrameWriter::StdinFrameWriter(UniqueFd handle) : m_handle(std::move(handle))
{
    // Non-blocking, so that a host that stops reading cannot hold the writer's
    // thread beyond the writer's own life.
    if (m_handle.valid())
        ::fcntl(m_handle.get(), F_SETFL, ::fcntl(m_handle.get(), F_GETFL) | O_NONBLOCK);
    m_thread = OwnThread([this] { run(); });
}

StdinFrameWriter::~StdinFrameWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_abandoned = true;
        m_changed.notify_all();
    }
    m_wake.wake();
    m_thread.join();
}

void StdinFrameWriter::enqueue(QByteArray frame, FailureCallback onFailure)
{
    std::lock_guard lock(m_mutex);
    if (m_closed || !m_handle.valid())
        throw EnqueueError::closed();
    const qint64 size = frame.size();
    if (m_queuedBytes + size > backlogLimit)
        throw EnqueueError::backlog(m_queuedBytes);
    // Nothing queued or being written: the frame goes now, without waking
    // the writer's thread for it (a request's every hand-over between
    // threads is time the request waits). The descriptor does not block, so
    // a full pipe only leaves the rest for that thread.
    qsizetype sent = 0;
    if (m_jobs.empty() && m_queuedBytes == 0) {
        while (sent < size) {
            const ssize_t n = ::write(m_handle.get(), frame.constData() + sent, size_t(size - sent));
            if (n > 0)
                sent += n;
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        if (sent == size)
            return;
        // A failed write is the thread's to report, as any other; the
        // frame counts whole until it is done, as one the thread writes.
    }
    m_queuedBytes += size;
    m_jobs.push_back(Job{ std::move(frame), std::move(onFailure), false, sent });
    m_changed.notify_all();
}

void StdinFrameWriter::close()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    m_jobs.push_back(Job{ {}, {}, true });
    m_changed.notify_all();
}

qint64 StdinFrameWriter::queuedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

bool StdinFrameWriter::waitUntilDrained(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_queuedBytes == 0; });
}

int StdinFrameWriter::writeAll(const QByteArray &frame, qsizetype &written)
{
    const char *p = frame.constData() + written;
    qsizetype left = frame.size() - written;
    while (left > 0) {
        const ssize_t w = ::write(m_handle.get(), p, size_t(left));
        if (w > 0) {
            p += w;
            left -= w;
            written += w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return errno;
        pollfd fds[2] = { { m_handle.get(), POLLOUT, 0 }, { m_wake.readFd(), POLLIN, 0 } };
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno != EINTR)
            return errno;
        {
            std::lock_guard lock(m_mutex);
            if (m_abandoned)
                return ECANCELED;
        }
        if (fds[0].revents & (POLLERR | POLLHUP) && !(fds[0].revents & POLLOUT))
            return EPIPE;
    }
    return 0;
}

void StdinFrameWriter::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_jobs.empty() || m_abandoned; });
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.isClose) {
            UniqueFd handle;
            {
                std::lock_guard lock(m_mutex);
                handle = std::move(m_handle);
            }
            continue; // closed as it leaves scope
        }
        bool abandoned = false;
        bool haveHandle = false;
        {
            std::lock_guard lock(m_mutex);
            abandoned = m_abandoned;
            haveHandle = m_handle.valid();
        }
        int error = 0;
        qsizetype written = job.sent;
        if (haveHandle && !abandoned)
            error = writeAll(job.frame, written);
        if (job.onFailure) {
            if (!haveHandle || abandoned || error == ECANCELED)
                job.onFailure(EnqueueError::closed(), written > 0);
            else if (error != 0)
                job.onFailure(PosixError(error, QStringLiteral("write")), written > 0);
        }
        std::lock_guard lock(m_mutex);
        m_queuedBytes -= job.frame.size();
        m_changed.notify_all();
    }
    // Abandoned: whatever is left is reported and released.
    std::deque<Job> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_jobs);
    }
    for (auto &job : left) {
        if (!job.isClose && job.onFailure)
            job.onFailure(EnqueueError::closed(), job.sent > 0);
    }
    std::lock_guard lock(m_mutex);
    for (auto &job : left)
        m_queuedBytes -= job.frame.size();
    m_handle.reset();
    m_changed.notify_all();
}

void ignoreSIGPIPE()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace corvel
