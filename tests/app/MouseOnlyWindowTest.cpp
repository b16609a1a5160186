// The window worked with the mouse alone, as a person without a keyboard
// works it: menus opened and closed by their own buttons and by a press
// beside them.

#include "WindowTestSupport.h"

#include "support/TestSupport.h"

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct MenuButton
{
    const char *destination;
    const char *button;
    const char *menu;
};

void PrintTo(const MenuButton &menu, std::ostream *out)
{
    *out << menu.button;
}

class MenuButtonWindow : public CorvelWindowFixture, public testing::WithParamInterface<MenuButton>
{
protected:
    MenuButtonWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-menu-button-"))) {}
};

// A person opens a menu with its button and, thinking better of it, clicks
// the button again: the menu closes, as it does for a press beside it, and
// the next click opens it again.
TEST_P(MenuButtonWindow, ASecondClickOnTheButtonClosesItsMenu)
{
    const MenuButton &menu = GetParam();
    const QString button = QString::fromLatin1(menu.button);
    const QString name = QString::fromLatin1(menu.menu);
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("alpha")));
    shell.setSelectionRaw(QString::fromLatin1(menu.destination));
    ASSERT_TRUE(shows(button));

    clickNamed(button);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(name); }));
    clickNamed(button);
    EXPECT_TRUE(spinEventsUntil([&] { return !popupOpen(name); })) << "the second click opened the menu again";
    // Left closed: no later frame brings it back.
    spinEventsUntil([] { return false; }, 200);
    EXPECT_FALSE(popupOpen(name));

    clickNamed(button);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(name); })) << "a third click opened nothing";
    // A press beside the menu and its button closes it too.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(window->width() - 4, window->height() - 4));
    EXPECT_TRUE(spinEventsUntil([&] { return !popupOpen(name); }));
    EXPECT_EQ(shell.selectionRaw(), QString::fromLatin1(menu.destination));
}

INSTANTIATE_TEST_SUITE_P(Menus, MenuButtonWindow,
                         testing::Values(MenuButton{ "projects", "chatActionsButton", "chatActionsMenu" },
                                         MenuButton{ "projects", "planMenu", "planMenuPopup" },
                                         MenuButton{ "projects", "approvalMenu", "approvalMenuPopup" },
                                         MenuButton{ "home", "homeRunRoutine", "homeRunRoutineMenu" },
                                         MenuButton{ "skills", "skillsAddButton", "skillsAddMenu" }),
                         [](const testing::TestParamInfo<MenuButton> &info) { return std::string(info.param.button); });

} // namespace
