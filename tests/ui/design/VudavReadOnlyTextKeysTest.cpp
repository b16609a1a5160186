// A read-only text holding the focus, as a click leaves it: the window's
// shortcuts still answer, and the text keeps the keys it uses itself.

#include "ui/design/VudavReadOnlyTextKeys.h"

#include "ui/design/VudavTextInView.h"

#include "support/QuickWindowSteps.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlockFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtQuick/QQuickTextDocument>

using namespace corvel;

namespace {

// Each test runs twice on the same scene, with the key handling installed on the window and
// without it, and expects a result for both. The bare run shows what the text does by itself, so a
// difference between the runs comes from the installed part. Tests send keys to the window while
// `reply` has the focus, then read the scene's two counters and the clipboard.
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

    // In "Here is part 0" position 8 is the "p" and 14 the end, so the selection is "part 0".
    QMetaObject::invokeMethod(reply, "select", Q_ARG(int, 8), Q_ARG(int, 14));
    // Emptied first, so text left from an earlier copy can't pass for this one.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "part 0");
    // Zero in both runs: the copy came from the text and not from the window's own Copy shortcut.
    EXPECT_EQ(root->property("copyCommand").toInt(), 0);
    EXPECT_TRUE(reply->hasActiveFocus());
}

// A long line is drawn as pieces, each a block of its own; Qt's copy would
// put a line break between two pieces.
TEST_P(VudavReadOnlyTextKeysTest, ALineDrawnInPiecesIsCopiedAsItReads)
{
    QTextDocument *document = reply->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    QTextCursor cursor(document);
    // With the whole document selected, the first insertion replaces the scene's text.
    cursor.select(QTextCursor::Document);
    cursor.insertText(QStringLiteral("{\"a\":1,"));
    QTextBlockFormat continued;
    // The mark goes on the second piece, the block that continues the line before it.
    VudavTextInView::setContinuesLine(continued);
    cursor.insertBlock(continued);
    cursor.insertText(QStringLiteral("\"b\":2}"));
    // A plain format given explicitly; without one the new block would take over the current
    // block's format, and with it the mark.
    cursor.insertBlock(QTextBlockFormat());
    cursor.insertText(QStringLiteral("next line"));
    const struct
    {
        // Positions count the break between blocks as one character. The first piece fills 0 to 6,
        // its break is 7, and the second piece starts at 8, so 3 to 10 takes four characters, the
        // break and two more. The whole text ends at `characterCount() - 1`, as the count includes
        // the final block's end.
        int from, to;
        const char *installed, *bare;
    } cases[] = {
        { 0, document->characterCount() - 1, "{\"a\":1,\"b\":2}\nnext line", "{\"a\":1,\n\"b\":2}\nnext line" },
        { 3, 10, "\":1,\"b", "\":1,\n\"b" },
        { 1, 4, "\"a\"", "\"a\"" },
    };
    for (const auto &c : cases) {
        QMetaObject::invokeMethod(reply, "select", Q_ARG(int, c.from), Q_ARG(int, c.to));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), GetParam() ? c.installed : c.bare)
                << c.from << "-" << c.to;
    }
    EXPECT_EQ(root->property("copyCommand").toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, VudavReadOnlyTextKeysTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "installed" : "bare"; });
