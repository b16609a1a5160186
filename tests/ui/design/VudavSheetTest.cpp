// The sheet a view-model's flag opens and closes, in a scene of its own: a
// holder stands in for the view-model, and like one that announces every
// property with one signal, it announces a change again when told of a close.

#include "support/QuickWindowSteps.h"

#include <QtCore/QCoreApplication>

#include <functional>

using corvel::test::QmlWindowScene;
using corvel::test::shownWindowItemNamed;

namespace {

// The name of what holds the window's keys, "" for none.
QString focusedName(QQuickWindow *window)
{
    // An item without an objectName gives the same result as no focused item at all, so whatever a
    // test expects here has to be named in its QML.
    QQuickItem *item = window->activeFocusItem();
    return item ? item->objectName() : QString();
}

// The shown binding reads announced as well as flag. Since announced only rises from 0, its
// comparison never changes the result; it only makes the binding run again on announced++. In
// onDismissed that happens before the flag is cleared, so shown is worked out as true once more in
// the middle of a user's close.
struct SheetScene : QmlWindowScene
{
    explicit SheetScene(bool flagAtStart)
        : QmlWindowScene(R"(
import QtQuick
import QtQuick.Controls
import Corvel.Ui
Item {
    id: root
    width: 400; height: 300
    property bool flag: false
    property int announced: 0
    property bool keepsFlag: false
    property int dismissals: 0
    property alias sheet: sheet
    VudavSheet {
        id: sheet
        modal: true
        closePolicy: Popup.CloseOnEscape
        shown: root.flag && root.announced >= 0
        onDismissed: {
            root.dismissals++
            root.announced++
            if (!root.keepsFlag)
                root.flag = false
        }
        Text { text: "Sheet" }
    }
}
)",
                         QStringLiteral("file:///sheets/Scene.qml"), { { QStringLiteral("flag"), flagAtStart } })
    {
        // A scene that failed to load leaves sheet null, and the accessors below use root and
        // sheet unchecked. A test therefore has to assert root before it calls any of them.
        if (!root)
            return;
        sheet = root->property("sheet").value<QObject *>();
        // One pass over the queued events, so that a test starts after whatever loading posted. It
        // does not wait for a transition to end; settle() does that.
        QCoreApplication::processEvents();
    }

    // Opened is true only once the enter transition is over, while visible stays true until the
    // exit transition ends. Tests therefore wait for opened() after an opening and for !visible()
    // after a close.
    bool opened() const { return sheet->property("opened").toBool(); }
    bool visible() const { return sheet->property("visible").toBool(); }
    int dismissals() const { return root->property("dismissals").toInt(); }
    // Writes the model's side only. The sheet follows through its shown binding, so a close made
    // this way differs from userCloses(), which acts on the sheet and leaves the flag to
    // onDismissed.
    void setFlag(bool on) { root->setProperty("flag", on); }
    // What Escape or a press outside does.
    void userCloses() { QMetaObject::invokeMethod(sheet, "close"); }
    // Returns as soon as the condition holds, and false if it still does not after three seconds.
    // It fails nothing by itself, so the result has to go into an ASSERT or EXPECT.
    bool settle(const std::function<bool()> &done)
    {
        return QTest::qWaitFor(done, 3000);
    }

    QObject *sheet = nullptr;
};

} // namespace

