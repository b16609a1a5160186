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
    // One that stands for a state that is on binds `checked` (a click does
    // not flip it while it is not checkable): Qt Quick hands a reader the
    // button's own checked state again when a reader starts and when the
    // button is made with one running, over what Accessible held.
    Accessible.checked: checked
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
}
