/*
 * Takes one processor out of the calling thread's affinity mask and puts the saved mask back on
 * destruction. The mask belongs to the thread, so an object must be destroyed on the thread that
 * made it.
 */
#include "core/util/AwayFromProcessor.h"

namespace corvel {

AwayFromProcessor::AwayFromProcessor(int processor)
{
    CPU_ZERO(&m_allowed);
    if (processor < 0 || processor >= CPU_SETSIZE || ::sched_getaffinity(0, sizeof m_allowed, &m_allowed) != 0)
        return;
    // With that processor the only one allowed, the thread stays where it is.
    if (!CPU_ISSET(processor, &m_allowed) || CPU_COUNT(&m_allowed) < 2)
        return;
    cpu_set_t elsewhere = m_allowed;
    CPU_CLR(processor, &elsewhere);
    // Remembered only on success, so the destructor leaves an untouched mask alone.
    m_changed = ::sched_setaffinity(0, sizeof elsewhere, &elsewhere) == 0;
}

AwayFromProcessor::~AwayFromProcessor()
{
    if (m_changed)
        ::sched_setaffinity(0, sizeof m_allowed, &m_allowed);
}

int AwayFromProcessor::current()
{
    return ::sched_getcpu();
}

int AwayFromProcessor::processProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // The process id names the main thread, so a narrowed mask on another calling thread does not
    // lower the count.
    if (::sched_getaffinity(::getpid(), sizeof allowed, &allowed) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&allowed));
}

} // namespace corvel
