pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

// One menu of the menu bar, built from the menu model's description.
Menu {
    id: root

    required property var menuData
    required property QtObject appMenus

    title: root.menuData.title
    // As wide as its widest item, so a long title never runs into its
    // shortcut; the style alone keeps every menu at its background's width.
    width: {
        let widest = 200
        for (let i = 0; i < root.count; ++i) {
            const item = root.itemAt(i)
            if (item)
                widest = Math.max(widest, item.implicitWidth)
        }
        return widest + root.leftPadding + root.rightPadding
    }

    // The items are made the first time the menu opens, and kept: a window
    // starts without the menus' many items until a person looks at them.
    property bool itemsMade: false

    onAboutToShow: root.itemsMade = true

    background: Rectangle {
        objectName: "vudavMenuBackground"
        implicitWidth: 200
        implicitHeight: 20
        radius: 6
        color: VudavTheme.opaqueCard
        border.color: VudavTheme.hairline
    }

    Instantiator {
        active: root.itemsMade
        model: root.menuData.items

        // One delegate type for both kinds: a separator is a disabled, thin item.
        delegate: MenuItem {
            id: item

            required property var modelData

            text: item.modelData.title
            enabled: !item.modelData.separator && root.appMenus.revision >= 0
                     && root.appMenus.isEnabled(item.modelData.key)
            height: item.modelData.separator ? 9 : implicitHeight
            onTriggered: root.appMenus.trigger(item.modelData.key)

            background: Rectangle {
                color: item.highlighted && !item.modelData.separator ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
            }

            contentItem: Item {
                implicitWidth: label.implicitWidth + keys.implicitWidth + 40
                implicitHeight: item.modelData.separator ? 1 : label.implicitHeight

                Rectangle {
                    visible: item.modelData.separator
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: VudavTheme.hairline
                }
                Text {
                    id: label

                    visible: !item.modelData.separator
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: item.text
                    font: item.font
                    color: item.modelData.destructive ? VudavTheme.dangerText : VudavTheme.text
                    opacity: item.enabled ? 1 : 0.4
                }
                Text {
                    id: keys

                    visible: !item.modelData.separator
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: item.modelData.shortcutText
                    font: item.font
                    color: VudavTheme.secondaryText
                    opacity: item.enabled ? 1 : 0.4
                }
            }
        }

        onObjectAdded: (index, menuItem) => root.insertItem(index, menuItem)
        onObjectRemoved: (index, menuItem) => root.removeItem(menuItem)
    }
}
