// A control that is not enabled reads so to the accessibility tree and takes
// no focus and no action from it; an enabled one reads and acts as Qt
// Quick's own accessible had it.

#include "ui/design/VudavControlAccessible.h"

#include "support/QuickWindowSteps.h"

#include <QtGui/QAccessible>

#include <cstring>

using namespace corvel;

namespace {

// Holds Qt's accessibility switched on for exactly its own lifetime. Whatever must be built or
// queried with it on has to be declared after it in the same scope or struct.
struct ReaderRunning
{
    ReaderRunning() { QAccessible::setActive(true); }
    ~ReaderRunning() { QAccessible::setActive(false); }
};

// Every design system control a person presses, in pairs: one enabled, one
// not; each counts what reached its handlers.
const char *const kScene = R"(
import QtQuick
import Corvel.Ui
Column {
    objectName: "form"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Form"
    width: 360
    property bool on: true
    property int sendCount: 0
    property int switchCount: 0
    property int boxCount: 0
    property int choiceCount: 0
    property int segmentCount: 0
    property int linkCount: 0
    property int iconCount: 0
    property int pickCount: 0
    VudavButton { objectName: "sendOn"; kind: "primary"; text: "Send"; onClicked: sendCount++ }
    VudavButton { objectName: "sendOff"; kind: "primary"; text: "Send"; enabled: false; onClicked: sendCount++ }
    VudavButton { objectName: "pinOn"; text: "Pin"; checkable: true }
    VudavButton { objectName: "pinOff"; text: "Pin"; checkable: true; enabled: false }
    VudavToggle { objectName: "switchOn"; width: 300; title: "Create checkpoints"; onToggled: switchCount++ }
    VudavToggle { objectName: "switchOff"; width: 300; title: "Create checkpoints"; enabled: false; onToggled: switchCount++ }
    VudavCheckBox { objectName: "boxOn"; text: "Keep"; onToggled: boxCount++ }
    VudavCheckBox { objectName: "boxOff"; text: "Keep"; enabled: false; onToggled: boxCount++ }
    VudavRadioButton { objectName: "choiceOn"; text: "Plan"; onToggled: choiceCount++ }
    VudavRadioButton { objectName: "choiceOff"; text: "Plan"; enabled: false; onToggled: choiceCount++ }
    VudavAbstractButton {
        objectName: "iconOn"; Accessible.name: "Delete task"; padding: 4
        contentItem: Rectangle { implicitWidth: 12; implicitHeight: 12 }
        onClicked: iconCount++
    }
    VudavAbstractButton {
        objectName: "iconOff"; Accessible.name: "Delete task"; padding: 4; enabled: false
        contentItem: Rectangle { implicitWidth: 12; implicitHeight: 12 }
        onClicked: iconCount++
    }
    VudavLink { objectName: "linkOn"; text: "Release notes"; onActivated: linkCount++ }
    VudavLink { objectName: "linkOff"; text: "Release notes"; enabled: false; onActivated: linkCount++ }
    VudavItemDelegate { objectName: "rowOn"; text: "beta"; Accessible.name: "beta" }
    VudavItemDelegate { objectName: "rowOff"; text: "beta"; Accessible.name: "beta"; enabled: false }
    VudavComboBox { objectName: "pickOn"; Accessible.name: "Model"; model: ["fast", "deep"]; onActivated: pickCount++ }
    VudavComboBox { objectName: "pickOff"; Accessible.name: "Model"; model: ["fast", "deep"]; enabled: false; onActivated: pickCount++ }
    VudavSegmentedControl {
        objectName: "modesOn"; Accessible.name: "View"; current: "tree"
        segments: [ { value: "tree", title: "Tree", objectName: "treeOn" }, { value: "list", title: "List", objectName: "listOn" } ]
        onActivated: segmentCount++
    }
    VudavSegmentedControl {
        objectName: "modesOff"; Accessible.name: "View"; current: "tree"; enabled: false
        segments: [ { value: "tree", title: "Tree", objectName: "treeOff" }, { value: "list", title: "List", objectName: "listOff" } ]
        onActivated: segmentCount++
    }
}
)";

// Object names of the items whose readings the first test compares, enabled and disabled ones side
// by side. Segments are listed by their own names, "listOn" and "listOff", rather than by the
// segmented control around them, since it is the segment that gets pressed. A name that matches no
// item in the scene stops the test.
const char *const kPressed[] = { "sendOn", "sendOff", "pinOn", "pinOff", "switchOn", "switchOff", "boxOn", "boxOff", "choiceOn", "choiceOff",
                                 "iconOn", "iconOff", "linkOn", "linkOff", "rowOn", "rowOff", "pickOn", "pickOff", "listOn", "listOff" };

