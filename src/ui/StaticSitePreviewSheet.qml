import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvel.Ui

// The static preview of a project's site: the staged copy of its web files,
// never the project folder. There is no web view in this window, so the
// copy's index.html goes to the desktop's browser through the same refusals
// as any file the user opens. Close (or Escape) drops the copy.
Popup {
    id: root

    // The staged copy on show; "" while none.
    property string folder
    property string openError

    signal openInBrowser()
    signal done()

    objectName: "staticPreviewSheet"
    parent: Overlay.overlay
    anchors.centerIn: Overlay.overlay
    width: Math.max(680, implicitWidth)
    height: Math.max(480, implicitHeight)
    modal: true
    padding: 0
    visible: root.folder.length > 0
    closePolicy: Popup.CloseOnEscape
    onClosed: if (root.folder.length > 0) root.done()

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 0
        // A popup is not an item: its role and name sit on its content.
        Accessible.role: Accessible.Dialog
        Accessible.name: "Static preview"

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            Text {
                text: "Static preview"
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "Local copy · no project-file access"
                font: VudavTheme.captionFont
                color: VudavTheme.secondaryText
                Accessible.name: text
            }
            VudavButton {
                objectName: "staticPreviewClose"
                text: "Close"
                Accessible.name: text
                onClicked: root.done()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: VudavTheme.hairline
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 24
            spacing: 12
            Item { Layout.fillHeight: true }
            TextEdit {
                objectName: "staticPreviewFolder"
                Layout.alignment: Qt.AlignHCenter
                readOnly: true
                selectByMouse: true
                text: root.folder
                font: VudavTheme.monoFont
                color: VudavTheme.tertiaryText
            }
            VudavButton {
                objectName: "staticPreviewOpen"
                Layout.alignment: Qt.AlignHCenter
                kind: "primary"
                text: "Open in Browser"
                Accessible.name: text
                onClicked: root.openInBrowser()
            }
            Text {
                objectName: "staticPreviewError"
                visible: root.openError.length > 0
                Layout.alignment: Qt.AlignHCenter
                text: root.openError
                font: VudavTheme.bodyFont
                color: VudavTheme.danger
                Accessible.name: text
            }
            Item { Layout.fillHeight: true }
        }
    }
}
