// The window's commands as a person gives them: key presses on the window and
// clicks through the menu bar, on the application as the executable builds
// it, each checked by what it does to the window, the model and the agent.

#include "WindowTestSupport.h"
#include "agent/RuntimeService.h"
#include "core/records/ProjectRecord.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QAccessible>
#include <QtGui/QColor>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtTest/QSignalSpy>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class WindowCommands : public CorvelWindowFixture
{
public:
    WindowCommands() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-window-commands-"))) {}

    // A git project with three chats, the first of the list open, and the
    // agent host up.
    void gitProjectWithThreeChats()
    {
        const QString folder = base + QStringLiteral("/work/site");
        ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("README.md"), "site\n"));
        for (int i = 0; i < 3; ++i)
            ASSERT_NO_FATAL_FAILURE(finish(model->newChat(CommandOrigin::Menu, Uuid::create())));
        ASSERT_TRUE(spinEventsUntil([&] { return model->chatThreads().size() == 3; }));
        ASSERT_NO_FATAL_FAILURE(openFirstChat());
        ASSERT_NO_FATAL_FAILURE(connectHost());
    }

    // Runs the model's work to its end.
    void finish(QCoro::Task<ChatThread> task)
    {
        const auto done = std::make_shared<bool>(false);
        QCoro::connect(std::move(task), window, [done](const ChatThread &) { *done = true; });
        ASSERT_TRUE(spinEventsUntil([&] { return *done; }));
    }
    void finish(QCoro::Task<void> task)
    {
        const auto done = std::make_shared<bool>(false);
        QCoro::connect(std::move(task), window, [done] { *done = true; });
        ASSERT_TRUE(spinEventsUntil([&] { return *done; }));
    }

    void openFirstChat()
    {
        ASSERT_NO_FATAL_FAILURE(finish(model->openThreadID(model->chatThreads().first().id, CommandOrigin::Menu)));
    }

    // The enabled states follow the model a turn of the event loop later.
    void settle()
    {
        QTest::qWait(50);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }

    // Whether the menu's item is enabled, read from the open menu; a screen
    // reader reads it the same.
    bool menuItemEnabled(const QString &menu, const QString &title)
    {
        click(menuBarItem(menu));
        QQuickItem *item = nullptr;
        EXPECT_TRUE(spinEventsUntil([&] { return (item = openMenuItem(title)) != nullptr; })) << title.toStdString();
        const bool enabled = item && item->isEnabled();
        if (QAccessibleInterface *reading = item ? QAccessible::queryAccessibleInterface(item) : nullptr) {
            EXPECT_EQ(reading->state().disabled, !enabled) << title.toStdString();
        }
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_TRUE(spinEventsUntil([&] { return openMenuItem(title) == nullptr; }));
        return enabled;
    }

    void typeDraft(const QString &text)
    {
        shell.setSelectionRaw(QStringLiteral("projects"));
        QQuickItem *draft = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] { return (draft = visibleNamed(QStringLiteral("draftField"))) != nullptr; }));
        click(draft);
        ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, text));
        ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == text; }));
        settle();
    }

    int activeChatIndex() const
    {
        const QList<ChatThread> chats = model->chatThreads();
        for (int i = 0; i < chats.size(); ++i)
            if (chats[i].id == model->activeChatID())
                return i;
        return -1;
    }

    bool draftFocused()
    {
        QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
        return draft && draft->hasActiveFocus();
    }
};

struct KeyCase
{
    const char *name;
    QKeyCombination keys;
    // Put the window where the command is given; may be empty.
    std::function<void(WindowCommands &)> before;
    std::function<bool(WindowCommands &)> done;
};

} // namespace

