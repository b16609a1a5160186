import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui

// The site preview of the staged copy. The pages never run inside Corvel:
// "Open in Browser" hands the copy's index.html to the desktop's browser,
// and the opener refuses anything outside the copy. Close (or Escape) runs
// `done`, which deletes the copy.
//
//   StaticSitePreviewSheet { folder: inspector.preview.folder; onOpenPage: inspector.openStagedPreview(); onDone: inspector.closePreview() }
Popup {
    id: root

    property string folder: ""
    property string error: ""

    signal openPage()
    signal done()

    objectName: "StaticSitePreviewSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(420, Math.min(560, parent ? parent.width - 40 : 420))
    modal: true
    padding: 20
    visible: root.folder !== ""
    closePolicy: Popup.CloseOnEscape
    onClosed: if (root.folder !== "") root.done()

    background: Rectangle {
        color: VudavTheme.ground2
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: "Preview website"
            font: VudavTheme.headingFont
            color: VudavTheme.text
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "sitePreviewFolder"
            Layout.fillWidth: true
            text: root.folder
            textFormat: Text.PlainText
            font: VudavTheme.monoFont
            color: VudavTheme.secondaryText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Accessible.name: "Staged copy " + root.folder
        }
        Text {
            objectName: "sitePreviewError"
            visible: root.error !== ""
            Layout.fillWidth: true
            text: root.error
            textFormat: Text.PlainText
            font: VudavTheme.captionFont
            color: VudavTheme.warning
            wrapMode: Text.WordWrap
            Accessible.name: "Error: " + root.error
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item { Layout.fillWidth: true }
            VudavButton {
                objectName: "sitePreviewClose"
                text: "Close"
                onClicked: root.done()
            }
            VudavButton {
                objectName: "sitePreviewOpen"
                kind: "primary"
                text: "Open in Browser"
                onClicked: root.openPage()
            }
        }
    }
}
