pragma ComponentBehavior: Bound

import QtQuick
import Corvel.Ui

// The tool steps of one turn: while live, a card with the newest three
// steps; once settled, a summary line that opens into every step.
//
//   VudavTurnActivity { chat: chatViewModel; messageId: "" }   // the live turn
Item {
    id: root

    required property RidirAravChatModel chat
    // Empty for the live turn; otherwise the message the turn closed.
    property string messageId
    property bool expanded: false
    readonly property var activity: root.chat.revision >= 0 ? root.chat.activity(root.messageId, root.expanded) : ({})
    readonly property bool live: root.messageId === ""
    readonly property int inset: root.live ? 14 : 0

    objectName: root.live ? "RidirAravWorking" : "VudavTurnActivitySummary"
    implicitHeight: column.implicitHeight + 2 * root.inset

    VudavBackground {
        anchors.fill: parent
        visible: root.live
        material: "level1"
    }

    Column {
        id: column

        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: 8

        Row {
            visible: root.live
            spacing: 8

            // A spinner runs only while it can be seen: a running one keeps the
            // scene graph drawing every frame, hidden or not.
            VudavSpinner {
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: "Working"
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.text
            }
            Text {
                objectName: "activitySummary"
                text: root.activity.summary ?? ""
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.tertiaryText
            }
            Item {
                // The toggle keeps at least this much room from the summary.
                width: 8
                height: 1
            }
            VudavAbstractButton {
                objectName: "activityToggle"
                visible: root.expanded || (root.activity.total ?? 0) > 3
                Accessible.name: root.expanded ? "Show fewer steps" : "Show all " + root.activity.total + " steps"
                onClicked: root.expanded = !root.expanded

                contentItem: Text {
                    text: root.expanded ? "Show less" : "Show all " + root.activity.total
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.accentText
                }
            }
        }
        VudavAbstractButton {
            objectName: "activitySummaryButton"
            visible: !root.live
            Accessible.name: root.activity.summary ?? ""
            Accessible.description: root.expanded ? "Hides the steps" : "Shows the steps"
            onClicked: root.expanded = !root.expanded

            contentItem: Row {
                spacing: 6

                VudavIconView {
                    icon: "chevron.down"
                    size: 9
                    color: VudavTheme.tertiaryText
                    rotation: root.expanded ? 0 : -90
                }
                Text {
                    objectName: "activitySummary"
                    text: root.activity.summary ?? ""
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.tertiaryText
                }
            }
        }
        Row {
            objectName: "activityRetry"
            visible: root.live && (root.activity.retry ?? "") !== ""
            spacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: root.activity.retry ?? ""

            VudavIconView {
                icon: "arrow.clockwise"
                size: 11
                color: VudavTheme.warningText
            }
            Text {
                text: root.activity.retry ?? ""
                textFormat: Text.PlainText
                font: VudavTheme.labelFont
                color: VudavTheme.warningText
            }
        }
        // Keyed, so a new step of the live turn adds its row and leaves the
        // others' delegates standing: remade at each event, the card cost
        // several milliseconds of the main thread per step.
        Repeater {
            model: VudavKeyedRows {
                keyField: "id"
                rows: root.activity.rows ?? []
            }

            delegate: Row {
                id: step

                required property var modelData

                objectName: "activityStep:" + step.modelData.id
                x: root.live ? 0 : 18
                spacing: 8
                Accessible.name: modelData.accessibleName

                HoverHandler {
                    id: stepHover
                }
                // A running step spins and a finished one is ticked; only the
                // steps that went wrong carry a coloured status dot and its
                // word, which need more room than the glyphs' slot.
                Item {
                    width: stepStatus.visible ? stepStatus.implicitWidth : 14
                    height: 14

                    VudavSpinner {
                        objectName: "activityStepRunning"
                        anchors.centerIn: parent
                        // The mini size.
                        width: 10
                        height: 10
                        visible: step.modelData.outcome === "running"
                    }
                    VudavIconView {
                        objectName: "activityStepDone"
                        anchors.centerIn: parent
                        visible: step.modelData.outcome === "succeeded"
                        icon: "checkmark"
                        size: 10
                        font.weight: Font.DemiBold
                        color: VudavTheme.tertiaryText
                    }
                    VudavStatusView {
                        id: stepStatus

                        anchors.verticalCenter: parent.verticalCenter
                        visible: step.modelData.outcome !== "running" && step.modelData.outcome !== "succeeded"
                        status: step.modelData.outcome
                    }
                }
                Column {
                    spacing: 1

                    Text {
                        text: step.modelData.label
                        textFormat: Text.PlainText
                        font: VudavTheme.bodyFont
                        color: VudavTheme.text
                        elide: Text.ElideMiddle
                        width: Math.min(implicitWidth, column.width - 120)
                    }
                    Text {
                        visible: step.modelData.detail !== ""
                        text: step.modelData.detail
                        textFormat: Text.PlainText
                        font: VudavTheme.captionFont
                        color: VudavTheme.tertiaryText
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        width: Math.min(implicitWidth, column.width - 120)
                    }
                }
                Text {
                    visible: step.modelData.duration !== ""
                    text: step.modelData.duration
                    textFormat: Text.PlainText
                    font: VudavTheme.captionFont
                    color: VudavTheme.tertiaryText
                }
                VudavToolTip { text: modelData.tooltip; shown: stepHover.hovered }
            }
        }
    }
}

