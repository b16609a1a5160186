import QtQuick
import QtQuick.Controls

// An alert with one "OK" button shown on the window. While it is open it
// counts as an alert sheet for the quit policy.
Dialog {
    id: root

    required property QtObject sheets
    property int sheetId: 0
    property string detail

    function show(heading: string, text: string) {
        root.title = heading
        root.detail = text
        if (!root.visible)
            root.open()
        root.forceActiveFocus()
    }

    anchors.centerIn: parent
    modal: true
    standardButtons: Dialog.Ok
    width: 420

    onOpened: root.sheetId = root.sheets.opened(true, false, 0)
    onClosed: {
        root.sheets.closed(root.sheetId)
        root.sheetId = 0
    }

    Label {
        width: parent.width
        wrapMode: Text.WordWrap
        text: root.detail
    }
}
