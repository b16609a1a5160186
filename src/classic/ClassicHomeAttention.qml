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
        // Each row is a button for the keyboard and assistive technologies
        // too: Tab reaches it, Return, Enter or Space opens its item.
        delegate: Item {
            id: item
            required property var modelData
            objectName: "homeAttention_" + item.modelData.id
            Layout.fillWidth: true
            implicitHeight: itemLine.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title
            Accessible.onPressAction: root.window.openAttention(item.modelData.id)
            Keys.onPressed: function (event) {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    root.window.openAttention(item.modelData.id)
                    event.accepted = true
                }
            }
            TapHandler { onTapped: root.window.openAttention(item.modelData.id) }
            ClassicFocusMark { visible: item.activeFocus }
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
