import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// A question the view-model asks before it acts: the question as the title,
// a sentence on what follows, Cancel and the button that confirms.
//
//   VudavConfirmation {
//       objectName: "deleteChatDialog"
//       title: "Delete this chat?"
//       message: chat.deleteMessage
//       confirmTitle: "Delete Chat"
//       confirmObjectName: "deleteChatConfirm"
//       cancelObjectName: "deleteChatCancel"
//       shown: chat.confirmingDelete
//       onConfirmed: chat.confirmDelete()
//       onCancelled: chat.cancelDelete()
//   }
//
// Read by assistive technologies as an alert dialog named by its question,
// with the sentence as its description and as text of its own, then its two
// buttons. Escape, like Cancel, runs `cancelled`; so does a press outside
// when the caller's close policy allows it. Opening and closing follow
// `shown` as in VudavDialog.
VudavDialog {
    id: root

    property string message
    property string confirmTitle
    // "dangerGhost" for an action that destroys, "primary" otherwise.
    property string confirmKind: "dangerGhost"
    property bool confirmEnabled: true
    property string cancelTitle: "Cancel"
    property string confirmObjectName: "confirmationConfirm"
    property string cancelObjectName: "confirmationCancel"

    signal confirmed()
    signal cancelled()

    anchors.centerIn: T.Overlay.overlay
    width: 400
    accessibleDescription: root.message
    onDismissed: root.cancelled()

    ColumnLayout {
        objectName: "confirmationBody"
        width: root.availableWidth
        spacing: 12
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.title
        Accessible.description: root.message

        Text {
            objectName: "confirmationMessage"
            visible: root.message !== ""
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            VudavButton {
                objectName: root.cancelObjectName
                text: root.cancelTitle
                onClicked: root.cancelled()
            }
            VudavButton {
                objectName: root.confirmObjectName
                kind: root.confirmKind
                text: root.confirmTitle
                enabled: root.confirmEnabled
                onClicked: root.confirmed()
            }
        }
    }
}
