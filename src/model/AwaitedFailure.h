#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace corvel {

// What one awaited operation threw, if anything. A view that shows a model
// operation's failure must catch it in a coroutine of its own; a task cannot
// carry the exception pointer as its value, so it travels in this wrapper.
struct AwaitedFailure
{
    std::exception_ptr failure;
};

template<typename T>
QCoro::Task<AwaitedFailure> catchingFailure(QCoro::Task<T> operation)
{
    AwaitedFailure outcome;
    try {
        co_await operation;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// The same for an operation with a value: the value when it succeeded.
template<typename T>
struct AwaitedOutcome
{
    std::optional<T> value;
    std::exception_ptr failure;
};

template<typename T>
QCoro::Task<AwaitedOutcome<T>> catchingOutcome(QCoro::Task<T> operation)
{
    AwaitedOutcome<T> outcome;
    try {
        outcome.value = co_await operation;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace corvel
