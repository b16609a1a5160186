#include "classic/ClassicTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "app/WindowShots.h"
#include "support/LoopbackHttpServer.h"
#include "support/QuickWindowSteps.h"
#include "classic/ClassicGoalRowModel.h"
#include "classic/ClassicInspectorModel.h"
#include "classic/ClassicSubagentsModel.h"
#include "classic/ClassicText.h"
#include "classic/ClassicWindowModel.h"
#include "classic/ProjectChatModel.h"
#include "core/json/Json.h"
#include "core/prefs/PreferenceStore.h"
#include "model/AppNotifications.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

struct ClassicWindowScene : ReviewFixture
{
    // As the window's owner does: the layout's work ends while the scene
    // still stands, before the window and its engine go.
    ~ClassicWindowScene()
    {
        if (classic) {
            letClassicWorkEnd(*classic);
            classic->finishWork();
        }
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

    // Loads the layout and opens the project, as a person does once the
    // window has restored its place; returns once its inspector shows.
    void loadWithProjectOpen(const ProjectRecord &project)
    {
        ASSERT_NO_FATAL_FAILURE(load());
        ASSERT_TRUE(spinEventsUntil([&] { return classic->didRestoreNavigation(); }));
        classic->activate(u"project/"_qs + project.id.text());
        ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(window, u"classicInspector"_qs) != nullptr; }));
        inspector = root->findChild<ClassicInspectorModel *>();
        ASSERT_TRUE(inspector);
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
    // The open project's inspector, once loadWithProjectOpen has shown it.
    ClassicInspectorModel *inspector = nullptr;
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
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->didRestoreNavigation(); }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();

    // Home from the sidebar, by mouse.
    clickWindowItem(s.window, windowItemNamed(s.window, u"destination_home"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"classicHomeView"_qs) != nullptr; }));
    EXPECT_EQ(s.classic->destinationName(), u"home"_qs);

    // The search narrows the projects as it is typed.
    QQuickItem *search = windowItemNamed(s.window, u"sidebarSearch"_qs);
    ASSERT_NO_FATAL_FAILURE(clickWindowItem(s.window, search));
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, search, u"atl"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->sidebarSearch() == u"atl"_qs; }));
    EXPECT_TRUE(spinEventsUntil([&] { return s.classic->projectRows().size() == 1; })) << s.classic->projectRows().size();
    const QString hiddenRow = u"project_"_qs + s.model->projects().at(1).id.text();
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, hiddenRow) == nullptr; }));

    // Choosing the project selects it in the model and opens the inspector.
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"project_"_qs + p.id.text()));
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->selectedID() == p.id; }));
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"classicInspector"_qs) != nullptr; }));
    // The project's chat takes the detail column.
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"projectChatView"_qs) != nullptr; }));

    // Capture from the inspector lands a snapshot in the model.
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"captureSnapshot"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->currentSnapshot().has_value(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"openReview"_qs) != nullptr; }));

    // Expanding the Folder group is remembered.
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"disclosureHeader_Folder"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return !s.classic->collapsedSet().contains(u"Folder"_qs); }));
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"scaffoldConfig"_qs) != nullptr; }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
    saveWindowShots(s.engine, s.window, u"classic-window"_qs);

    // A failure reaches the one alert, and OK clears it.
    s.classic->setErrorMessage(u"Could not open chat: That chat is gone."_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"classicErrorOK"_qs) != nullptr; }));
    QTest::qWait(300);
    saveWindowShots(s.engine, s.window, u"classic-window-alert"_qs);
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"classicErrorOK"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return !s.classic->hasError(); }));

    // The review sheet opens over the window.
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"openReview"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->showingReview(); }));
    QTest::qWait(300);
    saveWindowShots(s.engine, s.window, u"classic-window-review"_qs);
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"reviewDone"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return !s.classic->showingReview(); }));

    // The sessions destination shows the agent CLI's sessions.
    s.classic->activate(u"destination/sessions"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"sessionsView"_qs) != nullptr; }));
    EXPECT_FALSE(shownWindowItemNamed(s.window, u"projectChatView"_qs));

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
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));

    // One header at a time, as a person opens them: the first group's rows
    // move the second header down once the column lays out again.
    for (const QString &group : { u"Session"_qs, u"Subagents"_qs }) {
        ASSERT_NO_FATAL_FAILURE(clickWindowItem(s.window, shownWindowItemNamed(s.window, u"disclosureHeader_"_qs + group)));
        ASSERT_TRUE(spinEventsUntil([&] { return !s.classic->collapsedSet().contains(group); })) << group.toStdString();
    }
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"subagentRow_c2"_qs) != nullptr; }));
    EXPECT_TRUE(shownWindowItemNamed(s.window, u"sessionUse_Last turn"_qs));
    EXPECT_TRUE(shownWindowItemNamed(s.window, u"sessionUse_Context"_qs));
    EXPECT_FALSE(shownWindowItemNamed(s.window, u"subagentsHint"_qs));
    auto *panel = windowItemNamed(s.window, u"subagentsSection"_qs)->property("panel").value<ClassicSubagentsModel *>();
    ASSERT_TRUE(panel);
    saveWindowShots(s.engine, s.window, u"classic-subagents-list"_qs);

    // The done child's row opens its detail with the stored result.
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"subagentRow_c2"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"subagentDetail"_qs) != nullptr; }));
    EXPECT_EQ(panel->selectedSubagentID(), u"c2"_qs);
    EXPECT_EQ(shownWindowItemNamed(s.window, u"subagentSummary"_qs)->property("text").toString(), u"All 12 tests pass"_qs);
    // Without a live turn the read is refused, and the panel says so.
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"agentError"_qs) != nullptr; }));
    saveWindowShots(s.engine, s.window, u"classic-subagents-detail"_qs);

    // The note sheet: typed by key, sent by Return, closed at once.
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"messageSubagent"_qs));
    QQuickItem *note = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (note = shownWindowItemNamed(s.window, u"subagentNote"_qs)) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, note, u"rebase"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return panel->subagentMessageBody() == u"rebase"_qs; }));
    EXPECT_TRUE(panel->sendEnabled());
    saveWindowShots(s.engine, s.window, u"classic-subagents-message"_qs);
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->messageSheetOpen(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->agentError() == CorvelModel::noLiveTurnForAgentsText; }));

    // Back returns to the list.
    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"subagentBack"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"subagentList"_qs) != nullptr; }));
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
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    const Objective goal = wait(s.model->draftObjective(u"Ship it"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->setObjectivePlan(goal.id, u"1. Split the parser"_qs, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->createWorktree(u"one"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    // The groups and the review sheet as their headers and "Review…" open
    // them; the column scrolls them out of a window this size.
    s.classic->setInspectorSection(u"Session"_qs, true);
    s.classic->setInspectorSection(u"Project"_qs, true);
    s.classic->setShowingReview(true);
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"recipeCommand"_qs) != nullptr; }));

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
        { "removeWorktree", "Clean checkouts only; refused while a task is bound \u2014 remove that task from Corvel first." },
        { "planPreview", "Expand the full plan" },
        { "recipeCommand", "Executable path, e.g. /usr/bin/true" },
        { "recipeArguments", "Shell-like quoting, no expansion: \"two words\" stays one argument" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        QQuickItem *control = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (control = windowItemNamed(s.window, QString::fromLatin1(c.control))) != nullptr; }));
        QObject *tip = control->findChild<QObject *>(u"vudavToolTip"_qs, Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->property("text").toString(), QString::fromUtf8(c.help));
    }

    // The new worktree sheet's name field, once "New task worktree…" opened it.
    s.classic->setShowingReview(false);
    ClassicInspectorModel *inspector = s.inspector;
    inspector->openNewWorktree();
    QQuickItem *slug = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (slug = shownWindowItemNamed(s.window, u"worktreeSlug"_qs)) != nullptr; }));
    QObject *slugTip = slug->findChild<QObject *>(u"vudavToolTip"_qs, Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(slugTip);
    EXPECT_EQ(slugTip->property("text").toString(), u"Worktree task name"_qs);
    // The sheet opens to be typed into: the text cursor is in the name.
    EXPECT_TRUE(spinEventsUntil([&] { return slug->hasActiveFocus(); }));
    // A screen reader meets it by its title.
    QAccessible::setActive(true);
    QAccessibleInterface *sheet = nullptr;
    for (QQuickItem *up = slug->parentItem(); up && !sheet; up = up->parentItem())
        if (QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(up);
            reading && reading->role() == QAccessible::Dialog)
            sheet = reading;
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text(QAccessible::Name), u"New task worktree"_qs);
    inspector->cancelNewWorktree();

    // The plan sheet's Edit hides as the editor shows; the text cursor goes
    // on into the plan.
    inspector->openPlan(goal.id.text(), false);
    QQuickItem *edit = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (edit = shownWindowItemNamed(s.window, u"planEdit"_qs)) != nullptr; }));
    clickWindowItem(s.window, edit);
    QQuickItem *plan = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (plan = shownWindowItemNamed(s.window, u"planEditor"_qs)) != nullptr; }));
    EXPECT_TRUE(spinEventsUntil([&] { return plan->hasActiveFocus(); }));
    inspector->cancelPlanEdit();
    inspector->closePlan();
    s.classic->setShowingReview(true);
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"recipeCommand"_qs) != nullptr; }));

    // In the review sheet, over the command field.
    QQuickItem *command = shownWindowItemNamed(s.window, u"recipeCommand"_qs);
    // A screen reader meets the review sheet by its title, as it does every sheet.
    QAccessible::setActive(true);
    QAccessibleInterface *reviewSheet = nullptr;
    for (QQuickItem *up = command->parentItem(); up && !reviewSheet; up = up->parentItem())
        if (QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(up);
            reading && reading->role() == QAccessible::Dialog)
            reviewSheet = reading;
    ASSERT_TRUE(reviewSheet);
    EXPECT_EQ(reviewSheet->text(QAccessible::Name), u"Review"_qs);
    command->setProperty("hoverEnabled", true);
    QObject *tip = command->findChild<QObject *>(u"vudavToolTip"_qs, Qt::FindDirectChildrenOnly);
    QTest::mouseMove(s.window, command->mapToScene(QPointF(command->width() / 2, command->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return tip->property("showing").toBool(); }));
    saveWindowShots(s.engine, s.window, u"classic-recipe-help"_qs);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A goal's plan is the agent's markdown: the goal row's preview and the plan
