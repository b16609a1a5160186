/*
 * Exercises the application shell without a full launch of the program: the view model behind the
 * window, the wording of its rail, its restored navigation, its menu commands, the palette, the
 * policy for links, the help guide and the QML view itself. Most shell tests build a ShellFixture,
 * which puts one shell over a model with its own data folder, then change preferences, files or
 * model fields and read back what the shell shows. Work the shell starts may finish later, so
 * those tests run the event loop until a condition holds before they check the result. The link
 * tests replace the desktop's opener, or the PATH it is found through, and compare what was handed
 * on, signalled and copied. Many tests are tables in which each row is one input with the exact
 * text expected for it.
 */
#include "model/CommandTestSupport.h"
#include "support/DesktopOpenerStandIn.h"
#include "support/QuickWindowSteps.h"

#include "core/store/ProjectRemovalJournal.h"
#include "model/AppNotifications.h"
#include "ui/shell/HelpContent.h"
#include "ui/shell/VudavHelpScreenModel.h"
#include "ui/shell/VudavLinkPolicy.h"
#include "ui/shell/VudavRail.h"
#include "ui/skills/SkillsViewModel.h"
#include "ui/shell/VudavShellModel.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The preference keys the remembered screen is kept under. The launch tests write them directly to
// stand for what an earlier run left, so they have to match the keys the shell reads.
const QString kDestination = u"corvel.nav.destination"_qs;
const QString kProjectID = u"corvel.nav.projectID"_qs;
const QString kProjectName = u"corvel.nav.projectName"_qs;

// A shell over a model on real stores in a fresh data folder.
struct ShellFixture : CommandFixture
{
    // Onboarding counts as done by default, so that launch() goes on without the first-run screen;
    // a test that wants that screen sets it back to false. The services are filled in before the
    // shell is built from them. The announce callback holds this fixture's address, so a fixture
    // must stay where it was built.
    ShellFixture()
    {
        model->setHasOnboarded(true);
        services.announce = [this](const QString &text) { announced << text; };
        services.palette.commandBarShortcut = u"Ctrl+K"_qs;
        // The launch reads the agent CLI's connectors: these, never the user's.
        model->setMcpSettingsPath(mcpSettings);
        shell = std::make_unique<VudavShellModel>(*model, services);
    }

    // The shell's tasks are not kept: let the last ones finish while the
    // model they use still exists.
    ~ShellFixture() { QTest::qWait(100); }

    // Lets the shell's detached tasks and queued updates run a while.
    void settle() { QTest::qWait(50); }
    // Runs the event loop until done() holds, for at most five seconds.
    bool settleUntil(const std::function<bool()> &done) { return QTest::qWaitFor(done, 5000); }

    // Everything the shell announces, in order. It is declared before the shell and so destroyed
    // after it, which keeps the announce callback's target alive for as long as the shell exists.
    QStringList announced;
    // Only the path is set here. The file does not exist until a test writes it, so by default
    // there are no connectors to read.
    const QString mcpSettings = data->file(u"muse-settings.json"_qs);
    VudavShellModel::Services services;
    // Declared last, so it is destroyed first, ahead of the services here and of the model in the
    // base class. Being a pointer, it can also be dropped in the middle of a test while the model
    // lives on.
    std::unique_ptr<VudavShellModel> shell;
};

} // namespace

TEST(VudavRail, RuntimeStatePicksTheFirstTrueFlag)
{
    struct Case { bool connected, connecting, sleeping; VudavRuntimeState state; const char *label; };
    // Each row sets every flag that ranks below the expected one, so the table proves the order
    // and not just the mapping: with all three true the answer is connected, with connecting and
    // sleeping true it is connecting, and offline is what remains when none is set.
    const Case cases[] = {
        { true, true, true, VudavRuntimeState::connected, "Connected" },
        { false, true, true, VudavRuntimeState::connecting, "Connecting\u2026" },
        { false, false, true, VudavRuntimeState::sleeping, "Sleeping" },
        { false, false, false, VudavRuntimeState::offline, "Offline" },
    };
    for (const Case &c : cases) {
        const VudavRuntimeState state = VudavRail::runtimeState(c.connected, c.connecting, c.sleeping);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(VudavRail::label(state), QString::fromUtf8(c.label));
    }
    EXPECT_EQ(VudavRail::dotToken(VudavRuntimeState::connected), u"successFill"_qs);
}

TEST(VudavRail, BadgeVersionAndAccessibilityTexts)
{
    // One item takes the singular noun and verb. The second value shows that large counts are
    // written without a grouping separator: 1200, not 1,200.
    EXPECT_EQ(VudavRail::badgeValue(1), u"1 item needs attention"_qs);
    EXPECT_EQ(VudavRail::badgeValue(1200), u"1200 items need attention"_qs);
    EXPECT_EQ(VudavRail::runtimeAccessibilityLabel(VudavRuntimeState::offline, std::nullopt), u"Runtime: Offline"_qs);
    EXPECT_EQ(VudavRail::runtimeAccessibilityLabel(VudavRuntimeState::connected, u"Muse 1.3.0"_qs),
              u"Runtime: Connected, Muse 1.3.0"_qs);
    // No line at all and a line without a version give the same result, so a caller has one case
    // to handle. In the readable line the name gains its capital and the text after the number is
    // dropped.
    EXPECT_EQ(VudavRail::shortVersion(std::nullopt), std::nullopt);
    EXPECT_EQ(VudavRail::shortVersion(u"muse: unknown build"_qs), std::nullopt);
    EXPECT_EQ(VudavRail::shortVersion(u"muse 1.1.4 (abc)"_qs), u"Muse 1.1.4"_qs);
}

// The rail and the settings caption word the agent CLI's version line as the
// CLI's setup reads it: a line it cannot read shows no version, and a
// version shows in the one spelling the setup gives it.
TEST(VudavRail, VersionLinesReadAsTheCLISetupReadsThem)
{
    // An absent rail value means no version is shown, while the caption is always a full sentence
    // part that simply ends early in that case.
    struct Case { const char *line; std::optional<QString> rail; const char *caption; };
    // Three plain numbers after the name are needed. A suffix such as -beta, a slash in place of
    // the space or a fourth number makes the whole line unreadable rather than being cut off. The
    // parts are read as numbers, so 01.02.3 comes out as 1.2.3.
    const Case cases[] = {
        { "muse 1.3.0", u"Muse 1.3.0"_qs, "Connected \u00B7 Muse 1.3.0" },
        { "muse 1.4.0-beta", std::nullopt, "Connected" },
        { "muse-code/1.2.3", std::nullopt, "Connected" },
        { "muse 1.2.3.4", std::nullopt, "Connected" },
        { "muse 01.02.3", u"Muse 1.2.3"_qs, "Connected \u00B7 Muse 1.2.3" },
    };
    for (const Case &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(VudavRail::shortVersion(line), c.rail) << c.line;
        EXPECT_EQ(VudavHostedScreens::settingsCaption(true, false, false, line), QString::fromUtf8(c.caption)) << c.line;
        const CLIVersionCheck check = CorvelModel::checkCLIVersion(line);
        // Ties the rail to the model's own reader in both directions: a version shows exactly when
        // the model can read the line. Loosening or tightening one of the two alone fails here.
        EXPECT_EQ(c.rail.has_value(), check.kind != CLIVersionCheck::Kind::unreadable) << c.line;
    }
}

