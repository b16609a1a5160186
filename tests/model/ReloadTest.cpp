#include "CommandTestSupport.h"

#include "core/process/BlockingPool.h"
#include "core/skills/SkillStore.h"
#include "core/util/Text.h"
#include "model/projects/ProjectHealthErrors.h"
#include "support/FileInTheWay.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <sys/resource.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using JournalError = ProjectRemovalJournal::JournalError;

const QString loadText = u"Project data could not finish loading. Check disk space and data-folder access, then retry recovery."_qs;

// A team board file that no longer reads: the reload fails at its store.
void breakTeamBoard(CommandFixture &f)
{
    writeFile(f.data->file(TeamTaskStore::fileName), "{broken");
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
    EXPECT_FALSE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projects().size(), 1);

    breakTeamBoard(f);
    auto third = f.model->reload();
    auto fourth = f.model->reload();
    EXPECT_TRUE(failureOf(std::move(third)));
    EXPECT_TRUE(failureOf(std::move(fourth)));
    EXPECT_EQ(f.model->projectRemovalRecoveryError(), loadText);
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 1);
}

// What the stores hold reaches the model's lists: the team board, the
// routines, the skill library and the attention ledger; and the selected
// project's branch, which the header shows after a launch.
TEST(Reload, FillsTheListsFromTheStores)
{
    CommandFixture f;
    initRepository(f.data->file(u"projects/alpha"_qs));
    const ProjectRecord project = f.addFolderProject(u"alpha"_qs);
    await(f.model->teamTaskStore()->createTask(project.id, u"Ship it"_qs, {}));
    await(f.model->routineStore()->createRoutine(u"Nightly"_qs, project.id, u"check"_qs, u"daily"_qs, false, std::nullopt,
                                                 std::nullopt, std::nullopt));
    const QString skill = f.data->file(u"skill-src"_qs);
    writeFile(skill + u"/SKILL.md"_qs, "---\nname: pdf\ndescription: reads pdfs\n---\nbody\n");
    f.model->skillStore().importSkill(skill);
    EXPECT_TRUE(f.model->skillRevisions().isEmpty());
    f.model->setSelectedID(project.id);

    wait(f.model->reload());
    ASSERT_EQ(f.model->teamTasks().size(), 1);
    EXPECT_EQ(f.model->teamTasks().first().title, u"Ship it"_qs);
    ASSERT_EQ(f.model->routines().size(), 1);
    EXPECT_EQ(f.model->routines().first().name, u"Nightly"_qs);
    ASSERT_EQ(f.model->skillRevisions().size(), 1);
    EXPECT_EQ(f.model->skillRevisions().first().name, u"pdf"_qs);
    EXPECT_EQ(f.model->selectedBranch(), u"main"_qs);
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
    breakTeamBoard(f);
    EXPECT_TRUE(failureOf(f.model->reload()));
    EXPECT_TRUE(f.model->projectRemovalRecoveryPending());
    EXPECT_EQ(f.model->projectRemovalRecoveryError(), loadText);
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 1);

    QFile::remove(f.data->file(TeamTaskStore::fileName));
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

    breakTeamBoard(f);
    auto failing = f.model->reload();
    f.model->markPRRemovalRecoveryPending(u"second mark"_qs);
    EXPECT_TRUE(failureOf(std::move(failing)));
    EXPECT_EQ(f.model->projectRemovalRecoveryError(), u"second mark"_qs);
    EXPECT_EQ(f.model->projectRemovalRecoveryGeneration(), 2);
}