// sheet draw it as replies are, so its HTML stays text and its images are
// never fetched.
TEST(ClassicWindowQml, APlansMarkupLoadsNothing)
{
    const QByteArray pixel = onePixelPng();
    LoopbackHttpServer server([&](const LoopbackRequest &) {
        return LoopbackResponse{ 200, { { "Content-Type", "image/png" } }, pixel };
    });
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    const QString tag = u"<img src=\""_qs + server.url(u"/tag.png"_qs) + u"\">"_qs;
    const QString plan = u"1. Split the **parser** "_qs + tag + u"\n\n![map]("_qs + server.url(u"/markdown.png"_qs) + u")"_qs;
    const Objective goal = wait(s.model->draftObjective(u"Ship it"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->setObjectivePlan(goal.id, plan, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"planPreview"_qs) != nullptr; }));
    ClassicInspectorModel *inspector = s.inspector;
    inspector->openPlan(goal.id.text(), false);
    QQuickItem *sheet = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (sheet = shownWindowItemNamed(s.window, u"planRendered"_qs)) != nullptr; }));
    // An image the window does load, after both plans were laid out: once
    // it has been asked for, theirs would have been too.
    QQmlComponent image(&s.engine);
    image.setData("import QtQuick\nImage { source: \"" + server.url(u"/shown.png"_qs).toUtf8() + "\" }", QUrl());
    std::unique_ptr<QQuickItem> shown(qobject_cast<QQuickItem *>(image.create()));
    ASSERT_TRUE(shown);
    shown->setParentItem(s.window->contentItem());
    ASSERT_TRUE(spinEventsUntil([&] { return server.requestedPaths().find("/shown.png\n") != std::string::npos; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestedPaths(), "/shown.png\n");

    // The tag is there to read, as written.
    QQuickItem *item = visibleItemNamedIn(sheet, u"messageListItem"_qs);
    ASSERT_TRUE(item);
    ASSERT_TRUE(textDocumentOf(item));
    EXPECT_EQ(textDocumentOf(item)->toPlainText(), u"Split the parser "_qs + tag);
    inspector->closePlan();
}

// The inspector's lists from the keyboard: a row coming in beside the one
// a person is on leaves the focus on that row's button.
TEST(ClassicWindowQml, TheInspectorsListsKeepTheKeyboardAsRowsComeIn)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    s.classic->setInspectorSection(u"Session"_qs, true);
    s.classic->setInspectorSection(u"Project"_qs, true);
    const auto shownNamed = [&](const QString &name) {
        QList<QQuickItem *> items, shown;
        collectWindowItems(s.window->contentItem(), items);
        for (QQuickItem *item : items)
            if (item->objectName() == name && item->isVisible())
                shown << item;
        return shown;
    };
    struct Case { const char *button; std::function<void()> addRow; };
    const Case cases[] = {
        { "openAttention", [&] {
              s.model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::FailedVerification, p.id,
                                                          std::nullopt, std::nullopt, u"lint"_qs },
                                           false);
          } },
        { "openTaskHere", [&, n = 0]() mutable {
              wait(s.model->createWorktree(u"wt"_qs + QString::number(++n), std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        const QString name = QString::fromLatin1(c.button);
        c.addRow();
        ASSERT_TRUE(spinEventsUntil([&] { return shownNamed(name).size() == 1; }));
        QPointer<QQuickItem> button = shownNamed(name).front();
        button->forceActiveFocus(Qt::TabFocusReason);
        c.addRow();
        ASSERT_TRUE(spinEventsUntil([&] { return shownNamed(name).size() == 2; }));
        ASSERT_TRUE(button) << "the row was made again";
        EXPECT_EQ(s.window->activeFocusItem(), button.data());
    }
}

// A goal's row and a check's row live as long as their goal or run: the
// moves a row loaded, and a run a person opened, stay while the lists
// change around them.
TEST(ClassicWindowQml, GoalAndRunRowsOutliveChangesToTheirLists)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    ClassicInspectorModel *inspector = s.inspector;
    // A row made again goes by deferred deletion: let it go before looking.
    const auto settleRows = [] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    const Objective goal = wait(s.model->draftObjective(u"Ship it"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create()));
    QPointer<QQuickItem> row;
    ASSERT_TRUE(spinEventsUntil([&] { return (row = shownWindowItemNamed(s.window, u"goalRow_"_qs + goal.id.text())); }));
    QPointer<ClassicGoalRowModel> rowModel = row->findChild<ClassicGoalRowModel *>();
    ASSERT_TRUE(rowModel);
    ASSERT_TRUE(spinEventsUntil([&] { return rowModel->allowedLoaded(); }));
    // A new title, a plan and another goal: none of them makes the row
    // again, so its moves are not loaded anew.
    const std::function<void()> changes[] = {
        [&] { wait(s.model->renameObjective(goal.id, u"Ship it soon"_qs, CommandOrigin::Toolbar, Uuid::create())); },
        [&] { wait(s.model->setObjectivePlan(goal.id, u"1. Split"_qs, CommandOrigin::Toolbar, Uuid::create())); },
        [&] { wait(s.model->draftObjective(u"Docs"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create())); },
    };
    for (const auto &change : changes) {
        const QVariantList before = inspector->goalRows();
        change();
        ASSERT_TRUE(spinEventsUntil([&] { return inspector->goalRows() != before; }));
        settleRows();
        ASSERT_TRUE(row) << "the goal's row was made again";
        EXPECT_TRUE(rowModel && rowModel->allowedLoaded());
    }
    EXPECT_EQ(row->property("goal").toMap().value(u"title"_qs).toString(), u"Ship it soon"_qs);

    // A check run opened to read it stays open as the command is edited
    // (which makes it stale) and as a newer run comes in.
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nchanged\n");
    wait(s.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    inspector->setRecipeExecutable(u"/bin/sh"_qs);
    inspector->setRecipeArguments(u"-c \"echo one\""_qs);
    wait(inspector->runChecksTask());
    ASSERT_EQ(inspector->runRows().size(), 1);
    const QString runID = inspector->runRows().first().toMap().value(u"id"_qs).toString();
    s.classic->setShowingReview(true);
    QPointer<QQuickItem> run;
    ASSERT_TRUE(spinEventsUntil([&] { return (run = shownWindowItemNamed(s.window, u"verificationRun_"_qs + runID)); }));
    run->setProperty("open", true);
    inspector->setRecipeArguments(u"-c \"echo two\""_qs);
    const QString stale = u"Stale \u2014 tree or command changed"_qs;
    ASSERT_TRUE(spinEventsUntil(
            [&] { return inspector->runRows().first().toMap().value(u"freshness"_qs).toString() == stale; }));
    settleRows();
    ASSERT_TRUE(run) << "the run's row was made again";
    EXPECT_EQ(run->property("modelData").toMap().value(u"freshness"_qs).toString(), stale);
    wait(inspector->runChecksTask());
    ASSERT_TRUE(spinEventsUntil([&] { return inspector->runRows().size() == 2; }));
    settleRows();
    ASSERT_TRUE(run) << "the run's row was made again";
    EXPECT_TRUE(run->property("open").toBool());
    s.classic->setShowingReview(false);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A test runner's summary line is as long as its package path: the run's
// label keeps it inside the review sheet, and the command stays in sight.
TEST(ClassicWindowQml, ALongTestSummaryStaysInsideTheRunsLabel)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    ClassicInspectorModel *inspector = s.inspector;
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nchanged\n");
    wait(s.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    inspector->setRecipeExecutable(u"/bin/sh"_qs);
    inspector->setRecipeArguments(u"-c \"printf 'ok  example.com/platform/services/billing/internal/reconciliation/ledger/"
                                  u"adjustments/rounding 0.412s coverage: 87.3%% of statements in every one of its packages\\n'\""_qs);
    wait(inspector->runChecksTask());
    ASSERT_EQ(inspector->runRows().size(), 1);
    const QVariantMap row = inspector->runRows().first().toMap();
    ASSERT_GT(row.value(u"freshness"_qs).toString().size(), 150) << row.value(u"freshness"_qs).toString().toStdString();
    s.classic->setShowingReview(true);
    QPointer<QQuickItem> run;
    ASSERT_TRUE(spinEventsUntil(
            [&] { return (run = shownWindowItemNamed(s.window, u"verificationRun_"_qs + row.value(u"id"_qs).toString())); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(s.window));
    QQuickItem *command = nullptr;
    QQuickItem *freshness = nullptr;
    const std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
        for (QQuickItem *child : item->childItems()) {
            if (child->property("text").toString() == row.value(u"command"_qs).toString())
                command = child;
            if (child->property("text").toString() == row.value(u"freshness"_qs).toString())
                freshness = child;
            find(child);
        }
    };
    find(run);
    ASSERT_TRUE(command && freshness);
    QQuickItem *block = shownWindowItemNamed(s.window, u"verificationBlock"_qs);
    ASSERT_TRUE(block);
    EXPECT_LE(block->mapRectFromItem(freshness, QRectF(0, 0, freshness->width(), freshness->height())).right(),
              block->width() + 0.5);
    EXPECT_GT(command->width(), 40) << "the command is squeezed out of its label";
}

// The sidebar's rows open without a mouse: Tab goes on from "Add…" into
// the destinations, Return opens the one the keyboard is on, and a screen
// reader's press opens a row as a click does.
TEST(ClassicWindowQml, TheSidebarsRowsOpenFromTheKeyboard)
{
    ClassicWindowScene s;
    ASSERT_NO_FATAL_FAILURE(s.load());
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->didRestoreNavigation(); }));
    QQuickItem *add = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (add = shownWindowItemNamed(s.window, u"sidebarAdd"_qs)) != nullptr; }));
    add->forceActiveFocus(Qt::TabFocusReason);
    const char *const order[] = { "destination_home", "destination_projects", "destination_scheduled", "destination_sessions" };
    for (const char *name : order) {
        SCOPED_TRACE(name);
        QTest::keyClick(s.window, Qt::Key_Tab);
        QQuickItem *row = shownWindowItemNamed(s.window, QString::fromLatin1(name));
        ASSERT_TRUE(row);
        ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == row; }))
                << (s.window->activeFocusItem() ? s.window->activeFocusItem()->objectName().toStdString() : "nothing");
    }
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->destinationName() == u"sessions"_qs; }));

    QAccessible::setActive(true);
    QQuickItem *skills = shownWindowItemNamed(s.window, u"destination_skills"_qs);
    ASSERT_TRUE(skills);
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(skills);
    ASSERT_TRUE(reading && reading->actionInterface());
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->destinationName() == u"skills"_qs; }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A recorded check run opens without a mouse: Tab goes on from "Run checks"
// to the run's line, Space opens it, and a screen reader's press closes it.
TEST(ClassicWindowQml, ACheckRunOpensFromTheKeyboard)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nchanged\n");
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    ClassicInspectorModel *inspector = s.inspector;
    wait(s.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    inspector->setRecipeExecutable(u"/bin/sh"_qs);
    inspector->setRecipeArguments(u"-c \"echo one\""_qs);
    wait(inspector->runChecksTask());
    ASSERT_EQ(inspector->runRows().size(), 1);
    const QString runID = inspector->runRows().first().toMap().value(u"id"_qs).toString();
    s.classic->setShowingReview(true);
    QQuickItem *run = nullptr;
    QQuickItem *runChecks = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (run = shownWindowItemNamed(s.window, u"verificationRun_"_qs + runID)); }));
    ASSERT_TRUE(spinEventsUntil([&] { return (runChecks = shownWindowItemNamed(s.window, u"runChecks"_qs)) && runChecks->isEnabled(); }));
    QQuickItem *header = run->findChild<QQuickItem *>(u"verificationRunHeader"_qs);
    ASSERT_TRUE(header);

    runChecks->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(s.window, Qt::Key_Tab);
    ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == header; }))
            << (s.window->activeFocusItem() ? s.window->activeFocusItem()->objectName().toStdString() : "nothing");
    QTest::keyClick(s.window, Qt::Key_Space);
    EXPECT_TRUE(spinEventsUntil([&] { return run->property("open").toBool(); }));

    QAccessible::setActive(true);
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(header);
    ASSERT_TRUE(reading && reading->actionInterface());
    EXPECT_EQ(reading->role(), QAccessible::Button);
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] { return !run->property("open").toBool(); }));
    s.classic->setShowingReview(false);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// What needs attention opens from the home without a mouse: the keyboard
