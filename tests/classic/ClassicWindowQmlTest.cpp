#include "model/ReviewTestSupport.h"

#include "app/WindowShots.h"
#include "classic/ClassicInspectorModel.h"
#include "classic/ClassicSubagentsModel.h"
#include "classic/ClassicWindowModel.h"
#include "classic/ProjectChatModel.h"
#include "model/AppNotifications.h"

#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Searches the visual tree too: rows a Repeater makes have no QObject parent.
void classicCollect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (!item)
        return;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        classicCollect(child, name, found);
}

QQuickItem *classicFind(QObject *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        classicCollect(window->contentItem(), name, found);
    return found.isEmpty() ? nullptr : found.first();
}

bool classicShown(QQuickItem *item)
{
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0)
            return false;
    }
    return true;
}

QQuickItem *classicFindVisible(QObject *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        classicCollect(window->contentItem(), name, found);
    for (QQuickItem *item : found) {
        if (classicShown(item))
            return item;
    }
    return nullptr;
}

void classicClick(QQuickWindow *window, QQuickItem *item)
{
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

struct ClassicWindowScene : ReviewFixture
{
    // As the window's owner does: the layout's work ends while the scene
    // still stands, before the window and its engine go.
    ~ClassicWindowScene()
    {
        if (classic)
            classic->finishWork();
    }

    void load()
    {
        model->setHasOnboarded(true);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &w) { warnings += w; });
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Corvel.Classic\n"
                          "Window { width: 1280; height: 820; visible: true; color: \"white\"\n"
                          "  property alias view: content\n"
                          "  ContentView { id: content; anchors.fill: parent; model: appModel } }\n",
                          QUrl());
        engine.rootContext()->setContextProperty(QStringLiteral("appModel"), model.get());
        root.reset(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow *>(root.get());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        content = root->property("view").value<QObject *>();
        classic = content->property("window").value<ClassicWindowModel *>();
        ASSERT_TRUE(classic);
    }

    QString warningText() const
    {
        QString text;
        for (const QQmlError &e : warnings)
            text += e.toString() + u'\n';
        return text;
    }

    QQmlEngine engine;
    QList<QQmlError> warnings;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;
    QObject *content = nullptr;
    ClassicWindowModel *classic = nullptr;
};

} // namespace

