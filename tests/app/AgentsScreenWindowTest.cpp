// The agents screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent
// host, and the user's steps given as clicks and key presses.

#include "WindowTestSupport.h"
#include "agent/RuntimeService.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/store/TeamTaskStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/json/Json.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/shell/ProjectHealthDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class AgentsScreenWindow : public CorvelWindowFixture
{
protected:
    AgentsScreenWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-agents-screen-"));
            options.windowSize = QSize(1700, 950);
            return options;
        }())
    {
    }

    // A project with a live turn on the host's first session and four children.
    void liveTurnWithChildren()
    {
        ASSERT_NO_FATAL_FAILURE(liveTurnInTheFirstChat(QStringLiteral("alpha"), QStringLiteral("turn-7f3a9c21")));
        model->setLiveTurnRequest(QStringLiteral("Split the parser into modules"));
        const Date now = clock.now();
        const auto child = [&](const char *id, const char *status, const char *label, double age) {
            return ObservedAgent{ QString::fromLatin1(id), QStringLiteral("turn-7f3a9c21"), QString::fromLatin1(status),
                                  QString::fromLatin1(label), now.addingSeconds(-age) };
        };
        model->setObservedAgents({ child("c-lexer", "running", "lexer-split", 40), child("c-tests", "in_progress", "test-writer", 30),
                                   child("c-docs", "completed", "doc-updater", 20), child("c-bench", "failed", "bench-runner", 10) });
        TurnSpend spend;
        spend.totalTokens = 48210;
        spend.costUSD = 0.37;
        model->setSessionSpend(spend);
    }

    // A committed repository in `folder` with a task worktree named `slug`,
    // and that checkout opened as a task of its own, which selects it.
    void openTaskInNewWorktree(const QString &folder, const QString &slug, TaskWorktree &made, ProjectRecord &task)
    {
        ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(base + QStringLiteral("/work/") + folder, QStringLiteral("a.txt"), "a\n"));
        made = QCoro::waitFor(model->createWorktree(slug, std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
        task = QCoro::waitFor(model->openWorktreeTask(made.path, CommandOrigin::Toolbar, Uuid::create()));
    }

    // A task opened in a new worktree, the main project selected again, and
    // the removal of that worktree asked for on the agents screen, which
    // refuses it over the task and offers to remove that first.
    void askToRemoveTheWorktreeOfANewTask(const QString &folder, const QString &slug, TaskWorktree &made,
                                          ProjectRecord &task, ProjectID &main, QString &remove)
    {
        ASSERT_NO_FATAL_FAILURE(openTaskInNewWorktree(folder, slug, made, task));
        main = model->projects().front().id;
        ASSERT_NE(main, task.id);
        QCoro::waitFor(model->select(main, CommandOrigin::Toolbar, Uuid::create()));
        shell.setSelectionRaw(QStringLiteral("agents"));
        remove = QStringLiteral("removeWorktree_") + made.branch;
        ASSERT_TRUE(shows(remove));
        clickNamed(remove);
        ASSERT_TRUE(shows(QStringLiteral("removeBoundTaskButton")));
    }

    // The card's offer to remove the task bound to a checkout, taken and confirmed.
    void removeTheBoundTask()
    {
        clickNamed(QStringLiteral("removeBoundTaskButton"));
        ASSERT_TRUE(shows(QStringLiteral("removalConfirmButton")));
        clickNamed(QStringLiteral("removalConfirmButton"));
    }
};

} // namespace

TEST_F(AgentsScreenWindow, MessageAllAndStopAllReachEachChildOneAfterTheOther)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("agentsCenter")) != nullptr; }));
    QQuickItem *pill = visibleNamed(QStringLiteral("agentCountPill"));
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->property("text").toString(), QStringLiteral("4 agents \u00b7 2 running"));
    ASSERT_TRUE(visibleNamed(QStringLiteral("inspectorColumn")));
    ASSERT_TRUE(visibleNamed(QStringLiteral("childCard_c-lexer")));
    shoot(QStringLiteral("agents-screen-wide"));

    // The view picker: a click shows the timeline, Left from the focused
    // picker goes back to the tree.
    ASSERT_TRUE(visibleNamed(QStringLiteral("agentsTree")));
    click(visibleNamed(QStringLiteral("modeTimeline")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("agentsTimeline")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("agentsTree")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("modeTimeline"))->property("selected").toBool());
    shoot(QStringLiteral("agents-screen-timeline"));
    QTest::keyClick(window, Qt::Key_Left);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("agentsTree")) != nullptr; }));

    // Message all: the live children only (not the completed one, not the
    // failed one), with the trimmed note.
    click(visibleNamed(QStringLiteral("messageAllButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    EXPECT_EQ(visibleNamed(QStringLiteral("messageSheetTitle"))->property("text").toString(), QStringLiteral("Message 2 agents"));
    QQuickItem *field = visibleNamed(QStringLiteral("messageBodyField"));
    click(field);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, field, QStringLiteral("  rebase first ")));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return hostRequests(QStringLiteral("subagent/sendMessage")).size() == 2; }))
            << model->agentError().value_or(QString()).toStdString() << " | " << field->property("text").toString().toStdString()
            << " | " << hostRequests(QStringLiteral("subagent/sendMessage")).size();
    EXPECT_FALSE(popupOpen(QStringLiteral("messageSheet")));
    // Each child once, in the list's order, each message a command of its own.
    QStringList messaged;
    QSet<QString> commands;
    for (const Json &params : hostRequests(QStringLiteral("subagent/sendMessage"))) {
        messaged.append(QString::fromStdString(params.value("subagentId", std::string())));
        commands.insert(QString::fromStdString(params.value("commandId", std::string())));
        EXPECT_EQ(params.value("body", std::string()), "rebase first");
        EXPECT_EQ(params.value("sessionId", std::string()), "session-1");
    }
    EXPECT_EQ(messaged, (QStringList{ QStringLiteral("c-lexer"), QStringLiteral("c-tests") }));
    EXPECT_EQ(commands.size(), 2);

    // Stop all asks first, then stops each live child once.
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("stopAllButton")) != nullptr; }))
            << model->agentError().value_or(QString()).toStdString() << " | center "
            << (visibleNamed(QStringLiteral("agentsCenter")) != nullptr) << " | selection " << shell.selectionRaw().toStdString()
            << " | segment " << shell.agentsSegmentRaw().toStdString();
    click(visibleNamed(QStringLiteral("stopAllButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("stopAllDialog")); }));
    EXPECT_EQ(visibleNamed(QStringLiteral("stopAllTitle"))->property("text").toString(), QStringLiteral("Stop 2 running agents?"));
    shoot(QStringLiteral("agents-stop-all"));
    EXPECT_TRUE(hostRequests(QStringLiteral("subagent/stop")).empty());
    click(visibleNamed(QStringLiteral("stopAllConfirmButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return hostRequests(QStringLiteral("subagent/stop")).size() == 2; }))
            << model->agentError().value_or(QString()).toStdString() << " | open " << popupOpen(QStringLiteral("stopAllDialog"))
            << " | " << model->lastDispatch().toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return model->actingAgentIDs().isEmpty(); }));
    const auto stops = hostRequests(QStringLiteral("subagent/stop"));
    EXPECT_NE(stops[0].dump().find("c-lexer"), std::string::npos);
    EXPECT_NE(stops[1].dump().find("c-tests"), std::string::npos);
    EXPECT_EQ(model->agentError(), std::nullopt);

    // Narrowed below 1280 for the view: the inspector folds into a button.
    window->resize(1200, 900);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("inspectorToggleButton")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("inspectorColumn")));
    QQuickItem *toggle = visibleNamed(QStringLiteral("inspectorToggleButton"));
    EXPECT_EQ(toggle->property("text").toString(), QStringLiteral("Show inspector"));
    QMetaObject::invokeMethod(toggle, "clicked");
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("compactInspector")) != nullptr; }));
    shoot(QStringLiteral("agents-screen-compact"));
}

