import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui
import Corvel.Classic

// One row of the classic sidebar: a destination, a pinned chat, a project or
// a project's chat. It is highlighted while its key is the window's
// selection; a click activates it, a right click asks for its menu.
Rectangle {
    id: root

    required property ClassicWindowModel window
    required property var row
    property string accessibleName
    property real indent: 0
    readonly property bool selected: root.window.sidebarSelection === root.row.key
    signal contextRequested()

    implicitHeight: content.implicitHeight + 8
    radius: 6
    color: root.selected ? VudavTheme.withOpacity(VudavTheme.accent, 0.18) : "transparent"
    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibleName
    Accessible.selected: root.selected
    Accessible.onPressAction: root.window.activate(root.row.key)

    // The keyboard reaches every row and opens it as a click does; the menu
    // key, or Shift and F10, asks for the row's menu as a right click does.
    activeFocusOnTab: true
    border.width: root.activeFocus ? 2 : 0
    border.color: VudavTheme.accentFill
    Keys.onPressed: function (event) {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            root.window.activate(root.row.key)
            event.accepted = true
        } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            root.contextRequested()
            event.accepted = true
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 6 + root.indent
        anchors.rightMargin: 6
        spacing: 8

        VudavIconView {
            icon: root.window.icon(root.row.symbol)
            color: VudavTheme.secondaryText
            size: 13
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Text {
                text: root.row.title
                textFormat: Text.PlainText
                font: VudavTheme.bodyFont
                color: VudavTheme.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                visible: (root.row.subtitle || "") !== ""
                text: root.row.subtitle || ""
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                elide: root.row.type === "project" ? Text.ElideMiddle : Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Text {
            visible: (root.row.badge || "") !== ""
            text: root.row.badge || ""
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            Accessible.name: root.row.badgeName || ""
        }
        VudavIconView {
            visible: root.row.active === true
            icon: "checkmark"
            size: 11
            color: VudavTheme.secondaryText
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function (mouse) {
            if (mouse.button === Qt.RightButton)
                root.contextRequested()
            else
                root.window.activate(root.row.key)
        }
    }
}
