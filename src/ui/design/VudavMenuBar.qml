import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The window's menu bar: part of the window's chrome, so it follows the
// theme like the content below it instead of keeping the platform's light
// look. Its menus are VudavMenus; their titles are VudavMenuBarItems.
T.MenuBar {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    font: VudavTheme.labelFont

    delegate: VudavMenuBarItem {}

    contentItem: Row {
        spacing: root.spacing

        Repeater {
            model: root.contentModel
        }
    }

    background: Rectangle {
        objectName: "windowMenuBarBackground"
        implicitHeight: 26
        color: VudavTheme.ground2

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: VudavTheme.hairline
        }
    }
}
