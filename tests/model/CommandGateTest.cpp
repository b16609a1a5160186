/*
 * Exercises the gate that commands pass before their work runs. A gated call refuses while project
 * removal recovery is pending, records the command id with the dispatcher, checks recovery again,
 * and then runs the perform step. A failure after recording takes the id back, so the same id can
 * be used again, while a successful command keeps its id and blocks repeats. The run path records
 * without the recovery check and answers with text instead of an error.
 */
#include "CommandTestSupport.h"

#include "model/CorvelModelGate.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using JournalError = ProjectRemovalJournal::JournalError;

const AppAction openSettings = action::OpenSettings{};

// The kind is compared as well as the type, so another journal error does not pass for a pending
// recovery.
bool isRecoveryPending(std::exception_ptr e)
{
    return isError<JournalError>(e, [](const JournalError &j) { return j.kind() == JournalError::Kind::RecoveryPending; });
}

// The perform step used by these tests. It counts its runs through a pointer, so the counter must
// outlive the task.
QCoro::Task<int> answer(int value, int *runs)
{
    ++*runs;
    co_return value;
}

TEST(CommandGate, RefusesWhileRecoveryIsPendingWithoutRecordingOrRunning)
{
    CommandFixture f;
    f.model->setProjectRemovalRecoveryPending(true);
    int runs = 0;
    const auto e = failureOf(f.model->gated<int>(openSettings, CommandOrigin::Toolbar, Uuid::create(),
                                                 [&] { return answer(1, &runs); }));
    EXPECT_TRUE(isRecoveryPending(e));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(f.dispatchedCount(), 0);
    // The status text is still the initial one: a refusal at this point comes before anything is
    // recorded.
    EXPECT_EQ(f.model->lastDispatch(), u"No command dispatched yet."_qs);
}

TEST(CommandGate, RecoveryThatBeginsWhileTheCommandIsRecordedRevokesIt)
{
    CommandFixture f;
    const Uuid id = Uuid::create();
    int runs = 0;
    // The task is held, not awaited, so that the flag can change between the first recovery check
    // and the perform step. Waiting here would let the command finish first.
    auto task = f.model->gated<int>(openSettings, CommandOrigin::Toolbar, id, [&] { return answer(1, &runs); });
    // The gate now waits for the dispatcher; a recovery starts meanwhile.
    f.model->setProjectRemovalRecoveryPending(true);
    EXPECT_TRUE(isRecoveryPending(failureOf(std::move(task))));
    EXPECT_EQ(runs, 0);
    // The id was recorded before recovery began, so it has to be revoked, or a retry with it would
    // count as a duplicate.
    EXPECT_FALSE(f.hasDispatched(id));
    EXPECT_EQ(f.model->lastDispatch(), u"Failed: recoveryPending"_qs);
}

TEST(CommandGate, ARepeatedIdIsRefusedWithTheFirstAction)
{
    CommandFixture f;
    const Uuid id = Uuid::create();
    // A fixed id, because the refusal's detail is compared with the full text of the first action,
    // project id included.
    const ProjectID p = *Uuid::parse(u"AAAAAAAA-0000-4000-8000-000000000001");
    int runs = 0;
    EXPECT_EQ(wait(f.model->gated<int>(action::OpenProject{ p }, CommandOrigin::Sidebar, id, [&] { return answer(7, &runs); })), 7);
    const auto e = failureOf(f.model->gated<int>(openSettings, CommandOrigin::Menu, id, [&] { return answer(8, &runs); }));
    const QString first = u"openProject(projectID: CorvelCore.ProjectID(uuid: AAAAAAAA-0000-4000-8000-000000000001))"_qs;
    EXPECT_TRUE(isError<DispatchError>(e, [&](const DispatchError &d) {
        return d.kind() == DispatchError::Kind::DuplicateCommandIgnored && d.detail() == first;
    }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(f.model->lastDispatch(), u"Duplicate ignored: "_qs + first);
    // Refusing the repeat must not revoke the id, which belongs to the first command that
    // succeeded.
    EXPECT_TRUE(f.hasDispatched(id));
}

TEST(CommandGate, AFailedPerformStepRevokesTheIdSoItCanPassAgain)
{
    CommandFixture f;
    const Uuid id = Uuid::create();
    // The co_return after the throw makes this lambda a coroutine, so the error travels inside the
    // task instead of leaving the call itself.
    const auto e = failureOf(f.model->gated<void>(openSettings, CommandOrigin::Toolbar, id, []() -> QCoro::Task<void> {
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::EmptyDisplayName);
        co_return;
    }));
    EXPECT_TRUE(isError<ProjectStore::StoreError>(e));
    EXPECT_FALSE(f.hasDispatched(id));
    EXPECT_EQ(f.model->lastDispatch(), u"Failed: emptyDisplayName"_qs);

    int runs = 0;
    EXPECT_EQ(wait(f.model->gated<int>(openSettings, CommandOrigin::Toolbar, id, [&] { return answer(3, &runs); })), 3);
    EXPECT_EQ(f.model->lastDispatch(), u"Dispatched: openSettings"_qs);
    EXPECT_TRUE(f.hasDispatched(id));
}

TEST(CommandGate, RecordsTheSelectedProjectAndWindowInTheEnvelope)
{
    CommandFixture f;
    // With no project selected the envelope carries no project id; the selection is read when the
    // envelope is built.
    EXPECT_FALSE(f.model->commandEnvelope(openSettings, CommandOrigin::Toolbar, Uuid::create()).context.projectID);
    const ProjectID p = Uuid::create();
    f.model->setSelectedID(p);
    const AppCommandEnvelope envelope = f.model->commandEnvelope(openSettings, CommandOrigin::Keyboard, Uuid::create());
    EXPECT_EQ(envelope.context.windowID, u"main"_qs);
    EXPECT_EQ(envelope.context.projectID, p);
    EXPECT_EQ(envelope.origin, CommandOrigin::Keyboard);
    EXPECT_FALSE(envelope.expectedRevision);
}

TEST(CommandGate, RunRecordsEvenWhileRecoveryIsPendingAndNeverFails)
{
    CommandFixture f;
    f.model->setProjectRemovalRecoveryPending(true);
    const Uuid id = Uuid::create();
    EXPECT_TRUE(wait(f.model->run(openSettings, CommandOrigin::Toolbar, id)).startsWith(u"Dispatched"_qs));
    // The duplicate text names openSettings, the action first recorded under this id, not the
    // EndVoiceSession just sent.
    EXPECT_TRUE(wait(f.model->run(action::EndVoiceSession{}, CommandOrigin::Menu, id)).startsWith(u"Duplicate ignored: openSettings"_qs));
}

} // namespace
