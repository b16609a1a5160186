#include "core/secrets/SecretValueCache.h"

namespace corvel {

SecretValueCache::SecretValueCache(double idleTTL, double maxAge, Now now)
    : m_idleTTL(idleTTL), m_maxAge(maxAge), m_now(std::move(now))
{
}

SecretValueCache::Snapshot SecretValueCache::getWithEpoch()
{
    std::lock_guard lock(m_mutex);
    if (!m_pairs)
        return { std::nullopt, m_epoch };
    const Date t = m_now();
    // A clock set back to before the values were stored leaves their age
    // unknown; kept, they would outlive both limits by as much as it went back.
    if (t < m_filledAt || t.secondsSince(m_lastAccess) > m_idleTTL || t.secondsSince(m_filledAt) > m_maxAge) {
        m_pairs.reset();
        ++m_epoch;
        return { std::nullopt, m_epoch };
    }
    m_lastAccess = t;
    return { m_pairs, m_epoch };
}

bool SecretValueCache::store(const Pairs &pairs, uint64_t ifEpoch)
{
    std::lock_guard lock(m_mutex);
    if (m_epoch != ifEpoch)
        return false;
    const Date t = m_now();
    m_pairs = pairs;
    ++m_epoch;
    m_filledAt = t;
    m_lastAccess = t;
    return true;
}

void SecretValueCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_pairs.reset();
    ++m_epoch;
}

} // namespace corvel