// Every shortcut the window advertises, pressed on the window: each acts
// where its command is available, whatever holds the keyboard focus.
TEST_F(WindowCommands, EveryAdvertisedShortcutActs)
{
    ASSERT_NO_FATAL_FAILURE(gitProjectWithThreeChats());
    QSignalSpy quit(&sheets, &WindowSheets::terminateRequested);
    qsizetype chatsBefore = 0;
    int turnsBefore = 0;
    const auto home = [](WindowCommands &f) { f.shell.setSelectionRaw(QStringLiteral("home")); };
    const auto inComposer = [](WindowCommands &f) { ASSERT_NO_FATAL_FAILURE(f.typeDraft(QString())); };
    const auto screen = [](const char *raw) {
        return [raw](WindowCommands &f) { return f.shell.selectionRaw() == QString::fromLatin1(raw); };
    };
    const KeyCase cases[] = {
        { "Ctrl+N with the composer focused", Qt::CTRL | Qt::Key_N,
          [&](WindowCommands &f) { inComposer(f); chatsBefore = f.model->chatThreads().size(); },
          [&](WindowCommands &f) { return f.model->chatThreads().size() == chatsBefore + 1; } },
        { "Ctrl+N from another screen", Qt::CTRL | Qt::Key_N,
          [&](WindowCommands &f) { home(f); chatsBefore = f.model->chatThreads().size(); },
          [&](WindowCommands &f) {
              return f.model->chatThreads().size() == chatsBefore + 1 && f.shell.selectionRaw() == QStringLiteral("projects");
          } },
        { "Ctrl+] opens the next chat", Qt::CTRL | Qt::Key_BracketRight,
          [](WindowCommands &f) { ASSERT_NO_FATAL_FAILURE(f.openFirstChat()); },
          [](WindowCommands &f) { return f.activeChatIndex() == 1; } },
        { "Ctrl+[ opens the previous chat", Qt::CTRL | Qt::Key_BracketLeft, {},
          [](WindowCommands &f) { return f.activeChatIndex() == 0; } },
        { "Ctrl+Enter sends the draft", Qt::CTRL | Qt::Key_Return,
          [&](WindowCommands &f) { turnsBefore = f.hostReceived(QStringLiteral("turn/start")); ASSERT_NO_FATAL_FAILURE(f.typeDraft(QStringLiteral("hello there"))); },
          [&](WindowCommands &f) { return f.hostReceived(QStringLiteral("turn/start")) == turnsBefore + 1 && f.model->composerDraft().isEmpty(); } },
        { "Ctrl+L focuses the composer from Home", Qt::CTRL | Qt::Key_L, home,
          [](WindowCommands &f) { return f.shell.selectionRaw() == QStringLiteral("projects") && f.draftFocused(); } },
        { "Ctrl+K opens the command bar", Qt::CTRL | Qt::Key_K, {},
          [](WindowCommands &f) { return f.shell.paletteRequested() && f.shell.commandFocused(); } },
        { "Ctrl+2", Qt::CTRL | Qt::Key_2, [](WindowCommands &f) { f.shell.dismissCommandBar(); }, screen("projects") },
        { "Ctrl+3", Qt::CTRL | Qt::Key_3, {}, screen("agents") },
        { "Ctrl+4", Qt::CTRL | Qt::Key_4, {}, screen("routines") },
        { "Ctrl+5", Qt::CTRL | Qt::Key_5, {}, screen("skills") },
        { "Ctrl+6", Qt::CTRL | Qt::Key_6, {}, screen("mcp") },
        { "Ctrl+7", Qt::CTRL | Qt::Key_7, {}, screen("settings") },
        { "Ctrl+1", Qt::CTRL | Qt::Key_1, {}, screen("home") },
        { "Ctrl+, opens Settings", Qt::CTRL | Qt::Key_Comma, {}, screen("settings") },
        { "Ctrl+F searches", Qt::CTRL | Qt::Key_F, home, [](WindowCommands &f) { return f.shell.commandFocused(); } },
        { "Ctrl+? opens the guide", Qt::CTRL | Qt::Key_Question, [](WindowCommands &f) { f.shell.dismissCommandBar(); },
          [](WindowCommands &f) { return f.shell.showingGuide(); } },
        { "Ctrl+Super+S hides the sidebar", Qt::CTRL | Qt::META | Qt::Key_S,
          [](WindowCommands &f) { f.shell.setShowingGuide(false); },
          [](WindowCommands &f) { return !f.model->sidebarVisible(); } },
        { "Ctrl+Alt+I hides the inspector", Qt::CTRL | Qt::ALT | Qt::Key_I, {},
          [](WindowCommands &f) { return !f.model->inspectorVisible(); } },
        { "Ctrl+O opens the folder panel", Qt::CTRL | Qt::Key_O, {},
          [](WindowCommands &f) { return f.popupOpen(QStringLiteral("projectFolderPanel")); } },
        { "Ctrl+Q asks to quit", Qt::CTRL | Qt::Key_Q, [](WindowCommands &f) { QTest::keyClick(f.window, Qt::Key_Escape); },
          [&](WindowCommands &) { return quit.count() == 1; } },
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            ASSERT_NO_FATAL_FAILURE(c.before(*this));
        }
        ASSERT_NO_FATAL_FAILURE(settle());
        QTest::keyClick(window, c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_TRUE(spinEventsUntil([&] { return c.done(*this); })) << c.name;
    }
}

