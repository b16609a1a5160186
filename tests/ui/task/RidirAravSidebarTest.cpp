/*
 * Checks the sidebar's rows, filter, row actions, menus and dialogs against a real model and its
 * stores. Most tests call twoProjectsWithChats() first, which builds two projects and only then
 * binds the sidebar; after that they act through the sidebar or the model and compare freshly
 * computed rows, the error text or the stored records. Many actions finish later on the event
 * loop, so their results are awaited with spinEventsUntil(), while what must change at once is
 * checked straight after the call. The last test also records the row list's change signals, to
 * show that a view is told of no more than what changed.
 */
#include "ui/TaskScreenTestSupport.h"

#include "model/projects/ProjectDialogs.h"
#include "model/shells/ProjectTerminalSession.h"
#include "core/util/Files.h"
#include "ui/design/VudavIdentity.h"
#include "ui/task/RidirAravSidebarModel.h"
#include "support/FileManagerStandIn.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

// Answers every removal question with the set answer and counts the questions.
struct SidebarAnsweringDialogs : ProjectDialogs
{
    QCoro::Task<bool> confirmRemoval(QString, QString) override
    {
        // Counted before the answer is given, so a test can wait for the question and then look at
        // what the answer led to.
        ++asked;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    // False unless a test sets it, which means the user cancels.
    bool answer = false;
    int asked = 0;
};

struct SidebarShell : ProjectTerminalSession
{
    void terminate() override { ended = true; }
    bool ended = false;
};

// A test that does not call twoProjectsWithChats() has to bind the sidebar to the model itself,
// once its projects exist.
struct SidebarFixture : TaskScreenFixture, testing::Test
{
    RidirAravSidebarModel sidebar;
    int navigations = 0;

    SidebarFixture()
    {
        QObject::connect(&sidebar, &RidirAravSidebarModel::navigated, &sidebar, [this] { ++navigations; });
    }

    // alpha: chats "Release notes" (pinned) and "Docs"; beta: "Fix login".
    void twoProjectsWithChats()
    {
        // Selecting the project also sets the active chat, which is why the rename below can
        // address it through activeChat().
        alpha = selectProjectWithChat(QStringLiteral("alpha"));
        wait(model->renameChat(activeChat(), QStringLiteral("Docs"), CommandOrigin::Sidebar, Uuid::create()));
        // Newest first: "Release notes" changes last, a second later.
        clock.advance(std::chrono::seconds(1));
        const Uuid release = otherChat();
        wait(model->renameChat(release, QStringLiteral("Release notes"), CommandOrigin::Sidebar, Uuid::create()));
        wait(model->setChatPin(release, true, CommandOrigin::Sidebar, Uuid::create()));
        beta = selectProjectWithChat(QStringLiteral("beta"));
        wait(model->renameChat(activeChat(), QStringLiteral("Fix login"), CommandOrigin::Sidebar, Uuid::create()));
        // Setting up beta left it selected. alpha is selected again before the sidebar gets the
        // model, because the tests count on starting with alpha alone expanded.
        wait(model->select(alpha.id, CommandOrigin::Sidebar, Uuid::create()));
        sidebar.setModelObject(model.get());
    }

    // "project" or "project/chat" for every row, in order.
    QStringList shownRows() const
    {
        QStringList out;
        QString project;
        // A chat row carries no project title here, so the last project seen is its prefix. This
        // relies on a project's chats following directly after its own row.
        for (const SidebarRow &row : sidebar.computeRows()) {
            if (row.kind == QStringLiteral("project"))
                out << (project = row.title);
            else
                out << project + QLatin1Char('/') + row.title;
        }
        return out;
    }
    QStringList pinned() const
    {
        QStringList out;
        for (const SidebarRow &row : sidebar.computePinnedRows())
            out << row.title;
        return out;
    }

    // Copies taken during setup: ids and folders stay usable, but later changes to the stored
    // records do not show here.
    ProjectRecord alpha, beta;
};

} // namespace

