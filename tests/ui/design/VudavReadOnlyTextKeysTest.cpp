// A read-only text holding the focus, as a click leaves it: the window's
// shortcuts still answer, and the text keeps the keys it uses itself.

#include "ui/design/VudavReadOnlyTextKeys.h"

#include "support/QuickWindowSteps.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

using namespace corvel;

namespace {

class VudavReadOnlyTextKeysTest : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(root) << scene.warnings.join(u'\n').toStdString();
        reply = root->findChild<QQuickItem *>(QStringLiteral("reply"));
        ASSERT_TRUE(reply);
        if (GetParam())
            VudavReadOnlyTextKeys::install(&window);
        reply->forceActiveFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(reply->hasActiveFocus());
    }

    test::QmlWindowScene scene{ R"(
import QtQuick
Item {
    id: scene
    width: 300; height: 200
    property int focusComposer: 0
    property int copyCommand: 0
    Shortcut { sequence: "Ctrl+L"; context: Qt.ApplicationShortcut; onActivated: scene.focusComposer++ }
    Shortcut { sequence: StandardKey.Copy; context: Qt.ApplicationShortcut; onActivated: scene.copyCommand++ }
    TextEdit { objectName: "reply"; width: 300; readOnly: true; selectByMouse: true; text: "Here is part 0" }
}
)",
                                QStringLiteral("file:///keys/Scene.qml"), {}, QSize(300, 200) };
    QQuickWindow &window = scene.window;
    std::unique_ptr<QQuickItem> &root = scene.root;
    QQuickItem *reply = nullptr;
};

} // namespace

// Installed or not: without it the text swallows the window's shortcut.
TEST_P(VudavReadOnlyTextKeysTest, TheWindowsShortcutsAnswerAndTheTextKeepsItsCopy)
{
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(root->property("focusComposer").toInt(), GetParam() ? 1 : 0);

    QMetaObject::invokeMethod(reply, "select", Q_ARG(int, 8), Q_ARG(int, 14));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "part 0");
    EXPECT_EQ(root->property("copyCommand").toInt(), 0);
    EXPECT_TRUE(reply->hasActiveFocus());
}

INSTANTIATE_TEST_SUITE_P(Keys, VudavReadOnlyTextKeysTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "installed" : "bare"; });
