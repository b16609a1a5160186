import QtQuick
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// The rows of one attention section of the classic home.
ColumnLayout {
    id: root

    required property ClassicWindowModel window
    required property var rows
    property string emptyText

    spacing: 4

    Text {
        visible: root.rows.length === 0
        text: root.emptyText
        textFormat: Text.PlainText
        font: VudavTheme.captionFont
        color: VudavTheme.secondaryText
    }
    Repeater {
        model: root.rows
        delegate: RowLayout {
            id: item
            required property var modelData
            spacing: 8
            Layout.fillWidth: true
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title
            VudavIconView { icon: root.window.icon(item.modelData.symbol); color: VudavTheme.secondaryText }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Text { textFormat: Text.PlainText; text: item.modelData.title; font: VudavTheme.bodyFont; color: VudavTheme.text; elide: Text.ElideRight; Layout.fillWidth: true }
                Text { textFormat: Text.PlainText; text: item.modelData.kindLabel; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
            }
            TapHandler { onTapped: root.window.openAttention(item.modelData.id) }
        }
    }
}