TEST(VudavRail, EachDestinationNamesAScreenOfTheWindowsModule)
{
    ShellFixture f;
    // Goes through the full list of destinations, so one added to that list is checked without
    // touching this test. The file is looked up among the compiled-in resources, which catches a
    // screen that was named but never added to the QML module.
    for (VudavRailDestination destination : allRailDestinations()) {
        const QString file = screenFile(destination);
        EXPECT_TRUE(file.endsWith(u".qml"_qs) && QFile::exists(u":/qt/qml/Corvel/Ui/"_qs + file)) << qPrintable(file);
        EXPECT_EQ(f.shell->screenFile(rawValue(destination)), file);
    }
    // A raw value that names no destination gives an empty file name, not some default screen.
    EXPECT_EQ(f.shell->screenFile(u"nowhere"_qs), QString());
}

TEST(VudavHostedScreens, Captions)
{
    // Zero takes the plural form, and exactly one takes the singular.
    EXPECT_EQ(VudavHostedScreens::connectorCountCaption(0), u"0 connectors"_qs);
    EXPECT_EQ(VudavHostedScreens::connectorCountCaption(1), u"1 connector"_qs);
    EXPECT_EQ(VudavHostedScreens::taskCountCaption(1), u"1 task"_qs);
    EXPECT_EQ(VudavHostedScreens::skillsCountCaption(1, 0), u"1 revisions \u00B7 0 host"_qs);
    struct Case { bool connected, connecting, sleeping; std::optional<QString> line; const char *caption; };
    // The version is added when connected and when not connected, but left out while connecting or
    // sleeping even if the line is readable. The second row also shows that connected outranks
    // connecting, and that an unreadable line leaves just the state.
    const Case cases[] = {
        { true, false, false, u"muse 1.3.0"_qs, "Connected \u00B7 Muse 1.3.0" },
        { true, true, false, u"garbled"_qs, "Connected" },
        { false, false, false, u"muse 1.2.5"_qs, "Not connected \u00B7 Muse 1.2.5" },
        { false, false, false, std::nullopt, "Not connected" },
        { false, true, true, u"muse 1.2.5"_qs, "Connecting\u2026" },
        { false, false, true, u"muse 1.2.5"_qs, "Sleeping \u00B7 reconnects on send" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(VudavHostedScreens::settingsCaption(c.connected, c.connecting, c.sleeping, c.line),
                  QString::fromUtf8(c.caption));
}

TEST(VudavShellNavigation, RemembersScreensBothWaysAndNeverSettings)
{
    ShellFixture f;
    // Two stored destinations, team and sessions, lead to the same agents screen and differ in the
    // segment alone. That is why each row expects a screen and a segment, and why the stored value
    // cannot be worked out from the screen by itself.
    struct Case { SidebarDestination stored; const char *screen; const char *segment; };
    const Case cases[] = {
        { SidebarDestination::team, "agents", "sessions" },
        { SidebarDestination::sessions, "agents", "mine" },
        { SidebarDestination::scheduled, "routines", "mine" },
        { SidebarDestination::mcp, "mcp", "mine" },
    };
    for (const Case &c : cases) {
        // The shell takes the request up during this call: the checks below run with no event loop
        // in between, and they expect the request to be cleared so that it cannot be followed
        // twice.
        f.model->setPendingDestinationRequest(c.stored);
        EXPECT_EQ(f.shell->selectionRaw(), QString::fromUtf8(c.screen));
        EXPECT_EQ(f.shell->agentsSegmentRaw(), QString::fromUtf8(c.segment));
        EXPECT_FALSE(f.model->pendingDestinationRequest());
        EXPECT_EQ(f.model->preferences().string(kDestination), rawValue(c.stored));
        // Puts the segment back, so that a row's expected segment does not depend on the one the
        // row before it left behind.
        f.shell->setAgentsSegment(VudavShellModel::AgentsSegment::mine);
    }
    // Settings is shown but not remembered. The stored value is still mcp, left by the last row of
    // the table, so the next run would open there.
    f.shell->setSelection(VudavRailDestination::settings);
    EXPECT_EQ(f.model->preferences().string(kDestination), u"mcp"_qs);
}

TEST(VudavShellLaunch, RestoresTheRememberedScreenOnceAfterTheFirstSuccessfulReload)
{
    ShellFixture f;
    // Written after the fixture built its shell, so this shell is still on home and can reach the
    // agents screen only through the restore that follows a reload.
    f.model->preferences().setString(kDestination, u"team"_qs);
    // A team board file that no longer reads fails the reload.
    writeFile(f.data->file(TeamTaskStore::fileName), "{broken");
    wait(f.shell->reloadProjects());
    // Only the start of the message is compared, since the rest depends on how the file failed to
    // read.
    EXPECT_TRUE(f.shell->errorMessageText().startsWith(u"Could not load projects: "_qs));
    // value(0) gives an empty string when nothing was announced, so a missing announcement shows
    // up as a failed comparison and not as an access outside the list.
    EXPECT_EQ(f.announced.value(0), f.shell->errorMessageText());
    // The failed reload leaves the selection alone and must not use up the single restore, because
    // the next reload is still expected to perform it.
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::home);

    // With the broken file gone the next reload succeeds, and this is the one that brings back
    // team as the agents screen with its sessions segment.
    QFile::remove(f.data->file(TeamTaskStore::fileName));
    wait(f.shell->reloadProjects());
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::agents);
    EXPECT_EQ(f.shell->agentsSegment(), VudavShellModel::AgentsSegment::sessions);

    // The user moves on; a second reload never takes them back.
    f.shell->setSelection(VudavRailDestination::skills);
    // A different screen is stored before the last reload, so a second restore would be visible:
    // the selection would jump from skills to mcp.
    f.model->preferences().setString(kDestination, u"mcp"_qs);
    wait(f.shell->reloadProjects());
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::skills);
}

