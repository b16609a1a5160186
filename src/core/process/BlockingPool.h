#pragma once

#include "core/util/SerialExecutor.h"

#include <QtCore/QThreadPool>

namespace corvel {

// The shared executor for work that blocks a thread while it waits (child
// processes, pipes). Kept apart from Qt's global pool so long waits never
// starve short jobs.
QThreadPool &blockingPool();

// Runs job on the blocking pool. Operations of an actor that wait on something
// outside it run here and submit their steps to the actor's executor one by
// one, so the executor stays free while they wait.
template<typename F>
auto runBlockingTask(F &&job)
{
    return startJob(blockingPool(), std::forward<F>(job));
}

} // namespace corvel
