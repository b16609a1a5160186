import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Corvel.Ui

// The window's own Quick Look, for a desktop without a previewer: the file's
// name and size over the start of its text or its image. Shown while `path`
// is set; Done, Escape and a press outside close it through `closed`.
VudavSheet {
    id: root

    property string path

    signal closed()

    objectName: "quickLookSheet"
    modal: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: T.Overlay.overlay
    padding: 16
    width: Math.min(760, (T.Overlay.overlay ? T.Overlay.overlay.width : 760) - 80)
    height: Math.min(600, (T.Overlay.overlay ? T.Overlay.overlay.height : 600) - 80)
    shown: root.path !== ""
    onDismissed: root.closed()

    QuickLookPreviewModel {
        id: preview

        path: root.path
    }

    background: Rectangle {
        color: VudavTheme.ground
        radius: 10
        border.color: VudavTheme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 10
        Accessible.role: Accessible.Dialog
        Accessible.name: "Quick Look: " + preview.title

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                objectName: "quickLookTitle"
                Layout.fillWidth: true
                text: preview.title
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: VudavTheme.headingFont
                color: VudavTheme.text
                Accessible.name: text
            }
            Text {
                objectName: "quickLookDetail"
                visible: text !== ""
                text: preview.detail
                textFormat: Text.PlainText
                font: VudavTheme.captionFont
                color: VudavTheme.tertiaryText
                Accessible.name: text
            }
            VudavButton {
                objectName: "quickLookDone"
                text: "Done"
                onClicked: root.closed()
            }
        }

        VudavScrollView {
            objectName: "quickLookTextView"
            visible: preview.kind === "text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            TextEdit {
                objectName: "quickLookText"
                width: parent ? parent.width : implicitWidth
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                text: preview.text
                font: VudavTheme.monoFont
                color: VudavTheme.text
                selectionColor: VudavTheme.accentFill
                Accessible.role: Accessible.EditableText
                Accessible.readOnly: true
                Accessible.name: preview.title
            }
        }

        Item {
            visible: preview.kind === "image"
            Layout.fillWidth: true
            Layout.fillHeight: true

            // A picture smaller than the sheet shows at its own size, in the
            // middle: stretched to fill it, it would be drawn blurred.
            Image {
                objectName: "quickLookImage"
                anchors.centerIn: parent
                width: preview.imageSize.width > 0 ? Math.min(parent.width, preview.imageSize.width) : parent.width
                height: preview.imageSize.height > 0 ? Math.min(parent.height, preview.imageSize.height) : parent.height
                source: preview.imageSource
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                // Decoded no larger than the sheet shows it.
                sourceSize.width: Math.max(1, width)
                sourceSize.height: Math.max(1, height)
                Accessible.role: Accessible.Graphic
                Accessible.name: preview.title
                onStatusChanged: {
                    if (status === Image.Error)
                        preview.imageFailed()
                }
            }
        }

        Item {
            visible: preview.kind === "none"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        Text {
            objectName: "quickLookNote"
            visible: text !== ""
            Layout.fillWidth: true
            horizontalAlignment: preview.kind === "none" ? Text.AlignHCenter : Text.AlignLeft
            text: preview.note
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: VudavTheme.bodyFont
            color: VudavTheme.secondaryText
            Accessible.name: text
        }
    }
}
