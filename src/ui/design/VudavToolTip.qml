import QtQuick
import QtQuick.Controls
import Corvel.Ui

// Help text shown while the pointer rests on a control: a small card in the
// theme's colours, after the usual delay. Put it inside the item it explains
// and bind `shown` to that item's hover.
//
//   HoverHandler { id: hover }
//   VudavToolTip { text: "Remove this attachment"; shown: hover.hovered }
//
// Help text repeats what the control's label or Accessible.description
// already says; it is never the only place a label lives.
ToolTip {
    id: root

    property bool shown: false

    objectName: "vudavToolTip"
    visible: root.shown && root.text !== ""
    delay: 600
    font: VudavTheme.labelFont
    padding: 6

    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.font
        color: VudavTheme.text
    }

    background: Rectangle {
        radius: 5
        color: VudavTheme.opaqueCard
        border.color: VudavTheme.hairline
    }
}
