import QtQuick
import QtQuick.Templates as T

// What makes an open popup one of the window's sheets for the quit: while it
// shows, it is listed with the window's `sheets`, so Quit and closing the
// window stop at it instead of throwing away what it holds. The quit's
// refusal is shown on the first such sheet, and a quit asked for again
// brings the sheet it names forward here. A popup outside the main window
// (no `sheets` there) is not counted.
//
//   Popup {
//       id: sheet
//       readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard { popup: sheet }
//   }
//
// VudavSheet, VudavDialog and VudavAlert carry one already.
QtObject {
    id: guard

    required property T.Popup popup
    // The popup holds work in progress that a quit would lose.
    property bool preventsQuit: true
    // The window's shortcuts wait while it shows, even though it lets a
    // quit through: it keeps the window under it out of reach. A sheet
    // that prevents quitting holds them anyway.
    property bool holdsKeys: false
    // An alert or a chooser: a quit brings it forward with a beep rather
    // than stacking the refusal on it.
    property bool isPanel: false
    // The sheet this one is shown on; 0 for the window.
    property int parentSheet: 0
    // The window's listing of this popup while it shows; 0 otherwise.
    property int sheetId: 0

    readonly property QtObject sheets: {
        const window = guard.popup ? guard.popup.ApplicationWindow.window : null
        return window && window.sheets ? window.sheets : null
    }

    function follow() {
        const showing = guard.popup && guard.popup.visible
        if (showing && guard.sheetId === 0 && guard.sheets) {
            guard.sheetId = guard.sheets.opened(guard.isPanel, !guard.preventsQuit, guard.parentSheet, guard.holdsKeys)
        } else if (!showing && guard.sheetId !== 0)
            guard.leave()
    }
    function leave() {
        if (guard.sheetId === 0)
            return
        if (guard.sheets)
            guard.sheets.closed(guard.sheetId)
        guard.sheetId = 0
    }

    // Listed as soon as it shows, before its opening transition ends: a quit
    // in between must not slip past it.
    property Connections popupWatch: Connections {
        target: guard.popup

        function onVisibleChanged() {
            guard.follow()
        }
    }
    property Connections sheetsWatch: Connections {
        target: guard.sheets

        function onBringForwardRequested(sheetId: int) {
            if (sheetId !== 0 && sheetId === guard.sheetId)
                guard.popup.forceActiveFocus()
        }
    }

    onPreventsQuitChanged: {
        if (!guard.preventsQuit && guard.sheetId !== 0 && guard.sheets)
            guard.sheets.allowQuitWhileOpen(guard.sheetId)
    }
    onSheetsChanged: guard.follow()
    Component.onCompleted: guard.follow()
    Component.onDestruction: guard.leave()
}
