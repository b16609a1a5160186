import QtQuick
import Corvel.Ui

// The older card surface (the user's message card): a translucent fill in
// place of glass, with a 1-point border inside its edge, strong under
// Increase Contrast. Reduce Transparency leaves it as it is.
//
//   Item {
//       CorvelCard { anchors.fill: parent; cornerRadius: VudavTheme.corvel.cardRadius }
//       ...content...
//   }
Rectangle {
    id: root

    property real cornerRadius: VudavTheme.corvel.cardRadius

    objectName: "corvelCard"
    Accessible.name: "Card"
    Accessible.ignored: true
    radius: root.cornerRadius
    color: VudavTheme.withOpacity(VudavTheme.corvel.opaqueCard, 0.6)
    border.width: 1
    border.color: VudavTheme.increasedContrast ? VudavTheme.corvel.cardStrokeStrong : VudavTheme.corvel.cardStroke
}
