// Linked only into test executables built with -fsanitize=thread.
//
// Qt's futures, thread pool and event queues hand work and results between
// threads with atomics and futexes inside libQt6Core, which Debian builds
// without ThreadSanitizer. The sanitizer sees none of that synchronisation, so
// every result, error or continuation that crosses threads through a QFuture,
// every job a busy QThreadPool thread takes from its queue and every function
// queued to another thread's event loop reads as a data race in whatever code
// touches it next: noise that buries the real races.
//
// The linker routes our calls into those entry points (--wrap, see
// CorvelTargets.cmake) through the wrappers below, which tell the sanitizer
// about the ordering Qt already guarantees and then call Qt unchanged:
//
// - Every call that takes the lock of a future's shared state (reporting,
//   waiting, continuations) or counts its owners is ordered with every other
//   such call on the same state, as Qt orders them. A fence before the call
//   publishes what the caller wrote (a result, an error, a continuation); a
//   fence after it lets the caller see what others published (after a wait,
//   or the last reference going). Qt's plain state queries (isFinished(),
//   isCanceled()) read without ordering and are left alone, so code that
//   trusts a poll alone is still caught.
// - A function started on a pool, or queued with QMetaObject::invokeMethod,
//   happens after the call that started or queued it.
//
// Calls Qt makes inside its own library are not wrapped; none of our code runs
// between them without passing through one that is.

#define QFUTURE_TEST // makes QFutureInterfaceBase::d reachable: the key of a shared state

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QThreadPool>

#include <sanitizer/tsan_interface.h>

#include <exception>
#include <functional>
#include <memory>

namespace {

void fence(const void *key)
{
    if (!key)
        return;
    __tsan_acquire(const_cast<void *>(key));
    __tsan_release(const_cast<void *>(key));
}

const void *stateOf(const QFutureInterfaceBase *future)
{
    return future->d;
}

// Fences the future's shared state before and after the call.
template<typename F>
auto ordered(const QFutureInterfaceBase *future, F &&call)
{
    const void *key = stateOf(future);
    fence(key);
    struct After
    {
        const void *key;
        // Also when the call throws (a waited-for future's error).
        ~After() { fence(key); }
    } after{ key };
    return call();
}

using Continuation = std::function<void(const QFutureInterfaceBase &)>;

} // namespace

extern "C" {

// QFutureInterfaceBase, in the order of its header.
void __real__ZN20QFutureInterfaceBase13reportStartedEv(QFutureInterfaceBase *);
void __real__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase *);
void __real__ZN20QFutureInterfaceBase14reportCanceledEv(QFutureInterfaceBase *);
void __real__ZN20QFutureInterfaceBase15reportExceptionENSt15__exception_ptr13exception_ptrE(QFutureInterfaceBase *,
                                                                                           std::exception_ptr);
void __real__ZN20QFutureInterfaceBase15reportExceptionERK10QException(QFutureInterfaceBase *, const QException &);
void __real__ZN20QFutureInterfaceBase6cancelEv(QFutureInterfaceBase *);
// The mode is a protected enum class of int; passed as its int.
void __real__ZN20QFutureInterfaceBase6cancelENS_10CancelModeE(QFutureInterfaceBase *, int);
void __real__ZN20QFutureInterfaceBase13waitForResultEi(QFutureInterfaceBase *, int);
void __real__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase *);
void __real__ZN20QFutureInterfaceBase24rethrowPossibleExceptionEv(QFutureInterfaceBase *);
bool __real__ZNK20QFutureInterfaceBase4refTEv(const QFutureInterfaceBase *);
bool __real__ZNK20QFutureInterfaceBase6derefTEv(const QFutureInterfaceBase *);
void __real__ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EE(QFutureInterfaceBase *, Continuation);
void __real__ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EEP27QFutureInterfaceBasePrivate(
        QFutureInterfaceBase *, Continuation, QFutureInterfaceBasePrivate *);
void __real__ZNK20QFutureInterfaceBase15runContinuationEv(const QFutureInterfaceBase *);

void __wrap__ZN20QFutureInterfaceBase13reportStartedEv(QFutureInterfaceBase *self)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase13reportStartedEv(self); });
}

void __wrap__ZN20QFutureInterfaceBase14reportFinishedEv(QFutureInterfaceBase *self)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase14reportFinishedEv(self); });
}

void __wrap__ZN20QFutureInterfaceBase14reportCanceledEv(QFutureInterfaceBase *self)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase14reportCanceledEv(self); });
}

void __wrap__ZN20QFutureInterfaceBase15reportExceptionENSt15__exception_ptr13exception_ptrE(QFutureInterfaceBase *self,
                                                                                           std::exception_ptr e)
{
    ordered(self, [&] {
        __real__ZN20QFutureInterfaceBase15reportExceptionENSt15__exception_ptr13exception_ptrE(self, std::move(e));
    });
}

void __wrap__ZN20QFutureInterfaceBase15reportExceptionERK10QException(QFutureInterfaceBase *self, const QException &e)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase15reportExceptionERK10QException(self, e); });
}

void __wrap__ZN20QFutureInterfaceBase6cancelEv(QFutureInterfaceBase *self)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase6cancelEv(self); });
}