TEST_F(SidebarFixture, TheFilterShowsMatchesExpandedAndNeverChangesTheExpansion)
{
    twoProjectsWithChats();
    const struct
    {
        // The filter ignores case and surrounding spaces, so three spaces give the same rows as an
        // empty filter. It is matched against chat titles and folder paths as well as project
        // names.
        const char *filter;
        QStringList rows;
        QStringList pinned;
        bool noMatches;
    } cases[] = {
        // The selected project starts expanded; beta is collapsed.
        { "", { "alpha", "alpha/Release notes", "alpha/Docs", "beta" }, { "Release notes" }, false },
        { "   ", { "alpha", "alpha/Release notes", "alpha/Docs", "beta" }, { "Release notes" }, false },
        // A chat title shows its project expanded with that chat only.
        { "LOGIN", { "beta", "beta/Fix login" }, {}, false },
        // A project's folder shows it with all its chats.
        { "projects/beta", { "beta", "beta/Fix login" }, {}, false },
        // Only a pinned chat matches: the pinned section and no project rows.
        { "release", { "alpha", "alpha/Release notes" }, { "Release notes" }, false },
        // Not a letter or digit: a folder's random name never holds it.
        { "zz~z", {}, {}, true },
    };
    for (const auto &c : cases) {
        sidebar.setFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(shownRows(), c.rows) << c.filter;
        EXPECT_EQ(pinned(), c.pinned) << c.filter;
        EXPECT_EQ(sidebar.showsNoMatches(), c.noMatches) << c.filter;
    }
    // The sentence quotes the filter without its outer spaces, although the text was set with
    // them.
    sidebar.setFilter(QStringLiteral("  zz~z "));
    EXPECT_EQ(sidebar.noMatchesSentence(), QStringLiteral("No projects or chats match \u201Czz~z\u201D"));
    // Clearing the search must also ask once for the focus to go back to the filter field.
    QSignalSpy focus(&sidebar, &RidirAravSidebarModel::filterFocusRequested);
    sidebar.clearSearch();
    EXPECT_EQ(sidebar.filter(), QString());
    EXPECT_EQ(focus.count(), 1);
    // The filters above showed beta expanded. The stored set still holds alpha alone, so that
    // expansion was only for display and ends with the filter.
    EXPECT_EQ(sidebar.expanded(), QSet<ProjectID>{ alpha.id });
}

TEST_F(SidebarFixture, AnAccentMatchesWhetherItIsWrittenComposedOrDecomposed)
{
    // A folder unpacked from an archive made on a Mac keeps its decomposed
    // name: "Cafe" and a combining acute accent. The chat title is pasted
    // text in the same spelling; the other project is spelt composed.
    const QString cafe = QStringLiteral("Cafe\u0301");
    const QString zurich = QStringLiteral("Z\u00FCrich");
    selectProjectWithChat(cafe);
    wait(model->renameChat(activeChat(), QStringLiteral("Re\u0301sume\u0301 draft"), CommandOrigin::Sidebar, Uuid::create()));
    selectProjectWithChat(zurich);
    wait(model->renameChat(activeChat(), QStringLiteral("Plan"), CommandOrigin::Sidebar, Uuid::create()));
    sidebar.setModelObject(model.get());
    // The rows keep the spelling the names were stored in. QString compares code units, so a row
    // turned into the composed form would fail here even though it looks the same on screen.
    const QString cafeRows = cafe + QStringLiteral("|") + cafe + QStringLiteral("/Re\u0301sume\u0301 draft");
    const struct
    {
        QString filter;
        QString rows;
    } cases[] = {
        // Typed on a keyboard: composed.
        { QStringLiteral("caf\u00E9"), cafeRows },
        { QStringLiteral("CAF\u00C9"), cafeRows },
        { QStringLiteral("r\u00E9sum\u00E9"), cafeRows },
        // Typed decomposed, against the composed name.
        { QStringLiteral("zu\u0308r"), zurich + QStringLiteral("|") + zurich + QStringLiteral("/Plan") },
        { QStringLiteral("Zu\u0308RICH"), zurich + QStringLiteral("|") + zurich + QStringLiteral("/Plan") },
    };
    for (const auto &c : cases) {
        sidebar.setFilter(c.filter);
        // Joined into one string, so that the project row and its chat row are compared together
        // and in order.
        EXPECT_EQ(shownRows().join(u'|'), c.rows) << c.filter.toStdString();
        EXPECT_FALSE(sidebar.showsNoMatches()) << c.filter.toStdString();
    }
}

