import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// A name to change: the heading, the name as it stands (when given), a field
// holding the draft, why the last save failed, Cancel and the button that
// saves. Escape and Cancel run `cancelled`; Return and the button run
// `committed`. While `saving`, neither Escape nor Cancel closes it.
//
//   VudavOnDemand {
//       id: rename
//       when: chat.renaming
//       source: "VudavRenameSheet.qml"
//       initial: ({ objectName: "renameChatSheet", heading: "Rename chat",
//                   draft: Qt.binding(() => chat.renameDraft), shown: Qt.binding(() => rename.when) })
//   }
//   Connections {
//       target: rename.made
//       function onDraftEdited(text: string) { chat.renameDraft = text }
//       function onCommitted() { chat.commitRename() }
//       function onCancelled() { chat.clearRename() }
//   }
VudavSheet {
    id: root

    property string heading
    property string currentName
    property string draft
    property string error
    property bool saving: false
    property bool canSave: true
    property string saveTitle: "Rename"
    property string placeholder: "Name"
    property string fieldObjectName: "renameSheetField"
    property string errorObjectName: "renameSheetError"
    property string cancelObjectName: "renameSheetCancel"
    property string saveObjectName: "renameSheetSave"

    signal draftEdited(string text)
    signal committed()
    signal cancelled()

    // The words an input method still composes are not yet the field's: a
    // name saved now would go without them. Asked to, the input method
    // gives them to the field, and the save goes on with them.
    function commit() {
        if (field.preeditText !== "")
            Qt.inputMethod.commit()
        if (field.preeditText === "")
            root.committed()
    }

    accessibleName: root.heading
    anchors.centerIn: T.Overlay.overlay
    width: 380
    modal: true
    padding: 16
    closePolicy: root.saving ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
    initialFocusItem: field
    onDismissed: root.cancelled()

    background: VudavBackground {
        material: "level1"
    }
    contentItem: ColumnLayout {
        spacing: 12

        Text {
            text: root.heading
            textFormat: Text.PlainText
            font: VudavTheme.headingFont
            color: VudavTheme.text
            Accessible.name: text
        }
        Text {
            visible: root.currentName !== ""
            Layout.fillWidth: true
            text: root.currentName
            textFormat: Text.PlainText
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            elide: Text.ElideMiddle
        }
        VudavTextField {
            id: field

            objectName: root.fieldObjectName
            Layout.fillWidth: true
            placeholderText: root.placeholder
            Accessible.name: root.placeholder
            text: root.draft
            onTextEdited: root.draftEdited(field.text)
            onAccepted: root.commit()
        }
        // Selectable, so that a reason can be copied.
        TextEdit {
            objectName: root.errorObjectName
            visible: text.length > 0
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            text: root.error
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.WordWrap
            font: VudavTheme.labelFont
            color: VudavTheme.dangerText
            Accessible.name: "Rename error: " + text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            VudavButton {
                objectName: root.cancelObjectName
                text: "Cancel"
                enabled: !root.saving
                onClicked: root.cancelled()
            }
            VudavButton {
                objectName: root.saveObjectName
                kind: "primary"
                text: root.saveTitle
                enabled: root.canSave
                onClicked: root.commit()
            }
        }
    }
}
