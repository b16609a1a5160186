import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// Every text button of the window.
//
//   VudavButton { objectName: "approveButton"; kind: "primary"; text: "Approve"; onClicked: ... }
//
// kind: "primary" (the main action of a place), "secondary" (the default;
// other actions) or "dangerGhost" (destructive actions). Dims to 0.75 while
// pressed and to 0.45 while disabled; no hover look and no animation.
// Its accessible name is its text; give it an objectName of its own.
//
// One of a row of choices sets `choice` and binds `checked` to whether it is
// the current one: a reader hears which one is. A click does not flip
// `checked`; the owner answers `clicked` and the binding follows its state.
//
//   VudavButton { choice: true; checked: row.current === "dark"; text: "Dark"; onClicked: row.chosen("dark") }
T.Button {
    id: root

    property string kind: "secondary"
    readonly property var look: VudavTheme.buttonLook(root.kind)
    property bool choice: false

    objectName: "vudavButton"
    Accessible.name: root.text
    // The button's own `checked`, not the reader's alone: Qt Quick hands a
    // reader the button's own checked state again when a reader starts and
    // when the button is made with one running, over what Accessible held.
    Accessible.checkable: root.choice
    Accessible.checked: root.checked
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 11
    rightPadding: 11
    topPadding: 5
    bottomPadding: 5
    font: VudavTheme.buttonFont
    opacity: VudavTheme.buttonOpacity(root.enabled, root.down)

    // A button that goes disabled while its work runs loses the keyboard's
    // focus to the place around it. It takes the focus back as it comes
    // back, unless the focus has moved on meanwhile.
    property Item heldFocusFallback: null
    onEnabledChanged: {
        if (!root.enabled) {
            root.heldFocusFallback = null
            const fallback = root.Window.activeFocusItem
            if (root.focus && VudavFocus.holds(fallback, root.parent))
                root.heldFocusFallback = fallback
        } else if (root.heldFocusFallback) {
            const back = root.heldFocusFallback === root.Window.activeFocusItem && root.visible
            root.heldFocusFallback = null
            if (back)
                root.forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    // Hidden meanwhile, as its sheet closed, it has nothing to take back:
    // the focus there now is one the sheet's next opening gave.
    onVisibleChanged: {
        if (!root.visible)
            root.heldFocusFallback = null
    }

    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: VudavTheme.colorNamed(root.look.foreground)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }

    background: Rectangle {
        objectName: "vudavButtonBackground"
        radius: 6
        color: VudavTheme.withOpacity(VudavTheme.colorNamed(root.look.fill), root.look.fillOpacity)
        border.width: root.look.border !== "" ? 1 : 0
        border.color: root.look.border !== "" ? VudavTheme.colorNamed(root.look.border) : "transparent"
    }
}
