#include "core/process/BlockingPool.h"

namespace corvel {

QThreadPool &blockingPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(256);
        p->setExpiryTimeout(10000);
        return p;
    }();
    return *pool;
}

} // namespace corvel
