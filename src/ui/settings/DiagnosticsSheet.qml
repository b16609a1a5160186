import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The diagnostics bundle's review sheet: the full text of the five files,
// the redaction switch, and Save, which asks where the archive goes. The
// presenter passes a DiagnosticsSheetModel and closes the sheet in `done`.
//
//   DiagnosticsSheet { sheet: diagnostics; open: showingDiagnostics
//                      onDone: (line) => { showingDiagnostics = false } }
VudavSheet {
    id: root

    property DiagnosticsSheetModel sheet
    property bool open: false

    signal done(string line)

    objectName: "diagnosticsSheet"
    anchors.centerIn: T.Overlay.overlay
    // Smaller only in a window too small for it (a small or scaled screen):
    // the sheet closes only by its buttons, which have to stay in reach.
    width: Math.min(560, (T.Overlay.overlay ? T.Overlay.overlay.width : 560) - 16)
    height: Math.min(480, (T.Overlay.overlay ? T.Overlay.overlay.height : 480) - 16)
    modal: true
    padding: 20
    shown: root.open
    closePolicy: T.Popup.NoAutoClose
    // Escape and Return are the content's keys, so the content takes the
    // keyboard each time the sheet opens: a control that had it when the
    // sheet last closed gave it up, and the keys went to the popup instead.
    initialFocusItem: root.contentItem
    onOpened: if (root.sheet) root.sheet.open()

    Connections {
        target: root.sheet
        function onDone(line) { root.done(line) }
    }

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    // Starts at the bundle's name in the downloads folder each time: a folder
    // made since the last save is found, and a cancelled choice is not
    // offered again.
    function chooseSaveFile() {
        const suggested = root.sheet.suggestedFile.toString()
        const panel = savePanel.make()
        panel.currentFolder = suggested.substring(0, suggested.lastIndexOf("/"))
        panel.fileName = decodeURIComponent(suggested.substring(suggested.lastIndexOf("/") + 1))
        panel.open()
    }

    contentItem: ColumnLayout {
        spacing: 10
        focus: true

        VudavOnDemand {
            id: savePanel

            VudavFolderPanel {
                objectName: "diagnosticsSavePanel"
                title: "Save the diagnostics bundle (review it before sending anywhere)"
                savesFile: true
                fileSuffixes: ["tgz", "gz"]
                onAccepted: root.sheet.save(selectedFile)
            }
        }

        // Return is the sheet's default action, as on its Save button. The
        // handlers sit here, not on the popup: a popup is no item and takes
        // no keys.
        Keys.onReturnPressed: if (root.sheet && root.sheet.canSave) root.chooseSaveFile()
        Keys.onEnterPressed: if (root.sheet && root.sheet.canSave) root.chooseSaveFile()
        // Escape is the sheet's Cancel, and like it waits out a save. The
        // popup's own Escape would close the sheet without telling whoever
        // presented it, who would then keep it in its open state.
        Keys.onEscapePressed: if (root.sheet && !root.sheet.busy) root.sheet.cancel()

        Text {
            objectName: "diagnosticsTitle"
            text: "Diagnostics Bundle"
            Accessible.name: text
            font: VudavTheme.headingFont
            color: VudavTheme.text
            textFormat: Text.PlainText
        }
        Text {
            objectName: "diagnosticsIntro"
            Layout.fillWidth: true
            text: "Versions, schema versions, counts, the attention ledger, current errors, and a store inventory (names + sizes — never chat contents). Home paths collapse to ~; with redaction on, known secrets scrub too. Review, then save — Corvel never uploads anything."
            Accessible.name: text
            wrapMode: Text.WordWrap
            font: VudavTheme.captionFont
            color: VudavTheme.secondaryText
            textFormat: Text.PlainText
        }
        VudavToggle {
            objectName: "diagnosticsRedactToggle"
            Layout.fillWidth: true
            title: "Redact known secrets"
            checked: root.sheet ? root.sheet.redacted : true
            enabled: root.sheet && !root.sheet.busy
            onToggled: root.sheet.redacted = checked
        }
        VudavScrollArea {
            id: scroller
            objectName: "diagnosticsPreviewScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 220
            T.ScrollBar.vertical.policy: T.ScrollBar.AlwaysOn
            clip: true

            ColumnLayout {
                width: scroller.availableWidth
                spacing: 8

                TextEdit {
                    objectName: "diagnosticsFailure"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.sheet ? root.sheet.failure : ""
                    Accessible.name: text
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: VudavTheme.captionFont
                    color: VudavTheme.dangerText
                    textFormat: TextEdit.PlainText
                    // A new failure line is brought to the top of the area.
                    onTextChanged: if (text.length > 0) scroller.ScrollBar.vertical.position = 0
                }
                TextEdit {
                    objectName: "diagnosticsPreview"
                    Layout.fillWidth: true
                    text: root.sheet ? root.sheet.preview : ""
                    Accessible.name: "Diagnostics preview"
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: VudavTheme.monoFont.family
                    font.pixelSize: VudavTheme.captionFont.pixelSize
                    color: VudavTheme.text
                    textFormat: TextEdit.PlainText
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true

            VudavButton {
                objectName: "diagnosticsCancel"
                text: "Cancel"
                Accessible.name: text
                enabled: root.sheet && !root.sheet.busy
                onClicked: root.sheet.cancel()
            }
            Item { Layout.fillWidth: true }
            VudavButton {
                objectName: "diagnosticsSave"
                kind: "primary"
                text: root.sheet ? root.sheet.saveTitle : "Save Bundle…"
                Accessible.name: text
                enabled: root.sheet && root.sheet.canSave
                onClicked: root.chooseSaveFile()
            }
        }
    }
}
