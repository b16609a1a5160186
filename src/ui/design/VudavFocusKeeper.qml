import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// Follows the keyboard inside `place` and says when the control it was on
// has gone (hidden, or made again and gone with its row) and the focus has
// fallen back to the place, so the place can hand the keyboard on. A
// control only disabled while it works is left alone: it takes the
// keyboard back itself (VudavButton). While a sheet or menu the control
// opened has the keyboard, the keeper waits for it to close.
//
//   VudavFocusKeeper { place: card; onLost: header.forceActiveFocus() }
QtObject {
    id: keeper

    required property Item place
    // Only for a control that went with its row: one that hid and stays
    // is left to what holds it (a key's Clear, handed back by its block).
    property bool onlyWhenGone: false
    signal lost()

    property bool held: false
    property Item last: null
    // A control disabled while it works and then made away with its row
    // says so only by going: the property is cleared as it is destroyed.
    onLastChanged: if (keeper.held && keeper.last === null) Qt.callLater(keeper.check)

    function follow(): void {
        const focused = keeper.place.Window.activeFocusItem
        if (focused !== null && VudavFocus.holds(keeper.place.T.Overlay.overlay, focused))
            return
        const fell = VudavFocus.fellBack(keeper.place)
        if (!fell && focused !== null && VudavFocus.holds(keeper.place, focused)) {
            keeper.held = true
            keeper.last = focused
        } else if (!fell) {
            keeper.held = false
        } else if (keeper.held) {
            Qt.callLater(keeper.check)
        }
    }
    function check(): void {
        if (!keeper.held || !VudavFocus.fellBack(keeper.place))
            return
        if (keeper.last !== null && keeper.last.visible)
            return
        keeper.held = false
        if (keeper.onlyWhenGone && keeper.last !== null)
            return
        keeper.lost()
    }

    readonly property Connections windowWatch: Connections {
        target: keeper.place.Window.window
        function onActiveFocusItemChanged() { keeper.follow() }
    }
    // A control that keeps the focus as it hides says so only by hiding.
    readonly property Connections lastWatch: Connections {
        target: keeper.held ? keeper.last : null
        function onVisibleChanged() { Qt.callLater(keeper.check) }
    }
}