TEST_F(SidebarFixture, RowClicksSelectFlipAndNavigate)
{
    twoProjectsWithChats();
    // The selected project: a click only collapses it.
    sidebar.clickProject(alpha.id.text());
    EXPECT_FALSE(sidebar.expanded().contains(alpha.id));
    // Collapsing the selected project is no navigation, so a view is not sent away from the
    // sidebar by it.
    EXPECT_EQ(navigations, 0);
    // Another project: expanded at once, selected when the model is done.
    sidebar.clickProject(beta.id.text());
    EXPECT_TRUE(sidebar.expanded().contains(beta.id));
    // The selection completes on the event loop. The test stops here if it does not, since the
    // next step needs beta selected to show that alpha gets selected again.
    ASSERT_TRUE(spinEventsUntil([&] { return navigations == 1; }));
    EXPECT_EQ(model->selectedID(), beta.id);

    // "+" on alpha selects it, makes a chat, keeps it expanded, navigates once.
    const qsizetype chats = model->threadsForProject(alpha.id).size();
    // The count was taken just before, so exactly one more chat is expected whatever the setup
    // created.
    sidebar.newChat(alpha.id.text());
    ASSERT_TRUE(spinEventsUntil([&] { return navigations == 2; }));
    EXPECT_EQ(model->selectedID(), alpha.id);
    EXPECT_EQ(model->threadsForProject(alpha.id).size(), chats + 1);
    // The first click of this test collapsed alpha, so finding it here shows that newChat()
    // expanded it again.
    EXPECT_TRUE(sidebar.expanded().contains(alpha.id));
}

TEST_F(SidebarFixture, EveryFailedActionWritesItsOwnLeadIn)
{
    twoProjectsWithChats();
    const Uuid betaChat = model->threadsForProject(beta.id).first().id;
    // While this flag is set the model refuses to switch project or chat, which gives the actions
    // below a failure to report.
    model->setGoalAcceptanceInFlight(true);
    const struct
    {
        const char *leadIn;
        std::function<void()> act;
    } cases[] = {
        { "Could not select project: ", [&] { sidebar.clickProject(beta.id.text()); } },
        { "New chat refused: ", [&] { sidebar.newChat(beta.id.text()); } },
        { "Could not open chat: ", [&] { sidebar.openChat(betaChat.text()); } },
        { "Appearance refused: ", [&] { sidebar.setColour(alpha.id.text(), 9); } },
    };
    for (const auto &c : cases) {
        // Without the reset, the error left by the previous case would end the wait below before
        // this action had reported its own.
        sidebar.setError(std::nullopt);
        c.act();
        ASSERT_TRUE(spinEventsUntil([&] { return sidebar.error().has_value(); })) << c.leadIn;
        EXPECT_TRUE(sidebar.errorText().startsWith(QString::fromUtf8(c.leadIn))) << sidebar.errorText().toStdString();
    }
    // None of the refused actions may navigate, or the user would leave the sidebar without seeing
    // the error.
    EXPECT_EQ(navigations, 0);
    // Lifted again so that the rename below fails for its own reason, the missing project.
    model->setGoalAcceptanceInFlight(false);

    // A rename the model refuses: the sheet is already closed.
    sidebar.setError(std::nullopt);
    sidebar.renameProject(beta.id.text());
    EXPECT_EQ(sidebar.renameHeading(), QStringLiteral("Rename project"));
    EXPECT_EQ(sidebar.renameDraft(), QStringLiteral("beta"));
    // The project is removed straight from the store after the sheet has opened, so the sheet is
    // still up for a project that no longer exists when the rename is committed.
    await(model->store()->removeProject(beta.id));
    sidebar.setRenameDraft(QStringLiteral("  gamma "));
    sidebar.commitRename();
    // The sheet closes at once and the refusal arrives later, so the sidebar's error line is the
    // only place left to show it.
    EXPECT_FALSE(sidebar.renaming());
    ASSERT_TRUE(spinEventsUntil([&] { return sidebar.error().has_value(); }));
    EXPECT_TRUE(sidebar.errorText().startsWith(QStringLiteral("Rename refused: ")));
}

