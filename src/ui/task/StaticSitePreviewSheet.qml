import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The site preview of the staged copy: its pages run inside Corvel, in a web
// view that reads nothing but the copy (WebPreviewView). Close (or Escape)
// runs `done`, which deletes the copy.
//
//   StaticSitePreviewSheet { folder: inspector.preview.folder; onDone: inspector.closePreview() }
VudavSheet {
    id: root

    property string folder: ""

    signal done()

    objectName: "StaticSitePreviewSheet"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    // At least 680 by 480; larger windows give the page more room.
    width: Math.max(680, Math.min(1100, parent ? parent.width - 80 : 680))
    height: Math.max(480, Math.min(860, parent ? parent.height - 80 : 480))
    modal: true
    padding: 0
    shown: root.folder !== ""
    closePolicy: T.Popup.CloseOnEscape
    onDismissed: root.done()

    background: Rectangle {
        color: VudavTheme.ground2
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: "Static preview"

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8

            Text {
                objectName: "sitePreviewTitle"
                text: "Static preview"
                textFormat: Text.PlainText
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "sitePreviewCaption"
                text: "Local copy · no project-file access"
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            VudavButton {
                objectName: "sitePreviewClose"
                text: "Close"
                Accessible.name: "Close"
                onClicked: root.done()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: VudavTheme.hairline
        }
        // Loaded by address, so the web engine is only brought in when a
        // preview opens.
        Loader {
            objectName: "sitePreviewPage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: root.folder !== ""
            source: Qt.resolvedUrl("WebPreviewView.qml")
            onLoaded: item.folder = Qt.binding(() => root.folder)
        }
    }
}
