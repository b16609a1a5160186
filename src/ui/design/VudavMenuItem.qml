import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// One item of a VudavMenu: its title, and on the right its shortcut, or an
// arrow when it opens a submenu. A destructive item's title is in the
// danger colour.
T.MenuItem {
    id: root

    property bool destructive: false
    property string shortcutText: ""

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    font: VudavTheme.bodyFont
    // The menu's arrow keys stop at every item that takes focus, shown or
    // not: an item hidden for the moment (a menu's optional rows) would be
    // highlighted unseen, and Return would choose it.
    focusPolicy: root.visible && root.enabled ? Qt.StrongFocus : Qt.NoFocus
    // Read out by its title, whether or not assistive technology was
    // running when the menu was made.
    Accessible.role: Accessible.MenuItem
    Accessible.name: root.text
    // An item that stands for the current choice binds `checked` (a click
    // does not flip it while it is not checkable): Qt Quick hands a reader
    // the item's own checked state again when a reader starts and when the
    // item is made with one running, over what Accessible held.
    Accessible.checked: root.checked

    // Closes the menu before the handler the item is given runs. Qt's menu
    // closes on the same signal, but only after that handler, and a handler
    // whose choice rewrites the menu's rows (a picker's tick, a routine that
    // starts running) has by then removed this item from the menu, and the
    // menu's closing with it.
    onTriggered: {
        if (root.menu && !root.subMenu)
            root.menu.dismiss()
    }

    contentItem: Item {
        readonly property string trailing: root.subMenu ? "\u203A" : root.shortcutText

        implicitWidth: label.implicitWidth + (trailing !== "" ? keys.implicitWidth + 32 : 0)
        implicitHeight: label.implicitHeight

        Text {
            id: label

            anchors.left: parent.left
            anchors.right: keys.left
            anchors.rightMargin: parent.trailing !== "" ? 16 : 0
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            elide: Text.ElideRight
            color: root.destructive ? VudavTheme.dangerText : VudavTheme.text
            opacity: root.enabled ? 1 : 0.4
        }
        Text {
            id: keys

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: parent.trailing
            textFormat: Text.PlainText
            font: root.font
            color: VudavTheme.secondaryText
            opacity: root.enabled ? 1 : 0.4
        }
    }

    background: Rectangle {
        implicitHeight: 24
        radius: 4
        color: root.highlighted && root.enabled ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
    }
}
