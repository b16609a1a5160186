/*
 * Exercises how a model restores, records and derives its view state: the remembered project, chat
 * and screen, the panel layout, unsent drafts, and messages tied to a project or chat. A test
 * usually builds a fresh fixture, seeds the project list or the preferences, calls the model and
 * reads its getters back. Preferences act as both input and output, so keys are planted before
 * restoreNavigation and checked again after refreshChat or a layout reset. The key strings written
 * here have to equal those the model uses, or a planted value would simply go unread.
 */
#include "model/CommandTestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

const QString kProjectID = u"corvel.nav.projectID"_qs;
const QString kProjectName = u"corvel.nav.projectName"_qs;
const QString kThreadID = u"corvel.nav.threadID"_qs;
const QString kDestination = u"corvel.nav.destination"_qs;

// Builds a record in memory only: nothing is registered in a store and no folder is made. With "a"
// and 10.0 the root is /srv/a and lastOpenedAt lies 10 seconds after the reference date; with
// nullopt the date stays unset, which stands for a project never opened. Each call creates a new
// id, so equal names still give different projects.
ProjectRecord record(const QString &name, std::optional<double> openedAt)
{
    ProjectRecord r;
    r.id = Uuid::create();
    r.displayName = name;
    r.canonicalRoot = u"/srv/"_qs + name;
    if (openedAt)
        r.lastOpenedAt = Date::fromReferenceSeconds(*openedAt);
    return r;
}

