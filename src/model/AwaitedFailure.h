#pragma once

#include <QCoro/QCoroTask>

#include <exception>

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

} // namespace corvel
