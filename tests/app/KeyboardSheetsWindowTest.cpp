// The sheets, menus and menu bar a person opens from the keyboard: each
// closes with Escape, and the keyboard is back on the control it left.

#include "WindowTestSupport.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct KeyboardSheet
{
    const char *name;
    const char *screen;
    // The settings category to show first, or null.
    const char *category;
    // The control Space opens the sheet from.
    const char *opener;
    const char *popup;
};

void PrintTo(const KeyboardSheet &sheet, std::ostream *out)
{
    *out << sheet.name;
}

class KeyboardSheetWindow : public CorvelWindowFixture, public testing::WithParamInterface<KeyboardSheet>
{
protected:
    KeyboardSheetWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-keyboard-sheet-"))) {}

    // Also a sheet of a loaded screen, which hangs below the loader's item;
    // a sheet named by its content shows while that content does.
    bool opened(const char *popup)
    {
        for (QObject *found : objectsNamed(QString::fromLatin1(popup))) {
            const QVariant open = found->property("opened");
            if (open.isValid() ? open.toBool() : found->property("visible").toBool())
                return true;
        }
        return false;
    }
};

} // namespace

TEST_P(KeyboardSheetWindow, EscapeClosesItAndTheFocusComesBack)
{
    const KeyboardSheet &sheet = GetParam();
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("sheets")));
    shell.setSelectionRaw(QString::fromLatin1(sheet.screen));
    if (sheet.category)
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(sheet.category));
    ASSERT_TRUE(shows(QString::fromLatin1(sheet.opener)));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *opener = visibleNamed(QString::fromLatin1(sheet.opener));
    bringIntoView(opener);
    opener->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_EQ(focusedName(), QString::fromLatin1(sheet.opener));

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return opened(sheet.popup); }, options.waitMs))
            << "Space opened nothing; focus on " << focusedName().toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(spinEventsUntil([&] { return !opened(sheet.popup); }, options.waitMs)) << "still open";
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == opener; }, options.waitMs))
            << "focus on " << focusedName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
        Sheets, KeyboardSheetWindow,
        testing::Values(KeyboardSheet{ "diagnostics", "settings", "advancedDiagnostics", "diagnosticsExportButton",
                                       "diagnosticsSheet" },
                        KeyboardSheet{ "signOut", "settings", "modelsAccount", "signOutButton", "signOutDialog" },
                        KeyboardSheet{ "newRoutine", "routines", nullptr, "routineStartFromScratch", "routineAddSheet" },
                        KeyboardSheet{ "addSkill", "skills", nullptr, "skillsAddButton", "skillsAddMenu" },
                        KeyboardSheet{ "chatActions", "projects", nullptr, "chatActionsButton", "chatActionsMenu" },
                        KeyboardSheet{ "connect", "settings", "modelsAccount", "connectButton", "ConnectMuseSheet" },
                        KeyboardSheet{ "customConnector", "mcp", nullptr, "mcpAddCustom", "mcpCustomSheet" },
                        KeyboardSheet{ "modelPicker", "projects", nullptr, "modelMenu", "modelMenuPopup" }),
        [](const testing::TestParamInfo<KeyboardSheet> &info) { return std::string(info.param.name); });