struct FallbackCase
{
    const char *name;
    // Order matters here, because it is the order handed to setProjects and the tie case depends
    // on it.
    QList<std::pair<QString, std::optional<double>>> projects;
    QString expected;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const FallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

// Together the cases fix the ranking. The latest date wins (30 over 20 and 10), and a dated
// project beats an undated one even when the undated name sorts first. Undated ones go by code
// point, so "Zulu" (Z is U+005A) comes before "alpha" (a is U+0061), and equal dates keep list
// order.
const FallbackCase fallbackCases[] = {
    { "latestOpened", { { u"a"_qs, 10.0 }, { u"b"_qs, 30.0 }, { u"c"_qs, 20.0 } }, u"b"_qs },
    { "openedBeforeNeverOpened", { { u"A"_qs, std::nullopt }, { u"b"_qs, 1.0 } }, u"b"_qs },
    { "codePointOrderAmongNeverOpened", { { u"alpha"_qs, std::nullopt }, { u"Zulu"_qs, std::nullopt } }, u"Zulu"_qs },
    // U+FF21 comes before U+1F600, though the emoji's first UTF-16 unit (D83D) is the smaller.
    { "codePointOrderBeyondTheBasicPlane", { { u"😀 demo"_qs, std::nullopt }, { u"Ａpp"_qs, std::nullopt } }, u"Ａpp"_qs },
    { "sameTimeKeepsListOrder", { { u"first"_qs, 5.0 }, { u"second"_qs, 5.0 } }, u"first"_qs },
};

class MostRecentProject : public ::testing::TestWithParam<FallbackCase>
{
};

TEST_P(MostRecentProject, IsTheFallbackOfARestoreWithoutARememberedProject)
{
    CommandFixture f;
    QList<ProjectRecord> projects;
    for (const auto &[name, opened] : GetParam().projects)
        projects.append(record(name, opened));
    f.model->setProjects(projects);
    f.model->restoreNavigation();
    // Stops the test here when nothing was selected, since the next line dereferences the result.
    ASSERT_TRUE(f.model->selected());
    EXPECT_EQ(f.model->selected()->displayName, GetParam().expected);
    EXPECT_FALSE(f.model->navigationRestoreIssue());
}

// GoogleTest builds each test's name from this text, so a case name has to be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Navigation, MostRecentProject, ::testing::ValuesIn(fallbackCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Navigation, ARememberedIdThatIsNoUuidFallsBackWithoutANotice)
{
    CommandFixture f;
    const ProjectRecord only = record(u"only"_qs, std::nullopt);
    f.model->setProjects({ only });
    // Text that does not parse as a UUID counts as no remembered project. A well-formed id that is
    // missing from the list is treated differently and raises a notice, as the next test shows.
    f.model->preferences().setString(kProjectID, u"not-a-uuid"_qs);
    f.model->restoreNavigation();
    EXPECT_EQ(f.model->selectedID(), only.id);
    EXPECT_FALSE(f.model->navigationRestoreIssue());
}

TEST(Navigation, ARemovedProjectRaisesANoticeAndSelectsTheMostRecentOne)
{
    CommandFixture f;
    const ProjectRecord remaining = record(u"remaining"_qs, 3.0);
    f.model->setProjects({ remaining });
    // A valid id that no listed project has. The remembered name is planted with it because the
    // notice quotes that name.
    const ProjectID gone = Uuid::create();
    f.model->preferences().setString(kProjectID, gone.text());
    f.model->preferences().setString(kProjectName, u"Docs"_qs);
    f.model->restoreNavigation();
    ASSERT_TRUE(f.model->navigationRestoreIssue());
    EXPECT_EQ(*f.model->navigationRestoreIssue(), (NavigationRestoreIssue{ gone, u"Docs"_qs }));
    EXPECT_EQ(CorvelModel::navigationRestoreIssueDetail(*f.model->navigationRestoreIssue()),
              u"\u201CDocs\u201D is no longer in Corvel — it may have been removed or its data deleted. Re-add the folder to continue there, or dismiss this notice."_qs);
    EXPECT_EQ(f.model->selectedID(), remaining.id);

    // With no remembered name there is nothing to quote, so the sentence opens with a general
    // phrase instead.
    EXPECT_TRUE(CorvelModel::navigationRestoreIssueDetail({ gone, std::nullopt }).startsWith(u"The previously open project is no longer"_qs));
    f.model->dismissNavigationRestoreIssue();
    EXPECT_FALSE(f.model->navigationRestoreIssue());
}

TEST(Navigation, AnEarlierSelectionIsKeptAndOnlyTheScreenIsRestored)
{
    CommandFixture f;
    const ProjectRecord a = record(u"a"_qs, 1.0), b = record(u"b"_qs, 2.0);
    f.model->setProjects({ a, b });
    f.model->setSelectedID(a.id);
    // Project b is both the remembered one and the more recently opened (2.0 against 1.0), so
    // neither rule may override the selection of a made before the restore.
    f.model->preferences().setString(kProjectID, b.id.text());
    f.model->preferences().setString(kDestination, u"skills"_qs);
    f.model->preferences().setStringList(u"corvel.nav.inspectorCollapsed"_qs, { u"Session"_qs });
    f.model->restoreNavigation();
    EXPECT_EQ(f.model->selectedID(), a.id);
    EXPECT_EQ(f.model->restoredDestination(), SidebarDestination::skills);
    EXPECT_EQ(f.model->restoredInspectorCollapsed(), QSet<QString>{ u"Session"_qs });

    // A second restore that meets the capitalised spelling must leave the destination at skills,
    // neither clearing it nor moving to another screen.
    f.model->preferences().setString(kDestination, u"Skills"_qs);
    f.model->restoreNavigation();
    EXPECT_EQ(f.model->restoredDestination(), SidebarDestination::skills);
}

TEST(Navigation, RestoresTheRememberedChatOnlyWhenItBelongsToTheProjectAsWritten)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    const ProjectRecord b = f.addAndLoad(u"beta"_qs);
    const ChatThread first = f.model->conversationStore()->newThread(a.id.text());
    const ChatThread second = f.model->conversationStore()->newThread(a.id.text());
    const ChatThread foreign = f.model->conversationStore()->newThread(b.id.text());
    // The newest thread is the active one at the start, so a later change to the first thread can
    // only come from a restore.
    ASSERT_EQ(f.model->conversationStore()->activeThreadID(a.id.text()), second.id);

