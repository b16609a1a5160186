// The window's shortcuts as a person who uses the keyboard meets them.

#include "WindowTestSupport.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <qcoro/qcorotask.h>

#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class KeyboardShortcutWindow : public CorvelWindowFixture
{
protected:
    KeyboardShortcutWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-keyboard-shortcut-"))) {}
};

struct MenuKey
{
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

} // namespace

// The menus cannot be reached over a sheet that holds typed work, and their
// keys leave the window under it alone: a screen switched to would close the
// sheet with what was typed in it; a new chat, the command bar or the folder
// panel would open unseen behind it. Once the sheet is closed they answer.
TEST_F(KeyboardShortcutWindow, TheMenusKeysLeaveTheWindowUnderASheetAlone)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("routines")));
    shell.setSelectionRaw(QStringLiteral("routines"));
    ASSERT_TRUE(shows(QStringLiteral("routineStartFromScratch")));
    visibleNamed(QStringLiteral("routineStartFromScratch"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("routineAddSheet")); }));
    typeText(QStringLiteral("Nightly"));
    ASSERT_EQ(textOf(QStringLiteral("routineName")), QStringLiteral("Nightly"));
    const auto chats = model->chatThreads().size();

    for (const MenuKey &press : { MenuKey{ "Go to Home", Qt::Key_1, Qt::ControlModifier },
                                  MenuKey{ "Settings", Qt::Key_Comma, Qt::ControlModifier },
                                  MenuKey{ "New Chat", Qt::Key_N, Qt::ControlModifier },
                                  MenuKey{ "Open Project", Qt::Key_O, Qt::ControlModifier },
                                  MenuKey{ "Command Bar", Qt::Key_K, Qt::ControlModifier },
                                  MenuKey{ "Next Chat", Qt::Key_BracketRight, Qt::ControlModifier } }) {
        SCOPED_TRACE(press.name);
        QTest::keyClick(window, press.key, press.modifiers);
        QTest::qWait(100);
        EXPECT_EQ(shell.selectionRaw(), QStringLiteral("routines"));
        EXPECT_TRUE(popupOpen(QStringLiteral("routineAddSheet")));
        EXPECT_EQ(textOf(QStringLiteral("routineName")), QStringLiteral("Nightly"));
        EXPECT_EQ(model->chatThreads().size(), chats);
        EXPECT_FALSE(shell.paletteRequested());
        EXPECT_FALSE(popupOpen(QStringLiteral("projectFolderPanel")));
    }

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("routineAddSheet")); }));
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("home"); }))
            << shell.selectionRaw().toStdString();
}

// The sidebar's project and chat menus, which a right click opens, open from
// the keyboard too, under the row that has the focus: the only way to a
// project's rename, memory, folder, emoji and colour, and to pin a chat
// from its row.
TEST_F(KeyboardShortcutWindow, TheSidebarRowsMenusOpenFromTheMenuKeyAndShiftF10)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("rows")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    QCoro::waitFor(model->renameChat(*model->activeChatID(), QStringLiteral("First"), CommandOrigin::Sidebar, Uuid::create()));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("chatRow:First")));
    ASSERT_TRUE(shows(QStringLiteral("projectRow:rows")));

    struct Case { const char *row; const char *menu; const char *firstItem; };
    struct Press { const char *name; Qt::Key key; Qt::KeyboardModifiers modifiers; };
    for (const Case &c : { Case{ "projectRow:rows", "projectMenu", "projectMenuNewChat" },
                           Case{ "chatRow:First", "chatMenu", "chatMenuOpen" } })
        for (const Press &p : { Press{ "Menu", Qt::Key_Menu, Qt::NoModifier },
                                Press{ "Shift+F10", Qt::Key_F10, Qt::ShiftModifier } }) {
            SCOPED_TRACE(std::string(c.row) + " " + p.name);
            QQuickItem *row = visibleNamed(QString::fromLatin1(c.row));
            ASSERT_TRUE(row);
            row->forceActiveFocus(Qt::TabFocusReason);
            ASSERT_TRUE(spinEventsUntil([&] { return row->hasActiveFocus(); }));
            QTest::keyClick(window, p.key, p.modifiers);
            ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QString::fromLatin1(c.menu)); }));
            QQuickItem *first = visibleNamed(QString::fromLatin1(c.firstItem));
            ASSERT_TRUE(first);
            EXPECT_GE(first->mapToScene(QPointF(0, 0)).y(), row->mapToScene(QPointF(0, row->height() - 1)).y())
                    << "the menu opens under its row";
            QTest::keyClick(window, Qt::Key_Escape);
            ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QString::fromLatin1(c.menu)); }));
        }

    // The arrows and Return choose from it: the third item renames the chat.
    QQuickItem *row = visibleNamed(QStringLiteral("chatRow:First"));
    row->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Menu);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("chatMenu")); }));
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("renameSheet")); }));
    EXPECT_EQ(textOf(QStringLiteral("renameField")), QStringLiteral("First"));
}