// A child of a turn that ended can no longer be reached: its controls say so
// instead of failing, the list stops calling it live, and a note sent just as
// the turn ended is refused for the real reason.
TEST_F(AgentsScreenWindow, AFinishedTurnsChildrenOfferNoControlsAndSayWhy)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("childCard_c-lexer")) != nullptr; }));
    click(visibleNamed(QStringLiteral("childCard_c-lexer")));
    const QStringList controls{ QStringLiteral("messageAgentButton"), QStringLiteral("interruptAgentButton"),
                                QStringLiteral("stopAgentButton") };
    for (const QString &name : controls)
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(name) && visibleNamed(name)->isEnabled(); })) << name.toStdString();
    EXPECT_FALSE(visibleNamed(QStringLiteral("agentControlsNote")));

    // The message sheet takes what is typed at once, without a click.
    click(visibleNamed(QStringLiteral("messageAgentButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    QQuickItem *field = visibleNamed(QStringLiteral("messageBodyField"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(spinEventsUntil([&] { return field->hasActiveFocus(); }));
    for (const char key : std::string("rebase first"))
        QTest::keyClick(window, key);
    ASSERT_TRUE(spinEventsUntil([&] { return field->property("text").toString() == QStringLiteral("rebase first"); }));

    // The turn ends before the note goes: refused in the model's own words.
    model->setLiveTurnId(std::nullopt);
    model->setLiveTurnOrigin(std::nullopt);
    model->setLiveTurnRequest(QString());
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("messageSheet")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("agentErrorLine")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("agentErrorLine")), QStringLiteral("No live turn \u2014 children belong to a running turn."));
    EXPECT_TRUE(hostRequests(QStringLiteral("subagent/sendMessage")).empty());

    // Nothing about the ended turn still reads as live.
    for (const QString &name : controls)
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(name) && !visibleNamed(name)->isEnabled(); })) << name.toStdString();
    ASSERT_TRUE(shows(QStringLiteral("agentControlsNote")));
    EXPECT_EQ(textOf(QStringLiteral("agentControlsNote")),
              QStringLiteral("Its turn has ended \u2014 Message, Interrupt and Stop work only while the turn runs."));
    EXPECT_FALSE(visibleNamed(QStringLiteral("messageAllButton"))->isEnabled());
    EXPECT_EQ(visibleNamed(QStringLiteral("agentCountPill"))->property("text").toString(),
              QStringLiteral("4 agents \u00b7 0 running"));
    QQuickItem *lexer = visibleNamed(QStringLiteral("liveChild_c-lexer"));
    ASSERT_TRUE(lexer);
    EXPECT_EQ(QQmlProperty(lexer, QStringLiteral("Accessible.name"), qmlContext(lexer)).read().toString(),
              QStringLiteral("lexer-split, Unknown"));
    shoot(QStringLiteral("agents-turn-ended"));
}

// A turn that hands work to many children and goes on reporting on them:
// the timeline stays where the person scrolled it while the reports come.
TEST_F(AgentsScreenWindow, TheTimelineKeepsItsPlaceWhileAChildReportsAgain)
{
    const QString gate = base + QStringLiteral("/report-again");
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "repeat": 120, "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "s${i}", "turnId": "${turnId}", "kind": "toolCall", "tool": "task", "status": "running",
            "subagentId": "agent-${i}", "fallbackText": "helper ${i}" } } },
        { "waitForFile": "%1" },
        { "notify": "item/updated", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "s5", "turnId": "${turnId}", "kind": "toolCall", "tool": "task", "status": "running",
            "subagentId": "agent-5", "fallbackText": "helper 5 reading" } } },
        { "waitForFile": "%1.end" } ] } }
    })").arg(gate).toUtf8());
    openProjectFolder(QStringLiteral("many"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Split the work");
    ASSERT_TRUE(spinEventsUntil([&] { return model->observedAgents().size() == 120; }));

    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("modeTimeline")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("agentCountPill"))->property("text").toString(),
              QStringLiteral("120 agents \u00b7 120 running"));
    click(visibleNamed(QStringLiteral("modeTimeline")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("timelineList")) != nullptr; }));
    QQuickItem *list = visibleNamed(QStringLiteral("timelineList"));
    ASSERT_TRUE(spinEventsUntil([&] { return list->property("count").toInt() >= 120; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_GT(list->property("contentHeight").toReal(), 3 * list->height());
    const qreal place = list->property("contentHeight").toReal() / 2;
    list->setProperty("contentY", place);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const qreal before = list->property("contentY").toReal();
    ASSERT_GT(before, 0);

    // The sidebar's row shows the report once the screen has taken it in.
    writeFile(gate, "open");
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *row = visibleNamed(QStringLiteral("liveChild_agent-5"));
        return row
               && QQmlProperty(row, QStringLiteral("Accessible.name"), qmlContext(row)).read().toString()
                          == QStringLiteral("helper 5 reading, Running");
    }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(list->property("contentY").toReal(), before);
    EXPECT_EQ(model->observedAgents().size(), 120);
    writeFile(gate + QStringLiteral(".end"), "end");
}

// A child the agent named at length: the note to it can still be written
// and sent, the sheet's field and buttons inside the window.
TEST_F(AgentsScreenWindow, AChildNamedAtLengthCanStillBeMessaged)
{
    QString name;
    for (int i = 0; i < 1500; ++i)
        name += QStringLiteral("delegated ");
    const QString gate = base + QStringLiteral("/turn-ends");
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
            "itemId": "s1", "turnId": "${turnId}", "kind": "toolCall", "tool": "task", "status": "running",
            "subagentId": "agent-long", "fallbackText": "%1" } } },
        { "waitForFile": "%2" } ] } }
    })").arg(name, gate).toUtf8());
    openProjectFolder(QStringLiteral("long"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Split the work");
    ASSERT_TRUE(spinEventsUntil([&] { return model->observedAgents().size() == 1; }));

    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *message = visibleNamed(QStringLiteral("messageAgentButton"));
        return message && message->isEnabled();
    }));
    // The inspector's column scrolls to the button under the long name; the
    // keyboard reaches it at once.
    visibleNamed(QStringLiteral("messageAgentButton"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    for (const QString &part : { QStringLiteral("messageSheetTitle"), QStringLiteral("messageBodyField"),
                                 QStringLiteral("messageCancelButton"), QStringLiteral("messageSendButton") }) {
        QQuickItem *item = visibleNamed(part);
        ASSERT_TRUE(item) << part.toStdString();
        const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(shown))
                << part.toStdString() << " at " << shown.y() << ".." << shown.bottom() << " of " << window->height();
    }
    QQuickItem *field = visibleNamed(QStringLiteral("messageBodyField"));
    ASSERT_TRUE(spinEventsUntil([&] { return field->hasActiveFocus(); }));
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, field, QStringLiteral("wrap up")));
    click(visibleNamed(QStringLiteral("messageSendButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return hostRequests(QStringLiteral("subagent/sendMessage")).size() == 1; }));
    EXPECT_EQ(hostRequests(QStringLiteral("subagent/sendMessage")).front().value("subagentId", std::string()), "agent-long");
    writeFile(gate, "end");
}

// Interrupt keeps the child alive for follow-ups: once the host reports it
// interrupted, the note that follows it up can be written and sent.
TEST_F(AgentsScreenWindow, AnInterruptedChildTakesAFollowUpNote)
{
    const QString gate = base + QStringLiteral("/turn-ends");
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "on": {
        "turn/start": { "afterInBackground": true, "after": [
          { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
          { "notify": "item/started", "params": { "sessionId": "${params.sessionId}", "item": {
              "itemId": "s1", "turnId": "${turnId}", "kind": "toolCall", "tool": "task", "status": "running",
              "subagentId": "agent-1", "fallbackText": "lexer-split" } } },
          { "waitForFile": "%1" } ] },
        "subagent/interrupt": { "after": [
          { "notify": "item/updated", "params": { "sessionId": "${params.sessionId}", "item": {
              "itemId": "s1", "turnId": "${lastTurnId}", "kind": "toolCall", "tool": "task", "status": "interrupted",
              "subagentId": "agent-1" } } } ] } }
    })").arg(gate).toUtf8());
    openProjectFolder(QStringLiteral("follow"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Split the parser");
    ASSERT_TRUE(spinEventsUntil([&] { return model->observedAgents().size() == 1; }));

    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *interrupt = visibleNamed(QStringLiteral("interruptAgentButton"));
        return interrupt && interrupt->isEnabled();
    }));
    click(visibleNamed(QStringLiteral("interruptAgentButton")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return !model->observedAgents().isEmpty() && model->observedAgents().first().status == QStringLiteral("interrupted");
    }));
    ASSERT_TRUE(spinEventsUntil([&] { return model->actingAgentIDs().isEmpty(); }));
    EXPECT_EQ(hostRequests(QStringLiteral("subagent/interrupt")).size(), 1u);

    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *message = visibleNamed(QStringLiteral("messageAgentButton"));
        return message && message->isEnabled();
    })) << textOf(QStringLiteral("agentControlsNote")).toStdString();
    EXPECT_FALSE(visibleNamed(QStringLiteral("agentControlsNote")));
    click(visibleNamed(QStringLiteral("messageAgentButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    QQuickItem *field = visibleNamed(QStringLiteral("messageBodyField"));
    ASSERT_TRUE(spinEventsUntil([&] { return field->hasActiveFocus(); }));
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, field, QStringLiteral("keep the old names")));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return hostRequests(QStringLiteral("subagent/sendMessage")).size() == 1; }))
            << model->agentError().value_or(QString()).toStdString();
    const Json note = hostRequests(QStringLiteral("subagent/sendMessage")).front();
    EXPECT_EQ(note.value("subagentId", std::string()), "agent-1");
    EXPECT_EQ(note.value("body", std::string()), "keep the old names");
    writeFile(gate, "end");
}

