#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace corvel {

// Work the model starts without anyone awaiting it (a re-capture after a
// rewind, a diff reload, a deferred save). Such a coroutine resumes from the
// event loop whenever its awaited future finishes, so without an owner it
// could resume inside a model that no longer exists. The model keeps its
// detached work here and, before its members go, lets that work finish.
//
// Only bounded work belongs here: anything that may wait on the host or the
// user for good checks a QPointer after each await instead.
class DetachedTasks
{
public:
    DetachedTasks();
    ~DetachedTasks();

    DetachedTasks(const DetachedTasks &) = delete;
    DetachedTasks &operator=(const DetachedTasks &) = delete;

    // Runs the task to its end; a failure is logged, never rethrown.
    void start(QCoro::Task<void> task);

    // Runs the event loop until every started task has ended or the bound has
    // passed; returns whether all of them ended.
    bool drain(std::chrono::milliseconds bound);

    int running() const;

private:
    std::shared_ptr<int> m_running;
};

} // namespace corvel
