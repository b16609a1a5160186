#include "WindowTestSupport.h"
#include "support/NotificationServiceStandIn.h"
#include "support/TestSupport.h"

#include "core/platform/UserNotificationCenter.h"
#include "model/CorvelModel.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The application as main composes it, notification center and all, on a
// session bus of its own where a stand-in takes the desktop's notification
// service's own name.
class DesktopNotificationsWindow : public CorvelWindowFixture
{
protected:
    // Before the window or the model touch the session bus.
    static void SetUpTestSuite() { privateBus = usePrivateSessionBus(); }

    DesktopNotificationsWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-desktop-notifications-"));
            options.sessionBusNotifications = true;
            return options;
        }())
    {
    }

    static inline bool privateBus = false;
    ServedNotificationService desktop{ UserNotificationCenter::serviceName };
};

} // namespace

TEST_F(DesktopNotificationsWindow, ALongTurnEndingIsShownOnTheDesktopAndAClickOnItOpensItsChat)
{
    if (!privateBus)
        GTEST_SKIP() << "no private session bus";
    ASSERT_TRUE(desktop.registered);
    // Long enough to be worth telling the person about once it has ended.
    writeFile(musePath() + QStringLiteral(".scenario"), R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "turn/completed", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}",
            "terminal": "completed", "durationMs": 45000 } } ] } }
    })");
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Fix the build");
    ASSERT_TRUE(spinEventsUntil([&] { return !desktop.service.summaries.isEmpty(); }));
    const Uuid chat = *model->activeChatID();
    EXPECT_EQ(desktop.service.summaries, QStringList{ QStringLiteral("Corvel finished") });
    EXPECT_EQ(desktop.service.bodies, QStringList{ QStringLiteral("Turn finished (45s): \u201CFix the build\u201D") });
    ASSERT_EQ(desktop.service.actions.size(), 1);
    EXPECT_TRUE(desktop.service.actions.first().contains(UserNotificationCenter::defaultAction));

    // The person has moved on to a new chat and another screen when they click it.
    clickNamed(QStringLiteral("newChatButton:alpha"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() && *model->activeChatID() != chat; }));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) == nullptr; }));
    Q_EMIT desktop.service.ActionInvoked(desktop.service.ids.first(), UserNotificationCenter::defaultAction);
    ASSERT_TRUE(spinEventsUntil([&] {
        return model->activeChatID() == chat && shell.selectionRaw() == QStringLiteral("projects");
    })) << "selection " << shell.selectionRaw().toStdString() << ", error " << shell.errorMessageText().toStdString();
    EXPECT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("RidirAravScreen")) != nullptr; }));
    EXPECT_FALSE(model->pendingNotificationRoute());
}
