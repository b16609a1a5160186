import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The review sheet's "Verification" box: the check command, running it, and
// every run recorded for the snapshot with whether its result still holds.
ColumnLayout {
    id: root

    required property ClassicInspectorModel inspector

    objectName: "verificationBlock"
    spacing: 6

    Text { textFormat: Text.PlainText; text: "Verification"; font: VudavTheme.headingFont; color: VudavTheme.text }
    ClassicCaption {
        text: "Runs your check command against this snapshot and records the result, so approval rests on evidence. Only exit 0 succeeds; editing the tree or the command afterwards marks the run stale. A recipe that edits the candidate mid-run marks itself stale."
    }
    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        VudavTextField {
            objectName: "recipeCommand"
            placeholderText: "Command"
            Accessible.name: "Command"
            text: root.inspector.recipeExecutable
            onTextEdited: root.inspector.recipeExecutable = text
            Layout.maximumWidth: 220
            VudavToolTip { shown: parent.hovered; text: "Executable path, e.g. /usr/bin/true" }
        }
        VudavTextField {
            objectName: "recipeArguments"
            placeholderText: "Arguments (quotes group, backslash escapes)"
            Accessible.name: "Arguments (quotes group, backslash escapes)"
            text: root.inspector.recipeArguments
            onTextEdited: root.inspector.recipeArguments = text
            Layout.fillWidth: true
            VudavToolTip { shown: parent.hovered; text: "Shell-like quoting, no expansion: \"two words\" stays one argument" }
        }
        VudavButton {
            objectName: "runChecks"
            text: "Run checks"
            enabled: root.inspector.runChecksEnabled
            onClicked: root.inspector.runChecks()
            VudavToolTip { shown: parent.hovered; text: "Runs exactly this command in the project folder and records the result" }
        }
    }
    ClassicCaption { visible: root.inspector.runRows.length === 0; text: "No runs recorded for this snapshot." }
    Repeater {
        // Keyed: an opened run stays open while its freshness changes under
        // the command being typed, and while newer runs come in.
        model: VudavKeyedRows {
            keyField: "id"
            rows: root.inspector.runRows
        }
        delegate: ColumnLayout {
            id: run
            required property var modelData
            property bool open: false
            objectName: "verificationRun_" + run.modelData.id
            spacing: 4
            Layout.fillWidth: true
            // The run's line, which the keyboard reaches and opens as a
            // click does.
            ClassicPressable {
                id: runHeader
                objectName: "verificationRunHeader"
                Layout.fillWidth: true
                implicitHeight: runLine.implicitHeight
                Accessible.name: run.modelData.accessibleName
                onActivated: run.open = !run.open
                RowLayout {
                    id: runLine
                    anchors.fill: parent
                    VudavIconView {
                        icon: run.modelData.passed ? "checkmark.circle" : "xmark.circle"
                        color: run.modelData.passed ? VudavTheme.successText : VudavTheme.dangerText
                    }
                    Text {
                        text: run.modelData.command
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.text
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    // "Succeeded — " and a test runner's summary, which can be as
                    // long as its package path: it gives up its end before the
                    // command beside it is squeezed out of the line.
                    Text {
                        text: run.modelData.freshness
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.secondaryText
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.maximumWidth: implicitWidth
                    }
                }
            }
            ColumnLayout {
                visible: run.open
                spacing: 4
                Layout.leftMargin: 4
                ClassicCaption { visible: text !== ""; text: run.modelData.testSummary }
                Text {
                    visible: run.modelData.treeChanged
                    text: "Candidate changed during this run \u2014 the result describes different bytes."
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont; color: VudavTheme.warningText; wrapMode: Text.Wrap; Layout.fillWidth: true
                }
                Text {
                    visible: run.modelData.unverifiable
                    text: "Candidate could not be inspected around this run \u2014 the exit code is not proof for the current tree. Retry the check or recapture."
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont; color: VudavTheme.warningText; wrapMode: Text.Wrap; Layout.fillWidth: true
                }
                TextEdit {
                    id: outputText
                    visible: run.modelData.output !== ""
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font: VudavTheme.monoFont
                    color: VudavTheme.text
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    InlineTextFormatter {
                        document: outputText.textDocument
                        content: ({ text: run.modelData.output, runs: [] })
                    }
                }
                ClassicCaption { visible: run.modelData.outputTruncated; text: "(output truncated to 100KB)" }
                ClassicCaption { visible: text !== ""; text: run.modelData.ranAs }
                Text {
                    visible: run.modelData.guidance !== ""
                    text: run.modelData.guidance
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont; color: VudavTheme.warningText; wrapMode: Text.Wrap; Layout.fillWidth: true
                }
            }
        }
    }
}
