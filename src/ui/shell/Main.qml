pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvel.Ui

// The single main window: its menus and shortcuts, the quit alerts, the
// project removal confirmation, the one folder panel, and the shell that
// fills it.
ApplicationWindow {
    id: root

    required property QtObject appMenus
    required property QtObject appearance
    required property QtObject accessibility
    required property QtObject sheets
    required property QtObject shell
    required property QtObject projectDialogs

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

    // The menu bar is part of the window's chrome, so it follows the theme
    // like the shell below it instead of keeping the platform's light look.
    menuBar: MenuBar {
        id: menuBar

        objectName: "windowMenuBar"
        font: VudavTheme.labelFont

        delegate: MenuBarItem {
            id: menuBarItem

            objectName: "windowMenuBarItem"
            leftPadding: 10
            rightPadding: 10
            topPadding: 5
            bottomPadding: 5

            contentItem: Text {
                text: menuBarItem.text
                font: menuBarItem.font
                color: VudavTheme.text
                opacity: menuBarItem.enabled ? 1 : 0.4
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }

            background: Rectangle {
                radius: 5
                color: menuBarItem.highlighted ? VudavTheme.withOpacity(VudavTheme.text, 0.08) : "transparent"
            }

            // A menu that closes while the pointer rests on its title (Escape,
            // or a key that chose an item) leaves the bar as if its menu were
            // still open: the bar ends that state only when the title is not
            // hovered, so the title stays lit and passing over another title
            // opens its menu. The bar's own answer to a click on the open
            // menu's title ends it, so it is given once the menu has closed,
            // unless that click is what closed it.
            property bool clickedSinceOpened: false
            onTriggered: clickedSinceOpened = true

            Connections {
                target: menuBarItem.menu

                function onOpened() {
                    menuBarItem.clickedSinceOpened = false
                }
                function onClosed() {
                    if (menuBarItem.clickedSinceOpened || !menuBarItem.highlighted || !menuBarItem.hovered)
                        return
                    menuBarItem.triggered()
                    menuBar.focus = false
                }
            }
        }

        background: Rectangle {
            objectName: "windowMenuBarBackground"
            implicitHeight: 26
            color: VudavTheme.ground2

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: VudavTheme.hairline
            }
        }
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

            sequences: modelData.sequences
            context: Qt.ApplicationShortcut
            enabled: root.appMenus.revision >= 0 && root.appMenus.isEnabled(modelData.key)
            onActivated: root.appMenus.trigger(modelData.key)
        }
    }

    VudavShell {
        anchors.fill: parent
        shell: root.shell
    }

    // Every link any view opens passes the one policy; a refused one is
    // reported in the shell's banner, or, from inside a modal sheet that
    // covers the banner, announced and shown in an alert over the sheet.
    Connections {
        target: LinkPolicy

        function onRefused(sentence: string) {
            root.shell.linkRefused(sentence)
        }
        function onRefusedInSheet(sentence: string) {
            Announcer.announce(sentence)
            linkRefusalAlert.show("Link not opened", sentence)
        }
        function onOpenFailed(sentence: string, address: string) {
            Announcer.announce(sentence)
            linkFailureAlert.address = address
            linkFailureAlert.show("Link not opened", sentence)
        }
    }

    Connections {
        target: root.shell

        function onFolderPanelRequested(message: string) {
            folderPanel.forShell = true
            folderPanel.title = message
            folderPanel.acceptLabel = ""
            // Where the last project was chosen, else at home.
            folderPanel.currentFolder = ""
            folderPanel.open()
        }
    }

    Component.onCompleted: root.shell.launch()

    VudavAnnouncementRegion {
    }

    WorkspaceWindowMinSize {
        anchors.centerIn: parent
    }

    VudavAlert {
        id: alert

        objectName: "windowAlert"
    }

    VudavAlert {
        id: linkRefusalAlert

        objectName: "linkRefusalAlert"
    }

    // An allowed address the desktop could not open, with the offer to copy it.
    VudavAlert {
        id: linkFailureAlert

        property string address

        objectName: "linkFailureAlert"
        actionTitle: "Copy Address"
        onActionTriggered: LinkPolicy.copyAddress(linkFailureAlert.address)
    }

    VudavAlert {
        id: removalAlert

        objectName: "projectRemovalAlert"
        destructiveTitle: "Remove"

        onAnswered: confirmed => root.projectDialogs.answerRemoval(confirmed)
    }

    VudavFolderPanel {
        id: folderPanel

        // Asked by the shell's Open Project, not by a project's own flow.
        property bool forShell: false

        objectName: "projectFolderPanel"

        onAccepted: {
            if (folderPanel.forShell)
                root.shell.folderChosen(folderPanel.selectedFolder)
            else
                root.projectDialogs.answerFolder(folderPanel.selectedFolder)
            folderPanel.forShell = false
        }
        onRejected: {
            if (!folderPanel.forShell)
                root.projectDialogs.answerFolder("")
            folderPanel.forShell = false
        }
    }

    Connections {
        target: root.projectDialogs

        function onRemovalConfirmationRequested(message: string, informativeText: string) {
            removalAlert.show(message, informativeText)
        }
        function onFolderRequested(message: string, prompt: string, startFolder: url) {
            folderPanel.forShell = false
            folderPanel.title = message
            folderPanel.acceptLabel = prompt
            folderPanel.currentFolder = startFolder
            folderPanel.open()
        }
        function onFlowFailed(title: string, sentence: string) {
            alert.show(title, sentence)
        }
    }

    Connections {
        target: root.sheets

        function onAlertRequested(title: string, detail: string) {
            alert.show(title, detail)
        }
        function onBlockedAlertRequested(sheetId: int, title: string, detail: string) {
            alert.showOn(sheetId, title, detail)
        }
    }
}
