#pragma once

#include "core/util/Errors.h"
#include "core/util/Files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace corvel::test {

// A write made to fail on purpose, as a disk error would.
class InjectedFailure : public PosixError
{
public:
    explicit InjectedFailure(std::string_view step)
        : PosixError(EIO, QStringLiteral("injected failure at ") + QString::fromUtf8(step.data(), qsizetype(step.size())))
    {
    }
};

// Watches or breaks every atomic write while it lives: counts the writes that
// reach their rename, and fails each write at a chosen step ("open", "write",
// "fsync", "close" or "rename") once failAt() was called, or once a given
// number of further writes went through after failAfter().
class WriteSteps
{
public:
    WriteSteps()
    {
        files::setWriteStepHookForTesting([this](const char *step) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_failAt.empty() && m_failAt == step && m_renames >= m_failFrom)
                    throw InjectedFailure(step);
            }
            if (std::string_view(step) == "rename")
                ++m_renames;
        });
    }
    explicit WriteSteps(std::string failingStep) : WriteSteps() { failAt(std::move(failingStep)); }
    ~WriteSteps() { files::setWriteStepHookForTesting({}); }
    WriteSteps(const WriteSteps &) = delete;
    WriteSteps &operator=(const WriteSteps &) = delete;

    // Writes that completed (reached their rename step).
    int writes() const { return m_renames; }
    void failAt(std::string step) { failAfter(0, std::move(step)); }
    // Lets the next `passing` writes complete, then fails each at the step.
    void failAfter(int passing, std::string step)
    {
        std::lock_guard lock(m_mutex);
        m_failAt = std::move(step);
        m_failFrom = m_renames + passing;
    }
    void succeed() { failAt({}); }

private:
    std::atomic<int> m_renames{ 0 };
    std::mutex m_mutex;
    std::string m_failAt;
    int m_failFrom = 0;
};

// Holds every atomic write at a chosen step (any step when none is named)
// until the test lets it go, or half a minute later should the test hang: a
// write under way that the test, not the machine's speed, decides the end of.
class WriteHold
{
public:
    explicit WriteHold(std::string step = {}) : m_step(std::move(step))
    {
        files::setWriteStepHookForTesting([this](const char *now) {
            if (!m_step.empty() && m_step != now)
                return;
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; }))
                m_timedOut = true;
        });
    }
    ~WriteHold()
    {
        release();
        files::setWriteStepHookForTesting({});
    }
    WriteHold(const WriteHold &) = delete;
    WriteHold &operator=(const WriteHold &) = delete;

    // A write has reached the step and waits there.
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
    }
    // Lets the held write, and every later one, go on.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool timedOut() const
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }

private:
    const std::string m_step;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    bool m_timedOut = false;
};

} // namespace corvel::test
