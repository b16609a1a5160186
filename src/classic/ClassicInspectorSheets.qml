import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The sheets of the classic inspector: new goal, edit goal, the goal's plan,
// the change review, a new task worktree and the agent config scaffold. Each
// is open exactly while its field in the view-model says so; every way of
// closing one goes back through the view-model.
Item {
    id: root

    required property ClassicInspectorModel inspector
    required property ClassicWindowModel window

    VudavSheet {
        id: newGoalSheet
        objectName: "newGoalSheet"
        accessibleName: "New goal"
        initialFocusItem: goalTitleField
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 16
        shown: root.inspector.showingNewGoal
        // Escape is Cancel and empties the drafts; a press outside only
        // closes the sheet, which opens again with them.
        closePolicy: Popup.CloseOnPressOutside
        onDismissed: root.inspector.dismissNewGoal()
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }

        contentItem: ColumnLayout {
            spacing: 10
            Text { textFormat: Text.PlainText; text: "New goal"; font: VudavTheme.headingFont; color: VudavTheme.text }
            VudavTextField {
                id: goalTitleField
                objectName: "goalTitle"
                placeholderText: "Goal title"
                Accessible.name: "Goal title"
                text: root.inspector.goalDraft
                onTextEdited: root.inspector.goalDraft = text
                Layout.minimumWidth: 380
                Layout.fillWidth: true
            }
            ClassicCaption { text: "What should be true when this is done?" }
            VudavTextArea {
                id: goalRequestEditor
                objectName: "goalRequest"
                wrapMode: TextEdit.Wrap
                Accessible.name: "Goal request"
                typedText: root.inspector.goalRequestDraft
                onTypedTextChanged: if (typedText !== root.inspector.goalRequestDraft) root.inspector.goalRequestDraft = typedText
                Layout.minimumHeight: 80
                Layout.fillWidth: true
            }
            ClassicErrorLine { text: root.inspector.goalError; Accessible.name: "Goal failed: " + text }
            RowLayout {
                Item { Layout.fillWidth: true }
                VudavButton { objectName: "cancelNewGoal"; text: "Cancel"; onClicked: root.inspector.cancelNewGoal() }
                VudavButton {
                    objectName: "createGoal"
                    kind: "primary"
                    text: "Create goal"
                    enabled: root.inspector.createGoalEnabled
                    onClicked: root.inspector.createGoal()
                }
            }
        }

        // Return creates the goal, except in the request, where it starts a
        // new line.
        Shortcut {
            enabled: newGoalSheet.visible && root.inspector.createGoalEnabled && !goalRequestEditor.activeFocus
            sequences: ["Return", "Enter"]
            context: Qt.WindowShortcut
            onActivated: root.inspector.createGoal()
        }
        Shortcut {
            enabled: newGoalSheet.visible
            sequence: "Escape"
            context: Qt.WindowShortcut
            onActivated: root.inspector.cancelNewGoal()
        }
    }

    VudavSheet {
        objectName: "editGoalSheet"
        accessibleName: "Edit goal"
        initialFocusItem: editGoalTitleField
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 20
        shown: root.inspector.editingGoal
        // Escape is Cancel; a stray press outside keeps the title being typed.
        closePolicy: Popup.CloseOnEscape
        onDismissed: root.inspector.cancelEditGoal()
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }

        contentItem: ColumnLayout {
            spacing: 12
            Text { textFormat: Text.PlainText; text: "Edit goal"; font: VudavTheme.headingFont; color: VudavTheme.text }
            VudavTextField {
                id: editGoalTitleField
                objectName: "editGoalTitle"
                placeholderText: "Goal title"
                Accessible.name: "Goal title"
                text: root.inspector.editingGoalTitle
                onTextEdited: root.inspector.editingGoalTitle = text
                onAccepted: root.inspector.saveGoalTitle()
                Layout.minimumWidth: 420
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                VudavButton { objectName: "cancelEditGoal"; text: "Cancel"; onClicked: root.inspector.cancelEditGoal() }
                VudavButton {
                    objectName: "saveGoal"
                    kind: "primary"
                    text: "Save"
                    enabled: root.inspector.saveGoalEnabled
                    onClicked: root.inspector.saveGoalTitle()
                }
            }
        }
    }

    VudavSheet {
        id: planSheet
        objectName: "planReviewSheet"
        accessibleName: root.inspector.planTitle
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 16
        width: 560
        height: 460
        shown: root.inspector.reviewingPlan
        // While the plan is edited, Escape is Cancel and keeps the sheet, and
        // a stray press outside must not throw the edit away.
        closePolicy: root.inspector.planEditing ? Popup.NoAutoClose
                                                : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onDismissed: root.inspector.closePlan()
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }

        contentItem: ColumnLayout {
            spacing: 10
            RowLayout {
                Text { textFormat: Text.PlainText; text: root.inspector.planTitle; font: VudavTheme.headingFont; color: VudavTheme.text; Layout.fillWidth: true; elide: Text.ElideRight }
                VudavButton { objectName: "planCancel"; visible: root.inspector.planEditing; text: "Cancel"; onClicked: root.inspector.cancelPlanEdit() }
                VudavButton { objectName: "planSave"; visible: root.inspector.planEditing; kind: "primary"; text: "Save"; onClicked: root.inspector.savePlan() }
                // Edit hides as the editor shows: the focus goes on into the text.
                VudavButton {
                    objectName: "planEdit"
                    visible: !root.inspector.planEditing
                    text: "Edit"
                    onClicked: {
                        root.inspector.editPlan()
                        planEditor.forceActiveFocus()
                    }
                }
                VudavButton { objectName: "planDone"; visible: !root.inspector.planEditing; kind: "primary"; text: "Done"; onClicked: root.inspector.closePlan() }
            }
            VudavTextArea {
                id: planEditor

                objectName: "planEditor"
                wrapMode: TextEdit.Wrap
                visible: root.inspector.planEditing
                // Hidden as the edit ends, it gives up the keyboard: keys
                // would otherwise go on editing a draft no one sees, and
                // Return would not reach Done.
                onVisibleChanged: if (!visible) focus = false
                Accessible.name: "Plan markdown"
                font: VudavTheme.monoFont
                typedText: root.inspector.planDraft
                onTypedTextChanged: if (typedText !== root.inspector.planDraft) root.inspector.planDraft = typedText
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            Flickable {
                visible: !root.inspector.planEditing
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: planText.implicitHeight
                clip: true
                // The agent's markdown, drawn as replies are: Qt's own
                // markdown would lay out its HTML and fetch its images.
                MessageText {
                    id: planText
                    objectName: "planRendered"
                    width: parent.width
                    text: root.inspector.planDraft
                    font: VudavTheme.bodyFont
                }
            }
        }

        // Return is Save while editing (a new line inside the editor) and
        // Done while reading.
        Shortcut {
            enabled: planSheet.visible && !planEditor.activeFocus
            sequences: ["Return", "Enter"]
            context: Qt.WindowShortcut
            onActivated: root.inspector.planEditing ? root.inspector.savePlan() : root.inspector.closePlan()
        }
        Shortcut {
            enabled: planSheet.visible && root.inspector.planEditing
            sequence: "Escape"
            context: Qt.WindowShortcut
            onActivated: root.inspector.cancelPlanEdit()
        }
    }

    VudavSheet {
        objectName: "reviewSheet"
        accessibleName: "Review"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 16
        width: Math.min(640, (parent ? parent.width : 640) - 40)
        height: Math.min(560, (parent ? parent.height : 560) - 40)
        shown: root.window.showingReview
        onDismissed: root.inspector.closeReview()
        background: Rectangle { color: VudavTheme.ground; radius: 16; border.color: VudavTheme.hairline }

        contentItem: Flickable {
            contentHeight: review.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: review
                width: parent.width
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    Text { textFormat: Text.PlainText; text: root.inspector.hasSnapshot ? "Review" : "No snapshot to review."; font: VudavTheme.titleFont; color: VudavTheme.text; Layout.fillWidth: true }
                    VudavButton { objectName: "reviewDone"; text: "Done"; onClicked: root.inspector.closeReview() }
                }
                ColumnLayout {
                    visible: root.inspector.hasSnapshot
                    spacing: 2
                    Text { textFormat: Text.PlainText; text: root.inspector.snapshotHeaderLine; font: VudavTheme.captionFont; color: VudavTheme.text }
                    Text { textFormat: Text.PlainText; text: root.inspector.snapshotManifestLine; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
                }
                ClassicCaption {
                    visible: root.inspector.hasSnapshot && root.inspector.fileRows.length === 0
                    text: "Tree matches the baseline exactly."
                }
                Repeater {
                    // Keyed: choosing a file keeps its row, and the keyboard on it.
                    model: VudavKeyedRows {
                        keyField: "path"
                        rows: root.inspector.hasSnapshot ? root.inspector.fileRows : []
                    }
                    delegate: VudavItemDelegate {
                        id: fileRow
                        required property var modelData
                        objectName: "changedFile_" + modelData.path
                        Layout.fillWidth: true
                        focusPolicy: Qt.StrongFocus
                        padding: 0
                        topPadding: 2
                        bottomPadding: 2
                        Accessible.name: modelData.accessibleName
                        onClicked: root.inspector.selectFile(fileRow.modelData.path)
                        background: Rectangle {
                            radius: 6
                            color: fileRow.modelData.selected ? VudavTheme.withOpacity(VudavTheme.accent, 0.15) : "transparent"
                            border.width: fileRow.visualFocus ? 1 : 0
                            border.color: VudavTheme.accentFill
                        }
                        contentItem: RowLayout {
                            Text { textFormat: Text.PlainText; text: fileRow.modelData.shownPath; font: VudavTheme.bodyFont; color: VudavTheme.text; elide: Text.ElideMiddle; Layout.fillWidth: true; Accessible.ignored: true }
                            Text { textFormat: Text.PlainText; text: fileRow.modelData.kind; font: VudavTheme.captionFont; color: VudavTheme.secondaryText; Accessible.ignored: true }
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: {
                                fileMenu.path = fileRow.modelData.path
                                fileMenu.popup()
                            }
                        }
                        // The keyboard's way to the same menu, under the row.
                        Keys.onPressed: (event) => {
                            if (event.key === Qt.Key_Menu
                                    || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                                fileMenu.path = fileRow.modelData.path
                                fileMenu.popup(fileRow, 0, fileRow.height)
                                event.accepted = true
                            }
                        }
                    }
                }
                ClassicCaption { objectName: "diffNotice"; visible: root.inspector.diffShown && text !== ""; text: root.inspector.diffNotice }
                TextEdit {
                    objectName: "diffText"
                    visible: root.inspector.diffShown
                    text: root.inspector.diffText
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    font: VudavTheme.monoFont
                    color: VudavTheme.text
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                ApprovalRowView { inspector: root.inspector; Layout.fillWidth: true }
                // Checks run against a snapshot; without one the sheet only says so.
                VerificationBlockView { visible: root.inspector.hasSnapshot; inspector: root.inspector; Layout.fillWidth: true }
            }
        }
    }

    Menu {
        id: fileMenu
        objectName: "changedFileMenu"
        property string path
        MenuItem { objectName: "menuOpenFile"; text: "Open"; enabled: root.inspector.fileMenuEnabled; onTriggered: root.inspector.openChangeFile(fileMenu.path) }
        MenuItem { objectName: "menuRevealFile"; text: "Reveal in the file manager"; Accessible.name: text; enabled: root.inspector.fileMenuEnabled; onTriggered: root.inspector.revealChangeFile(fileMenu.path) }
        MenuItem { objectName: "menuCopyFilePath"; text: "Copy Relative Path"; enabled: root.inspector.fileMenuEnabled; onTriggered: root.inspector.copyFilePath(fileMenu.path) }
        MenuItem { objectName: "menuViewDiff"; text: "View Diff"; enabled: root.inspector.fileMenuEnabled; onTriggered: root.inspector.selectFile(fileMenu.path) }
    }

    VudavSheet {
        id: newWorktreeSheet
        objectName: "newWorktreeSheet"
        accessibleName: "New task worktree"
        initialFocusItem: worktreeSlugField
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 16
        shown: root.inspector.showingNewWorktree
        // As the new-goal sheet: Escape is Cancel, a press outside keeps the
        // name and the error line.
        closePolicy: Popup.CloseOnPressOutside
        onDismissed: root.inspector.dismissNewWorktree()
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }

        contentItem: ColumnLayout {
            spacing: 10
            Text { textFormat: Text.PlainText; text: "New task worktree"; font: VudavTheme.headingFont; color: VudavTheme.text }
            VudavTextField {
                id: worktreeSlugField
                objectName: "worktreeSlug"
                placeholderText: "task name (lowercase, digits, dashes)"
                Accessible.name: "Worktree task name"
                text: root.inspector.worktreeSlugDraft
                onTextEdited: root.inspector.worktreeSlugDraft = text
                onAccepted: root.inspector.createWorktree()
                Layout.minimumWidth: 380
                VudavToolTip { shown: parent.hovered; text: "Worktree task name" }
            }
            ClassicCaption { text: root.inspector.branchHint }
            ClassicWorking { visible: root.inspector.worktreeWorking }
            ClassicErrorLine { text: root.inspector.worktreeError }
            RowLayout {
                Item { Layout.fillWidth: true }
                VudavButton { objectName: "cancelNewWorktree"; text: "Cancel"; onClicked: root.inspector.cancelNewWorktree() }
                VudavButton {
                    objectName: "createWorktree"
                    kind: "primary"
                    text: "Create task worktree"
                    enabled: root.inspector.createWorktreeEnabled
                    onClicked: root.inspector.createWorktree()
                }
            }
        }

        Shortcut {
            enabled: newWorktreeSheet.visible
            sequence: "Escape"
            context: Qt.WindowShortcut
            onActivated: root.inspector.cancelNewWorktree()
        }
    }

    VudavSheet {
        id: scaffoldSheet
        objectName: "scaffoldSheet"
        accessibleName: root.inspector.scaffoldTitle
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 16
        width: 520
        height: 400
        shown: root.inspector.scaffolding
        onDismissed: root.inspector.cancelScaffold()
        background: Rectangle { color: VudavTheme.ground; radius: 10; border.color: VudavTheme.hairline }

        contentItem: ColumnLayout {
            spacing: 10
            RowLayout {
                Text { textFormat: Text.PlainText; text: root.inspector.scaffoldTitle; font: VudavTheme.headingFont; color: VudavTheme.text; Layout.fillWidth: true; elide: Text.ElideRight }
                VudavButton { objectName: "scaffoldCancel"; text: "Cancel"; onClicked: root.inspector.cancelScaffold() }
                VudavButton {
                    objectName: "scaffoldRun"
                    kind: "primary"
                    text: "Scaffold"
                    enabled: !root.inspector.scaffoldWorking
                    onClicked: root.inspector.scaffold()
                }
            }
            RowLayout {
                visible: root.inspector.scaffoldWorking
                VudavSpinner {}
                Text { textFormat: Text.PlainText; text: "Previewing\u2026"; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
            }
            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: previewText.implicitHeight
                clip: true
                TextEdit {
                    id: previewText
                    objectName: "scaffoldPreview"
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    text: root.inspector.scaffoldPreview !== "" ? root.inspector.scaffoldPreview : "(no preview yet)"
                    font: VudavTheme.monoFont
                    color: VudavTheme.text
                    wrapMode: Text.Wrap
                }
            }
            ClassicCaption { text: "Writes the CLI's agent config into the project folder. Previewed above before anything lands." }
        }

        // Return scaffolds once the preview is in, as the button does.
        Shortcut {
            enabled: scaffoldSheet.visible && !root.inspector.scaffoldWorking
            sequences: ["Return", "Enter"]
            context: Qt.WindowShortcut
            onActivated: root.inspector.scaffold()
        }
    }
}