// Each screen is made when it is shown, once, and sits in its own frame or
// in the hosted one, whichever screen or segment the switch comes from. The
// Agents screen draws its own frame in both segments: its team board sits in
// the hosted frame under the screen's segment bar.
TEST_F(WindowCommands, EachScreenIsMadeOnceInItsFrameWhenShown)
{
    const auto isType = [](const QObject *object, const char *type) {
        return QByteArray(object->metaObject()->className()).startsWith(QByteArray(type) + "_QML");
    };
    const auto screensOf = [&](const char *type) {
        QList<QQuickItem *> found;
        for (QQuickItem *item : allItems())
            if (isType(item, type))
                found << item;
        return found;
    };
    struct Case { const char *destination; const char *segment; const char *type; bool hosted; };
    const Case cases[] = {
        { "settings", "", "SettingsView", true },
        { "skills", "", "SkillsView", true },
        { "agents", "mine", "VudavAgentsScreen", false },
        { "agents", "sessions", "VudavAgentsScreen", false },
        { "home", "", "VudavHomeScreen", false },
        { "mcp", "", "MCPView", true },
        { "routines", "", "ScheduledView", true },
        { "projects", "", "RidirAravScreen", false },
        { "home", "", "VudavHomeScreen", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " " + c.segment);
        if (*c.segment)
            shell.setAgentsSegmentRaw(QString::fromLatin1(c.segment));
        shell.setSelectionRaw(QString::fromLatin1(c.destination));
        ASSERT_TRUE(spinEventsUntil([&] { return !screensOf(c.type).isEmpty(); }));
        ASSERT_NO_FATAL_FAILURE(settle());
        const QList<QQuickItem *> screens = screensOf(c.type);
        ASSERT_EQ(screens.size(), 1);
        for (const Case &other : cases) {
            if (std::strcmp(other.type, c.type) != 0) {
                EXPECT_TRUE(screensOf(other.type).isEmpty()) << other.type;
            }
        }
        bool framed = false;
        for (QQuickItem *up = screens.first()->parentItem(); up; up = up->parentItem())
            framed = framed || isType(up, "VudavExistingScreen");
        EXPECT_EQ(framed, c.hosted);
        if (c.hosted) {
            EXPECT_EQ(textOf(QStringLiteral("hostedTitle")), shell.hostedScreen().value(QStringLiteral("title")).toString());
        }
        if (std::strcmp(c.segment, "sessions") == 0) {
            const QList<QQuickItem *> boards = screensOf("TeamView");
            ASSERT_EQ(boards.size(), 1);
            bool boardFramed = false;
            for (QQuickItem *up = boards.first()->parentItem(); up && up != screens.first(); up = up->parentItem())
                boardFramed = boardFramed || isType(up, "VudavExistingScreen");
            EXPECT_TRUE(boardFramed);
            EXPECT_TRUE(screens.first()->isAncestorOf(boards.first()));
        }
    }
}

struct MenuCase
{
    const char *menu;
    const char *item;
    std::function<void(WindowCommands &)> before;
    std::function<bool(WindowCommands &)> done;
};

