import QtQuick
import Corvel.Ui

// A state shown as a small coloured dot and its label.
//
//   VudavStatusView { status: "running" }
//
// status: a raw value of the twelve states ("running", "waitingOnYou",
// "planning", "succeeded", "failed", "cancelled", "interrupted", "unknown",
// "passed", "notRun", "fresh", "stale"). Running and planning draw a ring
// that pulses slowly, never under Reduce Motion. Whether it pulses is decided
// when the view appears and when Reduce Motion changes, not when the status
// changes. Read as its label alone.
Row {
    id: root

    property string status: "unknown"
    readonly property var look: VudavTheme.statusLook(root.status)
    property bool pulsing: false

    objectName: "vudavStatusView"
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: root.look.label
    Component.onCompleted: root.pulsing = VudavTheme.statusPulsing(root.status)

    Connections {
        target: VudavTheme

        function onReduceMotionChanged() {
            root.pulsing = VudavTheme.statusPulsing(root.status)
        }
    }

    Item {
        anchors.verticalCenter: parent.verticalCenter
        width: 7
        height: 7
        Accessible.ignored: true

        Rectangle {
            objectName: "vudavStatusDot"
            anchors.fill: parent
            radius: 3.5
            color: VudavTheme.colorNamed(root.look.dotColor)
        }

        // A 3-wide band from 5 to 8 from the centre, beyond the dot's own size.
        Rectangle {
            id: ring

            objectName: "vudavStatusRing"
            anchors.centerIn: parent
            visible: root.look.pulses
            width: 16
            height: 16
            radius: 8
            color: "transparent"
            border.width: 3
            border.color: VudavTheme.withOpacity(VudavTheme.colorNamed(root.look.dotColor), 0.35)
            opacity: 1

            SequentialAnimation on opacity {
                running: root.pulsing && ring.visible
                loops: Animation.Infinite
                alwaysRunToEnd: false
                NumberAnimation { to: 0.25; duration: 1600; easing.type: Easing.InOutQuad }
                NumberAnimation { to: 1.0; duration: 1600; easing.type: Easing.InOutQuad }
                onStopped: ring.opacity = 1
            }
        }
    }

    Text {
        objectName: "vudavStatusLabel"
        anchors.verticalCenter: parent.verticalCenter
        text: root.look.label
        textFormat: Text.PlainText
        font: VudavTheme.labelFont
        color: VudavTheme.colorNamed(root.look.color)
        maximumLineCount: 1
        elide: Text.ElideRight
        Accessible.ignored: true
    }
}
