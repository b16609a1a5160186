pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Corvel.Ui

// One pending permission request of the agent with a button per choice it
// offered. Everything but the denials stays locked until the request may be
// allowed; the rule and every text come from the chat's view-model.
//
//   RidirAravApprovalCard { card: modelData; onDecide: (choiceId) => ...; onExpandToggled: (expanded) => ... }
Item {
    id: root

    required property var card

    signal decide(string choiceId)
    // Expanding also reveals: the board hears both in one call, as one
    // change of the card.
    signal expandToggled(bool expanded)

    objectName: "approvalCard:" + root.card.approvalId
    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.Grouping
    Accessible.name: root.card.accessibleName

    // The keyed card answers to the keys its buttons show; not while a
    // layer over the screen (the review) has turned the card off with the
    // rest, where the keys would decide a request the person cannot see.
    Shortcut {
        sequence: root.card.allowKeys
        enabled: root.visible && root.enabled && root.card.allowKeyChoice !== "" && !root.card.deciding
        onActivated: root.decide(root.card.allowKeyChoice)
    }
    Shortcut {
        sequence: root.card.denyKeys
        enabled: root.visible && root.enabled && root.card.denyKeyChoice !== "" && !root.card.deciding
        onActivated: root.decide(root.card.denyKeyChoice)
    }

    VudavBackground {
        anchors.fill: parent
        material: "level2"
    }
    Rectangle {
        visible: root.card.outlined
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.color: VudavTheme.accent
        border.width: 2
    }

    ColumnLayout {
        id: column

        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            VudavIconView {
                icon: "shield"
                size: 14
                color: VudavTheme.accentFill
                Accessible.ignored: true
            }
            // A plain column: the title, wrapped to the row's width, is as
            // tall as its own lines. Set by a layout, the height of a text
            // that wraps can stay that of an earlier, narrower width (the
            // chat laid out before its screen is shown), and the line under
            // it then overlaps the command.
            Column {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "approvalTitle"
                    width: parent.width
                    text: root.card.title
                    textFormat: Text.PlainText
                    font: VudavTheme.headingFont
                    color: VudavTheme.text
                    wrapMode: Text.WrapAnywhere
                }
                Text {
                    objectName: "approvalMode"
                    text: root.card.modeLine
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.tertiaryText
                }
            }
            VudavKeyHint {
                visible: root.card.index > 0
                keys: String(root.card.index)
            }
            VudavStatusView {
                status: "waitingOnYou"
            }
        }
        TextEdit {
            objectName: "approvalDestination"
            visible: root.card.network
            Layout.fillWidth: true
            text: root.card.destinationText
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WrapAnywhere
            font: VudavTheme.monoFont
            color: root.card.destinationKnown ? VudavTheme.text : VudavTheme.danger
        }
        VudavCommandPreview {
            objectName: "commandPreview"
            visible: root.card.commandPreview
            Layout.fillWidth: true
            visibleCommand: root.card.visibleCommand
            needsExpansion: root.card.needsExpansion
            hiddenCharacters: root.card.hiddenCharacters
            expandTitle: root.card.expandTitle
            revealed: root.card.revealed
            expanded: root.card.expanded
            onExpandToggled: (expanded) => root.expandToggled(expanded)
        }
        Text {
            objectName: "approvalTool"
            visible: root.card.toolName !== ""
            text: root.card.toolName
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            enabled: !root.card.deciding

            Repeater {
                model: VudavKeyedRows {
                    keyField: "choiceId"
                    rows: root.card.choices
                }

                delegate: VudavButton {
                    id: choiceButton

                    required property var modelData

                    objectName: "approvalChoice:" + modelData.choiceId
                    kind: modelData.kind
                    text: modelData.keyHint !== "" ? modelData.label + "  " + modelData.keyHint : modelData.label
                    enabled: modelData.enabled
                    Accessible.name: modelData.accessibleName
                    onClicked: root.decide(modelData.choiceId)
                    VudavToolTip { text: modelData.tooltip; shown: parent.hovered }
                }
            }
        }
        Repeater {
            model: root.card.ruleLines

            delegate: Text {
                required property string modelData

                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
            }
        }
    }
}
