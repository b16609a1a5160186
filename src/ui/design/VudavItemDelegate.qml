import QtQuick
import QtQuick.Templates as T

// A row of a list that is pressed as a whole: it draws only the content and
// background it is given, is as large as they are with its padding, and is
// read as a list item. Every row of the window that takes a press is a
// button of its own, with no list around it that would move a current row
// under the arrow keys: it takes the keyboard focus as the other buttons do,
// or the keyboard could not reach it at all.
T.ItemDelegate {
    focusPolicy: Qt.StrongFocus
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 12
    spacing: 8
}