// A chat deleted from its row's menu takes the row, and the keyboard on it,
// with it: the row now in its place takes the keyboard, so the next key
// goes on from there rather than nowhere.
TEST_F(KeyboardShortcutWindow, AChatDeletedFromItsRowsMenuHandsTheKeyboardToTheNextRow)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("rows")));
    for (const char *title : { "First", "Second" }) {
        QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
        QCoro::waitFor(model->renameChat(*model->activeChatID(), QString::fromLatin1(title), CommandOrigin::Sidebar,
                                         Uuid::create()));
    }
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("chatRow:First")));
    // Newest first: the project, Second, First.
    visibleNamed(QStringLiteral("chatRow:First"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Menu);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("chatMenu")); }));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(window, Qt::Key_Down);
    ASSERT_EQ(focusedName(), QStringLiteral("chatMenuDelete"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("deleteChatDialog")); }));
    visibleNamed(QStringLiteral("deleteChatConfirm"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("chatRow:First")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("chatRow:Second"); }))
            << "focus on " << focusedName().toStdString();
}

// A message the person sent is reached with Tab, and its menu, which a
// right click opens, opens from the keyboard too: Edit and Resend puts its
// words back in the composer.
TEST_F(KeyboardShortcutWindow, ASentMessagesMenuOpensFromTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("resend")));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Tidy the readme");
    ASSERT_TRUE(spinEventsUntil([&] { return model->chatMessages().size() == 2 && model->liveTurnId() == std::nullopt; }));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft().isEmpty(); }));
    ASSERT_TRUE(shows(QStringLiteral("userMessageBubble"))) << transcriptTexts().join(u'|').toStdString();
    QQuickItem *bubble = visibleNamed(QStringLiteral("userMessageBubble"));
    const auto onMessage = [&] {
        QQuickItem *focused = window->activeFocusItem();
        return focused && bubble->isAncestorOf(focused);
    };
    // From the chat's header down.
    visibleNamed(QStringLiteral("chatActionsButton"))->forceActiveFocus(Qt::TabFocusReason);
    for (int i = 0; i < 20 && !onMessage(); ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(onMessage()) << "Tab never reached the sent message";
    EXPECT_GT(QQmlProperty::read(bubble, QStringLiteral("border.width")).toReal(), 0) << "the message shows it holds the keyboard";

    // A list's rows are not the window's children: the menu is looked up
    // under its message.
    QQuickItem *row = visibleNamed(QStringLiteral("userMessageRow"));
    const auto menuOpen = [&] {
        QObject *menu = row->findChild<QObject *>(QStringLiteral("userMessageMenu"));
        return menu && menu->property("opened").toBool();
    };
    QTest::keyClick(window, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return menuOpen(); }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Tidy the readme"); }))
            << model->composerDraft().toStdString();
}