TEST(VudavSheet, TheFlagOpensAndClosesItAndAModelCloseIsNotPassedBack)
{
    SheetScene scene(false);
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    // Checks visible, not opened: a sheet wrongly on its way in would already be visible while
    // opened was still false.
    EXPECT_FALSE(scene.visible());

    // The second round starts from a sheet that has already been closed once, so it would fail if
    // the first close had cut the binding between flag and shown.
    for (int round = 0; round < 2; ++round) {
        scene.setFlag(true);
        ASSERT_TRUE(scene.settle([&] { return scene.opened(); }));
        scene.setFlag(false);
        ASSERT_TRUE(scene.settle([&] { return !scene.visible(); }));
    }
    // Read after both closes have ended, so a dismissal sent at any point of either would be
    // counted. Two closes by the flag must still leave 0.
    EXPECT_EQ(scene.dismissals(), 0);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

TEST(VudavSheet, AFlagSetAtTheStartShowsIt)
{
    // Here the flag is handed over with the scene and never changes afterwards, so the sheet has
    // to act on the value it is made with, not on a change.
    SheetScene scene(true);
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    EXPECT_TRUE(scene.settle([&] { return scene.opened(); }));
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

TEST(VudavSheet, AUsersCloseIsPassedOnOnceAndTheModelsAnswerStands)
{
    SheetScene scene(true);
    ASSERT_TRUE(scene.root);
    ASSERT_TRUE(scene.settle([&] { return scene.opened(); }));

    // The model clears its flag: the sheet stays closed, and opens again on the flag.
    scene.userCloses();
    // By now dismissals and announced have gone from 0 to 1, with shown evaluated as true in
    // between, before the flag went false. The sheet must not take that repeated true as a request
    // to open again.
    ASSERT_TRUE(scene.settle([&] { return !scene.visible(); }));
    EXPECT_EQ(scene.dismissals(), 1);
    EXPECT_FALSE(scene.root->property("flag").toBool());
    // This works only if the close left the shown binding whole: the sheet must not have written
    // shown itself, as a plain write would replace the binding.
    scene.setFlag(true);
    ASSERT_TRUE(scene.settle([&] { return scene.opened(); }));

    // The model keeps its flag (a save still running): the sheet stays.
    scene.root->setProperty("keepsFlag", true);
    scene.userCloses();
    // There is no wait here: close() has to pass the dismissal on before it returns. The count
    // goes from 1 to 2, one for each close by the user.
    EXPECT_EQ(scene.dismissals(), 2);
    ASSERT_TRUE(scene.settle([&] { return scene.opened(); }));
    EXPECT_TRUE(scene.root->property("flag").toBool());

    scene.setFlag(false);
    ASSERT_TRUE(scene.settle([&] { return !scene.visible(); }));
    // Still 2: the flag closed the sheet this time. keepsFlag is still set, but it only holds back
    // the write in onDismissed, not one made from outside.
    EXPECT_EQ(scene.dismissals(), 2);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// A sheet made the first time its flag is set: nothing before, then the
// sheet over the item its holder is declared in, or over the overlay when
// the sheet names that as its parent.
TEST(VudavSheet, OneMadeOnDemandComesWithItsFlagOverItsOwnPlace)
{
    // Both holders sit in the same item and follow the same flag; only the second sheet names a
    // parent. Each sheet binds shown to its holder's when, so the change that makes it also opens
    // it.
    QmlWindowScene scene(R"(
import QtQuick
import QtQuick.Controls
import Corvel.Ui
Item {
    id: root
    width: 400; height: 300
    property bool flag: false
    property alias area: area
    property alias placed: placed
    property alias overlaid: overlaid
    Item {
        id: area
        x: 40; y: 30; width: 200; height: 100
        VudavOnDemand {
            id: placed
            when: root.flag
            VudavSheet { shown: placed.when; Text { text: "Here" } }
        }
        VudavOnDemand {
            id: overlaid
            when: root.flag
            VudavSheet { parent: Overlay.overlay; shown: overlaid.when; Text { text: "Over" } }
        }
    }
}
)",
                         QStringLiteral("file:///sheets/OnDemand.qml"));
    QQuickItem *root = scene.root.get();
    ASSERT_TRUE(root) << scene.warnings.join(u'\n').toStdString();
    QObject *placed = root->property("placed").value<QObject *>();
    QObject *overlaid = root->property("overlaid").value<QObject *>();
    // Reads the property afresh at each call, as it is null until the holder has made its sheet.
    // The expectation that both are set later also shows that the null seen first was not just a
    // wrong property name.
    const auto made = [](QObject *holder) { return holder->property("made").value<QObject *>(); };
    QCoreApplication::processEvents();
    EXPECT_FALSE(made(placed));
    EXPECT_FALSE(made(overlaid));

    root->setProperty("flag", true);
    // Making is immediate, so it is checked without a wait; only the opening, which may run a
    // transition, is waited for.
    ASSERT_TRUE(made(placed) && made(overlaid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return made(placed)->property("opened").toBool() && made(overlaid)->property("opened").toBool(); }, 3000));
    // The parent is the item around the holder, not the holder itself, so the sheet is placed
    // relative to the area at 40, 30.
    EXPECT_EQ(made(placed)->property("parent").value<QObject *>(), root->property("area").value<QObject *>());
    QObject *overlay = made(overlaid)->property("parent").value<QObject *>();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->inherits("QQuickOverlay")) << overlay->metaObject()->className();

    // Made once, and kept.
    QObject *first = made(placed);
    root->setProperty("flag", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->property("visible").toBool(); }, 3000));
    root->setProperty("flag", true);
    EXPECT_EQ(made(placed), first);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// A popup named by its file is made from it, with the properties given, the
