import QtQuick
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The inspector's attention rows: each opens its item; finished or failed
// work can be dismissed.
ColumnLayout {
    id: root

    required property ClassicWindowModel window
    required property ClassicInspectorModel inspector
    required property var rows
    property string emptyText

    spacing: 4

    Text {
        visible: root.rows.length === 0
        text: root.emptyText
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Repeater {
        // Keyed: an item's row lives as long as the item, so one coming in
        // or going leaves the keyboard where it was.
        model: VudavKeyedRows {
            keyField: "id"
            rows: root.rows
        }
        delegate: RowLayout {
            id: row
            required property var modelData
            Layout.fillWidth: true
            spacing: 6
            VudavButton {
                objectName: "openAttention"
                text: row.modelData.title
                Layout.fillWidth: true
                Layout.maximumWidth: root.width - (dismiss.visible ? dismiss.width + 6 : 0)
                onClicked: root.window.openAttention(row.modelData.id)
            }
            VudavButton {
                id: dismiss
                objectName: "dismissAttention"
                visible: row.modelData.dismissable
                text: "Dismiss"
                onClicked: root.inspector.dismissAttention(row.modelData.id)
            }
        }
    }
}