// The first-run walkthrough dims the window and waits for "Get started":
// the menus cannot be reached over it, and their keys leave the window
// under it alone. A screen switched to, a new chat or the command bar made
// behind it would take what is typed next out of the walkthrough, into a
// window the person cannot see.
TEST_F(KeyboardShortcutWindow, TheMenusKeysLeaveTheWindowUnderTheWalkthroughAlone)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("tour")));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    shell.setShowingOnboarding(true);
    ASSERT_TRUE(shows(QStringLiteral("onboardingContinue")));
    // The walkthrough's own frame, the one item under the window's overlay that holds it.
    QQuickItem *tour = visibleNamed(QStringLiteral("onboardingContinue"));
    while (tour->parentItem() && !QByteArray(tour->parentItem()->metaObject()->className()).contains("Overlay"))
        tour = tour->parentItem();
    const auto chats = model->chatThreads().size();

    for (const MenuKey &press : { MenuKey{ "Go to Home", Qt::Key_1, Qt::ControlModifier },
                                  MenuKey{ "New Chat", Qt::Key_N, Qt::ControlModifier },
                                  MenuKey{ "Focus Composer", Qt::Key_L, Qt::ControlModifier },
                                  MenuKey{ "Command Bar", Qt::Key_K, Qt::ControlModifier },
                                  MenuKey{ "Search Workspace", Qt::Key_F, Qt::ControlModifier } }) {
        SCOPED_TRACE(press.name);
        QTest::keyClick(window, press.key, press.modifiers);
        QTest::qWait(100);
        typeText(QStringLiteral("zz"));
        EXPECT_EQ(shell.selectionRaw(), QStringLiteral("projects"));
        EXPECT_TRUE(shell.showingOnboarding());
        EXPECT_EQ(model->chatThreads().size(), chats);
        EXPECT_FALSE(shell.paletteRequested());
        EXPECT_EQ(shell.commandText(), QString());
        EXPECT_EQ(model->composerDraft(), QString());
        QQuickItem *focused = window->activeFocusItem();
        EXPECT_TRUE(focused && (focused == tour || tour->isAncestorOf(focused))) << focusedName().toStdString();
    }

    // Once it is done, they answer.
    for (int page = 0; page < 3; ++page)
        clickNamed(QStringLiteral("onboardingContinue"));
    clickNamed(QStringLiteral("onboardingFinish"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("OnboardingView")) == nullptr; }));
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("home"); }))
            << shell.selectionRaw().toStdString();
}

// A changed file of the task inspector is pressed as a button, so the
// keyboard reaches it as it reaches the card's own buttons: Tab comes to it,
// and Space picks it for the review.
TEST_F(KeyboardShortcutWindow, AChangedFileInTheInspectorIsReachedAndPickedFromTheKeyboard)
{
    const QString folder = base + QStringLiteral("/work/shop");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("app.txt"), "one\n"));
    writeFile(folder + QStringLiteral("/app.txt"), "one\ntwo\n");
    writeFile(folder + QStringLiteral("/zeta.txt"), "new\n");
    clickNamed(QStringLiteral("captureChangesButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentSnapshot().has_value(); }));
    ASSERT_TRUE(shows(QStringLiteral("changedFile:zeta.txt")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedFilePath() == QStringLiteral("app.txt"); }))
            << model->selectedFilePath().value_or(QStringLiteral("<none>")).toStdString();

    QQuickItem *row = visibleNamed(QStringLiteral("changedFile:zeta.txt"));
    ASSERT_TRUE(row);
    // Back from the message field, where a Tab would type a tab.
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    ASSERT_TRUE(draft);
    draft->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return draft->hasActiveFocus(); }));
    int presses = 0;
    while (!row->hasActiveFocus() && presses < 80) {
        QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
        ++presses;
    }
    ASSERT_TRUE(row->hasActiveFocus()) << "after " << presses << " Shift+Tabs on " << focusedName().toStdString();

    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(spinEventsUntil([&] { return model->selectedFilePath() == QStringLiteral("zeta.txt"); }))
            << model->selectedFilePath().value_or(QStringLiteral("<none>")).toStdString();
    EXPECT_TRUE(row->hasActiveFocus()) << focusedName().toStdString();
}
