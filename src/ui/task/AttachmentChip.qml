import QtQuick
import Corvel.Ui

// One file attached to the message being written: a 20-point thumbnail (or
// the document symbol while there is none), the file name on one line and a
// remove button. Removing is the caller's: the chip only reports it.
// Hovering shows the file's full path; hovering the remove button, what it does.
//
//   AttachmentChip { url: fileUrl; onRemove: composer.removeAttachment(fileUrl) }
Item {
    id: root

    property url url
    readonly property AttachmentChipModel chip: AttachmentChipModel { url: root.url }

    signal remove()

    objectName: "attachmentChip"
    implicitWidth: row.implicitWidth + 12
    implicitHeight: row.implicitHeight + 6
    Component.onCompleted: root.chip.requestThumbnail(Screen.devicePixelRatio)
    onVisibleChanged: if (root.visible) root.chip.requestThumbnail(Screen.devicePixelRatio)

    HoverHandler { id: chipHover }

    VudavToolTip {
        objectName: "attachmentChipPath"
        text: root.chip.path
        shown: chipHover.hovered && !removeButton.hovered
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        // Qt.alpha sets the alpha rather than scaling it: the fill's own
        // alpha, a tenth in the dark, would become a pale 0.6 under light text.
        color: Qt.alpha(VudavTheme.secondaryFill, VudavTheme.secondaryFill.a * 0.6)
    }

    Row {
        id: row

        x: 6
        y: 3
        spacing: 4

        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            VudavIconView {
                objectName: "attachmentChipSymbol"
                anchors.centerIn: parent
                visible: thumb.status !== Image.Ready
                icon: "doc"
                size: VudavTheme.captionFont.pixelSize > 0 ? VudavTheme.captionFont.pixelSize : 11
                color: VudavTheme.secondaryText
            }
            Image {
                id: thumb
                objectName: "attachmentChipThumbnail"
                anchors.fill: parent
                visible: status === Image.Ready
                source: root.chip.thumbnail
                // In points: Qt scales a source size by the window's scale.
                sourceSize.width: root.chip.thumbnailPoints
                sourceSize.height: root.chip.thumbnailPoints
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: false
            }
        }

        Text {
            objectName: "attachmentChipName"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 180)
            text: root.chip.shownName
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: VudavTheme.captionFont
            color: VudavTheme.text
            Accessible.name: root.chip.fileName
        }

        // Plain, as the symbol alone, but a button the keyboard reaches.
        VudavAbstractButton {
            id: removeButton
            objectName: "attachmentChipRemove"
            anchors.verticalCenter: parent.verticalCenter
            focusPolicy: Qt.TabFocus
            hoverEnabled: true
            Accessible.name: root.chip.removeLabel
            Accessible.description: "Remove this attachment"
            contentItem: VudavIconView {
                icon: "xmark.circle"
                size: 12
                color: VudavTheme.secondaryText
            }
            onClicked: {
                // Removed from the keyboard, the chip goes with the focus:
                // it moves on first, as Tab would.
                if (removeButton.activeFocus) {
                    const next = removeButton.nextItemInFocusChain(true)
                    if (next && next !== removeButton)
                        next.forceActiveFocus(Qt.TabFocusReason)
                }
                root.remove()
            }
            VudavToolTip {
                objectName: "attachmentChipRemoveHelp"
                text: "Remove this attachment"
                shown: removeButton.hovered
            }
        }
    }
}
