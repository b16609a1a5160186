import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// One menu's title in a VudavMenuBar.
T.MenuBarItem {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    objectName: "windowMenuBarItem"
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    // Qt makes no accessible node for a menu bar's title on its own: without
    // these a screen reader finds no menus in the bar at all.
    Accessible.role: Accessible.MenuItem
    Accessible.name: root.text

    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: VudavTheme.text
        opacity: root.enabled ? 1 : 0.4
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 5
        color: root.highlighted ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
    }

    // A menu that closes while the pointer rests on its title (Escape, or a
    // key that chose an item) leaves the bar as if its menu were still open:
    // the bar ends that state only when the title is not hovered, so the
    // title stays lit and passing over another title opens its menu. The
    // bar's own answer to a click on the open menu's title ends it, so it is
    // given once the menu has closed, unless that click is what closed it.
    // That answer also hands the keys to the title; they go back to what held
    // them when the menu closed (the closing menu has just given them back),
    // so what is typed next lands where it did before the menu opened.
    property bool clickedSinceOpened: false
    onTriggered: clickedSinceOpened = true

    Connections {
        target: root.menu

        function onOpened() {
            root.clickedSinceOpened = false
        }
        function onClosed() {
            if (root.clickedSinceOpened || !root.highlighted || !root.hovered)
                return
            const keys = root.Window.activeFocusItem
            root.triggered()
            if (root.menuBar)
                root.menuBar.focus = false
            if (keys && !VudavFocus.holds(root.menuBar ? root.menuBar : root, keys))
                keys.forceActiveFocus(Qt.PopupFocusReason)
        }
    }
}
