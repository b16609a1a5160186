import QtQuick
import Corvel.Ui

// A text link: the accent colour, underlined while the pointer rests on it
// or it has focus. Given a height taller than its text (a row of buttons'),
// the text stays centred in it. A click, Return or Space opens `url` through the window's
// link policy; a link without an address only reports `activated`.
//
//   VudavLink { objectName: "releaseNotesLink"; text: "Release notes"; url: offer.releaseNotes }
Text {
    id: root

    property string url
    // Help text while the pointer rests on the link; none when empty.
    property string help

    signal activated()

    function activate() {
        if (root.url !== "")
            LinkPolicy.open(root.url)
        root.activated()
    }

    objectName: "vudavLink"
    font: VudavTheme.bodyFont
    color: VudavTheme.accentText
    textFormat: Text.PlainText
    verticalAlignment: Text.AlignVCenter
    activeFocusOnTab: true
    Accessible.role: Accessible.Link
    Accessible.name: root.text
    Accessible.focusable: true
    Accessible.onPressAction: root.activate()
    Keys.onReturnPressed: root.activate()
    Keys.onSpacePressed: root.activate()

    // The underline, while the pointer rests on the link or it has focus.
    Rectangle {
        x: 0
        y: Math.round((root.height + root.contentHeight) / 2) - 1
        width: root.contentWidth
        height: 1
        color: root.color
        visible: linkHover.hovered || root.activeFocus
    }
    HoverHandler {
        id: linkHover

        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.activate()
    }
    VudavToolTip {
        text: root.help
        shown: linkHover.hovered
    }
}
