#pragma once

#include <condition_variable>
#include <mutex>

namespace corvel::test {

// A door that calls pass through on their way to something slow, held shut
// until the test lets them go: a call made while it is held waits at it, as
// a call waits on a keyring prompt left unanswered or on a server that
// never answers.
class HeldDoor
{
public:
    explicit HeldDoor(bool heldAtFirst = false) : m_held(heldAtFirst) { }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_wake.notify_all();
    }
    bool held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    // Calls waiting at the door now.
    int waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // Calls that came to the door, held or not.
    int arrived()
    {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }

    // Returns once the door is open.
    void gate()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        ++m_waiting;
        m_wake.wait(lock, [this] { return !m_held; });
        --m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_held;
    int m_waiting = 0;
    int m_arrived = 0;
};

} // namespace corvel::test
