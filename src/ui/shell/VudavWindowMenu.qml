pragma ComponentBehavior: Bound

import QtQuick
import Corvel.Ui

// One menu of the menu bar, built from the menu model's description.
VudavMenu {
    id: root

    required property var menuData
    required property QtObject appMenus

    title: root.menuData.title

    // The items are made the first time the menu opens, and kept: a window
    // starts without the menus' many items until a person looks at them.
    property bool itemsMade: false

    onAboutToShow: root.itemsMade = true

    Instantiator {
        active: root.itemsMade
        model: root.menuData.items

        // One delegate type for both kinds: a separator is a disabled, thin item.
        delegate: VudavMenuItem {
            id: item

            required property var modelData

            text: item.modelData.title
            shortcutText: item.modelData.separator ? "" : item.modelData.shortcutText
            destructive: item.modelData.destructive
            enabled: !item.modelData.separator && root.appMenus.revision >= 0
                     && root.appMenus.isEnabled(item.modelData.key)
            height: item.modelData.separator ? 9 : implicitHeight
            // A separator is a line drawn between groups: a reader met it
            // as a menu item with no name.
            Accessible.ignored: item.modelData.separator
            onTriggered: root.appMenus.trigger(item.modelData.key)

            background: Rectangle {
                color: item.highlighted && !item.modelData.separator ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
                radius: 4

                Rectangle {
                    visible: item.modelData.separator
                    anchors.verticalCenter: parent.verticalCenter
                    x: 6
                    width: parent.width - 12
                    height: 1
                    color: VudavTheme.hairline
                }
            }
        }

        onObjectAdded: (index, menuItem) => root.insertItem(index, menuItem)
        onObjectRemoved: (index, menuItem) => root.removeItem(menuItem)
    }
}
