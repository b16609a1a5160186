// A menu opened with nothing chosen yet, from the keyboard: Down chooses its
// first item, Up its last, skipping what cannot be chosen, and Return then
// triggers the item chosen. Escape closes it either way.

#include "support/QuickWindowSteps.h"

#include <ostream>

namespace {

// One test body runs once per case, each on a scene of its own. The fixture sets the last item's
// `enabled`, opens the menu and waits until it reports `opened`, so the keys go to an open menu.
// Choosing an item writes its text into the scene's `triggered`, and the test reads the outcome
// there.
struct MenuCase
{
    const char *name;
    Qt::Key key;
    bool lastEnabled;
    const char *triggered;
};

void PrintTo(const MenuCase &c, std::ostream *os)
{
    *os << c.name;
}

class VudavMenuKeys : public testing::TestWithParam<MenuCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&scene.window));
        ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
        // Set before the menu opens, so the last item already has its state when the first key
        // arrives.
        scene.root->setProperty("lastEnabled", GetParam().lastEnabled);
        menu = qvariant_cast<QObject *>(scene.root->property("menu"));
        ASSERT_TRUE(menu);
        QMetaObject::invokeMethod(menu, "open");
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
    }

    // The separators count as entries: the items stand at 0, 2 and 3, the separators at 1 and 4.
    // Up must therefore pass the separator at 4 to reach Delete at 3, and with Delete disabled go
    // on to Rename at 2.
    corvel::test::QmlWindowScene scene{ R"(
import QtQuick
import Corvel.Ui
Item {
    id: scene
    width: 400; height: 300
    property bool lastEnabled: true
    property string triggered: ""
    property alias menu: menu
    VudavMenu {
        id: menu
        VudavMenuItem { text: "Copy transcript"; onTriggered: scene.triggered = text }
        VudavMenuSeparator {}
        VudavMenuItem { text: "Rename\u2026"; onTriggered: scene.triggered = text }
        VudavMenuItem { text: "Delete\u2026"; enabled: scene.lastEnabled; onTriggered: scene.triggered = text }
        VudavMenuSeparator {}
    }
}
)",
                                        QStringLiteral("file:///menu/Scene.qml") };
    // Bound to a member of `scene`, so it has to stay declared after it.
    QQuickWindow &window = scene.window;
    QObject *menu = nullptr;
};

} // namespace

TEST_P(VudavMenuKeys, TheFirstKeyChoosesAnEndAndReturnTriggersIt)
{
    ASSERT_EQ(menu->property("currentIndex").toInt(), -1);
    QTest::keyClick(&window, GetParam().key);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scene.root->property("triggered").toString().isEmpty(); }, 2000));
    // The expected texts hold an ellipsis, which is more than one byte in UTF-8, hence the
    // explicit decoding.
    EXPECT_EQ(scene.root->property("triggered").toString(), QString::fromUtf8(GetParam().triggered));

    // Escape still closes it, chosen or not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }));
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2000));
}

INSTANTIATE_TEST_SUITE_P(Keys, VudavMenuKeys,
                         testing::Values(MenuCase{ "DownFirst", Qt::Key_Down, true, "Copy transcript" },
                                         MenuCase{ "UpLast", Qt::Key_Up, true, "Delete\u2026" },
                                         MenuCase{ "UpLastEnabled", Qt::Key_Up, false, "Rename\u2026" }),
                         [](const testing::TestParamInfo<MenuCase> &info) { return info.param.name; });
