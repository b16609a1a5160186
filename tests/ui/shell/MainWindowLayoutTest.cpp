/*
 * Checks the window's sizing arithmetic as plain functions of numbers and flags, then the item
 * that puts the least size on a real window. The layout cases need no window, and pin each limit
 * by values on or near both sides of it. The window case hands an item to a window and runs the
 * event loop before it reads the minimum back.
 */
#include "ui/shell/MainWindowLayout.h"
#include "ui/shell/WorkspaceWindowMinSize.h"

#include <QtCore/QCoreApplication>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

using namespace corvel;
namespace L = MainWindowLayout;

TEST(MainWindowLayoutTest, WidthRules)
{
    // The flag adds 250 to the width needed, and the limit is inclusive: 874 fits, 873.9 does not.
    EXPECT_EQ(L::requiredWidth(false), 624);
    EXPECT_EQ(L::requiredWidth(true), 874);
    EXPECT_TRUE(L::contentFits(874, true));
    EXPECT_FALSE(L::contentFits(873.9, true));
    // 960 loses 112 here; a width too small comes out negative, not clamped to zero.
    EXPECT_EQ(L::detailWidth(960), 848);
    EXPECT_LT(L::detailWidth(100), 0);
    EXPECT_TRUE(L::settingsFitsAtMinimum);
}

TEST(MainWindowLayoutTest, InspectorRulesTreatAnUnmeasuredWidthOppositely)
{
    // The whole window: not measured yet counts as fitting.
    for (const auto w : { std::optional<double>{}, std::optional<double>{ 0 }, std::optional<double>{ -5 }, std::optional<double>{ 960 } })
        EXPECT_TRUE(L::inspectorFits(w));
    EXPECT_FALSE(L::inspectorFits(959.5));
    // A measured container: not measured yet counts as no room.
    EXPECT_FALSE(L::inspectorHasRoom(std::nullopt, false));
    EXPECT_FALSE(L::inspectorHasRoom(0, false));
    EXPECT_TRUE(L::inspectorHasRoom(1100, false));
    // With the second flag set, 1100 is no longer enough but 1290 is.
    EXPECT_FALSE(L::inspectorHasRoom(1100, true));
    EXPECT_TRUE(L::inspectorHasRoom(1290, true));
    EXPECT_TRUE(L::inspectorShown(true, true, std::optional<double>{}));
    EXPECT_FALSE(L::inspectorShown(false, true, std::optional<double>{}));
    // A false second flag hides it even at 1300.
    EXPECT_FALSE(L::inspectorShown(true, false, 1300.0, false));
}

// A screen smaller than the least window size lowers it to the free area,
// which the window also opens at; an area not known leaves it.
TEST(MainWindowLayoutTest, TheLeastAndOpeningSizesFitTheScreen)
{
    struct Case
    {
        double freeWidth, freeHeight;
        double leastWidth, leastHeight;
        double openingWidth, openingHeight;
    };
    // At 1280x720 the least size stands and only the opening size is cut. With no usable area, the
    // window opens at the least 960x600, not at 1440x800.
    const Case cases[] = {
        { 1920, 1080, 960, 600, 1440, 800 },
        { 1280, 720, 960, 600, 1280, 720 },
        { 960, 540, 960, 540, 960, 540 },
        { 800, 500, 800, 500, 800, 500 },
        { 0, -1, 960, 600, 960, 600 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.freeWidth << "x" << c.freeHeight);
        const L::Size least = L::leastSize(c.freeWidth, c.freeHeight);
        EXPECT_EQ(least.width, c.leastWidth);
        EXPECT_EQ(least.height, c.leastHeight);
        const L::Size opening = L::openingSize(c.freeWidth, c.freeHeight);
        EXPECT_EQ(opening.width, c.openingWidth);
        EXPECT_EQ(opening.height, c.openingHeight);
    }
}

TEST(WorkspaceWindowMinSizeTest, ReachesAWindowItJoinsLater)
{
    WorkspaceWindowMinSize item;
    QQuickWindow window;
    EXPECT_EQ(window.minimumSize(), QSize(0, 0));
    // This sets the visual parent only, so the window does not delete the item on the stack.
    item.setParentItem(window.contentItem());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.minimumSize(), QSize(960, 600));

    // Lowered from outside, it comes back on the next update.
    window.setMinimumSize(QSize(100, 100));
    item.setVisible(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.minimumSize(), QSize(960, 600));
    // Passes by returning from a null window.
    WorkspaceWindowMinSize::enforceMinSize(nullptr);
}
