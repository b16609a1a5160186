// The window worked with the mouse alone, as a person without a keyboard
// works it: menus opened and closed by their own buttons and by a press
// beside them, and every control a screen draws taken by a press where it
// is drawn, with nothing unseen lying over it.

#include "WindowTestSupport.h"

#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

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
                                         MenuButton{ "skills", "skillsAddButton", "skillsAddMenu" },
                                         MenuButton{ "skills", "skillsImportSkill", "skillsImportPanel" }),
                         [](const testing::TestParamInfo<MenuButton> &info) { return std::string(info.param.button); });

// A screen, as the rail or a settings category shows it.
struct ReachedScreen
{
    const char *destination;
    const char *loaded;
    const char *category = nullptr;
    const char *name = destination;
};

void PrintTo(const ReachedScreen &screen, std::ostream *out)
{
    *out << screen.name;
}

class MouseReachWindow : public CorvelWindowFixture, public testing::WithParamInterface<ReachedScreen>
{
protected:
    MouseReachWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-mouse-reach-"));
            options.windowSize = QSize(1440, 900);
            return options;
        }())
    {
    }

    // A menu or a sheet a press opened; help cards come and go with the pointer.
    bool anyPopupOpen()
    {
        for (QObject *object : window->findChildren<QObject *>())
            if (object->inherits("QQuickPopup") && object->property("opened").toBool()
                && !object->inherits("QQuickToolTip"))
                return true;
        return false;
    }

    static bool isControl(QQuickItem *item)
    {
        if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider")
            || item->inherits("QQuickSpinBox"))
            return true;
        if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
            return !item->property("readOnly").toBool();
        return false;
    }

    // Whether the item shows at the point: enabled, not faded out, inside
    // the window and inside every clipping view, which shows only its viewport.
    bool drawnWhole(QQuickItem *item, QPointF point)
    {
        if (!item->isVisible() || !item->isEnabled() || item->width() < 2 || item->height() < 2)
            return false;
        for (QQuickItem *a = item; a; a = a->parentItem())
            if (a->opacity() <= 0)
                return false;
        return drawnAt(window, item, point);
    }
};

// Every control a screen draws takes a press at its middle: nothing unseen
// (an empty layer, a help card's holder, a scroll bar lying along an edge)
// takes the press meant for it, so a mouse reaches everything the eye does.
TEST_P(MouseReachWindow, EveryControlDrawnTakesAPressWhereItIsDrawn)
{
    const ReachedScreen &screen = GetParam();
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("reach")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    shell.setSelectionRaw(QString::fromLatin1(screen.destination));
    ASSERT_TRUE(shows(QString::fromLatin1(screen.loaded)));
    if (screen.category)
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(screen.category));
    spinEventsUntil([] { return false; }, 500);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    QList<QPointer<QQuickItem>> controls;
    for (QQuickItem *item : allItems())
        if (isControl(item))
            controls << item;
    QStringList missed;
    int pressed = 0;
    for (const QPointer<QQuickItem> &item : controls) {
        if (!item)
            continue;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        if (!drawnWhole(item, centre))
            continue;
        // Let go away from it, so that nothing is clicked.
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QQuickItem *grabber = window->mouseGrabberItem();
        const bool taken = item && grabber && (grabber == item || item->isAncestorOf(grabber));
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(window->width() - 2, window->height() - 2));
        ++pressed;
        if (!taken && item)
            missed << item->objectName() + u'(' + QString::fromUtf8(item->metaObject()->className()) + QStringLiteral(") taken by ")
                            + (grabber ? grabber->objectName() + u'(' + QString::fromUtf8(grabber->metaObject()->className()) + u')'
                                       : QStringLiteral("nothing"));
        for (int i = 0; i < 5 && anyPopupOpen(); ++i) {
            QTest::keyClick(window, Qt::Key_Escape);
            spinEventsUntil([] { return false; }, 50);
        }
    }
    EXPECT_GT(pressed, 0);
    EXPECT_TRUE(missed.isEmpty()) << missed.join(QStringLiteral("\n")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, MouseReachWindow,
                         testing::Values(ReachedScreen{ "home", "VudavHomeScreen" },
                                         ReachedScreen{ "projects", "RidirAravSidebar" },
                                         ReachedScreen{ "agents", "agentsFilter" },
                                         ReachedScreen{ "routines", "routinesEmptyTitle" },
                                         ReachedScreen{ "skills", "skillsView" },
                                         ReachedScreen{ "mcp", "mcpAddPreset_github" },
                                         ReachedScreen{ "settings", "settingsView", "general", "settings_general" },
                                         ReachedScreen{ "settings", "settingsView", "modelsAccount", "settings_modelsAccount" },
                                         ReachedScreen{ "settings", "settingsView", "agentBehavior", "settings_agentBehavior" },
                                         ReachedScreen{ "settings", "settingsView", "privacyPermissions", "settings_privacyPermissions" },
                                         ReachedScreen{ "settings", "settingsView", "voice", "settings_voice" },
                                         ReachedScreen{ "settings", "settingsView", "integrations", "settings_integrations" },
                                         ReachedScreen{ "settings", "settingsView", "memoryRules", "settings_memoryRules" },
                                         ReachedScreen{ "settings", "settingsView", "dataRecovery", "settings_dataRecovery" },
                                         ReachedScreen{ "settings", "settingsView", "advancedDiagnostics", "settings_advancedDiagnostics" },
                                         ReachedScreen{ "settings", "settingsView", "aboutUpdates", "settings_aboutUpdates" }),
                         [](const testing::TestParamInfo<ReachedScreen> &info) { return std::string(info.param.name); });

} // namespace
