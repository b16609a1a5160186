import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A card: its content with 16 of padding on every side, on the level-1 material.
//
//   VudavCard {
//       objectName: "runtimeCard"
//       Accessible.name: "Runtime"
//       ColumnLayout { ... }
//   }
//
// Holds one content item and is exactly as large as it plus the padding.
// No frame, shadow or clipping of its own.
T.Pane {
    id: root

    objectName: "vudavCard"
    Accessible.role: Accessible.Pane
    // Callers name the card after what it holds.
    Accessible.name: "Card"
    padding: VudavTheme.cardPadding
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: VudavBackground {
        material: "level1"
    }

    // The content spans the card's inner width whatever its own natural
    // width: wrapping text then wraps at the card's edge instead of running
    // past it, or of keeping to the width of the widest line that does not wrap.
    Binding {
        target: root.contentChildren.length === 1 ? root.contentChildren[0] : null
        property: "width"
        value: root.availableWidth
    }
}
