/*
 * Runs keyring reads and changes on threads of their own and brings their results back to the main
 * thread, where the records live. A read joins or opens a record in m_reads and a change opens one
 * in m_mutations; a token ties a late answer to the record it was started for. Each caller waits
 * on a promise of its own, settled by whichever comes first: the keyring's answer, the time limit
 * or, for reads, a cancel or an overlapping change. Whoever settles a promise also takes it out of
 * its table, so the later events find nothing to settle.
 */
#include "voice/PremiumVoiceKeyIO.h"

#include "core/util/FutureWatch.h"
#include "core/util/SerialExecutor.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QCoreApplication>

namespace corvel {

namespace {

QString premiumKeyErrorText(PremiumVoiceKeyError::Kind kind)
{
    switch (kind) {
    case PremiumVoiceKeyError::Kind::missing:
        return QStringLiteral("No premium speech key is stored.");
    case PremiumVoiceKeyError::Kind::unavailable:
        return QStringLiteral("The keyring could not be read.");
    case PremiumVoiceKeyError::Kind::timedOut:
        return QStringLiteral("The keyring did not answer in time.");
    case PremiumVoiceKeyError::Kind::changePending:
        return QStringLiteral("A change of the key is still pending.");
    }
    return {};
}

// Gives a future that already holds the error, so a refused read reaches its caller the same way
// as one that fails later. The promise is finished before it goes out of scope; destroying an
// unfinished QPromise would cancel the future instead.
template<typename T>
QFuture<T> failedFuture(PremiumVoiceKeyError::Kind kind)
{
    QPromise<T> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(PremiumVoiceKeyError(kind)));
    promise.finish();
    return promise.future();
}

} // namespace

PremiumVoiceKeyError::PremiumVoiceKeyError(Kind kind) : Error(premiumKeyErrorText(kind)), m_kind(kind) { }

PremiumVoiceKeyIO::PremiumVoiceKeyIO(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) { }

PremiumVoiceKeyIO::~PremiumVoiceKeyIO()
{
    *m_alive = false;
}

PremiumVoiceKeyIO &PremiumVoiceKeyIO::shared()
{
    // Never destroyed: keyring calls still out at exit report to it.
    static auto *instance = new PremiumVoiceKeyIO(Clock::system());
    return *instance;
}

// The clock's callback only posts the action to the main event loop. The alive flag is tested
// there, just before the action runs, because this object may be destroyed while the call is still
// queued, and the actions use a plain this.
void PremiumVoiceKeyIO::after(Duration delay, std::function<void()> action)
{
    std::weak_ptr<bool> alive = m_alive;
    m_clock.schedule(delay, [alive, action = std::move(action)] {
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, action] {
                    if (auto a = alive.lock(); a && *a)
                        action();
                },
                Qt::QueuedConnection);
    });
}

// A finished change keeps its record for a while, so the presence of a record is not enough: only
// one without a result is pending.
bool PremiumVoiceKeyIO::mutationPending(const SecretStore *id) const
{
    const auto it = m_mutations.constFind(id);
    return it != m_mutations.constEnd() && !it->result;
}

bool PremiumVoiceKeyIO::changePending(const SecretStoreRef &store) const
{
    if (mutationPending(store.get()))
        return true;
    // A change may be finished while a read begun before it is still out. The store counts as
    // changing until that read has returned, whatever the name of the secret it asked for.
    for (auto it = m_reads.constBegin(); it != m_reads.constEnd(); ++it)
        if (it.key().first == store.get() && it->stale)
            return true;
    return false;
}

std::optional<PremiumVoiceKeyIO::Duration> PremiumVoiceKeyIO::staleReadTimeRemaining(const SecretStoreRef &store,
                                                                                   Duration after) const
{
    const auto it = m_reads.constFind(ReadKey{ store.get(), keyName });
    if (it == m_reads.constEnd() || !it->staleSince)
        return std::nullopt;
    // With a limit of 10 s, a read stale for 4 s gives 6 s and one stale for 12 s gives zero. Zero
    // thus means the limit has passed, while none means no stale read of the premium key is out.
    const Duration elapsed = m_clock.monotonic() - *it->staleSince;
    return elapsed < after ? after - elapsed : Duration::zero();
}

