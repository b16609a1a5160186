import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The projects sidebar: filter, pinned chats, projects with their chats,
// the no-match and empty states, the error line, the delete confirmation,
// the rename sheet and the project menu. Its logic and state are the
// sidebar view-model's (RidirAravSidebarModel); each instance starts afresh.
//
//   RidirAravSidebar { model: shell.model; onNavigate: sheetOpen = false }
Item {
    id: root

    required property QtObject model
    property QtObject notifications: null

    // After a chat was opened, a project selected or a chat started.
    signal navigate()

    objectName: "RidirAravSidebar"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Projects sidebar"
    implicitWidth: 248
    implicitHeight: column.implicitHeight + 24

    VudavBackground {
        anchors.fill: parent
        material: "level1"
    }

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true

            Text {
                text: "Projects"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            VudavAbstractButton {
                objectName: "newProjectButton"
                visible: sidebar.hasProjects
                Accessible.name: "New project"
                onClicked: sidebar.openProjectFolder()
                contentItem: VudavIconView {
                    icon: "plus"
                    size: 13
                    color: VudavTheme.secondaryText
                }
                VudavToolTip { text: "Open a project\u2026"; shown: parent.hovered }
            }
        }

        VudavSearchField {
            id: filterField

            objectName: "sidebarFilter"
            Layout.fillWidth: true
            prompt: "Filter projects and chats"
            Accessible.name: "Filter projects and chats"
            onTextEdited: sidebar.filter = filterField.text
            onInputFocusedChanged: sidebar.filterFocused = filterField.inputFocused
            Connections {
                target: sidebar
                function onChanged() {
                    if (filterField.text !== sidebar.filter)
                        filterField.text = sidebar.filter
                }
            }
        }

        // Nothing matches the filter.
        Loader {
            active: sidebar.showsNoMatches
            visible: active
            Layout.fillWidth: true
            sourceComponent: ColumnLayout {
                spacing: 8

                VudavSectionHeader {
                    Layout.fillWidth: true
                    title: "Projects"
                }
                Text {
                    objectName: "RidirAravSidebar.NoMatches"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    text: sidebar.noMatchesText
                    textFormat: Text.PlainText
                    Accessible.name: sidebar.noMatchesText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                VudavButton {
                    objectName: "RidirAravSidebar.ClearSearch"
                    Layout.bottomMargin: 4
                    text: "Clear search"
                    focusPolicy: Qt.StrongFocus
                    onClicked: sidebar.clearSearch()
                }
            }
        }

        VudavScrollView {
            objectName: "chatListScroll"
            visible: !sidebar.showsNoMatches
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Its height is the column's to give, not the rows': followed
            // while the list makes its header, the rows' height resized the
            // list, which then asked for a second header before the first
            // was made.
            implicitHeight: 0

            // Rows are made as they scroll into view: a project of a
            // thousand chats costs the window the rows it shows, not a
            // thousand items. What stands above the rows scrolls with them.
            ListView {
                id: rowList

                // The open chat shows, also when a long history opens far below.
                function revealSelectedChat() {
                    if (sidebar.selectedChatRow >= 0 && sidebar.selectedChatRow < rowList.count)
                        rowList.positionViewAtIndex(sidebar.selectedChatRow, ListView.Contain)
                }

                Connections {
                    target: sidebar
                    function onSelectedChatArrived() { Qt.callLater(rowList.revealSelectedChat) }
                }
                Component.onCompleted: Qt.callLater(rowList.revealSelectedChat)
                // A new chat shows at the top of its project.
                VudavTabOrder { rows: rowList.contentItem }
                // The row the keyboard was last on. A row deleted from the
                // keyboard (its menu's Delete…) goes with the focus: the row
                // now in its place takes it, else the last one, else the
                // filter field.
                property int keyboardRow: -1
                readonly property VudavFocusKeeper keeper: VudavFocusKeeper {
                    place: rowList
                    onlyWhenGone: true
                    onLost: {
                        const row = rowList.count > 0 ? rowList.itemAtIndex(Math.min(rowList.keyboardRow, rowList.count - 1)) : null
                        if (row === null || VudavFocus.focusNext(row, row) === null)
                            filterField.focusInput()
                    }
                }
                // No current row: a list view gives its current row the
                // focus whenever that row changes (a project removed above
                // it), and took it from the row the keyboard was on.
                currentIndex: -1
                clip: true
                spacing: 2
                model: sidebar.rows
                boundsBehavior: Flickable.StopAtBounds
                header: ColumnLayout {
                    width: rowList.width
                    spacing: 12

                    ColumnLayout {
                        visible: sidebar.pinnedRows.count > 0
                        Layout.fillWidth: true
                        spacing: 2

                        VudavSectionHeader {
                            Layout.fillWidth: true
                            title: "Pinned"
                        }
                        Repeater {
                            model: sidebar.pinnedRows

                            delegate: SidebarRowButton {
                                id: pinnedRow

                                required property var model

                                objectName: "pinnedRow:" + pinnedRow.model.id
                                Layout.fillWidth: true
                                Accessible.name: pinnedRow.model.accessibleName
                                title: pinnedRow.model.title
                                detail: pinnedRow.model.projectName
                                // The fill marks the open chat; the title keeps its colour.
                                selected: pinnedRow.model.selected
                                accentsSelectedTitle: false
                                onClicked: sidebar.openChat(pinnedRow.model.id)
                                onContextRequested: (under) => {
                                    chatMenu.threadID = pinnedRow.model.id
                                    chatMenu.pinned = true
                                    root.openRowMenu(chatMenu, under)
                                }
                            }
                        }
                    }

                    VudavSectionHeader {
                        Layout.fillWidth: true
                        title: "Projects"
                    }
                    // Where the chats will show.
                    Text {
                        objectName: "RidirAravSidebar.LoadingChats"
                        visible: sidebar.loadingChats && sidebar.hasProjects
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        text: "Loading chats\u2026"
                        textFormat: Text.PlainText
                        Accessible.name: text
                        font: VudavTheme.captionFont
                        color: VudavTheme.secondaryText
                        elide: Text.ElideRight
                    }

                    Loader {
                        active: !sidebar.hasProjects
                        visible: active
                        Layout.fillWidth: true
                        sourceComponent: ColumnLayout {
                            spacing: 8

                            Text {
                                Layout.fillWidth: true
                                Layout.topMargin: 4
                                text: "No projects yet. Open a folder to work in \u2014 importing it runs nothing."
                                textFormat: Text.PlainText
                                font: VudavTheme.bodyFont
                                color: VudavTheme.secondaryText
                                wrapMode: Text.WordWrap
                            }
                            VudavButton {
                                objectName: "openProjectButton"
                                Layout.bottomMargin: 4
                                text: "Open a project\u2026"
                                Accessible.name: "Open a project folder \u2014 import runs nothing"
                                onClicked: sidebar.openProjectFolder()
                                VudavToolTip { text: "Open a project folder (import runs nothing)"; shown: parent.hovered }
                            }
                        }
                    }

                    // The gap between these and the first row.
                    Item { implicitHeight: 0 }
                }
                // A long project lists every chat: each row makes only the
                // part its kind shows. The list passes on only the rows
                // that changed, so every other row keeps its delegate.
                delegate: Item {
                    id: rowItem

                    required property var model
                    required property int index
                    readonly property bool isProject: rowItem.model.kind === "project"

                    width: rowList.width
                    implicitHeight: rowLoader.implicitHeight

                    Loader {
                        id: rowLoader

                        anchors.left: parent.left
                        anchors.right: parent.right
                        sourceComponent: rowItem.isProject ? projectRowComponent : chatRowComponent
                    }

                    Component {
                        id: projectRowComponent

                        RowLayout {
                            id: projectRowLayout

                            // The menu is the whole row's: the "+" beside
                            // the name opens it too.
                            function openProjectMenu(under: Item) {
                                projectMenu.projectID = rowItem.model.id
                                projectMenu.revealable = rowItem.model.revealable ?? false
                                root.openRowMenu(projectMenu, under)
                            }

                            spacing: 0

                            SidebarRowButton {
                                objectName: "projectRow:" + rowItem.model.title
                                Layout.fillWidth: true
                                Accessible.name: rowItem.model.accessibleName
                                title: rowItem.model.title
                                // Names of one project's worktrees, and of
                                // sibling folders, differ at their end.
                                titleElide: Text.ElideMiddle
                                emoji: rowItem.model.emoji ?? ""
                                colorIndex: rowItem.model.colorIndex
                                showsDot: true
                                warning: rowItem.model.folderMissing ?? false
                                detail: rowItem.model.subtitle ?? ""
                                disclosure: rowItem.model.expanded ? "chevron.down" : "chevron.right"
                                onActiveFocusChanged: if (activeFocus) rowList.keyboardRow = rowItem.index
                                onClicked: sidebar.clickProject(rowItem.model.id)
                                onContextRequested: (under) => projectRowLayout.openProjectMenu(under)
                            }
                            VudavAbstractButton {
                                id: newChatButton

                                objectName: "newChatButton:" + rowItem.model.title
                                padding: 6
                                Accessible.name: "New chat in " + rowItem.model.title
                                onClicked: sidebar.newChat(rowItem.model.id)
                                contentItem: VudavIconView {
                                    icon: "plus"
                                    size: 11
                                    color: VudavTheme.tertiaryText
                                }
                                VudavToolTip { text: "Start a new chat in " + rowItem.model.title; shown: parent.hovered }
                                TapHandler {
                                    acceptedButtons: Qt.RightButton
                                    onTapped: projectRowLayout.openProjectMenu(null)
                                }
                                Keys.onPressed: (event) => {
                                    if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                                        projectRowLayout.openProjectMenu(newChatButton)
                                        event.accepted = true
                                    }
                                }
                            }
                        }
                    }
                    Component {
                        id: chatRowComponent

                        SidebarRowButton {
                            objectName: "chatRow:" + rowItem.model.title
                            indent: 18
                            Accessible.name: rowItem.model.accessibleName
                            title: rowItem.model.title
                            selected: rowItem.model.selected
                            status: rowItem.model.status ?? ""
                            detail: rowItem.model.lastActivity ?? ""
                            onActiveFocusChanged: if (activeFocus) rowList.keyboardRow = rowItem.index
                            onClicked: sidebar.openChat(rowItem.model.id)
                            onContextRequested: (under) => {
                                chatMenu.threadID = rowItem.model.id
                                chatMenu.pinned = rowItem.model.pinned ?? false
                                root.openRowMenu(chatMenu, under)
                            }
                        }
                    }
                }
                footer: Item {
                    width: rowList.width
                    implicitHeight: footerError.visible ? footerError.implicitHeight + 12 : 0

                    SidebarError {
                        id: footerError

                        y: 12
                        width: parent.width
                    }
                }
            }
        }

        SidebarError {
            visible: sidebar.showsNoMatches && sidebar.error !== ""
            Layout.fillWidth: true
        }

        Item {
            visible: sidebar.showsNoMatches
            Layout.fillHeight: true
        }
    }

    // Declared last: the engine binds what comes last in a file first, so
    // the view-model has its model before the items above are bound to it,
    // and they are bound once.
    RidirAravSidebarModel {
        id: sidebar

        model: root.model
        notifications: root.notifications
        onNavigated: root.navigate()
        onFilterFocusRequested: filterField.focusInput()
        onErrorChanged: if (sidebar.error !== "") Announcer.announce("Error: " + sidebar.error)
    }

    component SidebarError: Text {
        objectName: "sidebarError"
        visible: sidebar.error !== ""
        text: sidebar.error
        textFormat: Text.PlainText
        Accessible.name: "Sidebar error: " + sidebar.error
        font: VudavTheme.labelFont
        color: VudavTheme.danger
        wrapMode: Text.WordWrap
        maximumLineCount: 3
        elide: Text.ElideRight
    }

    // One clickable row: an optional identity dot, the title, an optional
    // detail and disclosure chevron; a secondary click asks for its menu.
    component SidebarRowButton: VudavAbstractButton {
        id: rowButton

        property string title
        property string detail
        property string emoji
        property var colorIndex: undefined
        property bool showsDot: false
        property bool warning: false
        property bool selected: false
        // Whether a selected row's title takes the accent colour.
        property bool accentsSelectedTitle: true
        property string disclosure
        property string status
        property real indent: 0
        property int titleElide: Text.ElideRight

        // `under` is the row when the keyboard asked, and the menu opens
        // below it; null for a click, and it opens at the pointer.
        signal contextRequested(Item under)

        leftPadding: 8 + rowButton.indent
        rightPadding: 8
        topPadding: 6
        bottomPadding: 6
        implicitHeight: implicitContentHeight + topPadding + bottomPadding

        background: Rectangle {
            radius: 6
            color: rowButton.selected ? VudavTheme.withOpacity(VudavTheme.accentFill, 0.12) : "transparent"
        }
        // Rows are many (a project lists all its chats): the parts most rows
        // leave out are made only for the rows that show them.
        contentItem: RowLayout {
            spacing: 8

            Loader {
                active: rowButton.showsDot
                visible: active
                sourceComponent: Component {
                    VudavIdentityDot {
                        project: rowButton.title
                        emoji: rowButton.emoji
                        colorIndex: rowButton.colorIndex
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                text: rowButton.title
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: rowButton.selected && rowButton.accentsSelectedTitle ? VudavTheme.accent : VudavTheme.text
                elide: rowButton.titleElide
                maximumLineCount: 1
            }
            Loader {
                active: rowButton.warning
                visible: active
                sourceComponent: Component {
                    VudavIconView {
                        objectName: "projectFolderMissingMark"
                        icon: "exclamationmark.triangle.fill"
                        size: 10
                        color: VudavTheme.warningFill

                        HoverHandler { id: missingHover }
                        VudavToolTip {
                            text: "This project's folder is missing. Right-click to locate or remove it."
                            shown: missingHover.hovered
                        }
                    }
                }
            }
            Loader {
                active: rowButton.status !== ""
                visible: active
                sourceComponent: Component {
                    VudavStatusView {
                        status: rowButton.status !== "" ? rowButton.status : "unknown"
                    }
                }
            }
            Text {
                visible: rowButton.detail !== ""
                text: rowButton.detail
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.tertiaryText
            }
            Loader {
                active: rowButton.disclosure !== ""
                visible: active
                sourceComponent: Component {
                    VudavIconView {
                        icon: rowButton.disclosure
                        size: 10
                        color: VudavTheme.tertiaryText
                    }
                }
            }
        }

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: rowButton.contextRequested(null)
        }
        // The keyboard's way to the same menu, as on this desktop.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                rowButton.contextRequested(rowButton)
                event.accepted = true
            }
        }
    }

    // Opens a row's menu at the pointer, or under the row with its first
    // item current, so the arrows and Return choose from it.
    function openRowMenu(menu: Item, under: Item) {
        if (!under) {
            menu.popup()
            return
        }
        menu.popup(under, 0, under.height)
        menu.make().currentIndex = 0
    }

    VudavMenuOnDemand {
        id: chatMenu

        property string threadID
        property bool pinned: false

        VudavMenu {
            objectName: "chatMenu"

            VudavMenuItem {
                text: "Open"
                objectName: "chatMenuOpen"
                Accessible.name: text
                onTriggered: sidebar.openChat(chatMenu.threadID)
            }
            VudavMenuItem {
                text: chatMenu.pinned ? "Unpin" : "Pin"
                objectName: "chatMenuPin"
                Accessible.name: text
                onTriggered: sidebar.setPinned(chatMenu.threadID, !chatMenu.pinned)
            }
            VudavMenuItem {
                text: "Rename\u2026"
                objectName: "chatMenuRename"
                Accessible.name: text
                onTriggered: sidebar.renameChat(chatMenu.threadID)
            }
            VudavMenuItem {
                text: "Copy transcript"
                objectName: "chatMenuCopyTranscript"
                Accessible.name: text
                onTriggered: sidebar.copyTranscript(chatMenu.threadID)
            }
            VudavMenuSeparator {}
            VudavMenuItem {
                text: "Delete\u2026"
                objectName: "chatMenuDelete"
                Accessible.name: text
                destructive: true
                onTriggered: sidebar.askToDelete(chatMenu.threadID)
            }
        }
    }

    VudavMenuOnDemand {
        id: projectMenu

        property string projectID
        property bool revealable: false

        VudavMenu {
            objectName: "projectMenu"

            VudavMenuItem {
                text: "New Chat"
                objectName: "projectMenuNewChat"
                Accessible.name: text
                onTriggered: sidebar.newChat(projectMenu.projectID)
            }
            VudavMenuItem {
                objectName: "projectMenuShowInFileManager"
                text: "Show in the file manager"
                Accessible.name: text
                enabled: projectMenu.revealable
                onTriggered: sidebar.showInFileManager(projectMenu.projectID)
            }
            VudavMenuItem {
                objectName: "projectMenuOpenTerminal"
                text: "Open Terminal Here"
                Accessible.name: text
                onTriggered: sidebar.openTerminalHere(projectMenu.projectID)
            }
            VudavMenuItem {
                text: "Copy Path"
                objectName: "projectMenuCopyPath"
                Accessible.name: text
                onTriggered: sidebar.copyPath(projectMenu.projectID)
            }
            VudavMenuSeparator {}
            VudavMenuItem {
                text: "Rename\u2026"
                objectName: "projectMenuRename"
                Accessible.name: text
                onTriggered: sidebar.renameProject(projectMenu.projectID)
            }
            VudavMenuItem {
                text: "Project memory\u2026"
                objectName: "projectMenuMemory"
                Accessible.name: text
                onTriggered: sidebar.openProjectMemory(projectMenu.projectID)
            }
            VudavMenuItem {
                text: "Locate Folder\u2026"
                objectName: "projectMenuLocateFolder"
                Accessible.name: text
                onTriggered: sidebar.locateFolder(projectMenu.projectID)
            }
            VudavMenuSeparator {}
            VudavMenu {
                objectName: "projectMenuEmoji"
                title: "Emoji"

                VudavMenuItem {
                    text: "None"
                    objectName: "projectMenuEmojiNone"
                    Accessible.name: text
                    onTriggered: sidebar.setEmoji(projectMenu.projectID, "")
                }
                Repeater {
                    model: sidebar.emojiChoices

                    delegate: VudavMenuItem {
                        required property string modelData

                        text: modelData
                        objectName: "projectMenuEmoji:" + modelData
                        Accessible.name: text
                        onTriggered: sidebar.setEmoji(projectMenu.projectID, modelData)
                    }
                }
            }
            VudavMenu {
                objectName: "projectMenuColour"
                title: "Colour"

                VudavMenuItem {
                    text: "Automatic"
                    objectName: "projectMenuColourAutomatic"
                    Accessible.name: text
                    onTriggered: sidebar.setColour(projectMenu.projectID, -1)
                }
                Repeater {
                    model: sidebar.colourNames

                    delegate: VudavMenuItem {
                        required property string modelData
                        required property int index

                        text: modelData
                        objectName: "projectMenuColour:" + modelData
                        Accessible.name: text
                        onTriggered: sidebar.setColour(projectMenu.projectID, index)
                    }
                }
            }
            VudavMenuSeparator {}
            VudavMenuItem {
                text: "Remove from Corvel\u2026"
                objectName: "projectMenuRemove"
                Accessible.name: text
                destructive: true
                onTriggered: sidebar.removeProject(projectMenu.projectID)
            }
        }
    }

    // The sheets and questions below are named by file, so that this file's
    // compile, which the window's first frame waits for, leaves them out.

    // "Delete this chat?"; Escape or a click outside cancels.
    VudavOnDemand {
        id: deleteChatHolder

        when: sidebar.deleting
        source: "VudavConfirmation.qml"
        initial: ({
            objectName: "deleteChatDialog",
            title: "Delete this chat?",
            message: Qt.binding(() => sidebar.deleteMessage),
            confirmTitle: "Delete Chat",
            confirmObjectName: "deleteChatConfirm",
            cancelObjectName: "deleteChatCancel",
            shown: Qt.binding(() => deleteChatHolder.when),
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        })
    }

    Connections {
        target: deleteChatHolder.made

        function onConfirmed() {
            sidebar.confirmDelete()
        }
        function onCancelled() {
            sidebar.cancelDelete()
        }
    }

    // The rename sheet; Escape cancels, Return renames.
    VudavOnDemand {
        id: renameHolder

        when: sidebar.renaming
        source: "VudavRenameSheet.qml"
        initial: ({
            objectName: "renameSheet",
            heading: Qt.binding(() => sidebar.renameHeading),
            currentName: Qt.binding(() => sidebar.renameCurrentName),
            draft: Qt.binding(() => sidebar.renameDraft),
            canSave: Qt.binding(() => sidebar.renameEnabled),
            width: 360,
            fieldObjectName: "renameField",
            cancelObjectName: "renameCancel",
            saveObjectName: "renameConfirm",
            shown: Qt.binding(() => renameHolder.when)
        })
    }

    Connections {
        target: renameHolder.made

        function onDraftEdited(text: string) {
            sidebar.renameDraft = text
        }
        function onCommitted() {
            sidebar.commitRename()
        }
        function onCancelled() {
            sidebar.clearRename()
        }
    }
}
