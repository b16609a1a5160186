// Work views start without awaiting it, kept with the model's own.

#include "model/CorvelModel.h"

namespace corvel {

void CorvelModel::startViewWork(QCoro::Task<void> task)
{
    m_detachedTasks.start(std::move(task));
}

void startViewWork(CorvelModel *model, QCoro::Task<void> task)
{
    if (model)
        model->startViewWork(std::move(task));
    // Otherwise the task is dropped here, which leaves its coroutine running.
}

int CorvelModel::runningBackgroundWork() const
{
    return m_detachedTasks.running();
}

} // namespace corvel
