/*
 * Drives the classic window model as its view would and checks what the user ends up with: the
 * destination, the highlighted sidebar row, the error sentence and what the command model has
 * recorded. The fixture swaps the file manager, clipboard, clock and dialogs for fields that a
 * test can set or read. Calls whose names end in Task are awaited with wait(). The plain calls may
 * leave work running, so their later effects are read only after settle() or spinEventsUntil() has
 * run the event loop.
 */
#include "classic/ClassicTestSupport.h"
#include "model/CommandTestSupport.h"
#include "support/GitCommandHold.h"

#include "classic/ClassicText.h"
#include "classic/ClassicWindowModel.h"
#include "model/AppNotifications.h"
#include "model/projects/ProjectDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Answers the project dialogs from fields of the test, so that no dialog opens and no user is
// needed.
class ClassicScriptedDialogs : public ProjectDialogs
{
public:
    QCoro::Task<bool> confirmRemoval(QString message, QString) override
    {
        // Recorded before the answer is given, so a declined question is on the list too.
        questions.push_back(message);
        co_return confirm;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString, std::optional<QString>) override
    {
        // No folder, as if the choice had been cancelled.
        co_return std::nullopt;
    }
    bool confirm = true;
    std::vector<QString> questions;
};

// A command model with a window model attached to it. Tests change either side and check the
// other.
struct ClassicWindowFixture : CommandFixture
{
    // The lambda uses members that are not built yet when it is made. That holds because it only
    // stores this pointer here and reads the members when a reveal is asked for.
    ClassicWindowFixture()
        : ClassicWindowFixture([this](const QString &path, bool) {
            revealed.push_back(path);
            return revealAnswer;
        })
    {
    }

    // Takes the reveal from outside so a test can use the desktop's own. The clock lambda reads
    // the field at each call, so a test that assigns now changes the window's time from then on.
    explicit ClassicWindowFixture(std::function<bool(const QString &path, bool openParentWhenMissing)> reveal)
        : window({ std::move(reveal), [this](const QString &text) { copied.push_back(text); }, [this] { return now; } })
    {
        model->setProjectDialogs(dialogs);
        window.setModelObject(model.get());
    }

    // Lets the window's change handlers see what the model did.
    static void settle()
    {
        // One handler may post the event that the next one needs, hence several passes. The number
        // is fixed, so this suits only queued notifications; work that waits for git or a save
        // needs spinEventsUntil.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Leaves p selected and dispatches several commands on the way, so a test that counts commands
    // must take its starting number afterwards.
    ChatThread chatIn(const ProjectRecord &p, const QString &title)
    {
        // Chats list newest first: each one gets a moment of its own.
        clock.advance(std::chrono::seconds(1));
        // newChat is given no project; it goes by the selection, so the select has to finish
        // first.
        wait(model->select(p.id, CommandOrigin::Sidebar, Uuid::create()));
        ChatThread chat = wait(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
        wait(model->renameChat(chat.id, title, CommandOrigin::Sidebar, Uuid::create()));
        // The copy was taken before the rename, so its title is brought up to date by hand.
        chat.title = title;
        return chat;
    }

    // Work still running could call the lambdas above, which write to members declared after the
    // window and therefore destroyed before it. Waiting here ends that work while everything still
    // exists.
    ~ClassicWindowFixture() { letClassicWorkEnd(window); }

    std::shared_ptr<ClassicScriptedDialogs> dialogs = std::make_shared<ClassicScriptedDialogs>();
    ClassicWindowModel window;
    std::vector<QString> revealed;
    std::vector<QString> copied;
    bool revealAnswer = true;
    // A fixed morning time, so texts that depend on the hour do not change with the time of the
    // test run.
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(9, 30));
};

} // namespace

// --- Activation -----------------------------------------------------------------

TEST(ClassicWindowActivation, DestinationsChangeNothingInTheModelAndProjectsSelect)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    // Counted after the project is loaded, so that the setup's own commands stay out of the
    // comparison.
    const qsizetype before = f.dispatchedCount();

    f.window.activate(u"destination/home"_qs);
    EXPECT_EQ(f.window.destinationName(), u"home"_qs);
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"destination/home"_qs);
    EXPECT_EQ(f.dispatchedCount(), before);

    // Selecting a project costs exactly one command, while the destination change above cost none.
    wait(f.window.activateTask(ClassicSelection::project(p.id), CommandOrigin::Sidebar));
    EXPECT_EQ(f.window.destinationName(), u"projects"_qs);
    EXPECT_EQ(f.model->selectedID(), p.id);
    EXPECT_EQ(f.dispatchedCount(), before + 1);
    // The destination change is remembered through the model.
    EXPECT_EQ(f.prefs->string(u"corvel.nav.destination"_qs), u"projects"_qs);
}