void __wrap__ZN20QFutureInterfaceBase6cancelENS_10CancelModeE(QFutureInterfaceBase *self, int mode)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase6cancelENS_10CancelModeE(self, mode); });
}

void __wrap__ZN20QFutureInterfaceBase13waitForResultEi(QFutureInterfaceBase *self, int index)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase13waitForResultEi(self, index); });
}

void __wrap__ZN20QFutureInterfaceBase15waitForFinishedEv(QFutureInterfaceBase *self)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase15waitForFinishedEv(self); });
}

void __wrap__ZN20QFutureInterfaceBase24rethrowPossibleExceptionEv(QFutureInterfaceBase *self)
{
    ordered(self, [&] { __real__ZN20QFutureInterfaceBase24rethrowPossibleExceptionEv(self); });
}

bool __wrap__ZNK20QFutureInterfaceBase4refTEv(const QFutureInterfaceBase *self)
{
    return ordered(self, [&] { return __real__ZNK20QFutureInterfaceBase4refTEv(self); });
}

bool __wrap__ZNK20QFutureInterfaceBase6derefTEv(const QFutureInterfaceBase *self)
{
    return ordered(self, [&] { return __real__ZNK20QFutureInterfaceBase6derefTEv(self); });
}

void __wrap__ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EE(QFutureInterfaceBase *self,
                                                                           Continuation continuation)
{
    ordered(self, [&] {
        __real__ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EE(self, std::move(continuation));
    });
}

void __wrap__ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EEP27QFutureInterfaceBasePrivate(
        QFutureInterfaceBase *self, Continuation continuation, QFutureInterfaceBasePrivate *continuationFuture)
{
    ordered(self, [&] {
        __real__ZN20QFutureInterfaceBase15setContinuationESt8functionIFvRKS_EEP27QFutureInterfaceBasePrivate(
                self, std::move(continuation), continuationFuture);
    });
}

void __wrap__ZNK20QFutureInterfaceBase15runContinuationEv(const QFutureInterfaceBase *self)
{
    ordered(self, [&] { __real__ZNK20QFutureInterfaceBase15runContinuationEv(self); });
}

// The last reference to a shared state goes in the base destructor, which
// Qt's own reference count orders after every other owner's last use.
void __real__ZN20QFutureInterfaceBaseD1Ev(QFutureInterfaceBase *);
void __real__ZN20QFutureInterfaceBaseD2Ev(QFutureInterfaceBase *);

void __wrap__ZN20QFutureInterfaceBaseD1Ev(QFutureInterfaceBase *self)
{
    fence(stateOf(self));
    __real__ZN20QFutureInterfaceBaseD1Ev(self);
}

void __wrap__ZN20QFutureInterfaceBaseD2Ev(QFutureInterfaceBase *self)
{
    fence(stateOf(self));
    __real__ZN20QFutureInterfaceBaseD2Ev(self);
}

// QThreadPool: the started function happens after the start. A pool thread
// that is busy takes the next job from the queue without any call the
// sanitizer sees, and even the std::function holding the job is read before
// the job's first line; so the job goes into a runnable of ours instead, whose
// run() acquires its own address before it reads anything the starting
// thread wrote.
class HandedOverJob final : public QRunnable
{
public:
    explicit HandedOverJob(std::function<void()> job) : m_job(std::move(job)) { __tsan_release(this); }
    void run() override
    {
        __tsan_acquire(this);
        m_job();
    }

private:
    std::function<void()> m_job;
};

void __wrap__ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool *self, std::function<void()> job, int priority)
{
    self->start(new HandedOverJob(std::move(job)), priority);
}

bool __wrap__ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool *self, std::function<void()> job)
{
    auto *runnable = new HandedOverJob(std::move(job));
    if (self->tryStart(runnable))
        return true;
    delete runnable; // not taken: the pool owns only what it runs
    return false;
}

// QMetaObject::invokeMethod with a function: a queued call runs on the
// receiver's thread from Qt's event queue, whose lock the sanitizer does not
// see. The function is wrapped in a slot object of ours that acquires what the
// calling thread released before it reaches anything that thread wrote.
class HandedOverSlot final : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandedOverSlot(QtPrivate::QSlotObjectBase *inner) : QSlotObjectBase(&impl), m_inner(inner)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase *base, QObject *receiver, void **args, bool *ret)
    {
        // Qt counts the slot object's owners (the caller, the queued event)
        // where the sanitizer does not see it either, so every operation is
        // ordered after the ones before it: the last owner destroys what the
        // receiver's call used.
        auto *self = static_cast<HandedOverSlot *>(base);
        __tsan_acquire(self);
        switch (which) {
        case Destroy:
            self->m_inner->destroyIfLastRef();
            delete self;
            return;
        case Call:
            self->m_inner->call(receiver, args);
            break;
        case Compare:
            *ret = self->m_inner->compare(args);
            break;
        }
        __tsan_release(self);
    }

    QtPrivate::QSlotObjectBase *m_inner;
};

bool __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);

bool __wrap__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
        QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    // Qt releases the slot object on every path, so ours goes with it.
    return __real__ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
            object, slot ? new HandedOverSlot(slot) : slot, type, ret);
}

} // extern "C"