// The window is built over the shell before the data folder is read: the
// screen the last run left is its first, not Home replaced by it.
TEST(VudavShellLaunch, StartsOnTheRememberedScreenBeforeTheDataFolderIsRead)
{
    ShellFixture f;
    f.model->preferences().setString(kDestination, u"team"_qs);
    // A second shell over the same model, because the fixture's own was built before the
    // preference was written. No reload runs here, so the screen can only have come from the
    // constructor.
    VudavShellModel shell(*f.model, f.services);
    EXPECT_EQ(shell.selection(), VudavRailDestination::agents);
    EXPECT_EQ(shell.agentsSegment(), VudavShellModel::AgentsSegment::sessions);
    // Choosing the first screen is not the restore itself. That is still outstanding and happens
    // after a reload, when it can be checked whether a remembered project exists.
    EXPECT_FALSE(shell.didRestoreNavigation());

    // A stored value that names no screen, such as one left by other means, falls back to home.
    f.model->preferences().setString(kDestination, u"no such screen"_qs);
    EXPECT_EQ(VudavShellModel(*f.model, f.services).selection(), VudavRailDestination::home);
}

TEST(VudavShellLaunch, ARemovedRememberedProjectShowsTheNoticeAndStaysHome)
{
    ShellFixture f;
    // A random id that no project in the fresh folder has. The name is stored beside the id
    // because a project that is gone can no longer supply one, and the notice needs it.
    f.model->preferences().setString(kProjectID, Uuid::create().text());
    f.model->preferences().setString(kProjectName, u"Docs"_qs);
    // Set back to false so that launch() shows the onboarding, which it must do at once and not
    // after the reload.
    f.model->setHasOnboarded(false);
    f.shell->launch();
    EXPECT_TRUE(f.shell->showingOnboarding());
    EXPECT_EQ(f.shell->errorMessageText(), QString());
    // Until the reload has finished: nothing of it may outlive the fixture.
    ASSERT_TRUE(f.settleUntil([&] { return f.shell->didRestoreNavigation(); }));
    EXPECT_EQ(f.shell->restoreIssueDetail(),
              u"\u201CDocs\u201D is no longer in Corvel \u2014 it may have been removed or its data deleted. Re-add the folder "
              "to continue there, or dismiss this notice."_qs);
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::home);
    // Dismissing has to clear the issue in the model, not merely hide the text in the shell.
    f.shell->dismissRestoreIssue();
    EXPECT_FALSE(f.model->navigationRestoreIssue());
}

TEST(VudavShellLaunch, ARemovalACrashLeftPreparedIsRolledBackBeforeTheRememberedScreen)
{
    ShellFixture f;
    const ProjectRecord project = f.addFolderProject(u"web"_qs);
    wait(f.model->reload());
    const QString journalPath = f.data->file(ProjectRemovalJournal::fileName);
    // A complete removal first, through the normal path. It leaves both the project list and the
    // journal empty, so whatever comes back later can have come only from the record written by
    // hand below.
    wait(f.model->removeProject(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(f.model->projects().isEmpty());
    ASSERT_FALSE(QFileInfo::exists(journalPath));

    // A crash once both stores had let go of the project, before the journal
    // moved on, leaves its first record; the next launch remembers that
    // project's screen.
    Json prepared = Json::object();
    // The record carries the whole project, not just its id, since by now nothing else holds the
    // data needed to put it back. The phase is what tells the launch to undo the removal instead
    // of finishing it.
    prepared["schemaVersion"] = 1;
    prepared["transactionID"] = Uuid::create();
    prepared["project"] = project;
    prepared["objectives"] = Json::array();
    prepared["phase"] = "prepared";
    writeFile(journalPath, json::encodeBytes(prepared));
    // The remembered screen depends on the project being there, which is what makes the order of
    // the launch visible: navigation restored before the rollback would find no project and raise
    // the notice.
    f.model->preferences().setString(kDestination, u"projects"_qs);
    f.model->preferences().setString(kProjectID, project.id.text());
    f.model->preferences().setString(kProjectName, u"web"_qs);
    f.shell->launch();
    ASSERT_TRUE(f.settleUntil([&] { return f.shell->didRestoreNavigation(); }));
    // The count guards the first() below and shows that the project came back once. The same id
    // matters as much as the same name, because the remembered screen refers to the project by id.
    // The journal must be gone too, or the following launch would act on it again.
    ASSERT_EQ(f.model->projects().size(), 1);
    EXPECT_EQ(f.model->projects().first().id, project.id);
    EXPECT_FALSE(QFileInfo::exists(journalPath));
    EXPECT_EQ(f.shell->restoreIssueDetail(), QString()) << "the project was back before navigation was restored";
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::projects);
    EXPECT_EQ(f.shell->errorMessageText(), QString());
}

// No agent CLI, so no host to connect: the home screen's connector lines
// and the MCP caption still count what the settings hold.
TEST(VudavShellLaunch, ReadsTheConnectorsWithoutWaitingForTheAgentHost)
{
    ShellFixture f;
    // Written before launch() into the path the fixture gave the model, so the launch finds one
    // enabled connector named docs.
    writeFile(f.mcpSettings, R"({"mcp_servers": {"docs": {"transport": "streamable_http",
              "url": "https://docs.example.com/mcp", "enabled": true}}})");
    f.shell->launch();
    // Two separate pieces of work are awaited: the restored navigation marks the end of the
    // reload, and the cleared notice marks the end of reading the connectors. Neither implies the
    // other.
    ASSERT_TRUE(f.settleUntil([&] { return f.shell->didRestoreNavigation() && !f.model->mcpNotice(); }));
    ASSERT_EQ(f.model->mcpConnectors().size(), 1);
    EXPECT_EQ(f.model->mcpConnectors().first().id, u"docs"_qs);
    // Confirms that the connector was counted from the settings file, with no host connected at
    // any point the test can see.
    EXPECT_FALSE(f.model->runtimeConnected());
}

