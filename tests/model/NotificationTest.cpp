#include "ReviewTestSupport.h"
#include "support/NotificationServiceStandIn.h"
#include "support/TestSupport.h"

#include "core/platform/UserNotificationCenter.h"
#include "model/NotificationClickRouter.h"

#include <QtDBus/QDBusConnection>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Runs each completion before returning. The answer is read at the moment of presentation, so a
// test can change it between two posts.
class RecordingDelegate : public UserNotificationDelegate
{
public:
    void willPresent(const UserNotificationRequest &, std::function<void(PresentationOptions)> completion) override
    {
        ++presentations;
        completion(answer);
    }
    void didReceive(const UserNotificationRequest &request, const QString &action, std::function<void()> completion) override
    {
        clicks.push_back(request.userInfo);
        actions.push_back(action);
        completion();
    }
    PresentationOptions answer = Banner | Sound;
    int presentations = 0;
    std::vector<QVariantMap> clicks;
    std::vector<QString> actions;
};

#define REQUIRE_STAND_IN(bus)                                                                                      \
    if (!(bus).connection.isConnected())                                                                             \
        GTEST_SKIP() << "no session bus";                                                                            \
    ASSERT_TRUE((bus).registered)

TEST(UserNotificationCenter, PostsWithADefaultActionAndRoutesItsClickWithTheUserInfo)
{
    NotificationServiceOnBus bus;
    REQUIRE_STAND_IN(bus);
    UserNotificationCenter &center = bus.center;
    auto delegate = std::make_shared<RecordingDelegate>();
    center.setDelegate(delegate);
    const QVariantMap info{ { u"attentionID"_qs, u"A"_qs } };
    center.post({ u"Turn finished"_qs, u"body"_qs, info });
    ASSERT_TRUE(spinEventsUntil([&] { return center.deliveredCount() == 1; }));
    ASSERT_EQ(bus.service.summaries, QStringList{ u"Turn finished"_qs });
    EXPECT_TRUE(bus.service.actions[0].contains(u"default"_qs));
    EXPECT_EQ(delegate->presentations, 0); // not in front: shown as it is

    // The service's signals carry only an id and an action, so the center has to match both: a
    // foreign id or another action must not reach the delegate.
    const uint id = bus.service.lastID;
    Q_EMIT bus.service.ActionInvoked(id + 100, u"default"_qs); // someone else's notification
    Q_EMIT bus.service.ActionInvoked(id, u"snooze"_qs);        // not the click
    Q_EMIT bus.service.ActionInvoked(id, u"default"_qs);
    ASSERT_TRUE(spinEventsUntil([&] { return !delegate->clicks.empty(); }));
    // The two signals to be ignored were sent before the real click; the extra time would also
    // show a click delivered twice.
    spinEventsFor(100);
    ASSERT_EQ(delegate->clicks.size(), 1u);
    EXPECT_EQ(delegate->clicks[0], info);

    // A closed notification is forgotten, which takes the delivered count from 1 back to 0.
    Q_EMIT bus.service.NotificationClosed(id, 2);
    EXPECT_TRUE(spinEventsUntil([&] { return center.deliveredCount() == 0; }));
}

TEST(UserNotificationCenter, ABodyIsEscapedExactlyForAServiceThatReadsMarkup)
{
    // Holds raw markup characters and text that already looks escaped. Exact escaping turns
    // "R&amp;D" into "R&amp;amp;D", so a service reading markup shows the body as it was written;
    // the quotes stay as they are.
    const QString body = u"Approve: sed 's/<i>//' notes && rm R&amp;D.txt"_qs;
    // Only the body-markup capability brings escaping. A list without it, or no list at all,
    // leaves the body unchanged.
    const struct
    {
        std::optional<QStringList> capabilities;
        QString shown;
    } cases[] = {
        { QStringList{ u"actions"_qs, u"body"_qs, u"body-markup"_qs },
          u"Approve: sed 's/&lt;i&gt;//' notes &amp;&amp; rm R&amp;amp;D.txt"_qs },
        { QStringList{ u"actions"_qs, u"body"_qs }, body },
        { std::nullopt, body },
    };
    for (const auto &c : cases) {
        // Each case has its own service and center, so capabilities learned in one cannot carry
        // over to the next.
        NotificationServiceOnBus bus;
        REQUIRE_STAND_IN(bus);
        bus.service.capabilities = c.capabilities;
        bus.center.post({ u"Approval requested"_qs, body, {} });
        // Posted before the test spins any events, so both bodies must come out right even while
        // the capabilities are still being asked for.
        bus.center.post({ u"again"_qs, body, {} });
        ASSERT_TRUE(spinEventsUntil([&] { return bus.service.summaries.size() == 2; }));
        EXPECT_EQ(bus.service.summaries[0], u"Approval requested"_qs);
        EXPECT_EQ(bus.service.bodies, QStringList(2, c.shown));
    }
}