// first time it is wanted; a Connections on what was made hears it.
TEST(VudavSheet, OneNamedByItsFileIsMadeFromItWithItsPropertiesOnce)
{
    // The holder has no when here: show() calls make() and uses its result at once, so make() must
    // return the finished alert. The Connections target is null until then and follows
    // holder.made. The parentheses around initial make its braces an object literal, not a block
    // of statements.
    QmlWindowScene scene(R"(
import QtQuick
import Corvel.Ui
Item {
    id: root
    width: 400; height: 300
    property bool answer: false
    property int answers: 0
    property alias area: area
    property alias holder: holder
    Item {
        id: area
        x: 40; y: 30; width: 200; height: 100
        VudavOnDemand {
            id: holder
            source: "qrc:/qt/qml/Corvel/Ui/VudavAlert.qml"
            initial: ({ objectName: "madeAlert", destructiveTitle: "Remove" })
        }
    }
    Connections {
        target: holder.made
        function onAnswered(confirmed: bool) { root.answer = confirmed; root.answers += 1 }
    }
    function show() { holder.make().show("Remove the project?", "Its chats stay.") }
}
)",
                         QStringLiteral("file:///sheets/OnDemandFile.qml"));
    QQuickItem *root = scene.root.get();
    ASSERT_TRUE(root) << scene.warnings.join(u'\n').toStdString();
    QObject *holder = root->property("holder").value<QObject *>();
    const auto made = [&] { return holder->property("made").value<QObject *>(); };
    QCoreApplication::processEvents();
    EXPECT_FALSE(made());

    QMetaObject::invokeMethod(root, "show");
    QObject *alert = made();
    ASSERT_TRUE(alert) << scene.warnings.join(u'\n').toStdString();
    EXPECT_EQ(alert->objectName(), QStringLiteral("madeAlert"));
    EXPECT_EQ(alert->property("destructiveTitle").toString(), QStringLiteral("Remove"));
    EXPECT_EQ(alert->property("parent").value<QObject *>(), root->property("area").value<QObject *>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert->property("opened").toBool(); }, 3000));

    // Invoking a signal emits it, so no button needs pressing. The handler runs within the call,
    // and a count of exactly 1 shows that the Connections picked up the new target once.
    QMetaObject::invokeMethod(alert, "answered", Q_ARG(bool, true));
    EXPECT_TRUE(root->property("answer").toBool());
    EXPECT_EQ(root->property("answers").toInt(), 1);
    QMetaObject::invokeMethod(root, "show");
    EXPECT_EQ(made(), alert);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// A part made the first time it is shown sits in its layout as the part