// reaches an item and Return opens it, and a screen reader's press on the
// button it reads opens it too.
TEST(ClassicWindowQml, HomeAttentionOpensFromTheKeyboard)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    const ProjectRecord q = s.addRepository(u"beacon"_qs);
    ASSERT_NO_FATAL_FAILURE(s.load());
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->didRestoreNavigation(); }));
    const auto itemFor = [&](const ProjectRecord &project, const QString &title) {
        const AttentionItem item{ Uuid::create(), AttentionItem::Kind::FailedVerification, project.id,
                                  std::nullopt, std::nullopt, title };
        s.model->appendAttentionItem(item, false);
        return item;
    };
    const AttentionItem lint = itemFor(p, u"lint"_qs);
    const AttentionItem tests = itemFor(q, u"tests"_qs);
    s.classic->activate(u"destination/home"_qs);
    QQuickItem *row = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (row = shownWindowItemNamed(s.window, u"homeAttention_"_qs + lint.id.text())); }));

    row->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == row; }));
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->selectedID() == p.id && s.classic->destinationName() == u"projects"_qs; }));

    s.classic->activate(u"destination/home"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return (row = shownWindowItemNamed(s.window, u"homeAttention_"_qs + tests.id.text())); }));
    QAccessible::setActive(true);
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(row);
    ASSERT_TRUE(reading && reading->actionInterface());
    EXPECT_EQ(reading->text(QAccessible::Name), u"tests"_qs);
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->selectedID() == q.id; }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A project on the classic home opens without a mouse: Return on its lines
// opens it, and so does a screen reader's press.
TEST(ClassicWindowQml, HomeProjectsOpenFromTheKeyboard)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    const ProjectRecord q = s.addRepository(u"beacon"_qs);
    ASSERT_NO_FATAL_FAILURE(s.load());
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->didRestoreNavigation(); }));
    const auto openerOf = [&](const ProjectRecord &project) -> QQuickItem * {
        QQuickItem *row = shownWindowItemNamed(s.window, u"homeProject_"_qs + project.id.text());
        return row ? row->findChild<QQuickItem *>(u"homeProjectOpen"_qs) : nullptr;
    };
    s.classic->activate(u"destination/home"_qs);
    QQuickItem *opener = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (opener = openerOf(q)) != nullptr; }));
    opener->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == opener; }));
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->selectedID() == q.id && s.classic->destinationName() == u"projects"_qs; }));

    s.classic->activate(u"destination/home"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return (opener = openerOf(p)) != nullptr; }));
    QAccessible::setActive(true);
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(opener);
    ASSERT_TRUE(reading && reading->actionInterface());
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->selectedID() == p.id; }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The subagents panel works without a mouse: Tab goes from one child to
// the next, Return opens it, Space on an action runs it, and Return on
// Back goes back to the list.
TEST(ClassicWindowQml, TheSubagentsPanelAnswersTheKeyboard)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    const Date now = Date::fromQDateTime(QDateTime::currentDateTimeUtc());
    s.model->setObservedAgents({ ObservedAgent{ u"c1"_qs, u"turn-1"_qs, u"running"_qs, u"Researcher"_qs, now.addingSeconds(-90) },
                                 ObservedAgent{ u"c2"_qs, u"turn-1"_qs, u"completed"_qs, u"Test runner"_qs, now.addingSeconds(-300) } });
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    s.classic->setInspectorSection(u"Subagents"_qs, true);
    QQuickItem *first = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (first = shownWindowItemNamed(s.window, u"subagentRow_c1"_qs)) != nullptr; }));
    auto *panel = windowItemNamed(s.window, u"subagentsSection"_qs)->property("panel").value<ClassicSubagentsModel *>();
    ASSERT_TRUE(panel);
    const auto focusName = [&] {
        return s.window->activeFocusItem() ? s.window->activeFocusItem()->objectName().toStdString() : std::string("nothing");
    };

    first->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(s.window, Qt::Key_Tab);
    QQuickItem *second = shownWindowItemNamed(s.window, u"subagentRow_c2"_qs);
    ASSERT_TRUE(second);
    ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == second; })) << focusName();
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return panel->selectedSubagentID() == u"c2"_qs; }));

    QQuickItem *message = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (message = shownWindowItemNamed(s.window, u"messageSubagent"_qs)) != nullptr; }));
    message->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == message; })) << focusName();
    QTest::keyClick(s.window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return panel->messageSheetOpen(); }));
    panel->closeMessage();
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->messageSheetOpen(); }));

    QQuickItem *back = shownWindowItemNamed(s.window, u"subagentBack"_qs);
    ASSERT_TRUE(back);
    back->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == back; })) << focusName();
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->hasSelection(); }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The groups that start collapsed open without a mouse: Tab reaches a
// group's header and Space opens it; a screen reader's press does the same.
TEST(ClassicWindowQml, TheInspectorsGroupsOpenFromTheKeyboard)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    QQuickItem *before = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (before = shownWindowItemNamed(s.window, u"newWorktree"_qs)) != nullptr; }));
    before->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(s.window, Qt::Key_Tab);
    QQuickItem *project = shownWindowItemNamed(s.window, u"disclosureHeader_Project"_qs);
    ASSERT_TRUE(project);
    ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == project; }))
            << (s.window->activeFocusItem() ? s.window->activeFocusItem()->objectName().toStdString() : "nothing");
    QTest::keyClick(s.window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !s.classic->collapsedSet().contains(u"Project"_qs); }));
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"trustPicker"_qs) != nullptr; }));

    QAccessible::setActive(true);
    QQuickItem *folder = shownWindowItemNamed(s.window, u"disclosureHeader_Folder"_qs);
    ASSERT_TRUE(folder);
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(folder);
    ASSERT_TRUE(reading && reading->actionInterface());
    EXPECT_EQ(reading->text(QAccessible::Name), u"Folder section, collapsed"_qs);
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(spinEventsUntil([&] { return !s.classic->collapsedSet().contains(u"Folder"_qs); }));
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"scaffoldConfig"_qs) != nullptr; }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The inspector's sheets take Return and Escape as their buttons do: Return
// creates the goal, saves or closes the plan and runs the scaffold; inside a
// multi-line text it starts a new line; Escape while editing a plan cancels
// the edit and keeps the sheet.
TEST(ClassicWindowQml, TheInspectorsSheetsAnswerReturnAndEscape)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    ClassicInspectorModel *inspector = s.inspector;

    // New goal: a line break in the request, then Return from the title.
    inspector->openNewGoal();
    QQuickItem *title = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (title = shownWindowItemNamed(s.window, u"goalTitle"_qs)) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, title, u"parser"_qs));
    QQuickItem *request = shownWindowItemNamed(s.window, u"goalRequest"_qs);
    ASSERT_TRUE(request);
    request->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, request, u"a\nb"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return inspector->goalRequestDraft() == u"a\nb"_qs; }));
    EXPECT_TRUE(inspector->showingNewGoal());
    title->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, title, u"\n"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return s.model->objectives().size() == 1; }));
    EXPECT_FALSE(inspector->showingNewGoal());
    EXPECT_EQ(s.model->objectives().first().request, u"a\nb"_qs);

    // Plan: a new line inside the editor, Escape back to reading, Return closes.
    const Objective goal = s.model->objectives().first();
    inspector->openPlan(goal.id.text(), true);
    QQuickItem *editor = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (editor = shownWindowItemNamed(s.window, u"planEditor"_qs)) != nullptr; }));
    editor->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, editor, u"x\ny"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return inspector->planDraft() == u"x\ny"_qs; }));
    EXPECT_TRUE(inspector->planEditing());
    QTest::keyClick(s.window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !inspector->planEditing(); }));
    EXPECT_TRUE(inspector->reviewingPlan());
    EXPECT_EQ(inspector->planDraft(), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"planDone"_qs) != nullptr; }));
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !inspector->reviewingPlan(); }));

    // Scaffold: Return once the preview is in runs it; without the CLI it says so.
    inspector->startScaffold();
    ASSERT_TRUE(spinEventsUntil([&] { return !inspector->scaffoldWorking() && shownWindowItemNamed(s.window, u"scaffoldRun"_qs); }));
    QTest::keyClick(s.window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !inspector->scaffolding(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->hasError(); }));
    EXPECT_TRUE(s.classic->errorText().startsWith(u"Scaffold failed: "_qs)) << s.classic->errorText().toStdString();
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A plan being edited is kept until Save or Cancel: a stray press outside
// the sheet leaves the sheet, the edit and its text as they were, while in
// reading a press outside still closes it.
TEST(ClassicWindowQml, APressOutsideThePlanSheetKeepsTheEdit)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    const Objective goal = wait(s.model->draftObjective(u"Ship it"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create()));
    wait(s.model->setObjectivePlan(goal.id, u"1. Split"_qs, CommandOrigin::Toolbar, Uuid::create()));
    ClassicInspectorModel *inspector = s.inspector;
    const QPoint outside(12, s.window->height() - 12);

    inspector->openPlan(goal.id.text(), true);
    QQuickItem *editor = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (editor = shownWindowItemNamed(s.window, u"planEditor"_qs)) != nullptr; }));
    editor->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, editor, u" now"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return inspector->planDraft().contains(u"now"_qs); }));
    const QString typed = inspector->planDraft();
    QTest::mouseClick(s.window, Qt::LeftButton, Qt::NoModifier, outside);
    QCoreApplication::processEvents();
    EXPECT_TRUE(inspector->reviewingPlan());
    EXPECT_TRUE(inspector->planEditing());
    EXPECT_EQ(inspector->planDraft(), typed);
    EXPECT_EQ(shownWindowItemNamed(s.window, u"planEditor"_qs), editor);

    inspector->cancelPlanEdit();
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"planDone"_qs) != nullptr; }));
    QTest::mouseClick(s.window, Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_TRUE(spinEventsUntil([&] { return !inspector->reviewingPlan(); }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A name or note being typed into a sheet stays until its own buttons or
// Escape: a stray press outside the sheet leaves the sheet and the text.
TEST(ClassicWindowQml, APressOutsideASheetKeepsWhatIsBeingTyped)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    s.model->setObservedAgents({ ObservedAgent{ u"c1"_qs, u"turn-1"_qs, u"running"_qs, u"Researcher"_qs,
                                                Date::fromQDateTime(QDateTime::currentDateTimeUtc()) } });
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    const ChatThread chat = wait(s.model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    const Objective goal = wait(s.model->draftObjective(u"Ship it"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create()));
    ClassicInspectorModel *inspector = s.inspector;
    auto *panel = windowItemNamed(s.window, u"subagentsSection"_qs)->property("panel").value<ClassicSubagentsModel *>();
    ASSERT_TRUE(panel);
    const QPoint outside(12, s.window->height() - 12);

    struct Case
    {
        const char *field;
        std::function<void()> begin;
        std::function<bool()> open;
        std::function<QString()> typed;
    };
    const Case cases[] = {
        { "renameProjectField", [&] { s.classic->beginRenameProject(p.id.text()); },
          [&] { return s.classic->renamingProject(); }, [&] { return s.classic->renamingName(); } },
        { "renameChatField", [&] { s.classic->beginRenameChat(chat.id.text()); },
          [&] { return s.classic->renamingChat(); }, [&] { return s.classic->renamingChatTitle(); } },
        { "editGoalTitle", [&] { inspector->beginEditGoal(goal.id.text()); },
          [&] { return inspector->editingGoal(); }, [&] { return inspector->editingGoalTitle(); } },
        // The note's sheet opens empty from the child's detail, so a note the
        // sheet let go of could not be had back.
        { "subagentNote",
          [&] {
              s.classic->setInspectorSection(u"Subagents"_qs, true);
              panel->openAgent(u"c1"_qs);
              panel->openMessage();
          },
          [&] { return panel->messageSheetOpen(); }, [&] { return panel->subagentMessageBody(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        c.begin();
        QQuickItem *field = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (field = shownWindowItemNamed(s.window, QString::fromLatin1(c.field))) != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, field, u"x"_qs));
        ASSERT_TRUE(spinEventsUntil([&] { return c.typed().endsWith(u"x"_qs); }));
        QTest::mouseClick(s.window, Qt::LeftButton, Qt::NoModifier, outside);
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.open());
        EXPECT_TRUE(c.typed().endsWith(u"x"_qs));
        // Escape is still the sheet's Cancel.
        QTest::keyClick(s.window, Qt::Key_Escape);
        EXPECT_TRUE(spinEventsUntil([&] { return !c.open(); }));
    }
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// Escape on the scaffold sheet while its preview runs is the sheet's Cancel:
// the agent CLI's dry run ends with it instead of running on unseen.
TEST(ClassicWindowQml, EscapeOnTheScaffoldSheetEndsItsPreview)
{
    ClassicWindowScene s;
    TempDir bin;
    const QString muse = bin.file(u"muse"_qs);
    ASSERT_TRUE(QFile::link(toolPath(u"fake-muse"_qs), muse));
    const QString gate = bin.file(u"gate"_qs);
    writeFile(muse + u".scenario"_qs,
              QByteArray::fromStdString(Json { { "record", bin.file(u"run"_qs).toStdString() },
                                               { "initWaitForFile", gate.toStdString() } }
                                                .dump()));
    s.model->preferences().setString(u"corvel.museExecutable"_qs, muse);
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    ClassicInspectorModel *inspector = s.inspector;

    inspector->startScaffold();
    ASSERT_TRUE(spinEventsUntil([&] { return readFile(bin.file(u"run.log"_qs)).contains("waiting "); }));
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"scaffoldRun"_qs) != nullptr; }));
    EXPECT_TRUE(inspector->scaffoldWorking());
    QTest::keyClick(s.window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !inspector->scaffolding(); }));
    EXPECT_FALSE(inspector->scaffoldWorking());
    ASSERT_TRUE(spinEventsUntil([&] { return readFile(bin.file(u"run.log"_qs)).contains("sigterm"); }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The review sheet's changed files from the keyboard: Tab reaches each row,
// Space shows its diff and keeps the row, the menu key opens its menu.
TEST(ClassicWindowQml, TheReviewSheetsFilesAnswerTheKeyboard)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nalpha change\n");
    writeFile(p.canonicalRoot + u"/b.txt"_qs, "two\nbeta change\n");
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    wait(s.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    s.classic->setShowingReview(true);
    QQuickItem *done = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (done = shownWindowItemNamed(s.window, u"reviewDone"_qs)) != nullptr; }));
    done->forceActiveFocus(Qt::TabFocusReason);
    const char *files[] = { "a.txt", "b.txt" };
    for (const char *file : files) {
        SCOPED_TRACE(file);
        const QString path = QString::fromLatin1(file);
        QTest::keyClick(s.window, Qt::Key_Tab);
        QPointer<QQuickItem> row = shownWindowItemNamed(s.window, u"changedFile_"_qs + path);
        ASSERT_TRUE(row);
        ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == row.data(); }))
                << (s.window->activeFocusItem() ? s.window->activeFocusItem()->objectName().toStdString() : "nothing");
        QTest::keyClick(s.window, Qt::Key_Space);
        ASSERT_TRUE(spinEventsUntil([&] { return s.model->selectedFilePath() == path; }));
        ASSERT_TRUE(spinEventsUntil([&] { return row && row->property("modelData").toMap().value(u"selected"_qs).toBool(); }));
        EXPECT_EQ(s.window->activeFocusItem(), row.data());
    }
    QTest::keyClick(s.window, Qt::Key_Menu);
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"menuViewDiff"_qs) != nullptr; }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The new-goal and new-worktree sheets: a press outside closes them and
// keeps what was typed (and the worktree's error line) for the next opening;
// Escape is their Cancel and empties it.
TEST(ClassicWindowQml, ASheetClosedFromOutsideKeepsItsDrafts)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    ClassicInspectorModel *inspector = s.inspector;
    s.model->setWorktreeError(u"Worktree failed: That name is taken."_qs);
    struct Case
    {
        const char *field;
        std::function<void()> open;
        std::function<bool()> shown;
        std::function<QString()> draft;
        std::function<QString()> line;
    };
    const Case cases[] = {
        { "goalTitle", [&] { inspector->openNewGoal(); }, [&] { return inspector->showingNewGoal(); },
          [&] { return inspector->goalDraft(); }, [] { return QString(); } },
        { "worktreeSlug", [&] { inspector->openNewWorktree(); }, [&] { return inspector->showingNewWorktree(); },
          [&] { return inspector->worktreeSlugDraft(); }, [&] { return inspector->worktreeError(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        const QString lineBefore = c.line();
        c.open();
        QQuickItem *field = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (field = shownWindowItemNamed(s.window, QString::fromLatin1(c.field))) != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, field, u"kept"_qs));
        ASSERT_TRUE(spinEventsUntil([&] { return c.draft() == u"kept"_qs; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(s.window));
        QTest::mouseClick(s.window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_TRUE(spinEventsUntil([&] { return !c.shown(); }));
        EXPECT_EQ(c.draft(), u"kept"_qs);
        EXPECT_EQ(c.line(), lineBefore);

        c.open();
        ASSERT_TRUE(spinEventsUntil([&] { return (field = shownWindowItemNamed(s.window, QString::fromLatin1(c.field))) != nullptr; }));
        EXPECT_EQ(field->property("text").toString(), u"kept"_qs);
        ASSERT_TRUE(spinEventsUntil([&] { return holdsActiveFocus(s.window, field); }));
        QTest::keyClick(s.window, Qt::Key_Escape);
        ASSERT_TRUE(spinEventsUntil([&] { return !c.shown(); }));
        EXPECT_EQ(c.draft(), QString());
        EXPECT_EQ(c.line(), QString());
    }
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// With its snapshot gone, the open review sheet is only the note and Done:
// no check command to run against nothing.
TEST(ClassicWindowQml, TheReviewSheetWithoutASnapshotOffersNothingToReview)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    const ProjectRecord other = s.addRepository(u"bravo"_qs);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "one\nalpha change\n");
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    wait(s.model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    s.classic->setShowingReview(true);
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"recipeCommand"_qs) != nullptr; }));

    s.classic->activate(u"project/"_qs + other.id.text());
    ASSERT_TRUE(spinEventsUntil([&] { return !s.model->currentSnapshot().has_value(); }));
    ASSERT_TRUE(s.classic->showingReview());
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"reviewDone"_qs) != nullptr; }));
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"verificationBlock"_qs) == nullptr; }));
    EXPECT_FALSE(shownWindowItemNamed(s.window, u"recipeCommand"_qs));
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
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->didRestoreNavigation(); }));
    AppNotificationCenter &menus = AppNotificationCenter::defaultCenter();

    ASSERT_TRUE(s.model->sidebarVisible());
    menus.post(AppNotification::corvelToggleSidebar);
    EXPECT_FALSE(s.model->sidebarVisible());
    menus.post(AppNotification::corvelToggleSidebar);
    EXPECT_TRUE(s.model->sidebarVisible());

    s.classic->activate(u"project/"_qs + p.id.text());
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"projectChatView"_qs) != nullptr; }));
    auto *chat = shownWindowItemNamed(s.window, u"projectChatView"_qs)->property("screen").value<ProjectChatModel *>();
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->showTerminal());
    menus.post(AppNotification::corvelToggleTerminal);
    EXPECT_TRUE(chat->showTerminal());

    s.classic->activate(u"destination/skills"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"skillsView"_qs) != nullptr; }));

    s.classic->activate(u"destination/scheduled"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->destinationName() == u"scheduled"_qs; }));
    QObject *scheduled = windowItemNamed(s.window, u"classicDetail"_qs)->property("item").value<QObject *>();
    ASSERT_TRUE(scheduled);
    ASSERT_TRUE(QMetaObject::invokeMethod(scheduled, "runProject", Q_ARG(QString, p.id.text())));
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->destinationName() == u"projects"_qs; }));
    EXPECT_EQ(s.model->selectedID(), p.id);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The menu's search command puts the text cursor in the sidebar's search,
