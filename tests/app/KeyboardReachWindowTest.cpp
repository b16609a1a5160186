// Every screen of the window at the size of a laptop's window, walked with
// Tab as a person who uses the keyboard walks it: whatever takes the focus
// is drawn where that person can see it, never below a scrolling list's edge
// or clipped away by the panel that holds it, and a button that takes it is
// ringed, as the design system's buttons show no focus of their own.

#include "WindowTestSupport.h"
#include "core/conversation/ConversationStore.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtCore/QPointer>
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
    // Messages in the project's chat: a history scrolled to its end, with
    // rows made above what shows.
    int history = 0;
    const char *name = destination;
};

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

void PrintTo(const ReachScreen &screen, std::ostream *out)
{
    *out << screen.name;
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

    // The window's focus ring, while it shows.
    QQuickItem *ring() { return visibleNamed(QStringLiteral("focusRing")); }

    // The ring shows around the item, just outside it.
    bool ringed(QQuickItem *item)
    {
        QQuickItem *shown = ring();
        if (!shown)
            return false;
        const QRectF around = sceneRect(shown);
        const QRectF inside = sceneRect(item);
        return around.contains(inside) && around.adjusted(4, 4, -4, -4).width() <= inside.width()
                && around.adjusted(4, 4, -4, -4).height() <= inside.height();
    }

    // Seen whole, or, for an item taller than what holds it, its top; and
    // drawn, not faded out with a strip that shows only under the pointer.
    bool inSight(QQuickItem *item)
    {
        for (QQuickItem *ancestor = item; ancestor; ancestor = ancestor->parentItem())
            if (ancestor->opacity() <= 0)
                return false;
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
    if (screen.history > 0) {
        const Uuid chat = model->ensureActiveChatForSend();
        for (int i = 0; i < screen.history; ++i)
            model->conversationStore()->appendToThread(chat, i % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                       QStringLiteral("Line %1 of an earlier talk.\n\nWith a second paragraph.").arg(i));
        model->refreshChat();
    }
    shell.setSelectionRaw(QString::fromLatin1(screen.destination));
    ASSERT_TRUE(shows(QString::fromLatin1(screen.loaded)));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    if (screen.history > 0) {
        // At its end, as a chat opens.
        QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
        ASSERT_TRUE(spinEventsUntil([&] {
            const qreal shown = transcript->property("contentY").toReal() - transcript->property("originY").toReal()
                    + transcript->height();
            return transcript->property("contentHeight").toReal() - shown < 2;
        })) << "short of the end by "
            << transcript->property("contentHeight").toReal()
                        - (transcript->property("contentY").toReal() - transcript->property("originY").toReal() + transcript->height());
    }

    QQuickItem *start = visibleNamed(QString::fromLatin1(screen.loaded));
    start->forceActiveFocus(Qt::TabFocusReason);
    QStringList outOfSight;
    QStringList unmarked;
    QStringList ringedWrongly;
    QList<QQuickItem *> visited;
    // Round the focus chain once, or as far as the first hundred stops.
    for (int presses = 0; presses < 100; ++presses) {
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QQuickItem *focused = window->activeFocusItem();
        if (!focused || visited.contains(focused))
            break;
        visited << focused;
        const QString name = focused->objectName().isEmpty() ? QString::fromUtf8(focused->metaObject()->className())
                                                             : focused->objectName();
        if (!inSight(focused))
            outOfSight << name;
        // Fields, pickers and segmented controls draw their own focus border.
        if (focused->inherits("QQuickAbstractButton")) {
            if (!ringed(focused))
                unmarked << name;
        } else if (ring()) {
            ringedWrongly << name;
        }
    }
    EXPECT_GT(visited.size(), 1);
    EXPECT_TRUE(outOfSight.isEmpty()) << outOfSight.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(unmarked.isEmpty()) << "no ring around " << unmarked.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(ringedWrongly.isEmpty()) << "a ring beside " << ringedWrongly.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, KeyboardReachWindow,
                         testing::Values(ReachScreen{ "home", "VudavHomeScreen" },
                                         ReachScreen{ "projects", "RidirAravSidebar" },
                                         ReachScreen{ "projects", "chatTranscript", 8, "projectsWithHistory" },
                                         ReachScreen{ "agents", "agentsFilter" },
                                         ReachScreen{ "skills", "skillsView" },
                                         ReachScreen{ "mcp", "mcpAddPreset_github" },
                                         ReachScreen{ "settings", "settingsView" }),
                         [](const testing::TestParamInfo<ReachScreen> &info) {
                             return std::string(info.param.name);
                         });

namespace {

class FocusRingWindow : public CorvelWindowFixture
{
protected:
    FocusRingWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-focus-ring-"))) {}

    QQuickItem *ring() { return visibleNamed(QStringLiteral("focusRing")); }

    QQuickItem *nearestFlickable(QQuickItem *item)
    {
        for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem())
            if (ancestor->inherits("QQuickFlickable"))
                return ancestor;
        return nullptr;
    }
};

} // namespace