// Every menu item whose command can act in a project with three chats,
// chosen through the menu bar: none stays greyed where its command may run.
TEST_F(WindowCommands, MenuItemsActThroughTheMenuBar)
{
    ASSERT_NO_FATAL_FAILURE(gitProjectWithThreeChats());
    QSignalSpy quit(&sheets, &WindowSheets::terminateRequested);
    qsizetype chatsBefore = 0;
    int turnsBefore = 0;
    bool sidebarBefore = true;
    const auto screen = [](const char *raw) {
        return [raw](WindowCommands &f) { return f.shell.selectionRaw() == QString::fromLatin1(raw); };
    };
    const MenuCase cases[] = {
        { "Project", "New Chat", [&](WindowCommands &f) { chatsBefore = f.model->chatThreads().size(); },
          [&](WindowCommands &f) { return f.model->chatThreads().size() == chatsBefore + 1; } },
        { "Project", "Copy Path", [](WindowCommands &) { QGuiApplication::clipboard()->setText(QStringLiteral("before")); },
          [](WindowCommands &f) { return QGuiApplication::clipboard()->text() == f.model->selected()->canonicalRoot; } },
        { "Chat", "Next Chat",
          [](WindowCommands &f) { ASSERT_NO_FATAL_FAILURE(f.openFirstChat()); },
          [](WindowCommands &f) { return f.activeChatIndex() == 1; } },
        { "Chat", "Previous Chat", {}, [](WindowCommands &f) { return f.activeChatIndex() == 0; } },
        { "Chat", "Send Message",
          [&](WindowCommands &f) { turnsBefore = f.hostReceived(QStringLiteral("turn/start")); ASSERT_NO_FATAL_FAILURE(f.typeDraft(QStringLiteral("from the menu"))); },
          [&](WindowCommands &f) { return f.hostReceived(QStringLiteral("turn/start")) == turnsBefore + 1; } },
        { "Chat", "Focus Composer", [](WindowCommands &f) { f.shell.setSelectionRaw(QStringLiteral("home")); },
          [](WindowCommands &f) { return f.draftFocused(); } },
        { "Chat", "Search Workspace", {}, [](WindowCommands &f) { return f.shell.commandFocused(); } },
        { "View", "Command Bar", [](WindowCommands &f) { f.shell.dismissCommandBar(); },
          [](WindowCommands &f) { return f.shell.paletteRequested(); } },
        { "View", "Show/Hide Sidebar",
          [&](WindowCommands &f) { f.shell.dismissCommandBar(); sidebarBefore = f.model->sidebarVisible(); },
          [&](WindowCommands &f) { return f.model->sidebarVisible() != sidebarBefore; } },
        { "View", "Reset Workspace Layout", {}, [](WindowCommands &f) { return f.model->sidebarVisible(); } },
        { "View", "Go to Skills", {}, screen("skills") },
        { "View", "Go to Settings", {}, screen("settings") },
        { "View", "Go to Projects", {}, screen("projects") },
        { "Help", "Corvel Guide", {}, [](WindowCommands &f) { return f.shell.showingGuide(); } },
        { "Help", "Report an Issue…", [](WindowCommands &f) { f.shell.setShowingGuide(false); },
          [](WindowCommands &f) { return f.shell.showingDiagnostics(); } },
        { "Corvel", "Settings…", [](WindowCommands &f) { f.shell.setShowingDiagnostics(false); f.shell.setSelectionRaw(QStringLiteral("home")); },
          screen("settings") },
        { "Corvel", "Quit Corvel", {}, [&](WindowCommands &) { return quit.count() == 1; } },
    };
    for (const MenuCase &c : cases) {
        const QString menu = QString::fromUtf8(c.menu), item = QString::fromUtf8(c.item);
        SCOPED_TRACE(menu.toStdString() + " ▸ " + item.toStdString());
        if (c.before) {
            ASSERT_NO_FATAL_FAILURE(c.before(*this));
        }
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_NO_FATAL_FAILURE(chooseFromMenu(menu, item));
        EXPECT_TRUE(spinEventsUntil([&] { return c.done(*this); }));
    }
}

// The menu's Send Message and the composer's Send agree, and a turn is
// stopped from the menu and its shortcut the way the composer's Stop stops
// it: interrupted, not cancelled.
TEST_F(WindowCommands, SendAgreesWithTheComposerAndStopInterrupts)
{
    ASSERT_NO_FATAL_FAILURE(gitProjectWithThreeChats());
    // A turn that starts and keeps running until it is stopped.
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArrayLiteral(R"({
      "keepRecord": true,
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } } ] } }
    })"));
    ASSERT_NO_FATAL_FAILURE(model->runtime()->disconnect().waitForFinished());
    ASSERT_NO_FATAL_FAILURE(connectHost());

    ASSERT_NO_FATAL_FAILURE(typeDraft(QString()));
    EXPECT_FALSE(menuItemEnabled(QStringLiteral("Chat"), QStringLiteral("Send Message")));
    ASSERT_NO_FATAL_FAILURE(typeDraft(QStringLiteral("work on it")));
    QQuickItem *send = visibleNamed(QStringLiteral("sendButton"));
    ASSERT_TRUE(send);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(menuItemEnabled(QStringLiteral("Chat"), QStringLiteral("Send Message")));
    EXPECT_FALSE(menuItemEnabled(QStringLiteral("Chat"), QStringLiteral("Stop Turn")));

    QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedChatHasLiveTurn(); }));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(QStringLiteral("Chat"), QStringLiteral("Stop Turn")));
    EXPECT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/interrupt")) == 1; }));

    // The shortcut does the same.
    QTest::keyClick(window, Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/interrupt")) == 2; }));
    EXPECT_EQ(hostReceived(QStringLiteral("turn/cancel")), 0);
}

