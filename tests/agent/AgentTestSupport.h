/*
 * Helpers for agent tests that deal with real processes: they write scripts, look up pids, time
 * calls and wait for results by polling up to a limit.
 */
#pragma once

#include "core/process/ProcessTable.h"
#include "support/TestSupport.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFuture>
#include <QtCore/QString>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace corvel::test {

inline void writeExecutable(const QString &path, const QByteArray &content)
{
    writeFile(path, content);
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

inline bool isAlive(pid_t pid)
{
    return ProcessTable::read(pid).has_value();
}

// Waits for a future while the calling (main) thread keeps delivering events.
template<typename T>
void pumpUntilFinished(const QFuture<T> &future, double seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!future.isFinished() && std::chrono::steady_clock::now() < end) {
        // processEvents returns once nothing is pending, so the short sleep below keeps this loop
        // from spinning. On a time-out the function just returns, and the caller must check the
        // future.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline double secondsOf(const std::function<void()> &f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads a pid a test child wrote to a file once it appears.
inline pid_t pidFromFile(const QString &path, double seconds = 5)
{
    pid_t pid = 0;
    eventually([&] {
        // Text that is not yet a number parses to 0, which keeps the wait going; 0 is also what
        // the caller gets when no pid appears.
        pid = readFile(path).trimmed().toInt();
        return pid > 0;
    }, seconds);
    return pid;
}

} // namespace corvel::test