TEST_F(AgentsScreenWindow, TheSessionsSegmentShowsTheTeamBoardAndAddsATask)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));
    const auto pickerAt = [&] {
        QQuickItem *picker = visibleNamed(QStringLiteral("agentsSegmentPicker"));
        return picker ? picker->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
    };
    const QPointF mine = pickerAt();
    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("tasksCard")) != nullptr; }));
    // The segment bar stays where it was; the board's section header and
    // its count come under it, with no page header.
    EXPECT_EQ(pickerAt(), mine);
    QQuickItem *section = visibleNamed(QStringLiteral("hostedSection"));
    ASSERT_TRUE(section);
    EXPECT_GT(section->mapToScene(QPointF(0, 0)).y(), mine.y());
    EXPECT_EQ(section->property("title").toString(), QStringLiteral("Tasks & activity"));
    EXPECT_EQ(section->property("caption").toString(), QStringLiteral("0 tasks"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("hostedHeader")));
    QQuickItem *title = visibleNamed(QStringLiteral("taskTitleField"));
    click(title);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, title, QStringLiteral("Review the lexer")));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return model->teamTasks().size() == 1; }));
    EXPECT_EQ(model->teamTasks().first().title, QStringLiteral("Review the lexer"));
    EXPECT_TRUE(model->lastDispatch().startsWith(QStringLiteral("Dispatched: addTeamTask"))) << model->lastDispatch().toStdString();
    const QString id = model->teamTasks().first().id.text();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("taskStatus_") + id) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("taskStatus_") + id)->property("text").toString(), QStringLiteral("todo"));
    EXPECT_EQ(section->property("caption").toString(), QStringLiteral("1 task"));

    // Add goes disabled with its fields emptied: the next title is typed
    // straight into its field, whether the last went in by the button or by
    // Return in the files field.
    click(title);
    typeText(QStringLiteral("Split the parser"));
    QTest::keyClick(window, Qt::Key_Tab);
    typeText(QStringLiteral("src/parse.c"));
    clickNamed(QStringLiteral("addTaskButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->teamTasks().size() == 2; }));
    typeText(QStringLiteral("Name the tokens"));
    QTest::keyClick(window, Qt::Key_Tab);
    typeText(QStringLiteral("src/token.h"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return model->teamTasks().size() == 3; }));
    EXPECT_EQ(model->teamTasks().at(1).title, QStringLiteral("Split the parser"));
    EXPECT_EQ(model->teamTasks().at(2).title, QStringLiteral("Name the tokens"));
    EXPECT_EQ(model->teamTasks().at(2).files, QStringList{ QStringLiteral("src/token.h") });
    typeText(QStringLiteral("x"));
    EXPECT_EQ(textOf(QStringLiteral("taskTitleField")), QStringLiteral("x"));
    clearField(QStringLiteral("taskTitleField"));

    // Complete and Reopen each hide as they act: the keyboard stays on the
    // task's row, on the button that now moves it on.
    visibleNamed(QStringLiteral("completeTask_") + id)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("taskStatus_") + id) == QStringLiteral("done"); }));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("reopenTask_") + id); }));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("taskStatus_") + id) == QStringLiteral("todo"); }));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("claimTask_") + id); }));
    shoot(QStringLiteral("team-board"));

    // A deleted task takes its row, and the keyboard, with it: the keyboard
    // goes on to the task now in its place, else to the one before, else to
    // the new task's field.
    const QString second = model->teamTasks().at(1).id.text();
    const QString third = model->teamTasks().at(2).id.text();
    const auto deleteByKeyboard = [&](const QString &task) {
        visibleNamed(QStringLiteral("deleteTask_") + task)->forceActiveFocus(Qt::TabFocusReason);
        const qsizetype before = model->teamTasks().size();
        QTest::keyClick(window, Qt::Key_Space);
        return spinEventsUntil([&] { return model->teamTasks().size() == before - 1; });
    };
    ASSERT_TRUE(deleteByKeyboard(second));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("claimTask_") + third); }));
    ASSERT_TRUE(deleteByKeyboard(third));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("claimTask_") + id); }));
    ASSERT_TRUE(deleteByKeyboard(id));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("taskTitleField")); }));
    typeText(QStringLiteral("Again"));
    EXPECT_EQ(textOf(QStringLiteral("taskTitleField")), QStringLiteral("Again"));
    clearField(QStringLiteral("taskTitleField"));

    // Send goes disabled as it empties the message: the next message is
    // typed straight into its field.
    CLISession other;
    other.id = QStringLiteral("7f3a9c2e-0000-4000-8000-000000000001");
    other.name = QStringLiteral("lexer work");
    model->setCliSessions({ other });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("targetSessionPicker"))->isEnabled(); }));
    QQuickItem *picker = visibleNamed(QStringLiteral("targetSessionPicker"));
    picker->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Down);
    ASSERT_TRUE(spinEventsUntil([&] { return picker->property("currentIndex").toInt() == 0; }));
    click(visibleNamed(QStringLiteral("sessionMessageField")));
    typeText(QStringLiteral("The lexer is yours"));
    clickNamed(QStringLiteral("sessionSendButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("sessionMessageField")).isEmpty(); }));
    typeText(QStringLiteral("next"));
    EXPECT_EQ(textOf(QStringLiteral("sessionMessageField")), QStringLiteral("next"));

    // A teammate moving on to its next state keeps its Message button, and
    // the keyboard on it.
    QQuickItem *message = visibleNamed(QStringLiteral("messageTeammate_c-lexer"));
    ASSERT_TRUE(message);
    message->forceActiveFocus(Qt::TabFocusReason);
    QList<ObservedAgent> agents = model->observedAgents();
    for (ObservedAgent &agent : agents)
        if (agent.id == QStringLiteral("c-lexer"))
            agent.status = QStringLiteral("in_progress");
    model->setObservedAgents(agents);
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *shown = visibleNamed(QStringLiteral("messageTeammate_c-lexer"));
        QList<QQuickItem *> texts;
        collectWindowItems(shown ? shown->parentItem() : nullptr, texts);
        return std::any_of(texts.cbegin(), texts.cend(),
                           [](QQuickItem *t) { return t->property("text").toString() == QStringLiteral("in_progress"); });
    }));
    EXPECT_EQ(visibleNamed(QStringLiteral("messageTeammate_c-lexer")), message);
    EXPECT_EQ(window->activeFocusItem(), message);

    // Wide, two columns: Teammates over Session messages beside Shared tasks
    // over Files in play. Narrow, one column with the messages last.
    const auto at = [&](const char *card) {
        QQuickItem *item = visibleNamed(QString::fromLatin1(card));
        return item ? item->mapToScene(QPointF(0, 0)) : QPointF(-1, -1);
    };
    window->resize(1900, 1000);
    ASSERT_TRUE(spinEventsUntil([&] { return at("tasksCard").x() > at("teammatesCard").x(); }));
    EXPECT_EQ(at("messagesCard").x(), at("teammatesCard").x());
    EXPECT_EQ(at("filesCard").x(), at("tasksCard").x());
    EXPECT_GT(at("messagesCard").y(), at("teammatesCard").y());
    EXPECT_GT(at("filesCard").y(), at("tasksCard").y());
    window->resize(900, 1000);
    ASSERT_TRUE(spinEventsUntil([&] { return at("tasksCard").x() == at("teammatesCard").x(); }));
    EXPECT_LT(at("teammatesCard").y(), at("tasksCard").y());
    EXPECT_LT(at("tasksCard").y(), at("filesCard").y());
    EXPECT_LT(at("filesCard").y(), at("messagesCard").y());
    EXPECT_EQ(at("filesCard").x(), at("messagesCard").x());
}

