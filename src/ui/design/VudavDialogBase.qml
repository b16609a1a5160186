import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The dialog the window's alerts and confirmations are made from: as large
// as its content, title and buttons with its padding, unless it is given a
// size, and modal over the theme's scrim.
T.Dialog {
    id: root

    readonly property VudavPopupFocusReset focusReset: VudavPopupFocusReset {
        popup: root
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth,
                            implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    padding: 12

    T.Overlay.modal: Rectangle {
        color: VudavTheme.scrim

        // As a sheet's scrim: what it covers takes no drop.
        DropArea {
            anchors.fill: parent
        }
    }
}
