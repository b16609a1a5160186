import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The routines screen: the routine cards, or the empty state with its
// starter templates; the add sheet, the run-options sheet and the delete
// confirmation. All wording, ordering and run rules come from the
// view-model (`content`); this file lays out, binds and forwards.
Item {
    id: root

    required property QtObject model
    // Created here so the screen starts with its own view state each time.
    readonly property ScheduledViewModel content: ScheduledViewModel {
        model: root.model
        onRunProjectRequested: projectID => root.runProject(projectID)
    }

    // A routine ran; its project is the one to show.
    signal runProject(string projectID)

    implicitHeight: root.content.empty ? emptyState.implicitHeight : listColumn.implicitHeight
    Component.onCompleted: root.content.shown()

    // The first routine added replaces the empty state, and a deleted
    // routine's card goes: the button the keyboard was on goes with them.
    // The focus moves to the add button shown, unless the person has
    // already put it somewhere else.
    function keepKeyboardOnScreen(): void {
        if (addSheet.visible || optionsSheet.visible || deleteDialog.visible)
            return
        const focused = root.Window.activeFocusItem
        if (focused && focused.visible && !VudavFocus.holds(focused, root))
            return
        const next = root.content.empty ? startFromScratch : addRoutineHeader
        if (next.visible && next.enabled)
            next.forceActiveFocus(Qt.OtherFocusReason)
    }
    // A deleted routine's card goes after its confirmation has closed.
    Connections {
        target: cardRows
        function onRowsRemoved(): void {
            Qt.callLater(root.keepKeyboardOnScreen)
        }
    }

    component BodyText: Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: VudavTheme.bodyFont
        color: VudavTheme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The execution options both sheets share.
    component ExecOptionsFields: ColumnLayout {
        id: fields
        property bool busy: false
        spacing: 8
        enabled: !fields.busy

        VudavToggle {
            objectName: "routineHeadless"
            title: "Headless (muse exec)"
            checked: root.content.execHeadless
            onToggled: root.content.execHeadless = checked
            HoverHandler { id: headlessHover }
            VudavToolTip {
                text: "Run non-interactively without switching projects; output lands in the routine's chat"
                shown: headlessHover.hovered
            }
        }
        RowLayout {
            visible: root.content.execHeadless
            spacing: 8
            BodyText { Layout.fillWidth: false; text: "Preset" }
            VudavComboBox {
                objectName: "routinePreset"
                Accessible.name: "Preset"
                model: ["Default"].concat(root.content.presetChoices)
                currentIndex: Math.max(0, root.content.presetChoices.indexOf(root.content.execPreset) + 1)
                onActivated: (index) => root.content.execPreset = index === 0 ? "" : root.content.presetChoices[index - 1]
                VudavToolTip { text: "Built-in exec preset (muse exec --preset)"; shown: parent.hovered }
            }
        }
        VudavTextField {
            objectName: "routineProfile"
            visible: root.content.execHeadless
            Layout.fillWidth: true
            placeholderText: "Permission profile ID (optional)"
            Accessible.name: "Permission profile ID (optional)"
            text: root.content.execProfile
            textHolder: root.content.draftHolder
            onTextEdited: root.content.execProfile = text
            VudavToolTip { text: "Named permission profile (muse exec --permission-profile)"; shown: parent.hovered }
        }
        RowLayout {
            visible: root.content.execHeadless
            spacing: 8
            BodyText { Layout.fillWidth: false; text: "Worktree" }
            VudavComboBox {
                objectName: "routineWorktree"
                Accessible.name: "Worktree"
                model: ["Default (off)", "Create", "Existing"]
                currentIndex: Math.max(0, root.content.worktreeChoices.indexOf(root.content.execWorktree) + 1)
                onActivated: (index) => root.content.execWorktree = index === 0 ? "" : root.content.worktreeChoices[index - 1]
                VudavToolTip { text: "Session git worktree for the headless run"; shown: parent.hovered }
            }
        }
    }

    // A: the list.
    ColumnLayout {
        id: listColumn
        visible: !root.content.empty
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Text {
                objectName: "routineCount"
                text: root.content.countText
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.tertiaryText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            VudavButton {
                id: addRoutineHeader

                objectName: "addRoutineHeader"
                text: "Add Routine…"
                contentItem: VudavButtonLabel { button: addRoutineHeader; icon: "plus" }
                enabled: root.content.hasProjects
                onClicked: root.content.beginAdd()
                HoverHandler { id: addHeaderHover }
                VudavToolTip { text: "Add a routine"; shown: addHeaderHover.hovered }
            }
        }

        VudavScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: routineList.implicitHeight + 32
            T.ScrollBar.vertical.policy: T.ScrollBar.AsNeeded

            ColumnLayout {
                id: routineList
                x: 16
                y: 16
                width: scroller.availableWidth - 32
                spacing: 12

                Repeater {
                    // Keyed: a card lives as long as its routine, so a
                    // toggle or a run keeps the keyboard where it was.
                    // A long list shows its first cards in the next frame
                    // and the rest soon after, not all at the cost of one.
                    model: VudavKeyedRows {
                        id: cardRows

                        keyField: "id"
                        rowsPerStep: 16
                        rows: root.content.rows
                    }
                    delegate: VudavCard {
                        id: card
                        required property var modelData
                        // Run now and Stop stand in for each other as a run
                        // starts and ends; the keyboard goes with them.
                        onModelDataChanged: Qt.callLater(card.keepFocusInCard)
                        function keepFocusInCard(): void {
                            VudavFocus.handOn(card, [runButton, stopButton])
                        }
                        objectName: "routineCard_" + card.modelData.id
                        Accessible.name: card.modelData.accessibleLabel
                        Layout.fillWidth: true

                        RowLayout {
                            width: card.availableWidth
                            spacing: 12
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                BodyText {
                                    objectName: "routineName_" + card.modelData.id
                                    text: card.modelData.name
                                    font: VudavTheme.headingFont
                                }
                                BodyText {
                                    objectName: "routineLine_" + card.modelData.id
                                    text: card.modelData.line
                                    color: VudavTheme.secondaryText
                                }
                            }
                            Item { Layout.minimumWidth: 8 }
                            VudavToggle {
                                objectName: "routineEnabled_" + card.modelData.id
                                Accessible.name: "Enable " + card.modelData.name
                                checked: card.modelData.enabled
                                // The switch shows the stored flag: a refused
                                // change leaves the row as it was, so nothing
                                // else would bring the click's value back.
                                onToggled: {
                                    root.content.setEnabled(card.modelData.id, checked)
                                    checked = Qt.binding(() => card.modelData.enabled)
                                }
                            }
                            VudavButton {
                                id: stopButton
                                objectName: "routineStop_" + card.modelData.id
                                visible: card.modelData.stoppable
                                text: "Stop"
                                Accessible.name: "Stop routine " + card.modelData.name
                                onClicked: root.content.stop(card.modelData.id)
                            }
                            VudavButton {
                                id: runButton
                                objectName: "routineRun_" + card.modelData.id
                                visible: !card.modelData.stoppable
                                kind: "primary"
                                text: card.modelData.runTitle
                                enabled: card.modelData.runEnabled
                                onClicked: root.content.run(card.modelData.id)
                                HoverHandler { id: runHover }
                                VudavToolTip { text: card.modelData.runHelp; shown: runHover.hovered }
                            }
                            VudavButton {
                                objectName: "routineChat_" + card.modelData.id
                                visible: card.modelData.chatShown
                                text: "Open chat"
                                Accessible.name: "Open the chat of routine " + card.modelData.name
                                onClicked: root.content.openChat(card.modelData.id)
                                HoverHandler { id: chatHover }
                                VudavToolTip { text: "Show the chat this routine's runs post into"; shown: chatHover.hovered }
                            }
                            VudavButton {
                                objectName: "routineOptions_" + card.modelData.id
                                text: "Options…"
                                onClicked: root.content.beginEdit(card.modelData.id)
                                HoverHandler { id: optionsHover }
                                VudavToolTip { text: "Edit this routine's run mode and exec options"; shown: optionsHover.hovered }
                            }
                            VudavButton {
                                objectName: "routineDelete_" + card.modelData.id
                                kind: "dangerGhost"
                                text: "Delete"
                                onClicked: root.content.askDelete(card.modelData.id)
                                HoverHandler { id: deleteHover }
                                VudavToolTip { text: "Remove this routine"; shown: deleteHover.hovered }
                            }
                        }
                    }
                }
                VudavButton {
                    objectName: "addRoutineList"
                    text: "Add a routine…"
                    enabled: root.content.hasProjects
                    onClicked: root.content.beginAdd()
                }
                BodyText {
                    objectName: "routinesError"
                    visible: text.length > 0
                    text: root.content.errorMessage
                    color: VudavTheme.dangerText
                }
            }
        }
    }

    // B: the empty state.
    ColumnLayout {
        id: emptyState
        visible: root.content.empty
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 10

        VudavIconView {
            Layout.alignment: Qt.AlignHCenter
            icon: "clock"
            size: 22
            color: VudavTheme.accentFill
        }
        Text {
            objectName: "routinesEmptyTitle"
            Layout.alignment: Qt.AlignHCenter
            text: "No routines yet"
            textFormat: Text.PlainText
            font: VudavTheme.headingFont
            color: VudavTheme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "routinesEmptyExplanation"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 380
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Save a prompt, then run it any time with Run now. A planned schedule is kept as a note, not a timer."
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "routinesNoProjects"
            visible: !root.content.hasProjects
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            horizontalAlignment: Text.AlignHCenter
            text: "A routine runs in a project. Add one in Projects first."
            textFormat: Text.PlainText
            font: VudavTheme.labelFont
            color: VudavTheme.tertiaryText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            visible: root.content.hasProjects
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 620
            Layout.topMargin: 20
            spacing: 10
            Repeater {
                model: root.content.templates
                delegate: VudavAbstractButton {
                    id: templateCard
                    required property var modelData
                    objectName: "routineTemplate_" + templateCard.modelData.id
                    Layout.fillWidth: true
                    Layout.preferredWidth: 200
                    Layout.alignment: Qt.AlignTop
                    padding: 12
                    Accessible.role: Accessible.Button
                    Accessible.name: templateCard.modelData.accessibleLabel
                    Accessible.description: "Fills the add-routine form; you press Add"
                    onClicked: root.content.beginAddFromTemplate(templateCard.modelData.id)
                    HoverHandler { id: templateHover }
                    VudavToolTip { text: "Put this prompt in the add-routine form — you still press Add"; shown: templateHover.hovered }
                    background: VudavBackground { material: "level2" }
                    contentItem: ColumnLayout {
                        spacing: 8
                        Rectangle {
                            Layout.preferredWidth: 30
                            Layout.preferredHeight: 30
                            radius: 9
                            color: VudavTheme.withOpacity(VudavTheme.accent, 0.14)
                            Accessible.ignored: true
                            VudavIconView {
                                anchors.centerIn: parent
                                icon: templateCard.modelData.icon
                                size: 13
                                color: VudavTheme.accent
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: templateCard.modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: VudavTheme.labelFont
                            color: VudavTheme.text
                            Accessible.ignored: true
                        }
                        Text {
                            Layout.fillWidth: true
                            text: templateCard.modelData.detail
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: VudavTheme.captionFont
                            color: VudavTheme.tertiaryText
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
        VudavButton {
            id: startFromScratch
            objectName: "routineStartFromScratch"
            visible: root.content.hasProjects
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 14
            text: "Start from scratch"
            onClicked: root.content.beginAdd()
        }
        Text {
            objectName: "routinesEmptyError"
            visible: text.length > 0
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: root.content.errorMessage
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.dangerText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // The add sheet.
    VudavSheet {
        id: addSheet
        objectName: "routineAddSheet"
        initialFocusItem: routineNameField
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        width: Math.max(380, addColumn.implicitWidth + 32)
        padding: 16
        modal: true
        shown: root.content.addOpen
        closePolicy: root.content.saving ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
        onDismissed: root.content.cancelAdd()
        onClosed: Qt.callLater(root.keepKeyboardOnScreen)
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }

        ColumnLayout {
            id: addColumn
            spacing: 12
            Keys.onReturnPressed: root.content.submitAdd()

            Text {
                text: "Add routine"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                enabled: !root.content.saving
                VudavTextField {
                    id: routineNameField
                    objectName: "routineName"
                    Layout.fillWidth: true
                    placeholderText: "Name (e.g. Morning triage)"
                    Accessible.name: "Name (e.g. Morning triage)"
                    text: root.content.draftName
                    onTextEdited: root.content.draftName = text
                    onAccepted: root.content.submitAdd()
                }
                VudavTextField {
                    objectName: "routineSchedule"
                    Layout.fillWidth: true
                    placeholderText: "Schedule note (optional)"
                    Accessible.name: "Schedule note (optional)"
                    text: root.content.draftSchedule
                    onTextEdited: root.content.draftSchedule = text
                    onAccepted: root.content.submitAdd()
                }
                BodyText {
                    text: "Routines run only when you press Run now. This note does not start a timer."
                    font: VudavTheme.captionFont
                    color: VudavTheme.secondaryText
                }
                RowLayout {
                    spacing: 8
                    BodyText { Layout.fillWidth: false; text: "Project" }
                    VudavComboBox {
                        objectName: "routineProject"
                        Accessible.name: "Project"
                        Layout.fillWidth: true
                        model: root.content.projectChoices
                        textRole: "name"
                        valueRole: "id"
                        currentIndex: indexOfValue(root.content.draftProjectID)
                        onActivated: root.content.draftProjectID = currentValue
                    }
                }
                // Grows to six lines or so, then scrolls: a longer prompt
                // stays inside the field.
                VudavScrollArea {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 60
                    Layout.maximumHeight: 120
                    contentWidth: availableWidth
                    clip: true

                    VudavTextArea {
                        id: routinePromptArea
                        objectName: "routinePrompt"
                        wrapMode: TextEdit.Wrap
                        placeholderText: "Prompt to send"
                        Accessible.name: "Prompt to send"
                        background: Rectangle {
                            color: VudavTheme.opaqueCard
                            border.width: routinePromptArea.activeFocus ? 2 : 1
                            border.color: routinePromptArea.activeFocus ? VudavTheme.accentFill : VudavTheme.hairline
                            radius: 4
                        }
                        typedText: root.content.draftPrompt
                        onTypedTextChanged: if (typedText !== root.content.draftPrompt) root.content.draftPrompt = typedText
                    }
                }
                ExecOptionsFields {
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "routineAddCancel"
                    text: "Cancel"
                    enabled: !root.content.saving
                    onClicked: root.content.cancelAdd()
                }
                VudavButton {
                    objectName: "routineAddConfirm"
                    kind: "primary"
                    text: "Add"
                    enabled: root.content.addEnabled
                    onClicked: root.content.submitAdd()
                }
            }
            RowLayout {
                visible: root.content.saving
                VudavSpinner { implicitWidth: 18; implicitHeight: 18 }
                BodyText { text: "Saving routine…" }
            }
            BodyText {
                objectName: "routineSaveError"
                visible: text.length > 0
                text: root.content.saveError
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                Accessible.name: "Routine save error: " + text
            }
        }
    }

    // The run-options sheet.
    VudavSheet {
        id: optionsSheet
        objectName: "routineOptionsSheet"
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        // Titled with the routine's name: a long name wraps rather than
        // widen the sheet, and Save with it, past the window's edge.
        width: Math.min(Math.max(380, optionsColumn.implicitWidth + 32),
                        (T.Overlay.overlay ? T.Overlay.overlay.width : 380) - 40)
        padding: 16
        modal: true
        shown: root.content.optionsOpen
        closePolicy: root.content.optionsSaving ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
        onDismissed: root.content.cancelEdit()
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }

        ColumnLayout {
            id: optionsColumn
            width: optionsSheet.availableWidth
            spacing: 12
            Keys.onReturnPressed: root.content.saveExecOptions()

            Text {
                objectName: "routineOptionsTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.content.optionsTitle
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ExecOptionsFields {
                Layout.fillWidth: true
                busy: root.content.optionsSaving
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "routineOptionsCancel"
                    text: "Cancel"
                    enabled: !root.content.optionsSaving
                    onClicked: root.content.cancelEdit()
                }
                VudavButton {
                    objectName: "routineOptionsSave"
                    kind: "primary"
                    text: "Save"
                    enabled: !root.content.optionsSaving
                    onClicked: root.content.saveExecOptions()
                }
            }
            RowLayout {
                visible: root.content.optionsSaving
                VudavSpinner { implicitWidth: 18; implicitHeight: 18 }
                BodyText { text: "Saving options…" }
            }
            BodyText {
                objectName: "routineOptionsError"
                visible: text.length > 0
                text: root.content.optionsError
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                Accessible.name: "Routine options error: " + text
            }
        }
    }

    // The delete confirmation.
    VudavSheet {
        id: deleteDialog
        objectName: "routineDeleteDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        width: 400
        padding: 16
        modal: true
        shown: root.content.deleteOpen
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        onDismissed: root.content.cancelDelete()
        onClosed: Qt.callLater(root.keepKeyboardOnScreen)
        background: Rectangle {
            color: VudavTheme.ground
            radius: 10
            border.color: VudavTheme.hairline
        }
        ColumnLayout {
            width: deleteDialog.availableWidth
            spacing: 12
            Text {
                objectName: "routineDeleteTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.content.deleteTitle
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            BodyText {
                text: "The saved prompt is removed. Past runs stay in their project's chat."
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "routineDeleteCancel"
                    text: "Cancel"
                    onClicked: root.content.cancelDelete()
                }
                VudavButton {
                    objectName: "routineDeleteConfirm"
                    kind: "dangerGhost"
                    text: "Delete"
                    onClicked: root.content.confirmDelete()
                }
            }
        }
    }
}