TEST(ClassicWindowActivation, AFailedChatRollsBackToWhereItWas)
{
    // The random id belongs to no chat, so the opening must fail. Starting from the team board
    // makes the rollback visible, because a row that opens normally ends on projects.
    ClassicWindowFixture f;
    f.window.activate(u"destination/team"_qs);
    wait(f.window.activateTask(ClassicSelection::thread(Uuid::create()), CommandOrigin::Sidebar));
    EXPECT_EQ(f.window.destinationName(), u"team"_qs);
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"destination/team"_qs);
    EXPECT_TRUE(f.window.errorText().startsWith(u"Could not open chat: "_qs)) << f.window.errorText().toStdString();
}

TEST(ClassicWindowActivation, AFailureKeepsAChoiceMadeWhileItWasPending)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addRepositoryProject(u"alpha"_qs);
    f.window.activate(u"destination/home"_qs);
    // While the select is on its way (git, reading the branch last, is held)
    // the user picks the team board, then the select fails: the team board's
    // file no longer reads.
    writeFile(f.data->file(TeamTaskStore::fileName), "{broken");
    // Has to be in place before the select starts, or the git command could run through before it
    // is caught.
    GitCommandHold hold(p.canonicalRoot, { u"branch"_qs, u"--show-current"_qs });
    auto activating = f.window.activateTask(ClassicSelection::project(p.id), CommandOrigin::Sidebar);
    // Only once git is held is the select known to be under way, which makes the next choice fall
    // in the middle of it.
    ASSERT_TRUE(hold.waitUntilHeld());
    f.window.activate(u"destination/team"_qs);
    // Comes before the wait, since the select cannot finish while git is held.
    hold.release();
    wait(std::move(activating));
    // A plain rollback would return to home, where the select began. The later choice of team
    // stays, and the failure is still reported.
    EXPECT_EQ(f.window.destinationName(), u"team"_qs);
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"destination/team"_qs);
    EXPECT_TRUE(f.window.errorText().startsWith(u"Could not open project: "_qs));
}

// --- Navigation mailboxes and restore ----------------------------------------------

TEST(ClassicWindowNavigation, RoutesOpenTheirItemOrElseTheirProject)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    const ProjectRecord q = f.addAndLoad(u"beta"_qs);
    // The item belongs to alpha while the route below names beta, so ending on alpha shows that
    // the item's own project goes before the route's.
    const AttentionItem item{ Uuid::create(), AttentionItem::Kind::FailedWork, p.id, {}, {}, u"broke"_qs };
    f.model->setAttentionLedger({ item });

    f.model->setPendingNotificationRoute(NotificationRouteRequest{ item.id, q.id });
    ClassicWindowFixture::settle();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->selectedID() == p.id; }));
    // The request is cleared once taken, so later changes in the model do not open it again.
    EXPECT_FALSE(f.model->pendingNotificationRoute());
    EXPECT_EQ(f.model->lastAttentionCursor(), item.id);
    // The highlight is waited for separately, because the model's selection can change before the
    // window's opening has finished.
    ASSERT_TRUE(spinEventsUntil([&] { return f.window.sidebarSelectionKey() == u"project/"_qs + p.id.text(); }))
            << f.window.sidebarSelectionKey().toStdString() << " " << f.window.errorText().toStdString();

    // An item that is gone: the project alone, with origin sidebar.
    f.model->setPendingNotificationRoute(NotificationRouteRequest{ Uuid::create(), q.id });
    // The random id matches nothing in the ledger, which leaves the project named by the route,
    // beta.
    ClassicWindowFixture::settle();
    ASSERT_TRUE(spinEventsUntil([&] { return f.window.sidebarSelectionKey() == u"project/"_qs + q.id.text(); }));
    EXPECT_EQ(f.model->selectedID(), q.id);
}

TEST(ClassicWindowNavigation, TheWalkthroughShowsUntilItIsDone)
{
    // The flag is read at each appearance, so the same window can go from hidden to shown.
    ClassicWindowFixture f;
    f.model->setHasOnboarded(true);
    f.window.handleAppear();
    EXPECT_FALSE(f.window.showingOnboarding());
    f.model->setHasOnboarded(false);
    f.window.handleAppear();
    EXPECT_TRUE(f.window.showingOnboarding());
}

