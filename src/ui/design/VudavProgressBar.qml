import QtQuick
import QtQuick.Templates as T
import Corvel.Ui

// A thin linear progress bar: the part done in the accent fill over a faint
// track. The view that shows it names the value in words through
// Accessible.name ("Step 2 of 3").
//
//   VudavProgressBar { from: 0; to: total; value: done; Accessible.name: label }
T.ProgressBar {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    objectName: "vudavProgressBar"
    Accessible.role: Accessible.ProgressBar

    contentItem: Item {
        implicitWidth: 120
        implicitHeight: 4

        Rectangle {
            width: root.visualPosition * parent.width
            height: parent.height
            radius: height / 2
            color: VudavTheme.accentFill
        }
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 4
        y: (root.height - height) / 2
        height: 4
        radius: 2
        color: VudavTheme.withOpacity(VudavTheme.text, 0.12)
    }
}