// While the projects could not be read, nothing is selected and the
// composer keeps what is written, attached and staged for no chat. The
// reload that reads them restores the project the user left: that is where
// it all goes, and none of it may wait unseen for whichever project the user
// opens next.
TEST(Reload, WhatWasComposedWhileNothingLoadedMovesIntoTheRestoredChat)
{
    CommandFixture f;
    const ProjectRecord left = f.addFolderProject(u"alpha"_qs);
    const ProjectRecord other = f.addFolderProject(u"beta"_qs);
    const ChatThread chat = f.model->conversationStore()->newThread(left.id.text());
    f.model->preferences().setString(u"corvel.nav.projectID"_qs, left.id.text());
    f.model->preferences().setString(u"corvel.nav.threadID"_qs, chat.id.text());

    breakTeamBoard(f);
    EXPECT_TRUE(failureOf(f.model->reload()));
    ASSERT_FALSE(f.model->selectedID());
    const QUrl file = QUrl::fromLocalFile(f.data->file(u"notes.txt"_qs));
    f.model->setComposerDraft(u"look at this"_qs);
    f.model->addComposerAttachments({ file });
    f.model->setStagedSecretNames({ u"TOKEN"_qs });

    QFile::remove(f.data->file(TeamTaskStore::fileName));
    wait(f.model->reload());
    ASSERT_EQ(f.model->selectedID(), left.id);
    ASSERT_EQ(f.model->activeChatID(), chat.id);
    EXPECT_EQ(f.model->composerDraft(), u"look at this"_qs);
    EXPECT_EQ(f.model->composerAttachments(), UrlList{ file });
    EXPECT_EQ(f.model->stagedSecretNames(), QStringList{ u"TOKEN"_qs });
    EXPECT_TRUE(f.model->ephemeralComposerDraft().isEmpty());

    wait(f.model->select(other.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(f.model->composerDraft().isEmpty());
    EXPECT_TRUE(f.model->composerAttachments().isEmpty());
    EXPECT_TRUE(f.model->stagedSecretNames().isEmpty()) << "a secret staged for one project never reaches another";
}

TEST(Reload, ReadsThePlanHandoffOnceAndIgnoresADamagedOne)
{
    CommandFixture f;
    const QString path = f.data->file(u"approved-plan-handoff.json"_qs);
    writeFile(path, "{broken");
    wait(f.model->reload());
    EXPECT_FALSE(f.model->approvedPlanHandoff());

    const Uuid objective = Uuid::create();
    writeFile(path, QByteArray::fromStdString(json::encode(Json{ { "id", Uuid::create() }, { "projectKey", "P" },
                                                                 { "threadID", Uuid::create() }, { "objectiveID", objective },
                                                                 { "title", "t" }, { "stage", "readyToRetry" },
                                                                 { "createdAt", 0.0 } })));
    wait(f.model->reload());
    EXPECT_FALSE(f.model->approvedPlanHandoff()); // read once per launch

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

// A project whose inbox holds one item, saved.
struct InboxFixture : CommandFixture
{
    ProjectRecord project;

    explicit InboxFixture(const QString &first)
    {
        model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
        project = addFolderProject(u"alpha"_qs);
        wait(model->reload());
        model->emitAttention(AttentionItem::Kind::BlockedWork, project.id, std::nullopt, first, false);
    }
};

// The inbox in memory is newer than its file while the file cannot be
// written; a reload then, such as the retry after the disk was freed, must
// not put the older file in its place.
TEST(Reload, KeepsAttentionItemsWhoseSaveFailed)
{
    InboxFixture f(u"saved"_qs);
    const ProjectRecord &project = f.project;
    {
        // The write fails; the older file stays.
        const FileInTheWay blocked(f.data->file(u"attention.json"_qs));
        f.model->emitAttention(AttentionItem::Kind::FailedWork, project.id, std::nullopt, u"not saved"_qs, false);
        ASSERT_TRUE(f.model->persistenceError());
    }

    wait(f.model->reload());
    ASSERT_EQ(f.model->attentionLedger().size(), 2);
    EXPECT_EQ(f.model->attentionLedger().last().title, u"not saved"_qs);
    const Json onDisk = Json::parse(readFile(f.data->file(u"attention.json"_qs)).toStdString());
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk[1]["title"], "not saved");
    EXPECT_FALSE(f.model->persistenceError());
}

// Runs `run` while every descriptor below a lowered limit is taken, so that
// any file it opens fails to open (EMFILE).
template<typename F>
void withNoDescriptorFree(F run)
{
    // Work the model started in the background (the first reload's sweep of
    // the temporary folder) holds descriptors of its own: were one closed
    // during the run, the run could open a file after all.
    ASSERT_TRUE(waitForBlockingJobs(std::chrono::seconds(30)));
    // The sanitizers check a virtual call by reading the object's table
    // through a pipe; with no descriptor free that read fails, and a sound
    // object is reported broken. A call checked once is not read again, so
    // the text helpers the run may reach are called here first, while
    // descriptors are still free.
    text::upper(u"a"_qs);
    text::lower(u"A"_qs);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 2;
    for (const QString &name : QDir(u"/proc/self/fd"_qs).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        highest = std::max(highest, name.toInt());
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> held;
    for (int fd; (fd = ::dup(0)) >= 0;)
        held.push_back(fd);
    run();
    for (const int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// A ledger file that could not be read for a moment (no descriptor free, an
// I/O error) still holds the inbox: the next item is saved beside its items,
// not over them.
TEST(Reload, AnAttentionLedgerThatCouldNotBeReadIsNotSavedOver)
{
    InboxFixture f(u"kept"_qs);
    const ProjectRecord &project = f.project;

    withNoDescriptorFree([&] { f.model->loadAttentionLedger(); });

    f.model->emitAttention(AttentionItem::Kind::FailedWork, project.id, std::nullopt, u"new"_qs, false);
    const Json onDisk = Json::parse(readFile(f.data->file(u"attention.json"_qs)).toStdString());
    ASSERT_EQ(onDisk.size(), 2u) << onDisk.dump();
    EXPECT_EQ(onDisk[0]["title"], "kept");
    EXPECT_EQ(onDisk[1]["title"], "new");
    ASSERT_EQ(f.model->attentionLedger().size(), 2);
    EXPECT_FALSE(f.model->persistenceError());
}

// An item added while the ledger file could not be read, whose save failed
// for that reason, is still there once a reload finds the file readable
// again: it joins the file's items instead of being read over.
TEST(Reload, AnItemAddedWhileTheLedgerCouldNotBeReadSurvivesTheReloadThatReadsIt)
{
    InboxFixture f(u"kept"_qs);
    const ProjectRecord &project = f.project;
    withNoDescriptorFree([&] {
        f.model->loadAttentionLedger();
        f.model->emitAttention(AttentionItem::Kind::FailedWork, project.id, std::nullopt, u"new"_qs, false);
    });
    ASSERT_TRUE(f.model->persistenceError()) << "the save could not read the file first";

    wait(f.model->reload());
    ASSERT_EQ(f.model->attentionLedger().size(), 2);
    EXPECT_EQ(f.model->attentionLedger().last().title, u"new"_qs);
    const Json onDisk = Json::parse(readFile(f.data->file(u"attention.json"_qs)).toStdString());
    ASSERT_EQ(onDisk.size(), 2u) << onDisk.dump();
    EXPECT_EQ(onDisk[0]["title"], "kept");
    EXPECT_EQ(onDisk[1]["title"], "new");
    EXPECT_FALSE(f.model->persistenceError());
}

} // namespace

// The mark a running turn leaves for the next launch may come from another
// version of Corvel, which fills its fields in its own way: whatever they
// hold, the launch still reloads and says that the turn was cut off.
TEST(Reload, ATurnMarkWithFieldsOfAnotherKindStillTellsOfTheCutTurn)
{
    const QString project = Uuid::create().text();
    for (const char *label : { "null", "7", "{\"text\":\"tell me\"}" }) {
        SCOPED_TRACE(label);
        TempDir dir;
        ManualClock clock;
        const auto thread = ConversationStore::open(dir.path(), { &clock, std::nullopt, false })->newThread(project);
        PreferenceStore prefs{ QString() };
        prefs.setValue(u"corvel.liveTurnInFlight"_qs,
                       json::parse(QStringLiteral(R"({"project":"%1","thread":"%2","label":%3,"since":[1]})")
                                           .arg(project, thread.id.text(), QString::fromUtf8(label))
                                           .toUtf8()));

        CorvelModel model(ModelFixture::storesIn(dir.path(), clock, ModelFixture::HistoryWrites::OnCaller),
                          ModelFixture::inMemoryEnvironment(&prefs, clock));
        model.setStoreDirectory(dir.path());
        EXPECT_FALSE(failureOf(model.reload()));
        const auto stored = model.conversationStore()->thread(thread.id);
        ASSERT_TRUE(stored);
        ASSERT_FALSE(stored->messages.isEmpty());
        EXPECT_EQ(stored->messages.last().text.toString(), CorvelModel::cutByStopText);
        ASSERT_EQ(model.attentionLedger().size(), 1);
        EXPECT_TRUE(model.attentionLedger().first().title.startsWith(u"Turn interrupted (Corvel stopped): "_qs));
        EXPECT_FALSE(prefs.contains(u"corvel.liveTurnInFlight"_qs));
    }

    // A mark whose chat is not named in text places no turn, and is let go.
    TempDir dir;
    ManualClock clock;
    PreferenceStore prefs{ QString() };
    prefs.setValue(u"corvel.liveTurnInFlight"_qs, json::parse(std::string_view(R"({"project":1,"thread":{"id":2}})")));
    CorvelModel model(ModelFixture::storesIn(dir.path(), clock, ModelFixture::HistoryWrites::OnCaller),
                      ModelFixture::inMemoryEnvironment(&prefs, clock));
    model.setStoreDirectory(dir.path());
    EXPECT_FALSE(failureOf(model.reload()));
    EXPECT_TRUE(model.attentionLedger().isEmpty());
    EXPECT_FALSE(prefs.contains(u"corvel.liveTurnInFlight"_qs));
}

// A launch with many projects lists the chat history a few times in all,
// never once for each project.
TEST(ReloadWithManyProjects, ListsTheHistoryAFewTimesWhateverTheNumberOfProjects)
{
    CommandFixture f;
    ConversationStore &store = *f.model->conversationStore();
    QList<ProjectID> ids;
    for (int i = 0; i < 40; ++i) {
        const ProjectRecord project = f.addFolderProject(u"p%1"_qs.arg(i));
        ids.append(project.id);
        store.newThread(project.id.text());
    }
    // The first chat of a project owns the pull-request draft the project
    // had before it had chats; the reload hands it over.
    const PRDraftKey projectKey{ ids[3], std::nullopt };
    f.model->setPrDrafts(PRDraftMap{ { projectKey, PRDraft{ u"draft"_qs, QString() } } });

    const int before = store.threadListings();
    wait(f.model->reload());
    EXPECT_LE(store.threadListings() - before, 6);
    EXPECT_EQ(f.model->projects().size(), 40);
    EXPECT_EQ(f.model->sidebarThreads().size(), 40);
    EXPECT_FALSE(f.model->prDrafts().contains(projectKey));
    EXPECT_TRUE(f.model->prDrafts().contains(PRDraftKey{ ids[3], store.threads(ids[3].text()).first().id }));
}