TEST(ClassicWindowNavigation, DestinationRequestsAreTakenOnce)
{
    ClassicWindowFixture f;
    f.model->setPendingDestinationRequest(SidebarDestination::mcp);
    ClassicWindowFixture::settle();
    EXPECT_EQ(f.window.destinationName(), u"mcp"_qs);
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"destination/mcp"_qs);
    // Taking the request empties it; a leftover one would pull the user back to that destination.
    EXPECT_FALSE(f.model->pendingDestinationRequest());
}

TEST(ClassicWindowNavigation, RestoreRunsOncePerWindow)
{
    // Without a restored destination the window follows the model's selection: a chat if there is
    // one, otherwise the project. The last field is only the start of the key, since the ids are
    // random.
    struct Case
    {
        std::optional<SidebarDestination> restored;
        bool withChat;
        const char *destination;
        const char *selectionKind;
    };
    const Case cases[] = {
        { SidebarDestination::home, true, "home", "destination/home" },
        { std::nullopt, true, "projects", "thread/" },
        { std::nullopt, false, "projects", "project/" },
    };
    for (const Case &c : cases) {
        ClassicWindowFixture f;
        const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
        // Both branches leave the project selected; only this one leaves a chat selected as well.
        if (c.withChat)
            f.chatIn(p, u"talk"_qs);
        else
            wait(f.model->select(p.id, CommandOrigin::Sidebar, Uuid::create()));
        f.model->setRestoredDestination(c.restored);
        f.model->setRestoredInspectorCollapsed(QSet<QString>{ u"Session"_qs });
        f.window.applyRestoredNavigation();
        EXPECT_EQ(f.window.destinationName(), QString::fromUtf8(c.destination));
        EXPECT_TRUE(f.window.sidebarSelectionKey().startsWith(QString::fromUtf8(c.selectionKind)))
                << f.window.sidebarSelectionKey().toStdString();
        EXPECT_EQ(f.window.collapsedSections(), QStringList{ u"Session"_qs });

        // A second restored value is ignored. If it were applied, a later call would move the user
        // away from where they are.
        f.model->setRestoredDestination(SidebarDestination::skills);
        f.window.applyRestoredNavigation();
        EXPECT_EQ(f.window.destinationName(), QString::fromUtf8(c.destination));
    }
}

TEST(ClassicWindowNavigation, CollapsedGroupsAreRememberedAndResetPutsTheDefaultsBack)
{
    ClassicWindowFixture f;
    // These four groups are collapsed before anything has been stored.
    EXPECT_EQ(f.window.collapsedSections(), (QStringList{ u"Folder"_qs, u"Project"_qs, u"Session"_qs, u"Subagents"_qs }));
    EXPECT_EQ(f.window.sectionAccessibleName(u"Project"_qs), u"Project section, collapsed"_qs);
    // The flag means expanded, so true takes Folder off the collapsed list and the other three
    // remain.
    f.window.setInspectorSection(u"Folder"_qs, true);
    EXPECT_EQ(f.window.sectionAccessibleName(u"Folder"_qs), u"Folder section, expanded"_qs);
    QStringList stored = f.prefs->stringList(u"corvel.nav.inspectorCollapsed"_qs).value_or(QStringList());
    // Sorted so that the comparison does not depend on the order in which the groups were stored.
    stored.sort();
    EXPECT_EQ(stored, (QStringList{ u"Project"_qs, u"Session"_qs, u"Subagents"_qs }));

    // Hidden first, so that the reset has something to bring back.
    f.model->setSidebarVisible(false);
    f.window.resetLayout();
    stored = f.prefs->stringList(u"corvel.nav.inspectorCollapsed"_qs).value_or(QStringList());
    stored.sort();
    EXPECT_EQ(stored, (QStringList{ u"Folder"_qs, u"Project"_qs, u"Session"_qs, u"Subagents"_qs }));
    EXPECT_TRUE(f.model->sidebarVisible());
    EXPECT_EQ(f.window.sidebarHelp(), u"Hide the sidebar"_qs);
}

// --- Inspector width rule ------------------------------------------------------------

