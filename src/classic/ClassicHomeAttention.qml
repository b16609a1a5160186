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
        // Each row is a button for the keyboard and assistive technologies too.
        delegate: ClassicPressable {
            id: item
            required property var modelData
            objectName: "homeAttention_" + item.modelData.id
            Layout.fillWidth: true
            implicitHeight: itemLine.implicitHeight
            Accessible.name: modelData.title
            onActivated: root.window.openAttention(item.modelData.id)
            RowLayout {
                id: itemLine
                anchors.fill: parent
                spacing: 8
                VudavIconView { icon: root.window.icon(item.modelData.symbol); color: VudavTheme.secondaryText }
                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Text { textFormat: Text.PlainText; text: item.modelData.title; font: VudavTheme.bodyFont; color: VudavTheme.text; elide: Text.ElideRight; Layout.fillWidth: true }
                    Text { textFormat: Text.PlainText; text: item.modelData.kindLabel; font: VudavTheme.captionFont; color: VudavTheme.secondaryText }
                }
            }
        }
    }
}
