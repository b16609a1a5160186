import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The popup every sheet and panel of the window is made from: as large as
// its content and padding, unless it is given a size, and modal over the
// theme's scrim. It draws no panel of its own; each sheet brings its material.
T.Popup {
    id: root

    readonly property VudavPopupFocusReset focusReset: VudavPopupFocusReset {
        popup: root
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 12

    T.Overlay.modal: Rectangle {
        color: VudavTheme.scrim

        // What the scrim covers takes no drop, as it takes no click: a file
        // let go over the sheet would otherwise land in the composer behind.
        DropArea {
            anchors.fill: parent
        }
    }
}