TEST(ClassicWindowInspectorRule, ThresholdsAndWhatAClosingRecords)
{
    // Two limits, both inclusive: 1100 is enough when idle, 1290 is needed during a live turn or a
    // spoken reply. So 1289 hides the inspector in either of those states, though it would show
    // when idle.
    struct Case
    {
        double width;
        bool live;
        bool speaking;
        bool shown;
    };
    const Case cases[] = {
        { 1099.5, false, false, false }, { 1100, false, false, true }, { 1289, true, false, false },
        { 1290, true, false, true },     { 1289, false, true, false }, { 1290, false, true, true },
        { 0, false, false, false },
    };
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    wait(f.model->select(p.id, CommandOrigin::Sidebar, Uuid::create()));
    // The preference is on for the whole table, so the width and the activity alone decide.
    f.model->setInspectorVisible(true);
    for (const Case &c : cases) {
        f.window.setWindowWidth(c.width);
        f.model->setLiveTurnId(c.live ? std::optional<QString>(u"turn-1"_qs) : std::nullopt);
        f.model->setTalkSpeaking(c.speaking);
        EXPECT_EQ(f.window.inspectorRuleShown(), c.shown) << c.width << " live " << c.live << " speaking " << c.speaking;
    }
    f.model->setTalkSpeaking(false);

    // A spoken reply needs the wider window too before a close counts.
    f.model->setTalkSpeaking(true);
    // Lies between the two limits: wide enough when idle, too narrow while speaking. The close is
    // then put down to lack of room and the preference stays on.
    f.window.setWindowWidth(1200);
    f.window.applyInspectorPresented(false);
    EXPECT_TRUE(f.model->inspectorVisible());
    f.model->setTalkSpeaking(false);

    // Closing while there is no room keeps the preference; with room it records.
    f.model->setLiveTurnId(u"turn-1"_qs);
    // The same width with a live turn instead of speech, so each cause is tested without the
    // other.
    f.window.setWindowWidth(1200);
    f.window.applyInspectorPresented(false);
    EXPECT_TRUE(f.model->inspectorVisible());
    // Above 1290 there is room even during the turn, so a close can only be the user's wish and is
    // recorded.
    f.window.setWindowWidth(1300);
    f.window.applyInspectorPresented(false);
    EXPECT_FALSE(f.model->inspectorVisible());
    f.window.applyInspectorPresented(true);
    EXPECT_TRUE(f.model->inspectorVisible());
    f.model->setLiveTurnId(std::nullopt);
}

// --- Sidebar --------------------------------------------------------------------------

TEST(ClassicWindowSidebar, SearchNarrowsProjectsAndChatsButNeverDestinations)
{
    ClassicWindowFixture f;
    const ProjectRecord alpha = f.addAndLoad(u"Alpha"_qs);
    const ProjectRecord beta = f.addAndLoad(u"beta"_qs);
    f.chatIn(alpha, u"parser work"_qs);
    f.chatIn(alpha, u"docs"_qs);
    const ChatThread pinned = f.chatIn(beta, u"release notes"_qs);
    wait(f.model->setChatPin(pinned.id, true, CommandOrigin::Sidebar, Uuid::create()));

    // Puts the type before the title, so a project row and a chat row of the same name cannot be
    // confused.
    auto titles = [&] {
        QStringList out;
        for (const QVariant &row : f.window.projectRows())
            out.append(row.toMap().value(u"type"_qs).toString() + u':' + row.toMap().value(u"title"_qs).toString());
        return out;
    };
    struct Case
    {
        const char *search;
        QStringList rows;
        int pinnedRows;
        bool note;
    };
    // The search is trimmed and ignores case, and blank text filters nothing. A matching project
    // brings all its chats, as "ALPHA" does; a matching chat brings its project row but not its
    // siblings, so "parser" leaves out docs. The pinned chat is listed under its project as well
    // as among the pinned rows, and is filtered in both.
    const Case cases[] = {
        { "  \n", { u"project:Alpha"_qs, u"chat:docs"_qs, u"chat:parser work"_qs, u"project:beta"_qs, u"chat:release notes"_qs }, 1, false },
        { "  ALPHA ", { u"project:Alpha"_qs, u"chat:docs"_qs, u"chat:parser work"_qs }, 0, false },
        { "parser", { u"project:Alpha"_qs, u"chat:parser work"_qs }, 0, false },
        { "release", { u"project:beta"_qs, u"chat:release notes"_qs }, 1, false },
        // Not a letter or digit: the test folder's random name never holds it.
        { "zz~z", {}, 0, true },
    };
    for (const Case &c : cases) {
        f.window.setSidebarSearch(QString::fromUtf8(c.search));
        QStringList got = titles();
        EXPECT_EQ(got, c.rows) << c.search;
        EXPECT_EQ(f.window.pinnedRows().size(), c.pinnedRows) << c.search;
        EXPECT_EQ(!f.window.noMatchNote().isEmpty(), c.note) << c.search;
        // Checked for each search, including the one that matches nothing.
        EXPECT_EQ(f.window.destinationRows().size(), 7);
    }
    // The last case is still in the search field here; the note quotes its text.
    EXPECT_EQ(f.window.noMatchNote(), u"No projects or chats match \u201Czz~z\u201D."_qs);
}