TEST(VudavShellMenu, EveryCommandInAnEmptyWorkspace)
{
    // The object is the payload posted with the command. Only corvelShowScreen uses one in this
    // table; the other rows pass an empty value.
    struct Case { AppNotification notification; QVariant object; const char *error; const char *screen; };
    // An empty error means the command does nothing visible here. The three rows for
    // corvelShowScreen show that the payload must be a string with the exact raw value: the wrong
    // case and a number are ignored without a message, and just the lower-case mcp changes the
    // screen.
    const Case cases[] = {
        { AppNotification::corvelNewChat, {}, "Select a project first \u2014 chats belong to a project.", "home" },
        { AppNotification::corvelRevealProject, {}, "", "home" },
        { AppNotification::corvelRemoveProject, {}, "", "home" },
        { AppNotification::corvelOpenReview, {}, "Nothing to review \u2014 capture a snapshot first.", "home" },
        { AppNotification::corvelNextAttention, {}, "Nothing needs attention.", "home" },
        { AppNotification::corvelNextChat, {}, "", "home" },
        { AppNotification::corvelPreviousChat, {}, "", "home" },
        { AppNotification::corvelReviewPlan, {}, "No pending plan to review.", "home" },
        { AppNotification::corvelOpenTerminalHere, {}, "", "home" },
        { AppNotification::corvelShowScreen, u"MCP"_qs, "", "home" },
        { AppNotification::corvelShowScreen, 6, "", "home" },
        { AppNotification::corvelShowScreen, u"mcp"_qs, "", "mcp" },
    };
    for (const Case &c : cases) {
        // A new shell and centre for each row, so that an error or a screen left by one command
        // cannot pass for the result of the next.
        ShellFixture f;
        AppNotificationCenter center;
        f.shell->listen(center);
        center.post(c.notification, c.object);
        // Some commands may act in a later turn of the event loop, so the rows that expect no
        // change need this wait as much as those that expect one. Without it they could pass
        // before anything had happened.
        f.settle();
        EXPECT_EQ(f.shell->errorMessageText(), QString::fromUtf8(c.error)) << qPrintable(notificationName(c.notification));
        EXPECT_EQ(f.shell->selectionRaw(), QString::fromUtf8(c.screen)) << qPrintable(notificationName(c.notification));
        // With no project selected, no command may leave a removal waiting to be confirmed, and
        // that includes corvelRemoveProject itself.
        EXPECT_FALSE(f.model->pendingProjectRemoval());
    }
}

TEST(VudavShellMenu, SheetsAndSearchFollowTheirNotifications)
{
    ShellFixture f;
    AppNotificationCenter center;
    f.shell->listen(center);
    center.post(AppNotification::corvelReportIssue);
    center.post(AppNotification::corvelShowGuide);
    // Checked straight after the two posts, so both flags are set within the post. The second
    // sheet does not clear the flag of the first.
    EXPECT_TRUE(f.shell->showingDiagnostics());
    EXPECT_TRUE(f.shell->showingGuide());

    // While the review is showing, the search command is dropped and not kept for later: closing
    // the review does not open the palette, and the command has to be given again.
    f.shell->setShowReview(true);
    center.post(AppNotification::corvelFocusSearch);
    EXPECT_FALSE(f.shell->paletteRequested());
    f.shell->setShowReview(false);
    center.post(AppNotification::corvelFocusSearch);
    EXPECT_TRUE(f.shell->paletteRequested());
    EXPECT_TRUE(f.shell->commandFocused());

    // On the skills screen the screen's own search takes the command, each
    // time it is given, and the palette stays closed.
    f.shell->setPaletteRequested(false);
    f.shell->setCommandFocused(false);
    f.shell->setSelection(VudavRailDestination::skills);
    SkillsViewModel skills;
    skills.setModelObject(f.model.get());
    // The skills view model listens on the same centre as the shell, so one post reaches both, and
    // exactly one of them may act on it.
    skills.setNotificationsObject(&center);
    // Attached after the set-up, so it counts just the changes the two posts cause.
    QSignalSpy focusing(&skills, &SkillsViewModel::searchFocusedChanged);
    center.post(AppNotification::corvelFocusSearch);
    EXPECT_TRUE(skills.searchFocused());
    EXPECT_FALSE(f.shell->paletteRequested());
    EXPECT_FALSE(f.shell->commandFocused());
    center.post(AppNotification::corvelFocusSearch);
    EXPECT_TRUE(skills.searchFocused());
    // The first command takes the flag from false to true, one change. The second finds it already
    // true, lowers it and raises it again, two more, because setting true over true would give the
    // field no signal to take the focus back.
    EXPECT_EQ(focusing.count(), 3) << "raised, lowered and raised again";
}

// The highlight is on a row the arrows chose: rows coming or going above it
// while the palette is open leave it on that row, so Return opens what was
// chosen and not whatever slid into its place.
TEST(VudavShellPalette, TheHighlightStaysOnItsRowWhenTheRowsAboveChange)
{
    ShellFixture f;
    // The three names share a prefix that the query below uses, so the palette holds these rows
    // and nothing else, and their positions are known.
    const ProjectRecord alpha = f.addAndLoad(u"Pal Alpha"_qs);
    const ProjectRecord beta = f.addAndLoad(u"Pal Beta"_qs);
    f.addAndLoad(u"Pal Gamma"_qs);
    const auto titles = [&] {
        QStringList out;
        for (const VudavPalette::Item &item : f.shell->paletteItems())
            out << item.title;
        return out;
    };
    const auto highlighted = [&] {
        const QList<VudavPalette::Item> items = f.shell->paletteItems();
        // No highlight, or an index past the end of a shortened list, gives an empty title. A
        // wrong index then fails the comparison instead of reading outside the list.
        const int at = f.shell->paletteIndex().value_or(-1);
        return at >= 0 && at < items.size() ? items[at].title : QString();
    };
    f.shell->openCommandBar();
    f.shell->setCommandText(u"pal "_qs);
    ASSERT_EQ(titles(), (QStringList{ u"Pal Alpha"_qs, u"Pal Beta"_qs, u"Pal Gamma"_qs }));
    // Moves the highlight from row 0 to row 1, which is Pal Beta. Once Pal Alpha has gone, Pal
    // Beta is row 0 and Pal Gamma is row 1, so a highlight kept as a bare number would now point
    // at Pal Gamma.
    ASSERT_TRUE(f.shell->commandKey(Qt::Key_Down));
    ASSERT_EQ(highlighted(), u"Pal Beta"_qs);

    // The row above it goes, and the rows are ranked again when the shell
    // next hears of the model (an attention badge changing, say).
    wait(f.model->removeProject(alpha.id, CommandOrigin::Sidebar, Uuid::create()));
    // Emitted by hand so that the rows are ranked again at this point, without waiting for the
    // shell's own queued update.
    Q_EMIT f.shell->modelStateChanged();
    ASSERT_EQ(titles(), (QStringList{ u"Pal Beta"_qs, u"Pal Gamma"_qs }));
    EXPECT_EQ(highlighted(), u"Pal Beta"_qs);

    // Submitting stands for Return. The project opens in a later turn, so the selection is
    // awaited, and it must be the id of Pal Beta.
    f.shell->submitCommand();
    ASSERT_TRUE(f.settleUntil([&] { return f.model->selectedID() == beta.id; }));
}

