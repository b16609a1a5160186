import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A thin scroll bar in the theme's text colour: shown while the content
// moves or the pointer is on it and the content does not fit, and always
// with the AlwaysOn policy.
//
//   ListView { ScrollBar.vertical: VudavScrollBar {} }
T.ScrollBar {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    objectName: "vudavScrollBar"
    padding: 2
    visible: root.policy !== T.ScrollBar.AlwaysOff
    Accessible.role: Accessible.ScrollBar
    Accessible.name: root.orientation === Qt.Horizontal ? "Horizontal scroll bar" : "Vertical scroll bar"
    // A long chat would leave a handle of a few pixels: it keeps a length
    // that is easy to see and to grab.
    readonly property real length: root.orientation === Qt.Horizontal ? root.width : root.height
    minimumSize: root.length > 0 ? Math.min(1, 24 / root.length) : 0

    contentItem: Rectangle {
        id: handle

        readonly property bool shown: root.policy === T.ScrollBar.AlwaysOn
                                      || (root.active && root.size < 1.0)

        implicitWidth: root.interactive ? 6 : 2
        implicitHeight: root.interactive ? 6 : 2
        radius: Math.min(width, height) / 2
        color: VudavTheme.withOpacity(VudavTheme.text, root.pressed ? 0.55 : 0.35)
        opacity: 0

        states: State {
            name: "shown"
            when: handle.shown
            PropertyChanges {
                target: handle
                opacity: 1
            }
        }
        // Fades a moment after the content stops, unless motion is reduced.
        transitions: Transition {
            from: "shown"
            enabled: !VudavTheme.reduceMotion
            SequentialAnimation {
                PauseAnimation { duration: 450 }
                NumberAnimation { target: handle; property: "opacity"; duration: 200 }
            }
        }
    }
}
