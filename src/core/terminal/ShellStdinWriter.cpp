/*
 * Queues bytes for a pipe and writes them from one detached thread that shares its state with the
 * writer object. Callers only change that state under the mutex and signal the condition variable;
 * the thread takes one job at a time and releases the mutex while it writes or closes, so a full
 * pipe blocks no caller. Invalidating hands the descriptor to the thread, which closes it between
 * writes.
 */
#include "core/terminal/ShellStdinWriter.h"
#include "core/util/Files.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace corvel {

struct ShellStdinWriter::State
{
    std::mutex mutex;
    std::condition_variable wake;
    // The handle, shared with the thread so the close can follow the writes.
    std::shared_ptr<UniqueFd> handle;
    std::deque<std::pair<QByteArray, quint64>> jobs;
    std::shared_ptr<UniqueFd> toClose;
    qsizetype queuedBytes = 0;
    quint64 epoch = 0;
    bool finished = false;
};

namespace {

// The writer's serial queue. It owns the state with the writer, so a thread
// blocked on a full pipe outlives the writer safely; it ends after the close.
void shellStdinWriterLoop(std::shared_ptr<ShellStdinWriter::State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return !state->jobs.empty() || state->toClose || state->finished; });
        if (!state->jobs.empty()) {
            auto [data, epoch] = std::move(state->jobs.front());
            state->jobs.pop_front();
            const auto handle = state->handle;
            lock.unlock();
            if (handle)
                (void)files::writeAll(handle->get(), data);
            lock.lock();
            // A job's bytes stay counted until its write returns. If invalidate() ran meanwhile,
            // it has already zeroed the count and advanced the epoch, so subtracting here would
            // make the count negative.
            if (epoch == state->epoch)
                state->queuedBytes -= data.size();
            continue;
        }
        if (state->toClose) {
            auto closing = std::move(state->toClose);
            lock.unlock();
            closing->reset();
            closing.reset();
            lock.lock();
            continue;
        }
        if (state->finished)
            return;
    }
}

} // namespace

ShellStdinWriter::ShellStdinWriter(UniqueFd handle) : m_state(std::make_shared<State>())
{
    m_state->handle = std::make_shared<UniqueFd>(std::move(handle));
    std::thread(shellStdinWriterLoop, m_state).detach();
}

ShellStdinWriter::~ShellStdinWriter()
{
    invalidate();
    std::lock_guard lock(m_state->mutex);
    // Set after invalidate(), and the loop tests it last, so a pending close is done before the
    // thread returns.
    m_state->finished = true;
    m_state->wake.notify_all();
}

ShellStdinWriter::EnqueueResult ShellStdinWriter::enqueue(const QByteArray &data)
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->handle)
        return EnqueueResult::unavailable;
    // The job being written still counts: with 1048576 bytes unwritten, even one more byte is
    // refused.
    if (m_state->queuedBytes + data.size() > inputLimit)
        return EnqueueResult::overLimit;
    m_state->queuedBytes += data.size();
    m_state->jobs.emplace_back(data, m_state->epoch);
    m_state->wake.notify_all();
    return EnqueueResult::accepted;
}

void ShellStdinWriter::invalidate()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->handle)
        return;
    // An empty handle marks the writer as unavailable, so a second call, such as the destructor's,
    // returns early.
    m_state->toClose = std::exchange(m_state->handle, nullptr);
    m_state->jobs.clear();
    m_state->queuedBytes = 0;
    ++m_state->epoch;
    m_state->wake.notify_all();
}

qsizetype ShellStdinWriter::queuedBytes() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->queuedBytes;
}

} // namespace corvel