// would, keeps what it holds while hidden, and may come from a file whose
// components are bound (where a Loader's could not be made).
TEST(VudavShownOnDemand, MadeWhenFirstShownSizedByItsLayoutAndKeptWhileHidden)
{
    // The item below serves as a ruler: with no spacing in the column, its y is the height the
    // holder takes, 0 while hidden and 40 once the part is shown.
    QmlWindowScene scene(R"(
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvel.Ui
Item {
    id: root
    width: 400; height: 300
    property bool wanted: false
    property alias holder: holder
    property alias below: below
    ColumnLayout {
        width: 300
        spacing: 0
        VudavShownOnDemand {
            id: holder
            when: root.wanted
            Layout.fillWidth: true
            Rectangle { objectName: "part"; implicitWidth: 50; implicitHeight: 40; property string typed }
        }
        Item { id: below; implicitHeight: 10; Layout.fillWidth: true }
    }
}
)",
                         QStringLiteral("file:///parts/ShownOnDemand.qml"));
    QQuickItem *root = scene.root.get();
    ASSERT_TRUE(root) << scene.warnings.join(u'\n').toStdString();
    QObject *holder = root->property("holder").value<QObject *>();
    auto *below = root->property("below").value<QQuickItem *>();
    const auto part = [&] { return holder->property("item").value<QQuickItem *>(); };
    QCoreApplication::processEvents();
    EXPECT_FALSE(part());
    EXPECT_FALSE(root->findChild<QQuickItem *>(QStringLiteral("part")));
    EXPECT_EQ(below->y(), 0) << "a hidden holder takes no room";

    root->setProperty("wanted", true);
    ASSERT_TRUE(part());
    // The part exists at once, but the layout moves its items later, so the new position has to be
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return below->y() == 40; }, 3000)) << below->y();
    // The part asks for a width of 50 and gets 300, because fillWidth is set on the holder and the
    // holder passes its size on. The height stays the implicit 40.
    EXPECT_EQ(part()->width(), 300) << "the part fills the width its layout gives";
    EXPECT_EQ(part()->height(), 40);

    part()->setProperty("typed", u"half a command"_qs);
    QQuickItem *first = part();
    root->setProperty("wanted", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return below->y() == 0; }, 3000));
    EXPECT_FALSE(first->isVisible());
    root->setProperty("wanted", true);
    EXPECT_EQ(part(), first);
    EXPECT_EQ(first->property("typed").toString(), u"half a command"_qs);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// A form sheet with a multi-line field between a one-line field and the
// sheet's buttons, walked with the keyboard from the field it opens in.
TEST(VudavSheet, AMultiLineFieldTypesTabsAndCtrlTabMovesOnAndBack)
{
    QmlWindowScene scene(R"(
import QtQuick
import QtQuick.Controls
import Corvel.Ui
Item {
    width: 400; height: 300
    property alias sheet: sheet
    VudavSheet {
        id: sheet
        objectName: "form"
        modal: true
        shown: true
        initialFocusItem: name
        Column {
            VudavTextField { id: name; objectName: "name"; width: 200 }
            VudavTextArea { objectName: "notes"; width: 200; height: 60 }
            VudavButton { objectName: "add"; text: "Add" }
        }
    }
}
)",
                         QStringLiteral("file:///sheets/Form.qml"));
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickWindow *window = &scene.window;
    // Activation is only a request, answered later by the platform, so the test waits for it
    // before it looks at the focus or sends keys.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto focused = [window] { return focusedName(window); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == u"name"_qs; }, 3000)) << focused().toStdString();

    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(focused(), u"notes"_qs);
    QTest::keyClick(window, Qt::Key_A);
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(focused(), u"notes"_qs);
    // Tab from the one-line field moved on, but here it is typed: the text is the letter and a
    // tab, and the focus stays.
    EXPECT_EQ(window->activeFocusItem()->property("text").toString(), u"a\t"_qs);

    QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(focused(), u"add"_qs);
    // visualFocus is true only when the focus came with a keyboard reason, so the field has to
    // hand the focus on as a Tab would.
    EXPECT_TRUE(window->activeFocusItem()->property("visualFocus").toBool()) << "reached by the keyboard";
    QTest::keyClick(window, Qt::Key_Backtab);
    ASSERT_EQ(focused(), u"notes"_qs);
    // Backtab is the key Shift+Tab produces. Ctrl has to go with it to leave the multi-line field,
    // while the button before needed only Backtab.
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(focused(), u"name"_qs);
    EXPECT_TRUE(scene.warnings.isEmpty()) << scene.warnings.join(u'\n').toStdString();
}