// every time it is chosen, also after the focus went elsewhere.
TEST(ClassicWindowQml, TheSearchCommandTakesTheKeyboardEachTime)
{
    ClassicWindowScene s;
    s.addRepository(u"atlas"_qs);
    s.load();
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->didRestoreNavigation(); }));
    QQuickItem *search = shownWindowItemNamed(s.window, u"sidebarSearch"_qs);
    ASSERT_TRUE(search);
    QQuickItem *input = visibleItemNamedIn(search, u"vudavSearchFieldInput"_qs);
    ASSERT_TRUE(input);
    QQuickItem *add = shownWindowItemNamed(s.window, u"sidebarAdd"_qs);
    ASSERT_TRUE(add);
    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        add->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(spinEventsUntil([&] { return add->hasActiveFocus(); }));
        EXPECT_FALSE(s.classic->searchFocused());
        AppNotificationCenter::defaultCenter().post(AppNotification::corvelFocusSearch);
        EXPECT_TRUE(spinEventsUntil([&] { return input->hasActiveFocus(); }));
        EXPECT_TRUE(s.classic->searchFocused());
    }
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A reply spoken aloud brings the chat's stop control, which needs the room:
// the inspector steps aside in a window too narrow for both, and comes back.
TEST(ClassicWindowQml, ASpokenReplyMakesRoomForTheStopControl)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    ASSERT_LT(s.classic->windowWidthValue(), 1290);
    s.model->setTalkSpeaking(true);
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"classicInspector"_qs) == nullptr; }));
    s.model->setTalkSpeaking(false);
    EXPECT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"classicInspector"_qs) != nullptr; }));
    EXPECT_TRUE(s.model->inspectorVisible());
}

