import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A hairline between groups of a VudavMenu's items.
T.MenuSeparator {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    leftPadding: 6
    rightPadding: 6
    topPadding: 4
    bottomPadding: 4

    contentItem: Rectangle {
        implicitWidth: 180
        implicitHeight: 1
        color: VudavTheme.hairline
    }
}
