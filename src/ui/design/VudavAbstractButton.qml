import QtQuick
import QtQuick.Templates as T

// A button that draws only the content and background it is given, and is
// as large as they are with its padding.
//
//   VudavAbstractButton {
//       objectName: "deleteTask"; Accessible.name: "Delete task"
//       padding: 6
//       contentItem: VudavIconView { icon: "trash" }
//       onClicked: board.remove(id)
//   }
T.AbstractButton {
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
}
