import QtQuick
import Corvel.Ui

// A text button whose label carries its keyboard shortcut: the title at the
// leading edge, wrapping onto further lines rather than being cut, and the
// shortcut's key hint at the trailing edge.
//
//   VudavShortcutButton { objectName: "approveButton"; kind: "primary"; text: "Approve this snapshot"
//                         keys: card.approveShortcutText; onClicked: card.approve() }
//
// In a narrow column the hint shows whole or not at all: it steps aside
// once the title's longest word would no longer fit beside it. The button
// speaks its shortcut in its accessible name (callers give the spoken
// label), so the hint is never the only way to learn it. Looks, dimming and
// kinds those of VudavButton.
VudavButton {
    id: root

    // The display text of the shortcut helper; no hint when empty.
    property string keys
    readonly property bool showsKeys: keyHint.visible

    objectName: "vudavShortcutButton"

    contentItem: Item {
        id: label

        // The title may wrap down to its longest word; the hint needs its
        // whole width and a gap of 8 beside that.
        readonly property bool hintFits: root.keys !== ""
                                         && label.width >= longestWord.advanceWidth + 8 + keyHint.implicitWidth

        implicitWidth: title.implicitWidth + (root.keys !== "" ? 8 + keyHint.implicitWidth : 0)
        implicitHeight: Math.max(title.implicitHeight, root.keys !== "" ? keyHint.implicitHeight : 0)

        TextMetrics {
            id: longestWord

            font: root.font
            text: root.text.split(/\s+/).reduce((longest, word) => word.length > longest.length ? word : longest, "")
        }
        Text {
            id: title

            objectName: "vudavShortcutButtonTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: label.width - (label.hintFits ? keyHint.implicitWidth + 8 : 0)
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.font
            color: VudavTheme.colorNamed(root.look.foreground)
            Accessible.ignored: true
        }
        VudavKeyHint {
            id: keyHint

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: label.hintFits
            keys: root.keys
        }
    }
}
