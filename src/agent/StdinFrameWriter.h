#pragma once

#include "core/process/UniqueFd.h"
#include "core/process/WakePipe.h"
#include "core/util/Errors.h"
#include "core/util/OwnThread.h"

#include <QtCore/QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace corvel {

// Writes whole frames to the host's standard input on a thread of its own, in
// the order they were accepted, so the client never blocks on a full pipe.
// Unwritten frames are bounded; a closed writer refuses new frames but still
// writes the ones it accepted before closing the pipe.
class StdinFrameWriter
{
public:
    // 40 MiB of accepted, unfinished frames.
    static constexpr qint64 backlogLimit = 41943040;

    class EnqueueError : public Error
    {
    public:
        enum class Kind { backlog, closed };
        static EnqueueError backlog(qint64 queuedBytes) { return EnqueueError(Kind::backlog, queuedBytes); }
        static EnqueueError closed() { return EnqueueError(Kind::closed, 0); }

        Kind kind() const { return m_kind; }
        // For backlog: the bytes already queued, the refused frame not included.
        qint64 queuedBytes() const { return m_queued; }

        friend bool operator==(const EnqueueError &a, const EnqueueError &b)
        {
            return a.m_kind == b.m_kind && a.m_queued == b.m_queued;
        }

    private:
        EnqueueError(Kind kind, qint64 queued);
        Kind m_kind;
        qint64 m_queued;
    };

    // Called at most once per accepted frame, on the writer's thread, when it
    // could not be written: with EnqueueError::closed or the PosixError of the
    // write, and whether any byte of the frame went into the pipe (when none
    // did, the host cannot have seen any of it).
    using FailureCallback = std::function<void(const Error &, bool anyByteWritten)>;

    explicit StdinFrameWriter(UniqueFd handle);
    // Abandons frames still waiting (each reported as closed) and releases the pipe.
    ~StdinFrameWriter();
    StdinFrameWriter(const StdinFrameWriter &) = delete;
    StdinFrameWriter &operator=(const StdinFrameWriter &) = delete;

    // Throws EnqueueError when the frame is refused. A frame the pipe takes
    // at once while nothing waits before it is written on the caller's
    // thread; otherwise the writer's thread writes what is left later.
    void enqueue(QByteArray frame, FailureCallback onFailure = {});
    // Refuses every later frame; the pipe closes after the frames accepted so far.
    void close();

    qint64 queuedBytes() const;
    // Waits until no accepted frame is left unfinished; for tests.
    bool waitUntilDrained(int timeoutMs) const;

private:
    struct Job
    {
        QByteArray frame;
        FailureCallback onFailure;
        bool isClose = false;
        // The bytes of the frame that went into the pipe before the job was queued.
        qsizetype sent = 0;
    };

    void run();
    // Writes the rest of frame from `written` on, waiting for the pipe;
    // returns 0 or an errno value, and counts the bytes written in `written`.
    int writeAll(const QByteArray &frame, qsizetype &written);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    UniqueFd m_handle;
    qint64 m_queuedBytes = 0;
    bool m_closed = false;
    bool m_abandoned = false;
    WakePipe m_wake;
    OwnThread m_thread;
};

// Makes writes to a pipe whose reader is gone fail with EPIPE instead of
// ending the process. Idempotent.
void ignoreSIGPIPE();

} // namespace corvel