TEST_F(SidebarFixture, TheProjectMenusEmojiAndColourAreWrittenToProjectsJson)
{
    twoProjectsWithChats();
    // Reads the store anew at each call, so the waits below see the written record and not the
    // model's copy. It dereferences the result, so alpha must still be stored.
    const auto stored = [&] { return *await(model->store()->project(alpha.id)); };
    sidebar.setEmoji(alpha.id.text(), QStringLiteral("\u26A1\uFE0F"));
    ASSERT_TRUE(spinEventsUntil([&] { return stored().emoji.has_value(); }));
    // The colour keeps the emoji just stored: both come from the refreshed record.
    ASSERT_TRUE(spinEventsUntil([&] { return model->projects().first().emoji.has_value(); }));
    // Sent only after the model's copy shows the emoji. A colour written from an older record
    // would put the emoji back to none.
    sidebar.setColour(alpha.id.text(), 3);
    ASSERT_TRUE(spinEventsUntil([&] { return stored().colorIndex.has_value(); }));
    EXPECT_EQ(stored().emoji, QStringLiteral("\u26A1\uFE0F"));
    EXPECT_EQ(stored().colorIndex, 3);
    // Read from the file itself, which shows that both values reach the disk and that the emoji is
    // written as plain UTF-8, not as an escape.
    const QByteArray json = readFile(dir.file(QStringLiteral("projects.json")));
    EXPECT_TRUE(json.contains("\"colorIndex\""));
    EXPECT_TRUE(json.contains("\u26A1\uFE0F"));

    // "None" and "Automatic" clear each one, leaving the other.
    ASSERT_TRUE(spinEventsUntil([&] { return model->projects().first().colorIndex.has_value(); }));
    // An empty string clears the emoji, and -1 further down clears the colour. Between the two the
    // test waits for the refreshed record again, for the same reason as above.
    sidebar.setEmoji(alpha.id.text(), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return !stored().emoji.has_value(); }));
    EXPECT_EQ(stored().colorIndex, 3);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projects().first().emoji.has_value(); }));
    sidebar.setColour(alpha.id.text(), -1);
    ASSERT_TRUE(spinEventsUntil([&] { return !stored().colorIndex.has_value(); }));
    EXPECT_FALSE(stored().emoji.has_value());
}

// projects.json is not validated again when read: a colour pick past 32
// bits is no palette index, and the row must not narrow it into one.
TEST_F(SidebarFixture, AProjectsOutOfRangeColourPickKeepsTheColourOfItsName)
{
    twoProjectsWithChats();
    QList<ProjectRecord> records = model->projects();
    ASSERT_FALSE(records.isEmpty());
    // Picks an index from 0 to 5 that differs from the one the name gives, so a wrongly narrowed
    // value would show as another colour. If the name gives 5, this is 0.
    const int wrapsTo = (VudavIdentity::index(records.first().displayName) + 1) % 6;
    // The low 32 bits hold wrapsTo alone. With wrapsTo 3 the value is 4294967299, and cutting it
    // to 32 bits would give 3, a valid index.
    records.first().colorIndex = (qint64(1) << 32) + wrapsTo;
    // Set on the model directly, so no check made when a colour is picked stands between this
    // value and the row.
    model->setProjects(records);
    bool seen = false;
    for (const SidebarRow &row : sidebar.computeRows()) {
        if (row.kind != QStringLiteral("project") || row.id != records.first().id.text())
            continue;
        seen = true;
        // The row must carry the full value on. Only then can color() see that it is out of range
        // and fall back to the colour of the name.
        EXPECT_EQ(row.colorIndex, records.first().colorIndex);
        EXPECT_EQ(VudavIdentity::color(row.title, row.colorIndex), VudavIdentity::color(row.title));
    }
    // Without this the test would pass with no row checked, if the project's row were missing.
    EXPECT_TRUE(seen);
}

