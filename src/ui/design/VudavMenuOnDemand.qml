import QtQuick
import Corvel.Ui

// A VudavMenu made the first time it opens, and kept: a view with a menu
// per row, or one a person may never open, starts without it.
//
//   VudavMenuOnDemand {
//       id: rowMenu
//       VudavMenu { objectName: "rowMenu"; VudavMenuItem { … } }
//   }
//   TapHandler { acceptedButtons: Qt.RightButton; onTapped: rowMenu.popup() }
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

    // Whether the menu is on screen: a binding that asks follows it, so a
    // control's help can give way to its open menu.
    function isOpen(): bool {
        return root.made !== null && root.made.visible
    }
}