// The agents screen opened straight on its Sessions segment scans the agent
// CLI's sessions as the board does: the board's message target is still the
// first session found, so a message typed goes out with no pick first.
TEST_F(AgentsScreenWindow, TheBoardOpenedWithTheScreenTargetsTheFirstSessionFound)
{
    liveTurnWithChildren();
    const QString root = base + QStringLiteral("/cli-sessions");
    for (const char *id : { "7f3a9c2e-0000-4000-8000-00000000000a", "7f3a9c2e-0000-4000-8000-00000000000b" }) {
        const QString folder = root + QStringLiteral("/2027/01/04/") + QString::fromLatin1(id);
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(folder + QStringLiteral("/session.jsonl"), "{\"payload\":{\"new_name\":\"lexer work\"}}\n");
    }
    model->setCliSessionRootOverride(QUrl::fromLocalFile(root));
    shell.setAgentsSegmentRaw(QStringLiteral("sessions"));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(shows(QStringLiteral("targetSessionPicker")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->cliSessions().size() == 2 && !model->cliSessionsScanning(); }));
    QQuickItem *picker = visibleNamed(QStringLiteral("targetSessionPicker"));
    ASSERT_TRUE(spinEventsUntil([&] { return picker->isEnabled(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return picker->property("currentIndex").toInt() == 0; }))
            << picker->property("currentIndex").toInt();
    click(visibleNamed(QStringLiteral("sessionMessageField")));
    typeText(QStringLiteral("The lexer is yours"));
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("sessionSendButton"))->isEnabled(); }));
}

// The segment is the shell's: after a pick on the segment bar, a segment
// chosen from the palette still shows, whichever way it goes.
TEST_F(AgentsScreenWindow, ASegmentChosenFromThePaletteShowsAfterOnePickedOnTheBar)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));
    const auto choose = [&](const QString &title) {
        shell.openCommandBar();
        shell.setCommandText(QStringLiteral("agents"));
        const QList<VudavPalette::Item> items = shell.paletteItems();
        const auto row = std::find_if(items.cbegin(), items.cend(), [&](const VudavPalette::Item &i) { return i.title == title; });
        ASSERT_NE(row, items.cend()) << title.toStdString();
        shell.setPaletteIndex(int(row - items.cbegin()));
        shell.submitCommand();
    };
    const QString mine = QStringLiteral("Go to Agents \u00B7 Mine");
    const QString sessions = QStringLiteral("Go to Agents \u00B7 Sessions");

    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("tasksCard")) != nullptr; }));
    EXPECT_EQ(shell.agentsSegmentRaw(), QStringLiteral("sessions"));
    ASSERT_NO_FATAL_FAILURE(choose(mine));
    EXPECT_EQ(shell.agentsSegmentRaw(), QStringLiteral("mine"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("agentsCenter")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("tasksCard")));
    EXPECT_EQ(textOf(QStringLiteral("segmentCaption")), QStringLiteral("Subagents of your turns"));

    ASSERT_NO_FATAL_FAILURE(choose(sessions));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("tasksCard")) != nullptr; }));
    click(visibleNamed(QStringLiteral("segmentMine")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("agentsCenter")) != nullptr; }));
    EXPECT_EQ(shell.agentsSegmentRaw(), QStringLiteral("mine"));
    ASSERT_NO_FATAL_FAILURE(choose(sessions));
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("tasksCard")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("segmentCaption")), QStringLiteral("Other sessions in this project"));
}

// The filter typed in the sidebar is still in its field, and still the only
// thing that filters, when the Mine view comes back from the Sessions segment.
TEST_F(AgentsScreenWindow, TheFilterFieldShowsTheFilterAfterAVisitToSessions)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("liveChild_c-tests")) != nullptr; }));
    QQuickItem *field = visibleNamed(QStringLiteral("agentsFilter"));
    ASSERT_TRUE(field);
    QMetaObject::invokeMethod(field, "focusInput");
    ASSERT_TRUE(spinEventsUntil([&] { return field->property("inputFocused").toBool(); }));
    typeText(QStringLiteral("lexer"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("liveChild_c-tests")); }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("liveChild_c-lexer")));

    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("tasksCard")) != nullptr; }));
    click(visibleNamed(QStringLiteral("segmentMine")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("liveChild_c-lexer")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("agentsFilter")), QStringLiteral("lexer"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("liveChild_c-tests")));

    // Emptied in the field, the filter lets every child back.
    field = visibleNamed(QStringLiteral("agentsFilter"));
    QMetaObject::invokeMethod(field, "focusInput");
    ASSERT_TRUE(spinEventsUntil([&] { return field->property("inputFocused").toBool(); }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Delete);
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("liveChild_c-tests")) != nullptr; }));
}

// Escape on the message sheet is its Cancel: the note goes, and "Message
// all" (which keeps a note left in the sheet) opens on an empty field.
TEST_F(AgentsScreenWindow, EscapeOnTheMessageSheetDropsTheNote)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("messageAgentButton")) != nullptr; }));
    click(visibleNamed(QStringLiteral("messageAgentButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    QQuickItem *field = visibleNamed(QStringLiteral("messageBodyField"));
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, field, QStringLiteral("only for the lexer")));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("messageSheet")); }));
    EXPECT_TRUE(hostRequests(QStringLiteral("subagent/sendMessage")).empty());

    click(visibleNamed(QStringLiteral("messageAllButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    EXPECT_EQ(textOf(QStringLiteral("messageBodyField")), QString());
    EXPECT_FALSE(visibleNamed(QStringLiteral("messageSendButton"))->isEnabled());
}

// The worktrees card: each of its buttons says what it does, "New worktree"
// opens the sheet and "Remove" takes a clean checkout away.
TEST_F(AgentsScreenWindow, TheWorktreeButtonsCarryTheirHelpAndAct)
{
    const QString repository = base + QStringLiteral("/work/gitalpha");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(repository, QStringLiteral("a.txt"), "a\n"));
    const TaskWorktree made =
            QCoro::waitFor(model->createWorktree(QStringLiteral("one"), std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    shell.setSelectionRaw(QStringLiteral("agents"));
    const QString remove = QStringLiteral("removeWorktree_") + made.branch;
    ASSERT_TRUE(shows(remove));

    struct Case { QString button; const char *help; };
    const Case cases[] = {
        { QStringLiteral("openTaskHere_") + made.branch,
          "Start a task bound to this checkout: the agent, terminal, diff, checkpoints and review all use its root." },
        { remove, "Remove this checkout (clean only)" },
        { QStringLiteral("newWorktreeButton"), "Create a task worktree" },
        { QStringLiteral("removeCleanButton"), "Remove every checkout no task is bound to" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button.toStdString());
        QQuickItem *button = visibleNamed(c.button);
        ASSERT_TRUE(button);
        EXPECT_EQ(QQmlProperty(button, QStringLiteral("Accessible.description"), qmlContext(button)).read().toString(),
                  QString::fromUtf8(c.help));
        QObject *tip = button->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(tip);
        EXPECT_EQ(tip->property("text").toString(), QString::fromUtf8(c.help));
    }

    // The help shows where the pointer rests.
    QQuickItem *removeButton = visibleNamed(remove);
    bringIntoView(removeButton);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    // The offscreen platform turns the controls' own hover off; a desktop has it on.
    removeButton->setProperty("hoverEnabled", true);
    QObject *removeHelp = removeButton->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
    QTest::mouseMove(window, removeButton->mapToScene(QPointF(removeButton->width() / 2, removeButton->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return removeHelp->property("showing").toBool(); }));
    shoot(QStringLiteral("agents-worktree-help"));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));

    clickNamed(QStringLiteral("newWorktreeButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("newWorktreeSheet")); }));
    // The sheet is there to name the worktree: the text cursor is in its field,
    // and Escape from there still closes it.
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("worktreeSlugField")); }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("newWorktreeSheet")); }));

    // Removed from the keyboard, the checkout's row goes with the button
    // pressed: the keyboard goes on to New worktree.
    visibleNamed(remove)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->worktrees().isEmpty(); }));
    ASSERT_TRUE(shows(QStringLiteral("worktreeNoticeLine")));
    EXPECT_EQ(textOf(QStringLiteral("worktreeNoticeLine")),
              QStringLiteral("Worktree removed. Its branch is kept \u2014 delete it with git branch -D when done."));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("newWorktreeButton")); }))
            << focusedName().toStdString();
}

