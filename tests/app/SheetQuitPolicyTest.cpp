#include "app/SheetQuitPolicy.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;

TEST(SheetQuitPolicyTest, QuitsWhenNoSheetBlocks)
{
    WindowSheets window;
    QSignalSpy terminate(&window, &WindowSheets::terminateRequested);
    SheetQuitPolicy::requestQuit(window);
    EXPECT_EQ(terminate.count(), 1);

    // A compact sheet that allows quitting, and a sheet that is not visible, do not block.
    window.opened(false, true);
    const int hidden = window.opened(false, false);
    window.setVisible(hidden, false);
    SheetQuitPolicy::requestQuit(window);
    EXPECT_EQ(terminate.count(), 2);
}

TEST(SheetQuitPolicyTest, AFormSheetGetsTheAlertThenTheAlertIsBroughtForwardWithABeep)
{
    WindowSheets window;
    QSignalSpy terminate(&window, &WindowSheets::terminateRequested);
    QSignalSpy alert(&window, &WindowSheets::blockedAlertRequested);
    QSignalSpy forward(&window, &WindowSheets::bringForwardRequested);
    QSignalSpy beep(&window, &WindowSheets::beepRequested);

    const int form = window.opened(false, false);
    SheetQuitPolicy::requestQuit(window);
    ASSERT_EQ(alert.count(), 1);
    EXPECT_EQ(alert.at(0).at(0).toInt(), form);
    EXPECT_EQ(alert.at(0).at(1).toString(), SheetQuitPolicy::blockedTitle);
    EXPECT_EQ(beep.count(), 0);

    // The alert is shown on the form; a second quit brings it forward instead of stacking another.
    const int shown = window.opened(true, false, form);
    SheetQuitPolicy::requestQuit(window);
    EXPECT_EQ(alert.count(), 1);
    ASSERT_EQ(forward.count(), 1);
    EXPECT_EQ(forward.at(0).at(0).toInt(), shown);
    EXPECT_EQ(beep.count(), 1);

    // After OK the form is still open and the next quit shows the alert again.
    window.closed(shown);
    SheetQuitPolicy::requestQuit(window);
    EXPECT_EQ(alert.count(), 2);
    EXPECT_EQ(terminate.count(), 0);
}

TEST(SheetQuitPolicyTest, APanelIsBroughtForwardAndOnlyTheFirstBlockingSheetCounts)
{
    WindowSheets window;
    QSignalSpy forward(&window, &WindowSheets::bringForwardRequested);
    QSignalSpy beep(&window, &WindowSheets::beepRequested);
    const int panel = window.opened(true, false);
    window.opened(false, false);
    EXPECT_EQ(SheetQuitPolicy::blockingSheet(window.sheets())->id, panel);
    SheetQuitPolicy::requestQuit(window);
    ASSERT_EQ(forward.count(), 1);
    EXPECT_EQ(forward.at(0).at(0).toInt(), panel);
    EXPECT_EQ(beep.count(), 1);

    window.allowQuitWhileOpen(panel);
    EXPECT_NE(SheetQuitPolicy::blockingSheet(window.sheets())->id, panel);
}
