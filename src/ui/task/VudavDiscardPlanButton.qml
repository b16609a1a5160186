import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The one control that drops a pending plan, always behind "Discard this
// plan?". It holds no plan: the caller's `discard` acts on the model's
// current one.
//
//   VudavDiscardPlanButton { available: chat.discardPlanEnabled; onDiscard: chat.discardPlan() }
//
// style: "secondary" or "dangerGhost".
VudavButton {
    id: root

    property string style: "secondary"
    // Whether the model holds a pending plan.
    property bool available: false
    property bool confirming: false

    signal discard()

    objectName: "discardPlanButton"
    kind: root.style
    text: "Discard"
    enabled: root.available
    onClicked: root.confirming = true

    VudavSheet {
        objectName: "discardPlanDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 380
        modal: true
        shown: root.confirming
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        onDismissed: root.confirming = false

        background: VudavBackground {
            material: "level1"
        }
        contentItem: ColumnLayout {
            spacing: 12

            Text {
                text: "Discard this plan?"
                font: VudavTheme.headingFont
                color: VudavTheme.text
            }
            Text {
                Layout.fillWidth: true
                text: "The plan text is dropped and nothing runs. Ask Muse again to get a new plan."
                font: VudavTheme.bodyFont
                color: VudavTheme.secondaryText
                wrapMode: Text.WordWrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                VudavButton {
                    objectName: "discardPlanCancel"
                    text: "Cancel"
                    onClicked: root.confirming = false
                }
                VudavButton {
                    objectName: "discardPlanConfirm"
                    kind: "dangerGhost"
                    text: "Discard Plan"
                    onClicked: {
                        root.confirming = false
                        root.discard()
                    }
                }
            }
        }
    }
}
