import QtQuick
import QtQuick.Templates as T

// A row of a list that is pressed as a whole: it draws only the content and
// background it is given, is as large as they are with its padding, and is
// read as a list item.
T.ItemDelegate {
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 12
    spacing: 8
}