// Escape closes a menu opened with a click while the pointer stays on its
// title, and leaves the bar as it was before: the title is no longer lit once
// the pointer leaves it, passing over another title opens nothing, and the
// keys go back to the window. A click on the open menu's title still closes it.
TEST_F(WindowCommands, EscapeClosesAMenuAndLeavesNoTitleLit)
{
    const auto lit = [](QQuickItem *title) {
        auto *background = title->property("background").value<QQuickItem *>();
        return background && background->property("color").value<QColor>().alpha() > 0;
    };
    QQuickItem *view = menuBarItem(QStringLiteral("View"));
    QQuickItem *help = menuBarItem(QStringLiteral("Help"));
    ASSERT_TRUE(view && help);
    click(view);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) != nullptr; }));
    EXPECT_TRUE(lit(view));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) == nullptr; }));

    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
    EXPECT_TRUE(spinEventsUntil([&] { return !lit(view); }));
    QTest::mouseMove(window, help->mapToScene(QPointF(help->width() / 2, help->height() / 2)).toPoint());
    QTest::qWait(300);
    EXPECT_EQ(openMenuItem(QStringLiteral("Corvel Guide")), nullptr) << "a title passed over opened its menu";
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
    EXPECT_TRUE(spinEventsUntil([&] { return !lit(help); }));
    EXPECT_FALSE(view->hasActiveFocus() || help->hasActiveFocus()) << "the keys stayed with the menu bar";

    click(view);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) != nullptr; }));
    click(view);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) == nullptr; }));
    QTest::qWait(300);
    EXPECT_EQ(openMenuItem(QStringLiteral("Go to Skills")), nullptr) << "the click that closed the menu opened it again";
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
}

// A menu looked into with a click and left with Escape, the pointer still on
// its title, hands the keys back to the field that had them: the next letter
// typed lands in the draft, not nowhere.
TEST_F(WindowCommands, EscapeFromAClickedMenuGivesTheKeysBackToTheField)
{
    ASSERT_NO_FATAL_FAILURE(gitProjectWithThreeChats());
    ASSERT_NO_FATAL_FAILURE(typeDraft(QStringLiteral("Tidy")));
    ASSERT_TRUE(draftFocused());

    QQuickItem *view = menuBarItem(QStringLiteral("View"));
    ASSERT_TRUE(view);
    // The pointer comes to the title before it clicks, and stays there; the
    // offscreen platform reports no pointer, so the title is told to follow it.
    view->setProperty("hoverEnabled", true);
    QTest::mouseMove(window, view->mapToScene(QPointF(view->width() / 2, view->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return view->property("hovered").toBool(); }));
    click(view);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) != nullptr; }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) == nullptr; }));

    EXPECT_TRUE(spinEventsUntil([&] { return draftFocused(); })) << "the keys went nowhere after the menu closed";
    QTest::keyClick(window, Qt::Key_S);
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Tidys"); }))
        << model->composerDraft().toStdString();
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
}

// The Settings button of the rail, like every other, answers every click,
// and the rail's help shows over the screen beside it.
TEST_F(WindowCommands, EveryRailButtonAnswersEveryClickAndItsHelpIsDrawnOnTop)
{
    const QStringList screens{ "projects", "agents", "routines", "skills", "mcp", "settings", "home" };
    for (int round = 0; round < 3; ++round)
        for (const QString &raw : screens) {
            SCOPED_TRACE(raw.toStdString());
            clickNamed(QStringLiteral("rail_") + raw);
            EXPECT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == raw; })) << "round " << round;
        }

    // Hovering a button shows its help in a popup, level with the button and
    // beside the rail.
    QQuickItem *settings = visibleNamed(QStringLiteral("rail_settings"));
    ASSERT_TRUE(settings);
    const QPointF centre = settings->mapToScene(QPointF(settings->width() / 2, settings->height() / 2));
    QTest::mouseMove(window, centre.toPoint());
    QQuickItem *tip = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->parentItem() && item->property("text").toString() == QStringLiteral("Settings (Ctrl+7)")
                && item->inherits("QQuickText"))
                tip = item;
        return tip != nullptr;
    }));
    const QRectF tipRect = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
    const QRectF buttonRect = settings->mapRectToScene(QRectF(0, 0, settings->width(), settings->height()));
    EXPECT_GE(tipRect.left(), buttonRect.right() - 1) << "beside the rail";
    EXPECT_LT(std::abs(tipRect.center().y() - buttonRect.center().y()), buttonRect.height()) << "level with its button";
    // A popup is drawn in the window's overlay, over every screen.
    bool inOverlay = false;
    for (QQuickItem *up = tip->parentItem(); up && !inOverlay; up = up->parentItem())
        inOverlay = up->inherits("QQuickOverlay");
    EXPECT_TRUE(inOverlay);
}

