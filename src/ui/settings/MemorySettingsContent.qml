import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The "Memory" section of the settings screen. All logic sits in
// MemorySettingsViewModel; this file lays it out and forwards events, with
// the design system's colours and fonts.
VudavScrollView {
    id: root

    required property MemorySettingsViewModel viewModel

    objectName: "memorySettingsContent"

    Component.onCompleted: root.viewModel.refresh()

    // Emitted with the error line once an action's failure is shown in it,
    // for a page that holds this pane in a scroll view of its own to bring
    // the line into sight there too.
    signal failureShown(Item line)

    // The error line sits at the foot of the pane, far below the controls
    // on a long page: a Save refused there would seem to do nothing. After
    // the person's own action, a failure it left is brought into sight and
    // read out; one a mere redraw found stays where it is.
    function showFailure(): void {
        if (root.viewModel.errorText.length === 0)
            return
        root.reveal(memoryErrorLine)
        root.failureShown(memoryErrorLine)
        Announcer.announce(root.viewModel.errorText)
    }

    // Edit and Add go disabled or empty as the editor opens under them, so
    // the focus goes on into the text the user opened it to write.
    function focusEditor(): void {
        if (root.viewModel.editorOpen)
            memoryEditor.forceActiveFocus(Qt.OtherFocusReason)
    }

    // Saved, cancelled or deleted, the editor closes with the keyboard in
    // it: the keyboard goes back to the memory's Edit button, or, with the
    // memory gone, to the name of a new one.
    property string editedEntry
    readonly property string selectedEntry: root.viewModel.selectedEntry
    onSelectedEntryChanged: if (root.selectedEntry !== "") root.editedEntry = root.selectedEntry
    readonly property bool editing: root.viewModel.editorOpen
    onEditingChanged: if (!root.editing) Qt.callLater(root.keyboardBackFromEditor)
    function keyboardBackFromEditor(): void {
        if (root.editing || !VudavFocus.fellBack(root))
            return
        for (let i = 0; i < memoryRepeater.count; ++i) {
            const row = memoryRepeater.itemAt(i)
            if (row && row.modelData.name === root.editedEntry && row.takeFocus())
                return
        }
        newMemoryName.forceActiveFocus(Qt.OtherFocusReason)
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 10

        // Any file may be imported, Markdown or not; made when first asked for.
        // In the layout, as the scroll view takes its one child for its content.
        VudavOnDemand {
            id: importPanel

            VudavFolderPanel {
                id: importFilePanel

                objectName: "memoryImportPanel"
                title: root.viewModel.panelMessage
                acceptLabel: "Import"
                choosesFiles: true
                onAccepted: {
                    root.viewModel.importFile(importFilePanel.selectedFiles[0].toString())
                    root.showFailure()
                }
            }
        }

        T.Label {
            objectName: "memoryIntroduction"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            text: "Standing instructions for every live turn — how you work, who Corvel should be. Personal memory is the default: it applies to every project. Project notes add to it for one project only, and are also reachable by right-clicking that project in the sidebar. Personal files are shared with the Dora VEZ (the model can read and write them)."
            textFormat: Text.PlainText
            Accessible.name: text
        }

        VudavToggle {
            objectName: "usePersonalMemory"
            Layout.fillWidth: true
            title: "Use personal memory"
            checked: root.viewModel.memoryPersonalEnabled
            onToggled: root.viewModel.memoryPersonalEnabled = checked
            Accessible.name: title
            VudavToolTip { text: "Prepend personal memory to every live turn (invisible in the transcript)"; shown: parent.hovered }
        }
        VudavToggle {
            objectName: "useProjectNotes"
            Layout.fillWidth: true
            title: "Use project notes"
            checked: root.viewModel.memoryProjectEnabled
            onToggled: root.viewModel.memoryProjectEnabled = checked
            Accessible.name: title
            VudavToolTip { text: "Prepend the selected project's notes to every live turn"; shown: parent.hovered }
        }
        VudavToggle {
            objectName: "useRepoConventions"
            Layout.fillWidth: true
            title: "Use repo conventions"
            enabled: root.viewModel.repoConventionsAvailable
            checked: root.viewModel.repoConventionsEnabled
            onToggled: root.viewModel.repoConventionsEnabled = checked
            Accessible.name: title
            VudavToolTip { text: "Requires Load each project's own skills and rules in Sandbox. Reads regular CORVEL.md / AGENTS.md / CLAUDE.md files from the project root."; shown: parent.hovered }
        }
        T.Label {
            objectName: "repoConventionsCaption"
            visible: !root.viewModel.repoConventionsAvailable
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            text: "Enable project skills and rules in Sandbox to use repo conventions."
            textFormat: Text.PlainText
            Accessible.name: text
        }

        // What Corvel knows
        VudavButton {
            objectName: "whatCorvelKnows"
            font: VudavTheme.headingFont
            text: "What Corvel knows"
            onClicked: root.viewModel.showKnown = !root.viewModel.showKnown
            Accessible.name: "What Corvel knows, " + (root.viewModel.showKnown ? "expanded" : "collapsed")
        }
        ColumnLayout {
            visible: root.viewModel.showKnown
            Layout.fillWidth: true

            T.Label {
                objectName: "knownEmptyCaption"
                visible: root.viewModel.knownText.length === 0
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                text: "Nothing yet. Add a memory below, or ask Corvel to remember something during a turn."
                textFormat: Text.PlainText
                Accessible.name: text
            }
            VudavScrollArea {
                visible: root.viewModel.knownText.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(220, knownArea.implicitHeight)
                // The text wraps to the area's width; left to follow the
                // text's own width, that width would chase itself.
                contentWidth: availableWidth
                VudavTextArea {
                    id: knownArea
                    objectName: "knownText"
                    readOnly: true
                    // At word ends where it can, anywhere in a word wider
                    // than the area (a key, a checksum): the area scrolls
                    // only up and down.
                    wrapMode: TextEdit.Wrap
                    font: VudavTheme.monoFont
                    text: root.viewModel.knownText
                    Accessible.name: "What Corvel knows"
                    background: Rectangle {
                        radius: 5
                        color: "transparent"
                        border.width: 1
                        border.color: knownArea.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
                    }
                }
            }
            T.Label {
                objectName: "knownCaption"
                visible: root.viewModel.knownText.length > 0
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                text: "This exact text is prepended to every live turn. Edit it by editing the memories below."
                textFormat: Text.PlainText
                Accessible.name: text
            }
            VudavButton {
                objectName: "copyAllMemory"
                visible: root.viewModel.knownText.length > 0
                text: "Copy all memory"
                onClicked: root.viewModel.copyKnownText()
                Accessible.name: text
                VudavToolTip { text: "Copy this block — to reuse in another tool, or to paste into a bug report"; shown: parent.hovered }
            }
        }

        // Personal memories
        RowLayout {
            Layout.fillWidth: true
            T.Label {
                text: "Memories — every project"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.text
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            T.Label {
                objectName: "memoryCount"
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                text: root.viewModel.memoryCountText
                textFormat: Text.PlainText
                Accessible.name: text
            }
        }
        T.Label {
            objectName: "noMemoriesCaption"
            visible: root.viewModel.memoryRows.length === 0
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            text: "Nothing saved yet. Add one below, or ask Corvel during a turn to remember something."
            textFormat: Text.PlainText
            Accessible.name: text
        }
        Repeater {
            id: memoryRepeater

            // Keyed: a memory's row lives as long as the memory. Hundreds
            // of them show their first rows in the next frame, the rest soon after.
            model: VudavKeyedRows {
                keyField: "name"
                rowsPerStep: 16
                rows: root.viewModel.memoryRows
            }
            delegate: RowLayout {
                required property var modelData

                function takeFocus(): bool {
                    return VudavFocus.focusFirst([editButton])
                }
                Layout.fillWidth: true
                objectName: "memoryRow:" + modelData.name
                Accessible.name: modelData.accessibleName
                ColumnLayout {
                    Layout.fillWidth: true
                    T.Label { textFormat: Text.PlainText; text: modelData.title; font: VudavTheme.bodyFont; color: VudavTheme.text; elide: Text.ElideRight; Layout.fillWidth: true }
                    // Elided within the row, so a long file name leaves Edit in the pane.
                    T.Label {
                        Layout.fillWidth: true
                        text: modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: VudavTheme.captionFont
                        color: VudavTheme.secondaryText
                    }
                }
                VudavButton {
                    id: editButton
                    objectName: "editMemory:" + modelData.name
                    text: modelData.editing ? "Editing" : "Edit"
                    enabled: !modelData.editing
                    onClicked: {
                        root.viewModel.selectEntry(modelData.name)
                        root.focusEditor()
                    }
                    Accessible.name: text
                }
            }
        }
        ColumnLayout {
            visible: root.viewModel.editorOpen
            Layout.fillWidth: true
            VudavTextArea {
                id: memoryEditor
                objectName: "memoryEditor"
                wrapMode: TextEdit.Wrap
                Layout.fillWidth: true
                Layout.minimumHeight: 140
                font: VudavTheme.monoFont
                typedText: root.viewModel.editorText
                onTypedTextChanged: root.viewModel.editorText = typedText
                textHolder: root.viewModel.selectedEntry
                Accessible.name: "Memory editor"
                background: Rectangle {
                    radius: 5
                    color: "transparent"
                    border.width: 1
                    border.color: memoryEditor.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
                }
            }
            RowLayout {
                VudavButton {
                    objectName: "saveMemory"
                    text: "Save"
                    kind: "primary"
                    enabled: root.viewModel.saveEnabled
                    onClicked: {
                        root.viewModel.saveEntry()
                        root.showFailure()
                    }
                    Accessible.name: text
                }
                VudavButton {
                    objectName: "cancelMemory"
                    text: "Cancel"
                    onClicked: root.viewModel.cancelEntry()
                    Accessible.name: text
                }
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "deleteMemory"
                    text: "Delete"
                    kind: "dangerGhost"
                    onClicked: {
                        root.viewModel.deleteEntry()
                        root.showFailure()
                    }
                    Accessible.name: text
                }
            }
        }
        RowLayout {
            HoverHandler { id: addHover }
            VudavTextField {
                id: newMemoryName
                objectName: "newMemoryName"
                Layout.maximumWidth: 220
                placeholderText: "new-memory.md"
                text: root.viewModel.newName
                onTextEdited: root.viewModel.newName = text
                Accessible.name: "new-memory.md"
            }
            VudavButton {
                objectName: "addMemory"
                text: "Add memory"
                enabled: root.viewModel.addEnabled
                onClicked: {
                    root.viewModel.createEntry()
                    root.focusEditor()
                }
                Accessible.name: text
            }
            VudavToolTip { text: "Create a personal memory file (plain .md name, no folders)"; shown: addHover.hovered }
        }

        // Project notes
        RowLayout {
            T.Label { textFormat: Text.PlainText; text: "Project notes"; font: VudavTheme.labelFont; color: VudavTheme.text; Accessible.name: text }
            T.Label {
                objectName: "noProjectsCaption"
                visible: !root.viewModel.hasProjects
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                text: "Add a project first — notes are per project."
                textFormat: Text.PlainText
                Accessible.name: text
            }
            VudavComboBox {
                objectName: "notesProjectPicker"
                visible: root.viewModel.hasProjects
                Layout.maximumWidth: 240
                model: root.viewModel.projectNames
                currentIndex: root.viewModel.notesProjectIndex
                onActivated: (index) => root.viewModel.notesProjectIndex = index
                Accessible.name: "Project"
                VudavToolTip { text: "Edit any project's notes, not only the open one"; shown: parent.hovered }
            }
        }
        ColumnLayout {
            id: projectNotes

            visible: root.viewModel.hasProjects
            Layout.fillWidth: true

            // Save goes disabled and Revert hides with the draft they
            // settle: the keyboard of the person who pressed one goes back
            // to the notes.
            readonly property VudavFocusReturn keyboardBack: VudavFocusReturn {
                place: projectNotes
                target: projectNotesEditor
                working: root.viewModel.projectDraftPending
            }

            T.Label {
                objectName: "notesScopeCaption"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                text: root.viewModel.notesScopeCaption
                textFormat: Text.PlainText
                Accessible.name: text
            }
            VudavTextArea {
                id: projectNotesEditor
                objectName: "projectNotesEditor"
                wrapMode: TextEdit.Wrap
                Layout.fillWidth: true
                Layout.minimumHeight: 100
                font: VudavTheme.monoFont
                typedText: root.viewModel.projectNotesText
                onTypedTextChanged: if (activeFocus) root.viewModel.projectNotesText = typedText
                textHolder: String(root.viewModel.notesProjectIndex)
                Accessible.name: "Project notes"
                background: Rectangle {
                    radius: 5
                    color: "transparent"
                    border.width: 1
                    border.color: projectNotesEditor.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
                }
            }
            RowLayout {
                VudavButton {
                    objectName: "saveProjectNotes"
                    text: "Save project notes"
                    enabled: root.viewModel.projectNotesSaveEnabled
                    onClicked: {
                        projectNotes.keyboardBack.arm()
                        root.viewModel.saveProjectNotes()
                        root.showFailure()
                    }
                    Accessible.name: text
                }
                VudavButton {
                    objectName: "revertProjectNotes"
                    visible: root.viewModel.projectDraftPending
                    text: "Revert"
                    onClicked: {
                        projectNotes.keyboardBack.arm()
                        root.viewModel.revertProjectNotes()
                        root.showFailure()
                    }
                    Accessible.name: text
                }
            }
        }

        // Import
        RowLayout {
            T.Label { textFormat: Text.PlainText; text: "Bring in memory from"; font: VudavTheme.labelFont; color: VudavTheme.text; Accessible.name: text }
            VudavSegmentedControl {
                objectName: "importToolPicker"
                // The titles are the segments' values: the view-model keeps
                // the choice as an index into the same list.
                segments: root.viewModel.importToolTitles.map(title => ({
                    value: title, title: title, objectName: "importTool:" + title
                }))
                current: root.viewModel.importToolTitles[root.viewModel.importToolIndex] ?? ""
                onActivated: (value) => root.viewModel.importToolIndex = root.viewModel.importToolTitles.indexOf(value)
                Accessible.name: "Tool"
            }
        }
        // Laid to the pane's width: the project's choice names the project,
        // and a long name breaks in its label instead of widening the pane.
        ColumnLayout {
            visible: root.viewModel.hasProjects
            Layout.fillWidth: true
            T.Label { textFormat: Text.PlainText; text: "Import into"; font: VudavTheme.labelFont; color: VudavTheme.text; Accessible.name: text }
            VudavRadioButton {
                objectName: "importIntoPersonal"
                Layout.fillWidth: true
                text: "Personal memory — every project"
                checked: !root.viewModel.importToProject
                onToggled: if (checked) root.viewModel.importToProject = false
                Accessible.name: text
            }
            VudavRadioButton {
                objectName: "importIntoProject"
                Layout.fillWidth: true
                text: root.viewModel.projectDestinationLabel
                checked: root.viewModel.importToProject
                onToggled: if (checked) root.viewModel.importToProject = true
                Accessible.name: text
            }
        }
        T.Label {
            objectName: "noSourcesCaption"
            visible: root.viewModel.sourceRows.length === 0
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            text: root.viewModel.noSourcesCaption
            textFormat: Text.PlainText
            Accessible.name: text
        }
        Repeater {
            model: root.viewModel.sourceRows
            delegate: RowLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                objectName: "sourceRow:" + modelData.label
                Accessible.name: modelData.accessibleName
                HoverHandler { id: sourceHover }
                ColumnLayout {
                    Layout.fillWidth: true
                    T.Label { textFormat: Text.PlainText; text: modelData.label; font: VudavTheme.bodyFont; color: VudavTheme.text; elide: Text.ElideRight; Layout.fillWidth: true }
                    T.Label {
                        text: modelData.detail
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                        font: VudavTheme.captionFont
                        color: VudavTheme.secondaryText
                    }
                }
                VudavButton {
                    objectName: "importSource:" + modelData.label
                    text: "Import"
                    onClicked: {
                        root.viewModel.importSource(index)
                        root.showFailure()
                    }
                    Accessible.name: text
                }
                VudavToolTip { text: modelData.path; shown: sourceHover.hovered }
            }
        }
        RowLayout {
            VudavButton {
                objectName: "chooseMarkdownFile"
                text: "Choose a Markdown file…"
                onClicked: importPanel.make().open()
                Accessible.name: text
                VudavToolTip { text: "Import any Markdown document — a spec, a house-style doc, another tool's notes"; shown: parent.hovered }
            }
            Item { Layout.fillWidth: true }
        }
        T.Label {
            objectName: "importCopyCaption"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            text: "An import is a copy. Editing it here does not change the original."
            textFormat: Text.PlainText
            Accessible.name: text
        }
        T.Label {
            id: memoryErrorLine

            objectName: "memoryErrorLine"
            visible: root.viewModel.errorText.length > 0
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            font: VudavTheme.captionFont
            color: VudavTheme.dangerText
            text: root.viewModel.errorText
            textFormat: Text.PlainText
            Accessible.name: text
        }
    }
}
