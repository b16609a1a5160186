#pragma once

#include "core/util/Errors.h"
#include "core/util/Files.h"

#include <atomic>
#include <cerrno>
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
// "fsync", "close" or "rename") once failAt() was called.
class WriteSteps
{
public:
    WriteSteps()
    {
        files::setWriteStepHookForTesting([this](const char *step) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_failAt.empty() && m_failAt == step)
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
    void failAt(std::string step)
    {
        std::lock_guard lock(m_mutex);
        m_failAt = std::move(step);
    }
    void succeed() { failAt({}); }

private:
    std::atomic<int> m_renames{ 0 };
    std::mutex m_mutex;
    std::string m_failAt;
};

} // namespace corvel::test
