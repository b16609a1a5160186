#pragma once

#include <QtCore/QFuture>
#include <QtCore/QFutureWatcher>
#include <QtCore/QObject>

#include <type_traits>
#include <utility>

namespace corvel {

// Calls fn with the future once it has finished, on a later turn of
// context's event loop, and never once context is gone. In place of
// QFuture::then for a future another thread finishes: Qt 6.4 runs a
// continuation twice when it is attached just as that thread finishes the
// future (once at the attachment, once more from the finishing thread, over
// a promise the first run moved away), and the second run crashes. A watcher
// learns of the end under the future's own lock, so it hears of it once.
// context belongs to the calling thread, and that thread runs an event loop.
template<typename T, typename F>
void whenFinished(const QFuture<T> &future, QObject *context, F &&fn)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, fn = std::forward<F>(fn)]() mutable {
                         watcher->deleteLater();
                         fn(watcher->future());
                     });
    watcher->setFuture(future);
}

// As whenFinished, with the future's result, and only when it ended with one:
// an error or a cancellation calls nothing, as with QFuture::then.
template<typename T, typename F>
void whenResult(const QFuture<T> &future, QObject *context, F &&fn)
{
    whenFinished(future, context, [fn = std::forward<F>(fn)](const QFuture<T> &done) mutable {
        if (done.isCanceled())
            return;
        if constexpr (std::is_void_v<T>) {
            fn();
        } else {
            if (done.resultCount() > 0)
                fn(done.result());
        }
    });
}

} // namespace corvel