TEST(VudavShellMenu, AChosenFolderKeepsItsWholeNameAndOpensProjects)
{
    ShellFixture f;
    // The trailing slash is dropped before the last part is taken, and the .com is part of the
    // name, not a file suffix to cut off.
    EXPECT_EQ(VudavShellModel::folderDisplayName(u"/work/example.com/"_qs), u"example.com"_qs);
    const QString folder = f.data->file(u"sites/example.com"_qs);
    QDir().mkpath(folder);
    f.shell->folderChosen(QUrl::fromLocalFile(folder));
    // The result is not checked here because the checks below fail by themselves if the screen
    // never changes. The size is asserted first since first() needs a non-empty list.
    f.settleUntil([&] { return f.shell->selection() == VudavRailDestination::projects; });
    ASSERT_EQ(f.model->projects().size(), 1);
    EXPECT_EQ(f.model->projects().first().displayName, u"example.com"_qs);
    EXPECT_EQ(f.model->selectedID(), f.model->projects().first().id);
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::projects);
}

// The model keeps the add running when the shell that chose the folder goes
// first: the add ends in the model and nothing touches the gone shell (a
// sanitized build reports it if it does).
TEST(VudavShellMenu, AFolderChosenJustBeforeTheShellGoesIsStillAdded)
{
    ShellFixture f;
    const QString folder = f.data->file(u"sites/late"_qs);
    QDir().mkpath(folder);
    f.shell->folderChosen(QUrl::fromLocalFile(folder));
    // No event loop runs between choosing the folder and this line, so whatever part of the add
    // was left for later turns has to finish without the shell.
    f.shell.reset();
    ASSERT_TRUE(f.settleUntil([&] { return f.model->projects().size() == 1; }));
    // One more wait after the project has appeared gives any remaining step of the add time to
    // run, which is when it would reach for the shell.
    f.settle();
    EXPECT_EQ(f.model->projects().first().displayName, u"late"_qs);
}

TEST(VudavShellMenu, NextAttentionWalksTheItemsAndWraps)
{
    ShellFixture f;
    const ProjectRecord project = f.addFolderProject(u"app"_qs);
    wait(f.model->reload());
    // Three items of the same kind in the same project, so nothing but their ids tells them apart
    // in the walk below.
    QList<AttentionItem> items;
    for (int i = 0; i < 3; ++i)
        items << AttentionItem{ Uuid::create(), AttentionItem::Kind::FailedWork, project.id, std::nullopt, std::nullopt,
                                u"item %1"_qs.arg(i) };
    f.model->setAttentionLedger(items);
    // The badge follows the model through a queued update, so the loop has to run before the count
    // is read.
    f.settle();
    EXPECT_EQ(f.shell->badgeCount(), 3);
    EXPECT_EQ(f.shell->badgeValueText(), u"3 items need attention"_qs);
    QList<Uuid> opened;
    // Four steps over three items: the first three visit each item once, and the fourth must come
    // round to the first again.
    for (int i = 0; i < 4; ++i) {
        f.shell->openNextAttention();
        // The cursor is read directly after the call, so it moves at once, while opening the
        // project takes longer and is awaited on the next line.
        opened << *f.model->lastAttentionCursor();
        f.settleUntil([&] { return f.shell->selection() == VudavRailDestination::projects; });
    }
    // The expected order is the one the model gives, not the one the items were created in, since
    // the model is free to rank them.
    const QList<AttentionItem> order = f.model->needsAttentionItems();
    EXPECT_EQ(opened, (QList<Uuid>{ order[0].id, order[1].id, order[2].id, order[0].id }));
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::projects);
}

TEST(VudavShellRail, FollowsTheModelsRuntimeFields)
{
    ShellFixture f;
    EXPECT_EQ(f.shell->runtimeAccessibilityLabel(), u"Runtime: Offline"_qs);
    // Attached before the two setters run. Both fields change within one turn of the event loop,
    // and the shell must gather them into a single signal, so the count is 1 and not 2.
    QSignalSpy changed(f.shell.get(), &VudavShellModel::modelStateChanged);
    f.model->setRuntimeConnected(true);
    f.model->setCliVersionLine(u"muse 1.3.0"_qs);
    f.settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.shell->runtimeLabel(), u"Connected"_qs);
    EXPECT_EQ(f.shell->runtimeLine(), u"Muse 1.3.0"_qs);
}

TEST(VudavLinkPolicy, DecidesBySchemeAndHost)
{
    // A null refusal means that the link is allowed.
    struct Case { const char *url; const char *refusal; };
    // The scheme is compared without regard to case. The http:/just/a/path row has an allowed
    // scheme but no host, so it is refused like a foreign scheme. A relative path has no scheme to
    // name and gets a wording of its own.
    const Case cases[] = {
        { "HTTPS://example.com/a", nullptr },
        { "mailto:someone@example.com", nullptr },
        { "http:/just/a/path", "Blocked a http: link (http:/just/a/path). Corvel opens only web and email links \u2014 the "
                               "address was copied to the clipboard." },
        { "ftp://example.com/x", "Blocked a ftp: link (ftp://example.com/x). Corvel opens only web and email links "
                                 "\u2014 the address was copied to the clipboard." },
        { "notes/readme.md", "Blocked a link with no scheme (notes/readme.md). Corvel opens only web and email links "
                             "\u2014 the address was copied to the clipboard." },
    };
    for (const Case &c : cases) {
        const auto refusal = VudavLinkPolicy::refusal(QUrl(QString::fromUtf8(c.url)));
        if (c.refusal)
            EXPECT_EQ(refusal, QString::fromUtf8(c.refusal)) << c.url;
        else
            EXPECT_EQ(refusal, std::nullopt) << c.url;
    }
}

TEST(VudavLinkPolicy, ARefusedLinkGoesToTheClipboardWholeAndNeverToTheDesktop)
{
    DesktopOpenerStandIn desktop;
    LinkPolicy policy;
    QStringList refusals;
    QObject::connect(&policy, &LinkPolicy::refused, [&](const QString &s) { refusals << s; });
    // The prefix has 8 characters and the filling 113, which makes 121: one more than the 120 the
    // sentence shows, the shortest address that has to be cut.
    const QString address = u"file:///"_qs + QString(113, u'a');
    ASSERT_EQ(address.size(), 121);
    // The refused link first: had it gone to the desktop, it would be there first.
    policy.open(QUrl(address));
    policy.open(QUrl(u"https://example.com"_qs));
    ASSERT_TRUE(desktop.waitForHandedOn(1));
    // Exactly one link reached the desktop, the web link opened second, so the refused one was not
    // merely late.
    EXPECT_EQ(desktop.handedOn(), QStringList{ u"https://example.com"_qs });
    ASSERT_EQ(refusals.size(), 1);
    // The sentence carries the first 120 characters and an ellipsis inside the brackets, while the
    // clipboard must hold all 121, since a shortened address would be of no use when pasted.
    EXPECT_TRUE(refusals[0].contains(u"("_qs + address.left(120) + u"\u2026)"_qs)) << qPrintable(refusals[0]);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);

    // The banner takes the refusal.
    ShellFixture f;
    // The shell shows the sentence as it was given, without adding to it or shortening it again.
    f.shell->linkRefused(refusals[0]);
    EXPECT_EQ(f.shell->errorMessageText(), refusals[0]);
}

