import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Corvel.Ui
import Corvel.Classic

// The classic inspector column for the selected project, in its fixed order:
// attention, recent activity, goals, Session, Subagents, changes,
// checkpoints, task worktrees, Project and Folder, with the sheets they open.
Item {
    id: root

    required property QtObject model
    required property ClassicWindowModel window
    readonly property ClassicInspectorModel inspector: inspectorModel

    ClassicInspectorModel {
        id: inspectorModel
        model: root.model
        window: root.window
        onErrorAnnounced: function (text) { announcer.text = text }
    }

    // The task inspector's restore preview works on the same model.
    RidirAravInspectorModel {
        id: restoreSheetModel
        model: root.model
    }

    Text {
        id: announcer
        textFormat: Text.PlainText
        visible: false
        Accessible.role: Accessible.AlertMessage
        Accessible.name: announcer.text
    }

    Rectangle {
        anchors.fill: parent
        color: VudavTheme.ground2
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            x: 12
            y: 8
            width: parent.width - 24
            spacing: 8

            // --- Attention ---------------------------------------------------
            VudavSectionHeader { title: "Needs attention"; Layout.fillWidth: true }
            ClassicAttentionRows {
                objectName: "attentionList"
                window: root.window
                inspector: inspectorModel
                rows: inspectorModel.needsRows
                emptyText: "Nothing needs attention. Counts derive from saved state."
                Layout.fillWidth: true
            }
            VudavSectionHeader { title: "Recent activity"; Layout.fillWidth: true }
            ClassicAttentionRows {
                objectName: "recentActivityList"
                window: root.window
                inspector: inspectorModel
                rows: inspectorModel.recentRows
                emptyText: "No recent activity."
                Layout.fillWidth: true
            }

            // --- Goals ---------------------------------------------------------
            VudavSectionHeader { title: "Goals"; Layout.fillWidth: true }
            VudavButton {
                objectName: "newGoal"
                text: "New goal\u2026"
                enabled: inspectorModel.newGoalEnabled
                onClicked: inspectorModel.openNewGoal()
                VudavToolTip { shown: parent.hovered; text: "Draft a goal \u2014 drafting starts nothing" }
            }
            Repeater {
                // Keyed: a goal's row keeps the moves it loaded, and stays
                // busy through its own move or deletion, while other goals
                // or its own title and plan change.
                model: VudavKeyedRows {
                    keyField: "id"
                    rows: inspectorModel.goalRows
                }
                delegate: GoalRow {
                    required property var modelData
                    Layout.fillWidth: true
                    inspector: inspectorModel
                    goal: modelData
                }
            }
            Rectangle {
                objectName: "goalProgressDivider"
                visible: inspectorModel.progressRows.length > 0
                implicitHeight: 1
                color: VudavTheme.hairline
                Layout.fillWidth: true
            }
            Repeater {
                model: inspectorModel.progressRows
                delegate: RowLayout {
                    id: progress
                    required property var modelData
                    Layout.fillWidth: true
                    Accessible.name: modelData.accessibleName !== "" ? modelData.accessibleName : modelData.label + ": " + modelData.value
                    Text {
                        text: progress.modelData.label
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.text
                        Layout.fillWidth: true
                    }
                    ProgressBar {
                        visible: progress.modelData.percent !== undefined
                        from: 0
                        to: 100
                        value: progress.modelData.percent !== undefined ? progress.modelData.percent : 0
                        Layout.maximumWidth: 120
                    }
                    Text {
                        visible: progress.modelData.percent === undefined
                        text: progress.modelData.value
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: progress.modelData.caption ? VudavTheme.secondaryText : VudavTheme.text
                        horizontalAlignment: Text.AlignRight
                        wrapMode: Text.Wrap
                        Layout.maximumWidth: column.width * 0.6
                    }
                }
            }
            Text {
                objectName: "goalError"
                visible: inspectorModel.goalError !== ""
                text: inspectorModel.goalError
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.dangerText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.name: "Goal failed: " + inspectorModel.goalError
            }

            // --- Session -------------------------------------------------------
            ClassicDisclosure {
                title: "Session"
                window: root.window
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 6
                    VudavToggle {
                        objectName: "focusedMode"
                        title: "Focused"
                        Accessible.name: "Focused mode"
                        checked: inspectorModel.focusedMode
                        onToggled: inspectorModel.focusedMode = checked
                        VudavToolTip {
                            shown: parent.hovered
                            text: "Focused mode: milestone status updates only (the feed filters to completed rows; the Working indicator stays)."
                        }
                    }
                    Repeater {
                        model: inspectorModel.sessionRows
                        delegate: RowLayout {
                            id: useRow
                            required property var modelData
                            objectName: "sessionUse_" + useRow.modelData.label
                            Layout.fillWidth: true
                            Accessible.name: useRow.modelData.label + ": " + useRow.modelData.value
                            Text {
                                text: useRow.modelData.label
                                textFormat: Text.PlainText
                                font: VudavTheme.captionFont
                                color: VudavTheme.text
                                Layout.fillWidth: true
                            }
                            Text {
                                text: useRow.modelData.value
                                textFormat: Text.PlainText
                                font: VudavTheme.captionFont
                                color: useRow.modelData.secondary ? VudavTheme.secondaryText : VudavTheme.text
                                horizontalAlignment: Text.AlignRight
                            }
                        }
                    }
                }
            }
            ClassicDisclosure {
                title: "Subagents"
                window: root.window
                Layout.fillWidth: true
                SubagentsSection {
                    model: root.model
                    window: root.window
                    Layout.fillWidth: true
                }
            }

            // --- Changes ---------------------------------------------------------
            VudavSectionHeader { title: "Changes"; Layout.fillWidth: true }
            RowLayout {
                Layout.fillWidth: true
                VudavButton {
                    objectName: "captureSnapshot"
                    text: "Capture snapshot"
                    enabled: inspectorModel.captureEnabled
                    onClicked: inspectorModel.capture()
                }
                Item { Layout.fillWidth: true }
                VudavButton {
                    objectName: "openReview"
                    visible: inspectorModel.hasSnapshot
                    text: "Review\u2026"
                    onClicked: inspectorModel.openReview()
                }
            }
            ClassicCaption { text: "Capture, review the exact diff, approve the snapshot digest, run checks." }
            ClassicWorking { visible: inspectorModel.changesWorking }
            ClassicErrorLine { objectName: "changesError"; text: inspectorModel.changesError }
            VudavButton {
                objectName: "closeTerminalAndCapture"
                visible: inspectorModel.showsCloseTerminal
                text: "Close terminal session and capture"
                onClicked: inspectorModel.closeTerminalAndCapture()
                VudavToolTip {
                    shown: parent.hovered
                    text: "Closes this project's shell \u2014 running programs stop and exported variables and folder changes are discarded \u2014 then captures."
                }
            }
            ClassicCaption {
                visible: !inspectorModel.hasSnapshot
                text: "No snapshot yet. Capture compares the working tree against HEAD \u2014 read-only, writes nothing."
            }
            RowLayout {
                objectName: "snapshotCounts"
                visible: inspectorModel.hasSnapshot
                spacing: 6
                Layout.fillWidth: true
                Accessible.name: inspectorModel.snapshotCounts.accessibleName || ""
                Text { textFormat: Text.PlainText; text: inspectorModel.snapshotCounts.added || ""; font: VudavTheme.bodyFont; color: VudavTheme.successText }
                Text { textFormat: Text.PlainText; text: inspectorModel.snapshotCounts.removed || ""; font: VudavTheme.bodyFont; color: VudavTheme.dangerText }
                Text {
                    text: inspectorModel.snapshotCounts.rest || ""
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
            }

            // --- Checkpoints -------------------------------------------------------
            VudavSectionHeader { title: "Checkpoints"; Layout.fillWidth: true }
            VudavButton {
                objectName: "checkpointNow"
                text: "Checkpoint now"
                enabled: inspectorModel.checkpointNowEnabled
                onClicked: inspectorModel.captureCheckpoint()
            }
            VudavToggle {
                objectName: "autoCheckpoint"
                title: "Auto-checkpoint"
                Accessible.name: "Auto-checkpoint"
                checked: inspectorModel.autoCheckpoint
                onToggled: inspectorModel.autoCheckpoint = checked
                VudavToolTip { shown: parent.hovered; text: "Capture a rewind point before every live turn (git projects)" }
            }
            ClassicCaption {
                text: "Rewind points bind file contents \u2014 restore writes them back; tombstoned files move aside, never delete. Tracked + untracked files rewind to capture state; ignored files, writes outside the repo, and committed work never rewind."
            }
            ClassicWorking { visible: inspectorModel.checkpointWorking }
            ClassicErrorLine { objectName: "checkpointError"; text: inspectorModel.checkpointError }
            ClassicCaption { objectName: "checkpointNotice"; visible: text !== ""; text: inspectorModel.checkpointNotice }
            ClassicCaption { visible: inspectorModel.checkpointRows.length === 0; text: "No rewind points yet." }
            Repeater {
                model: VudavKeyedRows {
                    keyField: "id"
                    rows: inspectorModel.checkpointRows
                }
                delegate: RowLayout {
                    id: checkpointRow
                    required property var modelData
                    Layout.fillWidth: true
                    Text {
                        text: checkpointRow.modelData.text
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.text
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    VudavButton {
                        objectName: "previewCheckpoint"
                        text: "Preview"
                        enabled: checkpointRow.modelData.previewEnabled
                        onClicked: inspectorModel.previewRestore(checkpointRow.modelData.id)
                        VudavToolTip { shown: parent.hovered; text: "Show exactly what restoring this checkpoint will do" }
                    }
                    VudavButton {
                        objectName: "restoreCheckpoint"
                        text: checkpointRow.modelData.restoreTitle
                        enabled: checkpointRow.modelData.restoreEnabled
                        onClicked: inspectorModel.restore(checkpointRow.modelData.id)
                    }
                }
            }

            // --- Task worktrees -------------------------------------------------------
            VudavSectionHeader { title: "Task worktrees"; Layout.fillWidth: true }
            ClassicCaption { visible: !inspectorModel.worktreesAvailable; text: "Worktrees need a git project." }
            ColumnLayout {
                visible: inspectorModel.worktreesAvailable
                spacing: 8
                Layout.fillWidth: true
                VudavButton {
                    objectName: "newWorktree"
                    text: "New task worktree\u2026"
                    onClicked: inspectorModel.openNewWorktree()
                    VudavToolTip { shown: parent.hovered; text: "Create the checkout, then Open task here from its row to work in it" }
                }
                ClassicCaption {
                    text: "Checkouts live under Corvel's store, outside the repo. New checkouts hold committed state only \u2014 run any setup in the task terminal after opening."
                }
                ClassicWorking { visible: inspectorModel.worktreeWorking }
                ClassicErrorLine { objectName: "worktreeError"; text: inspectorModel.worktreeError }
                ClassicCaption { objectName: "worktreeNotice"; visible: text !== ""; text: inspectorModel.worktreeNotice }
                ClassicCaption { visible: inspectorModel.worktreeRows.length === 0; text: "No task worktrees." }
                VudavTextField {
                    objectName: "prTitle"
                    visible: inspectorModel.worktreeRows.length > 0
                    placeholderText: "PR title"
                    Accessible.name: "PR title"
                    text: inspectorModel.prTitleDraft
                    textHolder: inspectorModel.prDraftHolder
                    onTextEdited: inspectorModel.prTitleDraft = text
                    Layout.fillWidth: true
                    VudavToolTip { shown: parent.hovered; text: "Title for the next Push + open PR" }
                }
                VudavTextField {
                    objectName: "prBody"
                    visible: inspectorModel.worktreeRows.length > 0
                    placeholderText: "PR body (optional)"
                    Accessible.name: "PR body (optional)"
                    text: inspectorModel.prBodyDraft
                    textHolder: inspectorModel.prDraftHolder
                    onTextEdited: inspectorModel.prBodyDraft = text
                    Layout.fillWidth: true
                    VudavToolTip { shown: parent.hovered; text: "Body for the next Push + open PR" }
                }
                Repeater {
                    model: VudavKeyedRows {
                        keyField: "path"
                        rows: inspectorModel.worktreeRows
                    }
                    delegate: ColumnLayout {
                        id: worktreeRow
                        required property var modelData
                        spacing: 4
                        Layout.fillWidth: true
                        Text { textFormat: Text.PlainText; text: worktreeRow.modelData.branch; font: VudavTheme.monoFont; color: VudavTheme.text }
                        Text {
                            text: worktreeRow.modelData.path
                            textFormat: Text.PlainText
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                        // The three actions wrap rather than widen the column: a row
                        // wider than the inspector would push every line of it past
                        // the edge.
                        Flow {
                            spacing: 6
                            Layout.fillWidth: true
                            VudavButton {
                                objectName: "openTaskHere"
                                text: "Open task here"
                                enabled: !inspectorModel.worktreeWorking
                                onClicked: inspectorModel.openTaskInWorktree(worktreeRow.modelData.path)
                                VudavToolTip {
                                    shown: parent.hovered
                                    text: "Start a task bound to this checkout: the agent, terminal, diff, checkpoints and review all use its root."
                                }
                            }
                            VudavButton {
                                objectName: "pushAndPR"
                                text: "Push + open PR"
                                enabled: inspectorModel.pushEnabled
                                onClicked: inspectorModel.pushAndPR(worktreeRow.modelData.path)
                            }
                            VudavButton {
                                objectName: "removeWorktree"
                                text: "Remove"
                                enabled: !inspectorModel.worktreeWorking
                                onClicked: inspectorModel.removeWorktree(worktreeRow.modelData.path)
                                VudavToolTip {
                                    shown: parent.hovered
                                    text: "Clean checkouts only; refused while a task is bound \u2014 remove that task from Corvel first."
                                }
                            }
                        }
                    }
                }
            }

            // --- Project ------------------------------------------------------------------
            ClassicDisclosure {
                title: "Project"
                window: root.window
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 6
                    RowLayout {
                        Text { textFormat: Text.PlainText; text: "Trust"; font: VudavTheme.bodyFont; color: VudavTheme.text }
                        VudavComboBox {
                            objectName: "trustPicker"
                            Accessible.name: "Trust"
                            model: inspectorModel.trustLabels
                            currentIndex: inspectorModel.trustIndex
                            onActivated: function (index) { inspectorModel.chooseTrust(index) }
                            Layout.fillWidth: true
                        }
                    }
                    RowLayout {
                        Text { textFormat: Text.PlainText; text: "Permissions"; font: VudavTheme.bodyFont; color: VudavTheme.text }
                        VudavComboBox {
                            objectName: "permissionsPicker"
                            Accessible.name: "Permissions"
                            model: inspectorModel.approvalLabels
                            currentIndex: inspectorModel.approvalIndex
                            onActivated: function (index) { inspectorModel.chooseApproval(index) }
                            Layout.fillWidth: true
                            VudavToolTip {
                                shown: parent.hovered
                                text: "Default permissions for this project's chats (a chat can override)"
                            }
                        }
                    }
                    RowLayout {
                        Text { textFormat: Text.PlainText; text: "Effort"; font: VudavTheme.bodyFont; color: VudavTheme.text }
                        VudavComboBox {
                            objectName: "effortPicker"
                            Accessible.name: "Effort"
                            model: inspectorModel.effortLabels
                            currentIndex: inspectorModel.effortIndex
                            onActivated: function (index) { inspectorModel.chooseEffort(index) }
                            Layout.fillWidth: true
                            VudavToolTip {
                                shown: parent.hovered
                                text: "Default reasoning effort for this project's chats (a chat can override)"
                            }
                        }
                    }
                }
            }

            // --- Folder -------------------------------------------------------------------
            ClassicDisclosure {
                title: "Folder"
                window: root.window
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 6
                    VudavButton {
                        objectName: "initRepo"
                        visible: inspectorModel.showsInitRepo
                        text: "Initialize Git Repo\u2026"
                        onClicked: inspectorModel.initRepo()
                        VudavToolTip { shown: parent.hovered; text: "Explicit action only \u2014 import never initializes a repo" }
                    }
                    VudavButton {
                        objectName: "locateProject"
                        text: "Locate\u2026"
                        onClicked: locatePanel.open()
                    }
                    VudavButton {
                        objectName: "scaffoldConfig"
                        text: "Scaffold agent config\u2026"
                        onClicked: inspectorModel.startScaffold()
                        VudavToolTip { shown: parent.hovered; text: "Preview and write the muse init agent config for this folder" }
                    }
                    VudavButton {
                        objectName: "removeFromCorvel"
                        kind: "dangerGhost"
                        text: "Remove from Corvel\u2026"
                        onClicked: inspectorModel.removeProject()
                        VudavToolTip { shown: parent.hovered; text: "Removes Corvel's record only \u2014 source files are never deleted" }
                    }
                }
            }
        }
    }

    FolderDialog {
        id: locatePanel
        title: "Point at the moved project folder"
        onAccepted: inspectorModel.locate(locatePanel.selectedFolder)
    }

    ClassicInspectorSheets {
        inspector: inspectorModel
        window: root.window
    }

    VudavRestorePreviewSheet {
        inspector: restoreSheetModel
    }
}
