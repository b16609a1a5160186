import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// An alert shown on the window: one "OK" button, or, as a confirmation, a
// destructive first button and "Cancel"; with an action title, that action
// beside "OK". While it is open it counts as an alert sheet for the quit
// policy; shown on a sheet (showOn), it hands the keys back to that sheet when
// it closes.
VudavDialogBase {
    id: root

    property string detail
    // Set for a confirmation: the title of its destructive button.
    property string destructiveTitle
    // Set for an alert that offers one harmless action beside "OK".
    property string actionTitle
    property bool confirmedByUser: false

    // A confirmation's answer, once it closed: true only for the destructive button.
    signal answered(bool confirmed)
    // The action button was pressed; the alert closes after it.
    signal actionTriggered()

    readonly property VudavSheetQuitGuard quitGuard: VudavSheetQuitGuard {
        popup: root
        isPanel: true
    }

    function show(heading: string, text: string) {
        root.showOn(0, heading, text)
    }
    // Shown on the window's sheet of that id, which keeps what it holds.
    function showOn(sheetId: int, heading: string, text: string) {
        if (!root.visible)
            root.quitGuard.parentSheet = sheetId
        root.title = heading
        root.detail = text
        root.confirmedByUser = false
        if (!root.visible)
            root.open()
        // An alert that only informs answers Return with its "OK", as the
        // desktop's alerts do; a confirmation keeps the keys off its
        // destructive button.
        const ok = root.destructiveTitle.length > 0 ? null : root.standardButton(T.Dialog.Ok)
        if (ok)
            ok.forceActiveFocus()
        else
            root.forceActiveFocus()
    }

    // Buttons are read out by their text; the object names identify them.
    function labelButtons() {
        const ok = root.standardButton(T.Dialog.Ok)
        if (ok)
            ok.objectName = "alertOkButton"
        const destructive = root.standardButton(T.Dialog.Discard)
        if (destructive) {
            destructive.text = root.destructiveTitle
            destructive.objectName = "alertDestructiveButton"
        }
        const cancel = root.standardButton(T.Dialog.Cancel)
        if (cancel) {
            cancel.text = "Cancel"
            cancel.objectName = "alertCancelButton"
        }
        const action = root.standardButton(T.Dialog.Apply)
        if (action) {
            action.text = root.actionTitle
            action.objectName = "alertActionButton"
        }
    }

    anchors.centerIn: parent
    modal: true
    standardButtons: root.destructiveTitle.length > 0 ? (T.Dialog.Discard | T.Dialog.Cancel)
                                                      : root.actionTitle.length > 0 ? (T.Dialog.Apply | T.Dialog.Ok) : T.Dialog.Ok
    width: 420
    // The sheet's padding: the text and the buttons keep clear of the edges.
    padding: VudavTheme.sheetPadding
    topPadding: VudavTheme.sheetTitleGap
    bottomPadding: VudavTheme.sheetTitleGap

    background: VudavBackground {
        material: "level1"
    }
    header: Text {
        objectName: "alertTitle"
        visible: root.title !== ""
        leftPadding: VudavTheme.sheetPadding
        rightPadding: VudavTheme.sheetPadding
        topPadding: VudavTheme.sheetPadding
        text: root.title
        textFormat: Text.PlainText
        font: VudavTheme.headingFont
        color: VudavTheme.text
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    footer: T.DialogButtonBox {
        id: buttons

        objectName: "alertButtons"
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 implicitContentHeight + topPadding + bottomPadding)
        contentWidth: buttonRow.contentWidth
        padding: VudavTheme.sheetPadding
        topPadding: 0
        spacing: 8
        alignment: Qt.AlignRight
        background: null
        contentItem: ListView {
            id: buttonRow

            implicitWidth: contentWidth
            model: buttons.contentModel
            spacing: buttons.spacing
            orientation: ListView.Horizontal
            boundsBehavior: Flickable.StopAtBounds
            interactive: false
        }
        delegate: VudavButton {
            kind: T.DialogButtonBox.buttonRole === T.DialogButtonBox.DestructiveRole
                  ? "dangerGhost"
                  : (T.DialogButtonBox.buttonRole === T.DialogButtonBox.AcceptRole ? "primary" : "secondary")
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
        }
    }

    VudavPopupAccessible {
        popup: root
        name: root.title
        description: root.detail
    }

    Component.onCompleted: root.labelButtons()
    onStandardButtonsChanged: root.labelButtons()
    onDiscarded: {
        root.confirmedByUser = true
        root.close()
    }
    onApplied: {
        root.actionTriggered()
        root.close()
    }
    onClosed: {
        const sheetBelow = root.quitGuard.parentSheet
        root.quitGuard.parentSheet = 0
        if (sheetBelow !== 0 && root.quitGuard.sheets)
            root.quitGuard.sheets.bringForward(sheetBelow)
        root.answered(root.confirmedByUser)
        root.confirmedByUser = false
    }

    T.Label {
        objectName: "alertInformativeText"
        width: parent.width
        wrapMode: Text.WordWrap
        font: VudavTheme.bodyFont
        color: VudavTheme.secondaryText
        text: root.detail
        textFormat: Text.PlainText
        // A dialog is not an item, so its text carries the alert's role.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.title
        Accessible.description: root.detail
    }
}