// The ring is the keyboard's: a click on a button draws none, Tab to a
// button does. It stays on its button as the list under it scrolls, and it
// is drawn over an open sheet, around the sheet's own buttons.
TEST_F(FocusRingWindow, FollowsTheKeyboardsFocusOverScreensAndSheets)
{
    // Short enough for the list to scroll its first button out of sight,
    // once the keyring check's notice above it has gone.
    window->resize(1100, 600);
    shell.setSelectionRaw(QStringLiteral("mcp"));
    ASSERT_TRUE(shows(QStringLiteral("mcpAddPreset_github")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("mcpNoticeCard")); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    QQuickItem *add = visibleNamed(QStringLiteral("mcpAddPreset_github"));
    add->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return ring() != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(sceneRect(ring()), sceneRect(add).adjusted(-3, -3, 3, 3));
    // Its corners follow the button's own, a gap further out.
    EXPECT_EQ(ring()->property("radius").toReal(), add->property("background").value<QQuickItem *>()->property("radius").toReal() + 3);

    QQuickItem *list = nearestFlickable(add);
    ASSERT_TRUE(list);
    const qreal top = sceneRect(add).top();
    list->setProperty("contentY", list->property("contentY").toReal() + 40);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_NE(sceneRect(add).top(), top);
    ASSERT_TRUE(spinEventsUntil([&] { return ring() && sceneRect(ring()) == sceneRect(add).adjusted(-3, -3, 3, 3); }));
    // Scrolled out of the list's viewport, the button keeps the focus and
    // the ring is not drawn over what shows where it lies.
    const qreal past = sceneRect(add).bottom() - sceneRect(list).top() + 10;
    ASSERT_LE(list->property("contentY").toReal() + past, list->property("contentHeight").toReal() - list->height())
            << "the list scrolls that far";
    list->setProperty("contentY", list->property("contentY").toReal() + past);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_LT(sceneRect(add).bottom(), sceneRect(list).top());
    EXPECT_TRUE(add->hasActiveFocus());
    EXPECT_TRUE(spinEventsUntil([&] { return ring() == nullptr; }));
    list->setProperty("contentY", list->property("contentY").toReal() - past);
    EXPECT_TRUE(spinEventsUntil([&] { return ring() != nullptr; }));

    // A click puts the focus in a button without a ring.
    clickNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("mcpCustomSheet")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return ring() == nullptr; }));

    // Tab from the sheet's first field to its transport button: the ring is
    // drawn over the sheet, not under the popups' layer.
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("mcpCustomName")); }));
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem *http = visibleNamed(QStringLiteral("mcpCustomTransportHTTP"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == http && ring() != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(sceneRect(ring()), sceneRect(http).adjusted(-3, -3, 3, 3));
    for (QQuickItem *sibling : ring()->parentItem()->childItems()) {
        if (sibling->inherits("QQuickOverlay")) {
            EXPECT_GT(ring()->z(), sibling->z());
        }
    }
    shoot(QStringLiteral("focus-ring-sheet"));

    // Clicked, the next button takes the focus and the ring goes.
    clickNamed(QStringLiteral("mcpCustomTransportStdio"));
    EXPECT_TRUE(spinEventsUntil([&] { return ring() == nullptr; }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("mcpCustomSheet")); }));
}

