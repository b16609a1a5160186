/*
 * Checks how acceptVerifiedGoal refuses: failureOf catches what each call throws and refusedAs
 * matches its kind. A refusal must leave the in-flight flag as it found it, clear after the first
 * two calls and still set after the third.
 */
#include "ReviewTestSupport.h"

#include "core/store/ObjectiveStore.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Also false when nothing was thrown or the exception has another type, so an acceptance that goes
// through fails the expectation.
bool refusedAs(std::exception_ptr e, GoalAcceptanceError::Kind kind)
{
    return isError<GoalAcceptanceError>(e, [kind](const GoalAcceptanceError &g) { return g.kind() == kind; });
}

} // namespace

TEST(GoalAcceptance, RefusalsClearTheFlagAndASecondAcceptanceLeavesTheFirstAlone)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    const Objective drafted = await(f.model->objectiveStore()->createObjective(p.id, u"Goal"_qs, u"Do it"_qs));

    using K = GoalAcceptanceError::Kind;
    EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(Uuid::create())), K::wrongTask)) << "no such objective";
    EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(drafted.id)), K::wrongTask)) << "not verifying";
    EXPECT_FALSE(f.model->goalAcceptanceInFlight());

    // The same objective was refused as wrongTask above, so workStillActive here shows that the
    // flag is looked at before the objective's state.
    f.model->setGoalAcceptanceInFlight(true);
    EXPECT_TRUE(refusedAs(failureOf(f.model->acceptVerifiedGoal(drafted.id)), K::workStillActive));
    EXPECT_TRUE(f.model->goalAcceptanceInFlight()) << "the running acceptance keeps its flag";
    f.model->setGoalAcceptanceInFlight(false);

    EXPECT_EQ(GoalAcceptanceError(K::snapshotTooOld).description(), u"Recapture changes after this goal's execution."_qs);
    EXPECT_EQ(GoalAcceptanceError(K::checksNotPassed).description(), u"Run checks on this snapshot and resolve any failure."_qs);
}