    auto restore = [&](const QString &projectText, const Uuid &thread) {
        // The selection has to be cleared first: restoreNavigation keeps an existing one and would
        // then ignore the planted project.
        f.model->setSelectedID(std::nullopt);
        f.model->preferences().setString(kProjectID, projectText);
        f.model->preferences().setString(kThreadID, thread.text());
        f.model->restoreNavigation();
    };
    // Lower-case text still parses to a's id, so the project is selected. The chat is tied to the
    // project text exactly as stored, which now differs from a.id.text(), so the second thread
    // stays active.
    restore(a.id.text().toLower(), first.id);
    EXPECT_EQ(f.model->selectedID(), a.id);
    EXPECT_EQ(f.model->conversationStore()->activeThreadID(a.id.text()), second.id);

    // The project text matches this time, but the thread belongs to beta and must not become
    // active under alpha.
    restore(a.id.text(), foreign.id);
    EXPECT_EQ(f.model->conversationStore()->activeThreadID(a.id.text()), second.id);

    restore(a.id.text(), first.id);
    EXPECT_EQ(f.model->conversationStore()->activeThreadID(a.id.text()), first.id);
    // Refreshing writes the current state back to the preferences. The restore helper never plants
    // a project name, so the "alpha" read below was written by the model.
    f.model->refreshChat();
    EXPECT_EQ(f.model->activeChatID(), first.id);
    EXPECT_EQ(f.model->preferences().string(kThreadID), first.id.text());
    EXPECT_EQ(f.model->preferences().string(kProjectName), u"alpha"_qs);
}

TEST(Navigation, ASelectionOfNothingRemovesTheRememberedProjectAndChat)
{
    CommandFixture f;
    f.model->preferences().setString(kProjectID, Uuid::create().text());
    f.model->preferences().setString(kProjectName, u"x"_qs);
    f.model->preferences().setString(kThreadID, Uuid::create().text());
    // Nothing is selected in this fixture, so the refresh has to drop the planted keys. Checking
    // with contains tells a removed key from one that holds an empty text.
    f.model->refreshChat();
    EXPECT_FALSE(f.model->preferences().contains(kProjectID));
    EXPECT_FALSE(f.model->preferences().contains(kProjectName));
    EXPECT_FALSE(f.model->preferences().contains(kThreadID));
}

TEST(Navigation, TaskCommandsWaitForAConsumerThatHandlesThem)
{
    CommandFixture f;
    // This command leaves neither a waiting command nor a request for a screen, unlike the
    // terminal toggle below.
    f.model->requestTaskCommand(WorkspaceCommandID::newChat);
    EXPECT_FALSE(f.model->pendingTaskCommand());
    EXPECT_FALSE(f.model->pendingDestinationRequest());

    // The toggle asks for the projects screen and then waits there until a consumer takes it.
    f.model->requestTaskCommand(WorkspaceCommandID::toggleTerminal);
    EXPECT_EQ(f.model->pendingDestinationRequest(), SidebarDestination::projects);
    // A consumer names the commands it handles. The toggle is not among these two, so the call
    // returns nothing and the command keeps waiting.
    EXPECT_FALSE(f.model->takeTaskCommand({ WorkspaceCommandID::sendMessage, WorkspaceCommandID::focusComposer }));
    EXPECT_EQ(f.model->pendingTaskCommand(), WorkspaceCommandID::toggleTerminal);
    // A matching take returns the command and clears it, so it is carried out only once.
    EXPECT_EQ(f.model->takeTaskCommand({ WorkspaceCommandID::toggleTerminal }), WorkspaceCommandID::toggleTerminal);
    EXPECT_FALSE(f.model->pendingTaskCommand());
}

