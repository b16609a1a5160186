pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The single main window: its menus and shortcuts, the quit alerts, the
// project removal confirmation, the one folder panel, and the shell that
// fills it.
T.ApplicationWindow {
    id: root

    required property QtObject appMenus
    required property QtObject appearance
    required property QtObject accessibility
    required property QtObject sheets
    required property QtObject shell
    required property QtObject projectDialogs

    title: "Corvel"
    width: MainWindowLayoutValues.openingWidth
    height: MainWindowLayoutValues.openingHeight
    minimumWidth: MainWindowLayoutValues.leastWidth
    minimumHeight: MainWindowLayoutValues.leastHeight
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

    menuBar: VudavMenuBar {
        id: menuBar

        objectName: "windowMenuBar"
    }

    Instantiator {
        model: root.appMenus.menus

        delegate: VudavWindowMenu {
            required property var modelData

            menuData: modelData
            appMenus: root.appMenus
        }

        onObjectAdded: (index, menu) => menuBar.insertMenu(index, menu)
        onObjectRemoved: (index, menu) => menuBar.removeMenu(menu)
    }

    Instantiator {
        active: root.appMenus.shortcutsActive
        model: root.appMenus.shortcuts

        delegate: Shortcut {
            required property var modelData

            sequences: modelData.sequences
            context: Qt.ApplicationShortcut
            enabled: root.appMenus.revision >= 0 && root.appMenus.shortcutEnabled(modelData.key)
            onActivated: root.appMenus.trigger(modelData.key)
        }
    }

    // The window draws its own menu bar, which takes no keyboard focus of its
    // own: F10 opens its first menu, as on this desktop, and from there the
    // arrow keys move along the bar. Not over a sheet, whose modal layer
    // holds the keys: the shortcut is the window's, held by an item in it.
    // Made with the menus' shortcuts, after the first frame.
    VudavOnDemand {
        when: root.appMenus.shortcutsActive

        Shortcut {
            sequence: "F10"
            onActivated: {
                // As a click on the title: the bar opens the menu and follows it.
                const first = menuBar.itemAt(0)
                if (first)
                    first.triggered()
            }
        }
    }

    VudavShell {
        anchors.fill: parent
        shell: root.shell
    }

    // The menus' own addresses pass it too.
    Connections {
        target: root.appMenus

        function onLinkRequested(link: url) {
            LinkPolicy.open(link)
        }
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
            linkRefusalAlert.make().show("Link not opened", sentence)
        }
        function onOpenFailed(sentence: string, address: string) {
            Announcer.announce(sentence)
            linkFailureAlert.address = address
            linkFailureAlert.make().show("Link not opened", sentence)
        }
    }

    Connections {
        target: root.shell

        function onFolderPanelRequested(message: string) {
            // A panel already open belongs to whoever opened it: a project's
            // flow taken over here would wait for its folder for good.
            if (folderPanel.made && folderPanel.made.visible)
                return
            folderPanel.forShell = true
            const panel = folderPanel.make()
            panel.title = message
            panel.acceptLabel = ""
            // Where the last project was chosen, else at home.
            panel.currentFolder = ""
            panel.open()
        }
    }

    VudavAnnouncementRegion {
    }

    // Where Tab has put the focus, over whatever button holds it.
    VudavFocusRing {
        objectName: "focusRing"

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 2
            border.color: VudavTheme.accentFill
        }
    }

    WorkspaceWindowMinSize {
        anchors.centerIn: parent
    }

    // The alerts and the folder panel are made the first time one is shown,
    // and compiled then too: the window's first frame waits for its own
    // file to compile, and these would lengthen it.
    VudavOnDemand {
        id: alert

        source: "VudavAlert.qml"
        initial: ({ objectName: "windowAlert" })
    }

    VudavOnDemand {
        id: linkRefusalAlert

        source: "VudavAlert.qml"
        initial: ({ objectName: "linkRefusalAlert" })
    }

    // An allowed address the desktop could not open, with the offer to copy it.
    VudavOnDemand {
        id: linkFailureAlert

        property string address

        source: "VudavAlert.qml"
        initial: ({ objectName: "linkFailureAlert", actionTitle: "Copy Address" })
    }

    Connections {
        target: linkFailureAlert.made

        function onActionTriggered() {
            LinkPolicy.copyAddress(linkFailureAlert.address)
        }
    }

    VudavOnDemand {
        id: removalAlert

        source: "VudavAlert.qml"
        initial: ({ objectName: "projectRemovalAlert", destructiveTitle: "Remove" })
    }

    Connections {
        target: removalAlert.made

        function onAnswered(confirmed: bool) {
            root.projectDialogs.answerRemoval(confirmed)
        }
    }

    // The one folder panel.
    VudavOnDemand {
        id: folderPanel

        // Asked by the shell's Open Project, not by a project's own flow.
        property bool forShell: false

        source: "VudavFolderPanel.qml"
        initial: ({ objectName: "projectFolderPanel" })
    }

    Connections {
        target: folderPanel.made

        function onAccepted() {
            if (folderPanel.forShell)
                root.shell.folderChosen(folderPanel.made.selectedFolder)
            else
                root.projectDialogs.answerFolder(folderPanel.made.selectedFolder)
            folderPanel.forShell = false
        }
        function onRejected() {
            if (!folderPanel.forShell)
                root.projectDialogs.answerFolder("")
            folderPanel.forShell = false
        }
    }

    Connections {
        target: root.projectDialogs

        function onRemovalConfirmationRequested(message: string, informativeText: string) {
            removalAlert.make().show(message, informativeText)
        }
        function onFolderRequested(message: string, prompt: string, startFolder: url) {
            folderPanel.forShell = false
            const panel = folderPanel.make()
            panel.title = message
            panel.acceptLabel = prompt
            panel.currentFolder = startFolder
            panel.open()
        }
        function onFlowFailed(title: string, sentence: string) {
            alert.make().show(title, sentence)
        }
    }

    Connections {
        target: root.sheets

        function onAlertRequested(title: string, detail: string) {
            alert.make().show(title, detail)
        }
        function onBlockedAlertRequested(sheetId: int, title: string, detail: string) {
            alert.make().showOn(sheetId, title, detail)
        }
    }
}
