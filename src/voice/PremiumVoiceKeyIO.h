#pragma once

#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/Uuid.h"

#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPromise>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvel {

// Why a read of the premium speech key gave no key text. Callers word it.
class PremiumVoiceKeyError : public Error
{
public:
    enum class Kind { missing, unavailable, timedOut, changePending };
    explicit PremiumVoiceKeyError(Kind kind);
    Kind kind() const noexcept { return m_kind; }
    friend bool operator==(const PremiumVoiceKeyError &a, const PremiumVoiceKeyError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// The outcome of a save or removal for its caller.
enum class PremiumVoiceKeyChange { completed, pending, failed };

// One caller's wait for a key read: the result (a key text, none when no key
// is stored, or a PremiumVoiceKeyError) and a way to end just this wait.
struct PremiumKeyRead
{
    QFuture<std::optional<QString>> result;
    std::function<void()> cancel;
};

/**
 * The one way to the premium speech key (and other single keyring reads that
 * must not hang a caller): keyring calls run on threads of their own, never
 * on the main thread; every caller waits under its own time limit, and a
 * time limit or a cancelled wait ends only that wait, never the keyring call.
 *
 * Concurrent readers of one secret share one keyring read. At most one change
 * (save or removal) of a store runs at a time. A read that overlaps a change
 * is never delivered: its waiters get changePending, and the store refuses
 * reads until that keyring call has come back.
 *
 * Records are keyed by the identity of the store object. Main thread only.
 */
class PremiumVoiceKeyIO : public QObject
{
    Q_OBJECT
public:
    using Duration = std::chrono::nanoseconds;

    static inline const QString keyName = QStringLiteral("api-key");
    static constexpr Duration defaultTimeout = std::chrono::seconds(8);

    explicit PremiumVoiceKeyIO(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~PremiumVoiceKeyIO() override;

    // The instance of the application, on the system clock.
    static PremiumVoiceKeyIO &shared();

    // Starts (or joins) the read of one secret and returns this caller's wait.
    PremiumKeyRead startRead(SecretStoreRef store, Duration timeout, const QString &name = keyName);

    // The premium key text, or none when none is stored; throws PremiumVoiceKeyError.
    QCoro::Task<std::optional<QString>> readKey(SecretStoreRef store, Duration timeout);
    QCoro::Task<bool> hasKey(SecretStoreRef store, Duration timeout);
    // As readKey, with no key turned into missing.
    QCoro::Task<QString> value(SecretStoreRef store, Duration timeout);

    bool changePending(const SecretStoreRef &store) const;
    std::optional<Duration> staleReadTimeRemaining(const SecretStoreRef &store, Duration after) const;

    QCoro::Task<PremiumVoiceKeyChange> save(QString key, SecretStoreRef store, Duration timeout);
    QCoro::Task<PremiumVoiceKeyChange> remove(SecretStoreRef store, Duration timeout);

    // How long a finished change stays on record.
    static constexpr Duration finishedChangeLifetime = std::chrono::seconds(30);

private:
    using ReadKey = std::pair<const SecretStore *, QString>;
    struct ReadOutcome
    {
        std::optional<QString> key;
        bool failed = false;
    };
    struct Read
    {
        Uuid token;
        SecretStoreRef store;
        bool stale = false;
        std::optional<std::chrono::steady_clock::time_point> staleSince;
        QHash<Uuid, std::shared_ptr<QPromise<std::optional<QString>>>> waiters;
    };
    struct Mutation
    {
        Uuid token;
        SecretStoreRef store;
        std::optional<PremiumVoiceKeyChange> result;
    };

    bool mutationPending(const SecretStore *id) const;
    void completeRead(const ReadKey &key, const Uuid &token, const ReadOutcome &outcome);
    void endReadWait(const ReadKey &key, const Uuid &waiter, PremiumVoiceKeyError::Kind error);
    QCoro::Task<PremiumVoiceKeyChange> change(SecretStoreRef store, Duration timeout, std::function<void(SecretStore &)> operation);
    void completeChange(const SecretStore *id, const Uuid &token, PremiumVoiceKeyChange result);
    void expireCompletedChange(const SecretStore *id, const Uuid &token);
    // Runs on the main thread once the clock has moved by delay.
    void after(Duration delay, std::function<void()> action);

    Clock &m_clock;
    QHash<ReadKey, Read> m_reads;
    QHash<const SecretStore *, Mutation> m_mutations;
    QHash<Uuid, std::shared_ptr<QPromise<PremiumVoiceKeyChange>>> m_changeWaiters;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvel
