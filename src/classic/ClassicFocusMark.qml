import QtQuick
import Corvel.Ui

// The outline round a classic row or control the keyboard is on, just
// outside it; its user says when it shows (`visible: row.activeFocus`).
Rectangle {
    anchors.fill: parent
    anchors.margins: -2
    radius: 4
    color: "transparent"
    border.width: 2
    border.color: VudavTheme.accentFill
}