// Enter pressed twice in the name field makes one worktree: the second press
// meets the first still at work and does nothing, so no "Create failed" line
// contradicts the checkout that was made.
TEST_F(AgentsScreenWindow, EnterPressedTwiceInTheNameFieldMakesOneWorktreeAndNoFailure)
{
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(base + QStringLiteral("/work/gitdouble"), QStringLiteral("a.txt"), "a\n"));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(shows(QStringLiteral("newWorktreeButton")));
    clickNamed(QStringLiteral("newWorktreeButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("newWorktreeSheet")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("worktreeSlugField")); }));
    typeInto(QStringLiteral("worktreeSlugField"), QStringLiteral("twice"));
    // Every error line the card shows on the way, also one a later success clears.
    QStringList shownErrors;
    QObject::connect(model.get(), &CorvelModel::worktreeErrorsChanged, window, [&] {
        if (const auto error = model->worktreeError())
            shownErrors.append(*error);
    });

    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return model->runningBackgroundWork() == 0 && !model->worktreeWorking(); }));

    ASSERT_EQ(model->worktrees().size(), 1);
    EXPECT_EQ(shownErrors, QStringList());
    EXPECT_EQ(model->worktreeError(), std::nullopt);
    EXPECT_FALSE(visibleNamed(QStringLiteral("worktreeErrorLine")));
    ASSERT_TRUE(model->worktreeNotice().has_value());
    EXPECT_TRUE(model->worktreeNotice()->startsWith(QStringLiteral("Worktree ") + model->worktrees().front().branch
                                                    + QStringLiteral(" ready")));
    EXPECT_FALSE(popupOpen(QStringLiteral("newWorktreeSheet")));
}

// A checkout a task works in is not removed behind the task: the refusal
// names the task and offers to remove it, after which the checkout goes; a
// project without git offers no new worktree.
TEST_F(AgentsScreenWindow, AWorktreeATaskWorksInOffersToRemoveTheTaskFirst)
{
    TaskWorktree made;
    ProjectRecord task;
    ProjectID main;
    QString remove;
    ASSERT_NO_FATAL_FAILURE(askToRemoveTheWorktreeOfANewTask(QStringLiteral("gitalpha"), QStringLiteral("one"), made,
                                                             task, main, remove));
    EXPECT_EQ(textOf(QStringLiteral("worktreeErrorLine")),
              QStringLiteral("Remove failed: the task \u201C") + task.displayName
                      + QStringLiteral("\u201D works in this checkout. Remove that task from Corvel first (its files stay on "
                                       "disk), then remove the worktree."));
    EXPECT_EQ(textOf(QStringLiteral("removeBoundTaskButton")),
              QStringLiteral("Remove task \u201C") + task.displayName + QStringLiteral("\u201D\u2026"));
    shoot(QStringLiteral("agents-worktree-bound"));

    ASSERT_NO_FATAL_FAILURE(removeTheBoundTask());
    ASSERT_TRUE(spinEventsUntil([&] { return model->projects().size() == 1; }));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("removeBoundTaskButton")); }));
    EXPECT_EQ(model->selected()->id, main);
    ASSERT_TRUE(shows(remove));
    clickNamed(remove);
    ASSERT_TRUE(spinEventsUntil([&] { return model->worktrees().isEmpty(); }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("worktreeErrorLine")));

    // A folder without git has no worktrees to make.
    EXPECT_TRUE(visibleNamed(QStringLiteral("newWorktreeButton"))->isEnabled());
    openProjectFolder(QStringLiteral("plain"));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("worktreeListText")) == QStringLiteral("Worktrees need a git project."); }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("newWorktreeButton"))->isEnabled());
}

// The refusal and the offer to remove the task stay inside the worktrees
// card when the task's name is long: the offer shortens its name, the
// refusal wraps, and neither runs past the inspector's edge.
TEST_F(AgentsScreenWindow, TheOfferToRemoveALongNamedTaskStaysInsideTheWorktreesCard)
{
    TaskWorktree made;
    ProjectRecord task;
    ProjectID main;
    QString remove;
    ASSERT_NO_FATAL_FAILURE(askToRemoveTheWorktreeOfANewTask(QStringLiteral("release-notes-service"),
                                                             QStringLiteral("tidy-the-readme-and-build"), made, task, main,
                                                             remove));
    shoot(QStringLiteral("agents-worktree-bound-long"));
    QQuickItem *card = visibleNamed(QStringLiteral("worktreesCard"));
    ASSERT_TRUE(card);
    for (const char *name : { "worktreeErrorLine", "removeBoundTaskButton" }) {
        QQuickItem *item = visibleNamed(QString::fromLatin1(name));
        ASSERT_TRUE(item) << name;
        const auto inCard = [&] { return item->mapRectToItem(card, QRectF(0, 0, item->width(), item->height())); };
        spinEventsUntil([&] { return inCard().left() >= 0.0 && inCard().right() <= card->width(); });
        EXPECT_GE(inCard().left(), 0.0) << name;
        EXPECT_LE(inCard().right(), card->width()) << name;
    }
}

// A task whose title is longer than its row reads in full: the title wraps
// onto further lines instead of being cut off.
TEST_F(AgentsScreenWindow, ALongTaskTitleOnTheTeamBoardWrapsAndReadsInFull)
{
    liveTurnWithChildren();
    const QString longTitle = QStringLiteral(
            "Move the release notes, the build scripts and the contributor guide under one docs folder, then point every "
            "link in the readme, the changelog, the issue templates, the pull-request template, the website's "
            "getting-started page and the packaging scripts at the new places, and say so in the release notes");
    const TeamTask added =
            QCoro::waitFor(model->addTeamTask(longTitle, {}, CommandOrigin::Sidebar, Uuid::create()));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));
    click(visibleNamed(QStringLiteral("segmentSessions")));
    const QString name = QStringLiteral("taskTitle_") + added.id.text();
    ASSERT_TRUE(shows(name));
    shoot(QStringLiteral("team-board-long-title"));
    QQuickItem *title = visibleNamed(name);
    EXPECT_EQ(title->property("text").toString(), longTitle);
    spinEventsUntil([&] { return title->property("lineCount").toInt() > 1; });
    EXPECT_FALSE(title->property("truncated").toBool());
    EXPECT_GT(title->property("lineCount").toInt(), 1);
}

