import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A confirmation whose view-model says whether it shows, drawn on the
// theme's raised material with its title in the heading font. Like
// VudavSheet, `shown` is the model's flag and nothing else opens or closes
// it; a close the user makes (Escape, a standard button) is passed on as
// `dismissed` for the model to clear its flag, and a close the model makes
// is not passed back.
//
//   VudavDialog {
//       objectName: "removeKeyDialog"
//       title: "Remove the key?"
//       shown: content.confirmingRemoval
//       onDismissed: content.confirmingRemoval = false
//       ...the message and the dialog's own buttons...
//   }
//
// `visible` is set here, never bound: the dialog's own close writes it, and
// the model's answer to that close would reach a binding while it is still
// being written.
VudavDialogBase {
    id: root

    // The view-model's flag.
    property bool shown: false
    // Read with the title, which names the dialog: what the dialog is about.
    property string accessibleDescription
    // An open confirmation holds up Quit, which brings it forward with a beep.
    readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard {
        popup: root
        isPanel: true
    }

    // The user closed the dialog while the model still showed it.
    signal dismissed()

    // Assigned rather than open()/close(), and even when equal, so a flag set
    // again during a closing transition stops that close.
    function follow() {
        root.visible = root.shown
    }

    // Escape reaches a popup only while the focus is inside it, so an open
    // dialog takes the focus; Qt hands it back to the window when it closes.
    focus: true
    modal: true
    closePolicy: T.Popup.CloseOnEscape
    padding: VudavTheme.sheetPadding
    topPadding: VudavTheme.sheetTitleGap

    background: VudavBackground {
        material: "level1"
    }
    header: Text {
        objectName: "vudavDialogTitle"
        visible: root.title !== ""
        leftPadding: VudavTheme.sheetPadding
        rightPadding: VudavTheme.sheetPadding
        topPadding: VudavTheme.sheetPadding
        text: root.title
        textFormat: Text.PlainText
        font: VudavTheme.headingFont
        color: VudavTheme.text
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: root.title
    }

    VudavPopupAccessible {
        popup: root
        name: root.title
        description: root.accessibleDescription
    }

    onShownChanged: root.follow()
    Component.onCompleted: root.follow()
    onClosed: {
        if (!root.shown)
            return
        root.dismissed()
        // A model that keeps its flag (a check still running) keeps the dialog.
        if (root.shown)
            root.visible = true
    }
}
