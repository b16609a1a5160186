import QtQuick
import Corvel.Ui

// A VudavButton's title with its symbol before it, for the buttons that
// show both; the others keep the plain title.
//
//   VudavButton {
//       id: add
//       text: "Add Routine…"
//       contentItem: VudavButtonLabel { button: add; icon: "plus" }
//   }
Row {
    id: root

    required property VudavButton button
    property string icon

    spacing: 6

    VudavIconView {
        anchors.verticalCenter: parent.verticalCenter
        icon: root.icon
        size: 11
        color: label.color
    }
    Text {
        id: label

        anchors.verticalCenter: parent.verticalCenter
        text: root.button.text
        textFormat: Text.PlainText
        font: root.button.font
        color: VudavTheme.colorNamed(root.button.look.foreground)
        Accessible.ignored: true
    }
}