TEST(ClassicWindowSidebar, UnpinningTheSelectedChatHandsTheHighlightToItsProject)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    const ChatThread chat = f.chatIn(p, u"talk"_qs);
    wait(f.model->setChatPin(chat.id, true, CommandOrigin::Sidebar, Uuid::create()));
    // Lets the window take in the pinned ids first, so that the later unpinning is a change from a
    // state it knows.
    ClassicWindowFixture::settle();
    wait(f.window.activateTask(ClassicSelection::thread(chat.id), CommandOrigin::Sidebar));
    ASSERT_EQ(f.window.sidebarSelectionKey(), u"thread/"_qs + chat.id.text());

    // A rename leaves the pinned ids as they were: nothing moves.
    wait(f.model->renameChat(chat.id, u"renamed"_qs, CommandOrigin::Sidebar, Uuid::create()));
    ClassicWindowFixture::settle();
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"thread/"_qs + chat.id.text());

    // The pinned row that held the highlight disappears, and the chat's project takes it over.
    wait(f.window.setPinTask(chat.id, false));
    ClassicWindowFixture::settle();
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"project/"_qs + p.id.text());
}

TEST(ClassicWindowSidebar, HomeBadgeCountsOnlyWhatNeedsTheUser)
{
    ClassicWindowFixture f;
    auto badge = [&] { return f.window.destinationRows().first().toMap().value(u"badge"_qs).toString(); };
    // Nothing to count gives an empty text, not a zero.
    EXPECT_EQ(badge(), QString());
    // One finished and one blocked item: only the blocked one waits for the user, so the badge
    // reads 1 and not 2.
    f.model->setAttentionLedger({ AttentionItem{ Uuid::create(), AttentionItem::Kind::CompletedWork, Uuid::create(), {}, {}, u"done"_qs },
                                  AttentionItem{ Uuid::create(), AttentionItem::Kind::BlockedWork, Uuid::create(), {}, {}, u"stuck"_qs } });
    EXPECT_EQ(badge(), u"1"_qs);
    EXPECT_EQ(f.window.destinationRows().first().toMap().value(u"badgeName"_qs).toString(), u"1 items need attention"_qs);
}

// --- Project and chat commands -----------------------------------------------------------

TEST(ClassicWindowCommands, RemovingAProjectAsksFirst)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    const ChatThread chat = f.chatIn(p, u"talk"_qs);
    // The highlight sits on the chat, so its fate can be followed through both answers.
    wait(f.window.activateTask(ClassicSelection::thread(chat.id), CommandOrigin::Sidebar));

    f.dialogs->confirm = false;
    wait(f.window.removeProjectTask(p));
    // Fatal, because front() below needs an entry. The question was asked even though the answer
    // is no.
    ASSERT_EQ(f.dialogs->questions.size(), 1u);
    EXPECT_EQ(f.dialogs->questions.front(), u"Remove \u201Calpha\u201D from Corvel?"_qs);
    EXPECT_EQ(f.model->projects().size(), 1);
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"thread/"_qs + chat.id.text());

    f.dialogs->confirm = true;
    wait(f.window.removeProjectTask(p));
    EXPECT_TRUE(f.model->projects().isEmpty());
    // Chat and project are both gone, which leaves the projects destination as the nearest place
    // for the highlight.
    EXPECT_EQ(f.window.sidebarSelectionKey(), u"destination/projects"_qs);
    EXPECT_FALSE(f.window.hasError());
}

