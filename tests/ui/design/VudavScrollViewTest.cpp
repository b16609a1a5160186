// The scroll view that keeps the keyboard focus in sight: the position it
// picks for a span, and, in a scene of its own, Tab walking a column taller
// than the view, a field inside a nested list, an item revealed on request,
// and a focus that the content above pushes down.

#include "ui/design/VudavFocusFollower.h"
#include "ui/design/VudavPageKeys.h"

#include <QtCore/QCoreApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using corvel::VudavFocusFollower;

namespace {

struct RevealCase
{
    const char *name;
    double position;
    double top;
    double bottom;
    double expected;
};

void PrintTo(const RevealCase &c, std::ostream *out)
{
    *out << c.name;
}

class RevealedPosition : public testing::TestWithParam<RevealCase>
{
};

// A viewport 100 tall over content that may scroll from 0 to 400, margin 8.
TEST_P(RevealedPosition, MovesOnlyAsFarAsTheSpanNeeds)
{
    const RevealCase &c = GetParam();
    EXPECT_DOUBLE_EQ(VudavFocusFollower::revealedPosition(c.position, 100, c.top, c.bottom, 0, 400, 8), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
        Spans, RevealedPosition,
        testing::Values(RevealCase{ "inSightStays", 50, 70, 90, 50 },
                        RevealCase{ "belowComesUpWithItsMargin", 0, 150, 170, 78 },
                        RevealCase{ "aboveComesDownWithItsMargin", 200, 120, 140, 112 },
                        RevealCase{ "touchingTheLowerEdgeGetsItsMargin", 0, 80, 100, 8 },
                        RevealCase{ "tallerThanTheViewShowsItsTop", 0, 150, 300, 150 },
                        RevealCase{ "tallerAndFillingMuchOfTheViewStays", 200, 150, 400, 200 },
                        RevealCase{ "tallerAndFillingAQuarterStays", 0, 75, 300, 0 },
                        RevealCase{ "tallerWithASliverInSightShowsItsTop", 0, 90, 300, 90 },
                        RevealCase{ "nearlyAsTallKeepsWhatMarginFits", 0, 150, 246, 148 },
                        RevealCase{ "atTheEndStopsAtTheEnd", 0, 490, 500, 400 },
                        RevealCase{ "atTheStartStopsAtTheStart", 300, 0, 10, 0 }),
        [](const testing::TestParamInfo<RevealCase> &info) { return std::string(info.param.name); });

// A view showing 100 over positions from 0 to 400: a page is 60, and a
// view showing 60 pages by half of it.
TEST(PagedPosition, APageIsWhatShowsLessWhatStaysInSightAndStopsAtTheEnds)
{
    const struct
    {
        double position, shown;
        int pages;
        double expected;
    } cases[] = {
        { 0, 100, 1, 60 },    { 60, 100, 1, 120 }, { 380, 100, 1, 400 }, { 400, 100, 1, 400 },
        { 100, 100, -1, 40 }, { 30, 100, -1, 0 },  { 0, 100, -1, 0 },    { 0, 60, 1, 30 },
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(VudavPageKeys::pagedPosition(c.position, c.shown, 0, 400, c.pages), c.expected)
                << c.position << " showing " << c.shown << ", " << c.pages << " pages";
    // A view taller than its content stays at its start.
    EXPECT_DOUBLE_EQ(VudavPageKeys::pagedPosition(0, 100, 0, -50, 1), 0);
}

TEST(PageKeys, OnlyPlainPageUpAndPageDownPage)
{
    EXPECT_EQ(VudavPageKeys::pages(Qt::Key_PageDown, Qt::NoModifier), 1);
    EXPECT_EQ(VudavPageKeys::pages(Qt::Key_PageUp, Qt::KeypadModifier), -1);
    EXPECT_EQ(VudavPageKeys::pages(Qt::Key_PageDown, Qt::ControlModifier), 0);
    EXPECT_EQ(VudavPageKeys::pages(Qt::Key_PageUp, Qt::AltModifier), 0);
    EXPECT_EQ(VudavPageKeys::pages(Qt::Key_Down, Qt::NoModifier), 0);
}

struct ScrollScene
{
    ScrollScene()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings << e.toString();
        });
        window.resize(300, 200);
        window.show();
        window.requestActivate();
        active = QTest::qWaitForWindowActive(&window);
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
Item {
    id: root
    width: 300; height: 200
    property alias scroller: scroller
    // Text above the buttons that grows, as a preview does.
    property real growth: 0
    VudavScrollView {
        id: scroller
        anchors.fill: parent
        ColumnLayout {
            width: scroller.availableWidth
            spacing: 10
            Rectangle {
                visible: root.growth > 0
                Layout.fillWidth: true
                Layout.preferredHeight: root.growth
            }
            Repeater {
                model: 12
                VudavButton { objectName: "button" + index; text: "Button " + index }
            }
            // A list of its own, taller than what it shows.
            ListView {
                objectName: "innerList"
                Layout.fillWidth: true
                Layout.preferredHeight: 60
                clip: true
                model: 6
                delegate: VudavTextField { objectName: "innerField" + index; width: 200; height: 30 }
            }
            Item { objectName: "farBelow"; Layout.preferredHeight: 20; Layout.fillWidth: true }
        }
    }
}
)", QUrl(QStringLiteral("file:///scroll/Scene.qml")));
        for (const QQmlError &e : component.errors())
            warnings << e.toString();
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        if (!root)
            return;
        root->setParentItem(window.contentItem());
        scroller = root->property("scroller").value<QQuickItem *>();
        flickable = scroller->property("contentItem").value<QQuickItem *>();
        // Laid out once the column below the view has its full height.
        polished = QTest::qWaitFor([this] { return flickable->property("contentHeight").toReal() > 400; });
    }

    // Items a Repeater or a list makes hang in the item tree, not below the root's objects.
    static QQuickItem *findItem(QQuickItem *from, const QString &name)
    {
        for (QQuickItem *child : from->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

    QQuickItem *named(const QString &name) const { return findItem(root.get(), name); }

    // The item lies within the view's viewport.
    bool inSight(QQuickItem *item) const
    {
        const QRectF at = scroller->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        return at.top() >= -0.5 && at.bottom() <= scroller->height() + 0.5;
    }

    qreal position() const { return flickable->property("contentY").toReal(); }

    QQmlEngine engine;
    QQuickWindow window;
    bool active = false;
    bool polished = false;
    std::unique_ptr<QQuickItem> root;
    QQuickItem *scroller = nullptr;
    QQuickItem *flickable = nullptr;
    QStringList warnings;
};

class VudavScrollView : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
        ASSERT_TRUE(scene.active && scene.polished);
    }

    ScrollScene scene;
};

} // namespace

