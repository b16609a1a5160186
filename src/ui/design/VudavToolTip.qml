import QtQuick
import QtQuick.Templates as T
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
//
// A window has many controls with help and a person rests on few of them,
// so the card itself is made the first time its control is hovered, and
// kept. This holder takes no room: it is hidden, so layouts pass it by.
// `showing` says whether the card is on screen.
Item {
    id: root

    property string text
    property bool shown: false
    property int delay: 600
    // Beside its control, level with it, instead of above it.
    property bool besideParent: false

    readonly property bool showing: root.tip !== null && root.tip.visible
    property T.ToolTip tip: null

    objectName: "vudavToolTip"
    visible: false
    Accessible.role: Accessible.ToolTip
    Accessible.name: root.text

    onShownChanged: root.make()
    onTextChanged: root.make()
    Component.onCompleted: root.make()

    function make() {
        if (root.tip || !root.shown || root.text === "")
            return
        root.tip = card.createObject(root)
    }

    Component {
        id: card

        T.ToolTip {
            id: tip

            parent: root.parent
            x: root.besideParent ? (tip.parent ? tip.parent.width + 2 : 0)
                                 : (tip.parent ? (tip.parent.width - tip.implicitWidth) / 2 : 0)
            y: root.besideParent ? (tip.parent ? (tip.parent.height - tip.implicitHeight) / 2 : 0)
                                 : -tip.implicitHeight - 3
            implicitWidth: Math.max(tip.implicitBackgroundWidth + tip.leftInset + tip.rightInset,
                                    tip.contentWidth + tip.leftPadding + tip.rightPadding)
            implicitHeight: Math.max(tip.implicitBackgroundHeight + tip.topInset + tip.bottomInset,
                                     tip.contentHeight + tip.topPadding + tip.bottomPadding)
            margins: 6
            padding: 6
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
            text: root.text
            delay: root.delay
            font: VudavTheme.labelFont

            // Shown through the same path as a later hover, so the first
            // one waits for the delay like every other.
            Component.onCompleted: tip.visible = Qt.binding(() => root.shown && root.text !== "")

            contentItem: Text {
                text: tip.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: tip.font
                color: VudavTheme.text
            }

            background: Rectangle {
                radius: 5
                color: VudavTheme.opaqueCard
                border.color: VudavTheme.hairline
            }
        }
    }
}