// The menu bar is reached from the keyboard as on this desktop: F10 opens
// its first menu, the arrow keys move along the bar and down a menu, Return
// chooses, and Escape leaves the keyboard where it was; over a sheet it
// opens nothing.
TEST_F(KeyboardSheetWindow, F10OpensTheMenuBarAndEscapeGivesTheKeyboardBack)
{
    ASSERT_TRUE(shows(QStringLiteral("homeNewTask")));
    const auto openMenu = [&] {
        for (const char *title : { "Corvel", "Project", "View", "Chat", "Help" })
            if (QQuickItem *bar = menuBarItem(QString::fromLatin1(title)))
                if (auto *menu = bar->property("menu").value<QObject *>(); menu && menu->property("opened").toBool())
                    return QString::fromLatin1(title);
        return QString();
    };
    QQuickItem *start = visibleNamed(QStringLiteral("homeNewTask"));
    start->forceActiveFocus(Qt::TabFocusReason);

    QTest::keyClick(window, Qt::Key_F10);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenu() == QStringLiteral("Corvel"); })) << openMenu().toStdString();
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_TRUE(spinEventsUntil([&] { return openMenu() == QStringLiteral("Project"); })) << openMenu().toStdString();
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_TRUE(spinEventsUntil([&] { return openMenu() == QStringLiteral("Corvel"); })) << openMenu().toStdString();
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(spinEventsUntil([&] { return openMenu().isEmpty(); })) << openMenu().toStdString();
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == start; }))
            << "focus on " << focusedName().toStdString();

    // The first menu's first item is Settings….
    QTest::keyClick(window, Qt::Key_F10);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenu() == QStringLiteral("Corvel"); }));
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("settings"); }))
            << shell.selectionRaw().toStdString();
    EXPECT_TRUE(openMenu().isEmpty());

    // An open sheet keeps the keys.
    shell.setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] { return opened("VudavGuideSheet"); }));
    QTest::keyClick(window, Qt::Key_F10);
    QTest::qWait(100);
    EXPECT_TRUE(openMenu().isEmpty()) << openMenu().toStdString();
}

// A screen the keyboard arrives on puts it on its first control; a first
// control that then hides (a notice that clears itself) hands it on to the
// next, but not once the person has moved it on themselves.
TEST_F(KeyboardSheetWindow, AHidingFirstControlLeavesAKeyboardMovedOnWhereItIs)
{
    ASSERT_TRUE(shows(QStringLiteral("homeNewTask")));
    visibleNamed(QStringLiteral("homeNewTask"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_3, Qt::ControlModifier);
    // The control the shell put the keyboard on.
    QObject *detail = objectsNamed(QStringLiteral("detail_agents")).value(0);
    ASSERT_TRUE(detail);
    QQuickItem *first = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        first = detail->property("handedTo").value<QQuickItem *>();
        return first && first->hasActiveFocus();
    })) << focusedName().toStdString();
    // Not the control that comes next, which would take the keyboard either
    // way, but a button further on.
    QQuickItem *next = first->nextItemInFocusChain(true);
    QQuickItem *chosen = next;
    while (chosen && (chosen == next || !chosen->inherits("QQuickAbstractButton")) && chosen != first)
        chosen = chosen->nextItemInFocusChain(true);
    ASSERT_TRUE(chosen && chosen != first && chosen != next);

    // In one turn of the event loop: the first control goes, and the person
    // presses Tab on to a control of their own.
    first->setVisible(false);
    chosen->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem *typing = window->activeFocusItem();
    ASSERT_TRUE(typing && typing != first && (typing == chosen || chosen->isAncestorOf(typing)))
            << focusedName().toStdString();
    QTest::qWait(100);
    EXPECT_EQ(window->activeFocusItem(), typing) << "the keyboard went to " << focusedName().toStdString();
}

// The guide is as tall as a window at its least height allows: centred
// there, it would cover the menu bar.
TEST_F(KeyboardSheetWindow, TheGuideInAShortWindowKeepsClearOfTheMenuBar)
{
    window->resize(960, 600);
    ASSERT_TRUE(spinEventsUntil([&] { return window->height() == 600 && window->contentItem()->height() == 600; }))
            << window->height();
    shell.setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] { return opened("VudavGuideSheet"); }));
    auto *sheet = objectsNamed(QStringLiteral("VudavGuideSheet")).value(0);
    ASSERT_TRUE(sheet);
    auto *surface = sheet->property("background").value<QQuickItem *>();
    QQuickItem *menuBar = visibleNamed(QStringLiteral("windowMenuBar"));
    ASSERT_TRUE(surface && menuBar);
    ASSERT_TRUE(spinEventsUntil([&] { return surface->height() > 0; }));
    const QRectF placed = surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
    EXPECT_GE(placed.top(), menuBar->mapToScene(QPointF(0, menuBar->height())).y()) << placed.top();
    EXPECT_LE(placed.bottom(), window->height()) << placed.bottom();
    EXPECT_TRUE(visibleNamed(QStringLiteral("guideDoneButton")));
}