TEST_F(SidebarFixture, RemovingAProjectAsksFirstAndCancelLeavesItsShellRunning)
{
    twoProjectsWithChats();
    // The answer stays false, so this is the user pressing Cancel.
    auto dialogs = std::make_shared<SidebarAnsweringDialogs>();
    model->setProjectDialogs(dialogs);
    auto shell = std::make_shared<SidebarShell>();
    model->modifyTerminalSessions([&](TerminalSessions &sessions) { sessions.insert(beta.id, shell); });

    sidebar.removeProject(beta.id.text());
    ASSERT_TRUE(spinEventsUntil([&] { return dialogs->asked == 1; }));
    // Gives a removal that went on in spite of the answer the chance to run before the checks
    // below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell->ended);
    EXPECT_TRUE(model->terminalSessions().contains(beta.id));
    EXPECT_TRUE(await(model->store()->project(beta.id)).has_value());
    // Cancelling is the user's choice and not a failure, so no error may appear.
    EXPECT_EQ(sidebar.error(), std::nullopt);
}

TEST_F(SidebarFixture, DeleteAsksFirstAndOnlyTheConfirmationDeletes)
{
    twoProjectsWithChats();
    // The chat is looked up by title because the setup does not keep its id.
    Uuid docs;
    for (const ChatThread &t : model->threadsForProject(alpha.id))
        if (t.title == QStringLiteral("Docs"))
            docs = t.id;
    sidebar.askToDelete(docs.text());
    EXPECT_TRUE(sidebar.deleting());
    EXPECT_EQ(sidebar.deleteMessage(),
              QStringLiteral("\u201CDocs\u201D and its messages are removed from this computer. This cannot be undone."));
    sidebar.cancelDelete();
    EXPECT_FALSE(sidebar.deleting());
    // Lets a deletion that was wrongly queued run, so that the check below would notice it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->conversationStore()->thread(docs).has_value());

    sidebar.askToDelete(docs.text());
    sidebar.confirmDelete();
    // The question closes at once, while the deletion itself is awaited on the next line.
    EXPECT_FALSE(sidebar.deleting());
    ASSERT_TRUE(spinEventsUntil([&] { return !model->conversationStore()->thread(docs).has_value(); }));
}

namespace {

// Computes the rows anew at each call, so the result reflects the model as it is now. If no row
// matches, a default row comes back, which has an empty kind.
SidebarRow sidebarRowTitled(const RidirAravSidebarModel &sidebar, const QString &kind, const QString &title)
{
    for (const SidebarRow &row : sidebar.computeRows())
        if (row.kind == kind && row.title == title)
            return row;
    return {};
}

} // namespace