// The settings categories mark their selection with a tint, focused or not:
// while the keyboard is in the list, the selected row is edged, and the edge
// moves with the arrow keys and goes when the focus leaves.
TEST_F(FocusRingWindow, TheFocusedSettingsListEdgesItsSelectedRow)
{
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsCategories")));
    QQuickItem *list = visibleNamed(QStringLiteral("settingsCategories"));
    const auto edge = [&](const char *category) {
        QQuickItem *row = visibleNamed(QStringLiteral("settingsCategory_") + QLatin1String(category));
        return row ? row->property("border").value<QObject *>()->property("width").toReal() : -1;
    };
    QQuickItem *search = visibleNamed(QStringLiteral("settingsSearchField"));
    ASSERT_TRUE(search);
    search->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return search->hasActiveFocus(); }));
    EXPECT_EQ(edge("all"), 0);

    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(spinEventsUntil([&] { return list->hasActiveFocus(); }));
    EXPECT_EQ(edge("all"), 2);
    EXPECT_EQ(ring(), nullptr);
    QTest::keyClick(window, Qt::Key_Down);
    ASSERT_TRUE(spinEventsUntil([&] { return edge("general") == 2; }));
    EXPECT_EQ(edge("all"), 0);

    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(spinEventsUntil([&] { return !list->hasActiveFocus(); }));
    EXPECT_EQ(edge("general"), 0);
}
// The routines screen's empty state hides once a routine is added from its
// sheet, the button that opened the sheet with it. The focus does not go
// back to that hidden button, where Space would open the sheet again unseen:
// the next Tab reaches a control that shows.
TEST_F(FocusRingWindow, AClosedSheetGivesNoFocusBackToAButtonHiddenMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("routines")));
    shell.setSelectionRaw(QStringLiteral("routines"));
    ASSERT_TRUE(shows(QStringLiteral("routineStartFromScratch")));
    QQuickItem *scratch = visibleNamed(QStringLiteral("routineStartFromScratch"));
    scratch->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("routineAddSheet")); }));
    typeText(QStringLiteral("Nightly"));
    typeInto(QStringLiteral("routinePrompt"), QStringLiteral("tidy"));
    clickNamed(QStringLiteral("routineAddConfirm"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("routineAddSheet")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return model->routines().size() == 1 && !scratch->isVisible(); }));

    EXPECT_FALSE(scratch->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Space);
    QTest::qWait(50);
    EXPECT_FALSE(popupOpen(QStringLiteral("routineAddSheet")));
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem *focused = window->activeFocusItem();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(focused->isVisible()) << focused->metaObject()->className();
    EXPECT_TRUE(spinEventsUntil([&] { return ring() != nullptr; })) << focused->metaObject()->className();
}

// A guide topic opens and closes from the keyboard in place: the heading
// pressed keeps the focus, so Space again closes what it opened, and the
// next topic is one Tab on.
TEST_F(FocusRingWindow, AGuideTopicOpensAndClosesFromTheKeyboardInPlace)
{
    shell.setShowingGuide(true);
    ASSERT_TRUE(shows(QStringLiteral("topicButton_getting-started")));
    QPointer<QQuickItem> heading = visibleNamed(QStringLiteral("topicButton_getting-started"));
    QPointer<QQuickItem> card = visibleNamed(QStringLiteral("topic_getting-started"));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const qreal closedHeight = card->height();
    heading->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *shown = visibleNamed(QStringLiteral("topic_getting-started"));
        return shown && shown->height() > closedHeight;
    }));
    ASSERT_TRUE(heading && card) << "the topic was made again";
    EXPECT_EQ(window->activeFocusItem(), heading);
    EXPECT_TRUE(spinEventsUntil([&] { return ring() != nullptr; }));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return card->height() == closedHeight; }));
    EXPECT_EQ(window->activeFocusItem(), heading);
}

// The guide opens with the cursor in its search, as the other sheets with a
// field do: what is typed next searches the guide.
TEST_F(FocusRingWindow, TheGuideOpensWithTheCursorInItsSearch)
{
    shell.setShowingGuide(true);
    ASSERT_TRUE(shows(QStringLiteral("guideSearch")));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *focused = window->activeFocusItem();
        return focused && visibleNamed(QStringLiteral("guideSearch"))->isAncestorOf(focused);
    })) << focusedName().toStdString();
    typeText(QStringLiteral("rewind"));
    EXPECT_EQ(textOf(QStringLiteral("guideSearch")), QStringLiteral("rewind"));
}
