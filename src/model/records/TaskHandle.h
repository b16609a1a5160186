#pragma once

#include "agent/CancellationToken.h"

#include <QtCore/QFuture>

#include <atomic>
#include <functional>
#include <memory>

namespace corvel {

/**
 * A handle on running work that the model keeps so it can cancel it later.
 *
 * Copies share one task. Two handles are equal exactly when they name the
 * same task: a new handle running the same work is a different task.
 * Cancelling sets the shared flag that the work checks and runs the cancel
 * action given at creation (for example cancelling a QFuture), once.
 */
class TaskHandle
{
public:
    TaskHandle() = default;

    static TaskHandle create(std::function<void()> onCancel = {})
    {
        TaskHandle h;
        h.m_state = std::make_shared<State>();
        h.m_state->onCancel = std::move(onCancel);
        return h;
    }
    template<typename T>
    static TaskHandle forFuture(QFuture<T> future)
    {
        return create([future]() mutable { future.cancel(); });
    }

    bool isValid() const { return bool(m_state); }
    bool isCancelled() const { return m_state && m_state->cancelled.load(); }
    void cancel() const
    {
        if (!m_state || m_state->cancelled.exchange(true))
            return;
        m_state->token.cancel();
        if (m_state->onCancel)
            m_state->onCancel();
    }
    // A token that cancelling this task cancels too, for work it hands on.
    CancellationToken cancellation() const { return m_state ? m_state->token : CancellationToken(); }

    friend bool operator==(const TaskHandle &a, const TaskHandle &b) { return a.m_state == b.m_state; }

private:
    struct State
    {
        std::atomic<bool> cancelled{ false };
        std::function<void()> onCancel;
        CancellationToken token;
    };
    std::shared_ptr<State> m_state;
};

} // namespace corvel
