// The column that makes only the rows near the view: which rows it makes,
// where it stands the others, that scrolling back through rows of many
// heights moves what shows by the scroll alone, and that rows inserted and
// removed keep each made row at its own row's place.

#include "support/QuickWindowSteps.h"
#include "ui/design/VudavRowsInView.h"

#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

using corvel::VudavRowsInView;

namespace {

// A row's height in the scene below: 20 for all, or 14 to 87 by its key.
int rowHeight(int key, bool varied)
{
    return varied ? 14 + (key * 37) % 74 : 20;
}

QVariantList rowsOf(const QList<int> &keys, bool varied)
{
    QVariantList rows;
    for (int key : keys)
        rows.append(QVariantMap{ { QStringLiteral("key"), key }, { QStringLiteral("tall"), rowHeight(key, varied) } });
    return rows;
}

QList<int> keysFrom(int first, int count)
{
    QList<int> keys;
    for (int k = 0; k < count; ++k)
        keys.append(first + k);
    return keys;
}

// Rows of a height each, below a header 50 tall, in a flickable 400 tall;
// a row with `inner` rows holds a column of its own instead.
constexpr char rowsScene[] = R"(
import QtQuick
import Corvel.Ui
Flickable {
    width: 300; height: 400
    contentHeight: column.height
    clip: true
    property alias rows: rows
    property alias keyed: keyed
    Column {
        id: column
        width: 300
        Rectangle { objectName: "above"; width: 300; height: 50 }
        VudavRowsInView {
            id: rows
            width: 300
            spacing: 2
            model: VudavKeyedRows { id: keyed; keyField: "key" }
            Repeater {
                model: rows.shown
                delegate: Item {
                    id: row
                    required property var modelData
                    objectName: "row" + modelData.key
                    width: 300
                    height: modelData.inner ? inner.height : modelData.tall
                    VudavRowsInView {
                        id: inner
                        width: 300
                        spacing: 2
                        model: VudavKeyedRows { keyField: "key"; rows: row.modelData.inner ? row.modelData.inner : [] }
                        Repeater {
                            model: inner.shown
                            delegate: Rectangle {
                                required property var modelData
                                objectName: "inner" + modelData.key
                                width: 300
                                height: modelData.tall
                            }
                        }
                    }
                }
            }
        }
    }
}
)";

struct RowsScene : corvel::test::QmlWindowScene
{
    RowsScene()
        : QmlWindowScene(rowsScene, QStringLiteral("file:///rows/Scene.qml"), {}, QSize(300, 400)), flickable(root.get())
    {
        if (!flickable)
            return;
        rows = qobject_cast<VudavRowsInView *>(flickable->property("rows").value<QObject *>());
        keyed = flickable->property("keyed").value<QObject *>();
    }

    void setKeys(const QList<int> &keys, bool varied = false)
    {
        this->keys = keys;
        keyed->setProperty("rows", rowsOf(keys, varied));
    }

    // Layout happens before a frame is drawn; the second frame is one begun
    // after the change, on a busy machine too.
    bool frame()
    {
        for (int k = 0; k < 2; ++k) {
            QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
            window.update();
            if (!swapped.wait(2000))
                return false;
        }
        return true;
    }

    QList<QQuickItem *> made() const
    {
        QList<QQuickItem *> items;
        for (QQuickItem *child : rows->childItems())
            if (child->objectName().startsWith(QLatin1String("row")))
                items.append(child);
        return items;
    }
    QQuickItem *madeRow(int key) const
    {
        for (QQuickItem *item : made())
            if (item->objectName() == QStringLiteral("row%1").arg(key))
                return item;
        return nullptr;
    }

    // The first of `items` that shows between scene heights `top` and `bottom`.
    QQuickItem *shownBetween(const QList<QQuickItem *> &items, qreal top, qreal bottom) const
    {
        for (QQuickItem *item : items)
            if (item->isVisible() && sceneY(item) >= top && sceneY(item) < bottom)
                return item;
        return nullptr;
    }

