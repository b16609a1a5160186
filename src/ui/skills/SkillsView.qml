import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The Skills screen: the library, host and other-tools panes at the left,
// the inspector of the selected revision at the right, the new-skill sheet,
// the notice and the confirmation of a host change. Every text and action
// comes from the view-model (`content`); this file lays out and forwards.
Item {
    id: root

    required property QtObject model
    // The window's notification centre, for the focus-search command.
    property QtObject notifications: null
    // Made here so the screen starts with its own view state each time.
    readonly property SkillsViewModel content: SkillsViewModel {
        model: root.model
        notifications: root.notifications
        onSearchFocusedChanged: {
            if (searchFocused)
                search.focusInput()
        }
    }

    objectName: "skillsView"
    function trustColor(trust: string): color {
        return trust === "trusted" ? VudavTheme.successText
                                   : trust === "untrusted" ? VudavTheme.dangerText : VudavTheme.warningText
    }

    Component.onCompleted: root.content.shown()

    // An import lands in the library, selected: the keyboard goes there too.
    function keyboardToLibrary(): void {
        VudavFocus.focusFirst([libraryList])
    }

    // A panel picks either a folder or a file, not both in one: the import
    // asks which first.
    VudavFolderPanel {
        id: folderPanel

        objectName: "skillsFolderPanel"
        title: "Choose a skill folder, or a single SKILL.md file."
        currentFolder: root.content.importStartFolder
        onAccepted: root.content.importChosen(folderPanel.selectedFolder.toString())
    }
    VudavFolderPanel {
        id: filePanel

        objectName: "skillsFilePanel"
        title: "Choose a skill folder, or a single SKILL.md file."
        choosesFiles: true
        currentFolder: root.content.importStartFolder
        onAccepted: root.content.importChosen(filePanel.selectedFiles[0].toString())
    }
    VudavMenuOnDemand {
        id: importPanel

        VudavMenu {
            objectName: "skillsImportPanel"
            VudavMenuItem {
                objectName: "skillsImportFolder"
                text: "Folder\u2026"
                onTriggered: folderPanel.open()
            }
            VudavMenuItem {
                objectName: "skillsImportFile"
                text: "File\u2026"
                onTriggered: filePanel.open()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The library's own error.
        Rectangle {
            id: skillsErrorBanner

            objectName: "skillsErrorBanner"
            visible: root.content.skillsError !== ""
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 12
            color: VudavTheme.withOpacity(VudavTheme.danger, 0.85)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: root.content.skillsError

            RowLayout {
                id: bannerRow

                anchors.centerIn: parent
                spacing: 6
                VudavIconView {
                    icon: "flag"
                    color: "white"
                }
                Text {
                    objectName: "skillsErrorText"
                    // A long error wraps inside the banner instead of running past the window.
                    Layout.maximumWidth: skillsErrorBanner.width - 48
                    text: root.content.skillsError
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font: VudavTheme.captionFont
                    color: "white"
                }
            }
        }

        T.SplitView {
            implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                    implicitContentWidth + leftPadding + rightPadding)
            implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                     implicitContentHeight + topPadding + bottomPadding)
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal
            // A grip wider than the theme's hairline it draws, so the
            // divider is easy to take in either appearance.
            handle: Item {
                objectName: "skillsColumnDivider"
                implicitWidth: 5

                Rectangle {
                    objectName: "skillsColumnDividerLine"
                    x: (parent.width - width) / 2
                    width: 1
                    height: parent.height
                    color: VudavTheme.hairline
                }
            }

            // --- Left column ---------------------------------------------------------
            ColumnLayout {
                T.SplitView.minimumWidth: 240
                T.SplitView.preferredWidth: 300
                T.SplitView.maximumWidth: 380
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 8
                    Text {
                        text: "Skills"
                        textFormat: Text.PlainText
                        font: VudavTheme.headingFont
                        color: VudavTheme.text
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    VudavButton {
                        id: addButton

                        objectName: "skillsAddButton"
                        text: "Add"
                        // Drops down from the button, as the window's other menu buttons do.
                        onClicked: addMenu.toggle(addButton, 0, addButton.height)

                        VudavMenuOnDemand {
                            id: addMenu

                            VudavMenu {
                                objectName: "skillsAddMenu"
                                VudavMenuItem {
                                    objectName: "skillsNewSkill"
                                    text: "New skill\u2026"
                                    onTriggered: root.content.newSkill()
                                }
                                VudavMenuItem {
                                    objectName: "skillsImportFileOrFolder"
                                    text: "Import a file or folder\u2026"
                                    onTriggered: importPanel.popup()
                                }
                                VudavMenuItem {
                                    objectName: "skillsImportOtherTool"
                                    text: "Import from another tool\u2026"
                                    onTriggered: root.content.showOtherTools()
                                }
                            }
                        }
                        VudavToolTip {
                            text: "Describe a new skill, or import an existing one"
                            shown: parent.hovered && !addMenu.isOpen()
                        }
                    }
                }

                VudavSearchField {
                    id: search

                    objectName: "skillsSearch"
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 6
                    prompt: "Search skills"
                    Accessible.name: "Search skills"
                    onTextEdited: root.content.searchText = search.text
                    onInputFocusedChanged: {
                        if (!search.inputFocused)
                            root.content.searchFocused = false
                    }
                }

                Flow {
                    objectName: "skillsSource"
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 6
                    spacing: 4
                    Accessible.role: Accessible.Grouping
                    Accessible.name: "Skill source"

                    // A fixed list: the buttons stay while their counts change.
                    Repeater {
                        model: ["library", "host", "other"]

                        VudavButton {
                            required property string modelData

                            objectName: "skillsSource_" + modelData
                            kind: root.content.source === modelData ? "primary" : "secondary"
                            text: modelData === "library" ? root.content.librarySegment
                                                          : modelData === "host" ? root.content.hostSegment : "Other tools"
                            choice: true
                            checked: root.content.source === modelData
                            onClicked: root.content.source = modelData
                        }
                    }
                }

                // The sentence's first line; whatever the agent CLI printed
                // after it is read whole in the tooltip.
                TextEdit {
                    objectName: "hostSkillsError"
                    visible: root.content.hostSkillsError !== ""
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 4
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: root.content.hostSkillsErrorSummary
                    font: VudavTheme.captionFont
                    color: VudavTheme.dangerText
                    Accessible.name: "Host skills error: " + root.content.hostSkillsError

                    HoverHandler {
                        id: hostSkillsErrorHover
                    }
                    VudavToolTip {
                        text: root.content.hostSkillsError
                        shown: hostSkillsErrorHover.hovered
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: VudavTheme.hairline
                }

                StackLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: ["library", "host", "other"].indexOf(root.content.source)

                    // Library pane.
                    ColumnLayout {
                        spacing: 0
                        Text {
                            objectName: "skillsLibraryCaption"
                            Layout.fillWidth: true
                            Layout.margins: 8
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                            text: root.content.libraryCaption
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }
                        ListView {
                            id: libraryList

                            objectName: "skillsLibraryList"
                            visible: root.content.libraryRows.length > 0
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            // The selection is the view-model's; the list has
                            // no current row of its own.
                            currentIndex: -1
                            activeFocusOnTab: true
                            Accessible.role: Accessible.List
                            Accessible.name: "Skills"
                            Keys.onDownPressed: (event) => { event.accepted = root.content.moveSelection(1) }
                            Keys.onUpPressed: (event) => { event.accepted = root.content.moveSelection(-1) }
                            // Keyed: a skill's row lives as long as its revision.
                            model: VudavKeyedRows {
                                keyField: "digest"
                                rows: root.content.libraryRows
                            }

                            delegate: Rectangle {
                                id: libraryRow

                                required property var modelData
                                required property int index
                                readonly property bool picked: modelData.digest === root.content.selectedDigest

                                objectName: "skillRow_" + modelData.name
                                width: ListView.view.width
                                implicitHeight: libraryRowLayout.implicitHeight + 12
                                color: libraryRow.picked ? VudavTheme.withOpacity(VudavTheme.accent, 0.18) : "transparent"
                                // While the list has the keyboard, the picked
                                // row says so, and stays in sight as it moves.
                                border.width: libraryRow.picked && libraryList.activeFocus ? 2 : 0
                                border.color: VudavTheme.accentFill
                                onPickedChanged: if (libraryRow.picked && libraryList.activeFocus)
                                                     libraryList.positionViewAtIndex(libraryRow.index, ListView.Contain)
                                Accessible.role: Accessible.ListItem
                                Accessible.name: modelData.name
                                Accessible.selected: libraryRow.picked
                                Accessible.onPressAction: root.content.selectRevision(libraryRow.modelData.digest)

                                RowLayout {
                                    id: libraryRowLayout

                                    anchors.fill: parent
                                    anchors.margins: 6
                                    anchors.leftMargin: 8
                                    anchors.rightMargin: 8
                                    spacing: 8
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Text {
                                            Layout.fillWidth: true
                                            text: libraryRow.modelData.name
                                            textFormat: Text.PlainText
                                            font: VudavTheme.headingFont
                                            color: VudavTheme.text
                                            elide: Text.ElideRight
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: libraryRow.modelData.description
                                            textFormat: Text.PlainText
                                            font: VudavTheme.captionFont
                                            color: VudavTheme.secondaryText
                                            wrapMode: Text.Wrap
                                            maximumLineCount: 2
                                            elide: Text.ElideRight
                                        }
                                    }
                                    Rectangle {
                                        objectName: "trustBadge_" + libraryRow.modelData.name
                                        Layout.alignment: Qt.AlignTop
                                        implicitWidth: badgeText.implicitWidth + 14
                                        implicitHeight: badgeText.implicitHeight + 4
                                        radius: height / 2
                                        color: VudavTheme.withOpacity(root.trustColor(libraryRow.modelData.trust), 0.12)
                                        Accessible.role: Accessible.StaticText
                                        Accessible.name: "Trust: " + libraryRow.modelData.trustText
                                        Text {
                                            id: badgeText

                                            anchors.centerIn: parent
                                            text: libraryRow.modelData.trustText
                                            textFormat: Text.PlainText
                                            font.pixelSize: 11
                                            font.weight: Font.Medium
                                            color: root.trustColor(libraryRow.modelData.trust)
                                        }
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: {
                                        libraryList.forceActiveFocus()
                                        root.content.selectRevision(libraryRow.modelData.digest)
                                    }
                                }
                            }
                        }
                        ColumnLayout {
                            id: libraryEmpty

                            visible: root.content.libraryRows.length === 0
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.margins: 16
                            spacing: 6

                            // Its Import goes once the library has a skill.
                            VudavFocusKeeper {
                                place: libraryEmpty
                                onLost: root.keyboardToLibrary()
                            }
                            Item {
                                Layout.fillHeight: true
                            }
                            Text {
                                objectName: "skillsLibraryEmpty"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: root.content.libraryEmptyText
                                textFormat: Text.PlainText
                                font: VudavTheme.captionFont
                                color: VudavTheme.secondaryText
                                Accessible.name: text
                            }
                            VudavButton {
                                id: libraryImportButton

                                objectName: "skillsLibraryImport"
                                visible: root.content.showLibraryImport
                                Layout.alignment: Qt.AlignHCenter
                                text: "Import\u2026"
                                onClicked: importPanel.toggle(libraryImportButton, 0, libraryImportButton.height)
                            }
                            Item {
                                Layout.fillHeight: true
                            }
                        }
                    }

                    // Host pane.
                    ColumnLayout {
                        spacing: 0
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 8
                            Text {
                                text: "Host (Dora VEZ)"
                                textFormat: Text.PlainText
                                font: VudavTheme.headingFont
                                color: VudavTheme.text
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            VudavSpinner {
                                objectName: "hostSkillsWorking"
                                visible: root.content.hostWorking
                                implicitWidth: 18
                                implicitHeight: 18
                            }
                            VudavButton {
                                objectName: "hostSkillsRefresh"
                                text: "Refresh"
                                enabled: !root.content.hostWorking
                                onClicked: root.content.refreshHost()
                                VudavToolTip { text: "Re-list skills from the Dora VEZ"; shown: parent.hovered }
                            }
                        }
                        Text {
                            objectName: "hostSkillsState"
                            visible: text !== ""
                            Layout.fillWidth: true
                            Layout.margins: 8
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                            wrapMode: Text.Wrap
                            text: root.content.hostStateText !== "" ? root.content.hostStateText : root.content.hostCaption
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }
                        ListView {
                            objectName: "hostSkillsList"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            spacing: 8
                            currentIndex: -1
                            // Keyed: a skill switched keeps its row, and the
                            // keyboard on its button.
                            model: VudavKeyedRows {
                                keyField: "id"
                                rows: root.content.hostRows
                            }

                            delegate: ColumnLayout {
                                id: hostRow

                                required property var modelData

                                objectName: "hostSkill_" + modelData.id
                                width: ListView.view.width - 16
                                x: 8
                                spacing: 4
                                RowLayout {
                                    Layout.fillWidth: true
                                    Text {
                                        Layout.fillWidth: true
                                        text: hostRow.modelData.name
                                        textFormat: Text.PlainText
                                        font: VudavTheme.headingFont
                                        color: VudavTheme.text
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        objectName: "hostActivation_" + hostRow.modelData.id
                                        text: hostRow.modelData.activation
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: hostRow.modelData.on ? VudavTheme.successText : VudavTheme.secondaryText
                                        Accessible.name: text
                                    }
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: hostRow.modelData.detail
                                    textFormat: Text.PlainText
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                    elide: Text.ElideRight
                                }
                                RowLayout {
                                    VudavButton {
                                        objectName: "hostToggle_" + hostRow.modelData.id
                                        text: hostRow.modelData.toggleLabel
                                        onClicked: root.content.setHostEnabled(hostRow.modelData.id, hostRow.modelData.listed)
                                    }
                                    VudavButton {
                                        objectName: "hostImport_" + hostRow.modelData.id
                                        text: "Import"
                                        onClicked: root.content.importHost(hostRow.modelData.id)
                                        VudavToolTip { text: "Import this host skill into the library"; shown: parent.hovered }
                                    }
                                }
                            }
                        }
                    }

                    // Other-tools pane.
                    ColumnLayout {
                        spacing: 0
                        Flow {
                            objectName: "foreignTool"
                            Layout.fillWidth: true
                            Layout.margins: 8
                            Layout.topMargin: 6
                            Layout.bottomMargin: 6
                            spacing: 4
                            Accessible.role: Accessible.Grouping
                            Accessible.name: "Import skills from"

                            Repeater {
                                model: root.content.foreignTools

                                VudavButton {
                                    required property var modelData

                                    objectName: "foreignTool_" + modelData.raw
                                    kind: root.content.foreignTool === modelData.raw ? "primary" : "secondary"
                                    text: modelData.title
                                    choice: true
                                    checked: root.content.foreignTool === modelData.raw
                                    onClicked: root.content.foreignTool = modelData.raw
                                }
                            }
                        }
                        Text {
                            objectName: "foreignCaption"
                            visible: root.content.foreignRows.length > 0
                            Layout.fillWidth: true
                            Layout.margins: 8
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                            text: root.content.foreignCaption
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                        }
                        ListView {
                            objectName: "foreignList"
                            visible: root.content.foreignRows.length > 0
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            spacing: 6
                            currentIndex: -1
                            model: VudavKeyedRows {
                                keyField: "path"
                                rows: root.content.foreignRows
                            }

                            delegate: RowLayout {
                                id: foreignRow

                                required property var modelData

                                objectName: "foreignSkill_" + modelData.name
                                width: ListView.view.width - 16
                                x: 8
                                spacing: 8
                                Accessible.role: Accessible.ListItem
                                Accessible.name: modelData.accessibleName
                                Accessible.description: modelData.path

                                HoverHandler {
                                    id: foreignRowHover
                                }
                                // The button's own help takes over on the button.
                                VudavToolTip {
                                    text: foreignRow.modelData.path
                                    shown: foreignRowHover.hovered && !foreignAction.hovered
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 1
                                    Text {
                                        Layout.fillWidth: true
                                        text: foreignRow.modelData.name
                                        textFormat: Text.PlainText
                                        font: VudavTheme.headingFont
                                        color: VudavTheme.text
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: foreignRow.modelData.summary
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.secondaryText
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                    }
                                }
                                VudavSpinner {
                                    visible: foreignRow.modelData.importing
                                    implicitWidth: 18
                                    implicitHeight: 18
                                }
                                VudavButton {
                                    id: foreignAction

                                    objectName: "foreignImport_" + foreignRow.modelData.name
                                    visible: !foreignRow.modelData.importing
                                    text: foreignRow.modelData.actionLabel
                                    onClicked: root.content.importForeign(foreignRow.modelData.path)
                                    VudavToolTip { text: foreignRow.modelData.actionHelp; shown: parent.hovered && foreignRow.modelData.actionHelp !== "" }
                                }
                            }
                        }
                        Text {
                            visible: root.content.foreignRows.length > 0
                            Layout.fillWidth: true
                            Layout.margins: 8
                            Layout.topMargin: 6
                            Layout.bottomMargin: 6
                            wrapMode: Text.Wrap
                            text: "Imported skills land in the library as unreviewed revisions \u2014 read one before you trust it."
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                        }
                        Text {
                            objectName: "foreignEmpty"
                            visible: root.content.foreignRows.length === 0
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            Layout.margins: 16
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.Wrap
                            text: root.content.foreignEmptyText
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }
                    }
                }
            }

            // --- Detail pane -----------------------------------------------------------
            Item {
                T.SplitView.minimumWidth: 280
                T.SplitView.fillWidth: true

                ColumnLayout {
                    id: placeholder

                    objectName: "skillsPlaceholder"
                    visible: !root.content.hasSelection
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 32, 420)
                    spacing: 8

                    // Its Import goes with it as the imported skill is chosen.
                    VudavFocusKeeper {
                        place: placeholder
                        onLost: root.keyboardToLibrary()
                    }
                    VudavIconView {
                        Layout.alignment: Qt.AlignHCenter
                        icon: "sparkles"
                        color: VudavTheme.secondaryText
                    }
                    Text {
                        objectName: "skillsPlaceholderTitle"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: root.content.placeholderTitle
                        textFormat: Text.PlainText
                        font: VudavTheme.headingFont
                        color: VudavTheme.text
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: root.content.placeholderText
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.secondaryText
                        Accessible.name: text
                    }
                    VudavButton {
                        id: importSkillButton

                        objectName: "skillsImportSkill"
                        Layout.alignment: Qt.AlignHCenter
                        kind: "primary"
                        text: "Import a skill\u2026"
                        onClicked: importPanel.toggle(importSkillButton, 0, importSkillButton.height)
                    }
                }

                SkillsInspector {
                    objectName: "skillsInspector"
                    visible: root.content.hasSelection
                    anchors.fill: parent
                    content: root.content
                }
            }
        }
    }

    // The new-skill sheet.
    VudavSheet {
        id: createSheet

        objectName: "skillsCreateSheet"
        initialFocusItem: draftNameField
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        width: 460
        padding: 16
        modal: true
        shown: root.content.creating
        closePolicy: root.content.creatingSkill ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
        onDismissed: root.content.creating = false
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }

        ColumnLayout {
            id: createColumn

            width: createSheet.availableWidth
            spacing: 12
            Text {
                text: "New skill"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            VudavTextField {
                id: draftNameField
                objectName: "skillsDraftName"
                Layout.fillWidth: true
                placeholderText: "Name (letters, digits, dashes)"
                Accessible.name: "Name (letters, digits, dashes)"
                text: root.content.draftSkillName
                onTextEdited: root.content.draftSkillName = text
                // Return is the sheet's default action; Create refuses
                // itself while the draft is not yet enough.
                onAccepted: root.content.createSkill()
            }
            Text {
                objectName: "skillsSavedName"
                visible: text !== ""
                text: root.content.savedNameLine
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: root.content.savedNameAccepted ? VudavTheme.secondaryText : VudavTheme.dangerText
                Accessible.name: text
            }
            Text {
                text: "What should it do?"
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
            }
            // Grows to eight lines, then scrolls: a longer description stays
            // inside the field.
            VudavScrollArea {
                Layout.fillWidth: true
                Layout.minimumHeight: 3 * VudavTheme.bodyFont.pixelSize * 1.5
                Layout.maximumHeight: 8 * VudavTheme.bodyFont.pixelSize * 1.5
                contentWidth: availableWidth
                clip: true

                VudavTextArea {
                    objectName: "skillsDraftDescription"
                    wrapMode: TextEdit.Wrap
                    placeholderText: "e.g. Review a pull request against our house style"
                    Accessible.name: "What should it do?"
                    typedText: root.content.draftSkillDescription
                    onTypedTextChanged: if (typedText !== root.content.draftSkillDescription) root.content.draftSkillDescription = typedText
                }
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Creates a SKILL.md in your library with this name and description. Open it afterwards to add detail, or ask Muse to fill it in."
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
            }
            Text {
                objectName: "skillsCreateError"
                visible: root.content.createError !== ""
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.content.createError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                Item {
                    Layout.fillWidth: true
                }
                VudavButton {
                    objectName: "skillsCreateCancel"
                    text: "Cancel"
                    enabled: !root.content.creatingSkill
                    onClicked: root.content.creating = false
                }
                VudavButton {
                    objectName: "skillsCreateButton"
                    kind: "primary"
                    text: "Create"
                    enabled: root.content.createValid && !root.content.creatingSkill
                    onClicked: root.content.createSkill()
                }
            }
        }
    }

    // The notice.
    VudavSheet {
        id: noticeDialog

        objectName: "skillsNotice"
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        width: 400
        padding: 16
        modal: true
        shown: root.content.notice !== ""
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        // Its one button takes the keyboard, as an alert's does.
        initialFocusItem: noticeOK
        onDismissed: root.content.dismissNotice()
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }

        ColumnLayout {
            width: noticeDialog.availableWidth
            spacing: 12
            Text {
                text: "Skills"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "skillsNoticeText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.content.notice
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                Accessible.name: text
            }
            VudavButton {
                id: noticeOK
                objectName: "skillsNoticeOK"
                Layout.alignment: Qt.AlignRight
                kind: "primary"
                text: "OK"
                onClicked: root.content.dismissNotice()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }

    // The confirmation of a change to the host's skills.
    VudavSheet {
        id: hostChangeDialog

        objectName: "skillsHostChange"
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        width: 440
        padding: 16
        modal: true
        shown: root.content.hostChangePending
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        onDismissed: root.content.cancelHostChange()
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }

        ColumnLayout {
            width: hostChangeDialog.availableWidth
            spacing: 12
            Text {
                objectName: "skillsHostChangeTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.content.hostChangeTitle
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                objectName: "skillsHostChangeMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.content.hostChangeMessage
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                VudavButton {
                    objectName: "skillsHostChangeCancel"
                    text: "Cancel"
                    onClicked: root.content.cancelHostChange()
                }
                VudavButton {
                    objectName: "skillsHostChangeConfirm"
                    kind: "primary"
                    text: root.content.hostChangeConfirmLabel
                    onClicked: root.content.performHostChange()
                }
            }
        }
    }
}