TEST(ClassicWindowCommands, RemovalDuringATurnOfTheProjectIsRefusedWithTheTurnSentence)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    // The turn exists only as an id and an origin naming this project; no agent runs.
    f.model->setLiveTurnId(u"turn"_qs);
    f.model->setLiveTurnOrigin(TaskIdentity{ p.id, Uuid::create(), u"s"_qs });
    EXPECT_FALSE(f.window.projectRemovable(p.id.text()));
    // The scripted dialog would say yes, so the project can only be kept by the refusal itself.
    wait(f.window.removeProjectTask(p));
    EXPECT_EQ(f.window.errorText(),
              u"A turn is starting or running in this project \u2014 stop it or wait for it to settle first."_qs);
    EXPECT_EQ(f.model->projects().size(), 1);
    f.model->setLiveTurnId(std::nullopt);
}

TEST(ClassicWindowCommands, ChatDialogsCloseFirstAndBlankTitlesDoNothing)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    const ChatThread chat = f.chatIn(p, u"talk"_qs);
    wait(f.window.activateTask(ClassicSelection::thread(chat.id), CommandOrigin::Sidebar));

    f.window.beginRenameChat(chat.id.text());
    EXPECT_EQ(f.window.renamingChatTitle(), u"talk"_qs);
    f.window.setRenamingChatTitle(u" \n "_qs);
    // A blank title leaves the dialog open, so the user can go on typing.
    f.window.renameChat();
    EXPECT_TRUE(f.window.renamingChat());
    f.window.setRenamingChatTitle(u"  notes  "_qs);
    // The dialog closes within the call, while the rename itself lands later and has to be waited
    // for. The store gets the trimmed title.
    f.window.renameChat();
    EXPECT_FALSE(f.window.renamingChat());
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->conversationStore()->thread(chat.id)->title == u"notes"_qs; }));

    f.window.beginDeleteChat(chat.id.text());
    f.window.deleteChat();
    EXPECT_FALSE(f.window.deletingChat());
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->conversationStore()->thread(chat.id).has_value(); }));
    // Waited for on its own, since the chat can leave the store before the window moves the
    // highlight. The project still exists, yet the highlight goes to the projects destination and
    // not to the project's row.
    EXPECT_TRUE(spinEventsUntil([&] { return f.window.sidebarSelectionKey() == u"destination/projects"_qs; }))
            << f.window.sidebarSelectionKey().toStdString() << " " << chat.id.text().toStdString() << " "
            << f.window.errorText().toStdString();
}

TEST(ClassicWindowCommands, ARevealNoFileManagerAnswersBlamesTheDesktopUntilTheFolderIsGone)
{
    // The desktop's own reveal, on a session bus where no file manager runs.
    ClassicWindowFixture f(ClassicWindowModel::defaultServices().reveal);
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    f.window.revealProject(p.id.text());
    EXPECT_EQ(f.window.errorText(), u"Could not reveal alpha \u2014 no app on this desktop could show its folder."_qs);
    // Clears the first sentence, so the next check cannot pass on old text.
    f.window.dismissError();
    // Only the folder goes; the project stays in the model, which is why it can still be asked for
    // by id.
    ASSERT_TRUE(QDir(p.canonicalRoot).removeRecursively());
    f.window.revealProject(p.id.text());
    EXPECT_EQ(f.window.errorText(), u"Could not reveal alpha \u2014 its folder is missing."_qs);
}

TEST(ClassicWindowCommands, ProjectMenuActionsAndTheirSentences)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    f.window.copyProjectPath(p.id.text());
    EXPECT_EQ(f.copied, std::vector<QString>{ p.canonicalRoot });
    f.window.revealProject(p.id.text());
    EXPECT_EQ(f.revealed, std::vector<QString>{ p.canonicalRoot });
    EXPECT_FALSE(f.window.hasError());
    // The folder still exists, so a refused reveal is put down to the desktop and not to a missing
    // folder.
    f.revealAnswer = false;
    f.window.revealProject(p.id.text());
    EXPECT_EQ(f.window.errorText(), u"Could not reveal alpha \u2014 no app on this desktop could show its folder."_qs);

    f.window.beginRenameProject(p.id.text());
    f.window.setRenamingName(u"   "_qs);
    // Blank names are held back as with chats, and surrounding spaces are dropped from accepted
    // ones: " Gamma " becomes "Gamma".
    f.window.renameProject();
    EXPECT_TRUE(f.window.renamingProject());
    f.window.setRenamingName(u" Gamma "_qs);
    f.window.renameProject();
    EXPECT_FALSE(f.window.renamingProject());
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->projects().first().displayName == u"Gamma"_qs; }));
}

