/*
 * Checks the objective commands of the model by awaiting each returned task, with wait where
 * success is expected and failureOf where a refusal is. An ObjectiveFixture selects a project
 * first, because drafting takes its project from the selection. Commands carry a fresh Uuid that
 * hasDispatched can look up afterwards, and dispatchedCount shows whether a refused command was
 * left on record.
 */
#include "model/CommandTestSupport.h"

#include "model/projects/ProjectHealthErrors.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using ObjectiveError = ObjectiveStore::StoreError;

struct ObjectiveFixture : CommandFixture
{
    ObjectiveFixture()
    {
        // The project has to be added before it is selected; draft passes no project, so it
        // depends on this selection.
        project = addAndLoad(u"alpha"_qs);
        model->setSelectedID(project.id);
    }

    Objective draft(const QString &title)
    {
        return wait(model->draftObjective(title, u"request"_qs, CommandOrigin::Composer, Uuid::create()));
    }

    ProjectRecord project;
};

TEST(ObjectiveCommands, DraftingCreatesADraftInTheSelectedProjectAndReloadsTheList)
{
    ObjectiveFixture f;
    const Objective o = f.draft(QString());
    EXPECT_EQ(o.state, ObjectiveState::Draft);
    EXPECT_EQ(o.projectID, f.project.id);
    EXPECT_EQ(o.title, QString()); // stored as given
    ASSERT_EQ(f.model->objectives().size(), 1);
    EXPECT_EQ(f.model->objectives().front(), o);
}

TEST(ObjectiveCommands, DraftingRefusesWithoutASelectionOrWhileTheProjectIsBeingRemoved)
{
    ObjectiveFixture f;
    // The removal begins while the project is still selected, so this refusal comes from the
    // removal. The selection is cleared only afterwards, which gives the second draft a different
    // reason to fail.
    f.model->beginProjectRemoval(f.project.id);
    EXPECT_TRUE(isError<ProjectRemovalInProgress>(
            failureOf(f.model->draftObjective(u"t"_qs, u"r"_qs, CommandOrigin::Composer, Uuid::create()))));
    f.model->setSelectedID(std::nullopt);
    EXPECT_TRUE(isError<ProjectStore::StoreError>(
            failureOf(f.model->draftObjective(u"t"_qs, u"r"_qs, CommandOrigin::Composer, Uuid::create()))));
    EXPECT_EQ(f.dispatchedCount(), 0);
}

TEST(ObjectiveCommands, AMoveToTheSameStateIsRecordedAndAnIllegalMoveIsRevoked)
{
    ObjectiveFixture f;
    const Objective o = f.draft(u"t"_qs);
    const Uuid same = Uuid::create();
    wait(f.model->transitionObjective(o.id, ObjectiveState::Draft, CommandOrigin::Toolbar, same));
    EXPECT_TRUE(f.hasDispatched(same));

    const Uuid illegal = Uuid::create();
    const auto e = failureOf(f.model->transitionObjective(o.id, ObjectiveState::Accepted, CommandOrigin::Toolbar, illegal));
    // The predicate pins the kind of store error, so an unknown objective or another store failure
    // would not pass for an illegal move.
    EXPECT_TRUE(isError<ObjectiveError>(e, [](const ObjectiveError &s) { return s.kind() == ObjectiveError::Kind::IllegalTransition; }));
    EXPECT_FALSE(f.hasDispatched(illegal));
    EXPECT_EQ(f.model->objectives().front().state, ObjectiveState::Draft);
}

TEST(ObjectiveCommands, AllowedTransitionsAnswerEvenWhileRecoveryIsPending)
{
    ObjectiveFixture f;
    const Objective o = f.draft(u"t"_qs);
    f.model->setProjectRemovalRecoveryPending(true);
    // An id with no objective answers with an empty list instead of failing.
    EXPECT_TRUE(wait(f.model->allowedTransitions(Uuid::create())).isEmpty());
    const QList<ObjectiveState> allowed = wait(f.model->allowedTransitions(o.id));
    EXPECT_FALSE(allowed.isEmpty());
    EXPECT_FALSE(allowed.contains(ObjectiveState::Draft));
    // Pending recovery still blocks changes: the same flag that let the two queries through makes
    // the rename fail.
    EXPECT_TRUE(failureOf(f.model->renameObjective(o.id, u"x"_qs, CommandOrigin::Toolbar, Uuid::create())));
}

TEST(ObjectiveCommands, RenameAndPlanAreStoredUnchanged)
{
    ObjectiveFixture f;
    const Objective o = f.draft(u"t"_qs);
    wait(f.model->renameObjective(o.id, u"  spaced  "_qs, CommandOrigin::Toolbar, Uuid::create()));
    wait(f.model->setObjectivePlan(o.id, u"1. do\n"_qs, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->objectives().front().title, u"  spaced  "_qs);
    EXPECT_EQ(f.model->objectives().front().plan, u"1. do\n"_qs);
    EXPECT_TRUE(isError<ObjectiveError>(failureOf(f.model->renameObjective(Uuid::create(), u"x"_qs, CommandOrigin::Toolbar, Uuid::create()))));
}

TEST(ObjectiveCommands, AnObjectiveOwnedByApprovedPlanWorkIsNotRemoved)
{
    ObjectiveFixture f;
    const Objective owned = f.draft(u"owned"_qs);
    const Objective free = f.draft(u"free"_qs);
    ApprovedPlanHandoff handoff;
    handoff.objectiveID = owned.id;
    f.model->setApprovedPlanHandoff(handoff);
    // Counted after the two drafts, so the comparison sees only the refused removal.
    const qsizetype before = f.dispatchedCount();
    EXPECT_TRUE(isError<PlanHandoffError>(failureOf(f.model->removeObjective(owned.id, CommandOrigin::Toolbar, Uuid::create()))));
    EXPECT_EQ(f.dispatchedCount(), before);

    // The hand-off is cleared before the receipt is set, so each of the two has to block the
    // removal by itself.
    f.model->setApprovedPlanHandoff(std::nullopt);
    f.model->setApprovedPlanExecution(ApprovedPlanExecution{ {}, {}, owned.id, {}, {} });
    EXPECT_TRUE(isError<PlanHandoffError>(failureOf(f.model->removeObjective(owned.id, CommandOrigin::Toolbar, Uuid::create()))));

    // The receipt still names the other objective, and removing this one succeeds: the block is
    // per objective.
    wait(f.model->removeObjective(free.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->objectives().size(), 1);
}

} // namespace
