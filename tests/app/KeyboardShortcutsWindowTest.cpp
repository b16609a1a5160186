// The window's shortcuts as a person who uses the keyboard meets them.

#include "WindowTestSupport.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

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