// "Add…" shows the projects destination and the folder panel; the chat a
// person had open stays highlighted, also once the panel is cancelled.
TEST(ClassicWindowQml, AddingAFolderKeepsTheChatHighlighted)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    const ChatThread chat = wait(s.model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    s.classic->activate(u"thread/"_qs + chat.id.text());
    const QString chatKey = u"thread/"_qs + chat.id.text();
    ASSERT_TRUE(spinEventsUntil([&] { return s.classic->sidebarSelectionKey() == chatKey; }));
    QObject *panel = s.root->findChild<QObject *>(u"folderPanel"_qs);
    ASSERT_TRUE(panel);

    clickWindowItem(s.window, shownWindowItemNamed(s.window, u"sidebarAdd"_qs));
    ASSERT_TRUE(spinEventsUntil([&] { return panel->property("visible").toBool(); }));
    EXPECT_EQ(s.classic->destinationName(), u"projects"_qs);
    EXPECT_EQ(s.classic->sidebarSelectionKey().toStdString(), chatKey.toStdString());
    QMetaObject::invokeMethod(panel, "reject");
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    EXPECT_EQ(s.classic->sidebarSelectionKey().toStdString(), chatKey.toStdString());
    EXPECT_EQ(s.model->projects().size(), 1);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The pull request's title and body are drafted per chat, in one pair of
// fields: undo in them takes back what was typed for the chat on screen,
// never the words drafted for the chat shown before, whose draft read the
// same, empty, and would be saved as this chat's.
TEST(ClassicWindowQml, UndoInThePullRequestFieldsBringsBackNothingOfTheChatLeft)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    wait(s.model->createWorktree(u"one"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    const struct {
        const char *field;
        std::function<QString()> draft;
    } fields[] = {
        { "prTitle", [&] { return s.model->prTitleDraft(); } },
        { "prBody", [&] { return s.model->prBodyDraft(); } },
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.field);
        const QString name = QString::fromLatin1(f.field);
        QQuickItem *field = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (field = shownWindowItemNamed(s.window, name)) != nullptr; }));
        field->forceActiveFocus();
        ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, field, u"left behind"_qs));
        ASSERT_TRUE(spinEventsUntil([&] { return f.draft() == u"left behind"_qs; }));
        QTest::keyClick(s.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(s.window, Qt::Key_Backspace);
        ASSERT_TRUE(spinEventsUntil([&] { return f.draft().isEmpty(); }));

        const std::optional<Uuid> chatBefore = s.model->activeChatID();
        wait(s.model->newChat(CommandOrigin::Sidebar, Uuid::create()));
        ASSERT_TRUE(spinEventsUntil([&] { return s.model->activeChatID() != chatBefore; }));
        ASSERT_TRUE(spinEventsUntil([&] { return (field = shownWindowItemNamed(s.window, name)) != nullptr; }));
        field->forceActiveFocus();
        ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == field; }));
        QTest::keyClick(s.window, Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::processEvents();
        EXPECT_EQ(field->property("text").toString().toStdString(), "");
        EXPECT_EQ(f.draft().toStdString(), "");
        EXPECT_FALSE(field->property("canUndo").toBool());
    }
}

