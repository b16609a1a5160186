#pragma once

#include "core/secrets/SecretReference.h"
#include "core/util/Date.h"

#include <QtCore/QList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace corvel {

/**
 * The last complete set of secret (name, value) pairs, kept in memory for a
 * bounded time so that redaction does not go to the keyring for every text.
 *
 * Values are forgotten when their last use lies more than idleTTL seconds
 * back, when they
 * were stored more than maxAge seconds ago, and whenever clear() runs (the
 * model runs it on screen lock and sleep, and after any change of a stored
 * credential). Every change advances the epoch: a writer takes the epoch,
 * reads the keyring without any lock, and stores only if the epoch is still
 * the one it took, so values read before a change are never cached after it.
 *
 * @note Every operation may be called from any thread; the clock is read
 * under the lock.
 */
class SecretValueCache
{
public:
    using Pairs = QList<NamedSecret>;
    using Now = std::function<Date()>;

    struct Snapshot
    {
        std::optional<Pairs> pairs;
        uint64_t epoch = 0;
    };

    SecretValueCache(double idleTTL, double maxAge, Now now);

    // The pairs (absent when nothing is cached) and the epoch after the call;
    // counts as a use and drops pairs that outlived a limit.
    Snapshot getWithEpoch();
    // Stores the pairs if the epoch is still the given one.
    bool store(const Pairs &pairs, uint64_t ifEpoch);
    void clear();

    static constexpr double modelIdleTTL = 300.0;
    static constexpr double modelMaxAge = 1800.0;

private:
    std::mutex m_mutex;
    std::optional<Pairs> m_pairs;
    uint64_t m_epoch = 0;
    Date m_filledAt = Date::fromReferenceSeconds(-1e300);
    Date m_lastAccess = Date::fromReferenceSeconds(-1e300);
    const double m_idleTTL;
    const double m_maxAge;
    const Now m_now;
};

} // namespace corvel