PremiumKeyRead PremiumVoiceKeyIO::startRead(SecretStoreRef store, Duration timeout, const QString &name)
{
    const ReadKey key{ store.get(), name };
    auto existing = m_reads.find(key);
    // A read beside a running change could see either the old or the new key, and a stale record
    // may already carry the old one, so neither is started or joined. The empty cancel function
    // lets the caller call it without a check.
    if (mutationPending(store.get()) || (existing != m_reads.end() && existing->stale))
        return { failedFuture<std::optional<QString>>(PremiumVoiceKeyError::Kind::changePending), [] {} };

    const Uuid waiter = Uuid::create();
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    if (existing != m_reads.end()) {
        // Shares the keyring call in flight; no second call starts.
        existing->waiters.insert(waiter, promise);
    } else {
        Read read;
        read.token = Uuid::create();
        read.store = store;
        read.waiters.insert(waiter, promise);
        const Uuid token = read.token;
        // The record is in the table before the call starts, so completeRead finds it however
        // quickly the answer comes.
        m_reads.insert(key, read);
        // A thread of its own: a keyring prompt left open holds that thread only.
        QFuture<ReadOutcome> call = startOnOwnThread<ReadOutcome>([store, name] {
            try {
                return ReadOutcome{ store->value(name), false };
            } catch (const SecretStoreError &e) {
                // A secret that was never stored is an ordinary answer, not a failure: readers get
                // an empty optional, and value() alone turns that into missing.
                if (e.kind() == SecretStoreError::Kind::unknownSecret)
                    return ReadOutcome{ std::nullopt, false };
                return ReadOutcome{ std::nullopt, true };
            } catch (...) {
                return ReadOutcome{ std::nullopt, true };
            }
        });
        std::weak_ptr<bool> alive = m_alive;
        whenResult(call, QCoreApplication::instance(), [this, alive, key, token](const ReadOutcome &outcome) {
            if (auto a = alive.lock(); a && *a)
                completeRead(key, token, outcome);
        });
    }
    // The limit belongs to this waiter, not to the shared call. With limits of 2 s and 8 s on one
    // call, an answer after 5 s reaches only the second caller. The timer is not cancelled by an
    // answer; it then finds no waiter and does nothing.
    after(timeout, [this, key, waiter] { endReadWait(key, waiter, PremiumVoiceKeyError::Kind::timedOut); });
    std::weak_ptr<bool> alive = m_alive;
    // A cancelled wait ends with timedOut, so its future looks the same as one whose limit ran
    // out.
    return { promise->future(), [this, alive, key, waiter] {
                if (auto a = alive.lock(); a && *a)
                    endReadWait(key, waiter, PremiumVoiceKeyError::Kind::timedOut);
            } };
}

void PremiumVoiceKeyIO::completeRead(const ReadKey &key, const Uuid &token, const ReadOutcome &outcome)
{
    auto it = m_reads.find(key);
    if (it == m_reads.end() || it->token != token)
        return;
    // The record leaves the table before a promise is settled, so a caller that asks again starts
    // a new read rather than joining this finished one. A stale read arrives here too: unless its
    // waiters are long gone they were cleared by change(), and erasing the record ends the
    // staleness.
    const Read read = *it;
    m_reads.erase(it);
    for (const auto &promise : read.waiters) {
        if (outcome.failed)
            promise->setException(std::make_exception_ptr(PremiumVoiceKeyError(PremiumVoiceKeyError::Kind::unavailable)));
        else
            promise->addResult(outcome.key);
        promise->finish();
    }
}

void PremiumVoiceKeyIO::endReadWait(const ReadKey &key, const Uuid &waiter, PremiumVoiceKeyError::Kind error)
{
    auto it = m_reads.find(key);
    if (it == m_reads.end())
        return;
    // Null when this waiter has been settled already, or when the record now under the key belongs
    // to a later read.
    const auto promise = it->waiters.take(waiter);
    if (!promise)
        return;
    // The record stays even with nobody waiting: its keyring call goes on.
    promise->setException(std::make_exception_ptr(PremiumVoiceKeyError(error)));
    promise->finish();
}

QCoro::Task<std::optional<QString>> PremiumVoiceKeyIO::readKey(SecretStoreRef store, Duration timeout)
{
    const PremiumKeyRead wait = startRead(std::move(store), timeout);
    QFuture<std::optional<QString>> result = wait.result;
    co_await result;
    // result() throws the stored PremiumVoiceKeyError again, which is how time limits and refusals
    // reach the callers of this coroutine.
    co_return result.result();
}

QCoro::Task<bool> PremiumVoiceKeyIO::hasKey(SecretStoreRef store, Duration timeout)
{
    auto reading = readKey(std::move(store), timeout);
    const auto key = co_await std::move(reading);
    co_return key.has_value();
}

QCoro::Task<QString> PremiumVoiceKeyIO::value(SecretStoreRef store, Duration timeout)
{
    auto reading = readKey(std::move(store), timeout);
    const auto key = co_await std::move(reading);
    if (!key)
        throw PremiumVoiceKeyError(PremiumVoiceKeyError::Kind::missing);
    co_return *key;
}

QCoro::Task<PremiumVoiceKeyChange> PremiumVoiceKeyIO::save(QString key, SecretStoreRef store, Duration timeout)
{
    // The operation keeps its own copy of the key text, since the keyring thread may still need it
    // after the wait has timed out.
    auto changing = change(std::move(store), timeout, [key](SecretStore &s) { s.setValue(key, keyName); });
    co_return co_await std::move(changing);
}

QCoro::Task<PremiumVoiceKeyChange> PremiumVoiceKeyIO::remove(SecretStoreRef store, Duration timeout)
{
    auto changing = change(std::move(store), timeout, [](SecretStore &s) { s.remove(keyName); });
    co_return co_await std::move(changing);
}

QCoro::Task<PremiumVoiceKeyChange> PremiumVoiceKeyIO::change(SecretStoreRef store, Duration timeout,
                                                              std::function<void(SecretStore &)> operation)
{
    const SecretStore *id = store.get();
    // Here pending speaks of the other change: this one is not started and its operation never
    // runs. After a time limit the same value means that this change is still under way.
    if (mutationPending(id))
        co_return PremiumVoiceKeyChange::pending;
    const Uuid token = Uuid::create();
    // This may replace the record of a finished change whose expiry is still scheduled. The new
    // token keeps that expiry from removing this record.
    m_mutations.insert(id, Mutation{ token, store, std::nullopt });

    // Reads in flight would answer with the old key: nobody gets them.
    for (auto it = m_reads.begin(); it != m_reads.end(); ++it) {
        if (it.key().first != id)
            continue;
        it->stale = true;
        // Set once: when a second change comes while the same old read is still out, the time
        // already spent waiting for it keeps counting.
        if (!it->staleSince)
            it->staleSince = m_clock.monotonic();
        for (const auto &promise : std::as_const(it->waiters)) {
            promise->setException(std::make_exception_ptr(PremiumVoiceKeyError(PremiumVoiceKeyError::Kind::changePending)));
            promise->finish();
        }
        it->waiters.clear();
    }

    auto waiter = std::make_shared<QPromise<PremiumVoiceKeyChange>>();
    waiter->start();
    m_changeWaiters.insert(token, waiter);

    QFuture<bool> call = startOnOwnThread<bool>([store, operation] {
        try {
            operation(*store);
            return true;
        } catch (...) {
            return false;
        }
    });
    std::weak_ptr<bool> alive = m_alive;
    whenResult(call, QCoreApplication::instance(), [this, alive, id, token](bool ok) {
        if (auto a = alive.lock(); a && *a)
            completeChange(id, token, ok ? PremiumVoiceKeyChange::completed : PremiumVoiceKeyChange::failed);
    });
    // Ends only the caller's wait. The record stays without a result, so reads and further changes
    // of the store are refused until the keyring call returns.
    after(timeout, [this, token] {
        if (const auto w = m_changeWaiters.take(token)) {
            w->addResult(PremiumVoiceKeyChange::pending);
            w->finish();
        }
    });
    QFuture<PremiumVoiceKeyChange> outcome = waiter->future();
    co_await outcome;
    co_return outcome.result();
}

void PremiumVoiceKeyIO::completeChange(const SecretStore *id, const Uuid &token, PremiumVoiceKeyChange result)
{
    auto it = m_mutations.find(id);
    if (it == m_mutations.end() || it->token != token)
        return;
    // Recorded even when the caller has timed out, because setting the result is what opens the
    // store again.
    it->result = result;
    if (const auto w = m_changeWaiters.take(token)) {
        w->addResult(result);
        w->finish();
    }
    after(finishedChangeLifetime, [this, id, token] { expireCompletedChange(id, token); });
}

void PremiumVoiceKeyIO::expireCompletedChange(const SecretStore *id, const Uuid &token)
{
    auto it = m_mutations.find(id);
    // A newer change may have taken the place of the finished one. If one change ends at 0 s and
    // the next starts at 20 s, the first one's expiry at 30 s meets a different token and leaves
    // the record alone.
    if (it != m_mutations.end() && it->token == token && it->result)
        m_mutations.erase(it);
}

} // namespace corvel
