#pragma once

#include <sched.h>

namespace corvel {

// Keeps the calling thread off one processor for the length of a scope, when
// it may run on another; gives it back its processors after.
//
// For background work that another thread, often the window's main thread,
// has just asked for: woken on the asker's processor, such work would take
// it for the whole of its time slice while the asker waits to run again.
class AwayFromProcessor
{
public:
    // A processor below 0 (none known) changes nothing.
    explicit AwayFromProcessor(int processor);
    ~AwayFromProcessor();
    AwayFromProcessor(const AwayFromProcessor &) = delete;
    AwayFromProcessor &operator=(const AwayFromProcessor &) = delete;

    // The processor the calling thread runs on now, or -1.
    static int current();
    // The processors the process may use, as its main thread may: a thread
    // kept off one of them counts one fewer for itself.
    static int processProcessors();

private:
    cpu_set_t m_allowed;
    bool m_changed = false;
};

} // namespace corvel
