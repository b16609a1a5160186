import QtQuick
import Corvel.Ui

// The caret of the design system's text fields, in place of Qt's own. Qt
// blinks its caret for as long as its field has the focus, and every blink
// draws a frame of the whole window: a field left focused (the composer
// after every send) kept the process busy while nothing happened. This caret
// blinks while the user works in the field and for a few seconds after, as
// desktops that time the blink out do, then holds still; with reduced motion
// or a desktop that does not blink it never blinks.
//
//   T.TextField { cursorDelegate: VudavTextCursor {} }
Rectangle {
    id: cursor

    // The text item makes its caret with itself as the parent.
    readonly property Item field: parent
    // Whether the caret is drawn in this phase of its blink.
    property bool lit: true
    // Phases left before the caret holds still.
    property int phasesLeft: 0
    readonly property int halfPeriod: Qt.styleHints.cursorFlashTime / 2

    // Shows the caret at once and blinks it from now on for a while.
    function wake() {
        cursor.lit = true
        cursor.phasesLeft = VudavTheme.reduceMotion || cursor.halfPeriod <= 0 ? 0 : Math.ceil(5000 / cursor.halfPeriod)
        if (cursor.phasesLeft > 0)
            blink.restart()
        else
            blink.stop()
    }

    width: 1
    color: cursor.field ? cursor.field.color : VudavTheme.text
    visible: cursor.field !== null && cursor.field.activeFocus && !cursor.field.readOnly && cursor.lit

    Connections {
        target: cursor.field

        // Qt's own caret is not drawn beside this one, but its blink timer
        // runs, and redraws, while the field says the caret is visible.
        function onCursorVisibleChanged() {
            if (cursor.field.cursorVisible)
                Qt.callLater(() => { if (cursor.field) cursor.field.cursorVisible = false })
        }
        function onActiveFocusChanged() { cursor.wake() }
        function onCursorPositionChanged() { cursor.wake() }
    }

    Timer {
        id: blink

        interval: Math.max(1, cursor.halfPeriod)
        repeat: true
        onTriggered: {
            cursor.phasesLeft -= 1
            cursor.lit = cursor.phasesLeft <= 0 || !cursor.lit
            if (cursor.phasesLeft <= 0)
                blink.stop()
        }
    }
}