TEST(UserNotificationCenter, AServiceThatTookOverTheNameIsNotTakenForTheOneThatShowedOurs)
{
    // The desktop's notification service restarted: the new one numbers its
    // notifications from the start again, so an id of ours now names some
    // other application's notification, and it may read markup where the
    // old one did not.
    NotificationServiceOnBus bus;
    REQUIRE_STAND_IN(bus);
    // The first service reads no markup, so "a < b" goes out as it is; its successor must get "a
    // &lt; b".
    bus.service.capabilities = QStringList{ u"actions"_qs, u"body"_qs };
    UserNotificationCenter &center = bus.center;
    auto delegate = std::make_shared<RecordingDelegate>();
    center.setDelegate(delegate);
    center.post({ u"Corvel finished"_qs, u"a < b"_qs, { { u"attentionID"_qs, u"A"_qs } } });
    ASSERT_TRUE(spinEventsUntil([&] { return center.deliveredCount() == 1; }));
    EXPECT_EQ(bus.service.bodies, QStringList{ u"a < b"_qs });
    const uint ours = bus.service.lastID;

    ASSERT_TRUE(bus.restart());
    bus.service.capabilities = QStringList{ u"actions"_qs, u"body"_qs, u"body-markup"_qs };
    // The change of owner alone must empty the delivered list; no closing signal is sent for the
    // old notification.
    EXPECT_TRUE(spinEventsUntil([&] { return center.deliveredCount() == 0; }));
    Q_EMIT bus.service.ActionInvoked(ours, u"default"_qs); // another application's, under the same id
    center.post({ u"Corvel finished"_qs, u"a < b"_qs, {} });
    ASSERT_TRUE(spinEventsUntil([&] { return bus.service.summaries.size() == 1; }));
    // The new post got the very id of the old one. This proves that the click sent above really
    // was ambiguous by its number.
    EXPECT_EQ(bus.service.ids, QList<uint>{ ours }); // numbered afresh
    spinEventsFor(100);
    EXPECT_TRUE(delegate->clicks.empty());
    // Escaped now, so the capabilities were asked again and not kept from the old service.
    EXPECT_EQ(bus.service.bodies, QStringList{ u"a &lt; b"_qs });
}

TEST(UserNotificationCenter, InFrontTheDelegateDecidesHowANotificationIsShown)
{
    NotificationServiceOnBus bus;
    REQUIRE_STAND_IN(bus);
    UserNotificationCenter &center = bus.center;
    auto delegate = std::make_shared<RecordingDelegate>();
    center.setDelegate(delegate);
    center.setFrontmostProvider([] { return true; });
    // No options at all: the notification must never reach the service. Changing the answer right
    // after the post works because post() asks the delegate before it returns.
    delegate->answer = {};
    center.post({ u"hidden"_qs, {}, {} });
    delegate->answer = UserNotificationDelegate::Banner;
    center.post({ u"quiet"_qs, {}, {} });
    ASSERT_TRUE(spinEventsUntil([&] { return bus.service.summaries.size() == 1; }));
    // Time for the hidden one to turn up late, if it had been sent after all.
    spinEventsFor(100);
    ASSERT_EQ(bus.service.summaries, QStringList{ u"quiet"_qs });
    // Banner without Sound still shows the notification but asks the service to keep quiet.
    EXPECT_EQ(bus.service.hints[0].value(u"suppress-sound"_qs), true);
    EXPECT_EQ(delegate->presentations, 2);
}

TEST(NotificationClickRouter, AClickStagesTheRouteBringsTheWindowForwardAndCompletesOnce)
{
    NotificationServiceOnBus bus;
    REQUIRE_STAND_IN(bus);
    UserNotificationCenter &center = bus.center;
    // The model uses the center owned by bus. Declared after it, the fixture goes first, so the
    // center outlives the model.
    CommandFixture f(true, ModelFixture::HistoryWrites::OnQueue, std::nullopt, &center);
    int activations = 0;
    f.model->installNotificationDelegate([&] { ++activations; });
    AttentionItem item;
    item.id = Uuid::create();
    item.projectID = Uuid::create();
    center.post({ u"Needs you"_qs, {}, CorvelModel::notificationUserInfo(item) });
    ASSERT_TRUE(spinEventsUntil([&] { return center.deliveredCount() == 1; }));
    bus.click(bus.service.lastID);
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->pendingNotificationRoute().has_value(); }));
    // The ids went out as user info and came back with the click, so this also checks that
    // encoding and decoding agree.
    EXPECT_EQ(*f.model->pendingNotificationRoute(), (NotificationRouteRequest{ item.id, item.projectID }));
    EXPECT_EQ(activations, 1);
}