// Turns the state's bit fields into one integer, so that an expected state can be built with
// masks, two states compared in one step and the whole printed as hex. Which bit stands for which
// flag is left to the compiler: masks are made by setting a flag and passing the state through
// here, not written as constants.
quint64 bitsOf(QAccessible::State state)
{
    // The copy below takes eight bytes from the state. Were the struct to change size, it would
    // read past the end or drop flags, so that stops the build instead.
    static_assert(sizeof(QAccessible::State) == sizeof(quint64));
    quint64 bits = 0;
    std::memcpy(&bits, &state, sizeof bits);
    return bits;
}

// What a reader learns of a control.
struct Reading
{
    // The role stays NoRole when an item has no accessible interface, which is how the first test
    // tells a real reading from an empty one.
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QString value;
    bool readsText = false;
    bool readsValue = false;
    quint64 state = 0;
    QStringList actions;
    int children = 0;
    QRect rect;
    QString parentName;
    // True when the parent, asked for this child's index, finds it. A link upwards alone isn't
    // enough, because a reader walking down from the parent would miss the control.
    bool parentKnowsIt = false;

    // Compares field by field, so a field added to the struct takes part in the comparison at
    // once; add it to the printing below too, or a mismatch in it won't show in the failure text.
    bool operator==(const Reading &) const = default;
};

// GoogleTest finds this operator by the argument's type and prints both readings with it when a
// comparison fails.
std::ostream &operator<<(std::ostream &out, const Reading &r)
{
    return out << "role " << int(r.role) << ", name " << r.name.toStdString() << ", description "
               << r.description.toStdString() << ", value " << r.value.toStdString() << (r.readsText ? ", text" : "")
               << (r.readsValue ? ", value interface" : "") << ", state " << std::hex << r.state << std::dec << ", actions "
               << r.actions.join(u',').toStdString() << ", children " << r.children << ", rect " << r.rect.x() << ','
               << r.rect.y() << ' ' << r.rect.width() << 'x' << r.rect.height() << ", parent "
               << r.parentName.toStdString() << (r.parentKnowsIt ? "" : " (not knowing it)");
}

// Asks the item's interface everything at one moment and keeps values, not pointers, so a reading
// taken before the install can be held against one taken after it. An item without an interface
// gives the default reading.
Reading readingOf(QQuickItem *item)
{
    Reading r;
    // The interface belongs to Qt's accessibility cache, so it isn't deleted here or in the tests.
    QAccessibleInterface *control = QAccessible::queryAccessibleInterface(item);
    if (!control)
        return r;
    r.role = control->role();
    r.name = control->text(QAccessible::Name);
    r.description = control->text(QAccessible::Description);
    r.value = control->text(QAccessible::Value);
    r.readsText = control->textInterface() != nullptr;
    r.readsValue = control->valueInterface() != nullptr;
    r.state = bitsOf(control->state());
    if (QAccessibleActionInterface *actions = control->actionInterface())
        r.actions = actions->actionNames();
    r.children = control->childCount();
    r.rect = control->rect();
    if (QAccessibleInterface *up = control->parent()) {
        r.parentName = up->text(QAccessible::Name);
        r.parentKnowsIt = up->indexOfChild(control) >= 0;
    }
    return r;
}

struct ControlScene
{
    // Found in the visual tree: a Repeater's rows have no QObject parent.
    QQuickItem *item(const char *name) const { return below(scene.root.get(), QString::fromLatin1(name)); }
    // Searches depth first and returns the first match, the starting item included, or null when
    // nothing has the name. It is static so that the menu test can search from a window's content
    // item without a ControlScene.
    static QQuickItem *below(QQuickItem *from, const QString &name)
    {
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *found = below(child, name))
                return found;
        return nullptr;
    }
    // Reads a counter on the scene's root by name. A misspelt name would read as 0 rather than
    // fail.
    int count(const char *property) const { return scene.root->property(property).toInt(); }

    // Declared before the scene, so accessibility is on before the first item is created and goes
    // off only after the last is destroyed.
    ReaderRunning active;
    test::QmlWindowScene scene{ kScene, QStringLiteral("file:///control-accessible/Scene.qml"), {}, QSize(360, 600) };
};

} // namespace

