#pragma once

// Helpers for the record-store tests: reading a typed error out of a future,
// and making every atomic write fail while a guard lives.

#include "core/util/Errors.h"
#include "core/util/Files.h"

#include <QtCore/QFuture>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace corvel::test {

// The error of type E the future ended with; fails the test on success or on
// an error of another type.
template<typename E, typename T>
E errorOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (const E &e) {
        return e;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the operation did not fail";
    throw std::runtime_error("no error");
}

// Every atomic write fails at `step` while this lives.
class FailingWrites
{
public:
    explicit FailingWrites(std::string step = "rename")
    {
        files::setWriteStepHookForTesting([step = std::move(step)](const char *s) {
            if (step == s)
                throw PosixError(EIO, QStringLiteral("injected ") + QString::fromUtf8(s));
        });
    }
    ~FailingWrites() { files::setWriteStepHookForTesting(nullptr); }
    FailingWrites(const FailingWrites &) = delete;
    FailingWrites &operator=(const FailingWrites &) = delete;
};

// Counts completed atomic writes (renames) while this lives.
class CountingWrites
{
public:
    CountingWrites()
    {
        files::setWriteStepHookForTesting([this](const char *s) {
            if (std::string_view(s) == "rename")
                ++m_count;
        });
    }
    ~CountingWrites() { files::setWriteStepHookForTesting(nullptr); }
    CountingWrites(const CountingWrites &) = delete;
    CountingWrites &operator=(const CountingWrites &) = delete;

    int count() const { return m_count; }

private:
    std::atomic<int> m_count = 0;
};

} // namespace corvel::test