    // Scrolls back to the top 61 points at a time. Each step follows one of
    // `shown()` between `top` and `bottom`, found again after it by name
    // through `named`: it moves by the scroll alone.
    void scrollBackEvenly(const std::function<QList<QQuickItem *>()> &shown,
                          const std::function<QQuickItem *(const QString &)> &named, qreal top, qreal bottom)
    {
        int steps = 0;
        while (contentY() > 0 && steps < 5000) {
            ++steps;
            QQuickItem *watched = shownBetween(shown(), top, bottom);
            ASSERT_NE(watched, nullptr) << "step " << steps;
            const QString name = watched->objectName();
            const qreal before = sceneY(watched);
            scrollTo(std::max<qreal>(0, contentY() - 61));
            ASSERT_TRUE(frame());
            QQuickItem *after = named(name);
            ASSERT_NE(after, nullptr) << name.toStdString();
            if (contentY() > 0) {
                ASSERT_DOUBLE_EQ(sceneY(after) - before, 61) << name.toStdString() << " at step " << steps;
            }
        }
        EXPECT_LT(steps, 5000);
    }

    void scrollTo(qreal y) { flickable->setProperty("contentY", y); }
    qreal contentY() const { return flickable->property("contentY").toReal(); }
    qreal sceneY(QQuickItem *item) const { return item->mapToScene(QPointF()).y(); }

    QQuickItem *flickable;
    VudavRowsInView *rows = nullptr;
    QObject *keyed = nullptr;
    QList<int> keys;
};

class VudavRowsInViewTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(scene.rows) << scene.warnings.join(u'\n').toStdString(); }

    // Each made row stands where the rows before it put it, with the key of
    // the model's row at its place, its rows in order and none twice.
    void expectMadeRowsInPlace(bool varied)
    {
        const QList<QQuickItem *> made = scene.made();
        ASSERT_FALSE(made.isEmpty());
        ASSERT_EQ(made.size(), scene.rows->lastShown() - scene.rows->firstShown());
        for (int k = 0; k < made.size(); ++k) {
            const int row = scene.rows->firstShown() + k;
            EXPECT_EQ(made[k]->objectName(), QStringLiteral("row%1").arg(scene.keys[row])) << "row " << row;
            if (k > 0) {
                EXPECT_DOUBLE_EQ(made[k]->y(), made[k - 1]->y() + made[k - 1]->height() + 2) << "row " << row;
            }
            EXPECT_DOUBLE_EQ(made[k]->height(), rowHeight(scene.keys[row], varied));
        }
    }

    RowsScene scene;
};

TEST_F(VudavRowsInViewTest, FewRowsAreMadeAtOnceAsAColumnMakesThem)
{
    scene.setKeys(keysFrom(0, VudavRowsInView::eagerRows));
    // Before any frame: a Column's Repeater makes its rows when told.
    EXPECT_EQ(scene.made().size(), VudavRowsInView::eagerRows);
    ASSERT_TRUE(scene.frame());
    expectMadeRowsInPlace(false);
    EXPECT_DOUBLE_EQ(scene.rows->height(), VudavRowsInView::eagerRows * 22 - 2);
}

TEST_F(VudavRowsInViewTest, ManyRowsMakeThoseNearTheViewAndStandInForTheRest)
{
    scene.setKeys(keysFrom(0, 2000));
    ASSERT_TRUE(scene.frame());
    // The view shows 400 of 44,000 points; a view's height either side is made.
    EXPECT_LE(scene.made().size(), 60);
    EXPECT_NE(scene.madeRow(0), nullptr);
    EXPECT_EQ(scene.madeRow(100), nullptr);
    EXPECT_DOUBLE_EQ(scene.rows->height(), 2000 * 22 - 2);
    expectMadeRowsInPlace(false);

    scene.scrollTo(50 + 2000 * 22 - 2 - 400);
    ASSERT_TRUE(scene.frame());
    EXPECT_LE(scene.made().size(), 60);
    EXPECT_EQ(scene.madeRow(0), nullptr);
    QQuickItem *last = scene.madeRow(1999);
    ASSERT_NE(last, nullptr);
    EXPECT_DOUBLE_EQ(last->y(), 1999 * 22);
    EXPECT_DOUBLE_EQ(scene.sceneY(last) + last->height(), 400);
    expectMadeRowsInPlace(false);

    // Far below the view: nothing made, the height stays.
    scene.scrollTo(0);
    QQuickItem *above = scene.flickable->findChild<QQuickItem *>(QStringLiteral("above"));
    ASSERT_NE(above, nullptr);
    above->setHeight(60000);
    ASSERT_TRUE(scene.frame());
    EXPECT_TRUE(scene.made().isEmpty());
    EXPECT_DOUBLE_EQ(scene.rows->height(), 2000 * 22 - 2);
}

