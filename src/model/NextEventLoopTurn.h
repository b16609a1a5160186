#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <coroutine>

namespace corvel {

// Awaiting it always suspends the coroutine and resumes it from the main
// thread's event loop, so other main-thread work runs in between, whether or
// not what the coroutine waits for next is already done.
struct NextEventLoopTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

} // namespace corvel
