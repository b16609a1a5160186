// Work views start without awaiting it, kept with the model's own.

#include "model/CorvelModel.h"

namespace corvel {

void CorvelModel::startViewWork(QCoro::Task<void> task)
{
    m_detachedTasks.start(std::move(task));
}

int CorvelModel::runningBackgroundWork() const
{
    return m_detachedTasks.running();
}

} // namespace corvel