TEST_F(SidebarFixture, RowsShowTheProjectSubtitleAndTheLiveChatsStatusElseItsAge)
{
    twoProjectsWithChats();
    Uuid docs;
    for (const ChatThread &t : model->threadsForProject(alpha.id))
        if (t.title == QStringLiteral("Docs"))
            docs = t.id;
    // Only the selected project's objectives are held; beta's running one is
    // there to show it never reaches alpha's row.
    model->setObjectives({ Objective(Uuid::create(), alpha.id, QStringLiteral("a"), QString(), ObjectiveState::Running, QString()),
                           Objective(Uuid::create(), alpha.id, QStringLiteral("b"), QString(), ObjectiveState::Failed, QString()),
                           Objective(Uuid::create(), beta.id, QStringLiteral("c"), QString(), ObjectiveState::Running, QString()) });
    SidebarRow row = sidebarRowTitled(sidebar, QStringLiteral("project"), QStringLiteral("alpha"));
    // alpha has one running and one failed objective, and the subtitle names only the failed one.
    EXPECT_EQ(row.subtitle, QStringLiteral("1 failed"));
    EXPECT_EQ(row.accessibleName, QStringLiteral("alpha, expanded, 1 failed"));
    EXPECT_TRUE(row.revealable);

    // An idle chat shows how long ago it changed.
    clock.advance(std::chrono::minutes(5));
    row = sidebarRowTitled(sidebar, QStringLiteral("chat"), QStringLiteral("Docs"));
    EXPECT_EQ(row.status, QString());
    // Only the presence of the age is checked, not its wording.
    EXPECT_FALSE(row.lastActivity.isEmpty());
    EXPECT_EQ(row.accessibleName, QStringLiteral("Chat Docs"));

    // The live turn's chat runs; an approval of that turn (or of no turn) makes it wait on the user.
    model->setLiveTurnId(QStringLiteral("turn-1"));
    // The live turn is tied to a chat through its origin. Docs is named here, so the other chat of
    // alpha must stay idle.
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, docs, QStringLiteral("session-1") });
    const struct
    {
        // Without a value this means an approval of no turn, or no approval at all if anyApproval
        // is false. An approval of turn-0 does not belong to the live turn-1, so the chat still
        // counts as running.
        std::optional<QString> approvalTurn;
        bool anyApproval;
        const char *status;
        const char *label;
    } cases[] = {
        { std::nullopt, false, "running", "Chat Docs, Running" },
        { QStringLiteral("turn-0"), true, "running", "Chat Docs, Running" },
        { QStringLiteral("turn-1"), true, "waitingOnYou", "Chat Docs, Waiting on you" },
        { std::nullopt, true, "waitingOnYou", "Chat Docs, Waiting on you" },
    };
    for (const auto &c : cases) {
        ApprovalRequest request;
        request.approvalId = QStringLiteral("ap-1");
        request.turnId = c.approvalTurn;
        model->setPendingApprovals(c.anyApproval ? QList<ApprovalRequest>{ request } : QList<ApprovalRequest>{});
        row = sidebarRowTitled(sidebar, QStringLiteral("chat"), QStringLiteral("Docs"));
        EXPECT_EQ(row.status, QString::fromUtf8(c.status)) << c.label;
        // The status takes the place of the age, so the two are not shown together.
        EXPECT_EQ(row.lastActivity, QString()) << c.label;
        EXPECT_EQ(row.accessibleName, QString::fromUtf8(c.label));
    }
    // Another chat of the project is not the live one.
    const SidebarRow release = sidebarRowTitled(sidebar, QStringLiteral("chat"), QStringLiteral("Release notes"));
    // Shows that the row was found. A default row would have an empty status too, and the next
    // check would pass for nothing.
    EXPECT_EQ(release.kind, QStringLiteral("chat"));
    EXPECT_EQ(release.status, QString());

    // A folder that is gone: no subtitle, whatever the objectives, and it cannot be revealed.
    files::removeAll(alpha.canonicalRoot);
    // The failed objective is still set, so the empty subtitle here comes from the missing folder
    // alone.
    row = sidebarRowTitled(sidebar, QStringLiteral("project"), QStringLiteral("alpha"));
    EXPECT_EQ(row.subtitle, QString());
    EXPECT_FALSE(row.revealable);
    EXPECT_EQ(row.accessibleName, QStringLiteral("alpha, expanded, folder missing"));
}

namespace {

// The desktop's file manager is played on a session bus of the suite's own.
struct SidebarOnTheDesktop : SidebarFixture
{
    // Runs once before the first test of this suite. On a bus of its own that starts no services,
    // a file manager is present only while a test plays one.
    static void SetUpTestSuite() { usePrivateSessionBus(/*startsServices=*/false); }
};

} // namespace

