#pragma once

#include "core/util/Errors.h"

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace corvel {

// A waiter's time ran out before the keyring answered; the read goes on.
class SecretReadWaitError : public Error
{
public:
    SecretReadWaitError() = default;
};

/**
 * A one-shot meeting point between one blocking keyring read, which runs on
 * a thread of its own and delivers once, and any number of waiters on the
 * main thread, each with its own time limit.
 *
 * A waiter whose time runs out gets SecretReadWaitError and moves on; the read
 * itself cannot be interrupted and keeps running, and its outcome is kept for
 * whoever asks next. Owners keep reads in flight so that concurrent callers
 * join one blocked call instead of starting another.
 */
template<typename T>
class SecretBlockingRead : public std::enable_shared_from_this<SecretBlockingRead<T>>
{
public:
    using Outcome = std::variant<T, std::exception_ptr>;

    // Only the first outcome counts. Any thread.
    void finish(Outcome outcome)
    {
        std::map<quint64, std::shared_ptr<QPromise<T>>> waiters;
        {
            std::lock_guard lock(m_mutex);
            if (m_result)
                return;
            m_result = std::move(outcome);
            waiters.swap(m_waiters);
        }
        for (auto &[token, promise] : waiters)
            deliver(*promise, *m_result);
    }

    bool isPending() const
    {
        std::lock_guard lock(m_mutex);
        return !m_result;
    }

    // The value, or the read's error, or SecretReadWaitError after limit.
    // Main thread (the time limit runs on the caller's event loop).
    QCoro::Task<T> value(std::chrono::nanoseconds limit)
    {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        QFuture<T> future = promise->future();
        quint64 token = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_result) {
                deliver(*promise, *m_result);
            } else {
                token = ++m_nextToken;
                m_waiters.emplace(token, promise);
            }
        }
        if (token != 0) {
            std::weak_ptr<SecretBlockingRead> weak = this->shared_from_this();
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit);
            QTimer::singleShot(ms, [weak, token] {
                if (auto self = weak.lock())
                    self->expire(token);
            });
        }
        co_return co_await future;
    }

    size_t waiterCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_waiters.size();
    }

private:
    void expire(quint64 token)
    {
        std::shared_ptr<QPromise<T>> promise;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_waiters.find(token);
            if (it == m_waiters.end())
                return;
            promise = it->second;
            m_waiters.erase(it);
        }
        promise->setException(std::make_exception_ptr(SecretReadWaitError()));
        promise->finish();
    }

    static void deliver(QPromise<T> &promise, const Outcome &outcome)
    {
        if (const T *value = std::get_if<T>(&outcome))
            promise.addResult(*value);
        else
            promise.setException(std::get<std::exception_ptr>(outcome));
        promise.finish();
    }

    mutable std::mutex m_mutex;
    std::optional<Outcome> m_result;
    std::map<quint64, std::shared_ptr<QPromise<T>>> m_waiters;
    quint64 m_nextToken = 0;
};

} // namespace corvel