TEST_F(VudavRowsInViewTest, ScrollingBackThroughRowsOfManyHeightsMovesWhatShowsByTheScrollAlone)
{
    scene.setKeys(keysFrom(0, 1500), true);
    ASSERT_TRUE(scene.frame());
    // To the end, and again while the rows made there change its place.
    for (int k = 0; k < 5 && !(scene.madeRow(1499) && scene.flickable->property("atYEnd").toBool()); ++k) {
        scene.scrollTo(scene.flickable->property("contentHeight").toReal() - 400);
        ASSERT_TRUE(scene.frame());
    }
    ASSERT_NE(scene.madeRow(1499), nullptr);
    // A row in the middle of the view, followed through each step.
    ASSERT_NO_FATAL_FAILURE(scene.scrollBackEvenly([&] { return scene.made(); },
                                                   [&](const QString &name) { return scene.madeRow(name.mid(3).toInt()); },
                                                   150, 250));
    // At the top, the first row follows what stands above the column.
    QQuickItem *first = scene.madeRow(0);
    ASSERT_NE(first, nullptr);
    EXPECT_DOUBLE_EQ(scene.sceneY(first), 50);
    expectMadeRowsInPlace(true);
    qreal total = 0;
    for (int key = 0; key < 1500; ++key)
        total += rowHeight(key, true) + 2;
    EXPECT_DOUBLE_EQ(scene.rows->height(), total - 2);
}

// A flick back through rows of many heights: a flickable moved under its
// flick stops it, so the rows take up what those made above the view change
// until the flick ends. What shows moves with the flick alone, and the
// flick goes as far as over rows that change nothing.
TEST(VudavRowsInViewFlick, AFlickBackThroughRowsOfManyHeightsGoesItsWholeWayAndMovesWhatShowsWithIt)
{
    const auto flickBack = [](bool varied, qreal *travelled) {
        RowsScene scene;
        ASSERT_TRUE(scene.rows) << scene.warnings.join(u'\n').toStdString();
        scene.setKeys(keysFrom(0, 3000), varied);
        ASSERT_TRUE(scene.frame());
        scene.scrollTo(scene.flickable->property("contentHeight").toReal() - 400);
        ASSERT_TRUE(scene.frame());
        QMetaObject::invokeMethod(scene.flickable, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, 2500));
        *travelled = 0;
        int frames = 0;
        while (scene.flickable->property("moving").toBool() && frames < 2000) {
            ++frames;
            QQuickItem *watched = scene.shownBetween(scene.made(), 150, 250);
            ASSERT_NE(watched, nullptr) << "frame " << frames;
            const QString name = watched->objectName();
            const qreal before = scene.sceneY(watched);
            const qreal at = scene.contentY();
            ASSERT_TRUE(scene.frame());
            QQuickItem *after = scene.madeRow(name.mid(3).toInt());
            ASSERT_NE(after, nullptr) << name.toStdString();
            if (scene.flickable->property("moving").toBool()) {
                ASSERT_DOUBLE_EQ(scene.sceneY(after) - before, at - scene.contentY())
                        << name.toStdString() << " at frame " << frames;
                *travelled += at - scene.contentY();
            }
        }
        EXPECT_GT(frames, 3);
        // At rest, the rows come back to their places with the view, and
        // what shows stays.
        QQuickItem *watched = scene.made().value(scene.made().size() / 2);
        ASSERT_NE(watched, nullptr);
        const qreal rested = scene.sceneY(watched);
        ASSERT_TRUE(scene.frame());
        EXPECT_DOUBLE_EQ(scene.sceneY(watched), rested);
        scene.scrollTo(0);
        ASSERT_TRUE(scene.frame());
        QQuickItem *first = scene.madeRow(0);
        ASSERT_NE(first, nullptr);
        EXPECT_DOUBLE_EQ(scene.sceneY(first), 50);
        const QList<QQuickItem *> made = scene.made();
        for (int k = 1; k < made.size(); ++k)
            EXPECT_DOUBLE_EQ(made[k]->y(), made[k - 1]->y() + made[k - 1]->height() + 2);
    };
    qreal plain = 0;
    qreal varied = 0;
    ASSERT_NO_FATAL_FAILURE(flickBack(false, &plain));
    ASSERT_NO_FATAL_FAILURE(flickBack(true, &varied));
    EXPECT_GT(plain, 400);
    EXPECT_NEAR(varied, plain, 30);
}

