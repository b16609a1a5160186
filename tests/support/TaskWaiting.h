#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace corvel::test {

// Runs a task to its end while the main thread's events keep running, and
// rethrows its error. The task's error is caught inside a wrapper so that the
// wait itself always sees a normal end.
inline void runTask(QCoro::Task<void> task)
{
    std::exception_ptr error;
    QCoro::waitFor([](QCoro::Task<void> t, std::exception_ptr &e) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
    }(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}

// The same for a task with a value: hands the value back.
template<typename T>
T runTaskValue(QCoro::Task<T> task)
{
    std::exception_ptr error;
    std::optional<T> value;
    QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr &e, std::optional<T> &v) -> QCoro::Task<void> {
        try {
            v.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
    }(std::move(task), error, value));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

} // namespace corvel::test