TEST(ClassicWindowCommands, MenuCommandsWithNothingToActOnSaySo)
{
    ClassicWindowFixture f;
    // The fixture has no project, no snapshot and no attention item, so each command below lacks
    // its object.
    const qsizetype before = f.dispatchedCount();
    struct Case
    {
        std::function<void()> press;
        QString sentence;
    };
    const Case cases[] = {
        { [&] { f.window.menuNewChat(); }, u"Select a project first \u2014 chats belong to a project."_qs },
        { [&] { f.window.openReviewFromMenu(); }, u"Nothing to review \u2014 capture a snapshot first."_qs },
        { [&] { f.window.openNextAttention(); }, u"Nothing needs attention."_qs },
    };
    for (const Case &c : cases) {
        // Each sentence must come from its own command and not remain from the one before.
        f.window.dismissError();
        c.press();
        EXPECT_EQ(f.window.errorText(), c.sentence);
    }
    EXPECT_FALSE(f.window.showingReview());
    // The refusals are decided in the window; none of them reaches the model as a command.
    EXPECT_EQ(f.dispatchedCount(), before);

    // The menus reach the window as notifications.
    AppNotificationCenter center;
    f.window.listenTo(center);
    // Handled while it is being posted: the checks follow without running the event loop.
    center.post(AppNotification::corvelFocusSearch);
    EXPECT_TRUE(f.window.searchFocused());
    center.post(AppNotification::corvelToggleSidebar);
    EXPECT_FALSE(f.model->sidebarVisible());
}

TEST(ClassicWindowCommands, NextAttentionContinuesAfterAFailedOpening)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    // Its project id is random and unknown to the model, so opening this item must fail.
    const AttentionItem gone{ Uuid::create(), AttentionItem::Kind::BlockedWork, Uuid::create(), {}, {}, u"gone project"_qs };
    const AttentionItem here{ Uuid::create(), AttentionItem::Kind::BlockedWork, p.id, {}, {}, u"here"_qs };
    f.model->setAttentionLedger({ gone, here });
    // Either item may come first, so the test notes which one did and adapts the expected error to
    // it.
    const Uuid first = f.model->nextAttention(std::nullopt)->id;
    wait(f.window.openAttentionTask(*f.model->nextAttention(std::nullopt)));
    // The cursor moves on even when the opening fails. Otherwise the next request would offer the
    // same broken item again.
    EXPECT_EQ(f.model->lastAttentionCursor(), first);
    const bool firstFailed = first == gone.id;
    EXPECT_EQ(f.window.errorText().startsWith(u"Could not open attention item: "_qs), firstFailed);
    wait(f.window.openAttentionTask(*f.model->nextAttention(f.model->lastAttentionCursor())));
    EXPECT_NE(f.model->lastAttentionCursor(), first);
}

// --- Adding folders -------------------------------------------------------------------------

TEST(ClassicWindowFolders, DropsAddFoldersInOrderSkipFilesAndReportDuplicates)
{
    ClassicWindowFixture f;
    const QString base = PrivateTemp::makeFolder(u"corvel-classic-drop-"_qs);
    QDir().mkpath(base + u"/Site.web"_qs);
    QDir().mkpath(base + u"/two"_qs);
    QFile file(base + u"/note.txt"_qs);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A folder, a file, the same folder again and a second folder. The file is passed over, the
    // repeat gives the error, and the last one shows that the drop carries on after that error.
    const QList<QUrl> urls = { QUrl::fromLocalFile(base + u"/Site.web"_qs), QUrl::fromLocalFile(base + u"/note.txt"_qs),
                               QUrl::fromLocalFile(base + u"/Site.web"_qs), QUrl::fromLocalFile(base + u"/two"_qs) };
    wait(f.window.dropTask(urls));
    QStringList names;
    for (const ProjectRecord &p : f.model->projects())
        names.append(p.displayName);
    names.sort();
    // The project's name leaves out the suffix: Site.web becomes Site.
    EXPECT_EQ(names, (QStringList{ u"Site"_qs, u"two"_qs }));
    EXPECT_TRUE(f.window.errorText().startsWith(u"Could not add dropped folder: "_qs));
    // The last folder added ends up selected, while the error of the earlier duplicate stays
    // visible.
    EXPECT_EQ(f.model->selected()->displayName, u"two"_qs);
    EXPECT_EQ(f.window.destinationName(), u"projects"_qs);
    // This folder was made by the test itself, so the test also removes it.
    files::removeAll(base);
}

