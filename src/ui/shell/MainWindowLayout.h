#pragma once

#include <algorithm>
#include <optional>

namespace corvel::MainWindowLayout {

// Sizes of the main window and its columns, in device-independent pixels.
inline constexpr double minWidth = 960;
inline constexpr double minHeight = 600;
inline constexpr double defaultWidth = 1440;
inline constexpr double defaultHeight = 800;
inline constexpr double railWidth = 76;
inline constexpr double shellChromeWidth = 112;
inline constexpr double sidebarMinWidth = 200;
inline constexpr double sidebarIdealWidth = 260;
inline constexpr double detailMinWidth = 400;
inline constexpr double detailIdealWidth = 640;
inline constexpr double inspectorMinWidth = 250;
inline constexpr double inspectorIdealWidth = 300;
inline constexpr double inspectorMaxWidth = 440;
inline constexpr double dividerAllowance = 24;
inline constexpr double settingsMinWidth = 620;
inline constexpr double taskSidebarInlineMinDetailWidth = 1000;
inline constexpr double taskInspectorInlineMinDetailWidth = 1280;
inline constexpr double inspectorRoomyMinWidth = 1100;
inline constexpr double inspectorLiveMinWidth = 1290;
inline constexpr double composerMinHeight = 36;
inline constexpr double composerMaxHeight = 200;
// The settings content fits the detail area of a window at its minimum width.
inline constexpr bool settingsFitsAtMinimum = minWidth - shellChromeWidth >= settingsMinWidth;

// No lower bound: a window narrower than the chrome gives a negative width.
constexpr double detailWidth(double windowWidth)
{
    return windowWidth - shellChromeWidth;
}

constexpr double requiredWidth(bool inspectorVisible)
{
    const double base = sidebarMinWidth + detailMinWidth + dividerAllowance;
    return inspectorVisible ? base + inspectorMinWidth : base;
}

constexpr bool contentFits(double windowWidth, bool inspectorVisible)
{
    return requiredWidth(inspectorVisible) <= windowWidth;
}

// Judges the whole window: a width not yet measured (absent, zero or less) fits.
constexpr bool inspectorFits(std::optional<double> windowWidth)
{
    return !windowWidth || *windowWidth <= 0 || *windowWidth >= minWidth;
}

constexpr bool inspectorShown(bool selected, bool userVisible, std::optional<double> windowWidth)
{
    return selected && userVisible && inspectorFits(windowWidth);
}

// Judges a measured container: a width not yet measured has no room.
constexpr bool inspectorHasRoom(std::optional<double> measuredWidth, bool stopVisible)
{
    if (!measuredWidth || *measuredWidth <= 0)
        return false;
    return *measuredWidth >= (stopVisible ? inspectorLiveMinWidth : inspectorRoomyMinWidth);
}

constexpr bool inspectorShown(bool selected, bool userVisible, std::optional<double> measuredWidth, bool stopVisible)
{
    return selected && userVisible && inspectorHasRoom(measuredWidth, stopVisible);
}

struct Size
{
    double width = 0;
    double height = 0;
};

// The least size the window keeps on a screen with that much free area: the
// least window size, or the free area itself where the screen is smaller (a
// small or scaled screen, such as 1920 x 1080 at twice the size), so the
// window can always be brought wholly onto its screen with the message field
// at its foot. A free area not known (zero or less) leaves the least size.
constexpr Size leastSize(double availableWidth, double availableHeight)
{
    return { availableWidth > 0 ? std::min(minWidth, availableWidth) : minWidth,
             availableHeight > 0 ? std::min(minHeight, availableHeight) : minHeight };
}

// The window opens at its default size, or as large as the screen's free
// area when that is smaller, so that no part of it (the message field at its
// foot) opens off the screen; never below the least size.
constexpr Size openingSize(double availableWidth, double availableHeight)
{
    const Size least = leastSize(availableWidth, availableHeight);
    return { std::max(least.width, std::min(defaultWidth, availableWidth)),
             std::max(least.height, std::min(defaultHeight, availableHeight)) };
}

} // namespace corvel::MainWindowLayout
