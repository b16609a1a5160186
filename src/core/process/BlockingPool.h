#pragma once

#include <QtCore/QThreadPool>

namespace corvel {

// The shared executor for work that blocks a thread while it waits (child
// processes, pipes). Kept apart from Qt's global pool so long waits never
// starve short jobs.
QThreadPool &blockingPool();

} // namespace corvel
