#include "DetachedTasks.h"

#include "core/util/Log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

namespace corvel {

namespace {

// The counter is shared, not borrowed: a task that outlives its owner (a
// drain that ran out of time) must still be able to count itself out.
QCoro::Task<void> runCountedDetachedTask(std::shared_ptr<int> running, QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(Log::lifecycle()) << "background work failed:" << e.what();
    } catch (...) {
        qCWarning(Log::lifecycle()) << "background work failed";
    }
    --*running;
}

} // namespace

DetachedTasks::DetachedTasks()
    : m_running(std::make_shared<int>(0))
{
}

DetachedTasks::~DetachedTasks() = default;

void DetachedTasks::start(QCoro::Task<void> task)
{
    ++*m_running;
    // Dropping the returned task leaves the coroutine running to its end.
    auto counted = runCountedDetachedTask(m_running, std::move(task));
    Q_UNUSED(counted);
}

bool DetachedTasks::drain(std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    while (*m_running > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *m_running == 0;
}

int DetachedTasks::running() const
{
    return *m_running;
}

} // namespace corvel