// A reply of many blocks, one a list of many items: each column makes what
// is near the view, and only one of them keeps what shows in place.
TEST(VudavRowsInViewNested, ScrollingBackThroughAColumnWithinAColumnMovesWhatShowsByTheScrollAlone)
{
    RowsScene scene;
    ASSERT_TRUE(scene.rows) << scene.warnings.join(u'\n').toStdString();
    QVariantList rows = rowsOf(keysFrom(0, 150), true);
    QVariantMap holder = rows[75].toMap();
    holder[QStringLiteral("inner")] = rowsOf(keysFrom(10000, 600), true);
    rows[75] = holder;
    scene.keyed->setProperty("rows", rows);
    ASSERT_TRUE(scene.frame());

    // The rows shown, outer and inner, but not the row that holds a column.
    const auto leaves = [&] {
        QList<QQuickItem *> found;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                const QString name = child->objectName();
                if ((name.startsWith(QLatin1String("row")) && name != QLatin1String("row75"))
                    || name.startsWith(QLatin1String("inner")))
                    found.append(child);
                walk(child);
            }
        };
        walk(scene.flickable);
        return found;
    };
    const auto leaf = [&](const QString &name) -> QQuickItem * {
        for (QQuickItem *item : leaves())
            if (item->objectName() == name)
                return item;
        return nullptr;
    };
    scene.scrollTo(scene.flickable->property("contentHeight").toReal() - 400);
    ASSERT_TRUE(scene.frame());
    ASSERT_NO_FATAL_FAILURE(scene.scrollBackEvenly(leaves, leaf, 130, 270));
    EXPECT_LT(leaves().size(), 80);
}

TEST_F(VudavRowsInViewTest, RowsInsertedAndRemovedKeepEachMadeRowAtItsRowsPlace)
{
    scene.setKeys(keysFrom(1000, 400));
    ASSERT_TRUE(scene.frame());
    scene.scrollTo(50 + 200 * 22);
    ASSERT_TRUE(scene.frame());
    expectMadeRowsInPlace(false);

    QList<int> keys = scene.keys;
    const struct
    {
        const char *name;
        std::function<void(QList<int> &)> change;
    } changes[] = {
        { "ten before the made rows", [](QList<int> &k) { k = keysFrom(0, 10) + k; } },
        { "five among them", [](QList<int> &k) { k = k.mid(0, 205) + keysFrom(2000, 5) + k.mid(205); } },
        { "twenty after them", [](QList<int> &k) { k += keysFrom(3000, 20); } },
        { "one moved from before them to after them", [](QList<int> &k) { k.move(3, 300); } },
        { "one moved among them", [](QList<int> &k) { k.move(210, 190); } },
        { "thirty before them gone", [](QList<int> &k) { k = k.mid(30); } },
        { "those in view gone", [](QList<int> &k) { k = k.mid(0, 150) + k.mid(250); } },
        { "down to a few", [](QList<int> &k) { k = k.mid(0, 40); } },
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        c.change(keys);
        scene.setKeys(keys);
        ASSERT_TRUE(scene.frame());
        expectMadeRowsInPlace(false);
        EXPECT_DOUBLE_EQ(scene.rows->height(), keys.size() * 22 - 2);
    }
}

} // namespace