TEST(VudavLinkPolicy, AnAllowedLinkTheDesktopCannotOpenIsReportedWithItsAddress)
{
    // A desktop without xdg-open.
    DesktopOpenerStandIn desktop(false);
    LinkPolicy policy;
    QList<std::pair<QString, QString>> failures;
    QObject::connect(&policy, &LinkPolicy::openFailed,
                     [&](const QString &sentence, const QString &address) { failures.append({ sentence, address }); });
    // A failure to open and a refusal are separate signals. This one must stay silent here, so the
    // test fails as soon as it is raised.
    QObject::connect(&policy, &LinkPolicy::refused, [](const QString &) { ADD_FAILURE() << "an allowed link is no refusal"; });
    policy.open(QUrl(u"https://example.com/notes"_qs));
    // The second way to open a link reports through the same signal. Both failures are counted
    // right after the calls, so they are signalled before the calls return.
    policy.openInSheet(QUrl(u"mailto:help@example.com"_qs));
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].first, u"Could not open https://example.com/notes \u2014 this computer has no app for web links. "
                                 "Copy the address to open it elsewhere."_qs);
    EXPECT_EQ(failures[0].second, u"https://example.com/notes"_qs);
    EXPECT_TRUE(failures[1].first.contains(u"no app for email links"_qs)) << qPrintable(failures[1].first);
    // A local file is named by its path and not as a file: address, and the sentence speaks of a
    // kind of file instead of web or email links.
    EXPECT_EQ(VudavLinkPolicy::openFailure(QUrl::fromLocalFile(u"/opt/corvel/NOTICES.txt"_qs)),
              u"Could not open /opt/corvel/NOTICES.txt \u2014 this computer has no app for this kind of file. "
              "Copy the address to open it elsewhere."_qs);

    policy.copyAddress(u"https://example.com/notes"_qs);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"https://example.com/notes"_qs);
}

// An e-mail link reaches the mail app without the fields that would attach a
// file of this computer to the message; everything else it says goes along.
TEST(VudavLinkPolicy, AnEmailLinkNeverAsksTheMailAppToAttachAFile)
{
    struct Case { const char *link, *handed; };
    // Field names are compared after percent-decoding and without regard to case, so %61ttach and
    // ATTACHMENT are dropped, as is a bare attach with no value. When the last field goes, the
    // question mark goes with it. Values are left alone: subject=attach stays, and x%20y keeps its
    // escape. The rule is for mailto links, so the same field in a web address is kept.
    const Case cases[] = {
        { "mailto:a@example.com?subject=Hi&attach=/home/u/.ssh/id_rsa", "mailto:a@example.com?subject=Hi" },
        { "mailto:a@example.com?ATTACHMENT=file:///etc/passwd", "mailto:a@example.com" },
        { "mailto:a@example.com?%61ttach=~/.ssh/id_rsa&body=x%20y&Attach=a&attach", "mailto:a@example.com?body=x%20y" },
        { "mailto:a@example.com?subject=attach&body=attachment", "mailto:a@example.com?subject=attach&body=attachment" },
        { "mailto:a@example.com", "mailto:a@example.com" },
        { "https://example.com/?attach=x", "https://example.com/?attach=x" },
    };
    DesktopOpenerStandIn desktop;
    LinkPolicy policy;
    qsizetype handed = 0;
    for (const Case &c : cases) {
        policy.open(QUrl(QString::fromUtf8(c.link)));
        // Counts up by one for each row and then requires that exact total, so a link handed on
        // twice, or one missing, fails at the row that caused it.
        ASSERT_TRUE(desktop.waitForHandedOn(++handed)) << c.link;
        ASSERT_EQ(desktop.handedOn().size(), handed) << c.link;
        EXPECT_EQ(desktop.handedOn().constLast().toStdString(), c.handed) << c.link;
    }
}

// A web link goes to the desktop's xdg-open, never to one planted in the
// folder Corvel was started from and reached through a relative PATH entry.
TEST(VudavLinkPolicy, AnAllowedLinkReachesOnlyAnXdgOpenInAnAbsolutePATHFolder)
{
    TempDir dir;
    const QString log = dir.file("opened.log");
    const QString planted = dir.file("planted-ran");
    const auto script = [](const QString &path, const QByteArray &body) {
        writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // The opener that should run writes its first argument to the log, which shows both that it
    // ran and what address it was given.
    script(dir.file("bin/xdg-open"), "printf '%s\\n' \"$1\" >> '" + log.toUtf8() + "'\n");
    // The other one leaves a marker file, so its absence at the end shows that it was not run.
    script(dir.file("project/xdg-open"), "touch '" + planted.toUtf8() + "'\n");
    const QByteArray pathBefore = qgetenv("PATH");
    const QString folderBefore = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.file("project")));
    // The relative entry comes first and the current folder is the one with the planted script, so
    // an ordinary search in PATH order would pick that script. The system folders stay in the list
    // because the scripts use standard tools such as touch.
    qputenv("PATH", ".:" + dir.file("bin").toUtf8() + ":/usr/bin:/bin");
    // PATH and the current folder belong to the whole process and would affect later tests. The
    // guard puts them back even when an assertion returns early. It is declared after the
    // temporary folder, so it runs first and the process has left that folder before it is
    // removed.
    const auto back = qScopeGuard([&] {
        qputenv("PATH", pathBefore);
        QDir::setCurrent(folderBefore);
    });

    LinkPolicy policy;
    QStringList failures;
    QObject::connect(&policy, &LinkPolicy::openFailed, [&](const QString &sentence, const QString &) { failures << sentence; });
    policy.open(QUrl(u"https://example.com/notes"_qs));
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(u'\n'));
    // The opener is a separate process, so its log appears some time after open() has returned.
    EXPECT_TRUE(spinEventsUntil([&] { return QFile::exists(log); }));
    EXPECT_EQ(readFile(log), "https://example.com/notes\n");
    EXPECT_FALSE(QFile::exists(planted));
}

