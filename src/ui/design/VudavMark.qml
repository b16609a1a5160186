import QtQuick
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

    // Painted, not built from shape items: the mark shows only in an empty
    // chat, and the shapes module would be loaded with every chat screen for it.
    Canvas {
        id: triangle

        readonly property color topColor: VudavTheme.accentFill

        anchors.centerIn: parent
        width: root.symbolSize
        height: root.symbolSize * 0.87
        antialiasing: true
        onTopColorChanged: triangle.requestPaint()
        onPaint: {
            const context = triangle.getContext("2d")
            context.reset()
            const fill = context.createLinearGradient(0, 0, 0, triangle.height)
            fill.addColorStop(0, triangle.topColor)
            fill.addColorStop(1, "#7FB0FF")
            context.fillStyle = fill
            context.beginPath()
            context.moveTo(triangle.width / 2, 0)
            context.lineTo(triangle.width, triangle.height)
            context.lineTo(0, triangle.height)
            context.closePath()
            context.fill()
        }
    }
}
