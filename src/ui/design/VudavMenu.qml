import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A pop-up menu in the theme's colours: a card with a hairline edge, as wide
// as its widest item, so a long title never runs into its shortcut. Items
// are VudavMenuItem and VudavMenuSeparator; a nested VudavMenu is a submenu.
//
//   VudavMenu {
//       VudavMenuItem { text: "Rename…"; onTriggered: … }
//       VudavMenuSeparator {}
//       VudavMenuItem { text: "Delete…"; destructive: true; onTriggered: … }
//   }
T.Menu {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    padding: 4
    margins: 0
    overlap: 1
    font: VudavTheme.bodyFont

    // A submenu's title in this menu, named after the submenu so that it
    // can be found like any other item.
    delegate: VudavMenuItem {
        objectName: subMenu && subMenu.objectName !== "" ? subMenu.objectName + "Title" : ""
    }

    contentItem: ListView {
        implicitWidth: {
            let widest = 192
            for (let i = 0; i < root.count; ++i) {
                const item = root.itemAt(i)
                if (item)
                    widest = Math.max(widest, item.implicitWidth)
            }
            return widest
        }
        implicitHeight: contentHeight
        model: root.contentModel
        interactive: Window.window ? contentHeight + root.topPadding + root.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: root.currentIndex
        boundsBehavior: Flickable.StopAtBounds
        // The menu's own keys reach it through this list: the list moves
        // nothing itself.
        keyNavigationEnabled: false
        // Opened with nothing chosen, Down chooses the first item (the
        // template's own rule) and Up the last, as a desktop menu does.
        Keys.onUpPressed: (event) => { event.accepted = root.currentIndex < 0 && root.chooseLast() }
    }

    // Opened with nothing chosen, the keyboard is on the menu itself, which
    // lets no item see Up; the list takes it and hands on what it leaves.
    onOpened: if (root.currentIndex < 0) root.contentItem.forceActiveFocus(Qt.PopupFocusReason)

    function chooseLast(): bool {
        for (let i = root.count - 1; i >= 0; --i) {
            const item = root.itemAt(i)
            // Separators have no highlight to take.
            if (item !== null && item.highlighted !== undefined && item.enabled && item.visible) {
                root.currentIndex = i
                return true
            }
        }
        return false
    }

    background: Rectangle {
        objectName: "vudavMenuBackground"
        implicitWidth: 200
        implicitHeight: 20
        radius: 6
        color: VudavTheme.opaqueCard
        border.color: VudavTheme.hairline
    }
}