// A file deep in a checkout, touched by the lead and a teammate and named by
// two claims, one of them held by a teammate named at length: every line of
// the board's cards stays inside its card, the paths read in full and the
// touch's caption says who touched it how.
TEST_F(AgentsScreenWindow, LongPathsAndNamesOnTheTeamBoardStayInsideTheirCards)
{
    liveTurnWithChildren();
    const QString deep = QStringLiteral(
            "/home/someone/.local/share/Corvel/worktrees/split-parser-3741e292/src/parser/precedence_table.cpp");
    const QString longLabel = QStringLiteral(
            "lexer-split: move the tokenizer, the keyword tables and the source-position bookkeeping into a module");
    ObservedAgentList agents = model->observedAgents();
    agents[0].label = longLabel;
    model->setObservedAgents(agents);
    AgentFileTouch write;
    write.file = deep;
    write.agentID = QStringLiteral("lead");
    write.agentLabel = QStringLiteral("Lead");
    write.kind = AgentFileTouch::Kind::write;
    write.date = clock.now();
    AgentFileTouch read = write;
    read.id = Uuid::create();
    read.agentID = QStringLiteral("c-tests");
    read.agentLabel = QStringLiteral("test-writer");
    read.kind = AgentFileTouch::Kind::read;
    model->setAgentFileTouches({ write, read });
    for (const QString &who : { QStringLiteral("You"), longLabel }) {
        const TeamTask task = QCoro::waitFor(
                model->addTeamTask(QStringLiteral("Split the table"), { deep }, CommandOrigin::Sidebar, Uuid::create()));
        QCoro::waitFor(model->claimTeamTask(task.id, who, CommandOrigin::Sidebar, Uuid::create()));
    }
    ASSERT_EQ(model->teamCollisions().size(), 1);
    ASSERT_EQ(model->teamClaimOverlaps().size(), 1);

    window->resize(1440, 870);
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));
    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(shows(QStringLiteral("filesCard")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("Lead \u00b7 write")) != nullptr; }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleWithText(longLabel) != nullptr; }));
    shoot(QStringLiteral("team-board-long-paths"));

    const auto textsOutside = [&](const char *cardName) {
        QStringList outside;
        QQuickItem *card = visibleNamed(QString::fromLatin1(cardName));
        if (!card)
            return QStringList{ QStringLiteral("<no card>") };
        const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QList<QQuickItem *> items;
        collectWindowItems(card, items);
        for (QQuickItem *item : items) {
            const QString text = item->property("text").toString();
            if (!item->isVisible() || text.isEmpty() || item->property("lineCount").isNull())
                continue;
            // The lines as drawn, which a text held short by its row runs past.
            const qreal drawn = std::max(item->height(), item->property("contentHeight").toReal());
            const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), drawn));
            if (!box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(at))
                outside.append(text);
        }
        return outside;
    };
    EXPECT_EQ(textsOutside("filesCard").join(QStringLiteral(" | ")).toStdString(), "");
    EXPECT_EQ(textsOutside("teammatesCard").join(QStringLiteral(" | ")).toStdString(), "");
    EXPECT_EQ(textsOutside("tasksCard").join(QStringLiteral(" | ")).toStdString(), "");
    QQuickItem *files = visibleNamed(QStringLiteral("filesCard"));
    QQuickItem *section = visibleNamed(QStringLiteral("hostedSection"));
    ASSERT_TRUE(section);
    EXPECT_LE(files->mapRectToScene(QRectF(0, 0, files->width(), files->height())).right(),
              section->mapRectToScene(QRectF(0, 0, section->width(), section->height())).right() + 0.5);

    // The collision's and the overlap's paths read in full; the touch rows
    // keep their captions whole.
    int fullPaths = 0;
    QList<QQuickItem *> items;
    collectWindowItems(files, items);
    for (QQuickItem *item : items)
        if (item->isVisible() && item->property("text").toString() == deep) {
            ++fullPaths;
            EXPECT_FALSE(item->property("truncated").toBool());
        }
    EXPECT_EQ(fullPaths, 2);
    for (const QString &caption : { QStringLiteral("Lead \u00b7 write"), QStringLiteral("test-writer \u00b7 read") }) {
        QQuickItem *shown = visibleWithText(caption);
        ASSERT_TRUE(shown) << caption.toStdString();
        EXPECT_FALSE(shown->property("truncated").toBool()) << caption.toStdString();
    }
}

// Tasks that name files deeper than a row is wide: the paths wrap inside
// the task card, the card grows with them, so no row is drawn over the cards
// that follow it, and a window wide enough still shows the cards in two
// columns.
TEST_F(AgentsScreenWindow, TasksNamingPathsWiderThanTheirRowKeepTheirCardsApart)
{
    liveTurnWithChildren();
    QString deep = QStringLiteral("src");
    while (deep.size() < 300)
        deep += QStringLiteral("/generated");
    deep += QStringLiteral("/table.cpp");
    QStringList rows;
    for (int i = 0; i < 12; ++i) {
        const QStringList files = i % 3 == 0 ? QStringList{ deep, QStringLiteral("a b.txt") } : QStringList{};
        const TeamTask task = QCoro::waitFor(model->addTeamTask(QStringLiteral("Task %1").arg(i), files,
                                                                CommandOrigin::Sidebar, Uuid::create()));
        rows.append(QStringLiteral("taskTitle_") + task.id.text());
        rows.append(QStringLiteral("deleteTask_") + task.id.text());
    }

    window->resize(1440, 870);
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));
    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(shows(rows.last()));

    const auto box = [&](const QString &name) {
        QQuickItem *item = visibleNamed(name);
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    };
    const QStringList cards{ QStringLiteral("teammatesCard"), QStringLiteral("tasksCard"), QStringLiteral("filesCard"),
                             QStringLiteral("messagesCard") };
    const auto misplaced = [&] {
        QStringList wrong;
        const QRectF tasks = box(QStringLiteral("tasksCard"));
        for (const QString &name : rows)
            if (!tasks.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box(name)))
                wrong.append(name + QStringLiteral(" outside its card"));
        for (qsizetype i = 0; i < cards.size(); ++i)
            for (qsizetype j = i + 1; j < cards.size(); ++j)
                if (box(cards[i]).adjusted(0.5, 0.5, -0.5, -0.5).intersects(box(cards[j])))
                    wrong.append(cards[i] + QStringLiteral(" over ") + cards[j]);
        if (box(QStringLiteral("tasksCard")).x() <= box(QStringLiteral("teammatesCard")).x())
            wrong.append(QStringLiteral("one column"));
        return wrong;
    };
    spinEventsUntil([&] { return misplaced().isEmpty(); });
    shoot(QStringLiteral("team-board-deep-files"));
    EXPECT_EQ(misplaced().join(QStringLiteral(" | ")).toStdString(), "");
}