// The layout loads with a real model, shows its columns, and its sidebar
// and inspector answer mouse and keys; any QML warning fails it.
TEST(ClassicWindowQml, LoadsWithoutWarningsAndFollowsTheSidebar)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nchanged\n");
    s.addOutsideRepository(u"sketches"_qs);
    s.load();
    ASSERT_TRUE(waitUntil([&] { return s.classic->didRestoreNavigation(); }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();

    // Home from the sidebar, by mouse.
    classicClick(s.window, classicFind(s.root.get(), u"destination_home"_qs));
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"classicHomeView"_qs) != nullptr; }));
    EXPECT_EQ(s.classic->destinationName(), u"home"_qs);

    // The search narrows the projects as it is typed.
    QQuickItem *search = classicFind(s.root.get(), u"sidebarSearch"_qs);
    classicClick(s.window, search);
    for (const QChar c : u"atl"_qs)
        QTest::keyClick(s.window, c.toLatin1());
    ASSERT_TRUE(waitUntil([&] { return s.classic->sidebarSearch() == u"atl"_qs; }));
    QTest::qWait(50);
    EXPECT_EQ(s.classic->projectRows().size(), 1);
    EXPECT_FALSE(classicFindVisible(s.root.get(), u"project_"_qs + s.model->projects().at(1).id.text()));

    // Choosing the project selects it in the model and opens the inspector.
    classicClick(s.window, classicFindVisible(s.root.get(), u"project_"_qs + p.id.text()));
    ASSERT_TRUE(waitUntil([&] { return s.model->selectedID() == p.id; }));
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"classicInspector"_qs) != nullptr; }));
    // The project's chat takes the detail column.
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"projectChatView"_qs) != nullptr; }));

    // Capture from the inspector lands a snapshot in the model.
    classicClick(s.window, classicFindVisible(s.root.get(), u"captureSnapshot"_qs));
    ASSERT_TRUE(waitUntil([&] { return s.model->currentSnapshot().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"openReview"_qs) != nullptr; }));

    // Expanding the Folder group is remembered.
    classicClick(s.window, classicFindVisible(s.root.get(), u"disclosureHeader_Folder"_qs));
    ASSERT_TRUE(waitUntil([&] { return !s.classic->collapsedSet().contains(u"Folder"_qs); }));
    QTest::qWait(100);
    EXPECT_TRUE(classicFindVisible(s.root.get(), u"scaffoldConfig"_qs));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
    saveWindowShots(s.engine, s.window, u"classic-window"_qs);

    // A failure reaches the one alert, and OK clears it.
    s.classic->setErrorMessage(u"Could not open chat: That chat is gone."_qs);
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"classicErrorOK"_qs) != nullptr; }));
    QTest::qWait(300);
    saveWindowShots(s.engine, s.window, u"classic-window-alert"_qs);
    classicClick(s.window, classicFindVisible(s.root.get(), u"classicErrorOK"_qs));
    ASSERT_TRUE(waitUntil([&] { return !s.classic->hasError(); }));

    // The review sheet opens over the window.
    classicClick(s.window, classicFindVisible(s.root.get(), u"openReview"_qs));
    ASSERT_TRUE(waitUntil([&] { return s.classic->showingReview(); }));
    QTest::qWait(300);
    saveWindowShots(s.engine, s.window, u"classic-window-review"_qs);
    classicClick(s.window, classicFindVisible(s.root.get(), u"reviewDone"_qs));
    ASSERT_TRUE(waitUntil([&] { return !s.classic->showingReview(); }));

    // The sessions destination shows the agent CLI's sessions.
    s.classic->activate(u"destination/sessions"_qs);
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"sessionsView"_qs) != nullptr; }));
    EXPECT_FALSE(classicFindVisible(s.root.get(), u"projectChatView"_qs));

    // Home with no project restore issue, then a shot of it.
    s.classic->activate(u"destination/home"_qs);
    QTest::qWait(100);
    saveWindowShots(s.engine, s.window, u"classic-window-home"_qs);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The Session and Subagents groups show the model's spend and children; a