// The subagents panel has one note sheet for every child: undo in its note
// takes back what was typed for the child it is open for, never a note typed
// for another child and cleared, which Return would send to this one.
TEST(ClassicWindowQml, UndoInTheSubagentNoteBringsBackNothingTypedForAnotherChild)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    const Date now = Date::fromQDateTime(QDateTime::currentDateTimeUtc());
    s.model->setObservedAgents({ ObservedAgent{ u"c1"_qs, u"turn-1"_qs, u"running"_qs, u"Researcher"_qs, now },
                                 ObservedAgent{ u"c2"_qs, u"turn-1"_qs, u"running"_qs, u"Test runner"_qs, now } });
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    s.classic->setInspectorSection(u"Subagents"_qs, true);
    auto *panel = windowItemNamed(s.window, u"subagentsSection"_qs)->property("panel").value<ClassicSubagentsModel *>();
    ASSERT_TRUE(panel);
    const auto openNoteTo = [&](const QString &child) -> QQuickItem * {
        panel->openAgent(child);
        panel->openMessage();
        QQuickItem *note = nullptr;
        spinEventsUntil([&] { return (note = shownWindowItemNamed(s.window, u"subagentNote"_qs)) != nullptr; });
        return note;
    };
    const struct {
        const char *name;
        Qt::Key emptyKey;
        Qt::KeyboardModifiers emptyModifiers;
        Qt::KeyboardModifiers backModifiers;
    } ways[] = {
        { "deleted, then undo", Qt::Key_Backspace, Qt::NoModifier, Qt::ControlModifier },
        { "undone, then redo", Qt::Key_Z, Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier },
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        QQuickItem *note = openNoteTo(u"c1"_qs);
        ASSERT_TRUE(note);
        ASSERT_NO_FATAL_FAILURE(typeOnceFocused(s.window, note, u"for the researcher"_qs));
        ASSERT_TRUE(spinEventsUntil([&] { return panel->subagentMessageBody() == u"for the researcher"_qs; }));
        QTest::keyClick(s.window, Qt::Key_A, Qt::ControlModifier);
        for (int i = 0; i < 30 && !panel->subagentMessageBody().isEmpty(); ++i)
            QTest::keyClick(s.window, way.emptyKey, way.emptyModifiers);
        ASSERT_TRUE(spinEventsUntil([&] { return panel->subagentMessageBody().isEmpty(); }));
        panel->closeMessage();
        ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"subagentNote"_qs) == nullptr; }));

        note = openNoteTo(u"c2"_qs);
        ASSERT_TRUE(note);
        note->forceActiveFocus();
        ASSERT_TRUE(spinEventsUntil([&] { return s.window->activeFocusItem() == note; }));
        QTest::keyClick(s.window, Qt::Key_Z, way.backModifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(note->property("text").toString().toStdString(), "");
        EXPECT_EQ(panel->subagentMessageBody().toStdString(), "");
        EXPECT_FALSE(note->property("canUndo").toBool());
        EXPECT_FALSE(note->property("canRedo").toBool());
        panel->closeMessage();
        ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"subagentNote"_qs) == nullptr; }));
    }
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// The goal's move menu lists the states it may go to, each an item named for
// the state, for tests and assistive technologies alike; choosing one moves
// the goal there.
TEST(ClassicWindowQml, TheGoalsMoveMenuNamesItsStatesAndMovesTheGoal)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    const Objective goal = wait(s.model->draftObjective(u"Ship it"_qs, QString(), p.id, CommandOrigin::Toolbar, Uuid::create()));
    const QList<ObjectiveState> allowed = wait(s.model->allowedTransitions(goal.id));
    ASSERT_FALSE(allowed.isEmpty());
    QQuickItem *move = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (move = shownWindowItemNamed(s.window, u"moveGoal"_qs)) != nullptr; }));
    clickWindowItem(s.window, move);

    QStringList names;
    for (ObjectiveState state : allowed) {
        const QString name = ClassicText::objectiveStateName(state);
        QQuickItem *item = nullptr;
        EXPECT_TRUE(spinEventsUntil([&] { return (item = shownWindowItemNamed(s.window, u"moveGoalTo_"_qs + name)) != nullptr; }))
                << name.toStdString();
        if (item) {
            EXPECT_EQ(item->property("text").toString(), name);
        }
        names.append(name);
    }
    QQuickItem *first = shownWindowItemNamed(s.window, u"moveGoalTo_"_qs + names.first());
    ASSERT_TRUE(first);
    QAccessible::setActive(true);
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(first);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->text(QAccessible::Name), names.first());
    clickWindowItem(s.window, first);
    EXPECT_TRUE(spinEventsUntil([&] {
        return !s.model->objectives().isEmpty() && s.model->objectives().first().state == allowed.first();
    }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}

// A task worktree's row offers its three actions in the inspector's own
// width: a row wider than the column would push every line of the column
// past its edge, cutting off the ends of the notices and of the buttons.
TEST(ClassicWindowQml, AWorktreeRowKeepsTheInspectorInsideItsWidth)
{
    ClassicWindowScene s;
    const ProjectRecord p = s.addRepository(u"atlas"_qs);
    ASSERT_NO_FATAL_FAILURE(s.loadWithProjectOpen(p));
    wait(s.model->createWorktree(u"one"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    QQuickItem *inspector = shownWindowItemNamed(s.window, u"classicInspector"_qs);
    ASSERT_TRUE(inspector);
    ASSERT_TRUE(spinEventsUntil([&] { return shownWindowItemNamed(s.window, u"removeWorktree"_qs) != nullptr; }));
    for (const char *name : { "openTaskHere", "pushAndPR", "removeWorktree", "worktreeNotice", "captureSnapshot" }) {
        SCOPED_TRACE(name);
        QQuickItem *item = shownWindowItemNamed(s.window, QString::fromLatin1(name));
        ASSERT_TRUE(item);
        EXPECT_TRUE(spinEventsUntil([&] { return item->mapToItem(inspector, QPointF(item->width(), 0)).x() <= inspector->width(); }))
                << item->mapToItem(inspector, QPointF(item->width(), 0)).x() << " past " << inspector->width();
    }
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warningText().toStdString();
}