// A task list many cards tall: the wide board keeps "Session messages" right
// under "Teammates", each column stacked at its own cards' heights, rather
// than below the whole list; the narrow board stacks all four cards in one
// column, the messages last. No card is drawn over another in either.
TEST_F(AgentsScreenWindow, TheBoardsColumnsStackEachCardAtItsOwnHeight)
{
    liveTurnWithChildren();
    QString last;
    for (int i = 0; i < 30; ++i)
        last = QStringLiteral("taskTitle_")
               + QCoro::waitFor(model->addTeamTask(QStringLiteral("Task %1").arg(i), {}, CommandOrigin::Sidebar, Uuid::create()))
                         .id.text();

    window->resize(1440, 870);
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));
    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(shows(last));

    const auto box = [&](const char *name) {
        QQuickItem *item = visibleNamed(QString::fromLatin1(name));
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
    };
    const char *const cards[] = { "teammatesCard", "tasksCard", "filesCard", "messagesCard" };
    // Cards over cards, and lines of a card drawn over each other.
    const auto overlaps = [&] {
        QStringList wrong;
        for (const char *name : cards) {
            if (box(name).isEmpty()) {
                wrong.append(QString::fromLatin1(name) + QStringLiteral(" not shown"));
                continue;
            }
            QList<QQuickItem *> items;
            collectWindowItems(visibleNamed(QString::fromLatin1(name)), items);
            QList<std::pair<QString, QRectF>> lines;
            for (QQuickItem *item : items)
                if (item->isVisible() && !item->property("lineCount").isNull() && !item->property("text").toString().isEmpty())
                    lines.append({ item->property("text").toString(), item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) });
            for (qsizetype i = 0; i < lines.size(); ++i)
                for (qsizetype j = i + 1; j < lines.size(); ++j)
                    if (lines[i].second.adjusted(0.5, 0.5, -0.5, -0.5).intersects(lines[j].second))
                        wrong.append(lines[i].first.left(20) + QStringLiteral(" over ") + lines[j].first.left(20));
        }
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (box(cards[i]).adjusted(0.5, 0.5, -0.5, -0.5).intersects(box(cards[j])))
                    wrong.append(QString::fromLatin1(cards[i]) + QStringLiteral(" over ") + QString::fromLatin1(cards[j]));
        return wrong;
    };
    // `upper` ends, and `lower` starts within a card gap below it, on the same left edge.
    const auto under = [&](const char *upper, const char *lower) {
        const QRectF a = box(upper);
        const QRectF b = box(lower);
        const qreal gap = b.top() - a.bottom();
        return std::abs(a.left() - b.left()) < 0.5 && gap >= -0.5 && gap <= 16.5;
    };
    const auto wideMisplaced = [&] {
        QStringList wrong = overlaps();
        if (box("tasksCard").left() <= box("teammatesCard").right())
            wrong.append(QStringLiteral("tasks not beside teammates"));
        if (!under("teammatesCard", "messagesCard"))
            wrong.append(QStringLiteral("messages not right under teammates"));
        if (!under("tasksCard", "filesCard"))
            wrong.append(QStringLiteral("files not right under tasks"));
        return wrong;
    };
    spinEventsUntil([&] { return wideMisplaced().isEmpty(); });
    shoot(QStringLiteral("team-board-wide-columns"));
    EXPECT_EQ(wideMisplaced().join(QStringLiteral(" | ")).toStdString(), "");
    // The list is what makes the right column the taller one.
    EXPECT_GT(box("tasksCard").height(), box("teammatesCard").height() + box("messagesCard").height());

    // Narrow: one column, in reading order.
    window->resize(900, 870);
    const auto narrowMisplaced = [&] {
        QStringList wrong = overlaps();
        for (int i = 0; i + 1 < 4; ++i)
            if (!under(cards[i], cards[i + 1]))
                wrong.append(QString::fromLatin1(cards[i + 1]) + QStringLiteral(" not right under ") + QString::fromLatin1(cards[i]));
        return wrong;
    };
    spinEventsUntil([&] { return narrowMisplaced().isEmpty(); });
    shoot(QStringLiteral("team-board-narrow-column"));
    EXPECT_EQ(narrowMisplaced().join(QStringLiteral(" | ")).toStdString(), "");
}

// The offer to remove the task is about the task in the checkout as it is
// now: renamed meanwhile, it is offered and confirmed under its new name;
// removed and opened there again, the task that works there now is the one
// removed.
TEST_F(AgentsScreenWindow, TheOfferToRemoveTheBoundTaskNamesTheTaskThatWorksThereNow)
{
    TaskWorktree made;
    ProjectRecord task;
    ProjectID main;
    QString remove;
    ASSERT_NO_FATAL_FAILURE(askToRemoveTheWorktreeOfANewTask(QStringLiteral("gitgamma"), QStringLiteral("three"), made,
                                                             task, main, remove));

    QCoro::waitFor(model->renameProject(task.id, QStringLiteral("Login fix"), CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("removeBoundTaskButton")) == QStringLiteral("Remove task \u201CLogin fix\u201D\u2026");
    })) << textOf(QStringLiteral("removeBoundTaskButton")).toStdString();
    clickNamed(QStringLiteral("removeBoundTaskButton"));
    ASSERT_TRUE(shows(QStringLiteral("removalConfirmButton")));
    EXPECT_EQ(textOf(QStringLiteral("removalTitle")), QStringLiteral("Remove \u201CLogin fix\u201D from the workspace?"));
    clickNamed(QStringLiteral("removalCancelButton"));

    // The task goes and the checkout is opened as a task again, elsewhere.
    QCoro::waitFor(model->removeProject(task.id, CommandOrigin::Sidebar, Uuid::create()));
    const ProjectRecord again = QCoro::waitFor(model->openWorktreeTask(made.path, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_NE(again.id, task.id);
    QCoro::waitFor(model->select(main, CommandOrigin::Toolbar, Uuid::create()));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("removeBoundTaskButton"))
               == QStringLiteral("Remove task \u201C") + again.displayName + QStringLiteral("\u201D\u2026");
    })) << textOf(QStringLiteral("removeBoundTaskButton")).toStdString();
    ASSERT_NO_FATAL_FAILURE(removeTheBoundTask());
    ASSERT_TRUE(spinEventsUntil([&] { return model->projects().size() == 1; }));
    EXPECT_EQ(model->projects().front().id, main);
}

// The task the window works in is the one bound to the checkout: removing it
// leaves no project selected, and the card lists no other project's
// checkouts for "Remove clean…" to act on.
TEST_F(AgentsScreenWindow, RemovingTheSelectedTaskOfAWorktreeEmptiesTheList)
{
    TaskWorktree made;
    ProjectRecord task;
    ASSERT_NO_FATAL_FAILURE(openTaskInNewWorktree(QStringLiteral("gitbeta"), QStringLiteral("two"), made, task));
    ASSERT_EQ(model->selected()->id, task.id);
    shell.setSelectionRaw(QStringLiteral("agents"));
    const QString remove = QStringLiteral("removeWorktree_") + made.branch;
    ASSERT_TRUE(shows(remove));

    clickNamed(remove);
    ASSERT_TRUE(shows(QStringLiteral("removeBoundTaskButton")));
    ASSERT_NO_FATAL_FAILURE(removeTheBoundTask());
    ASSERT_TRUE(spinEventsUntil([&] { return model->projects().size() == 1 && !model->selectedID(); }));

    ASSERT_TRUE(spinEventsUntil([&] { return model->worktrees().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("worktreeListText")) == QStringLiteral("Worktrees need a git project."); }));
    EXPECT_FALSE(visibleNamed(remove));
    EXPECT_FALSE(visibleNamed(QStringLiteral("removeCleanButton"))->isEnabled());
}

// The live list from the keyboard: choosing a child and folding its group
// leave the focus on the row pressed.
TEST_F(AgentsScreenWindow, TheLiveListKeepsTheKeyboardAsAChildIsChosenAndItsGroupFolds)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("liveChild_c-lexer")) != nullptr; }));
    QQuickItem *child = visibleNamed(QStringLiteral("liveChild_c-lexer"));
    child->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("messageAgentButton")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(window->activeFocusItem(), child);

    QQuickItem *group = nullptr;
    for (QQuickItem *item : allItems())
        if (item->isVisible() && item->objectName().startsWith(QStringLiteral("liveGroup_")))
            group = group ? group : item;
    ASSERT_TRUE(group);
    group->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("liveChild_c-lexer")); }));
    EXPECT_EQ(window->activeFocusItem(), group);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("liveChild_c-lexer")) != nullptr; }));
    EXPECT_EQ(window->activeFocusItem(), group);
}