TEST_F(VudavScrollView, TabWalksDownAndBackUpWithTheViewFollowing)
{
    QQuickItem *first = scene.named(QStringLiteral("button0"));
    QQuickItem *last = scene.named(QStringLiteral("button11"));
    ASSERT_TRUE(first && last);
    ASSERT_FALSE(scene.inSight(last)) << "the column is taller than the view";

    first->forceActiveFocus(Qt::TabFocusReason);
    for (int i = 1; i < 12; ++i) {
        QTest::keyClick(&scene.window, Qt::Key_Tab);
        QQuickItem *button = scene.named(QStringLiteral("button%1").arg(i));
        ASSERT_TRUE(button->hasActiveFocus()) << i;
        EXPECT_TRUE(scene.inSight(button)) << i;
    }
    const qreal down = scene.position();
    EXPECT_GT(down, 0);

    // Back up: the view follows upwards, and a step within sight leaves it be.
    QTest::keyClick(&scene.window, Qt::Key_Backtab);
    EXPECT_EQ(scene.position(), down) << "button 10 was in sight already";
    for (int i = 9; i >= 0; --i) {
        QTest::keyClick(&scene.window, Qt::Key_Backtab);
        EXPECT_TRUE(scene.inSight(scene.named(QStringLiteral("button%1").arg(i)))) << i;
    }
    EXPECT_EQ(scene.position(), 0);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// Page Down and Page Up a focused button leaves scroll by what the view
// shows, to the end and back; the focus stays where it is.
TEST_F(VudavScrollView, PageKeysScrollByWhatTheViewShows)
{
    QQuickItem *first = scene.named(QStringLiteral("button0"));
    ASSERT_TRUE(first);
    first->forceActiveFocus(Qt::TabFocusReason);
    const qreal shown = scene.scroller->height();
    const qreal end = scene.flickable->property("contentHeight").toReal() - shown;
    ASSERT_GT(end, shown);

    QTest::keyClick(&scene.window, Qt::Key_PageDown);
    EXPECT_GT(scene.position(), shown / 2);
    EXPECT_LT(scene.position(), shown);
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(&scene.window, Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(scene.position(), end);
    QTest::keyClick(&scene.window, Qt::Key_PageUp);
    EXPECT_LT(scene.position(), end - shown / 2);
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(&scene.window, Qt::Key_PageUp);
    EXPECT_EQ(scene.position(), 0);
    EXPECT_TRUE(first->hasActiveFocus());
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

TEST_F(VudavScrollView, AFieldInsideANestedListIsBroughtIntoSight)
{
    QQuickItem *list = scene.named(QStringLiteral("innerList"));
    QQuickItem *field = scene.named(QStringLiteral("innerField0"));
    ASSERT_TRUE(list && field);
    ASSERT_FALSE(scene.inSight(list));

    field->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(scene.inSight(field));
}

TEST_F(VudavScrollView, RevealShowsAnItemWithoutMovingTheFocus)
{
    QQuickItem *first = scene.named(QStringLiteral("button0"));
    QQuickItem *farBelow = scene.named(QStringLiteral("farBelow"));
    ASSERT_TRUE(first && farBelow);
    first->forceActiveFocus(Qt::TabFocusReason);
    auto *follower = scene.scroller->findChild<VudavFocusFollower *>();
    ASSERT_TRUE(follower);
    EXPECT_TRUE(follower->reveal(farBelow));
    EXPECT_TRUE(scene.inSight(farBelow));
    EXPECT_TRUE(first->hasActiveFocus());

    // Something outside the view is not the view's to show.
    const bool revealed = follower->reveal(scene.root.get());
    EXPECT_FALSE(revealed);
}

// Content growing above the focus pushes it down: a focus that was in sight
// is kept in sight, and one the person scrolled away from is left alone.
TEST_F(VudavScrollView, AFocusPushedDownByGrowthAboveIsKeptInSightUnlessScrolledAway)
{
    QQuickItem *low = scene.named(QStringLiteral("button11"));
    ASSERT_TRUE(low);
    // The column is laid out at the next polish, and the view looks once it has been.
    const auto growTo = [&](qreal growth) {
        const qreal before = scene.flickable->property("contentHeight").toReal();
        scene.root->setProperty("growth", growth);
        const bool laidOut = QTest::qWaitFor([&] { return scene.flickable->property("contentHeight").toReal() != before; });
        QCoreApplication::processEvents();
        return laidOut;
    };
    low->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(scene.inSight(low));

    ASSERT_TRUE(growTo(120));
    EXPECT_TRUE(scene.inSight(low)) << "the view follows the button down";
    const qreal followed = scene.position();

    // Scrolled back up, away from the button: more growth leaves the view where the person put it.
    scene.flickable->setProperty("contentY", 0);
    ASSERT_FALSE(scene.inSight(low));
    ASSERT_TRUE(growTo(200));
    EXPECT_EQ(scene.position(), 0);

    // In sight again, and the growth taken back: the button rises, and the view with it.
    scene.flickable->setProperty("contentY", followed + 80);
    ASSERT_TRUE(scene.inSight(low));
    ASSERT_TRUE(growTo(0));
    EXPECT_TRUE(scene.inSight(low));
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// The view looks at the focus once its layout has settled, a turn of the
// event loop after the content grew. A scroll in that turn is the person's
// say: the view stays where they put it.
TEST_F(VudavScrollView, AScrollLandingBeforeTheViewLooksIsKept)
{
    QQuickItem *low = scene.named(QStringLiteral("button11"));
    QQuickItem *column = low ? low->parentItem() : nullptr;
    ASSERT_TRUE(column);
    low->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(scene.inSight(low));

    // Laid out at once, so the look is still to come when the scroll lands.
    const qreal before = scene.flickable->property("contentHeight").toReal();
    scene.root->setProperty("growth", 120);
    column->ensurePolished();
    ASSERT_GT(scene.flickable->property("contentHeight").toReal(), before);
    scene.flickable->setProperty("contentY", 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.position(), 0);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}