// child opens by mouse, its note sheet takes keys, and Return sends it.
TEST(ClassicWindowQml, SessionAndSubagentGroupsFollowTheModel)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    TurnSpend last;
    last.totalTokens = 1500;
    last.costUSD = 0.004;
    s.model->setLastTurnSpend(last);
    s.model->setContextMeter(ContextMeter{ 50, 200, u"low"_qs });
    const Date now = Date::fromQDateTime(QDateTime::currentDateTimeUtc());
    s.model->setObservedAgents({ ObservedAgent{ u"c1"_qs, u"turn-1"_qs, u"running"_qs, u"Researcher"_qs, now.addingSeconds(-90) },
                                 ObservedAgent{ u"c2"_qs, u"turn-1"_qs, u"completed"_qs, u"Test runner"_qs, now.addingSeconds(-300) } });
    s.model->setAgentResults({ { u"c2"_qs, AgentResultView{ u"c2"_qs, u"All 12 tests pass"_qs, u"ran ctest -R parser"_qs } } });
    s.load();
    ASSERT_TRUE(waitUntil([&] { return s.classic->didRestoreNavigation(); }));
    s.classic->activate(u"project/"_qs + p.id.text());
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"classicInspector"_qs) != nullptr; }));

    classicClick(s.window, classicFindVisible(s.root.get(), u"disclosureHeader_Session"_qs));
    classicClick(s.window, classicFindVisible(s.root.get(), u"disclosureHeader_Subagents"_qs));
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"subagentRow_c2"_qs) != nullptr; }));
    EXPECT_TRUE(classicFindVisible(s.root.get(), u"sessionUse_Last turn"_qs));
    EXPECT_TRUE(classicFindVisible(s.root.get(), u"sessionUse_Context"_qs));
    EXPECT_FALSE(classicFindVisible(s.root.get(), u"subagentsHint"_qs));
    auto *panel = classicFind(s.root.get(), u"subagentsSection"_qs)->property("panel").value<ClassicSubagentsModel *>();
    ASSERT_TRUE(panel);
    saveWindowShots(s.engine, s.window, u"classic-subagents-list"_qs);

    // The done child's row opens its detail with the stored result.
    classicClick(s.window, classicFindVisible(s.root.get(), u"subagentRow_c2"_qs));
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"subagentDetail"_qs) != nullptr; }));
    EXPECT_EQ(panel->selectedSubagentID(), u"c2"_qs);
    EXPECT_EQ(classicFindVisible(s.root.get(), u"subagentSummary"_qs)->property("text").toString(), u"All 12 tests pass"_qs);
    // Without a live turn the read is refused, and the panel says so.
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"agentError"_qs) != nullptr; }));
    saveWindowShots(s.engine, s.window, u"classic-subagents-detail"_qs);

    // The note sheet: typed by key, sent by Return, closed at once.
    classicClick(s.window, classicFindVisible(s.root.get(), u"messageSubagent"_qs));
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"subagentNote"_qs) != nullptr; }));
    QTest::qWait(200);
    for (const QChar c : u"rebase"_qs)
        QTest::keyClick(s.window, c.toLatin1());
    ASSERT_TRUE(waitUntil([&] { return panel->subagentMessageBody() == u"rebase"_qs; }));
    EXPECT_TRUE(panel->sendEnabled());
    saveWindowShots(s.engine, s.window, u"classic-subagents-message"_qs);
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !panel->messageSheetOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return s.model->agentError() == CorvelModel::noLiveTurnForAgentsText; }));

    // Back returns to the list.
    classicClick(s.window, classicFindVisible(s.root.get(), u"subagentBack"_qs));
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"subagentList"_qs) != nullptr; }));
    EXPECT_FALSE(panel->hasSelection());
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The inspector's controls explain themselves: each carries its help text as
// written, and the help shows where the pointer rests.
TEST(ClassicWindowQml, InspectorControlsCarryTheirHelp)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nchanged\n");
    s.model->setNavigationRestoreIssue(NavigationRestoreIssue{ ProjectID::create(), u"gone"_qs });
    s.load();
    ASSERT_TRUE(waitUntil([&] { return s.classic->didRestoreNavigation(); }));
    s.classic->activate(u"project/"_qs + p.id.text());
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"classicInspector"_qs) != nullptr; }));
    const Objective goal = wait(s.model->draftObjective(u"Ship it"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->setObjectivePlan(goal.id, u"1. Split the parser"_qs, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->createWorktree(u"one"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    // The groups and the review sheet as their headers and "Review…" open
    // them; the column scrolls them out of a window this size.
    s.classic->setInspectorSection(u"Session"_qs, true);
    s.classic->setInspectorSection(u"Project"_qs, true);
    s.classic->setShowingReview(true);
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"recipeCommand"_qs) != nullptr; }));

    struct Case { const char *control; const char *help; };
    const Case cases[] = {
        { "restoreAddFolder", "Re-add the project folder" },
        { "restoreDismiss", "Dismiss \u2014 start with no project selected" },
        { "focusedMode", "Focused mode: milestone status updates only (the feed filters to completed rows; the Working "
                         "indicator stays)." },
        { "permissionsPicker", "Default permissions for this project's chats (a chat can override)" },
        { "effortPicker", "Default reasoning effort for this project's chats (a chat can override)" },
        { "autoCheckpoint", "Capture a rewind point before every live turn (git projects)" },
        { "prTitle", "Title for the next Push + open PR" },
        { "prBody", "Body for the next Push + open PR" },
        { "openTaskHere",
          "Start a task bound to this checkout: the agent, terminal, diff, checkpoints and review all use its root." },
        { "removeWorktree", "Clean checkouts only; refused while a task is bound \u2014 remove the project first, or force." },
        { "planPreview", "Expand the full plan" },
        { "recipeCommand", "Executable path, e.g. /usr/bin/true" },
        { "recipeArguments", "Shell-like quoting, no expansion: \"two words\" stays one argument" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        QQuickItem *control = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (control = classicFind(s.root.get(), QString::fromLatin1(c.control))) != nullptr; }));
        QObject *tip = control->findChild<QObject *>(u"vudavToolTip"_qs, Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->property("text").toString(), QString::fromUtf8(c.help));
    }

    // The new worktree sheet's name field, once "New task worktree…" opened it.
    s.classic->setShowingReview(false);
    auto *inspector = s.root->findChild<ClassicInspectorModel *>();
    ASSERT_TRUE(inspector);
    inspector->openNewWorktree();
    QQuickItem *slug = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (slug = classicFindVisible(s.root.get(), u"worktreeSlug"_qs)) != nullptr; }));
    QObject *slugTip = slug->findChild<QObject *>(u"vudavToolTip"_qs, Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(slugTip);
    EXPECT_EQ(slugTip->property("text").toString(), u"Worktree task name"_qs);
    inspector->cancelNewWorktree();
    s.classic->setShowingReview(true);
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"recipeCommand"_qs) != nullptr; }));

    // In the review sheet, over the command field.
    QQuickItem *command = classicFindVisible(s.root.get(), u"recipeCommand"_qs);
    command->setProperty("hoverEnabled", true);
    QObject *tip = command->findChild<QObject *>(u"vudavToolTip"_qs, Qt::FindDirectChildrenOnly);
    QTest::mouseMove(s.window, command->mapToScene(QPointF(command->width() / 2, command->height() / 2)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return tip->property("visible").toBool(); }));
    saveWindowShots(s.engine, s.window, u"classic-recipe-help"_qs);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The layout is joined to the application: the menus' commands reach it and
