#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtCore/QFuture>

#include <utility>

namespace corvel {

namespace namedtask_detail {

template<typename T>
QCoro::Task<T> awaitFutureAsTask(QFuture<T> future)
{
    if constexpr (std::is_void_v<T>)
        co_await future;
    else
        co_return co_await future;
}

} // namespace namedtask_detail

/**
 * Work already started, awaited only by its name:
 *
 *     auto pending = gated<void>(action, origin, id, [this, id]() -> QCoro::Task<void> { ... });
 *     co_await pending;
 *
 * g++ 12 destroys a capturing lambda written inside a co_await operand twice.
 * Operations that take such a lambda return a NamedTask, and awaiting a
 * NamedTask that has no name does not compile, so the lambda always ends its
 * life in a statement of its own before the coroutine suspends.
 */
template<typename T>
class NamedTask
{
public:
    explicit NamedTask(QCoro::Task<T> task) : m_task(std::move(task)) { }
    explicit NamedTask(QFuture<T> future) : m_task(namedtask_detail::awaitFutureAsTask(std::move(future))) { }
    NamedTask(NamedTask &&) noexcept = default;
    NamedTask &operator=(NamedTask &&) noexcept = default;

    auto operator co_await() & noexcept { return m_task.operator co_await(); }
    // Name it first: `auto pending = …; co_await pending;`.
    void operator co_await() && = delete;

private:
    QCoro::Task<T> m_task;
};

template<typename T>
NamedTask(QFuture<T>) -> NamedTask<T>;
template<typename T>
NamedTask(QCoro::Task<T>) -> NamedTask<T>;

} // namespace corvel
