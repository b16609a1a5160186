import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// A pending plan to review: what it answers, its full text in a bounded
// scroll area, Discard behind its confirmation, and Approve plan. The plan
// value comes from the caller and is only read; approval and discarding act
// on the model's current plan.
//
//   VudavPlanReviewPanel { model: home.model; request: plan.request; text: plan.text; opensProject: true }
ColumnLayout {
    id: root

    required property QtObject model
    property string request: ""
    property string text: ""
    property bool opensProject: false
    readonly property VudavPlanReviewPanelModel panelModel: panel

    objectName: "VudavPlanReviewPanel"
    spacing: 8

    VudavPlanReviewPanelModel {
        id: panel

        model: root.model
        request: root.request
        text: root.text
        opensProject: root.opensProject
    }

    TextEdit {
        objectName: "planReviewRequest"
        visible: panel.showsRequest
        Layout.fillWidth: true
        text: "Request: " + panel.request
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: VudavTheme.labelFont
        color: VudavTheme.secondaryText
    }
    VudavScrollView {
        id: planScroll

        objectName: "planReviewTextArea"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(80, Math.min(320, planContent.implicitHeight + 16))
        clip: true
        T.ScrollBar.vertical.policy: T.ScrollBar.AsNeeded
        Accessible.role: Accessible.Grouping
        Accessible.name: "Plan text"

        background: VudavBackground {
            material: "flat"
        }

        Item {
            width: planScroll.availableWidth
            implicitHeight: planContent.implicitHeight + 16

            Item {
                id: planContent

                x: 8
                y: 8
                width: parent.width - 16
                implicitHeight: panel.blank ? emptyLine.implicitHeight : planText.implicitHeight

                MessageText {
                    id: planText

                    objectName: "planReviewText"
                    visible: !panel.blank
                    width: parent.width
                    text: panel.blank ? "" : panel.text
                }
                Text {
                    id: emptyLine

                    objectName: "planReviewEmpty"
                    visible: panel.blank
                    width: parent.width
                    text: "The plan came back empty."
                    textFormat: Text.PlainText
                    font: VudavTheme.bodyFont
                    color: VudavTheme.secondaryText
                    wrapMode: Text.WordWrap
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        VudavDiscardPlanButton {
            objectName: "planReviewDiscard"
            style: "dangerGhost"
            available: panel.discardEnabled
            onAsked: panel.askDiscard()
            onDiscard: panel.discard()
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }
        VudavButton {
            objectName: "planReviewApprove"
            kind: "primary"
            text: "Approve plan"
            enabled: panel.approveEnabled
            onClicked: panel.approve()
            VudavToolTip { text: panel.approveHelp; shown: parent.hovered }
        }
    }
    Text {
        objectName: "planReviewReconnect"
        visible: panel.reconnectLine !== ""
        Layout.fillWidth: true
        text: panel.reconnectLine
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        wrapMode: Text.WordWrap
    }
}