TEST(NotificationClickRouter, IsInstalledOnTheModelsOwnCenterOnlyOnce)
{
    // A model built without the desktop's notification service has no clicks to route.
    {
        CommandFixture f;
        f.model->installNotificationDelegate([] { });
        EXPECT_FALSE(f.model->notificationRouter());
    }
    // A connection name nobody registered gives a connection that is not open. Installing the
    // delegate needs no bus, so this test is not skipped without one.
    UserNotificationCenter center(QDBusConnection(u"none"_qs));
    CommandFixture f(true, ModelFixture::HistoryWrites::OnQueue, std::nullopt, &center);
    // Building a model on a center does not claim its clicks; only the install call does.
    EXPECT_FALSE(center.delegate());
    f.model->installNotificationDelegate([] { });
    const auto router = f.model->notificationRouter();
    ASSERT_TRUE(router);
    f.model->installNotificationDelegate([] { });
    // The second call must keep the first router, on the model and on the center alike.
    EXPECT_EQ(f.model->notificationRouter(), router);
    EXPECT_EQ(center.delegate(), router);
}

TEST(NotificationClickRouter, AClickAfterTheModelIsGoneStillActivatesAndCompletes)
{
    int activations = 0, completions = 0;
    NotificationClickRouter router([&] { ++activations; });
    {
        // The model dies with this block while the router still knows it, so the router has to
        // notice that rather than use a dangling pointer.
        CommandFixture f;
        router.setModel(f.model.get());
    }
    AttentionItem item;
    item.id = Uuid::create();
    item.projectID = Uuid::create();
    router.didReceive({ {}, {}, CorvelModel::notificationUserInfo(item) }, u"default"_qs, [&] { ++completions; });
    // The completion may arrive through the event loop, so the test waits for it before counting.
    ASSERT_TRUE(spinEventsUntil([&] { return completions > 0; }));
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(completions, 1);

    UserNotificationDelegate::PresentationOptions shown;
    // The result is read straight after the call, so without a model the router must answer at
    // once, with banner and sound.
    router.willPresent({}, [&](UserNotificationDelegate::PresentationOptions o) { shown = o; });
    EXPECT_EQ(shown, UserNotificationDelegate::Banner | UserNotificationDelegate::Sound);
}

// One user info and whether a click carrying it should replace the route already staged.
struct RouteCase
{
    const char *name;
    QVariantMap userInfo;
    bool routes;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

// One id has upper-case and the other lower-case hex digits; both spellings must parse.
const QString idA = u"AAAAAAAA-0000-4000-8000-000000000001"_qs;
const QString idB = u"bbbbbbbb-0000-4000-8000-000000000002"_qs;

// Must stay below idA and idB: globals of one file are built in order, and these entries copy
// them. An extra key does no harm, but the number 7 is not taken as text, and braces around a
// valid id are refused.
const RouteCase routeCases[] = {
    { "bothIds", { { u"attentionID"_qs, idA }, { u"projectID"_qs, idB }, { u"extra"_qs, 3 } }, true },
    { "missingProject", { { u"attentionID"_qs, idA } }, false },
    { "notText", { { u"attentionID"_qs, idA }, { u"projectID"_qs, 7 } }, false },
    { "notAUuid", { { u"attentionID"_qs, u"{"_qs + idA + u"}"_qs }, { u"projectID"_qs, idB } }, false },
};

class NotificationRoute : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P(NotificationRoute, IsDecodedOnlyFromTwoUuidTexts)
{
    CommandFixture f;
    // Staged first, so a refused click can be told from one that clears the route: the earlier
    // request must still be pending.
    const NotificationRouteRequest earlier{ Uuid::create(), Uuid::create() };
    f.model->stageNotificationRoute(earlier);
    f.model->routeNotificationClick(GetParam().userInfo);
    if (GetParam().routes)
        EXPECT_EQ(f.model->pendingNotificationRoute(), (NotificationRouteRequest{ *Uuid::parse(idA), *Uuid::parse(idB) }));
    else
        EXPECT_EQ(f.model->pendingNotificationRoute(), earlier);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Notifications, NotificationRoute, ::testing::ValuesIn(routeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Notifications, AnEqualRouteDoesNotNotifyUntilItWasCleared)
{
    CommandFixture f;
    int signals = 0;
    QObject::connect(f.model.get(), &CorvelModel::pendingNotificationRouteChanged, [&] { ++signals; });
    const NotificationRouteRequest route{ Uuid::create(), Uuid::create() };
    f.model->stageNotificationRoute(route);
    f.model->stageNotificationRoute(route);
    EXPECT_EQ(signals, 1);
    f.model->clearNotificationRoute();
    f.model->stageNotificationRoute(route);
    // The first staging signals once and the equal one not at all; clearing makes it 2, and
    // staging the same route again 3.
    EXPECT_EQ(signals, 3);
}

} // namespace
