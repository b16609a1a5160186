// Every screen of the window at the size of a laptop's window, walked with
// Tab as a person who uses the keyboard walks it: whatever takes the focus
// is drawn where that person can see it, never below a scrolling list's edge
// or clipped away by the panel that holds it.

#include "WindowTestSupport.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtCore/QRectF>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct ReachScreen
{
    const char *destination;
    // An item the screen shows once it has loaded.
    const char *loaded;
};

void PrintTo(const ReachScreen &screen, std::ostream *out)
{
    *out << screen.destination;
}

class KeyboardReachWindow : public CorvelWindowFixture, public testing::WithParamInterface<ReachScreen>
{
protected:
    KeyboardReachWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-keyboard-reach-"));
            options.windowSize = QSize(1440, 800);
            return options;
        }())
    {
    }

    // The part of the item a person sees: cut by every ancestor that clips
    // (a scrolling list's viewport, a rounded panel) and by the window.
    QRectF seenPart(QQuickItem *item)
    {
        QRectF seen = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem())
            if (ancestor->clip())
                seen &= ancestor->mapRectToScene(QRectF(0, 0, ancestor->width(), ancestor->height()));
        return seen & QRectF(0, 0, window->width(), window->height());
    }

    // Seen whole, or, for an item taller than what holds it, its top.
    bool inSight(QQuickItem *item)
    {
        const QRectF whole = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRectF seen = seenPart(item);
        if (seen.isEmpty())
            return false;
        return seen.height() >= whole.height() - 1 || seen.top() <= whole.top() + 1;
    }
};

} // namespace

TEST_P(KeyboardReachWindow, EveryControlTabReachesIsInSight)
{
    const ReachScreen &screen = GetParam();
    // A project with a chat, so the projects screen and the home screen
    // have their panels filled.
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("reach")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    shell.setSelectionRaw(QString::fromLatin1(screen.destination));
    ASSERT_TRUE(shows(QString::fromLatin1(screen.loaded)));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    QQuickItem *start = visibleNamed(QString::fromLatin1(screen.loaded));
    start->forceActiveFocus(Qt::TabFocusReason);
    QStringList outOfSight;
    QList<QQuickItem *> visited;
    // Round the focus chain once, or as far as the first hundred stops.
    for (int presses = 0; presses < 100; ++presses) {
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QQuickItem *focused = window->activeFocusItem();
        if (!focused || visited.contains(focused))
            break;
        visited << focused;
        if (!inSight(focused))
            outOfSight << (focused->objectName().isEmpty() ? QString::fromUtf8(focused->metaObject()->className())
                                                           : focused->objectName());
    }
    EXPECT_GT(visited.size(), 1);
    EXPECT_TRUE(outOfSight.isEmpty()) << outOfSight.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, KeyboardReachWindow,
                         testing::Values(ReachScreen{ "home", "VudavHomeScreen" },
                                         ReachScreen{ "projects", "RidirAravSidebar" },
                                         ReachScreen{ "agents", "agentsFilter" },
                                         ReachScreen{ "skills", "skillsView" },
                                         ReachScreen{ "mcp", "mcpAddPreset_github" },
                                         ReachScreen{ "settings", "settingsView" }),
                         [](const testing::TestParamInfo<ReachScreen> &info) {
                             return std::string(info.param.destination);
                         });
