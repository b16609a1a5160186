// Members of CorvelModel for work a view starts and nobody awaits. Included
// once, inside the class body of CorvelModel (public section).

// Runs a coroutine a view started (a refresh, a decision, a send) as the
// model's own background work: the model lets it end before its members go,
// so it never resumes inside a closed model. A failure is logged; views that
// want to show one catch it inside the task. Only for work that ends by
// itself (a request with its timeout, a local refresh), never for work that
// waits on the user for good.
void startViewWork(QCoro::Task<void> task);
// Background work still running, view-started work included.
int runningBackgroundWork() const;
// The same for work with a result nobody reads.
template<typename T>
void startViewWork(QCoro::Task<T> task)
{
    startViewWork(viewWorkWithoutResult(std::move(task)));
}
template<typename T>
static QCoro::Task<void> viewWorkWithoutResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}
