import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A VudavMenu made the first time it opens, and kept: a view with a menu
// per row, or one a person may never open, starts without it.
//
//   VudavMenuOnDemand {
//       id: rowMenu
//       VudavMenu { objectName: "rowMenu"; VudavMenuItem { … } }
//   }
//   TapHandler { acceptedButtons: Qt.RightButton; onTapped: rowMenu.popup() }
//
// A menu its own button opens is declared inside that button and opened
// with toggle(), so a second click on the button closes it again:
//
//   VudavButton { onClicked: addMenu.toggle(); VudavMenuOnDemand { id: addMenu; … } }
VudavOnDemand {
    id: root

    // At the pointer, or at (x, y) of an item.
    function popup(item, x, y) {
        const menu = root.make()
        if (item)
            menu.popup(item, x, y)
        else
            menu.popup()
    }

    function open() {
        root.make().open()
    }

    // Opens the menu, or closes it when it is open. A press anywhere but on
    // the button still closes it; one on the button is left to the button's
    // click: closed by the press, the menu would open again at the release.
    // With an item, it opens at (x, y) of that item, as popup() does.
    function toggle(item, x, y) {
        const menu = root.make()
        if (menu.visible) {
            menu.close()
            return
        }
        menu.closePolicy = T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        if (item)
            menu.popup(item, x, y)
        else
            menu.open()
    }

    // Whether the menu is on screen: a binding that asks follows it, so a
    // control's help can give way to its open menu.
    function isOpen(): bool {
        return root.made !== null && root.made.visible
    }
}
