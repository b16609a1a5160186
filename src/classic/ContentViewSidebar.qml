import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The classic sidebar: search, the seven destinations, pinned chats and the
// projects with their chats. Picking a row goes through the window's
// activation; folders dropped here become projects.
Item {
    id: root

    required property ClassicWindowModel window

    Rectangle {
        anchors.fill: parent
        color: VudavTheme.ground2
    }

    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: root.window.dropTargeted = true
        onExited: root.window.dropTargeted = false
        onDropped: function (event) {
            root.window.dropTargeted = false
            event.accept()
            root.window.dropFolders(event.urls)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            VudavSearchField {
                id: search
                objectName: "sidebarSearch"
                Layout.fillWidth: true
                prompt: "Search projects and chats"
                Accessible.name: "Search projects and chats"
                text: root.window.sidebarSearch
                onTextEdited: root.window.sidebarSearch = search.text
                // The window's flag follows the keyboard, so the search
                // command finds it clear again once the focus has moved on.
                onInputFocusedChanged: root.window.searchFocused = search.inputFocused
            }
            // The search command asks for the keyboard through the flag; a
            // field that cannot take it leaves the flag clear.
            Connections {
                target: root.window
                function onSearchFocusedChanged() {
                    if (root.window.searchFocused && !search.inputFocused)
                        search.focusInput()
                    root.window.searchFocused = search.inputFocused
                }
            }
            VudavButton {
                objectName: "sidebarAdd"
                text: "Add\u2026"
                Accessible.name: "Add\u2026"
                onClicked: root.window.openFolderPanel()
                VudavToolTip { shown: parent.hovered; text: "Open a project folder (no side effects on import)" }
            }
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: rows.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: rows
                width: parent.width
                spacing: 1

                VudavSectionHeader { title: "Corvel"; Layout.fillWidth: true }

                Repeater {
                    model: root.window.destinationRows
                    delegate: ClassicSidebarRow {
                        required property var modelData
                        Layout.fillWidth: true
                        objectName: "destination_" + modelData.name
                        window: root.window
                        row: modelData
                        accessibleName: modelData.title
                    }
                }

                VudavSectionHeader {
                    title: "Pinned"
                    visible: root.window.pinnedRows.length > 0
                    Layout.fillWidth: true
                }
                Repeater {
                    model: root.window.pinnedRows
                    delegate: ClassicSidebarRow {
                        required property var modelData
                        Layout.fillWidth: true
                        objectName: "pinned_" + modelData.id
                        window: root.window
                        row: modelData
                        accessibleName: modelData.accessibleName
                        onContextRequested: chatMenu.openFor(modelData)
                    }
                }

                VudavSectionHeader { title: "Projects"; Layout.fillWidth: true }
                Repeater {
                    model: root.window.projectRows
                    delegate: ClassicSidebarRow {
                        required property var modelData
                        Layout.fillWidth: true
                        objectName: modelData.type + "_" + modelData.id
                        window: root.window
                        row: modelData
                        indent: modelData.type === "chat" ? 14 : 0
                        accessibleName: modelData.accessibleName
                        onContextRequested: modelData.type === "project" ? projectMenu.openFor(modelData)
                                                                          : chatMenu.openFor(modelData)
                    }
                }

                Text {
                    objectName: "sidebarNoMatch"
                    visible: root.window.noMatchNote !== ""
                    text: root.window.noMatchNote
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.margins: 6
                }
            }
        }
    }

    // The frame shown while a folder drag hovers.
    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        anchors.margins: 4
        radius: 8
        color: "transparent"
        border.width: 2
        border.color: VudavTheme.accent
        visible: root.window.dropTargeted
    }

    Menu {
        id: projectMenu
        objectName: "projectMenu"
        property var row: ({})
        function openFor(r) { projectMenu.row = r; projectMenu.popup() }
        MenuItem { objectName: "menuNewChat"; text: "New Chat"; Accessible.name: text; enabled: root.window.newChatEnabled; onTriggered: root.window.newChatInProject(projectMenu.row.id) }
        MenuItem { objectName: "menuRevealProject"; text: "Reveal in the file manager"; Accessible.name: text; onTriggered: root.window.revealProject(projectMenu.row.id) }
        MenuItem { objectName: "menuOpenTerminal"; text: "Open Terminal Here"; Accessible.name: text; onTriggered: root.window.openTerminalHere(projectMenu.row.id) }
        MenuItem { objectName: "menuCopyPath"; text: "Copy Path"; Accessible.name: text; onTriggered: root.window.copyProjectPath(projectMenu.row.id) }
        MenuSeparator {}
        MenuItem { objectName: "menuRenameProject"; text: "Rename\u2026"; Accessible.name: text; onTriggered: root.window.beginRenameProject(projectMenu.row.id) }
        MenuSeparator {}
        MenuItem {
            objectName: "menuRemoveProject"
            text: "Remove from Workspace"
            Accessible.name: text
            enabled: projectMenu.row.id !== undefined && root.window.projectRemovable(projectMenu.row.id)
            onTriggered: root.window.removeProject(projectMenu.row.id)
        }
    }

    Menu {
        id: chatMenu
        objectName: "chatMenu"
        property var row: ({})
        function openFor(r) { chatMenu.row = r; chatMenu.popup() }
        MenuItem { objectName: "menuOpenChat"; text: "Open"; Accessible.name: text; enabled: chatMenu.row.id !== undefined && root.window.chatListed(chatMenu.row.id); onTriggered: root.window.openChat(chatMenu.row.id) }
        MenuItem { objectName: "menuPin"; text: chatMenu.row.pinned ? "Unpin" : "Pin"; Accessible.name: text; onTriggered: root.window.togglePin(chatMenu.row.id) }
        MenuItem { objectName: "menuRenameChat"; text: "Rename\u2026"; Accessible.name: text; enabled: chatMenu.row.id !== undefined && root.window.chatListed(chatMenu.row.id); onTriggered: root.window.beginRenameChat(chatMenu.row.id) }
        MenuItem { objectName: "menuCopyTranscript"; text: "Copy transcript"; Accessible.name: text; enabled: chatMenu.row.id !== undefined && root.window.chatListed(chatMenu.row.id); onTriggered: root.window.copyTranscript(chatMenu.row.id) }
        MenuSeparator {}
        MenuItem { objectName: "menuDeleteChat"; text: "Delete Chat\u2026"; Accessible.name: text; enabled: chatMenu.row.id !== undefined && root.window.chatDeletable(chatMenu.row.id); onTriggered: root.window.beginDeleteChat(chatMenu.row.id) }
    }

    VudavSheet {
        objectName: "renameChatAlert"
        accessibleName: "Rename chat"
        initialFocusItem: renameChatField
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 320
        padding: 16
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }
        shown: root.window.renamingChat
        // Escape is Cancel; a stray press outside keeps the name being typed.
        closePolicy: Popup.CloseOnEscape
        onDismissed: root.window.cancelRenameChat()
        contentItem: ColumnLayout {
            spacing: 10
            Text { textFormat: Text.PlainText; text: "Rename chat"; font: VudavTheme.headingFont; color: VudavTheme.text }
            VudavTextField {
                id: renameChatField
                objectName: "renameChatField"
                placeholderText: "Chat name"
                Accessible.name: "Chat name"
                text: root.window.renamingChatTitle
                onTextEdited: root.window.renamingChatTitle = text
                onAccepted: root.window.renameChat()
                Layout.fillWidth: true
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                VudavButton { objectName: "renameChatCancel"; text: "Cancel"; Accessible.name: text; onClicked: root.window.cancelRenameChat() }
                VudavButton {
                    objectName: "renameChatCommit"
                    text: "Rename"
                    Accessible.name: text
                    kind: "primary"
                    enabled: root.window.renameChatEnabled
                    onClicked: root.window.renameChat()
                }
            }
        }
    }

    VudavSheet {
        objectName: "deleteChatConfirmation"
        accessibleName: "Delete this chat?"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 360
        padding: 16
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }
        shown: root.window.deletingChat
        onDismissed: root.window.cancelDeleteChat()
        contentItem: ColumnLayout {
            spacing: 10
            Text { textFormat: Text.PlainText; text: "Delete this chat?"; font: VudavTheme.headingFont; color: VudavTheme.text }
            Text {
                text: "Its messages are removed from this computer. This cannot be undone."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                VudavButton { objectName: "deleteChatCancel"; text: "Cancel"; Accessible.name: text; onClicked: root.window.cancelDeleteChat() }
                VudavButton { objectName: "deleteChatCommit"; text: "Delete Chat"; Accessible.name: text; kind: "dangerGhost"; onClicked: root.window.deleteChat() }
            }
        }
    }
}
