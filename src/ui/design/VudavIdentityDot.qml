import QtQuick
import Corvel.Ui

// A project's mark in lists, menus and cards: its emoji, or a rounded square
// in its identity colour (the user's palette pick, else one derived from the
// name, the same on every launch).
//
//   VudavIdentityDot { project: record.displayName; emoji: record.emoji; colorIndex: record.colorIndex }
//
// emoji: empty for none; colorIndex: undefined for no pick. Decorative.
Item {
    id: root

    property string project
    property string emoji
    property var colorIndex: undefined
    readonly property bool showsEmoji: root.emoji !== ""
    readonly property color dotColor: VudavTheme.identityColor(root.project, root.colorIndex)

    objectName: "vudavIdentityDot"
    implicitWidth: root.showsEmoji ? 18 : 10
    implicitHeight: root.showsEmoji ? 18 : 10
    Accessible.name: root.project
    Accessible.ignored: true

    // Made only for a project with an emoji: a text at this size, made
    // hidden in every other dot, would still make an engine of its font.
    Loader {
        anchors.centerIn: parent
        active: root.showsEmoji
        sourceComponent: Component {
            Text {
                objectName: "vudavIdentityEmoji"
                text: root.emoji
                textFormat: Text.PlainText
                font.pixelSize: 14
            }
        }
    }

    Rectangle {
        objectName: "vudavIdentitySquare"
        anchors.centerIn: parent
        visible: !root.showsEmoji
        width: 10
        height: 10
        radius: 4
        color: root.dotColor
    }
}