TEST(VudavLinkPolicy, TheAddressCopiedAndNamedIsTheLinksOwnEncodedText)
{
    // Decoded, an escaped space split the address where it was pasted, an
    // escaped override reordered the sentence, and a look-alike host read
    // as the one it imitates.
    DesktopOpenerStandIn desktop(false);
    LinkPolicy policy;
    QStringList refusals;
    QList<std::pair<QString, QString>> failures;
    QObject::connect(&policy, &LinkPolicy::refused, [&](const QString &s) { refusals << s; });
    QObject::connect(&policy, &LinkPolicy::openFailed,
                     [&](const QString &sentence, const QString &address) { failures.append({ sentence, address }); });

    // Two refused schemes, each with an escape that decoding would turn into something else: %20
    // into a space, and %E2%80%AE into the character that reverses the direction of the text after
    // it. Clipboard and sentence must both keep the escapes as written.
    for (const QString &address : { u"file:///tmp/my%20notes.txt"_qs, u"vscode://open/%E2%80%AEtxt.exe"_qs }) {
        refusals.clear();
        policy.open(QUrl(address));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
        ASSERT_EQ(refusals.size(), 1) << qPrintable(address);
        EXPECT_TRUE(refusals[0].contains(u"("_qs + address + u")"_qs)) << qPrintable(refusals[0]);
    }

    // Two allowed links that fail because this desktop has no opener. The xn-- host must stay in
    // that ASCII form, and the escapes must survive in the path and the query alike.
    for (const QString &address : { u"https://example.com/a%20b?q=c%20d"_qs, u"https://xn--pple-43d.com/login"_qs }) {
        failures.clear();
        policy.open(QUrl(address));
        ASSERT_EQ(failures.size(), 1) << qPrintable(address);
        EXPECT_EQ(failures[0].second, address);
        EXPECT_TRUE(failures[0].first.startsWith(u"Could not open "_qs + address + u" \u2014"_qs))
                << qPrintable(failures[0].first);
        // Copies the address that came with the signal, so the whole route is covered: from the
        // link through the failure to the clipboard, the text stays the same.
        policy.copyAddress(failures[0].second);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    }
}

TEST(VudavLinkPolicy, NoViewCallsTheDesktopsUrlHandlerItself)
{
    int files = 0;
    // Reads the QML files compiled into the module, subfolders included, as plain text. A view
    // calling the handler itself would go past the link policy, with its refusals and its copied
    // address, and no test of the policy would notice.
    for (QDirIterator it(u":/qt/qml/Corvel/Ui"_qs, { u"*.qml"_qs }, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("openUrlExternally")) << qPrintable(file.fileName());
        ++files;
    }
    // If the resource folder were renamed, the loop would find no files and pass without checking
    // anything. This line makes that a failure.
    EXPECT_GT(files, 0);
}

// Finds an item by objectName among the visual descendants.
static QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    // Looks at the item itself first, then goes depth first through its children, so the first
    // match in that order wins where a name occurs twice. It follows the visual tree, not the
    // QObject tree. The item must not be null, and null comes back when nothing matches.
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

TEST(VudavShellView, LoadsWithoutWarningsAndTheRailSwitchesScreens)
{
    ShellFixture f;
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_qs);
    QStringList warnings;
    // Connected before the component is created, so that warnings raised while it loads are
    // collected too.
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError> &list) {
        for (const QQmlError &e : list)
            warnings << e.toString();
    });
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Corvel.Ui\nVudavShell { width: 1200; height: 700; property var theme: VudavTheme }",
                      QUrl(u"file:///shell/Scene.qml"_qs));
    ASSERT_TRUE(component.isReady()) << qPrintable(component.errorString());
    // The shell is passed as an initial property so that it is in place when the bindings are
    // first evaluated. Set afterwards, they would first run against no shell and could raise
    // warnings that this test counts.
    std::unique_ptr<QObject> created(component.createWithInitialProperties(
            { { u"shell"_qs, QVariant::fromValue<QObject *>(f.shell.get()) } }));
    auto *root = qobject_cast<QQuickItem *>(created.get());
    ASSERT_TRUE(root) << qPrintable(component.errorString());
    QQuickWindow window;
    window.resize(1200, 700);
    // This sets the visual parent alone. The root still belongs to the pointer above, which is
    // declared before the window and therefore outlives it.
    root->setParentItem(window.contentItem());
    window.show();
    QTest::qWait(100);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));

    auto *mcp = findItem(root, u"rail_mcp"_qs);
    ASSERT_TRUE(mcp);
    // The middle of the rail entry, turned from its own coordinates into those of the scene, which
    // are the ones the simulated click expects.
    const QPointF centre = mcp->mapToScene(QPointF(mcp->width() / 2, mcp->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_EQ(f.shell->selection(), VudavRailDestination::mcp);
    QTest::qWait(50);
    auto *section = findItem(root, u"hostedSection"_qs);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->isVisible());

    // Pictures for a look, light and dark, when asked for.
    if (const QByteArray folder = qgetenv("CORVEL_SHELL_SHOTS"); !folder.isEmpty()) {
        f.shell->linkRefused(u"Blocked a file: link (file:///etc). Corvel opens only web and email links \u2014 the "
                             "address was copied to the clipboard."_qs);
        QTest::qWait(50);
        window.grabWindow().save(QString::fromLocal8Bit(folder) + u"/shell-light.png"_qs);
        // The theme is the property declared in the scene text above, so the root has it here even
        // though the shell itself is given none by the test.
        QObject *theme = root->property("theme").value<QObject *>();
        if (theme) {
            theme->setProperty("dark", true);
            QTest::qWait(50);
            window.grabWindow().save(QString::fromLocal8Bit(folder) + u"/shell-dark.png"_qs);
            f.shell->openCommandBar();
            f.shell->setCommandText(u"set"_qs);
            QTest::qWait(100);
            window.grabWindow().save(QString::fromLocal8Bit(folder) + u"/palette-dark.png"_qs);
            theme->setProperty("dark", false);
            QTest::qWait(50);
            window.grabWindow().save(QString::fromLocal8Bit(folder) + u"/palette-light.png"_qs);
            // The palette is closed before the guide opens, so that it does not cover the guide in
            // the next pictures.
            f.shell->dismissCommandBar();
            f.shell->setShowingGuide(true);
            f.shell->help()->toggle(u"approvals"_qs);
            QTest::qWait(100);
            window.grabWindow().save(QString::fromLocal8Bit(folder) + u"/guide-light.png"_qs);
            theme->setProperty("dark", true);
            QTest::qWait(50);
            window.grabWindow().save(QString::fromLocal8Bit(folder) + u"/guide-dark.png"_qs);
        }
    }
}

