import QtQuick
import Corvel.Ui

// A keyboard shortcut shown as a small monospaced tag beside its control.
//
//   VudavKeyHint { keys: "Ctrl+K" }
//
// Pass the display text of the shortcut helper, never a literal glyph. The
// control it sits next to speaks its shortcut, so the tag is hidden from
// assistive technologies.
Rectangle {
    id: root

    property string keys

    objectName: "vudavKeyHint"
    implicitWidth: label.implicitWidth + 10
    implicitHeight: label.implicitHeight + 2
    radius: 4
    color: VudavTheme.secondaryFill
    Accessible.name: root.keys
    Accessible.ignored: true

    Text {
        id: label

        anchors.centerIn: parent
        text: root.keys
        textFormat: Text.PlainText
        font: VudavTheme.monoFont
        color: VudavTheme.tertiaryText
    }
}