TEST(Navigation, ResettingTheLayoutWritesEveryKeyWithoutWakingObserversOfUnchangedPanels)
{
    CommandFixture f;
    const ProjectID p = Uuid::create();
    f.model->recordTerminalExpanded(true, p);
    EXPECT_TRUE(f.model->terminalExpanded(p));
    // With the key gone, the stored true checked below can only come from the reset, which has to
    // write it even though the panel's visibility does not change.
    f.model->preferences().remove(u"corvel.nav.sidebarVisible"_qs);
    int sidebarSignals = 0;
    QObject::connect(f.model.get(), &CorvelModel::sidebarVisibleChanged, [&] { ++sidebarSignals; });
    f.model->resetWorkspaceLayout();
    EXPECT_EQ(sidebarSignals, 0);
    EXPECT_EQ(f.model->preferences().storedBool(u"corvel.nav.sidebarVisible"_qs), true);
    const auto collapsed = f.model->preferences().stringList(u"corvel.nav.inspectorCollapsed"_qs);
    ASSERT_TRUE(collapsed);
    // Compared as sets, because the order of the stored list carries no meaning.
    EXPECT_EQ(QSet<QString>(collapsed->cbegin(), collapsed->cend()), CorvelModel::defaultInspectorCollapsed);
    EXPECT_FALSE(f.model->terminalExpanded(p));

    // The reset left the sidebar visible, so one toggle hides it, signals once and stores false.
    f.model->toggleSidebarVisible();
    EXPECT_EQ(sidebarSignals, 1);
    EXPECT_EQ(f.model->preferences().storedBool(u"corvel.nav.sidebarVisible"_qs), false);
}

TEST(Navigation, ATerminalDictionaryWithAForeignValueReadsAsEmptyAndIsReplaced)
{
    CommandFixture f;
    const ProjectID p = Uuid::create(), q = Uuid::create();
    // The text "yes" is not a boolean, and one such value spoils the whole dictionary: p reads as
    // collapsed although its own entry is true.
    f.model->preferences().setValue(u"corvel.nav.terminalExpanded"_qs,
                                    Json{ { p.stdText(), true }, { "other", "yes" } });
    EXPECT_FALSE(f.model->terminalExpanded(p));
    // The new dictionary starts from that empty reading, so only q is left. Both p and "other" are
    // dropped rather than merged.
    f.model->recordTerminalExpanded(true, q);
    EXPECT_EQ(f.model->preferences().value(u"corvel.nav.terminalExpanded"_qs), Json({ { q.stdText(), true } }));
}

TEST(Navigation, AnUnsentDraftComesBackWithoutOverwritingNewInput)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    const ChatThread chat = f.model->conversationStore()->newThread(a.id.text());
    const QList<QUrl> files{ QUrl::fromLocalFile(u"/srv/a.txt"_qs) };

    const qint64 revision = f.model->composerDraftRevision();
    f.model->restoreUnsentDraft(u"unsent"_qs, files, chat.id);
    EXPECT_EQ(f.model->conversationStore()->draft(chat.id), u"unsent"_qs);
    // Views re-read the draft when its revision moves.
    EXPECT_GT(f.model->composerDraftRevision(), revision);
    EXPECT_EQ(f.model->composerAttachmentsByTask().value(chat.id.text()), files);

    // Text and attachments are judged separately. The chat has newer text, so "older" is
    // discarded, but its attachments were cleared, so the files come back.
    f.model->conversationStore()->setDraft(chat.id, u"typed since"_qs);
    f.model->setComposerAttachmentsByTask({});
    f.model->restoreUnsentDraft(u"older"_qs, files, chat.id);
    EXPECT_EQ(f.model->conversationStore()->draft(chat.id), u"typed since"_qs);
    EXPECT_EQ(f.model->composerAttachmentsByTask().value(chat.id.text()), files);

    // No chat has this id, so nothing may be added and the map keeps its single entry for the real
    // chat.
    f.model->restoreUnsentDraft(u"lost"_qs, files, Uuid::create());
    EXPECT_EQ(f.model->composerAttachmentsByTask().size(), 1);
}

