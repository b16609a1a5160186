#pragma once

#include <atomic>
#include <memory>

namespace corvel {

// Cooperative cancellation of one piece of asynchronous work: the owner keeps
// a copy and calls cancel(); the work looks at isCancelled() between steps.
// Copies share one flag.
class CancellationToken
{
public:
    CancellationToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) { }

    void cancel() const { m_flag->store(true); }
    bool isCancelled() const { return m_flag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

} // namespace corvel
