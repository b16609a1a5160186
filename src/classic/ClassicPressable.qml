import QtQuick
import Corvel.Ui

// A line or an icon of the classic window that acts as a button does: Tab
// reaches it, and a click, Return, Enter, Space or a screen reader's press
// activates it, outlined while the keyboard is on it. What it shows goes
// inside it; its user gives it its size.
Item {
    id: root

    signal activated()

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.activated()
    Keys.onPressed: function (event) {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            root.activated()
            event.accepted = true
        }
    }
    TapHandler { onTapped: root.activated() }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        visible: root.activeFocus
        radius: 4
        color: "transparent"
        border.width: 2
        border.color: VudavTheme.accentFill
    }
}