TEST(Navigation, AnUnsentDraftThatCannotBeSavedStillComesBackIntoTheComposer)
{
    CommandFixture f;
    const ProjectRecord a = f.addAndLoad(u"alpha"_qs);
    const ChatThread chat = f.model->conversationStore()->newThread(a.id.text());
    // Writes queued by creating the chat have to land while the folder still exists, so that the
    // failure seen below belongs to the draft.
    f.model->conversationStore()->waitForWriteQueue();

    // The data folder is gone (a drive unmounted, the folder moved): no save
    // can land, but the words stay in memory for the retry to write.
    const QString folder = f.dir.path();
    const QString away = folder + u".away"_qs;
    ASSERT_TRUE(QDir().rename(folder, away));
    const qint64 revision = f.model->composerDraftRevision();
    f.model->restoreUnsentDraft(u"unsent"_qs, {}, chat.id);
    // Taken while the folder is away but asserted only once it is back, so a failing check cannot
    // end the test with the folder still moved.
    const std::optional<QString> error = f.model->persistenceError();
    ASSERT_TRUE(QDir().rename(away, folder));

    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(u"Composer draft save failed: "_qs)) << error->toStdString();
    EXPECT_EQ(f.model->conversationStore()->draft(chat.id), u"unsent"_qs);
    // Left unannounced, the composer would show nothing and the next
    // keystroke would replace the words it never showed.
    EXPECT_GT(f.model->composerDraftRevision(), revision);
}

TEST(DerivedViews, DraftsAndWorktreeMessagesBelongToTheCurrentProjectAndChat)
{
    CommandFixture f;
    const ProjectID p = Uuid::create();
    const Uuid chat = Uuid::create();
    f.model->setSelectedID(p);
    f.model->setPrTitleDraft(u"Title"_qs);
    // Drafts are kept under a pair of project and chat, with nullopt for no chat. Title and body
    // share one entry, so writing the body next must leave the title as it is.
    EXPECT_EQ(f.model->prDrafts().value({ p, std::nullopt }), (PRDraft{ u"Title"_qs, QString() }));
    f.model->setPrBodyDraft(u"Body"_qs);
    EXPECT_EQ(f.model->prTitleDraft(), u"Title"_qs);
    f.model->setWorktreeError(u"broke"_qs);

    // The current key changes from project without chat to project with this chat. Nothing was
    // written there, so the title reads empty and no error shows, while the old entries stay
    // stored.
    f.model->recordActiveChat(chat);
    EXPECT_EQ(f.model->prTitleDraft(), QString());
    EXPECT_FALSE(f.model->worktreeError());

    f.model->recordActiveChat(std::nullopt);
    EXPECT_EQ(f.model->worktreeError(), u"broke"_qs);
    // Clearing an error removes its entry instead of keeping an empty one, which is why the whole
    // map ends up empty.
    f.model->setWorktreeError(std::nullopt);
    EXPECT_FALSE(f.model->worktreeError());
    EXPECT_TRUE(f.model->worktreeErrors().isEmpty());
}

TEST(DerivedViews, SelectedIsTheFirstRecordWithTheIdAndACheckpointNoticeKeepsItsProject)
{
    CommandFixture f;
    ProjectRecord a = record(u"a"_qs, std::nullopt);
    // The copy shares a's id, so the list holds two records with one id and the lookup has to
    // settle on the first.
    ProjectRecord twin = a;
    twin.displayName = u"twin"_qs;
    f.model->setProjects({ a, twin });
    f.model->setSelectedID(a.id);
    EXPECT_EQ(f.model->selected()->displayName, u"a"_qs);
    // An id that no record has is accepted as the selection, yet selected() is then empty. Code
    // that reads the record has to check for that.
    f.model->setSelectedID(Uuid::create());
    EXPECT_FALSE(f.model->selected());

    f.model->setSelectedID(std::nullopt);
    // A notice remembers the project selected when it is set. Here there is none, so it has no
    // owner and is not offered for the selection.
    f.model->setCheckpointNotice(u"saved"_qs);
    EXPECT_FALSE(f.model->checkpointNoticeProjectID());
    EXPECT_FALSE(f.model->checkpointNoticeForSelection()) << "a receipt of no project shows with nothing selected";
    f.model->setSelectedID(a.id);
    f.model->setCheckpointNotice(u"saved again"_qs);
    EXPECT_EQ(f.model->checkpointNoticeProjectID(), a.id);
    EXPECT_EQ(f.model->checkpointNoticeForSelection(), u"saved again"_qs);
    // The notice still belongs to a, so it is hidden as soon as another id is selected.
    f.model->setSelectedID(Uuid::create());
    EXPECT_FALSE(f.model->checkpointNoticeForSelection());
}

