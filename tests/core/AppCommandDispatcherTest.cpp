/*
 * Checks that a dispatcher reports a remembered command id as dispatched once, refuses commands by
 * authorization and revision, and forgets old ids. The tests build envelopes that differ only in
 * id, action and expected revision, pass them to dispatch and read the outcome from the returned
 * future; a refusal arrives as a DispatchError thrown while waiting. hasDispatched and
 * dispatchedCount then show what was recorded. Each test that dispatches makes its own dispatcher,
 * so no ids carry over between them.
 */
#include "core/command/AppCommandDispatcher.h"

#include <gtest/gtest.h>

#include <QtCore/QFutureSynchronizer>

using namespace corvel;
using namespace Qt::StringLiterals;

namespace {

// Origin and window are the same throughout, so results can depend only on the three parameters.
// Leaving out expectedRevision gives an envelope without a revision guard.
AppCommandEnvelope envelope(const Uuid &id, AppAction action, std::optional<QString> expectedRevision = std::nullopt)
{
    return { id, CommandOrigin::Toolbar, CommandContext{ u"main"_s }, std::move(action), std::move(expectedRevision) };
}

// Two different actions, so that an outcome shows which dispatch its action came from.
const AppAction openSettings = action::OpenSettings{};
const AppAction stopSpeaking = action::StopSpeaking{};

// The dispatcher's error from a failed dispatch; fails the test when there is none.
DispatchError dispatchError(AppCommandDispatcher &d, AppCommandEnvelope e, std::optional<QString> actual,
                            bool authorized, const QString &detail = {})
{
    try {
        // waitForFinished rethrows the exception held by the future; without the wait a refusal
        // would go unnoticed here.
        d.dispatch(std::move(e), std::move(actual), authorized, detail).waitForFinished();
    } catch (const DispatchError &error) {
        return error;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still
    // be returned.
    ADD_FAILURE() << "dispatch did not fail";
    return DispatchError::unauthorized(u"(none)"_s);
}

DispatchOutcome dispatched(const AppAction &a) { return { DispatchOutcome::Kind::Dispatched, a }; }
DispatchOutcome duplicate(const AppAction &a) { return { DispatchOutcome::Kind::DuplicateIgnored, a }; }

} // namespace

TEST(AppCommandDispatcher, ARepeatedIdIsIgnoredWithTheFirstAction)
{
    AppCommandDispatcher d;
    const Uuid id = Uuid::create();
    EXPECT_EQ(d.dispatch(envelope(id, openSettings), std::nullopt, true, {}).result(), dispatched(openSettings));
    EXPECT_EQ(d.dispatch(envelope(id, openSettings), std::nullopt, true, {}).result(), duplicate(openSettings));
    // The outcome must carry openSettings from the first dispatch, not the stopSpeaking just sent.
    EXPECT_EQ(d.dispatch(envelope(id, stopSpeaking), std::nullopt, true, {}).result(), duplicate(openSettings));
    // A remembered id is a duplicate before any guard is looked at.
    EXPECT_EQ(d.dispatch(envelope(id, stopSpeaking, u"r1"_s), u"r2"_s, false, u"no"_s).result(), duplicate(openSettings));
    // Four dispatches of one id count as one.
    EXPECT_EQ(d.dispatchedCount().result(), 1);
    EXPECT_TRUE(d.hasDispatched(id).result());
}

TEST(AppCommandDispatcher, GuardsRefuseWithoutRecording)
{
    AppCommandDispatcher d;
    const Uuid id = Uuid::create();

    // The refusals below share one id. Had one of them recorded it, the next dispatch would end as
    // DuplicateIgnored instead of throwing.
    EXPECT_EQ(dispatchError(d, envelope(id, openSettings), std::nullopt, false, u"Voice needs confirmation"_s),
              DispatchError::unauthorized(u"Voice needs confirmation"_s));
    // An expected revision with no actual one to compare is stale too, not a pass.
    EXPECT_EQ(dispatchError(d, envelope(id, openSettings, u"r1"_s), std::nullopt, true),
              DispatchError::staleRevision(u"r1"_s, std::nullopt));
    EXPECT_EQ(dispatchError(d, envelope(id, openSettings, u"r1"_s), u"r2"_s, true),
              DispatchError::staleRevision(u"r1"_s, u"r2"_s));
    // Authorization is checked before the revision.
    EXPECT_EQ(dispatchError(d, envelope(id, openSettings, u"r1"_s), u"r2"_s, false, u"d"_s).kind(),
              DispatchError::Kind::Unauthorized);
    EXPECT_FALSE(d.hasDispatched(id).result());
    EXPECT_EQ(d.dispatchedCount().result(), 0);

    // The same id may then be retried and pass.
    EXPECT_EQ(d.dispatch(envelope(id, openSettings, u"r1"_s), u"r1"_s, true, {}).result(), dispatched(openSettings));
    // Without an expected revision any actual revision is accepted.
    EXPECT_EQ(d.dispatch(envelope(Uuid::create(), stopSpeaking), u"anything"_s, true, {}).result(), dispatched(stopSpeaking));
}

TEST(AppCommandDispatcher, ErrorsCompareByCaseAndPayload)
{
    EXPECT_NE(DispatchError::staleRevision(u"r"_s, std::nullopt), DispatchError::staleRevision(u"r"_s, u"s"_s));
    // An actual revision that is empty text differs from having none.
    EXPECT_NE(DispatchError::staleRevision(u"r"_s, u""_s), DispatchError::staleRevision(u"r"_s, std::nullopt));
    // Same payload, different kind: the kind alone must make them unequal.
    EXPECT_NE(DispatchError::unauthorized(u"x"_s), DispatchError::duplicateCommandIgnored(u"x"_s));
    EXPECT_EQ(DispatchError::unauthorized(u"x"_s), DispatchError::unauthorized(u"x"_s));
    EXPECT_TRUE(DispatchError::unauthorized(u"x"_s).description().isEmpty());
}

TEST(AppCommandDispatcher, RemembersTheMostRecent2048Ids)
{
    AppCommandDispatcher d;
    QList<Uuid> ids;
    // One id above the cap, so exactly the first must be pushed out.
    for (int i = 0; i < AppCommandDispatcher::retentionCap + 1; ++i)
        ids.append(Uuid::create());
    // The dispatches are started without waiting in between; the checks on ids[0] and ids[1] hold
    // only if they are recorded in call order.
    QFutureSynchronizer<DispatchOutcome> all;
    for (const Uuid &id : ids)
        all.addFuture(d.dispatch(envelope(id, openSettings), std::nullopt, true, {}));
    all.waitForFinished();

    EXPECT_EQ(d.dispatchedCount().result(), AppCommandDispatcher::retentionCap);
    EXPECT_FALSE(d.hasDispatched(ids[0]).result());
    EXPECT_TRUE(d.hasDispatched(ids[1]).result());
    EXPECT_TRUE(d.hasDispatched(ids.last()).result());

    // The forgotten id is fresh again, and pushes out the next oldest.
    EXPECT_EQ(d.dispatch(envelope(ids[0], stopSpeaking), std::nullopt, true, {}).result(), dispatched(stopSpeaking));
    // ids[1] was the oldest left. Asking for it above did not renew its age, so recording ids[0]
    // again drops it and keeps ids[2].
    EXPECT_FALSE(d.hasDispatched(ids[1]).result());
    EXPECT_TRUE(d.hasDispatched(ids[2]).result());
    EXPECT_EQ(d.dispatchedCount().result(), AppCommandDispatcher::retentionCap);
}

TEST(AppCommandDispatcher, RevokedIdIsRecordedAfreshAsTheNewest)
{
    AppCommandDispatcher d;
    d.revoke(Uuid::create()).waitForFinished(); // never seen: no change
    EXPECT_EQ(d.dispatchedCount().result(), 0);

    QList<Uuid> ids;
    for (int i = 0; i < AppCommandDispatcher::retentionCap; ++i) {
        ids.append(Uuid::create());
        // Waiting each time fixes the order of recording, which decides what is pushed out later.
        d.dispatch(envelope(ids.last(), openSettings), std::nullopt, true, {}).waitForFinished();
    }
    // Revoking leaves one place free, so recording ids[0] again pushes nothing out.
    d.revoke(ids[0]).waitForFinished();
    EXPECT_FALSE(d.hasDispatched(ids[0]).result());
    EXPECT_EQ(d.dispatch(envelope(ids[0], stopSpeaking), std::nullopt, true, {}).result(), dispatched(stopSpeaking));
    // Full again; the next new id pushes out ids[1], not the re-recorded ids[0].
    d.dispatch(envelope(Uuid::create(), openSettings), std::nullopt, true, {}).waitForFinished();
    EXPECT_TRUE(d.hasDispatched(ids[0]).result());
    EXPECT_FALSE(d.hasDispatched(ids[1]).result());
    EXPECT_EQ(d.dispatchedCount().result(), AppCommandDispatcher::retentionCap);
}

TEST(AppCommandDispatcher, ConcurrentDispatchesOfOneIdYieldOneDispatched)
{
    AppCommandDispatcher d;
    const Uuid id = Uuid::create();
    QList<QFuture<DispatchOutcome>> futures;
    // All 64 calls are made before any result is read, so later ones may arrive while the first is
    // still pending.
    for (int i = 0; i < 64; ++i)
        futures.append(d.dispatch(envelope(id, openSettings), std::nullopt, true, {}));
    // Grows by 1 for an outcome of kind Dispatched and by 0 for a duplicate; result() waits for
    // each future in turn.
    int fresh = 0;
    for (auto &f : futures)
        fresh += f.result().kind == DispatchOutcome::Kind::Dispatched;
    EXPECT_EQ(fresh, 1);
}
