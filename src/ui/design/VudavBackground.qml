import QtQuick
import Corvel.Ui

// The material behind a surface: a rounded fill with its border.
//
//   Item {
//       VudavBackground { anchors.fill: parent; material: "level1" }
//       ...content...
//   }
//
// "level1" for cards, panels and hosted screen frames; "level2" for raised
// surfaces (composer, comment cards); "flat" for inset rows and fields. Under
// Reduce Transparency or Increase Contrast every level is an opaque card with
// the strong border. Decorative: hidden from assistive technologies.
Item {
    id: root

    property string material: "level1"
    // Behind a field: marks the keyboard's focus as the design system's
    // own fields do, with the accent edge.
    property bool focused: false
    readonly property var look: VudavTheme.materialLook(root.material)

    objectName: "vudavBackground"
    Accessible.name: root.material
    Accessible.ignored: true

    Rectangle {
        objectName: "vudavBackgroundFill"
        anchors.fill: parent
        radius: root.look.radius
        color: VudavTheme.withOpacity(VudavTheme.colorNamed(root.look.fill), root.look.fillOpacity)
    }

    Rectangle {
        objectName: "vudavBackgroundTint"
        anchors.fill: parent
        radius: root.look.radius
        visible: root.look.whiteOverlay > 0
        color: Qt.rgba(1, 1, 1, root.look.whiteOverlay)
    }

    // Drawn last and inside the edge, so it stays within the surface.
    Rectangle {
        objectName: "vudavBackgroundBorder"
        anchors.fill: parent
        radius: root.look.radius
        visible: root.focused || root.look.border !== ""
        color: "transparent"
        border.width: root.focused ? 2 : 1
        border.color: root.focused ? VudavTheme.accentFill
                                   : root.look.border !== "" ? VudavTheme.colorNamed(root.look.border) : "transparent"
    }
}