TEST_F(SidebarOnTheDesktop, TheProjectMenuRevealsTheFolderAndReportsATerminalThatWouldNotStart)
{
    twoProjectsWithChats();
    const QString folder = QUrl::fromLocalFile(beta.canonicalRoot).toString(QUrl::FullyEncoded);
    // Optional, so that the file manager can leave the desktop and come back within one test.
    std::optional<FileManagerStandIn> manager;
    manager.emplace();
    ASSERT_TRUE(manager->serving());
    sidebar.showInFileManager(beta.id.text());
    EXPECT_EQ(manager->items(), QStringList{ folder }) << "the folder is selected in its parent, not opened";
    EXPECT_EQ(manager->folders(), QStringList());
    EXPECT_EQ(sidebar.error(), std::nullopt);
    // A desktop without a file manager is said to be one, not blamed on the
    // folder; one that answers with an error is said to have refused.
    manager.reset();
    sidebar.showInFileManager(beta.id.text());
    EXPECT_EQ(sidebar.errorText(), QStringLiteral("Could not show beta in the file manager \u2014 no file manager is "
                                                  "running on this desktop to show it."));
    manager.emplace(FileManagerStandIn::Answer::Refuses);
    ASSERT_TRUE(manager->serving());
    sidebar.showInFileManager(beta.id.text());
    EXPECT_EQ(sidebar.errorText(),
              QStringLiteral("Could not show beta in the file manager \u2014 the file manager refused to show it."));
    // Clears the refusal, so the check for no error further down speaks of the two calls that
    // follow.
    sidebar.setError(std::nullopt);
    manager.reset();
    manager.emplace();
    ASSERT_TRUE(manager->serving());
    sidebar.showInFileManager(beta.id.text());
    files::removeAll(beta.canonicalRoot);
    // The second call comes after the folder is gone. The list of items still has one entry, so
    // this call never reached the file manager.
    sidebar.showInFileManager(beta.id.text());
    EXPECT_EQ(manager->items(), QStringList{ folder }) << "a folder that is gone is not asked for";
    EXPECT_EQ(sidebar.error(), std::nullopt);

    // The terminal runs in the folder; one that is missing is reported with the project's name.
    sidebar.openTerminalHere(beta.id.text());
    // beta's folder was removed above, so there is nowhere for the terminal to start.
    EXPECT_EQ(sidebar.errorText(), QStringLiteral("Could not open the terminal for beta. Check that the folder exists "
                                                  "and the terminal can run shell scripts."));
}

namespace {

// What a view of the sidebar's rows was told, one line a signal:
// "insert 1-2", "remove 1-2", "move 3->0", "change 2 selected,status", "reset".
struct SidebarRowSignals
{
    QStringList lines;

    // The lambdas keep this object's address and stay connected as long as the list exists. A copy
    // would not be written to, and the list must not signal once this object is gone.
    explicit SidebarRowSignals(SidebarRowList *list)
    {
        QObject::connect(list, &QAbstractItemModel::rowsInserted, list, [this](const QModelIndex &, int first, int last) {
            lines << QStringLiteral("insert %1-%2").arg(first).arg(last);
        });
        QObject::connect(list, &QAbstractItemModel::rowsRemoved, list, [this](const QModelIndex &, int first, int last) {
            lines << QStringLiteral("remove %1-%2").arg(first).arg(last);
        });
        // The target is the row in front of which the moved row goes, counted before the move, as
        // Qt reports it. The end of the moved range is dropped, so a move of several rows reads
        // like a move of one.
        QObject::connect(list, &QAbstractItemModel::rowsMoved, list,
                         [this](const QModelIndex &, int from, int, const QModelIndex &, int to) {
                             lines << QStringLiteral("move %1->%2").arg(from).arg(to);
                         });
        QObject::connect(list, &QAbstractItemModel::modelReset, list, [this] { lines << QStringLiteral("reset"); });
        QObject::connect(list, &QAbstractItemModel::dataChanged, list,
                         [this, list](const QModelIndex &from, const QModelIndex &, const QList<int> &roles) {
                             // Only the first row of the changed range is written. The role names
                             // are sorted, so the expected lines do not depend on the order in
                             // which the list reports them.
                             QStringList names;
                             for (int role : roles)
                                 names << QString::fromLatin1(list->roleNames().value(role));
                             names.sort();
                             lines << QStringLiteral("change %1 ").arg(from.row()) + names.join(u',');
                         });
    }
};

} // namespace

