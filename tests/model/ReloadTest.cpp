#include "CommandTestSupport.h"

#include "model/errors/ProjectHealthErrors.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using JournalError = ProjectRemovalJournal::JournalError;

const QString loadText = u"Project data could not finish loading. Check disk space and data-folder access, then retry recovery."_qs;

int count(const std::vector<std::string> &calls, const std::string &name)
{
    return int(std::count(calls.begin(), calls.end(), name));
}

TEST(Reload, TwoCallersShareOneRunAndItsOutcome)
{
    CommandFixture f;
    f.addFolderProject(u"alpha"_qs);
    auto first = f.model->reload();
    EXPECT_TRUE(f.model->projectRemovalRecoveryPending()); // commands wait while it runs
    auto second = f.model->reload();
    wait(std::move(first));
    wait(std::move(second));
    EXPECT_EQ(count(f.calls, "worktrees"), 1);
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projects().size(), 1);

    f.failing = { "worktrees" };
    auto third = f.model->reload();
    auto fourth = f.model->reload();
    EXPECT_TRUE(failureOf(std::move(third)));
    EXPECT_TRUE(failureOf(std::move(fourth)));
    EXPECT_EQ(count(f.calls, "worktrees"), 2);
}

TEST(Reload, RunsItsStepsInOrder)
{
    CommandFixture f;
    wait(f.model->reload());
    EXPECT_EQ(f.calls, (std::vector<std::string>{ "teamTasks", "changes", "checkpoints", "worktrees" }));
}

TEST(Reload, IsRefusedWhileAProjectIsBeingRemovedUnlessOneIsRunning)
{
    CommandFixture f;
    f.model->beginProjectRemoval(Uuid::create());
    EXPECT_TRUE(isError<ProjectRemovalInProgress>(failureOf(f.model->reload())));
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 0);

    f.model->setProjectsBeingRemoved({});
    auto running = f.model->reload();
    f.model->beginProjectRemoval(Uuid::create());
    auto joining = f.model->reload();
    wait(std::move(running));
    EXPECT_FALSE(failureOf(std::move(joining)));
}

TEST(Reload, AFailureSetsTheLoadTextAndTheNextSuccessClearsIt)
{
    CommandFixture f;
    f.failing = { "changes" };
    EXPECT_TRUE(failureOf(f.model->reload()));
    EXPECT_TRUE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projectRemovalRecoveryError(), loadText);
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 1);

    f.failing.clear();
    wait(f.model->reload());
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending());
    EXPECT_FALSE(f.model->projectRemovalRecoveryError());
}

TEST(Reload, AnUnrecoverableJournalBecomesRecoveryPending)
{
    CommandFixture f;
    writeFile(f.data->file(ProjectRemovalJournal::fileName), "damaged");
    EXPECT_TRUE(isError<JournalError>(failureOf(f.model->reload()),
                                      [](const JournalError &e) { return e.kind() == JournalError::Kind::RecoveryPending; }));
    EXPECT_EQ(f.model->projectRemovalRecoveryError(),
              u"A previous project removal needs recovery. Check free disk space and data-folder access, then retry."_qs);
}

TEST(Reload, AMarkSetWhileItRunsStaysWhateverTheOutcome)
{
    CommandFixture f;
    auto ok = f.model->reload();
    f.model->markPRRemovalRecoveryPending(u"mark"_qs);
    wait(std::move(ok));
    EXPECT_TRUE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projectRemovalRecoveryError(), u"mark"_qs);

    f.failing = { "changes" };
    auto failing = f.model->reload();
    f.model->markPRRemovalRecoveryPending(u"second mark"_qs);
    EXPECT_TRUE(failureOf(std::move(failing)));
    EXPECT_EQ(f.model->projectRemovalRecoveryError(), u"second mark"_qs);
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 2);
}

TEST(Reload, ReadsThePlanHandoffOnceAndIgnoresADamagedOne)
{
    CommandFixture f;
    int restored = 0;
    f.model->neighbours().restoreApprovedPlanExecution = [&](CorvelModel &) { ++restored; };
    const QString path = f.data->file(u"approved-plan-handoff.json"_qs);
    writeFile(path, "{broken");
    wait(f.model->reload());
    EXPECT_FALSE(f.model->approvedPlanHandoff());
    EXPECT_EQ(restored, 1);

    const Uuid objective = Uuid::create();
    writeFile(path, QByteArray::fromStdString(json::encode(Json{ { "id", Uuid::create() }, { "projectKey", "P" },
                                                                 { "threadID", Uuid::create() }, { "objectiveID", objective },
                                                                 { "title", "t" }, { "stage", "readyToRetry" },
                                                                 { "createdAt", 0.0 } })));
    wait(f.model->reload());
    EXPECT_FALSE(f.model->approvedPlanHandoff()); // read once per launch
    EXPECT_EQ(restored, 1);

    CommandFixture fresh;
    writeFile(fresh.data->file(u"approved-plan-handoff.json"_qs), readFile(path));
    wait(fresh.model->reload());
    ASSERT_TRUE(fresh.model->approvedPlanHandoff());
    EXPECT_EQ(fresh.model->approvedPlanHandoff()->objectiveID, objective);
}

TEST(Reload, FinishesAnErasureOfAProjectThatStillExistsByRestoringItsState)
{
    CommandFixture f;
    const ProjectRecord a = f.addFolderProject(u"alpha"_qs);
    const ProjectID gone = Uuid::create();
    PRPendingErasure kept{ a.id, std::nullopt, {}, {} };
    kept.drafts.insert({ a.id, std::nullopt }, { u"kept"_qs, QString() });
    PRPendingErasure dropped{ gone, std::nullopt, {}, {} };
    dropped.drafts.insert({ gone, std::nullopt }, { u"dropped"_qs, QString() });
    f.model->setPrPendingErasures({ { Uuid::create(), kept }, { Uuid::create(), dropped } });
    wait(f.model->reload());
    EXPECT_TRUE(f.model->prPendingErasures().isEmpty());
    const PRDraftMap expected{ { { a.id, std::nullopt }, { u"kept"_qs, QString() } } };
    EXPECT_EQ(f.model->prDrafts(), expected);
}

TEST(Reload, MovesProjectLevelStateIntoTheOnlyInheritingChat)
{
    CommandFixture f;
    const ProjectRecord a = f.addFolderProject(u"alpha"_qs);
    const ChatThread chat = f.model->conversationStore()->newThread(a.id.text());
    ASSERT_TRUE(chat.inheritsProjectPRState.value_or(false));
    f.model->setPrDrafts({ { { a.id, std::nullopt }, { u"draft"_qs, QString() } } });
    wait(f.model->reload());
    const PRDraftMap expected{ { { a.id, chat.id }, { u"draft"_qs, QString() } } };
    EXPECT_EQ(f.model->prDrafts(), expected);
}

} // namespace
