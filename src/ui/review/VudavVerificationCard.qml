import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// The second card of the review column: the check runs and what each means
// for this snapshot, the first lines of the first failure, the recipe, and
// "Re-run" and "Ask Muse to fix". VudavVerificationCardModel decides.
VudavInspectorCard {
    id: root

    required property QtObject model
    property VudavReviewSession session: null

    objectName: "verificationCard"
    icon: "check"
    title: "Verification"

    readonly property VudavVerificationCardModel checks: VudavVerificationCardModel {
        model: root.model
        sharedSession: root.session
    }

    ColumnLayout {
        spacing: 8

        Text {
            objectName: "verificationEmpty"
            visible: root.checks.runs.length === 0
            Layout.fillWidth: true
            text: root.checks.emptyText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
        Repeater {
            model: root.checks.runs
            delegate: RowLayout {
                required property var modelData
                objectName: "verificationRun"
                Layout.fillWidth: true
                spacing: 8
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.accessibleName
                VudavStatusView { status: modelData.status }
                Text {
                    Layout.fillWidth: true
                    text: modelData.command
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: VudavTheme.monoFont
                    color: VudavTheme.text
                }
                // A test runner's summary line can be as long as its
                // package path: it gives up its end before the command
                // beside it is squeezed out of the row.
                Text {
                    Layout.leftMargin: 4
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    text: modelData.detail
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                }
            }
        }
        Rectangle {
            objectName: "verificationExcerpt"
            visible: root.checks.excerpt.length > 0
            Layout.fillWidth: true
            implicitHeight: excerptText.implicitHeight + 16
            radius: 8
            color: Qt.alpha(VudavTheme.dangerFill, 0.1)
            TextEdit {
                id: excerptText
                objectName: "verificationExcerptText"
                x: 8; y: 8; width: parent.width - 16
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: VudavTheme.monoFont
                color: VudavTheme.danger
                Accessible.name: root.checks.excerpt
                // Written as a reply is, so that a long line of a check's
                // output is drawn in pieces.
                InlineTextFormatter {
                    document: excerptText.textDocument
                    content: ({ text: root.checks.excerpt, runs: [] })
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            VudavTextField {
                objectName: "recipeCommandField"
                Layout.fillWidth: true
                placeholderText: "check command"
                text: root.checks.recipeExecutable
                font: VudavTheme.monoFont
                leftPadding: 10; rightPadding: 10; topPadding: 7; bottomPadding: 7
                background: VudavBackground { material: "flat"; focused: parent ? parent.activeFocus : false }
                Accessible.name: "Verification recipe command"
                onTextEdited: root.checks.recipeExecutable = text
                VudavToolTip { text: "Verification recipe command"; shown: parent.hovered }
            }
            VudavTextField {
                objectName: "recipeArgumentsField"
                Layout.fillWidth: true
                placeholderText: "args"
                text: root.checks.recipeArguments
                font: VudavTheme.monoFont
                leftPadding: 10; rightPadding: 10; topPadding: 7; bottomPadding: 7
                background: VudavBackground { material: "flat"; focused: parent ? parent.activeFocus : false }
                Accessible.name: "Verification recipe arguments"
                onTextEdited: root.checks.recipeArguments = text
                VudavToolTip { text: "Verification recipe arguments"; shown: parent.hovered }
            }
        }
        RowLayout {
            spacing: 8
            VudavButton {
                objectName: "rerunChecksButton"
                text: "Re-run"
                enabled: root.checks.rerunEnabled
                onClicked: root.checks.rerun()
                VudavToolTip { text: root.checks.rerunTooltip; shown: parent.hovered }
            }
            VudavButton {
                objectName: "askFixButton"
                text: "Ask Muse to fix"
                enabled: root.checks.askEnabled
                onClicked: root.checks.askClaude()
            }
            VudavSpinner {
                visible: root.checks.working
            }
            Text {
                objectName: "verificationSent"
                visible: !root.checks.working && root.checks.askState === "sent"
                text: "Sent to chat."
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.success
                Accessible.name: text
            }
        }
        Text {
            objectName: "verificationAskError"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.checks.askError
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.danger
            Accessible.name: text
        }
    }
}
