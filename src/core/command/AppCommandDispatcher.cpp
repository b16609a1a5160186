/*
 * Decides whether a command may run now, by remembering the ids of commands already accepted. The
 * public calls queue their work on one serial executor, which is what lets the hash and the order
 * queue go without a lock. Both containers hold the same ids: the hash answers lookups and keeps
 * the action, the queue tells which id to forget first. Code that adds or removes an id must
 * change both in the same task.
 */
#include "core/command/AppCommandDispatcher.h"

#include "core/util/Text.h"

#include <algorithm>

namespace corvel {

// The constructor that takes a kind is private, so errors are built through these factories, which
// fill just the fields their kind uses.
DispatchError DispatchError::staleRevision(std::optional<QString> expected, std::optional<QString> actual)
{
    DispatchError e(Kind::StaleRevision);
    e.m_expected = std::move(expected);
    e.m_actual = std::move(actual);
    return e;
}

DispatchError DispatchError::unauthorized(QString detail)
{
    DispatchError e(Kind::Unauthorized);
    e.m_detail = std::move(detail);
    return e;
}

DispatchError DispatchError::duplicateCommandIgnored(QString renderedAction)
{
    DispatchError e(Kind::DuplicateCommandIgnored);
    e.m_detail = std::move(renderedAction);
    return e;
}

bool operator==(const DispatchError &a, const DispatchError &b)
{
    return a.m_kind == b.m_kind && text::canonicallyEqual(a.m_expected, b.m_expected) && text::canonicallyEqual(a.m_actual, b.m_actual)
            && text::canonicallyEqual(a.m_detail, b.m_detail);
}

QFuture<DispatchOutcome> AppCommandDispatcher::dispatch(AppCommandEnvelope envelope,
                                                        std::optional<QString> actualRevision, bool authorized,
                                                        QString authorizationDetail)
{
    // The task may run after the caller has returned, so it owns its arguments; only the
    // dispatcher itself is captured by pointer.
    return m_executor.submit([this, envelope = std::move(envelope), actualRevision = std::move(actualRevision),
                              authorized, detail = std::move(authorizationDetail)] {
        return dispatchNow(envelope, actualRevision, authorized, detail);
    });
}

DispatchOutcome AppCommandDispatcher::dispatchNow(const AppCommandEnvelope &envelope,
                                                  const std::optional<QString> &actualRevision, bool authorized,
                                                  const QString &authorizationDetail)
{
    // A repeat leaves the id's place in m_seenOrder alone, so asking again does not make it
    // remembered for longer.
    if (auto it = m_seen.constFind(envelope.id); it != m_seen.constEnd())
        return { DispatchOutcome::Kind::DuplicateIgnored, *it };
    if (!authorized)
        throw DispatchError::unauthorized(authorizationDetail);
    // An envelope without expectedRevision skips this check, whatever actualRevision holds.
    if (envelope.expectedRevision && !text::canonicallyEqual(actualRevision, envelope.expectedRevision))
        throw DispatchError::staleRevision(envelope.expectedRevision, actualRevision);

    m_seen.insert(envelope.id, envelope.action);
    m_seenOrder.push_back(envelope.id);
    // With 2048 ids remembered, a new one makes 2049 and the front of the queue is dropped, which
    // brings the count back to 2048.
    while (m_seen.size() > retentionCap && !m_seenOrder.empty()) {
        m_seen.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
    return { DispatchOutcome::Kind::Dispatched, envelope.action };
}

QFuture<bool> AppCommandDispatcher::hasDispatched(Uuid id)
{
    return m_executor.submit([this, id] { return m_seen.contains(id); });
}

QFuture<qsizetype> AppCommandDispatcher::dispatchedCount()
{
    return m_executor.submit([this] { return m_seen.size(); });
}

QFuture<void> AppCommandDispatcher::revoke(Uuid id)
{
    return m_executor.submit([this, id] {
        // Both entries must go. An id left in m_seenOrder would keep its old place, and after a
        // new dispatch, reaching the front there would evict the fresh record too early.
        m_seen.remove(id);
        std::erase(m_seenOrder, id);
    });
}

} // namespace corvel