// the chat it shows, the Skills destination is the skills screen, and a
// routine run from its screen opens the routine's project.
TEST(ClassicWindowQml, TheMenusAndItsScreensReachTheLayout)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    s.load();
    ASSERT_TRUE(waitUntil([&] { return s.classic->didRestoreNavigation(); }));
    AppNotificationCenter &menus = AppNotificationCenter::defaultCenter();

    ASSERT_TRUE(s.model->sidebarVisible());
    menus.post(AppNotification::corvelToggleSidebar);
    EXPECT_FALSE(s.model->sidebarVisible());
    menus.post(AppNotification::corvelToggleSidebar);
    EXPECT_TRUE(s.model->sidebarVisible());

    s.classic->activate(u"project/"_qs + p.id.text());
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"projectChatView"_qs) != nullptr; }));
    auto *chat = classicFindVisible(s.root.get(), u"projectChatView"_qs)->property("screen").value<ProjectChatModel *>();
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->showTerminal());
    menus.post(AppNotification::corvelToggleTerminal);
    EXPECT_TRUE(chat->showTerminal());

    s.classic->activate(u"destination/skills"_qs);
    ASSERT_TRUE(waitUntil([&] { return classicFindVisible(s.root.get(), u"skillsView"_qs) != nullptr; }));

    s.classic->activate(u"destination/scheduled"_qs);
    ASSERT_TRUE(waitUntil([&] { return s.classic->destinationName() == u"scheduled"_qs; }));
    QObject *scheduled = classicFind(s.root.get(), u"classicDetail"_qs)->property("item").value<QObject *>();
    ASSERT_TRUE(scheduled);
    ASSERT_TRUE(QMetaObject::invokeMethod(scheduled, "runProject", Q_ARG(QString, p.id.text())));
    ASSERT_TRUE(waitUntil([&] { return s.classic->destinationName() == u"projects"_qs; }));
    EXPECT_EQ(s.model->selectedID(), p.id);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}
