import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The agent CLI's recorded sessions with resume, export and the trace
// report. Every rule lives in SessionsViewModel; this file lays it out.
//
//   SessionsView { model: corvelModel }
Item {
    id: root

    property QtObject model
    readonly property SessionsViewModel view: viewModel
    property string exportingId

    objectName: "sessionsView"
    implicitWidth: 640
    implicitHeight: 520

    SessionsViewModel { id: viewModel; model: root.model }

    Component.onCompleted: viewModel.refresh()

    Rectangle { anchors.fill: parent; color: VudavTheme.ground }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            objectName: "sessionsHeader"
            Layout.fillWidth: true
            spacing: 12

            Text {
                text: "Sessions"
                textFormat: Text.PlainText
                font: VudavTheme.titleFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: "Sessions"
            }
            Item { Layout.fillWidth: true }
            VudavToggle {
                objectName: "sessionsRedacted"
                title: "Redacted"
                checked: viewModel.redacted
                onToggled: viewModel.redacted = checked
                HoverHandler { id: redactedHover }
                VudavToolTip { text: "Export with secrets redacted (muse export --redacted)"; shown: redactedHover.hovered }
            }
            VudavButton {
                objectName: "sessionsRefresh"
                text: "Refresh"
                Accessible.name: "Refresh"
                onClicked: viewModel.refresh()
                HoverHandler { id: refreshHover }
                VudavToolTip { text: "Re-enumerate recorded CLI sessions"; shown: refreshHover.hovered }
            }
        }

        ColumnLayout {
            objectName: "sessionsPlaceholder"
            visible: viewModel.sessions.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: "No CLI sessions"

            Item { Layout.fillHeight: true }
            VudavIconView { icon: "clock.arrow.circlepath"; size: 30; color: VudavTheme.tertiaryText; Layout.alignment: Qt.AlignHCenter }
            Text {
                text: "No CLI sessions"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: "Sessions appear here after the Dora VEZ runs in a terminal."
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                Layout.alignment: Qt.AlignHCenter
            }
            Item { Layout.fillHeight: true }
        }

        ListView {
            objectName: "sessionsList"
            visible: viewModel.sessions.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            // Keyed, with no current row of its own: a scan that finds one
            // more session leaves the keyboard on the row it was on.
            currentIndex: -1
            model: VudavKeyedRows {
                keyField: "id"
                rows: viewModel.sessions
            }
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: Item {
                id: sessionRow

                required property var modelData

                objectName: "sessionRow_" + sessionRow.modelData.id
                width: ListView.view.width
                implicitHeight: rowColumn.implicitHeight + 8
                Accessible.role: Accessible.Grouping
                Accessible.name: sessionRow.modelData.accessibleName

                Column {
                    id: rowColumn

                    y: 4
                    width: parent.width
                    spacing: 4

                    Column {
                        spacing: 2
                        Text {
                            text: sessionRow.modelData.displayName
                            textFormat: Text.PlainText
                            font: VudavTheme.headingFont
                            color: VudavTheme.text
                        }
                        TextEdit {
                            objectName: "sessionCaption"
                            text: sessionRow.modelData.caption
                            font: VudavTheme.captionFont
                            color: VudavTheme.secondaryText
                            readOnly: true
                            selectByMouse: true
                        }
                    }
                    Row {
                        spacing: 12
                        VudavButton {
                            objectName: "sessionResume"
                            text: "Resume in the terminal"
                            Accessible.name: "Resume in the terminal"
                            onClicked: viewModel.resume(sessionRow.modelData.id)
                            HoverHandler { id: resumeHover }
                            VudavToolTip { text: "Open a terminal window running muse resume for this session"; shown: resumeHover.hovered }
                        }
                        VudavButton {
                            objectName: "sessionExport"
                            text: "Export\u2026"
                            Accessible.name: "Export\u2026"
                            onClicked: {
                                root.exportingId = sessionRow.modelData.id
                                exportDialog.currentFile = exportDialog.currentFolder + "/" + viewModel.exportFileName(sessionRow.modelData.id)
                                exportDialog.title = viewModel.exportMessage(sessionRow.modelData.id)
                                exportDialog.open()
                            }
                            HoverHandler { id: exportHover }
                            VudavToolTip { text: "Write the CLI's transcript document for this session"; shown: exportHover.hovered }
                        }
                        VudavButton {
                            objectName: "sessionInspect"
                            text: "Inspect\u2026"
                            Accessible.name: "Inspect\u2026"
                            onClicked: viewModel.inspect(sessionRow.modelData.id)
                            HoverHandler { id: inspectHover }
                            VudavToolTip { text: "Render muse trace inspect for this session log"; shown: inspectHover.hovered }
                        }
                    }
                }
            }
        }

        TextEdit {
            objectName: "sessionsNote"
            visible: viewModel.note !== ""
            text: viewModel.note
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            Layout.fillWidth: true
        }
    }

    FileDialog {
        id: exportDialog

        objectName: "sessionsExportDialog"
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON (*.json)"]
        onAccepted: viewModel.exportTo(root.exportingId, exportDialog.selectedFile)
    }

    // --- Inspect sheet
    VudavSheet {
        id: inspectSheet

        objectName: "inspectSheet"
        accessibleName: viewModel.inspectTitle
        focus: true
        modal: true
        shown: viewModel.inspecting
        anchors.centerIn: parent
        width: Math.max(560, Math.min(root.width - 40, 760))
        height: Math.max(420, Math.min(root.height - 40, 620))
        padding: 12
        closePolicy: Popup.CloseOnEscape
        onDismissed: viewModel.closeInspect()
        background: Rectangle { radius: 12; color: VudavTheme.ground; border.color: VudavTheme.hairline }

        ColumnLayout {
            anchors.fill: parent
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "inspectTitle"
                    text: viewModel.inspectTitle
                    textFormat: Text.PlainText
                    font: VudavTheme.headingFont
                    color: VudavTheme.text
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Row {
                    objectName: "inspectDetail"
                    Accessible.role: Accessible.PageTabList
                    Accessible.name: "Detail"
                    spacing: 0
                    Repeater {
                        model: [{ title: "Compact", mode: "compact" }, { title: "Default", mode: "default" }, { title: "Verbose", mode: "verbose" }]
                        delegate: AbstractButton {
                            id: detailSegment

                            required property var modelData

                            objectName: "detail_" + detailSegment.modelData.mode
                            Accessible.role: Accessible.PageTab
                            Accessible.name: detailSegment.modelData.title
                            Accessible.checked: viewModel.renderMode === detailSegment.modelData.mode
                            onClicked: viewModel.renderMode = detailSegment.modelData.mode
                            contentItem: Text {
                                leftPadding: 10
                                rightPadding: 10
                                topPadding: 3
                                bottomPadding: 3
                                text: detailSegment.modelData.title
                                textFormat: Text.PlainText
                                font: VudavTheme.captionFont
                                color: viewModel.renderMode === detailSegment.modelData.mode ? VudavTheme.foregroundOnAccent : VudavTheme.secondaryText
                            }
                            background: Rectangle {
                                radius: 6
                                color: viewModel.renderMode === detailSegment.modelData.mode ? VudavTheme.accentFill : VudavTheme.secondaryFill
                            }
                        }
                    }
                }
                VudavButton {
                    objectName: "inspectDone"
                    text: "Done"
                    Accessible.name: "Done"
                    onClicked: viewModel.closeInspect()
                }
            }
            Row {
                objectName: "inspectWorking"
                visible: viewModel.controller.working
                spacing: 6
                VudavSpinner { implicitWidth: 14; implicitHeight: 14 }
                Text { textFormat: Text.PlainText; text: "Inspecting\u2026"; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                VudavTextArea {
                    objectName: "inspectReport"
                    text: viewModel.reportText
                    font: VudavTheme.monoFont
                    wrapMode: TextEdit.WrapAnywhere
                    readOnly: true
                    padding: 6
                    background: Rectangle { color: "transparent"; border.width: 1; border.color: Qt.alpha(VudavTheme.secondaryText, 0.3) }
                }
            }
        }
    }
}
