import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The question before a project is removed from the list, while the shell
// asks it; Escape or a click outside cancels.
//
//   VudavProjectRemovalSheet { shell: root.shell }
VudavSheet {
    id: root

    required property QtObject shell

    objectName: "removalDialog"
    accessibleName: root.shell.removalTitle
    anchors.centerIn: parent
    width: 420
    padding: 16
    modal: true
    shown: root.shell.removalPending
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    onDismissed: root.shell.cancelRemoveProject()

    background: VudavBackground {
        material: "level1"
    }
    contentItem: ColumnLayout {
        spacing: 12
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.shell.removalTitle
        Accessible.description: root.shell.removalMessage

        Text {
            objectName: "removalTitle"
            Layout.fillWidth: true
            text: root.shell.removalTitle
            textFormat: Text.PlainText
            font: VudavTheme.headingFont
            color: VudavTheme.text
            // A folder name with no place to break (snake_case, say) is
            // broken where it must, rather than run out of the sheet.
            wrapMode: Text.Wrap
            Accessible.name: text
        }
        Text {
            objectName: "removalMessage"
            Layout.fillWidth: true
            Accessible.name: text
            text: root.shell.removalMessage
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            VudavButton {
                objectName: "removalCancelButton"
                text: "Cancel"
                onClicked: root.shell.cancelRemoveProject()
            }
            VudavButton {
                objectName: "removalConfirmButton"
                kind: "dangerGhost"
                text: "Remove"
                onClicked: root.shell.confirmRemoveProject()
            }
        }
    }
}
