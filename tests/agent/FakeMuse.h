#pragma once

// Helpers for tests that run the scripted fake agent as a real host process.

#include "agent/MSPClient.h"
#include "core/json/Json.h"
#include "support/TestSupport.h"

#include <QtCore/QFuture>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace corvel::test {

// One fake host: a folder holding its scenario and the record of what it got.
class FakeMuse
{
public:
    explicit FakeMuse(const Json &scenario = Json::object());

    QString scenarioPath() const { return m_dir.file(QStringLiteral("scenario.json")); }
    QString recordPath() const { return m_dir.file(QStringLiteral("record.json")); }
    const TempDir &dir() const { return m_dir; }

    // Client options that start `fake-muse serve` with this scenario and a
    // bare environment.
    MSPClient::Options options(double requestTimeoutSeconds = 5.0) const;

    // What the fake wrote about itself: argv, cwd, env, pid, pgid.
    Json record() const;
    // Every byte the fake read from its standard input.
    QByteArray received() const;
    // Its own log lines ("recv <method>", "eof", "sigterm", "child <pid>", ...).
    QStringList log() const;
    // The messages it received, parsed, in order.
    QList<Json> receivedMessages() const;

private:
    TempDir m_dir;
};

// Waits for a future and returns its result; fails the test on a time-out.
template<typename T>
T await(QFuture<T> future, double seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!future.isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!future.isFinished())
        throw std::runtime_error("future did not finish in time");
    if constexpr (std::is_void_v<T>)
        future.waitForFinished();
    else
        return future.result();
}

// The exception a future failed with, caught as E; absent when it succeeded
// or failed with something else.
template<typename E, typename T>
std::optional<E> failure(QFuture<T> future, double seconds = 10)
{
    try {
        await(future, seconds);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}


} // namespace corvel::test
