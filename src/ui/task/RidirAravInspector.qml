import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The task screen's inspector column (or the content of its compact sheet):
// the cards of the selected project's current task and the sheets they open.
// Everything it shows and does is RidirAravInspectorModel's; this file lays
// the cards out and forwards presses.
Item {
    id: root

    required property QtObject model
    property bool presentedAsCompactSheet: false

    // Closes the compact sheet the inspector is shown in.
    signal dismissRequested()
    // A staged site copy is ready; the preview sheet below shows it.
    signal previewRequested(string folder)

    objectName: "RidirAravInspector"
    Accessible.role: Accessible.Pane
    Accessible.name: "Task inspector"
    implicitWidth: 296

    Component.onDestruction: inspector.disappear()
    onVisibleChanged: if (!root.visible) inspector.disappear()

    VudavInspectorPanel {
        id: panel

        objectName: "ridirAravInspectorPanel"
        anchors.fill: parent
        // The remembered chat's cards wait for its history: until then they
        // could only say it has no plan and no checkpoints, and they are not
        // made either, so the window's first frame does not wait for them.
        cardsShown: !inspector.historyLoading
        Component.onCompleted: inspector.refreshPreviewAvailability()

        VudavShownOnDemand {
            when: panel.cardsShown
            width: parent ? parent.width : 0

            Column {
                spacing: 12

                VudavInspectorCard {
                    objectName: "planCard"
                    icon: "map"
                    title: "Plan"

                    ColumnLayout {
                        spacing: 8

                        RowLayout {
                            visible: inspector.planState === "waiting" || inspector.planState === "approved"
                            spacing: 6

                            VudavIconView {
                                icon: inspector.planState === "waiting" ? "timer" : "checkmark.circle"
                                size: 12
                                color: inspector.planState === "waiting" ? VudavTheme.accentText : VudavTheme.secondaryText
                            }

                            Text {
                                textFormat: Text.PlainText
                                objectName: "planStateLabel"
                                text: inspector.planState === "waiting" ? "Waiting for your approval" : "Approved plan"
                                font: VudavTheme.labelFont
                                color: inspector.planState === "waiting" ? VudavTheme.accentText : VudavTheme.secondaryText
                                Accessible.name: text
                            }
                        }

                        Text {
                            objectName: "planHeadline"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.planHeadline
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            font: VudavTheme.bodyFont
                            color: inspector.planState === "waiting" ? VudavTheme.secondaryText : VudavTheme.text
                            Accessible.name: text
                        }

                        Text {
                            textFormat: Text.PlainText
                            visible: inspector.planState === "steps"
                            Layout.fillWidth: true
                            text: "Last Muse-reported steps · verify results in Checks"
                            wrapMode: Text.Wrap
                            font: VudavTheme.captionFont
                            color: VudavTheme.tertiaryText
                            Accessible.name: text
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "planProgressLine"
                            visible: inspector.planState === "steps"
                            text: inspector.planProgressLine
                            font: VudavTheme.headingFont
                            color: VudavTheme.text
                            Accessible.name: text
                        }

                        Repeater {
                            model: inspector.planSteps

                            RowLayout {
                                id: step

                                required property var modelData

                                spacing: 6
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: step.modelData.text

                                VudavStatusView {
                                    status: step.modelData.status
                                }

                                Text {
                                    Layout.fillWidth: true
                                    text: step.modelData.text
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font: VudavTheme.bodyFont
                                    color: VudavTheme.secondaryText
                                }
                            }
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "planOverflow"
                            visible: text.length > 0
                            text: inspector.planOverflow
                            font: VudavTheme.labelFont
                            color: VudavTheme.tertiaryText
                            Accessible.name: text
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "planEmpty"
                            visible: inspector.planState === "none"
                            Layout.fillWidth: true
                            text: "No plan yet. Muse adds steps as it works."
                            wrapMode: Text.Wrap
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        VudavButton {
                            objectName: "planButton"
                            text: inspector.planButtonTitle
                            enabled: inspector.hasSelection
                            onClicked: inspector.openPlan()
                            VudavToolTip { text: "Read the plan in full, and edit it"; shown: parent.hovered }
                        }
                    }
                }

                VudavInspectorCard {
                    objectName: "goalCard"
                    icon: "flag"
                    title: "Goal"

                    ColumnLayout {
                        spacing: 8

                        Text {
                            textFormat: Text.PlainText
                            objectName: "goalEmpty"
                            visible: inspector.goalView === "empty"
                            Layout.fillWidth: true
                            text: inspector.goalEmptyText
                            wrapMode: Text.Wrap
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        ColumnLayout {
                            visible: inspector.goalView === "session"
                            spacing: 4
                            Layout.fillWidth: true

                            Text {
                                objectName: "sessionGoalText"
                                Layout.fillWidth: true
                                text: inspector.sessionGoalText
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                font: VudavTheme.headingFont
                                color: VudavTheme.text
                                Accessible.name: text
                            }

                            Text {
                                textFormat: Text.PlainText
                                objectName: "sessionGoalLine"
                                text: inspector.sessionGoalLine
                                font: VudavTheme.captionFont
                                color: VudavTheme.tertiaryText
                                Accessible.name: text
                            }
                        }

                        // Made only while the chat works on an objective.
                        Loader {
                            active: inspector.goalView === "objective"
                            visible: active
                            Layout.fillWidth: true
                            sourceComponent: ColumnLayout {
                                spacing: 6

                                VudavItemDelegate {
                                    id: goalTitleButton

                                    objectName: "goalTitleButton"
                                    Layout.fillWidth: true
                                    padding: 0
                                    background: null
                                    Accessible.name: "Goal: " + inspector.goalTitle + ". Rename"
                                    onClicked: inspector.beginRename()
                                    contentItem: Text {
                                        objectName: "goalTitleText"
                                        text: inspector.goalTitle
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: VudavTheme.headingFont
                                        color: VudavTheme.text
                                    }
                                    VudavToolTip { text: "Rename this goal"; shown: parent.hovered }
                                }

                                RowLayout {
                                    spacing: 8
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: inspector.goalStatusLabel

                                    VudavStatusView {
                                        objectName: "goalStatusDot"
                                        status: inspector.goalStatus || "unknown"
                                    }

                                    Text {
                                        textFormat: Text.PlainText
                                        objectName: "goalStatusLabel"
                                        text: inspector.goalStatusLabel
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.tertiaryText
                                    }
                                }

                                ColumnLayout {
                                    visible: inspector.goalShowsAccept
                                    spacing: 4
                                    Layout.fillWidth: true

                                    Text {
                                        textFormat: Text.PlainText
                                        objectName: "goalAcceptanceHint"
                                        visible: text.length > 0
                                        Layout.fillWidth: true
                                        text: inspector.goalHint
                                        wrapMode: Text.Wrap
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.secondaryText
                                        Accessible.name: text
                                    }

                                    VudavButton {
                                        objectName: "acceptGoalButton"
                                        text: "Accept goal"
                                        enabled: inspector.goalAcceptEnabled
                                        onClicked: inspector.acceptGoal()
                                        VudavToolTip { text: "Accept this goal after its changes pass checks and you approve the current snapshot"; shown: parent.hovered }
                                    }

                                    Text {
                                        objectName: "goalActionError"
                                        visible: text.length > 0
                                        Layout.fillWidth: true
                                        text: inspector.goalActionError
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.danger
                                        Accessible.name: text
                                    }
                                }

                                Text {
                                    textFormat: Text.PlainText
                                    objectName: "goalStepLine"
                                    visible: text.length > 0
                                    text: inspector.goalStepLine
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                    Accessible.name: text
                                }
                            }
                        }
                    }
                }

                // Shown only for a project with a page to preview.
                VudavShownOnDemand {
                    when: inspector.previewCardShown
                    width: parent ? parent.width : 0

                    VudavInspectorCard {
                        objectName: "previewCard"
                        icon: "folder"
                        title: "Preview"

                        ColumnLayout {
                            spacing: 8

                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: "Open a local preview of index.html."
                                wrapMode: Text.Wrap
                                font: VudavTheme.captionFont
                                color: VudavTheme.secondaryText
                                Accessible.name: text
                            }

                            VudavButton {
                                objectName: "previewButton"
                                text: inspector.preview.isLoading ? "Preparing preview…" : "Preview website"
                                enabled: !inspector.preview.isLoading
                                onClicked: inspector.openPreview()
                            }

                            Text {
                                objectName: "previewError"
                                visible: text.length > 0
                                Layout.fillWidth: true
                                text: inspector.preview.error
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: VudavTheme.captionFont
                                color: VudavTheme.warning
                                Accessible.name: text
                            }
                        }
                    }
                }

                VudavInspectorCard {
                    objectName: "changesCard"
                    icon: "diff"
                    title: "Changes"

                    ColumnLayout {
                        spacing: 6

                        // Made while there are files to list.
                        Loader {
                            active: inspector.changesLayout === "files"
                            visible: active
                            Layout.fillWidth: true
                            sourceComponent: ColumnLayout {
                                spacing: 4

                                // Every changed file has its row, and a generated
                                // folder brings thousands: only the rows near what the
                                // panel shows are made, each in its own place, as the
                                // panel scrolls. Making them all held the window for
                                // seconds.
                                Item {
                                    id: fileList

                                    readonly property int fileCount: inspector.changedFileCount
                                    readonly property real rowHeight: Math.ceil(Math.max(labelMetrics.height, monoMetrics.height)) + 4
                                    readonly property real rowPitch: rowHeight + 4
                                    property int first: 0
                                    property int count: 0

                                    // The rows from a panel's height above what it
                                    // shows to a panel's height below. A scroll that
                                    // keeps the same rows asks the model for none.
                                    function follow(filesChanged: bool): void {
                                        const flick = panel.contentItem
                                        const top = fileList.mapToItem(flick.contentItem, 0, 0).y
                                        const seenTop = flick.contentY - top - flick.height
                                        const seenBottom = flick.contentY - top + 2 * flick.height
                                        const from = Math.max(0, Math.floor(seenTop / fileList.rowPitch))
                                        const to = Math.min(fileList.fileCount, Math.ceil(seenBottom / fileList.rowPitch))
                                        const count = Math.max(0, to - from)
                                        if (!filesChanged && from === fileList.first && count === fileList.count)
                                            return
                                        fileList.first = from
                                        fileList.count = count
                                        fileRows.rows = inspector.changedFilesIn(fileList.first, fileList.count)
                                    }

                                    Layout.fillWidth: true
                                    implicitHeight: fileList.fileCount > 0 ? fileList.fileCount * fileList.rowPitch - 4 : 0
                                    Component.onCompleted: fileList.follow(true)

                                    FontMetrics { id: labelMetrics; font: VudavTheme.labelFont }
                                    FontMetrics { id: monoMetrics; font: VudavTheme.monoFont }

                                    Connections {
                                        target: inspector
                                        function onChanged(): void { fileList.follow(true) }
                                    }
                                    Connections {
                                        target: panel.contentItem
                                        function onContentYChanged(): void { fileList.follow(false) }
                                        function onContentHeightChanged(): void { fileList.follow(false) }
                                        function onHeightChanged(): void { fileList.follow(false) }
                                    }

                                    Repeater {
                                        model: VudavKeyedRows {
                                            id: fileRows

                                            keyField: "path"
                                        }

                                        VudavItemDelegate {
                                            id: fileRow

                                            required property var modelData
                                            required property int index

                                            objectName: "changedFile:" + fileRow.modelData.path
                                            y: (fileList.first + fileRow.index) * fileList.rowPitch
                                            width: fileList.width
                                            height: fileList.rowHeight
                                            topPadding: 2
                                            bottomPadding: 2
                                            leftPadding: 0
                                            rightPadding: 0
                                            background: null
                                            Accessible.name: fileRow.modelData.accessibleName
                                            onClicked: inspector.selectFile(fileRow.modelData.path)
                                            contentItem: RowLayout {
                                                spacing: 8

                                                Text {
                                                    textFormat: Text.PlainText
                                                    Layout.preferredWidth: 12
                                                    horizontalAlignment: Text.AlignHCenter
                                                    text: fileRow.modelData.glyph
                                                    font: VudavTheme.monoFont
                                                    color: VudavTheme.secondaryText
                                                    Accessible.ignored: true
                                                }

                                                Text {
                                                    Layout.fillWidth: true
                                                    text: fileRow.modelData.name
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideMiddle
                                                    maximumLineCount: 1
                                                    font: VudavTheme.labelFont
                                                    color: VudavTheme.text
                                                }

                                                Text {
                                                    textFormat: Text.PlainText
                                                    text: fileRow.modelData.counts
                                                    font: VudavTheme.monoFont
                                                    color: VudavTheme.secondaryText
                                                }
                                            }
                                        }
                                    }
                                }

                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true

                                    Text {
                                        textFormat: Text.PlainText
                                        objectName: "changedFilesLine"
                                        text: inspector.changedFilesLine
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.tertiaryText
                                        Accessible.name: text
                                    }

                                    Item {
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 4
                                    }

                                    VudavButton {
                                        objectName: "reviewButton"
                                        text: "Review"
                                        Accessible.description: inspector.reviewTooltip
                                        onClicked: {
                                            if (root.presentedAsCompactSheet)
                                                root.dismissRequested()
                                            inspector.openReview()
                                        }
                                        VudavToolTip { text: inspector.reviewTooltip; shown: parent.hovered }
                                    }
                                }

                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true

                                    Text {
                                        objectName: "baselineLine"
                                        text: inspector.baselineLine
                                        textFormat: Text.PlainText
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.tertiaryText
                                        Accessible.name: text
                                    }

                                    Item {
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 4
                                    }

                                    VudavStatusView {
                                        objectName: "approvalDot"
                                        visible: inspector.approvalValid
                                        status: "succeeded"
                                        Accessible.name: "Approved and current"
                                    }
                                }
                            }
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "changesNoDifferences"
                            visible: inspector.changesLayout === "empty"
                            Layout.fillWidth: true
                            text: "Snapshot captured — no files differ."
                            wrapMode: Text.Wrap
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "changesEmpty"
                            visible: inspector.changesLayout === "none"
                            Layout.fillWidth: true
                            text: inspector.changesEmptyText
                            wrapMode: Text.Wrap
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        // Not while the project's snapshots are still being
                        // read: Capture or Recapture would guess at them.
                        RowLayout {
                            visible: inspector.changesLayout === "none" || inspector.changesLayout === "empty"
                            Layout.fillWidth: true

                            Item {
                                Layout.fillWidth: true
                            }

                            VudavButton {
                                objectName: "captureChangesButton"
                                text: inspector.changesLayout === "empty" ? "Recapture" : "Capture"
                                enabled: inspector.changesLayout === "empty" || inspector.hasSelection
                                onClicked: inspector.captureChanges()
                            }
                        }

                        Text {
                            objectName: "changesError"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.changesError
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: VudavTheme.labelFont
                            color: VudavTheme.danger
                            Accessible.name: text
                        }
                    }
                }

                VudavInspectorCard {
                    objectName: "checksCard"
                    icon: "check"
                    title: "Checks"

                    ColumnLayout {
                        spacing: 6

                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: "Run your chosen tests, lint, or build. Results stay with this task."
                            wrapMode: Text.Wrap
                            font: VudavTheme.labelFont
                            color: VudavTheme.tertiaryText
                            Accessible.name: text
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "checksSummary"
                            visible: inspector.hasRuns
                            Layout.fillWidth: true
                            text: inspector.checksSummary
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        Repeater {
                            model: VudavKeyedRows {
                                keyField: "id"
                                rows: inspector.checkRuns
                            }

                            ColumnLayout {
                                id: runRow

                                required property var modelData

                                objectName: "checkRun:" + runRow.modelData.id
                                spacing: 2
                                Layout.fillWidth: true
                                Accessible.role: Accessible.StaticText
                                Accessible.name: runRow.modelData.accessibleName

                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true

                                    Text {
                                        Layout.fillWidth: true
                                        text: runRow.modelData.executable
                                        textFormat: Text.PlainText
                                        elide: Text.ElideMiddle
                                        maximumLineCount: 1
                                        font: VudavTheme.labelFont
                                        color: VudavTheme.text
                                    }

                                    VudavStatusView {
                                        status: runRow.modelData.status
                                    }
                                }

                                // Why the run went out of date, when the check did it itself.
                                Text {
                                    objectName: "checkRunNote:" + runRow.modelData.id
                                    visible: text.length > 0
                                    Layout.fillWidth: true
                                    text: runRow.modelData.note
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                }
                            }
                        }

                        RowLayout {
                            spacing: 8
                            Layout.fillWidth: true

                            VudavStatusView {
                                visible: !inspector.hasRuns
                                status: "notRun"
                            }

                            Item {
                                Layout.fillWidth: true
                                Layout.minimumWidth: 4
                            }

                            VudavButton {
                                objectName: "runChecksButton"
                                text: "Run checks"
                                enabled: inspector.runChecksEnabled
                                Accessible.description: inspector.runChecksTooltip
                                onClicked: inspector.runChecks()
                                VudavToolTip { text: inspector.runChecksTooltip; shown: parent.hovered }
                            }
                        }

                        Text {
                            objectName: "recipeLine"
                            visible: !inspector.hasRuns
                            Layout.fillWidth: true
                            text: inspector.recipeLine
                            textFormat: Text.PlainText
                            // A saved command is cut after two lines; the sentence
                            // asking for one is read whole.
                            wrapMode: inspector.hasCheckRecipe ? Text.WrapAnywhere : Text.Wrap
                            maximumLineCount: inspector.hasCheckRecipe ? 2 : undefined
                            elide: Text.ElideRight
                            font: VudavTheme.monoFont
                            color: VudavTheme.tertiaryText
                            Accessible.name: text
                        }

                        Text {
                            objectName: "checksError"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.changesError
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: VudavTheme.labelFont
                            color: VudavTheme.danger
                            Accessible.name: text
                        }
                    }
                }

                VudavInspectorCard {
                    objectName: "checkpointsCard"
                    icon: "rewind"
                    title: "Checkpoints"

                    ColumnLayout {
                        spacing: 6

                        Text {
                            textFormat: Text.PlainText
                            objectName: "checkpointsEmpty"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.checkpointsEmptyText
                            wrapMode: Text.Wrap
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "checkpointsHeader"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.checkpointsHeader
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        Repeater {
                            model: VudavKeyedRows {
                                keyField: "id"
                                rows: inspector.checkpointRows
                            }

                            RowLayout {
                                id: checkpointRow

                                required property var modelData

                                objectName: "checkpoint:" + checkpointRow.modelData.id
                                spacing: 8
                                Layout.fillWidth: true
                                Accessible.role: Accessible.Grouping
                                Accessible.name: "Checkpoint " + checkpointRow.modelData.label

                                ColumnLayout {
                                    spacing: 1
                                    Layout.fillWidth: true

                                    Text {
                                        Layout.fillWidth: true
                                        text: checkpointRow.modelData.label
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font: VudavTheme.labelFont
                                        color: VudavTheme.text
                                    }

                                    Text {
                                        textFormat: Text.PlainText
                                        Layout.fillWidth: true
                                        text: checkpointRow.modelData.detail
                                        font: VudavTheme.captionFont
                                        color: VudavTheme.tertiaryText
                                        Accessible.name: text
                                    }
                                }

                                VudavButton {
                                    objectName: "restoreCheckpointButton"
                                    text: "Restore…"
                                    enabled: inspector.restoreBlockedReason.length === 0
                                    onClicked: inspector.previewRestore(checkpointRow.modelData.id)
                                    VudavToolTip {
                                        text: inspector.restoreBlockedReason.length > 0
                                              ? inspector.restoreBlockedReason
                                              : "Preview what restoring this checkpoint changes"
                                        shown: parent.hovered
                                    }
                                }
                            }
                        }

                        RowLayout {
                            Layout.fillWidth: true

                            Item {
                                Layout.fillWidth: true
                            }

                            VudavButton {
                                objectName: "captureCheckpointButton"
                                text: "Capture"
                                enabled: inspector.hasSelection
                                onClicked: inspector.captureCheckpoint()
                            }
                        }

                        Text {
                            objectName: "checkpointMessage"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.checkpointMessage
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: inspector.checkpointMessageIsError ? VudavTheme.labelFont : VudavTheme.captionFont
                            color: inspector.checkpointMessageIsError ? VudavTheme.danger : VudavTheme.secondaryText
                            Accessible.name: text
                        }
                    }
                }

                VudavInspectorCard {
                    objectName: "subagentsCard"
                    icon: "cpu"
                    title: "Subagents"

                    ColumnLayout {
                        spacing: 6

                        Text {
                            textFormat: Text.PlainText
                            objectName: "subagentsEmpty"
                            visible: inspector.subagentRows.length === 0
                            Layout.fillWidth: true
                            text: "No child agents observed — delegated work appears here."
                            wrapMode: Text.Wrap
                            font: VudavTheme.bodyFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        Text {
                            textFormat: Text.PlainText
                            objectName: "subagentSummary"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.subagentSummary
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            Accessible.name: text
                        }

                        Repeater {
                            model: VudavKeyedRows {
                                keyField: "id"
                                rows: inspector.subagentRows
                            }

                            ColumnLayout {
                                id: agentRow

                                required property var modelData

                                objectName: "subagent:" + agentRow.modelData.id
                                spacing: 4
                                Layout.fillWidth: true
                                Accessible.role: Accessible.Grouping
                                Accessible.name: "Subagent " + agentRow.modelData.label

                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true

                                    Text {
                                        Layout.fillWidth: true
                                        text: agentRow.modelData.label
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font: VudavTheme.labelFont
                                        color: VudavTheme.text
                                    }

                                    VudavStatusView {
                                        status: agentRow.modelData.status
                                    }
                                }

                                Text {
                                    visible: agentRow.modelData.hasSummary
                                    Layout.fillWidth: true
                                    text: agentRow.modelData.summary
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                    font: VudavTheme.captionFont
                                    color: VudavTheme.secondaryText
                                }

                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true

                                    Item {
                                        Layout.fillWidth: true
                                    }

                                    VudavButton {
                                        objectName: "observeAgentButton"
                                        text: "Observe"
                                        enabled: agentRow.modelData.observeEnabled
                                        onClicked: inspector.observeAgent(agentRow.modelData.id)
                                    }

                                    VudavButton {
                                        objectName: "stopAgentButton"
                                        kind: "dangerGhost"
                                        text: "Stop"
                                        enabled: agentRow.modelData.stopEnabled
                                        onClicked: inspector.stopAgent(agentRow.modelData.id)
                                    }
                                }
                            }
                        }

                        Text {
                            objectName: "agentError"
                            visible: text.length > 0
                            Layout.fillWidth: true
                            text: inspector.agentError
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: VudavTheme.labelFont
                            color: VudavTheme.danger
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }

    // This file's sheets are named by file, so that its compile, which the
    // window's first frame waits for, leaves them out.
    VudavOnDemand {
        id: goalRenameHolder

        when: inspector.renameEditor.isPresented
        source: "VudavRenameSheet.qml"
        initial: ({
            objectName: "goalRenameSheet",
            heading: "Rename goal",
            placeholder: "Goal",
            draft: Qt.binding(() => inspector.renameEditor.draft),
            error: Qt.binding(() => inspector.renameEditor.error),
            saving: Qt.binding(() => inspector.renameEditor.isSaving),
            canSave: Qt.binding(() => inspector.renameEditor.canSave),
            saveTitle: Qt.binding(() => inspector.renameEditor.saveTitle),
            fieldObjectName: "goalRenameField",
            errorObjectName: "goalRenameError",
            cancelObjectName: "goalRenameCancel",
            saveObjectName: "goalRenameSave",
            shown: Qt.binding(() => goalRenameHolder.when)
        })
    }

    Connections {
        target: goalRenameHolder.made

        function onDraftEdited(text: string) {
            inspector.renameEditor.draft = text
        }
        function onCommitted() {
            inspector.commitRename()
        }
        function onCancelled() {
            inspector.renameEditor.cancel()
        }
    }

    // Read the task's plan in full and edit it; a new presentation each opening.
    VudavOnDemand {
        id: planHolder

        when: inspector.showingPlan
        source: "VudavPlanSheet.qml"
        initial: ({ model: root.model, open: Qt.binding(() => planHolder.when) })
    }

    Connections {
        target: planHolder.made

        function onDone() {
            inspector.showingPlan = false
        }
    }

    VudavOnDemand {
        id: sitePreviewHolder

        when: inspector.preview.folder !== ""
        source: "StaticSitePreviewSheet.qml"
        initial: ({ folder: Qt.binding(() => inspector.preview.folder) })
    }

    Connections {
        target: sitePreviewHolder.made

        function onDone() {
            inspector.closePreview()
        }
    }

    VudavOnDemand {
        when: inspector.restoreSheetShown
        source: "VudavRestorePreviewSheet.qml"
        initial: ({ inspector: inspector })
    }

    // Declared last: the engine binds what comes last in a file first, so
    // the view-model has its model before the items above are bound to it,
    // and they are bound once.
    RidirAravInspectorModel {
        id: inspector

        model: root.model
        onErrorAnnounced: (text) => Announcer.announce(text)
        onPreviewReady: (folder) => root.previewRequested(folder)
    }
}
