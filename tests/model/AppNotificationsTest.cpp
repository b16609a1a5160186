/*
 * Checks that notification constants and their dotted names convert both ways, and that a post, by
 * constant or by name, reaches the signal of that notification with its payload.
 */
#include "model/AppNotifications.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

TEST(AppNotifications, NamesFollowTheirConstants)
{
    EXPECT_EQ(notificationName(AppNotification::corvelOpenProject), QStringLiteral("corvel.openProject"));
    EXPECT_EQ(notificationName(AppNotification::corvelShowSettingsCategory), QStringLiteral("corvel.showSettingsCategory"));
    EXPECT_EQ(notificationName(AppNotification::corvelReportIssue), QStringLiteral("corvel.reportIssue"));
    // Every name reads back to its own constant.
    for (int i = 0; i <= int(AppNotification::corvelReportIssue); ++i) {
        // The loop casts 0 up to corvelReportIssue, so a constant placed after that one is not
        // covered until the bound moves.
        const auto n = AppNotification(i);
        EXPECT_EQ(notificationFromName(notificationName(n)), n) << notificationName(n).toStdString();
    }
    // The lookup is case-sensitive: "OpenProject" differs from a real name by one capital and
    // finds nothing.
    EXPECT_FALSE(notificationFromName(QStringLiteral("corvel.OpenProject")));
}

TEST(AppNotifications, APostReachesTheObserversOfThatNameOnly)
{
    AppNotificationCenter center;
    int sends = 0, toggles = 0;
    QVariant category;
    QObject::connect(&center, &AppNotificationCenter::sendMessage, [&](const QVariant &) { ++sends; });
    QObject::connect(&center, &AppNotificationCenter::toggleTerminal, [&](const QVariant &) { ++toggles; });
    QObject::connect(&center, &AppNotificationCenter::showSettingsCategory, [&](const QVariant &o) { category = o; });

    // Nothing in the window posts these two, but a post still arrives.
    center.post(AppNotification::corvelSendMessage);
    // Posting by name returns whether the name is known; the payload arrives as the signal's
    // QVariant argument.
    EXPECT_TRUE(center.post(QStringLiteral("corvel.showSettingsCategory"), QStringLiteral("voice")));
    EXPECT_FALSE(center.post(QStringLiteral("corvel.unknown")));
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(toggles, 0);
    EXPECT_EQ(category.toString(), QStringLiteral("voice"));
}

} // namespace