// --- Home ------------------------------------------------------------------------------------

TEST(ClassicWindowHome, GreetingFollowsTheHourAndProjectsNameTheirLatestChat)
{
    ClassicWindowFixture f;
    // The minutes on each side of the changes at 5, 12 and 18 o'clock: 4:59 is still evening and
    // 5:00 is morning.
    const std::pair<int, int> times[] = { { 4, 59 }, { 5, 0 }, { 11, 59 }, { 12, 0 }, { 17, 59 }, { 18, 0 } };
    const char *expected[] = { "Good evening", "Good morning", "Good morning", "Good afternoon", "Good afternoon", "Good evening" };
    for (int i = 0; i < 6; ++i) {
        // The greeting is worked out from the clock when it is read, so setting the field is
        // enough.
        f.now = QDateTime(QDate(2026, 3, 2), QTime(times[i].first, times[i].second));
        EXPECT_EQ(f.window.homeGreeting(), QString::fromUtf8(expected[i]));
    }

    // This project has no repository, which its subtitle says; "draft" is also simply the name
    // given here.
    f.addOutsideRepository(u"draft"_qs);
    const QVariantMap row = f.window.homeProjectRows().first().toMap();
    EXPECT_EQ(row.value(u"subtitle"_qs).toString(), u"Draft \u2014 no repo yet"_qs);
    EXPECT_EQ(row.value(u"latest"_qs).toString(), u"No chats yet"_qs);
    EXPECT_EQ(row.value(u"accessibleName"_qs).toString(), u"draft, No chats yet"_qs);
}

// --- Life ------------------------------------------------------------------------------------

// A rename still under way when the window goes. Finishing lets it land and
// leaves nothing running; a quit finishes by itself, before its loop ends.
// The destructor runs no events (the layout goes inside its window's
// destructor), and the save still lands afterwards on the running loop.
TEST(ClassicWindowLife, PendingSavesLandWhetherTheWindowFinishesQuitsOrJustGoes)
{
    ClassicWindowFixture f;
    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    const ChatThread chat = f.chatIn(p, u"talk"_qs);
    // Reads the store and not the window, so it tells whether the save has really landed, even
    // after the window has gone.
    const auto titleNow = [&] { return f.model->conversationStore()->thread(chat.id)->title; };
    // The rename is recorded first, which always takes a turn of the loop.
    const auto windowRenamingTo = [&](const QString &title) {
        // A window of its own and not the fixture's, so that it can be destroyed in the middle of
        // the test. It comes back with the dialog filled in but the rename not yet started.
        auto window = std::make_unique<ClassicWindowModel>();
        window->setModelObject(f.model.get());
        window->beginRenameChat(chat.id.text());
        window->setRenamingChatTitle(title);
        return window;
    };

    auto window = windowRenamingTo(u"finished"_qs);
    window->renameChat();
    // Without work under way, finishing would prove nothing.
    ASSERT_GT(window->runningWork(), 0);
    // Returns only when the work is done, so the title can be checked without running the loop
    // again.
    window->finishWork();
    EXPECT_EQ(window->runningWork(), 0);
    EXPECT_EQ(titleNow(), u"finished"_qs);

    window = windowRenamingTo(u"quit"_qs);
    int runningAtQuit = 0;
    // Fires once exec() is running, so the rename starts inside the loop that is about to quit.
    // The amount of work is noted there, because by the time exec() returns it is already
    // finished.
    QTimer::singleShot(0, window.get(), [&] {
        window->renameChat();
        runningAtQuit = window->runningWork();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_GT(runningAtQuit, 0);
    // No events are run between the end of exec() and this check, so the quit itself must have
    // finished the save.
    EXPECT_EQ(window->runningWork(), 0);
    EXPECT_EQ(titleNow(), u"quit"_qs);

    window = windowRenamingTo(u"gone"_qs);
    window->renameChat();
    ASSERT_GT(window->runningWork(), 0);
    QObject context;
    bool eventRan = false;
    // A probe: this timer is due at once and would fire if the destructor ran any events.
    QTimer::singleShot(0, &context, [&] { eventRan = true; });
    window.reset();
    // Has to be checked before the spin below, which lets the timer fire.
    EXPECT_FALSE(eventRan);
    // The window is gone, but the rename it started still completes on the test's event loop.
    EXPECT_TRUE(spinEventsUntil([&] { return titleNow() == u"gone"_qs; }));
}
