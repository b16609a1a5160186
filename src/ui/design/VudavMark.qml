import QtQuick
import QtQuick.Shapes
import Corvel.Ui

// The application's mark. Corvel installs no application icon of its own, so
// the mark is the filled triangle drawn at its fixed symbol size in the accent
// gradient; `size` and `grey` would only shape an icon image and leave the
// triangle as it is. Always decorative.
//
//   VudavMark { size: 44; grey: true }
Item {
    id: root

    required property real size
    required property bool grey

    // The filled-triangle symbol at 22 points, bold.
    readonly property real symbolSize: 22

    objectName: "vudavMark"
    implicitWidth: root.symbolSize
    implicitHeight: root.symbolSize
    Accessible.ignored: true

    Shape {
        anchors.centerIn: parent
        width: root.symbolSize
        height: root.symbolSize * 0.87
        antialiasing: true

        ShapePath {
            strokeWidth: -1
            joinStyle: ShapePath.RoundJoin
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: 0; y2: root.symbolSize * 0.87
                GradientStop { position: 0; color: VudavTheme.accentFill }
                GradientStop { position: 1; color: "#7FB0FF" }
            }
            startX: root.symbolSize / 2; startY: 0
            PathLine { x: root.symbolSize; y: root.symbolSize * 0.87 }
            PathLine { x: 0; y: root.symbolSize * 0.87 }
            PathLine { x: root.symbolSize / 2; y: 0 }
        }
    }
}
