#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtCore/QFuture>
#include <QtCore/QFutureWatcher>

#include <chrono>

namespace corvel {

// Waits for a future at most `limit`, never cancelling it; true when it
// finished. Woken by the future's own end rather than by looking again
// every few milliseconds: a connect waits on this, and each look it missed
// was time a person waited for nothing.
template<typename T>
QCoro::Task<bool> awaitFutureWithin(QFuture<T> future, std::chrono::milliseconds limit)
{
    if (future.isFinished())
        co_return true;
    QFutureWatcher<T> watcher;
    // Listening before watching: the watcher reports through the event loop,
    // so an end between the two lines still arrives.
    auto finishing = qCoro(&watcher, &QFutureWatcherBase::finished, limit);
    watcher.setFuture(future);
    co_await std::move(finishing);
    co_return future.isFinished();
}

} // namespace corvel