// Each presentation of the guide opens with an empty search: the field shows
// the search the list is filtered by, not what was typed the time before.
TEST(VudavShellView, TheGuideOpensAgainWithAnEmptySearchField)
{
    ShellFixture f;
    QmlWindowScene scene("import QtQuick\nimport Corvel.Ui\nVudavShell { width: 1200; height: 700 }",
                         u"file:///shell/Guide.qml"_qs, { { u"shell"_qs, QVariant::fromValue<QObject *>(f.shell.get()) } },
                         QSize(1200, 700));
    ASSERT_TRUE(scene.root) << qPrintable(scene.warnings.join(u'\n'));
    // Looked up anew each time instead of being kept, because the field goes away with the guide
    // and another takes its place when the guide opens again.
    const auto search = [&] { return shownWindowItemNamed(&scene.window, u"guideSearch"_qs); };

    f.shell->setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] { return search() != nullptr; }));
    typeOnceFocused(&scene.window, search(), u"rewind"_qs);
    // The typed text has to reach the help model as well as the field, otherwise the check after
    // reopening could pass with a query that had never been set.
    ASSERT_TRUE(spinEventsUntil([&] { return f.shell->help()->query() == u"rewind"_qs; }));
    ASSERT_EQ(search()->property("text").toString(), u"rewind"_qs);

    f.shell->setShowingGuide(false);
    // Waits until the field has really gone. Reopening sooner could find the old field still there
    // and prove nothing about a new presentation.
    ASSERT_TRUE(spinEventsUntil([&] { return search() == nullptr; }));
    f.shell->setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] { return search() != nullptr; }));
    // The model and the field are checked separately: clearing one and not the other is the very
    // mismatch this test is about.
    EXPECT_EQ(f.shell->help()->query(), QString());
    EXPECT_EQ(search()->property("text").toString(), QString());
}

TEST(HelpContent, SearchesTitlesSummariesAndParagraphsButNotIds)
{
    struct Case { const char *query; QStringList ids; };
    // Read from the content itself, so the blank query in the first row is compared with the full
    // list in its own order.
    const QStringList all = [] {
        QStringList ids;
        for (const HelpTopic &topic : HelpContent::topics())
            ids << topic.id;
        return ids;
    }();
    ASSERT_EQ(all.size(), 12);
    // The ids are expected in the order of the topics, not by how well they match. Case does not
    // matter, and a query of blanks counts as none. The queries privacy and what-is occur in ids
    // but find nothing, while keyring finds the topic with the id privacy through its text.
    const Case cases[] = {
        { " \n ", all },
        { "APPROVAL", { u"what-is-corvel"_qs, u"approvals"_qs, u"review"_qs } },
        { "approval", { u"what-is-corvel"_qs, u"approvals"_qs, u"review"_qs } },
        // Across the title into the summary.
        { "approvals you choose", { u"approvals"_qs } },
        { "privacy", {} },
        { "what-is", {} },
        { "rewind", { u"checkpoints"_qs } },
        { "trash", { u"checkpoints"_qs } },
        { "worktree", { u"agents"_qs } },
        { "keyring", { u"skills-mcp"_qs, u"privacy"_qs } },
        { "shortcut", {} },
        { "xyz", {} },
    };
    for (const Case &c : cases) {
        QStringList ids;
        for (const HelpTopic &topic : HelpContent::topics(QString::fromUtf8(c.query)))
            ids << topic.id;
        EXPECT_EQ(ids, c.ids) << c.query;
    }
}

TEST(HelpScreen, OpensOneTopicAtATimeAndFiltersTheKeyboardRows)
{
    // The keyboard rows are given from outside as pairs of a command's name and its keys, so the
    // counts below are for these two rows.
    VudavHelpScreenModel help({ { u"New Chat"_qs, u"Ctrl+N"_qs }, { u"Open the Guide"_qs, u"Ctrl+?"_qs } });
    const auto openIDs = [&] {
        QStringList ids;
        for (const HelpTopic &topic : help.visibleTopics())
            if (help.isOpen(topic))
                ids << topic.id;
        return ids;
    };
    EXPECT_TRUE(openIDs().isEmpty());
    // Opening review closes tasks, so one id is left, and toggling the open topic again closes it.
    help.toggle(u"tasks"_qs);
    help.toggle(u"review"_qs);
    EXPECT_EQ(openIDs(), QStringList{ u"review"_qs });
    help.toggle(u"review"_qs);
    EXPECT_TRUE(openIDs().isEmpty());

    // Spaces: every topic, every row, all open; the filters trim, the open test does not.
    help.setQuery(u"  "_qs);
    EXPECT_EQ(openIDs().size(), 12);
    EXPECT_EQ(help.keyboardRows().size(), 2);
    // Any piece of "keyboard shortcut" keeps every row.
    help.setQuery(u"Key"_qs);
    EXPECT_EQ(help.keyboardRows().size(), 2);
    // The query matches the keys of the first row and no topic. The message for an empty result
    // stays blank because one row is still showing.
    help.setQuery(u"ctrl+n"_qs);
    EXPECT_EQ(help.keyboardRows().size(), 1);
    EXPECT_TRUE(help.visibleTopics().isEmpty());
    EXPECT_EQ(help.emptyMessage(), QString());
    help.setQuery(u"  xyz "_qs);
    // The message quotes the query as it was typed, blanks included, although the search itself
    // trims it.
    EXPECT_EQ(help.emptyMessage(), u"Nothing in the guide matches \u201C  xyz \u201D."_qs);

    // A new presentation starts over.
    help.toggle(u"tasks"_qs);
    // Both the query and the open topic are set at this point, and reset() has to clear both. With
    // the query alone cleared, the tasks topic would still be open.
    help.reset();
    EXPECT_EQ(help.query(), QString());
    EXPECT_TRUE(openIDs().isEmpty());
}

TEST(VudavShellAnnouncements, AFinishedAgentCLIUpdateIsSaidOnceWhateverScreenIsOpen)
{
    ShellFixture f;
    // A screen that has nothing to do with the update, so the announcement cannot depend on the
    // view that shows its progress.
    f.shell->setSelection(VudavRailDestination::mcp);
    f.model->setMuseUpdateState({ .phase = MuseUpdateState::Phase::updating });
    EXPECT_FALSE(f.announced.contains(u"Muse Code updated."_qs));
    // The change from updating to updated is what is announced. The output lines and the second
    // updated state, which merely adds the earlier version, arrive while the phase stays the same,
    // so the count remains 1.
    f.model->setMuseUpdateState({ .phase = MuseUpdateState::Phase::updated, .detail = u"1.5.0"_qs });
    f.model->setMuseUpdateLines({ u"Installed Muse Code 1.5.0"_qs });
    f.model->setMuseUpdateState({ .phase = MuseUpdateState::Phase::updated, .detail = u"1.5.0"_qs, .from = u"1.4.0"_qs });
    EXPECT_EQ(f.announced.count(u"Muse Code updated."_qs), 1);
    // Leaving the updated phase for a failure must not repeat the success message either.
    f.model->setMuseUpdateState({ .phase = MuseUpdateState::Phase::failed, .detail = u"exit 3"_qs });
    EXPECT_EQ(f.announced.count(u"Muse Code updated."_qs), 1);
}