TEST(VudavControlAccessible, AnEnabledControlReadsAsQtQuickReadsItAndOneThatIsNotReadsDisabled)
{
    ControlScene s;
    ASSERT_TRUE(s.scene.root) << s.scene.warnings.join(u'\n').toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.scene.window));
    QCoreApplication::processEvents();

    // Readings taken before the install are the baseline. Taken after it, they would compare the
    // installed interfaces with themselves.
    std::map<std::string, Reading> before;
    for (const char *name : kPressed) {
        QQuickItem *item = s.item(name);
        ASSERT_TRUE(item) << name;
        before[name] = readingOf(item);
        // Without this, two default readings would match below and the comparison would pass with
        // nothing read.
        EXPECT_NE(before[name].role, QAccessible::NoRole) << name;
    }

    VudavControlAccessible::install(&s.scene.window);

    for (const char *name : kPressed) {
        QQuickItem *item = s.item(name);
        Reading expected = before[name];
        // Qt Quick lists an action QML answers a second time when it is one
        // of the control's own; ours lists each once.
        expected.actions.removeDuplicates();
        // isEnabled() counts the ancestors too: "listOff" sets nothing itself and is disabled
        // through "modesOff" around it.
        if (!item->isEnabled()) {
            QAccessible::State state;
            state.disabled = true;
            const quint64 disabled = bitsOf(state);
            // Starts again from an empty state. If the disabled flag were still set, the focusable
            // mask would hold both bits, and masking it out below would clear the very bit just
            // added.
            state = QAccessible::State();
            state.focusable = true;
            const quint64 focusable = bitsOf(state);
            // Only two bits may differ from the baseline: disabled is set, whether or not it was
            // already, and focusable is cleared. Every other flag must come through unchanged.
            expected.state = (expected.state | disabled) & ~focusable;
            expected.actions.removeAll(QAccessibleActionInterface::setFocusAction());
        }
        EXPECT_EQ(readingOf(item), expected) << name;
        QAccessibleInterface *control = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(control) << name;
        EXPECT_EQ(control->state().disabled, !item->isEnabled()) << name;
        if (!item->isEnabled()) {
            EXPECT_FALSE(control->state().focusable) << name;
        }
    }
}

TEST(VudavControlAccessible, AReadersPressGoesAsAClickOnlyWhileTheControlIsEnabled)
{
    ControlScene s;
    ASSERT_TRUE(s.scene.root) << s.scene.warnings.join(u'\n').toStdString();
    VudavControlAccessible::install(&s.scene.window);

    // One action tried on a pair of controls. Both count into the same root property, so a press
    // that gets through the disabled one shows in the same number as the enabled one's.
    struct Case
    {
        const char *on;
        const char *off;
        const char *counted;
        QString action;
    };
    const Case cases[] = {
        { "sendOn", "sendOff", "sendCount", QAccessibleActionInterface::pressAction() },
        { "iconOn", "iconOff", "iconCount", QAccessibleActionInterface::pressAction() },
        { "switchOn", "switchOff", "switchCount", QAccessibleActionInterface::pressAction() },
        { "switchOn", "switchOff", "switchCount", QAccessibleActionInterface::toggleAction() },
        { "boxOn", "boxOff", "boxCount", QAccessibleActionInterface::toggleAction() },
        { "choiceOn", "choiceOff", "choiceCount", QAccessibleActionInterface::pressAction() },
        { "linkOn", "linkOff", "linkCount", QAccessibleActionInterface::pressAction() },
        { "listOn", "listOff", "segmentCount", QAccessibleActionInterface::pressAction() },
    };
    for (const Case &c : cases) {
        const std::string label = std::string(c.on) + " " + c.action.toStdString();
        QAccessibleInterface *off = QAccessible::queryAccessibleInterface(s.item(c.off));
        ASSERT_TRUE(off && off->actionInterface()) << label;
        // An item without a "checked" property reads false here and again below, so the check
        // holds for it without a special case.
        const bool wasChecked = s.item(c.off)->property("checked").toBool();
        // Read afresh for each row because rows share counters: the press on "switchOn" takes
        // switchCount from 0 to 1, and the toggle in the next row starts at 1 and must end at 2.
        const int before = s.count(c.counted);
        off->actionInterface()->doAction(c.action);
        off->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
        EXPECT_EQ(s.count(c.counted), before) << label;
        EXPECT_EQ(s.item(c.off)->property("checked").toBool(), wasChecked) << label;
        EXPECT_FALSE(s.item(c.off)->hasActiveFocus()) << label;

        QAccessibleInterface *on = QAccessible::queryAccessibleInterface(s.item(c.on));
        ASSERT_TRUE(on && on->actionInterface()) << label;
        on->actionInterface()->doAction(c.action);
        // Exactly one more: an action that reached the handler twice fails as surely as one that
        // was lost.
        EXPECT_EQ(s.count(c.counted), before + 1) << label;
    }

    // Back on, the control takes a press again.
    s.item("sendOff")->setEnabled(true);
    const int sent = s.count("sendCount");
    QAccessible::queryAccessibleInterface(s.item("sendOff"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s.count("sendCount"), sent + 1);
    // Enables the whole control, not the segment, since the segment's disabled state came from
    // there. Its interface was already queried while disabled, so the new state must be seen by
    // later queries.
    s.item("modesOff")->setEnabled(true);
    const int pressed = s.count("segmentCount");
    QAccessibleInterface *tab = QAccessible::queryAccessibleInterface(s.item("listOff"));
    ASSERT_TRUE(tab && tab->actionInterface());
    EXPECT_FALSE(tab->state().disabled);
    tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s.count("segmentCount"), pressed + 1);
}