TEST_F(SidebarFixture, EachChangeReachesOnlyTheRowsItChanges)
{
    twoProjectsWithChats();
    Uuid docs, release;
    // The conditional picks the variable to assign to. Any title other than Docs goes to release,
    // which works because alpha has just these two chats.
    for (const ChatThread &t : model->threadsForProject(alpha.id))
        (t.title == QStringLiteral("Docs") ? docs : release) = t.id;
    model->setActiveChatID(docs);
    // alpha, alpha/Release notes, alpha/Docs, beta
    ASSERT_EQ(shownRows(), (QStringList{ "alpha", "alpha/Release notes", "alpha/Docs", "beta" }));

    // Connected only after the setup, so the first case starts with nothing recorded.
    SidebarRowSignals told(sidebar.rowList());
    const struct
    {
        const char *what;
        std::function<void()> change;
        // Rows are numbered as they stand when each signal comes. With the filter "login", rows 0
        // to 2 go first, so beta moves from 3 to 0, is told as expanded there, and its chat comes
        // in at 1.
        QStringList lines;
    } cases[] = {
        { "another chat opens: the two rows' selection",
          [&] { model->setActiveChatID(release); },
          { "change 1 selected", "change 2 selected" } },
        { "a turn starts in Docs: that row's status",
          [&] {
              // Two setters are called but one line is expected: setting half of the live turn
              // must not be told as a change.
              model->setLiveTurnOrigin(TaskIdentity{ alpha.id, docs, QStringLiteral("session-1") });
              model->setLiveTurnId(QStringLiteral("turn-1"));
          },
          { "change 2 accessibleName,lastActivity,status" } },
        { "an approval of that turn waits",
          [&] {
              // Running and waiting both leave the age empty, so lastActivity is not among the
              // changed roles this time.
              ApprovalRequest request;
              request.approvalId = QStringLiteral("ap-1");
              request.turnId = QStringLiteral("turn-1");
              model->setPendingApprovals({ request });
          },
          { "change 2 accessibleName,status" } },
        { "the turn ends",
          [&] {
              // Dropping the approval first takes the row from waiting back to running, and ending
              // the turn then brings the age back. That makes two lines for three setters.
              model->setPendingApprovals({});
              model->setLiveTurnId(std::nullopt);
              model->setLiveTurnOrigin(std::nullopt);
          },
          { "change 2 accessibleName,status", "change 2 accessibleName,lastActivity,status" } },
        { "an approval while no turn runs: nothing shown changes",
          [&] {
              // The request names no turn, so it would count for a live one, but none is live now.
              ApprovalRequest request;
              request.approvalId = QStringLiteral("ap-2");
              model->setPendingApprovals({ request });
          },
          {} },
        { "beta's objective fails: beta's subtitle",
          [&] {
              // The approval left by the previous case goes first. It was not shown anywhere, so
              // its removal adds no line.
              model->setPendingApprovals({});
              model->setObjectives({ Objective(Uuid::create(), beta.id, QStringLiteral("c"), QString(),
                                               ObjectiveState::Failed, QString()) });
          },
          { "change 3 accessibleName,subtitle" } },
        { "alpha collapses: its chats go in one step",
          [&] { sidebar.clickProject(alpha.id.text()); },
          { "remove 1-2", "change 0 accessibleName,expanded" } },
        { "alpha expands: its chats come back in one step",
          [&] { sidebar.clickProject(alpha.id.text()); },
          { "change 0 accessibleName,expanded", "insert 1-2" } },
        { "a filter keeps beta only, expanded",
          [&] { sidebar.setFilter(QStringLiteral("login")); },
          { "remove 0-2", "change 0 accessibleName,expanded", "insert 1-1" } },
        { "the filter clears",
          [&] { sidebar.setFilter(QString()); },
          { "remove 1-1", "insert 0-2", "change 3 accessibleName,expanded" } },
    };
    // The cases build on each other and must run in this order. When the filter clears, beta's
    // chat goes from row 1, alpha's three rows come in at 0 to 2, and beta is told as collapsed at
    // row 3.
    for (const auto &c : cases) {
        told.lines.clear();
        c.change();
        // The order of the lines counts as well: a view applies them one after another, and each
        // row number holds only after the steps before it.
        EXPECT_EQ(told.lines.join(u" | ").toStdString(), c.lines.join(u" | ").toStdString()) << c.what;
        // Whatever was told, the list holds what the rows are now.
        EXPECT_TRUE(sidebar.rowList()->records() == sidebar.computeRows()) << c.what;
        // The recorder listens to the main list alone, so the pinned list is checked here by its
        // content.
        EXPECT_TRUE(sidebar.pinnedRowList()->records() == sidebar.computePinnedRows()) << c.what;
    }
}