// The message sheet is one sheet for every child agent. Undo and redo in its
// note take back and do again what was typed for the agent it is open for,
// never a note typed for another agent before it and cleared: Return would
// send those words to this agent.
TEST_F(AgentsScreenWindow, UndoInTheMessageSheetBringsBackNothingTypedForAnotherAgent)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    const auto openMessageTo = [&](const QString &child) {
        ASSERT_TRUE(shows(QStringLiteral("childCard_") + child));
        click(visibleNamed(QStringLiteral("childCard_") + child));
        ASSERT_TRUE(spinEventsUntil([&] {
            return visibleNamed(QStringLiteral("messageAgentButton")) && visibleNamed(QStringLiteral("messageAgentButton"))->isEnabled();
        }));
        click(visibleNamed(QStringLiteral("messageAgentButton")));
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
        ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("messageBodyField"); })) << focusedName().toStdString();
    };
    for (const auto &way : emptiedThenBack) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(openMessageTo(QStringLiteral("c-lexer")));
        typeText(QStringLiteral("for the lexer"));
        ASSERT_EQ(textOf(QStringLiteral("messageBodyField")), QStringLiteral("for the lexer"));
        ASSERT_NO_FATAL_FAILURE(emptyFocusedField(way, QStringLiteral("messageBodyField")));
        click(visibleNamed(QStringLiteral("messageCancelButton")));
        ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("messageSheet")); }));

        ASSERT_NO_FATAL_FAILURE(openMessageTo(QStringLiteral("c-tests")));
        QTest::keyClick(window, Qt::Key_Z, way.backModifiers);
        EXPECT_EQ(textOf(QStringLiteral("messageBodyField")).toStdString(), "");
        EXPECT_FALSE(visibleNamed(QStringLiteral("messageBodyField"))->property("canUndo").toBool());
        EXPECT_FALSE(visibleNamed(QStringLiteral("messageBodyField"))->property("canRedo").toBool());
        QTest::keyClick(window, Qt::Key_Return);
        if (popupOpen(QStringLiteral("messageSheet")))
            click(visibleNamed(QStringLiteral("messageCancelButton")));
        ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("messageSheet")); }));
        EXPECT_TRUE(hostRequests(QStringLiteral("subagent/sendMessage")).empty());
    }
}

// The board's teammate message sheet, too, is one sheet for every teammate:
// a note typed for one and cleared comes back at no undo or redo in the
// sheet opened for the next, and Return sends the next nothing.
TEST_F(AgentsScreenWindow, UndoInTheTeammateSheetBringsBackNothingTypedForAnotherTeammate)
{
    liveTurnWithChildren();
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(shows(QStringLiteral("segmentSessions")));
    click(visibleNamed(QStringLiteral("segmentSessions")));
    const auto openMessageTo = [&](const QString &mate) {
        const QString button = QStringLiteral("messageTeammate_") + mate;
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(button) && visibleNamed(button)->isEnabled(); }));
        clickNamed(button);
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("teammateMessageSheet")); }));
        ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("teammateNoteField"); })) << focusedName().toStdString();
    };
    for (const auto &way : emptiedThenBack) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(openMessageTo(QStringLiteral("c-lexer")));
        typeText(QStringLiteral("for the lexer"));
        ASSERT_EQ(textOf(QStringLiteral("teammateNoteField")), QStringLiteral("for the lexer"));
        ASSERT_NO_FATAL_FAILURE(emptyFocusedField(way, QStringLiteral("teammateNoteField")));
        clickNamed(QStringLiteral("teammateCancelButton"));
        ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("teammateMessageSheet")); }));

        ASSERT_NO_FATAL_FAILURE(openMessageTo(QStringLiteral("c-tests")));
        QTest::keyClick(window, Qt::Key_Z, way.backModifiers);
        EXPECT_EQ(textOf(QStringLiteral("teammateNoteField")).toStdString(), "");
        EXPECT_FALSE(visibleNamed(QStringLiteral("teammateNoteField"))->property("canUndo").toBool());
        EXPECT_FALSE(visibleNamed(QStringLiteral("teammateNoteField"))->property("canRedo").toBool());
        QTest::keyClick(window, Qt::Key_Return);
        if (popupOpen(QStringLiteral("teammateMessageSheet")))
            clickNamed(QStringLiteral("teammateCancelButton"));
        ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("teammateMessageSheet")); }));
        EXPECT_TRUE(hostRequests(QStringLiteral("subagent/sendMessage")).empty());
    }
}

namespace {

// A team board of tasks enough to stand many windows tall.
class LongTeamBoardWindow : public CorvelWindowFixture
{
protected:
    static constexpr int taskCount = 120;

    LongTeamBoardWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-long-board-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const QString folder = fixture.base + QStringLiteral("/work/alpha");
                QDir().mkpath(folder);
                const QString data = fixture.base + QStringLiteral("/data");
                const ProjectRecord project = ProjectStore(data).addProject(QStringLiteral("alpha"), folder).result();
                fixture.preferences.setString(QStringLiteral("corvel.nav.destination"), QStringLiteral("projects"));
                fixture.preferences.setString(QStringLiteral("corvel.nav.projectID"), project.id.text());
                TeamTaskStore tasks(data);
                tasks.load().waitForFinished();
                for (int k = 0; k < taskCount; ++k)
                    tasks.createTask(project.id, taskTitle(k), {}).waitForFinished();
            };
            return options;
        }())
    {
    }

    static QString taskTitle(int k) { return QStringLiteral("Task %1").arg(k, 3, 10, QLatin1Char('0')); }

    // The task titles made, top to bottom.
    QStringList titlesMade()
    {
        QStringList out;
        for (QQuickItem *title : itemsNamedFromTop(u"taskTitle_"))
            out << title->property("text").toString();
        return out;
    }

    // The task whose button holds the keyboard ("" for none), and whether
    // that button lies inside the board's view.
    QString focusedTask(bool *inView)
    {
        *inView = false;
        QQuickItem *focused = window->activeFocusItem();
        if (!focused)
            return QString();
        const QString name = focused->objectName();
        const qsizetype cut = name.indexOf(u'_');
        if (cut < 0 || !name.left(cut).endsWith(u"Task"))
            return QString();
        QQuickItem *title = visibleNamed(QStringLiteral("taskTitle_") + name.mid(cut + 1));
        if (!title)
            return QString();
        QQuickItem *flickable = focused;
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        if (flickable)
            *inView = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()))
                              .contains(focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height())));
        return title->property("text").toString();
    }
};

} // namespace

// A board many windows tall shows its first tasks in the frame after the
// segment is opened, the rest soon after, and the keyboard reaches every
// task in order, each scrolled into view.
TEST_F(LongTeamBoardWindow, ALongBoardShowsAtOnceAndTheKeyboardReachesEveryTask)
{
    QCoro::waitFor(model->refreshTeamTasks());
    ASSERT_EQ(model->teamTasks().size(), taskCount);
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("segmentSessions")) != nullptr; }));

    int madeAtFirstFrame = -1;
    QStringList firstMade;
    const auto recording = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (madeAtFirstFrame >= 0 || !visibleNamed(QStringLiteral("tasksCard")))
            return;
        firstMade = titlesMade();
        madeAtFirstFrame = int(firstMade.size());
    }, Qt::DirectConnection);
    click(visibleNamed(QStringLiteral("segmentSessions")));
    ASSERT_TRUE(spinEventsUntil([&] { return madeAtFirstFrame >= 0; }));
    QObject::disconnect(recording);
    EXPECT_GT(madeAtFirstFrame, 0);
    EXPECT_LT(madeAtFirstFrame, taskCount / 2);
    for (int k = 0; k < firstMade.size(); ++k)
        EXPECT_EQ(firstMade.at(k), taskTitle(k));

    ASSERT_TRUE(spinEventsUntil([&] { return titlesMade().size() == taskCount; })) << titlesMade().size();
    // Laid out before their order is read.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QStringList all;
    for (int k = 0; k < taskCount; ++k)
        all << taskTitle(k);
    EXPECT_EQ(titlesMade().join(u',').toStdString(), all.join(u',').toStdString());

    // From the Add button, Tab walks through every task to the last, each
    // scrolled into view.
    visibleNamed(QStringLiteral("addTaskButton"))->forceActiveFocus(Qt::TabFocusReason);
    QStringList visited;
    for (int press = 0; press < taskCount * 6 && (visited.isEmpty() || visited.constLast() != all.constLast()); ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        bool inView = false;
        const QString task = focusedTask(&inView);
        if (task.isEmpty())
            continue;
        ASSERT_TRUE(spinEventsUntil([&] { return focusedTask(&inView), inView; }))
                << "not scrolled into view: " << focusedName().toStdString();
        if (visited.isEmpty() || visited.constLast() != task)
            visited << task;
    }
    EXPECT_EQ(visited.join(u',').toStdString(), all.join(u',').toStdString());
}