TEST(DerivedViews, AWrittenDiffBelongsToTheFileSelectedWhenItWasWritten)
{
    CommandFixture f;
    // The diff is stored with the path selected at that moment. With no file selected both sides
    // are nullopt, which counts as a match.
    f.model->setDiffText(u"no file"_qs);
    EXPECT_EQ(f.model->loadedDiff(), (LoadedDiff{ std::nullopt, u"no file"_qs }));
    EXPECT_TRUE(f.model->diffTextMatchesSelection());

    f.model->setSelectedFilePath(u"a.txt"_qs);
    EXPECT_FALSE(f.model->diffTextMatchesSelection()) << "a diff of no file is not a.txt's";
    f.model->setDiffText(u"a's diff"_qs);
    EXPECT_EQ(f.model->loadedDiff(), (LoadedDiff{ u"a.txt"_qs, u"a's diff"_qs }));
    EXPECT_EQ(f.model->diffText(), u"a's diff"_qs);
    EXPECT_TRUE(f.model->diffTextMatchesSelection());

    f.model->setSelectedFilePath(u"b.txt"_qs);
    EXPECT_FALSE(f.model->diffTextMatchesSelection());
    // Selecting no file does not match either, because the stored diff still carries a.txt.
    f.model->setSelectedFilePath(std::nullopt);
    EXPECT_FALSE(f.model->diffTextMatchesSelection());
}

TEST(DerivedViews, TheAutomaticCheckpointFlagStartsTrueOverAStringAndWritesABoolean)
{
    auto prefs = std::make_unique<PreferenceStore>(QString());
    // The string has to be in the store before the model is built, so a prepared store is handed
    // to ModelFixture. Being no boolean, "no" is ignored and the flag starts as true.
    prefs->setString(u"corvel.autoCheckpoint"_qs, u"no"_qs);
    ModelFixture f(std::move(prefs));
    EXPECT_TRUE(f.model->autoCheckpointEnabled());
    int signals = 0;
    QObject::connect(f.model.get(), &CorvelModel::autoCheckpointEnabledChanged, [&] { ++signals; });
    // The value is already true, so no signal is sent, but the write still happens and replaces
    // the string with a real boolean.
    f.model->setAutoCheckpointEnabled(true);
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(f.prefs->storedBool(u"corvel.autoCheckpoint"_qs), true);
}

TEST(DerivedViews, FailedAndInterruptedWorkNeedTheUserAndCancelledWorkIsOnlyReported)
{
    CommandFixture f;
    auto item = [](AttentionItem::Kind kind) {
        AttentionItem i;
        i.id = Uuid::create();
        i.kind = kind;
        i.projectID = Uuid::create();
        return i;
    };
    using K = AttentionItem::Kind;
    // The kinds alternate on purpose. Each item must land in one list only, and because QList
    // comparison respects order, the checks also show that both lists keep the order of the
    // ledger.
    f.model->setAttentionLedger({ item(K::FailedWork), item(K::CancelledWork), item(K::InterruptedWork), item(K::CompletedWork) });
    QList<K> needs, recent;
    for (const AttentionItem &i : f.model->needsAttentionItems())
        needs.append(i.kind);
    for (const AttentionItem &i : f.model->recentActivityItems())
        recent.append(i.kind);
    EXPECT_EQ(needs, (QList<K>{ K::FailedWork, K::InterruptedWork }));
    EXPECT_EQ(recent, (QList<K>{ K::CancelledWork, K::CompletedWork }));
}

} // namespace
