#pragma once

// Running the model's coroutines from a benchmark's loop, and the fake agent
// host built beside the benchmarks.

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <optional>

namespace corvel::bench {

// build/tools/fake-muse, found from the running benchmark (build/bench/…).
inline QString fakeMusePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -3)
           + QStringLiteral("/tools/fake-muse");
}

// Runs the task to its end on the main thread's event loop.
template<typename T>
T runOnLoop(QCoro::Task<T> task)
{
    bool done = false;
    std::optional<T> result;
    auto runner = [](QCoro::Task<T> t, bool &finished, std::optional<T> &out) -> QCoro::Task<void> {
        out.emplace(co_await std::move(t));
        finished = true;
    };
    auto running = runner(std::move(task), done, result);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*result);
}

inline void runOnLoop(QCoro::Task<void> task)
{
    bool done = false;
    auto runner = [](QCoro::Task<void> t, bool &finished) -> QCoro::Task<void> {
        co_await std::move(t);
        finished = true;
    };
    auto running = runner(std::move(task), done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace corvel::bench
