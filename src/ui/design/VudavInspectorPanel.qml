import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// The right-hand inspector column of a screen: a vertically scrolling stack
// of cards, 12 apart, on the level-1 material that scrolls with them.
//
//   VudavInspectorPanel {
//       width: 300      // the hosting screen decides the width
//       VudavInspectorCard { icon: "check"; title: "Checks"; ... }
//       VudavInspectorCard { ... }
//   }
//
// The background is as tall as the cards plus 24 and spans the full width.
// While what the cards would say is not known yet (cardsShown false), the
// panel shows its background alone, and the cards' contents are not made.
VudavScrollView {
    id: root

    default property alias cards: stack.data
    property bool cardsShown: true

    objectName: "vudavInspectorPanel"
    Accessible.role: Accessible.Pane
    Accessible.name: "Inspector"
    T.ScrollBar.vertical.policy: T.ScrollBar.AsNeeded

    Item {
        width: root.availableWidth
        implicitHeight: stack.implicitHeight + 24

        VudavBackground {
            anchors.fill: parent
            material: "level1"
        }

        Column {
            id: stack

            x: 12
            y: 12
            width: parent.width - 24
            spacing: 12
            visible: root.cardsShown
        }
    }
}
