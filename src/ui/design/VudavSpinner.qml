import QtQuick
import Corvel.Ui

// The small indeterminate progress spinner: twelve spokes around a centre,
// the brightest one stepping round once a second. It fills its square to the
// edge (no inner padding), so at 16 or 10 it stays a ring beside its label
// instead of shrinking to a dot, and it runs only while it can be seen: a
// running one keeps the scene graph drawing every frame.
//
//   VudavSpinner {}                                        // small, 16
//   VudavSpinner { implicitWidth: 10; implicitHeight: 10 } // mini
Item {
    id: root

    // Runs while it can be seen, unless told otherwise.
    property bool running: visible
    property color color: VudavTheme.secondaryText
    // The brightest spoke, 0-11.
    property int step: 0
    readonly property real side: Math.min(root.width, root.height)

    objectName: "vudavSpinner"
    implicitWidth: 16
    implicitHeight: 16
    // The row it sits in carries the words; the spokes say nothing.
    Accessible.ignored: true

    Item {
        anchors.centerIn: parent
        width: root.side
        height: root.side
        rotation: root.step * 30

        Repeater {
            model: 12

            Rectangle {
                required property int index

                readonly property real spokeWidth: Math.max(1.5, root.side * 0.09)

                x: (root.side - spokeWidth) / 2
                y: 0
                width: spokeWidth
                height: root.side * 0.28
                radius: spokeWidth / 2
                antialiasing: true
                color: root.color
                // Spokes fade behind the brightest one, against the turn.
                opacity: 1 - index * 0.07
                transform: Rotation {
                    origin.x: spokeWidth / 2
                    origin.y: root.side / 2
                    angle: -index * 30
                }
            }
        }
    }

    NumberAnimation on step {
        running: root.running && root.visible && root.side > 0
        from: 0
        to: 12
        duration: 1000
        loops: Animation.Infinite
    }
}
