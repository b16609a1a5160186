/*
 * Checks what the task screen shows as its width, the user's choices and the selected project
 * change. The tests drive one screen model bound to the fixture's model: they set state on either
 * of the two, post a notification or queue a command, then read the screen's answers back. The
 * terminal tests also follow state that the model holds under a project's id, namely the expanded
 * flag and the shell session.
 */
#include "ui/TaskScreenTestSupport.h"

#include "model/shells/ProjectTerminalSession.h"
#include "ui/task/RidirAravScreenModel.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The model comes from a base class, so it is built before the screen that points at it and
// destroyed after it.
struct ScreenFixture : CommandFixture, testing::Test
{
    RidirAravScreenModel screen;
    ScreenFixture() { screen.setModelObject(model.get()); }
};

// A shell whose process runs, as the terminal feature's sessions report it.
struct RunningShell : ProjectTerminalSession
{
    bool shellRunning() const override { return !ended; }
    void terminate() override { ended = true; }
    bool ended = false;
};

} // namespace

TEST_F(ScreenFixture, SideColumnsFollowTheWidthTableAndTheUsersChoice)
{
    // A column shows when it is wanted and the width reaches its limit, 1000 for the sidebar and
    // 1280 for the inspector. A button stands in only for a column that is wanted but does not
    // fit: at 1100 the unwanted sidebar gets neither.
    const struct
    {
        qreal width;
        bool sidebarWanted, inspectorWanted;
        bool sidebarColumn, inspectorColumn, projectsButton, inspectorButton;
    } cases[] = {
        { 999, true, true, false, false, true, true },
        { 1000, true, true, true, false, false, true },
        { 1279, true, true, true, false, false, true },
        { 1280, true, true, true, true, false, false },
        { 1100, false, true, false, false, false, true },
        { 800, false, false, false, false, false, false },
    };
    for (const auto &c : cases) {
        model->setSidebarVisible(c.sidebarWanted);
        model->setInspectorVisible(c.inspectorWanted);
        screen.setWidth(c.width);
        EXPECT_EQ(screen.showsSidebarColumn(), c.sidebarColumn) << c.width;
        EXPECT_EQ(screen.showsInspectorColumn(), c.inspectorColumn) << c.width;
        EXPECT_EQ(screen.showsProjectsButton(), c.projectsButton) << c.width;
        EXPECT_EQ(screen.showsInspectorButton(), c.inspectorButton) << c.width;
        EXPECT_EQ(screen.showsCompactBar(), c.projectsButton || c.inspectorButton) << c.width;
    }
}

TEST_F(ScreenFixture, WideningClosesASheetAndNarrowingOpensNone)
{
    screen.setWidth(900);
    screen.setShowCompactProjects(true);
    screen.setShowCompactInspector(true);
    // Still below 1000, so the projects sheet has no column to give way to and stays open.
    screen.setWidth(990);
    EXPECT_TRUE(screen.showCompactProjects());
    // At 1000 only the sidebar column fits, so the inspector's sheet has to survive this step and
    // close at the next one.
    screen.setWidth(1000);
    EXPECT_FALSE(screen.showCompactProjects());
    EXPECT_TRUE(screen.showCompactInspector());
    screen.setWidth(1300);
    EXPECT_FALSE(screen.showCompactInspector());
    screen.setWidth(900);
    EXPECT_FALSE(screen.showCompactProjects());
    EXPECT_FALSE(screen.showCompactInspector());
}

TEST_F(ScreenFixture, TheTerminalStripIsKeptPerProjectAndOnlyWithASelection)
{
    AppNotificationCenter center;
    screen.listen(center);

    // No selection: no strip; the notification does nothing and a queued
    // toggle is taken and dropped, while a composer command stays queued.
    EXPECT_FALSE(screen.showsTerminalStrip());
    center.post(AppNotification::corvelToggleTerminal);
    EXPECT_FALSE(screen.showTerminal());
    model->requestTaskCommand(WorkspaceCommandID::toggleTerminal);
    EXPECT_EQ(model->pendingTaskCommand(), std::nullopt);
    EXPECT_FALSE(screen.showTerminal());
    model->requestTaskCommand(WorkspaceCommandID::focusComposer);
    EXPECT_EQ(model->pendingTaskCommand(), WorkspaceCommandID::focusComposer);
    // Clears the command left queued, so the steps below start with none pending.
    model->setPendingTaskCommand(std::nullopt);

    const ProjectRecord alpha = addAndLoad(QStringLiteral("alpha"));
    const ProjectRecord beta = addAndLoad(QStringLiteral("beta"));
    model->setSelectedID(alpha.id);
    EXPECT_TRUE(screen.showsTerminalStrip());
    EXPECT_EQ(screen.terminalTitle(), QStringLiteral("zsh · ") + alpha.canonicalRoot);
    EXPECT_EQ(screen.terminalState(), QStringLiteral("idle"));
    EXPECT_EQ(screen.terminalAccessibleName(), QStringLiteral("Show terminal for alpha"));
    EXPECT_FALSE(screen.showTerminal());

    center.post(AppNotification::corvelToggleTerminal);
    EXPECT_TRUE(screen.showTerminal());
    model->setSelectedID(beta.id);
    EXPECT_FALSE(screen.showTerminal()) << "a project never toggled shows it collapsed";
    model->setSelectedID(alpha.id);
    EXPECT_TRUE(screen.showTerminal());

    // Closing the panel ends the shell and records the strip collapsed.
    auto shell = std::make_shared<RunningShell>();
    // The test keeps its own reference to the shell, so ended can still be read after
    // closeTerminal() has taken the session out of the model.
    model->modifyTerminalSessions([&](TerminalSessions &sessions) { sessions.insert(alpha.id, shell); });
    EXPECT_EQ(screen.terminalState(), QStringLiteral("running"));
    screen.closeTerminal();
    EXPECT_TRUE(shell->ended);
    EXPECT_FALSE(model->terminalSessions().contains(alpha.id));
    EXPECT_FALSE(screen.showTerminal());
    EXPECT_FALSE(model->terminalExpanded(alpha.id));
}

// The user renamed the project's folder and located it: the open shell panel
// moves on to a shell in the new folder, not one at the path left behind.
TEST_F(ScreenFixture, TheShellPanelFollowsAProjectLocatedElsewhere)
{
    const ProjectRecord alpha = addAndLoad(QStringLiteral("alpha"));
    model->setSelectedID(alpha.id);
    screen.setTerminalExpanded(true);
    auto *before = qobject_cast<ProjectTerminalSession *>(screen.panelSession());
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->root(), alpha.canonicalRoot);

    const QString moved = data->file(QStringLiteral("alpha-renamed"));
    // The folder moves on disk first, so the path given to locateSelected() exists by then.
    ASSERT_TRUE(QDir().rename(alpha.canonicalRoot, moved));
    int changes = 0;
    QObject::connect(&screen, &RidirAravScreenModel::panelSessionChanged, &screen, [&] { ++changes; });
    wait(model->locateSelected(moved, CommandOrigin::Toolbar, Uuid::create()));
    // Without this signal a view would go on showing the old shell. How often it fires is left
    // open.
    EXPECT_GT(changes, 0);
    auto *after = qobject_cast<ProjectTerminalSession *>(screen.panelSession());
    ASSERT_NE(after, nullptr);
    // alpha is a copy taken before the move and still holds the old root, so the new path is
    // compared with moved.
    EXPECT_EQ(after->root(), moved);
    EXPECT_EQ(screen.terminalTitle(), QStringLiteral("zsh · ") + moved);
}