// A sheet or a confirmation opened again after its button was pressed: the
// keys do not land on that button unseen, so a space bar or Return struck
// while reading does not repeat what it did, least of all a deletion.
TEST(VudavSheet, OneOpenedAgainDoesNotHandItsLastPressedButtonTheKeys)
{
    QmlWindowScene scene(R"(
import QtQuick
import QtQuick.Controls
import Corvel.Ui
Item {
    id: root
    width: 500; height: 400
    property bool asking: false
    property bool sheetShown: false
    property int confirmations: 0
    property int applied: 0
    property bool working: false
    VudavConfirmation {
        objectName: "question"
        title: "Delete this chat?"
        message: "It goes for good."
        confirmTitle: "Delete Chat"
        confirmObjectName: "deleteButton"
        shown: root.asking
        onConfirmed: { root.confirmations++; root.asking = false }
        onCancelled: root.asking = false
    }
    VudavSheet {
        objectName: "sheet"
        modal: true
        closePolicy: Popup.CloseOnEscape
        shown: root.sheetShown
        onDismissed: root.sheetShown = false
        Column {
            Text { text: "Apply the change?" }
            // Disabled while its work runs, as a sheet's busy button is.
            VudavButton { objectName: "applyButton"; text: "Apply"; enabled: !root.working
                          onClicked: { root.applied++; root.working = true; root.sheetShown = false } }
        }
    }
}
)",
                         QStringLiteral("file:///sheets/Again.qml"), {}, QSize(500, 400));
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    QQuickWindow *window = &scene.window;
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const auto focused = [window] { return focusedName(window); };
    // Each case names, in order, the property that opens the popup, the popup's objectName, its
    // button's objectName and the property counting presses, so one loop can drive both.
    const struct
    {
        const char *flag, *popup, *button, *count;
    } cases[] = {
        { "asking", "question", "deleteButton", "confirmations" },
        { "sheetShown", "sheet", "applyButton", "applied" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.popup);
        QObject *popup = scene.root->findChild<QObject *>(QString::fromLatin1(c.popup));
        ASSERT_TRUE(popup);
        const auto count = [&] { return scene.root->property(c.count).toInt(); };
        scene.root->setProperty(c.flag, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 3000));
        QQuickItem *button = shownWindowItemNamed(window, QString::fromLatin1(c.button));
        ASSERT_TRUE(button);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        // The button's own handler cleared the flag, so the popup closes without help, and setting
        // the flag again below is a real change.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 3000));
        ASSERT_EQ(count(), 1);

        scene.root->setProperty(c.flag, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 3000));
        // Apply disabled itself when clicked, and a disabled button ignores keys, so the check
        // below would prove nothing without this. The confirmation never sets working, so for it
        // this changes nothing.
        scene.root->setProperty("working", false);
        QTest::keyClick(window, Qt::Key_Space);
        QTest::keyClick(window, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(count(), 1) << "a key pressed " << c.button << "; the focus was on " << focused().toStdString();
        // Closes the popup before the next case, whose button must not be covered when it is
        // clicked.
        scene.root->setProperty(c.flag, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 3000));
    }
}