// A menu made once the window is up, as menus are made when first opened.
TEST(VudavControlAccessible, AReadersPressOnAMenuItemChoosesItOnlyWhileItIsEnabled)
{
    // Must come before the scene, for the same reason as in ControlScene.
    ReaderRunning active;
    test::QmlWindowScene scene{ "import QtQuick\nItem { width: 300; height: 200 }",
                                QStringLiteral("file:///control-accessible/Menu.qml"), {}, QSize(300, 200) };
    ASSERT_TRUE(scene.root) << scene.warnings.join(u'\n').toStdString();
    VudavControlAccessible::install(&scene.window);
    QQmlComponent made(&scene.engine);
    made.setData(R"(
import QtQuick
import Corvel.Ui
VudavMenu {
    id: menu
    property int copies: 0
    VudavMenuItem { objectName: "copyOff"; text: "Copy path"; enabled: false; onTriggered: menu.copies++ }
    VudavMenuItem { objectName: "copyOn"; text: "Copy path"; onTriggered: menu.copies++ }
}
)",
                 QUrl(QStringLiteral("file:///control-accessible/MenuPopup.qml")));
    // The popup gets its parent item at creation, so it has a window to open in. Declared after
    // the scene, the menu is destroyed before the scene's engine.
    std::unique_ptr<QObject> menu(made.createWithInitialProperties({ { QStringLiteral("parent"), QVariant::fromValue(scene.root.get()) } }));
    ASSERT_TRUE(menu) << made.errorString().toStdString();
    QMetaObject::invokeMethod(menu.get(), "open");
    // "opened" turns true only once any enter transition has finished, so the items are in place
    // before they are searched for.
    ASSERT_TRUE(test::spinEventsUntil([&] { return menu->property("opened").toBool(); }, 5000));
    // Searched from the window's content item because an open popup's items sit in the window's
    // overlay, not below the popup's parent item.
    QQuickItem *off = ControlScene::below(scene.window.contentItem(), QStringLiteral("copyOff"));
    QQuickItem *on = ControlScene::below(scene.window.contentItem(), QStringLiteral("copyOn"));
    ASSERT_TRUE(off && on);

    QAccessibleInterface *offItem = QAccessible::queryAccessibleInterface(off);
    ASSERT_TRUE(offItem && offItem->actionInterface());
    EXPECT_EQ(offItem->role(), QAccessible::MenuItem);
    EXPECT_TRUE(offItem->state().disabled);
    offItem->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(menu->property("copies").toInt(), 0);
    // A press on the disabled item must not close the menu either, as choosing an item does.
    EXPECT_TRUE(menu->property("opened").toBool());

    QAccessibleInterface *onItem = QAccessible::queryAccessibleInterface(on);
    ASSERT_TRUE(onItem && onItem->actionInterface());
    EXPECT_FALSE(onItem->state().disabled);
    onItem->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Both items count into "copies", so 1 means the enabled item's press arrived once and the
    // disabled one's not at all.
    EXPECT_EQ(menu->property("copies").toInt(), 1);
    // Closing may run an exit transition, so the menu is given time to become invisible instead of
    // being checked at once.
    EXPECT_TRUE(test::spinEventsUntil([&] { return !menu->property("visible").toBool(); }, 5000));
}
