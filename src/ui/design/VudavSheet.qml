import QtQuick

// A popup whose view-model says whether it shows. `shown` is the model's
// flag and nothing else opens or closes it; a close the user makes (Escape,
// a press outside) is passed on as `dismissed` for the model to clear its
// flag. A close the model makes is not passed back.
//
//   VudavSheet {
//       objectName: "renameSheet"
//       modal: true
//       shown: sidebar.renaming
//       closePolicy: T.Popup.CloseOnEscape
//       onDismissed: sidebar.clearRename()
//   }
//
// `visible` is set here, never bound: a binding would be written by the
// popup's own close, and the model's answer to that close would reach the
// binding again while it is still being written.
//
// While it shows, a sheet holds up Quit and the window's close (the quit's
// refusal is shown on it), unless it holds nothing to lose and says so with
// `preventsQuit: false`.
VudavPopup {
    id: root

    // The view-model's flag.
    property bool shown: false
    // What assistive technologies call the sheet: its title.
    property string accessibleName

    property bool preventsQuit: true
    readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard {
        popup: root
        preventsQuit: root.preventsQuit
    }

    // The user closed the popup while the model still showed it.
    signal dismissed()

    // Escape reaches a popup only while the focus is inside it, so an open
    // sheet takes the focus; Qt hands it back to the window when it closes.
    focus: true
    // The field a sheet opened to be typed into puts the text cursor in, as a
    // desktop sheet does with its first field: what the user types next goes
    // there, not nowhere. Escape still reaches the sheet from inside it.
    property Item initialFocusItem: null

    // Assigned rather than open()/close(), as a sheet may name a property
    // `open`; assigned even when equal, so a flag set again during a closing
    // transition stops that close.
    function follow() {
        root.visible = root.shown
    }

    VudavPopupAccessible {
        popup: root
        name: root.accessibleName
    }

    onShownChanged: root.follow()
    Component.onCompleted: root.follow()
    onOpened: {
        if (root.initialFocusItem)
            root.initialFocusItem.forceActiveFocus()
    }
    // Qt gives the focus back to the control that had it before the sheet
    // opened, even one hidden meanwhile (a screen's empty state, gone with
    // the row the sheet added), and keys would act on it unseen: the focus
    // leaves it, and the next Tab starts from the window's first control.
    function leaveHiddenFocus() {
        const item = root.parent ? root.parent.Window.activeFocusItem : null
        // Compared with null, not tested for truth: Qt 6.4's qmlcachegen
        // crashes compiling the latter here.
        if (item !== null && !item.visible)
            item.focus = false
    }

    onClosed: {
        root.leaveHiddenFocus()
        if (!root.shown)
            return
        root.dismissed()
        // A model that keeps its flag (a save still running) keeps the popup.
        if (root.shown)
            root.visible = true
    }
}
