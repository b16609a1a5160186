pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvel.Ui

// The single main window: its menus and shortcuts, the quit alerts, and the
// design system's empty background until the shell fills it.
ApplicationWindow {
    id: root

    required property QtObject appMenus
    required property QtObject appearance
    required property QtObject accessibility
    required property QtObject sheets

    title: "Corvel"
    width: MainWindowLayoutValues.defaultWidth
    height: MainWindowLayoutValues.defaultHeight
    minimumWidth: MainWindowLayoutValues.minWidth
    minimumHeight: MainWindowLayoutValues.minHeight
    visible: true
    color: VudavTheme.ground

    // Closing the window quits, through the same check as the Quit item.
    onClosing: function(close) {
        close.accepted = false
        root.appMenus.trigger("quit")
    }

    Binding {
        target: VudavTheme
        property: "dark"
        value: root.appearance.dark
    }
    Binding {
        target: VudavTheme
        property: "increasedContrast"
        value: root.accessibility.increasedContrast
    }
    Binding {
        target: VudavTheme
        property: "reduceTransparency"
        value: root.accessibility.reduceTransparency
    }
    Binding {
        target: VudavTheme
        property: "reduceMotion"
        value: root.accessibility.reduceMotion
    }

    menuBar: MenuBar {
        id: menuBar
    }

    Instantiator {
        model: root.appMenus.menus

        delegate: VudavMenu {
            required property var modelData

            menuData: modelData
            appMenus: root.appMenus
        }

        onObjectAdded: (index, menu) => menuBar.insertMenu(index, menu)
        onObjectRemoved: (index, menu) => menuBar.removeMenu(menu)
    }

    Instantiator {
        model: root.appMenus.shortcuts

        delegate: Shortcut {
            required property var modelData

            sequence: modelData.sequence
            context: Qt.ApplicationShortcut
            enabled: root.appMenus.revision >= 0 && root.appMenus.isEnabled(modelData.key)
            onActivated: root.appMenus.trigger(modelData.key)
        }
    }

    VudavEmptyBackground {
        anchors.fill: parent
    }

    VudavAnnouncementRegion {
    }

    WorkspaceWindowMinSize {
        anchors.centerIn: parent
    }

    VudavAlert {
        id: alert

        sheets: root.sheets
    }

    Connections {
        target: root.sheets

        function onAlertRequested(title: string, detail: string) {
            alert.show(title, detail)
        }
        function onBlockedAlertRequested(sheetId: int, title: string, detail: string) {
            alert.show(title, detail)
        }
        function onBringForwardRequested(sheetId: int) {
            alert.forceActiveFocus()
        }
    }
}
